/*
 * Keeps one process-wide theme snapshot with its variant byte and hands out copies of them under
 * lock. A read finds the store, takes the shared side of the calling thread's stripe and copies
 * what it needs before letting go. A publication holds the stripes exclusively while it replaces
 * both values, so a single read gets the old state or the new one, never a mix. The built-in light
 * and dark snapshots are separate constants that need none of these locks.
 */
#include "quorrel_theme/theme_store.hpp"

#include <array>
#include <atomic>
#include <shared_mutex>

namespace daxo_app_shared::appthemes {

namespace {

// Starts from the record's member defaults, so a field not assigned below keeps its light value. A
// colour added to ThemeSnapshot needs a line here if dark is to differ.
ThemeSnapshot make_dark() {
  ThemeSnapshot t;
  t.attention = {0.96f, 0.08f, 0.48f, 1.00f};
  t.surface = {0.145f, 0.175f, 0.22f, 1.00f};
  t.outline = {0.31f, 0.36f, 0.44f, 1.00f};
  t.outline_strong = {0.44f, 0.61f, 0.90f, 1.00f};
  t.accent = {0.68f, 0.82f, 1.00f, 1.00f};
  t.accent_hover = {1.00f, 1.00f, 1.00f, 0.08f};
  t.accent_pressed = {1.00f, 1.00f, 1.00f, 0.24f};
  t.field_fill = {0.12f, 0.15f, 0.19f, 1.00f};
  t.field_border = {0.30f, 0.36f, 0.44f, 1.00f};
  t.field_border_focused = {0.68f, 0.82f, 1.00f, 1.00f};
  t.field_hover = {1.00f, 1.00f, 1.00f, 0.06f};
  t.field_pressed = {1.00f, 1.00f, 1.00f, 0.16f};
  t.field_fill_alt = {0.105f, 0.13f, 0.17f, 1.00f};
  t.field_border_alt = {0.29f, 0.35f, 0.43f, 1.00f};
  t.menu_fill = {0, 0, 0, 0};
  t.menu_border = {0.44f, 0.61f, 0.90f, 1.00f};
  t.menu_accent = {0.68f, 0.82f, 1.00f, 1.00f};
  t.menu_hover = {1.00f, 1.00f, 1.00f, 0.04f};
  t.menu_pressed = {1.00f, 1.00f, 1.00f, 0.12f};
  t.rose_light = {0.63f, 0.32f, 0.39f, 1.00f};
  t.rose = {0.84f, 0.47f, 0.56f, 1.00f};
  t.rose_alt = {0.95f, 0.63f, 0.69f, 1.00f};
  t.green = {0.38f, 0.75f, 0.52f, 1.00f};
  t.grey_light = {0.11f, 0.14f, 0.18f, 1.00f};
  t.divider = {0.24f, 0.29f, 0.36f, 1.00f};
  t.drawer_border = {0.29f, 0.34f, 0.41f, 1.00f};
  t.dialog_fill = {0.12f, 0.15f, 0.20f, 1.00f};
  t.dialog_border = {0.29f, 0.35f, 0.45f, 1.00f};
  t.panel_fill = {0.11f, 0.14f, 0.18f, 1.00f};
  t.panel_border = {0.28f, 0.34f, 0.43f, 1.00f};
  t.document_fill = {0.10f, 0.13f, 0.17f, 1.00f};
  t.document_border = {0.28f, 0.34f, 0.43f, 1.00f};

  t.text = PackedColour::from_hex(0xE4EBF4);
  t.text_muted = PackedColour::from_hex(0x9CA8B7);
  t.button_fill = {0.17f, 0.20f, 0.25f};
  t.button_fill_selected = {0.23f, 0.35f, 0.55f};
  t.text_strong = PackedColour::from_hex(0xF0F5FF);
  t.field_text = PackedColour::from_hex(0xE4EBF4);
  t.field_text_muted = PackedColour::from_hex(0x9CA8B7);
  t.field_placeholder = PackedColour::from_hex(0xBAC5D2);
  t.menu_fill_alt = {0.105f, 0.13f, 0.17f};
  t.menu_selected_fill = {0.20f, 0.30f, 0.45f};
  t.menu_text = PackedColour::from_hex(0xE4EBF4);
  t.menu_text_strong = PackedColour::from_hex(0xF0F5FF);
  t.error_fill = {0.28f, 0.16f, 0.19f};
  t.error_border = {0.46f, 0.19f, 0.25f};
  t.error_text = PackedColour::from_hex(0xF7D2D9);
  t.error_text_strong = PackedColour::from_hex(0xFFECF0);
  t.calendar_background = {0.08f, 0.10f, 0.13f};
  t.window_background = {0.11f, 0.14f, 0.18f};
  t.window_background_alt = {0.12f, 0.15f, 0.19f};
  t.clickbox_fill = {0.20f, 0.27f, 0.38f};
  t.calendar_accent = {0.31f, 0.47f, 0.77f};
  t.calendar_cell_fill = {0.075f, 0.09f, 0.12f};
  t.calendar_cell_alt = {0.11f, 0.14f, 0.18f};
  t.calendar_today_fill = {0.17f, 0.23f, 0.31f};
  t.calendar_grid_line = {0.28f, 0.34f, 0.43f};
  t.month_cell_fill = {0.115f, 0.145f, 0.185f};
  t.month_cell_muted = {0.095f, 0.12f, 0.155f};
  t.month_cell_hover = {0.135f, 0.17f, 0.22f};
  t.month_highlight = {0.44f, 0.34f, 0.25f};
  t.month_selected = {0.24f, 0.39f, 0.62f};
  t.month_border = {0.23f, 0.29f, 0.36f};
  t.month_border_strong = {0.30f, 0.37f, 0.46f};
  return t;
}

// Readers take the shared side of one of several locks (a stripe chosen per
// thread), so concurrent readers on different threads do not bounce one lock
// word between cores; a publication takes every stripe exclusively, in
// order. Readers still see a whole snapshot: no stripe can be read while any
// part of a publication is written.
constexpr std::size_t kStripes = 16;

// The alignment also rounds the size up to a multiple of 64, so neighbouring array elements never
// share a 64-byte cache line and locking one stripe does not slow its neighbour.
struct alignas(64) Stripe {
  std::shared_mutex lock;
};

// Holding any one stripe shared is enough to read `snapshot` and `variant`; writing them needs
// every stripe held exclusively.
struct Store {
  std::array<Stripe, kStripes> stripes;
  ThemeSnapshot snapshot;
  std::uint8_t variant = 0;
};

std::shared_mutex& reader_lock(Store& s) {
  static std::atomic<std::size_t> next{0};
  // Runs once per thread, on its first read, and the thread keeps that stripe for life. Numbers
  // wrap: the 17th thread draws 16, and 16 % 16 is stripe 0 again, shared with the first. Relaxed
  // order suffices because the counter only hands out numbers and guards no other data.
  thread_local const std::size_t stripe = next.fetch_add(1, std::memory_order_relaxed) % kStripes;
  return s.stripes[stripe].lock;
}

// Created once and never freed, so readers on threads that outlive static
// destruction still find it.
Store& store() {
  static Store* s = new Store{};
  return *s;
}

}  // namespace

const ThemeSnapshot& builtin_default_theme() {
  static const ThemeSnapshot t{};
  return t;
}

const ThemeSnapshot& builtin_dark_theme() {
  static const ThemeSnapshot t = make_dark();
  return t;
}

void init_theme_store_once() { (void)store(); }

ThemeSnapshot current_theme() {
  Store& s = store();
  std::shared_lock guard(reader_lock(s));
  // The returned copy is built before `guard` is destroyed, so the whole copy happens under the
  // lock.
  return s.snapshot;
}

std::uint8_t current_theme_variant() {
  Store& s = store();
  std::shared_lock guard(reader_lock(s));
  return s.variant;
}

std::pair<ThemeSnapshot, std::uint8_t> current_theme_and_variant() {
  Store& s = store();
  // One guard covers both values. Calling current_theme and then current_theme_variant could
  // straddle a publication and pair an old snapshot with a new variant.
  std::shared_lock guard(reader_lock(s));
  return {s.snapshot, s.variant};
}

void publish_theme_snapshot(const ThemeSnapshot& snapshot, std::uint8_t variant) {
  Store& s = store();
  // Each lock waits for that stripe's readers to finish. The fixed order means two publishers meet
  // at the first stripe and one waits there, instead of each holding a stripe the other needs.
  for (Stripe& stripe : s.stripes) stripe.lock.lock();
  s.snapshot = snapshot;
  s.variant = variant;
  for (auto it = s.stripes.rbegin(); it != s.stripes.rend(); ++it) it->lock.unlock();
}

}  // namespace daxo_app_shared::appthemes
