/*
 * Loads, shows and submits the answer to a habit for one date. open_checkin_dialog starts a task
 * and parks it in the controller's attachment while a loading dialog watches it; once a result is
 * there, checkin_dialog_frame takes the load and opens the form or the error dialog. The form's
 * widgets and buttons work on one shared model, and form_frame polls a submitted change, sets the
 * button flags and rebuilds the body on request. The attachment is read and changed under the
 * cell's lock, while overlays are opened and closed outside it.
 */
#include "pages/habit_detail/habit_checkin_dialog.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "host/app/date_labels.hpp"
#include "host/app/host_dialogs.hpp"
#include "pages/habit_dialogs/habit_decimal_input.hpp"
#include "pages/wellbeing/wellbeing_dialog_body.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/checkbox/checkbox.hpp"
#include "quorrel_widgets/input_button/input_button.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"

namespace daxo_app_shared::habit_detail {

namespace {

namespace qc = daxo::quorrel_controller;
namespace qt = daxo::quorrel_time;
namespace qtx = daxo::quorrel_widgets::quorrel_text;
namespace qti = daxo::quorrel_widgets::quorrel_text_input;
namespace qcb = daxo::quorrel_widgets::quorrel_checkbox;
namespace qib = daxo::quorrel_widgets::quorrel_input_button;
namespace qb = daxo::quorrel_widgets::quorrel_button;

constexpr TextId kCancel{1, 2}, kSave{1, 3}, kDelete{1, 4}, kClose{1, 1}, kRefresh{1, 8}, kLoading{1, 15},
    kYes{1, 13}, kNo{1, 14}, kAnswerToday{19, 47}, kLoadFailed{19, 15}, kSaveFailed{19, 44}, kSaving{19, 41},
    kPaused{19, 110}, kArchived{19, 111}, kAddAnother{19, 50}, kDayStatus{19, 51}, kPeriodStatus{19, 120},
    kAnswer{19, 49}, kYesNo{19, 20}, kRecordProgress{19, 57}, kGoalNotMet{19, 10}, kSkipped{19, 56},
    kFinished{19, 52}, kRating{19, 22}, kDurationSeconds{19, 54}, kQuantity{19, 21}, kStep{19, 30},
    kSeconds{8, 55}, kNote{19, 53}, kMoreOptions{19, 165}, kFewerOptions{19, 166}, kInvalid{19, 55},
    kDeleteQuestion{19, 58};

constexpr int kDeleteResult = 3;

std::string text(TextId id) { return std::string(ui_text(id)); }
std::string with_detail(TextId id, std::string_view detail) { return text(id) + " (" + std::string(detail) + ")"; }
void wake() { daxo::quorrel_app::runtime::request_ui_wake(); }

// The attachment under the controller lock (made when `create`).
CheckinAttachment* attachment(wb::WellbeingController& c, bool create) {
  // Without `create` an empty attachment casts to null, which the callers take as no load and no
  // form.
  if (!c.checkin_dialog && create) c.checkin_dialog = std::make_unique<CheckinAttachment>();
  return dynamic_cast<CheckinAttachment*>(c.checkin_dialog.get());
}

// Moves the load out under the lock, so of two callers only one gets it and can then work on its
// slot unlocked. With `only_for`, the load must already record that very overlay id; a load whose
// dialog is not open yet does not match. Without it, whatever load is there is taken.
std::optional<CheckinLoad> take_load(const wb::WellbeingControllerCell& cell,
                                     std::optional<ov::OverlayId> only_for = std::nullopt) {
  std::lock_guard guard(cell.lock);
  // The cell arrives const although its attachment is about to change; the lock taken above is
  // what guards that change.
  auto& state = const_cast<wb::WellbeingController&>(cell.state);
  CheckinAttachment* a = attachment(state, false);
  if (!a || !a->load) return std::nullopt;
  if (only_for && a->load->overlay != only_for) return std::nullopt;
  std::optional<CheckinLoad> load = std::move(a->load);
  // A moved-from optional still counts as filled, so without this reset the attachment would go on
  // reporting a load.
  a->load.reset();
  return load;
}

qc::LayoutParams control_row(float height = 0) { return wb::wellbeing_control_row(height); }

void add_text(qc::Controller& c, qc::WidgetId column, std::string line) {
  wb::wellbeing_add_text_widget(c, column, std::move(line));
}

using Model = std::shared_ptr<CheckinDialogModel>;
using WeakModel = std::weak_ptr<CheckinDialogModel>;

// False while a change is in flight, and also after one failed and its request was kept. Widgets
// still on screen can then call change() without effect.
bool editable(const CheckinDialogModel& m) { return !m.submitted && !m.pending_request; }

// A change of the model by a field; `rebuild` when what is shown changes.
template <class F>
void change(const WeakModel& weak, bool rebuild, F&& f) {
  // A callback can come late, after its form has gone or its request has been handed over; both
  // cases end here without touching the model.
  const Model m = weak.lock();
  if (!m || !editable(*m)) return;
  f(*m);
  if (rebuild) {
    // The rebuild removes the widget whose callback is running right now, so it is only requested
    // here and left to form_frame.
    m->needs_rebuild = true;
    wake();
  }
}

// A list picker whose chosen value goes to `apply`; other events are dropped.
// A locked one shows its value, dimmed, and opens nothing.
void add_picker(qc::Controller& c, qc::WidgetId column, const ov::OverlayHandles& overlays, TextId label,
                std::vector<qib::PickerOption> options, std::string value,
                std::function<void(CheckinDialogModel&, const std::string&)> apply, const WeakModel& weak,
                bool locked) {
  qib::QuorrelInputButton b;
  b.label = text(label);
  b = qib::input_button_with_options(std::move(b), text(label), std::move(options));
  *b.value.borrow_mut() = std::move(value);
  b.overlay = overlays;
  b.enabled = !locked;
  b.on_change = qib::ChangeCallback(std::function<void(qib::InputButtonEvent)>(
      [weak, apply = std::move(apply)](qib::InputButtonEvent event) {
        const auto* chosen = std::get_if<qib::OptionChosen>(&event);
        if (!chosen) return;
        change(weak, true, [&](CheckinDialogModel& m) { apply(m, chosen->value); });
      }));
  qc::controller_add_child_widget(c, column, {}, control_row(), std::make_unique<qib::QuorrelInputButton>(std::move(b)));
}

void add_checkbox(qc::Controller& c, qc::WidgetId column, std::string label, bool checked,
                  std::function<void(CheckinDialogModel&, bool)> apply, const WeakModel& weak, bool locked) {
  std::unique_ptr<qcb::QuorrelCheckbox> box = qcb::QuorrelCheckbox::make(checked);
  box->label = std::move(label);
  box->enabled = !locked;
  box->on_change = [weak, apply = std::move(apply)](bool value) {
    change(weak, true, [&](CheckinDialogModel& m) { apply(m, value); });
  };
  qc::controller_add_child_widget(c, column, {}, control_row(), std::move(box));
}

// A locked input shows its text, which can be selected and copied, not changed.
void add_input(qc::Controller& c, qc::WidgetId column, std::string caption, const std::string& value,
               std::optional<std::string_view> numeric_extra, float height,
               std::function<void(CheckinDialogModel&, std::string)> apply, const WeakModel& weak, bool locked) {
  add_text(c, column, std::move(caption));
  qti::QuorrelTextInput input = qti::QuorrelTextInput().with_text(value).with_read_only(locked).with_on_change(
      [weak, apply = std::move(apply)](std::string t) {
        // No rebuild on typing: it would replace the input in the middle of the edit, and the
        // input already shows its own text.
        change(weak, false, [&](CheckinDialogModel& m) { apply(m, std::move(t)); });
      });
  // The note passes nullopt and so takes text of any kind; number fields pass the extra characters
  // for the filter.
  if (numeric_extra) input = std::move(input).with_numeric_filter(*numeric_extra);
  // A height above zero also makes the input multiline, as for the note with 104; the value field
  // passes 0 and stays on one line.
  if (height > 0) input = std::move(input).with_multiline(true);
  qc::controller_add_child_widget(c, column, {}, control_row(height), std::make_unique<qti::QuorrelTextInput>(std::move(input)));
}

bool is_known_zone(const std::string& name) { return qt::find_time_zone(name) != nullptr; }

std::string observation_label(const wb::Entry& e, const wb::Policy& policy) {
  std::string value = e.value;
  std::string unit = policy.answer.unit;
  if (policy.answer.kind == "duration") {
    value = habit_dialogs::duration_ms_to_seconds_text(e.value).value_or(e.value);
    unit = text(kSeconds);
  }
  std::string label(daxo::trim_unicode_whitespace(value + " " + unit));
  // A time below 1, an unknown zone or an empty formatting result leaves the label without a time
  // instead of showing a wrong one.
  if (e.occurred_at_ms >= 1 && is_known_zone(policy.time_zone)) {
    const std::string time =
        host::format_local_date_label("%H:%M", qt::find_time_zone(policy.time_zone), e.occurred_at_ms);
    if (!time.empty()) label += " \u00b7 " + time;
  }
  return label;
}

// The day before a "%Y-%m-%d" text, or "" when there is none.
std::string day_before(const std::string& date) {
  // Only canonical dates are parsed; the step back is made on the parsed day, so it crosses month
  // ends: "2024-03-01" gives "2024-02-29".
  if (!wb::is_canonical_date(date)) return {};
  const auto day = qt::parse_date_text(date);
  if (!day) return {};
  return qt::format_date_text(*day - 1);
}

}  // namespace

// ------------------------------------------------------------------ load state

void CheckinAttachment::discard() {
  // Takes no lock of its own, unlike the functions below, and does nothing without a load.
  if (load) client_task_slot_reset(*load->slot);
}

// Only looks: the outcome stays in the slot for checkin_dialog_frame, so the loading dialog's hook
// may ask again and again.
bool checkin_load_has_result(const wb::WellbeingControllerCell& cell) {
  std::lock_guard guard(cell.lock);
  const auto* a = dynamic_cast<const CheckinAttachment*>(cell.state.checkin_dialog.get());
  return a && a->load && a->load->slot->has_outcome();
}

bool checkin_load_present(const wb::WellbeingControllerCell& cell) {
  std::lock_guard guard(cell.lock);
  const auto* a = dynamic_cast<const CheckinAttachment*>(cell.state.checkin_dialog.get());
  return a && a->load;
}

// The id set by checkin_form_dialog_open and removed when that form is dismissed.
// open_checkin_dialog does not rely on it alone but also asks the overlay runtime whether the
// overlay is open.
std::optional<ov::OverlayId> checkin_form_overlay(const wb::WellbeingControllerCell& cell) {
  std::lock_guard guard(cell.lock);
  const auto* a = dynamic_cast<const CheckinAttachment*>(cell.state.checkin_dialog.get());
  return a ? a->overlay : std::nullopt;
}

// take_load has released the lock by the time the slot is reset.
void checkin_load_clear(const wb::WellbeingControllerCell& cell) {
  if (std::optional<CheckinLoad> load = take_load(cell)) client_task_slot_reset(*load->slot);
}

// The id keeps a late dismissal of an old loading dialog from dropping a newer load that belongs
// to another dialog.
void checkin_load_clear_for_overlay(const wb::WellbeingControllerCell& cell, ov::OverlayId id) {
  if (std::optional<CheckinLoad> load = take_load(cell, id)) client_task_slot_reset(*load->slot);
}

// ------------------------------------------------------------------ opening

namespace {

// Ties a new loading dialog to the load already parked in the attachment. The overlay id goes into
// the load, the hook watches for the result, and Cancel or a dismissal drops the load. The load
// has to be stored before this call, since a dialog that finds none to claim is closed again.
void open_loading_dialog(const ov::OverlayHandles& overlays, const WellbeingPageHandles& handles) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  const std::shared_ptr<wb::WellbeingControllerCell> cell = handles.controller;
  ov::DialogButtonSpec cancel;
  cancel.label = text(kCancel);
  cancel.style = daxo::quorrel_renderer::button_style_from_theme(theme);
  cancel.closes_dialog = true;
  cancel.action = [cell](const ov::OverlayHandles&, ov::OverlayId id, qc::WidgetId) {
    checkin_load_clear_for_overlay(*cell, id);
  };
  host::DialogDescription description;
  description.actions.push_back(std::move(cancel));
  ov::status_text_set(*description.message, text(kLoading));
  // Shared, so that copies of the hook agree and the completion is posted once, however often the
  // hook runs.
  auto done = std::make_shared<bool>(false);
  description.hook = [handles, done](const ov::OverlayHandles& h, ov::OverlayId id) {
    if (*done) return;
    std::optional<MutationContext> context;
    {
      // The context is copied out in a scope of its own because checkin_load_has_result, called
      // below, takes the same non-recursive mutex and would deadlock under this guard.
      std::lock_guard guard(handles.controller->lock);
      const auto* a = dynamic_cast<const CheckinAttachment*>(handles.controller->state.checkin_dialog.get());
      if (a && a->load && a->load->overlay == id) context = a->load->context;
    }
    // Keeps waiting only while the load belongs to this dialog, its context is current and no
    // result has come. A change in one of these ends the wait.
    if (context && wb::wellbeing_mutation_context_is_current(*handles.controller, *context) &&
        !checkin_load_has_result(*handles.controller))
      return;
    *done = true;
    // Overlays are opened and closed from a completion job, not from the hook itself. The job
    // reads the load again, since Cancel may have taken it after the hook looked.
    ov::overlay_post_completion(h, [handles, id](const ov::OverlayHandles& hh) {
      std::optional<MutationContext> current;
      {
        std::lock_guard guard(handles.controller->lock);
        const auto* a = dynamic_cast<const CheckinAttachment*>(handles.controller->state.checkin_dialog.get());
        if (a && a->load && a->load->overlay == id) current = a->load->context;
      }
      if (current && wb::wellbeing_mutation_context_is_current(*handles.controller, *current)) {
        checkin_dialog_frame(hh, handles);
      } else {
        checkin_load_clear(*handles.controller);
      }
      // checkin_dialog_frame closes the dialog recorded in the load, but the other branch closes
      // nothing, so the close stands here for both.
      ov::overlay_close(hh, id);
    });
    wake();
  };
  ov::OverlaySpec style = host::dialog_style_from_theme();
  // A stray tap outside must not abandon the load; the user leaves through Cancel, whose action
  // drops it.
  style.dismissible = false;
  style.dismiss_on_outside_tap = false;
  const ov::OverlayId id = host::overlay_open_standard_dialog(overlays, std::move(style), std::move(description));
  bool kept = false;
  {
    std::lock_guard guard(cell->lock);
    CheckinAttachment* a = attachment(cell->state, false);
    // The id is known only after the dialog is open, so the load is claimed afterwards. It must
    // still be there and must not have a dialog yet; otherwise the one just opened has nothing to
    // wait for and is closed.
    if (a && a->load && !a->load->overlay) {
      a->load->overlay = id;
      kept = true;
    }
  }
  if (!kept) {
    ov::overlay_close(overlays, id);
    return;
  }
  // Covers a dismissal that did not go through Cancel. After Cancel this finds no load with the id
  // and does nothing.
  ov::overlay_on_dismiss(overlays, id, [cell, id] { checkin_load_clear_for_overlay(*cell, id); });
}

}  // namespace

void open_checkin_dialog(const ov::OverlayHandles& overlays, const WellbeingPageHandles& handles,
                         std::string habit_uuid, std::string date) {
  // Returns without a dialog when there is no mutation context, when the date is not canonical, or
  // when a form is already open.
  std::optional<MutationContext> context = wb::wellbeing_mutation_context(*handles.controller);
  if (!context || !wb::is_canonical_iso_date(date)) return;
  if (std::optional<ov::OverlayId> form = checkin_form_overlay(*handles.controller);
      form && ov::overlay_is_open(overlays, *form))
    return;
  std::optional<CheckinLoad> replaced;
  {
    std::lock_guard guard(handles.controller->lock);
    CheckinAttachment* a = attachment(handles.controller->state, true);
    // A second request for the same context, habit and date leaves the running load alone. A
    // difference in one of the three, such as another date of the same habit, replaces it.
    if (a->load && a->load->context == *context && a->load->habit_uuid == habit_uuid && a->load->date == date) return;
    replaced = std::move(a->load);
    a->load.reset();
  }
  // The cleanup waits until the lock is released, because the old dialog's dismissal handler takes
  // that lock too. The old load has left the attachment by now, so that handler finds nothing to
  // drop.
  if (replaced) {
    client_task_slot_reset(*replaced->slot);
    if (replaced->overlay) ov::overlay_close(overlays, *replaced->overlay);
  }
  wb::Outcome<wb::MutationSession, std::string> session = wb::wellbeing_mutation_session(handles, *context);
  if (!session) {
    checkin_error_dialog_open(overlays, handles, std::move(habit_uuid), std::move(date), session.error());
    return;
  }
  CheckinLoad load;
  load.context = *context;
  // Copied rather than moved: if the task fails to start, the error dialog still needs habit and
  // date for its Refresh button.
  load.habit_uuid = habit_uuid;
  load.date = date;
  wb::EntryContextInput input;
  input.account_uuid = context->owner_uuid;
  input.generation = context->cache_generation;
  input.write_receipt = session->write_receipt;
  input.habit_uuid = habit_uuid;
  input.date = date;
  input.credentials = session->session;
  // The load is parked only after the task has started, so a failed start leaves nothing in the
  // attachment for a dialog to wait on.
  if (daxo::Status started = wb::wellbeing_entry_context_task(load.slot, std::move(input)); !started.ok()) {
    checkin_error_dialog_open(overlays, handles, std::move(habit_uuid), std::move(date), started.error().message());
    return;
  }
  {
    std::lock_guard guard(handles.controller->lock);
    // Has to come before open_loading_dialog, which looks for this load to write its overlay id
    // into.
    attachment(handles.controller->state, true)->load = std::move(load);
  }
  open_loading_dialog(overlays, handles);
}

ov::OverlayId checkin_error_dialog_open(const ov::OverlayHandles& overlays, const WellbeingPageHandles& handles,
                                        std::string habit_uuid, std::string date, std::string_view error) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  std::vector<ov::DialogButtonSpec> buttons;
  ov::DialogButtonSpec close = host::dialog_close_button(theme);
  close.label = text(kClose);
  buttons.push_back(std::move(close));
  ov::DialogButtonSpec refresh;
  refresh.label = text(kRefresh);
  refresh.style = daxo::quorrel_renderer::button_style_from_theme(theme);
  refresh.closes_dialog = true;
  // Goes through the whole opening again, so the retry asks for a current context and a new
  // session instead of reusing those that failed.
  refresh.action = [handles, habit_uuid, date](const ov::OverlayHandles& h, ov::OverlayId, qc::WidgetId) {
    open_checkin_dialog(h, handles, habit_uuid, date);
  };
  buttons.push_back(std::move(refresh));
  // The message dialog's frame: the message in the theme's text size.
  ov::DialogOptions frame = host::message_dialog_options(theme);
  frame.title = text(kAnswerToday);
  frame.content = text(kLoadFailed) + " (" + std::string(error) + ")";
  frame.buttons = std::move(buttons);
  frame.margins = ov::Edges{12, 12, 12, 12};
  wake();
  return ov::overlay_open(overlays, host::dialog_style_from_theme(), std::move(frame));
}

// ------------------------------------------------------------------ the form

std::shared_ptr<CheckinDialogModel> checkin_model_new(std::string date, wb::EntryContext context) {
  auto m = std::make_shared<CheckinDialogModel>();
  m->date = std::move(date);
  m->entry_key = checkin_entry_key(context);
  // The form edits a clone. The context kept beside it stays as loaded, so that picking another
  // answer can build a new draft from it.
  m->form = habit_dialogs::checkin_form_from_entry(habit_dialogs::checkin_draft_clone(context), m->entry_key);
  // Moved last, since both the key and the draft above are taken from it.
  m->context = std::move(context);
  return m;
}

namespace {

// A draft that was never saved has no record with its uuid, so there is nothing to delete and the
// Delete button stays off.
bool form_entry_stored(const CheckinDialogModel& m) {
  return m.form && checkin_stored_entry(m.form->context.records, m.form->entry.uuid).has_value();
}

// Also false when no request is kept, so callers that must tell "none" from "a save" test
// pending_request as well.
bool pending_is_delete(const CheckinDialogModel& m) { return m.pending_request && m.pending_request->api == kDeleteHabitLog; }

// Empties the column and builds it again from the model: first the message, then either the saving
// line, the paused or archived line, or the fields. It runs from form_frame and not from a
// widget's callback, because it destroys the widgets. The fields hold the model weakly, so a
// widget does not keep a closed form's model alive.
void build_body(qc::Controller& c, qc::WidgetId column, const ov::OverlayHandles& overlays, const Model& model) {
  for (qc::WidgetId child : qc::controller_copy_child_ids(c, column)) qc::controller_remove_widget(c, child);
  const CheckinDialogModel& m = *model;
  const WeakModel weak = model;
  if (!m.message.empty()) add_text(c, column, m.message);
  if (m.submitted) {
    add_text(c, column, text(kSaving));
    return;
  }
  // A request kept after a failed save: the draft it carries stays on
  // screen, locked, since the retry sends that very request.
  const bool locked = m.pending_request.has_value();
  if (!m.form) {
    // Without a form an active policy, or a missing context, leaves just the message. States other
    // than "active" and "paused" are shown as archived.
    if (!m.context || m.context->policy.state == "active") return;
    add_text(c, column, text(m.context->policy.state == "paused" ? kPaused : kArchived));
    return;
  }
  // These references point into the model's form, which picking another answer replaces as a
  // whole. They are good for this build only, so the callbacks look the form up again.
  const CheckinForm& form = *m.form;
  const wb::EntryContext& ctx = form.context;
  const wb::Policy& policy = ctx.policy;
  const std::string& kind = policy.answer.kind;
  const bool observation_kind = is_observation_kind(kind);
  const bool active = policy.state == "active";
  // The status choices stay out of the way until the options are expanded, unless the entry being
  // edited is itself such a status; it then has to remain in the list as the selected one.
  const bool show_status = m.options_expanded || m.entry_key == "period" || (observation_kind && m.entry_key == "day");
  add_text(c, column, policy.time_zone);
  if (!ctx.habit.question.empty()) add_text(c, column, ctx.habit.question);

  std::vector<qib::PickerOption> choices;
  std::vector<wb::Entry> observations = checkin_observation_entries(ctx);
  sort_entries_by_time(observations);
  for (const wb::Entry& e : observations) choices.push_back({observation_label(e, policy), e.uuid});
  // "new", "day" and "period" share one key space with the entry uuids: the chosen key goes to
  // checkin_form_from_entry unchanged.
  if (observation_kind && active) choices.push_back({text(kAddAnother), "new"});
  // Under a policy that is not active, nothing new is offered: the day and the period appear only
  // if an entry for them exists. The period is judged by its own policy, not by the habit's.
  if ((!observation_kind || show_status) && (active || checkin_has_stable_entry(ctx, "day", ctx.date)))
    choices.push_back({text(kDayStatus), "day"});
  if (show_status && ctx.period &&
      (ctx.period->policy.state == "active" || checkin_has_stable_entry(ctx, "period", ctx.period->start)))
    choices.push_back({text(kPeriodStatus), "period"});
  // A single choice needs no picker. An active observation habit without observations has only
  // "new" while the options are collapsed; with one observation there are two choices and the
  // picker appears.
  if (choices.size() >= 2) {
    add_picker(c, column, overlays, kAnswer, std::move(choices), m.entry_key,
               [](CheckinDialogModel& mm, const std::string& key) {
                 if (!mm.context) return;
                 // The draft is made anew from the loaded context, so unsaved edits to the answer
                 // shown before are dropped. The draft and its key have to change together.
                 mm.form = habit_dialogs::checkin_form_from_entry(habit_dialogs::checkin_draft_clone(*mm.context), key);
                 mm.entry_key = key;
               },
               weak, locked);
  }

  const wb::Entry& entry = form.entry;
  if (entry.kind == "period" && ctx.period) {
    // The period's end is taken as the first day after it: a period from 2024-05-06 to 2024-05-13
    // is shown as running through the 12th.
    auto line = std::make_unique<qtx::QuorrelText>(habit_dialogs::checkin_date_label(ctx.period->start) + " \u2013 " +
                                                   habit_dialogs::checkin_date_label(day_before(ctx.period->end)) +
                                                   " \u00b7 " + ctx.period->policy.time_zone);
    line->font_size = 13;
    line->line_height = 19;
    line->colour = appthemes::current_theme().text.word;
    qc::controller_add_child_widget(c, column, {}, {}, std::move(line));
  } else if (entry.kind == "day" && kind == "checklist") {
    for (const wb::ChecklistItem& item : policy.checklist) {
      const bool ticked = std::find(entry.checked.begin(), entry.checked.end(), item.uuid) != entry.checked.end();
      add_checkbox(c, column, item.title, ticked,
                   [uuid = item.uuid](CheckinDialogModel& mm, bool on) {
                     if (!mm.form) return;
                     auto& checked = mm.form->entry.checked;
                     // Erasing before adding keeps each uuid in the list at most once, even if the
                     // same tick arrives twice.
                     checked.erase(std::remove(checked.begin(), checked.end(), uuid), checked.end());
                     if (on) checked.push_back(uuid);
                   },
                   weak, locked);
    }
  } else if (entry.kind == "day" && kind == "boolean") {
    // An unanswered question passes an empty value, which matches neither option, so nothing is
    // claimed on the user's behalf.
    add_picker(c, column, overlays, kYesNo, {{text(kYes), "true"}, {text(kNo), "false"}},
               entry.boolean ? (*entry.boolean ? "true" : "false") : "",
               [](CheckinDialogModel& mm, const std::string& v) {
                 if (!mm.form) return;
                 mm.form->entry.boolean = v == "true" ? std::optional<bool>(true)
                                          : v == "false" ? std::optional<bool>(false)
                                                         : std::nullopt;
               },
               weak, locked);
  }

  // A period has its status fields at all times. A day gets them when the options are expanded,
  // when the habit is of an observation kind, or when a status or the finished mark is already
  // set, so that a recorded status is not hidden by collapsed options.
  if ((entry.kind == "day" || entry.kind == "period") &&
      (entry.kind == "period" || m.options_expanded || entry.reporting_complete || !entry.status.empty() ||
       observation_kind)) {
    // The empty string is the ordinary state, in which progress is recorded and no status is set.
    std::vector<qib::PickerOption> statuses = {{text(kRecordProgress), ""}, {text(kGoalNotMet), "failed"}};
    // A day under a "quota" schedule cannot be skipped; its period can, and so can a day under
    // another schedule.
    if (!(entry.kind == "day" && policy.schedule.mode == "quota")) statuses.push_back({text(kSkipped), "skipped"});
    add_picker(c, column, overlays, entry.kind == "period" ? kPeriodStatus : kDayStatus, std::move(statuses),
               entry.status,
               [](CheckinDialogModel& mm, const std::string& v) {
                 if (mm.form) mm.form->entry.status = v;
               },
               weak, locked);
    add_checkbox(c, column, text(kFinished), entry.reporting_complete,
                 [](CheckinDialogModel& mm, bool on) {
                   if (mm.form) mm.form->entry.reporting_complete = on;
                 },
                 weak, locked);
  }

  if (entry.kind == "observation" || (entry.kind == "day" && kind == "rating")) {
    std::string label = text(kind == "rating" ? kRating : kind == "duration" ? kDurationSeconds : kQuantity);
    // A duration is entered in seconds whatever the policy says, so its unit and currency are not
    // added to the label.
    if (kind != "duration") {
      if (!policy.answer.unit.empty()) label += " \u00b7 " + policy.answer.unit;
      if (!policy.answer.currency.empty()) label += " \u00b7 " + policy.answer.currency;
    }
    if (kind == "rating") {
      label += " \u00b7 " + policy.answer.minimum + "\u2013" + policy.answer.maximum + " \u00b7 " + text(kStep) + " " +
               policy.answer.step;
    }
    add_input(c, column, std::move(label), form.value_text, kind == "rating" ? "-" : ".-", 0,
              [](CheckinDialogModel& mm, std::string t) {
                // The text is stored as typed, without a check. Whether it makes a valid answer
                // comes out in checkin_submit, when the request is built from the form.
                if (mm.form) mm.form->value_text = std::move(t);
              },
              weak, locked);
  }
  add_input(c, column, text(kNote), entry.note, std::nullopt, 104,
            [](CheckinDialogModel& mm, std::string t) {
              if (mm.form) mm.form->entry.note = std::move(t);
            },
            weak, locked);
  auto more = qb::QuorrelButton::make(text(m.options_expanded ? kFewerOptions : kMoreOptions));
  more->enabled = locked ? 0 : 1;
  more->on_click = [weak](qc::Vec2, const qc::LayoutRect&) {
    change(weak, true, [](CheckinDialogModel& mm) { mm.options_expanded = !mm.options_expanded; });
  };
  qc::controller_add_child_widget(c, column, {}, control_row(), std::move(more));
}

// form_frame calls this with mostly unchanged values. Waking the UI without a change would make
// each frame ask for another one.
void set_flag(const ov::SharedFlagHandle& flag, bool value) {
  if (flag->get() == value) return;
  flag->set(value);
  wake();
}

// Copies share the same flags, so the buttons, the close gate and form_frame see one state. `idle`
// starts out true and serves both as Cancel's enabled flag and as the form's close gate; the other
// two handles are filled by checkin_form_dialog_open before use.
struct FormFlags {
  ov::SharedFlagHandle idle = ov::shared_flag_new(true);
  ov::SharedFlagHandle delete_enabled;
  ov::SharedFlagHandle save_enabled;
};

// The close is posted because the caller is in the middle of the frame that draws this dialog. The
// id is copied, as the job runs after the frame context is out of use.
void close_posted(const ov::DialogFrameContext& f) {
  ov::overlay_post_completion(*f.handles, [id = f.id](const ov::OverlayHandles& h) { ov::overlay_close(h, id); });
  wake();
}

// The form's frame: its context's currency, the handed-over change's state,
// the buttons' flags, the body.
void form_frame(qc::Controller& c, const ov::DialogFrameContext& f, const WellbeingPageHandles& handles,
                const MutationContext& context, const Model& model, const FormFlags& flags, qc::WidgetId column,
                ov::DialogContentFit& fit) {
  CheckinDialogModel& m = *model;
  if (!wb::wellbeing_mutation_context_is_current(*handles.controller, context)) {
    // `idle` is the form's close gate and is false while a change is in flight, so it is raised
    // before the close is posted.
    flags.idle->set(true);
    close_posted(f);
    return;
  }
  if (m.submitted) {
    // Three answers are possible: true means the change is through and the form closes, false
    // means it is still running and the form waits, and an error ends the wait with a message.
    wb::Outcome<bool, std::string> state = wb::wellbeing_mutation_pending_state(
        handles, context, m.pending_request ? m.pending_request->operation_uuid : std::string());
    if (state && *state) {
      flags.idle->set(true);
      close_posted(f);
      return;
    }
    if (!state) {
      // pending_request is left in place, so the fields stay locked and Save or Delete can send
      // the same request again.
      m.submitted = false;
      m.needs_rebuild = true;
      m.message = with_detail(kSaveFailed, state.error());
    }
  }
  set_flag(flags.idle, !m.submitted);
  // A kept request leaves on only the button that can repeat it: after a failed delete that is
  // Delete, after a failed save it is Save. During a submit both are off.
  set_flag(flags.delete_enabled,
           !m.submitted && m.form && form_entry_stored(m) && (!m.pending_request || pending_is_delete(m)));
  set_flag(flags.save_enabled, !m.submitted && m.form && (!m.pending_request || !pending_is_delete(m)));
  if (m.needs_rebuild) {
    // Cleared before the build, so one request leads to one rebuild.
    m.needs_rebuild = false;
    build_body(c, column, *f.handles, model);
  }
  ov::dialog_fit_content_height(c, column, f, fit);
}

void open_delete_confirmation(const ov::OverlayHandles& overlays, ov::OverlayId form_id,
                              const WellbeingPageHandles& handles, const MutationContext& context, const Model& model) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  std::vector<ov::DialogButtonSpec> buttons;
  ov::DialogButtonSpec cancel;
  cancel.label = text(kCancel);
  cancel.style = daxo::quorrel_renderer::button_style_from_theme(theme);
  cancel.closes_dialog = true;
  buttons.push_back(std::move(cancel));
  ov::DialogButtonSpec confirm;
  confirm.label = text(kDelete);
  confirm.style = daxo::quorrel_renderer::button_style_from_theme(theme);
  confirm.closes_dialog = true;
  const WeakModel weak = model;
  confirm.action = [handles, context, weak](const ov::OverlayHandles&, ov::OverlayId, qc::WidgetId) {
    // The model is held weakly: if the form has gone while the question was open, confirming does
    // nothing.
    if (const Model m = weak.lock()) checkin_submit(handles, context, *m, true);
  };
  buttons.push_back(std::move(confirm));
  ov::DialogOptions o = host::message_dialog_options(theme);
  o.title = text(kDelete);
  o.content = text(kDeleteQuestion);
  o.buttons = std::move(buttons);
  const ov::OverlayId id = ov::overlay_open(overlays, host::dialog_style_from_theme(), std::move(o));
  // The confirmation closes with its form.
  ov::overlay_on_dismiss(overlays, form_id, [weak = ov::WeakOverlayHandles(overlays), id] {
    // With weak handles the handler does not keep the overlay runtime alive; if the runtime has
    // gone, there is nothing left to close.
    if (std::optional<ov::OverlayHandles> h = weak.lock()) ov::overlay_close(*h, id);
  });
  wake();
}

}  // namespace

ov::OverlayId checkin_form_dialog_open(const ov::OverlayHandles& overlays, const WellbeingPageHandles& handles,
                                       const MutationContext& context, std::shared_ptr<CheckinDialogModel> model) {
  // Opens the form over the model and records its overlay id, which keeps open_checkin_dialog from
  // opening a second one. The body's closures own the model for as long as the dialog holds them;
  // the button actions reach it through a weak pointer.
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  FormFlags flags;
  // For a fresh model these are the values form_frame would work out, so the buttons are right
  // from the start.
  flags.delete_enabled = ov::shared_flag_new(form_entry_stored(*model));
  flags.save_enabled = ov::shared_flag_new(model->form.has_value());
  auto button = [&](TextId label, const ov::SharedFlagHandle& enabled, bool closes, bool is_default) {
    ov::DialogButtonSpec b;
    b.label = text(label);
    b.style = daxo::quorrel_renderer::button_style_from_theme(theme);
    b.enabled = enabled;
    b.closes_dialog = closes;
    b.is_default = is_default;
    return b;
  };
  const WeakModel weak = model;
  std::vector<ov::DialogButtonSpec> buttons;
  buttons.push_back(button(kCancel, flags.idle, true, false));
  // Delete and Save leave the dialog open when clicked. It stays until form_frame sees the change
  // go through, so a failure can be shown and retried in place.
  ov::DialogButtonSpec del = button(kDelete, flags.delete_enabled, false, false);
  del.action = [handles, context, weak](const ov::OverlayHandles& h, ov::OverlayId id, qc::WidgetId) {
    const Model m = weak.lock();
    // The conditions are tested again here, since the button's flag is only brought up to date
    // when a frame runs.
    if (!m || m->submitted || !m->form || !form_entry_stored(*m)) return;
    if (m->pending_request) {
      // A delete that was confirmed and then failed is repeated without asking again. A kept save
      // is not Delete's to send, so the click is ignored.
      if (pending_is_delete(*m)) checkin_submit(handles, context, *m, true);
      return;
    }
    open_delete_confirmation(h, id, handles, context, m);
  };
  buttons.push_back(std::move(del));
  ov::DialogButtonSpec save = button(kSave, flags.save_enabled, false, true);
  save.action = [handles, context, weak](const ov::OverlayHandles&, ov::OverlayId, qc::WidgetId) {
    if (const Model m = weak.lock()) checkin_submit(handles, context, *m, false);
  };
  buttons.push_back(std::move(save));

  // The date alone fits the title on one line; the zone heads the body.
  ov::DialogOptions o = host::standard_dialog_frame(habit_dialogs::checkin_date_label(model->date), std::move(buttons));
  o.margins = ov::Edges{12, 12, 12, 12};
  o.min_size = ov::Size2{260, 0};
  o.max_size = ov::Size2{560, 0};
  o.content = ov::DialogBodyBuilder([handles, context, model, flags](ov::DialogContext& dc) -> ov::DialogRefresher {
    qc::Controller& c = dc.controller;
    ov::FlexRecord record;
    record.spacing = 6.0f;
    record.cross_alignment = ov::kCrossStretch;
    record.vertical = true;
    qc::LayoutParams fill;
    fill.flex = 1.0f;
    const qc::WidgetId column =
        qc::controller_add_child_widget(c, dc.body, qc::LayoutRect{}, fill, std::make_unique<ov::QuorrelColumn>(record));
    dc.cells.borrow_mut()->content_root = column;
    // Created once and captured by the refresher, so the fitting state lasts from frame to frame.
    auto fit = std::make_shared<ov::DialogContentFit>();
    // The column is still empty at this point; form_frame fills it when the model's needs_rebuild
    // is set.
    return [handles, context, model, flags, column, fit](qc::Controller& cc, const ov::DialogFrameContext& f) {
      form_frame(cc, f, handles, context, model, flags, column, *fit);
    };
  });
  ov::OverlaySpec spec = host::dialog_style_from_theme();
  spec.close_gate = flags.idle;
  const ov::OverlayId id = ov::overlay_open(overlays, spec, std::move(o));
  {
    std::lock_guard guard(handles.controller->lock);
    attachment(handles.controller->state, true)->overlay = id;
  }
  const std::shared_ptr<wb::WellbeingControllerCell> cell = handles.controller;
  ov::overlay_on_dismiss(overlays, id, [cell, id] {
    std::lock_guard guard(cell->lock);
    CheckinAttachment* a = attachment(cell->state, false);
    // The ids are compared so that a late dismissal of an older form does not erase the id of a
    // newer one.
    if (a && a->overlay == id) a->overlay.reset();
  });
  wake();
  return id;
}

void checkin_dialog_frame(const ov::OverlayHandles& overlays, const WellbeingPageHandles& handles) {
  // Leaves a load that is still running in place. Past this point the load is taken out, whatever
  // the result turns out to be.
  if (!checkin_load_has_result(*handles.controller)) return;
  std::optional<CheckinLoad> load = take_load(*handles.controller);
  // The lock is released between the look above and the take, so another caller may have emptied
  // the attachment in the meantime.
  if (!load) return;
  if (load->overlay) ov::overlay_close(overlays, *load->overlay);
  // A result for a context that is no longer current is dropped without a dialog, since a form
  // built from it could not be submitted.
  if (!wb::wellbeing_mutation_context_is_current(*handles.controller, load->context)) {
    client_task_slot_reset(*load->slot);
    return;
  }
  std::optional<ClientTaskOutcome<wb::EntryContext>> outcome = load->slot->take_outcome();
  if (!outcome) return;
  if (auto* error = std::get_if<ClientTaskError>(&*outcome)) {
    checkin_error_dialog_open(overlays, handles, load->habit_uuid, load->date, error->text);
    return;
  }
  (void)checkin_form_dialog_open(overlays, handles, load->context,
                                 checkin_model_new(load->date, std::move(std::get<wb::EntryContext>(*outcome))));
}

// Builds a request from the form, or clones the one kept from a failed attempt, and hands it over.
// Success here means only that the change was accepted: `submitted` is set, and form_frame then
// polls for the outcome. A rejection or an invalid form puts a message in the body and leaves the
// dialog open.
void checkin_submit(const WellbeingPageHandles& handles, const MutationContext& context, CheckinDialogModel& m,
                    bool remove) {
  if (m.submitted || !wb::wellbeing_mutation_context_is_current(*handles.controller, context)) return;
  std::optional<wb::WellbeingRequest> request;
  const bool kept = m.pending_request.has_value();
  if (kept) {
    // A kept request can be repeated but not turned into the other kind: a save waiting for its
    // retry refuses a delete, and the reverse.
    if (pending_is_delete(m) != remove) return;
    request = wb::wellbeing_request_clone(*m.pending_request);
  } else if (m.form) {
    // Yields no request when the form's input cannot be turned into one. That case, like a missing
    // form, ends in the invalid-input message.
    request = checkin_request(*m.form, m.date, remove, context.cache_generation);
  }
  if (!request) {
    m.message = text(kInvalid);
  } else {
    // Copied before the hand-over moves the request away. The model gets the copy only on success,
    // so a first attempt that is refused at once leaves the fields editable, while a refused retry
    // still has its earlier request. form_frame polls with the operation_uuid of this copy.
    wb::WellbeingRequest copy = wb::wellbeing_request_clone(*request);
    if (std::optional<std::string> failed = wb::wellbeing_submit_mutation(handles, context, std::move(*request))) {
      m.message = with_detail(kSaveFailed, *failed);
    } else {
      m.pending_request = std::move(copy);
      m.submitted = true;
      m.message.clear();
    }
  }
  // Needed on every path that gets here: either the message has changed or the fields give way to
  // the saving line.
  m.needs_rebuild = true;
  wake();
}

}  // namespace daxo_app_shared::habit_detail
