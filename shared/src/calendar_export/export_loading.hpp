// Loading an export's events: the calendar service's unified listing, window
// by window (at most two in flight, results taken in window order, pages
// followed until the last), and the connected Google calendars (one token
// refresh per account, at most four listings in flight), both at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "calendar_export/export_options.hpp"
#include "core/robj/robj.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "external_calendars/google_access.hpp"
#include "external_calendars/records.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::calendar_export {

// One request item of the service load: a chunk of at most 200 calendar ids
// (shared by the windows of that chunk) and the window's UTC bounds.
struct ExportLoadWindow {
  std::shared_ptr<const std::vector<std::string>> calendar_ids;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
};

// The calls the load makes; the defaults are the calendar service client of
// the signed-in session and the Google client. Tests put stand-ins in.
struct ExportLoadCalls {
  std::function<daxo::async::Task<daxo::Result<RObj>>(std::vector<std::string> p3, std::vector<RObj::Row> p4)>
      list_unified;
  std::function<daxo::async::Task<daxo::Result<external_calendars::GoogleAccess>>(std::string account)>
      token_refresh;
  std::function<daxo::async::Task<daxo::Result<std::vector<external_calendars::ExternalEvent>>>(
      external_calendars::GoogleAccess access, std::string remote_id, external_calendars::UtcInstant start,
      external_calendars::UtcInstant end)>
      list_google_events;
};

// The calls of the real services: the unified listing through the calendar
// service client of `session` (the shared service client), the Google token
// refresh and events listing.
ExportLoadCalls export_load_calls_for(zrcore::SessionCredentials session);

struct ExportLoadInput {
  // The ticked service calendars; only whether there are any matters here.
  std::vector<std::string> service_calendar_ids;
  std::vector<ExportLoadWindow> windows;
  ExportDay from_date = 0;
  ExportDay end_date = 0;  // the day after the last day
  std::uint16_t time_zone = 0;
  AppLanguage language = AppLanguage::En;
  std::vector<external_calendars::ExternalCalendar> external_calendars;
  ExportLoadCalls calls;
};

struct ExportLoadedEvents {
  std::vector<ExportEvent> service;
  std::vector<ExportEvent> google;
};

// The two lists, or the first failure: within each side the earliest failing
// window or calendar in list order, between the sides the one that failed
// first. A failure stops the other side from starting more requests.
daxo::async::Task<daxo::Result<ExportLoadedEvents>> export_load_events(ExportLoadInput input);

// A Google event in the export zone: an all-day event by its dates, a timed
// one by its instants (below a millisecond dropped).
ExportEvent export_event_from_google(const external_calendars::ExternalEvent& event, std::uint16_t zone);

}  // namespace daxo_app_shared::calendar_export
