// A speech bubble that points at an anchor rectangle with a triangular
// arrow, for onboarding and calendar hints. Mounted by an anchored popup
// builder; the bubble keeps its margins from the edges of its own frame.
#pragma once

#include <string>

#include "quorrel_overlay/runtime/api.hpp"

namespace daxo::quorrel_overlay::runtime {

// Where the bubble and its arrow go, in logical pixels from the frame's
// top-left corner with y downward. Empty when the frame is too small.
struct HintBubbleGeometry {
  float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;  // the bubble box
  float base_left = 0.0f, base_right = 0.0f, base_y = 0.0f;
  float tip_x = 0.0f, tip_y = 0.0f;
  bool above = false;
};
// `text_height(width)` gives the hint text's height laid out at that width.
std::optional<HintBubbleGeometry> hint_bubble_geometry(Size2 frame, Vec2 anchor_centre, float anchor_height,
                                                       Edges margins,
                                                       const std::function<float(float)>& text_height);

class QuorrelHintBubble final : public qc::QuorrelWidget {
 public:
  // `anchor` in window units (absolute); all zero when the anchor had no frame.
  QuorrelHintBubble(std::string text, LayoutRect anchor, Edges margins)
      : text_(std::move(text)), anchor_(anchor), margins_(margins) {}

  qc::TypeId128 type_id() const override;
  std::string_view type_name() const override { return "daxo::quorrel_widgets::quorrel_hint_bubble::QuorrelHintBubble"; }
  void on_placed(const LayoutRect& placed, const ViewportMetrics&) override { placed_ = placed; }
  qc::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;

 private:
  std::string text_;
  LayoutRect anchor_;
  Edges margins_;
  LayoutRect placed_;
};

}  // namespace daxo::quorrel_overlay::runtime
