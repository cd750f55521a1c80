/*
 * Opens the timer dialog and keeps its body in step with a shared TimerDialogState. Opening
 * creates the state, starts the first load and installs a refresher; an overlay pass then runs
 * timer_dialog_build, which takes a finished load, polls a submitted change, updates the buttons'
 * shared flag and rebuilds the body if needs_rebuild is set. Field handlers write the user's
 * choices into the state, and Save passes that state to the timer model. Widget callbacks hold the
 * state weakly, while the dialog's own closures keep it alive.
 */
#include "pages/habit_detail/habit_timer_dialog.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "host/app/host_dialogs.hpp"
#include "pages/wellbeing/wellbeing_dialog_body.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/checkbox/checkbox.hpp"
#include "quorrel_widgets/dropdown/dropdown.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_promo.hpp"

namespace daxo_app_shared::habit_detail {

namespace {

namespace qc = daxo::quorrel_controller;
namespace qdd = daxo::quorrel_widgets::quorrel_dropdown;
namespace qti = daxo::quorrel_widgets::quorrel_text_input;
namespace qcb = daxo::quorrel_widgets::quorrel_checkbox;
namespace qtc = daxo::quorrel_widgets::wellbeing::timer_clock;
namespace wb = wellbeing;

constexpr TextId kClose{1, 1}, kSave{1, 3}, kRefresh{1, 8}, kLoading{1, 15}, kNotDue{19, 13}, kSaving{19, 41},
    kPending{19, 42}, kDurationSeconds{19, 54}, kUnchanged{19, 108}, kActive{19, 109}, kPaused{19, 110},
    kSaveAgain{19, 116}, kTimer{19, 122}, kStopwatch{19, 123}, kCountdown{19, 124}, kStartTimer{19, 125},
    kPause{19, 126}, kResume{19, 127}, kFinish{19, 128}, kDiscard{19, 129}, kDiscardConfirm{19, 130},
    kExplanation{19, 131}, kElapsed{19, 133}, kRemaining{19, 134};

constexpr float kClockHeight = 58.0f;

std::string text(TextId id) { return std::string(ui_text(id)); }
void wake() { daxo::quorrel_app::runtime::request_ui_wake(); }

// A submitted or retained request was built from the form, and a retry sends it again as it is.
// Freezing the fields meanwhile keeps the form from drifting away from what is sent.
bool editable(const TimerDialogState& s) { return s.loaded && !s.submitted && !s.retained_request; }

// A monotonic instant as the widgets' clock reads it (both count from the
// same start on Linux: CLOCK_MONOTONIC).
qc::Instant widget_instant(TimerInstant t) {
  // A negative count would turn into a huge value in the unsigned cast, so it becomes the default
  // instant, as zero does. Otherwise seconds and remainder are split: 1500000000 ns gives 1 s and
  // 500000000 ns.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  if (ns <= 0) return {};
  const auto u = static_cast<std::uint64_t>(ns);
  return {u / 1'000'000'000ull, static_cast<std::uint32_t>(u % 1'000'000'000ull)};
}

// Milliseconds from `from` to `to`, 0 when `to` is not later.
std::int64_t ms_between(TimerInstant from, TimerInstant to) {
  if (to <= from) return 0;
  // The cast cuts off the fraction, so 1.9 ms counts as 1.
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  // The check comes before the addition because signed overflow is undefined. The caller's b comes
  // from ms_between and is not negative, so the upper end is the one to guard.
  return b > 0 && a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max() : a + b;
}

// An unsigned decimal with an optional leading "+"; 0 when it does not read.
std::size_t index_of_key(std::string_view key) {
  // from_chars does not accept a leading plus, hence the strip. The end check refuses trailing
  // characters: "2" and "+2" give 2, while "2x", "-1", an empty key and an overflowing number give
  // 0, the first timer.
  if (!key.empty() && key.front() == '+') key.remove_prefix(1);
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
  return error == std::errc() && end == key.data() + key.size() && !key.empty() ? value : 0;
}

TimerMonotonicClock clock_or_services(TimerMonotonicClock now, const TimerDialogContext& ctx) {
  if (now) return now;
  // The lambda holds its own copy of the services handle, so it does not depend on ctx still
  // existing when the clock is read.
  return [services = ctx.handles.services] { return services->clocks.now(); };
}

void add_text(qc::Controller& c, qc::WidgetId column, std::string line) {
  wb::wellbeing_add_text_widget(c, column, std::move(line));
}

void add_clock(qc::Controller& c, qc::WidgetId column, const TimerDialogEnv& env, const wb::TimerEntry& entry,
               std::uint64_t elapsed, TimerInstant now) {
  // The widget outlives this call, so it gets its own copy of the clock function instead of a
  // reference into env.
  TimerMonotonicClock read = env.now;
  auto clock = std::make_unique<qtc::QuorrelWellbeingTimerClock>([read] { return widget_instant(read()); });
  clock->countdown = entry.timer.mode == "countdown";
  // A negative target is raised to 0 before the cast, which would otherwise make it an enormous
  // unsigned number.
  clock->target_ms = clock->countdown ? static_cast<std::uint64_t>(std::max<std::int64_t>(entry.timer.target_ms, 0)) : 0;
  // `elapsed` already includes the running stretch up to `now`, so the run handed to the widget
  // starts at `now`. With a closed second and 2500 ms running, accumulated_ms is 3500; passing the
  // timer's own start here would count the 2500 ms twice.
  clock->run_started_at = widget_instant(now);
  clock->accumulated_ms = elapsed;
  clock->shown_elapsed_ms = 0;
  clock->running = entry.timer.state == "running";
  qc::controller_add_child_widget(c, column, {}, wb::wellbeing_control_row(kClockHeight), std::move(clock));
}

void add_discard_checkbox(qc::Controller& c, qc::WidgetId column, const TimerDialogStateHandle& state, bool checked) {
  std::unique_ptr<qcb::QuorrelCheckbox> box = qcb::QuorrelCheckbox::make(checked);
  box->label = text(kDiscardConfirm);
  // The weak pointer keeps the widget from prolonging the state's life; once the state is gone, a
  // late change does nothing.
  box->on_change = [weak = std::weak_ptr<TimerDialogState>(state)](bool value) {
    if (const TimerDialogStateHandle s = weak.lock()) on_discard_confirmed(*s, value);
  };
  qc::controller_add_child_widget(c, column, {}, wb::wellbeing_control_row(), std::move(box));
}

// Needs a load and a selected_timer within its timers, both of which build_body checks first.
void build_timer_view(qc::Controller& c, const TimerDialogEnv& env, const ov::OverlayHandles& overlays,
                      TimerInstant now) {
  const TimerDialogState& s = *env.state;
  const std::vector<wb::TimerEntry>& timers = s.loaded->timers;
  const wb::TimerEntry& t = timers[s.selected_timer];
  if (timers.size() >= 2) {
    std::vector<TimerChoice> items;
    // The key is the timer's index as text, which on_timer_selected reads back with index_of_key;
    // the label is the uuid. A single timer gets no drop-down.
    for (std::size_t i = 0; i < timers.size(); ++i) items.push_back({std::to_string(i), timers[i].timer.uuid});
    timer_dropdown_field(c, env.body, overlays, env.state, std::move(items), std::to_string(s.selected_timer),
                         on_timer_selected);
  }
  add_text(c, env.body, text(t.timer.state == "paused" ? kPaused : kActive));
  add_text(c, env.body, text(t.timer.mode == "countdown" ? kRemaining : kElapsed));
  add_clock(c, env.body, env, t, timer_dialog_elapsed_ms(s, s.selected_timer, now), now);
  timer_dropdown_field(c, env.body, overlays, env.state, timer_action_choices(s, s.selected_timer, now), s.action,
                       on_timer_action_changed);
  // The confirmation exists just for a discard, so changing the action has to trigger a rebuild
  // for it to appear or go.
  if (s.action == "cancel") add_discard_checkbox(c, env.body, env.state, s.discard_confirmed);
}

// Shows the duration field for a countdown alone. The typed text lives in the state, so it is
// still there after a switch to stopwatch and back.
void build_start_form(qc::Controller& c, const TimerDialogEnv& env, const ov::OverlayHandles& overlays) {
  const TimerDialogState& s = *env.state;
  timer_dropdown_field(c, env.body, overlays, env.state,
                       {{"stopwatch", text(kStopwatch)}, {"countdown", text(kCountdown)}}, s.mode, on_mode_changed);
  if (s.mode == "countdown") timer_duration_field(c, env.body, env.state, text(kDurationSeconds), s.duration_text);
  timer_dropdown_field(c, env.body, overlays, env.state, {{"", text(kUnchanged)}, {"start", text(kStartTimer)}},
                       s.action, on_start_action_changed);
}

void build_body(qc::Controller& c, const TimerDialogEnv& env, const ov::OverlayHandles& overlays, TimerInstant now) {
  // Works on a copy of the ids, because removing a widget changes the list of children.
  for (qc::WidgetId child : qc::controller_copy_child_ids(c, env.body)) qc::controller_remove_widget(c, child);
  const TimerDialogState& s = *env.state;
  if (!s.status_text.empty()) add_text(c, env.body, s.status_text);
  // The order of these branches matters. A submitted change also has a retained request, so
  // submitted is tested first; a retained request without it is a failed save and asks the user to
  // save again. A load in progress comes before the form, so old data is not offered for editing.
  if (s.submitted) {
    add_text(c, env.body, text(s.pending_changes ? kPending : kSaving));
  } else if (s.retained_request) {
    add_text(c, env.body, text(s.pending_changes ? kPending : kSaveAgain));
  } else if (!s.load_slot->is_idle()) {
    add_text(c, env.body, text(kLoading));
  } else if (s.loaded) {
    add_text(c, env.body, s.loaded->habit.habit.title);
    add_text(c, env.body, text(kExplanation));
    // With no open timers the index 0 is already out of range, which leads to the start form or,
    // if no start is allowed, to the not-due line.
    if (s.selected_timer < s.loaded->timers.size()) {
      build_timer_view(c, env, overlays, now);
    } else if (timer_can_start(*s.loaded)) {
      build_start_form(c, env, overlays);
    } else {
      add_text(c, env.body, text(kNotDue));
    }
  }
}

void close_posted(const ov::DialogFrameContext& f) {
  // The close is queued, not done at once, since this is called from within the dialog's own pass.
  // The id is copied because f belongs to that pass.
  ov::overlay_post_completion(*f.handles, [id = f.id](const ov::OverlayHandles& h) { ov::overlay_close(h, id); });
  wake();
}

}  // namespace

// Moves the load's server time forward by the monotonic time since reference_instant, so the
// device's wall clock plays no part. If the server said 1715730000000 and 2500 ms have passed, the
// timer is measured at 1715730002500. Without a load or with an index out of range the result is
// 0.
std::uint64_t timer_dialog_elapsed_ms(const TimerDialogState& s, std::size_t index, TimerInstant now) {
  if (!s.loaded || index >= s.loaded->timers.size()) return 0;
  const std::int64_t at = saturating_add(s.loaded->habit.server_now_ms, ms_between(s.reference_instant, now));
  return timer_elapsed_at(s.loaded->timers[index], at);
}

std::vector<TimerChoice> timer_action_choices(const TimerDialogState& s, std::size_t index, TimerInstant now) {
  std::vector<TimerChoice> out = {{"", text(kUnchanged)}};
  if (s.loaded && index < s.loaded->timers.size()) {
    const wb::Timer& t = s.loaded->timers[index].timer;
    // With the segment list full, neither Pause nor Resume is offered, which leaves finishing or
    // discarding.
    const bool room = t.segments.size() < wb::kMaxTimerSegments;
    const bool running = t.state == "running";
    if (running && room) out.push_back({"pause", text(kPause)});
    // A countdown can resume while its elapsed time is below the target: 89999 of 90000 ms offers
    // it, 90000 does not. A negative target counts as 0, and no unsigned time is below that.
    if (!running && room &&
        (t.mode != "countdown" ||
         timer_dialog_elapsed_ms(s, index, now) < static_cast<std::uint64_t>(std::max<std::int64_t>(t.target_ms, 0))))
      out.push_back({"resume", text(kResume)});
  }
  out.push_back({"finish", text(kFinish)});
  out.push_back({"cancel", text(kDiscard)});
  return out;
}

void on_timer_selected(TimerDialogState& s, std::string_view key) {
  if (!editable(s)) return;
  s.selected_timer = index_of_key(key);
  // The action and the tick were meant for the timer shown before, so neither carries over to the
  // new one.
  s.action.clear();
  s.discard_confirmed = false;
  s.needs_rebuild = true;
  wake();
}

void on_timer_action_changed(TimerDialogState& s, std::string_view key) {
  if (!editable(s)) return;
  s.action = std::string(key);
  // A tick holds for one choice of the action: leaving discard and coming back asks for it again.
  // The rebuild adds or removes the checkbox.
  s.discard_confirmed = false;
  s.needs_rebuild = true;
  wake();
}

void on_discard_confirmed(TimerDialogState& s, bool checked) {
  if (!editable(s)) return;
  s.discard_confirmed = checked;
  wake();
}

void on_mode_changed(TimerDialogState& s, std::string_view key) {
  if (!editable(s)) return;
  s.mode = std::string(key);
  // Switching the mode adds or removes the duration field, which takes a rebuild.
  s.needs_rebuild = true;
  wake();
}

// Asks for no rebuild, since that would remove the very input the user is typing in.
void on_duration_changed(TimerDialogState& s, std::string typed) {
  if (!editable(s)) return;
  s.duration_text = std::move(typed);
  wake();
}

void on_start_action_changed(TimerDialogState& s, std::string_view key) {
  if (!editable(s)) return;
  s.action = std::string(key);
  s.needs_rebuild = true;
  wake();
}

void timer_dropdown_field(qc::Controller& c, qc::WidgetId container, const ov::OverlayHandles& overlays,
                          const TimerDialogStateHandle& state, std::vector<TimerChoice> items,
                          std::string_view current, TimerChoiceHandler handler) {
  auto dd = std::make_unique<qdd::QuorrelDropdown>();
  std::int32_t chosen = -1;
  for (TimerChoice& item : items) {
    // Must run before the key is moved out below. The list's size before the push is this item's
    // position, and with duplicate keys the first match wins.
    if (chosen < 0 && item.key == current) chosen = static_cast<std::int32_t>(dd->items.size());
    qdd::DropdownItem d;
    d.value = std::move(item.key);
    d.label = std::move(item.label);
    dd->items.push_back(std::move(d));
  }
  *dd->selected.borrow_mut() = chosen;
  dd->overlay = overlays;
  dd->on_select = qdd::SelectCallback(std::function<void(const qdd::DropdownSelection&)>(
      [weak = std::weak_ptr<TimerDialogState>(state), handler](const qdd::DropdownSelection& sel) {
        if (const TimerDialogStateHandle s = weak.lock()) handler(*s, sel.value);
      }));
  qc::controller_add_child_widget(c, container, {}, wb::wellbeing_control_row(), std::move(dd));
}

void timer_duration_field(qc::Controller& c, qc::WidgetId container, const TimerDialogStateHandle& state,
                          std::string label, const std::string& value) {
  add_text(c, container, std::move(label));
  // The text goes into the state as typed. Range and format are checked when the request is built,
  // so "0" or "604801" can be entered but is refused at Save.
  qti::QuorrelTextInput input = qti::QuorrelTextInput().with_text(value).with_numeric_filter("").with_on_change(
      [weak = std::weak_ptr<TimerDialogState>(state)](std::string typed) {
        if (const TimerDialogStateHandle s = weak.lock()) on_duration_changed(*s, std::move(typed));
      });
  qc::controller_add_child_widget(c, container, {}, wb::wellbeing_control_row(),
                                  std::make_unique<qti::QuorrelTextInput>(std::move(input)));
}

void timer_dialog_build(const TimerDialogEnv& env, qc::Controller& c, const ov::DialogFrameContext& f,
                        ov::DialogContentFit& fit) {
  TimerDialogState& s = *env.state;
  if (!wb::wellbeing_mutation_context_is_current(*env.ctx.handles.controller, env.ctx.context)) {
    // The flag may still be false from a save in progress, and the return below skips the place
    // that normally updates it.
    if (!env.actions_enabled->get()) {
      env.actions_enabled->set(true);
      wake();
    }
    // A load still running is let go: its result is dropped when it comes.
    client_task_slot_reset(*s.load_slot);
    close_posted(f);
    return;
  }
  // One clock reading serves the whole pass, so taking the load and computing the elapsed time use
  // the same instant.
  const TimerInstant now = env.now();
  timer_dialog_take_load_result(s, now);
  if (s.submitted) timer_dialog_poll_outcome(env.ctx, s);
  // Worked out after the poll, so an outcome found in this pass counts at once. Submitted without
  // pending_changes gives false; submitted and known to be waiting gives true.
  const bool enabled = !s.submitted || s.pending_changes;
  // Setting the flag and waking on a change alone avoids asking for another pass at the end of
  // every pass.
  if (env.actions_enabled->get() != enabled) {
    env.actions_enabled->set(enabled);
    wake();
  }
  if (s.needs_rebuild) {
    // Cleared before the body is built, so a request raised during the build survives to the next
    // pass.
    s.needs_rebuild = false;
    build_body(c, env, *f.handles, now);
  }
  ov::dialog_fit_content_height(c, env.body, f, fit);
}

// Also works while a change waits in the outbox: the model's load then clears the controller's
// outbox status and asks for another sync.
void timer_dialog_refresh(const TimerDialogEnv& env) {
  timer_dialog_load(env.ctx, *env.state);
  wake();
}

// The button works again while a change is pending, so this can be called then; timer_action_task
// leaves the pending request as it is.
void timer_dialog_save(const TimerDialogEnv& env) { timer_action_task(env.ctx, *env.state); }

ov::OverlayId timer_dialog_open(const ov::OverlayHandles& overlays, const TimerDialogContext& ctx,
                                std::string habit_uuid, TimerMonotonicClock now) {
  TimerDialogEnv env;
  env.ctx = ctx;
  env.state = std::make_shared<TimerDialogState>();
  env.state->habit_uuid = std::move(habit_uuid);
  env.now = clock_or_services(std::move(now), ctx);
  // Gives the state a time base before the first load; the clock therefore has to be set first.
  env.state->reference_instant = env.now();
  timer_dialog_load(env.ctx, *env.state);
  return timer_dialog_show(overlays, std::move(env));
}

ov::OverlayId timer_dialog_show(const ov::OverlayHandles& overlays, TimerDialogEnv env) {
  // Both defaults must be filled in before the closures below copy env. The copies then share one
  // state and one flag, so a single change reaches all three buttons and the close gate.
  if (!env.now) env.now = clock_or_services({}, env.ctx);
  if (!env.actions_enabled) env.actions_enabled = ov::shared_flag_new(true);
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  auto button = [&](TextId label, bool closes, bool is_default) {
    ov::DialogButtonSpec b;
    b.label = text(label);
    b.style = daxo::quorrel_renderer::button_style_from_theme(theme);
    b.enabled = env.actions_enabled;
    b.closes_dialog = closes;
    b.is_default = is_default;
    return b;
  };
  std::vector<ov::DialogButtonSpec> buttons;
  buttons.push_back(button(kClose, true, false));
  ov::DialogButtonSpec refresh = button(kRefresh, false, false);
  refresh.action = [env](const ov::OverlayHandles&, ov::OverlayId, qc::WidgetId) { timer_dialog_refresh(env); };
  buttons.push_back(std::move(refresh));
  // Save is the default button but does not close the dialog, which stays open to follow the
  // outcome or show an error.
  ov::DialogButtonSpec save = button(kSave, false, true);
  save.action = [env](const ov::OverlayHandles&, ov::OverlayId, qc::WidgetId) { timer_dialog_save(env); };
  buttons.push_back(std::move(save));

  ov::DialogOptions o = host::standard_dialog_frame(text(kTimer), std::move(buttons));
  o.margins = ov::Edges{12, 12, 12, 12};
  o.min_size = ov::Size2{260, 0};
  o.max_size = ov::Size2{560, 0};
  // The builder changes its own copy of env, hence mutable. The button closures were copied
  // earlier and keep body at 0, so their actions must not use it.
  o.content = ov::DialogBodyBuilder([env](ov::DialogContext& dc) mutable -> ov::DialogRefresher {
    qc::Controller& c = dc.controller;
    ov::FlexRecord record;
    record.spacing = 6.0f;
    record.cross_alignment = ov::kCrossStretch;
    record.vertical = true;
    qc::LayoutParams fill;
    fill.flex = 1.0f;
    // body has to be set before the refresher below copies env, or the passes would build into
    // widget 0.
    env.body = qc::controller_add_child_widget(c, dc.body, qc::LayoutRect{}, fill, std::make_unique<ov::QuorrelColumn>(record));
    dc.cells.borrow_mut()->content_root = env.body;
    // Shared so that the last height survives from one pass to the next, in whatever copy of the
    // refresher runs.
    auto fit = std::make_shared<ov::DialogContentFit>();
    return [env, fit](qc::Controller& cc, const ov::DialogFrameContext& f) {
      timer_dialog_build(env, cc, f, *fit);
    };
  });
  // Escape and an outside tap wait like the buttons while a change is being
  // saved on the device (one storage write).
  ov::OverlaySpec spec = host::dialog_style_from_theme();
  spec.close_gate = env.actions_enabled;
  const ov::OverlayId id = ov::overlay_open(overlays, spec, std::move(o));
  wake();
  return id;
}

}  // namespace daxo_app_shared::habit_detail
