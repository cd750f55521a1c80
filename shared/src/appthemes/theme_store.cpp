/*
 * Keeps one process-wide theme record and its variant byte behind a reader-writer lock: publishing
 * replaces both together, and readers get copies.
 */
#include "appthemes/theme_store.hpp"

#include <shared_mutex>

#include "appthemes/app_themes.hpp"

namespace daxo_app_shared::appthemes {
namespace {

struct Store {
  std::shared_mutex lock;
  ThemeSnapshot snapshot{};
  std::uint8_t dark = 0;
};

// Created on first use; never destroyed (painters on other threads may read late).
Store& store() {
  static Store* s = new Store();
  return *s;
}

}  // namespace

void publish_theme_snapshot(const ThemeSnapshot& snapshot, std::uint8_t dark) {
  Store& s = store();
  // Both members change under one exclusive lock, so a reader of the pair never gets a snapshot
  // with another publication's byte.
  std::unique_lock guard(s.lock);
  s.snapshot = snapshot;
  s.dark = dark;
}

ThemeSnapshot current_theme() {
  Store& s = store();
  std::shared_lock guard(s.lock);
  return s.snapshot;
}

std::pair<ThemeSnapshot, std::uint8_t> current_theme_and_dark() {
  Store& s = store();
  std::shared_lock guard(s.lock);
  return {s.snapshot, s.dark};
}

ThemeSnapshot builtin_theme_default(bool dark) {
  if (!dark) return ThemeSnapshot{};
  return theme_snapshot_for(AppTheme::ClassicDark);
}

}  // namespace daxo_app_shared::appthemes
