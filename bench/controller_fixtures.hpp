// Widgets and helpers shared by the benchmarks that drive a real controller:
// a leaf that paints a box and a label, a stack that divides its rectangle
// among its children from top to bottom, a wall-clock timer, and a mark that
// makes the next layout and compose rebuild everything.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "quorrel_controller/controller.hpp"

namespace daxo::bench_fixtures {

// Paint calls of all leaves and stacks in the program.
inline std::uint64_t fixture_paints = 0;

struct Leaf : quorrel_controller::QuorrelWidget {
  quorrel_controller::TypeId128 type_id() const override { return quorrel_controller::widget_type_id<Leaf>(); }
  std::string_view type_name() const override { return "bench::Leaf"; }
  quorrel_controller::PaintList paint(const quorrel_controller::LayoutRect& local,
                                      const quorrel_controller::ViewportMetrics&) override {
    ++fixture_paints;
    quorrel_controller::PaintList l;
    l.rects.push_back(quorrel_controller::plain_fill(0, 0, local.size.x, local.size.y, {0.2f, 0.3f, 0.4f, 1}));
    quorrel_controller::PaintText t;
    t.text = "label";
    l.texts.push_back(std::move(t));
    return l;
  }
};

// Stacks its children vertically inside its own rectangle.
struct Stack : Leaf {
  std::string_view type_name() const override { return "bench::Stack"; }
  std::optional<std::vector<quorrel_controller::ChildPlacement>> layout_children(
      const quorrel_controller::LayoutRect& local, const std::vector<quorrel_controller::LayoutItem>& items,
      const quorrel_controller::ViewportMetrics&) override {
    std::vector<quorrel_controller::ChildPlacement> out;
    const float h = items.empty() ? 0 : local.size.y / static_cast<float>(items.size());
    float y = local.size.y / 2 - h / 2;
    for (std::size_t i = 0; i < items.size(); ++i, y -= h) out.push_back({0, y, local.size.x * 0.98f, h, 1});
    return out;
  }
};

using Clock = std::chrono::steady_clock;
inline double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Every node dirty for layout and scene, as on the first frame.
inline void mark_everything(quorrel_controller::Controller& c) {
  for (quorrel_controller::WidgetNode& n : c.nodes)
    n.layout_dirty = n.subtree_layout_dirty = n.scene_dirty = n.subtree_scene_dirty = true;
  c.needs_layout = c.needs_compose = true;
  c.scene_generation++;
}

}  // namespace daxo::bench_fixtures
