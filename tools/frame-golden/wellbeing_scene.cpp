// The wellbeing widgets' gallery of frame-golden (see widgets_scene.hpp).
#include <memory>

#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_widgets/text/label.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_activity_card.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_month_scroller.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_progress_grid.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_promo.hpp"
#include "widgets_scene.hpp"

namespace frame_golden {

namespace qc = daxo::quorrel_controller;
namespace qw = daxo::quorrel_widgets;
namespace wb = daxo::quorrel_widgets::wellbeing;
namespace themes = daxo_app_shared::appthemes;

namespace {

// Every state in turn, partial days with rising fractions.
std::vector<wb::WellbeingDayCell> day_cells(std::size_t n, std::size_t phase) {
  // Makes n cells whose states depend on the index and phase alone, so grids with different phases
  // look different yet stay the same in every run.
  std::vector<wb::WellbeingDayCell> out;
  for (std::size_t k = 0; k < n; ++k) {
    // 5 and 8 share no factor, so any eight cells in a row hold all eight states. With phase 0 the
    // order is 0, 5, 2, 7, 4, 1, 6, 3.
    const auto state = static_cast<std::uint8_t>((k * 5 + phase) % 8);
    // Only state 4 carries a fraction, in quarters from 0 to 1; the other states get no value.
    // With phase 0, cell 4 gets 4 / 4 = 1 and cell 12 gets 2 / 4 = 0.5.
    out.push_back({state == 4 ? std::optional<double>(static_cast<double>(k % 5) / 4.0) : std::nullopt, state});
  }
  return out;
}

// A 240 × 80 picture: a dusk gradient with a pale sun (premultiplied RGBA).
std::shared_ptr<const qc::DecodedImage> promo_art() {
  constexpr std::uint32_t w = 240, h = 80;
  // Four bytes a pixel, rows from the top without padding: 240 × 80 × 4 = 76,800 bytes.
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      // Both run from 0 to just below 1 (79 / 80 down, 239 / 240 across).
      const float t = static_cast<float>(y) / h, s = static_cast<float>(x) / w;
      const float dx = static_cast<float>(x) - 190, dy = static_cast<float>(y) - 28;
      // Squared distances spare a root; a pixel exactly 14 away from (190, 28) is already sky.
      const bool sun = dx * dx + dy * dy < 14 * 14;
      // The sums fit a byte without clamping: red peaks near 40 + 148 + 30 = 218, and blue falls
      // from 140 to about 80.
      p[0] = sun ? 250 : static_cast<std::uint8_t>(40 + 150 * t + 30 * s);
      p[1] = sun ? 236 : static_cast<std::uint8_t>(60 + 70 * t);
      p[2] = sun ? 190 : static_cast<std::uint8_t>(140 - 60 * t);
      // With full alpha, premultiplied and plain colour values are the same, so no scaling is
      // needed above.
      p[3] = 255;
    }
  return *qc::image_rgba8_from_pixels(w, h, 0, std::move(px));
}

}  // namespace

// Fills one page with widgets at fixed data, flushes the layout, then leaves two gestures
// unfinished, a held press and a swipe, so that the published frame shows them midway.
qc::PublishedFrame wellbeing_gallery(bool dark) {
  themes::publish_theme_snapshot(dark ? themes::builtin_dark_theme() : themes::builtin_default_theme(),
                                 dark ? 1 : 0);
  (void)qw::icons::icon_catalog_register(qw::icons::builtin_icon_catalogue());
  // Never advanced here, so every call publishes at 1000 s and the timer's start below can be a
  // fixed instant.
  static qw::ManualClock clock(qc::Instant{1000, 0});
  const qc::ViewportMetrics vm{float(kWellbeingW), float(kWellbeingH), 1.0f};
  qc::Controller c{vm};
  // Takes left, top, width and height, and makes the edges that frame_from_pixels expects.
  const auto at = [&](float x, float y, float w, float h) { return frame_from_pixels(x, y, x + w, y + h, vm.width_px, vm.height_px); };
  // The page in the theme's surface colour.
  const themes::ThemeSnapshot theme = themes::current_theme();
  // A label without text serves as a plain coloured sheet; its frame, centred on 0 with size 2,
  // spans the window. The theme is read after it is published, so the sheet follows `dark`.
  auto surface = std::make_unique<qw::quorrel_label::QuorrelLabel>();
  surface->background = {theme.surface.r, theme.surface.g, theme.surface.b, 1};
  const qc::WidgetId page = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {}, std::move(surface));
  const std::vector<std::string> initials{"M", "T", "W", "T", "F", "S", "S"};

  // A grid with its year of history, dragged 70 px to the left.
  auto swiping = std::make_unique<wb::progress_grid::QuorrelWellbeingProgressGrid>();
  swiping->data.recent_cells = day_cells(28, 0);
  swiping->data.weekday_labels = initials;
  swiping->data.first_weekday_offset = 2;
  swiping->data.recent_today = 20;
  swiping->data.history_cells = day_cells(365, 3);
  swiping->data.history_today = 300;
  // Kept for the swipe below, as the move leaves `swiping` empty; the controller owns the grid
  // from then on.
  wb::progress_grid::QuorrelWellbeingProgressGrid* swipe = swiping.get();
  const qc::LayoutRect swipe_frame = at(10, 10, 300, 150);
  qc::controller_add_child_widget(c, page, swipe_frame, {}, std::move(swiping));

  // The recent page in a habit's colours, with bars of every kind.
  auto bars = std::make_unique<wb::progress_grid::QuorrelWellbeingProgressGrid>();
  bars->data.palette = wb::wellbeing_habit_palette("#E07A5F", "#F2E8CF");
  bars->data.recent_cells = day_cells(19, 4);
  bars->data.weekday_labels = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  bars->data.first_weekday_offset = 5;
  // 18 is the index of the last of the 19 cells.
  bars->data.recent_today = 18;
  for (std::size_t k = 0; k < 19; ++k) {
    // The order of the tests matters: k = 8 fits both and gets no bar. Of the 19 days, 2, 5, 8,
    // 11, 14 and 17 have none, 0, 4, 12 and 16 have a bar without a value, and the other nine have
    // a fraction.
    const std::uint8_t tag = k % 3 == 2 ? wb::kNoBar : (k % 4 == 0 ? wb::kBarWithoutValue : wb::kBarWithFraction);
    // Fractions climb from 0 to 1 in fifths and start again every six days. Day 7 gets 1 / 5 + 1 =
    // 1.2, the one value above 1, and its tag is a bar with a fraction, so the value counts.
    bars->data.day_progress.push_back({tag, static_cast<double>(k % 6) / 5.0 + (k == 7 ? 1.0 : 0.0), k % 5 == 1 ? 4u : 0u});
  }
  bars->data.history_cells = day_cells(60, 1);
  qc::controller_add_child_widget(c, page, at(10, 170, 300, 140), {}, std::move(bars));

  qc::controller_add_child_widget(
      c, page, at(10, 320, 300, 100), {},
      std::make_unique<wb::promo_button::QuorrelWellbeingPromoButton>("Exercise", promo_art(), [] {},
                                                                      std::array<std::uint8_t, 2>{3, 0}));

  // A countdown of ten minutes, 299.5 s in.
  auto timer = std::make_unique<wb::timer_clock::QuorrelWellbeingTimerClock>(clock.clock());
  timer->countdown = true;
  timer->target_ms = 600'000;
  timer->running = true;
  // With the clock at 1000 s, 600 - 299.5 = 300.5 s remain.
  timer->run_started_at = qc::Instant{700, 500'000'000};
  qc::controller_add_child_widget(c, page, at(10, 430, 300, 70), {}, std::move(timer));

  // The activity card: the month section, then the strip.
  auto month_card = std::make_unique<wb::activity_card::QuorrelWellbeingActivityCard>();
  month_card->title = "Journal";
  month_card->subtitle = "December 2026";
  month_card->summary = "18 entries this month";
  month_card->caption = "Entries by day";
  month_card->cells = day_cells(28, 2);
  month_card->weekday_labels = initials;
  // The month card sets the weekday labels and this offset; the strip card below leaves both at
  // their defaults.
  month_card->first_weekday_offset = 1;
  month_card->highlight_last = true;
  month_card->footer = "Tap a day to open its entry";
  month_card->primary_label = "Write today";
  month_card->secondary_label = "History";
  qc::controller_add_child_widget(c, page, at(330, 10, 320, 290), {}, std::move(month_card));
  auto strip_card = std::make_unique<wb::activity_card::QuorrelWellbeingActivityCard>();
  strip_card->title = "Reflections";
  strip_card->subtitle = "Last 100 days";
  strip_card->summary = "30 shown";
  strip_card->cells = day_cells(100, 5);
  qc::controller_add_child_widget(c, page, at(330, 310, 320, 140), {}, std::move(strip_card));

  // The month scroller: a hovered day, the pressed Next arrow, the selected
  // day's ring, the focus ring, two days out of range and bars.
  auto scroller = std::make_unique<wb::month_scroller::QuorrelWellbeingMonthScroller>();
  for (const char* title : {"November 2026", "December 2026"}) {
    wb::month_scroller::ScrollerMonth month{title, {}, 0};
    // Both months use the same phase, so their cells are alike and only titles, keys and offset
    // differ.
    const std::vector<wb::WellbeingDayCell> cells = day_cells(31, 6);
    // d counts from 0 and the day shown is d + 1.
    for (std::size_t d = 0; d < 31; ++d) {
      wb::WellbeingDayProgress progress{wb::kNoBar, 0, 0};
      // Days 4, 11 and 18 get 1, 2/3 and 1/3. Index 24 matches too, so the line for it must come
      // second to replace the fraction.
      if (d % 7 == 3) progress = {wb::kBarWithFraction, static_cast<double>(d % 4) / 3.0, 0};
      if (d == 24) progress = {wb::kBarWithoutValue, 0, 0};
      // Each day's key is title/day, such as "December 2026/30", and selected_day_key must be
      // spelled the same way. The flag d < 29 is false for days 30 and 31, so the selected day is
      // also one of the two out of range.
      month.days.push_back({cells[d], progress, std::string(title) + "/" + std::to_string(d + 1), d < 29,
                            static_cast<std::uint8_t>(d + 1)});
    }
    scroller->months.push_back(std::move(month));
  }
  // Needs the loop above to have pushed both months. 1 December 2026 is a Tuesday, one place after
  // the Monday that opens the labels.
  scroller->months[1].first_weekday_offset = 1;
  scroller->month_index = 1;
  scroller->weekday_labels = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  scroller->selected_day_key = "December 2026/30";
  scroller->on_day_tap = [](const std::string&) {};
  scroller->on_title = [] {};
  scroller->on_edge = [](bool) {};
  scroller->can_load_later = true;
  scroller->focused = true;
  // Hover and focus are set as fields; only the arrow's press goes through the controller.
  scroller->hover_target = wb::month_scroller::ScrollerTarget{wb::month_scroller::TargetKind::Day, 9};
  const qc::LayoutRect scroller_frame = at(670, 10, 320, wb::month_scroller::QuorrelWellbeingMonthScroller::kPreferredHeight);
  qc::controller_add_child_widget(c, page, scroller_frame, {}, std::move(scroller));
  qc::controller_flush_layout(c);

  // Press the scroller's Next arrow and hold it; swipe the first grid by
  // hand (the controller keeps one press).
  const auto frame_point = [](const qc::LayoutRect& f, float x, float y, const qc::ViewportMetrics& m) {
    // Turns pixels from a frame's top left corner into the units the frame is given in, with y
    // upward. In the 300 px wide grid, x = 200 gives -0.3 + 0.4 = 0.1. A window frame yields a
    // window point, a frame centred on 0 a local one.
    return qc::Vec2{f.center.x - f.size.x / 2 + x * 2 / m.width_px, f.center.y + f.size.y / 2 - y * 2 / m.height_px};
  };
  // 22 px in from the right edge and from the top. No release follows, so the arrow is still down
  // when the frame is published.
  qc::controller_dispatch_pointer_down(c, frame_point(scroller_frame, 320 - 22, 22, vm), 0);
  const qc::LayoutRect local{{0, 0}, swipe_frame.size};
  // The points and the rectangle passed along must share one space, so both are local here. The
  // pointer goes from 200 to 130, the 70 px to the left, and is not released, which keeps the grid
  // between its pages.
  swipe->on_press(frame_point(local, 200, 60, vm), local, vm, 0);
  swipe->on_press_drag(frame_point(local, 130, 64, vm), local, vm);

  qc::PublishedFrame out;
  qc::publish_scene(out, nullptr, c, clock.now(), {theme.surface.r, theme.surface.g, theme.surface.b, 1});
  return out;
}

}  // namespace frame_golden
