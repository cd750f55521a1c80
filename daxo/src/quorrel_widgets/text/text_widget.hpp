// QuorrelText: a block of styled text in a rectangle, padded, on one line or
// wrapped, aligned, optionally shortened with "...". `text_widget_paint` is
// also how other widgets draw an embedded text: they keep a QuorrelText value
// and paint it into their own rectangle. The value remembers its last
// shortening (keyed by text, style and box), so repaints do not measure again.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "quorrel_controller/widget.hpp"
#include "quorrel_renderer/text/text_measure.hpp"
#include "quorrel_widgets/core/geometry.hpp"

namespace daxo::quorrel_widgets {

// Measurement style of a text in physical pixels and its layout bytes.
struct TextMeasureStyle {
  float font_px = 14;
  float line_px = 20;
  std::uint8_t weight = 0;
  std::uint8_t slant = 0;
  std::uint8_t family = 0;
  std::uint8_t wrap = 0;
  std::uint8_t layout_flags = 0;
  std::uint8_t overflow = 0;
  std::uint8_t align = 0;
  bool operator==(const TextMeasureStyle&) const = default;
};

// Font size and line height (logical) at the display scale: each at least 1
// and on a quarter pixel, the line height never below the font size.
TextMeasureStyle text_measure_style(float font_size, float line_height, const ViewportMetrics& m);

// One measurement through the renderer's memoised text engine; width or
// height of the laid-out text in physical pixels. `wrapped` lays the text out
// at `width_limit`, else on one line without a limit.
float measure_text_width_px(std::string_view text, const TextMeasureStyle& style);
float measure_text_height_px(std::string_view text, const TextMeasureStyle& style, float width_limit);
// How many measurements the widgets have asked for (memo hits included).
std::uint64_t widget_text_measurements();

// The remembered result of the last shortening.
struct ShortenMemo {
  std::string source;
  TextMeasureStyle style;
  float box_w = -1;
  float box_h = -1;
  std::string shown;
};

// The text as drawn in a box of `box_w` × `box_h` physical pixels: whole when
// it fits, else shortened with "..." (by height when wrapped, by width on one
// line). Reuses `memo` when text, style and box are unchanged.
const std::string& shortened_text(ShortenMemo& memo, std::string_view text, const TextMeasureStyle& style,
                                  float box_w, float box_h);

namespace quorrel_text {

class QuorrelText : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_text::QuorrelText";

  QuorrelText() = default;
  explicit QuorrelText(std::string t) : text(std::move(t)) {}

  std::string text;
  std::array<float, 2> padding{0, 0};  // horizontal, vertical (logical, both sides)
  float font_size = 14;
  float line_height = 20;
  std::uint32_t colour = 0xFF362A22u;  // bytes 22 2A 36 FF
  std::uint8_t decoration = 0;
  std::uint8_t weight = 0;
  std::uint8_t runs_flag = 0;
  std::uint8_t colour_override = 0;
  std::uint32_t override_colour = 0;
  std::uint8_t slant = 0;
  std::uint8_t fit_width = 0;
  std::uint8_t family = 0;
  std::uint8_t vertical_align = 2;
  std::uint8_t wrap = 0;
  std::uint8_t overflow = 0;
  std::uint8_t layout_flags = 0;
  std::uint8_t align = 0;

  ShortenMemo memo;

  quorrel_controller::TypeId128 type_id() const override;
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::string_view type_name() const override { return kTypeName; }
  std::optional<float> content_height_for_width(const ViewportMetrics& m, float width) override;
  std::optional<float> preferred_width(const ViewportMetrics& m) override;
};

// One text item for `text` in `rect` (nothing for an empty rectangle is still
// one item: the renderer culls it).
quorrel_controller::PaintList text_widget_paint(QuorrelText& text, const LayoutRect& rect, const ViewportMetrics& m);
// Height in logical pixels of the text wrapped at `width` logical pixels.
float text_content_height_for_width(QuorrelText& text, const ViewportMetrics& m, float width);
// One-line width plus the horizontal padding, logical pixels.
float text_preferred_width(const QuorrelText& text, const ViewportMetrics& m);

// An event's label inside its event box: one line, start-aligned, drawn at
// the box's origin into a group placed at and clipped to `rect`. Nothing for
// a box without width or height. With `shorten` a label wider than the box
// ends in "..." after the longest run of whole characters (grapheme
// clusters, any script) that fits with it, as measured by the text engine;
// without it the clip cuts the label.
void calendar_event_label_paint(quorrel_controller::PaintList& list, const LayoutRect& rect, std::string text,
                                std::uint32_t colour, std::uint8_t layout_flags, std::uint8_t vertical_align,
                                float font_size, float line_height, std::uint8_t runs_flag,
                                const ViewportMetrics& m, bool shorten = false);

}  // namespace quorrel_text
}  // namespace daxo::quorrel_widgets
