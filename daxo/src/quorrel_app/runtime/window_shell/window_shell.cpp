#include "quorrel_app/runtime/window_shell/window_shell.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <wayland-egl.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <xkbcommon/xkbcommon.h>
#undef Status

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>

#include "quorrel_app/native_services/ui_jobs.hpp"
#include "quorrel_app/runtime/window_shell/wayland_seat.hpp"

namespace daxo::quorrel_app::runtime::window_shell {

struct ShellWindow::Access {
  static std::shared_ptr<ShellWindow> make() {
    auto* raw = new ShellWindow();
    // The window is destroyed on the UI thread, whoever releases it last.
    return std::shared_ptr<ShellWindow>(raw, [](ShellWindow* w) {
      if (on_ui_thread()) {
        delete w;
        return;
      }
      native_services::post_to_ui_thread([w] { delete w; });
    });
  }
  static void set(ShellWindow& w, SDL_Window* sdl, Platform p, gpu::NativeWindow native) {
    w.sdl_ = sdl;
    w.id_ = SDL_GetWindowID(sdl);
    w.platform_ = p;
    w.native_ = native;
    w.shown_ = p == Platform::Wayland;
  }
  static bool& shown(ShellWindow& w) { return w.shown_; }
  static std::uint8_t& cursor(ShellWindow& w) { return w.cursor_; }
};

namespace {

std::once_flag g_video_once;
bool g_video_started = false;
daxo::Status g_video_status;
std::thread::id g_ui_thread;
Platform g_platform = Platform::X11;
double g_x11_scale = 1.0;

// The X window whose raw key presses the loop turns into layout text (a
// secret field has focus on X11), or 0.
unsigned long g_layout_text_window = 0;
// The X11 window whose visibility the loop follows (0: none).
unsigned long g_visibility_window = 0;

// Left-button releases the shell sent itself (see x11_moveresize) and the
// loop drops.
int g_synthetic_left_releases = 0;

std::mutex g_global_mutex;
std::weak_ptr<ShellWindow> g_global;

Display* x11_display(const ShellWindow& w) { return static_cast<Display*>(w.native().x11->display); }
::Window x11_window(const ShellWindow& w) { return static_cast<::Window>(w.native().x11->window); }

double read_x11_scale(Display* d) {
  std::optional<double> dpi;
  if (const char* v = XGetDefault(d, "Xft", "dpi")) {
    char* end = nullptr;
    double parsed = std::strtod(v, &end);
    if (end != v) dpi = parsed;
  }
  return x11_scale_from_dpi(dpi);
}

// A client message to the root window, as the window manager expects them.
daxo::Status send_root_message(const ShellWindow& w, const char* type, std::array<long, 5> data) {
  Display* d = x11_display(w);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.serial = 0;
  ev.xclient.send_event = True;
  ev.xclient.display = d;
  ev.xclient.window = x11_window(w);
  ev.xclient.message_type = XInternAtom(d, type, False);
  ev.xclient.format = 32;
  for (int i = 0; i < 5; ++i) ev.xclient.data.l[i] = data[static_cast<std::size_t>(i)];
  daxo::Status st = XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev) != 0
                  ? ok_status()
                  : daxo::Status(make_error_owned(std::string("sending ") + type + " to the root window failed"));
  XFlush(d);
  return st;
}

daxo::Status x11_moveresize(ShellWindow& w, std::uint32_t code) {
  Display* d = x11_display(w);
  // SDL grabs the pointer on every press; the window manager can only take
  // over the drag once that grab is gone.
  SDL_CaptureMouse(SDL_FALSE);
  XUngrabPointer(d, CurrentTime);
  ::Window root_ret = 0, child_ret = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root_ret, &child_ret, &root_x, &root_y, &win_x, &win_y, &mask);
  XTranslateCoordinates(d, DefaultRootWindow(d), x11_window(w), root_x, root_y, &win_x, &win_y, &child_ret);
  // The window manager keeps the release that ends the drag, so SDL would
  // go on believing the button is held and swallow the next press. A
  // release sent to ourselves settles SDL's state; the loop drops it.
  XEvent release{};
  release.xbutton.type = ButtonRelease;
  release.xbutton.display = d;
  release.xbutton.window = x11_window(w);
  release.xbutton.root = DefaultRootWindow(d);
  release.xbutton.time = CurrentTime;
  release.xbutton.x = win_x;
  release.xbutton.y = win_y;
  release.xbutton.x_root = root_x;
  release.xbutton.y_root = root_y;
  release.xbutton.state = Button1Mask;
  release.xbutton.button = Button1;
  release.xbutton.same_screen = True;
  if (XSendEvent(d, x11_window(w), False, ButtonReleaseMask, &release) != 0) ++g_synthetic_left_releases;
  return send_root_message(w, "_NET_WM_MOVERESIZE", {root_x, root_y, static_cast<long>(code), 1, 1});
}

SDL_SystemCursor sdl_cursor(std::uint8_t code) {
  switch (code % 8) {
    case 1: return SDL_SYSTEM_CURSOR_HAND;
    case 2: return SDL_SYSTEM_CURSOR_IBEAM;
    case 3: return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case 4: return SDL_SYSTEM_CURSOR_SIZEWE;
    case 5: return SDL_SYSTEM_CURSOR_SIZENS;
    case 6: return SDL_SYSTEM_CURSOR_SIZENWSE;
    case 7: return SDL_SYSTEM_CURSOR_SIZENESW;
    default: return SDL_SYSTEM_CURSOR_ARROW;
  }
}

std::optional<MonitorInfo> first_monitor() {
  if (SDL_GetNumVideoDisplays() < 1) return std::nullopt;
  SDL_DisplayMode mode{};
  MonitorInfo m;
  if (g_platform == Platform::X11) {
    SDL_Rect r{};
    if (SDL_GetDisplayBounds(0, &r) != 0) return std::nullopt;
    m.width = static_cast<std::uint32_t>(std::max(r.w, 0));
    m.height = static_cast<std::uint32_t>(std::max(r.h, 0));
    m.scale = g_x11_scale;
  } else {
    if (SDL_GetCurrentDisplayMode(0, &mode) != 0) return MonitorInfo{0, 0, 1.0};
    m.width = static_cast<std::uint32_t>(std::max(mode.w, 0));
    m.height = static_cast<std::uint32_t>(std::max(mode.h, 0));
    m.scale = 1.0;
  }
  return m;
}

}  // namespace

// ----- pure parts -----------------------------------------------------------

std::uint8_t resize_direction_for_edge(std::uint8_t edge) {
  static constexpr std::array<std::uint8_t, 8> kTable{7, 0, 1, 4, 3, 2, 6, 5};
  return kTable[edge % 8];
}

std::uint32_t ewmh_moveresize_code(std::uint8_t direction) {
  static constexpr std::array<std::uint32_t, 8> kTable{3, 1, 2, 0, 5, 4, 6, 7};
  return kTable[direction % 8];
}

std::uint32_t xdg_resize_edge(std::uint8_t direction) {
  static constexpr std::array<std::uint32_t, 8> kTable{8, 1, 9, 5, 2, 10, 6, 4};
  return kTable[direction % 8];
}

const char* cursor_name(std::uint8_t code) {
  static constexpr std::array<const char*, 8> kNames{"default",   "pointer",   "text",        "crosshair",
                                                     "ew-resize", "ns-resize", "nwse-resize", "nesw-resize"};
  return kNames[code % 8];
}

std::optional<std::pair<double, double>> initial_window_size(std::optional<std::pair<double, double>> preferred,
                                                             std::optional<MonitorInfo> monitor) {
  if (!preferred) return std::nullopt;
  auto [pw, ph] = *preferred;
  if (!(std::isfinite(pw) && pw > 0.0 && std::isfinite(ph) && ph > 0.0)) return std::nullopt;
  double f = 1.0;
  if (monitor) {
    double scale = monitor->scale;
    double fw = static_cast<double>(monitor->width) / scale * 0.9 / pw;
    double fh = static_cast<double>(monitor->height) / scale * 0.9 / ph;
    f = std::isnan(fw) ? fh : std::min(fw, fh);
    f = std::min(f, 1.0);
  }
  return std::make_pair(pw * f, ph * f);
}

std::uint32_t scaled_dimension(double logical, double scale) {
  double v = std::round(logical * scale);  // halves away from zero
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

double x11_scale_from_dpi(std::optional<double> dpi) {
  if (!dpi || !std::isfinite(*dpi) || *dpi <= 0.0) return 1.0;
  return *dpi / 96.0;
}

// ----- video and windows ---------------------------------------------------

daxo::Status init_video() {
  std::call_once(g_video_once, [] {
    g_ui_thread = std::this_thread::get_id();
    SDL_SetHint(SDL_HINT_VIDEO_WAYLAND_ALLOW_LIBDECOR, "0");
    // Only the two window systems the GPU layer draws into; SDL would fall
    // back to an off-screen driver without a display.
    if (std::getenv("SDL_VIDEODRIVER") == nullptr) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
    SDL_SetHint(SDL_HINT_APP_NAME, "tovra-cal");
    // Preedits longer than 32 bytes arrive whole instead of cut.
    SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
    // SDL 2.26 takes WM_CLASS and the Wayland app id from these variables
    // (else from the executable's name). Set before SDL starts any thread.
    setenv("SDL_VIDEO_X11_WMCLASS", "tovra-cal", 0);
    setenv("SDL_VIDEO_WAYLAND_WMCLASS", "tovra-cal", 0);
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_PING, "1");
    // The first click on an unfocused window is a click.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      g_video_status = make_error_with_context("failed to start the window system",
                                               make_error_owned(SDL_GetError()));
      return;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    g_platform = (driver != nullptr && std::string(driver) == "wayland") ? Platform::Wayland : Platform::X11;
    if (driver == nullptr || (std::string(driver) != "wayland" && std::string(driver) != "x11")) {
      g_video_status = make_error_owned(std::string("unsupported video driver ") + (driver ? driver : "(none)"));
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      return;
    }
    if (g_platform == Platform::X11) {
      // Xft.dpi is read once, from a connection of our own: a change needs a restart.
      if (Display* d = XOpenDisplay(nullptr)) {
        g_x11_scale = read_x11_scale(d);
        // SDL asks for a borderless window through _MOTIF_WM_HINTS only when
        // that atom already exists on the server; otherwise it marks the
        // window transient for the root, which managers treat as a dialog.
        XInternAtom(d, "_MOTIF_WM_HINTS", False);
        XSync(d, False);
        XCloseDisplay(d);
      }
    }
    // SDL starts text input with its video; text is wanted only while a
    // text field has focus (the runtime switches it per focused widget).
    SDL_StopTextInput();
    g_video_started = true;
  });
  return g_video_status;
}

bool video_started() { return g_video_started; }
Platform current_platform() { return g_platform; }
bool on_ui_thread() { return g_video_started && std::this_thread::get_id() == g_ui_thread; }

ShellWindow::~ShellWindow() {
  if (native_.wayland && native_.wayland->egl_window != nullptr)
    wl_egl_window_destroy(static_cast<wl_egl_window*>(native_.wayland->egl_window));
  if (native_.x11 && g_visibility_window == native_.x11->window) g_visibility_window = 0;
  if (sdl_ != nullptr) SDL_DestroyWindow(static_cast<SDL_Window*>(sdl_));
}

void window_note_physical_size(ShellWindow& window, std::uint32_t width, std::uint32_t height) {
  if (!window.native().wayland || window.native().wayland->egl_window == nullptr) return;
  // The GL surface reads its size from the wl_egl_window: keep it at the
  // window's pixel size (acquire reports "outdated" until the frame resizes).
  wl_egl_window_resize(static_cast<wl_egl_window*>(window.native().wayland->egl_window),
                       static_cast<int>(std::max<std::uint32_t>(width, 1)),
                       static_cast<int>(std::max<std::uint32_t>(height, 1)), 0, 0);
}

double ShellWindow::scale_factor() const {
  if (platform_ == Platform::X11) return g_x11_scale;
  int lw = 0, lh = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(static_cast<SDL_Window*>(sdl_), &lw, &lh);
  SDL_GL_GetDrawableSize(static_cast<SDL_Window*>(sdl_), &pw, &ph);
  if (lw <= 0) return 1.0;
  return static_cast<double>(pw) / static_cast<double>(lw);
}

Result<std::shared_ptr<ShellWindow>> create_window(const WindowAttributes& attributes) {
  if (!g_video_started) return make_error_static("the window system is not started");
  Uint32 flags = SDL_WINDOW_BORDERLESS | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  int w = 1024, h = 1200;
  if (g_platform == Platform::Wayland) {
    // Not an SDL GL window: SDL would put its own EGL surface on its
    // wl_egl_window, and a second one (the GL back end's) is refused. The
    // shell makes the wl_egl_window itself.
    flags |= SDL_WINDOW_SHOWN;
  } else {
    flags |= SDL_WINDOW_HIDDEN;
  }
  if (attributes.inner_size) {
    double scale = g_platform == Platform::X11 ? g_x11_scale : 1.0;
    w = static_cast<int>(std::max<std::uint32_t>(1, scaled_dimension(attributes.inner_size->first, scale)));
    h = static_cast<int>(std::max<std::uint32_t>(1, scaled_dimension(attributes.inner_size->second, scale)));
  }
  SDL_Window* sdl = SDL_CreateWindow(attributes.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                     flags);
  if (sdl == nullptr) return make_error_owned(std::string("SDL_CreateWindow: ") + SDL_GetError());
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(sdl, &info) != SDL_TRUE) {
    std::string why = std::string("SDL_GetWindowWMInfo: ") + SDL_GetError();
    SDL_DestroyWindow(sdl);
    return make_error_owned(std::move(why));
  }
  gpu::NativeWindow native;
  Platform platform = Platform::X11;
  wl_egl_window* egl_window = nullptr;
  if (info.subsystem == SDL_SYSWM_X11) {
    Display* d = info.info.x11.display;
    XWindowAttributes xa;
    XGetWindowAttributes(d, info.info.x11.window, &xa);
    native.x11 = gpu::X11WindowHandle{d, info.info.x11.window, XVisualIDFromVisual(xa.visual)};
    // Visibility changes on SDL's own connection, added to the mask SDL
    // chose (your_event_mask is this client's): a window fully covered by
    // others draws nothing. SDL passes them on as window-system events,
    // which stay on for X11 windows (the loop drops every other kind first).
    XSelectInput(d, info.info.x11.window, xa.your_event_mask | VisibilityChangeMask);
    g_visibility_window = info.info.x11.window;
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  } else if (info.subsystem == SDL_SYSWM_WAYLAND) {
    platform = Platform::Wayland;
    int pw = 0, ph = 0;
    SDL_GL_GetDrawableSize(sdl, &pw, &ph);
    egl_window = wl_egl_window_create(info.info.wl.surface, std::max(pw, 1), std::max(ph, 1));
    native.wayland = gpu::WaylandWindowHandle{info.info.wl.display, info.info.wl.surface, egl_window};
    wayland_seat_attach(info.info.wl.display, info.info.wl.xdg_toplevel);
  } else {
    SDL_DestroyWindow(sdl);
    return make_error_static("the window runs on neither X11 nor Wayland");
  }
  auto window = ShellWindow::Access::make();
  ShellWindow::Access::set(*window, sdl, platform, native);
  if (attributes.icon && attributes.icon->width > 0 && attributes.icon->height > 0 &&
      attributes.icon->rgba.size() >= static_cast<std::size_t>(attributes.icon->width) * attributes.icon->height * 4) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint8_t*>(attributes.icon->rgba.data()), static_cast<int>(attributes.icon->width),
        static_cast<int>(attributes.icon->height), 32, static_cast<int>(attributes.icon->width * 4),
        SDL_PIXELFORMAT_ABGR8888);
    if (s != nullptr) {
      SDL_SetWindowIcon(sdl, s);
      SDL_FreeSurface(s);
    }
  }
  set_window_global(window);
  SDL_PumpEvents();
  dispatch_wayland_seat_queue();
  return window;
}

std::optional<MonitorInfo> first_monitor_info() { return first_monitor(); }

std::pair<std::uint32_t, std::uint32_t> window_inner_size_physical(const ShellWindow& window) {
  auto* sdl = static_cast<SDL_Window*>(window.sdl_window());
  if (window.platform() == Platform::Wayland) {
    int lw = 0, lh = 0;
    SDL_GetWindowSize(sdl, &lw, &lh);
    double scale = window.scale_factor();
    return {scaled_dimension(lw, scale), scaled_dimension(lh, scale)};
  }
  Display* d = x11_display(window);
  ::Window root = 0;
  int x = 0, y = 0;
  unsigned int w = 0, h = 0, border = 0, depth = 0;
  if (XGetGeometry(d, x11_window(window), &root, &x, &y, &w, &h, &border, &depth) == 0) return {0, 0};
  return {w, h};
}

double window_scale_factor(const ShellWindow& window) { return window.scale_factor(); }

std::optional<std::uint32_t> mode_refresh_millihertz(std::uint64_t dot_clock, std::uint32_t htotal,
                                                     std::uint32_t vtotal) {
  const std::uint64_t frame = static_cast<std::uint64_t>(htotal) * vtotal;
  if (dot_clock == 0 || frame == 0 || dot_clock > std::numeric_limits<std::uint64_t>::max() / 1000) return std::nullopt;
  const std::uint64_t mhz = (dot_clock * 1000 + frame / 2) / frame;
  if (mhz == 0 || mhz > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(mhz);
}

namespace {

// The refresh rate of the XRandR mode of the CRTC that shows the window's
// centre (the first active CRTC when none does): dot clock / (htotal x
// vtotal), in millihertz. None without RandR or a mode with a dot clock.
std::optional<std::uint32_t> x11_refresh_millihertz(Display* d, Window w) {
  int event_base = 0, error_base = 0;
  if (!XRRQueryExtension(d, &event_base, &error_base)) return std::nullopt;
  XWindowAttributes xa;
  if (!XGetWindowAttributes(d, w, &xa)) return std::nullopt;
  Window root = DefaultRootWindow(d);
  int cx = 0, cy = 0;
  Window child = 0;
  XTranslateCoordinates(d, w, root, xa.width / 2, xa.height / 2, &cx, &cy, &child);
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root);
  if (res == nullptr) return std::nullopt;
  RRMode chosen = 0;
  for (int i = 0; i < res->ncrtc; ++i) {
    XRRCrtcInfo* ci = XRRGetCrtcInfo(d, res, res->crtcs[i]);
    if (ci == nullptr) continue;
    const bool active = ci->mode != 0;
    const bool inside = cx >= ci->x && cy >= ci->y && cx < ci->x + static_cast<int>(ci->width) &&
                        cy < ci->y + static_cast<int>(ci->height);
    if (active && (inside || chosen == 0)) chosen = ci->mode;
    XRRFreeCrtcInfo(ci);
    if (active && inside) break;
  }
  std::optional<std::uint32_t> out;
  for (int i = 0; i < res->nmode; ++i) {
    const XRRModeInfo& m = res->modes[i];
    if (m.id != chosen) continue;
    out = mode_refresh_millihertz(m.dotClock, m.hTotal, m.vTotal);
    break;
  }
  XRRFreeScreenResources(res);
  return out;
}

}  // namespace

void request_wayland_frame_callback(ShellWindow& window) {
  if (window.platform() != Platform::Wayland || !window.native().wayland) return;
  wayland_request_frame_callback(window.native().wayland->surface);
}

std::optional<std::uint32_t> window_refresh_millihertz(const ShellWindow& window) {
  if (window.platform() == Platform::X11 && window.native().x11) {
    const auto& x = *window.native().x11;
    return x11_refresh_millihertz(static_cast<Display*>(x.display), static_cast<Window>(x.window));
  }
  // Wayland: the wl_output mode of the output SDL places the window on (SDL
  // itself keeps whole hertz, which would turn 59.94 into 60).
  SDL_DisplayMode mode;
  if (window.sdl_window() == nullptr ||
      SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(static_cast<SDL_Window*>(window.sdl_window())), &mode) != 0)
    return std::nullopt;
  if (auto exact = wayland_refresh_millihertz(wayland_output_modes(), static_cast<std::uint32_t>(mode.w),
                                              static_cast<std::uint32_t>(mode.h), mode.refresh_rate))
    return exact;
  if (mode.refresh_rate > 0) return static_cast<std::uint32_t>(mode.refresh_rate) * 1000;
  return std::nullopt;
}

namespace {

// The GPU surface of `window` over the native handles `native` (the window's
// own, or the same window on another X connection).
Result<WindowSurface> open_window_surface(std::shared_ptr<ShellWindow> window, const gpu::NativeWindow& native) {
  auto [w, h] = surface_size(window_inner_size_physical(*window).first, window_inner_size_physical(*window).second);
  auto opened = gpu::open_window_gpu_from_environment(native);
  if (!opened.ok()) return make_error_with_context("failed to create render surface", std::move(opened).error());
  WindowSurface out;
  out.instance = opened->instance;
  out.surface = opened->surface;
  out.window = std::move(window);
  out.width = w;
  out.height = h;
  return out;
}

}  // namespace

Result<WindowSurface> create_window_surface(std::shared_ptr<ShellWindow> window) {
  const gpu::NativeWindow native = window->native();
  return open_window_surface(std::move(window), native);
}

Result<WindowSurface> create_window_surface_for_thread(std::shared_ptr<ShellWindow> window) {
  gpu::NativeWindow native = window->native();
  if (window->platform() == Platform::Wayland || !native.x11) return create_window_surface(std::move(window));
  Display* shared = static_cast<Display*>(native.x11->display);
  Display* own = XOpenDisplay(DisplayString(shared));
  if (own == nullptr)
    return make_error_with_context("failed to create render surface",
                                   make_error_static("cannot open a second X connection"));
  std::shared_ptr<void> connection(own, [](void* d) { XCloseDisplay(static_cast<Display*>(d)); });
  native.x11->display = own;
  auto out = open_window_surface(std::move(window), native);
  if (out.ok()) out->connection = std::move(connection);
  return out;
}

void window_minimize(ShellWindow& window, bool minimized) {
  if (window.platform() == Platform::Wayland) {
    if (minimized) wayland_toplevel_set_minimized();
    return;
  }
  if (minimized) {
    (void)send_root_message(window, "WM_CHANGE_STATE", {3, 0, 0, 0, 0});
  } else {
    (void)send_root_message(window, "_NET_ACTIVE_WINDOW", {1, CurrentTime, 0, 0, 0});
  }
}

void window_maximize(ShellWindow& window, bool maximized) {
  if (window.platform() == Platform::Wayland) {
    wayland_toplevel_set_maximized(maximized);
    return;
  }
  Display* d = x11_display(window);
  long horz = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
  long vert = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False));
  (void)send_root_message(window, "_NET_WM_STATE", {maximized ? 1 : 0, horz, vert, 1, 0});
}

daxo::Status window_begin_drag_move(ShellWindow& window) {
  if (window.platform() == Platform::Wayland) return wayland_toplevel_move();
  return x11_moveresize(window, kEwmhMove);
}

daxo::Status window_begin_drag_resize(ShellWindow& window, std::uint8_t direction) {
  if (window.platform() == Platform::Wayland) return wayland_toplevel_resize(xdg_resize_edge(direction));
  return x11_moveresize(window, ewmh_moveresize_code(direction));
}

std::pair<bool, bool> window_state_flags(const ShellWindow* window, bool always_on_top) {
  if (window == nullptr) return {false, always_on_top};
  if (window->platform() == Platform::Wayland) {
    // SDL keeps the maximised state of the toplevel's last configure.
    Uint32 flags = SDL_GetWindowFlags(static_cast<SDL_Window*>(window->sdl_window()));
    return {(flags & SDL_WINDOW_MAXIMIZED) != 0, always_on_top};
  }
  Display* d = x11_display(*window);
  Atom state = XInternAtom(d, "_NET_WM_STATE", False);
  Atom horz = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
  Atom vert = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False);
  bool has_h = false, has_v = false;
  long offset = 0;
  for (;;) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, x11_window(*window), state, offset, 1024, False, XA_ATOM, &type, &format, &count,
                           &after, &data) != Success) {
      return {false, always_on_top};
    }
    if (data == nullptr || type != XA_ATOM || format != 32) {
      if (data != nullptr) XFree(data);
      break;
    }
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      has_h = has_h || atoms[i] == horz;
      has_v = has_v || atoms[i] == vert;
    }
    XFree(data);
    if (after == 0 || count == 0) break;
    offset += static_cast<long>(count);
  }
  return {has_h && has_v, always_on_top};
}

void window_first_show(ShellWindow* window) {
  if (window == nullptr || window->platform() == Platform::Wayland) return;
  bool& shown = ShellWindow::Access::shown(*window);
  if (shown) return;
  shown = true;
  // SDL maps the window raised (XMapRaised) and waits for the map.
  SDL_ShowWindow(static_cast<SDL_Window*>(window->sdl_window()));
}

void window_set_always_on_top(ShellWindow& window, bool on_top) {
  if (window.platform() == Platform::Wayland) return;
  Display* d = x11_display(window);
  long above = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_ABOVE", False));
  (void)send_root_message(window, "_NET_WM_STATE", {on_top ? 1 : 0, above, 0, 1, 0});
}

void window_set_inner_size(ShellWindow& window, std::uint32_t width, std::uint32_t height) {
  double scale = window.platform() == Platform::X11 ? g_x11_scale : 1.0;
  auto clamp_int = [](std::uint32_t v) { return static_cast<int>(std::min<std::uint32_t>(v, 1u << 24)); };
  SDL_SetWindowSize(static_cast<SDL_Window*>(window.sdl_window()),
                    clamp_int(std::max<std::uint32_t>(1, scaled_dimension(std::max<std::uint32_t>(width, 1), scale))),
                    clamp_int(std::max<std::uint32_t>(1, scaled_dimension(std::max<std::uint32_t>(height, 1), scale))));
}

void apply_cursor(ShellWindow& window, std::uint8_t code) {
  static std::array<SDL_Cursor*, 8> cursors{};
  std::uint8_t c = code % 8;
  std::uint8_t& last = ShellWindow::Access::cursor(window);
  if (last == c) return;
  last = c;
  if (cursors[c] == nullptr) cursors[c] = SDL_CreateSystemCursor(sdl_cursor(c));
  if (cursors[c] != nullptr) SDL_SetCursor(cursors[c]);
}

void window_set_text_input(ShellWindow& window, bool allowed, bool secret) {
  g_layout_text_window = 0;
  // X11 windows keep window-system events on for their visibility.
  if (window.platform() != Platform::X11) SDL_EventState(SDL_SYSWMEVENT, SDL_DISABLE);
  if (!allowed) {
    SDL_StopTextInput();
    return;
  }
  if (!secret) {
    SDL_StartTextInput();
    return;
  }
  // A secret: the input method is switched off (no composition, no
  // candidates, no cursor area) and the layout's text is kept.
  SDL_StopTextInput();
  if (window.platform() == Platform::Wayland) {
    // The text-input object is disabled now; SDL still turns keys into the
    // layout's text through xkbcommon while its text events are on.
    SDL_EventState(SDL_TEXTINPUT, SDL_ENABLE);
    return;
  }
  // On X11 SDL hands every key to the input method while its text events
  // are on; so they stay off and the loop reads the layout's text from the
  // raw key presses.
  g_layout_text_window = x11_window(window);
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

std::array<std::int32_t, 4> ime_area_in_sdl_units(const std::array<std::int32_t, 4>& a, double scale) {
  if (!(scale > 0.0) || !std::isfinite(scale)) scale = 1.0;
  auto to_int = [](double v) {
    return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
  };
  const double x0 = std::floor(a[0] / scale), y0 = std::floor(a[1] / scale);
  const double x1 = std::ceil((static_cast<double>(a[0]) + a[2]) / scale);
  const double y1 = std::ceil((static_cast<double>(a[1]) + a[3]) / scale);
  return {to_int(x0), to_int(y0), std::max<std::int32_t>(to_int(x1 - x0), 1),
          std::max<std::int32_t>(to_int(y1 - y0), 1)};
}

void window_set_ime_cursor_area(ShellWindow& window, const std::array<std::int32_t, 4>& area) {
  const double scale = window.platform() == Platform::Wayland ? window.scale_factor() : 1.0;
  const std::array<std::int32_t, 4> r = ime_area_in_sdl_units(area, scale);
  SDL_Rect rect{r[0], r[1], r[2], r[3]};
  SDL_SetTextInputRect(&rect);
}

std::optional<std::string> x11_layout_text(const void* sdl_event) {
  if (g_layout_text_window == 0 || sdl_event == nullptr) return std::nullopt;
  const auto* e = static_cast<const SDL_Event*>(sdl_event);
  if (e->type != SDL_SYSWMEVENT || e->syswm.msg == nullptr || e->syswm.msg->subsystem != SDL_SYSWM_X11)
    return std::nullopt;
  XEvent ev = e->syswm.msg->msg.x11.event;
  if (ev.type != KeyPress || ev.xkey.window != g_layout_text_window) return std::nullopt;
  char latin[32];
  KeySym sym = NoSymbol;
  // The layout's symbol with Shift, Lock and the group applied; no input method.
  XLookupString(&ev.xkey, latin, sizeof latin, &sym, nullptr);
  if (sym == NoSymbol) return std::nullopt;
  char utf8[16] = {};
  const int n = xkb_keysym_to_utf8(static_cast<xkb_keysym_t>(sym), utf8, sizeof utf8);
  if (n <= 1) return std::nullopt;  // no text (the count includes the terminator)
  const auto first = static_cast<unsigned char>(utf8[0]);
  if (n == 2 && (first < 0x20 || first == 0x7F)) return std::nullopt;
  return std::string(utf8, static_cast<std::size_t>(n - 1));
}

std::optional<bool> x11_fully_obscured(const void* sdl_event) {
  if (g_visibility_window == 0 || sdl_event == nullptr) return std::nullopt;
  const auto* e = static_cast<const SDL_Event*>(sdl_event);
  if (e->type != SDL_SYSWMEVENT || e->syswm.msg == nullptr || e->syswm.msg->subsystem != SDL_SYSWM_X11)
    return std::nullopt;
  const XEvent& ev = e->syswm.msg->msg.x11.event;
  if (ev.type != VisibilityNotify || ev.xvisibility.window != g_visibility_window) return std::nullopt;
  return ev.xvisibility.state == VisibilityFullyObscured;
}

bool take_synthetic_left_release() {
  if (g_synthetic_left_releases == 0) return false;
  --g_synthetic_left_releases;
  return true;
}

void set_window_global(const std::shared_ptr<ShellWindow>& window) {
  std::lock_guard lock(g_global_mutex);
  g_global = window;
}
std::shared_ptr<ShellWindow> window_global() {
  std::lock_guard lock(g_global_mutex);
  return g_global.lock();
}
void clear_window_global() {
  std::lock_guard lock(g_global_mutex);
  g_global.reset();
}

}  // namespace daxo::quorrel_app::runtime::window_shell
