// The image cropper widget: layout of its parts, painting of the screens
// (placeholder, loading, encoding, the picture under the crop overlay) and
// controls, and pointer, wheel and tool-widget handling. It shares its
// `CropperState` with the page that opened it.
#pragma once

#include <memory>
#include <optional>

#include "quorrel_controller/widget.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/quorrelImageCropper/geometry.hpp"
#include "quorrel_widgets/quorrelImageCropper/state.hpp"

namespace daxo::quorrel_widgets::quorrel_image_cropper {

using quorrel_controller::LayoutRect;
using quorrel_controller::PaintList;
using quorrel_controller::Rgba;
using quorrel_controller::Vec2;
using quorrel_controller::ViewportMetrics;

// The rectangles of the cropper's parts for a frame of W × H logical pixels.
CropperLayout cropper_compute_layout(const CropperState& s, float width, float height);
// Whether there is something beyond the placeholder: a picture, a load or an output job.
bool cropper_has_content(const CropperState& s);

struct CropperPalette {
  Rgba busy_fill, canvas, busy_outline, controls_fill, button_fill, round_button_fill, hover_fill, pressed_fill,
      control_border, placeholder_outline, highlight, slider_track, slider_track_low, slider_knob, tick_major,
      tick_medium, tick_minor, thumb_fill, thumb_outline, glyph;
  std::uint32_t text = 0, text_selected = 0, ruler_text = 0;  // packed, bytes R, G, B, A
  bool dark = true;
};
// The dark set when the theme's backdrop is dark (RGB mean below 0.5).
CropperPalette cropper_palette();

// The target under a widget-local point; none without a stored layout.
CropperTarget cropper_hit_test(const CropperState& s, Point p);

class QuorrelImageCropper final : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_image_cropper::QuorrelImageCropper";

  QuorrelImageCropper(CropperOptions options, CropperHandle state, CropperToolSlots slots,
                      WidgetClock clock = system_clock());

  const CropperToolSlots& tool_slots() const { return slots_; }
  const CropperHandle& state() const { return state_; }
  // The clock the busy spinner turns by (tests fix it).
  quorrel_renderer::RingClock* ring_clock = &quorrel_renderer::process_ring_clock();

  quorrel_controller::TypeId128 type_id() const override;
  std::string_view type_name() const override { return kTypeName; }
  std::uint8_t render_class() const override { return quorrel_controller::kCustomPrimitiveRenderer; }
  PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  bool wants_placement() const override { return true; }
  void on_placed(const LayoutRect& placed, const ViewportMetrics& m) override;
  quorrel_controller::ViewportInterest layout_viewport_interest() const override { return {false, true, true}; }
  std::optional<quorrel_controller::Instant> next_repaint_deadline() const override;
  bool take_layout_request() override;
  bool take_scene_request() override;
  bool animation_needs_layout() const override;
  std::optional<std::vector<quorrel_controller::ChildPlacement>> layout_children(
      const LayoutRect& local, const std::vector<quorrel_controller::LayoutItem>& items,
      const ViewportMetrics& m) override;
  std::optional<float> content_height_for_width(const ViewportMetrics&, float) override { return 640.0f; }
  std::optional<float> preferred_width(const ViewportMetrics&) override { return 720.0f; }

  bool scroll_by(const ViewportMetrics& m, float delta) override;
  bool apply_scroll(const ViewportMetrics& m, float delta) override { return scroll_by(m, delta); }
  void wheel_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;

  bool on_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) override;
  bool on_touch_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_press_move(Vec2 window_point, Vec2 p, const LayoutRect& local, const ViewportMetrics& m,
                     std::uint8_t button) override;
  bool on_press_drag(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_touch_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) override;
  bool on_touch_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool cancel_press() override;
  bool on_hover_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool clear_hover(const LayoutRect& local, const ViewportMetrics& m) override;
  std::uint8_t cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;

 private:
  bool press_at(Point p);
  bool drag_to(Point p);
  bool release_at(Point p);
  bool any_slot_set() const;

  CropperOptions options_;
  CropperHandle state_;
  CropperToolSlots slots_;
  WidgetClock clock_;
  // The frame's top-left corner in window physical pixels, for snapping.
  Point window_origin_px_{0, 0};
};

struct CropperMade {
  std::unique_ptr<QuorrelImageCropper> widget;
  CropperHandle state;
};
// A new state with its widget; the page takes its tool slots from the widget.
CropperMade cropper_state_new(CropperOptions options, CropperServices services = default_cropper_services(),
                              WidgetClock clock = system_clock());

// Widget-local logical pixels of a controller point (relative to the frame's centre).
Point cropper_local_point(Vec2 p, const LayoutRect& local, const ViewportMetrics& m);

// Painting (the widget's paint body); `origin_px` is the frame's top-left in
// window physical pixels.
PaintList cropper_paint(QuorrelImageCropper& w, const LayoutRect& local, const ViewportMetrics& m, Point origin_px);

// Picks the fill colour at a widget-local point (fill picker); true when taken.
bool cropper_pick_fill(CropperState& s, Point p);

}  // namespace daxo::quorrel_widgets::quorrel_image_cropper
