/*
 * Runs one background load that brings a calendar store up to date with the service. The coroutine
 * moves through registration, the window load, the calendar list, free/busy time, removal of
 * refused calendars, and then one store write per window, and ends by acknowledging what it wrote.
 * After each await it asks whether the load still matters, by comparing the store's window count
 * and the page's load generation with the values taken at launch. Its own writes change that count
 * too, so it keeps a running total of them and allows for it in the comparison. What it learns
 * about registration and limits goes into locked cells that later launches read.
 */
#include "core/veltan/sync/sync_engine.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include "async_runtime/ui_wake.hpp"
#include "core/veltan/client/calendar_rows.hpp"
#include "core/veltan/mutation_journal/mutation_journal.hpp"
#include "core/veltan/sync/free_busy.hpp"
#include "core/veltan/sync/unified_listing.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_widgets/quorrelCalendar/density_state.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::veltan {

namespace cal = daxo::quorrel_widgets::calendar;
namespace qt = daxo::quorrel_time;

namespace {

constexpr const char* kLogTarget = "daxo_app_shared::veltan::sync";

std::string trimmed(std::string_view text) { return std::string(daxo::trim_ascii_whitespace(text)); }

// An empty row gives an empty view, so callers need no size check. The view points into the row
// and must not outlive it.
std::string_view column0(const Row& row) { return row.empty() ? std::string_view() : std::string_view(row[0]); }

// A store entry's rows: the calendar id (column 1).
std::string_view entry_calendar(const cal::EventEntry& entry) {
  return entry.row.size() > 1 ? std::string_view(entry.row[1]) : std::string_view();
}
// The event id is column 0. Like the calendar id above, it is a view into the entry and is empty
// when the column is missing.
std::string_view entry_id(const cal::EventEntry& entry) {
  return entry.row.empty() ? std::string_view() : std::string_view(entry.row[0]);
}

// One acknowledgement to send. The defaulted comparison covers all four fields, so a std::set of
// these finds exact repeats.
struct AckRecord {
  std::string key;
  std::string version;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  auto operator<=>(const AckRecord&) const = default;
};

// What one run has done so far.
struct RunState {
  // Net change in the store's window count from this run's writes and removals; it can go negative
  // when a calendar is removed.
  std::int64_t own_window_change = 0;
  // Set once the store has been written. From then on an early exit has to wake the UI, or the
  // change stays undrawn until something else wakes it.
  bool wrote = false;
};

// The window's days: those of the held windows it refers to, else its own
// span's local dates.
std::pair<std::int64_t, std::int64_t> window_days(const EventWindow& window,
                                                  const std::vector<const HeldWindow*>& held,
                                                  const qt::TimeZone* zone) {
  // The days span the earliest start to the latest end: held windows of days [10, 41) and [41, 69)
  // give [10, 69).
  if (!held.empty()) {
    std::int64_t first = held.front()->start_day, end = held.front()->end_day;
    for (const HeldWindow* h : held) {
      first = std::min(first, h->start_day);
      end = std::max(end, h->end_day);
    }
    return {first, end};
  }
  const auto first = qt::local_date_of_utc_ms(zone, window.start_ms);
  // end_ms is exclusive, so the last day is that of the millisecond before it: a window ending at
  // midnight does not take in the next day. The max keeps an empty window on its start day.
  const auto last = qt::local_date_of_utc_ms(zone, std::max(window.start_ms, window.end_ms - 1));
  // Times without a local date give the empty range {0, 0}.
  if (!first || !last) return {0, 0};
  return {*first, *last + 1};
}

qt::LocalDateTime utc_now() {
  return qt::local_from_utc(nullptr, qt::system_now_ms()).value_or(qt::LocalDateTime{});
}

}  // namespace

SyncClientRegistry& sync_client_registry() {
  // Allocated once and not deleted, so a run still going while the process exits does not meet a
  // destroyed cell.
  static SyncClientRegistry* registry = new SyncClientRegistry();
  return *registry;
}

// The engine stores the key after the service has accepted the registration, so after a failed one
// this still answers true for the next launch.
bool sync_registration_needed(SyncClientRegistry& registry, std::string_view registration_key) {
  const auto held = registry.get();
  return !held || *held != registration_key;
}

SharedCell<std::uint64_t>& window_load_limit() {
  static auto* cell = new SharedCell<std::uint64_t>(200);
  return *cell;
}

SharedCell<std::uint32_t>& window_radius_months() {
  static auto* cell = new SharedCell<std::uint32_t>(2);
  return *cell;
}

// Three signs, each enough alone. The count must match exactly: launched at 4 windows with 2 of
// its own added, a store of 6 is fresh, while 5 or 7 means another writer was there.
bool sync_job_is_stale(const SyncEngineJob& job, std::int64_t own_window_change) {
  if (cal::calendar_store_has_local_changes(job.store)) return true;
  const auto count = static_cast<std::int64_t>(cal::calendar_store_window_count(job.store));
  if (count != static_cast<std::int64_t>(job.window_count_at_launch) + own_window_change) return true;
  // A job without a generation cell is not tied to a page's load and skips this check.
  return job.load_generation_cell && job.load_generation_cell->get() != job.generation;
}

// Carries the key and both generations so the receiver can tell which load ended. The token stays
// empty and retry stays false; a caller that wants another load sets retry itself.
SyncEngineResult cancelled_sync_result(const SyncEngineJob& job) {
  SyncEngineResult result;
  result.key = job.key;
  result.generation = job.generation;
  result.second_generation = job.second_generation;
  result.superseded = true;
  return result;
}

std::optional<std::int64_t> write_sync_window(const cal::CalendarStore& store, const SyncWindowWrite& write,
                                              const std::function<bool()>& superseded) {
  // The overlap test takes an inclusive last day while end_day is exclusive. The max keeps an
  // empty range from ending before it starts.
  const std::int64_t first_day = write.first_day, last_day = std::max(write.first_day, write.end_day - 1);
  const qt::LocalDateTime loaded_at = utc_now();
  // With kWindowApplyRetries at 3, attempts 0 to 3 run, so four tries at most.
  for (int attempt = 0;; ++attempt) {
    cal::EventWindowApplication apply;
    apply.zone_name = write.zone_name;
    apply.calendars = write.calendars;
    // The application is moved into the store call, so a retry has to build the rows again from
    // the kept write.
    apply.events = write.rows.to_rows();
    apply.first_day = write.first_day;
    apply.end_day = write.end_day;
    apply.loaded_at = loaded_at;
    apply.key = write.loaded_windows.empty() ? std::string() : write.loaded_windows.front().key;
    apply.version = write.loaded_windows.empty() ? std::string("current") : write.loaded_windows.front().version;
    apply.loaded_windows = write.loaded_windows;
    // The calendar and id first: they rule most stored rows out without
    // reading their dates.
    std::string key;  // reused: the ids are longer than a short string holds
    // This captures locals by reference, so it may be used only while apply_event_window runs
    // below.
    apply.drop_stored = [&](const cal::EventEntry& entry) {
      key.assign(entry_calendar(entry));
      bool named = write.reloaded_calendars.contains(key);
      // The event id is looked up only when the calendar did not match. Either match makes the row
      // a candidate.
      if (!named && !write.excluded_ids.empty()) {
        key.assign(entry_id(entry));
        named = write.excluded_ids.contains(key);
      }
      // A candidate outside the written days stays, so other months of the same calendar keep
      // their rows.
      return named && cal::event_row_overlaps_dates(entry, first_day, last_day);
    };
    std::int64_t change = 0;
    apply.window_count_change = &change;
    const cal::WindowApplyOutcome outcome = cal::apply_event_window(store, std::move(apply));
    if (outcome == cal::WindowApplyOutcome::Swapped) return change;
    // A local change is not retried: the user's edit comes first. A lost race is retried until the
    // tries run out or the load is superseded.
    if (outcome == cal::WindowApplyOutcome::LocalChangeInFlight || attempt >= kWindowApplyRetries ||
        (superseded && superseded()))
      return std::nullopt;
  }
}

// The job is taken by value and so lives in the coroutine frame, which keeps it valid across
// awaits for the lambdas that refer to it. Each await is followed by an error check and, up to the
// last window, by a staleness check before the store is touched.
daxo::async::Task<daxo::Result<SyncEngineResult>> run_sync_engine_job(SyncEngineJob job) {
  RunState run;
  const auto stale = [&] { return sync_job_is_stale(job, run.own_window_change); };
  const auto wake_if_written = [&] {
    if (run.wrote) wake_ui_thread();
  };
  // Checked before a client is made, so a run that was overtaken while queued sends nothing.
  if (stale()) co_return cancelled_sync_result(job);
  VeltanClient client = veltan_client_for(job.session);

  if (job.needs_registration) {
    std::vector<std::string> p3{trimmed(job.client_text), trimmed(job.second_text), std::string(kSyncClientName),
                                std::string(kSyncClientKind), trimmed(job.third_text)};
    daxo::Result<RObj> registered =
        co_await veltan_send_request(client, "VAPI_RegisterVeltanSyncClient", std::move(p3), Rows{}, Tables{});
    // An error returns here, before the key is stored below, so a failed registration is not
    // remembered.
    DAXO_CO_TRY_STATUS(registered);
    job.registry->set(job.registration_key);
  }
  if (stale()) co_return cancelled_sync_result(job);

  daxo::Result<WindowLoadReply> loaded =
      co_await veltan_load_event_windows(client, job.client_text, job.held_windows, 120, 12);
  DAXO_CO_TRY_STATUS(loaded);
  if (stale()) co_return cancelled_sync_result(job);
  WindowLoadReply& load = *loaded;
  // The limits are stored before any window is handled, so later launches see them even if this
  // run then fails.
  job.load_limit_cell->set(std::clamp<std::uint64_t>(load.load_limit, 100, 2000));
  job.radius_cell->set(std::clamp<std::uint32_t>(load.window_radius, 1, 6));

  SyncEngineResult result;
  result.key = job.key;
  result.generation = job.generation;
  result.second_generation = job.second_generation;
  result.next_token = load.sync_token;
  // A retry hint from the service asks for another load even if this one succeeds; a window with
  // an unfinished projection sets the flag too.
  result.retry = load.retry_hint != 0;

  // Calendars: the owned ones, then shared ones no owned row names; those the
  // service now refuses are left out so a later write cannot bring them back.
  std::set<std::string> forbidden;
  for (const auto& status : load.statuses) {
    if (status_is(status, "forbidden")) forbidden.insert(trimmed(status.calendar_id));
  }
  std::vector<cal::CalendarRow> calendars;
  std::unordered_set<std::string> owned_ids;
  // Owned rows go in first and their ids are noted, so that a calendar also present in the shared
  // rows keeps its owned row.
  for (const Row& row : job.owned_calendar_rows) {
    calendars.push_back(veltan_normalize_calendar_row(row));
    owned_ids.insert(std::string(column0(row)));
  }
  for (const Row& row : job.shared_calendar_rows) {
    if (!owned_ids.contains(std::string(column0(row)))) calendars.push_back(row);
  }
  std::erase_if(calendars, [&](const Row& row) { return forbidden.contains(trimmed(column0(row))); });
  const std::string zone_name(qt::time_zone_name(job.time_zone));
  cal::calendar_store_set_display_time_zone(job.store, zone_name);
  cal::calendar_store_set_calendars(job.store, calendars);
  // From this line on, each exit path has to call wake_if_written.
  run.wrote = true;

  // Free/busy over the span of the windows asked for.
  std::vector<std::string> busy_ids = freebusy_calendar_ids(job.shared_calendar_rows);
  std::erase_if(busy_ids, [&](const std::string& id) { return forbidden.contains(id); });
  if (busy_ids.empty()) {
    cal::calendar_store_set_requested_windows(job.store, {});
  } else {
    std::int64_t span_start = 0, span_end = 0, first_day = job.default_start_day, end_day = job.default_end_day;
    if (!job.held_windows.empty()) {
      span_start = job.held_windows.front().start_ms;
      span_end = job.held_windows.front().end_ms;
      first_day = job.held_windows.front().start_day;
      end_day = job.held_windows.front().end_day;
      for (const HeldWindow& h : job.held_windows) {
        span_start = std::min(span_start, h.start_ms);
        span_end = std::max(span_end, h.end_ms);
        first_day = std::min(first_day, h.start_day);
        end_day = std::max(end_day, h.end_day);
      }
    }
    daxo::Result<std::vector<BusyIntervalReply>> busy =
        co_await veltan_free_busy_query(client, span_start, span_end, freebusy_subjects(busy_ids));
    if (!busy.ok()) {
      wake_if_written();
      co_return std::move(busy).error();
    }
    if (stale()) {
      wake_if_written();
      co_return cancelled_sync_result(job);
    }
    std::vector<cal::BusyInterval> intervals;
    intervals.reserve(busy->size());
    for (auto& b : *busy) intervals.push_back({std::move(b.subject), b.start_ms, b.end_ms});
    // busy_ids goes along with the intervals, so a calendar without any busy time in the span is
    // still named as answered.
    cal::density_set_busy_intervals(job.store, first_day, end_day, busy_ids, std::move(intervals));
  }

  // Calendars the service refuses go from the store with their rows.
  for (const std::string& id : forbidden) {
    // The store decides how many windows go with a calendar, so the change is measured around the
    // call. Signed values let it be negative.
    const auto before = static_cast<std::int64_t>(cal::calendar_store_window_count(job.store));
    cal::calendar_store_remove_calendar(job.store, id);
    run.own_window_change += static_cast<std::int64_t>(cal::calendar_store_window_count(job.store)) - before;
    ++result.calendars_removed;
  }
  // The version each held window is answered with ("reuse" and other words),
  // by its position in the request.
  std::map<std::uint64_t, std::string> answered_versions;
  for (const auto& status : load.statuses) {
    // Blank versions are skipped, so such a window falls back to its own projection version below.
    // A repeated descriptor keeps the last version.
    if (!daxo::trim_ascii_whitespace(status.version).empty()) answered_versions[status.descriptor] = status.version;
  }

  std::unordered_set<std::string> excluded;
  for (const auto& id : job.projection_subjects) {
    if (!daxo::trim_ascii_whitespace(id).empty()) excluded.insert(trimmed(id));
  }
  std::vector<AckRecord> acks;
  std::set<AckRecord> queued;
  for (EventWindow& window : load.windows) {
    // The window's remaining pages are fetched before anything of it is written, so a failure here
    // leaves its stored rows as they were.
    daxo::Status paged = co_await complete_event_window(client, window, job.page_limit);
    if (!paged.ok()) {
      wake_if_written();
      co_return std::move(paged).error();
    }
    if (stale()) {
      wake_if_written();
      co_return cancelled_sync_result(job);
    }
    const std::vector<const HeldWindow*> held = map_window_descriptors(window, job.held_windows);
    // The service has not finished projecting this window, so another load is wanted. Without
    // changed events to name, the rows at hand are written as they are.
    if (!status_is_current_or_empty(window.projection_status)) {
      result.retry = true;
      if (!job.projection_subjects.empty()) {
        std::vector<std::string> keys;
        for (const HeldWindow* h : held) keys.push_back(h->key);
        daxo::Result<UnifiedRows> projected =
            co_await project_event_window(client, window, std::move(keys), job.projection_subjects, job.page_limit);
        if (!projected.ok()) {
          wake_if_written();
          co_return std::move(projected).error();
        }
        if (stale()) {
          wake_if_written();
          co_return cancelled_sync_result(job);
        }
        window.rows.append(std::move(projected).value());
      }
    }

    // The store keeps, per loaded window, the rows the server sent: stored
    // rows of the window's calendars (and changed events) overlapping its
    // days go; rows of calendars answered "reuse" stay.
    const auto [first_day, end_day] = window_days(window, held, job.time_zone);
    const std::int64_t last_day = std::max(first_day, end_day - 1);
    std::unordered_set<std::string> reloaded(window.calendar_ids.begin(), window.calendar_ids.end());
    const std::string status_word =
        daxo::trim_ascii_whitespace(window.projection_status).empty() ? "current" : window.projection_status;
    const qt::LocalDateTime loaded_at = utc_now();
    std::vector<cal::LoadedWindow> loaded_windows;
    for (std::size_t i = 0; i < window.descriptor_ids.size(); ++i) {
      const std::uint64_t d = window.descriptor_ids[i];
      // Descriptors come from the reply and index the job's list, so one past its end is skipped
      // instead of read.
      if (d >= job.held_windows.size()) continue;
      const HeldWindow& h = job.held_windows[d];
      auto answered = answered_versions.find(d);
      const std::string key = answered != answered_versions.end() ? answered->second : window.projection_version;
      // The held window's end is exclusive and the record's is inclusive, hence the - 1.
      loaded_windows.push_back({trimmed(h.key), key, status_word, loaded_at, h.start_day, h.end_day - 1});
    }
    // When no descriptor matched a held window, the load is recorded once per calendar of the
    // window, over the window's days.
    if (loaded_windows.empty()) {
      for (const auto& id : window.calendar_ids)
        loaded_windows.push_back({id, window.projection_version, status_word, loaded_at, first_day, last_day});
    }

    // A changed event this window brings is the server's copy: no later
    // window of the run (another calendar over the same days) drops it.
    std::vector<std::string> arrived;
    // The ids have to be read here, because the rows are moved into the write below.
    if (!excluded.empty()) {
      for (std::size_t i = 0; i < window.rows.size(); ++i)
        if (excluded.contains(trimmed(window.rows.id(i)))) arrived.push_back(trimmed(window.rows.id(i)));
    }
    SyncWindowWrite write;
    write.zone_name = zone_name;
    write.calendars = calendars;
    write.rows = std::move(window.rows);
    write.first_day = first_day;
    write.end_day = end_day;
    write.loaded_windows = std::move(loaded_windows);
    write.reloaded_calendars = std::move(reloaded);
    write.excluded_ids = excluded;
    const auto written = write_sync_window(job.store, write, [&] { return stale(); });
    if (!written) {
      // A local change (an edit being saved) or a writer that keeps changing
      // the store: the load is redone later rather than losing the edit.
      DAXO_LOG(Info, kLogTarget, "sync window write refused; load superseded");
      wake_if_written();
      SyncEngineResult superseded = cancelled_sync_result(job);
      superseded.retry = true;
      co_return superseded;
    }
    // Without this the next staleness check would take the windows just written for another
    // load's.
    run.own_window_change += *written;
    ++result.windows_applied;
    // Erased after the write, so this write still dropped the older stored copies of the event.
    for (const std::string& id : arrived) excluded.erase(id);

    if (!daxo::trim_ascii_whitespace(window.projection_version).empty()) {
      result.projection_version = window.projection_version;
      for (const HeldWindow* h : held) {
        // Two windows that refer to the same held window under the same version are acknowledged
        // once.
        AckRecord record{h->key, window.projection_version, h->start_ms, h->end_ms};
        if (queued.insert(record).second) acks.push_back(std::move(record));
      }
    }
  }
  // Woken before the acknowledgement, so the new rows need not wait for another round trip and
  // show even if it fails.
  wake_if_written();

  if (!acks.empty()) {
    // With a blank sync token, the version of the last queued record stands in for it.
    const std::string token = !daxo::trim_ascii_whitespace(load.sync_token).empty() ? trimmed(load.sync_token)
                                                                                     : trimmed(acks.back().version);
    std::vector<std::string> p3{trimmed(job.client_text), token, token};
    Rows p4;
    for (const AckRecord& a : acks)
      p4.push_back(Row{a.key, std::to_string(a.start_ms), std::to_string(a.end_ms), a.version});
    daxo::Result<RObj> acked =
        co_await veltan_send_request(client, "VAPI_AckVeltanSyncClient", std::move(p3), std::move(p4), Tables{});
    // A failed acknowledgement makes the run an error, but the windows already written stay in the
    // store.
    DAXO_CO_TRY_STATUS(acked);
  }
  result.projection_subjects = std::move(job.projection_subjects);
  co_return result;
}

// The job is moved into the coroutine, so after a refused start the caller has to build a new one.
daxo::Status spawn_sync_engine_job(const ClientTaskSlotHandle<SyncEngineResult>& slot, SyncEngineJob job) {
  return spawn_client_task<SyncEngineResult>(slot, std::string(ui_text(13, 68)),
                                             run_sync_engine_job(std::move(job)));
}

}  // namespace daxo_app_shared::veltan
