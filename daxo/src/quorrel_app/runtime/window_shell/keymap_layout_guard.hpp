// The guard over libxkbcommon's keysym lookup by layout.
//
// SDL 2.26's Wayland keyboard looks up the keys a keyboard holds when it
// enters the window with xkb_keymap_key_get_syms_by_level, whenever the
// keymap's first layout has no name (a virtual keyboard: wtype, an on-screen
// keyboard, a remote desktop's). Until the modifiers event that follows the
// enter, SDL's layout is XKB_LAYOUT_INVALID (-1). libxkbcommon (1.5 here)
// wraps a negative layout into a key's range as `count + layout % count`,
// which for a key with one layout is 1, one past its layouts: the lookup
// reads the heap beyond that key's layout array and takes a pointer from it,
// and the program dies with a segmentation fault whenever that word is no
// layout type (a keyboard device made after the window, a key held while
// SDL binds it: the first key after start).
//
// The window shell defines that function itself, ahead of libxkbcommon's in
// the process's symbol lookup, so SDL's calls come here: a key with exactly
// one layout is looked up in that layout, whatever index is asked for (what
// each of xkb's out-of-range actions, wrap, clamp and redirect, gives there);
// every other lookup goes to libxkbcommon unchanged.
#pragma once

namespace daxo::quorrel_app::runtime::window_shell {

// Whether the process's symbol lookup of xkb_keymap_key_get_syms_by_level
// (the one SDL's calls take) resolves to the guard.
bool keymap_layout_guard_active();

}  // namespace daxo::quorrel_app::runtime::window_shell
