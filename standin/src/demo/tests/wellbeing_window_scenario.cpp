// demo-wellbeing-scenario: the wellbeing page as a person sees it in
// scripts/run.sh --standin, on a private X server: the real program against
// the real tovra-standin with the demo account's three habits (blue
// "Stretch in the morning", yellow "Drink water", green "Read") and their
// logs, driven with xdotool and checked on what the window draws and on the
// services' request log.
// - The app menu's Wellbeing shows the habit rows, each band in its habit's
//   colour, after the Bootstrap and the window loads.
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
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

// With Xlib's headers, after the project's.
#include "demo/tests/demo_run.hpp"

using namespace daxo::standin::demo::testing;

namespace {

struct Rgb {
  int r, g, b;
};
// The demo habits' colours (standin/src/demo/demo_services.cpp).
constexpr Rgb kStretch{0x1A, 0x73, 0xE8}, kWater{0xF9, 0xE7, 0x9F}, kRead{0x2E, 0x7D, 0x32};

struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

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

struct Session {
  Display* d = nullptr;
  Setup setup;
  Start run;
  Window w = 0;
  unsigned width = 0, height = 0;
  std::vector<std::uint8_t> page;
  int shots = 0;

  std::size_t log_count(const std::string& line) const {
    const std::string text = read_text(run.err);
    std::size_t n = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }
  bool log_reaches(const std::string& line, std::size_t count, int polls = 600) const {
    return poll([&] { return log_count(line) >= count; }, polls, std::chrono::milliseconds(100));
  }
  void keep(const std::string& step) {
    const char* dir = std::getenv("DAXO_SHELL_SHOTS");
    if (!page.empty() && dir && *dir) {
      char n[16];
      std::snprintf(n, sizeof n, "%02d", ++shots);
      (void)daxo::golden::write_png_rgba(std::string(dir) + "/wellbeing-" + n + "-" + step + ".png", width, height,
                                         page);
    }
  }
  bool settle(const std::function<bool()>& ok = [] { return true; }, int polls = 300) {
    return settle_window(d, w, width, height, page, ok, polls);
  }
  Box clip(Box b) const {
    return {std::max(0, b.x0), std::max(0, b.y0), std::min(static_cast<int>(width), b.x1),
            std::min(static_cast<int>(height), b.y1)};
  }
  Box all() const { return {0, 0, static_cast<int>(width), static_cast<int>(height)}; }
  Box first_grid() const { return {kGridX0, kGridY0, static_cast<int>(width) / 2 - kGridFromMiddle, kGridY1}; }
  int from_right(int x) const { return static_cast<int>(width) - x; }
  int middle() const { return static_cast<int>(width) / 2; }
  std::size_t pixels(Box b, Rgb c) const {
    b = clip(b);
    if (page.empty() || b.x1 <= b.x0 || b.y1 <= b.y0) return 0;
    return pixels_near(page, width, b.x0, b.y0, b.x1, b.y1, c.r, c.g, c.b);
  }
  // The first row from the top with at least 100 pixels of `c`; -1: none.
  int first_row_of(Rgb c) const {
    for (int y = 0; y < static_cast<int>(height); ++y)
      if (pixels({0, y, static_cast<int>(width), y + 1}, c) >= 100) return y;
    return -1;
  }
  std::vector<std::uint8_t> band(Box b) const {
    b = clip(b);
    std::vector<std::uint8_t> out;
    for (int y = b.y0; y < b.y1; ++y) {
      const std::uint8_t* p = &page[(static_cast<std::size_t>(y) * width + b.x0) * 4];
      out.insert(out.end(), p, p + static_cast<std::size_t>(b.x1 - b.x0) * 4);
    }
    return out;
  }
  void command(const std::string& tail) const {
    (void)std::system(("xdotool mousemove --window " + std::to_string(w) + " " + tail).c_str());
  }
  void click(int x, int y) const { command(std::to_string(x) + " " + std::to_string(y) + " click 1"); }
  // The pointer where it changes nothing it is over (no hover in a picture
  // compared across steps).
  void rest_pointer() const { command(std::to_string(middle()) + " " + std::to_string(static_cast<int>(height) - kRestFromBottom)); }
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
  bool click_until(int x, int y, const std::function<bool()>& ok) {
    for (int i = 0; i < 3; ++i) {
      click(x, y);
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
  // A new account's feature survey opens once, when no other overlay is
  // open: after the start settled it can still come and take a press. Waits
  // until the program has recorded the survey as shown, then closes it (an
  // Escape on the month page changes nothing) until the month page shows.
  bool survey_closed() {
    const std::shared_ptr<daxo::quorrel_app::native_services::SecureStorage> storage =
        daxo::standin::demo::profile_secure_storage(setup.data / "tovracal-demo/home");
    if (!storage) return false;
    std::string user;
    std::string metadata;
    const bool shown = poll(
        [&] {
          if (user.empty()) {
            auto checkpoint = zr::read_checkpoint(*storage);
            if (!checkpoint.ok() || !checkpoint->has_value()) return false;
            user = (*checkpoint)->user_uuid;
          }
          auto stored = storage->read("tovracal.user_metadata." + user);
          metadata = stored.ok() && stored->has_value() ? **stored : std::string();
          return metadata.find("feature_feedback_opened") != std::string::npos;
        },
        600, std::chrono::milliseconds(100));
    if (!shown) return false;
    for (int i = 0; i < 5; ++i) {
      close_survey(w);
      if (settle([&] { return grid_lines(page, width, height) >= 5; }, 25)) return true;
    }
    return false;
  }
  void console(const std::string& line) const {
    const std::string text = line + "\n";
    (void)!::write(run.console, text.data(), text.size());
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
  s.d = d;
  const std::optional<Window> window = start_on_month_page(d, root, "wellbeing", s.setup, s.run);
  const auto end = [&] { check(stop_run(s.run) >= 0, "run.sh did not end on SIGTERM"); };
  if (!window) return end();
  s.w = *window;

  // The app menu's Wellbeing: the three rows, each band in its colour.
  check(s.survey_closed(), "the feature survey was not shown and closed");
  check(s.settle(), "the month page did not settle");
  const std::vector<std::uint8_t> month = s.band(s.all());
  check(s.click_until(kMenuX, kMenuY, [&] { return s.band(s.all()) != month; }), "the menu did not open");
  s.click(kWellbeingRowX, kWellbeingRowY);
  check(s.log_reaches(kBootstrap, 1), "the wellbeing page asked for no Bootstrap");
  check(s.log_reaches(kWindows, 1), "the wellbeing page loaded no windows");
  check(s.settle([&] {
    return s.pixels(s.all(), kStretch) > 3000 && s.pixels(s.all(), kWater) > 3000 && s.pixels(s.all(), kRead) > 3000;
  }),
        "the habit rows do not show the three habits' colours");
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
  (void)std::system(("xdotool windowsize " + std::to_string(s.w) + " " + std::to_string(s.width) + " " +
                     std::to_string(kShortHeight))
                        .c_str());
  check(s.settle([&] { return static_cast<int>(s.height) == kShortHeight; }), "the window did not take its new height");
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
  (void)std::system("xdotool type --delay 30 'Sunny walk'");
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
  if (!offline) return end();
  const std::vector<std::uint8_t> status = s.band(kJournalStatus);

  // Offline: a save of the day is sent, lost, kept and counted; online, it
  // drains.
  s.console("wellbeing-offline");
  check(s.open_editor(kDayX, kDayY), "the day opened no editor offline");
  s.click(s.middle(), kSavedFieldY);
  (void)std::system("xdotool key End type --delay 30 ' offline'");
  s.click(s.middle() + kSaveFromMiddle, kButtonsY);
  s.rest_pointer();
  check(s.settle([&] { return s.band(kJournalStatus) != status; }), "offline, the status card did not count the change");
  s.keep("pending");
  check(s.log_count(kPutDropped) >= 1, "offline, the save was not sent");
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
  end();
}

void run_case(Display* d, const fs::path& root) { run_steps(d, root, false); }
void run_offline_case(Display* d, const fs::path& root) { run_steps(d, root, true); }

// Affirmations: the automation card opens its editor; Preview asks the
// services for the text of the chosen date and Save sends the automation
// once; the editor closes by itself once the change is recorded.
void run_affirmations(Display* d, const fs::path& root) {
  Session s;
  s.d = d;
  const std::optional<Window> window = start_on_month_page(d, root, "affirmations", s.setup, s.run);
  const auto end = [&] { check(stop_run(s.run) >= 0, "run.sh did not end on SIGTERM"); };
  if (!window) return end();
  s.w = *window;

  check(s.survey_closed(), "the feature survey was not shown and closed");
  check(s.settle(), "the month page did not settle");
  const std::vector<std::uint8_t> month = s.band(s.all());
  check(s.click_until(kMenuX, kMenuY, [&] { return s.band(s.all()) != month; }), "the menu did not open");
  s.click(kWellbeingRowX, kWellbeingRowY);
  check(s.log_reaches(kWindows, 1), "the wellbeing page loaded no windows");
  check(s.settle([&] { return s.pixels(s.all(), kRead) > 3000; }), "the habit rows did not show");
  (void)std::system(("xdotool windowsize " + std::to_string(s.w) + " " + std::to_string(s.width) + " " +
                     std::to_string(kShortHeight))
                        .c_str());
  check(s.settle([&] { return static_cast<int>(s.height) == kShortHeight; }), "the window did not take its new height");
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
  end();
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
  s.d = d;
  const std::optional<Window> window = start_on_month_page(d, root, "new-habit", s.setup, s.run);
  const auto end = [&] { check(stop_run(s.run) >= 0, "run.sh did not end on SIGTERM"); };
  if (!window) return end();
  s.w = *window;

  check(s.survey_closed(), "the feature survey was not shown and closed");
  check(s.settle(), "the month page did not settle");
  check(open_app_menu(s), "the menu did not open");
  s.click(kWellbeingRowX, kWellbeingRowY);
  check(s.log_reaches(kWindows, 1), "the wellbeing page loaded no windows");
  check(s.settle([&] { return s.pixels(s.all(), kRead) > 3000; }), "the habit rows did not show");
  const std::vector<std::uint8_t> rows = s.band(s.all());
  s.keep("before");

  // The suggestions' pictures: the exercise picture's orange.
  constexpr Rgb kExerciseOrange{0xE0, 0x69, 0x3A};
  check(s.click_until(s.from_right(kAddFromRight), kHeaderY, [&] { return middle_of(s, kExerciseOrange).has_value(); }),
        "New Habit did not show the suggested habits' pictures");
  s.keep("presets");
  const std::optional<std::pair<int, int>> exercise = middle_of(s, kExerciseOrange);
  if (!exercise) return end();
  s.click(exercise->first, exercise->second);
  check(s.log_reaches(kCreate, 1), "the tap on Exercise sent no creation");
  check(s.settle([&] { return !middle_of(s, kExerciseOrange).has_value(); }), "the dialog did not close by itself");
  check(s.settle([&] { return s.band(s.all()) != rows; }), "the list does not show the new habit");
  s.keep("created");
  check(s.log_count(kCreate) == 1, "the creation was sent more than once");
  end();
}

}  // namespace

int main(int argc, char** argv) {
  return run_cases(argc, argv, "demo-wellbeing-scenario",
                   {{"wellbeing", run_case}, {"wellbeing-offline", run_offline_case}, {"new-habit", run_new_habit},
                    {"affirmations", run_affirmations}});
}
