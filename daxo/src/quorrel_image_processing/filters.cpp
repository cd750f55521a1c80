#include <algorithm>
#include <cmath>
#include <cstring>

#include "quorrel_image_colour/numbers.hpp"
#include "quorrel_image_processing/processing.hpp"

namespace daxo::quorrel_image_processing {

std::string_view image_filter_label(ImageFilter filter) noexcept {
  switch (filter) {
    case ImageFilter::Original: return "Original";
    case ImageFilter::Greyscale: return "Greyscale";
    case ImageFilter::Sepia: return "Sepia";
    case ImageFilter::Warm: return "Warm";
    case ImageFilter::Cool: return "Cool";
    case ImageFilter::Fade: return "Fade";
    case ImageFilter::Vibrant: return "Vibrant";
    case ImageFilter::Noir: return "Noir";
    case ImageFilter::HighContrast: return "High Contrast";
    case ImageFilter::Custom: return "Custom";
  }
  return "Original";
}

std::optional<ColourMatrix> image_filter_matrix(ImageFilter filter) noexcept {
  constexpr float A[5] = {0, 0, 0, 1, 0};
  auto make = [&](std::array<float, 5> r, std::array<float, 5> g, std::array<float, 5> b) {
    ColourMatrix m{};
    std::copy(r.begin(), r.end(), m.begin());
    std::copy(g.begin(), g.end(), m.begin() + 5);
    std::copy(b.begin(), b.end(), m.begin() + 10);
    std::copy(A, A + 5, m.begin() + 15);
    return m;
  };
  switch (filter) {
    case ImageFilter::Greyscale: {
      const std::array<float, 5> r{0.2126f, 0.7152f, 0.0722f, 0, 0};
      return make(r, r, r);
    }
    case ImageFilter::Sepia:
      return make({0.393f, 0.769f, 0.189f, 0, 0}, {0.349f, 0.686f, 0.168f, 0, 0}, {0.272f, 0.534f, 0.131f, 0, 0});
    case ImageFilter::Warm:
      return make({1.08f, 0.02f, 0, 0, 4}, {0, 1.02f, 0, 0, 1.5f}, {0, 0, 0.92f, 0, -1.5f});
    case ImageFilter::Cool:
      return make({0.92f, 0, 0, 0, -1}, {0, 1, 0.02f, 0, 1}, {0, 0.02f, 1.1f, 0, 4.5f});
    case ImageFilter::Fade:
      return make({0.82f, 0.08f, 0.05f, 0, 12}, {0.05f, 0.82f, 0.06f, 0, 12}, {0.05f, 0.08f, 0.82f, 0, 12});
    case ImageFilter::Vibrant:
      return make({1.18f, -0.05f, -0.03f, 0, 0}, {-0.04f, 1.13f, -0.04f, 0, 0}, {-0.03f, -0.05f, 1.18f, 0, 0});
    case ImageFilter::Noir: {
      const std::array<float, 5> r{0.28f, 0.73f, 0.09f, 0, -10};
      return make(r, r, r);
    }
    case ImageFilter::HighContrast:
      return make({1.3f, 0, 0, 0, -30}, {0, 1.3f, 0, 0, -30}, {0, 0, 1.3f, 0, -30});
    case ImageFilter::Original:
    case ImageFilter::Custom:
      return std::nullopt;
  }
  return std::nullopt;
}

PaintFilter paint_filter_from_matrix(const ColourMatrix& m) noexcept {
  PaintFilter f;
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 4; ++col) f.matrix[row * 4 + col] = m[row * 5 + col];
    f.offset[row] = m[row * 5 + 4] / 255.0f;
  }
  return f;
}

namespace {

using quorrel_image_colour::clamp_f;

float decode_f(float c) noexcept { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
float encode_f(float l) noexcept { return l <= 0.0031308f ? 12.92f * l : 1.055f * std::pow(l, 1.0f / 2.4f) - 0.055f; }

// Steps 3 and 4 for a colour channel (linear value already clamped to 0..1).
std::uint8_t encode_byte_scalar(float l) noexcept {
  const float e = clamp_f(encode_f(l), 0.0f, 1.0f);
  return quorrel_image_colour::round_saturate<std::uint8_t>(static_cast<double>(e * 255.0f), 0, 255);
}
std::uint8_t alpha_byte(float a) noexcept {
  return quorrel_image_colour::round_saturate<std::uint8_t>(static_cast<double>(a * 255.0f), 0, 255);
}

struct Tables {
  float decode[256];
  // thresholds[k]: the smallest clamped linear value whose encoded byte is at
  // least k (k = 1..255); a value's byte is the count of thresholds at or below it.
  float thresholds[256];
  // start[i]: the byte of the value i / kBuckets (a bucket's first byte); a
  // value's byte is its bucket's plus the thresholds passed inside the bucket.
  std::uint8_t start[8193];
};
constexpr int kBuckets = 8192;

// The least float in [0, 1] with encode_byte_scalar >= k, by bisection on
// the ordered bit patterns of non-negative floats.
float threshold_for(int k) noexcept {
  std::uint32_t lo = 0, hi = 0x3F800000u;  // 0.0f .. 1.0f
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    float f;
    std::memcpy(&f, &mid, 4);
    if (encode_byte_scalar(f) >= k) hi = mid;
    else lo = mid + 1;
  }
  float f;
  std::memcpy(&f, &lo, 4);
  return f;
}

const Tables& tables() noexcept {
  static const Tables t = [] {
    Tables x{};
    for (int i = 0; i < 256; ++i) x.decode[i] = decode_f(static_cast<float>(i) / 255.0f);
    x.thresholds[0] = 0.0f;
    for (int k = 1; k < 256; ++k) x.thresholds[k] = threshold_for(k);
    for (int i = 0; i <= kBuckets; ++i) {
      const float v = static_cast<float>(i) / static_cast<float>(kBuckets);
      int k = 0;
      while (k < 255 && x.thresholds[k + 1] <= v) ++k;
      x.start[i] = static_cast<std::uint8_t>(k);
    }
    return x;
  }();
  return t;
}

// The bucket gives the byte within one or two steps; the thresholds settle
// it exactly (l is already clamped to 0..1).
inline std::uint8_t encode_byte_table(const Tables& t, float l) noexcept {
  const int bucket = static_cast<int>(l * static_cast<float>(kBuckets));
  int k = t.start[bucket];
  while (k < 255 && t.thresholds[k + 1] <= l) ++k;
  while (k > 0 && t.thresholds[k] > l) --k;
  return static_cast<std::uint8_t>(k);
}

}  // namespace

void colour_filter_pass_scalar(std::uint8_t* px, std::size_t pixels, const ColourMatrix& m) noexcept {
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint8_t* p = px + i * 4;
    const float R = decode_f(static_cast<float>(p[0]) / 255.0f);
    const float G = decode_f(static_cast<float>(p[1]) / 255.0f);
    const float B = decode_f(static_cast<float>(p[2]) / 255.0f);
    const float A = static_cast<float>(p[3]) / 255.0f;
    float out[4];
    for (int r = 0; r < 4; ++r) {
      const float* w = &m[r * 5];
      out[r] = clamp_f(w[0] * R + w[1] * G + w[2] * B + w[3] * A + w[4] / 255.0f, 0.0f, 1.0f);
    }
    p[0] = encode_byte_scalar(out[0]);
    p[1] = encode_byte_scalar(out[1]);
    p[2] = encode_byte_scalar(out[2]);
    p[3] = alpha_byte(out[3]);
  }
}

void colour_filter_pass(std::uint8_t* px, std::size_t pixels, const ColourMatrix& m) noexcept {
  const Tables& t = tables();
  float offset[4];
  for (int r = 0; r < 4; ++r) offset[r] = m[r * 5 + 4] / 255.0f;
  std::size_t i = 0;
  for (; i + 4 <= pixels; i += 4) {
    std::uint8_t* p = px + i * 4;
    float R[4], G[4], B[4], A[4], out[4][4];
    for (int k = 0; k < 4; ++k) {
      R[k] = t.decode[p[k * 4]];
      G[k] = t.decode[p[k * 4 + 1]];
      B[k] = t.decode[p[k * 4 + 2]];
      A[k] = static_cast<float>(p[k * 4 + 3]) / 255.0f;
    }
    for (int r = 0; r < 4; ++r) {
      const float* w = &m[r * 5];
      for (int k = 0; k < 4; ++k)
        out[r][k] = clamp_f(w[0] * R[k] + w[1] * G[k] + w[2] * B[k] + w[3] * A[k] + offset[r], 0.0f, 1.0f);
    }
    for (int k = 0; k < 4; ++k) {
      p[k * 4] = encode_byte_table(t, out[0][k]);
      p[k * 4 + 1] = encode_byte_table(t, out[1][k]);
      p[k * 4 + 2] = encode_byte_table(t, out[2][k]);
      // out is within 0..1, so floor(x + 0.5) in double is round-half-away, exactly.
      p[k * 4 + 3] = static_cast<std::uint8_t>(static_cast<int>(static_cast<double>(out[3][k] * 255.0f) + 0.5));
    }
  }
  colour_filter_pass_scalar(px + i * 4, pixels - i, m);
}

}  // namespace daxo::quorrel_image_processing
