// Test support for the scenarios that run scripts/run.sh on a private X
// server: the real program against the real tovra-standin, started with a
// temporary data folder and user HOME. A start of run.sh with its console,
// the program's window found and read back, the month grid's lines, xdotool
// input, and bounded polls that wait on what the window, the log or a file
// shows.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/zrCore/session_records/session_records.hpp"
#include "demo/demo_services.hpp"
#include "golden_support/golden_support.hpp"
#include "quorrel_app/native_services/secure_storage.hpp"
#include "quorrel_base/wall_clock.hpp"

// Xlib's macros after the project's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace daxo::standin::demo::testing {

namespace fs = std::filesystem;

// The scenario's failed checks; each is told on standard error under the
// program's name.
inline int failures = 0;
inline void check(bool ok, const std::string& what) {
  if (ok) return;
  ++failures;
  std::fprintf(stderr, "%s: FAILED: %s\n", program_invocation_short_name, what.c_str());
}

namespace ns = daxo::quorrel_app::native_services;
namespace zr = daxo_app_shared::zrcore;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}


// Polls `done` up to `attempts` times, `pause` apart; whether it held.
template <class F>
inline bool poll(F done, int attempts, std::chrono::milliseconds pause = std::chrono::milliseconds(50)) {
  for (int i = 0; i < attempts; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(pause);
  }
  return done();
}

// ----- the window ----------------------------------------------------------

inline std::optional<Window> find_window(Display* d, Window from, const char* title) {
  char* name = nullptr;
  if (XFetchName(d, from, &name) && name) {
    const bool match = std::string(name) == title;
    XFree(name);
    XWindowAttributes a;
    if (match && XGetWindowAttributes(d, from, &a) && a.map_state == IsViewable) return from;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, from, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) found = find_window(d, children[i], title);
  if (children) XFree(children);
  return found;
}

inline int ignore_x_errors(Display*, XErrorEvent*) { return 0; }  // a window may go away while it is searched

// The window's pixels, RGBA top row first, and its size.
inline std::optional<std::vector<std::uint8_t>> grab(Display* d, Window w, unsigned& width, unsigned& height) {
  XSync(d, False);
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.width <= 0 || a.height <= 0) return std::nullopt;
  XImage* img = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                          ZPixmap);
  if (!img) return std::nullopt;
  width = static_cast<unsigned>(a.width);
  height = static_cast<unsigned>(a.height);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      const unsigned long p = XGetPixel(img, static_cast<int>(x), static_cast<int>(y));
      std::uint8_t* o = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      o[0] = static_cast<std::uint8_t>(p >> 16);
      o[1] = static_cast<std::uint8_t>(p >> 8);
      o[2] = static_cast<std::uint8_t>(p);
      o[3] = 255;
    }
  }
  XDestroyImage(img);
  return rgba;
}

// ----- one start of run.sh ---------------------------------------------------

struct Setup {
  fs::path root, user_home, data, source, build;
};

inline fs::path checkpoint_path(const Setup& s) {
  return ns::secure_storage_path(demo::profile_storage_settings(s.data / "tovracal-demo/home"), zr::kCheckpointKey)
      .value();
}

struct Start {
  pid_t pid = -1;
  // The sign-in progress record before the start (inode and modification
  // time, since a freed inode number can be given to the new file); none: 0.
  ino_t checkpoint_inode = 0;
  struct timespec checkpoint_mtime {};
  int console = -1;  // run.sh's standard input: the services' console
  fs::path out, err;
};

inline Start start_run(const Setup& s, const std::string& name, const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& extra_env = {}) {
  Start run;
  struct stat before {};
  if (::stat(checkpoint_path(s).c_str(), &before) == 0) {
    run.checkpoint_inode = before.st_ino;
    run.checkpoint_mtime = before.st_mtim;
  }
  run.out = s.root / (name + ".out");
  run.err = s.root / (name + ".err");
  int input[2];
  if (pipe(input) != 0) return run;
  run.pid = fork();
  if (run.pid == 0) {
    dup2(input[0], 0);
    close(input[1]);
    const int out = open(run.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    // As a new user: no address set, the user's own HOME and data folder.
    for (const char* v : {"DAXO_APP_SERVER_URL", "DAXO_IDENTITY_SERVER_URL", "DAXO_NOTIFICATION_WS_URL",
                          "DAXO_MEDIA_HOST_URL", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
      unsetenv(v);
    setenv("HOME", s.user_home.c_str(), 1);
    setenv("XDG_DATA_HOME", s.data.c_str(), 1);
    setenv("TOVRA_RUN_SKIP_BUILD", "1", 1);
    setenv("TOVRA_BUILD_DIR", s.build.c_str(), 1);
    for (const auto& [name, value] : extra_env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<std::string> words = {"bash", (s.source / "scripts/run.sh").string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execvp("bash", argv.data());
    _exit(127);
  }
  close(input[0]);
  run.console = input[1];
  return run;
}

// SIGTERM to run.sh; its exit status, or -1 when it did not end.
inline int stop_run(Start& run) {
  if (run.pid <= 0) return -1;
  kill(run.pid, SIGTERM);
  int status = 0;
  const bool ended = poll([&] { return waitpid(run.pid, &status, WNOHANG) == run.pid; }, 600);
  if (run.console >= 0) close(run.console);
  if (!ended) {
    kill(run.pid, SIGKILL);
    waitpid(run.pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The month page read back from a window image: its grid of week rows, as
// the thin lines across the window between them. A line is a row of pixels
// darker (summed channels, by 6 or more) than the rows three pixels above
// and below over four fifths of a day column's width or more, in five of
// the seven columns or more, whatever the shading of the cells it separates
// (past days, weekends, today, the selected day: one row can hold today
// and the selected day, whose fills are darker than the line). The month
// page draws five of them between its six week rows; the sign-in and
// account pages have none.
inline std::vector<unsigned> grid_line_rows(const std::vector<std::uint8_t>& rgba, unsigned w, unsigned h) {
  auto lum = [&](unsigned x, unsigned y) {
    const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
    return int{p[0]} + int{p[1]} + int{p[2]};
  };
  std::vector<unsigned> lines;
  // Below the title bar and header, above the bottom bar.
  for (unsigned y = h / 10; y + 3 < h - h / 10; ++y) {
    unsigned columns = 0;
    for (unsigned c = 0; c < 7; ++c) {
      const unsigned x0 = w * c / 7, x1 = w * (c + 1) / 7;
      unsigned darker = 0;
      for (unsigned x = x0; x < x1; ++x) {
        const int here = lum(x, y);
        if (here + 6 <= lum(x, y - 3) && here + 6 <= lum(x, y + 3)) ++darker;
      }
      if (darker * 5 >= (x1 - x0) * 4) ++columns;
    }
    if (columns < 5) continue;
    lines.push_back(y);
    y += 3;  // one line counts once
  }
  return lines;
}
inline int grid_lines(const std::vector<std::uint8_t>& rgba, unsigned w, unsigned h) {
  return static_cast<int>(grid_line_rows(rgba, w, h).size());
}

// A new account is asked once, after sign-in, which features it would like
// most; the survey covers the month page until it is closed. Escape (the
// pointer over the window, so the key goes there) closes it; on the month
// page itself it changes nothing.
inline void close_survey(Window w) {
  const std::string command = "xdotool mousemove --window " + std::to_string(w) + " 8 450 key Escape";
  (void)std::system(command.c_str());
}

struct Seen {
  bool window = false;
  bool restored = false;
  // The settled window showed the month page.
  bool month_page = false;
  std::optional<zr::Checkpoint> checkpoint;
  // How the wait for the settled page ended, for a failed check's text.
  std::string wait;
};

// The size of the services' log so far (0 before it exists).
inline std::uintmax_t log_size(const Start& run) {
  std::error_code ec;
  const std::uintmax_t n = fs::file_size(run.err, ec);
  return ec ? 0 : n;
}

// How long a start may go without progress (a new picture in the window or
// a new line in the services' log) before it counts as stuck, and the most
// it may take in all: a sanitized program on a loaded machine takes longer
// to reach its page, but it keeps drawing and asking the services.
inline constexpr std::chrono::seconds kStartQuiet{60}, kStartLimit{300};

// Waits for the window and, unless `signed_out`, for the restore of the demo
// session; reads the settled window back and keeps it as a screenshot.
inline Seen watch_start(Display* d, const Setup& s, Start& run, const std::string& name, bool signed_out = false) {
  Seen seen;
  const fs::path profile = s.data / "tovracal-demo/home";
  std::optional<Window> window;
  seen.window = poll([&] { return (window = find_window(d, DefaultRootWindow(d), "tovra.cal")).has_value(); }, 2400);
  // The restore writes the sign-in progress it resumes into the profile:
  // a new file (the store replaces files by renaming a new one over them),
  // so a record left by an earlier start does not count.
  auto storage = profile_secure_storage(profile);
  if (!signed_out) seen.restored = poll(
      [&] {
        struct stat now {};
        if (::stat(checkpoint_path(s).c_str(), &now) != 0) return false;
        if (now.st_ino == run.checkpoint_inode && now.st_mtim.tv_sec == run.checkpoint_mtime.tv_sec &&
            now.st_mtim.tv_nsec == run.checkpoint_mtime.tv_nsec)
          return false;
        auto read = zr::read_checkpoint(*storage);
        if (read.ok() && read->has_value()) seen.checkpoint = **read;
        return seen.checkpoint.has_value();
      },
      1200);
  if (window) {
    // A few frames after the restore, so the page it leads to is drawn. A
    // busy machine can hold a frame of the page before it for two grabs, so
    // a restored start waits for a settled month page for as long as the
    // start makes progress; a signed-out one takes any settled page within
    // 100 grabs (its animated logo may never let the window settle).
    unsigned w = 0, h = 0;
    std::optional<std::vector<std::uint8_t>> first, shot;
    using clock = std::chrono::steady_clock;
    const clock::time_point began = clock::now();
    clock::time_point progress = began;
    std::uintmax_t logged = log_size(run);
    const auto seconds = [](clock::duration t) {
      return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(t).count());
    };
    for (int grabs = 1;; ++grabs) {
      shot = grab(d, *window, w, h);
      const bool settled = shot && first && *shot == *first;
      if (shot && (!first || *shot != *first)) progress = clock::now();
      if (const std::uintmax_t now = log_size(run); now != logged) {
        logged = now;
        progress = clock::now();
      }
      first = shot;
      if (settled) {
        seen.month_page = grid_lines(*shot, w, h) >= 5;
        if (!signed_out && !seen.month_page) close_survey(*window);
        if (signed_out || seen.month_page) break;
      }
      if (signed_out && grabs >= 100) break;
      if (clock::now() - progress > kStartQuiet) {
        seen.wait = "no new picture or log line for " + seconds(clock::now() - progress) + " s, after " +
                    seconds(clock::now() - began) + " s";
        break;
      }
      if (clock::now() - began > kStartLimit) {
        seen.wait = "still changing after " + seconds(clock::now() - began) + " s";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (seen.wait.empty()) seen.wait = "settled after " + seconds(clock::now() - began) + " s";
    const char* dir = std::getenv("DAXO_SHELL_SHOTS");
    if (shot && dir && *dir) (void)daxo::golden::write_png_rgba(std::string(dir) + "/" + name + ".png", w, h, *shot);
  } else {
    seen.wait = "no window";
  }
  return seen;
}


// The folders of one scenario case under `root`: its own user HOME and data.
inline Setup case_setup(const fs::path& root, const std::string& name) {
  Setup setup;
  setup.root = root / name;
  setup.user_home = setup.root / "home";
  setup.data = setup.root / "data";
  setup.source = DEMO_SCENARIO_SOURCE_DIR;
  setup.build = DEMO_SCENARIO_BUILD_DIR;
  fs::create_directories(setup.user_home);
  return setup;
}

// Starts run.sh --standin for the case `name` (its folders under `root`)
// and waits for the month page; the program's window, or none (a failed
// check) when it did not come up there.
inline std::optional<Window> start_on_month_page(Display* d, const fs::path& root, const std::string& name, Setup& setup,
                                                 Start& run) {
  setup = case_setup(root, name);
  run = start_run(setup, name, {"--standin"});
  const Seen seen = watch_start(d, setup, run, name);
  const std::optional<Window> window = find_window(d, DefaultRootWindow(d), "tovra.cal");
  check(seen.month_page && window, name + ": the program did not come up on the month page (" + seen.wait + ")");
  if (!seen.month_page) return std::nullopt;
  return window;
}

// A click at (x, y) of the window, then `text` typed into what it focused.
// The window is the program's, the texts are this scenario's own.
inline bool click_and_type(Window w, int x, int y, const std::string& text = "") {
  std::string command = "xdotool mousemove --window " + std::to_string(w) + " " + std::to_string(x) + " " +
                        std::to_string(y) + " click 1";
  if (!text.empty()) command += " type --delay 20 '" + text + "'";
  return std::system(command.c_str()) == 0;
}

// Whether the pixel (x, y) of an RGBA picture `width` wide is white.
inline bool white_at(const std::vector<std::uint8_t>& rgba, unsigned width, int x, int y) {
  const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4];
  return p[0] >= 0xFC && p[1] >= 0xFC && p[2] >= 0xFC;
}

// The header's menu button (at 25, 63) pressed until the app menu shows: the
// drawer is white at the window's left edge, the month page there is not. A
// new account's feature survey comes up once no dialog is open, so it can
// come after the month page or after a dialog closed, and its barrier takes
// the press: Escape closes it (on the month page it changes nothing). `S` is
// a scenario's session: its window `w`, its settled picture `page` (`width`
// by `height`), `click(x, y)` and `settle(ok, polls)`.
template <class S>
inline bool open_app_menu(S& s) {
  const auto drawer = [&] { return white_at(s.page, s.width, 12, static_cast<int>(s.height / 2)); };
  for (int i = 0; i < 4; ++i) {
    if (i > 0) close_survey(s.w);
    s.click(25, 63);
    if (s.settle(drawer, 25)) return true;
  }
  return false;
}

// The window's next settled picture that differs from `before` (two equal
// grabs in a row), or none within the polls.
inline std::optional<std::vector<std::uint8_t>> settled_change(Display* d, Window w, const std::vector<std::uint8_t>& before,
                                                        unsigned& width, unsigned& height) {
  std::optional<std::vector<std::uint8_t>> last, shot;
  const bool changed = poll(
      [&] {
        shot = grab(d, w, width, height);
        const bool settled = shot && last && *shot == *last && *shot != before;
        last = shot;
        return settled;
      },
      150, std::chrono::milliseconds(200));
  if (!changed) return std::nullopt;
  return shot;
}

// Polls the window until two grabs in a row are equal and `ok` holds for
// them; `page` (and the size) keep the last settled grab.
template <class Ok>
inline bool settle_window(Display* d, Window w, unsigned& width, unsigned& height, std::vector<std::uint8_t>& page,
                          Ok ok, int polls) {
  std::optional<std::vector<std::uint8_t>> last;
  return poll(
      [&] {
        auto shot = grab(d, w, width, height);
        const bool settled = shot && last && *shot == *last;
        last = shot;
        if (!settled) return false;
        page = *shot;
        return ok();
      },
      polls, std::chrono::milliseconds(200));
}

// The pixels of the box `x0..x1` by `y0..y1` within 12 per channel of the
// colour (r, g, b).
inline std::size_t pixels_near(const std::vector<std::uint8_t>& rgba, unsigned w, int x0, int y0, int x1, int y1, int r, int g,
                        int b) {
  std::size_t n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 4];
      if (std::abs(p[0] - r) <= 12 && std::abs(p[1] - g) <= 12 && std::abs(p[2] - b) <= 12) ++n;
    }
  return n;
}

// A scenario program's main: runs the cases named on the command line (each
// a fresh start under `root_name` + the process id in the temp folder, kept
// when a check failed); 0 when every check held, 2 without a display. A
// DAXO_NOW without an anchor is anchored first, so the scenario's own dates
// and those of every program and service it starts come from one clock.
inline int run_cases(int argc, char** argv, const std::string& root_name,
                     const std::map<std::string, std::function<void(Display*, const fs::path&)>>& cases) {
  daxo::anchor_injected_now();
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "%s: no X display\n", root_name.c_str());
    return 2;
  }
  XSetErrorHandler(ignore_x_errors);
  const fs::path root = fs::temp_directory_path() / (root_name + "-" + std::to_string(getpid()));
  for (int i = 1; i < argc; ++i) {
    const auto found = cases.find(argv[i]);
    check(found != cases.end(), std::string("no case named ") + argv[i]);
    if (found != cases.end()) found->second(d, root);
  }
  check(argc > 1, "no case asked for");
  XCloseDisplay(d);
  if (failures == 0) fs::remove_all(root);
  return failures == 0 ? 0 : 1;
}

// What a shell command printed on its standard output, without its last
// line breaks (empty when it cannot be started).
inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace daxo::standin::demo::testing
