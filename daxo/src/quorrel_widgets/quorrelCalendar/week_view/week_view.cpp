/*
 * Shows seven days side by side as a scrollable time grid with a header, a weekday row and an
 * all-day strip, and turns pointer positions into navigation or event taps. The shown date decides
 * the week; week_items gathers and caches its events, frame_of turns the placed rectangle into
 * geometry, and painting and hit testing both work from these two. Scrolling depends on the hour
 * height stored by the last paint and on the last frame, so a paint has to come first. Vertical
 * position is kept in hours, independent of the pixel size.
 */
#include "quorrel_widgets/quorrelCalendar/week_view/week_view.hpp"

#include <algorithm>
#include <cmath>

#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/date_format.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_view_dates.hpp"
#include "quorrel_widgets/quorrelCalendar/day_view/day_view.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/grid_layout.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_geometry.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo::quorrel_widgets::calendar {

namespace qc = daxo::quorrel_controller;
namespace qb = daxo::quorrel_widgets::quorrel_button;
namespace qt = daxo::quorrel_time;

namespace {

// The day goes in twice: once to choose the localized pattern and once as the value that fills it.
// The time of day keeps its default, as the pattern has no time fields.
std::string format_day(const CalendarTexts& texts, std::int64_t day) {
  const auto items = format_date_localized(texts, "%d %b %Y", day);
  qt::LocalDateTime when;
  when.day = day;
  return qt::format_date_items(items, when);
}

}  // namespace

// Also true when there is no store or when no day lies in the supported range, since the day lists
// then stay empty.
bool WeekItems::empty() const {
  return std::all_of(days.begin(), days.end(),
                     [](const WeekDayItems& d) { return d.all_day.empty() && d.timed.empty(); });
}

QuorrelCalendarWeek::QuorrelCalendarWeek(WeekViewOptions o)
    : TimeGridView(o, "Previous week", o.texts.previous_week, "Next week", o.texts.next_week) {
  // Date 0 stands for no date given and, like a day outside the supported range, falls back to
  // today. The date must be set before the scroll position, which is worked out from it.
  date_ = o.date != 0 && qt::day_in_range(o.date) ? o.date : today();
  scroll_to_first_event();
}

qc::TypeId128 QuorrelCalendarWeek::type_id() const { return qc::widget_type_id<QuorrelCalendarWeek>(); }

// An unsupported day leaves both the date and the scroll position as they were. A supported one
// scrolls to the first event again, even when the date is the same, and so drops the user's own
// scroll position.
void QuorrelCalendarWeek::set_date(std::int64_t date) {
  if (!qt::day_in_range(date)) return;
  date_ = date;
  scroll_to_first_event();
}

// Looks at the events of the selected date alone, not of the whole week. The result is in hours,
// and the next paint brings it into the scrollable range.
void QuorrelCalendarWeek::scroll_to_first_event() {
  position_ = time_grid_first_event_hour(*row_cache_.shared_rows(store_, date_), date_, zone());
}

// Two dates share a week when subtracting their weekday index gives the same first day.
bool QuorrelCalendarWeek::current_week() const {
  return date_ - qt::weekday_of(date_) == today() - qt::weekday_of(today());
}

// Returns a reference into the cache, so the result must not be kept across a later call: once an
// input has changed, that call overwrites it.
const WeekItems& QuorrelCalendarWeek::week_items() {
  // If day 1003 has weekday index 3, the week starts at 1000 and covers 1000 to 1006.
  const std::int64_t start = date_ - qt::weekday_of(date_);
  // The colour map and the fill are fetched on each call, cached or not, because they are part of
  // the comparison that decides whether the cache still holds.
  auto colours = store_ ? calendar_store_colour_map(*store_) : std::unordered_map<std::string, std::array<float, 3>>{};
  const std::uint64_t generation = store_ ? calendar_store_generation(*store_) : 0;
  const TimeZone* z = zone();
  const std::array<float, 3> fill = style().default_event;
  // The week's items are reused while their inputs stay the same: the rows
  // follow from the dates and the store's generation; building labels,
  // contrast colours and spans is most of a hit test otherwise.
  ItemsMemo& memo = items_memo_;
  if (memo.valid && memo.week_start == start && memo.generation == generation && memo.zone == z &&
      memo.fill == fill && memo.colours == colours) {
    return memo.items;
  }
  WeekItems items;
  items.week_start = start;
  for (std::size_t i = 0; i < 7; ++i) {
    const std::int64_t day = start + static_cast<std::int64_t>(i);
    // At the edge of the supported range some of the seven columns have no valid day. They keep
    // their place in the grid but get no items, label or hits.
    items.shown[i] = qt::day_in_range(day);
    if (!items.shown[i] || !store_) continue;  // without a store rows cannot be placed
    items.days[i] = week_view_day_items(*row_cache_.shared_rows(store_, day), day, z, colours, fill);
    // The strip is shared by the columns, so the busiest day sets its size: with 0, 2 and 5
    // all-day items on different days this becomes 5.
    items.strip_items = std::max(items.strip_items, items.days[i].all_day.size());
  }
  // Colours and items are moved into the cache here, so the local copies must not be read
  // afterwards; the return below uses the cached ones.
  memo = {true, start, generation, z, fill, std::move(colours), std::move(items)};
  return memo.items;
}

std::optional<QuorrelCalendarWeek::Frame> QuorrelCalendarWeek::frame_of(const LayoutRect& local,
                                                                        const ViewportMetrics& m,
                                                                        std::size_t strip_items) const {
  // Written as negated comparisons so that NaN is turned away along with zero and negative values,
  // before anything is divided by them.
  if (!month_frame_drawable(local, m) || !(m.width_px > 0.0f) || !(m.height_px > 0.0f) || !(m.scale > 0.0f) ||
      !std::isfinite(m.scale)) {
    return std::nullopt;
  }
  Frame f;
  // Size of one logical unit in the layout's space, where the viewport is 2 wide and 2 high. At
  // scale 2 and 1600 pixels this is 0.0025, so a frame 2 wide measures 800 logical units.
  const float px_x = 2.0f * m.scale / m.width_px, px_y = 2.0f * m.scale / m.height_px;
  // The origin is the frame's top left corner measured from its own centre; y points up in layout
  // space and down in the geometry.
  f.root = {-local.size.x / 2.0f, local.size.y / 2.0f, px_x, px_y};
  const float control = daxo_app_shared::appthemes::current_theme().control_height;
  f.w = week_view_geometry(local.size.x / px_x, local.size.y / px_y, m.width_px / m.scale, strip_items, text_scale_,
                           control, text_sizes_, m.scale);
  return f;
}

std::optional<WeekGeometry> QuorrelCalendarWeek::geometry(const LayoutRect& local, const ViewportMetrics& m) {
  const auto f = frame_of(local, m, week_items().strip_items);
  if (!f) return std::nullopt;
  return f->w;
}

// Paint gets a local rectangle, so the centre is kept here to rebuild the placed frame there. The
// stored frame and viewport are what scrolling and the repaint deadline check later.
void QuorrelCalendarWeek::on_placed(const LayoutRect& placed, const ViewportMetrics& m) {
  origin_ = placed.center;
  last_frame_ = placed;
  last_viewport_ = m;
}

qc::PaintList QuorrelCalendarWeek::paint(const LayoutRect& local, const ViewportMetrics& m) {
  if (!month_frame_drawable(local, m)) return {};
  // Must run before anything reads the date, as it can change the week and the scroll position.
  // Taking the request also consumes it, which is why it waits until the frame is known to be
  // drawable.
  if (view_take_today_request(*month_state_)) set_date(today());
  const CalendarViewStyle st = style();
  // The minute tick serves the now line, which exists in the current week alone; other weeks clear
  // it so that they do not repaint each minute.
  if (current_week()) ticker_.deadline = time_grid_minute_deadline(wall_clock_ms_(), clock_());
  else ticker_.deadline.reset();
  const WeekItems& items = week_items();
  const auto frame = frame_of(local, m, items.strip_items);
  if (!frame) return {};
  last_frame_ = {origin_, local.size};
  last_viewport_ = m;
  const WeekGeometry& w = frame->w;
  const DayGeometry& g = w.g;
  const GridMapper& mp = frame->root;
  // A size of 2 spans the whole viewport, so half the size times the pixel count gives the frame
  // in physical pixels.
  const DayViewMetrics dm =
      metrics_cache_.get(text_sizes_, text_scale_, m, local.size.x * 0.5f * m.width_px, local.size.y * 0.5f * m.height_px);

  qc::PaintList root;
  grid_push_fill(root, mp, {0, 0, g.width, g.height}, grid_opaque(st.surface));
  grid_push_fill(root, mp, g.header, grid_opaque(st.header_fill));
  header(*frame).paint(root, mp, g, m);

  // The title names the first and the last shown day.
  std::optional<std::int64_t> first, last;
  // Days outside the supported range are passed over, so at its edge the title covers fewer than
  // seven days, and with none shown it is left out.
  for (std::size_t i = 0; i < 7; ++i) {
    if (!items.shown[i]) continue;
    const std::int64_t day = items.week_start + static_cast<std::int64_t>(i);
    if (!first) first = day;
    last = day;
  }
  if (first) {
    const std::string title = format_day(texts_, *first) + " \u2013 " + format_day(texts_, *last);
    grid_paint_text(root, title, mp.rect(g.title), st.title_text, dm.title_font_size, dm.title_line_height,
                    kGridAlignCentre, m);
  }

  // The weekday row, the displayed date highlighted.
  grid_push_fill(root, mp, w.weekday_row, grid_opaque(st.header_fill));
  // Narrow columns shrink the label: a column 38 units wide allows a font of at most 10, even if
  // the title font is 14.
  const float weekday_font = std::min(dm.title_font_size, w.column_width / 3.8f);
  for (std::size_t i = 0; i < 7; ++i) {
    if (!items.shown[i]) continue;
    const std::int64_t day = items.week_start + static_cast<std::int64_t>(i);
    const DayRect cell = w.column(i, w.weekday_row.top, w.weekday_row.bottom);
    // This marks the selected date, which need not be today. It is drawn before the label, and
    // stays even if the label is skipped.
    if (day == date_) grid_push_fill(root, mp, cell, grid_opaque(st.selected_fill));
    const auto civil = qt::civil_from_days(day);
    if (!civil || !(weekday_font > 0.0f)) continue;
    grid_paint_text(root, std::string(texts_.weekday_short_names[i]) + " " + std::to_string(civil->day),
                    mp.rect(cell), st.title_text, weekday_font, dm.title_line_height, kGridAlignCentre, m);
  }

  // The all-day strip, clipped to itself.
  if (g.band_rows > 0) {
    grid_push_fill(root, mp, g.band, grid_opaque(st.band_fill));
    qc::PaintList band;
    const GridMapper bm = mp.inside(g.band);
    for (std::size_t i = 0; i < 7; ++i) {
      const auto& all = items.days[i].all_day;
      // Three items at most get a row, and the fourth row tells how many are left: with 5 items,
      // rows 0 to 2 show events and row 3 counts 2 more.
      for (std::size_t k = 0; k < std::min<std::size_t>(all.size(), 3); ++k) {
        paint_band_item(band, bm, w.strip_row(i, k), all[k], g.row_height, text_sizes_, m);
      }
      if (all.size() > 3) {
        quorrel_text::calendar_event_label_paint(band, bm.rect(w.strip_row(i, 3)), more_label(texts_, all.size() - 3),
                                                 st.secondary_text, 0, 2, dm.small_font_size, dm.small_line_height, 0,
                                                 m);
      }
    }
    if (paint_list_has_content(band)) grid_push_child(root, std::move(band), mp.placement(g.band), 1);
  }

  // The body: gutter, grid part and column lines; then the scrolled layer.
  if (!(g.grid.height() > 0.0f)) return root;
  // Kept in layout units for apply_scroll, which has no geometry of its own to turn a movement
  // into hours.
  hour_height_ = g.hour_height * mp.px_y;
  // The clamped value is stored, not just used for drawing, so scrolling and the scroll metrics
  // continue from what is on screen.
  position_ = std::clamp(position_, 0.0f, kDayScrollExtent);
  const DayRect area = w.grid_part();
  grid_push_fill(root, mp, {g.grid.left, g.grid.top, area.left, g.grid.bottom}, grid_opaque(st.band_fill));
  grid_push_fill(root, mp, area, grid_opaque(st.surface));
  const float line_w = 1.0f / m.scale;  // one physical pixel
  if (area.width() > 0.0f) {
    // Seven columns need eight lines; there is no column 7, so the last line takes the right edge
    // of the area.
    for (std::size_t j = 0; j <= 7; ++j) {
      const float x = j == 7 ? area.right : w.column(j, 0, 0).left;
      // Centres the line on the column edge but keeps it wholly inside the area, so the outer two
      // are not cut in half. The inner max keeps the upper bound from falling below the lower one
      // in an area narrower than the line, which std::clamp does not allow.
      const float left = std::clamp(x - line_w / 2.0f, area.left, std::max(area.right - line_w, area.left));
      grid_push_fill(root, mp, {left, g.grid.top, left + line_w, g.grid.bottom}, grid_opaque(st.grid_line));
    }
  }
  // Painted on the root and not on the scrolled layer, so the text stays in place while the hours
  // move.
  if (items.empty()) {
    grid_paint_text(root, std::string(texts_.no_events), mp.rect(area), st.secondary_text, dm.body_font_size,
                    dm.body_line_height, kGridAlignCentre, m);
  }

  qc::PaintList body;
  const GridMapper gm = mp.inside(g.grid);
  const float content_h = 24.0f * g.hour_height;
  // Where hour 0 lies in view coordinates. This is the one place the scroll position enters the
  // body's layout, apart from the marker's layer_top, which is the same value.
  const float content_top = g.grid.top + g.hour_y(0.0f, position_);
  const DayRect content{g.grid.left, content_top, g.grid.right, content_top + content_h};
  // Content coordinates: y measured from hour 0, so nothing inside depends on
  // the scroll position.
  const GridMapper km{gm.inside(content).x0, 0.5f * content_h * mp.px_y, mp.px_x, mp.px_y};
  qc::PaintList moving;
  // Includes both 0 and 24, so the day has a line at its start and at its end.
  for (int h = 0; h <= 24; ++h) {
    const float y = static_cast<float>(h) * g.hour_height;
    grid_push_fill(moving, km, {area.left, y - line_w / 2.0f, area.right, y + line_w / 2.0f},
                   grid_opaque(st.grid_line));
  }

  // The now marker (drawn last, over the boxes) and the hour label it hides.
  std::optional<int> hidden_hour;
  // A list of its own, because painting it tells which hour label to hide and so must come before
  // the labels, while it has to be added after the event boxes to lie on top.
  qc::PaintList marker;
  const DayRect marker_box{g.grid.left, 0.0f, g.grid.right, content_h};
  const std::int64_t today_day = today();
  // With a week starting at 1000, today 1003 gives column 3, while 999 and 1007 give -1 and 7 and
  // no marker. Both limits are tested before the value is used as an index.
  const std::int64_t today_index = today_day - items.week_start;
  if (today_index >= 0 && today_index < 7 && items.shown[static_cast<std::size_t>(today_index)]) {
    // If the local time cannot be worked out there is no marker, and all hour labels stay visible.
    if (const auto now_local = qt::local_from_utc(zone(), wall_clock_ms_())) {
      NowMarker now;
      now.hours = time_grid_hours_of(*now_local);
      now.label = time_grid_now_label(now_local, today_day, texts_.now);
      now.line_right = area.right;
      // Whole physical pixels, and at least one: a scale of 1.5 gives 2, and 0.4 would round to 0.
      now.thick_px = std::max(std::round(m.scale), 1.0f);
      now.label_left = 8.0f;
      now.label_right = w.gutter_right() - 8.0f;
      now.hour_height = g.hour_height;
      now.layer_top = content_top;
      now.metrics = dm;
      hidden_hour = paint_now_marker(marker, km.inside(marker_box), now, m);
    }
  }
  paint_hour_labels(moving, km, 8.0f, w.gutter_right() - 8.0f, g.hour_height, hidden_hour, st.secondary_text, dm, m);

  // Timed boxes per day, later ones over earlier ones.
  for (std::size_t i = 0; i < 7; ++i) {
    const auto& timed = items.days[i].timed;
    if (timed.empty()) continue;
    // Only the left and right edges matter here, so the vertical limits are passed as 0.
    const DayRect col = w.column(i, 0, 0);
    const auto boxes =
        time_grid_boxes(timed, assign_overlap_columns(timed), col.left, col.right, g.hour_height, g.min_box);
    for (std::size_t k = 0; k < timed.size(); ++k) {
      // Boxes run parallel to the items, and an item without a box is skipped. Hit testing calls
      // the same layout with the same arguments; the two must change together or taps would miss
      // what is drawn.
      if (boxes[k]) paint_timed_box(moving, km, *boxes[k], timed[k], text_sizes_, box_texts_, m);
    }
  }
  if (paint_list_has_content(marker)) grid_push_child(moving, std::move(marker), km.placement(marker_box), 0);
  // The key must match the one apply_scroll passes on, since it names the layer that a scroll
  // translation moves.
  grid_push_child(body, std::move(moving), gm.placement(content), 0, kWeekScrollChildKey);
  grid_push_child(root, std::move(body), mp.placement(g.grid), 1);
  return root;
}

std::optional<qc::ScrollMetrics> QuorrelCalendarWeek::scroll_metrics() const {
  return time_grid_scroll_metrics(position_);
}

std::optional<Instant> QuorrelCalendarWeek::next_repaint_deadline() const {
  // Before a usable placement there is nothing to repaint, so no wake-up is asked for.
  if (!month_frame_drawable(last_frame_, last_viewport_)) return std::nullopt;
  const std::int64_t wall = wall_clock_ms_();
  const std::optional<Instant> minute = ticker_.next(current_week(), wall, clock_());
  // The following week becomes the current one at local midnight: its now
  // line starts then.
  const std::int64_t t = today();
  // With the current week starting at 1000 this holds for a shown week starting at 1007. It is
  // true throughout the week before, so the deadline is set anew for each local midnight until the
  // weeks match.
  if (date_ - qt::weekday_of(date_) == t - qt::weekday_of(t) + 7) {
    return calendar_next_midnight(zone(), wall, clock_());
  }
  return minute;
}

bool QuorrelCalendarWeek::scroll_by(const ViewportMetrics& m, float delta) { return apply_scroll(m, delta); }

bool QuorrelCalendarWeek::apply_scroll(const ViewportMetrics& m, float delta) {
  // Cleared before any early return, so that a scroll that fails cannot leave an older translation
  // to be applied again.
  scroll_report_.reset();
  // The frame comes from the last placement or paint, but it is checked against the viewport
  // passed in now.
  if (!month_frame_drawable(last_frame_, m)) return false;
  // Whole-pixel moves keep the now line's snapping valid under translation.
  const TimeGridScroll moved = time_grid_scroll(position_, hour_height_, m, delta, kWeekScrollChildKey, true);
  scroll_report_ = moved.translation;
  return moved.moved;
}

// Hands the translation out once; a second call before the next scroll gets nothing.
std::optional<qc::ScrollTranslation> QuorrelCalendarWeek::take_scroll_translation() {
  return std::exchange(scroll_report_, std::nullopt);
}

// ----- input -------------------------------------------------------------

std::optional<MonthGridBarKey> QuorrelCalendarWeek::hit_test(Vec2 p, const LayoutRect& local,
                                                             const ViewportMetrics& m) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  const WeekItems& items = week_items();
  const auto frame = frame_of(local, m, items.strip_items);
  if (!frame) return std::nullopt;
  const WeekGeometry& w = frame->w;
  const DayGeometry& g = w.g;
  // From here on the point is in the geometry's logical units, measured from the frame's top left
  // corner.
  const float x = frame->root.lx(p.x), y = frame->root.ly(p.y);
  // The column only narrows the search. Whether the point really lies in a strip row or in the
  // grid is tested further down.
  const std::size_t col = w.column_at(x);
  if (!items.shown[col]) return std::nullopt;
  const WeekDayItems& day = items.days[col];
  // Goes through the three rows that show events; the row that counts the remaining ones gives no
  // hit.
  if (items.strip_items > 0) {
    for (std::size_t k = 0; k < std::min<std::size_t>(day.all_day.size(), 3); ++k) {
      if (w.strip_row(col, k).contains(x, y)) return day.all_day[k].key;
    }
  }
  const DayRect area = w.grid_part();
  if (!(area.width() > 0.0f) || !(g.grid.height() > 0.0f) || !area.contains(x, y)) return std::nullopt;
  const float pos = std::clamp(position_, 0.0f, kDayScrollExtent);
  const DayRect c = w.column(col, 0, 0);
  const auto boxes =
      time_grid_boxes(day.timed, assign_overlap_columns(day.timed), c.left, c.right, g.hour_height, g.min_box);
  // The boxes are laid out from hour 0, so the scroll offset is added here, as painting does
  // through the position of the scrolled layer.
  const float shift = g.grid.top + g.hour_y(0.0f, pos);
  // Backwards, because later boxes are painted over earlier ones and the topmost should take the
  // tap.
  for (std::size_t i = day.timed.size(); i-- > 0;) {
    const WeekTimedItem& item = day.timed[i];
    // Passes over items that lie wholly above or below the visible hours; the top margin shifts
    // both limits by the same amount.
    if (!(item.end_hour > pos - kDayTopMargin) || !(item.start_hour < pos + kDayVisibleHours - kDayTopMargin)) {
      continue;
    }
    if (!boxes[i]) continue;
    // Cuts the box to the grid, so the part scrolled under the strip or past the lower edge cannot
    // be hit. A box with nothing left is dropped by the next check.
    const DayRect b{boxes[i]->left, std::max(boxes[i]->top + shift, g.grid.top), boxes[i]->right,
                    std::min(boxes[i]->bottom + shift, g.grid.bottom)};
    if (!(b.width() > 0.0f) || !(b.height() > 0.0f)) continue;
    if (b.contains(x, y)) return item.key;
  }
  return std::nullopt;
}

std::optional<HeaderButtons> QuorrelCalendarWeek::header_at(const LayoutRect& local, const ViewportMetrics& m) {
  // Zero strip items is enough here, as the buttons are all that is taken from this frame, and it
  // avoids gathering the week's events.
  const auto frame = frame_of(local, m, 0);
  if (!frame) return std::nullopt;
  return header(*frame);
}

// Put together on demand from the two buttons and the frame's rectangles, so painting, clicks and
// the cursor agree on where the buttons are.
HeaderButtons QuorrelCalendarWeek::header(const Frame& f) {
  return {*previous_, *next_, f.root.rect(f.w.g.previous_button), f.root.rect(f.w.g.next_button)};
}

// The order sets the priority: navigation buttons, then the title, then events. The first two need
// no event data, so the week is gathered only when neither matches.
bool QuorrelCalendarWeek::on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  const auto frame = frame_of(local, m, 0);
  if (!frame || !std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  if (const int step = header(*frame).release_click(p); step != 0) {
    // Steps by whole weeks and keeps the weekday: from 1003 one step forward leads to 1010.
    set_date(date_ + 7 * step);  // a week outside the supported range changes nothing
    return true;
  }
  // The index counts from the first day of the shown week, so part 2 in a week starting at 1000
  // selects 1002. The week stays the same.
  if (const std::optional<std::int64_t> index = title_day_at(*frame, p)) {
    set_date(date_ - qt::weekday_of(date_) + *index);
    return true;
  }
  // Without a callback a tap on an event is reported as not handled.
  const auto key = hit_test(p, local, m);
  if (!key || !on_event_tap_) return false;
  on_event_tap_(*key);
  return true;
}

// Splits the title into seven equal parts, one for each weekday, whatever text is drawn there.
std::optional<std::int64_t> QuorrelCalendarWeek::title_day_at(const Frame& f, Vec2 p) const {
  const DayGeometry& g = f.w.g;
  const float x = f.root.lx(p.x), y = f.root.ly(p.y);
  if (!g.header.contains(x, y) || !g.title.contains(x, y) || !(g.title.width() > 0.0f)) return std::nullopt;
  // With the title starting at 100 and 210 wide, each part is 30 wide, so x = 175 gives 2.5 and
  // thus part 2. A point on the right edge would give 7, which the clamp brings back to 6.
  const float part = std::floor((x - g.title.left) / (g.title.width() / 7.0f));
  return static_cast<std::int64_t>(std::clamp(part, 0.0f, 6.0f));
}

// Tells whether press and release belong to the same target, testing in the same order as
// on_activate so that both agree on what a point means.
bool QuorrelCalendarWeek::release_in_pressed_part(Vec2 press, Vec2 release, const LayoutRect& local,
                                                  const ViewportMetrics& m) {
  const auto frame = frame_of(local, m, 0);
  if (!frame) return true;  // nothing to activate there either
  // An engaged result settles the matter, whether true or false; only an empty one passes on to
  // the title and the events.
  if (const std::optional<bool> same = header(*frame).same_button(press, release)) return *same;
  const std::optional<std::int64_t> ta = title_day_at(*frame, press), tb = title_day_at(*frame, release);
  // If just one point is in the title, the empty and the filled value differ and the answer is
  // false.
  if (ta || tb) return ta == tb;
  // Two points that both miss the events compare equal and count as the same part; two different
  // events do not.
  return hit_test(press, local, m) == hit_test(release, local, m);
}

std::uint8_t QuorrelCalendarWeek::cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  const auto frame = frame_of(local, m, 0);
  if (!frame || !std::isfinite(p.x) || !std::isfinite(p.y)) return 0;
  // The buttons go first, as for a click, and a nonzero kind from them ends the search before the
  // events are looked at.
  if (const std::uint8_t kind = header(*frame).cursor(p, m); kind != 0) return kind;
  return hit_test(p, local, m) ? 1 : 0;
}

std::function<std::optional<qc::WidgetId>(qc::Controller&, qc::WidgetId)> make_week_view_mount(
    std::function<WeekViewOptions()> options) {
  return [options = std::move(options)](qc::Controller& c, qc::WidgetId root) -> std::optional<qc::WidgetId> {
    // An empty function would throw when called, so mounting stops here without adding a widget.
    if (!options) return std::nullopt;
    qc::LayoutParams params;
    params.clip = true;
    // Centre 0 and size 2 fill the root's whole area. The options function runs at each mount, so
    // a view mounted later starts from the values current at that time.
    return qc::controller_add_child_widget(c, root, {{0, 0}, {2, 2}}, params,
                                           std::make_unique<QuorrelCalendarWeek>(options()));
  };
}

}  // namespace daxo::quorrel_widgets::calendar
