// One start of scripts/run.sh --standin as the window scenarios see it: the
// window and its last settled picture, boxes of it read back (their pixels
// of a colour, their bytes to compare across steps), the services' request
// log and console, kept pictures, and xdotool clicks, drags and keys.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// With Xlib's headers, after the project's.
#include "demo/tests/demo_run.hpp"

namespace daxo::standin::demo::testing {

struct Rgb {
  int r, g, b;
};

struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int cx() const { return (x0 + x1) / 2; }
  int cy() const { return (y0 + y1) / 2; }
};

struct ScenarioSession {
  Display* d = nullptr;
  Setup setup;
  Start run;
  Window w = 0;
  unsigned width = 0, height = 0;
  std::vector<std::uint8_t> page;
  int shots = 0;
  // The case's name: its folders and its kept pictures' names.
  std::string name;

  // Starts the case `case_name` on the month page; false (a failed check)
  // when the program did not come up there.
  bool start(Display* display, const fs::path& root, const std::string& case_name) {
    d = display;
    name = case_name;
    const std::optional<Window> window = start_on_month_page(d, root, case_name, setup, run);
    if (!window) return false;
    w = *window;
    return true;
  }
  void end() { check(stop_run(run) >= 0, "run.sh did not end on SIGTERM"); }

  std::string err() const { return read_text(run.err); }
  std::size_t log_count(const std::string& line) const {
    const std::string text = err();
    std::size_t n = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }
  bool log_reaches(const std::string& line, std::size_t count, int polls = 600) const {
    return poll([&] { return log_count(line) >= count; }, polls, std::chrono::milliseconds(100));
  }
  bool log_has(const std::string& part, int polls = 600) const {
    return poll([&] { return contains(err(), part); }, polls, std::chrono::milliseconds(100));
  }
  // With DAXO_SHELL_SHOTS set to a folder, the last settled picture is kept
  // there as "<case>-<step number>-<step>.png".
  void keep(const std::string& step) {
    const char* dir = std::getenv("DAXO_SHELL_SHOTS");
    if (!page.empty() && dir && *dir) {
      char n[16];
      std::snprintf(n, sizeof n, "%02d", ++shots);
      (void)daxo::golden::write_png_rgba(std::string(dir) + "/" + name + "-" + n + "-" + step + ".png", width,
                                         height, page);
    }
  }
  // Polls until `ok` holds for one grab, settled or not: for a window that
  // never stands still (a running clock), where two equal grabs in a row
  // are down to luck on a busy machine.
  bool look(const std::function<bool()>& ok, int polls = 300) {
    return poll(
        [&] {
          auto shot = grab(d, w, width, height);
          if (!shot) return false;
          page = std::move(*shot);
          return ok();
        },
        polls, std::chrono::milliseconds(200));
  }
  // Polls until two grabs in a row are equal and `ok` holds for them.
  bool settle(const std::function<bool()>& ok = [] { return true; }, int polls = 300) {
    return settle_window(d, w, width, height, page, ok, polls);
  }

  Box clip(Box b) const {
    return {std::max(0, b.x0), std::max(0, b.y0), std::min(static_cast<int>(width), b.x1),
            std::min(static_cast<int>(height), b.y1)};
  }
  Box all() const { return {0, 0, static_cast<int>(width), static_cast<int>(height)}; }
  int middle() const { return static_cast<int>(width) / 2; }
  int from_right(int x) const { return static_cast<int>(width) - x; }
  // The pixels of `b` within 12 per channel of `c`.
  std::size_t pixels(Box b, Rgb c) const {
    b = clip(b);
    if (page.empty() || b.x1 <= b.x0 || b.y1 <= b.y0) return 0;
    return pixels_near(page, width, b.x0, b.y0, b.x1, b.y1, c.r, c.g, c.b);
  }
  // The first row from the top with at least `least` pixels of `c`; -1: none.
  int first_row_of(Rgb c, std::size_t least = 100) const {
    for (int y = 0; y < static_cast<int>(height); ++y)
      if (pixels({0, y, static_cast<int>(width), y + 1}, c) >= least) return y;
    return -1;
  }
  // The rows of the open dialog's white card down the column `x`: its first
  // and last; none when the column has no white run of 100 rows.
  std::optional<std::pair<int, int>> dialog_rows(int x) const {
    int top = -1, bottom = -1;
    for (int y = 0; y < static_cast<int>(height); ++y) {
      if (pixels({x, y, x + 1, y + 1}, {255, 255, 255}) == 0) continue;
      if (top < 0) top = y;
      bottom = y;
    }
    if (top < 0 || bottom - top < 100) return std::nullopt;
    return std::make_pair(top, bottom);
  }
  // The smallest box around the pixels of `c` within `region`; x1 <= x0
  // when there are none.
  Box bounds_of(Box region, Rgb c) const {
    region = clip(region);
    Box found{static_cast<int>(width), -1, -1, -1};
    for (int y = region.y0; y < region.y1; ++y)
      for (int x = region.x0; x < region.x1; ++x)
        if (pixels(Box{x, y, x + 1, y + 1}, c)) {
          found.x0 = std::min(found.x0, x), found.x1 = std::max(found.x1, x);
          if (found.y0 < 0) found.y0 = y;
          found.y1 = y;
        }
    return found;
  }
  // The bytes of `b` in the last settled picture, row by row.
  std::vector<std::uint8_t> band(Box b) const {
    b = clip(b);
    std::vector<std::uint8_t> out;
    if (page.empty()) return out;
    for (int y = b.y0; y < b.y1; ++y) {
      const std::uint8_t* p = &page[(static_cast<std::size_t>(y) * width + b.x0) * 4];
      out.insert(out.end(), p, p + static_cast<std::size_t>(b.x1 - b.x0) * 4);
    }
    return out;
  }

  void command(const std::string& tail) const {
    (void)std::system(("xdotool mousemove --window " + std::to_string(w) + " " + tail).c_str());
  }
  // `repeat` clicks at (x, y), 80 ms apart.
  void click(int x, int y, int repeat = 1) const {
    command(std::to_string(x) + " " + std::to_string(y) + " click --repeat " + std::to_string(repeat) +
            " --delay 80 1");
  }
  // Clicks at (x, y) until the window settles with `ok` holding: the first
  // press into a window that has had no input may only give it the focus.
  bool click_until(int x, int y, const std::function<bool()>& ok, int repeat = 1) {
    for (int i = 0; i < 3; ++i) {
      click(x, y, repeat);
      if (settle(ok, 25)) return true;
    }
    return false;
  }
  // A press at (x, y), moves in steps to (x + dx, y + dy), a release.
  void drag(int x, int y, int dx, int dy) const {
    std::string tail = std::to_string(x) + " " + std::to_string(y) + " mousedown 1";
    for (int i = 1; i <= 6; ++i) {
      tail += " mousemove --window " + std::to_string(w) + " " + std::to_string(x + dx * i / 6) + " " +
              std::to_string(y + dy * i / 6) + " sleep 0.05";
    }
    tail += " mouseup 1";
    command(tail);
  }
  // The window's new size; true once a settled picture has it.
  bool resize(unsigned new_width, unsigned new_height) {
    (void)std::system(("xdotool windowsize " + std::to_string(w) + " " + std::to_string(new_width) + " " +
                       std::to_string(new_height))
                          .c_str());
    return settle([&] { return width == new_width && height == new_height; });
  }
  // Text typed, and keys pressed, into what has the focus (the scenarios'
  // own texts).
  static void type(const std::string& keys) { (void)std::system(("xdotool type --delay 40 '" + keys + "'").c_str()); }
  static void key(const std::string& keys) { (void)std::system(("xdotool key --delay 40 " + keys).c_str()); }
  // A line to the services' console (run.sh's standard input).
  bool console(const std::string& line) const {
    const std::string text = line + "\n";
    return ::write(run.console, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

};

}  // namespace daxo::standin::demo::testing
