// QuorrelRenderStats: the floating panel of frame-rate figures and a bar graph
// of recent frame times with a 16.67 ms budget line. The shell feeds one
// sample per frame into the shared RenderStatsState; the widget paints only
// what that state holds, takes no input and is not laid out by a parent.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "quorrel_controller/widget.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_widgets/core/geometry.hpp"

namespace daxo::quorrel_widgets::quorrel_render_stats {

// Frames per second, the avg, hi and lo figures, and the frame time in ms.
using RenderStatsSample = std::array<float, 5>;

inline constexpr std::size_t kRenderStatsWindow = 48;

struct RenderStatsState {
  std::mutex mutex;
  std::deque<RenderStatsSample> samples;  // oldest first
  std::size_t window = kRenderStatsWindow;
  RenderStatsSample summary{};
};

// The shell's per-frame feed: frames per second = `rate` when positive, else
// 1000 ÷ `frame_ms` when positive, else 0; the summary becomes the sample,
// which is appended, dropping the oldest beyond the window.
void render_stats_push(RenderStatsState& state, float rate, float avg, float hi, float lo, float frame_ms);

class QuorrelRenderStats : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName =
      "daxo::quorrel_widgets::quorrel_render_stats::QuorrelRenderStats";

  // The panel with the shell's defaults over `stats`.
  explicit QuorrelRenderStats(std::shared_ptr<RenderStatsState> stats);

  std::string title = "Render Stats";
  std::shared_ptr<RenderStatsState> stats;
  quorrel_renderer::BoxStyle box_style;
  quorrel_controller::Rgba background{0.015f, 0.021f, 0.032f, 0.94f};
  quorrel_controller::Rgba graph_background{0.006f, 0.012f, 0.014f, 0.98f};
  quorrel_controller::Rgba grid_colour{0.42f, 0.95f, 0.88f, 0.42f};
  quorrel_controller::Rgba budget_colour{1.0f, 0.94f, 0.58f, 0.96f};
  std::array<float, 3> normal_bar{0.16f, 1.0f, 0.86f};
  std::array<float, 3> slow_bar{1.0f, 0.42f, 0.06f};
  std::uint32_t title_colour;
  std::uint32_t secondary_colour;
  std::uint32_t rate_colour;

  quorrel_controller::TypeId128 type_id() const override;
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::string_view type_name() const override { return kTypeName; }
  bool shows_debug_overlay() const override { return false; }
  quorrel_controller::ViewportInterest scene_viewport_interest() const override { return {false, true, true}; }
};

// The texts the panel shows for a summary: the frame-rate figure and the
// statistics line.
std::string render_stats_rate_text(const RenderStatsSample& summary);
std::string render_stats_line_text(const RenderStatsSample& summary);

}  // namespace daxo::quorrel_widgets::quorrel_render_stats
