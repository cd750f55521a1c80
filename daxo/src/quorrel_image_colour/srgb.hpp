// sRGB transfer functions and premultiplication in linear light.
#pragma once

#include <cstddef>
#include <cstdint>

namespace daxo::quorrel_image_colour {

// The sRGB transfer curve on unit values, in double precision.
double srgb_decode(double v) noexcept;
double srgb_encode(double l) noexcept;

// Linear value of each byte (the decode table).
const float* srgb_decode_table() noexcept;

// Premultiplication from sRGB-premultiplied input (rasterised icons and
// animation frames), in place, in whole 4-byte pixels: alpha 255 stays,
// alpha 0 clears the colour, otherwise each channel c becomes
// encode(decode(min(c / a, 1)) × a). Runs through an exact 256 × 256 table
// built once from the formula.
void image_premultiply_linear(std::uint8_t* pixels, std::size_t len) noexcept;

// Premultiplication from straight alpha (decoded pictures), in place, in
// whole 4-byte pixels: alpha 255 stays, otherwise each channel c becomes
// encode(decode(c) × a) (alpha 0 gives black). Same exact-table approach.
void premultiply_straight_linear(std::uint8_t* pixels, std::size_t len) noexcept;
std::uint8_t straight_premultiplied_channel_reference(std::uint8_t c, std::uint8_t a) noexcept;

// The formula behind `image_premultiply_linear` for one channel; the table's
// reference.
std::uint8_t premultiplied_channel_reference(std::uint8_t c, std::uint8_t a) noexcept;

}  // namespace daxo::quorrel_image_colour
