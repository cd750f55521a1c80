// An overlay kept in a shared slot by the flow that opened it, so whichever
// code finishes the flow (a task completion, the host's update) can close it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "overlay_slot/overlay_api.hpp"

namespace daxo_app_shared {

struct OverlaySlot {
  std::mutex lock;
  std::optional<OverlayId> id;
};

using OverlaySlotHandle = std::shared_ptr<OverlaySlot>;

// Empties the slot and, when it held an id, queues that overlay's close and
// wakes the UI. The slot's lock is released before the close is queued; of
// two racing callers only one finds the id. Any thread.
void close_overlay_in_slot(OverlayRuntimeApi& runtime, OverlaySlot& slot);

}  // namespace daxo_app_shared
