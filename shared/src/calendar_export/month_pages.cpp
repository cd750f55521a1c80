// The month layout: landscape pages, a row of seven day cells per week with
// the week's event bars in the lanes the calendar views' bar builder gives,
// a week with more lanes than a page holds continued on the next page.

#include <algorithm>
#include <charconv>
#include <cmath>

#include "calendar_export/event_box_colours.hpp"
#include "calendar_export/export_render.hpp"
#include "calendar_export/page_header.hpp"
#include "quorrelGlyph/layout.hpp"
#include "quorrel_calendar_model/calendar_event.hpp"
#include "quorrel_calendar_model/calendar_record.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"
#include "quorrel_widgets/quorrelCalendar/month_bars.hpp"

namespace daxo_app_shared::calendar_export {

namespace qt = daxo::quorrel_time;
namespace qcal = daxo::quorrel_widgets::calendar;
namespace model = daxo::quorrel_calendar_model;

namespace {

// The private store's calendar rows: the export's own short layout.
constexpr std::size_t kCalendarRowTexts = 20;

// Seven columns of 112.29 from x 28 end at 814, which leaves the same 28 margin on the right of
// the 842 wide page. Week rows may use y 86 to 558, so 472 units of height.
constexpr float kLeft = 28;
constexpr float kRowTop = 86;
constexpr float kRowBottom = 558;
// A bar starts 26 below the cell's top, under the day label, and an 18 high bar in a pitch of 20
// leaves a gap of 2. With s lanes the last bar ends at 20 * s + 24, so the cell height of 20 * s +
// 30 used in week() keeps 6 free below it.
constexpr float kLanePitch = 20;
constexpr float kFirstLane = 26;
constexpr float kBarHeight = 18;


// Milliseconds of a local date-time read as if it were UTC.
std::int64_t as_utc_ms(const ExportDateTime& t) {
  // The time of day counts from midnight with no zone applied: 14:30 adds 52,200,000 ms to the
  // day's part. Parts of a millisecond are dropped.
  return (t.day - qt::kUnixEpochDay) * qt::kMsPerDay + static_cast<std::int64_t>(t.second_of_day) * 1000 +
         t.nanosecond / 1'000'000;
}

// The selected events as the store's rows, written by the calendar model:
// the position in the event list as the id, a special day for an all-day
// event given by its dates.
std::vector<qcal::EventRow> event_rows(const std::vector<ExportEvent>& events, const ExportOptions& options) {
  std::vector<qcal::EventRow> rows;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const ExportEvent& e = events[i];
    // Skipped events leave gaps in the ids, because an id is the position in the full list and not
    // among the rows. MonthDrawer::bar() relies on that to find the event again, so both must be
    // given the same list.
    if (!export_event_selected(e, options)) continue;
    const bool special = e.all_day && e.dates_only;
    model::CalendarEvent event;
    event.columns = model::EventRow(model::kEventRowWidth);
    event.id = std::to_string(i);
    event.calendar_id = e.calendar_id;
    event.kind = special ? model::EventKind::SpecialDay : model::EventKind::Ordinary;
    event.title = e.title;
    // An event with real instants keeps them. One given by dates has no instant, so its civil date
    // and time are used as if they were UTC.
    event.start_ms = e.dates_only ? as_utc_ms(e.start) : e.start_ms;
    event.end_ms = e.dates_only ? as_utc_ms(e.end) : e.end_ms;
    event.all_day = e.all_day;
    if (special) {
      // The end day is passed on unchanged, so it must already be the day after the last one: an
      // event on the 5th alone has 5 and 6 here.
      event.first_date = e.start.day;
      event.end_date_exclusive = e.end.day;
    }
    rows.push_back(model::write_event_row(event));
  }
  return rows;
}

// Draws week after week onto the last page of the context. It holds references to the context,
// events and options, so it must not outlive them. y is the top of the next week row and is
// meaningful only for the current page.
struct MonthDrawer {
  ExportPageContext& context;
  const std::vector<ExportEvent>& events;
  const ExportOptions& options;
  float y = kRowTop;

  // The reference points into the page vector, so fetch it again after begin_page(), which may
  // move the pages. It needs at least one page, hence the begin_page() call before the first week.
  SvgPage& page() { return context.pages.back(); }
  void begin_page() {
    context.pages.push_back(month_page_header(options, context.calendars.size(), context.fonts));
    y = kRowTop;
  }

  void rect(float x, float top, float w, float h, std::string_view fill, std::string_view stroke, float stroke_width) {
    append_svg_box(page().svg, x, top, w, h, fill, stroke, stroke_width);
  }

  // Draws the backgrounds and day labels of one row. It must run before the row's bars, since SVG
  // paints later elements over earlier ones. Days outside the range still get a cell, but a grey
  // one, and a continued row has an ellipsis after each date.
  void cells(ExportDay monday, float h, bool continued) {
    for (int c = 0; c < 7; ++c) {
      const ExportDay d = monday + c;
      const bool inside = d >= options.first_day && d <= options.last_day;
      const float x = kLeft + static_cast<float>(c) * kMonthColumnWidth;
      rect(x, y, kMonthColumnWidth, h, inside ? "#ffffff" : "#f1f3f5", "#ccd2d8", 0.6f);
      std::string label = format_localized_date(d, "%d %b", options.language);
      if (continued) label += " \xE2\x80\xA6";
      draw_page_text(page(), label, inside ? kTitleColour : "#858f99", x + 5, y + 15, 9);
    }
  }

  daxo::Status bar(const qcal::MonthGridBar& bar, ExportDay monday, float top) {
    // a and b are the first and last columns of this week inside the range. For a range that
    // starts on a Wednesday, a is 2 in the first week; in later weeks the difference is negative
    // and clamps to 0.
    const std::int64_t a = std::clamp<std::int64_t>(options.first_day - monday, 0, 6);
    const std::int64_t b = std::clamp<std::int64_t>(options.last_day - monday, 0, 6);
    std::int64_t first = static_cast<std::int64_t>(bar.first_column);
    std::int64_t last = static_cast<std::int64_t>(bar.last_column);
    if (last < a || first > b) return {};
    // An end counts as real only if the event neither runs on into another week nor is cut by the
    // range. An event from Monday in a range from Wednesday therefore gets a pointed left end.
    const bool starts_here = !bar.continues_before && first >= a;
    const bool ends_here = !bar.continues_after && last <= b;
    first = std::max(first, a);
    last = std::min(last, b);
    // The start and end fractions apply only at real ends; a cut end fills its column. For a bar
    // within column 1 with fractions 0.5 and 1, x0 is 1.5 * 112.29 + 29 = 197.43 and x1 is 2 *
    // 112.29 + 27 = 251.57.
    const float x0 = (static_cast<float>(first) + (starts_here ? bar.start_fraction : 0.0f)) * kMonthColumnWidth +
                     kLeft + 1;
    const float x1 =
        (static_cast<float>(last) + (ends_here ? bar.end_fraction : 1.0f)) * kMonthColumnWidth + kLeft - 1;
    const float w = x1 - x0;
    // The tip is at most half the bar height deep, and at most 40% of the width, so two tips never
    // meet: a bar 10 wide gets tips of 4 and keeps 2 between them.
    const float depth = std::min(0.4f * w, 9.0f);
    const float left = starts_here ? 0 : depth;
    const float right = ends_here ? 0 : depth;
    // The bar's row id is its event's index.
    const auto* id = std::get_if<std::string>(&bar.key);
    // The index starts one past the end, and from_chars leaves it alone when the id is not a
    // number, so a missing or unreadable id ends in the error below.
    std::size_t index = events.size();
    if (id != nullptr) std::from_chars(id->data(), id->data() + id->size(), index);
    if (index >= events.size()) return daxo::make_error_static("Export calendar missing");
    auto calendar = export_calendar_of(context, events[index].calendar_id);
    if (!calendar) return calendar.error();
    const EventBoxColours colours = event_box_colours(calendar.value()->colour, options.colour_mode);
    const float border = event_border_width(options.colour_mode);
    std::string& s = page().svg;
    if (starts_here && ends_here) {
      rect(x0, top, w, kBarHeight, colours.fill, colours.stroke, border);
    } else {
      // Six corners, clockwise from the top left. At a real end the inset is 0, so its three
      // points lie on one vertical line and that side stays straight.
      const float pts[6][2] = {{x0 + left, top},      {x1 - right, top}, {x1, top + 9},
                               {x1 - right, top + 18}, {x0 + left, top + 18}, {x0, top + 9}};
      s += "<path data-continuation=\"true\" d=\"";
      for (int k = 0; k < 6; ++k) {
        s += k == 0 ? "M" : " L";
        append_svg_number(s, pts[k][0]);
        s += ' ';
        append_svg_number(s, pts[k][1]);
      }
      s += " Z\" fill=\"";
      s += colours.fill;
      s += "\" stroke=\"";
      s += colours.stroke;
      s += "\" stroke-width=\"";
      append_svg_number(s, border);
      s += "\"/>";
    }
    const float tx = x0 + left + 3;
    const float room = std::max(x1 - right - 3 - tx, 0.0f);
    // The estimate for size 1 turns the room into a fitting font size: 100 of room and an estimate
    // of 10 give size 10. The lower bound of 1 avoids a division by zero for an empty label. At
    // the minimum size of 8 a long label can still be too wide, which the clip below cuts off.
    const float estimate = std::max(qcal::estimate_text_width(bar.label, 1.0f), 1.0f);
    const float size = std::clamp(room / estimate, 8.0f, 14.0f);
    // Centres the text in the 18 high bar, taking the baseline as 0.8 of the size below the text's
    // top: size 10 gives top + 4 + 8.
    const float baseline = top + (18 - size) * 0.5f + 0.8f * size;
    // The page text only grows, so its length gives each bar on the page a different clip id.
    const std::string clip = "event-" + std::to_string(s.size());
    s += "<defs><clipPath id=\"";
    s += clip;
    s += "\"><rect x=\"";
    append_svg_number(s, tx);
    s += "\" y=\"";
    append_svg_number(s, top);
    s += "\" width=\"";
    append_svg_number(s, room);
    s += "\" height=\"18\"/></clipPath></defs><g clip-path=\"url(#";
    s += clip;
    s += ")\">";
    draw_page_text(page(), bar.label, colours.label, tx, baseline, size);
    if (bar.all_day) {
      // The underline uses the laid-out width, not the estimate, so that it ends where the drawn
      // text ends, or at the edge of the room if the text is clipped.
      const float width = export_text_width(context.fonts->engine(), bar.label, size);
      std::string& t = page().svg;
      t += "<path d=\"M";
      append_svg_number(t, tx);
      t += ' ';
      append_svg_number(t, baseline + 1);
      t += " h";
      append_svg_number(t, std::min(width, room));
      t += "\" stroke=\"";
      t += colours.label;
      t += "\" stroke-width=\"0.6\"/>";
    }
    page().svg += "</g>";
    return {};
  }

  // Draws one week, in several passes if its lanes exceed a page. k counts the lanes already drawn
  // and r those left. A week without lanes still gets one row of the minimum height 76.
  daxo::Status week(ExportDay monday, const std::vector<qcal::MonthGridLane>& lanes) {
    const std::size_t n = lanes.size();
    std::size_t k = 0;
    while (true) {
      const std::size_t r = n > k ? n - k : 0;
      // A week that does not fit below the previous one moves to a new page whole. It is split
      // only when it starts at the top of a page: 5 lanes need 130, so at y 450 they would end at
      // 580, past 558, and move.
      if (y > kRowTop && y + std::max(static_cast<float>(r) * kLanePitch + 30, 76.0f) > kRowBottom) begin_page();
      // A fresh page holds floor((558 - 86 - 30) / 20) = 22 lanes, so a pass there always makes
      // progress. A week with 30 lanes draws 22 and then 8.
      const float fits = std::floor((kRowBottom - y - 30) / kLanePitch);
      const std::size_t f = fits > 0 ? static_cast<std::size_t>(fits) : 0;
      const std::size_t s = std::min(f, r);
      const float h = std::max(static_cast<float>(s) * kLanePitch + 30, 76.0f);
      cells(monday, h, k > 0);
      for (std::size_t i = 0; i < s; ++i)
        for (const qcal::MonthGridBar& b : lanes[k + i])
          if (auto drawn = bar(b, monday, y + kFirstLane + static_cast<float>(i) * kLanePitch); !drawn.ok())
            return drawn;
      k += s;
      if (k >= n) {
        y += h;
        return {};
      }
      if (context.pages.size() >= kExportPageLimit) return export_page_limit_error(options);
      begin_page();
    }
  }
};

}  // namespace

// Appends the month pages to the context. On an error the pages drawn so far stay in it.
daxo::Status render_month_pages(ExportPageContext& context, const std::vector<ExportEvent>& events) {
  const ExportOptions& options = context.options;
  const std::string zone = export_zone_name(options);
  // A store of this export only, holding the selected events.
  qcal::CalendarStore store;
  calendar_store_set_display_time_zone(store, zone);
  std::vector<qcal::CalendarRow> calendars;
  for (const ExportCalendar& c : context.calendars) {
    model::CalendarRecord calendar;
    calendar.columns = model::CalendarRow(kCalendarRowTexts);
    calendar.id = c.id;
    calendar.name = c.name;
    calendar.access_role = "owner";
    calendars.push_back(model::write_calendar_row(calendar));
  }
  calendar_store_set_calendars(store, calendars);
  // The store shows only events of calendars it knows; an event of a
  // calendar that is not exported would silently go missing, so it stops
  // the export as in the agenda.
  for (const ExportEvent& e : events)
    if (export_event_selected(e, options))
      if (auto calendar = export_calendar_of(context, e.calendar_id); !calendar) return calendar.error();
  // The weekday counts from Monday as 0: a range from Thursday 5 March 2026 gives Monday 2 March.
  // The window loaded into the store reaches beyond the range on both sides.
  const ExportDay first_monday = options.first_day - qt::weekday_of(options.first_day);
  (void)qcal::apply_bootstrap_window(store, zone, calendars, event_rows(events, options), first_monday - 7,
                                     options.last_day + 8, qt::LocalDateTime{}, "export", "");
  MonthDrawer drawer{context, events, options};
  drawer.begin_page();
  // The lanes of one week are input for the next, so the weeks must be handled in date order.
  qcal::MonthGridLaneMap carried;
  // The last week is collected only up to the range's end, while the first is collected from its
  // Monday; bar() trims what lies before the range.
  for (ExportDay monday = first_monday; monday <= options.last_day; monday += 7) {
    const auto lanes = qcal::month_grid_collect_event_bars(store, monday, std::min(monday + 6, options.last_day),
                                                           carried, {0.06f, 0.14f, 0.29f});
    carried = qcal::month_grid_carried_lanes(lanes);
    if (auto drawn = drawer.week(monday, lanes); !drawn.ok()) return drawn;
  }
  return {};
}

}  // namespace daxo_app_shared::calendar_export
