#include "quorrel_overlay/runtime/progress.hpp"

#include <cmath>

#include "appthemes/theme_store.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_app/runtime/foundation/runtime_event.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_overlay/runtime/dialog_layout.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"

namespace daxo::quorrel_overlay::runtime {

void ProgressStatus::set(std::string message, bool busy) {
  {
    std::lock_guard g(m_);
    message_ = std::move(message);
    busy_ = busy;
  }
  quorrel_app::runtime::request_ui_wake();
}

std::pair<std::string, bool> ProgressStatus::get() const {
  std::lock_guard g(m_);
  return {message_, busy_};
}

OverlaySpinner::OverlaySpinner(Rgba colour) : colour_(colour) {}

qc::TypeId128 OverlaySpinner::type_id() const { return qc::widget_type_id<OverlaySpinner>(); }

qc::PaintList OverlaySpinner::paint(const LayoutRect& local, const ViewportMetrics& m) {
  qc::PaintList l;
  quorrel_renderer::RingStyle ring;
  ring.period_nanos = 72'000'000;
  const Rgba c = quorrel_widgets::linear_rgba(colour_);  // theme sRGB to linear light
  ring.head_colour = {c[0], c[1], c[2], 1.0f};
  ring.base_colour = {c[0], c[1], c[2], 0.18f};
  ring.segments = 12;
  ring.box_size = 44;
  ring.thickness = 4.5f;
  ring.radius_fraction = 0.5f;
  quorrel_renderer::paint_push_ring(ring, l, local, m);
  return l;
}

std::optional<qc::Instant> OverlaySpinner::next_repaint_deadline() const {
  return qc::instant_add_nanos(qc::monotonic_now(), 72'000'000);
}

namespace {

struct ProgressRefresher {
  std::shared_ptr<ProgressStatus> status;
  ProgressHook hook;
  WidgetId spinner = 0, text = 0, body = 0;

  void operator()(qc::Controller& c, const DialogFrameContext& f) const {
    if (hook && f.handles) hook(*f.handles, f.id);
    const auto [message, busy] = status->get();
    qc::controller_set_visible(c, spinner, busy);
    if (qc::WidgetNode* n = c.node(text); n && n->widget->type_id() == qc::widget_type_id<OverlayText>()) {
      if (static_cast<OverlayText*>(n->widget.get())->set_text(message)) {
        qc::controller_invalidate_widget(c, text);
        qc::controller_mark_layout_dirty(c, text);
      }
    }
    // The message spans the body's width and is centred in it.
    if (const qc::WidgetNode* n = c.node(text)) {
      const float w = std::max(f.body_size.w, 0.0f) * qc::logical_to_ndc_x(1.0f, c.metrics);
      if (std::fabs(n->assigned_frame.size.x - w) > 1e-6f) {
        LayoutRect frame = n->assigned_frame;
        frame.size.x = w;
        qc::controller_set_widget_frame(c, text, frame);
      }
    }
    qc::VisitingSet visiting;
    const std::optional<float> h = qc::measure_widget_content_height(c, body, visiting, std::max(f.body_size.w, 0.0f));
    if (h && *h > 0.0f) {
      f.cells->preferred_height = std::max(*h, 1.0f);
      f.cells->fixed_height = true;
    }
  }
};

}  // namespace

DialogBodyBuilder progress_body_builder(std::shared_ptr<ProgressStatus> status, ProgressHook hook) {
  return [status = std::move(status), hook = std::move(hook)](DialogContext& ctx) -> DialogRefresher {
    const daxo_app_shared::appthemes::ThemeSnapshot theme = daxo_app_shared::appthemes::current_theme();
    dialog_set_column_body(ctx, ctx.controller, {}, 18);
    const Rgba accent{theme.accent.r, theme.accent.g, theme.accent.b, 1.0f};
    ProgressRefresher r;
    r.status = status;
    r.hook = hook;
    r.body = ctx.body;
    r.spinner = dialog_add_child(ctx, ctx.controller, ctx.body, std::make_unique<OverlaySpinner>(accent));
    if (const qc::WidgetNode* n = ctx.controller.node(r.spinner)) {
      qc::LayoutParams lp = n->params;
      lp.min_width = lp.max_width = 44.0f;
      qc::controller_set_layout(ctx.controller, r.spinner, lp);
    }
    r.text = dialog_add_child(ctx, ctx.controller, ctx.body, std::make_unique<OverlayText>("", 16, 22, theme.text.word, true));
    ctx.cells->preferred_width = 260.0f;
    ctx.cells->fixed_width = false;
    return r;
  };
}

}  // namespace daxo::quorrel_overlay::runtime
