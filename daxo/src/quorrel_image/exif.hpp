// EXIF orientation: finding the tag in each container with our own
// bounds-checked reader of the TIFF structure, and turning the pixels.
#pragma once

#include <cstdint>
#include <span>

#include "quorrel_image/image.hpp"

namespace daxo::quorrel_image {

// Tag 0x0112 of IFD0 in a TIFF structure ("II*\0" or "MM\0*" header first);
// 0 when missing or when the block is broken in any way.
std::uint16_t exif_orientation_from_tiff(std::span<const std::uint8_t> tiff);

// The orientation of a file: JPEG APP1 "Exif", PNG eXIf, WebP EXIF, TIFF's
// own tag. 0 when there is none.
std::uint16_t image_orientation(std::span<const std::uint8_t> bytes, ImageFormat format);

// A RIFF chunk of a WebP file by its four-character code; empty when absent.
std::span<const std::uint8_t> webp_chunk(std::span<const std::uint8_t> bytes, const char* fourcc);

// True for the values that swap width and height (5..8).
inline bool orientation_swaps_sides(std::uint16_t o) noexcept { return o >= 5 && o <= 8; }
// True for the values that change the pixels (2..8).
inline bool orientation_turns(std::uint16_t o) noexcept { return o >= 2 && o <= 8; }

// Turns stored pixels upright for orientation `o` (2..8); others return the
// image unchanged.
RgbaImage apply_orientation(RgbaImage image, std::uint16_t o);

}  // namespace daxo::quorrel_image
