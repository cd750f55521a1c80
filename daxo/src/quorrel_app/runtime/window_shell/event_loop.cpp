#include "quorrel_app/runtime/window_shell/event_loop.hpp"
#include "quorrel_base/text.hpp"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <climits>

#include "quorrel_app/runtime/window_shell/window_shell.hpp"

namespace daxo::quorrel_app::runtime::window_shell {
namespace {

std::atomic<bool> g_loop_created{false};
std::atomic<std::uint64_t> g_turns{0};

std::string utf8_of(std::uint32_t cp) {
  std::string out;
  daxo::append_utf8(out, cp);
  return out;
}

std::uint32_t modifiers_of(Uint16 mod) {
  std::uint32_t m = 0;
  if (mod & KMOD_SHIFT) m |= kModShift;
  if (mod & KMOD_CTRL) m |= kModControl;
  if (mod & KMOD_ALT) m |= kModAlt;
  if (mod & KMOD_GUI) m |= kModSuper;
  return m;
}

// The key's name, or None with its character text for character keys.
NamedKey named_key_of(SDL_Keycode sym, std::string& character) {
  switch (sym) {
    case SDLK_BACKSPACE: return NamedKey::Backspace;
    case SDLK_DELETE: return NamedKey::Delete;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
    case SDLK_RETURN2: return NamedKey::Enter;
    case SDLK_ESCAPE: return NamedKey::Escape;
    case SDLK_LEFT: return NamedKey::ArrowLeft;
    case SDLK_RIGHT: return NamedKey::ArrowRight;
    case SDLK_UP: return NamedKey::ArrowUp;
    case SDLK_DOWN: return NamedKey::ArrowDown;
    case SDLK_HOME: return NamedKey::Home;
    case SDLK_END: return NamedKey::End;
    case SDLK_TAB: return NamedKey::Tab;
    default: break;
  }
  // Character keys carry their layout's code point; the space bar is one too.
  if (sym >= 0x20 && (sym & SDLK_SCANCODE_MASK) == 0 && sym != 0x7F) {
    character = utf8_of(static_cast<std::uint32_t>(sym));
    return NamedKey::None;
  }
  return NamedKey::Other;
}

// The byte offset of the `chars`-th code point of `text` (its size past the end).
std::uint32_t byte_offset_of_char(std::string_view text, std::uint32_t chars) {
  std::size_t i = 0;
  for (std::uint32_t n = 0; n < chars && i < text.size(); ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return static_cast<std::uint32_t>(i);
}

}  // namespace

std::optional<std::array<std::uint32_t, 2>> preedit_cursor_bytes(std::string_view text, int start, int length) {
  if (start < 0) return std::nullopt;
  const auto begin = static_cast<std::uint32_t>(start);
  const std::uint32_t end = begin + static_cast<std::uint32_t>(std::max(length, 0));
  return std::array<std::uint32_t, 2>{byte_offset_of_char(text, begin), byte_offset_of_char(text, end)};
}

std::uint64_t event_loop_turns() { return g_turns.load(std::memory_order_relaxed); }

int wait_timeout_ms(Instant now, Instant deadline) {
  if (deadline <= now) return 0;
  std::uint64_t secs = deadline.secs - now.secs;
  std::int64_t nanos = static_cast<std::int64_t>(deadline.nanos) - static_cast<std::int64_t>(now.nanos);
  long double total = static_cast<long double>(secs) * 1e9L + static_cast<long double>(nanos);
  long double ms = (total + 999999.0L) / 1e6L;
  if (ms >= static_cast<long double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(ms);
}

struct EventLoop::Impl final : ActiveLoop {
  Uint32 wake_type = 0;
  std::shared_ptr<std::atomic<bool>> wake_pending = std::make_shared<std::atomic<bool>>(false);
  RuntimeEventSender sender;
  std::optional<RuntimeEventReceiver> receiver;
  bool exit_requested = false;
  bool redraw = false;
  std::optional<Instant> wait_until;
  std::uint32_t mods = 0;
  std::optional<std::pair<double, double>> mouse;
  // The last physical size and scale reported, to turn scale-only changes
  // into a resize too.
  std::uint32_t last_w = 0, last_h = 0;
  double last_scale = 0.0;
  LoopHandler* handler = nullptr;
  // The seat's left-press count that SDL's last press matched.
  std::uint64_t seat_presses_matched = 0;
  // The finger the window follows (the first one down); others are ignored
  // until it lifts.
  std::optional<SDL_FingerID> finger;
  std::uint32_t finger_window = 0;
  double finger_x = 0.0, finger_y = 0.0;

  void set_wait() override { wait_until.reset(); }
  void set_wait_until(Instant instant) override { wait_until = instant; }
  void exit() override { exit_requested = true; }
  void request_redraw() override { redraw = true; }

  void drain_channel() {
    while (!exit_requested) {
      auto ev = receiver->try_recv();
      if (!ev) break;
      handler->user_event(*this, std::move(*ev));
    }
  }

  // Text and preedits carry SDL's keyboard focus window, which is none when
  // the seat has no keyboard (an input method alone, an on-screen keyboard):
  // they belong to the one window then.
  static std::uint32_t text_window(std::uint32_t id) {
    if (id != 0) return id;
    auto w = window_global();
    return w ? w->id() : 0;
  }

  void deliver(std::uint32_t id, const WindowEvent& ev) {
    handler->window_event(*this, id, ev);
    // A move request made during a press runs before the release is seen.
    drain_channel();
  }

  double window_scale(std::uint32_t id) {
    auto w = window_global();
    if (!w || w->id() != id) return 1.0;
    return w->platform() == Platform::Wayland ? w->scale_factor() : 1.0;
  }

  void check_size(std::uint32_t id) {
    auto w = window_global();
    if (!w || w->id() != id) return;
    auto [pw, ph] = window_inner_size_physical(*w);
    double scale = w->scale_factor();
    if (pw == last_w && ph == last_h && scale == last_scale) return;
    last_w = pw;
    last_h = ph;
    last_scale = scale;
    window_note_physical_size(*w, pw, ph);
    WindowEvent ev;
    ev.kind = WindowEventKind::Resized;
    ev.width = pw;
    ev.height = ph;
    deliver(id, ev);
  }

  void note_modifiers(std::uint32_t id, std::uint32_t m) {
    if (m == mods) return;
    mods = m;
    WindowEvent ev;
    ev.kind = WindowEventKind::ModifiersChanged;
    ev.modifiers = m;
    deliver(id, ev);
  }

  void handle(const SDL_Event& e) {
    if (e.type == wake_type) {
      wake_pending->store(false);
      drain_channel();
      return;
    }
    WindowEvent ev;
    std::uint32_t id = 0;
    switch (e.type) {
      case SDL_QUIT:
        exit_requested = true;
        return;
      case SDL_WINDOWEVENT:
        id = e.window.windowID;
        switch (e.window.event) {
          case SDL_WINDOWEVENT_SIZE_CHANGED:
          case SDL_WINDOWEVENT_RESIZED:
          case SDL_WINDOWEVENT_DISPLAY_CHANGED:
            check_size(id);
            return;
          case SDL_WINDOWEVENT_CLOSE: ev.kind = WindowEventKind::CloseRequested; break;
          case SDL_WINDOWEVENT_FOCUS_GAINED: ev.kind = WindowEventKind::Focused; ev.flag = true; break;
          case SDL_WINDOWEVENT_FOCUS_LOST:
            // SDL2 reports no cancelled touch: a window that loses focus
            // under a finger (a compositor gesture took it) cancels it.
            if (finger) {
              WindowEvent cancel;
              cancel.kind = WindowEventKind::Touch;
              cancel.touch_phase = TouchPhase::Cancelled;
              cancel.x = finger_x;
              cancel.y = finger_y;
              finger.reset();
              deliver(finger_window, cancel);
            }
            ev.kind = WindowEventKind::Focused;
            ev.flag = false;
            break;
          case SDL_WINDOWEVENT_LEAVE:
            mouse.reset();
            ev.kind = WindowEventKind::CursorLeft;
            break;
          case SDL_WINDOWEVENT_EXPOSED: ev.kind = WindowEventKind::Exposed; break;
          case SDL_WINDOWEVENT_ENTER: ev.kind = WindowEventKind::PointerEntered; break;
          case SDL_WINDOWEVENT_MINIMIZED:
          case SDL_WINDOWEVENT_HIDDEN: {
            // Minimised or unmapped (withdrawn, on another workspace): nothing
            // of it is on screen, so it draws nothing until shown again.
            auto w = window_global();
            // A window not shown yet is never occluded, or its first frame never comes.
            if (!w || !w->shown()) return;
            ev.kind = WindowEventKind::Occluded;
            ev.flag = true;
            break;
          }
          case SDL_WINDOWEVENT_RESTORED:
          case SDL_WINDOWEVENT_SHOWN:
          case SDL_WINDOWEVENT_MAXIMIZED:
            ev.kind = WindowEventKind::Occluded;
            ev.flag = false;
            break;
          default: return;
        }
        deliver(id, ev);
        return;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        id = e.key.windowID;
        note_modifiers(id, modifiers_of(e.key.keysym.mod));
        ev.kind = WindowEventKind::KeyboardInput;
        ev.flag = e.type == SDL_KEYDOWN;
        ev.repeat = e.key.repeat != 0;
        ev.key = named_key_of(e.key.keysym.sym, ev.character);
        // Shift alone or Control alone changes only the modifiers.
        if (ev.key == NamedKey::Other) {
          SDL_Keycode s = e.key.keysym.sym;
          if (s == SDLK_LSHIFT || s == SDLK_RSHIFT || s == SDLK_LCTRL || s == SDLK_RCTRL || s == SDLK_LALT ||
              s == SDLK_RALT || s == SDLK_LGUI || s == SDLK_RGUI)
            return;
        }
        deliver(id, ev);
        return;
      }
      case SDL_TEXTINPUT:
        id = text_window(e.text.windowID);
        ev.kind = WindowEventKind::Text;
        ev.text = std::string(e.text.text);
        deliver(id, ev);
        return;
      case SDL_TEXTEDITING:
        id = text_window(e.edit.windowID);
        ev.kind = WindowEventKind::Preedit;
        ev.text = std::string(e.edit.text);
        ev.preedit_cursor = preedit_cursor_bytes(*ev.text, e.edit.start, e.edit.length);
        deliver(id, ev);
        return;
      case SDL_TEXTEDITING_EXT: {
        // The whole preedit (longer than 32 bytes), on SDL's heap.
        id = text_window(e.editExt.windowID);
        ev.kind = WindowEventKind::Preedit;
        ev.text = e.editExt.text != nullptr ? std::string(e.editExt.text) : std::string();
        SDL_free(e.editExt.text);
        ev.preedit_cursor = preedit_cursor_bytes(*ev.text, e.editExt.start, e.editExt.length);
        deliver(id, ev);
        return;
      }
      case SDL_SYSWMEVENT: {
        auto w = window_global();
        if (auto covered = x11_fully_obscured(&e)) {
          // Fully covered by other windows: nothing of it is on screen.
          // A window not shown yet is never occluded (as above).
          if (!w || !w->shown()) return;
          ev.kind = WindowEventKind::Occluded;
          ev.flag = *covered;
          deliver(w->id(), ev);
          return;
        }
        // Only while a secret field has focus on X11: the layout's text of
        // a key press, with no input method in between.
        auto text = x11_layout_text(&e);
        if (!text || !w) return;
        ev.kind = WindowEventKind::Text;
        ev.text = std::move(*text);
        deliver(w->id(), ev);
        return;
      }
      case SDL_FINGERDOWN:
      case SDL_FINGERMOTION:
      case SDL_FINGERUP: {
        auto w = window_global();
        if (!w) return;
        id = e.tfinger.windowID != 0 ? e.tfinger.windowID : w->id();
        if (id != w->id()) return;
        if (e.type == SDL_FINGERDOWN) {
          if (finger) return;
          finger = e.tfinger.fingerId;
          finger_window = id;
          ev.touch_phase = TouchPhase::Started;
        } else {
          if (!finger || *finger != e.tfinger.fingerId) return;
          ev.touch_phase = e.type == SDL_FINGERUP ? TouchPhase::Ended : TouchPhase::Moved;
          if (e.type == SDL_FINGERUP) finger.reset();
        }
        // SDL gives the finger in window fractions: physical pixels on both systems.
        auto [pw, ph] = window_inner_size_physical(*w);
        ev.kind = WindowEventKind::Touch;
        ev.x = static_cast<double>(e.tfinger.x) * pw;
        ev.y = static_cast<double>(e.tfinger.y) * ph;
        finger_x = ev.x;
        finger_y = ev.y;
        deliver(id, ev);
        return;
      }
      case SDL_MOUSEMOTION: {
        if (e.motion.which == SDL_TOUCH_MOUSEID) return;
        id = e.motion.windowID;
        double s = window_scale(id);
        ev.kind = WindowEventKind::CursorMoved;
        ev.x = e.motion.x * s;
        ev.y = e.motion.y * s;
        ev.left_down = (e.motion.state & SDL_BUTTON_LMASK) != 0;
        mouse = std::make_pair(ev.x, ev.y);
        deliver(id, ev);
        return;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        if (e.button.which == SDL_TOUCH_MOUSEID) return;
        if (e.type == SDL_MOUSEBUTTONUP && e.button.button == SDL_BUTTON_LEFT && take_synthetic_left_release()) return;
        id = e.button.windowID;
        double s = window_scale(id);
        double x = e.button.x * s, y = e.button.y * s;
        if (!mouse || mouse->first != x || mouse->second != y) {
          WindowEvent move;
          move.kind = WindowEventKind::CursorMoved;
          move.x = x;
          move.y = y;
          move.left_down = true;  // the button event itself decides
          mouse = std::make_pair(x, y);
          deliver(id, move);
        }
        ev.kind = WindowEventKind::MouseInput;
        ev.flag = e.type == SDL_MOUSEBUTTONDOWN;
        if (e.button.button == SDL_BUTTON_LEFT) {
          const WaylandSeatState* seat = wayland_seat_state();
          if (ev.flag) {
            if (seat != nullptr) seat_presses_matched = seat->left_presses;
          } else {
            // After a compositor move SDL never saw the release and still
            // believes the button held, so it drops the next press. The
            // seat saw it: deliver it before its release.
            if (seat != nullptr && seat->left_presses > seat_presses_matched) {
              seat_presses_matched = seat->left_presses;
              WindowEvent press;
              press.kind = WindowEventKind::MouseInput;
              press.flag = true;
              press.button = MouseButton::Left;
              deliver(id, press);
            }
          }
        }
        ev.button = e.button.button == SDL_BUTTON_LEFT     ? MouseButton::Left
                    : e.button.button == SDL_BUTTON_MIDDLE ? MouseButton::Middle
                    : e.button.button == SDL_BUTTON_RIGHT  ? MouseButton::Right
                                                           : MouseButton::Other;
        deliver(id, ev);
        return;
      }
      case SDL_MOUSEWHEEL: {
        if (e.wheel.which == SDL_TOUCH_MOUSEID) return;
        id = e.wheel.windowID;
        double dy = e.wheel.preciseY;
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) dy = -dy;
        ev.kind = WindowEventKind::MouseWheel;
        ev.wheel_unit = WheelUnit::Lines;
        ev.wheel_dy = dy;
        auto w = window_global();
        if (w && w->platform() == Platform::Wayland) {
          // SDL does not say lines or pixels; the shell's own pointer saw the
          // axis source. A finger or a continuous source gives pixels (SDL
          // divided the axis value by 10).
          const WaylandSeatState* seat = wayland_seat_state();
          if (seat != nullptr && seat->axis_source && *seat->axis_source != 0) {
            ev.wheel_unit = WheelUnit::Pixels;
            ev.wheel_dy = dy * 10.0 * w->scale_factor();
          }
        }
        if (dy == 0.0) return;
        deliver(id, ev);
        return;
      }
      default: return;
    }
  }
};

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {}
EventLoop::~EventLoop() = default;

Result<std::unique_ptr<EventLoop>> EventLoop::create() {
  if (g_loop_created.exchange(true)) return make_error_static("an event loop was already created in this process");
  if (Status st = init_video(); !st.ok()) return make_error_with_context("failed to create the event loop", st.error());
  std::unique_ptr<EventLoop> loop(new EventLoop());
  Impl& impl = *loop->impl_;
  impl.wake_type = SDL_RegisterEvents(1);
  if (impl.wake_type == static_cast<Uint32>(-1)) return make_error_static("SDL has no user event type left");
  Uint32 type = impl.wake_type;
  auto pending = impl.wake_pending;
  auto [sender, receiver] = make_runtime_event_channel([type, pending] {
    // One SDL event per burst: the loop clears the flag before it drains.
    if (pending->exchange(true)) return;
    SDL_Event e{};
    e.type = type;
    if (SDL_PushEvent(&e) < 0) pending->store(false);
  });
  impl.sender = std::move(sender);
  impl.receiver.emplace(std::move(receiver));
  return loop;
}

RuntimeEventSender EventLoop::proxy() const { return impl_->sender; }

Status EventLoop::run(LoopHandler& handler) {
  Impl& im = *impl_;
  im.handler = &handler;
  im.exit_requested = false;
  handler.resumed(im);
  std::optional<SDL_Event> pending;
  while (!im.exit_requested) {
    g_turns.fetch_add(1, std::memory_order_relaxed);
    if (pending) {
      dispatch_wayland_seat_queue();
      im.handle(*pending);
      pending.reset();
    }
    SDL_PumpEvents();
    dispatch_wayland_seat_queue();
    SDL_Event e;
    while (!im.exit_requested && SDL_PollEvent(&e) == 1) {
      // SDL_PollEvent pumps too: the shell's seat queue is brought up to
      // date before each event, so serials and the axis source are those
      // of the event at hand.
      dispatch_wayland_seat_queue();
      im.handle(e);
    }
    if (im.exit_requested) break;
    im.drain_channel();
    if (im.exit_requested) break;
    if (im.redraw) {
      im.redraw = false;
      if (auto w = window_global()) {
        WindowEvent ev;
        ev.kind = WindowEventKind::RedrawRequested;
        handler.window_event(im, w->id(), ev);
        im.drain_channel();
      }
    }
    if (im.exit_requested) break;
    handler.about_to_wait(im);
    if (im.exit_requested) break;
    if (im.redraw) continue;
    int timeout = -1;
    if (im.wait_until) timeout = wait_timeout_ms(quorrel_controller::monotonic_now(), *im.wait_until);
    if (timeout == 0) continue;
    if (SDL_WaitEventTimeout(&e, timeout) == 1) pending = e;
  }
  im.handler = nullptr;
  return ok_status();
}

}  // namespace daxo::quorrel_app::runtime::window_shell
