/*
 * Builds the window's own frame from widgets (a title bar with its buttons, resize bands, a grip
 * and two inset fillers) and keeps it in step with the window, together with a diagnostics
 * overlay. The mount functions insert widgets once, several of them hidden or zero-sized, and hand
 * back their ids; the update functions then place, size and show them from the current window size
 * and inputs. A mount must therefore come before its update, and the same ids must be passed back.
 * Rectangles are measured from the window centre with y growing downwards. State also passes
 * through shared objects: the maximise button's action cell and the diagnostics history.
 */
#include "shell/chrome.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/core/container.hpp"
#include "quorrel_widgets/icon_widget/icon_widget.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/window_frame/window_frame.hpp"

namespace daxo_app_shared::shell {

namespace qw = daxo::quorrel_widgets;
namespace ov = daxo::quorrel_overlay::runtime;
namespace rt = daxo::quorrel_app::runtime;
using qw::quorrel_button::QuorrelButton;

namespace {

// The title bar height also appears as a literal 17 (its half) in the mount and as 34 in
// diagnostics_rect, so a change here has to be made there too.
constexpr float kTitleBar = 34, kBand = 6, kCorner = 18;

// Equal minimum and maximum pin the size, so the layout can neither stretch nor shrink the widget.
// A later change of size needs a new set of parameters, which must carry the z-index again because
// it defaults to 0.
qc::LayoutParams fixed(float w, float h, std::int32_t z = 0) {
  qc::LayoutParams p;
  p.min_width = p.max_width = w;
  p.min_height = p.max_height = h;
  p.z_index = z;
  return p;
}

// Only the alpha byte is scaled; adding 0.5 rounds it to nearest, so 255 at 0.45 gives 114.75 and
// is stored as 115. The scale has to stay within 0 to 1 for the result to fit a byte.
std::array<std::uint8_t, 4> tint_of(appthemes::PackedColour c, float alpha_scale = 1) {
  std::array<std::uint8_t, 4> b = c.bytes();
  b[3] = static_cast<std::uint8_t>(static_cast<float>(b[3]) * alpha_scale + 0.5f);
  return b;
}

// A filled band in a theme colour (the inset fillers).
class InsetFill final : public qc::QuorrelWidget {
 public:
  // Expects a colour already converted to linear, and keeps it for the widget's lifetime.
  explicit InsetFill(qc::Rgba colour) : colour_(colour) {}
  qc::TypeId128 type_id() const override { return qc::widget_type_id<InsetFill>(); }
  std::string_view type_name() const override { return "daxo_app_shared::shell::InsetFill"; }
  qc::PaintList paint(const qc::LayoutRect& local, const qc::ViewportMetrics& m) override {
    qc::PaintList list;
    daxo::quorrel_renderer::paint_box(list, local, m, colour_, {});
    return list;
  }

 private:
  qc::Rgba colour_;
};

// The handler owns a share of the action cell and reads it at the click, not when the button is
// built. Whoever else holds the cell can thus change what the button does without replacing the
// handler.
std::unique_ptr<QuorrelButton> window_button(std::string_view icon, std::shared_ptr<std::uint8_t> action) {
  auto b = QuorrelButton::make_with_icon(std::string(), icon);
  b->icon_size = {16, 16};
  b->on_click = [action = std::move(action)](qc::Vec2, const qc::LayoutRect&) {
    rt::native_window_request({*action, 0, 0, 0});
  };
  return b;
}

}  // namespace

// Layers from back to front are inset fillers 21, title bar 22, resize bands and grip 23; the
// first update lifts the corner bands to 24.
WindowChromeWidgets mount_window_chrome(qc::Controller& c, const std::string& title) {
  WindowChromeWidgets w;
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  const qw::icons::CatalogueIcon* app_icon = qw::icons::icon_catalog_lookup("tovra");
  // A missing app icon ends the process before any widget is inserted, whereas a missing grip icon
  // further down just leaves the grip out.
  if (!app_icon) {
    std::fputs("tovra icon must be registered\n", stderr);
    std::abort();
  }
  const LogicalWindow win = logical_window_of(c);
  w.top_inset_fill = qc::controller_insert_widget(c, std::nullopt, {}, fixed(0, 0, 21),
                                                  std::make_unique<InsetFill>(linear_rgba(theme.window_background, 1)));
  w.bottom_inset_fill = qc::controller_insert_widget(c, std::nullopt, {}, fixed(0, 0, 21),
                                                     std::make_unique<InsetFill>(linear_rgba(theme.window_background, 1)));
  qc::controller_set_visible(c, w.top_inset_fill, false);
  qc::controller_set_visible(c, w.bottom_inset_fill, false);

  auto frame = std::make_unique<qw::quorrel_window_frame::QuorrelWindowFrame>(
      qw::quorrel_window_frame::window_frame_from_theme(theme));
  qc::LayoutParams bar_params;
  bar_params.min_height = bar_params.max_height = kTitleBar;
  bar_params.z_index = 22;
  w.title_bar = qc::controller_insert_widget(c, std::nullopt, to_layout_rect({0, -win.h / 2 + 17, win.w, kTitleBar}, win),
                                             bar_params, std::move(frame));
  ov::FlexRecord row;
  row.spacing = 8;
  row.padding = {8, 6, 0, 0};
  row.cross_alignment = ov::kCrossCentre;
  w.title_row = qc::controller_add_child_widget(c, w.title_bar, {}, {}, std::make_unique<ov::QuorrelRow>(row));
  auto icon = std::make_unique<qw::quorrel_icon::QuorrelIcon>(app_icon, tint_of(theme.text));
  w.app_icon = qc::controller_add_child_widget(c, w.title_row, {}, fixed(20, 20), std::move(icon));
  auto label = std::make_unique<qw::quorrel_text::QuorrelText>(title);
  label->font_size = 16;
  label->line_height = 18;
  label->colour = theme.text.word;
  qc::LayoutParams drag_params;
  // The flexible title takes the width left between the icon and the buttons, and the move region
  // wraps the label itself, so the title text is part of the drag area.
  drag_params.flex = 1;
  drag_params.min_height = drag_params.max_height = 28;
  w.drag_area = qc::controller_add_child_widget(c, w.title_row, {}, drag_params,
                                                qw::quorrel_window_frame_region::make_move_region(std::move(label)));
  ov::FlexRecord buttons;
  buttons.spacing = 4;
  buttons.cross_alignment = ov::kCrossCentre;
  // Four buttons of 28 with three gaps of 4 make the row 124 wide; another button needs this sum
  // extended.
  const qc::WidgetId button_row = qc::controller_add_child_widget(c, w.title_row, {}, fixed(4 * 28 + 3 * 4, 28),
                                                                  std::make_unique<ov::QuorrelRow>(buttons));
  w.pin = qc::controller_add_child_widget(c, button_row, {}, fixed(28, 28),
                                          window_button("pin", std::make_shared<std::uint8_t>(4)));
  if (auto* b = static_cast<QuorrelButton*>(c.widget(w.pin))) b->toggles = 1;
  w.minimise = qc::controller_add_child_widget(c, button_row, {}, fixed(28, 28),
                                               window_button("minimise", std::make_shared<std::uint8_t>(1)));
  // This button gets the cell kept in the returned struct instead of a private one, because its
  // action switches between 2 (maximise) and 3 (restore).
  w.maximise = qc::controller_add_child_widget(c, button_row, {}, fixed(28, 28), window_button("square", w.maximise_action));
  w.close = qc::controller_add_child_widget(c, button_row, {}, fixed(28, 28),
                                            window_button("close", std::make_shared<std::uint8_t>(0)));

  // Maps the band order used in the update (top, bottom, left, right, then the corners) to the
  // region's edge codes: band 0, the top, gets code 2 and band 2, the left, gets code 0.
  // Reordering either list alone would make bands resize the wrong edge.
  static constexpr std::uint8_t kEdges[8] = {2, 3, 0, 1, 4, 5, 6, 7};
  for (std::size_t i = 0; i < 8; ++i) {
    w.resize_bands[i] = qc::controller_insert_widget(c, std::nullopt, {}, fixed(0, 0, 23),
                                                     qw::quorrel_window_frame_region::make_resize_region(kEdges[i]));
  }
  if (const qw::icons::CatalogueIcon* grip = qw::icons::icon_catalog_lookup("resize")) {
    auto g = std::make_unique<qw::quorrel_icon::QuorrelIcon>(grip, tint_of(theme.text, 0.45f));
    g->size_mode = 1;
    g->size = 16;
    w.resize_grip = qc::controller_insert_widget(c, std::nullopt, {}, fixed(kCorner, kCorner, 23), std::move(g));
  }
  return w;
}

// Recomputes every position from the current window size, so it has to run after a change of size,
// insets, decorations, pin or maximised state.
void update_window_chrome(qc::Controller& c, WindowChromeWidgets& w, const WindowFrameInputs& in) {
  const LogicalWindow win = logical_window_of(c);
  const float W = win.w, H = win.h;
  const bool deco = in.client_decorations;
  // Title bar across the window below the top inset.
  const PixelRect bar = PixelRect::from_edges(-W / 2 + in.insets.left, -H / 2 + in.insets.top, W / 2 - in.insets.right,
                                              -H / 2 + in.insets.top + kTitleBar);
  // In a window 800 high with a top inset of 24, the bar runs from -376 to -342. The row inside it
  // gets the same size, centred on the bar.
  place_widget_px(c, w.title_bar, bar, win);
  place_widget_px(c, w.title_row, {0, 0, bar.w, bar.h}, win);
  for (qc::WidgetId id : {w.title_bar, w.title_row, w.app_icon, w.drag_area, w.pin, w.minimise, w.maximise, w.close}) {
    set_widget_visible(c, id, deco);
  }
  // The state passed in overrides whatever the button holds, and the repaint is requested only
  // when the two differ.
  if (auto* pin = widget_as<QuorrelButton>(c, w.pin); pin && (pin->selected != 0) != in.pinned) {
    pin->selected = in.pinned ? 1 : 0;
    qc::controller_invalidate_widget(c, w.pin);
  }
  // Runs only when the state flips. The action is written through the shared pointer; assigning a
  // new pointer instead would leave the click handler reading the old cell.
  if (in.maximized != w.last_maximized) {
    w.last_maximized = in.maximized;
    *w.maximise_action = in.maximized ? 3 : 2;
    if (auto* b = widget_as<QuorrelButton>(c, w.maximise)) {
      b->icon = daxo::quorrel_widgets::icons::icon_catalog_lookup(in.maximized ? "restore" : "square");
      b->selected = 0;
      qc::controller_invalidate_widget(c, w.maximise);
    }
  }
  // Resize bands along the window's edges, corners on top.
  const float l = -W / 2, r = W / 2, t = -H / 2, b = H / 2;
  // The order must match kEdges. In a 1200 by 800 window the top band covers y from -400 to -394,
  // and the last corner spans 582 to 600 across and 382 to 400 down. Insets are not subtracted
  // here.
  const PixelRect bands[8] = {
      PixelRect::from_edges(l, t, r, t + kBand),          PixelRect::from_edges(l, b - kBand, r, b),
      PixelRect::from_edges(l, t, l + kBand, b),          PixelRect::from_edges(r - kBand, t, r, b),
      PixelRect::from_edges(l, t, l + kCorner, t + kCorner), PixelRect::from_edges(r - kCorner, t, r, t + kCorner),
      PixelRect::from_edges(l, b - kCorner, l + kCorner, b), PixelRect::from_edges(r - kCorner, b - kCorner, r, b)};
  for (std::size_t i = 0; i < 8; ++i) {
    // The bands were mounted with zero size, so each needs its size as well as its place. Corners
    // overlap the ends of the edge bands and sit one layer higher to win there.
    set_widget_layout(c, w.resize_bands[i], fixed(bands[i].w, bands[i].h, i < 4 ? 23 : 24));
    place_widget_px(c, w.resize_bands[i], bands[i], win);
    set_widget_visible(c, w.resize_bands[i], deco);
  }
  if (w.resize_grip) {
    // The grip shares the bottom right corner's rectangle, one layer below that band.
    place_widget_px(c, *w.resize_grip, bands[7], win);
    set_widget_visible(c, *w.resize_grip, deco);
  }
  // The fillers depend on the insets alone and show even without client decorations.
  set_widget_visible(c, w.top_inset_fill, in.insets.top > 0);
  set_widget_visible(c, w.bottom_inset_fill, in.insets.bottom > 0);
  if (in.insets.top > 0) {
    const PixelRect f = PixelRect::from_edges(l, t, r, t + in.insets.top);
    set_widget_layout(c, w.top_inset_fill, fixed(f.w, f.h, 21));
    place_widget_px(c, w.top_inset_fill, f, win);
  }
  if (in.insets.bottom > 0) {
    const PixelRect f = PixelRect::from_edges(l, b - in.insets.bottom, r, b);
    set_widget_layout(c, w.bottom_inset_fill, fixed(f.w, f.h, 21));
    place_widget_px(c, w.bottom_inset_fill, f, win);
  }
}

// A 292 by 128 box, 12 in from the right inset. For a 1200 by 800 window with decorations and no
// insets it spans 296 to 588 across and -296 to -168 down; without decorations it moves up by 34.
PixelRect diagnostics_rect(LogicalWindow win, bool deco, float right_inset, float top_inset) {
  const float left = win.w / 2 - right_inset - 12 - 292;
  const float top = -win.h / 2 + top_inset + (deco ? 34.0f : 0.0f) + 60 + 10;
  return PixelRect::from_edges(left, top, left + 292, top + 128);
}

// The widget shares ownership of the history, so the update must be given this same history for
// its samples to show.
qc::WidgetId mount_diagnostics_overlay(qc::Controller& c, const std::shared_ptr<DiagnosticsHistory>& history) {
  qc::LayoutParams p;
  p.z_index = 10000;
  p.clip = true;
  p.hit_mode = 0;
  const qc::WidgetId id = qc::controller_insert_widget(
      c, std::nullopt, {}, p, std::make_unique<qw::quorrel_render_stats::QuorrelRenderStats>(history));
  qc::controller_set_visible(c, id, false);
  return id;
}

void update_diagnostics_overlay(qc::Controller& c, qc::WidgetId overlay, DiagnosticsHistory& history,
                                const ShellState& s, bool deco, float right_inset, float top_inset) {
  const LogicalWindow win = logical_window_of(c);
  place_widget_px(c, overlay, diagnostics_rect(win, deco, right_inset, top_inset), win);
  set_widget_visible(c, overlay, s.diagnostics_visible);
  // Nothing is pushed while hidden, so the history has no samples from that time. While visible,
  // each call adds one sample, and the redraw is requested because the push changes the history
  // rather than the widget.
  if (!s.diagnostics_visible) return;
  const DiagnosticsSample& d = s.diagnostics_sample;
  qw::quorrel_render_stats::render_stats_push(history, d.fps, d.fps_average, d.fps_max, d.fps_min, d.frame_time_ms);
  qc::controller_request_redraw(c, overlay);
}

}  // namespace daxo_app_shared::shell
