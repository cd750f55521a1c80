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
#include "quorrel_widgets/button/button.hpp"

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

// A push button for dialogs and menus: `label` in `style`, running `action`
// when activated (a disabled button runs nothing).
std::unique_ptr<quorrel_widgets::quorrel_button::QuorrelButton> make_overlay_button(std::string label,
                                                                                      quorrel_renderer::ButtonStyle style,
                                                                                      std::function<void()> action);

// A menu's separator row: a thin line across most of the row.
class OverlayMenuSeparator final : public qc::QuorrelWidget {
 public:
  qc::TypeId128 type_id() const override;
  std::string_view type_name() const override { return "daxo::quorrel_overlay::runtime::OverlayMenuSeparator"; }
  qc::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
};

}  // namespace daxo::quorrel_overlay::runtime
