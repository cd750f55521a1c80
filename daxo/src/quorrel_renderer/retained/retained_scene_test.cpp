/*
 * Drives `scene_sync` against a recording fake GPU and checks three things: which path a frame
 * took, what was uploaded, and what was kept. The fixture builds a frame from a batch set, runs it
 * through its own `sync` helper and gets back the growth of the statistics. Whether a set is the
 * same shared object or a fresh one with equal contents decides between the cheap path and a
 * reconcile, so the tests choose between the two deliberately. The fake's call log is read
 * incrementally, so tests drain it before the step they measure. Expected pixel values rest on the
 * 800 by 600 surface that `SetUp` chooses.
 */
#include "quorrel_renderer/retained/retained_scene.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quorrel_renderer/retained/retained_test_support.hpp"

namespace daxo::retained {
namespace {

using testing::FakeGpu;
using testing::keys;
using testing::make_batch;

namespace qg = daxo::quorrel_glyph;

using BatchSet = std::shared_ptr<const std::vector<qc::SceneBatch>>;

// Wraps the batches in a new shared object on each call. Two calls with equal batches therefore
// give sets that differ by identity, which forces a reconcile; to reach the transform-only path a
// test must keep one result and pass it twice.
BatchSet set_of(std::vector<qc::SceneBatch> batches) {
  return std::make_shared<const std::vector<qc::SceneBatch>>(std::move(batches));
}

// One line per text, 10 px per byte.
qg::TextLayout one_line(const qg::TextLayoutRequest& r) {
  qg::TextLayout out;
  qg::TextLine line;
  line.end_byte = r.text.size();
  line.height = r.line_height;
  line.width = 10.0f * static_cast<float>(r.text.size());
  for (std::size_t i = 0; i < r.text.size(); ++i) {
    qg::PlacedGlyph g;
    g.start = i;
    g.end = i + 1;
    g.pen_x = 10.0f * static_cast<float>(i);
    g.advance = 10.0f;
    out.glyphs.push_back(g);
  }
  // Set only after the loop, when the glyph count is final.
  line.end_glyph = out.glyphs.size();
  out.lines.push_back(line);
  out.height = r.line_height;
  return out;
}

// Holds one scene over one fake GPU per test. Metrics are switched on because `sync` reads its
// results from the statistics block; with them off its report would be all zeros and
// `last_reconciled` false.
class RetainedSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RetainedSceneConfig config;
    config.metrics_enabled = true;
    auto made = create_retained_scene(
        gpu.device, gpu.queue, gpu.transform_layout,
        [this](const qg::TextLayoutRequest& r) {
          // Counts real layout work, so a test can tell a text cache hit from a repeated layout.
          ++layouts;
          return one_line(r);
        },
        config);
    // A failed assertion leaves `SetUp` here and the test body is skipped, so the value of a
    // failed result is not taken.
    ASSERT_TRUE(made.ok());
    scene = std::move(made).value();
    // Keep the statistics block from being logged and reset during a test.
    scene.stats.window_start = std::chrono::steady_clock::now() + std::chrono::hours(1);
    // Pixel checks such as a clip edge at 200 follow from this width of 800.
    retained_scene_resize(scene, 800, 600);
    // Discards the calls made during setup, so a test's first read of the log starts with its own
    // work.
    gpu.new_calls();
  }
  // A test that provokes GPU errors on purpose has to clear them before it ends. The message
  // operand is evaluated only when the check fails, so `front()` is not reached on an empty list.
  void TearDown() override { EXPECT_TRUE(gpu.errors.empty()) << gpu.errors.front(); }

  // With the defaults, two frames agree in epoch and translate generation and differ only in their
  // set and publication time. A test passes other values to force a particular path.
  PublishedFrame frame(BatchSet set, std::uint64_t epoch = 1, std::uint64_t translate_generation = 0,
                       std::shared_ptr<const TransformOffsets> offsets = nullptr) {
    PublishedFrame f;
    f.batches = std::move(set);
    f.scene_epoch = epoch;
    f.translate_generation = translate_generation;
    f.transform_offsets = std::move(offsets);
    // The clock advances per frame, so `published_at` shows which frame was stored last.
    f.published_at = {++clock, 0};
    f.clear_colour = {0.1f, 0.2f, 0.3f};
    return f;
  }

  // Syncs and answers what the reconcile added to the statistics (zeros
  // for a transform-only sync).
  ReconcileReport sync(const PublishedFrame& f) {
    // A copy is needed here: `after` below is a reference to the same live sums, and a second
    // reference would make each difference zero.
    const ReconcileReport before = scene.stats.sums;
    const std::uint64_t reused = scene.stats.reused_syncs;
    const std::uint64_t syncs = scene.stats.syncs;
    const std::uint64_t direct = scene.stats.direct_transform_syncs;
    scene_sync(scene, f);
    // Only the fields assigned below are filled. Others, such as `vertex_bytes` and
    // `text_runs_culled`, stay zero and say nothing about the sync.
    ReconcileReport r;
    const ReconcileReport& after = scene.stats.sums;
    r.mesh_uploads = after.mesh_uploads - before.mesh_uploads;
    r.changed_parts = after.changed_parts - before.changed_parts;
    r.unchanged_parts = after.unchanged_parts - before.unchanged_parts;
    r.text_layout_misses = after.text_layout_misses - before.text_layout_misses;
    r.text_layout_hits = after.text_layout_hits - before.text_layout_hits;
    r.text_layout_evictions = after.text_layout_evictions - before.text_layout_evictions;
    r.text_runs = after.text_runs - before.text_runs;
    r.scratch_allocations = after.scratch_allocations - before.scratch_allocations;
    // `syncs` also counts transform-only syncs, so a reconcile is recognised by `syncs` rising by
    // one while the direct count stands still.
    const bool reconciled = scene.stats.syncs - syncs == 1 && scene.stats.direct_transform_syncs == direct;
    // The flag inside the sums is unused, so the answer is derived from the reused counter
    // instead.
    r.scene_unchanged = reconciled && scene.stats.reused_syncs - reused == 1;
    last_reconciled = reconciled;
    return r;
  }

  // The prefix matches vertex and index uploads but not transform writes, whose label begins "daxo
  // retained".
  std::vector<std::string> mesh_writes(const std::vector<std::string>& calls) {
    return FakeGpu::starting_with(calls, "write_buffer daxo scene");
  }

  // Declared before `scene`, so it is destroyed after it: members are destroyed in reverse order,
  // and the scene still holds objects of this device when it goes.
  FakeGpu gpu;
  RetainedScene scene;
  int layouts = 0;
  std::uint64_t clock = 0;
  bool last_reconciled = false;
};

TEST_F(RetainedSceneTest, FirstSyncUploadsAndTheSameSetAgainOnlyCopiesTheFrame) {
  const BatchSet set = set_of({make_batch(1, 10), make_batch(2, 20, 6)});
  const ReconcileReport first = sync(frame(set));
  EXPECT_TRUE(last_reconciled);
  EXPECT_EQ(first.mesh_uploads, 2u);
  EXPECT_EQ(first.changed_parts, 2u);  // each batch: indices only
  EXPECT_FALSE(first.scene_unchanged);
  EXPECT_TRUE(scene.plan_stale);
  EXPECT_FALSE(scene.plan_reusable);
  ASSERT_EQ(scene.batches.size(), 2u);
  EXPECT_EQ(scene.batches[1].index_count, 6u);
  EXPECT_EQ(scene.clear_colour, (std::array<float, 3>{0.1f, 0.2f, 0.3f}));
  // Two batches with one vertex and one index write each make four.
  EXPECT_EQ(mesh_writes(gpu.new_calls()).size(), 4u);

  const PublishedFrame again = frame(set);
  const ReconcileReport second = sync(again);
  EXPECT_FALSE(last_reconciled);
  EXPECT_EQ(second.mesh_uploads, 0u);
  EXPECT_TRUE(gpu.new_calls().empty());
  EXPECT_EQ(scene.last_synced_frame->published_at, again.published_at);
}

TEST_F(RetainedSceneTest, TranslationOnlyRefreshesTheMovedSlots) {
  qc::SceneBatch a = make_batch(1, 10);
  a.transform_chain = keys({qc::TransformKey::child_list(5, 0)});
  qc::SceneBatch b = make_batch(2, 20);
  b.transform_chain = keys({qc::TransformKey::child_list(6, 0)});
  const BatchSet set = set_of({a, b});
  sync(frame(set));
  scene.plan_stale = false;  // as a completed plan build leaves it
  gpu.new_calls();

  // Only batch 2 uses this key. Its slot is index 1, and slots are 256 bytes apart, hence the
  // single write at offset 256 with length 256.
  auto offsets = std::make_shared<TransformOffsets>();
  (*offsets)[qc::TransformKey::child_list(6, 0)].ndc = {0.0f, 0.5f};
  sync(frame(set, 1, 1, offsets));
  EXPECT_FALSE(last_reconciled);
  EXPECT_EQ(scene.stats.direct_transform_syncs, 1u);
  EXPECT_EQ(gpu.new_calls(),
            (std::vector<std::string>{"write_buffer daxo retained transform table 256 256"}));
  EXPECT_EQ(scene.transforms.current_values[1].translation_ndc[1], 0.5f);
  EXPECT_TRUE(scene.plan_reusable);
  EXPECT_EQ(scene.synced_translate_generation, 1u);

  // The same generation again: nothing to refresh.
  sync(frame(set, 1, 1, offsets));
  EXPECT_EQ(scene.stats.direct_transform_syncs, 1u);
  EXPECT_TRUE(gpu.new_calls().empty());

  // A reconcile right after keeps the published offsets applied (full refresh).
  const BatchSet recomposed = set_of({a, b});
  sync(frame(recomposed, 1, 2, offsets));
  EXPECT_TRUE(last_reconciled);
  EXPECT_EQ(scene.transforms.current_values[1].translation_ndc[1], 0.5f);
  // The published offset appears in the current value (0.0 + 0.5) while the base value stays free
  // of it.
  EXPECT_EQ(scene.transforms.base_values[1].translation_ndc[1], 0.0f);
}

TEST_F(RetainedSceneTest, MovedBaseTranslationIsReusedWithoutUpload) {
  qc::SceneBatch a = make_batch(1, 10);
  a.transform_chain = keys({qc::TransformKey::widget(3)});
  sync(frame(set_of({a})));
  gpu.new_calls();
  // Neither the signature nor the geometry changes, so the move lands in the transform slot alone
  // and the scene still counts as unchanged.
  a.base_translation = {0.25f, 0.0f};
  const ReconcileReport r = sync(frame(set_of({a})));
  EXPECT_EQ(r.mesh_uploads, 0u);
  EXPECT_EQ(r.changed_parts, 0u);
  EXPECT_EQ(r.unchanged_parts, 1u);
  EXPECT_TRUE(r.scene_unchanged);
  EXPECT_EQ(scene.batches[0].slot_translation.x, 0.25f);
  EXPECT_EQ(scene.transforms.current_values[0].translation_ndc[0], 0.25f);
  EXPECT_EQ(gpu.new_calls(), (std::vector<std::string>{"write_buffer daxo retained transform table 0 256"}));
}

TEST_F(RetainedSceneTest, OpacityComparesBitsAndNaNOffsetsRebuildEveryTime) {
  qc::SceneBatch a = make_batch(1, 10);
  a.opacity = 0.0f;
  sync(frame(set_of({a})));
  // The two zeros compare equal as floats but differ in the sign bit, so a plain float comparison
  // would miss this change.
  a.opacity = -0.0f;
  ReconcileReport r = sync(frame(set_of({a})));
  EXPECT_EQ(r.changed_parts, 1u);
  EXPECT_EQ(r.mesh_uploads, 1u);  // the opacity is part of the geometry digest

  a.geometry_offset = {std::numeric_limits<float>::quiet_NaN(), 0.0f};
  r = sync(frame(set_of({a})));
  EXPECT_EQ(r.changed_parts, 1u);
  EXPECT_EQ(r.mesh_uploads, 1u);
  r = sync(frame(set_of({a})));
  EXPECT_EQ(r.changed_parts, 1u);  // NaN never equals itself
  EXPECT_FALSE(r.scene_unchanged);
  EXPECT_EQ(r.mesh_uploads, 0u);  // ...but the digest matches, so the buffers are kept
}

TEST_F(RetainedSceneTest, MovedGeometryOffsetOrClipUploadsTheMovedVertices) {
  // The content signature does not change when a fragment only moves; the
  // rebuilt vertices must still reach the GPU.
  qc::SceneBatch a = make_batch(1, 10);
  a.opacity = 0.5f;
  sync(frame(set_of({a})));
  gpu.new_calls();
  a.geometry_offset = {0.5f, 0.0f};
  ReconcileReport r = sync(frame(set_of({a})));
  EXPECT_EQ(r.mesh_uploads, 1u);
  // The numbers are offset and byte count: three vertices of 56 bytes make 168.
  EXPECT_EQ(mesh_writes(gpu.new_calls()).front(), "write_buffer daxo scene vertices 0 168");
  const auto& v = scene.batches[0].vertices;
  // Vertex 1 starts at x = 0.01, and the offset of 0.5 is added on the CPU. The opacity is
  // likewise multiplied into the vertex alpha: 1.0 * 0.5.
  EXPECT_NEAR(v[1].position[0], 0.51f, 1e-6);
  EXPECT_FLOAT_EQ(v[1].color[3], 0.5f);
  EXPECT_EQ(v[1].clip_rect[2], (2000000.0f / 2.0f + 1.0f) / 2.0f * 800.0f);  // no content clip

  a.content_clip = qc::ClipShape::rounded_rect({{0, 0}, {1, 1}}, {3, 3, 3, 3});
  r = sync(frame(set_of({a})));
  EXPECT_EQ(r.mesh_uploads, 1u);
  // The clip is given as centre and size. Centre 0 and width 1 put the left edge at -0.5, and
  // (-0.5 + 1) / 2 * 800 = 200. The radii are already in pixels and pass through as 3.
  EXPECT_EQ(scene.batches[0].vertices[0].clip_rect[0], 200.0f);
  EXPECT_EQ(scene.batches[0].vertices[0].clip_radius[0], 3.0f);
}

TEST_F(RetainedSceneTest, DuplicateIdsTakeThePreviousRecordOnce) {
  sync(frame(set_of({make_batch(1, 10), make_batch(2, 20)})));
  const auto first_buffer = scene.batches[0].vertex_buffer;
  sync(frame(set_of({make_batch(3, 30)})));  // 1 and 2 parked
  // Batch 3 did not take either record: leftovers reach the pool only after the new list has been
  // built.
  ASSERT_EQ(scene.mesh.spare_batch_pool.size(), 2u);

  // All four signatures differ from 30, so each batch is rebuilt and needs a record to write into.
  sync(frame(set_of({make_batch(3, 31), make_batch(3, 32), make_batch(3, 33), make_batch(3, 34)})));
  ASSERT_EQ(scene.batches.size(), 4u);
  // The first takes the previous record; two come from the pool, one is new.
  EXPECT_EQ(scene.mesh.spare_batch_pool.size(), 0u);
  EXPECT_EQ(scene.mesh.counters.spare_batches_taken, 2u);
  for (const auto& b : scene.batches) EXPECT_EQ(b.id, 3u);
  // Either position is accepted, so the order in which the pool hands out records is left open.
  EXPECT_TRUE(scene.batches[1].vertex_buffer == first_buffer ||
              scene.batches[2].vertex_buffer == first_buffer);

  // With duplicates in the previous list, the later record stands for the id.
  const auto last_record_buffer = scene.batches[3].vertex_buffer;
  sync(frame(set_of({make_batch(3, 34)})));
  EXPECT_EQ(scene.batches[0].vertex_buffer, last_record_buffer);
  EXPECT_EQ(scene.mesh.spare_batch_pool.size(), 0u);  // the others were dropped, not parked
  EXPECT_TRUE(scene.resources_changed());
}

TEST_F(RetainedSceneTest, EmptyListParksOrDropsEveryLeftover) {
  std::vector<qc::SceneBatch> many;
  for (std::uint64_t id = 1; id <= 20; ++id) many.push_back(make_batch(id, id));
  sync(frame(set_of(many)));
  gpu.new_calls();
  // Cleared so that the check below sees only what the empty frame causes.
  scene.mesh.resources_changed = false;

  ReconcileReport r = sync(frame(set_of({})));
  EXPECT_FALSE(r.scene_unchanged);
  EXPECT_TRUE(scene.batches.empty());
  // The pool holds at most 16 records, so 20 leftovers split into 16 parked and 4 dropped.
  EXPECT_EQ(scene.mesh.spare_batch_pool.size(), 16u);
  EXPECT_EQ(scene.mesh.counters.leftovers_dropped, 4u);
  EXPECT_TRUE(scene.resources_changed());
  EXPECT_TRUE(FakeGpu::starting_with(gpu.new_calls(), "write_buffer").empty());

  // A fresh empty set is reconciled again; with nothing before and nothing now, it counts as
  // unchanged.
  r = sync(frame(set_of({})));
  EXPECT_TRUE(r.scene_unchanged);
}

TEST_F(RetainedSceneTest, ResizeRebuildsAndTheDigestSkipsUploadsAtTheRecordedSize) {
  const std::vector<qc::SceneBatch> batches{make_batch(1, 10), make_batch(2, 20)};
  sync(frame(set_of(batches)));

  // Resized and back before the next frame: rebuilt, buffers kept.
  retained_scene_resize(scene, 1024, 768);
  retained_scene_resize(scene, 800, 600);
  // Both resizes bump the surface generation, which forces the rebuild. The digest covers the size
  // itself, which is 800 by 600 again, so the uploads are skipped.
  ReconcileReport r = sync(frame(set_of(batches)));
  EXPECT_EQ(r.changed_parts, 2u);
  EXPECT_EQ(r.mesh_uploads, 0u);
  EXPECT_TRUE(scene.plan_stale);

  // The same shared set after a resize is reconciled, not refreshed.
  const BatchSet set = set_of(batches);
  sync(frame(set));
  retained_scene_resize(scene, 1024, 768);
  r = sync(frame(set));
  EXPECT_TRUE(last_reconciled);
  // Now the size in the digest really differs, so both batches upload.
  EXPECT_EQ(r.mesh_uploads, 2u);
}

TEST_F(RetainedSceneTest, ReorderWithoutContentChangeMarksThePlanStale) {
  sync(frame(set_of({make_batch(1, 10), make_batch(2, 20)})));
  scene.plan_stale = false;
  ReconcileReport r = sync(frame(set_of({make_batch(1, 10), make_batch(2, 20)})));
  EXPECT_TRUE(r.scene_unchanged);
  EXPECT_TRUE(scene.plan_reusable);
  EXPECT_FALSE(scene.plan_stale);

  // Records are found by id, so both are reused without upload, but an unchanged scene also
  // requires the same order.
  r = sync(frame(set_of({make_batch(2, 20), make_batch(1, 10)})));
  EXPECT_FALSE(r.scene_unchanged);
  EXPECT_EQ(r.mesh_uploads, 0u);
  EXPECT_EQ(r.unchanged_parts, 2u);
  EXPECT_TRUE(scene.plan_stale);
  EXPECT_FALSE(scene.plan_reusable);
  EXPECT_EQ(scene.batches[0].id, 2u);
}

TEST_F(RetainedSceneTest, SceneEpochChangeReusesAndParksNothing) {
  const std::vector<qc::SceneBatch> batches{make_batch(1, 10), make_batch(2, 20)};
  sync(frame(set_of(batches), 1));
  const auto old_buffer = scene.batches[0].vertex_buffer;
  scene.mesh.resources_changed = false;
  // Equal batches under another epoch find no previous record to reuse, and the old records are
  // released rather than parked, so both batches get new buffers.
  const ReconcileReport r = sync(frame(set_of(batches), 2));
  EXPECT_EQ(r.unchanged_parts, 0u);
  EXPECT_EQ(r.mesh_uploads, 2u);
  EXPECT_TRUE(scene.mesh.spare_batch_pool.empty());
  EXPECT_NE(scene.batches[0].vertex_buffer, old_buffer);
  EXPECT_TRUE(scene.resources_changed());
  EXPECT_EQ(scene.reconciled_scene_epoch, 2u);
}

TEST_F(RetainedSceneTest, FailedUploadIsNeitherReusedNorSkippedLater) {
  gpu.device->refuse_buffers = true;
  sync(frame(set_of({make_batch(1, 10)})));
  ASSERT_EQ(scene.batches.size(), 1u);
  EXPECT_FALSE(scene.batches[0].geometry_uploaded);
  EXPECT_EQ(scene.batches[0].index_count, 0u);  // draws nothing rather than garbage
  EXPECT_EQ(scene.stats.upload_failures, 1u);
  gpu.device->refuse_buffers = false;
  // Drops whatever the refused buffers reported, which `TearDown` would otherwise count as a
  // failure.
  gpu.errors.clear();

  // Same content next frame: rebuilt and uploaded, although signature and
  // digest match what the failed record noted.
  const ReconcileReport r = sync(frame(set_of({make_batch(1, 10)})));
  EXPECT_EQ(r.changed_parts, 1u);
  EXPECT_EQ(r.mesh_uploads, 1u);
  EXPECT_TRUE(scene.batches[0].geometry_uploaded);
  EXPECT_EQ(scene.batches[0].index_count, 3u);
}

TEST_F(RetainedSceneTest, ReusedScenesAllocateNoScratch) {
  std::vector<qc::SceneBatch> batches;
  for (std::uint64_t id = 1; id <= 50; ++id) batches.push_back(make_batch(id, id));
  sync(frame(set_of(batches)));
  sync(frame(set_of(batches)));
  // The first two syncs let the scratch grow to size, including the list storage that trades
  // places with `batches`; only the third is measured.
  const ReconcileReport r = sync(frame(set_of(batches)));
  EXPECT_TRUE(r.scene_unchanged);
  EXPECT_EQ(r.scratch_allocations, 0u);
}

TEST_F(RetainedSceneTest, TextRunsAreCachedTouchedAndSwept) {
  qc::SceneBatch a = make_batch(1, 10);
  qc::PaintText text;
  text.text = std::string("hello");
  text.box = {-0.5f, 0.5f, 0.5f, 0.2f};
  text.font_size = 16.0f;
  text.line_height = 20.0f;
  qc::StyleRun bg;
  bg.start = 0;
  bg.end = 5;
  // The run covers all five bytes on one line, so it yields one quad: 4 vertices and 6 indices on
  // top of the triangle's 3 and 3.
  bg.background = 0xFF0000FFu;
  text.style_runs = {bg};
  a.text_items = std::make_shared<const std::vector<qc::PaintText>>(std::vector<qc::PaintText>{text});
  ReconcileReport r = sync(frame(set_of({a})));
  EXPECT_EQ(r.text_layout_misses, 1u);
  EXPECT_EQ(r.text_runs, 1u);
  EXPECT_EQ(r.changed_parts, 2u);  // indices and text items
  ASSERT_EQ(scene.batches[0].text_runs.size(), 1u);
  EXPECT_EQ(scene.batches[0].vertices.size(), 3u + 4u);  // the background quad joins the mesh
  EXPECT_EQ(scene.batches[0].index_count, 3u + 6u);

  // Reused: the entry is stamped with the new text epoch, no layout runs.
  r = sync(frame(set_of({a})));
  EXPECT_EQ(r.unchanged_parts, 2u);
  const auto& run = scene.batches[0].text_runs[0];
  // Reusing a batch has to stamp its layouts as well. Without that, text that stays on screen
  // would age out of the cache.
  EXPECT_EQ(scene.text_cache.find_layout(run.key, run.layout.get())->last_used, scene.text_epoch);
  EXPECT_EQ(layouts, 1);

  // Gone from the scene: swept once it is older than the retention (16).
  std::uint64_t evictions = 0;
  int frames = 0;
  // The bound ends the loop if nothing is ever evicted. A fresh set per pass matters, since
  // repeating one shared set would only copy the frame and not run the sweep.
  while (evictions == 0 && frames < 40) {
    evictions += sync(frame(set_of({make_batch(1, 99)}))).text_layout_evictions;
    ++frames;
  }
  EXPECT_EQ(evictions, 1u);
  // The entry was stamped by the last sync that showed it. After 16 further frames its age is 16,
  // which is still kept; the 17th makes it older than the retention.
  EXPECT_EQ(frames, 17);
  EXPECT_TRUE(scene.text_cache.empty());
}

TEST_F(RetainedSceneTest, ImageSweepGetsTheReferencedIdsAndItsResultsApply) {
  auto image = std::make_shared<qc::DecodedImage>();
  image->id = 5;
  qc::PaintImage item;
  item.image = image;
  qc::SceneBatch a = make_batch(1, 10);
  a.image_items =
      std::make_shared<const std::vector<qc::PaintImage>>(std::vector<qc::PaintImage>{item, item});
  images::DirectImage unused;
  // With a `keep` of 0 an entry goes in the first sweep that does not find it referenced. Entry 5
  // starts out the same as 77 and survives only because the batch refers to it.
  unused.keep = 0;
  scene.image_caches.direct_map[77] = unused;
  scene.image_caches.direct_map[5] = unused;
  scene.mesh.resources_changed = false;
  sync(frame(set_of({a})));
  EXPECT_EQ(scene.image_caches.direct_map.count(77), 0u);
  ASSERT_EQ(scene.image_caches.direct_map.count(5), 1u);
  EXPECT_EQ(scene.image_caches.direct_map.at(5).last_used_epoch, scene.image_epoch);
  EXPECT_EQ(scene.stats.gpu_images_evicted, 1u);
  // Two items share the image, yet its id is listed once.
  EXPECT_EQ(scene.used_image_ids, (std::vector<std::uint64_t>{5}));
}

TEST_F(RetainedSceneTest, MetricsOffCountsNothing) {
  // The scene configuration and the mesh buffers each hold their own switch, so both are turned
  // off.
  scene.config.metrics_enabled = false;
  scene.mesh.metrics_enabled = false;
  sync(frame(set_of({make_batch(1, 10)})));
  EXPECT_EQ(scene.stats.syncs, 0u);
  EXPECT_EQ(scene.stats.sums.mesh_uploads, 0u);
  EXPECT_FALSE(log_retained_sync_stats(scene));
}

TEST(RetainedSyncLineTest, ReconciliationsAreSyncsMinusDirectOnesNotBelowZero) {
  RetainedSyncStats s;
  s.syncs = 5;
  s.direct_transform_syncs = 2;
  EXPECT_EQ(retained_sync_line(s),
            "renderer retained sync: direct_transform_syncs=2 batch_reconciliations=3");
  // More direct syncs than syncs must give 0; a plain unsigned 1 - 2 would wrap to a huge count.
  s.syncs = 1;
  EXPECT_EQ(retained_sync_line(s),
            "renderer retained sync: direct_transform_syncs=2 batch_reconciliations=0");
}

}  // namespace
}  // namespace daxo::retained
