// The process-wide icon catalogue and the icon prewarm queue.
//
// Interface for the window runtime and start-up:
//   - `builtin_icon_catalogue()` is the program's table of icons; start-up
//     registers it once with `icon_catalog_register` and treats an error as a
//     start-up failure.
//   - Start-up queues the window runtime's start-up icons with `icon_prewarm_enqueue`
//     (24 × 24 logical pixels each).
//   - The prewarm worker takes requests with `icon_prewarm_take()` (first in,
//     first out), turns the logical size into pixels at the display scale and
//     calls `icon_path_builder`; a request it could not serve is simply dropped.
//
// The catalogue slot is set once and read without locks afterwards; the queue
// has its own mutex, held only to append or remove one request. Both live
// until the process ends (nothing is freed at exit, so a worker that is never
// joined can still use them).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "quorrel_base/error.hpp"
#include "quorrel_widgets/icons/icon_raster.hpp"

namespace daxo::quorrel_widgets::icons {

// The built-in catalogue: every icon the program draws, in one table. The
// list and its icons are created on first use and never freed; every call
// returns the same storage.
std::span<const CatalogueIcon* const> builtin_icon_catalogue();

// The icon of the built-in table with exactly this name (whether or not the
// table is registered), for the widgets that own a fixed icon: the check
// box's "quorrelcheckbox-smalltick" and the drawer's "daxo-drawer-dismiss".
// Stops the program when the table has no such icon.
const CatalogueIcon& builtin_icon(std::string_view name);

// Sets the process-wide catalogue once. Succeeds when the slot was empty or
// already holds this very list (same storage and length); otherwise fails
// with "a different icon catalog has already been registered" and leaves the
// registered list in place.
Status icon_catalog_register(std::span<const CatalogueIcon* const> icons);

// The registered catalogue, empty before registration.
std::span<const CatalogueIcon* const> icon_catalog();

// The first registered icon whose name equals `name` ignoring ASCII case (a
// name of another length never matches); null when nothing is registered or
// nothing matches.
const CatalogueIcon* icon_catalog_lookup(std::string_view name);

// One prewarm request: an icon and its logical size.
struct IconPrewarmRequest {
  const CatalogueIcon* icon = nullptr;
  float width = 0;
  float height = 0;
};

// Appends a request for `icon` at 24 × 24 logical pixels. Any thread.
void icon_prewarm_enqueue(const CatalogueIcon& icon);

// Removes and returns the oldest request; none when the queue is empty.
std::optional<IconPrewarmRequest> icon_prewarm_take();

// The number of queued requests.
std::size_t icon_prewarm_pending();

}  // namespace daxo::quorrel_widgets::icons
