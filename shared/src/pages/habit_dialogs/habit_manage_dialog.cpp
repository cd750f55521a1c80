/*
 * Runs the Habit Settings dialog, from loading a habit to saving or deleting it.
 * open_habit_manage_dialog starts a load task and leaves its record in an attachment on the
 * wellbeing controller. habit_manage_dialog_frame polls that record, turns the result into a draft
 * and opens the dialog, or opens a failure dialog with a Refresh button. Field handlers write into
 * a shared state cell, and the dialog's frame hook rebuilds the body when the cell's rebuild flag
 * is set. Save and Delete submit a request and mark the state busy; the hook then polls the
 * request until it fails or the dialog can close. Attachment access takes the controller lock,
 * while the cell is guarded by short borrows.
 */
#include "pages/habit_dialogs/habit_manage_dialog.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "async_runtime/ui_wake.hpp"
#include "core/wellbeing/wellbeing_policy.hpp"
#include "host/app/host_dialogs.hpp"
#include "pages/habit_dialogs/habit_dialog_parts.hpp"
#include "pages/wellbeing/wellbeing_dialog_body.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"

namespace daxo_app_shared::habit_dialogs {
namespace {

namespace wb = daxo_app_shared::wellbeing;
namespace qti = daxo::quorrel_widgets::quorrel_text_input;

constexpr TextId kTitle{19, 155}, kLoadFailed{19, 15}, kDeleteWarning{19, 98}, kClose{1, 1}, kCancel{1, 2},
    kSave{1, 3}, kDelete{1, 4}, kRefresh{1, 8}, kSaving{19, 41}, kSaveAgain{19, 116}, kSaveFailed{19, 44},
    kHabitTitle{19, 17}, kQuestion{19, 18}, kTags{6, 43}, kOneTagPerLine{19, 101}, kStatus{19, 107},
    kUnchanged{19, 108}, kActive{19, 109}, kPaused{19, 110}, kArchived{19, 111}, kEffectiveDate{19, 113},
    kHistoryKept{19, 114}, kScheduled{19, 93};
constexpr float kTagsHeight = 104.0f;
// Marks the confirming button in the delete confirmation. Cancel passes 2 to the same handler,
// which does nothing for a code other than this one.
constexpr int kDeleteCode = 3;

std::string text(TextId id) { return std::string(ui_text(id)); }
// Appends the detail in brackets: with_detail(kLoadFailed, "connection") gives the translated text
// followed by " (connection)".
std::string with_detail(TextId id, std::string_view detail) { return text(id) + " (" + std::string(detail) + ")"; }

// The attachment under the controller lock (made when `create`).
HabitManageAttachment* attachment(wb::WellbeingController& c, bool create) {
  // Two fields share a name: the controller's manage_dialog owns the attachment, while the
  // attachment's own manage_dialog is the id of the open overlay.
  if (!c.manage_dialog && create) c.manage_dialog = std::make_unique<HabitManageAttachment>();
  // Null when no attachment has been made yet and `create` is false, so such callers must check
  // the result.
  return dynamic_cast<HabitManageAttachment*>(c.manage_dialog.get());
}
const HabitManageAttachment* attachment(const wb::WellbeingController& c) {
  return dynamic_cast<const HabitManageAttachment*>(c.manage_dialog.get());
}

// The strings and credentials are taken by value so that the coroutine frame owns them; references
// could dangle once the caller has returned and the task is suspended.
daxo::async::Task<daxo::Result<wb::HabitWithPolicies>> load_job(zrcore::SessionCredentials credentials,
                                                                std::string generation, std::string receipt,
                                                                std::string habit_uuid) {
  wb::HabitFetchResult loaded = co_await wb::get_my_wellbeing_habit(std::move(credentials), std::move(generation),
                                                                    std::move(receipt), std::move(habit_uuid));
  if (!loaded) co_return daxo::make_error_owned(loaded.error());
  co_return std::move(loaded).value();
}

// Wakes the UI thread on a real change alone. dialog_step calls this on each frame, so an
// unconditional wake would keep asking for further frames.
void set_flag(const ov::SharedFlagHandle& flag, bool value) {
  if (flag->get() == value) return;
  flag->set(value);
  wake_ui_thread();
}

// The close is posted as a completion because the caller is the dialog's own frame hook, which is
// still working on that overlay's widgets.
void post_close(const ov::OverlayHandles& h, ov::OverlayId id) {
  ov::overlay_post_completion(h, [id](const ov::OverlayHandles& hh) { ov::overlay_close(hh, id); });
  wake_ui_thread();
}

using Dialog = std::shared_ptr<HabitManageDialog>;
using Weak = std::weak_ptr<HabitManageDialog>;

// Adds a text field whose edits go to the draft through `apply`. That is a plain function pointer,
// so the lambdas passed in cannot capture anything. A height of 0 gives a single-line field; a
// positive one makes it multiline and also sizes the row.
void add_input(qc::Controller& c, qc::WidgetId column, const std::string& value, std::string placeholder,
               const HabitManageCell& cell, void (*apply)(HabitManageDraft&, std::string), float height = 0) {
  qti::QuorrelTextInput input = qti::QuorrelTextInput().with_text(value).with_placeholder(std::move(placeholder));
  if (height > 0) input = std::move(input).with_multiline(true);
  // The handler holds the cell weakly, so a field does not keep the dialog's state alive, and
  // typing after the state is gone does nothing.
  input = std::move(input).with_on_change([weak = cell.weak(), apply](std::string t) {
    if (const auto strong = weak.lock()) {
      // No rebuild is asked for: build_body removes the widgets, which would replace the field
      // while the user is typing in it.
      habit_manage_edit(*strong, false, [&](HabitManageDraft& d) { apply(d, std::move(t)); });
    }
  });
  qc::controller_add_child_widget(c, column, {}, wb::wellbeing_control_row(height),
                                  std::make_unique<qti::QuorrelTextInput>(std::move(input)));
}

// `current` is compared with option values, not labels: for the status row it is "paused", not the
// translated word shown to the user.
qib::QuorrelInputButton options_button(const ov::OverlayHandles& overlays, TextId label,
                                       std::vector<qib::PickerOption> options, const std::string& current) {
  qib::QuorrelInputButton base;
  base.control_height = appthemes::current_theme().control_height;
  qib::QuorrelInputButton b = qib::input_button_with_options(std::move(base), text(label), std::move(options));
  b.caption = text(label);
  *b.value.borrow_mut() = current;
  b.overlay = overlays;
  return b;
}

// The picker's Select on a colour field: into the draft and the field,
// unless the draft is frozen.
void colour_chosen(const HabitManageCell& cell, const HabitColourFieldCells& field, std::uint8_t index,
                   const std::string& colour) {
  {
    // The borrow ends with this block, before the UI thread is woken to read the same cell.
    auto s = cell.borrow_mut_named("the Habit Settings dialog's state");
    // The picker can answer long after it was opened, for instance once a save has frozen the
    // draft, so the check is made when the colour arrives.
    if (!habit_manage_draft_editable(*s)) return;
    if (s->draft) {
      (index == 1 ? s->draft->colour : index == 2 ? s->draft->colour2 : s->draft->colour3) = colour;
      (void)qib::input_value_set_if_changed(field.text, field.version, colour);
      // The captured cells may belong to a button that a rebuild has since replaced. Rebuilding
      // from the draft makes the chosen colour appear in the current button too.
      s->rebuild = true;
    }
  }
  wake_ui_thread();
}

// Adds a button that opens the colour picker instead of an option list. The choice comes back
// through colour_chosen, which updates the draft and the field together.
void add_colour_field(qc::Controller& c, qc::WidgetId column, const ov::OverlayHandles& overlays,
                      const HabitManageCell& cell, std::uint8_t index, const std::string& draft_text,
                      const HabitColourPickerOpen& open_picker) {
  auto button = std::make_unique<qib::QuorrelInputButton>();
  button->caption = text(habit_colour_label(index));
  button->control_height = appthemes::current_theme().control_height;
  // These cells are shared with the button, so the picker's callback can update the shown text
  // without holding a pointer to the widget.
  HabitColourFieldCells field{button->value, button->value_version};
  *field.text.borrow_mut() = habit_colour_field_text(index, draft_text);
  // Overlay handles and the state cell are both captured weakly, because the overlay owns the
  // widgets that hold this handler and a strong handle would form a cycle.
  button->on_change = qib::ChangeCallback(std::function<void(qib::InputButtonEvent)>(
      [weak = ov::WeakOverlayHandles(overlays), cell = cell.weak(), field, index,
       open_picker](qib::InputButtonEvent e) {
        if (!std::holds_alternative<qib::ValueActivated>(e)) return;
        const std::optional<ov::OverlayHandles> handles = weak.lock();
        // With no picker supplied, or with the overlays gone, pressing the field does nothing.
        if (!handles || !open_picker) return;
        const std::string current = *field.text.borrow();
        open_picker(*handles, current, [cell, field, index](const std::string& chosen) {
          if (const auto strong = cell.lock()) colour_chosen(*strong, field, index, chosen);
        });
      }));
  qc::controller_add_child_widget(c, column, qc::LayoutRect{}, wb::wellbeing_control_row(), std::move(button));
}

void build_form(qc::Controller& c, qc::WidgetId column, const ov::OverlayHandles& overlays, const HabitManageCell& cell,
                const HabitManageDraft& d, const HabitColourPickerOpen& open_picker) {
  add_input(c, column, d.title, text(kHabitTitle), cell, [](HabitManageDraft& x, std::string t) { x.title = std::move(t); });
  add_input(c, column, d.question, text(kQuestion), cell,
            [](HabitManageDraft& x, std::string t) { x.question = std::move(t); });
  // Colour indexes start at 1 while the array starts at 0: index 2 reads colours[1], which is
  // d.colour2. colour_chosen uses the same numbering when it writes back.
  const std::string* colours[] = {&d.colour, &d.colour2, &d.colour3};
  for (std::uint8_t index = 1; index <= 3; ++index) {
    add_colour_field(c, column, overlays, cell, index, *colours[index - 1], open_picker);
  }
  add_input(c, column, d.tags_text, text(kTags) + " \u00b7 " + text(kOneTagPerLine), cell,
            [](HabitManageDraft& x, std::string t) { x.tags_text = std::move(t); }, kTagsHeight);

  // The empty value stands for "unchanged" and is what hides the date row below; the other three
  // values are fixed strings and are not translated.
  qib::QuorrelInputButton status = options_button(
      overlays, kStatus,
      {{text(kUnchanged), ""}, {text(kActive), "active"}, {text(kPaused), "paused"}, {text(kArchived), "archived"}},
      d.status_choice);
  status.on_change = qib::ChangeCallback(std::function<void(qib::InputButtonEvent)>(
      [weak = cell.weak()](qib::InputButtonEvent e) {
        const auto* chosen = std::get_if<qib::OptionChosen>(&e);
        const auto strong = weak.lock();
        if (chosen == nullptr || !strong) return;
        // This edit does ask for a rebuild, since the effective date row exists or not depending
        // on the chosen status.
        habit_manage_edit(*strong, true, [&](HabitManageDraft& x) { x.status_choice = chosen->value; });
      }));
  qc::controller_add_child_widget(c, column, {}, wb::wellbeing_control_row(),
                                  std::make_unique<qib::QuorrelInputButton>(std::move(status)));

  // The date has a meaning only with a status change. Going from "paused" back to unchanged
  // removes the row, but d.effective_date keeps its value and shows again if a status is picked
  // later.
  if (!d.status_choice.empty()) {
    auto date = std::make_unique<qib::QuorrelInputButton>();
    date->kind = qib::InputButtonKind::Date;
    date->label = text(kEffectiveDate);
    date->caption = text(kEffectiveDate);
    date->control_height = appthemes::current_theme().control_height;
    *date->value.borrow_mut() = d.effective_date;
    date->overlay = overlays;
    date->on_change = qib::ChangeCallback(std::function<void(qib::InputButtonEvent)>(
        [weak = cell.weak()](qib::InputButtonEvent e) {
          const auto* set = std::get_if<qib::DateSet>(&e);
          const auto strong = weak.lock();
          if (set == nullptr || !strong) return;
          habit_manage_edit(*strong, false, [&](HabitManageDraft& x) { x.effective_date = set->value; });
        }));
    qc::controller_add_child_widget(c, column, {}, wb::wellbeing_control_row(), std::move(date));
    wb::wellbeing_add_text_widget(c, column, text(kHistoryKept));
  }

  const wb::VersionedPolicy& current = wb::habit_current_policy(d.item);
  std::vector<HabitPolicyLabel> labels = habit_scheduled_policy_labels(d.item.policies, current.policy);
  // A single policy offers nothing to browse, so the row appears from two labels upwards. It
  // starts on the current policy's uuid and gets no change handler here, so picking an entry
  // leaves the draft as it is.
  if (labels.size() >= 2) {
    std::vector<qib::PickerOption> options;
    for (HabitPolicyLabel& l : labels) options.push_back({std::move(l.label), std::move(l.uuid)});
    qib::QuorrelInputButton schedule = options_button(overlays, kScheduled, std::move(options), current.policy.uuid);
    qc::controller_add_child_widget(c, column, {}, wb::wellbeing_control_row(),
                                    std::make_unique<qib::QuorrelInputButton>(std::move(schedule)));
  }
}

// Empties the column and fills it again from the state. The order of the tests matters: busy wins
// over a prepared request, and that wins over the form.
void build_body(qc::Controller& c, HabitManageDialog& d, const ov::OverlayHandles& overlays) {
  // Iterates over a copy of the ids because each removal changes the column's own child list.
  for (qc::WidgetId child : qc::controller_copy_child_ids(c, d.column)) qc::controller_remove_widget(c, child);
  ++d.builds;
  // A copy: the fields' handlers borrow the cell themselves.
  const HabitManageState s = d.cell.get();
  if (!s.status_text.empty()) wb::wellbeing_add_text_widget(c, d.column, s.status_text);
  if (s.busy) {
    wb::wellbeing_add_text_widget(c, d.column, text(kSaving));
  } else if (s.prepared_request) {
    // Reached after a submitted request has failed: the fields stay hidden, so the user cannot
    // edit a draft that no longer matches the request Save will send again.
    wb::wellbeing_add_text_widget(c, d.column, text(kSaveAgain));
  } else if (s.draft) {
    build_form(c, d.column, overlays, d.cell, *s.draft, d.open_picker);
  }
}

// One frame's step before the body: true when the dialog must close.
bool dialog_step(HabitManageDialog& d) {
  // The context went stale while the dialog was open, so its draft must not be sent any more.
  // close_enabled is also the overlay's close gate and may still be false from a save, hence it is
  // opened first.
  if (!wb::wellbeing_mutation_context_is_current(*d.handles.controller, d.context)) {
    set_flag(d.close_enabled, true);
    return true;
  }
  bool busy = false, prepared = false;
  {
    auto s = d.cell.borrow_mut_named("the Habit Settings dialog's state");
    // Polls just while a request is in flight. The answer has three cases: an error ends the wait,
    // true closes the dialog, and false leaves it busy for another look on a later frame.
    if (s->busy && s->prepared_request) {
      wb::Outcome<bool, std::string> state =
          wb::wellbeing_mutation_pending_state(d.handles, d.context, s->prepared_request->operation_uuid);
      if (!state) {
        // prepared_request is kept on purpose, so the next Save repeats this very request instead
        // of building a new one from the draft.
        s->busy = false;
        s->rebuild = true;
        s->status_text = with_detail(kSaveFailed, state.error());
      } else if (*state) {
        set_flag(d.close_enabled, true);
        return true;
      }
    }
    busy = s->busy;
    prepared = s->prepared_request.has_value();
  }
  set_flag(d.close_enabled, !busy);
  set_flag(d.save_enabled, !busy);
  // Delete stays off while a request waits to be repeated, because the submit step would resend
  // that request whatever button was pressed. After a failed save, Save is on and Delete is off.
  set_flag(d.delete_enabled, !busy && !prepared);
  return false;
}

}  // namespace

// Resets the task slot of a load. An open dialog is not touched here; dialog_step closes it once
// its context is no longer current.
void HabitManageAttachment::discard() {
  if (manage_load) client_task_slot_reset(*manage_load->slot);
}

// Common path for field edits. `apply` runs while the cell is mutably borrowed, so it must not
// borrow the cell again. Edits to a frozen draft are dropped without a wake.
void habit_manage_edit(const HabitManageCell& cell, bool rebuild, const std::function<void(HabitManageDraft&)>& apply) {
  {
    auto s = cell.borrow_mut_named("the Habit Settings dialog's state");
    if (!habit_manage_draft_editable(*s)) return;
    if (s->draft) {
      apply(*s->draft);
      if (rebuild) s->rebuild = true;
    }
  }
  wake_ui_thread();
}

// Submits the request for Save or Delete and reports through the cell: busy means it was accepted,
// otherwise status_text says why not. `operation` counts only when no prepared request exists.
void habit_manage_save_or_delete_task(const wb::WellbeingPageHandles& handles, const wb::MutationContext& context,
                                      const HabitManageCell& cell, HabitManageOperation operation) {
  {
    auto s = cell.borrow_mut_named("the Habit Settings dialog's state");
    // A second press before the frame hook has switched off the buttons would otherwise submit
    // twice.
    if (s->busy) return;
    std::optional<wb::WellbeingRequest> request;
    if (s->prepared_request) {
      // The retry reuses the earlier request, and dialog_step goes on tracking it by the same
      // stored operation_uuid.
      request = wb::wellbeing_request_clone(*s->prepared_request);
    } else if (s->draft) {
      if (operation == HabitManageOperation::Delete) {
        request = delete_wellbeing_habit_request(context.cache_generation, *s->draft);
      } else if (std::optional<HabitPatch> patch = habit_manage_patch(*s->draft)) {
        request = patch_wellbeing_habit_request(context.cache_generation, *patch);
      }
    }
    // Still empty when the draft could not be turned into a patch or there is no draft. Nothing is
    // sent and the form stays, with a message above it.
    if (!request) {
      s->status_text = text(kHabitManageCheckFields);
    } else if (std::optional<std::string> refused =
                   wb::wellbeing_submit_mutation(handles, context, wb::wellbeing_request_clone(*request))) {
      // On a first attempt a refusal leaves prepared_request unset, so the form comes back and can
      // be changed. On a retry the earlier request remains stored.
      s->status_text = with_detail(kSaveFailed, *refused);
    } else {
      // Stored after the submit succeeded, which is why a clone was handed over: this copy
      // supplies the operation_uuid for polling and the content for a retry.
      s->prepared_request = std::move(request);
      s->busy = true;
      s->status_text.clear();
    }
    s->rebuild = true;
  }
  wake_ui_thread();
}

// Returns the recorded id, which alone does not prove that the overlay is still open;
// open_habit_manage_dialog checks that separately.
std::optional<ov::OverlayId> habit_manage_open_dialog(const wb::WellbeingControllerCell& cell) {
  std::lock_guard guard(cell.lock);
  const HabitManageAttachment* a = attachment(cell.state);
  return a ? a->manage_dialog : std::nullopt;
}

std::shared_ptr<HabitManageDialog> habit_manage_open_state(const wb::WellbeingControllerCell& cell) {
  std::lock_guard guard(cell.lock);
  const HabitManageAttachment* a = attachment(cell.state);
  // The attachment holds the dialog weakly, so this is null once the dialog's owners have let go
  // of it.
  return a ? a->open_dialog.lock() : nullptr;
}

// Stays true for a finished load too, until habit_manage_dialog_frame has taken the record.
bool habit_manage_load_pending(const wb::WellbeingControllerCell& cell) {
  std::lock_guard guard(cell.lock);
  const HabitManageAttachment* a = attachment(cell.state);
  return a && a->manage_load;
}

// Returns false only when there is no mutation context to work in. True also covers a dialog that
// is already open, a load already running and a failure shown to the user, so it does not promise
// a new load.
bool open_habit_manage_dialog(const ov::OverlayHandles& overlays, const wb::WellbeingPageHandles& handles,
                              std::string habit_uuid) {
  std::optional<wb::MutationContext> context = wb::wellbeing_mutation_context(*handles.controller);
  if (!context) return false;
  if (std::optional<ov::OverlayId> open = habit_manage_open_dialog(*handles.controller);
      open && ov::overlay_is_open(overlays, *open))
    return true;
  std::optional<HabitLoadRecord> replaced;
  {
    std::lock_guard guard(handles.controller->lock);
    HabitManageAttachment* a = attachment(handles.controller->state, true);
    // A repeated press for the same habit in the same context keeps the running load. Another
    // habit or a changed context replaces it.
    if (a->manage_load && a->manage_load->context == *context && a->manage_load->habit_uuid == habit_uuid) return true;
    replaced = std::move(a->manage_load);
    // Moving from an optional leaves it engaged, so it has to be reset for manage_load to read as
    // empty.
    a->manage_load.reset();
  }
  // The replaced task is reset after the controller lock has been released.
  if (replaced) client_task_slot_reset(*replaced->slot);
  wb::Outcome<wb::MutationSession, std::string> session = wb::wellbeing_mutation_session(handles, *context);
  if (!session) {
    (void)habit_manage_load_failed_dialog(overlays, handles, std::move(habit_uuid), session.error());
    return true;
  }
  HabitLoadRecord load;
  load.context = *context;
  // Copied, not moved, because the uuid is needed again for the job and for the failure dialog.
  load.habit_uuid = habit_uuid;
  // One start: the slot is fresh, so it is never refused.
  if (daxo::Status started =
          spawn_client_task(load.slot, std::string(),
                            load_job(session->session, context->cache_generation, session->write_receipt, habit_uuid));
      !started.ok()) {
    (void)habit_manage_load_failed_dialog(overlays, handles, std::move(habit_uuid), "connection");
    return true;
  }
  {
    std::lock_guard guard(handles.controller->lock);
    attachment(handles.controller->state, true)->manage_load = std::move(load);
  }
  return true;
}

// Frame step that picks up a finished load. It returns at once while there is none, and otherwise
// ends in the settings dialog, a failure dialog or a silent drop.
void habit_manage_dialog_frame(const ov::OverlayHandles& overlays, const wb::WellbeingPageHandles& handles,
                               const HabitColourPickerOpen& open_picker) {
  std::optional<HabitLoadRecord> load;
  {
    std::lock_guard guard(handles.controller->lock);
    HabitManageAttachment* a = attachment(handles.controller->state, false);
    if (!a || !a->manage_load || !a->manage_load->slot->has_outcome()) return;
    // The record is taken out under the lock so that one outcome opens one dialog. The rest runs
    // unlocked, as habit_manage_dialog_open takes the same lock itself.
    load = std::move(a->manage_load);
    a->manage_load.reset();
  }
  // A result from a stale context is dropped without a message, since it no longer belongs to what
  // the user is looking at.
  if (!wb::wellbeing_mutation_context_is_current(*handles.controller, load->context)) {
    client_task_slot_reset(*load->slot);
    return;
  }
  std::optional<ClientTaskOutcome<wb::HabitWithPolicies>> outcome = load->slot->take_outcome();
  if (!outcome) return;
  if (const auto* error = std::get_if<ClientTaskError>(&*outcome)) {
    (void)habit_manage_load_failed_dialog(overlays, handles, load->habit_uuid, error->text);
    return;
  }
  std::optional<HabitManageDraft> draft =
      habit_manage_draft_new(std::move(std::get<wb::HabitWithPolicies>(*outcome)));
  // The task succeeded but no draft could be made from the record, so this is shown like a failed
  // load.
  if (!draft) {
    (void)habit_manage_load_failed_dialog(overlays, handles, load->habit_uuid, wb::kRecordUnavailable);
    return;
  }
  (void)habit_manage_dialog_open(overlays, handles, load->context, std::move(*draft), open_picker);
}

ov::OverlayId habit_manage_load_failed_dialog(const ov::OverlayHandles& overlays, const wb::WellbeingPageHandles& handles,
                                              std::string habit_uuid, std::string_view error) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  std::vector<ov::DialogButtonSpec> buttons;
  ov::DialogButtonSpec close = host::dialog_close_button(theme);
  close.label = text(kClose);
  buttons.push_back(std::move(close));
  ov::DialogButtonSpec refresh;
  refresh.label = text(kRefresh);
  refresh.style = daxo::quorrel_renderer::button_style_from_theme(theme);
  refresh.closes_dialog = true;
  // Handles and uuid are captured by value because the action runs long after this function has
  // returned. Refresh closes this dialog and goes through the whole opening path again.
  refresh.action = [handles, habit_uuid = std::move(habit_uuid)](const ov::OverlayHandles& h, ov::OverlayId,
                                                                 qc::WidgetId) {
    (void)open_habit_manage_dialog(h, handles, habit_uuid);
  };
  buttons.push_back(std::move(refresh));
  ov::DialogOptions frame = host::message_dialog_options(theme);
  frame.title = text(kTitle);
  frame.content = with_detail(kLoadFailed, error);
  frame.buttons = std::move(buttons);
  frame.margins = ov::Edges{12, 12, 12, 12};
  wake_ui_thread();
  return ov::overlay_open(overlays, host::dialog_style_from_theme(), std::move(frame));
}

std::pair<ov::OverlayId, std::shared_ptr<HabitManageDialog>> habit_manage_dialog_open(
    const ov::OverlayHandles& overlays, const wb::WellbeingPageHandles& handles, const wb::MutationContext& context,
    HabitManageDraft draft, HabitColourPickerOpen open_picker) {
  auto dialog = std::make_shared<HabitManageDialog>();
  dialog->context = context;
  dialog->handles = handles;
  dialog->open_picker = std::move(open_picker);
  {
    auto s = dialog->cell.borrow_mut();
    s->draft = std::move(draft);
    // Makes the first frame build the form; the body builder itself creates just the empty column.
    s->rebuild = true;
  }
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  auto button = [&](TextId label, const ov::SharedFlagHandle& enabled, bool closes, bool is_default) {
    return habit_dialog_button(theme, label, enabled, closes, is_default);
  };
  const Weak weak = dialog;
  std::vector<ov::DialogButtonSpec> buttons;
  // Close shuts the dialog by itself, while Delete and Save pass false for `closes`: the dialog
  // must stay up to show progress or an error, and the frame hook closes it on success.
  buttons.push_back(button(kClose, dialog->close_enabled, true, false));
  ov::DialogButtonSpec del = button(kDelete, dialog->delete_enabled, false, false);
  del.action = [weak](const ov::OverlayHandles& h, ov::OverlayId id, qc::WidgetId) {
    if (const Dialog d = weak.lock()) habit_manage_delete_pressed(h, id, d);
  };
  buttons.push_back(std::move(del));
  ov::DialogButtonSpec save = button(kSave, dialog->save_enabled, false, true);
  save.action = [weak](const ov::OverlayHandles&, ov::OverlayId, qc::WidgetId) {
    if (const Dialog d = weak.lock()) habit_manage_save_pressed(*d);
  };
  buttons.push_back(std::move(save));
  ov::DialogOptions o = habit_dialog_options(text(kTitle), std::move(buttons), 600);
  o.content = ov::DialogBodyBuilder([dialog](ov::DialogContext& ctx) -> ov::DialogRefresher {
    dialog->column = habit_dialog_body_column(ctx, 8.0f);
    // The hook owns the dialog while it is open; the dialog holds no
    // overlay handles, so no cycle.
    return [d = dialog](qc::Controller& c, const ov::DialogFrameContext& f) {
      if (dialog_step(*d)) {
        post_close(*f.handles, f.id);
        return;
      }
      bool rebuild = false;
      {
        auto s = d->cell.borrow_mut_named("the Habit Settings dialog's state");
        rebuild = s->rebuild;
        // Cleared before the body is built, so a rebuild asked for during the build is kept for
        // the next frame.
        s->rebuild = false;
      }
      if (rebuild) build_body(c, *d, *f.handles);
      ov::dialog_fit_content_height(c, d->column, f, d->fit);
    };
  });
  ov::OverlaySpec spec = host::dialog_style_from_theme();
  // The gate shares its flag with the Close button, so turning off that one flag during a save
  // blocks both ways of dismissing the dialog.
  spec.close_gate = dialog->close_enabled;
  const ov::OverlayId id = ov::overlay_open(overlays, spec, std::move(o));
  {
    std::lock_guard guard(handles.controller->lock);
    HabitManageAttachment* a = attachment(handles.controller->state, true);
    a->manage_dialog = id;
    a->open_dialog = dialog;
  }
  ov::overlay_on_dismiss(overlays, id, [cell = handles.controller, id] {
    std::lock_guard guard(cell->lock);
    HabitManageAttachment* a = attachment(cell->state, false);
    // Compares ids because a newer dialog may have been recorded by the time this one is
    // dismissed; its id must not be erased.
    if (a && a->manage_dialog == id) a->manage_dialog.reset();
  });
  wake_ui_thread();
  return {id, dialog};
}

void habit_manage_save_pressed(HabitManageDialog& dialog) {
  habit_manage_save_or_delete_task(dialog.handles, dialog.context, dialog.cell, HabitManageOperation::Save);
  // The submit step returns nothing, so busy is the sign that the request was accepted. After a
  // refusal the buttons stay as they were.
  if (dialog.cell.borrow()->busy) {
    // Shut at once: an Escape before the next frame must not close it.
    dialog.close_enabled->set(false);
    dialog.save_enabled->set(false);
    dialog.delete_enabled->set(false);
  }
}

// Asks for confirmation in a second dialog; the delete request is sent from that dialog's Delete
// button.
void habit_manage_delete_pressed(const ov::OverlayHandles& overlays, ov::OverlayId manage_id, const Dialog& dialog) {
  std::string title;
  {
    const auto s = dialog->cell.borrow();
    if (s->busy || s->prepared_request || !s->draft) return;
    // Takes the loaded title, not the edited one: if the stored title is "Read" and the field now
    // says "Read more", the warning names "Read".
    title = s->draft->item.habit.title;
  }
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  auto button = [&](TextId label, int code) {
    ov::DialogButtonSpec b;
    b.label = text(label);
    b.style = daxo::quorrel_renderer::button_style_from_theme(theme);
    b.closes_dialog = true;
    b.action = [weak = Weak(dialog), code](const ov::OverlayHandles&, ov::OverlayId, qc::WidgetId) {
      const Dialog d = weak.lock();
      if (!d || code != kDeleteCode) return;
      // Checked again on the press, because the context may have changed while the confirmation
      // was waiting.
      if (!wb::wellbeing_mutation_context_is_current(*d->handles.controller, d->context)) return;
      habit_manage_save_or_delete_task(d->handles, d->context, d->cell, HabitManageOperation::Delete);
      // Turns the flags off at once, as after Save, so the settings dialog cannot be dismissed or
      // submit again before its next frame.
      if (d->cell.borrow()->busy) {
        d->close_enabled->set(false);
        d->save_enabled->set(false);
        d->delete_enabled->set(false);
      }
    };
    return b;
  };
  std::vector<ov::DialogButtonSpec> buttons;
  buttons.push_back(button(kCancel, 2));
  buttons.push_back(button(kDelete, kDeleteCode));
  ov::DialogOptions o = host::message_dialog_options(theme);
  o.title = text(kTitle);
  o.content = title + "\n\n" + text(kDeleteWarning);
  o.buttons = std::move(buttons);
  o.margins = ov::Edges{12, 12, 12, 12};
  const ov::OverlayId id = ov::overlay_open(overlays, host::dialog_style_from_theme(), std::move(o));
  // The confirmation closes with its dialog.
  ov::overlay_on_dismiss(overlays, manage_id, [weak = ov::WeakOverlayHandles(overlays), id] {
    // Weak handles keep this callback, which the overlay system stores, from keeping that same
    // system alive.
    if (std::optional<ov::OverlayHandles> h = weak.lock()) ov::overlay_close(*h, id);
  });
  wake_ui_thread();
}

}  // namespace daxo_app_shared::habit_dialogs
