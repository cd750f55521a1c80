// The image pipeline's number rules, in one place so every stage agrees:
// - float max/min ignore a NaN operand (fmaxf/fminf semantics);
// - conversions to integers saturate, and NaN gives 0 (a plain cast of an
//   out-of-range float is undefined behaviour in C++);
// - rounding is halves away from zero.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace daxo::quorrel_image_colour {

// fmaxf/fminf written out so that they inline (a NaN operand gives the other).
inline float max_f(float a, float b) noexcept {
  if (a != a) return b;
  if (b != b) return a;
  return a > b ? a : b;
}
inline float min_f(float a, float b) noexcept {
  if (a != a) return b;
  if (b != b) return a;
  return a < b ? a : b;
}
inline float clamp_f(float v, float lo, float hi) noexcept { return min_f(max_f(v, lo), hi); }

// Rounds halves away from zero and saturates to [lo, hi]; NaN gives 0
// (clamped into the range).
template <class Int>
inline Int round_saturate(double v, Int lo = std::numeric_limits<Int>::min(),
                          Int hi = std::numeric_limits<Int>::max()) noexcept {
  if (std::isnan(v)) return 0 < lo ? lo : (0 > hi ? hi : Int{0});
  const double r = std::round(v);
  if (r <= static_cast<double>(lo)) return lo;
  if (r >= static_cast<double>(hi)) return hi;
  return static_cast<Int>(r);
}

// A unit value (0..1) to a byte: clamped, scaled by 255, rounded.
inline std::uint8_t unit_to_byte(double v) noexcept {
  return round_saturate<std::uint8_t>(v * 255.0, 0, 255);
}

}  // namespace daxo::quorrel_image_colour
