/*
 * Opens a Wayland toplevel by driving the client protocol directly, with the listener callbacks
 * writing what the compositor answers into one shared Window. open_window blocks twice on events:
 * once for the globals to be bound, then until the first configure is acknowledged. Later events
 * are dispatched here only through round_trip, so a caller has to keep calling it for pings to be
 * answered. The Window is heap-allocated and belongs to the caller until close_window.
 */
#include "wayland_window.hpp"

#include <wayland-client.h>
#include <wayland-egl.h>

#include <cstring>

#include "xdg-shell-client-protocol.h"

namespace daxo::testing_wayland {

// Each pointer stays null until its object is made, which lets close_window take down a window
// that was only partly opened.
struct Window {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  xdg_wm_base* wm_base = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* shell_surface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  wl_egl_window* egl_window = nullptr;
  bool configured = false;
};

namespace {

// Runs once for each global the compositor advertises; interfaces other than these two are ignored
// and their pointers stay null.
void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto* w = static_cast<Window*>(data);
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    w->compositor =
        static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    w->wm_base = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
  }
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistry = {on_global, on_global_remove};

void on_ping(void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener kWmBase = {on_ping};

// The acknowledgement must carry this event's serial and come before a buffer is committed; the
// flag then ends the wait in open_window.
void on_surface_configure(void* data, xdg_surface* surface, std::uint32_t serial) {
  xdg_surface_ack_configure(surface, serial);
  static_cast<Window*>(data)->configured = true;
}
const xdg_surface_listener kSurface = {on_surface_configure};

void on_toplevel_configure(void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {}
void on_toplevel_close(void*, xdg_toplevel*) {}
// xdg_wm_base is bound at version 1: the later events never come.
const xdg_toplevel_listener kToplevel = {on_toplevel_configure, on_toplevel_close, nullptr, nullptr};

}  // namespace

Window* open_window(int width, int height, bool egl_window, std::string* why) {
  auto* w = new Window;
  w->display = wl_display_connect(nullptr);
  if (w->display == nullptr) {
    *why = "no Wayland display";
    delete w;
    return nullptr;
  }
  w->registry = wl_display_get_registry(w->display);
  wl_registry_add_listener(w->registry, &kRegistry, w);
  // Binding happens inside this call: the registry's events arrive before the round trip's own
  // reply, so afterwards a null pointer means the global was not offered.
  wl_display_roundtrip(w->display);
  if (w->compositor == nullptr || w->wm_base == nullptr) {
    *why = "the compositor offers no wl_compositor or xdg_wm_base";
    close_window(w);
    return nullptr;
  }
  xdg_wm_base_add_listener(w->wm_base, &kWmBase, w);
  w->surface = wl_compositor_create_surface(w->compositor);
  w->shell_surface = xdg_wm_base_get_xdg_surface(w->wm_base, w->surface);
  xdg_surface_add_listener(w->shell_surface, &kSurface, w);
  w->toplevel = xdg_surface_get_toplevel(w->shell_surface);
  xdg_toplevel_add_listener(w->toplevel, &kToplevel, w);
  xdg_toplevel_set_title(w->toplevel, "daxo test");
  // This commit without a buffer asks for the first configure; without it the loop below would
  // wait for an event that never comes.
  wl_surface_commit(w->surface);
  while (!w->configured) {
    if (wl_display_dispatch(w->display) < 0) {
      *why = "the Wayland connection failed before the window was configured";
      close_window(w);
      return nullptr;
    }
  }
  // The requested size is used only here, so with egl_window false it has no effect.
  if (egl_window) w->egl_window = wl_egl_window_create(w->surface, width, height);
  return w;
}

gpu::WaylandWindowHandle handle(const Window& w) { return {w.display, w.surface, w.egl_window}; }

bool round_trip(Window& w) { return wl_display_roundtrip(w.display) >= 0; }

void resize_egl_window(Window& w, int width, int height) {
  if (w.egl_window != nullptr) wl_egl_window_resize(w.egl_window, width, height, 0, 0);
}

// Destroys in reverse order of creation, since xdg-shell wants the toplevel gone before its
// xdg_surface, and that before the wl_surface and wm_base. The display goes last because every
// other object lives on its connection.
void close_window(Window* w) {
  if (w == nullptr) return;
  if (w->egl_window != nullptr) wl_egl_window_destroy(w->egl_window);
  if (w->toplevel != nullptr) xdg_toplevel_destroy(w->toplevel);
  if (w->shell_surface != nullptr) xdg_surface_destroy(w->shell_surface);
  if (w->surface != nullptr) wl_surface_destroy(w->surface);
  if (w->wm_base != nullptr) xdg_wm_base_destroy(w->wm_base);
  if (w->compositor != nullptr) wl_compositor_destroy(w->compositor);
  if (w->registry != nullptr) wl_registry_destroy(w->registry);
  if (w->display != nullptr) wl_display_disconnect(w->display);
  delete w;
}

}  // namespace daxo::testing_wayland
