// The retained scene fed by a real controller: a clipped scrolling list of
// text labels is scrolled by translation only, and the transform-only sync
// must end where a full rebuild of the moved scene ends.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_controller/scene_dump.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_renderer/retained/retained_scene.hpp"
#include "quorrel_renderer/retained/retained_test_support.hpp"

namespace daxo::retained {
namespace {

namespace qg = daxo::quorrel_glyph;
using testing::FakeGpu;

// The same 800 by 600 that make_scene passes to retained_scene_resize; keep the two in step.
constexpr qc::ViewportMetrics kMetrics{800.0f, 600.0f, 1.0f};

// Each label paints a fill over its whole box and one text with a highlighted run, so the compared
// batches carry both plain geometry and text.
class Label final : public qc::QuorrelWidget {
 public:
  explicit Label(std::string text) : text_(std::move(text)) {}
  qc::TypeId128 type_id() const override { return qc::widget_type_id<Label>(); }
  std::string_view type_name() const override { return "daxo::retained_tests::Label"; }
  qc::PaintList paint(const qc::LayoutRect& local, const qc::ViewportMetrics&) override {
    qc::PaintList l;
    l.rects.push_back(qc::plain_fill(0, 0, local.size.x, local.size.y, {0.9f, 0.9f, 0.9f, 1}));
    qc::PaintText t;
    t.text = text_;
    t.box = {-local.size.x / 2, local.size.y / 2, local.size.x, local.size.y};
    t.font_size = 14;
    t.line_height = 20;
    t.colour = 0xff000000u;
    qc::StyleRun highlight;
    highlight.start = 0;
    // The run covers the first three characters. The shortest texts used here, such as "row 0",
    // have five, so it stays within the text.
    highlight.end = 3;
    highlight.background = 0xff00ffffu;
    t.style_runs = {highlight};
    l.texts.push_back(std::move(t));
    return l;
  }

 private:
  std::string text_;
};

class Root final : public qc::QuorrelWidget {
 public:
  qc::TypeId128 type_id() const override { return qc::widget_type_id<Root>(); }
  std::string_view type_name() const override { return "daxo::retained_tests::Root"; }
  std::uint8_t render_class() const override { return qc::kCompositeContainer; }
};

qg::TextLayout one_line(const qg::TextLayoutRequest& r) {
  qg::TextLayout out;
  qg::TextLine line;
  line.end_byte = r.text.size();
  line.height = r.line_height;
  for (std::size_t i = 0; i < r.text.size(); ++i) {
    qg::PlacedGlyph g;
    g.start = i;
    g.end = i + 1;
    g.pen_x = 8.0f * static_cast<float>(i);
    g.advance = 8.0f;
    out.glyphs.push_back(g);
  }
  // Read after the loop, when the glyph count is final.
  line.end_glyph = out.glyphs.size();
  line.width = 8.0f * static_cast<float>(r.text.size());
  out.lines.push_back(line);
  out.height = r.line_height;
  return out;
}

RetainedScene make_scene(FakeGpu& gpu) {
  auto made =
      create_retained_scene(gpu.device, gpu.queue, gpu.transform_layout, one_line, RetainedSceneConfig{});
  // ASSERT macros need a function returning void, so this helper can only use EXPECT.
  EXPECT_TRUE(made.ok());
  RetainedScene scene = std::move(made).value();
  retained_scene_resize(scene, 800, 600);
  return scene;
}

TEST(ControllerSceneTest, ScrollByTranslationMatchesAFullRebuild) {
  qc::Controller c{kMetrics};
  qc::LayoutParams plain;
  const qc::WidgetId root =
      qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, plain, std::make_unique<Root>());
  qc::LayoutParams clip;
  clip.clip = true;
  const qc::WidgetId list = qc::controller_insert_widget(c, root, {{0, 0}, {1.5f, 1.0f}}, clip,
                                                         std::make_unique<qc::testing::TestScrollList>());
  // The rows step from 0.375 down to -1.375 and are 0.2 high. Together they span 1.95 against the
  // list's height of 1.0, so there is content to scroll.
  for (int i = 0; i < 8; ++i) {
    const float y = 0.375f - 0.25f * static_cast<float>(i);
    qc::controller_insert_widget(c, list, {{0, y}, {1.4f, 0.2f}}, plain,
                                 std::make_unique<Label>("row " + std::to_string(i)));
  }
  // A label outside the list stays where it is.
  qc::controller_insert_widget(c, root, {{0, 0.8f}, {1.0f, 0.2f}}, plain, std::make_unique<Label>("title"));

  FakeGpu gpu;
  RetainedScene scrolled = make_scene(gpu);
  qc::PublishedFrame previous;
  qc::publish_scene(previous, nullptr, c, qc::monotonic_now(), {1, 1, 1, 1});
  scene_sync(scrolled, published_frame_from(previous, 1));
  ASSERT_FALSE(scrolled.batches.empty());
  // Drops the calls recorded by the first sync, so the loop below looks only at those the scroll
  // caused.
  gpu.new_calls();

  qc::controller_scroll_by(c, list, 0.3f);
  qc::PublishedFrame moved;
  // Passing the previous frame lets the scroll be published as offsets against it, where the first
  // publish had nothing to refer to.
  qc::publish_scene(moved, &previous, c, qc::monotonic_now(), {1, 1, 1, 1});
  // Both conditions are needed for the test to mean anything: with a composed frame or without
  // offsets, the second sync would not take the translation path.
  ASSERT_FALSE(moved.composed);  // translations only
  ASSERT_FALSE(moved.transform_offsets.empty());
  scene_sync(scrolled, published_frame_from(moved, 1));
  // Only transform slots were written; batches, meshes and text stayed.
  for (const std::string& call : gpu.new_calls())
    EXPECT_EQ(call.rfind("write_buffer daxo retained transform table", 0), 0u) << call;

  // The reference: the moved scene with its offsets resolved, from scratch.
  FakeGpu gpu2;
  // A fresh scene has no retained state to reuse, so its sync has to build everything from the
  // batches it is given.
  RetainedScene rebuilt = make_scene(gpu2);
  PublishedFrame resolved = published_frame_from(moved, 1);
  resolved.batches =
      std::make_shared<const std::vector<qc::SceneBatch>>(qc::resolve_published_batches(moved));
  // The offsets are already resolved into the batches above; leaving them set would count the
  // scroll twice.
  resolved.transform_offsets.reset();
  scene_sync(rebuilt, resolved);

  // Fatal on mismatch, because the loop below uses one index for both scenes.
  ASSERT_EQ(scrolled.batches.size(), rebuilt.batches.size());
  // These counts keep the comparison from passing on scenes that hold no text or in which nothing
  // moved.
  std::size_t with_text = 0, moved_slots = 0;
  for (const RetainedBatch& a : scrolled.batches) {
    with_text += a.text_runs.size();
    if (scrolled.transforms.current_values[a.transform_slot].translation_ndc[1] != 0.0f) ++moved_slots;
  }
  EXPECT_GE(with_text, 9u);    // the eight rows and the title
  EXPECT_GE(moved_slots, 1u);  // the list's content moved
  for (std::size_t i = 0; i < scrolled.batches.size(); ++i) {
    const RetainedBatch& a = scrolled.batches[i];
    const RetainedBatch& b = rebuilt.batches[i];
    SCOPED_TRACE("batch " + std::to_string(i));
    ASSERT_EQ(a.vertices.size(), b.vertices.size());
    // Vertices must match byte for byte, with no tolerance: the scroll belongs in the transform
    // slot, and an offset that leaked into the mesh of either scene would show here.
    for (std::size_t v = 0; v < a.vertices.size(); ++v)
      EXPECT_EQ(std::memcmp(&a.vertices[v], &b.vertices[v], sizeof(a.vertices[v])), 0);
    ASSERT_EQ(a.text_runs.size(), b.text_runs.size());
    for (std::size_t t = 0; t < a.text_runs.size(); ++t) EXPECT_EQ(a.text_runs[t].runs, b.text_runs[t].runs);
    // Each scene looks up its own slot, so the test does not require both to hand out the same
    // slot numbers.
    const renderer::MeshTransform& ta = scrolled.transforms.current_values[a.transform_slot];
    const renderer::MeshTransform& tb = rebuilt.transforms.current_values[b.transform_slot];
    for (int k = 0; k < 2; ++k) {
      // The translations are reached by different arithmetic, hence a tolerance. Over a height of
      // 600 pixels spanning 2 units, 1e-5 is 0.003 pixel, well below a visible shift.
      EXPECT_NEAR(ta.translation_ndc[k], tb.translation_ndc[k], 1e-5);
      EXPECT_NEAR(ta.geometry_translation_pixels[k], tb.geometry_translation_pixels[k], 1e-2);
    }
    for (int k = 0; k < 4; ++k) {
      // A sync that moved the content but kept stale bounds or a stale clip rectangle would pass
      // the translation checks and fail here.
      EXPECT_NEAR(ta.viewport_bounds[k], tb.viewport_bounds[k], 1e-2);
      EXPECT_NEAR(ta.viewport_clip_rect[k], tb.viewport_clip_rect[k], 1e-2);
    }
  }
}

}  // namespace
}  // namespace daxo::retained
