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
#include <vector>

#include "host/app/host_handles.hpp"
#include "host/shell/shell_state.hpp"
#include "quorrel_controller/types.hpp"

namespace daxo_app_shared::host {

namespace qc = daxo::quorrel_controller;

inline constexpr std::uint64_t kUnseenGeneration = std::numeric_limits<std::uint64_t>::max();

// What a calendar view widget shares with its page: the press and drag, the
// tap waiting for the page, the highlight animation and a refresh request.
// The configuration byte survives a reset.
struct CalendarViewState {
  std::optional<std::int64_t> pressed_day;
  std::optional<qc::Instant> press_time;
  float drag_offset = 0;
  std::optional<std::int64_t> pending_tap_day;
  std::optional<qc::Instant> animation_start;
  bool refresh_requested = false;
  std::uint8_t configuration = 0;
};

// A request of the month page for its next frame; tag 0 is "show today".
struct MonthPageCommand {
  std::uint8_t tag = 0;
  std::int64_t argument = 0;
  friend bool operator==(const MonthPageCommand&, const MonthPageCommand&) = default;
};

// The agenda, day and week pages (`selected_day` is the day page's).
struct CalendarPageCells {
  qcal::CalendarStore store;
  CellHandle<CalendarViewState> view_state = make_cell<CalendarViewState>();
  CellHandle<bool> scroll_request = make_cell<bool>(false);
  CellHandle<std::optional<std::int64_t>> selected_day = make_cell<std::optional<std::int64_t>>();
  CellHandle<std::vector<std::string>> event_requests = make_cell<std::vector<std::string>>();
  CellHandle<std::uint64_t> seen_generation = make_cell<std::uint64_t>(kUnseenGeneration);
};

struct MonthPageState {
  qcal::CalendarStore store;
  CellHandle<CalendarViewState> view_state = make_cell<CalendarViewState>();
  CellHandle<std::vector<MonthPageCommand>> commands = make_cell<std::vector<MonthPageCommand>>();
  CellHandle<std::optional<std::int64_t>> selected_day = make_cell<std::optional<std::int64_t>>();
  // The shown month as the day number of its first day.
  CellHandle<std::optional<std::int64_t>> selected_month = make_cell<std::optional<std::int64_t>>();
  CellHandle<std::vector<std::string>> event_requests = make_cell<std::vector<std::string>>();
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
};

struct YearPageCells {
  CellHandle<bool> scroll_request = make_cell<bool>(false);
  CellHandle<std::uint64_t> seen_generation = make_cell<std::uint64_t>(kUnseenGeneration);
};

struct PageStates {
  HostHandles handles;
  MonthPageState month;
  CalendarPageCells agenda;
  CalendarPageCells day;
  CalendarPageCells week;
  YearPageCells year;
};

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
};

// Returns every page state to its first value for a new account: the
// calendar pages re-read the store, the session group and the store's
// database start over, and the hooks reset the other pages. UI thread; no
// page-state lock held.
void reset_page_states_for_account_change(const PageStates& pages, const PageResetHooks& hooks);

// ---- calendar page actions ----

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

}  // namespace daxo_app_shared::host
