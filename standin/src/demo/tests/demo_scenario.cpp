// demo-services-scenario: scripts/run.sh as a new user runs it, with no
// service address set, on a private X server: the real program against the
// real tovra-standin, with a temporary XDG_DATA_HOME and a user HOME that
// holds a sentinel file and a stored session of its own.
//
// Each start waits (a bounded number of short polls, each for a real event)
// for the program's window and for the program to have restored the demo
// account's stored session from the demo profile, then ends run.sh with
// SIGTERM, which must stop the program and the services. Checked:
// - start 1 seeds the demo, the one-line message names the loopback
//   address, the program's requests reach the services (their log), and the
//   program restored the demo account (its sign-in progress in the demo
//   profile names the demo user), the services validated its calendar
//   session ("VHAPI_Auth_GetAccountIdentity 200 Success"), the notification
//   channel opened and the window shows the month page (read back from its
//   pixels); start 2 shows the month page again;
// - start 2 reuses the state, and an event added on the services' console
//   is still there at start 3;
// - --reset goes back to the seed with new credentials;
// - a damaged state file is set aside (".unreadable") and the seed starts
//   again, with one message;
// - the log of every start holds no token, and the password only in the
//   start line that tells it;
// - --signed-out starts without a stored session: no validation, no month
//   page;
// - the sign-up road (by xdotool): "Create Account", the names, the code the
//   services print, the display name and handle in the onboarding dialog,
//   the month page; the next start restores the new account;
// - a new event (by xdotool, once on Vulkan and once on OpenGL ES): a double
//   tap on a day of the month grid opens the editor, a typed title and Save
//   send "VAPI_CreateEvent", the editor closes and the day's cell shows the
//   event in its calendar's colour; the state file holds it;
// - the app menu (by xdotool, on both back ends): the header shows the demo
//   account's picture, "Graphite Dark" turns the window dark and "Deutsch"
//   is stored with it;
// - the Google road with a stub browser (the services' authorization page,
//   "Allow"), the month page; the account turned "pending_verification" at
//   the console is signed out by the next start's status check;
// - the user's HOME is byte for byte as it was.
// With DAXO_SHELL_SHOTS set to a folder the window of each start is kept
// there as a PNG file. Exits 0 when all of it held.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/zrCore/session_records/session_records.hpp"
#include "demo/demo_services.hpp"
#include "golden_support/golden_support.hpp"
#include "local_settings/local_settings.hpp"
#include "quorrel_app/native_services/secure_storage.hpp"
#include "demo/tests/scenario_dates.hpp"
// With Xlib's headers, after the project's.
#include "demo/tests/demo_run.hpp"

namespace fs = std::filesystem;
namespace demo = daxo::standin::demo;
namespace ns = daxo::quorrel_app::native_services;
namespace zr = daxo_app_shared::zrcore;
using namespace daxo::standin::demo::testing;

namespace {


// Every regular file below `root` with its bytes.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = read_text(entry.path());
  }
  return files;
}

std::shared_ptr<ns::SecureStorage> storage_in(const fs::path& home) { return demo::profile_secure_storage(home); }




void check_log_secrets(const Start& run, const demo::DemoState& state, const std::string& name) {
  const std::string out = read_text(run.out) + read_text(run.err);
  for (const std::string* secret : {&state.session_token, &state.refresh_token, &state.vessa_session_key})
    check(!contains(out, *secret), name + ": the output holds a credential");
  // The password is told once, in the start line, and nowhere else.
  std::size_t shown = 0;
  for (std::size_t at = out.find(state.password); at != std::string::npos; at = out.find(state.password, at + 1))
    ++shown;
  check(shown <= 1, name + ": the password is shown " + std::to_string(shown) + " times");
  check(contains(out, "demo account demo@tovra.local, password " + state.password),
        name + ": the start line does not tell the password");
}

std::optional<demo::DemoState> state_now(const Setup& s) {
  auto decoded = demo::decode_state(read_text(s.data / "tovracal-demo/state.txt"));
  if (!decoded.ok()) return std::nullopt;
  return std::move(decoded).value();
}

bool has_title(const demo::DemoState& state, const std::string& title) {
  for (const demo::Row& e : state.events)
    if (e.size() > demo::kEventTitle && e[demo::kEventTitle] == title) return true;
  return false;
}


// When run.sh uses the demo services and when it leaves them out, with a
// stand-in program that writes down what it was started with.
void check_address_rules(const Setup& real) {
  Setup s = real;
  s.user_home = real.root / "other-user";
  s.build = real.root / "fake-build";
  fs::create_directories(s.user_home / ".config/tovracal");
  fs::create_directories(s.build / "daxo/src");
  fs::create_directories(s.build / "standin/src/demo");
  fs::create_symlink(real.build / "standin/src/demo/tovra-standin", s.build / "standin/src/demo/tovra-standin");
  const fs::path seen = real.root / "program-saw.txt";
  {
    std::ofstream program(s.build / "daxo/src/tovra-cal");
    program << "#!/bin/sh\nprintf 'HOME=%s\\nAPP=%s\\nARGS=%s\\n' \"$HOME\" \"$DAXO_APP_SERVER_URL\" \"$*\" > '"
            << seen.string() << "'\n"
            // Asked to: runs until the test lets it end (at most 30 s).
            << "[ -n \"$FAKE_PROGRAM_UNTIL\" ] && for i in $(seq 600); do [ -e \"$FAKE_PROGRAM_UNTIL\" ] && break; sleep 0.05; done\n"
            << "exit 0\n";
  }
  fs::permissions(s.build / "daxo/src/tovra-cal", fs::perms::owner_all);
  const fs::path services_json = s.user_home / ".config/tovracal/services.json";

  struct Case {
    std::string name;
    std::string file;  // services.json, none when empty
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> args;
    bool demo;
  };
  const std::vector<Case> cases = {
      {"address in the environment", "", {{"DAXO_APP_SERVER_URL", "https://cal.example"}}, {"--reset"}, false},
      {"address in services.json", "{\"app_server\": \"https://cal.example\"}", {}, {}, false},
      {"blank address in services.json", "{\"app_server\": \"  \", \"media_host\": null}", {}, {}, true},
      {"blank address in the environment", "", {{"DAXO_IDENTITY_SERVER_URL", " "}}, {}, true},
      {"--standin with an address set", "", {{"DAXO_APP_SERVER_URL", "https://cal.example"}}, {"--standin", "-x"}, true},
  };
  for (const Case& c : cases) {
    fs::remove(services_json);
    fs::remove(seen);
    if (!c.file.empty()) std::ofstream(services_json) << c.file;
    Start run = start_run(s, "address", c.args, c.env);
    int status = -1;
    const bool ended = poll([&] { return waitpid(run.pid, &status, WNOHANG) == run.pid; }, 600);
    if (!ended) stop_run(run);
    if (run.console >= 0) close(run.console);
    const std::string saw = read_text(seen);
    const std::string err = read_text(run.err);
    check(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0, c.name + ": run.sh did not end well: " + err);
    if (c.demo) {
      check(contains(saw, "HOME=" + (s.data / "tovracal-demo/home").string() + "\n") &&
                contains(saw, "APP=http://127.0.0.1:"),
            c.name + ": the program did not run in the demo profile against the demo services: " + saw);
      check(contains(err, "No service addresses set: using the local demo services on 127.0.0.1:"),
            c.name + ": run.sh did not say it used the demo services");
      check(contains(err, "tovra-standin: stopping (SIGTERM)"), c.name + ": the services were not stopped");
    } else {
      check(contains(saw, "HOME=" + s.user_home.string() + "\n") && !contains(saw, "127.0.0.1"),
            c.name + ": the program did not run with the user's own profile: " + saw);
      check(!contains(err, "tovra-standin"), c.name + ": the demo services were started");
    }
    const bool args_kept = c.args.empty() || c.args.back() != "-x" || contains(saw, "ARGS=-x\n");
    check(args_kept, c.name + ": the program's own arguments were not passed on: " + saw);
  }

  // The services end while the program runs: the script says so and waits
  // for the program.
  fs::remove(services_json);
  const fs::path until = real.root / "program-may-end";
  Start run = start_run(s, "services-end", {}, {{"FAKE_PROGRAM_UNTIL", until.string()}});
  const bool running = poll([&] { return contains(read_text(seen), "APP=http://127.0.0.1:"); }, 600);
  check(running, "services end: the program did not start");
  const std::string quit = "quit\n";
  check(write(run.console, quit.data(), quit.size()) == static_cast<ssize_t>(quit.size()),
        "services end: the console does not take input");
  const bool told = poll(
      [&] { return contains(read_text(run.err), "run.sh: the local demo services stopped (tovra-standin exited with status 0)"); },
      600);
  check(told, "services end: run.sh did not say the services stopped: " + read_text(run.err));
  int status = -1;
  check(waitpid(run.pid, &status, WNOHANG) == 0, "services end: run.sh ended before the program");
  std::ofstream(until) << "end\n";
  const bool ended = poll([&] { return waitpid(run.pid, &status, WNOHANG) == run.pid; }, 600);
  if (!ended) stop_run(run);
  check(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0, "services end: run.sh did not end with the program");
  if (run.console >= 0) close(run.console);
}

}  // namespace

// ----- the sign-up road --------------------------------------------------------

// The sign-up road from the sign-in page of a signed-out start: "Create
// Account", the e-mail and the password twice, the names, the code the
// services print, then the month page; each step waits for the services'
// reply in their log and for the window to settle on the next page.
void sign_up(Display* d, const Setup& /*s*/, Start& run) {
  std::optional<Window> window = find_window(d, DefaultRootWindow(d), "tovra.cal");
  check(window.has_value(), "sign-up: no window");
  if (!window) return;
  const Window w = *window;
  unsigned width = 0, height = 0;
  std::optional<std::vector<std::uint8_t>> page = grab(d, w, width, height);
  auto log_has = [&](const std::string& part) {
    return poll([&] { return contains(read_text(run.err), part); }, 300, std::chrono::milliseconds(100));
  };
  auto next_page = [&](const char* what) {
    page = page ? settled_change(d, w, *page, width, height) : std::nullopt;
    check(page.has_value(), std::string("sign-up: the window did not change to ") + what);
    return page.has_value();
  };
  // Window-relative places of the page controls at the program's default
  // window size.
  click_and_type(w, 414, 754);  // "Create Account" on the sign-in page
  if (!next_page("the create-account page")) return;
  click_and_type(w, 414, 504, "zoe@example.org");
  click_and_type(w, 398, 550, "long enough pw");
  click_and_type(w, 398, 596, "long enough pw");
  page = grab(d, w, width, height);
  click_and_type(w, 414, 642);  // "Create Account"
  check(log_has("POST EAAPI_CreateAccount 200 Success"), "sign-up: the account was not created");
  if (!next_page("the account details page")) return;
  click_and_type(w, 414, 528, "Zoe");
  click_and_type(w, 414, 574, "Lee");
  page = grab(d, w, width, height);
  click_and_type(w, 414, 620);  // "Save & Continue"
  check(log_has("POST EAAPI_CompleteAccountIdentity 200 Success") &&
            log_has("verification code for zoe@example.org: "),
        "sign-up: the names were not taken or no code was mailed");
  if (!next_page("the verify page")) return;
  const std::string err = read_text(run.err);
  const std::string marker = "verification code for zoe@example.org: ";
  const std::size_t at = err.rfind(marker);
  const std::string code = at == std::string::npos ? std::string() : err.substr(at + marker.size(), 6);
  click_and_type(w, 414, 514, code);
  page = grab(d, w, width, height);
  click_and_type(w, 414, 560);  // "Submit"
  check(log_has("POST EAAPI_VerifyAccount 200 Success") && log_has("POST EAAPI_GetPublicIdentity 200 Success"),
        "sign-up: the code was not taken, or the public identity was not loaded");
  if (!next_page("the public identity dialog")) return;
  click_and_type(w, 414, 464, "Zoe Lee");
  click_and_type(w, 414, 510, "@Zoe_Lee");
  click_and_type(w, 512, 603);  // "Save & Continue"
  check(log_has("POST EAAPI_CompletePublicIdentity 200 Success") &&
            log_has("POST VHAPI_Auth_ExchangeIdentitySession 200 Success") &&
            log_has("WS /ws VESSAAPI_OpenWebSocket accepted"),
        "sign-up: the code was not taken, or the services were not connected");
  std::optional<std::vector<std::uint8_t>> last;
  const bool month = poll(
      [&] {
        auto shot = grab(d, w, width, height);
        if (shot && grid_lines(*shot, width, height) >= 5) return true;
        // Settled on something else: the survey of the new account.
        if (shot && last && *shot == *last) close_survey(w);
        last = shot;
        return false;
      },
      150, std::chrono::milliseconds(200));
  check(month, "sign-up: the new account does not reach the month page");
}

// The program's window; a failure when there is none.
std::optional<Window> program_window(Display* d, const std::string& name) {
  std::optional<Window> window = find_window(d, DefaultRootWindow(d), "tovra.cal");
  check(window.has_value(), name + ": no window");
  return window;
}

// A new event from the month page of a restored start: a double tap on a day
// with no bar under the middle of its cell (the month page shows today's
// whole month, from the week of its 1st) opens the editor, the title is
// typed, Save sends the create, the editor closes and the cell shows a chip
// of the default calendar's colour (Work, #1E88E5).
void add_event(Display* d, Start& run, const std::string& title, const std::string& name) {
  const std::optional<Window> window = program_window(d, name);
  if (!window) return;
  const Window w = *window;
  unsigned width = 0, height = 0;
  std::optional<std::vector<std::uint8_t>> page = grab(d, w, width, height);
  // The day's cell: its row below the grid's first line less a row, its
  // column a seventh of the width (Monday first). The editor sits in the
  // window's middle: its title field 18 px above the middle, its Save 106 px
  // right of it and 196 px below.
  const std::vector<unsigned> lines = page ? grid_line_rows(*page, width, height) : std::vector<unsigned>{};
  check(lines.size() >= 5, name + ": no month grid to tap");
  const std::int64_t today = calendar_today();
  const std::optional<EditorDays> days = editor_days(today);
  check(days.has_value(), name + ": no day in view to add an event to");
  if (!page || lines.size() < 5 || !days) return;
  const int row = static_cast<int>(lines[1]) - static_cast<int>(lines[0]);
  const int index = static_cast<int>(days->tapped - opening_grid(today).first);
  const int column = index % 7, top = static_cast<int>(lines[0]) + (index / 7 - 1) * row;
  const int cell[4] = {static_cast<int>(column * width / 7) + 4, top + 4, static_cast<int>((column + 1) * width / 7) - 4,
                       top + row - 4};
  const int mid_x = static_cast<int>(width / 2), mid_y = static_cast<int>(height / 2);
  const std::size_t before = pixels_near(*page, width, cell[0], cell[1], cell[2], cell[3], 0x1E, 0x88, 0xE5);
  const std::string tap = "xdotool mousemove --window " + std::to_string(w) + " " +
                          std::to_string((cell[0] + cell[2]) / 2) + " " + std::to_string(cell[1] + row / 2) +
                          " click --repeat 2 --delay 80 1";
  check(std::system(tap.c_str()) == 0, name + ": xdotool failed");
  const char* dir = std::getenv("DAXO_SHELL_SHOTS");
  auto keep = [&](const std::string& step) {
    if (page && dir && *dir)
      (void)daxo::golden::write_png_rgba(std::string(dir) + "/" + name + "-" + step + ".png", width, height, *page);
  };
  // The first tap only selects the day: wait for a settled picture with the
  // editor over the grid (its lines cut off).
  std::optional<std::vector<std::uint8_t>> last;
  const bool opened = poll(
      [&] {
        page = grab(d, w, width, height);
        const bool settled = page && last && *page == *last;
        last = page;
        return settled && grid_lines(*page, width, height) < 5;
      },
      150, std::chrono::milliseconds(200));
  check(opened, name + ": the double tap did not open the editor over the grid");
  if (!opened) return;
  keep("editor");
  click_and_type(w, mid_x, mid_y - 18, title);
  page = settled_change(d, w, *page, width, height);
  check(page.has_value(), name + ": the typed title does not show");
  keep("typed");
  click_and_type(w, mid_x + 106, mid_y + 196);  // Save
  check(poll([&] { return contains(read_text(run.err), "POST VAPI_CreateEvent 200 Success"); }, 300,
             std::chrono::milliseconds(100)),
        name + ": Save did not send the create");
  std::size_t after = 0;
  const bool shown = poll(
      [&] {
        auto shot = grab(d, w, width, height);
        if (!shot || grid_lines(*shot, width, height) < 5) return false;
        after = pixels_near(*shot, width, cell[0], cell[1], cell[2], cell[3], 0x1E, 0x88, 0xE5);
        page = shot;
        return after > before + 300;
      },
      150, std::chrono::milliseconds(200));
  check(shown, name + ": the editor did not close, or the day's cell shows no new event (" + std::to_string(before) +
                   " then " + std::to_string(after) + " pixels of the calendar's colour)");
  keep("saved");
}

// The app menu of a restored start: the menu button opens the drawer with
// the demo account's picture in its header; "Graphite Dark" from the theme
// row turns the whole window dark, "Deutsch" from the language row is
// stored (the caller reads both from the demo profile's settings).
// Positions from the window's top left corner (the drawer's rows stand at
// fixed heights from its top).
void app_menu_road(Display* d, const std::string& name) {
  const std::optional<Window> window = program_window(d, name);
  if (!window) return;
  const Window w = *window;
  unsigned width = 0, height = 0;
  std::optional<std::vector<std::uint8_t>> page = grab(d, w, width, height);
  if (!page) return;
  const char* dir = std::getenv("DAXO_SHELL_SHOTS");
  auto keep = [&](const std::string& step) {
    if (page && dir && *dir)
      (void)daxo::golden::write_png_rgba(std::string(dir) + "/" + name + "-" + step + ".png", width, height, *page);
  };
  // The picture's ground colour inside the header's avatar box.
  const auto picture_pixels = [&] { return pixels_near(*page, width, 100, 20, 240, 120, 0x2C, 0x8C, 0x8A); };
  const auto mean_light = [&] {
    std::uint64_t sum = 0, n = 0;
    for (unsigned y = height / 4; y < height * 3 / 4; ++y)
      for (unsigned x = width / 2; x < width; ++x, ++n) {
        const std::uint8_t* p = &(*page)[(static_cast<std::size_t>(y) * width + x) * 4];
        sum += (p[0] + p[1] + p[2]) / 3;
      }
    return n ? sum / n : 0;
  };
  check(picture_pixels() < 50, name + ": the picture's colour shows before the menu opens");
  const auto step = [&](int x, int y, const std::string& what) {
    click_and_type(w, x, y);
    page = settled_change(d, w, *page, width, height);
    check(page.has_value(), name + ": " + what + " changed nothing");
    return page.has_value();
  };
  // The window's picture once it has stayed the same for a second: a busy
  // machine can show one frame of the drawer's slide to two grabs in a row,
  // and a picture taken there would differ from the open menu's everywhere
  // in the drawer.
  const auto hold = [&] {
    std::optional<std::vector<std::uint8_t>> held;
    int same = 0;
    (void)poll(
        [&] {
          auto shot = grab(d, w, width, height);
          if (!shot) return false;
          if (held && *shot == *held) {
            ++same;
          } else {
            held = std::move(shot);
            same = 0;
          }
          return same >= 5;
        },
        150, std::chrono::milliseconds(200));
    if (held) page = std::move(held);
  };
  // A drop-down row opens its menu above or below it, as the room allows:
  // the menu's top is the first row, away from the field's own, where the
  // picture changed across the menu's column; its entries are 39 px apart,
  // the first 23 px below that top. Only a row changed across most of the
  // column counts: the month page beside the drawer may be redrawn at any
  // moment (the new event's change arriving over the channel), the unread
  // mark may come onto the Notifications row's bell, and a drawer still
  // sliding in moves only its texts and the ends of its lines.
  int menu_at = -1;  // the last menu's top, for a failed check's text
  const auto pick = [&](int row_y, int entry, const std::string& what) {
    hold();
    const std::vector<std::uint8_t> closed = *page;
    constexpr unsigned kColumnX0 = 80, kColumnX1 = 180;
    const auto changed_across = [&](unsigned y) {
      if (y >= height) return false;
      unsigned changed = 0;
      for (unsigned x = kColumnX0; x < kColumnX1 && x < width; ++x) {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
        if (closed[i] != (*page)[i] || closed[i + 1] != (*page)[i + 1] || closed[i + 2] != (*page)[i + 2])
          ++changed;
      }
      return changed * 10 >= (kColumnX1 - kColumnX0) * 6;
    };
    // The menu's edge, with its first entry's filled button 23 px below: a
    // thin line alone (the window's frame at the top edge, drawn anew when
    // the window gains or loses the focus) is no menu.
    const auto menu_top = [&]() -> int {
      for (unsigned y = 0; y < height; ++y) {
        if (std::abs(static_cast<int>(y) - row_y) < 20) continue;
        if (changed_across(y) && changed_across(y + 23)) return static_cast<int>(y);
      }
      return -1;
    };
    int top = -1;
    // The first press may only focus the field: press again when no menu
    // came.
    for (int attempt = 0; attempt < 2 && top < 0; ++attempt) {
      click_and_type(w, 141, row_y);
      std::optional<std::vector<std::uint8_t>> last;
      (void)poll(
          [&] {
            auto shot = grab(d, w, width, height);
            if (!shot) return false;
            const bool settled = last && *shot == *last;
            last = shot;
            page = shot;
            return settled && (top = menu_top()) >= 0;
          },
          50, std::chrono::milliseconds(200));
    }
    menu_at = top;
    keep(what + "-menu");
    check(top >= 0, name + ": the " + what + " row opened no menu");
    return top >= 0 && step(100, top + 23 + 39 * entry, what + " entry");
  };
  if (!step(24, 63, "the menu button")) return;
  keep("menu");
  check(picture_pixels() > 1500, name + ": the header does not show the demo account's picture (" +
                                     std::to_string(picture_pixels()) + " pixels of its colour)");
  const std::uint64_t light = mean_light();
  // The menu closes first; the new theme's picture may come a few frames
  // later on a busy machine.
  const auto turns_dark = [&] {
    std::vector<std::uint8_t> now = *page;
    const bool dark = settle_window(d, w, width, height, now, [&] {
      page = now;
      return mean_light() + 60 < light;
    }, 150);
    page = now;
    return dark;
  };
  if (!pick(597, 3, "theme")) return;  // "Graphite Dark"; the drawer closes
  bool dark = turns_dark();
  // A press that took no theme leaves the drawer open (white at its left
  // edge): the menu found was something else drawn over the drawer. Said,
  // and picked once more.
  if (!dark && white_at(*page, width, 12, static_cast<int>(height / 2))) {
    std::fprintf(stderr, "demo-services-scenario: %s: no theme taken from the menu found at y %d; picking again\n",
                 name.c_str(), menu_at);
    if (!pick(597, 3, "theme (again)")) return;
    dark = turns_dark();
  }
  keep("dark");
  check(dark, name + ": the window did not turn dark (" + std::to_string(light) + " then " +
                  std::to_string(mean_light()) + "; the theme menu's top at y " + std::to_string(menu_at) + ")");
  if (!step(24, 63, "the menu button (again)")) return;
  // The language row opens its searchable list dialog with the keyboard in
  // the search field: typing keeps "Deutsch" alone as the first row under
  // the field, a click marks it and Enter confirms it.
  if (!step(141, 550, "the language row")) return;
  keep("language-dialog");
  (void)std::system("xdotool type --delay 20 deut");
  page = settled_change(d, w, *page, width, height);
  check(page.has_value(), name + ": typing in the language dialog's search field changed nothing");
  if (!page) return;
  keep("language-search");
  if (!step(300, 350, "the Deutsch row")) return;
  (void)std::system("xdotool key Return");
  page = settled_change(d, w, *page, width, height);
  check(page.has_value(), name + ": Enter in the language dialog changed nothing");
  keep("deutsch");
}

// The Google road from the sign-in page of a signed-out start, with a stub
// browser first on PATH that fetches the demo services' authorization page
// and follows its "Allow" link; then the console turns the account
// "pending_verification" and the next start's status check signs it out.
void google_road(Display* d, const Setup& s) {
  const fs::path bin = s.root / "browser";
  fs::create_directories(bin);
  const fs::path answer = s.root / "google-answer.txt";
  {
    std::ofstream stub(bin / "xdg-open");
    stub << "#!/bin/bash\n"
            "page=$(curl -sk \"$1\")\n"
            "link=$(printf '%s' \"$page\" | sed -n 's/.*<a href=\"\\([^\"]*\\)\">Allow.*/\\1/p' | sed 's/&amp;/\\&/g')\n"
            "curl -s \"$link\" > '" << answer.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  Start run = start_run(s, "google", {"--signed-out"}, {{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}});
  Seen seen = watch_start(d, s, run, "google", true);
  check(seen.window && !seen.month_page, "google: the signed-out start did not show the sign-in page");
  std::optional<Window> window = find_window(d, DefaultRootWindow(d), "tovra.cal");
  if (!window) return;
  auto log_has = [&](const std::string& part) {
    return poll([&] { return contains(read_text(run.err), part); }, 300, std::chrono::milliseconds(100));
  };
  click_and_type(*window, 414, 709);  // "Sign in with Google"
  check(log_has("POST EAAPI_BeginGoogleDesktopLogin 200 Success") &&
            log_has("POST EAAPI_LoginWithGoogleDesktop 200 Success") &&
            log_has("POST VHAPI_Auth_ExchangeIdentitySession 200 Success"),
        "google: the browser sign-in did not reach the services");
  unsigned width = 0, height = 0;
  const bool month = poll(
      [&] {
        auto shot = grab(d, *window, width, height);
        return shot && grid_lines(*shot, width, height) >= 5;
      },
      150, std::chrono::milliseconds(200));
  check(month, "google: the signed-in account does not reach the month page");
  check(contains(read_text(answer), "Sign-in returned to tovra.cal. You can close this tab."),
        "google: the browser did not get the returned page");
  const std::string turn = "account-state pending_verification\n";
  check(write(run.console, turn.data(), turn.size()) == static_cast<ssize_t>(turn.size()),
        "google: the console does not take input");
  check(log_has("the demo account is now pending_verification"), "google: the console did not change the state");
  check(stop_run(run) >= 0, "google: run.sh did not end on SIGTERM");
  const std::string err = read_text(run.err);
  check(!contains(err, "code-for-") && !contains(err, "state="), "google: the log shows the code or the state");

  // The next start restores and validates the session; the status check
  // then finds the account no longer active and signs it out.
  run = start_run(s, "google-status", {});
  // It ends on the sign-in page, whose moving logo never lets the window
  // settle: any settled page will do (the sign-out is waited for below).
  seen = watch_start(d, s, run, "google-status", true);
  window = find_window(d, DefaultRootWindow(d), "tovra.cal");
  const bool signed_out = window && poll(
      [&] {
        auto shot = grab(d, *window, width, height);
        return contains(read_text(run.err), "POST EAAPI_RefreshSession 200 Success") && shot &&
               grid_lines(*shot, width, height) < 5;
      },
      150, std::chrono::milliseconds(200));
  check(signed_out, "google: the status check did not sign out the account no longer active");
  const std::string back = "account-state active\n";
  (void)write(run.console, back.data(), back.size());
  check(log_has("the demo account is now active"), "google: the console did not change the state back");
  check(stop_run(run) >= 0, "google: the status start did not end on SIGTERM");
}

int main() {
  // The program and the services of every start read one clock.
  daxo::anchor_injected_now();
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "demo-services-scenario: no X display\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_errors);

  Setup s;
  s.root = fs::temp_directory_path() / ("demo-services-scenario-" + std::to_string(getpid()));
  s.user_home = s.root / "user";
  s.data = s.root / "data";
  s.source = DEMO_SCENARIO_SOURCE_DIR;
  s.build = DEMO_SCENARIO_BUILD_DIR;
  fs::create_directories(s.user_home);
  { std::ofstream(s.user_home / "sentinel.txt") << "the user's own file\n"; }
  {
    zr::ClientSessionFields own;
    own.primary_login_identifier = "someone@example.org";
    own.session_token = "the-users-own-session-token";
    own.user_uuid = "0190d3a0-7c1e-7000-8000-0000000005e1";
    own.account_state = "active";
    zr::store_persisted_session(*storage_in(s.user_home), own);
  }
  const std::map<std::string, std::string> user_files = tree_of(s.user_home);
  check(user_files.size() == 2, "the user's HOME holds the sentinel and a stored session");

  // Start 1: seeded, signed in as the demo account.
  Start run = start_run(s, "start1", {});
  Seen seen = watch_start(d, s, run, "start1");
  check(seen.window, "start 1: the program's window never showed");
  check(seen.restored, "start 1: the program did not restore the demo session from the demo profile");
  if (seen.checkpoint) {
    check(seen.checkpoint->email == "demo@tovra.local", "start 1: the restored sign-in is not the demo account's");
    check(seen.checkpoint->user_uuid == "0190d3a0-7c1e-7000-8000-00000000d001",
          "start 1: the restored sign-in names another user");
  }
  check(seen.month_page, "start 1: the restored program does not show the month page");
  check(stop_run(run) >= 0, "start 1: run.sh did not end on SIGTERM");
  std::optional<demo::DemoState> first = state_now(s);
  check(first.has_value(), "start 1: no readable state file");
  std::string err = read_text(run.err);
  check(contains(err, "No service addresses set: using the local demo services on 127.0.0.1:") &&
            contains(err, ", signed in as demo@tovra.local"),
        "start 1: run.sh did not say what it did");
  check(contains(err, "(seeded, stored session written)"), "start 1: the services did not seed");
  // The stored session is what the program's own sign-in wrote, through the
  // services' sign-in route.
  check(contains(err, "POST EAAPI_Login 200 Success") && contains(err, "POST VHAPI_Auth_ExchangeIdentitySession 200 Success"),
        "start 1: the stored session was not made by a sign-in with the services");
  check(contains(err, "POST EAAPI_RecordDesktopAnalytics 200 Success"),
        "start 1: the program's requests did not reach the services' log");
  // The restore validated the stored calendar session and the signed-in
  // session opened the notification channel.
  check(contains(err, "POST VHAPI_Auth_GetAccountIdentity 200 Success"),
        "start 1: the stored session was not validated with the services");
  check(contains(err, "WS /ws VESSAAPI_OpenWebSocket accepted"), "start 1: the notification channel did not open");
  check(contains(err, "tovra-standin: stopping (SIGTERM)"), "start 1: the services were not stopped");
  if (first) check_log_secrets(run, *first, "start 1");

  // Start 2: the state is reused; an event added on the console stays.
  run = start_run(s, "start2", {});
  seen = watch_start(d, s, run, "start2");
  check(seen.window && seen.restored, "start 2: the program did not come up with the demo session");
  check(seen.month_page, "start 2: the restored program does not show the month page");
  const std::string added = "add 1 d+1 15:00-16:00 Added on the console\n";
  check(write(run.console, added.data(), added.size()) == static_cast<ssize_t>(added.size()),
        "start 2: the console does not take input");
  check(poll([&] { return contains(read_text(run.err), "added \"Added on the console\" to Work"); }, 600),
        "start 2: the console did not add the event");
  stop_run(run);
  err = read_text(run.err);
  check(contains(err, "(state reused, stored session kept)"), "start 2: the state was not reused");
  check(!contains(err, "EAAPI_Login"), "start 2: the kept session was signed in again");
  std::optional<demo::DemoState> second = state_now(s);
  check(second && first && second->password == first->password &&
            second->events.size() == first->events.size() + 1 && has_title(*second, "Added on the console"),
        "start 2: the state file does not hold the same account and the added event");
  if (second) check_log_secrets(run, *second, "start 2");

  // Start 3 (--reset): the seed again, with new credentials.
  run = start_run(s, "reset", {"--reset"});
  seen = watch_start(d, s, run, "reset");
  check(seen.window && seen.restored, "--reset: the program did not come up with the demo session");
  stop_run(run);
  err = read_text(run.err);
  check(contains(err, "(seeded, stored session written)"), "--reset: the services did not seed");
  std::optional<demo::DemoState> reset = state_now(s);
  check(reset && first && reset->events.size() == first->events.size() && !has_title(*reset, "Added on the console") &&
            reset->password != first->password,
        "--reset: the state is not the seed with new credentials");
  if (reset) {
    check_log_secrets(run, *reset, "--reset");
    auto stored = zr::read_persisted_session(*storage_in(s.data / "tovracal-demo/home"));
    check(stored && stored->session_token == reset->session_token,
          "--reset: the demo profile's stored session is not the new state's");
  }

  // New events from the grid, on both GPU back ends.
  for (const char* backend : {"vulkan", "gl"}) {
    const std::string name = std::string("add-event-") + backend;
    const std::string title = std::string("Scenario event ") + backend;
    run = start_run(s, name, {}, {{"DAXO_GPU_BACKEND", backend}});
    seen = watch_start(d, s, run, name);
    check(seen.window && seen.month_page, name + ": the program did not come up on the month page");
    if (seen.month_page) add_event(d, run, title, name);
    if (seen.month_page) app_menu_road(d, name);
    stop_run(run);
    std::optional<demo::DemoState> added_state = state_now(s);
    check(added_state && has_title(*added_state, title), name + ": the state file does not hold the new event");
    // The menu's choices were stored; the next starts go back to the
    // defaults.
    auto profile_storage = storage_in(s.data / "tovracal-demo/home");
    daxo_app_shared::reset_local_settings_cache_for_tests();  // read the file, not this process's copy
    auto chosen = daxo_app_shared::load_local_settings(*profile_storage);
    check(chosen.ok() && chosen->theme == daxo_app_shared::AppTheme::GraphiteDark &&
              chosen->language == daxo_app_shared::AppLanguage::De,
          name + ": the app menu's theme and language were not stored");
    check(daxo_app_shared::save_local_settings(*profile_storage, daxo_app_shared::LocalSettings{}).ok(),
          name + ": the settings could not be put back");
  }

  // Start 4: a damaged state file is set aside and the seed starts again.
  const std::string damaged = "tovracal-demo-state 1\nevent\tcut short by a crash";
  { std::ofstream(s.data / "tovracal-demo/state.txt", std::ios::binary) << damaged; }
  run = start_run(s, "damaged", {});
  seen = watch_start(d, s, run, "damaged");
  check(seen.window && seen.restored, "damaged state: the program did not come up with the demo session");
  stop_run(run);
  err = read_text(run.err);
  check(contains(err, "cannot be read") && contains(err, "set aside as") && contains(err, "(seeded,"),
        "damaged state: no message about setting it aside, or no new seed");
  check(read_text(s.data / "tovracal-demo/state.txt.unreadable") == damaged,
        "damaged state: the damaged file is not kept as state.txt.unreadable");
  check(state_now(s).has_value(), "damaged state: no readable state file afterwards");

  // --signed-out: no stored session, so no restore and no month page.
  run = start_run(s, "signed-out", {"--signed-out"});
  seen = watch_start(d, s, run, "signed-out", true);
  check(seen.window, "--signed-out: the program's window never showed");
  check(!seen.month_page, "--signed-out: the program shows the month page");
  check(stop_run(run) >= 0, "--signed-out: run.sh did not end on SIGTERM");
  err = read_text(run.err);
  check(contains(err, "no stored session (signed out)"), "--signed-out: the services kept the stored session");
  check(contains(err, "demo services on 127.0.0.1:") && contains(err, ", signed out"),
        "--signed-out: run.sh did not say it starts signed out");
  check(!contains(err, "VHAPI_Auth_GetAccountIdentity"), "--signed-out: the program validated a session");

  // The sign-up road, then a start that restores the new account.
  run = start_run(s, "sign-up", {"--signed-out"});
  seen = watch_start(d, s, run, "sign-up", true);
  check(seen.window && !seen.month_page, "sign-up: the signed-out start did not show the sign-in page");
  sign_up(d, s, run);
  check(stop_run(run) >= 0, "sign-up: run.sh did not end on SIGTERM");
  run = start_run(s, "sign-up-restored", {});
  seen = watch_start(d, s, run, "sign-up-restored");
  check(seen.restored && seen.checkpoint && seen.checkpoint->email == "zoe@example.org",
        "sign-up: the next start did not restore the new account");
  check(seen.month_page, "sign-up: the restored new account does not show the month page");
  check(contains(read_text(run.err), "(state reused, stored session kept)"),
        "sign-up: the services did not keep the new account's stored session");
  check(contains(read_text(run.err), ", signed in as zoe@example.org"),
        "sign-up: run.sh did not name the restored account");
  check(stop_run(run) >= 0, "sign-up: the restored start did not end on SIGTERM");

  google_road(d, s);

  check(tree_of(s.user_home) == user_files, "the user's HOME changed");
  check_address_rules(s);
  XCloseDisplay(d);
  if (failures == 0) fs::remove_all(s.root);
  return failures == 0 ? 0 : 1;
}
