// The host presenter of X11 windows of CPU devices (see below).
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace daxo::gpu::vulkan {

// Presentation of a software device's pictures to an X11 window without a
// swapchain: the surface keeps the picture in an image of its own and a
// present puts only the rectangle that changed on the window (PutImage on a
// connection of its own). A swapchain of a CPU device sends the whole window
// through the X socket every frame, however little changed.
class X11HostPresenter {
 public:
  // A presenter for the window, or none when the window's server, visual or
  // pixel layout is not one it can put 32-bit BGRX pixels to.
  static std::unique_ptr<X11HostPresenter> open(void* display, unsigned long window);

  ~X11HostPresenter();
  X11HostPresenter(const X11HostPresenter&) = delete;
  X11HostPresenter& operator=(const X11HostPresenter&) = delete;

  // The window's size now, by a round trip; every exposure the server made
  // before it is noted for `take_exposed` (the program's own connection may
  // already have seen one and asked for the frame being acquired). None
  // when the server does not answer.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> window_size();

  // Whether the window was exposed since the last call, as far as the
  // events read so far tell: those before the last round trip (the size
  // asked at acquire, the end of the last put) and any that came since.
  bool take_exposed();

  // Puts `width` × `height` pixels (rows packed, 4 bytes a pixel) at (x, y).
  bool put(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
           const std::uint8_t* rows);

 private:
  X11HostPresenter(xcb_connection_t* c, xcb_window_t w) : connection_(c), window_(w) {}

  // Takes the events that have arrived, without waiting.
  void read_events();

  // A 24-bit colour window with 8-bit red, green and blue at bits
  // 16, 8 and 0 of 32-bit little-endian pixels: the bytes of BGRA8.
  bool check_layout();

  xcb_connection_t* connection_;
  xcb_window_t window_;
  xcb_gcontext_t gc_ = 0;
  std::uint8_t depth_ = 0;
  std::uint64_t max_request_bytes_ = 0;
  bool exposed_ = false;
};

}  // namespace daxo::gpu::vulkan
