// Key commands, the Control shortcuts and the overlay focus directions of
// the keyboard, as the window-event dispatch maps them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "quorrel_app/runtime/window_shell/event_loop.hpp"

namespace daxo::quorrel_app::runtime {

using window_shell::NamedKey;

// Backspace 0, Delete 1, Enter 2, Space 3, Escape 4, arrows 5-8, Home 9,
// End 10; Shift moves the arrows, Home and End to 11-16. None for other keys.
std::optional<std::uint8_t> key_command_for(NamedKey key, bool shift);
// Control + a one-byte character: a 17, c 18, x 19, v 20, z 21 (22 with
// Shift), y 22; ASCII capitals fold. None otherwise (longer texts included).
std::optional<std::uint8_t> control_shortcut(std::string_view character, bool shift);
// The overlay runtime's focus direction of a released key (Tab's is taken on press).
std::optional<std::uint8_t> overlay_direction_for(NamedKey key);
inline std::uint8_t tab_overlay_direction(bool shift) { return shift ? 0 : 1; }

}  // namespace daxo::quorrel_app::runtime
