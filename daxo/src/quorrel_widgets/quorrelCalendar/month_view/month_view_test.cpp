#include "quorrel_widgets/quorrelCalendar/month_view/month_view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <sstream>

#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_controller/scene_dump.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/test_events.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/test_scene.hpp"

namespace daxo::quorrel_widgets::calendar {
namespace {

namespace qc = daxo::quorrel_controller;
namespace qt = daxo::quorrel_time;

// 700 × 410 px: a 26 px header and a 384 px grid of six 64 px rows.
const ViewportMetrics kView{700.0f, 410.0f, 1.0f};
const LayoutRect kFull{{0, 0}, {2, 2}};
const Day kMar01 = *qt::days_from_civil(2026, 3, 1);   // Sunday
const Day kFeb23 = *qt::days_from_civil(2026, 2, 23);  // Monday, the anchor week
constexpr std::int64_t kMsPerHour = 3600000;

using testing_rows::calendar;
using testing_rows::event;
using testing_rows::utc_ms;
using testing_scene::first_dump_difference;

// The centre of day `column` of grid row `row` (no scroll, no focus).
Vec2 cell_centre(int row, int column, float dy_px = 0.0f) {
  const float grid_top = 1.0f - 2.0f * 26.0f / kView.height_px;
  const float row_h = 2.0f * 64.0f / kView.height_px;
  return {-1.0f + (column + 0.5f) * 2.0f / 7.0f, grid_top - (row + 0.5f) * row_h + dy_px * 2.0f / kView.height_px};
}
// The first lane's band of a row: 26 px below the row's top.
Vec2 lane0(int row, int column) {
  const float row_top = 1.0f - 2.0f * 26.0f / kView.height_px - row * 2.0f * 64.0f / kView.height_px;
  return {-1.0f + (column + 0.5f) * 2.0f / 7.0f, row_top - 2.0f * 31.0f / kView.height_px};
}

struct Harness {
  ManualClock clock{Instant{5000, 0}};
  std::int64_t wall = utc_ms(kMar01 + 9, 12);  // Tuesday 10 March 2026, noon UTC
  MonthViewStateHandle state = make_month_view_state(clock.clock());
  std::optional<CalendarStore> store;
  std::vector<MonthGridBarKey> tapped;
  qc::Controller c{kView};
  QuorrelCalendar* view = nullptr;
  qc::WidgetId id{};

  void mount(bool zoom = false, bool with_store = true) {
    if (with_store) {
      store.emplace();
      calendar_store_set_calendars(*store, {calendar("c", "owner"), calendar("r", "reader")});
    }
    MonthViewOptions o;
    o.state = state;
    o.store = store;
    o.selected_date = kMar01;
    o.zoom_mode = zoom;
    o.clock = clock.clock();
    o.wall_clock_ms = [this] { return wall; };
    o.event_callback = [this](const MonthGridBarKey& key) { tapped.push_back(key); };
    auto w = std::make_unique<QuorrelCalendar>(std::move(o));
    view = w.get();
    id = qc::controller_insert_widget(c, std::nullopt, kFull, qc::LayoutParams{}, std::move(w));
    month_view_set_range_enabled(*state, true);
  }
  qc::PublishedFrame publish(const qc::PublishedFrame* previous = nullptr) {
    qc::controller_advance_frame(c, clock.now());
    qc::PublishedFrame out;
    qc::publish_scene(out, previous, c, clock.now(), {1, 1, 1, 1});
    return out;
  }
};

TEST(MonthViewTest, ConstructionAnchorsTheSelectedMonthsFirstWeek) {
  Harness h;
  h.mount();
  EXPECT_EQ(h.view->geometry().anchor_week, kFeb23);
  EXPECT_EQ(h.view->geometry().focused_month, kMar01);
  EXPECT_EQ(h.view->type_name(), "quorrel_calendar::QuorrelCalendar");
  h.publish();
  // The first paint publishes the months and their load window.
  const auto request = month_view_take_window_request(*h.state);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->focused_month, kMar01);
}

TEST(MonthViewTest, TapsSelectDaysOpenBarsAndFormDoubleTaps) {
  Harness h;
  h.mount();
  calendar_store_upsert_event_row(*h.store, event("standup", utc_ms(kFeb23 + 9, 9), utc_ms(kFeb23 + 9, 10)));
  h.publish();
  // A tap on the bar (row 1, Wednesday) hands its key over and selects nothing.
  ASSERT_TRUE(qc::controller_activate_widget_at(h.c, h.id, lane0(1, 2)));
  ASSERT_EQ(h.tapped.size(), 1u);
  EXPECT_EQ(std::get<std::string>(h.tapped[0]), "standup");
  EXPECT_FALSE(h.view->selected_day().has_value());
  EXPECT_EQ(h.view->cursor_at({lane0(1, 2).x, lane0(1, 2).y}, {{0, 0}, {2, 2}}, kView), 1);
  EXPECT_EQ(h.view->cursor_at(cell_centre(3, 3), {{0, 0}, {2, 2}}, kView), 0);
  // A tap on a day selects it and leaves the pending tap for the router.
  ASSERT_TRUE(qc::controller_activate_widget_at(h.c, h.id, cell_centre(2, 4)));
  EXPECT_EQ(h.view->selected_day(), kFeb23 + 18);
  const auto pending = month_view_take_pending_tap(*h.state);
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->day, kFeb23 + 18);
  // A second tap within 400 ms leaves the double-tapped day for the host.
  h.clock.advance_millis(300.0);
  ASSERT_TRUE(qc::controller_activate_widget_at(h.c, h.id, cell_centre(2, 4, 5.0f)));
  EXPECT_EQ(month_view_take_double_tap(*h.state), kFeb23 + 18);
}

// Press, slide, release through the controller: a click selects a day or
// opens a bar only when released on the day or bar it pressed. With ranges
// on, the view takes the press of a day; without, the press is only offered.
TEST(MonthViewTest, AClickActsOnlyOnTheDayOrBarItPressed) {
  const Vec2 bar = lane0(1, 2), bar_end = {lane0(1, 2).x + 0.05f, lane0(1, 2).y};
  const Vec2 under_bar = cell_centre(1, 2, -25.0f);  // the bar's day, below its lane
  struct Case {
    const char* name;
    Vec2 press;
    std::vector<Vec2> path;
    Vec2 release;
    OptDay selected;
    std::size_t bars;
  } cases[] = {
      {"one day", cell_centre(2, 1), {}, cell_centre(2, 1, 5.0f), kFeb23 + 15, 0},
      {"day to day", cell_centre(2, 1), {cell_centre(2, 3)}, cell_centre(2, 4), std::nullopt, 0},
      {"out and back",
       cell_centre(2, 1),
       {cell_centre(3, 1), cell_centre(2, 1, -3.0f)},
       cell_centre(2, 1, -3.0f),
       kFeb23 + 15,
       0},
      {"along the bar", bar, {bar_end}, bar_end, std::nullopt, 1},
      {"bar to its day", bar, {under_bar}, under_bar, std::nullopt, 0},
      {"day to the bar", under_bar, {bar}, bar, std::nullopt, 0},
  };
  for (const bool ranges : {true, false}) {
    for (const Case& k : cases) {
      Harness h;
      h.mount();
      month_view_set_range_enabled(*h.state, ranges);
      calendar_store_upsert_event_row(*h.store,
                                      event("standup", utc_ms(kFeb23 + 9, 9), utc_ms(kFeb23 + 9, 10)));
      h.publish();
      const std::string what = std::string(k.name) + (ranges ? " (ranges)" : "");
      qc::controller_dispatch_pointer_down(h.c, k.press, 0);
      for (Vec2 p : k.path) qc::controller_dispatch_pointer_move(h.c, p);
      EXPECT_FALSE(qc::controller_dispatch_mouse_up(h.c, k.release, 0)) << what;
      qc::controller_dispatch_release_tap(h.c, k.release);
      EXPECT_EQ(h.view->selected_day(), k.selected) << what;
      EXPECT_EQ(h.tapped.size(), k.bars) << what;
      EXPECT_FALSE(month_view_take_pending_tap(*h.state).has_value() && !k.selected) << what;
      EXPECT_FALSE(h.state->with([](MonthViewStateData& d) { return d.press_started.has_value(); })) << what;
    }
  }
}

TEST(MonthViewTest, WithoutAStoreATapOnABarPlaceSelectsTheDay) {
  Harness h;
  h.mount(false, false);
  h.publish();
  ASSERT_TRUE(qc::controller_activate_widget_at(h.c, h.id, lane0(1, 2)));
  EXPECT_EQ(h.view->selected_day(), kFeb23 + 9);
}

TEST(MonthViewTest, MoreCueTapSelectsItsDayAndHiddenBarsAreNoTargets) {
  Harness h;
  h.mount();
  // Three one-day events on Wednesday of row 1: one bar and "+2 more".
  for (const char* id : {"a", "b", "c"}) {
    calendar_store_upsert_event_row(*h.store, event(id, utc_ms(kFeb23 + 9, 9), utc_ms(kFeb23 + 9, 10)));
  }
  const qc::PublishedFrame frame = h.publish();
  const std::string dump = qc::scene_dump(qc::resolve_published_batches(frame));
  EXPECT_NE(dump.find("\"+2%20more\""), std::string::npos);
  const Vec2 cue{lane0(1, 2).x, lane0(1, 2).y - 2.0f * 12.24f / kView.height_px};
  ASSERT_TRUE(qc::controller_activate_widget_at(h.c, h.id, cue));
  EXPECT_TRUE(h.tapped.empty());
  EXPECT_EQ(h.view->selected_day(), kFeb23 + 9);
}

TEST(MonthViewTest, PrivateEventsOfReaderCalendarsReadBusy) {
  Harness h;
  h.mount();
  EventRow row = event("secret plans", utc_ms(kFeb23 + 10, 9), utc_ms(kFeb23 + 10, 10), "r");
  row[13] = "private";
  calendar_store_upsert_event_row(*h.store, row);
  const std::string dump = qc::scene_dump(qc::resolve_published_batches(h.publish()));
  EXPECT_EQ(dump.find("secret plans"), std::string::npos);
  EXPECT_NE(dump.find("Busy"), std::string::npos);
}

TEST(MonthViewTest, WheelMovesWeeksAndReportsPureShiftsWithinAWeek) {
  Harness h;
  h.mount();
  const qc::PublishedFrame first = h.publish();
  const float row = 2.0f * 64.0f / kView.height_px;
  // Exactly one row moves the anchor a week and leaves no offset.
  qc::controller_scroll_by(h.c, h.id, row);
  EXPECT_EQ(h.view->geometry().anchor_week, kFeb23 + 7);
  EXPECT_NEAR(h.view->geometry().scroll_offset, 0.0f, 1e-6f);
  // A third of a row is a translation of the grid child only, and what the
  // controller shows then equals a full repaint at the new offset.
  const qc::PublishedFrame settled = h.publish(&first);
  const std::uint64_t rebuilt = h.view->retained_rows().rebuilt;
  qc::controller_scroll_by(h.c, h.id, row / 3.0f);
  EXPECT_EQ(h.view->geometry().anchor_week, kFeb23 + 7);
  const qc::PublishedFrame moved = h.publish(&settled);
  EXPECT_FALSE(moved.composed);
  const std::string translated = qc::scene_dump(qc::resolve_published_batches(moved));
  qc::controller_invalidate_widget(h.c, h.id);
  const std::string repainted = qc::scene_dump(qc::controller_scene_compose(h.c).batches);
  EXPECT_EQ(first_dump_difference(translated, repainted), "");
  EXPECT_EQ(h.view->retained_rows().rebuilt, rebuilt);  // the repaint reused every row
}

// A scene dump with what differs between two views of one process set
// aside: batch ids and content signatures, and the retained rows' drawing
// ids (one process-wide counter), numbered by first use. Every other token,
// coordinates included, is kept as written.
std::string dump_without_ids(const std::string& dump) {
  std::istringstream lines(dump);
  std::ostringstream out;
  std::map<std::string, std::size_t> drawing_ids;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> t;
    for (std::string w; words >> w;) t.push_back(w);
    if (!t.empty() && t[0] == "batch" && t.size() > 2) t[1] = t[2] = "-";
    if (!t.empty() && t[0] == "transform_chain") {
      // A count, then four numbers per key: tag, a, b, c; tag 2 is a cached layer.
      for (std::size_t k = 2; k + 3 < t.size(); k += 4) {
        if (t[k] == "2") t[k + 2] = "d" + std::to_string(drawing_ids.try_emplace(t[k + 2], drawing_ids.size()).first->second);
      }
    }
    for (const std::string& w : t) out << w << ' ';
    out << '\n';
  }
  return out.str();
}

// Resizing repaints every row at the new size; what is shown then equals a
// fresh view painted at that size on the same store, and an event added
// after the resizes reaches its row.
TEST(MonthViewTest, ResizedScenesEqualAFreshPaintAndFollowTheStore) {
  Harness h;
  h.mount();
  // A bar that crosses into the next week, so a row's lanes carry over.
  calendar_store_upsert_event_row(*h.store, event("trip", utc_ms(kFeb23 + 5, 9), utc_ms(kFeb23 + 9, 10)));
  (void)h.publish();
  auto fresh_dump = [&](const ViewportMetrics& m) {
    Harness f;
    f.store = h.store;  // the same store
    qc::controller_set_display_scale(f.c, m);
    f.mount(false, false);
    return dump_without_ids(qc::scene_dump(qc::resolve_published_batches(f.publish())));
  };
  const ViewportMetrics steps[] = {
      {701, 410, 1}, {700, 410, 1}, {703, 411, 1}, {702, 411, 1}, {702, 411, 1.25f}, {700, 410, 1}};
  ViewportMetrics before = kView;
  for (const ViewportMetrics& m : steps) {
    SCOPED_TRACE(std::to_string(m.width_px) + " x " + std::to_string(m.height_px) + " @ " + std::to_string(m.scale));
    const std::uint64_t batches = h.view->week_fingerprint_batches();
    qc::controller_set_display_scale(h.c, m);
    EXPECT_EQ(dump_without_ids(qc::scene_dump(qc::resolve_published_batches(h.publish()))), fresh_dump(m));
    // A width change keeps the rows' weeks: their fingerprints are reused.
    if (m.height_px == before.height_px && m.scale == before.scale) {
      EXPECT_EQ(h.view->week_fingerprint_batches(), batches);
    }
    before = m;
  }
  const std::uint64_t batches = h.view->week_fingerprint_batches();
  const std::uint64_t rebuilt = h.view->retained_rows().rebuilt;
  calendar_store_upsert_event_row(*h.store, event("standup", utc_ms(kMar01 + 2, 9), utc_ms(kMar01 + 2, 10)));
  const ViewportMetrics m{701, 410, 1};
  qc::controller_set_display_scale(h.c, m);
  const std::string shown = dump_without_ids(qc::scene_dump(qc::resolve_published_batches(h.publish())));
  EXPECT_NE(shown.find("standup"), std::string::npos);
  EXPECT_EQ(shown, fresh_dump(m));
  EXPECT_GT(h.view->retained_rows().rebuilt, rebuilt);
  EXPECT_EQ(h.view->week_fingerprint_batches(), batches + 1);
}

TEST(MonthViewTest, LongPressOnTheClockStartsARangeThatConfirms) {
  Harness h;
  h.mount();
  h.publish();
  const Vec2 day = cell_centre(2, 1);
  ASSERT_TRUE(qc::controller_dispatch_pointer_down(h.c, day, 0));
  h.clock.advance_millis(549.0);
  qc::PublishedFrame frame = h.publish();
  EXPECT_FALSE(h.state->with([](MonthViewStateData& d) { return d.range_start.has_value(); }));
  h.clock.advance_millis(1.0);
  frame = h.publish(&frame);
  // The paint commits the press: a one-day range with handles and pills.
  const auto data = h.state->with([](MonthViewStateData& d) { return d; });
  ASSERT_TRUE(data.range_start.has_value());
  EXPECT_EQ(*data.range_start, kFeb23 + 15);
  ASSERT_EQ(data.range_targets.size(), 4u);
  EXPECT_EQ(data.range_targets[0].kind, kRangeCancel);
  EXPECT_EQ(data.range_targets[1].kind, kRangeConfirm);
  EXPECT_TRUE(h.view->is_animating());
  EXPECT_TRUE(qc::controller_dispatch_mouse_up(h.c, day, 0));
  EXPECT_FALSE(h.view->selected_day().has_value());  // a long press is no tap
  // Press and release on "New" hands the range to the host.
  const Vec2 confirm = data.range_targets[1].rect.center;
  ASSERT_TRUE(qc::controller_dispatch_pointer_down(h.c, confirm, 0));
  ASSERT_TRUE(qc::controller_dispatch_mouse_up(h.c, confirm, 0));
  const auto range = month_view_take_confirmed_range(*h.state);
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range->first, kFeb23 + 15);
  EXPECT_EQ(range->second, kFeb23 + 15);
  EXPECT_FALSE(month_view_range_active(*h.state));
}

TEST(MonthViewTest, DraggingAHandleIntoTheBottomEdgeScrollsAndStretchesTheRange) {
  Harness h;
  h.mount();
  h.publish();
  ASSERT_TRUE(qc::controller_dispatch_pointer_down(h.c, cell_centre(2, 1), 0));
  h.clock.advance_millis(600.0);
  h.publish();
  qc::controller_dispatch_mouse_up(h.c, cell_centre(2, 1), 0);
  const Vec2 handle = h.state->with([](MonthViewStateData& d) { return d.range_targets.back().rect.center; });
  ASSERT_TRUE(qc::controller_dispatch_pointer_down(h.c, handle, 0));
  const Vec2 bottom{handle.x, -1.0f + 2.0f * 4.0f / kView.height_px};
  qc::controller_dispatch_pointer_move(h.c, bottom);
  h.publish();  // the first step only starts the edge-scroll clock
  const float before = h.view->geometry().scroll_offset;
  h.clock.advance_millis(30.0);
  h.publish();
  // 320 px/s for 30 ms.
  EXPECT_NEAR(h.view->geometry().scroll_offset - before, 2.0f * 9.6f / kView.height_px, 1e-5f);
  // The end follows the day under the clamped anchor point (the bottom row).
  const auto end = h.state->with([](MonthViewStateData& d) { return d.range_end; });
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, kFeb23 + 5 * 7 + 1);
}

TEST(MonthViewTest, ZoomTapFocusesAndADoubleTapDoesNotRestartIt) {
  Harness h;
  h.mount(true);
  h.publish();
  ASSERT_TRUE(qc::controller_activate_widget_at(h.c, h.id, cell_centre(2, 3)));
  EXPECT_EQ(h.view->geometry().focused_day, kFeb23 + 17);
  const auto started = h.view->geometry().focus_anim_start;
  ASSERT_TRUE(started.has_value());
  EXPECT_TRUE(h.view->next_repaint_deadline().has_value());
  h.clock.advance_millis(100.0);
  ASSERT_TRUE(qc::controller_activate_widget_at(h.c, h.id, cell_centre(2, 3)));
  EXPECT_EQ(month_view_take_double_tap(*h.state), kFeb23 + 17);
  EXPECT_EQ(h.view->geometry().focus_anim_start, started);
}

TEST(MonthViewTest, GoToTodayJumpsOnTheNextPaintInTheStoresZone) {
  Harness h;
  h.mount();
  calendar_store_set_display_time_zone(*h.store, "Etc/GMT-2");  // +02:00
  h.wall = utc_ms(kMar01 + 30, 23, 30);  // 23:30 UTC on 31 March is 1 April locally
  const Day local_today = kMar01 + 31;
  EXPECT_EQ(h.view->today(), local_today);
  month_view_request_refresh(*h.state);
  h.publish();
  EXPECT_EQ(h.view->selected_day(), local_today);
  // Today is the 1st: its whole month shows, from the week holding it.
  EXPECT_EQ(h.view->geometry().anchor_week, month_week_start_of(local_today, 0));
  EXPECT_FALSE(month_view_take_jump_to_today(*h.state));
}

TEST(MonthViewTest, IdleViewWakesOnlyAtLocalMidnight) {
  Harness h;
  h.mount();
  calendar_store_set_display_time_zone(*h.store, "Etc/GMT-2");
  h.wall = utc_ms(kMar01 + 9, 21, 30);  // 23:30 local
  h.publish();
  h.clock.advance_millis(250.0);  // the month fill has settled
  const auto deadline = h.view->next_repaint_deadline();
  ASSERT_TRUE(deadline.has_value());
  EXPECT_EQ(*deadline, qc::instant_add_nanos(h.clock.now(), 30ull * 60 * 1'000'000'000));
  EXPECT_FALSE(h.view->is_animating());
}

TEST(MonthViewTest, NonFiniteFramesPaintHitAndPublishNothing) {
  Harness h;
  h.mount();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const LayoutRect bad{{0, 0}, {nan, 2}};
  EXPECT_FALSE(paint_list_has_content(h.view->paint(bad, kView)));
  EXPECT_FALSE(paint_list_has_content(h.view->paint(kFull, {nan, 410.0f, 1.0f})));
  EXPECT_FALSE(paint_list_has_content(h.view->paint(kFull, {700.0f, 410.0f, std::numeric_limits<float>::infinity()})));
  EXPECT_FALSE(h.view->day_at({0, 0}, bad, kView).has_value());
  EXPECT_FALSE(h.view->event_at({0, 0}, bad, kView).has_value());
  EXPECT_FALSE(h.view->day_at({nan, 0}, kFull, kView).has_value());
  EXPECT_FALSE(month_view_take_window_request(*h.state).has_value());  // nothing published
  // A not-a-number wheel step moves nothing.
  h.publish();
  const Day anchor = h.view->geometry().anchor_week;
  EXPECT_TRUE(h.view->scroll_by(kView, nan));
  EXPECT_EQ(h.view->geometry().anchor_week, anchor);
  EXPECT_EQ(h.view->geometry().scroll_offset, 0.0f);
}

// One frame of a star at 60 frames a second, or none (a star that failed).
class OneFrameStar : public StarFrameSource {
 public:
  explicit OneFrameStar(bool works) : works_(works) {}
  std::shared_ptr<const StarFrames> lottie_frames_for_size(std::uint32_t w, std::uint32_t h) override {
    if (!works_) return nullptr;
    auto frames = std::make_shared<StarFrames>();
    frames->frame_rate = 60.0f;
    auto image = std::make_shared<qc::DecodedImage>();
    image->id = qc::next_image_id();
    image->width = w;
    image->height = h;
    image->rgba.assign(std::size_t{w} * h * 4, 255);
    frames->frames.push_back(image);
    return frames;
  }

 private:
  bool works_;
};

TEST(MonthViewTest, TheStarStepsAt85PercentOfItsRateAndAFailedStarAsksNothing) {
  for (bool works : {true, false}) {
    SCOPED_TRACE(works ? "a star" : "a star that cannot be drawn");
    ManualClock clock{Instant{5000, 0}};
    MonthViewOptions o;
    o.selected_date = kMar01;
    o.star_day = kMar01 + 3;
    o.star_anim_start = clock.now();
    o.star_frames = std::make_shared<OneFrameStar>(works);
    o.clock = clock.clock();
    o.wall_clock_ms = [] { return utc_ms(kMar01 + 9, 12); };
    QuorrelCalendar view(std::move(o));
    view.on_placed(kFull, kView);
    const qc::PaintList list = view.paint(kFull, kView);
    const qc::PaintList& grid = *list.children[0].list->children[0].list;
    EXPECT_EQ(grid.images.size(), works ? 1u : 0u);
    clock.advance_millis(300.0);  // the month fill has settled
    const auto deadline = view.next_repaint_deadline();
    ASSERT_TRUE(deadline.has_value());
    if (works) {
      // Frames every 1 / 51 s from the start: the 16th after 0.3 s.
      EXPECT_EQ(*deadline, month_instant_plus(Instant{5000, 0}, 16.0 / 51.0));
    } else {
      EXPECT_EQ(*deadline, view.next_midnight());
    }
  }
}

// Without a source of its own the view draws the program's star from the
// shared animation cache: the frames painted are the cache's own images.
TEST(MonthViewTest, TheDefaultStarIsTheEmbeddedAnimation) {
  ManualClock clock{Instant{5000, 0}};
  MonthViewOptions o;
  o.selected_date = kMar01;
  o.star_day = kMar01 + 3;
  o.star_anim_start = clock.now();
  o.clock = clock.clock();
  o.wall_clock_ms = [] { return utc_ms(kMar01 + 9, 12); };
  QuorrelCalendar view(std::move(o));
  view.on_placed(kFull, kView);
  const qc::PaintList list = view.paint(kFull, kView);
  const qc::PaintList& grid = *list.children[0].list->children[0].list;
  ASSERT_EQ(grid.images.size(), 1u);
  const auto& image = grid.images[0].image;
  ASSERT_NE(image, nullptr);
  auto cached = lottie::lottie_frames_for_size(*lottie::lottie_source_named("star"), image->width, image->height);
  ASSERT_TRUE(cached.ok());
  EXPECT_NE(std::find((*cached)->frames.begin(), (*cached)->frames.end(), image), (*cached)->frames.end());
}

TEST(MonthViewTest, BarsSitOnTheirLocalDayOnTransitionDays) {
  struct Case {
    const char* zone;
    int y, m, d;
  };
  const Case cases[] = {{"Europe/Berlin", 2024, 3, 31}, {"Europe/Berlin", 2024, 10, 27},
                        {"Antarctica/Troll", 2024, 3, 31}, {"Australia/Lord_Howe", 2024, 4, 7},
                        {"Australia/Lord_Howe", 2024, 10, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.m) + "/" + std::to_string(c.d));
    CalendarStore store;
    calendar_store_set_calendars(store, {calendar("c", "owner")});
    calendar_store_set_display_time_zone(store, c.zone);
    const Day day = *qt::days_from_civil(c.y, c.m, c.d);
    const qt::TimeZone* zone = calendar_display_time_zone(store);
    ASSERT_NE(zone, nullptr);
    // 10:00 to 11:00 local on the transition day.
    const auto start = qt::utc_from_local(zone, {day, 10 * 3600, 0});
    const auto end = qt::utc_from_local(zone, {day, 11 * 3600, 0});
    ASSERT_TRUE(start && end);
    calendar_store_upsert_event_row(store, event("e", *start, *end));
    const Day week = month_week_start_of(day, 0);
    MonthLaneCache cache;
    const auto lanes = month_row_lanes(&cache, store, week, {});
    ASSERT_EQ(lanes->size(), 1u);
    ASSERT_EQ((*lanes)[0].size(), 1u);
    EXPECT_EQ((*lanes)[0][0].first_column, static_cast<std::uint64_t>(day - week));
    EXPECT_EQ((*lanes)[0][0].last_column, static_cast<std::uint64_t>(day - week));
  }
}

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar
