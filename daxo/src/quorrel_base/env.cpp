#include "quorrel_base/env.hpp"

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
  std::string lower = ascii_lowercase(text);
  return lower == "1" || lower == "on" || lower == "yes" || lower == "true";
}

bool env_switch_on(const char* name) {
  auto text = env_text(name);
  return text && parse_switch(*text);
}

}  // namespace daxo
