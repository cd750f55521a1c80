/*
 * Checks the controller's per-window activity counters and the log line written from them when a
 * scene is composed. A fixture sends log output into a list, switches metrics on and backdates the
 * window, so a test can reach the end of a window without sleeping. Tests then mount or invalidate
 * widgets, compose, and read both the counters and the captured lines. The last two tests call the
 * table formatter and the scene signature directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <source_location>

#include "quorrel_base/log.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"

namespace daxo::quorrel_controller {
namespace {

using namespace testing;

// A function-local static, because the sink lambda captures nothing and still has to reach the
// list. It outlives each test, so SetUp clears it.
std::vector<std::string>& lines() {
  static std::vector<std::string> l;
  return l;
}

struct Activity : ::testing::Test {
  Controller c{kMetrics};
  void SetUp() override {
    lines().clear();
    daxo::log::set_sink([](std::string_view line) { lines().emplace_back(line); });
    daxo::log::set_filter("daxo::quorrel_controller=info");
    set_controller_metrics_enabled_for_testing(true);
  }
  // Metrics switch, filter and sink are set through free functions, not on the controller, so they
  // would outlast the fixture if not put back here.
  void TearDown() override {
    set_controller_metrics_enabled_for_testing(false);
    daxo::log::set_filter("off");
    daxo::log::set_sink(nullptr);
  }
  // Two seconds back puts the start past the one-second window length, so the next composition
  // treats the window as over.
  void age_window() { c.activity.window_start.secs -= 2; }
  int activity_lines() {
    int n = 0;
    for (const auto& l : lines()) n += l.find("controller activity: scene_rebuilds=") != std::string::npos;
    return n;
  }
};

TEST_F(Activity, MetricsOffKeepsTheRecordEmpty) {
  set_controller_metrics_enabled_for_testing(false);
  mount(c, std::nullopt, rect(0, 0, 1, 1), std::make_unique<TestWidget>());
  age_window();
  controller_scene_compose(c);
  EXPECT_EQ(c.activity.layout, 0u);
  EXPECT_EQ(c.activity.scene_rebuilds, 0u);
  EXPECT_TRUE(c.activity.layout_callers.empty());
  EXPECT_EQ(activity_lines(), 0);
  const Instant now = monotonic_now();
  // Had the start stayed at T-2, the left side would be T-1 and fail; the +1 tolerates the clock
  // ticking over between composition and check.
  EXPECT_GE(c.activity.window_start.secs + 1, now.secs);  // restarted at the composition
}

TEST_F(Activity, LineAfterAWindowWithEvents) {
  auto [id, w] = mount(c, std::nullopt, rect(0, 0, 1, 1), std::make_unique<TestWidget>());
  (void)w;
  controller_scene_compose(c);  // the window is younger than a second: no line
  EXPECT_EQ(activity_lines(), 0);
  EXPECT_EQ(c.activity.scene_rebuilds, 1u);
  EXPECT_EQ(c.activity.layout, 1u);
  EXPECT_EQ(c.activity.layout_widgets["daxo::tests::TestWidget"], 1u);
  controller_invalidate_widget(c, id);
  age_window();
  controller_scene_compose(c);
  ASSERT_EQ(activity_lines(), 1);
  // A reference into the captured list: anything logged while it is in use could reallocate the
  // vector and leave it dangling.
  const std::string& line = lines().back();
  // Two, because the first composition fell inside the young window and its count was carried
  // over.
  EXPECT_NE(line.find("scene_rebuilds=2"), std::string::npos);
  EXPECT_NE(line.find("node_scene=1"), std::string::npos);
  EXPECT_NE(line.find("widget_counts=[TestWidget=1]"), std::string::npos);
  EXPECT_NE(line.find("widget_classes=[standard_control=1]"), std::string::npos);
  EXPECT_NE(line.find("dirty_callers=[activity_test.cpp:"), std::string::npos);
  EXPECT_NE(line.find(" process_memory_mb(ws=0.0 pagefile=0.0) scene_version="), std::string::npos);
  EXPECT_EQ(c.activity.scene_rebuilds, 0u);  // reset
}

// Invalidations are counted per (file, line) and per type name only while
// metrics are on; the column of the call does not split a site.
TEST_F(Activity, InvalidationSitesAndTypesCount) {
  auto [id, w] = mount(c, std::nullopt, rect(0, 0, 1, 1), std::make_unique<TestWidget>());
  (void)w;
  // Drops whatever mounting recorded. The two calls below must share one source line, exactly two
  // above the one that reads current().line().
  c.activity.dirty_callers.clear();
  c.activity.dirty_widgets.clear();
  // clang-format off
  controller_invalidate_widget(c, id); controller_invalidate_widget(c, id);
  // clang-format on
  const std::uint32_t line = std::source_location::current().line() - 2;
  ASSERT_EQ(c.activity.dirty_callers.size(), 1u);
  const auto& [site, count] = *c.activity.dirty_callers.begin();
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(site.line, line);
  EXPECT_EQ(site.column, 0u);
  EXPECT_NE(site.file.find("activity_test.cpp"), std::string::npos);
  EXPECT_EQ(c.activity.dirty_widgets["daxo::tests::TestWidget"], 2u);

  set_controller_metrics_enabled_for_testing(false);
  c.activity.dirty_callers.clear();
  c.activity.dirty_widgets.clear();
  // This counter isn't cleared, so it is compared with its earlier value.
  const std::uint64_t node_scene = c.activity.node_scene;
  controller_invalidate_widget(c, id);
  EXPECT_TRUE(c.activity.dirty_callers.empty());
  EXPECT_TRUE(c.activity.dirty_widgets.empty());
  EXPECT_EQ(c.activity.node_scene, node_scene);
}

TEST_F(Activity, QuietWindowsStayOpen) {
  age_window();
  const Instant start = c.activity.window_start;
  controller_scene_compose(c);  // empty controller: counts one rebuild
  EXPECT_EQ(activity_lines(), 1);
  age_window();
  const Instant quiet_start = c.activity.window_start;
  c.needs_compose = false;
  controller_scene_compose(c);  // nothing happened: no line, no reset
  EXPECT_EQ(activity_lines(), 1);
  EXPECT_EQ(c.activity.window_start, quiet_start);
  (void)start;
  controller_invalidate_all(c, kThemeChanged);  // a reason alone is enough
  c.activity.full_scene = 0;
  // With no rebuild counted and full_scene zeroed, only the reason is left to trigger the line.
  // The window is still aged, since the quiet composition left its start alone.
  c.needs_compose = false;
  controller_scene_compose(c);
  EXPECT_EQ(activity_lines(), 2);
  EXPECT_NE(lines().back().find("full_scene_reasons=[theme_changed=1]"), std::string::npos);
}

TEST_F(Activity, BelowInfoResetsWithoutFormatting) {
  daxo::log::set_filter("daxo::quorrel_controller=warn");
  mount(c, std::nullopt, rect(0, 0, 1, 1), std::make_unique<TestWidget>());
  age_window();
  controller_scene_compose(c);
  EXPECT_EQ(activity_lines(), 0);
  // The mount's layout was counted, so zero shows the window was reset although no line came out.
  EXPECT_EQ(c.activity.layout, 0u);
}

TEST_F(Activity, TablesPrintTheMostFrequentFirst) {
  std::unordered_map<CallerLocation, std::uint64_t, CallerLocationHash> callers;
  for (std::uint32_t i = 0; i < 10; ++i) callers[{"C:\\src\\ui/page.cpp", i, 1}] = i + 1;
  const std::string text = format_caller_table(callers);
  // The first twelve characters of "page.cpp:9=10"; the directory part is cut at either kind of
  // slash.
  EXPECT_EQ(text.substr(0, 12), "page.cpp:9=1");
  EXPECT_EQ(std::count(text.begin(), text.end(), ','), 7);  // eight entries
  EXPECT_EQ(text.find("page.cpp:0="), std::string::npos);
  std::unordered_map<std::string, std::uint64_t> widgets{{"Plain", 3}, {"a::b::Deep", 5}};
  EXPECT_EQ(format_widget_table(widgets), "Deep=5,Plain=3");
  EXPECT_EQ(format_widget_table({}), "");
}

TEST_F(Activity, SceneSignatureFollowsStructure) {
  auto id = mount(c, std::nullopt, rect(0, 0, 1, 1), std::make_unique<TestWidget>()).first;
  controller_scene_compose(c);
  const std::uint64_t before = scene_signature(c.node(id)->own_scene);
  EXPECT_EQ(before, scene_signature(c.node(id)->own_scene));
  VisualScene empty;
  EXPECT_EQ(scene_signature(empty), 0u);
  controller_set_widget_frame(c, id, rect(0.5f, 0, 1, 1));  // a move shifts the pending translation
  // Nothing is composed in between, so the move itself must have altered own_scene.
  EXPECT_NE(scene_signature(c.node(id)->own_scene), before);
}

}  // namespace
}  // namespace daxo::quorrel_controller
