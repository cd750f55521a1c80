/*
 * Refreshes the stored calendars from Google for one date window, together with the older windows
 * that are still marked as pending. It notes the store's change count, reads calendars and pending
 * windows, fetches over the network without holding the connection lock, and then writes only if
 * the count is unchanged. A calendar whose token, listing or refresh fails is left out of the
 * write, so the others can still be updated. Its error is returned at the end, after the
 * successful part has been committed. Without pending windows the write goes through
 * external_events_replace; with them it is one transaction built here.
 */
#include "external_calendars/sync.hpp"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/json/strict_json.hpp"
#include "external_calendars/google_access.hpp"
#include "external_calendars/google_listings.hpp"
#include "external_calendars/records.hpp"
#include "external_calendars/refresh_windows.hpp"
#include "external_calendars/replace.hpp"
#include "quorrel_async/join_all.hpp"
#include "quorrel_async/sync.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_time/civil.hpp"

namespace daxo_app_shared::external_calendars {

namespace {

namespace qt = daxo::quorrel_time;
constexpr std::string_view kLogTarget = "daxo_app_shared::external_calendars::sync";

daxo::Error err(std::string_view text) { return daxo::make_error_owned(std::string(text)); }

// Turns a day number into seconds since the Unix epoch: kUnixEpochDay gives 0 and the day after it
// gives one full day of seconds.
UtcInstant midnight_utc(std::int64_t day) { return UtcInstant{(day - qt::kUnixEpochDay) * qt::kSecondsPerDay, 0}; }
std::int64_t utc_day(UtcInstant instant) {
  std::int64_t days = instant.seconds / qt::kSecondsPerDay;
  // Integer division rounds toward zero, so instants before 1970 need a correction. At -1 second
  // the quotient is 0 and the remainder is negative, which makes it the day before the epoch;
  // exactly one day earlier has remainder 0 and stays as divided.
  if (instant.seconds % qt::kSecondsPerDay < 0) --days;
  return days + qt::kUnixEpochDay;
}

using EventsResult = daxo::Result<std::vector<ExternalEvent>>;
using CalendarsResult = daxo::Result<std::vector<GoogleCalendarInfo>>;

// One request of a group: waits for a permit of the group, then runs.
daxo::async::Task<EventsResult> limited_events(std::shared_ptr<daxo::async::Semaphore> group, GoogleAccess access,
                                               std::string remote_id, UtcInstant start, UtcInstant end) {
  // The permit is a local of the coroutine, so it is held until the listing has finished and then
  // goes to the next waiter. The arguments are taken by value because the task may run after the
  // caller's own variables are gone.
  auto permit = co_await group->acquire();
  co_return co_await google_list_events(std::move(access), std::move(remote_id), start, end);
}
daxo::async::Task<CalendarsResult> limited_calendars(std::shared_ptr<daxo::async::Semaphore> group,
                                                     GoogleAccess access) {
  auto permit = co_await group->acquire();
  co_return co_await google_list_calendars(std::move(access));
}

constexpr std::string_view kSyncStopped = "External calendar sync was stopped";

// Wraps two different result types in one, so that event and calendar-list joins can sit in the
// same vector and be awaited together. Each join fills one of the fields and leaves the other
// empty.
struct FetchResults {
  std::vector<std::optional<EventsResult>> events;
  std::vector<std::optional<CalendarsResult>> lists;
};
daxo::async::Task<FetchResults> join_events(std::vector<daxo::async::Task<EventsResult>> tasks) {
  FetchResults out;
  out.events = co_await daxo::async::join_all(std::move(tasks));
  co_return out;
}
daxo::async::Task<FetchResults> join_calendar_lists(std::vector<daxo::async::Task<CalendarsResult>> tasks) {
  FetchResults out;
  out.lists = co_await daxo::async::join_all(std::move(tasks));
  co_return out;
}

// The pending refresh windows of every calendar that has some.
daxo::Result<std::map<std::string, std::vector<RefreshWindow>>> read_pending(const ExternalCalendarStore& store) {
  std::map<std::string, std::vector<RefreshWindow>> out;
  StoreConnection& c = *store.connection;
  std::lock_guard guard(c.lock);
  // Declared after the guard, so the statement is finalized before the connection lock is
  // released.
  SqlStatement st;
  if (auto f = c.db.prepare("SELECT id,pending_refresh_json FROM calendars WHERE pending_refresh_json<>'[]'", st))
    return f->error();
  while (true) {
    auto row = st.step();
    if (auto* f = std::get_if<SqlFailure>(&row)) return f->error();
    if (!std::get<bool>(row)) return out;
    auto id = st.column_text(0);
    if (!id) return id.error();
    auto text = st.column_text(1);
    if (!text) return text.error();
    // One column that does not parse fails the whole read, and with it the sync, before a request
    // is sent.
    auto windows = refresh_windows_from_json(*text);
    if (!windows) return windows.error();
    auto normal = normalize_refresh_windows(std::move(*windows));
    if (!normal) return normal.error();
    out.emplace(std::move(*id), std::move(*normal));
  }
}

// Appends one entry to an array whose text already begins with an opening bracket, which is why a
// size above 1 means a comma is needed. The range is given as dates and as instants because
// all-day events are compared by date and timed events by UTC time.
void write_window_object(std::string& out, std::string_view id, std::int64_t start, std::int64_t end,
                         UtcInstant start_utc, UtcInstant end_utc) {
  if (out.size() > 1) out.push_back(',');
  out += "{\"id\":";
  json::write_json_string(out, id);
  out += ",\"start\":";
  json::write_json_string(out, date_text(start));
  out += ",\"end\":";
  json::write_json_string(out, date_text(end));
  out += ",\"start_utc\":";
  json::write_json_string(out, utc_to_rfc3339(start_utc));
  out += ",\"end_utc\":";
  json::write_json_string(out, utc_to_rfc3339(end_utc));
  out.push_back('}');
}

}  // namespace

daxo::async::Task<daxo::Status> external_calendars_sync(ExternalCalendarStore store, std::int64_t start_date,
                                                        std::int64_t end_date, const qt::TimeZone* zone) {
  return external_calendars_sync_limited(std::move(store), start_date, end_date, zone, kSyncRequestsPerGroup);
}

// The window is half-open: end_date itself is not part of it. The zone is not owned and must stay
// alive until the task has read it. An error result does not mean that nothing was written, since
// calendars that succeeded may already be committed.
daxo::async::Task<daxo::Status> external_calendars_sync_limited(ExternalCalendarStore store, std::int64_t start_date,
                                                                std::int64_t end_date, const qt::TimeZone* zone,
                                                                std::size_t requests_per_group) {
  // 1. The guard's count, then the calendars.
  const std::uint64_t expected = store.changes();
  // Read after the count was taken. A commit that lands in between then makes the count differ at
  // the end; in the opposite order an outdated list could pass the check.
  auto listed = external_calendar_list(store);
  if (!listed) co_return listed.error();
  const std::vector<ExternalCalendar> calendars = std::move(*listed);
  if (calendars.empty()) co_return daxo::ok_status();
  // 2. Pending windows.
  auto pending_read = read_pending(store);
  if (!pending_read) co_return pending_read.error();
  std::map<std::string, std::vector<RefreshWindow>> pending = std::move(*pending_read);
  // 3. The window's instants.
  const UtcInstant start_utc = day_start_in_zone(start_date, zone);
  // Local midnights, not UTC ones: in a zone two hours ahead, a window from 1 May to 1 June runs
  // from 30 April 22:00 to 31 May 22:00 UTC.
  const UtcInstant end_utc = day_start_in_zone(end_date, zone);

  // Calendars left out of this run, with their error.
  std::map<std::string, daxo::Error> left_out;
  // 4. One access per account, one refresh after another.
  std::map<std::string, GoogleAccess> accesses;
  // Remembering failures as well keeps a second calendar of the same account from asking for
  // another token. After the next loop, a Google calendar that is not left out has an entry in
  // accesses, which the at() calls below depend on.
  std::map<std::string, daxo::Error> access_errors;
  for (const ExternalCalendar& c : calendars) {
    if (c.kind != ExternalCalendarKind::Google || accesses.contains(c.account) || access_errors.contains(c.account))
      continue;
    auto access = co_await google_token_refresh(c.account);
    if (access) {
      accesses.emplace(c.account, std::move(*access));
    } else {
      access_errors.emplace(c.account, access.error());
    }
  }
  for (const ExternalCalendar& c : calendars) {
    if (auto it = access_errors.find(c.account); c.kind == ExternalCalendarKind::Google && it != access_errors.end())
      left_out.emplace(c.id, it->second);
  }

  // 5. Three groups of at most four requests each, all run together.
  auto window_group = std::make_shared<daxo::async::Semaphore>(requests_per_group);
  auto list_group = std::make_shared<daxo::async::Semaphore>(requests_per_group);
  auto pending_group = std::make_shared<daxo::async::Semaphore>(requests_per_group);
  std::vector<daxo::async::Task<EventsResult>> event_tasks;
  // Runs parallel to event_tasks: entry i names the calendar that request i was made for, and the
  // results are matched by this index.
  std::vector<std::string> event_task_calendar;
  for (const ExternalCalendar& c : calendars) {
    if (c.kind != ExternalCalendarKind::Google || left_out.contains(c.id)) continue;
    event_tasks.push_back(limited_events(window_group, accesses.at(c.account), c.remote_id, start_utc, end_utc));
    event_task_calendar.push_back(c.id);
  }
  // Marks the border in the shared list: requests below it cover the main window, those from it on
  // cover pending windows.
  const std::size_t main_requests = event_tasks.size();
  // Rounded down to a whole UTC day, so a pending window ending on or before this day surely ends
  // inside the main window.
  const std::int64_t end_day_of_window = utc_day(end_utc);
  for (const ExternalCalendar& c : calendars) {
    auto it = pending.find(c.id);
    if (it == pending.end() || left_out.contains(c.id)) continue;
    for (const RefreshWindow& w : it->second) {
      // A pending window that the main request already covers needs no request of its own. With
      // the main window from 30 April 22:00 to 31 May 22:00 UTC, a pending window from 1 May to 1
      // June starts inside but ends after 31 May, so it is fetched separately.
      if (!(midnight_utc(w.start) < start_utc) && !(w.end > end_day_of_window)) continue;  // inside the main window
      if (c.kind == ExternalCalendarKind::Device) {
        left_out.emplace(c.id, err(kDeviceRefreshUnavailable));
        break;
      }
      // Pending windows are bounded by UTC midnights, independent of the zone passed in. The write
      // below uses the same bounds, so the range cleared is the range fetched.
      event_tasks.push_back(
          limited_events(pending_group, accesses.at(c.account), c.remote_id, midnight_utc(w.start), midnight_utc(w.end)));
      event_task_calendar.push_back(c.id);
    }
  }
  std::vector<daxo::async::Task<CalendarsResult>> list_tasks;
  std::vector<std::string> list_accounts;
  // One list request per account, however many calendars it has. list_accounts follows the same
  // order, so a result can be traced back to its account.
  for (const auto& [account, access] : accesses) {
    list_tasks.push_back(limited_calendars(list_group, access));
    list_accounts.push_back(account);
  }
  // The three groups run together; each request waits for its group's permit.
  std::vector<std::optional<EventsResult>> event_results;
  std::vector<std::optional<CalendarsResult>> list_results;
  {
    std::vector<daxo::async::Task<FetchResults>> both;
    both.push_back(join_events(std::move(event_tasks)));
    both.push_back(join_calendar_lists(std::move(list_tasks)));
    auto joined = co_await daxo::async::join_all(std::move(both));
    if (!joined[0] || !joined[1]) co_return err(kSyncStopped);
    event_results = std::move(joined[0]->events);
    list_results = std::move(joined[1]->lists);
  }

  // Failed listings leave their calendar out.
  for (std::size_t i = 0; i < event_results.size(); ++i) {
    // An empty entry means that the request gave no result at all. The sync then ends before
    // anything is written.
    if (!event_results[i]) co_return err(kSyncStopped);
    // One failed request drops the calendar entirely, even if its other windows arrived. emplace
    // keeps the first error, so a main-window failure is reported ahead of a pending one.
    if (!event_results[i]->ok()) left_out.emplace(event_task_calendar[i], event_results[i]->error());
  }
  // 6. Metadata from the calendar lists that answered.
  std::map<std::pair<std::string, std::string>, GoogleCalendarInfo> infos;
  std::optional<daxo::Error> list_error;
  for (std::size_t i = 0; i < list_results.size(); ++i) {
    if (!list_results[i]) co_return err(kSyncStopped);
    if (!list_results[i]->ok()) {
      DAXO_LOG(Warn, kLogTarget,
               "Google calendar list failed; stored names kept error=\"" + list_results[i]->error().to_string() + "\"");
      // Kept for the end: a failed list costs only fresh names, colours and write flags, and the
      // events are still stored.
      if (!list_error) list_error = list_results[i]->error();
      continue;
    }
    // The key includes the account because two accounts can list the same remote calendar with
    // different names or rights.
    for (const GoogleCalendarInfo& info : list_results[i]->value()) infos[{list_accounts[i], info.id}] = info;
  }
  std::vector<ExternalCalendar> metadata;
  for (const ExternalCalendar& c : calendars) {
    if (c.kind != ExternalCalendarKind::Google || left_out.contains(c.id)) continue;
    auto it = infos.find({c.account, c.remote_id});
    // A calendar that is missing from the answer keeps its stored metadata and stays in the run.
    if (it == infos.end()) continue;
    ExternalCalendar copy = c;
    copy.name = it->second.name;
    copy.color_hex = it->second.color;
    copy.writable = it->second.writable;
    metadata.push_back(std::move(copy));
  }
  // 7. The events of the calendars kept in the run: main windows, then pending.
  std::vector<ExternalEvent> events;
  for (std::size_t pass = 0; pass < 2; ++pass) {
    for (std::size_t i = pass == 0 ? 0 : main_requests; i < (pass == 0 ? main_requests : event_results.size()); ++i) {
      if (left_out.contains(event_task_calendar[i])) continue;
      for (ExternalEvent& e : event_results[i]->value()) events.push_back(std::move(e));
    }
  }
  // An event Google serves with an empty or reversed interval (a zero-length
  // one is accepted there) has no row: it is left out, its local id logged,
  // so that it does not fail every calendar's write on every run.
  std::erase_if(events, [](const ExternalEvent& e) {
    if (external_event_interval_columns(e)) return false;
    DAXO_LOG(Warn, kLogTarget, "Google event with an empty or reversed interval left out of the sync id=" + e.id);
    return true;
  });
  std::vector<std::string> ids;
  for (const ExternalCalendar& c : calendars)
    if (!left_out.contains(c.id)) ids.push_back(c.id);
  // Windows of left-out calendars are dropped from this run only; their column is not cleared, so
  // a later sync tries them again.
  std::erase_if(pending, [&](const auto& entry) { return left_out.contains(entry.first); });

  // 8./9. The write, under the guard.
  const ExternalEventWindow window{start_date, end_date, start_utc, end_utc};
  if (ids.empty()) {
    // Nothing to write: every calendar was left out.
  } else if (pending.empty()) {
    auto applied = external_events_replace(store, ids, window, events, expected, metadata);
    if (!applied) co_return applied.error();
    // A false result is not an SQL failure; it reports that the store changed since the count was
    // taken.
    if (!*applied) co_return err(kChangedDuringSync);
  } else {
    const std::set<std::string> stored(ids.begin(), ids.end());
    // Calendars and pending windows came from two separate reads, so a calendar added between them
    // can appear in the second only. The run stops instead of clearing windows it never fetched.
    for (const auto& [id, windows] : pending)
      if (!stored.contains(id)) co_return err(kRefreshSelectionChanged);
    std::string window_json = "[";
    // A calendar with two pending windows gets three entries, the main window first. Windows
    // skipped above as already covered are listed too, since the main request brought their
    // events.
    for (const std::string& id : ids) {
      write_window_object(window_json, id, start_date, end_date, start_utc, end_utc);
      if (auto it = pending.find(id); it != pending.end()) {
        for (const RefreshWindow& w : it->second)
          write_window_object(window_json, id, w.start, w.end, midnight_utc(w.start), midnight_utc(w.end));
      }
    }
    window_json.push_back(']');
    // An event that spans two windows arrives once for each. The map leaves one row per id, and
    // the later copy wins, which is the one from a pending window. The pointers refer into events,
    // which must not change from here on.
    std::map<std::string, const ExternalEvent*> by_id;
    for (const ExternalEvent& e : events) {
      // Rows may only go into calendars whose windows are cleared in this write.
      if (!stored.contains(e.calendar_id)) co_return err(kRefreshedEventOfOtherCalendar);
      by_id[e.id] = &e;
    }
    std::vector<ExternalEventColumns> rows;
    rows.reserve(by_id.size());
    for (const auto& [id, e] : by_id) {
      auto row = external_event_interval_columns(*e);
      if (!row) co_return row.error();
      rows.push_back(*row);
    }
    const std::string rows_json = external_event_rows_to_json(rows);
    std::string metadata_json = "[";
    for (const ExternalCalendar& m : metadata) {
      // These checks run before the lock and the transaction, so a bad entry ends the sync with
      // nothing to undo.
      if (!is_external_id(m.id) || m.remote_id.empty() || daxo::trim_unicode_whitespace(m.name).empty())
        co_return err(kInvalidCalendarIdentity);
      if (!stored.contains(m.id)) co_return err(kMetadataOutsidePlan);
      if (metadata_json.size() > 1) metadata_json.push_back(',');
      metadata_json += "{\"id\":";
      json::write_json_string(metadata_json, m.id);
      metadata_json += ",\"name\":";
      json::write_json_string(metadata_json, m.name);
      metadata_json += ",\"color\":";
      json::write_json_string(metadata_json, m.color_hex);
      metadata_json += ",\"writable\":";
      json::write_json_bool(metadata_json, m.writable);
      metadata_json.push_back('}');
    }
    metadata_json.push_back(']');
    std::vector<std::string> pending_list;
    for (const auto& [id, windows] : pending) pending_list.push_back(id);
    const std::string pending_ids = json_text_array(pending_list);

    StoreConnection& c = *store.connection;
    // Taken after the last co_await and after the JSON texts are built, so the lock covers
    // database work alone.
    std::lock_guard guard(c.lock);
    // If the count was 7 at the start and is 8 now, another commit came between and the fetched
    // data rests on outdated rows. Commits are counted under this same lock, so the count cannot
    // move between this check and the COMMIT.
    if (store.changes() != expected) co_return err(kChangedDuringSync);
    // Runs one statement with its single parameter. The statement is finalized when the lambda
    // returns, so none is left open at COMMIT.
    auto run = [&](std::string_view sql, const std::string& bound) -> std::optional<SqlFailure> {
      SqlStatement st;
      if (auto f = c.db.prepare(sql, st)) return f;
      st.bind_text(1, bound);
      return st.run();
    };
    // From here each step runs only if the ones before it succeeded, and the first failure is kept
    // for the caller.
    std::optional<SqlFailure> failure = c.db.exec("BEGIN DEFERRED");
    // Removes events that overlap a window, using half-open ranges: for 1 May to 1 June, an
    // all-day event from 31 May to 1 June goes, while one from 1 June to 2 June stays. Values are
    // compared as text, which relies on the stored and bound forms sorting in time order.
    if (!failure)
      failure = run("DELETE FROM events WHERE EXISTS (SELECT 1 FROM json_each(?1) AS window WHERE "
                    "events.calendar_id = json_extract(window.value,'$.id') AND ((events.all_day = 1 AND "
                    "events.start_date < json_extract(window.value,'$.end') AND events.end_date_exclusive > "
                    "json_extract(window.value,'$.start')) OR (events.all_day = 0 AND events.start_utc < "
                    "json_extract(window.value,'$.end_utc') AND events.end_utc > "
                    "json_extract(window.value,'$.start_utc'))))",
                    window_json);
    // Must follow the delete, which would otherwise remove the fresh rows as well.
    if (!failure) failure = external_events_upsert(c, rows_json);
    if (!failure)
      failure = run("UPDATE calendars SET name=json_extract(metadata.value,'$.name'),"
                    "color_hex=json_extract(metadata.value,'$.color'),"
                    "writable=json_extract(metadata.value,'$.writable') FROM json_each(?1) AS metadata "
                    "WHERE calendars.id=json_extract(metadata.value,'$.id')",
                    metadata_json);
    // Cleared in the same transaction as the event rows, so a failure keeps the marks together
    // with the old events and the windows are fetched again later.
    if (!failure)
      failure = run("UPDATE calendars SET pending_refresh_json='[]' WHERE id IN (SELECT value FROM json_each(?1))",
                    pending_ids);
    if (!failure) failure = c.db.exec("COMMIT");
    if (failure) {
      // SQLite ends the transaction by itself on some errors, so the state is checked first. The
      // failure already holds its own message, which the ROLLBACK cannot overwrite.
      if (c.db.in_transaction()) c.db.exec("ROLLBACK");
      co_return failure->error();
    }
    store.count_commit();
  }

  // 10. The outcome: the first left-out calendar in list order, else a
  // failed calendar list, else success.
  for (const ExternalCalendar& c : calendars) {
    if (auto it = left_out.find(c.id); it != left_out.end()) {
      DAXO_LOG(Warn, kLogTarget, "connected calendar left out of the sync id=" + c.id + " error=\"" +
                                     it->second.to_string() + "\"");
    }
  }
  // Each left-out calendar was logged above, but only the first in list order becomes the result,
  // so the outcome does not depend on which request failed first.
  for (const ExternalCalendar& c : calendars) {
    if (auto it = left_out.find(c.id); it != left_out.end()) co_return it->second;
  }
  // Reached only when no calendar was left out; the events are already stored, but the caller
  // still learns that some metadata may be old.
  if (list_error) co_return *list_error;
  DAXO_LOG(Info, kLogTarget,
           "External calendar sync completed: " + std::to_string(metadata.size()) + " Google calendars, " +
               std::to_string(events.size()) + " events");
  co_return daxo::ok_status();
}

}  // namespace daxo_app_shared::external_calendars
