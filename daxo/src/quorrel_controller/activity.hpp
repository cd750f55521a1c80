// The controller's activity record: invalidation and rebuild counters, caller
// tables and allocation tallies, filled only while DAXO_ENABLE_METRICS is on
// and written as one "controller activity" line at most once a second.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <unordered_map>

#include "quorrel_controller/types.hpp"

namespace daxo::quorrel_controller {

class Controller;
class VisualScene;

struct CallerLocation {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool operator==(const CallerLocation&) const = default;
  static CallerLocation from(const std::source_location& loc) {
    return {loc.file_name(), static_cast<std::uint32_t>(loc.line()),
            static_cast<std::uint32_t>(loc.column())};
  }
};

struct CallerLocationHash {
  std::size_t operator()(const CallerLocation& c) const {
    return std::hash<std::string>()(c.file) ^ (static_cast<std::size_t>(c.line) << 16) ^ c.column;
  }
};

struct AllocCounter {
  std::uint64_t events = 0;
  std::uint64_t bytes = 0;
  // A zero byte value leaves the counter untouched.
  void add(std::uint64_t b) {
    if (b == 0) return;
    ++events;
    bytes += b;
  }
};

struct CountAndBytes {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
};

// Full-scene invalidation reasons.
enum FullSceneReason : std::uint8_t {
  kAndroidSurfaceRestored = 0,
  kCaretBlinkFallback = 1,
  kThemeChanged = 2,
  kUiDebugChanged = 3,
  kExternalRequest = 4,
};
std::string_view full_scene_reason_name(std::uint8_t reason);
std::string_view render_class_name(std::uint8_t render_class);

struct ControllerActivity {
  std::unordered_map<std::uint8_t, std::uint64_t> full_scene_reasons;
  std::unordered_map<CallerLocation, std::uint64_t, CallerLocationHash> dirty_callers;
  std::unordered_map<std::string, std::uint64_t> dirty_widgets;
  std::unordered_map<CallerLocation, std::uint64_t, CallerLocationHash> layout_callers;
  std::unordered_map<std::string, std::uint64_t> layout_widgets;
  std::unordered_map<std::string, CountAndBytes> scene_input_widgets;
  std::unordered_map<std::uint8_t, CountAndBytes> scene_input_classes;

  std::uint64_t scene_rebuilds = 0, layout_rebuilds = 0, full_layout = 0, full_scene = 0, widget_scene = 0,
                animation_scene = 0, node_scene = 0, layout = 0, render_metrics_layout = 0,
                render_metrics_scene = 0, subtree_scene = 0, ancestor_subtree_scene = 0, scroll_scene = 0,
                scroll_layout = 0, cached_translate = 0, reposition = 0, caret_blink_scene = 0;
  // Opacity changes carried out by scaling retained alphas (counted always).
  std::uint64_t retained_opacity = 0;

  AllocCounter scene_input, flatten, subtree, cached_translate_alloc, traversal, cache_replace;

  Instant window_start;
};

void controller_activity_reset(ControllerActivity& activity);
void controller_activity_log_step(Controller& controller);
std::string format_caller_table(
    const std::unordered_map<CallerLocation, std::uint64_t, CallerLocationHash>& table);
std::string format_widget_table(const std::unordered_map<std::string, std::uint64_t>& table);
std::uint64_t scene_signature(const VisualScene& scene);
// The activity line for the current record (without resetting it).
std::string controller_activity_line(Controller& controller);

// Saturating add for counters, epochs and generations.
inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace daxo::quorrel_controller
