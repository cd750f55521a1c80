/*
 * Forwards window-level overlay requests to the free functions of the overlay runtime, passing h_
 * to each. The methods keep no state of their own here, and those that touch focus, frames or
 * selection also take the controller from the caller.
 */
#include "quorrel_app/runtime/window_runtime/runtime_types.hpp"

#include "quorrel_overlay/runtime/focus.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_overlay/runtime/selection_menu.hpp"

namespace daxo::quorrel_app::runtime {

namespace ov = daxo::quorrel_overlay::runtime;

bool WindowOverlayRuntime::has_pending_commands() const { return ov::has_pending_overlay_commands(h_); }

bool WindowOverlayRuntime::stack_empty() const { return ov::overlay_stack_len(h_) == 0; }

void WindowOverlayRuntime::frame_pass(qc::Controller& controller) { ov::overlay_runtime_frame_pass(h_, controller); }

bool WindowOverlayRuntime::focus_navigate(qc::Controller& controller, std::uint8_t direction) {
  return ov::overlay_focus_navigate(h_, controller, direction);
}

bool WindowOverlayRuntime::has_open() const { return ov::overlay_has_open(h_); }

bool WindowOverlayRuntime::dismiss_topmost() {
  // Checked first so that the result tells the caller whether there was an overlay to dismiss.
  if (!ov::overlay_has_open(h_)) return false;
  ov::overlay_dismiss_topmost(h_);
  return true;
}

bool WindowOverlayRuntime::open_selection_menu(qc::Controller& controller) {
  return ov::text_selection_menu_open(h_, controller).has_value();
}

WindowRuntimeHandles make_window_runtime_handles() {
  WindowRuntimeHandles handles;
  // Made before the wrapper, which is constructed from these handles.
  handles.overlay_handles = ov::app_runtime_new();
  handles.overlay = std::make_shared<WindowOverlayRuntime>(handles.overlay_handles);
  return handles;
}

}  // namespace daxo::quorrel_app::runtime
