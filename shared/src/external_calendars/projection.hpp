// The cached connected calendars as rows of the calendar views: one calendar
// row per stored calendar and one event row per stored event, prepared into
// the calendar store's connected-calendar cache on a worker thread. The host
// installs the prepared cache on the UI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "external_calendars/store.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"

namespace daxo_app_shared::external_calendars {

namespace qcal = daxo::quorrel_widgets::calendar;

struct ExternalProjectionRows {
  std::vector<qcal::CalendarRow> calendars;  // 18 columns
  std::vector<qcal::EventRow> events;        // 32 columns
  // Ids of stored events that did not decode and were left out (logged once).
  std::vector<std::string> skipped;
};

// Steps 1 to 3: the rows of the whole cache, all-day events placed by the
// start of their dates in `zone` (null: UTC). A row that does not decode is
// skipped; storage errors fail.
daxo::Result<ExternalProjectionRows> external_calendar_projection_rows(const ExternalCalendarStore& store,
                                                                       const daxo::quorrel_time::TimeZone* zone);

struct ExternalProjection {
  const daxo::quorrel_time::TimeZone* zone = nullptr;
  std::uint64_t change_count = 0;
  qcal::PreparedExternalCache prepared;
  std::size_t skipped = 0;
};
// The projection as a client task's job (spawn it with spawn_client_task; the
// slot's generation check drops an overtaken run's outcome).
daxo::async::Task<daxo::Result<ExternalProjection>> external_calendar_projection_job(
    ExternalCalendarStore store, qcal::CalendarStore calendar_store, const daxo::quorrel_time::TimeZone* zone,
    std::uint64_t change_count);

}  // namespace daxo_app_shared::external_calendars
