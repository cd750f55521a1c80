/*
 * Places the children of a stack, draws their outlines for debugging and edits its named layers.
 * For each visible child, layout picks a spec by name or position, works out a slot in logical
 * pixels with y down, and converts it to a window-unit frame. The placements are also kept in
 * `last_`, the only source `paint` draws from, so the outlines show the latest layout. The layer
 * functions change the specs and names that the next layout reads.
 */
#include "quorrel_widgets/layout/stack.hpp"

#include <cmath>

#include "quorrel_widgets/layout/geometry.hpp"

namespace daxo::quorrel_overlay::runtime {

// Compares only what affects placement: numbers the rule does not read are skipped, and so is the
// key, which `stack_set_layer` has matched already. A NaN in a number that is read never equals
// itself, so such a spec always counts as different.
bool stack_child_spec_equal(const StackChildSpec& x, const StackChildSpec& y) {
  if (x.alignment != y.alignment || x.rule != y.rule) return false;
  bool uses_a = false, uses_b = false;
  switch (x.rule) {
    case StackSizeRule::Fixed: uses_a = uses_b = true; break;
    case StackSizeRule::Fill:
    case StackSizeRule::Intrinsic: break;
    default: uses_a = true; break;
  }
  if (uses_a && !(x.a == y.a)) return false;
  if (uses_b && !(x.b == y.b)) return false;
  return x.margins.left == y.margins.left && x.margins.right == y.margins.right && x.margins.top == y.margins.top &&
         x.margins.bottom == y.margins.bottom;
}

// Margins give the available box, the rule a size, the limits adjust it and the alignment
// positions it. In a 200 x 100 container with a left margin of 20, the box is 180 wide and centred
// at x = 10; a Fixed 50 x 30 child at alignment 0 lands at (-55, -35).
StackSlot stack_place_child(const StackChildSpec& s, Size2 container, Size2 intrinsic, std::optional<float> min_w,
                            std::optional<float> min_h, std::optional<float> max_w, std::optional<float> max_h) {
  const float aw = std::max(container.w - s.margins.left - s.margins.right, 0.0f);
  const float ah = std::max(container.h - s.margins.top - s.margins.bottom, 0.0f);
  // The available box's centre relative to the container's centre (y down).
  const float bx = (s.margins.left - s.margins.right) / 2, by = (s.margins.top - s.margins.bottom) / 2;
  // With no room on one axis, the rule and even the minimum sizes are ignored.
  if (aw <= 0.0f || ah <= 0.0f) return {bx, by, aw, ah};
  // Width over height. The floor of 0.01 keeps the divisions by `r` below finite.
  const float r = std::isfinite(s.a) ? std::max(s.a, 0.01f) : 1.0f;
  auto within = [](float v, float hi) { return clamp_swapped(v, 0.0f, hi); };
  float w = aw, h = ah;
  switch (s.rule) {
    case StackSizeRule::Fill: break;
    case StackSizeRule::Intrinsic: w = within(intrinsic.w, aw), h = within(intrinsic.h, ah); break;
    case StackSizeRule::Fixed: w = std::max(s.a, 0.0f), h = std::max(s.b, 0.0f); break;
    case StackSizeRule::FixedWidth: w = std::max(s.a, 0.0f), h = within(intrinsic.h, ah); break;
    case StackSizeRule::FixedHeight: h = std::max(s.a, 0.0f), w = within(intrinsic.w, aw); break;
    // In a 200 x 100 box with ratio 1, cover gives 200 x 200 and overflows, while contain gives
    // 100 x 100.
    case StackSizeRule::AspectCover:
      if (aw / std::max(ah, 1.0f) > r) w = aw, h = aw / r;
      else w = ah * r, h = ah;
      break;
    case StackSizeRule::AspectContain:
      if (aw / std::max(ah, 1.0f) > r) w = ah * r, h = ah;
      else w = aw, h = aw / r;
      break;
    case StackSizeRule::WidthFromHeight: w = ah * r, h = ah; break;
    case StackSizeRule::HeightFromWidth: w = aw, h = aw / r; break;
  }
  const bool cover = s.rule == StackSizeRule::AspectCover;
  // The minimum beats the maximum, and the available space beats both: a minimum of 150 in 100 px
  // gives 100. Cover is exempt from that last step, and without a maximum it keeps its overflow.
  auto limit = [&](float v, std::optional<float> lo_opt, std::optional<float> hi_opt, float avail) {
    const float lo = lo_opt ? std::max(*lo_opt, 0.0f) : 0.0f;
    float hi = hi_opt ? *hi_opt : (cover ? std::max(v, avail) : avail);
    if (hi < lo) hi = lo;
    v = std::max(clamp_swapped(v, lo, hi), 0.0f);
    if (!cover) v = clamp_swapped(v, 0.0f, avail);
    return v;
  };
  // Each axis is limited separately, so a limit can break the aspect ratio.
  w = limit(w, min_w, max_w, aw);
  h = limit(h, min_h, max_h, ah);
  const int row = s.alignment / 3, col = s.alignment % 3;
  // The chosen edge stays on the box's edge, so an overflowing cover child spills over the
  // opposite side.
  const float x = col == 0 ? bx - aw / 2 + w / 2 : col == 2 ? bx + aw / 2 - w / 2 : bx;
  const float y = row == 0 ? by - ah / 2 + h / 2 : row == 2 ? by + ah / 2 - h / 2 : by;
  return {x, y, w, h};
}

qc::TypeId128 QuorrelStack::type_id() const { return qc::widget_type_id<QuorrelStack>(); }

// A name without a matching layer falls back to the spec at the child's position, and a child past
// the end of the list fills the container. The reference may point into `specs_`, so it must not
// outlive a change to that list.
const StackChildSpec& QuorrelStack::spec_for(std::size_t i) const {
  static const StackChildSpec kDefault{};
  if (i < keys_.size() && keys_[i]) {
    for (const StackChildSpec& s : specs_) {
      if (s.key && *s.key == *keys_[i]) return s;
    }
  }
  if (i < specs_.size()) return specs_[i];
  return kDefault;
}

std::optional<std::vector<qc::ChildPlacement>> QuorrelStack::layout_children(const LayoutRect& local,
                                                                            const std::vector<qc::LayoutItem>& items,
                                                                            const ViewportMetrics& m) {
  const LogicalRect box = frame_to_logical(local, m);
  const Size2 v = logical_viewport(m);
  std::vector<qc::ChildPlacement> out(items.size());
  // Cleared first, so hidden children stay unset and `paint` skips them.
  last_.assign(items.size(), std::nullopt);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const qc::LayoutItem& it = items[i];
    if (!it.visible) {
      out[i] = {it.assigned_frame.center.x, it.assigned_frame.center.y, it.assigned_frame.size.x,
                it.assigned_frame.size.y, 0};
      continue;
    }
    // The window spans 2 units, so 0.5 in a 1024 px viewport is 256 px.
    const Size2 intrinsic{std::fabs(it.assigned_frame.size.x) * v.w / 2, std::fabs(it.assigned_frame.size.y) * v.h / 2};
    const StackSlot s =
        stack_place_child(spec_for(i), {box.w, box.h}, intrinsic, it.min_width, it.min_height, it.max_width, it.max_height);
    // Only the container's size was used, so the frame is relative to the container's centre.
    const LayoutRect f = logical_to_frame({s.cx, s.cy, s.w, s.h}, m);
    out[i] = {f.center.x, f.center.y, f.size.x, f.size.y, 1};
    last_[i] = out[i];
  }
  return out;
}

qc::PaintList QuorrelStack::paint(const LayoutRect& local, const ViewportMetrics& m) {
  qc::PaintList l;
  if (debug_mode_ == 0) return l;
  static constexpr float kPalette[6][3] = {{0.08f, 0.68f, 1.0f}, {0.92f, 1.0f, 0.36f}, {0.62f, 0.92f, 0.32f},
                                           {0.86f, 0.42f, 0.92f}, {1.0f, 0.72f, 0.18f}, {0.92f, 0.72f, 0.48f}};
  (void)local;
  for (std::size_t i = 0; i < last_.size(); ++i) {
    if (!last_[i]) continue;
    const qc::ChildPlacement& p = *last_[i];
    const float* c = kPalette[i % 6];
    if (debug_mode_ == 2) l.rects.push_back(qc::plain_fill(p.center_x, p.center_y, p.width, p.height, {c[0], c[1], c[2], 0.1104f}));
    // One logical pixel thick, or a thousandth of the child's size if that is more.
    const float tx = std::max(qc::logical_to_ndc_x(1.0f, m), 0.001f * p.width);
    const float ty = std::max(qc::logical_to_ndc_y(1.0f, m), 0.001f * p.height);
    const qc::Rgba col{c[0], c[1], c[2], 0.92f};
    // Each bar is moved inwards by half its thickness, so the outline stays within the child's
    // frame.
    l.rects.push_back(qc::plain_fill(p.center_x, p.center_y + p.height / 2 - ty / 2, p.width, ty, col));
    l.rects.push_back(qc::plain_fill(p.center_x, p.center_y - p.height / 2 + ty / 2, p.width, ty, col));
    l.rects.push_back(qc::plain_fill(p.center_x - p.width / 2 + tx / 2, p.center_y, tx, p.height, col));
    l.rects.push_back(qc::plain_fill(p.center_x + p.width / 2 - tx / 2, p.center_y, tx, p.height, col));
  }
  return l;
}

bool stack_set_layer(QuorrelStack& stack, std::string_view name, StackChildSpec placement) {
  // Replaces any key the caller put in the placement.
  placement.key = std::string(name);
  for (StackChildSpec& s : stack.specs_) {
    if (!s.key || *s.key != name) continue;
    if (stack_child_spec_equal(s, placement)) return false;
    s = std::move(placement);
    return true;
  }
  stack.specs_.push_back(std::move(placement));
  return true;
}

bool stack_name_child(QuorrelStack& stack, std::size_t index, std::string name) {
  bool changed = false;
  if (stack.keys_.size() <= index) {
    // New entries hold no name, so they never equal the given one and the assignment below always
    // follows.
    stack.keys_.resize(index + 1);
    changed = true;
  }
  if (stack.keys_[index] == name) return changed;
  stack.keys_[index] = std::move(name);
  return true;
}

}  // namespace daxo::quorrel_overlay::runtime
