/*
 * Checks the rounding, the memo keys and the request mapping as plain functions, then the engine
 * that relies on them, and last the chip width built on top. The engine tests judge the memo
 * mostly by layouts_made(): an unchanged count after a measurement means a hit, a rise by one
 * means a fresh layout. Hand-made layouts with telling widths such as 200 or 12345 are staged
 * through insert_front, so the width that comes back shows which entry answered. The local engines
 * borrow one font set but start with empty memos, which lets the tests expect exact counts.
 */
#include "quorrel_renderer/text/text_measure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "quorrelGlyph/engine.hpp"
#include "quorrel_base/siphash.hpp"

namespace daxo::quorrel_renderer::text {
namespace {

namespace qg = quorrel_glyph;

// Loaded on the first call and kept until the process ends, so it outlives the engines in the
// tests, which hold just a pointer to it.
const qg::QuorrelGlyphEngine& fonts() {
  static std::unique_ptr<qg::QuorrelGlyphEngine> engine = qg::load_embedded_font_faces();
  return *engine;
}

// The remaining fields keep their defaults: no wrapping, no width or height limit,
// unbounded_height 0. The text is borrowed, so a string passed in must live until the measurement
// is done.
TextMeasureRequest plain(std::string_view text, float font = 14.0f, float line = 20.0f) {
  TextMeasureRequest r;
  r.text = text;
  r.font_size = font;
  r.line_height = line;
  return r;
}

TEST(QuarterPx, RoundsToQuartersWithFloorOfOne) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    // 13.13 is 52.52 quarters and goes to 53, that is 13.25; 13.125 is exactly 52.5 quarters and
    // shows that halves go up. 1,000,000.3 is stored as a value that is no multiple of a quarter,
    // so getting it back unchanged proves that large values skip the rounding. 999,999.9 is still
    // below that limit and is rounded up onto it.
    float in, out;
  } cases[] = {{13.1f, 13.0f},
               {13.0f, 13.0f},
               {13.13f, 13.25f},
               {13.125f, 13.25f},
               {0.0f, 1.0f},
               {-5.0f, 1.0f},
               {0.4f, 1.0f},
               {1'000'000.3f, 1'000'000.3f},
               {inf, inf},
               {kNoLimit, kNoLimit},
               {999'999.9f, 1'000'000.0f}};
  for (const auto& c : cases) EXPECT_EQ(quarter_px(c.in), c.out) << c.in;
  EXPECT_EQ(quarter_px(std::nanf("")), 1.0f);
  EXPECT_EQ(quarter_px(-inf), 1.0f);
}

TEST(TextLayoutKey, HashesTextWithTerminatorAndRoundsSizes) {
  auto r = plain("Hello", 13.1f, 10.0f);
  const TextMeasureKey k = text_layout_key(r);
  // The 0xFF byte cannot occur in valid UTF-8, so it marks the end of the text. It enters the hash
  // but not text_len, which stays 5.
  EXPECT_EQ(k.text_hash, daxo::siphash13(std::string("Hello") + '\xFF'));
  EXPECT_EQ(k.text_len, 5u);
  EXPECT_EQ(k.spans_len, 0u);
  EXPECT_EQ(k.font_size, 13.0f);
  EXPECT_EQ(k.line_height, 13.0f);  // raised to the font size
  EXPECT_EQ(k.height, 1.0f);        // no wrap, no full width: the height does not count

  // 13.0 and 13.1 both round to 13.0 and give one key, while 13.13 rounds to 13.25 and gives
  // another.
  EXPECT_EQ(text_layout_key(plain("Hello", 13.0f, 10.0f)), k);
  EXPECT_FALSE(text_layout_key(plain("Hello", 13.13f, 10.0f)) == k);
  EXPECT_FALSE(text_layout_key(plain("Hellp", 13.0f, 10.0f)) == k);
}

TEST(TextLayoutKey, FloatsCompareByBits) {
  TextMeasureKey a, b;
  a.width = 0.0f;
  b.width = -0.0f;
  // A float comparison would call 0.0 and -0.0 equal, and would call a NaN unequal to itself.
  // Comparing bits turns both around, so a key holding a NaN can still be found again.
  EXPECT_FALSE(a == b);
  a.width = b.width = std::nanf("");
  EXPECT_TRUE(a == b);
}

TEST(TextLayoutKey, HeightCountsOnlyWhenItCanChangeTheResult) {
  auto low = plain("Some text");
  auto high = plain("Some text");
  low.height_limit = 20.0f;
  high.height_limit = 400.0f;
  // The two requests differ just in height, 20 against 400. The keys agree when the text neither
  // wraps nor reports its full width, or when the height is unbounded; with wrapping or full width
  // under a bounded height the limit must stay in the key.
  struct Case {
    std::uint8_t wrap, full, unbounded;
    bool shared;
  } cases[] = {{0, 0, 0, true}, {3, 0, 1, true}, {0, 1, 1, true}, {3, 0, 0, false}, {0, 1, 0, false}};
  for (const Case& c : cases) {
    low.wrap_mode = high.wrap_mode = c.wrap;
    low.report_full_width = high.report_full_width = c.full;
    low.unbounded_height = high.unbounded_height = c.unbounded;
    EXPECT_EQ(text_layout_key(low) == text_layout_key(high), c.shared)
        << int(c.wrap) << " " << int(c.full) << " " << int(c.unbounded);
  }
}

TEST(TextLayoutKey, SpansEnterTheKey) {
  qg::TextSpan span;
  span.end = 4;
  span.weight = qg::TextWeight::Bold;
  auto r = plain("bold text");
  const TextMeasureKey none = text_layout_key(r);
  // The request borrows the span object, which therefore has to outlive the key computation.
  r.spans = std::span(&span, 1);
  const TextMeasureKey one = text_layout_key(r);
  EXPECT_EQ(one.spans_len, 1u);
  EXPECT_NE(one.spans_hash, none.spans_hash);
}

TEST(LayoutRequestFor, MapsCodesAndSizes) {
  TextMeasureRequest r = plain("x", 13.1f, 2.0f);
  r.width_limit = 100.1f;
  r.height_limit = 50.0f;
  r.face_a = 1;
  r.face_b = 1;
  r.face_c = 1;
  r.face_d = 3;
  r.wrap_mode = 3;
  r.report_full_width = 1;
  r.h_align = 4;
  auto l = layout_request_for(r);
  // 100.1 is 400.4 quarters and rounds to 400, that is 100.0. The line height of 2 is below the
  // rounded font size and is raised to 13.
  EXPECT_EQ(l.max_width, 100.0f);
  EXPECT_EQ(l.max_height, 50.0f);
  EXPECT_EQ(l.font_size, 13.0f);
  EXPECT_EQ(l.line_height, 13.0f);
  EXPECT_EQ(l.family, qg::TextFamily::Monospace);
  EXPECT_EQ(l.force_full, 1);
  EXPECT_EQ(l.style, qg::TextSlant::Italic);
  EXPECT_EQ(l.weight, qg::TextWeight::Bold);
  EXPECT_EQ(l.wrap, qg::TextWrap::WordOrGlyph);
  EXPECT_EQ(l.unclamped_width, 1);
  EXPECT_EQ(l.align, qg::TextAlign::End);
  // The flag overrides the height limit of 50 that is still set in the request.
  r.unbounded_height = 1;
  EXPECT_TRUE(std::isinf(layout_request_for(r).max_height));
}

TEST(SharedTextEngine, SecondMeasurementIsAHitAndMovesToFront) {
  SharedTextEngine engine(fonts());
  const auto a = plain("Alpha");
  const auto b = plain("Beta");
  const float wa = measure_text_cached(engine, a);
  measure_text_cached(engine, b);
  EXPECT_EQ(engine.layouts_made(), 2u);
  EXPECT_EQ(engine.memo_keys().front(), text_layout_key(b));

  // Beta was in front, so this hit has to move Alpha from second place to the front. The height
  // query after it reads the same entry, which is why two layouts serve four measurements.
  EXPECT_EQ(measure_text_cached(engine, a), wa);
  EXPECT_GT(measure_text_size_cached(engine, a), 0.0f);
  EXPECT_EQ(engine.layouts_made(), 2u);
  EXPECT_EQ(engine.memo_keys().front(), text_layout_key(a));
  EXPECT_EQ(engine.memo_size(), 2u);
  EXPECT_GT(wa, 0.0f);
}

TEST(SharedTextEngine, SizeNoiseSharesOneEntryAndZeroFontIsOnePixel) {
  SharedTextEngine engine(fonts());
  measure_text_cached(engine, plain("Noise", 13.0f));
  measure_text_cached(engine, plain("Noise", 13.1f));
  EXPECT_EQ(engine.layouts_made(), 1u);
  measure_text_cached(engine, plain("Noise", 13.13f));
  EXPECT_EQ(engine.layouts_made(), 2u);

  // Font size and line height of 0 or NaN both round to 1, so the later requests share this entry
  // and must return its width without a new layout.
  const float at_one = measure_text_cached(engine, plain("Tiny", 1.0f, 1.0f));
  const auto before = engine.layouts_made();
  EXPECT_EQ(measure_text_cached(engine, plain("Tiny", 0.0f, 0.0f)), at_one);
  EXPECT_EQ(measure_text_cached(engine, plain("Tiny", std::nanf(""), std::nanf(""))), at_one);
  EXPECT_EQ(engine.layouts_made(), before);
}

TEST(SharedTextEngine, KeepsThe128MostRecent) {
  SharedTextEngine engine(fonts());
  std::vector<std::string> texts;
  // One text more than the memo holds, so storing the last one pushes out "text 0".
  for (int i = 0; i < 129; ++i) texts.push_back("text " + std::to_string(i));
  for (const auto& t : texts) measure_text_cached(engine, plain(t));
  EXPECT_EQ(engine.memo_size(), 128u);
  EXPECT_EQ(engine.layouts_made(), 129u);
  // The second one is still there; the first one is gone and is laid out anew.
  measure_text_cached(engine, plain(texts[1]));
  EXPECT_EQ(engine.layouts_made(), 129u);
  // The hit just before moved "text 1" to the front, so laying out "text 0" again drops "text 2",
  // now the oldest, and the size stays at 128.
  measure_text_cached(engine, plain(texts[0]));
  EXPECT_EQ(engine.layouts_made(), 130u);
  EXPECT_EQ(engine.memo_size(), 128u);
}

TEST(SharedTextEngine, DigestCollisionNeverShowsAnotherText) {
  SharedTextEngine engine(fonts());
  const auto real = plain("Meet at noon");
  const float honest = measure_text_cached(engine, real);
  ASSERT_EQ(engine.layouts_made(), 1u);

  // Another text whose entry carries the very same key, made more recent.
  SharedTextEngine fresh(fonts());
  auto forged = std::make_shared<qg::TextLayout>();
  forged->width = 12345.0f;
  forged->height = 999.0f;
  // Both texts are 12 bytes long and the key is copied from the real one, so nothing in the key
  // tells them apart. Just the comparison with the stored content can turn this lookup into a
  // miss.
  fresh.insert_front(TextMemoEntry{text_layout_key(real), TextContent::make("Meet at 3am!", {}), forged});
  EXPECT_EQ(measure_text_cached(fresh, real), honest);
  EXPECT_EQ(fresh.layouts_made(), 1u);
  // The forged entry is still in the memo, but the one laid out a moment ago stands in front of it
  // and is taken first.
  EXPECT_NE(measure_text_size_cached(fresh, real), 999.0f);
  EXPECT_EQ(fresh.layouts_made(), 1u);  // the honest entry is now found first

  // Different spans under the same key are a miss too.
  qg::TextSpan bold;
  bold.end = 4;
  bold.weight = qg::TextWeight::Bold;
  std::vector<qg::TextSpan> spans{bold};
  SharedTextEngine third(fonts());
  third.insert_front(TextMemoEntry{text_layout_key(real), TextContent::make(real.text, spans), forged});
  EXPECT_EQ(measure_text_cached(third, real), honest);
}

// Entries of one text share a digest: a lookup takes the most recently used
// match, and evicting one entry of a text leaves the others found.
TEST(SharedTextEngine, EntriesOfOneTextAreFoundByRecencyAndEvictedOneByOne) {
  SharedTextEngine engine(fonts());
  const auto real = plain("Same text");
  auto older = std::make_shared<qg::TextLayout>();
  older->width = 100.0f;
  auto newer = std::make_shared<qg::TextLayout>();
  newer->width = 200.0f;
  // Both entries match the request in key and content, so recency alone decides between widths 100
  // and 200. Staging an entry is no layout, hence the count of 0 below.
  engine.insert_front(TextMemoEntry{text_layout_key(real), TextContent::make(real.text, {}), older});
  engine.insert_front(TextMemoEntry{text_layout_key(real), TextContent::make(real.text, {}), newer});
  EXPECT_EQ(measure_text_cached(engine, real), 200.0f);
  EXPECT_EQ(engine.layouts_made(), 0u);

  SharedTextEngine trimmed(fonts());
  auto wide = plain("Two widths");
  auto narrow = wide;
  // The width limit is part of the key but not of the text digest, so the wide and the narrow
  // entry have different keys filed under one digest.
  narrow.width_limit = 40.0f;
  trimmed.insert_front(TextMemoEntry{text_layout_key(wide), TextContent::make(wide.text, {}), older});
  trimmed.insert_front(TextMemoEntry{text_layout_key(narrow), TextContent::make(narrow.text, {}), newer});
  // 127 fillers and the two staged entries make 129, one above the capacity, so exactly the oldest
  // entry, the wide one, is dropped.
  for (std::size_t i = 0; i + 1 < SharedTextEngine::kMemoCapacity; ++i)
    measure_text_cached(trimmed, plain("filler " + std::to_string(i)));
  // The wide entry went out with the last filler; the narrow one stays.
  EXPECT_EQ(trimmed.memo_size(), SharedTextEngine::kMemoCapacity);
  const auto made = trimmed.layouts_made();
  // If evicting the wide entry had removed all places filed under the digest, this lookup would
  // miss and lay the text out again.
  EXPECT_EQ(measure_text_cached(trimmed, narrow), 200.0f);
  EXPECT_EQ(trimmed.layouts_made(), made);
  EXPECT_NE(measure_text_cached(trimmed, wide), 100.0f);
  EXPECT_EQ(trimmed.layouts_made(), made + 1);
}

TEST(SharedTextEngine, ConcurrentFirstMeasurementsLayOutOnce) {
  SharedTextEngine engine(fonts());
  const auto r = plain("Shared by eight threads");
  std::vector<float> widths(8);
  std::vector<std::thread> threads;
  // Each thread writes its own element and the vector is not resized, so the widths need no lock;
  // they are read after the joins. The thread that gets the engine's mutex first lays the text
  // out, and the other seven find its entry.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { widths[i] = measure_text_cached(engine, r); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(engine.layouts_made(), 1u);
  for (float w : widths) EXPECT_EQ(w, widths[0]);
}

TEST(SharedTextEngine, WrapAndWidthLimit) {
  SharedTextEngine engine(fonts());
  const std::string text = "one two three four five six seven eight nine ten";
  auto one_line = plain(text);
  const float full = measure_text_cached(engine, one_line);
  const float line_h = measure_text_size_cached(engine, one_line);

  auto wrapped = plain(text);
  wrapped.width_limit = full / 3.0f;
  wrapped.wrap_mode = 3;
  wrapped.unbounded_height = 1;
  // Text of width full cannot fit into fewer than three lines of a third of that width, and
  // breaking at words may need more, hence "at least".
  EXPECT_GE(measure_text_size_cached(engine, wrapped), 3.0f * line_h);
  EXPECT_LE(measure_text_cached(engine, wrapped), wrapped.width_limit);

  auto clipped = plain(text);
  clipped.width_limit = 50.0f;
  EXPECT_LE(measure_text_cached(engine, clipped), 50.0f);
  // Without the flag the reported width is cut at the limit of 50. With it the same request
  // reports the one-line width although the limit is still set.
  clipped.report_full_width = 1;
  EXPECT_EQ(measure_text_cached(engine, clipped), full);
}

TEST(MeasureLabelText, ChipParts) {
  SharedTextEngine engine(fonts());
  ChipStyle style;
  style.chip_min_width = 10.0f;
  style.chip_font_size = 14.0f;
  style.chip_line_height = 18.0f;
  style.leading_width = 16.0f;
  style.trailing_width = 12.0f;
  style.chip_gap = 6.0f;
  style.chip_padding = 8.0f;
  const float W = 800.0f, s = 2.0f;
  // Logical pixels times the scale give physical pixels, and the surface width spans 2 units. 16
  // logical pixels become 2 * 16 * 2 / 800 = 0.08.
  auto ndc = [&](float logical) { return 2.0f * logical * s / W; };

  // The style's 14 and 18 logical pixels at scale 2. Sizes and flags must equal those of the
  // chip's own label request, unbounded_height included, or the check for a reused entry below
  // would count a second layout.
  TextMeasureRequest label = plain("Work", 28.0f, 36.0f);
  label.unbounded_height = 1;
  const float text_ndc = 2.0f * measure_text_cached(engine, label) / W;
  // With a zero label width the cases with and without text could not be told apart.
  ASSERT_GT(text_ndc, 0.0f);

  const struct {
    const char* name;
    ChipContent chip;
    float expected;
  } cases[] = {
      {"text", {"Work", false, false}, ndc(16) + text_ndc},
      {"trailing only: no gap", {std::nullopt, false, true}, ndc(16 + 12)},
      {"leading only: no gap after the icon", {std::nullopt, true, false}, ndc(16 + 16)},
      {"leading and trailing: one gap", {std::nullopt, true, true}, ndc(16 + 16 + 12 + 6)},
      {"everything: two gaps", {"Work", true, true}, ndc(16 + 16 + 6 + 12 + 6) + text_ndc},
      {"empty text counts as none", {"", true, false}, ndc(16 + 16)},
  };
  const auto before = engine.layouts_made();
  for (const auto& c : cases)
    EXPECT_NEAR(measure_label_text(engine, style, c.chip, W, s), c.expected, 1e-6f) << c.name;
  EXPECT_EQ(engine.layouts_made(), before);  // the label reused the memo entry

  style.chip_min_width = 100.0f;
  EXPECT_FLOAT_EQ(measure_label_text(engine, style, {"Work", false, false}, W, s), ndc(100));
  // A NaN padding makes the summed width NaN, and the result must then be the minimum width
  // instead of NaN.
  style.chip_padding = std::nanf("");
  EXPECT_FLOAT_EQ(measure_label_text(engine, style, {std::nullopt, false, true}, W, s), ndc(100));
  // A zero surface width counts as 1.
  style.chip_padding = 1.0f;
  style.chip_min_width = 0.0f;
  // Padding of 1 on both sides gives 2 pixels, and 2 * 2 / 1 = 4 units.
  EXPECT_FLOAT_EQ(measure_label_text(engine, style, {std::nullopt, false, false}, 0.0f, 1.0f), 4.0f);
}

TEST(SharedTextEngine, ProcessWideEngineMeasures) {
  const auto r = plain("process-wide");
  const float w = measure_text_cached(r);
  // The overloads without an engine share one memo across the process, so exact layout counts
  // would depend on the other tests; comparing widths does not.
  EXPECT_GT(w, 0.0f);
  EXPECT_EQ(measure_text_cached(r), w);
  EXPECT_GT(measure_text_size_cached(r), 0.0f);
}

}  // namespace
}  // namespace daxo::quorrel_renderer::text
