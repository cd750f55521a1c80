#include <gtest/gtest.h>

#include <chrono>

#include "quorrel_controller/input.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/cal_select/cal_select.hpp"

namespace daxo::quorrel_widgets::quorrel_cal_select {
namespace {

using namespace quorrel_controller;
namespace qt = daxo::quorrel_time;

constexpr ViewportMetrics kM{1024.0f, 1024.0f, 1.0f};
constexpr float kPx = 2.0f / 1024.0f;

Day day(std::int64_t y, unsigned m, unsigned d) { return *qt::days_from_civil(y, m, d); }

struct Selector {
  QuorrelCalSelect w;
  LayoutRect frame;
  explicit Selector(Day initial, float width_px = 320, Day today = 0)
      : w(initial, [today, initial] { return today ? today : initial; }),
        frame{{0.1f, -0.2f}, {width_px * kPx, 320 * kPx}} {}
  // Taps the centre of a grid cell, or of a header column.
  bool tap_cell(int col, int row) {
    const auto g = w.geometry(frame, kM);
    const float x = g.inner.center.x - g.inner.size.x / 2 + (static_cast<float>(col) + 0.5f) * g.column;
    const float y = g.grid_top - (static_cast<float>(row) + 0.5f) * g.pitch;
    return w.on_activate({x, y}, frame, kM);
  }
  bool tap_header(int col) {
    const auto g = w.geometry(frame, kM);
    const float x = g.inner.center.x - g.inner.size.x / 2 + (static_cast<float>(col) + 0.5f) * g.column;
    return w.on_activate({x, g.inner.center.y + g.inner.size.y / 2 - g.header / 2}, frame, kM);
  }
  bool tap_day(Day d) {
    const auto [c, r] = w.cell_of(d);
    return tap_cell(c, r);
  }
};

TEST(CalSelect, EveryMonth1900To2100AgainstTheStandardCalendar) {
  using namespace std::chrono;
  Selector s(day(1900, 1, 1));
  for (int y = 1900; y <= 2100; ++y) {
    for (unsigned mo = 1; mo <= 12; ++mo) {
      const year_month_day first{year{y}, month{mo}, std::chrono::day{1}};
      const unsigned monday_based = (weekday{sys_days{first}}.c_encoding() + 6) % 7;
      const unsigned length = static_cast<unsigned>(year_month_day_last{year{y}, month_day_last{month{mo}}}.day());
      ASSERT_EQ(s.w.shown_month, day(y, mo, 1));
      EXPECT_EQ(s.w.cell_of(s.w.shown_month), (std::pair<int, int>{static_cast<int>(monday_based), 0}));
      // The last day is pickable, the cell after it is not.
      s.w.selected.reset();
      const auto [lc, lr] = s.w.cell_of(s.w.shown_month + length - 1);
      ASSERT_TRUE(s.tap_cell(lc, lr));
      ASSERT_EQ(s.w.selected, s.w.shown_month + length - 1) << y << "-" << mo;
      s.w.selected.reset();
      const auto [nc, nr] = s.w.cell_of(s.w.shown_month + length);
      if (nr <= 5) {
        EXPECT_TRUE(s.tap_cell(nc, nr));
        EXPECT_FALSE(s.w.selected) << y << "-" << mo;
      }
      cal_select_shift_month(s.w, 1);
    }
  }
}

// A release acts only on the header button or day cell pressed.
TEST(CalSelect, AReleaseActsOnlyOnTheCellItPressed) {
  Selector s(day(2026, 3, 1));
  const auto g = s.w.geometry(s.frame, kM);
  const float left = g.inner.center.x - g.inner.size.x / 2;
  const auto cell = [&](int col, int row, float dx = 0) {
    return Vec2{left + (static_cast<float>(col) + 0.5f + dx) * g.column,
                g.grid_top - (static_cast<float>(row) + 0.5f) * g.pitch};
  };
  const Vec2 header0{left + 0.5f * g.column, g.inner.center.y + g.inner.size.y / 2 - g.header / 2};
  const Vec2 header1{header0.x + g.column, header0.y};
  struct Case {
    Vec2 press, release;
    bool same;
  } cases[] = {{cell(1, 1), cell(1, 1, 0.3f), true},
               {cell(1, 1), cell(2, 1), false},
               {cell(1, 1), cell(1, 2), false},
               {header0, header0, true},
               {header0, header1, false},
               {header0, cell(0, 0), false}};
  for (const Case& k : cases) {
    EXPECT_EQ(s.w.release_in_pressed_part(k.press, k.release, s.frame, kM), k.same)
        << k.press.x << " to " << k.release.x;
  }
}

TEST(CalSelect, PickModes) {
  // Mode 1: 10, 14, 12 March give [10, none], [10, 14], [12, none]; modes above 4 act alike.
  for (std::uint8_t mode : {1, 9}) {
    Selector s(day(2026, 3, 1));
    s.w.mode = mode;
    std::vector<std::pair<std::optional<Day>, std::optional<Day>>> ranges;
    s.w.on_range = [&](std::optional<Day> a, std::optional<Day> b) { ranges.emplace_back(a, b); };
    for (unsigned d : {10u, 14u, 12u}) ASSERT_TRUE(s.tap_day(day(2026, 3, d)));
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[0], (std::pair<std::optional<Day>, std::optional<Day>>{day(2026, 3, 10), std::nullopt}));
    EXPECT_EQ(ranges[1], (std::pair<std::optional<Day>, std::optional<Day>>{day(2026, 3, 10), day(2026, 3, 14)}));
    EXPECT_EQ(ranges[2], (std::pair<std::optional<Day>, std::optional<Day>>{day(2026, 3, 12), std::nullopt}));
  }
  // Mode 4: a pick before the start is refused outright.
  Selector s(day(2026, 3, 1));
  s.w.mode = 4;
  s.w.range_start = day(2026, 3, 10);
  int dates = 0, ranges = 0;
  s.w.on_date = [&](Day) { ++dates; };
  s.w.on_range = [&](std::optional<Day>, std::optional<Day>) { ++ranges; };
  cal_select_shift_month(s.w, -1);
  cal_select_pick_date(s.w, day(2026, 3, 5));
  EXPECT_EQ(s.w.shown_month, day(2026, 2, 1));  // not even the shown month
  EXPECT_EQ(dates + ranges, 0);
  cal_select_pick_date(s.w, day(2026, 3, 12));
  EXPECT_EQ(s.w.range_end, day(2026, 3, 12));
  EXPECT_EQ(dates, 1);
  EXPECT_EQ(ranges, 1);
  // Mode 2 pushes the end along; mode 3 takes the default end or a single day.
  s.w.mode = 2;
  cal_select_pick_date(s.w, day(2026, 3, 20));
  EXPECT_EQ(s.w.range_end, day(2026, 3, 20));
  s.w.mode = 3;
  s.w.default_end = day(2026, 3, 25);
  cal_select_pick_date(s.w, day(2026, 3, 22));
  EXPECT_EQ(s.w.range_end, day(2026, 3, 25));
  s.w.single_day = [](Day) { return true; };
  cal_select_pick_date(s.w, day(2026, 3, 22));
  EXPECT_EQ(s.w.range_end, day(2026, 3, 22));
  // Mode 0: picking the selected day again says nothing.
  s.w.mode = 0;
  dates = 0;
  cal_select_pick_date(s.w, day(2026, 3, 22));
  EXPECT_EQ(dates, 0);
}

// The keyboard walks the days from the selected one: a day or a week at a
// time across month ends (the month shown follows), Home and End to the
// ends of the week; Enter is taken and picks nothing (the controller would
// otherwise activate the grid's centre); a focused selector rings the day.
TEST(CalSelect, KeysPickDaysAcrossMonthsAndEnterPicksNothing) {
  Selector s(day(2026, 3, 30));  // a Monday
  std::vector<Day> picked;
  s.w.on_date = [&](Day d) { picked.push_back(d); };
  struct Step {
    std::uint8_t key;
    Day want;
  };
  const Step steps[] = {
      {kKeyRight, day(2026, 3, 31)}, {kKeyRight, day(2026, 4, 1)}, {kKeyUp, day(2026, 3, 25)},
      {kKeyDown, day(2026, 4, 1)},   {kKeyEnd, day(2026, 4, 5)},   {kKeyHome, day(2026, 3, 30)},
      {kKeyLeft, day(2026, 3, 29)},
  };
  for (const Step& k : steps) {
    EXPECT_TRUE(s.w.on_key_command(k.key)) << int(k.key);
    EXPECT_EQ(s.w.selected, k.want) << int(k.key);
    EXPECT_EQ(s.w.shown_month, *first_of_month(k.want)) << int(k.key);
  }
  EXPECT_EQ(picked.size(), std::size(steps));
  for (std::uint8_t taken : {kKeyEnter, kKeySpace}) EXPECT_TRUE(s.w.on_key_command(taken));
  EXPECT_FALSE(s.w.on_key_command(kKeyBackspace));
  EXPECT_EQ(s.w.selected, day(2026, 3, 29));
  EXPECT_EQ(picked.size(), std::size(steps));
  // Through the controller: Enter on the focused selector changes nothing.
  Controller c(kM);
  auto [id, w] = testing::mount(c, std::nullopt, s.frame, std::make_unique<QuorrelCalSelect>(day(2026, 3, 10)));
  controller_flush_layout(c);
  ASSERT_TRUE(controller_focus_widget(c, id));
  EXPECT_TRUE(w->focused());
  EXPECT_TRUE(controller_dispatch_key_command(c, kKeyEnter));
  EXPECT_EQ(w->selected, day(2026, 3, 10));
  EXPECT_TRUE(controller_dispatch_key_command(c, kKeyDown));
  EXPECT_EQ(w->selected, day(2026, 3, 17));
  // The ring: one more primitive while focused.
  const std::size_t ringed = w->paint({{0, 0}, s.frame.size}, kM).rects.size();
  controller_clear_focus(c);
  EXPECT_EQ(w->paint({{0, 0}, s.frame.size}, kM).rects.size() + 1, ringed);
}

TEST(CalSelect, HeaderBlanksAndMonthLimits) {
  const Day today = day(2030, 7, 4);
  Selector narrow(day(2026, 3, 1), 221, today);  // inner width 209 px
  EXPECT_TRUE(narrow.w.geometry(narrow.frame, kM).narrow);
  EXPECT_TRUE(narrow.tap_header(1));
  EXPECT_EQ(narrow.w.shown_month, day(2026, 3, 1));
  EXPECT_TRUE(narrow.tap_header(5));
  EXPECT_EQ(narrow.w.shown_month, day(2030, 7, 1));
  EXPECT_TRUE(narrow.tap_header(0));
  EXPECT_EQ(narrow.w.shown_month, day(2030, 6, 1));
  Selector wide(day(2026, 3, 1), 222, today);
  EXPECT_FALSE(wide.w.geometry(wide.frame, kM).narrow);
  struct Case {
    int col;
    Day shown;
  } cases[] = {{0, day(2025, 3, 1)}, {1, day(2025, 2, 1)}, {5, day(2025, 3, 1)}, {6, day(2026, 3, 1)},
               {2, day(2026, 3, 1)}, {4, day(2030, 7, 1)}};
  for (const auto& cs : cases) {
    EXPECT_TRUE(wide.tap_header(cs.col));
    EXPECT_EQ(wide.w.shown_month, cs.shown) << cs.col;
  }
  // March 2026 starts on a Sunday: the leading blanks are consumed and pick nothing.
  Selector s(day(2026, 3, 1));
  s.w.selected.reset();
  EXPECT_EQ(s.w.cell_of(day(2026, 3, 1)), (std::pair<int, int>{6, 0}));
  EXPECT_TRUE(s.tap_cell(0, 0));
  EXPECT_FALSE(s.w.selected);
  EXPECT_FALSE(s.w.on_activate({s.frame.center.x + s.frame.size.x, 0}, s.frame, kM));
  // Shifts past the supported dates are refused.
  QuorrelCalSelect last(day(qt::kMaxYear, 12, 31), [] { return Day{1}; });
  cal_select_shift_month(last, 1);
  EXPECT_EQ(last.shown_month, day(qt::kMaxYear, 12, 1));
  QuorrelCalSelect first(day(qt::kMinYear, 1, 15), [] { return Day{1}; });
  cal_select_shift_month(first, -1);
  EXPECT_EQ(first.shown_month, day(qt::kMinYear, 1, 1));
}

TEST(CalSelect, BandsOpenOnlyAtTheMonthEndsTheRangeCrosses) {
  Selector s(day(2026, 3, 1));
  s.w.mode = 1;
  s.w.range_start = day(2026, 2, 20);
  s.w.range_end = day(2026, 4, 5);
  std::vector<RangeBand> bands;
  s.w.band_painter = [&](PaintList&, const RangeBand& b, const ViewportMetrics&) { bands.push_back(b); };
  (void)s.w.paint(s.frame, kM);
  // March 2026: Sunday the 1st to Tuesday the 31st spans six rows.
  ASSERT_EQ(bands.size(), 6u);
  for (std::size_t i = 0; i < bands.size(); ++i) {
    EXPECT_EQ(bands[i].open_left, i == 0) << i;
    EXPECT_EQ(bands[i].open_right, i == 5) << i;
  }
  // Inside the month: every end rounded.
  bands.clear();
  s.w.range_start = day(2026, 3, 3);
  s.w.range_end = day(2026, 3, 12);
  (void)s.w.paint(s.frame, kM);
  ASSERT_EQ(bands.size(), 2u);
  for (const auto& b : bands) EXPECT_FALSE(b.open_left || b.open_right);
}

TEST(CalSelect, BandPainterDrawsOpenEndsAsTintedArrowMasks) {
  // A 120 x 30 physical-pixel band at scale 2 on a 1024 px square viewport.
  const ViewportMetrics m{1024.0f, 1024.0f, 2.0f};
  const float u = 2.0f / 1024.0f;
  RangeBand band;
  band.rect = {{0.25f, -0.1f}, {120 * u, 30 * u}};
  band.radius_px = 15;
  band.colour = {0.2f, 0.4f, 0.6f, 0.5f};
  // The selector paints through this painter unless a test swaps it.
  using Painter = void (*)(PaintList&, const RangeBand&, const ViewportMetrics&);
  QuorrelCalSelect w(1, [] { return Day{1}; });
  ASSERT_NE(w.band_painter.target<Painter>(), nullptr);
  EXPECT_EQ(*w.band_painter.target<Painter>(), &paint_range_band);

  // Closed ends: one plain rounded box, rounded by half its height, opaque.
  PaintList closed;
  paint_range_band(closed, band, m);
  ASSERT_EQ(closed.rects.size(), 1u);
  EXPECT_TRUE(closed.images.empty());
  const PaintRect& r = closed.rects[0];
  EXPECT_NEAR(r.rect[0], 0.25f, 1e-6f);
  EXPECT_NEAR(r.rect[2], 120 * u, 1e-6f);
  EXPECT_NEAR(r.rect[3], 30 * u, 1e-6f);
  for (float radius : r.radii) EXPECT_NEAR(radius, 15.0f, 1e-3f);
  EXPECT_EQ(r.fill, (Rgba{0.2f, 0.4f, 0.6f, 1.0f}));

  // An open end: one image item over the whole band, a coverage mask of the
  // band's pixel size tinted with the band colour, with the arrow point on the
  // open side and a rounded corner on the closed one.
  struct Case {
    bool left, right;
  };
  for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(std::to_string(c.left) + std::to_string(c.right));
    RangeBand open = band;
    open.open_left = c.left;
    open.open_right = c.right;
    PaintList list;
    paint_range_band(list, open, m);
    EXPECT_TRUE(list.rects.empty());
    ASSERT_EQ(list.images.size(), 1u);
    const PaintImage& item = list.images[0];
    EXPECT_NEAR(item.center[0], 0.25f, 1e-6f);
    EXPECT_NEAR(item.center[1], -0.1f, 1e-6f);
    EXPECT_NEAR(item.size[0], 120 * u, 1e-6f);
    EXPECT_NEAR(item.size[1], 30 * u, 1e-6f);
    EXPECT_EQ(item.tint, (Rgba{0.2f, 0.4f, 0.6f, 1.0f}));
    ASSERT_TRUE(item.image);
    const auto& img = *item.image;
    EXPECT_EQ(img.mask, 1);
    ASSERT_EQ(img.width, 120u);
    ASSERT_EQ(img.height, 30u);
    auto alpha = [&](std::uint32_t x, std::uint32_t y) { return img.rgba[(y * img.width + x) * 4 + 3]; };
    // Corners are cut (arrow or rounding); the middle and the top edge are full.
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(119, 0), 0);
    EXPECT_EQ(alpha(60, 15), 255);
    EXPECT_EQ(alpha(60, 0), 255);
    // The arrow is as deep as half the band's height (45 degree sides): a
    // quarter of the way in, the row a quarter down is still outside it,
    // while a rounded end has filled that pixel.
    EXPECT_EQ(alpha(3, 7) < 64, c.left);
    EXPECT_EQ(alpha(116, 7) < 64, c.right);
    EXPECT_EQ(alpha(15, 15), 255);
    EXPECT_EQ(alpha(104, 15), 255);
    // A closed end is rounded by the band's radius, not an event box's 3 px:
    // 3 px from the corner is outside both a wide rounding and an arrow.
    EXPECT_LT(alpha(2, 2), 64);
    EXPECT_LT(alpha(117, 2), 64);
  }
}

TEST(CalSelect, RowsAreSquareInPixelsOnAWideViewport) {
  QuorrelCalSelect w(day(2026, 3, 1), [] { return Day{1}; });
  const ViewportMetrics wide{1600.0f, 800.0f, 1.0f};
  // 292 x 600 px: the column (40 px) bounds the row pitch, in pixels.
  const auto g = w.geometry({{0, 0}, {292.0f * 2 / 1600, 600.0f * 2 / 800}}, wide);
  EXPECT_NEAR(g.column * 1600 / 2, 40.0f, 1e-3f);
  EXPECT_NEAR(g.pitch * 800 / 2, 40.0f, 1e-3f);
}

TEST(CalSelect, NamesComeFromTheTranslationCatalogue) {
  using daxo_app_shared::AppLanguage;
  const CalSelectTexts en = cal_select_texts(AppLanguage::En);
  EXPECT_EQ(en.short_months[0], "Jan");
  EXPECT_EQ(en.short_months[11], "Dec");
  EXPECT_EQ(en.short_weekdays[0], "Mon");
  EXPECT_EQ(en.short_weekdays[6], "Sun");
  // A German selector shows the catalogue's German names in its header and
  // weekday row.
  QuorrelCalSelect w(day(2026, 3, 10), [] { return Day{1}; });
  w.texts = cal_select_texts(AppLanguage::De);
  const std::string march(daxo_app_shared::translate(AppLanguage::De, 11, 15));
  const std::string monday(daxo_app_shared::translate(AppLanguage::De, 11, 32));
  ASSERT_NE(monday, "Mon");
  std::vector<std::string> texts;
  for (const auto& t : w.paint({{0, 0}, {320 * kPx, 320 * kPx}}, kM).texts) texts.push_back(t.text);
  EXPECT_NE(std::find(texts.begin(), texts.end(), march + " 2026"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), monday), texts.end());
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_cal_select
