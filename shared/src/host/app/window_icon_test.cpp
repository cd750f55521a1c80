/*
 * Checks the placement arithmetic, the embedded pixels and the renderer's answer to other
 * documents. The embedded buffer is compared twice: byte for byte with a fresh in-process render,
 * then within a small tolerance with a PNG that the external rsvg-convert program draws from the
 * same text. That program must be installed, because the test fails when the command does.
 */
#include "host/app/window_icon.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "standin/temp_dir.hpp"

namespace daxo_app_shared::host {
namespace {

// Reads a PNG written by rsvg-convert (straight alpha) as RGBA.
std::vector<std::uint8_t> read_png_rgba(const std::string& path, int& w, int& h) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  std::vector<std::uint8_t> out;
  // A file that cannot be read yields a surface in an error state, not a null pointer. The result
  // is then empty and w and h keep the caller's values, so the zeros passed in below fail the size
  // assertions.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return out;
  }
  w = cairo_image_surface_get_width(s);
  h = cairo_image_surface_get_height(s);
  const unsigned char* d = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  out.assign(static_cast<std::size_t>(w) * h * 4, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint32_t px;
      // Cairo premultiplies the PNG's colours on loading; this undoes it with the same rounding as
      // window_icon_render, so both buffers are comparable.
      std::memcpy(&px, d + y * stride + x * 4, 4);
      std::uint32_t a = px >> 24;
      std::uint8_t* o = &out[(static_cast<std::size_t>(y) * w + x) * 4];
      if (a == 0) continue;
      o[0] = static_cast<std::uint8_t>((((px >> 16) & 0xFF) * 255 + a / 2) / a);
      o[1] = static_cast<std::uint8_t>((((px >> 8) & 0xFF) * 255 + a / 2) / a);
      o[2] = static_cast<std::uint8_t>(((px & 0xFF) * 255 + a / 2) / a);
      o[3] = static_cast<std::uint8_t>(a);
    }
  cairo_surface_destroy(s);
  return out;
}

// The largest channel difference over pixels that are not almost clear
// (un-premultiplying faint edge pixels amplifies rounding).
int max_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  // The loop runs over a's length, so b must be at least as long.
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); i += 4) {
    // Alpha is compared before the faint-pixel skip, so a shape present in only one image still
    // counts.
    int da = std::abs(int(a[i + 3]) - int(b[i + 3]));
    worst = std::max(worst, da);
    // At alpha 2, one premultiplied step from 0 to 1 moves the colour from 0 to 128; at alpha 32 a
    // step is worth about 8.
    if (a[i + 3] < 32 || b[i + 3] < 32) continue;
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(a[i + c]) - int(b[i + c])));
  }
  return worst;
}

TEST(WindowIcon, PlacementFitsAndCentres) {
  IconPlacement p = window_icon_placement(18, 20);
  EXPECT_FLOAT_EQ(p.scale, 12.8f);
  EXPECT_NEAR(p.dx, 12.8f, 1e-4);
  EXPECT_EQ(p.dy, 0.0f);
  IconPlacement sq = window_icon_placement(32, 32);
  EXPECT_EQ(sq.scale, 8.0f);
  EXPECT_EQ(sq.dx, 0.0f);
  EXPECT_EQ(sq.dy, 0.0f);
}

TEST(WindowIcon, EmbeddedIconMatchesTheReferenceRasteriser) {
  const WindowIconImage& icon = window_icon_get();
  EXPECT_EQ(&icon, &window_icon_get());  // inflated once, the same buffer after
  // Drawn at build time: exactly what the renderer draws from the document.
  auto drawn = window_icon_render(window_icon_svg());
  ASSERT_TRUE(drawn.ok()) << drawn.error().to_string();
  EXPECT_EQ(drawn->width, icon.width);
  EXPECT_EQ(drawn->height, icon.height);
  // Fails when the embedded array no longer matches what the current document and renderer
  // produce.
  EXPECT_TRUE(drawn->rgba == icon.rgba);
  ASSERT_EQ(icon.width, 256u);
  ASSERT_EQ(icon.height, 256u);
  ASSERT_EQ(icon.rgba.size(), 256u * 256u * 4u);
  // The 12.8-pixel side margins stay fully transparent.
  for (int y = 0; y < 256; ++y)
    for (int x : {0, 5, 11, 245, 250, 255})
      for (int c = 0; c < 4; ++c) ASSERT_EQ(icon.rgba[(y * 256 + x) * 4 + c], 0) << x << "," << y;

  daxo::standin::TempDir dir;
  std::string svg = (dir.path() / "tovra.svg").string(), png = (dir.path() / "tovra.png").string();
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // command reads it.
  std::ofstream(svg) << window_icon_svg();
  // Zoom and left margin repeat the placement for 18 x 20: 230.4 pixels of drawing plus 12.8 on
  // either side make 256. A different viewBox needs different numbers here.
  std::string cmd = "rsvg-convert --zoom 12.8 --page-width 256 --page-height 256 --left 12.8 --top 0 -o '" + png +
                    "' '" + svg + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  int w = 0, h = 0;
  std::vector<std::uint8_t> ref = read_png_rgba(png, w, h);
  ASSERT_EQ(w, 256);
  ASSERT_EQ(h, 256);
  EXPECT_LE(max_difference(icon.rgba, ref), 3);
}

TEST(WindowIcon, SquareDocumentFillsTheBufferAndBadDocumentsFail) {
  // With no width or height, this document also exercises the viewBox fallback; 4 x 4 units are
  // scaled by 64 and leave no margin.
  auto full = window_icon_render(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4">)"
                                 R"(<rect width="4" height="4" fill="#ff0000" fill-opacity="0.5"/></svg>)");
  ASSERT_TRUE(full.ok());
  for (std::size_t i = 0; i < full->rgba.size(); i += 4) {
    ASSERT_EQ(full->rgba[i], 255);  // straight alpha: the colour is not darkened
    ASSERT_EQ(full->rgba[i + 1], 0);
    ASSERT_NEAR(full->rgba[i + 3], 128, 1);
  }
  auto bad = window_icon_render("<svg");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "failed to parse application window icon SVG");
  EXPECT_NE(bad.error().source(), nullptr);
}

}  // namespace
}  // namespace daxo_app_shared::host
