/*
 * Starts and ends the wiring of the program's host. The first function fills a bundle with fresh
 * pages, shell state and an empty view slot; the last turns the finished bundle into the view and
 * the host that holds it. Hooks made in between reach the view through the shared slot.
 */
#include "shell/wiring/host_wiring.hpp"

#include "shell/hints.hpp"

namespace daxo_app_shared::shell::wiring {

HostWiring host_wiring_new() {
  HostWiring w;
  w.pages = host::page_states_new(qcal::CalendarStore{});
  w.config.pages = w.pages;
  w.config.shell = shell_state_new();
  w.view_slot = std::make_shared<std::weak_ptr<ShellView>>();
  // Captures the slot, not the view, so copies taken while it is still empty find the view later.
  w.view_overlays = [view_slot = w.view_slot]() -> std::optional<ov::OverlayHandles> {
    const std::shared_ptr<ShellView> shell_view = view_slot->lock();
    if (!shell_view || !shell_view->view_state() || !shell_view->view_state()->runtime_handles.overlay_handles.runtime)
      return std::nullopt;
    return shell_view->view_state()->runtime_handles.overlay_handles;
  };
  // The window runtime opens a borderless window: the shell draws its frame.
  w.ports.client_decorations = true;
  return w;
}

std::unique_ptr<rt::Host> shell_app_host_from(HostWiring w) {
  // Moves the ports and pages out, so all wiring must be done by now.
  auto view = std::make_shared<ShellView>(std::move(w.ports), std::move(w.pages));
  *w.view_slot = view;
  w.config.commands.open_animation_demo = [weak = std::weak_ptr<ShellView>(view)] {
    if (const std::shared_ptr<ShellView> shell_view = weak.lock()) (void)shell_view->open_animation_demo();
  };
  // The first-event progress writer asks the host for an update.
  w.config.services.update_request_flags = [] { return take_first_event_update_request(); };
  w.config.shell_view = std::move(view);
  return std::make_unique<host::AppHost>(std::move(w.config));
}

}  // namespace daxo_app_shared::shell::wiring
