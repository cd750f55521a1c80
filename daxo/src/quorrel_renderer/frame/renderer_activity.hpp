// The renderer's periodic statistics report: the retained sync line and the
// renderer activity line, built from the statistics block of the frame
// renderer (plan, encode and frame counters), the retained scene, the glyph
// atlas and the image caches, then reset for the next window.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "quorrel_renderer/frame/frame_plan.hpp"

namespace daxo::frame {

// Per-frame budget classes: true when every per-frame average is within the
// class's limits (inclusive).
struct RendererBudgets {
  bool desktop = false;
  bool mobile = false;
  bool low_power = false;
};

// The averages a budget is judged on (per frame).
struct FrameAverages {
  double total_ms = 0, submit_ms = 0, encode_ms = 0, prepare_ms = 0;
  double draws = 0, mesh_draws = 0, image_draws = 0, text_draws = 0;
  double pipeline_changes = 0, scissor_changes = 0, bind_group_changes = 0;
  double plan_kb = 0, staging_kb = 0;
};
RendererBudgets renderer_budgets(const FrameAverages& a);

// The averages of the counters over their frames (at least one).
FrameAverages frame_averages(const PlanCounters& c);

// One entry of the heap counter scope table: a name (absent for an unused
// slot) and five counters: two byte totals, then the numbers of
// allocations, releases and reallocations.
struct CounterScope {
  std::optional<std::string> name;
  std::array<std::uint64_t, 5> counters{};
};
inline constexpr std::size_t kCounterScopes = 22;
// The entries with a name and a non-zero counter, largest first byte total
// first (ties keep table order), as "name=a/bkb a/d/r=x/y/z" joined by ",".
// The system keeps no heap accounting, so the activity line formats an
// empty table.
std::string format_counter_table(const std::array<CounterScope, kCounterScopes>& table);

// The activity line, "renderer activity: scene_syncs=…", from the current
// counters (nothing is reset).
std::string renderer_activity_line(const FrameRenderer& r);

// Whether any counter of the statistics block is non-zero.
bool renderer_counters_nonzero(const FrameRenderer& r);

// Zeroes every counter of the statistics block and starts a new window at `now`.
void reset_renderer_counters(FrameRenderer& r, std::chrono::steady_clock::time_point now);

// With metrics off: resets the counters. With metrics on, at least a second
// since the window started and some counter non-zero: logs the retained sync
// line and the activity line (info, "daxo::quorrel_renderer::runtime"), then
// resets. Answers whether it reported. Called after every reconcile.
bool log_renderer_stats(FrameRenderer& r,
                        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace daxo::frame
