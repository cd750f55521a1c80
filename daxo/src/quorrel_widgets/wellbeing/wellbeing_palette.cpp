/*
 * Derives nine opaque colours from the theme's stored ones. wellbeing_palette picks or mixes a
 * base colour, lets ensure_contrast shift its brightness where a ratio is asked for, and softens
 * the result towards the panel fill last. The track is worked out first because it then serves as
 * a background for other colours. Nothing is cached or shared between calls.
 */
#include "quorrel_widgets/wellbeing/wellbeing_palette.hpp"

#include <algorithm>
#include <cmath>

namespace daxo::quorrel_widgets::wellbeing {

namespace {

using daxo_app_shared::appthemes::ThemeSnapshot;

Rgba from_theme(const daxo_app_shared::appthemes::Rgba& c) { return {c.r, c.g, c.b, c.a}; }

// a + f × (b − a) on red, green and blue; opaque.
Rgba mix(const Rgba& a, const Rgba& b, float f) {
  return {a[0] + f * (b[0] - a[0]), a[1] + f * (b[1] - a[1]), a[2] + f * (b[2] - a[2]), 1.0f};
}

}  // namespace

float relative_luminance(const Rgba& c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }

Rgba ensure_contrast(const Rgba& colour, std::span<const Rgba> backgrounds, float ratio) {
  Rgba out{colour[0], colour[1], colour[2], 1.0f};
  if (backgrounds.empty()) return out;
  const std::size_t count = std::min<std::size_t>(backgrounds.size(), 3);
  const float lc = relative_luminance(colour);
  const float l0 = relative_luminance(backgrounds[0]);
  // At luminance 0.179 white and black contrast about equally (1.05 / 0.229 and 0.229 / 0.05 are
  // both near 4.58). The first background alone picks the direction; the others only move the
  // target.
  if (l0 <= 0.179f) {
    // Dark first background: the colour must be at least this bright.
    float t = std::max(0.0f, (l0 + 0.05f) * ratio - 0.05f);
    for (std::size_t i = 1; i < count; ++i) {
      const float cand = (relative_luminance(backgrounds[i]) + 0.05f) * ratio - 0.05f;
      if (!std::isnan(cand)) t = std::max(t, cand);
    }
    t = std::min(t, 1.0f);
    if (lc >= t) return out;
    // Luminance is linear in the components, so moving by k towards white gives lc + k × (1 − lc)
    // = t. From 0.1 to 0.175, k is 0.083. Here lc < t ≤ 1, so the divisor stays above zero.
    const float k = (t - lc) / (1.0f - lc);
    for (int i = 0; i < 3; ++i) out[i] = out[i] + k * (1.0f - out[i]);
    return out;
  }
  // Light first background: the colour must be at most this bright.
  float t = std::min(1.0f, (l0 + 0.05f) / ratio - 0.05f);
  for (std::size_t i = 1; i < count; ++i) {
    const float cand = (relative_luminance(backgrounds[i]) + 0.05f) / ratio - 0.05f;
    if (!std::isnan(cand)) t = std::min(t, cand);
  }
  t = std::max(t, 0.0f);
  if (lc <= t) return out;
  // Scaling by t / lc keeps the channels' proportions; lc > t ≥ 0 rules out a division by zero.
  const float k = 1.0f - t / lc;
  for (int i = 0; i < 3; ++i) out[i] = out[i] * (1.0f - k);
  return out;
}

std::array<Rgba, 9> wellbeing_palette(const ThemeSnapshot& theme) {
  // Theme roles by their built-in values: background panel_fill, white
  // surface, red rose, muted panel_border.
  const Rgba bg = from_theme(theme.panel_fill);
  const Rgba white = from_theme(theme.surface);
  const Rgba outline = from_theme(theme.outline);
  const Rgba accent = from_theme(theme.accent);
  const Rgba red = from_theme(theme.rose);
  const Rgba green = from_theme(theme.green);
  const Rgba muted = from_theme(theme.panel_border);
  // Each colour moves 22 % of the way towards the background.
  const auto soften = [&](const Rgba& x) { return mix(x, bg, 0.22f); };

  const std::array<Rgba, 1> only_bg{bg};
  // Only the panel fill counts here, since `backs` below needs the finished, still unsoftened
  // track.
  const Rgba track = ensure_contrast(mix(bg, outline, 0.4f), only_bg, 1.35f);
  const std::array<Rgba, 3> backs{bg, white, track};
  const std::array<Rgba, 2> bg_white{bg, white};
  const Rgba accent_strong = soften(ensure_contrast(accent, backs, 3.5f));
  return {
      soften(ensure_contrast(green, backs, 3.0f)),
      soften(ensure_contrast(red, backs, 3.0f)),
      accent_strong,
      soften(ensure_contrast(accent, backs, 3.0f)),
      soften(ensure_contrast(muted, backs, 3.0f)),
      soften(track),
      soften(mix(bg, outline, 0.2f)),
      soften(ensure_contrast(outline, bg_white, 2.0f)),
      accent_strong,
  };
}

}  // namespace daxo::quorrel_widgets::wellbeing
