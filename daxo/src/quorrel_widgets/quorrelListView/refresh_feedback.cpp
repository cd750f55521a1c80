// What the list view draws itself and how it clips its rows: its own box,
// the empty-state pill, the pull-to-refresh ring (filling as the pull grows,
// a spinner while refreshing) and the overscroll bar.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"

namespace daxo::quorrel_widgets::quorrel_list_view {

namespace qc = quorrel_controller;
using daxo_app_shared::appthemes::current_theme;

namespace {

constexpr float kTiny = qc::kTinyDelta;

bool border_is_none(const quorrel_renderer::BoxStyle& b) {
  return !b.top.style && !b.right.style && !b.bottom.style && !b.left.style;
}

}  // namespace

// Stays false for a horizontal list and for a button row still waiting to be mounted. Callers rely
// on this before they dereference button_row->mounted_row.
bool QuorrelListView::clips_content() const { return vertical && button_row && button_row->mounted_row; }

// The pinned row may draw over the whole content area, while other children lose the band it
// covers, so scrolled rows do not show beneath the buttons.
LayoutRect QuorrelListView::child_clip_rect(const LayoutRect& local, WidgetId child, const ViewportMetrics& m) {
  LayoutRect c = content_rect(local, m);
  if (!clips_content() || child == *button_row->mounted_row) return c;
  const float band = std::min(units_y(button_row->style.height, m), c.size.y);
  c.size.y -= band;
  // With y up, cutting the band off the top moves the centre down by half of it. A 100-unit area
  // centred at 50 with a 44-unit band becomes 56 units centred at 28 (0 to 56) for a top row, or
  // at 72 (44 to 100) for a bottom row.
  c.center.y += button_row->at_bottom ? band / 2 : -band / 2;
  return c;
}

std::array<float, 4> QuorrelListView::corner_radii(const LayoutRect& r, const ViewportMetrics& m) {
  // Half the shorter side in device pixels, so opposite corners cannot overlap: a radius of 12 at
  // scale 2 asks for 24 but gets 20 on a box 40 pixels high. The outer max keeps a rectangle of
  // negative size from giving a negative limit.
  const float limit = std::max(std::min(pixels_x(r.size.x, m), pixels_y(r.size.y, m)) / 2, 0.0f);
  std::array<float, 4> out{};
  for (int i = 0; i < 4; ++i) out[i] = std::min(std::max(border.radii[i], 0.0f) * m.scale, limit);
  return out;
}

qc::ViewportInterest QuorrelListView::scene_viewport_interest() const {
  // A configured refresh counts even while no pull is showing, because the ring is placed and
  // sized through the viewport metrics.
  const bool draws = background || !border_is_none(border) || empty_state_visible || refresh;
  return draws ? qc::kAllViewportChanges : qc::ViewportInterest{};
}

qc::PaintList QuorrelListView::paint(const LayoutRect& local, const ViewportMetrics& m) {
  qc::PaintList list;
  const auto theme = current_theme();
  if (background) {
    quorrel_renderer::paint_box(list, local, m, linear_rgba(*background), linear_box(border));
  } else if (!border_is_none(border)) {
    // With no background the border is still drawn, around a fully transparent fill.
    quorrel_renderer::paint_box(list, local, m, qc::Rgba{0, 0, 0, 0}, linear_box(border));
  }
  const LayoutRect c = content_rect(local, m);

  if (empty_state_visible) {
    // The free area: the content without the pinned row's band.
    LayoutRect a = c;
    // Id 0 stands for an ordinary row here, which gives the area beside the pinned band as long as
    // the pinned row's own id is not 0.
    if (clips_content()) a = child_clip_rect(local, 0, m);
    const float a_top = a.center.y + a.size.y / 2;
    const float a_bottom = a.center.y - a.size.y / 2;
    const float w = std::min(units_x(empty_box_size[0], m), a.size.x);
    float top = a_top - std::min(units_y(empty_box_margin, m), a.size.y);
    // The pill is cut at the bottom of the free area instead of running past it, so in a very low
    // list its height can shrink to zero.
    float bottom = std::max(top - units_y(empty_box_size[1], m), a_bottom);
    if (vertical) {
      // The pill is not a child that the scroll request could shift, so it follows the pull and
      // the overscroll here. A positive displacement moves content down, which is a subtraction
      // with y up.
      const float d = units_y(displacement(), m);
      top -= d;
      bottom -= d;
    }
    const LayoutRect pill{{a.center.x, (top + bottom) / 2}, {w, std::max(top - bottom, 0.0f)}};
    // The fill is reduced to a grey of the three channels' mean; the pill and its caption are both
    // dimmed by the factor 0.55.
    const float g = (empty_fill_rgb[0] + empty_fill_rgb[1] + empty_fill_rgb[2]) / 3.0f;
    quorrel_renderer::paint_box(list, pill, m, linear_rgba(qc::Rgba{g, g, g, 0.55f * empty_fill_alpha}),
                                linear_box(empty_border));
    if (!empty_text.empty()) {
      TextPaintItem item;
      item.text = empty_text;
      item.rect = pill;
      item.font_size = caption_size;
      item.line_height = caption_line_height;
      item.colour = packed_with_alpha(empty_text_color, 0.55f);
      item.align = 2;
      paint_text_layout(std::move(item), list, m);
    }
  }

  // The ring, the spinner and the bar go into a child list that starts a
  // draw span of its own (the shadow flag): within one span the renderer
  // draws every mesh before any rectangle, so the list's background would
  // cover them.
  qc::PaintList feedback;
  paint_feedback(feedback, c, m, qc::Rgba{theme.accent.r, theme.accent.g, theme.accent.b, 1.0f});
  // At rest nothing was pushed, and no extra child list or draw span is created.
  if (!feedback.rects.empty() || !feedback.vertices.empty()) {
    feedback.has_shadow = 1;
    qc::PaintChild child;
    child.list = std::make_unique<qc::PaintList>(std::move(feedback));
    child.placement = {local.center.x, local.center.y, local.size.x, local.size.y};
    child.clip = 1;
    child.isolated = 1;
    list.children.push_back(std::move(child));
  }
  return list;
}

void QuorrelListView::paint_feedback(qc::PaintList& list, const LayoutRect& c, const ViewportMetrics& m,
                                     const qc::Rgba& accent) {
  const float c_top = c.center.y + c.size.y / 2;
  const float c_bottom = c.center.y - c.size.y / 2;
  if (refresh && refresh->pull > kTiny) {
    const float cx = c.center.x;
    // Centres the ring in the gap the pull has opened: a pull of 52 puts it 26 below the top edge,
    // so the 24-high spinner covers 14 to 38.
    const float cy = c_top - std::min(units_y(refresh->pull, m), c.size.y) / 2;
    // spinner_visible outlives refreshing while the pull runs back to zero; without it the closing
    // gap would switch from the spinner to the progress segments.
    if (refresh->refreshing || refresh->spinner_visible) {
      quorrel_renderer::RingStyle ring;
      ring.period_nanos = 72'000'000;
      ring.head_colour = linear_rgba(accent);
      ring.base_colour = linear_rgba(qc::Rgba{accent[0], accent[1], accent[2], 0.18f});
      ring.segments = 12;
      ring.box_size = 24.0f;
      ring.thickness = 4.5f;
      ring.radius_fraction = 0.44f;
      const LayoutRect box{{cx, cy}, {units_x(24.0f, m), units_y(24.0f, m)}};
      quorrel_renderer::paint_push_ring(ring, list, box, m, *ring_clock);
    } else {
      // One segment per 15 degrees of progress towards the threshold,
      // clockwise from the top.
      const float q = std::clamp(refresh->pull / std::max(refresh->threshold, kTiny), 0.0f, 1.0f);
      // A pull of 32 with threshold 64 gives 12 of 24 segments, and the smallest visible pull
      // still gives one. The ring is full at the threshold, the same pull at which refresh_release
      // triggers.
      const int n = std::max(static_cast<int>(std::ceil(24.0f * q)), 1);
      const qc::Rgba colour = linear_rgba(qc::Rgba{accent[0], accent[1], accent[2], 0.9f});
      // Subtracting the sine makes growing angles run clockwise with y up. The radius is converted
      // separately for each axis, since window units differ in x and y when the window is not
      // square.
      const auto corner = [&](float r, double angle) {
        qc::MeshVertex v;
        v.position = {cx + units_x(r, m) * static_cast<float>(std::cos(angle)),
                      cy - units_y(r, m) * static_cast<float>(std::sin(angle))};
        v.color = colour;
        v.clip_rect = qc::kNoClipRect;
        return v;
      };
      for (int i = 0; i < n; ++i) {
        const double alpha = i * 2.0 * std::numbers::pi / 24.0 - std::numbers::pi / 2.0;
        // Each segment spans 86% of its 15-degree step (0.2251 of 0.2618 radians), leaving a gap
        // of about 2 degrees to the next.
        const double beta = alpha + 0.22514749;
        // Indices are 16 bits wide and relative to this list. Called from paint, the list starts
        // empty and receives at most 24 × 4 = 96 vertices.
        const auto base = static_cast<std::uint16_t>(list.vertices.size());
        list.vertices.push_back(corner(10.0f, alpha));
        list.vertices.push_back(corner(10.0f, beta));
        list.vertices.push_back(corner(8.0f, beta));
        list.vertices.push_back(corner(8.0f, alpha));
        // Two triangles that share the diagonal from corner 0 to corner 2 fill the segment.
        for (std::uint16_t k : {0, 1, 2, 2, 3, 0}) list.indices.push_back(static_cast<std::uint16_t>(base + k));
      }
    }
  }

  // Only overscroll past the end is positive, so pulling beyond the start draws no bar.
  if (overscroll > 1.0f) {
    const float h = units_y(4.0f, m);
    // The bar sits in the middle of the gap that the raised content leaves at the bottom. Its
    // opacity grows with the stretch: 12 gives 0.5, and from 14.4 on it stays at 0.6.
    const float cy = c_bottom + units_y(overscroll, m) / 2;
    qc::paint_push_rect(qc::plain_fill(c.center.x, cy, units_x(64.0f, m), h,
                                       linear_rgba(qc::Rgba{accent[0], accent[1], accent[2],
                                                            std::min(overscroll / 24.0f, 0.6f)})),
                        list);
  }
}

}  // namespace daxo::quorrel_widgets::quorrel_list_view
