/*
 * Starts the pages of an export and writes the localised dates on them. Both page builders create
 * the page through new_page, which opens the SVG element and paints the background, and then draw
 * title and subtitle at the same positions. The month page adds a row of weekday names. The page's
 * SVG element is left open, so the layout code can append its content. The date helpers all end in
 * format_localized_date_time, which takes names from the language's calendar texts.
 */
#include "calendar_export/page_header.hpp"

#include "quorrel_texts/translations.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/date_format.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_texts.hpp"

namespace daxo_app_shared::calendar_export {

namespace qt = daxo::quorrel_time;
namespace qcal = daxo::quorrel_widgets::calendar;

std::string format_localized_date_time(const ExportDateTime& when, std::string_view format, AppLanguage language) {
  qcal::CalendarTexts texts;
  qcal::calendar_texts_load(texts, language);
  // Names depend only on the day, so they are settled in this step; the clock fields are filled in
  // from the local time below.
  const auto items = qcal::format_date_localized(texts, format, when.day);
  qt::LocalDateTime local;
  local.day = when.day;
  local.second_of_day = when.second_of_day;
  // Cut off, not rounded: 999,999,999 ns become 999 ms and cannot spill into the next second.
  local.millisecond = when.nanosecond / 1'000'000;
  return qt::format_date_items(items, local);
}

std::string format_localized_date(ExportDay day, std::string_view format, AppLanguage language) {
  return format_localized_date_time(ExportDateTime{day, 0, 0}, format, language);
}

std::string format_event_datetime(const ExportDateTime& when, AppLanguage language) {
  return format_localized_date_time(when, "%d %b %H:%M", language);
}

// The month layout gives this same name to its event store, so the subtitle names the zone the
// bars were placed with.
std::string export_zone_name(const ExportOptions& options) {
  const qt::TimeZone* zone = qt::time_zone_at(options.time_zone);
  return zone == nullptr ? std::string("UTC") : std::string(qt::time_zone_name(zone));
}

std::string page_subtitle(const ExportOptions& options, std::uint64_t calendar_count) {
  std::string out = format_localized_date(options.first_day, "%d %b %Y", options.language);
  out += " - ";
  out += format_localized_date(options.last_day, "%d %b %Y", options.language);
  out += "  |  ";
  out += export_zone_name(options);
  out += "  |  ";
  out += translate(options.language, TextId{4, 6});
  out += ": ";
  out += std::to_string(calendar_count);
  return out;
}

namespace {

// The page shares ownership of the fonts, which must not be null because drawing text dereferences
// them. Width and height must be set before begin_svg_page, which writes them into the opening
// tag.
SvgPage new_page(float width, float height, std::shared_ptr<ExportFonts> fonts) {
  SvgPage page;
  page.width = width;
  page.height = height;
  page.fonts = std::move(fonts);
  page.svg.reserve(16 * 1024);
  begin_svg_page(page);
  return page;
}

}  // namespace

SvgPage month_page_header(const ExportOptions& options, std::uint64_t calendar_count,
                          std::shared_ptr<ExportFonts> fonts) {
  const auto first = qt::civil_from_days(options.first_day);
  const auto last = qt::civil_from_days(options.last_day);
  // The year is compared too, so March of one year to March of the next is not one month. 1 to 31
  // March is titled with month and year, 28 February to 3 March with the general text.
  const bool one_month = first && last && first->year == last->year && first->month == last->month;
  const std::string title = one_month ? format_localized_date(options.first_day, "%B %Y", options.language)
                                      : std::string(translate(options.language, TextId{4, 6}));
  SvgPage page = new_page(kMonthPageWidth, kMonthPageHeight, std::move(fonts));
  draw_page_text(page, title, kTitleColour, 28, 35, 19);
  draw_page_text(page, page_subtitle(options, calendar_count), kMutedColour, 28, 53, 8.5f);
  qcal::CalendarTexts texts;
  qcal::calendar_texts_load(texts, options.language);
  for (int column = 0; column < 7; ++column) {
    // The same left edge, column width and inset of 5 as the day labels in the cells, so names and
    // dates line up: column 2 starts at 257.57. Column 0 must be Monday, as in the week rows.
    const float x = 28.0f + static_cast<float>(column) * kMonthColumnWidth + 5.0f;
    draw_page_text(page, texts.weekday_short_names[column], kMutedColour, x, 78, 9);
  }
  return page;
}

SvgPage agenda_page_begin(const ExportOptions& options, std::uint64_t calendar_count,
                          std::shared_ptr<ExportFonts> fonts) {
  SvgPage page = new_page(kAgendaPageWidth, kAgendaPageHeight, std::move(fonts));
  draw_page_text(page, translate(options.language, TextId{4, 5}), kTitleColour, 28, 35, 19);
  draw_page_text(page, page_subtitle(options, calendar_count), kMutedColour, 28, 53, 8.5f);
  return page;
}

}  // namespace daxo_app_shared::calendar_export
