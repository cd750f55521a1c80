// Queries on a laid-out HTML document: the link under an offset, the
// paragraphs inside a vertical interval, the selection's rectangles, and
// moving the caret a line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorrel_widgets/quorrelEditor/quorrel_editor_language.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {

class QuorrelEditor;

struct HtmlLink {
  std::uint64_t start = 0, end = 0;
  std::string address;
  bool operator==(const HtmlLink&) const = default;
};

struct HtmlParagraphRange {
  std::size_t first = 0, end = 0;  // entries [first, end) of the layout
  float top = 0, bottom = 0;
};

// Only http, https and mailto links count.
std::optional<HtmlLink> html_link_at_offset(QuorrelEditor& e, std::uint64_t offset);
HtmlParagraphRange html_visible_paragraphs(const HtmlLayout& layout, float top, float bottom);
// The rectangles covering the editor's selection inside the paragraphs of
// `range`, in the widget's normalised coordinates for the text area
// `text_area`: each paragraph's selected part is laid out with the
// paragraph's own text request, shifted by the paragraph's position and the
// vertical scroll. Empty without a selection.
std::vector<EditorRect> html_selection_rects(const QuorrelEditor& e, const HtmlLayout& layout,
                                             const HtmlParagraphRange& range, const EditorRect& text_area,
                                             const DisplayTriple& d);
bool html_move_caret_vertically(QuorrelEditor& e, bool down, bool extend);

}  // namespace daxo::quorrel_widgets::quorrel_editor
