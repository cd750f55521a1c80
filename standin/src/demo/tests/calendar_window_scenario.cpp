// demo-calendar-scenario <case>...: the calendar pages as a person sees them
// in scripts/run.sh --standin, on a private X server: the real program
// against the real tovra-standin, driven with xdotool, checked on what the
// window draws and on the services' request log. Each case is a start of its
// own with fresh demo data:
// - month: the program opens signed in on the month page, on today's whole
//   month (its first row the week of the 1st, today's cell marked in its
//   weekday's column), with the demo calendars' bars in the grid; a day of next month selected loads
//   nothing (its rows came with the first load), months further on nothing
//   until the first one outside the loaded months, which loads once (one
//   more "VAPI_LoadVeltanEventWindows"); back on today, an event added on
//   the services' console ("add") shows in its day's cell after the pushed
//   change's sync ("VAPI_SyncVeltan").
// - month-midnight: started shortly before a local midnight (DAXO_NOW), the
//   month page's mark of today moves to the next day's cell at midnight,
//   with no input.
// - event-view: a click on the weekly series' bar opens its view in the
//   calendar's colour; Edit asks which events first, then opens the editor
//   on the series' edit context; Delete asks again, "All events" deletes the
//   series and the grid drops its occurrences; a new event saved while the
//   services drop the reply ("drop-next") opens the unconfirmed change, and
//   its Retry leaves the event in the grid and once in the services' state.
// - drawer: the calendars button opens the calendar drawer and Escape closes
//   it; unticking Personal hides its bars, ticking brings them back; "+"
//   creates a calendar (name, colour through the hex entry); deleting the
//   primary calendar is refused with a message (Work, then the new calendar
//   once made primary) and nothing is sent; Work made primary again, the
//   new calendar's name edited and saved, then deleted after its
//   confirmation: one deletion sent, gone from the services' state.
// - event-editor: a double tap on a day opens the editor for a new event; a
//   title typed, the start moved a day earlier in the date sheet, a weekly
//   repeat picked, a reminder added with the row editor, Save: the bar shows
//   on the start day, the services hold the series with its rule and the
//   reminder; its bar's view and Edit open the editor on the series again.
// - contacts: app menu -> Contacts; Accept on the first incoming request
//   (the requests' and contacts' counts change), the first contact blocked
//   from its menu (Safety lists a third entry) and unblocked from Safety
//   (the count drops), a request by e-mail (the requests' count grows), a
//   click on a contact opens the peer profile page, which loads that
//   contact's profile and shows its banner.
// - profile: app menu -> My Profile; a word typed into the headline, "Save
//   Profile" (the contact edit sent, the status changes); the banner's
//   delete action, "Delete" in its confirmation (the deletion sent, the
//   banner gone from the header); the switch's "Posts" (both feeds' first
//   pages, nothing loaded before), the wheel to the list's end (the next
//   page of "All Posts" only), "Following", and "Profile" again.
// - profile-image: the banner's edit action with a stand-in desktop portal
//   answering a picture file: the cropper dialog shows it; its Select
//   answered "cancelled" shows "Image selection cancelled." under the
//   cropper; "Save JPG" writes the crop where the chooser says (offered as
//   "cropped-image.jpg", read back as 1800 x 600 at quality 95); "Upload"
//   asks for the signed address and the new banner is shown.
// - feedback: app menu -> About -> Feedback, a title and a description,
//   Submit: the services' console prints the report, the form its answer.
// Every wait is a bounded number of short polls, each for a real event (a
// settled window picture, a log line). With DAXO_SHELL_SHOTS set to a folder
// the pictures of each step are kept there as PNG files. Exits 0 when every
// check of every case held.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

#include "demo/tests/window_session.hpp"
#include "quorrel_file_chooser/tests/standin_portal.hpp"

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
  // Today's whole month, from the Monday on or before its 1st, with today's
  // cell marked in its weekday's column.
  const std::int64_t today = calendar_today();
  check(grid.today.cx() / grid.column_width == today_column(),
        "month: today's mark is not in its weekday's column (" + std::to_string(grid.today.cx() / grid.column_width) +
            ", not " + std::to_string(today_column()) + ")");
  const GridDays opened = grid.days(), whole = opening_grid(today);
  check(opened.first == whole.first && opened.rows == whole.rows,
        "month: the page did not open on today's whole month (its first row begins " +
            std::to_string(whole.first - opened.first) + " days early, " + std::to_string(opened.rows) + " rows)");

  // Next month: its first day selected. Its rows came with the first
  // load (two months either side), so nothing is asked for. The whole
  // month's six rows always reach it.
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
    // A day of the month already selected changes no title: a few seconds
    // for the change, then the load is waited for.
    s.click(static_cast<int>(s.width / 2), static_cast<int>(lines[lines.size() / 2]) + 8);
    (void)s.settle([&] { return s.title() != title; }, 25);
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
  // This month's rows are still current (the far load kept the days of the
  // first one outside its own months), so going back asks for nothing.
  check(s.log_count("POST VAPI_LoadVeltanEventWindows ") == 2,
        "month: going back to this month loaded again (" +
            std::to_string(s.log_count("POST VAPI_LoadVeltanEventWindows ")) + " window loads)");

  // An event added on the console: the push makes the program sync, and
  // the day (one in view with few demo events) shows a bar of Work's colour.
  grid = month_grid(s);
  const std::optional<std::int64_t> added = console_event_day(today);
  check(added.has_value(), "month: no day in view has room for the console's event");
  const std::optional<Box> day = grid.ok && added ? grid.cell_of(*added) : std::nullopt;
  check(day.has_value(), "month: the day of the added event is not in view");
  if (!day) return end_session(s);
  const std::size_t before = s.pixels(*day, kWork);
  const std::size_t syncs = s.log_count("POST VAPI_SyncVeltan 200");
  const std::int64_t offset = *added - today;
  check(s.console("add 1 d" + std::string(offset < 0 ? "-" : "+") + std::to_string(offset < 0 ? -offset : offset) +
                  " 10:00-11:00 Console event"),
        "month: the console does not take input");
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

// ----- the day changing under the window -------------------------------------

// Started shortly before a local midnight (DAXO_NOW, e.g.
// 2026-12-31T23:59:30Z with TZ=UTC): the month page marks today; at
// midnight, with no input, the mark moves to the next day's cell (the
// program wakes itself at local midnight) and leaves today's.
void month_midnight_case(Display* d, const fs::path& root) {
  namespace qt = daxo::quorrel_time;
  const std::int64_t today = calendar_today();
  const std::optional<std::int64_t> midnight = qt::utc_from_local(qt::local_time_zone(), qt::LocalDateTime{today + 1, 0, 0});
  const std::int64_t left_ms = midnight ? *midnight - daxo::wall_clock_ms() : -1;
  check(left_ms > 0 && left_ms < 10 * 60 * 1000,
        "month-midnight: the case starts within ten minutes before a midnight (DAXO_NOW), not " +
            std::to_string(left_ms / 1000) + " s before it");
  if (left_ms <= 0 || left_ms >= 10 * 60 * 1000) return;
  std::optional<Session> started = start_session(d, root, "month-midnight");
  if (!started) return;
  Session& s = *started;
  check(calendar_today() == today, "month-midnight: midnight passed before the month page settled (start earlier)");
  const MonthGrid before = month_grid(s);
  check(before.ok && before.today.cx() / before.column_width == weekday(today),
        "month-midnight: today's mark is not in its weekday's column");
  const std::optional<Box> next = before.cell(1);
  check(next.has_value(), "month-midnight: tomorrow is not in view");
  if (!before.ok || !next || calendar_today() != today) return end_session(s);
  s.keep("before-midnight");
  // Up to a minute past midnight for the move, without input.
  const int polls = static_cast<int>((*midnight - daxo::wall_clock_ms() + 60'000) / 200) + 1;
  MonthGrid after;
  check(s.settle(
            [&] {
              after = month_grid(s);
              return after.ok && after.today.cx() / after.column_width == next->cx() / before.column_width &&
                     std::abs(after.today.cy() - next->cy()) < before.row_height / 2;
            },
            polls),
        "month-midnight: today's mark did not move to the next day at midnight (the mark at " +
            std::to_string(after.today.cx()) + ", " + std::to_string(after.today.cy()) + ", the next day at " +
            std::to_string(next->cx()) + ", " + std::to_string(next->cy()) + ")");
  s.keep("after-midnight");
  check(calendar_today() == today + 1, "month-midnight: the mark moved before midnight");
  // Yesterday's cell keeps no mark of today.
  const Box old{before.today.x0 + 4, before.today.y0 + 4, before.today.x1 - 4, before.today.y1 - 4};
  check(s.pixels(old, kToday) < 50, "month-midnight: yesterday's cell is still marked as today");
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
  // The weekly series' latest occurrence in view whose bar is its day's
  // first of Work's (its only Work event when a day in view has one), and
  // another one in view whose cell draws every bar (scenario_dates.hpp).
  // The first may lie in the next month, whose window load can come back
  // after the bars of this month are drawn: wait for its bar.
  const std::optional<SeriesDays> series = series_days(calendar_today());
  check(series.has_value(), "event view: the month shows no Monday of the weekly series with its bar drawn");
  if (!series) return end_session(s);
  std::optional<Box> monday, earlier_monday;
  std::optional<std::pair<int, int>> bar;
  (void)s.settle([&] {
    const MonthGrid grid = month_grid(s);
    monday = grid.ok ? grid.cell_of(series->deleted) : std::nullopt;
    earlier_monday = grid.ok && series->other ? grid.cell_of(*series->other) : std::nullopt;
    bar = monday ? first_bar(s, *monday, kWork) : std::nullopt;
    return bar.has_value();
  });
  check(bar.has_value(), "event view: no bar of the weekly series on its Monday " +
                             std::to_string(series->deleted - calendar_today()) + " days on");
  check(earlier_monday.has_value() || !series->other, "event view: the series' other Monday is not in view");
  if (!bar || (series->other && !earlier_monday)) return end_session(s);
  // Other events of Work's colour may share the other Monday (the demo's
  // events follow today's date): the deletion takes the series' bar away.
  const std::size_t earlier_work = earlier_monday ? s.pixels(*earlier_monday, kWork) : 0;
  const std::size_t opened_work = s.pixels(*monday, kWork);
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
  // The view's button `index` and the scope question it asks. A busy machine
  // can show the view settled while it still moves in, so a press that
  // missed its button is made again while the view stands unchanged.
  const auto scope_question = [&](int index, const std::string& step) {
    const auto asked = [&] {
      scope_bottom = dialog_bottom(s, mid_x - 130);
      return s.pixels(header, kWork) < 1000 && scope_bottom && !dialog_bottom(s, mid_x - 255);
    };
    bool shown = false;
    for (int press = 0; press < 3 && !shown; ++press) {
      if (press > 0 && !(s.settle() && s.pixels(header, kWork) > 20000)) break;
      if (!view_button(index)) return false;
      shown = s.settle(asked, 50);
    }
    if (!shown) shown = s.settle(asked);  // a slow question
    check(shown, "event view: " + step + " asked nothing");
    s.keep(step);
    return shown;
  };

  // Edit on the series asks which events first, then opens the editor on
  // the series' edit context.
  if (!open_view("view") || !scope_question(0, "edit-scope")) return end_session(s);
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
  if (!open_view("view-again") || !scope_question(1, "delete-scope")) return end_session(s);
  const int choice = *scope_bottom - 82;
  const std::vector<std::uint8_t> asked = s.page;
  s.click(mid_x, choice);
  check(s.settle([&] { return s.page != asked; }), "event view: the scope list did not open");
  s.keep("delete-scopes");
  s.click(mid_x, choice + 47 + 2 * 39);  // "All events"
  check(s.settle(), "event view: the window did not settle on the chosen scope");
  s.click(mid_x + 63, *scope_bottom - 35);  // Delete
  check(s.log_has("POST VAPI_DeleteEvent 200 Success"), "event view: Delete sent no deletion");
  // Its bar on the day it was opened from goes too: that day shows no Work
  // colour when the series was its only Work event.
  check(s.settle([&] {
    const std::size_t left = earlier_monday ? s.pixels(*earlier_monday, kWork) : 0, here = s.pixels(*monday, kWork);
    return month_free(s) && (series->alone ? here == 0 : here + 500 < opened_work) &&
           (left < 50 || left + 500 < earlier_work);
  }),
        "event view: the series' occurrences still show (" + std::to_string(s.pixels(*monday, kWork)) + " pixels of Work's colour)");
  s.keep("deleted");

  // A new event whose reply the services drop: the unconfirmed change
  // names it, Retry sends the same request and the calendar holds it once.
  // The day has no bar under its middle and room for the new one.
  const std::optional<EditorDays> days = editor_days(calendar_today());
  check(days.has_value(), "event view: no day in view to add an event to");
  const std::optional<Box> day = days ? month_grid(s).cell_of(days->tapped) : std::nullopt;
  check(day.has_value(), "event view: the day of the new event is not in view");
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


// ----- the calendar drawer ---------------------------------------------------

// Escape, the pointer over the window so the key goes there.
void press_escape(const Session& s) {
  (void)std::system(("xdotool mousemove --window " + std::to_string(s.w) + " 8 450 key Escape").c_str());
}
// xdotool with `words` (keys or text for the program's window).
void xdotool(const std::string& words) { (void)std::system(("xdotool " + words).c_str()); }

// The drawer stands at the window's right edge, 347 px wide, over the
// dimmed page; its rows are 44 px apart from 85 px down (check box 322 px
// from the right edge, menu button 100 px). A row's menu lists Edit
// Calendar, Share, Delete Calendar and Make Primary 45, 84, 123 and 162 px
// below the row. The dialogs stand in the window's middle.
void drawer_case(Display* d, const fs::path& root) {
  std::optional<Session> started = start_session(d, root, "drawer");
  if (!started) return;
  Session& s = *started;
  const int w = static_cast<int>(s.width);
  const int mid_x = w / 2, mid_y = static_cast<int>(s.height / 2);
  const int box_x = w - 322, menu_x = w - 100;
  const auto row_y = [](int row) { return 85 + 44 * row; };
  constexpr int kEdit = 45, kDelete = 123, kMakePrimary = 162;
  // A row's menu button: its dots are the only ink that far right.
  const auto has_menu = [&](int row) {
    int ink = 0;
    for (int y = row_y(row) - 9; y <= row_y(row) + 9; ++y)
      for (int x = menu_x - 2; x <= menu_x + 2; ++x) ink += white(s, x, y) ? 0 : 1;
    return ink > 3;
  };
  // The drawer's empty lower part: white from top to bottom (the grid's
  // column there has lines and dates).
  const auto drawer_open = [&] {
    for (int y = static_cast<int>(s.height) / 2; y < static_cast<int>(s.height) - 60; ++y)
      if (!white(s, w - 30, y)) return false;
    return true;
  };
  // A dialog over the dimmed window, left of the drawer; the refusal's
  // message is narrower than the confirmation.
  const auto dialog_shown = [&] { return dialog_bottom(s, mid_x - 200).has_value(); };
  const auto message_shown = [&] { return dialog_shown() && !dialog_bottom(s, 60); };
  // Personal's bars in the grid left of the drawer. The drawer dims the
  // page, so they are told by their hue: green well above red and blue.
  const auto personal_bars = [&] {
    std::size_t n = 0;
    for (int y = static_cast<int>(s.height / 10); y < static_cast<int>(s.height - s.height / 10); ++y)
      for (int x = 0; x < w - 347; ++x) {
        const std::uint8_t* p = &s.page[(static_cast<std::size_t>(y) * s.width + x) * 4];
        if (p[1] > p[0] + 40 && p[1] > p[2] + 40) ++n;
      }
    return n;
  };
  const auto count = [&](const std::string& line) { return s.log_count(line); };

  // The calendars button opens the drawer; Escape closes it.
  check(s.click_until(w - 26, 63, drawer_open), "drawer: the calendars button did not open the drawer");
  s.keep("open");
  press_escape(s);
  check(s.settle([&] { return month_free(s); }), "drawer: Escape did not close the drawer");
  s.keep("escaped");
  check(s.click_until(w - 26, 63, drawer_open), "drawer: the calendars button did not open the drawer again");
  const std::size_t shown = personal_bars();
  check(shown > 200, "drawer: the grid beside the drawer shows no Personal events");
  // Unticking Personal hides its events; ticking it again brings them back.
  s.click(box_x, row_y(1));
  check(s.settle([&] { return personal_bars() < 20; }),
        "drawer: Personal's events still show unticked (" + std::to_string(personal_bars()) + " pixels)");
  s.keep("unticked");
  s.click(box_x, row_y(1));
  check(s.settle([&] { return personal_bars() > shown / 2; }), "drawer: ticked again, Personal's events do not show");

  // "+": a name, a colour through the hex entry, Create, the new row.
  if (!s.step(menu_x, 35, "\"+\"")) return end_session(s);
  s.keep("form");
  s.click(mid_x, mid_y - 67);
  xdotool("type --window " + std::to_string(s.w) + " --delay 20 'Scenario calendar'");
  if (!s.step(mid_x, mid_y - 22, "the colour field") || !s.step(mid_x + 31, mid_y - 103, "the picker's hex button"))
    return end_session(s);
  s.click(mid_x, mid_y + 5);
  xdotool("key --window " + std::to_string(s.w) + " ctrl+a type --delay 20 '#00897B'");
  check(s.settle(), "drawer: the typed code did not settle");
  s.keep("hex-entry");
  // OK, then the picker's Select (below the row the typed colour added).
  if (!s.step(mid_x, mid_y + 52, "OK") || !s.step(mid_x + 66, mid_y + 162, "Select")) return end_session(s);
  s.keep("form-filled");
  s.click(mid_x + 120, mid_y + 147);  // Create
  check(s.log_has("POST VAPI_CreateCalendar 200 Success"), "drawer: Create sent nothing");
  check(s.settle([&] { return drawer_open() && has_menu(3); }), "drawer: the new calendar has no row");
  s.keep("created");

  // A row's menu entry; false when the menu or the entry changed nothing.
  const auto menu_entry = [&](int row, int entry, const std::string& what) {
    return s.step(menu_x, row_y(row), "the menu of row " + std::to_string(row)) &&
           s.step(w - 80, row_y(row) + entry, what);
  };
  // Deleting the primary calendar is refused with a reason (a message, no
  // confirmation) and nothing sent; Escape closes the message and leaves
  // the drawer open.
  const auto refused_delete = [&](int row, const std::string& what) {
    if (!menu_entry(row, kDelete, "Delete Calendar on " + what)) return false;
    const bool shown = s.settle(message_shown);
    check(shown, "drawer: deleting " + what + " showed no refusal");
    s.keep("refused-" + what);
    press_escape(s);
    check(s.settle([&] { return drawer_open() && !dialog_shown(); }),
          "drawer: Escape did not close the refusal over the drawer (" + what + ")");
    check(count("POST VAPI_DeleteCalendar") == 0, "drawer: deleting " + what + " was sent");
    return shown;
  };
  const auto make_primary = [&](int row, const std::string& what) {
    const std::size_t patches = count("POST VAPI_PatchCalendar 200 Success");
    if (!menu_entry(row, kMakePrimary, "Make Primary on " + what)) return false;
    const bool sent = poll([&] { return count("POST VAPI_PatchCalendar 200 Success") > patches; }, 600);
    check(sent, "drawer: Make Primary on " + what + " sent nothing");
    check(s.settle(drawer_open), "drawer: the drawer did not settle after Make Primary on " + what);
    s.keep("primary-" + what);
    return sent;
  };
  // Work, the demo account's primary calendar, then the new one once it is
  // made primary; Work made primary again frees it.
  if (!refused_delete(0, "Work") || !make_primary(3, "new") || !refused_delete(3, "new") ||
      !make_primary(0, "Work"))
    return end_session(s);

  // Edit Calendar: a longer name, saved.
  if (!menu_entry(3, kEdit, "Edit Calendar")) return end_session(s);
  s.keep("edit");
  s.click(mid_x, mid_y - 67);
  xdotool("key --window " + std::to_string(s.w) + " End type --delay 20 ' (edited)'");
  check(s.settle(), "drawer: the edited name did not settle");
  const std::size_t patches = count("POST VAPI_PatchCalendar 200 Success");
  s.click(mid_x + 120, mid_y + 147);  // Save
  check(poll([&] { return count("POST VAPI_PatchCalendar 200 Success") > patches; }, 600),
        "drawer: saving the edited calendar sent nothing");
  check(s.settle(drawer_open), "drawer: the edit form did not close");
  s.keep("edited");
  const fs::path state = s.setup.data / "tovracal-demo/state.txt";
  check(poll([&] { return contains(read_text(state), "Scenario calendar (edited)"); }, 100),
        "drawer: the services do not hold the edited name");

  // Delete Calendar asks first; its Delete removes the row.
  if (!menu_entry(3, kDelete, "Delete Calendar")) return end_session(s);
  check(s.settle([&] { return dialog_shown() && !message_shown(); }), "drawer: Delete Calendar asked nothing");
  s.keep("delete-confirmation");
  check(count("POST VAPI_DeleteCalendar") == 0, "drawer: the calendar was deleted before the confirmation");
  s.click(mid_x + 139, mid_y + 52);  // Delete
  check(s.log_has("POST VAPI_DeleteCalendar 200 Success"), "drawer: the confirmation sent no deletion");
  check(s.settle([&] { return drawer_open() && !has_menu(3); }), "drawer: the deleted calendar's row stays");
  s.keep("deleted");
  check(count("POST VAPI_DeleteCalendar") == 1, "drawer: more than one deletion was sent");
  check(poll([&] { return !contains(read_text(state), "Scenario calendar"); }, 100),
        "drawer: the services still hold the deleted calendar");
  end_session(s);
}

// ----- the event editor ------------------------------------------------------

// The editor stands in the window's middle and takes the height of its
// page: from its top edge the tabs 63 px down, on Details the title field
// 206 px, on Time the rows Starts 156 and Repeat Frequency 291 px, on
// Reminders the Add button 125 px; its Save 27 px above its bottom edge.
// The date sheet, the options picker and the reminder row editor stand in
// the middle too.
void event_editor_case(Display* d, const fs::path& root) {
  std::optional<Session> started = start_session(d, root, "event-editor");
  if (!started) return;
  Session& s = *started;
  const int mid_x = static_cast<int>(s.width / 2), mid_y = static_cast<int>(s.height / 2);
  // A day in view with no bar under its middle and room around it (not a
  // Monday, not a 1st); the start is moved to the day before, and the
  // series repeats a week later. A loaded machine may show the grid a
  // frame before it scrolled into place.
  const std::optional<EditorDays> days = editor_days(calendar_today());
  check(days.has_value(), "event editor: no day in view for the new series");
  if (!days) return end_session(s);
  std::optional<Box> day, start_day, next_week;
  check(s.settle([&] {
    const MonthGrid grid = month_grid(s);
    day = grid.ok ? grid.cell_of(days->tapped) : std::nullopt;
    start_day = grid.ok ? grid.cell_of(days->start) : std::nullopt;
    next_week = grid.ok ? grid.cell_of(days->next_week) : std::nullopt;
    return day && start_day && next_week;
  }),
        "event editor: the days of the new event are not in view");
  s.keep("start");
  if (!day || !start_day) return end_session(s);
  const std::size_t before = s.pixels(*start_day, kWork);
  const std::size_t before_next = s.pixels(*next_week, kWork);
  std::optional<int> bottom;
  const auto editor_open = [&] { return (bottom = dialog_bottom(s, mid_x - 210)).has_value() && !month_free(s); };
  const auto top = [&] { return editor_open() ? 2 * mid_y - *bottom : 0; };
  check(s.click_until(day->cx(), day->cy(), editor_open, 2), "event editor: a double tap on a day did not open the editor");
  s.keep("opened");
  if (!editor_open()) return end_session(s);

  // Details: the title.
  s.click(mid_x, top() + 206);
  xdotool("type --window " + std::to_string(s.w) + " --delay 20 'Editor series'");
  check(s.settle(), "event editor: the typed title did not settle");
  s.keep("titled");
  // Time: the start a day earlier in the date sheet (the end moves with
  // it), then a weekly repeat through the options picker.
  if (!s.step(mid_x, top() + 63, "the Time tab") || !s.step(mid_x, top() + 156, "Starts")) return end_session(s);
  Box mark{static_cast<int>(s.width), -1, -1, -1};  // the sheet's selected day
  const auto find_mark = [&] {
    mark = s.bounds_of(Box{mid_x - 230, mid_y - 150, mid_x + 100, mid_y + 130}, Rgb{121, 183, 238});
    return mark.x1 > mark.x0;
  };
  // A busy machine can hold the sheet's opening for two grabs: its mark's
  // colour shows once it stands.
  check(s.settle(find_mark, 50), "event editor: the date sheet marks no day");
  if (mark.x1 <= mark.x0) return end_session(s);
  s.keep("start-sheet");
  // The day before: one column left (the tapped day is no Monday and no
  // 1st, so it stands in the same row of the sheet).
  if (!s.step(mark.cx() - 46, mark.cy(), "the day before") ||
      !s.step(mid_x + 170, mid_y + 157, "the sheet's Set"))
    return end_session(s);
  s.keep("start-set");
  if (!s.step(mid_x, top() + 291, "Repeat Frequency") || !s.step(mid_x, mid_y - 8, "the frequency list") ||
      !s.step(mid_x, mid_y + 195, "Weeks") || !s.step(mid_x + 120, mid_y + 39, "the picker's Set"))
    return end_session(s);
  s.keep("weekly");
  // Reminders: one added with the row editor's defaults.
  if (!s.step(mid_x + 137, top() + 63, "the Reminders tab") || !s.step(mid_x - 145, top() + 125, "Add")) return end_session(s);
  s.keep("reminder-editor");
  if (!s.step(mid_x + 131, mid_y + 129, "the reminder's Set")) return end_session(s);
  s.keep("reminder-added");
  if (!editor_open()) return end_session(s);
  s.click(mid_x + 106, *bottom - 27);  // Save
  check(s.log_has("POST VAPI_CreateEvent 200 Success"), "event editor: Save sent no event");
  check(s.settle([&] { return month_free(s) && s.pixels(*start_day, kWork) > before + 300; }),
        "event editor: the saved event does not show on its start day");
  s.keep("saved");
  // The services list the series' next week from its rule.
  check(s.settle([&] { return s.pixels(*next_week, kWork) > before_next + 300; }),
        "event editor: the series' next week shows no bar");
  // The services hold the series with its weekly rule, and its reminder.
  const std::string state = read_text(s.setup.data / "tovracal-demo/state.txt");
  const std::size_t row = state.find("\tEditor series\t");
  const std::string line = row == std::string::npos ? "" : state.substr(row, state.find('\n', row) - row);
  check(contains(line, "FREQ=WEEKLY;INTERVAL=1") && contains(line, "T09:00:00"),
        "event editor: the services do not hold the weekly series (" + line + ")");
  check(s.log_has("POST VAPI_SetEventReminders 200 Success"), "event editor: the reminder was not saved");
  // Edited again: its bar opens the view, Edit asks which events, and the
  // editor opens on the series.
  const std::optional<std::pair<int, int>> bar = first_bar(s, *start_day, kWork);
  check(bar.has_value(), "event editor: no bar of the saved series");
  if (!bar) return end_session(s);
  const Box header{mid_x - 250, mid_y - 150, mid_x + 250, mid_y - 60};
  check(s.click_until(bar->first, bar->second, [&] { return s.pixels(header, kWork) > 20000; }),
        "event editor: a click on the saved bar did not open its view");
  s.keep("view");
  const std::optional<int> view_bottom = dialog_bottom(s, mid_x - 255);
  if (!view_bottom) return end_session(s);
  s.click(mid_x - 163, *view_bottom - 44);  // Edit
  std::optional<int> scope_bottom;
  check(s.settle([&] {
    scope_bottom = dialog_bottom(s, mid_x - 130);
    return s.pixels(header, kWork) < 1000 && scope_bottom && !dialog_bottom(s, mid_x - 255);
  }),
        "event editor: Edit on the series asked nothing");
  if (!scope_bottom) return end_session(s);
  const std::size_t contexts = s.log_count("POST VAPI_GetEventEditContext 200");
  s.click(mid_x + 63, *scope_bottom - 35);
  check(poll([&] { return s.log_count("POST VAPI_GetEventEditContext 200") > contexts; }, 600) && s.settle(editor_open),
        "event editor: Edit did not open the editor on the series");
  s.keep("edit-again");
  if (!editor_open()) return end_session(s);
  s.click(mid_x - 106, *bottom - 27);  // Cancel
  check(s.settle([&] { return month_free(s); }), "event editor: Cancel did not close the editor");
  end_session(s);
}

// ----- contacts --------------------------------------------------------------

// The contacts page fills the window: its tabs 115 px down (Contacts,
// Requests, Safety at a sixth, a half and five sixths of the width), each
// tab's heading with its count at 160 px, its buttons at the right; rows
// 80 px apart from 222 px down, a row's "more" button 40 px from the right
// edge. Dialogs stand in the middle.
void contacts_case(Display* d, const fs::path& root) {
  std::optional<Session> started = start_session(d, root, "contacts");
  if (!started) return;
  Session& s = *started;
  const int w = static_cast<int>(s.width), mid_x = w / 2, mid_y = static_cast<int>(s.height / 2);
  // The heading's line (its text and count), read back.
  const auto heading = [&] {
    std::vector<std::uint8_t> out;
    for (int y = 150; y < 171; ++y)
      for (int x = 8; x < 300; ++x) {
        const std::uint8_t* p = &s.page[(static_cast<std::size_t>(y) * s.width + x) * 4];
        out.insert(out.end(), p, p + 3);
      }
    return out;
  };
  const auto tab = [&](int index) { return s.step(w * (1 + 2 * index) / 6, 115, "tab " + std::to_string(index)); };
  const bool listed =
      s.menu_item(140, 315, [&] { return s.log_has("POST VAPI_Relationships_ListAcceptedContacts 200", 150); });
  check(listed, "contacts: the page listed no contacts");
  if (!listed) return end_session(s);
  check(s.settle(), "contacts: the page did not settle");
  s.keep("page");
  const std::vector<std::uint8_t> contacts_before = heading();

  // Requests: Accept the first incoming one; the count drops.
  if (!tab(1)) return end_session(s);
  s.keep("requests");
  const std::vector<std::uint8_t> requests_before = heading();
  s.click(w - 63, 231);  // Accept
  check(s.log_has("POST VAPI_Relationships_AcceptContactRequest 200"), "contacts: Accept sent nothing");
  check(s.settle([&] { return heading() != requests_before; }), "contacts: the requests' count did not change");
  s.keep("accepted");
  const std::vector<std::uint8_t> requests_after = heading();
  // Contacts: one more.
  if (!tab(0)) return end_session(s);
  check(s.settle([&] { return heading() != contacts_before; }), "contacts: the contacts' count did not change");
  s.keep("one-more");

  // The first contact (Anna Berg) blocked from its menu: Safety lists her
  // third; her entry's Unblock takes her off again, the count with her.
  if (!s.step(w - 40, 222, "the first contact's menu") || !s.step(w - 126, 311, "Block Contact")) return end_session(s);
  s.keep("block-dialog");
  if (!s.step(mid_x + 113, mid_y + 66, "Block")) return end_session(s);
  check(s.log_has("POST VAPI_Relationships_BlockSubject 200 Success"), "contacts: Block sent nothing");
  if (!tab(2)) return end_session(s);
  check(s.settle([&] { return !white(s, w - 40, 463) || !white(s, 60, 463); }), "contacts: Safety lists no third entry");
  s.keep("blocked");
  const std::vector<std::uint8_t> safety_blocked = heading();
  if (!s.step(w - 40, 463, "the blocked entry's menu")) return end_session(s);
  s.keep("safety-menu");
  s.click(w - 126, 511);  // Unblock
  check(s.log_has("POST VAPI_Relationships_UnblockSubject 200 Success"), "contacts: Unblock sent nothing");
  check(s.settle([&] { return heading() != safety_blocked; }), "contacts: the blocked count did not change");
  s.keep("unblocked");

  // A request by e-mail: sent, and the requests' count grows.
  if (!tab(0) || !s.step(w - 63, 160, "Request")) return end_session(s);
  s.click(mid_x, mid_y + 17);
  xdotool("type --window " + std::to_string(s.w) + " --delay 20 'alex@tovra.local'");
  check(s.settle(), "contacts: the typed address did not settle");
  s.keep("request");
  s.click(mid_x + 98, mid_y + 66);  // Submit
  check(s.log_has("POST VAPI_Relationships_RequestContactByUname 200 Success"), "contacts: the request was not sent");
  check(s.settle(), "contacts: the page did not settle after the request");
  if (!tab(1)) return end_session(s);
  check(s.settle([&] { return heading() != requests_after; }), "contacts: the requests' count did not change");
  s.keep("requested");

  // A click on a contact opens the peer profile page (no tabs, no heading).
  if (!tab(0)) return end_session(s);
  const std::vector<std::uint8_t> contacts_heading = heading();
  s.click(200, 222);
  check(s.settle([&] { return heading() != contacts_heading && white(s, 60, 115); }),
        "contacts: a click on a contact did not open the peer profile page");
  // The page loads the clicked contact: the profile asked for and the
  // banner (not the page's white) drawn across the header.
  check(s.log_has("POST API_PeerProfile 200 Success"), "contacts: the peer page asked for no profile");
  const bool banner = s.settle([&] { return !white(s, mid_x, 200) && !white(s, mid_x + 250, 170); });
  s.keep("peer");
  check(banner, "contacts: the peer page shows no banner");
  end_session(s);
}

// ----- profile ---------------------------------------------------------------

// The own profile page in the default (narrow) window: the switch on top
// ("Profile" left of the middle, "Posts" right of it, at 123 px), under it a
// card 608 px wide in the middle, its banner from 178 px to 310 px down (the
// delete action 22 px inside the card's right edge at 288 px), the headline's
// input at 396 px, "Save Profile" at 743 px, the status line at 831 px. The
// deletion's confirmation stands in the middle, "Delete" left of the middle
// 39 px below it. With "Posts" the tabs ("All Posts" and "Following" at
// 183 px) and the list take the card's place.
void profile_case(Display* d, const fs::path& root) {
  std::optional<Session> started = start_session(d, root, "profile");
  if (!started) return;
  Session& s = *started;
  const int mid_x = static_cast<int>(s.width / 2), mid_y = static_cast<int>(s.height / 2);
  const auto status = [&] {
    std::vector<std::uint8_t> out;
    for (int y = 820; y < 844; ++y)
      for (int x = mid_x - 304; x < mid_x; ++x) {
        const std::uint8_t* p = &s.page[(static_cast<std::size_t>(y) * s.width + x) * 4];
        out.insert(out.end(), p, p + 3);
      }
    return out;
  };
  const bool opened = s.menu_item(189, 98, [&] { return s.log_has("POST API_ProfileAll 200 Success", 150); });
  check(opened, "profile: the page asked for no profile");
  if (!opened) return end_session(s);
  check(s.settle([&] { return !white(s, mid_x + 150, 250); }), "profile: the page shows no banner");
  s.keep("page");
  const std::vector<std::uint8_t> loaded = status();
  check(s.log_count("API_PostsList") == 0, "profile: the hidden posts were loaded");

  s.click(mid_x, 396);
  xdotool("key --window " + std::to_string(s.w) + " End");
  xdotool("type --window " + std::to_string(s.w) + " --delay 20 ' typed'");
  check(s.settle(), "profile: the typed headline did not settle");
  s.click(mid_x, 743);
  check(s.log_has("POST API_ProfileBasicEdit 200 Success"), "profile: Save Profile sent no contact edit");
  check(!s.log_has("API_ProfileBioEdit", 5), "profile: an unchanged description was sent");
  check(s.settle([&] { return status() != loaded; }), "profile: the status did not change after the save");
  s.keep("saved");

  if (!s.step(mid_x + 282, 288, "the banner's delete action")) return end_session(s);
  s.keep("ask");
  s.click(mid_x - 84, mid_y + 39);
  check(s.log_has("POST API_ProfileBannerDelete 200 Success"), "profile: Delete sent no deletion");
  check(s.settle([&] { return white(s, mid_x + 150, 250); }), "profile: the banner is still shown");
  s.keep("deleted");

  // "Posts": both feeds load their first page and the cards replace the
  // profile (no banner's place left white: the cards' text over it).
  if (!s.step(mid_x + 154, 123, "the switch's Posts")) return end_session(s);
  check(s.log_has("POST API_PostsListAll 200 Success") && s.log_has("POST API_PostsListFollowing 200 Success"),
        "profile: Posts loaded no feed");
  check(s.settle([&] { return !white(s, mid_x, 400) || !white(s, mid_x - 200, 400); }), "profile: Posts shows no cards");
  s.keep("posts");
  const std::vector<std::uint8_t> all_posts = s.page;
  // The wheel down the list: near its end the next page is asked for.
  for (int turn = 0; turn < 12 && s.log_count("POST API_PostsListAll 200") < 2; ++turn) {
    s.wheel(mid_x, 600, 5, 10);
    (void)s.settle();
  }
  check(s.log_count("POST API_PostsListAll 200") >= 2, "profile: the list's end asked for no next page");
  check(s.log_count("POST API_PostsListFollowing 200") == 1, "profile: All Posts' paging loaded Following");
  s.keep("paged");
  // "Following": its own list.
  if (!s.step(mid_x + 152, 183, "the Following tab")) return end_session(s);
  check(s.settle([&] { return s.page != all_posts; }), "profile: Following shows the same list");
  s.keep("following");
  // "Profile": the card back, its banner still deleted.
  if (!s.step(mid_x - 154, 123, "the switch's Profile")) return end_session(s);
  check(s.settle([&] { return white(s, mid_x + 150, 250) && status() != loaded; }),
        "profile: Profile did not show the card again");
  s.keep("profile-again");
  end_session(s);
}

// ----- profile picture -------------------------------------------------------


// The banner replaced through the desktop's chooser (a stand-in portal on a
// private bus answering with a picture file): the banner's edit action
// (22 px inside the card's right edge at 200 px) opens "Banner Picture";
// Select answered "cancelled" says so under the cropper; Save JPG writes
// the crop where the chooser says; Upload sends it and the new banner is
// shown.
void profile_image_case(Display* d, const fs::path& root) {
  namespace pt = daxo::quorrel_file_chooser::testing;
  const fs::path files = root / "profile-image-files";
  fs::create_directories(files);
  const fs::path picked = files / "pick.jpg", saved = files / "saved.jpg";
  check(std::system(("convert -size 1200x900 gradient:'#d02020'-'#f0c020' " + picked.string()).c_str()) == 0,
        "profile-image: no picture was made to pick");
  pt::StandInPortal portal;
  check(portal.started, "profile-image: the stand-in portal did not start");
  portal.answer(0, {"file://" + picked.string()});
  std::optional<Session> started =
      start_session(d, root, "profile-image", {}, {{"DBUS_SESSION_BUS_ADDRESS", pt::bus().address}});
  if (!started) return;
  Session& s = *started;
  const int mid_x = static_cast<int>(s.width / 2);
  const bool opened = s.menu_item(189, 98, [&] { return s.log_has("POST API_ProfileAll 200 Success", 150); });
  check(opened, "profile-image: the page asked for no profile");
  if (!opened) return end_session(s);
  check(s.settle([&] { return !white(s, mid_x + 150, 250); }), "profile-image: the page shows no banner");
  s.keep("page");
  if (!s.step(mid_x + 282, 200, "the banner's edit action")) return end_session(s);
  // The page may change before the program's request reaches the portal.
  check(poll([&] { return portal.last().method == "OpenFile"; }, 200, std::chrono::milliseconds(100)),
        "profile-image: the edit action opened no chooser");
  // The picked picture's red to orange (the demo banner is blue).
  const auto reddish = [&](int x, int y) {
    const std::uint8_t* p = &s.page[(static_cast<std::size_t>(y) * s.width + x) * 4];
    return p[0] > 140 && p[0] > p[1] + 40 && p[2] < 110;
  };
  check(s.settle([&] { return reddish(mid_x, 200); }), "profile-image: the cropper shows no picked picture");
  s.keep("cropper");
  // The line under the cropper, above the buttons.
  const auto status_line = [&] {
    std::vector<std::uint8_t> out;
    for (int y = 788; y < 808; ++y)
      for (int x = 60; x < mid_x; ++x) {
        const std::uint8_t* p = &s.page[(static_cast<std::size_t>(y) * s.width + x) * 4];
        out.insert(out.end(), p, p + 3);
      }
    return out;
  };
  const std::vector<std::uint8_t> no_status = status_line();
  portal.answer(1, {});
  s.click(80, 176);  // Select
  check(s.settle([&] { return status_line() != no_status; }),
        "profile-image: a cancelled Select shows nothing under the cropper");
  s.keep("cancelled");
  // The picture right of the tools (the pointer leaves the tools' hover).
  const auto cropper_area = [&] {
    std::vector<std::uint8_t> out;
    for (int y = 152; y < 590; ++y) {
      const std::uint8_t* row = &s.page[(static_cast<std::size_t>(y) * s.width + 130) * 4];
      out.insert(out.end(), row, row + (s.width - 2 * 130) * 4);
    }
    return out;
  };
  const std::vector<std::uint8_t> cropper_before = cropper_area();

  // Save JPG: the chooser offers "cropped-image.jpg"; the crop is written
  // at the banner's size at quality 95.
  portal.answer(0, {"file://" + saved.string()});
  s.click(mid_x, 836);
  check(poll([&] { return fs::exists(saved) && fs::file_size(saved) > 0; }, 200, std::chrono::milliseconds(100)),
        "profile-image: Save JPG wrote no file");
  check(portal.last().method == "SaveFile" && portal.last().current_name == "cropped-image.jpg",
        "profile-image: Save JPG offered no \"cropped-image.jpg\"");
  const std::string format = command_output("identify -format '%w %h %Q' " + saved.string());
  check(format == "1800 600 95", "profile-image: the saved crop reads as \"" + format + "\", not 1800 600 95");

  // The save's output over: the cropper as before it (Upload does nothing
  // while the cropper is busy).
  check(s.settle([&] { return cropper_area() == cropper_before; }),
        "profile-image: the cropper did not come back after Save JPG");

  // Upload: the signed PUT, the dialog gone, the new banner shown. A press
  // that came while the save's outcome was still on its way is said and
  // made again.
  s.click(mid_x + 244, 836);
  if (!s.log_has("POST API_ProfileBannerEdit ", 50)) {
    std::fprintf(stderr, "profile-image: Upload sent nothing within 5 s; pressing again\n");
    s.click(mid_x + 244, 836);
  }
  check(s.log_has("POST API_ProfileBannerEdit 200 Success"), "profile-image: Upload asked for no upload address");
  check(s.settle([&] { return reddish(mid_x + 150, 250) || reddish(mid_x + 150, 290); }),
        "profile-image: the page shows no new banner");
  s.keep("uploaded");
  end_session(s);
}

// ----- feedback --------------------------------------------------------------

// The app menu's About (32, 702) opens the about dialog; its Feedback
// button the feedback form over it (title 51 px and description 34 px
// above the middle, Submit right of the middle 124 px below it).
void feedback_case(Display* d, const fs::path& root) {
  std::optional<Session> started = start_session(d, root, "feedback");
  if (!started) return;
  Session& s = *started;
  const int mid_x = static_cast<int>(s.width / 2), mid_y = static_cast<int>(s.height / 2);
  s.menu_item(32, 702, [&] { return s.settle([&] { return dialog_bottom(s, 100).has_value(); }, 50); });
  s.keep("about");
  const std::optional<int> about_bottom = dialog_bottom(s, 100);
  check(about_bottom.has_value(), "feedback: About opened no dialog");
  if (!about_bottom || !s.step(mid_x, *about_bottom - 29, "the about dialog's Feedback (between Licences and Close)")) return end_session(s);
  s.keep("form");
  s.click(mid_x, mid_y - 51);
  xdotool("type --window " + std::to_string(s.w) + " --delay 20 'Scenario report'");
  s.click(mid_x, mid_y + 34);
  xdotool("type --window " + std::to_string(s.w) + " --delay 20 'Sent from the window scenario'");
  check(s.settle(), "feedback: the typed texts did not settle");
  s.keep("filled");
  s.click(mid_x + 108, mid_y + 124);  // Submit
  check(s.log_has("POST VAPI_SubmitFeedback 200"), "feedback: Submit sent nothing");
  // The console's line names the report's title and description as typed.
  const std::string console = s.log_has("feedback request ") ? s.err() : std::string();
  const std::size_t line_at = console.find("feedback request ");
  const std::string line =
      line_at == std::string::npos ? "no report" : console.substr(line_at, console.find('\n', line_at) - line_at);
  check(contains(line, "\"Scenario report\"") && contains(line, ": Sent from the window scenario"),
        "feedback: the services' console does not show the report (" + line + ")");
  check(s.settle(), "feedback: the window did not settle after the report");
  s.keep("sent");
  end_session(s);
}

}  // namespace

int main(int argc, char** argv) {
  return run_cases(argc, argv, "demo-calendar-scenario",
                   {
                       {"month", month_case},
                       {"month-midnight", month_midnight_case},
                       {"event-view", event_view_case},
                       {"drawer", drawer_case},
                       {"event-editor", event_editor_case},
                       {"contacts", contacts_case},
                       {"profile", profile_case},
                       {"profile-image", profile_image_case},
                       {"feedback", feedback_case},
                   });
}
