#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "quorrelGlyph/engine.hpp"
#include "quorrelGlyph/glyph_test_support.hpp"
#include "quorrelGlyph/layout.hpp"
#include "quorrelGlyph/rich_layout.hpp"

namespace daxo::quorrel_glyph {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

TextLayoutRequest request(std::string_view text, float max_width = kInf, TextWrap wrap = TextWrap::None) {
  TextLayoutRequest r;
  r.text = text;
  r.max_width = max_width;
  r.max_height = kInf;
  r.font_size = 16.0f;
  r.line_height = 20.0f;
  r.wrap = wrap;
  r.force_full = 1;
  return r;
}

TextSpan span(std::uint64_t start, std::uint64_t end, TextWeight weight = TextWeight::Normal,
              TextSlant style = TextSlant::Normal, TextFamily family = TextFamily::Sans) {
  TextSpan s;
  s.start = start;
  s.end = end;
  s.weight = weight;
  s.style = style;
  s.family = family;
  return s;
}

// Every engine here is private to its test, so cache and shaping counts are its own.
struct Fixture {
  std::unique_ptr<QuorrelGlyphEngine> engine = load_embedded_font_faces();
  TextLayout lay(const TextLayoutRequest& r) { return layout_text_buffer(*engine, r); }
  std::uint64_t shape_calls() { return engine->rich_font_system().font_system().shape_calls(); }
  std::size_t cached() { return engine->rich_font_system().cache().size(); }
};

TEST(RichSegments, LaterSpansWinAndOffsetsSnapToCharacters) {
  auto r = request("abcdefghij");
  // The earlier span is the shorter one; the overlap still takes the later span.
  const TextSpan overlap[] = {span(2, 4, TextWeight::Bold), span(0, 8, TextWeight::Medium)};
  r.spans = overlap;
  auto segs = rich_segments(r);
  ASSERT_EQ(segs.size(), 4u);
  EXPECT_EQ(segs[0].start, 0u);
  EXPECT_EQ(segs[0].attrs.metadata, 2u);
  EXPECT_EQ(segs[1].start, 2u);
  EXPECT_EQ(segs[1].attrs.metadata, 2u);  // span 1 wins over span 0 in 2..4
  EXPECT_EQ(segs[1].attrs.weight, 500);
  EXPECT_EQ(segs[3].start, 8u);
  EXPECT_EQ(segs[3].attrs.metadata, 0u);
  EXPECT_EQ(segs[3].attrs.weight, 400);

  // "a", then "é" (bytes 1..3), then "b".
  auto u = request(
      "a\xC3\xA9"
      "b");
  const TextSpan whole[] = {span(1, 3, TextWeight::Bold)};
  u.spans = whole;
  segs = rich_segments(u);
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[1].start, 1u);
  EXPECT_EQ(segs[1].end, 3u);
  EXPECT_EQ(segs[1].attrs.metadata, 1u);
  // A later span starting inside "é" styles from the next boundary on.
  const TextSpan inside[] = {span(1, 3, TextWeight::Bold), span(2, 4, TextWeight::Normal, TextSlant::Italic)};
  u.spans = inside;
  segs = rich_segments(u);
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[1].start, 1u);
  EXPECT_EQ(segs[1].end, 3u);
  EXPECT_EQ(segs[1].attrs.metadata, 1u);
  EXPECT_EQ(segs[2].start, 3u);
  EXPECT_EQ(segs[2].attrs.metadata, 2u);
  // Alone, its start inside the character is no boundary: it styles nothing
  // before the next boundary, which here is the end of the text.
  u.spans = std::span<const TextSpan>(&inside[1], 1);
  segs = rich_segments(u);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].attrs.metadata, 0u);

  // Empty and reversed spans style nothing; spans beyond the text only add 0..len.
  auto e = request("abcd");
  const TextSpan odd[] = {span(2, 2, TextWeight::Bold), span(3, 1, TextWeight::Bold),
                          span(10, 20, TextWeight::Bold)};
  e.spans = odd;
  segs = rich_segments(e);
  for (const auto& s : segs) EXPECT_EQ(s.attrs.metadata, 0u) << s.start;
  EXPECT_EQ(segs.front().start, 0u);
  EXPECT_EQ(segs.back().end, 4u);
  // Spans with their own metrics carry them; oblique counts as italic.
  TextSpan m = span(0, 2, TextWeight::Normal, TextSlant::Oblique, TextFamily::Monospace);
  m.metrics = SpanMetrics{1, 24.0f, 30.0f};
  e.spans = std::span<const TextSpan>(&m, 1);
  segs = rich_segments(e);
  ASSERT_TRUE(segs[0].attrs.metrics);
  EXPECT_EQ(segs[0].attrs.metrics->first, 24.0f);
  EXPECT_EQ(segs[0].attrs.metrics->second, 30.0f);
  EXPECT_EQ(segs[0].attrs.style, FontStyle::Italic);
  EXPECT_EQ(segs[0].attrs.family, "Roboto Mono");
  EXPECT_FALSE(segs[1].attrs.metrics);
}

// The same uniform text through both paths: the same glyphs, in the same order,
// at the same x (within half a pixel), for every script of the embedded faces.
TEST(RichLayout, AgreesWithThePlainPathInEveryScript) {
  Fixture f;
  const struct {
    const char* name;
    const char* text;
    TextWeight weight;
    TextSlant style;
  } cases[] = {
      {"latin", "Hamburgefonstiv 0123 AVA fi, caf\u00E9!", TextWeight::Normal, TextSlant::Normal},
      {"latin bold", "Bold Latin text: WAVE", TextWeight::Bold, TextSlant::Normal},
      {"latin italic", "Italic text, quickly", TextWeight::Medium, TextSlant::Italic},
      {"greek", "\u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1 \u03BA\u03CC\u03C3\u03BC\u03B5",
       TextWeight::Normal, TextSlant::Normal},
      {"cyrillic", "\u0421\u044A\u0435\u0448\u044C \u0436\u0435 \u0435\u0449\u0451", TextWeight::Semibold,
       TextSlant::Normal},
      {"arabic", "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645",
       TextWeight::Normal, TextSlant::Normal},
      {"hebrew in latin", "Hello \u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD World 42",
       TextWeight::Normal, TextSlant::Normal},
      {"devanagari", "\u0928\u092E\u0938\u094D\u0924\u0947 \u0926\u0941\u0928\u093F\u092F\u093E",
       TextWeight::Normal, TextSlant::Normal},
      {"bengali", "\u09AC\u09BE\u0982\u09B2\u09BE \u09B2\u09BF\u09AA\u09BF", TextWeight::Normal,
       TextSlant::Normal},
      {"gurmukhi", "\u0A2A\u0A70\u0A1C\u0A3E\u0A2C\u0A40 \u0A2D\u0A3E\u0A36\u0A3E", TextWeight::Normal,
       TextSlant::Normal},
      {"gujarati", "\u0A97\u0AC1\u0A9C\u0AB0\u0ABE\u0AA4\u0AC0 \u0AAD\u0ABE\u0AB7\u0ABE", TextWeight::Normal,
       TextSlant::Normal},
      {"japanese", "\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8\u3067\u3059", TextWeight::Bold,
       TextSlant::Normal},
      {"korean", "\uD55C\uAD6D\uC5B4 \uD14D\uC2A4\uD2B8", TextWeight::Normal, TextSlant::Normal},
      {"chinese", "\u4E2D\u6587\u6587\u672C\u6D4B\u8BD5", TextWeight::Normal, TextSlant::Normal},
      {"bopomofo", "\u3105\u3106\u3107 \u7E41\u9AD4", TextWeight::Normal, TextSlant::Normal},
      {"emoji", "Hi \U0001F600 \U0001F468\u200D\U0001F469\u200D\U0001F467 \u2764\uFE0F \u00A9",
       TextWeight::Normal, TextSlant::Normal},
      {"mixed", "Team \u05E9\u05DC\u05D5\u05DD \u65E5\u672C \U0001F600 \u041F\u0440\u0438 \uD55C",
       TextWeight::Normal, TextSlant::Normal},
      {"latin and arabic", "Meeting \u0645\u0631\u062D\u0628\u0627 today", TextWeight::Normal,
       TextSlant::Normal},
      {"japanese with punctuation",
       "\u300C\u65E5\u672C\u8A9E\u300D\u306E\u6587\u7AE0\u3001\u30C6\u30B9\u30C8\u3002", TextWeight::Normal,
       TextSlant::Normal},
      {"vietnamese",
       "Vi\u1EC7t Nam: \u1EAD\u1EB7\u1EC7\u1ED9 \u1EAC\u1EB6\u1EC6\u1ED8 Vie\u0323\u0302t a\u0306",
       TextWeight::Bold, TextSlant::Italic},
  };
  for (const auto& c : cases) {
    for (float size : {16.0f, 28.0f}) {
      auto full = request(c.text);
      full.font_size = size;
      full.line_height = size * 1.25f;
      full.weight = c.weight;
      full.style = c.style;
      auto plain = full;
      plain.force_full = 0;
      const TextLayout a = f.lay(plain);
      const TextLayout b = f.lay(full);
      ASSERT_EQ(a.glyphs.size(), b.glyphs.size()) << c.name;
      for (std::size_t i = 0; i < a.glyphs.size(); ++i) {
        EXPECT_EQ(a.glyphs[i].key.glyph_id, b.glyphs[i].key.glyph_id) << c.name << " glyph " << i;
        EXPECT_EQ(a.glyphs[i].start, b.glyphs[i].start) << c.name << " glyph " << i;
        EXPECT_NEAR(a.glyphs[i].pen_x, b.glyphs[i].pen_x, 0.5f) << c.name << " glyph " << i;
        EXPECT_NEAR(a.glyphs[i].draw_x, b.glyphs[i].draw_x, 0.5f) << c.name << " glyph " << i;
        EXPECT_EQ(a.glyphs[i].rtl, b.glyphs[i].rtl) << c.name << " glyph " << i;
        EXPECT_EQ(a.glyphs[i].key.size_quarter_px, b.glyphs[i].key.size_quarter_px) << c.name;
        EXPECT_EQ(a.glyphs[i].key.weight, b.glyphs[i].key.weight) << c.name;
      }
      EXPECT_NEAR(a.width, b.width, 0.5f) << c.name;
      // One line-metrics rule: the same line box and baseline on both paths.
      ASSERT_EQ(a.lines.size(), 1u) << c.name;
      ASSERT_EQ(b.lines.size(), 1u) << c.name;
      EXPECT_NEAR(a.lines[0].baseline, b.lines[0].baseline, 0.5f) << c.name;
      EXPECT_NEAR(a.lines[0].top, b.lines[0].top, 0.5f) << c.name;
      EXPECT_NEAR(a.lines[0].height, b.lines[0].height, 0.5f) << c.name;
      for (std::size_t i = 0; i < a.glyphs.size(); ++i) {
        EXPECT_NEAR(a.glyphs[i].draw_y, b.glyphs[i].draw_y, 0.5f) << c.name << " glyph " << i;
      }
      EXPECT_EQ(b.lines[0].start_byte, 0u) << c.name;
      EXPECT_EQ(b.lines[0].end_byte, std::string_view(c.text).size()) << c.name;
      // Every character has a glyph in the face it was given.
      for (const auto& g : a.glyphs) EXPECT_NE(g.key.glyph_id, 0u) << c.name << " at byte " << g.start;
      // A label that gains a bold span keeps its baseline.
      const TextSpan bold[] = {span(0, 1, TextWeight::Bold)};
      auto spanned = plain;
      spanned.spans = bold;
      const TextLayout s = f.lay(spanned);
      ASSERT_EQ(s.lines.size(), 1u) << c.name;
      EXPECT_NEAR(s.lines[0].baseline, a.lines[0].baseline, 0.5f) << c.name;
    }
  }
}

// Wrapped, both paths break the same lines at the same places.
TEST(RichLayout, WrapsLikeThePlainPath) {
  Fixture f;
  const char* texts[] = {
      "A paragraph that wraps at a narrow width, with words of several lengths and a-hyphen/slash.",
      "Hello \u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD and more words after it, World",
      "\u65E5\u672C\u8A9E\u306E\u6587\u7AE0\u3092\u6298\u308A\u8FD4\u3059\u30C6\u30B9\u30C8",
      "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 "
      "\u0645\u0631\u062D\u0628\u0627",
  };
  for (const char* text : texts) {
    for (float width : {60.0f, 97.0f, 150.0f}) {
      auto full = request(text, width, TextWrap::WordOrGlyph);
      auto plain = full;
      plain.force_full = 0;
      const TextLayout a = f.lay(plain);
      const TextLayout b = f.lay(full);
      ASSERT_EQ(a.lines.size(), b.lines.size()) << text << " at " << width;
      for (std::size_t i = 0; i < a.lines.size(); ++i) {
        EXPECT_EQ(a.lines[i].start_byte, b.lines[i].start_byte) << text << " at " << width;
        EXPECT_EQ(a.lines[i].end_byte, b.lines[i].end_byte) << text << " at " << width;
        // The plain path measures a word-broken line up to its last glyph's
        // drawn position, this layer up to its pen: they may differ by that
        // glyph's offset.
        EXPECT_NEAR(a.lines[i].width, b.lines[i].width, 1.0f) << text << " at " << width;
      }
      ASSERT_EQ(a.glyphs.size(), b.glyphs.size());
      for (std::size_t i = 0; i < a.glyphs.size(); ++i) {
        EXPECT_EQ(a.glyphs[i].key.glyph_id, b.glyphs[i].key.glyph_id) << text << " at " << width;
        EXPECT_NEAR(a.glyphs[i].pen_x, b.glyphs[i].pen_x, 0.5f) << text << " at " << width;
      }
    }
  }
}

// The text of each line, line break characters aside.
std::vector<std::string> line_texts(const TextLayout& l, std::string_view text) {
  std::vector<std::string> out;
  for (const auto& line : l.lines) {
    out.emplace_back(text.substr(line.start_byte, line.end_byte - line.start_byte));
  }
  return out;
}

// Width of a text laid out on one line, at 24 px.
float measure(Fixture& f, std::string_view text) {
  auto r = request(text);
  r.font_size = 24.0f;
  r.line_height = 30.0f;
  return f.lay(r).lines[0].width;
}

// White space hangs at the end of a line (it never starts one and never breaks
// one by itself), and no line breaks between a hyphen and a digit: the same
// lines on both paths.
TEST(RichLayout, LineBreakingTable) {
  Fixture f;
  const struct {
    const char* text;
    float width;       // 0: from `fits` below
    const char* fits;  // the width is this text's width plus `extra`
    float extra;
    TextWrap wrap;
    std::vector<std::string> lines;  // the first lines expected
  } cases[] = {
      {"Lunch appointments", 66.0f, nullptr, 0.0f, TextWrap::WordOrGlyph, {"Lunch "}},
      {"Lunch appointments", 70.0f, nullptr, 0.0f, TextWrap::WordOrGlyph, {"Lunch "}},
      {"Lunch appointments", 66.0f, nullptr, 0.0f, TextWrap::Word, {"Lunch ", "appointments"}},
      {"Go Lunch now", 101.0f, nullptr, 0.0f, TextWrap::WordOrGlyph, {"Go Lunch ", "now"}},
      {"Go Lunch now", 106.0f, nullptr, 0.0f, TextWrap::Word, {"Go Lunch ", "now"}},
      {"Go Lunch now", 0.0f, "Go Lunch", 0.2f, TextWrap::Glyph, {"Go Lunch ", "now"}},
      {"aaaa  bb", 0.0f, "aaaa", 0.5f, TextWrap::Glyph, {"aaaa  ", "bb"}},
      {"Floor -2 today", 0.0f, "Floor -", 1.0f, TextWrap::Word, {"Floor ", "-2 ", "today"}},
      {"Room B-12 now", 0.0f, "Room B-", 1.0f, TextWrap::Word, {"Room ", "B-12 ", "now"}},
      {"ten-year plan", 0.0f, "ten-", 1.0f, TextWrap::Word, {"ten-", "year ", "plan"}},
  };
  for (const auto& c : cases) {
    const float width = c.width > 0.0f ? c.width : measure(f, c.fits) + c.extra;
    auto full = request(c.text, width, c.wrap);
    full.font_size = 24.0f;
    full.line_height = 30.0f;
    auto plain = full;
    plain.force_full = 0;
    for (const auto* r : {&plain, &full}) {
      const char* path = r->force_full != 0 ? "full" : "plain";
      const TextLayout l = f.lay(*r);
      const auto got = line_texts(l, c.text);
      EXPECT_GE(got.size(), c.lines.size()) << c.text << " at " << width << " (" << path << ")";
      for (std::size_t i = 0; i < c.lines.size() && i < got.size(); ++i) {
        EXPECT_EQ(got[i], c.lines[i]) << c.text << " at " << width << " (" << path << ") line " << i;
      }
      for (std::size_t i = 0; i < got.size(); ++i) {
        const std::string& t = got[i];
        EXPECT_FALSE(i > 0 && !t.empty() && t[0] == ' ') << c.text << " (" << path << ") line " << i;
        EXPECT_NE(t.find_first_not_of(' '), std::string::npos) << c.text << " (" << path << ") line " << i;
        // Hanging white space is not counted past the limit.
        const bool word_fits = measure(f, t.substr(0, t.find_last_not_of(' ') + 1)) <= width;
        if (word_fits) {
          EXPECT_LE(l.lines[i].width, width + 0.01f) << c.text << " (" << path << ") line " << i;
        }
      }
    }
  }
}

// Glyph and line byte ranges cover whole clusters, on both paths alike.
TEST(RichLayout, ByteRangesCoverWholeClusters) {
  Fixture f;
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";  // 25 bytes
  const std::string conjunct = "\u0915\u094D\u0937";                                        // 9 bytes
  const struct {
    std::string text;
    std::uint64_t start, end;  // a glyph that starts at `start` ends at `end`
  } cases[] = {
      {"ab" + family + "cd", 2, 27},      {conjunct + " x", 0, 9},
      {"x" + conjunct + "\u093F", 1, 13}, {"\u0627\u0644\u0639\u0631\u0628\u064A\u0629 " + family, 15, 40},
      {"e\u0301 a\u0308\u0323", 0, 3},
  };
  for (const auto& c : cases) {
    auto full = request(c.text);
    full.font_size = 24.0f;
    auto plain = full;
    plain.force_full = 0;
    const TextLayout a = f.lay(plain);
    const TextLayout b = f.lay(full);
    ASSERT_EQ(a.glyphs.size(), b.glyphs.size()) << c.text;
    bool seen = false;
    for (std::size_t i = 0; i < a.glyphs.size(); ++i) {
      EXPECT_EQ(a.glyphs[i].start, b.glyphs[i].start) << c.text << " glyph " << i;
      EXPECT_EQ(a.glyphs[i].end, b.glyphs[i].end) << c.text << " glyph " << i;
      if (a.glyphs[i].start == c.start) {
        seen = true;
        EXPECT_EQ(a.glyphs[i].end, c.end) << c.text << " glyph " << i;
      }
    }
    EXPECT_TRUE(seen) << c.text;
  }
  // Three families without spaces wrapped at 70 px: lines end between them.
  const std::string three = family + family + family;
  auto full = request(three, 70.0f, TextWrap::WordOrGlyph);
  full.font_size = 24.0f;
  full.line_height = 30.0f;
  auto plain = full;
  plain.force_full = 0;
  for (const auto* r : {&plain, &full}) {
    const char* path = r->force_full != 0 ? "full" : "plain";
    const TextLayout l = f.lay(*r);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (const auto& line : l.lines) ranges.emplace_back(line.start_byte, line.end_byte);
    EXPECT_EQ(ranges, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 50}, {50, 75}})) << path;
  }
}

TEST(RichLayout, SpansStyleTheirGlyphsAndObliqueIsItalicHere) {
  Fixture f;
  auto r = request("plain bold italic mono");
  const TextSpan spans[] = {span(6, 10, TextWeight::Bold),
                            span(11, 17, TextWeight::Normal, TextSlant::Italic),
                            span(18, 22, TextWeight::Normal, TextSlant::Normal, TextFamily::Monospace)};
  r.spans = spans;
  r.force_full = 0;  // the spans alone send it to the full path
  const auto l = f.lay(r);
  ASSERT_EQ(l.glyphs.size(), 22u);
  EXPECT_EQ(l.glyphs[0].key.font, EmbeddedFace::SansRegular);
  EXPECT_EQ(l.glyphs[0].key.weight, TextWeight::Normal);
  EXPECT_EQ(l.glyphs[6].key.weight, TextWeight::Bold);
  EXPECT_EQ(l.glyphs[11].key.font, EmbeddedFace::SansItalic);
  EXPECT_EQ(l.glyphs[11].key.style, TextSlant::Italic);
  EXPECT_EQ(l.glyphs[18].key.font, EmbeddedFace::Monospace);
  EXPECT_EQ(l.glyphs[18].key.family, TextFamily::Monospace);
  EXPECT_EQ(l.glyphs[10].key.weight, TextWeight::Normal);  // the space between spans
  // Bold glyphs are wider than the same letters in the request's weight.
  auto regular = request("plain bold italic mono");
  const auto base = f.lay(regular);
  EXPECT_GT(l.glyphs[10].pen_x, base.glyphs[10].pen_x);

  // Oblique: italic on the full path, upright on the plain path.
  auto ob = request("Slanted");
  ob.style = TextSlant::Oblique;
  const auto full = f.lay(ob);
  EXPECT_EQ(full.glyphs[0].key.font, EmbeddedFace::SansItalic);
  EXPECT_EQ(full.glyphs[0].key.style, TextSlant::Oblique);
  ob.force_full = 0;
  EXPECT_EQ(f.lay(ob).glyphs[0].key.font, EmbeddedFace::SansRegular);
}

TEST(RichLayout, SpanMetricsSetTheirLineHeight) {
  Fixture f;
  // Three paragraphs at 14 px (L = 18); the middle one has a 24/30 span.
  const std::string text = "first\nbig one\nlast";
  auto r = request(text);
  r.font_size = 14.0f;
  r.line_height = 18.0f;
  TextSpan big = span(6, 9);
  big.metrics = SpanMetrics{1, 24.0f, 30.0f};
  r.spans = std::span<const TextSpan>(&big, 1);
  const auto l = f.lay(r);
  ASSERT_EQ(l.lines.size(), 3u);
  EXPECT_EQ(l.lines[0].height, 18.0f);
  EXPECT_EQ(l.lines[1].height, 30.0f);
  EXPECT_EQ(l.lines[2].height, 18.0f);
  EXPECT_EQ(l.lines[1].top, 18.0f);
  EXPECT_EQ(l.lines[2].top, 48.0f);
  EXPECT_EQ(l.height, 66.0f);
  const auto& g = l.glyphs[l.lines[1].first_glyph];
  EXPECT_EQ(g.key.size_quarter_px, 96);
  EXPECT_EQ(g.draw_y, l.lines[1].baseline);
  EXPECT_GT(l.lines[1].baseline, l.lines[1].top);
  EXPECT_LT(l.lines[1].baseline, l.lines[1].top + 30.0f);
  // The rest of that paragraph keeps the request's size.
  EXPECT_EQ(l.glyphs[l.lines[1].end_glyph - 1].key.size_quarter_px, 56);
}

TEST(RichLayout, HeightLimitAndEmptyText) {
  Fixture f;
  auto r = request("a\nb");
  r.max_height = 30.0f;
  const auto two = f.lay(r);
  EXPECT_EQ(two.lines.size(), 2u);
  EXPECT_EQ(two.truncated, 1);
  EXPECT_EQ(two.height, 30.0f);
  r.text = "a\nb\nc";
  const auto three = f.lay(r);
  EXPECT_EQ(three.lines.size(), 2u);
  EXPECT_EQ(three.truncated, 1);
  EXPECT_EQ(three.height, 30.0f);
  EXPECT_EQ(three.glyphs.size(), 2u);
  r.text = "a";
  r.max_height = 10.0f;
  const auto one = f.lay(r);
  EXPECT_EQ(one.lines.size(), 1u);
  EXPECT_EQ(one.truncated, 0);
  EXPECT_EQ(one.height, 20.0f);
  r.text = "a\nb";
  r.max_height = 40.0f;
  const auto fits = f.lay(r);
  EXPECT_EQ(fits.truncated, 0);
  EXPECT_EQ(fits.height, 40.0f);

  const auto empty = f.lay(request(""));
  ASSERT_EQ(empty.lines.size(), 1u);
  EXPECT_EQ(empty.lines[0].first_glyph, 0u);
  EXPECT_EQ(empty.lines[0].end_glyph, 0u);
  EXPECT_EQ(empty.lines[0].start_byte, 0u);
  EXPECT_EQ(empty.lines[0].end_byte, 0u);
  EXPECT_EQ(empty.lines[0].width, 0.0f);
  EXPECT_EQ(empty.lines[0].height, 20.0f);
  EXPECT_EQ(empty.width, 0.0f);
  EXPECT_EQ(empty.height, 20.0f);
  // The caret of an empty line sits where the text's baseline would be.
  const auto text_line = f.lay(request("x"));
  EXPECT_FLOAT_EQ(empty.lines[0].baseline, text_line.lines[0].baseline);
}

TEST(RichLayout, ParagraphEndingsIncludingCarriageReturns) {
  Fixture f;
  const struct {
    const char* text;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> lines;  // start and end byte
  } cases[] = {
      {"ab\rcd", {{0, 2}, {3, 5}}},           {"ab\r\ncd", {{0, 2}, {4, 6}}},
      {"ab\n\rcd", {{0, 2}, {4, 6}}},         {"ab\n\ncd", {{0, 2}, {3, 3}, {4, 6}}},
      {"ab\r\rcd", {{0, 2}, {3, 3}, {4, 6}}}, {"ab\n", {{0, 2}, {3, 3}}},
  };
  for (const auto& c : cases) {
    const auto l = f.lay(request(c.text));
    ASSERT_EQ(l.lines.size(), c.lines.size()) << c.text;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(l.lines[i].start_byte, c.lines[i].first) << c.text << " line " << i;
      EXPECT_EQ(l.lines[i].end_byte, c.lines[i].second) << c.text << " line " << i;
      EXPECT_EQ(l.lines[i].top, 20.0f * static_cast<float>(i)) << c.text;
    }
    // Glyph offsets of later paragraphs count from the start of the text.
    const auto& last = l.lines.back();
    if (last.end_glyph > last.first_glyph) {
      EXPECT_EQ(l.glyphs[last.first_glyph].start, c.lines.back().first) << c.text;
      EXPECT_EQ(l.glyphs[last.first_glyph].pen_x, 0.0f) << c.text;
    }
  }
}

TEST(RichLayout, ReBreakingAtANewWidthDoesNotReShape) {
  Fixture f;
  const std::string text =
      "A styled paragraph that wraps over several lines, with \u05E9\u05DC\u05D5\u05DD and "
      "\u65E5\u672C\u8A9E\u306E\u6587\u7AE0 inside.\nA second paragraph follows here.";
  auto r = request(text, 260.0f, TextWrap::WordOrGlyph);
  const TextSpan spans[] = {span(2, 8, TextWeight::Bold),
                            span(30, 40, TextWeight::Normal, TextSlant::Italic)};
  r.spans = spans;
  const auto wide = f.lay(r);
  const std::uint64_t shaped = f.shape_calls();
  EXPECT_GT(shaped, 0u);
  EXPECT_EQ(f.cached(), 1u);

  r.max_width = 120.0f;
  const auto narrow = f.lay(r);
  EXPECT_EQ(f.shape_calls(), shaped);  // re-broken, not re-shaped
  EXPECT_EQ(f.cached(), 1u);
  EXPECT_GT(narrow.lines.size(), wide.lines.size());
  for (const auto& line : narrow.lines) EXPECT_LE(line.width, 120.0f);

  // The re-broken layout equals a cold layout at that width.
  Fixture cold;
  const auto fresh = cold.lay(r);
  ASSERT_EQ(fresh.glyphs.size(), narrow.glyphs.size());
  ASSERT_EQ(fresh.lines.size(), narrow.lines.size());
  for (std::size_t i = 0; i < fresh.glyphs.size(); ++i) {
    EXPECT_EQ(fresh.glyphs[i].key, narrow.glyphs[i].key);
    EXPECT_EQ(fresh.glyphs[i].pen_x, narrow.glyphs[i].pen_x);
    EXPECT_EQ(fresh.glyphs[i].draw_y, narrow.glyphs[i].draw_y);
  }
  for (std::size_t i = 0; i < fresh.lines.size(); ++i) {
    EXPECT_EQ(fresh.lines[i].start_byte, narrow.lines[i].start_byte);
    EXPECT_EQ(fresh.lines[i].end_byte, narrow.lines[i].end_byte);
  }

  // Wrap mode and height limit changes reuse the entry too.
  r.wrap = TextWrap::Word;
  r.max_height = 50.0f;
  f.lay(r);
  EXPECT_EQ(f.shape_calls(), shaped);
  // Paint-only span fields are not part of the key.
  TextSpan painted[] = {spans[0], spans[1]};
  painted[0].color = {1.0f, 0.0f, 0.0f, 1.0f};
  painted[1].decoration = kDecorationUnderline;
  r.spans = painted;
  f.lay(r);
  EXPECT_EQ(f.shape_calls(), shaped);
  EXPECT_EQ(f.cached(), 1u);
  // A style change is a new entry, shaped anew.
  painted[0].weight = TextWeight::Medium;
  f.lay(r);
  EXPECT_GT(f.shape_calls(), shaped);
  EXPECT_EQ(f.cached(), 2u);
}

TEST(RichLayout, NotANumberSizeNeverFindsItsEntry) {
  Fixture f;
  auto r = request("never cached");
  r.font_size = std::numeric_limits<float>::quiet_NaN();
  f.lay(r);
  const auto calls = f.shape_calls();
  const auto l = f.lay(r);
  EXPECT_EQ(f.shape_calls(), 2 * calls);
  EXPECT_EQ(f.cached(), 2u);
  EXPECT_EQ(l.lines.size(), 1u);
  EXPECT_EQ(l.glyphs[0].key.size_quarter_px, 4);  // shaped and keyed at size 1
}

TEST(RichLayout, WrappingAlignmentAndWidths) {
  Fixture f;
  const std::string text = "aaa bbb ccc";
  const auto one = f.lay(request(text));
  const float bbb_end = one.glyphs[8].pen_x;  // "aaa bbb " fits, "aaa bbb c" does not
  auto r = request(text, bbb_end + 1.0f, TextWrap::Word);
  const auto l = f.lay(r);
  ASSERT_EQ(l.lines.size(), 2u);
  EXPECT_EQ(l.lines[0].end_byte, 8u);  // the space stays on the first line
  EXPECT_FLOAT_EQ(l.lines[0].width, bbb_end);
  EXPECT_EQ(l.lines[1].start_byte, 8u);
  EXPECT_EQ(l.glyphs[8].pen_x, 0.0f);
  EXPECT_EQ(l.lines[1].top, 20.0f);

  // One long word: kept whole by Word, broken between glyphs by WordOrGlyph.
  const std::string word = "Supercalifragilistic";
  auto w = request(word, 40.0f, TextWrap::Word);
  const auto kept = f.lay(w);
  EXPECT_EQ(kept.lines.size(), 1u);
  EXPECT_EQ(kept.width, 40.0f);
  w.unclamped_width = 1;
  EXPECT_GT(f.lay(w).width, 40.0f);
  w.wrap = TextWrap::WordOrGlyph;
  const auto broken = f.lay(w);
  EXPECT_GT(broken.lines.size(), 2u);
  for (std::size_t i = 1; i < broken.lines.size(); ++i) {
    EXPECT_EQ(broken.lines[i].start_byte, broken.lines[i - 1].end_byte);
    EXPECT_LE(broken.lines[i].width, 40.0f);
  }

  auto a = request("abc", 200.0f);
  const float natural = f.lay(a).lines[0].width;
  for (TextAlign align : {TextAlign::Right, TextAlign::End, TextAlign::Center, TextAlign::Justified}) {
    a.align = align;
    const auto al = f.lay(a);
    const float want = align == TextAlign::Center      ? (200.0f - natural) * 0.5f
                       : align == TextAlign::Justified ? 0.0f
                                                       : 200.0f - natural;
    EXPECT_FLOAT_EQ(al.lines[0].align_offset, want) << static_cast<int>(align);
    EXPECT_FLOAT_EQ(al.glyphs[0].pen_x, want) << static_cast<int>(align);
  }
  // No limit: no wrapping and no shift.
  auto u = request("abc def", std::numeric_limits<float>::max(), TextWrap::Word);
  u.align = TextAlign::Right;
  const auto ul = f.lay(u);
  EXPECT_EQ(ul.lines.size(), 1u);
  EXPECT_EQ(ul.glyphs[0].pen_x, 0.0f);
}

TEST(RichLayout, RightToLeftParagraphsBreakInLogicalOrder) {
  Fixture f;
  const std::string w1 = "\u05E9\u05DC\u05D5\u05DD", w2 = "\u05E2\u05D5\u05DC\u05DD",
                    w3 = "\u05D8\u05D5\u05D1";
  const std::string text = w1 + " " + w2 + " " + w3;
  const float full = f.lay(request(text)).lines[0].width;
  const auto l = f.lay(request(text, full - 5.0f, TextWrap::Word));
  ASSERT_EQ(l.lines.size(), 2u);
  EXPECT_EQ(l.lines[1].start_byte, w1.size() + 1 + w2.size() + 1);
  // The first word is at the right end of the first line.
  const auto& leftmost = l.glyphs[l.lines[0].first_glyph];
  EXPECT_GE(leftmost.start, w1.size());
  EXPECT_EQ(leftmost.rtl, 1);
  float x = 0.0f;
  for (std::uint64_t i = l.lines[0].first_glyph; i < l.lines[0].end_glyph; ++i) {
    EXPECT_FLOAT_EQ(l.glyphs[i].pen_x, x);
    x += l.glyphs[i].advance;
  }
}

TEST(RichLayout, MalformedTextOddSizesAndWildSpansStillLayOut) {
  Fixture f;
  const std::string bad = std::string("ab\x80 \xE6\x97 c\xFF\n\xF0\x9F", 12);
  auto r = request(bad, 30.0f, TextWrap::WordOrGlyph);
  const TextSpan spans[] = {span(1, 7, TextWeight::Bold), span(5, ~0ull, TextWeight::Semibold),
                            span(~0ull - 1, ~0ull, TextWeight::Medium)};
  r.spans = spans;
  const auto l = f.lay(r);
  ASSERT_FALSE(l.lines.empty());
  for (const auto& g : l.glyphs) {
    EXPECT_LE(g.start, g.end);
    EXPECT_LE(g.end, bad.size());
  }
  for (const auto& line : l.lines) {
    EXPECT_LE(line.start_byte, line.end_byte);
    EXPECT_LE(line.end_byte, bad.size());
  }

  auto odd = request("abc");
  odd.font_size = std::numeric_limits<float>::quiet_NaN();
  odd.line_height = -5.0f;
  odd.max_width = -10.0f;
  odd.max_height = std::numeric_limits<float>::quiet_NaN();
  odd.wrap = TextWrap::Glyph;
  TextSpan metrics = span(0, 3);
  metrics.metrics = SpanMetrics{1, std::numeric_limits<float>::quiet_NaN(), -1.0f};
  odd.spans = std::span<const TextSpan>(&metrics, 1);
  const auto o = f.lay(odd);
  // Width and height limits of one pixel: one glyph per line, only the first line.
  ASSERT_EQ(o.lines.size(), 1u);
  EXPECT_EQ(o.lines[0].end_glyph - o.lines[0].first_glyph, 1u);
  EXPECT_EQ(o.truncated, 1);
  EXPECT_EQ(o.height, 1.0f);
  EXPECT_GE(o.lines[0].height, 1.0f);
  auto huge = request("a");
  huge.font_size = 1e30f;
  EXPECT_EQ(f.lay(huge).glyphs[0].key.size_quarter_px, 65535);
}

TEST(RichLayoutCache, BoundsByCountAndBytes) {
  RichLayoutCache cache;
  std::vector<std::string> texts;
  for (int i = 0; i < 257; ++i) texts.push_back("entry " + std::to_string(i));
  auto entry_for = [&](const std::string& text, std::uint64_t size) {
    auto e = std::make_unique<RichLayoutEntry>();
    e->text = text;
    e->font_size = 16.0f;
    e->line_height = 20.0f;
    e->estimated_size = size;
    return e;
  };
  for (int i = 0; i < 256; ++i) cache.put_sized(entry_for(texts[i], 1000));
  EXPECT_EQ(cache.size(), 256u);
  EXPECT_EQ(cache.total_bytes(), 256'000u);
  cache.put_sized(entry_for(texts[256], 1000));
  EXPECT_EQ(cache.size(), 256u);
  EXPECT_EQ(cache.entries().back()->text, texts[1]);  // texts[0], the oldest, went
  EXPECT_EQ(cache.entries().front()->text, texts[256]);

  // A hit leaves the cache for the layout, then returns to the front.
  auto r = request("entry 1");
  auto hit = cache.take(r);
  ASSERT_TRUE(hit);
  EXPECT_EQ(cache.size(), 255u);
  EXPECT_EQ(cache.total_bytes(), 255'000u);
  cache.put_sized(std::move(hit));
  EXPECT_EQ(cache.entries().front()->text, "entry 1");

  // One large entry evicts several to stay within 32 MiB.
  cache.put_sized(entry_for("big", RichLayoutCache::kMaxBytes - 254'000));
  EXPECT_LE(cache.total_bytes(), RichLayoutCache::kMaxBytes);
  EXPECT_EQ(cache.size(), 255u);  // 256 + 1 - 2 evicted
  // An entry above the limit is never stored.
  cache.put_sized(entry_for("huge", RichLayoutCache::kMaxBytes + 1));
  EXPECT_EQ(cache.entries().front()->text, "big");
}

// The index finds each entry among many without mixing up texts, sizes or
// styles; of two entries made for one request the later stored is taken, an
// evicted one is never found, and -0 matches 0 as a size.
TEST(RichLayoutCache, IndexFindsTheLatestMatchingEntry) {
  RichLayoutCache cache;
  auto entry_for = [](const std::string& text, float size, std::uint64_t bytes) {
    auto e = std::make_unique<RichLayoutEntry>();
    e->text = text;
    e->font_size = size;
    e->line_height = 20.0f;
    e->estimated_size = bytes;
    return e;
  };
  auto sized = [](std::string_view text, float size) {
    auto r = request(text);
    r.font_size = size;
    r.line_height = 20.0f;
    return r;
  };
  for (int i = 0; i < 200; ++i) cache.put_sized(entry_for("row " + std::to_string(i), 16.0f, 10));
  cache.put_sized(entry_for("row 7", 12.0f, 20));
  cache.put_sized(entry_for("row 7", 16.0f, 30));  // a second entry for "row 7" at 16
  EXPECT_FALSE(cache.take(sized("row 7", 13.0f)));
  auto bold = sized("row 8", 16.0f);
  bold.weight = TextWeight::Bold;
  EXPECT_FALSE(cache.take(bold));
  auto seven = cache.take(sized("row 7", 16.0f));
  ASSERT_TRUE(seven);
  EXPECT_EQ(seven->estimated_size, 30u);
  seven = cache.take(sized("row 7", 16.0f));
  ASSERT_TRUE(seven);
  EXPECT_EQ(seven->estimated_size, 10u);
  EXPECT_FALSE(cache.take(sized("row 7", 16.0f)));
  auto small = cache.take(sized("row 7", 12.0f));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->estimated_size, 20u);
  for (int i = 199; i >= 0; --i) {
    if (i == 7) continue;
    auto e = cache.take(sized("row " + std::to_string(i), 16.0f));
    ASSERT_TRUE(e) << i;
    EXPECT_EQ(e->text, "row " + std::to_string(i));
  }
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.total_bytes(), 0u);

  // Evicted by count: the oldest are gone from the index too.
  for (int i = 0; i < 300; ++i) cache.put_sized(entry_for("t" + std::to_string(i), 0.0f, 1));
  EXPECT_EQ(cache.size(), RichLayoutCache::kMaxEntries);
  EXPECT_FALSE(cache.take(sized("t0", 0.0f)));
  EXPECT_FALSE(cache.take(sized("t43", 0.0f)));
  EXPECT_TRUE(cache.take(sized("t44", -0.0f)));
  EXPECT_TRUE(cache.take(sized("t299", 0.0f)));
  EXPECT_EQ(cache.size(), RichLayoutCache::kMaxEntries - 2);
}

TEST(RichLayoutCache, EstimateGrowsWithWhatTheEntryHolds) {
  Fixture f;
  const std::string short_text = "short";
  std::string long_text;
  for (int i = 0; i < 40; ++i) long_text += "A line of text number " + std::to_string(i) + "\n";
  f.lay(request(short_text));
  const auto small = f.engine->rich_font_system().cache().total_bytes();
  f.lay(request(long_text, 80.0f, TextWrap::Word));
  const auto both = f.engine->rich_font_system().cache().total_bytes();
  EXPECT_GT(small, short_text.size());
  // Per glyph the entry holds at least its shaped glyph and its place in a line.
  EXPECT_GT(both - small, long_text.size() * (sizeof(RichGlyph) + sizeof(RichLineGlyph)));
}

TEST(RichLayoutCache, AnEntryAboveTheByteLimitIsNeverStored) {
  Fixture f;
  std::string text;
  while (text.size() < 700'000) text += "Seven hundred thousand bytes of styled text, line after line.\n";
  auto r = request(text, 300.0f, TextWrap::Word);
  f.lay(request("small"));
  ASSERT_EQ(f.cached(), 1u);
  const auto calls = f.shape_calls();
  const auto first = f.lay(r);
  const auto per_layout = f.shape_calls() - calls;
  EXPECT_EQ(f.cached(), 1u);  // only the small entry
  const auto second = f.lay(r);
  EXPECT_EQ(f.shape_calls() - calls, 2 * per_layout);  // shaped again
  EXPECT_EQ(first.lines.size(), second.lines.size());
  EXPECT_EQ(f.cached(), 1u);
  EXPECT_LE(f.engine->rich_font_system().cache().total_bytes(), RichLayoutCache::kMaxBytes);
}

TEST(RichLayout, ConcurrentFullLayoutsOnOneEngine) {
  Fixture f;
  const std::string texts[] = {"Concurrent full layout", "\u05E9\u05DC\u05D5\u05DD world",
                               "\u65E5\u672C\u8A9E text", "emoji \U0001F600 here"};
  std::vector<TextLayout> expected;
  for (const auto& t : texts) expected.push_back(f.lay(request(t, 90.0f, TextWrap::Word)));
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const auto& text = texts[(t + i) % 4];
        auto r = request(text, 90.0f + static_cast<float>(i % 3), TextWrap::Word);
        r.force_full = static_cast<std::uint8_t>(i % 2);
        const auto l = f.lay(r);
        if (l.glyphs.size() != expected[(t + i) % 4].glyphs.size()) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace daxo::quorrel_glyph
