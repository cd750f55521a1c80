/*
 * Converts between sRGB and linear light and scales colour by alpha in linear light. The two
 * reference formulas do the arithmetic for one channel; table_of runs one of them over each pair
 * of alpha and colour on first use, and apply_table then needs just three lookups for a pixel that
 * is not opaque. The two premultiply calls differ only in which formula fills their table, so a
 * change to a formula changes their output too.
 */
#include "quorrel_image_colour/srgb.hpp"

#include <array>
#include <cmath>

#include "quorrel_image_colour/numbers.hpp"

namespace daxo::quorrel_image_colour {

double srgb_decode(double v) noexcept {
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double srgb_encode(double l) noexcept {
  return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
}

const float* srgb_decode_table() noexcept {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<float>(srgb_decode(i / 255.0));
    return t;
  }();
  return table.data();
}

std::uint8_t premultiplied_channel_reference(std::uint8_t c, std::uint8_t a) noexcept {
  if (a == 255) return c;
  if (a == 0) return 0;
  const double af = a / 255.0;
  // Undoes the premultiplication done on sRGB values; the limit covers a colour above its alpha,
  // such as 200 with alpha 100. Colour 64 with alpha 128 gives 0.5 here, decodes to about 0.214,
  // scales to 0.107 and comes back as byte 92.
  const double straight = std::fmin(c / 255.0 / af, 1.0);
  const double l = std::fmin(std::fmax(srgb_decode(straight) * af, 0.0), 1.0);
  return unit_to_byte(std::fmin(std::fmax(srgb_encode(l), 0.0), 1.0));
}

std::uint8_t straight_premultiplied_channel_reference(std::uint8_t c, std::uint8_t a) noexcept {
  if (a == 255) return c;
  const double l = std::fmin(std::fmax(srgb_decode(c / 255.0) * (a / 255.0), 0.0), 1.0);
  return unit_to_byte(std::fmin(std::fmax(srgb_encode(l), 0.0), 1.0));
}

namespace {
using Table = std::array<std::uint8_t, 65536>;  // [a * 256 + c]

template <std::uint8_t (*Formula)(std::uint8_t, std::uint8_t)>
const std::uint8_t* table_of() noexcept {
  static const Table table = [] {
    Table t{};
    for (int a = 0; a < 256; ++a)
      for (int c = 0; c < 256; ++c) t[a * 256 + c] = Formula(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(a));
    return t;
  }();
  return table.data();
}

void apply_table(const std::uint8_t* table, std::uint8_t* pixels, std::size_t len) noexcept {
  if (pixels == nullptr) return;
  // A tail shorter than four bytes is left untouched.
  for (std::size_t i = 0; i + 4 <= len; i += 4) {
    const std::uint8_t a = pixels[i + 3];
    if (a == 255) continue;
    const std::uint8_t* row = table + static_cast<std::size_t>(a) * 256;
    pixels[i] = row[pixels[i]];
    pixels[i + 1] = row[pixels[i + 1]];
    pixels[i + 2] = row[pixels[i + 2]];
  }
}
}  // namespace

void premultiply_straight_linear(std::uint8_t* pixels, std::size_t len) noexcept {
  apply_table(table_of<straight_premultiplied_channel_reference>(), pixels, len);
}

void image_premultiply_linear(std::uint8_t* pixels, std::size_t len) noexcept {
  apply_table(table_of<premultiplied_channel_reference>(), pixels, len);
}

}  // namespace daxo::quorrel_image_colour
