/*
 * Exercises the unfolding input in a controller tree with a root, the container and its two
 * children, using made-up instants instead of a real clock. The fixture wires the ids, the toggle
 * callback and the sync handle together, and its frame step runs animation, sync and layout in
 * that order. The last checks call the layout directly on a widget outside any tree.
 */
#include <gtest/gtest.h>

#include "quorrel_controller/input.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_widgets/button_input/button_input.hpp"

namespace daxo::quorrel_widgets::quorrel_button_input {
namespace {

using namespace quorrel_controller;
using namespace quorrel_controller::testing;

// One logical pixel in the window units of the frames: 300 pixels are 300 * 2 / 1024 = 0.586.
constexpr float kPx = 2.0f / 1024.0f;

// A focusable input that keeps the text it is given.
class RecordingInput : public TestWidget {
 public:
  RecordingInput() : TestWidget("input") { focusable = true; }
  bool accepts_focus() const override { return true; }
  void set_text_value(std::string v) override {
    text_value = std::move(v);
    ++clears;
  }
  // Starts non-empty so that a clearing shows; `clears` counts each call, whatever text it brings.
  std::string text_value = "typed";
  int clears = 0;
};

struct Fixture {
  Controller c{kMetrics};
  WidgetId widget = 0, button = 0, input = 0;
  // `bi` and `in` point to widgets handed over to the controller, so they are used only while `c`
  // lives.
  QuorrelButtonInput* bi = nullptr;
  RecordingInput* in = nullptr;
  ButtonInputHandle handle;
  std::vector<bool> toggles;
  LayoutRect frame{{0.1f, 0.5f}, {300 * kPx, 40 * kPx}};
  Instant t0{50, 0};
  Fixture() {
    const WidgetId root = mount(c, std::nullopt, {{0, 0}, {2, 2}}, std::make_unique<TestWidget>("root")).first;
    auto m = mount(c, root, frame, std::make_unique<QuorrelButtonInput>());
    widget = m.first;
    bi = m.second;
    button = mount(c, widget, {{0, 0}, {0.1f, 0.1f}}, std::make_unique<TestWidget>("button")).first;
    auto mi = mount(c, widget, {{0, 0}, {0.1f, 0.1f}}, std::make_unique<RecordingInput>());
    input = mi.first;
    in = mi.second;
    bi->button = button;
    bi->input = input;
    {
      auto s = bi->state.borrow_mut();
      s->button_width = 36;
      s->padding = 10;
    }
    bi->on_toggle = ToggleCell([this](bool e) {
      toggles.push_back(e);
      EXPECT_EQ(bi->state.borrow()->expanded, e);  // released before the callback
    });
    handle = {bi->state, std::make_shared<bool>(false), widget, input};
    controller_flush_layout(c);
  }
  // `nanos` counts from `t0`, not from the previous frame. Layout is marked dirty by hand because
  // the sync does so only after a toggle, and the frames in between need new widths too.
  void frame_at(std::uint64_t nanos) {
    bi->advance_animation(instant_add_nanos(t0, nanos), kMetrics);
    button_input_sync(handle, c);
    controller_mark_layout_dirty(c, widget);
    controller_flush_layout(c);
  }
  float input_width() { return controller_widget_frame(c, input)->size.x; }
};

TEST(ButtonInput, UnfoldsWithSmoothstepReversesAndClearsOnCollapse) {
  Fixture f;
  const auto bf = *controller_widget_frame(f.c, f.button);
  EXPECT_NEAR(bf.size.x, 36 * kPx, 1e-6f);
  EXPECT_NEAR(bf.center.x - bf.size.x / 2, f.frame.center.x - 150 * kPx + 10 * kPx, 1e-6f);
  button_input_expand(f.bi->state, f.bi->on_toggle);
  button_input_expand(f.bi->state, f.bi->on_toggle);  // already expanded: no second toggle
  EXPECT_EQ(f.toggles, std::vector<bool>{true});
  EXPECT_TRUE(f.bi->is_animating());
  f.frame_at(0);
  EXPECT_TRUE(f.c.focused == f.input);
  // Half of 180 ms, so the value is 0.5 and the width (280 - 36) / 2 + 36 = 158 pixels.
  f.frame_at(90'000'000);
  const float inner = 280 * kPx, b = 36 * kPx;
  EXPECT_NEAR(f.input_width(), (inner - b) / 2 + b, 1e-5f);
  // A collapse now runs back from 0.5; the input is emptied and loses focus
  // after the layout flush.
  button_input_collapse(f.bi->state, f.bi->on_toggle);
  EXPECT_EQ(f.bi->state.borrow()->from, 0.5f);
  f.frame_at(90'000'000);
  EXPECT_FALSE(f.c.focused == f.input);
  EXPECT_EQ(f.in->text_value, "");
  // The collapse got its start in the frame at 90 ms, so it ends at 270 ms: it takes the full
  // duration although it travels only half the way.
  f.frame_at(90'000'000 + 180'000'000);
  EXPECT_EQ(f.bi->state.borrow()->value, 0.0f);
  EXPECT_FALSE(f.bi->is_animating());
}

TEST(ButtonInput, CollapseClearsAnInputThatNeverHadFocusAndNarrowFrames) {
  Fixture f;
  // `applied` is set to match below; otherwise the collapse would look like no change to the sync
  // and the input would keep its text.
  f.bi->state.borrow_mut()->expanded = true;  // expanded without a sync
  *f.handle.applied = true;
  button_input_collapse(f.bi->state, f.bi->on_toggle);
  button_input_sync(f.handle, f.c);
  EXPECT_EQ(f.in->clears, 1);
  EXPECT_EQ(f.in->text_value, "");
  // Narrower than twice the padding: both children get width 0.
  QuorrelButtonInput narrow;
  narrow.button = 1;
  narrow.input = 2;
  // The inset is min(20, 30 / 2) = 15 pixels, which leaves an inner width of 0.
  narrow.state.borrow_mut()->padding = 20;
  LayoutItem bi, ii;
  bi.id = 1;
  ii.id = 2;
  auto p = *narrow.layout_children({{0, 0}, {30 * kPx, 40 * kPx}}, {bi, ii}, kMetrics);
  EXPECT_EQ(p[0].width, 0.0f);
  narrow.state.borrow_mut()->expanded = true;
  p = *narrow.layout_children({{0, 0}, {30 * kPx, 40 * kPx}}, {bi, ii}, kMetrics);
  EXPECT_EQ(p[1].width, 0.0f);
  EXPECT_EQ(narrow.dialog_row_height(), 40.0f);
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_button_input
