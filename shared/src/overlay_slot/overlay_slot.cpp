#include "overlay_slot/overlay_slot.hpp"

#include <utility>

namespace daxo_app_shared {

const daxo::LockRank kOverlaySlotLockRank{10, "overlay slot"};

void close_overlay_in_slot(const OverlayHandles& overlays, OverlaySlot& slot) {
  std::optional<OverlayId> id;
  {
    daxo::RankedLockGuard guard(slot.lock, kOverlaySlotLockRank);
    id = std::exchange(slot.id, std::nullopt);
  }
  if (!id) return;
  daxo::quorrel_overlay::runtime::overlay_close(overlays, *id);
}

}  // namespace daxo_app_shared
