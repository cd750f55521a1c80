#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quorrel_controller/input.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/quorrelColourPicker/quorrel_colour_picker.hpp"

namespace daxo::quorrel_widgets::quorrel_colour_picker {
namespace {

using quorrel_controller::Controller;
using quorrel_controller::testing::mount;

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Double-precision reference of the single-precision conversion.
std::array<double, 3> reference_hsv(int r, int g, int b) {
  const double R = r / 255.0, G = g / 255.0, B = b / 255.0;
  const double mx = std::max({R, G, B}), mn = std::min({R, G, B}), d = mx - mn;
  double h = 0;
  if (d > 0) {
    if (mx == R) h = 60 * std::fmod((G - B) / d + 6, 6);
    else if (mx == G) h = 60 * ((B - R) / d + 2);
    else h = 60 * ((R - G) / d + 4);
  }
  return {h, mx > 0 ? d / mx : 0, mx};
}

TEST(ColourConversion, EveryColourRoundTripsAndMatchesTheReference) {
  int mismatches = 0, off_reference = 0;
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        const Hsv hsv = rgb8_to_hsv(r, g, b);
        const Rgb8 back = hsv_to_rgb8(hsv.hue, hsv.saturation, hsv.value);
        if (back != Rgb8{std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)}) ++mismatches;
        const auto ref = reference_hsv(r, g, b);
        double dh = std::fabs(hsv.hue - ref[0]);
        dh = std::min(dh, 360.0 - dh);  // 359.99997 and 0 are neighbours
        if (dh / 360.0 > 1e-4 || std::fabs(hsv.saturation - ref[1]) > 1e-4 || std::fabs(hsv.value - ref[2]) > 1e-4) {
          ++off_reference;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(off_reference, 0);
}

TEST(ColourConversion, NamedCasesAndHexText) {
  const Hsv red = rgb8_to_hsv(255, 0, 0);
  EXPECT_EQ(red.hue, 0.0f);
  EXPECT_EQ(red.saturation, 1.0f);
  EXPECT_EQ(red.value, 1.0f);
  EXPECT_FLOAT_EQ(rgb8_to_hsv(255, 0, 255).hue, 300.0f);
  const Hsv grey = rgb8_to_hsv(90, 90, 90);
  EXPECT_EQ(grey.hue, 0.0f);
  EXPECT_EQ(grey.saturation, 0.0f);
  EXPECT_EQ(hsv_to_rgb8(360, 1, 1), (Rgb8{255, 0, 0}));
  EXPECT_EQ(hsv_to_rgb8(0, 1, 1), (Rgb8{255, 0, 0}));
  EXPECT_EQ(hsv_to_rgb8(-30, 1, 1), hsv_to_rgb8(330, 1, 1));
  EXPECT_EQ(hsv_to_rgb8(120, 1.5f, 1), hsv_to_rgb8(120, 1, 1));
  EXPECT_EQ(colour_hex_text({31, 122, 140}), "#1F7A8C");
  EXPECT_EQ(colour_hex_text({0, 255, 10}), "#00FF0A");
}

// Out-of-range and non-finite numbers give defined, bounded results.
TEST(ColourConversion, NonFiniteAndHugeInputsStayDefined) {
  const struct {
    float hue, sat, val;
    Rgb8 want;
  } cases[] = {
      {kNaN, 1, 1, {255, 0, 0}},          // hue NaN: sector 0, fraction NaN → 0
      {0, kNaN, 0.5f, {128, 128, 128}},   // saturation NaN → 0: a grey
      {0, 0, kNaN, {0, 0, 0}},            // value NaN → 0
      {kInf, 1, 1, {255, 0, 0}},
      {-kInf, 1, 1, {255, 0, 0}},
      {1e30f, 0, 1, {255, 255, 255}},
      {-1e30f, 0, 1, {255, 255, 255}},
      {0, 1e30f, 1, {255, 0, 0}},
      {0, -1e30f, 1, {255, 255, 255}},
      {0, 0, kInf, {255, 255, 255}},
      {0, 0, -kInf, {0, 0, 0}},
      {0, 0, 1e30f, {255, 255, 255}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hsv_to_rgb8(c.hue, c.sat, c.val), c.want) << c.hue << " " << c.sat << " " << c.val;
  }
  for (const float w : {kNaN, kInf, -kInf, 1e30f, -1e30f}) {
    const auto g = swatch_grid_for_width(49, w);
    ASSERT_TRUE(g.has_value()) << w;
    EXPECT_GE(g->columns, 1u);
    EXPECT_LE(g->columns, 49u);
    EXPECT_GE(g->cell, 12.0f);
  }
  // A point or size that is not a number never lands in a region.
  QuorrelColourPicker p;
  const auto layout = colour_picker_layout(p, kNaN, kInf);
  EXPECT_FALSE(picker_region_at(kNaN, 100, layout, false).has_value());
}

class PickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    daxo_app_shared::appthemes::init_theme_store_once();
    ASSERT_TRUE(icons::icon_catalog_register(icons::builtin_icon_catalogue()).ok());
  }
};

TEST_F(PickerTest, NewPickerStartsAtTheDefaultColourWithTheBuiltInPalette) {
  QuorrelColourPicker p;
  const ColourState s = p.state();
  EXPECT_EQ(colour_hex_text(s.rgb), "#1F7A8C");
  EXPECT_NEAR(s.hue, 189.91f, 0.01f);
  EXPECT_NEAR(s.saturation, 0.7786f, 1e-4f);
  EXPECT_NEAR(s.value, 0.5490f, 1e-4f);
  ASSERT_EQ(p.palette.size(), 49u);
  EXPECT_EQ(colour_hex_text(p.palette.front()), "#0D3B66");
  EXPECT_EQ(colour_hex_text(p.palette.back()), "#929EAB");
  EXPECT_TRUE(p.recent.empty());
  EXPECT_FALSE(p.any_colour);
  EXPECT_EQ(p.mode_toggle->label, "Any colour");
  EXPECT_NE(p.mode_toggle->icon, nullptr);
}

TEST_F(PickerTest, ChangesReportTheNewColourOnlyWhenTheBytesChange) {
  QuorrelColourPicker p;
  std::vector<std::string> seen;
  p.on_change = SharedCell<ColourChange>([&](const std::string& hex) { seen.push_back(hex); });
  EXPECT_FALSE(p.set_rgb(31, 122, 140));
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(p.set_rgb(0, 255, 10));
  EXPECT_EQ(seen, std::vector<std::string>{"#00FF0A"});
  // A grey whose hue moves: changed (markers move) but the bytes stay.
  seen.clear();
  ASSERT_TRUE(p.set_rgb(128, 128, 128));
  seen.clear();
  EXPECT_TRUE(p.set_hsv(200.0f, 0.0f, p.state().value));
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(p.set_hsv(200.0f, 0.0f, p.state().value));
  // Initial colour: no callback; unparsable text keeps the colour.
  p.set_initial_colour("#112233");
  p.set_initial_colour("not a colour");
  EXPECT_EQ(colour_hex_text(p.state().rgb), "#112233");
  EXPECT_TRUE(seen.empty());
}

TEST_F(PickerTest, RecentListAndModeToggle) {
  QuorrelColourPicker p;
  const Rgb8 A{1, 1, 1}, B{2, 2, 2}, C{3, 3, 3}, cur{31, 122, 140};
  p.recent = {A, cur, B, C};
  EXPECT_EQ(p.remember_current(), 4u);
  EXPECT_EQ(p.recent, (std::vector<Rgb8>{cur, A, B, C}));
  p.recent = {A, B, C, {4, 4, 4}, {5, 5, 5}};
  EXPECT_EQ(p.remember_current(), 4u);
  EXPECT_EQ(p.recent, (std::vector<Rgb8>{cur, A, B, C}));

  p.recent.clear();
  p.toggle_mode();  // palette → any colour: nothing recorded
  EXPECT_TRUE(p.any_colour);
  EXPECT_TRUE(p.recent.empty());
  EXPECT_EQ(p.mode_toggle->label, "Palette");
  EXPECT_EQ(p.mode_toggle->selected, 1);
  ASSERT_TRUE(p.set_hsv(10.0f, 1.0f, 1.0f));
  p.toggle_mode();  // back: the colour made there leads the recent row
  EXPECT_FALSE(p.any_colour);
  ASSERT_EQ(p.recent.size(), 1u);
  EXPECT_EQ(p.recent.front(), hsv_to_rgb8(10.0f, 1.0f, 1.0f));
  EXPECT_EQ(p.mode_toggle->label, "Any colour");
}

TEST(SwatchGrid, WidthFittingAndRectFitting) {
  const struct {
    std::size_t n;
    float w;
    std::uint32_t cols, rows;
    float cell, gap;
  } by_width[] = {
      {49, 220, 9, 6, 188.0f / 9, 4}, {49, 328, 12, 5, 23.67f, 4}, {49, 168, 8, 7, 17.5f, 4}, {4, 328, 4, 1, 78.25f, 5},
  };
  for (const auto& c : by_width) {
    const auto g = swatch_grid_for_width(c.n, c.w);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->columns, c.cols) << c.w;
    EXPECT_EQ(g->rows, c.rows) << c.w;
    EXPECT_NEAR(g->cell, c.cell, 0.01f) << c.w;
    EXPECT_EQ(g->gap, c.gap) << c.w;
  }
  EXPECT_FALSE(swatch_grid_for_width(0, 300).has_value());
  QuorrelColourPicker p;
  const auto a = swatch_grid_fit_rect(p, 49, {0, 0, 168, 300});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->columns, 5u);
  EXPECT_EQ(a->rows, 10u);
  EXPECT_NEAR(a->cell, 26.4f, 0.01f);
  const auto b = swatch_grid_fit_rect(p, 49, {0, 0, 328, 300});
  ASSERT_TRUE(b);
  EXPECT_EQ(b->columns, 7u);
  EXPECT_EQ(b->rows, 7u);
  EXPECT_NEAR(b->cell, 39.43f, 0.01f);
}

TEST_F(PickerTest, LayoutSizeHintsAndRegions) {
  const ViewportMetrics m{800, 600, 1};
  QuorrelColourPicker p;
  p.fit_height = true;
  EXPECT_EQ(p.preferred_width(m), 252.0f);
  p.set_any_colour(true);
  EXPECT_EQ(p.preferred_width(m), 360.0f);
  EXPECT_EQ(p.content_height_for_width(m, 360), 320.0f);
  const auto any = colour_picker_layout(p, 360, 320);
  EXPECT_EQ(any.hue_strip.w, 24.0f);
  EXPECT_EQ(any.area, (PickerRect{16, 88, 220, 220}));
  EXPECT_EQ(any.hue_strip.x, 16 + 220 + 12.0f);
  // Edges belong to the rectangle; the gap before the hue strip is nothing.
  EXPECT_EQ(picker_region_at(236, 88, any, true), PickerRegion::SaturationValue);
  EXPECT_EQ(picker_region_at(248, 308, any, true), PickerRegion::Hue);
  EXPECT_FALSE(picker_region_at(240, 100, any, true).has_value());

  // A palette below seven colours still sizes for seven columns.
  QuorrelColourPicker small;
  small.fit_height = true;
  small.palette.resize(3);
  EXPECT_EQ(small.preferred_width(m), 252.0f);

  QuorrelColourPicker free;
  free.recent = {{1, 2, 3}};
  const auto pal = colour_picker_layout(free, 200, 400);
  EXPECT_EQ(pal.area, (PickerRect{16, 88, 168, 236}));
  EXPECT_EQ(pal.recent, (PickerRect{16, 340, 168, 48}));
  EXPECT_EQ(picker_region_at(16, 340, pal, false), PickerRegion::Recent);
  EXPECT_FALSE(free.preferred_width(m).has_value());
}

TEST_F(PickerTest, DragsClampToTheSquareAndStrips) {
  QuorrelColourPicker p;
  p.set_any_colour(true);
  const auto l = colour_picker_layout(p, 360, 400);
  ASSERT_TRUE(picker_apply_point(p, PickerRegion::SaturationValue, 1000, -1000, l));
  EXPECT_EQ(p.state().saturation, 1.0f);
  EXPECT_EQ(p.state().value, 1.0f);
  picker_apply_point(p, PickerRegion::SaturationValue, 100, 5000, l);
  EXPECT_EQ(p.state().value, 0.0f);
  picker_apply_point(p, PickerRegion::Hue, 0, -50, l);
  EXPECT_EQ(p.state().hue, 0.0f);
  picker_apply_point(p, PickerRegion::Hue, 0, 5000, l);
  EXPECT_FLOAT_EQ(p.state().hue, 359.999f);
}

TEST_F(PickerTest, SquareImageIsRemadeOnlyPerHalfDegreeStep) {
  QuorrelColourPicker p;
  p.set_any_colour(true);
  const ViewportMetrics m{400, 400, 1};
  const auto made = [&] { return p.image_cache.get().made; };
  p.set_hsv(10.1f, 0.5f, 0.5f);
  (void)p.paint({{0, 0}, {2, 2}}, m);
  const auto first = made();
  EXPECT_EQ(first[0], 1u);
  {
    const auto cache = p.image_cache.get();
    ASSERT_TRUE(cache.square);
    EXPECT_EQ(cache.square->width, 160u);
    EXPECT_EQ(cache.square->height, 160u);
    ASSERT_TRUE(cache.hue_strip);
    EXPECT_EQ(cache.hue_strip->width, 1u);
    EXPECT_EQ(cache.hue_strip->height, 192u);
  }
  p.set_hsv(10.2f, 0.5f, 0.5f);
  (void)p.paint({{0, 0}, {2, 2}}, m);
  EXPECT_EQ(made()[0], 1u);  // 2 × 10.2 rounds to 20 as 2 × 10.1 does
  p.set_hsv(10.3f, 0.5f, 0.5f);
  (void)p.paint({{0, 0}, {2, 2}}, m);
  EXPECT_EQ(made()[0], 2u);
  p.set_hsv(10.3f, 0.7f, 0.2f);  // saturation and value never touch the square
  (void)p.paint({{0, 0}, {2, 2}}, m);
  EXPECT_EQ(made()[0], 2u);
  EXPECT_EQ(made()[1], 1u);  // the hue strip is made once
}

TEST(ColourConversion, SaturationStripEqualsThePerPixelConversion) {
  // Hues at and around sector edges, a NaN hue (NaN fraction), values in and
  // out of range; row counts with whole, partial and single-row blocks.
  const std::vector<float> hues{0.0f, 0.5f, 59.999996f, 60.0f, 120.0f, 179.5f, 240.25f, 300.0f, 359.999f, 10.1f, kNaN};
  const std::vector<float> values{0.0f, 1e-7f, 0.001f, 0.5f, 0.498f, 0.75123f, 1.0f, -0.5f, 2.0f, kNaN, kInf};
  // Both instruction paths.
  for (const HueRunPath path : {HueRunPath::Automatic, HueRunPath::Baseline}) {
    for (const std::uint32_t rows : {2u, 65u, 192u}) {
      std::vector<std::uint8_t> px(std::size_t{rows} * 4);
      for (const float hue : hues) {
        for (const float value : values) {
          const HueSector sector = hue_sector(hue);
          saturation_strip_rgba(sector, value, rows, px.data(), path);
          for (std::uint32_t i = 0; i < rows; ++i) {
            const float sat =
                std::clamp(1.0f - static_cast<float>(i) / static_cast<float>(rows - 1), 0.0f, 1.0f);
            const float v = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
            const Rgb8 want = hsv_to_rgb8(sector, sat, v);
            ASSERT_EQ((Rgb8{px[i * 4], px[i * 4 + 1], px[i * 4 + 2]}), want)
                << "rows " << rows << " hue " << hue << " value " << value << " row " << i;
            ASSERT_EQ(px[i * 4 + 3], 255);
          }
        }
      }
    }
  }
}

TEST(ColourConversion, ValueStripRoundsEachChannelOfTheFullColour) {
  // Every channel value in every position, over whole, partial and
  // single-row blocks.
  for (const std::uint32_t rows : {2u, 65u, 192u}) {
    const ValueStripTable table = value_strip_table(rows);
    std::vector<std::uint8_t> px(std::size_t{rows} * 4);
    for (std::uint32_t c = 0; c < 256; ++c) {
      const auto b = static_cast<std::uint8_t>(c);
      const Rgb8 full{b, static_cast<std::uint8_t>(255 - c), static_cast<std::uint8_t>((c * 7) & 0xFF)};
      value_strip_rgba(table, full, px.data());
      for (std::uint32_t i = 0; i < rows; ++i) {
        const double f = 1.0 - static_cast<double>(i) / (rows - 1);
        for (int ch = 0; ch < 3; ++ch) {
          ASSERT_EQ(px[i * 4 + ch], static_cast<std::uint8_t>(std::round(f * full[ch])))
              << "rows " << rows << " row " << i << " channel " << ch << " of " << int{full[ch]};
        }
        ASSERT_EQ(px[i * 4 + 3], 255);
      }
    }
  }
}

TEST(ColourConversion, SquareEqualsThePerPixelConversionAtEveryHueStep) {
  // The square of every half-degree step the picker makes, pixel by pixel;
  // and a side that leaves a partial block per row.
  // The baseline instruction path gives the same bytes.
  const auto check = [](float hue, std::uint32_t side) {
    std::vector<std::uint8_t> px(std::size_t{side} * side * 4), baseline(px.size());
    colour_square_rgba(hue, side, px.data());
    colour_square_rgba(hue, side, baseline.data(), HueRunPath::Baseline);
    ASSERT_EQ(px, baseline) << "hue " << hue;
    const HueSector sector = hue_sector(hue);
    const float n = static_cast<float>(side);
    for (std::uint32_t y = 0; y < side; ++y) {
      const float v = std::clamp(1.0f - (static_cast<float>(y) + 0.5f) / n, 0.0f, 1.0f);
      for (std::uint32_t x = 0; x < side; ++x) {
        const float sat = std::min((static_cast<float>(x) + 0.5f) / n, 1.0f);
        const std::size_t i = (std::size_t{y} * side + x) * 4;
        const Rgb8 want = hsv_to_rgb8(sector, sat, v);
        ASSERT_EQ((Rgb8{px[i], px[i + 1], px[i + 2]}), want) << "hue " << hue << " x " << x << " y " << y;
        ASSERT_EQ(px[i + 3], 255);
      }
    }
  };
  for (std::uint32_t k = 0; k < 720; ++k) check(static_cast<float>(k) / 2.0f, 160);
  for (const float hue : {59.999996f, 359.99997f, kNaN}) check(hue, 37);
}

TEST(ColourConversion, RunsWithSaturationsAtTheGreyLimitFollowThePerPixelRule) {
  // A positive saturation up to epsilon is grey by the per-pixel rule but not
  // by the factors: such a run is made pixel by pixel. Out-of-range and NaN
  // saturations clamp.
  const float eps = 1.1920929e-7f;
  const std::vector<float> saturations{0.0f, eps,   eps / 2, 2 * eps, 1e-30f, 0.5f,
                                       1.0f, -1.0f, 3.0f,    kNaN,    kInf};
  std::vector<std::uint8_t> px(saturations.size() * 4);
  for (const float hue : {0.0f, 90.5f, 200.25f, 330.0f}) {
    const HueRunFactors run = hue_run_factors(hue_sector(hue), saturations);
    EXPECT_TRUE(run.direct);
    for (const float value : {0.0f, 0.3f, 0.999f, 1.0f}) {
      hue_run_rgba(run, value, px.data());
      for (std::size_t j = 0; j < saturations.size(); ++j) {
        EXPECT_EQ((Rgb8{px[j * 4], px[j * 4 + 1], px[j * 4 + 2]}), hsv_to_rgb8(hue, saturations[j], value))
            << "hue " << hue << " value " << value << " saturation " << saturations[j];
      }
    }
  }
  const std::vector<float> plain{0.0f, 2 * eps, 0.25f, 1.0f};
  EXPECT_FALSE(hue_run_factors(hue_sector(45.0f), plain).direct);
}

TEST_F(PickerTest, EachStripIsRemadeOnlyForWhatItShows) {
  QuorrelColourPicker p;
  p.set_any_colour(true);
  const ViewportMetrics m{400, 400, 1};
  const auto paint = [&] { (void)p.paint({{0, 0}, {2, 2}}, m); };
  const auto cache = [&] { return p.image_cache.get(); };
  p.set_hsv(200.0f, 0.4f, 0.6f);
  paint();
  const auto first = cache();
  // A value step changes the saturation strip only; a saturation step the
  // value strip only.
  p.set_hsv(200.0f, 0.4f, 0.3f);
  paint();
  EXPECT_NE(cache().saturation_strip, first.saturation_strip);
  EXPECT_EQ(cache().value_strip, first.value_strip);
  EXPECT_EQ(cache().made[2], first.made[2] + 1);
  EXPECT_EQ(cache().made[3], first.made[3]);
  const auto second = cache();
  p.set_hsv(200.0f, 0.9f, 0.3f);
  paint();
  EXPECT_EQ(cache().saturation_strip, second.saturation_strip);
  EXPECT_NE(cache().value_strip, second.value_strip);
  EXPECT_EQ(cache().made[3], second.made[3] + 1);
  EXPECT_EQ(cache().made[1], 1u);
  // A hue step: the saturation strip is made from the new hue's rows.
  p.set_hsv(20.0f, 0.9f, 0.3f);
  paint();
  std::vector<std::uint8_t> want(192 * 4);
  saturation_strip_rgba(hue_sector(20.0f), 0.3f, 192, want.data());
  ASSERT_TRUE(cache().saturation_strip);
  EXPECT_EQ(cache().saturation_strip->rgba, want);
}

TEST_F(PickerTest, RecordsStillDrawnAreNeverRefilled) {
  // Strip records go back into use only once no paint list holds them, and
  // then under a fresh id with the new value's pixels.
  QuorrelColourPicker p;
  p.set_any_colour(true);
  const ViewportMetrics m{400, 400, 1};
  const auto paint = [&] { return p.paint({{0, 0}, {2, 2}}, m); };
  const auto strip = [&] { return p.image_cache.get().saturation_strip; };
  const auto want = [](float value) {
    std::vector<std::uint8_t> px(192 * 4);
    saturation_strip_rgba(hue_sector(200.0f), value, 192, px.data());
    return px;
  };
  p.set_hsv(200.0f, 0.4f, 0.6f);
  std::optional<PaintList> held = paint();  // draws record A
  auto a = strip();
  const std::uint64_t a_id = a->id;
  p.set_hsv(200.0f, 0.4f, 0.5f);
  (void)paint();  // record B; A becomes the spare, still drawn by `held`
  auto b = strip();
  p.set_hsv(200.0f, 0.4f, 0.4f);
  (void)paint();  // A is still drawn: a new record C
  auto c = strip();
  EXPECT_NE(c.get(), a.get());
  EXPECT_NE(c.get(), b.get());
  EXPECT_EQ(a->id, a_id);
  EXPECT_EQ(a->rgba, want(0.6f));
  EXPECT_EQ(c->rgba, want(0.4f));
  // Once only the cache holds B and C, the next remakes take turns with them.
  std::set<std::uint64_t> ids{a_id, b->id, c->id};
  const std::set<const void*> records{b.get(), c.get()};
  held.reset();
  a.reset();
  b.reset();
  c.reset();
  for (const float value : {0.3f, 0.2f, 0.1f}) {
    p.set_hsv(200.0f, 0.4f, value);
    (void)paint();
    const auto now = strip();
    EXPECT_TRUE(records.contains(now.get())) << "value " << value;
    EXPECT_TRUE(ids.insert(now->id).second) << "an id was used twice";
    EXPECT_EQ(now->rgba, want(value));
  }
}

// Picker points to window units for a picker filling a 400 × 500 window.
Vec2 at(float x, float y) { return {-1.0f + x * 2.0f / 400.0f, 1.0f - y * 2.0f / 500.0f}; }

TEST_F(PickerTest, PaletteDragThroughTheControllerPicksEachSwatchOnce) {
  Controller c{ViewportMetrics{400, 500, 1}};
  ManualClock clock;
  auto picker = QuorrelColourPicker::make(clock.clock());
  int changes = 0;
  picker->on_change = SharedCell<ColourChange>([&](const std::string&) { ++changes; });
  auto [id, p] = mount(c, std::nullopt, quorrel_controller::testing::rect(0, 0, 2, 2), std::move(picker));
  quorrel_controller::controller_scene_compose(c);
  const auto layout = colour_picker_layout(*p, 400, 500);
  const auto sw = palette_swatch_rects(*p, layout);
  ASSERT_GE(sw.size(), 3u);
  const auto centre = [&](int i) { return at(sw[i].rect.x + sw[i].rect.w / 2, sw[i].rect.y + sw[i].rect.h / 2); };
  // Below the last row: handled, nothing picked.
  const float below = sw.back().rect.y + sw.back().rect.h + 2;
  ASSERT_LT(below, layout.area.y + layout.area.h);
  EXPECT_TRUE(quorrel_controller::controller_dispatch_pointer_down(c, at(20, below), 0));
  EXPECT_EQ(changes, 0);
  quorrel_controller::controller_dispatch_pointer_move(c, centre(0));
  quorrel_controller::controller_dispatch_pointer_move(c, centre(1));
  quorrel_controller::controller_dispatch_pointer_move(c, centre(1));
  quorrel_controller::controller_dispatch_pointer_move(c, centre(2));
  quorrel_controller::controller_dispatch_mouse_up(c, centre(2), 0);
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(p->state().rgb, sw[2].colour);
  EXPECT_FALSE(p->state().drag_target.has_value());
  (void)id;
}

TEST_F(PickerTest, ToggleAndHexTextAnswerActivation) {
  ManualClock clock;
  QuorrelColourPicker p(clock.clock());
  p.show_mode_toggle = true;
  const ViewportMetrics m{400, 500, 1};
  const LayoutRect frame{{0, 0}, {2, 2}};
  const auto l = colour_picker_layout(p, 400, 500);
  const Vec2 toggle = at(l.toggle.x + 18, l.toggle.y + 18);
  const Vec2 hex = at(80, 25);
  // Without an edit callback the hex text is nothing.
  EXPECT_FALSE(p.on_touch_press(hex, frame, m));
  EXPECT_FALSE(p.on_activate(hex, frame, m));
  std::vector<std::string> edits;
  p.on_edit_hex = [&](const std::string& t) { edits.push_back(t); };
  EXPECT_TRUE(p.on_touch_press(hex, frame, m));
  EXPECT_TRUE(p.on_activate(hex, frame, m));
  EXPECT_EQ(edits, std::vector<std::string>{"#1F7A8C"});

  // The toggle in its done feedback refuses presses for 1.6 s.
  quorrel_button::button_set_state(*p.mode_toggle, quorrel_button::kBusy);
  clock.advance_millis(220);  // past the shortest busy look, so the tick starts now
  quorrel_button::button_set_state(*p.mode_toggle, quorrel_button::kDone);
  EXPECT_FALSE(p.on_touch_press(toggle, frame, m));
  clock.advance_millis(1599);
  EXPECT_FALSE(p.on_touch_press(toggle, frame, m));
  clock.advance_millis(1);
  EXPECT_TRUE(p.on_touch_press(toggle, frame, m));
  EXPECT_TRUE(p.mode_toggle->press.pressed);
  EXPECT_FALSE(p.on_touch_release(toggle, frame, m));  // no drag was running
  EXPECT_TRUE(p.on_activate(toggle, frame, m));
  EXPECT_TRUE(p.any_colour);
  EXPECT_EQ(p.mode_toggle->label, "Palette");
}

TEST_F(PickerTest, SwatchesEqualToTheColourCarryTheRing) {
  QuorrelColourPicker p;
  p.recent = {p.palette[3]};
  p.set_initial_colour(colour_hex_text(p.palette[3]));
  const auto with_ring = p.paint({{0, 0}, {2, 2}}, {400, 500, 1});
  p.set_initial_colour("#010203");
  const auto without = p.paint({{0, 0}, {2, 2}}, {400, 500, 1});
  // One ring on the palette swatch and one on the recent swatch.
  // One ring (a single rounded outline) on each of the two swatches.
  EXPECT_EQ(with_ring.rects.size(), without.rects.size() + 2);
}

TEST_F(PickerTest, ACallbackThatChangesItsOwnPickerStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        QuorrelColourPicker p;
        p.on_change = SharedCell<ColourChange>([&](const std::string&) { p.set_rgb(9, 9, 9); });
        p.set_rgb(1, 2, 3);
      },
      "colour picker re-entered from its own callback");
  EXPECT_DEATH(
      {
        QuorrelColourPicker p;
        p.on_change = SharedCell<ColourChange>([&](const std::string&) { p.toggle_mode(); });
        p.set_rgb(1, 2, 3);
      },
      "colour picker re-entered from its own callback");
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_colour_picker
