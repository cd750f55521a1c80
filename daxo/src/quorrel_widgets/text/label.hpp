// QuorrelLabel: a text on a decorated box with padding, an optional limit in
// characters or words (with "..."), its own vertical scrolling when the text
// is taller than the box, and an optional click callback that makes it a link.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "quorrel_controller/widget.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo::quorrel_widgets::quorrel_label {

using LabelClick = std::function<void(Vec2 point, const LayoutRect& rect)>;

class QuorrelLabel : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_label::QuorrelLabel";

  QuorrelLabel() = default;
  explicit QuorrelLabel(std::string t) : text(std::move(t)) {}

  std::optional<quorrel_controller::ScrollTranslation> scroll_report;
  std::uint8_t limit_mode = 0;  // 0 none, 1 characters, 2 words
  std::uint32_t limit = 0;
  std::string text;
  std::array<float, 4> padding{0, 0, 0, 0};  // left, right, top, bottom (logical)
  LabelClick on_click;
  quorrel_renderer::BoxStyle border;
  quorrel_controller::Rgba background{0, 0, 0, 0};
  std::uint32_t colour = 0xFF362A22u;
  float font_size = 14;
  float line_height = 20;
  float scroll_offset = 0;  // physical pixels from the top
  float max_scroll = 0;
  std::uint8_t weight = 0;
  std::uint8_t runs_flag = 0;
  std::uint8_t colour_override = 0;
  std::uint32_t override_colour = 0;
  std::uint8_t ellipsis = 0;
  std::uint8_t scroll_locked = 0;
  std::uint8_t family = 0;
  std::uint8_t vertical_align = 0;
  std::uint8_t wrap = 2;
  std::uint8_t overflow = 0;
  std::uint8_t layout_flags = 0;
  std::uint8_t align = 0;

  quorrel_controller::TypeId128 type_id() const override;
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::string_view type_name() const override { return kTypeName; }
  bool scroll_hit_edge() const override;  // scroll capture
  bool scroll_by(const ViewportMetrics& m, float delta) override;
  bool apply_scroll(const ViewportMetrics& m, float delta) override { return scroll_by(m, delta); }
  std::optional<quorrel_controller::ScrollTranslation> take_scroll_translation() override;
  std::optional<float> preferred_width(const ViewportMetrics& m) override;
  bool on_activate(Vec2 point, const LayoutRect& local, const ViewportMetrics& m) override;
  std::uint8_t cursor_at(Vec2 point, const LayoutRect& local, const ViewportMetrics& m) override;

 private:
  // The last measured height, keyed by the display text, style and width.
  std::string measured_text_;
  TextMeasureStyle measured_style_;
  float measured_width_ = -1;
  float measured_height_ = 0;
};

// The text to draw: limited by characters (never inside a grapheme cluster)
// or words, with "..." replacing trailing dots when `ellipsis` is set.
std::string label_display_text(const QuorrelLabel& label);

}  // namespace daxo::quorrel_widgets::quorrel_label
