#include "overlay_slot/overlay_slot.hpp"

#include <utility>

#include "async_runtime/ui_wake.hpp"

namespace daxo_app_shared {

void close_overlay_in_slot(OverlayRuntimeApi& runtime, OverlaySlot& slot) {
  std::optional<OverlayId> id;
  {
    std::lock_guard guard(slot.lock);
    id = std::exchange(slot.id, std::nullopt);
  }
  if (!id) return;
  runtime.overlay_close(*id);
  wake_ui_thread();
}

}  // namespace daxo_app_shared
