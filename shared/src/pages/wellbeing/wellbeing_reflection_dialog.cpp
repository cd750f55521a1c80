/*
 * Runs the dialog in which one day's reflection is loaded, edited, marked for deletion and saved.
 * All parts share one ReflectionDialogState: inputs and buttons change it and ask for a rebuild,
 * and the frame refresher steps it, then redraws the body. Opening or refreshing starts a load
 * whose result a later frame turns into the draft. Saving submits a change, keeps a copy and locks
 * the dialog until a step finds the change settled or failed. After a failure of a submitted
 * change, only that same change can be sent again.
 */
#include "pages/wellbeing/wellbeing_reflection_dialog.hpp"

#include <algorithm>
#include <utility>

#include "core/wellbeing/controller/wellbeing_policy_view.hpp"
#include "host/app/host_dialogs.hpp"
#include "pages/wellbeing/wellbeing_dialog_body.hpp"
#include "pages/wellbeing/wellbeing_view_dialog.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/checkbox/checkbox.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"

namespace daxo_app_shared::wellbeing {

namespace {

namespace qc = daxo::quorrel_controller;
namespace qt = daxo::quorrel_time;
namespace qtx = daxo::quorrel_widgets::quorrel_text;
namespace qti = daxo::quorrel_widgets::quorrel_text_input;
namespace qcb = daxo::quorrel_widgets::quorrel_checkbox;

constexpr TextId kTitle{19, 61}, kCancel{1, 2}, kRefresh{1, 8}, kSave{1, 3}, kLoadFailed{19, 15},
    kSaveFailed{19, 44}, kSaving{19, 41}, kLoading{1, 15}, kDateCaption{19, 48}, kDeleteQuestion{19, 58},
    kGoodThing{19, 62}, kWhy{19, 63}, kComplete{19, 64}, kCheckFailed{19, 67};

std::string text(TextId id) { return std::string(ui_text(id)); }
std::string with_detail(TextId id, std::string_view detail) { return text(id) + " (" + std::string(detail) + ")"; }

void wake() { daxo::quorrel_app::runtime::request_ui_wake(); }

// False from the moment a change is prepared, even after its submission has failed: what is sent
// again must match what was sent before, so the draft may no longer change.
bool editable(const ReflectionDialogState& s) { return !s.submitted && !s.prepared; }

void add_text(qc::Controller& c, qc::WidgetId column, std::string line) {
  wellbeing_add_text_widget(c, column, std::move(line));
}

qc::LayoutParams control_row() { return wellbeing_control_row(); }

using Weak = std::weak_ptr<ReflectionDialogState>;

void add_input(qc::Controller& c, qc::WidgetId column, const std::string& value,
               std::function<void(ReflectionDialogState&, std::string)> apply, Weak weak) {
  auto input = std::make_unique<qti::QuorrelTextInput>(
      qti::QuorrelTextInput().with_text(value).with_on_change([weak, apply = std::move(apply)](std::string t) {
        // The state is held weakly, so a late event finds nothing once the dialog is gone. No
        // rebuild is asked for, as it would replace the input while the user is typing.
        const auto s = weak.lock();
        if (s && editable(*s)) apply(*s, std::move(t));
      }));
  qc::controller_add_child_widget(c, column, {}, control_row(), std::move(input));
}

void add_checkbox(qc::Controller& c, qc::WidgetId column, std::string label, bool checked,
                  void (*apply)(ReflectionDraft&, bool), Weak weak) {
  std::unique_ptr<qcb::QuorrelCheckbox> box = qcb::QuorrelCheckbox::make(checked);
  box->label = std::move(label);
  box->on_change = [weak, apply](bool value) {
    const auto s = weak.lock();
    if (!s || !editable(*s) || !s->draft) return;
    apply(*s->draft, value);
    // A box can change which fields are shown, as the deletion box hides the items, so the body is
    // built anew.
    s->rebuild = true;
    wake();
  };
  qc::controller_add_child_widget(c, column, {}, control_row(), std::move(box));
}

// The body's widgets for the state, in place of the earlier ones.
void build_body(qc::Controller& c, const std::shared_ptr<ReflectionDialogState>& state) {
  ReflectionDialogState& s = *state;
  // Walks a copy of the ids, since removing a child changes the list being walked.
  for (qc::WidgetId child : qc::controller_copy_child_ids(c, s.column)) qc::controller_remove_widget(c, child);
  const Weak weak = state;
  if (!s.error.empty()) add_text(c, s.column, s.error);
  // Tested before `prepared`, which is also set during a submission; the other way round, the
  // saving line would not appear.
  if (s.submitted) {
    add_text(c, s.column, text(kSaving));
    return;
  }
  // A submission that failed shows just its error, with no fields; Save then sends the kept change
  // again.
  if (s.prepared) return;
  if (s.load->is_idle() == false) {
    add_text(c, s.column, text(kLoading));
    return;
  }
  add_text(c, s.column, text(kDateCaption));
  add_input(
      c, s.column, s.date_text, [](ReflectionDialogState& st, std::string t) { st.date_text = std::move(t); }, weak);
  // After a failed load the date field remains, so another date can be typed and loaded with
  // Refresh.
  if (!s.draft) return;
  const ReflectionDraft& d = *s.draft;
  add_text(c, s.column, d.reflection.time_zone);
  if (d.stored) {
    add_checkbox(c, s.column, text(kDeleteQuestion), d.remove, [](ReflectionDraft& dr, bool v) { dr.remove = v; },
                 weak);
  }
  // A draft marked for deletion shows no items; unticking the box brings them back with their
  // text, as the draft still holds it.
  if (d.remove) return;
  for (std::size_t i = 0; i < d.reflection.items.size(); ++i) {
    add_text(c, s.column, text(kGoodThing) + " " + std::to_string(i + 1));
    add_input(
        c, s.column, d.reflection.items[i].text,
        [i](ReflectionDialogState& st, std::string t) {
          // The index is checked again at the time of the event, because a reload may have dropped
          // the draft or brought one with fewer items.
          if (st.draft && i < st.draft->reflection.items.size()) st.draft->reflection.items[i].text = std::move(t);
        },
        weak);
    add_text(c, s.column, text(kWhy));
    add_input(
        c, s.column, d.reflection.items[i].why,
        [i](ReflectionDialogState& st, std::string t) {
          if (st.draft && i < st.draft->reflection.items.size()) st.draft->reflection.items[i].why = std::move(t);
        },
        weak);
  }
  add_checkbox(c, s.column, text(kComplete), d.reflection.complete,
               [](ReflectionDraft& dr, bool v) { dr.reflection.complete = v; }, weak);
}

void fit_height(qc::Controller& c, ReflectionDialogState& s, const ov::DialogFrameContext& f) {
  wellbeing_fit_body_height(c, s.body, s.fit, f);
}

}  // namespace

// Collects what the dialog needs before anything is shown, and gives none if the mutation context,
// the settings record or a known time zone is lacking.
std::optional<std::shared_ptr<ReflectionDialogState>> reflection_dialog_state_new(
    const WellbeingPageHandles& handles, std::optional<std::string> date, std::optional<std::string> fallback_zone) {
  std::optional<MutationContext> context = wellbeing_mutation_context(*handles.controller);
  if (!context) return std::nullopt;
  auto s = std::make_shared<ReflectionDialogState>();
  s->context = std::move(*context);
  s->handles = handles;
  // Held to the end of the function, as the settings record and the server time are read from the
  // shared cache.
  std::lock_guard guard(handles.controller->lock);
  const WellbeingController& c = handles.controller->state;
  if (!c.cache.settings_uuid) return std::nullopt;
  const Record* record = wellbeing_record_get(c.cache, "settings", *c.cache.settings_uuid);
  if (record == nullptr) return std::nullopt;
  std::optional<Settings> settings = wellbeing_settings_from_record(*record);
  if (!settings) return std::nullopt;
  // Settings at version 0 give way to the caller's zone if there is one; any later version uses
  // its own zone.
  s->zone = settings->version == 0 && fallback_zone ? *fallback_zone : settings->time_zone;
  const qt::TimeZone* zone = qt::find_time_zone(s->zone);
  // An unknown zone fails even when a date was given, because the load needs the zone too.
  if (zone == nullptr) return std::nullopt;
  if (date) {
    s->date_text = std::move(*date);
  } else {
    // Today is taken from the server's time in the chosen zone, not from the device's clock: 23:30
    // UTC is already the next day in a zone two hours ahead.
    const std::optional<std::int64_t> today = qt::local_date_of_utc_ms(zone, c.cache.server_now_ms);
    if (!today) return std::nullopt;
    s->date_text = qt::format_date_text(*today);
  }
  return s;
}

void reflection_load_start(ReflectionDialogState& s) {
  // Leaves everything as it is while a load runs or once a change is prepared, so a second Refresh
  // cannot drop either.
  if (!editable(s) || !s.load->is_idle()) return;
  s.error.clear();
  // Edits that were not saved go with the old draft.
  s.draft.reset();
  s.rebuild = true;
  Outcome<MutationSession, std::string> session = wellbeing_mutation_session(s.handles, s.context);
  if (!session) {
    s.error = session.error();
    return;
  }
  // The task gets the date as typed at this moment; typing on during the load does not alter what
  // is loaded.
  daxo::Status started = spawn_client_task(
      s.load, std::string(),
      reflection_load_task(std::move(session).value(), s.context.cache_generation, s.date_text, s.zone));
  if (!started.ok()) s.error = text(kLoadFailed);
}

void reflection_dialog_save(ReflectionDialogState& s) {
  // One submission at a time, and none while a load may still replace the draft.
  if (s.submitted || !s.load->is_idle()) return;
  std::optional<WellbeingRequest> change;
  if (s.prepared) {
    // The same operation again: a retry cannot apply twice.
    change = wellbeing_request_clone(*s.prepared);
  } else {
    // The draft belongs to the date it was loaded for. If 2024-05-01 was loaded and the field now
    // reads 2024-05-02, no change is made and the check error appears until the dates match again
    // or the new date is loaded.
    if (s.draft && s.draft->reflection.date == s.date_text) {
      change = reflection_change_from_draft(*s.draft, s.context.cache_generation);
    }
    if (!change) {
      s.error = text(kCheckFailed);
      s.rebuild = true;
      wake();
      return;
    }
  }
  // Copied before the submission takes the change by move; the copy keeps the operation uuid by
  // which later steps ask for its outcome.
  WellbeingRequest kept = wellbeing_request_clone(*change);
  if (std::optional<std::string> failed = wellbeing_submit_mutation(s.handles, s.context, std::move(*change))) {
    // A new change is dropped (the form stays editable); a prepared one stays.
    s.error = with_detail(kSaveFailed, *failed);
  } else {
    s.prepared = std::move(kept);
    s.submitted = true;
    s.error.clear();
    // Shut at once: an Escape before the next frame must not close it.
    s.enabled->set(false);
    s.close_gate->set(false);
  }
  s.rebuild = true;
  wake();
}

// Runs once a frame ahead of drawing and returns true when the dialog should close.
bool reflection_dialog_step(ReflectionDialogState& s) {
  // The page has moved on from the context this dialog was opened under, so its load is dropped
  // and the gate opened; a submission may have shut it, and the dialog could not close.
  if (!wellbeing_mutation_context_is_current(*s.handles.controller, s.context)) {
    s.enabled->set(true);
    s.close_gate->set(true);
    client_task_slot_reset(*s.load);
    wake();
    return true;
  }
  if (std::optional<ClientTaskOutcome<ReflectionLoadResult>> outcome = s.load->take_outcome()) {
    s.rebuild = true;
    // Two kinds of failure arrive here: the task itself failing, and a task that ran but returned
    // an error in place of a draft.
    if (auto* error = std::get_if<ClientTaskError>(&*outcome)) {
      s.error = with_detail(kLoadFailed, error->text);
    } else if (ReflectionLoadResult& result = std::get<ReflectionLoadResult>(*outcome); !result) {
      s.error = with_detail(kLoadFailed, result.error());
    } else {
      s.draft = std::move(result).value();
    }
  }
  if (s.submitted && s.prepared) {
    Outcome<bool, std::string> state =
        wellbeing_mutation_pending_state(s.handles, s.context, s.prepared->operation_uuid);
    if (!state) {
      // Unlocks the dialog but keeps `prepared`, so Save repeats the same operation instead of
      // making a second one.
      s.submitted = false;
      s.rebuild = true;
      s.error = with_detail(kSaveFailed, state.error());
    } else if (*state) {
      // Only the gate opens; the buttons stay disabled, so nothing more can be pressed while the
      // dialog closes.
      s.close_gate->set(true);
      return true;
    }
  }
  const bool open = !s.submitted;
  // Writes and wakes only on a difference; otherwise an idle dialog would ask for a new frame on
  // every frame.
  if (s.enabled->get() != open || s.close_gate->get() != open) {
    s.enabled->set(open);
    s.close_gate->set(open);
    wake();
  }
  return false;
}

std::optional<ov::OverlayId> open_reflection_dialog(const ov::OverlayHandles& overlays,
                                                    const WellbeingPageHandles& handles,
                                                    std::optional<std::string> date,
                                                    std::optional<std::string> fallback_zone) {
  std::optional<std::shared_ptr<ReflectionDialogState>> made =
      reflection_dialog_state_new(handles, std::move(date), std::move(fallback_zone));
  if (!made) {
    // Without a context because a change waits for review: say where to go.
    return open_changes_await_review_dialog(overlays, handles, text(kTitle));
  }
  std::shared_ptr<ReflectionDialogState> state = std::move(*made);
  // Started before the overlay opens, so the first body built can already show the loading line or
  // an error.
  reflection_load_start(*state);
  return open_reflection_dialog(overlays, std::move(state));
}

ov::OverlayId open_reflection_dialog(const ov::OverlayHandles& overlays, std::shared_ptr<ReflectionDialogState> state) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  auto button = [&](TextId label, bool closes, bool is_default,
                    std::function<void(const ov::OverlayHandles&, ov::OverlayId, qc::WidgetId)> action) {
    ov::DialogButtonSpec b;
    b.label = text(label);
    b.style = daxo::quorrel_renderer::button_style_from_theme(theme);
    // All three buttons share the state's flag, so a submission disables Cancel along with Refresh
    // and Save.
    b.enabled = state->enabled;
    b.closes_dialog = closes;
    b.is_default = is_default;
    b.action = std::move(action);
    return b;
  };
  // The buttons hold the state weakly; the content builder and its refresher below hold it
  // strongly and keep it alive while the dialog is open.
  const Weak weak = state;
  std::vector<ov::DialogButtonSpec> buttons;
  buttons.push_back(button(kCancel, true, false, {}));
  buttons.push_back(button(kRefresh, false, false, [weak](const ov::OverlayHandles&, ov::OverlayId, qc::WidgetId) {
    if (const auto s = weak.lock()) {
      reflection_load_start(*s);
      wake();
    }
  }));
  buttons.push_back(button(kSave, false, true, [weak](const ov::OverlayHandles&, ov::OverlayId, qc::WidgetId) {
    if (const auto s = weak.lock()) reflection_dialog_save(*s);
  }));
  ov::DialogOptions o = host::standard_dialog_frame(text(kTitle), std::move(buttons));
  o.margins = ov::Edges{12, 12, 12, 12};
  o.min_size = ov::Size2{260, 0};
  o.max_size = ov::Size2{600, 0};
  o.content = ov::DialogBodyBuilder([state](ov::DialogContext& ctx) -> ov::DialogRefresher {
    state->body = wellbeing_dialog_column(ctx);
    state->column = state->body.column;
    return [state](qc::Controller& c, const ov::DialogFrameContext& f) {
      // Stepping comes first, so a result that arrives in this frame is drawn in it.
      if (reflection_dialog_step(*state)) {
        // Closing is posted rather than done here, because this refresher is itself running as
        // part of the overlay to be closed.
        ov::overlay_post_completion(*f.handles, [id = f.id](const ov::OverlayHandles& h) { ov::overlay_close(h, id); });
        wake();
        return;
      }
      if (state->rebuild) {
        state->rebuild = false;
        build_body(c, state);
      }
      // Measured after a possible rebuild, so the height follows the widgets now in the body.
      fit_height(c, *state, f);
    };
  });
  ov::OverlaySpec spec = host::dialog_style_from_theme();
  // The overlay gets the same gate the state holds, so shutting it in the save takes effect on the
  // open dialog.
  spec.close_gate = state->close_gate;
  return ov::overlay_open(overlays, spec, std::move(o));
}

}  // namespace daxo_app_shared::wellbeing
