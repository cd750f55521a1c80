// The year view drawn from a real controller's published frame through the
// whole frame path, on lavapipe (Vulkan) and llvmpipe (GLES), and compared
// with goldens: four months a row with event tints, today and a selected
// day, and three a row in density mode. DAXO_UPDATE_GOLDENS=1 rewrites the
// Vulkan goldens; the GL drawing is compared with them too.
#include <gtest/gtest.h>

#include <cstdlib>

#include "appthemes/app_themes.hpp"
#include "golden_support/golden_support.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_renderer/retained/retained_scene.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/test_events.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/test_golden.hpp"
#include "quorrel_widgets/quorrelCalendar/year_view/year_view.hpp"

namespace daxo::quorrel_widgets::calendar {
namespace {

namespace qc = daxo::quorrel_controller;
namespace qt = daxo::quorrel_time;
namespace themes = daxo_app_shared::appthemes;

const std::string kGoldens = std::string(DAXO_YEAR_VIEW_GOLDENS) + "/";
using testing_rows::utc_ms;

struct Scene {
  const char* name;
  std::uint32_t w, h;
  bool density;
};

// Builds the store, widget and controller for one scene and returns only the published frame. The
// controller is local, so it is gone before either backend draws.
qc::PublishedFrame year_frame(const Scene& scene) {
  themes::publish_theme_snapshot(themes::builtin_default_theme(), 0);
  // Static, so both scenes share one clock. It is never advanced here, which makes the two `now()`
  // calls below return the same instant.
  static ManualClock clock(qc::Instant{100, 0});
  CalendarStore store;
  calendar_store_set_calendars(store, {testing_rows::calendar("c", "owner", "#1E88E5"),
                                       testing_rows::calendar("d", "owner", "#E53935")});
  // 9 March 2026 as a day number. The loop puts three one-hour events on it, at 9, 10 and 11 UTC;
  // the trip runs from `mar + 30` (8 April) to `mar + 35` (13 April).
  const std::int64_t mar = *qt::days_from_civil(2026, 3, 9);
  for (int i = 0; i < 3; ++i) {
    calendar_store_upsert_event_row(store, testing_rows::event("m" + std::to_string(i), utc_ms(mar, 9 + i),
                                                               utc_ms(mar, 10 + i)));
  }
  calendar_store_upsert_event_row(store, testing_rows::event("trip", utc_ms(mar + 30, 0),
                                                             utc_ms(mar + 35, 0), "d", "Trip", true));
  if (scene.density) {
    // The window is written straight into the store's state, so this block takes the state's lock
    // itself and releases it before the widget is built.
    std::lock_guard<std::mutex> lock(store.state().lock);
    DensityWindow w;
    w.calendar_id = "c";
    w.time_zone_name = std::string(qt::time_zone_name(nullptr));
    w.access = "owner";
    w.first_date = *qt::days_from_civil(2026, 5, 1);
    // The end is exclusive: 31 days of May plus 30 of June give 61, so it falls on 1 July. `days`
    // needs the same length, one entry per date.
    w.end_date = w.first_date + 61;
    w.days.resize(61);
    // The counts cycle 0, 3, 2, 1: for i = 2, 14 % 4 = 2. Empty days thus appear among the loaded
    // ones.
    for (int i = 0; i < 61; ++i) w.days[i].event_count = static_cast<std::uint32_t>((i * 7) % 4);
    store.state().db.density_windows["c"] = w;
  }
  YearViewOptions o;
  o.store = store;
  if (scene.density) o.density_store = store;
  o.clock = clock.clock();
  // A fixed time keeps the today mark in place; with the real clock the drawing would stop
  // matching its golden on another day.
  o.wall_clock_ms = [] { return utc_ms(*qt::days_from_civil(2026, 2, 18), 12); };  // today: 18 February
  qc::Controller c{qc::ViewportMetrics{float(scene.w), float(scene.h), 1.0f}};
  const qc::WidgetId id = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, qc::LayoutParams{},
                                                       std::make_unique<QuorrelCalendarYear>(std::move(o)));
  (void)id;
  // Reads back the theme published at the top, so the clear colour matches the theme in force and
  // not one left by an earlier test.
  const themes::ThemeSnapshot theme = themes::current_theme();
  const std::array<float, 4> clear{theme.surface.r, theme.surface.g, theme.surface.b, 1};
  qc::controller_advance_frame(c, clock.now());
  qc::PublishedFrame out;
  qc::publish_scene(out, nullptr, c, clock.now(), clear);
  return out;
}

std::vector<std::uint8_t> draw(gpu::BackendChoice backend, const qc::PublishedFrame& published, std::uint32_t w,
                               std::uint32_t h) {
  return testing_golden::draw_published(backend, published, w, h);
}

class YearViewGolden : public testing::TestWithParam<Scene> {};

// Both backends draw the same published frame, so a difference between their images comes from the
// drawing and not from the scene.
TEST_P(YearViewGolden, MatchesOnVulkanAndGles) {
  const Scene scene = GetParam();
  const qc::PublishedFrame published = year_frame(scene);
  const std::string path = kGoldens + scene.name + ".png";
  const auto vulkan = draw(gpu::BackendChoice::Vulkan, published, scene.w, scene.h);
  ASSERT_EQ(vulkan.size(), std::size_t{scene.w} * scene.h * 4);
  // Only the variable's presence counts, so even `0` rewrites the golden. The comparisons still
  // run afterwards, against the new file.
  if (std::getenv("DAXO_UPDATE_GOLDENS")) {
    ASSERT_TRUE(golden::write_png_rgba(path, scene.w, scene.h, vulkan));
  }
  EXPECT_EQ(golden::compare_with_golden("year-view vulkan", path, scene.w, scene.h, vulkan), 0);
  const auto gl = draw(gpu::BackendChoice::Gl, published, scene.w, scene.h);
  ASSERT_EQ(gl.size(), std::size_t{scene.w} * scene.h * 4);
  // The value is a path prefix: `out/y` gives `out/y-year-four-columns-gl.png`. Writing before the
  // comparison leaves the image for inspection when that fails.
  if (const char* out = std::getenv("DAXO_YEAR_VIEW_PNG")) {
    golden::write_png_rgba(std::string(out) + "-" + scene.name + "-gl.png", scene.w, scene.h, gl);
  }
  EXPECT_EQ(golden::compare_with_golden("year-view gl", path, scene.w, scene.h, gl), 0);
}

// Each name is also its golden's file name, so it must be unique.
INSTANTIATE_TEST_SUITE_P(Scenes, YearViewGolden,
                         testing::Values(Scene{"year-four-columns", 1200, 640, false},
                                         Scene{"year-three-columns-density", 760, 640, true}));

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar
