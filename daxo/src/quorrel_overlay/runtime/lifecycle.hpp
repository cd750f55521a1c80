// The overlay frame pass: the only place where queued overlay commands take
// effect. The window loop calls it on the UI thread once per frame, after
// the host's update and view build and before layout, whenever
// `has_pending_overlay_commands` reports work or the stack is not empty (so
// open overlays follow window resizes and their hooks run):
//
//   if (has_pending_overlay_commands(h) || overlay_stack_len(h) > 0)
//     overlay_runtime_frame_pass(h, controller);
//
// Escape: when `overlay_has_open(h)`, call `overlay_dismiss_topmost(h)` and
// treat the key as handled. A tap outside a surface reaches the barrier
// widget, which queues the close itself when its overlay closes on an
// outside tap. The other navigation keys go to `overlay_focus_navigate`
// (focus.hpp).
#pragma once

#include "quorrel_overlay/runtime/api.hpp"

namespace daxo::quorrel_overlay::runtime {

// What every per-frame hook is given. Hooks are owned by the runtime's
// stack: a hook that kept its own copy of the handles would keep the runtime
// alive through itself, so it uses `handles` here instead.
struct OverlayFrameContext {
  const OverlayHandles* handles = nullptr;
  LayoutRect surface_frame;  // window units
  LayoutRect content_frame;  // window units, relative to the surface centre
  OverlayId id = 0;
  WidgetId surface = 0;
  WidgetId content = 0;
  Size2 surface_size;  // logical pixels
  Size2 content_size;  // logical pixels
  ViewportMetrics viewport;
  std::uint64_t pass = 0;  // which overlay pass of the runtime this is
};

void overlay_runtime_frame_pass(const OverlayHandles& h, qc::Controller& c);

// The content frame of a surface frame shrunk by insets (logical pixels),
// relative to the surface centre.
LayoutRect overlay_content_frame(const LayoutRect& surface, const Edges& insets, const ViewportMetrics& m);

// Lays `rows` (with their heights in logical pixels) out top to bottom in
// the content container, `gap` apart, each as wide as the container (at
// least 120 px) and centred.
void overlay_rows_layout(qc::Controller& c, const OverlayFrameContext& ctx,
                         const std::vector<std::pair<WidgetId, float>>& rows, float gap);

// One menu row: an action (a pressable label), a text, or a separator line.
class OverlayMenuRow final : public qc::QuorrelWidget {
 public:
  enum class Kind : std::uint8_t { Action, Text, Separator };
  OverlayMenuRow(Kind kind, std::string label, quorrel_renderer::ButtonStyle style, std::function<void()> action);

  qc::TypeId128 type_id() const override;
  std::string_view type_name() const override { return "daxo::quorrel_overlay::runtime::OverlayMenuRow"; }
  qc::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_activate(Vec2 local_point, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_hover_move(Vec2 local_point, const LayoutRect& local, const ViewportMetrics& m) override;
  bool clear_hover(const LayoutRect& local, const ViewportMetrics& m) override;
  bool set_focused(bool focused) override;
  bool accepts_focus() const override { return kind_ == Kind::Action; }
  bool cancel_press() override { return clear_hover({}, {}); }
  const std::string& label() const { return label_; }
  bool focused() const { return focused_; }
  // True when the label changed.
  bool set_label(std::string label);
  // A disabled row ignores activation and drops its hover; true when it changed.
  bool set_enabled(bool enabled);
  bool enabled() const { return enabled_; }

 private:
  Kind kind_;
  std::string label_;
  quorrel_renderer::ButtonStyle style_;
  std::function<void()> action_;
  bool hovered_ = false;
  bool focused_ = false;
  bool enabled_ = true;
};

}  // namespace daxo::quorrel_overlay::runtime
