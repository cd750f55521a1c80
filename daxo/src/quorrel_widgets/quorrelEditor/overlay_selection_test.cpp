// The editor's selection on the real overlay runtime: the selection bar
// offers what the editor reports, its Copy reaches the editor, and dragging
// the handle at the caret through the controller moves the selection's end.
#include <gtest/gtest.h>

#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_overlay/runtime/selection_menu.hpp"
#include "quorrel_renderer/clipboard/clipboard.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor.hpp"
#include "quorrel_widgets/quorrelEditor/test_text_service.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {
namespace {

namespace qc = daxo::quorrel_controller;
namespace ov = daxo::quorrel_overlay::runtime;

std::optional<std::string> g_clipboard;
bool set_clip(std::string_view t) {
  g_clipboard = std::string(t);
  return true;
}
std::optional<std::string> get_clip(std::chrono::milliseconds) { return g_clipboard; }
const quorrel_renderer::ClipboardPlatform kClip{&set_clip, &get_clip};

template <class W>
std::vector<std::pair<qc::WidgetId, W*>> overlay_widgets(const ov::OverlayHandles& h, qc::Controller& c) {
  std::vector<std::pair<qc::WidgetId, W*>> out;
  for (const ov::OverlayEntry& e : h.runtime->rt.stack) {
    for (qc::WidgetId child : c.node(e.content)->children) {
      if (auto* n = c.node(child); n && n->widget->type_id() == qc::widget_type_id<W>())
        out.emplace_back(child, static_cast<W*>(n->widget.get()));
    }
  }
  return out;
}

TEST(EditorOnOverlay, SelectionBarAndHandleDrag) {
  quorrel_renderer::clipboard_install_platform(&kClip);
  ov::set_selection_clipboard_probe([] { return false; });
  ov::OverlayHandles h = ov::app_runtime_new();
  qc::Controller c{qc::ViewportMetrics{800, 600, 1}};
  EditorEnvironment env;
  env.text_service = std::make_shared<FixedAdvanceService>();
  auto w = std::make_unique<QuorrelEditor>(env);
  QuorrelEditor* e = w.get();
  e->line_numbers = false;
  e->monospace = false;
  e->read_only = true;
  editor_set_text(*e, "alpha beta gamma delta");
  const qc::WidgetId id = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {1.5f, 1.0f}}, {}, std::move(w));
  qc::controller_flush_layout(c);
  qc::controller_focus_widget(c, id);
  e->anchor = 6;
  e->caret = 10;  // "beta"

  const auto menu = ov::text_selection_menu_open(h, c);
  ASSERT_TRUE(menu);
  ov::overlay_runtime_frame_pass(h, c);
  auto bars = overlay_widgets<ov::QuorrelTextSelectionMenu>(h, c);
  ASSERT_EQ(bars.size(), 1u);
  std::vector<std::uint8_t> codes;
  for (const auto& item : bars[0].second->items()) codes.push_back(item.code);
  EXPECT_EQ(codes, (std::vector<std::uint8_t>{0, 3}));  // read-only: Copy and Select All

  // The handle at the caret (the second) dragged to "gamma"'s end.
  auto handles = overlay_widgets<ov::QuorrelTextSelectionHandleWidget>(h, c);
  ASSERT_EQ(handles.size(), 2u);
  const qc::WidgetId end_handle = handles[1].first;
  const auto frame = qc::controller_widget_frame(c, end_handle);
  ASSERT_TRUE(frame);
  // A point on its knob: the first the handle itself accepts, scanning its frame.
  std::optional<qc::Vec2> grab;
  for (int iy = 0; iy <= 20 && !grab; ++iy)
    for (int ix = 0; ix <= 20 && !grab; ++ix) {
      const qc::Vec2 p{frame->size.x * (ix / 20.0f - 0.5f), frame->size.y * (iy / 20.0f - 0.5f)};
      if (handles[1].second->on_press(p, {{0, 0}, frame->size}, c.metrics, 0)) grab = p;
    }
  ASSERT_TRUE(grab);
  handles[1].second->cancel_press();
  const qc::Vec2 down{frame->center.x + grab->x, frame->center.y + grab->y};
  ASSERT_TRUE(qc::controller_dispatch_pointer_down(c, down, 0));
  // The editor's text area starts 14 px in from its left edge, at 7.5 px a
  // character: "gamma" ends 16 characters in.
  const auto editor_frame = qc::controller_widget_frame(c, id);
  const float left = editor_frame->center.x - editor_frame->size.x / 2 + 2 * 14.0f / 800;
  const qc::Vec2 to{left + 2 * (16 * 7.5f) / 800, editor_frame->center.y + editor_frame->size.y / 2 - 2 * 22.0f / 600};
  qc::controller_dispatch_pointer_move(c, to);
  EXPECT_EQ(e->anchor, 6u);
  EXPECT_EQ(e->caret, 16u);
  qc::controller_dispatch_mouse_up(c, to, 0);
  ov::overlay_runtime_frame_pass(h, c);

  // Copy from the bar reaches the editor.
  bars = overlay_widgets<ov::QuorrelTextSelectionMenu>(h, c);
  ASSERT_EQ(bars.size(), 1u);
  const auto bar_frame = qc::controller_widget_frame(c, bars[0].first);
  bars[0].second->on_activate({-0.45f * bar_frame->size.x, 0}, {{0, 0}, bar_frame->size}, c.metrics);
  ov::overlay_runtime_frame_pass(h, c);
  EXPECT_EQ(g_clipboard, "beta gamma");
  quorrel_renderer::clipboard_install_platform(nullptr);
  ov::set_selection_clipboard_probe(nullptr);
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_editor
