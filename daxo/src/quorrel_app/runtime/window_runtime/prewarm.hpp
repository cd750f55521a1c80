// The icon prewarm worker: once the window has shown its first frame, the
// frame's host sync hands it the display scale; the worker ("daxo-prewarm-
// worker", detached, never joined) then rasterises the queued start-up icons
// at that scale, pausing 8 ms after each one, so their first paint finds them
// cached.
//
// The queue and the rasteriser belong to the icons module; the worker reaches
// them through one seam (`set_icon_prewarm_source`). Without a source the
// queued names resolve to nothing and the worker has nothing to do.
#pragma once

#include <cstdint>
#include <optional>

#include "quorrel_base/error.hpp"

namespace daxo::quorrel_app::runtime {

// One queued request as the worker sees it: an opaque icon reference and its
// logical size.
struct IconPrewarmItem {
  const void* icon = nullptr;
  float width = 24.0f;
  float height = 24.0f;
};

// What the icons module gives the worker. Plain function pointers: nothing
// the detached worker calls is ever destroyed.
struct IconPrewarmSource {
  // Removes and returns the front request (under the queue's lock).
  std::optional<IconPrewarmItem> (*take_next)() = nullptr;
  // Rasterises the icon at a pixel size and drops the image (it stays cached).
  Status (*rasterize)(const IconPrewarmItem& item, std::uint32_t width, std::uint32_t height) = nullptr;
};

void set_icon_prewarm_source(IconPrewarmSource source);

// Stores max(scale, 0.1) (a NaN stores 0.1), marks a prewarm pending and
// wakes the worker; the first call starts it.
void request_icon_prewarm(float scale);

// The pixel count of a logical dimension at a scale: max(d, 0) x max(s, 0.1),
// rounded half away from zero, at least 1, saturating.
std::uint32_t prewarm_pixel_size(float logical, float scale);

// For tests: how many worker threads were started (0 or 1), and how many
// icons the worker has rasterised.
std::uint64_t prewarm_workers_started();
std::uint64_t prewarm_icons_done();

}  // namespace daxo::quorrel_app::runtime
