/*
 * Follows up calendar changes that were sent but not confirmed. A check runs as a task in
 * handles.month.saved_change, started by start_saved_change_check after a sign-in or by the
 * dialog's Retry and Keep. take_saved_change_result polls that slot: a settled change refreshes
 * the calendar store, an unsettled one opens the dialog again, whose buttons lead back into
 * check_saved_calendar_change. Account ids are compared at each of these steps, so one account's
 * change is not handled under another.
 */
#include "shell/dialogs/event_handoff/saved_change_recovery.hpp"

#include <utility>
#include <variant>

#include "host/app/host_dialogs.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "shell/dialogs/event_handoff/edit_handoff.hpp"

namespace daxo_app_shared::shell::handoff {

namespace {

using veltan::SavedChangeRecoveryMode;

constexpr TextId kSignInToFinish{20, 59};
constexpr TextId kAccountChanged{20, 60};
constexpr TextId kChecking{20, 61};
constexpr TextId kSavedReopen{20, 62};
constexpr TextId kUnconfirmedTitle{20, 63};
constexpr TextId kRetry{20, 64};
constexpr TextId kKeep{20, 65};
constexpr TextId kCalendarChange{20, 68};
constexpr TextId kUnconfirmedExplained{20, 112};
constexpr TextId kKeepTitle{13, 281};
constexpr TextId kKeepBody{13, 282};


// A missing ready_session callback, no session and a session with an empty user id all count as
// nobody signed in.
std::optional<std::string> signed_in_user(const EventDialogHandles& handles) {
  std::optional<zrcore::SessionCredentials> session = handles.ready_session ? handles.ready_session() : std::nullopt;
  if (!session || session->user_uuid.empty()) return std::nullopt;
  return std::move(session->user_uuid);
}

// What the Retry and Keep actions carry.
struct SavedChangeTarget {
  // The two editor fields go into the recovery task and come back in its result's context, so the
  // editor is closed only once the change is settled. The struct is copied into the button
  // callbacks, which run after the function that opened the dialog has returned.
  bool close_editor = false;
  ov::OverlayId editor_overlay = 0;
  std::string owner;
  std::string request_uuid;
  EventDialogHandles handles;
};

// The action gets the dialog's id and closes it itself, so a refused start can leave the dialog
// open.
ov::DialogButtonSpec action_button(const appthemes::ThemeSnapshot& theme, std::string label,
                                   std::function<void(const ov::OverlayHandles&, ov::OverlayId)> action) {
  return dialog_button(theme, std::move(label),
                       [action = std::move(action)](const ov::OverlayHandles& o, ov::OverlayId id, ov::WidgetId) {
                         action(o, id);
                       },
                       false);
}

daxo::Status check_for(const SavedChangeTarget& t, SavedChangeRecoveryMode mode) {
  return check_saved_calendar_change(t.handles, t.owner, t.request_uuid, t.close_editor, t.editor_overlay, mode);
}

// On a refusal the error opens and this dialog stays, so Retry or Keep can be pressed again.
void retry_saved_change(const SavedChangeTarget& target, const ov::OverlayHandles& overlays, ov::OverlayId dialog) {
  const daxo::Status started = check_for(target, SavedChangeRecoveryMode::Retry);
  if (!started.ok()) {
    (void)show_calendar_change_error(overlays, started.error().to_string());
    return;
  }
  ov::overlay_close(overlays, dialog);
}

// `first` is the dialog whose Keep was pressed. It stays open underneath until the check has
// started; then both close. Cancelling or a refusal leaves it there with its choices.
void confirm_keep_current_state(const SavedChangeTarget& target, const ov::OverlayHandles& overlays,
                                ov::OverlayId first) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::DialogOptions options = compact_notice_options(theme, ui_string(kKeepTitle), ui_string(kKeepBody));
  options.buttons = {dialog_button(theme, ui_string(TextId{1, 2}), nullptr, true),
                     action_button(theme, ui_string(kKeep), [target, first](const ov::OverlayHandles& o, ov::OverlayId id) {
                       const daxo::Status started = check_for(target, SavedChangeRecoveryMode::KeepCurrentState);
                       if (!started.ok()) {
                         (void)show_calendar_change_error(o, started.error().to_string());
                         return;
                       }
                       ov::overlay_close(o, id);
                       ov::overlay_close(o, first);
                     })};
  (void)ov::overlay_open(overlays, host::dialog_style_from_theme(), std::move(options));
  daxo::quorrel_app::runtime::request_ui_wake();
}

// The position of the event title in the recorded request of an operation.
std::optional<std::size_t> title_position(std::string_view api) {
  if (api == "VAPI_CreateEvent") return 1;
  if (api == "VAPI_PatchEvent") return 2;
  if (api == "VAPI_SplitRecurringSeries" || api == "VAPI_CreateRecurrenceException") return 5;
  return std::nullopt;
}

}  // namespace

// Callers that need other buttons assign options.buttons as a whole, which drops the close button
// added here.
ov::DialogOptions compact_notice_options(const appthemes::ThemeSnapshot& theme, std::string title, std::string body) {
  ov::DialogOptions options;
  options.title = std::move(title);
  options.content = std::move(body);
  options.first_value = 14.0f;
  options.second_value = 72.0f;
  options.margins = ov::Edges{12.0f, 12.0f, 12.0f, 12.0f};
  options.title_font_size = 15.0f;
  options.wrap_buttons = false;
  options.size_mode = ov::kDialogSizeContentHeight;
  options.buttons.push_back(host::dialog_close_button(theme));
  return options;
}

ov::OverlayId show_calendar_change_error(const ov::OverlayHandles& overlays, std::string body) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  const ov::OverlayId id = ov::overlay_open(overlays, host::standard_dialog_spec(theme),
                                            compact_notice_options(theme, ui_string(kCalendarChange), std::move(body)));
  daxo::quorrel_app::runtime::request_ui_wake();
  return id;
}

// A request with too few fields or an empty title gets the general name: a VAPI_CreateEvent with
// one field has no index 1. With the title "Standup" the body is "Standup", the error and the
// explanation, with a blank line between them.
std::string unconfirmed_change_body(const veltan::Operation& operation, std::string_view error) {
  std::string name;
  if (const auto at = title_position(operation.api); at && *at < operation.fields.size())
    name = operation.fields[*at];
  if (name.empty()) name = ui_string(kCalendarChange);
  return name + "\n\n" + std::string(error) + "\n\n" + ui_string(kUnconfirmedExplained);
}

// False means no dialog was opened: nobody is signed in, there is no notice, or it belongs to
// another account. The notice is then left in place, and take_saved_change_result shows a plain
// error instead.
bool open_unconfirmed_change_dialog(const EventDialogHandles& handles, const ov::OverlayHandles& overlays,
                                    bool close_editor, ov::OverlayId editor_overlay) {
  const std::optional<std::string> user = signed_in_user(handles);
  if (!user) return false;
  std::optional<veltan::UnconfirmedChangeNotice> notice = veltan::unconfirmed_change_notice();
  if (!notice || notice->operation.owner != *user) return false;
  // Taken: the next refused change puts it back.
  veltan::forget_unconfirmed_change(notice->operation);
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  const SavedChangeTarget target{close_editor, editor_overlay, *user, notice->operation.request_uuid, handles};
  // The notice's presentation, sized to its content, the buttons at their
  // own width.
  ov::DialogOptions options = compact_notice_options(theme, ui_string(kUnconfirmedTitle),
                                                     unconfirmed_change_body(notice->operation, notice->error));
  options.min_size = ov::Size2{300, 0};
  options.max_size = ov::Size2{600, 0};
  options.wrap_buttons = true;
  options.size_mode = ov::kDialogSizeContent;
  options.buttons = {
      dialog_button(theme, ui_string(TextId{1, 1}), nullptr, true),
      action_button(theme, ui_string(kRetry), [target](const ov::OverlayHandles& o, ov::OverlayId id) {
        retry_saved_change(target, o, id);
      }),
      action_button(theme, ui_string(kKeep), [target](const ov::OverlayHandles& o, ov::OverlayId id) {
        confirm_keep_current_state(target, o, id);
      })};
  (void)ov::overlay_open(overlays, host::dialog_style_from_theme(), std::move(options));
  daxo::quorrel_app::runtime::request_ui_wake();
  return true;
}

// `owner` is the account the change was recorded for, which may have been captured when a dialog
// opened. If A opened it and B has signed in since, Retry is refused with the account-changed
// text. Without an expected request id the check is not tied to one particular change.
daxo::Status check_saved_calendar_change(const EventDialogHandles& handles, std::string owner,
                                         std::optional<std::string> expected_request_uuid, bool close_editor,
                                         ov::OverlayId editor_overlay, SavedChangeRecoveryMode mode) {
  std::optional<zrcore::SessionCredentials> session = handles.ready_session ? handles.ready_session() : std::nullopt;
  if (!session || session->user_uuid.empty()) return daxo::make_error_owned(ui_string(kSignInToFinish));
  if (session->user_uuid != owner) return daxo::make_error_owned(ui_string(kAccountChanged));
  // Both owner and session are moved from here, so the comparisons above have to come first.
  veltan::SavedChangeRecoveryInput input(veltan::RecoveryContext{close_editor, editor_overlay}, std::move(owner),
                                         std::move(*session), std::move(expected_request_uuid), mode);
  return veltan::start_saved_change_recovery(handles.month.saved_change, ui_string(kChecking), std::move(input));
}

// True only when a change was settled and the store was updated. A failure or a change still
// unconfirmed gives false, though a dialog was opened.
bool take_saved_change_result(const EventDialogHandles& handles, const ov::OverlayHandles& overlays) {
  const auto& slot = handles.month.saved_change;
  if (!slot->has_outcome()) return false;
  // Taken only while an account is signed in; it waits for one otherwise.
  const std::optional<std::string> user = signed_in_user(handles);
  if (!user) return false;
  std::optional<ClientTaskOutcome<veltan::SavedChangeRecoveryResult>> outcome = slot->take_outcome();
  if (!outcome) return false;
  // A failed task carries no recovery context, so no editor can be named: hence false and 0.
  if (auto* failure = std::get_if<ClientTaskError>(&*outcome)) {
    if (!open_unconfirmed_change_dialog(handles, overlays, false, 0))
      (void)show_calendar_change_error(overlays, failure->text);
    return false;
  }
  const veltan::SavedChangeRecoveryResult result = std::move(std::get<veltan::SavedChangeRecoveryResult>(*outcome));
  outcome.reset();
  // Another account's result counts for nothing here.
  if (result.owner != *user) return false;
  // A string means the change is still unsettled and holds the error. The context is handed on, so
  // a later Retry from the new dialog can still close the editor.
  if (const auto* still = std::get_if<std::string>(&result.outcome)) {
    if (!open_unconfirmed_change_dialog(handles, overlays, result.context.close_editor, result.context.editor_overlay))
      (void)show_calendar_change_error(overlays, *still);
    return false;
  }
  const auto* settled = std::get_if<veltan::Operation>(&result.outcome);
  if (settled == nullptr) return false;
  for (const std::string& id : veltan::saved_change_affected_events(*settled)) mark_event_changed(handles.month, id);
  // Clears the windows of the whole store, not just those with the affected events. The change is
  // marked observed only after the events are marked and the windows cleared.
  qcal::calendar_store_clear_windows(handles.month.store);
  if (handles.month_mutation_tick) handles.month_mutation_tick->store(true);
  veltan::mark_saved_change_observed(*user, settled->request_uuid);
  if (result.context.close_editor) {
    ov::overlay_close(overlays, result.context.editor_overlay);
    // The editor's save was cut short; a kept change was never the editor's.
    if (result.mode == SavedChangeRecoveryMode::Retry) (void)show_calendar_change_error(overlays, ui_string(kSavedReopen));
  }
  return true;
}

// Can be called repeatedly; the guards make most calls cheap. It returns false on every path, even
// when a check was started: the outcome is reported by take_saved_change_result.
bool start_saved_change_check(const EventDialogHandles& handles, const ov::OverlayHandles& overlays) {
  if (handles.month.saved_change->busy()) return false;
  if (ov::overlay_stack_len(overlays) != 0) return false;
  // The same sign-in as at the last look: its account was checked already.
  const std::optional<std::uint64_t> generation =
      handles.sign_in_generation ? std::optional(handles.sign_in_generation()) : std::nullopt;
  // Without a sign_in_generation callback there is nothing to compare, and checked_owner below is
  // what prevents a second check.
  if (generation && handles.checked_generation->get() == generation) return false;
  if (!native_services()) return false;
  const std::optional<std::string> user = signed_in_user(handles);
  if (!user) return false;
  // The lock covers only the comparison and is released when the lambda returns, before the check
  // starts and before set() touches the same cell.
  const bool checked = [&] {
    auto& cell = *handles.month.checked_owner;
    std::lock_guard guard(cell.lock);
    return cell.value == *user;
  }();
  if (!checked) {
    // A refused start records neither the owner nor the generation, so the next call tries again.
    if (!check_saved_calendar_change(handles, *user, std::nullopt, false, 0, SavedChangeRecoveryMode::Retry).ok())
      return false;
    handles.month.checked_owner->set(*user);
  }
  // Recorded even if no new check was needed. If an account checked at generation 4 signs in again
  // as generation 5, checked_owner still matches, no task starts, and 5 is stored so later calls
  // stop early.
  handles.checked_generation->set(generation);
  return false;
}

}  // namespace daxo_app_shared::shell::handoff
