// Layout debugging aid: outlines and "Type #id" labels over every visible
// widget, drawn as one batch on top of the window while `ui_debug` is set.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quorrel_controller/controller.hpp"

namespace daxo::quorrel_controller {

struct OverlayBuild {
  std::vector<LayoutRect> exempt;
  std::vector<LayoutRect> placed_labels;
  std::vector<MeshVertex> vertices;
  std::vector<std::uint16_t> indices;
  std::vector<PaintRect> rects;
  std::vector<PaintText> texts;
};

void debug_overlay_collect_exempt(Controller& c, WidgetId id, const LayoutRect& clip,
                                  std::vector<LayoutRect>& exempt);
void debug_overlay_paint(Controller& c, WidgetId id, const LayoutRect& clip, OverlayBuild& build);
void debug_overlay_outline(OverlayBuild& build, const LayoutRect& rect, const Rgba& colour,
                           const ViewportMetrics& metrics);
std::optional<LayoutRect> debug_overlay_place_label(const std::string& text, const LayoutRect& visible,
                                                    const ViewportMetrics& metrics,
                                                    const std::vector<LayoutRect>& placed);
PaintText debug_overlay_label_text(const std::string& text, const LayoutRect& box,
                                   const ViewportMetrics& metrics, const Rgba& colour);
// The overlay batch of the current tree (empty when it draws nothing).
SceneBatch debug_overlay_batch(Controller& c);

}  // namespace daxo::quorrel_controller
