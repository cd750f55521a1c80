// Windows made by SDL2, the program's window shell, for the presentation
// tests: the surface is created from the native handles SDL reports through
// its window-manager info. Kept apart so SDL's and Xlib's macros stay out of
// the test code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorrel_renderer/gpu/backend.hpp"

namespace daxo::testing_sdl {

struct Window {
  void* sdl_window = nullptr;  // SDL_Window*
  gpu::NativeWindow native;
};

// Starts SDL's video subsystem on `driver` ("x11" or "wayland"); the reason
// when it cannot.
std::optional<std::string> start_video(const char* driver);
void stop_video();

// A shown `width` x `height` window at the screen's top-left; `opengl` asks
// SDL for an EGL-ready window (on Wayland that brings the wl_egl_window).
// Nothing, with the reason in `why`, on failure.
std::optional<Window> open_window(int width, int height, bool opengl, std::string* why);
void close_window(Window& window);
// Resizes the window and waits until the X server has done it.
void resize_window(Window& window, int width, int height);

// The X11 window's pixels as RGBA8 rows, top first (after a round trip to the
// server, so every earlier request of the connection has been handled).
std::vector<std::uint8_t> read_x11_window(const Window& window, int width, int height);

}  // namespace daxo::testing_sdl
