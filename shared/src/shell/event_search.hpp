// The event search: the search box's handlers (text changes with their
// 250 ms debounce, open, close), the router's per-frame search step (start
// the search once the deadline passed, take and apply its outcome), and the
// shell's action callbacks that widgets and dialogs hold.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "host/shell/shell_state.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"

namespace daxo_app_shared::shell {

namespace qcal = daxo::quorrel_widgets::calendar;

using ShellClock = std::function<Instant()>;
ShellClock default_shell_clock();

// The debounce between the last change of the search text and the search.
inline constexpr std::uint64_t kSearchDebounceNanos = 250'000'000;

// Letters and digits of a text: ASCII letters and digits and every Unicode
// letter or number. Invalid UTF-8 counts nothing for its bytes.
std::size_t count_letters_and_digits(std::string_view text);

// The search field's text changed (UI thread). Under the shell state lock:
// stores the query, drops the shown results, abandons a running search; with
// three or more letters or digits the text becomes the pending query and the
// deadline moves to now + 250 ms, otherwise the pending search is dropped and,
// after the lock, the search panel closes.
void event_search_text_changed(const ShellHandle& shell, std::string_view text, bool animate, Instant now);
// Resets the event search on the record (the caller holds the shell lock):
// the task is abandoned, every field emptied.
void event_search_reset_locked(ShellState& state);
// The search box folded ("close"): resets the search, closes the panel and
// wakes the UI.
void search_box_closed(const ShellHandle& shell, bool animate, Instant now);
// The application menu button: closes the menu drawer when it is open at the
// left edge, else opens it there; wakes the UI.
void app_menu_toggle(const ShellHandle& shell, bool animate, Instant now);

// Rows of events matching a query, as the calendar service returns them.
using EventSearchRows = std::vector<std::vector<std::string>>;
// Starts the calendar service's event search for `query` with the session.
using EventSearchJob =
    std::function<daxo::async::Task<daxo::Result<EventSearchRows>>(zrcore::SessionCredentials, std::string query)>;
// The session the search runs with; none when no session is ready.
using SearchSessionSource = std::function<std::optional<zrcore::SessionCredentials>()>;
SearchSessionSource default_search_session();

// The message shown when no session can run a search.
std::string_view search_sign_in_message();
// The text the search panel shows for an outcome without rows: the message
// when one is set, else "No results".
std::string search_empty_text(const EventSearchState& state);

struct EventSearchStepArgs {
  EventSearchJob job;
  SearchSessionSource session;
  // The store the result rows are handed to (none: not handed on).
  const qcal::CalendarStore* store = nullptr;
  bool animate = true;
  Instant now;
};
// One frame's search step (takes the shell state lock). True when an outcome
// was taken and applied.
bool event_search_step(const ShellHandle& shell, const EventSearchStepArgs& args);

// Callbacks held by widgets and dialogs. Each keeps a clone of the shell
// handle; dropping the callback releases it.
using TextAction = std::function<void(const std::string&)>;
using PlainAction = std::function<void()>;
// Search result rows: the search panel closes, then `ShowEvent` with the text.
TextAction shell_action_submit_text(ShellHandle shell, bool animate, ShellClock clock = default_shell_clock());
// Closes the search panel.
PlainAction shell_action_close_overlay_panel(ShellHandle shell, bool animate, ShellClock clock = default_shell_clock());
// Posts `CloseDrawer` (drawer rows, the drawer's dismiss area).
PlainAction shell_action_post_command_2(ShellHandle shell);
// Posts `CloseDrawer`, then opens the feedback dialog.
PlainAction shell_action_open_feedback(ShellHandle shell, std::function<void()> open_feedback_dialog);

// The one-shot form of a callback: the first call runs it and releases what
// it holds; later calls do nothing.
template <class... Args>
class OneShotAction {
 public:
  OneShotAction() = default;
  explicit OneShotAction(std::function<void(Args...)> f) : f_(std::move(f)) {}
  void operator()(Args... args) {
    if (!f_) return;
    std::function<void(Args...)> f = std::move(f_);
    f_ = nullptr;
    f(std::forward<Args>(args)...);
  }
  bool spent() const { return !f_; }

 private:
  std::function<void(Args...)> f_;
};
using OneShotTextAction = OneShotAction<const std::string&>;
using OneShotPlainAction = OneShotAction<>;

}  // namespace daxo_app_shared::shell
