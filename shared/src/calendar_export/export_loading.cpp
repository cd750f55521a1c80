/*
 * Loads an export's events from the calendar service and from Google at the same time and answers
 * both lists or a single error. Each side starts its requests as tasks behind a semaphore, joins
 * them and reads the results in list order, so the outcome does not depend on which reply comes
 * first. The two sides share one LoadStop: a real failure sets it, and the branches look at it
 * before they start another request. Branches halted that way answer a special error kind, which
 * the choice of the reported error passes over while a real one exists.
 */
#include "calendar_export/export_loading.hpp"

#include <atomic>
#include <set>

#include "calendar_export/export_events.hpp"
#include "core/veltan/mutation_journal/mutation_journal.hpp"
#include "core/veltan/sync/unified_listing.hpp"
#include "external_calendars/google_listings.hpp"
#include "quorrel_async/join_all.hpp"
#include "quorrel_async/sync.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::calendar_export {

namespace qt = daxo::quorrel_time;
namespace ec = external_calendars;
using daxo::async::Task;

namespace {

constexpr std::size_t kServiceWindowsInFlight = 2;
constexpr std::size_t kGoogleListingsInFlight = 4;

// Shared by every branch of one load (branches run as their own task trees,
// possibly on other threads): once set, nothing new starts.
struct LoadStop {
  std::atomic<bool> stopped{false};
  // 0 none yet, 1 the service side, 2 the Google side: which failed first.
  std::atomic<int> first_failure{0};
  // The exchange succeeds only while the value is still 0, so a later failure cannot replace the
  // first side. The side is stored before the stop is raised, so a branch that sees the stop can
  // already rely on it.
  void failed(int side) {
    int none = 0;
    first_failure.compare_exchange_strong(none, side);
    stopped.store(true);
  }
};

// What a branch that did not run answers; never the failure that is reported
// while a real one exists.
const daxo::ErrorKind kLoadStopped{"ExportLoadStopped"};
daxo::Error stopped_error() { return daxo::Error(kLoadStopped, "the export's loading was stopped"); }

// The failure to report from results in list order: the first that is not
// a branch stopped because another failed.
template <class R>
std::optional<daxo::Error> first_failure_in_order(const std::vector<std::optional<R>>& results) {
  // Kept as a fallback: a missing result counts as a stopped branch, and this error is returned
  // only when no real one turns up. Results of ok, stopped, "A failed", "B failed" give "A
  // failed"; an empty return means that all succeeded.
  std::optional<daxo::Error> stopped;
  for (const auto& r : results) {
    if (!r) {
      if (!stopped) stopped = stopped_error();
      continue;
    }
    if (r->ok()) continue;
    if (!r->error().is(kLoadStopped)) return r->error();
    if (!stopped) stopped = r->error();
  }
  return stopped;
}

using WindowRows = std::vector<RObj::Row>;

// Follows one window's pages to the end and returns their rows in page order. Any error discards
// the rows gathered so far. The arguments are taken by value, so the coroutine keeps its own
// copies across its waits.
Task<daxo::Result<WindowRows>> load_service_window(ExportLoadWindow window, ExportLoadCalls calls,
                                                   std::shared_ptr<daxo::async::Semaphore> group,
                                                   std::shared_ptr<LoadStop> stop) {
  // Held until the coroutine ends, so a window keeps its place through all its pages and not just
  // for one request.
  auto permit = co_await group->acquire();
  // Looked at after the wait, since another window may have failed while this one was queued.
  if (stop->stopped.load()) co_return stopped_error();
  std::vector<RObj::Row> rows;
  // One single-column row for each id; blank ids are left out, and a window with nothing but
  // blanks answers an empty list without a request.
  for (const std::string& id : *window.calendar_ids)
    if (!daxo::trim_unicode_whitespace(id).empty()) rows.push_back({id});
  WindowRows instances;
  if (rows.empty()) co_return instances;
  std::pair<std::string, std::string> cursor;
  std::set<std::pair<std::string, std::string>> seen;
  std::string marker, projection;
  bool first_page = true;
  std::uint64_t pages = 0;
  // For real failures only: it records the service side as failing. The exits for a stopped load
  // bypass it, or a mere stop could be taken for the cause.
  auto fail = [&](daxo::Error e) -> daxo::Result<WindowRows> {
    stop->failed(1);
    return e;
  };
  while (true) {
    // Built before the await (g++ 12 and braced lists in co_await).
    std::vector<std::string> p3{std::to_string(window.start_ms), std::to_string(window.end_ms), "300", cursor.first,
                                cursor.second};
    // The rows are passed as a copy because the next page sends them again.
    auto reply = co_await calls.list_unified(std::move(p3), rows);
    if (!reply.ok()) co_return fail(reply.error());
    const RObj& page = reply.value();
    auto expanded = veltan::expand_unified_instances(page);
    if (!expanded.ok()) co_return fail(expanded.error());
    for (auto& row : expanded.value()) instances.push_back(std::move(row));
    // Texts beyond the end of a short reply read as empty, so a missing cursor and an empty one
    // are treated alike.
    auto text = [&](std::size_t i) { return i < page.p3.size() ? page.p3[i] : std::string(); };
    const bool more = page.p3.size() >= 2 && page.p3[1] == "1";
    cursor = {text(2), text(3)};
    // The marker and the projection live outside the loop, since the state is carried from page to
    // page; the flag tells the first page apart.
    veltan::absorb_projection_state(marker, projection, text(7), text(8), first_page);
    first_page = false;
    // Only leaves the loop; the same test after it turns this into the failure. It comes before
    // the cursor checks, so a projection that is not current is reported ahead of a bad cursor.
    if (!veltan::status_is_current_or_empty(projection)) break;
    if (!more) break;
    if (cursor.first.empty() || cursor.second.empty())
      co_return fail(daxo::make_error_static("ListEventsUnified returned has_more=1 with empty cursor"));
    // The set belongs to this window. Cursors (a, b), (c, d), (a, b) fail at the third page, while
    // the same cursor in another window is no repeat.
    if (!veltan::string_pair_set_insert(seen, cursor.first, cursor.second))
      co_return fail(daxo::make_error_static("ListEventsUnified repeated a page cursor"));
    // A service that never stops paging (always a new cursor) would hold
    // the export for ever.
    if (++pages >= veltan::kVeltanPageLimit) co_return fail(daxo::make_error_owned(std::string(veltan::kTooManyPages)));
    if (stop->stopped.load()) co_return stopped_error();
  }
  if (!veltan::status_is_current_or_empty(projection))
    co_return fail(daxo::make_error_static("Veltan event projection is pending"));
  co_return instances;
}

using Input = std::shared_ptr<const ExportLoadInput>;

// Joins the windows and converts their rows. Without ticked service calendars the windows are
// ignored, even if some are given.
Task<daxo::Result<std::vector<ExportEvent>>> load_service_events(Input input_handle, std::shared_ptr<LoadStop> stop) {
  const ExportLoadInput& input = *input_handle;
  std::vector<ExportEvent> out;
  if (input.service_calendar_ids.empty()) co_return out;
  auto group = std::make_shared<daxo::async::Semaphore>(kServiceWindowsInFlight);
  std::vector<Task<daxo::Result<WindowRows>>> tasks;
  for (const ExportLoadWindow& window : input.windows)
    tasks.push_back(load_service_window(window, input.calls, group, stop));
  auto results = co_await daxo::async::join_all(std::move(tasks));
  // Taken in window order: the earliest failing window's failure.
  if (auto failure = first_failure_in_order(results)) co_return *failure;
  std::vector<std::vector<RObj::Row>> rows;
  // Reading the values needs no check here: the failure test above returned unless every window
  // had answered successfully.
  for (auto& result : results) rows.push_back(std::move(result->value()));
  auto events = export_events(std::move(rows), input.time_zone);
  if (!events.ok()) {
    // A row that cannot be converted counts as a service failure too, so the Google side stops
    // starting requests.
    stop->failed(1);
    co_return events.error();
  }
  co_return std::move(events.value());
}

using GoogleList = daxo::Result<std::vector<ec::ExternalEvent>>;

Task<GoogleList> limited_listing(ExportLoadCalls calls, std::shared_ptr<daxo::async::Semaphore> group,
                                 std::shared_ptr<LoadStop> stop, ec::GoogleAccess access, std::string remote_id,
                                 ec::UtcInstant start, ec::UtcInstant end) {
  auto permit = co_await group->acquire();
  if (stop->stopped.load()) co_return stopped_error();
  auto listed = co_await calls.list_google_events(std::move(access), std::move(remote_id), start, end);
  // Marked as soon as it happens, so listings still waiting for a permit give up instead of
  // asking.
  if (!listed.ok()) stop->failed(2);
  co_return listed;
}

// Works in a fixed order: tokens one account after another, then the listings, then the check for
// device calendars. A failed refresh therefore means that no listing is started.
Task<daxo::Result<std::vector<ExportEvent>>> load_google_events(Input input_handle, std::shared_ptr<LoadStop> stop) {
  const ExportLoadInput& input = *input_handle;
  std::vector<ExportEvent> out;
  const std::int64_t day_ms = 86'400'000;
  // Widened by a day on both sides of the local range. For 2025-03-01 in Berlin the day begins at
  // 23:00 UTC on 28 February, so the listing starts at 23:00 UTC on the 27th.
  const auto start = ec::UtcInstant::of_ms(local_day_start_utc(input.from_date, input.time_zone) - day_ms);
  const auto end = ec::UtcInstant::of_ms(local_day_start_utc(input.end_date, input.time_zone) + day_ms);
  std::map<std::string, ec::GoogleAccess> tokens;
  for (const ec::ExternalCalendar& c : input.external_calendars) {
    // The map doubles as the record of accounts already refreshed.
    if (c.kind != ec::ExternalCalendarKind::Google || tokens.contains(c.account)) continue;
    if (stop->stopped.load()) co_return stopped_error();
    auto access = co_await input.calls.token_refresh(c.account);
    if (!access.ok()) {
      stop->failed(2);
      co_return access.error();
    }
    tokens.emplace(c.account, std::move(access.value()));
  }
  auto group = std::make_shared<daxo::async::Semaphore>(kGoogleListingsInFlight);
  std::vector<Task<GoogleList>> tasks;
  for (const ec::ExternalCalendar& c : input.external_calendars)
    if (c.kind == ec::ExternalCalendarKind::Google)
      tasks.push_back(limited_listing(input.calls, group, stop, tokens.at(c.account), c.remote_id, start, end));
  // (each listing holds its own copies of the calls and the access)
  auto results = co_await daxo::async::join_all(std::move(tasks));
  if (auto failure = first_failure_in_order(results)) co_return *failure;
  std::vector<ec::ExternalEvent> events;
  for (auto& result : results)
    for (auto& e : result->value()) events.push_back(std::move(e));
  // Looked at only after the listings succeeded, so a failed listing is reported before this
  // message.
  for (const ec::ExternalCalendar& c : input.external_calendars)
    if (c.kind == ec::ExternalCalendarKind::Device) {
      stop->failed(2);
      co_return daxo::make_error_owned(std::string(translate(input.language, TextId{17, 22})));
    }
  out.reserve(events.size());
  for (const ec::ExternalEvent& e : events) out.push_back(export_event_from_google(e, input.time_zone));
  co_return out;
}

using SideResult = daxo::Result<std::vector<ExportEvent>>;

}  // namespace

ExportEvent export_event_from_google(const ec::ExternalEvent& event, std::uint16_t zone_index) {
  ExportEvent out;
  out.id = event.id;
  out.calendar_id = event.calendar_id;
  out.title = event.title;
  out.location = event.location;
  // The dates form keeps the exclusive end date as it is and returns before the instants are set.
  if (const auto* dates = std::get_if<ec::AllDayTime>(&event.time)) {
    out.dates_only = true;
    out.all_day = true;
    out.start = {dates->start_date, 0, 0};
    out.end = {dates->end_date_exclusive, 0, 0};
    return out;
  }
  const auto& timed = std::get<ec::TimedTime>(event.time);
  out.start_ms = timed.start_utc.ms();
  out.end_ms = timed.end_utc.ms();
  // A listing's instants lie within four-digit years: always representable.
  auto local = [zone_index](const ec::UtcInstant& t) {
    return export_local_time(t.seconds, static_cast<std::int32_t>(t.nanos), zone_index).value_or(ExportDateTime{});
  };
  out.start = local(timed.start_utc);
  out.end = local(timed.end_utc);
  return out;
}

ExportLoadCalls export_load_calls_for(zrcore::SessionCredentials session) {
  ExportLoadCalls calls;
  // One client, shared by the copies of the call that the windows hold.
  auto client = std::make_shared<const veltan::VeltanClient>(veltan::veltan_client_for(std::move(session)));
  calls.list_unified = [client](std::vector<std::string> p3, std::vector<RObj::Row> p4) {
    return veltan::veltan_send_request(*client, "VAPI_ListEventsUnified", std::move(p3), std::move(p4), {});
  };
  calls.token_refresh = [](std::string account) { return ec::google_token_refresh(std::move(account)); };
  calls.list_google_events = [](ec::GoogleAccess access, std::string remote_id, ec::UtcInstant start,
                                ec::UtcInstant end) {
    return ec::google_list_events(std::move(access), std::move(remote_id), start, end);
  };
  return calls;
}

Task<daxo::Result<ExportLoadedEvents>> export_load_events(ExportLoadInput input) {
  auto stop = std::make_shared<LoadStop>();
  // Shared by both sides, which run as task trees of their own.
  Input shared = std::make_shared<const ExportLoadInput>(std::move(input));
  std::vector<Task<SideResult>> sides;
  sides.push_back(load_service_events(shared, stop));
  sides.push_back(load_google_events(shared, stop));
  auto results = co_await daxo::async::join_all(std::move(sides));
  // A side that left no result is treated as stopped.
  if (!results[0] || !results[1]) co_return stopped_error();
  const bool service_ok = results[0]->ok(), google_ok = results[1]->ok();
  if (!service_ok || !google_ok) {
    // The side that failed first; a side that only stopped because of the
    // other never counts.
    const int first = stop->first_failure.load();
    const bool service_real = !service_ok && !results[0]->error().is(kLoadStopped);
    const bool google_real = !google_ok && !results[1]->error().is(kLoadStopped);
    // When both sides really failed, the recorded first side decides: with 2 stored, the service
    // error is passed over and the next line returns Google's. If only one side has a real error,
    // that one is returned. The last line is left for the case where neither has one.
    if (service_real && (first == 1 || !google_real)) co_return results[0]->error();
    if (google_real) co_return results[1]->error();
    co_return service_ok ? results[1]->error() : results[0]->error();
  }
  ExportLoadedEvents out;
  out.service = std::move(results[0]->value());
  out.google = std::move(results[1]->value());
  co_return out;
}

}  // namespace daxo_app_shared::calendar_export
