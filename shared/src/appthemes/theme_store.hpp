// The theme store: one process-wide copy of the active theme snapshot and the
// dark flag published with it, behind a read-write lock. The UI thread
// publishes (at start-up and after host updates); painters on any thread
// copy it.
#pragma once

#include <cstdint>
#include <utility>

#include "appthemes/theme_snapshot.hpp"

namespace daxo_app_shared::appthemes {

// Replaces the snapshot and the dark flag; readers see the whole old or the
// whole new pair.
void publish_theme_snapshot(const ThemeSnapshot& snapshot, std::uint8_t dark);
ThemeSnapshot current_theme();
// The snapshot with the dark flag published with it, read under one lock.
std::pair<ThemeSnapshot, std::uint8_t> current_theme_and_dark();

// The store's built-in snapshot for a dark flag: the light default, or the
// classic dark theme when the flag is set.
ThemeSnapshot builtin_theme_default(bool dark);

}  // namespace daxo_app_shared::appthemes
