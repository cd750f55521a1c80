/*
 * Turns a layout template and an area into widget frames and hands them to the controller's frame
 * setter. The template's variant selects insets only, a capped box, or a panel, and a panel's
 * barrier selects the layout that measures its content. Padding comes off first, then caps apply,
 * and logical pixels become window units through the metrics copied at entry. The y axis points
 * up, so a top edge is the centre plus half the height.
 */
#include "quorrel_widgets/layout/templates.hpp"

#include <algorithm>
#include <cmath>

#include "quorrel_widgets/core/geometry.hpp"

namespace daxo::quorrel_widgets::quorrel_templates {

using quorrel_controller::Controller;
using quorrel_controller::LayoutRect;
using quorrel_controller::Vec2;

namespace {

// Negative becomes 0; NaN passes through.
float clamp0(float v) { return v < 0.0f ? 0.0f : v; }
// Keeps `v` when the comparison fails on a NaN.
float cap(float v, float limit) { return limit < v ? limit : v; }

// An unset id, or one the controller has no node for, is skipped.
void place(Controller& c, std::optional<WidgetId> id, const LayoutRect& r) {
  if (id && c.node(*id)) quorrel_controller::controller_set_widget_frame(c, *id, r);
}

// Works on edges, so uneven insets also move the centre: a rectangle 2 wide at 0 with a left inset
// of 0.5 runs from -0.5 to 1, giving centre 0.25 and width 1.5. Insets that cross give size 0.
LayoutRect less_insets(const LayoutRect& r, const std::array<float, 4>& in) {
  const float left = r.center.x - r.size.x / 2.0f + in[0], right = r.center.x + r.size.x / 2.0f - in[1];
  const float top = r.center.y + r.size.y / 2.0f - in[2], bottom = r.center.y - r.size.y / 2.0f + in[3];
  return {{(left + right) / 2.0f, (top + bottom) / 2.0f}, {clamp0(right - left), clamp0(top - bottom)}};
}

}  // namespace

// The floor of 0.0001 keeps a zero height from dividing. Breaks are inclusive and tested in order:
// with breaks 1 and 1.5, a 4 by 3 size has ratio 1.33 and takes the second fraction.
float pick_by_aspect(const std::array<float, 3>& f, const std::array<float, 2>& b, float w, float h) {
  const float r = std::max(w, 0.0001f) / std::max(h, 0.0001f);
  if (r <= b[0]) return f[0];
  if (r <= b[1]) return f[1];
  return f[2];
}

void templates_layout(const LayoutTemplate& t, Controller& c, const LayoutRect& area) {
  const quorrel_controller::ViewportMetrics m = c.metrics;
  if (const auto* inset = std::get_if<InsetTemplate>(&t.kind)) {
    if (!inset->detached) place(c, t.content, less_insets(area, inset->insets));
    return;
  }
  if (const auto* box = std::get_if<BoxTemplate>(&t.kind)) {
    float w = clamp0(area.size.x - 2.0f * units_x(box->padding, m));
    if (box->max_width) w = clamp0(cap(w, units_x(*box->max_width, m)));
    float h = clamp0(area.size.y - 2.0f * units_y(box->padding, m));
    if (box->max_height) h = clamp0(cap(h, units_y(*box->max_height, m)));
    const LayoutRect r{{area.center.x + box->offset[0], area.center.y + box->offset[1]}, {w, h}};
    place(c, box->background, r);
    place(c, t.content, less_insets(r, box->insets));
    return;
  }
  const auto& panel = std::get<PanelTemplate>(t.kind);
  const Vec2 centre{area.center.x + panel.offset[0], area.center.y + panel.offset[1]};
  float w = clamp0(area.size.x - 2.0f * units_x(panel.padding, m));
  if (!panel.barrier) {
    if (panel.responsive_width) {
      // The fraction is of the whole area, padding included: 0.5 of an area 1.6 wide caps the
      // width at 0.8.
      w = cap(w, pick_by_aspect(panel.width_fractions, panel.aspect_breaks, area.size.x, area.size.y) * area.size.x);
    }
    if (panel.max_width) w = cap(w, units_x(*panel.max_width, m));
    float h = clamp0(area.size.y - 2.0f * units_y(panel.padding, m));
    if (panel.height_fraction) h = cap(h, *panel.height_fraction * area.size.y);
    if (panel.max_height) h = cap(h, units_y(*panel.max_height, m));
    const LayoutRect r{centre, {clamp0(w), clamp0(h)}};
    place(c, panel.surface, r);
    if (const auto* fit = std::get_if<FitInsets>(&panel.content_fit)) {
      place(c, t.content, less_insets(r, fit->insets));
    } else {
      const auto& fr = std::get<FitFractions>(panel.content_fit);
      const float cw = pick_by_aspect(fr.width_fractions, fr.aspect_breaks, r.size.x, r.size.y) * r.size.x;
      place(c, t.content, LayoutRect{{0.0f, 0.0f}, {cw, fr.height_fraction * r.size.y}});
    }
    return;
  }
  place(c, panel.barrier, area);
  if (panel.max_width) w = cap(w, units_x(*panel.max_width, m));
  std::optional<float> measured;
  if (c.node(t.content)) {
    quorrel_controller::VisitingSet visiting;
    const float logical = std::max(w * m.width_px / (2.0f * m.scale), 0.0f);
    if (auto r = quorrel_controller::measure_widget_content_height(c, t.content, visiting, logical)) {
      measured = units_y(*r, m);
    } else {
      // The second measurement starts from an empty set, so nothing the first one recorded carries
      // over.
      visiting.clear();
      measured = quorrel_controller::measure_intrinsic_main_axis(c, t.content, visiting);
    }
  }
  float h = clamp0(area.size.y - 2.0f * units_y(panel.padding, m));
  if (panel.max_height) h = cap(h, units_y(*panel.max_height, m));
  // The measured height is a floor applied after the cap: a cap of 0.8 with content of 1.1 gives
  // 1.1. The minimum height counts only when nothing could be measured.
  if (measured) h = std::max(h, *measured);
  else if (panel.min_height) h = std::max(h, units_y(*panel.min_height, m));
  h = clamp0(h);
  place(c, panel.surface, LayoutRect{centre, {w, h}});
  place(c, t.content, LayoutRect{{0.0f, 0.0f}, {w, h}});
}

}  // namespace daxo::quorrel_widgets::quorrel_templates
