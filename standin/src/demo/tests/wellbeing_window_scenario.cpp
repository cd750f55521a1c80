// demo-wellbeing-scenario: the wellbeing page as a person sees it in
// scripts/run.sh --standin, on a private X server: the real program against
// the real tovra-standin with the demo account's three habits (blue
// "Stretch in the morning", yellow "Drink water", green "Read") and their
// logs, driven with xdotool and checked on what the window draws and on the
// services' request log.
// - The app menu's Wellbeing shows the habit rows, each band in its habit's
//   colour, after the Bootstrap and the window loads, and their answered
//   days once the first window of logs is merged (the rows come with the
//   habits, before it).
// - A sideways swipe over the first grid turns it to its history and leaves
//   the other rows as they were.
// - In a shorter window a vertical drag that starts on a grid scrolls the
//   list (the rows move up) and leaves the grid's page.
// - The journal: the add button opens today's editor; typed and saved, the
//   put reaches the services and the day shows in the list; the day opens
//   its editor again.
// - Case "wellbeing-offline" then: with the services' wellbeing changes
//   offline a save of that day is sent and lost: the journal's status card
//   counts the kept change; back online, the program wakes itself when the
//   outbox's back-off is over, sends it once, and the card is as it was
//   before. Another device answers a habit (the console's wellbeing-answer):
//   the services' change push makes the program sync.
// - (case "new-habit") "New Habit" on the habits shows the suggested habits'
//   pictures; a tap on Exercise sends one creation, the dialog closes by
//   itself and the list changes once the reply is merged.
// - (case "affirmations") the automation card opens its editor; Preview asks
//   the services for the day's text, Save sends the automation once and the
//   editor closes by itself.
// An editor is pressed only once its day or form is in (a press while it is
// still a short loading box lands beside its buttons).
// Every wait is a bounded number of short polls, each for a real event (a
// settled window picture, a log line). With DAXO_SHELL_SHOTS set to a folder
// the pictures of each step are kept there as PNG files. Exits 0 when every
// check held.
#include <algorithm>
#include <functional>

// With Xlib's headers, after the project's.
#include "demo/tests/wellbeing_session.hpp"

using namespace daxo::standin::demo::testing;

namespace {

// The demo habits' colours (standin/src/demo/demo_services.cpp).
constexpr Rgb kStretch{0x1A, 0x73, 0xE8}, kWater{0xF9, 0xE7, 0x9F}, kRead{0x2E, 0x7D, 0x32};
// A day the water habit was answered on: its bar's fill.
constexpr Rgb kWaterAnswered{0xC9, 0xA2, 0x27};

// Places in the window (logical pixels from its top left; the title bar is
// drawn by the program): the menu button and its Wellbeing row, the page's
// journal and add buttons (from the right edge), the first row's grid (from
// the left, up to the middle), and in the short window the journal editor's
// first field and its Save button (from the middle) and the first day of the
// journal list.
constexpr int kMenuX = 24, kMenuY = 63, kWellbeingRowX = 85, kWellbeingRowY = 268;
constexpr int kJournalFromRight = 413, kAddFromRight = 52, kHeaderY = 63;
constexpr int kGridX0 = 37, kGridY0 = 280, kGridY1 = 390, kGridFromMiddle = 30;
constexpr int kShortHeight = 600;
// A saved day's editor has its delete box above the first field. The
// editor's buttons share one row: Cancel left of the middle, Save right of it.
constexpr int kFieldY = 197, kSavedFieldY = 238, kButtonsY = 550, kSaveFromMiddle = 163, kCancelFromMiddle = 165;
// The editor's white frame left of its fields, down at its button row: there
// only once the day is loaded (the editor is a short box while it loads).
constexpr int kEditorEdgeFromMiddle = 255, kEditorEdgeWidth = 10;
// The first day of the journal list (below the status card or the summary
// strip), and a place of the list with nothing under the pointer.
constexpr int kDayX = 59, kDayY = 330, kRestFromBottom = 12;
// The header's Affirmations (from the right edge) and the affirmations' third
// item, the automation card ("Edit"), below the status card and the
// scheduled selection.
constexpr int kAffirmationsFromRight = 280, kAutomationY = 417;
constexpr Box kJournalStatus{0, 100, 280, 400};

// The wellbeing page's places and waits over the shared session.
struct Session : WellbeingSession {
  Box first_grid() const { return {kGridX0, kGridY0, static_cast<int>(width) / 2 - kGridFromMiddle, kGridY1}; }
  // The pointer where it changes nothing it is over (no hover in a picture
  // compared across steps).
  void rest_pointer() const {
    command(std::to_string(middle()) + " " + std::to_string(static_cast<int>(height) - kRestFromBottom));
  }
  // The habit rows with their answers: the bands in their colours come with
  // the habits, the answered days only once the first window of logs is
  // merged, which the window draws a while after the services answered it.
  bool rows_answered() const {
    return pixels(all(), kStretch) > 3000 && pixels(all(), kWater) > 3000 && pixels(all(), kRead) > 3000 &&
           pixels(all(), kWaterAnswered) > 500;
  }
  // The journal editor with its day loaded: its frame reaches the button row.
  bool editor_loaded() const {
    const int x0 = middle() - kEditorEdgeFromMiddle;
    return pixels({x0, kButtonsY - 10, x0 + kEditorEdgeWidth, kButtonsY + 10}, Rgb{255, 255, 255}) >= 150;
  }
  // A tap at (x, y) that opens the journal editor, then the editor once its
  // day is loaded (a press before then lands beside the short loading box).
  // With `attempts` above 1 the tap is made again when no editor came (a
  // list still loading can take the tap and then change by itself).
  bool open_editor(int x, int y, int attempts = 1) {
    for (int i = 0; i < attempts; ++i) {
      const std::vector<std::uint8_t> before = band(all());
      if (click_until(x, y, [&] { return band(all()) != before; }) &&
          settle([&] { return editor_loaded(); }, attempts > 1 ? 50 : 300)) {
        return true;
      }
    }
    return false;
  }
};

const std::string kBootstrap = "POST VAPI_GetMyWellbeingBootstrap 200";
const std::string kWindows = "POST VAPI_LoadMyWellbeingWindows 200";
const std::string kPut = "POST VAPI_PutMyThreeGoodThings 200 Success";
const std::string kPutDropped = "POST VAPI_PutMyThreeGoodThings 200 dropped";
const std::string kSync = "POST VAPI_SyncMyWellbeing 200 Success";
const std::string kCreate = "POST VAPI_CreateWellbeingHabit 200";
const std::string kPreview = "POST VAPI_PreviewMyAffirmation 200";
const std::string kAutomationRead = "POST VAPI_GetMyAffirmationAutomation 200 Success";
const std::string kAutomation = "POST VAPI_SetMyAffirmationAutomation 200 Success";

// The page's steps up to the journal day opened again; with `offline` then
// the change lost offline, kept, counted and drained.
void run_steps(Display* d, const fs::path& root, bool offline) {
  Session s;
  if (!s.start(d, root, offline ? "wellbeing-offline" : "wellbeing")) return s.end();

  // The app menu's Wellbeing: the three rows, each band in its colour.
  check(s.survey_closed(), "the feature survey was not shown and closed");
  check(s.settle(), "the month page did not settle");
  const std::vector<std::uint8_t> month = s.band(s.all());
  check(s.click_until(kMenuX, kMenuY, [&] { return s.band(s.all()) != month; }), "the menu did not open");
  s.click(kWellbeingRowX, kWellbeingRowY);
  check(s.log_reaches(kBootstrap, 1), "the wellbeing page asked for no Bootstrap");
  check(s.log_reaches(kWindows, 1), "the wellbeing page loaded no windows");
  check(s.settle([&] { return s.rows_answered(); }), "the habit rows do not show the three habits and their answers");
  s.keep("rows");

  // A sideways swipe turns the first grid to its history; the rest stays.
  const std::vector<std::uint8_t> grid = s.band(s.first_grid());
  const Box rest{static_cast<int>(s.width) / 2 + 20, 150, static_cast<int>(s.width), static_cast<int>(s.height)};
  const std::vector<std::uint8_t> others = s.band(rest);
  s.drag(static_cast<int>(s.width) / 4 + 60, 343, -160, 2);
  check(s.settle([&] { return s.band(s.first_grid()) != grid; }), "the swipe did not turn the first grid");
  check(s.band(rest) == others, "the swipe over the first grid changed the other rows");
  const std::vector<std::uint8_t> history = s.band(s.first_grid());
  s.keep("history");

  // A shorter window, then a vertical drag from the first grid: the list
  // scrolls, the grid keeps its history page.
  check(s.resize(s.width, kShortHeight), "the window did not take its new height");
  const int band_top = s.first_row_of(kStretch);
  check(band_top > 0, "no band of the first habit in the short window");
  s.drag(static_cast<int>(s.width) / 4, 330, 0, -120);
  check(s.settle([&] { return s.first_row_of(kStretch) < band_top - 40 || s.first_row_of(kStretch) == -1; }),
        "a vertical drag over a grid did not scroll the list");
  check(s.band(s.first_grid()) != history, "the list did not move under the grid");
  s.keep("scrolled");

  // The journal: today's editor from the add button, typed and saved.
  s.click(s.from_right(kJournalFromRight), kHeaderY);
  check(s.settle(), "the journal did not settle");
  s.rest_pointer();
  check(s.settle(), "the journal did not settle");
  const std::vector<std::uint8_t> journal = s.band(s.all());
  check(s.open_editor(s.from_right(kAddFromRight), kHeaderY), "the add button opened no editor");
  s.click(s.middle(), kFieldY);
  Session::type("Sunny walk");
  s.click(s.middle() + kSaveFromMiddle, kButtonsY);
  check(s.log_reaches(kPut, 1), "saving the journal day sent no put");
  s.rest_pointer();
  check(s.settle([&] { return s.band(s.all()) != journal; }), "the journal did not settle after the save");
  s.keep("journal-saved");
  // The saved day opens its editor again; Cancel closes it.
  const std::vector<std::uint8_t> list = s.band(s.all());
  check(s.open_editor(kDayX, kDayY), "the saved day opened no editor");
  s.keep("day-editor");
  s.click(s.middle() - kCancelFromMiddle, kButtonsY);
  s.rest_pointer();
  check(s.settle([&] { return s.band(s.all()) == list; }), "Cancel did not bring the list back as it was");
  if (!offline) return s.end();
  const std::vector<std::uint8_t> status = s.band(kJournalStatus);

  // Offline: a save of the day is sent, lost, kept and counted; online, it
  // drains.
  s.console("wellbeing-offline");
  check(s.open_editor(kDayX, kDayY), "the day opened no editor offline");
  s.click(s.middle(), kSavedFieldY);
  Session::key("End");
  Session::type(" offline");
  s.click(s.middle() + kSaveFromMiddle, kButtonsY);
  s.rest_pointer();
  check(s.settle([&] { return s.band(kJournalStatus) != status; }), "offline, the status card did not count the change");
  s.keep("pending");
  // The card counts the change as soon as it is kept, maybe before its put
  // has reached the services: wait for the lost put before going online.
  check(s.log_reaches(kPutDropped, 1), "offline, the save was not sent");
  check(s.log_count(kPut) == 1, "offline, a put was answered");
  s.console("wellbeing-online");
  // Back online the outbox sends it when its back-off (30 s) is over: the
  // program wakes itself then, with no input meanwhile.
  check(s.log_reaches(kPut, 2, 1800), "back online, the kept change was not sent");
  check(s.log_count(kPutDropped) == 1, "the lost change was sent again before its back-off was over");
  check(s.settle([&] { return s.band(kJournalStatus) == status; }), "after the drain the status card still counts");
  s.keep("drained");
  // Another device answers a habit: its change push makes the program sync.
  const std::size_t syncs = s.log_count(kSync);
  s.console("wellbeing-answer 1");
  check(s.log_reaches(kSync, syncs + 1), "the change push from another device brought no sync");
  s.end();
}

void run_case(Display* d, const fs::path& root) { run_steps(d, root, false); }
void run_offline_case(Display* d, const fs::path& root) { run_steps(d, root, true); }

// Affirmations: the automation card opens its editor; Preview asks the
// services for the text of the chosen date and Save sends the automation
// once; the editor closes by itself once the change is recorded.
void run_affirmations(Display* d, const fs::path& root) {
  Session s;
  if (!s.start(d, root, "affirmations")) return s.end();

  check(s.survey_closed(), "the feature survey was not shown and closed");
  check(s.settle(), "the month page did not settle");
  const std::vector<std::uint8_t> month = s.band(s.all());
  check(s.click_until(kMenuX, kMenuY, [&] { return s.band(s.all()) != month; }), "the menu did not open");
  s.click(kWellbeingRowX, kWellbeingRowY);
  check(s.log_reaches(kWindows, 1), "the wellbeing page loaded no windows");
  check(s.settle([&] { return s.pixels(s.all(), kRead) > 3000; }), "the habit rows did not show");
  check(s.resize(s.width, kShortHeight), "the window did not take its new height");
  const std::vector<std::uint8_t> habits = s.band(s.all());
  check(s.click_until(s.from_right(kAffirmationsFromRight), kHeaderY, [&] { return s.band(s.all()) != habits; }),
        "Affirmations did not show the affirmations");
  check(s.log_reaches(kAutomationRead, 1), "the affirmations read no automation");
  s.rest_pointer();
  check(s.settle(), "the affirmations did not settle");
  s.keep("affirmations");
  check(s.open_editor(kDayX, kAutomationY, 3), "the automation card opened no editor");
  s.keep("affirmation-editor");
  s.click(s.middle(), kButtonsY);
  check(s.log_reaches(kPreview, 1), "Preview asked the services for nothing");
  check(s.settle(), "the editor did not settle after the preview");
  s.keep("affirmation-preview");
  check(s.log_count(kAutomation) == 0, "Preview saved the automation");
  s.click(s.middle() + kSaveFromMiddle, kButtonsY);
  check(s.log_reaches(kAutomation, 1), "Save did not send the automation");
  s.rest_pointer();
  check(s.settle([&] { return !s.editor_loaded(); }), "the editor did not close after the save");
  s.keep("affirmation-saved");
  check(s.log_count(kAutomation) == 1, "the automation was sent more than once");
  s.end();
}

// The middle of the pixels near `c` in the window; none when fewer than 400.
std::optional<std::pair<int, int>> middle_of(const Session& s, Rgb c) {
  long sx = 0, sy = 0, n = 0;
  for (int y = 0; y < static_cast<int>(s.height); ++y)
    for (int x = 0; x < static_cast<int>(s.width); ++x)
      if (pixels_near(s.page, s.width, x, y, x + 1, y + 1, c.r, c.g, c.b) == 1) {
        sx += x;
        sy += y;
        ++n;
      }
  if (n < 400) return std::nullopt;
  return std::make_pair(static_cast<int>(sx / n), static_cast<int>(sy / n));
}

// "New Habit" on the habits opens the suggested habits with their pictures;
// a tap on Exercise sends the creation, the dialog closes by itself and the
// list shows one row more once the flush's reply is merged.
void run_new_habit(Display* d, const fs::path& root) {
  Session s;
  if (!s.start(d, root, "new-habit")) return s.end();

  check(s.survey_closed(), "the feature survey was not shown and closed");
  check(s.settle(), "the month page did not settle");
  check(open_app_menu(s), "the menu did not open");
  s.click(kWellbeingRowX, kWellbeingRowY);
  check(s.log_reaches(kWindows, 1), "the wellbeing page loaded no windows");
  // The rows with their answers, so the list changes afterwards only by
  // the new habit.
  check(s.settle([&] { return s.rows_answered(); }), "the habit rows did not show with their answers");
  const std::vector<std::uint8_t> rows = s.band(s.all());
  s.keep("before");

  // The suggestions' pictures: the exercise picture's orange.
  constexpr Rgb kExerciseOrange{0xE0, 0x69, 0x3A};
  check(s.click_until(s.from_right(kAddFromRight), kHeaderY, [&] { return middle_of(s, kExerciseOrange).has_value(); }),
        "New Habit did not show the suggested habits' pictures");
  s.keep("presets");
  const std::optional<std::pair<int, int>> exercise = middle_of(s, kExerciseOrange);
  if (!exercise) return s.end();
  s.click(exercise->first, exercise->second);
  check(s.log_reaches(kCreate, 1), "the tap on Exercise sent no creation");
  check(s.settle([&] { return !middle_of(s, kExerciseOrange).has_value(); }), "the dialog did not close by itself");
  check(s.settle([&] { return s.band(s.all()) != rows; }), "the list does not show the new habit");
  s.keep("created");
  check(s.log_count(kCreate) == 1, "the creation was sent more than once");
  s.end();
}

}  // namespace

int main(int argc, char** argv) {
  return run_cases(argc, argv, "demo-wellbeing-scenario",
                   {{"wellbeing", run_case}, {"wellbeing-offline", run_offline_case}, {"new-habit", run_new_habit},
                    {"affirmations", run_affirmations}});
}
