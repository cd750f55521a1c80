/*
 * Schedules, merges and hands out the recoveries of a RecoveryState, counting an attempt when one
 * is taken, not when it is requested.
 */
#include "quorrel_app/runtime/render_dispatch/recovery.hpp"

#include <chrono>

#include "quorrel_app/runtime/render_dispatch/pacing.hpp"

namespace daxo::quorrel_app::runtime::render_dispatch {

RecoveryRequest recovery_request(RecoveryState& r, bool device, const std::optional<SlotError>& slot_error,
                                 Instant now) {
  // Comes before the merge, so an unrecoverable error fails the window even while a recovery is
  // pending.
  if (slot_error && !slot_error->recoverable) return {RecoveryRequest::Kind::Fail, slot_error->message};
  if (r.pending()) {
    // The deadline already running is kept.
    if (device) r.phase = RecoveryPhase::Device;
    return {RecoveryRequest::Kind::Merged, {}};
  }
  // Attempts 0, 1 and 2 wait 100, 200 and 400 ms; a fourth request without a rendered frame
  // between fails.
  if (r.attempts > 2) return {RecoveryRequest::Kind::Fail, kRecoveryExhausted};
  r.phase = device ? RecoveryPhase::Device : RecoveryPhase::Surface;
  r.deadline = instant_add_checked(now, std::chrono::milliseconds(100LL << r.attempts));
  return {RecoveryRequest::Kind::Scheduled, {}};
}

RecoveryPhase recovery_take_due(RecoveryState& r, Instant now) {
  if (r.deadline && *r.deadline > now) return RecoveryPhase::None;
  RecoveryPhase phase = r.phase;
  r.phase = RecoveryPhase::None;
  if (phase == RecoveryPhase::None) return phase;
  r.deadline.reset();
  ++r.attempts;
  return phase;
}

void recovery_note_rendered(RecoveryState& r) {
  if (!r.pending()) r.attempts = 0;
}

}  // namespace daxo::quorrel_app::runtime::render_dispatch
