// demo-editor-keys-scenario <case>...: the event editor's pickers and keys
// as a person uses them in scripts/run.sh --standin, on a private X server:
// the real program against the real tovra-standin, driven with xdotool,
// checked on what the window draws, on the services' request log and on
// what the services stored. Every case runs at 15 January 2027, 10:00 UTC
// (DAXO_NOW), so the days it picks never depend on the day it runs.
// - editor-keys: "+" opens Add Event with the Title field focused (typed
//   text lands there); Tab walks Title, Location, Description, then the
//   dialog's buttons and the tab strip; Right on the strip shows the Time
//   page. Starts opens the date-and-time sheet: three wheel notches over the
//   minutes turn them (not the hours), a click picks the next day, Set. The
//   repeat is chosen by keys (Tab to Repeat Frequency, Enter, the list by
//   Down and Enter, Set). Repeat Until opens a sheet with a whole month
//   and "Forever" on; a day clicked turns "Forever" off; Cancel. Repeat
//   Until again by keys: Right marks the day it opened on, Down twice two
//   weeks later, the time wheels one hour on, Set; Shift+Tab to Save,
//   Enter: the services hold the weekly series with its start and its end
//   of repetition. A second Add Event with a title typed closes on Escape
//   and sends nothing.
// - sign-in-enter: signed out, the e-mail and the password typed, Enter in
//   the password field signs in (the month page follows).
// - language-enter: app menu -> the language row; "fran" typed into its
//   search leaves one language, and Enter picks it: the dialog closes and
//   the window's words change.
// Every wait is a bounded number of short polls, each for a real event (a
// settled window picture, a log line, a stored record). With
// DAXO_SHELL_SHOTS set to a folder the pictures of each step are kept
// there as PNG files. Exits 0 when every check of every case held.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>

#include "demo/tests/window_session.hpp"
#include "quorrel_base/wall_clock.hpp"

using namespace daxo::standin::demo::testing;

namespace {

// The whole system's clock: 15 January 2027, 10:00 UTC, anchored at the
// moment the case starts (the program and the services read the same).
std::vector<std::pair<std::string, std::string>> fixed_date() {
  return {{"DAXO_NOW", "2027-01-15T10:00:00Z@" + std::to_string(daxo::wall_clock_ms() / 1000)}, {"TZ", "UTC"}};
}

void keys(const Session& s, const std::string& names) {
  (void)std::system(("xdotool key --window " + std::to_string(s.w) + " --delay 60 " + names).c_str());
}
void type_text(const Session& s, const std::string& text) {
  (void)std::system(("xdotool type --window " + std::to_string(s.w) + " --delay 40 '" + text + "'").c_str());
}

// The line of the services' stored state that holds `title`.
std::string stored_event(const Session& s, const std::string& title) {
  const std::string state = read_text(s.setup.data / "tovracal-demo/state.txt");
  const std::size_t row = state.find("\t" + title + "\t");
  return row == std::string::npos ? "" : state.substr(row, state.find('\n', row) - row);
}

// The accent ring the keyboard's place wears (the theme's accent): its box
// within `area`, none when no such pixels are there.
std::optional<Box> accent_ring(const Session& s, Box area) {
  Box b{area.x1, area.y1, area.x0 - 1, area.y0 - 1};
  for (int y = area.y0; y < area.y1; ++y)
    for (int x = area.x0; x < area.x1; ++x)
      if (s.pixels(Box{x, y, x + 1, y + 1}, Rgb{28, 107, 214})) {
        b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y), b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
      }
  if (b.x1 <= b.x0 || b.y1 <= b.y0) return std::nullopt;
  return b;
}

void editor_keys_case(Display* d, const fs::path& root) {
  std::optional<Session> started = start_session(d, root, "editor-keys", {}, fixed_date());
  if (!started) return;
  Session& s = *started;
  const int mid_x = s.middle(), mid_y = static_cast<int>(s.height / 2);
  s.keep("start");
  // The dialog over the dimmed month: its bottom (the editor and the sheets
  // stand in the middle), and so its top.
  std::optional<int> bottom;
  const auto dialog_at = [&](int x) { return (bottom = dialog_bottom(s, x)).has_value() && !month_free(s); };
  const auto top = [&] { return bottom ? 2 * mid_y - *bottom : 0; };
  const auto open_editor = [&] {
    return s.click_until(s.from_right(26), static_cast<int>(s.height) - 31, [&] { return dialog_at(mid_x - 210); });
  };
  check(open_editor(), "editor keys: \"+\" did not open Add Event");
  if (!bottom) return end_session(s);
  s.keep("add-event");
  // The Title field has the keys at once; Tab leads on to Location and
  // Description.
  const Box title_field{mid_x - 180, top() + 190, mid_x + 180, top() + 222};
  const std::vector<std::uint8_t> empty_title = s.band(title_field);
  type_text(s, "Keys only");
  check(s.settle([&] { return s.band(title_field) != empty_title; }), "editor keys: the typed title did not land in Title");
  keys(s, "Tab");
  type_text(s, "Hall");
  keys(s, "Tab");
  type_text(s, "Bring a mat");
  check(s.settle(), "editor keys: the typed fields did not settle");
  s.keep("typed");
  // Tab from Description: Cancel, Save, then the tab strip (its ring);
  // Right on it shows the Time page.
  const Box strip{mid_x - 190, top() + 40, mid_x + 190, top() + 90};
  keys(s, "Tab Tab Tab");
  // The ring is as tall as the strip; the tab's underline alone is not.
  check(s.settle([&] {
    const std::optional<Box> ring = accent_ring(s, strip);
    return ring && ring->y1 - ring->y0 > 15;
  }),
        "editor keys: Tab did not reach the tab strip");
  s.keep("strip");
  const std::vector<std::uint8_t> details = s.band(s.all());
  keys(s, "Right");
  check(s.settle([&] { return s.band(s.all()) != details && dialog_at(mid_x - 210); }),
        "editor keys: Right on the strip did not show the Time page");
  s.keep("time-page");

  // Starts by pointer: the minute wheel turns under the wheel, a click
  // picks the next day, Set.
  if (!s.step(mid_x, top() + 156, "Starts")) return end_session(s);
  s.keep("starts-sheet");
  const Box hours{mid_x + 112, mid_y - 120, mid_x + 162, mid_y + 100};
  const Box minutes{mid_x + 174, mid_y - 120, mid_x + 224, mid_y + 100};
  const std::vector<std::uint8_t> hour_wheel = s.band(hours), minute_wheel = s.band(minutes);
  s.wheel(mid_x + 198, mid_y - 8, 5, 3);
  check(s.settle([&] { return s.band(minutes) != minute_wheel; }), "editor keys: the wheel did not turn the minutes");
  check(s.band(hours) == hour_wheel, "editor keys: the wheel over the minutes turned the hours");
  s.keep("minutes-wheeled");
  // The sheet's start day wears the range's mark (and the keys' ring): the
  // next day is one column to its right (15 January 2027 is a Friday).
  const Box mark = s.bounds_of(Box{mid_x - 230, mid_y - 150, mid_x + 100, mid_y + 130}, Rgb{121, 183, 238});
  check(mark.x1 > mark.x0, "editor keys: the Starts sheet marks no day");
  if (mark.x1 <= mark.x0) return end_session(s);
  if (!s.step(mark.cx() + 46, mark.cy(), "the next day") || !s.step(mid_x + 170, mid_y + 157, "the sheet's Set"))
    return end_session(s);
  check(s.settle([&] { return dialog_at(mid_x - 210); }), "editor keys: Set did not return to the editor");
  s.keep("starts-set");

  // The repeat by keys: nothing has the focus after the sheet; Tab walks
  // the strip, All-day, Starts, Ends, Availability, Repeat Frequency.
  // Keys, then a settled picture other than the one before them.
  const auto keys_change = [&](const std::string& names, const std::string& what) {
    const std::vector<std::uint8_t> before = s.page;
    keys(s, names);
    const bool changed = s.settle([&] { return s.page != before; });
    check(changed, "editor keys: " + what + " changed nothing");
    return changed;
  };
  if (!keys_change("Tab Tab Tab Tab Tab Tab Return", "Enter on Repeat Frequency")) return end_session(s);
  s.keep("frequency-picker");
  // Its list: Tab to it, Enter opens it, Down five times to "Weeks" (the
  // first Down marks the first row), Enter; Tab twice more past the list
  // and Cancel to Set, Enter.
  if (!keys_change("Tab Return", "Enter on the frequency list") ||
      !keys_change("Down Down Down Down Down Return", "\"Weeks\" by keys"))
    return end_session(s);
  s.keep("weeks");
  if (!keys_change("Tab Tab Tab Return", "the picker's Set by keys")) return end_session(s);
  check(s.settle([&] { return dialog_at(mid_x - 210); }), "editor keys: Set did not close the frequency picker");
  s.keep("weekly");

  // Repeat Until by pointer: a whole month with "Forever" on; a day clicked
  // turns it off; Cancel.
  if (!s.step(mid_x, top() + 454, "Repeat Until")) return end_session(s);
  std::optional<int> sheet_bottom;
  check(s.settle([&] { return (sheet_bottom = dialog_bottom(s, mid_x - 255)).has_value(); }),
        "editor keys: Repeat Until opened no sheet");
  if (!sheet_bottom) return end_session(s);
  const int sheet_top = 2 * mid_y - *sheet_bottom;
  check(*sheet_bottom - sheet_top > 360, "editor keys: the Repeat Until sheet is a strip (" +
                                             std::to_string(*sheet_bottom - sheet_top) + " px high), not a month");
  s.keep("until-sheet");
  const Box forever{mid_x + 170, *sheet_bottom - 110, mid_x + 240, *sheet_bottom - 70};
  const std::vector<std::uint8_t> forever_on = s.band(forever);
  // The keys' ring marks the day the sheet opened on (the end, 16 January).
  const std::optional<Box> opened_on = accent_ring(s, Box{mid_x - 240, sheet_top + 60, mid_x + 90, *sheet_bottom - 120});
  check(opened_on.has_value(), "editor keys: the Repeat Until sheet marks no day to start from");
  if (!opened_on) return end_session(s);
  s.click(opened_on->cx(), opened_on->cy() + 64);  // two weeks on: 30 January
  check(s.settle([&] { return s.band(forever) != forever_on; }), "editor keys: a day picked left \"Forever\" on");
  s.keep("until-picked");
  if (!s.step(mid_x + 17, *sheet_bottom - 38, "the sheet's Cancel")) return end_session(s);

  // Repeat Until by keys: Tab from nothing focused to it (the strip, seven
  // rows, Repeat Until), Enter; Right marks the day it opened on, Down
  // twice two weeks on; Tab to the wheels, Down an hour on; Tab past
  // "Forever" and Cancel to Set, Enter.
  keys(s, "Tab Tab Tab Tab Tab Tab Tab Tab Tab Return");
  check(s.settle([&] { return dialog_bottom(s, mid_x - 255).has_value(); }),
        "editor keys: Enter on Repeat Until opened no sheet");
  keys(s, "Right Down Down Tab Down");
  check(s.settle([&] { return s.band(forever) != forever_on; }), "editor keys: the keys' day left \"Forever\" on");
  s.keep("until-keys");
  keys(s, "Tab Tab Tab Return");
  check(s.settle([&] { return dialog_at(mid_x - 210) && !dialog_bottom(s, mid_x - 255); }),
        "editor keys: Set did not close the Repeat Until sheet");
  s.keep("until-set");
  // Save by keys: nothing focused after the rebuild, Shift+Tab is the last
  // stop, Save.
  keys(s, "shift+Tab Return");
  check(s.log_has("POST VAPI_CreateEvent 200 Success"), "editor keys: Save sent no event");
  check(s.settle([&] { return month_free(s); }), "editor keys: Save did not close the editor");
  s.keep("saved");
  std::string line;
  check(poll([&] { return !(line = stored_event(s, "Keys only")).empty(); }, 300),
        "editor keys: the services do not hold the new event");
  check(contains(line, "FREQ=WEEKLY") && contains(line, "2027-01-16T09:03:00"),
        "editor keys: the services do not hold the weekly series from 16 January 09:03 (" + line + ")");
  // The sheet opened at the event's end, which moved with its start (10:03),
  // and the wheel went an hour on.
  check(contains(line, "UNTIL=20270130T110300"), "editor keys: the series does not end on 30 January 11:03 (" + line + ")");
  check(contains(line, "\tHall\t") && contains(line, "Bring a mat"), "editor keys: Location and Description were not kept (" + line + ")");

  // Escape from the Title field closes the editor and sends nothing.
  const std::size_t created = s.log_count("POST VAPI_CreateEvent");
  check(open_editor(), "editor keys: \"+\" did not open Add Event again");
  type_text(s, "Never saved");
  check(s.settle(), "editor keys: the second title did not settle");
  keys(s, "Escape");
  check(s.settle([&] { return month_free(s); }), "editor keys: Escape in the Title field did not close the editor");
  s.keep("escaped");
  check(s.log_count("POST VAPI_CreateEvent") == created && stored_event(s, "Never saved").empty(),
        "editor keys: Escape saved an event");
  end_session(s);
}

// Signed out: the e-mail and the password typed, Enter signs in.
void sign_in_enter_case(Display* d, const fs::path& root) {
  Session s;
  s.d = d;
  s.name = "sign-in-enter";
  s.setup = case_setup(root, s.name);
  s.run = start_run(s.setup, s.name, {"--standin", "--signed-out"}, fixed_date());
  const Seen seen = watch_start(d, s.setup, s.run, s.name, true);
  const std::optional<Window> window = find_window(d, DefaultRootWindow(d), "tovra.cal");
  check(seen.window && window.has_value(), "sign-in enter: no window (" + seen.wait + ")");
  if (!window) return end_session(s);
  s.w = *window;
  std::smatch found;
  const std::string log = s.err();
  check(std::regex_search(log, found, std::regex("password ([0-9a-f-]+)")), "sign-in enter: the services name no password");
  if (found.empty()) return end_session(s);
  const std::string password = found[1].str();
  // The page's logo moves on: the fields are clicked and typed into
  // without waiting for a still picture.
  // The form stands in the middle: the e-mail 59 px below it, the password
  // 46 px further down.
  unsigned width = 0, height = 0;
  (void)grab(d, s.w, width, height);
  const int mid_x = static_cast<int>(width / 2), mid_y = static_cast<int>(height / 2);
  s.click(mid_x, mid_y + 59);
  type_text(s, "demo@tovra.local");
  s.click(mid_x, mid_y + 105);
  type_text(s, password);
  check(s.log_count("POST EAAPI_Login 200 Success") == 0, "sign-in enter: signed in before Enter");
  keys(s, "Return");
  check(s.log_has("POST EAAPI_Login 200 Success"), "sign-in enter: Enter in the password field did not sign in");
  // The month page follows (a new sign-in's feature survey closed first).
  bool month = false;
  for (int i = 0; i < 4 && !month; ++i) {
    if (i > 0) close_survey(s.w);
    month = s.settle([&] { return month_free(s); }, 60);
  }
  check(month, "sign-in enter: the month page did not follow the sign-in");
  s.keep("signed-in");
  end_session(s);
}

// The language row's search: one language left, Enter picks it.
void language_enter_case(Display* d, const fs::path& root) {
  std::optional<Session> started = start_session(d, root, "language-enter", {}, fixed_date());
  if (!started) return;
  Session& s = *started;
  const std::vector<std::uint8_t> english_title = s.title();
  check(open_app_menu(s), "language enter: the app menu did not open");
  s.keep("menu");
  // The language row, under the page entries.
  if (!s.step(139, 549, "the language row")) return end_session(s);
  s.keep("languages");
  const std::vector<std::uint8_t> listed = s.band(s.all());
  type_text(s, "fran");
  check(s.settle([&] { return s.band(s.all()) != listed; }), "language enter: the search did not filter the list");
  s.keep("searched");
  keys(s, "Return");
  check(s.settle([&] { return white_at(s.page, s.width, 12, static_cast<int>(s.height / 2)); }),
        "language enter: the window did not settle on the menu again");
  // The drawer closed by Escape shows the month page in French: its title
  // reads otherwise.
  keys(s, "Escape");
  check(s.settle([&] { return month_free(s) && s.title() != english_title; }),
        "language enter: Enter in the search did not change the language");
  s.keep("french");
  end_session(s);
}

}  // namespace

int main(int argc, char** argv) {
  return run_cases(argc, argv, "demo-editor-keys-scenario",
                   {{"editor-keys", editor_keys_case},
                    {"sign-in-enter", sign_in_enter_case},
                    {"language-enter", language_enter_case}});
}
