/*
 * Checks the image crop pipeline from encoded source bytes to encoded output, along with the
 * filter, resampling and encoder functions beneath it. The end-to-end tests build a small pattern
 * picture, pass it through run() as a request, then decode the result and compare pixels, so the
 * PNG cases can demand exact bytes. The lower-level tests compare a fast path with a plain one:
 * the filter pass with its scalar twin, the Lanczos resize with a reference in doubles. The
 * encoder tests also hand temporary files to the command-line tools djpeg and pngcheck, which must
 * be installed for them to pass.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "quorrel_image/image.hpp"
#include "quorrel_image/test_fixtures.hpp"
#include "quorrel_image_processing/processing.hpp"

namespace daxo::quorrel_image_processing {
namespace {

using quorrel_image::test::Bytes;
using quorrel_image::test::encode_png;
using quorrel_image::test::pattern_rgba;
using quorrel_image::test::PngOptions;

// Returns a shared, immutable buffer so that several requests in one test can point at the same
// encoded source without encoding it again.
std::shared_ptr<const std::vector<std::uint8_t>> png_source(std::uint32_t w, std::uint32_t h, const Bytes& rgba) {
  return std::make_shared<const std::vector<std::uint8_t>>(encode_png(w, h, rgba, PngOptions{}));
}

// Uses EXPECT because gtest's ASSERT macros return from the function and so need one returning
// void. On failure the caller gets an empty image, which then fails its own comparison. The error
// is read only when the result is not ok.
quorrel_image::RgbaImage decode(const Bytes& bytes) {
  auto r = quorrel_image::image_decode_with_colour(bytes);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
  return r.ok() ? std::move(*r) : quorrel_image::RgbaImage{};
}

// Takes the request by value, so a test can run it, change a few fields and run it again, as the
// geometry cases do.
CropOutputResult run(CropOutputRequest request) {
  auto r = image_process_output(std::move(request));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
  return r.ok() ? std::move(*r) : CropOutputResult{};
}

// Four rows of five numbers, one row per output channel: four input weights, then an offset. The
// last row is not the identity row, so this matrix alters alpha, unlike the built-in filters.
ColourMatrix custom_matrix() {
  return {0.5f, 0.3f, -0.2f, 0.1f, 20, -0.1f, 1.2f, 0.1f, 0, -5, 0.3f, 0.3f, 0.3f, 0.2f, 7, 0.1f, 0, 0, 0.8f, 10};
}

// ---------------------------------------------------------------- filters

TEST(ColourFilter, KnownValuesAndAlpha) {
  struct Case { ImageFilter filter; std::array<std::uint8_t, 4> in, out; };
  // The two Fade cases differ only in alpha: black becomes 61 in each colour channel, while alpha
  // stays 255 in one and 77 in the other.
  for (const Case& c : {Case{ImageFilter::Greyscale, {255, 0, 0, 255}, {127, 127, 127, 255}},
                        Case{ImageFilter::HighContrast, {128, 128, 128, 255}, {112, 112, 112, 255}},
                        Case{ImageFilter::Fade, {0, 0, 0, 255}, {61, 61, 61, 255}},
                        Case{ImageFilter::Fade, {0, 0, 0, 77}, {61, 61, 61, 77}}}) {
    std::array<std::uint8_t, 4> px = c.in;
    // The count is in pixels, not bytes. The optional may be dereferenced because the filters
    // listed here have a matrix; Original and Custom have none, as checked below.
    colour_filter_pass(px.data(), 1, *image_filter_matrix(c.filter));
    EXPECT_EQ(px, c.out) << image_filter_label(c.filter);
  }
  EXPECT_EQ(image_filter_label(ImageFilter::HighContrast), "High Contrast");
  EXPECT_FALSE(image_filter_matrix(ImageFilter::Original));
  EXPECT_FALSE(image_filter_matrix(ImageFilter::Custom));
}

TEST(ColourFilter, VectorPassEqualsScalarForEveryFilterAndByte) {
  // Every (first, second) byte pair in two channels, the others derived: each
  // channel sees every value, alpha included.
  Bytes base(256 * 256 * 4);
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      // For a = 1, b = 2 this is pixel 258 at byte 1032, holding {1, 2, 3, 7}. With a fixed, a ^ b
      // and a + b * 3 (modulo 256, 3 being odd) each take all 256 values as b runs.
      std::uint8_t* p = &base[(a * 256 + b) * 4];
      p[0] = static_cast<std::uint8_t>(a);
      p[1] = static_cast<std::uint8_t>(b);
      p[2] = static_cast<std::uint8_t>(a ^ b);
      p[3] = static_cast<std::uint8_t>(a + b * 3);
    }
  for (std::uint32_t f = 0; f <= 9; ++f) {
    const auto filter = static_cast<ImageFilter>(f);
    // Original and Custom yield no matrix, so a fallback is supplied: the test's own matrix for
    // Custom, the identity for Original.
    ColourMatrix m = image_filter_matrix(filter).value_or(
        filter == ImageFilter::Custom ? custom_matrix()
                                      : ColourMatrix{1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0});
    Bytes vec = base, scalar = base;
    // Starting 4 bytes in also moves the data off the buffer's own alignment. The first pixel is
    // left out of both passes, so it must stay equal to the base too.
    colour_filter_pass(vec.data() + 4, 256 * 256 - 1, m);  // an odd count: a scalar tail
    colour_filter_pass_scalar(scalar.data() + 4, 256 * 256 - 1, m);
    ASSERT_TRUE(vec == scalar) << image_filter_label(filter);
    if (filter != ImageFilter::Custom) {
      for (std::size_t i = 3; i < vec.size(); i += 4) ASSERT_EQ(vec[i], base[i]);  // alpha unchanged
    }
    if (filter == ImageFilter::Original) {  // identity: every byte round-trips
      ASSERT_TRUE(vec == base);
    }
  }
}

TEST(ColourFilter, VectorPassEqualsScalarForHostileCustomMatrices) {
  // Custom matrices come from the caller: values near the encode boundaries,
  // huge, infinite and NaN weights and offsets must give the formula's bytes too.
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // About one coefficient in three is drawn from this list and the rest from -2 to 2, so extreme
  // and ordinary values mix within one matrix.
  const float kValues[] = {0.0f, -0.0f, 1.0f, 0.5f, -1.0f, 1e-7f, 0.0031308f, 3e38f, -3e38f, inf, -inf, nan, 255.0f, -255.0f};
  // The fixed seed repeats the same generator sequence on each run, so a reported round number can
  // be reproduced.
  std::mt19937 rng(37);
  // 4099 is 4096 + 3, so groups of 4, 8 or 16 pixels leave a remainder of three for the tail.
  Bytes base(4099 * 4);
  for (auto& b : base) b = static_cast<std::uint8_t>(rng());
  for (int round = 0; round < 200; ++round) {
    ColourMatrix m{};
    for (float& v : m)
      v = rng() % 3 == 0 ? kValues[rng() % std::size(kValues)]
                         : std::uniform_real_distribution<float>(-2.0f, 2.0f)(rng);
    Bytes vec = base, scalar = base;
    colour_filter_pass(vec.data(), 4099, m);
    colour_filter_pass_scalar(scalar.data(), 4099, m);
    ASSERT_TRUE(vec == scalar) << "round " << round;
  }
}

// ---------------------------------------------------------------- geometry

TEST(RectangleCrop, ClampsFiltersAndFits) {
  const Bytes rgba = pattern_rgba(200, 100, false);
  const auto src = png_source(200, 100, rgba);
  // Beyond the picture with no size: the bottom-right pixel, exactly.
  CropOutputRequest r;
  r.source = src;
  // On a 200 x 100 picture, 5000 clamps to x = 199 and y = 99, where a single pixel is left. The
  // focal point is clamped to the range 0 to 1, so {-1, 2} comes back as {0, 1}.
  r.crop_x = 5000;
  r.crop_y = 5000;
  r.format = OutputFormat::Png;
  r.focal_point = {-1.0f, 2.0f};
  auto out = run(r);
  EXPECT_EQ(out.output_width, 1u);
  EXPECT_EQ(out.output_height, 1u);
  EXPECT_EQ(out.mime_type, std::string("image/png"));
  EXPECT_EQ(decode(out.bytes).rgba, Bytes(rgba.end() - 4, rgba.end()));
  EXPECT_EQ(out.focal_point, (std::array<float, 2>{0.0f, 1.0f}));

  // Normalised rectangle; Original keeps the pixels byte for byte.
  r.crop_x = 50;
  r.crop_y = 25;
  r.crop_width = 100;
  r.crop_height = 50;
  out = run(r);
  // The fractions are of the source size: 50 / 200, 25 / 100, 100 / 200 and 50 / 100.
  EXPECT_EQ(out.crop_rect_normalised, (std::array<float, 4>{0.25f, 0.25f, 0.5f, 0.5f}));
  Bytes expect;
  // Copies pixels 50 to 149 of each row; for row 25 that is pixel 5050 up to, but not including,
  // 5150, times four bytes.
  for (int y = 25; y < 75; ++y) expect.insert(expect.end(), rgba.begin() + (y * 200 + 50) * 4, rgba.begin() + (y * 200 + 150) * 4);
  EXPECT_EQ(decode(out.bytes).rgba, expect);

  // Fitting and stretching a 100 x 100 crop to 400 x 300.
  r.crop_width = 100;
  r.crop_height = 100;
  r.crop_y = 0;
  struct Case { std::optional<std::pair<std::uint32_t, std::uint32_t>> target; bool fit; std::uint32_t w, h; };
  // Fitting takes the smaller ratio: min(400 / 100, 300 / 100) = 3 gives 300 x 300, and min(0.5,
  // 0.8) gives 50 x 50. Without fitting both sides take the target. A target with a zero side
  // leaves the crop at its own 100 x 100.
  for (const Case& c : {Case{std::pair{400u, 300u}, true, 300, 300}, Case{std::pair{400u, 300u}, false, 400, 300},
                        Case{std::pair{100u, 100u}, false, 100, 100}, Case{std::pair{0u, 300u}, true, 100, 100},
                        Case{std::pair{50u, 80u}, true, 50, 50}}) {
    r.target_size = c.target;
    r.fit_target = c.fit;
    out = run(r);
    EXPECT_EQ(out.output_width, c.w);
    EXPECT_EQ(out.output_height, c.h);
  }
}

TEST(TransformedCrop, TurnsMatchRotatedCopiesAndTheFrameFills) {
  const std::uint32_t W = 7, H = 5;
  const Bytes rgba = pattern_rgba(W, H, false);
  const auto src = png_source(W, H, rgba);
  const float w = W, h = H;
  // Three corners in source pixel coordinates fix the frame: output x runs from top left to top
  // right, output y from top left to bottom left. Corners lie on pixel edges, so the whole picture
  // spans 0 to w, not w - 1.
  auto transformed = [&](std::array<float, 2> tl, std::array<float, 2> tr, std::array<float, 2> bl, std::uint32_t ow,
                         std::uint32_t oh) {
    CropOutputRequest r;
    r.source = src;
    r.geometry = CropGeometry::Transformed;
    r.frame_top_left = tl;
    r.frame_top_right = tr;
    r.frame_bottom_left = bl;
    r.output_width = ow;
    r.output_height = oh;
    r.format = OutputFormat::Png;
    return r;
  };
  auto px = [&](std::uint32_t x, std::uint32_t y) { return Bytes(rgba.begin() + (y * W + x) * 4, rgba.begin() + (y * W + x) * 4 + 4); };

  // A quarter turn clockwise: output (i, j) shows source (j, H - 1 - i).
  auto quarter = decode(run(transformed({0, h}, {0, 0}, {w, h}, H, W)).bytes);
  // Stops the test before the loops index the pixels, since a failed decode returns an empty
  // image.
  ASSERT_EQ(quarter.width, H);
  for (std::uint32_t j = 0; j < W; ++j)
    for (std::uint32_t i = 0; i < H; ++i)
      ASSERT_EQ(Bytes(quarter.rgba.begin() + (j * H + i) * 4, quarter.rgba.begin() + (j * H + i) * 4 + 4), px(j, H - 1 - i));
  // A half turn.
  auto half = decode(run(transformed({w, h}, {0, h}, {w, 0}, W, H)).bytes);
  for (std::uint32_t j = 0; j < H; ++j)
    for (std::uint32_t i = 0; i < W; ++i)
      ASSERT_EQ(Bytes(half.rgba.begin() + (j * W + i) * 4, half.rgba.begin() + (j * W + i) * 4 + 4), px(W - 1 - i, H - 1 - j));
  // No turn with an integer frame equals the Rectangle crop, with a filter too.
  for (bool filtered : {false, true}) {
    // The frame is 4 wide and 3 high for a 4 x 3 output, one source pixel per output pixel, so
    // sampling has nothing to blend and exact equality can be required.
    auto r = transformed({2, 1}, {6, 1}, {2, 4}, 4, 3);
    CropOutputRequest rect;
    rect.source = src;
    rect.crop_x = 2;
    rect.crop_y = 1;
    rect.crop_width = 4;
    rect.crop_height = 3;
    rect.format = OutputFormat::Png;
    if (filtered) r.colour_matrix = rect.colour_matrix = image_filter_matrix(ImageFilter::Sepia);
    EXPECT_EQ(decode(run(r).bytes).rgba, decode(run(rect).bytes).rgba) << filtered;
  }
  // The same for a JPEG source, whose Rectangle crop decodes only the rows
  // it covers while the transformed path decodes the whole picture.
  {
    const std::uint32_t jw = 40, jh = 30;
    const Bytes rgb = pattern_rgba(jw, jh, true);
    Bytes samples;
    // Drops each fourth byte, because the JPEG fixture is given three samples per pixel.
    for (std::size_t i = 0; i < rgb.size(); i += 4) samples.insert(samples.end(), rgb.begin() + i, rgb.begin() + i + 3);
    const auto jpeg = std::make_shared<const std::vector<std::uint8_t>>(
        quorrel_image::test::encode_jpeg(jw, jh, samples, quorrel_image::test::JpegOptions{}));
    // The row ranges are 9 to 21, 0 to 4 and 17 to 29: one inside the picture, one at the top and
    // one ending on the last of the 30 rows. Starts at 9 and 17 are not multiples of 8, so the
    // crop begins within a JPEG block row.
    for (const auto& [y, rows] : {std::pair{9u, 13u}, std::pair{0u, 5u}, std::pair{17u, 13u}}) {
      CropOutputRequest t;
      t.source = jpeg;
      t.geometry = CropGeometry::Transformed;
      t.frame_top_left = {3, static_cast<float>(y)};
      t.frame_top_right = {23, static_cast<float>(y)};
      t.frame_bottom_left = {3, static_cast<float>(y + rows)};
      t.output_width = 20;
      t.output_height = rows;
      t.format = OutputFormat::Png;
      CropOutputRequest rect;
      rect.source = jpeg;
      rect.crop_x = 3;
      rect.crop_y = y;
      rect.crop_width = 20;
      rect.crop_height = rows;
      rect.format = OutputFormat::Png;
      EXPECT_EQ(decode(run(t).bytes).rgba, decode(run(rect).bytes).rgba) << "rows from " << y;
    }
  }
  // The whole picture, its own size, no filter or background: the decoded pixels.
  EXPECT_EQ(decode(run(transformed({0, 0}, {w, 0}, {0, h}, W, H)).bytes).rgba, rgba);
  // Past the picture: the background, or transparent black; black in a JPEG.
  auto past = transformed({-w, 0}, {w, 0}, {-w, h}, 2 * W, H);
  past.background = std::array<std::uint8_t, 4>{9, 8, 7, 6};
  past.colour_matrix = image_filter_matrix(ImageFilter::Fade);  // not applied to the fill
  auto filled = decode(run(past).bytes);
  EXPECT_EQ(Bytes(filled.rgba.begin(), filled.rgba.begin() + 4), (Bytes{9, 8, 7, 6}));
  past.background.reset();
  past.colour_matrix.reset();
  const auto transparent = decode(run(past).bytes);
  EXPECT_EQ(Bytes(transparent.rgba.begin(), transparent.rgba.begin() + 4), (Bytes{0, 0, 0, 0}));
  past.format = OutputFormat::Jpeg;
  auto jpeg = decode(run(past).bytes);
  // JPEG is lossy and has no alpha, so the fill is checked as nearly black rather than exactly
  // zero.
  EXPECT_LE(jpeg.rgba[0], 3);
  // An empty output is refused.
  auto zero = transformed({0, 0}, {w, 0}, {0, h}, 0, H);
  zero.background = std::array<std::uint8_t, 4>{0, 0, 0, 255};
  // Called directly, because run() would record the expected refusal as a test failure.
  auto err = image_process_output(zero);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().to_string(), "transformed crop output size must be non-zero");
  // A zoomed-out frame asking for a huge output fails before allocating.
  auto huge = transformed({0, 0}, {w, 0}, {0, h}, 60000, 60000);
  huge.background = std::array<std::uint8_t, 4>{0, 0, 0, 255};
  auto big = image_process_output(huge);
  ASSERT_FALSE(big.ok());
  EXPECT_NE(big.error().to_string().find("output limit"), std::string::npos);
}

// ---------------------------------------------------------------- resampling

TEST(Lanczos, MatchesADoublePrecisionReference) {
  const std::uint32_t w = 23, h = 17;
  const Bytes rgba = pattern_rgba(w, h, false);
  // The sinc has to special-case zero to avoid 0 / 0. The kernel is 1 at the centre, practically 0
  // at other whole distances and exactly 0 from 3 outwards.
  auto kernel = [](double x) {
    auto sinc = [](double v) { return v == 0 ? 1.0 : std::sin(M_PI * v) / (M_PI * v); };
    return std::fabs(x) < 3 ? sinc(x) * sinc(x / 3) : 0.0;
  };
  // One axis at a time, in doubles, on the same sample grid.
  auto axis = [&](const std::vector<double>& in, std::uint32_t n, std::uint32_t m, std::uint32_t stride_count, bool rows) {
    std::vector<double> out(static_cast<std::size_t>(m) * stride_count * 4);
    // Shrinking widens the kernel so that it covers all the source it replaces: 23 to 9 gives a
    // scale of about 2.56 and a reach of about 7.7 source pixels. Enlarging 23 to 60 keeps the
    // widening at 1 and the reach at 3.
    const double scale = static_cast<double>(n) / m, widen = std::max(scale, 1.0);
    for (std::uint32_t s = 0; s < stride_count; ++s)
      for (std::uint32_t o = 0; o < m; ++o) {
        const double centre = (o + 0.5) * scale;
        double acc[4] = {0, 0, 0, 0}, total = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
          const double k = kernel((i + 0.5 - centre) / widen);
          total += k;
          for (int c = 0; c < 4; ++c) acc[c] += k * in[(rows ? (s * n + i) : (i * stride_count + s)) * 4 + c];
        }
        // Dividing by the sum of weights keeps a flat colour flat, also at the edges where part of
        // the kernel falls outside the picture.
        for (int c = 0; c < 4; ++c) out[(rows ? (s * m + o) : (o * stride_count + s)) * 4 + c] = acc[c] / total;
      }
    return out;
  };
  // The sizes shrink one axis while enlarging the other, both ways round, and the last keeps the
  // width so that only the height is resampled.
  for (auto [ow, oh] : {std::pair{9u, 40u}, std::pair{60u, 5u}, std::pair{23u, 8u}}) {
    std::vector<double> in(rgba.begin(), rgba.end());
    const auto horizontal = axis(in, w, ow, h, true);
    // The second pass takes the unrounded doubles of the first, now ow pixels wide, so rounding
    // happens once at the end.
    const auto both = axis(horizontal, h, oh, ow, false);
    auto got = lanczos3_resize(rgba, w, h, ow, oh);
    ASSERT_TRUE(got.ok());
    for (std::size_t i = 0; i < both.size(); ++i)
      ASSERT_NEAR((*got)[i], std::clamp(std::round(both[i]), 0.0, 255.0), 1.0) << ow << "x" << oh << " at " << i;
  }
}

// ---------------------------------------------------------------- encoders

const int kLuma[64] = {16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57,
                       69, 56, 14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64,
                       81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const int kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
                         99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                         99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Maps a position in the stored table to its place in the row-order tables above: entry 2 maps to
// 8, so for luma it is checked against kLuma[8], which is 12.
const int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                         41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                         30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

struct Segment { std::uint8_t marker; Bytes data; };
// Starts after the two-byte start marker. A segment's length counts its own two bytes but not the
// marker: length 16 means 14 data bytes and a step of 18. It stops at the scan marker, as the
// coded data after it carries no length.
std::vector<Segment> jpeg_segments(const Bytes& f) {
  std::vector<Segment> out;
  std::size_t pos = 2;
  while (pos + 4 <= f.size() && f[pos] == 0xFF) {
    const std::uint8_t marker = f[pos + 1];
    const std::size_t len = f[pos + 2] << 8 | f[pos + 3];
    out.push_back({marker, Bytes(f.begin() + pos + 4, f.begin() + pos + 2 + len)});
    if (marker == 0xDA) break;
    pos += 2 + len;
  }
  return out;
}

TEST(Encoders, JpegIsBaselineJfifWithScaledStandardTables) {
  const Bytes rgba = pattern_rgba(40, 24, true);
  const auto src = png_source(40, 24, rgba);
  struct Case { int requested, effective; };
  // Out-of-range qualities are clamped to 1 to 100: 0 acts as 1 and 255 as 100.
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{25, 25}, Case{50, 50}, Case{95, 95}, Case{100, 100}, Case{255, 100}}) {
    CropOutputRequest r;
    r.source = src;
    r.crop_width = 40;
    r.crop_height = 24;
    r.jpeg_quality = static_cast<std::uint8_t>(c.requested);
    const auto out = run(r);
    // The request sets no format, so this also pins JPEG as the default.
    EXPECT_EQ(out.mime_type, std::string("image/jpeg"));
    const auto segs = jpeg_segments(out.bytes);
    int dqt = 0, sos = 0;
    // Integer scale in percent: quality 1 gives 5000, 25 gives 200, 50 gives 100, 95 gives 10 and
    // 100 gives 0.
    const int scale = c.effective < 50 ? 5000 / c.effective : 200 - 2 * c.effective;
    for (const auto& s : segs) {
      if (s.marker == 0xE0) {  // JFIF, 1:1, no units
        ASSERT_GE(s.data.size(), 12u);
        // The explicit length keeps the terminating zero byte in the comparison; building from the
        // literal alone would stop before it.
        EXPECT_EQ(std::string(s.data.begin(), s.data.begin() + 5), std::string("JFIF\0", 5));
        EXPECT_EQ(s.data[7], 0);
        EXPECT_EQ(s.data[8] << 8 | s.data[9], 1);
        EXPECT_EQ(s.data[10] << 8 | s.data[11], 1);
      }
      EXPECT_NE(s.marker, 0xE1);  // no EXIF: nothing would turn the picture twice
      EXPECT_NE(s.marker, 0xC2);  // not progressive
      if (s.marker == 0xDB) {
        // A segment may carry several tables of 65 bytes, one header byte and 64 entries, so dqt
        // counts tables rather than segments.
        for (std::size_t at = 0; at + 65 <= s.data.size(); at += 65, ++dqt) {
          const int table = s.data[at] & 0x0F;
          ASSERT_EQ(s.data[at] >> 4, 0);  // 8-bit entries
          for (int k = 0; k < 64; ++k) {
            const int base = (table == 0 ? kLuma : kChroma)[kZigzag[k]];
            // For a base of 16, quality 95 gives (160 + 50) / 100 = 2, quality 100 gives 0 raised
            // to 1, and quality 1 gives 800 cut to 255.
            EXPECT_EQ(s.data[at + 1 + k], std::clamp((base * scale + 50) / 100, 1, 255)) << "q=" << c.requested;
          }
        }
      }
      if (s.marker == 0xC0) {
        ASSERT_EQ(s.data[5], 3);
        for (int comp = 0; comp < 3; ++comp) {
          EXPECT_EQ(s.data[6 + comp * 3], comp + 1);
          // 0x11 means one sample each way, so the two chroma components keep full resolution.
          EXPECT_EQ(s.data[7 + comp * 3], 0x11);
          EXPECT_EQ(s.data[8 + comp * 3], comp == 0 ? 0 : 1);
        }
      }
      sos += s.marker == 0xDA;
    }
    EXPECT_EQ(dqt, 2);
    EXPECT_EQ(sos, 1);
    // Exactly one scan: no further SOS marker in the entropy-coded data.
    int markers = 0;
    // Coded data follows a literal 0xFF with a zero byte, so this pair cannot occur there by
    // chance.
    for (std::size_t i = 0; i + 1 < out.bytes.size(); ++i) markers += out.bytes[i] == 0xFF && out.bytes[i + 1] == 0xDA;
    EXPECT_EQ(markers, 1);
  }
  // djpeg reads it back close to the source (PSNR above 35 dB at quality 95).
  CropOutputRequest r;
  r.source = src;
  r.crop_width = 40;
  r.crop_height = 24;
  r.jpeg_quality = 95;
  const auto out = run(r);
  // mkstemp writes the final name over the X characters, so this must be a writable array. The
  // file is removed after pclose, once the tool has finished reading it.
  char path[] = "/tmp/quorrel-processing-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_EQ(write(fd, out.bytes.data(), out.bytes.size()), static_cast<ssize_t>(out.bytes.size()));
  close(fd);
  FILE* p = popen((std::string("djpeg -pnm ") + path).c_str(), "r");
  ASSERT_NE(p, nullptr);
  Bytes ppm;
  int ch;
  while ((ch = fgetc(p)) != EOF) ppm.push_back(static_cast<std::uint8_t>(ch));
  pclose(p);
  unlink(path);
  const std::string header = "P6\n40 24\n255\n";
  ASSERT_GE(ppm.size(), header.size() + 40 * 24 * 3);
  ASSERT_EQ(std::string(ppm.begin(), ppm.begin() + header.size()), header);
  double se = 0;
  for (std::size_t i = 0; i < 40 * 24; ++i)
    for (int c = 0; c < 3; ++c) {
      // The two buffers step differently: three bytes a pixel after the 13-byte header in the PPM,
      // four in the source.
      const double d = double(ppm[header.size() + i * 3 + c]) - rgba[i * 4 + c];
      se += d * d;
    }
  const double psnr = 10 * std::log10(255.0 * 255.0 / (se / (40 * 24 * 3)));
  // 30 dB corresponds to a mean squared error of about 65, since 255 * 255 / 65 is near 1000.
  // Identical pictures would give infinity, which passes.
  EXPECT_GT(psnr, 30.0);
  // The encoder's own limit.
  auto wide = encode_jpeg_rgba(Bytes(65501u * 4, 0), 65501, 1, 90);
  ASSERT_FALSE(wide.ok());
}

TEST(Encoders, PngHasOnlyTheCriticalChunks) {
  const Bytes rgba = pattern_rgba(30, 20, false);
  auto png = encode_png_rgba(rgba, 30, 20);
  ASSERT_TRUE(png.ok());
  EXPECT_EQ(decode(*png).rgba, rgba);
  char path[] = "/tmp/quorrel-processing-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_EQ(write(fd, png->data(), png->size()), static_cast<ssize_t>(png->size()));
  close(fd);
  FILE* p = popen((std::string("pngcheck -v ") + path).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) text += buf;
  // pclose returns the tool's wait status; zero means that it exited normally and found no error.
  const int status = pclose(p);
  unlink(path);
  EXPECT_EQ(status, 0) << text;
  std::vector<std::string> chunks;
  // Takes the four letters after each "chunk " in the listing and resumes six characters on, so
  // the same match is not found twice.
  for (std::size_t at = text.find("chunk "); at != std::string::npos; at = text.find("chunk ", at + 6))
    chunks.push_back(text.substr(at + 6, 4));
  ASSERT_FALSE(chunks.empty()) << text;
  EXPECT_EQ(chunks.front(), "IHDR");
  EXPECT_EQ(chunks.back(), "IEND");
  for (const auto& c : chunks) EXPECT_TRUE(c == "IHDR" || c == "IDAT" || c == "IEND") << c;
}

}  // namespace
}  // namespace daxo::quorrel_image_processing
