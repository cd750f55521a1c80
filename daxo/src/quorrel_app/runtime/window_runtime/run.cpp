/*
 * One run is assembled here from the event loop, native services, first theme, first view and
 * handler, and its outcome is turned into an exit status. The order matters both ways: the wake-up
 * proxy is in place before the services are built, and the theme is published before the host
 * builds its view. Window and executor are only passed on as factories, for the handler to call
 * once the loop runs.
 */
#include "quorrel_app/runtime/window_runtime/run.hpp"

#include <cstdio>
#include <cstdlib>

#include "quorrel_app/native_services/native_services.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_app/runtime/render_dispatch/threaded_executor.hpp"
#include "quorrel_app/runtime/window_runtime/inline_executor.hpp"
#include "quorrel_app/runtime/window_shell/event_loop.hpp"
#include "quorrel_renderer/gpu/vulkan.hpp"
#include "quorrel_theme/theme_store.hpp"

namespace daxo::quorrel_app::runtime {

WindowFactory shell_window_factory() {
  return [](const window_shell::WindowAttributes& attributes) -> Result<std::shared_ptr<RuntimeWindow>> {
    auto made = window_shell::create_window(attributes);
    if (!made.ok()) return std::move(made).error();
    return std::shared_ptr<RuntimeWindow>(std::make_shared<ShellRuntimeWindow>(std::move(made).value()));
  };
}

MonitorQuery shell_first_monitor() {
  return [] { return window_shell::first_monitor_info(); };
}

int run_exit_status(const Status& run) {
  if (run.ok()) return 0;
  std::fprintf(stderr, "%s\n", run.error().to_string().c_str());
  // std::_Exit may end the process without flushing buffered output, so both streams are flushed
  // before that choice is made.
  std::fflush(stdout);
  std::fflush(stderr);
  // A render worker that never answered, or a Vulkan instance made early
  // that no window took (a start that failed before its window), may still
  // be inside the GPU driver: then the process ends at once.
  if (render_dispatch::render_worker_left_behind() || gpu::early_vulkan_instance_untaken()) std::_Exit(1);
  return 1;
}

Status run_host_application(std::unique_ptr<Host> host, RunOptions options) {
  auto loop = window_shell::EventLoop::create();
  if (!loop.ok()) {
    // Releases the host at this point instead of leaving it to the destruction of the parameter.
    host.reset();
    return std::move(loop).error();
  }
  runtime_event_proxy_install((*loop)->proxy());

  auto services = native_services::build_native_services();
  if (!services.ok()) {
    // Withdraws the proxy, since the loop it belongs to ends with this return.
    runtime_event_proxy_install(std::nullopt);
    host.reset();
    return std::move(services).error();
  }
  daxo_app_shared::install_native_services(*services);
  host->install_native_services();

  std::uint8_t dark = host->dark();
  std::optional<ThemeSnapshot> hosted = host->theme();
  // The host's own theme wins. EmptyViewHost offers none and reports 0, so it gets the built-in
  // theme for variant 0.
  ThemeSnapshot first = hosted ? *hosted : daxo_app_shared::appthemes::builtin_theme_for_variant(dark);
  daxo_app_shared::appthemes::publish_theme_snapshot(first, dark);

  WindowRuntimeHandles handles = make_window_runtime_handles();
  // No window exists yet, so the first view is built against a placeholder 2 x 2 viewport at scale
  // 1.
  auto controller = std::make_unique<qc::Controller>(qc::ViewportMetrics{2.0f, 2.0f, 1.0f});
  host->build_view(*controller, handles, 1.0f);

  RuntimeDeps deps;
  deps.create_window = options.create_window ? options.create_window : shell_window_factory();
  deps.create_executor = options.create_executor ? options.create_executor : ExecutorFactory(create_render_executor);
  deps.first_monitor = options.first_monitor ? options.first_monitor : shell_first_monitor();
  deps.now = options.now;
  // From here on `host` and `controller` are empty; both are reached through `app`.
  HostDrivenApplication app(std::move(host), std::move(controller), handles, std::move(deps));
  // Records what was published above, so the handler starts out knowing the current theme and
  // variant.
  app.published_theme = first;
  app.dark = dark;
  if (options.on_handler) options.on_handler(app);
  Status ran = (*loop)->run(app);

  // Teardown: loop and proxy, then the host, then window and executor, then
  // the controller with its handles.
  loop->reset();
  runtime_event_proxy_install(std::nullopt);
  Status result = ran;
  // A handler failure, such as a window that could not be created, is kept in the app while the
  // loop is merely told to exit. When set, it therefore replaces the loop's own status.
  if (app.exit_error()) result = Status(*app.exit_error());
  // Taking the host out destroys it while the window, executor and controller still exist; the
  // controller goes last, with `app`.
  app.take_host().reset();
  app.release_window_state();
  return result;
}

std::unique_ptr<Host> make_empty_view_host() { return std::make_unique<EmptyViewHost>(); }

}  // namespace daxo::quorrel_app::runtime
