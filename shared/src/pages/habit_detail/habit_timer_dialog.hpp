// The timer dialog: "Timer" with Close, Refresh and Save, and its body, which
// shows the habit's open timer (its state, a running clock and the one action
// to take) or the form that starts a new one. The user picks one action in a
// drop-down and confirms it with Save; loading, saving and following a saved
// change are the timer model's (`habit_timer_actions.hpp`).
//
// The body is rebuilt only when the model asks for it (after a load, a Save,
// a status change or a choice that changes the form's shape); typing a
// duration or ticking the discard confirmation does not, and the clock
// advances on its own redraw deadline. While a change is being saved on the
// device the three buttons are inert; once it is known to wait in the
// outbox they work again. A dialog whose context went stale (another
// account, a reset store) closes itself and lets its load go. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pages/habit_detail/habit_timer_actions.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"

namespace daxo_app_shared::habit_detail {

namespace ov = daxo::quorrel_overlay::runtime;

using TimerDialogStateHandle = std::shared_ptr<TimerDialogState>;
// The monotonic clock the dialog reads (the clock widget too).
using TimerMonotonicClock = std::function<TimerInstant()>;

// What the body and the buttons hold.
struct TimerDialogEnv {
  TimerDialogContext ctx;
  TimerDialogStateHandle state;
  ov::SharedFlagHandle actions_enabled;
  daxo::quorrel_controller::WidgetId body = 0;  // the body's column
  TimerMonotonicClock now;
};

// A drop-down choice: the key the handlers store and the label shown.
struct TimerChoice {
  std::string key;
  std::string label;
};

// The choices offered for the timer at `index` of the load at monotonic
// `now` (its elapsed time decides whether Resume is offered).
std::vector<TimerChoice> timer_action_choices(const TimerDialogState& state, std::size_t index, TimerInstant now);
// The elapsed time of the timer at `index` at monotonic `now`: the load's
// server time plus the time since the load was taken.
std::uint64_t timer_dialog_elapsed_ms(const TimerDialogState& state, std::size_t index, TimerInstant now);

// Opens "Timer" for `habit_uuid` and starts its first load; `now` is the
// monotonic clock (the controller services' clock when empty).
ov::OverlayId timer_dialog_open(const ov::OverlayHandles& overlays, const TimerDialogContext& ctx,
                                std::string habit_uuid, TimerMonotonicClock now = {});

// Opens the dialog on a state made by its opener (whose load, if any, has
// started); `env.body` is set by the dialog.
ov::OverlayId timer_dialog_show(const ov::OverlayHandles& overlays, TimerDialogEnv env);

// One overlay pass of the open dialog; `fit` keeps the height last handed
// to the dialog.
void timer_dialog_build(const TimerDialogEnv& env, daxo::quorrel_controller::Controller& c,
                        const ov::DialogFrameContext& f, ov::DialogContentFit& fit);

// The buttons.
void timer_dialog_refresh(const TimerDialogEnv& env);
void timer_dialog_save(const TimerDialogEnv& env);

// The fields' handlers; each changes nothing unless the form is editable (a
// load is in, nothing is being saved and no change is kept for a retry).
void on_timer_selected(TimerDialogState& state, std::string_view key);
void on_timer_action_changed(TimerDialogState& state, std::string_view key);
void on_discard_confirmed(TimerDialogState& state, bool checked);
void on_mode_changed(TimerDialogState& state, std::string_view key);
void on_duration_changed(TimerDialogState& state, std::string text);
void on_start_action_changed(TimerDialogState& state, std::string_view key);

using TimerChoiceHandler = void (*)(TimerDialogState&, std::string_view);

// A drop-down of `items` as the last child of `container`, the item of
// `current` selected (none when no key matches); a choice goes to `handler`.
void timer_dropdown_field(daxo::quorrel_controller::Controller& c, daxo::quorrel_controller::WidgetId container,
                          const ov::OverlayHandles& overlays, const TimerDialogStateHandle& state,
                          std::vector<TimerChoice> items, std::string_view current, TimerChoiceHandler handler);
// `label` as a line, then a text input holding `text` with `on_duration_changed`.
void timer_duration_field(daxo::quorrel_controller::Controller& c, daxo::quorrel_controller::WidgetId container,
                          const TimerDialogStateHandle& state, std::string label, const std::string& text);

}  // namespace daxo_app_shared::habit_detail
