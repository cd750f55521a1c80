// Decoding pictures for display: format sniffing, the decoders, ICC colour
// correction, EXIF orientation, fitting to a bound, premultiplication in
// linear light and the shared image record the renderer draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "quorrel_base/error.hpp"
#include "quorrel_controller/paint_list.hpp"

namespace daxo::quorrel_image {

// The shared, immutable image record (one type across the program).
using SharedImage = std::shared_ptr<const quorrel_controller::DecodedImage>;

inline constexpr const char* kProcessingLogTarget = "daxo::quorrel_image_processing";

// Everything one decode holds at once (decoder buffers, the RGBA8 image, a
// turned copy) stays below this; it is checked from the header before any
// pixel buffer exists.
inline constexpr std::uint64_t kDecodeAllocationLimit = 536870912;  // 512 MiB
// The largest pixel count of a record (the controller's, which builds records).
using quorrel_controller::kMaxImagePixels;

enum class ImageFormat { Png, Jpeg, Webp, Bmp, Gif, Tiff };

// Straight-alpha, sRGB-encoded RGBA8, rows top to bottom without padding.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// `image_decode_fit`'s answer: the reduced pixels and both sizes.
struct FittedImage {
  RgbaImage image;
  std::uint32_t source_width = 0;   // upright
  std::uint32_t source_height = 0;
};

// The format by content, or an error for anything else.
Result<ImageFormat> image_sniff_format(std::span<const std::uint8_t> bytes);

// Decode plus the ICC step plus EXIF orientation (applied once, here).
Result<RgbaImage> image_decode_with_colour(std::span<const std::uint8_t> bytes);

// Whole rows of an upright picture: `image` holds rows
// [first_row, first_row + image.height) of a full_width × full_height picture.
struct RgbaBand {
  RgbaImage image;
  std::uint32_t first_row = 0;
  std::uint32_t full_width = 0;
  std::uint32_t full_height = 0;
};

// Picks the rows wanted, as (first, count), from the upright size.
using RowPicker = std::function<std::pair<std::uint32_t, std::uint32_t>(std::uint32_t width, std::uint32_t height)>;

// `image_decode_with_colour` for callers that need only some rows (a crop):
// an unturned JPEG decodes just the rows `rows` picks, clamped to the
// picture; every other source decodes whole and comes back as one band of
// all its rows. The bytes of the rows are the same either way.
Result<RgbaBand> image_decode_rows_with_colour(std::span<const std::uint8_t> bytes, const RowPicker& rows);

// Decode and reduce to fit bound × bound (area averaging); unpremultiplied.
Result<FittedImage> image_decode_fit(std::span<const std::uint8_t> bytes, std::uint32_t bound);

// Full-size record of kind 0 (premultiplied in linear light).
Result<SharedImage> image_decode_source(std::span<const std::uint8_t> bytes);
// The same, reduced to fit bound × bound first.
Result<SharedImage> image_decode_bounded(std::span<const std::uint8_t> bytes, std::uint32_t bound);

// Validates the size and builds a record with a fresh process-wide id.
// `kind`: 0 colour (premultiplied in linear light), 1 alpha mask. Built
// beside the record type so that every module making records uses it.
using quorrel_controller::image_rgba8_from_pixels;

// Integer-factor box reduction; empty for input it cannot reduce.
std::vector<std::uint8_t> rgba_downsample_box(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                              std::uint32_t height, std::uint32_t factor);

// The reduced size of width × height to fit bound × bound (halves away from
// zero, each side at least 1); unchanged when within the bound.
void image_fit_size(std::uint32_t width, std::uint32_t height, std::uint32_t bound, std::uint32_t& out_width,
                    std::uint32_t& out_height) noexcept;

// Area-averaging reduction: every source pixel counts in exactly one target
// pixel.
std::vector<std::uint8_t> rgba_area_reduce(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t out_width, std::uint32_t out_height);

}  // namespace daxo::quorrel_image
