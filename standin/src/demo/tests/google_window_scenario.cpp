// demo-google-scenario <case>...: connected Google calendars as a person sees
// them in scripts/run.sh --standin, on a private X server: the real program
// against the real tovra-standin and its Google stand-in, driven with
// xdotool, checked on what the window draws and on the services' request
// log (the Google stand-in's lines start with "GOOGLE"). Each case is a start
// of its own with fresh demo data:
// - grid: with --google the connected calendars' events show in the month
//   grid beside the demo calendars' and the calendar drawer lists them under
//   "Other calendars"; an event added at Google on the console
//   ("google-add") shows in its day once the next sync (the 1st of next
//   month selected moves the synced window) has fetched it.
// - connect: signed in without Google, the drawer's "Add other calendar" →
//   "Google Calendar" runs the loopback connection: the program hands the
//   authorization address to the desktop opener (a stub first on PATH that
//   only records it), the scenario plays the browser (the consent page, its
//   "Allow", the redirect to the program's loopback port), the chooser lists
//   the account's calendars, and the one chosen is synced and drawn.
// - import: the same connection road from the import dialog: "Import
//   calendar" → source "Google Calendar" → the browser step → "Demo Archive
//   (Google)" → Import → the review (nothing sent yet) → "Import rest" →
//   the import's batches and its finish at the demo services, the new
//   calendar in their state.
// - change: connected from the drawer as in connect, an event deleted from
//   its view, and one deleted while the Google stand-in drops the answer
//   ("google-drop-next"): the program's resend and check find it deleted.
// - restart: with --google-split --restart, a pending "this and following"
//   change whose resume fails again after the program was closed and
//   started again by run.sh on the same services: its review is offered at
//   the new start, and "Try again" finishes it.
// - edit: with --google, a Google event's view → Edit reads it again and
//   opens the connected-calendar editor; a new title and an event reminder,
//   Update: Google holds both.
// Every wait is a bounded number of short polls, each for a real event (a
// settled window picture, a log line, a file the stub wrote). With
// DAXO_SHELL_SHOTS set to a folder the pictures of each step are kept there
// as PNG files. Exits 0 when every check of every case held.
#include <cstdio>
#include <functional>
#include <map>

#include "demo/tests/window_session.hpp"

using namespace daxo::standin::demo::testing;

namespace {

// Demo Work (Google) as the grid and the drawer draw it (its Google colour
// id's palette colour), and Demo Archive (Google).
constexpr Rgb kGoogleWork{0x0B, 0x80, 0x43}, kGoogleArchive{0x3F, 0x51, 0xB5};
const std::string kWorkEvents = "GOOGLE GET /calendar/v3/calendars/demo.work%40group.calendar.google.com/events 200";

// Places in the window of the program's default size on the scenario's
// screen (829 by 972), from its size: the drawer's button at the top right,
// the "Other calendars" add button in the open drawer (347 wide), the rows
// of the dialogs centred on the window.
struct Places {
  int w, h;
  std::pair<int, int> drawer() const { return {w - 41, 62}; }
  std::pair<int, int> add_other() const { return {w - 100, 323}; }
  std::pair<int, int> google_source() const { return {w / 2, h / 2 + 69}; }
  std::pair<int, int> chooser_work() const { return {w / 2 + 15, h / 2 - 86}; }
  Box drawer_box() const { return {w - 347, 0, w, h}; }
};
Places places(const Session& s) { return {static_cast<int>(s.width), static_cast<int>(s.height)}; }

// A click that changes the settled picture, kept under `name`; a check of
// the case `what` when nothing changed.
bool click_step(Session& s, const std::string& what, int x, int y, const std::string& name) {
  const std::vector<std::uint8_t> before = s.page;
  const bool changed = s.click_until(x, y, [&] { return s.page != before; });
  check(changed, what + ": " + name + " changed nothing");
  s.keep(name);
  return changed;
}

// The drawer opened from the month page: the page behind it dimmed.
bool open_drawer(Session& s) {
  const auto [x, y] = places(s).drawer();
  const bool open = s.click_until(x, y, [&] { return !month_free(s); });
  check(open, s.name + ": the drawer button opened nothing");
  s.keep("drawer");
  return open;
}

// Closed with a click on the dimmed page beside it.
bool close_drawer(Session& s) {
  const bool closed = s.click_until(40, static_cast<int>(s.height / 2), [&] { return month_free(s); });
  check(closed, s.name + ": a click beside the drawer did not close it");
  return closed;
}

// A stub desktop opener first on PATH: it records the address it is given,
// one line a call, and opens nothing.
struct Opener {
  fs::path bin, opened;
  std::vector<std::pair<std::string, std::string>> env() const {
    const char* path = std::getenv("PATH");
    return {{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}};
  }
};
Opener stub_opener(const fs::path& root) {
  Opener o{root / "browser", root / "opened.txt"};
  fs::create_directories(o.bin);
  {
    std::ofstream stub(o.bin / "xdg-open");
    stub << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << o.opened.string() << "'\n";
  }
  fs::permissions(o.bin / "xdg-open", fs::perms::owner_all);
  return o;
}

// The browser's part, once the program handed the opener an address: the
// consent page from it, its "Allow" link, and the redirect that link answers
// followed to the program's loopback port, whose page is kept in
// `answer`. The address must be the Google stand-in's authorization
// endpoint asking for a loopback redirect with S256.
bool play_browser(const Session& s, const Opener& o, const fs::path& answer) {
  std::string address;
  const bool handed = poll(
      [&] {
        address = read_text(o.opened);
        return !address.empty() && address.back() == '\n';
      },
      600, std::chrono::milliseconds(100));
  check(handed, s.name + ": the program handed the desktop opener no address");
  if (!handed) return false;
  address.pop_back();
  check(address.find('\n') == std::string::npos, s.name + ": the opener was started more than once");
  check(address.starts_with("http://127.0.0.1:") && contains(address, "/auth?client_id=") &&
            contains(address, "redirect_uri=http%3A%2F%2F127.0.0.1%3A") && contains(address, "code_challenge_method=S256"),
        s.name + ": the opener got another address: " + address);
  const fs::path page = s.setup.root / "consent.html";
  const std::string base = address.substr(0, address.find("/auth?"));
  // Single quotes around the addresses: they hold no quote (checked).
  check(address.find('\'') == std::string::npos, s.name + ": a quote in the address");
  if (address.find('\'') != std::string::npos) return false;
  (void)std::system(("curl -s -o '" + page.string() + "' '" + address + "'").c_str());
  const std::string consent = read_text(page);
  const std::string marker = "<a href=\"/auth/decide?consent=";
  const std::size_t at = consent.find(marker);
  check(at != std::string::npos && contains(consent, "answer=allow"), s.name + ": the consent page has no Allow link");
  if (at == std::string::npos) return false;
  std::string link = consent.substr(at + 9, consent.find('"', at + 9) - at - 9);
  for (std::size_t amp; (amp = link.find("&amp;")) != std::string::npos;) link.replace(amp, 5, "&");
  if (link.find('\'') != std::string::npos) return false;
  (void)std::system(("curl -s -L -o '" + answer.string() + "' '" + base + link + "'").c_str());
  const bool returned = contains(read_text(answer), "returned to tovra.cal");
  check(returned, s.name + ": the program's loopback page did not come back: " + read_text(answer));
  return returned;
}

// The log never shows the authorization's code, state or challenge.
void check_no_secrets(const Session& s) {
  const std::string err = s.err();
  for (const char* secret : {"code=", "state=", "code_challenge", "access-demo", "refresh-demo"})
    check(!contains(err, secret), s.name + ": the log shows " + secret);
}

// ----- the grid and the drawer -----------------------------------------------

void grid_case(Display* d, const fs::path& root) {
  std::optional<Session> started = start_session(d, root, "grid", {"--google"});
  if (!started) return;
  Session& s = *started;
  check(s.log_has(kWorkEvents), "grid: the program did not list Demo Work (Google)'s events");
  MonthGrid grid;
  check(s.settle([&] {
    grid = month_grid(s);
    return grid.ok && grid_bars(s, grid, kGoogleWork) > 400 && grid_bars(s, grid, kWork) > 400;
  }),
        "grid: the month grid shows no bars of Demo Work (Google) beside the demo calendars' (" +
            std::to_string(grid_bars(s, grid, kGoogleWork)) + " pixels of its colour)");
  s.keep("opened");

  // The drawer's "Other calendars": the connected calendars' swatches.
  if (!open_drawer(s)) return end_session(s);
  const Box drawer = places(s).drawer_box();
  check(s.pixels(drawer, kGoogleWork) > 50 && s.pixels(drawer, kGoogleArchive) > 50,
        "grid: the drawer lists no Demo Work (Google) or Demo Archive (Google) (" +
            std::to_string(s.pixels(drawer, kGoogleWork)) + " and " + std::to_string(s.pixels(drawer, kGoogleArchive)) +
            " pixels of their colours)");
  if (!close_drawer(s)) return end_session(s);

  // An event added at Google on a day in view with room for its bar: of
  // next month when one has room (scenario_dates.hpp).
  grid = month_grid(s);
  const std::int64_t today = calendar_today();
  const std::optional<std::int64_t> added = google_added_day(today);
  check(added.has_value(), "grid: no day of next month in view has room for an event");
  std::optional<Box> day = grid.ok && added ? grid.cell_of(*added) : std::nullopt;
  check(day.has_value(), "grid: the day of the added event is not in view");
  if (!day) return end_session(s);
  const std::size_t before = s.pixels(*day, kGoogleWork);
  check(s.console("google-add " + std::to_string(*added - today) + " Google console event") &&
            s.log_has("google-add: added \"Google console event\""),
        "grid: the console did not add the Google event");
  const std::size_t listings = s.log_count(kWorkEvents);
  // Selecting the 1st of next month (at its date, above its bars) selects
  // next month: the synced window moves with it.
  const std::optional<Box> next = grid.cell_of(first_of_next_month(today));
  check(next.has_value(), "grid: the first of next month is not in view");
  if (!next) return end_session(s);
  const std::vector<std::uint8_t> title = s.title();
  check(s.click_until(next->cx(), next->y0 + 8, [&] { return s.title() != title; }),
        "grid: selecting next month's day did not change the title");
  check(poll([&] { return s.log_count(kWorkEvents) > listings; }, 600, std::chrono::milliseconds(100)),
        "grid: the moved window started no Google sync");
  check(s.settle([&] {
    grid = month_grid(s);
    day = grid.ok ? grid.cell_of(*added) : std::nullopt;
    return day && s.pixels(*day, kGoogleWork) > before + 300;
  }),
        "grid: the event added at Google does not show in its day (" + std::to_string(before) + " then " +
            std::to_string(day ? s.pixels(*day, kGoogleWork) : 0) + " pixels of its colour)");
  s.keep("added");
  check_no_secrets(s);
  end_session(s);
}

// ----- connecting from the drawer --------------------------------------------

// From the month page: the drawer's "Add other calendar" → "Google
// Calendar", the browser's part, the chooser's Demo Work (Google); the
// calendar then listed in the drawer and, the drawer closed, drawn in the
// grid.
bool connect_from_drawer(Session& s, const Opener& opener) {
  if (!open_drawer(s)) return false;
  const Places at = places(s);
  std::vector<std::uint8_t> before = s.page;
  check(s.click_until(at.add_other().first, at.add_other().second, [&] { return s.page != before; }),
        s.name + ": \"Add other calendar\" opened nothing");
  s.keep("add-other");
  s.click(at.google_source().first, at.google_source().second);
  if (!play_browser(s, opener, s.setup.root / "returned.html")) return false;
  check(s.log_has("GOOGLE POST /token 200") && s.log_has("GOOGLE GET /calendar/v3/users/me/calendarList 200"),
        s.name + ": the code grant or the calendar list did not reach Google");
  // The chooser: the account's calendars with their colour swatches.
  const Box dialog{at.w / 2 - 200, at.h / 2 - 200, at.w / 2 + 200, at.h / 2 + 200};
  check(s.settle([&] { return s.pixels(dialog, kGoogleWork) > 150 && s.pixels(dialog, kGoogleArchive) > 150; }),
        s.name + ": the chooser does not list the account's calendars");
  s.keep("chooser");
  const std::size_t listings = s.log_count(kWorkEvents);
  s.click(at.chooser_work().first, at.chooser_work().second);
  check(poll([&] { return s.log_count(kWorkEvents) > listings; }, 600, std::chrono::milliseconds(100)),
        s.name + ": the chosen calendar was not synced");
  const bool listed = s.settle([&] { return s.pixels(at.drawer_box(), kGoogleWork) > 50; });
  check(listed, s.name + ": the drawer does not list the chosen calendar");
  s.keep("connected");
  if (!listed || !close_drawer(s)) return false;
  const bool drawn = s.settle([&] {
    const MonthGrid grid = month_grid(s);
    return grid.ok && grid_bars(s, grid, kGoogleWork) > 400;
  });
  check(drawn, s.name + ": the chosen calendar's events do not show in the grid");
  s.keep("grid");
  return drawn;
}

void connect_case(Display* d, const fs::path& root) {
  const Opener opener = stub_opener(root / "connect-opener");
  std::optional<Session> started = start_session(d, root, "connect", {}, opener.env());
  if (!started) return;
  Session& s = *started;
  MonthGrid grid = month_grid(s);
  check(grid.ok && grid_bars(s, grid, kGoogleWork) == 0, "connect: Google bars before any account was connected");
  check(!contains(s.err(), "GOOGLE GET /calendar"), "connect: the program asked Google before an account was connected");
  (void)connect_from_drawer(s, opener);
  check_no_secrets(s);
  end_session(s);
}

// ----- changing a connected event --------------------------------------------

// Connected through the drawer, then two deletions from the event view: one
// answered (Google deletes it, the grid drops it), one whose answer the
// Google stand-in drops after applying it: the program sends it again,
// checks Google's refusal with a read, finds the event deleted and drops
// its row, with no failure to show. Places from the window's middle: the
// view's Delete, the confirmation's Delete.
void change_case(Display* d, const fs::path& root) {
  const Opener opener = stub_opener(root / "change-opener");
  std::optional<Session> started = start_session(d, root, "change", {}, opener.env());
  if (!started) return;
  Session& s = *started;
  if (!connect_from_drawer(s, opener)) return end_session(s);
  const int cx = static_cast<int>(s.width / 2), cy = static_cast<int>(s.height / 2);
  const Box header{cx - 250, cy - 150, cx + 250, cy - 60};  // the view's band in the calendar's colour
  // Deletes the Demo Work (Google) event `days` on (the first of its bars
  // in that day); whether the view and its confirmation opened.
  const auto delete_event = [&](int days, const std::string& step) {
    const std::optional<Box> day = month_grid(s).cell(days);
    const std::optional<std::pair<int, int>> bar = day ? first_bar(s, *day, kGoogleWork) : std::nullopt;
    check(bar.has_value(), "change: no Demo Work (Google) bar " + std::to_string(days) + " days on");
    if (!bar) return false;
    if (!s.click_until(bar->first, bar->second, [&] { return s.pixels(header, kGoogleWork) > 20000; })) {
      check(false, "change: a click on the Google bar did not open its view (" + step + ")");
      return false;
    }
    s.keep(step + "-view");
    std::vector<std::uint8_t> before = s.page;
    // The view's buttons: Edit, Delete (in the middle), Close.
    if (!s.click_until(cx, cy + 103, [&] { return s.page != before && s.pixels(header, kGoogleWork) < 20000; })) {
      check(false, "change: the view's Delete asked nothing (" + step + ")");
      return false;
    }
    s.keep(step + "-confirm");
    s.click(cx + 88, cy + 42);
    return true;
  };
  const std::string deleted = "GOOGLE DELETE /calendar/v3/calendars/demo.work%40group.calendar.google.com/events/";
  // Tomorrow's "Design review" (work1).
  if (!delete_event(1, "delete")) return end_session(s);
  check(s.log_has(deleted + "work1 204"), "change: the delete did not reach Google");
  check(s.settle([&] {
    const MonthGrid grid = month_grid(s);
    const std::optional<Box> day = grid.ok ? grid.cell(1) : std::nullopt;
    return day && s.pixels(*day, kGoogleWork) < 50;
  }),
        "change: the deleted event still shows");
  s.keep("deleted");

  // The event three days on (work3, in view above the day's "more"), its
  // answer dropped.
  check(s.console("google-drop-next") && s.log_has("google-drop-next: the next event write"),
        "change: the console did not take google-drop-next");
  if (!delete_event(3, "dropped")) return end_session(s);
  check(s.log_has(deleted + "work3 204 dropped"), "change: the second delete did not reach Google");
  // The lost answer: the delete is sent again, Google's 412 (the event's
  // version moved with its deletion) is checked with a read, which finds
  // it cancelled: the delete is done, no failure shown, the row gone.
  check(s.log_has(deleted + "work3 412") &&
            s.log_has("GOOGLE GET /calendar/v3/calendars/demo.work%40group.calendar.google.com/events/work3 200"),
        "change: the resent delete was not checked with a read");
  check(s.settle([&] {
    const MonthGrid grid = month_grid(s);
    const std::optional<Box> day = grid.ok ? grid.cell(3) : std::nullopt;
    return day && s.pixels(*day, kGoogleWork) < 50;
  }),
        "change: the event deleted at Google still shows, or a dialog covers the month page");
  s.keep("recovered");
  check(s.log_count(deleted) == 3, "change: " + std::to_string(s.log_count(deleted)) + " deletes sent, not 3");
  check_no_secrets(s);
  end_session(s);
}

// ----- editing a Google event ----------------------------------------------

// With --google: tomorrow's "Design review" (work1) opened from its bar, the
// view's Edit reads it again from Google and opens the connected-calendar
// editor; a new title and a reminder, then Update: Google holds both (the
// console's google-show). Places from the window's middle: the view's Edit;
// from the editor's top edge the tabs 63 px down, the title field, the
// Reminders tab's Add; its Update 27 px above its bottom edge.
void edit_case(Display* d, const fs::path& root) {
  std::optional<Session> started = start_session(d, root, "edit", {"--google"});
  if (!started) return;
  Session& s = *started;
  const int cx = static_cast<int>(s.width / 2), cy = static_cast<int>(s.height / 2);
  const Box header{cx - 250, cy - 150, cx + 250, cy - 60};
  std::optional<std::pair<int, int>> bar;
  check(s.settle([&] {
    const MonthGrid grid = month_grid(s);
    const std::optional<Box> day = grid.ok ? grid.cell(1) : std::nullopt;
    bar = day ? first_bar(s, *day, kGoogleWork) : std::nullopt;
    return bar.has_value();
  }),
        "edit: no Demo Work (Google) bar tomorrow");
  if (!bar) return end_session(s);
  check(s.click_until(bar->first, bar->second, [&] { return s.pixels(header, kGoogleWork) > 20000; }),
        "edit: a click on the Google bar did not open its view");
  s.keep("view");
  const std::string read = "GOOGLE GET /calendar/v3/calendars/demo.work%40group.calendar.google.com/events/work1 200";
  const std::size_t reads = s.log_count(read);
  s.click(cx - 150, cy + 103);  // Edit
  check(poll([&] { return s.log_count(read) > reads; }, 600), "edit: Edit did not read the event again from Google");
  std::optional<int> bottom;
  check(s.settle([&] { return s.pixels(header, kGoogleWork) < 1000 && (bottom = dialog_bottom(s, cx - 200)).has_value(); }),
        "edit: the editor did not open");
  s.keep("editor");
  if (!bottom) return end_session(s);
  const int top = 2 * cy - *bottom;
  const auto step = [&](int x, int y, const std::string& name) { return click_step(s, "edit", x, y, name); };
  // Details: the title, typed on at its end.
  s.click(cx + 150, top + 187);
  (void)std::system(("xdotool key --window " + std::to_string(s.w) + " End").c_str());
  (void)std::system(("xdotool type --window " + std::to_string(s.w) + " --delay 20 ' (edited)'").c_str());
  check(s.settle(), "edit: the typed title did not settle");
  s.keep("titled");
  if (!step(cx + 137, top + 90, "the Reminders tab")) return end_session(s);
  // The page is shorter: the dialog shrinks about the window's middle.
  const std::optional<int> short_bottom = dialog_bottom(s, cx - 200);
  check(short_bottom.has_value(), "edit: the Reminders page shows no dialog");
  if (!short_bottom) return end_session(s);
  const int reminders_top = 2 * cy - *short_bottom;
  if (!step(cx, reminders_top + 143, "the reminder mode") || !step(cx, cy - 8, "the mode list") ||
      !step(cx, cy + 155, "Event reminders") || !step(cx + 120, cy + 39, "the picker's Set"))
    return end_session(s);
  // The page gained the default "10 minutes before" row and Add.
  const std::optional<int> last_bottom = dialog_bottom(s, cx - 200);
  check(last_bottom.has_value(), "edit: the editor went away");
  if (!last_bottom) return end_session(s);
  s.click(cx + 141, *last_bottom - 27);  // Update
  const std::string patched = "GOOGLE PATCH /calendar/v3/calendars/demo.work%40group.calendar.google.com/events/work1 200";
  check(poll([&] { return s.log_has(patched); }, 600), "edit: Update sent no change to Google");
  check(s.settle([&] { return month_free(s); }), "edit: the editor stayed open after the update");
  s.keep("updated");
  // Google holds the new title and the event's own reminder.
  check(s.console("google-show work1") && poll([&] { return s.log_has("google-show: {"); }, 300),
        "edit: the console did not show the event");
  check(s.log_has("\"summary\":\"Design review (edited)\"") &&
            s.log_has("\"reminders\":{\"overrides\":[{\"method\":\"popup\",\"minutes\":10}],\"useDefault\":false}"),
        "edit: Google does not hold the edited title and reminder");
  check_no_secrets(s);
  end_session(s);
}

// ----- a pending change across a restart ------------------------------------

// With --google-split --restart: the program starts on a stopped "this and
// following" change and offers its review; "Later", the next Google write
// made to fail (google-fail-next), the window closed: run.sh starts the
// program again on the same services, whose Google stand-in kept the split's
// first half; the start-up recovery's resume fails and the review is offered
// again; "Try again" finishes the change at Google.
void restart_case(Display* d, const fs::path& root) {
  std::optional<Session> started = start_session(d, root, "restart", {"--google-split", "--restart"});
  if (!started) return;
  Session& s = *started;
  // The start's resume was refused (the stand-in's one 503), so the review
  // was offered; the start's Escape for the survey closed it ("Later").
  const std::string trim = "GOOGLE PATCH /calendar/v3/calendars/demo.work%40group.calendar.google.com/events/weeklyplanni";
  check(s.log_has(trim + " 503"), "restart: the start-up recovery sent no resume");
  check(s.console("google-fail-next") && s.log_has("google-fail-next: the next event write fails"),
        "restart: the console did not take google-fail-next");
  // The window's own close button: run.sh starts the program again. The
  // new account's feature survey waits until the review is closed, so it
  // can come after the start's Escape and cover the window (its barrier
  // takes the press): it is closed first. A press the window did not take
  // is made again, but only while that window is still there and run.sh
  // has not started the program again (a press after that could close the
  // new window).
  const std::string restarted = "run.sh: the program was closed; starting it again";
  const Window first = s.w;
  for (int press = 0; press < 3 && !s.log_has(restarted, 1); ++press) {
    if (find_window(s.d, DefaultRootWindow(s.d), "tovra.cal") != first) break;
    if (s.settle() && !month_free(s)) {
      close_survey(s.w);
      (void)s.settle([&] { return month_free(s); }, 50);
    }
    if (s.log_has(restarted, 1) || find_window(s.d, DefaultRootWindow(s.d), "tovra.cal") != first) break;
    s.click(static_cast<int>(s.width) - 20, 17);
    if (s.log_has(restarted, 150)) break;
  }
  check(s.log_has(restarted), "restart: run.sh did not start the program again");
  // The closed window goes (its id may come back for the new one).
  check(poll([&] { return !find_window(s.d, DefaultRootWindow(s.d), "tovra.cal").has_value(); }, 2400),
        "restart: the closed window stayed");
  std::optional<Window> again;
  check(poll([&] { return (again = find_window(s.d, DefaultRootWindow(s.d), "tovra.cal")).has_value(); }, 2400),
        "restart: no window after the restart");
  if (!again) return end_session(s);
  s.w = *again;
  const int cx = static_cast<int>(s.width / 2);
  std::optional<int> bottom;
  // The review's barrier has dimmed the page: its lowest rows, below the
  // short review, hold no white (day cells and bar texts are white on an
  // undimmed page). Until then the page's own white would be taken for the
  // dialog's bottom edge, and the press would miss "Try again".
  const auto page_dimmed = [&] {
    for (int y = static_cast<int>(s.height * 3 / 4); y < static_cast<int>(s.height) - 70; ++y)
      for (int x = 0; x < static_cast<int>(s.width); ++x)
        if (white(s, x, y)) return false;
    return true;
  };
  const auto review_shows = [&] {
    return !month_free(s) && page_dimmed() && (bottom = dialog_bottom(s, cx - 250)).has_value() &&
           *bottom < static_cast<int>(s.height * 3 / 4);
  };
  check(s.settle(review_shows), "restart: the pending change's review was not offered after the restart");
  s.keep("review");
  check(s.log_count(trim + " 503") == 2, "restart: the second start's resume did not reach Google");
  if (!bottom) return end_session(s);
  // Try again (the middle of Later, Try again, Stop this edit); the new
  // window's first press may only give it the focus.
  (void)s.click_until(cx - 10, *bottom - 25, [&] { return s.log_has(trim + " 200", 1); });
  check(s.log_has(trim + " 200"), "restart: Try again did not finish the change at Google");
  check(s.settle([&] { return month_free(s); }), "restart: the review stayed open after Try again");
  s.keep("finished");
  check_no_secrets(s);
  end_session(s);
}

// ----- importing from Google ----------------------------------------------

// The import dialog's places from the window's middle: its source list, the
// list's "Google Calendar", the account's calendars (the archive fourth), the
// name field, Import and the review's "Import rest".
void import_case(Display* d, const fs::path& root) {
  const Opener opener = stub_opener(root / "import-opener");
  std::optional<Session> started = start_session(d, root, "import", {}, opener.env());
  if (!started) return;
  Session& s = *started;
  if (!open_drawer(s)) return end_session(s);
  const int cx = static_cast<int>(s.width / 2), cy = static_cast<int>(s.height / 2);
  const auto step = [&](int x, int y, const std::string& name) { return click_step(s, "import", x, y, name); };
  if (!step(static_cast<int>(s.width) - 209, 373, "import-dialog") || !step(cx, cy - 86, "sources")) return end_session(s);
  s.click(cx, cy - 39);  // "Google Calendar": the connection starts
  if (!play_browser(s, opener, s.setup.root / "returned.html")) return end_session(s);
  check(s.log_has("GOOGLE GET /calendar/v3/users/me/calendarList 200"), "import: the account's calendars were not listed");
  check(s.settle([&] { return !s.page.empty(); }), "import: the calendar list did not settle");
  s.keep("google-calendars");
  if (!step(cx - 15, cy - 62, "archive-chosen")) return end_session(s);
  s.click(cx, cy + 19);
  (void)std::system(("xdotool type --window " + std::to_string(s.w) + " --delay 20 'Archive copy'").c_str());
  check(s.settle(), "import: the typed name did not settle");
  if (!step(cx + 143, cy + 225, "review")) return end_session(s);
  check(s.log_has("GOOGLE GET /calendar/v3/calendars/demo.archive%40group.calendar.google.com/events 200"),
        "import: the archive's events were not read from Google");
  check(s.log_count("POST VAPI_ImportCalendarBatch ") == 0, "import: records were sent before the review was answered");
  if (!step(cx + 143, cy + 156, "imported")) return end_session(s);
  check(s.log_has("POST VAPI_FinishCalendarImport 200 Success"), "import: the import did not finish at the services");
  check(s.log_count("POST VAPI_ImportCalendarBatch 200 Success") >= 1, "import: no batch of records reached the services");
  check(contains(read_text(s.setup.data / "tovracal-demo/state.txt"), "\tArchive copy\t"),
        "import: the services hold no calendar \"Archive copy\"");
  // The result's Close, then the dialog's: the month page again.
  if (!step(cx - 149, cy + 42, "result-closed") || !step(cx - 143, cy + 156, "dialog-closed")) return end_session(s);
  check(month_free(s), "import: the closed dialog left something over the month page");
  check_no_secrets(s);
  end_session(s);
}

}  // namespace

int main(int argc, char** argv) {
  return run_cases(argc, argv, "demo-google-scenario",
                   {
                       {"grid", grid_case},
                       {"connect", connect_case},
                       {"import", import_case},
                       {"change", change_case},
                       {"edit", edit_case},
                       {"restart", restart_case},
                   });
}
