/*
 * Builds the New Habit form and drives it frame by frame. Opening it works out today's date in the
 * right zone, creates one shared dialog object and gives the overlay a builder whose returned hook
 * runs each frame. The controls write into the shared state cell through `edit`; the hook first
 * follows a running save, then rebuilds the body if asked, then fits the height. Control callbacks
 * hold weak pointers, so one that fires after the dialog is gone does nothing. An accepted save
 * freezes the draft and shuts the buttons and the close gate until the hook sees how it ended.
 */
#include "pages/habit_dialogs/habit_create_dialog.hpp"

#include <array>
#include <utility>
#include <vector>

#include "async_runtime/ui_wake.hpp"
#include "core/wellbeing/controller/wellbeing_policy_view.hpp"
#include "host/app/host_dialogs.hpp"
#include "pages/habit_dialogs/habit_colour_field.hpp"
#include "pages/habit_dialogs/habit_dialog_parts.hpp"
#include "pages/wellbeing/wellbeing_dialog_body.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/day_of_week/day_of_week.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"

namespace daxo_app_shared::habit_dialogs {
namespace {

namespace qt = daxo::quorrel_time;
namespace qti = daxo::quorrel_widgets::quorrel_text_input;
namespace qdw = daxo::quorrel_widgets::quorrel_day_of_week_selector;

constexpr TextId kTitle{19, 16}, kCancel{1, 2}, kSave{1, 3}, kSaving{19, 41};
constexpr float kChecklistHeight = 104.0f;

std::string text(TextId id) { return std::string(ui_text(id)); }

using Dialog = std::shared_ptr<HabitCreateDialog>;
using Weak = std::weak_ptr<HabitCreateDialog>;

// Writes into the draft unless it is frozen; `rebuild` for options.
template <class Apply>
void edit(const Weak& weak, bool rebuild, Apply apply) {
  // Keeps the dialog alive for this call; when it has already been released, the callback ends
  // here.
  const Dialog d = weak.lock();
  if (!d) return;
  {
    auto s = d->cell.borrow_mut_named("the New Habit dialog's state");
    // Checked at the moment of writing, because controls built before a save can still fire until
    // the next frame replaces them.
    if (!habit_create_draft_editable(*s)) return;
    // Runs while the cell is mutably borrowed, so `apply` may touch only the draft it is given and
    // must not borrow the cell again.
    apply(s->draft);
    // Typed text stops here: a rebuild would replace the input being typed in.
    if (!rebuild) return;
    s->rebuild = true;
  }
  // Called after the borrow has ended; the rebuild itself waits for the frame hook.
  wake_ui_thread();
}

// Adds one text row whose changes go to `apply`. That is a plain function pointer, so the lambdas
// passed in cannot capture; everything they need comes from the draft and the text.
void add_input(qc::Controller& c, qc::WidgetId column, const std::string& value, TextId placeholder, const Weak& weak,
               void (*apply)(HabitDraft&, std::string), bool multiline = false) {
  qti::QuorrelTextInput input = qti::QuorrelTextInput().with_text(value).with_placeholder(text(placeholder));
  if (multiline) input = std::move(input).with_multiline(true);
  input = std::move(input).with_on_change([weak, apply](std::string t) {
    // Capturing `t` by reference and moving from it is fine because `edit` runs `apply` at once,
    // and at most once.
    edit(weak, false, [&](HabitDraft& d) { apply(d, std::move(t)); });
  });
  qc::controller_add_child_widget(c, column, {}, wellbeing::wellbeing_control_row(multiline ? kChecklistHeight : 0),
                                  std::make_unique<qti::QuorrelTextInput>(std::move(input)));
}

// Pairs the label shown to the user with the text stored in the draft, so the stored choice does
// not depend on the language.
struct Option {
  TextId label;
  const char* value;
};

// Adds a button that offers a fixed list of choices. `current` is the stored value, such as
// "rating", and not its label.
void add_options(qc::Controller& c, qc::WidgetId column, const ov::OverlayHandles& overlays, TextId label,
                 std::vector<Option> options, const std::string& current, const Weak& weak,
                 void (*apply)(HabitDraft&, const std::string&)) {
  std::vector<qib::PickerOption> picker;
  for (const Option& o : options) picker.push_back({text(o.label), o.value});
  qib::QuorrelInputButton base;
  base.control_height = appthemes::current_theme().control_height;
  auto button = std::make_unique<qib::QuorrelInputButton>(
      qib::input_button_with_options(std::move(base), text(label), std::move(picker)));
  button->caption = text(label);
  *button->value.borrow_mut() = current;
  button->overlay = overlays;
  button->on_change = qib::ChangeCallback(std::function<void(qib::InputButtonEvent)>([weak, apply](qib::InputButtonEvent e) {
    // The button's event is a variant that can also report a plain activation; only a chosen
    // option changes the draft.
    const auto* chosen = std::get_if<qib::OptionChosen>(&e);
    if (chosen == nullptr) return;
    // Asks for a rebuild because other rows depend on the choice: picking "rating" brings in the
    // minimum, maximum and step inputs.
    edit(weak, true, [&](HabitDraft& d) { apply(d, chosen->value); });
  }));
  qc::controller_add_child_widget(c, column, {}, wellbeing::wellbeing_control_row(), std::move(button));
}

void add_weekdays(qc::Controller& c, qc::WidgetId column, const std::vector<std::int64_t>& days, const Weak& weak) {
  std::array<std::string, 7> names, abbreviations;
  for (std::uint32_t i = 0; i < 7; ++i) {
    // Names and abbreviations sit in two runs of seven texts: day 0 uses 25 and 32, day 6 uses 31
    // and 38.
    names[i] = std::string(ui_text(11, 25 + i));
    abbreviations[i] = std::string(ui_text(11, 32 + i));
  }
  // Keeps only days that fit in a byte, the width in which the selector reports its choice. Cut
  // down to a byte, 256 would read as 0, a different day.
  std::vector<std::int64_t> fitting;
  for (const std::int64_t day : days) {
    if (day >= 0 && day <= 255) fitting.push_back(day);
  }
  std::unique_ptr<qdw::QuorrelDayOfWeekSelector> selector =
      qdw::day_of_week_selector_for_schedule(names, abbreviations, fitting);
  selector->vertical = false;
  selector->multi_select = true;
  selector->on_change = [weak](const std::vector<std::uint8_t>& chosen) {
    // The selector reports its whole selection each time, so the list is replaced rather than
    // added to; with nothing chosen it becomes empty.
    edit(weak, false, [&](HabitDraft& d) { d.selected_weekdays.assign(chosen.begin(), chosen.end()); });
  };
  // Read before the call, since function arguments have no fixed order and the pointer is null
  // once it has been moved from.
  const float height = selector->cell_extent;
  qc::controller_add_child_widget(c, column, {}, wellbeing::wellbeing_control_row(height), std::move(selector));
}

// Clears the column and fills it again from the current state. The rows depend on the save state,
// the answer kind, the goal comparator and the schedule, so a change to one of them needs a new
// build.
void build_body(qc::Controller& c, const Dialog& dialog, const ov::OverlayHandles& overlays) {
  const qc::WidgetId column = dialog->column;
  // Walks a copy of the child ids, because removing a widget changes the column's own list.
  for (qc::WidgetId child : qc::controller_copy_child_ids(c, column)) qc::controller_remove_widget(c, child);
  ++dialog->builds;
  const Weak weak = dialog;
  // A copy: the fields' handlers borrow the cell themselves.
  const HabitCreateDialogState s = dialog->cell.get();
  if (!s.message.empty()) wellbeing::wellbeing_add_text_widget(c, column, s.message);
  // While a save runs there are no inputs at all, only the message, if there is one, and the
  // saving text.
  if (s.saving) {
    wellbeing::wellbeing_add_text_widget(c, column, text(kSaving));
    return;
  }
  // A retained request without a running save means the attempt failed. The draft is still frozen,
  // so the title is shown as plain text under the message.
  if (s.retained_request) {
    wellbeing::wellbeing_add_text_widget(c, column, s.draft.habit.title);
    return;
  }
  const HabitDraft& d = s.draft;
  add_input(c, column, d.habit.title, TextId{19, 17}, weak, [](HabitDraft& x, std::string t) { x.habit.title = std::move(t); });
  add_input(c, column, d.habit.question, TextId{19, 18}, weak,
            [](HabitDraft& x, std::string t) { x.habit.question = std::move(t); });
  const std::string colours[] = {d.habit.colour, d.habit.colour2, d.habit.colour3};
  for (std::uint8_t index = 1; index <= 3; ++index) {
    const qc::WidgetId field =
        habit_colour_field_build(c, column, overlays, dialog->cell, index, colours[index - 1], dialog->open_picker);
    // Gives the colour field the same row layout as the other controls, in place of the one it was
    // built with.
    if (qc::WidgetNode* node = c.node(field)) node->params = wellbeing::wellbeing_control_row();
  }
  // Choosing a kind changes only that member. Texts typed for another kind stay in the draft, so
  // going from "quantity" to "rating" and back shows the unit again.
  add_options(c, column, overlays, TextId{19, 19},
              {{TextId{19, 20}, "boolean"},
               {TextId{19, 21}, "quantity"},
               {TextId{19, 22}, "rating"},
               {TextId{19, 23}, "duration"},
               {TextId{19, 24}, "checklist"}},
              d.policy.answer.kind, weak, [](HabitDraft& x, const std::string& v) { x.policy.answer.kind = v; });
  const std::string& kind = d.policy.answer.kind;
  // Cleared below for "boolean" and "checklist", which do not use the comparator rows.
  bool goal = true;
  if (kind == "boolean") {
    goal = false;
    add_options(c, column, overlays, TextId{19, 39}, {{TextId{1, 13}, "yes"}, {TextId{1, 14}, "no"}},
                d.policy.goal.expected ? "yes" : "no", weak,
                [](HabitDraft& x, const std::string& v) { x.policy.goal.expected = v == "yes"; });
  } else if (kind == "quantity") {
    add_input(c, column, d.policy.answer.unit, TextId{19, 25}, weak,
              [](HabitDraft& x, std::string t) { x.policy.answer.unit = std::move(t); });
    add_input(c, column, d.policy.answer.currency, TextId{19, 26}, weak,
              [](HabitDraft& x, std::string t) { x.policy.answer.currency = std::move(t); });
  } else if (kind == "rating") {
    // The rating limits are kept as typed text, so a half-typed number survives a rebuild
    // unchanged.
    add_input(c, column, d.rating_minimum, TextId{19, 28}, weak,
              [](HabitDraft& x, std::string t) { x.rating_minimum = std::move(t); });
    add_input(c, column, d.rating_maximum, TextId{19, 29}, weak,
              [](HabitDraft& x, std::string t) { x.rating_maximum = std::move(t); });
    add_input(c, column, d.rating_step, TextId{19, 30}, weak,
              [](HabitDraft& x, std::string t) { x.rating_step = std::move(t); });
  } else if (kind == "duration") {
    wellbeing::wellbeing_add_text_widget(c, column, text(TextId{19, 46}));
  } else if (kind == "checklist") {
    goal = false;
    add_input(c, column, d.checklist_text, TextId{19, 27}, weak,
              [](HabitDraft& x, std::string t) { x.checklist_text = std::move(t); }, true);
  }
  if (goal) {
    add_options(c, column, overlays, TextId{19, 31},
                {{TextId{19, 32}, "record_only"},
                 {TextId{19, 33}, "at_least"},
                 {TextId{19, 34}, "at_most"},
                 {TextId{19, 35}, "exactly"},
                 {TextId{19, 36}, "between"}},
                d.goal_comparator, weak, [](HabitDraft& x, const std::string& v) { x.goal_comparator = v; });
    // "record_only" has nothing to compare with, so it gets no number. "at_least" gets one input,
    // and "between" gets a second one for the upper end.
    if (d.goal_comparator != "record_only") {
      add_input(c, column, d.goal_value, TextId{19, 37}, weak,
                [](HabitDraft& x, std::string t) { x.goal_value = std::move(t); });
      if (d.goal_comparator == "between") {
        add_input(c, column, d.goal_maximum, TextId{19, 38}, weak,
                  [](HabitDraft& x, std::string t) { x.goal_maximum = std::move(t); });
      }
    }
  }
  add_options(c, column, overlays, TextId{19, 135},
              {{TextId{19, 136}, "daily"}, {TextId{19, 137}, "selected"}, {TextId{19, 138}, "weekly_quota"}},
              d.schedule_choice, weak, [](HabitDraft& x, const std::string& v) { x.schedule_choice = v; });
  // "daily" needs no further input, so only the other two schedules add a row.
  if (d.schedule_choice == "weekly_quota") {
    add_input(c, column, d.weekly_quota, TextId{19, 139}, weak,
              [](HabitDraft& x, std::string t) { x.weekly_quota = std::move(t); });
  } else if (d.schedule_choice == "selected") {
    add_weekdays(c, column, d.selected_weekdays, weak);
  }
}

// Sets a flag, waking the UI when it changed.
void set_flag(const ov::SharedFlagHandle& flag, bool value) {
  // The frame hook sets these flags every frame; waking the UI without a change would make each
  // frame ask for another.
  if (flag->get() == value) return;
  flag->set(value);
  wake_ui_thread();
}

// One frame's step; true when the dialog must close.
bool dialog_step(HabitCreateDialog& d) {
  // Checked before the save is looked at, since a pending operation means nothing once its context
  // is no longer current. The flags are opened again so that a dialog shut by a save does not stay
  // shut as it closes.
  if (!wellbeing::wellbeing_mutation_context_is_current(*d.handles.controller, d.context)) {
    set_flag(d.actions_enabled, true);
    set_flag(d.close_gate, true);
    return true;
  }
  bool saving = false;
  bool recorded = false;
  {
    auto s = d.cell.borrow_mut_named("the New Habit dialog's state");
    // Both are needed: the flag says that a save is running, and the request holds the operation
    // uuid to ask about.
    if (s->saving && s->retained_request) {
      // Three answers are possible: an error means the save failed, true means the change is
      // recorded, and false means it is still waiting.
      wellbeing::Outcome<bool, std::string> state =
          wellbeing::wellbeing_mutation_pending_state(d.handles, d.context, s->retained_request->operation_uuid);
      if (!state) {
        // Ends the save but leaves the retained request in place, so the draft stays frozen and
        // the rebuilt body shows the error over the title.
        s->saving = false;
        s->rebuild = true;
        s->message = std::string(ui_text(kHabitSaveFailed)) + " (" + state.error() + ")";
      } else {
        recorded = *state;
      }
    }
    // Read after the failure branch, which may just have cleared it; the flags below then open in
    // the same frame.
    saving = s->saving;
  }
  if (recorded) {
    set_flag(d.actions_enabled, true);
    set_flag(d.close_gate, true);
    return true;
  }
  set_flag(d.actions_enabled, !saving);
  set_flag(d.close_gate, !saving);
  return false;
}

}  // namespace

std::optional<std::pair<ov::OverlayId, std::shared_ptr<HabitCreateDialog>>> open_habit_create_dialog(
    const ov::OverlayHandles& overlays, const wellbeing::WellbeingPageHandles& handles,
    std::optional<std::string> local_zone, const HabitCreateOpener& opener, HabitColourPickerOpen open_picker) {
  // Two levels are tested: the pointer may be null, and the optional it points to may be empty.
  // Only an operation that is present blocks the opening.
  if (opener.preset_pending_operation && opener.preset_pending_operation->has_value()) return std::nullopt;
  if (opener.preset_overlay && opener.preset_overlay->has_value()) {
    ov::overlay_close(overlays, **opener.preset_overlay);
    // The optional is shared with the opener, so clearing it keeps the closed overlay's id from
    // being used again.
    opener.preset_overlay->reset();
  }
  std::optional<wellbeing::MutationContext> context = wellbeing::wellbeing_mutation_context(*handles.controller);
  if (!context) {
    habit_dialog_unavailable_open(overlays, handles, text(kTitle));
    return std::nullopt;
  }
  std::string zone_name, today;
  {
    // The controller's state is read under its lock. Only the zone name and the date text leave
    // this block, so the lock is free before the dialog is built.
    std::lock_guard guard(handles.controller->lock);
    const wellbeing::WellbeingController& c = handles.controller->state;
    if (!c.cache.settings_uuid) return std::nullopt;
    const wellbeing::Record* record = wellbeing::wellbeing_record_get(c.cache, "settings", *c.cache.settings_uuid);
    if (record == nullptr) return std::nullopt;
    const std::optional<wellbeing::Settings> settings = wellbeing::wellbeing_settings_from_record(*record);
    if (!settings) return std::nullopt;
    // At version 0 a device zone wins: with "Europe/Paris" given, that is used. At version 3, or
    // at version 0 with no device zone, the settings' own zone is used.
    zone_name = settings->version == 0 && local_zone ? *local_zone : settings->time_zone;
    const qt::TimeZone* zone = qt::find_time_zone(zone_name);
    if (zone == nullptr) return std::nullopt;
    // The day is taken in the chosen zone, not in UTC: at 23:30 UTC on 5 March, a zone one hour
    // ahead already has 6 March.
    const std::optional<std::int64_t> day = qt::local_date_of_utc_ms(zone, handles.services->clocks.wall_ms());
    if (!day) return std::nullopt;
    today = qt::format_date_text(*day);
  }
  auto dialog = std::make_shared<HabitCreateDialog>();
  dialog->context = std::move(*context);
  dialog->handles = handles;
  dialog->open_picker = std::move(open_picker);
  {
    auto s = dialog->cell.borrow_mut();
    s->draft = habit_draft_new(today, zone_name);
    // The content builder makes only the column, so this flag is what gets the form filled on the
    // first frame.
    s->rebuild = true;
  }
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  const Weak weak = dialog;
  std::vector<ov::DialogButtonSpec> buttons;
  // Cancel and Save share one flag, so a running save disables both together.
  buttons.push_back(habit_dialog_button(theme, kCancel, dialog->actions_enabled, true, false));
  buttons.push_back(habit_dialog_button(theme, kSave, dialog->actions_enabled, false, true,
                                        [weak](const ov::OverlayHandles&, ov::OverlayId, qc::WidgetId) {
                                          if (const Dialog d = weak.lock()) habit_create_dialog_save(*d);
                                        }));
  ov::DialogOptions o = habit_dialog_options(text(kTitle), std::move(buttons), 560);
  o.content = ov::DialogBodyBuilder([dialog](ov::DialogContext& ctx) -> ov::DialogRefresher {
    dialog->column = habit_dialog_body_column(ctx);
    // Room for the colour fields' labels beside their swatches.
    ctx.cells.borrow_mut()->preferred_width = wellbeing::kWellbeingDialogWidth;
    // The hook owns the dialog while it is open (the opener may drop its
    // handle at once); the dialog holds no overlay handles, so no cycle.
    return [d = dialog](qc::Controller& c, const ov::DialogFrameContext& f) {
      // Runs first because it may record a failure and ask for a rebuild, which the code below
      // then does in the same frame.
      if (dialog_step(*d)) {
        // The close is posted and not done here, because closing now would tear down the overlay
        // whose hook is still running.
        ov::overlay_post_completion(*f.handles, [id = f.id](const ov::OverlayHandles& h) { ov::overlay_close(h, id); });
        wake_ui_thread();
        return;
      }
      bool rebuild = false;
      {
        // Takes the request and clears it before building, so that a rebuild asked for later is
        // not lost. The borrow ends with the block, since `build_body` reads the same cell.
        auto s = d->cell.borrow_mut_named("the New Habit dialog's state");
        rebuild = s->rebuild;
        s->rebuild = false;
      }
      if (rebuild) build_body(c, d, *f.handles);
      // Comes after the rebuild, so the height is fitted to the rows now in the column.
      ov::dialog_fit_content_height(c, d->column, f, d->fit);
    };
  });
  ov::OverlaySpec spec = host::dialog_style_from_theme();
  // Shares the flag itself, so a later `set` on the dialog's handle also reaches the open overlay.
  spec.close_gate = dialog->close_gate;
  const ov::OverlayId id = ov::overlay_open(overlays, spec, std::move(o));
  return std::make_pair(id, dialog);
}

void habit_create_dialog_save(HabitCreateDialog& dialog) {
  habit_create_submit(dialog.context, dialog.handles, dialog.cell);
  // The submit may refuse the draft; `saving` then stays false and the buttons and the gate stay
  // open for another try.
  if (dialog.cell.borrow()->saving) {
    // Shut at once: an Escape before the next frame must not close it.
    dialog.actions_enabled->set(false);
    dialog.close_gate->set(false);
  }
}

}  // namespace daxo_app_shared::habit_dialogs
