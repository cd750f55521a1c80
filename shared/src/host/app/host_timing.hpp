// Frame timing helpers of the host: saturating instant arithmetic for the
// wake-up candidates and the frame-rate statistics.
#pragma once

#include <cstdint>
#include <optional>

#include "quorrel_controller/types.hpp"

namespace daxo_app_shared::host {

using Instant = daxo::quorrel_controller::Instant;

// `a` plus a non-negative duration, or nothing when the sum cannot be held.
std::optional<Instant> instant_checked_add(Instant a, std::uint64_t nanos);
// Milliseconds as nanoseconds, clamped to the signed 64-bit range (so the
// most negative interval a setting or the server sends cannot overflow).
std::int64_t millis_to_nanos_saturating(std::int64_t millis);
// a + b clamped to the signed 64-bit range.
std::int64_t add_saturating(std::int64_t a, std::int64_t b);

// Wake-up candidate of a calendar refresh: the clock value (UTC ms) plus the
// interval, measured from `utc_now_ms`; never negative. Nothing when the sum
// cannot be represented.
std::optional<std::uint64_t> refresh_delay_nanos(std::int64_t clock_utc_ms, std::int64_t interval_ms,
                                                 std::int64_t utc_now_ms);

// The quarter-second frame-rate window and its history.
struct FrameStats {
  std::optional<Instant> previous;
  float window_time = 0;
  std::uint32_t window_frames = 0;
  float history_sum = 0;
  std::uint32_t history_count = 0;
  float max_rate = 0;
  float min_rate = 0;

  struct Published {
    std::optional<float> frame_time_ms;  // set when a frame time was measured
    bool window_closed = false;          // the window rates below are new
    float fps = 0, fps_average = 0, fps_max = 0, fps_min = 0;
  };
  // Measures one frame at `now`.
  Published tick(Instant now);
  void reset() { *this = FrameStats{}; }
};

}  // namespace daxo_app_shared::host
