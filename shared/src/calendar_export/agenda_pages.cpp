// The agenda layout: portrait pages, a heading per day with events and a box
// per event (title, when and calendar, location, each wrapped); a box that
// does not fit goes on, under the day's heading repeated, on the next page.

#include <algorithm>
#include <cmath>
#include <map>

#include "calendar_export/event_box_colours.hpp"
#include "calendar_export/export_render.hpp"
#include "calendar_export/page_header.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_texts.hpp"

namespace daxo_app_shared::calendar_export {

namespace qcal = daxo::quorrel_widgets::calendar;

// The id comes last so that events with equal starts get one order whatever order they arrive in.
// The end time plays no part.
bool agenda_event_before(const ExportEvent& a, const ExportEvent& b) {
  if (a.start.day != b.start.day) return a.start.day < b.start.day;
  if (a.start.second_of_day != b.start.second_of_day) return a.start.second_of_day < b.start.second_of_day;
  if (a.start.nanosecond != b.start.nanosecond) return a.start.nanosecond < b.start.nanosecond;
  return a.id < b.id;  // bytewise; a prefix first
}

// Both branches are stable: the insertion sort swaps only when one event is strictly before the
// other, so events equal in start and id keep their input order.
void sort_day_events(std::vector<const ExportEvent*>& day) {
  auto before = [](const ExportEvent* a, const ExportEvent* b) { return agenda_event_before(*a, *b); };
  if (day.size() <= 20) {
    for (std::size_t i = 1; i < day.size(); ++i)
      for (std::size_t j = i; j > 0 && before(day[j], day[j - 1]); --j) std::swap(day[j], day[j - 1]);
    return;
  }
  std::stable_sort(day.begin(), day.end(), before);
}

// listed_day is the day whose heading the box stands under. An event that began earlier shows
// dates at both ends, since a bare start time would be read as belonging to listed_day.
std::string agenda_when_text(const ExportEvent& e, ExportDay listed_day, AppLanguage language) {
  const auto hm = [&](const ExportDateTime& t) { return format_localized_date_time(t, "%H:%M", language); };
  const auto dt = [&](const ExportDateTime& t) { return format_event_datetime(t, language); };
  const std::string all_day(translate(language, TextId{4, 8}));
  if (e.all_day) {
    // The end day of an all-day event is exclusive: 3 to 4 March is one day, and 3 to 6 March
    // prints as 03 Mar - 05 Mar.
    if (e.end.day <= e.start.day + 1) return all_day;
    return all_day + ", " + format_localized_date(e.start.day, "%d %b", language) + " - " +
           format_localized_date(e.end.day - 1, "%d %b", language);
  }
  if (e.start.day < listed_day) return dt(e.start) + " - " + dt(e.end);
  // An end at exactly midnight is printed without a date: 22:00 to the following midnight reads
  // 22:00 - 00:00.
  const bool end_at_midnight = e.end.second_of_day == 0 && e.end.nanosecond == 0;
  if (e.end.day > e.start.day && !end_at_midnight) return hm(e.start) + " - " + dt(e.end);
  return hm(e.start) + " - " + hm(e.end);
}

namespace {

constexpr float kBodyTop = 78;
constexpr float kBoxBottom = 795;

struct AgendaDrawer {
  ExportPageContext& context;
  const ExportOptions& options;
  // Top edge of the next heading or box. begin_page() leaves it alone, so whoever opens a page
  // must set it.
  float y = kBodyTop;

  SvgPage& page() { return context.pages.back(); }
  void begin_page() { context.pages.push_back(agenda_page_begin(options, context.calendars.size(), context.fonts)); }

  std::string heading(ExportDay day) const {
    return format_localized_date(day, "%A, %d %B %Y", options.language);
  }

  daxo::Status box(const ExportEvent& e, ExportDay day) {
    auto calendar = export_calendar_of(context, e.calendar_id);
    if (!calendar) return calendar.error();
    const auto& engine = context.fonts->engine();
    std::vector<std::string> lines = wrap_text_lines(engine, e.title);
    for (auto& l : wrap_text_lines(engine, agenda_when_text(e, day, options.language) + "  |  " +
                                               calendar.value()->name))
      lines.push_back(std::move(l));
    if (!e.location.empty())
      for (auto& l : wrap_text_lines(engine, e.location)) lines.push_back(std::move(l));
    const EventBoxColours colours = event_box_colours(calendar.value()->colour, options.colour_mode);
    const float border = event_border_width(options.colour_mode);
    std::size_t next = 0;
    while (next < lines.size()) {
      const std::size_t m = lines.size() - next;
      if (context.pages.size() > kExportPageLimit) return export_page_limit_error(options);
      // A box is 14 high per line plus 12 of padding. At y = 728, (795 - 728 - 12) / 14 = 3.9, so
      // three lines fit. Near the bottom edge the quotient turns negative and counts as 0.
      const float fits = std::floor((kBoxBottom - y - 12) / 14);
      std::size_t f = fits > 0 ? static_cast<std::size_t>(fits) : 0;
      // A piece of fewer than three lines is placed here only if it finishes the box: two
      // remaining lines with room for one move to the next page, one line with room for one stays.
      if (f < std::min<std::size_t>(m, 3)) {
        begin_page();
        draw_page_text(page(), heading(day), kTitleColour, 28, 91, 12);
        if (context.pages.size() > kExportPageLimit) return export_page_limit_error(options);
        y = 103;
        // What fits under the repeated heading: (795 - 103 - 12) / 14 = 48.6, so 48 lines.
        f = 48;
      }
      const std::size_t k = std::min(m, f);
      const float h = static_cast<float>(k) * 14 + 12;
      append_svg_box(page().svg, 28, y, 539, h, colours.fill, colours.stroke, border);
      for (std::size_t i = 0; i < k; ++i)
        draw_page_text(page(), lines[next + i], colours.label, 39, y + 16 + static_cast<float>(i) * 14, 10);
      // Two lines make a box of 40 and move y by 47.
      y += h + 7;
      next += k;
    }
    return {};
  }
};

}  // namespace

daxo::Status render_agenda_pages(ExportPageContext& context, const std::vector<ExportEvent>& events) {
  const ExportOptions& options = context.options;
  std::map<ExportDay, std::vector<const ExportEvent*>> days;
  // An event that began before the range is filed under the range's first day, and a longer one
  // only under its start day, so each selected event is listed once.
  for (const ExportEvent& e : events)
    if (export_event_selected(e, options)) days[std::max(e.start.day, options.first_day)].push_back(&e);
  for (auto& [day, list] : days) sort_day_events(list);
  AgendaDrawer drawer{context, options};
  drawer.begin_page();
  if (days.empty()) {
    qcal::CalendarTexts texts;
    qcal::calendar_texts_load(texts, options.language);
    draw_page_text(drawer.page(), texts.no_events, kMutedColour, 28, 93, 11);
    return {};
  }
  for (const auto& [day, list] : days) {
    // A heading starts no lower than 740, which puts its first box at 765 at worst, where one line
    // still fits.
    if (drawer.y > 740) {
      drawer.begin_page();
      drawer.y = kBodyTop;
    }
    draw_page_text(drawer.page(), drawer.heading(day), kTitleColour, 28, drawer.y + 13, 12);
    drawer.y += 25;
    for (const ExportEvent* e : list)
      if (auto drawn = drawer.box(*e, day); !drawn.ok()) return drawn;
    drawer.y += 10;
  }
  return {};
}

}  // namespace daxo_app_shared::calendar_export
