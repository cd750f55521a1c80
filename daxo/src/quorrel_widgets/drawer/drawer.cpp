/*
 * Paints a drawer panel with its theme graphics, lays out a header beside a dismiss button, and
 * turns a click on that button into a callback or a hidden drawer. drawer_dismiss leaves flags in
 * a cell shared by button and drawer; take_scene_request, take_layout_request and
 * take_controller_job read them later, and the job then edits the widget tree. The attached edge,
 * either fixed or worked out from a frame, decides the default corner radii and which top corner
 * holds the button.
 */
#include "quorrel_widgets/drawer/drawer.hpp"

#include <algorithm>
#include <cmath>

#include "quorrel_events/runtime_event.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"

namespace daxo::quorrel_widgets::quorrel_drawer {

using quorrel_controller::ChildPlacement;
using quorrel_controller::Controller;
using quorrel_controller::LayoutItem;
using quorrel_controller::PaintList;
using quorrel_controller::Rgba;
using quorrel_controller::WidgetId;
using quorrel_renderer::BoxStyle;

namespace {

Rgba rgba_of(const daxo_app_shared::appthemes::Rgba& c) { return {c.r, c.g, c.b, c.a}; }

// The two corners on the attached edge stay square and the two on the free side get 20 logical
// pixels. Taken together, the cases give the order top left, top right, bottom right, bottom left.
std::array<float, 4> default_radii(std::uint8_t side) {
  switch (side) {
    case 0: return {0, 20, 20, 0};
    case 1: return {20, 0, 0, 20};
    case 2: return {0, 0, 20, 20};
    default: return {20, 20, 0, 0};
  }
}

// The card's rule: physical pixels, limited to half the frame's smaller side.
std::array<float, 4> clamp_radii(const std::array<float, 4>& radii, const LayoutRect& r, const ViewportMetrics& m) {
  // Frame sizes are in units where 2 spans the viewport, so a width of 0.5 on a 1024 px viewport
  // is 256 px.
  const float w = std::max(std::fabs(r.size.x) * 0.5f * m.width_px, 0.0f);
  const float h = std::max(std::fabs(r.size.y) * 0.5f * m.height_px, 0.0f);
  const float limit = std::max(std::min(w, h) / 2.0f, 0.0f);
  std::array<float, 4> out{};
  // Scaling comes before the limit because the limit is in physical pixels: a radius of 20 at
  // scale 2 asks for 40, but a panel 60 px wide allows only 30.
  for (std::size_t i = 0; i < 4; ++i) out[i] = std::clamp(std::max(radii[i], 0.0f) * m.scale, 0.0f, limit);
  return out;
}

// Hands the assigned frame back with the visible flag at 0, which is how layout_children leaves a
// disabled button or a header without room unshown.
ChildPlacement keep(const LayoutItem& item) {
  const auto& f = item.assigned_frame;
  return {f.center.x, f.center.y, f.size.x, f.size.y, 0};
}

}  // namespace

const icons::CatalogueIcon& drawer_dismiss_icon() { return icons::builtin_icon("daxo-drawer-dismiss"); }

quorrel_renderer::ButtonStyle dismiss_style_from_theme(const daxo_app_shared::appthemes::ThemeSnapshot& theme,
                                                       float visual) {
  auto style = quorrel_renderer::button_style_from_theme(theme);
  // Half the side makes the button round. The default 28 gives a border radius of 14 and a focus
  // ring radius of 11; at a side of 6 or less the ring's radius stops at 0.
  const float r = std::max(visual, 1.0f) / 2.0f;
  Rgba outline = rgba_of(theme.outline);
  outline[3] *= 0.55f;
  style.border = style.border_selected = quorrel_renderer::solid_box_border(outline, 1.0f, r);
  style.focus_ring = quorrel_renderer::solid_box_border(rgba_of(theme.accent), 1.5f, std::max(r - 3.0f, 0.0f));
  style.fill_alpha = 0.45f;
  style.icon_colour = style.icon_colour_strong = theme.text_muted;
  return style;
}

DrawerDismissButton::DrawerDismissButton(quorrel_renderer::ButtonStyle s, DismissSizes z, WidgetClock clock)
    : QuorrelButton("", std::move(s), std::move(clock)), sizes(z) {}

quorrel_controller::TypeId128 DrawerDismissButton::type_id() const {
  return quorrel_controller::widget_type_id<DrawerDismissButton>();
}

// The button's frame is its hit area and may be larger than what is painted. A 44 px frame with a
// visual size of 28 paints a centred 28 px square, while a frame cut down to 20 px by a narrow
// drawer paints 20.
PaintList DrawerDismissButton::paint(const LayoutRect& local, const ViewportMetrics& m) {
  const float v = std::min({logical_from_units_x(local.size.x, m), logical_from_units_y(local.size.y, m),
                            std::max(sizes.visual, 1.0f)});
  // Each axis is converted on its own, since one unit covers a different number of pixels in x and
  // y when the viewport is not square.
  const LayoutRect square{local.center, {units_x(v, m), units_y(v, m)}};
  return QuorrelButton::paint(square, m);
}

void drawer_dismiss(const DrawerDismissCell& cell, Vec2 point, const LayoutRect& rect) {
  std::shared_ptr<DismissCallback> callback;
  {
    auto s = cell.borrow_mut();
    // Copying the shared pointer keeps the function alive during the call even if the cell is
    // given another one meanwhile. An installed pointer also means no close request is made:
    // closing is then left to the callback.
    callback = s->on_dismiss;
    if (!callback) s->close_requested = true;
    s->repaint_requested = true;
  }
  // The cell is released before the callback runs, so the callback may read it.
  if (callback && *callback) (*callback)(point, rect);
  // The flags set above take effect only when the drawer is next asked for its requests, so the UI
  // has to be woken for that.
  quorrel_app::runtime::request_ui_wake();
}

QuorrelDrawer::QuorrelDrawer() = default;

quorrel_controller::TypeId128 QuorrelDrawer::type_id() const { return quorrel_controller::widget_type_id<QuorrelDrawer>(); }

// y grows upwards and the window edges lie at -1 and 1; 0.01 of slack absorbs rounding. A frame
// centred at x -0.7 with width 0.6 has its left edge at -1 and gives 0. Square frames count as
// tall, and a tall frame touching both edges counts as left. A frame touching neither edge goes by
// its centre, where exactly 0 gives left or bottom.
std::uint8_t QuorrelDrawer::effective_side(const LayoutRect& f) const {
  if (side != 255) return side;
  const float left = f.center.x - f.size.x / 2, right = f.center.x + f.size.x / 2;
  const float top = f.center.y + f.size.y / 2, bottom = f.center.y - f.size.y / 2;
  if (f.size.y >= f.size.x) {
    if (left <= -0.99f) return 0;
    if (right >= 0.99f) return 1;
    return f.center.x > 0 ? 1 : 0;
  }
  if (top >= 0.99f) return 2;
  if (bottom <= -0.99f) return 3;
  return f.center.y > 0 ? 2 : 3;
}

std::array<float, 4> QuorrelDrawer::effective_radii(const LayoutRect& frame) const {
  return decoration ? decoration->radii : default_radii(effective_side(frame));
}

std::array<float, 4> QuorrelDrawer::corner_radii(const LayoutRect& content, const ViewportMetrics& m) {
  return clamp_radii(effective_radii(content), content, m);
}

PaintList QuorrelDrawer::paint(const LayoutRect& local, const ViewportMetrics& m) {
  PaintList list;
  // The panel is painted in its parent's frame; `local` is centred at 0, so
  // the side is read from the placed frame when there is one.
  BoxStyle box;
  if (decoration) {
    box = *decoration;
  } else {
    // A given decoration already holds linear colours, so only the theme's border colour is
    // converted here.
    const Rgba border = linear_rgba(rgba_of(daxo_app_shared::appthemes::current_theme().drawer_border));
    box = quorrel_renderer::solid_box_border(border, 1.0f, 0.0f);
    // Read from `local`, a right drawer 0.6 wide would span -0.3 to 0.3 around centre 0 and be
    // taken for a left one. The fallback applies only until on_placed has run.
    box.radii = default_radii(effective_side(placed_frame_.value_or(local)));
  }
  quorrel_renderer::paint_box(list, local, m, background, box);
  const auto clip_radii = clamp_radii(box.radii, local, m);
  for (const auto& g : graphics) {
    // The image's width and height are divisors below, so neither may be zero.
    if (!g.image || g.image->width == 0 || g.image->height == 0) continue;
    const float inset = g.flag ? 0.0f : 24.0f;
    const float aw = local.size.x - 2.0f * units_x(inset, m), ah = local.size.y - 2.0f * units_y(inset, m);
    // Written as a negated comparison so that a NaN size is skipped too.
    if (!(aw > 0.0f) || !(ah > 0.0f)) continue;
    const float iw = static_cast<float>(g.image->width), ih = static_cast<float>(g.image->height);
    // Fits the image into the requested box with its proportions kept. A 40 x 20 image asked for
    // at 4000 x 4000 gets factor 100 and becomes 4000 x 2000.
    const float factor = std::min(g.width / iw, g.height / ih);
    float w = units_x(iw * factor, m), h = units_y(ih * factor, m);
    if (!(w > 0.0f) || !(h > 0.0f)) continue;
    // Only ever reduces. In a panel 200 px wide the inset leaves 152, so the 4000 x 2000 image
    // ends at 152 x 76. A flagged graphic is fitted to the width alone; any excess height is cut
    // by the panel's clip.
    float shrink = std::min(1.0f, aw / w);
    if (!g.flag) shrink = std::min(shrink, ah / h);
    w *= shrink;
    h *= shrink;
    const float ax = std::clamp(g.anchor_x, 0.0f, 1.0f), ay = std::clamp(g.anchor_y, 0.0f, 1.0f);
    // Anchors share out the free space: 0 is left or top, 1 is right or bottom. The y term is
    // subtracted because y grows upwards.
    const float left = local.center.x - aw / 2 + (aw - w) * ax;
    const float top = local.center.y + ah / 2 - (ah - h) * ay;
    quorrel_controller::PaintImage item;
    item.center = {left + w / 2, top - h / 2};
    item.size = {w, h};
    Rgba tint{std::clamp(g.tint[0], 0.0f, 1.0f), std::clamp(g.tint[1], 0.0f, 1.0f), std::clamp(g.tint[2], 0.0f, 1.0f),
              std::clamp(g.tint[3], 0.0f, 1.0f)};
    // A mask takes its colour from the tint; a full colour image keeps its own and takes only the
    // alpha.
    item.tint = g.image->mask ? linear_rgba(tint) : Rgba{1, 1, 1, tint[3]};
    item.radii = clip_radii;
    // The graphic's own quad, clipped to the panel's rounded rectangle: with
    // a clip of its own an image is drawn on its corners (else it would fill
    // the clip).
    item.mode = 1;
    item.corners = {{{left, top - h}, {left + w, top - h}, {left + w, top}, {left, top}}};
    item.own_clip = std::array<float, 4>{local.center.x, local.center.y, local.size.x, local.size.y};
    item.image = g.image;
    list.images.push_back(std::move(item));
  }
  return list;
}

LayoutRect QuorrelDrawer::dismiss_frame(const LayoutRect& local, const ViewportMetrics& m, bool* on_left) const {
  const float w = local.size.x, h = local.size.y;
  // The frame is never smaller than the painted button, so a visual size above the hit size
  // enlarges it.
  const float s = std::max({sizes.hit, sizes.visual, 1.0f});
  const float bw = std::min(units_x(s, m), std::max(w, 0.0f)), bh = std::min(units_y(s, m), std::max(h, 0.0f));
  // The margin gives way before the button does. With the 44 px button and 8 px margin, a drawer
  // 50 px wide keeps a margin of 6, and one 30 px wide has a 30 px button and no margin.
  const float mx = std::min(units_x(std::max(sizes.margin, 0.0f), m), std::max(w - bw, 0.0f));
  const float my = std::min(units_y(std::max(sizes.margin, 0.0f), m), std::max(h - bh, 0.0f));
  // Only a right drawer has its free side on the left; top and bottom drawers keep the button on
  // the right.
  const bool left = effective_side(placed_frame_.value_or(local)) == 1;
  if (on_left) *on_left = left;
  const float x0 = left ? local.center.x - w / 2 + mx : local.center.x + w / 2 - mx - bw;
  const float y0 = local.center.y + h / 2 - my;
  return {{x0 + bw / 2, y0 - bh / 2}, {bw, bh}};
}

std::optional<std::vector<ChildPlacement>> QuorrelDrawer::layout_children(const LayoutRect& local,
                                                                          const std::vector<LayoutItem>& items,
                                                                          const ViewportMetrics& m) {
  bool on_left = false;
  const LayoutRect bf = dismiss_frame(local, m, &on_left);
  std::vector<ChildPlacement> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    // Children other than the button and the header keep their assigned frame and visibility.
    ChildPlacement p{item.assigned_frame.center.x, item.assigned_frame.center.y, item.assigned_frame.size.x,
                     item.assigned_frame.size.y, static_cast<std::uint8_t>(item.visible ? 1 : 0)};
    if (dismiss_button && item.id == *dismiss_button) {
      p = dismiss_enabled ? ChildPlacement{bf.center.x, bf.center.y, bf.size.x, bf.size.y, 1} : keep(item);
    } else if (header && item.id == *header) {
      // Same size rule as DrawerDismissButton::paint, because the header is balanced against the
      // painted square and not against the larger frame.
      const float v = std::min({logical_from_units_x(bf.size.x, m), logical_from_units_y(bf.size.y, m),
                                std::max(sizes.visual, 1.0f)});
      const float vw = units_x(v, m);
      const float drawer_left = local.center.x - local.size.x / 2, drawer_right = local.center.x + local.size.x / 2;
      float left, right;
      if (!on_left) {
        // The gap outside the painted button is repeated at the drawer's other end. In a left
        // drawer 300 px wide the button's frame spans 248 to 292 and its painted square ends at
        // 284, so g is 16 and the header may use 16 to 240.
        const float g = drawer_right - (bf.center.x + vw / 2);
        left = drawer_left + g;
        right = bf.center.x - bf.size.x / 2 - units_x(8, m);
      } else {
        const float g = (bf.center.x - vw / 2) - drawer_left;
        right = drawer_right - g;
        left = bf.center.x + bf.size.x / 2 + units_x(8, m);
      }
      const float w = std::max(std::min(item.assigned_frame.size.x, right - left), 0.0f);
      const float h = std::max(std::min(item.assigned_frame.size.y, local.size.y), 0.0f);
      if (w > 0.0f && h > 0.0f && item.visible) {
        // A header narrower than its room sits at the end away from the button.
        const float x = on_left ? right - w / 2 : left + w / 2;
        p = {x, bf.center.y, w, h, 1};
      } else {
        p = keep(item);
      }
    }
    out.push_back(p);
  }
  return out;
}

bool QuorrelDrawer::take_scene_request() {
  auto s = dismiss_cell.borrow_mut();
  return std::exchange(s->repaint_requested, false);
}

// layout_requested is cleared by reading it, but close_requested is only looked at. Clearing it
// here would lose the close before take_controller_job could act on it.
bool QuorrelDrawer::take_layout_request() {
  if (std::exchange(layout_requested, false)) return true;
  return dismiss_cell.borrow()->close_requested;
}

std::optional<quorrel_controller::ControllerJob> QuorrelDrawer::take_controller_job() {
  const bool close = std::exchange(dismiss_cell.borrow_mut()->close_requested, false);
  // Starts out true, so the first job mounts the button.
  const bool rebuild = std::exchange(dismiss_dirty, false);
  if (!close && !rebuild) return std::nullopt;
  return [button = dismiss_button, icon = dismiss_icon, cell = dismiss_cell, style = dismiss_style, sz = sizes,
          close, rebuild, enabled = dismiss_enabled, clock = clock](Controller& c, WidgetId drawer) mutable {
    if (close) quorrel_controller::controller_set_visible(c, drawer, false);
    if (rebuild && enabled) {
      auto b = std::make_unique<DrawerDismissButton>(
          style ? *style : dismiss_style_from_theme(daxo_app_shared::appthemes::current_theme(), sz.visual), sz, clock);
      b->icon = icon;
      b->icon_only = 1;
      b->hover_cursor = 1;
      // The icon is never larger than the painted button, and neither size drops below 1.
      const float side = std::max(std::min(std::max(sz.visual, 1.0f), std::max(sz.icon, 1.0f)), 0.0f);
      b->icon_size = {side, side};
      b->on_click = [cell](Vec2 p, const LayoutRect& r) { drawer_dismiss(cell, p, r); };
      // Replacing the widget under its existing id keeps dismiss_button valid, and showing it
      // undoes an earlier disable.
      if (button && c.node(*button)) {
        quorrel_controller::controller_replace_widget(c, *button, std::move(b));
        quorrel_controller::controller_set_visible(c, *button, true);
      } else {
        // The empty frame is only a start; layout_children supplies the real one once the id is
        // known.
        const WidgetId id = quorrel_controller::controller_add_child_widget(c, drawer, {{0, 0}, {0, 0}},
                                                                           quorrel_controller::LayoutParams{},
                                                                           std::move(b));
        // The job holds a copy of the old id, so the new one must be written into the live drawer,
        // or the next rebuild would add a second button. The type check guards the cast.
        if (auto* w = c.widget(drawer); w && w->type_id() == quorrel_controller::widget_type_id<QuorrelDrawer>()) {
          static_cast<QuorrelDrawer*>(w)->dismiss_button = id;
          quorrel_controller::controller_invalidate_widget(c, drawer);
        }
      }
    } else if (rebuild && button && c.node(*button)) {
      quorrel_controller::controller_set_visible(c, *button, false);
    }
    if (rebuild) quorrel_controller::controller_mark_layout_dirty(c, drawer);
  };
}

// Does nothing for an unknown id, another widget type or an unchanged header. Passing no header
// only ends the child's special placement; the child stays in the tree.
void drawer_set_header(Controller& c, WidgetId drawer, std::optional<WidgetId> header) {
  auto* w = c.widget(drawer);
  if (!w || w->type_id() != quorrel_controller::widget_type_id<QuorrelDrawer>()) return;
  auto* d = static_cast<QuorrelDrawer*>(w);
  if (d->header == header) return;
  d->header = header;
  d->layout_requested = true;
  quorrel_app::runtime::request_ui_wake();
  quorrel_controller::controller_invalidate_widget(c, drawer);
}

}  // namespace daxo::quorrel_widgets::quorrel_drawer
