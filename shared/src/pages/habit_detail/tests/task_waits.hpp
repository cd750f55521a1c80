// Test support: waits on events, never on time. Every client task wakes the
// UI through the native services' waker after it stored (or dropped) its
// outcome, so a test that waits for a task's effect waits for the next
// wake-up between looks. Only when nothing at all wakes for minutes does a
// wait give up (a hang, not a slow machine).
#pragma once

#include <chrono>

#include "standin/services/test_native_services.hpp"

namespace daxo_app_shared::habit_detail::testing {

inline constexpr std::chrono::minutes kNothingHappens{3};

// Whether `done` came true, looked at once per wake-up.
template <class F>
bool wait_until_woken(const daxo::standin::CountingUiWaker& waker, F done) {
  for (;;) {
    const std::size_t seen = waker.wakes();
    if (done()) return true;
    if (!waker.wait_for_wakes(seen + 1, kNothingHappens)) return done();
  }
}

// Runs `frame` (a few times, for what passes alone carry out) and waits for
// a task's wake-up between rounds until `done`.
template <class Frame, class F>
bool frames_until_woken(const daxo::standin::CountingUiWaker& waker, Frame frame, F done) {
  for (;;) {
    const std::size_t seen = waker.wakes();
    for (int i = 0; i < 3; ++i) {
      frame();
      if (done()) return true;
    }
    if (!waker.wait_for_wakes(seen + 1, kNothingHappens)) {
      frame();
      return done();
    }
  }
}

}  // namespace daxo_app_shared::habit_detail::testing
