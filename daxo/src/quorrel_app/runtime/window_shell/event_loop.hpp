// The window event loop on SDL2: one per process. It turns SDL's events into
// the runtime's window events (physical pixels on both X11 and Wayland),
// carries runtime events from other threads (an SDL user event, coalesced),
// and builds the entries SDL2 lacks (resumed at start, about to wait before
// every sleep). A turn: drain SDL's queue, deliver one coalesced redraw after
// the pending input, let the handler prepare the wait, then wait for the next
// event or until the handler's instant (rounded up to whole milliseconds).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorrel_base/error.hpp"
#include "quorrel_controller/types.hpp"
#include "quorrel_events/runtime_event.hpp"

namespace daxo::quorrel_app::runtime::window_shell {

using Instant = quorrel_controller::Instant;

// Named keys the runtime maps; every other key is Other (or a character).
enum class NamedKey : std::uint8_t {
  None,  // a character key (see `character`)
  Backspace,
  Delete,
  Enter,
  Space,
  Escape,
  ArrowLeft,
  ArrowRight,
  ArrowUp,
  ArrowDown,
  Home,
  End,
  Tab,
  Other,  // another named key, a dead or an unidentified key
};

// Modifier bits as the runtime stores them.
inline constexpr std::uint32_t kModShift = 1u << 2;
inline constexpr std::uint32_t kModControl = 1u << 5;
inline constexpr std::uint32_t kModAlt = 1u << 8;
inline constexpr std::uint32_t kModSuper = 1u << 11;

enum class WindowEventKind : std::uint8_t {
  Resized,
  CloseRequested,
  Focused,
  KeyboardInput,
  ModifiersChanged,
  Text,  // typed or committed text (SDL delivers it apart from the key)
  Preedit,  // the input method's composition text (`text`, `preedit_cursor`)
  Touch,  // one finger (`touch_phase`, `x`, `y`)
  CursorMoved,
  CursorLeft,
  MouseWheel,
  MouseInput,
  Occluded,
  RedrawRequested,
  Exposed,  // adds frame demand
  PointerEntered,
  Other,
};

enum class TouchPhase : std::uint8_t { Started, Moved, Ended, Cancelled };

enum class MouseButton : std::uint8_t { Left, Middle, Right, Other };
enum class WheelUnit : std::uint8_t { Lines, Pixels };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Other;
  // Resized: physical size.
  std::uint32_t width = 0, height = 0;
  // Focused, Occluded, MouseInput pressed, KeyboardInput pressed.
  bool flag = false;
  // KeyboardInput.
  NamedKey key = NamedKey::Other;
  std::string character;  // the key's character text (character keys)
  std::optional<std::string> text;  // the text the key produces (Text events too)
  bool repeat = false;
  // ModifiersChanged.
  std::uint32_t modifiers = 0;
  // CursorMoved, Touch: physical pixels from the top-left corner.
  double x = 0.0, y = 0.0;
  TouchPhase touch_phase = TouchPhase::Started;
  // Preedit: the cursor (or selected range) as byte offsets into `text`.
  std::optional<std::array<std::uint32_t, 2>> preedit_cursor;
  bool left_down = false;  // CursorMoved: the left button is held
  // MouseWheel: vertical delta in lines or physical pixels (positive: away from the user).
  WheelUnit wheel_unit = WheelUnit::Lines;
  double wheel_dy = 0.0;
  // MouseInput.
  MouseButton button = MouseButton::Other;
};

// What the handler can ask of the loop inside an entry.
class ActiveLoop {
 public:
  virtual ~ActiveLoop() = default;
  virtual void set_wait() = 0;
  virtual void set_wait_until(Instant instant) = 0;
  virtual void exit() = 0;
  // Schedules one (coalesced) redraw of the window.
  virtual void request_redraw() = 0;
};

class LoopHandler {
 public:
  virtual ~LoopHandler() = default;
  virtual void resumed(ActiveLoop& loop) = 0;
  virtual void suspended(ActiveLoop& loop) = 0;
  virtual void window_event(ActiveLoop& loop, std::uint32_t window_id, const WindowEvent& event) = 0;
  virtual void user_event(ActiveLoop& loop, RuntimeUserEvent event) = 0;
  virtual void about_to_wait(ActiveLoop& loop) = 0;
};

class EventLoop {
 public:
  // Starts SDL's video, registers the wake-up event type and makes the
  // event channel. Fails when a loop was already created in this process.
  static Result<std::unique_ptr<EventLoop>> create();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // A sender into the loop's channel (the runtime installs it in the proxy slot).
  RuntimeEventSender proxy() const;
  // Runs until the handler asks to exit; the status the handler left with
  // `set_exit_error`, else success.
  Status run(LoopHandler& handler);

  struct Impl;

 private:
  EventLoop();
  std::unique_ptr<Impl> impl_;
};

// How many turns the process's loop has run (diagnostics and benchmarks).
std::uint64_t event_loop_turns();

// A preedit cursor given in characters (start, length; a negative start:
// none) as byte offsets (begin, end) into the UTF-8 text; positions past the
// text's end clamp to it.
std::optional<std::array<std::uint32_t, 2>> preedit_cursor_bytes(std::string_view text, int start, int length);

// Milliseconds to wait for `deadline` from `now`, rounded up (0 when past).
int wait_timeout_ms(Instant now, Instant deadline);

}  // namespace daxo::quorrel_app::runtime::window_shell
