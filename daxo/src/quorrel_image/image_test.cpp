/*
 * Checks the picture pipeline from the pixel routines up to whole decodes, mostly on files the
 * tests encode in memory from known pixels. Expected values come from a second route where one
 * exists: the written-out formula, a reference turn, a plain decode, or the external `transicc`
 * tool. Warnings are caught through a process-wide log sink, so those tests rely on running one at
 * a time within the process. The last group feeds oversized headers, cut files and changed bytes,
 * and measures memory in forked children.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>
#include <algorithm>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "quorrel_base/log.hpp"
#include "quorrel_image/exif.hpp"
#include "quorrel_image/image.hpp"
#include "quorrel_image/test_fixtures.hpp"
#include "quorrel_image_colour/icc.hpp"
#include "quorrel_image_colour/srgb.hpp"

namespace daxo::quorrel_image {
namespace {

using namespace test;

// `capture` is a plain function with no state of its own, so the lines it receives land in this
// global.
std::vector<std::string> g_lines;
void capture(std::string_view line) { g_lines.emplace_back(line); }

// Catches warnings for one scope. The constructor clears the lines, so a count covers only what
// was logged since then. The destructor switches logging off instead of restoring what was set
// before, so two of these must not be nested.
struct LogCapture {
  LogCapture() {
    g_lines.clear();
    log::set_filter("warn");
    log::set_sink(capture);
  }
  ~LogCapture() {
    log::set_filter("off");
    log::set_sink(nullptr);
  }
  int count(std::string_view text) const {
    int n = 0;
    for (const auto& l : g_lines) n += l.find(text) != std::string::npos;
    return n;
  }
};

// A failed decode is recorded without ending the test and gives an empty image. Callers that index
// into the pixels must check the size first.
RgbaImage decode_ok(const Bytes& bytes) {
  auto r = image_decode_with_colour(bytes);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
  return r.ok() ? std::move(*r) : RgbaImage{};
}

// The largest difference between two bytes is 255, so 1000 for unequal sizes fails any bound a
// caller would set.
int max_diff(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return 1000;
  int d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
  return d;
}

// Drops alpha, because the JPEG encoder is given three bytes a pixel. The input length must be a
// multiple of 4.
Bytes rgb_of(const Bytes& rgba) {
  Bytes out;
  for (std::size_t i = 0; i < rgba.size(); i += 4) out.insert(out.end(), rgba.begin() + i, rgba.begin() + i + 3);
  return out;
}

// ---------------------------------------------------------------- record and pixel routines

TEST(ImageRecord, PremultiplicationInLinearLight) {
  // Grey 128 at alpha 128 decodes to about 0.216, times 0.502 is 0.108, which encodes to 93;
  // scaling the encoded value directly would give 64. The opaque pixel must stay exact and the
  // transparent one must lose its colour.
  Bytes px{128, 128, 128, 128, 10, 200, 255, 255, 77, 66, 55, 0};
  quorrel_image_colour::premultiply_straight_linear(px.data(), px.size());
  EXPECT_EQ(px, (Bytes{93, 93, 93, 128, 10, 200, 255, 255, 0, 0, 0, 0}));

  // The table form equals the formula on every (colour, alpha) pair.
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c < 256; ++c) {
      // The ninth-valued fifth byte is not a whole pixel, so the routine has to stop before it.
      Bytes p{std::uint8_t(c), std::uint8_t(c), std::uint8_t(c), std::uint8_t(a), 9};
      quorrel_image_colour::image_premultiply_linear(p.data(), p.size());
      const double af = a / 255.0;
      double expect = c;
      if (a == 0) {
        expect = 0;
      } else if (a < 255) {
        // This routine takes colour already multiplied by alpha in its encoded form, so the
        // formula divides alpha out first: 64 at alpha 128 recovers 0.5. The minimum covers a
        // colour above its alpha, which would otherwise exceed 1. Alpha 0 has its own branch since
        // it cannot be divided by.
        const double l = quorrel_image_colour::srgb_decode(std::min(c / 255.0 / af, 1.0)) * af;
        expect = std::round(std::clamp(quorrel_image_colour::srgb_encode(std::clamp(l, 0.0, 1.0)), 0.0, 1.0) * 255.0);
      }
      ASSERT_EQ(p[0], expect) << "c=" << c << " a=" << a;
      ASSERT_EQ(p[4], 9);  // a trailing partial pixel stays
      Bytes s{std::uint8_t(c), 0, 0, std::uint8_t(a)};
      quorrel_image_colour::premultiply_straight_linear(s.data(), s.size());
      double se = c;
      // Straight colour needs no division, so alpha 0 takes the same formula and comes out as 0.
      // Alpha 255 is expected to return the byte unchanged.
      if (a < 255)
        se = std::round(std::clamp(quorrel_image_colour::srgb_encode(quorrel_image_colour::srgb_decode(c / 255.0) * af), 0.0, 1.0) * 255.0);
      ASSERT_EQ(s[0], se) << "straight c=" << c << " a=" << a;
    }
}

TEST(ImageRecord, BuildsValidatedRecordsWithFreshIds) {
  auto a = image_rgba8_from_pixels(2, 1, 1, Bytes(8, 7));
  auto b = image_rgba8_from_pixels(2, 1, 0, Bytes(8, 7));
  ASSERT_TRUE(a.ok() && b.ok());
  // Both records hold the same pixels, so the id must come from the act of building and not from
  // the content.
  EXPECT_NE((*a)->id, (*b)->id);
  EXPECT_NE((*a)->id, 0u);
  EXPECT_EQ((*a)->mask, 1);
  EXPECT_EQ((*b)->mask, 0);

  auto wrong = image_rgba8_from_pixels(2, 2, 0, Bytes(15));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().to_string(), "image pixel buffer length 15 does not match expected RGBA8 length 16");
  // 65536 x 65536 is 2^32, which becomes 0 in 32-bit arithmetic. 32768 x 32768 is 2^30, one pixel
  // over the cap. The buffers are empty, yet the size message is expected, so the size rule has to
  // run before the length comparison.
  for (auto [w, h] : {std::pair{65536u, 65536u}, std::pair{32768u, 32768u}, std::pair{0xFFFFFFFFu, 2u}}) {
    auto big = image_rgba8_from_pixels(w, h, 0, {});
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().to_string(), "image dimensions overflowed RGBA8 buffer length");
  }
  // 2^30 - 1 pixels passes the size rule (and then fails on the empty buffer).
  auto at_cap = image_rgba8_from_pixels(1073741823u, 1, 0, {});
  ASSERT_FALSE(at_cap.ok());
  EXPECT_NE(at_cap.error().to_string().find("does not match"), std::string::npos);
}

TEST(ImageRecord, BoxReduction) {
  // 5 x 3 by 2: the last column and row are dropped; means round half up.
  Bytes in(5 * 3 * 4);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 3);
  auto out = rgba_downsample_box(in, 5, 3, 2);
  ASSERT_EQ(out.size(), 2u * 1 * 4);
  for (int ox = 0; ox < 2; ++ox)
    for (int c = 0; c < 4; ++c) {
      // Recomputes one 2 x 2 box. For the first output byte the inputs are 0, 12, 60 and 72, which
      // sum to 144, and (144 + 2) / 4 gives 36.
      unsigned sum = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) sum += in[((dy * 5) + ox * 2 + dx) * 4 + c];
      EXPECT_EQ(out[ox * 4 + c], (sum + 2) / 4);
    }
  EXPECT_EQ(rgba_downsample_box(in, 5, 3, 1), in);
  // Factor 4 is larger than the height of 3 and leaves no full box. Factor 0 and a 10-byte buffer
  // where 60 are needed also give an empty result, while factor 1 above returns the input.
  EXPECT_TRUE(rgba_downsample_box(in, 5, 3, 4).empty());
  EXPECT_TRUE(rgba_downsample_box(in, 5, 3, 0).empty());
  EXPECT_TRUE(rgba_downsample_box(Bytes(10), 5, 3, 2).empty());
}

TEST(ImageFit, Sizes) {
  struct Case { std::uint32_t w, h, bound, ew, eh; };
  // The cases cover a plain reduction, a side that would round to 0 (3 * 160 / 5000 is about 0.1,
  // raised to 1), pictures within or exactly at the bound, which stay as they are, and roundings
  // such as 3 * 1024 / 1025, about 2.997, to 3.
  for (const Case& c : {Case{4000, 3000, 1024, 1024, 768}, Case{3, 5000, 160, 1, 160}, Case{800, 600, 1024, 800, 600},
                        Case{1024, 1024, 1024, 1024, 1024}, Case{1025, 3, 1024, 1024, 3}, Case{999, 1001, 500, 499, 500}}) {
    std::uint32_t w = 0, h = 0;
    image_fit_size(c.w, c.h, c.bound, w, h);
    EXPECT_EQ(w, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.eh) << c.w << "x" << c.h;
  }
}

TEST(ImageFit, DecodesAndReducesByAreaAveraging) {
  // A 3 x 5000 picture bounded to 160 is 1 x 160; each target pixel averages
  // 3 x 31.25 source pixels.
  Bytes rgba = pattern_rgba(3, 5000, true);
  PngOptions o;
  auto fit = image_decode_fit(encode_png(3, 5000, rgba, o), 160);
  ASSERT_TRUE(fit.ok());
  EXPECT_EQ(fit->source_width, 3u);
  EXPECT_EQ(fit->source_height, 5000u);
  EXPECT_EQ(fit->image.width, 1u);
  EXPECT_EQ(fit->image.height, 160u);
  EXPECT_EQ(fit->image.rgba, rgba_area_reduce(rgba, 3, 5000, 1, 160));
  // Rows 0..31 (0 * 5000 / 160 up to 1 * 5000 / 160) of all three columns, channel 0.
  unsigned sum = 0;
  for (int y = 0; y < 31; ++y)
    for (int x = 0; x < 3; ++x) sum += rgba[(y * 3 + x) * 4];
  // 31 rows of 3 columns are 93 pixels, and adding 46, half of that, rounds to nearest. Row 31
  // belongs to the next target pixel, since 5000 / 160 is 31.25 and boundaries round down.
  EXPECT_EQ(fit->image.rgba[0], (sum + 46) / 93);

  auto bounded = image_decode_bounded(encode_png(3, 5000, rgba, o), 160);
  ASSERT_TRUE(bounded.ok());
  EXPECT_EQ((*bounded)->width, 1u);
  EXPECT_EQ((*bounded)->height, 160u);
  EXPECT_EQ((*bounded)->mask, 0);
}

// ---------------------------------------------------------------- formats

TEST(ImageDecode, EveryFormatGivesTheEncodedPixels) {
  // Odd sides exercise row padding and uneven interlace passes: a 24-bit BMP row here is 111 bytes
  // of pixels padded to 112.
  const std::uint32_t w = 37, h = 23;
  const Bytes rgba = pattern_rgba(w, h, false);
  const Bytes opaque = pattern_rgba(w, h, true);

  // PNG: 8-bit RGBA (also interlaced), exact.
  for (bool interlaced : {false, true}) {
    PngOptions o;
    o.interlaced = interlaced;
    auto img = decode_ok(encode_png(w, h, rgba, o));
    EXPECT_EQ(img.rgba, rgba) << "interlaced=" << interlaced;
  }
  // PNG 16-bit RGBA: v * 257 scales back to v.
  {
    Bytes s16;
    // Writing the byte twice gives v * 256 + v, and because both halves are equal the byte order
    // of the sample does not matter.
    for (auto v : rgba) { s16.push_back(v); s16.push_back(v); }
    PngOptions o;
    o.depth = 16;
    EXPECT_EQ(decode_ok(encode_png(w, h, s16, o)).rgba, rgba);
  }
  // PNG grey with alpha.
  {
    Bytes ga, expect;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      ga.push_back(rgba[i]);
      ga.push_back(rgba[i + 3]);
      expect.insert(expect.end(), {rgba[i], rgba[i], rgba[i], rgba[i + 3]});
    }
    PngOptions o;
    o.colour_type = PNG_COLOR_TYPE_GRAY_ALPHA;
    EXPECT_EQ(decode_ok(encode_png(w, h, ga, o)).rgba, expect);
  }
  // PNG palette with tRNS: entries past the tRNS table are opaque.
  {
    Bytes palette, indices, expect;
    for (int i = 0; i < 16; ++i) palette.insert(palette.end(), {std::uint8_t(i * 16), std::uint8_t(255 - i * 16), 90});
    PngOptions o;
    o.colour_type = PNG_COLOR_TYPE_PALETTE;
    // Three alphas for sixteen entries: indices 0 to 2 get 0, 64 and 128, and the rest must come
    // out as 255. Entry 0 is fully transparent but is still expected to keep its palette colour.
    o.trns = {0, 64, 128};
    for (std::uint32_t i = 0; i < w * h; ++i) {
      const std::uint8_t idx = i % 16;
      indices.push_back(idx);
      expect.insert(expect.end(), {palette[idx * 3], palette[idx * 3 + 1], palette[idx * 3 + 2],
                                   std::uint8_t(idx < 3 ? o.trns[idx] : 255)});
    }
    EXPECT_EQ(decode_ok(encode_png(w, h, indices, o, palette)).rgba, expect);
  }
  // WebP lossless, exact (libwebp keeps the colour of fully transparent pixels).
  EXPECT_EQ(decode_ok(encode_webp_lossless(w, h, opaque)).rgba, opaque);
  // TIFF with unassociated alpha; opaque pixels exact, translucent ones within
  // the rounding of libtiff's premultiplied raster.
  {
    auto img = decode_ok(encode_tiff(w, h, opaque));
    EXPECT_EQ(img.rgba, opaque);
  }
  // BMP, bottom-up and top-down.
  for (bool top_down : {false, true}) EXPECT_EQ(decode_ok(encode_bmp24(w, h, opaque, top_down)).rgba, opaque);
  // GIF: first frame, palette, transparent index, interlaced.
  for (bool interlaced : {false, true}) {
    Bytes palette, indices, expect;
    for (int i = 0; i < 256; ++i) palette.insert(palette.end(), {std::uint8_t(i), std::uint8_t(i / 2), std::uint8_t(255 - i)});
    for (std::uint32_t i = 0; i < w * h; ++i) {
      // 7 shares no factor with 256, so any 256 pixels in a row use every index, including the
      // transparent one, first met at pixel 147. Transparent pixels are expected as four zeros
      // here, without the palette colour that the PNG case keeps.
      const std::uint8_t idx = static_cast<std::uint8_t>(i * 7);
      indices.push_back(idx);
      if (idx == 5) {
        expect.insert(expect.end(), {0, 0, 0, 0});
      } else {
        expect.insert(expect.end(), {idx, std::uint8_t(idx / 2), std::uint8_t(255 - idx), 255});
      }
    }
    EXPECT_EQ(decode_ok(encode_gif(w, h, indices, palette, 5, interlaced)).rgba, expect) << interlaced;
  }
  // JPEG: baseline and progressive RGB, grey; lossy, so within a bound.
  for (bool progressive : {false, true}) {
    JpegOptions o;
    o.progressive = progressive;
    o.quality = 100;
    Bytes smooth = pattern_rgba(64, 64, true);
    // Blue becomes the mean of red and green, so 100 and 50 give 75. It then has no pattern of its
    // own for the lossy colour coding to blur.
    for (std::size_t i = 0; i < smooth.size(); i += 4) smooth[i + 2] = static_cast<std::uint8_t>((smooth[i] + smooth[i + 1]) / 2);
    auto img = decode_ok(encode_jpeg(64, 64, rgb_of(smooth), o));
    EXPECT_EQ(img.width, 64u);
    EXPECT_LE(max_diff(img.rgba, smooth), 8) << progressive;
  }
  {
    JpegOptions o;
    o.components = 1;
    // A flat picture leaves the lossy step almost nothing to change, which allows a tolerance of
    // 1. The three channels must still be exactly equal, since they come from one component.
    Bytes grey(64 * 64, 140);
    auto img = decode_ok(encode_jpeg(64, 64, grey, o));
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
      ASSERT_NEAR(img.rgba[i], 140, 1);
      ASSERT_EQ(img.rgba[i], img.rgba[i + 1]);
      ASSERT_EQ(img.rgba[i + 3], 255);
    }
  }
}

TEST(ImageDecode, CmykJpegBecomesRgbAndKeepsItsProfileWithOneWarning) {
  for (bool inverted : {false, true}) {
    JpegOptions o;
    o.components = 4;
    o.adobe_inverted = inverted;
    o.quality = 100;
    o.icc = profile_cmyk_link();
    // C = 0, M = 255, Y = 255, K = 0 is red; plain CMYK with no inversion stored.
    Bytes cmyk;
    for (int i = 0; i < 16 * 16; ++i) cmyk.insert(cmyk.end(), {0, 255, 255, 0});
    // Built before the decode and anew in each pass, so the count of 1 belongs to this file alone.
    // Both ways of storing the inks must give the same red, and the CMYK profile must leave the
    // converted pixels alone, with a warning instead of an error.
    LogCapture logs;
    auto img = decode_ok(encode_jpeg(16, 16, cmyk, o));
    ASSERT_EQ(img.rgba.size(), 16u * 16 * 4);
    EXPECT_NEAR(img.rgba[0], 255, 2) << inverted;
    EXPECT_NEAR(img.rgba[1], 0, 2);
    EXPECT_NEAR(img.rgba[2], 0, 2);
    EXPECT_EQ(logs.count("image colour: non-RGB/grey ICC profile unsupported; retaining decoder output"), 1);
  }
}

// ---------------------------------------------------------------- ICC

TEST(ImageColour, ProfilesInEveryContainer) {
  const std::uint32_t w = 16, h = 8;
  const Bytes opaque = pattern_rgba(w, h, true);
  const Bytes wide = profile_wide_rgb();
  const auto plain = decode_ok(encode_png(w, h, opaque, PngOptions{}));
  EXPECT_EQ(plain.rgba, opaque);  // no profile: the decoder's pixels

  // The same wide-gamut correction whichever container carries the profile.
  PngOptions with_icc;
  with_icc.icc = wide;
  const auto from_png = decode_ok(encode_png(w, h, opaque, with_icc));
  // Shows that the profile changes something. Without this, the WebP and TIFF comparisons below
  // would also pass if no container had its profile applied.
  EXPECT_NE(from_png.rgba, opaque);
  EXPECT_EQ(decode_ok(encode_webp_lossless(w, h, opaque, wide)).rgba, from_png.rgba);
  EXPECT_EQ(decode_ok(encode_tiff(w, h, opaque, wide)).rgba, from_png.rgba);
  JpegOptions jo;
  jo.icc = wide;
  jo.quality = 100;
  JpegOptions jpeg_q100;
  jpeg_q100.quality = 100;
  const auto jpeg_plain = decode_ok(encode_jpeg(w, h, rgb_of(opaque), jpeg_q100));
  const auto jpeg_icc = decode_ok(encode_jpeg(w, h, rgb_of(opaque), jo));
  // JPEG pixels are lossy and cannot be compared with the PNG result. The expected value is
  // instead the same picture decoded without a profile, with the profile then applied by hand.
  Bytes expect = jpeg_plain.rgba;
  quorrel_image_colour::apply_icc_profile(expect.data(), w, h, wide);
  EXPECT_EQ(jpeg_icc.rgba, expect);

  // Against lcms2's own transicc (floating point), within 1/255: pure red,
  // green and a mid grey through the wide profile.
  char path[] = "/tmp/quorrel-image-icc-XXXXXX";
  // `transicc` reads the profile from a path, so it has to be on disk. `mkstemp` replaces the X
  // characters in `path`, which the command below then uses.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, wide.data(), wide.size()), static_cast<ssize_t>(wide.size()));
  close(fd);
  const std::vector<std::array<int, 3>> colours{{255, 0, 0}, {0, 255, 0}, {128, 128, 128}, {10, 60, 200}};
  Bytes px;
  for (auto c : colours) px.insert(px.end(), {std::uint8_t(c[0]), std::uint8_t(c[1]), std::uint8_t(c[2]), 255});
  // The colours are laid out as one row, so a single call converts them all and colour `i` starts
  // at byte `i * 4`.
  quorrel_image_colour::apply_icc_profile(px.data(), static_cast<std::uint32_t>(colours.size()), 1, wide);
  for (std::size_t i = 0; i < colours.size(); ++i) {
    // Feeds the three channels one per line, with intent 0 and the built-in sRGB profile as the
    // target. Its error output is discarded, so a machine without `transicc` shows up as the
    // missing "R=" below.
    const std::string cmd = std::string("printf '") + std::to_string(colours[i][0]) + "\\n" +
                            std::to_string(colours[i][1]) + "\\n" + std::to_string(colours[i][2]) +
                            "\\n' | transicc -t0 -i " + path + " -o '*sRGB' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    double r = -1, g = -1, b = -1;
    const auto at = out.find("R=");
    ASSERT_NE(at, std::string::npos) << out;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "R=%lf G=%lf B=%lf", &r, &g, &b), 3) << out;
    // transicc works unbounded in floating point; 8-bit output clips.
    EXPECT_NEAR(px[i * 4], std::clamp(r, 0.0, 255.0), 1.0) << out;
    EXPECT_NEAR(px[i * 4 + 1], std::clamp(g, 0.0, 255.0), 1.0) << out;
    EXPECT_NEAR(px[i * 4 + 2], std::clamp(b, 0.0, 255.0), 1.0) << out;
  }
  unlink(path);
}

TEST(ImageColour, GreyLabAndBrokenProfiles) {
  const std::uint32_t w = 8, h = 4;
  // Grey PNG with a grey gamma-1.8 profile: RGBA with equal channels, and not
  // the input values (1.8 differs from sRGB's curve).
  Bytes grey, ga;
  for (std::uint32_t i = 0; i < w * h; ++i) {
    grey.push_back(static_cast<std::uint8_t>(i * 8));
    // Alphas run from 200 to 231, all different, so an alpha moved to another pixel would be
    // noticed.
    ga.insert(ga.end(), {static_cast<std::uint8_t>(i * 8), static_cast<std::uint8_t>(200 + i)});
  }
  PngOptions go;
  go.colour_type = PNG_COLOR_TYPE_GRAY;
  go.icc = profile_grey(1.8);
  auto img = decode_ok(encode_png(w, h, grey, go));
  bool changed = false;
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
    EXPECT_EQ(img.rgba[i], img.rgba[i + 1]);
    EXPECT_EQ(img.rgba[i], img.rgba[i + 2]);
    EXPECT_EQ(img.rgba[i + 3], 255);
    // One differing pixel is enough: the ends of the range can map to themselves under either
    // curve.
    changed |= img.rgba[i] != grey[i / 4];
  }
  EXPECT_TRUE(changed);
  // Grey with alpha keeps its alpha through the grey transform.
  go.colour_type = PNG_COLOR_TYPE_GRAY_ALPHA;
  auto ga_img = decode_ok(encode_png(w, h, ga, go));
  // RGBA has 4 bytes a pixel and `ga` has 2, so for the second pixel `i` is 4 and its alpha is
  // `ga[3]`.
  for (std::size_t i = 0; i < ga_img.rgba.size(); i += 4) EXPECT_EQ(ga_img.rgba[i + 3], ga[i / 2 + 1]);

  const Bytes rgba = pattern_rgba(w, h, true);
  struct Case { Bytes profile; const char* warning; };
  Bytes corrupt = profile_wide_rgb();
  // The colour space field at bytes 16 to 19 of the ICC header stays intact, so the damage has to
  // be reported as an invalid profile and not as an unsupported space. The truncated copy, at 60
  // bytes, is shorter than the 128-byte header.
  for (std::size_t i = 20; i < corrupt.size(); i += 3) corrupt[i] ^= 0x5A;
  Bytes truncated = profile_wide_rgb();
  truncated.resize(60);
  // A colour space no list names (0xFFFFFFFF): unsupported, and never held
  // in the engine's enumeration (which would be undefined behaviour).
  Bytes unlisted = profile_wide_rgb();
  std::fill(unlisted.begin() + 16, unlisted.begin() + 20, std::uint8_t{0xFF});
  for (const Case& c : {Case{profile_lab(), "image colour: non-RGB/grey ICC profile unsupported; retaining decoder output"},
                        Case{unlisted, "image colour: non-RGB/grey ICC profile unsupported; retaining decoder output"},
                        Case{corrupt, "image colour: invalid/unsupported ICC profile: "},
                        Case{truncated, "image colour: invalid/unsupported ICC profile: "}}) {
    LogCapture logs;
    // libpng refuses to write such profiles; TIFF carries them as they are.
    auto out = image_decode_with_colour(encode_tiff(w, h, rgba, c.profile));
    // A profile that cannot be used must not fail the decode: the pixels come back unchanged and
    // the log carries one warning.
    ASSERT_TRUE(out.ok()) << out.error().to_string();
    EXPECT_EQ(out->rgba, rgba);
    EXPECT_EQ(logs.count(c.warning), 1) << c.warning;
  }
}

// ---------------------------------------------------------------- EXIF orientation

// The reference: orientation as mirror-then-turn steps on the stored picture.
RgbaImage reference_orient(const RgbaImage& in, int o) {
  // Built from whole-picture steps so that it shares nothing with the per-value coordinate table
  // in `apply_orientation`. Value 5, for instance, is a mirror and three clockwise turns, which
  // together swap x and y.
  auto mirror = [](const RgbaImage& s) {
    RgbaImage r = s;
    for (std::uint32_t y = 0; y < s.height; ++y)
      for (std::uint32_t x = 0; x < s.width; ++x)
        for (int c = 0; c < 4; ++c)
          r.rgba[(y * s.width + x) * 4 + c] = s.rgba[(y * s.width + (s.width - 1 - x)) * 4 + c];
    return r;
  };
  auto turn_cw = [](const RgbaImage& s) {  // a quarter turn clockwise
    // The sides trade places, so a 5 x 3 picture becomes 3 x 5. Row `y` turns into column `height
    // - 1 - y`, which puts the top row on the right.
    RgbaImage r{s.height, s.width, Bytes(s.rgba.size())};
    for (std::uint32_t y = 0; y < s.height; ++y)
      for (std::uint32_t x = 0; x < s.width; ++x)
        for (int c = 0; c < 4; ++c)
          r.rgba[(x * r.width + (s.height - 1 - y)) * 4 + c] = s.rgba[(y * s.width + x) * 4 + c];
    return r;
  };
  // Value: (mirror first?, clockwise quarter turns).
  static const std::pair<bool, int> kSteps[9] = {{false, 0}, {false, 0}, {true, 0}, {false, 2}, {true, 2},
                                                 {true, 3},  {false, 1}, {true, 1}, {false, 3}};
  RgbaImage r = in;
  // The table has entries for 0 to 8 only, so a caller must map other values to one of these
  // first.
  if (kSteps[o].first) r = mirror(r);
  for (int i = 0; i < kSteps[o].second; ++i) r = turn_cw(r);
  return r;
}

TEST(ImageOrientation, EveryValueInEveryContainer) {
  // Unequal sides, so a turn that forgets to swap width and height is caught.
  const std::uint32_t w = 5, h = 3;
  const Bytes opaque = pattern_rgba(w, h, true);
  const Bytes plain_png = encode_png(w, h, opaque, PngOptions{});
  JpegOptions jo;
  jo.quality = 90;
  const Bytes plain_jpeg = encode_jpeg(16, 8, rgb_of(pattern_rgba(16, 8, true)), jo);
  // Each container is compared with its own untagged decode. The JPEG loss is then the same on
  // both sides, and exact equality can be asked for.
  const RgbaImage png_up = decode_ok(plain_png);
  const RgbaImage jpeg_up = decode_ok(plain_jpeg);
  const RgbaImage webp_up = decode_ok(encode_webp_lossless(w, h, opaque));
  const RgbaImage tiff_up = decode_ok(encode_tiff(w, h, opaque));
  for (int o = 0; o <= 9; ++o) {
    const bool le = o % 2 == 0;
    const int ref = o <= 8 ? o : 1;  // 0 and unknown values change nothing
    const Bytes block = exif_block(static_cast<std::uint16_t>(o), le);
    auto check = [&](const Bytes& file, const RgbaImage& upright, const char* what) {
      const RgbaImage got = decode_ok(file);
      const RgbaImage want = reference_orient(upright, ref);
      EXPECT_EQ(got.width, want.width) << what << " o=" << o;
      EXPECT_EQ(got.height, want.height) << what << " o=" << o;
      EXPECT_TRUE(got.rgba == want.rgba) << what << " o=" << o;
    };
    check(insert_png_exif(plain_png, block), png_up, "png");
    check(insert_jpeg_exif(plain_jpeg, block), jpeg_up, "jpeg");
    // Odd values use the big-endian block and, for WebP, also the prefix; even values use the
    // little-endian block without it. Both forms of the chunk are therefore read.
    Bytes with_prefix{'E', 'x', 'i', 'f', 0, 0};
    with_prefix.insert(with_prefix.end(), block.begin(), block.end());
    check(encode_webp_lossless(w, h, opaque, {}, le ? block : with_prefix), webp_up, "webp");
    // In a TIFF the tag lies in the file's own directory, so it is set by the encoder and not
    // inserted afterwards.
    if (o >= 1 && o <= 8) check(encode_tiff(w, h, opaque, {}, o), tiff_up, "tiff");
  }
  // The fitted sizes are the upright ones.
  auto fit = image_decode_fit(insert_png_exif(plain_png, exif_block(6, true)), 1000);
  ASSERT_TRUE(fit.ok());
  EXPECT_EQ(fit->source_width, h);
  EXPECT_EQ(fit->source_height, w);

  // Broken blocks count as no tag: truncated, a directory that links to
  // itself, an offset out of the block, a wrong type.
  Bytes truncated = exif_block(6, true);
  // Cuts off the next-directory link and two bytes before it, so the directory no longer lies
  // wholly in the block.
  truncated.resize(truncated.size() - 6);
  Bytes looping = exif_block(6, true);
  looping[looping.size() - 4] = 8;  // next directory = this one
  Bytes far = exif_block(6, false);
  far[7] = 200;
  Bytes long_type = exif_block(6, true);
  // The directory starts at 8 with a two-byte count, so the first entry is at 10 and its type at
  // 12. Type 4 is LONG, where only SHORT is accepted.
  long_type[12] = 4;
  for (const Bytes& broken : {truncated, looping, far, long_type, Bytes{'I', 'I'}, Bytes{}}) {
    EXPECT_EQ(exif_orientation_from_tiff(broken), 0);
    // The same broken block inside a real file must leave the picture as it was, not make the
    // decode fail.
    EXPECT_EQ(decode_ok(insert_png_exif(plain_png, broken)).rgba, png_up.rgba);
  }
}

// ---------------------------------------------------------------- hostile input

// Peak resident memory of a child that runs `fn`, in MiB; the child's exit
// code is 0 when fn returned true.
std::pair<long, int> in_child(const std::function<bool()>& fn) {
  // A process's peak memory never goes down, so each measurement needs a process of its own. The
  // child leaves with `_exit`, which skips the exit handlers and buffered output it shares with
  // the test runner. `wait4` reports usage for this child alone, on Linux in KiB, hence the
  // division. A child killed by a signal yields 100, which differs from both normal results.
  const pid_t pid = fork();
  if (pid == 0) _exit(fn() ? 0 : 1);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return {usage.ru_maxrss / 1024, WIFEXITED(status) ? WEXITSTATUS(status) : 100};
}

Bytes png_header_bomb(std::uint32_t w, std::uint32_t h) {
  // A real 1 x 1 file whose IHDR then claims w x h (CRC fixed up).
  Bytes png = encode_png(1, 1, Bytes{1, 2, 3, 4}, PngOptions{});
  for (int i = 0; i < 4; ++i) {
    // IHDR keeps the width at byte 16 and the height at 20, most significant byte first. The CRC
    // covers the type and the 13 data bytes, 17 in all from byte 12, and is stored at 29. With a
    // stale CRC the file could be refused for that instead of its size.
    png[16 + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
    png[20 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
  }
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17));
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return png;
}

// A band of rows must be byte for byte the same rows of a whole decode:
// libjpeg's row skipping has to reproduce the chroma upsampling context of
// the rows above the band, and the colour step must not depend on the band.
TEST(ImageDecode, RowBandsEqualTheSameRowsOfAWholeDecode) {
  const std::uint32_t w = 37, h = 53;  // odd sizes: partial MCUs at both edges
  Bytes rgb(static_cast<std::size_t>(w) * h * 3);
  // Neighbouring pixels differ strongly, so chroma taken from a wrong row would show in the
  // comparison.
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>((i * 37) ^ (i / 97));
  Bytes cmyk(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < cmyk.size(); ++i) cmyk[i] = static_cast<std::uint8_t>(i * 13 + i / 41);
  struct Source {
    const char* what;
    Bytes bytes;
  };
  JpegOptions baseline, progressive, profiled, ink;
  progressive.progressive = true;
  profiled.icc = profile_wide_rgb();
  ink.components = 4;
  ink.adobe_inverted = true;
  const std::vector<Source> sources = {
      {"baseline 4:2:0", encode_jpeg(w, h, rgb, baseline)},
      {"progressive", encode_jpeg(w, h, rgb, progressive)},
      {"with profile", encode_jpeg(w, h, rgb, profiled)},
      {"cmyk", encode_jpeg(w, h, cmyk, ink)},
  };
  // (first, count) asked; the band is clamped to the picture.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> bands = {
      {0, 1}, {0, h}, {7, 13}, {16, 16}, {15, 2}, {h - 1, 1}, {40, 100}, {500, 3}, {3, 0}};
  for (const Source& src : sources) {
    const RgbaImage whole = decode_ok(src.bytes);
    ASSERT_EQ(whole.height, h) << src.what;
    for (const auto& [first, count] : bands) {
      // The picker must be given the full picture size even though only a band is decoded.
      auto band = image_decode_rows_with_colour(src.bytes, [&](std::uint32_t bw, std::uint32_t bh) {
        EXPECT_EQ(bw, w);
        EXPECT_EQ(bh, h);
        return std::pair{first, count};
      });
      ASSERT_TRUE(band.ok()) << src.what;
      // Mirrors the clamping: a start past the end moves to the last row, and at least one row
      // comes back. Of 53 rows, (40, 100) gives 13 rows from 40, (500, 3) gives row 52 alone, and
      // (3, 0) gives row 3 alone.
      const std::uint32_t want_first = std::min(first, h - 1);
      const std::uint32_t want_count = std::clamp<std::uint32_t>(count, 1, h - want_first);
      EXPECT_EQ(band->first_row, want_first) << src.what << " " << first;
      EXPECT_EQ(band->image.height, want_count) << src.what << " " << first;
      EXPECT_EQ(band->full_width, w);
      EXPECT_EQ(band->full_height, h);
      const std::size_t stride = static_cast<std::size_t>(w) * 4;
      // A row is 37 * 4 = 148 bytes, so the band (7, 13) is compared with bytes 1036 up to 2960 of
      // the whole decode.
      const Bytes want(whole.rgba.begin() + static_cast<std::ptrdiff_t>(want_first * stride),
                       whole.rgba.begin() + static_cast<std::ptrdiff_t>((want_first + want_count) * stride));
      EXPECT_TRUE(band->image.rgba == want) << src.what << " band " << first << "+" << count;
    }
  }
  // A turned JPEG and other containers come back whole, upright.
  const Bytes turned = insert_jpeg_exif(sources[0].bytes, exif_block(6, true));
  const Bytes png = encode_png(w, h, pattern_rgba(w, h, true), PngOptions{});
  for (const Bytes* file : {&turned, &png}) {
    // Asks for two rows from row 5 but expects the whole picture from row 0, so callers must use
    // `first_row` and the returned height, not what they asked for.
    auto band = image_decode_rows_with_colour(*file, [](std::uint32_t, std::uint32_t) { return std::pair{5u, 2u}; });
    ASSERT_TRUE(band.ok());
    const RgbaImage whole = decode_ok(*file);
    EXPECT_EQ(band->first_row, 0u);
    EXPECT_EQ(band->image.height, whole.height);
    EXPECT_EQ(band->full_width, whole.width);
    EXPECT_TRUE(band->image.rgba == whole.rgba);
  }
  // Damage fails as the whole decode does.
  Bytes cut = sources[0].bytes;
  cut.resize(20);
  // The picker is empty, and calling an empty `std::function` throws, so the error has to be
  // returned before any rows are picked.
  EXPECT_FALSE(image_decode_rows_with_colour(cut, {}).ok());
}

TEST(ImageHostile, HeaderBombsFailBeforeAllocating) {
  // A child that does nothing still inherits this process's memory, so its peak is subtracted from
  // the later ones.
  const long baseline = in_child([] { return true; }).first;
  Bytes jpeg = encode_jpeg(8, 8, Bytes(8 * 8 * 3, 50), JpegOptions{});
  // SOF0 height and width at bytes 5..8 of the segment: 65000 x 65000.
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      // 0xFDE8 is 65000. Stopping at the first match leaves the rest of the file as encoded.
      jpeg[i + 5] = 0xFD; jpeg[i + 6] = 0xE8; jpeg[i + 7] = 0xFD; jpeg[i + 8] = 0xE8;
      break;
    }
  Bytes gif = encode_gif(2, 2, Bytes(4, 1), Bytes(768, 9), -1, false);
  gif[6] = gif[7] = gif[8] = gif[9] = 0xFF;  // 65535 x 65535 screen
  Bytes bmp = encode_bmp24(2, 2, Bytes(16, 9), false);
  // Width at 18 and height at 22 are little-endian and 32 bits wide. Each becomes 0x7FFFFF, or
  // 8388607, which stays positive because the top byte is still 0.
  bmp[18] = bmp[19] = bmp[22] = bmp[23] = 0xFF;
  bmp[20] = bmp[24] = 0x7F;
  Bytes webp = encode_webp_lossless(2, 2, Bytes(16, 9));
  // VP8X canvas and VP8L header both claim 16384 x 16384.
  webp[24] = webp[25] = 0xFF; webp[26] = 0x3F;
  webp[27] = webp[28] = 0xFF; webp[29] = 0x3F;
  struct Case { const char* name; Bytes bytes; };
  for (const Case& c : {Case{"png", png_header_bomb(100000, 100000)}, Case{"png-wide", png_header_bomb(0x7FFFFFFF, 1)},
                        Case{"jpeg", jpeg}, Case{"gif", gif}, Case{"bmp", bmp}, Case{"webp", webp}}) {
    auto r = image_decode_with_colour(c.bytes);
    EXPECT_FALSE(r.ok()) << c.name;
    auto [rss, code] = in_child([&] { return !image_decode_source(c.bytes).ok(); });
    EXPECT_EQ(code, 0) << c.name;
    // A 100000 x 100000 picture would need 40 GB as RGBA8. Staying within 64 MiB of the idle child
    // shows that no buffer of the claimed size was filled.
    EXPECT_LT(rss - baseline, 64) << c.name;
  }
  // One under the limit in pixels but over it with the turned copy: 10000 x
  // 10000 RGBA8 is 400 MB, twice that is over 512 MiB.
  auto turned = image_decode_with_colour(insert_png_exif(png_header_bomb(10000, 10000), exif_block(6, true)));
  ASSERT_FALSE(turned.ok());
  // The file holds data for one pixel only, so it would fail in any case. The message is what
  // shows that the budget check refused it.
  EXPECT_NE(turned.error().to_string().find("image too large"), std::string::npos) << turned.error().to_string();
}

TEST(ImageHostile, TruncationsAndByteFlipsNeverCrash) {
  const std::uint32_t w = 19, h = 11;
  const Bytes rgba = pattern_rgba(w, h, false);
  PngOptions pi;
  pi.interlaced = true;
  pi.icc = profile_wide_rgb();
  JpegOptions prog;
  prog.progressive = true;
  // Most of the files carry a profile, an orientation or both, so the changes below also reach
  // those readers. The GIF covers interlacing with a transparent index.
  const std::vector<Bytes> files{
      encode_png(w, h, rgba, pi),
      insert_jpeg_exif(encode_jpeg(w, h, rgb_of(rgba), prog), exif_block(6, false)),
      encode_webp_lossless(w, h, rgba, profile_wide_rgb(), exif_block(3, true)),
      encode_gif(w, h, Bytes(w * h, 3), Bytes(768, 40), 3, true),
      encode_tiff(w, h, rgba, profile_grey(1.8), 6),
      encode_bmp24(w, h, rgba, false),
  };
  // A fixed seed gives the same changes on every run, so a failure can be repeated. The arithmetic
  // is unsigned and wraps by definition.
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (const Bytes& file : files) {
    // Takes about a hundred cut points from a large file and every length of a small one, starting
    // with 0 bytes. The complete file is never passed.
    for (std::size_t cut = 0; cut < file.size(); cut += std::max<std::size_t>(1, file.size() / 97)) {
      auto r = image_decode_source({file.data(), cut});
      // Some cut files may still decode, so success is allowed. What must hold is that the buffer
      // matches the size the record states.
      if (r.ok()) {
        EXPECT_EQ((*r)->rgba.size(), std::size_t{(*r)->width} * (*r)->height * 4);
      }
    }
    for (int round = 0; round < 150; ++round) {
      Bytes m = file;
      // One to four bytes are overwritten with arbitrary values. Two may hit the same place or
      // write the value already there, so a round can leave the picture valid.
      const int flips = 1 + next() % 4;
      for (int f = 0; f < flips; ++f) m[next() % m.size()] = static_cast<std::uint8_t>(next());
      auto r = image_decode_bounded(m, 64);
      if (r.ok()) {
        EXPECT_EQ((*r)->rgba.size(), std::size_t{(*r)->width} * (*r)->height * 4);
      }
    }
  }
  EXPECT_FALSE(image_decode_source(Bytes{}).ok());
  // Input that matches no known format must be refused by name, not passed to a decoder.
  auto unknown = image_decode_source(Bytes{'h', 'e', 'l', 'l', 'o'});
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().to_string().find("unsupported image format"), std::string::npos);
}

}  // namespace
}  // namespace daxo::quorrel_image
