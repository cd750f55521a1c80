// The loaded event rows of an export turned into its events: texts the pages
// show and local start and end in the export's zone; and the instant a local
// day begins, which turns the export's range of days into UTC bounds.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "calendar_export/export_options.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_widgets/quorrelCalendar/event_rows.hpp"

namespace daxo_app_shared::calendar_export {

// One service row: a dates form (columns 30 and 31, "%Y-%m-%d", when the row
// has 32 columns and both hold text: an all-day event from the first date to
// the second, no instants) or an instants form (columns 9 and 10 read as
// decimal milliseconds, 0 and the start when they do not read; all day when
// column 11 is "1"). Texts from columns 0, 1, 6 and 8. Fails with the date
// parser's error, or "Invalid event start"/"Invalid event end" for an instant
// whose local date-time cannot be represented.
daxo::Result<ExportEvent> event_row_to_export_event(daxo::quorrel_widgets::calendar::EventRow row,
                                                    std::uint16_t zone);

// The local date-time in the zone of the UTC instant `utc_seconds` +
// `nanosecond`: the zone's full offset at that instant added; none when its
// date, before or after the offset, cannot be represented.
std::optional<ExportDateTime> export_local_time(std::int64_t utc_seconds, std::int32_t nanosecond,
                                                std::uint16_t zone);

// Every row of every list, in order; the first failing row fails the whole.
daxo::Result<std::vector<ExportEvent>> export_events(
    std::vector<std::vector<daxo::quorrel_widgets::calendar::EventRow>> rows, std::uint16_t zone);

// The UTC milliseconds at which `day` begins in the zone: the first minute of
// the day (00:00 up to 24:00) that exists there, the earlier instant of a
// minute that occurs twice; the day's 00:00 taken as UTC when none exists.
std::int64_t local_day_start_utc(ExportDay day, std::uint16_t zone);

}  // namespace daxo_app_shared::calendar_export
