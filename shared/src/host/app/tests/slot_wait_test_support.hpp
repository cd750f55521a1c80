// Test support: waits on the counted UI wake-ups until a client task slot's
// task has finished (every finished task wakes the UI after storing its
// outcome).
#pragma once

#include <gtest/gtest.h>

#include "client_task/client_task.hpp"
#include "standin/services/test_native_services.hpp"

namespace daxo_app_shared::host {

// Returns once the task started in `slot` is no longer in flight. Its outcome
// is then in the slot, unless a frame run meanwhile has already taken and
// applied it: a task that finishes before the test starts waiting is not
// waited for again.
template <class T>
void wait_for_outcome(const ClientTaskSlotHandle<T>& slot, const daxo::standin::CountingUiWaker& waker) {
  while (!slot->is_idle()) {
    const auto seen = waker.wakes();
    if (slot->is_idle()) break;
    ASSERT_TRUE(waker.wait_for_wakes(seen + 1));
  }
}

}  // namespace daxo_app_shared::host
