// Made-up export requests: calendars and events in many scripts, for the
// export tool, the benchmarks and the golden exports. Deterministic for a
// seed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "calendar_export/export_options.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::calendar_export {

struct SampleEventsSpec {
  ExportDay first_day = 0;
  ExportDay last_day = 0;
  std::size_t events = 50;
  std::size_t calendars = 4;
  std::size_t with_emoji = 10;
  std::uint32_t seed = 1;
  std::string time_zone = "Europe/Berlin";
  // Titles in the scripts of the embedded faces (else Latin only).
  bool mixed_scripts = true;
};

struct SampleExport {
  std::vector<ExportCalendar> calendars;
  std::vector<ExportEvent> events;  // sorted by start
};

SampleExport make_sample_export(const SampleEventsSpec& spec);

// Events from JSON: {"calendars": [{"id", "name", "colour"}], "events":
// [{"id", "calendar_id", "title", "location", "start": "2026-03-05T09:00",
// "end": "…", "all_day": bool}]}; all-day events take dates
// ("2026-03-05"), the end exclusive. Times are local to `time_zone`.
daxo::Result<SampleExport> read_export_json(std::string_view text, std::string_view time_zone);

}  // namespace daxo_app_shared::calendar_export
