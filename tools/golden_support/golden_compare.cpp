/*
 * Judges an RGBA drawing against its golden PNG, and reads and writes such PNGs through libpng's
 * simplified API. A drawing passes from compare_with_golden, which loads the golden and checks its
 * dimensions, through compare_images, which checks the byte counts, to measure_difference, whose
 * ImageDifference gives the verdict in accepted(). The byte check has to come before the
 * measuring, since measure_difference aborts on a wrong size. Rejections are printed to stderr and
 * come back as 1, fit for an exit status.
 */
#include "golden_support/golden_compare.hpp"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace daxo::golden {

namespace fs = std::filesystem;

// Integer division, so the floor of 4 holds up to 49,999 pixels; 50,000 allow 5, and a 1000x1000
// image 100.
std::size_t max_specks(std::size_t pixels) { return std::max<std::size_t>(4, pixels / 10000); }

// clustered and specks do not overlap, so their sum is the count beyond kNoise; too_far is a
// subset of that sum and would count twice if added.
std::string ImageDifference::describe() const {
  return std::to_string(clustered + specks) + " pixels beyond " + std::to_string(kNoise) + "/255 (" +
         std::to_string(clustered) + " beside another, " + std::to_string(specks) + " alone, at most " +
         std::to_string(max_specks(pixels)) + " allowed; " + std::to_string(too_far) + " beyond " +
         std::to_string(kSpeckLimit) + "/255); worst " + std::to_string(worst) + "/255 at (" +
         std::to_string(worst_x) + ", " + std::to_string(worst_y) + ")";
}

ImageDifference measure_difference(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& want,
                                   const std::vector<std::uint8_t>& got) {
  ImageDifference r;
  const std::size_t n = std::size_t{width} * height;
  r.pixels = n;
  if (want.size() != n * 4 || got.size() != n * 4) {
    std::fprintf(stderr, "measure_difference: %zu and %zu bytes for %ux%u RGBA\n", want.size(), got.size(), width,
                 height);
    std::abort();
  }
  // The differences are stored first because a pixel's class depends on neighbours to its right
  // and below, as well as on those already passed.
  std::vector<std::uint8_t> diff(n);
  for (std::size_t i = 0; i < n; ++i) {
    int d = 0;
    for (std::size_t c = 0; c < 4; ++c) d = std::max(d, std::abs(int{want[i * 4 + c]} - int{got[i * 4 + c]}));
    diff[i] = static_cast<std::uint8_t>(d);
    if (d > r.worst) {
      r.worst = d;
      r.worst_x = static_cast<std::uint32_t>(i % width);
      r.worst_y = static_cast<std::uint32_t>(i / width);
    }
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const int d = diff[std::size_t{y} * width + x];
      if (d == 0) continue;
      if (d <= kNoise) {
        ++r.noisy;
        continue;
      }
      // Counted besides the class below: a lone pixel 49 off is both too_far and a speck.
      if (d > kSpeckLimit) ++r.too_far;
      bool alone = true;
      // The window is clipped at the borders; in row 0 the unsigned y - 1 would wrap. One
      // neighbour beyond kNoise settles the class, and alone then ends the outer loop too.
      for (std::uint32_t ny = y == 0 ? 0 : y - 1; alone && ny <= std::min(y + 1, height - 1); ++ny)
        for (std::uint32_t nx = x == 0 ? 0 : x - 1; nx <= std::min(x + 1, width - 1); ++nx)
          if ((nx != x || ny != y) && diff[std::size_t{ny} * width + nx] > kNoise) {
            alone = false;
            break;
          }
      ++(alone ? r.specks : r.clustered);
    }
  }
  return r;
}

bool write_png_rgba(const std::string& path, std::uint32_t width, std::uint32_t height,
                    const std::vector<std::uint8_t>& pixels) {
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  p.width = width;
  p.height = height;
  p.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&p, path.c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

bool read_png_rgba(const std::string& path, std::uint32_t& width, std::uint32_t& height,
                   std::vector<std::uint8_t>& pixels) {
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&p, path.c_str())) return false;
  // Set between the two calls: PNG_IMAGE_SIZE and the final conversion both go by this format, so
  // a grey or palette file also arrives as four bytes a pixel. If the final read fails, the
  // outputs have already been overwritten.
  p.format = PNG_FORMAT_RGBA;
  width = p.width;
  height = p.height;
  pixels.resize(PNG_IMAGE_SIZE(p));
  return png_image_finish_read(&p, nullptr, pixels.data(), 0, nullptr) != 0;
}

int report_failure(std::string_view tool, const std::string& message) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(tool.size()), tool.data(), message.c_str());
  return 1;
}

int compare_images(std::string_view tool, const std::string& what, std::uint32_t width, std::uint32_t height,
                   const std::vector<std::uint8_t>& want, const std::vector<std::uint8_t>& pixels) {
  const std::size_t bytes = std::size_t{width} * height * 4;
  if (want.size() != bytes || pixels.size() != bytes)
    return report_failure(tool, what + ": the sizes differ (" + std::to_string(want.size()) + " and " +
                                    std::to_string(pixels.size()) + " bytes for " + std::to_string(width) + "x" +
                                    std::to_string(height) + ")");
  const ImageDifference d = measure_difference(width, height, want, pixels);
  if (!d.accepted()) return report_failure(tool, what + " differs: " + d.describe());
  if (d.worst > 0) std::fprintf(stderr, "%.*s: %s within rounding: %s\n", static_cast<int>(tool.size()), tool.data(),
                                what.c_str(), d.describe().c_str());
  return 0;
}

int compare_with_golden(std::string_view tool, const std::string& path, std::uint32_t width,
                        std::uint32_t height, const std::vector<std::uint8_t>& pixels) {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> want;
  if (!read_png_rgba(path, w, h, want)) return report_failure(tool, "cannot read golden " + path);
  // Needed besides the byte count: 4x3 and 3x4 images both take 48 bytes.
  if (w != width || h != height)
    return report_failure(tool, "golden " + path + " is " + std::to_string(w) + "x" + std::to_string(h) +
                                    ", the drawing " + std::to_string(width) + "x" + std::to_string(height));
  if (compare_images(tool, path, width, height, want, pixels) == 0) return 0;
  if (const char* dir = std::getenv("DAXO_GOLDEN_FAILED_DIR"); dir != nullptr && *dir != '\0') {
    const fs::path out = fs::path(dir) / fs::path(path).filename();
    std::error_code ignored;
    // Compared in resolved form, so that a link or a ".." in either path does not hide that both
    // name the golden.
    if (fs::weakly_canonical(out, ignored) == fs::weakly_canonical(path, ignored))
      std::fprintf(stderr, "  the drawing is not written over its golden (DAXO_GOLDEN_FAILED_DIR)\n");
    else if (write_png_rgba(out.string(), width, height, pixels))
      std::fprintf(stderr, "  the drawing: %s\n", out.c_str());
  }
  return 1;
}

}  // namespace daxo::golden
