// The shell state: which page the window shows, the back stack, the two
// sliding panels (drawer and search panel), the theme choice as the shell
// sees it, the diagnostics switch, and the queue of shell commands that
// widgets post for the host's next update.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client_task/client_task.hpp"
#include "local_settings/local_settings.hpp"
#include "quorrel_base/lock_order.hpp"
#include "quorrel_controller/types.hpp"

namespace daxo_app_shared::shell {

using Instant = daxo::quorrel_controller::Instant;

enum class ShellPage : std::uint8_t {
  CalendarAgenda = 0,
  CalendarDay = 1,
  CalendarMonth = 2,
  CalendarWeek = 3,
  CalendarYear = 4,
  Notifications = 5,
  PostsFeed = 6,
  Login = 7,
  CreateAccount = 8,
  Verify = 9,
  Onboarding = 10,
  Profile = 11,
  PeerProfile = 12,
  Contacts = 13,
  Settings = 14,
  LinkedDevices = 15,
  Reminders = 16,
  Wellbeing = 17,
  WellbeingHabitDetail = 18,
};
inline constexpr std::uint8_t kShellPageCount = 19;

inline bool is_calendar_page(ShellPage page) { return static_cast<std::uint8_t>(page) < 5; }
// The screen name of the "screen_opened" event; empty for the posts feed.
std::string_view shell_page_screen_name(ShellPage page) noexcept;
// The stored last viewed page a page is remembered as, if any.
std::optional<LastViewedPage> shell_page_last_viewed(ShellPage page) noexcept;
// The page shown for a stored last viewed page; an out-of-range value gives
// the agenda.
ShellPage shell_page_from_last_viewed(std::uint8_t stored) noexcept;

enum class DrawerContent : std::uint8_t { AppMenu = 0, Calendars = 1, EventSearch = 2 };
enum class DrawerEdge : std::uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };
std::string_view drawer_content_name(DrawerContent content) noexcept;
std::string_view drawer_edge_name(DrawerEdge edge) noexcept;

// Dark for classic_dark (0) and graphite_dark (2), light for anything else.
bool app_theme_is_dark(std::uint8_t theme) noexcept;

// The running slide of one panel; `start` is absent while no slide runs.
struct PanelAnimation {
  std::optional<Instant> start;
  float from = 0;
  float to = 0;
};

enum class ShellCommandKind : std::uint8_t {
  OpenAppMenuAt = 0,
  OpenCalendarDrawer = 1,
  CloseDrawer = 2,
  ToggleAppMenu = 3,
  HideDiagnostics = 4,
  ToggleZoomLock = 5,
  OpenAnimationDemo = 6,
  OpenThemeMenu = 7,
  SetTheme = 8,
  SetLanguage = 9,
  NavigateTo = 10,
  NavigateBack = 11,
  GoToToday = 12,
  AddEvent = 13,
  ExportPdf = 14,
  ReloadWellbeing = 15,
  RefreshHabitDetail = 16,
  OpenHabitView = 17,
  SetWellbeingPeriod = 18,
  WellbeingAdd = 19,
  SetWellbeingScope = 20,
  ShowEvent = 21,
  OpenSettings = 22,
};
inline constexpr std::uint8_t kShellCommandKindCount = 23;

// One command: its kind and payload (a byte for kinds 0, 8, 9, 10, 18 and 20,
// the event id for 21, nothing otherwise). An event to show may say where it
// lies (its occurrence, its calendar, none: any, and an instant in it), so an
// event beyond the loaded months can be loaded first.
struct ShellCommand {
  ShellCommandKind kind = ShellCommandKind::CloseDrawer;
  std::uint8_t byte = 0;
  std::string text;
  std::string occurrence_id;
  std::string calendar_id;
  std::optional<std::int64_t> at_ms;

  static ShellCommand plain(ShellCommandKind kind) { return {kind, 0, {}, {}, {}, std::nullopt}; }
  static ShellCommand with_byte(ShellCommandKind kind, std::uint8_t value) {
    return {kind, value, {}, {}, {}, std::nullopt};
  }
  static ShellCommand show_event(std::string event_id) {
    return {ShellCommandKind::ShowEvent, 0, std::move(event_id), {}, {}, std::nullopt};
  }
  static ShellCommand show_event_at(std::string event_id, std::string occurrence_id, std::string calendar_id,
                                    std::int64_t at_ms) {
    return {ShellCommandKind::ShowEvent, 0, std::move(event_id), std::move(occurrence_id), std::move(calendar_id),
            at_ms};
  }
  static ShellCommand navigate_to(ShellPage page) {
    return with_byte(ShellCommandKind::NavigateTo, static_cast<std::uint8_t>(page));
  }
  friend bool operator==(const ShellCommand&, const ShellCommand&) = default;
};

// First-in-first-out ring of commands: starts without storage, doubles when
// full (at least 4 places) keeping the order, never bounded.
class ShellCommandRing {
 public:
  ShellCommandRing() = default;
  // A copy holds exactly as many places as commands, in queue order.
  ShellCommandRing(const ShellCommandRing& other);
  ShellCommandRing& operator=(const ShellCommandRing& other);
  ShellCommandRing(ShellCommandRing&& other) noexcept;
  ShellCommandRing& operator=(ShellCommandRing&& other) noexcept;

  void push_back(ShellCommand command);
  std::optional<ShellCommand> pop_front();
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return slots_.size(); }
  const ShellCommand& at(std::size_t i) const { return slots_[(head_ + i) % slots_.size()]; }

 private:
  std::vector<ShellCommand> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// The event search record shared by the shell, the search box and the panel.
struct EventSearchState {
  std::string query;
  std::string pending_query;
  std::vector<std::vector<std::string>> result_rows;
  std::optional<std::string> message;
  std::optional<Instant> deadline;
  bool results_changed = false;
  bool searching = false;
  // The query the running (or last started) search was started for.
  std::string started_query;
};
// Lock ranks: the shell state, then the event search record inside it.
extern const daxo::LockRank kShellStateLockRank;
extern const daxo::LockRank kEventSearchLockRank;

struct EventSearchCell {
  mutable daxo::RankedMutex lock{kEventSearchLockRank};
  EventSearchState state;
};
// The search job's outcome: the rows with the query they answer.
struct EventSearchOutcome {
  std::vector<std::vector<std::string>> rows;
  std::string query;
};
using EventSearchTaskSlot = ClientTaskSlotHandle<EventSearchOutcome>;

// The event search record and its task slot, each behind its own lock.
struct HostStatePair {
  std::shared_ptr<EventSearchCell> state;
  EventSearchTaskSlot task;
};
HostStatePair host_state_new();

// The frame timing sample the diagnostics overlay shows: fps, average, max,
// min (ms) and frame time (ms).
struct DiagnosticsSample {
  float fps = 0, fps_average = 0, fps_max = 0, fps_min = 0, frame_time_ms = 0;
};

struct ShellState {
  std::optional<std::uint64_t> theme_menu_anchor;
  ShellCommandRing commands;
  std::vector<ShellPage> back_stack;
  PanelAnimation drawer_anim;
  PanelAnimation search_anim;
  std::shared_ptr<EventSearchCell> event_search;
  EventSearchTaskSlot event_search_task;
  float drawer_progress = 0;
  float search_progress = 0;
  DiagnosticsSample diagnostics_sample;
  bool drawer_visible = false;
  bool drawer_open = false;
  bool search_visible = false;
  bool search_open = false;
  bool diagnostics_visible = false;
  bool dark_theme = false;
  DrawerContent drawer_content = DrawerContent::AppMenu;
  DrawerEdge drawer_edge = DrawerEdge::Left;
  std::uint8_t theme = 4;
  ShellPage page = ShellPage::Login;

  // Writes `theme` and derives `dark_theme`.
  void set_theme(std::uint8_t index);
};

// The shared handle: the record behind one mutex.
struct ShellStateCell {
  mutable daxo::RankedMutex lock{kShellStateLockRank};
  ShellState state;
};
using ShellHandle = std::shared_ptr<ShellStateCell>;
// A fresh state on Login with theme 4 and new event search handles.
ShellHandle shell_state_new();
// A complete copy taken under the lock (the search handles are shared).
ShellState shell_state_copy(const ShellStateCell& cell);

// Panel operations; the caller holds the lock. `now` is the slide's start.
void shell_drawer_open(ShellState& state, DrawerEdge edge, DrawerContent content, bool animate, Instant now);
void shell_drawer_close(ShellState& state, bool animate, Instant now);
void shell_search_panel_open(ShellState& state, bool animate, Instant now);
// Closes the search panel on the record (the caller holds the lock).
void shell_search_panel_close_locked(ShellState& state, bool animate, Instant now);
// Takes the lock, closes the search panel, releases it and wakes the UI.
void shell_search_panel_close(const ShellHandle& shell, bool animate, Instant now);
// Moves both slides one step; true when a progress moved.
bool shell_panels_advance(ShellState& state, Instant now);
bool shell_panels_animating(const ShellState& state);

// Goes one page back; true when the current page changed.
bool navigate_back(const ShellHandle& shell);
// Goes forward to `target` (caller holds the lock); true when the page changed.
bool navigate_forward(ShellState& state, ShellPage target);

// The process-wide drawer transition counter: the next number.
std::uint64_t next_drawer_transition_seq();
// Previous drawer values for the drawer trace record.
struct DrawerTrace {
  bool visible = false;
  bool open = false;
  float progress = 0;
  bool animating = false;
  DrawerEdge edge = DrawerEdge::Left;
  DrawerContent content = DrawerContent::AppMenu;
};
DrawerTrace drawer_trace_of(const ShellState& state);
// The drawer trace line for a transition from `before` to the state now.
std::string drawer_event_message(std::uint64_t seq, bool animate, const DrawerTrace& before, const ShellState& state);
// Emits the trace record when drawer logging is on (off by default).
void log_drawer_event(std::uint64_t seq, bool animate, const DrawerTrace& before, const ShellState& state);
void set_drawer_logging_enabled(bool on);

// Appends the command under the lock, then wakes the UI. Any thread.
void post_shell_command(const ShellHandle& shell, ShellCommand command);
// Moves the whole queue out, leaving an empty one (takes the lock).
ShellCommandRing take_shell_commands(const ShellHandle& shell);

}  // namespace daxo_app_shared::shell
