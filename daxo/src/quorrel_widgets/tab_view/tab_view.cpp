/*
 * Runs a tab strip and slides the pages below it. Taps and keys both end in select, which records
 * the switch in the shared state and raises the relayout flag. From then on progress derives the
 * motion from the clock alone, layout_children places the pages by it, paint places the indicator,
 * and next_repaint_deadline asks for the frames between. A finished switch is cleared only in
 * layout_children, so a layout has to follow the last deadline. Indices in the state may go stale
 * when tabs change, hence they pass through resolve before use.
 */
#include "quorrel_widgets/tab_view/tab_view.hpp"

#include <algorithm>
#include <cmath>

#include "quorrel_controller/input.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"

namespace daxo::quorrel_widgets::quorrel_tab_view {

using quorrel_controller::ChildPlacement;
using quorrel_controller::LayoutItem;
using quorrel_controller::PaintList;

namespace {

constexpr std::uint64_t kTickNanos = 1'000'000'000ull / 120;  // one 120 Hz tick, rounded down

// Yields 0 when `to` is not after `from`. The seconds are added first so that the nanosecond
// difference may be negative: from 1.9 s to 2.1 s is 1,000,000,000 + 100,000,000 - 900,000,000 =
// 200,000,000.
std::uint64_t nanos_since(Instant from, Instant to) {
  if (to <= from) return 0;
  const std::uint64_t s = (to.secs - from.secs) * 1'000'000'000ull;
  return s + to.nanos - from.nanos;
}

void push_fill(PaintList& list, float cx, float cy, float w, float h, const quorrel_controller::Rgba& c) {
  quorrel_controller::PaintRect r;
  r.rect = {cx, cy, w, h};
  r.fill = c;
  quorrel_controller::paint_push_rect(r, list);
}

}  // namespace

QuorrelTabView::QuorrelTabView(WidgetClock clock) : clock_(std::move(clock)) {}

quorrel_controller::TypeId128 QuorrelTabView::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelTabView>();
}

QuorrelTabView& QuorrelTabView::with_tab(std::string label) {
  tabs.push_back({std::move(label), true});
  // Tabs and page entries are matched by index, so both lists grow together.
  pages.borrow_mut()->push_back(std::nullopt);
  return *this;
}

// Clamps first, then falls back to the first enabled tab, not the nearest: with tabs 0 to 3 and 2
// disabled, 9 gives 3 and 2 gives 0. A result of 0 may also mean no tabs or none enabled, so
// callers check that before they index or draw.
std::size_t QuorrelTabView::resolve(std::size_t i) const {
  if (tabs.empty()) return 0;
  i = std::min(i, tabs.size() - 1);
  if (tabs[i].enabled) return i;
  for (std::size_t k = 0; k < tabs.size(); ++k) {
    if (tabs[k].enabled) return k;
  }
  return 0;
}

std::pair<float, bool> QuorrelTabView::progress(Instant now) const {
  const auto s = state.borrow();
  if (!s->running) return {1.0f, true};
  const double duration = static_cast<double>(*s->running) / 1e9;
  const double x = static_cast<double>(nanos_since(s->started, now)) / 1e9 / std::max(duration, 1e-30);
  // A zero duration counts as over at once, even when no time has passed since the start.
  if (x >= 1.0 || duration <= 1.19209290e-7) return {1.0f, true};
  const double inv = 1.0 - x;
  // Cubic ease-out: halfway through, 1 - 0.5³ = 0.875 of the way is already covered.
  return {static_cast<float>(1.0 - inv * inv * inv), false};
}

// Leaves 18 px free on each side, less in a narrow slot, but keeps at least 20 px unless the slot
// itself allows only s - 2. A slot of 100 gives 64, one of 30 gives 20, and one of 15 gives 13.
float QuorrelTabView::indicator_width(float s) {
  return std::min(std::max(s - 2.0f * std::min(18.0f, s / 2.0f - 1.0f), 20.0f), s - 2.0f);
}

std::optional<Instant> QuorrelTabView::next_repaint_deadline() const {
  const Instant now = clock_();
  const auto [m, over] = progress(now);
  (void)m;
  const auto s = state.borrow();
  if (!s->running) return std::nullopt;
  // Over but not yet cleared: a frame is wanted right away so that a layout can end the switch.
  if (over) return now;
  // The next tick strictly after now: 5 ms in gives tick 1 at 8,333,333 ns, and a frame exactly on
  // that tick gives tick 2.
  const std::uint64_t ticks = nanos_since(s->started, now) / kTickNanos + 1;
  // Tick k lies at k/120 s, computed exactly rather than by a rounded tick.
  return checked_add_nanos(s->started, ticks * 1'000'000'000ull / 120);
}

// Children that are not the page of an enabled tab keep the frame and visibility they came with.
// So do pages with no part in the current view, unless pages_beside is set. The y axis points up,
// so the content area lies at top minus the strip.
std::optional<std::vector<ChildPlacement>> QuorrelTabView::layout_children(const LayoutRect& local,
                                                                           const std::vector<LayoutItem>& items,
                                                                           const ViewportMetrics& m) {
  const float bar = units_y(bar_height, m);
  const float top = local.center.y + local.size.y / 2;
  const float ch = std::max(local.size.y - bar, 0.0f);
  const float W = local.size.x;
  const Vec2 C{local.center.x, top - bar - ch / 2};
  // progress borrows the state itself, so it is called before the mutable borrow below.
  const auto [eased, over] = progress(clock_());
  std::size_t from, to, current;
  bool shown;
  {
    auto s = state.borrow_mut();
    // Cleared before `shown` is worked out, so the last frame puts the current page exactly in
    // place.
    if (s->running && over) s->running.reset();
    from = resolve(s->from);
    to = resolve(s->to);
    s->current = current = resolve(s->current);
    // Going back to the origin in mid-switch makes from equal to, and the page then stands in
    // place without a slide.
    shown = s->running && from != to && animate;
  }
  // Moving to a higher index pushes the old page out to the left and brings the new one in from
  // the right. For 0 to 2 at 0.875 eased, page 0 stands at -0.875 W and page 2 at +0.125 W from
  // the centre.
  const float dir = from < to ? 1.0f : -1.0f;
  const float g = std::max(2.0f * m.scale / std::max(m.width_px, 1.0f), 0.0005f);
  const auto page_list = pages.get();
  std::vector<ChildPlacement> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    const auto& f = item.assigned_frame;
    ChildPlacement p{f.center.x, f.center.y, f.size.x, f.size.y, static_cast<std::uint8_t>(item.visible ? 1 : 0)};
    std::optional<std::size_t> tab;
    for (std::size_t n = 0; n < page_list.size() && n < tabs.size(); ++n) {
      if (page_list[n] == item.id && tabs[n].enabled) {
        tab = n;
        break;
      }
    }
    if (tab) {
      const std::size_t n = *tab;
      auto beside = [&](std::size_t anchor) -> std::optional<float> {
        if (!pages_beside) return std::nullopt;
        // With tab 0 as anchor, page 2 stands 2 * (W + g) to the right.
        return C.x + (static_cast<float>(n) - static_cast<float>(anchor)) * (W + g);
      };
      std::optional<float> x;
      if (shown && n == from) x = C.x - eased * W * dir;
      else if (shown && n == to) x = C.x + (1.0f - eased) * W * dir;
      else if (n == (shown ? to : current)) x = C.x;
      else x = beside(shown ? to : current);
      if (x) p = {*x, C.y, W, ch, 1};
    }
    out.push_back(p);
  }
  return out;
}

// Pages are measured at the full width they will be laid out with, so their heights fit the later
// placement; other children get no width from here.
std::optional<std::vector<std::optional<float>>> QuorrelTabView::child_measure_widths(
    const std::vector<LayoutItem>& items, const ViewportMetrics&, float available_width) {
  const auto page_list = pages.get();
  std::vector<std::optional<float>> out;
  for (const auto& item : items) {
    const bool page = std::find(page_list.begin(), page_list.end(), std::optional<WidgetId>(item.id)) != page_list.end();
    out.push_back(page ? std::optional<float>(std::max(available_width, 0.0f)) : std::nullopt);
  }
  return out;
}

// Strip height plus page height, or no hint while no page has been set. A page without a measured
// height counts as 0. With a 40 px strip and pages of 100, 250 and a disabled 400, the current
// page 0 gives 140 and the tallest enabled one 290.
std::optional<float> QuorrelTabView::main_axis_hint(const std::vector<LayoutItem>& items, const ViewportMetrics& m) {
  const auto page_list = pages.get();
  if (std::none_of(page_list.begin(), page_list.end(), [](const auto& p) { return p.has_value(); })) return std::nullopt;
  const std::size_t current = resolve(state.borrow()->current);
  const auto measured = [&](std::size_t tab) {
    float h = 0.0f;
    if (tab < page_list.size() && page_list[tab]) {
      for (const auto& item : items) {
        if (item.id == *page_list[tab] && item.measured_height) h = *item.measured_height;
      }
    }
    return h;
  };
  float content = 0.0f;
  if (measure_tallest_page) {
    for (std::size_t n = 0; n < tabs.size(); ++n)
      if (tabs[n].enabled) content = std::max(content, measured(n));
  } else {
    content = measured(current);
  }
  return units_y(bar_height, m) + content;
}

// Reports disabled tabs too, so callers test `enabled` themselves. Slot edges are inclusive and
// searched from the left: a point on the border of two slots belongs to the left one.
std::optional<std::size_t> QuorrelTabView::tab_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) const {
  if (tabs.empty()) return std::nullopt;
  const float left = local.center.x - local.size.x / 2, right = local.center.x + local.size.x / 2;
  const float top = local.center.y + local.size.y / 2, bottom = top - units_y(bar_height, m);
  if (p.x < left || p.x > right || p.y > top || p.y < bottom) return std::nullopt;
  const float slot = local.size.x / static_cast<float>(tabs.size());
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    const float l = left + slot * static_cast<float>(i);
    if (p.x >= l && p.x <= l + slot) return i;
  }
  return std::nullopt;
}

bool QuorrelTabView::on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  const auto tab = tab_at(p, local, m);
  if (!tab || !tabs[*tab].enabled) return false;
  (void)select(*tab);
  // A tap on the current tab is still reported as handled, although select changes nothing.
  return true;
}

bool QuorrelTabView::select(std::size_t tab) {
  if (tab >= tabs.size() || !tabs[tab].enabled) return false;
  {
    auto s = state.borrow_mut();
    const std::size_t current = resolve(s->current);
    if (tab == current) {
      s->current = current;
      return false;
    }
    const Instant now = clock_();
    // Reads `running` before it is overwritten below. A switch from 0 to 2 interrupted by tab 1
    // becomes 0 to 1 and starts its time afresh.
    s->from = s->running ? resolve(s->from) : current;
    s->to = tab;
    s->started = now;
    // The duration is copied, so a later change of slide_duration leaves a running switch alone.
    s->running = slide_duration;
    // Current moves at the start of the slide, so the strong label and the measured height change
    // at once while the pages still travel.
    s->current = tab;
    s->relayout = true;
  }
  // The state is released before the owner hears of the change.
  if (on_change) {
    const auto callback = on_change->get();
    if (callback) callback(tab);
  }
  return true;
}

// False lets the key go unhandled; a known key counts as handled even if the tab stays the same.
bool QuorrelTabView::on_key_command(std::uint8_t command) {
  if (!keyboard_focus || tabs.empty()) return false;
  const std::size_t current = resolve(state.borrow()->current);
  const std::size_t n = tabs.size();
  // The nearest enabled tab from `from` in steps of `step` (wrapping), none
  // when every other tab is disabled.
  auto next_enabled = [&](std::size_t from, std::size_t step) -> std::optional<std::size_t> {
    std::size_t i = from;
    for (std::size_t k = 0; k < n; ++k) {
      // A step of n - 1 walks left without going below zero: with 4 tabs, 0 goes to (0 + 3) % 4 =
      // 3.
      i = (i + step) % n;
      if (tabs[i].enabled) return i;
    }
    return std::nullopt;
  };
  std::optional<std::size_t> target;
  switch (command) {
    case quorrel_controller::kKeyLeft: target = next_enabled(current, n - 1); break;
    case quorrel_controller::kKeyRight: target = next_enabled(current, 1); break;
    // The walk tests a tab only after stepping, so Home starts on the last tab to try 0 first, and
    // End starts on 0 to try the last one first.
    case quorrel_controller::kKeyHome: target = next_enabled(n - 1, 1); break;
    case quorrel_controller::kKeyEnd: target = next_enabled(0, n - 1); break;
    default: return false;
  }
  if (target) (void)select(*target);
  return true;
}

std::uint8_t QuorrelTabView::cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  const auto tab = tab_at(p, local, m);
  return tab && tabs[*tab].enabled ? 1 : 0;
}

PaintList QuorrelTabView::paint(const LayoutRect& local, const ViewportMetrics& m) {
  PaintList list;
  const float bar = units_y(bar_height, m);
  const float left = local.center.x - local.size.x / 2;
  const float top = local.center.y + local.size.y / 2, strip_bottom = top - bar;
  if (bar_fill[3] > 0.0f) push_fill(list, local.center.x, top - bar / 2, local.size.x, bar, bar_fill);
  const std::size_t n = tabs.size();
  const std::size_t current = resolve(state.borrow()->current);
  if (n > 0) {
    // One memo per tab, matched by index, so the list has to follow the number of tabs before the
    // loop hands them out.
    memos_.resize(n);
    const float slot = local.size.x / static_cast<float>(n);
    for (std::size_t i = 0; i < n; ++i) {
      const bool strong = i == current && tabs[i].enabled;
      TextPaintItem t;
      t.font_size = label_size;
      t.line_height = 1.3f * label_size;
      t.layout_flags = strong ? 2 : 1;
      const auto style = text_measure_style(t.font_size, t.line_height, m);
      t.text = shortened_text(memos_[i], tabs[i].label, style, pixels_x(slot, m), pixels_y(bar, m));
      t.rect = {{left + slot * (static_cast<float>(i) + 0.5f), top - bar / 2}, {slot, bar}};
      t.align = 2;
      t.overflow = 3;
      std::uint32_t colour = label_colours[strong ? 0 : 1];
      if (!tabs[i].enabled) {
        // Dims only the alpha byte of a disabled label: 0xFF becomes round(0.55 * 255) = 140, and
        // the colour bits stay.
        const std::uint32_t a = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::lround(0.55 * (colour >> 24))), 255);
        colour = (colour & 0x00FFFFFFu) | (a << 24);
      }
      t.colour = colour;
      paint_text_layout(std::move(t), list, m);
    }
    if (focused_ && tabs[current].enabled) {
      // The focus ring: a rounded outline inside the current tab's slot.
      const float inset_x = units_x(4.0f, m), inset_y = units_y(4.0f, m);
      const LayoutRect ring{{left + slot * (static_cast<float>(current) + 0.5f), top - bar / 2},
                            {std::max(slot - 2 * inset_x, 0.0f), std::max(bar - 2 * inset_y, 0.0f)}};
      quorrel_controller::paint_push_rounded_rect(list, ring, m, {6, 6, 6, 6}, {0, 0, 0, 0}, indicator_colour, 2.0f,
                                                  {1, 1, 1, 1}, 0);
    }
  }
  const float line = std::max(m.scale * 2.0f / std::max(m.height_px, 1.0f), 0.0005f);
  push_fill(list, local.center.x, strip_bottom + line / 2, local.size.x, line, divider_colour);
  // After resolve, the current tab is disabled only when all are, and then no indicator is drawn.
  if (n > 0 && tabs[current].enabled) {
    // indicator_width works in logical pixels, so the slot is converted to them and the result
    // back to layout units.
    const float slot_px = logical_from_units_x(local.size.x / static_cast<float>(n), m);
    const float h = std::clamp(indicator_thickness, 1.0f, 3.0f);
    const float w = units_x(indicator_width(slot_px), m);
    const auto [eased, over] = progress(clock_());
    // With no switch running both ends are the current slot, and the interpolation below yields
    // its centre.
    std::size_t from = current, to = current;
    {
      const auto s = state.borrow();
      if (s->running && !over) {
        from = resolve(s->from);
        to = resolve(s->to);
      }
    }
    const float slot = local.size.x / static_cast<float>(n);
    const float x0 = left + slot * (static_cast<float>(from) + 0.5f), x1 = left + slot * (static_cast<float>(to) + 0.5f);
    const float x = x0 + (x1 - x0) * (over ? 1.0f : eased);
    // The centre lies 1.25 thicknesses above the strip's lower edge: 2 px thick, it covers 1.5 to
    // 3.5 px.
    push_fill(list, x, strip_bottom + 1.25f * units_y(h, m), w, units_y(h, m), indicator_colour);
  }
  if (page_fill[3] > 0.0f) {
    const float ch = std::max(local.size.y - bar, 0.0f);
    push_fill(list, local.center.x, strip_bottom - ch / 2, local.size.x, ch, page_fill);
  }
  return list;
}

bool QuorrelTabView::release_in_pressed_part(Vec2 press, Vec2 release, const LayoutRect& local,
                                             const ViewportMetrics& m) {
  // Two points that both miss the strip compare equal as well; on_activate then turns the release
  // down.
  return tab_at(press, local, m) == tab_at(release, local, m);
}

}  // namespace daxo::quorrel_widgets::quorrel_tab_view
