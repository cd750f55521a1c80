// The UI runtime's run function: creates the event loop and its wake-up
// proxy, the native services, publishes the first theme, builds the first
// view, runs the loop with the handler and tears everything down in order.
#pragma once

#include <memory>

#include "quorrel_app/runtime/window_runtime/handler.hpp"

namespace daxo::quorrel_app::runtime {

struct RunOptions {
  // Seams for tests; the defaults are the shell's window and the inline executor.
  WindowFactory create_window;
  ExecutorFactory create_executor;
  MonitorQuery first_monitor;
  Clock now;
  // Called with the handler just before the loop runs (tests observe it).
  std::function<void(HostDrivenApplication&)> on_handler;
};

// The shell's window factory and first-monitor query.
WindowFactory shell_window_factory();
MonitorQuery shell_first_monitor();

// Runs the application until its window closes. Returns the first error that
// ended the loop (window or executor creation, a terminal render failure);
// success after a close, an exit request or a quit signal. The host is
// released before the function returns, on every path.
Status run_host_application(std::unique_ptr<Host> host, RunOptions options = {});

// The program's end after a run: success gives status 0; an error is written
// to standard error as one line ("msg: cause: cause") and gives status 1.
// When a render worker was left behind inside the GPU driver, the process
// ends here with status 1 (no static destructor may run under that thread).
int run_exit_status(const Status& run);

// The host the program runs until the application host lands: a titled
// window with an empty view. Benchmarks derive their hosts from it.
class EmptyViewHost : public Host {
 public:
  std::string window_title() override { return "tovra.cal"; }
  std::optional<window_shell::WindowIcon> window_icon() override { return std::nullopt; }
  std::optional<std::pair<double, double>> preferred_window_size() override { return std::make_pair(1024.0, 1200.0); }
  void install_native_services() override {}
  std::optional<ThemeSnapshot> theme() override { return std::nullopt; }
  std::uint8_t dark() override { return 0; }
  void on_window_opened() override {}
  void on_close() override {}
  void on_resume() override {}
  void on_suspend() override {}
  bool wants_update() override { return false; }
  void build_view(qc::Controller&, const WindowRuntimeHandles&, float) override {}
  HostUpdate update(qc::Controller&, const WindowRuntimeHandles&, const FrameInfo&) override { return {}; }
  bool is_animating() override { return false; }
  std::optional<Instant> next_deadline() override { return std::nullopt; }
  bool frame(qc::Controller&, const WindowRuntimeHandles&, const FrameInfo&) override { return false; }
  ScrollOutcome scroll(qc::Controller&, const PointerInfo&, float) override { return ScrollOutcome::none_taken(); }
};
std::unique_ptr<Host> make_empty_view_host();

}  // namespace daxo::quorrel_app::runtime
