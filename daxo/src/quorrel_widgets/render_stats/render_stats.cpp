/*
 * Keeps recent frame timings in a shared state and paints them as a panel with a header, a line of
 * statistics and a bar graph. render_stats_push stores a sample under the mutex and trims the
 * history to the window; paint copies that state under the same mutex and then draws without
 * holding it. A sample is read by index, so its order is a contract between both sides: rate,
 * average, high, low, frame time in milliseconds.
 */
#include "quorrel_widgets/render_stats/render_stats.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_theme/theme_snapshot.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"

namespace daxo::quorrel_widgets::quorrel_render_stats {

using quorrel_controller::PaintList;
using quorrel_controller::Rgba;

void render_stats_push(RenderStatsState& state, float rate, float avg, float hi, float lo, float frame_ms) {
  // Without a measured rate, the rate is derived from the frame time: 16 ms gives 62.5. With
  // neither it is 0, which no_figures turns into dashes.
  const float fps = rate > 0 ? rate : frame_ms > 0 ? 1000.0f / frame_ms : 0.0f;
  const RenderStatsSample sample{fps, avg, hi, lo, frame_ms};
  std::lock_guard guard(state.mutex);
  state.summary = sample;
  state.samples.push_back(sample);
  while (state.samples.size() > state.window) state.samples.pop_front();
}

QuorrelRenderStats::QuorrelRenderStats(std::shared_ptr<RenderStatsState> s)
    : stats(std::move(s)),
      box_style(quorrel_renderer::solid_box_border({0.38f, 0.78f, 0.66f, 0.42f}, 1.0f, 14.0f)),
      title_colour(daxo_app_shared::appthemes::PackedColour::from_hex(0xEEF7F3).word),
      secondary_colour(daxo_app_shared::appthemes::PackedColour::from_hex(0x9AAEB5).word),
      rate_colour(daxo_app_shared::appthemes::PackedColour::from_hex(0x76ECC5).word) {}

quorrel_controller::TypeId128 QuorrelRenderStats::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelRenderStats>();
}

namespace {

bool no_figures(const RenderStatsSample& s) { return s[0] <= 0 && s[4] <= 0; }

}  // namespace

std::string render_stats_rate_text(const RenderStatsSample& s) {
  if (no_figures(s)) return " --.-";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%5.1f", static_cast<double>(s[0]));
  return buf;
}

std::string render_stats_line_text(const RenderStatsSample& s) {
  if (no_figures(s)) return "--.-- ms  avg --.-  hi --.-  lo --.-";
  char buf[160];
  std::snprintf(buf, sizeof buf, "%5.2f ms  avg %5.1f  hi %5.1f  lo %5.1f", static_cast<double>(s[4]),
                static_cast<double>(s[1]), static_cast<double>(s[2]), static_cast<double>(s[3]));
  return buf;
}

PaintList QuorrelRenderStats::paint(const LayoutRect& r, const ViewportMetrics& m) {
  // 1. A consistent copy of the shared state.
  std::vector<RenderStatsSample> samples;
  RenderStatsSample summary{};
  std::size_t window = kRenderStatsWindow;
  if (stats) {
    std::lock_guard guard(stats->mutex);
    samples.assign(stats->samples.begin(), stats->samples.end());
    summary = stats->summary;
    window = stats->window;
  }

  PaintList list;
  // 2. The panel. The colours here are the panel's own, given in linear light.
  quorrel_renderer::paint_box(list, r, m, background, box_style);

  // 3. The inner area, in logical pixels from its top-left corner.
  const LayoutRect inner = inset_rect(r, 12, 12, m);
  const float il = inner.center.x - inner.size.x / 2, it = inner.center.y + inner.size.y / 2;
  const float inner_w = logical_from_units_x(inner.size.x, m), inner_h = logical_from_units_y(inner.size.y, m);
  auto box = [&](float x, float y, float w, float h) {
    const float uw = units_x(w, m), uh = units_y(h, m);
    // Content coordinates run downwards from the top-left corner, while the rectangles are centred
    // with y upwards, so y and half the height are subtracted from the top edge.
    return LayoutRect{{il + units_x(x, m) + uw / 2, it - units_y(y, m) - uh / 2}, {uw, uh}};
  };
  auto text = [&](std::string s, const LayoutRect& b, float size, float line, std::uint32_t colour,
                  std::uint8_t align, std::uint8_t valign) {
    TextPaintItem item;
    item.text = std::move(s);
    item.rect = b;
    item.font_size = size;
    item.line_height = line;
    item.colour = colour;
    item.align = align;
    item.vertical_align = valign;
    paint_text_layout(std::move(item), list, m);
  };
  // The graph's rectangles are drawn on fill layer 1: the renderer draws a
  // span's layer-0 fills before its rounded boxes, which would put the
  // rounded panel over the graph.
  auto fill = [&](const LayoutRect& b, const Rgba& c) {
    quorrel_controller::PaintRect rect = quorrel_controller::plain_fill(b.center.x, b.center.y, b.size.x, b.size.y, c);
    rect.layer = 1;
    quorrel_controller::paint_push_rect(rect, list);
  };

  // 4. Header. 5. Statistics row.
  text(title, box(0, 0, 142, 24), 13, 17, title_colour, 0, 2);
  text(render_stats_rate_text(summary), box(144, 0, 116, 24), 20, 23, rate_colour, 1, 2);
  text(render_stats_line_text(summary), box(0, 24, 260, 18), 11, 15, secondary_colour, 0, 2);

  // 6. Graph area. 7. Grid.
  const float gh = std::max(inner_h - 60.0f, 24.0f);
  const LayoutRect graph = box(0, 50, inner_w, gh);
  fill(graph, graph_background);
  for (int q = 1; q <= 3; ++q) fill(box(0, 50 + gh * q / 4.0f - 0.5f, inner_w, 1), grid_colour);

  // 8. Vertical scale and the budget line.
  float scale_ms = 33.33f;
  // The scale never falls below 33.33 ms, so the budget line sits at half height until a slower
  // frame stretches it; a 100 ms frame lowers the line to about a sixth.
  for (const auto& s : samples) scale_ms = std::max(scale_ms, s[4]);
  const float budget = std::clamp(16.67f / scale_ms, 0.02f, 1.0f);
  fill(box(0, 50 + gh - budget * gh - 0.5f, inner_w, 1), budget_colour);

  // 9. Waiting.
  if (samples.empty()) {
    text("waiting for frames", box(8, 55, std::max(inner_w - 16, 0.0f), std::max(gh - 10, 0.0f)), 11, 14,
         secondary_colour, 0, 2);
    return list;
  }

  // 10. Bars, newest at the right.
  const std::size_t slots = std::max(window, samples.size());
  const float X = inner_w / static_cast<float>(slots);
  const float gap = std::min(0.08f * X, 0.2f);
  // Slots narrower than this minimum make bars overlap, and x below goes slightly left to keep
  // them centred: a 1.5-pixel slot shifts a 1.8-pixel bar by -0.15.
  const float bar_w = std::max(X - gap, 1.8f);
  const std::size_t first_slot = slots - samples.size();
  const float graph_bottom = 50 + gh;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const float ms = samples[i][4];
    // On the 33.33 ms scale with a 140-pixel graph, 8 ms gives about 34 pixels. The lower limits
    // keep even a zero-length frame visible.
    const float h = std::max(std::clamp(ms / scale_ms, 0.02f, 1.0f) * gh, 1.0f);
    const float x = X * static_cast<float>(first_slot + i) + (X - bar_w) / 2;
    const auto& c = ms > 20.0f ? slow_bar : normal_bar;
    // The halo, clipped to the graph area, then the bar.
    const float hl = std::max(x - 1.6f, 0.0f), hr = std::min(x + bar_w + 1.6f, inner_w);
    const float ht = std::max(graph_bottom - h - 1.4f, 50.0f);
    fill(box(hl, ht, std::max(hr - hl, 0.0f), graph_bottom - ht), Rgba{c[0], c[1], c[2], 0.48f});
    fill(box(x, graph_bottom - h, bar_w, h), Rgba{c[0], c[1], c[2], 1.0f});
  }
  // 11. The newest-sample marker at the right end of its slot.
  const float end = X * static_cast<float>(slots);
  // Pushed after the bars; X times slots returns to the inner width, so the 2-pixel marker
  // straddles the right edge.
  fill(box(end - 1.0f, 50, 2, gh), budget_colour);
  return list;
}

}  // namespace daxo::quorrel_widgets::quorrel_render_stats
