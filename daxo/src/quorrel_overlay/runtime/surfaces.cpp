/*
 * Paints overlay surfaces and runs the two timed effects among them, the barrier's fade and the
 * drop-down's reveal. Both effects work alike: the constructor sets a deadline, the first
 * advance_animation fixes the start time, and each advance stores an eased value and the next
 * deadline until overlay_animation_step returns none. The paint methods read that stored value and
 * never the clock, so an advance must come before a paint for a change to show. Theme colours are
 * converted to linear light just before they are drawn.
 */
#include "quorrel_overlay/runtime/surfaces.hpp"

#include <algorithm>
#include <cmath>

#include "quorrel_widgets/core/paint_helpers.hpp"

namespace daxo::quorrel_overlay::runtime {

namespace {

std::uint64_t nanos_between(qc::Instant a, qc::Instant b) {
  if (b <= a) return 0;
  // Adding b.nanos before subtracting a.nanos keeps the sum from going below zero: from 1 s
  // 900,000,000 ns to 2 s 100,000,000 ns gives 1,000,000,000 + 100,000,000 - 900,000,000 =
  // 200,000,000.
  return (b.secs - a.secs) * 1'000'000'000ull + b.nanos - a.nanos;
}

// Shadow, then fill and border: primitives draw in push order and the border
// band lies inside the rectangle, so the border must come after the fill.
// Styles hold theme (sRGB) colours; the renderer takes linear light.
void paint_surface(qc::PaintList& list, const LayoutRect& quad, const ViewportMetrics& m, const SurfaceStyle& srgb) {
  const SurfaceStyle s = quorrel_widgets::linear_surface(srgb);
  quorrel_renderer::paint_push_box_shadow(list, quad, m, s);
  quorrel_renderer::paint_box(list, quad, m, s.fill, s.border);
}

}  // namespace

AnimationStep overlay_animation_step(qc::Instant start, qc::Instant now) {
  const std::uint64_t elapsed = nanos_between(start, now);
  AnimationStep s;
  s.t = std::min(1.0f, static_cast<float>(static_cast<double>(elapsed) / kOverlayAnimationNanos));
  if (s.t < 1.0f) {
    // The last deadline is cut to the exact end: 95 ms after the start, one more frame would land
    // at about 103.3 ms, so 100 ms is chosen and t reaches 1 there.
    s.next = std::min(qc::instant_add_nanos(now, kOverlayFrameNanos), qc::instant_add_nanos(start, kOverlayAnimationNanos));
  }
  return s;
}

std::array<float, 4> overlay_corner_radii(const std::array<float, 4>& radii, const LayoutRect& frame,
                                          const ViewportMetrics& m) {
  // Window units span 2 across the window, hence the division by 2: a width of 0.5 in an 800 px
  // window is 200 px.
  const float w_px = std::fabs(frame.size.x) * m.width_px / 2.0f;
  const float h_px = std::fabs(frame.size.y) * m.height_px / 2.0f;
  const float limit = std::max(std::min(w_px, h_px) / 2.0f, 0.0f);
  std::array<float, 4> out{};
  for (int i = 0; i < 4; ++i) {
    const float r = std::max(radii[i], 0.0f) * m.scale;
    // std::max passes a NaN first argument through, and std::clamp would too, so NaN is turned
    // into 0 here. With a limit of 30 px, a radius of 20 at scale 2 gives 40 and is cut to 30.
    out[i] = std::clamp(std::isnan(r) ? 0.0f : r, 0.0f, limit);
  }
  return out;
}

qc::TypeId128 QuorrelOverlayBarrier::type_id() const { return qc::widget_type_id<QuorrelOverlayBarrier>(); }
qc::TypeId128 QuorrelDialog::type_id() const { return qc::widget_type_id<QuorrelDialog>(); }
qc::TypeId128 QuorrelContextMenu::type_id() const { return qc::widget_type_id<QuorrelContextMenu>(); }
qc::TypeId128 QuorrelSurface::type_id() const { return qc::widget_type_id<QuorrelSurface>(); }
qc::TypeId128 DropdownMenuSurface::type_id() const { return qc::widget_type_id<DropdownMenuSurface>(); }

// ---------------------------------------------------------------- barrier

QuorrelOverlayBarrier::QuorrelOverlayBarrier(const Rgba& colour, std::function<void()> dismiss)
    : colour_(colour), dismiss_(std::move(dismiss)) {
  // A visible barrier starts transparent with a deadline already due, so is_animating is true
  // before the first advance. With alpha 0, fade_ stays 1 and no animation runs.
  if (colour_[3] > 0.0f) {
    fade_ = 0.0f;
    deadline_ = qc::monotonic_now();
  }
}

// Leaves the fade as it is: a running one goes on with the new colour, and a finished one shows it
// at once.
void QuorrelOverlayBarrier::set_colour(const Rgba& colour) { colour_ = colour; }

void QuorrelOverlayBarrier::advance_animation(qc::Instant now, const ViewportMetrics&) {
  if (!deadline_) return;
  // The clock starts at the first advance, not at construction, so a delay before the first frame
  // does not use up the fade.
  if (!start_) start_ = now;
  const AnimationStep s = overlay_animation_step(*start_, now);
  // Smoothstep, slow at both ends: t = 0.25 gives 0.0625 * 2.5 = 0.15625.
  fade_ = s.t * s.t * (3.0f - 2.0f * s.t);
  deadline_ = s.next;
}

qc::PaintList QuorrelOverlayBarrier::paint(const LayoutRect& local, const ViewportMetrics&) {
  qc::PaintList l;
  const float opacity = colour_[3] * fade_;
  if (opacity > 0.0f) {
    const Rgba c = quorrel_widgets::linear_rgba(colour_);
    l.rects.push_back(qc::plain_fill(0, 0, local.size.x, local.size.y, {c[0], c[1], c[2], opacity}));
  }
  return l;
}

bool QuorrelOverlayBarrier::on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics&) {
  const bool inside = std::fabs(p.x - local.center.x) <= local.size.x / 2 &&
                      std::fabs(p.y - local.center.y) <= local.size.y / 2;
  if (!inside) return false;
  // The barrier returns true for an inside point even without a callback, and the current fade
  // plays no part in the test.
  if (dismiss_) dismiss_();
  return true;
}

// ---------------------------------------------------------------- surfaces

qc::PaintList QuorrelDialog::paint(const LayoutRect& local, const ViewportMetrics& m) {
  qc::PaintList l;
  const SurfaceStyle s = quorrel_widgets::linear_surface(style_);
  quorrel_renderer::paint_box(l, local, m, s.fill, s.border);
  return l;
}

qc::PaintList QuorrelContextMenu::paint(const LayoutRect& local, const ViewportMetrics& m) {
  qc::PaintList l;
  const SurfaceStyle s = quorrel_widgets::linear_surface(style_);
  quorrel_renderer::paint_box(l, local, m, s.fill, s.border);
  return l;
}

qc::PaintList QuorrelSurface::paint(const LayoutRect& local, const ViewportMetrics& m) {
  qc::PaintList l;
  paint_surface(l, local, m, style_);
  return l;
}

DropdownMenuSurface::DropdownMenuSurface(SurfaceStyle style, bool downward)
    : style_(std::move(style)), deadline_(qc::monotonic_now()), downward_(downward) {}

LayoutRect DropdownMenuSurface::revealed(const LayoutRect& r) const {
  const float h = std::clamp(progress_, 0.0f, 1.0f) * r.size.y;
  // Window units grow upward: the top edge is at centre + height / 2.
  const float top = r.center.y + r.size.y / 2, bottom = r.center.y - r.size.y / 2;
  // The revealed strip stays attached to one edge. For centre 0, height 0.4 and progress 0.25, h
  // is 0.1: downward gives centre 0.15 (0.1 to 0.2), upward gives -0.15.
  const float cy = downward_ ? top - h / 2 : bottom + h / 2;
  return {{r.center.x, cy}, {r.size.x, h}};
}

void DropdownMenuSurface::advance_animation(qc::Instant now, const ViewportMetrics&) {
  if (!deadline_) return;
  if (!start_) start_ = now;
  const AnimationStep s = overlay_animation_step(*start_, now);
  const float u = 1.0f - s.t;
  // Cubic ease-out, fast at first: t = 0.5 gives 1 - 0.125 = 0.875. At t = 1 the result is exactly
  // 1, which moves paint to its unclipped path.
  progress_ = 1.0f - u * u * u;
  deadline_ = s.next;
}

qc::PaintList DropdownMenuSurface::paint(const LayoutRect& local, const ViewportMetrics& m) {
  qc::PaintList l;
  if (!(progress_ > 0.0f)) return l;
  if (progress_ >= 1.0f) {
    paint_surface(l, local, m, style_);
    return l;
  }
  // While opening, the whole output is one group clipped to the revealed
  // part; the group's primitives are relative to its placement centre.
  const LayoutRect clip = revealed(local);
  auto group = std::make_unique<qc::PaintList>();
  // The quad keeps its full size and is shifted against the clip's centre, so the surface stands
  // still while the clip grows instead of being squeezed. With local centre 0 and clip centre
  // 0.15, it sits at -0.15 inside the group.
  const LayoutRect quad{{local.center.x - clip.center.x, local.center.y - clip.center.y}, local.size};
  paint_surface(*group, quad, m, style_);
  qc::PaintChild child;
  child.list = std::move(group);
  child.placement = {clip.center.x, clip.center.y, clip.size.x, clip.size.y};
  child.clip = 1;
  l.children.push_back(std::move(child));
  return l;
}

LayoutRect DropdownMenuSurface::content_rect(const LayoutRect& local, const ViewportMetrics&) {
  return revealed(local);
}

LayoutRect DropdownMenuSurface::child_clip_rect(const LayoutRect& local, WidgetId, const ViewportMetrics&) {
  // Children are cut to the same strip that paint uses, so menu items never show ahead of the
  // surface behind them.
  return revealed(local);
}

}  // namespace daxo::quorrel_overlay::runtime
