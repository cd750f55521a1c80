#include "quorrel_base/env.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "quorrel_base/text.hpp"

namespace daxo {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::uint64_t> parse_positive_u64(const std::string& text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  std::string_view s = trim_unicode_whitespace(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value == 0) return std::nullopt;
  return value;
}

std::uint64_t env_u64_or(const char* name, std::uint64_t fallback) {
  auto text = env_text(name);
  if (!text) return fallback;
  return parse_positive_u64(*text).value_or(fallback);
}

std::size_t env_usize_or(const char* name, std::size_t fallback) {
  auto text = env_text(name);
  if (!text) return fallback;
  auto value = parse_positive_u64(*text);
  if (!value || *value > std::numeric_limits<std::size_t>::max()) return fallback;
  return static_cast<std::size_t>(*value);
}

bool parse_switch(const std::string& text) {
  if (!is_valid_utf8(text)) return false;
  std::string lower = ascii_lowercase(trim_unicode_whitespace(text));
  return lower == "1" || lower == "on" || lower == "yes" || lower == "true";
}

bool env_flag_or(const char* name, bool fallback) {
  auto text = env_text(name);
  if (!text || !is_valid_utf8(*text)) return fallback;
  std::string v = ascii_lowercase(trim_unicode_whitespace(*text));
  if (v == "1" || v == "on" || v == "yes" || v == "true") return true;
  if (v == "0" || v == "no" || v == "off" || v == "false") return false;
  return fallback;
}

float env_float_or(const char* name, float fallback) {
  auto text = env_text(name);
  if (!text || !is_valid_utf8(*text)) return fallback;
  std::string v(trim_unicode_whitespace(*text));
  if (v.empty()) return fallback;
  // Only plain decimal numbers: no "inf", "nan" or hexadecimal forms.
  for (char c : v) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E')) return fallback;
  }
  char* end = nullptr;
  float f = std::strtof(v.c_str(), &end);
  if (end != v.c_str() + v.size() || !std::isfinite(f) || f <= 0.0f) return fallback;
  return f;
}

bool env_switch_on(const char* name) {
  auto text = env_text(name);
  return text && parse_switch(*text);
}

}  // namespace daxo
