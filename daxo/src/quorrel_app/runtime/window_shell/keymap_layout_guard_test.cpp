// The keymap layout guard, with real keymaps compiled by libxkbcommon and
// looked up the way SDL's Wayland keyboard does: through the process's
// symbol lookup of xkb_keymap_key_get_syms_by_level.
#include "quorrel_app/runtime/window_shell/keymap_layout_guard.hpp"

#include <dlfcn.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace ws = daxo::quorrel_app::runtime::window_shell;

namespace {

using SymsByLevel = int (*)(xkb_keymap*, xkb_keycode_t, xkb_layout_index_t, xkb_level_index_t, const xkb_keysym_t**);

// A virtual keyboard's keymap as wtype makes one: a key per keysym, one
// layout with no name (what makes SDL look keys up by their keysym).
constexpr const char* kVirtualKeymap = R"xkb(xkb_keymap {
  xkb_keycodes "(unnamed)" { minimum = 8; maximum = 10; <K1> = 9; <K2> = 10; };
  xkb_types "(unnamed)" { type "ONE_LEVEL" { modifiers = none; level_name[Level1] = "Any"; }; };
  xkb_compatibility "(unnamed)" { };
  xkb_symbols "(unnamed)" { key <K1> { [ Escape ] }; key <K2> { [ Tab ] }; };
};)xkb";

// A keyboard with two named layouts; its one key types a, or b in the second.
constexpr const char* kTwoLayoutKeymap = R"xkb(xkb_keymap {
  xkb_keycodes "two" { minimum = 8; maximum = 9; <AC01> = 9; };
  xkb_types "two" { type "ONE_LEVEL" { modifiers = none; level_name[Level1] = "Any"; }; };
  xkb_compatibility "two" { };
  xkb_symbols "two" {
    name[Group1] = "First";
    name[Group2] = "Second";
    key <AC01> { symbols[Group1] = [ a ], symbols[Group2] = [ b ] };
  };
};)xkb";

struct KeymapDeleter {
  void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
using Keymap = std::unique_ptr<xkb_keymap, KeymapDeleter>;

Keymap compile(const char* text) {
  xkb_context* context = xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES |
                                                                        XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  if (context == nullptr) return nullptr;
  Keymap keymap(xkb_keymap_new_from_string(context, text, XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
  xkb_context_unref(context);
  return keymap;
}

// The lookup a caller in another library (SDL) reaches.
SymsByLevel process_lookup() {
  return reinterpret_cast<SymsByLevel>(dlsym(RTLD_DEFAULT, "xkb_keymap_key_get_syms_by_level"));
}

// libxkbcommon's own answer.
SymsByLevel library_lookup() {
  void* library = dlopen("libxkbcommon.so.0", RTLD_NOW | RTLD_NOLOAD);
  return library == nullptr ? nullptr
                            : reinterpret_cast<SymsByLevel>(dlvsym(library, "xkb_keymap_key_get_syms_by_level", "V_0.5.0"));
}

// The one keysym at level 1 of `key` in `layout`, or none when the lookup
// gives no keysym or more than one.
std::optional<xkb_keysym_t> sym(SymsByLevel lookup, xkb_keymap* keymap, xkb_keycode_t key, xkb_layout_index_t layout) {
  const xkb_keysym_t* syms = nullptr;
  const int n = lookup(keymap, key, layout, 0, &syms);
  if (n != 1 || syms == nullptr) return std::nullopt;
  return syms[0];
}

TEST(KeymapLayoutGuard, IsWhatAnotherLibrarysCallReaches) {
  ASSERT_NE(process_lookup(), nullptr);
  ASSERT_NE(library_lookup(), nullptr);
  EXPECT_NE(process_lookup(), library_lookup());
  EXPECT_TRUE(ws::keymap_layout_guard_active());
}

// The keys a virtual keyboard holds when it enters a window are looked up
// before any modifiers event has given the layout: XKB_LAYOUT_INVALID. On a
// key with one layout libxkbcommon wraps it to index 1 and reads past the
// key's layouts; guarded, every index looks up the one layout.
TEST(KeymapLayoutGuard, OneLayoutKeyAnswersEveryLayoutIndex) {
  const Keymap keymap = compile(kVirtualKeymap);
  ASSERT_NE(keymap, nullptr);
  ASSERT_EQ(xkb_keymap_layout_get_name(keymap.get(), 0), nullptr);  // what SDL takes for a virtual keyboard
  const SymsByLevel lookup = process_lookup();
  ASSERT_NE(lookup, nullptr);
  for (const xkb_layout_index_t layout : {XKB_LAYOUT_INVALID, 0u, 1u, 7u}) {
    SCOPED_TRACE("layout " + std::to_string(layout));
    EXPECT_EQ(sym(lookup, keymap.get(), 9, layout), std::optional<xkb_keysym_t>(XKB_KEY_Escape));
    EXPECT_EQ(sym(lookup, keymap.get(), 10, layout), std::optional<xkb_keysym_t>(XKB_KEY_Tab));
  }
  // A key the keymap does not hold still has no keysym.
  EXPECT_EQ(sym(lookup, keymap.get(), 11, XKB_LAYOUT_INVALID), std::nullopt);
}

// With more than one layout the guard passes every index on unchanged:
// libxkbcommon's answers, XKB_LAYOUT_INVALID wrapping to the last layout.
TEST(KeymapLayoutGuard, KeysWithSeveralLayoutsKeepLibxkbcommonsAnswer) {
  const Keymap keymap = compile(kTwoLayoutKeymap);
  ASSERT_NE(keymap, nullptr);
  ASSERT_EQ(xkb_keymap_num_layouts_for_key(keymap.get(), 9), 2u);
  const SymsByLevel guarded = process_lookup(), library = library_lookup();
  ASSERT_NE(guarded, nullptr);
  ASSERT_NE(library, nullptr);
  const struct {
    xkb_layout_index_t layout;
    xkb_keysym_t expected;
  } cases[] = {{0, XKB_KEY_a}, {1, XKB_KEY_b}, {2, XKB_KEY_a}, {3, XKB_KEY_b}, {XKB_LAYOUT_INVALID, XKB_KEY_b}};
  for (const auto& c : cases) {
    SCOPED_TRACE("layout " + std::to_string(c.layout));
    EXPECT_EQ(sym(guarded, keymap.get(), 9, c.layout), std::optional<xkb_keysym_t>(c.expected));
    EXPECT_EQ(sym(library, keymap.get(), 9, c.layout), std::optional<xkb_keysym_t>(c.expected));
  }
}

}  // namespace
