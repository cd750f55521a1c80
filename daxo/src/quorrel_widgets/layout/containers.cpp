#include "quorrel_widgets/layout/containers.hpp"

#include <cmath>
#include <mutex>
#include <set>
#include <string>

#include "quorrel_base/abort.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_widgets/layout/geometry.hpp"

namespace daxo::quorrel_overlay::runtime {

namespace {

float clamp_limits(float v, std::optional<float> lo, std::optional<float> hi, float unit) {
  if (lo) v = std::max(v, *lo * unit);
  if (hi) v = std::min(v, *hi * unit);
  return v;
}

constexpr float kTiny = 1.1920929e-7f;

}  // namespace

qc::TypeId128 QuorrelRow::type_id() const { return qc::widget_type_id<QuorrelRow>(); }
qc::TypeId128 QuorrelColumn::type_id() const { return qc::widget_type_id<QuorrelColumn>(); }
qc::TypeId128 QuorrelScrollView::type_id() const { return qc::widget_type_id<QuorrelScrollView>(); }
qc::TypeId128 QuorrelPage::type_id() const { return qc::widget_type_id<QuorrelPage>(); }

std::vector<qc::ChildPlacement> flex_layout_children(const FlexRecord& f, const LayoutRect& r,
                                                     const std::vector<qc::LayoutItem>& items,
                                                     const ViewportMetrics& m) {
  const float ux = qc::logical_to_ndc_x(1.0f, m), uy = qc::logical_to_ndc_y(1.0f, m);
  std::vector<qc::ChildPlacement> out(items.size());
  std::vector<std::size_t> laid;
  laid.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const LayoutRect& a = items[i].assigned_frame;
    out[i] = {a.center.x, a.center.y, a.size.x, a.size.y, static_cast<std::uint8_t>(items[i].visible ? 1 : 0)};
    if (items[i].visible) laid.push_back(i);
  }
  const std::size_t n = laid.size();
  if (n == 0) return out;
  const float left = r.center.x - r.size.x / 2 + f.padding.left * ux;
  const float right = r.center.x + r.size.x / 2 - f.padding.right * ux;
  const float top = r.center.y + r.size.y / 2 - f.padding.top * uy;
  const float bottom = r.center.y - r.size.y / 2 + f.padding.bottom * uy;
  const float iw = std::max(right - left, 0.0f), ih = std::max(top - bottom, 0.0f);
  const bool col = f.vertical;
  const float main_extent = col ? ih : iw, cross_extent = col ? iw : ih;
  const float mu = col ? uy : ux, cu = col ? ux : uy;
  const float g = f.spacing * mu;

  auto main_lo = [&](const qc::LayoutItem& it) { return col ? it.min_height : it.min_width; };
  auto main_hi = [&](const qc::LayoutItem& it) { return col ? it.max_height : it.max_width; };
  std::vector<float> size(n);
  float sum = 0.0f, flex_total = 0.0f;
  for (std::size_t k = 0; k < n; ++k) {
    const qc::LayoutItem& it = items[laid[k]];
    float base;
    if (col) {
      base = std::max({it.assigned_frame.size.y, it.measured_height.value_or(0.0f), it.intrinsic_main.value_or(0.0f)});
      base = std::max(base, 0.0f);
    } else {
      base = std::max(std::max(it.assigned_frame.size.x, 0.0f), it.intrinsic_main.value_or(0.0f));
    }
    size[k] = clamp_limits(base, main_lo(it), main_hi(it), mu);
    sum += size[k];
    flex_total += std::max(it.flex, 0.0f);
  }
  const float gaps = static_cast<float>(n - 1) * g;
  const float free0 = std::max(main_extent - sum - gaps, 0.0f);
  float final_sum = 0.0f;
  for (std::size_t k = 0; k < n; ++k) {
    const qc::LayoutItem& it = items[laid[k]];
    if (flex_total > 0.0f && it.flex > 0.0f) {
      size[k] = clamp_limits(std::max(size[k] + it.flex / flex_total * free0, 0.0f), main_lo(it), main_hi(it), mu);
    }
    size[k] = std::max(size[k], 0.0f);
    final_sum += size[k];
  }
  const float rest = std::max(main_extent - gaps - final_sum, 0.0f);
  float lead = 0.0f, gap = g;
  const float nf = static_cast<float>(n);
  switch (f.main_alignment) {
    case kMainStart: break;
    case kMainCentre: lead = rest / 2; break;
    case kMainEnd: lead = rest; break;
    case kMainSpaceAround:
      gap = g + rest / nf;
      lead = rest / nf / 2;
      break;
    case kMainSpaceEvenly:
      lead = rest / (nf + 1);
      gap = g + lead;
      break;
    default:
      if (n > 1) gap = g + rest / (nf - 1);
      break;
  }
  float edge = col ? top - lead : left + lead;
  for (std::size_t k = 0; k < n; ++k) {
    const qc::LayoutItem& it = items[laid[k]];
    const float current_cross = col ? it.assigned_frame.size.x : it.assigned_frame.size.y;
    float cross = f.cross_alignment == kCrossStretch ? cross_extent : std::max(std::min(current_cross, cross_extent), 0.0f);
    cross = clamp_limits(cross, col ? it.min_width : it.min_height, col ? it.max_width : it.max_height, cu);
    float cross_centre;
    if (col) {
      cross_centre = f.cross_alignment == kCrossCentre ? (left + right) / 2
                     : f.cross_alignment == kCrossEnd  ? right - cross / 2
                                                       : left + cross / 2;
    } else {
      cross_centre = f.cross_alignment == kCrossCentre ? (top + bottom) / 2
                     : f.cross_alignment == kCrossEnd  ? bottom + cross / 2
                                                       : top - cross / 2;
    }
    qc::ChildPlacement& p = out[laid[k]];
    if (col) {
      p = {cross_centre, edge - size[k] / 2, cross, size[k], 1};
      edge -= size[k] + gap;
    } else {
      p = {edge + size[k] / 2, cross_centre, size[k], cross, 1};
      edge += size[k] + gap;
    }
  }
  return out;
}

std::optional<std::vector<std::optional<float>>> flex_measure_widths(const FlexRecord& f, float available,
                                                                     const std::vector<qc::LayoutItem>& items,
                                                                     const ViewportMetrics& m) {
  if (!f.vertical) return std::nullopt;
  const float w = std::max(available - f.padding.left - f.padding.right, 0.0f);
  const float ux = qc::logical_to_ndc_x(1.0f, m);
  std::vector<std::optional<float>> out(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const qc::LayoutItem& it = items[i];
    float v = f.cross_alignment == kCrossStretch ? w : std::max(std::min(it.assigned_frame.size.x / ux, w), 0.0f);
    out[i] = clamp_limits(v, it.min_width, it.max_width, 1.0f);
  }
  return out;
}

float flex_main_axis_hint(const FlexRecord& f, const std::vector<qc::LayoutItem>& items, const ViewportMetrics& m) {
  const float d = f.vertical ? std::max(m.height_px, 1.0f) : std::max(m.width_px, 1.0f);
  auto conv = [&](float l) { return 2.0f * l * m.scale / d; };
  float total = f.vertical ? conv(f.padding.top) + conv(f.padding.bottom) : conv(f.padding.left) + conv(f.padding.right);
  int count = 0;
  for (const qc::LayoutItem& it : items) {
    if (!it.visible) continue;
    ++count;
    float s = f.vertical ? std::max(it.assigned_frame.size.y, it.measured_height.value_or(0.0f))
                         : it.assigned_frame.size.x;
    s = std::max(s, it.intrinsic_main.value_or(0.0f));
    s = std::max(s, 0.0f);
    const std::optional<float> lo = f.vertical ? it.min_height : it.min_width;
    const std::optional<float> hi = f.vertical ? it.max_height : it.max_width;
    if (lo) s = std::max(s, conv(*lo));
    if (hi) s = std::min(s, conv(*hi));
    total += std::max(s, 0.0f);
  }
  if (count > 1) total += conv(f.spacing) * static_cast<float>(count - 1);
  return total;
}

// ---------------------------------------------------------------- scroll view

bool QuorrelScrollView::scroll_by(const ViewportMetrics&, float delta) {
  // A NaN or non-finite maximum counts as 0: nothing scrolls.
  if (!std::isfinite(max_offset_) || max_offset_ <= 0.0f) return false;
  const float next = std::min(std::max(offset_ + delta, 0.0f), max_offset_);
  const float moved = next - offset_;
  if (!(std::fabs(moved) > kTiny)) return false;
  offset_ = next;
  pending_shift_ = vertical_ ? Vec2{0, moved} : Vec2{-moved, 0};
  return true;
}

std::optional<qc::ScrollRequest> QuorrelScrollView::take_scroll_request() {
  if (!pending_shift_) return std::nullopt;
  qc::ScrollRequest r{std::nullopt, *pending_shift_};
  pending_shift_.reset();
  return r;
}

std::optional<std::vector<qc::ChildPlacement>> QuorrelScrollView::layout_children(
    const LayoutRect& local, const std::vector<qc::LayoutItem>& items, const ViewportMetrics& m) {
  std::vector<qc::ChildPlacement> out(items.size());
  bool any = false;
  float t = -INFINITY, b = INFINITY, lf = INFINITY, rt = -INFINITY;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const LayoutRect& a = items[i].assigned_frame;
    out[i] = {a.center.x, a.center.y, a.size.x, a.size.y, static_cast<std::uint8_t>(items[i].visible ? 1 : 0)};
    if (!items[i].visible) continue;
    any = true;
    t = std::max(t, a.center.y + a.size.y / 2);
    b = std::min(b, a.center.y - a.size.y / 2);
    lf = std::min(lf, a.center.x - a.size.x / 2);
    rt = std::max(rt, a.center.x + a.size.x / 2);
  }
  if (!any) {
    offset_ = max_offset_ = 0.0f;
    for (auto& p : out) p.visible = 0;
    return out;
  }
  const float share = alignment_ == 1 ? 0.5f : alignment_ == 2 ? 1.0f : 0.0f;
  const float cx = local.center.x, cy = local.center.y, w = local.size.x, h = local.size.y;
  Vec2 shift;
  if (vertical_) {
    const float uy = qc::logical_to_ndc_y(1.0f, m);
    const float pt = padding_.top * uy, pb = padding_.bottom * uy;
    const float inset = follows_inset_ ? inset_ * uy : 0.0f;
    const float content = std::max(t - b, 0.0f) + pt + pb;
    const float leftover = std::max(h - content, 0.0f) * share;
    max_offset_ = std::max(inset + content + leftover - h, 0.0f);
    offset_ = clamp_swapped(offset_, 0.0f, max_offset_);
    shift = {0, (cy + h / 2) - leftover + offset_ - pt - t};
  } else {
    const float ux = qc::logical_to_ndc_x(1.0f, m);
    const float pl = padding_.left * ux, pr = padding_.right * ux;
    const float content = pr + std::max(rt - lf, 0.0f) + pl;
    max_offset_ = std::max(content - std::max(w, 0.0f), 0.0f);
    offset_ = clamp_swapped(offset_, 0.0f, max_offset_);
    float x = cx - w / 2;
    if (max_offset_ > 0.0f) {
      x -= offset_;
    } else {
      x += std::max(w - content, 0.0f) * share;
    }
    shift = {x + pl - lf, 0};
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].visible) continue;
    out[i].center_x += shift.x;
    out[i].center_y += shift.y;
  }
  return out;
}

bool QuorrelScrollView::set_viewport_inset(float v) {
  if (!follows_inset_) return false;
  v = std::max(v, 0.0f);
  if (std::fabs(inset_ - v) <= kTiny) return false;
  if (v > 0.0f && inset_ <= 0.0f) saved_offset_ = offset_;
  if (v <= 0.0f && inset_ > 0.0f) {
    if (saved_offset_) offset_ = *saved_offset_;
    saved_offset_.reset();
  }
  inset_ = v;
  return true;
}

bool QuorrelScrollView::scroll_into_view(const LayoutRect& area, const LayoutRect& own, const ViewportMetrics& m) {
  if (!vertical_ || !follows_inset_ || !(inset_ > 0.0f) || !(max_offset_ > 0.0f)) return false;
  const float uy = qc::logical_to_ndc_y(1.0f, m);
  const float visible_bottom = std::max(own.center.y - own.size.y / 2, -1.0f + inset_ * uy);
  const float needed = 12.0f * uy + visible_bottom - (area.center.y - area.size.y / 2);
  const float next = clamp_swapped(offset_ + std::max(needed, 0.0f), 0.0f, max_offset_);
  if (!(std::fabs(next - offset_) > kTiny)) return false;
  offset_ = next;
  return true;
}

// ---------------------------------------------------------------- page

qc::PaintList QuorrelPage::paint(const LayoutRect& local, const ViewportMetrics&) {
  qc::PaintList l;
  l.rects.push_back(qc::plain_fill(local.center.x, local.center.y, local.size.x, local.size.y,
                                   {rgb_[0], rgb_[1], rgb_[2], 1.0f}));
  return l;
}

std::optional<std::vector<qc::ChildPlacement>> QuorrelPage::layout_children(const LayoutRect& local,
                                                                           const std::vector<qc::LayoutItem>& items,
                                                                           const ViewportMetrics&) {
  std::vector<qc::ChildPlacement> out(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const qc::LayoutItem& it = items[i];
    if (it.visible && it.flex > 0.0f) {
      out[i] = {local.center.x, local.center.y, local.size.x, local.size.y, 1};
    } else {
      const LayoutRect& a = it.assigned_frame;
      out[i] = {a.center.x, a.center.y, a.size.x, a.size.y, static_cast<std::uint8_t>(it.visible ? 1 : 0)};
    }
  }
  return out;
}

// ---------------------------------------------------------------- scroll axis

namespace {
// NaN bounds become 0 and reversed bounds are swapped, so a clamp always has
// an ordered interval.
void order_bounds(ScrollAxis& a) {
  if (std::isnan(a.minimum)) a.minimum = 0.0f;
  if (std::isnan(a.maximum)) a.maximum = 0.0f;
  if (a.maximum < a.minimum) std::swap(a.minimum, a.maximum);
}

float clamp_ordered(float x, float lo, float hi) {
  if (std::isnan(x)) return lo;
  return std::min(std::max(x, lo), hi);
}

void log_non_finite_extent_once(std::string_view owner, float extent) {
  static std::mutex mu;
  static std::set<std::string, std::less<>> logged;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (!logged.insert(std::string(owner)).second) return;
  }
  DAXO_LOG(Warn, "daxo::quorrel_overlay::runtime::scroll_axis",
           "non-finite content extent counted as 0 owner=" + std::string(owner) + " extent=" +
               std::to_string(extent));
}
}  // namespace

void scroll_axis_set_bounds(ScrollAxis& a, float extent, std::string_view owner) {
  if (!std::isfinite(extent)) {
    log_non_finite_extent_once(owner, extent);
    extent = 0.0f;
  }
  if (extent >= 0.0f) {
    a.minimum = 0.0f;
    a.maximum = extent;
  } else {
    a.minimum = extent;
    a.maximum = 0.0f;
  }
  a.range = std::max(a.maximum - a.minimum, 0.0f);
  a.offset = clamp_ordered(a.offset, a.minimum, a.maximum);
}

ScrollAxisChange scroll_axis_clamp(ScrollAxis& a, float x) {
  order_bounds(a);
  ScrollAxisChange c;
  c.old_offset = a.offset;
  c.new_offset = clamp_ordered(x, a.minimum, a.maximum);
  a.offset = c.new_offset;
  c.delta = c.delta_again = c.new_offset - c.old_offset;
  c.at_edge = (std::isfinite(a.minimum) && a.minimum >= c.new_offset) ||
              (std::isfinite(a.maximum) && c.new_offset >= a.maximum);
  return c;
}

bool scroll_axis_scroll_by(ScrollAxis& a, float delta) {
  if (!(a.minimum <= a.maximum)) {
    abort_with("scroll axis bounds out of order: minimum=" + std::to_string(a.minimum) +
               " maximum=" + std::to_string(a.maximum));
  }
  const float old = a.offset;
  float next = old + delta;
  if (next < a.minimum) next = a.minimum;
  if (next > a.maximum) next = a.maximum;
  a.offset = next;
  return std::fabs(next - old) > 1.1920929e-7f;
}

}  // namespace daxo::quorrel_overlay::runtime
