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

// The host the program runs until the application host lands: a titled
// window with an empty view.
std::unique_ptr<Host> make_empty_view_host();

}  // namespace daxo::quorrel_app::runtime
