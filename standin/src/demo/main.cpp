// tovra-standin: the local demo services. Serves every stand-in service on
// 127.0.0.1 over the demo state in $XDG_DATA_HOME/tovracal-demo/, writes the
// demo account's stored session into the demo profile there (home/) by
// signing it in through its own sign-in route, prints
// its addresses as one line first and then one line per request, reads
// console commands from its standard input, and stops on SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "demo/demo_google.hpp"
#include "demo/demo_services.hpp"
#include "quorrel_time/time_zone.hpp"

namespace demo = daxo::standin::demo;
namespace qt = daxo::quorrel_time;

namespace {

constexpr const char* kUsage =
    "usage: tovra-standin [--port N] [--reset] [--signed-out] [--google] [--google-split] [--public-identity-step]\n"
    "  --port N      HTTP on 127.0.0.1:N and the WebSocket on N+1 (default: free ports)\n"
    "  --reset       start again from the seed (new demo credentials)\n"
    "  --signed-out  leave no stored session in the demo profile\n"
    "  --google      connect a demo Google account with three calendars (Google stand-in)\n"
    "  --google-split  --google, with a \"this and following\" change of its weekly series stopped\n"
    "                after the new series was created (the program offers its review)\n"
    "  --public-identity-step  verified new accounts await their public identity\n"
    "                instead of being active at once\n"
    "The state lives in $XDG_DATA_HOME/tovracal-demo (default ~/.local/share/tovracal-demo);\n"
    "the demo profile (the program's HOME) is its home/ folder.\n";

std::mutex g_out_lock;

void print(FILE* to, const std::string& line) {
  std::lock_guard guard(g_out_lock);
  std::fputs(line.c_str(), to);
  std::fputc('\n', to);
  std::fflush(to);
}

std::optional<std::filesystem::path> data_folder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / demo::kDemoFolderName;
  const char* home = std::getenv("HOME");
  if (!home || !home[0]) return std::nullopt;
  return std::filesystem::path(home) / ".local/share" / demo::kDemoFolderName;
}

int fail(const std::string& message) {
  print(stderr, "tovra-standin: " + message);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  bool reset = false, signed_out = false, google_account = false, public_identity_step = false;
  bool google_split = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--reset") {
      reset = true;
    } else if (arg == "--signed-out") {
      signed_out = true;
    } else if (arg == "--google") {
      google_account = true;
    } else if (arg == "--google-split") {
      google_account = true;
      google_split = true;
    } else if (arg == "--public-identity-step") {
      public_identity_step = true;
    } else if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (!end || *end != '\0' || value < 1 || value > 65534) return fail("--port needs a number from 1 to 65534");
      port = static_cast<std::uint16_t>(value);
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fputs(kUsage, stderr);
      return fail("unknown argument \"" + arg + "\"");
    }
  }

  // SIGINT and SIGTERM are taken by sigwait on this thread only; every thread
  // started from here on inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A log reader that went away must not end the services.
  signal(SIGPIPE, SIG_IGN);

  const std::optional<std::filesystem::path> folder = data_folder();
  if (!folder) return fail("neither XDG_DATA_HOME (absolute) nor HOME is set");
  auto seed = demo::parse_seed(demo::builtin_seed_text());
  if (!seed.ok()) return fail("the built-in seed does not read: " + seed.error().to_string());
  const qt::TimeZone* zone = qt::local_time_zone();
  const std::int64_t today = qt::today_in_zone(zone);

  auto loaded = demo::load_or_seed_state(*folder, reset, *seed, today, zone);
  if (!loaded.ok()) return fail(loaded.error().to_string());
  if (loaded->notice) print(stderr, "tovra-standin: " + *loaded->notice);

  const std::filesystem::path profile = *folder / "home";
  std::error_code ec;
  std::filesystem::create_directories(profile, ec);
  if (ec || ::chmod(profile.c_str(), 0700) != 0)
    return fail("cannot create the demo profile " + profile.string() + (ec ? ": " + ec.message() : std::string()));
  const demo::SeedUser user = seed->users.front();
  std::string session_note;
  if (signed_out) {
    if (daxo::Status st = demo::remove_stored_session(profile); !st.ok())
      return fail("cannot remove the demo profile's stored session: " + st.error().to_string());
    session_note = "no stored session (signed out)";
  } else if (loaded->state.signed_out == "1") {
    session_note = "no stored session (signed out in the program; --reset signs in again)";
  }
  // Otherwise the demo account signs in once the services run (below).
  const bool sign_in = !signed_out && loaded->state.signed_out != "1";
  std::string signed_in_account;

  // The Google stand-in, on its own loopback port.
  daxo::standin::GoogleStandIn google;
  demo::serve_demo_google(google, today, zone);
  if (google_account) {
    auto seeded_google = demo::seed_demo_google(profile, user);
    if (!seeded_google.ok()) return fail(seeded_google.error().to_string());
    if (*seeded_google) print(stderr, "tovra-standin: " + **seeded_google);
    session_note += ", demo Google account " + std::string(demo::kDemoGoogleAccount) + " connected";
    if (google_split) {
      if (daxo::Status st = demo::prepare_stopped_google_split(google, profile, user, today, zone); !st.ok())
        return fail(st.error().to_string());
      session_note += ", a stopped change of its weekly series pending";
    }
  }

  struct HeldLog {
    std::mutex lock;
    bool holding = true;
    std::vector<std::string> lines;
  };
  auto held_log = std::make_shared<HeldLog>();
  std::unique_ptr<demo::DemoServices> services;
  try {
    demo::DemoServices::Options options;
    options.folder = *folder;
    options.port = port;
    options.public_identity_step = public_identity_step;
    // The addresses line comes first: the request lines of the demo
    // account's sign-in wait until it is out.
    options.log = [held_log](const std::string& line) {
      std::lock_guard guard(held_log->lock);
      if (held_log->holding) held_log->lines.push_back(line);
      else print(stdout, line);
    };
    // The sign-up road's mailed codes, shown on purpose: the demo sends no
    // mail, and the person trying it types the code from here.
    options.mail = [](const std::string& line) { print(stderr, "tovra-standin: " + line); };
    services = std::make_unique<demo::DemoServices>(std::move(options), std::move(seed).value(),
                                                    std::move(loaded->state), zone);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (sign_in) {
    // Through the services' own sign-in route, as the program signs in: the
    // profile holds the records the program itself writes.
    auto written = demo::ensure_stored_session(profile, user, services->state(), services->app_server_url());
    if (!written.ok()) {
      services->stop();
      return fail(written.error().to_string());
    }
    session_note = (written->written ? "stored session written" : "stored session kept") + session_note;
    signed_in_account = written->account;
  }
  // The account the program will restore, for run.sh's start line (none:
  // the program starts signed out).
  print(stdout, services->addresses_line() + demo::demo_google_addresses(google) +
                    (signed_in_account.empty() ? std::string() : " signed_in_account=" + signed_in_account));
  {
    std::lock_guard guard(held_log->lock);
    for (const std::string& line : held_log->lines) print(stdout, line);
    held_log->lines.clear();
    held_log->holding = false;
  }
  // The Google fake's requests too, after the addresses line.
  demo::log_demo_google(google, [](const std::string& line) { print(stdout, line); });
  print(stderr, "tovra-standin: demo account " + user.email + ", password " + services->state().password + " (" +
                    (loaded->seeded ? "seeded" : "state reused") + ", " + session_note + ")");
  print(stderr, "tovra-standin: data in " + folder->string() + "; type help for the console commands");

  // The console: a detached reader, since a read from a terminal cannot be
  // interrupted; "quit" or the end of input with "quit" asks for the stop.
  std::thread console([&services, &google] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "quit" || line == "exit") {
        ::kill(::getpid(), SIGTERM);
        return;
      }
      if (auto google_answer = demo::demo_google_command(google, line); google_answer && line != "help") {
        print(stderr, *google_answer);
        continue;
      }
      std::string answer = services->command(line);
      if (line == "help") answer += "\n" + demo::demo_google_command(google, line).value_or("");
      if (!answer.empty()) print(stderr, answer);
    }
  });
  console.detach();

  int received = 0;
  sigwait(&stop_signals, &received);
  print(stderr, std::string("tovra-standin: stopping (") + (received == SIGINT ? "SIGINT" : "SIGTERM") + ")");
  services->stop();
  // The console thread may still be blocked reading: end without running
  // the destructors it could race with. Everything is written already.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}
