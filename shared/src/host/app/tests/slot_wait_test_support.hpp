// Test support: waits on the counted UI wake-ups until a client task slot
// holds an outcome (every finished task wakes the UI after storing it).
#pragma once

#include <gtest/gtest.h>

#include "client_task/client_task.hpp"
#include "standin/services/test_native_services.hpp"

namespace daxo_app_shared::host {

template <class T>
void wait_for_outcome(const ClientTaskSlotHandle<T>& slot, const daxo::standin::CountingUiWaker& waker) {
  while (!slot->has_outcome()) {
    const auto seen = waker.wakes();
    if (slot->has_outcome()) break;
    ASSERT_TRUE(waker.wait_for_wakes(seen + 1));
  }
}

}  // namespace daxo_app_shared::host
