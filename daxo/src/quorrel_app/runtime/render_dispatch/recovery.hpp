// The recovery state machine of one window's executor.
//
// A lost surface or device, a render error found before a frame, or a worker
// that stopped on its own starts a recovery: after 100, 200 and 400 ms (the
// attempt count shifts the delay) the lifecycle barrier at the next frame
// start rebuilds what was lost. A device recovery replaces everything a
// surface recovery would renew, so a pending recovery only ever grows to a
// device one. After three attempts without a rendered frame, or on an error
// that cannot be recovered from, the window's rendering fails for good.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quorrel_app/runtime/render_dispatch/coordinator.hpp"

namespace daxo::quorrel_app::runtime::render_dispatch {

enum class RecoveryPhase : std::uint8_t { Surface = 0, Device = 1, None = 2 };

inline constexpr const char* kRecoveryExhausted = "GPU recovery exhausted three attempts without a successful frame";

struct RecoveryState {
  RecoveryPhase phase = RecoveryPhase::None;
  std::uint32_t attempts = 0;
  std::optional<Instant> deadline;
  bool pending() const { return phase != RecoveryPhase::None; }
};

// What a recovery request did.
struct RecoveryRequest {
  enum class Kind : std::uint8_t {
    Scheduled,  // a new recovery with its deadline: the viewport generation advances
    Merged,     // joined the pending one (a device request makes it a device one)
    Fail,       // the window fails for good with `error`
  };
  Kind kind = Kind::Scheduled;
  std::string error;
};

// `slot_error` is the render-error slot's content: a non-recoverable error
// fails the window with its text.
struct SlotError {
  std::string message;
  bool recoverable = true;
};
RecoveryRequest recovery_request(RecoveryState& r, bool device, const std::optional<SlotError>& slot_error,
                                 Instant now);

// At a frame start: the phase to carry out now (taken, the attempt counted),
// or None when there is nothing to do or the deadline lies ahead.
RecoveryPhase recovery_take_due(RecoveryState& r, Instant now);

// A frame rendered at the current generations with no recovery pending: the
// next failure starts at 100 ms again.
void recovery_note_rendered(RecoveryState& r);

}  // namespace daxo::quorrel_app::runtime::render_dispatch
