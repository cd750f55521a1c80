/*
 * Typed text becomes a debounced background search whose outcome opens the search panel. The text
 * handler records a pending query and a deadline; the per-frame step starts the task once the
 * deadline has passed, takes its outcome and applies it if it still fits the pending query. Both
 * share the search cell inside the shell state, and the shell lock is taken before the cell's lock
 * wherever both are held. The remaining functions close or toggle panels and build callbacks that
 * post shell commands.
 */
#include "shell/event_search.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <mutex>

#include "async_runtime/ui_wake.hpp"
#include "client_task/client_task.hpp"
#include "quorrel_texts/translations.hpp"
#include "session_cache/client_state.hpp"

namespace daxo_app_shared::shell {

ShellClock default_shell_clock() {
  return [] { return daxo::quorrel_controller::monotonic_now(); };
}

std::size_t count_letters_and_digits(std::string_view text) {
  std::size_t count = 0;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    // U8_NEXT moves `i` past the bytes it read even when they are ill-formed and then sets `c`
    // negative, so the loop always advances.
    U8_NEXT(s, i, length, c);
    if (c < 0) continue;
    // Punctuation, spaces and combining marks fall outside the mask: "a-1" counts 2, and an "e"
    // followed by a separate accent counts 1.
    if (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) ++count;
  }
  return count;
}

namespace {

inline constexpr TextId kSignInBeforeSearching{13, 20};  // "Sign in again before searching events."
inline constexpr TextId kNoResults{1, 19};                // "No results"
inline constexpr TextId kSearchingEvents{13, 86};         // "Searching events..."

}  // namespace

std::string_view search_sign_in_message() { return ui_text(kSignInBeforeSearching); }

std::string search_empty_text(const EventSearchState& state) {
  if (state.message) return *state.message;
  return std::string(ui_text(kNoResults));
}

// Takes the cell's lock itself, so the caller must hold the shell lock but not that one. Clearing
// the deadline also keeps a later step from starting the search that was pending.
void event_search_reset_locked(ShellState& state) {
  if (state.event_search_task) client_task_slot_reset(*state.event_search_task);
  if (!state.event_search) return;
  std::lock_guard g(state.event_search->lock);
  EventSearchState& s = state.event_search->state;
  s.query.clear();
  s.pending_query.clear();
  s.result_rows.clear();
  s.message.reset();
  s.results_changed = false;
  s.searching = false;
  s.deadline.reset();
}

void event_search_text_changed(const ShellHandle& shell, std::string_view text, bool animate, Instant now) {
  const bool enough = count_letters_and_digits(text) >= 3;
  {
    std::lock_guard g(shell->lock);
    ShellState& state = shell->state;
    if (state.event_search) {
      std::lock_guard sg(state.event_search->lock);
      EventSearchState& s = state.event_search->state;
      s.query.assign(text);
      s.results_changed = false;
      if (enough) {
        s.pending_query.assign(text);
        // Every change replaces the deadline: with edits at 0 ms and 100 ms the search is due at
        // 350 ms. The previous rows and message stay until an outcome replaces them; only the
        // short-text branch clears them at once.
        s.deadline = daxo::quorrel_controller::instant_add_nanos(now, kSearchDebounceNanos);
      } else {
        s.pending_query.clear();
        s.result_rows.clear();
        s.message.reset();
        s.deadline.reset();
      }
    }
    // A running search can no longer deliver; its refused follower is gone too.
    if (state.event_search_task) client_task_slot_reset(*state.event_search_task);
    if (state.event_search) {
      std::lock_guard sg(state.event_search->lock);
      state.event_search->state.searching = false;
    }
  }
  // Runs after the block has released the shell lock; code that already holds it uses the
  // `_locked` form, as `search_box_closed` does.
  if (!enough) shell_search_panel_close(shell, animate, now);
}

void search_box_closed(const ShellHandle& shell, bool animate, Instant now) {
  {
    // Reset and close share one hold of the lock, so no search step can run between them and
    // reopen the panel.
    std::lock_guard g(shell->lock);
    event_search_reset_locked(shell->state);
    shell_search_panel_close_locked(shell->state, animate, now);
  }
  wake_ui_thread();
}

void app_menu_toggle(const ShellHandle& shell, bool animate, Instant now) {
  {
    std::lock_guard g(shell->lock);
    ShellState& s = shell->state;
    // All three conditions must hold to close. A drawer open with other content or at another edge
    // takes the open branch and is switched to the menu.
    if (s.drawer_open && s.drawer_content == DrawerContent::AppMenu && s.drawer_edge == DrawerEdge::Left) {
      shell_drawer_close(s, animate, now);  // emits the drawer trace record
    } else {
      shell_drawer_open(s, DrawerEdge::Left, DrawerContent::AppMenu, animate, now);
    }
  }
  wake_ui_thread();
}

SearchSessionSource default_search_session() {
  return [] { return ready_session_credentials(); };
}

namespace {

// Both parameters are taken by value so that they live in the coroutine while it is suspended. The
// query travels with the rows, which lets the step tell which text they answer.
daxo::async::Task<daxo::Result<EventSearchOutcome>> search_job(daxo::async::Task<daxo::Result<EventSearchRows>> rows,
                                                                 std::string query) {
  daxo::Result<EventSearchRows> r = co_await std::move(rows);
  if (!r.ok()) co_return r.error();
  co_return EventSearchOutcome{std::move(r).value(), std::move(query)};
}

}  // namespace

bool event_search_step(const ShellHandle& shell, const EventSearchStepArgs& args) {
  std::vector<std::vector<std::string>> to_store;
  bool applied = false;
  {
    std::lock_guard g(shell->lock);
    ShellState& state = shell->state;
    if (!state.event_search || !state.event_search_task) return false;
    EventSearchCell& cell = *state.event_search;

    // 1. The deadline passed: start the search for the pending query.
    std::optional<std::string> query;
    {
      std::lock_guard sg(cell.lock);
      if (cell.state.deadline && args.now >= *cell.state.deadline) {
        // Clearing the deadline makes this a single start per deadline; otherwise each later frame
        // would try again. The pending query is copied, not moved, because the outcome is compared
        // with it below.
        cell.state.deadline.reset();
        cell.state.searching = true;
        query = cell.state.pending_query;
      }
    }
    if (query) {
      // The session source and the job are called with the cell's lock released but the shell lock
      // still held.
      std::optional<zrcore::SessionCredentials> session = args.session ? args.session() : std::nullopt;
      if (!session || !args.job) {
        // No session: shown like a failed search.
        std::lock_guard sg(cell.lock);
        cell.state.searching = false;
        cell.state.result_rows.clear();
        cell.state.message = std::string(search_sign_in_message());
        cell.state.results_changed = true;
        applied = true;
      } else {
        daxo::Status started = spawn_client_task<EventSearchOutcome>(
            state.event_search_task, std::string(ui_text(kSearchingEvents)),
            search_job(args.job(std::move(*session), *query), *query));
        // Recorded only for an accepted start, so after a refusal `started_query` still names the
        // search that is running.
        if (started.ok()) {
          std::lock_guard sg(cell.lock);
          cell.state.started_query = *query;
        }
        // Refused: a search still runs; `searching` stays set and the pending
        // query is started once that search's outcome has been taken.
      }
    }

    // 2. Take an outcome.
    if (std::optional<ClientTaskOutcome<EventSearchOutcome>> outcome = state.event_search_task->take_outcome()) {
      std::lock_guard sg(cell.lock);
      EventSearchState& s = cell.state;
      s.searching = false;
      // An error outcome carries no query, so the recorded one stands for it; a successful outcome
      // overrides this with its own.
      std::string answered = s.started_query;
      if (auto* error = std::get_if<ClientTaskError>(&*outcome)) {
        s.result_rows.clear();
        s.message = error->text;
        s.results_changed = true;
        applied = true;
      } else {
        EventSearchOutcome& result = std::get<EventSearchOutcome>(*outcome);
        answered = result.query;
        // Rows for an outdated query are dropped. If "meet" is answered while "meeting" is
        // pending, nothing is applied, and the check below sets the deadline to now so that the
        // next step starts "meeting". A deadline already set is kept, so a running debounce is not
        // cut short.
        if (result.query == s.pending_query) {
          s.result_rows = std::move(result.rows);
          s.message.reset();
          s.results_changed = true;
          applied = true;
        }
      }
      // A query typed while that search ran was refused; start it in the next
      // update. The slot is idle now, so this cannot wake every frame.
      if (!s.pending_query.empty() && answered != s.pending_query && !s.deadline) s.deadline = args.now;
    }

    // 3. An applied outcome opens the panel (and closes the drawer).
    if (applied) {
      {
        std::lock_guard sg(cell.lock);
        // Copied because the panel still needs the rows. After an error or a missing session the
        // list is empty and nothing reaches the store.
        if (cell.state.results_changed) to_store = cell.state.result_rows;
      }
      // The progress check also catches a drawer that is no longer marked visible but has not
      // finished sliding out.
      if (state.drawer_visible || state.drawer_progress > 0) shell_drawer_close(state, args.animate, args.now);
      shell_search_panel_open(state, args.animate, args.now);
    }
  }
  // The store takes its own lock; never under the shell state.
  if (args.store) {
    for (auto& row : to_store) qcal::calendar_store_upsert_event_row(*args.store, std::move(row));
  }
  return applied;
}

TextAction shell_action_submit_text(ShellHandle shell, bool animate, ShellClock clock) {
  // The clock is read when the callback runs, not when it is built, so the closing animation
  // starts from the moment of the tap.
  return [shell = std::move(shell), animate, clock = std::move(clock)](const std::string& text) {
    shell_search_panel_close(shell, animate, clock());
    post_shell_command(shell, ShellCommand::show_event(text));
  };
}

PlainAction shell_action_close_overlay_panel(ShellHandle shell, bool animate, ShellClock clock) {
  return [shell = std::move(shell), animate, clock = std::move(clock)] {
    shell_search_panel_close(shell, animate, clock());
  };
}

PlainAction shell_action_post_command_2(ShellHandle shell) {
  return [shell = std::move(shell)] { post_shell_command(shell, ShellCommand::plain(ShellCommandKind::CloseDrawer)); };
}

PlainAction shell_action_open_feedback(ShellHandle shell, std::function<void()> open_feedback_dialog) {
  return [shell = std::move(shell), open = std::move(open_feedback_dialog)] {
    // The close command is posted even when no dialog opener was given.
    post_shell_command(shell, ShellCommand::plain(ShellCommandKind::CloseDrawer));
    if (open) open();
  };
}

}  // namespace daxo_app_shared::shell
