// demo-bad-input-scenario: faults under bad input as a person meets them in
// scripts/run.sh --standin, on a private X server: the real program against
// the real tovra-standin, driven with xdotool and checked on what the window
// draws, on the services' request log and console, and on the files the
// program and the services keep.
// - (case "store-set-aside") The wellbeing page stores its view; between two
//   starts a page of the store is overwritten, so SQLite finds the file
//   malformed. The next start sets the file aside (kept as it was), fills the
//   view again from the service, saves it to a new store and says so on one
//   status line (no "Could not save…"); the start after that reads the new
//   store: no Bootstrap and no status line.
// - (case "check-in-kept") "Answer today" on the water habit, a number and a
//   note typed, Save while the outbox's journal cannot be written (a folder
//   stands where its file goes): the dialog shows the error above the draft,
//   the typed number still in its field; with the journal writable again,
//   Save sends it once and the services store the number and the note.
// - (case "timer-clock") "Manage habits", "Read", "Timer", "Start timer",
//   Save: the timer's elapsed time starts at zero hours (the services stamp
//   it with their clock, which the console's record shows).
// - (case "refused-account") On a signed-out start, "Create Account" with a
//   three-character password: the services refuse it, the dialog tells why,
//   and after Close the create-account page is still there with the typed
//   address; no account is stored. Longer passwords then create the account
//   and lead through its names, code and public identity to the month page;
//   its own profile holds none of the demo account's details.
// Every wait is a bounded number of short polls, each for a real event (a
// settled window picture, a log line, a file). With DAXO_SHELL_SHOTS set to a
// folder the pictures of each step are kept there as PNG files. Exits 0 when
// every check held.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "demo/demo_seed.hpp"
#include "demo/demo_state.hpp"
#include "quorrel_base/wall_clock.hpp"

// With Xlib's headers, after the project's.
#include "demo/tests/wellbeing_session.hpp"

using namespace daxo::standin::demo::testing;

namespace {

// The demo habits' band colours (standin/src/demo/demo_services.cpp).
constexpr Rgb kStretch{0x1A, 0x73, 0xE8}, kWater{0xF9, 0xE7, 0x9F}, kRead{0x2E, 0x7D, 0x32};

// Places in the window (logical pixels from its top left; the title bar is
// drawn by the program): the app menu and its Wellbeing row and the own
// profile card; on a habit row, "Answer today" from the right edge and below
// the band's top.
constexpr int kMenuX = 24, kMenuY = 63, kWellbeingRowX = 85, kWellbeingRowY = 268, kProfileX = 189, kProfileY = 98;
constexpr int kAnswerFromRight = 284, kAnswerBelowBand = 245;
// The check-in form, from its card's top and bottom: the value field, the
// note, Save; the value field's box from the bottom (where it stays when the
// error line above the form makes the card taller).
constexpr int kValueBelowTop = 142, kNoteBelowTop = 235, kSaveAboveBottom = 36, kValueBoxAboveBottom = 318,
              kValueBoxHeight = 26;
// "History range" (from the right), "Manage habits" and in it (from the
// window's middle) the habit choice, its third choice ("Read"), Timer; in the
// timer dialog (from the middle) the action field, its second choice below
// it, Save.
constexpr int kHeaderY = 63, kHistoryFromRight = 163, kManageBelowMiddle = 55, kChoiceY = 55, kReadChoiceY = 183,
              kTimerX = 71, kTimerY = 105, kActionY = 32, kSecondChoiceBelow = 86, kTimerSaveY = 126;
// The sign-in and account pages, from the window's middle: "Create Account"
// on the sign-in page; on the create-account page the address, the two
// passwords and its button; the names and their button; the code and
// Submit; the public identity's two fields and its Save (right of the
// middle); the error dialog's Close.
constexpr int kCreateOnSignInY = 268, kEmailY = 18, kPasswordY = 64, kConfirmY = 110, kCreateY = 156;
constexpr int kFirstNameY = 42, kLastNameY = 88, kNamesSaveY = 134, kCodeY = 28, kSubmitY = 74;
constexpr int kDisplayNameY = -22, kUsernameY = 24, kIdentitySaveX = 98, kIdentitySaveY = 117, kCloseY = 41;
// The own profile page: the name, headline, telephone, website fields and
// the description (rows), 608 px wide in the middle.
constexpr int kProfileHalfWidth = 300;
constexpr Box kNameRows{0, 326, 0, 358}, kHeadlineRows{0, 380, 0, 412}, kTelephoneRows{0, 434, 0, 466},
    kWebsiteRows{0, 488, 0, 520}, kDescriptionRows{0, 596, 0, 708};

const std::string kBootstrap = "POST VAPI_GetMyWellbeingBootstrap 200";
const std::string kWindows = "POST VAPI_LoadMyWellbeingWindows 200";
const std::string kPutLog = "POST VAPI_PutWellbeingHabitLog 200 Success";
const std::string kList = "POST VAPI_ListMyWellbeingHabits 200";
const std::string kGetHabit = "POST VAPI_GetMyWellbeingHabit 200";
const std::string kStartTimer = "POST VAPI_StartWellbeingTimer 200 Success";

// The demo account's user UUID, as seeded.
std::string demo_user_uuid() {
  auto seed = daxo::standin::demo::parse_seed(daxo::standin::demo::builtin_seed_text());
  return seed.ok() && !seed->users.empty() ? seed->users.front().uuid : std::string();
}

// What a shell command prints on its standard output and error.
std::string shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return "<no shell>";
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}
std::string sqlite(const fs::path& file, const std::string& sql) {
  return shell("sqlite3 -batch '" + file.string() + "' \"" + sql + "\"");
}

// A picture's pixel is ink of a text (dark grey or black on a light ground).
bool dark_at(const ScenarioSession& s, int x, int y) {
  const std::uint8_t* p = &s.page[(static_cast<std::size_t>(y) * s.width + static_cast<std::size_t>(x)) * 4];
  // Text of the pages and of filled fields is at most (113, 113, 113); a
  // field's placeholder is lighter (112, 122, 133).
  return std::max({p[0], p[1], p[2]}) < 120;
}
// The box of the dark ink within `b` (x1 < x0 when there is none).
Box ink_box(const ScenarioSession& s, Box b) {
  b = s.clip(b);
  Box ink{b.x1, b.y1, b.x0 - 1, b.y0 - 1};
  for (int y = b.y0; y < b.y1; ++y)
    for (int x = b.x0; x < b.x1; ++x)
      if (dark_at(s, x, y)) {
        ink.x0 = std::min(ink.x0, x), ink.y0 = std::min(ink.y0, y);
        ink.x1 = std::max(ink.x1, x), ink.y1 = std::max(ink.y1, y);
      }
  return ink;
}
std::size_t dark_pixels(const ScenarioSession& s, Box b) {
  b = s.clip(b);
  std::size_t n = 0;
  for (int y = b.y0; y < b.y1; ++y)
    for (int x = b.x0; x < b.x1; ++x) n += dark_at(s, x, y) ? 1 : 0;
  return n;
}

// Any ink on a white field: a pixel no longer near white.
std::size_t inked_pixels(const ScenarioSession& s, Box b) {
  b = s.clip(b);
  std::size_t n = 0;
  for (int y = b.y0; y < b.y1; ++y)
    for (int x = b.x0; x < b.x1; ++x) {
      const std::uint8_t* p = &s.page[(static_cast<std::size_t>(y) * s.width + static_cast<std::size_t>(x)) * 4];
      n += std::max({p[0], p[1], p[2]}) < 200 ? 1 : 0;
    }
  return n;
}


struct Session : WellbeingSession {
  // Stops this start of run.sh once (a stopped start is not signalled again).
  void end() {
    if (run.pid <= 0) return;
    check(stop_run(run) >= 0, name + ": run.sh did not end on SIGTERM");
    run.pid = -1;
  }
  fs::path profile() const { return setup.data / "tovracal-demo/home"; }
  // The wellbeing store of the demo account: the one SQLite file of its
  // folder (none before the page stored anything).
  std::optional<fs::path> store() const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(profile() / ".local/share/tovracal-rust/wellbeing", ec))
      if (entry.path().extension() == ".sqlite3") return entry.path();
    return std::nullopt;
  }
  // Another start of run.sh on the same folders (the demo state, the
  // profile and its stored session kept). The program comes back on the
  // page it showed last (the wellbeing page): false when no window came.
  bool restart() {
    end();
    run = start_run(setup, name, {"--standin"});
    std::optional<Window> window;
    const bool shown = poll([&] { return (window = find_window(d, DefaultRootWindow(d), "tovra.cal")).has_value(); },
                            2400);
    check(shown, name + ": the program showed no window again");
    if (!window) return false;
    w = *window;
    return true;
  }
  // The app menu's Wellbeing: the three habit rows after the window loads.
  // After a restart the program opens the page by itself (its last page):
  // its first window load is waited for first.
  bool open_wellbeing(bool survey) {
    if (survey) check(survey_closed(), name + ": the feature survey was not shown and closed");
    if (!survey) (void)log_reaches(kWindows, 1, 300);
    for (int attempt = 0; attempt < 4 && log_count(kWindows) == 0; ++attempt) {
      check(settle(), name + ": the month page did not settle");
      const std::vector<std::uint8_t> month = band(all());
      (void)click_until(kMenuX, kMenuY, [&] { return band(all()) != month; });
      click(kWellbeingRowX, kWellbeingRowY);
      if (log_reaches(kWindows, 1, 100)) break;
      close_survey(w);
    }
    check(log_reaches(kWindows, 1), name + ": the wellbeing page loaded no windows");
    const bool rows = settle([&] {
      return pixels(all(), kStretch) > 3000 && pixels(all(), kWater) > 3000 && pixels(all(), kRead) > 3000;
    });
    check(rows, name + ": the habit rows did not show");
    return rows;
  }
  // The habits' status line, below the last habit card: the box of its
  // text's ink (x1 < x0 when it has none).
  Box status_ink() const {
    const int read_band = first_row_of(kRead);
    return ink_box(*this, {0, read_band + 300, static_cast<int>(width), static_cast<int>(height) - 6});
  }
  // A console line, then its answer in the log (the line that ends it).
  std::string console_answer(const std::string& line, const std::string& last_line_part) {
    const std::size_t before = err().size();
    console(line);
    std::string answer;
    (void)poll(
        [&] {
          const std::string text = err();
          answer = text.size() > before ? text.substr(before) : std::string();
          return contains(answer, last_line_part);
        },
        300, std::chrono::milliseconds(100));
    return answer;
  }
};

// ----- store-set-aside -------------------------------------------------------

// The wellbeing store found malformed at a start: set aside, filled again,
// told once; the next start reads the new store.
void run_store_set_aside(Display* d, const fs::path& root) {
  Session s;
  if (!s.start(d, root, "store-set-aside")) return s.end();
  if (!s.open_wellbeing(true)) return s.end();
  std::optional<fs::path> store;
  check(poll(
            [&] {
              store = s.store();
              return store && std::atoi(sqlite(*store, "SELECT count(*) FROM snapshot;").c_str()) > 0;
            },
            300, std::chrono::milliseconds(100)),
        "store-set-aside: the page stored no view");
  check(s.status_ink().x1 < s.status_ink().x0, "store-set-aside: a status line shows on the first start");
  s.keep("stored");
  if (!store) return s.end();

  // Between the starts the snapshot table's root page is overwritten:
  // SQLite itself calls the file malformed.
  s.end();
  (void)sqlite(*store, "PRAGMA wal_checkpoint(TRUNCATE);");
  const int page = std::atoi(sqlite(*store, "SELECT rootpage FROM sqlite_master WHERE name='snapshot';").c_str());
  const int size = std::atoi(sqlite(*store, "PRAGMA page_size;").c_str());
  check(page > 1 && size > 0, "store-set-aside: the store has no snapshot table");
  {
    std::fstream file(*store, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(page - 1) * size);
    file << std::string(static_cast<std::size_t>(size), '\xa5');
  }
  check(contains(sqlite(*store, "SELECT count(payload) FROM snapshot;"), "malformed"),
        "store-set-aside: SQLite does not find the damaged store malformed");
  const std::string damaged = read_text(*store);

  // The next start: set aside as it was, the view filled from the service
  // and saved to a new store, one status line that says so.
  if (!s.restart() || !s.open_wellbeing(false)) return s.end();
  check(s.log_reaches(kBootstrap, 1), "store-set-aside: the view was not filled again from the service");
  check(read_text(store->string() + ".unreadable") == damaged,
        "store-set-aside: the damaged store was not set aside as it was");
  check(poll([&] { return std::atoi(sqlite(*store, "SELECT count(*) FROM snapshot;").c_str()) > 0; }, 300,
             std::chrono::milliseconds(100)),
        "store-set-aside: the filled view was not saved to a new store");
  check(sqlite(*store, "PRAGMA integrity_check;") == "ok\n", "store-set-aside: the new store is not sound");
  // The status line: the notice on one line. The save failure's text
  // ("Could not save. Your draft is retained; try again. (storage)") is 353 px
  // of ink wide; the notice is about 410 px.
  Box ink;
  check(s.settle([&] {
    ink = s.status_ink();
    return ink.x1 > ink.x0;
  }),
        "store-set-aside: no status line tells of the set-aside store");
  s.keep("set-aside");
  check(ink.y1 - ink.y0 < 24, "store-set-aside: the status line is not one line");
  check(ink.x1 - ink.x0 > 385, "store-set-aside: the status line is not the set-aside notice (its ink is " +
                                    std::to_string(ink.x1 - ink.x0) + " px wide)");

  // The start after: the new store is read, nothing to tell.
  if (!s.restart() || !s.open_wellbeing(false)) return s.end();
  check(s.settle([&] { return s.status_ink().x1 < s.status_ink().x0; }),
        "store-set-aside: a status line still shows on the start after");
  check(s.log_count(kBootstrap) == 0, "store-set-aside: the start after did not read the new store");
  s.keep("read-again");
  s.end();
}

// ----- check-in-kept -------------------------------------------------------

// A check-in whose save fails on this device: the draft stays on screen
// under the error; once the journal can be written, Save sends it once.
void run_check_in_kept(Display* d, const fs::path& root) {
  Session s;
  if (!s.start(d, root, "check-in-kept")) return s.end();
  if (!s.open_wellbeing(true)) return s.end();
  const int band = s.first_row_of(kWater);
  check(band > 0, "check-in-kept: no band of the water habit");
  // The card's middle column: between the two habit columns, whose white
  // card bodies it misses once the dialog has closed.
  const int column = s.middle();
  std::optional<std::pair<int, int>> card;
  const auto form = [&](int at_least) {
    return (card = s.dialog_rows(column)).has_value() && card->second - card->first > at_least;
  };
  check(s.click_until(s.from_right(kAnswerFromRight), band + kAnswerBelowBand, [&] { return form(0); }),
        "check-in-kept: Answer today opened no check-in");
  check(s.settle([&] { return form(300); }), "check-in-kept: the check-in form did not come up");
  if (!card) return s.end();
  s.click(s.middle(), card->first + kValueBelowTop);
  Session::type("5");
  s.click(s.middle(), card->first + kNoteBelowTop);
  Session::type("after lunch");
  check(s.settle(), "check-in-kept: the typed form did not settle");
  s.keep("typed");
  const std::pair<int, int> typed = *card;
  const Box value_box{s.middle() - 100, typed.second - kValueBoxAboveBottom, s.middle() + 100,
                      typed.second - kValueBoxAboveBottom + kValueBoxHeight};
  const std::vector<std::uint8_t> value = s.band(value_box);
  check(inked_pixels(s, value_box) > 8, "check-in-kept: the typed number does not show in its field");

  // The outbox's journal cannot be written: a folder where its file goes
  // (the file, when there is one, is kept beside it).
  const std::string user = demo_user_uuid();
  const fs::path journal = ns::secure_storage_path(daxo::standin::demo::profile_storage_settings(s.profile()),
                                                   "tovracal.wellbeing.pending.v1." + user)
                               .value();
  const fs::path kept = journal.string() + ".kept";
  std::error_code ec;
  if (fs::exists(journal)) fs::rename(journal, kept, ec);
  fs::create_directories(journal / "blocked", ec);
  s.click(s.middle(), typed.second - kSaveAboveBottom);
  // The error above the draft: a taller card whose value field, counted from
  // the bottom, shows the typed number as before.
  const bool shown = s.settle([&] {
    return form(typed.second - typed.first + 10) && s.band(Box{value_box.x0, card->second - kValueBoxAboveBottom,
                                                               value_box.x1, card->second - kValueBoxAboveBottom +
                                                                                 kValueBoxHeight}) == value;
  });
  s.keep("kept");
  check(shown, "check-in-kept: after the failed save the dialog does not show the draft under the error");
  check(s.log_count(kPutLog) == 0, "check-in-kept: the change was sent although it was not recorded");

  // Writable again: Save sends the kept change once, the dialog closes, and
  // the services store the number and the note.
  fs::remove_all(journal, ec);
  if (fs::exists(kept)) fs::rename(kept, journal, ec);
  if (card) s.click(s.middle(), card->second - kSaveAboveBottom);
  check(s.log_reaches(kPutLog, 1), "check-in-kept: Save again sent no habit log");
  check(s.settle([&] { return !s.dialog_rows(column).has_value(); }), "check-in-kept: the check-in did not close");
  s.keep("saved");
  const std::string records = s.console_answer("wellbeing-records entry", " of kind entry");
  check(contains(records, "\"note\":\"after lunch\"") && contains(records, "\"value\":\"5\""),
        "check-in-kept: the services did not store the number and the note: " + records);
  check(s.log_count(kPutLog) == 1, "check-in-kept: the answer was sent more than once");
  s.end();
}

// ----- timer-clock -----------------------------------------------------------

// A stopwatch started from the catalogue: it reads zero hours at its start,
// and the services stamped it with their clock.
void run_timer_clock(Display* d, const fs::path& root) {
  Session s;
  if (!s.start(d, root, "timer-clock")) return s.end();
  if (!s.open_wellbeing(true)) return s.end();
  const int mx = s.middle(), my = static_cast<int>(s.height) / 2;
  const std::vector<std::uint8_t> page = s.band(s.all());
  check(s.click_until(s.from_right(kHistoryFromRight), kHeaderY, [&] { return s.band(s.all()) != page; }),
        "timer-clock: History range did not open");
  s.click(mx, my + kManageBelowMiddle);
  check(s.log_reaches(kList, 1), "timer-clock: Manage habits listed no habits");
  check(s.settle(), "timer-clock: the catalogue did not settle");
  const std::vector<std::uint8_t> listed = s.band(s.all());
  check(s.click_until(mx, my + kChoiceY, [&] { return s.band(s.all()) != listed; }), "timer-clock: the choice did not open");
  s.click(mx, my + kReadChoiceY);
  check(s.settle(), "timer-clock: the choice did not settle");
  const std::vector<std::uint8_t> chosen = s.band(s.all());
  s.click(mx + kTimerX, my + kTimerY);
  check(s.log_reaches(kGetHabit, 1), "timer-clock: Timer loaded no timers");
  check(s.settle([&] { return s.band(s.all()) != chosen && s.dialog_rows(mx - 120).has_value(); }),
        "timer-clock: the timer dialog did not open");
  s.keep("timer");
  const std::vector<std::uint8_t> dialog = s.band(s.all());
  check(s.click_until(mx, my + kActionY, [&] { return s.band(s.all()) != dialog; }),
        "timer-clock: the action field did not open");
  s.click(mx, my + kActionY + kSecondChoiceBelow);  // "Start timer"
  check(s.settle(), "timer-clock: the action did not settle");
  s.keep("start");
  const std::int64_t before = daxo::wall_clock_ms();
  s.click(mx, my + kTimerSaveY);
  check(s.log_reaches(kStartTimer, 1), "timer-clock: Save started no timer");
  const std::int64_t after = daxo::wall_clock_ms();

  // The elapsed time: the card's tallest line of ink, "00:00:0…" (eight
  // characters, their dark ink about 5.9 times as wide as high; a count of
  // hours in the thousands makes ten, about 7.7 times).
  std::optional<std::pair<int, int>> card;
  Box time;
  // The clock ticks every second, so the dialog is looked at, not settled.
  const bool running = s.look([&] {
    card = s.dialog_rows(mx - 120);
    if (!card) return false;
    int best = 0, run_top = -1;
    time = Box{};
    for (int y = card->first; y <= card->second + 1; ++y) {
      const bool inked = y <= card->second && dark_pixels(s, {mx - 110, y, mx + 110, y + 1}) > 0;
      if (inked && run_top < 0) run_top = y;
      if (!inked && run_top >= 0) {
        if (y - run_top > best) {
          best = y - run_top;
          time = ink_box(s, {mx - 110, run_top, mx + 110, y});
        }
        run_top = -1;
      }
    }
    return best >= 18;
  });
  s.keep("running");
  check(running, "timer-clock: the timer dialog shows no elapsed time");
  const float ratio = time.y1 > time.y0 ? static_cast<float>(time.x1 - time.x0) / static_cast<float>(time.y1 - time.y0) : 0;
  check(ratio > 4.5f && ratio < 6.6f, "timer-clock: the elapsed time does not read 00:00:… (its ink is " +
                                          std::to_string(time.x1 - time.x0) + " by " +
                                          std::to_string(time.y1 - time.y0) + " px)");
  // What the services stored: the timer stamped with their clock.
  const std::string records = s.console_answer("wellbeing-records timer", " of kind timer");
  const std::size_t at = records.find("\"running_since_ms\":");
  const std::int64_t since = at == std::string::npos ? 0 : std::atoll(records.c_str() + at + 19);
  check(since >= before - 1000 && since <= after + 1000,
        "timer-clock: the services did not stamp the timer with their clock: " + records);
  s.end();
}

// ----- refused-account -------------------------------------------------------

// A refused creation keeps the form; the account made after it has a
// profile of its own.
void run_refused_account(Display* d, const fs::path& root) {
  Session s;
  s.d = d;
  s.name = "refused-account";
  s.setup = case_setup(root, s.name);
  s.run = start_run(s.setup, s.name, {"--standin", "--signed-out"});
  const Seen seen = watch_start(d, s.setup, s.run, s.name, true);
  const std::optional<Window> window = find_window(d, DefaultRootWindow(d), "tovra.cal");
  check(seen.window && window.has_value(), "refused-account: no window (" + seen.wait + ")");
  if (!window) return s.end();
  s.w = *window;
  // The sign-in page's logo may never let the window settle: one picture.
  if (auto shot = grab(d, s.w, s.width, s.height)) s.page = std::move(*shot);
  const int mx = s.middle(), my = static_cast<int>(s.height) / 2;
  const Box header{0, 40, static_cast<int>(s.width), 90};
  const std::vector<std::uint8_t> sign_in_header = s.band(header);
  check(s.click_until(mx, my + kCreateOnSignInY, [&] { return s.band(header) != sign_in_header; }),
        "refused-account: Create Account did not open its page");
  const std::vector<std::uint8_t> create_header = s.band(header);
  click_and_type(s.w, mx, my + kEmailY, "zoe@example.org");
  click_and_type(s.w, mx - 14, my + kPasswordY, "abc");
  click_and_type(s.w, mx - 14, my + kConfirmY, "abc");
  const Box email{mx - 170, my + kEmailY - 14, mx + 170, my + kEmailY + 14};
  check(s.settle(), "refused-account: the typed form did not settle");
  const std::vector<std::uint8_t> typed_email = s.band(email);
  check(dark_pixels(s, email) > 50, "refused-account: the typed address does not show");
  s.keep("typed");
  s.click(mx, my + kCreateY);
  check(s.log_has("POST EAAPI_CreateAccount 200 Fail"), "refused-account: the services did not refuse the password");
  check(s.settle([&] { return s.band(header) != create_header; }), "refused-account: no dialog told of the refusal");
  s.keep("refused");
  s.click(mx, my + kCloseY);
  // After Close: still the create-account page (its own header, the typed
  // address), not the sign-in page with a notice.
  check(s.settle([&] { return s.band(header) == create_header; }),
        "refused-account: after Close the create-account page is gone");
  check(s.band(email) == typed_email, "refused-account: the typed address is gone");
  s.keep("form-kept");
  const auto stored_accounts = [&] {
    auto state = daxo::standin::demo::decode_state(read_text(s.setup.data / "tovracal-demo" / daxo::standin::demo::kStateFileName));
    return state.ok() ? state->accounts.size() : std::size_t(99);
  };
  check(stored_accounts() == 0, "refused-account: the services stored an account for a refused password");

  // Longer passwords: the account, its names, the mailed code, its public
  // identity, then the month page.
  click_and_type(s.w, mx - 14, my + kPasswordY);
  Session::key("ctrl+a");
  Session::type("long enough pw");
  click_and_type(s.w, mx - 14, my + kConfirmY);
  Session::key("ctrl+a");
  Session::type("long enough pw");
  check(s.settle(), "refused-account: the new passwords did not settle");
  const std::vector<std::uint8_t> form = s.band(s.all());
  s.click(mx, my + kCreateY);
  check(s.log_has("POST EAAPI_CreateAccount 200 Success"), "refused-account: the account was not created");
  check(s.settle([&] { return s.band(s.all()) != form; }), "refused-account: the details page did not come up");
  check(stored_accounts() == 1, "refused-account: the services did not store the new account");
  click_and_type(s.w, mx, my + kFirstNameY, "Zoe");
  click_and_type(s.w, mx, my + kLastNameY, "Lee");
  check(s.settle(), "refused-account: the names did not settle");
  const std::vector<std::uint8_t> names = s.band(s.all());
  s.click(mx, my + kNamesSaveY);
  check(s.log_has("verification code for zoe@example.org: "), "refused-account: no code was mailed");
  check(s.settle([&] { return s.band(s.all()) != names; }), "refused-account: the verify page did not come up");
  const std::string log = s.err();
  const std::string marker = "verification code for zoe@example.org: ";
  const std::size_t at = log.rfind(marker);
  click_and_type(s.w, mx, my + kCodeY, at == std::string::npos ? std::string() : log.substr(at + marker.size(), 6));
  check(s.settle(), "refused-account: the code did not settle");
  const std::vector<std::uint8_t> code = s.band(s.all());
  s.click(mx, my + kSubmitY);
  check(s.log_has("POST EAAPI_VerifyAccount 200 Success"), "refused-account: the code was not taken");
  check(s.settle([&] { return s.band(s.all()) != code; }), "refused-account: the public identity did not come up");
  click_and_type(s.w, mx, my + kDisplayNameY, "Zoe Lee");
  click_and_type(s.w, mx, my + kUsernameY, "@Zoe_Lee");
  check(s.settle(), "refused-account: the public identity did not settle");
  s.click(mx + kIdentitySaveX, my + kIdentitySaveY);
  check(s.log_has("POST EAAPI_CompletePublicIdentity 200 Success"), "refused-account: the public identity was not taken");
  bool month = false;
  for (int i = 0; i < 10 && !month; ++i) {
    month = s.settle([&] { return grid_lines(s.page, s.width, s.height) >= 5; }, 25);
    if (!month) close_survey(s.w);
  }
  check(month, "refused-account: the new account does not reach the month page");

  // Its own profile: the name it chose, none of the demo account's details.
  const std::size_t loads = s.log_count("POST API_ProfileAll 200 Success");
  check(open_app_menu(s), "refused-account: the app menu did not open");
  s.click(kProfileX, kProfileY);
  check(s.log_reaches("POST API_ProfileAll 200 Success", loads + 1), "refused-account: the profile page asked for no profile");
  const auto rows = [&](Box r) { return Box{mx - kProfileHalfWidth, r.y0, mx + kProfileHalfWidth, r.y1}; };
  check(s.settle([&] { return dark_pixels(s, rows(kNameRows)) > 50; }), "refused-account: the profile shows no name");
  s.keep("profile");
  for (const auto& [what, box] : {std::pair{"headline", kHeadlineRows}, std::pair{"telephone", kTelephoneRows},
                                  std::pair{"website", kWebsiteRows}, std::pair{"description", kDescriptionRows}}) {
    check(dark_pixels(s, rows(box)) == 0, std::string("refused-account: the new account's profile shows a ") + what);
  }
  s.end();
}

}  // namespace

int main(int argc, char** argv) {
  return run_cases(argc, argv, "demo-bad-input-scenario",
                   {{"store-set-aside", run_store_set_aside},
                    {"check-in-kept", run_check_in_kept},
                    {"timer-clock", run_timer_clock},
                    {"refused-account", run_refused_account}});
}
