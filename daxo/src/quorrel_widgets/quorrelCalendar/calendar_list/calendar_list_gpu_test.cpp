// The calendar list drawn from a real controller's published frame through
// the whole frame path, on lavapipe (Vulkan) and llvmpipe (GLES), and
// compared with a golden. DAXO_UPDATE_GOLDENS=1 rewrites the Vulkan golden;
// the GL drawing is compared with it too.
#include <gtest/gtest.h>

#include <cstdlib>

#include "appthemes/app_themes.hpp"
#include "golden_support/golden_support.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_renderer/retained/retained_scene.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_list/calendar_list.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/test_events.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/test_golden.hpp"

namespace daxo::quorrel_widgets::calendar {
namespace {

namespace qc = daxo::quorrel_controller;
namespace qt = daxo::quorrel_time;
namespace themes = daxo_app_shared::appthemes;

constexpr std::uint32_t kW = 480, kH = 320;
const std::string kGoldens = std::string(DAXO_CALENDAR_LIST_GOLDENS) + "/";
using testing_rows::utc_ms;

qc::PublishedFrame list_frame() {
  themes::publish_theme_snapshot(themes::builtin_default_theme(), 0);
  const std::int64_t day = *qt::days_from_civil(2025, 1, 13);
  std::vector<CalendarListItem> items;
  const auto add = [&](std::string id, std::string title, std::string subtitle, std::int64_t start,
                       std::int64_t end, std::array<float, 3> colour, bool all_day = false) {
    items.push_back({std::move(id), std::move(title), std::move(subtitle), start, end, colour, all_day, 0});
  };
  add("1", "Standup", "Room 4", utc_ms(day, 9), utc_ms(day, 9, 15), {0.05f, 0.25f, 0.75f});
  add("2", "Design review", "", utc_ms(day, 10), utc_ms(day, 11, 30), {0.8f, 0.1f, 0.08f});
  add("3", "Holiday", "All day", utc_ms(day + 1, 0), utc_ms(day + 2, 0), {0.95f, 0.75f, 0.1f}, true);
  add("4", "Call", "", utc_ms(day + 2, 16), utc_ms(day + 2, 16), {0.1f, 0.5f, 0.15f});
  add("5", "Dinner", "Somewhere nice", utc_ms(day + 3, 19), utc_ms(day + 3, 21), {0.4f, 0.1f, 0.6f});
  auto w = std::make_unique<QuorrelCalendarList>(CalendarTexts{}, nullptr);
  w->set_items(std::move(items));
  qc::Controller c{qc::ViewportMetrics{float(kW), float(kH), 1.0f}};
  (void)qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, qc::LayoutParams{}, std::move(w));
  const themes::ThemeSnapshot theme = themes::current_theme();
  qc::controller_advance_frame(c, {100, 0});
  qc::PublishedFrame out;
  qc::publish_scene(out, nullptr, c, {100, 0}, {theme.surface.r, theme.surface.g, theme.surface.b, 1});
  return out;
}

std::vector<std::uint8_t> draw(gpu::BackendChoice backend, const qc::PublishedFrame& published) {
  return testing_golden::draw_published(backend, published, kW, kH);
}

TEST(CalendarListGolden, MatchesOnVulkanAndGles) {
  const qc::PublishedFrame published = list_frame();
  const std::string path = kGoldens + "calendar-list.png";
  const auto vulkan = draw(gpu::BackendChoice::Vulkan, published);
  ASSERT_EQ(vulkan.size(), std::size_t{kW} * kH * 4);
  if (std::getenv("DAXO_UPDATE_GOLDENS")) {
    ASSERT_TRUE(golden::write_png_rgba(path, kW, kH, vulkan));
  }
  EXPECT_EQ(golden::compare_with_golden("calendar-list vulkan", path, kW, kH, vulkan), 0);
  const auto gl = draw(gpu::BackendChoice::Gl, published);
  ASSERT_EQ(gl.size(), std::size_t{kW} * kH * 4);
  if (const char* out = std::getenv("DAXO_CALENDAR_LIST_PNG")) {
    golden::write_png_rgba(std::string(out) + "-gl.png", kW, kH, gl);
  }
  EXPECT_EQ(golden::compare_with_golden("calendar-list gl", path, kW, kH, gl), 0);
}

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar
