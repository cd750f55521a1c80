/*
 * Checks the icon rasteriser through its public function and the two diagnostic counters. Most
 * tests build small icons whose edges fall on known pixels, so the expected bytes can be worked
 * out by hand and compared exactly. The last test instead compares catalogue icons with the output
 * of the external `rsvg-convert` program, for which a helper repeats the rasteriser's fit and
 * filter arithmetic. The program must be on the path, and the artwork directory comes from a macro
 * set by the build.
 */
#include "quorrel_widgets/icons/icon_raster.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quorrel_base/argb.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"

namespace daxo::quorrel_widgets::icons {
namespace {

namespace fs = std::filesystem;

// `attrs` goes into the root tag, so a test decides there whether the document states a size, a
// view box, both or neither.
std::string svg_doc(const std::string& attrs, const std::string& body) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" " + attrs + ">" + body + "</svg>";
}

// A square document filled completely, with its own size.
const std::string kFullSquare =
    svg_doc("width=\"10\" height=\"10\" viewBox=\"0 0 10 10\"", "<rect width=\"10\" height=\"10\"/>");

// Rows are packed without padding, so the offset is (y · width + x) · 4. The coordinates are not
// checked and must lie inside the image.
std::array<std::uint8_t, 4> pixel(const IconImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &image->rgba[(static_cast<std::size_t>(y) * image->width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

using Px = std::array<std::uint8_t, 4>;

// Covers both ends of the clamp and sizes with very unequal sides.
TEST(IconPathBuilder, SizesAreClampedAndServedAtTheirSize) {
  CatalogueIcon icon("square", 10, 10, kFullSquare, false);
  struct Case {
    std::uint32_t w, h, want_w, want_h;
  };
  // The 65535 by 10 case is the demanding one: its shorter side gives s = 4, so the canvas is
  // 262140 by 40, or 10485600 pixels. That is within the budget but far wider than one cairo
  // surface, so the tiles must join up.
  const Case cases[] = {
      {0, 0, 1, 1}, {70000, 10, 65535, 10}, {24, 24, 24, 24}, {97, 40, 97, 40}, {1, 200, 1, 200}};
  for (const Case& c : cases) {
    auto image = icon_path_builder(icon, c.w, c.h);
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ((*image)->width, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ((*image)->height, c.want_h) << c.w << "x" << c.h;
    EXPECT_EQ((*image)->rgba.size(), std::size_t{c.want_w} * c.want_h * 4);
    EXPECT_NE((*image)->id, 0u);
  }
  // A 0 by 0 request is the 1 by 1 image of the cache.
  EXPECT_EQ(icon_path_builder(icon, 0, 0)->get(), icon_path_builder(icon, 1, 1)->get());
}

// Pins down the colour conventions of the three kinds of icon with one pixel each.
TEST(IconPathBuilder, MasksAndColoursOfCoveredAndHalfCoveredPixels) {
  // Two by two drawings: the left half covered, served at 1 by 1 pixel, so
  // the one pixel has coverage 128 of 255 (8 of 16 supersamples).
  const std::string half_black =
      svg_doc("width=\"2\" height=\"2\" viewBox=\"0 0 2 2\"", "<rect width=\"1\" height=\"2\"/>");
  const std::string half_red = svg_doc("width=\"2\" height=\"2\" viewBox=\"0 0 2 2\"",
                                       "<rect width=\"1\" height=\"2\" fill=\"#ff0000\"/>");
  const std::string full_red = svg_doc("width=\"2\" height=\"2\" viewBox=\"0 0 2 2\"",
                                       "<rect width=\"2\" height=\"2\" fill=\"#ff0000\"/>");
  // The same left half as the SVG documents above: x from 0 to 1 in a viewport 2 wide, over the
  // full height.
  const IconLayer half_layer = {{IconCommand::MoveTo, 0, 0},
                                {IconCommand::LineTo, 1, 0},
                                {IconCommand::LineTo, 1, 2},
                                {IconCommand::LineTo, 0, 2},
                                {IconCommand::Close}};
  // The last argument picks the colour pass: false gives a white mask, true keeps the document's
  // colours.
  CatalogueIcon mask("mask", 2, 2, half_black, false);
  CatalogueIcon kept("kept", 2, 2, half_red, true);
  CatalogueIcon kept_full("kept-full", 2, 2, full_red, true);
  CatalogueIcon mask_full("mask-full", 10, 10, kFullSquare, false);
  CatalogueIcon outline("outline", 2, 2, std::vector<IconLayer>{half_layer});
  struct Case {
    const CatalogueIcon* icon;
    Px want;
    std::uint8_t mask_flag;
  };
  // On the 4 by 4 canvas 8 samples are 255, so each average is (2040 + 8) >> 4 = 128. The SVG
  // passes then encode 128 / 255 from linear light, which gives 188, while the outline keeps 128
  // in all four channels. For red, the green and blue channels stay 0.
  const Case cases[] = {
      {&mask, {188, 188, 188, 128}, 0},       // white mask, coverage in linear light
      {&mask_full, {255, 255, 255, 255}, 0},  // fully covered
      {&kept, {188, 0, 0, 128}, 0},           // own colour, alpha applied in linear light
      {&kept_full, {255, 0, 0, 255}, 0},
      {&outline, {128, 128, 128, 128}, 1},  // colour channels are the coverage
  };
  for (const Case& c : cases) {
    auto image = icon_path_builder(*c.icon, 1, 1);
    ASSERT_TRUE(image) << c.icon->name << ": " << image.error().to_string();
    EXPECT_EQ(pixel(*image, 0, 0), c.want) << c.icon->name;
    EXPECT_EQ((*image)->mask, c.mask_flag) << c.icon->name;
  }
}

// The fitted edges fall on whole output pixels here, so alpha must be exactly 0 or 255 with no
// tolerance.
TEST(IconPathBuilder, NonSquareTargetsCentreTheDrawing) {
  CatalogueIcon icon("square", 10, 10, kFullSquare, false);
  auto wide = icon_path_builder(icon, 48, 24);
  ASSERT_TRUE(wide);
  // Drawn 24 pixels wide, 12 pixels in from each side.
  for (std::uint32_t x = 0; x < 48; ++x) {
    // With s = 4 the canvas is 192 by 96 and the scale 9.6. The drawing is 96 wide and starts at
    // 48, which is column 12 of the result, and ends before column 36.
    const std::uint8_t want = x >= 12 && x < 36 ? 255 : 0;
    EXPECT_EQ(pixel(*wide, x, 5)[3], want) << "x=" << x;
  }
  auto tall = icon_path_builder(icon, 20, 60);
  ASSERT_TRUE(tall);
  // Here the canvas is 80 by 240 and the scale 8, so the drawing starts at (240 - 80) / 2 = 80,
  // which is row 20.
  for (std::uint32_t y = 0; y < 60; ++y) EXPECT_EQ(pixel(*tall, 10, y)[3], y >= 20 && y < 40 ? 255 : 0) << y;
}

// Checks the axis flip, the curve conversion, the icon without layers and each way an outline can
// be refused.
TEST(IconPathBuilder, OutlineLayersFlipYAndReportTheirFaults) {
  // The bottom half of a 10 by 10 viewport (y grows upwards).
  const IconLayer bottom = {{IconCommand::MoveTo, 0, 0},
                            {IconCommand::LineTo, 10, 0},
                            {IconCommand::LineTo, 10, 5},
                            {IconCommand::LineTo, 0, 5},
                            {IconCommand::Close}};
  CatalogueIcon icon("bottom", 10, 10, std::vector<IconLayer>{bottom});
  auto image = icon_path_builder(icon, 4, 4);
  ASSERT_TRUE(image) << image.error().to_string();
  // On the 16 pixel canvas y = 0 maps to 16 and y = 5 to 8, so the shape fills the canvas from row
  // 8 down, which is output rows 2 and 3. Without the flip the two halves would be swapped.
  for (std::uint32_t y = 0; y < 4; ++y)
    EXPECT_EQ(pixel(*image, 1, y), (y < 2 ? Px{0, 0, 0, 0} : Px{255, 255, 255, 255})) << y;

  // Curves: a quarter disc from quadratic and cubic segments covers a part of
  // the square, more than the triangle under its chord.
  const IconLayer curves = {{IconCommand::MoveTo, 0, 0},
                            {IconCommand::LineTo, 10, 0},
                            {IconCommand::QuadTo, 10, 5, 7.07f, 7.07f},
                            {IconCommand::CubicTo, 5, 9, 2, 10, 0, 10},
                            {IconCommand::Close}};
  CatalogueIcon curved("curved", 10, 10, std::vector<IconLayer>{curves});
  auto disc = icon_path_builder(curved, 40, 40);
  ASSERT_TRUE(disc) << disc.error().to_string();
  // Adding up alpha measures the covered area, partly covered edge pixels included.
  std::uint64_t covered = 0;
  for (std::size_t i = 3; i < (*disc)->rgba.size(); i += 4) covered += (*disc)->rgba[i];
  const double share = static_cast<double>(covered) / (255.0 * 40 * 40);
  // The triangle under the chord would cover 0.5 and an exact quarter disc about 0.785. The bounds
  // leave room for the hand-made curve while ruling out segments that were dropped or drawn as
  // straight lines between the ends of the arc.
  EXPECT_GT(share, 0.6);
  EXPECT_LT(share, 0.85);

  // No layers is not an error: nothing is drawn and all 3 · 3 · 4 = 36 bytes stay zero. A layer
  // that exists but is empty fails, as the table below shows.
  CatalogueIcon none("none", 10, 10, std::vector<IconLayer>{});
  auto transparent = icon_path_builder(none, 3, 3);
  ASSERT_TRUE(transparent);
  EXPECT_EQ((*transparent)->rgba, std::vector<std::uint8_t>(36, 0));
  EXPECT_EQ((*transparent)->mask, 1);

  const float nan = std::nanf("");
  struct Bad {
    const char* name;
    float vw, vh;
    std::vector<IconLayer> layers;
    std::string error;
  };
  // NaN fails the "greater than zero" test, so it is reported like a zero side. In "empty-layer"
  // the first layer is good, yet the second fails the icon. "lone-move" has a single command, and
  // one NaN point discards the whole contour of "not-finite".
  const std::vector<Bad> bad = {
      {"flat", 10, 0, {bottom}, "icon 'flat' has a non-positive viewport"},
      {"nan", nan, 10, {bottom}, "icon 'nan' has a non-positive viewport"},
      {"empty-layer", 10, 10, {bottom, {}}, "icon path builder finished empty"},
      {"lone-move", 10, 10, {{{IconCommand::MoveTo, 1, 1}}}, "icon path builder finished empty"},
      {"not-finite",
       10,
       10,
       {{{IconCommand::MoveTo, 0, 0}, {IconCommand::LineTo, nan, 3}, {IconCommand::LineTo, 4, 4}}},
       "icon path builder finished empty"},
  };
  for (const Bad& b : bad) {
    CatalogueIcon failing(b.name, b.vw, b.vh, b.layers);
    auto result = icon_path_builder(failing, 8, 8);
    ASSERT_FALSE(result) << b.name;
    EXPECT_EQ(result.error().to_string(), b.error);
    // A refused request must leave no cache entry behind.
    EXPECT_EQ(icon_cache_size(failing), 0u);
  }
}

// Follows the fallback order of the fit size: the document's own size, then the view box, then an
// error.
TEST(IconPathBuilder, DocumentsWithoutSizeFitTheirViewBoxAndParseFailuresAreNotCached) {
  // Without width and height the parser reports no size: the view box fits.
  CatalogueIcon no_size("no-size", 10, 10,
                        svg_doc("viewBox=\"0 0 10 10\"", "<rect width=\"10\" height=\"10\"/>"), false);
  auto fitted = icon_path_builder(no_size, 24, 24);
  ASSERT_TRUE(fitted) << fitted.error().to_string();
  // Opposite corners are both opaque only if the drawing fills the whole target.
  EXPECT_EQ(pixel(*fitted, 0, 0), (Px{255, 255, 255, 255}));
  EXPECT_EQ(pixel(*fitted, 23, 23), (Px{255, 255, 255, 255}));

  // Neither a size nor a view box: nothing to fit by.
  CatalogueIcon neither("neither", 10, 10, svg_doc("", "<rect width=\"10\" height=\"10\"/>"), false);
  // The record does carry a 10 by 10 box, but it counts only when the document has a view box too.
  auto unfitted = icon_path_builder(neither, 24, 24);
  ASSERT_FALSE(unfitted);
  EXPECT_EQ(unfitted.error().to_string(), "SVG for 'neither' has neither a size nor a view box");

  // Cut off in the middle of a tag, so the parser must reject it.
  CatalogueIcon broken("broken", 24, 24, "<svg xmlns=\"http://www.w3.org/2000/svg\"><path", false);
  // The second attempt shows that the failure was not remembered: the document is parsed again and
  // gives the same kind of error. The parse counter stays at 0 because it counts successes.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto result = icon_path_builder(broken, 24, 24);
    ASSERT_FALSE(result);
    // Compares the prefix only, since the rest of the message is the parser's own wording.
    EXPECT_EQ(result.error().to_string().rfind("failed to parse SVG for 'broken': ", 0), 0u)
        << result.error().to_string();
    EXPECT_EQ(icon_cache_size(broken), 0u);
    EXPECT_EQ(icon_parse_count(broken), 0u);
  }
}

// The two limits have separate messages, and the order of the checks decides which one a caller
// sees.
TEST(IconPathBuilder, HugeRequestsAreRefused) {
  CatalogueIcon icon("square", 10, 10, kFullSquare, false);
  // 65535 · 65535 = 4294836225 pixels is above 2^30 - 1, so this stops at the buffer length check
  // before the budget is considered.
  auto overflow = icon_path_builder(icon, 65535, 65535);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().to_string(), "image dimensions overflowed RGBA8 buffer length");
  // Sides of 97 or more are not supersampled, so the canvas equals the request: 25000000 pixels
  // against a budget of 16777216.
  auto over_budget = icon_path_builder(icon, 5000, 5000);
  ASSERT_FALSE(over_budget);
  EXPECT_EQ(over_budget.error().to_string(),
            "icon canvas of 5000 by 5000 pixels for 'square' exceeds the budget of 16777216 pixels");
  // Within the budget the canvas is drawn in tiles cairo accepts.
  auto big = icon_path_builder(icon, 4096, 4000);
  ASSERT_TRUE(big) << big.error().to_string();
  // The scale is 400, so the drawing is 4000 wide and starts at (4096 - 4000) / 2 = 48. Column
  // 4047 is its last one, and column 4095 lies in the empty margin.
  EXPECT_EQ(pixel(*big, 2048, 2000)[3], 255);
  EXPECT_EQ(pixel(*big, 4095, 3999)[3], 0);
  EXPECT_EQ(pixel(*big, 4047, 3999)[3], 255);
}

// Relies on the cache being emptied as a whole, not entry by entry.
TEST(IconPathBuilder, CacheHoldsThirtyTwoSizesAndEmptiesAtTheNext) {
  CatalogueIcon icon("square", 10, 10, kFullSquare, false);
  auto first = icon_path_builder(icon, 1, 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(icon_path_builder(icon, 1, 1)->get(), first->get());  // a hit returns the same image
  // Adds 31 sizes to the 1 by 1 image, which fills the cache to exactly 32.
  for (std::uint32_t s = 2; s <= 32; ++s) ASSERT_TRUE(icon_path_builder(icon, s, s));
  EXPECT_EQ(icon_cache_size(icon), 32u);
  ASSERT_TRUE(icon_path_builder(icon, 33, 33));
  // The 33rd size clears the cache before it is stored, so it is the only entry left.
  EXPECT_EQ(icon_cache_size(icon), 1u);
  auto again = icon_path_builder(icon, 1, 1);
  ASSERT_TRUE(again);
  // `first` still owns the old image, so both can be compared after the clear: new id, same
  // pixels.
  EXPECT_NE((*again)->id, (*first)->id);  // drawn again with a fresh id
  EXPECT_EQ((*again)->rgba, (*first)->rgba);
  EXPECT_EQ(icon_cache_size(icon), 2u);
  // Clearing the cache leaves the parsed document in place, so redrawing did not parse again.
  EXPECT_EQ(icon_parse_count(icon), 1u);
}

TEST(IconPathBuilder, OneIconFromSeveralThreads) {
  // A fresh record is built from the catalogue's document. It starts with an empty cache, no
  // parsed document and no predrawn masks, so the threads really compete for the parse and the
  // drawing.
  CatalogueIcon icon("menu", 960, 960, std::string(builtin_icon("menu").svg.value()), false);
  constexpr int kThreads = 6;
  // Each thread appends to its own inner vector and the outer one is not resized, so the results
  // need no lock.
  std::vector<std::vector<IconImage>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&icon, &results, t] {
      // Sizes 16, 19 and so on up to 37 make eight entries, well below the 32 at which the cache
      // would be emptied during the test.
      for (std::uint32_t size = 16; size < 40; size += 3) {
        auto image = icon_path_builder(icon, size, size);
        if (image) results[t].push_back(*image);
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(results[t].size(), results[0].size());
    // Compares the pixels that each thread got for a size with those of the first thread.
    for (std::size_t i = 0; i < results[t].size(); ++i) EXPECT_EQ(results[t][i]->rgba, results[0][i]->rgba);
  }
  // The first thread to take the render lock parses; the others find the handle already set.
  EXPECT_EQ(icon_parse_count(icon), 1u);
  // Every size drawn is now one cache entry, shared by all later callers.
  for (std::uint32_t size = 16; size < 40; size += 3)
    EXPECT_EQ(icon_path_builder(icon, size, size)->get(), icon_path_builder(icon, size, size)->get());
}

// The reference: rsvg-convert draws the document on the supersampled canvas
// at the fitted place; its straight-alpha PNG is box-filtered like ours.
std::vector<std::uint8_t> reference_alpha(const fs::path& svg_file, std::uint32_t w, std::uint32_t h,
                                          double sw, double sh) {
  // Repeats the supersampling thresholds of `icon_path_builder`. They must change together, or the
  // reference is filtered from a different canvas.
  const std::uint32_t m = std::min(w, h);
  const std::uint32_t s = m < 33 ? 4 : m < 97 ? 2 : 1;
  const double cw = w * s, ch = h * s;
  // The same fit as the rasteriser's: uniform scale, centred, in canvas pixels. An 18 by 20
  // drawing at 24 by 24 has a 96 pixel canvas, a scale of 4.8 and a left offset of 4.8.
  const double t = std::min(cw / sw, ch / sh);
  const double ox = std::max((cw - sw * t) / 2, 0.0), oy = std::max((ch - sh * t) / 2, 0.0);
  // The process id keeps test processes that run at the same time from writing to one file.
  const fs::path png = fs::temp_directory_path() / ("icon-ref-" + std::to_string(::getpid()) + ".png");
  char cmd[1024];
  std::snprintf(cmd, sizeof cmd,
                "rsvg-convert --width=%.6f --height=%.6f --page-width=%.0f --page-height=%.0f --left=%.6f "
                "--top=%.6f --format=png '%s' > '%s'",
                sw * t, sh * t, cw, ch, ox, oy, svg_file.c_str(), png.c_str());
  // An empty result stands for any failure here; the caller's size check turns it into a test
  // failure that names the file.
  if (std::system(cmd) != 0) return {};
  cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
  // The pixels are already in the surface, so the file can go before the status is examined.
  fs::remove(png);
  std::vector<std::uint8_t> alpha;
  // A PNG of any other size than the canvas would be indexed wrongly below, so it too yields an
  // empty result.
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
      cairo_image_surface_get_width(surface) == static_cast<int>(cw) &&
      cairo_image_surface_get_height(surface) == static_cast<int>(ch)) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(cw * ch * 4));
    argb32_to_rgba(cairo_image_surface_get_data(surface),
                   static_cast<std::size_t>(cairo_image_surface_get_stride(surface)),
                   static_cast<std::uint32_t>(cw), static_cast<std::uint32_t>(ch), rgba.data(),
                   static_cast<std::size_t>(cw) * 4);
    alpha.resize(static_cast<std::size_t>(w) * h);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint32_t sum = 0;
        for (std::uint32_t dy = 0; dy < s; ++dy)
          for (std::uint32_t dx = 0; dx < s; ++dx)
            sum += rgba[((static_cast<std::size_t>(y) * s + dy) * static_cast<std::size_t>(cw) + x * s + dx) *
                            4 +
                        3];
        // Rounds like the rasteriser's box filter, by adding half the divisor before dividing.
        alpha[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>((sum + s * s / 2) / (s * s));
      }
  }
  cairo_surface_destroy(surface);
  return alpha;
}

// Checks real artwork against an independent program, for alpha only; colours are covered by the
// hand-computed cases above.
TEST(IconPathBuilder, FitAndPlacementMatchTheReferenceRenderer) {
  const fs::path art = DAXO_ICONS_ARTWORK_DIR;
  struct Case {
    const char* name;  // catalogue name
    const char* file;
    double sw, sh;  // the fit size the reference uses
  };
  // Material symbols (48 by 48 with the view box "0 -960 960 960": fitted by
  // their own size, drawn above the view box's zero line), our own brand mark
  // (18 by 20), and simple-icons marks without width and height (fitted by the
  // 24 by 24 view box of their records).
  const Case icons[] = {
      {"search", "material-symbols-svg-400/outlined/search.svg", 48, 48},
      {"quorrelcheckbox-smalltick", "material-symbols-svg-400/outlined/check_small.svg", 48, 48},
      {"deltadown", "material-symbols-svg-400/outlined/arrow_drop_down.svg", 48, 48},
      {"tovra", "tovra.svg", 18, 20},
      {"google", "simple-icons/icons/google.svg", 24, 24},
      {"googlecalendar", "simple-icons/icons/googlecalendar.svg", 24, 24}};
  // Together these reach all three supersampling factors: 4 for 24 by 24, 48 by 24 and 30 by 70, 2
  // for 96 and 1 for 97. The two oblong sizes test centring along each axis.
  const std::array<std::uint32_t, 2> sizes[] = {{24, 24}, {48, 24}, {96, 96}, {97, 97}, {30, 70}};
  for (const Case& c : icons) {
    // Catalogue records may carry predrawn masks, so a size found among them is compared in that
    // form and the others as drawn on the spot.
    const CatalogueIcon& icon = builtin_icon(c.name);
    for (const auto& [w, h] : sizes) {
      auto image = icon_path_builder(icon, w, h);
      ASSERT_TRUE(image) << c.name << ": " << image.error().to_string();
      const std::vector<std::uint8_t> want = reference_alpha(art / c.file, w, h, c.sw, c.sh);
      // Must hold before the loop below, which indexes both images by the same pixel number.
      ASSERT_EQ(want.size(), std::size_t{w} * h) << "rsvg-convert failed for " << c.file;
      int worst = 0;
      for (std::size_t i = 0; i < want.size(); ++i)
        worst = std::max(worst, std::abs(int{want[i]} - int{(*image)->rgba[i * 4 + 3]}));
      // The largest difference of a single pixel counts, not the average, so a shifted edge cannot
      // hide among many equal pixels. Two levels out of 255 are allowed.
      EXPECT_LE(worst, 2) << c.name << " at " << w << "x" << h;
    }
  }
}

}  // namespace
}  // namespace daxo::quorrel_widgets::icons
