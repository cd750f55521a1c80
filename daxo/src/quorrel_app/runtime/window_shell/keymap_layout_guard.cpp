#include "quorrel_app/runtime/window_shell/keymap_layout_guard.hpp"

#include <dlfcn.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>

namespace daxo::quorrel_app::runtime::window_shell {
namespace {

using SymsByLevel = int (*)(xkb_keymap*, xkb_keycode_t, xkb_layout_index_t, xkb_level_index_t, const xkb_keysym_t**);

constexpr const char* kLookupName = "xkb_keymap_key_get_syms_by_level";

// libxkbcommon's own definition, asked of that library (loaded with the
// shell, which links it): the process's lookup would answer the guard.
SymsByLevel library_syms_by_level() {
  static const SymsByLevel found = [] {
    void* library = dlopen("libxkbcommon.so.0", RTLD_NOW | RTLD_NOLOAD);
    void* symbol = nullptr;
    if (library != nullptr) {
      symbol = dlvsym(library, kLookupName, "V_0.5.0");
      if (symbol == nullptr) symbol = dlsym(library, kLookupName);
    }
    if (symbol == nullptr) {
      std::fprintf(stderr, "window shell: libxkbcommon's %s is not loaded\n", kLookupName);
      std::abort();
    }
    return reinterpret_cast<SymsByLevel>(symbol);
  }();
  return found;
}

// An address inside this object, to tell which object a symbol lives in.
void here() {}

// The layout looked up for `layout` on a key with `layouts` layouts. One
// layout: every index, in range or not, comes to it under each of xkb's
// out-of-range actions. With more, libxkbcommon's wrap is right for every
// index callers pass (XKB_LAYOUT_INVALID gives the last layout).
xkb_layout_index_t guarded_layout(xkb_layout_index_t layout, xkb_layout_index_t layouts) {
  return layouts == 1 ? 0 : layout;
}

}  // namespace

bool keymap_layout_guard_active() {
  void* resolved = dlsym(RTLD_DEFAULT, kLookupName);
  Dl_info resolved_in{}, guard_in{};
  if (resolved == nullptr || dladdr(resolved, &resolved_in) == 0 ||
      dladdr(reinterpret_cast<void*>(&here), &guard_in) == 0)
    return false;
  return resolved != reinterpret_cast<void*>(library_syms_by_level()) && resolved_in.dli_fbase == guard_in.dli_fbase;
}

}  // namespace daxo::quorrel_app::runtime::window_shell

// The guarded lookup itself, under libxkbcommon's name and signature.
extern "C" __attribute__((visibility("default"))) int xkb_keymap_key_get_syms_by_level(
    struct xkb_keymap* keymap, xkb_keycode_t key, xkb_layout_index_t layout, xkb_level_index_t level,
    const xkb_keysym_t** syms_out) {
  namespace ws = daxo::quorrel_app::runtime::window_shell;
  if (keymap != nullptr) layout = ws::guarded_layout(layout, xkb_keymap_num_layouts_for_key(keymap, key));
  return ws::library_syms_by_level()(keymap, key, layout, level, syms_out);
}
