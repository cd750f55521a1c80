/*
 * Paints one day as a header, an all-day band and a scrolling hour grid, and resolves pointer
 * input against the same layout. Both `paint` and `hit_test` take their items from `collected` and
 * their rectangles from `frame_of`, so a tap meets what was drawn. The scroll position is kept in
 * hours; `paint` clamps it and records the painted height of an hour, which `apply_scroll` needs
 * for the next scroll. `on_placed` supplies the origin that `paint` combines with its local size,
 * and the scroll and deadline methods read that last frame.
 */
#include "quorrel_widgets/quorrelCalendar/day_view/day_view.hpp"
#include "quorrel_widgets/quorrelCalendar/day_view/time_grid.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

#include "quorrel_base/siphash.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/icon_widget/icon_widget.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_view_dates.hpp"
#include "quorrel_widgets/quorrelCalendar/eventbox.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/grid_layout.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_geometry.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo::quorrel_widgets::calendar {

namespace qc = daxo::quorrel_controller;
namespace qb = daxo::quorrel_widgets::quorrel_button;

namespace {
constexpr std::uint8_t kAlignStart = kGridAlignStart, kAlignCentre = kGridAlignCentre;
using Mapper = GridMapper;
}  // namespace

bool view_take_today_request(MonthViewState& state) { return month_view_take_jump_to_today(state); }

// The layout for one call, rebuilt each time and never stored. `g` is in logical pixels from the
// widget's top left with y downwards; `root` maps these to paint units, centred on the widget with
// y upwards.
struct QuorrelCalendarDay::Frame {
  DayGeometry g;
  Mapper root;  // into the widget's own list
  ViewportMetrics v;
  float window_width_lp = 0;
};

QuorrelCalendarDay::QuorrelCalendarDay(DayViewOptions o)
    : TimeGridView(o, "Previous day", o.texts.previous_day, "Next day", o.texts.next_day) {
  // A date of 0 stands for "not given" and selects today. The date must be set before scrolling,
  // which looks up the rows of `date_`.
  date_ = o.date != 0 ? o.date : today();
  scroll_to_first_event();
}

qc::TypeId128 QuorrelCalendarDay::type_id() const { return qc::widget_type_id<QuorrelCalendarDay>(); }

void QuorrelCalendarDay::set_date(std::int64_t date) {
  // An unsupported date leaves both the shown date and the scroll position alone. Setting the date
  // already shown still scrolls back to its first event.
  if (!quorrel_time::day_in_range(date)) return;
  date_ = date;
  scroll_to_first_event();
}

std::vector<DayItem> QuorrelCalendarDay::query_rows(std::int64_t date) { return row_cache_.rows(store_, date); }

std::size_t QuorrelCalendarDay::cached_dates() { return row_cache_.size(); }

// Returns a copy, which stays valid when the memo is replaced.
DayItems QuorrelCalendarDay::collect_items(std::int64_t date) { return collected(date); }

// The reference points into `items_memo_`, so a later call with other inputs overwrites what it
// refers to. Take it for one date at a time.
const DayItems& QuorrelCalendarDay::collected(std::int64_t date) {
  auto colours = store_ ? calendar_store_colour_map(*store_)
                        : std::unordered_map<std::string, std::array<float, 3>>{};
  const std::uint64_t generation = store_ ? calendar_store_generation(*store_) : 0;
  const TimeZone* z = zone();
  const std::array<float, 3> fill = style().default_event;
  // The last collection is reused while its inputs stay the same: the rows
  // follow from the date and the store's generation, and labels, contrast
  // colours and day-column spans cost most of a paint otherwise.
  ItemsMemo& memo = items_memo_;
  // The generation covers the rows but not `fill`, which comes from the style, so that is compared
  // as well. The zone is compared by address and the colours by content.
  if (memo.valid && memo.date == date && memo.generation == generation && memo.zone == z && memo.fill == fill &&
      memo.colours == colours) {
    return memo.items;
  }
  const std::vector<DayItem> rows = query_rows(date);
  DayItems items = rows.empty() ? DayItems{} : day_view_collect_items(rows, date, z, colours, fill);
  // The values follow the declaration order of `ItemsMemo`. The colours are moved only here, after
  // the collection has used them.
  memo = {true, date, generation, z, fill, std::move(colours), std::move(items)};
  return memo.items;
}

void QuorrelCalendarDay::scroll_to_first_event() {
  position_ = time_grid_first_event_hour(query_rows(date_), date_, zone());
}

DayViewMetrics QuorrelCalendarDay::metrics(const ViewportMetrics& m, float widget_w_px, float widget_h_px) {
  return metrics_cache_.get(text_sizes_, text_scale_, m, widget_w_px, widget_h_px);
}

std::optional<QuorrelCalendarDay::Frame> QuorrelCalendarDay::frame_of(const LayoutRect& local,
                                                                      const ViewportMetrics& m,
                                                                      std::size_t all_day_count) const {
  // The negated comparisons also reject NaN. A zero width, height or scale would otherwise reach
  // the divisions below.
  if (!month_frame_drawable(local, m) || !(m.width_px > 0.0f) || !(m.height_px > 0.0f) || !(m.scale > 0.0f)) {
    return std::nullopt;
  }
  Frame f;
  f.v = m;
  // The window is two paint units across, so this is the size of a logical pixel in them. With
  // 1000 physical pixels and scale 2 it is 2 * 2 / 1000 = 0.004, and a widget 1.0 wide measures
  // 250 logical pixels.
  const float px_x = 2.0f * m.scale / m.width_px, px_y = 2.0f * m.scale / m.height_px;
  f.root = {-local.size.x / 2.0f, local.size.y / 2.0f, px_x, px_y};
  f.window_width_lp = m.width_px / m.scale;
  const float control = daxo_app_shared::appthemes::current_theme().control_height;
  f.g = day_view_geometry(local.size.x / px_x, local.size.y / px_y, f.window_width_lp, all_day_count, text_scale_,
                          control, text_sizes_);
  return f;
}

void QuorrelCalendarDay::on_placed(const LayoutRect& placed, const ViewportMetrics& m) {
  origin_ = placed.center;
  last_frame_ = placed;
  last_viewport_ = m;
}

qc::PaintList QuorrelCalendarDay::paint(const LayoutRect& local, const ViewportMetrics& m) {
  if (!month_frame_drawable(local, m)) return {};
  // Taken before anything reads `date_`, so this same paint shows today. It follows the drawable
  // check, so a paint that cannot draw leaves the request pending.
  if (view_take_today_request(*month_state_)) set_date(today());
  const CalendarViewStyle st = style();
  const bool on_today = date_ == today();
  // Only today has a now line to move each minute; on another date a leftover deadline would cause
  // needless repaints.
  if (on_today) ticker_.deadline = time_grid_minute_deadline(wall_clock_ms_(), clock_());
  else ticker_.deadline.reset();
  // Collected before the frame, because the number of all-day items decides the geometry.
  const DayItems& items = collected(date_);
  const auto frame = frame_of(local, m, items.all_day.size());
  if (!frame) return {};
  last_frame_ = {origin_, local.size};
  last_viewport_ = m;
  const DayGeometry& g = frame->g;
  const Mapper& mp = frame->root;
  const ViewportMetrics& v = frame->v;
  // Half the local size times the window's pixels gives physical pixels: a widget 2 units wide
  // spans the whole window.
  const DayViewMetrics dm = metrics(m, local.size.x * 0.5f * m.width_px, local.size.y * 0.5f * m.height_px);

  qc::PaintList root;
  grid_push_fill(root, mp, {0, 0, g.width, g.height}, grid_opaque(st.surface));
  grid_push_fill(root, mp, g.header, grid_opaque(st.header_fill));
  header(*frame).paint(root, mp, g, v);
  const auto civil = quorrel_time::civil_from_days(date_);
  // Without a civil date only the title is left out. Months count from 1, the name table from 0.
  if (civil) {
    const std::string title = std::string(texts_.weekday_short_names[quorrel_time::weekday_of(date_)]) + " " +
                              std::to_string(civil->day) + " " + std::string(texts_.month_names[civil->month - 1]) +
                              " " + std::to_string(civil->year);
    grid_paint_text(root, title, mp.rect(g.title), st.title_text, dm.title_font_size, dm.title_line_height, kAlignCentre,
               v);
  }

  // The all-day band, clipped to itself.
  if (g.band_rows > 0) {
    grid_push_fill(root, mp, g.band, grid_opaque(st.band_fill));
    qc::PaintList band;
    const Mapper bm = mp.inside(g.band);
    // At most three items are drawn and the fourth row holds the count of the rest, so five items
    // give three rows and "+2 more".
    for (std::size_t k = 0; k < std::min<std::size_t>(items.all_day.size(), 3); ++k) {
      paint_band_item(band, bm, g.band_row(k), items.all_day[k], g.row_height, text_sizes_, v);
    }
    if (items.all_day.size() > 3) {
      const DayRect row = g.band_row(3);
      grid_paint_text(band, more_label(texts_, items.all_day.size() - 3), bm.rect(row), st.secondary_text,
                 dm.small_font_size, dm.small_line_height, kAlignStart, v);
    }
    if (paint_list_has_content(band)) grid_push_child(root, std::move(band), mp.placement(g.band), 1);
  }

  // The time grid.
  if (!(g.grid.height() > 0.0f)) return root;
  // Stored in paint units for `apply_scroll`, which has no geometry of its own. When the grid has
  // no height the earlier value stays.
  hour_height_ = g.hour_height * mp.px_y;
  position_ = std::clamp(position_, 0.0f, kDayScrollExtent);
  qc::PaintList grid;
  const Mapper gm = mp.inside(g.grid);
  const DayRect area = g.timed_area();
  grid_push_fill(grid, gm, {g.grid.left, g.grid.top, std::min(g.grid.left + g.label_width, g.grid.right), g.grid.bottom},
            grid_opaque(st.band_fill));
  if (area.width() > 0.0f) {
    grid_push_fill(grid, gm, area, grid_opaque(st.surface));
    const float line_w = 1.0f / v.scale;  // one physical pixel
    grid_push_fill(grid, gm, {g.grid.left, g.grid.top, g.grid.left + line_w, g.grid.bottom}, grid_opaque(st.grid_line));
    grid_push_fill(grid, gm, {g.grid.right - line_w, g.grid.top, g.grid.right, g.grid.bottom}, grid_opaque(st.grid_line));

    // The moving content, laid out from hour 0 at its top.
    const float content_h = 24.0f * g.hour_height;
    const DayRect content{g.grid.left, g.grid.top + g.hour_y(0.0f, position_), g.grid.right,
                          g.grid.top + g.hour_y(0.0f, position_) + content_h};
    // Content coordinates: y measured from hour 0, so nothing inside depends
    // on the scroll position.
    const Mapper km{gm.inside(content).x0, 0.5f * content_h * mp.px_y, mp.px_x, mp.px_y};
    qc::PaintList moving;
    // Draws 25 lines, since both midnights get one. Each is centred on its hour, half a line to
    // either side.
    for (int h = 0; h <= 24; ++h) {
      const float y = static_cast<float>(h) * g.hour_height;
      grid_push_fill(moving, km, {area.left, y - line_w / 2.0f, area.right, y + line_w / 2.0f}, grid_opaque(st.grid_line));
    }

    // The now marker and the hour label it hides.
    std::optional<int> hidden_hour;
    const std::int64_t wall = wall_clock_ms_();
    const auto now_local = quorrel_time::local_from_utc(zone(), wall);
    if (now_local && now_local->day == date_) {
      NowMarker now;
      now.hours = time_grid_hours_of(*now_local);
      now.label = time_grid_now_label(quorrel_time::local_from_utc(zone(), wall_clock_ms_()), date_, texts_.now);
      now.line_right = area.right;
      // Never thinner than one physical pixel: scale 1.5 gives 3, while a scale of 0.2 would round
      // to 0.
      now.thick_px = std::max(std::round(2.0f * v.scale), 1.0f);
      now.label_left = g.grid.left + 8.0f;
      now.label_right = g.grid.left + g.label_width - 8.0f;
      now.hour_height = g.hour_height;
      now.metrics = dm;
      hidden_hour = paint_now_marker(moving, km, now, v);
    }
    paint_hour_labels(moving, km, g.grid.left + 8.0f, g.grid.left + g.label_width - 8.0f, g.hour_height, hidden_hour,
                      st.secondary_text, dm, v);

    // Timed boxes, later ones over earlier ones.
    const auto columns = assign_overlap_columns(items.timed);
    // Columns and boxes run parallel to `items.timed`, index by index; an item without a box is
    // not drawn.
    const auto boxes = day_timed_boxes(items.timed, columns, g);
    for (std::size_t i = 0; i < items.timed.size(); ++i) {
      if (!boxes[i]) continue;
      paint_timed_box(moving, km, *boxes[i], items.timed[i], text_sizes_, box_texts_, v);
    }
    grid_push_child(grid, std::move(moving), gm.placement(content), 0, kDayScrollChildKey);

    // Pushed into the fixed grid list, not the moving child, so the message stays centred while
    // the hours scroll.
    if (items.all_day.empty() && items.timed.empty()) {
      grid_paint_text(grid, std::string(texts_.no_events), gm.rect(area), st.secondary_text, dm.body_font_size,
                 dm.body_line_height, kAlignCentre, v);
    }
  }
  grid_push_child(root, std::move(grid), mp.placement(g.grid), 1);
  return root;
}

std::optional<Instant> QuorrelCalendarDay::next_midnight() const {
  return calendar_next_midnight(zone(), wall_clock_ms_(), clock_());
}

std::optional<Instant> QuorrelCalendarDay::next_repaint_deadline() const {
  if (!month_frame_drawable(last_frame_, last_viewport_)) return std::nullopt;
  // Midnight counts on other dates too: a view left on tomorrow becomes today's then, and that
  // repaint starts its minute ticker.
  const std::optional<Instant> minute = ticker_.next(date_ == today(), wall_clock_ms_(), clock_());
  // Today's look moves to the next date at local midnight of the store's zone.
  return qc::earlier_deadline(minute, next_midnight());
}

std::optional<qc::ScrollMetrics> QuorrelCalendarDay::scroll_metrics() const {
  return time_grid_scroll_metrics(position_);
}

bool QuorrelCalendarDay::scroll_by(const ViewportMetrics& m, float delta) { return apply_scroll(m, delta); }

bool QuorrelCalendarDay::apply_scroll(const ViewportMetrics& m, float delta) {
  // Cleared first, so a refused scroll cannot hand out the translation of an earlier one.
  scroll_report_.reset();
  if (!month_frame_drawable(last_frame_, m)) return false;
  const TimeGridScroll moved = time_grid_scroll(position_, hour_height_, m, delta, kDayScrollChildKey);
  scroll_report_ = moved.translation;
  return moved.moved;
}

std::optional<qc::ScrollTranslation> QuorrelCalendarDay::take_scroll_translation() {
  // Each report is handed out once; a second call without a new scroll gets none.
  return std::exchange(scroll_report_, std::nullopt);
}

// ----- input -------------------------------------------------------------

std::optional<MonthGridBarKey> QuorrelCalendarDay::hit_test(Vec2 p, const LayoutRect& local,
                                                            const ViewportMetrics& m) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  const DayItems items = collect_items(date_);
  if (items.all_day.empty() && items.timed.empty()) return std::nullopt;
  const auto frame = frame_of(local, m, items.all_day.size());
  if (!frame) return std::nullopt;
  const DayGeometry& g = frame->g;
  // Inverts the root mapping, back to logical pixels from the top left. With `y0` 0.5 and `px_y`
  // 0.004, a point at 0.3 lies 50 pixels down.
  const float x = (p.x - frame->root.x0) / frame->root.px_x, y = (frame->root.y0 - p.y) / frame->root.px_y;
  // Matches the three rows that are painted; the "+n more" row has no key and yields no item from
  // the band.
  for (std::size_t k = 0; k < std::min<std::size_t>(items.all_day.size(), 3); ++k) {
    if (g.band_row(k).contains(x, y)) return items.all_day[k].key;
  }
  const DayRect area = g.timed_area();
  if (!(area.width() > 0.0f) || !(g.grid.height() > 0.0f)) return std::nullopt;
  // Clamped as in `paint`, but into a local, because the position may have changed since the last
  // paint.
  const float pos = std::clamp(position_, 0.0f, kDayScrollExtent);
  const auto columns = assign_overlap_columns(items.timed);
  const auto boxes = day_timed_boxes(items.timed, columns, g);
  // Boxes are measured from hour 0; this offset brings them to the widget's coordinates at the
  // current scroll.
  const float shift = g.grid.top + g.hour_y(0.0f, pos);
  // Goes backwards because `paint` draws later boxes over earlier ones, so the topmost box under
  // the point wins.
  for (std::size_t i = items.timed.size(); i-- > 0;) {
    const DayTimedItem& item = items.timed[i];
    if (!(item.end_hour > pos - kDayTopMargin) || !(item.start_hour < pos + kDayVisibleHours - kDayTopMargin)) {
      continue;
    }
    if (!boxes[i]) continue;
    // Cut to the grid, so the part of a box scrolled out beneath the band or header takes no taps
    // there.
    DayRect b{boxes[i]->left, std::max(boxes[i]->top + shift, g.grid.top), boxes[i]->right,
              std::min(boxes[i]->bottom + shift, g.grid.bottom)};
    if (!(b.width() > 0.0f) || !(b.height() > 0.0f)) continue;
    if (b.contains(x, y)) return item.key;
  }
  return std::nullopt;
}

std::optional<HeaderButtons> QuorrelCalendarDay::header_at(const LayoutRect& local, const ViewportMetrics& m) {
  const auto frame = frame_of(local, m, 0);
  if (!frame) return std::nullopt;
  return header(*frame);
}

HeaderButtons QuorrelCalendarDay::header(const Frame& f) {
  return {*previous_, *next_, f.root.rect(f.g.previous_button), f.root.rect(f.g.next_button)};
}

bool QuorrelCalendarDay::hover_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  // The item count is passed as 0 because only the header's button rectangles are read from this
  // frame; `hit_test` builds its own with the real count.
  const auto frame = frame_of(local, m, 0);
  if (!frame || !std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  if (header(*frame).cursor(p, m) != 0) return true;
  return hit_test(p, local, m).has_value();
}

bool QuorrelCalendarDay::on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  const auto frame = frame_of(local, m, 0);
  if (!frame || !std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  // The buttons come first, and a click on one is consumed even when the new date is refused.
  if (const int step = header(*frame).release_click(p); step != 0) {
    set_date(date_ + step);  // a date outside the supported range changes nothing
    return true;
  }
  const auto key = hit_test(p, local, m);
  // Without a callback a tap on an event counts as unhandled.
  if (!key || !on_event_tap_) return false;
  on_event_tap_(*key);
  return true;
}

bool QuorrelCalendarDay::release_in_pressed_part(Vec2 press, Vec2 release, const LayoutRect& local,
                                                 const ViewportMetrics& m) {
  const auto frame = frame_of(local, m, 0);
  if (!frame) return true;  // nothing to activate there either
  if (const std::optional<bool> same = header(*frame).same_button(press, release)) return *same;
  // Two points off all items compare equal as well, none with none, so a press and release on
  // empty space count as the same part.
  return hit_test(press, local, m) == hit_test(release, local, m);
}

std::uint8_t QuorrelCalendarDay::cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return hover_move(p, local, m) ? 1 : 0;
}

}  // namespace daxo::quorrel_widgets::calendar
