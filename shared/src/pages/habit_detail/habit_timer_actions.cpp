/*
 * Turns the dialog's choice into one timer mutation and follows it until the timers can be loaded
 * again. timer_dialog_load starts a task and timer_dialog_take_load_result moves its result into
 * the state. timer_action_task then builds a request through timer_choice_request, or reuses the
 * retained one, and submits it. timer_dialog_poll_outcome looks for that request by its operation
 * uuid and, once it is no longer pending, starts the next load. The flags submitted and
 * pending_changes, with retained_request, decide which of these steps may run.
 */
#include "pages/habit_detail/habit_timer_actions.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include "core/ids/uuid.hpp"
#include "core/wellbeing/wellbeing_policy.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_texts/translations.hpp"

namespace daxo_app_shared::habit_detail {

namespace wb = wellbeing;

namespace {

constexpr TextId kLoadFailed{19, 15}, kSaveFailed{19, 44}, kPending{19, 42}, kNeedsReview{19, 43},
    kInvalidChoice{19, 132};
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

std::string with_detail(TextId id, std::string_view detail) {
  return std::string(ui_text(id)) + " (" + std::string(detail) + ")";
}
void wake() { daxo::quorrel_app::runtime::request_ui_wake(); }

// An end at or before the start counts as 0, so a clock that went backwards cannot produce a huge
// unsigned value.
std::uint64_t positive_difference(std::int64_t end, std::int64_t start) {
  if (end <= start) return 0;
  return static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(start);  // two's complement: exact
}
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMaxU64 - b ? kMaxU64 : a + b; }

// Empty when no uuid could be made; timer_choice_request then refuses to start a timer.
std::string fresh_uuid() {
  auto uuid = ids::new_uuid_v4();
  return uuid ? ids::uuid_text(*uuid) : std::string();
}

// Whole seconds 1 to 604,800 as milliseconds.
std::optional<std::int64_t> countdown_ms(std::string_view text) {
  text = daxo::trim_unicode_whitespace(text);
  // The largest 64-bit value has 20 digits, so longer text is refused, even if it is only padded
  // with zeros.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t seconds = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(ch - '0');
    // Tested before multiplying, so seconds * 10 + digit cannot wrap.
    if (seconds > (kMaxU64 - digit) / 10) return std::nullopt;
    seconds = seconds * 10 + digit;
  }
  if (seconds > kMaxU64 / 1000) return std::nullopt;
  const std::uint64_t ms = seconds * 1000;
  // "1500" becomes 1,500,000 ms; "0" reads as a number but is refused here.
  if (ms < 1 || ms > static_cast<std::uint64_t>(wb::kMaxCountdownMs)) return std::nullopt;
  return static_cast<std::int64_t>(ms);
}

}  // namespace

std::uint64_t timer_elapsed_at(const wb::TimerEntry& entry, std::int64_t at_ms) {
  const wb::Timer& t = entry.timer;
  std::uint64_t sum = 0;
  for (const wb::TimerSegment& s : t.segments) sum = saturating_add(sum, positive_difference(s.end_ms, s.start_ms));
  // Only a running timer has an open part. A segment of 60,000 ms plus a run from 100,000 to
  // 130,000 gives 90,000; a countdown with target 80,000 reports 80,000.
  if (t.state == "running") sum = saturating_add(sum, positive_difference(at_ms, t.running_since_ms));
  // A negative target is raised to 0 first, because the unsigned cast would turn it into a huge
  // cap.
  if (t.mode == "countdown") sum = std::min<std::uint64_t>(sum, static_cast<std::uint64_t>(std::max<std::int64_t>(t.target_ms, 0)));
  return sum;
}

bool timer_can_start(const wb::TimerLoad& load) {
  if (!load.timers.empty()) return false;
  const wb::Policy& policy = wb::habit_current_policy(load.habit).policy;
  if (policy.state != "active" || policy.answer.kind != "duration") return false;
  // Today comes from the server's time at the load and the policy's zone, not from the device
  // clock. If no date results, starting is refused.
  const std::optional<std::string> today = wb::local_date_in_zone(load.habit.server_now_ms, policy.time_zone);
  if (!today || *today < load.habit.habit.start_date || *today < policy.effective_from) return false;
  // The end date itself still allows a start.
  return !(policy.end.kind == "date" && *today > policy.end.date);
}

std::optional<wb::WellbeingRequest> timer_choice_request(const TimerDialogState& s, std::string_view generation) {
  if (!s.loaded) return std::nullopt;
  const wb::TimerLoad& load = *s.loaded;
  // An index past the list means a new timer, so with no open timers the default 0 selects it. If
  // timers do exist, timer_can_start refuses and no request results.
  if (s.selected_timer >= load.timers.size()) {
    if (!timer_can_start(load) || s.action != "start" || (s.mode != "stopwatch" && s.mode != "countdown"))
      return std::nullopt;
    std::int64_t target = 0;
    if (s.mode == "countdown") {
      auto ms = countdown_ms(s.duration_text);
      if (!ms) return std::nullopt;
      target = *ms;
    }
    if (s.new_timer_uuid.empty()) return std::nullopt;
    // Carries the habit's revision and version as loaded, so the request states which record the
    // choice was based on. A stopwatch sends a target of 0.
    const json::JsonValue params{{"expected_habit_revision", load.habit.record_version.revision},
                                 {"expected_habit_version", load.habit.record_version.version},
                                 {"habit_uuid", load.habit.habit.uuid},
                                 {"mode", s.mode},
                                 {"target_ms", target},
                                 {"timer_uuid", s.new_timer_uuid}};
    return wb::wellbeing_request_with_operation_uuid("VAPI_StartWellbeingTimer", generation, params);
  }
  const wb::TimerEntry& e = load.timers[s.selected_timer];
  const std::size_t segments = e.timer.segments.size();
  // Stays false for an empty action and for "start" on an existing timer.
  bool valid = false;
  if (s.action == "pause") {
    valid = e.timer.state == "running" && segments < wb::kMaxTimerSegments;
  } else if (s.action == "resume") {
    // A countdown that had already reached its target at the load cannot be resumed. Finishing has
    // no condition, and cancelling needs the discard confirmed.
    valid = e.timer.state == "paused" && segments < wb::kMaxTimerSegments &&
            (e.timer.mode != "countdown" ||
             timer_elapsed_at(e, load.habit.server_now_ms) < static_cast<std::uint64_t>(std::max<std::int64_t>(e.timer.target_ms, 0)));
  } else if (s.action == "finish") {
    valid = true;
  } else if (s.action == "cancel") {
    valid = s.discard_confirmed;
  }
  if (!valid) return std::nullopt;
  json::JsonValue params{{"expected_revision", e.record_version.revision},
                         {"expected_version", e.record_version.version},
                         {"timer_uuid", e.timer.uuid}};
  // Finish is a request of its own and carries no "action" parameter, so it leaves before that is
  // added.
  if (s.action == "finish") return wb::wellbeing_request_with_operation_uuid("VAPI_FinishWellbeingTimer", generation, params);
  params["action"] = s.action;
  return wb::wellbeing_request_with_operation_uuid("VAPI_UpdateWellbeingTimer", generation, params);
}

void timer_dialog_load(const TimerDialogContext& ctx, TimerDialogState& s) {
  // Must come before the next guard: a change waiting in the outbox has submitted set too, and
  // that guard would return without asking for the reload.
  if (s.pending_changes) {
    const auto now = ctx.handles.services->clocks.now();
    std::lock_guard guard(ctx.handles.controller->lock);
    wb::wellbeing_controller_request_reload(ctx.handles.controller->state, now);
    return;
  }
  // A retained request also blocks loading, so the choice it was built from is not replaced while
  // it can still be sent again.
  if (s.submitted || s.retained_request || !s.load_slot->is_idle()) return;
  s.loaded.reset();
  s.status_text.clear();
  s.needs_rebuild = true;
  wb::Outcome<wb::MutationSession, std::string> session = wb::wellbeing_mutation_session(ctx.handles, ctx.context);
  if (!session) {
    s.status_text = with_detail(kLoadFailed, session.error());
    return;
  }
  if (!wb::wellbeing_timer_load_start(s.load_slot, std::move(session->session), ctx.context.cache_generation,
                                      std::move(session->write_receipt), s.habit_uuid)
           .ok())
    s.status_text = std::string(ui_text(kLoadFailed));
  wake();
}

void timer_dialog_take_load_result(TimerDialogState& s, TimerInstant now) {
  std::optional<ClientTaskOutcome<wb::TimerLoad>> outcome = s.load_slot->take_outcome();
  if (!outcome) return;
  s.needs_rebuild = true;
  // On failure loaded stays empty, since timer_dialog_load reset it, and timer_choice_request
  // gives nothing until a load succeeds.
  if (auto* error = std::get_if<ClientTaskError>(&*outcome)) {
    s.status_text = with_detail(kLoadFailed, error->text);
    return;
  }
  s.loaded = std::move(std::get<wb::TimerLoad>(*outcome));
  s.mode = "stopwatch";
  s.duration_text = "1500";
  s.action.clear();
  // Made once per load, not per attempt, so start requests built again from the same load name the
  // same timer.
  s.new_timer_uuid = fresh_uuid();
  s.selected_timer = 0;
  s.discard_confirmed = false;
  s.reference_instant = now;
  s.status_text.clear();
}

void timer_action_task(const TimerDialogContext& ctx, TimerDialogState& s) {
  if (s.submitted || s.pending_changes || !s.load_slot->is_idle()) return;
  std::optional<wb::WellbeingRequest> request;
  const bool retained = s.retained_request.has_value();
  if (retained) {
    // The retained request keeps its operation uuid, so a repeat is the same operation and not a
    // second one. Cloning leaves the original for a further try.
    request = wb::wellbeing_request_clone(*s.retained_request);
  } else {
    request = timer_choice_request(s, ctx.context.cache_generation);
  }
  if (!request) {
    s.status_text = std::string(ui_text(kInvalidChoice));
  } else {
    // Cloned before the submit, which moves the request away.
    wb::WellbeingRequest kept = wb::wellbeing_request_clone(*request);
    if (std::optional<std::string> failed = wb::wellbeing_submit_mutation(ctx.handles, ctx.context, std::move(*request))) {
      s.status_text = with_detail(kSaveFailed, *failed);
    } else {
      // Kept only once the submit has succeeded. After a first submit fails nothing is retained,
      // and the next attempt builds its request from the current choice.
      s.retained_request = std::move(kept);
      s.submitted = true;
      s.status_text.clear();
    }
  }
  s.needs_rebuild = true;
  wake();
}

void timer_dialog_poll_outcome(const TimerDialogContext& ctx, TimerDialogState& s) {
  if (!s.submitted) return;
  const std::string operation = s.retained_request ? s.retained_request->operation_uuid : std::string();
  wb::Outcome<bool, std::string> state = wb::wellbeing_mutation_pending_state(ctx.handles, ctx.context, operation);
  if (!state) {
    const std::string text = with_detail(kSaveFailed, state.error());
    // A change already in the outbox stays followed: only the line shows it.
    if (!s.pending_changes) s.submitted = false;
    // While a change waits in the outbox, the same error on every poll causes no further rebuild.
    if (s.status_text != text || !s.submitted) {
      s.status_text = text;
      s.needs_rebuild = true;
    }
    return;
  }
  // False leaves everything as it is until a later poll; only true leads on to the outbox lookup.
  if (!*state) return;
  // Works on copies, so the controller lock is not held while the state is changed.
  for (const PendingMutationCopy& p : wellbeing_pending_mutations(*ctx.handles.controller)) {
    if (p.request.operation_uuid != operation) continue;
    s.pending_changes = true;
    const std::string wanted = p.needs_review ? with_detail(kNeedsReview, p.response_code) : std::string(ui_text(kPending));
    if (s.status_text != wanted) {
      s.status_text = wanted;
      s.needs_rebuild = true;
    }
    return;
  }
  // The operation is no longer pending. All three must be cleared before the load: submitted or a
  // retained request would stop it, and pending_changes would turn it into a controller reload.
  s.submitted = false;
  s.pending_changes = false;
  s.retained_request.reset();
  timer_dialog_load(ctx, s);
}

std::vector<PendingMutationCopy> wellbeing_pending_mutations(const wb::WellbeingControllerCell& cell) {
  std::vector<PendingMutationCopy> out;
  // Held for the whole copy, so the list is one consistent moment of the journal. Without a
  // journal it is empty.
  std::lock_guard guard(cell.lock);
  if (!cell.state.journal) return out;
  for (const wb::PendingMutation& p : cell.state.journal->pending)
    out.push_back({p.request, p.response_code, p.state == wb::PendingState::Review});
  return out;
}

}  // namespace daxo_app_shared::habit_detail
