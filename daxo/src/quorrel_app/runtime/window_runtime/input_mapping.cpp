/*
 * Three stateless lookups turn a key into a small number, or into nothing when the key has no role
 * there. Commands and Control shortcuts share one numbering, 0 to 22, without overlap. Overlay
 * directions are numbered separately, so a 3 from one table must not be passed where the other is
 * expected.
 */
#include "quorrel_app/runtime/window_runtime/input_mapping.hpp"

namespace daxo::quorrel_app::runtime {

std::optional<std::uint8_t> key_command_for(NamedKey key, bool shift) {
  switch (key) {
    case NamedKey::Backspace: return 0;
    case NamedKey::Delete: return 1;
    case NamedKey::Enter: return 2;
    case NamedKey::Space: return 3;
    case NamedKey::Escape: return 4;
    // Shift adds 6 from here down to End: ArrowLeft 5 becomes 11, End 10 becomes 16.
    case NamedKey::ArrowLeft: return shift ? 11 : 5;
    case NamedKey::ArrowRight: return shift ? 12 : 6;
    case NamedKey::ArrowUp: return shift ? 13 : 7;
    case NamedKey::ArrowDown: return shift ? 14 : 8;
    case NamedKey::Home: return shift ? 15 : 9;
    case NamedKey::End: return shift ? 16 : 10;
    default: return std::nullopt;
  }
}

std::optional<std::uint8_t> control_shortcut(std::string_view character, bool shift) {
  // The size counts bytes, so an empty text and a two-byte UTF-8 letter both stop here, before
  // character[0] is read.
  if (character.size() != 1) return std::nullopt;
  char c = character[0];
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  switch (c) {
    case 'a': return 17;
    case 'c': return 18;
    case 'x': return 19;
    case 'v': return 20;
    case 'z': return shift ? 22 : 21;
    case 'y': return 22;
    default: return std::nullopt;
  }
}

// These are the numbers OverlayRuntime::focus_navigate takes; 2 is unused.
std::optional<std::uint8_t> overlay_direction_for(NamedKey key) {
  switch (key) {
    case NamedKey::ArrowUp: return 0;
    case NamedKey::ArrowDown: return 1;
    case NamedKey::ArrowLeft: return 3;
    case NamedKey::ArrowRight: return 4;
    case NamedKey::Home: return 5;
    case NamedKey::End: return 6;
    case NamedKey::Enter: return 7;
    default: return std::nullopt;
  }
}

}  // namespace daxo::quorrel_app::runtime
