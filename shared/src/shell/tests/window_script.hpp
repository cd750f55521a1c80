// Test support for the shell's real-window scenarios: a script thread's
// waits on what the routed frames recorded, shell commands' output, the
// program's window found by its title, and a shell view that forwards to the
// real one and records after every routed frame.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "host/app/app_host.hpp"
#include "shell/shell.hpp"

namespace daxo_app_shared::shell::testing {

// Waits until `ok` holds for `seen` (read under its `lock`), at most `limit`.
template <class Seen>
bool wait_for(Seen& seen, const std::type_identity_t<std::function<bool(const Seen&)>>& ok,
              std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    {
      std::lock_guard g(seen.lock);
      if (ok(seen)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A command's standard output, trailing line ends and blanks removed.
inline std::string run_text(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The program's window id, by its title; a found id is used only once the
// server gives the name back for it (a search on a busy server has handed
// over an id that was no window). Empty when none showed within 120 s.
inline std::string find_program_window() {
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       std::chrono::steady_clock::now() < end;) {
    const std::string found = run_text("xdotool search --sync --name '^tovra.cal$' | head -1");
    if (!found.empty() && found.find_first_not_of("0123456789") == std::string::npos &&
        run_text("xdotool getwindowname " + found + " 2>/dev/null") == "tovra.cal")
      return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

// The shell view with `record` run after each routed frame and widget sync.
class RecordingShellViewBase : public host::ShellViewPort {
 public:
  explicit RecordingShellViewBase(std::shared_ptr<ShellView> inner) : inner_(std::move(inner)) {}
  bool build_shell_view(qc::Controller& c, const ShellHandle& s, const rt::WindowRuntimeHandles& h, std::uint8_t o,
                        float scale) override {
    return inner_->build_shell_view(c, s, h, o, scale);
  }
  void drop_shell_view_state() override { inner_->drop_shell_view_state(); }
  std::uint8_t route_shell_frame(qc::Controller& c, const ShellHandle& s, const rt::FrameInfo& info,
                                 bool changed) override {
    const std::uint8_t dark = inner_->route_shell_frame(c, s, info, changed);
    record(c, shell_state_copy(*s));
    return dark;
  }
  void sync_shell_widgets(qc::Controller& c, const ShellState& copy, const rt::FrameInfo& info) override {
    inner_->sync_shell_widgets(c, copy, info);
    record(c, copy);
  }
  std::optional<std::uint8_t> header_back_action(ShellPage page) override { return inner_->header_back_action(page); }
  bool drawer_list_moving() override { return false; }
  // The page views the host's scroll reaches (the wheel over a calendar page).
  std::optional<qc::WidgetId> page_view_widget(ShellPage page) override { return inner_->page_view_widget(page); }

 protected:
  virtual void record(qc::Controller& c, const ShellState& state) = 0;
  std::shared_ptr<ShellView> inner_;
};

}  // namespace daxo_app_shared::shell::testing
