// Processing a cropped picture for output: decode with colour correction,
// crop (a pixel rectangle or a rotated frame resampled in linear light),
// colour filter in linear light, Lanczos-3 resize, JPEG or PNG encoding.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quorrel_base/error.hpp"

namespace daxo::quorrel_image_processing {

inline constexpr const char* kLogTarget = "daxo::quorrel_image_processing";

// Rows R', G', B', A' of five columns: weights of R, G, B, A and an offset in
// 0..255 units.
using ColourMatrix = std::array<float, 20>;

enum class ImageFilter : std::uint32_t {
  Original = 0,
  Greyscale = 1,
  Sepia = 2,
  Warm = 3,
  Cool = 4,
  Fade = 5,
  Vibrant = 6,
  Noir = 7,
  HighContrast = 8,
  Custom = 9,
};

// The label the cropper shows ("Original", "High Contrast", ...).
std::string_view image_filter_label(ImageFilter filter) noexcept;
// The built-in matrix; none for `Original` and `Custom`.
std::optional<ColourMatrix> image_filter_matrix(ImageFilter filter) noexcept;

// A matrix as paint items and the filtered-image shader carry it: rows R',
// G', B', A' of four weights, and the four offsets divided by 255.
struct PaintFilter {
  std::array<float, 16> matrix{};
  std::array<float, 4> offset{};
};
PaintFilter paint_filter_from_matrix(const ColourMatrix& m) noexcept;

enum class CropGeometry : std::uint32_t { Rectangle = 0, Transformed = 1 };
enum class OutputFormat : std::uint8_t { Jpeg = 0, Png = 1 };

struct CropOutputRequest {
  std::uint32_t crop_x = 0, crop_y = 0, crop_width = 0, crop_height = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> source;
  std::array<float, 2> focal_point{0.5f, 0.5f};
  std::optional<ColourMatrix> colour_matrix;
  CropGeometry geometry = CropGeometry::Rectangle;
  std::array<float, 2> frame_top_left{}, frame_top_right{}, frame_bottom_left{};
  std::uint32_t output_width = 0, output_height = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> target_size;
  std::uint8_t jpeg_quality = 90;
  std::optional<std::array<std::uint8_t, 4>> background;
  bool fit_target = false;
  OutputFormat format = OutputFormat::Jpeg;
};

struct CropOutputResult {
  std::vector<std::uint8_t> bytes;
  const char* mime_type = "";
  std::array<float, 4> crop_rect_normalised{};
  std::uint32_t output_width = 0, output_height = 0;
  std::array<float, 2> focal_point{};
};

// Blocks for the whole job; meant for a worker thread.
Result<CropOutputResult> image_process_output(CropOutputRequest request);

// Output pixels (and Lanczos intermediates) above this fail before allocating.
inline constexpr std::uint64_t kOutputByteLimit = 536870912;  // 512 MiB

// ---- the pieces, exposed for tests and benchmarks ----

// The filter pass on straight RGBA8 in place: four pixels at a time through
// exact tables, the rest one by one; identical bytes to the scalar form.
void colour_filter_pass(std::uint8_t* rgba, std::size_t pixels, const ColourMatrix& m) noexcept;
// The formula, one pixel at a time, in single precision with powf.
void colour_filter_pass_scalar(std::uint8_t* rgba, std::size_t pixels, const ColourMatrix& m) noexcept;

// Separable Lanczos-3 resampling of straight RGBA8; the kernel widens when
// shrinking. Fails when an intermediate or the output is above the limit.
Result<std::vector<std::uint8_t>> lanczos3_resize(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                  std::uint32_t height, std::uint32_t out_width,
                                                  std::uint32_t out_height);

// Baseline JPEG (JFIF, 4:4:4, standard tables, one scan) of RGBA8, alpha dropped.
Result<std::vector<std::uint8_t>> encode_jpeg_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                   std::uint32_t height, int quality);
// 8-bit RGBA PNG: IHDR, IDAT, IEND; adaptive filters, fastest deflate.
Result<std::vector<std::uint8_t>> encode_png_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                  std::uint32_t height);

}  // namespace daxo::quorrel_image_processing
