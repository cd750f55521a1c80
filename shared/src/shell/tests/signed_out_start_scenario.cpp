// signed-out-start-scenario: the program's signed-out start, as the program
// entry makes it (the product host, a fresh home), in a real window on a
// private X server at scale 1. Once the window shows (it maps after its first
// frame) and the prewarm worker has drawn the start-up icons, the process
// must not have mapped librsvg (the start's icons are drawn at build time) or
// libcurl (the start makes no HTTP request). The start runs with one locale
// variable only, LANGUAGE=pt_BR:en unless the arguments name another:
//
//   signed-out-start-scenario [VARIABLE VALUE CODE]   (e.g. LANG uk_UA.UTF-8 uk)
//
// Once the window shows, the stored local settings hold that first-run
// language (CODE, pt by default). With DAXO_SHELL_SHOTS set to a folder, a
// screenshot of the window (the sign-in page in that language) is kept there
// as signed_out_start_<CODE>.png. Exits 0 when all that held.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "program/icon_link.hpp"
#include "quorrel_app/runtime/window_runtime/prewarm.hpp"
#include "quorrel_app/runtime/window_runtime/run.hpp"
#include "quorrel_app/runtime/window_runtime/runtime_types.hpp"
#include "local_settings/local_settings.hpp"
#include "shell/shell.hpp"

namespace rt = daxo::quorrel_app::runtime;

namespace {

// Whether a mapped file of this process has `name` in its path.
bool mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(name) != std::string::npos) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 1 && argc != 4) {
    std::fprintf(stderr, "usage: signed-out-start-scenario [VARIABLE VALUE CODE]\n");
    return 2;
  }
  const std::string variable = argc == 4 ? argv[1] : "LANGUAGE";
  const std::string value = argc == 4 ? argv[2] : "pt_BR:en";
  const std::string code = argc == 4 ? argv[3] : "pt";
  const auto expected = daxo_app_shared::app_language_from_code(code);
  if (!expected) {
    std::fprintf(stderr, "no language with the code %s\n", code.c_str());
    return 2;
  }
  // A home of its own: nobody is signed in.
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("signed-out-start-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    setenv(v, home.c_str(), 1);
  // The system language as the desktop gives it, in that one variable.
  for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) unsetenv(v);
  setenv(variable.c_str(), value.c_str(), 1);

  rt::connect_builtin_icons();
  if (!rt::prepare_startup_icons().ok()) return 2;

  std::atomic<int> verdict{1};
  std::atomic<bool> run_ended{false};  // a start that failed shows no window
  std::thread script([&] {
    // The window maps once its first frame is on screen. (A search can fail
    // on a window that goes away under it: ask again.)
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool shown = false;
    while (!shown && !run_ended && std::chrono::steady_clock::now() < end) {
      shown = std::system("xdotool search --onlyvisible --name '^tovra.cal$' >/dev/null 2>&1") == 0;
      if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::size_t queued = rt::kStartupPrewarmIcons.size();
    while (rt::prewarm_icons_done() < queued && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!shown) {
      std::fprintf(stderr, "the window never showed\n");
    } else if (rt::prewarm_icons_done() < queued) {
      std::fprintf(stderr, "the prewarm worker drew %llu of %zu icons\n",
                   static_cast<unsigned long long>(rt::prewarm_icons_done()), queued);
    } else if (mapped("librsvg")) {
      std::fprintf(stderr, "the signed-out start loaded librsvg: an icon it drew is not drawn at build time\n");
    } else if (mapped("libcurl")) {
      std::fprintf(stderr, "the signed-out start loaded libcurl\n");
    } else if (daxo_app_shared::local_settings().language != *expected) {
      std::fprintf(stderr, "the first run did not store the system language %s (%s=%s): %s\n", code.c_str(),
                   variable.c_str(), value.c_str(),
                   std::string(daxo_app_shared::app_language_code(daxo_app_shared::local_settings().language))
                       .c_str());
    } else {
      verdict = 0;
    }
    const char* shots = std::getenv("DAXO_SHELL_SHOTS");
    if (shown && shots && *shots) {
      // ImageMagick's import reads the window as the X server shows it.
      const std::string command = "import -window \"$(xdotool search --onlyvisible --name '^tovra.cal$' | head -n1)\" '" +
                                  std::string(shots) + "/signed_out_start_" + code + ".png'";
      if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "could not keep the screenshot (ImageMagick's import)\n");
        verdict = 1;
      }
    }
    rt::native_window_request({0, 0, 0, 0});
  });
  daxo::Status run = rt::run_host_application(daxo_app_shared::shell::make_shell_app_host());
  run_ended = true;
  script.join();
  std::filesystem::remove_all(home);
  if (!run.ok()) {
    std::fprintf(stderr, "%s\n", run.error().to_string().c_str());
    return 1;
  }
  return verdict;
}
