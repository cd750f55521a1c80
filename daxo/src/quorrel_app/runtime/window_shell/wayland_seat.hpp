// The shell's own Wayland seat: SDL2 exposes no seat, serial or axis source,
// so the shell binds wl_seat with its pointer and keyboard on SDL's display,
// on an event queue of its own, and keeps the latest serials and the axis
// source for the toplevel requests (move, resize) and the wheel handling.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorrel_base/error.hpp"

namespace daxo::quorrel_app::runtime::window_shell {

struct WaylandSeatState;

// Binds the seat on `display` (wl_display*) once; `toplevel` is SDL's xdg_toplevel*.
void wayland_seat_attach(void* display, void* toplevel);
void wayland_toplevel_set_minimized();
void wayland_toplevel_set_maximized(bool maximized);
Status wayland_toplevel_move();
Status wayland_toplevel_resize(std::uint32_t edge);

// Asks the compositor for a frame callback on `surface` (wl_surface*), so it
// paces the next frame: the request is double-buffered and rides on the
// next commit, so it is made before the present that commits it. UI thread.
void wayland_request_frame_callback(void* surface);
// Frame callbacks asked for and answered (done) in this process.
struct WaylandFrameCallbacks {
  std::uint64_t requested = 0;
  std::uint64_t done = 0;
};
WaylandFrameCallbacks wayland_frame_callbacks();

// The current mode of each output (in the compositor's order), from the
// shell's own wl_output bindings: SDL keeps only whole hertz.
struct WaylandOutputMode {
  std::uint32_t width = 0, height = 0;
  std::uint32_t millihertz = 0;  // 0: not said
};
std::vector<WaylandOutputMode> wayland_output_modes();
// The rate in millihertz of the output showing a window: SDL's display mode
// (its size and whole hertz) picks among the outputs; a single output is
// taken as it is. None when nothing matches.
std::optional<std::uint32_t> wayland_refresh_millihertz(const std::vector<WaylandOutputMode>& outputs,
                                                        std::uint32_t sdl_width, std::uint32_t sdl_height,
                                                        int sdl_hertz);

// The Wayland clipboard on the shell's seat. Setting offers the text as
// "text/plain;charset=utf-8" and "UTF8_STRING" and takes the selection with
// the latest input serial; true once the compositor set it. Requests for the
// text are served from the loop with non-blocking writes. Reading answers
// the program's own text directly, else reads the current selection offer
// of another client within `bound`. UI thread only; the text is never logged.
bool wayland_clipboard_set_text(std::string_view text);
std::optional<std::string> wayland_clipboard_get_text(std::chrono::milliseconds bound);

}  // namespace daxo::quorrel_app::runtime::window_shell
