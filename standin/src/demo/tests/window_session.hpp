// The calendar scenarios' view of one start of scripts/run.sh --standin:
// its window and last settled picture, the month grid read from it (rows,
// columns, today's cell), the demo calendars' colours, the dialogs' edges,
// and clicks that wait for what the window then shows.
#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

#include "demo/tests/scenario_dates.hpp"
// With Xlib's headers, after the project's.
#include "demo/tests/scenario_session.hpp"

namespace daxo::standin::demo::testing {

// The demo calendars' colours (standin/demo/seed.txt) and today's cell.
constexpr Rgb kWork{0x1E, 0x88, 0xE5}, kPersonal{0x43, 0xA0, 0x47}, kFamily{0xF4, 0x51, 0x1E},
    kTeam{0x8E, 0x24, 0xAA}, kToday{0xF5, 0xD6, 0xBF};
inline const std::map<std::string, Rgb> kDemoCalendars = {
    {"Work", kWork}, {"Personal", kPersonal}, {"Family", kFamily}, {"Team events (Alex)", kTeam}};


// Calendar days from today to the first of next month, in the machine's
// zone on the injected clock (scenario_dates.hpp).
inline int days_to_next_month() {
  const std::int64_t today = calendar_today();
  return static_cast<int>(first_of_next_month(today) - today);
}

// Monday-first column of today.
inline int today_column() { return weekday(calendar_today()); }

// One start of run.sh with its window and the window's last settled
// picture.
struct Session : ScenarioSession {
  // Clicks at (x, y) and waits for a settled picture that differs from the
  // last one; a check names `what` when none came.
  bool step(int x, int y, const std::string& what) {
    const std::vector<std::uint8_t> shown = page;
    click(x, y);
    const bool changed = settle([&] { return page != shown; });
    check(changed, name + ": " + what + " changed nothing");
    return changed;
  }
  // The app menu's item at (x, y), from the menu button, until `reached`
  // holds. On a busy machine the menu can still be sliding in when the
  // window looks settled, and a click that misses its item closes the menu:
  // both clicks are made again. `reached` may hold while the menu still
  // closes: the page is taken once the window has settled on a picture
  // other than the open menu's.
  bool menu_item(int x, int y, const std::function<bool()>& reached) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!step(26, 63, "the app menu button")) return false;
      const std::vector<std::uint8_t> menu = page;
      click(x, y);
      if (reached()) return settle([&] { return page != menu; }) && settle();
    }
    return false;
  }
  // The bottom bar's left half, where the shown month's title is.
  std::vector<std::uint8_t> title() const {
    std::vector<std::uint8_t> out;
    for (unsigned y = height - height / 16; y < height; ++y)
      for (unsigned x = 130; x < width / 2; ++x) {
        const std::uint8_t* p = &page[(static_cast<std::size_t>(y) * width + x) * 4];
        out.insert(out.end(), p, p + 3);
      }
    return out;
  }
  // `notches` turns of the wheel at (x, y), button 4 up, 5 down.
  void wheel(int x, int y, int button, int notches) const {
    const std::string command = "xdotool mousemove --window " + std::to_string(w) + " " + std::to_string(x) + " " +
                                std::to_string(y) + " click --repeat " + std::to_string(notches) + " --delay 30 " +
                                std::to_string(button);
    (void)std::system(command.c_str());
  }
};

// The month grid read from the settled picture: its rows (from the lines
// between them), its columns (sevenths of the window) and today's cell (its
// shading).
struct MonthGrid {
  std::vector<unsigned> lines;
  int row_height = 0;
  Box today;
  bool ok = false;
  int column_width = 0;
  int top = 0, bottom = 0;  // the rows' visible extent

  // The cell of the day `days` after today; none when it is not in view.
  std::optional<Box> cell(int days) const {
    const int index = today_column() + days;
    const int rows = index >= 0 ? index / 7 : -((6 - index) / 7);
    const int column = index - rows * 7;
    Box b{column * column_width + 3, today.y0 + rows * row_height + 3, (column + 1) * column_width - 3,
          today.y0 + (rows + 1) * row_height - 3};
    if (b.y0 < top || b.y1 > bottom) return std::nullopt;
    return b;
  }
  // The cell of the day `day` (a day number); none when it is not in view.
  std::optional<Box> cell_of(std::int64_t day) const { return cell(static_cast<int>(day - calendar_today())); }
  // The days the grid shows, from where today's cell is.
  GridDays days() const {
    const int row = row_height > 0 ? (today.y0 - top + row_height / 2) / row_height : 0;
    return {calendar_today() - 7 * row - today_column(), (bottom - top + row_height / 2) / std::max(row_height, 1)};
  }
};

inline MonthGrid month_grid(const Session& s) {
  MonthGrid g;
  g.lines = grid_line_rows(s.page, s.width, s.height);
  if (g.lines.size() < 5) return g;
  g.row_height = static_cast<int>(g.lines[1] - g.lines[0]);
  g.column_width = static_cast<int>(s.width / 7);
  g.top = static_cast<int>(g.lines.front()) - g.row_height;
  g.bottom = static_cast<int>(g.lines.back()) + g.row_height;
  // Today's cell: the box of its shading (bars cover part of it).
  Box t{static_cast<int>(s.width), static_cast<int>(s.height), -1, -1};
  for (int y = g.top; y < g.bottom; ++y)
    for (int x = 0; x < static_cast<int>(s.width); ++x) {
      const std::uint8_t* p = &s.page[(static_cast<std::size_t>(y) * s.width + x) * 4];
      if (std::abs(p[0] - kToday.r) <= 4 && std::abs(p[1] - kToday.g) <= 4 && std::abs(p[2] - kToday.b) <= 4) {
        t.x0 = std::min(t.x0, x), t.y0 = std::min(t.y0, y), t.x1 = std::max(t.x1, x), t.y1 = std::max(t.y1, y);
      }
    }
  if (t.x1 < 0) return g;
  // From the shading's top to the next line below it.
  g.today = t;
  for (unsigned line : g.lines)
    if (static_cast<int>(line) > t.y0) {
      g.today.y0 = static_cast<int>(line) - g.row_height;
      break;
    }
  g.ok = true;
  return g;
}

// The pixels of `colour` in the grid's rows.
inline std::size_t grid_bars(const Session& s, const MonthGrid& grid, Rgb colour) {
  return s.pixels(Box{0, grid.top, static_cast<int>(s.width), grid.bottom}, colour);
}

// A start of run.sh --standin in a data folder of its own, on the month page.
inline std::optional<Session> start_session(Display* d, const fs::path& root, const std::string& name,
                                     const std::vector<std::string>& args = {},
                                     const std::vector<std::pair<std::string, std::string>>& extra_env = {}) {
  Session s;
  s.d = d;
  s.name = name;
  s.setup.root = root / name;
  s.setup.user_home = s.setup.root / "user";
  s.setup.data = s.setup.root / "data";
  s.setup.source = DEMO_SCENARIO_SOURCE_DIR;
  s.setup.build = DEMO_SCENARIO_BUILD_DIR;
  fs::create_directories(s.setup.user_home);
  std::vector<std::string> words = {"--standin"};
  words.insert(words.end(), args.begin(), args.end());
  s.run = start_run(s.setup, name, words, extra_env);
  const Seen seen = watch_start(d, s.setup, s.run, name);
  check(seen.window && seen.month_page, name + ": the program did not come up on the month page (" + seen.wait + ")");
  const std::optional<Window> window = find_window(d, DefaultRootWindow(d), "tovra.cal");
  if (!seen.month_page || !window) {
    stop_run(s.run);
    return std::nullopt;
  }
  s.w = *window;
  // The first window load has come back, and its rows are drawn a few
  // frames after it: a settled picture with bars of every demo calendar.
  check(s.log_has("POST VAPI_LoadVeltanEventWindows 200"), name + ": the month page loaded no window");
  (void)s.settle([&] {
    const MonthGrid grid = month_grid(s);
    return grid.ok && std::all_of(kDemoCalendars.begin(), kDemoCalendars.end(), [&](const auto& c) {
             return grid_bars(s, grid, c.second) > 400;
           });
  });
  return s;
}

inline void end_session(Session& s) { check(stop_run(s.run) >= 0, s.name + ": run.sh did not end on SIGTERM"); }

inline bool white(const Session& s, int x, int y) { return white_at(s.page, s.width, x, y); }

// The bottom edge of the dialog over the dimmed window at column `x`: the
// lowest white pixel there (the dimmed window has none); none when no
// dialog covers that column.
inline std::optional<int> dialog_bottom(const Session& s, int x) {
  for (int y = static_cast<int>(s.height) - 1; y > static_cast<int>(s.height / 4); --y)
    if (white(s, x, y)) return y;
  return std::nullopt;
}

// The window shows the month page with nothing over it: today's shading
// has its own colour only when no dialog dims it.
inline bool month_free(const Session& s) { return month_grid(s).ok; }

// The first bar of `colour` from the top of `cell`: its middle.
inline std::optional<std::pair<int, int>> first_bar(const Session& s, const Box& cell, Rgb colour) {
  for (int y = cell.y0; y < cell.y1; ++y)
    if (s.pixels(Box{cell.x0, y, cell.x1, y + 1}, colour) >= 20) return std::pair{cell.cx(), y + 6};
  return std::nullopt;
}

}  // namespace daxo::standin::demo::testing
