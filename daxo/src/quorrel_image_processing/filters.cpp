#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Exact tables of the four-pixel pass. The encode side splits 0..1 into
// kBuckets equal buckets; the sRGB curve is never steeper than 12.92, so a
// bucket holds at most one byte boundary, and a value's byte is its bucket's
// first byte plus one when it reaches that boundary. Both facts are checked
// when the tables are built.
constexpr int kBuckets = 8192;
struct Tables {
  float decode[256];  // linear value of a colour byte
  float alpha[256];   // byte / 255, as the formula divides it
  // The byte of the value b / kBuckets, and the least value with the next byte
  // (above 1 when there is none).
  std::uint8_t start[kBuckets + 1];
  float next[kBuckets + 1];
};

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
    for (int i = 0; i < 256; ++i) {
      x.decode[i] = decode_f(static_cast<float>(i) / 255.0f);
      x.alpha[i] = static_cast<float>(i) / 255.0f;
    }
    float thresholds[257];
    thresholds[0] = 0.0f;
    for (int k = 1; k < 256; ++k) thresholds[k] = threshold_for(k);
    thresholds[256] = 2.0f;
    int k = 0;
    for (int b = 0; b <= kBuckets; ++b) {
      const float v = static_cast<float>(b) / static_cast<float>(kBuckets);
      while (k < 255 && thresholds[k + 1] <= v) ++k;
      if (b > 0 && k - x.start[b - 1] > 1) {
        std::fprintf(stderr, "colour filter: two byte boundaries in one encode bucket\n");
        std::abort();
      }
      x.start[b] = static_cast<std::uint8_t>(k);
      x.next[b] = thresholds[k + 1];
    }
    return x;
  }();
  return t;
}

// l is already clamped to 0..1, so the bucket index is 0..kBuckets.
[[maybe_unused]] inline std::uint8_t encode_byte_table(const Tables& t, float l) noexcept {
  const int bucket = static_cast<int>(l * static_cast<float>(kBuckets));
  return static_cast<std::uint8_t>(t.start[bucket] + (l >= t.next[bucket] ? 1 : 0));
}

// round(a × 255) with halves away from zero for a in 0..1: the truncation
// plus one when the dropped part is at least a half (both steps exact).
[[maybe_unused]] inline std::uint8_t alpha_byte_exact(float a) noexcept {
  const float s = a * 255.0f;
  const int whole = static_cast<int>(s);
  return static_cast<std::uint8_t>(whole + (s - static_cast<float>(whole) >= 0.5f ? 1 : 0));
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

#if defined(__SSE2__)
namespace {

// Four pixels per step, one channel per register: the products and sums in
// the formula's order (no fused multiply-add), so every lane gives the
// scalar bytes. maxps returns its second operand for a NaN, which is the
// formula's NaN-ignoring max against 0. With `kKeepAlpha` the alpha row is
// exactly (0, 0, 0, 1, 0), which gives every alpha byte back unchanged
// (0 × a finite value adds nothing, and byte / 255 × 255 rounds to the
// byte: checked by the tests for every byte), so alpha is copied.
template <bool kKeepAlpha>
std::size_t filter_four(const Tables& t, std::uint8_t* px, std::size_t pixels, const ColourMatrix& m) noexcept {
  __m128 w[4][4], off[4];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) w[r][c] = _mm_set1_ps(m[r * 5 + c]);
    off[r] = _mm_set1_ps(m[r * 5 + 4] / 255.0f);
  }
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  const __m128 buckets = _mm_set1_ps(static_cast<float>(kBuckets)), k255 = _mm_set1_ps(255.0f);
  const __m128 half = _mm_set1_ps(0.5f);
  std::size_t i = 0;
  for (; i + 4 <= pixels; i += 4) {
    std::uint8_t* p = px + i * 4;
    const __m128 in[4] = {
        _mm_setr_ps(t.decode[p[0]], t.decode[p[4]], t.decode[p[8]], t.decode[p[12]]),
        _mm_setr_ps(t.decode[p[1]], t.decode[p[5]], t.decode[p[9]], t.decode[p[13]]),
        _mm_setr_ps(t.decode[p[2]], t.decode[p[6]], t.decode[p[10]], t.decode[p[14]]),
        _mm_setr_ps(t.alpha[p[3]], t.alpha[p[7]], t.alpha[p[11]], t.alpha[p[15]]),
    };
    alignas(16) float value[3][4];
    alignas(16) std::int32_t bucket[3][4];
    alignas(16) std::int32_t alpha[4];
    for (int r = 0; r < (kKeepAlpha ? 3 : 4); ++r) {
      __m128 v = _mm_mul_ps(w[r][0], in[0]);
      v = _mm_add_ps(v, _mm_mul_ps(w[r][1], in[1]));
      v = _mm_add_ps(v, _mm_mul_ps(w[r][2], in[2]));
      v = _mm_add_ps(v, _mm_mul_ps(w[r][3], in[3]));
      v = _mm_add_ps(v, off[r]);
      v = _mm_min_ps(_mm_max_ps(v, zero), one);
      if (r < 3) {
        _mm_store_ps(value[r], v);
        _mm_store_si128(reinterpret_cast<__m128i*>(bucket[r]), _mm_cvttps_epi32(_mm_mul_ps(v, buckets)));
      } else {
        const __m128 s = _mm_mul_ps(v, k255);
        const __m128i whole = _mm_cvttps_epi32(s);
        const __m128 up = _mm_cmpge_ps(_mm_sub_ps(s, _mm_cvtepi32_ps(whole)), half);
        _mm_store_si128(reinterpret_cast<__m128i*>(alpha), _mm_sub_epi32(whole, _mm_castps_si128(up)));  // true is -1
      }
    }
    for (int k = 0; k < 4; ++k) {
      std::uint8_t* o = p + k * 4;
      for (int c = 0; c < 3; ++c) {
        const int b = bucket[c][k];
        o[c] = static_cast<std::uint8_t>(t.start[b] + (value[c][k] >= t.next[b] ? 1 : 0));
      }
      if (!kKeepAlpha) o[3] = static_cast<std::uint8_t>(alpha[k]);
    }
  }
  return i;
}

}  // namespace
#endif

void colour_filter_pass(std::uint8_t* px, std::size_t pixels, const ColourMatrix& m) noexcept {
  const Tables& t = tables();
  std::size_t i = 0;
#if defined(__SSE2__)
  const bool keep_alpha = m[15] == 0.0f && m[16] == 0.0f && m[17] == 0.0f && m[18] == 1.0f && m[19] == 0.0f;
  i = keep_alpha ? filter_four<true>(t, px, pixels, m) : filter_four<false>(t, px, pixels, m);
#else
  float offset[4];
  for (int r = 0; r < 4; ++r) offset[r] = m[r * 5 + 4] / 255.0f;
  for (; i + 4 <= pixels; i += 4) {
    std::uint8_t* p = px + i * 4;
    float in[4][4], out[4][4];
    for (int k = 0; k < 4; ++k) {
      for (int c = 0; c < 3; ++c) in[c][k] = t.decode[p[k * 4 + c]];
      in[3][k] = t.alpha[p[k * 4 + 3]];
    }
    for (int r = 0; r < 4; ++r) {
      const float* w = &m[r * 5];
      for (int k = 0; k < 4; ++k)
        out[r][k] = clamp_f(w[0] * in[0][k] + w[1] * in[1][k] + w[2] * in[2][k] + w[3] * in[3][k] + offset[r],
                            0.0f, 1.0f);
    }
    for (int k = 0; k < 4; ++k) {
      for (int c = 0; c < 3; ++c) p[k * 4 + c] = encode_byte_table(t, out[c][k]);
      p[k * 4 + 3] = alpha_byte_exact(out[3][k]);
    }
  }
#endif
  colour_filter_pass_scalar(px + i * 4, pixels - i, m);
}

}  // namespace daxo::quorrel_image_processing
