// demo-notifications-scenario: the notifications page as a person sees it in
// scripts/run.sh --standin, on a private X server: the real program against
// the real tovra-standin with the demo account's notifications (20 calendar
// ones, 6 unread; 5 system ones), driven with xdotool and checked on what the
// window draws and on the services' request log.
// - The calendar bar's bell shows its unread mark; a click opens the page,
//   which lists the Calendar tab, then the System tab (two list requests),
//   the Calendar rows with the demo calendars' swatches.
// - The System tab shows its rows (no calendar swatch); back on Calendar, the
//   wheel over the list loads its second page.
// - A tap on the first row opens its dialog; "Mark Read" sends one read
//   change, the summary changes and the rows stay where they were.
// - "Mark all read" on both tabs sends one bulk request each and a counts
//   request after them; the app menu's Notifications row then has no mark.
// Every wait is a bounded number of short polls, each for a real event (a
// settled window picture, a log line). With DAXO_SHELL_SHOTS set to a folder
// the pictures of each step are kept there as PNG files. Exits 0 when every
// check held.
#include <algorithm>
#include <cstdio>
#include <functional>

// With Xlib's headers, after the project's.
#include "demo/tests/scenario_session.hpp"

using namespace daxo::standin::demo::testing;

namespace {

// The demo calendars' colours (standin/demo/seed.txt).
constexpr Rgb kWork{0x1E, 0x88, 0xE5}, kPersonal{0x43, 0xA0, 0x47}, kFamily{0xF4, 0x51, 0x1E};


// Two pictures of one band show the same thing: under 2 % of the pixels
// differ by more than 40 in a channel (a list left a fraction of a pixel
// off its first place blurs its edges; one moved by a row differs almost
// everywhere).
bool alike(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return false;
  std::size_t differ = 0;
  for (std::size_t i = 0; i < a.size(); i += 4)
    for (std::size_t k = 0; k < 3; ++k)
      if (std::abs(int{a[i + k]} - int{b[i + k]}) > 40) {
        ++differ;
        break;
      }
  return differ * 50 < a.size() / 4;
}

// Places in the window (logical pixels from its top left; the title bar is
// drawn by the program): the header band's tabs and bulk buttons, the first
// row, the swatch column of the rows, the bell on the calendar bar and the
// menu button.
constexpr int kTabsY = 113, kSummaryY0 = 145, kSummaryY1 = 180, kFirstRowY = 261, kRowsY0 = 240;
constexpr int kMarkAllFromRight = 70, kMenuX = 24, kMenuY = 63;

struct Session : ScenarioSession {
  // Strongly red pixels: an unread mark, whatever the shading over it (the
  // Family calendar's orange has more green).
  std::size_t red(Box b) const {
    b = clip(b);
    std::size_t n = 0;
    for (int y = b.y0; y < b.y1; ++y)
      for (int x = b.x0; x < b.x1; ++x) {
        const std::uint8_t* p = &page[(static_cast<std::size_t>(y) * width + x) * 4];
        if (p[0] > 150 && p[1] < 70 && p[2] < 70) ++n;
      }
    return n;
  }
  bool white(int x, int y) const { return white_at(page, width, x, y); }
  // The bottom edge of a dialog at column `x`: its lowest white pixel (the
  // page behind it has none); none when no dialog covers that column.
  std::optional<int> dialog_bottom(int x) const {
    for (int y = static_cast<int>(height) - 1; y > static_cast<int>(height / 4); --y)
      if (white(x, y)) return y;
    return std::nullopt;
  }
  Box bell() const { return {0, static_cast<int>(height) - 60, 60, static_cast<int>(height)}; }
  // Left of the scroll bar, whose thumb follows the loaded length.
  Box rows() const { return {0, kRowsY0, static_cast<int>(width) - 40, static_cast<int>(height)}; }
  Box swatches() const { return {15, kRowsY0, 50, static_cast<int>(height)}; }
  Box summary() const { return {0, kSummaryY0, static_cast<int>(width) - 100, kSummaryY1}; }
  std::size_t calendar_swatches() const {
    return pixels(swatches(), kWork) + pixels(swatches(), kPersonal) + pixels(swatches(), kFamily);
  }
};

const std::string kList = "POST VESSAAPI_ListNotifications 200";
const std::string kCounts = "POST VESSAAPI_GetNotificationCounts 200";
const std::string kMarkRead = "POST VESSAAPI_MarkNotificationsRead 200";
const std::string kMarkAll = "POST VESSAAPI_MarkAllNotificationsRead 200";

void run_case(Display* d, const fs::path& root) {
  Session s;
  s.d = d;
  s.name = "notifications";
  s.setup.root = root / "notifications";
  s.setup.user_home = s.setup.root / "user";
  s.setup.data = s.setup.root / "data";
  s.setup.source = DEMO_SCENARIO_SOURCE_DIR;
  s.setup.build = DEMO_SCENARIO_BUILD_DIR;
  fs::create_directories(s.setup.user_home);
  s.run = start_run(s.setup, "notifications", {"--standin"});
  const Seen seen = watch_start(d, s.setup, s.run, "notifications");
  const std::optional<Window> window = find_window(d, DefaultRootWindow(d), "tovra.cal");
  check(seen.month_page && window, "the program did not come up on the month page");
  const auto end = [&] { check(stop_run(s.run) >= 0, "run.sh did not end on SIGTERM"); };
  if (!seen.month_page || !window) return end();
  s.w = *window;

  // The counts came back: the bell carries its unread mark.
  check(s.log_reaches(kCounts, 1), "the start asked for no notification counts");
  check(s.settle([&] { return s.red(s.bell()) > 10; }), "the bell shows no unread mark");
  s.keep("bell");
  check(s.log_count(kList) == 0, "the month page listed notifications before the page was opened");

  // The bell opens the page: Calendar, then System; the demo calendars'
  // swatches in the rows.
  check(s.click_until(26, static_cast<int>(s.height) - 30, [&] { return s.red(s.bell()) == 0 && s.log_count(kList) >= 1; }),
        "the bell did not open the notifications page");
  check(s.log_reaches(kList, 2), "the page listed only " + std::to_string(s.log_count(kList)) + " tabs");
  check(s.settle([&] { return s.pixels(s.swatches(), kWork) > 50 && s.pixels(s.swatches(), kPersonal) > 50 &&
                              s.pixels(s.swatches(), kFamily) > 50; }),
        "the Calendar rows show no swatches of the three demo calendars");
  s.keep("calendar");

  // The System tab: its own rows, none with a calendar's swatch.
  const std::vector<std::uint8_t> calendar_rows = s.band(s.rows());
  s.click(static_cast<int>(s.width) * 3 / 4, kTabsY);
  check(s.settle([&] { return !alike(s.band(s.rows()), calendar_rows) && s.calendar_swatches() == 0; }),
        "the System tab did not show its rows");
  s.keep("system");
  s.click(static_cast<int>(s.width) / 4, kTabsY);
  check(s.settle([&] { return alike(s.band(s.rows()), calendar_rows); }), "back on Calendar, its rows are not as they were");

  // The wheel over the list reaches the end of the first page of 15: the
  // second page is asked for once.
  const int mid_x = static_cast<int>(s.width) / 2;
  s.command(std::to_string(mid_x) + " " + std::to_string(static_cast<int>(s.height) / 2) +
            " click --repeat 30 --delay 40 5");
  check(s.log_reaches(kList, 3), "scrolling the Calendar tab did not load its second page");
  check(s.settle(), "the list did not settle after the wheel");
  s.keep("page-two");
  check(s.log_count(kList) == 3, "the second page was asked for more than once");
  // Back up a notch at a time until the first rows show again (a turn
  // further at the top would pull to refresh).
  bool at_top = false;
  for (int notch = 0; notch < 80 && !at_top; ++notch) {
    s.command(std::to_string(mid_x) + " " + std::to_string(static_cast<int>(s.height) / 2) + " click 4");
    at_top = s.settle([] { return true; }, 25) && alike(s.band(s.rows()), calendar_rows);
  }
  check(at_top, "back at the top, the rows are not as they were");
  check(s.log_count(kList) == 3, "scrolling back up asked for a list");

  // The first row's dialog; Mark Read: one read change, the summary moves
  // from 6 to 5 unread, the swatches stay where they were.
  const std::vector<std::uint8_t> summary = s.band(s.summary());
  const std::vector<std::uint8_t> swatches = s.band(s.swatches());
  std::optional<int> bottom;
  check(s.click_until(mid_x - 150, kFirstRowY, [&] { return (bottom = s.dialog_bottom(mid_x)).has_value(); }),
        "a tap on the first row opened no dialog");
  s.keep("row-dialog");
  if (!bottom) return end();
  s.click(mid_x - 170, *bottom - 24);  // Mark Read, the first of three
  check(s.log_reaches(kMarkRead, 1), "Mark Read sent no read change");
  check(s.settle([&] { return !s.dialog_bottom(mid_x) && s.band(s.summary()) != summary; }),
        "after Mark Read the dialog stayed or the summary did not change");
  check(alike(s.band(s.swatches()), swatches), "after Mark Read the rows moved");
  check(s.log_count(kList) == 3, "Mark Read reloaded the list");
  s.keep("marked-read");

  // Mark all read on both tabs, one bulk request each, then the counts.
  const std::size_t counts = s.log_count(kCounts);
  const auto mark_all = [&](int tab_x, std::size_t nth) {
    s.click(tab_x, kTabsY);
    check(s.settle(), "the tab did not settle");
    s.click(static_cast<int>(s.width) - kMarkAllFromRight, kSummaryY0 + 18);
    check(s.log_reaches(kMarkAll, nth), "Mark all read sent no bulk request (" + std::to_string(nth) + ")");
  };
  mark_all(static_cast<int>(s.width) / 4, 1);
  mark_all(static_cast<int>(s.width) * 3 / 4, 2);
  check(s.log_reaches(kCounts, counts + 1), "the bulk changes asked for no new counts");
  check(s.settle(), "the page did not settle after Mark all read");
  s.keep("all-read");

  // The app menu's Notifications row has no unread mark any more.
  const Box left{0, kRowsY0, static_cast<int>(s.width) / 2, static_cast<int>(s.height)};
  const std::vector<std::uint8_t> page_left = s.band(left);
  check(s.click_until(kMenuX, kMenuY, [&] { return s.band(left) != page_left; }), "the menu did not open");
  check(s.settle([&] { return s.red({0, 0, static_cast<int>(s.width), static_cast<int>(s.height)}) == 0; }),
        "with nothing unread the app menu still shows an unread mark");
  s.keep("menu");
  end();
}

}  // namespace

int main(int argc, char** argv) {
  return run_cases(argc, argv, "demo-notifications-scenario", {{"notifications", run_case}});
}
