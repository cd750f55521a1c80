// What the wellbeing widgets draw with. Every widget lays itself out in
// logical pixels from its frame's top-left corner, y down (`FramePx`), and
// converts to window units only here, so paint and hit tests share one
// geometry. Corner radii are logical pixels; border widths are device
// pixels.
#pragma once

#include <cstdint>
#include <string>

#include "quorrel_controller/paint_list.hpp"
#include "quorrel_controller/widget.hpp"
#include "quorrel_theme/theme_snapshot.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_cells.hpp"

namespace daxo::quorrel_widgets::wellbeing {

using quorrel_controller::PaintList;

// A frame and the metrics it is painted or hit-tested with.
struct FramePx {
  LayoutRect frame;
  ViewportMetrics m;
  float w = 0;  // logical width and height of the frame
  float h = 0;

  FramePx(const LayoutRect& frame, const ViewportMetrics& m);
  // A rectangle in frame pixels (left, top, width, height) in window units.
  LayoutRect rect(float x, float y, float width, float height) const;
  // A window point (the frame's coordinates) in frame pixels.
  std::array<float, 2> point(Vec2 p) const;
  // Whether a window point lies in the frame, edges included. The point
  // reaches a widget relative to its frame's centre, so an edge point may
  // read a hair outside: a thousandth of a pixel counts as on the edge.
  bool contains(Vec2 p) const;
};

// The theme's colours the wellbeing widgets name, in linear light, opaque
// unless said otherwise.
struct WellbeingThemeColours {
  LinearRgba accent;
  LinearRgba accent_pale;
  LinearRgba accent_soft;
  LinearRgba control_fill;
  LinearRgba selection_fill;
  std::uint32_t text_primary = 0;  // packed sRGB, as text items take them
  std::uint32_t text_secondary = 0;
  std::uint32_t text_on_selection = 0;
  float hover_radius = 8;
};
WellbeingThemeColours wellbeing_theme_colours(const daxo_app_shared::appthemes::ThemeSnapshot& theme);

// A rounded rectangle (frame pixels) with an optional border on all sides.
void push_box(PaintList& list, const FramePx& f, float x, float y, float w, float h, float radius,
              const LinearRgba& fill, const LinearRgba& border = {0, 0, 0, 0}, float border_device_px = 0);
// The same centred on (cx, cy).
void push_box_centred(PaintList& list, const FramePx& f, float cx, float cy, float w, float h, float radius,
                      const LinearRgba& fill, const LinearRgba& border = {0, 0, 0, 0},
                      float border_device_px = 0);

// One line of a label in a box (frame pixels), centred vertically; `align`
// 0 start, 2 centre. All wellbeing labels go through here.
void push_label(PaintList& list, const FramePx& f, std::string text, float x, float y, float w, float h,
                float font_size, float line_height, std::uint32_t colour, std::uint8_t align);

// A child layer of `f`'s frame clipped to it, holding `content`.
void push_clipped_layer(PaintList& list, const LayoutRect& frame, PaintList content);

}  // namespace daxo::quorrel_widgets::wellbeing

namespace daxo::quorrel_widgets::wellbeing {

// A press that may become a sideways swipe: after a horizontal travel of at
// least 8 px that exceeds the vertical one. Frame pixels.
struct SwipePress {
  bool active = false;
  bool dragging = false;
  std::array<float, 2> origin{};
  float drag_offset = 0;  // horizontal travel since the press, once dragging

  void start(std::array<float, 2> at);
  // Follows the pointer; whether a press is active.
  bool track(std::array<float, 2> at);
  // Whether a swipe's travel reaches `fraction` of the width, clamped to 24..48 px.
  bool turns(float width, float fraction) const;
};

// The press slots the controller calls, forwarded to one start, one track
// and one release (the mouse's primary button and a touch alike).
class SwipeWidget : public quorrel_controller::QuorrelWidget {
 public:
  bool on_touch_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override {
    return press_start(p, local, m);
  }
  bool on_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) override {
    return button == 0 && press_start(p, local, m);
  }
  bool on_touch_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override {
    return press_track(p, local, m);
  }
  bool on_press_drag(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override {
    return press_track(p, local, m);
  }
  bool on_press_move(Vec2, Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t) override {
    return press_track(p, local, m);
  }
  bool on_touch_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override {
    return press_release(p, local, m);
  }
  bool on_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t) override {
    return press_release(p, local, m);
  }

 protected:
  virtual bool press_start(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) = 0;
  virtual bool press_track(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) = 0;
  virtual bool press_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) = 0;
};

}  // namespace daxo::quorrel_widgets::wellbeing
