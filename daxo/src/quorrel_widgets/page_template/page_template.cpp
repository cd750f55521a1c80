/*
 * Computes the frames of a page skeleton from one of three templates and inserts the matching
 * widgets into the controller. Both mounting functions run one routine, which resets the mount
 * record, inserts the page root and then adds children parent first, because each insertion needs
 * its parent's id. The record keeps the template and the ids, so a relayout can repeat the same
 * calculation for a new area or new metrics and move what is there. A record must therefore be
 * mounted before it is laid out again.
 */
#include "quorrel_widgets/page_template/page_template.hpp"

#include <algorithm>
#include <memory>

#include "quorrel_overlay/runtime/surfaces.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/layout/containers.hpp"

namespace daxo::quorrel_widgets::quorrel_templates {

namespace qc = quorrel_controller;
namespace ov = quorrel_overlay::runtime;

namespace {

// Result of one calculation. A part the template lacks keeps its default frame, and widgets are
// moved by these frames only where the mount holds an id for them.
struct Rects {
  bool has_card = false;
  LayoutRect scroll;  // the scroll view's frame (scrolling form)
  LayoutRect card;
  LayoutRect column;
};

// Aspect ratios are taken on screen (pixels), not in window units, where a
// full window is always square.
float pick(const AspectFractions& f, float w, float h, const qc::ViewportMetrics& m) {
  // The floor of 0.0001 px keeps an area without height from dividing by zero. A 2 × 2 area in a
  // 1000 × 500 viewport gives 1000 / 500 = 2, which with thresholds 1.0 and 1.8 selects the third
  // fraction. An aspect equal to a threshold belongs to the lower band.
  const float aspect = std::max(pixels_x(w, m), 0.0001f) / std::max(pixels_y(h, m), 0.0001f);
  if (aspect <= f.thresholds[0]) return f.fractions[0];
  if (aspect <= f.thresholds[1]) return f.fractions[1];
  return f.fractions[2];
}

// `r` less the four lengths (left, right, top, bottom; logical pixels), its
// centre moved by half the difference of opposite sides.
LayoutRect reduced(const LayoutRect& r, const std::array<float, 4>& e, const qc::ViewportMetrics& m) {
  const float l = units_x(e[0], m), rt = units_x(e[1], m), t = units_y(e[2], m), b = units_y(e[3], m);
  // The y axis points up, so a top inset moves the centre down. With 40 px left and 30 px top in
  // an 800 × 600 viewport both lengths are 0.1: a 2 × 2 frame around (0, 0) becomes 1.9 × 1.9
  // around (0.05, -0.05). Sizes stop at 0 when the insets exceed the frame.
  return {{r.center.x + (l - rt) / 2, r.center.y + (b - t) / 2},
          {std::max(r.size.x - l - rt, 0.0f), std::max(r.size.y - t - b, 0.0f)}};
}

// The frames of every part of the skeleton for `area`; each is relative to
// the centre of its parent.
Rects compute(const PageTemplate& pt, const LayoutRect& area, const qc::ViewportMetrics& m) {
  Rects r;
  if (const auto* p = std::get_if<PlainTemplate>(&pt)) {
    r.column = reduced(area, p->column.padding, m);
    return r;
  }
  r.has_card = true;
  if (const auto* t = std::get_if<ResponsiveCardTemplate>(&pt)) {
    const qc::Vec2 offset{units_x(t->offset[0], m), units_y(t->offset[1], m)};
    // Size left between the margins. A margin wider than half the area gives 0 here; the height
    // gets the same floor where it is used below.
    const float a = std::max(area.size.x - 2 * units_x(t->margin, m), 0.0f);
    const float b = area.size.y - 2 * units_y(t->margin, m);
    if (t->scrolling) {
      float w = a;
      if (t->max_width) w = std::max(std::min(w, units_x(*t->max_width, m)), 0.0f);
      float h = std::max(b, 0.0f);
      // The minimum is applied after the maximum, so it wins when they conflict, and it may exceed
      // the area. In a 1000 px window a minimum of 2000 px makes the card 4.0 units high, twice
      // the window, which the scroll view then scrolls.
      if (t->max_height) h = std::min(h, units_y(*t->max_height, m));
      if (t->min_height) h = std::max(h, units_y(*t->min_height, m));
      r.scroll = area;
      // Under the scroll view, whose centre is the area's.
      r.card = {offset, {w, h}};
      // The column covers the whole card in this form. Its padding goes into the flex record at
      // mounting, and `inner` is not consulted.
      r.column = {{0, 0}, {w, h}};
      return r;
    }
    float w = a;
    // The fraction is taken of the full area and then held to the width between the margins: 0.995
    // of 2.0 is 1.99, which 10 px margins in a 1000 px window cut to 1.96.
    if (t->responsive_width) w = std::min(pick(t->width, area.size.x, area.size.y, m) * area.size.x, a);
    if (t->max_width) w = std::min(w, units_x(*t->max_width, m));
    float h = std::max(b, 0.0f);
    if (t->height_fraction) h = std::min(*t->height_fraction * area.size.y, h);
    if (t->max_height) h = std::min(h, units_y(*t->max_height, m));
    r.card = {{area.center.x + offset.x, area.center.y + offset.y}, {w, h}};
    if (const auto* ins = std::get_if<CardInsets>(&t->inner)) {
      r.column = reduced(LayoutRect{{0, 0}, {w, h}}, ins->insets, m);
    } else {
      const auto& f = std::get<CardInnerFractions>(t->inner);
      // Here the card's own aspect decides, not the area's, so this has to follow the final `w`
      // and `h`.
      r.column = {{0, 0}, {pick(f.width, w, h, m) * w, f.height_fraction * h}};
    }
    return r;
  }
  const auto& t = std::get<InsetCardTemplate>(pt);
  float w = std::max(area.size.x - 2 * units_x(t.margin, m), 0.0f);
  // A negative maximum counts as 0 and gives an empty card instead of a negative width.
  if (t.max_width) w = std::min(w, units_x(std::max(*t.max_width, 0.0f), m));
  float h = std::max(area.size.y - 2 * units_y(t.margin, m), 0.0f);
  if (t.max_height) h = std::min(h, units_y(std::max(*t.max_height, 0.0f), m));
  r.card = {{area.center.x + units_x(t.offset[0], m), area.center.y + units_y(t.offset[1], m)}, {w, h}};
  r.column = reduced(LayoutRect{{0, 0}, {w, h}}, t.padding, m);
  return r;
}

// Negative padding and spacing are raised to 0. Callers leave the padding out when the column's
// frame already has the insets taken off; passing them here too would inset the content twice.
ov::FlexRecord column_record(float spacing, std::uint8_t main, std::uint8_t cross,
                             const std::array<float, 4>& padding = {}) {
  ov::FlexRecord f;
  f.padding = {std::max(padding[0], 0.0f), std::max(padding[1], 0.0f), std::max(padding[2], 0.0f),
               std::max(padding[3], 0.0f)};
  f.spacing = std::max(spacing, 0.0f);
  f.main_alignment = main;
  f.cross_alignment = cross;
  f.vertical = true;
  return f;
}

// The theme is read once, when the card is created. A relayout only sets frames, so it leaves fill
// and corner radius as they are.
std::unique_ptr<ov::QuorrelSurface> card_surface() {
  const auto t = daxo_app_shared::appthemes::current_theme();
  quorrel_renderer::SurfaceStyle s;
  s.fill_tag = 1;
  s.fill = {t.panel_fill.r, t.panel_fill.g, t.panel_fill.b, t.panel_fill.a};
  const float radius = std::max(t.corner_radius, 0.0f);
  s.border.radii = {radius, radius, radius, radius};
  return std::make_unique<ov::QuorrelSurface>(s);
}

}  // namespace

namespace {

// The area the parts are computed for: around the page's centre when the
// page itself sits at the area.
LayoutRect parts_area(const TemplateMount& mt, const LayoutRect& area) {
  return mt.in_parent ? LayoutRect{{0, 0}, area.size} : area;
}

WidgetId mount_skeleton(TemplateMount& out, qc::Controller& c, std::optional<WidgetId> parent, const LayoutRect& area,
                        const PageTemplate& pt) {
  const auto theme = daxo_app_shared::appthemes::current_theme();
  const auto& bg = theme.calendar_background;
  // Clears ids left from an earlier mount, so an empty optional means that this template has no
  // such part. Only the record is reset; widgets mounted earlier stay in the controller.
  out = TemplateMount{};
  out.page_template = pt;
  out.area = area;
  out.in_parent = parent.has_value();
  // The page colour is sRGB; the page paints linear light.
  out.page = qc::controller_insert_widget(
      c, parent, parent ? area : LayoutRect{{0, -0.1f}, {2.0f, 1.78f}}, qc::LayoutParams{},
      std::make_unique<ov::QuorrelPage>(srgb_component_to_linear(bg.r), srgb_component_to_linear(bg.g),
                                        srgb_component_to_linear(bg.b)));
  const Rects r = compute(pt, parts_area(out, area), c.metrics);
  out.has_card = r.has_card;
  out.card_rect = r.card;
  out.column_rect = r.column;
  if (const auto* p = std::get_if<PlainTemplate>(&pt)) {
    if (p->no_column) return out.page;
    out.column = qc::controller_insert_widget(
        c, out.page, r.column, qc::LayoutParams{},
        std::make_unique<ov::QuorrelColumn>(
            column_record(p->column.spacing, p->column.main_alignment, p->column.cross_alignment)));
    return *out.column;
  }
  if (const auto* t = std::get_if<ResponsiveCardTemplate>(&pt)) {
    WidgetId card_parent = out.page;
    if (t->scrolling) {
      const float margin = std::max(t->margin, 0.0f);
      out.scroll_view = qc::controller_insert_widget(
          c, out.page, r.scroll, qc::LayoutParams{},
          std::make_unique<ov::QuorrelScrollView>(true, t->scroll_follows_inset,
                                                  static_cast<std::uint8_t>(t->scroll_centred ? 1 : 0),
                                                  ov::Edges{0.0f, 0.0f, margin, margin}));
      // From here the card hangs under the scroll view instead of the page, which is why its
      // computed centre holds only the offset.
      card_parent = *out.scroll_view;
    }
    out.card = qc::controller_insert_widget(c, card_parent, r.card, qc::LayoutParams{}, card_surface());
    const ov::FlexRecord rec =
        t->scrolling ? column_record(t->column.spacing, t->column.main_alignment, t->column.cross_alignment,
                                     t->column.padding)
                     : column_record(t->column.spacing, t->column.main_alignment, t->column.cross_alignment);
    out.column = qc::controller_insert_widget(c, *out.card, r.column, qc::LayoutParams{},
                                              std::make_unique<ov::QuorrelColumn>(rec));
    return *out.column;
  }
  const auto& t = std::get<InsetCardTemplate>(pt);
  out.card = qc::controller_insert_widget(c, out.page, r.card, qc::LayoutParams{}, card_surface());
  out.column = qc::controller_insert_widget(c, *out.card, r.column, qc::LayoutParams{},
                                            std::make_unique<ov::QuorrelColumn>(column_record(t.spacing, 0, 3)));
  return *out.column;
}

}  // namespace

WidgetId template_mount(TemplateMount& out, qc::Controller& c, const LayoutRect& area, const PageTemplate& pt) {
  return mount_skeleton(out, c, std::nullopt, area, pt);
}

WidgetId template_mount_in(TemplateMount& out, qc::Controller& c, WidgetId parent, const LayoutRect& area,
                           const PageTemplate& pt) {
  return mount_skeleton(out, c, parent, area, pt);
}

// Lengths are converted with the metrics the controller holds at the time of the call, so update
// those first. A 300 px maximum is 0.6 units in a 1000 px window and 1.0 in a 600 px one.
void template_relayout(TemplateMount& mt, qc::Controller& c, const LayoutRect& area) {
  const Rects r = compute(mt.page_template, parts_area(mt, area), c.metrics);
  mt.area = area;
  // A page mounted as a root keeps the fixed frame it got at mounting; only its parts follow the
  // area.
  if (mt.in_parent) qc::controller_set_widget_frame(c, mt.page, area);
  mt.card_rect = r.card;
  mt.column_rect = r.column;
  if (mt.scroll_view) qc::controller_set_widget_frame(c, *mt.scroll_view, r.scroll);
  if (mt.card) qc::controller_set_widget_frame(c, *mt.card, r.card);
  if (mt.column) qc::controller_set_widget_frame(c, *mt.column, r.column);
}

}  // namespace daxo::quorrel_widgets::quorrel_templates
