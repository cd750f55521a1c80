// Connects the window runtime's icon hooks to the built-in icon catalogue:
// start-up registers the catalogue and queues the start-up icons by name, and
// the prewarm worker takes the queued icons and rasterises them at the
// display scale. The runtime and the icons module know nothing of each other;
// the program entry calls this once, before the runtime starts.
#pragma once

namespace daxo::quorrel_app::runtime {

void connect_builtin_icons();

}  // namespace daxo::quorrel_app::runtime
