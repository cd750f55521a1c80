#include "sdl_window.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xutil.h>

namespace daxo::testing_sdl {

std::optional<std::string> start_video(const char* driver) {
  SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return std::string("SDL video: ") + SDL_GetError();
  return std::nullopt;
}

void stop_video() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

std::optional<Window> open_window(int width, int height, bool opengl, std::string* why) {
  Uint32 flags = SDL_WINDOW_SHOWN | (opengl ? SDL_WINDOW_OPENGL : 0);
  SDL_Window* w = SDL_CreateWindow("daxo test", 0, 0, width, height, flags);
  if (w == nullptr) {
    *why = std::string("SDL_CreateWindow: ") + SDL_GetError();
    return std::nullopt;
  }
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(w, &info) != SDL_TRUE) {
    *why = std::string("SDL_GetWindowWMInfo: ") + SDL_GetError();
    SDL_DestroyWindow(w);
    return std::nullopt;
  }
  Window out;
  out.sdl_window = w;
  if (info.subsystem == SDL_SYSWM_X11) {
    Display* d = info.info.x11.display;
    XWindowAttributes attributes;
    XGetWindowAttributes(d, info.info.x11.window, &attributes);
    out.native.x11 = gpu::X11WindowHandle{d, info.info.x11.window, XVisualIDFromVisual(attributes.visual)};
  } else if (info.subsystem == SDL_SYSWM_WAYLAND) {
    out.native.wayland =
        gpu::WaylandWindowHandle{info.info.wl.display, info.info.wl.surface, info.info.wl.egl_window};
  } else {
    *why = "SDL runs on neither X11 nor Wayland";
    SDL_DestroyWindow(w);
    return std::nullopt;
  }
  // Handle whatever SDL queued while showing the window.
  SDL_PumpEvents();
  return out;
}

void close_window(Window& window) {
  if (window.sdl_window != nullptr) SDL_DestroyWindow(static_cast<SDL_Window*>(window.sdl_window));
  window.sdl_window = nullptr;
}

void resize_window(Window& window, int width, int height) {
  SDL_SetWindowSize(static_cast<SDL_Window*>(window.sdl_window), width, height);
  if (window.native.x11) XSync(static_cast<Display*>(window.native.x11->display), False);
}

std::vector<std::uint8_t> read_x11_window(const Window& window, int width, int height) {
  if (!window.native.x11) return {};
  auto* d = static_cast<Display*>(window.native.x11->display);
  XSync(d, False);
  XImage* img = XGetImage(d, window.native.x11->window, 0, 0, width, height, AllPlanes, ZPixmap);
  if (img == nullptr) return {};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned long p = XGetPixel(img, x, y);
      std::uint8_t* o = &out[(static_cast<std::size_t>(y) * width + x) * 4];
      o[0] = static_cast<std::uint8_t>((p & img->red_mask) >> 16);
      o[1] = static_cast<std::uint8_t>((p & img->green_mask) >> 8);
      o[2] = static_cast<std::uint8_t>(p & img->blue_mask);
      o[3] = 255;
    }
  }
  XDestroyImage(img);
  return out;
}

}  // namespace daxo::testing_sdl
