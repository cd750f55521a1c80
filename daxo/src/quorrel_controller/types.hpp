// Basic value types of the widget controller: ids, rectangles in normalised
// window coordinates, viewport metrics, layout parameters and instants.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace daxo::quorrel_controller {

// Handed out per window in mount order starting at 1, never reused.
using WidgetId = std::uint64_t;

std::string widget_id_debug(WidgetId id);

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
  bool operator==(const Vec2&) const = default;
};

// Centre and size in window units: x from -1 (left) to +1 (right), y from -1
// (bottom) to +1 (top); the whole window is centre (0, 0), size (2, 2).
struct LayoutRect {
  Vec2 center;
  Vec2 size;
  bool operator==(const LayoutRect&) const = default;
};

std::string layout_rect_debug(const LayoutRect& rect);

// Surface size in physical pixels and physical pixels per logical pixel.
struct ViewportMetrics {
  float width_px = 0.0f;
  float height_px = 0.0f;
  float scale = 1.0f;
};

// Exact comparison in all three values; a NaN never compares equal.
inline bool metrics_equal(const ViewportMetrics& a, const ViewportMetrics& b) {
  return a.width_px == b.width_px && a.height_px == b.height_px && a.scale == b.scale;
}

// Hit-test modes of LayoutParams::hit_mode.
inline constexpr std::uint8_t kHitChildrenOnly = 1;
inline constexpr std::uint8_t kHitStops = 2;
inline constexpr std::uint8_t kHitStopsWhenHandled = 3;

struct LayoutParams {
  std::optional<float> min_width;
  std::optional<float> min_height;
  std::optional<float> max_width;
  std::optional<float> max_height;
  std::int32_t z_index = 0;
  float flex = 0.0f;
  bool clip = false;
  std::uint8_t hit_mode = kHitStops;
};

// Float equality per field, so a NaN flex or limit never compares equal.
bool layout_params_equal(const LayoutParams& a, const LayoutParams& b);

// Monotonic instant as seconds and nanoseconds.
struct Instant {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  auto operator<=>(const Instant&) const = default;
};

Instant monotonic_now();
// `a` plus the given nanoseconds, carrying into the seconds.
Instant instant_add_nanos(Instant a, std::uint64_t nanos);
// The earlier of two optional instants; a missing one never wins.
std::optional<Instant> earlier_deadline(std::optional<Instant> a, std::optional<Instant> b);

// Conversions between logical pixels, physical pixels and window units.
inline float max1(float v) { return v > 1.0f ? v : (v != v ? v : 1.0f); }
inline float logical_to_ndc_x(float l, const ViewportMetrics& m) {
  return 2.0f * l * m.scale / max1(m.width_px);
}
inline float logical_to_ndc_y(float l, const ViewportMetrics& m) {
  return 2.0f * l * m.scale / max1(m.height_px);
}

// Deltas whose components are both at most this are ignored (2^-23).
inline constexpr float kTinyDelta = 1.1920929e-7f;
// A NaN component is not tiny.
inline bool is_tiny(float dx, float dy) {
  return (dx <= kTinyDelta && dx >= -kTinyDelta) && (dy <= kTinyDelta && dy >= -kTinyDelta);
}

// The process-wide diagnostics switch DAXO_ENABLE_METRICS, read once.
bool controller_metrics_enabled();
// Tests switch the diagnostics on and off in-process.
void set_controller_metrics_enabled_for_testing(bool on);

}  // namespace daxo::quorrel_controller
