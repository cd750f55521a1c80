// demo-calendar-scenario <case>...: the calendar pages as a person sees them
// in scripts/run.sh --standin, on a private X server: the real program
// against the real tovra-standin, driven with xdotool, checked on what the
// window draws and on the services' request log. Each case is a start of its
// own with fresh demo data:
// - month: the program opens signed in on the month page with the demo
//   calendars' bars in the grid; a day of next month selected loads
//   nothing (its rows came with the first load), months further on nothing
//   until the first one outside the loaded months, which loads once (one
//   more "VAPI_LoadVeltanEventWindows"); back on today, an event added on
//   the services' console ("add") shows in its day's cell after the pushed
//   change's sync ("VAPI_SyncVeltan").
// - event-view: a click on the weekly series' bar opens its view in the
//   calendar's colour; Edit asks which events first, then opens the editor
//   on the series' edit context; Delete asks again, "All events" deletes the
//   series and the grid drops its occurrences; a new event saved while the
//   services drop the reply ("drop-next") opens the unconfirmed change, and
//   its Retry leaves the event in the grid and once in the services' state.
// Every wait is a bounded number of short polls, each for a real event (a
// settled window picture, a log line). With DAXO_SHELL_SHOTS set to a folder
// the pictures of each step are kept there as PNG files. Exits 0 when every
// check of every case held.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

#include "demo/tests/window_session.hpp"

using namespace daxo::standin::demo::testing;

namespace {

// ----- the month page --------------------------------------------------------

void month_case(Display* d, const fs::path& root) {
  std::optional<Session> started = start_session(d, root, "month");
  if (!started) return;
  Session& s = *started;
  s.keep("opened");
  MonthGrid grid = month_grid(s);
  check(grid.ok, "month: no grid with today's cell");
  if (!grid.ok) return end_session(s);
  for (const auto& [calendar, colour] : kDemoCalendars)
    check(grid_bars(s, grid, colour) > 400, "month: the grid shows no bars of " + calendar + " (" +
                                                std::to_string(grid_bars(s, grid, colour)) + " pixels of its colour)");
  check(s.log_count("POST VAPI_LoadVeltanEventWindows ") == 1, "month: the start loaded more than one window");

  // Next month: its first day selected. Its rows came with the first
  // load (two months either side), so nothing is asked for.
  const std::optional<Box> next = grid.cell(days_to_next_month());
  check(next.has_value(), "month: the first of next month is not in view");
  if (!next) return end_session(s);
  std::vector<std::uint8_t> title = s.title();
  check(s.click_until(next->cx(), next->y0 + 8, [&] { return s.title() != title; }),
        "month: selecting next month did not change the title");
  s.keep("next-month");
  check(s.log_count("POST VAPI_LoadVeltanEventWindows ") == 1, "month: next month's rows were loaded again");
  // Further on, a month at a time (the wheel, then a day in the middle of
  // the grid), until a month outside the loaded months is selected: one
  // load, and none before it.
  for (int step = 0; step < 12 && s.log_count("POST VAPI_LoadVeltanEventWindows ") == 1; ++step) {
    s.wheel(static_cast<int>(s.width / 2), grid.bottom - grid.row_height, 5, 8);
    check(s.settle(), "month: the grid did not settle after the wheel");
    // Lines between two rows of another month's shading may not show: the
    // middle one of those found is enough for a day's date line.
    const std::vector<unsigned> lines = grid_line_rows(s.page, s.width, s.height);
    check(!lines.empty(), "month: no grid after the wheel");
    if (lines.empty()) {
      s.keep("no-grid");
      return end_session(s);
    }
    title = s.title();
    s.click(static_cast<int>(s.width / 2), static_cast<int>(lines[lines.size() / 2]) + 8);
    (void)s.settle([&] { return s.title() != title; });
    (void)poll([&] { return s.log_count("POST VAPI_LoadVeltanEventWindows ") > 1; }, 25, std::chrono::milliseconds(200));
  }
  check(s.log_count("POST VAPI_LoadVeltanEventWindows ") == 2,
        "month: paging on gave " + std::to_string(s.log_count("POST VAPI_LoadVeltanEventWindows ")) +
            " window loads, not one for the first month outside the loaded ones");
  s.keep("further-month");
  // Back to today (the bottom bar's Today button), then today selected.
  title = s.title();
  s.click(119, (grid.bottom + static_cast<int>(s.height)) / 2);
  check(s.settle([&] { grid = month_grid(s); return grid.ok && s.title() != title; }),
        "month: Today did not bring back this month");
  s.click(grid.today.cx(), grid.today.y0 + 8);
  check(s.settle(), "month: the grid did not settle on today");
  s.keep("this-month");

  // An event added on the console: the push makes the program sync, and
  // the day (17 days on: few demo events) shows a bar of Work's colour.
  grid = month_grid(s);
  const std::optional<Box> day = grid.ok ? grid.cell(17) : std::nullopt;
  check(day.has_value(), "month: the day of the added event is not in view");
  if (!day) return end_session(s);
  const std::size_t before = s.pixels(*day, kWork);
  const std::size_t syncs = s.log_count("POST VAPI_SyncVeltan 200");
  check(s.console("add 1 d+17 10:00-11:00 Console event"), "month: the console does not take input");
  check(s.log_has("added \"Console event\" to Work") && s.log_has("push sent to 1 connection"),
        "month: the console did not add the event, or the push reached no connection");
  check(poll([&] { return s.log_count("POST VAPI_SyncVeltan 200") > syncs; }, 600),
        "month: the pushed change did not make the program sync");
  check(s.settle([&] { return s.pixels(*day, kWork) > before + 300; }),
        "month: the added event does not show in its day (" + std::to_string(before) + " then " +
            std::to_string(s.pixels(*day, kWork)) + " pixels of Work's colour)");
  s.keep("added");
  end_session(s);
}


// ----- the event view --------------------------------------------------------

// Places in the window of the program's default size on the scenario's
// screen (829 by 972), from the middle of the window and the bottom edge of
// the dialog: the view's buttons 44 px above its edge, a scope question's
// 35 px, the editor's 29 px, the unconfirmed change's 37 px.
void event_view_case(Display* d, const fs::path& root) {
  std::optional<Session> started = start_session(d, root, "event-view");
  if (!started) return;
  Session& s = *started;
  const int mid_x = static_cast<int>(s.width / 2), mid_y = static_cast<int>(s.height / 2);
  const Box header{mid_x - 250, mid_y - 150, mid_x + 250, mid_y - 60};  // the view's band in its calendar's colour
  MonthGrid grid = month_grid(s);
  // The weekly series' occurrence four Mondays on (no other Work event that
  // week), and the Monday two weeks on.
  const std::optional<Box> monday = grid.ok ? grid.cell(28 - today_column()) : std::nullopt;
  const std::optional<Box> earlier_monday = grid.ok ? grid.cell(14 - today_column()) : std::nullopt;
  const std::optional<std::pair<int, int>> bar = monday ? first_bar(s, *monday, kWork) : std::nullopt;
  check(bar.has_value(), "event view: no bar of the weekly series four Mondays on");
  if (!bar || !earlier_monday) return end_session(s);
  const auto open_view = [&](const std::string& step) {
    const bool shown = s.click_until(bar->first, bar->second, [&] { return s.pixels(header, kWork) > 20000; });
    check(shown, "event view: a click on the bar did not open its view (" + step + ")");
    s.keep(step);
    return shown;
  };
  // The view's buttons: Edit, Delete, Close.
  const auto view_button = [&](int index) {
    const std::optional<int> bottom = dialog_bottom(s, mid_x - 255);
    check(bottom.has_value(), "event view: the view's edge was not found");
    if (bottom) s.click(mid_x - 163 + 163 * index, *bottom - 44);
    return bottom.has_value();
  };
  std::optional<int> scope_bottom;
  const auto scope_question = [&](const std::string& step) {
    const bool shown = s.settle([&] {
      scope_bottom = dialog_bottom(s, mid_x - 130);
      return s.pixels(header, kWork) < 1000 && scope_bottom && !dialog_bottom(s, mid_x - 255);
    });
    check(shown, "event view: " + step + " asked nothing");
    s.keep(step);
    return shown;
  };

  // Edit on the series asks which events first, then opens the editor on
  // the series' edit context.
  if (!open_view("view") || !view_button(0) || !scope_question("edit-scope")) return end_session(s);
  s.click(mid_x + 63, *scope_bottom - 35);
  std::optional<int> editor_bottom;
  check(s.log_has("POST VAPI_GetEventEditContext 200") &&
            s.settle([&] { return (editor_bottom = dialog_bottom(s, mid_x - 210)).has_value() && !month_free(s); }),
        "event view: Edit did not open the editor on the series");
  s.keep("editor");
  if (!editor_bottom) return end_session(s);
  s.click(mid_x - 106, *editor_bottom - 29);  // Cancel
  check(s.settle([&] { return month_free(s); }), "event view: Cancel did not close the editor");

  // Delete on the series: the scope question, "All events", and the grid
  // drops its occurrences.
  if (!open_view("view-again") || !view_button(1) || !scope_question("delete-scope")) return end_session(s);
  const int choice = *scope_bottom - 82;
  const std::vector<std::uint8_t> asked = s.page;
  s.click(mid_x, choice);
  check(s.settle([&] { return s.page != asked; }), "event view: the scope list did not open");
  s.keep("delete-scopes");
  s.click(mid_x, choice + 47 + 2 * 39);  // "All events"
  check(s.settle(), "event view: the window did not settle on the chosen scope");
  s.click(mid_x + 63, *scope_bottom - 35);  // Delete
  check(s.log_has("POST VAPI_DeleteEvent 200 Success"), "event view: Delete sent no deletion");
  check(s.settle([&] {
    return month_free(s) && s.pixels(*monday, kWork) == 0 && s.pixels(*earlier_monday, kWork) < 50;
  }),
        "event view: the series' occurrences still show (" + std::to_string(s.pixels(*monday, kWork)) + " pixels of Work's colour)");
  s.keep("deleted");

  // A new event whose reply the services drop: the unconfirmed change
  // names it, Retry sends the same request and the calendar holds it once.
  const std::optional<Box> day = month_grid(s).cell(17);
  if (!day) return end_session(s);
  const std::size_t before = s.pixels(*day, kWork);
  check(s.click_until(day->cx(), day->cy(), [&] { return (editor_bottom = dialog_bottom(s, mid_x - 210)).has_value() && !month_free(s); }, 2),
        "event view: a double tap on a day did not open the editor");
  if (!editor_bottom) return end_session(s);
  check(s.console("drop-next") && s.log_has("the next event change is applied and its reply dropped"),
        "event view: the console did not take drop-next");
  s.click(mid_x, mid_y - 18);
  (void)std::system(("xdotool type --window " + std::to_string(s.w) + " --delay 20 'Saved once'").c_str());
  check(s.settle(), "event view: the typed title did not settle");
  s.click(mid_x + 106, *editor_bottom - 29);  // Save
  check(s.log_has("POST VAPI_CreateEvent 200 dropped"), "event view: the save was not sent");
  std::optional<int> recovery_bottom;
  check(s.settle([&] { return (recovery_bottom = dialog_bottom(s, mid_x - 290)).has_value(); }),
        "event view: the lost reply opened no unconfirmed-change dialog");
  s.keep("unconfirmed");
  if (!recovery_bottom) return end_session(s);
  // The services drop the change's repeats for 2 s after the first drop
  // (the program's own resends of it): Retry is pressed once that time has
  // passed since the drop was logged, which is after the services' start
  // of it, however slow the machine.
  const auto dropped_seen = std::chrono::steady_clock::now();
  check(poll([&] { return std::chrono::steady_clock::now() - dropped_seen > std::chrono::milliseconds(2500); }, 100),
        "event view: the services' drop time did not pass");
  s.click(mid_x - 26, *recovery_bottom - 37);  // "Retry saved change"
  check(s.log_has("POST VAPI_CreateEvent 200 Success"), "event view: Retry sent nothing");
  std::optional<int> notice_bottom;
  check(s.settle([&] { return (notice_bottom = dialog_bottom(s, 20)).has_value(); }),
        "event view: Retry ended without its notice");
  s.keep("retried");
  if (notice_bottom) s.click(mid_x + 325, *notice_bottom - 25);  // Close
  check(s.settle([&] { return month_free(s) && s.pixels(*day, kWork) > before + 300; }),
        "event view: the retried event does not show in its day");
  s.keep("saved-once");
  const std::string state = read_text(s.setup.data / "tovracal-demo/state.txt");
  std::size_t copies = 0;
  for (std::size_t at = state.find("\tSaved once\t"); at != std::string::npos; at = state.find("\tSaved once\t", at + 1))
    ++copies;
  check(copies == 1, "event view: the services hold " + std::to_string(copies) + " copies of the retried event");
  end_session(s);
}


}  // namespace

int main(int argc, char** argv) {
  return run_cases(argc, argv, "demo-calendar-scenario",
                   {
                       {"month", month_case},
                       {"event-view", event_view_case},
                   });
}
