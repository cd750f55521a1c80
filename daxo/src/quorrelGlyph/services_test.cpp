/*
 * Checks the glyph engine's text services and tuning values against fixed expectations. Where two
 * routes lead to one result the tests run both and compare them, as with single grapheme steps
 * against the one-pass walk, or a span hash against bytes laid out by hand. The environment test
 * changes process-wide variables and depends on being the first in the process to read those
 * settings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "quorrelGlyph/services.hpp"
#include "quorrel_base/siphash.hpp"
#include "quorrelGlyph/tuning.hpp"

namespace daxo::quorrel_glyph {
namespace {

TEST(UnicodeLowercase, FullRootLocaleMapping) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  bEr  ", "  ber  "},
      {"\u00DCBERSICHT", "\u00FCbersicht"},          // Ü
      {"Stra\u00DFE", "stra\u00DFe"},                 // ß has no lower-case change
      {"\u0130stanbul", "i\u0307stanbul"},            // İ maps to i + combining dot (root, not Turkish)
      {"\u041C\u041E\u0421\u041A\u0412\u0410", "\u043C\u043E\u0441\u043A\u0432\u0430"},  // МОСКВА
      {"\u039F\u0394\u039F\u03A3 \u03A3\u0391", "\u03BF\u03B4\u03BF\u03C2 \u03C3\u03B1"},  // ΟΔΟΣ ΣΑ: final sigma by context
      {"", ""},
      {"a\xFF" "b", "a\uFFFDb"},  // invalid UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(unicode_lowercase(c.in), c.out) << c.in;
}

TEST(GraphemeCursor, StepsOverExtendedClusters) {
  // In UTF-8 the e takes 1 byte and the accent 2, which gives 3; the family takes 4+3+4+3+4 = 18,
  // up to 21; the two flag letters take 8, up to 29; CR LF ends at 31 and x at 32.
  const std::string text = "e\u0301\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F1E9\U0001F1EA\r\nx";
  GraphemeCursor cursor;
  std::vector<std::size_t> stops;
  while (auto next = grapheme_cursor_step(text, cursor)) stops.push_back(*next);
  // e + combining acute | family | flag | CR LF | x
  EXPECT_EQ(stops, (std::vector<std::size_t>{3, 21, 29, 31, 32}));
  EXPECT_EQ(cursor.offset, text.size());
  // At the end a step returns none and leaves the cursor where it is, which is also what stops the
  // loop above.
  EXPECT_FALSE(grapheme_cursor_step(text, cursor).has_value());
  GraphemeCursor empty;
  EXPECT_FALSE(grapheme_cursor_step("", empty).has_value());
  // From inside a cluster the next boundary is its end.
  GraphemeCursor inside{1};
  EXPECT_EQ(grapheme_cursor_step(text, inside), 3u);
}

// The one-pass walk reaches the same boundaries as stepping from each one,
// from any start (inside a cluster too) to any end (inside a cluster too).
TEST(GraphemeCursor, OnePassWalkMatchesTheSteps) {
  // Joined emoji, Hangul, a Devanagari conjunct, malformed UTF-8 and the empty text. No boundary
  // is written down here, since the two routes are compared with each other, so the test holds
  // whichever way ICU's rules divide the conjunct.
  const std::vector<std::string> texts{
      "e\u0301\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F1E9\U0001F1EA\r\nx",
      "\uD55C\uAD6D\uC5B4 \u0915\u094D\u0937 abc",
      std::string("ab\xFF\xC3(c", 6),
      ""};
  for (const std::string& text : texts) {
    for (std::size_t start = 0; start <= text.size(); ++start) {
      // Going one past the size checks that `end` is clamped to the text.
      for (std::size_t end = start; end <= text.size() + 1; ++end) {
        std::vector<std::uint64_t> stepped;
        GraphemeCursor cursor{start};
        const std::size_t to = std::min(end, text.size());
        while (cursor.offset < to) {
          const auto next = grapheme_cursor_step(text, cursor);
          // A step can overshoot an `end` that lies inside a cluster, and the walk leaves such a
          // boundary out. In the first text, from 0 to 10, the steps give 3 and then 21, so 3
          // alone is kept.
          if (!next || *next > to) break;
          stepped.push_back(*next);
        }
        std::vector<std::uint64_t> walked{7};  // what was there stays
        grapheme_boundaries_after(text, start, end, walked);
        stepped.insert(stepped.begin(), 7);
        EXPECT_EQ(walked, stepped) << "text of " << text.size() << " bytes from " << start << " to " << end;
      }
    }
  }
}

TEST(EvictionSorts, LargerAgeFirstAndStable) {
  std::vector<ImageEvictionCandidate> images;
  // The ages repeat as 0, 2, 4, 1, 3, so nine images share each age. Ids rise in input order, so a
  // stable sort shows as rising ids within an age. For 45 items the merge makes six passes, an
  // even number, and ends in the caller's own storage.
  for (std::uint64_t i = 0; i < 45; ++i) images.push_back({i, (i * 7) % 5});
  std::vector<ImageEvictionCandidate> scratch;
  stable_sort_image_eviction_candidates(images, scratch);
  for (std::size_t i = 1; i < images.size(); ++i) {
    EXPECT_GE(images[i - 1].age, images[i].age);
    if (images[i - 1].age == images[i].age) {
      EXPECT_LT(images[i - 1].image_id, images[i].image_id);
    }
  }
  // Five items take three merge passes, an odd number, so this case also covers the copy back from
  // the scratch area.
  std::vector<TextEvictionCandidate<std::string>> texts{{"a", 1}, {"b", 3}, {"c", 1}, {"d", 3}, {"e", 2}};
  std::vector<TextEvictionCandidate<std::string>> text_scratch;
  // The key type is spelled out because it cannot be deduced through the conversion from vector to
  // span.
  stable_sort_text_eviction_candidates<std::string>(texts, text_scratch);
  std::string order;
  for (const auto& t : texts) order += t.key;
  EXPECT_EQ(order, "bdeac");
}

TEST(SpanHash, SipHash13MatchesAnIndependentImplementation) {
  // Values from CPython's bytes hash (SipHash-1-3 with zero keys when PYTHONHASHSEED=0).
  EXPECT_EQ(daxo::siphash13("a"), 0x407448d2b89b1813ull);
  // Eight bytes fill one SipHash word exactly and nine leave a tail of one, so both ways of ending
  // the input are met.
  EXPECT_EQ(daxo::siphash13("abcdefgh"), 0x3f7b849c0b8e35eaull);
  EXPECT_EQ(daxo::siphash13("abcdefghi"), 0xf89b34a3d11eb6e5ull);
  std::string bytes;
  for (int i = 0; i < 64; ++i) bytes.push_back(static_cast<char>(i));
  EXPECT_EQ(daxo::siphash13(bytes), 0x75e05fd5bbc870c6ull);
  // Streaming in pieces gives the same digest.
  daxo::SipHasher13 h;
  // Five bytes leave a word unfinished, which the second write has to complete before it goes on.
  h.write(bytes.data(), 5);
  h.write(bytes.data() + 5, 59);
  EXPECT_EQ(h.finish(), 0x75e05fd5bbc870c6ull);
}

TEST(SpanHash, FieldOrderAndBytes) {
  TextSpan s;
  s.start = 1;
  s.end = 5;
  s.weight = TextWeight::Bold;
  // The span's bytes, built by hand in the documented order.
  std::string bytes;
  // Writes the low byte first whatever the host's byte order: 5 becomes 05 followed by seven zero
  // bytes.
  auto u64 = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
  };
  u64(1);  // count
  u64(1);
  u64(5);
  // Metrics tag, font size and line height: a default span has no metrics, so all three are zero.
  u32(0);
  u32(0);
  u32(0);
  bytes.push_back(0);  // family
  for (float f : s.color) u32(std::bit_cast<std::uint32_t>(f));
  bytes.push_back(0);  // decoration
  for (float f : s.decoration_color) u32(std::bit_cast<std::uint32_t>(f));
  bytes.push_back(0);  // style
  bytes.push_back(3);  // weight
  EXPECT_EQ(text_spans_hash(std::span<const TextSpan>(&s, 1)), siphash13(bytes));

  // Absent metrics hash alike whatever their stored numbers; every other field counts.
  TextSpan junk = s;
  junk.metrics.font_size = 99.0f;
  EXPECT_EQ(text_spans_hash(std::span<const TextSpan>(&junk, 1)),
            text_spans_hash(std::span<const TextSpan>(&s, 1)));
  const auto base = text_spans_hash(std::span<const TextSpan>(&s, 1));
  TextSpan with_metrics = s;
  // Tag 1 marks the metrics as present, so both sizes now reach the hash.
  with_metrics.metrics = {1, 24.0f, 30.0f};
  TextSpan coloured = s;
  coloured.color[0] = 0.5f;
  TextSpan underlined = s;
  underlined.decoration = kDecorationUnderline;
  for (const TextSpan& v : {with_metrics, coloured, underlined}) {
    EXPECT_NE(text_spans_hash(std::span<const TextSpan>(&v, 1)), base);
  }
  // An empty list still hashes its count of 0.
  EXPECT_NE(text_spans_hash({}), base);
}

TEST(CacheTuning, ValuesAreReadOnceWithTheirDefaults) {
  ::setenv("DAXO_GPU_IMAGE_CACHE_SOFT_LIMIT", " 512 ", 1);
  ::setenv("DAXO_TEXT_LAYOUT_CACHE_RETENTION_EPOCHS", "+20", 1);
  ::setenv("DAXO_TEXT_LAYOUT_CACHE_QUANTUM_PHYSICAL", "0.5", 1);
  ::setenv("DAXO_GPU_IMAGE_CACHE_RETENTION_EPOCHS", "0", 1);
  ::setenv("DAXO_RENDER_RESOURCE_DRAIN_POLLS", "-5", 1);
  ::unsetenv("DAXO_TEXT_PREPARE_BATCH_LOG_MS");
  // Blanks around a number and a leading plus are accepted, while "0" and "-5" are refused and
  // give 1200 and 2. The batch log threshold is unset and gives 10 ms. A getter called earlier in
  // the process would have fixed its value before the variables above were set.
  EXPECT_EQ(gpu_image_cache_soft_limit(), 512u);
  EXPECT_EQ(text_layout_cache_retention_epochs(), 20u);
  EXPECT_EQ(text_layout_cache_quantum_physical(), 0.5f);
  EXPECT_EQ(gpu_image_cache_retention_epochs(), 1200u);
  EXPECT_EQ(render_resource_drain_polls(), 2u);
  EXPECT_EQ(text_prepare_batch_log_threshold(), std::chrono::milliseconds(10));
  // Changing the environment afterwards changes nothing.
  ::setenv("DAXO_GPU_IMAGE_CACHE_SOFT_LIMIT", "7", 1);
  ::setenv("DAXO_TEXT_LAYOUT_CACHE_QUANTUM_PHYSICAL", "3", 1);
  EXPECT_EQ(gpu_image_cache_soft_limit(), 512u);
  EXPECT_EQ(text_layout_cache_quantum_physical(), 0.5f);
}

TEST(CacheTuning, QuantumAcceptsOnlyPositiveFiniteNumbers) {
  EXPECT_EQ(parse_positive_finite_f32("0.5"), 0.5f);
  EXPECT_EQ(parse_positive_finite_f32(" 2.25\t"), 2.25f);
  EXPECT_EQ(parse_positive_finite_f32("+4"), 4.0f);
  EXPECT_EQ(parse_positive_finite_f32("1e-3"), 1e-3f);
  EXPECT_TRUE(parse_positive_finite_f32("1e-40").has_value());  // a positive subnormal counts
  // Besides zero, negative and non-finite values, this refuses trailing characters, hexadecimal
  // and the empty string. "1e40" is finite as written but exceeds the largest float, about 3.4e38.
  for (const char* bad : {"0", "-1", "inf", "nan", "abc", "", "1.5x", "0x10", "1e40", "-0"}) {
    EXPECT_FALSE(parse_positive_finite_f32(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace daxo::quorrel_glyph
