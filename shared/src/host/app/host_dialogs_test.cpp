#include "host/app/host_dialogs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorrel_controller/controller.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/text/label.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo_app_shared::host {
namespace {

namespace qc = daxo::quorrel_controller;
namespace qw = daxo::quorrel_widgets;

// Edges of a laid-out widget, in logical pixels from the window's centre, y
// down (frames are in window units, y up).
struct Box {
  float left = 0, top = 0, right = 0, bottom = 0;
};
Box box_of(qc::Controller& c, qc::WidgetId id) {
  const std::optional<qc::LayoutRect> f = qc::controller_widget_frame(c, id);
  EXPECT_TRUE(f.has_value()) << id;
  if (!f) return {};
  const float ux = c.metrics.width_px / 2 / c.metrics.scale, uy = c.metrics.height_px / 2 / c.metrics.scale;
  return {(f->center.x - f->size.x / 2) * ux, -(f->center.y + f->size.y / 2) * uy, (f->center.x + f->size.x / 2) * ux,
          -(f->center.y - f->size.y / 2) * uy};
}

void collect(qc::Controller& c, qc::WidgetId id, std::vector<qc::WidgetId>& out) {
  const qc::WidgetNode* n = c.node(id);
  if (n == nullptr) return;
  out.push_back(id);
  for (qc::WidgetId child : n->children) collect(c, child, out);
}

// A message dialog is drawn in the default dialog surface: its title, its
// message and its Close button keep the surface's 20 pixels from every edge
// (in the theme's own dialog padding of 8 the Close button nearly touched
// the bottom edge).
TEST(MessageDialogs, TitleMessageAndButtonKeepClearOfTheSurfaceEdges) {
  qc::Controller c{qc::ViewportMetrics{800.0f, 600.0f, 1.0f}};
  ov::OverlayHandles overlays = ov::app_runtime_new();
  (void)open_message_dialog(overlays, "Block Contact", "Subject identifier is required.");
  ov::overlay_runtime_frame_pass(overlays, c);
  qc::controller_flush_layout(c);
  ov::overlay_runtime_frame_pass(overlays, c);
  qc::controller_flush_layout(c);

  qc::WidgetId surface = 0;
  {
    std::lock_guard lock(overlays.runtime->m);
    ASSERT_EQ(overlays.runtime->rt.stack.size(), 1u);
    surface = overlays.runtime->rt.stack.front().surface;
  }
  std::vector<qc::WidgetId> all;
  collect(c, surface, all);
  std::vector<std::pair<std::string, qc::WidgetId>> parts;
  for (qc::WidgetId id : all) {
    qc::QuorrelWidget* w = c.widget(id);
    if (auto* b = dynamic_cast<qw::quorrel_button::QuorrelButton*>(w)) parts.emplace_back(b->label, id);
    if (auto* l = dynamic_cast<qw::quorrel_label::QuorrelLabel*>(w); l && !l->text.empty()) {
      parts.emplace_back(l->text, id);
    }
    if (auto* t = dynamic_cast<qw::quorrel_text::QuorrelText*>(w); t && !t->text.empty()) {
      parts.emplace_back(t->text, id);
    }
  }
  std::vector<std::string> labels;
  for (const auto& [text, id] : parts) labels.push_back(text);
  EXPECT_EQ(labels, (std::vector<std::string>{"Block Contact", "Subject identifier is required.", "Close"}));

  const Box outer = box_of(c, surface);
  for (const auto& [text, id] : parts) {
    const Box inner = box_of(c, id);
    EXPECT_GE(inner.left - outer.left, 20.0f - 0.01f) << text;
    EXPECT_GE(outer.right - inner.right, 20.0f - 0.01f) << text;
    EXPECT_GE(inner.top - outer.top, 20.0f - 0.01f) << text;
    EXPECT_GE(outer.bottom - inner.bottom, 20.0f - 0.01f) << text;
  }
  ov::overlay_dismiss_topmost(overlays);
  ov::overlay_runtime_frame_pass(overlays, c);
}

}  // namespace
}  // namespace daxo_app_shared::host
