#include "quorrel_overlay/runtime/progress.hpp"

#include <cmath>

#include "quorrel_events/runtime_event.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_overlay/runtime/dialog_layout.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/spinner/spinner.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo::quorrel_overlay::runtime {

void ProgressStatus::set(std::string message, bool busy) {
  {
    std::lock_guard g(m_);
    // A writer that repeats itself every frame must not keep frames coming.
    if (message == message_ && busy == busy_) return;
    message_ = std::move(message);
    busy_ = busy;
  }
  quorrel_app::runtime::request_ui_wake();
}

std::pair<std::string, bool> ProgressStatus::get() const {
  std::lock_guard g(m_);
  return {message_, busy_};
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
    using quorrel_widgets::quorrel_text::QuorrelText;
    if (qc::WidgetNode* n = c.node(text); n && n->widget->type_id() == qc::widget_type_id<QuorrelText>()) {
      if (auto* t = static_cast<QuorrelText*>(n->widget.get()); t->text != message) {
        t->text = message;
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
      const auto cells = f.cells.borrow_mut();
      cells->preferred_height = std::max(*h, 1.0f);
      cells->fixed_height = true;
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
    r.spinner = dialog_add_child(ctx, ctx.controller, ctx.body,
                                 std::make_unique<quorrel_widgets::quorrel_spinner::QuorrelSpinner>(
                                     quorrel_widgets::quorrel_spinner::spinner_ring(44, accent)),
                                 44.0f);
    if (const qc::WidgetNode* n = ctx.controller.node(r.spinner)) {
      qc::LayoutParams lp = n->params;
      lp.min_width = lp.max_width = 44.0f;
      qc::controller_set_layout(ctx.controller, r.spinner, lp);
    }
    auto text = std::make_unique<quorrel_widgets::quorrel_text::QuorrelText>();
    text->font_size = 16;
    text->line_height = 22;
    text->colour = theme.text.word;
    text->wrap = 3;            // a long message wraps inside the body
    text->vertical_align = 2;  // centred on both axes
    text->align = 2;
    r.text = dialog_add_child(ctx, ctx.controller, ctx.body, std::move(text));
    const auto cells = ctx.cells.borrow_mut();
    cells->preferred_width = 260.0f;
    cells->fixed_width = false;
    return r;
  };
}

}  // namespace daxo::quorrel_overlay::runtime
