// How the render executor of a window is configured: the executor mode
// (DAXO_RENDER_EXECUTOR) and the frame-rate cap (DAXO_MAX_FPS). Both are read
// at every executor creation; a bad value fails the creation.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorrel_base/error.hpp"

namespace daxo::quorrel_app::runtime::render_dispatch {

enum class RenderExecutorMode : std::uint8_t { Inline = 0, Threaded = 1 };

// Unset is threaded; exactly "inline" or "threaded" (case-sensitive,
// untrimmed); anything else fails.
Result<RenderExecutorMode> parse_render_executor_mode(const std::optional<std::string>& value);

// True for the decimal number syntax the cap accepts: an optional sign, then
// digits with an optional fraction and exponent, or the words "inf",
// "infinity" and "nan" in any case. No blanks, no hexadecimal.
bool is_decimal_number_text(std::string_view text);

// Unset, not valid UTF-8 or "display": no cap (zero). Otherwise a number from
// 1 to 10000 whose reciprocal is the cap interval.
Result<std::chrono::nanoseconds> parse_max_fps_interval(const std::optional<std::string>& value);

// The line that records which executor a window got, logged at debug level
// (target daxo::quorrel_app::runtime::render_dispatch::config): the build's
// default, the mode, whether DAXO_RENDER_EXECUTOR ("runtime") or the
// build ("build") chose it, and the window number.
std::string executor_selection_line(RenderExecutorMode mode, bool from_environment, std::uint64_t window);

struct ExecutorConfig {
  RenderExecutorMode mode = RenderExecutorMode::Threaded;
  std::chrono::nanoseconds cap{0};
};

// Reads both variables through `read` (the process environment in the
// program, a table in tests).
using EnvironmentSource = std::optional<std::string> (*)(const char* name);
Result<ExecutorConfig> read_executor_config(EnvironmentSource read);

// Once per process, before the first renderer: freed memory at the top of a
// malloc arena is kept up to 16 MiB instead of being given back to the
// kernel. A software GPU driver allocates and frees frame-sized buffers on
// its threads every frame; given back each time, every frame faulted them
// in again (about 1,500 page faults and 150 madvise calls a frame on
// lavapipe, a third of the idle sign-in page's CPU time).
void keep_frame_memory_in_process();

}  // namespace daxo::quorrel_app::runtime::render_dispatch
