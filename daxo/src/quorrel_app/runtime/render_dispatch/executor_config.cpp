/*
 * Turns DAXO_RENDER_EXECUTOR and DAXO_MAX_FPS into an ExecutorConfig and sets a process-wide
 * malloc option. The cap text passes a grammar check of its own first, then from_chars, then a
 * range check, so each stage only handles what the one before let through. The parsers keep no
 * state; the malloc setting is independent of them.
 */
#include "quorrel_app/runtime/render_dispatch/executor_config.hpp"

#include <malloc.h>

#include <charconv>
#include <cmath>
#include <mutex>

#include "quorrel_base/text.hpp"

namespace daxo::quorrel_app::runtime::render_dispatch {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only `a` is folded, and only its ASCII letters, so `b` must already be lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

Result<RenderExecutorMode> parse_render_executor_mode(const std::optional<std::string>& value) {
  if (!value) return RenderExecutorMode::Threaded;
  // Checked before the text can be quoted in the error message below. The frame-rate cap treats
  // the same condition as no cap instead of an error.
  if (!is_valid_utf8(*value))
    return make_error_with_context("failed to read DAXO_RENDER_EXECUTOR",
                                   make_error_static("environment variable was not valid unicode"));
  if (*value == "inline") return RenderExecutorMode::Inline;
  if (*value == "threaded") return RenderExecutorMode::Threaded;
  return make_error_owned("unsupported runtime DAXO_RENDER_EXECUTOR=" + *value + "; expected inline or threaded");
}

bool is_decimal_number_text(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::string_view rest = t.substr(i);
  // These words count as numbers here, so "inf" as a cap fails later with the range message, not
  // as invalid text.
  if (equals_ignoring_case(rest, "inf") || equals_ignoring_case(rest, "infinity") ||
      equals_ignoring_case(rest, "nan"))
    return true;
  std::size_t digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  }
  // Digits on both sides of the point are counted together: "5." and ".5" pass, "." and "e5" do
  // not.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++exp;
    // An exponent mark needs at least one digit after it, so "1e" and "1e+" fail.
    if (exp == 0) return false;
  }
  return i == t.size();
}

Result<std::chrono::nanoseconds> parse_max_fps_interval(const std::optional<std::string>& value) {
  if (!value || !is_valid_utf8(*value) || *value == "display") return std::chrono::nanoseconds(0);
  const std::string& v = *value;
  if (!is_decimal_number_text(v)) return make_error_owned("invalid DAXO_MAX_FPS=" + v);
  // The check above admits exactly what from_chars reads, less its refusal
  // of a leading plus.
  std::string_view digits = v;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  double fps = 0.0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fps);
  // "1e999" ends here; `fps` holds no parsed value in this case, so the range test below could not
  // judge it.
  if (ec == std::errc::result_out_of_range) {
    // Overflow or underflow of a well-formed number: out of range either way.
    return make_error_static("DAXO_MAX_FPS must be finite and between 1 and 10000");
  }
  if (ec != std::errc() || end != digits.data() + digits.size()) return make_error_owned("invalid DAXO_MAX_FPS=" + v);
  // NaN compares false with both bounds, so only the isfinite test stops it.
  if (!std::isfinite(fps) || fps < 1.0 || fps > 10000.0)
    return make_error_static("DAXO_MAX_FPS must be finite and between 1 and 10000");
  // 60 gives 16,666,667 ns. The range check keeps the result between 100,000 ns and one second, so
  // a real cap never becomes the zero that means no cap.
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(1e9 / fps)));
}

Result<ExecutorConfig> read_executor_config(EnvironmentSource read) {
  ExecutorConfig config;
  // The mode is parsed first, so its error is the one returned when both variables are bad.
  auto mode = parse_render_executor_mode(read("DAXO_RENDER_EXECUTOR"));
  if (!mode.ok()) return std::move(mode).error();
  config.mode = *mode;
  auto cap = parse_max_fps_interval(read("DAXO_MAX_FPS"));
  if (!cap.ok()) return std::move(cap).error();
  config.cap = *cap;
  return config;
}

std::string executor_selection_line(RenderExecutorMode mode, bool from_environment, std::uint64_t window) {
  return std::string("DAXO_RENDER_EXECUTOR_BUILD=threaded; DAXO renderer selected=") +
         (mode == RenderExecutorMode::Inline ? "inline" : "threaded") +
         " source=" + (from_environment ? "runtime" : "build") + " window=" + std::to_string(window);
}

void keep_frame_memory_in_process() {
  static std::once_flag once;
  std::call_once(once, [] {
    // glibc: the pad also bounds what a free leaves at the top of an arena.
    constexpr int kTopPad = 16 << 20;
    (void)mallopt(M_TOP_PAD, kTopPad);
  });
}

}  // namespace daxo::quorrel_app::runtime::render_dispatch
