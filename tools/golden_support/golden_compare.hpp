// The comparison of a drawing with a golden image, the one rule every golden
// test uses, and RGBA PNG files.
//
// The rule. Software rasterisers (lavapipe, llvmpipe) round differently on
// different x86-64 CPUs: their shaders are compiled for the machine's vector
// width and instruction set, and the reciprocal and square-root estimates
// differ between vendors. Such rounding moves a channel by a few steps, and
// now and then one lone pixel by more. A real change (an edge a pixel off,
// a wrong colour, a glyph missing) moves whole runs of neighbouring pixels.
// For each pixel, its difference is the largest of its four channels':
//   - at most kNoise (3/255): rounding, accepted anywhere and in any number;
//   - above kNoise up to kSpeckLimit (48/255): a speck, accepted only when
//     none of its eight neighbours also differs by more than kNoise, and only
//     while the image holds at most max_specks(pixel count) of them
//     (4, or one in 10,000 pixels when that is more);
//   - anything else fails: a pixel beyond kSpeckLimit, or two neighbouring
//     pixels beyond kNoise.
// The same rule holds between back ends: GL drawings are compared with the
// Vulkan goldens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace daxo::golden {

inline constexpr int kNoise = 3;
inline constexpr int kSpeckLimit = 48;
std::size_t max_specks(std::size_t pixels);

struct ImageDifference {
  std::size_t pixels = 0;     // pixels compared
  std::size_t noisy = 0;      // differing by 1..kNoise
  std::size_t specks = 0;     // above kNoise, no neighbour above kNoise
  std::size_t clustered = 0;  // above kNoise with a neighbour also above
  std::size_t too_far = 0;    // above kSpeckLimit (counted among the two before too)
  int worst = 0;              // the largest channel difference
  std::uint32_t worst_x = 0, worst_y = 0;

  bool accepted() const { return clustered == 0 && too_far == 0 && specks <= max_specks(pixels); }
  // One line: what differs and where the worst pixel is.
  std::string describe() const;
};

// `want` and `got` are RGBA, top row first, width × height pixels each.
ImageDifference measure_difference(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& want,
                                   const std::vector<std::uint8_t>& got);

bool write_png_rgba(const std::string& path, std::uint32_t width, std::uint32_t height,
                    const std::vector<std::uint8_t>& pixels);
bool read_png_rgba(const std::string& path, std::uint32_t& width, std::uint32_t& height,
                   std::vector<std::uint8_t>& pixels);

// Prints "<tool>: message" to stderr; 1, for `return fail(...)`.
int report_failure(std::string_view tool, const std::string& message);

// Compares `pixels` (RGBA, top row first) with `want` under the rule: 0 when
// accepted, else 1 with the difference printed as "<tool>: <what> ...".
int compare_images(std::string_view tool, const std::string& what, std::uint32_t width, std::uint32_t height,
                   const std::vector<std::uint8_t>& want, const std::vector<std::uint8_t>& pixels);

// Compares `pixels` with the golden PNG at `path` under the rule: 0 when
// accepted, else 1 with the difference printed. With DAXO_GOLDEN_FAILED_DIR
// set, a rejected drawing is written there as <golden's name>, for a look.
int compare_with_golden(std::string_view tool, const std::string& path, std::uint32_t width,
                        std::uint32_t height, const std::vector<std::uint8_t>& pixels);

}  // namespace daxo::golden
