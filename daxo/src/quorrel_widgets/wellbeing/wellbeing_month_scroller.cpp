/*
 * Paints one month at a time with arrows, title, weekday labels and day grid, and handles its
 * pointer and key input. Painting and hit testing take their boxes from the same geometry, so what
 * lights up is what a tap reaches. A point becomes a target in hit and perform carries it out,
 * while swipes and the arrow keys go straight to step. A press runs from press_start through
 * press_track to press_release or cancel_press. Callbacks may change the months, so no pointer
 * into them is used after one has run.
 */
#include "quorrel_widgets/wellbeing/wellbeing_month_scroller.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "quorrel_controller/input.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/icon_widget/icon_widget.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo::quorrel_widgets::wellbeing::month_scroller {

namespace {

constexpr float kGridTop = 76;
constexpr float kTitleArrowGap = 20;  // room right of the title for its drop-down mark

// An unknown tag counts as no bar, and paint then draws the round mark.
bool has_bar(const WellbeingDayProgress& p) { return p.tag == kBarWithoutValue || p.tag == kBarWithFraction; }

}  // namespace

// n counts grid places, with the blank ones before the first day included. With columns of 40 and
// rows of 50, place 9 is column 2 of row 1: x = 8 + 80 + 3 = 91 and y = 76 + 50 + 3 = 129, 34 wide
// and 44 high. The inset of 3 leaves strips of 6 between days that belong to neither.
PxBox ScrollerGeometry::day(std::uint64_t n) const {
  const float col = static_cast<float>(n % 7), r = static_cast<float>(n / 7);
  return {8 + col * column + 3, kGridTop + r * row + 3, column - 6, row - 6};
}

// Spans are cut off at 0, so a tiny frame gives no negative columns or rows. Six rows are needed
// because a 31-day month with offset 6 ends at place 36, which is in the sixth.
ScrollerGeometry month_scroller_geometry(float w, float h) {
  ScrollerGeometry g;
  g.previous = {0, 0, 44, 44};
  g.next = {w - 44, 0, 44, 44};
  g.title = {48, 0, std::max(w - 96, 0.0f), 44};
  g.column = std::max(w - 16, 0.0f) / 7;
  g.row = std::max(h - 80, 0.0f) / 6;
  return g;
}

// Null when there are no months or the index is past the end. The pointer leads into the vector
// and lasts only until the months change.
const ScrollerMonth* QuorrelWellbeingMonthScroller::shown_month() const {
  return month_index < months.size() ? &months[month_index] : nullptr;
}

bool QuorrelWellbeingMonthScroller::previous_enabled() const {
  return month_index > 0 || (can_load_earlier && on_edge);
}

// The 1 is added to the index, not taken from the size, which would wrap round for an empty
// vector.
bool QuorrelWellbeingMonthScroller::next_enabled() const {
  return month_index + 1 < months.size() || (can_load_later && on_edge);
}

quorrel_controller::TypeId128 QuorrelWellbeingMonthScroller::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelWellbeingMonthScroller>();
}

std::optional<float> QuorrelWellbeingMonthScroller::content_height_for_width(const ViewportMetrics&, float) {
  return kPreferredHeight;
}

// Returns only targets that would act now. A disabled arrow ends the search at once, while a title
// without a callback merely falls through to the days, whose boxes begin below it.
std::optional<ScrollerTarget> QuorrelWellbeingMonthScroller::hit(Vec2 p, const LayoutRect& local,
                                                                 const ViewportMetrics& m) const {
  const FramePx f(local, m);
  if (!f.contains(p)) return std::nullopt;
  const auto [x, y] = f.point(p);
  const ScrollerGeometry g = month_scroller_geometry(f.w, f.h);
  if (g.previous.contains(x, y)) {
    if (previous_enabled()) return ScrollerTarget{TargetKind::Previous};
    return std::nullopt;
  }
  if (g.next.contains(x, y)) {
    if (next_enabled()) return ScrollerTarget{TargetKind::Next};
    return std::nullopt;
  }
  if (g.title.contains(x, y) && on_title) return ScrollerTarget{TargetKind::Title};
  const ScrollerMonth* month = shown_month();
  if (!month || !on_day_tap) return std::nullopt;
  const std::size_t count = std::min(month->days.size(), kScrollerMaxDays);
  for (std::size_t j = 0; j < count; ++j) {
    if (!month->days[j].in_range) continue;
    // The offset is reduced here and in paint alike, so 9 shifts the days by 2 places in both.
    if (g.day(month->first_weekday_offset % 7 + j).contains(x, y)) return ScrollerTarget{TargetKind::Day, j};
  }
  return std::nullopt;
}

// Inside the loaded months the index moves first, so on_month_change already sees the new month.
// At either end the index stays and on_edge is told the direction. False means there was nowhere
// to go.
bool QuorrelWellbeingMonthScroller::step(bool later) {
  if (later ? month_index + 1 < months.size() : month_index > 0) {
    month_index = later ? month_index + 1 : month_index - 1;
    if (on_month_change) on_month_change(month_index);
    return true;
  }
  if ((later ? can_load_later : can_load_earlier) && on_edge) {
    on_edge(later);
    return true;
  }
  return false;
}

// A target holds only a kind and an index, so the conditions are tested again against the present
// months and callbacks.
bool QuorrelWellbeingMonthScroller::perform(const ScrollerTarget& target) {
  switch (target.kind) {
    case TargetKind::Previous:
      return step(false);
    case TargetKind::Next:
      return step(true);
    case TargetKind::Title:
      if (!on_title) return false;
      on_title();
      return true;
    case TargetKind::Day: {
      const ScrollerMonth* month = shown_month();
      if (!month || target.day >= month->days.size() || !month->days[target.day].in_range || !on_day_tap)
        return false;
      // A copy: the callback may replace the months.
      const std::string key = month->days[target.day].day_key;
      on_day_tap(key);
      return true;
    }
  }
  return false;
}

bool QuorrelWellbeingMonthScroller::on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  const std::optional<ScrollerTarget> target = hit(p, local, m);
  return target && perform(*target);
}

// Before a drag has begun, mainly vertical travel yields: (3, 10) does, (10, 3) and an exact
// diagonal do not. Once dragging, the press is kept even if the pointer bends downwards.
bool QuorrelWellbeingMonthScroller::yields_press_to_scroll(Vec2 travel) {
  if (press.active && press.dragging) return false;
  return std::fabs(travel.y) > std::fabs(travel.x);
}

// A press starts anywhere in the frame, even with no target under it, because a swipe may begin
// between two days.
bool QuorrelWellbeingMonthScroller::press_start(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  const FramePx f(local, m);
  if (!f.contains(p)) return false;
  press_target = hit(p, local, m);
  press.start(f.point(p));
  return true;
}

bool QuorrelWellbeingMonthScroller::press_track(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return press.track(FramePx(local, m).point(p));
}

bool QuorrelWellbeingMonthScroller::press_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  // Both press fields are emptied before any callback can run, so none finds a finished press
  // still active.
  const SwipePress ended = std::exchange(press, SwipePress{});
  const std::optional<ScrollerTarget> pressed_on = std::exchange(press_target, std::nullopt);
  if (!ended.active) return false;
  if (ended.dragging) {
    // The pointer no longer rests where the swipe began, and a turned month
    // has another day there: nothing stays lit until it moves again.
    hover_target.reset();
    // A negative offset turns to the later month. The result is dropped: a drag counts as handled
    // even if it was too short or had no month to turn to.
    if (ended.turns(FramePx(local, m).w, 0.12f)) (void)step(ended.drag_offset < 0);
    return true;
  }
  const std::optional<ScrollerTarget> under = hit(p, local, m);
  // A press on one day released on another does nothing. The empty case needs its own test, since
  // two empty targets compare equal.
  if (!under || under != pressed_on) return false;
  return perform(*under);
}

// Reports a change only when the target differs, so moving about within one day returns false.
bool QuorrelWellbeingMonthScroller::on_hover_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  const std::optional<ScrollerTarget> now = hit(p, local, m);
  const bool changed = now != hover_target;
  hover_target = now;
  return changed;
}

bool QuorrelWellbeingMonthScroller::clear_hover(const LayoutRect&, const ViewportMetrics&) {
  return std::exchange(hover_target, std::nullopt).has_value();
}

std::uint8_t QuorrelWellbeingMonthScroller::cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return hit(p, local, m) ? 1 : 0;
}

bool QuorrelWellbeingMonthScroller::cancel_press() {
  // Read before the resets, which would otherwise make the answer false each time.
  const bool had = hover_target.has_value() || press.active;
  hover_target.reset();
  press_target.reset();
  press = {};
  return had;
}

bool QuorrelWellbeingMonthScroller::release_in_pressed_part(Vec2 press, Vec2 release, const LayoutRect& local,
                                                            const ViewportMetrics& m) {
  // Two points that both miss every target count as the same part, because empty optionals are
  // equal. The parameter press hides the member of that name here.
  return hit(press, local, m) == hit(release, local, m);
}

bool QuorrelWellbeingMonthScroller::set_focused(bool f) { return std::exchange(focused, f) != f; }

bool QuorrelWellbeingMonthScroller::on_key_command(std::uint8_t command) {
  switch (command) {
    case quorrel_controller::kKeyEnter:
    case quorrel_controller::kKeySpace:
      // Taken even without a title action: an unhandled Enter or Space is
      // a tap at the frame's centre for the controller, which here is a day.
      if (on_title) on_title();
      return true;
    case quorrel_controller::kKeyLeft:
      // At the last reachable month step returns false, which leaves the key unhandled.
      return step(false);
    case quorrel_controller::kKeyRight:
      return step(true);
    default:
      return false;
  }
}

PaintList QuorrelWellbeingMonthScroller::paint(const LayoutRect& local, const ViewportMetrics& m) {
  PaintList out;
  const ScrollerMonth* month = shown_month();
  if (!month) return out;
  // The layer's content is placed relative to its centre.
  const FramePx f(LayoutRect{{0, 0}, local.size}, m);
  const ScrollerGeometry g = month_scroller_geometry(f.w, f.h);
  const auto theme = daxo_app_shared::appthemes::current_theme();
  const WellbeingThemeColours tc = wellbeing_theme_colours(theme);
  const WellbeingPalette pal = palette ? *palette : wellbeing_default_palette(theme);
  const float day_radius = std::min(tc.hover_radius, 10.0f);
  // A pressed target stays lit until the press becomes a drag, since its release will then no
  // longer tap.
  const auto lit = [&](const ScrollerTarget& t) {
    return hover_target == t || (press.active && !press.dragging && press_target == t);
  };
  PaintList list;

  // Feedback under the arrows and the title.
  const auto feedback = [&](const ScrollerTarget& t, const PxBox& b, bool shown) {
    // The extra flag keeps an arrow dark when hover_target still names it although it has since
    // been disabled.
    if (shown && lit(t)) push_box(list, f, b.x, b.y, b.w, b.h, tc.hover_radius, tc.selection_fill);
  };
  const bool prev_on = previous_enabled(), next_on = next_enabled();
  feedback({TargetKind::Previous}, g.previous, prev_on);
  feedback({TargetKind::Next}, g.next, next_on);
  feedback({TargetKind::Title}, g.title, static_cast<bool>(on_title));
  push_label(list, f, "\u2039", g.previous.x, g.previous.y, g.previous.w, g.previous.h, 28, 34,
             prev_on ? tc.text_primary : tc.text_secondary, 2);
  push_label(list, f, "\u203A", g.next.x, g.next.y, g.next.w, g.next.h, 28, 34,
             next_on ? tc.text_primary : tc.text_secondary, 2);

  // The title, fitted to its text and centred; room for the mark when it opens something.
  const float scale = m.scale > 0 ? m.scale : 1.0f;
  // The measured width is divided by the scale to match the layout's units. In a frame 300 wide
  // the title box is 204. A text of 100 with a mark makes a box of 120 starting at 48 + 42 = 90,
  // with the mark centred at 200. A text of 300 is cut to 184, so the mark keeps its 20.
  const float measured = measure_text_width_px(month->title, text_measure_style(18, 24, m)) / scale;
  const float extra = on_title ? kTitleArrowGap : 0.0f;
  const float box_w = std::min(measured + extra, g.title.w);
  const float box_x = g.title.x + (g.title.w - box_w) / 2;
  const float text_w = std::max(box_w - extra, 0.0f);
  push_label(list, f, month->title, box_x, g.title.y, text_w, g.title.h, 18, 24, tc.text_primary, 2);
  if (on_title) {
    if (const icons::CatalogueIcon* mark = icons::icon_catalog_lookup("deltadown")) {
      const LayoutRect r = f.rect(box_x + text_w + 10 - 6, g.title.y + g.title.h / 2 - 6, 12, 12);
      quorrel_icon::push_icon_image(list, *mark, r.center, 12 * scale, 12 * scale, tc.text_primary, m);
    }
  }
  if (focused) push_box(list, f, g.title.x, g.title.y, g.title.w, g.title.h, tc.hover_radius, {0, 0, 0, 0}, tc.accent, 1.5f);

  // At most seven labels are used; a shorter list leaves the remaining columns without one.
  for (std::size_t k = 0; k < std::min<std::size_t>(weekday_labels.size(), 7); ++k)
    push_label(list, f, weekday_labels[k], 8 + g.column * static_cast<float>(k), 48, g.column, 24, 12, 18,
               tc.text_secondary, 2);

  const std::size_t count = std::min(month->days.size(), kScrollerMaxDays);
  for (std::size_t j = 0; j < count; ++j) {
    const ScrollerDay& day = month->days[j];
    const PxBox b = g.day(month->first_weekday_offset % 7 + j);
    if (day.in_range && lit({TargetKind::Day, j})) push_box(list, f, b.x, b.y, b.w, b.h, day_radius, tc.selection_fill);
    // The outline does not depend on in_range, so a selected day outside the range shows it too.
    if (day.day_key == selected_day_key)
      push_box(list, f, b.x, b.y, b.w, b.h, day_radius, {0, 0, 0, 0}, tc.accent, 1.25f);
    push_label(list, f, std::to_string(day.day_number), b.x, b.y, b.w, 0.65f * b.h, 14, 20,
               day.in_range ? tc.text_primary : tc.text_secondary, 2);
    if (!day.in_range) continue;
    // The number has the upper 65 % of the box and the mark is centred at 76 %. In a box 44 high
    // the number ends at 28.6 and a bar covers about 30.9 to 35.9.
    const float cx = b.x + b.w / 2, cy = b.y + 0.76f * b.h;
    if (!has_bar(day.progress)) {
      push_box_centred(list, f, cx, cy, 8, 8, 4, wellbeing_cell_colours(day.cell, pal, false).fill);
      continue;
    }
    const float bw = std::min(0.72f * b.w, 44.0f);
    // The empty track is drawn for both bar tags; without a value, or with a fraction that is
    // zero, negative or not finite, it is all that shows. In a track 24 wide a fraction of 0.25
    // fills 6 from the left, and 1.8 fills just the 24.
    push_box_centred(list, f, cx, cy, bw, 5, 2.5f, pal[kSlotEmpty]);
    const double fraction = day.progress.fraction;
    if (day.progress.tag == kBarWithFraction && std::isfinite(fraction) && fraction > 0)
      push_box(list, f, cx - bw / 2, cy - 2.5f, static_cast<float>(std::min(fraction, 1.0)) * bw, 5, 2.5f,
               pal[kSlotProgressFull]);
  }
  // The list is moved into the layer, so everything must have been pushed before this point.
  push_clipped_layer(out, local, std::move(list));
  return out;
}

}  // namespace daxo::quorrel_widgets::wellbeing::month_scroller
