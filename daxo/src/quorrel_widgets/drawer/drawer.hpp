// QuorrelDrawer: the panel of a drawer sliding in from a window edge. It
// paints the panel and its prepared theme graphics, places an optional header
// and its own dismiss button in the top corner of the free side, and lets the
// button close it. Tree changes (mounting the button, hiding the drawer) run
// in a controller job that holds copies, never the drawer itself.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "quorrel_controller/controller.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/core/shared_cell.hpp"
#include "quorrel_widgets/icons/theme_graphic_image.hpp"

namespace daxo::quorrel_widgets::quorrel_drawer {

using DismissCallback = std::function<void(Vec2 point, const LayoutRect& rect)>;

struct DrawerDismissState {
  std::shared_ptr<DismissCallback> on_dismiss;
  bool close_requested = false;
  bool repaint_requested = false;
};
using DrawerDismissCell = SharedCell<DrawerDismissState>;

// The cross drawn on the dismiss button.
const icons::CatalogueIcon& drawer_dismiss_icon();

struct DismissSizes {
  float visual = 28.0f;  // side of the painted button
  float icon = 16.0f;
  float hit = 44.0f;     // side of the button's frame
  float margin = 8.0f;   // from the top edge and the free edge
};

// The dismiss look from the current theme for a button of `visual` side.
quorrel_renderer::ButtonStyle dismiss_style_from_theme(const daxo_app_shared::appthemes::ThemeSnapshot& theme,
                                                       float visual);

class DrawerDismissButton : public quorrel_button::QuorrelButton {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_drawer::dismiss::DrawerDismissButton";
  DrawerDismissButton(quorrel_renderer::ButtonStyle style, DismissSizes sizes, WidgetClock clock);
  DismissSizes sizes;

  quorrel_controller::TypeId128 type_id() const override;
  std::string_view type_name() const override { return kTypeName; }
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::optional<Instant> next_repaint_deadline() const override { return std::nullopt; }
  std::optional<float> preferred_width(const ViewportMetrics&) override { return std::nullopt; }
  bool yields_press_to_scroll(Vec2) override { return false; }
  bool focus_on_activate() const override { return accepts_focus(); }
  bool focus_on_press() const override { return accepts_focus(); }
};

// Runs the dismiss action: the installed callback, or a close request.
void drawer_dismiss(const DrawerDismissCell& cell, Vec2 point, const LayoutRect& rect);

class QuorrelDrawer : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_drawer::QuorrelDrawer";
  QuorrelDrawer();

  std::optional<quorrel_controller::WidgetId> dismiss_button;
  std::optional<quorrel_controller::WidgetId> header;
  std::vector<daxo_app_shared::appthemes::PreparedThemeGraphic> graphics;
  std::optional<quorrel_renderer::BoxStyle> decoration;  // colours linear; none: the default decoration
  const icons::CatalogueIcon* dismiss_icon = &drawer_dismiss_icon();
  DrawerDismissCell dismiss_cell;
  quorrel_controller::Rgba background{1, 1, 1, 1};  // linear light
  std::function<bool(float)> scroll_delegate;
  std::optional<quorrel_renderer::ButtonStyle> dismiss_style;  // none: the theme's dismiss look
  DismissSizes sizes;
  bool dismiss_enabled = true;
  bool dismiss_dirty = true;
  bool layout_requested = false;
  std::uint8_t side = 255;  // 0 left, 1 right, 2 top, 3 bottom, 255 from the frame
  WidgetClock clock = system_clock();

  // The attached edge for a frame.
  std::uint8_t effective_side(const LayoutRect& frame) const;
  // Corner radii (logical pixels): the decoration's, or the side's default.
  std::array<float, 4> effective_radii(const LayoutRect& frame) const;
  // The dismiss button's frame inside `local` and whether it sits on the left.
  LayoutRect dismiss_frame(const LayoutRect& local, const ViewportMetrics& m, bool* on_left = nullptr) const;

  quorrel_controller::TypeId128 type_id() const override;
  std::uint8_t render_class() const override { return quorrel_controller::kCompositeContainer; }
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::array<float, 4> corner_radii(const LayoutRect& content, const ViewportMetrics& m) override;
  std::string_view type_name() const override { return kTypeName; }
  bool layout_depends_on_viewport() const override { return true; }
  quorrel_controller::ViewportInterest layout_viewport_interest() const override { return {false, true, true}; }
  bool scroll_by(const ViewportMetrics&, float delta) override { return scroll_delegate && scroll_delegate(delta); }
  bool apply_scroll(const ViewportMetrics&, float delta) override { return scroll_delegate && scroll_delegate(delta); }
  void on_placed(const LayoutRect& placed, const ViewportMetrics&) override { placed_frame_ = placed; }
  std::optional<std::vector<quorrel_controller::ChildPlacement>> layout_children(
      const LayoutRect& local, const std::vector<quorrel_controller::LayoutItem>& items,
      const ViewportMetrics& m) override;
  bool take_scene_request() override;
  bool take_layout_request() override;
  std::optional<quorrel_controller::ControllerJob> take_controller_job() override;

 private:
  std::optional<LayoutRect> placed_frame_;  // in window coordinates, for the automatic side
};

// Sets the header child of a mounted drawer; a different id asks for a new
// layout.
void drawer_set_header(quorrel_controller::Controller& c, quorrel_controller::WidgetId drawer,
                       std::optional<quorrel_controller::WidgetId> header);

}  // namespace daxo::quorrel_widgets::quorrel_drawer
