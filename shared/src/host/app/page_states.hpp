// The host's page states: the shared cells of the calendar pages and the
// host's handles, kept for the host's lifetime so pages keep their state
// across page changes. The pages of later subsystems keep their own cells
// and reach the account-change reset through `PageResetHooks`.
//
// Each cell has its own mutex and is locked for one copy in or out; no two
// cells are ever held together, and nothing is called while one is held.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/veltan/mutation_journal/mutation_journal.hpp"
#include "core/veltan/sync/month_sync.hpp"
#include "core/veltan/sync/sync_engine.hpp"
#include "host/app/host_handles.hpp"
#include "host/app/repeating_delete.hpp"
#include "host/shell/shell_state.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/types.hpp"
#include "quorrel_widgets/quorrelCalendar/month_bars.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_view_state.hpp"

namespace daxo_app_shared::host {

namespace qc = daxo::quorrel_controller;

// A tapped item of a calendar view: an event's id, or a block of time the
// user may see only as busy.
using EventOpenRequest = qcal::MonthGridBarKey;

inline constexpr std::uint64_t kUnseenGeneration = std::numeric_limits<std::uint64_t>::max();

// A request of the month page for its next frame; tag 0 is "show today".
struct MonthPageCommand {
  std::uint8_t tag = 0;
  std::int64_t argument = 0;
  friend bool operator==(const MonthPageCommand&, const MonthPageCommand&) = default;
};

// The agenda, day and week pages (`selected_day` is the day page's). Every
// calendar page has a view state of its own, so a request set for one page
// (go to today, refresh) reaches only that page's view.
struct CalendarPageCells {
  qcal::CalendarStore store;
  qcal::MonthViewStateHandle view_state = qcal::make_month_view_state();
  CellHandle<bool> scroll_request = make_cell<bool>(false);
  CellHandle<std::optional<std::int64_t>> selected_day = make_cell<std::optional<std::int64_t>>();
  CellHandle<std::vector<EventOpenRequest>> event_requests = make_cell<std::vector<EventOpenRequest>>();
  CellHandle<std::uint64_t> seen_generation = make_cell<std::uint64_t>(kUnseenGeneration);
};

// An event opened by id that the store did not hold (a reminder's event in a
// month the pages have not loaded): the rows of the window it lies in, loaded
// for it, and its id.
struct EventOpenLoad {
  std::string event_id;
  std::string occurrence_id;
  std::vector<qcal::EventRow> rows;
};

// The month's event-window load: the sync engine's run for the page.
using MonthWindowLoadSlot = ClientTaskSlotHandle<veltan::SyncEngineResult>;

struct MonthPageState {
  qcal::CalendarStore store;
  qcal::MonthViewStateHandle view_state = qcal::make_month_view_state();
  MonthWindowLoadSlot window_load = make_client_task_slot<veltan::SyncEngineResult>();
  // The deletion of a (repeating) event started from the event view or the
  // event editor.
  EventDeleteSlot deletion = make_client_task_slot<EventDeleteOutcome>();
  // The load of the window of an event to open that the store does not hold.
  ClientTaskSlotHandle<EventOpenLoad> event_open_load = make_client_task_slot<EventOpenLoad>();
  // The check and retry of an unconfirmed calendar change (the change
  // journal's recovery job), and the account it was last started for.
  ClientTaskSlotHandle<veltan::SavedChangeRecoveryResult> saved_change =
      make_client_task_slot<veltan::SavedChangeRecoveryResult>();
  CellHandle<std::optional<std::string>> checked_owner = make_cell<std::optional<std::string>>();
  CellHandle<std::vector<MonthPageCommand>> commands = make_cell<std::vector<MonthPageCommand>>();
  // The month sync's progress: the service's sync token, its two failure
  // counters and the key of the load it belongs to.
  struct SyncProgress {
    std::string sync_token;
    std::uint32_t sync_failures = 0;
    std::uint32_t load_failures = 0;
    std::optional<std::string> load_key;
    friend bool operator==(const SyncProgress&, const SyncProgress&) = default;
  };
  CellHandle<SyncProgress> sync_progress = make_cell<SyncProgress>();
  // The month sync over the change feed: its task and its request. Moments
  // are UTC milliseconds of the pages' clock.
  ClientTaskSlotHandle<veltan::MonthSyncReport> sync_task = make_client_task_slot<veltan::MonthSyncReport>();
  struct SyncRequest {
    bool requested = false;
    std::optional<std::int64_t> requested_at;
    std::optional<std::int64_t> last_started_at;
    std::optional<std::int64_t> not_before;
    // The delay `not_before` was set with (the clock-back rule reads it).
    std::int64_t wait_ms = 0;
    friend bool operator==(const SyncRequest&, const SyncRequest&) = default;
  };
  CellHandle<SyncRequest> sync_request = make_cell<SyncRequest>();
  // The page's view cell (a change counter) and its companion: the two view
  // states a recovered change refreshes.
  struct ViewRefresh {
    std::uint32_t counter = 0;
    bool refresh = false;
    friend bool operator==(const ViewRefresh&, const ViewRefresh&) = default;
  };
  CellHandle<ViewRefresh> view_refresh = make_cell<ViewRefresh>();
  CellHandle<ViewRefresh> companion_view_refresh = make_cell<ViewRefresh>();
  // The ids of the events changed on this page, and their revision.
  struct ChangedIds {
    std::vector<std::string> ids;
    std::uint64_t revision = 0;
    friend bool operator==(const ChangedIds&, const ChangedIds&) = default;
  };
  CellHandle<ChangedIds> changed_ids = make_cell<ChangedIds>();
  // The label of the load in progress (none: no load shown).
  CellHandle<std::optional<std::string>> load_label = make_cell<std::optional<std::string>>();
  CellHandle<std::optional<std::int64_t>> selected_day = make_cell<std::optional<std::int64_t>>();
  // The shown month as the day number of its first day.
  CellHandle<std::optional<std::int64_t>> selected_month = make_cell<std::optional<std::int64_t>>();
  CellHandle<std::vector<EventOpenRequest>> event_requests = make_cell<std::vector<EventOpenRequest>>();
  CellHandle<std::uint64_t> seen_generation = make_cell<std::uint64_t>(kUnseenGeneration);
  // Loading of the month's event windows.
  struct Loading {
    bool loading = false;
    std::optional<qc::Instant> since;
    std::uint32_t auth_failures = 0;
    std::int8_t change_direction = 0;
    bool recovery_running = false;
  };
  CellHandle<Loading> loading = make_cell<Loading>();
  // The density window parameters: days around the month and windows.
  struct DensityWindow {
    std::uint64_t days = 200;
    std::uint32_t windows = 2;
    friend bool operator==(const DensityWindow&, const DensityWindow&) = default;
  };
  CellHandle<DensityWindow> density_window = make_cell<DensityWindow>();
  CellHandle<std::uint64_t> revision = make_cell<std::uint64_t>(0);
  // Window loads asked for from outside the loader (a raised revision after
  // a saved change): the loader takes each new count as one load request.
  CellHandle<std::uint64_t> load_requests = make_cell<std::uint64_t>(0);
};

struct YearPageCells {
  CellHandle<bool> scroll_request = make_cell<bool>(false);
  CellHandle<std::uint64_t> seen_generation = make_cell<std::uint64_t>(kUnseenGeneration);
  // The first and last year the year view shows, as
  // the view last reported them.
  CellHandle<std::optional<std::pair<std::int32_t, std::int32_t>>> visible_years =
      make_cell<std::optional<std::pair<std::int32_t, std::int32_t>>>();
};

struct PageStates {
  HostHandles handles;
  MonthPageState month;
  CalendarPageCells agenda;
  CalendarPageCells day;
  CalendarPageCells week;
  YearPageCells year;
};

// Sets the refresh flag of both view states, one after the other.
void mark_two_view_states_dirty(LockedCell<MonthPageState::ViewRefresh>& view,
                                LockedCell<MonthPageState::ViewRefresh>& companion);

// Page states around one calendar store, shared by every calendar page and
// handle 10.
PageStates page_states_new(qcal::CalendarStore store);

// The account-change resets of the pages and dialogs owned elsewhere, called
// in this order between the host's own steps. An unset one is skipped.
struct PageResetHooks {
  std::function<void()> export_dialog;
  std::function<void()> notifications;
  std::function<void()> reminders;
  std::function<void()> habit_detail;
  std::function<void()> wellbeing_job;
  std::function<void()> wellbeing_controller;
  std::function<void()> profile;
  std::function<void()> peer_profile;
  std::function<void()> contacts;
  // Drops a finished settings task result of the old account and closes its
  // busy overlay without applying it.
  std::function<void()> discard_settings_result;
  std::function<void()> posts;
  // The month page's slots kept by their owners, reset within the month
  // page's steps: the event dialogs' edit hand-off (the load of an event's
  // edit context), right after the window load; the event dialogs' created
  // and updated results, after it; the calendar pages' month sync, after the
  // saved-change slot. Unset (owner not present): no such task can have been
  // started, so there is nothing to reset.
  std::function<void()> edit_handoff;
  std::function<void()> event_change_results;
  std::function<void()> month_sync;
};

// Returns every page state to its first value for a new account: the
// calendar pages re-read the store, the session group and the store's
// database start over, and the hooks reset the other pages. UI thread; no
// page-state lock held.
void reset_page_states_for_account_change(const PageStates& pages, const PageResetHooks& hooks);

// ---- calendar page actions ----

// The identity of a changed event into the month page's changed ids (the
// loader keeps their rows until a load covers them): trimmed, a blank one
// changes nothing; an equal entry moves to the end, the newest 64 stay, then
// the ids' revision goes up by one (saturating). Each cell is locked alone.
inline constexpr std::size_t kChangedEventIdsKept = 64;
void remember_changed_event(const MonthPageState& month, std::string_view identity);
// The month page's revision up by one (saturating) and a window load asked
// for: a load in flight comes back stale, the next update loads again, and
// the UI is woken.
void bump_view_revision_and_refresh(const MonthPageState& month);
// The host's month mutation tick: flag 1, which the next update takes to ask
// the month page for a sync.
void host_month_mutation_tick(const HostHandles& handles);

// Asks the agenda or week page to scroll to today.
void calendar_page_request_scroll(const CalendarPageCells& cells);
void day_page_go_today(const CalendarPageCells& day);
// Shows today's month and queues a command 0.
void month_page_go_today(const MonthPageState& month);
void year_page_request_scroll(const YearPageCells& year);
void day_page_set_date(const CalendarPageCells& day, std::int64_t date);
std::optional<std::int64_t> day_page_date(const CalendarPageCells& day);
// The Today action of the shown calendar page; false for other pages. The
// caller restarts the month loading after a month move and wakes the UI.
bool calendar_pages_go_today(const PageStates& pages, shell::ShellPage page);
// A queued month command or a tap the month page has not taken yet.
bool month_requests_pending(const MonthPageState& month);

// Stores the month view's anchored day in the month page's `selected_day`
// and moves the view's highlight there (restarting its transition only when
// it moves). False, touching no cell, when `month_view` is not a mounted
// month view or it has no anchored day. UI thread; no cell held.
bool commit_month_selection(const CellHandle<std::optional<std::int64_t>>& selected_day, qc::Controller& controller,
                            std::optional<qc::WidgetId> month_view, qc::Instant now);

// Returns a calendar view's state to its first values for a new account:
// press, drag, taps, range and requests go; whether the range gesture is on
// and the months the view published stay (the view keeps showing them).
void calendar_view_state_reset(qcal::MonthViewState& state);

}  // namespace daxo_app_shared::host
