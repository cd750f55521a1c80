#include "quorrel_widgets/wellbeing/wellbeing_palette.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "quorrel_theme/theme_store.hpp"

namespace daxo::quorrel_widgets::wellbeing {
namespace {

// The WCAG contrast ratio, computed here independently of the code under test.
double wcag_ratio(const Rgba& a, const Rgba& b) {
  const auto lum = [](const Rgba& c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; };
  const double la = lum(a), lb = lum(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(EnsureContrast, FixedCases) {
  const Rgba black{0, 0, 0, 0.5f};
  const Rgba white{1, 1, 1, 1};
  const std::vector<Rgba> on_white{white};
  // Black on white already contrasts; only the alpha becomes 1.
  EXPECT_EQ(ensure_contrast(black, on_white, 3.0f), (Rgba{0, 0, 0, 1}));
  // White on white at 1.35 darkens to a grey of luminance 1.05 / 1.35 - 0.05.
  const Rgba grey = ensure_contrast(white, on_white, 1.35f);
  EXPECT_NEAR(relative_luminance(grey), 1.05 / 1.35 - 0.05, 1e-5);
  EXPECT_FLOAT_EQ(grey[0], grey[1]);
  EXPECT_FLOAT_EQ(grey[1], grey[2]);
  EXPECT_EQ(grey[3], 1.0f);
  // On a dark background a dark colour is lightened towards white.
  const std::vector<Rgba> on_black{Rgba{0, 0, 0, 1}};
  const Rgba lifted = ensure_contrast(Rgba{0.1f, 0.0f, 0.0f, 1}, on_black, 4.5f);
  EXPECT_NEAR(relative_luminance(lifted), 0.05 * 4.5 - 0.05, 1e-5);
  EXPECT_GT(lifted[0], lifted[1]);  // it keeps its hue's lead
  // A NaN candidate background is ignored when combining.
  const std::vector<Rgba> with_nan{white, Rgba{NAN, 0, 0, 1}};
  EXPECT_NEAR(relative_luminance(ensure_contrast(white, with_nan, 1.35f)), 1.05 / 1.35 - 0.05, 1e-5);
}

// For random colours against one to three backgrounds on the same side of the
// luminance split, the result meets the ratio against every background
// whenever the target luminance lies within 0..1.
TEST(EnsureContrast, MeetsTheRatioWheneverReachable) {
  std::mt19937 rng(20261218);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::uniform_real_distribution<float> ratios(1.1f, 7.0f);
  int checked = 0;
  for (int i = 0; i < 4000; ++i) {
    const Rgba c{unit(rng), unit(rng), unit(rng), unit(rng)};
    const int n = 1 + static_cast<int>(rng() % 3);
    std::vector<Rgba> backs;
    for (int k = 0; k < n; ++k) backs.push_back({unit(rng), unit(rng), unit(rng), 1});
    const float r = ratios(rng);
    const bool dark = relative_luminance(backs[0]) <= 0.179f;
    bool reachable = true;
    for (const Rgba& b : backs) {
      const double lb = relative_luminance(b);
      const double t = dark ? (lb + 0.05) * r - 0.05 : (lb + 0.05) / r - 0.05;
      if (t > 1.0 || t < 0.0) reachable = false;
      if (dark != (lb <= 0.179)) reachable = false;
    }
    const Rgba out = ensure_contrast(c, backs, r);
    EXPECT_EQ(out[3], 1.0f);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(out[k] >= -1e-6f && out[k] <= 1.0f + 1e-6f);
    if (!reachable) continue;
    ++checked;
    for (const Rgba& b : backs) EXPECT_GE(wcag_ratio(out, b), r - 1e-3) << "case " << i;
  }
  EXPECT_GT(checked, 500);
}

TEST(WellbeingPalette, BuiltInThemeIsOpaqueAndRepeatsTheStrongAccent) {
  const auto& theme = daxo_app_shared::appthemes::builtin_default_theme();
  const std::array<Rgba, 9> p = wellbeing_palette(theme);
  for (const Rgba& c : p) EXPECT_EQ(c[3], 1.0f);
  EXPECT_EQ(p[kWellbeingAccentStrong], p[kWellbeingAccentStrongAgain]);
  // Track: bg + 0.4 (outline - bg), kept at 1.35 against bg, then softened.
  const Rgba bg{0.965f, 0.973f, 0.986f, 1};
  const Rgba track_raw{0.965f + 0.4f * (0.74f - 0.965f), 0.973f + 0.4f * (0.79f - 0.973f),
                       0.986f + 0.4f * (0.86f - 0.986f), 1};
  const Rgba track = ensure_contrast(track_raw, std::vector<Rgba>{bg}, 1.35f);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[kWellbeingTrack][k], track[k] + 0.22f * (bg[k] - track[k]), 1e-6);
  // The soft track is never contrast-adjusted: bg + 0.2 (outline - bg), softened.
  const float soft_r = 0.965f + 0.2f * (0.74f - 0.965f);
  EXPECT_NEAR(p[kWellbeingTrackSoft][0], soft_r + 0.22f * (0.965f - soft_r), 1e-6);
  // The strong accent is darker than the plain one (3.5 against 3.0).
  EXPECT_LT(relative_luminance(p[kWellbeingAccentStrong]), relative_luminance(p[kWellbeingAccent]) + 1e-6);
}

TEST(WellbeingPalette, FollowsTheTheme) {
  daxo_app_shared::appthemes::ThemeSnapshot theme = daxo_app_shared::appthemes::builtin_default_theme();
  const auto before = wellbeing_palette(theme);
  theme.green = {0.9f, 0.9f, 0.1f, 1};
  const auto after = wellbeing_palette(theme);
  EXPECT_NE(before[kWellbeingGreen], after[kWellbeingGreen]);
  EXPECT_EQ(before[kWellbeingRed], after[kWellbeingRed]);
}

}  // namespace
}  // namespace daxo::quorrel_widgets::wellbeing
