/*
 * Each `run` is one non-blocking step: it settles the owner, opens the store, takes what the two
 * tasks left in their slots, then starts whatever is due. The store's change count links the
 * parts. A projection is installed only if it was made for the current count and zone, and a moved
 * count makes both a projection and a sync due. Outcomes are taken before anything is started,
 * because a start needs an idle slot. A refused start records nothing, so the next update tries
 * again.
 */
#include "host/app/connected_calendars.hpp"

#include <algorithm>
#include <limits>
#include <variant>

#include "quorrel_base/log.hpp"
#include "quorrel_time/civil.hpp"

namespace daxo_app_shared::host {

namespace qt = daxo::quorrel_time;
namespace ext = daxo_app_shared::external_calendars;

namespace {

constexpr const char* kLogTarget = "daxo_app_shared::host";

// Clamps at the upper bound only, so `b` must not be negative; the one caller adds 4.
std::int32_t saturating_add32(std::int32_t a, std::int32_t b) {
  std::int32_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return std::numeric_limits<std::int32_t>::max();
  return out;
}

// Whether `interval` has passed from `since` to `now`; a clock reading
// earlier than `since` has not passed it.
bool elapsed(qc::Instant since, qc::Instant now, std::chrono::seconds interval) {
  if (now < since) return false;
  // The interval has passed at the very instant it ends: with 120 s, a reading exactly 120 s after
  // `since` gives true. The cast to unsigned needs an interval that is not negative.
  return !(now < qc::instant_add_nanos(since, static_cast<std::uint64_t>(
                                                   std::chrono::nanoseconds(interval).count())));
}

}  // namespace

std::pair<std::int64_t, std::int64_t> connected_calendar_year_window(std::int32_t first_year,
                                                                     std::int32_t last_year, std::int64_t today) {
  const std::int32_t s = std::min(first_year, last_year);
  // For 2020 to 2030, `s` is 2020 and `e` is 2024, so the window runs from 1 January 2020 up to 1
  // January 2025. A reversed pair such as 2024 and 2022 gives `s` = `e` = 2022, a single year.
  const std::int32_t e = std::min(saturating_add32(s, 4), last_year);
  const std::int64_t start = qt::days_from_civil(s, 1, 1).value_or(today);
  // Widened to 64 bits before adding 1, so a last year at the 32-bit maximum does not overflow.
  const std::optional<std::int64_t> end = qt::days_from_civil(static_cast<std::int64_t>(e) + 1, 1, 1);
  return {start, end ? *end : start + 366};
}

std::pair<std::int64_t, std::int64_t> connected_calendar_month_window(std::int64_t anchor_day) {
  const std::optional<qt::CivilDate> civil = qt::civil_from_days(anchor_day);
  if (!civil) return {anchor_day, anchor_day + 93};
  const qt::YearMonth month{civil->year, civil->month};
  const std::int64_t month_start = *qt::days_from_civil(civil->year, civil->month, 1);
  auto first_of = [&](std::int64_t n) -> std::optional<std::int64_t> {
    const std::optional<qt::YearMonth> ym = qt::add_months(month, n);
    if (!ym) return std::nullopt;
    return qt::days_from_civil(ym->year, ym->month, 1);
  };
  // The end is exclusive, hence 3 and not 2: an anchor in May 2024 gives 1 March up to 1 August.
  // Each side falls back by itself when its month cannot be formed.
  return {first_of(-2).value_or(month_start), first_of(3).value_or(month_start + 93)};
}

// `pending_change_` is built from `ports_` because `ports` has been moved from by then; this
// relies on `ports_` being declared before it. Task, clock and store ports left unset get defaults
// here, while the remaining ones may stay empty and are tested where they are called.
ConnectedCalendars::ConnectedCalendars(qcal::CalendarStore store, ConnectedCalendarPorts ports)
    : store_(std::move(store)), ports_(std::move(ports)), pending_change_(ports_.pending_change) {
  // The closure holds its own copy of the store handle instead of `this`, so it does not depend on
  // where this object lives.
  if (!ports_.start_projection)
    ports_.start_projection = [calendar_store = store_](const ExternalProjectionSlot& slot,
                                                        ext::ExternalCalendarStore store, const qt::TimeZone* zone,
                                                        std::uint64_t revision) {
      return spawn_client_task(slot, "Loading external calendar window...",
                               ext::external_calendar_projection_job(std::move(store), calendar_store, zone, revision));
    };
  if (!ports_.start_sync) ports_.start_sync = external_calendars_sync_job;
  if (!ports_.schedule_wake) ports_.schedule_wake = schedule_delayed_wake;
  if (!ports_.release) ports_.release = spawn_release_task;
  if (!ports_.monotonic) ports_.monotonic = [] { return qc::monotonic_now(); };
  // Without a port the store never opens, so `run` ends at that point and starts neither a
  // projection nor a sync.
  if (!ports_.open_store) ports_.open_store = [] { return daxo::Result<ext::ExternalCalendarStore>(
                                                   daxo::make_error_owned(std::string(ext::kSignInFirst))); };
}

bool ConnectedCalendars::pending() const {
  // While the store does not open, the step ends before it takes outcomes:
  // asking for updates for them would keep the host busy for nothing.
  // The recovery's outcome is taken before the store opens.
  if (pending_change_.pending()) return true;
  if (state_.last_open_failure) return false;
  return state_.projection_slot->has_outcome() || state_.sync_slot->has_outcome();
}

ConnectedCalendarWindow ConnectedCalendars::window_of(std::uint8_t page) const {
  const qt::TimeZone* zone = qcal::calendar_display_time_zone(store_);
  const std::int64_t today = qt::utc_day_of_ms(ports_.utc_ms ? ports_.utc_ms() : 0);
  // The anchor decides the month window, and on the year page it only supplies the year when no
  // visible years are given.
  const std::int64_t anchor = (ports_.selected_day ? ports_.selected_day(page) : std::nullopt).value_or(today);
  if (page == static_cast<std::uint8_t>(shell::ShellPage::CalendarYear)) {
    std::optional<std::pair<std::int32_t, std::int32_t>> years =
        ports_.visible_years ? ports_.visible_years() : std::nullopt;
    if (!years) {
      const std::optional<qt::CivilDate> civil = qt::civil_from_days(anchor);
      const auto year = static_cast<std::int32_t>(civil ? civil->year : 1970);
      years = std::pair{year, year};
    }
    const auto [start, end] = connected_calendar_year_window(years->first, years->second, today);
    return {start, end, zone};
  }
  const auto [start, end] = connected_calendar_month_window(anchor);
  return {start, end, zone};
}

void ConnectedCalendars::run(std::uint8_t page) {
  // Relies on the calendar pages having the lowest page values, with the year page last.
  if (page > static_cast<std::uint8_t>(shell::ShellPage::CalendarYear)) return;
  if (ports_.apply_editor_results) ports_.apply_editor_results();
  // Another owner: what the state knows belongs to the previous one.
  if (const std::string owner = ports_.owner ? ports_.owner() : std::string(); owner != state_.owner) {
    // The new state brings new slots and wake tokens, so outcomes of the previous owner's tasks
    // are no longer read. The owner must be stored right after, or every update would start over
    // again.
    state_ = ConnectedCalendarHostState{};
    state_.owner = owner;
  }
  // A finished recovery asks for a sync now.
  if (pending_change_.run(state_.owner)) state_.sync_window.started.reset();

  daxo::Result<ext::ExternalCalendarStore> opened = ports_.open_store();
  if (!opened.ok()) {
    std::string text = opened.error().to_string();
    // This is reached on every host update while the store stays closed, so a text is logged only
    // when it differs from the last one.
    if (state_.last_open_failure != text) {
      DAXO_LOG(Warn, kLogTarget, "Could not open external calendars: " + text);
      state_.last_open_failure = std::move(text);
    }
    return;
  }
  // Lets `pending` look at the slots again, and lets the same failure be logged anew if it returns
  // later.
  state_.last_open_failure.reset();
  const ext::ExternalCalendarStore& store = *opened;

  const ConnectedCalendarWindow window = window_of(page);
  take_sync_result(store);
  // Read once, after the sync outcome is taken, so that the projection and the sync below are
  // judged against the same count.
  const std::uint64_t revision = store.changes();
  take_projection_result(window, revision);
  start_projection_if_due(store, ProjectionKey{window.zone, revision});
  start_sync_if_due(store, window, revision);
}

void ConnectedCalendars::take_sync_result(const ext::ExternalCalendarStore& store) {
  std::optional<ClientTaskOutcome<std::monostate>> outcome = state_.sync_slot->take_outcome();
  if (!outcome) return;
  state_.last_sync_succeeded = outcome->index() == 0;
  // Due times are only checked during a host update, so a wake is asked for. The interval itself
  // counts from the sync's start: one started at 0 s and ended at 10 s is due at 1,800 s, and a
  // wake 1,800 s after its end finds it due.
  ports_.schedule_wake(state_.last_sync_succeeded ? kConnectedSyncInterval : kConnectedRetryInterval, state_.wake);
  if (!state_.last_sync_succeeded) {
    DAXO_LOG(Warn, kLogTarget, "Could not sync external calendars: " + std::get<1>(*outcome).text);
    return;
  }
  // The sync's own writes do not ask for another sync.
  if (state_.sync_window.started) state_.sync_window.revision = store.changes();
}

void ConnectedCalendars::take_projection_result(const ConnectedCalendarWindow& window, std::uint64_t revision) {
  std::optional<ClientTaskOutcome<ext::ExternalProjection>> outcome = state_.projection_slot->take_outcome();
  if (!outcome) return;
  std::optional<ProjectionKey> requested = state_.requested_projection;
  // Cleared for every outcome; otherwise a failed or outdated projection would still count as
  // requested and its key would never be started again.
  state_.requested_projection.reset();
  if (outcome->index() == 1) {
    DAXO_LOG(Warn, kLogTarget, "Could not display external calendars: " + std::get<1>(*outcome).text);
    if (requested) {
      // Only this key has to wait. A new zone or change count gives another key, which may start
      // at once.
      state_.failed_projection = std::pair{*requested, ports_.monotonic()};
      ports_.schedule_wake(kConnectedRetryInterval, state_.projection_retry_wake);
    }
    return;
  }
  ext::ExternalProjection& projection = std::get<0>(*outcome);
  state_.failed_projection.reset();
  // A projection made at count 7 is dropped if the store is now at 8, and the key for 8 is then
  // started. The commit comes last in the condition, so an outdated projection never reaches the
  // application store. If the commit refuses, the applied key stays as it was and the projection
  // remains due.
  if (projection.zone == window.zone && projection.change_count == revision &&
      qcal::commit_external_cache(store_, projection.prepared.cache, projection.prepared.zone))
    state_.applied_projection = ProjectionKey{window.zone, revision};
  // Freeing a large projection is the task runtime's work.
  ports_.release(std::move(projection.prepared.cache), std::move(projection.prepared.base));
}

void ConnectedCalendars::start_projection_if_due(const ext::ExternalCalendarStore& store, const ProjectionKey& key) {
  if (state_.applied_projection == key || state_.requested_projection == key) return;
  if (state_.failed_projection && state_.failed_projection->first == key &&
      !elapsed(state_.failed_projection->second, ports_.monotonic(), kConnectedRetryInterval))
    return;
  // A projection for an older key may still be running; the new key waits for an update that finds
  // the slot idle.
  if (!state_.projection_slot->is_idle()) return;
  daxo::Status started = ports_.start_projection(state_.projection_slot, store, key.zone, key.revision);
  if (!started.ok()) {
    DAXO_LOG(Warn, kLogTarget, "Could not start external calendar projection: " + started.error().to_string());
    return;
  }
  state_.requested_projection = key;
}

// `started` must hold a value; the caller tests for that first.
bool ConnectedCalendars::sync_interval_elapsed(qc::Instant now) const {
  return elapsed(*state_.sync_window.started, now,
                 state_.last_sync_succeeded ? kConnectedSyncInterval : kConnectedRetryInterval);
}

void ConnectedCalendars::start_sync_if_due(const ext::ExternalCalendarStore& store,
                                           const ConnectedCalendarWindow& window, std::uint64_t revision) {
  const qc::Instant now = ports_.monotonic();
  const ConnectedCalendarHostState::SyncWindow& last = state_.sync_window;
  // The order matters: the test for an empty `started` guards the interval check at the end.
  // Paging to another month, a changed zone or a moved change count makes a sync due without
  // waiting for the interval.
  const bool wanted = !last.started || last.window != window || last.revision != revision ||
                      sync_interval_elapsed(now);
  // No sync while the recovery runs.
  if (!wanted || !state_.sync_slot->is_idle() || pending_change_.running()) return;
  daxo::Status started = ports_.start_sync(state_.sync_slot, store, window.start, window.end, window.zone);
  if (!started.ok()) {
    DAXO_LOG(Warn, kLogTarget, "Could not start external calendar sync: " + started.error().to_string());
    return;
  }
  // Recorded at the start and not at the end, so a window that changes during the sync differs
  // from this one and is synced once the slot is idle.
  state_.sync_window = {window, revision, now};
}

}  // namespace daxo_app_shared::host
