// An overlay kept in a shared slot by the flow that opened it, so whichever
// code finishes the flow (a task completion, the host's update) can close it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "quorrel_base/lock_order.hpp"
#include "quorrel_overlay/runtime/api.hpp"

namespace daxo_app_shared {

// Identifier of an overlay (dialog, menu, bubble), handed out when its open
// command is queued.
using OverlayId = daxo::quorrel_overlay::runtime::OverlayId;
// The window's overlay runtime bundle.
using OverlayHandles = daxo::quorrel_overlay::runtime::OverlayHandles;

// The slot's lock is never held while an overlay runtime lock is taken, and
// never taken under one (checked per thread in debug builds).
extern const daxo::LockRank kOverlaySlotLockRank;

struct OverlaySlot {
  std::mutex lock;
  std::optional<OverlayId> id;
};

using OverlaySlotHandle = std::shared_ptr<OverlaySlot>;

// Empties the slot and, when it held an id, queues that overlay's close
// (which wakes the UI). The slot's lock is released before the close is
// queued; of two racing callers only one finds the id. Any thread, but not
// from inside the overlay pass of the same window (use a completion job).
void close_overlay_in_slot(const OverlayHandles& overlays, OverlaySlot& slot);

}  // namespace daxo_app_shared
