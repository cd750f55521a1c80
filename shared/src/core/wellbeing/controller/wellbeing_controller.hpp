// The wellbeing controller: the one state behind the wellbeing page and the
// habit detail page, its three task slots, and the cycle that runs once per
// frame on the UI thread (attach to the session, load the stored view, flush
// the outbox, apply sync results, save a changed view, choose the next
// request).
//
// Locks: the controller lock is ranked (kWellbeingControllerRank); the cycle
// holds one lock at a time (controller, a slot's plain mutex, the client
// state), copying what it needs under one before it takes the next. Other
// callers may take a slot's mutex under the controller lock, never the
// reverse. Cancellation is by slot generation: the reset and a scope change
// discard slots, so a late result is dropped.
//
// Time: instants are monotonic (injectable); the wall clock only turns the
// service's next_boundary_ms into an instant and finds UTC today.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client_task/client_task.hpp"
#include "core/wellbeing/controller/wellbeing_affirmation_state.hpp"
#include "core/wellbeing/controller/wellbeing_reflections.hpp"
#include "core/wellbeing/controller/wellbeing_sync_task.hpp"
#include "core/wellbeing/store/wellbeing_cache.hpp"
#include "core/wellbeing/store/wellbeing_parsed_bodies.hpp"
#include "core/wellbeing/store/wellbeing_snapshot.hpp"
#include "core/wellbeing/wellbeing_outbox.hpp"
#include "core/zrSockets/service_settings.hpp"
#include "quorrel_base/lock_order.hpp"

namespace daxo_app_shared::wellbeing {

inline constexpr daxo::LockRank kWellbeingControllerRank{45, "wellbeing controller"};
// "Wellbeing data on this device could not be read and was set aside."
inline constexpr TextId kStoreSetAsideNotice{13, 1232};
inline constexpr std::size_t kMaxRecentOperations = 2048;

using WellbeingInstant = std::chrono::steady_clock::time_point;

struct WellbeingClocks {
  std::function<WellbeingInstant()> now;
  std::function<std::int64_t()> wall_ms;  // UTC milliseconds since 1970
};
WellbeingClocks system_wellbeing_clocks();

// An open dialog's attachment (check-in, manage): owned by the controller,
// discarded (its task slot and overlay let go) by the reset.
class WellbeingAttachment {
 public:
  virtual ~WellbeingAttachment() = default;
  virtual void discard() = 0;
};

enum : std::uint8_t { kSectionJournal = 1, kSectionAffirmations = 2 };

struct WellbeingController {
  AffirmationFields affirmations;
  std::unique_ptr<WellbeingAttachment> checkin_dialog;
  std::unique_ptr<WellbeingAttachment> manage_dialog;
  store::WellbeingCache cache = store::wellbeing_cache_new();
  ReflectionView reflection_view;
  std::string sync_error;
  std::string sync_status;
  std::string account_key;
  std::deque<WellbeingSyncRequest> request_queue;
  std::string outbox_status;
  // A notice of the outbox (an unreadable journal, changes set aside), kept
  // until the next reload or reset.
  std::string outbox_notice;
  std::deque<std::string> recent_operations;
  // The last failed store task's kind, and whether it was the load (the
  // stored view could not be read) rather than a save.
  std::string store_error;
  bool store_error_on_load = false;
  // The load found the stored views unreadable and set them aside (the view
  // fills again from the service); kept until the next reload or reset.
  std::string store_notice;
  std::optional<MutationJournal> journal;
  std::optional<std::vector<std::string>> catalogue_listing;
  std::optional<WellbeingSyncRequest> retry_request;
  std::optional<WellbeingSyncRequest> in_flight_request;
  std::optional<WellbeingInstant> retry_at;
  std::optional<WellbeingInstant> outbox_retry_at;
  std::optional<WellbeingInstant> sync_due_at;
  std::optional<WellbeingInstant> refresh_at;
  std::uint64_t revision = 0;
  std::map<std::string, std::uint64_t, std::less<>> habit_sequence;
  std::uint64_t signin_generation = 0;
  std::set<std::string, std::less<>> marked_habits;
  std::set<std::string, std::less<>> requested_cursors;
  std::uint32_t sync_failures = 0;
  std::uint32_t outbox_failures = 0;
  // The progress grid page each habit's row shows (0 recent, 1 history).
  std::map<std::string, std::uint8_t, std::less<>> grid_pages;
  // The view's habit and policy bodies as parsed for the rows.
  store::ParsedBodies parsed_bodies;
  bool sync_again = false;
  bool cache_complete = false;
  bool bootstrap_needed = false;
  bool catalogue_paging = false;
  bool coverage_planned = false;
  bool outbox_known = false;
  bool outbox_allowed = false;
  bool store_loaded = false;
  bool cache_changed = false;
  // A merge or Bootstrap install happened since the controller attached.
  bool generation_confirmed = false;
  WellbeingView view = WellbeingView::Today;
  std::uint8_t section = kSectionHabits;
};

struct WellbeingControllerCell {
  mutable daxo::RankedMutex lock{kWellbeingControllerRank};
  WellbeingController state;
};

using WellbeingOutboxSlot = ClientTaskSlotHandle<OutboxResult>;
using WellbeingStoreSlot = ClientTaskSlotHandle<store::StoreOutcome>;

// What the cycle needs from outside, injectable for tests.
struct WellbeingControllerServices {
  WellbeingClocks clocks = system_wellbeing_clocks();
  // The ready session's identity, or none.
  std::function<std::optional<zrcore::SessionCredentials>()> session;
  ServiceEnvironment environment;
};
// The signed-in session of the client state, the process environment.
WellbeingControllerServices system_wellbeing_controller_services();

struct WellbeingPageHandles {
  std::shared_ptr<WellbeingControllerCell> controller = std::make_shared<WellbeingControllerCell>();
  WellbeingSyncSlot sync = make_client_task_slot<WellbeingSyncResult>();
  WellbeingOutboxSlot outbox = make_client_task_slot<OutboxResult>();
  WellbeingStoreSlot store = make_client_task_slot<store::StoreOutcome>();
  // The habit detail page's model; the cycle does not touch it.
  std::shared_ptr<void> detail;
  std::shared_ptr<const WellbeingControllerServices> services =
      std::make_shared<WellbeingControllerServices>(system_wellbeing_controller_services());
};

// ----- state operations (controller lock held by the caller) ------------------

// Every field back to its reset value, `revision` raised by one; the slots
// are not touched (wellbeing_controller_reset does that first).
void wellbeing_controller_clear(WellbeingController& c);
// Discards the three slots, then the dialogs, then clears the state.
void wellbeing_controller_reset(const WellbeingPageHandles& handles);

struct WellbeingMutationsSnapshot {
  std::string account_key;
  std::string generation;
  std::uint64_t signin_generation = 0;
  friend bool operator==(const WellbeingMutationsSnapshot&, const WellbeingMutationsSnapshot&) = default;
};
std::optional<WellbeingMutationsSnapshot> wellbeing_mutations_snapshot(const WellbeingControllerCell& cell);

void wellbeing_habit_sequence_update(WellbeingController& c);

// The sync back-off after the `n`th transient failure in a row (n >= 1).
std::chrono::seconds wellbeing_sync_delay(std::uint32_t n, bool rate_limited) noexcept;
// The outbox back-off after the `n`th (1 to 7).
std::chrono::seconds wellbeing_outbox_delay(std::uint32_t n) noexcept;

void wellbeing_sync_failed(WellbeingController& c, WellbeingSyncRequest request, std::string text,
                           WellbeingInstant now);
void wellbeing_force_resync(WellbeingController& c);
// A loaded snapshot becomes the view.
void wellbeing_apply_snapshot(WellbeingController& c, store::WellbeingCache snapshot,
                              const WellbeingClocks& clocks);
// One sync result; `now` and `wall_ms` from the clocks.
void wellbeing_apply_sync_result(WellbeingController& c, WellbeingSyncResult result,
                                 const WellbeingClocks& clocks);
// One outbox run's result.
// Gives the saved answer id to record when the run reports one.
std::optional<std::string> wellbeing_apply_outbox_result(WellbeingController& c, OutboxResult result,
                                                         WellbeingInstant now);
// Whether a SyncMyWellbeing is due.
bool wellbeing_sync_due(const WellbeingController& c, WellbeingInstant now);
// The days around UTC today reopened after a server boundary.
void wellbeing_pass_boundary(WellbeingController& c, std::int64_t wall_ms);
// The next request to send when nothing waits for a retry (Bootstrap, a due
// sync, a catalogue listing or page, then by section: the journal page, the
// affirmation automation, the queued window loads); none when nothing is to
// be sent or the choice found inconsistent paging (then sync_error is set).
std::optional<WellbeingSyncRequest> wellbeing_choose_request(WellbeingController& c, WellbeingInstant now);
// Runs the coverage plan and queues its window loads.
void wellbeing_run_coverage_plan(WellbeingController& c);

// What the cycle would start, each read alone (the host's tick asks them
// between frames; the cycle decides by the same functions): the stored view
// read, its save, the outbox run and its command, and a sync start (a retry,
// a passed boundary, or wellbeing_choose_request having something to do).
// Whether the pending record's first change may be sent for the controller:
// the record (the outbox journal) belongs to the controller's account, holds
// at least one change, and its first change is not waiting for review.
bool wellbeing_pending_entry_matches(const WellbeingController& c, const MutationJournal& record);
bool wellbeing_store_read_due(const WellbeingController& c);
bool wellbeing_store_write_due(const WellbeingController& c);
std::optional<OutboxCommand> wellbeing_outbox_command_due(const WellbeingController& c, WellbeingInstant now);
// Whether wellbeing_choose_request would give a request or change the state.
bool wellbeing_request_wanted(const WellbeingController& c, WellbeingInstant now);
bool wellbeing_sync_start_wanted(const WellbeingController& c, WellbeingInstant now);
// The earliest instant after `now` at which the cycle would start work it
// does not start at `now` (the outbox's retry, a sync retry, a due sync, a
// passed boundary); none when nothing waits on a time. The page's host wakes
// the program then, so a kept change is sent without input.
std::optional<WellbeingInstant> wellbeing_next_wake(const WellbeingController& c, WellbeingInstant now);
// The time from the services' clock's now to wellbeing_next_wake, rounded up
// to whole milliseconds so a wake never comes before the work is due; none
// while a task runs (its end wakes the program) or nothing waits on a time.
std::optional<std::uint64_t> wellbeing_wake_delay_nanos(const WellbeingPageHandles& handles);

// Requests from outside the cycle: a reload (clears the errors and asks for
// the current section again), a scope change, a section switch, a sync mark.
void wellbeing_controller_request_reload(WellbeingController& c, WellbeingInstant now);
void wellbeing_controller_set_scope(const WellbeingPageHandles& handles, WellbeingView view);
void wellbeing_controller_set_section(WellbeingController& c, std::uint8_t section);
void wellbeing_controller_mark_sync_dirty(WellbeingController& c, WellbeingInstant now);

// Whether any of the three slots has a task in flight.
bool wellbeing_tasks_busy(const WellbeingPageHandles& handles);

// Takes a finished outbox run out of its slot and applies it (the cycle's
// fourth step, also called by dialogs waiting for their change on any page):
// the controller lock, then the slot's mutex inside it. Whether there was one.
bool wellbeing_take_outbox_result(const WellbeingPageHandles& handles);

// One outbox run as a job for the outbox slot (its failures are the result's
// text, never the job's).
daxo::async::Task<daxo::Result<OutboxResult>> wellbeing_outbox_job(zrcore::SessionCredentials credentials,
                                                                   std::string generation, OutboxCommand command);

// ----- the cycle --------------------------------------------------------------------

// One cycle; at most one task start.
void wellbeing_page_controller(const WellbeingPageHandles& handles);

}  // namespace daxo_app_shared::wellbeing
