// demo-editing-scenario <case>...: editing events as a person does it in
// scripts/run.sh --standin, on a private X server: the real program against
// the real tovra-standin, driven with the pointer and keys only (xdotool),
// checked on what the window draws (the calendars' colours in the month
// cells, the order of the bars of a day, the day view's blocks, the agenda's
// rows) and on what the demo services stored (their state file). Every case
// is a start of its own with fresh demo data, the program and the services
// at one fixed instant (DAXO_NOW), in UTC, in a 1200 by 900 window:
// - create: on Wednesday 13 January 2027, a timed event in Family (its start
//   moved from 09:00 to 15:00, the end follows with it), an all-day one, a
//   weekly series until a week on and a daily series of three days over the
//   month's end; the month shows each on its days and the services hold
//   them with their rules; after a restart they are all there.
// - own-series: a weekly series the user makes on Tuesdays from 26 January,
//   then "All Events in the Series" from 09:00 to 15:00: every occurrence,
//   the first included, comes after the day's other event in the month and
//   in the day view, also after a restart; on the reminders page the
//   series' reminder a year on opens its event (its month loaded first);
//   "This and Following Events" from the second renames the rest; "Only
//   this Event" retitles the first.
// - seeded-series: the demo's "Weekly planning": "This and Following Events"
//   from the second week renamed (the editor opens with its weekly rule),
//   "All Events in the Series" moved to 14:00 (the first week too, in the
//   month and the agenda), one occurrence moved to the next day.
// - delete: from the view, a single event (Cancel first keeps it; nothing
//   offers an undo) and the daily series' one day, its following days and
//   all of it; from the editor, one occurrence, this and the following ones,
//   and a whole series the user made; each gone from the month and from the
//   services.
// Every wait is a bounded number of short polls for what the window shows or
// the services' log and state hold. With DAXO_SHELL_SHOTS set to a folder
// the pictures of each step are kept there. Exits 0 when every check held.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "demo/demo_seed.hpp"
#include "demo/demo_state.hpp"
#include "demo/tests/window_session.hpp"
#include "quorrel_base/wall_clock.hpp"

using namespace daxo::standin::demo::testing;
namespace demo = daxo::standin::demo;

namespace {

// ----- the fixed instant -------------------------------------------------------

// Wednesday 13 January 2027, 09:00 UTC: the month page shows 28 December to
// 7 February, today in the third row.
constexpr const char* kMidJanuary = "2027-01-13T09:00:00Z";

// DAXO_NOW for the program and the services: the instant, and the moment
// the case started (this process runs on the system's clock), at which it
// is "now", so both read the same clock and a restart goes on from where the
// first start was.
std::string fixed_now(const char* instant) {
  static const long long anchor = daxo::wall_clock_ms() / 1000;
  return std::string(instant) + "@" + std::to_string(anchor);
}

std::vector<std::pair<std::string, std::string>> journey_env(const char* instant) {
  return {{"DAXO_NOW", fixed_now(instant)}, {"TZ", "UTC"}};
}

constexpr unsigned kWidth = 1200, kHeight = 900;

// ----- what the services stored --------------------------------------------------

using Row = std::vector<std::string>;

std::string calendar_id(std::size_t n) { return demo::seed_calendar_id(n); }
const std::string kWorkId = calendar_id(0), kPersonalId = calendar_id(1), kFamilyId = calendar_id(2);

std::int64_t utc_ms(int y, unsigned m, unsigned d, int h, int mi = 0) {
  return (*daxo::quorrel_time::days_from_civil(y, m, d) - daxo::quorrel_time::kUnixEpochDay) * 86400000LL +
         (h * 60LL + mi) * 60000LL;
}

struct Stored {
  fs::path file;
  std::vector<Row> events() const {
    auto state = demo::decode_state(read_text(file));
    return state.ok() ? state->events : std::vector<Row>{};
  }
  // The stored rows titled `title` (cancelled ones too).
  std::vector<Row> titled(const std::string& title) const {
    std::vector<Row> out;
    for (Row& r : events())
      if (r.size() >= 36 && r[6] == title) out.push_back(std::move(r));
    return out;
  }
  // Polls until `ok` holds for the stored rows.
  bool reaches(const std::function<bool(const std::vector<Row>&)>& ok, int polls = 300) const {
    return poll([&] { return ok(events()); }, polls, std::chrono::milliseconds(100));
  }
};

bool has_row(const std::vector<Row>& rows, const std::function<bool(const Row&)>& ok) {
  return std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r.size() >= 36 && ok(r); });
}

std::string shown_rows(const std::vector<Row>& rows, const std::string& title) {
  std::string out;
  for (const Row& r : rows)
    if (r.size() >= 36 && r[6] == title)
      out += "[" + r[5] + " " + r[1].substr(r[1].size() - 2) + " " + r[9] + "-" + r[10] + " " + r[15] + " " +
             r[17] + " " + r[21] + " " + r[24] + "] ";
  return out;
}

// ----- the window ------------------------------------------------------------

struct Journey {
  Session s;
  Stored stored;
  const char* instant = kMidJanuary;
  // The month grid at the start: today's cell and the grid's rows.
  MonthGrid grid;
  int today_col = 0;

  int mx() const { return static_cast<int>(s.width / 2); }
  int my() const { return static_cast<int>(s.height / 2); }

  // The cell of the day `days` after today (none: not in view).
  std::optional<Box> cell(int days) const {
    const int index = today_col + days;
    const int rows = index >= 0 ? index / 7 : -((6 - index) / 7);
    const int column = index - rows * 7;
    Box b{column * grid.column_width + 3, grid.today.y0 + rows * grid.row_height + 24,
          (column + 1) * grid.column_width - 3, grid.today.y0 + (rows + 1) * grid.row_height - 3};
    if (b.y0 < grid.top || b.y1 > grid.bottom) return std::nullopt;
    return b;
  }
  Box must_cell(int days) {
    const std::optional<Box> b = cell(days);
    check(b.has_value(), s.name + ": day " + std::to_string(days) + " is not in view");
    return b.value_or(Box{0, 0, 1, 1});
  }
  // The top row of the first bar of `colour` in the day's cell; -1: none.
  int bar_row(int days, Rgb colour) const {
    const std::optional<Box> b = cell(days);
    if (!b) return -1;
    for (int y = b->y0; y < b->y1; ++y)
      if (s.pixels(Box{b->x0, y, b->x1, y + 1}, colour) >= 40) return y;
    return -1;
  }
  std::size_t in_cell(int days, Rgb colour) const {
    const std::optional<Box> b = cell(days);
    return b ? s.pixels(*b, colour) : 0;
  }

  // The bottom edge of the topmost dialog seen at `dx` from the middle.
  std::optional<int> bottom_at(int dx) const { return dialog_bottom(s, mx() + dx); }

  // Clicks and waits for a settled picture that differs and satisfies `ok`;
  // a check names `what` otherwise. The click is made again when the picture
  // did not change (a first press may only have focused the window).
  bool act(int x, int y, const std::string& what, const std::function<bool()>& ok = [] { return true; },
           int repeat = 1) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::vector<std::uint8_t> before = s.page;
      s.click(x, y, repeat);
      if (s.settle([&] { return s.page != before && ok(); }, attempt == 2 ? 300 : 75)) return true;
      if (ok() && s.settle(ok, 10)) return true;
    }
    check(false, s.name + ": " + what + " did not give what was expected");
    s.keep("failed-" + what);
    return false;
  }

  // ----- the editor

  // The editor's top edge: it stands in the middle, as wide as 436.
  std::optional<int> editor_top() const {
    if (bottom_at(-240) || !bottom_at(-210)) return std::nullopt;  // a wider sheet or view, or none
    return 2 * my() - *bottom_at(-210);
  }
  bool editor_open() const { return editor_top().has_value() && !month_free(s); }
  int top() const { return editor_top().value_or(0); }
  int bottom() const { return bottom_at(-210).value_or(0); }

  bool open_new_editor(int days) {
    const Box c = must_cell(days);
    return act(c.cx(), c.y1 - 12, "a double tap on day " + std::to_string(days), [&] { return editor_open(); }, 2);
  }
  bool tab(int index) {
    const int top_before = top();
    return act(mx() + (index - 2) * 137, top_before + 63, "tab " + std::to_string(index),
               [&] { return editor_open(); });
  }
  // The title field of the Details page, emptied and typed.
  bool set_title(const std::string& title) {
    if (!editor_open()) return false;
    s.click(mx(), top() + 206);
    ScenarioSession::key("ctrl+a");
    ScenarioSession::type(title);
    return s.settle([&] { return editor_open(); });
  }
  // A new event's calendar drop-down: 0 Work, 1 Personal, 2 Family.
  bool choose_calendar(int index) {
    const int t = top();
    if (!act(mx(), t + 111, "the calendar drop-down", [&] { return true; })) return false;
    return act(mx(), t + 157 + 39 * index, "calendar " + std::to_string(index), [&] { return editor_open(); });
  }
  // The editor's buttons: Save or Update at the right, Delete in the middle
  // of an existing event's three.
  bool press_update(const std::function<bool()>& then) { return act(mx() + 141, bottom() - 28, "Update", then); }
  bool press_new_save(const std::function<bool()>& then) { return act(mx() + 106, bottom() - 28, "Save", then); }
  bool press_delete() {
    return act(mx(), bottom() - 28, "the editor's Delete", [&] { return confirmation_bottom().has_value(); });
  }

  // ----- the sheets (date and time), 518 wide in the middle

  std::optional<int> sheet_bottom() const { return bottom_at(-250); }
  // The selected day's mark in the sheet's month: its box. The sheet is
  // drawn in the event's calendar's colour, the mark in that colour lighter.
  std::optional<Box> day_mark() const {
    const auto lighter = [](Rgb c) {
      return Rgb{c.r + (255 - c.r) * 2 / 5, c.g + (255 - c.g) * 2 / 5, c.b + (255 - c.b) * 2 / 5};
    };
    for (const Rgb colour : {kWork, kPersonal, kFamily}) {
      Box m{static_cast<int>(s.width), -1, -1, -1};
      for (int y = my() - 200; y < my() + 160; ++y)
        for (int x = mx() - 240; x < mx() + 100; x += 1)
          if (s.pixels(Box{x, y, x + 1, y + 1}, lighter(colour))) {
            m.x0 = std::min(m.x0, x), m.x1 = std::max(m.x1, x);
            if (m.y0 < 0) m.y0 = y;
            m.y1 = y;
          }
      if (m.x1 > m.x0 + 10 && m.y1 > m.y0 + 10) return m;
    }
    return std::nullopt;
  }
  // The hour wheel's chosen row: its middle.
  std::optional<int> hour_band() const {
    int first = -1, last = -1;
    for (int y = my() - 200; y < my() + 160; ++y)
      if (s.pixels(Box{mx() + 120, y, mx() + 121, y + 1}, Rgb{218, 233, 252})) {
        if (first < 0) first = y;
        last = y;
      }
    if (first < 0) return std::nullopt;
    return (first + last) / 2;
  }
  // Opens the Starts (or Ends) sheet from the Time page's row at `row`.
  bool open_sheet(int row, const std::string& what) {
    return act(mx(), top() + row, what, [&] { return sheet_bottom().has_value() && day_mark().has_value(); });
  }
  // Picks the day `shift` days from the marked one (same month shown).
  bool pick_day(int shift) {
    const std::optional<Box> m = day_mark();
    if (!m) return false;
    const int column = (m->cx() - (mx() - 203)) / 46;  // 0 Monday
    const int index = column + shift;
    const int rows = index >= 0 ? index / 7 : -((6 - index) / 7);
    const int x = m->cx() + (index - rows * 7 - column) * 46, y = m->cy() + rows * 32;
    return act(x, y, "a day in the sheet", [&] {
      const std::optional<Box> now = day_mark();
      return now && std::abs(now->cx() - x) < 12 && std::abs(now->cy() - y) < 12;
    });
  }
  // Picks the day `days` after today in the sheet's month, from today's
  // shaded cell (the Repeat Until sheet marks no day while "Forever" is on).
  bool pick_sheet_day_from_today(int days) {
    Box t{static_cast<int>(s.width), static_cast<int>(s.height), -1, -1};
    for (int y = my() - 200; y < my() + 160; ++y)
      for (int x = mx() - 250; x < mx() + 100; ++x)
        if (s.pixels(Box{x, y, x + 1, y + 1}, kToday)) {
          t.x0 = std::min(t.x0, x), t.y0 = std::min(t.y0, y), t.x1 = std::max(t.x1, x), t.y1 = std::max(t.y1, y);
        }
    if (t.x1 < 0) {
      check(false, s.name + ": the sheet shows no today");
      return false;
    }
    const int column = (t.cx() - (mx() - 203)) / 46;
    const int index = column + days;
    const int rows = index / 7;
    const int x = t.cx() + (index - rows * 7 - column) * 46, y = t.cy() + rows * 32;
    return act(x, y, "a day in the sheet", [&] { return sheet_bottom().has_value(); });
  }
  // Turns the hour wheel by `hours` (clicks on the rows beside the chosen
  // one, at most three away at a time).
  bool turn_hours(int hours) {
    while (hours != 0) {
      const std::optional<int> band = hour_band();
      if (!band) return false;
      const int step = std::clamp(hours, -3, 3);
      if (!act(mx() + 136, *band + 32 * step, "the hour wheel", [&] { return hour_band().has_value(); })) return false;
      hours -= step;
    }
    return true;
  }
  // The "Also move end date" box, left of the sheet under the month.
  bool tick_also_move() {
    const std::optional<int> b = sheet_bottom();
    return b && act(mx() - 221, *b - 80, "Also move end date");
  }
  bool sheet_set() {
    const std::optional<int> b = sheet_bottom();
    return b && act(mx() + 169, *b - 37, "the sheet's Set", [&] { return editor_open(); });
  }

  // The Time page's Repeat Frequency row opens its picker; `option` counts
  // from "Does not repeat" (0): 3 Days, 4 Weeks.
  bool choose_frequency(int row, int option) {
    if (!act(mx(), top() + row, "Repeat Frequency", [&] { return !editor_open(); })) return false;
    if (!act(mx(), my() - 9, "the frequency list")) return false;
    if (!act(mx(), my() + 38 + 39 * option, "a frequency")) return false;
    return act(mx() + 119, my() + 38, "the frequency's Set", [&] { return editor_open(); });
  }

  // ----- the view and the other dialogs

  std::optional<int> view_bottom() const { return bottom_at(-255); }
  // Opens the view of the first bar of `colour` in the day's cell.
  bool open_view(int days, Rgb colour, int nth = 0) {
    const std::optional<Box> c = cell(days);
    if (!c) return false;
    int y = -1, seen = 0;
    for (int row = c->y0; row < c->y1; ++row) {
      const bool on = s.pixels(Box{c->x0, row, c->x1, row + 1}, colour) >= 40;
      const bool above = row > c->y0 && s.pixels(Box{c->x0, row - 1, c->x1, row}, colour) >= 40;
      if (on && !above && seen++ == nth) {
        y = row + 8;
        break;
      }
    }
    if (y < 0) {
      check(false, s.name + ": no bar to open on day " + std::to_string(days));
      return false;
    }
    return act(c->cx(), y, "a bar of day " + std::to_string(days), [&] { return view_bottom().has_value(); });
  }
  // The view's Edit; a repeating event asks which events first.
  bool view_edit(bool repeating) {
    const int b = view_bottom().value_or(0);
    if (repeating)
      return act(mx() - 163, b - 44, "the view's Edit", [&] { return !view_bottom() && bottom_at(-130).has_value(); });
    return act(mx() - 163, b - 44, "the view's Edit", [&] { return editor_open(); });
  }
  bool view_delete(bool repeating) {
    const int b = view_bottom().value_or(0);
    return act(mx(), b - 44, "the view's Delete", [&] {
      return repeating ? scope_dialog_bottom().has_value() : confirmation_bottom().has_value();
    });
  }
  // The scope choices ("Edit Recurring Event", "Delete repeating event"):
  // 276 wide in the middle; its drop-down, then its action at the right.
  std::optional<int> scope_dialog_bottom() const {
    if (bottom_at(-160)) return std::nullopt;
    return bottom_at(-130);
  }
  bool choose_scope(int scope, const std::string& what, const std::function<bool()>& then) {
    if (!act(mx(), my() - 9, "the scope list")) return false;
    if (!act(mx(), my() + 38 + 39 * scope, "scope " + std::to_string(scope))) return false;
    return act(mx() + 62, my() + 38, what, then);
  }
  // A confirmation ("Delete Event"): in the middle, its width following its
  // text, and lower than any editor page or view; Cancel and Delete share
  // its width.
  std::optional<int> confirmation_bottom() const {
    const std::optional<int> b = bottom_at(0);
    if (!b || *b >= my() + 100) return std::nullopt;
    return b;
  }
  bool confirm(bool yes, const std::function<bool()>& then) {
    const int b = confirmation_bottom().value_or(0);
    int left = mx(), right = mx();
    while (left > 0 && white(s, left - 1, b - 8)) --left;
    while (right + 1 < static_cast<int>(s.width) && white(s, right + 1, b - 8)) ++right;
    const int x = yes ? left + (right - left) * 3 / 4 : left + (right - left) / 4;
    return act(x, b - 40, yes ? "the confirmation's Delete" : "the confirmation's Cancel", then);
  }

  // ----- pages

  // The view switcher at the top right: 0 Year, 1 Month, 2 Day, 3 Agenda.
  bool show_view(int view, const std::function<bool()>& then) {
    if (!act(static_cast<int>(s.width) - 88, 63, "the view switcher")) return false;
    return act(static_cast<int>(s.width) - 88, 110 + 39 * view, "view " + std::to_string(view), then);
  }
  bool month_shown() const { return month_free(s); }
  // The day view: a step to the next (or previous) day.
  bool next_day(int n) {
    for (int i = 0; i < std::abs(n); ++i)
      if (!act(n > 0 ? static_cast<int>(s.width) - 31 : 31, 119, "the day view's arrow")) return false;
    return true;
  }
  // The day view's blocks of `colour`: the top row of the first; -1: none.
  int block_top(Rgb colour) const {
    for (int y = 150; y < static_cast<int>(s.height) - 60; ++y)
      if (s.pixels(Box{80, y, static_cast<int>(s.width) - 10, y + 1}, colour) >= 200) return y;
    return -1;
  }
  // The agenda's rows of the first shown day: their colours, top down.
  std::vector<char> agenda_first_day() const {
    std::vector<char> out;
    bool in_bar = false;
    int gaps = 0;
    for (int y = 150; y < static_cast<int>(s.height) - 60; ++y) {
      const std::uint8_t* p = &s.page[(static_cast<std::size_t>(y) * s.width + 600) * 4];
      char c = 0;
      for (const auto& [name, colour] : kDemoCalendars)
        if (std::abs(p[0] - colour.r) <= 12 && std::abs(p[1] - colour.g) <= 12 && std::abs(p[2] - colour.b) <= 12)
          c = name[0];
      if (c && !in_bar) out.push_back(c);
      in_bar = c != 0;
      // The day's rows end at the first gap wider than the rows' spacing.
      gaps = c ? 0 : gaps + 1;
      if (!out.empty() && gaps > 12) break;
    }
    return out;
  }
};

std::optional<Journey> start_journey(Display* d, const fs::path& root, const std::string& name,
                                     const char* instant = kMidJanuary) {
  std::optional<Session> started = start_session(d, root, name, {}, journey_env(instant));
  if (!started) return std::nullopt;
  Journey j;
  j.s = std::move(*started);
  j.instant = instant;
  j.stored.file = j.s.setup.data / "tovracal-demo/state.txt";
  check(j.s.resize(kWidth, kHeight), name + ": the window did not take its size");
  check(j.s.settle([&] {
    j.grid = month_grid(j.s);
    return j.grid.ok;
  }),
        name + ": no month grid with today's cell");
  j.today_col = j.grid.column_width > 0 ? j.grid.today.cx() / j.grid.column_width : 0;
  j.s.keep("start");
  return j;
}

// Ends the run and starts run.sh again on the same demo data; true once the
// month page is back with its rows.
bool restart(Display* d, Journey& j) {
  end_session(j.s);
  j.s.run = start_run(j.s.setup, j.s.name + "-again", {"--standin"}, journey_env(j.instant));
  const Seen seen = watch_start(d, j.s.setup, j.s.run, j.s.name + "-again");
  check(seen.month_page, j.s.name + ": the restart did not come up on the month page (" + seen.wait + ")");
  const std::optional<Window> window = find_window(d, DefaultRootWindow(d), "tovra.cal");
  if (!seen.month_page || !window) return false;
  j.s.w = *window;
  check(j.s.log_has("POST VAPI_LoadVeltanEventWindows 200"), j.s.name + ": the restart loaded no window");
  check(j.s.resize(kWidth, kHeight), j.s.name + ": the window did not take its size again");
  return j.s.settle([&] { return month_free(j.s) && j.in_cell(0, kWork) > 400; });
}


// Polls the month page until `ok` holds; a check names `what`.
bool month_shows(Journey& j, const std::function<bool()>& ok, const std::string& what) {
  const bool shown = j.s.settle([&] { return month_free(j.s) && ok(); }, 300);
  check(shown, j.s.name + ": " + what);
  return shown;
}

// Polls the services' state until `ok` holds for the rows titled `title`; a
// check names `what` and shows the rows.
void stored_as(Journey& j, const std::string& title, const std::function<bool(const std::vector<Row>&)>& ok,
               const std::string& what) {
  check(j.stored.reaches([&](const std::vector<Row>& rows) {
    std::vector<Row> titled;
    for (const Row& r : rows)
      if (r.size() >= 36 && r[6] == title) titled.push_back(r);
    return ok(titled);
  }),
        j.s.name + ": the services " + what + " (" + shown_rows(j.stored.events(), title) + ")");
}

std::string at_text(int y, unsigned m, unsigned d, int h, int mi = 0) { return std::to_string(utc_ms(y, m, d, h, mi)); }

// The reminders page's row editor from the editor's Reminders tab: one
// reminder with its defaults.
bool add_reminder(Journey& j) {
  if (!j.tab(3)) return false;
  const int t = j.top();
  if (!j.act(j.mx() - 145, t + 125, "the reminders' Add", [&] { return !j.editor_open(); })) return false;
  return j.act(j.mx() + 131, j.my() + 129, "the reminder's Set", [&] { return j.editor_open(); });
}

// ----- create ---------------------------------------------------------------------

// Days from Wednesday 13 January: 8 Thursday 21st (blue at 09:00), 13
// Tuesday 26th (blue at 10:00), 14 Wednesday 27th (green at 18:00), 15
// Thursday 28th (blue all day), 16 Friday 29th (orange at 16:00), 17
// Saturday 30th (none), 18 Sunday 31st (green at 09:00), 19 Monday 1
// February (blue at 10:00), 22 Thursday 4th (orange all day).
void create_case(Display* d, const fs::path& root) {
  std::optional<Journey> started = start_journey(d, root, "create");
  if (!started) return;
  Journey& j = *started;
  const std::size_t feb1_blue = j.in_cell(19, kWork);
  // A timed event in Family on the 26th with a reminder: the start from
  // 09:00 to 15:00 (the end goes with it, an hour on), so it comes after the
  // day's 10:00 event.
  if (!j.open_new_editor(13) || !j.choose_calendar(2) || !j.set_title("Dentist visit") || !j.tab(2) ||
      !j.open_sheet(156, "Starts") || !j.turn_hours(6) || !j.sheet_set() || !add_reminder(j))
    return end_session(j.s);
  j.s.keep("timed");
  const std::size_t reminders = j.s.log_count("POST VAPI_SetEventReminders 200");
  if (!j.press_new_save([&] { return j.month_shown(); })) return end_session(j.s);
  month_shows(j, [&] { return j.bar_row(13, kFamily) > j.bar_row(13, kWork) && j.bar_row(13, kWork) > 0; },
              "the timed event is not after the 10:00 event of its day");
  stored_as(j, "Dentist visit", [](const std::vector<Row>& rows) {
    return has_row(rows, [](const Row& r) {
      return r[1] == kFamilyId && r[9] == at_text(2027, 1, 26, 15) && r[10] == at_text(2027, 1, 26, 16) && r[11] == "0";
    });
  }, "do not hold the timed event 15:00-16:00 in Family");
  check(j.s.log_reaches("POST VAPI_SetEventReminders 200", reminders + 1), "create: the reminder was not saved");
  j.s.keep("timed-saved");

  // An all-day event on the 27th: all-day bars come first in a cell.
  if (!j.open_new_editor(14) || !j.choose_calendar(2) || !j.set_title("Holiday at home") || !j.tab(2) ||
      !j.act(j.mx() + 168, j.top() + 111, "All-day", [&] { return j.editor_open(); }))
    return end_session(j.s);
  if (!j.press_new_save([&] { return j.month_shown(); })) return end_session(j.s);
  month_shows(j, [&] { return j.bar_row(14, kFamily) > 0 && j.bar_row(14, kFamily) < j.bar_row(14, kPersonal); },
              "the all-day event is not first on its day");
  stored_as(j, "Holiday at home", [](const std::vector<Row>& rows) {
    return has_row(rows, [](const Row& r) {
      return r[11] == "1" && r[9] == at_text(2027, 1, 27, 0) && r[10] == at_text(2027, 1, 28, 0);
    });
  }, "do not hold the all-day event");

  // A weekly series in Personal on Thursdays from the 21st until the 28th:
  // two occurrences, none on 4 February.
  if (!j.open_new_editor(8) || !j.choose_calendar(1) || !j.set_title("Swim") || !j.tab(2) ||
      !j.choose_frequency(291, 4))
    return end_session(j.s);
  j.s.keep("weekly");
  if (!j.act(j.mx(), j.top() + 454, "Repeat Until", [&] { return j.sheet_bottom().has_value(); }))
    return end_session(j.s);
  j.s.keep("until-sheet");
  // Its month shows January: the 28th, two weeks and a day from today.
  if (!j.pick_sheet_day_from_today(15) || !j.sheet_set()) return end_session(j.s);
  j.s.keep("until-set");
  if (!j.press_new_save([&] { return j.month_shown(); })) return end_session(j.s);
  month_shows(j, [&] { return j.in_cell(8, kPersonal) > 300 && j.in_cell(15, kPersonal) > 300; },
              "the weekly series does not show on the 21st and the 28th");
  check(j.in_cell(22, kPersonal) < 50, "create: the weekly series goes on past its end (4 February)");
  stored_as(j, "Swim", [](const std::vector<Row>& rows) {
    return has_row(rows, [](const Row& r) {
      return r[5] == "recurrence_master" && r[17].starts_with("FREQ=WEEKLY;INTERVAL=1;UNTIL=20270128T");
    });
  }, "do not hold the weekly series until the 28th");

  // A daily series in Work on the 29th for three days (until the 31st): on
  // the 29th, 30th and 31st, and not on 1 February.
  if (!j.open_new_editor(16) || !j.choose_calendar(0) || !j.set_title("Course") || !j.tab(2) ||
      !j.choose_frequency(291, 3))
    return end_session(j.s);
  if (!j.act(j.mx(), j.top() + 454, "Repeat Until", [&] { return j.sheet_bottom().has_value(); }))
    return end_session(j.s);
  if (!j.pick_sheet_day_from_today(18) || !j.sheet_set()) return end_session(j.s);
  if (!j.press_new_save([&] { return j.month_shown(); })) return end_session(j.s);
  month_shows(j, [&] { return j.in_cell(16, kWork) > 300 && j.in_cell(17, kWork) > 300 && j.in_cell(18, kWork) > 300; },
              "the daily series does not show on the 29th, 30th and 31st");
  check(j.in_cell(19, kWork) <= feb1_blue + 50, "create: the daily series goes on into February");
  stored_as(j, "Course", [](const std::vector<Row>& rows) {
    return has_row(rows, [](const Row& r) {
      return r[5] == "recurrence_master" && r[17].starts_with("FREQ=DAILY;INTERVAL=1;UNTIL=20270131T");
    });
  }, "do not hold the daily series until the 31st");
  j.s.keep("created");

  // The timed event made all-day in its editor: now first on its day.
  if (!j.open_view(13, kFamily) || !j.view_edit(false) || !j.tab(2) ||
      !j.act(j.mx() + 168, j.top() + 111, "All-day", [&] { return j.editor_open(); }) ||
      !j.press_update([&] { return j.month_shown(); }))
    return end_session(j.s);
  month_shows(j, [&] { return j.bar_row(13, kFamily) > 0 && j.bar_row(13, kFamily) < j.bar_row(13, kWork); },
              "the event made all-day is not first on its day");
  stored_as(j, "Dentist visit", [](const std::vector<Row>& rows) {
    return has_row(rows, [](const Row& r) { return r[11] == "1"; });
  }, "do not hold the event as all-day");

  // After a restart everything is where it was.
  if (!restart(d, j)) return end_session(j.s);
  month_shows(j, [&] {
    return j.bar_row(13, kFamily) > 0 && j.bar_row(13, kFamily) < j.bar_row(13, kWork) &&
           j.bar_row(14, kFamily) > 0 && j.in_cell(8, kPersonal) > 300 && j.in_cell(15, kPersonal) > 300 &&
           j.in_cell(22, kPersonal) < 50 && j.in_cell(17, kWork) > 300;
  }, "after the restart the created events are not all shown");
  j.s.keep("restarted");
  end_session(j.s);
}

// ----- a series the user made ------------------------------------------------------

// "Piano" in Family on Tuesdays from the 26th (day 13; blue at 10:00 there)
// to the 2nd (day 20; blue at 14:00 there).
void own_series_case(Display* d, const fs::path& root) {
  std::optional<Journey> started = start_journey(d, root, "own-series");
  if (!started) return;
  Journey& j = *started;
  if (!j.open_new_editor(13) || !j.choose_calendar(2) || !j.set_title("Piano") || !j.tab(2) ||
      !j.choose_frequency(291, 4) || !j.press_new_save([&] { return j.month_shown(); }))
    return end_session(j.s);
  // 09:00: before the day's other event on both Tuesdays.
  month_shows(j, [&] {
    return j.bar_row(13, kFamily) > 0 && j.bar_row(13, kFamily) < j.bar_row(13, kWork) && j.bar_row(20, kFamily) > 0 &&
           j.bar_row(20, kFamily) < j.bar_row(20, kWork);
  }, "the new series is not at 09:00 on both Tuesdays");
  j.s.keep("made");

  // All events to 15:00, with a reminder: the first occurrence goes too.
  if (!j.open_view(13, kFamily) || !j.view_edit(true) ||
      !j.choose_scope(2, "the scope's Edit", [&] { return j.editor_open(); }) || !j.tab(2) ||
      !j.open_sheet(156, "Starts") || !j.turn_hours(6) || !j.sheet_set() || !add_reminder(j))
    return end_session(j.s);
  j.s.keep("all-events");
  const std::size_t reminders = j.s.log_count("POST VAPI_SetEventReminders 200");
  if (!j.press_update([&] { return j.month_shown(); })) return end_session(j.s);
  check(j.s.log_reaches("POST VAPI_SetEventReminders 200", reminders + 1), "own-series: the series' reminder was not saved");
  const auto after_others = [&] {
    return j.bar_row(13, kFamily) > j.bar_row(13, kWork) && j.bar_row(13, kWork) > 0 &&
           j.bar_row(20, kFamily) > j.bar_row(20, kWork) && j.bar_row(20, kWork) > 0;
  };
  month_shows(j, after_others, "after \"All Events in the Series\" an occurrence is still at 09:00");
  stored_as(j, "Piano", [](const std::vector<Row>& rows) {
    return rows.size() == 1 && rows[0][15] == "2027-01-26T15:00:00" && rows[0][9] == at_text(2027, 1, 26, 15) &&
           rows[0][21] == "2027-01-26T15:00:00";
  }, "do not hold the series at 15:00 (its first occurrence too)");
  j.s.keep("all-events-saved");
  // The day view agrees: on both Tuesdays the series' block is below the
  // day's other event.
  if (j.show_view(2, [&] { return j.block_top(kPersonal) > 0; }) && j.next_day(13)) {
    check(j.s.settle([&] { return j.block_top(kFamily) > j.block_top(kWork) && j.block_top(kWork) > 0; }),
          "own-series: the day view of the 26th does not show the series after 10:00");
    j.s.keep("day-26");
    if (j.next_day(7))
      check(j.s.settle([&] { return j.block_top(kFamily) > j.block_top(kWork) && j.block_top(kWork) > 0; }),
            "own-series: the day view of the 2nd does not show the series after 14:00");
    j.s.keep("day-2");
  }
  if (!j.show_view(1, [&] { return j.month_shown(); })) return end_session(j.s);

  // A restart keeps it.
  if (!restart(d, j)) return end_session(j.s);
  month_shows(j, after_others, "after the restart an occurrence is back at 09:00");
  j.s.keep("restarted");

  // The reminders page: the series' reminder a year on (the last rows of
  // the list, months the calendar pages have not loaded) opens its event
  // after its month is loaded, not "This event is no longer available.".
  if (open_app_menu(j.s) && j.act(140, 362, "the menu's Reminders", [&] { return !month_free(j.s); })) {
    // To the list's end, page by page (each page loads as the list nears it).
    for (int round = 0; round < 4; ++round) {
      (void)j.s.settle();
      j.s.wheel(j.mx(), j.my(), 5, 100);
    }
    (void)j.s.settle();
    j.s.keep("reminders");
    const std::size_t listings = j.s.log_count("POST VAPI_ListEventsUnified 200");
    const Box header{j.mx() - 250, j.my() - 150, j.mx() + 250, j.my() - 60};
    check(j.act(j.mx(), 250, "a reminder a year on", [&] { return j.s.pixels(header, kFamily) > 20000; }),
          "own-series: the reminder a year on did not open its event");
    check(j.s.log_count("POST VAPI_ListEventsUnified 200") > listings,
          "own-series: the reminder's event was opened without loading its month");
    j.s.keep("reminder-event");
    ScenarioSession::key("Escape");
    if (!open_app_menu(j.s) || !j.act(140, 221, "the menu's Calendar", [&] { return month_free(j.s); }))
      return end_session(j.s);
  } else {
    check(false, "own-series: the reminders page did not open");
  }

  // This and following from the 2nd: a new title from there on.
  if (!j.open_view(20, kFamily) || !j.view_edit(true) ||
      !j.choose_scope(1, "the scope's Edit", [&] { return j.editor_open(); }) || !j.set_title("Piano duets") ||
      !j.press_update([&] { return j.month_shown(); }))
    return end_session(j.s);
  stored_as(j, "Piano", [](const std::vector<Row>& rows) {
    return has_row(rows, [](const Row& r) { return r[17].find("UNTIL=20270202T145959Z") != std::string::npos; });
  }, "do not end the series before the 2nd");
  stored_as(j, "Piano duets", [](const std::vector<Row>& rows) {
    return has_row(rows, [](const Row& r) {
      return r[5] == "recurrence_master" && r[15] == "2027-02-02T15:00:00" && r[9] == at_text(2027, 2, 2, 15);
    });
  }, "do not hold the following events as a series from the 2nd");
  month_shows(j, after_others, "this and following moved an occurrence");

  // Only this event: the first occurrence retitled, alone.
  if (!j.open_view(13, kFamily) || !j.view_edit(true) ||
      !j.choose_scope(0, "the scope's Edit", [&] { return j.editor_open(); }) || !j.set_title("Piano recital") ||
      !j.press_update([&] { return j.month_shown(); }))
    return end_session(j.s);
  stored_as(j, "Piano recital", [](const std::vector<Row>& rows) {
    return rows.size() == 1 && rows[0][5] == "recurrence_exception" && rows[0][21] == "2027-01-26T15:00:00" &&
           rows[0][9] == at_text(2027, 1, 26, 15);
  }, "do not hold the one occurrence as an exception");
  stored_as(j, "Piano", [](const std::vector<Row>& rows) { return rows.size() == 1; },
            "changed the series with its one occurrence");
  month_shows(j, after_others, "the retitled occurrence moved");
  j.s.keep("done");
  end_session(j.s);
}

// ----- the demo's weekly series ------------------------------------------------------

// "Weekly planning", Mondays at 10:00 from the 4th (day -9) to 8 February:
// the 11th (day -2; its cell: orange all day, blue 01:00, green 07:00, the
// series), the 25th (day 12; the series, then orange at 12:00), 1 February
// (day 19; the series alone).
void seeded_series_case(Display* d, const fs::path& root) {
  std::optional<Journey> started = start_journey(d, root, "seeded-series");
  if (!started) return;
  Journey& j = *started;
  const std::size_t feb2_blue = j.in_cell(20, kWork);
  // All events from 10:00 to 06:00: on the 11th the series comes before the
  // 07:00 run.
  if (!j.open_view(-2, kWork, 1) || !j.view_edit(true) ||
      !j.choose_scope(2, "the scope's Edit", [&] { return j.editor_open(); }) || !j.tab(2) ||
      !j.open_sheet(156, "Starts") || !j.turn_hours(-4) || !j.sheet_set() ||
      !j.press_update([&] { return j.month_shown(); }))
    return end_session(j.s);
  month_shows(j, [&] {
    // The green run is the last bar of the 11th now.
    const std::optional<Box> c = j.cell(-2);
    int last_blue = -1;
    for (int y = c->y0; y < c->y1; ++y)
      if (j.s.pixels(Box{c->x0, y, c->x1, y + 1}, kWork) >= 40) last_blue = y;
    return j.bar_row(-2, kPersonal) > last_blue && last_blue > 0;
  }, "after \"All Events in the Series\" at 06:00 the 11th still shows the series after the run");
  stored_as(j, "Weekly planning", [](const std::vector<Row>& rows) {
    return rows.size() == 1 && rows[0][15] == "2027-01-04T06:00:00" && rows[0][9] == at_text(2027, 1, 4, 6) &&
           rows[0][17].find("UNTIL=20270208T060000Z") != std::string::npos;
  }, "do not hold the series at 06:00, its first occurrence and its end with it");
  j.s.keep("all-events");
  // The agenda's first day, Monday the 11th: orange, blue 01:00, the series,
  // green 07:00.
  if (j.show_view(3, [&] { return !j.agenda_first_day().empty(); })) {
    check(j.s.settle([&] { return j.agenda_first_day() == std::vector<char>{'F', 'W', 'W', 'P'}; }),
          "seeded-series: the agenda's 11th does not show the series before the run");
    j.s.keep("agenda");
  }
  // The day view of the 4th: the series two blocks apart from the 11:00 one
  // now (an hour before, five now).
  if (j.show_view(2, [&] { return j.block_top(kPersonal) > 0 || j.block_top(kWork) > 0; }) && j.next_day(-9)) {
    check(j.s.settle([&] {
      int first = -1, second = -1;
      for (int y = 150; y < static_cast<int>(j.s.height) - 60 && second < 0; ++y) {
        const bool on = j.s.pixels(Box{80, y, static_cast<int>(j.s.width) - 10, y + 1}, kWork) >= 200;
        const bool above = j.s.pixels(Box{80, y - 1, static_cast<int>(j.s.width) - 10, y}, kWork) >= 200;
        if (on && !above) (first < 0 ? first : second) = y;
      }
      // Five hours from 06:00 to 11:00, at least four hour rows' height.
      return first > 0 && second - first > 4 * 80;
    }),
          "seeded-series: the day view of the 4th does not show the series five hours before 11:00");
    j.s.keep("day-4");
  }
  if (!j.show_view(1, [&] { return j.month_shown(); })) return end_session(j.s);

  // This and following from the 25th, renamed: the editor opens with the
  // series' weekly rule (its Time page has the interval and the end).
  if (!j.open_view(12, kWork) || !j.view_edit(true) ||
      !j.choose_scope(1, "the scope's Edit", [&] { return j.editor_open(); }) || !j.tab(2))
    return end_session(j.s);
  check(j.bottom() - j.top() > 520, "seeded-series: the editor of this and following shows no weekly rule");
  j.s.keep("following-editor");
  if (!j.tab(1) || !j.set_title("Weekly sync") || !j.press_update([&] { return j.month_shown(); }))
    return end_session(j.s);
  stored_as(j, "Weekly planning", [](const std::vector<Row>& rows) {
    return rows.size() == 1 && rows[0][17].find("UNTIL=20270125T055959Z") != std::string::npos;
  }, "do not end the series before the 25th");
  stored_as(j, "Weekly sync", [](const std::vector<Row>& rows) {
    return has_row(rows, [](const Row& r) {
      return r[5] == "recurrence_master" && r[15] == "2027-01-25T06:00:00" &&
             r[17].find("UNTIL=20270208T060000Z") != std::string::npos;
    });
  }, "do not hold the following events as a series from the 25th");
  month_shows(j, [&] { return j.in_cell(12, kWork) > 300 && j.in_cell(19, kWork) > 300; },
              "after this and following the 25th or the 1st shows no series");

  // One occurrence moved to the next day: the 1st to the 2nd.
  if (!j.open_view(19, kWork) || !j.view_edit(true) ||
      !j.choose_scope(0, "the scope's Edit", [&] { return j.editor_open(); }) || !j.tab(2) ||
      !j.open_sheet(156, "Starts") || !j.pick_day(1) || !j.sheet_set() ||
      !j.press_update([&] { return j.month_shown(); }))
    return end_session(j.s);
  month_shows(j, [&] { return j.in_cell(19, kWork) < 50 && j.in_cell(20, kWork) > feb2_blue + 300; },
              "the moved occurrence is not on the 2nd alone");
  stored_as(j, "Weekly sync", [](const std::vector<Row>& rows) {
    return has_row(rows, [](const Row& r) {
      return r[5] == "recurrence_exception" && r[21] == "2027-02-01T06:00:00" && r[15] == "2027-02-02T06:00:00" &&
             r[9] == at_text(2027, 2, 2, 6);
    });
  }, "do not hold the moved occurrence on the 2nd");
  j.s.keep("moved");
  end_session(j.s);
}

// ----- deleting ---------------------------------------------------------------------

void delete_case(Display* d, const fs::path& root) {
  std::optional<Journey> started = start_journey(d, root, "delete");
  if (!started) return;
  Journey& j = *started;
  // From the view, a single event: the 12th's Retrospective (its only blue).
  // Cancel in the confirmation keeps it (nothing offers an undo once it is
  // deleted).
  if (!j.open_view(-1, kWork) || !j.view_delete(false) ||
      !j.confirm(false, [&] { return !j.confirmation_bottom() && j.view_bottom().has_value(); }))
    return end_session(j.s);
  check(!j.stored.titled("Retrospective").empty(), "delete: Cancel deleted the event");
  if (!j.view_delete(false) || !j.confirm(true, [&] { return j.month_shown(); })) return end_session(j.s);
  month_shows(j, [&] { return j.in_cell(-1, kWork) < 50; }, "the deleted event still shows");
  stored_as(j, "Retrospective", [](const std::vector<Row>& rows) { return rows.empty(); }, "still hold the deleted event");
  j.s.keep("single");

  // From the view, one day of the daily run: the 19th (orange all day, the
  // run at 07:00, green at 10:00).
  const std::size_t green = j.in_cell(6, kPersonal);
  if (!j.open_view(6, kPersonal) || !j.view_delete(true) ||
      !j.choose_scope(0, "the scope's Delete", [&] { return j.month_shown(); }))
    return end_session(j.s);
  month_shows(j, [&] { return j.in_cell(6, kPersonal) < green * 3 / 4 && j.in_cell(6, kPersonal) > 200; },
              "the deleted day of the run still shows");
  stored_as(j, "Morning run 🏃", [](const std::vector<Row>& rows) {
    return has_row(rows, [](const Row& r) { return r[21] == "2027-01-19T07:00:00" && r[24] == "cancelled"; });
  }, "do not hold the 19th's run as cancelled");

  // From the view, this and the following days of the run from the 20th
  // (orange all day, the run): the 20th loses it, the 18th keeps its own.
  if (!j.open_view(7, kPersonal) || !j.view_delete(true) ||
      !j.choose_scope(1, "the scope's Delete", [&] { return j.month_shown(); }))
    return end_session(j.s);
  month_shows(j, [&] { return j.in_cell(7, kPersonal) < 50 && j.in_cell(5, kPersonal) > 300; },
              "the run's following days are not gone from the 20th alone");
  stored_as(j, "Morning run 🏃", [](const std::vector<Row>& rows) {
    return has_row(rows, [](const Row& r) {
      return r[5] == "recurrence_master" && r[17].find("UNTIL=20270120T065959Z") != std::string::npos;
    });
  }, "do not end the run before the 20th");

  // From the view, all days of the run, from the 8th (the run, blue at
  // 09:30): gone there and on the 12th (which keeps its evening book club).
  const std::size_t green_12th = j.in_cell(-1, kPersonal);
  if (!j.open_view(-5, kPersonal) || !j.view_delete(true) ||
      !j.choose_scope(2, "the scope's Delete", [&] { return j.month_shown(); }))
    return end_session(j.s);
  month_shows(j, [&] {
    return j.in_cell(-5, kPersonal) < 50 && j.in_cell(-1, kPersonal) < green_12th * 3 / 4 &&
           j.in_cell(-1, kPersonal) > 200;
  }, "the run is not gone from every day");
  stored_as(j, "Morning run 🏃", [](const std::vector<Row>& rows) { return rows.empty(); }, "still hold the run");
  j.s.keep("view-scopes");

  // From the editor, one occurrence of "Weekly planning": the 25th.
  if (!j.open_view(12, kWork) || !j.view_edit(true) ||
      !j.choose_scope(0, "the scope's Edit", [&] { return j.editor_open(); }) || !j.press_delete() ||
      !j.confirm(true, [&] { return j.month_shown(); }))
    return end_session(j.s);
  month_shows(j, [&] { return j.in_cell(12, kWork) < 50 && j.in_cell(19, kWork) > 300; },
              "the editor's Delete of one occurrence took another");
  stored_as(j, "Weekly planning", [](const std::vector<Row>& rows) {
    return has_row(rows, [](const Row& r) { return r[21] == "2027-01-25T10:00:00" && r[24] == "cancelled"; });
  }, "do not hold the 25th as cancelled");
  j.s.keep("editor-one");

  // From the editor, this and the following ones from 1 February.
  if (!j.open_view(19, kWork) || !j.view_edit(true) ||
      !j.choose_scope(1, "the scope's Edit", [&] { return j.editor_open(); }) || !j.press_delete() ||
      !j.confirm(true, [&] { return j.month_shown(); }))
    return end_session(j.s);
  month_shows(j, [&] { return j.in_cell(19, kWork) < 50 && j.in_cell(-9, kWork) > 300; },
              "the editor's Delete of the following ones did not end the series there");
  stored_as(j, "Weekly planning", [](const std::vector<Row>& rows) {
    return has_row(rows, [](const Row& r) { return r[17].find("UNTIL=20270201T095959Z") != std::string::npos; });
  }, "do not end the series before 1 February");

  // From the editor, all events of a series the user made: "Gym class" in Family
  // on Saturdays from the 30th (day 17) and 6 February (day 24).
  if (!j.open_new_editor(17) || !j.choose_calendar(2) || !j.set_title("Gym class") || !j.tab(2) ||
      !j.choose_frequency(291, 4) || !j.press_new_save([&] { return j.month_shown(); }))
    return end_session(j.s);
  month_shows(j, [&] { return j.in_cell(17, kFamily) > 300 && j.in_cell(24, kFamily) > 300; },
              "the new series does not show on both Saturdays");
  if (!j.open_view(24, kFamily) || !j.view_edit(true) ||
      !j.choose_scope(2, "the scope's Edit", [&] { return j.editor_open(); }) || !j.press_delete() ||
      !j.confirm(true, [&] { return j.month_shown(); }))
    return end_session(j.s);
  month_shows(j, [&] { return j.in_cell(17, kFamily) < 50 && j.in_cell(24, kFamily) < 50; },
              "the deleted series still shows");
  stored_as(j, "Gym class", [](const std::vector<Row>& rows) { return rows.empty(); }, "still hold the deleted series");
  j.s.keep("done");
  end_session(j.s);
}

}  // namespace

int main(int argc, char** argv) {
  return run_cases(argc, argv, "demo-editing-scenario",
                   {{"create", create_case},
                    {"own-series", own_series_case},
                    {"seeded-series", seeded_series_case},
                    {"delete", delete_case}});
}
