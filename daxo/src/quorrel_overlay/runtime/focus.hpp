// Keyboard navigation inside overlays: each stack entry may carry a key
// handler; `overlay_focus_navigate` offers a navigation code to the handlers
// from the topmost overlay down until one takes it.
#pragma once

#include <optional>
#include <vector>

#include "quorrel_overlay/runtime/api.hpp"

namespace daxo::quorrel_overlay::runtime {

struct OverlayFocusState {
  std::optional<std::size_t> current;
  bool enter_activates_default = false;
  WidgetId default_widget = 0;
  std::vector<WidgetId> focusables;
};

// The handler of a menu (every code) or, with `popup`, of a popup: the left
// and right arrows are not taken there, so they reach the overlay below.
OverlayKeyHandler overlay_focus_handler(OverlayFocusState state, bool popup);

// Offers `key` to the key handlers from the topmost overlay down. Each
// handler is taken out of its entry and called with no lock held (it may
// open, close or replace overlays), then put back when its entry still
// exists. UI thread, outside the overlay pass.
bool overlay_focus_navigate(const OverlayHandles& h, qc::Controller& c, std::uint8_t key);

// Whether a widget is a text input, for Enter's default-widget rule. The
// text input widget installs its type check here; until then nothing is.
using TextInputPredicate = bool (*)(const qc::QuorrelWidget&);
void set_text_input_predicate(TextInputPredicate predicate);
bool overlay_widget_is_text_input(const qc::QuorrelWidget& w);

// Runs the controller's layout when dirty and activates `id` at its frame's
// centre; false when it has no frame or does not take the activation.
bool overlay_activate_widget(qc::Controller& c, WidgetId id);

}  // namespace daxo::quorrel_overlay::runtime
