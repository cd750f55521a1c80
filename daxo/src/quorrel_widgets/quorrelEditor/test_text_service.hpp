// A fixed-advance text service for tests where exact arithmetic matters.
#pragma once

#include <algorithm>
#include <cmath>
#include <string_view>

#include "quorrel_widgets/quorrelEditor/text_service.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {

// Every character advances half the font size; wrapping breaks anywhere.
class FixedAdvanceService final : public EditorTextService {
 public:
  // Counts UTF-8 characters rather than bytes by skipping continuation bytes (10xxxxxx), so a
  // two-byte "é" counts once.
  static std::uint64_t chars(std::string_view t) {
    std::uint64_t n = 0;
    for (char c : t) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
  }
  static float advance(const TextMeasureRequest& r) { return r.font_size * 0.5f; }
  // The minimum of 1 keeps a limit narrower than one character from giving a zero divisor in
  // wrapped_height and do_visual. At font size 10 and limit 52, the advance is 5 and a row holds
  // 10.
  static std::uint64_t per_row(const TextMeasureRequest& r) {
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::floor(r.width_limit / advance(r))));
  }
  static float wrapped_height(const TextMeasureRequest& r) {
    std::uint64_t n = chars(r.text);
    // Rounds up: 21 characters at 10 per row give (21 + 9) / 10 = 3 rows, and empty text still
    // takes one.
    std::uint64_t rows = std::max<std::uint64_t>(1, (n + per_row(r) - 1) / per_row(r));
    return static_cast<float>(rows) * r.line_height;
  }

 protected:
  float do_width(const TextMeasureRequest& r) override { return static_cast<float>(chars(r.text)) * advance(r); }
  float do_height(const TextMeasureRequest& r) override { return wrapped_height(r); }
  TextVisualLayout do_visual(const TextMeasureRequest& r, const TextVisualQuery& q) override {
    TextVisualLayout out;
    if (q.point) {
      // Row and column under the point (no line feeds in these texts).
      auto row = static_cast<std::uint64_t>(std::max(q.point->second, 0.0f) / r.line_height);
      // Adding 0.5 picks the nearer gap between characters: with advance 5, x = 12 gives 2 and x =
      // 13 gives 3.
      auto col = static_cast<std::uint64_t>(std::max(q.point->first, 0.0f) / advance(r) + 0.5f);
      std::uint64_t n = chars(r.text);
      // A point right of a row stops at that row's end, and one below the text stops at the last
      // character.
      std::uint64_t at = std::min(n, row * per_row(r) + std::min(col, per_row(r)));
      out.hit = TextPosition{0, at, 1};
    }
    if (q.caret) {
      // The caret column is in bytes, so the prefix is counted in characters first. At 10 per row,
      // a caret after 10 characters sits at x = 0 on row 1.
      std::uint64_t col = chars(r.text.substr(0, q.caret->column));
      std::uint64_t row = col / per_row(r);
      quorrel_renderer::text::CaretGeometry g;
      g.x = static_cast<float>(col % per_row(r)) * advance(r);
      g.top = static_cast<float>(row) * r.line_height;
      g.height = r.line_height;
      out.caret = g;
    }
    if (q.selection) {
      quorrel_renderer::text::SelectionRect rect;
      rect.width = 1;
      rect.height = r.line_height;
      out.selection_rects.push_back(rect);
    }
    return out;
  }
};

}  // namespace daxo::quorrel_widgets::quorrel_editor
