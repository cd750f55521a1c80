// Test support: a private dbus-daemon and a stand-in desktop portal whose
// file chooser answers what the test says (a response code and URIs), for
// the chooser's tests and the window scenarios.
#pragma once

#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace daxo::quorrel_file_chooser::testing {

// A private dbus-daemon for the test program. Its configuration names no
// service folders, so a name nobody owns is never activated: with the
// session configuration, a desktop portal installed on the machine would be
// started for the "no portal" cases and its dialog would wait for ever.
struct PrivateBus {
  std::string address;
  pid_t pid = -1;
  std::filesystem::path config =
      std::filesystem::temp_directory_path() / ("tovra-test-bus-" + std::to_string(getpid()) + ".conf");
  PrivateBus() {
    {
      std::ofstream out(config);
      out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
             "<auth>EXTERNAL</auth><policy context=\"default\">"
             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
             "<allow own=\"*\"/></policy></busconfig>\n";
    }
    const std::string command =
        "dbus-daemon --config-file=" + config.string() + " --fork --print-address=1 --print-pid=1";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return;
    char line[1024];
    if (fgets(line, sizeof line, p)) address = std::string(line, strcspn(line, "\n"));
    if (fgets(line, sizeof line, p)) pid = static_cast<pid_t>(std::atoi(line));
    pclose(p);
  }
  ~PrivateBus() {
    if (pid > 0) kill(pid, SIGTERM);
    std::error_code ignored;
    std::filesystem::remove(config, ignored);
  }
};

// The bus of the process, started on first use and stopped at exit.
inline PrivateBus& bus() {
  static PrivateBus b;
  return b;
}

// What the stand-in portal saw and how it answers.
struct Seen {
  std::string method, token, current_name;
  std::vector<std::pair<std::string, std::vector<std::pair<std::uint32_t, std::string>>>> filters;
};

struct StandInPortal {
  sd_bus* bus = nullptr;
  sd_bus* forger = nullptr;
  sd_bus_slot* slot = nullptr;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  Seen seen;
  std::uint32_t code = 0;
  std::vector<std::string> uris;
  bool forge = false;        // another peer answers first with its own file
  std::atomic<bool> hold{false};  // keep the dialog open until released
  std::string pending_path;  // an answer waiting for release
  bool started = false;      // connected and owning the portal's name
  std::atomic<bool> end_after_answer{false};  // leave the bus right after the next answer

  static int on_call(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<StandInPortal*>(userdata);
    std::lock_guard lock(self->mutex);
    self->seen = {};
    self->seen.method = sd_bus_message_get_member(m);
    const char* parent = nullptr;
    const char* title = nullptr;
    sd_bus_message_read(m, "ss", &parent, &title);
    sd_bus_message_enter_container(m, 'a', "{sv}");
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* key = nullptr;
      sd_bus_message_read(m, "s", &key);
      const std::string k = key;
      if (k == "handle_token" || k == "current_name") {
        const char* v = nullptr;
        sd_bus_message_read(m, "v", "s", &v);
        (k == "handle_token" ? self->seen.token : self->seen.current_name) = v;
      } else if (k == "filters") {
        sd_bus_message_enter_container(m, 'v', "a(sa(us))");
        sd_bus_message_enter_container(m, 'a', "(sa(us))");
        while (sd_bus_message_enter_container(m, 'r', "sa(us)") > 0) {
          const char* name = nullptr;
          sd_bus_message_read(m, "s", &name);
          std::vector<std::pair<std::uint32_t, std::string>> globs;
          sd_bus_message_enter_container(m, 'a', "(us)");
          std::uint32_t type = 0;
          const char* glob = nullptr;
          while (sd_bus_message_read(m, "(us)", &type, &glob) > 0) globs.emplace_back(type, glob);
          sd_bus_message_exit_container(m);
          sd_bus_message_exit_container(m);
          self->seen.filters.emplace_back(name, globs);
        }
        sd_bus_message_exit_container(m);
        sd_bus_message_exit_container(m);
      } else {
        sd_bus_message_skip(m, "v");
      }
      sd_bus_message_exit_container(m);
    }
    std::string sender = sd_bus_message_get_sender(m) + 1;
    for (char& c : sender)
      if (c == '.') c = '_';
    const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + self->seen.token;
    sd_bus_reply_method_return(m, "o", path.c_str());
    sd_bus_flush(self->bus);
    if (self->forge) {
      self->emit(self->forger, path, 0, {"file:///forged/by/another/peer"});
      sd_bus_flush(self->forger);
    }
    if (self->hold.load()) {
      self->pending_path = path;
    } else {
      self->emit(self->bus, path, self->code, self->uris);
      if (self->end_after_answer) self->stop = true;
    }
    return 1;
  }

  void emit(sd_bus* on, const std::string& path, std::uint32_t response, const std::vector<std::string>& list) {
    sd_bus_message* sig = nullptr;
    sd_bus_message_new_signal(on, &sig, path.c_str(), "org.freedesktop.portal.Request", "Response");
    sd_bus_message_append(sig, "u", response);
    sd_bus_message_open_container(sig, 'a', "{sv}");
    if (!list.empty()) {
      sd_bus_message_open_container(sig, 'e', "sv");
      sd_bus_message_append(sig, "s", "uris");
      sd_bus_message_open_container(sig, 'v', "as");
      sd_bus_message_open_container(sig, 'a', "s");
      for (const auto& u : list) sd_bus_message_append(sig, "s", u.c_str());
      sd_bus_message_close_container(sig);
      sd_bus_message_close_container(sig);
      sd_bus_message_close_container(sig);
    }
    sd_bus_message_close_container(sig);
    sd_bus_send(on, sig, nullptr);
    sd_bus_message_unref(sig);
  }

  static const sd_bus_vtable* vtable() {
    static const sd_bus_vtable v[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("OpenFile", "ssa{sv}", "o", on_call, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("SaveFile", "ssa{sv}", "o", on_call, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    return v;
  }

  // The portal on the bus at `address` (the process's private bus by default).
  explicit StandInPortal(const std::string& address = testing::bus().address) {
    started = sd_bus_new(&bus) >= 0;
    sd_bus_set_address(bus, address.c_str());
    sd_bus_set_bus_client(bus, 1);
    started = started && sd_bus_start(bus) >= 0;
    sd_bus_new(&forger);
    sd_bus_set_address(forger, address.c_str());
    sd_bus_set_bus_client(forger, 1);
    started = started && sd_bus_start(forger) >= 0;
    started = started && sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/portal/desktop",
                                                  "org.freedesktop.portal.FileChooser", vtable(), this) >= 0;
    started = started && sd_bus_request_name(bus, "org.freedesktop.portal.Desktop", 0) >= 0;
    thread = std::thread([this] {
      while (!stop.load()) {
        {
          std::lock_guard lock(mutex);
          if (!hold.load() && !pending_path.empty()) {
            emit(bus, pending_path, code, uris);
            pending_path.clear();
          }
        }
        const int r = sd_bus_process(bus, nullptr);
        if (r > 0) continue;
        if (r < 0) break;
        sd_bus_wait(bus, 20000);  // wakes to look at `stop` and `hold`
      }
      if (end_after_answer) {
        sd_bus_flush(bus);
        sd_bus_close(bus);
      }
    });
  }
  // Leaves the bus as a portal that ends does, an open dialog unanswered.
  void end() {
    stop = true;
    if (thread.joinable()) thread.join();
    sd_bus_slot_unref(slot);
    slot = nullptr;
    sd_bus_flush_close_unref(bus);
    bus = nullptr;
    sd_bus_flush_close_unref(forger);
    forger = nullptr;
  }
  ~StandInPortal() { end(); }
  void answer(std::uint32_t c, std::vector<std::string> u) {
    std::lock_guard lock(mutex);
    code = c;
    uris = std::move(u);
  }
  Seen last() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

}  // namespace daxo::quorrel_file_chooser::testing
