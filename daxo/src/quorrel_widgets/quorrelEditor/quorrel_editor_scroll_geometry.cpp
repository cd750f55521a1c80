/*
 * Turns a normalised scroll delta into a new view position, with separate branches in
 * editor_apply_scroll for HTML, scroll reporting, soft wrap and unwrapped text. Outside HTML mode,
 * a real move ends in decide_pending_scroll_shift, which compares the new offset with the last
 * painted one and leaves a content shift, or none, for editor_take_scroll_shift to collect. The
 * soft-wrap paths refresh and measure the shared cache before they hand it to the scroll anchor
 * functions.
 */
#include "quorrel_widgets/quorrelEditor/quorrel_editor_scroll_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "quorrel_base/abort.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {

namespace {

constexpr float kEpsilon = 1.1920929e-7f;
constexpr float kNotch = 0.12f;
constexpr float kSmoothFactor = 1.85f;

struct ScrollMetrics {
  float fs, lh, sh;
};

ScrollMetrics metrics(const QuorrelEditor& e, const DisplayTriple& d) {
  const float fs = quarter_pixel(e.font_size * d.scale);
  // The line height never falls below the font size; the smooth path later divides by it to count
  // rows.
  const float lh = std::max(quarter_pixel(e.line_height * d.scale), fs);
  return {fs, lh, d.surface_height};
}

std::optional<std::int64_t> notches(float dy) {
  const float q = dy / kNotch;
  const float r = std::round(q);
  // A delta within 0.025 of a whole notch counts as that notch: 0.122 gives 1.017 and is one
  // notch, while 0.125 gives 1.042 and stays smooth. Zero is refused so that tiny deltas can
  // accumulate.
  if (std::fabs(q - r) <= 0.025f && r != 0) return static_cast<std::int64_t>(r);
  return std::nullopt;
}

}  // namespace

void decide_pending_scroll_shift(QuorrelEditor& e, float from, float to, float sh) {
  bool ok = !e.read_progress && std::fabs(to - from) > kEpsilon && e.shift_range[0] <= to && to <= e.shift_range[1];
  if (ok && e.soft_wrap && !e.html) {
    auto c = e.soft_wrap_cache.borrow();
    // Under soft wrap the recorded range holds only for the cache generation it was taken from.
    ok = c->has_value() && (*c)->generation == e.shift_range_generation;
  }
  if (ok) {
    // The surface spans 2 normalised units, so a move of 40 px on 800 px becomes 0.1. The lower
    // bound of 1 avoids dividing by zero.
    e.pending_scroll_shift = 2.0f * (to - from) / std::max(sh, 1.0f);
    e.painted_scroll_y = to;
  } else {
    e.pending_scroll_shift.reset();
  }
}

std::optional<float> editor_take_scroll_shift(QuorrelEditor& e) { return std::exchange(e.pending_scroll_shift, std::nullopt); }

bool editor_scroll_capture(const QuorrelEditor& e) { return !(e.scrollable && e.scroll_reporting); }

std::optional<EditorScrollMetrics> editor_scroll_metrics(const QuorrelEditor& e) {
  if (!(e.scrollable && e.scroll_reporting)) return std::nullopt;
  const float s = e.scale;
  return EditorScrollMetrics{e.scroll_y / s, 0, e.max_scroll_y / s, e.viewport_height / s,
                             (e.max_scroll_y + e.viewport_height) / s};
}

bool editor_apply_scroll(QuorrelEditor& e, const DisplayTriple& d, float dy) {
  if (!e.scrollable) return false;
  const ScrollMetrics m = metrics(e, d);
  if (e.html) {
    // HTML scrolls by plain pixels, without notches or smoothing: 0.12 on an 800 px surface moves
    // 48 px.
    const float next = std::min(e.max_scroll_y, std::max(e.scroll_y + dy * 0.5f * m.sh, 0.0f));
    const bool changed = next != e.scroll_y;
    e.scroll_y = next;
    e.reveal_caret = false;
    return changed;
  }
  if (e.scroll_reporting) {
    const float next = std::min(std::max(e.max_scroll_y, 0.0f), std::max(e.scroll_y + dy * 0.5f * m.sh, 0.0f));
    if (std::fabs(next - e.scroll_y) <= kEpsilon) return false;
    e.follow_end = false;
    e.reveal_caret = false;
    e.scroll_remainder = 0;
    e.scroll_y = next;
    if (e.soft_wrap) {
      e.scroll_anchor.valid = false;
      const float w = std::max(e.viewport_width, 1.0f);
      refresh_soft_wrap_cache(e, w, m.fs, m.lh);
      auto cell = e.soft_wrap_cache.borrow_mut();
      if (!*cell) daxo::abort_with("soft-wrap document cache must exist");
      soft_wrap_measure_around_view(e, **cell, w, m.fs, m.lh);
      scroll_anchor_from_offset(e, **cell, next, m.lh);
    }
    decide_pending_scroll_shift(e, e.painted_scroll_y, next, m.sh);
    return true;
  }
  const auto n = notches(dy);
  if (e.soft_wrap) {
    std::int64_t rows;
    if (n) {
      e.scroll_remainder = 0;
      rows = 2 * *n;
    } else {
      // On an 800 px surface 0.125 gives 92.5 px, which is 4 rows of 20 px with 12.5 px carried to
      // the next call. The cast truncates towards zero, so both directions behave alike.
      const float k = dy * 0.5f * m.sh * kSmoothFactor + e.scroll_remainder;
      rows = static_cast<std::int64_t>(k / m.lh);
      if (rows == 0) {
        e.scroll_remainder = k;
        if (e.follow_end) {
          e.follow_end = false;
          return true;
        }
        return false;
      }
      if (e.follow_end) {
        rows = rows > 0 ? 1 : -1;
        e.scroll_remainder = 0;
      } else {
        e.scroll_remainder = k - static_cast<float>(rows) * m.lh;
      }
    }
    const float w = std::max(e.viewport_width, 1.0f);
    refresh_soft_wrap_cache(e, w, m.fs, m.lh);
    bool moved;
    {
      // The borrow must end with this block, because decide_pending_scroll_shift borrows the same
      // cache.
      auto cell = e.soft_wrap_cache.borrow_mut();
      if (!*cell) daxo::abort_with("soft-wrap document cache must exist");
      SoftWrapDocumentCache& c = **cell;
      soft_wrap_measure_around_view(e, c, w, m.fs, m.lh);
      if (!e.follow_end && !e.scroll_anchor.valid) {
        scroll_anchor_from_offset(e, c, std::min(std::max(c.total_height - std::max(m.lh, 1.0f), 0.0f),
                                                 std::max(e.scroll_y, 0.0f)),
                                  m.lh);
      }
      moved = scroll_anchor_move_rows(e, c, rows, m.lh);
    }
    if (!moved) {
      if (e.follow_end) {
        e.follow_end = false;
        return true;
      }
      return false;
    }
    e.follow_end = false;
    e.reveal_caret = false;
    decide_pending_scroll_shift(e, e.painted_scroll_y, e.scroll_y, m.sh);
    return true;
  }
  const float k = n ? static_cast<float>(2 * *n) * m.lh : dy * 0.5f * m.sh * kSmoothFactor;
  if (std::fabs(k) <= kEpsilon) {
    if (e.follow_end) {
      e.follow_end = false;
      e.scroll_remainder = 0;
      return true;
    }
    return false;
  }
  e.scroll_remainder = 0;
  // While the end is followed, the move starts from the bottom and not from the stored offset.
  const float base = e.follow_end ? e.max_scroll_y : e.scroll_y;
  const float next = std::min(std::max(e.max_scroll_y, 0.0f), std::max(base + k, 0.0f));
  if (std::fabs(next - e.scroll_y) <= kEpsilon) {
    if (e.follow_end) {
      e.follow_end = false;
      e.scroll_y = next;
      return true;
    }
    return false;
  }
  e.follow_end = false;
  e.scroll_y = next;
  e.reveal_caret = false;
  decide_pending_scroll_shift(e, e.painted_scroll_y, next, m.sh);
  return true;
}

}  // namespace daxo::quorrel_widgets::quorrel_editor
