// The week view drawn from a real controller's published frame through the
// whole frame path, on lavapipe (Vulkan) and llvmpipe (GLES), and compared
// with goldens: a busy week (overlapping boxes, pointed multi-day entries,
// "+2 more", the now line with its clock and the hour label it hides) in the
// light theme, and an empty week in the dark one. DAXO_UPDATE_GOLDENS=1
// rewrites the Vulkan goldens; the GL drawing is compared with them too.
#include <gtest/gtest.h>

#include <cstdlib>

#include "appthemes/app_themes.hpp"
#include "golden_support/golden_support.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_renderer/retained/retained_scene.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/test_events.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/test_golden.hpp"
#include "quorrel_widgets/quorrelCalendar/week_view/week_view.hpp"

namespace daxo::quorrel_widgets::calendar {
namespace {

namespace qc = daxo::quorrel_controller;
namespace qt = daxo::quorrel_time;
namespace themes = daxo_app_shared::appthemes;

// The golden files depend on this size: each drawing is checked for 800 × 600 × 4 = 1,920,000
// bytes and then compared at these dimensions, so changing it means rewriting the goldens.
constexpr std::uint32_t kW = 800, kH = 600;
const std::int64_t kMon = *qt::days_from_civil(2026, 12, 14);
const std::string kGoldens = std::string(DAXO_WEEK_VIEW_GOLDENS) + "/";

using testing_rows::utc_ms;

// Builds store, view and controller locally and hands back just the published frame, so both
// backends in the test draw the same frame.
qc::PublishedFrame week_frame(bool busy) {
  const bool dark = !busy;
  // Published before anything else, because the clear colour below is read back from the current
  // theme.
  themes::publish_theme_snapshot(dark ? themes::builtin_dark_theme() : themes::builtin_default_theme(), dark);
  // Static, so it outlives the clock function handed to the view's options.
  static ManualClock clock(qc::Instant{100, 0});
  EXPECT_TRUE(icons::icon_catalog_register(icons::builtin_icon_catalogue()).ok());
  CalendarStore store;
  calendar_store_set_calendars(store, {testing_rows::calendar("c", "owner", "#1E88E5"),
                                       testing_rows::calendar("d", "owner", "#E53935"),
                                       testing_rows::calendar("g", "owner", "#43A047")});
  auto add = [&](const std::string& id, const std::string& title, std::int64_t start, std::int64_t end,
                 const std::string& cal = "c", bool all_day = false) {
    calendar_store_upsert_event_row(store, testing_rows::event(id, start, end, cal, title, all_day));
  };
  if (busy) {
    // End dates are exclusive: midnight Monday to midnight Thursday covers Monday, Tuesday and
    // Wednesday.
    add("trip", "Trip", utc_ms(kMon, 0), utc_ms(kMon + 3, 0), "g", true);
    // Four holidays and the trip make five all-day items on Tuesday; three rows are shown, which
    // leaves "+2 more".
    for (int i = 0; i < 4; ++i) {
      add("h" + std::to_string(i), "Holiday " + std::to_string(i + 1), utc_ms(kMon + 1, 0), utc_ms(kMon + 2, 0),
          i % 2 ? "d" : "c", true);
    }
    // Crosses midnight from Friday to Saturday, so it becomes a pointed strip entry on both days
    // instead of a box.
    add("night", "Night shift", utc_ms(kMon + 4, 22), utc_ms(kMon + 5, 2), "d");
    // Planning overlaps both Standup and Review, but those two merely touch at 10:00, so two
    // columns are enough for the three.
    add("p", "Planning", utc_ms(kMon + 2, 9), utc_ms(kMon + 2, 11));
    add("s", "Standup", utc_ms(kMon + 2, 9, 30), utc_ms(kMon + 2, 10), "d");
    add("r", "Review", utc_ms(kMon + 2, 10), utc_ms(kMon + 2, 12), "g");
    add("l", "Lunch", utc_ms(kMon + 2, 12, 30), utc_ms(kMon + 2, 13, 30), "d");
    add("m1", "Design", utc_ms(kMon, 10), utc_ms(kMon, 12));
    // Five minutes is less than the minimum box height, so this covers the raised short box.
    add("m2", "Call", utc_ms(kMon + 1, 13), utc_ms(kMon + 1, 13, 5), "d");
    add("m3", "Workshop", utc_ms(kMon + 3, 9), utc_ms(kMon + 3, 15), "g");
    add("m4", "Gym", utc_ms(kMon + 5, 11), utc_ms(kMon + 5, 12, 30));
  }

  WeekViewOptions o;
  o.date = kMon + 2;
  o.store = store;
  o.clock = clock.clock();
  o.wall_clock_ms = [] { return utc_ms(kMon + 2, 11, 5); };  // the now line at 11:05 on Wednesday
  // The view's rectangle spans two units each way, which is the whole surface at any pixel size.
  qc::Controller c{qc::ViewportMetrics{float(kW), float(kH), 1.0f}};
  (void)qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, qc::LayoutParams{},
                                     std::make_unique<QuorrelCalendarWeek>(std::move(o)));
  const themes::ThemeSnapshot theme = themes::current_theme();
  const std::array<float, 4> clear{theme.surface.r, theme.surface.g, theme.surface.b, 1};
  qc::controller_advance_frame(c, clock.now());
  qc::PublishedFrame out;
  qc::publish_scene(out, nullptr, c, clock.now(), clear);
  return out;
}

class WeekViewGolden : public testing::TestWithParam<bool> {};

// The Vulkan golden is the reference for both backends. In an update run it is written before the
// comparisons, so the GL drawing is then measured against the new file.
TEST_P(WeekViewGolden, MatchesOnVulkanAndGles) {
  const bool busy = GetParam();
  const qc::PublishedFrame published = week_frame(busy);
  const std::string name = busy ? "week-busy" : "week-empty";
  const std::string path = kGoldens + name + ".png";
  const auto vulkan = testing_golden::draw_published(gpu::BackendChoice::Vulkan, published, kW, kH);
  ASSERT_EQ(vulkan.size(), std::size_t{kW} * kH * 4);
  // Just the variable's presence counts: an empty value or "0" also rewrites the goldens.
  if (std::getenv("DAXO_UPDATE_GOLDENS")) {
    ASSERT_TRUE(golden::write_png_rgba(path, kW, kH, vulkan));
  }
  EXPECT_EQ(golden::compare_with_golden("week-view vulkan", path, kW, kH, vulkan), 0);
  const auto gl = testing_golden::draw_published(gpu::BackendChoice::Gl, published, kW, kH);
  ASSERT_EQ(gl.size(), std::size_t{kW} * kH * 4);
  // Written before the comparison, so the picture exists even when that fails. A value of "out/w"
  // gives "out/w-week-busy-gl.png".
  if (const char* out = std::getenv("DAXO_WEEK_VIEW_PNG")) {
    golden::write_png_rgba(std::string(out) + "-" + name + "-gl.png", kW, kH, gl);
  }
  EXPECT_EQ(golden::compare_with_golden("week-view gl", path, kW, kH, gl), 0);
}

// True is the busy light week, false the empty dark one.
INSTANTIATE_TEST_SUITE_P(Weeks, WeekViewGolden, testing::Values(true, false));

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar
