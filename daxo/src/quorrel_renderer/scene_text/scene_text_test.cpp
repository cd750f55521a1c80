#include "quorrel_renderer/scene_text/scene_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quorrelGlyph/glyph_test_support.hpp"

namespace daxo::scene_text {
namespace {

namespace qg = daxo::quorrel_glyph;

constexpr std::uint32_t kW = 800;
constexpr std::uint32_t kH = 600;

// A predictable layout: `per_line` bytes per line, each byte one glyph 10 px
// wide, lines `line_height` tall stacked from 0.
struct FakeLayout {
  std::size_t per_line = 4;
  int calls = 0;
  std::vector<std::string> texts;

  TextLayoutFn fn() {
    return [this](const qg::TextLayoutRequest& r) {
      ++calls;
      texts.emplace_back(r.text);
      qg::TextLayout out;
      const std::size_t n = r.text.size();
      const std::size_t line_count = n == 0 ? 1 : (n + per_line - 1) / per_line;
      for (std::size_t l = 0; l < line_count; ++l) {
        qg::TextLine line;
        line.first_glyph = out.glyphs.size();
        line.start_byte = l * per_line;
        line.end_byte = std::min(n, (l + 1) * per_line);
        for (std::size_t b = line.start_byte; b < line.end_byte; ++b) {
          qg::PlacedGlyph g;
          g.start = b;
          g.end = b + 1;
          g.pen_x = static_cast<float>(b - line.start_byte) * 10.0f;
          g.advance = 10.0f;
          out.glyphs.push_back(g);
        }
        line.end_glyph = out.glyphs.size();
        line.top = static_cast<float>(l) * r.line_height;
        line.height = r.line_height;
        line.width = static_cast<float>(line.end_byte - line.start_byte) * 10.0f;
        out.lines.push_back(line);
      }
      out.height = static_cast<float>(line_count) * r.line_height;
      return out;
    };
  }
};

// A text item whose box starts at pixel (left, top) and is w x h pixels.
qc::PaintText item_px(const std::string& text, float left, float top, float w, float h) {
  qc::PaintText t;
  t.text = text;
  t.box = {left / kW * 2.0f - 1.0f, 1.0f - top / kH * 2.0f, w / kW * 2.0f, h / kH * 2.0f};
  t.font_size = 16.0f;
  t.line_height = 20.0f;
  t.colour = 0xFF336699u;  // R 0x99, G 0x66, B 0x33, A 0xFF
  return t;
}

qc::StyleRun background_run(std::uint64_t start, std::uint64_t end, std::uint32_t rgba) {
  qc::StyleRun r;
  r.start = start;
  r.end = end;
  r.background = rgba;
  return r;
}

class SceneTextTest : public ::testing::Test {
 protected:
  qc::SharedArray<qc::PaintText> items(std::vector<qc::PaintText> list) {
    return std::make_shared<const std::vector<qc::PaintText>>(std::move(list));
  }

  std::vector<PreparedTextRun> prepare(const qc::SharedArray<qc::PaintText>& list, qc::Vec2 offset = {},
                                       float opacity = 1.0f, qc::KeyArray transform_chain = nullptr) {
    TextPrepareContext ctx{cache, layout_fn, settings, epoch, kW, kH};
    TextBatchView view{list, offset, opacity, {1, 2, 3, 4}, {5, 6, 7, 8}, std::move(transform_chain)};
    return prepare_text_items(ctx, view, vertices, indices, counts);
  }

  FakeLayout fake;
  TextLayoutFn layout_fn = fake.fn();
  TextCacheSettings settings;
  TextLayoutCache cache;
  std::uint64_t epoch = 1;
  std::vector<renderer::MeshVertex> vertices;
  std::vector<std::uint16_t> indices;
  TextPrepareCounts counts;
};

// ----- keys --------------------------------------------------------------------------

TEST(TextLayoutKeyTest, QuantisesConstrainedBoxesOnly) {
  struct Case {
    const char* name;
    float width_px;
    float quantum;
    std::uint8_t wrap;
    float expected_width;
  };
  const Case cases[] = {
      {"101 px: 50.5 rounds away from zero", 101.0f, 2.0f, 1, 102.0f},
      {"100.5 px: 50.25 rounds down", 100.5f, 2.0f, 1, 100.0f},
      {"1,000,000 px is used unquantised", 1000001.0f, 2.0f, 1, 1000001.0f},
      {"Q 3 turns 1 px into 0", 1.0f, 3.0f, 1, 0.0f},
      {"unconstrained items use 1", 333.0f, 2.0f, 0, 1.0f},
  };
  for (const Case& c : cases) {
    qc::PaintText t;
    t.text = std::string("abc");
    t.box = {0.0f, 0.0f, c.width_px * 2.0f / kW, 0.5f};
    t.flags[text_flag::kWrap] = c.wrap;
    TextCacheSettings s;
    s.quantum = c.quantum;
    const TextLayoutKey key = text_layout_key(t, kW, kH, s);
    EXPECT_EQ(key.layout_width, c.expected_width) << c.name;
    EXPECT_EQ(key.layout_height, 1.0f) << c.name << " (no height limit)";
  }
}

TEST(TextLayoutKeyTest, SizesFlagsAndHeightLimit) {
  qc::PaintText t;
  t.text = std::string("abc");
  t.box = {0.0f, 0.0f, 0.5f, 101.0f * 2.0f / kH};
  t.font_size = 13.1f;
  t.line_height = 9.0f;  // below the font size: raised to it
  t.flags = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const TextLayoutKey key = text_layout_key(t, kW, kH, TextCacheSettings{});
  EXPECT_EQ(key.font_size, 13.0f);
  EXPECT_EQ(key.line_height, 13.0f);
  EXPECT_EQ(key.layout_height, 102.0f);
  // measure_width, limit a, limit b, option C, option B, 0, option A, wrap, short retention.
  EXPECT_EQ(key.flags, (std::array<std::uint8_t, 9>{10, 7, 8, 9, 5, 0, 2, 3, 4}));
  EXPECT_EQ(key.text_len, 3u);
  EXPECT_EQ(key.text_digest, text_digest("abc"));
  EXPECT_NE(text_digest("abc"), text_digest("abd"));

  qc::PaintText zero_surface = t;
  const TextLayoutKey k0 = text_layout_key(zero_surface, 0, 0, TextCacheSettings{});
  // A zero side counts as 1: max(0.5 x 1 / 2, 1) = 1, quantised to round(0.5) x 2 = 2.
  EXPECT_EQ(k0.layout_width, 2.0f);
}

TEST(TextLayoutKeyTest, NanSizesStillMatchTheirOwnKey) {
  qc::PaintText t;
  t.text = std::string("x");
  t.box = {0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f};
  t.flags[text_flag::kWrap] = 1;
  const TextLayoutKey a = text_layout_key(t, kW, kH, TextCacheSettings{});
  const TextLayoutKey b = text_layout_key(t, kW, kH, TextCacheSettings{});
  EXPECT_TRUE(a == b);
  EXPECT_EQ(TextLayoutKeyHash{}(a), TextLayoutKeyHash{}(b));
}

TEST(TextLayoutKeyTest, QuantumSettingParsing) {
  struct Case {
    const char* text;
    float expected;
  };
  const Case cases[] = {{nullptr, 2.0f}, {"", 2.0f},    {"abc", 2.0f}, {"0", 2.0f},   {"-1", 2.0f},
                        {"inf", 2.0f},   {"nan", 2.0f}, {" 3 ", 3.0f}, {"0.5", 0.5f}, {"4x", 2.0f},
                        // Below the floor of 0.25 the floor holds.
                        {"0.1", 0.25f}, {"0.25", 0.25f}};
  for (const Case& c : cases)
    EXPECT_EQ(parse_text_quantum(c.text), c.expected) << (c.text ? c.text : "(unset)");
}

TEST(TextLayoutKeyTest, RunsDigestCoversEveryField) {
  std::vector<qc::StyleRun> base(1);
  base[0].start = 1;
  base[0].end = 3;
  const std::uint64_t d0 = style_runs_digest(base);
  auto variant = [&](auto change) {
    std::vector<qc::StyleRun> v = base;
    change(v[0]);
    return style_runs_digest(v);
  };
  EXPECT_NE(d0, variant([](qc::StyleRun& r) { r.face = std::array<std::uint32_t, 2>{0, 0}; }));
  EXPECT_NE(d0, variant([](qc::StyleRun& r) { r.foreground = 0u; }));
  EXPECT_NE(d0, variant([](qc::StyleRun& r) { r.underline = 1; }));
  EXPECT_NE(d0, variant([](qc::StyleRun& r) { r.underline_colour = 0u; }));
  EXPECT_NE(d0, variant([](qc::StyleRun& r) { r.background = 0u; }));
  EXPECT_NE(d0, variant([](qc::StyleRun& r) { r.extra[1] = 1; }));
  EXPECT_NE(d0, variant([](qc::StyleRun& r) { r.weight = 1; }));
  EXPECT_NE(d0, style_runs_digest({}));
}

// ----- preparing ----------------------------------------------------------------------

TEST_F(SceneTextTest, CullsItemsUnderTwoPixelsWithoutTouchingTheCache) {
  // At the surface centre (exact in NDC) a half-pixel box covers one whole pixel.
  auto list = items({item_px("thin", 400, 300, 0.5f, 40), item_px("flat", 400, 300, 100, 0.5f),
                     item_px("", 10, 10, 0, 0), item_px("kept", 10, 10, 100, 40)});
  const auto runs = prepare(list);
  EXPECT_EQ(runs.size(), 1u);
  EXPECT_EQ(counts.runs_culled, 3u);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(fake.texts, (std::vector<std::string>{"kept"}));
  EXPECT_EQ(counts.runs_prepared, 1u);
  EXPECT_EQ(counts.rebuilt_batches_with_text, 1u);
}

TEST_F(SceneTextTest, HitsShareOneLayoutAndMissesLayOutOnce) {
  auto first = items({item_px("hello", 10, 10, 100, 40)});
  auto again = items({item_px("hello", 10, 10, 100, 40)});  // equal content, another array
  const auto a = prepare(first);
  const auto b = prepare(again);
  EXPECT_EQ(fake.calls, 1);
  EXPECT_EQ(counts.layout_misses, 1u);
  EXPECT_EQ(counts.layout_hits, 1u);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0].layout, b[0].layout);
  EXPECT_TRUE(a[0].key == b[0].key);
  // The entry shares the first published item instead of copying its text.
  const TextLayoutEntry* e = cache.find(a[0].key, (*first)[0]);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->source.get(), &(*first)[0]);
}

TEST_F(SceneTextTest, DigestCollisionIsAMissAndEachRunKeepsItsOwnLayout) {
  // Another text already sits under the key this item computes, as a digest
  // collision would put it there.
  auto shown = items({item_px("transfer 10 EUR", 10, 10, 200, 40)});
  const TextLayoutKey key = text_layout_key((*shown)[0], kW, kH, settings);
  auto other = items({item_px("transfer 9999 EUR", 10, 10, 200, 40)});
  TextLayoutEntry planted;
  planted.source = std::shared_ptr<const qc::PaintText>(other, &(*other)[0]);
  planted.layout = std::make_shared<const qg::TextLayout>(fake.fn()(qg::TextLayoutRequest{}));
  planted.last_used = epoch;
  planted.retention = 16;
  const qg::TextLayout* planted_layout = planted.layout.get();
  cache.insert(key, std::move(planted));
  fake.calls = 0;
  fake.texts.clear();

  const auto runs = prepare(shown);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(counts.layout_misses, 1u);
  EXPECT_EQ(counts.layout_hits, 0u);
  EXPECT_EQ(fake.texts, (std::vector<std::string>{"transfer 10 EUR"}));
  EXPECT_NE(runs[0].layout.get(), planted_layout);
  EXPECT_EQ(cache.size(), 2u);  // both texts keep their layouts side by side

  // Touching stamps the run's own entry, not the other text's.
  cache.find_layout(key, planted_layout)->last_used = 0;
  touch_text_layout(cache, runs[0], 7);
  EXPECT_EQ(cache.find_layout(key, runs[0].layout.get())->last_used, 7u);
  EXPECT_EQ(cache.find_layout(key, planted_layout)->last_used, 0u);
}

TEST_F(SceneTextTest, BackgroundQuadsOnVisibleLinesWithColourAndClip) {
  // "abcdefgh" in two lines of four glyphs; the run covers bytes 2..6.
  qc::PaintText t = item_px("abcdefgh", 100, 50, 200, 40);
  t.style_runs = {background_run(2, 6, 0x80FF0000u)};  // blue, alpha 0x80
  t.flags[text_flag::kLinearColours] = 1;
  const auto runs = prepare(items({t}), {}, 0.5f);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(vertices.size(), 8u);
  ASSERT_EQ(indices, (std::vector<std::uint16_t>{0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4}));
  auto px = [](const renderer::MeshVertex& v) {
    return std::array<float, 2>{(v.position[0] + 1.0f) / 2.0f * kW, (1.0f - v.position[1]) / 2.0f * kH};
  };
  // Line 0: bytes 2, 3 -> x 20..40; line 1: bytes 4, 5 -> x 0..20.
  EXPECT_NEAR(px(vertices[0])[0], 120.0f, 1e-3);
  EXPECT_NEAR(px(vertices[0])[1], 50.0f, 1e-3);
  EXPECT_NEAR(px(vertices[2])[0], 140.0f, 1e-3);
  EXPECT_NEAR(px(vertices[2])[1], 70.0f, 1e-3);
  EXPECT_NEAR(px(vertices[4])[0], 100.0f, 1e-3);
  EXPECT_NEAR(px(vertices[4])[1], 70.0f, 1e-3);
  EXPECT_NEAR(px(vertices[6])[0], 120.0f, 1e-3);
  EXPECT_NEAR(px(vertices[6])[1], 90.0f, 1e-3);
  // Alpha round(128 x 0.5) / 255; blue 1.0 stays 1.0 in linear light.
  EXPECT_FLOAT_EQ(vertices[0].color[3], 64.0f / 255.0f);
  EXPECT_FLOAT_EQ(vertices[0].color[2], 1.0f);
  EXPECT_FLOAT_EQ(vertices[0].color[0], 0.0f);
  EXPECT_EQ(vertices[3].clip_rect[0], 1.0f);
  EXPECT_EQ(vertices[3].clip_radius[3], 8.0f);
  // The run colour: RGB kept, alpha scaled by the opacity.
  EXPECT_EQ(runs[0].colour, 0x80336699u);
  EXPECT_EQ(runs[0].opacity, 0.5f);
}

TEST_F(SceneTextTest, RunPastTheLineGlyphsGivesNoQuadAndQuadsStopAtTheVertexCap) {
  qc::PaintText t = item_px("abcd", 100, 50, 200, 40);
  t.style_runs = {background_run(4, 9, 0xFF0000FFu)};  // beyond the text: clamped to empty
  prepare(items({t}));
  EXPECT_TRUE(vertices.empty());

  // An empty range gives no quad.
  fake.per_line = 8;
  qc::PaintText gap = item_px("ab", 100, 50, 200, 40);
  gap.style_runs = {background_run(2, 2, 0xFF0000FFu)};
  prepare(items({gap}));
  EXPECT_TRUE(vertices.empty());

  qc::PaintText full = item_px("abcd", 100, 50, 200, 40);
  full.style_runs = {background_run(0, 4, 0xFF0000FFu)};
  vertices.resize(kMaxVerticesBeforeQuad + 1);
  prepare(items({full}));
  EXPECT_EQ(vertices.size(), kMaxVerticesBeforeQuad + 1);  // over the cap: nothing added
  vertices.resize(kMaxVerticesBeforeQuad);
  indices.clear();
  prepare(items({full}));
  EXPECT_EQ(vertices.size(), kMaxVerticesBeforeQuad + 4);
  EXPECT_EQ(indices.back(), static_cast<std::uint16_t>(kMaxVerticesBeforeQuad));
}

TEST_F(SceneTextTest, VerticalAlignmentPlacesTheOrigin) {
  struct Case {
    std::uint8_t align;
    float origin_y;
  };
  // Box 100 px tall at y 50; "abcd" is one 20 px line: 80 px free.
  const Case cases[] = {{0, 50.0f}, {1, 50.0f}, {2, 90.0f}, {3, 130.0f}, {9, 90.0f}};
  for (const Case& c : cases) {
    qc::PaintText t = item_px("abcd", 100, 50, 200, 100);
    t.flags[text_flag::kVerticalAlign] = c.align;
    const auto runs = prepare(items({t}));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NEAR(runs[0].origin[1], c.origin_y, 1e-3) << int(c.align);
    EXPECT_NEAR(runs[0].origin[0], 100.0f, 1e-3);
  }
}

TEST_F(SceneTextTest, VerticalClipLimitsQuadsAndKeepsRunsOfTheWidenedBand) {
  // Ten lines of four bytes, 20 px each; the band shows lines 3 and 4 (60..100).
  std::string text(40, 'x');
  qc::PaintText t = item_px(text, 0, 0, 100, 200);
  t.vertical_clip = std::array<float, 2>{60.0f, 100.0f};
  for (std::uint64_t line = 0; line < 10; ++line)
    t.style_runs.push_back(background_run(line * 4, line * 4 + 4, 0xFF00FF00u));
  const auto runs = prepare(items({t}));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].visible_box, (std::array<std::int32_t, 4>{0, 60, 100, 100}));
  // Lines whose box touches the band: 2 (bottom 60 is not above 60) to 5 (top 100).
  EXPECT_EQ(vertices.size(), 4u * 4u);
  // Runs on the band widened by one line height (40..120): lines 1..6.
  ASSERT_EQ(runs[0].runs.size(), 6u);
  EXPECT_EQ(runs[0].runs.front().start, 4u);
  EXPECT_EQ(runs[0].runs.back().start, 24u);

  // Without a vertical clip every run is kept.
  qc::PaintText open = t;
  open.vertical_clip.reset();
  EXPECT_EQ(prepare(items({open}))[0].runs.size(), 10u);
}

TEST_F(SceneTextTest, MovedTextKeepsItsLinesAndRuns) {
  // The band is relative to the text box, so moving the whole item (as a
  // scroll by translation does) neither drops nor adds lines.
  std::string text(40, 'x');
  qc::PaintText t = item_px(text, 0, 0, 100, 200);
  t.vertical_clip = std::array<float, 2>{60.0f, 100.0f};
  for (std::uint64_t line = 0; line < 10; ++line)
    t.style_runs.push_back(background_run(line * 4, line * 4 + 4, 0xFF00FF00u));
  auto list = items({t});
  const auto at_rest = prepare(list);
  const std::vector<renderer::MeshVertex> rest_quads = vertices;
  vertices.clear();
  indices.clear();
  const auto moved = prepare(list, {0.0f, 2.0f * -300.0f / kH});  // 300 px down
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].runs, at_rest[0].runs);
  ASSERT_EQ(vertices.size(), rest_quads.size());
  EXPECT_EQ(moved[0].visible_box[1], at_rest[0].visible_box[1] + 300);
  for (std::size_t i = 0; i < vertices.size(); ++i)
    EXPECT_NEAR((1.0f - vertices[i].position[1]) / 2.0f * kH,
                (1.0f - rest_quads[i].position[1]) / 2.0f * kH + 300.0f, 1e-2);
}

TEST_F(SceneTextTest, TranslatableBatchesIgnoreTheBandAndKeepTheWholeBox) {
  // Ten lines of four bytes, 20 px each, every line with a background run.
  // A batch under a transform chain is moved by its slot after preparation,
  // so the band painted for its old position must not cut lines; a batch
  // without a chain (or with an empty one) keeps the band.
  std::string text(40, 'x');
  qc::PaintText t = item_px(text, 0, 0, 100, 200);
  for (std::uint64_t line = 0; line < 10; ++line)
    t.style_runs.push_back(background_run(line * 4, line * 4 + 4, 0xFF00FF00u));
  const qc::KeyArray chain = std::make_shared<const std::vector<qc::TransformKey>>(
      std::vector<qc::TransformKey>{qc::TransformKey::widget(qc::WidgetId{7})});
  const qc::KeyArray empty_chain = std::make_shared<const std::vector<qc::TransformKey>>();

  struct Case {
    const char* name;
    std::array<float, 2> band;
    qc::KeyArray chain;
    std::size_t runs;          // prepared runs (0: culled)
    std::int32_t top, bottom;  // of the visible box
    std::size_t quads;         // background quads
    std::size_t style_runs;    // style runs kept for the plan
  };
  const Case cases[] = {
      {"band on lines 3, 4 without a chain", {60, 100}, nullptr, 1, 60, 100, 4, 6},
      {"the same band under an empty chain", {60, 100}, empty_chain, 1, 60, 100, 4, 6},
      {"the same band under a chain", {60, 100}, chain, 1, 0, 200, 10, 10},
      {"band below the box without a chain: culled", {400, 700}, nullptr, 0, 0, 0, 0, 0},
      {"band below the box under a chain", {400, 700}, chain, 1, 0, 200, 10, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vertices.clear();
    indices.clear();
    counts = {};
    qc::PaintText banded = t;
    banded.vertical_clip = c.band;
    const auto runs = prepare(items({banded}), {}, 1.0f, c.chain);
    ASSERT_EQ(runs.size(), c.runs);
    EXPECT_EQ(counts.runs_culled, c.runs == 0 ? 1u : 0u);
    EXPECT_EQ(vertices.size(), 4 * c.quads);
    EXPECT_EQ(indices.size(), 6 * c.quads);
    if (c.runs == 0) continue;
    EXPECT_EQ(runs[0].visible_box, (std::array<std::int32_t, 4>{0, c.top, 100, c.bottom}));
    EXPECT_EQ(runs[0].runs.size(), c.style_runs);
  }
}

TEST_F(SceneTextTest, ShortRetentionCapsTheEntryForLife) {
  qc::PaintText t = item_px("abcd", 0, 0, 100, 40);
  t.flags[text_flag::kShortRetention] = 1;
  const auto runs = prepare(items({t}));
  // The same text without the flag has another key (the flag is part of it);
  // stamp the entry through the run instead.
  EXPECT_EQ(cache.find_layout(runs[0].key, runs[0].layout.get())->retention, 8u);
}

// ----- the sweep ----------------------------------------------------------------------------

TextLayoutKey synthetic_key(std::uint64_t n) {
  TextLayoutKey k;
  k.text_digest = n;
  return k;
}

void add_entry(TextLayoutCache& cache, std::uint64_t n, std::uint64_t last_used, std::uint64_t retention) {
  TextLayoutEntry e;
  e.layout = std::make_shared<const qg::TextLayout>();
  e.last_used = last_used;
  e.retention = retention;
  cache.insert(synthetic_key(n), std::move(e));
}

TEST(TextLayoutSweepTest, RemovesEntriesOlderThanTheirRetention) {
  struct Case {
    std::uint64_t retention;
    std::uint64_t epoch;
    bool kept;
  };
  // Stamped at epoch 10: retention 16 goes at 27, short retention (8) at 19.
  const Case cases[] = {{16, 26, true}, {16, 27, false}, {8, 18, true}, {8, 19, false}, {16, 5, true}};
  for (const Case& c : cases) {
    TextLayoutCache cache;
    add_entry(cache, 1, 10, c.retention);
    const std::size_t evicted = sweep_text_layout_cache(cache, c.epoch, TextCacheSettings{});
    EXPECT_EQ(cache.size(), c.kept ? 1u : 0u) << c.retention << " at " << c.epoch;
    EXPECT_EQ(evicted, c.kept ? 0u : 1u);
  }
}

TEST(TextLayoutSweepTest, SoftLimitRemovesTheOldestUnusedEntries) {
  // 1,500 entries, 400 used in this reconcile (epoch 100), limit 1,024: the
  // 476 oldest of the 1,100 unused ones go.
  TextLayoutCache cache;
  for (std::uint64_t i = 0; i < 400; ++i) add_entry(cache, i, 100, 1000);
  for (std::uint64_t i = 0; i < 1100; ++i) add_entry(cache, 400 + i, 99 - i / 20, 1000);  // ages 1..55
  TextCacheSettings s;
  s.soft_limit = 1024;
  EXPECT_EQ(sweep_text_layout_cache(cache, 100, s), 476u);
  EXPECT_EQ(cache.size(), 1024u);
  std::uint64_t used = 0, youngest_kept_age = 0, oldest_kept_age = 0;
  for (const auto& [key, e] : cache.map()) {
    if (e.last_used == 100) {
      ++used;
      continue;
    }
    const std::uint64_t age = 100 - e.last_used;
    oldest_kept_age = std::max(oldest_kept_age, age);
    youngest_kept_age = youngest_kept_age == 0 ? age : std::min(youngest_kept_age, age);
  }
  EXPECT_EQ(used, 400u);  // never removed by the limit
  EXPECT_EQ(youngest_kept_age, 1u);
  // 624 unused kept: ages 1..31 (620 entries) and 4 of age 32.
  EXPECT_EQ(oldest_kept_age, 32u);
}

TEST(TextLayoutSweepTest, SmallCandidateListsAndAllUsedEntriesStay) {
  TextLayoutCache cache;
  for (std::uint64_t i = 0; i < 5; ++i) add_entry(cache, i, 7, 100);
  add_entry(cache, 10, 3, 100);
  add_entry(cache, 11, 5, 100);
  TextCacheSettings s;
  s.soft_limit = 6;
  EXPECT_EQ(sweep_text_layout_cache(cache, 7, s), 1u);
  EXPECT_EQ(cache.map().count(synthetic_key(10)), 0u);  // the older one went
  EXPECT_EQ(cache.map().count(synthetic_key(11)), 1u);
  s.soft_limit = 1;
  EXPECT_EQ(sweep_text_layout_cache(cache, 7, s), 1u);  // only the unused entry can go
  EXPECT_EQ(cache.size(), 5u);
}

// ----- through the glyph engine -------------------------------------------------------------

TEST(SceneTextEngineTest, WrapsThroughTheGlyphEngine) {
  const qg::QuorrelGlyphEngine& engine = qg::testing::shared_engine();
  TextLayoutFn fn = engine_layout_fn(engine);
  TextLayoutCache cache;
  TextCacheSettings settings;
  std::vector<renderer::MeshVertex> vertices;
  std::vector<std::uint16_t> indices;
  TextPrepareCounts counts;
  TextPrepareContext ctx{cache, fn, settings, 1, kW, kH};
  qc::PaintText t = item_px("the quick brown fox jumps over the lazy dog", 0, 0, 120, 400);
  t.flags[text_flag::kWrap] = 2;  // word wrap at the box width
  t.style_runs = {background_run(4, 9, 0xFF0000FFu)};
  auto list = std::make_shared<const std::vector<qc::PaintText>>(std::vector<qc::PaintText>{t});
  const auto runs =
      prepare_text_items(ctx, TextBatchView{list, {}, 1.0f, {}, {}, nullptr}, vertices, indices, counts);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_TRUE(runs[0].layout);
  EXPECT_GT(runs[0].layout->lines.size(), 2u);
  EXPECT_EQ(runs[0].key.layout_width, 120.0f);
  EXPECT_EQ(vertices.size(), 4u);  // "quick" sits on one line
  EXPECT_GT(vertices[1].position[0], vertices[0].position[0]);
}

}  // namespace
}  // namespace daxo::scene_text
