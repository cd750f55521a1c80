/*
 * Shows one month as a grid of days under a navigation header and turns taps and keys into a
 * selected day or a range. Painting and hit testing both take their measures from the same
 * geometry, so a change to a column or row there moves both. Taps on days and key moves end in one
 * pick function, which applies the mode's range rule, brings the picked month into view and then
 * calls the callbacks. Month navigation changes only the month on view. The vertical axis points
 * up, so rows are counted downwards from the top of the grid.
 */
#include "quorrel_widgets/cal_select/cal_select.hpp"

#include <algorithm>
#include <cmath>

#include "quorrel_controller/input.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/ui_language.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/icon_widget/icon_widget.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_texts.hpp"
#include "quorrel_widgets/quorrelCalendar/eventbox.hpp"

namespace daxo::quorrel_widgets::quorrel_cal_select {

namespace qt = daxo::quorrel_time;
using quorrel_controller::PaintList;
using quorrel_controller::Rgba;

namespace {

Day system_today() { return qt::today_in_zone(qt::local_time_zone()); }

// Answers 0 for a day without a civil date; `on_activate` then finds no cell that holds a day.
unsigned month_length(Day first) {
  const auto c = qt::civil_from_days(first);
  return c ? qt::days_in_month(c->year, c->month) : 0;
}

Rgba srgb(const daxo_app_shared::appthemes::Rgba& c) { return {c.r, c.g, c.b, c.a}; }

void push_text(PaintList& list, std::string s, const LayoutRect& box, float font, std::uint32_t colour,
               std::uint8_t flags, const ViewportMetrics& m) {
  TextPaintItem t;
  t.text = std::move(s);
  t.rect = box;
  t.font_size = font;
  t.line_height = font + 3.0f;
  t.colour = colour;
  t.layout_flags = flags;
  t.align = 2;
  t.vertical_align = 2;
  paint_text_layout(std::move(t), list, m);
}

}  // namespace

void paint_range_band(PaintList& list, const RangeBand& band, const ViewportMetrics& m) {
  // An open end means the range goes on beyond the shown month: the event-box
  // rasteriser draws it as an arrow point, as the calendar views draw an event
  // that continues. The arrow is about as deep as half the band is tall
  // (45 degree sides); closed ends are rounded by half the band's height.
  const float scale = std::max(m.scale, 1e-6f);
  // The band carries its radius in device pixels while the rasteriser is given logical ones: at
  // scale 2, a band 40 pixels tall with radius 20 is passed as 20 and 10.
  const float height_logical = pixels_y(band.rect.size.y, m) / scale;
  calendar::rasterize_event_box(list, {band.rect.center.x, band.rect.center.y, band.rect.size.x, band.rect.size.y},
                                band.open_left, band.open_right, m, height_logical,
                                {band.colour[0], band.colour[1], band.colour[2]}, band.radius_px / scale);
}

std::optional<Day> first_of_month(Day d) {
  const auto c = qt::civil_from_days(d);
  if (!c) return std::nullopt;
  return qt::days_from_civil(c->year, c->month, 1);
}

// Weekday name i is drawn over column i, and `weekday_of` picks the column of a day, so both must
// count from the same first weekday.
CalSelectTexts cal_select_texts(daxo_app_shared::AppLanguage language) {
  calendar::CalendarTexts names;
  calendar::calendar_texts_load(names, language);
  CalSelectTexts out;
  for (std::size_t i = 0; i < out.short_months.size(); ++i) out.short_months[i] = names.month_short_names[i];
  for (std::size_t i = 0; i < out.short_weekdays.size(); ++i) out.short_weekdays[i] = names.weekday_short_names[i];
  return out;
}

// An empty `today` function falls back to the system's day in the local time zone. The texts are
// loaded here, once, in the language set at that moment.
QuorrelCalSelect::QuorrelCalSelect(std::optional<Day> initial, std::function<Day()> today)
    : texts(cal_select_texts(daxo_app_shared::local_settings_language())),
      today_(today ? std::move(today) : std::function<Day()>(system_today)) {
  // A missing or out-of-range start day becomes today, so `selected` holds a day from the start.
  const Day d = initial && qt::day_in_range(*initial) ? *initial : today_();
  selected = d;
  shown_month = first_of_month(d).value_or(d);
}

quorrel_controller::TypeId128 QuorrelCalSelect::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelCalSelect>();
}

// Each mode first updates the range; the month and `selected` follow, and the callbacks come after
// that, so they see the new range and month.
void cal_select_pick_date(QuorrelCalSelect& w, Day d) {
  const std::uint8_t mode = w.mode > 4 ? 1 : w.mode;  // unknown modes act as the two-tap range
  switch (mode) {
    case 1:
      // Taps on the 10th and the 14th give 10 to 14, and a third tap starts a new range. A second
      // tap before the start moves the start instead; one on the start itself completes a one-day
      // range.
      if (w.range_complete) {
        w.range_start = d;
        w.range_end.reset();
        w.range_complete = false;
      } else if (w.range_start && d >= *w.range_start) {
        w.range_end = d;
        w.range_complete = true;
      } else {
        w.range_start = d;
        w.range_end.reset();
        w.range_complete = false;
      }
      break;
    case 2:
      // Moves the start and pushes an earlier end along: with the end on the 12th, picking the
      // 15th gives 15 to 15. An unset end stays unset.
      w.range_start = d;
      if (w.range_end && *w.range_end < d) w.range_end = d;
      break;
    case 3:
      // Only the start is picked; the end is derived from it. `single_day` takes precedence over
      // `default_end`, which is raised to the start if it lies before it.
      w.range_start = d;
      if (w.single_day && w.single_day(d)) w.range_end = d;
      else if (w.default_end) w.range_end = std::max(*w.default_end, d);
      else w.range_end.reset();
      break;
    case 4:
      // Picks the end. A day before the start is dropped entirely: no callback runs, and the
      // selection and the shown month stay.
      if (w.range_start && d < *w.range_start) return;
      w.range_end = d;
      break;
    default:
      break;
  }
  if (auto first = first_of_month(d)) w.shown_month = *first;
  // In mode 0 a repeated pick of the same day is silent; in the range modes it still reports,
  // because the range may have changed although the day did not.
  if (w.selected != d) {
    w.selected = d;
    if (w.on_date) w.on_date(d);
  } else if (mode != 0 && w.on_date) {
    w.on_date(d);
  }
  if (mode != 0 && w.on_range) w.on_range(w.range_start, w.range_end);
}

// Answers true for each key it knows, even when nothing moves, and false for the rest. A move is a
// full pick, so in a range mode the arrow keys change the range as taps do.
bool QuorrelCalSelect::on_key_command(std::uint8_t command) {
  namespace qk = quorrel_controller;
  // With no day selected the first key selects the day the selector opened
  // on (or today) instead of moving from it.
  const Day from = selected.value_or(range_start.value_or(today()));
  std::int64_t step = 0;
  switch (command) {
    case qk::kKeyLeft: step = -1; break;
    case qk::kKeyRight: step = 1; break;
    case qk::kKeyUp: step = -7; break;
    case qk::kKeyDown: step = 7; break;
    // Home and End stay within the week row: from column 2, Home steps -2 and End steps +4.
    case qk::kKeyHome: step = -static_cast<std::int64_t>(qt::weekday_of(from)); break;
    case qk::kKeyEnd: step = 6 - static_cast<std::int64_t>(qt::weekday_of(from)); break;
    // Taken so the controller does not activate the centre of the grid.
    case qk::kKeyEnter:
    case qk::kKeySpace: return true;
    default: return false;
  }
  if (!selected) step = 0;
  const Day to = from + step;
  // Home in the first column or End in the last gives step 0. Picking the same day again would
  // alter a two-tap range, so the key is taken without a pick.
  if ((selected && step == 0) || !qt::day_in_range(to)) return true;
  cal_select_pick_date(*this, to);
  return true;
}

// Moves only the view; the selection and the range stay. A target month that cannot be represented
// leaves the view where it is.
void cal_select_shift_month(QuorrelCalSelect& w, std::int64_t months) {
  const auto c = qt::civil_from_days(w.shown_month);
  if (!c) return;
  const auto ym = qt::add_months({c->year, c->month}, months);
  if (!ym) return;
  if (auto d = qt::days_from_civil(ym->year, ym->month, 1)) w.shown_month = *d;
}

void cal_select_show_today(QuorrelCalSelect& w) {
  if (auto first = first_of_month(w.today())) w.shown_month = *first;
}

// With an inner height of 300 logical pixels the header takes min(42, 60) = 42 and the weekday row
// min(28, 39) = 28, which leaves 230 / 6 = 38.3 for a row unless the column width caps it.
CalGeometry QuorrelCalSelect::geometry(const LayoutRect& f, const ViewportMetrics& m) const {
  CalGeometry g;
  g.inner = {f.center, {std::max(f.size.x - 2 * units_x(6, m), 0.0f), std::max(f.size.y - 2 * units_y(6, m), 0.0f)}};
  const float ih = g.inner.size.y;
  g.header = std::min(units_y(42, m), 0.2f * ih);
  const float d = 0.13f * ih;
  g.weekdays = std::isnan(d) ? units_y(28, m) : std::min(units_y(28, m), d);
  g.column = g.inner.size.x / 7.0f;
  // Rows are at most as tall as a column is wide, compared in pixels: the two
  // axes of window units differ on any viewport that is not square.
  const float column_as_height = g.column * std::max(m.width_px, 1.0f) / std::max(m.height_px, 1.0f);
  // Six rows are enough for any month: at most 6 blank cells and 31 days make 37 of 42 cells. A
  // pitch of 0 means there is no room for a grid, and the callers check for it before dividing or
  // drawing.
  g.pitch = std::min(column_as_height, std::max(0.0f, (ih - g.header - g.weekdays) / 6.0f));
  g.grid_top = g.inner.center.y + ih / 2 - g.header - g.weekdays;
  // Below 210 there are fewer than 30 logical pixels for each column, so the year arrows are left
  // out.
  g.narrow = logical_from_units_x(g.inner.size.x, m) < 210.0f;
  return g;
}

// If the month starts in column 3, the 10th has offset 9 + 3 = 12, which is column 5 of row 1. `d`
// must not lie before the shown month, since a negative offset would give a negative column.
std::pair<int, int> QuorrelCalSelect::cell_of(Day d) const {
  const int offset = static_cast<int>(d - shown_month) + static_cast<int>(qt::weekday_of(shown_month));
  return {offset % 7, offset / 7};
}

// The range to draw, which can differ from the stored fields: mode 3 derives its end again from
// the current rules, and modes 1 and 4 show a half-set range as one day. The two days are not
// sorted here, so `paint` orders them.
std::optional<std::pair<Day, Day>> QuorrelCalSelect::displayed_range() const {
  const std::uint8_t md = mode > 4 ? 1 : mode;
  switch (md) {
    case 2:
      if (range_start && range_end) return std::pair{*range_start, *range_end};
      return std::nullopt;
    case 3:
      if (!range_start) return std::nullopt;
      if (single_day && single_day(*range_start)) return std::pair{*range_start, *range_start};
      return std::pair{*range_start, default_end ? std::max(*default_end, *range_start) : *range_start};
    case 1:
    case 4: {
      const auto s = range_start ? range_start : range_end;
      const auto e = range_end ? range_end : range_start;
      if (!s || !e) return std::nullopt;
      return std::pair{*s, *e};
    }
    default:
      return std::nullopt;
  }
}

// Numbers the parts of the widget: 0 to 6 for the header columns, 10 to 51 for the grid cells and
// -1 for everything else. Row 2, column 3 is 10 + 14 + 3 = 27.
int QuorrelCalSelect::cell_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) const {
  if (!rect_contains(local, p)) return -1;
  const CalGeometry g = geometry(local, m);
  if (!rect_contains(g.inner, p)) return -1;
  const float inner_left = g.inner.center.x - g.inner.size.x / 2,
              inner_top = g.inner.center.y + g.inner.size.y / 2;
  const float col_f = std::floor((p.x - inner_left) / g.column);
  // Written as a negated test so that NaN, as from 0 / 0 with a zero column width, is rejected
  // too; converting it to int would be undefined.
  if (!(col_f >= 0 && col_f <= 6)) return -1;
  if (p.y >= inner_top - g.header) return static_cast<int>(col_f);
  if (p.y >= g.grid_top || !(g.pitch > 0.0f)) return -1;
  const float row_f = std::floor((g.grid_top - p.y) / g.pitch);
  if (!(row_f >= 0 && row_f <= 5)) return -1;
  return 10 + 7 * static_cast<int>(row_f) + static_cast<int>(col_f);
}

// A tap counts only if it ends in the part where it began. Two points outside the header and the
// grid compare equal as -1, but `on_activate` does nothing at such points.
bool QuorrelCalSelect::release_in_pressed_part(Vec2 press, Vec2 release, const LayoutRect& local,
                                               const ViewportMetrics& m) {
  return cell_at(press, local, m) == cell_at(release, local, m);
}

// True means the point was inside the widget, not that something changed: the padding, the weekday
// row and blank cells also take the tap.
bool QuorrelCalSelect::on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  if (!rect_contains(local, p)) return false;
  const CalGeometry g = geometry(local, m);
  if (!rect_contains(g.inner, p)) return true;
  const float inner_left = g.inner.center.x - g.inner.size.x / 2, inner_top = g.inner.center.y + g.inner.size.y / 2;
  const float col_f = std::floor((p.x - inner_left) / g.column);
  if (p.y >= inner_top - g.header) {
    if (!(col_f >= 0 && col_f <= 6)) return true;
    const int col = static_cast<int>(col_f);
    // These columns must match where `paint` puts the arrows and the today button. The columns not
    // listed lie under the title and do nothing.
    if (g.narrow) {
      if (col == 0) cal_select_shift_month(*this, -1);
      else if (col == 5) cal_select_show_today(*this);
      else if (col == 6) cal_select_shift_month(*this, 1);
    } else {
      if (col == 0) cal_select_shift_month(*this, -12);
      else if (col == 1) cal_select_shift_month(*this, -1);
      else if (col == 4) cal_select_show_today(*this);
      else if (col == 5) cal_select_shift_month(*this, 1);
      else if (col == 6) cal_select_shift_month(*this, 12);
    }
    return true;
  }
  if (p.y >= g.grid_top || !(g.pitch > 0.0f)) return true;
  const float row_f = std::floor((g.grid_top - p.y) / g.pitch);
  if (!(col_f >= 0 && col_f <= 6 && row_f >= 0 && row_f <= 5)) return true;
  // The inverse of `cell_of`: column 5 of row 1 in a month that starts in column 3 gives 5 + 7 - 3
  // = 9, the 10th.
  const std::int64_t offset =
      static_cast<std::int64_t>(col_f) + 7 * static_cast<std::int64_t>(row_f) - qt::weekday_of(shown_month);
  // Blank cells before the 1st give a negative offset, those after the last day one at or past the
  // month's length.
  if (offset < 0 || offset >= static_cast<std::int64_t>(month_length(shown_month))) return true;
  cal_select_pick_date(*this, shown_month + offset);
  return true;
}

// Later items lie over earlier ones: first the panel, then the header and weekday names, then the
// range bands, and last the days, whose fills and numbers must stay visible on a band.
PaintList QuorrelCalSelect::paint(const LayoutRect& local, const ViewportMetrics& m) {
  PaintList list;
  const auto theme = daxo_app_shared::appthemes::current_theme();
  const CalGeometry g = geometry(local, m);
  const float k = std::clamp(m.width_px / std::max(m.scale, 1e-6f) / 760.0f, 0.9f, 1.2f);
  const float cell_min = std::min(logical_from_units_x(g.column, m), logical_from_units_y(g.pitch, m));
  // Text shrinks with the cells but never grows past its base size. At 760 logical pixels of width
  // k is 1, so a smaller cell side of 21 gives 21 / 28 = 0.75 and a navigation font of 15.75.
  const float t = std::min(1.0f, std::max(0.55f, k * cell_min / 28.0f));
  const Rgba panel_fill = srgb(theme.panel_fill);
  const Rgba panel_border = srgb(theme.panel_border);
  auto border = quorrel_renderer::solid_box_border(panel_border, 1.0f, theme.panel_radius);
  quorrel_renderer::paint_box(list, local, m, linear_rgba(panel_fill), linear_box(border));

  const float inner_left = g.inner.center.x - g.inner.size.x / 2, inner_top = g.inner.center.y + g.inner.size.y / 2;
  const float header_y = inner_top - g.header / 2;
  auto column_box = [&](float col, float width_cols, float cy, float h) {
    return LayoutRect{{inner_left + (col + 0.5f) * g.column, cy}, {g.column * width_cols, h}};
  };
  const std::uint32_t text = theme.text.word;
  const float nav_font = std::max(21.0f * t, 12.0f);
  if (g.narrow) {
    push_text(list, "\u2039", column_box(0, 1, header_y, g.header), nav_font, text, 1, m);
    push_text(list, "\u203A", column_box(6, 1, header_y, g.header), nav_font, text, 1, m);
  } else {
    const char* labels[] = {"\u00AB", "\u2039", "\u203A", "\u00BB"};
    const int cols[] = {0, 1, 5, 6};
    for (int i = 0; i < 4; ++i) push_text(list, labels[i], column_box(cols[i], 1, header_y, g.header), nav_font, text, 1, m);
  }
  const auto civil = quorrel_time::civil_from_days(shown_month);
  const float day_font = std::clamp(13.0f * t, 11.0f, 14.0f);
  if (civil) {
    // The title is centred three columns in: it spans columns 1 to 4 when narrow and columns 2 and
    // 3 otherwise, between the arrows and the today button.
    const LayoutRect title{{inner_left + 3 * g.column, header_y}, {g.column * (g.narrow ? 4.0f : 2.0f), g.header}};
    push_text(list, texts.short_months[civil->month - 1] + " " + std::to_string(civil->year), title, day_font, text, 2,
              m);
  }
  // Today button.
  const float today_col = g.narrow ? 5.0f : 4.0f;
  const LayoutRect today_box{{inner_left + (today_col + 0.5f) * g.column, header_y},
                             {std::min(units_x(30, m), g.column), std::min(units_y(30, m), g.header)}};
  auto today_border = quorrel_renderer::solid_box_border(panel_border, 1.0f, 7.0f);
  quorrel_renderer::paint_box(list, today_box, m, linear_rgba(panel_fill), linear_box(today_border));
  const icons::CatalogueIcon* icon = today_icon ? today_icon : icons::icon_catalog_lookup("caltoday");
  // Without an icon the button's box is still drawn, and its column still reacts.
  if (icon) {
    const float px = std::max(16.0f * t, 10.0f) * m.scale;
    quorrel_icon::push_icon_image(list, *icon, today_box.center, px, px, text, m);
  }
  // Weekday names.
  const float wd_y = inner_top - g.header - g.weekdays / 2;
  for (int i = 0; i < 7; ++i) {
    push_text(list, texts.short_weekdays[static_cast<std::size_t>(i)], column_box(static_cast<float>(i), 1, wd_y, g.weekdays),
              11.0f, theme.text_muted.word, 1, m);
  }
  // From here on the month is known to have a civil date, so its length is not 0 and `last` is a
  // real day of it.
  if (!civil || !(g.pitch > 0.0f)) return list;
  const unsigned length = month_length(shown_month);
  const Day last = shown_month + length - 1;
  // Range bands, one per week row.
  const std::array<float, 3> rc = range_colour ? range_colour->first
                                               : std::array<float, 3>{theme.month_selected.r, theme.month_selected.g,
                                                                      theme.month_selected.b};
  const float s = std::clamp(range_colour ? range_colour->second : 0.85f, 0.0f, 1.0f);
  // Mixes the range colour into the panel fill by strength `s`, before the conversion to linear
  // light, and keeps the result opaque. At 0.85 it is 15 % panel and 85 % range colour.
  const Rgba band_colour{(1 - s) * panel_fill[0] + s * rc[0], (1 - s) * panel_fill[1] + s * rc[1],
                         (1 - s) * panel_fill[2] + s * rc[2], 1.0f};
  const auto range = displayed_range();
  auto in_range = [&](Day d) { return range && d >= std::min(range->first, range->second) && d <= std::max(range->first, range->second); };
  if (range) {
    // Clips the range to the shown month; if they do not overlap, `lo` ends up after `hi` and no
    // band is drawn.
    const Day lo = std::max(std::min(range->first, range->second), shown_month);
    const Day hi = std::min(std::max(range->first, range->second), last);
    Day d = lo;
    while (d <= hi) {
      const auto [c0, r0] = cell_of(d);
      // Cuts the range at the end of each week row. In a month that starts in column 3, the 8th to
      // the 16th becomes 8 to 11 and 12 to 16.
      const Day row_end = std::min(hi, d + (6 - c0));
      const auto [c1, r1] = cell_of(row_end);
      (void)r1;
      const float x0 = inner_left + static_cast<float>(c0) * g.column + 0.06f * g.column;
      const float x1 = inner_left + static_cast<float>(c1 + 1) * g.column - 0.06f * g.column;
      const float top = g.grid_top - static_cast<float>(r0) * g.pitch - 0.08f * g.pitch;
      const float h = 0.84f * g.pitch;
      RangeBand band;
      band.rect = {{(x0 + x1) / 2, top - h / 2}, {x1 - x0, h}};
      band.radius_px = pixels_y(h, m) / 2;
      // Open ends appear only where the range crosses the month's edge; a break between two week
      // rows stays closed.
      band.open_left = d == shown_month && std::min(range->first, range->second) < shown_month;
      band.open_right = row_end == last && std::max(range->first, range->second) > last;
      band.colour = linear_rgba(band_colour);
      band_painter(list, band, m);
      d = row_end + 1;
    }
  }
  const Day today_day = today();
  const std::uint8_t md = mode > 4 ? 1 : mode;
  // Where the keys start from (the selected day, else the one it opened on).
  const std::optional<Day> key_day = selected ? selected : range_start;
  for (Day d = shown_month; d <= last; ++d) {
    const auto [c, r] = cell_of(d);
    const LayoutRect cell{{inner_left + (static_cast<float>(c) + 0.5f) * g.column, g.grid_top - (static_cast<float>(r) + 0.5f) * g.pitch},
                          {0.88f * g.column, 0.88f * g.pitch}};
    // Only mode 0 marks the selected day; the range modes show their choice through the bands.
    const bool is_selected = md == 0 && selected == d;
    // In mode 2 a start without an end has no displayed range and so no band; its cell is filled
    // in the band colour instead.
    if (md == 2 && !range_end && range_start == d) {
      quorrel_controller::paint_push_rounded_rect(list, cell, m, {6 * m.scale, 6 * m.scale, 6 * m.scale, 6 * m.scale},
                                                  linear_rgba(band_colour), {0, 0, 0, 0}, 0, {0, 0, 0, 0}, 0);
    } else if (is_selected) {
      const auto& sf = theme.menu_selected_fill;
      quorrel_renderer::SurfaceStyle st;
      st.fill_tag = 1;
      st.fill = linear_rgba({sf.r, sf.g, sf.b, 0.96f});
      st.border = linear_box(quorrel_renderer::solid_box_border(panel_border, 1.0f, theme.panel_radius));
      const auto tc = packed_to_rgba(text);
      st.shadow.corner_mode = quorrel_renderer::ShadowCorners::FollowBox;
      st.shadow.colour = linear_rgba({tc[0], tc[1], tc[2], 0.18f});
      st.shadow.blur = 4;
      st.shadow.offset = {0, 1};
      quorrel_renderer::paint_push_box_shadow(list, cell, m, st);
      paint_surface_fill(list, cell, m, st);
      paint_surface_border(list, cell, m, st);
    } else if (d == today_day && !in_range(d)) {
      const auto& hl = theme.month_highlight;
      quorrel_controller::paint_push_rounded_rect(list, cell, m, {6 * m.scale, 6 * m.scale, 6 * m.scale, 6 * m.scale},
                                                  linear_rgba({hl.r, hl.g, hl.b, 1}), {0, 0, 0, 0}, 0, {0, 0, 0, 0}, 0);
    }
    push_text(list, std::to_string(d - shown_month + 1), cell, day_font, text, is_selected ? 2 : 0, m);
    // Drawn after the fill and the number, so the ring shows on a selected day, on today and
    // inside a band alike.
    if (focused_ && key_day == d) {
      // The keyboard's place: a ring in the accent colour around the day.
      const auto& ac = theme.accent;
      quorrel_controller::paint_push_rounded_rect(list, cell, m, {6, 6, 6, 6}, {0, 0, 0, 0},
                                                  linear_rgba({ac.r, ac.g, ac.b, 1}), 2.0f, {1, 1, 1, 1}, 0);
    }
  }
  return list;
}

}  // namespace daxo::quorrel_widgets::quorrel_cal_select
