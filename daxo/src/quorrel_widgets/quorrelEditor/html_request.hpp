// The one place where an HTML paragraph becomes a text request, so that its
// layout, painting and selection agree to the pixel. The painted item's style
// runs and the measuring spans come from the same conversion.
#pragma once

#include <cstdint>
#include <vector>

#include "quorrel_controller/paint_list.hpp"
#include "quorrel_widgets/quorrelEditor/editorhtml/document.hpp"
#include "quorrel_widgets/quorrelEditor/text_service.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {

// Owns the runs and spans its request borrows; move-only so the request's
// span stays valid.
struct HtmlParagraphRequest {
  HtmlParagraphRequest() = default;
  HtmlParagraphRequest(HtmlParagraphRequest&&) = default;
  HtmlParagraphRequest& operator=(HtmlParagraphRequest&&) = default;
  HtmlParagraphRequest(const HtmlParagraphRequest&) = delete;
  HtmlParagraphRequest& operator=(const HtmlParagraphRequest&) = delete;

  std::vector<quorrel_controller::StyleRun> runs;  // for the painted item
  std::vector<quorrel_glyph::TextSpan> spans;      // for measuring
  std::uint32_t colour = 0;                        // the item colour, packed
  TextMeasureRequest request;
};

// Packs a CSS colour as bytes R, G, B, A (red lowest).
std::uint32_t pack_rgba(const editorhtml::Rgba& c);

// A style's line height: pixels for `Px`, otherwise a percentage of the font
// size; at least the font size.
float resolved_line_height(const editorhtml::HtmlStyle& s);

HtmlParagraphRequest html_paragraph_text_request(const editorhtml::HtmlParagraph& p, float max_width,
                                                 float max_height, float scale, bool wrap);

}  // namespace daxo::quorrel_widgets::quorrel_editor
