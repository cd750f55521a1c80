// A tall label inside a clipped scrolling list, painted with the band of the
// list viewport it is in, is scrolled by translation only. The retained batch
// is reused as it is (no reconcile), so what the frame plan draws from it must
// match a full rebuild of the scene repainted at the new scroll position:
// the same glyph instances and background quads at the same screen places,
// with the lines that the scroll brought into view present, in both
// directions.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_controller/scene_dump.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_renderer/glyph_atlas/glyph_atlas_test_support.hpp"
#include "quorrel_renderer/glyph_atlas/glyph_instances.hpp"
#include "quorrel_renderer/retained/retained_scene.hpp"
#include "quorrel_renderer/retained/retained_test_support.hpp"

namespace daxo::scene_text {
namespace {

namespace qg = daxo::quorrel_glyph;
namespace ga = daxo::glyph_atlas;
namespace rt = daxo::retained;

// Surface 800 x 600; the list is 600 x 300 pixels with its top at y 150.
constexpr qc::ViewportMetrics kMetrics{800.0f, 600.0f, 1.0f};
constexpr float kListTopPx = 150.0f;
constexpr float kListHeightPx = 300.0f;
constexpr float kPxPerNdcY = 300.0f;  // 600 px over 2 NDC units
constexpr int kLines = 20;
constexpr float kLineHeight = 20.0f;
constexpr float kLabelHeightPx = kLines * kLineHeight;  // 400: taller than the list

// `kLines` lines "line 00" .. "line 19"; each line's byte 0 has a background.
class BandedLabel final : public qc::QuorrelWidget {
 public:
  qc::TypeId128 type_id() const override { return qc::widget_type_id<BandedLabel>(); }
  std::string_view type_name() const override { return "daxo::scene_text_tests::BandedLabel"; }
  qc::PaintList paint(const qc::LayoutRect& local, const qc::ViewportMetrics&) override {
    qc::PaintList l;
    qc::PaintText t;
    std::string text;
    for (int i = 0; i < kLines; ++i) {
      if (i > 0) text += '\n';
      const std::size_t start = text.size();
      text += "line " + std::string(i < 10 ? "0" : "") + std::to_string(i);
      qc::StyleRun background;
      background.start = start;
      background.end = start + 1;
      background.background = 0xff00ffffu;
      background.underline = i % 2 == 0 ? 1 : 0;
      t.style_runs.push_back(background);
    }
    t.text = text;
    t.box = {-local.size.x / 2, local.size.y / 2, local.size.x, local.size.y};
    t.font_size = 14;
    t.line_height = kLineHeight;
    t.colour = 0xff000000u;
    t.vertical_clip = band;
    l.texts.push_back(std::move(t));
    return l;
  }

  // The part of the text in the list viewport at the scroll position it is
  // painted at, pixels from the text top (as the list's text painters set it).
  std::optional<std::array<float, 2>> band;
};

class Root final : public qc::QuorrelWidget {
 public:
  qc::TypeId128 type_id() const override { return qc::widget_type_id<Root>(); }
  std::string_view type_name() const override { return "daxo::scene_text_tests::Root"; }
  std::uint8_t render_class() const override { return qc::kCompositeContainer; }
};

// Lines split at '\n', stacked from 0; one glyph 8 px wide per byte, keyed by
// the byte, its baseline 14 px below the line top.
qg::TextLayout stacked_lines(const qg::TextLayoutRequest& r) {
  qg::TextLayout out;
  std::size_t start = 0;
  for (int l = 0;; ++l) {
    std::size_t end = r.text.find('\n', start);
    if (end == std::string_view::npos) end = r.text.size();
    qg::TextLine line;
    line.first_glyph = out.glyphs.size();
    line.start_byte = start;
    line.end_byte = end;
    line.top = static_cast<float>(l) * r.line_height;
    line.height = r.line_height;
    for (std::size_t b = start; b < end; ++b) {
      qg::PlacedGlyph g;
      g.start = b;
      g.end = b + 1;
      g.pen_x = g.draw_x = 8.0f * static_cast<float>(b - start);
      g.draw_y = line.top + 14.0f;
      g.advance = 8.0f;
      g.key = ga::test_support::key_of(static_cast<unsigned char>(r.text[b]));
      out.glyphs.push_back(g);
    }
    line.end_glyph = out.glyphs.size();
    line.width = 8.0f * static_cast<float>(end - start);
    out.lines.push_back(line);
    if (end == r.text.size()) break;
    start = end + 1;
  }
  out.height = static_cast<float>(out.lines.size()) * r.line_height;
  return out;
}

// One drawn glyph in screen pixels (its slot translation applied).
struct ScreenGlyph {
  float left, top, right, bottom;
  renderer::GlyphInstance instance;
};

// The controller scene: a root, the clipped list and the label inside it.
struct ListWithLabel {
  ListWithLabel() {
    const qc::WidgetId root =
        qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {}, std::make_unique<Root>());
    qc::LayoutParams clip;
    clip.clip = true;
    list = qc::controller_insert_widget(c, root, {{0, 0}, {1.5f, kListHeightPx / kPxPerNdcY}}, clip,
                                        std::make_unique<qc::testing::TestScrollList>());
    // The label's top sits at the list's top while the list is at rest.
    const float label_h = kLabelHeightPx / kPxPerNdcY;
    auto made = std::make_unique<BandedLabel>();
    label = made.get();
    label_id = qc::controller_insert_widget(c, list, {{0, 0.5f - label_h / 2}, {1.4f, label_h}}, {},
                                            std::move(made));
  }

  // Repaints the label with the band of the list viewport at `scrolled_px`
  // (how far the content moved up) and publishes a composed frame.
  qc::PublishedFrame repaint_at(float scrolled_px, const qc::PublishedFrame* previous) {
    label->band = std::array<float, 2>{scrolled_px, scrolled_px + kListHeightPx};
    qc::controller_request_redraw(c, label_id);
    qc::PublishedFrame f;
    qc::publish_scene(f, previous, c, qc::monotonic_now(), {1, 1, 1, 1});
    EXPECT_TRUE(f.composed);
    return f;
  }

  qc::Controller c{kMetrics};
  qc::WidgetId list = 0;
  qc::WidgetId label_id = 0;
  BandedLabel* label = nullptr;
};

struct ScrollCase {
  const char* name;
  float start_px;  // scroll position the label is painted at
  float delta_px;  // then scrolled by translation only (positive: content up)
  int line_into_view;
};

class ScrolledTextTest : public ga::test_support::FakeAtlasTest {
 protected:
  void SetUp() override {
    FakeAtlasTest::SetUp();
    for (char ch : std::string("line 0123456789")) {
      rasters_.add(static_cast<unsigned char>(ch),
                   ga::test_support::coverage_raster(6, 10, 1, 1, 100, 0, -10));
    }
  }

  static rt::RetainedScene make_scene(rt::testing::FakeGpu& gpu) {
    auto made = rt::create_retained_scene(gpu.device, gpu.queue, gpu.transform_layout, stacked_lines,
                                          rt::RetainedSceneConfig{});
    EXPECT_TRUE(made.ok());
    rt::RetainedScene scene = std::move(made).value();
    rt::retained_scene_resize(scene, 800, 600);
    return scene;
  }

  // The retained batch holding the label's text.
  static const rt::RetainedBatch& label_batch(const rt::RetainedScene& scene) {
    const rt::RetainedBatch* found = nullptr;
    for (const rt::RetainedBatch& b : scene.batches) {
      if (b.text_runs.empty()) continue;
      EXPECT_EQ(found, nullptr) << "one batch with text expected";
      found = &b;
    }
    if (found == nullptr) {
      static const rt::RetainedBatch kNoBatch;
      ADD_FAILURE() << "no batch with text";
      return kNoBatch;
    }
    return *found;
  }

  // The glyphs the frame plan draws for the label, moved by its slot.
  std::vector<ScreenGlyph> screen_glyphs(const rt::RetainedScene& scene) {
    const rt::RetainedBatch& b = label_batch(scene);
    ga::GlyphPrepareContext ctx{atlas_, rasters_, 800, 600};
    ga::GlyphBatchInput input;
    input.runs = b.text_runs;
    std::optional<ga::GlyphPlanCache> cache;
    const ga::GlyphPlanCache& built = ga::prepare_batch_glyphs(ctx, input, cache);
    const float* t = scene.transforms.current_values[b.transform_slot].geometry_translation_pixels;
    std::vector<ScreenGlyph> out;
    for (const renderer::GlyphInstance& g : built.instances) {
      out.push_back({g.image.rect[0] + t[0], g.image.rect[1] + t[1], g.image.rect[2] + t[0],
                     g.image.rect[3] + t[1], g});
    }
    return out;
  }

  // The label's background quads in screen pixels: left, top per quad (the
  // label paints nothing else, so its mesh is four vertices per quad).
  static std::vector<std::array<float, 2>> screen_quads(const rt::RetainedScene& scene) {
    const rt::RetainedBatch& b = label_batch(scene);
    const float* t = scene.transforms.current_values[b.transform_slot].geometry_translation_pixels;
    std::vector<std::array<float, 2>> out;
    for (std::size_t v = 0; v < b.vertices.size(); v += 4) {
      const auto& p = b.vertices[v].position;
      out.push_back({(p[0] + 1.0f) / 2.0f * 800.0f + t[0], (1.0f - p[1]) / 2.0f * 600.0f + t[1]});
    }
    return out;
  }

  // Paints at the start position, scrolls by translation only, and compares
  // with a rebuild repainted at the new position.
  void check_scroll(const ScrollCase& c) {
    ListWithLabel w;
    rt::testing::FakeGpu gpu;
    rt::RetainedScene scrolled = make_scene(gpu);

    // Painted at the start position, with the band of that position.
    qc::PublishedFrame first = w.repaint_at(0.0f, nullptr);
    if (c.start_px != 0.0f) {
      qc::controller_scroll_by(w.c, w.list, c.start_px / kPxPerNdcY);
      first = w.repaint_at(c.start_px, &first);
    }
    rt::scene_sync(scrolled, rt::published_frame_from(first, 1));
    const auto layout_before = label_batch(scrolled).text_runs.at(0).layout;
    gpu.new_calls();

    // Translation only: the retained batch, its runs and its mesh stay.
    qc::controller_scroll_by(w.c, w.list, c.delta_px / kPxPerNdcY);
    qc::PublishedFrame moved;
    qc::publish_scene(moved, &first, w.c, qc::monotonic_now(), {1, 1, 1, 1});
    ASSERT_FALSE(moved.composed);
    rt::scene_sync(scrolled, rt::published_frame_from(moved, 1));
    for (const std::string& call : gpu.new_calls())
      EXPECT_EQ(call.rfind("write_buffer daxo retained transform table", 0), 0u) << call;
    EXPECT_EQ(label_batch(scrolled).text_runs.at(0).layout, layout_before);

    // The reference: repainted at the new position and rebuilt from scratch.
    const float now_px = c.start_px + c.delta_px;
    rt::testing::FakeGpu gpu2;
    rt::RetainedScene rebuilt = make_scene(gpu2);
    rt::scene_sync(rebuilt, rt::published_frame_from(w.repaint_at(now_px, &moved), 1));

    const std::vector<ScreenGlyph> a = screen_glyphs(scrolled);
    const std::vector<ScreenGlyph> b = screen_glyphs(rebuilt);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      SCOPED_TRACE("glyph " + std::to_string(i));
      EXPECT_NEAR(a[i].left, b[i].left, 1e-3);
      EXPECT_NEAR(a[i].top, b[i].top, 1e-3);
      EXPECT_NEAR(a[i].right, b[i].right, 1e-3);
      EXPECT_NEAR(a[i].bottom, b[i].bottom, 1e-3);
      for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(a[i].instance.image.uv_min[k], b[i].instance.image.uv_min[k]);
        EXPECT_EQ(a[i].instance.image.uv_max[k], b[i].instance.image.uv_max[k]);
      }
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(a[i].instance.image.tint[k], b[i].instance.image.tint[k]);
        EXPECT_NEAR(a[i].instance.phase_blend[k], b[i].instance.phase_blend[k], 1e-4);
      }
    }

    // The line the scroll brought into view is drawn, inside the list.
    const float line_top = kListTopPx - now_px + static_cast<float>(c.line_into_view) * kLineHeight;
    ASSERT_GE(line_top, kListTopPx);
    ASSERT_LE(line_top + kLineHeight, kListTopPx + kListHeightPx);
    std::size_t on_line = 0;
    for (const ScreenGlyph& g : a) {
      if (g.top >= line_top && g.bottom <= line_top + kLineHeight) ++on_line;
    }
    EXPECT_EQ(on_line, std::string("line 00").size());

    // Background quads and the style runs the plan underlines from agree too.
    const auto qa = screen_quads(scrolled);
    const auto qb = screen_quads(rebuilt);
    ASSERT_EQ(qa.size(), qb.size());
    bool quad_on_line = false;
    for (std::size_t i = 0; i < qa.size(); ++i) {
      EXPECT_NEAR(qa[i][0], qb[i][0], 1e-2);
      EXPECT_NEAR(qa[i][1], qb[i][1], 1e-2);
      if (std::fabs(qa[i][1] - line_top) < 1e-2) quad_on_line = true;
    }
    EXPECT_TRUE(quad_on_line);
    EXPECT_EQ(label_batch(scrolled).text_runs.at(0).runs, label_batch(rebuilt).text_runs.at(0).runs);
  }
};

TEST_F(ScrolledTextTest, TranslatedLabelDrawsWhatARebuildAtTheNewPositionDraws) {
  const ScrollCase cases[] = {
      {"scrolling down the text brings its last lines into view", 0.0f, 150.0f, kLines - 1},
      {"scrolling back brings its first lines into view", 150.0f, -150.0f, 0},
  };
  for (const ScrollCase& c : cases) {
    SCOPED_TRACE(c.name);
    check_scroll(c);
  }
}

}  // namespace
}  // namespace daxo::scene_text
