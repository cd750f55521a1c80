// The day view drawn from a real controller's published frame through the
// whole frame path, on lavapipe (Vulkan) and llvmpipe (GLES), and compared
// with goldens: today with overlapping boxes, a "+2 more" band and the now
// line, light and dark. DAXO_UPDATE_GOLDENS=1 rewrites the Vulkan goldens;
// the GL drawing is compared with them too.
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
#include "quorrel_widgets/quorrelCalendar/day_view/day_view.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/test_events.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/test_golden.hpp"

namespace daxo::quorrel_widgets::calendar {
namespace {

namespace qc = daxo::quorrel_controller;
namespace qt = daxo::quorrel_time;
namespace themes = daxo_app_shared::appthemes;

// The frame is drawn at scale 1, so these are both logical and physical pixels. The goldens have
// this size too, so changing it means rewriting them.
constexpr std::uint32_t kW = 520, kH = 600;
const std::int64_t kDay = *qt::days_from_civil(2026, 12, 16);
const std::string kGoldens = std::string(DAXO_DAY_VIEW_GOLDENS) + "/";

using testing_rows::utc_ms;

// Builds the scene and returns its published frame. The theme is published first, because the view
// reads the current theme while it is laid out and painted, and the clear colour is taken from it
// below.
qc::PublishedFrame day_frame(bool dark) {
  themes::publish_theme_snapshot(dark ? themes::builtin_dark_theme() : themes::builtin_default_theme(), dark);
  // Static, so the clock outlives each call; it is not advanced here, and both themes are drawn at
  // the same instant.
  static ManualClock clock(qc::Instant{100, 0});
  // The program's icon catalogue (header buttons, the now line's clock).
  EXPECT_TRUE(icons::icon_catalog_register(icons::builtin_icon_catalogue()).ok());
  CalendarStore store;
  calendar_store_set_calendars(store, {testing_rows::calendar("c", "owner", "#1E88E5"),
                                       testing_rows::calendar("d", "owner", "#E53935")});
  auto add = [&](const std::string& id, const std::string& title, std::int64_t start, std::int64_t end,
                 const std::string& cal = "c", bool all_day = false) {
    calendar_store_upsert_event_row(store, testing_rows::event(id, start, end, cal, title, all_day));
  };
  // Five all-day items exceed the band's three rows and so produce "+2 more". Odd indices use the
  // second calendar, which brings both colours into the band.
  for (int i = 0; i < 5; ++i) {
    add("a" + std::to_string(i), "Holiday " + std::to_string(i + 1), utc_ms(kDay, 0), utc_ms(kDay + 1, 0),
        i % 2 ? "d" : "c", true);
  }
  // Planning overlaps both Standup and Review, while Standup ends at 10:00 just as Review starts.
  // Lunch begins half an hour after Review ends and overlaps nothing.
  add("t1", "Planning", utc_ms(kDay, 9), utc_ms(kDay, 11));
  add("t2", "Standup", utc_ms(kDay, 9, 30), utc_ms(kDay, 10), "d");
  add("t3", "Review", utc_ms(kDay, 10), utc_ms(kDay, 12));
  add("t4", "Lunch", utc_ms(kDay, 12, 30), utc_ms(kDay, 13, 30), "d");

  DayViewOptions o;
  o.date = kDay;
  o.store = store;
  o.clock = clock.clock();
  // The wall clock decides whether the shown date is today and where the line goes, so it must be
  // fixed along with the date. The store has no display zone set, so 11:20 UTC is also the local
  // time.
  o.wall_clock_ms = [] { return utc_ms(kDay, 11, 20); };  // the now line at 11:20
  qc::Controller c{qc::ViewportMetrics{float(kW), float(kH), 1.0f}};
  // Centre 0,0 and size 2,2 cover the whole window, which is two units across.
  const qc::WidgetId id = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, qc::LayoutParams{},
                                                       std::make_unique<QuorrelCalendarDay>(std::move(o)));
  (void)id;
  const themes::ThemeSnapshot theme = themes::current_theme();
  const std::array<float, 4> clear{theme.surface.r, theme.surface.g, theme.surface.b, 1};
  qc::controller_advance_frame(c, clock.now());
  qc::PublishedFrame out;
  qc::publish_scene(out, nullptr, c, clock.now(), clear);
  return out;
}

std::vector<std::uint8_t> draw(gpu::BackendChoice backend, const qc::PublishedFrame& published) {
  return testing_golden::draw_published(backend, published, kW, kH);
}

class DayViewGolden : public testing::TestWithParam<bool> {};

TEST_P(DayViewGolden, MatchesOnVulkanAndGles) {
  const bool dark = GetParam();
  const qc::PublishedFrame published = day_frame(dark);
  const std::string name = dark ? "day-dark" : "day-light";
  const std::string path = kGoldens + name + ".png";
  const auto vulkan = draw(gpu::BackendChoice::Vulkan, published);
  // Four bytes per pixel, 1'248'000 in all. The check is fatal, so a buffer of the wrong size is
  // neither written as a golden nor compared.
  ASSERT_EQ(vulkan.size(), std::size_t{kW} * kH * 4);
  // Rewriting comes before the comparison, so in such a run Vulkan is compared with the file it
  // just wrote, and GL still has to match that picture.
  if (std::getenv("DAXO_UPDATE_GOLDENS")) {
    ASSERT_TRUE(golden::write_png_rgba(path, kW, kH, vulkan));
  }
  // Not fatal on a mismatch, so the GL frame is still drawn and compared.
  EXPECT_EQ(golden::compare_with_golden("day-view vulkan", path, kW, kH, vulkan), 0);
  const auto gl = draw(gpu::BackendChoice::Gl, published);
  ASSERT_EQ(gl.size(), std::size_t{kW} * kH * 4);
  // The variable is a path prefix: "out" gives "out-day-dark-gl.png". The picture is written
  // before the comparison, so it is there to look at when that fails.
  if (const char* out = std::getenv("DAXO_DAY_VIEW_PNG")) {
    golden::write_png_rgba(std::string(out) + "-" + name + "-gl.png", kW, kH, gl);
  }
  EXPECT_EQ(golden::compare_with_golden("day-view gl", path, kW, kH, gl), 0);
}

// False is the light theme and true the dark one, each with its own golden.
INSTANTIATE_TEST_SUITE_P(Themes, DayViewGolden, testing::Values(false, true));

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar
