/*
 * Opens, resizes, reads back and exposes real windows for tests through the program's window
 * shell. start_video has to run first; open_window then fills a Window with the shell's window and
 * its native handles. The X11 helpers pass those handles straight to Xlib and use XSync to make
 * the server catch up with earlier requests.
 */
#include "sdl_window.hpp"

#include <cstdlib>

#include "quorrel_app/runtime/window_shell/window_shell.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace daxo::testing_sdl {

namespace ws = quorrel_app::runtime::window_shell;

std::optional<std::string> start_video(const char* driver) {
  // SDL reads this variable when video starts, so it is set only before the first start; a driver
  // named later has no effect on it.
  if (!ws::video_started()) setenv("SDL_VIDEODRIVER", driver, 1);
  auto st = ws::init_video();
  if (!st.ok()) return st.error().to_string();
  return std::nullopt;
}

void stop_video() {}

std::optional<Window> open_window(int width, int height, bool, std::string* why) {
  ws::WindowAttributes attributes;
  attributes.title = "daxo test";
  attributes.inner_size = std::make_pair(static_cast<double>(width), static_cast<double>(height));
  auto made = ws::create_window(attributes);
  if (!made.ok()) {
    *why = made.error().to_string();
    return std::nullopt;
  }
  Window out;
  out.shell = std::move(made).value();
  out.native = out.shell->native();
  ws::window_first_show(out.shell.get());
  // The map reaches the server before anything is drawn: a picture put on a
  // window not yet shown is lost.
  if (out.native.x11) XSync(static_cast<Display*>(out.native.x11->display), False);
  return out;
}

void close_window(Window& window) {
  ws::clear_window_global();
  window.shell.reset();
}

void resize_window(Window& window, int width, int height) {
  ws::window_set_inner_size(*window.shell, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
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
      // Masking and shifting suits 8-bit channels at bits 16, 8 and 0: pixel 0x336699 gives 0x33,
      // 0x66, 0x99, then an opaque alpha.
      o[0] = static_cast<std::uint8_t>((p & img->red_mask) >> 16);
      o[1] = static_cast<std::uint8_t>((p & img->green_mask) >> 8);
      o[2] = static_cast<std::uint8_t>(p & img->blue_mask);
      o[3] = 255;
    }
  }
  XDestroyImage(img);
  return out;
}

void expose_x11_window(const Window& window) {
  if (!window.native.x11) return;
  auto* d = static_cast<Display*>(window.native.x11->display);
  // A width and height of zero reach to the window's far edges, and True asks for Expose events.
  XClearArea(d, window.native.x11->window, 0, 0, 0, 0, True);
  XSync(d, False);
}

}  // namespace daxo::testing_sdl
