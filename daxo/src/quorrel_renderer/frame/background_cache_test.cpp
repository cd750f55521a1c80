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

// A page that does not scroll: a background and two cards, an animated
// widget (its content changes every frame, as the sign-in page's logo), and
// a caption drawn after it.
std::vector<qc::SceneBatch> animated_page(int frame) {
  std::vector<qc::SceneBatch> out;
  for (int i = 0; i < 3; ++i) {
    qc::SceneBatch b = batch(static_cast<std::uint64_t>(i + 1), 0, static_cast<std::uint64_t>(i));
    set_rects(b, {fill(0, 0, 2.0f - 0.5f * static_cast<float>(i), 1.0f)});
    out.push_back(b);
  }
  qc::SceneBatch logo = batch(50, 0, 50);
  logo.content_signature = 1000 + static_cast<std::uint64_t>(frame);
  set_rects(logo, {fill(0.01f * static_cast<float>(frame), 0, 0.2f, 0.2f), fill(0, 0.3f, 0.1f, 0.1f)});
  out.push_back(logo);
  qc::SceneBatch caption = batch(60, 0, 60);
  set_rects(caption, {fill(0, -0.8f, 1.0f, 0.1f)});
  out.push_back(caption);
  return out;
}

// Each draw of the recorded calls with the scissor it was drawn under and the
// pass it belongs to ("cache" for the background texture, "surface").
std::vector<std::string> draws_in_passes(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  std::string pass, scissor;
  for (const std::string& c : calls) {
    if (c.starts_with("begin_pass")) {
      scissor.clear();
    } else if (c.starts_with("set_scissor")) {
      scissor = c;
    } else if (c.starts_with("draw")) {
      out.push_back(scissor + " | " + c);
    }
  }
  return out;
}

// Partial redraw equals full redraw: the frames of an animation draw the
// cached prefix once and then only the animated widget and what lies above
// it, and the cached prefix and the redrawn rest are exactly the draws a full
// redraw of the same frame makes (the same instances under the same
// scissors, in the same order).
TEST(BackgroundCache, AnAnimatedWidgetRedrawsOnlyItselfAndWhatLiesAboveIt) {
  FakeFrameRig rig;
  EXPECT_EQ(run_frame(rig.r(), frame_of(animated_page(0))).background.mode, BackgroundMode::Off);  // all new
  rig.new_calls();

  // A full redraw of frame `k` by a renderer that never saw the page.
  auto full_draws = [](int k) {
    FakeFrameRig fresh;
    const FrameReport report = run_frame(fresh.r(), frame_of(animated_page(k)));
    EXPECT_EQ(report.background.mode, BackgroundMode::Off);
    return draws_in_passes(fresh.new_calls());
  };

  FrameReport report = run_frame(rig.r(), frame_of(animated_page(1)));
  EXPECT_EQ(report.background.mode, BackgroundMode::Render);
  EXPECT_EQ(report.background.prefix, 3u);  // the background and the cards
  auto calls = rig.new_calls();
  EXPECT_EQ(FakeFrameRig::starting_with(calls, "begin_pass"),
            (std::vector<std::string>{"begin_pass daxo frame render pass bgra8unorm-srgb clear",
                                      "begin_pass daxo frame render pass bgra8unorm-srgb load"}));
  const std::vector<std::string> rendered = draws_in_passes(calls);
  EXPECT_EQ(rendered, full_draws(1));
  ASSERT_EQ(rendered.size(), 5u);
  const std::vector<std::string> cached(rendered.begin(), rendered.begin() + 3);

  for (int k = 2; k < 5; ++k) {
    report = run_frame(rig.r(), frame_of(animated_page(k)));
    EXPECT_EQ(report.background.mode, BackgroundMode::Reuse) << "frame " << k;
    calls = rig.new_calls();
    EXPECT_EQ(FakeFrameRig::starting_with(calls, "begin_pass"),
              (std::vector<std::string>{"begin_pass daxo frame render pass bgra8unorm-srgb load"}));
    EXPECT_EQ(FakeFrameRig::count_of(calls, "copy_texture daxo stationary scroll background"), 1u);
    EXPECT_EQ(FakeFrameRig::count_of(calls, "create_texture"), 0u);
    std::vector<std::string> composed = cached;
    const std::vector<std::string> redrawn = draws_in_passes(calls);
    EXPECT_EQ(redrawn.size(), 2u);  // the widget and the caption only
    composed.insert(composed.end(), redrawn.begin(), redrawn.end());
    EXPECT_EQ(composed, full_draws(k)) << "frame " << k;
  }

  // A frame in which nothing changed keeps the cached prefix.
  EXPECT_EQ(run_frame(rig.r(), frame_of(animated_page(4))).background.mode, BackgroundMode::Reuse);

  // A change below the widget (a card) renders the prefix again, once.
  std::vector<qc::SceneBatch> page = animated_page(5);
  page[1].content_signature += 1;
  set_rects(page[1], {fill(0, 0.1f, 1.5f, 1.0f)});
  report = run_frame(rig.r(), frame_of(page));
  EXPECT_EQ(report.background.prefix, 1u);
  EXPECT_EQ(report.background.mode, BackgroundMode::Render);
  page = animated_page(6);
  page[1].content_signature += 1;
  set_rects(page[1], {fill(0, 0.1f, 1.5f, 1.0f)});
  report = run_frame(rig.r(), frame_of(page));
  EXPECT_EQ(report.background.prefix, 3u);
  EXPECT_EQ(report.background.mode, BackgroundMode::Render);  // a prefix of three commands again, new content
  page = animated_page(7);
  page[1].content_signature += 1;
  set_rects(page[1], {fill(0, 0.1f, 1.5f, 1.0f)});
  EXPECT_EQ(run_frame(rig.r(), frame_of(page)).background.mode, BackgroundMode::Reuse);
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
