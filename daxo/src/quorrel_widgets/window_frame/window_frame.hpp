// The client-side window decoration: QuorrelWindowFrame paints the chrome box,
// QuorrelWindowFrameRegion is an invisible hot area that starts a window move
// or resize when pressed and picks the pointer shape when hovered.
#pragma once

#include <cstdint>
#include <memory>

#include "quorrel_controller/widget.hpp"
#include "quorrel_events/window_request.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_theme/theme_snapshot.hpp"
#include "quorrel_widgets/core/geometry.hpp"

namespace daxo::quorrel_widgets {

namespace quorrel_window_frame {

class QuorrelWindowFrame : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_window_frame::QuorrelWindowFrame";
  quorrel_renderer::BoxStyle border;                // colours in linear light
  quorrel_controller::Rgba background{1, 1, 1, 1};  // linear light

  quorrel_controller::TypeId128 type_id() const override;
  std::uint8_t render_class() const override { return quorrel_controller::kCompositeContainer; }
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::string_view type_name() const override { return kTypeName; }
};

// The chrome the shell mounts: 1 px sides in `divider`, the two top corners
// rounded by 12, the window background (theme colours made linear here).
QuorrelWindowFrame window_frame_from_theme(const daxo_app_shared::appthemes::ThemeSnapshot& theme);

}  // namespace quorrel_window_frame

namespace quorrel_window_frame_region {

// Hover cursor codes of the regions.
inline constexpr std::uint8_t kCursorDefault = 0, kCursorEastWest = 4, kCursorNorthSouth = 5,
                              kCursorNorthWestSouthEast = 6, kCursorNorthEastSouthWest = 7;

class QuorrelWindowFrameRegion : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName =
      "daxo::quorrel_widgets::quorrel_window_frame_region::QuorrelWindowFrameRegion";
  std::unique_ptr<quorrel_controller::QuorrelWidget> content;
  quorrel_app::runtime::NativeWindowRequest request;
  std::uint8_t cursor = kCursorDefault;

  quorrel_controller::TypeId128 type_id() const override;
  std::uint8_t render_class() const override { return quorrel_controller::kCompositeContainer; }
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::string_view type_name() const override { return kTypeName; }
  quorrel_controller::ViewportInterest scene_viewport_interest() const override {
    return content ? content->scene_viewport_interest() : quorrel_controller::ViewportInterest{};
  }
  bool on_touch_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) override;
  std::uint8_t cursor_at(Vec2, const LayoutRect&, const ViewportMetrics&) override { return cursor; }
};

// The move region (kind 6) and the resize regions (kind 7) for edges 0 to 7:
// west, east, north, south, north-west, north-east, south-west, south-east.
std::unique_ptr<QuorrelWindowFrameRegion> make_move_region(std::unique_ptr<quorrel_controller::QuorrelWidget> title);
std::unique_ptr<QuorrelWindowFrameRegion> make_resize_region(std::uint8_t edge);

}  // namespace quorrel_window_frame_region
}  // namespace daxo::quorrel_widgets
