// The process-wide theme store: the active ThemeSnapshot and the host's theme
// variant behind a read-write lock (striped: each reading thread takes the
// shared side of its own stripe, a publication takes every stripe). The
// preparation of theme graphics, which needs the icon rasteriser, lives with
// the program's themes (appthemes/theme_graphics.hpp).
//
// Every painter takes its own copy with `current_theme`; the lock is held only
// while the record is copied (a flat byte copy, no allocation), never while
// painting. The host publishes after every host update. Until the first
// publication the store holds the built-in default snapshot and variant 0.
//
// Threads: any thread may read; publication happens on the UI thread. The
// store's lock is never held together with another lock.
#pragma once

#include <cstdint>
#include <utility>

#include "quorrel_theme/theme_snapshot.hpp"

namespace daxo_app_shared::appthemes {

// The built-in default (light) snapshot: the record's member defaults.
const ThemeSnapshot& builtin_default_theme();
// The built-in dark snapshot, published by host synchronisation when the host
// returns no theme for a dark variant. Its metrics, graphics lists and
// optional colours equal the default's.
const ThemeSnapshot& builtin_dark_theme();

// Creates the store with the default snapshot and variant 0. Idempotent; the
// readers and the writer call it themselves, so calling it is optional.
void init_theme_store_once();

// A copy of the active snapshot (shared lock for the copy only).
ThemeSnapshot current_theme();

// The variant byte stored with the active snapshot, as the host passed it
// (non-zero means a dark variant); 0 before the first publication.
std::uint8_t current_theme_variant();

// The snapshot with the variant published with it, read under one lock.
std::pair<ThemeSnapshot, std::uint8_t> current_theme_and_variant();

// The built-in snapshot for a variant: the dark one for a non-zero variant,
// else the default.
inline const ThemeSnapshot& builtin_theme_for_variant(std::uint8_t variant) {
  return variant != 0 ? builtin_dark_theme() : builtin_default_theme();
}

// Replaces the active snapshot and variant (exclusive lock).
void publish_theme_snapshot(const ThemeSnapshot& snapshot, std::uint8_t variant);

}  // namespace daxo_app_shared::appthemes
