/*
 * Wraps the renderer's cached text measuring as an EditorTextService, converts between byte
 * offsets and line and column positions, and rounds sizes for layout. The two conversions undo
 * each other for offsets inside the text, and both clamp out-of-range input. The rounding helpers
 * share a floor of 1 and leave NaN and values from 1000000 up unrounded.
 */
#include "quorrel_widgets/quorrelEditor/text_service.hpp"

#include <algorithm>
#include <cmath>

#include "quorrelGlyph/tuning.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {

namespace {

class RendererTextService final : public EditorTextService {
 protected:
  float do_width(const TextMeasureRequest& r) override { return quorrel_renderer::text::measure_text_cached(r); }
  float do_height(const TextMeasureRequest& r) override {
    return quorrel_renderer::text::measure_text_size_cached(r);
  }
  TextVisualLayout do_visual(const TextMeasureRequest& r, const TextVisualQuery& q) override {
    return quorrel_renderer::text::text_visual_layout(r, q);
  }
};

}  // namespace

std::shared_ptr<EditorTextService> renderer_text_service() { return std::make_shared<RendererTextService>(); }

TextPosition text_position_for_offset(std::string_view text, std::uint64_t offset) {
  offset = std::min<std::uint64_t>(offset, text.size());
  TextPosition p;
  p.affinity = 1;
  std::uint64_t line_start = 0;
  for (std::uint64_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = offset - line_start;
  return p;
}

std::uint64_t offset_for_text_position(std::string_view text, const TextPosition& p) {
  std::uint64_t line = 0, i = 0;
  while (line < p.line && i < text.size()) {
    if (text[i++] == '\n') ++line;
  }
  std::uint64_t end = text.find('\n', i);
  if (end == std::string_view::npos) end = text.size();
  return std::min(i + p.column, end);
}

float editor_width_quantum() {
  // Read once per process, so a later change of the tuning value has no effect here.
  static const float q = quorrel_glyph::text_layout_cache_quantum_physical();
  return q;
}

float quarter_pixel(float s) {
  s = std::max(s, 1.0f);
  // Rounds to the nearest quarter: 10.3 becomes 41 / 4 = 10.25.
  if (std::isfinite(s) && s < 1000000.0f) s = std::round(s * 4.0f) * 0.25f;
  return s;
}

float quantise_width(float w) {
  w = std::max(w, 1.0f);
  if (std::isfinite(w) && w < 1000000.0f) {
    const float q = editor_width_quantum();
    // The second floor is needed because rounding to a multiple of the quantum can fall back below
    // 1.
    w = std::max(std::round(w / q) * q, 1.0f);
  }
  return w;
}

}  // namespace daxo::quorrel_widgets::quorrel_editor
