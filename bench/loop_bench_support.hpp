// Helpers of the benchmarks that run the real event loop.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "quorrel_app/native_services/ui_jobs.hpp"
#include "quorrel_app/runtime/window_runtime/run.hpp"

namespace daxo::bench {

// Runs `fn` with the handler on the UI thread and waits for its result.
template <class F>
auto on_ui(quorrel_app::runtime::HostDrivenApplication* app, F fn) {
  auto p = std::make_shared<std::promise<decltype(fn(*app))>>();
  auto f = p->get_future();
  quorrel_app::native_services::post_to_ui_thread([p, fn, app] { p->set_value(fn(*app)); });
  return f.get();
}

// Runs the loop with `host`; `script` runs on a thread of its own once the
// loop runs and must end the run (a close request). Returns the run's result
// after the script thread was joined.
inline Status run_with_script(std::unique_ptr<quorrel_app::runtime::Host> host,
                              quorrel_app::runtime::RunOptions options,
                              std::function<void(quorrel_app::runtime::HostDrivenApplication*)> script) {
  quorrel_app::runtime::HostDrivenApplication* app = nullptr;
  std::thread thread;
  options.on_handler = [&](quorrel_app::runtime::HostDrivenApplication& a) {
    app = &a;
    thread = std::thread([&] { script(app); });
  };
  Status st = quorrel_app::runtime::run_host_application(std::move(host), options);
  if (thread.joinable()) thread.join();
  return st;
}

inline Status run_with_script(std::unique_ptr<quorrel_app::runtime::Host> host,
                              std::function<void(quorrel_app::runtime::HostDrivenApplication*)> script) {
  return run_with_script(std::move(host), {}, std::move(script));
}

}  // namespace daxo::bench
