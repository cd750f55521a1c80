/*
 * Checks the renderer's statistics from both ends. Some tests run frames of a small scene through
 * a fake rig and compare the counters with the stored plan; others write counters by hand so that
 * averages, text and timing can be checked against exact numbers. The scene helper returns the
 * same content on each call, so the epoch passed to frame_of decides whether a plan is rebuilt or
 * reused. The report test passes its own clock values instead of sleeping, and it replaces the log
 * filter and sink, which it sets again at its end.
 */
#include "quorrel_renderer/frame/renderer_activity.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "quorrel_base/log.hpp"
#include "quorrel_renderer/frame/frame_test_support.hpp"

namespace daxo::frame {
namespace {

using namespace daxo::frame::testing;

// The size of the 800 by 600 rigs below; text_px takes it together with pixel positions.
constexpr float W = 800.0f;
constexpr float H = 600.0f;

// Metrics have to be asked for: the rig built without these options ends its frame with every
// counter at zero.
FrameRendererOptions with_metrics() {
  FrameRendererOptions o;
  o.metrics_enabled = true;
  return o;
}

// Two spans: a background (its own group) and a row with fills, text and an
// image in another.
std::vector<qc::SceneBatch> two_span_scene() {
  // The background differs from the other two batches in its last argument, and the three batches
  // are expected to give two batch spans.
  qc::SceneBatch background = batch(1, 0, 0);
  set_rects(background, {fill(0, 0, 2, 2)});
  qc::SceneBatch row = batch(2, 0, 1);
  // Two fills in one batch become one segment: with the background's single fill, the scene has
  // three fills but only two solid rect segments.
  set_rects(row, {fill(0, 0.5f, 1, 0.1f), fill(0, 0.3f, 1, 0.1f)});
  set_texts(row, {text_px("first", 100, 100, 200, 40, W, H), text_px("second", 100, 150, 200, 40, W, H)});
  qc::SceneBatch picture = batch(3, 0, 1);
  set_images(picture, {image_item(rgba_image(31, 8, 8), 0.5f, -0.5f, 0.1f, 0.1f)});
  return {background, row, picture};
}

TEST(RendererCounters, PlanAndFramesCountTextSegmentsDrawsAndTransientGrowth) {
  FakeFrameRig rig(800, 600, with_metrics());
  ASSERT_TRUE(rig.renderer);
  FrameRenderer& r = rig.r();
  run_frame(r, frame_of(two_span_scene(), 1));
  // A copy, because r.counters keeps adding up over the later frames and is compared with these
  // first-frame values.
  const PlanCounters first = r.counters;
  ASSERT_TRUE(r.stored_plan);
  const FramePlan& plan = *r.stored_plan;

  EXPECT_EQ(first.frame_plans, 1u);
  EXPECT_EQ(first.render_frames, 1u);
  EXPECT_EQ(first.text_batches, 1u);
  EXPECT_EQ(first.text_runs, 2u);
  EXPECT_EQ(first.segment_commands, plan.segment_commands.size());
  EXPECT_EQ(first.segments, plan.segments.size());
  EXPECT_EQ(first.segment_batch_spans, 2u);
  // Every segment falls in exactly one family: fills, image, glyphs here.
  EXPECT_EQ(first.mesh_segments + first.solid_rect_segments + first.rounded_rect_segments +
                first.image_segments + first.glyph_segments,
            first.segments);
  EXPECT_EQ(first.image_segments, 1u);
  EXPECT_EQ(first.glyph_segments, 1u);
  EXPECT_EQ(first.solid_rect_segments, 2u);
  // Draws by family add up to the encoder's draws, and state changes were seen.
  EXPECT_EQ(first.mesh_draws + first.solid_rect_draws + first.rounded_rect_draws + first.image_draws +
                first.text_draws,
            3u + 1u);  // two fill ranges (one per span), one image, one glyph range
  EXPECT_EQ(first.text_draws, 1u);
  EXPECT_EQ(first.image_draws, 1u);
  // Fills, images and glyphs are drawn here, hence at least three changes; the exact number is
  // left open.
  EXPECT_GE(first.pipeline_changes, 3u);
  // The first plan grows its lists from nothing.
  EXPECT_GT(first.frame_allocs, 0u);
  EXPECT_GT(first.frame_alloc_bytes, 0u);
  EXPECT_GT(first.staging_allocs, 0u);

  // Same content, new epoch: a full rebuild reuses every list's storage.
  run_frame(r, frame_of(two_span_scene(), 2));
  EXPECT_EQ(r.counters.frame_plans, 2u);
  // The counters are running totals, so equality means that the second build added no allocation
  // at all.
  EXPECT_EQ(r.counters.frame_allocs, first.frame_allocs);
  EXPECT_EQ(r.counters.staging_allocs, first.staging_allocs);
  // Nothing changed: the stored plan is reused.
  run_frame(r, frame_of(two_span_scene(), 2));
  // Over the three frames frame_plans goes 1, 2, 2 while render_frames goes 1, 2, 3; the
  // difference is the one reused plan.
  EXPECT_EQ(r.counters.frame_plans, 2u);
  EXPECT_EQ(r.counters.reused_frame_plans, 1u);
  EXPECT_EQ(r.counters.render_frames, 3u);
}

TEST(RendererCounters, MetricsOffCountsNothing) {
  FakeFrameRig rig;
  ASSERT_TRUE(rig.renderer);
  run_frame(rig.r(), frame_of(two_span_scene(), 1));
  EXPECT_FALSE(renderer_counters_nonzero(rig.r()));
}

// Most cases set a single average and leave the rest at zero, so a flag that turns false points to
// one limit.
TEST(RendererBudget, EachClassHoldsOnlyWhileEveryLimitHolds) {
  struct Case {
    const char* what;
    FrameAverages averages;
    bool desktop, mobile, low_power;
  } cases[] = {
      {"idle", {}, true, true, true},
      {"limits are inclusive",
       [] {
         FrameAverages a;
         a.total_ms = 8.33;
         a.draws = 40;
         a.mesh_draws = 4;
         return a;
       }(),
       true, true, true},
      {"total just above desktop",
       [] {
         // Together with the 8.33 case this pins the desktop limit: 8.33 ms passes and 8.34 ms
         // fails, while the other two classes allow more.
         FrameAverages a;
         a.total_ms = 8.34;
         return a;
       }(),
       false, true, true},
      {"seventeen text draws",
       [] {
         FrameAverages a;
         a.text_draws = 17;
         return a;
       }(),
       true, false, false},
      {"staging 200 kB",
       [] {
         FrameAverages a;
         a.staging_kb = 200;
         return a;
       }(),
       true, false, false},
      {"41 bind groups",
       [] {
         // With the 29 case below this brackets the limits: low power lies under 29, mobile from
         // 29 to under 41, desktop at 41 or more.
         FrameAverages a;
         a.bind_group_changes = 41;
         return a;
       }(),
       true, false, false},
      {"29 bind groups",
       [] {
         FrameAverages a;
         a.bind_group_changes = 29;
         return a;
       }(),
       true, true, false},
      {"submit 1.6 ms",
       [] {
         FrameAverages a;
         a.submit_ms = 1.6;
         return a;
       }(),
       false, false, false},
  };
  for (const Case& c : cases) {
    const RendererBudgets b = renderer_budgets(c.averages);
    EXPECT_EQ(b.desktop, c.desktop) << c.what;
    EXPECT_EQ(b.mobile, c.mobile) << c.what;
    EXPECT_EQ(b.low_power, c.low_power) << c.what;
  }
}

TEST(RendererActivityLine, FormatsCountersAveragesAndMemory) {
  FakeFrameRig rig(800, 600, with_metrics());
  ASSERT_TRUE(rig.renderer);
  FrameRenderer& r = rig.r();
  run_frame(r, frame_of(two_span_scene(), 1));
  // Clears what the real frame counted but keeps its scene, atlas page and laid-out texts, which
  // supply the scene version, batch count and memory figures expected below.
  reset_renderer_counters(r, std::chrono::steady_clock::now());
  PlanCounters& c = r.counters;
  // The divisor of the per-frame figures: 6 text draws over 4 frames give 1.5, and 8192 plan bytes
  // over 4 frames give 2.0 kB.
  c.render_frames = 4;
  c.total_us = 10'000;  // 2.50 ms per frame
  c.text_draws = 6;
  c.frame_alloc_bytes = 4 * 2048;
  r.scene.stats.syncs = 5;
  r.scene.stats.direct_transform_syncs = 2;
  r.scene.stats.sums.vertex_bytes = 2048;
  r.scene.stats.sums.index_bytes = 1024;
  // Three hits out of four lookups make the expected rate of 75.0%.
  r.scene.stats.sums.text_layout_hits = 3;
  r.scene.stats.sums.text_layout_misses = 1;

  const std::string line = renderer_activity_line(r);
  const std::string parts[] = {
      "renderer activity: scene_syncs=5 translation_only_syncs=2 transform_table_uploads=0 "
      "transform_table_kb=0.0 ",
      " mesh_upload_kb=2.0/1.0 ",
      " render_frames=4 render_avg_ms(total=2.50 acquire=0.00 ",
      " renderer_budget(desktop=true mobile=true low_power=true draws/frame=1.5 ",
      " text/frame=1.5 ",
      " transient_kb/frame(plan=2.0 staging=0.0))",
      " text_layout_hit_rate=75.0% ",
      // The first page of the glyph atlas: 2048 x 2048 coverage bytes.
      " glyph_atlas_texture=4096.0)",
      " heap_kb(live=0.0 peak=0.0 allocated=0.0 deallocated=0.0 allocs=0 deallocs=0 reallocs=0) "
      "heap_scopes=[]",
      " process_memory_mb(ws=0.0 pagefile=0.0) scene_version=1 batch_count=3",
  };
  // Each part is searched for on its own, so the fields between the parts and the order of the
  // parts are not checked.
  for (const std::string& p : parts) EXPECT_NE(line.find(p), std::string::npos) << p << "\nin: " << line;
  // The two laid-out texts of the cache are counted.
  EXPECT_EQ(line.find(" text_layout_cpu=0.0 "), std::string::npos);
  // Searching backwards from position 0 can only match at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(line.rfind("renderer activity: ", 0), 0u);
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

// A function-local static, so the sink lambda can reach the lines without capturing anything. They
// outlive a test and must be cleared before use.
std::vector<std::string>& captured() {
  static std::vector<std::string> lines;
  return lines;
}

TEST(RendererActivityLine, CounterTableKeepsUsedEntriesLargestFirst) {
  std::array<CounterScope, kCounterScopes> table{};
  table[0] = {"a", {0, 0, 0, 0, 0}};
  table[1] = {"b", {2048, 4096, 1, 0, 0}};
  table[2] = {"c", {4096, 0, 2, 1, 0}};
  table[3] = {std::nullopt, {9999, 0, 0, 0, 0}};  // an unused slot
  table[4] = {"d", {2048, 0, 0, 0, 3}};           // ties keep table order
  // Entry b stays ahead of d only by table order: both have a first total of 2048, and b's larger
  // second total plays no part.
  EXPECT_EQ(format_counter_table(table), "c=4.0/0.0kb a/d/r=2/1/0,b=2.0/4.0kb a/d/r=1/0/0,d=2.0/0.0kb a/d/r=0/0/3");
  EXPECT_EQ(format_counter_table({}), "");
}

TEST(RendererStatsReport, ReportsAtMostOncePerSecondOnlyNonZeroAndResets) {
  FakeFrameRig rig(800, 600, with_metrics());
  ASSERT_TRUE(rig.renderer);
  FrameRenderer& r = rig.r();
  // The report is logged at info level under this target, so the filter has to admit it before the
  // sink can see it.
  log::set_filter("daxo::quorrel_renderer::runtime=info");
  captured().clear();
  log::set_sink([](std::string_view line) { captured().emplace_back(line); });

  const auto start = std::chrono::steady_clock::now();
  reset_renderer_counters(r, start);
  // Nothing counted: no report even after a second.
  EXPECT_FALSE(log_renderer_stats(r, start + std::chrono::seconds(2)));
  r.counters.render_frames = 1;
  r.scene.stats.syncs = 3;
  r.scene.stats.direct_transform_syncs = 1;
  // Too soon (and a clock that went backwards): nothing is reset.
  EXPECT_FALSE(log_renderer_stats(r, start + std::chrono::milliseconds(999)));
  EXPECT_FALSE(log_renderer_stats(r, start - std::chrono::seconds(5)));
  EXPECT_EQ(r.scene.stats.syncs, 3u);
  EXPECT_TRUE(captured().empty());

  // The bound is inclusive: 999 ms was too soon, 1000 ms reports. It also shows that the empty
  // poll at two seconds did not move the window start.
  const auto later = start + std::chrono::seconds(1);
  EXPECT_TRUE(log_renderer_stats(r, later));
  ASSERT_EQ(captured().size(), 2u);
  // Reconciliations are the syncs that were not direct transforms: 3 - 1 = 2.
  EXPECT_NE(captured()[0].find("renderer retained sync: direct_transform_syncs=1 batch_reconciliations=2"),
            std::string::npos);
  EXPECT_NE(captured()[1].find("renderer activity: scene_syncs=3 "), std::string::npos);
  EXPECT_FALSE(renderer_counters_nonzero(r));
  EXPECT_EQ(r.scene.stats.window_start, later);

  // Metrics off: the counters are dropped without a report.
  r.counters.render_frames = 1;
  // Enough time has passed and a counter is set, so only the switched-off metrics hold the report
  // back.
  r.options.metrics_enabled = false;
  EXPECT_FALSE(log_renderer_stats(r, later + std::chrono::seconds(5)));
  EXPECT_FALSE(renderer_counters_nonzero(r));
  EXPECT_EQ(captured().size(), 2u);
  log::set_sink(nullptr);
  log::set_filter("off");
}

}  // namespace
}  // namespace daxo::frame
