// The host's standard dialogs: the theme's dialog look and a message dialog
// with a title, a text and one "Close" button.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "appthemes/theme_snapshot.hpp"
#include "quorrel_overlay/runtime/api.hpp"

namespace daxo_app_shared::host {

namespace ov = daxo::quorrel_overlay::runtime;

struct LockedOverlayId {
  std::mutex lock;
  std::optional<ov::OverlayId> id;
  std::optional<ov::OverlayId> take() {
    std::lock_guard guard(lock);
    return std::exchange(id, std::nullopt);
  }
};

// A modal, dismissible dialog surface in the theme's dialog colours and radius.
ov::OverlaySpec standard_dialog_spec(const appthemes::ThemeSnapshot& theme);
// The theme's button look for dialog buttons.
ov::DialogButtonSpec dialog_close_button(const appthemes::ThemeSnapshot& theme);

// Queues a message dialog in the current theme: `title`, `message` and a
// "Close" button that closes it. Wakes the UI.
ov::OverlayId open_message_dialog(const ov::OverlayHandles& overlays, std::string title, std::string message);

// A cell holding the busy overlay a flow opened, if any.
using OverlaySlot = std::shared_ptr<LockedOverlayId>;
// Opens a modal, non-dismissible dialog showing `text` and keeps its id in
// `slot`, closing any overlay the slot held before.
void open_busy_overlay(const ov::OverlayHandles& overlays, const OverlaySlot& slot, std::string text);
// Closes the overlay the slot holds and empties the slot.
void close_overlay_in_slot(const ov::OverlayHandles& overlays, const OverlaySlot& slot);

}  // namespace daxo_app_shared::host
