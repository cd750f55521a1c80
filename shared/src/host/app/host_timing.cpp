/*
 * Time arithmetic that reports or clamps overflow instead of wrapping, and a frame rate meter. The
 * refresh delay builds on the clamping conversion and reads its upper limit as a failure. The
 * meter keeps its state between ticks and publishes rates only when a window closes.
 */
#include "host/app/host_timing.hpp"

#include <limits>

namespace daxo_app_shared::host {

namespace {
constexpr std::uint64_t kNanosPerSec = 1'000'000'000ull;
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
}  // namespace

std::optional<Instant> instant_checked_add(Instant a, std::uint64_t nanos) {
  std::uint64_t add_secs = nanos / kNanosPerSec;
  // With a.nanos below one second the sum stays below two, so one carry is enough: 0.7 s plus 1.6
  // s gives 1.3 s of nanos, carried to 2 s and 300,000,000 ns.
  std::uint64_t total_nanos = static_cast<std::uint64_t>(a.nanos) + nanos % kNanosPerSec;
  if (total_nanos >= kNanosPerSec) {
    total_nanos -= kNanosPerSec;
    ++add_secs;
  }
  if (a.secs > std::numeric_limits<std::uint64_t>::max() - add_secs) return std::nullopt;
  return Instant{a.secs + add_secs, static_cast<std::uint32_t>(total_nanos)};
}

std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // A sum overflows only when both operands share a sign, so the sign of b picks the limit.
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kI64Max : kI64Min;
  return out;
}

std::int64_t millis_to_nanos_saturating(std::int64_t millis) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(millis, std::int64_t{1'000'000}, &out)) return millis > 0 ? kI64Max : kI64Min;
  return out;
}

// Zero means due now. A clock of 1,000 with interval 500, asked at 1,200, leaves 300 ms, returned
// as 300,000,000.
std::optional<std::uint64_t> refresh_delay_nanos(std::int64_t clock_utc_ms, std::int64_t interval_ms,
                                                 std::int64_t utc_now_ms) {
  std::int64_t due = 0;
  if (__builtin_add_overflow(clock_utc_ms, interval_ms, &due)) return std::nullopt;
  std::int64_t delay_ms = 0;
  if (__builtin_sub_overflow(due, utc_now_ms, &delay_ms)) {
    // Due lies unrepresentably far ahead (or behind): behind means now.
    if (due < utc_now_ms) return 0;
    return std::nullopt;
  }
  if (delay_ms <= 0) return 0;
  std::int64_t ns = millis_to_nanos_saturating(delay_ms);
  // The delay is positive here, and the limit is no multiple of a million, so it can only mean
  // overflow.
  if (ns == kI64Max) return std::nullopt;
  return static_cast<std::uint64_t>(ns);
}

FrameStats::Published FrameStats::tick(Instant now) {
  Published out;
  if (previous) {
    double t = 0;
    if (now > *previous) {
      // The nanos difference may be negative: from 1.9 s to 2.1 s it is 1 - 0.8 = 0.2.
      t = static_cast<double>(now.secs - previous->secs) +
          (static_cast<double>(now.nanos) - static_cast<double>(previous->nanos)) / 1e9;
    }
    auto tf = static_cast<float>(t);
    if (tf > 0) {
      out.frame_time_ms = tf * 1000.0f;
      window_time += tf;
      if (window_frames != std::numeric_limits<std::uint32_t>::max()) ++window_frames;
      // Frames of 20 ms close the window at the 13th, 0.26 s, giving 50 per second.
      if (window_time >= 0.25f) {
        float rate = static_cast<float>(window_frames) / window_time;
        window_time = 0;
        window_frames = 0;
        history_sum += rate;
        if (history_count != std::numeric_limits<std::uint32_t>::max()) ++history_count;
        // Zero stands for no rate yet, so the first window sets both extremes.
        if (max_rate == 0 || max_rate < rate) max_rate = rate;
        if (min_rate == 0 || min_rate > rate) min_rate = rate;
        out.window_closed = true;
        out.fps = rate;
        out.fps_average = history_sum / static_cast<float>(history_count);
        out.fps_max = max_rate;
        out.fps_min = min_rate;
      }
    }
  }
  previous = now;
  return out;
}

}  // namespace daxo_app_shared::host
