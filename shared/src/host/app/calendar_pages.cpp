/*
 * Keeps the store's event windows loaded and fresh around the shown month, and follows changes of
 * the calendars with a token-based sync. A loader pass takes finished results, notes a change of
 * month, then starts a load or else a due sync. The loader's own state sits in cell_ under lock_;
 * failure counts, the sync token and revisions sit in page cells with locks of their own. The
 * polling methods tell the host whether and when another pass is worthwhile. A load is tagged at
 * launch with account, request count and revisions, so a result that no longer fits is discarded
 * or loaded again.
 */
#include "host/app/calendar_pages.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "core/veltan/client/calendar_rows.hpp"
#include "core/veltan/sync/load_window.hpp"
#include "core/veltan/sync/month_sync.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_base/text.hpp"
#include "host/app/account_data.hpp"
#include "host/app/calendar_page_operations.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::host {

namespace qt = daxo::quorrel_time;

namespace {

constexpr const char* kLogTarget = "daxo_app_shared::host::calendar_pages";

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // A sum can overflow only when both operands have the same sign, so the sign of b alone tells
  // which end to stop at. Deadlines built with this never wrap round into the past.
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? INT64_MAX : INT64_MIN;
  return out;
}

std::int64_t day_start_ms(std::int64_t day, const qt::TimeZone* zone) {
  if (auto ms = qt::local_midnight_in_zone(day, zone)) return *ms;
  // Used when the zone gives no midnight for the day: the day's start in UTC. One day after
  // kUnixEpochDay gives 86,400,000 ms.
  return (day - qt::kUnixEpochDay) * 86'400'000;
}

// Own calendars come first, then shared ones, and an id found in both lists is kept once. Ids are
// compared and returned untrimmed here, unlike the keys from row_key.
std::vector<std::string> calendar_ids(const SessionCalendarList& list) {
  std::vector<std::string> ids;
  for (const auto* rows : {&list.own_calendars, &list.shared_calendars})
    for (const qcal::CalendarRow& row : *rows)
      if (!row.empty() && std::find(ids.begin(), ids.end(), row[0]) == ids.end()) ids.push_back(row[0]);
  return ids;
}

// The identity used to match reported, listed and stored rows. An empty key means the row names no
// calendar, and the callers skip such rows when they index or collect keys.
std::string row_key(const qcal::CalendarRow& row) {
  return row.empty() ? std::string() : std::string(daxo::trim_ascii_whitespace(row[0]));
}

// The role is the sixteenth column; a shorter row simply has none. Lowercasing lets callers
// compare with plain literals such as "freebusy" and "owner".
std::string row_role(const qcal::CalendarRow& row) {
  return row.size() < 16 ? std::string() : daxo::ascii_lowercase(daxo::trim_ascii_whitespace(row[15]));
}

// Rows by trimmed id; blank ids are not indexed, the later of two wins.
std::map<std::string, qcal::CalendarRow> index_rows(const std::vector<qcal::CalendarRow>& rows) {
  std::map<std::string, qcal::CalendarRow> index;
  for (const auto& row : rows)
    if (std::string key = row_key(row); !key.empty()) index[key] = row;
  return index;
}

// The calendar list after a sync that named the calendars in scope: the
// reported rows split into owned and shared, each refreshed from its
// earlier row; a calendar the report does not name leaves the list.
void replace_listed_calendars(SessionCalendarList& list, const veltan::Rows& reported) {
  // Both indexes hold copies of the earlier rows, taken before the lists are replaced at the end,
  // because the merges below need the old row beside the reported one.
  const auto owned = index_rows(list.own_calendars);
  const auto shared = index_rows(list.shared_calendars);
  const std::string owner = daxo::ascii_lowercase(list.owner_uuid);
  std::vector<qcal::CalendarRow> new_owned, new_shared;
  std::set<std::string> seen;
  for (const auto& row : reported) {
    const std::string key = row_key(row);
    // Of two reported rows with one key the first wins here, while index_rows keeps the last.
    if (key.empty() || !seen.insert(key).second) continue;
    // Column five counts as a user id only when column four says "user"; for other kinds of owner
    // the text stays empty.
    const std::string user = row.size() > 4 && row[3] == "user" ? row[4] : std::string();
    auto in_owned = owned.find(key);
    // A calendar already listed as owned stays owned whatever owner the report names; the owner id
    // decides only for calendars that were not in that list. A calendar that moves from shared to
    // owned is taken as reported, without a merge.
    if (in_owned != owned.end() || daxo::ascii_lowercase(user) == owner) {
      new_owned.push_back(in_owned != owned.end() ? veltan::merge_calendar_row_ownership(row, in_owned->second) : row);
    } else {
      auto in_shared = shared.find(key);
      new_shared.push_back(in_shared != shared.end() ? veltan::merge_calendar_row_owner_name(row, in_shared->second)
                                                     : row);
    }
  }
  list.own_calendars = std::move(new_owned);
  list.shared_calendars = std::move(new_shared);
}

// The store's calendars after a sync that named them: a calendar that came
// or went resets the store (keeping its display zone); a calendar turned
// free/busy forgets its windows, so its events load again as busy blocks.
void align_store_calendars(const qcal::CalendarStore& store, const veltan::Rows& reported) {
  // Copied before a possible reset, so the merges at the end still have the earlier rows after the
  // store has been emptied.
  const auto index = index_rows(qcal::calendar_store_calendar_rows(store));
  std::set<std::string> stored_keys, reported_keys;
  for (const auto& [key, row] : index) stored_keys.insert(key);
  for (const auto& row : reported)
    if (std::string key = row_key(row); !key.empty()) reported_keys.insert(key);
  // Compares the sets of ids only, so reordered rows or changed columns do not reset the store.
  // Stored {a, b} against reported {a, c} does, although a is in both.
  if (stored_keys != reported_keys) {
    // Read before the reset, because afterwards the store could no longer be asked for the zone it
    // had.
    const qt::TimeZone* zone = qcal::calendar_display_time_zone(store);
    qcal::calendar_db_reset(store);
    if (zone) qcal::calendar_store_set_display_time_zone(store, qt::time_zone_name(zone));
  } else {
    for (const auto& row : reported) {
      if (row.empty() || row_role(row) != "freebusy") continue;
      auto stored = qcal::calendar_store_find_calendar(store, row[0]);
      // Only the change to free/busy forgets windows. A calendar that was free/busy before keeps
      // them, or each sync would force its windows to load again.
      if (stored && row_role(*stored) != "freebusy") qcal::calendar_store_forget_calendar_windows(store, row[0]);
    }
  }
  std::vector<qcal::CalendarRow> rows;
  rows.reserve(reported.size());
  for (const auto& row : reported) {
    auto indexed = index.find(row_key(row));
    if (indexed == index.end()) {
      rows.push_back(row);
    } else if (row_role(row) == "owner") {
      rows.push_back(veltan::merge_calendar_row_ownership(row, indexed->second));
    } else {
      rows.push_back(veltan::merge_calendar_row_owner_name(row, indexed->second));
    }
  }
  qcal::calendar_store_set_calendars(store, std::move(rows));
}

}  // namespace

// Doubles the first delay once for each failure after the first, up to a cap. With a first delay
// d, failures 0 and 1 give d, 2 gives 2d and 3 gives 4d. The loop ends as soon as the cap is
// reached, so a very large failure count neither overflows nor spins.
std::int64_t month_retry_delay_ms(std::uint32_t failures, bool throttled) {
  const std::int64_t first = throttled ? kMonthThrottledFirstMs : kMonthRetryFirstMs;
  const std::int64_t last = throttled ? kMonthThrottledLastMs : kMonthRetryLastMs;
  std::int64_t delay = first;
  for (std::uint32_t i = 1; i < failures && delay < last; ++i) delay *= 2;
  return std::min(delay, last);
}

// Tells whether a deadline set delay_ms ahead has passed, and tolerates a clock that was set back.
// With not_before 10,000 and delay 3,000, now 8,000 is still waiting (2,000 ahead), while now
// 5,000 counts as reached (5,000 ahead, more than the delay ever was).
bool not_before_reached(std::int64_t not_before, std::int64_t delay_ms, std::int64_t now_utc_ms) {
  if (now_utc_ms >= not_before) return true;
  // Further ahead than its own delay: the clock went back since it was set.
  std::int64_t ahead = 0;
  // A distance too large for 64 bits is certainly longer than any delay, so it counts as reached.
  if (__builtin_sub_overflow(not_before, now_utc_ms, &ahead)) return true;
  return ahead > delay_ms;
}

// Fills in the ports the caller left empty, so later code can call spawn without a check, and then
// builds the connected calendars. Ports the caller did set are kept.
CalendarPages::CalendarPages(PageStates pages, CalendarPagesPorts ports)
    : pages_(std::move(pages)), ports_(std::move(ports)) {
  if (!ports_.spawn)
    ports_.spawn = [](const MonthWindowLoadSlot& slot, veltan::SyncEngineJob job) {
      return veltan::spawn_sync_engine_job(slot, std::move(job));
    };
  // Moved out of ports_, so from here on connected_ owns these callbacks and ports_.connected must
  // not be used.
  ConnectedCalendarPorts connected = std::move(ports_.connected);
  if (!connected.owner) connected.owner = ports_.current_session_user_key;
  if (!connected.utc_ms) connected.utc_ms = ports_.utc_ms;
  if (!connected.open_store)
    connected.open_store = [slot = pages_.handles.external_calendars] {
      return external_calendars::external_calendar_store_open(slot);
    };
  // The default looks for a day in steps: the page's own selected day, then the month page's
  // selected day, then its selected month, otherwise none. The year page has no case and starts at
  // the month page. The lambda captures the page states and not this object, and reads the cells
  // at each call.
  if (!connected.selected_day)
    connected.selected_day = [pages = pages_](std::uint8_t page) -> std::optional<std::int64_t> {
      std::optional<std::int64_t> day;
      switch (static_cast<ShellPage>(page)) {
        case ShellPage::CalendarAgenda: day = pages.agenda.selected_day->get(); break;
        case ShellPage::CalendarDay: day = pages.day.selected_day->get(); break;
        case ShellPage::CalendarWeek: day = pages.week.selected_day->get(); break;
        default: break;
      }
      if (!day) day = pages.month.selected_day->get();
      if (!day) day = pages.month.selected_month->get();
      return day;
    };
  if (!connected.visible_years)
    connected.visible_years = [years = pages_.year.visible_years] { return years->get(); };
  connected_ = std::make_unique<ConnectedCalendars>(pages_.handles.store, std::move(connected));
}

bool CalendarPages::connected_calendar_windows_pending() { return connected_->pending(); }

void CalendarPages::connected_calendar_windows_run(ShellPage page) {
  connected_->run(static_cast<std::uint8_t>(page));
}

CalendarPages::LoaderCell CalendarPages::loader() const {
  std::lock_guard guard(lock_);
  return cell_;
}

// The day that all month spans are computed from: the selected month, or the store's today while
// nothing is selected. The cell's lock is released before the store is asked.
std::int64_t CalendarPages::anchor_day() const {
  std::optional<std::int64_t> month;
  {
    std::lock_guard guard(pages_.month.selected_month->lock);
    month = pages_.month.selected_month->value;
  }
  return month.value_or(qcal::calendar_today(pages_.month.store));
}

// Zero months on either side, so this is the anchor's month alone. It decides whether a load is
// needed; wanted_window decides how much is then loaded.
std::pair<std::int64_t, std::int64_t> CalendarPages::shown_month() const {
  return veltan::month_window_around_date(anchor_day(), 0, 0);
}

std::pair<std::int64_t, std::int64_t> CalendarPages::wanted_window() const {
  const std::int64_t anchor = anchor_day();
  std::uint32_t radius = 2;
  {
    std::lock_guard guard(pages_.month.density_window->lock);
    radius = pages_.month.density_window->value.windows;
  }
  // The density value is clamped before use, so an extreme setting cannot ask for an unbounded
  // span. The same count applies before and after the anchor.
  const std::int32_t months = veltan::clamp_window_radius(radius);
  return veltan::month_window_around_date(anchor, months, months);
}

// The conditions shared by the check and the real start: a session, a client id, a known calendar
// list, no local change in progress and both task slots idle. Requiring both slots keeps a load
// from running beside a sync. start_load calls client_id without a check of its own and relies on
// this test.
bool CalendarPages::can_start_with(bool signed_in) const {
  if (!signed_in || !ports_.client_id || ports_.client_id().empty()) return false;
  {
    std::lock_guard guard(pages_.handles.session.cache->lock);
    if (!pages_.handles.session.cache->value.calendar_list) return false;
  }
  if (qcal::calendar_store_has_local_changes(pages_.month.store)) return false;
  return !pages_.month.window_load->busy() && !pages_.month.sync_task->busy();
}

bool CalendarPages::session_ready() const {
  if (ports_.session_ready) return ports_.session_ready();
  return ports_.ready_session_credentials && ports_.ready_session_credentials().has_value();
}

// Copies the four values under one lock, so a caller never combines a deadline with the delay of
// another one.
CalendarPages::LoaderWait CalendarPages::loader_wait() const {
  std::lock_guard guard(lock_);
  return LoaderWait{cell_.load_pending, cell_.gave_up, cell_.not_before, cell_.wait_ms};
}

bool CalendarPages::month_load_can_start() {
  if (!session_ready()) return false;
  // A finished run waiting to be taken is work for the next update too.
  if (pages_.month.window_load->has_outcome() || pages_.month.sync_task->has_outcome()) return true;
  return can_start_with(true);
}

// Tells whether the store holds fresh windows for every listed calendar over the span. The store
// is asked only when the remembered answer does not apply. True also when there are no calendars,
// since nothing could be loaded; false while the calendar list is unknown.
bool CalendarPages::window_current(std::int64_t first, std::int64_t end) const {
  std::uint64_t list_revision = 0;
  bool listed_any = false;
  {
    std::lock_guard guard(pages_.handles.session.cache->lock);
    const SessionCache& cache = pages_.handles.session.cache->value;
    if (!cache.calendar_list) return false;
    list_revision = cache.calendar_list_revision;
    listed_any = !cache.calendar_list->own_calendars.empty() || !cache.calendar_list->shared_calendars.empty();
  }
  if (!listed_any) return true;
  const std::int64_t now = ports_.utc_ms();
  // Read before the freshness query below. If the windows change in between, the remembered answer
  // carries the older revision and fails the comparison next time, so it cannot hide the change.
  const std::uint64_t windows_revision = qcal::calendar_store_windows_revision(pages_.month.store);
  {
    std::lock_guard guard(lock_);
    // The answer holds for the exact span and both revisions, and only from the time it was given
    // until the first window ages out. The lower bound on now drops it when the clock is set back.
    if (fresh_ && fresh_->windows_revision == windows_revision && fresh_->list_revision == list_revision &&
        fresh_->first == first && fresh_->end == end && now >= fresh_->at && now <= fresh_->until)
      return true;
  }
  std::vector<std::string> ids;
  {
    std::lock_guard guard(pages_.handles.session.cache->lock);
    const SessionCache& cache = pages_.handles.session.cache->value;
    if (!cache.calendar_list) return false;
    ids = calendar_ids(*cache.calendar_list);
    // Read again together with the ids: the list may have changed since the first lock, and the
    // remembered answer must name the revision its ids came from.
    list_revision = cache.calendar_list_revision;
  }
  if (ids.empty()) return true;
  const std::optional<std::int64_t> until =
      qcal::calendar_store_fresh_windows_until(pages_.month.store, ids, first, end, kMonthWindowFreshMs, now);
  std::lock_guard guard(lock_);
  // Only a positive answer is remembered. After a negative one the store is asked each time, so
  // newly stored windows count at once.
  if (until)
    fresh_ = FreshAnswer{windows_revision, list_revision, first, end, now, *until};
  else
    fresh_.reset();
  return until.has_value();
}

// Asks only whether windows exist over the wanted months, not whether they are fresh. take_result
// uses it to tell a load that left gaps from a complete one.
bool CalendarPages::wanted_window_covered() const {
  // The store's calendars that load windows: not blank, not free/busy, each
  // id once.
  std::vector<std::string> ids;
  for (const qcal::CalendarRow& row : qcal::calendar_store_calendar_rows(pages_.month.store)) {
    const std::string id = row_key(row);
    if (id.empty() || row_role(row) == "freebusy") continue;
    ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.empty()) return true;
  const auto [first, end] = wanted_window();
  return qcal::calendar_store_windows_cover_range(pages_.month.store, ids, first, end);
}

bool CalendarPages::calendar_pages_need_update() {
  // Goes first, because a new request clears the back-off and the give-up mark that
  // loader_work_due looks at further down.
  take_load_requests();
  if (pages_.month.window_load->has_outcome() || pages_.month.sync_task->has_outcome()) return true;
  // The shown calendar page: rows its view has not drawn yet (the update
  // that took a result lets the page's frame see them), a tapped event to
  // open, a scroll to today asked for.
  if (shown_page_has_work()) return true;
  if (!month_load_can_start()) return false;
  return loader_work_due();
}

// Compares the generation a page last drew with the store's present one; any difference means rows
// the page has not shown. Agenda, day and week also count waiting event and scroll requests. The
// year page has its own seen generation but reads the month page's store.
bool CalendarPages::shown_page_has_work() const {
  const std::optional<ShellPage> page = ports_.shown_page ? ports_.shown_page() : std::nullopt;
  if (!page) return false;
  auto unseen = [](const qcal::CalendarStore& store, const CellHandle<std::uint64_t>& seen) {
    return seen->get() != qcal::calendar_store_generation(store);
  };
  switch (*page) {
    case ShellPage::CalendarMonth:
      return unseen(pages_.month.store, pages_.month.seen_generation);
    case ShellPage::CalendarAgenda:
    case ShellPage::CalendarDay:
    case ShellPage::CalendarWeek: {
      const CalendarPageCells& cells = *page == ShellPage::CalendarAgenda ? pages_.agenda
                                       : *page == ShellPage::CalendarDay  ? pages_.day
                                                                          : pages_.week;
      if (cells.scroll_request->get()) return true;
      {
        std::lock_guard guard(cells.event_requests->lock);
        if (!cells.event_requests->value.empty()) return true;
      }
      return unseen(cells.store, cells.seen_generation);
    }
    case ShellPage::CalendarYear:
      return pages_.year.scroll_request->get() || unseen(pages_.month.store, pages_.year.seen_generation);
    default:
      return false;
  }
}

// A due sync counts even when loading has given up. After that the order matters: giving up and an
// unexpired wait both hide a pending load and stale windows, else the host would be kept busy
// during a back-off.
bool CalendarPages::loader_work_due() const {
  const std::int64_t now = ports_.utc_ms();
  if (sync_due(now)) return true;
  const LoaderWait cell = loader_wait();
  if (cell.gave_up) return false;
  if (cell.not_before && !not_before_reached(*cell.not_before, cell.wait_ms, now)) return false;
  if (cell.load_pending) return true;
  const auto [first, end] = shown_month();
  return !window_current(first, end);
}

CalendarPort::RefreshCells CalendarPages::refresh_cells() {
  RefreshCells cells;
  cells.sync_busy = pages_.month.window_load->busy() || pages_.month.sync_task->busy();
  return cells;
}

// The earlier of the next sync and the end of the loader's wait, or none when nothing could start.
// A time already past is returned as it is, and a requested sync without any bound gives
// INT64_MIN.
std::optional<std::int64_t> CalendarPages::calendar_page_next_refresh() {
  if (!month_load_can_start()) return std::nullopt;
  std::optional<std::int64_t> next = sync_due_at();
  const LoaderWait cell = loader_wait();
  if (!cell.gave_up && cell.not_before) next = next ? std::min(*next, *cell.not_before) : *cell.not_before;
  return next;
}

// Schedules another load with a growing delay after a run that succeeded but was not complete. The
// count it raises is the same one that failed loads use, so mixed trouble adds up.
void CalendarPages::reload_after_change() {
  std::uint32_t n = 0;
  {
    std::lock_guard guard(pages_.month.sync_progress->lock);
    std::uint32_t& failures = pages_.month.sync_progress->value.load_failures;
    n = failures;
    if (failures != UINT32_MAX) ++failures;
  }
  // Uses the count before this call: n = 0 waits the first delay, n = 2 four times that. The shift
  // stops at 8, a factor of 256, which keeps the shift in range however high the count is; the cap
  // applies after it.
  const std::int64_t delay = std::min<std::int64_t>(kMonthReloadFirstMs << std::min<std::uint32_t>(n, 8), kMonthReloadLastMs);
  const std::int64_t now = ports_.utc_ms();
  std::lock_guard guard(lock_);
  cell_.load_pending = true;
  cell_.wait_ms = delay;
  cell_.not_before = saturating_add(now, delay);
}

void CalendarPages::reset_for_account_change() {
  // A run of the old account still in flight sees itself superseded at its
  // next step, before the store is emptied for the new account.
  load_generation_->set(load_generation_->get() + 1);
  // Carried into the new cell, so requests made before the switch are not mistaken for new ones by
  // take_load_requests.
  const std::uint64_t requests = pages_.month.load_requests->get();
  std::lock_guard guard(lock_);
  cell_ = LoaderCell{};
  cell_.taken_load_requests = requests;
  fresh_.reset();
}

// The page raises a counter and this remembers the last value served, so several requests between
// two passes cause one reload. The lock ends before reload_calendar_windows, which takes it
// itself.
void CalendarPages::take_load_requests() {
  const std::uint64_t requests = pages_.month.load_requests->get();
  {
    std::lock_guard guard(lock_);
    if (cell_.taken_load_requests == requests) return;
    cell_.taken_load_requests = requests;
  }
  reload_calendar_windows();
}

// Clears the give-up mark in either case but leaves not_before alone, so a back-off already
// running still has to end before the next load. The window check comes before the lock because it
// takes lock_ too.
void CalendarPages::restart_month_loading() {
  // Current windows over the months around the shown one need no load
  // (back to today after a far month: its days are still in the store); a
  // load that gave up may start again.
  const auto [first, end] = wanted_window();
  const bool current = window_current(first, end);
  std::lock_guard guard(lock_);
  cell_.gave_up = false;
  if (current) return;
  cell_.load_pending = true;
}

void CalendarPages::resume_loaders() { restart_month_loading(); }

// A change of the calendars (a confirmed change of the user's own, a
// pushed one) asks for a sync; its report reloads the windows when the feed
// carried anything.
void CalendarPages::month_mutation_tick() { month_sync_request(); }

// The strongest request to load: it drops both the wait and the give-up mark. Raising requests
// lets take_result see that a run in flight started before this call and cannot answer it.
void CalendarPages::reload_calendar_windows() {
  std::lock_guard guard(lock_);
  ++cell_.requests;
  cell_.load_pending = true;
  cell_.gave_up = false;
  cell_.not_before.reset();
}

void CalendarPages::month_sync_request() {
  {
    std::lock_guard guard(pages_.month.sync_request->lock);
    // A waiting request keeps its first time. With calls at 0 and 100 ms the debounce still counts
    // from 0, so a steady stream of changes cannot put the sync off forever.
    if (pages_.month.sync_request->value.requested) return;
  }
  std::uint32_t failures = 0;
  {
    std::lock_guard guard(pages_.month.sync_progress->lock);
    failures = pages_.month.sync_progress->value.sync_failures;
  }
  // A count this high with no request waiting means the retries were given up, so a new request
  // starts with a clean count and no wait.
  if (failures > kMonthSyncGiveUpAfter) reset_sync_backoff();
  const std::int64_t now = ports_.utc_ms();
  std::lock_guard guard(pages_.month.sync_request->lock);
  pages_.month.sync_request->value.requested = true;
  pages_.month.sync_request->value.requested_at = now;
}

// Leaves the request itself and last_started_at untouched, so the minimum spacing between two
// syncs holds even after a success.
void CalendarPages::reset_sync_backoff() {
  {
    std::lock_guard guard(pages_.month.sync_progress->lock);
    pages_.month.sync_progress->value.sync_failures = 0;
  }
  std::lock_guard guard(pages_.month.sync_request->lock);
  pages_.month.sync_request->value.not_before.reset();
  pages_.month.sync_request->value.wait_ms = 0;
}

// The latest of three bounds: the back-off, the debounce after the request and the spacing after
// the last start. INT64_MIN is the neutral start for the maximum. Keep the bounds in step with
// sync_due, or the host wakes at a time when nothing is due.
std::optional<std::int64_t> CalendarPages::sync_due_at() const {
  const MonthPageState::SyncRequest r = pages_.month.sync_request->get();
  if (!r.requested) return std::nullopt;
  std::int64_t at = INT64_MIN;
  if (r.not_before) at = std::max(at, *r.not_before);
  if (r.requested_at) at = std::max(at, saturating_add(*r.requested_at, kMonthSyncDebounceMs));
  if (r.last_started_at) at = std::max(at, saturating_add(*r.last_started_at, kMonthSyncSpacingMs));
  return at;
}

bool CalendarPages::sync_due(std::int64_t now) const {
  const MonthPageState::SyncRequest r = pages_.month.sync_request->get();
  if (!r.requested) return false;
  if (pages_.month.window_load->busy() || pages_.month.sync_task->busy()) return false;
  // A sync may reset the store: never under a change of the user's own.
  if (qcal::calendar_store_has_local_changes(pages_.month.store)) return false;
  // Each bound is tested with its own delay, so that a clock set back ends the wait instead of
  // stretching it. This is why the code does not simply compare now with sync_due_at.
  if (r.not_before && !not_before_reached(*r.not_before, r.wait_ms, now)) return false;
  if (r.requested_at && !not_before_reached(saturating_add(*r.requested_at, kMonthSyncDebounceMs),
                                            kMonthSyncDebounceMs, now))
    return false;
  if (r.last_started_at && !not_before_reached(saturating_add(*r.last_started_at, kMonthSyncSpacingMs),
                                               kMonthSyncSpacingMs, now))
    return false;
  return true;
}

void CalendarPages::month_sync_start_if_due(const zrcore::SessionCredentials& credentials) {
  const std::int64_t now = ports_.utc_ms();
  if (!sync_due(now)) return;
  std::string token;
  {
    std::lock_guard guard(pages_.month.sync_progress->lock);
    token = pages_.month.sync_progress->value.sync_token;
  }
  // With no token from an earlier sync the store supplies one, and it is kept in the progress cell
  // so that the next sync continues from it.
  if (token.empty()) {
    token = veltan::month_sync_token_from_store(pages_.month.store);
    std::lock_guard guard(pages_.month.sync_progress->lock);
    pages_.month.sync_progress->value.sync_token = token;
  }
  veltan::MonthSyncJob job;
  job.session = credentials;
  job.token = std::move(token);
  job.scope_rows = veltan::month_sync_scope_rows(pages_.month.store);
  {
    // The request is used up before the task starts, so one made during the run is seen as new and
    // is not cleared with this one. last_started_at is set even if the start fails, and a retry
    // then respects the spacing as well.
    std::lock_guard guard(pages_.month.sync_request->lock);
    MonthPageState::SyncRequest& r = pages_.month.sync_request->value;
    r.requested = false;
    r.requested_at.reset();
    r.last_started_at = now;
  }
  const std::string owner = ports_.current_session_user_key ? ports_.current_session_user_key() : std::string();
  {
    // Recorded before the start, so the owner is in place whenever the result is taken.
    std::lock_guard guard(lock_);
    cell_.sync_owner = owner;
  }
  const daxo::Status started = spawn_client_task<veltan::MonthSyncReport>(
      pages_.month.sync_task, std::string(ui_text(TextId{4, 7})), veltan::month_sync_task(std::move(job)));
  if (!started.ok()) month_sync_failed(started.error().to_string());
}

void CalendarPages::month_sync_failed(const std::string& text) {
  // A failure that a retry cannot cure drops the request without counting; the next
  // month_sync_request starts afresh.
  if (!veltan::calendar_failure_is_retryable(text)) {
    std::lock_guard guard(pages_.month.sync_request->lock);
    pages_.month.sync_request->value.requested = false;
    return;
  }
  std::uint32_t n = 0;
  {
    std::lock_guard guard(pages_.month.sync_progress->lock);
    std::uint32_t& failures = pages_.month.sync_progress->value.sync_failures;
    n = failures;
    if (failures != UINT32_MAX) ++failures;
  }
  const std::int64_t now = ports_.utc_ms();
  std::lock_guard guard(pages_.month.sync_request->lock);
  MonthPageState::SyncRequest& r = pages_.month.sync_request->value;
  // n excludes the present failure. With a limit of 3, failures one to four (n = 0 to 3) are
  // retried and the fifth gives up. The raised count stays behind, which is how month_sync_request
  // recognises this state.
  if (n > kMonthSyncGiveUpAfter) {
    r.requested = false;
    r.requested_at.reset();
    r.not_before.reset();
    r.wait_ms = 0;
    return;
  }
  const std::uint64_t delay = veltan::calendar_retry_delay_ms(text, n);
  // The delay arrives unsigned; limiting it first keeps the conversion from turning a huge value
  // negative.
  r.wait_ms = static_cast<std::int64_t>(std::min<std::uint64_t>(delay, INT64_MAX));
  r.not_before = saturating_add(now, r.wait_ms);
  r.requested_at = now;
  r.requested = true;
}

// Applies a report in a fixed order: store reset, the session's calendar list, the display zone,
// removed calendars, reported calendars, and last the windows. The reset has to come first, or it
// would wipe out what the later steps store.
void CalendarPages::apply_sync_report(const veltan::MonthSyncReport& report) {
  const qcal::CalendarStore& store = pages_.month.store;
  if (report.reset_store) qcal::calendar_db_reset(store);
  // A changed working zone or a new token alone does not count, so such a report leaves the loaded
  // windows in place.
  const bool changed = report.reset_store || report.refresh_windows || !report.calendar_rows.empty() ||
                       !report.removed_calendar_ids.empty();
  // The app state's calendar list, when it still belongs to this account.
  if (std::optional<SessionCalendarList> before = calendar_list_snapshot(pages_.handles.session.cache)) {
    bool listed_changed = false;
    {
      std::lock_guard guard(pages_.handles.session.cache->lock);
      auto& list = pages_.handles.session.cache->value.calendar_list;
      // The snapshot was taken under an earlier lock, so the account may have changed since; a
      // list of another owner is left untouched.
      if (list && list->owner_uuid == before->owner_uuid) {
        if (report.working_zone)
          list->working_time_zone = std::pair(report.working_zone->first, report.working_zone->zone_name);
        for (const std::string& id : report.removed_calendar_ids) {
          for (auto* rows : {&list->own_calendars, &list->shared_calendars})
            std::erase_if(*rows, [&](const qcal::CalendarRow& r) { return !r.empty() && r[0] == id; });
        }
        if (!report.calendar_rows.empty()) replace_listed_calendars(*list, report.calendar_rows);
        // Compared with the snapshot, so a report that repeats known rows raises no revision and
        // publishes nothing. A raised revision invalidates the answer window_current remembers.
        listed_changed = *list != *before;
        if (listed_changed) ++pages_.handles.session.cache->value.calendar_list_revision;
      }
    }
    // Publishing waits until the cache lock is released.
    if (listed_changed) calendar_list_publish(pages_.handles.session.cache);
  }
  if (report.working_zone) qcal::calendar_store_set_display_time_zone(store, report.working_zone->zone_name);
  for (const std::string& id : report.removed_calendar_ids) qcal::calendar_store_remove_calendar(store, id);
  if (!report.calendar_rows.empty()) align_store_calendars(store, report.calendar_rows);
  if (!report.reset_store && !report.next_token.empty()) {
    std::lock_guard guard(pages_.month.sync_progress->lock);
    pages_.month.sync_progress->value.sync_token = report.next_token;
  }
  if (!changed) return;
  qcal::calendar_store_clear_windows(store);
  {
    std::lock_guard guard(pages_.month.revision->lock);
    // A load launched under the old revision no longer matches in take_result, so its outcome is
    // not taken as complete after the windows were cleared.
    ++pages_.month.revision->value;
  }
  reload_calendar_windows();
}

// Returns true when an outcome was consumed, even one that was dropped or failed; false means the
// slot held none.
bool CalendarPages::take_sync_result() {
  std::optional<ClientTaskOutcome<veltan::MonthSyncReport>> outcome = pages_.month.sync_task->take_outcome();
  if (!outcome) return false;
  const std::string owner = ports_.current_session_user_key ? ports_.current_session_user_key() : std::string();
  std::string sync_owner;
  {
    std::lock_guard guard(lock_);
    sync_owner = cell_.sync_owner;
  }
  // A sync of the previous account reports nothing to this one.
  if (sync_owner != owner) return true;
  if (const auto* error = std::get_if<ClientTaskError>(&*outcome)) {
    DAXO_LOG(Warn, kLogTarget, "Could not sync the calendars: " + error->text);
    month_sync_failed(error->text);
    return true;
  }
  const veltan::MonthSyncReport& report = std::get<veltan::MonthSyncReport>(*outcome);
  // A service that lags behind is handled like a failure: the report is not applied, and the
  // failure text decides whether and when to try again.
  if (report.server_behind) {
    month_sync_failed("server behind");
    return true;
  }
  // Comes before the report is applied, so a success ends the back-off even when the report holds
  // no changes.
  reset_sync_backoff();
  apply_sync_report(report);
  return true;
}


// Whatever makes the check true for the loader makes the host run it, on
// any page: else a due sync, a sync report or stale windows would keep the
// check true with nothing to serve it.
bool CalendarPages::month_refresh_wanted() {
  if (pages_.month.sync_task->has_outcome()) return true;
  const LoaderWait cell = loader_wait();
  // Deliberately ignores not_before: the loader then runs during a back-off too, and load_due
  // makes the final decision.
  if (cell.load_pending && !cell.gave_up) return true;
  return month_load_can_start() && loader_work_due();
}

bool CalendarPages::zoom_enabled() {
  std::lock_guard guard(lock_);
  return zoom_;
}

void CalendarPages::apply_zoom(bool enabled) {
  std::lock_guard guard(lock_);
  zoom_ = enabled;
}

// Consumes the outcome of a load and decides what follows: another load at once, one after a
// back-off, none, or giving up. The tests run from "not ours" through "outdated" and "incomplete"
// to "complete", and only a complete result settles changed ids and raises the revision. True
// means an outcome was taken, whatever it was.
bool CalendarPages::take_result() {
  std::optional<ClientTaskOutcome<veltan::SyncEngineResult>> outcome = pages_.month.window_load->take_outcome();
  if (!outcome) return false;
  {
    // The loading mark and its label go before any test, so no kind of outcome leaves the page
    // showing a load.
    std::lock_guard guard(pages_.month.loading->lock);
    pages_.month.loading->value.loading = false;
    pages_.month.loading->value.since.reset();
  }
  {
    std::lock_guard guard(pages_.month.load_label->lock);
    pages_.month.load_label->value.reset();
  }
  const std::string owner = ports_.current_session_user_key ? ports_.current_session_user_key() : std::string();
  std::string running_owner;
  {
    std::lock_guard guard(lock_);
    running_owner = cell_.running_owner;
  }
  if (running_owner != owner) {
    // A run of the previous account: nothing of it counts for this one.
    std::lock_guard guard(lock_);
    cell_.load_pending = true;
    return true;
  }
  if (const auto* result = std::get_if<veltan::SyncEngineResult>(&*outcome)) {
    std::uint64_t revision = 0;
    {
      std::lock_guard guard(pages_.month.revision->lock);
      revision = pages_.month.revision->value;
    }
    if (result->superseded || result->second_generation != revision) {
      // The store or the page moved under the run: load again at once.
      std::lock_guard guard(lock_);
      cell_.load_pending = true;
      cell_.not_before.reset();
      return true;
    }
    // An empty status counts as "current"; any other text means the result is not final.
    const std::string status = daxo::ascii_lowercase(daxo::trim_ascii_whitespace(result->version));
    if (!status.empty() && status != "current") {
      // The service still prepares the windows (a projection): later.
      reload_after_change();
      return true;
    }
    {
      // A load without a token keeps the one the page has.
      std::lock_guard guard(pages_.month.sync_progress->lock);
      if (!result->next_token.empty()) pages_.month.sync_progress->value.sync_token = result->next_token;
    }
    bool asked_again = false;
    std::uint64_t changed_revision = 0;
    {
      std::lock_guard guard(lock_);
      // A run launched at request count 4 that ends at count 5 was overtaken by a reload request.
      asked_again = cell_.requests != cell_.running_requests;
      changed_revision = cell_.running_changed_revision;
    }
    // A newer request takes precedence over the back-off: it needs a load at once anyway, so gaps
    // in this result do not matter.
    if (!asked_again && (result->retry || !wanted_window_covered())) {
      // Asked to come back later, or the windows do not cover the months
      // around the shown one: again after the back-off, never at once (a
      // service that leaves a calendar's window out would be asked every
      // pass otherwise).
      reload_after_change();
      return true;
    }
    {
      std::lock_guard guard(pages_.month.sync_progress->lock);
      pages_.month.sync_progress->value.load_failures = 0;
    }
    if (asked_again) {
      // A change asked for while the run went on loads once more.
      std::lock_guard guard(lock_);
      cell_.load_pending = true;
      cell_.not_before.reset();
      cell_.gave_up = false;
      return true;
    }
    // The changed events this load covered are settled.
    remove_changed_ids_if_revision(pages_.month.changed_ids, changed_revision, result->projection_subjects);
    {
      std::lock_guard guard(pages_.month.revision->lock);
      ++pages_.month.revision->value;
    }
    std::lock_guard guard(lock_);
    cell_.load_pending = false;
    cell_.not_before.reset();
    cell_.gave_up = false;
    return true;
  }
  const ClientTaskError& error = std::get<ClientTaskError>(*outcome);
  DAXO_LOG(Warn, kLogTarget, "Could not load the month's events: " + error.text);
  if (ports_.load_failed) ports_.load_failed(error.text);
  if (!veltan::calendar_failure_is_retryable(error.text)) {
    // Refused sign-in or access: no retry and no count; a new request (a
    // change, a move, a restart) loads again.
    std::lock_guard guard(lock_);
    cell_.load_pending = false;
    cell_.not_before.reset();
    cell_.gave_up = true;
    return true;
  }
  std::uint32_t failures = 0;
  {
    std::lock_guard guard(pages_.month.sync_progress->lock);
    // Includes the present failure, so the first one passes 1 to month_retry_delay_ms and waits
    // the undoubled delay.
    failures = ++pages_.month.sync_progress->value.load_failures;
  }
  // Throttling is recognised by the status in the error text, so the wording of that text matters
  // here.
  const bool throttled = error.text.find("HTTP 429") != std::string::npos;
  const std::int64_t delay = month_retry_delay_ms(failures, throttled);
  std::lock_guard guard(lock_);
  cell_.load_pending = true;
  // At the limit the load stays pending while gave_up holds it back. Whatever clears the mark,
  // such as a restart or a move to another month, therefore lets it run without a new request.
  cell_.gave_up = failures >= kMonthLoadGiveUp;
  cell_.wait_ms = delay;
  cell_.not_before = saturating_add(ports_.utc_ms(), delay);
  return true;
}

// Gathers everything a load needs into one job, notes the launch state for take_result, and starts
// it. The calendar list is copied under its lock, so the rest works on one consistent list even if
// the session's list changes meanwhile.
void CalendarPages::start_load(const zrcore::SessionCredentials& credentials, std::int64_t first, std::int64_t end) {
  SessionCalendarList list;
  {
    std::lock_guard guard(pages_.handles.session.cache->lock);
    if (!pages_.handles.session.cache->value.calendar_list) return;
    list = *pages_.handles.session.cache->value.calendar_list;
  }
  const qt::TimeZone* zone = nullptr;
  // The account's working zone comes first; an unset or unknown name falls back to the device's
  // zone.
  if (list.working_time_zone) zone = qt::find_time_zone(list.working_time_zone->second);
  if (!zone) zone = qt::local_time_zone();

  veltan::SyncEngineJob job;
  job.key = "all:" + std::to_string(first) + ":" + std::to_string(end);
  job.session = credentials;
  const std::string client = ports_.client_id();
  const std::string owner = ports_.current_session_user_key ? ports_.current_session_user_key() : std::string();
  job.client_text = client;
  job.second_text = client;
  // The client key is the device's for every account, so the registry keeps
  // the account beside it: a registration of the previous account, however
  // late, never stands for the next one.
  job.registration_key = owner + "\n" + client + ":" + client;
  job.owned_calendar_rows = list.own_calendars;
  job.shared_calendar_rows = list.shared_calendars;
  job.time_zone = zone;
  const std::vector<std::string> ids = calendar_ids(list);
  job.selected_ids = ids;
  std::uint64_t changed_revision = 0;
  {
    std::lock_guard guard(pages_.month.changed_ids->lock);
    // The ids and their revision are read under one lock, because the revision later decides
    // whether exactly these ids may be removed.
    job.projection_subjects = pages_.month.changed_ids->value.ids;
    changed_revision = pages_.month.changed_ids->value.revision;
  }
  job.store = pages_.month.store;
  // One held window per calendar and month, with the token the store keeps.
  const std::vector<qcal::LoadedWindowSpan> loaded = qcal::calendar_store_loaded_windows(pages_.month.store);
  // Walks the span month by month and adds an entry for each calendar, so 3 calendars over 5
  // months give 15 entries. A month without a civil date ends the walk.
  for (std::int64_t month = first; month < end;) {
    const std::optional<qt::CivilDate> date = qt::civil_from_days(month);
    if (!date) break;
    // December steps into January of the next year: 2024-12-01 gives 2025-01-01. If the next month
    // cannot be computed, the span's end stands in for it.
    const std::int64_t next =
        date->month == 12 ? qt::days_from_civil(date->year + 1, 1, 1).value_or(end)
                          : qt::days_from_civil(date->year, date->month + 1, 1).value_or(end);
    const std::int64_t month_end = std::min(next, end);
    for (const std::string& id : ids) {
      veltan::HeldWindow held{id, "", day_start_ms(month, zone), day_start_ms(month_end, zone), month, month_end};
      for (const auto& window : loaded)
        if (window.selector == id && window.first_date == month && window.end_date == month_end)
          held.version = window.key;
      job.held_windows.push_back(std::move(held));
    }
    // Guards the walk against a step that does not move forward, which would repeat forever.
    if (month_end <= month) break;
    month = month_end;
  }
  job.load_generation_cell = load_generation_;
  job.window_count_at_launch = qcal::calendar_store_window_count(pages_.month.store);
  // Generation, window count and page revision are fixed at launch, so a change of the store, page
  // or account during the run can be recognised afterwards.
  job.generation = load_generation_->get();
  {
    std::lock_guard guard(pages_.month.revision->lock);
    job.second_generation = pages_.month.revision->value;
  }
  job.default_start_day = first;
  job.default_end_day = end;
  job.needs_registration = veltan::sync_registration_needed(*job.registry, job.registration_key);

  {
    // Recorded before the start, so take_result compares against this run and not the one before
    // it.
    std::lock_guard guard(lock_);
    cell_.running_owner = owner;
    cell_.running_requests = cell_.requests;
    cell_.running_changed_revision = changed_revision;
    cell_.running_first_day = first;
    cell_.running_end_day = end;
  }
  const daxo::Status started = ports_.spawn(pages_.month.window_load, std::move(job));
  // Returning here leaves load_pending and not_before as they were, so a pending load is not lost
  // when the start fails.
  if (!started.ok()) {
    DAXO_LOG(Warn, kLogTarget, "Could not start the month's load: " + started.error().to_string());
    return;
  }
  {
    std::lock_guard guard(pages_.month.loading->lock);
    pages_.month.loading->value.loading = true;
    pages_.month.loading->value.since = std::nullopt;
  }
  std::lock_guard guard(lock_);
  // A request that arrives between the note of running_requests and this line is not lost by
  // clearing the mark: the counts then differ, and take_result loads again.
  cell_.load_pending = false;
  cell_.not_before.reset();
}

// One pass of the loader, for the month page only; calls for other pages return at once. Requests
// and results are handled before anything is started, since a result may free the slots, set a
// wait or ask for another load. They are taken even when no credentials are ready.
void CalendarPages::calendar_window_loader_run(ShellPage page) {
  if (page != ShellPage::CalendarMonth) return;
  take_load_requests();
  take_result();
  take_sync_result();
  if (!ports_.ready_session_credentials) return;
  const std::optional<zrcore::SessionCredentials> credentials = ports_.ready_session_credentials();
  if (!credentials) return;
  bool listed = false;
  {
    std::lock_guard guard(pages_.handles.session.cache->lock);
    listed = pages_.handles.session.cache->value.calendar_list.has_value();
  }
  if (!listed) {
    // Its result wakes the host, which takes it before the next run here.
    if (ports_.start_calendar_list) ports_.start_calendar_list(pages_.handles.session, *credentials);
    return;
  }
  note_navigation();
  // A load decided here goes first; the sync starts only in a pass that
  // starts no load.
  if (!load_due()) {
    month_sync_start_if_due(*credentials);
    return;
  }
  // The need was judged on the shown month, but the load covers the wider span, so neighbouring
  // months are ready before the user moves there.
  const auto [first, end] = wanted_window();
  start_load(*credentials, first, end);
}

void CalendarPages::note_navigation() {
  const std::int64_t anchor = anchor_day();
  std::optional<std::int64_t> seen;
  {
    std::lock_guard guard(lock_);
    seen = cell_.seen_anchor;
    // Stored on each pass, even if nothing follows, so a move is noticed once and not again on the
    // next pass.
    cell_.seen_anchor = anchor;
  }
  // The first month shown loads at once; a move to a month the windows do
  // not cover waits a moment, so a quick run of moves loads once, for the
  // month it ends on.
  if (!seen || *seen == anchor) return;
  const auto [first, end] = shown_month();
  if (window_current(first, end)) return;
  const std::int64_t now = ports_.utc_ms();
  {
    std::lock_guard guard(pages_.month.sync_progress->lock);
    // Failures of the month just left must not lengthen the delays for the new one.
    pages_.month.sync_progress->value.load_failures = 0;
  }
  std::lock_guard guard(lock_);
  cell_.load_pending = true;
  cell_.gave_up = false;
  // An existing wait is kept, be it a back-off or the debounce of an earlier move. With moves at 0
  // and 100 ms the load is due one debounce after the first, and it then uses the month shown at
  // that time.
  if (!cell_.not_before) {
    cell_.not_before = saturating_add(now, kMonthLoadDebounceMs);
    cell_.wait_ms = kMonthLoadDebounceMs;
  }
}

// The loader's side of loader_work_due, without the sync and with the start conditions included.
// Keep the two in step: if the check reported work that this refuses, the host would keep running
// passes that start nothing.
bool CalendarPages::load_due() {
  if (!can_start_with(session_ready())) return false;
  const LoaderWait cell = loader_wait();
  if (cell.gave_up) return false;
  if (cell.not_before && !not_before_reached(*cell.not_before, cell.wait_ms, ports_.utc_ms())) return false;
  if (cell.load_pending) return true;
  const auto [first, end] = shown_month();
  return !window_current(first, end);
}

}  // namespace daxo_app_shared::host
