#include "host/app/external_refresh.hpp"

#include "external_calendars/sync.hpp"

namespace daxo_app_shared::host {

daxo::async::Task<daxo::Result<std::monostate>> external_calendar_refresh_job(
    daxo::async::Task<daxo::Status> sync) {
  daxo::Status status = co_await std::move(sync);
  if (!status.ok()) co_return daxo::make_error_owned(std::string(status.error().message()));
  co_return std::monostate{};
}

daxo::Status start_external_calendar_refresh(const ExternalSyncStatus& slot,
                                             daxo::async::Task<daxo::Status> sync) {
  return spawn_client_task<std::monostate>(slot, "Syncing external calendars...",
                                           external_calendar_refresh_job(std::move(sync)));
}

daxo::Status external_calendars_sync_job(const ExternalSyncStatus& slot,
                                         external_calendars::ExternalCalendarStore store, std::int64_t start_date,
                                         std::int64_t end_date, const daxo::quorrel_time::TimeZone* zone) {
  return start_external_calendar_refresh(
      slot, external_calendars::external_calendars_sync(std::move(store), start_date, end_date, zone));
}

}  // namespace daxo_app_shared::host
