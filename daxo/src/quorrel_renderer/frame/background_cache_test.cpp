#include "quorrel_renderer/frame/background_cache.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <optional>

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
  logo.fallback_clip = qc::ClipShape::rect({{0.0f, 0.0f}, {0.5f, 0.5f}});  // the widget's rectangle
  set_rects(logo, {fill(0.01f * static_cast<float>(frame), 0, 0.2f, 0.2f), fill(0, 0.3f, 0.1f, 0.1f)});
  out.push_back(logo);
  qc::SceneBatch caption = batch(60, 0, 60);
  caption.fallback_clip = qc::ClipShape::rect({{0.0f, -0.8f}, {1.0f, 0.1f}});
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

// The scissor of a "set_scissor x y w h" line.
ScissorRect scissor_of(const std::string& line) {
  ScissorRect s;
  std::sscanf(line.c_str(), "set_scissor %u %u %u %u", &s.x, &s.y, &s.width, &s.height);
  return s;
}

std::string scissor_line(const ScissorRect& s) {
  return "set_scissor " + std::to_string(s.x) + " " + std::to_string(s.y) + " " + std::to_string(s.width) + " " +
         std::to_string(s.height);
}

// Partial redraw equals full redraw: on a page that does not scroll, the
// second frame of an animation draws the whole frame into the cache's
// texture; later frames clear only the damaged rectangle (the animated
// widget's old and new extent), draw again exactly the draws of a full
// redraw that touch it, each scissored to it, and copy the texture onto the
// surface. The rest of the window is not drawn again.
TEST(BackgroundCache, AnAnimatedWidgetRedrawsOnlyItsDamagedRectangle) {
  FakeFrameRig rig;  // 800 x 600
  EXPECT_EQ(run_frame(rig.r(), frame_of(animated_page(0))).background.mode, BackgroundMode::Off);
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
  EXPECT_TRUE(report.background.whole_frame);
  auto calls = rig.new_calls();
  EXPECT_EQ(FakeFrameRig::count_of(calls, "create_texture daxo stationary scroll background"), 1u);
  EXPECT_EQ(FakeFrameRig::starting_with(calls, "begin_pass"),
            (std::vector<std::string>{"begin_pass daxo frame render pass bgra8unorm-srgb clear"}));
  EXPECT_EQ(FakeFrameRig::count_of(calls, "copy_texture daxo stationary scroll background"), 1u);
  EXPECT_EQ(draws_in_passes(calls), full_draws(1));

  for (int k = 2; k < 5; ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    report = run_frame(rig.r(), frame_of(animated_page(k)));
    ASSERT_EQ(report.background.mode, BackgroundMode::Damage);
    const ScissorRect damage = report.background.damage;
    // The widget's rectangle (its clip): 200 x 150 of 800 x 600.
    EXPECT_EQ(damage, (ScissorRect{300, 225, 200, 150}));
    EXPECT_LT(std::uint64_t{damage.width} * damage.height, 800u * 600u / 8u);
    calls = rig.new_calls();
    EXPECT_EQ(FakeFrameRig::starting_with(calls, "begin_pass"),
              (std::vector<std::string>{"begin_pass daxo frame render pass bgra8unorm-srgb load"}));
    EXPECT_EQ(FakeFrameRig::starting_with(calls, "clear_rect"),
              (std::vector<std::string>{"clear_rect " + std::to_string(damage.x) + " " + std::to_string(damage.y) +
                                        " " + std::to_string(damage.width) + " " + std::to_string(damage.height)}));
    EXPECT_EQ(FakeFrameRig::count_of(calls, "copy_texture daxo stationary scroll background"), 1u);
    EXPECT_EQ(FakeFrameRig::count_of(calls, "create_texture"), 0u);
    // The full redraw's draws that touch the damaged rectangle, scissored to it.
    std::vector<std::string> expected;
    for (const std::string& d : full_draws(k)) {
      const std::size_t bar = d.find(" | ");
      const ScissorRect cut = scissor_intersection(scissor_of(d.substr(0, bar)), damage);
      if (cut.width > 0 && cut.height > 0) expected.push_back(scissor_line(cut) + d.substr(bar));
    }
    EXPECT_EQ(draws_in_passes(calls), expected);
    EXPECT_LT(expected.size(), full_draws(k).size());  // the caption lies outside: not drawn again
  }

  // Nothing changed: no draw, only the copy.
  report = run_frame(rig.r(), frame_of(animated_page(4)));
  EXPECT_EQ(report.background.mode, BackgroundMode::Damage);
  EXPECT_EQ(report.background.damage.width, 0u);
  calls = rig.new_calls();
  EXPECT_EQ(FakeFrameRig::count_of(calls, "draw"), 0u);
  EXPECT_EQ(FakeFrameRig::count_of(calls, "copy_texture daxo stationary scroll background"), 1u);

  // A change that covers most of the window draws the whole frame again.
  std::vector<qc::SceneBatch> page = animated_page(5);
  page[0].content_signature += 1;
  set_rects(page[0], {fill(0, 0, 2.0f, 2.0f)});
  EXPECT_EQ(run_frame(rig.r(), frame_of(page)).background.mode, BackgroundMode::Render);
  // So does a new clear colour, and a batch more (the batches' order changed).
  retained::PublishedFrame f = frame_of(animated_page(6));
  f.clear_colour = {0.5f, 0.5f, 0.5f};
  EXPECT_EQ(run_frame(rig.r(), f).background.mode, BackgroundMode::Render);
  page = animated_page(7);
  qc::SceneBatch extra = batch(70, 0, 70);
  set_rects(extra, {fill(0.5f, 0.5f, 0.1f, 0.1f)});
  page.push_back(extra);
  f = frame_of(page);
  f.clear_colour = {0.5f, 0.5f, 0.5f};
  EXPECT_EQ(run_frame(rig.r(), f).background.mode, BackgroundMode::Render);
}

// The surface hands out a texture of another size than the cache's (the
// window changed size before the renderer heard of it): the frame is drawn
// straight onto the surface, never copied past the smaller image, and the
// cache is made again at the surface's size.
TEST(BackgroundCache, ASurfaceOfAnotherSizeIsDrawnDirectlyAndNeverCopiedOnto) {
  FakeFrameRig rig;  // 800 x 600
  run_frame(rig.r(), frame_of(animated_page(0)));
  ASSERT_EQ(run_frame(rig.r(), frame_of(animated_page(1))).background.mode, BackgroundMode::Render);
  ASSERT_EQ(run_frame(rig.r(), frame_of(animated_page(2))).background.mode, BackgroundMode::Damage);
  rig.new_calls();

  gpu::SurfaceConfiguration smaller = rig.r().gpu->surface_config;
  smaller.width = 317;
  smaller.height = 213;
  ASSERT_TRUE(rig.r().gpu->surface->configure(*rig.r().gpu->device, smaller).ok());
  run_frame(rig.r(), frame_of(animated_page(3)));
  auto calls = rig.new_calls();
  EXPECT_EQ(FakeFrameRig::count_of(calls, "copy_texture"), 0u);
  EXPECT_GT(FakeFrameRig::count_of(calls, "draw"), 0u);
  EXPECT_FALSE(rig.r().background->texture);

  // Told of the size, the renderer caches again, at the new size.
  ASSERT_TRUE(frame_renderer_resize(rig.r(), 317, 213));
  run_frame(rig.r(), frame_of(animated_page(4)));
  run_frame(rig.r(), frame_of(animated_page(5)));
  ASSERT_TRUE(rig.r().background->texture);
  EXPECT_EQ(rig.r().background->texture->descriptor().size.width, 317u);
  EXPECT_EQ(rig.r().background->texture->descriptor().size.height, 213u);
}

// A frame that was never drawn (the surface could not be acquired) leaves
// the texture as it was: the next frame's damage is counted from what the
// texture holds, not from the frame that was skipped.
TEST(BackgroundCache, DamageCountsFromWhatTheTextureHolds) {
  FakeFrameRig rig;
  run_frame(rig.r(), frame_of(animated_page(0)));
  run_frame(rig.r(), frame_of(animated_page(1)));  // whole frame into the texture
  const ScissorRect one_step = run_frame(rig.r(), frame_of(animated_page(2))).background.damage;
  rig.world->config.acquire_script.push_back(gpu::AcquireStatus::Timeout);
  EXPECT_EQ(run_frame(rig.r(), frame_of(animated_page(6))).outcome, FrameOutcome::SurfaceUnavailable);
  const FrameReport report = run_frame(rig.r(), frame_of(animated_page(7)));
  ASSERT_EQ(report.background.mode, BackgroundMode::Damage);
  EXPECT_EQ(report.background.damage, one_step);
}

// The draws of frame `k` of the animated page drawn whole by a renderer
// that never saw the page, and those of them that touch `damage`,
// scissored to it.
std::vector<std::string> fresh_draws(int k) {
  FakeFrameRig fresh;
  EXPECT_EQ(run_frame(fresh.r(), frame_of(animated_page(k))).background.mode, BackgroundMode::Off);
  return draws_in_passes(fresh.new_calls());
}

std::vector<std::string> draws_cut_to(const std::vector<std::string>& draws, const ScissorRect& damage) {
  std::vector<std::string> out;
  for (const std::string& d : draws) {
    const std::size_t bar = d.find(" | ");
    const ScissorRect cut = scissor_intersection(scissor_of(d.substr(0, bar)), damage);
    if (cut.width > 0 && cut.height > 0) out.push_back(scissor_line(cut) + d.substr(bar));
  }
  return out;
}

using Damage = std::optional<std::array<std::uint32_t, 4>>;

// A surface whose one image keeps what was drawn into it is the frame's
// texture: the damaged rectangle is drawn straight onto it and nothing is
// copied or made; the present is told the rectangle. An image that is not
// the one the last frame drew into (the surface was configured again) or a
// surface that stops keeping its contents gets the whole frame, and the
// latter caches in a texture of its own again.
TEST(BackgroundCache, ASurfaceThatKeepsItsPictureIsDrawnOnlyWhereItChanged) {
  FakeFrameRig rig;  // 800 x 600
  rig.world->config.surface_keeps_contents = true;
  auto& presented = rig.world->recording.presented_damage;
  EXPECT_EQ(run_frame(rig.r(), frame_of(animated_page(0))).background.mode, BackgroundMode::Off);
  rig.new_calls();
  FrameReport report = run_frame(rig.r(), frame_of(animated_page(1)));
  EXPECT_EQ(report.background.mode, BackgroundMode::Render);
  auto calls = rig.new_calls();
  EXPECT_EQ(FakeFrameRig::count_of(calls, "create_texture"), 0u);
  EXPECT_EQ(FakeFrameRig::count_of(calls, "copy_texture"), 0u);
  EXPECT_EQ(FakeFrameRig::starting_with(calls, "begin_pass"),
            (std::vector<std::string>{"begin_pass daxo frame render pass bgra8unorm-srgb clear"}));
  EXPECT_EQ(draws_in_passes(calls), fresh_draws(1));
  EXPECT_FALSE(rig.r().background->texture);
  ASSERT_EQ(presented.size(), 2u);
  EXPECT_EQ(presented.back(), Damage{}) << "a whole frame sends everything";

  for (int k = 2; k < 5; ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    report = run_frame(rig.r(), frame_of(animated_page(k)));
    ASSERT_EQ(report.background.mode, BackgroundMode::Damage);
    const ScissorRect damage = report.background.damage;
    EXPECT_EQ(damage, (ScissorRect{300, 225, 200, 150}));
    calls = rig.new_calls();
    EXPECT_EQ(FakeFrameRig::starting_with(calls, "begin_pass"),
              (std::vector<std::string>{"begin_pass daxo frame render pass bgra8unorm-srgb load"}));
    EXPECT_EQ(FakeFrameRig::starting_with(calls, "clear_rect"),
              (std::vector<std::string>{"clear_rect 300 225 200 150"}));
    EXPECT_EQ(FakeFrameRig::count_of(calls, "copy_texture"), 0u);
    EXPECT_EQ(FakeFrameRig::count_of(calls, "create_texture"), 0u);
    EXPECT_EQ(draws_in_passes(calls), draws_cut_to(fresh_draws(k), damage));
    EXPECT_EQ(presented.back(), (Damage{{300, 225, 200, 150}}));
  }

  // Nothing changed: no pass at all, an empty damage.
  EXPECT_EQ(run_frame(rig.r(), frame_of(animated_page(4))).background.mode, BackgroundMode::Damage);
  calls = rig.new_calls();
  EXPECT_EQ(FakeFrameRig::count_of(calls, "begin_pass"), 0u);
  EXPECT_EQ(FakeFrameRig::count_of(calls, "copy_texture"), 0u);
  EXPECT_EQ(presented.back(), (Damage{{0, 0, 0, 0}}));

  // Configured again: a new image, which holds nothing of the last frame.
  ASSERT_TRUE(frame_renderer_reconfigure(rig.r()));
  rig.new_calls();
  report = run_frame(rig.r(), frame_of(animated_page(5)));
  EXPECT_EQ(report.background.mode, BackgroundMode::Render);
  calls = rig.new_calls();
  EXPECT_EQ(FakeFrameRig::starting_with(calls, "begin_pass"),
            (std::vector<std::string>{"begin_pass daxo frame render pass bgra8unorm-srgb clear"}));
  EXPECT_EQ(draws_in_passes(calls), fresh_draws(5));
  EXPECT_EQ(presented.back(), Damage{});
  EXPECT_EQ(run_frame(rig.r(), frame_of(animated_page(6))).background.mode, BackgroundMode::Damage);

  // The surface no longer keeps its picture: the whole frame onto it, then
  // a texture of the cache's own and the copy, as for a swapchain.
  rig.world->config.surface_keeps_contents = false;
  rig.new_calls();
  EXPECT_EQ(run_frame(rig.r(), frame_of(animated_page(7))).background.mode, BackgroundMode::Render);
  calls = rig.new_calls();
  EXPECT_EQ(FakeFrameRig::count_of(calls, "copy_texture"), 0u);
  EXPECT_EQ(draws_in_passes(calls), fresh_draws(7));
  EXPECT_EQ(presented.back(), Damage{});
  EXPECT_EQ(run_frame(rig.r(), frame_of(animated_page(8))).background.mode, BackgroundMode::Render);
  calls = rig.new_calls();
  EXPECT_EQ(FakeFrameRig::count_of(calls, "create_texture daxo stationary scroll background"), 1u);
  EXPECT_EQ(FakeFrameRig::count_of(calls, "copy_texture daxo stationary scroll background"), 1u);
  EXPECT_EQ(run_frame(rig.r(), frame_of(animated_page(9))).background.mode, BackgroundMode::Damage);
  EXPECT_EQ(FakeFrameRig::count_of(rig.new_calls(), "copy_texture daxo stationary scroll background"), 1u);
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
