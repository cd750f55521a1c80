// The month scroller, the timer clock and the promo button on the real
// controller: arrows, swipes, day taps, keys and hover, paint against hit
// test, the clock's text and repaint instants, the button's taps.
#include "quorrel_widgets/wellbeing/wellbeing_month_scroller.hpp"

#include <gtest/gtest.h>

#include <random>

#include "quorrel_controller/input.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_test_frames.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_promo.hpp"

namespace daxo::quorrel_widgets::wellbeing {
namespace {

namespace qc = quorrel_controller;
namespace qct = quorrel_controller::testing;
using month_scroller::QuorrelWellbeingMonthScroller;
using month_scroller::ScrollerDay;
using month_scroller::ScrollerMonth;
using month_scroller::ScrollerTarget;
using month_scroller::TargetKind;

using namespace wellbeing::testing;

ScrollerMonth month(const std::string& title, std::size_t days, std::uint64_t offset = 0) {
  ScrollerMonth m{title, {}, offset};
  for (std::size_t d = 0; d < days; ++d)
    m.days.push_back({{std::nullopt, cell_state_byte(WellbeingCellState::Success)},
                      {kNoBar, 0, 0},
                      title + "-" + std::to_string(d + 1),
                      true,
                      static_cast<std::uint8_t>(d + 1)});
  return m;
}

struct Events {
  std::vector<std::string> days;
  std::vector<std::uint64_t> months;
  std::vector<bool> edges;
  int titles = 0;
};

std::unique_ptr<QuorrelWellbeingMonthScroller> scroller(Events& e, bool with_edge = true) {
  auto s = std::make_unique<QuorrelWellbeingMonthScroller>();
  s->months = {month("May", 31, 3), month("June", 30, 6), month("July", 31, 1)};
  s->weekday_labels = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  s->on_day_tap = [&e](const std::string& key) { e.days.push_back(key); };
  s->on_month_change = [&e](std::uint64_t i) { e.months.push_back(i); };
  if (with_edge) s->on_edge = [&e](bool later) { e.edges.push_back(later); };
  s->on_title = [&e] { ++e.titles; };
  return s;
}

// The centre of day j's box in frame pixels.
std::array<float, 2> day_centre(const QuorrelWellbeingMonthScroller& s, float w, float h, std::size_t j) {
  const auto g = month_scroller::month_scroller_geometry(w, h);
  const auto b = g.day(s.months[s.month_index].first_weekday_offset % 7 + j);
  return {b.x + b.w / 2, b.y + b.h / 2};
}

struct ScrollerFixture : ::testing::Test {
  std::unique_ptr<qc::Controller> owned;
  QuorrelWellbeingMonthScroller* s = nullptr;
  qc::WidgetId id = 0;
  LayoutRect frame;
  Events events;
  float w = 300;
  float h = QuorrelWellbeingMonthScroller::kPreferredHeight;

  void mount(float width, bool with_edge = true) {
    owned = std::make_unique<qc::Controller>(kVm);
    events = {};
    w = width;
    frame = window_rect(0, 0, w, h);
    auto made = scroller(events, with_edge);
    s = made.get();
    id = qc::controller_insert_widget(*owned, std::nullopt, frame, qct::params(), std::move(made));
    qc::controller_flush_layout(*owned);
    qc::controller_scene_compose(*owned);
  }
  qc::Controller& c() { return *owned; }
  void gesture(qct::PressBy by, std::array<float, 2> from, std::vector<std::array<float, 2>> path) {
    std::vector<Vec2> points;
    for (const auto& p : path) points.push_back(at(frame, p[0], p[1]));
    qct::press_slide_release(c(), by, at(frame, from[0], from[1]), points,
                             points.empty() ? at(frame, from[0], from[1]) : points.back());
  }
};

TEST(MonthScrollerGeometry, PreferredHeightAndDayBoxes) {
  Events e;
  auto s = scroller(e);
  EXPECT_NEAR(*s->content_height_for_width(kVm, 360), 374.857f, 1e-3);
  const auto g = month_scroller::month_scroller_geometry(360, s->kPreferredHeight);
  EXPECT_NEAR(g.column, g.row, 1e-3);  // square cells at 360 px
  const auto b = g.day(8);             // second row, second column
  EXPECT_NEAR(b.x, 8 + g.column + 3, 1e-4);
  EXPECT_NEAR(b.y, 76 + g.row + 3, 1e-4);
  EXPECT_NEAR(b.w, g.column - 6, 1e-4);
}

TEST(MonthScrollerGeometry, EveryDrawnMarkerIsTheDayItsCentreHits) {
  std::mt19937 rng(123);
  std::uniform_real_distribution<float> size(120, 700);
  std::uniform_int_distribution<std::size_t> days(1, 40), offset(0, 20);
  Events e;
  for (int round = 0; round < 50; ++round) {
    auto s = scroller(e);
    const float w = size(rng), h = size(rng);
    s->months = {month("M", days(rng), offset(rng))};
    const LayoutRect local{{0, 0}, {w * 2 / kVm.width_px, h * 2 / kVm.height_px}};
    const PaintList out = s->paint(local, kVm);
    ASSERT_EQ(out.children.size(), 1u);
    const PaintList& layer = *out.children[0].list;
    const std::size_t shown = std::min<std::size_t>(s->months[0].days.size(), 31);
    ASSERT_EQ(layer.rects.size(), shown);  // one dot a day, nothing else lit
    EXPECT_EQ(layer.texts.size(), 2 + 1 + 7 + shown);
    for (std::size_t j = 0; j < shown; ++j) {
      const auto& r = layer.rects[j].rect;
      const Vec2 p{r[0], r[1]};  // the layer is placed at the frame's centre
      EXPECT_EQ(s->hit(p, local, kVm), (std::optional<ScrollerTarget>{{TargetKind::Day, j}})) << j;
      const auto centre = day_centre(*s, w, h, j);
      EXPECT_NEAR(px_w(r[0]) + w / 2, centre[0], 1e-2);
    }
  }
}

TEST_F(ScrollerFixture, ArrowsEdgesAndKeys) {
  mount(300);
  const Vec2 prev = at(frame, 22, 22), next = at(frame, 300 - 22, 22), title = at(frame, 150, 22);
  // At the first month with more to load: Previous asks for earlier months.
  EXPECT_FALSE(qc::controller_dispatch_tap_at_point(c(), prev));  // nothing earlier: Previous is off
  EXPECT_TRUE(events.edges.empty());
  s->can_load_earlier = true;
  EXPECT_TRUE(s->previous_enabled());
  qct::press_slide_release(c(), qct::PressBy::Mouse, prev, {}, prev);
  EXPECT_EQ(events.edges, (std::vector<bool>{false}));
  EXPECT_EQ(s->month_index, 0u);
  qct::press_slide_release(c(), qct::PressBy::Touch, next, {}, next);
  qct::press_slide_release(c(), qct::PressBy::Mouse, next, {}, next);
  EXPECT_EQ(s->month_index, 2u);
  EXPECT_EQ(events.months, (std::vector<std::uint64_t>{1, 2}));
  // The keys reach the focused scroller through the controller. Past the
  // last month: nothing to load, not handled; with more, asked.
  ASSERT_TRUE(qc::controller_focus_widget(c(), id));
  EXPECT_TRUE(s->focused);
  const auto key = [&](std::uint8_t code) { return qc::controller_dispatch_key_command(c(), code); };
  EXPECT_FALSE(s->next_enabled());
  EXPECT_FALSE(key(qc::kKeyRight));
  s->can_load_later = true;
  EXPECT_TRUE(key(qc::kKeyRight));
  EXPECT_EQ(events.edges, (std::vector<bool>{false, true}));
  EXPECT_EQ(s->month_index, 2u);
  EXPECT_TRUE(key(qc::kKeyLeft));
  EXPECT_EQ(s->month_index, 1u);
  // The title: a tap, Enter and Space; other keys are not the scroller's.
  qct::press_slide_release(c(), qct::PressBy::Mouse, title, {}, title);
  EXPECT_TRUE(key(qc::kKeyEnter));
  EXPECT_TRUE(key(qc::kKeySpace));
  EXPECT_FALSE(key(qc::kKeyUp));
  EXPECT_FALSE(key(qc::kKeyEscape));
  EXPECT_EQ(events.titles, 3);
  // Without a title action Enter does nothing, and taps no day either.
  s->on_title = nullptr;
  EXPECT_TRUE(key(qc::kKeyEnter));
  EXPECT_TRUE(events.days.empty());
  const LayoutRect local{{0, 0}, frame.size};
  EXPECT_EQ(s->hit(at(local, 150, 22), local, kVm), std::nullopt);
}

TEST_F(ScrollerFixture, PreviousWithoutAnEdgeCallbackIsDimmedAndDead) {
  mount(300, false);
  s->can_load_earlier = true;
  EXPECT_FALSE(s->previous_enabled());
  const LayoutRect local{{0, 0}, frame.size};
  const Vec2 prev = at(local, 22, 22);
  EXPECT_FALSE(s->on_hover_move(prev, local, kVm));  // nothing to hover
  EXPECT_FALSE(s->on_activate(prev, local, kVm));
  EXPECT_FALSE(s->on_key_command(qc::kKeyLeft));
  EXPECT_EQ(s->cursor_at(prev, local, kVm), 0);
  const auto theme = daxo_app_shared::appthemes::current_theme();
  const PaintList out = s->paint(local, kVm);
  const auto& texts = out.children[0].list->texts;
  EXPECT_EQ(texts[0].text, "\u2039");
  EXPECT_EQ(texts[0].colour, theme.text_muted.word);
  EXPECT_EQ(texts[1].colour, theme.text.word);  // Next is live
  // Hovering Next lights its box; the dimmed Previous never is.
  EXPECT_TRUE(s->on_hover_move(at(local, 300 - 22, 22), local, kVm));
  EXPECT_EQ(s->paint(local, kVm).children[0].list->rects.size(), 31u + 1);
  EXPECT_TRUE(s->clear_hover(local, kVm));
  EXPECT_FALSE(s->clear_hover(local, kVm));
}

TEST_F(ScrollerFixture, SwipesAndTheirThresholds) {
  struct Case {
    const char* name;
    float width;
    float dx;
    std::uint64_t index;  // after the swipe, from month 1
    std::vector<bool> edges;
  };
  const std::vector<Case> cases = {
      {"40 px left on 300 px", 300, -40, 2, {}},
      {"36 px left on 300 px", 300, -36, 2, {}},
      {"30 px left on 300 px", 300, -30, 1, {}},
      {"40 px right on 300 px", 300, 40, 0, {}},
      {"47 px left on 500 px", 500, -47, 1, {}},
      {"48 px left on 500 px", 500, -48, 2, {}},
  };
  for (const qct::PressBy by : {qct::PressBy::Mouse, qct::PressBy::Touch}) {
    for (const Case& k : cases) {
      mount(k.width);
      s->month_index = 1;
      const auto from = day_centre(*s, k.width, h, 10);
      gesture(by, from, {{from[0] + k.dx / 4, from[1] + 2}, {from[0] + k.dx, from[1] + 5}});
      EXPECT_EQ(s->month_index, k.index) << k.name;
      EXPECT_TRUE(events.days.empty()) << k.name;  // a swipe is no tap
      EXPECT_FALSE(s->press.active) << k.name;
    }
  }
  // Past the last month with more to load: asked, the month stays.
  mount(300);
  s->month_index = 2;
  s->can_load_later = true;
  const auto from = day_centre(*s, 300, h, 10);
  gesture(qct::PressBy::Mouse, from, {{from[0] - 60, from[1]}});
  EXPECT_EQ(events.edges, (std::vector<bool>{true}));
  EXPECT_EQ(s->month_index, 2u);
  EXPECT_TRUE(events.months.empty());
  // More down than across never swipes and yields to the scroll.
  EXPECT_TRUE(s->yields_press_to_scroll({3, 9}));
  EXPECT_FALSE(s->yields_press_to_scroll({9, 3}));
  s->press.active = s->press.dragging = true;
  EXPECT_FALSE(s->yields_press_to_scroll({0, 90}));
}

TEST_F(ScrollerFixture, DayTapsRangeSelectionAndMarkers) {
  mount(300);
  // The same day: its key; day 3 to day 4: nothing.
  for (const qct::PressBy by : {qct::PressBy::Mouse, qct::PressBy::Touch}) {
    events.days.clear();
    gesture(by, day_centre(*s, w, h, 2), {});
    gesture(by, day_centre(*s, w, h, 2), {day_centre(*s, w, h, 3)});
    EXPECT_EQ(events.days, (std::vector<std::string>{"May-3"}));
  }
  // Out of range: dimmed, no marker, no feedback, no tap; still ringed when selected.
  auto& may = s->months[0];
  may.days[4].in_range = false;
  may.days[5].progress = {kBarWithFraction, 0.0, 0};
  may.days[6].progress = {kBarWithFraction, 3.0, 0};
  may.days[7].day_number = 0;
  may.days[8].day_number = 125;
  s->selected_day_key = "May-5";
  const LayoutRect local{{0, 0}, frame.size};
  const auto c4 = day_centre(*s, w, h, 4);
  EXPECT_FALSE(s->on_activate(at(local, c4[0], c4[1]), local, kVm));
  EXPECT_FALSE(s->on_hover_move(at(local, c4[0], c4[1]), local, kVm));
  const auto theme = daxo_app_shared::appthemes::current_theme();
  const PaintList out = s->paint(local, kVm);
  const PaintList& layer = *out.children[0].list;
  // Rectangles: the days' markers in order, with the ring before day 5's
  // number and no marker for it; days 6 and 7 have bars (day 7 filled).
  ASSERT_EQ(layer.rects.size(), 4u + 1 + 1 + 2 + 24);
  EXPECT_EQ(layer.rects[4].border_width > 0, true);  // the ring of the selected, dimmed day
  const float bar_w = std::min(0.72f * ((300 - 16) / 7.0f - 6), 44.0f);
  EXPECT_NEAR(px_w(layer.rects[5].rect[2]), bar_w, 1e-3);  // fraction 0: the track alone
  EXPECT_NEAR(px_w(layer.rects[6].rect[2]), bar_w, 1e-3);  // fraction 3: track
  EXPECT_NEAR(px_w(layer.rects[7].rect[2]), bar_w, 1e-3);  // and a full fill
  EXPECT_NEAR(px_h(layer.rects[6].rect[3]), 5, 1e-3);
  // Texts: arrows, title, seven labels, then the numbers.
  const auto& number = [&](std::size_t j) -> const qc::PaintText& { return layer.texts[10 + j]; };
  EXPECT_EQ(number(4).colour, theme.text_muted.word);
  EXPECT_EQ(number(3).colour, theme.text.word);
  EXPECT_EQ(number(7).text, "0");
  EXPECT_EQ(number(8).text, "125");
  // A month of 35 days draws 31.
  s->months[0] = month("Long", 35);
  EXPECT_EQ(s->paint(local, kVm).children[0].list->texts.size(), 10u + 31);
}

TEST_F(ScrollerFixture, HoverPressFeedbackFocusAndCancel) {
  mount(300);
  const LayoutRect local{{0, 0}, frame.size};
  const auto rects = [&] { return s->paint(local, kVm).children[0].list->rects.size(); };
  const std::size_t plain = rects();
  const auto d = day_centre(*s, w, h, 9);
  EXPECT_TRUE(s->on_hover_move(at(local, d[0], d[1]), local, kVm));
  EXPECT_FALSE(s->on_hover_move(at(local, d[0] + 1, d[1]), local, kVm));  // the same day
  EXPECT_EQ(s->cursor_at(at(local, d[0], d[1]), local, kVm), 1);
  EXPECT_EQ(rects(), plain + 1);
  EXPECT_TRUE(s->cancel_press());
  EXPECT_EQ(rects(), plain);
  EXPECT_FALSE(s->cancel_press());
  // A press lights its element until it becomes a swipe.
  ASSERT_TRUE(qc::controller_dispatch_pointer_down(c(), at(frame, d[0], d[1]), 0));
  EXPECT_EQ(rects(), plain + 1);
  qc::controller_dispatch_pointer_move(c(), at(frame, d[0] - 12, d[1]));
  EXPECT_TRUE(s->press.dragging);
  EXPECT_EQ(rects(), plain);
  qc::controller_cancel_press(c());
  EXPECT_FALSE(s->press.active);
  // A swipe from the hovered day turns the month and leaves no day lit: the
  // pointer no longer rests on it (the same place of the new month is
  // another day).
  EXPECT_TRUE(s->on_hover_move(at(local, d[0], d[1]), local, kVm));
  s->month_index = 1;
  gesture(qct::PressBy::Mouse, d, {{d[0] - 20, d[1]}, {d[0] - 60, d[1]}});
  EXPECT_EQ(s->month_index, 2u);
  EXPECT_EQ(rects(), plain);
  // Focus rings the title.
  EXPECT_TRUE(s->set_focused(true));
  EXPECT_FALSE(s->set_focused(true));
  EXPECT_EQ(rects(), plain + 1);
  // Nothing at all for a month index out of range.
  s->month_index = 3;
  EXPECT_TRUE(s->paint(local, kVm).children.empty());
  EXPECT_FALSE(s->on_activate(at(local, d[0], d[1]), local, kVm));
}

using timer_clock::QuorrelWellbeingTimerClock;

TEST(TimerClock, TextsAndTheEndOfACountdown) {
  ManualClock clock;
  struct Case {
    const char* name;
    bool countdown;
    std::uint64_t target, accumulated, run_ms;
    bool running;
    const char* text;
    bool ticks;
  };
  const std::vector<Case> cases = {
      {"299.5 s of 600 s", true, 600'000, 0, 299'500, true, "00:05:01", true},
      {"at the target", true, 600'000, 0, 600'000, true, "00:00:00", false},
      {"past the target", true, 600'000, 100'000, 600'000, true, "00:00:00", false},
      {"59.999 s up", false, 0, 59'000, 999, true, "00:00:59", true},
      {"100 hours", false, 0, 360'000'000, 0, true, "100:00:00", true},
      {"stopped", false, 0, 75'250, 9'000, false, "00:01:15", false},
      {"stopped countdown", true, 90'000, 30'000, 9'000, false, "00:01:00", false},
  };
  for (const Case& k : cases) {
    QuorrelWellbeingTimerClock t(clock.clock());
    t.countdown = k.countdown;
    t.target_ms = k.target;
    t.accumulated_ms = k.accumulated;
    t.running = k.running;
    clock.advance_millis(static_cast<double>(k.run_ms));
    const PaintList out = t.paint(window_rect(0, 0, 200, 60), kVm);
    ASSERT_EQ(out.texts.size(), 1u);
    EXPECT_EQ(out.texts[0].text, k.text) << k.name;
    EXPECT_EQ(t.next_repaint_deadline().has_value(), k.ticks) << k.name;
    if (k.countdown) {
      EXPECT_LE(t.shown_elapsed_ms, k.target) << k.name;
    }
  }
  // A clock read before the run began adds nothing.
  QuorrelWellbeingTimerClock early(clock.clock());
  early.running = true;
  early.accumulated_ms = 1'500;
  early.run_started_at = instant_add_nanos(clock.now(), 5'000'000'000ull);
  EXPECT_EQ(early.elapsed_at(clock.now()), 1'500u);
  EXPECT_EQ(*early.next_repaint_deadline(), instant_add_nanos(early.run_started_at, 500'000'000ull));
}

// Repainting at each asked instant shows every second once, on time: the
// text never lags the time it stands for, whatever the sub-second part of
// the time counted before the run.
TEST(TimerClock, RepaintsWhenTheTextChanges) {
  struct Case {
    bool countdown;
    std::uint64_t target, accumulated;
  };
  for (const Case& k : std::vector<Case>{{true, 90'000, 500}, {true, 5'000, 0}, {false, 0, 300}, {false, 0, 0},
                                         {true, 3'250, 1'999}}) {
    ManualClock clock;
    QuorrelWellbeingTimerClock t(clock.clock());
    t.countdown = k.countdown;
    t.target_ms = k.target;
    t.accumulated_ms = k.accumulated;
    t.running = true;
    std::string shown = t.text_for(t.elapsed_at(clock.now()));
    for (int frame = 0; frame < 200; ++frame) {
      const std::optional<Instant> next = t.next_repaint_deadline();
      if (!next) break;
      // One millisecond before, the text is still the shown one.
      const double wait = seconds_between(*next, clock.now()) * 1000.0;
      ASSERT_GE(wait, 1.0);
      clock.advance_millis(wait - 1);
      EXPECT_EQ(t.text_for(t.elapsed_at(clock.now())), shown);
      clock.set(*next);
      const std::string now = t.text_for(t.elapsed_at(clock.now()));
      EXPECT_NE(now, shown) << "frame " << frame;
      shown = now;
    }
    if (k.countdown) {
      EXPECT_EQ(shown, "00:00:00");
    }
  }
  // 89.5 s into a 90 s countdown (0.5 s counted before this run): 00:00:01
  // now, 00:00:00 in half a second, then no more repaints.
  ManualClock clock;
  QuorrelWellbeingTimerClock t(clock.clock());
  t.countdown = true;
  t.target_ms = 90'000;
  t.accumulated_ms = 500;
  t.running = true;
  clock.advance_millis(89'000);
  EXPECT_EQ(t.paint(window_rect(0, 0, 200, 60), kVm).texts[0].text, "00:00:01");
  EXPECT_EQ(*t.next_repaint_deadline(), instant_add_nanos(t.run_started_at, 89'500'000'000ull));
  clock.advance_millis(500);
  EXPECT_EQ(t.paint(window_rect(0, 0, 200, 60), kVm).texts[0].text, "00:00:00");
  EXPECT_EQ(t.next_repaint_deadline(), std::nullopt);
}

TEST(PromoButton, TapsKeysAndLayers) {
  qc::Controller c{kVm};
  int taps = 0;
  auto art = qc::image_rgba8_from_pixels(2, 2, 0, std::vector<std::uint8_t>(16, 200));
  ASSERT_TRUE(art.ok());
  const LayoutRect frame = window_rect(10, 10, 300, 100);
  auto [id, b] = qct::mount(c, std::nullopt, frame,
                            std::make_unique<promo_button::QuorrelWellbeingPromoButton>(
                                "Exercise", *art, [&] { ++taps; }, std::array<std::uint8_t, 2>{3, 0}));
  qc::controller_flush_layout(c);
  EXPECT_EQ(b->content_height_for_width(kVm, 300), 100.0f);
  // The frame's very corners are inside.
  const Vec2 half{frame.size.x / 2, frame.size.y / 2};
  EXPECT_TRUE(qc::controller_dispatch_tap_at_point(c, {frame.center.x + half.x, frame.center.y - half.y}));
  EXPECT_TRUE(qc::controller_dispatch_tap_at_point(c, {frame.center.x - half.x, frame.center.y + half.y}));
  EXPECT_FALSE(qc::controller_dispatch_tap_at_point(c, at(frame, 301, 50)));
  EXPECT_TRUE(b->on_key_command(qc::kKeyEnter));
  EXPECT_TRUE(b->on_key_command(qc::kKeySpace));
  EXPECT_FALSE(b->on_key_command(qc::kKeyLeft));
  EXPECT_EQ(taps, 4);
  const PaintList out = b->paint({{0, 0}, frame.size}, kVm);
  ASSERT_GE(out.children.size(), 2u);
  const auto& label = *out.children.back().list;
  EXPECT_EQ(out.children.back().clip, 1);
  ASSERT_EQ(label.texts.size(), 1u);
  EXPECT_EQ(label.texts[0].text, "Exercise");
  EXPECT_EQ(label.texts[0].flags[5], 3);  // vertical alignment
  EXPECT_EQ(label.texts[0].flags[9], 0);  // horizontal alignment
  EXPECT_EQ(label.texts[0].colour, 0xFFFFFFFFu);
  EXPECT_NEAR(px_w(label.texts[0].box[2]), 300 - 36, 1e-3);
  (void)id;
}

}  // namespace
}  // namespace daxo::quorrel_widgets::wellbeing
