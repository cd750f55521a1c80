// The shell's own Wayland seat: SDL2 exposes no seat, serial or axis source,
// so the shell binds wl_seat with its pointer and keyboard on SDL's display,
// on an event queue of its own, and keeps the latest serials and the axis
// source for the toplevel requests (move, resize) and the wheel handling.
#pragma once

#include <cstdint>

#include "quorrel_base/error.hpp"

namespace daxo::quorrel_app::runtime::window_shell {

struct WaylandSeatState;

// Binds the seat on `display` (wl_display*) once; `toplevel` is SDL's xdg_toplevel*.
void wayland_seat_attach(void* display, void* toplevel);
void wayland_toplevel_set_minimized();
void wayland_toplevel_set_maximized(bool maximized);
Status wayland_toplevel_move();
Status wayland_toplevel_resize(std::uint32_t edge);

}  // namespace daxo::quorrel_app::runtime::window_shell
