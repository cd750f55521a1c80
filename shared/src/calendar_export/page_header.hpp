// The head and header of export pages and the localised date texts on them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "calendar_export/export_options.hpp"
#include "calendar_export/page_text.hpp"

namespace daxo_app_shared::calendar_export {

inline constexpr float kMonthPageWidth = 842;
inline constexpr float kMonthPageHeight = 595;
inline constexpr float kAgendaPageWidth = 595;
inline constexpr float kAgendaPageHeight = 842;
inline constexpr float kMonthColumnWidth = (842.0f - 2 * 28.0f) / 7.0f;  // 112.28571

inline constexpr std::string_view kTitleColour = "#172638";
inline constexpr std::string_view kMutedColour = "#536170";

// `day` written with a strftime-style format whose month and weekday names
// come from the language's calendar texts ("%d %b", "%B %Y", "%A, %d %B %Y",
// "%d %b %Y", "%H:%M", …).
std::string format_localized_date(ExportDay day, std::string_view format, AppLanguage language);
std::string format_localized_date_time(const ExportDateTime& when, std::string_view format, AppLanguage language);
// "%d %b %H:%M" with the localised short month name ("05 Mar 14:30").
std::string format_event_datetime(const ExportDateTime& when, AppLanguage language);

// "{first} - {last}  |  {zone}  |  Calendar: {count}", the days as "%d %b %Y".
std::string page_subtitle(const ExportOptions& options, std::uint64_t calendar_count);
// The zone's IANA name ("UTC" for none).
std::string export_zone_name(const ExportOptions& options);

// A new month page with its head, title, subtitle and weekday row.
SvgPage month_page_header(const ExportOptions& options, std::uint64_t calendar_count,
                          std::shared_ptr<ExportFonts> fonts);
// A new agenda page with its head, title ("Agenda") and subtitle.
SvgPage agenda_page_begin(const ExportOptions& options, std::uint64_t calendar_count,
                          std::shared_ptr<ExportFonts> fonts);

}  // namespace daxo_app_shared::calendar_export
