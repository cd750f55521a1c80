// The container decoders behind `image_decode_with_colour`. Each decodes to
// straight RGBA8 within a byte budget checked from the header, and reports
// the embedded ICC profile. Internal to the module.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quorrel_image/image.hpp"

namespace daxo::quorrel_image::detail {

struct RawDecode {
  RgbaImage image;
  std::vector<std::uint8_t> icc;
  // `image` holds rows [first_row, first_row + image.height) of a picture
  // `full_height` rows high (the whole picture unless a band was asked for).
  std::uint32_t first_row = 0;
  std::uint32_t full_height = 0;
};

// Bytes the decode may hold besides the RGBA8 image: what the caller needs
// later (a turned copy) is reserved by lowering `budget`.
struct DecodeBudget {
  std::uint64_t budget = kDecodeAllocationLimit;
};

// Checks width × height against the record's cap and the budget, counting
// `bytes_per_pixel` for every pixel the decode holds at once.
Status check_decode_size(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel,
                         const DecodeBudget& budget);

Result<RawDecode> decode_png(std::span<const std::uint8_t> bytes, const DecodeBudget& budget);
Result<RawDecode> decode_jpeg(std::span<const std::uint8_t> bytes, const DecodeBudget& budget);
// Only the rows `rows` picks from the header's size; the rows above the band
// are skipped without colour conversion and decoding stops after the band.
Result<RawDecode> decode_jpeg_rows(std::span<const std::uint8_t> bytes, const DecodeBudget& budget,
                                   const RowPicker& rows);
Result<RawDecode> decode_webp(std::span<const std::uint8_t> bytes, const DecodeBudget& budget);
Result<RawDecode> decode_gif(std::span<const std::uint8_t> bytes, const DecodeBudget& budget);
Result<RawDecode> decode_tiff(std::span<const std::uint8_t> bytes, const DecodeBudget& budget);
Result<RawDecode> decode_bmp(std::span<const std::uint8_t> bytes, const DecodeBudget& budget);

// The ICC profile of a WebP file (its ICCP chunk), empty when none.
std::vector<std::uint8_t> webp_icc_profile(std::span<const std::uint8_t> bytes);

}  // namespace daxo::quorrel_image::detail
