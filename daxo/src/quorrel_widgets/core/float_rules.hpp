// Float rules for widget arithmetic that must never be undefined: float to
// integer conversions saturate (NaN gives 0), rounding takes halves away from
// zero, min and max keep the non-NaN operand, and clamp orders reversed
// bounds first. A plain static_cast of NaN or of an out-of-range value is
// undefined behaviour; these are not.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "quorrel_image_colour/numbers.hpp"

namespace daxo::quorrel_widgets {

inline float min_keep(float a, float b) noexcept { return quorrel_image_colour::min_f(a, b); }
inline float max_keep(float a, float b) noexcept { return quorrel_image_colour::max_f(a, b); }

// `v` within [lo, hi]; reversed bounds are swapped and a NaN `v` gives the
// lower bound (the non-NaN operand of the max).
inline float clamp_keep(float v, float lo, float hi) noexcept {
  if (hi < lo) std::swap(lo, hi);
  return min_keep(max_keep(v, lo), hi);
}

template <class Int>
inline Int saturate_whole(double v) noexcept {
  if (std::isnan(v)) return Int{0};
  if (v <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  if (v >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  return static_cast<Int>(v);
}

inline std::int32_t floor_saturate_i32(double v) noexcept { return saturate_whole<std::int32_t>(std::floor(v)); }
inline std::int32_t ceil_saturate_i32(double v) noexcept { return saturate_whole<std::int32_t>(std::ceil(v)); }
inline std::int32_t trunc_saturate_i32(double v) noexcept { return saturate_whole<std::int32_t>(std::trunc(v)); }
// Halves away from zero.
inline std::int32_t round_saturate_i32(double v) noexcept { return saturate_whole<std::int32_t>(std::round(v)); }
inline std::uint32_t round_saturate_u32(double v) noexcept { return saturate_whole<std::uint32_t>(std::round(v)); }
inline std::uint32_t saturate_u32(double v) noexcept { return saturate_whole<std::uint32_t>(v); }

}  // namespace daxo::quorrel_widgets
