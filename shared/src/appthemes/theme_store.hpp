// The process-wide theme store: the active ThemeSnapshot and the host's theme
// variant behind a read-write lock (striped: each reading thread takes the
// shared side of its own stripe, a publication takes every stripe), and the
// preparation of theme graphics.
//
// Every painter takes its own copy with `current_theme`; the lock is held only
// while the record is copied (a flat byte copy, no allocation), never while
// painting. The host publishes after every host update. Until the first
// publication the store holds the built-in default snapshot and variant 0.
//
// Threads: any thread may read; publication happens on the UI thread. The
// store's lock is never held together with another lock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "appthemes/theme_snapshot.hpp"
#include "quorrel_widgets/icons/icon_raster.hpp"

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

// A theme graphic ready to draw: the rasterised image and the entry's values
// carried through unchanged.
struct PreparedThemeGraphic {
  daxo::quorrel_widgets::icons::IconImage image;
  const ThemeGraphic* graphic = nullptr;
  float width = 0;
  float height = 0;
  float anchor_x = 0;
  float anchor_y = 0;
  std::array<float, 4> tint{};
  std::uint8_t flag = 0;
};

// The longest side a theme graphic is rasterised at, in pixels.
inline constexpr float kThemeGraphicMaxPixels = 384.0f;

// Rasterises one entry at twice its logical size (longer side capped at 384
// pixels), keeping the graphic's own colours. None when the entry's size is
// not finite and positive, an anchor or tint value is not finite, the
// graphic's view box is not finite and positive, or rasterising fails (that
// last case is logged on "daxo::quorrel_theme::graphics").
std::optional<PreparedThemeGraphic> theme_graphic_prepare(const ThemeOrnament& entry);

// The entries that prepare, in entry order.
std::vector<PreparedThemeGraphic> prepare_theme_graphics(std::span<const ThemeOrnament> entries);

// The raster size `theme_graphic_prepare` uses for an entry (both at least 1),
// or none when the entry would be skipped before rasterising.
std::optional<std::array<std::uint32_t, 2>> theme_graphic_raster_size(const ThemeOrnament& entry);

}  // namespace daxo_app_shared::appthemes
