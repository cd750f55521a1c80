// The render dispatch's log lines: the targets, the resize trace switch
// (DAXO_LOGTRACE), the once-a-second limiter of repeated warnings, and the
// text forms the trace lines use.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "quorrel_app/runtime/render_dispatch/coordinator.hpp"

namespace daxo::quorrel_app::runtime::render_dispatch {

inline constexpr const char* kExecutorLogTarget = "daxo::quorrel_app::runtime::render_dispatch::executor";
inline constexpr const char* kConfigLogTarget = "daxo::quorrel_app::runtime::render_dispatch::config";
inline constexpr const char* kWorkerLogTarget = "daxo::quorrel_app::runtime::render_dispatch::gpu_backend";
inline constexpr const char* kRuntimeLogTarget = "daxo::quorrel_app::runtime";
inline constexpr const char* kResizeTraceTarget = "daxo::resize_trace";

// DAXO_LOGTRACE, read once; tests may switch it.
bool resize_trace_on();
void set_resize_trace_for_testing(bool on);
// True when the trace is on and its target logs at info level.
bool resize_trace_enabled();

// Lets a warning through at most once a second: true when none went out
// yet or a whole second has passed since the last one (a clock that went
// backwards lets none through).
class WarningLimiter {
 public:
  bool allow(Instant now);

 private:
  std::mutex mutex_;
  std::optional<Instant> last_;
};

// The process-wide limiter of "skipping a frame because the surface is
// temporarily unavailable", shared by every window.
bool skip_warning_allowed(Instant now);
// Logs that warning (target daxo::quorrel_app::runtime) when the limiter
// and the filter let it through.
void warn_skipped_frame(Instant now);

// The inline frame's budget line: when the frame's publication and render
// took 8.333333 ms or more and the limiter lets a line through, "perf
// {label}: target=8.333333ms total=...ms over=...ms sync=...ms render=...ms
// batches=... scene_changed=...". Nothing otherwise.
std::optional<std::string> frame_budget_line(WarningLimiter& limiter, Instant now, const std::string& label,
                                             std::chrono::nanoseconds publication, std::chrono::nanoseconds render,
                                             std::size_t batches, bool scene_changed);
// Writes it at info level (target daxo::quorrel_app::runtime) with the
// process-wide limiter, when DAXO_ENABLE_METRICS is on and the filter lets
// info lines through.
void log_frame_budget(Instant now, const std::string& label, std::chrono::nanoseconds publication,
                      std::chrono::nanoseconds render, std::size_t batches, bool scene_changed);

// Milliseconds from `from` to `to` (0 when `to` is earlier), as "{:.3}".
double millis_between(Instant from, Instant to);
std::string millis_text(double ms);
// A size as a two-element list, "[800, 600]".
std::string size_text(std::uint32_t width, std::uint32_t height);
// A float as the trace prints it: the shortest text that reads back the same.
std::string float_text(float value);

}  // namespace daxo::quorrel_app::runtime::render_dispatch
