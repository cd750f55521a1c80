// The agenda drawn from a real controller's published frame through the
// whole frame path, on lavapipe (Vulkan) and llvmpipe (GLES), and compared
// with a golden: event rows, busy blocks, today, the selected day and a
// day-range outline. DAXO_UPDATE_GOLDENS=1 rewrites the Vulkan golden; the
// GL drawing is compared with it too.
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
#include "quorrel_widgets/quorrelCalendar/agenda_view/agenda_view.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/test_events.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/test_golden.hpp"

namespace daxo::quorrel_widgets::calendar {
namespace {

namespace qc = daxo::quorrel_controller;
namespace qt = daxo::quorrel_time;
namespace themes = daxo_app_shared::appthemes;

// At scale 1.0 a logical pixel is a surface pixel, and the golden has this size too, so a new size
// needs a rewritten golden.
constexpr std::uint32_t kW = 640, kH = 720;
// All dates below are day offsets from this Monday, so kMon + 4 is Friday 9 January.
const Day kMon = *qt::days_from_civil(2026, 1, 5);
const std::string kGoldens = std::string(DAXO_AGENDA_VIEW_GOLDENS) + "/";

using testing_rows::utc_ms;

// Fills a store, mounts the agenda over it and publishes twice, returning the second frame. The
// controller and store are locals, so the frame is drawn after they are gone.
qc::PublishedFrame agenda_frame() {
  themes::publish_theme_snapshot(themes::builtin_default_theme(), 0);
  // The program's icon catalogue (the range handles' arrows).
  EXPECT_TRUE(icons::icon_catalog_register(icons::builtin_icon_catalogue()).ok());
  // Being static, it keeps its time between calls: a second call would start 3 seconds later.
  static ManualClock clock(qc::Instant{100, 0});
  CalendarStore store;
  calendar_store_set_calendars(store, {testing_rows::calendar("c", "owner", "#1E88E5"),
                                       testing_rows::calendar("d", "owner", "#E53935"),
                                       testing_rows::calendar("f", "freebusy")});
  auto add = [&](const std::string& id, const std::string& title, std::int64_t start, std::int64_t end,
                 const std::string& cal = "c", bool all_day = false) {
    calendar_store_upsert_event_row(store, testing_rows::event(id, start, end, cal, title, all_day));
  };
  add("s", "Standup", utc_ms(kMon, 9), utc_ms(kMon, 9, 30));
  add("r", "Review", utc_ms(kMon, 14), utc_ms(kMon, 15), "d");
  // Crosses midnight from Tuesday into Wednesday, so it has a row on both days, and its text is
  // the title without times.
  add("n", "Night shift", utc_ms(kMon + 1, 22), utc_ms(kMon + 2, 2), "d");
  // Ends at the midnight that opens Saturday, so it covers Thursday and Friday.
  add("t", "Trip", utc_ms(kMon + 3, 0), utc_ms(kMon + 5, 0), "c", true);
  calendar_store_set_busy_intervals(store, {{"f", utc_ms(kMon + 2, 13), utc_ms(kMon + 2, 15)},
                                            {"f", utc_ms(kMon + 4, 10), utc_ms(kMon + 4, 11)}});

  const auto state = make_month_view_state(clock.clock());
  AgendaViewOptions o;
  o.month_state = state;
  o.store = store;
  o.clock = clock.clock();
  o.selected_day = kMon + 4;                                  // Friday selected
  // Fixed apart from the manual clock, so the highlighted day does not depend on when the test
  // runs.
  o.wall_clock_ms = [] { return utc_ms(kMon + 2, 12); };  // today: Wednesday
  qc::Controller c{qc::ViewportMetrics{float(kW), float(kH), 1.0f}};
  const qc::WidgetId id = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, qc::LayoutParams{},
                                                       std::make_unique<QuorrelCalendarAgenda>(std::move(o)));
  // A selected range from Saturday to Monday of the next week.
  state->with([](MonthViewStateData& d) {
    // Set in the shared state after mounting. Offsets 5 and 7 lie on either side of a week border,
    // so the outline spans two weeks.
    d.range_start = kMon + 5;
    d.range_end = kMon + 7;
  });
  const themes::ThemeSnapshot theme = themes::current_theme();
  const std::array<float, 4> clear{theme.surface.r, theme.surface.g, theme.surface.b, 1};
  qc::controller_advance_frame(c, clock.now());
  qc::PublishedFrame first;
  // Published before the clock moves, so the outline's fade can begin here; the second publication
  // takes this frame as its predecessor.
  qc::publish_scene(first, nullptr, c, clock.now(), clear);
  // Past the outline's fade-in.
  clock.advance_millis(3000);
  // Asks for a repaint at the new time, so the first drawing is not simply kept.
  qc::controller_invalidate_widget(c, id);
  qc::controller_advance_frame(c, clock.now());
  qc::PublishedFrame out;
  qc::publish_scene(out, &first, c, clock.now(), clear);
  return out;
}

// Both backends draw the same published frame, so a difference between them comes from drawing and
// not from layout.
TEST(AgendaViewGolden, MatchesOnVulkanAndGles) {
  const qc::PublishedFrame published = agenda_frame();
  const std::string path = kGoldens + "agenda-week.png";
  const auto vulkan = testing_golden::draw_published(gpu::BackendChoice::Vulkan, published, kW, kH);
  // Four bytes a pixel, 1,843,200 in all. An empty or short drawing stops here, before it could
  // replace the golden.
  ASSERT_EQ(vulkan.size(), std::size_t{kW} * kH * 4);
  // Only the variable's presence counts, so a value of 0 rewrites too. Writing comes first, so
  // both comparisons below read the new file.
  if (std::getenv("DAXO_UPDATE_GOLDENS")) {
    ASSERT_TRUE(golden::write_png_rgba(path, kW, kH, vulkan));
  }
  EXPECT_EQ(golden::compare_with_golden("agenda vulkan", path, kW, kH, vulkan), 0);
  const auto gl = testing_golden::draw_published(gpu::BackendChoice::Gl, published, kW, kH);
  ASSERT_EQ(gl.size(), std::size_t{kW} * kH * 4);
  // The value is a path prefix: "out/x" gives "out/x-agenda-gl.png". It is written before the
  // comparison, so a mismatch still leaves the picture.
  if (const char* out = std::getenv("DAXO_AGENDA_VIEW_PNG")) {
    golden::write_png_rgba(std::string(out) + "-agenda-gl.png", kW, kH, gl);
  }
  EXPECT_EQ(golden::compare_with_golden("agenda gl", path, kW, kH, gl), 0);
}

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar
