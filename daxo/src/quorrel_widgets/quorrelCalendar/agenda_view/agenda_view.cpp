/*
 * Draws and drives an agenda that scrolls through weeks from an anchor Monday and a pixel offset
 * from that week's top. Neighbouring weeks are placed by adding up their heights. Painting settles
 * pending requests, places the weeks, reuses or rebuilds one drawing per week and records what it
 * drew; a later scroll compares itself with that record to see whether the drawing can simply be
 * moved. Hit testing repeats the same height sums, so the two must change together. Day rows and
 * retained drawings each have their own mutex, and weeks are built outside the retained one.
 */
#include "quorrel_widgets/quorrelCalendar/agenda_view/agenda_view.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "quorrel_base/abort.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/date_format.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_view_dates.hpp"
#include "quorrel_widgets/quorrelCalendar/day_view/day_view_items.hpp"
#include "quorrel_widgets/quorrelCalendar/eventbox.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_geometry.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_grid_body.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/range_outline.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo::quorrel_widgets::calendar {

namespace qc = daxo::quorrel_controller;
namespace qt = daxo::quorrel_time;

namespace {

// A week must be higher than this before the anchor may step over it, and before an offset is
// divided by its height.
constexpr float kTiny = 1.1920929e-7f;
// Distance from a week's top to its first day block. Drawing, hit testing and the range outline
// all start their day sums here.
constexpr float kHeaderEnd = kAgendaWeekGap + kAgendaHeaderBand;
// Added to a day number so that days before day 0 also give a valid unsigned id.
constexpr std::uint64_t kWeekIdBias = std::uint64_t{1} << 31;

// min(max(v, lo), hi); NaN gives `lo`. Unlike std::clamp it accepts lo > hi
// (hi wins), as the text-size rules can produce.
float clampf(float v, float lo, float hi) { return std::min(!(v >= lo) ? lo : v, hi); }

// Stops at the largest value instead of wrapping to 0.
void bump(std::uint64_t& counter) {
  if (counter < std::numeric_limits<std::uint64_t>::max()) ++counter;
}

// The first and the last Monday the anchor may take (weeks whose seven days
// and neighbours stay within the supported dates).
Day first_monday() {
  static const Day d = [] {
    const Day first = *qt::days_from_civil(qt::kMinYear, 1, 1);
    // Weekdays count from Monday = 0. If 1 January is a Wednesday (2), (7 - 2) % 7 = 5 days lead
    // to the first Monday; if it is a Monday the term is 0. Two further weeks are left as room for
    // neighbours.
    return first + (7 - static_cast<Day>(qt::weekday_of(first))) % 7 + 14;
  }();
  return d;
}
Day last_monday() {
  static const Day d = [] {
    const Day last = *qt::days_from_civil(qt::kMaxYear, 12, 31);
    // Goes back to the Monday on or before the last day, then two more weeks, mirroring the lower
    // limit.
    return last - static_cast<Day>(qt::weekday_of(last)) - 14;
  }();
  return d;
}
// Moves by whole weeks, so a Monday stays a Monday. The limits are counted from `monday` itself,
// which also pulls in a start outside the range: three weeks before the first allowed Monday `lo`
// is 3, so even a move of 0 lands on that Monday.
Day clamp_monday(Day monday, std::int64_t weeks) {
  const std::int64_t lo = (first_monday() - monday) / 7, hi = (last_monday() - monday) / 7;
  return monday + 7 * std::clamp(weeks, lo, hi);
}

std::string format_day(const CalendarTexts& texts, std::string_view pattern, Day day) {
  const auto items = format_date_localized(texts, pattern, day);
  return qt::format_date_items(items, qt::LocalDateTime{day, 0, 0});
}

qc::Rgba opaque(const Rgb3& c) { return {c[0], c[1], c[2], 1.0f}; }

// Logical pixels (from a list's top-left, y down) into that list's paint
// units (centre 0, y up).
struct Mapper {
  float left = 0, top = 0, px_x = 0, px_y = 0;  // paint units of the list's top-left corner
  float x(float lp) const { return left + lp * px_x; }
  float y(float lp) const { return top - lp * px_y; }
  // Takes the four edges, not a position and a size. The y flip affects only the centre, so the
  // size stays positive.
  LayoutRect rect(float l, float t, float r, float b) const {
    return {{(x(l) + x(r)) * 0.5f, (y(t) + y(b)) * 0.5f}, {(r - l) * px_x, (b - t) * px_y}};
  }
};

void push_fill(qc::PaintList& list, const Mapper& mp, float l, float t, float r, float b, const qc::Rgba& colour) {
  // The negated comparisons also reject NaN edges, which `r <= l` would let through.
  if (!(r > l) || !(b > t)) return;
  const LayoutRect q = mp.rect(l, t, r, b);
  qc::paint_push_rect(qc::plain_fill(q.center.x, q.center.y, q.size.x, q.size.y, colour), list);
}

// One line, start-aligned and vertically centred, shortened with "..." to
// its box rather than clipped: a clip inside the scrolled content would stay
// behind when a scroll moves the drawing as a translation.
void paint_label(qc::PaintList& list, std::string text, const LayoutRect& box, std::uint32_t colour, float font,
                 float line, const ViewportMetrics& v, std::uint8_t runs_flag = 0) {
  if (!(box.size.x > 0.0f) || !(box.size.y > 0.0f)) return;
  quorrel_text::QuorrelText t(std::move(text));
  t.vertical_align = 2;
  t.font_size = font;
  t.line_height = line;
  t.colour = colour;
  t.runs_flag = runs_flag;
  t.layout_flags = 1;
  t.overflow = 3;
  t.align = 0;
  (void)qc::paint_list_append(list, quorrel_text::text_widget_paint(t, box, v));
}

// The agenda's logical size and its paint units per logical pixel.
struct Frame {
  float w = 0, h = 0;        // logical px
  float px_x = 0, px_y = 0;  // paint units per logical px
  float logical_surface_width = 0;
};
// Divides by the viewport size and by the units derived from it, so check `month_frame_drawable`
// first, as the callers do. With 1000 px at scale 2 a logical pixel is 0.004 units, and a frame 2
// units wide is 500 logical px.
Frame frame_of(const LayoutRect& local, const ViewportMetrics& m) {
  Frame f;
  f.px_x = 2.0f * m.scale / m.width_px;
  f.px_y = 2.0f * m.scale / m.height_px;
  f.w = local.size.x / f.px_x;
  f.h = local.size.y / f.px_y;
  f.logical_surface_width = m.width_px / m.scale;
  return f;
}

// A local paint point in logical px from the agenda's top-left.
Vec2 to_logical(Vec2 p, const LayoutRect& local, const Frame& f) {
  return {(p.x - (local.center.x - local.size.x / 2)) / f.px_x, ((local.center.y + local.size.y / 2) - p.y) / f.px_y};
}

bool surfaces_differ(const ViewportMetrics& a, const ViewportMetrics& b) {
  return a.width_px != b.width_px || a.height_px != b.height_px || a.scale != b.scale;
}

// A busy block has no event id, so calendar, times and the all-day flag identify it. Blocks equal
// in all four share one key.
MonthGridBarKey tap_key(const DayItem& row) {
  if (row.event_id) return *row.event_id;
  return BusyKey{row.calendar_id, row.start_ms, row.end_ms, row.all_day};
}

}  // namespace

// ----- geometry and texts ----------------------------------------------------

float agenda_row_height(float logical_surface_width, float text_scale) {
  // A surface 760 logical px wide at text scale 1 gives rows of 20 px. At 1520 px the factor is
  // held to 1.2 and rows are 24 px; at 300 px it is raised to 0.9 and they are 18 px.
  const float f = clampf(std::max(logical_surface_width, 1.0f) / 760.0f * text_scale, 0.9f, 1.2f);
  return clampf(20.0f * f, 16.0f, 24.0f);
}

float agenda_day_height(std::size_t rows, float row_height) {
  if (rows == 0) return kAgendaDayMin;
  const float n = static_cast<float>(rows);
  // n rows have n - 1 gaps between them. Days with few rows are still held to the minimum height.
  return std::max(kAgendaDayMin, kAgendaRowTop + n * row_height + (n - 1.0f) * kAgendaRowGap + kAgendaRowBottom);
}

float agenda_date_column_width(float agenda_width) {
  // The column is 108 px from an agenda width of 640 px upwards and narrows to 74 px at 380 px; at
  // 510 px `m` is 0.5 and it is 91 px. On very small widths 45 % of the agenda is the limit, so
  // 100 px gives 45 px.
  const float m = clampf((640.0f - agenda_width) / 260.0f, 0.0f, 1.0f);
  return std::min(108.0f - 34.0f * m, 0.45f * agenda_width);
}

std::string agenda_week_title(const CalendarTexts& texts, Day monday) {
  // Only the Sunday carries the year, so a week across New Year shows the later year.
  return format_day(texts, "%-d %b", monday) + " - " + format_day(texts, "%-d %b %Y", monday + 6);
}

std::string agenda_day_label(const CalendarTexts& texts, Day day) { return format_day(texts, "%a %-d %b", day); }

std::string agenda_row_text(const DayItem& row, bool has_store, const TimeZone* zone) {
  // A busy block's label is only its start time (or "Busy" when all day);
  // its title is "Busy".
  DayItem titled = row;
  if (!row.event_id) titled.label = std::string(daxo_app_shared::ui_text(8, 71));
  if (!has_store || row.all_day) return titled.label;
  const auto first = day_item_start_date(row, zone);
  const auto last = day_item_last_date(row, zone);
  // An item that covers several dates, or whose dates cannot be worked out, shows its label alone.
  if (!first || !last || *first != *last) return titled.label;
  return day_view_box_label(titled, zone);
}

AgendaWeekSlice agenda_week_slice(float week_height, float week_top, float frame_height) {
  const float chunk = std::max(frame_height, kAgendaSliceMin);
  // Weeks not much higher than the frame are drawn whole, which the default slice stands for.
  // Sizes that are not finite take the same way, before any rounding is done with them.
  if (!(week_height > frame_height + 2.0f * chunk) || !std::isfinite(week_height) || !std::isfinite(week_top) ||
      !std::isfinite(chunk)) {
    return {};
  }
  // The frame in the week's own coordinates, grown by a chunk at each side
  // and widened to whole chunks.
  const float need_top = -week_top - chunk, need_bottom = -week_top + frame_height + chunk;
  // Rounding to whole chunks keeps the slice, and with it the cached drawing, unchanged over small
  // scrolls. With frame and chunk at 600 and a week 5000 high whose top is at -1500, the need is
  // 900 to 2700 and the slice 600 to 3000. At -1700 the need is 1100 to 2900, which gives the same
  // slice.
  AgendaWeekSlice slice{std::floor(need_top / chunk) * chunk, std::ceil(need_bottom / chunk) * chunk};
  if (slice.top <= 0.0f && slice.bottom >= week_height) return {};
  return slice;
}

std::uint64_t agenda_week_id(Day monday) { return static_cast<std::uint64_t>(monday) + kWeekIdBias; }

Day agenda_week_of_id(std::uint64_t id) {
  // The range is checked before the cast to a signed day, and the resulting day once more after
  // removing the bias. A bad id ends the program instead of yielding a wrong week.
  if (id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    daxo::abort_with("retained agenda week id must be valid");
  }
  const Day day = static_cast<Day>(id) - static_cast<Day>(kWeekIdBias);
  if (!qt::day_in_range(day)) daxo::abort_with("retained agenda week id must be valid");
  return day;
}

// ----- the widget --------------------------------------------------------------

struct QuorrelCalendarAgenda::Hit {
  // Both fields empty means a week's gap or header. A day alone means blank space or the date
  // column of that day, and a day with a key means one of its rows.
  OptDay day;
  std::optional<MonthGridBarKey> key;
};

// Members are initialised in declaration order. The fallback for `state_` reads `o.clock`, which
// `clock_` moves from, so `state_` has to stay declared ahead of `clock_`.
QuorrelCalendarAgenda::QuorrelCalendarAgenda(AgendaViewOptions o)
    : texts_(o.texts),
      style_set_(std::move(o.style_set)),
      state_(o.month_state ? std::move(o.month_state) : make_month_view_state(o.clock)),
      store_(std::move(o.store)),
      on_event_tap_(std::move(o.on_event_tap)),
      clock_(std::move(o.clock)),
      wall_clock_ms_(o.wall_clock_ms ? std::move(o.wall_clock_ms)
                                     : std::function<std::int64_t()>(calendar_system_wall_ms)) {
  const CalendarViewStyle st = style();
  text_sizes_ = st.text_sizes;
  text_scale_ = st.text_scale;
  const Day today = agenda_today();
  // The view opens on the current week even when the selected day lies in another one.
  anchor_ = clamp_monday(month_week_start_of(today, 0), 0);
  // Day number 0 stands for no choice; it and days that are not valid dates fall back to today.
  selected_ = o.selected_day != 0 && qt::civil_from_days(o.selected_day) ? o.selected_day : today;
}

qc::TypeId128 QuorrelCalendarAgenda::type_id() const { return qc::widget_type_id<QuorrelCalendarAgenda>(); }

const TimeZone* QuorrelCalendarAgenda::zone() const { return store_ ? calendar_display_time_zone(*store_) : nullptr; }

// Reads the current theme at each call. `paint` compares the result with the style of the retained
// drawings to notice a theme change.
CalendarViewStyle QuorrelCalendarAgenda::style() const {
  const auto theme = daxo_app_shared::appthemes::current_theme();
  return style_set_ ? calendar_view_style_choose(*style_set_, theme) : calendar_view_style_from_theme(theme);
}

Day QuorrelCalendarAgenda::agenda_today() const { return qt::today_in_zone(zone(), wall_clock_ms_()); }

std::shared_ptr<const std::vector<DayItem>> QuorrelCalendarAgenda::agenda_day_rows(Day date) {
  static const auto kEmpty = std::make_shared<const std::vector<DayItem>>();
  if (!store_) return kEmpty;
  // The generation is read before the query. If the store changes in between, newer rows are filed
  // under the older number, and the next call sees a different generation and drops them; the
  // reverse order could keep old rows as current.
  const std::uint64_t generation = calendar_store_generation(*store_);
  // Cache → store: the query takes the store's lock inside this one.
  std::lock_guard<std::mutex> lock(rows_mutex_);
  if (generation != rows_generation_) {
    rows_.clear();
    rows_generation_ = generation;
  }
  if (const auto found = rows_.find(date); found != rows_.end()) return found->second;
  auto rows = std::make_shared<const std::vector<DayItem>>(query_event_rows_by_day_key_range(*store_, date, date));
  // A full cache is emptied as a whole. Lists that callers still hold stay alive through their
  // shared pointers.
  if (rows_.size() >= kAgendaCachedDates) rows_.clear();
  rows_.emplace(date, rows);
  return rows;
}

// Depends on the row count of each of the seven days, so the first call for a week queries the
// store for all of them.
float QuorrelCalendarAgenda::week_height(Day monday, const ViewportMetrics& m) {
  const float rh = agenda_row_height(m.width_px / m.scale, text_scale_);
  float h = kHeaderEnd;
  for (int d = 0; d < 7; ++d) h += agenda_day_height(agenda_day_rows(monday + d)->size(), rh);
  return h;
}

std::int64_t QuorrelCalendarAgenda::walk_offset(float delta, const ViewportMetrics& m) {
  // The offset is how far the frame's top lies below the anchor week's top. With offset 100, a
  // move of 500 and an anchor week 400 high, `p` is 600: the anchor goes one week on and 200
  // remains.
  float p = offset_ + delta;
  std::int64_t k = 0;
  for (int i = 0; i < kAgendaWeekWalk && anchor_ + 7 * k < last_monday(); ++i) {
    const float hh = week_height(anchor_ + 7 * k, m);
    if (!(std::isfinite(hh) && hh > kTiny && hh <= p)) break;
    p -= hh;
    ++k;
  }
  for (int i = 0; i < kAgendaWeekWalk && anchor_ + 7 * (k - 1) > first_monday(); ++i) {
    const float hh = week_height(anchor_ + 7 * (k - 1), m);
    // Steps back only once the whole previous week has been passed. An offset of -50 above a week
    // 400 high stays -50 with the same anchor, so small negative offsets are normal here.
    if (!(std::isfinite(hh) && hh > kTiny && p <= -hh)) break;
    p += hh;
    --k;
  }
  // The remainder is held to the offset limits after the anchor steps have been taken out. The
  // result is the signed number of weeks the anchor moved, 0 for a scroll within it.
  offset_ = clampf(p, lower_, upper_);
  if (k != 0) anchor_ = clamp_monday(anchor_, k);
  return k;
}

std::vector<AgendaPlacedWeek> QuorrelCalendarAgenda::walk_weeks(float height_lp, const ViewportMetrics& m,
                                                                bool extended) {
  std::vector<AgendaPlacedWeek> down, up;
  // Placed from the anchor's top (content coordinates, independent of the
  // offset) and tested at the current offset.
  float content = 0.0f;
  for (int i = 0; i < kAgendaWeekWalk; ++i) {
    const Day monday = anchor_ + 7 * i;
    // Weeks may be drawn up to two beyond the last possible anchor; the anchor limits leave
    // exactly that room inside the supported dates.
    if (monday > last_monday() + 14) break;
    const float hh = week_height(monday, m);
    const float top = content - offset_;
    // The extended walk also takes weeks outside the frame by no more than their own height, so a
    // short scroll finds its neighbours already drawn. With offset 50, a previous week 400 high
    // ends at -50: it is kept when extended and left out otherwise.
    const float grow = extended ? hh : 0.0f;
    if (top > height_lp + grow) break;
    if (top + hh >= -grow && top <= height_lp + grow) down.push_back({monday, content, hh});
    content += hh;
  }
  content = 0.0f;
  for (int i = 1; i <= kAgendaWeekWalk; ++i) {
    const Day monday = anchor_ - 7 * i;
    if (monday < first_monday() - 14) break;
    const float hh = week_height(monday, m);
    content -= hh;
    const float top = content - offset_;
    const float grow = extended ? hh : 0.0f;
    if (top + hh >= -grow && top <= height_lp + grow) up.push_back({monday, content, hh});
    if (top < -grow) break;
  }
  // The upward walk collects the nearest week first, so it is reversed to give one list from top
  // to bottom. Callers rely on that for the earliest and latest week.
  std::vector<AgendaPlacedWeek> out(up.rbegin(), up.rend());
  out.insert(out.end(), down.begin(), down.end());
  return out;
}

std::vector<AgendaPlacedWeek> QuorrelCalendarAgenda::visible_weeks(const LayoutRect& local, const ViewportMetrics& m) {
  if (!month_frame_drawable(local, m)) return {};
  return walk_weeks(frame_of(local, m).h, m, true);
}

AgendaWeekCounters QuorrelCalendarAgenda::counters() {
  std::lock_guard<std::mutex> lock(retained_mutex_);
  return counters_;
}

std::vector<Day> QuorrelCalendarAgenda::retained_weeks() {
  std::lock_guard<std::mutex> lock(retained_mutex_);
  std::vector<Day> out;
  for (const RetainedAgendaWeek& r : retained_) out.push_back(agenda_week_of_id(r.week_id));
  return out;
}

// Keeps the centre in the window. The range outline, the edge scroll and the pointer handlers use
// it to change between local and window points, so it must be current before they run.
void QuorrelCalendarAgenda::on_placed(const LayoutRect& placed, const ViewportMetrics& m) {
  origin_ = placed.center;
  last_frame_ = placed;
  last_viewport_ = m;
}

// The extent is reported as infinite because the list has no total height. Before a viewport is
// known the offset comes out as 0 instead of dividing by zero.
std::optional<qc::ScrollMetrics> QuorrelCalendarAgenda::scroll_metrics() const {
  const float px_y = last_viewport_.height_px > 0.0f ? 2.0f * last_viewport_.scale / last_viewport_.height_px : 0.0f;
  return qc::ScrollMetrics{offset_ * px_y, std::numeric_limits<float>::infinity(), last_frame_.size.y};
}

// Draws one week around its own centre, without the scroll offset, so the result can be cached and
// placed anywhere. Whatever influences the drawing must also be part of the key or the style
// comparison in `paint`, or an outdated drawing would be reused.
qc::PaintList QuorrelCalendarAgenda::build_week(Day monday, float week_w, float week_h, Day today,
                                                const CalendarViewStyle& st, const ViewportMetrics& v,
                                                const AgendaWeekSlice& slice) {
  // Whether the part from `a` to `b` (logical px from the week's top) meets
  // the slice drawn.
  const auto meets = [&](float a, float b) { return slice.whole() || (b >= slice.top && a <= slice.bottom); };
  qc::PaintList list;
  const float px_x = 2.0f * v.scale / v.width_px, px_y = 2.0f * v.scale / v.height_px;
  const Mapper mp{-week_w * px_x / 2, week_h * px_y / 2, px_x, px_y};
  const float logical_w = v.width_px / v.scale;
  const float rh = agenda_row_height(logical_w, text_scale_);
  const float hair = 1.0f / v.scale;  // one physical pixel

  // Header band and its range text.
  const float f = clampf(std::min(logical_w, week_w) / 760.0f * text_scale_, 0.72f, 1.2f);
  const CalendarTextSizes& ts = text_sizes_;
  if (meets(kAgendaWeekGap, kHeaderEnd)) {
    push_fill(list, mp, 0, kAgendaWeekGap, week_w, kHeaderEnd, opaque(st.header_fill));
    paint_label(list, agenda_week_title(texts_, monday), mp.rect(10, kAgendaWeekGap, week_w - 10, kHeaderEnd),
                st.title_text, clampf(14.0f * f, ts.min_font, ts.max_font),
                clampf(18.0f * f, ts.min_line, ts.max_line), v);
  }
  // Day labels use the theme's limits less one pixel, but not below 1.
  const float label_font = clampf(13.0f * f, std::max(ts.min_font - 1.0f, 1.0f), std::max(ts.max_font - 1.0f, 1.0f));
  const float label_line = clampf(17.0f * f, std::max(ts.min_line - 1.0f, 1.0f), std::max(ts.max_line - 1.0f, 1.0f));

  const auto colours = store_ ? calendar_store_colour_map(*store_)
                              : std::unordered_map<std::string, std::array<float, 3>>{};
  const TimeZone* z = zone();
  const float column = std::min(agenda_date_column_width(week_w), week_w);
  const float area_l = column + kAgendaInset, area_r = week_w - kAgendaInset;
  // The lower limit for row text is two above the theme's minimum, capped at the maximum so the
  // two cannot cross.
  const float lo = std::min(ts.min_font + 2.0f, ts.max_font), hi = ts.max_font;
  const float line_lo = std::min(ts.min_line + 2.0f, ts.max_line);

  float y = kHeaderEnd;
  for (int d = 0; d < 7; ++d) {
    const Day day = monday + d;
    const auto rows = agenda_day_rows(day);
    const float dh = agenda_day_height(rows->size(), rh);
    // A skipped day still adds its height, or the days after it would move up.
    if (!meets(y, y + dh)) {
      y += dh;
      continue;
    }
    // Today's fill takes precedence over the selection, and both over the weekend, which is day
    // index 5 and 6.
    const Rgb3& fill = day == today       ? st.today_fill
                       : day == selected_ ? st.selected_fill
                       : d >= 5           ? st.weekend_fill
                                          : st.weekday_fill;
    push_fill(list, mp, 0, y, week_w, y + dh, opaque(fill));
    // Today's fill hides the selection when both fall on one day, so a second rectangle in the
    // selected colour shows it.
    if (day == today && day == selected_) {
      qc::paint_push_rounded_rect(list, mp.rect(0, y, week_w, y + dh), v, {0, 0, 0, 0}, {0, 0, 0, 0},
                                  opaque(st.selected_fill), 2.0f, {1, 1, 1, 1}, 0);
    }
    // Days draw only their bottom line; the first one also needs a top line against the header.
    if (d == 0) push_fill(list, mp, 0, y, week_w, y + hair, opaque(st.grid_line));
    push_fill(list, mp, 0, y + dh - hair, week_w, y + dh, opaque(st.grid_line));
    push_fill(list, mp, column - hair, y, column, y + dh, opaque(st.grid_line));
    paint_label(list, agenda_day_label(texts_, day),
                mp.rect(10, y + kAgendaInset, column - 10, y + std::min(dh - kAgendaInset, kAgendaInset + label_line)),
                st.day_number_text, label_font, label_line, v);

    // The rows meeting the slice (rows are evenly spaced: no walk over the
    // rows before them).
    std::size_t first_row = 0, end_row = rows->size();
    if (!slice.whole()) {
      const float pitch = rh + kAgendaRowGap;
      // Estimates the first row whose bottom reaches the slice. With rows of 20, gaps of 4, row 0
      // at 100 to 120 and a slice from 200, 80 / 24 rounds down to 3. Row 3 ends at 192 and is
      // dropped by `meets` in the loop; row 4 ends at 216 and is drawn.
      const float before = std::floor((slice.top - (y + kAgendaRowTop + rh)) / pitch);
      const float upto = std::floor((slice.bottom - (y + kAgendaRowTop)) / pitch) + 1.0f;
      const float count = static_cast<float>(rows->size());
      // Limited to the row count while still a float, because converting a negative or too large
      // float to an integer is undefined.
      first_row = before > 0.0f ? static_cast<std::size_t>(std::min(before, count)) : 0;
      end_row = upto > 0.0f ? static_cast<std::size_t>(std::min(upto, count)) : 0;
    }
    for (std::size_t j = first_row; j < end_row; ++j) {
      const DayItem& row = (*rows)[j];
      const float top = y + kAgendaRowTop + static_cast<float>(j) * (rh + kAgendaRowGap);
      if (!(area_r > area_l)) break;
      if (!meets(top, top + rh)) continue;
      const auto found = colours.find(row.calendar_id);
      const Rgb3 colour = found != colours.end() ? found->second : st.default_event;
      // An item without a known start counts as starting on this day, and its end is not allowed
      // before its start. The box is then told whether the item continues from an earlier day or
      // into a later one.
      const Day first = day_item_start_date(row, z).value_or(day);
      const Day last = std::max(day_item_last_date(row, z).value_or(first), first);
      const LayoutRect box = mp.rect(area_l, top, area_r, top + rh);
      (void)rasterize_event_box(list, {box.center.x, box.center.y, box.size.x, box.size.y}, first < day, last > day, v,
                                rh, colour);
      const float inner_w = area_r - area_l - 6.0f, inner_h = rh - 4.0f;
      if (!(inner_w > 0.0f) || !(inner_h > 0.0f)) continue;
      std::string text = agenda_row_text(row, store_.has_value(), z);
      const float u = std::max(rh - 4.0f, 1.0f);
      // The smallest of three sizes wins: two from the row height, one from the estimated text
      // width. With rows of 20 px `u` is 16, giving 11.52 and 12.8 before the limits. Each is held
      // to `lo`, so a long text may still not fit and is then shortened by `paint_label`.
      const float size = std::min({clampf(0.72f * u, lo, hi), clampf(u / 1.25f, lo, hi),
                                   clampf(inner_w / std::max(estimate_text_width(text, 1.0f), 1.0f), lo, hi)});
      const float line = clampf(1.25f * size, line_lo, ts.max_line);
      paint_label(list, std::move(text), {box.center, {inner_w * px_x, inner_h * px_y}}, contrast_text_colour(colour),
                  size, line, v, row.is_special_day ? 1 : 0);
    }
    y += dh;
  }
  return list;
}

qc::PaintList QuorrelCalendarAgenda::paint(const LayoutRect& local, const ViewportMetrics& v) {
  // Leaves before any request is taken, so a pending jump to today waits for a frame that can be
  // drawn.
  if (!month_frame_drawable(local, v)) return {};
  const Frame f = frame_of(local, v);
  const Day today = agenda_today();

  // The page's go-to-today request: today's week at the top, today selected.
  if (month_view_take_jump_to_today(*state_)) {
    anchor_ = clamp_monday(month_week_start_of(today, 0), 0);
    selected_ = today;
    offset_ = clampf(0.0f, lower_, upper_);
  }
  // A new surface keeps the same fraction of the anchor week at the top.
  if (seen_surface_ && surfaces_differ(*seen_surface_, v)) {
    const ViewportMetrics old = *seen_surface_;
    // A negative offset lies in the week before the anchor. That week becomes the anchor first, so
    // the fraction below falls between 0 and 1: -50 with a previous week 400 high becomes 350.
    if (offset_ < 0.0f && anchor_ > first_monday()) {
      anchor_ -= 7;
      offset_ += week_height(anchor_, old);
    }
    const float old_h = week_height(anchor_, old), new_h = week_height(anchor_, v);
    if (old_h > kTiny && std::isfinite(old_h) && std::isfinite(new_h)) {
      // At offset 100 in a week 400 high that is now 600 high, the new offset is 150, a quarter of
      // the week in both cases.
      offset_ = clampf(new_h * clampf(offset_ / old_h, 0.0f, 1.0f), lower_, upper_);
    }
  }
  seen_surface_ = v;
  // A range handle dragged near an edge scrolls, and the range follows.
  const LayoutRect window{origin_, local.size};
  if (const auto step = month_view_edge_scroll_step(*state_, window, v)) {
    (void)walk_offset(step->first / f.px_y, v);
    // Looked up after the scroll, so the range extends to the day now under the pointer and not
    // the one that was there before.
    const Vec2 at{step->second.x - origin_.x, step->second.y - origin_.y};
    month_view_drag_range_to(*state_, agenda_view_item_at(at, local, v));
  }

  const std::vector<AgendaPlacedWeek> weeks = walk_weeks(f.h, v, true);
  {
    Day earliest = anchor_, latest = anchor_;
    if (!weeks.empty()) earliest = weeks.front().monday, latest = weeks.back().monday;
    // The main month is that of the anchor week's Thursday, the month that holds at least four of
    // its seven days. The other two come from the first Monday and the last Sunday drawn.
    month_view_publish_visible_months(
        *state_, VisibleMonths{month_first_of_month(anchor_ + 3), month_first_of_month(earliest),
                               month_first_of_month(latest + 6)});
  }

  const CalendarViewStyle st = style();
  const std::uint64_t generation = store_ ? calendar_store_generation(*store_) : 0;
  std::map<std::uint64_t, RetainedAgendaWeek> old;
  bool style_changed = false;
  {
    std::lock_guard<std::mutex> lock(retained_mutex_);
    for (RetainedAgendaWeek& r : retained_) {
      (void)agenda_week_of_id(r.week_id);
      // Entries move into a map by week id. Those not picked up again below are released with the
      // map when painting ends.
      old.emplace(r.week_id, std::move(r));
    }
    retained_.clear();
    // The style is not part of the week key, so a change in it rejects all retained drawings at
    // once.
    style_changed = !retained_style_ || !(*retained_style_ == st);
    retained_style_ = st;
  }
  // Week drawings are built outside the retained lock (building queries the
  // store through the day-rows cache).
  std::vector<RetainedAgendaWeek> now;
  std::vector<AgendaWeekSlice> slices;
  AgendaWeekCounters delta;
  const float content_top = f.h / 2 * f.px_y;  // the anchor's top in the scrolled child
  for (const AgendaPlacedWeek& wk : weeks) {
    const bool selected_in = selected_ >= wk.monday && selected_ <= wk.monday + 6;
    const bool today_in = today >= wk.monday && today <= wk.monday + 6;
    const AgendaWeekSlice slice = agenda_week_slice(wk.height, wk.top - offset_, f.h);
    slices.push_back(slice);
    // The selected day and today enter only the keys of the weeks that contain them. Moving the
    // selection therefore rebuilds the week it leaves and the week it enters, while the others are
    // reused.
    const AgendaWeekKey key{generation, v.scale, v.width_px, v.height_px, f.w, selected_in ? selected_ : 0,
                            today_in ? today : 0, slice};
    const std::uint64_t id = agenda_week_id(wk.monday);
    RetainedAgendaWeek entry;
    const auto found = old.find(id);
    if (found != old.end() && found->second.key == key && !style_changed) {
      entry = std::move(found->second);
      bump(delta.reused);
    } else {
      if (found != old.end()) bump(delta.stale);
      entry.week_id = id;
      entry.key = key;
      entry.drawing =
          std::make_shared<const qc::PaintList>(build_week(wk.monday, f.w, wk.height, today, st, v, slice));
      // Each built drawing gets a new id and a reused one keeps its own, so the layer key changes
      // together with the drawing.
      entry.drawing_id = next_calendar_drawing_id();
      bump(delta.built);
    }
    entry.center_x = 0.0f;
    // Recomputed for reused weeks too, since a change of anchor moves them. The scroll offset is
    // left out here and applied once, to the child that holds all weeks.
    entry.center_y = content_top - (wk.top + wk.height / 2) * f.px_y;
    now.push_back(std::move(entry));
  }

  qc::PaintList moving;
  for (std::size_t i = 0; i < now.size(); ++i) {
    qc::PaintChild layer;
    layer.cached_layer = now[i].drawing;
    layer.layer_key = now[i].drawing_id;
    // `now` and `weeks` were filled in the same order, so an index means the same week in both.
    layer.placement = {now[i].center_x, now[i].center_y, local.size.x, weeks[i].height * f.px_y};
    moving.children.push_back(std::move(layer));
  }
  {
    std::lock_guard<std::mutex> lock(retained_mutex_);
    retained_ = std::move(now);
    const auto add = [](std::uint64_t& c, std::uint64_t by) {
      // Compared with the maximum less `by`, so the test itself cannot overflow.
      c = c > std::numeric_limits<std::uint64_t>::max() - by ? std::numeric_limits<std::uint64_t>::max() : c + by;
    };
    add(counters_.built, delta.built);
    add(counters_.reused, delta.reused);
    add(counters_.stale, delta.stale);
  }

  // The scrolled child moves under the frame's fixed clip.
  qc::PaintList clip;
  qc::PaintChild keyed;
  // A scroll translation names this key to move the weeks without a repaint. The clip belongs to
  // the outer child and stays in place.
  keyed.key = kAgendaScrollChildKey;
  keyed.list = std::make_unique<qc::PaintList>(std::move(moving));
  keyed.placement = {0.0f, offset_ * f.px_y, local.size.x, local.size.y};
  clip.children.push_back(std::move(keyed));
  qc::PaintList root;
  qc::PaintChild frame_child;
  frame_child.list = std::make_unique<qc::PaintList>(std::move(clip));
  frame_child.placement = {0.0f, 0.0f, local.size.x, local.size.y};
  frame_child.clip = 1;
  root.children.push_back(std::move(frame_child));

  // The range outline over the day blocks of every drawn week.
  if (month_view_range_active(*state_)) {
    std::vector<MonthDayCell> cells;
    const float rh = agenda_row_height(f.logical_surface_width, text_scale_);
    const float rect_top = origin_.y + local.size.y / 2;
    for (const AgendaPlacedWeek& wk : weeks) {
      // From content position to position in the frame, then past the gap and header to the first
      // day. The cells themselves are in window units.
      float y = wk.top - offset_ + kHeaderEnd;
      for (int d = 0; d < 7; ++d) {
        const float dh = agenda_day_height(agenda_day_rows(wk.monday + d)->size(), rh);
        cells.push_back({wk.monday + d, origin_.x, rect_top - (y + dh / 2) * f.px_y, local.size.x, dh * f.px_y});
        y += dh;
      }
    }
    paint_range_outline(*state_, root, cells, window, v, st, true, {texts_.new_label, texts_.cancel}, origin_);
  }

  // Records what a later scroll has to match before this drawing may be moved: anchor, frame
  // height, store generation, surface, weeks and slices.
  Drawn drawn{anchor_, f.h, generation, v, {}, std::move(slices)};
  for (const AgendaPlacedWeek& wk : weeks) drawn.weeks.push_back(wk.monday);
  drawn_ = std::move(drawn);
  last_frame_.size = local.size;
  last_viewport_ = v;
  return root;
}

bool QuorrelCalendarAgenda::agenda_scroll_by(const ViewportMetrics& m, float delta) {
  // A scroll ends any press, even when the delta is then rejected below.
  month_view_clear_press(*state_);
  month_view_cancel_press(*state_);
  // The full-window frame stands in for the agenda's own here, since only the viewport needs
  // testing.
  if (!std::isfinite(delta) || !month_frame_drawable({{0, 0}, {2, 2}}, m)) return false;
  const float old = offset_;
  // Drawn weeks are placed relative to the anchor, so once it changes the old drawing cannot be
  // moved into position and a repaint is asked for.
  if (walk_offset(delta, m) != 0) {
    change_ = AgendaScrollChange{false, 0.0f, anchor_};
    return true;
  }
  // The retained drawing may only be moved while it still holds exactly the
  // weeks a paint at the new offset would draw (and so covers the viewport)
  // and the store is unchanged since; otherwise the controller repaints.
  bool translation = false;
  const std::uint64_t generation = store_ ? calendar_store_generation(*store_) : 0;
  if (drawn_ && drawn_->anchor == anchor_ && drawn_->generation == generation &&
      !surfaces_differ(drawn_->surface, m)) {
    const std::vector<AgendaPlacedWeek> weeks = walk_weeks(drawn_->height_lp, m, true);
    translation = weeks.size() == drawn_->weeks.size() &&
                  std::equal(weeks.begin(), weeks.end(), drawn_->weeks.begin(),
                             [](const AgendaPlacedWeek& a, Day b) { return a.monday == b; });
    // A week drawn in part still holds what the frame shows at the new
    // offset.
    for (std::size_t i = 0; translation && i < weeks.size(); ++i) {
      // The frame's top in this week's own coordinates. A week at content position 1000 with
      // offset 1200 and a frame 600 high must hold 200 to 800 of itself.
      const float top = offset_ - weeks[i].top;
      translation = i < drawn_->slices.size() &&
                    drawn_->slices[i].holds(std::max(top, 0.0f), std::min(top + drawn_->height_lp, weeks[i].height));
    }
  }
  // Reports the distance actually moved, which is shorter than `delta` when an offset limit was
  // reached.
  change_ = AgendaScrollChange{translation, offset_ - old, anchor_};
  return true;
}

std::optional<AgendaScrollChange> QuorrelCalendarAgenda::take_scroll_change() {
  auto change = std::exchange(change_, std::nullopt);
  // The range outline is painted outside the scrolled child, so moving that child alone would
  // leave the outline behind.
  if (change && month_view_range_active(*state_)) change->translation = false;
  return change;
}

// At scale 2 and a height of 1000 px, 0.1 units are 0.1 × 1000 / 4 = 25 logical px.
bool QuorrelCalendarAgenda::scroll_by(const ViewportMetrics& m, float delta) {
  // Paint units (y up) to logical pixels.
  return agenda_scroll_by(m, delta * m.height_px / (2.0f * m.scale));
}
bool QuorrelCalendarAgenda::apply_scroll(const ViewportMetrics& m, float delta) { return scroll_by(m, delta); }

std::optional<qc::ScrollTranslation> QuorrelCalendarAgenda::take_scroll_translation() {
  const auto change = take_scroll_change();
  // The change has been consumed by now even when no translation is returned, so one scroll is
  // reported once.
  if (!change || !change->translation || !drawn_) return std::nullopt;
  const ViewportMetrics& s = drawn_->surface;
  return qc::ScrollTranslation{kAgendaScrollChildKey, {0.0f, change->delta * 2.0f * s.scale / s.height_px}};
}

// An active range keeps frames coming, because the scroll at an edge advances inside `paint`.
bool QuorrelCalendarAgenda::is_animating() const { return month_view_range_active(*state_); }

bool QuorrelCalendarAgenda::take_scene_request() { return month_view_take_repaint(*state_); }

std::optional<Instant> QuorrelCalendarAgenda::next_repaint_deadline() const {
  // Without a drawable frame there is nothing to refresh, so no wake-up is asked for.
  if (!month_frame_drawable(last_frame_, last_viewport_)) return std::nullopt;
  // Today's fill moves to the next date at local midnight of the store's zone.
  return calendar_next_midnight(zone(), wall_clock_ms_(), clock_());
}

std::optional<QuorrelCalendarAgenda::Hit> QuorrelCalendarAgenda::hit(Vec2 p, const LayoutRect& local,
                                                                     const ViewportMetrics& m) {
  if (!month_frame_drawable(local, m) || !std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  const Frame f = frame_of(local, m);
  const Vec2 lp = to_logical(p, local, f);
  if (lp.x < 0.0f || lp.x > f.w || lp.y < 0.0f || lp.y > f.h) return std::nullopt;
  const float rh = agenda_row_height(f.logical_surface_width, text_scale_);
  // Without the extension, since a point inside the frame can only meet weeks that are in view.
  for (const AgendaPlacedWeek& wk : walk_weeks(f.h, m, false)) {
    const float top = wk.top - offset_;
    if (lp.y < top || lp.y > top + wk.height) continue;
    if (lp.y < top + kHeaderEnd) return Hit{};  // the gap and the header band
    float y = top + kHeaderEnd;
    for (int d = 0; d < 7; ++d) {
      const Day day = wk.monday + d;
      const auto rows = agenda_day_rows(day);
      const float dh = agenda_day_height(rows->size(), rh);
      // Both edges count as inside, and a point exactly on a shared edge goes to the upper day,
      // which is tested first.
      if (lp.y >= y && lp.y <= y + dh) {
        Hit h{day, std::nullopt};
        const float column = std::min(agenda_date_column_width(f.w), f.w);
        // Uses the column and insets of `build_week`, so a point in the date column gives the day
        // without an event.
        if (lp.x >= column + kAgendaInset && lp.x <= f.w - kAgendaInset) {
          for (std::size_t j = 0; j < rows->size(); ++j) {
            const float row_top = y + kAgendaRowTop + static_cast<float>(j) * (rh + kAgendaRowGap);
            if (lp.y >= row_top && lp.y <= row_top + rh) h.key = tap_key((*rows)[j]);
          }
        }
        return h;
      }
      y += dh;
    }
    // Day heights added one by one can round differently from the week's total, so a point at the
    // very bottom may match no day. It counts as blank.
    return Hit{};
  }
  return std::nullopt;
}

OptDay QuorrelCalendarAgenda::agenda_view_item_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  const auto h = hit(p, local, m);
  return h ? h->day : std::nullopt;
}

std::optional<MonthGridBarKey> QuorrelCalendarAgenda::agenda_event_at(Vec2 p, const LayoutRect& local,
                                                                      const ViewportMetrics& m) {
  auto h = hit(p, local, m);
  return h ? std::move(h->key) : std::nullopt;
}

bool QuorrelCalendarAgenda::agenda_on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  const auto h = hit(p, local, m);
  // An event row takes precedence over its day: the tap opens the event and leaves the selected
  // day alone.
  if (h && h->key) {
    month_view_clear_press(*state_);
    if (on_event_tap_) on_event_tap_(*h->key);
    return true;
  }
  if (h && h->day) {
    const Vec2 point = to_window(p);
    month_view_set_pending_tap(*state_, *h->day, point);
    (void)month_view_register_tap(*state_, *h->day, point, m);
    // The selection is part of the week keys, so the next paint redraws the weeks affected.
    selected_ = *h->day;
    return true;
  }
  month_view_clear_press(*state_);
  // A tap on a header, on a gap or outside clears the press and is reported as not handled.
  return false;
}

bool QuorrelCalendarAgenda::on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return agenda_on_activate(p, local, m);
}

std::uint8_t QuorrelCalendarAgenda::agenda_cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return agenda_event_at(p, local, m) ? 1 : 0;
}
std::uint8_t QuorrelCalendarAgenda::cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return agenda_cursor_at(p, local, m);
}

bool QuorrelCalendarAgenda::pointer_down(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  const auto h = hit(p, local, m);
  // A press on an event row is passed on without a day, so it is not taken as a press on the day
  // behind it.
  const OptDay day = h && !h->key ? h->day : std::nullopt;
  return month_view_pointer_down(*state_, to_window(p), day, m);
}

bool QuorrelCalendarAgenda::pointer_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  const Vec2 dragged = month_view_drag_point(*state_, to_window(p));
  // The day is looked up at the point `month_view_drag_point` answers, which may differ from the
  // pointer, while the state still gets the pointer's own position.
  const OptDay day = agenda_view_item_at({dragged.x - origin_.x, dragged.y - origin_.y}, local, m);
  return month_view_pointer_move(*state_, to_window(p), day, m);
}

// True only while no press or range gesture is under way in the month state.
bool QuorrelCalendarAgenda::yields_press_on_drag() const { return month_view_is_idle(*state_); }
bool QuorrelCalendarAgenda::yields_press_to_scroll(Vec2 travel) {
  (void)travel;
  // An idle agenda gives way to drag-scrolling; a range gesture keeps the press.
  return month_view_is_idle(*state_);
}
bool QuorrelCalendarAgenda::on_touch_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return pointer_down(p, local, m);
}
bool QuorrelCalendarAgenda::on_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) {
  if (button == 1) return false;  // the middle button does not press days
  return pointer_down(p, local, m);
}
bool QuorrelCalendarAgenda::on_touch_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return pointer_move(p, local, m);
}
bool QuorrelCalendarAgenda::on_press_drag(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return pointer_move(p, local, m);
}
bool QuorrelCalendarAgenda::on_press_move(Vec2 window_point, Vec2 p, const LayoutRect& local,
                                          const ViewportMetrics& m, std::uint8_t button) {
  (void)window_point, (void)button;
  return pointer_move(p, local, m);
}
bool QuorrelCalendarAgenda::on_touch_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  (void)local, (void)m;
  return month_view_pointer_release(*state_, to_window(p));
}
bool QuorrelCalendarAgenda::on_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m,
                                       std::uint8_t button) {
  (void)local, (void)m, (void)button;
  return month_view_pointer_release(*state_, to_window(p));
}
bool QuorrelCalendarAgenda::cancel_press() { return month_view_cancel_press(*state_); }

std::function<std::optional<qc::WidgetId>(qc::Controller&, qc::WidgetId)> make_agenda_view_mount(
    AgendaViewOptions options) {
  return [options = std::move(options)](qc::Controller& c, qc::WidgetId root) -> std::optional<qc::WidgetId> {
    qc::LayoutParams params;
    params.clip = true;
    // The function keeps its own copy of the options and builds each agenda from it, so it can be
    // called more than once.
    return qc::controller_add_child_widget(c, root, {{0, 0}, {2, 2}}, params,
                                           std::make_unique<QuorrelCalendarAgenda>(options));
  };
}

bool QuorrelCalendarAgenda::release_in_pressed_part(Vec2 press, Vec2 release, const LayoutRect& local,
                                                    const ViewportMetrics& m) {
  const std::optional<Hit> a = hit(press, local, m), b = hit(release, local, m);
  const auto key = [](const std::optional<Hit>& h) { return h ? h->key : std::nullopt; };
  // If either point is on a row, both must have the same key; an event shown on two days matches
  // across them. Otherwise the days are compared, and two points that meet no day count as the
  // same part.
  if (key(a) || key(b)) return key(a) == key(b);
  return (a ? a->day : std::nullopt) == (b ? b->day : std::nullopt);
}

}  // namespace daxo::quorrel_widgets::calendar
