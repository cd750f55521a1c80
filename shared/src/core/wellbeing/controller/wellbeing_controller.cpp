/*
 * Runs the wellbeing page's cycle: a pass collects finished background results, applies them to
 * the shared controller state and starts the next task that is due. Three task slots carry the
 * work: the snapshot store, the outbox of pending writes and the sync requests. Failures turn into
 * a retry time, a status text or a standing error, and these decide what the next pass may start.
 * The cell's lock guards the state and is given up before tasks are started, slots are reset or
 * analytics is called; the functions that take a plain controller reference lock nothing
 * themselves and rely on their caller.
 */
#include "core/wellbeing/controller/wellbeing_controller.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <utility>

#include "analytics/analytics_ledger.hpp"
#include "core/wellbeing/store/wellbeing_reconcile.hpp"
#include "core/wellbeing/wellbeing_coverage.hpp"
#include "quorrel_base/wall_clock.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_time/civil.hpp"
#include "session_cache/client_state.hpp"

namespace daxo_app_shared::wellbeing {

namespace qt = daxo::quorrel_time;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Deadlines use the steady clock, which does not jump when the system time is set; the wall clock
// is read for calendar days and for the distance to a stored boundary.
WellbeingClocks system_wellbeing_clocks() {
  return WellbeingClocks{
      [] { return std::chrono::steady_clock::now(); },
      [] {
        return daxo::wall_clock_ms();
      }};
}

WellbeingControllerServices system_wellbeing_controller_services() {
  WellbeingControllerServices services;
  services.session = [] { return ready_session_credentials(); };
  services.environment = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  return services;
}

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

void raise_revision(WellbeingController& c) { c.revision = saturating_add(c.revision, 1); }

// now + d, staying at the clock's last instant instead of wrapping.
WellbeingInstant later(WellbeingInstant now, milliseconds d) {
  // The room left is worked out first and compared with d, since the sum itself could overflow
  // before it could be checked.
  const auto room = std::chrono::duration_cast<milliseconds>(WellbeingInstant::max() - now);
  return d >= room ? WellbeingInstant::max() : now + d;
}

// a - b in milliseconds, saturating.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t out = 0;
  // An overflow with negative b means the true result lies above the range, otherwise below it:
  // max - (-1) gives max, and min - 1 gives min.
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

bool reached(const std::optional<WellbeingInstant>& at, WellbeingInstant now) { return !at || now >= *at; }

bool cache_syncable(const WellbeingController& c) {
  return c.cache_complete && c.cache.catalogue_complete && !c.cache.sync_cursor.empty();
}

bool is_window_load(const std::optional<WellbeingSyncRequest>& r) {
  return r && std::holds_alternative<WellbeingWindowRequest>(*r);
}

void invalidate_all_coverage(WellbeingController& c) {
  for (const std::string& habit : c.cache.order) store::coverage_invalidate(c.cache.coverage, habit);
}

void apply_reply_invalidations(WellbeingController& c, const std::vector<Invalidation>& list) {
  store::InvalidationFlags flags{c.bootstrap_needed, c.affirmations.affirmations_stale,
                                 c.reflection_view.reflections_stale, c.coverage_planned, c.cache_changed};
  store::apply_invalidations(c.cache, flags, list);
  c.bootstrap_needed = flags.bootstrap_needed;
  c.affirmations.affirmations_stale = flags.affirmations_stale;
  c.reflection_view.reflections_stale = flags.reflections_stale;
  c.coverage_planned = flags.coverage_planned;
  c.cache_changed = flags.cache_changed;
}

// The pointers lead into response.records, so they are valid while the response lives and its
// record list stays unchanged; the indexes must come from the merge of this same response.
std::vector<const Record*> taken_records(const WellbeingResponse& response,
                                         const store::ReconcileTaken& taken) {
  std::vector<const Record*> out;
  out.reserve(taken.records.size());
  for (std::size_t index : taken.records) out.push_back(&response.records[index]);
  return out;
}

bool has_record_kind(const WellbeingResponse& response, std::string_view kind) {
  return std::any_of(response.records.begin(), response.records.end(),
                     [&](const Record& r) { return r.kind == kind; });
}

// After a merge: the journal markers and, when the reply carries one, the
// affirmation automation.
void apply_merged_extras(WellbeingController& c, const WellbeingResponse& response,
                         const store::ReconcileTaken& taken) {
  if (apply_reflection_records(c.reflection_view, taken_records(response, taken))) {
    c.sync_error = std::string(kRecordUnavailable);
  }
  if (has_record_kind(response, "affirmations")) {
    if (auto failure =
            apply_affirmation_automation(c.affirmations, c.account_key, c.cache.generation, response)) {
      c.sync_error = std::move(*failure);
    }
  }
}

// The merge of a non-Bootstrap reply keeps the view's window dates.
std::optional<store::ReconcileTaken> merge_keeping_dates(WellbeingController& c,
                                                         const WellbeingResponse& response) {
  // The merge writes into the cache itself, so the dates are set aside first and put back after
  // it. A Bootstrap does not come through here and takes the dates its own merge leaves.
  std::string from = c.cache.from_date;
  std::string to = c.cache.to_date;
  daxo::Result<store::ReconcileTaken> taken = store::reconcile_wellbeing_response(c.cache, response);
  if (!taken.ok()) return std::nullopt;
  c.cache.from_date = std::move(from);
  c.cache.to_date = std::move(to);
  c.generation_confirmed = true;
  apply_merged_extras(c, response, *taken);
  return std::move(taken).value();
}

// Collects the live habits of a listing over its pages, each once and in order of first
// appearance: pages with a, b and then b, c give a, b, c. The last page hands the finished list to
// the cache and ends the dirty state. Until then `catalogue_paging` asks wellbeing_choose_request
// for the next page.
void catalogue_tail(WellbeingController& c, const WellbeingResponse& response) {
  c.catalogue_paging = !c.cache.catalogue_complete;
  if (c.catalogue_listing) {
    for (const Record& r : response.records) {
      if (r.kind != "habit" || r.deleted) continue;
      auto& listing = *c.catalogue_listing;
      if (std::find(listing.begin(), listing.end(), r.uuid) == listing.end()) listing.push_back(r.uuid);
    }
  }
  if (c.cache.catalogue_complete && c.catalogue_listing) {
    std::vector<std::string> listing = std::move(*c.catalogue_listing);
    // A moved-from optional still holds a value. Without the reset the listing would look as if it
    // were running, and a dirty catalogue would not start a new one.
    c.catalogue_listing.reset();
    store::apply_catalogue_listing(c.cache, std::move(listing));
    c.cache.coverage.catalogue_dirty = false;
  }
}

// Records which days of which habits are now loaded and queues the follow-up for windows that have
// more pages. A reply without a window request of its own, such as a Bootstrap, is handled from
// the dates in the page and the live habits among its records.
void window_pages(WellbeingController& c, const WellbeingResponse& response,
                  const std::optional<WellbeingSyncRequest>& echoed) {
  const WellbeingWindowRequest* asked =
      is_window_load(echoed) ? &std::get<WellbeingWindowRequest>(*echoed) : nullptr;
  for (const WindowPageMeta& page : response.meta.windows) {
    if (page.complete) {
      if (asked) {
        // The last page of an asked window closes the request as a whole, so the full asked range
        // is marked, not merely the part this page covers.
        store::coverage_mark_loaded(c.cache.coverage.ranges, asked->habit_uuids, asked->from_date,
                                    asked->to_date);
      } else {
        store::coverage_mark_loaded(c.cache.coverage.ranges, page.habit_uuids, page.from_date, page.to_date);
      }
      c.cache_changed = true;
      continue;
    }
    store::coverage_mark_loaded(c.cache.coverage.ranges, page.habit_uuids, page.from_date, page.to_date);
    WellbeingWindowRequest next;
    if (asked) {
      next = *asked;
    } else {
      next.from_date = page.from_date;
      next.to_date = page.to_date;
      for (const Record& r : response.records) {
        if (r.kind == "habit" && !r.deleted) next.habit_uuids.push_back(r.uuid);
      }
    }
    // An unfinished page must name a cursor that was not asked for before. insert() reports false
    // for a known one, so a reply that leads back to an earlier cursor ends in an error and not in
    // an endless loop.
    if (page.next_cursor.empty() || !c.requested_cursors.insert(page.next_cursor).second) {
      c.sync_error = std::string(kRecordUnavailable);
      return;
    }
    next.cursor = page.next_cursor;
    c.request_queue.emplace_back(std::move(next));
  }
}

// The instant of the earliest boundary after the reply's server time (at most
// 48 hours ahead), with the boundary itself.
struct Boundary {
  std::optional<WellbeingInstant> deadline;
  std::int64_t next_boundary_ms = 0;
};
Boundary reply_boundary(const WellbeingResponse& r, WellbeingInstant now) {
  Boundary out;
  if (!r.meta.current_dates) return out;
  std::optional<std::int64_t> earliest;
  for (const json::JsonValue& item : *r.meta.current_dates) {
    if (!item.is_object()) continue;
    auto it = item.find("next_boundary_ms");
    if (it == item.end() || !(it->is_number_integer() || it->is_number_unsigned())) continue;
    if (it->is_number_unsigned() &&
        it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      continue;
    }
    const std::int64_t value = it->get<std::int64_t>();
    if (value <= r.server_now_ms) continue;
    if (!earliest || value < *earliest) earliest = value;
  }
  if (!earliest) return out;
  // The wait is measured from the server's own time and added to the local steady clock, so a
  // wrong local date does not shift it. With a server time of 1000 and boundaries 900 and 5000 the
  // wait is 4000 ms. The cap applies to the deadline alone; the boundary itself is reported
  // unshortened.
  const std::int64_t ahead = std::min<std::int64_t>(saturating_sub(*earliest, r.server_now_ms), 172'800'000);
  out.deadline = later(now, milliseconds(ahead));
  out.next_boundary_ms = *earliest;
  return out;
}

void common_end(WellbeingController& c) {
  if (c.sync_error.empty()) wellbeing_run_coverage_plan(c);
  wellbeing_habit_sequence_update(c);
  raise_revision(c);
}

void apply_bootstrap(WellbeingController& c, const WellbeingResponse& r,
                     const std::optional<WellbeingSyncRequest>& echoed, WellbeingInstant now) {
  const Boundary boundary = reply_boundary(r, now);
  // The merge runs on a separate cache, so a refused reply leaves the present one as it was.
  // Within the same generation it builds on a copy of the known records; a new generation starts
  // from nothing.
  store::WellbeingCache candidate = r.generation == c.cache.generation ? store::clone_wellbeing_cache(c.cache)
                                                                       : store::wellbeing_cache_new();
  daxo::Result<store::ReconcileTaken> taken = store::reconcile_wellbeing_response(candidate, r);
  if (!taken.ok()) {
    c.sync_error = std::string(kRecordUnavailable);
    return common_end(c);
  }
  // Journal and affirmation data belong to one generation. They are dropped before
  // apply_merged_extras runs below, which would otherwise mix the new records into the old views.
  // On the very first Bootstrap the old generation is empty and nothing is dropped.
  if (!c.cache.generation.empty() && c.cache.generation != candidate.generation) {
    c.reflection_view = ReflectionView{};
    c.affirmations.affirmation_state.reset();
    c.affirmations.selection.reset();
    c.affirmations.affirmation_text_keys.clear();
    c.affirmations.affirmations_stale = false;
  }
  c.cache = std::move(candidate);
  c.cache_complete = true;
  c.generation_confirmed = true;
  c.catalogue_paging = false;
  c.coverage_planned = false;
  c.sync_due_at = now;
  c.refresh_at = boundary.deadline;
  c.cache.next_boundary_ms = boundary.next_boundary_ms;
  c.cache_changed = true;
  c.store_error.clear();
  c.catalogue_listing.emplace();
  // A new listing starts: cursors of the old one may come again.
  c.requested_cursors.clear();
  apply_merged_extras(c, r, *taken);
  catalogue_tail(c, r);
  window_pages(c, r, echoed);
  common_end(c);
}

// A sync reply brings no records, just a new cursor and a list of what has gone stale. Its cursor
// has to agree in three places, and the section counts as complete exactly when `has_more` is
// false; otherwise the old cursor stays and the reply ends in an error. A reply of another
// generation is no error but leads to a full reload.
void apply_sync_reply(WellbeingController& c, const WellbeingResponse& r, bool had_status,
                      std::string error_before, WellbeingInstant now) {
  if (r.generation != c.cache.generation) {
    wellbeing_force_resync(c);
  } else {
    auto sync = r.meta.sections.find("sync");
    const bool accepted = r.sync_state == "current" && !r.sync_cursor.empty() &&
                          r.sync_cursor == r.server_cursor && sync != r.meta.sections.end() &&
                          sync->second.next_cursor == r.sync_cursor && sync->second.complete != r.has_more &&
                          r.records.empty() && r.cells.empty() && r.periods.empty();
    if (!accepted) {
      c.sync_error = std::string(kRecordUnavailable);
    } else {
      if (!r.invalidations.empty()) {
        apply_reply_invalidations(c, r.invalidations);
        // Queued window loads were planned for the coverage before the invalidation. The queue is
        // emptied first because the planner is told whether it is empty.
        c.request_queue.clear();
        c.requested_cursors.clear();
        wellbeing_run_coverage_plan(c);
      }
      c.cache.sync_cursor = r.sync_cursor;
      if (r.server_now_ms > 0) c.cache.server_now_ms = r.server_now_ms;
      c.cache_changed = true;
      if (r.has_more || c.sync_again) {
        c.sync_due_at = now;
      } else {
        c.sync_due_at.reset();
      }
    }
  }
  // A sync that brings no visible change and no pending Bootstrap leaves the revision alone, so it
  // goes unnoticed by whoever compares revisions.
  if (had_status || c.bootstrap_needed || c.sync_error != error_before) raise_revision(c);
}

constexpr std::string_view kTransientSync[] = {"210138", "210183", "219907", "connection"};
constexpr std::string_view kTransientOutbox[] = {"210138", "210183", "219907", "219909"};

template <std::size_t N>
bool one_of(std::string_view text, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), text) != std::end(list);
}

void outbox_back_off(WellbeingController& c, WellbeingInstant now) {
  // The counter stops at 7, where 30 s doubled six times (1920 s) has already hit the 1800 s
  // limit. Flushing stays allowed, so the retry time alone holds the outbox back.
  c.outbox_failures = std::min<std::uint32_t>(c.outbox_failures + 1, 7);
  c.outbox_retry_at = later(now, wellbeing_outbox_delay(c.outbox_failures));
  c.outbox_allowed = true;
  c.outbox_status.clear();
}

std::string set_aside_notice(std::size_t count) {
  std::string text(ui_text(kOutboxSetAsideNotice));
  const std::string_view placeholder = "{count}";
  if (auto at = text.find(placeholder); at != std::string::npos) {
    text.replace(at, placeholder.size(), std::to_string(count));
  }
  return text;
}

}  // namespace

// ----- state ---------------------------------------------------------------------

void wellbeing_controller_clear(WellbeingController& c) {
  // The revision survives the clearing and goes up by one, so a reader that compares revisions
  // sees a change instead of a number it may have met before.
  const std::uint64_t revision = c.revision;
  c = WellbeingController{};
  c.revision = saturating_add(revision, 1);
}

void wellbeing_controller_reset(const WellbeingPageHandles& handles) {
  client_task_slot_reset(*handles.sync);
  client_task_slot_reset(*handles.outbox);
  client_task_slot_reset(*handles.store);
  std::unique_ptr<WellbeingAttachment> checkin;
  std::unique_ptr<WellbeingAttachment> manage;
  {
    std::lock_guard guard(handles.controller->lock);
    WellbeingController& c = handles.controller->state;
    // Taken out before the state is cleared, because clearing it would destroy the attachments
    // with the lock held.
    checkin = std::move(c.checkin_dialog);
    manage = std::move(c.manage_dialog);
    if (checkin) checkin->discard();
    if (manage) manage->discard();
    wellbeing_controller_clear(c);
  }
  // The attachments go after the lock: what they hold may take locks.
}

std::optional<WellbeingMutationsSnapshot> wellbeing_mutations_snapshot(const WellbeingControllerCell& cell) {
  std::lock_guard guard(cell.lock);
  const WellbeingController& c = cell.state;
  if (c.account_key.empty()) return std::nullopt;
  return WellbeingMutationsSnapshot{c.account_key, c.cache.generation, c.signin_generation};
}

void wellbeing_habit_sequence_update(WellbeingController& c) {
  for (const std::string& habit : c.cache.order) {
    // Numbers start at 1 and follow the map's size, and a habit that leaves the order keeps its
    // entry. With a, b numbered 1 and 2, a later order c, a gives c the 3 and leaves a at 1.
    if (c.habit_sequence.find(habit) == c.habit_sequence.end()) {
      const std::uint64_t number = c.habit_sequence.size() + 1;
      c.habit_sequence.emplace(habit, number);
    }
  }
}

// Doubles per failure from 2 s (2, 4, 8 up to 1024 at n = 10) or from 30 s when rate limited (30,
// 60 and so on to 960, then 1800). n is held between 1 and 10, so 0 counts as the first failure
// and the shift stays small.
seconds wellbeing_sync_delay(std::uint32_t n, bool rate_limited) noexcept {
  const std::int64_t base = rate_limited ? 30 : 2;
  const std::uint32_t exponent = std::min<std::uint32_t>(std::max<std::uint32_t>(n, 1), 10) - 1;
  return seconds(std::min<std::int64_t>(base << exponent, 1800));
}

seconds wellbeing_outbox_delay(std::uint32_t n) noexcept {
  const std::uint32_t exponent = std::min<std::uint32_t>(std::max<std::uint32_t>(n, 1), 7) - 1;
  return seconds(std::min<std::int64_t>(std::int64_t(30) << exponent, 1800));
}

// Sorts a failed request into two kinds. A text outside the transient list becomes a standing
// error, which stops the choice of new requests until something clears it. A transient one keeps
// the request for a retry at a growing distance.
void wellbeing_sync_failed(WellbeingController& c, WellbeingSyncRequest request, std::string text,
                           WellbeingInstant now) {
  c.sync_status = text;
  if (!one_of(text, kTransientSync)) {
    c.sync_error = std::move(text);
    return;
  }
  if (c.sync_failures != std::numeric_limits<std::uint32_t>::max()) ++c.sync_failures;
  c.retry_request = std::move(request);
  c.retry_at = later(now, wellbeing_sync_delay(c.sync_failures, text == "210138"));
  // With a cache to show, a transient failure appears in the status alone. Without one it is also
  // the error; the retry still runs, because a waiting request is looked at before the error.
  if (c.cache.generation.empty()) c.sync_error = std::move(text);
}

// Keeps the cached records but gives up their sync position. The emptied cursor blocks incremental
// syncs until a Bootstrap arrives, and a snapshot saved in this state loads as incomplete, so a
// restart from it begins with a Bootstrap too.
void wellbeing_force_resync(WellbeingController& c) {
  c.bootstrap_needed = true;
  invalidate_all_coverage(c);
  c.cache_changed = true;
  c.cache.sync_cursor.clear();
  c.catalogue_paging = false;
  c.request_queue.clear();
  c.requested_cursors.clear();
  c.sync_due_at.reset();
}

void wellbeing_run_coverage_plan(WellbeingController& c) {
  CoveragePlanInput input;
  input.section = c.section;
  input.sync_complete = cache_syncable(c);
  input.coverage_planned = c.coverage_planned;
  input.request_queue_empty = c.request_queue.empty();
  input.server_now_ms = c.cache.server_now_ms;
  input.catalogue_complete = c.cache.catalogue_complete;
  input.order = &c.cache.order;
  input.ranges = &c.cache.coverage.ranges;
  input.catalogue_dirty = c.cache.coverage.catalogue_dirty;
  CoveragePlan plan = wellbeing_coverage_plan(input);
  if (!plan.planned) return;
  c.coverage_planned = true;
  for (WellbeingWindowRequest& request : plan.requests) c.request_queue.emplace_back(std::move(request));
}

void wellbeing_apply_snapshot(WellbeingController& c, store::WellbeingCache snapshot,
                              const WellbeingClocks& clocks) {
  const WellbeingInstant now = clocks.now();
  const bool complete = snapshot.catalogue_complete && !snapshot.sync_cursor.empty();
  c.cache_complete = complete;
  // A stored generation may have been replaced on the server meanwhile. Until a reply is merged,
  // wellbeing_outbox_command_due will not set a journal aside on the strength of it.
  c.generation_confirmed = false;
  const std::int64_t boundary = snapshot.next_boundary_ms;
  c.cache = std::move(snapshot);
  c.bootstrap_needed = !complete;
  if (complete) {
    c.sync_due_at = now;
    // The stored boundary is a wall-clock time and becomes a wait on the steady clock; one that
    // passed while nothing ran gives 0 and is due at once.
    c.refresh_at =
        later(now, milliseconds(std::max<std::int64_t>(0, saturating_sub(boundary, clocks.wall_ms()))));
  } else {
    c.sync_due_at.reset();
  }
  c.coverage_planned = false;
  wellbeing_run_coverage_plan(c);
  wellbeing_habit_sequence_update(c);
  raise_revision(c);
}

bool wellbeing_sync_due(const WellbeingController& c, WellbeingInstant now) {
  return !c.cache.sync_cursor.empty() && c.cache.catalogue_complete && !c.catalogue_paging &&
         reached(c.retry_at, now) && c.sync_due_at && now >= *c.sync_due_at;
}

// At a day boundary the present UTC day and two days either side are marked for reloading: a call
// on day 100 covers 98 to 102. Both ends must be days that can be written as dates, otherwise the
// coverage stays as it is. The timer is cleared here, and the next Bootstrap reply may set a new
// one.
void wellbeing_pass_boundary(WellbeingController& c, std::int64_t wall_ms) {
  c.refresh_at.reset();
  const std::int64_t day = qt::utc_day_of_ms(wall_ms);
  if (qt::day_in_range(day - 2) && qt::day_in_range(day + 2)) {
    const std::optional<DateRange> window =
        DateRange{qt::format_date_text(day - 2), qt::format_date_text(day + 2)};
    for (const std::string& habit : c.cache.order)
      store::coverage_invalidate(c.cache.coverage, habit, window);
  }
  c.cache_changed = true;
  c.bootstrap_needed = true;
  c.sync_error.clear();
}

// Settles the request in flight. Special refusals and transient failures are handled first and
// return; past them the failure count and status are cleared, and the reply is applied according
// to the kind of request it echoes.
void wellbeing_apply_sync_result(WellbeingController& c, WellbeingSyncResult result,
                                 const WellbeingClocks& clocks) {
  const WellbeingInstant now = clocks.now();
  std::optional<WellbeingSyncRequest> taken = std::move(c.in_flight_request);
  c.in_flight_request.reset();
  std::optional<std::string> failure;
  if (!result.failure.empty()) {
    failure = result.failure;
  } else if (!result.reply.success) {
    failure = result.reply.code;
  }
  const std::optional<WellbeingSyncRequest>& echoed = result.request;
  // For a window load this code leads to a new listing of the habits: the catalogue is marked
  // dirty and the running listing dropped, which together let wellbeing_choose_request start from
  // the first page. The queued windows go too, since they were planned from the old list.
  if (failure && *failure == "219902" && (is_window_load(taken) || is_window_load(echoed))) {
    c.cache.coverage.catalogue_dirty = true;
    c.cache_changed = true;
    c.request_queue.clear();
    c.requested_cursors.clear();
    c.catalogue_listing.reset();
    c.coverage_planned = false;
    c.sync_error.clear();
    raise_revision(c);
    return;
  }
  if (failure && (*failure == "219903" || *failure == "219905" || *failure == "219906")) {
    invalidate_all_coverage(c);
    c.cache_changed = true;
    c.cache.sync_cursor.clear();
    c.bootstrap_needed = true;
    c.request_queue.clear();
    c.requested_cursors.clear();
    c.catalogue_listing.reset();
    c.sync_error.clear();
    raise_revision(c);
    return;
  }
  if (failure && one_of(*failure, kTransientSync)) {
    // The request remembered when the task started is preferred; the echo stands in when there is
    // none. With neither, nothing can be repeated and the failure is recorded further down as an
    // ordinary one.
    std::optional<WellbeingSyncRequest> retry = taken ? taken : echoed;
    if (retry) {
      const std::string error_before = c.sync_error;
      const std::string status_before = c.sync_status;
      wellbeing_sync_failed(c, std::move(*retry), *failure, now);
      if (c.sync_error != error_before || c.sync_status != status_before) raise_revision(c);
      return;
    }
  }
  // Both are noted before anything is overwritten, because apply_sync_reply needs them to decide
  // whether anything visible changed.
  const bool had_status = !c.sync_status.empty();
  const std::string error_before = c.sync_error;
  c.sync_failures = 0;
  c.retry_at.reset();
  c.sync_status.clear();
  if (!result.failure.empty()) {
    c.sync_error = result.failure;
    return common_end(c);
  }
  const bool is_sync = echoed && std::holds_alternative<IncrementalSyncRequest>(*echoed);
  if (!result.reply.success) {
    c.sync_error = result.reply.code;
    if (is_sync) {
      if (had_status || c.bootstrap_needed || c.sync_error != error_before) raise_revision(c);
      return;
    }
    return common_end(c);
  }
  if (!result.reply.response || !echoed) {
    c.sync_error = std::string(kRecordUnavailable);
    return common_end(c);
  }
  const WellbeingResponse& r = *result.reply.response;
  std::visit(
      [&](const auto& request) {
        using Kind = std::decay_t<decltype(request)>;
        if constexpr (std::is_same_v<Kind, BootstrapRequest>) {
          apply_bootstrap(c, r, echoed, now);
        } else if constexpr (std::is_same_v<Kind, HabitListRequest>) {
          if (!merge_keeping_dates(c, r)) {
            c.sync_error = std::string(kRecordUnavailable);
            return common_end(c);
          }
          c.cache_changed = true;
          c.coverage_planned = false;
          catalogue_tail(c, r);
          window_pages(c, r, echoed);
          common_end(c);
        } else if constexpr (std::is_same_v<Kind, WellbeingWindowRequest>) {
          // Checked before the merge, so a reply with content outside the asked window does not
          // reach the cache.
          if (!store::window_response_in_scope(request, r)) {
            c.sync_error = std::string(kRecordUnavailable);
            raise_revision(c);
            return;
          }
          if (!merge_keeping_dates(c, r)) {
            c.sync_error = std::string(kRecordUnavailable);
            return common_end(c);
          }
          c.cache_changed = true;
          window_pages(c, r, echoed);
          common_end(c);
        } else if constexpr (std::is_same_v<Kind, AffirmationAutomationRequest>) {
          auto section = r.meta.sections.find("affirmations");
          if (section != r.meta.sections.end() && section->second.complete) {
            if (auto f = apply_affirmation_automation(c.affirmations, c.account_key, c.cache.generation, r)) {
              c.sync_error = std::move(*f);
            }
          } else {
            c.sync_error = std::string(kRecordUnavailable);
          }
          raise_revision(c);
        } else if constexpr (std::is_same_v<Kind, ReflectionListRequest>) {
          if (r.generation == c.cache.generation) {
            if (auto f = apply_reflection_marker_page(c.reflection_view, c.account_key, request, r)) {
              c.sync_error = std::move(*f);
            }
          } else {
            c.sync_error = std::string(kRecordUnavailable);
          }
          raise_revision(c);
        } else {
          apply_sync_reply(c, r, had_status, error_before, now);
        }
      },
      *echoed);
}

// Applies what an outbox run left behind: its error, or the new journal with the service's reply
// to a write. Returns the operation id of a saved answer, and the caller reports it once the lock
// is released.
std::optional<std::string> wellbeing_apply_outbox_result(WellbeingController& c, OutboxResult result,
                                                         WellbeingInstant now) {
  std::optional<std::string> answer_saved;
  if (!result) {
    const std::string& text = result.error();
    if (text == "connection") {
      outbox_back_off(c, now);
    } else if (text == "unreadable") {
      // The journal was set aside; the next run starts afresh.
      c.outbox_notice = std::string(ui_text(kOutboxUnreadableNotice));
      outbox_back_off(c, now);
    } else {
      if (text == "219903") wellbeing_force_resync(c);
      // A lasting refusal closes the outbox until a reload or a later result opens it. After
      // 219903 the journal may still be set aside, as wellbeing_outbox_command_due accepts that
      // status.
      c.outbox_status = text;
      c.outbox_allowed = false;
    }
    wellbeing_habit_sequence_update(c);
    return answer_saved;
  }
  OutboxOutcome& outcome = result.value();
  if (outcome.applied_log_operation && !outcome.applied_log_operation->empty() && !c.account_key.empty()) {
    answer_saved = *outcome.applied_log_operation;
  }
  c.outbox_status.clear();
  if (outcome.notice) c.outbox_notice = set_aside_notice(outcome.notice->set_aside_count);
  if (outcome.journal) {
    for (const PendingMutation& pending : outcome.journal->pending) {
      // Remembers the ids of pending writes, each once, with the oldest leaving at the limit. This
      // has to happen before the journal is moved into the state below.
      const std::string& id = pending.request.operation_uuid;
      if (std::find(c.recent_operations.begin(), c.recent_operations.end(), id) != c.recent_operations.end())
        continue;
      c.recent_operations.push_back(id);
      if (c.recent_operations.size() > kMaxRecentOperations) c.recent_operations.pop_front();
    }
  }
  c.journal = std::move(outcome.journal);
  c.outbox_allowed = true;
  if (outcome.reply) {
    const WellbeingGateReply& reply = *outcome.reply;
    if (reply.response) {
      const WellbeingResponse& r = *reply.response;
      daxo::Result<store::ReconcileTaken> taken = store::reconcile_wellbeing_response(c.cache, r);
      if (!taken.ok()) {
        c.sync_error = std::string(kRecordUnavailable);
      } else {
        c.cache_changed = true;
        c.generation_confirmed = true;
        apply_merged_extras(c, r, *taken);
        // For a reply that carries a reflection this step is left out. Any other write may have
        // changed habit data, so the windows are planned afresh and a sync becomes due at once.
        if (!has_record_kind(r, "reflection")) {
          apply_reply_invalidations(c, r.invalidations);
          c.request_queue.clear();
          c.requested_cursors.clear();
          wellbeing_run_coverage_plan(c);
          // Also covers a sync already in flight: it was asked for before this result was applied,
          // and the mark makes apply_sync_reply schedule another one instead of clearing the
          // timer.
          c.sync_again = true;
          c.sync_due_at = now;
        }
      }
    }
    if (reply.success) {
      c.outbox_retry_at.reset();
      c.outbox_failures = 0;
    } else if (one_of(reply.code, kTransientOutbox)) {
      outbox_back_off(c, now);
    } else {
      if (reply.code == "219903") wellbeing_force_resync(c);
      c.outbox_status = reply.code;
      c.outbox_allowed = false;
    }
  }
  wellbeing_habit_sequence_update(c);
  return answer_saved;
}

// ----- requests from outside the cycle -------------------------------------------

void wellbeing_controller_request_reload(WellbeingController& c, WellbeingInstant now) {
  c.bootstrap_needed = !(cache_syncable(c) && !c.cache.sync_cursor.empty());
  c.sync_again = true;
  c.sync_due_at = now;
  if (c.retry_request) c.bootstrap_needed = false;
  c.reflection_view.reflections_stale = true;
  c.affirmations.affirmations_stale = true;
  c.cache_changed = true;
  c.outbox_allowed = true;
  c.sync_error.clear();
  c.store_error.clear();
  c.store_notice.clear();
  c.outbox_notice.clear();
  // Forgetting the outbox makes a following pass load the journal again. The status has to be
  // tested before it is cleared on the next line.
  if (c.outbox_status == "storage" || c.outbox_status == "journal") c.outbox_known = false;
  c.outbox_status.clear();
  c.coverage_planned = false;
  wellbeing_run_coverage_plan(c);
  raise_revision(c);
}

void wellbeing_controller_set_scope(const WellbeingPageHandles& handles, WellbeingView view) {
  const WellbeingInstant now = handles.services->clocks.now();
  {
    std::lock_guard guard(handles.controller->lock);
    WellbeingController& c = handles.controller->state;
    if (c.view == view) return;
    c.view = view;
    c.reflection_view = ReflectionView{};
    // Outside the habits section the cache is kept and merely refreshed. In the habits section the
    // view's own snapshot is wanted, so the cache is emptied and `store_loaded` taken back, which
    // lets the cycle read it.
    if (c.section != kSectionHabits) {
      wellbeing_controller_request_reload(c, now);
      return;
    }
    c.cache = store::wellbeing_cache_new();
    c.store_loaded = false;
    c.cache_complete = false;
    c.generation_confirmed = false;
    c.catalogue_listing.reset();
    c.sync_due_at.reset();
    c.refresh_at.reset();
  }
  // The lock is released for the slot resets and taken again, so the state may be touched in
  // between; what an old task could have left in the request fields is therefore cleared
  // afterwards.
  client_task_slot_reset(*handles.store);
  client_task_slot_reset(*handles.sync);
  std::lock_guard guard(handles.controller->lock);
  WellbeingController& c = handles.controller->state;
  c.in_flight_request.reset();
  c.retry_request.reset();
  c.retry_at.reset();
  c.request_queue.clear();
  wellbeing_controller_request_reload(c, now);
  c.cache_changed = false;
}

void wellbeing_controller_set_section(WellbeingController& c, std::uint8_t section) {
  if (c.section == section) return;
  c.section = section;
  c.sync_error.clear();
  if (section == kSectionJournal && !c.reflection_view.loaded) c.reflection_view.reflections_stale = true;
  if (section == kSectionHabits) wellbeing_run_coverage_plan(c);
  raise_revision(c);
  detail::client_task_wake_ui();
}

void wellbeing_controller_mark_sync_dirty(WellbeingController& c, WellbeingInstant now) {
  if (c.cache.generation.empty()) return;
  c.sync_again = true;
  c.sync_due_at = now;
  if (c.cache.sync_cursor.empty()) c.bootstrap_needed = true;
  detail::client_task_wake_ui();
}

bool wellbeing_tasks_busy(const WellbeingPageHandles& handles) {
  return !handles.sync->is_idle() || !handles.outbox->is_idle() || !handles.store->is_idle();
}

// ----- the cycle ---------------------------------------------------------------------

daxo::async::Task<daxo::Result<OutboxResult>> wellbeing_outbox_job(zrcore::SessionCredentials credentials,
                                                                   std::string generation, OutboxCommand command) {
  // The outbox's own result is returned as the job's value, errors included, so its error texts
  // reach wellbeing_apply_outbox_result as they are; a ClientTaskError remains for a failure of
  // the task around it.
  OutboxResult result =
      co_await wellbeing_outbox_flush(std::move(credentials), std::move(generation), std::move(command));
  co_return result;
}

// ----- what the cycle would start --------------------------------------------------

bool wellbeing_store_read_due(const WellbeingController& c) { return !c.store_loaded && !c.account_key.empty(); }

bool wellbeing_store_write_due(const WellbeingController& c) {
  return c.cache_changed && c.store_error.empty() && !c.cache.generation.empty();
}

// Picks the outbox's next step: load the journal when it is not known, set it aside when the cache
// has a confirmed other generation, send it when its first entry is ready, or nothing. It changes
// no state, so wellbeing_next_wake can ask it about a future instant.
std::optional<OutboxCommand> wellbeing_outbox_command_due(const WellbeingController& c, WellbeingInstant now) {
  if (!c.outbox_known) return OutboxCommand::load();
  if (!reached(c.outbox_retry_at, now) || c.cache.generation.empty() || !c.journal || c.journal->pending.empty()) {
    return std::nullopt;
  }
  if (c.journal->generation != c.cache.generation) {
    // Setting aside takes pending writes out of the queue, so a generation that came from a
    // snapshot is not enough; a reply must have confirmed it.
    if (c.generation_confirmed && (c.outbox_status.empty() || c.outbox_status == "219903")) {
      return OutboxCommand::set_aside();
    }
    return std::nullopt;
  }
  // A journal of another account (the one before a change of account,
  // until its own is loaded) is never sent under this one.
  if (c.outbox_allowed && wellbeing_pending_entry_matches(c, *c.journal)) return OutboxCommand::flush();
  return std::nullopt;
}

bool wellbeing_pending_entry_matches(const WellbeingController& c, const MutationJournal& record) {
  return record.owner_uuid == c.account_key && !record.pending.empty() &&
         record.pending.front().state == PendingState::Ready;
}

// The read-only twin of wellbeing_choose_request: the same tests in the same order, without using
// up any mark. A condition changed in one has to change in the other, or the page would wake for
// nothing or sleep through work.
bool wellbeing_request_wanted(const WellbeingController& c, WellbeingInstant now) {
  if (c.bootstrap_needed || !c.cache_complete) return true;
  if (wellbeing_sync_due(c, now)) return true;
  if (c.cache.coverage.catalogue_dirty && !c.catalogue_listing) return true;
  if (c.catalogue_paging && !c.cache.catalogue_complete) return true;
  if (c.section == kSectionJournal) {
    const ReflectionView& v = c.reflection_view;
    if (v.from_date.empty() || v.reflections_stale || !v.loaded) return true;
    return v.more_requested && !v.complete;
  }
  if (c.section == kSectionAffirmations) {
    return c.affirmations.affirmations_stale || !c.affirmations.affirmation_state;
  }
  return !c.request_queue.empty();
}

bool wellbeing_sync_start_wanted(const WellbeingController& c, WellbeingInstant now) {
  // A running retry wait comes before everything else, even a passed day boundary; a waiting
  // request in turn comes before a standing error.
  if (c.retry_at && now < *c.retry_at) return false;
  if (c.refresh_at && now >= *c.refresh_at) return true;
  if (c.retry_request) return true;
  if (!c.sync_error.empty()) return false;
  return wellbeing_request_wanted(c, now);
}

std::optional<WellbeingInstant> wellbeing_next_wake(const WellbeingController& c, WellbeingInstant now) {
  if (c.account_key.empty()) return std::nullopt;
  std::optional<WellbeingInstant> wake;
  // Each timer counts when the cycle would act at its instant.
  auto offer = [&](const std::optional<WellbeingInstant>& at, bool outbox) {
    // Keeps the earliest future instant at which something would start. An outbox retry in 5 s
    // with an empty journal is passed over, and a sync due in 20 s then decides the wake.
    if (!at || *at <= now || (wake && *wake <= *at)) return;
    const bool acts = outbox ? wellbeing_outbox_command_due(c, *at).has_value() : wellbeing_sync_start_wanted(c, *at);
    if (acts) wake = *at;
  };
  offer(c.outbox_retry_at, true);
  offer(c.retry_at, false);
  offer(c.sync_due_at, false);
  offer(c.refresh_at, false);
  return wake;
}

std::optional<std::uint64_t> wellbeing_wake_delay_nanos(const WellbeingPageHandles& handles) {
  if (wellbeing_tasks_busy(handles)) return std::nullopt;
  const WellbeingInstant now = handles.services->clocks.now();
  std::optional<WellbeingInstant> wake;
  {
    std::lock_guard guard(handles.controller->lock);
    wake = wellbeing_next_wake(handles.controller->state, now);
  }
  if (!wake) return std::nullopt;
  // Rounded up, so the timer does not fire before its instant: 1.2 ms becomes 2 ms, or 2,000,000
  // ns. `wake` lies after `now`, so the count is positive.
  const auto ahead = std::chrono::ceil<milliseconds>(*wake - now);
  return std::uint64_t(ahead.count()) * 1'000'000u;
}

// Chooses by rank: Bootstrap, due sync, habit list, its next page, then what the open section
// needs. Choosing uses up the mark that led to it, so the caller sends the request or hands it to
// wellbeing_sync_failed. Nothing comes back both when there is no work and when an error was just
// set.
std::optional<WellbeingSyncRequest> wellbeing_choose_request(WellbeingController& c, WellbeingInstant now) {
  if (c.bootstrap_needed || !c.cache_complete) {
    c.bootstrap_needed = false;
    return BootstrapRequest{c.view};
  }
  if (wellbeing_sync_due(c, now)) {
    c.sync_due_at.reset();
    c.sync_again = false;
    return IncrementalSyncRequest{c.cache.sync_cursor};
  }
  if (c.cache.coverage.catalogue_dirty && !c.catalogue_listing) {
    c.catalogue_listing.emplace();
    c.requested_cursors.clear();
    return HabitListRequest{""};
  }
  if (c.catalogue_paging && !c.cache.catalogue_complete) {
    c.catalogue_paging = false;
    if (!c.cache.catalogue_cursor.empty() && c.requested_cursors.insert(c.cache.catalogue_cursor).second) {
      return HabitListRequest{c.cache.catalogue_cursor};
    }
    c.sync_error = std::string(kRecordUnavailable);
    return std::nullopt;
  }
  if (c.section == kSectionJournal) {
    ReflectionView& v = c.reflection_view;
    if (v.from_date.empty()) {
      std::optional<ReflectionListRequest> window = reflection_window_for_view(c.cache, c.view);
      if (!window) {
        c.sync_error = std::string(kRecordUnavailable);
        return std::nullopt;
      }
      install_reflection_window(v, *window);
    }
    if (!v.reflections_stale && v.loaded) {
      if (v.more_requested && !v.complete) {
        v.more_requested = false;
        if (!v.next_cursor.empty() && v.requested_cursors.insert(v.next_cursor).second) {
          return ReflectionListRequest{v.from_date,   v.to_date, v.search,
                                       v.next_cursor, v.limit,   v.include_previews};
        }
        c.sync_error = std::string(kRecordUnavailable);
      }
      return std::nullopt;
    }
    // A stale or not yet loaded view starts again from `cursor`, so the page cursors already used
    // may come up again.
    v.reflections_stale = false;
    v.more_requested = false;
    v.requested_cursors.clear();
    return ReflectionListRequest{v.from_date, v.to_date, v.search, v.cursor, v.limit, v.include_previews};
  }
  if (c.section == kSectionAffirmations) {
    if (c.affirmations.affirmations_stale || !c.affirmations.affirmation_state) {
      c.affirmations.affirmations_stale = false;
      return AffirmationAutomationRequest{};
    }
    return std::nullopt;
  }
  if (c.request_queue.empty()) return std::nullopt;
  WellbeingSyncRequest next = std::move(c.request_queue.front());
  c.request_queue.pop_front();
  return next;
}

bool wellbeing_take_outbox_result(const WellbeingPageHandles& handles) {
  WellbeingControllerCell& cell = *handles.controller;
  std::optional<std::string> answer_saved;
  std::string owner;
  {
    // The controller lock first, the slot's mutex inside it: the same order
    // as every other hook, so a dialog may take the result on any page.
    std::lock_guard guard(cell.lock);
    std::optional<ClientTaskOutcome<OutboxResult>> outcome = handles.outbox->take_outcome();
    if (!outcome) return false;
    WellbeingController& c = cell.state;
    const WellbeingInstant now = handles.services->clocks.now();
    // Holds after a failure too; otherwise the following pass would issue another load.
    c.outbox_known = true;
    if (auto* error = std::get_if<ClientTaskError>(&*outcome)) {
      answer_saved = wellbeing_apply_outbox_result(c, OutboxResult(std::string(error->text)), now);
    } else {
      answer_saved = wellbeing_apply_outbox_result(c, std::move(std::get<OutboxResult>(*outcome)), now);
    }
    owner = c.account_key;
    raise_revision(c);
  }
  if (answer_saved) analytics::analytics_record_wellbeing_answer_saved(owner, *answer_saved);
  return true;
}

// Runs one pass. Finished results are taken in before new work of their kind is chosen, and the
// outbox comes before sync, so pending writes go out before fresh data is requested. An early
// return leaves the remaining steps to a later pass, which wellbeing_wake_delay_nanos helps to
// time.
void wellbeing_page_controller(const WellbeingPageHandles& handles) {
  WellbeingControllerCell& cell = *handles.controller;
  const WellbeingControllerServices& services = *handles.services;
  // 1. Session.
  std::optional<zrcore::SessionCredentials> session = services.session ? services.session() : std::nullopt;
  if (!session || session->user_uuid.empty()) {
    bool attached = false;
    {
      std::lock_guard guard(cell.lock);
      attached = !cell.state.account_key.empty();
    }
    if (attached) wellbeing_controller_reset(handles);
    return;
  }
  bool changed = false;
  {
    std::lock_guard guard(cell.lock);
    // The same user signing in again also counts as a change, through the sign-in generation.
    changed = cell.state.account_key != session->user_uuid ||
              cell.state.signin_generation != session->sign_in_generation;
  }
  if (changed) {
    wellbeing_controller_reset(handles);
    std::lock_guard guard(cell.lock);
    cell.state.account_key = session->user_uuid;
    cell.state.signin_generation = session->sign_in_generation;
  }
  // 2. Snapshot result.
  if (auto outcome = handles.store->take_outcome()) {
    std::lock_guard guard(cell.lock);
    WellbeingController& c = cell.state;
    // The load is the only store task before `store_loaded`.
    const bool load = !c.store_loaded;
    c.store_loaded = true;
    if (auto* error = std::get_if<ClientTaskError>(&*outcome)) {
      c.store_error = error->text;
      c.store_error_on_load = load;
    } else if (auto& loaded = std::get<store::StoreOutcome>(*outcome); loaded.cache) {
      // A snapshot that arrives after data from the service is ignored, so older records do not
      // replace newer ones.
      if (!c.cache_complete && c.cache.generation.empty()) {
        wellbeing_apply_snapshot(c, std::move(*loaded.cache), services.clocks);
      }
    } else if (loaded.set_aside) {
      c.store_notice = std::string(ui_text(kStoreSetAsideNotice));
      raise_revision(c);
    }
  }
  // 3. Snapshot load.
  std::string account;
  std::string view_text;
  {
    std::lock_guard guard(cell.lock);
    if (wellbeing_store_read_due(cell.state)) {
      account = cell.state.account_key;
      view_text = std::string(wellbeing_view_text(cell.state.view));
    }
  }
  if (!account.empty()) {
    (void)spawn_client_task(
        handles.store, std::string(),
        store::wellbeing_snapshot_read(std::move(account), std::move(view_text), services.environment));
    return;
  }
  // 4. Outbox result.
  wellbeing_take_outbox_result(handles);
  // 5. Outbox busy.
  if (!handles.outbox->is_idle()) return;
  // 6. First flush; 7. outbox restart.
  std::optional<OutboxCommand> outbox_command;
  std::string outbox_generation;
  const WellbeingInstant now = services.clocks.now();
  {
    std::lock_guard guard(cell.lock);
    const WellbeingController& c = cell.state;
    outbox_command = wellbeing_outbox_command_due(c, now);
    if (outbox_command && outbox_command->kind != OutboxCommand::Kind::Load) outbox_generation = c.cache.generation;
  }
  if (outbox_command) {
    const bool first = outbox_command->kind == OutboxCommand::Kind::Load;
    daxo::Status started = spawn_client_task(
        handles.outbox, std::string(), wellbeing_outbox_job(*session, outbox_generation, std::move(*outbox_command)));
    // Without the mark each pass would try the load again. The status `storage` makes a later
    // reload forget the outbox and try once more.
    if (!started.ok() && first) {
      std::lock_guard guard(cell.lock);
      cell.state.outbox_known = true;
      cell.state.outbox_status = "storage";
    }
    return;
  }
  // 8. Sync result.
  if (auto outcome = handles.sync->take_outcome()) {
    std::lock_guard guard(cell.lock);
    WellbeingSyncResult result;
    if (std::holds_alternative<ClientTaskError>(*outcome)) {
      result.failure = std::string(kConnectionFailure);
    } else {
      result = std::move(std::get<WellbeingSyncResult>(*outcome));
    }
    wellbeing_apply_sync_result(cell.state, std::move(result), services.clocks);
  }
  // 9. Store busy.
  if (!handles.store->is_idle()) return;
  // 10. Snapshot save.
  std::optional<store::WellbeingCache> to_save;
  {
    std::lock_guard guard(cell.lock);
    WellbeingController& c = cell.state;
    if (wellbeing_store_write_due(c)) {
      // Cleared together with the copying, under one lock: a change made while the save runs sets
      // the mark again and is saved next time.
      c.cache_changed = false;
      account = c.account_key;
      view_text = std::string(wellbeing_view_text(c.view));
      to_save = store::clone_wellbeing_cache(c.cache);
    }
  }
  if (to_save) {
    daxo::Status started =
        spawn_client_task(handles.store, std::string(),
                          store::wellbeing_snapshot_save_task(std::move(account), std::move(view_text),
                                                              std::move(*to_save), services.environment));
    if (!started.ok()) {
      std::lock_guard guard(cell.lock);
      cell.state.cache_changed = true;
    }
  }
  // 11. Busy.
  if (wellbeing_tasks_busy(handles)) return;
  // 12 to 16.
  std::optional<WellbeingSyncRequest> request;
  std::string generation;
  std::string receipt;
  {
    std::lock_guard guard(cell.lock);
    WellbeingController& c = cell.state;
    if (c.retry_at && now < *c.retry_at) return;
    // May set the Bootstrap mark and clear a standing error, so it runs before both are looked at.
    // A request waiting for its retry still goes first.
    if (c.refresh_at && now >= *c.refresh_at) wellbeing_pass_boundary(c, services.clocks.wall_ms());
    if (c.retry_request) {
      request = std::move(c.retry_request);
      c.retry_request.reset();
      c.retry_at.reset();
      c.sync_error.clear();
    } else if (!c.sync_error.empty()) {
      return;
    } else {
      request = wellbeing_choose_request(c, now);
      if (!request) return;
    }
    generation = c.cache.generation;
    // The receipt of the latest write is preferred while the journal shares the cache's
    // generation; otherwise the cache's own is sent.
    receipt =
        c.journal && !c.journal->last_write_receipt.empty() && c.journal->generation == c.cache.generation
            ? c.journal->last_write_receipt
            : c.cache.receipt;
    // A copy stays in the state because the request itself is moved into the task; if the start
    // fails, that copy is what wellbeing_sync_failed receives.
    c.in_flight_request = *request;
  }
  daxo::Status started =
      wellbeing_sync_start(handles.sync, std::move(generation), std::move(receipt), *session,
                           std::move(*request), qt::utc_day_of_ms(services.clocks.wall_ms()));
  if (!started.ok()) {
    std::lock_guard guard(cell.lock);
    WellbeingController& c = cell.state;
    std::optional<WellbeingSyncRequest> taken = std::move(c.in_flight_request);
    c.in_flight_request.reset();
    if (taken) wellbeing_sync_failed(c, std::move(*taken), std::string(kConnectionFailure), now);
    raise_revision(c);
  }
}

}  // namespace daxo_app_shared::wellbeing
