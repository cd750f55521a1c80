/*
 * Checks the animated logo from its texture up to its paint list. The atlas tests compare cell
 * geometry, letter tables and raw texels with what the glyph engine gives on its own. The
 * formation test moves one `LogoFormation` through chosen times and checks what is alive, lit and
 * sorted. The widget tests drive `QuorrelWowLogo` with pointer events, physics steps and a
 * hand-moved clock, then inspect its state or its painted items. They share an atlas built at
 * scale 1 and a viewport in which the logo radius is 72 logical pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <numeric>
#include <set>

#include "quorrelGlyph/engine.hpp"
#include "quorrelGlyph/layout.hpp"
#include "quorrelGlyph/raster.hpp"
#include "quorrel_image_colour/srgb.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/logo/formation.hpp"
#include "quorrel_widgets/logo/glyph_atlas.hpp"
#include "quorrel_widgets/logo/wow_logo.hpp"

namespace daxo::quorrel_widgets::logo {
namespace {

namespace qc = quorrel_controller;

// Built on first use and kept for the whole run, so the 115 glyphs are not laid out and rasterised
// again for each test. It is const because a change made by one test would reach the others.
const LogoGlyphAtlas& atlas_at_1() {
  static const LogoGlyphAtlas a = logo_build_glyph_atlas(1.0f);
  return a;
}

// 400 × 300 logical pixels at scale 1: r = 72.
const ViewportMetrics kM{800, 600, 1};
// Window units run from -1 to 1, so a rectangle of size 1 covers half the window: 800 / 2 = 400 by
// 600 / 2 = 300 pixels.
const LayoutRect kLocal{{0, 0}, {1, 1}};

// Inverse of the widget's own conversion, for a rectangle centred at the origin and scale 1. Logo
// y runs down while window y runs up, hence the minus. With r = 72, x = 1.3 gives 1.3 × 72 × 2 /
// 800 = 0.234. The default r must equal `logo_radius` for kM and kLocal, or the points land
// elsewhere on the logo.
Vec2 at_units(float nx, float ny, float r = 72) {
  return {nx * r * 2 / kM.width_px, -ny * r * 2 / kM.height_px};
}

TEST(LogoAtlas, ScalesFontSizesAndTaglines) {
  const LogoGlyphAtlas& a = atlas_at_1();
  ASSERT_EQ(a.glyphs.size(), kLogoGlyphCount);
  EXPECT_EQ(a.font_px[0], 10.0f);
  EXPECT_EQ(a.font_px[50], 17.0f);
  EXPECT_EQ(a.font_px[56], 24.0f);
  EXPECT_EQ(a.image->mask, 1);  // drawn tinted through the alpha-mask path
  EXPECT_GE(a.image->width, 128u);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each pair is the scale asked for and the clamped one: infinity ends at the upper bound, NaN
  // and large negatives at the lower.
  const std::pair<float, float> scales[] = {{0.25f, 0.5f}, {12.0f, 8.0f}, {nan, 0.5f},
                                            {std::numeric_limits<float>::infinity(), 8.0f}, {-1e30f, 0.5f}, {3.0f, 3.0f}};
  for (auto [in, out] : scales) EXPECT_EQ(logo_atlas_scale(in), out) << in;
  const LogoGlyphAtlas three = logo_build_glyph_atlas(3.0f);
  EXPECT_EQ(three.font_px[0], 30.0f);
  EXPECT_EQ(three.font_px[52], 51.0f);
  EXPECT_EQ(three.font_px[100], 72.0f);
  // 0.25 lies below the lower bound, so both builds must run at 0.5 and give the same bytes.
  const LogoGlyphAtlas quarter = logo_build_glyph_atlas(0.25f), half = logo_build_glyph_atlas(0.5f);
  EXPECT_EQ(quarter.image->width, half.image->width);
  EXPECT_EQ(quarter.image->rgba, half.image->rgba);

  // "Plan your day": 13 characters, 2 spaces, 11 letters; ids 17, 30, … 147.
  ASSERT_EQ(a.taglines[0].letters.size(), 11u);
  // "Time for yourself" has 17 characters; its 2 spaces take up width but get no letter entry.
  ASSERT_EQ(a.taglines[1].letters.size(), 15u);
  for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(a.taglines[0].letters[i].particle_id, 17 + 13 * i);
  // The alphabet holds the capitals first, so P is 56 + 15 = 71 and a small l is 56 + 26 + 11 =
  // 93.
  EXPECT_EQ(a.taglines[0].letters[0].glyph, kLogoAlphabetGlyph + 15);  // 'P'
  EXPECT_EQ(a.taglines[0].letters[1].glyph, kLogoAlphabetGlyph + 26 + 11);  // 'l'
  // Monospace: letters sit symmetrically about the line's centre.
  EXPECT_NEAR(a.taglines[0].letters.front().x_em, -a.taglines[0].letters.back().x_em, 1e-3);
  // The width counts the spaces too: 13 advances of 0.5 to 0.65 of the font size, so between 6.5
  // and 8.45.
  EXPECT_GT(a.taglines[0].width_em, 13 * 0.5f);
  EXPECT_LT(a.taglines[0].width_em, 13 * 0.65f);
  // The word's letter offsets run left to right, centred.
  for (std::size_t k = 1; k < 5; ++k) EXPECT_GT(a.letter_offsets[k], a.letter_offsets[k - 1]);
  EXPECT_NEAR(a.letter_offsets[2], 0.0f, 1e-3);
}

// Checks margins and gaps at scales inside and beyond the clamp, then compares sample cells with a
// fresh raster. The gaps matter because linear sampling at a cell's edge also reads the texel next
// to it, which must not belong to another glyph.
TEST(LogoAtlas, CellsAreApartAndHoldTheirGlyphs) {
  for (float scale : {0.25f, 1.0f, 2.0f, 12.0f}) {
    SCOPED_TRACE(scale);
    const LogoGlyphAtlas a = scale == 1.0f ? atlas_at_1() : logo_build_glyph_atlas(scale);
    const std::uint32_t W = a.image->width, H = a.image->height;
    for (std::size_t i = 0; i < a.cells.size(); ++i) {
      const LogoAtlasCell& c = a.cells[i];
      EXPECT_GE(c.x, 2u);
      EXPECT_GE(c.y, 2u);
      EXPECT_LE(c.x + c.width + 2, W);
      EXPECT_LE(c.y + c.height + 2, H);
      for (std::size_t j = i + 1; j < a.cells.size(); ++j) {
        const LogoAtlasCell& d = a.cells[j];
        // A gap on one axis is enough, since cells side by side may share the same rows. Four
        // texels leave each of the two cells its own margin of two.
        const bool apart = c.x + c.width + 4 <= d.x || d.x + d.width + 4 <= c.x || c.y + c.height + 4 <= d.y ||
                           d.y + d.height + 4 <= c.y;
        EXPECT_TRUE(apart) << i << " and " << j;
      }
      // Texture coordinates are fractions of the texture and em sizes are fractions of the font
      // size, so multiplying back must give the cell's whole pixels.
      const auto& uv = a.glyphs[i].uv_rect;
      EXPECT_FLOAT_EQ(uv[0] * W, static_cast<float>(c.x));
      EXPECT_FLOAT_EQ(uv[3] * H, static_cast<float>(c.y + c.height));
      EXPECT_FLOAT_EQ(a.glyphs[i].em_size[0] * a.font_px[i], static_cast<float>(c.width));
    }
  }
  // A single-glyph cell holds that glyph's raster as it is: same coverage sum,
  // every pixel (c, c, c, c), and nothing outside the cells.
  auto engine = quorrel_glyph::load_embedded_font_faces();
  const LogoGlyphAtlas& a = atlas_at_1();
  const std::uint32_t W = a.image->width;
  // Samples from the ramp, the word letters, the alphabet (E is 56 + 4) and the spark symbols.
  // Index 55, the whole word, would not do here because its layout has more than the one glyph
  // asserted below.
  for (std::size_t i : {std::size_t{0}, std::size_t{13}, std::size_t{50}, std::size_t{60}, std::size_t{111}}) {
    const char* text = i == 13 ? "#" : i == 0 ? "-" : i == 50 ? "t" : i == 60 ? "E" : "\xC2\xAC";
    quorrel_glyph::TextLayoutRequest req;
    req.text = text;
    req.font_size = a.font_px[i];
    req.line_height = 1.2f * a.font_px[i];
    req.max_width = std::numeric_limits<float>::max();
    req.family = quorrel_glyph::TextFamily::Monospace;
    req.weight = i == 50 ? quorrel_glyph::TextWeight::Bold : quorrel_glyph::TextWeight::Normal;
    const auto layout = quorrel_glyph::layout_text_buffer(*engine, req);
    ASSERT_EQ(layout.glyphs.size(), 1u);
    const auto raster = quorrel_glyph::rasterize_glyph(*engine, layout.glyphs[0].key);
    // Comparing sums of coverage leaves open where in its cell the raster sits.
    const std::uint64_t want = std::accumulate(raster->mask.begin(), raster->mask.end(), std::uint64_t{0});
    EXPECT_GT(want, 0u) << i;
    std::uint64_t got = 0;
    const LogoAtlasCell& c = a.cells[i];
    for (std::uint32_t y = c.y; y < c.y + c.height; ++y) {
      for (std::uint32_t x = c.x; x < c.x + c.width; ++x) {
        const std::uint8_t* p = &a.image->rgba[(static_cast<std::size_t>(y) * W + x) * 4];
        EXPECT_TRUE(p[0] == p[3] && p[1] == p[3] && p[2] == p[3]);
        got += p[3];
      }
    }
    EXPECT_EQ(got, want) << i;
  }
  // The cells were shown to be apart, so no texel is counted twice and equal sums mean that no
  // coverage lies outside them.
  std::uint64_t inside = 0, total = 0;
  for (std::size_t k = 3; k < a.image->rgba.size(); k += 4) total += a.image->rgba[k];
  for (const LogoAtlasCell& c : a.cells)
    for (std::uint32_t y = c.y; y < c.y + c.height; ++y)
      for (std::uint32_t x = c.x; x < c.x + c.width; ++x) inside += a.image->rgba[(static_cast<std::size_t>(y) * W + x) * 4 + 3];
  EXPECT_EQ(inside, total);
}

// Each glyph's ink box: inside its cell, every non-zero texel of the cell at
// least one texel inside the box (or on the cell's edge), and a box that is
// no bigger than that, so a quad cut to it loses no texel that linear
// sampling could reach.
TEST(LogoAtlas, InkBoxesHoldEveryVisibleTexelWithOneTexelToSpare) {
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    const LogoGlyphAtlas a = scale == 1.0f ? atlas_at_1() : logo_build_glyph_atlas(scale);
    const std::uint32_t W = a.image->width;
    // Summed over the cells of one scale; the closing check wants the ink boxes to cover less than
    // 80 % of the cells' area.
    std::uint64_t cell_area = 0, ink_area = 0;
    for (std::size_t i = 0; i < a.cells.size(); ++i) {
      SCOPED_TRACE(i);
      const LogoAtlasCell& c = a.cells[i];
      const auto& ink = a.glyphs[i].ink;
      // The box in texels of the cell: whole texels.
      const float fx0 = ink[0] * c.width, fy0 = ink[1] * c.height, fx1 = ink[2] * c.width, fy1 = ink[3] * c.height;
      // The stored fractions come back from the multiplication with float error, so they are
      // rounded first and then held to within 0.001 of the whole texel.
      const auto x0 = static_cast<std::uint32_t>(std::lround(fx0)), y0 = static_cast<std::uint32_t>(std::lround(fy0));
      const auto x1 = static_cast<std::uint32_t>(std::lround(fx1)), y1 = static_cast<std::uint32_t>(std::lround(fy1));
      EXPECT_NEAR(fx0, x0, 1e-3);
      EXPECT_NEAR(fy1, y1, 1e-3);
      ASSERT_LE(x1, c.width);
      ASSERT_LE(y1, c.height);
      // Starts as an inverted box, which the first visible texel turns the right way round. The
      // maxima are one past the last visible texel, so a vx1 still at 0 means that nothing was
      // visible.
      std::uint32_t vx0 = c.width, vy0 = c.height, vx1 = 0, vy1 = 0;
      for (std::uint32_t y = 0; y < c.height; ++y) {
        for (std::uint32_t x = 0; x < c.width; ++x) {
          if (a.image->rgba[(static_cast<std::size_t>(c.y + y) * W + c.x + x) * 4 + 3] == 0) continue;
          vx0 = std::min(vx0, x);
          vy0 = std::min(vy0, y);
          vx1 = std::max(vx1, x + 1);
          vy1 = std::max(vy1, y + 1);
        }
      }
      ASSERT_GT(vx1, 0u) << "every glyph of the logo shows something";
      // Visible texels 3 to 6 in a cell 8 wide give vx0 = 3 and vx1 = 7, so the box runs from 2 to
      // 8. If texels 0 to 7 are visible there is nothing to add and the box stays 0 to 8.
      EXPECT_EQ(x0, vx0 == 0 ? 0 : vx0 - 1);
      EXPECT_EQ(y0, vy0 == 0 ? 0 : vy0 - 1);
      EXPECT_EQ(x1, std::min(vx1 + 1, c.width));
      EXPECT_EQ(y1, std::min(vy1 + 1, c.height));
      cell_area += std::uint64_t{c.width} * c.height;
      ink_area += std::uint64_t{x1 - x0} * (y1 - y0);
    }
    // The layout boxes are mostly empty around the small ramp glyphs.
    EXPECT_LT(ink_area * 10, cell_area * 8) << ink_area << " of " << cell_area;
  }
}

// One formation is reused at times that jump forward and back, so the checks also require
// `logo_update_formation` to work from the time it is given and not from the frame before.
TEST(LogoFormation, TimelineFacts) {
  const LogoGlyphAtlas& atlas = atlas_at_1();
  LogoFormation f;
  logo_update_formation(f, 2.5f, atlas);
  EXPECT_TRUE(f.particles.empty());
  EXPECT_TRUE(f.tiles.empty());

  // Tile 40 is row 4, column 4 of the 9 × 9 grid, its centre. Tile 80 is the last corner: the
  // ninth cell across -1 to 1 has its centre at 17/9 - 1 = 8/9.
  EXPECT_FLOAT_EQ(logo_tile_info(30).delay, 0.0f);
  EXPECT_FLOAT_EQ(logo_tile_info(40).delay, 0.05f);
  EXPECT_FLOAT_EQ(logo_tile_info(40).x, 0.0f);
  EXPECT_FLOAT_EQ(logo_tile_info(40).y, 0.0f);
  EXPECT_FLOAT_EQ(logo_tile_info(80).delay, 0.74f);
  EXPECT_FLOAT_EQ(logo_tile_info(80).x, 8.0f / 9.0f);
  EXPECT_FLOAT_EQ(logo_tile_info(80).y, 8.0f / 9.0f);
  float latest = 0;
  for (std::size_t i = 0; i < 81; ++i) latest = std::max(latest, logo_tile_info(i).delay);
  EXPECT_FLOAT_EQ(latest, 0.74f);

  logo_update_formation(f, 2.6f, atlas);
  ASSERT_EQ(f.particles.size(), kLogoParticleCount);
  // The list and the sort's scratch trade places each frame; no other
  // storage is ever used.
  const std::set<const LogoParticle*> storage{f.particles.data(), f.sort_scratch.data()};
  std::size_t dark = 0;
  for (const LogoParticle& p : f.particles) dark += p.id < 324 && p.brightness == 0.0f;
  EXPECT_GT(dark, 250u);  // most tiles have not started
  EXPECT_EQ(f.tiles.size(), 81u);

  // From 7.45 no particle is blended with its tile any more.
  logo_update_formation(f, 7.45f, atlas);
  for (const LogoParticle& p : f.particles) {
    if (p.id < 324) {
      EXPECT_GE(p.brightness, 0.28f) << p.id;
    }
  }
  // Tiles fade from 7.4 + 0.4 × delay over 2.4 s: at 10 s only those with
  // a delay above 0.5 are left, tile 80 among them.
  logo_update_formation(f, 10.0f, atlas);
  ASSERT_FALSE(f.tiles.empty());
  bool has_80 = false;
  for (const LogoTile& tile : f.tiles) {
    EXPECT_GT(logo_tile_info(tile.tile).delay, 0.5f);
    has_80 = has_80 || tile.tile == 80;
  }
  EXPECT_TRUE(has_80);
  // The longest delay is 0.74, so the last tile is gone at 7.4 + 0.4 × 0.74 + 2.4 = 10.096 s.
  logo_update_formation(f, 10.1f, atlas);
  EXPECT_TRUE(f.tiles.empty());

  // The list is sorted by depth, so an id has no fixed index and must be searched for. A missing
  // id fails the test but still yields a valid reference.
  auto particle = [&](std::uint64_t id) -> const LogoParticle& {
    for (const LogoParticle& p : f.particles)
      if (p.id == id) return p;
    ADD_FAILURE() << id;
    return f.particles[0];
  };
  logo_update_formation(f, 14.0f, atlas);
  // Particle 17 carries the first letter of both taglines, yet before and between them it shows a
  // ramp symbol: index 8, the equals sign.
  EXPECT_EQ(particle(17).glyph, 8u);
  for (auto [t, line] : {std::pair{20.0f, 0}, std::pair{40.0f, 1}}) {
    SCOPED_TRACE(t);
    logo_update_formation(f, t, atlas);
    for (const LogoTaglineLetter& l : atlas.taglines[line].letters) {
      EXPECT_EQ(particle(l.particle_id).glyph, l.glyph);
      EXPECT_TRUE(particle(l.particle_id).is_letter);
    }
  }
  logo_update_formation(f, 35.0f, atlas);
  EXPECT_EQ(particle(17).glyph, 8u);
  for (const LogoParticle& p : f.particles) EXPECT_EQ(p.is_letter, p.id >= 324) << p.id;

  // Sparks: spark 0 lives from 17 to 23, spark 23 from 22.98 to 28.98.
  const std::pair<float, std::size_t> sparks[] = {{16.99f, 0}, {17.0f, 1}, {22.97f, 23}, {22.99f, 24}, {23.01f, 23}, {28.97f, 1}, {28.99f, 0}};
  // 23 sparks are alive at 22.97, 24 at 22.99 when the last has joined, and 23 again once spark 0
  // has ended.
  for (auto [t, n] : sparks) {
    logo_update_formation(f, t, atlas);
    EXPECT_EQ(f.sparks.size(), n) << t;
  }
  // The lists keep their first storage, and every list is sorted far to near.
  for (float t : {3.0f, 9.0f, 20.0f, 33.3f}) {
    logo_update_formation(f, t, atlas);
    EXPECT_TRUE(storage.count(f.particles.data()));
    // `strong_order` ranks -0 below +0 and gives NaN a place too, so this is stricter than the
    // plain comparison used for the tiles.
    for (std::size_t i = 1; i < f.particles.size(); ++i)
      EXPECT_NE(std::strong_order(f.particles[i - 1].depth, f.particles[i].depth), std::strong_ordering::greater);
    for (std::size_t i = 1; i < f.tiles.size(); ++i) EXPECT_LE(f.tiles[i - 1].depth, f.tiles[i].depth);
  }
  // Deterministic: two logos at the same time give equal lists.
  LogoFormation g;
  // f has been through many other times and g is new, so equal lists also show that no history
  // leaks into a frame.
  logo_update_formation(f, 20.0f, atlas);
  logo_update_formation(g, 20.0f, atlas);
  ASSERT_EQ(f.particles.size(), g.particles.size());
  for (std::size_t i = 0; i < f.particles.size(); ++i) {
    EXPECT_EQ(f.particles[i].id, g.particles[i].id);
    EXPECT_EQ(f.particles[i].position, g.particles[i].position);
    EXPECT_EQ(f.particles[i].brightness, g.particles[i].brightness);
  }
}

TEST(LogoWidget, RadiusDiscHoverAndSpin) {
  // The first is min(120, 99, 72) = 72, held by the cap; the second is min(60, 33, 72) = 33, held
  // by the height.
  EXPECT_FLOAT_EQ(logo_radius(400, 300), 72.0f);
  EXPECT_FLOAT_EQ(logo_radius(200, 100), 33.0f);

  QuorrelWowLogo logo;
  // The disc ends at 1.35 units: 1.4² = 1.96 is above 1.8225, while 1.3² = 1.69 is below it.
  EXPECT_FALSE(logo.on_press(at_units(1.4f, 0), kLocal, kM, 0));
  EXPECT_FALSE(logo.tracking);
  EXPECT_TRUE(logo.on_press(at_units(1.3f, 0), kLocal, kM, 0));
  EXPECT_TRUE(logo.pressed);
  EXPECT_NEAR(logo.press_point[0], 1.3f, 1e-4);
  EXPECT_EQ(logo.press_timer, 0.0f);
  // Dragging far outside still spins; the pointer stays within ±2 units.
  const float spin_before = logo.spin_velocity;
  // The pointer goes from 1.3 to the clamped 2.0, a step of 0.7. Times the drag gain of 5 that is
  // 3.5, so the velocity stops at its bound of 2, and the spin gains 0.6 × 0.7 × 3 = 1.26.
  EXPECT_TRUE(logo.on_press_drag(at_units(10.0f, 0.0f), kLocal, kM));
  EXPECT_FLOAT_EQ(logo.pointer[0], 2.0f);
  EXPECT_NE(logo.spin_velocity, spin_before);
  EXPECT_LE(std::fabs(logo.velocity[0]), 2.0f);
  EXPECT_FALSE(logo.clear_hover(kLocal, kM));  // pressed: not handled
  EXPECT_TRUE(logo.on_release(at_units(0, 0), kLocal, kM, 0));
  // The first release cleared both flags, so there is nothing left to end.
  EXPECT_FALSE(logo.on_release(at_units(0, 0), kLocal, kM, 0));

  // Hover, then leave the rectangle: handled once.
  QuorrelWowLogo h;
  EXPECT_TRUE(h.on_hover_move(at_units(0.5f, 0.5f), kLocal, kM));
  EXPECT_TRUE(h.tracking);
  // x = 2 is far beyond the rectangle's half width of 0.5. Leaving counts as handled while
  // tracking is still set, so the same move is refused the second time.
  EXPECT_TRUE(h.on_hover_move({2.0f, 0.0f}, kLocal, kM));
  EXPECT_FALSE(h.tracking);
  EXPECT_FALSE(h.on_hover_move({2.0f, 0.0f}, kLocal, kM));
  // Focus loss ends a press.
  EXPECT_TRUE(h.on_touch_press(at_units(0, 0), kLocal, kM));
  EXPECT_FALSE(h.set_window_focused(true));
  EXPECT_TRUE(h.set_window_focused(false));
  EXPECT_FALSE(h.pressed);
  // An empty rectangle ignores the pointer.
  EXPECT_FALSE(h.on_press({0, 0}, {{0, 0}, {0, 0}}, kM, 0));
}

// A drag and release leaves a velocity of (2, 1) and some spin behind, which must first move
// points and then die away completely.
TEST(LogoWidget, InteractionDecaysAndDisplaces) {
  QuorrelWowLogo logo;
  ASSERT_TRUE(logo.on_press(at_units(0.2f, 0.1f), kLocal, kM, 0));
  ASSERT_TRUE(logo.on_press_drag(at_units(0.6f, 0.3f), kLocal, kM));
  logo.on_release(at_units(0.6f, 0.3f), kLocal, kM, 0);
  float t = 0;
  logo.step_physics(t);
  EXPECT_TRUE(logo.interacting);
  const std::array<float, 2> p{0.9f, 0.2f};
  // With no time passed, the press ring has not reached this point and hover has not grown, so the
  // shift comes from the velocity left by the drag.
  EXPECT_NE(logo.displaced(p), p);
  t = 0.5f;
  logo.step_physics(t);
  EXPECT_TRUE(logo.interacting);  // press timer below 1 s
  int frames = 0;
  // The velocity of 2 falls as exp(-4t) and passes 0.00001 near 3.05 s, well after the press
  // timer's 1 s. The frame cap turns motion that never settles into a failure instead of a hang.
  while (logo.interacting && frames < 100000) {
    t += 1.0f / 60.0f;
    logo.step_physics(t);
    ++frames;
  }
  EXPECT_FALSE(logo.interacting);
  EXPECT_GT(t, 1.0f);
  EXPECT_LE(logo.hover, 0.00001f);
  EXPECT_LE(std::fabs(logo.spin_angle), 0.00001f);
  // Exact equality holds because `displaced` hands back its input untouched once nothing is
  // moving.
  EXPECT_EQ(logo.displaced(p), p);
}

TEST(LogoWidget, ClockPauseResumeAndAtlasRebuilds) {
  ManualClock clock;
  QuorrelWowLogo logo;
  EXPECT_FALSE(logo.is_animating());
  logo.advance_animation(clock.now(), kM);
  EXPECT_FALSE(logo.atlas.has_value());  // not started: nothing happens
  logo.start_clock(clock.now());
  EXPECT_TRUE(logo.is_animating());
  clock.advance_millis(5000);
  logo.advance_animation(clock.now(), kM);
  EXPECT_FLOAT_EQ(logo.last_elapsed, 5.0f);
  // Paused at 5 s and resumed at 65 s: the start moves on by 60 s, so the clock still reads 5.
  logo.pause_clock(clock.now());
  EXPECT_FALSE(logo.is_animating());
  clock.advance_millis(60000);
  logo.resume_clock(clock.now());
  EXPECT_NEAR(logo.clock_time(clock.now()), 5.0f, 1e-6);
  // The atlas follows the clamped scale: once per change; NaN builds the
  // 0.5 atlas once.
  EXPECT_EQ(logo.atlas_builds, 1u);
  for (int i = 0; i < 3; ++i) logo.advance_animation(clock.now(), {800, 600, 2});
  EXPECT_EQ(logo.atlas_builds, 2u);
  for (int i = 0; i < 3; ++i) logo.advance_animation(clock.now(), {800, 600, std::numeric_limits<float>::quiet_NaN()});
  EXPECT_EQ(logo.atlas_builds, 3u);
  EXPECT_EQ(logo.atlas->scale, 0.5f);
}

TEST(LogoWidget, PaintBrandMarkHiddenAtlasAndGreys) {
  ManualClock clock;
  for (bool dark : {true, false}) {
    SCOPED_TRACE(dark);
    QuorrelWowLogo logo;
    logo.dark_theme = [dark] { return dark; };
    // Not started: the brand mark alone, 2r square, in the main grey.
    qc::PaintList list = logo.paint(kLocal, kM);
    ASSERT_EQ(list.images.size(), 1u);
    // Tints are linear light, so the theme's grey level is decoded from sRGB first. The later
    // exact comparison works because the widget computes the same value.
    const float main = static_cast<float>(quorrel_image_colour::srgb_decode((dark ? 185 : 76) / 255.0));
    EXPECT_FLOAT_EQ(list.images[0].tint[0], main);
    // A size in window units times half the window width is in logical pixels: 2 × 72 = 144.
    EXPECT_FLOAT_EQ(list.images[0].size[0] * kM.width_px / 2, 144.0f);
    EXPECT_EQ(list.images[0].image->width, 144u);

    logo.start_clock(clock.now());
    // 2.5 s is still within the intro: the whole mark is drawn and the formation is empty, so the
    // atlas appears as a hidden item without size.
    logo.advance_animation(checked_add_nanos(clock.now(), 2'500'000'000), kM);
    list = logo.paint(kLocal, kM);
    ASSERT_EQ(list.images.size(), 2u);  // the mark and the hidden atlas item
    EXPECT_EQ(list.images[1].image, logo.atlas->image);
    EXPECT_EQ(list.images[1].hidden, 1);
    EXPECT_EQ(list.images[1].size, (std::array<float, 2>{0, 0}));

    logo.advance_animation(checked_add_nanos(clock.now(), 2'510'000'000), kM);
    list = logo.paint(kLocal, kM);
    for (const auto& item : list.images) {
      EXPECT_EQ(item.hidden, 0);
      // Tiles may use the mark's image as well, but they are turned quads with mode 1; mode 0 with
      // that image would be the whole mark.
      EXPECT_FALSE(item.mode == 0 && item.image != logo.atlas->image);  // no whole brand mark
    }
    logo.advance_animation(checked_add_nanos(clock.now(), 20'000'000'000), kM);
    list = logo.paint(kLocal, kM);
    std::size_t main_items = 0;
    for (const auto& item : list.images) {
      // By 20 s the tiles have faded, so nothing refers to the mark's image any more.
      EXPECT_EQ(item.image, logo.atlas->image);
      if (item.mode == 0 && item.tint[0] == main) ++main_items;
      // Glyphs never leave the widget.
      if (item.mode == 0) {
        EXPECT_LE(std::fabs(item.center[0]) + item.size[0] / 2, 1.0f + 1e-5f);
        EXPECT_LE(std::fabs(item.center[1]) + item.size[1] / 2, 1.0f + 1e-5f);
      }
    }
    EXPECT_GT(main_items, 50u);
  }
}

}  // namespace
}  // namespace daxo::quorrel_widgets::logo
