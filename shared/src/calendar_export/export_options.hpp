// What one PDF export is asked to draw: the user's choices from the export
// dialog (range, zone, layout, colour mode, language), the ticked calendars
// and the loaded events. Plain values, copied wherever they are needed.
#pragma once

#include <cstdint>
#include <string>

#include "quorrel_texts/app_language.hpp"

namespace daxo_app_shared::calendar_export {

enum class ExportLayout : std::uint8_t { Month = 0, Agenda = 1 };
enum class ExportColourMode : std::uint8_t { Colour = 0, ColourOutline = 1, Greyscale = 2, GreyscaleOutline = 3 };

// A calendar date as a day number of quorrel_time/civil.hpp.
using ExportDay = std::int64_t;

struct ExportOptions {
  ExportDay first_day = 0;
  ExportDay last_day = 0;  // inclusive
  // Index of the zone in the zone database (quorrel_time::time_zone_at);
  // the index of no zone is UTC.
  std::uint16_t time_zone = 0;
  // Raw bytes as the dialog stored them; read through the helpers below.
  std::uint8_t layout = 0;
  std::uint8_t colour_mode = 0;
  AppLanguage language = AppLanguage::En;
};

// Any byte other than 1 is the month layout.
inline ExportLayout export_layout(std::uint8_t layout) noexcept {
  return layout == 1 ? ExportLayout::Agenda : ExportLayout::Month;
}
inline bool is_outline_mode(std::uint8_t colour_mode) noexcept { return (colour_mode & 1u) != 0; }
inline bool is_greyscale_mode(std::uint8_t colour_mode) noexcept { return colour_mode > 1; }

// One ticked calendar: a service calendar id or a connected calendar's local
// id ("external:…"), the name shown for it, its "#rrggbb" colour.
struct ExportCalendar {
  std::string id;
  std::string name;
  std::string colour;
};

// A local wall-clock time in the export zone.
struct ExportDateTime {
  ExportDay day = 0;
  std::int32_t second_of_day = 0;  // 0..86399
  std::int32_t nanosecond = 0;
  friend bool operator==(const ExportDateTime&, const ExportDateTime&) = default;
};

// One loaded event or occurrence. A date-only event (`dates_only`) has no
// instants; its start and end are dates at 00:00.
struct ExportEvent {
  bool dates_only = false;
  std::int64_t start_ms = 0;  // UTC, when not dates_only
  std::int64_t end_ms = 0;
  std::string id;
  std::string calendar_id;
  std::string title;
  std::string location;
  ExportDateTime start;
  ExportDateTime end;
  bool all_day = false;
};

}  // namespace daxo_app_shared::calendar_export
