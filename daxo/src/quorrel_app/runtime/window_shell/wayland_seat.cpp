#include "quorrel_app/runtime/window_shell/wayland_seat.hpp"

#include <wayland-client.h>

#include <poll.h>
#include <unistd.h>

#include <string_view>

#include "quorrel_app/runtime/window_shell/window_shell.hpp"
#include "xdg-shell-client-protocol.h"

namespace daxo::quorrel_app::runtime::window_shell {
namespace {

struct Seat {
  wl_display* display = nullptr;
  wl_event_queue* queue = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  wl_pointer* pointer = nullptr;
  wl_keyboard* keyboard = nullptr;
  WaylandSeatState state;
};

// Lives for the process: SDL's display outlives every window.
Seat* g_seat = nullptr;

void pointer_enter(void*, wl_pointer*, std::uint32_t serial, wl_surface*, wl_fixed_t, wl_fixed_t) {
  g_seat->state.pointer_button_serial = serial;
  ++g_seat->state.pointer_enters;
}
void pointer_leave(void*, wl_pointer*, std::uint32_t, wl_surface*) {}
void pointer_motion(void*, wl_pointer*, std::uint32_t, wl_fixed_t, wl_fixed_t) {}
void pointer_button(void*, wl_pointer*, std::uint32_t serial, std::uint32_t, std::uint32_t button,
                    std::uint32_t state) {
  g_seat->state.pointer_button_serial = serial;
  if (button == 0x110 /* BTN_LEFT */ && state == WL_POINTER_BUTTON_STATE_PRESSED) ++g_seat->state.left_presses;
}
void pointer_axis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}
void pointer_frame(void*, wl_pointer*) {}
void pointer_axis_source(void*, wl_pointer*, std::uint32_t source) { g_seat->state.axis_source = source; }
void pointer_axis_stop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
void pointer_axis_discrete(void*, wl_pointer*, std::uint32_t, std::int32_t) {}

const wl_pointer_listener kPointerListener{pointer_enter, pointer_leave,       pointer_motion,
                                           pointer_button, pointer_axis,        pointer_frame,
                                           pointer_axis_source, pointer_axis_stop, pointer_axis_discrete,
                                           nullptr};

void keyboard_keymap(void*, wl_keyboard*, std::uint32_t, std::int32_t fd, std::uint32_t) { close(fd); }
void keyboard_enter(void*, wl_keyboard*, std::uint32_t serial, wl_surface*, wl_array*) {
  g_seat->state.key_serial = serial;
}
void keyboard_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void keyboard_key(void*, wl_keyboard*, std::uint32_t serial, std::uint32_t, std::uint32_t, std::uint32_t) {
  g_seat->state.key_serial = serial;
}
void keyboard_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t) {}
void keyboard_repeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener kKeyboardListener{keyboard_keymap, keyboard_enter,     keyboard_leave,
                                             keyboard_key,    keyboard_modifiers, keyboard_repeat};

void seat_capabilities(void*, wl_seat* seat, std::uint32_t caps) {
  // A device that goes away leaves its objects inert: release them, and make
  // new ones when the capability comes back.
  if ((caps & WL_SEAT_CAPABILITY_POINTER) == 0 && g_seat->pointer != nullptr) {
    if (wl_pointer_get_version(g_seat->pointer) >= WL_POINTER_RELEASE_SINCE_VERSION) {
      wl_pointer_release(g_seat->pointer);
    } else {
      wl_pointer_destroy(g_seat->pointer);
    }
    g_seat->pointer = nullptr;
  }
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) == 0 && g_seat->keyboard != nullptr) {
    if (wl_keyboard_get_version(g_seat->keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
      wl_keyboard_release(g_seat->keyboard);
    } else {
      wl_keyboard_destroy(g_seat->keyboard);
    }
    g_seat->keyboard = nullptr;
  }
  if ((caps & WL_SEAT_CAPABILITY_POINTER) != 0 && g_seat->pointer == nullptr) {
    g_seat->pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(g_seat->pointer, &kPointerListener, nullptr);
  }
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0 && g_seat->keyboard == nullptr) {
    g_seat->keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(g_seat->keyboard, &kKeyboardListener, nullptr);
  }
}
void seat_name(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener{seat_capabilities, seat_name};

void registry_global(void*, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
  if (g_seat->seat == nullptr && std::string_view(interface) == wl_seat_interface.name) {
    std::uint32_t v = version < 5 ? version : 5;
    g_seat->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, v));
    g_seat->state.seat = g_seat->seat;
    wl_seat_add_listener(g_seat->seat, &kSeatListener, nullptr);
  }
}
void registry_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistryListener{registry_global, registry_remove};

xdg_toplevel* toplevel() {
  return g_seat == nullptr ? nullptr : static_cast<xdg_toplevel*>(g_seat->state.toplevel);
}

}  // namespace

void wayland_seat_attach(void* display, void* toplevel_ptr) {
  if (g_seat == nullptr) {
    g_seat = new Seat();
    g_seat->display = static_cast<wl_display*>(display);
    g_seat->queue = wl_display_create_queue(g_seat->display);
    // The registry is made through a wrapper on our queue, so none of its
    // events (nor those of the seat objects bound from it) land on SDL's.
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(g_seat->display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), g_seat->queue);
    g_seat->registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(g_seat->registry, &kRegistryListener, nullptr);
    wl_display_roundtrip_queue(g_seat->display, g_seat->queue);
    wl_display_roundtrip_queue(g_seat->display, g_seat->queue);
  }
  g_seat->state.toplevel = toplevel_ptr;
}

const WaylandSeatState* wayland_seat_state() { return g_seat == nullptr ? nullptr : &g_seat->state; }

void dispatch_wayland_seat_queue() {
  if (g_seat != nullptr) wl_display_dispatch_queue_pending(g_seat->display, g_seat->queue);
}

namespace {

// Brings the seat's serials up to the input SDL has already delivered: the
// compositor sends a press to SDL's pointer and to ours in one batch, but
// SDL may have read only its own share before the press became a window
// request. Reads what the socket holds without waiting, then dispatches our
// queue, so a move or resize carries the serial of the press that asked for it.
void sync_seat_input() {
  wl_display* d = g_seat->display;
  while (wl_display_prepare_read_queue(d, g_seat->queue) != 0) wl_display_dispatch_queue_pending(d, g_seat->queue);
  wl_display_flush(d);
  pollfd p{wl_display_get_fd(d), POLLIN, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
    wl_display_read_events(d);
  } else {
    wl_display_cancel_read(d);
  }
  wl_display_dispatch_queue_pending(d, g_seat->queue);
}

}  // namespace

void wayland_toplevel_set_minimized() {
  if (auto* t = toplevel()) xdg_toplevel_set_minimized(t);
  if (g_seat) wl_display_flush(g_seat->display);
}

void wayland_toplevel_set_maximized(bool maximized) {
  auto* t = toplevel();
  if (t == nullptr) return;
  if (maximized) {
    xdg_toplevel_set_maximized(t);
  } else {
    xdg_toplevel_unset_maximized(t);
  }
  wl_display_flush(g_seat->display);
}

Status wayland_toplevel_move() {
  auto* t = toplevel();
  if (t == nullptr || g_seat->seat == nullptr || g_seat->pointer == nullptr)
    return make_error_static("no Wayland seat with a pointer");
  sync_seat_input();
  xdg_toplevel_move(t, g_seat->seat, g_seat->state.pointer_button_serial);
  wl_display_flush(g_seat->display);
  return ok_status();
}

Status wayland_toplevel_resize(std::uint32_t edge) {
  auto* t = toplevel();
  if (t == nullptr || g_seat->seat == nullptr || g_seat->pointer == nullptr)
    return make_error_static("no Wayland seat with a pointer");
  sync_seat_input();
  xdg_toplevel_resize(t, g_seat->seat, g_seat->state.pointer_button_serial, edge);
  wl_display_flush(g_seat->display);
  return ok_status();
}

}  // namespace daxo::quorrel_app::runtime::window_shell
