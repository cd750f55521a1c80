// The text services the editor lays out with: measuring a request's width and
// height and the visual layout (caret, selection) of one paragraph. The real
// service goes through the renderer's memo; tests may pass a fixed-advance
// service where exact arithmetic matters. Every call is counted.
#pragma once

#include <cstdint>
#include <memory>

#include "quorrel_renderer/text/text_measure.hpp"
#include "quorrel_renderer/text/text_visual.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {

using quorrel_renderer::text::TextMeasureRequest;
using quorrel_renderer::text::TextPosition;
using quorrel_renderer::text::TextVisualLayout;
using quorrel_renderer::text::TextVisualQuery;

class EditorTextService {
 public:
  virtual ~EditorTextService() = default;
  float width(const TextMeasureRequest& r) {
    ++width_calls;
    return do_width(r);
  }
  float height(const TextMeasureRequest& r) {
    ++height_calls;
    return do_height(r);
  }
  TextVisualLayout visual(const TextMeasureRequest& r, const TextVisualQuery& q) {
    ++visual_calls;
    return do_visual(r, q);
  }
  std::uint64_t calls() const { return width_calls + height_calls + visual_calls; }

  std::uint64_t width_calls = 0;
  std::uint64_t height_calls = 0;
  std::uint64_t visual_calls = 0;

 protected:
  virtual float do_width(const TextMeasureRequest& r) = 0;
  virtual float do_height(const TextMeasureRequest& r) = 0;
  virtual TextVisualLayout do_visual(const TextMeasureRequest& r, const TextVisualQuery& q) = 0;
};

// The renderer's process-wide text engine.
std::shared_ptr<EditorTextService> renderer_text_service();

// A caret position inside a paragraph text for a byte offset: the line feeds
// before it and the byte column after the last of them (affinity 1: a caret
// at a wrap point belongs to the next row). The one conversion the editor's
// layout and hit tests share.
TextPosition text_position_for_offset(std::string_view text, std::uint64_t offset);
std::uint64_t offset_for_text_position(std::string_view text, const TextPosition& p);

// The text layout width quantum with its floor of 0.25 physical pixels.
float editor_width_quantum();
float quarter_pixel(float s);
float quantise_width(float w);

}  // namespace daxo::quorrel_widgets::quorrel_editor
