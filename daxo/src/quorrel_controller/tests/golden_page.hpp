// What the widgets' golden-scene generators share: the light grey page the
// widgets sit on, and a frame given in physical pixels of the viewport.
#pragma once

#include "quorrel_controller/paint_list.hpp"
#include "quorrel_controller/widget.hpp"

namespace daxo::quorrel_controller::testing {

class GoldenPage final : public QuorrelWidget {
 public:
  TypeId128 type_id() const override { return widget_type_id<GoldenPage>(); }
  std::string_view type_name() const override { return "golden::Page"; }
  PaintList paint(const LayoutRect& local, const ViewportMetrics&) override {
    PaintList l;
    l.rects.push_back(plain_fill(0, 0, local.size.x, local.size.y, {0.93f, 0.94f, 0.96f, 1}));
    return l;
  }
};

// A frame `w` x `h` pixels whose top-left corner is at (x, y) pixels of `m`.
inline LayoutRect golden_px_rect(float x, float y, float w, float h, const ViewportMetrics& m) {
  const float hw = m.width_px / 2.0f, hh = m.height_px / 2.0f;
  return {{(x + w / 2) / hw - 1.0f, 1.0f - (y + h / 2) / hh}, {w / hw, h / hh}};
}

}  // namespace daxo::quorrel_controller::testing
