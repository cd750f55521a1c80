// demo-wayland-keys-scenario: the first key on Wayland, start after start.
// Run under a private headless sway (with_sway.sh, with SWAY_PROTOCOL_LOG=1
// so the compositor's log shows the program's keyboards). Each start runs
// scripts/run.sh --standin on Wayland with fresh demo data, and the month
// page comes up behind the new account's feature survey. The seat has no
// keyboard until then: a virtual keyboard is made (a keymap like wtype's,
// one layout with no name) with Escape already held, so the program binds
// its keyboards after its window and they enter it with Escape held, a key
// its SDL looks up before it knows the layout. Escape is let go and pressed
// again: the survey closes, the month page shows and the program still
// runs. The keyboard goes away before the next start.
//   demo-wayland-keys-scenario [starts]   (30 unless given)
// Exits 0 when every check held; with DAXO_SHELL_SHOTS set the window of
// the first start's steps, and of any failed start's, is kept there.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>

#include <nlohmann/json.hpp>

// With Xlib's headers (unused here), after the project's.
#include "demo/tests/demo_run.hpp"

using namespace daxo::standin::demo::testing;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}


// A command run as sway's user (grim), on its display.
int as_sway_user(const std::string& command) {
  const std::string line = "env XDG_RUNTIME_DIR='" + env_or_empty("SWAY_RUNTIME_DIR") +
                           "' WAYLAND_DISPLAY=wayland-1 setpriv --reuid=65534 --regid=65534 --clear-groups " + command;
  return std::system(line.c_str());
}

// The compositor's log from `offset` on.
std::string log_since(std::uintmax_t offset) {
  std::ifstream in(env_or_empty("SWAY_LOG"), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
std::uintmax_t log_end() {
  std::error_code ec;
  const std::uintmax_t n = fs::file_size(env_or_empty("SWAY_LOG"), ec);
  return ec ? 0 : n;
}

// The keyboard enters the compositor sent in `log`: how many keys each held.
std::vector<int> keyboard_enters(const std::string& log) {
  std::vector<int> held;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (!contains(line, "-> wl_keyboard@") || !contains(line, ".enter(")) continue;
    const std::size_t at = line.find("array[");
    held.push_back(at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 6) / 4);
  }
  return held;
}

// The parent process of `pid`, or -1.
pid_t parent_of(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  char state = 0;
  int parent = -1;
  return std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 ? parent : -1;
}

// The program's window as the compositor lists it.
struct Placed {
  pid_t pid = -1;
  int x = 0, y = 0, width = 0, height = 0;
};

// The tovra-cal window whose process run.sh (`run_pid`) started.
std::optional<Placed> window_of(pid_t run_pid) {
  const auto tree = nlohmann::json::parse(command_output("swaymsg -t get_tree 2>/dev/null"), nullptr, false);
  std::optional<Placed> found;
  std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
    if (!node.is_object() || found) return;
    if (node.value("app_id", std::string()) == "tovra-cal" && node.contains("pid") && node["pid"].is_number_integer() &&
        node.contains("rect") && node["rect"].is_object()) {
      const pid_t pid = node["pid"].get<pid_t>();
      const auto& r = node["rect"];
      if (parent_of(pid) == run_pid && r.value("width", 0) > 0 && r.value("height", 0) > 0)
        found = Placed{pid, r.value("x", 0), r.value("y", 0), r.value("width", 0), r.value("height", 0)};
    }
    for (const char* key : {"nodes", "floating_nodes"})
      if (node.contains(key) && node[key].is_array())
        for (const auto& child : node[key]) walk(child);
  };
  walk(tree);
  return found;
}

// The screen inside the window's rectangle, RGBA, through grim.
struct Shot {
  unsigned width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const Shot& o) const { return width == o.width && height == o.height && rgba == o.rgba; }
};

std::optional<Shot> grab(const Placed& w) {
  const std::string file = env_or_empty("SWAY_RUNTIME_DIR") + "/keys-shot.ppm";
  const std::string geometry = std::to_string(w.x) + "," + std::to_string(w.y) + " " + std::to_string(w.width) + "x" +
                               std::to_string(w.height);
  if (as_sway_user("grim -t ppm -g '" + geometry + "' '" + file + "' 2>/dev/null") != 0) return std::nullopt;
  const std::string ppm = read_text(file);
  unsigned width = 0, height = 0, depth = 0;
  int header = 0;
  if (std::sscanf(ppm.c_str(), "P6 %u %u %u%n", &width, &height, &depth, &header) != 3 || depth != 255) return std::nullopt;
  const std::size_t start = static_cast<std::size_t>(header) + 1, pixels = static_cast<std::size_t>(width) * height;
  if (ppm.size() < start + pixels * 3) return std::nullopt;
  Shot shot{width, height, std::vector<std::uint8_t>(pixels * 4, 255)};
  for (std::size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 3; ++c) shot.rgba[i * 4 + c] = static_cast<std::uint8_t>(ppm[start + i * 3 + c]);
  return shot;
}

// The month grid's lines between week rows (see grid_line_rows) that run
// darker than the rows three pixels above and below over at least `share`
// of the window's width: the whole grid's, or what a dialog over its middle
// leaves of them at its two sides.
int lines_across(const Shot& s, double share) {
  const auto lum = [&](unsigned x, unsigned y) {
    const std::uint8_t* p = &s.rgba[(static_cast<std::size_t>(y) * s.width + x) * 4];
    return int{p[0]} + int{p[1]} + int{p[2]};
  };
  int lines = 0;
  for (unsigned y = s.height / 10; y + 3 < s.height - s.height / 10; ++y) {
    unsigned darker = 0;
    for (unsigned x = 0; x < s.width; ++x) {
      const int here = lum(x, y);
      if (here + 6 <= lum(x, y - 3) && here + 6 <= lum(x, y + 3)) ++darker;
    }
    if (darker < share * s.width) continue;
    ++lines;
    y += 3;
  }
  return lines;
}
// The month page with nothing over it: its five lines across.
bool month_page(const Shot& s) { return lines_across(s, 0.8) >= 5; }
// The month page behind a dialog over its middle (the feature survey).
bool month_behind_dialog(const Shot& s) { return lines_across(s, 0.25) >= 5 && !month_page(s); }

// Waits for two equal grabs in a row of which `ok` holds, while the program
// runs, for as long as the window keeps changing or `quiet` has not passed
// since it last did (a sanitized program on a busy machine draws slowly,
// but it draws). `why` tells why it gave up (empty when it did not).
std::optional<Shot> settled(const Placed& w, const std::function<bool(const Shot&)>& ok,
                            const std::function<bool()>& running, std::string& why,
                            std::chrono::seconds quiet = std::chrono::seconds(60)) {
  std::optional<Shot> last;
  Clock::time_point changed = Clock::now();
  const Clock::time_point began = changed;
  why.clear();
  for (;;) {
    if (!running()) {
      why = "the program ended";
      return last;
    }
    std::optional<Shot> shot = grab(w);
    if (shot && last && *shot == *last && ok(*shot)) return shot;
    if (shot && (!last || !(*shot == *last))) changed = Clock::now();
    last = std::move(shot);
    if (Clock::now() - changed > quiet || Clock::now() - began > std::chrono::minutes(5)) {
      why = "no such picture after " + std::to_string(static_cast<int>(seconds_since(began))) + " s";
      return last;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

void keep(const std::string& name, const std::optional<Shot>& shot) {
  const std::string dir = env_or_empty("DAXO_SHELL_SHOTS");
  if (dir.empty() || !shot) return;
  (void)daxo::golden::write_png_rgba(dir + "/" + name + ".png", shot->width, shot->height, shot->rgba);
}

// The go a pipe step of vkeyboard waits for; false when it exited first.
bool send_go(const fs::path& pipe, pid_t helper) {
  for (int i = 0; i < 3000; ++i) {
    const int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      const bool sent = write(fd, "g", 1) == 1;
      close(fd);
      return sent;
    }
    int status = 0;
    if (waitpid(helper, &status, WNOHANG) == helper) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

pid_t spawn(const std::vector<std::string>& words, const fs::path& err) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (std::string& w : copy) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// One start and its first key; whether every check held.
bool start_and_key(const fs::path& root, int n) {
  const int failed_before = failures;
  const std::string name = "start-" + std::to_string(n);
  const Clock::time_point began = Clock::now();
  const Setup setup = case_setup(root, name);
  Start run = start_run(setup, name, {"--standin"}, {{"SDL_VIDEODRIVER", "wayland"}});
  const auto fail_here = [&](const std::string& what) {
    const std::string log = read_text(run.err);
    check(false, name + ": " + what + "\n--- the end of run.sh's log ---\n" +
                     log.substr(log.size() > 6000 ? log.size() - 6000 : 0));
  };
  // Whether run.sh and the program still run; run.sh's status once it ended.
  std::optional<int> run_ended;
  const auto running = [&](pid_t program) {
    int status = 0;
    if (!run_ended && waitpid(run.pid, &status, WNOHANG) == run.pid) {
      run_ended = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      run.pid = -1;
      close(run.console);
    }
    return !run_ended && kill(program, 0) == 0;
  };

  std::optional<Placed> window;
  if (!poll([&] { return (window = window_of(run.pid)).has_value(); }, 2400)) {
    fail_here("no tovra-cal window on the compositor");
    (void)stop_run(run);
    return false;
  }
  if (!poll([&] { return contains(read_text(run.err), "POST VAPI_LoadVeltanEventWindows 200"); }, 1200,
            std::chrono::milliseconds(100))) {
    fail_here("the month was never loaded");
    (void)stop_run(run);
    return false;
  }
  // The month page with the new account's feature survey over it.
  std::string why;
  const auto program_runs = [&] { return running(window->pid); };
  const std::optional<Shot> survey = settled(*window, month_behind_dialog, program_runs, why);
  if (n == 1 || !why.empty()) keep("wayland-keys-" + name + "-survey", survey);
  if (!why.empty()) {
    fail_here("the month page never showed behind the feature survey (" + why + ")");
    (void)stop_run(run);
    return false;
  }

  // The seat's first keyboard, made with Escape held: the program binds its
  // keyboards to it now, and they enter the window with the key down.
  const fs::path let_go = setup.root / "let-go", done = setup.root / "done";
  mkfifo(let_go.c_str(), 0600);
  mkfifo(done.c_str(), 0600);
  const std::uintmax_t made_at = log_end();
  const pid_t keyboard = spawn({DEMO_SCENARIO_VKEYBOARD, "press", "Escape", "await", let_go.string(), "release", "Escape",
                                "tap", "Escape", "await", done.string()},
                               setup.root / "vkeyboard.err");
  std::vector<int> enters;
  const bool entered = poll(
      [&] {
        enters = keyboard_enters(log_since(made_at));
        return enters.size() >= 2 || !running(window->pid);
      },
      1200);
  std::string seen;
  for (int keys : enters) seen += " " + std::to_string(keys);
  check(entered && enters.size() >= 2, name + ": the program's keyboards never entered its window (keys held:" + seen + ")");
  check(std::all_of(enters.begin(), enters.end(), [](int keys) { return keys >= 1; }),
        name + ": a keyboard entered with no key held (keys held:" + seen + ")");

  // Escape let go and pressed again: the survey closes.
  check(send_go(let_go, keyboard), name + ": the virtual keyboard did not take the go to let Escape go");
  const std::optional<Shot> month = settled(*window, month_page, program_runs, why);
  if (n == 1 || !why.empty()) keep("wayland-keys-" + name + "-month", month);
  const bool alive = running(window->pid);
  if (!alive)
    fail_here("the program ended after its keyboard entered with Escape held" +
              (run_ended ? " (run.sh's status " + std::to_string(*run_ended) + ")" : std::string()));
  else if (!why.empty()) fail_here("Escape did not close the feature survey (" + why + ")");

  // The keyboard goes; the seat has none again for the next start.
  const std::uintmax_t gone_at = log_end();
  check(send_go(done, keyboard), name + ": the virtual keyboard did not take the go to finish");
  int status = 0;
  const bool ended = poll([&] { return waitpid(keyboard, &status, WNOHANG) == keyboard; }, 600);
  if (!ended) {
    kill(keyboard, SIGKILL);
    waitpid(keyboard, &status, 0);
  }
  check(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0,
        name + ": the virtual keyboard failed: " + read_text(setup.root / "vkeyboard.err"));
  check(poll([&] { return contains(log_since(gone_at), ".capabilities(0)"); }, 600),
        name + ": the seat kept a keyboard after the virtual one went");

  const int stopped = stop_run(run);
  if (alive) check(stopped == 143, name + ": run.sh ended with " + std::to_string(stopped) + " on SIGTERM, not 143");
  std::fprintf(stderr, "%s: %s: %.1f s\n", program_invocation_short_name, name.c_str(), seconds_since(began));
  const bool passed = failures == failed_before;
  if (passed) fs::remove_all(setup.root);
  return passed;
}

}  // namespace

int main(int argc, char** argv) {
  if (env_or_empty("WAYLAND_DISPLAY").empty() || env_or_empty("SWAYSOCK").empty() ||
      env_or_empty("SWAY_RUNTIME_DIR").empty()) {
    std::fprintf(stderr, "%s: no sway to run on (run it under with_sway.sh)\n", program_invocation_short_name);
    return 1;
  }
  if (env_or_empty("SWAY_LOG").empty() || env_or_empty("SWAY_PROTOCOL_LOG") != "1") {
    std::fprintf(stderr, "%s: sway's log holds no protocol lines (run it with SWAY_PROTOCOL_LOG=1)\n",
                 program_invocation_short_name);
    return 1;
  }
  const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const fs::path root = fs::temp_directory_path() / ("demo-wayland-keys-scenario-" + std::to_string(getpid()));
  const Clock::time_point began = Clock::now();
  int passed = 0;
  for (int n = 1; n <= starts; ++n) passed += start_and_key(root, n) ? 1 : 0;
  std::fprintf(stderr, "%s: %d of %d starts held, %.0f s in all\n", program_invocation_short_name, passed, starts,
               seconds_since(began));
  if (failures == 0) fs::remove_all(root);
  return failures == 0 ? 0 : 1;
}
