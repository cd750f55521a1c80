// The window shell: the application window on SDL2 (X11 or Wayland), its
// native handles and GPU surface, its physical size and scale, the window
// manager commands (minimise, maximise, interactive move and resize, level,
// first show) and the pointer cursor.
//
// Every call here runs on the UI thread: SDL's video calls are not thread
// safe. A window may be released last by another thread (the render worker
// holds a reference); its destruction is then handed to the UI thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorrel_base/error.hpp"
#include "quorrel_renderer/gpu/backend.hpp"

namespace daxo::quorrel_app::runtime::window_shell {

enum class Platform : std::uint8_t { X11, Wayland };

struct WindowIcon {
  std::vector<std::uint8_t> rgba;  // straight alpha, rows top first
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct WindowAttributes {
  std::string title;
  std::optional<WindowIcon> icon;
  // Inner size in logical pixels; unset lets the shell choose.
  std::optional<std::pair<double, double>> inner_size;
};

// What the shell knows of the Wayland seat it binds itself (SDL exposes
// none): the latest serials and the pointer's axis source.
struct WaylandSeatState {
  void* seat = nullptr;      // wl_seat*
  void* toplevel = nullptr;  // xdg_toplevel* (SDL's)
  std::uint32_t pointer_button_serial = 0;
  std::uint32_t key_serial = 0;
  std::optional<std::uint32_t> axis_source;  // 0 wheel, 1 finger, 2 continuous
  std::uint64_t pointer_enters = 0;
  // Left-button presses the seat's own pointer saw (SDL may drop one, below).
  std::uint64_t left_presses = 0;
  bool maximized = false;
};

class ShellWindow {
 public:
  ~ShellWindow();
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  std::uint32_t id() const { return id_; }
  Platform platform() const { return platform_; }
  const gpu::NativeWindow& native() const { return native_; }
  void* sdl_window() const { return sdl_; }
  bool shown() const { return shown_; }

  // The process-wide X11 scale (Xft.dpi / 96) or, on Wayland, pixel size over
  // logical size.
  double scale_factor() const;

  struct Access;

 private:
  ShellWindow() = default;
  void* sdl_ = nullptr;
  std::uint32_t id_ = 0;
  Platform platform_ = Platform::X11;
  gpu::NativeWindow native_;
  bool shown_ = false;
  std::uint8_t cursor_ = 0xFF;
};

// Starts SDL's video subsystem (nothing else: joysticks and sensors would
// make SDL poll every millisecond), with libdecor off and text input off
// (the runtime turns it on per focused widget).
// The calling thread becomes the UI thread. Later calls do nothing.
Status init_video();
bool video_started();
Platform current_platform();
// Whether the calling thread is the one that started the video subsystem.
bool on_ui_thread();

// Creates the borderless, resizable application window. On X11 it stays
// unmapped until `window_first_show`; on Wayland it is created shown (a
// hidden SDL Wayland window has no toplevel role).
Result<std::shared_ptr<ShellWindow>> create_window(const WindowAttributes& attributes);

// The size of the drawable area in physical pixels; either may be 0.
std::pair<std::uint32_t, std::uint32_t> window_inner_size_physical(const ShellWindow& window);
double window_scale_factor(const ShellWindow& window);
// The refresh rate of the monitor showing the window, in millihertz: on X11
// from the XRandR mode (dot clock / (htotal x vtotal), so 59.94 Hz stays
// 59940); on Wayland SDL's whole hertz of the output. None when unknown.
std::optional<std::uint32_t> window_refresh_millihertz(const ShellWindow& window);
// A video mode's rate in millihertz, rounded: dot clock (Hz) x 1000 /
// (htotal x vtotal); none for a zero clock or size.
std::optional<std::uint32_t> mode_refresh_millihertz(std::uint64_t dot_clock, std::uint32_t htotal,
                                                     std::uint32_t vtotal);
// Asks for a Wayland frame callback on the window's surface before a frame
// is presented on the UI thread (nothing on X11).
void request_wayland_frame_callback(ShellWindow& window);
// Keeps the Wayland window's wl_egl_window at its pixel size (the loop calls
// it on every size change); nothing on X11.
void window_note_physical_size(ShellWindow& window, std::uint32_t width, std::uint32_t height);

struct WindowSurface {
  std::shared_ptr<gpu::Instance> instance;
  std::shared_ptr<gpu::Surface> surface;
  std::shared_ptr<ShellWindow> window;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  // A private X connection the surface draws through (render workers only);
  // it must outlive the instance and the surface.
  std::shared_ptr<void> connection;
};

// A GPU surface for the window on the back end the environment chooses
// (DAXO_GPU_BACKEND, with the per-adapter fall-back to GL); its size is the
// window's, or 1 x 1 when either side is 0. Fails with "failed to create
// render surface".
Result<WindowSurface> create_window_surface(std::shared_ptr<ShellWindow> window);
// The same for a surface another thread renders through. On X11 it draws
// over a connection of its own: a render thread waiting for a reply on the
// event loop's connection reads the loop's events off the socket, and the
// loop then sleeps on a socket whose events are already queued (a lost
// wake-up). On Wayland it is `create_window_surface`.
Result<WindowSurface> create_window_surface_for_thread(std::shared_ptr<ShellWindow> window);

// Window commands.
void window_minimize(ShellWindow& window, bool minimized);
void window_maximize(ShellWindow& window, bool maximized);
Status window_begin_drag_move(ShellWindow& window);
// `direction` in the shell's numbering: 0 east, 1 north, 2 north-east,
// 3 north-west, 4 south, 5 south-east, 6 south-west, 7 west.
Status window_begin_drag_resize(ShellWindow& window, std::uint8_t direction);
// (maximised, always_on_top passed through).
std::pair<bool, bool> window_state_flags(const ShellWindow* window, bool always_on_top);
void window_first_show(ShellWindow* window);
void window_set_always_on_top(ShellWindow& window, bool on_top);
// Inner size in logical pixels (converted with the scale on X11).
void window_set_inner_size(ShellWindow& window, std::uint32_t width, std::uint32_t height);
// Sets the cursor of a code (taken modulo 8) when it differs from the last.
void apply_cursor(ShellWindow& window, std::uint8_t code);

// The input method of the window. `allowed` turns text input on (typed and
// committed text arrive); `secret` keeps the keyboard layout's text but
// engages no input method (no composition, no candidate window, no cursor
// area): SDL2 switches both together, so per platform the shell keeps the
// layout text another way (see `x11_layout_text`).
void window_set_text_input(ShellWindow& window, bool allowed, bool secret);
// The caret area in physical pixels, given to the input method in SDL's
// units (logical pixels on Wayland).
void window_set_ime_cursor_area(ShellWindow& window, const std::array<std::int32_t, 4>& area);
// A physical-pixel area in SDL's units at `scale`: origin floored, size
// rounded up, at least 1 x 1.
std::array<std::int32_t, 4> ime_area_in_sdl_units(const std::array<std::int32_t, 4>& area, double scale);
// While a secret field has focus on X11, the text of a raw X key press
// (`sdl_event` is SDL's window-system event, an SDL_Event*) in the keyboard layout, without any input method;
// nothing for other events, control characters or when the route is off.
std::optional<std::string> x11_layout_text(const void* xevent);
// For an X11 visibility change of the window (`sdl_event` an SDL_Event*):
// whether other windows now cover it fully; nothing for any other event.
std::optional<bool> x11_fully_obscured(const void* sdl_event);

// Whether a left-button release is one the shell sent itself when it handed
// a drag to the X11 window manager (consumed by the call).
bool take_synthetic_left_release();

// The process-wide weak reference to the current window.
void set_window_global(const std::shared_ptr<ShellWindow>& window);
std::shared_ptr<ShellWindow> window_global();
void clear_window_global();

// The Wayland seat the shell binds on SDL's display (nothing on X11 or
// before a window exists).
const WaylandSeatState* wayland_seat_state();
// Dispatches the shell's own Wayland queue; called after every pump of SDL's.
void dispatch_wayland_seat_queue();

// ----- pure tables and arithmetic (tested on their own) ---------------------

// Resize edge of a window request (0 west .. 7 south-east) to the shell direction.
std::uint8_t resize_direction_for_edge(std::uint8_t edge);
// Shell direction to the _NET_WM_MOVERESIZE code; 8 is the move.
std::uint32_t ewmh_moveresize_code(std::uint8_t direction);
inline constexpr std::uint32_t kEwmhMove = 8;
// Shell direction to the xdg_toplevel resize edge.
std::uint32_t xdg_resize_edge(std::uint8_t direction);
// The CSS cursor name of a code (taken modulo 8).
const char* cursor_name(std::uint8_t code);

struct MonitorInfo {
  std::uint32_t width = 0;  // physical pixels
  std::uint32_t height = 0;
  double scale = 1.0;
};
// The initial logical inner size: the preferred size scaled down uniformly to
// at most 90 % of the monitor's logical size (never up); unset when the
// preferred size is absent or not finite and positive.
std::optional<std::pair<double, double>> initial_window_size(std::optional<std::pair<double, double>> preferred,
                                                             std::optional<MonitorInfo> monitor);
// The first monitor the window system lists (physical size and scale).
std::optional<MonitorInfo> first_monitor_info();
// The size a new surface starts at: 1 x 1 when either side is 0.
inline std::pair<std::uint32_t, std::uint32_t> surface_size(std::uint32_t w, std::uint32_t h) {
  if (w == 0 || h == 0) return {1, 1};
  return {w, h};
}
// Logical size times scale, rounded half away from zero, clamped to u32.
std::uint32_t scaled_dimension(double logical, double scale);
// Xft.dpi / 96; 1.0 when unset or not a positive number.
double x11_scale_from_dpi(std::optional<double> dpi);

}  // namespace daxo::quorrel_app::runtime::window_shell
