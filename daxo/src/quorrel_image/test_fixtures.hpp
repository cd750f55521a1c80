// Picture files made by the tests themselves with the real encoders, and
// ICC profiles made with lcms2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace daxo::quorrel_image::test {

using Bytes = std::vector<std::uint8_t>;

// A deterministic RGBA pattern with varied colour and alpha.
Bytes pattern_rgba(std::uint32_t w, std::uint32_t h, bool opaque);

struct PngOptions {
  int colour_type = 6;  // libpng PNG_COLOR_TYPE_*
  int depth = 8;
  bool interlaced = false;
  Bytes icc;
  Bytes trns;  // palette alpha entries (colour type 3)
};
// `samples`: the raw samples for the colour type and depth (big-endian 16-bit),
// or palette indices with `palette` (RGB triples) for colour type 3.
Bytes encode_png(std::uint32_t w, std::uint32_t h, const Bytes& samples, const PngOptions& options,
                 const Bytes& palette = {});

struct JpegOptions {
  int components = 3;  // 1 grey, 3 RGB, 4 CMYK
  bool progressive = false;
  bool adobe_inverted = false;  // CMYK written the way Photoshop does
  int quality = 95;
  Bytes icc;
};
Bytes encode_jpeg(std::uint32_t w, std::uint32_t h, const Bytes& samples, const JpegOptions& options);

// Lossless WebP in an extended (VP8X) container with optional ICCP and EXIF chunks.
Bytes encode_webp_lossless(std::uint32_t w, std::uint32_t h, const Bytes& rgba, const Bytes& icc = {},
                           const Bytes& exif = {});

Bytes encode_gif(std::uint32_t w, std::uint32_t h, const Bytes& indices, const Bytes& palette_rgb,
                 int transparent, bool interlaced);

// 8-bit RGBA TIFF (unassociated alpha), optional profile and orientation tag.
Bytes encode_tiff(std::uint32_t w, std::uint32_t h, const Bytes& rgba, const Bytes& icc = {}, int orientation = 0);

Bytes encode_bmp24(std::uint32_t w, std::uint32_t h, const Bytes& rgba, bool top_down);

// An EXIF block (TIFF structure) with IFD0 holding only the orientation.
Bytes exif_block(std::uint16_t orientation, bool little_endian);
// The same block inserted into a file: JPEG APP1 after SOI, PNG eXIf after IHDR.
Bytes insert_jpeg_exif(const Bytes& jpeg, const Bytes& block);
Bytes insert_png_exif(const Bytes& png, const Bytes& block);

// ICC profiles.
Bytes profile_wide_rgb();      // wide-gamut primaries, gamma 2.2
Bytes profile_grey(double gamma);
Bytes profile_cmyk_link();     // a CMYK device link
Bytes profile_lab();

}  // namespace daxo::quorrel_image::test
