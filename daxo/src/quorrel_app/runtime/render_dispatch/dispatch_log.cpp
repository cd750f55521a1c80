#include "quorrel_app/runtime/render_dispatch/dispatch_log.hpp"

#include <atomic>
#include <charconv>
#include <cstdio>

#include "quorrel_base/env.hpp"
#include "quorrel_base/log.hpp"

namespace daxo::quorrel_app::runtime::render_dispatch {
namespace {

// 0: not read yet, 1: off, 2: on.
std::atomic<int> g_trace{0};

}  // namespace

bool resize_trace_on() {
  int state = g_trace.load(std::memory_order_acquire);
  if (state == 0) {
    state = env_switch_on("DAXO_LOGTRACE") ? 2 : 1;
    int expected = 0;
    if (!g_trace.compare_exchange_strong(expected, state)) state = expected;
  }
  return state == 2;
}

void set_resize_trace_for_testing(bool on) { g_trace.store(on ? 2 : 1, std::memory_order_release); }

bool resize_trace_enabled() {
  return resize_trace_on() && log::enabled(kResizeTraceTarget, log::Level::Info);
}

bool WarningLimiter::allow(Instant now) {
  std::lock_guard lock(mutex_);
  if (last_) {
    if (now < *last_) return false;
    if (now < daxo::quorrel_controller::instant_add_nanos(*last_, 1'000'000'000)) return false;
  }
  last_ = now;
  return true;
}

bool skip_warning_allowed(Instant now) {
  static WarningLimiter* limiter = new WarningLimiter();  // lives to process exit
  return limiter->allow(now);
}

void warn_skipped_frame(Instant now) {
  if (!log::enabled(kRuntimeLogTarget, log::Level::Warn)) return;
  if (!skip_warning_allowed(now)) return;
  log::write(kRuntimeLogTarget, log::Level::Warn, "skipping a frame because the surface is temporarily unavailable");
}

namespace {

// The shortest text that reads back as the same value of its type.
template <typename T>
std::string shortest_text(T value) {
  char text[40];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  if (ec != std::errc()) return "?";
  return std::string(text, end);
}


double ms_of(std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1e6; }

}  // namespace

std::optional<std::string> frame_budget_line(WarningLimiter& limiter, Instant now, const std::string& label,
                                             std::chrono::nanoseconds publication, std::chrono::nanoseconds render,
                                             std::size_t batches, bool scene_changed) {
  constexpr std::chrono::nanoseconds kBudget{8'333'333};
  const std::chrono::nanoseconds total = publication + render;
  if (total < kBudget) return std::nullopt;
  if (!limiter.allow(now)) return std::nullopt;
  return "perf " + label + ": target=8.333333ms total=" + shortest_text(ms_of(total)) +
         "ms over=" + shortest_text(ms_of(total) - 8.333333) + "ms sync=" + shortest_text(ms_of(publication)) +
         "ms render=" + shortest_text(ms_of(render)) + "ms batches=" + std::to_string(batches) +
         " scene_changed=" + (scene_changed ? "true" : "false");
}

void log_frame_budget(Instant now, const std::string& label, std::chrono::nanoseconds publication,
                      std::chrono::nanoseconds render, std::size_t batches, bool scene_changed) {
  static const bool metrics = env_switch_on("DAXO_ENABLE_METRICS");
  if (!metrics || !log::enabled(kRuntimeLogTarget, log::Level::Info)) return;
  static WarningLimiter* limiter = new WarningLimiter();  // lives to process exit
  if (auto line = frame_budget_line(*limiter, now, label, publication, render, batches, scene_changed))
    log::write(kRuntimeLogTarget, log::Level::Info, *line);
}

double millis_between(Instant from, Instant to) {
  if (to < from) return 0.0;
  return (static_cast<double>(to.secs) - static_cast<double>(from.secs)) * 1e3 +
         (static_cast<double>(to.nanos) - static_cast<double>(from.nanos)) / 1e6;
}

std::string millis_text(double ms) {
  char text[48];
  std::snprintf(text, sizeof text, "%.3f", ms);
  return text;
}

std::string size_text(std::uint32_t width, std::uint32_t height) {
  return "[" + std::to_string(width) + ", " + std::to_string(height) + "]";
}

std::string float_text(float value) { return shortest_text(value); }

}  // namespace daxo::quorrel_app::runtime::render_dispatch
