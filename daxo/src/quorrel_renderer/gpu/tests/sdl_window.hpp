// Windows for the presentation tests, opened through the program's window
// shell (SDL2): the surface is created from the native handles the shell
// reports. Kept apart so SDL's and Xlib's macros stay out of the test code.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorrel_renderer/gpu/backend.hpp"

namespace daxo::quorrel_app::runtime::window_shell {
class ShellWindow;
}

namespace daxo::testing_sdl {

struct Window {
  std::shared_ptr<quorrel_app::runtime::window_shell::ShellWindow> shell;
  gpu::NativeWindow native;
};

// Starts the shell's video (once per process) on `driver` ("x11" or
// "wayland"); the reason when it cannot.
std::optional<std::string> start_video(const char* driver);
// The shell's video stays up for the process; nothing to stop.
void stop_video();

// A shown `width` x `height` window. Nothing, with the reason in `why`, on failure.
std::optional<Window> open_window(int width, int height, bool opengl, std::string* why);
void close_window(Window& window);
// Resizes the window and waits until the X server has done it.
void resize_window(Window& window, int width, int height);

// The X11 window's pixels as RGBA8 rows, top first (after a round trip to the
// server, so every earlier request of the connection has been handled).
std::vector<std::uint8_t> read_x11_window(const Window& window, int width, int height);
// Makes the X server expose the whole window (as when it is uncovered) and
// waits until it has.
void expose_x11_window(const Window& window);

}  // namespace daxo::testing_sdl
