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

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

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

// ----- start-up (the program entry, before the loop exists) ---------------

// The icons the start-up queues for prewarming, in order, each at 24 x 24
// logical pixels.
inline constexpr std::array<std::string_view, 9> kStartupPrewarmIcons{
    "deltadown", "menu", "calplural", "calsetting", "caltoday", "caltime", "resize", "zoomlock", "notifyunread"};

// What the icons module gives the start-up: the built-in catalogue's
// registration and the prewarm queue by icon name.
struct IconCatalogHooks {
  // Registers the built-in catalogue; fails when another one was registered.
  Status (*register_builtin_catalogue)() = nullptr;
  // Queues the named icon of the built-in catalogue; false for an unknown name.
  bool (*queue_prewarm)(std::string_view name, float width, float height) = nullptr;
};
void set_icon_catalog_hooks(IconCatalogHooks hooks);

// Queues the start-up icons, then registers the built-in catalogue (the
// program entry's order). Without hooks the names resolve to nothing and
// there is nothing to register.
Status prepare_startup_icons();

// For tests: how many worker threads were started (0 or 1), and how many
// icons the worker has rasterised.
std::uint64_t prewarm_workers_started();
std::uint64_t prewarm_icons_done();

}  // namespace daxo::quorrel_app::runtime
