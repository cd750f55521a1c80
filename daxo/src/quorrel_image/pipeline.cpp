/*
 * Turns encoded image bytes into upright RGBA pixels: the whole picture, a band of rows, or a copy
 * shrunk to a size bound. Whole-picture paths run through image_decode_with_colour, which picks a
 * decoder from the leading bytes, applies an embedded colour profile and then the stored
 * orientation. The entry points that return a SharedImage go one step further and premultiply
 * alpha last. Decoding errors are passed up as a Result by the step that met them; the two
 * averaging functions answer unusable sizes with an empty vector. No state is kept between calls.
 */
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "quorrel_base/log.hpp"
#include "quorrel_image/decoders.hpp"
#include "quorrel_image/exif.hpp"
#include "quorrel_image/image.hpp"
#include "quorrel_image_colour/icc.hpp"
#include "quorrel_image_colour/numbers.hpp"
#include "quorrel_image_colour/srgb.hpp"

namespace daxo::quorrel_image {

namespace detail {

// Tests the dimensions against a pixel cap and against a byte budget that the caller may have
// lowered. At 4 bytes per pixel, 4000 x 3000 is 12,000,000 pixels and needs a budget of 48,000,000
// bytes. A size exactly at either limit passes.
Status check_decode_size(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel,
                         const DecodeBudget& budget) {
  const std::uint64_t pixels = width * height;  // each side fits 32 bits: no overflow
  // A zero side makes the product 0, which would slip under both limits below, so it needs its own
  // test.
  if (width == 0 || height == 0) return make_error_static("image has no pixels");
  // The pixel cap comes first: the byte product in this condition is only evaluated for a count
  // within the cap.
  if (pixels > kMaxImagePixels || pixels * bytes_per_pixel > budget.budget) {
    return make_error_owned("image too large: " + std::to_string(width) + " x " + std::to_string(height) +
                            " needs " + std::to_string(pixels * bytes_per_pixel) +
                            " bytes, above the decode limit of " + std::to_string(kDecodeAllocationLimit) + " bytes");
  }
  return {};
}

}  // namespace detail

namespace {

// Uses the monotonic clock, so a change of the system time during a decode cannot distort the
// result or make it negative.
double elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string ms_text(double ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", ms);
  return buf;
}

// The length test runs before memcmp, so a short input simply fails to match. The length n is
// passed in because some signatures contain a zero byte, where strlen would stop early.
bool magic(std::span<const std::uint8_t> b, std::size_t at, const char* m, std::size_t n) {
  return b.size() >= at + n && std::memcmp(b.data() + at, m, n) == 0;
}

}  // namespace

Result<ImageFormat> image_sniff_format(std::span<const std::uint8_t> b) {
  if (magic(b, 0, "\x89PNG\r\n\x1a\n", 8)) return ImageFormat::Png;
  if (magic(b, 0, "\xFF\xD8\xFF", 3)) return ImageFormat::Jpeg;
  // RIFF also wraps other content such as WAV audio, so the form type at offset 8 has to match
  // too; the four bytes between are the file size and vary.
  if (magic(b, 0, "RIFF", 4) && magic(b, 8, "WEBP", 4)) return ImageFormat::Webp;
  // Two letters are a weak signature, so a minimum length is demanded as well.
  if (magic(b, 0, "BM", 2) && b.size() >= 18) return ImageFormat::Bmp;
  if (magic(b, 0, "GIF87a", 6) || magic(b, 0, "GIF89a", 6)) return ImageFormat::Gif;
  // The letters give the byte order, and the 42 that follows is stored in that order: 2A 00 after
  // II, 00 2A after MM.
  if (magic(b, 0, "II*\0", 4) || magic(b, 0, "MM\0*", 4)) return ImageFormat::Tiff;
  return make_error_static("unsupported image format: the content is not PNG, JPEG, WebP, BMP, GIF or TIFF");
}

Result<RgbaImage> image_decode_with_colour(std::span<const std::uint8_t> bytes) {
  auto format = image_sniff_format(bytes);
  if (!format) return format.error();
  const std::uint16_t orientation = image_orientation(bytes, *format);
  // The turned copy exists beside the decoded image for a moment: it takes
  // its share of the budget before decoding starts.
  detail::DecodeBudget budget;
  if (orientation_turns(orientation)) budget.budget /= 2;
  // Result needs some initial value here. The sniffer only returns the six formats handled below,
  // so this error is replaced before it is tested.
  Result<detail::RawDecode> raw = make_error_static("unreachable");
  switch (*format) {
    case ImageFormat::Png: raw = detail::decode_png(bytes, budget); break;
    case ImageFormat::Jpeg: raw = detail::decode_jpeg(bytes, budget); break;
    case ImageFormat::Webp: raw = detail::decode_webp(bytes, budget); break;
    case ImageFormat::Bmp: raw = detail::decode_bmp(bytes, budget); break;
    case ImageFormat::Gif: raw = detail::decode_gif(bytes, budget); break;
    case ImageFormat::Tiff: raw = detail::decode_tiff(bytes, budget); break;
  }
  if (!raw) return raw.error();
  RgbaImage image = std::move(raw->image);
  // The profile has to be applied before the turn, while width and height still describe the
  // stored layout of the buffer. Without an embedded profile the decoded values are kept as they
  // are.
  if (!raw->icc.empty()) quorrel_image_colour::apply_icc_profile(image.rgba.data(), image.width, image.height, raw->icc);
  return apply_orientation(std::move(image), orientation);
}

// Decodes just the rows chosen by the picker where the format and orientation allow it, and
// otherwise the whole picture. Callers must therefore read the band's own fields to learn which
// rows they received.
Result<RgbaBand> image_decode_rows_with_colour(std::span<const std::uint8_t> bytes, const RowPicker& rows) {
  auto format = image_sniff_format(bytes);
  if (!format) return format.error();
  RgbaBand band;
  const std::uint16_t orientation = image_orientation(bytes, *format);
  // If the orientation turns the picture, a range of upright rows is no longer the same range of
  // stored rows, so such a JPEG takes the whole decode below.
  if (*format == ImageFormat::Jpeg && !orientation_turns(orientation)) {
    // Stored rows are upright rows: only the picked ones are decoded.
    auto raw = detail::decode_jpeg_rows(bytes, detail::DecodeBudget{}, rows);
    if (!raw) return raw.error();
    band.first_row = raw->first_row;
    band.full_width = raw->image.width;
    band.full_height = raw->full_height;
    band.image = std::move(raw->image);
    if (!raw->icc.empty())
      quorrel_image_colour::apply_icc_profile(band.image.rgba.data(), band.image.width, band.image.height, raw->icc);
    return band;
  }
  // The picker is not consulted on this path: the band's image is the entire upright picture, and
  // first_row stays as RgbaBand initialises it.
  auto whole = image_decode_with_colour(bytes);
  if (!whole) return whole.error();
  band.full_width = whole->width;
  band.full_height = whole->height;
  band.image = std::move(*whole);
  return band;
}

// Scales both sides by one ratio so that the longer side meets the bound. For 4000 x 3000 and a
// bound of 1000 the ratios are 0.25 and 0.333; the smaller wins and gives 1000 x 750.
void image_fit_size(std::uint32_t width, std::uint32_t height, std::uint32_t bound, std::uint32_t& out_width,
                    std::uint32_t& out_height) noexcept {
  out_width = std::max<std::uint32_t>(width, 1);
  out_height = std::max<std::uint32_t>(height, 1);
  // Pictures are never enlarged. One that already fits keeps its size, except that a zero side is
  // reported as 1.
  if (std::max(width, height) <= bound) return;
  using quorrel_image_colour::round_saturate;
  const double ratio = std::min(static_cast<double>(bound) / width, static_cast<double>(bound) / height);
  const double w = width * ratio, h = height * ratio;
  constexpr double kMax = 4294967295.0;
  if (std::round(w) > kMax) {
    out_width = 4294967295u;
    out_height = std::max<std::uint32_t>(1, round_saturate<std::uint32_t>(height * (kMax / width)));
  } else if (std::round(h) > kMax) {
    out_height = 4294967295u;
    out_width = std::max<std::uint32_t>(1, round_saturate<std::uint32_t>(width * (kMax / height)));
  } else {
    // A very thin picture can round to nothing: 10000 x 1 with a bound of 100 gives a height of
    // 0.01, which is lifted to 1.
    out_width = std::max<std::uint32_t>(1, round_saturate<std::uint32_t>(w));
    out_height = std::max<std::uint32_t>(1, round_saturate<std::uint32_t>(h));
  }
}

// Shrinks by averaging: each target pixel is the mean of a rectangle of source pixels, and the
// rectangles tile the source without gaps or overlap. Rows are summed in storage order, which
// needs only one line of accumulators.
std::vector<std::uint8_t> rgba_area_reduce(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t out_width, std::uint32_t out_height) {
  // Enlarging is refused because a target pixel could then cover no source pixel, which would make
  // the divisor n below zero.
  if (width == 0 || height == 0 || out_width == 0 || out_height == 0 || out_width > width || out_height > height ||
      rgba.size() != static_cast<std::size_t>(width) * height * 4)
    return {};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(out_width) * out_height * 4);
  // Source column span of each target column: [x0, x1), every source column in one span.
  std::vector<std::uint32_t> col_start(out_width + 1);
  // Reducing 5 columns to 2 gives the borders 0, 2 and 5, so the spans are 2 and 3 columns wide.
  // The product is formed in 64 bits because x * width can exceed 32.
  for (std::uint32_t x = 0; x <= out_width; ++x)
    col_start[x] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(x) * width / out_width);
  std::vector<std::uint64_t> sums(static_cast<std::size_t>(out_width) * 4);
  for (std::uint32_t ty = 0; ty < out_height; ++ty) {
    const std::uint32_t y0 = static_cast<std::uint32_t>(static_cast<std::uint64_t>(ty) * height / out_height);
    const std::uint32_t y1 = static_cast<std::uint32_t>(static_cast<std::uint64_t>(ty + 1) * height / out_height);
    // The accumulators are shared by all target rows and must start each one at zero.
    std::fill(sums.begin(), sums.end(), 0);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint8_t* row = rgba.data() + static_cast<std::size_t>(y) * width * 4;
      for (std::uint32_t tx = 0; tx < out_width; ++tx) {
        std::uint64_t* s = &sums[tx * 4];
        for (std::uint32_t x = col_start[tx]; x < col_start[tx + 1]; ++x) {
          s[0] += row[x * 4];
          s[1] += row[x * 4 + 1];
          s[2] += row[x * 4 + 2];
          s[3] += row[x * 4 + 3];
        }
      }
    }
    for (std::uint32_t tx = 0; tx < out_width; ++tx) {
      const std::uint64_t n = static_cast<std::uint64_t>(y1 - y0) * (col_start[tx + 1] - col_start[tx]);
      std::uint8_t* p = &out[(static_cast<std::size_t>(ty) * out_width + tx) * 4];
      // Adding n / 2 rounds to nearest instead of down: a sum of 5 over 2 pixels gives (5 + 1) / 2
      // = 3.
      for (int c = 0; c < 4; ++c) p[c] = static_cast<std::uint8_t>((sums[tx * 4 + c] + n / 2) / n);
    }
  }
  return out;
}

Result<FittedImage> image_decode_fit(std::span<const std::uint8_t> bytes, std::uint32_t bound) {
  const auto start = std::chrono::steady_clock::now();
  auto decoded = image_decode_with_colour(bytes);
  if (!decoded) return decoded.error();
  FittedImage fitted;
  fitted.source_width = decoded->width;
  fitted.source_height = decoded->height;
  std::uint32_t w = 0, h = 0;
  // A bound of 0 is treated as 1. The result is at most the source size on both sides, as
  // rgba_area_reduce requires.
  image_fit_size(decoded->width, decoded->height, std::max<std::uint32_t>(bound, 1), w, h);
  // An unchanged size lets the decoded pixels be moved into the result without resampling.
  if (w == decoded->width && h == decoded->height) {
    fitted.image = std::move(*decoded);
  } else {
    fitted.image.width = w;
    fitted.image.height = h;
    fitted.image.rgba = rgba_area_reduce(decoded->rgba, decoded->width, decoded->height, w, h);
  }
  DAXO_LOG(Info, kProcessingLogTarget,
           "image processing: decoded bytes=" + std::to_string(bytes.size()) + " source=" +
               std::to_string(fitted.source_width) + "x" + std::to_string(fitted.source_height) + " output=" +
               std::to_string(w) + "x" + std::to_string(h) + " elapsed_ms=" + ms_text(elapsed_ms(start)));
  return fitted;
}

namespace {
// Premultiplies in place and then hands the buffer over. It must run once per picture, since a
// second pass would multiply by alpha again.
Result<SharedImage> premultiplied_record(RgbaImage image) {
  quorrel_image_colour::premultiply_straight_linear(image.rgba.data(), image.rgba.size());
  return image_rgba8_from_pixels(image.width, image.height, 0, std::move(image.rgba));
}
}  // namespace

Result<SharedImage> image_decode_source(std::span<const std::uint8_t> bytes) {
  const auto start = std::chrono::steady_clock::now();
  auto decoded = image_decode_with_colour(bytes);
  if (!decoded) return decoded.error();
  // The size is read before the picture is moved away, because the log line needs it afterwards.
  const std::uint32_t w = decoded->width, h = decoded->height;
  auto record = premultiplied_record(std::move(*decoded));
  if (record)
    DAXO_LOG(Info, kProcessingLogTarget,
             "image processing: image source decoded bytes=" + std::to_string(bytes.size()) + " output=" +
                 std::to_string(w) + "x" + std::to_string(h) + " elapsed_ms=" + ms_text(elapsed_ms(start)));
  return record;
}

// Shrinks first and premultiplies afterwards, so the averaging works on the values from before
// premultiplication. A successful call logs twice: once in image_decode_fit and once here, with
// the bound as the caller gave it.
Result<SharedImage> image_decode_bounded(std::span<const std::uint8_t> bytes, std::uint32_t bound) {
  const auto start = std::chrono::steady_clock::now();
  auto fitted = image_decode_fit(bytes, bound);
  if (!fitted) return fitted.error();
  const std::uint32_t w = fitted->image.width, h = fitted->image.height;
  auto record = premultiplied_record(std::move(fitted->image));
  if (record)
    DAXO_LOG(Info, kProcessingLogTarget,
             "image processing: bounded image source decoded bytes=" + std::to_string(bytes.size()) + " original=" +
                 std::to_string(fitted->source_width) + "x" + std::to_string(fitted->source_height) + " output=" +
                 std::to_string(w) + "x" + std::to_string(h) + " max_dimension=" + std::to_string(bound) +
                 " elapsed_ms=" + ms_text(elapsed_ms(start)));
  return record;
}

// Averages whole n x n blocks. Leftover columns and rows at the right and bottom edges are
// dropped: a width of 10 with n = 3 gives 3 columns, and source column 9 is not used.
std::vector<std::uint8_t> rgba_downsample_box(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                              std::uint32_t height, std::uint32_t n) {
  // A factor of 1 returns a plain copy before width, height and the buffer size are looked at.
  if (n == 1) return {rgba.begin(), rgba.end()};
  if (n == 0 || width < n || height < n || rgba.size() != static_cast<std::uint64_t>(width) * height * 4) return {};
  const std::uint32_t ow = width / n, oh = height / n;
  const std::uint64_t area = static_cast<std::uint64_t>(n) * n;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(ow) * oh * 4);
  for (std::uint32_t oy = 0; oy < oh; ++oy)
    for (std::uint32_t ox = 0; ox < ow; ++ox)
      for (int c = 0; c < 4; ++c) {
        std::uint64_t sum = 0;
        for (std::uint32_t dy = 0; dy < n; ++dy)
          for (std::uint32_t dx = 0; dx < n; ++dx)
            sum += rgba[((static_cast<std::size_t>(oy) * n + dy) * width + ox * n + dx) * 4 + c];
        out[(static_cast<std::size_t>(oy) * ow + ox) * 4 + c] = static_cast<std::uint8_t>((sum + area / 2) / area);
      }
  return out;
}

}  // namespace daxo::quorrel_image
