// The editor's answers to the widget interface.
#include <chrono>
#include <limits>

#include "quorrel_widgets/quorrelEditor/quorrel_editor.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor_impl_render.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor_interaction.hpp"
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

// True exactly when scroll_metrics has nothing to give, since both test the same two flags in
// opposite senses.
bool QuorrelEditor::scroll_hit_edge() const { return editor_scroll_capture(*this); }

std::optional<qc::ScrollMetrics> QuorrelEditor::scroll_metrics() const {
  auto m = editor_scroll_metrics(*this);
  if (!m) return std::nullopt;
  // The minimum and maximum are left out because they follow from the rest: the minimum is 0 and
  // the maximum is the content less the viewport.
  return qc::ScrollMetrics{m->offset, m->content, m->viewport};
}

bool QuorrelEditor::scroll_by(const qc::ViewportMetrics& m, float delta) {
  return editor_apply_scroll(*this, triple_of(m), delta);
}

bool QuorrelEditor::apply_scroll(const qc::ViewportMetrics& m, float delta) {
  return editor_apply_scroll(*this, triple_of(m), delta);
}

std::optional<qc::ScrollTranslation> QuorrelEditor::take_scroll_translation() {
  // Taking the shift also clears it, so a second call returns nothing until another scroll records
  // one. The shift is vertical only, hence the zero for x.
  auto dy = editor_take_scroll_shift(*this);
  if (!dy) return std::nullopt;
  // Content moves up when the offset grows.
  return qc::ScrollTranslation{1, {0.0f, *dy}};
}

bool QuorrelEditor::on_hover_move(qc::Vec2 p, const qc::LayoutRect& local, const qc::ViewportMetrics& m) {
  return editor_hover_gutter(*this, p.x, p.y, rect_of(local), triple_of(m));
}

// The result tells whether a hovered line was really dropped, so a repeated call returns false.
bool QuorrelEditor::clear_hover(const qc::LayoutRect&, const qc::ViewportMetrics&) {
  const bool had = hovered_gutter_line.has_value();
  hovered_gutter_line.reset();
  return had;
}

namespace {

// Unlike rect_of this keeps the centre, because caret and selection rectangles lie away from the
// widget's middle.
qc::LayoutRect layout_of(const EditorRect& r) { return qc::LayoutRect{{r.cx, r.cy}, {r.w, r.h}}; }

}  // namespace

std::uint8_t QuorrelEditor::cursor_at(qc::Vec2 p, const qc::LayoutRect& local, const qc::ViewportMetrics& m) {
  return editor_cursor_at(*this, p.x, p.y, rect_of(local), triple_of(m));
}

bool QuorrelEditor::on_press(qc::Vec2 p, const qc::LayoutRect& local, const qc::ViewportMetrics& m, std::uint8_t) {
  return editor_press(*this, p.x, p.y, rect_of(local), triple_of(m));
}

// Touch takes the same path as the pointer for press, move and release, so a change to
// editor_press, editor_drag or editor_release affects both.
bool QuorrelEditor::on_touch_press(qc::Vec2 p, const qc::LayoutRect& local, const qc::ViewportMetrics& m) {
  return editor_press(*this, p.x, p.y, rect_of(local), triple_of(m));
}

bool QuorrelEditor::on_press_drag(qc::Vec2 p, const qc::LayoutRect& local, const qc::ViewportMetrics& m) {
  return editor_drag(*this, p.x, p.y, rect_of(local), triple_of(m));
}

// Only the second point is used; the drag extends to it whatever the first one was.
bool QuorrelEditor::on_press_move(qc::Vec2, qc::Vec2 p, const qc::LayoutRect& local, const qc::ViewportMetrics& m,
                                  std::uint8_t) {
  return editor_drag(*this, p.x, p.y, rect_of(local), triple_of(m));
}

bool QuorrelEditor::on_touch_move(qc::Vec2 p, const qc::LayoutRect& local, const qc::ViewportMetrics& m) {
  return editor_drag(*this, p.x, p.y, rect_of(local), triple_of(m));
}

bool QuorrelEditor::on_release(qc::Vec2 p, const qc::LayoutRect& local, const qc::ViewportMetrics& m,
                               std::uint8_t) {
  return editor_release(*this, p.x, p.y, rect_of(local), triple_of(m));
}

bool QuorrelEditor::on_touch_release(qc::Vec2 p, const qc::LayoutRect& local, const qc::ViewportMetrics& m) {
  return editor_release(*this, p.x, p.y, rect_of(local), triple_of(m));
}

bool QuorrelEditor::cancel_press() { return editor_cancel_press(*this); }

bool QuorrelEditor::on_activate(qc::Vec2 p, const qc::LayoutRect& local, const qc::ViewportMetrics& m) {
  return editor_activate(*this, p.x, p.y, rect_of(local), triple_of(m));
}

bool QuorrelEditor::on_secondary_press(qc::Vec2 p, const qc::LayoutRect& local, const qc::ViewportMetrics& m) {
  return editor_context_press(*this, p.x, p.y, rect_of(local), triple_of(m));
}

// The second flag follows read_only, so it is false for an editor that cannot be changed; the
// other two are constant.
std::optional<qc::LongPressWish> QuorrelEditor::wants_long_press() const {
  return qc::LongPressWish{true, !read_only, true};
}

bool QuorrelEditor::on_long_press(qc::Vec2 p, const qc::LayoutRect& local, const qc::ViewportMetrics& m) {
  return editor_select_word_at(*this, p.x, p.y, rect_of(local), triple_of(m));
}

// Gathers in one pass what a selection overlay needs: the allowed actions, the rectangles, the
// caret, both handles and a place for the menu. An entry whose rectangle cannot be found keeps its
// default value.
std::optional<qc::TextSelectionInfo> QuorrelEditor::text_selection_info(const qc::LayoutRect& local,
                                                                         const qc::ViewportMetrics& m) {
  const EditorRect w = rect_of(local);
  const DisplayTriple d = triple_of(m);
  qc::TextSelectionInfo info;
  info.actions = editor_selection_actions(*this);
  const auto rects = editor_selection_rects(*this, w, d);
  // Stays empty until the first rectangle, so that the union is not stretched to include the
  // widget's centre.
  std::optional<EditorRect> bounds;
  for (const EditorRect& r : rects) {
    info.selection_rects.push_back(layout_of(r));
    if (!bounds) {
      bounds = r;
    } else {
      const float l = std::min(bounds->left(), r.left()), rt = std::max(bounds->right(), r.right());
      // The y axis points up, so the union takes the larger top and the smaller bottom, and its
      // height is top minus bottom.
      const float t = std::max(bounds->top(), r.top()), b = std::min(bounds->bottom(), r.bottom());
      // EditorRect holds a centre and a size, so the edges are converted back: a left of -0.8 and
      // a right of 0.1 give a centre of -0.35 and a width of 0.9.
      bounds = EditorRect{(l + rt) / 2, (t + b) / 2, rt - l, t - b};
    }
  }
  const auto caret_rect = editor_caret_rect_at_offset(*this, caret, w, d);
  if (caret_rect) info.caret = {layout_of(*caret_rect), true};
  // The overlay's first handle stands at the anchor, its second at the caret.
  if (anchor) {
    // Without an anchor there is no start handle, while the end handle below needs only a caret
    // rectangle.
    if (auto r = editor_caret_rect_at_offset(*this, *anchor, w, d)) info.start_handle = {layout_of(*r), true};
  }
  if (caret_rect) info.end_handle = {layout_of(*caret_rect), true};
  // With nothing selected the menu hangs on the caret; if the caret has no rectangle either, the
  // menu anchor is left unset.
  if (!bounds) bounds = caret_rect;
  if (bounds) info.menu_anchor = {layout_of(*bounds), true};
  return info;
}

bool QuorrelEditor::selection_menu_action(std::uint8_t action) { return editor_selection_menu_action(*this, action); }

bool QuorrelEditor::move_selection_handle(std::uint8_t handle, qc::Vec2 p, const qc::LayoutRect& local,
                                          const qc::ViewportMetrics& m) {
  // Handle 0 stands at the anchor and 1 at the caret: the end at that
  // handle's offset moves, so in a backward selection the handle under the
  // finger still follows it.
  const std::uint64_t at = handle == 0 ? anchor.value_or(caret) : caret;
  const auto sel = editor_selection(*this);
  // With anchor 8 and caret 3 the selection runs from 3 to 8: handle 0 is at 8 and moves the end,
  // handle 1 is at 3 and moves the start. Without a selection both handles share one offset, so
  // the handle number decides.
  const bool end_handle = sel ? at == sel->second : handle != 0;
  return editor_move_selection_handle(*this, end_handle, p.x, p.y, rect_of(local), triple_of(m));
}

bool QuorrelEditor::set_focused(bool value) { return editor_set_focused(*this, value); }

bool QuorrelEditor::set_window_focused(bool value) { return editor_set_window_focused(*this, value); }

std::optional<qc::TextWithSelection> QuorrelEditor::surrounding_text() const {
  // A read-only editor offers no surrounding text, as there is nothing an input method could edit.
  if (read_only) return std::nullopt;
  qc::TextWithSelection out;
  out.text = editor_document_text(document);
  // The offset is moved to a character boundary first, then capped at the 32-bit limit so that a
  // huge document cannot wrap it round to a small number.
  auto clamp = [&](std::uint64_t o) {
    o = document.clamp_to_char_boundary(o);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(o, std::numeric_limits<std::uint32_t>::max()));
  };
  // The start is the anchor, not the smaller offset, so in a backward selection it is greater than
  // the end. Without an anchor both equal the caret.
  out.selection_start = clamp(anchor.value_or(caret));
  out.selection_end = clamp(caret);
  return out;
}

void QuorrelEditor::set_text_value(std::string value) {
  // The whole-text request carries no selection: the caret goes to the end.
  const std::uint64_t end = value.size();
  editor_set_value_text(*this, value, end, end);
}

bool QuorrelEditor::on_key_command(std::uint8_t command) { return editor_key_command(*this, command); }

bool QuorrelEditor::insert_text(std::string_view text) {
  // A read-only editor takes no text, also not the " " the controller offers
  // for Space.
  return editor_commit_text(*this, text);
}

std::optional<qc::LayoutRect> QuorrelEditor::ime_cursor_area(const qc::LayoutRect& local,
                                                             const qc::ViewportMetrics& m) {
  // Both flags are needed: an editor that has the focus inside a window without it gives no area.
  if (!(focused && window_focused)) return std::nullopt;
  auto r = editor_caret_rect_at_offset(*this, caret, rect_of(local), triple_of(m));
  // A caret without a rectangle also yields no area, so the caller must be ready for an empty
  // answer even while the editor is focused.
  if (!r) return std::nullopt;
  return layout_of(*r);
}

}  // namespace daxo::quorrel_widgets::quorrel_editor
