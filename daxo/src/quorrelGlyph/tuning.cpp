/*
 * Each getter reads its environment variable on its first call, keeps the result in a
 * function-local static and returns that from then on, so a variable changed later has no effect.
 * The language runs that initialisation once even when threads race. The layout quantum alone goes
 * through the strict float parser, which gives nothing for unusable text;
 * text_layout_quantum_from_text then substitutes the default and applies the floor.
 */
#include "quorrelGlyph/tuning.hpp"

#include <algorithm>

#include <charconv>
#include <cmath>

#include "quorrel_base/env.hpp"
#include "quorrel_base/text.hpp"

namespace daxo::quorrel_glyph {

std::optional<float> parse_positive_finite_f32(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  std::string_view t = trim_unicode_whitespace(text);
  // from_chars takes no leading plus, so one is dropped here; a second, as in "++2", makes the
  // parse fail.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  // Decimal digits, one point and an exponent only: no hexadecimal, no words.
  for (char c : t) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
      return std::nullopt;
  }
  float v = 0.0f;
  const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  // The whole text must be consumed: "1.5e" parses as 1.5, leaves the "e" and is refused.
  if (ptr != t.data() + t.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Underflow to a subnormal or zero, or overflow: only positive finite values count.
    if (!(v > 0.0f) || !std::isfinite(v)) return std::nullopt;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  if (!std::isfinite(v) || !(v > 0.0f)) return std::nullopt;
  return v;
}

std::uint64_t text_layout_cache_retention_epochs() {
  static const std::uint64_t v = env_u64_or("DAXO_TEXT_LAYOUT_CACHE_RETENTION_EPOCHS", 16);
  return v;
}

float text_layout_quantum_from_text(std::optional<std::string_view> text) {
  constexpr float kDefault = 2.0f;
  constexpr float kFloor = 0.25f;
  if (!text) return kDefault;
  // The floor comes after the default: "0.1" gives 0.25, while "-1" or "abc" is refused by the
  // parser and gives 2.0.
  return std::max(parse_positive_finite_f32(*text).value_or(kDefault), kFloor);
}

float text_layout_cache_quantum_physical() {
  static const float v = [] {
    const auto text = env_text("DAXO_TEXT_LAYOUT_CACHE_QUANTUM_PHYSICAL");
    return text ? text_layout_quantum_from_text(std::string_view(*text)) : text_layout_quantum_from_text(std::nullopt);
  }();
  return v;
}

std::size_t gpu_image_cache_soft_limit() {
  static const std::size_t v = env_usize_or("DAXO_GPU_IMAGE_CACHE_SOFT_LIMIT", 256);
  return v;
}

std::uint64_t gpu_image_cache_retention_epochs() {
  static const std::uint64_t v = env_u64_or("DAXO_GPU_IMAGE_CACHE_RETENTION_EPOCHS", 1200);
  return v;
}

std::uint64_t render_resource_drain_polls() {
  static const std::uint64_t v = env_u64_or("DAXO_RENDER_RESOURCE_DRAIN_POLLS", 2);
  return v;
}

std::chrono::milliseconds text_prepare_batch_log_threshold() {
  static const std::chrono::milliseconds v{
      static_cast<std::chrono::milliseconds::rep>(env_u64_or("DAXO_TEXT_PREPARE_BATCH_LOG_MS", 10))};
  return v;
}

}  // namespace daxo::quorrel_glyph
