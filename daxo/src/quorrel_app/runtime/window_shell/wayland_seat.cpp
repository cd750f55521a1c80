#include "quorrel_app/runtime/window_shell/wayland_seat.hpp"

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quorrel_base/log.hpp"
#include "quorrel_base/thread_name.hpp"
#include "quorrel_renderer/clipboard/clipboard.hpp"

#include "quorrel_app/runtime/window_shell/keymap_layout_guard.hpp"
#include "quorrel_app/runtime/window_shell/window_shell.hpp"
#include "xdg-shell-client-protocol.h"

namespace daxo::quorrel_app::runtime::window_shell {
namespace {

// The mime types of one data offer (its user data).
struct OfferInfo {
  std::vector<std::string> mimes;
};

// A selection the program offered: kept until the compositor cancels it.
struct OwnSource {
  wl_data_source* source = nullptr;
  std::shared_ptr<const std::string> text;
  bool cancelled = false;
};

// One output with its current mode.
struct Output {
  wl_output* output = nullptr;
  std::uint32_t name = 0;
  WaylandOutputMode mode;
};

struct Seat {
  wl_display* display = nullptr;
  std::vector<std::unique_ptr<Output>> outputs;
  wl_data_device_manager* data_manager = nullptr;
  wl_data_device* data_device = nullptr;
  // The current selection offer of another client (or of ours), if any.
  wl_data_offer* selection = nullptr;
  std::uint64_t selection_events = 0;
  bool keyboard_focus = false;
  // The latest serial of a user input event (key, button, pointer or keyboard enter).
  std::uint32_t input_serial = 0;
  std::vector<std::unique_ptr<OwnSource>> sources;  // the last is current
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
  g_seat->input_serial = serial;
  ++g_seat->state.pointer_enters;
}
void pointer_leave(void*, wl_pointer*, std::uint32_t, wl_surface*) {}
void pointer_motion(void*, wl_pointer*, std::uint32_t, wl_fixed_t, wl_fixed_t) {}
void pointer_button(void*, wl_pointer*, std::uint32_t serial, std::uint32_t, std::uint32_t button,
                    std::uint32_t state) {
  g_seat->state.pointer_button_serial = serial;
  g_seat->input_serial = serial;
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
  g_seat->input_serial = serial;
  g_seat->keyboard_focus = true;
}
void keyboard_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) { g_seat->keyboard_focus = false; }
void keyboard_key(void*, wl_keyboard*, std::uint32_t serial, std::uint32_t, std::uint32_t, std::uint32_t) {
  g_seat->state.key_serial = serial;
  g_seat->input_serial = serial;
}
void keyboard_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t) {}
void keyboard_repeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener kKeyboardListener{keyboard_keymap, keyboard_enter,     keyboard_leave,
                                             keyboard_key,    keyboard_modifiers, keyboard_repeat};

// ----- data offers (the selection of other clients) ----------------------------

void offer_offer(void* data, wl_data_offer*, const char* mime) {
  static_cast<OfferInfo*>(data)->mimes.emplace_back(mime);
}
void offer_source_actions(void*, wl_data_offer*, std::uint32_t) {}
void offer_action(void*, wl_data_offer*, std::uint32_t) {}
const wl_data_offer_listener kOfferListener{offer_offer, offer_source_actions, offer_action};

void destroy_offer(wl_data_offer* offer) {
  if (offer == nullptr) return;
  delete static_cast<OfferInfo*>(wl_data_offer_get_user_data(offer));
  wl_data_offer_destroy(offer);
}

void device_data_offer(void*, wl_data_device*, wl_data_offer* offer) {
  wl_data_offer_add_listener(offer, &kOfferListener, new OfferInfo());
}
void device_enter(void*, wl_data_device*, std::uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t, wl_data_offer* offer) {
  // Drag and drop is not taken: the offer is released at once.
  destroy_offer(offer);
}
void device_leave(void*, wl_data_device*) {}
void device_motion(void*, wl_data_device*, std::uint32_t, wl_fixed_t, wl_fixed_t) {}
void device_drop(void*, wl_data_device*) {}
void device_selection(void*, wl_data_device*, wl_data_offer* offer) {
  if (g_seat->selection != offer) destroy_offer(g_seat->selection);
  g_seat->selection = offer;
  ++g_seat->selection_events;
}
const wl_data_device_listener kDeviceListener{device_data_offer, device_enter, device_leave,
                                              device_motion,     device_drop,  device_selection};

// ----- serving our own selection ------------------------------------------------

// Writes with SIGPIPE held back on the calling thread: a reader that closed
// its end gives EPIPE, not a signal. Returns the bytes written, or -1.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t n = write(fd, data, size);
  if (n < 0 && errno == EPIPE) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
    }
  }
  const int saved = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

// Transfers whose reader did not take everything at once. One thread waits
// for them to become writable; a reader that never reads costs a descriptor
// and nothing else. At most kMaxPending are kept (the oldest goes first).
class PendingWrites {
 public:
  static constexpr std::size_t kMaxPending = 16;

  void add(int fd, std::shared_ptr<const std::string> text, std::size_t offset) {
    std::lock_guard lock(mutex_);
    if (wake_ < 0) {
      wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (wake_ < 0) {
        close(fd);
        return;
      }
      std::thread([this] { run(); }).detach();
    }
    if (pending_.size() >= kMaxPending) {
      close(pending_.front().fd);
      pending_.pop_front();
    }
    pending_.push_back({fd, std::move(text), offset});
    const std::uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
  }

 private:
  struct Transfer {
    int fd;
    std::shared_ptr<const std::string> text;
    std::size_t offset;
  };

  void run() {
    daxo::set_current_thread_name("daxo-clipboard");
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
    for (;;) {
      std::vector<pollfd> fds;
      {
        std::lock_guard lock(mutex_);
        fds.push_back({wake_, POLLIN, 0});
        for (const Transfer& t : pending_) fds.push_back({t.fd, POLLOUT, 0});
      }
      if (poll(fds.data(), fds.size(), -1) < 0) continue;
      std::lock_guard lock(mutex_);
      std::uint64_t drained = 0;
      (void)!read(wake_, &drained, sizeof drained);
      for (std::size_t i = 1; i < fds.size(); ++i) {
        // POLLNVAL: a descriptor closed since the snapshot (its number may
        // already belong to a newer transfer, which keeps it).
        if (fds[i].revents == 0 || (fds[i].revents & POLLNVAL) != 0) continue;
        auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Transfer& t) { return t.fd == fds[i].fd; });
        if (it == pending_.end()) continue;
        bool done = (fds[i].revents & (POLLERR | POLLHUP)) != 0;
        if (!done) {
          ssize_t n = write_without_sigpipe(it->fd, it->text->data() + it->offset, it->text->size() - it->offset);
          if (n > 0) it->offset += static_cast<std::size_t>(n);
          done = (n < 0 && errno != EAGAIN && errno != EINTR) || it->offset >= it->text->size();
        }
        if (done) {
          close(it->fd);
          pending_.erase(it);
        }
      }
    }
  }

  std::mutex mutex_;
  int wake_ = -1;
  std::deque<Transfer> pending_;
};

PendingWrites& pending_writes() {
  static auto* writes = new PendingWrites();  // lives for the process with its thread
  return *writes;
}

void source_target(void*, wl_data_source*, const char*) {}
void source_send(void* data, wl_data_source*, const char*, std::int32_t fd) {
  // Served from the loop: one non-blocking write; what the pipe does not
  // take at once goes to the writer thread.
  auto* own = static_cast<OwnSource*>(data);
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    close(fd);
    return;
  }
  const std::string& text = *own->text;
  ssize_t n = text.empty() ? 0 : write_without_sigpipe(fd, text.data(), text.size());
  if (n < 0 && errno != EAGAIN && errno != EINTR) {
    close(fd);
    return;
  }
  const std::size_t written = n > 0 ? static_cast<std::size_t>(n) : 0;
  if (written >= text.size()) {
    close(fd);
    return;
  }
  pending_writes().add(fd, own->text, written);
}
void source_cancelled(void* data, wl_data_source* source) {
  auto* own = static_cast<OwnSource*>(data);
  own->cancelled = true;
  wl_data_source_destroy(source);
  own->source = nullptr;
  // Sources other than the current one are released once cancelled.
  auto& list = g_seat->sources;
  if (!list.empty() && list.back().get() != own) {
    list.erase(std::remove_if(list.begin(), list.end() - 1, [own](const auto& s) { return s.get() == own; }),
               list.end() - 1);
  }
}
void source_dnd_drop_performed(void*, wl_data_source*) {}
void source_dnd_finished(void*, wl_data_source*) {}
void source_action(void*, wl_data_source*, std::uint32_t) {}
const wl_data_source_listener kSourceListener{source_target,  source_send,         source_cancelled,
                                              source_dnd_drop_performed, source_dnd_finished, source_action};

void make_data_device() {
  if (g_seat->data_device != nullptr || g_seat->data_manager == nullptr || g_seat->seat == nullptr) return;
  g_seat->data_device = wl_data_device_manager_get_data_device(g_seat->data_manager, g_seat->seat);
  wl_data_device_add_listener(g_seat->data_device, &kDeviceListener, nullptr);
}

constexpr const char* kTextMimes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT", "STRING"};

bool wayland_set_text(std::string_view text) { return wayland_clipboard_set_text(text); }
std::optional<std::string> wayland_get_text(std::chrono::milliseconds bound) {
  return wayland_clipboard_get_text(bound);
}
const daxo::quorrel_renderer::ClipboardPlatform kWaylandClipboard{wayland_set_text, wayland_get_text};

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

void output_geometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                     const char*, const char*, std::int32_t) {}
void output_mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
                 std::int32_t refresh) {
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  auto* out = static_cast<Output*>(data);
  out->mode.width = width > 0 ? static_cast<std::uint32_t>(width) : 0;
  out->mode.height = height > 0 ? static_cast<std::uint32_t>(height) : 0;
  out->mode.millihertz = refresh > 0 ? static_cast<std::uint32_t>(refresh) : 0;
}
void output_done(void*, wl_output*) {}
void output_scale(void*, wl_output*, std::int32_t) {}
void output_name(void*, wl_output*, const char*) {}
void output_description(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener{output_geometry, output_mode, output_done, output_scale, output_name,
                                         output_description};

void registry_global(void*, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
  if (std::string_view(interface) == wl_output_interface.name) {
    auto out = std::make_unique<Output>();
    out->name = name;
    out->output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, version < 3 ? version : 3));
    wl_output_add_listener(out->output, &kOutputListener, out.get());
    g_seat->outputs.push_back(std::move(out));
    return;
  }
  if (g_seat->seat == nullptr && std::string_view(interface) == wl_seat_interface.name) {
    std::uint32_t v = version < 5 ? version : 5;
    g_seat->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, v));
    g_seat->state.seat = g_seat->seat;
    wl_seat_add_listener(g_seat->seat, &kSeatListener, nullptr);
  } else if (g_seat->data_manager == nullptr && std::string_view(interface) == wl_data_device_manager_interface.name) {
    std::uint32_t v = version < 3 ? version : 3;
    g_seat->data_manager =
        static_cast<wl_data_device_manager*>(wl_registry_bind(registry, name, &wl_data_device_manager_interface, v));
  }
  make_data_device();
}
void registry_remove(void*, wl_registry*, std::uint32_t name) {
  auto& list = g_seat->outputs;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if ((*it)->name != name) continue;
    if (wl_output_get_version((*it)->output) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
      wl_output_release((*it)->output);
    } else {
      wl_output_destroy((*it)->output);
    }
    list.erase(it);
    return;
  }
}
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
    // Copy and paste go through the shell's seat from now on.
    if (g_seat->data_device != nullptr) daxo::quorrel_renderer::clipboard_install_platform(&kWaylandClipboard);
    // SDL's keyboard looks keys up through the shell's keymap guard; without
    // it a virtual keyboard's key held at its first enter can crash SDL.
    if (!keymap_layout_guard_active())
      DAXO_LOG(Warn, "daxo::quorrel_app::runtime::window_shell",
               "the keymap layout guard is not what the process resolves xkb_keymap_key_get_syms_by_level to");
  }
  g_seat->state.toplevel = toplevel_ptr;
}

namespace {

std::uint64_t g_frame_callbacks_requested = 0;
std::uint64_t g_frame_callbacks_done = 0;

void frame_callback_done(void*, wl_callback* callback, std::uint32_t) {
  ++g_frame_callbacks_done;
  wl_callback_destroy(callback);
}
const wl_callback_listener kFrameCallbackListener{frame_callback_done};

}  // namespace

void wayland_request_frame_callback(void* surface) {
  if (g_seat == nullptr || surface == nullptr) return;
  // Through a wrapper on the shell's queue: the done event is dispatched
  // with the seat's, never on SDL's queue (whose listeners are SDL's).
  auto* wrapper = static_cast<wl_surface*>(wl_proxy_create_wrapper(surface));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), g_seat->queue);
  wl_callback* callback = wl_surface_frame(wrapper);
  wl_proxy_wrapper_destroy(wrapper);
  wl_callback_add_listener(callback, &kFrameCallbackListener, nullptr);
  ++g_frame_callbacks_requested;
}

std::optional<std::uint32_t> wayland_refresh_millihertz(const std::vector<WaylandOutputMode>& outputs,
                                                        std::uint32_t sdl_width, std::uint32_t sdl_height,
                                                        int sdl_hertz) {
  std::optional<std::uint32_t> found;
  int matches = 0;
  for (const WaylandOutputMode& m : outputs) {
    if (m.millihertz == 0 || m.width != sdl_width || m.height != sdl_height) continue;
    // SDL rounds the millihertz to whole hertz.
    if (sdl_hertz > 0 && static_cast<int>((m.millihertz + 500) / 1000) != sdl_hertz) continue;
    if (!found || *found != m.millihertz) ++matches;
    found = m.millihertz;
  }
  if (matches == 1) return found;
  if (outputs.size() == 1 && outputs.front().millihertz > 0 && matches == 0) return outputs.front().millihertz;
  return std::nullopt;
}

std::vector<WaylandOutputMode> wayland_output_modes() {
  std::vector<WaylandOutputMode> out;
  if (g_seat == nullptr) return out;
  for (const auto& o : g_seat->outputs) out.push_back(o->mode);
  return out;
}

WaylandFrameCallbacks wayland_frame_callbacks() { return {g_frame_callbacks_requested, g_frame_callbacks_done}; }

const WaylandSeatState* wayland_seat_state() { return g_seat == nullptr ? nullptr : &g_seat->state; }

void dispatch_wayland_seat_queue() {
  if (g_seat != nullptr) wl_display_dispatch_queue_pending(g_seat->display, g_seat->queue);
}

bool wayland_clipboard_set_text(std::string_view text) {
  if (g_seat == nullptr || g_seat->data_device == nullptr || g_seat->input_serial == 0) return false;
  auto own = std::make_unique<OwnSource>();
  own->text = std::make_shared<const std::string>(text);
  own->source = wl_data_device_manager_create_data_source(g_seat->data_manager);
  // The source's events (send, cancelled) are dispatched by SDL's own pump,
  // on SDL's queue: a request for the text then always wakes the loop. On
  // the shell's queue it could be read off the socket by SDL's last pump
  // before the wait and sit there while the loop sleeps. The handlers only
  // write to the reader's pipe and call no SDL.
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(own->source), nullptr);
  wl_data_source_add_listener(own->source, &kSourceListener, own.get());
  wl_data_source_offer(own->source, "text/plain;charset=utf-8");
  wl_data_source_offer(own->source, "UTF8_STRING");
  OwnSource* current = own.get();
  g_seat->sources.push_back(std::move(own));
  const std::uint64_t selections = g_seat->selection_events;
  wl_data_device_set_selection(g_seat->data_device, current->source, g_seat->input_serial);
  // The compositor answers in order: after the round trip a client with
  // keyboard focus has seen its new selection. Without focus no selection
  // is sent back, and a compositor refuses a set only for a serial it never
  // gave, which the latest input serial is not.
  if (wl_display_roundtrip_queue(g_seat->display, g_seat->queue) < 0) return false;
  return !g_seat->keyboard_focus || g_seat->selection_events > selections;
}

std::optional<std::string> wayland_clipboard_get_text(std::chrono::milliseconds bound) {
  if (g_seat == nullptr || g_seat->data_device == nullptr) return std::nullopt;
  // Brings the selection up to date: its events may still wait on the socket.
  if (wl_display_roundtrip_queue(g_seat->display, g_seat->queue) < 0) return std::nullopt;
  // Our own selection is answered without a round trip (the loop that would
  // serve it is this thread).
  if (!g_seat->sources.empty() && !g_seat->sources.back()->cancelled) return *g_seat->sources.back()->text;
  wl_data_offer* offer = g_seat->selection;
  if (offer == nullptr) return std::nullopt;
  const auto* info = static_cast<const OfferInfo*>(wl_data_offer_get_user_data(offer));
  const char* mime = nullptr;
  for (const char* want : kTextMimes) {
    if (std::find(info->mimes.begin(), info->mimes.end(), want) != info->mimes.end()) {
      mime = want;
      break;
    }
  }
  if (mime == nullptr) return std::nullopt;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  wl_data_offer_receive(offer, mime, fds[1]);
  close(fds[1]);
  wl_display_flush(g_seat->display);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::string out;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      close(fds[0]);
      return std::nullopt;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      close(fds[0]);
      return std::nullopt;
    }
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fds[0]);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  return out;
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
