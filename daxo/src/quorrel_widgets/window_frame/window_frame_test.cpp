#include <gtest/gtest.h>

#include <cmath>

#include "quorrel_controller/input.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_widgets/window_frame/window_frame.hpp"

namespace daxo::quorrel_widgets {
namespace {

using namespace quorrel_controller;
using namespace quorrel_controller::testing;
using namespace quorrel_window_frame_region;
namespace rt = quorrel_app::runtime;

constexpr float kPx = 2.0f / 1024.0f;

// Collects the window requests posted to the event loop.
struct RequestRecorder {
  std::optional<rt::RuntimeEventReceiver> receiver;
  RequestRecorder() {
    rt::runtime_event_proxy_init_once();
    auto [tx, rx] = rt::make_runtime_event_channel([] {});
    receiver.emplace(std::move(rx));
    rt::runtime_event_proxy_install(std::move(tx));
  }
  ~RequestRecorder() { rt::runtime_event_proxy_install(std::nullopt); }
  std::vector<rt::NativeWindowRequest> take() {
    std::vector<rt::NativeWindowRequest> out;
    while (auto e = receiver->try_recv()) {
      if (e->kind == rt::RuntimeUserEventKind::WindowRequest) out.push_back(*e->window_request);
    }
    return out;
  }
};

TEST(WindowFrameRegion, PressesPostTheirRequestAndHoverPicksTheCursor) {
  RequestRecorder rec;
  Controller c{kMetrics};
  const WidgetId root = mount(c, std::nullopt, {{0, 0}, {2, 2}}, std::make_unique<TestWidget>("root")).first;
  struct Case {
    std::uint8_t edge, cursor;
  } cases[] = {{0, 4}, {1, 4}, {2, 5}, {3, 5}, {4, 6}, {5, 7}, {6, 7}, {7, 6}};
  for (const auto& cs : cases) {
    auto region = make_resize_region(cs.edge);
    const LayoutRect frame{{0.5f, 0.5f}, {18 * kPx, 18 * kPx}};
    const WidgetId id = mount(c, root, frame, std::move(region)).first;
    controller_flush_layout(c);
    // The cursor is known before any press.
    EXPECT_EQ(c.widget(id)->cursor_at({0.5f, 0.5f}, frame, kMetrics), cs.cursor);
    // The edge of the frame is inside; a point past it is not.
    EXPECT_TRUE(controller_press_widget(c, id, {0.5f + 9 * kPx, 0.5f}, 0));
    controller_cancel_press(c);
    EXPECT_FALSE(c.widget(id)->on_touch_press({0.5f + 10 * kPx, 0.5f}, frame, kMetrics));
    const auto got = rec.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, 7);
    EXPECT_EQ(got[0].edge, cs.edge);
  }
  auto move = make_move_region(nullptr);
  EXPECT_TRUE(move->on_touch_press({0, 0}, {{0, 0}, {1, 0.1f}}, kMetrics));
  const auto got = rec.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, 6);
  EXPECT_EQ(move->cursor_at({0, 0}, {{0, 0}, {1, 0.1f}}, kMetrics), 0);
  // Without content: nothing painted, no viewport interest.
  EXPECT_TRUE(move->scene_viewport_interest().empty());
  const auto list = move->paint({{0, 0}, {1, 0.1f}}, kMetrics);
  EXPECT_TRUE(list.children.empty() && list.rects.empty());
}

TEST(WindowFrame, FillsTheSquareCornersBelowAndNeverPastANarrowFrame) {
  quorrel_window_frame::QuorrelWindowFrame f;
  f.background = {0.1f, 0.2f, 0.3f, 1.0f};
  const auto wide = f.paint({{0, 0}, {200 * kPx, 100 * kPx}}, kMetrics);
  std::vector<PaintRect> plain;
  for (const auto& r : wide.rects) {
    if (r.fill == f.background && std::fabs(r.rect[3] - 12 * kPx) < 1e-6f) plain.push_back(r);
  }
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_NEAR(plain[0].rect[0] - plain[0].rect[2] / 2, -100 * kPx, 1e-6f);
  EXPECT_NEAR(plain[0].rect[2], 12 * kPx, 1e-6f);
  EXPECT_NEAR(plain[0].rect[1] + plain[0].rect[3] / 2, -50 * kPx, 1e-6f);  // directly below the bottom edge
  EXPECT_NEAR(plain[1].rect[0] + plain[1].rect[2] / 2, 100 * kPx, 1e-6f);
  const auto narrow = f.paint({{0, 0}, {8 * kPx, 100 * kPx}}, kMetrics);
  for (const auto& r : narrow.rects) EXPECT_LE(r.rect[2], 8 * kPx + 1e-6f);
}

}  // namespace
}  // namespace daxo::quorrel_widgets
