#include "quorrel_widgets/quorrelCalendar/calendar_list/calendar_list.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_controller/scene_dump.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/grid_layout.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/test_events.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/test_scene.hpp"

namespace daxo::quorrel_widgets::calendar {
namespace {

namespace qc = daxo::quorrel_controller;
namespace qt = daxo::quorrel_time;

using testing_rows::utc_ms;
using testing_scene::first_dump_difference;

const ViewportMetrics kView{600.0f, 400.0f, 1.0f};
const LayoutRect kFull{{0, 0}, {2, 2}};
const std::int64_t kDay = *qt::days_from_civil(2025, 1, 13);  // Monday

Vec2 at_px(float x, float y) { return {-1.0f + 2.0f * x / kView.width_px, 1.0f - 2.0f * y / kView.height_px}; }

CalendarListItem item(const std::string& id, int hour, int minutes = 60) {
  CalendarListItem it;
  it.id = id;
  it.title = "Item " + id;
  it.start_ms = utc_ms(kDay, hour);
  it.end_ms = it.start_ms + minutes * 60000LL;
  it.colour = {0.1f, 0.3f, 0.8f};
  return it;
}

bool has_text(const qc::PaintList& list, std::string_view needle) {
  for (const auto& t : list.texts) {
    if (t.text.str().find(needle) != std::string::npos) return true;
  }
  for (const auto& child : list.children) {
    if (child.list && has_text(*child.list, needle)) return true;
  }
  return false;
}

struct Harness {
  qc::Controller c{kView};
  std::vector<std::string> tapped;
  QuorrelCalendarList* view = nullptr;
  qc::WidgetId id{};
  explicit Harness(std::vector<CalendarListItem> items, bool with_callback = true) {
    auto w = std::make_unique<QuorrelCalendarList>(
        CalendarTexts{}, nullptr,
        with_callback ? std::function<void(const CalendarListItem&)>(
                            [this](const CalendarListItem& it) { tapped.push_back(it.id); })
                      : nullptr);
    w->set_items(std::move(items));
    view = w.get();
    id = qc::controller_insert_widget(c, std::nullopt, kFull, qc::LayoutParams{}, std::move(w));
  }
  qc::PublishedFrame publish(const qc::PublishedFrame* previous = nullptr) {
    qc::controller_advance_frame(c, {1, 0});
    qc::PublishedFrame out;
    qc::publish_scene(out, previous, c, {1, 0}, {1, 1, 1, 1});
    return out;
  }
};

TEST(CalendarListTest, DateLabelsShowDatesAndSpans) {
  const CalendarTexts texts;
  CalendarListItem zero = item("z", 9, 0);
  CalendarListItem all_day = item("a", 0);
  all_day.all_day = true;
  CalendarListItem unknown = item("u", 9);
  unknown.start_ms = std::numeric_limits<std::int64_t>::max();
  CalendarListItem far_end = item("f", 9);
  far_end.end_ms = std::numeric_limits<std::int64_t>::max();
  struct Case {
    CalendarListItem item;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{item("t", 9), "Mon 13 Jan 2025\n09:00\u201310:00"},
                                         {zero, "Mon 13 Jan 2025\n09:00\u201309:15"},
                                         {all_day, "Mon 13 Jan 2025"},
                                         {unknown, std::string(texts.unknown_time)},
                                         {far_end, "Mon 13 Jan 2025\n09:00\u201309:00"}}) {
    EXPECT_EQ(calendar_list_date_label(c.item, texts, nullptr), c.want) << c.item.id;
  }
}

TEST(CalendarListTest, RowsSitOn56PixelPitchAndGapsAreNoTargets) {
  Harness h({item("a", 9), item("b", 10), item("c", 11)});
  const qc::PaintList list = h.view->paint(kFull, kView);
  // 24 + 3 × 48 + 2 × 8 = 184 px of content in a 400 px frame: no range.
  EXPECT_EQ(h.view->scroll().maximum, 0.0f);
  EXPECT_TRUE(has_text(list, "Item b"));
  struct Tap {
    float y;
    std::optional<std::string> want;
  };
  for (const Tap& t : {Tap{12.5f, "a"}, Tap{59.5f, "a"}, Tap{64, std::nullopt}, Tap{68.5f, "b"}, Tap{150, "c"},
                       Tap{180, std::nullopt}}) {
    h.tapped.clear();
    EXPECT_EQ(qc::controller_activate_widget_at(h.c, h.id, at_px(300, t.y)), t.want.has_value()) << t.y;
    EXPECT_EQ(h.tapped, t.want ? std::vector<std::string>{*t.want} : std::vector<std::string>{}) << t.y;
    EXPECT_EQ(h.view->cursor_at(at_px(300, t.y), kFull, kView), t.want ? 1 : 0);
  }
  // Without a callback a row tap still counts as handled.
  Harness bare({item("a", 9)}, false);
  bare.view->paint(kFull, kView);
  EXPECT_TRUE(qc::controller_activate_widget_at(bare.c, bare.id, at_px(300, 30)));
}

// A click or a tap opens the row it pressed, and only when released on it.
TEST(CalendarListTest, ARowOpensOnlyWhenReleasedOnTheRowItPressed) {
  struct Case {
    float press_y, release_y;
    std::vector<std::string> want;
  } cases[] = {{30, 40, {"a"}}, {30, 90, {}}, {90, 30, {}}, {30, 64, {}}};
  for (const bool touch : {false, true}) {
    for (const Case& k : cases) {
      Harness h({item("a", 9), item("b", 10), item("c", 11)});
      h.view->paint(kFull, kView);
      const Vec2 press = at_px(300, k.press_y), release = at_px(300, k.release_y);
      qc::controller_dispatch_pointer_down(h.c, press, 0);
      const bool taken = touch ? qc::controller_dispatch_touch_up(h.c, release)
                               : qc::controller_dispatch_mouse_up(h.c, release, 0);
      if (!taken) qc::controller_dispatch_release_tap(h.c, release);
      EXPECT_EQ(h.tapped, k.want) << k.press_y << " to " << k.release_y << (touch ? " (touch)" : "");
    }
  }
}

TEST(CalendarListTest, EmptyListsAndBlankSubtitlesDrawNothingExtra) {
  Harness empty({});
  const qc::PaintList list = empty.view->paint(kFull, kView);
  EXPECT_EQ(empty.view->scroll().maximum, 0.0f);
  EXPECT_FALSE(has_text(list, ":"));
  EXPECT_FALSE(qc::controller_activate_widget_at(empty.c, empty.id, at_px(300, 30)));
  // A frame shorter than the 24 px padding scrolls by the difference.
  (void)empty.view->paint({{0, 0}, {2, 2 * 20.0f / 400}}, kView);
  EXPECT_NEAR(empty.view->scroll().maximum, 2 * 4.0f / 400, 1e-6f);

  CalendarListItem blank = item("s", 9);
  blank.subtitle = " \t ";
  CalendarListItem shown = item("t", 10);
  shown.subtitle = "Room 4";
  Harness h({blank, shown});
  const qc::PaintList rows = h.view->paint(kFull, kView);
  EXPECT_TRUE(has_text(rows, "Room 4"));
  EXPECT_FALSE(has_text(rows, "\t"));
}

// A scroll of up to half the frame moves the painted layer, and what the
// controller then shows equals a full repaint; beyond that it repaints.
TEST(CalendarListTest, ScrollTranslationEqualsRepaint) {
  std::vector<CalendarListItem> items;
  for (int i = 0; i < 12; ++i) items.push_back(item(std::to_string(i), 8 + i % 10));
  Harness h(items);
  const qc::PublishedFrame first = h.publish();
  qc::controller_scroll_by(h.c, h.id, 2.0f * 100.0f / 400.0f);
  const qc::PublishedFrame moved = h.publish(&first);
  EXPECT_FALSE(moved.composed);
  const std::string translated = qc::scene_dump(qc::resolve_published_batches(moved));
  qc::controller_invalidate_widget(h.c, h.id);
  const std::string repainted = qc::scene_dump(qc::controller_scene_compose(h.c).batches);
  EXPECT_EQ(first_dump_difference(translated, repainted), "");
  // More than half the frame away from the painted offset: no translation.
  Harness g(items);
  g.publish();
  EXPECT_TRUE(g.view->apply_scroll(kView, 2.0f * 210.0f / 400.0f));
  EXPECT_FALSE(g.view->take_scroll_translation().has_value());
}

TEST(CalendarListTest, NonFiniteFramesPaintHitAndPublishNothing) {
  Harness h({item("a", 9)});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(paint_list_has_content(h.view->paint({{0, 0}, {2, nan}}, kView)));
  EXPECT_FALSE(paint_list_has_content(h.view->paint(kFull, {nan, 400, 1})));
  EXPECT_FALSE(h.view->on_activate(at_px(300, 30), {{0, 0}, {2, nan}}, kView));
  EXPECT_FALSE(h.view->on_activate({0, nan}, kFull, kView));
  h.view->paint(kFull, kView);
  EXPECT_FALSE(h.view->apply_scroll(kView, nan));
  EXPECT_EQ(h.view->scroll().offset, 0.0f);
  EXPECT_TRUE(h.tapped.empty());
}

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar
