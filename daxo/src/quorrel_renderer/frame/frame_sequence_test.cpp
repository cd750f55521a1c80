#include <gtest/gtest.h>

#include <set>

#include "quorrel_base/log.hpp"

#include "quorrel_renderer/retained/retained_test_support.hpp"

#include "quorrel_renderer/frame/frame_test_support.hpp"
#include "quorrel_renderer/frame/renderer_activity.hpp"

namespace daxo::frame {
namespace {

using namespace daxo::frame::testing;

constexpr float W = 800.0f;
constexpr float H = 600.0f;

// A scene with a window background, a moving list row with text, and an image.
std::vector<qc::SceneBatch> list_scene(const qc::TransformKey& key) {
  qc::SceneBatch background = batch(1);
  set_rects(background, {fill(0, 0, 2, 2)});
  qc::SceneBatch row = batch(2);
  row.transform_chain = keys({key});
  set_rects(row, {fill(0, 0.5f, 1, 0.1f)});
  set_texts(row, {text_px("row text", 100, 100, 200, 40, W, H)});
  qc::SceneBatch picture = batch(3);
  set_images(picture, {image_item(rgba_image(31, 8, 8), 0.5f, -0.5f, 0.1f, 0.1f)});
  return {background, row, picture};
}

std::size_t glyph_draws(const std::vector<std::string>& calls) {
  return FakeFrameRig::count_of(calls, "set_pipeline daxo phased glyph");
}

TEST(FrameRendererCreation, TakesOverTheAtlasPageAndTransformTableRendererCreationMade) {
  FakeFrameRig rig;
  ASSERT_TRUE(rig.renderer);
  std::vector<std::string> all;
  {
    std::lock_guard<std::mutex> lock(rig.world->recording.mutex);
    all = rig.world->recording.calls;
  }
  // One first atlas page and one transform table, both from renderer creation.
  EXPECT_EQ(FakeFrameRig::count_of(all, "create_texture daxo glyph alpha atlas texture"), 1u);
  EXPECT_EQ(FakeFrameRig::count_of(all, "create_buffer daxo retained transform table "), 1u);
  ASSERT_EQ(rig.r().atlas.alpha_pages.size(), 1u);
  EXPECT_TRUE(rig.r().atlas.alpha_pages[0].texture);
  EXPECT_TRUE(rig.r().scene.transforms.buffer);
  // Moved, not shared: a grown table or a reset atlas frees the first ones.
  EXPECT_FALSE(rig.r().gpu->glyph_atlas.alpha_page.texture);
  EXPECT_FALSE(rig.r().gpu->transform_table.buffer);

  // Glyphs land in the taken-over page and the table grows past its slot.
  const auto key = qc::TransformKey::widget(5);
  run_frame(rig.r(), frame_of(list_scene(key)));
  const auto calls = rig.new_calls();
  EXPECT_EQ(FakeFrameRig::count_of(calls, "create_texture daxo glyph alpha atlas texture"), 0u);
  EXPECT_GE(FakeFrameRig::count_of(calls, "write_texture daxo glyph alpha atlas texture"), 1u);
  EXPECT_EQ(glyph_draws(calls), 1u);
}

TEST(FrameSequence, ReusesThePlanWhenNothingOrOnlyTranslationsChanged) {
  FakeFrameRig rig;
  const auto key = qc::TransformKey::child_list(7, 0);
  const retained::PublishedFrame first = frame_of(list_scene(key));

  FrameReport report = run_frame(rig.r(), first);
  EXPECT_TRUE(report.plan_built);
  EXPECT_EQ(report.outcome, FrameOutcome::Presented);
  auto calls = rig.new_calls();
  EXPECT_EQ(FakeFrameRig::count_of(calls, "write_buffer daxo rounded rect instances"), 1u);
  EXPECT_EQ(FakeFrameRig::count_of(calls, "write_buffer daxo phased glyph instances"), 1u);
  EXPECT_EQ(FakeFrameRig::count_of(calls, "submit"), 1u);
  const std::size_t draws = FakeFrameRig::count_of(calls, "draw");
  EXPECT_EQ(draws, report.stats.draws);
  EXPECT_GE(draws, 4u);

  // The very same frame again: the stored plan is drawn, nothing uploaded.
  report = run_frame(rig.r(), first);
  EXPECT_FALSE(report.plan_built);
  calls = rig.new_calls();
  EXPECT_EQ(FakeFrameRig::count_of(calls, "write_buffer"), 0u) << ::testing::PrintToString(calls);
  EXPECT_EQ(FakeFrameRig::count_of(calls, "draw"), draws);

  // Scrolling: only the transform table is written; the plan is reused and
  // the moved row is drawn at its slot's offset.
  const retained::PublishedFrame scrolled = translated(first, key, {0.0f, 0.1f}, {0.0f, -30.0f});
  report = run_frame(rig.r(), scrolled);
  EXPECT_FALSE(report.plan_built);
  calls = rig.new_calls();
  const auto writes = FakeFrameRig::starting_with(calls, "write_buffer");
  ASSERT_EQ(writes.size(), 1u) << ::testing::PrintToString(calls);
  EXPECT_EQ(writes[0].rfind("write_buffer daxo retained transform table", 0), 0u);
  EXPECT_EQ(FakeFrameRig::count_of(calls, "draw"), draws);
  const std::uint32_t row_slot = rig.r().scene.batches[1].transform_slot;
  EXPECT_NE(row_slot, rig.r().scene.batches[0].transform_slot);
  const std::string row_offset = " " + std::to_string(row_slot * rig.r().scene.transforms.stride);
  bool bound = false;
  for (const auto& c : FakeFrameRig::starting_with(calls, "set_bind_group"))
    bound = bound || (c.size() > row_offset.size() &&
                      c.compare(c.size() - row_offset.size(), row_offset.size(), row_offset) == 0);
  EXPECT_TRUE(bound) << ::testing::PrintToString(calls);

  // A new composition with one changed batch builds a new plan.
  auto changed = list_scene(key);
  set_rects(changed[0], {fill(0, 0, 2, 2), fill(0.5f, 0.5f, 0.2f, 0.2f, 4)});
  changed[0].content_signature += 1;
  report = run_frame(rig.r(), frame_of(changed));
  EXPECT_TRUE(report.plan_built);
  EXPECT_EQ(rig.world->recording.presented, 4);
}

TEST(FrameSequence, EncodesEachKindWithItsPipelineBindingsAndBuffers) {
  FakeFrameRig rig;
  qc::SceneBatch b = batch(1);
  add_mesh_triangle(b);
  set_rects(b, {fill(0, 0, 0.5f, 0.5f)});
  set_images(b, {image_item(rgba_image(41, 2046, 1), 0, 0, 1, 0.1f)});
  set_texts(b, {text_px("ab", 10, 10, 100, 30, W, H)});
  qc::SceneBatch rounded_clip = batch(2, 0, 1);
  rounded_clip.content_clip = qc::ClipShape::rounded_rect({{0, 0}, {1, 1}}, {4, 4, 4, 4});
  set_rects(rounded_clip, {fill(0, 0, 0.2f, 0.2f)});
  run_frame(rig.r(), frame_of({b, rounded_clip}));
  const auto calls = rig.new_calls();
  const auto pipelines = FakeFrameRig::starting_with(calls, "set_pipeline");
  const std::vector<std::string> expected = {"set_pipeline daxo render pipeline",
                                             "set_pipeline daxo rectangular solid render pipeline",
                                             "set_pipeline daxo rectangular image render pipeline",
                                             "set_pipeline daxo phased glyph alpha mask render pipeline",
                                             "set_pipeline daxo solid rect render pipeline"};
  EXPECT_EQ(pipelines, expected);
  // The direct image is drawn with its own bind group; glyphs with the atlas
  // page at group 0 and the transform table at group 1.
  std::vector<std::string> groups = FakeFrameRig::starting_with(calls, "set_bind_group");
  EXPECT_NE(std::find(groups.begin(), groups.end(), "set_bind_group 0 daxo linear image bind group"),
            groups.end())
      << ::testing::PrintToString(groups);
  EXPECT_EQ(FakeFrameRig::count_of(calls, "set_bind_group 1 daxo retained transform table bind group"), 2u);
  EXPECT_EQ(FakeFrameRig::count_of(calls, "draw_indexed 3 1"), 1u);
  EXPECT_EQ(FakeFrameRig::count_of(calls, "draw 6 2 0 0"), 1u);  // two glyphs, one range
  EXPECT_EQ(FakeFrameRig::count_of(calls, "begin_pass daxo frame render pass"), 1u);
  // Exactly the pipelines drawn with were made, before the pass began; the
  // next frame makes none.
  const auto made = FakeFrameRig::starting_with(calls, "create_render_pipeline");
  std::vector<std::string> expected_made;
  for (const auto& p : expected) expected_made.push_back("create_render_pipeline " + p.substr(13));
  EXPECT_EQ(made, expected_made);
  const auto last_made = std::find(calls.begin(), calls.end(), made.back());
  const auto pass = std::find_if(calls.begin(), calls.end(), [](const std::string& c) {
    return c.starts_with("begin_pass daxo frame render pass");
  });
  ASSERT_NE(pass, calls.end());
  EXPECT_LT(last_made, pass);
  b.content_signature += 1;
  run_frame(rig.r(), frame_of({b, rounded_clip}));
  const auto again = rig.new_calls();
  EXPECT_EQ(FakeFrameRig::count_of(again, "create_render_pipeline"), 0u);
  EXPECT_EQ(FakeFrameRig::count_of(again, "set_pipeline"), 5u);
}

// Plain and alpha mask images with no rounding anywhere take a rectangular
// pipeline; a rounded corner of their own or of the batch's clip, a colour
// filter keep theirs. Neighbours of the same texture that differ only in that
// choice are drawn as separate ranges.
TEST(FrameSequence, ImagesWithoutRoundingTakeTheRectangularImagePipeline) {
  struct Case {
    const char* name;
    std::array<float, 4> radii;
    bool rounded_clip;
    bool filtered;
    bool mask;
    const char* pipeline;
  };
  const Case cases[] = {
      {"plain", {0, 0, 0, 0}, false, false, false, "daxo rectangular image render pipeline"},
      {"one rounded corner", {0, 0, 3, 0}, false, false, false, "daxo image render pipeline"},
      {"rounded clip", {0, 0, 0, 0}, true, false, false, "daxo image render pipeline"},
      {"filtered", {0, 0, 0, 0}, false, true, false, "daxo filtered image render pipeline"},
      {"alpha mask", {0, 0, 0, 0}, false, false, true, "daxo rectangular alpha mask render pipeline"},
      {"rounded alpha mask", {2, 0, 0, 0}, false, false, true, "daxo alpha mask render pipeline"},
      {"alpha mask in a rounded clip", {0, 0, 0, 0}, true, false, true, "daxo alpha mask render pipeline"},
  };
  for (const Case& c : cases) {
    FakeFrameRig rig;
    qc::SceneBatch b = batch(1);
    if (c.rounded_clip) b.content_clip = qc::ClipShape::rounded_rect({{0, 0}, {1, 1}}, {4, 4, 4, 4});
    auto image = std::make_shared<qc::DecodedImage>(*rgba_image(41, 64, 64));
    image->mask = c.mask ? 1 : 0;
    qc::PaintImage item = image_item(image, 0, 0, 1, 0.5f);
    item.radii = c.radii;
    if (c.filtered) item.colour_offset = {0.1f, 0, 0, 0};
    set_images(b, {item});
    run_frame(rig.r(), frame_of({b}));
    EXPECT_EQ(FakeFrameRig::starting_with(rig.new_calls(), "set_pipeline"),
              std::vector<std::string>{std::string("set_pipeline ") + c.pipeline})
        << c.name;
  }
  FakeFrameRig rig;
  qc::SceneBatch b = batch(1);
  const auto image = rgba_image(41, 64, 64);
  qc::PaintImage rounded = image_item(image, 0.2f, 0, 0.5f, 0.5f);
  rounded.radii = {2, 2, 2, 2};
  set_images(b, {image_item(image, 0, 0, 0.5f, 0.5f), image_item(image, 0.1f, 0, 0.5f, 0.5f), rounded});
  run_frame(rig.r(), frame_of({b}));
  const auto calls = rig.new_calls();
  EXPECT_EQ(FakeFrameRig::starting_with(calls, "set_pipeline"),
            (std::vector<std::string>{"set_pipeline daxo rectangular image render pipeline",
                                      "set_pipeline daxo image render pipeline"}));
  EXPECT_EQ(FakeFrameRig::count_of(calls, "draw 6 2 0 0"), 1u);
  EXPECT_EQ(FakeFrameRig::count_of(calls, "draw 6 1 0 2"), 1u);
}

TEST(FrameSequence, APipelineThatCannotBeMadeLeavesOutItsDrawsAndIsTriedAgain) {
  FakeFrameRig rig;
  rig.world->config.refused_pipelines = {"daxo image render pipeline"};
  qc::SceneBatch b = batch(1);
  set_rects(b, {fill(0, 0, 0.5f, 0.5f)});
  qc::PaintImage item = image_item(rgba_image(41, 2046, 1), 0, 0, 1, 0.1f);
  item.radii = {1, 1, 1, 1};
  set_images(b, {item});
  run_frame(rig.r(), frame_of({b}));
  auto calls = rig.new_calls();
  EXPECT_EQ(FakeFrameRig::count_of(calls, "create_render_pipeline daxo image render pipeline"), 1u);
  EXPECT_EQ(FakeFrameRig::starting_with(calls, "set_pipeline"),
            std::vector<std::string>{"set_pipeline daxo rectangular solid render pipeline"});
  EXPECT_EQ(FakeFrameRig::count_of(calls, "draw 6"), 0u);

  // Once the pipeline can be made, the next frame makes it and draws the image.
  rig.world->config.refused_pipelines.clear();
  b.content_signature += 1;
  run_frame(rig.r(), frame_of({b}));
  calls = rig.new_calls();
  EXPECT_EQ(FakeFrameRig::count_of(calls, "create_render_pipeline daxo image render pipeline"), 1u);
  EXPECT_EQ(FakeFrameRig::count_of(calls, "set_pipeline daxo image render pipeline"), 1u);
  EXPECT_EQ(FakeFrameRig::count_of(calls, "draw 6 1"), 1u);
}

TEST(FrameSequence, AtlasResetInvalidatesPlansAndRebuildsGlyphWork) {
  FrameRendererOptions options;
  options.atlas_settings.soft_limit = 2;  // more than 4 entries resets the atlas after the frame
  FakeFrameRig rig(800, 600, std::move(options));
  qc::SceneBatch b = batch(1);
  set_texts(b, {text_px("abcdefg", 10, 10, 300, 30, W, H)});
  const auto published = frame_of({b});

  run_frame(rig.r(), published);
  // The glyph instance buffer grew at once to the next power of two (8 x 160 bytes).
  EXPECT_EQ(FakeFrameRig::count_of(rig.new_calls(), "create_buffer daxo phased glyph instances 1280"), 1u);
  // Seven distinct glyphs went in, then the trim reset the atlas.
  EXPECT_EQ(rig.r().atlas.atlas_generation, 1u);
  EXPECT_TRUE(rig.r().atlas.entries.empty());
  EXPECT_TRUE(rig.r().scene.plan_stale);
  const int rasterised = rig.rasters->calls;
  rig.new_calls();

  // Same published frame: the plan is rebuilt and the batch's glyph work too
  // (its glyphs are placed and uploaded again), although no batch changed.
  const FrameReport report = run_frame(rig.r(), published);
  EXPECT_TRUE(report.plan_built);
  EXPECT_EQ(rig.rasters->calls, rasterised + 7);
  const auto calls = rig.new_calls();
  EXPECT_EQ(FakeFrameRig::count_of(calls, "write_texture daxo glyph alpha atlas texture"), 7u)
      << ::testing::PrintToString(calls);
  EXPECT_EQ(glyph_draws(calls), 1u);
}

TEST(FrameSequence, GlyphWorkOfUnchangedBatchesIsReusedAcrossPlans) {
  FakeFrameRig rig;
  qc::SceneBatch text = batch(1);
  set_texts(text, {text_px("hello", 10, 10, 300, 30, W, H)});
  qc::SceneBatch box = batch(2);
  set_rects(box, {fill(0, 0, 0.2f, 0.2f)});
  run_frame(rig.r(), frame_of({text, box}));
  const auto first_instances = rig.r().glyph_instances;
  const int rasterised = rig.rasters->calls;

  // Another composition where only the box changed: a new plan, the text
  // batch's glyph instances come from its cache (no atlas work).
  set_rects(box, {fill(0.1f, 0, 0.2f, 0.2f)});
  box.content_signature += 1;
  EXPECT_TRUE(run_frame(rig.r(), frame_of({text, box})).plan_built);
  EXPECT_EQ(rig.rasters->calls, rasterised);
  ASSERT_EQ(rig.r().glyph_instances.size(), first_instances.size());
  EXPECT_EQ(std::memcmp(rig.r().glyph_instances.data(), first_instances.data(),
                        first_instances.size() * sizeof(renderer::GlyphInstance)),
            0);
  // A batch that left the scene takes its glyph work with it.
  run_frame(rig.r(), frame_of({box}));
  EXPECT_TRUE(rig.r().glyph_work.empty());
}

TEST(FrameSequence, ImagePagesEvictedTogetherAreUploadedAgain) {
  FrameRendererOptions options;
  options.image_limits.retention_epochs = 2;
  FakeFrameRig rig(800, 600, std::move(options));
  qc::SceneBatch pictured = batch(1);
  set_images(pictured, {image_item(rgba_image(51, 16, 16), 0, 0, 0.2f, 0.2f)});
  qc::SceneBatch plain = batch(2);
  set_rects(plain, {fill(0, 0, 0.2f, 0.2f)});

  run_frame(rig.r(), frame_of({pictured}));
  auto calls = rig.new_calls();
  EXPECT_EQ(FakeFrameRig::count_of(calls, "write_texture daxo image texture page"), 1u);
  const std::uint64_t generation = rig.r().scene.image_caches.page_generation;

  // Reconciles without the image age the page past its retention.
  for (std::uint64_t epoch = 2; epoch <= 6; ++epoch) run_frame(rig.r(), frame_of({plain}, epoch));
  EXPECT_TRUE(rig.r().scene.image_caches.pages.empty());
  EXPECT_EQ(rig.r().scene.image_caches.page_generation, generation + 1);
  rig.new_calls();

  // The image is back: placed and uploaded afresh, drawn from page 0.
  const FrameReport report = run_frame(rig.r(), frame_of({pictured}, 7));
  EXPECT_TRUE(report.plan_built);
  calls = rig.new_calls();
  EXPECT_EQ(FakeFrameRig::count_of(calls, "write_texture daxo image texture page"), 1u);
  ASSERT_TRUE(rig.r().stored_plan);
  ASSERT_EQ(rig.r().stored_plan->images.size(), 1u);
  EXPECT_EQ(rig.r().stored_plan->images[0].in_page, 1u);
}

TEST(FrameSequence, UnavailableSurfaceSkipsTheFrameAndKeepsThePlan) {
  FakeFrameRig rig;
  rig.world->config.acquire_script = {gpu::AcquireStatus::Outdated};
  qc::SceneBatch b = batch(1);
  set_rects(b, {fill(0, 0, 1, 1)});
  const auto published = frame_of({b});
  FrameReport report = run_frame(rig.r(), published);
  EXPECT_EQ(report.outcome, FrameOutcome::SurfaceUnavailable);
  EXPECT_EQ(report.acquire_status, gpu::AcquireStatus::Outdated);
  auto calls = rig.new_calls();
  EXPECT_EQ(FakeFrameRig::count_of(calls, "submit"), 0u);
  EXPECT_EQ(rig.world->recording.presented, 0);
  ASSERT_TRUE(rig.r().stored_plan);

  report = run_frame(rig.r(), published);
  EXPECT_EQ(report.outcome, FrameOutcome::Presented);
  EXPECT_FALSE(report.plan_built);
  EXPECT_EQ(rig.world->recording.presented, 1);
}

// A surface recovery on one renderer: releasing the binding drops the
// surface (nothing holds it any more) and the stored plan; binding a new
// surface configures it as the last one at the given size under a new
// surface generation, and the next frame plans afresh and presents on it.
TEST(FrameSequence, ReleasedAndBoundSurfaceRendersAfresh) {
  FakeFrameRig rig;
  qc::SceneBatch b = batch(1);
  set_rects(b, {fill(0, 0, 1, 1)});
  const auto published = frame_of({b});
  ASSERT_EQ(run_frame(rig.r(), published).outcome, FrameOutcome::Presented);
  const gpu::SurfaceConfiguration before = rig.r().gpu->surface_config;
  const std::uint64_t generation = rig.r().scene.surface_generation;

  std::weak_ptr<gpu::Surface> old = rig.r().gpu->surface;
  frame_renderer_release_surface(rig.r());
  EXPECT_TRUE(old.expired()) << "the old surface is destroyed at the release";
  EXPECT_FALSE(rig.r().stored_plan);
  // A frame without a surface draws nothing.
  EXPECT_EQ(run_frame(rig.r(), published).outcome, FrameOutcome::SurfaceUnavailable);
  EXPECT_EQ(rig.world->recording.presented, 1);

  EXPECT_FALSE(frame_renderer_bind_surface(rig.r(), nullptr, 640, 480).ok());
  const std::size_t configures = rig.world->recording.configurations.size();
  // A zero side is refused: the new surface keeps the current size.
  ASSERT_TRUE(frame_renderer_bind_surface(rig.r(), gpu::fake::make_fake_surface(rig.world), 640, 0).ok());
  ASSERT_EQ(rig.world->recording.configurations.size(), configures + 1);
  const gpu::SurfaceConfiguration& bound = rig.world->recording.configurations.back();
  EXPECT_EQ(bound.width, before.width);
  EXPECT_EQ(bound.height, before.height);
  EXPECT_EQ(bound.format, before.format);
  EXPECT_EQ(bound.present_mode, before.present_mode);
  EXPECT_GT(rig.r().scene.surface_generation, generation);

  const FrameReport report = run_frame(rig.r(), published);
  EXPECT_EQ(report.outcome, FrameOutcome::Presented);
  EXPECT_TRUE(report.plan_built);
  EXPECT_EQ(rig.world->recording.presented, 2);
}

// The frame's size step on the recording fake. A zero side is refused with a
// warning and changes nothing; an unchanged size configures nothing; a new
// size configures once under a new surface generation with the plan rebuilt;
// the rebuild after an out-of-date surface configures again at the size the
// surface has, keeping the generation and the plan.
TEST(FrameSequence, ResizeRefusesZeroSidesSkipsUnchangedSizesAndReconfigures) {
  struct Case {
    const char* what;
    std::uint32_t width, height;
    bool reconfigure;
    bool configures;
    std::uint32_t result_width, result_height;
    bool new_generation;
    bool warns;
  };
  const Case cases[] = {
      {"zero width", 0, 600, false, false, 800, 600, false, true},
      {"zero height", 640, 0, false, false, 800, 600, false, true},
      {"zero height, rebuild asked", 640, 0, true, false, 800, 600, false, true},
      {"unchanged", 800, 600, false, false, 800, 600, false, false},
      {"changed", 640, 480, false, true, 640, 480, true, false},
      {"rebuild after Outdated", 800, 600, true, true, 800, 600, false, false},
      {"rebuild asked, size changed", 1024, 768, true, true, 1024, 768, true, false},
  };
  log::Capture capture("daxo::quorrel_renderer::runtime=warn");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameRendererOptions options;
    options.metrics_enabled = true;
    FakeFrameRig rig(800, 600, std::move(options));
    ASSERT_TRUE(rig.renderer);
    FrameRenderer& r = rig.r();
    qc::SceneBatch b = batch(1);
    set_rects(b, {fill(0, 0, 1, 1)});
    const auto published = frame_of({b});
    if (c.reconfigure) {
      // The worker's case: the acquire reports the swapchain out of date.
      rig.world->config.acquire_script = {gpu::AcquireStatus::Outdated};
      ASSERT_EQ(run_frame(r, published).acquire_status, gpu::AcquireStatus::Outdated);
    } else {
      ASSERT_EQ(run_frame(r, published).outcome, FrameOutcome::Presented);
    }
    ASSERT_FALSE(r.scene.plan_stale);
    const std::size_t configures = rig.world->recording.configurations.size();
    const std::uint64_t generation = r.scene.surface_generation;
    const std::uint64_t resizes = r.counters.surface_resizes;
    capture.clear();

    ASSERT_TRUE(frame_renderer_fit(r, c.width, c.height, c.reconfigure).ok());
    ASSERT_EQ(rig.world->recording.configurations.size(), configures + (c.configures ? 1 : 0));
    if (c.configures) {
      EXPECT_EQ(rig.world->recording.configurations.back().width, c.result_width);
      EXPECT_EQ(rig.world->recording.configurations.back().height, c.result_height);
    }
    EXPECT_EQ(r.width(), c.result_width);
    EXPECT_EQ(r.height(), c.result_height);
    EXPECT_EQ(r.gpu->surface_config.width, c.result_width);
    EXPECT_EQ(r.gpu->surface_config.height, c.result_height);
    EXPECT_EQ(r.scene.surface_generation != generation, c.new_generation);
    EXPECT_EQ(r.scene.plan_stale, c.new_generation);
    EXPECT_EQ(r.counters.surface_resizes, resizes + (c.new_generation ? 1 : 0));
    if (c.warns) {
      const auto lines = capture.lines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find("ignoring zero-sized renderer resize request; keeping 800x600"), std::string::npos)
          << lines[0];
    } else {
      EXPECT_TRUE(capture.lines().empty());
    }
    // The next frame presents at the resulting size.
    ASSERT_EQ(run_frame(r, published).outcome, FrameOutcome::Presented);
    EXPECT_EQ(r.width(), c.result_width);
  }
}

TEST(FrameSequence, SparePoolReleaseAndCleanUpPoll) {
  FakeFrameRig rig;
  std::vector<qc::SceneBatch> many;
  for (std::uint64_t id = 1; id <= 4; ++id) {
    qc::SceneBatch b = batch(id);
    add_mesh_triangle(b);
    many.push_back(b);
  }
  run_frame(rig.r(), frame_of(many));
  // Three batches leave: their records are parked, not dropped.
  run_frame(rig.r(), frame_of({many[0]}));
  EXPECT_EQ(rig.r().scene.mesh.spare_batch_pool.size(), 3u);

  // The clean-up poll after a frame runs only when resources changed, and
  // at most once per 250 ms: too early, the flag stays for a later frame.
  static std::chrono::steady_clock::time_point clock_now{};
  clock_now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  rig.r().upkeep_clock = [] { return clock_now; };
  rig.r().last_poll = clock_now;
  rig.r().options.metrics_enabled = true;
  rig.r().plan_resources_changed = true;
  clock_now += std::chrono::milliseconds(200);
  EXPECT_FALSE(resource_cleanup_poll(rig.r()).has_value());
  EXPECT_TRUE(rig.r().resources_changed());
  clock_now += std::chrono::milliseconds(50);
  auto polled = resource_cleanup_poll(rig.r());
  ASSERT_TRUE(polled.has_value());
  EXPECT_EQ(*polled, std::chrono::nanoseconds(0));  // the fake clock stood still
  EXPECT_FALSE(rig.r().resources_changed());
  EXPECT_FALSE(resource_cleanup_poll(rig.r()).has_value());
  // A clock that went back does not poll either.
  rig.r().plan_resources_changed = true;
  clock_now -= std::chrono::seconds(1);
  EXPECT_FALSE(resource_cleanup_poll(rig.r()).has_value());
  clock_now += std::chrono::seconds(2);

  rig.world->pending_submissions = 5;
  EXPECT_EQ(release_spare_pool(rig.r()), std::chrono::nanoseconds(0));
  EXPECT_TRUE(rig.r().scene.mesh.spare_batch_pool.empty());
  EXPECT_EQ(rig.world->pending_submissions, 3u);  // two drain polls
  EXPECT_FALSE(rig.r().resources_changed());
  EXPECT_EQ(rig.r().counters.transient_resource_reclaims, 3u);
  EXPECT_NE(renderer_activity_line(rig.r()).find(" transient_resource_reclaims=3"), std::string::npos);
  // An empty pool still polls the configured number of times.
  release_spare_pool(rig.r());
  EXPECT_EQ(rig.world->pending_submissions, 1u);
  EXPECT_EQ(rig.r().counters.transient_resource_reclaims, 3u);
  EXPECT_EQ(poll_probe(rig.r()).result, "Ok(QueueEmpty)");
}

// A frame in phases: its texture handed to the caller unpresented, or
// abandoned (dropped unpresented) after the submission; either way the plan
// stays for the next frame, which reuses it.
TEST(FrameSequence, PhasesHandOffOrAbandonTheTextureAndKeepThePlan) {
  FakeFrameRig rig;
  FrameRenderer& r = rig.r();
  qc::SceneBatch b = batch(1);
  set_rects(b, {fill(0, 0, 1, 1)});
  const auto published = frame_of({b});

  FrameWork handed;
  frame_prepare(r, published, handed);
  EXPECT_TRUE(handed.report.plan_built);
  ASSERT_TRUE(frame_acquire(r, handed));
  frame_encode_submit(r, handed);
  std::shared_ptr<gpu::SurfaceTexture> texture = frame_hand_off(handed);
  ASSERT_TRUE(texture);
  EXPECT_EQ(frame_finish(r, handed).outcome, FrameOutcome::HandedOff);
  EXPECT_EQ(FakeFrameRig::count_of(rig.new_calls(), "submit"), 1u);
  EXPECT_EQ(rig.world->recording.presented, 0);
  texture->present();  // by the caller, on its own thread
  EXPECT_EQ(rig.world->recording.presented, 1);

  FrameWork abandoned;
  frame_prepare(r, published, abandoned);
  EXPECT_FALSE(abandoned.report.plan_built);
  ASSERT_TRUE(frame_acquire(r, abandoned));
  frame_encode_submit(r, abandoned);
  frame_abandon(abandoned);
  EXPECT_EQ(frame_finish(r, abandoned).outcome, FrameOutcome::Superseded);
  EXPECT_EQ(rig.world->recording.presented, 1);
  EXPECT_EQ(rig.world->recording.dropped, 1);
  ASSERT_TRUE(r.stored_plan);

  // Superseded before the acquisition: no texture is taken at all.
  FrameWork early;
  frame_prepare(r, published, early);
  frame_abandon(early);
  EXPECT_EQ(frame_finish(r, early).outcome, FrameOutcome::Superseded);
  EXPECT_EQ(rig.world->recording.dropped, 1);

  const FrameReport report = run_frame(r, published);
  EXPECT_EQ(report.outcome, FrameOutcome::Presented);
  EXPECT_FALSE(report.plan_built);
  EXPECT_EQ(rig.world->recording.presented, 2);
}

std::vector<std::string>& phase_lines() {
  static std::vector<std::string> lines;
  return lines;
}

// The probe polls and the phase lines: with the poll probe (metrics on) a
// new plan is probed before and after its preparation and the submission
// after it; a slow submission (threshold 0: every one) also after the
// present. A reused plan has no preparation probes and no probe line.
TEST(FrameSequence, ProbePollsAndPhaseLinesFollowTheirSwitches) {
  FrameRendererOptions options;
  options.metrics_enabled = true;
  options.cleanup_poll = false;
  options.poll_probe = true;
  options.slow_submit_poll = true;
  options.slow_submit_poll_threshold = std::chrono::nanoseconds(0);
  options.phase_log_threshold = std::chrono::nanoseconds(0);
  FakeFrameRig rig(800, 600, std::move(options));
  ASSERT_TRUE(rig.renderer);
  FrameRenderer& r = rig.r();
  log::set_filter("daxo::quorrel_renderer::runtime=info");
  phase_lines().clear();
  log::set_sink([](std::string_view line) { phase_lines().emplace_back(line); });
  auto lines_with = [](const std::string& text) {
    std::size_t n = 0;
    for (const auto& l : phase_lines()) n += l.find(text) != std::string::npos;
    return n;
  };
  qc::SceneBatch b = batch(1);
  set_rects(b, {fill(0, 0, 1, 1)});
  const auto published = frame_of({b});

  rig.world->pending_submissions = 100;
  ASSERT_EQ(run_frame(r, published).outcome, FrameOutcome::Presented);
  // The frame's submission adds one; each poll takes one.
  EXPECT_EQ(rig.world->pending_submissions, 97u) << "pre- and post-prepare, post-submit, post-present";
  EXPECT_EQ(lines_with("render phases: total="), 1u);
  EXPECT_EQ(lines_with(" present_mode="), 2u);
  EXPECT_EQ(lines_with("render poll probe: pre_prepare="), 1u);
  EXPECT_EQ(lines_with("status=Ok(WorkPending) post_prepare="), 1u);
  EXPECT_EQ(lines_with("slow submit poll probe: submit="), 1u);

  ASSERT_EQ(run_frame(r, published).outcome, FrameOutcome::Presented);
  EXPECT_EQ(rig.world->pending_submissions, 96u) << "a reused plan: post-submit and post-present only";
  EXPECT_EQ(lines_with("render poll probe:"), 1u);
  EXPECT_EQ(lines_with("slow submit poll probe:"), 2u);

  // Both switches off: no probe polls, no probe lines.
  r.options.poll_probe = false;
  r.options.slow_submit_poll = false;
  r.scene.plan_stale = true;
  ASSERT_EQ(run_frame(r, published).outcome, FrameOutcome::Presented);
  EXPECT_EQ(rig.world->pending_submissions, 97u);
  EXPECT_EQ(lines_with("probe"), 3u);
  EXPECT_EQ(lines_with("render phases:"), 3u);
  log::set_sink(nullptr);
  log::set_filter("off");
}

// Release epochs and the interactive-resize flag, step by step: which
// present pair the surface is configured with, how often the spare pool is
// drained (two polls per drain) and the surface-pressure counter.
TEST(FrameSequence, ReleaseEpochsAndResizeModeSwitchPresentPairsAndDrain) {
  FakeFrameRig rig;
  FrameRenderer& r = rig.r();
  r.options.metrics_enabled = true;
  r.options.resource_drain_polls = 2;
  r.gpu->balanced_present_mode = gpu::PresentMode::Fifo;
  r.gpu->balanced_frame_latency = 2;
  r.gpu->interactive_present_mode = gpu::PresentMode::Mailbox;
  r.gpu->interactive_frame_latency = 1;
  r.gpu->surface_config.present_mode = gpu::PresentMode::Fifo;
  r.gpu->surface_config.desired_maximum_frame_latency = 2;
  struct Step {
    const char* name;
    std::uint64_t epoch;
    bool resize;
    bool zero_size;
    std::size_t configures;
    std::uint64_t drains;
    gpu::PresentMode mode;
    std::uint64_t recoveries;
  };
  using PM = gpu::PresentMode;
  const std::vector<Step> steps = {
      {"unchanged", 0, false, false, 0, 0, PM::Fifo, 0},
      {"resize starts", 0, true, false, 1, 0, PM::Mailbox, 0},
      {"resize goes on", 0, true, false, 0, 0, PM::Mailbox, 0},
      {"epoch during a resize: leave, drain twice, enter again", 1, true, false, 2, 2, PM::Mailbox, 1},
      {"resize ends", 1, false, false, 1, 1, PM::Fifo, 1},
      {"epoch outside a resize", 2, false, false, 0, 1, PM::Fifo, 2},
      {"resize on a surface without size: recorded, not configured", 2, true, true, 0, 0, PM::Mailbox, 2},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    if (st.zero_size) r.gpu->width = 0;
    const std::size_t configures = rig.world->recording.configurations.size();
    const std::uint64_t polls = r.counters.resource_drain_polls;
    ASSERT_TRUE(frame_apply_surface_pressure(r, st.epoch, st.resize).ok());
    EXPECT_EQ(rig.world->recording.configurations.size() - configures, st.configures);
    EXPECT_EQ((r.counters.resource_drain_polls - polls) / 2, st.drains);
    EXPECT_EQ(r.gpu->surface_config.present_mode, st.mode);
    EXPECT_EQ(r.gpu->surface_config.desired_maximum_frame_latency, st.mode == PM::Fifo ? 2u : 1u);
    if (st.configures > 0) {
      EXPECT_EQ(rig.world->recording.configurations.back().present_mode, st.mode);
    }
    EXPECT_EQ(r.resize_mode, st.resize);
    EXPECT_EQ(r.counters.surface_pressure_recoveries, st.recoveries);
  }
  EXPECT_NE(renderer_activity_line(r).find(" surface_pressure_recoveries=2 "), std::string::npos);
  // Metrics off: the epoch still drains, the counter stays.
  r.options.metrics_enabled = false;
  ASSERT_TRUE(frame_apply_surface_pressure(r, 3, true).ok());
  EXPECT_EQ(r.counters.surface_pressure_recoveries, 2u);
  EXPECT_EQ(r.last_release_epoch, 3u);
}

TEST(FrameSequence, InstanceBufferThatCannotGrowIsNeitherOverwrittenNorOverread) {
  FakeFrameRig rig;
  auto refusing = std::make_shared<retained::testing::SwitchableDevice>(rig.r().gpu->device);
  rig.r().gpu->device = refusing;
  refusing->refuse_buffers = true;
  qc::SceneBatch b = batch(1);
  set_rects(b, {fill(-0.5f, 0, 0.1f, 0.1f), fill(0, 0, 0.1f, 0.1f), fill(0.5f, 0, 0.1f, 0.1f)});
  const FrameReport report = run_frame(rig.r(), frame_of({b}));
  EXPECT_EQ(report.outcome, FrameOutcome::Presented);
  auto calls = rig.new_calls();
  // One 192-byte record fits the old buffer; the three-instance range is not drawn.
  EXPECT_EQ(FakeFrameRig::count_of(calls, "write_buffer daxo rounded rect instances 0 192"), 1u)
      << ::testing::PrintToString(calls);
  EXPECT_EQ(FakeFrameRig::count_of(calls, "draw "), 0u);
  EXPECT_EQ(rig.r().instance_buffers[static_cast<std::size_t>(InstanceBuffer::RoundedRect)].capacity, 1u);

  // Once the device can create buffers again, the next plan grows and draws.
  refusing->refuse_buffers = false;
  rig.r().scene.plan_stale = true;
  run_frame(rig.r(), frame_of({b}));
  calls = rig.new_calls();
  EXPECT_EQ(FakeFrameRig::count_of(calls, "draw 4 3 0 0"), 1u) << ::testing::PrintToString(calls);
}

// ----- text moved by translation only against a full rebuild ----------------------

// Glyph lines drawn, from the fixed layout's glyph ids (byte + 256 x line).
std::set<std::uint32_t> lines_drawn(const FrameRenderer& r) {
  std::set<std::uint32_t> lines;
  for (const auto& key : r.keys_drawn) lines.insert(key.glyph_id / 256);
  return lines;
}

// Ten lines of eight glyphs in a 200 px box whose top is at `top`, shown
// through a viewport of rows 100..160 (three lines), in a scrolled list.
qc::SceneBatch scrolled_text(float top, std::optional<std::array<float, 2>> band) {
  qc::SceneBatch b = batch(1);
  b.transform_chain = keys({qc::TransformKey::child_list(3, 0)});
  const qc::LayoutRect viewport{{0.0f, 1.0f - 2.0f * 130.0f / H}, {2.0f, 2.0f * 60.0f / H}};
  b.fallback_clip = qc::ClipShape::rect(viewport);
  b.content_clip = qc::ClipShape::rect(viewport);
  std::string text;
  for (int line = 0; line < 10; ++line) text += "abcdefgh";
  qc::PaintText item = text_px(text, 100, top, 300, 200, W, H);
  item.vertical_clip = band;
  set_texts(b, {item});
  return b;
}

void expect_translation_matches_rebuild(std::optional<std::array<float, 2>> band_before,
                                        std::optional<std::array<float, 2>> band_after) {
  // Translation only: painted at top 100, then scrolled up by 60 px.
  FakeFrameRig moved;
  const auto first = frame_of({scrolled_text(100, band_before)});
  run_frame(moved.r(), first);
  const auto key = qc::TransformKey::child_list(3, 0);
  const FrameReport report =
      run_frame(moved.r(), translated(first, key, {0.0f, 2.0f * 60.0f / H}, {0.0f, -60.0f}));
  ASSERT_FALSE(report.plan_built);

  // Full rebuild: painted at top 40 in the first place.
  FakeFrameRig rebuilt;
  run_frame(rebuilt.r(), frame_of({scrolled_text(40, band_after)}));

  // Lines 3 to 5 are now in the viewport; neither may miss them.
  const std::set<std::uint32_t> in_view = {3, 4, 5};
  const auto moved_lines = lines_drawn(moved.r());
  const auto rebuilt_lines = lines_drawn(rebuilt.r());
  for (std::uint32_t line : in_view) {
    EXPECT_TRUE(rebuilt_lines.contains(line)) << "rebuild misses line " << line;
    EXPECT_TRUE(moved_lines.contains(line)) << "translation misses line " << line;
  }
}

TEST(TextUnderTranslation, LabelScrolledByTranslationDrawsTheLinesMovedIntoView) {
  // A label has no vertical band: its culling box moves with the text.
  expect_translation_matches_rebuild(std::nullopt, std::nullopt);
}

// Text inputs and the editor paint a vertical band (the lines visible when
// painted). A translation moves the text without a new composition, so a band
// baked into the batch's culling would leave the lines scrolled into view out.
TEST(TextUnderTranslation, BandedTextScrolledByTranslationDrawsTheLinesMovedIntoView) {
  expect_translation_matches_rebuild(std::array<float, 2>{0.0f, 60.0f}, std::array<float, 2>{60.0f, 120.0f});
}

}  // namespace
}  // namespace daxo::frame
