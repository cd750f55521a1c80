// The timer dialog's model: one habit's open timers loaded in a task, the
// chosen action checked and handed to the outbox as a timer mutation
// ("VAPI_StartWellbeingTimer", "VAPI_UpdateWellbeingTimer",
// "VAPI_FinishWellbeingTimer"), and that mutation followed until it is
// applied (the timers load again), waits in the outbox ("Pending changes",
// "Needs review") or fails (kept: Save sends the same request again).
//
// An error reported while the change already waits in the outbox only shows
// in the status line: the dialog keeps following it (Refresh asks the
// controller to reload), so it never ends in a state where only closing
// leads on. UI thread only but for the load task.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/wellbeing/wellbeing_timer.hpp"
#include "pages/wellbeing/wellbeing_mutation_kit.hpp"

namespace daxo_app_shared::habit_detail {

using TimerInstant = std::chrono::steady_clock::time_point;
using TimerLoadSlot = ClientTaskSlotHandle<wellbeing::TimerLoad>;

struct TimerDialogState {
  std::string habit_uuid;
  std::string status_text;
  std::optional<wellbeing::TimerLoad> loaded;
  std::string mode = "stopwatch";
  std::string duration_text = "1500";
  std::string action;  // "", "start", "pause", "resume", "finish", "cancel"
  std::string new_timer_uuid;
  std::size_t selected_timer = 0;
  bool discard_confirmed = false;
  std::optional<wellbeing::WellbeingRequest> retained_request;
  TimerInstant reference_instant{};
  TimerLoadSlot load_slot = make_client_task_slot<wellbeing::TimerLoad>();
  bool submitted = false;
  bool pending_changes = false;
  bool needs_rebuild = true;
};

// What the dialog's closures hold.
struct TimerDialogContext {
  wellbeing::MutationContext context;
  wellbeing::WellbeingPageHandles handles;
};

// Milliseconds run: the segments plus the running part up to `at_ms`,
// saturating; a countdown stops at its target.
std::uint64_t timer_elapsed_at(const wellbeing::TimerEntry& entry, std::int64_t at_ms);
// No open timer, the policy in force active and answering by duration, and
// today (in its zone at the load) from the habit's start and the policy's
// start to its end date.
bool timer_can_start(const wellbeing::TimerLoad& load);

// The request of the chosen action, or none when the choice is invalid.
std::optional<wellbeing::WellbeingRequest> timer_choice_request(const TimerDialogState& state,
                                                                std::string_view generation);

void timer_dialog_load(const TimerDialogContext& ctx, TimerDialogState& state);
void timer_dialog_take_load_result(TimerDialogState& state, TimerInstant now);
void timer_action_task(const TimerDialogContext& ctx, TimerDialogState& state);
void timer_dialog_poll_outcome(const TimerDialogContext& ctx, TimerDialogState& state);

struct PendingMutationCopy {
  wellbeing::WellbeingRequest request;
  std::string response_code;
  bool needs_review = false;
};
std::vector<PendingMutationCopy> wellbeing_pending_mutations(const wellbeing::WellbeingControllerCell& cell);

}  // namespace daxo_app_shared::habit_detail
