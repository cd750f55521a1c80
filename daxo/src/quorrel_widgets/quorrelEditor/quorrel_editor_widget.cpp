// The editor's answers to the widget interface.
#include <chrono>

#include "quorrel_widgets/quorrelEditor/quorrel_editor.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor_impl_render.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor_scroll_geometry.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {

namespace qc = daxo::quorrel_controller;

namespace {

// Paint lists and pointer points are relative to the widget's centre.
EditorRect rect_of(const qc::LayoutRect& r) { return EditorRect{0, 0, r.size.x, r.size.y}; }
DisplayTriple triple_of(const qc::ViewportMetrics& m) { return DisplayTriple{m.width_px, m.height_px, m.scale}; }

}  // namespace

qc::TypeId128 QuorrelEditor::type_id() const { return qc::widget_type_id<QuorrelEditor>(); }

qc::PaintList QuorrelEditor::paint(const qc::LayoutRect& local, const qc::ViewportMetrics& m) {
  return editor_paint(*this, rect_of(local), triple_of(m));
}

std::optional<qc::Instant> QuorrelEditor::next_repaint_deadline() const {
  // The deadline reads the editor only; the cast lets it share the paint
  // code's accessors.
  return editor_repaint_deadline(const_cast<QuorrelEditor&>(*this));
}

bool QuorrelEditor::scroll_hit_edge() const { return editor_scroll_capture(*this); }

std::optional<qc::ScrollMetrics> QuorrelEditor::scroll_metrics() const {
  auto m = editor_scroll_metrics(*this);
  if (!m) return std::nullopt;
  return qc::ScrollMetrics{m->offset, m->content, m->viewport};
}

bool QuorrelEditor::scroll_by(const qc::ViewportMetrics& m, float delta) {
  return editor_apply_scroll(*this, triple_of(m), delta);
}

bool QuorrelEditor::apply_scroll(const qc::ViewportMetrics& m, float delta) {
  return editor_apply_scroll(*this, triple_of(m), delta);
}

std::optional<qc::ScrollTranslation> QuorrelEditor::take_scroll_translation() {
  auto dy = editor_take_scroll_shift(*this);
  if (!dy) return std::nullopt;
  // Content moves up when the offset grows.
  return qc::ScrollTranslation{1, {0.0f, *dy}};
}

bool QuorrelEditor::on_hover_move(qc::Vec2 p, const qc::LayoutRect& local, const qc::ViewportMetrics& m) {
  return editor_hover_gutter(*this, p.x, p.y, rect_of(local), triple_of(m));
}

bool QuorrelEditor::clear_hover(const qc::LayoutRect&, const qc::ViewportMetrics&) {
  const bool had = hovered_gutter_line.has_value();
  hovered_gutter_line.reset();
  return had;
}

}  // namespace daxo::quorrel_widgets::quorrel_editor
