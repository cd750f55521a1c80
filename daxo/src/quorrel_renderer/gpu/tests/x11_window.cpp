#include "x11_window.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace daxo::testing_x11 {

Window open_window(int width, int height) {
  Window out;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return out;
  int screen = DefaultScreen(d);
  ::Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, width, height, 0, 0, 0);
  XSelectInput(d, w, StructureNotifyMask | ExposureMask);
  XMapWindow(d, w);
  // Wait until the server has mapped it.
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == MapNotify) break;
  }
  XSync(d, False);
  out.display = d;
  out.window = w;
  out.visual_id = XVisualIDFromVisual(DefaultVisual(d, screen));
  return out;
}

std::vector<std::uint8_t> read_window(const Window& w, int width, int height) {
  auto* d = static_cast<Display*>(w.display);
  XSync(d, False);
  XImage* img = XGetImage(d, w.window, 0, 0, width, height, AllPlanes, ZPixmap);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  if (img == nullptr) return {};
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

void close_window(Window& w) {
  auto* d = static_cast<Display*>(w.display);
  if (d == nullptr) return;
  XDestroyWindow(d, w.window);
  XCloseDisplay(d);
  w.display = nullptr;
}

}  // namespace daxo::testing_x11
