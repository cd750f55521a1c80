/*
 * Drives the picker the way its host does, with presses, drags, releases, wheel turns, keys and
 * paints, and checks its value, column positions, motions, paint output and change reports. Time
 * comes from a hand-moved clock, so a spring or fling can be examined at an exact instant: a test
 * advances the clock and then paints, because painting is what moves a settling column. The later
 * tests mount a date button in a real controller and overlay runtime and go through its dialog,
 * from opening it to pressing one of its buttons. Those tests also change process-wide state (the
 * dialog content hook, the language settings, the native services) and put it back when they
 * finish.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "local_settings/local_settings.hpp"
#include "quorrel_app/native_services/native_services.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/date_time_picker/date_time_picker.hpp"
#include "standin/memory_secure_storage.hpp"

namespace daxo::quorrel_widgets::quorrel_date_time_picker {
namespace {

namespace qc = quorrel_controller;
namespace ov = quorrel_overlay::runtime;
using Mode = DateTimePickerMode;

// At scale 1 one window unit is 200 px across and 150 px down, because the window runs from -1 to
// 1 on both axes with y pointing up. The frame and the pointer helper below both rest on this
// size.
const ViewportMetrics kVm{400, 300, 1};
// A 300 × 160 picker in the top-left of a 400 × 300 window.
const LayoutRect kFrame{{-1.0f + 150.0f / 200.0f, 1.0f - 80.0f / 150.0f}, {300.0f / 200.0f, 160.0f / 150.0f}};

// Frame-relative logical point (from the top-left, y down) to window units.
Vec2 at(float x, float y) { return {-1.0f + x / 200.0f, 1.0f - y / 150.0f}; }

// Supplies the clock, the theme and a log of change reports. The log belongs to the fixture, not
// to a picker, so two pickers made in one test write into the same list and a test that counts
// reports has to clear it first.
struct Fixture : ::testing::Test {
  ManualClock clock;
  std::vector<DateTimeValue> reported;
  void SetUp() override { daxo_app_shared::appthemes::init_theme_store_once(); }
  // The value is set before the callback is attached, so the log starts empty whatever `set_value`
  // does. The callback captures the fixture, which outlives the pickers because they are locals of
  // the test body.
  std::unique_ptr<QuorrelDateTimePicker> make(Mode mode, DateTimeValue v) {
    auto p = std::make_unique<QuorrelDateTimePicker>(mode, clock.clock());
    p->set_value(v);
    p->on_change = SharedCell<DateTimeChange>([this](const DateTimeValue& x, Mode) { reported.push_back(x); });
    return p;
  }
  // The centre of column k in frame-relative logical pixels.
  static std::array<float, 2> column_centre(const QuorrelDateTimePicker& p, std::size_t k) {
    // The size must equal that of `kFrame`; otherwise the computed centres would miss the columns
    // that are hit-tested against that frame.
    const auto c = p.content_area(300, 160);
    const auto r = p.column_rect(k, c);
    return {r.x + r.w / 2, r.y + r.h / 2};
  }
};

TEST(DateMath, MonthLengthsMatchTheStandardCalendar) {
  using namespace std::chrono;
  // The span matches the picker's default year range and takes in both sides of the century rule:
  // 1900 and 2100 have a 28-day February, 2000 has 29 days.
  for (int y = 1900; y <= 2100; ++y) {
    for (unsigned m = 1; m <= 12; ++m) {
      const auto last = year_month_day_last(year(y), month_day_last(month(m)));
      ASSERT_EQ(days_in_month(y, static_cast<int>(m)), static_cast<int>(static_cast<unsigned>(last.day())))
          << y << "-" << m;
    }
  }
}

TEST_F(Fixture, SetValueNormalisesAndNeverReports) {
  // Fields run year, month, day, hour, minute. Zero rises to the lower bound (month 0 becomes 1),
  // while a negative month or hour lands on the upper one (month -3 becomes 12, hour -1 becomes
  // 23). The day is limited by the resulting month and year, so 31 April gives 30 and 29 February
  // 2023 gives 28.
  const struct {
    DateTimeValue in, out;
  } cases[] = {
      {{1850, 3, 10, 0, 0}, {1900, 3, 10, 0, 0}}, {{2200, 3, 10, 0, 0}, {2100, 3, 10, 0, 0}},
      {{2024, 0, 0, 24, 0}, {2024, 1, 1, 23, 0}}, {{2024, 13, 5, -1, 0}, {2024, 12, 5, 23, 0}},
      {{2024, 4, 31, 7, 59}, {2024, 4, 30, 7, 59}}, {{2023, 2, 29, 0, 0}, {2023, 2, 28, 0, 0}},
      {{2024, -3, 1, 0, 0}, {2024, 12, 1, 0, 0}},
  };
  auto p = make(Mode::Date, {2000, 1, 1, 0, 0});
  for (const auto& c : cases) {
    p->set_value(c.in);
    EXPECT_EQ(p->value(), c.out) << c.in.year << "-" << c.in.month << "-" << c.in.day;
  }
  EXPECT_TRUE(reported.empty());
  // Writing back a value that is already normal must be as silent as a real change made by the
  // program.
  p->set_value(p->value());
  EXPECT_TRUE(reported.empty());
  // Month-year mode forces day 1; year mode month 1 too.
  auto my = make(Mode::MonthYear, {2024, 5, 17, 0, 0});
  EXPECT_EQ(my->value(), (DateTimeValue{2024, 5, 1, 0, 0}));
  auto yo = make(Mode::Year, {2024, 5, 17, 0, 0});
  EXPECT_EQ(yo->value(), (DateTimeValue{2024, 1, 1, 0, 0}));
  // Minute steps round down.
  auto t = std::make_unique<QuorrelDateTimePicker>(Mode::Time24, clock.clock());
  // The step has to be in place before the value is set, since the rounding happens there: 44 / 15
  // is 2 whole steps, hence 30. An hour then holds 60 / 15 = 4 items.
  t->minute_step = 15;
  t->set_value({2026, 1, 1, 10, 44});
  EXPECT_EQ(t->value().minute, 30);
  EXPECT_EQ(t->item_count(PickerColumnKind::Minute), 4u);
}

TEST_F(Fixture, DateColumnsKeepTheDayValid) {
  auto p = make(Mode::Date, {2024, 2, 29, 0, 0});
  // `wheel_at` makes the column under the pointer the active one, and the later `wheel_step` calls
  // act on that column. Without it they would turn the day column.
  p->wheel_at(at(column_centre(*p, 2)[0], 80), kFrame, kVm);  // the year column
  ASSERT_EQ(p->active_column(), 2u);
  // A delta of 0.12 is one notch, and its sign gives the direction. 2023 has no 29 February, so
  // the day is pulled back to 28 and the day column shrinks with it.
  EXPECT_TRUE(p->wheel_step(-0.12f));
  EXPECT_EQ(p->value(), (DateTimeValue{2023, 2, 28, 0, 0}));
  EXPECT_EQ(p->item_count(PickerColumnKind::Day), 28u);
  EXPECT_TRUE(p->wheel_step(0.12f));
  // The shortened day is not remembered: returning to the leap year leaves 28, not the 29 the test
  // began with.
  EXPECT_EQ(p->value(), (DateTimeValue{2024, 2, 28, 0, 0}));

  p->set_value({2024, 1, 31, 0, 0});
  p->wheel_at(at(column_centre(*p, 1)[0], 80), kFrame, kVm);
  // Three notches lead from January to April, whose 30 days cut the 31 down.
  p->wheel_step(3 * 0.12f);
  EXPECT_EQ(p->value(), (DateTimeValue{2024, 4, 30, 0, 0}));
  // The month column stops at its ends and never touches the year.
  p->wheel_step(20 * 0.12f);
  EXPECT_EQ(p->value().month, 12);
  EXPECT_EQ(p->value().year, 2024);
  p->wheel_step(-30 * 0.12f);
  EXPECT_EQ(p->value().month, 1);
  EXPECT_EQ(p->value().year, 2024);
  // Both ends of the range count: 2100 - 1900 + 1 = 201.
  EXPECT_EQ(p->item_count(PickerColumnKind::Year), 201u);
}

TEST_F(Fixture, WheelRemainderCarriesOver) {
  auto p = make(Mode::Time24, {2026, 1, 1, 5, 0});
  // A step below one notch still returns true, as the input was taken, but moves nothing. The sums
  // run 0.05, 0.10, 0.15; the third passes 0.12, so one item is turned and one report made.
  EXPECT_TRUE(p->wheel_step(0.05f));
  EXPECT_TRUE(p->wheel_step(0.05f));
  EXPECT_EQ(p->value().hour, 5);
  EXPECT_TRUE(p->wheel_step(0.05f));
  EXPECT_EQ(p->value().hour, 6);
  ASSERT_EQ(reported.size(), 1u);
}

TEST_F(Fixture, EndlessHourWheelAndTwelveHourClock) {
  auto p = make(Mode::Time24, {2026, 1, 1, 0, 0});
  p->wheel_step(-0.12f);  // past 00: 23
  EXPECT_EQ(p->value().hour, 23);
  // An endless column keeps its unwrapped position: -1 stands for item 23 of 24. Code that reads
  // positions must reduce them by the item count before using them as an index.
  EXPECT_EQ(p->positions()[0], -1.0f);
  p->wheel_step(-0.12f);
  EXPECT_EQ(p->value().hour, 22);

  auto t = make(Mode::Time12, {2026, 1, 1, 9, 30});
  t->wheel_at(at(column_centre(*t, 2)[0], 80), kFrame, kVm);  // AM/PM
  t->wheel_step(0.12f);
  // Changing the half of the day adds 12 to the hour and keeps the minute: 9 + 12 = 21.
  EXPECT_EQ(t->value().hour, 21);
  EXPECT_EQ(t->value().minute, 30);
  t->set_value({2026, 1, 1, 0, 0});
  EXPECT_EQ(t->positions()[0], 0.0f);  // the item labelled 12
  EXPECT_EQ(t->positions()[2], 0.0f);  // AM
  // `set_value` leaves the active column as it was, so this notch still turns AM/PM. Item 0 of the
  // hour column counts as 0, which gives 0 + 12 = 12 for noon and 0 for midnight.
  t->wheel_step(0.12f);                // PM with the 12 item: noon
  EXPECT_EQ(t->value().hour, 12);
}

// The keyboard: Down and Up step the active column as one wheel notch does
// (the hours wrap), Left and Right move between the columns and stop at the
// ends; a disabled picker takes no keys and is no stop; a focused one rings
// its active column.
TEST_F(Fixture, KeysStepTheActiveColumnAndMoveBetweenColumns) {
  auto p = make(Mode::Time24, {2026, 1, 1, 0, 58});
  EXPECT_TRUE(p->accepts_focus());
  struct Step {
    std::uint8_t key;
    std::int32_t hour, minute;
    std::size_t column;
  };
  // The rows form one sequence, each starting from the state the previous one left. The minute
  // goes from 59 to 0 without carrying into the hour, and Left or Right at an end changes nothing
  // although the key is still taken.
  const Step steps[] = {
      {qc::kKeyUp, 23, 58, 0},    {qc::kKeyLeft, 23, 58, 0},  {qc::kKeyRight, 23, 58, 1}, {qc::kKeyDown, 23, 59, 1},
      {qc::kKeyDown, 23, 0, 1},   {qc::kKeyRight, 23, 0, 1},  {qc::kKeyUp, 23, 59, 1},    {qc::kKeyLeft, 23, 59, 0},
      {qc::kKeyDown, 0, 59, 0},
  };
  for (const Step& k : steps) {
    EXPECT_TRUE(p->on_key_command(k.key)) << int(k.key);
    EXPECT_EQ(p->value().hour, k.hour) << int(k.key);
    EXPECT_EQ(p->value().minute, k.minute) << int(k.key);
    EXPECT_EQ(p->active_column(), k.column) << int(k.key);
  }
  // Of the nine keys, three Down and two Up change the value. The four sideways keys must add no
  // report.
  EXPECT_EQ(reported.size(), 5u);  // one report per value the keys made
  EXPECT_FALSE(p->on_key_command(qc::kKeyEnter));
  // The unfocused rectangle count is the baseline, so the ring shows up as exactly one more
  // rectangle without the test having to know the rest of the drawing.
  const std::size_t plain = p->paint(kFrame, kVm).rects.size();
  EXPECT_TRUE(p->set_focused(true));
  EXPECT_EQ(p->paint(kFrame, kVm).rects.size(), plain + 1);
  p->set_enabled(false);
  EXPECT_FALSE(p->accepts_focus());
  EXPECT_FALSE(p->on_key_command(qc::kKeyDown));
  EXPECT_EQ(p->value().hour, 0);
}

// Releases after `moved` pixels down from the centre of column 2 (year).
TEST_F(Fixture, TapSelectsTheRowAndMovementFlings) {
  auto p = make(Mode::Date, {2000, 6, 15, 0, 0});
  const auto [cx, cy] = column_centre(*p, 2);
  // A tap two rows below the centre brings that year to the centre.
  ASSERT_TRUE(p->on_press(at(cx, cy + 64), kFrame, kVm, 0));
  // The rows are 32 px high, so 66 px below the centre is still nearest to the row two down, and
  // the tap's target does not shift with this small movement.
  EXPECT_TRUE(p->on_press_drag(at(cx, cy + 66), kFrame, kVm));  // 2 px: still a tap
  EXPECT_TRUE(p->on_release(at(cx, cy + 66), kFrame, kVm, 0));
  EXPECT_TRUE(p->motions()[2].start.has_value());
  // Positions in the year column count from `min_year`, so 2000 sits at 100 and the tap asks for
  // 102.
  EXPECT_EQ(p->motions()[2].target, 100.0f + 2.0f);
  clock.advance_millis(2000);
  (void)p->paint(kFrame, kVm);
  // The paint above has applied the motion; moving the clock alone leaves position and value where
  // they were.
  EXPECT_FALSE(p->settling());
  EXPECT_EQ(p->value().year, 2002);

  // A frame drawn at the very instant of a tap's release keeps the motion
  // going (it starts from rest, so its speed is still zero).
  ASSERT_TRUE(p->on_press(at(cx, cy + 32), kFrame, kVm, 0));
  p->on_release(at(cx, cy + 32), kFrame, kVm, 0);
  (void)p->paint(kFrame, kVm);
  EXPECT_TRUE(p->settling());
  EXPECT_EQ(p->positions()[2], 102.0f);
  clock.advance_millis(2000);
  (void)p->paint(kFrame, kVm);
  EXPECT_EQ(p->value().year, 2003);

  // A tap that stops a motion half-way still ends on a whole item.
  ASSERT_TRUE(p->on_press(at(cx, cy + 32), kFrame, kVm, 0));
  p->on_release(at(cx, cy + 32), kFrame, kVm, 0);
  clock.advance_millis(40);
  (void)p->paint(kFrame, kVm);
  // The column is on its way from 103 to 104. After 40 ms the spring, starting from rest, has
  // covered about a tenth of that distance, so the position is near 103.1.
  const float midway = p->positions()[2];
  ASSERT_NE(midway, std::round(midway));
  ASSERT_TRUE(p->on_press(at(cx, cy), kFrame, kVm, 0));
  p->on_release(at(cx, cy), kFrame, kVm, 0);
  clock.advance_millis(2000);
  (void)p->paint(kFrame, kVm);
  // The second press halts the motion and its tap on the centre row asks for no offset, so the
  // column settles on the item nearest to where it was stopped, here 103.
  EXPECT_EQ(p->positions()[2], std::round(midway));

  // 4 px of movement is a fling: velocity from the samples, here upward.
  reported.clear();
  ASSERT_TRUE(p->on_press(at(cx, cy), kFrame, kVm, 0));
  // Eight moves of 4 px add up to one 32 px row, which takes the column from 103 to 104 before the
  // release. The clock has to advance between the moves, because the velocity comes from the times
  // of the samples.
  for (int i = 1; i <= 8; ++i) {
    clock.advance_millis(8);
    p->on_press_drag(at(cx, cy - 4.0f * i), kFrame, kVm);  // 4 px per 8 ms upward = later years
  }
  p->on_release(at(cx, cy - 32), kFrame, kVm, 0);
  // The target is rounded to a whole item: 104 + 7.8 = 111.8 gives 112.
  ASSERT_TRUE(p->motions()[2].start.has_value());
  // 1/8 row per 8 ms = 15.625 items/s: 7.8 items beyond the release position.
  EXPECT_EQ(p->motions()[2].target, std::round(p->positions()[2] + 15.625f / 2.0024805f));

  // A release 51 ms after the last movement does not fling.
  ASSERT_TRUE(p->on_press(at(cx, cy), kFrame, kVm, 0));
  for (int i = 1; i <= 3; ++i) {
    clock.advance_millis(8);
    p->on_press_drag(at(cx, cy - 10.0f * i), kFrame, kVm);
  }
  clock.advance_millis(51);
  const float before = p->positions()[2];
  p->on_release(at(cx, cy - 30), kFrame, kVm, 0);
  // Two outcomes are accepted: a motion towards the nearest item, or a column that already rests
  // on it. In both it is item 105, whereas a fling would have aimed further on.
  if (p->motions()[2].start) EXPECT_EQ(p->motions()[2].target, std::round(before));
  else EXPECT_EQ(p->positions()[2], std::round(before));
}

TEST_F(Fixture, FlingsStopAtTheRangeEnds) {
  auto p = make(Mode::Date, {2099, 6, 15, 0, 0});
  const auto [cx, cy] = column_centre(*p, 2);
  ASSERT_TRUE(p->on_press(at(cx, cy), kFrame, kVm, 0));
  // 2099 is item 199 and the last item is 200, so a drag of 72 px, or 2.25 rows, asks for more
  // than the one row that is left.
  for (int i = 1; i <= 6; ++i) {
    clock.advance_millis(4);
    p->on_press_drag(at(cx, cy - 12.0f * i), kFrame, kVm);
  }
  p->on_release(at(cx, cy - 72), kFrame, kVm, 0);
  float highest = 0;
  // The frame limit allows 1.6 s and keeps the test from hanging should the column never settle.
  // The highest position is followed frame by frame because an overshoot would be gone by the end.
  for (int f = 0; f < 200 && p->settling(); ++f) {
    clock.advance_millis(8);
    (void)p->paint(kFrame, kVm);
    highest = std::max(highest, p->positions()[2]);
  }
  EXPECT_LE(highest, 200.0f + 0.03f);
  EXPECT_EQ(p->value().year, 2100);
}

// x'' = -200 (x - g) - 2 · 1.1 · sqrt(200) · x', by classic RK4.
TEST_F(Fixture, SpringMatchesNumericalIntegration) {
  // Checks the closed-form motion against an independent integration of the same equation, so a
  // wrong coefficient or root shows up as a gap between the two curves.
  auto p = make(Mode::Time24, {2026, 1, 1, 5, 0});
  const auto [cx, cy] = column_centre(*p, 0);
  p->on_press(at(cx, cy), kFrame, kVm, 0);
  // There is no drag event in between, so this counts as a tap although the pointer is 96 px lower
  // than at the press. The row comes from the release point.
  p->on_release(at(cx, cy + 96), kFrame, kVm, 0);  // a tap three rows down: 5 → 8
  ASSERT_TRUE(p->motions()[0].start.has_value());
  // The header's two spring roots solve r² + c·r + k = 0 for these values: their sum is -c, about
  // -31.11, and their product is k = 200.
  const double g = 8, k = 200, c = 2 * 1.1 * std::sqrt(200.0);
  double x = 5, v = 0;
  const double h = 1e-4;
  const auto acc = [&](double xx, double vv) { return -k * (xx - g) - c * vv; };
  double t = 0;
  for (int frame = 1; frame <= 500 && p->settling(); ++frame) {
    const double until = frame * 0.004;
    // One 4 ms frame takes 40 integration steps. The small margin stops rounding in the running
    // sum of `t` from adding a forty-first step.
    while (t < until - 1e-12) {
      const double k1x = v, k1v = acc(x, v);
      const double k2x = v + h / 2 * k1v, k2v = acc(x + h / 2 * k1x, v + h / 2 * k1v);
      const double k3x = v + h / 2 * k2v, k3v = acc(x + h / 2 * k2x, v + h / 2 * k2v);
      const double k4x = v + h * k3v, k4v = acc(x + h * k3x, v + h * k3v);
      x += h / 6 * (k1x + 2 * k2x + 2 * k3x + k4x);
      v += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
      t += h;
    }
    clock.advance_millis(4);
    (void)p->paint(kFrame, kVm);
    // Asked again after the paint, because the frame that ends the motion puts the column exactly
    // on its target while the integrated curve is still approaching it.
    if (p->settling()) {
      EXPECT_NEAR(p->positions()[0], x, 1e-4) << "t = " << until;
    }
  }
  EXPECT_EQ(p->value().hour, 8);
}

TEST_F(Fixture, RandomInputKeepsTheValueNormalAndReportsEveryChange) {
  // The fixed seed makes a failure repeatable with the same standard library. The standard fixes
  // the generator's numbers but not those of the distributions, so another library may produce a
  // different sequence.
  std::mt19937 rng(20261218);
  for (const Mode mode : {Mode::Date, Mode::Time24, Mode::Time12, Mode::MonthYear}) {
    auto p = make(mode, {2024, 2, 29, 13, 45});
    DateTimeValue seen = p->value();
    // The log still holds the previous mode's reports, and those would break the comparison of
    // neighbouring entries below.
    reported.clear();
    std::size_t checked = 0;
    for (int step = 0; step < 400; ++step) {
      const float x = std::uniform_real_distribution<float>(0, 300)(rng);
      // The range reaches 20 px beyond the 160 px frame at the top and bottom. Since the events
      // are drawn independently, moves and releases also arrive without a press, and presses
      // arrive during a drag.
      const float y = std::uniform_real_distribution<float>(-20, 180)(rng);
      switch (std::uniform_int_distribution<int>(0, 6)(rng)) {
        case 0: p->on_press(at(x, y), kFrame, kVm, 0); break;
        case 1: case 2: p->on_press_drag(at(x, y), kFrame, kVm); break;
        case 3: p->on_release(at(x, y), kFrame, kVm, 0); break;
        case 4: p->wheel_step(std::uniform_real_distribution<float>(-1, 1)(rng)); break;
        case 5: p->cancel_press(); break;
        default: (void)p->paint(kFrame, kVm); break;
      }
      clock.advance_millis(std::uniform_int_distribution<int>(0, 30)(rng));
      const DateTimeValue v = p->value();
      // Every change was reported once, with the value it changed to.
      if (!(v == seen)) {
        ASSERT_FALSE(reported.empty());
        EXPECT_EQ(reported.back(), v);
        seen = v;
      }
      // Two equal neighbours would mean that a report was made without a change. An earlier value
      // may well return later in the list.
      for (std::size_t i = 1; i < reported.size(); ++i) EXPECT_FALSE(reported[i] == reported[i - 1]);
      ASSERT_GE(v.year, 1900);
      ASSERT_LE(v.year, 2100);
      ASSERT_GE(v.month, 1);
      ASSERT_LE(v.month, 12);
      ASSERT_GE(v.day, 1);
      ASSERT_LE(v.day, days_in_month(v.year, v.month));
      ASSERT_GE(v.hour, 0);
      ASSERT_LE(v.hour, 23);
      ASSERT_GE(v.minute, 0);
      ASSERT_LE(v.minute, 59);
      const auto kinds = mode_columns(mode);
      for (std::size_t k = 0; k < kinds.size(); ++k) {
        // Endless columns are skipped, as their positions may lie below zero or beyond the item
        // count.
        if (!p->bounded(kinds[k])) continue;
        ASSERT_GE(p->positions()[k], 0.0f);
        ASSERT_LE(p->positions()[k], static_cast<float>(p->item_count(kinds[k])) - 1.0f);
      }
      ++checked;
    }
    // The last random event may have left a drag open or a column between items. Cancelling ends
    // the drag, and two seconds followed by a paint let the remaining motion finish.
    p->cancel_press();
    clock.advance_millis(2000);
    (void)p->paint(kFrame, kVm);
    EXPECT_FALSE(p->settling());
    // A picker at rest must ask for no further frame, or its host would go on repainting for
    // nothing.
    EXPECT_FALSE(p->next_repaint_deadline().has_value());
    EXPECT_EQ(checked, 400u);
  }
}

TEST_F(Fixture, DisablingStopsAFlingOnTheValueAndIgnoresInput) {
  auto p = make(Mode::Date, {2000, 6, 15, 0, 0});
  const auto [cx, cy] = column_centre(*p, 2);
  p->on_press(at(cx, cy), kFrame, kVm, 0);
  // A tap three rows down aims at item 103. No frame is drawn before the picker is disabled, so
  // the value is still 2000 and the column has to return to item 100, not jump to the target.
  p->on_release(at(cx, cy + 96), kFrame, kVm, 0);
  ASSERT_TRUE(p->settling());
  EXPECT_TRUE(p->next_repaint_deadline().has_value());
  p->set_enabled(false);
  EXPECT_FALSE(p->settling());
  EXPECT_EQ(p->positions()[2], 100.0f);
  EXPECT_FALSE(p->next_repaint_deadline().has_value());
  EXPECT_FALSE(p->on_press(at(cx, cy), kFrame, kVm, 0));
  EXPECT_FALSE(p->wheel_step(1.0f));
  EXPECT_FALSE(p->absorbs_wheel());
  // Dimmed: every row at 60 % of its alpha, and a veil above.
  const PaintList l = p->paint(kFrame, kVm);
  // The first child list holds the rows and the second the veil, which has to come later to lie on
  // top of them.
  ASSERT_EQ(l.children.size(), 2u);
  bool centre_found = false;
  for (const auto& t : l.children[0].list->texts) {
    if (t.text == "2000") {
      centre_found = true;
      // The alpha is in the top byte of the packed colour: 255 × 0.6 = 153.
      EXPECT_EQ(t.colour >> 24, std::round(255 * 0.6f));
    }
  }
  EXPECT_TRUE(centre_found);
  EXPECT_FLOAT_EQ(l.children[1].list->rects.at(0).fill[3], 0.24f);
}

TEST_F(Fixture, GeometryInsetsGapsAndWidths) {
  auto d = make(Mode::Date, {2000, 1, 1, 0, 0});
  const struct {
    float w, inset;
  } insets[] = {{180, 4}, {181, 6}, {260, 6}, {360, 8}, {361, 10}};
  // The widths sit on both sides of the steps, which include their upper limit: 180 still gets 4
  // while 181 gets 6, and 360 still gets 8 while 361 gets 10.
  for (const auto& c : insets) EXPECT_EQ(d->content_area(c.w, 160).x, c.inset) << c.w;
  const auto c300 = d->content_area(300, 160);
  EXPECT_EQ(c300.w, 284.0f);
  // Two gaps of 8 come off the 284 px, leaving 268 to be shared in the proportions 0.78, 0.96 and
  // 1.26, which add up to 3. The day column gets about 69.7 px and the year column about 112.6 px.
  const float room = 284 - 16;
  EXPECT_NEAR(d->column_rect(0, c300).w, 0.78f / 3 * room, 1e-3);
  EXPECT_NEAR(d->column_rect(2, c300).w, 1.26f / 3 * room, 1e-3);
  EXPECT_NEAR(d->column_rect(2, c300).x, 8 + (0.78f + 0.96f) / 3 * room + 16, 1e-3);
  auto t = make(Mode::Time24, {2000, 1, 1, 0, 0});
  const auto c200 = t->content_area(200, 160);
  EXPECT_EQ(c200.w, 188.0f);
  // The narrower content uses a gap of 4 instead of 8, so two equal columns get (188 - 4) / 2 = 92
  // each.
  EXPECT_NEAR(t->column_rect(0, c200).w, 92.0f, 1e-4);
  EXPECT_NEAR(t->column_rect(1, c200).x, 6 + 92 + 4, 1e-4);
}

TEST_F(Fixture, RowsFadeFromTheCentreAndNeverWrapBoundedColumns) {
  auto p = make(Mode::Date, {1900, 1, 4, 0, 0});
  const auto [cx, cy] = column_centre(*p, 0);
  // Drag the day column to 3.4: item 3 is the centre row, item 4 is 0.6 below.
  p->on_press(at(cx, cy), kFrame, kVm, 0);
  p->on_press_drag(at(cx, cy + 0.4f * 32), kFrame, kVm);  // down by 0.4 rows: 3 - 0.4 = 2.6
  p->on_press_drag(at(cx, cy - 0.4f * 32), kFrame, kVm);  // up by 0.4 rows: 3.4
  ASSERT_NEAR(p->positions()[0], 3.4f, 1e-4);
  const PaintList l = p->paint(kFrame, kVm);
  const auto& texts = l.children.at(0).list->texts;
  // Returns a pointer into the paint list, so `l` has to stay alive and unchanged while the
  // results are in use. Null means that no row shows exactly this text.
  const auto find = [&](std::string_view s) -> const qc::PaintText* {
    for (const auto& t : texts)
      if (t.text == s) return &t;
    return nullptr;
  };
  const qc::PaintText* centre = find("04");
  const qc::PaintText* below = find("05");
  ASSERT_TRUE(centre && below);
  EXPECT_EQ(centre->colour, p->style.centre_text);
  // Day 5 is 0.6 rows from the centre line and day 4 is 0.4, so day 4 alone gets the plain centre
  // colour and day 5 a blended, partly transparent one.
  EXPECT_NE(below->colour, p->style.centre_text);
  EXPECT_LT(below->colour >> 24, 255u);
  // The year column starts at 1900: nothing above it, and no wrap-around.
  EXPECT_EQ(find("1899"), nullptr);
  EXPECT_EQ(find("2100"), nullptr);
  // Short month names from the texts.
  EXPECT_NE(find("Jan"), nullptr);
  EXPECT_EQ(find("January"), nullptr);
}

TEST_F(Fixture, MonthColumnShowsTheGivenLanguage) {
  auto p = make(Mode::Date, {2024, 3, 1, 0, 0});
  // The texts are replaced after the picker was built; the next paint has to read them afresh.
  calendar::calendar_texts_load(p->texts, daxo_app_shared::AppLanguage::De);
  const PaintList l = p->paint(kFrame, kVm);
  bool maerz = false;
  for (const auto& t : l.children.at(0).list->texts) maerz = maerz || t.text == p->texts.month_short_names[2];
  EXPECT_TRUE(maerz);
  // Makes sure that the name found above is not simply the English one, which would let the test
  // pass without any German text.
  EXPECT_NE(std::string(p->texts.month_short_names[2]), "Mar");
}

TEST_F(Fixture, ACallbackThatCallsItsPickerStopsTheProgram) {
  // In this style the child process runs the test binary again from the start instead of going on
  // from a bare fork, which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        QuorrelDateTimePicker p(Mode::Time24, clock.clock());
        p.on_change = SharedCell<DateTimeChange>([&](const DateTimeValue&, Mode) { p.set_value({2000, 1, 1, 0, 0}); });
        p.wheel_step(0.12f);
      },
      "re-entered from its change callback");
  // The limits are plain public fields, so a reversed range goes unnoticed when it is assigned and
  // stops the program once `set_value` uses it.
  EXPECT_DEATH(
      {
        QuorrelDateTimePicker p(Mode::Date, clock.clock());
        p.min_year = 2100;
        p.max_year = 1900;
        p.set_value({2000, 1, 1, 0, 0});
      },
      "min > max. min = 2100, max = 1900");
}

// --- the input button's date dialog on the real overlay runtime ---------------

void descendants(qc::Controller& c, qc::WidgetId id, std::vector<qc::WidgetId>& out) {
  // Collects the subtree depth first, a parent before its children and without the starting widget
  // itself. An id with no node ends that branch quietly.
  const qc::WidgetNode* n = c.node(id);
  if (n == nullptr) return;
  for (qc::WidgetId child : n->children) {
    out.push_back(child);
    descendants(c, child, out);
  }
}

struct DialogFixture : Fixture {
  qc::Controller c{ViewportMetrics{800, 600, 1}};
  ov::OverlayHandles handles = ov::app_runtime_new();
  qc::WidgetId id = 0;
  quorrel_input_button::QuorrelInputButton* b = nullptr;
  void SetUp() override {
    Fixture::SetUp();
    // The hook is process-wide, so the dialog's picker can be given the fixture's clock without
    // the button knowing. The closure captures this fixture.
    quorrel_input_button::input_button_set_date_picker_content(
        [this](ov::DialogContext& ctx, const quorrel_input_button::DateCell& cell, const calendar::CalendarTexts& t) {
          return date_picker_dialog_body_timed(ctx, cell, t, clock.clock());
        });
    auto box = std::make_unique<quorrel_input_button::QuorrelInputButton>(clock.clock());
    box->kind = quorrel_input_button::InputButtonKind::Date;
    box->overlay = handles;
    *box->value.borrow_mut() = "2024-03-07";
    auto m = qc::testing::mount(c, std::nullopt, LayoutRect{{0, 0.8f}, {0.6f, 0.15f}}, std::move(box));
    id = m.first;
    // The controller owns the button from here on; `b` is a borrowed pointer that is valid while
    // the widget stays mounted.
    b = m.second;
    qc::controller_flush_layout(c);
  }
  // Puts the normal dialog body back, as the installed closure would otherwise point at a fixture
  // that no longer exists.
  void TearDown() override { date_time_picker_install_dialog_body(); }
  void pass() {
    // Plays the part of one application frame: the overlay first builds or updates its widgets,
    // then the layout gives them their frames.
    ov::overlay_runtime_frame_pass(handles, c);
    qc::controller_flush_layout(c);
  }
  std::vector<qc::WidgetId> dialog_widgets() {
    std::vector<qc::WidgetId> all;
    // The ids are copied out under the runtime's lock, which is released on return. Callers can
    // therefore activate a widget or run a pass without still holding it.
    std::lock_guard lock(handles.runtime->m);
    if (!handles.runtime->rt.stack.empty()) descendants(c, handles.runtime->rt.stack[0].surface, all);
    return all;
  }
  qc::WidgetId find_picker() {
    for (qc::WidgetId w : dialog_widgets())
      if (dynamic_cast<QuorrelDateTimePicker*>(c.widget(w))) return w;
    return 0;
  }
  void press(std::string_view label) {
    for (qc::WidgetId w : dialog_widgets()) {
      if (auto* btn = dynamic_cast<quorrel_button::QuorrelButton*>(c.widget(w)); btn && btn->label == label) {
        ASSERT_TRUE(qc::controller_activate_widget_at(c, w, qc::controller_widget_frame(c, w)->center));
        pass();
        // Leaves at once, because the press and the pass may have changed or closed the dialog and
        // the remaining ids in the copied list can be out of date.
        return;
      }
    }
    FAIL() << label;
  }
  // Drags the year column up by three rows through the controller.
  void drag_year_up_three_rows() {
    ASSERT_TRUE(qc::controller_activate_widget_at(c, id, {0, 0.8f}));
    pass();  // builds the dialog
    pass();  // lays its body out
    const qc::WidgetId pid = find_picker();
    ASSERT_NE(pid, 0u);
    auto* p = static_cast<QuorrelDateTimePicker*>(c.widget(pid));
    EXPECT_EQ(p->value(), (DateTimeValue{2024, 3, 7, 0, 0}));
    const LayoutRect f = *qc::controller_widget_frame(c, pid);
    qc::controller_scene_compose(c);
    const ViewportMetrics m = c.metrics;
    const float w = logical_from_units_x(f.size.x, m), h = logical_from_units_y(f.size.y, m);
    const auto area = p->content_area(w, h);
    const auto col = p->column_rect(2, area);
    const float left = f.center.x - f.size.x / 2, top = f.center.y + f.size.y / 2;
    // Column rectangles are logical pixels measured down from the frame's top-left, while the
    // pointer is in window units with y up. The horizontal offset is therefore added to the left
    // edge and the vertical one subtracted from the top.
    const Vec2 start{left + units_x(col.x + col.w / 2, m), top - units_y(col.y + col.h / 2, m)};
    ASSERT_TRUE(qc::controller_dispatch_pointer_down(c, start, 0))
        << qc::layout_rect_debug(f) << " " << start.x << "," << start.y << " area " << area.w << "x" << area.h;
    // Adding to y moves the pointer up the screen, and pulling the column up brings later years to
    // the centre.
    for (int i = 1; i <= 3; ++i) qc::controller_dispatch_pointer_move(c, {start.x, start.y + units_y(32.0f * i, m)});
    qc::controller_dispatch_mouse_up(c, {start.x, start.y + units_y(96, m)}, 0);
    // The manual clock stands still during the drag, and the value is read before another frame is
    // drawn: 2024 plus three rows is 2027.
    EXPECT_EQ(p->value().year, 2027);
  }
};

TEST_F(DialogFixture, YearDragThenSetStoresTheDate) {
  drag_year_up_three_rows();
  // Month and day must come through the year change untouched.
  press("Set");
  EXPECT_EQ(quorrel_input_button::input_button_value_text(b->value), "2027-03-07");
}

TEST_F(DialogFixture, CancelKeepsTheValue) {
  drag_year_up_three_rows();
  // The picker already shows 2027 at this point, so the edited date has to be kept apart from the
  // button's own value until it is confirmed.
  press("Cancel");
  EXPECT_EQ(quorrel_input_button::input_button_value_text(b->value), "2024-03-07");
}

// The texts follow the language stored in the local settings when a button
// is built; a button keeps them through a later language change.
TEST_F(DialogFixture, ButtonTextsFollowTheLanguageAtBuildTime) {
  // A first run under a French environment stores French.
  daxo_app_shared::reset_local_settings_cache_for_tests();
  daxo_app_shared::set_local_settings_environment_for_tests([](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "LANG") return "fr_FR.UTF-8";
    return std::nullopt;
  });
  auto bundle = std::make_shared<daxo::quorrel_app::native_services::NativeServices>();
  bundle->secure_storage = std::make_shared<daxo::standin::MemorySecureStorage>();
  daxo_app_shared::install_native_services(bundle);

  calendar::InputButtonTexts french_expected;
  calendar::calendar_texts_load(french_expected.calendar, daxo_app_shared::AppLanguage::Fr);
  // The button was built in `SetUp`, before the French environment was in place. Its texts are
  // loaded again here, before the dialog that takes them over is opened.
  calendar::input_button_texts_load(b->texts);
  ASSERT_TRUE(qc::controller_activate_widget_at(c, id, {0, 0.8f}));
  pass();
  pass();
  auto* p = static_cast<QuorrelDateTimePicker*>(c.widget(find_picker()));
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(daxo_app_shared::update_local_settings(daxo_app_shared::AppLanguage::De).ok());
  // The open picker (and its button) keep French; short names, never long ones.
  const LayoutRect f = *qc::controller_widget_frame(c, find_picker());
  // Painted directly with the frame's real size. The centre at the origin does not matter, as the
  // check looks at the texts and not at where they are.
  const PaintList l = p->paint({{0, 0}, f.size}, c.metrics);
  std::vector<std::string> shown;
  for (const auto& t : l.children.at(0).list->texts) shown.push_back(t.text);
  const std::string mars(french_expected.calendar.month_short_names[2]);
  EXPECT_NE(std::find(shown.begin(), shown.end(), mars), shown.end());
  // No long name is shown where it differs from the short one (French
  // "mars" is both).
  for (std::size_t m = 0; m < 12; ++m) {
    const std::string wide(french_expected.calendar.month_names[m]);
    if (wide == french_expected.calendar.month_short_names[m]) continue;
    EXPECT_EQ(std::find(shown.begin(), shown.end(), wide), shown.end()) << wide;
  }
  EXPECT_EQ(b->texts.calendar.month_short_names[2], french_expected.calendar.month_short_names[2]);
  // The next button built shows German.
  quorrel_input_button::QuorrelInputButton next(clock.clock());
  calendar::input_button_texts_load(next.texts);
  calendar::CalendarTexts german;
  calendar::calendar_texts_load(german, daxo_app_shared::AppLanguage::De);
  EXPECT_EQ(next.texts.calendar.month_short_names[2], german.month_short_names[2]);
  // Without a difference between the two languages, the checks on the kept French and the new
  // German names would prove nothing.
  EXPECT_NE(german.month_short_names[2], french_expected.calendar.month_short_names[2]);

  // English: the loaded phone-number label differs from the built-in default.
  ASSERT_TRUE(daxo_app_shared::update_local_settings(daxo_app_shared::AppLanguage::En).ok());
  quorrel_input_button::QuorrelInputButton english(clock.clock());
  EXPECT_EQ(english.texts.phone_number_label, "Telephone number");
  calendar::input_button_texts_load(english.texts);
  EXPECT_EQ(english.texts.phone_number_label, "Phone number");

  // The open dialog was built in French and keeps its French buttons.
  press(daxo_app_shared::translate(daxo_app_shared::AppLanguage::Fr, 1, 2));
  // Services, cached settings and the environment hook are shared by the whole process, so they
  // are reset here to keep later tests from starting with this test's language.
  daxo_app_shared::clear_native_services();
  daxo_app_shared::reset_local_settings_cache_for_tests();
  daxo_app_shared::set_local_settings_environment_for_tests(nullptr);
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_date_time_picker
