// The narrow part of the overlay runtime that application logic closes
// overlays through. The overlay runtime implements it; until it exists, tests
// use a fake.
#pragma once

#include <cstdint>

namespace daxo_app_shared {

// Identifier of an overlay (dialog, menu, bubble), handed out when its open
// command is queued.
using OverlayId = std::uint64_t;

class OverlayRuntimeApi {
 public:
  virtual ~OverlayRuntimeApi() = default;
  // Queues the close of `id`; its completion and dismissal callbacks run in
  // the next overlay pass. Any thread.
  virtual void overlay_close(OverlayId id) = 0;
};

}  // namespace daxo_app_shared
