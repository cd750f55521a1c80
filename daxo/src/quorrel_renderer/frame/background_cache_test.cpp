#include "quorrel_renderer/frame/background_cache.hpp"

#include <gtest/gtest.h>

#include "quorrel_renderer/frame/frame_test_support.hpp"

namespace daxo::frame {
namespace {

using namespace daxo::frame::testing;

const qc::TransformKey kList = qc::TransformKey::child_list(9, 0);
const qc::TransformKey kWidget = qc::TransformKey::widget(9);

// `stationary` batches of one fill each (separate spans, so one command
// each) followed by a scrolled list row that moves with kList.
std::vector<qc::SceneBatch> scroll_scene(int stationary) {
  std::vector<qc::SceneBatch> out;
  for (int i = 0; i < stationary; ++i) {
    qc::SceneBatch b = batch(static_cast<std::uint64_t>(i + 1), 0, static_cast<std::uint64_t>(i));
    set_rects(b, {fill(0, 0, 0.1f * static_cast<float>(i + 1), 0.1f)});
    out.push_back(b);
  }
  qc::SceneBatch row = batch(100, 0, 1000);
  row.transform_chain = keys({kList, kWidget});
  set_rects(row, {fill(0, 0.5f, 1, 0.1f)});
  out.push_back(row);
  return out;
}

struct Scroller {
  FakeFrameRig& rig;
  retained::PublishedFrame frame;
  FrameReport step(float dy) {
    frame = translated(frame, kList, {0.0f, dy}, {0.0f, -dy * 300.0f});
    return run_frame(rig.r(), frame);
  }
};

TEST(BackgroundCache, EightStationaryCommandsAreCachedAndReusedWhileScrolling) {
  FakeFrameRig rig;
  Scroller s{rig, frame_of(scroll_scene(8))};
  EXPECT_EQ(run_frame(rig.r(), s.frame).background.mode, BackgroundMode::Off);  // nothing moved yet

  // The first scroll renders the prefix into the cache, then copies it.
  rig.new_calls();
  FrameReport report = s.step(0.01f);
  EXPECT_EQ(report.background.mode, BackgroundMode::Render);
  EXPECT_EQ(report.background.prefix, 8u);
  auto calls = rig.new_calls();
  EXPECT_EQ(FakeFrameRig::count_of(calls, "create_texture daxo stationary scroll background"), 1u);
  EXPECT_EQ(FakeFrameRig::starting_with(calls, "begin_pass"),
            (std::vector<std::string>{"begin_pass daxo frame render pass bgra8unorm-srgb clear",
                                      "begin_pass daxo frame render pass bgra8unorm-srgb load"}));
  EXPECT_EQ(FakeFrameRig::count_of(calls, "copy_texture daxo stationary scroll background"), 1u);
  EXPECT_EQ(rig.r().background->state, BackgroundState::Valid);

  // Further scrolling: the prefix is unchanged; one copy and only the row drawn.
  for (int frame = 0; frame < 3; ++frame) {
    report = s.step(0.01f);
    EXPECT_EQ(report.background.mode, BackgroundMode::Reuse);
    calls = rig.new_calls();
    EXPECT_EQ(FakeFrameRig::starting_with(calls, "begin_pass"),
              (std::vector<std::string>{"begin_pass daxo frame render pass bgra8unorm-srgb load"}));
    EXPECT_EQ(FakeFrameRig::count_of(calls, "draw "), 1u);
    EXPECT_EQ(FakeFrameRig::count_of(calls, "create_texture"), 0u);
  }
}

TEST(BackgroundCache, SevenCommandsAreNotWorthCachingAndDropTheTexture) {
  FakeFrameRig rig;
  Scroller s{rig, frame_of(scroll_scene(8))};
  run_frame(rig.r(), s.frame);
  s.step(0.01f);
  ASSERT_TRUE(rig.r().background->texture);

  // The same list behind only seven stationary commands.
  s.frame = frame_of(scroll_scene(7), 2);
  run_frame(rig.r(), s.frame);
  const FrameReport report = s.step(0.01f);
  EXPECT_EQ(report.background.mode, BackgroundMode::Off);
  EXPECT_FALSE(rig.r().background->texture);
  EXPECT_EQ(rig.r().background->state, BackgroundState::NoTexture);
}

TEST(BackgroundCache, KeyHashChangesRenderThePrefixOnceMore) {
  FakeFrameRig rig;
  Scroller s{rig, frame_of(scroll_scene(8))};
  run_frame(rig.r(), s.frame);
  s.step(0.01f);
  ASSERT_EQ(s.step(0.01f).background.mode, BackgroundMode::Reuse);

  // A new clear colour, then a new scene epoch with the same batches, then a
  // glyph atlas reset: each renders the prefix again once.
  s.frame.clear_colour = {0.5f, 0.5f, 0.5f};
  EXPECT_EQ(s.step(0.01f).background.mode, BackgroundMode::Render);
  EXPECT_EQ(s.step(0.01f).background.mode, BackgroundMode::Reuse);
  s.frame.scene_epoch = 2;
  EXPECT_EQ(s.step(0.01f).background.mode, BackgroundMode::Render);
  EXPECT_EQ(s.step(0.01f).background.mode, BackgroundMode::Reuse);
  glyph_atlas::PlanFlags flags;
  glyph_atlas::reset_glyph_atlas(rig.r().atlas, flags);
  rig.r().scene.plan_stale = true;
  EXPECT_EQ(s.step(0.01f).background.mode, BackgroundMode::Render);
  EXPECT_EQ(s.step(0.01f).background.mode, BackgroundMode::Reuse);
}

TEST(BackgroundCache, PendingImagesAndResizesTurnCachingOff) {
  FakeFrameRig rig;
  Scroller s{rig, frame_of(scroll_scene(8))};
  run_frame(rig.r(), s.frame);
  s.step(0.01f);
  ASSERT_TRUE(rig.r().background->texture);

  s.frame.non_resident_images =
      std::make_shared<const std::vector<std::uint64_t>>(std::vector<std::uint64_t>{4});
  EXPECT_EQ(s.step(0.01f).background.mode, BackgroundMode::Off);
  EXPECT_FALSE(rig.r().background->texture);

  s.frame.non_resident_images = std::make_shared<const std::vector<std::uint64_t>>();
  s.step(0.01f);
  ASSERT_TRUE(rig.r().background->texture);
  ASSERT_TRUE(frame_renderer_resize(rig.r(), 640, 480));
  // The resize drops the texture; the next frame renders a cache of the new size.
  EXPECT_EQ(run_frame(rig.r(), s.frame).background.mode, BackgroundMode::Render);
  ASSERT_TRUE(rig.r().background->texture);
  EXPECT_EQ(rig.r().background->texture->descriptor().size.width, 640u);
  EXPECT_EQ(s.step(0.01f).background.mode, BackgroundMode::Reuse);
}

TEST(BackgroundCache, TextureSizeLimitIsSixtyFourMebibytes) {
  for (const auto& [w, h, cached] : {std::tuple{4096u, 4096u, true}, std::tuple{4097u, 4096u, false}}) {
    FakeFrameRig rig(w, h);
    Scroller s{rig, frame_of(scroll_scene(8))};
    run_frame(rig.r(), s.frame);
    EXPECT_EQ(s.step(0.01f).background.mode == BackgroundMode::Render, cached) << w << "x" << h;
  }
}

TEST(BackgroundCache, KeysCompareTheirVariantAndUsedValues) {
  EXPECT_TRUE(
      background_key_eq(qc::TransformKey::widget(3), qc::TransformKey{qc::TransformTag::Widget, 3, 8, 9}));
  EXPECT_FALSE(background_key_eq(qc::TransformKey::widget(3), qc::TransformKey::child_list(3, 0)));
  EXPECT_FALSE(background_key_eq(qc::TransformKey::scoped_child_list(3, 1, 2),
                                 qc::TransformKey::scoped_child_list(3, 1, 4)));
}

}  // namespace
}  // namespace daxo::frame
