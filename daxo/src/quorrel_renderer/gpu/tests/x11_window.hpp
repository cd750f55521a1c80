// A bare X11 window for the presentation tests; kept apart so Xlib's macros
// stay out of the test code.
#pragma once

#include <cstdint>
#include <vector>

namespace daxo::testing_x11 {

struct Window {
  void* display = nullptr;
  unsigned long window = 0;
  unsigned long visual_id = 0;
};

// Opens $DISPLAY and maps a width x height window; display null on failure.
Window open_window(int width, int height);
// The window's pixels as RGBA8 rows, top first.
std::vector<std::uint8_t> read_window(const Window& w, int width, int height);
void close_window(Window& w);

}  // namespace daxo::testing_x11
