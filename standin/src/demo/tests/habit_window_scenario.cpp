// demo-habit-scenario: the habit pages and dialogs as a person sees them in
// scripts/run.sh --standin, on a private X server: the real program against
// the real tovra-standin with the demo account's habits (yellow "Drink
// water", a quantity of glasses begun 40 days ago; green "Read", a duration),
// driven with xdotool and checked on what the window draws and on the
// services' request log.
// - (case "habit-detail") The water row's "View Habit" opens its month page,
//   which loads its window; a swipe to the right turns it to the previous
//   month (a new window load); of the two, the one holding more of the
//   fortnight the demo answered shows its answers. A tap on the day twenty
//   days back (never answered; its month shown again when it is this one)
//   opens the day's check-in ("Loading…", then the form); a number typed
//   and saved sends one habit log, the dialog closes by itself, and once the
//   flush's reply is merged the page loads its window again and the day
//   shows the answer.
// - (case "habit-settings") "History range" on the wellbeing page, then
//   "Manage habits": the catalogue lists the habits; a search narrows it to
//   water; "Edit" opens "Habit Settings" on it; the title is changed and the
//   status set to "Paused" from its seeded date; Save sends one patch, the
//   dialog closes and the water card shows the new title once the flush's
//   reply is merged. Then "Manage habits" again, the status filter, the
//   "Read" habit and "Timer": the timer dialog loads the habit's timers.
// Every wait is a bounded number of short polls, each for a real event (a
// settled window picture, a log line). With DAXO_SHELL_SHOTS set to a folder
// the pictures of each step are kept there as PNG files. Exits 0 when every
// check held.
#include <algorithm>
#include <chrono>
#include <functional>

// With Xlib's headers, after the project's.
#include "demo/tests/scenario_dates.hpp"
#include "demo/tests/wellbeing_session.hpp"

using namespace daxo::standin::demo::testing;

namespace {

// The demo habits' band colours (standin/src/demo/demo_services.cpp).
constexpr Rgb kWater{0xF9, 0xE7, 0x9F}, kRead{0x2E, 0x7D, 0x32};
// A day the water habit was answered on: its bar's fill.
constexpr Rgb kWaterAnswered{0xC9, 0xA2, 0x27};

// Places in the window (logical pixels from its top left; the title bar is
// drawn by the program).
constexpr int kMenuX = 24, kMenuY = 63, kWellbeingRowX = 85, kWellbeingRowY = 268;
constexpr int kHeaderY = 63;

struct Session : WellbeingSession {
  // Starts the case on the month page, then the app menu's Wellbeing: the
  // habit rows after the Bootstrap and the window loads.
  bool open_wellbeing(Display* display, const fs::path& root, const std::string& case_name) {
    if (!start(display, root, case_name)) return false;
    // The first start's feature survey can come up over the month page
    // after it settled (and take the menu's clicks): then Escape closes it
    // and the menu is asked again.
    for (int attempt = 0; attempt < 4 && log_count(kWindowsLine) == 0; ++attempt) {
      check(settle(), "the month page did not settle");
      const std::vector<std::uint8_t> month = band(all());
      (void)click_until(kMenuX, kMenuY, [&] { return band(all()) != month; });
      click(kWellbeingRowX, kWellbeingRowY);
      if (log_reaches(kWindowsLine, 1, 100)) break;
      close_survey(w);
    }
    check(log_reaches(kWindowsLine, 1), "the wellbeing page loaded no windows");
    const bool rows = settle([&] { return pixels(all(), kWater) > 3000 && pixels(all(), kRead) > 3000; });
    check(rows, "the habit rows did not show");
    keep("rows");
    return rows;
  }
  static inline const std::string kWindowsLine = "POST VAPI_LoadMyWellbeingWindows 200";
};

const std::string kPutLog = "POST VAPI_PutWellbeingHabitLog 200";
const std::string kList = "POST VAPI_ListMyWellbeingHabits 200";
const std::string kGetHabit = "POST VAPI_GetMyWellbeingHabit 200";
const std::string kPatch = "POST VAPI_PatchWellbeingHabit 200";

// The water row's "View Habit": from the right edge, below the row's grid,
// whose height follows the weekday (its last week row ends today), in the
// buttons' border colour.
constexpr int kViewFromRight = 101;
constexpr Rgb kButtonBorder{0xBD, 0xC9, 0xDB};
// The month page's scroller: its left and top and the grid's top within it
// (the week starts on Monday, the demo's setting).
constexpr int kScrollerX = 12, kScrollerTop = 106, kGridTop = 76;
// The check-in form of an unanswered day, from the dialog's top and bottom:
// the value field and Save.
constexpr int kValueBelowTop = 142, kSaveAboveBottom = 36;
// "History range", its "Manage habits" (below the window's middle), and in
// "Manage habits" (from the window's middle): search field, status filter,
// habit choice, Timer, Search, Edit.
constexpr int kHistoryFromRight = 163, kManageBelowMiddle = 55;
constexpr int kCatalogueSearchY = -91, kStatusY = -41, kChoiceY = 55, kLeftX = -70, kRightX = 71, kTimerY = 105,
              kSearchButtonY = 152;
// "Habit Settings", from its card's top and bottom: the title field, the
// status field.
constexpr int kTitleBelowTop = 67, kStatusAboveBottom = 130;
// The status picker, from the window's middle: its list field and Set.
constexpr int kPickerFieldY = -8, kSetX = 120, kSetY = 39, kPausedY = 117;
// In an open list: the first choice below a list field, "Active" below the
// status filter.
constexpr int kFirstChoiceY = 50, kActiveBelowFilter = 89;

// The demo answers the water habit on the fortnight before today (in the
// demo's zone, scenario_dates.hpp), each day's bar at least half filled but
// for one day of none; a bar is about 110 px of the answered colour, so a
// page holding n of those days shows more than 40 px for each but one.
constexpr int kAnsweredDays = 14, kAnsweredPixelsPerDay = 40;

// The middle of `day`'s box on the month page of its month, the page
// `width` wide.
std::pair<int, int> day_middle(std::int64_t day, unsigned width) {
  const daxo::quorrel_time::CivilDate c = daxo::quorrel_time::civil_from_days(day).value();
  const std::int64_t first = day - (c.day - 1);
  const int n = weekday(first) + static_cast<int>(c.day) - 1;
  const float scroller_w = std::min(static_cast<float>(width) - 2 * kScrollerX, 760.0f);
  const float cell = std::clamp((std::min(scroller_w, 784.0f) - 40.0f) / 7.0f, 46.0f, 76.0f);
  const float column = (scroller_w - 16) / 7;
  const float x = kScrollerX + 8 + column * static_cast<float>(n % 7) + column / 2;
  const float y = kScrollerTop + kGridTop + cell * static_cast<float>(n / 7) + cell / 2;
  return {static_cast<int>(x), static_cast<int>(y)};
}

// The middle of the water row's "View Habit" button, the row's band at
// `band`: between the first two rows of the button's border colour below
// the band down the button's column; none when there is no such button.
std::optional<int> view_button_y(const Session& s, int band) {
  const int x = static_cast<int>(s.width) - kViewFromRight;
  std::optional<int> top;
  for (int y = band + 60; y < static_cast<int>(s.height); ++y) {
    if (s.pixels({x, y, x + 1, y + 1}, kButtonBorder) == 0) continue;
    if (!top) {
      top = y;
    } else if (y > *top + 10) {
      return (*top + y) / 2;
    }
  }
  return std::nullopt;
}


// The water habit's month page from its row, the previous month by a swipe,
// a day's check-in saved, and the day shown answered after the flush.
void run_detail(Display* d, const fs::path& root) {
  Session s;
  if (!s.open_wellbeing(d, root, "habit-detail")) return s.end();
  const int band = s.first_row_of(kWater);
  check(band > 0, "no band of the water habit");
  const std::vector<std::uint8_t> rows = s.band(s.all());
  const Box grid{0, kScrollerTop, static_cast<int>(s.width), static_cast<int>(s.height)};
  // The answered days in this month and in the one before: the page with
  // more of them shows them.
  const std::int64_t today = wellbeing_today();
  const int answered_here = std::min(kAnsweredDays, day_of_month(today) - 1);
  const int answered_before = kAnsweredDays - answered_here;
  const auto shows_answers = [&](int days) {
    return s.pixels(grid, kWaterAnswered) > static_cast<std::size_t>(kAnsweredPixelsPerDay * (days - 1));
  };
  const std::size_t windows_before = s.log_count(Session::kWindowsLine);
  const std::optional<int> view = view_button_y(s, band);
  check(view.has_value(), "the water row shows no View Habit button");
  if (!view) return s.end();
  check(s.click_until(static_cast<int>(s.width) - kViewFromRight, *view,
                      [&] { return s.band(s.all()) != rows && s.pixels(s.all(), kWater) < 1000; }),
        "View Habit did not open the habit's page");
  check(s.log_reaches(Session::kWindowsLine, windows_before + 1), "the habit's page loaded no window");
  if (answered_here >= answered_before) {
    check(s.settle([&] { return shows_answers(answered_here); }),
          "the month shows no answered day (" + std::to_string(answered_here) + " of them)");
  } else {
    check(s.settle(), "the habit's month did not settle");
  }
  s.keep("month");

  // A swipe to the right: the previous month (answered only in the days of
  // the fortnight before this month).
  const std::vector<std::uint8_t> month = s.band(grid);
  s.drag(200, 350, 300, 2);
  check(s.settle([&] { return s.band(grid) != month && (answered_before <= answered_here || shows_answers(answered_before)); }),
        answered_before > answered_here
            ? "the previous month does not show its " + std::to_string(answered_before) + " answered days"
            : std::string("the swipe did not turn the page to the previous month"));
  s.keep("previous");
  // Twenty days ago is never answered (the demo answers the last fortnight)
  // and lies after the start; when it is in this month, a swipe to the left
  // brings this month back.
  const std::int64_t target = today - 20;
  const auto month_of = [](std::int64_t day) { return daxo::quorrel_time::civil_from_days(day)->month; };
  if (month_of(target) == month_of(today)) {
    s.drag(500, 350, -300, 2);
    check(s.settle([&] { return s.band(grid) == month; }), "the swipe to the left did not bring this month back");
    s.keep("this-month");
  }
  const auto [dx, dy] = day_middle(target, s.width);
  const Box day_box{dx - 30, dy - 30, dx + 30, dy + 30};
  const std::vector<std::uint8_t> unanswered = s.band(day_box);
  const std::vector<std::uint8_t> page = s.band(s.all());

  // The day's check-in: the form once its context loaded.
  std::optional<std::pair<int, int>> card;
  check(s.click_until(dx, dy, [&] { return (card = s.dialog_rows(static_cast<int>(s.width) / 2 - 120)).has_value(); }),
        "a tap on the day opened no check-in");
  check(s.settle([&] {
    return (card = s.dialog_rows(static_cast<int>(s.width) / 2 - 120)).has_value() && card->second - card->first > 300;
  }),
        "the check-in form did not come up");
  s.keep("check-in");
  if (!card) return s.end();
  s.click(static_cast<int>(s.width) / 2, card->first + kValueBelowTop);
  Session::type("11");
  const std::size_t windows = s.log_count(Session::kWindowsLine);
  s.click(static_cast<int>(s.width) / 2, card->second - kSaveAboveBottom);
  check(s.log_reaches(kPutLog, 1), "Save sent no habit log");
  check(s.settle([&] { return !s.dialog_rows(static_cast<int>(s.width) / 2 - 120).has_value(); }),
        "the check-in did not close by itself");
  // The flush's reply raises the habit's epoch: the page loads its window
  // again and the day shows its answer.
  check(s.log_reaches(Session::kWindowsLine, windows + 1), "the page did not load its window after the flush");
  check(s.settle([&] { return s.band(day_box) != unanswered; }), "the day does not show its answer");
  s.keep("answered");
  check(s.log_count(kPutLog) == 1, "the answer was sent more than once");
  s.end();
}

// "Manage habits": a search, "Edit" on water, "Habit Settings" with a new
// title and "Paused", Save; the card's new title; then the timer dialog of
// "Read" from the catalogue.
void run_settings(Display* d, const fs::path& root) {
  Session s;
  if (!s.open_wellbeing(d, root, "habit-settings")) return s.end();
  const int mx = static_cast<int>(s.width) / 2, my = static_cast<int>(s.height) / 2;
  const int band = s.first_row_of(kWater);
  const Box card_title{static_cast<int>(s.width) / 2, band, static_cast<int>(s.width), band + 45};
  const std::vector<std::uint8_t> old_title = s.band(card_title);
  // The header as it shows while no dialog dims it.
  const Box kHeader{0, 40, static_cast<int>(s.width), 90};
  const std::vector<std::uint8_t> header = s.band(kHeader);
  const auto open_catalogue = [&](const std::string& step) {
    const std::vector<std::uint8_t> before = s.band(s.all());
    check(s.click_until(static_cast<int>(s.width) - kHistoryFromRight, kHeaderY,
                        [&] { return s.band(s.all()) != before; }),
          step + ": History range did not open");
    const std::size_t lists = s.log_count(kList);
    s.click(mx, my + kManageBelowMiddle);
    check(s.log_reaches(kList, lists + 1), step + ": Manage habits listed no habits");
    check(s.settle(), step + ": the catalogue did not settle");
  };
  open_catalogue("edit");
  s.keep("catalogue");
  // A search for water: one listing more, one habit to choose.
  s.click(mx, my + kCatalogueSearchY);
  Session::type("water");
  const std::size_t lists = s.log_count(kList);
  s.click(mx + kLeftX, my + kSearchButtonY);
  check(s.log_reaches(kList, lists + 1), "Search listed nothing");
  check(s.settle(), "the search did not settle");
  const std::vector<std::uint8_t> searched = s.band(s.all());
  check(s.click_until(mx, my + kChoiceY, [&] { return s.band(s.all()) != searched; }), "the habit choice did not open");
  s.keep("choice");
  s.click(mx, my + kChoiceY + kFirstChoiceY);  // the only habit
  check(s.settle(), "the choice did not settle");
  s.click(mx + kRightX, my + kSearchButtonY);  // Edit
  check(s.log_reaches(kGetHabit, 1), "Edit loaded no habit");
  std::optional<std::pair<int, int>> card;
  const auto find_card = [&] { return (card = s.dialog_rows(mx - 120)).has_value() && card->second - card->first > 400; };
  check(s.settle(find_card), "Habit Settings did not open");
  s.keep("settings");
  if (!card) return s.end();
  // A longer title, then the status: its options.
  s.click(mx, card->first + kTitleBelowTop);
  Session::key("End");
  Session::type(" daily");
  const std::vector<std::uint8_t> typed = (s.settle(), s.band(s.all()));
  check(s.click_until(mx, card->second - kStatusAboveBottom, [&] { return s.band(s.all()) != typed; }),
        "the status field offered no options");
  s.keep("status");
  const std::vector<std::uint8_t> picker = s.band(s.all());
  check(s.click_until(mx, my + kPickerFieldY, [&] { return s.band(s.all()) != picker; }), "the status list did not open");
  s.keep("statuses");
  s.click(mx, my + kPausedY);
  check(s.settle(), "the status list did not close");
  s.click(mx + kSetX, my + kSetY);
  // "Paused" adds the effective date (today's, as seeded) and its note: the
  // card grows.
  const int shorter = card->second - card->first;
  check(s.settle([&] { return find_card() && card->second - card->first > shorter + 40; }),
        "Paused did not add the effective date");
  s.keep("paused");
  if (!card) return s.end();
  s.click(mx, card->second - kSaveAboveBottom);
  check(s.log_reaches(kPatch, 1), "Save sent no patch");
  check(s.settle([&] { return s.band(kHeader) == header; }), "Habit Settings did not close by itself");
  check(s.settle([&] { return s.band(card_title) != old_title; }), "the water card does not show its new title");
  s.keep("saved");
  check(s.log_count(kPatch) == 1, "the change was sent more than once");

  // The catalogue again: the status filter, then "Read" and its timer.
  open_catalogue("timer");
  const std::vector<std::uint8_t> listed = s.band(s.all());
  check(s.click_until(mx, my + kStatusY, [&] { return s.band(s.all()) != listed; }), "the status filter did not open");
  s.keep("filter");
  const std::size_t before_filter = s.log_count(kList);
  s.click(mx, my + kStatusY + kActiveBelowFilter);  // "Active"
  check(s.settle(), "the status filter did not settle");
  // A search for "Read" among the active habits: that one.
  s.click(mx, my + kCatalogueSearchY);
  Session::type("Read");
  s.click(mx + kLeftX, my + kSearchButtonY);
  check(s.log_reaches(kList, before_filter + 1), "the search among the active habits listed nothing");
  check(s.settle(), "the search did not settle");
  const std::vector<std::uint8_t> filtered = s.band(s.all());
  check(s.click_until(mx, my + kChoiceY, [&] { return s.band(s.all()) != filtered; }), "the habit choice did not open");
  s.keep("active-read");
  s.click(mx, my + kChoiceY + kFirstChoiceY);
  check(s.settle(), "the choice did not settle");
  const std::size_t reads = s.log_count(kGetHabit);
  const std::vector<std::uint8_t> chosen = s.band(s.all());
  s.click(mx + kRightX, my + kTimerY);
  check(s.log_reaches(kGetHabit, reads + 1), "Timer loaded no timers");
  check(s.settle([&] { return s.band(s.all()) != chosen && s.dialog_rows(mx - 120).has_value(); }),
        "the timer dialog did not open");
  s.keep("timer");
  s.end();
}

}  // namespace

int main(int argc, char** argv) {
  return run_cases(argc, argv, "demo-habit-scenario", {{"habit-detail", run_detail}, {"habit-settings", run_settings}});
}
