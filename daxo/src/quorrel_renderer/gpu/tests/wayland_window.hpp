// A bare Wayland client window (xdg-shell toplevel) for the presentation
// tests, with a wl_egl_window for OpenGL ES when asked.
#pragma once

#include <optional>
#include <string>

#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::testing_wayland {

struct Window;

// Connects to $WAYLAND_DISPLAY and maps a width x height toplevel; nothing,
// with the reason in `why`, on failure.
Window* open_window(int width, int height, bool egl_window, std::string* why);
gpu::WaylandWindowHandle handle(const Window& window);
// Handles the compositor's events (pings, frame callbacks); false when the
// connection failed.
bool round_trip(Window& window);
// Resizes the window's wl_egl_window, as a toolkit does when the compositor
// configures a new size.
void resize_egl_window(Window& window, int width, int height);
void close_window(Window* window);

}  // namespace daxo::testing_wayland
