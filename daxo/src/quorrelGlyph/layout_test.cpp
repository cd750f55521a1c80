/*
 * Checks the plain layout path on the embedded faces, mostly through lay(), which runs
 * layout_text_buffer on an engine the tests share. Where a break has to fall at a certain glyph,
 * pens() first measures the text unwrapped and the width limit is set from those positions. The
 * order of mixed-direction text is compared with what ICU gives for the same string. Two tests
 * load an engine of their own: one needs a cache that has not seen its text, the other uses the
 * engine from several threads.
 */
#include <gtest/gtest.h>
#include <unicode/ubidi.h>
#include <unicode/ustring.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "quorrelGlyph/engine.hpp"
#include "quorrelGlyph/glyph_test_support.hpp"
#include "quorrelGlyph/layout.hpp"
#include "quorrelGlyph/raster.hpp"

namespace daxo::quorrel_glyph {
namespace {

using testing::shared_engine;
constexpr float kInf = std::numeric_limits<float>::infinity();

// The defaults switch wrapping and both limits off, with 16 pixel text on 20 pixel lines, so a
// test sets just what it is about. The request views `text` without copying it, so the string has
// to outlive the layout call.
TextLayoutRequest request(std::string_view text, float max_width = kInf, TextWrap wrap = TextWrap::None) {
  TextLayoutRequest r;
  r.text = text;
  r.max_width = max_width;
  r.max_height = kInf;
  r.font_size = 16.0f;
  r.line_height = 20.0f;
  r.wrap = wrap;
  return r;
}

TextLayout lay(const TextLayoutRequest& r) { return layout_text_buffer(shared_engine(), r); }

// x where each glyph of an unwrapped layout of `text` starts.
std::vector<float> pens(std::string_view text) {
  std::vector<float> out;
  for (const auto& g : lay(request(text)).glyphs) out.push_back(g.pen_x);
  return out;
}

// No piece is shaped for an empty text; the line comes from the closing finish_line call in
// general().
TEST(PlainLayout, EmptyTextGivesOneEmptyLine) {
  const auto l = lay(request(""));
  ASSERT_EQ(l.lines.size(), 1u);
  EXPECT_EQ(l.lines[0].first_glyph, 0u);
  EXPECT_EQ(l.lines[0].end_glyph, 0u);
  EXPECT_EQ(l.lines[0].start_byte, 0u);
  EXPECT_EQ(l.lines[0].end_byte, 0u);
  EXPECT_EQ(l.lines[0].width, 0.0f);
  EXPECT_EQ(l.height, 20.0f);
  EXPECT_EQ(l.width, 0.0f);
  EXPECT_EQ(l.truncated, 0);
}

TEST(PlainLayout, LineFeedsAndCarriageReturns) {
  const auto l = lay(request("a\n"));
  ASSERT_EQ(l.lines.size(), 2u);
  // The line feed is byte 1, so the empty second line starts and ends at byte 2, the end of the
  // text.
  EXPECT_EQ(l.lines[1].start_byte, 2u);
  EXPECT_EQ(l.lines[1].end_byte, 2u);
  EXPECT_EQ(l.lines[1].first_glyph, l.lines[1].end_glyph);
  EXPECT_EQ(l.lines[1].top, 20.0f);
  EXPECT_EQ(l.height, 40.0f);
  const auto crlf = lay(request("a\r\nb"));
  ASSERT_EQ(crlf.lines.size(), 2u);
  EXPECT_EQ(crlf.lines[0].start_byte, 0u);
  // The carriage return at byte 1 belongs to neither line, and neither control character gets a
  // glyph.
  EXPECT_EQ(crlf.lines[0].end_byte, 1u);
  EXPECT_EQ(crlf.lines[1].start_byte, 3u);
  EXPECT_EQ(crlf.glyphs.size(), 2u);
}

TEST(PlainLayout, BaselineCentresTheTextBoxInTheLine) {
  const auto l = lay(request("Ag"));
  // Roboto: ascender 1900, descender -500 of 2048 units.
  const float scale = 16.0f / 2048.0f;
  const float asc = 1900 * scale;
  // The scale is 1/128, so the ascender is 14.84375 and the text box 18.75. Half of the remaining
  // 1.25 puts the baseline at 15.46875.
  const float expected = asc + std::fmax(0.0f, 20.0f - (asc + 500 * scale)) * 0.5f;
  EXPECT_FLOAT_EQ(l.lines[0].baseline, expected);
  EXPECT_FLOAT_EQ(l.glyphs[0].draw_y, expected);
  // Sixteen pixels are 64 quarter pixels.
  EXPECT_EQ(l.glyphs[0].key.size_quarter_px, 64);
}

TEST(PlainLayout, HeightLimitTruncatesAfterALineThatEndsBelowIt) {
  auto r = request("a\nb");
  // The second line has its top at 20, above the limit, and ends at 40, below it. It is kept, the
  // layout stops there, and the limit is reported as the height.
  r.max_height = 30.0f;
  const auto two = lay(r);
  EXPECT_EQ(two.lines.size(), 2u);
  EXPECT_EQ(two.truncated, 1);
  EXPECT_EQ(two.height, 30.0f);
  r.text = "a\nb\nc";
  const auto three = lay(r);
  // The third line is not started, because finishing the second one already stopped the layout.
  EXPECT_EQ(three.lines.size(), 2u);
  EXPECT_EQ(three.truncated, 1);
  EXPECT_EQ(three.height, 30.0f);
  // The first line is always laid out; one line is never truncated.
  r.text = "a";
  r.max_height = 10.0f;
  const auto one = lay(r);
  EXPECT_EQ(one.lines.size(), 1u);
  EXPECT_EQ(one.truncated, 0);
  EXPECT_EQ(one.height, 20.0f);
  // Lines that fit exactly are not truncated.
  r.text = "a\nb";
  r.max_height = 40.0f;
  // Two lines of 20 end at exactly 40, and the check is for a line that ends past the limit.
  const auto fits = lay(r);
  EXPECT_EQ(fits.lines.size(), 2u);
  EXPECT_EQ(fits.truncated, 0);
  EXPECT_EQ(fits.height, 40.0f);
}

TEST(PlainLayout, WordWrapKeepsLongWordsAndWordOrGlyphBreaksThem) {
  const std::string word = "Supercalifragilistic";
  const auto word_only = lay(request(word, 40.0f, TextWrap::Word));
  // The word has no break character, so Word wrapping leaves it whole and wider than the limit.
  EXPECT_EQ(word_only.lines.size(), 1u);
  EXPECT_GT(word_only.lines[0].width, 40.0f);
  EXPECT_EQ(word_only.width, 40.0f);  // reported width is limited
  const auto broken = lay(request(word, 40.0f, TextWrap::WordOrGlyph));
  EXPECT_GT(broken.lines.size(), 2u);
  for (const auto& line : broken.lines) EXPECT_LE(line.width, 40.0f);
  EXPECT_EQ(broken.lines.back().end_byte, word.size());
  // Breaks between glyphs drop no bytes: a line starts where the one before it ended.
  for (std::size_t i = 1; i < broken.lines.size(); ++i) {
    EXPECT_EQ(broken.lines[i].start_byte, broken.lines[i - 1].end_byte);
  }
}

TEST(PlainLayout, OneGlyphWordAfterABreakCharacter) {
  const std::string text = "aaa b";
  const auto p = pens(text);
  const float w = p[4] + 2.0f;  // "aaa " fits, "b" overflows
  const auto word = lay(request(text, w, TextWrap::Word));
  // The break after the space falls directly before "b", so no placed glyph could move down with
  // it. Word wrapping does not use such a break and lets "b" overflow, while WordOrGlyph breaks
  // there as a glyph break.
  EXPECT_EQ(word.lines.size(), 1u);
  const auto either = lay(request(text, w, TextWrap::WordOrGlyph));
  ASSERT_EQ(either.lines.size(), 2u);
  EXPECT_EQ(either.lines[1].start_byte, 4u);
  EXPECT_EQ(either.glyphs[4].pen_x, 0.0f);
}

TEST(PlainLayout, WordBreakKeepsTheSpaceAndSpacesHangAtAGlyphBreak) {
  const std::string text = "aaa bbb";
  const auto p = pens(text);
  const float w = p[6] - 1.0f;  // the last "b" overflows
  const auto l = lay(request(text, w, TextWrap::Word));
  ASSERT_EQ(l.lines.size(), 2u);
  EXPECT_EQ(l.lines[0].start_byte, 0u);
  EXPECT_EQ(l.lines[0].end_byte, 4u);  // the space is inside the first line
  EXPECT_EQ(l.lines[0].end_glyph, 4u);
  // The width of a line ended by a word break includes its space as long as the space fits the
  // limit.
  EXPECT_FLOAT_EQ(l.lines[0].width, p[4]);
  EXPECT_EQ(l.lines[1].start_byte, 4u);
  EXPECT_EQ(l.glyphs[4].pen_x, 0.0f);
  EXPECT_FLOAT_EQ(l.glyphs[4].draw_y, l.lines[1].baseline);

  // Spaces that cross the limit hang at the end of the line instead of
  // starting the next one, and do not count in its width.
  const std::string spaced = "aaaa  bb";
  const auto q = pens(spaced);
  // The limit lies half a pixel past the fourth "a", so the first space already crosses it. Both
  // spaces stay on the line, and the break comes at the first "b", byte 6.
  const auto g = lay(request(spaced, q[4] + 0.5f, TextWrap::Glyph));
  ASSERT_GE(g.lines.size(), 2u);
  EXPECT_EQ(g.lines[0].end_byte, 6u);
  EXPECT_FLOAT_EQ(g.lines[0].width, q[4]);
  EXPECT_EQ(g.lines[1].start_byte, 6u);
  EXPECT_EQ(g.glyphs[g.lines[1].first_glyph].start, 6u);
}

TEST(PlainLayout, AlignmentAndUnlimitedWidths) {
  auto r = request("abc", 200.0f);
  const float natural = lay(r).lines[0].width;
  r.align = TextAlign::Right;
  EXPECT_FLOAT_EQ(lay(r).lines[0].align_offset, 200.0f - natural);
  EXPECT_FLOAT_EQ(lay(r).glyphs[0].pen_x, 200.0f - natural);
  r.align = TextAlign::End;
  EXPECT_FLOAT_EQ(lay(r).lines[0].align_offset, 200.0f - natural);
  r.align = TextAlign::Center;
  EXPECT_FLOAT_EQ(lay(r).lines[0].align_offset, (200.0f - natural) * 0.5f);
  r.align = TextAlign::Justified;
  // Justified lines are not stretched or shifted here; they are placed like left-aligned ones.
  EXPECT_EQ(lay(r).lines[0].align_offset, 0.0f);
  // The largest finite float means no limit: no wrapping and no alignment shift.
  for (float unlimited : {FLT_MAX, kInf}) {
    auto u = request("abc def", unlimited, TextWrap::Word);
    u.align = TextAlign::Right;
    const auto l = lay(u);
    EXPECT_EQ(l.lines.size(), 1u);
    EXPECT_EQ(l.lines[0].align_offset, 0.0f);
    EXPECT_EQ(l.glyphs[0].pen_x, 0.0f);
    EXPECT_FLOAT_EQ(l.width, l.lines[0].width);
  }
}

TEST(PlainLayout, TinySizesAndUnclampedWidth) {
  auto r = request("W");
  r.font_size = 0.1f;
  r.line_height = 0.0f;
  const auto tiny = lay(r);
  // The raster key is based on at least a quarter pixel, which rounds to 1.
  EXPECT_EQ(tiny.glyphs[0].key.size_quarter_px, 1);
  r.font_size = 1.0f;
  // Measuring treats sizes below one pixel as one pixel, so 0.1 and 1.0 give the same advance.
  EXPECT_FLOAT_EQ(tiny.glyphs[0].advance, lay(r).glyphs[0].advance);
  EXPECT_EQ(tiny.lines[0].height, 1.0f);

  // Wrapping is off, so this is one long line. The reported width is cut to 50 unless the request
  // sets unclamped_width.
  auto wide = request("a fairly long line of text", 50.0f);
  EXPECT_EQ(lay(wide).width, 50.0f);
  wide.unclamped_width = 1;
  EXPECT_GT(lay(wide).width, 50.0f);
}

TEST(PlainLayout, MonospaceAsciiUsesFixedCells) {
  auto r = request("ab\n mW0");
  r.family = TextFamily::Monospace;
  const auto l = lay(r);
  // Seven characters less the line feed, which has no glyph.
  ASSERT_EQ(l.glyphs.size(), 6u);
  const float scale = 16.0f / 2048.0f;
  // 1229 / 128 is about 9.6, which rounds to a cell of 10 pixels.
  const float cell = std::round(1229 * scale);  // Roboto Mono's advance
  for (const auto& g : l.glyphs) {
    EXPECT_EQ(g.advance, cell);
    EXPECT_EQ(g.key.font, EmbeddedFace::Monospace);
    EXPECT_EQ(g.key.family, TextFamily::Monospace);
  }
  // Glyph 3 is the "m", one cell in after the leading space of the second line.
  EXPECT_EQ(l.glyphs[3].pen_x, cell);
  EXPECT_EQ(l.lines[0].end_byte, 2u);
  EXPECT_EQ(l.lines[1].start_byte, 3u);
  // One non-ASCII character: general layout, Monospace primary, fallback for it.
  r.text = "ab \u65E5";
  const auto mixed = lay(r);
  ASSERT_EQ(mixed.glyphs.size(), 4u);
  EXPECT_EQ(mixed.glyphs[0].key.font, EmbeddedFace::Monospace);
  EXPECT_EQ(mixed.glyphs[3].key.font, EmbeddedFace::SimplifiedChinese);
}

TEST(PlainLayout, PrimaryFaceAndStyleKeys) {
  // Italic is tested before weight, so bold does not lead to the variable face here.
  EXPECT_EQ(primary_face(TextFamily::Sans, TextSlant::Italic, TextWeight::Bold), EmbeddedFace::SansItalic);
  EXPECT_EQ(primary_face(TextFamily::Sans, TextSlant::Oblique, TextWeight::Bold), EmbeddedFace::SansVariable);
  EXPECT_EQ(primary_face(TextFamily::Sans, TextSlant::Oblique, TextWeight::Normal),
            EmbeddedFace::SansRegular);
  EXPECT_EQ(primary_face(TextFamily::Monospace, TextSlant::Italic, TextWeight::Bold),
            EmbeddedFace::Monospace);
  auto r = request("Hi \U0001F600");
  r.weight = TextWeight::Semibold;
  r.style = TextSlant::Oblique;
  const auto l = lay(r);
  EXPECT_EQ(l.glyphs[0].key.font, EmbeddedFace::SansVariable);
  EXPECT_EQ(l.glyphs[0].key.weight, TextWeight::Semibold);
  EXPECT_EQ(l.glyphs[0].key.style, TextSlant::Oblique);
  EXPECT_EQ(l.glyphs.back().key.font, EmbeddedFace::Emoji);
  // "Hi " takes three bytes and the emoji four, so it covers bytes 3 to 7.
  EXPECT_EQ(l.glyphs.back().start, 3u);
  EXPECT_EQ(l.glyphs.back().end, 7u);
}

// The visual order of the characters of a one-line text by ICU (UTF-8 offsets).
std::vector<std::uint64_t> icu_visual_order(const std::string& text) {
  // UTF-16 never needs more units than UTF-8 needs bytes, so this size is enough, with one unit
  // for the terminator.
  std::vector<UChar> u16(text.size() + 1);
  int32_t len = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strFromUTF8(u16.data(), static_cast<int32_t>(u16.size()), &len, text.data(),
                static_cast<int32_t>(text.size()), &err);
  // Maps each UTF-16 unit to the byte where its character starts. ICU counts in units, while the
  // layout reports bytes.
  std::vector<std::uint64_t> u8_of;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) == 0x80) continue;
    u8_of.push_back(i);
    // A four-byte character becomes a surrogate pair, so its offset is entered twice to keep the
    // indices in step.
    if (b >= 0xF0) u8_of.push_back(i);
  }
  UBiDi* bidi = ubidi_open();
  // The base direction comes from the first strong character, and is left-to-right if there is
  // none.
  ubidi_setPara(bidi, u16.data(), len, UBIDI_DEFAULT_LTR, nullptr, &err);
  std::vector<int32_t> map(static_cast<std::size_t>(len));
  ubidi_getVisualMap(bidi, map.data(), &err);
  ubidi_close(bidi);
  std::vector<std::uint64_t> out;
  // The visual map holds, for each position from the left, the logical index of the character
  // shown there.
  for (int32_t logical : map) out.push_back(u8_of[static_cast<std::size_t>(logical)]);
  return out;
}

TEST(PlainLayout, MixedDirectionLinesFollowTheBidiAlgorithm) {
  // Hebrew inside Latin text, Hebrew alone, Hebrew around a number with Latin after it, and Arabic
  // with a number and punctuation after Latin.
  const std::string cases[] = {
      "abc \u05E9\u05DC\u05D5\u05DD def",
      "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD",
      "\u05D0\u05D1 123 \u05D2\u05D3 xyz",
      "Price: \u0645\u0631\u062D\u0628 2024!",
  };
  for (const auto& text : cases) {
    const auto l = lay(request(text));
    ASSERT_EQ(l.lines.size(), 1u) << text;
    std::vector<std::uint64_t> ours;
    float x = 0.0f;
    for (const auto& g : l.glyphs) {
      // A character drawn with several glyphs counts once.
      if (ours.empty() || ours.back() != g.start) ours.push_back(g.start);
      EXPECT_FLOAT_EQ(g.pen_x, x) << text;  // glyphs come left to right
      x += g.advance;
    }
    EXPECT_EQ(ours, icu_visual_order(text)) << text;
  }
}

TEST(PlainLayout, RightToLeftTextWrapsInLogicalOrder) {
  // Three Hebrew words; the width takes two.
  const std::string w1 = "\u05E9\u05DC\u05D5\u05DD", w2 = "\u05E2\u05D5\u05DC\u05DD",
                    w3 = "\u05D8\u05D5\u05D1";
  const std::string text = w1 + " " + w2 + " " + w3;
  const float full = lay(request(text)).lines[0].width;
  // Five pixels less than the full width makes the third word overflow, while the first two still
  // fit.
  const auto l = lay(request(text, full - 5.0f, TextWrap::Word));
  ASSERT_EQ(l.lines.size(), 2u);
  EXPECT_EQ(l.lines[0].start_byte, 0u);
  // Each Hebrew letter takes two bytes, so the second line starts at 8 + 1 + 8 + 1 = 18.
  EXPECT_EQ(l.lines[1].start_byte, w1.size() + 1 + w2.size() + 1);
  // On the first line the first word is at the right: the leftmost glyph belongs to the second word.
  const auto& left = l.glyphs[l.lines[0].first_glyph];
  // The bound is loose on purpose of position: bytes from 8 on are the first space, the second
  // word and the space after it, none of them part of the first word.
  EXPECT_GE(left.start, w1.size());
  EXPECT_EQ(left.rtl, 1);
}

TEST(PlainLayout, CjkTextWrapsBetweenIdeographs) {
  // Eleven characters without a space or another break character, so under Word wrapping the
  // breaks have to come from the line breaking algorithm.
  const std::string text = "\u65E5\u672C\u8A9E\u306E\u6587\u7AE0\u3092\u6298\u308A\u8FD4\u3059";
  for (TextWrap wrap : {TextWrap::Word, TextWrap::WordOrGlyph}) {
    const auto l = lay(request(text, 50.0f, wrap));
    EXPECT_GT(l.lines.size(), 2u);
    for (const auto& line : l.lines) EXPECT_LE(line.width, 50.0f);
    EXPECT_EQ(l.lines.back().end_byte, text.size());
  }
}

TEST(PlainLayout, CachedLayoutEqualsColdLayoutAndStyledSpansTakeTheFullPath) {
  // A separate engine, because the shared one may already hold these lines in its cache and the
  // first layout would then not be a cold one.
  auto engine = load_embedded_font_faces();
  const auto r =
      request("Cached \u05E9\u05DC\u05D5\u05DD and \u65E5\u672C text", 80.0f, TextWrap::WordOrGlyph);
  const auto cold = layout_text_buffer(*engine, r);
  const auto warm = layout_text_buffer(*engine, r);
  ASSERT_EQ(cold.glyphs.size(), warm.glyphs.size());
  for (std::size_t i = 0; i < cold.glyphs.size(); ++i) {
    EXPECT_EQ(cold.glyphs[i].start, warm.glyphs[i].start);
    EXPECT_EQ(cold.glyphs[i].pen_x, warm.glyphs[i].pen_x);
    EXPECT_EQ(cold.glyphs[i].key, warm.glyphs[i].key);
  }
  EXPECT_EQ(cold.lines.size(), warm.lines.size());
  // Spans with their own style take the full path, which keys the glyphs with
  // the span's style; spans in the request's style keep the plain path.
  TextSpan span;
  span.start = 0;
  span.end = 3;
  span.weight = TextWeight::Bold;
  auto mixed = request("abc");
  mixed.spans = std::span<const TextSpan>(&span, 1);
  EXPECT_FALSE(takes_plain_path(mixed));
  // Expected to be false until the first styled layout, which takes the full path, and true after
  // it.
  EXPECT_FALSE(engine->has_rich_font_system());
  const auto styled = layout_text_buffer(*engine, mixed);
  ASSERT_EQ(styled.glyphs.size(), 3u);
  EXPECT_EQ(styled.glyphs[0].key.weight, TextWeight::Bold);
  EXPECT_TRUE(engine->has_rich_font_system());
  // The request views the span and does not copy it, so this change reaches `mixed` directly.
  span.weight = TextWeight::Normal;
  EXPECT_TRUE(takes_plain_path(mixed));
}

TEST(PlainLayout, MalformedTextAndOddSizesStillLayOut) {
  // Invalid UTF-8 (a stray continuation byte, a truncated sequence, a byte that
  // never starts a character) is laid out without reading past the text.
  const std::string bad = std::string("ab\x80 \xE6\x97 c\xFF\n\xF0\x9F", 12);
  auto r = request(bad, 30.0f, TextWrap::WordOrGlyph);
  const auto l = lay(r);
  ASSERT_FALSE(l.lines.empty());
  for (const auto& g : l.glyphs) {
    EXPECT_LE(g.start, bad.size());
    EXPECT_LE(g.end, bad.size());
    EXPECT_GE(g.end, g.start);
  }
  EXPECT_EQ(l.lines.back().end_byte, bad.size());
  // Not-a-number and negative sizes fall back to the smallest sizes.
  auto odd = request("abc");
  // fmax drops the NaN operand and raises the negative values, so the width limit, height limit
  // and line height all become 1.
  odd.font_size = std::numeric_limits<float>::quiet_NaN();
  odd.line_height = -5.0f;
  odd.max_width = -10.0f;
  odd.max_height = std::numeric_limits<float>::quiet_NaN();
  odd.wrap = TextWrap::Glyph;
  const auto o = lay(odd);
  // Width and height limits of one pixel: one glyph per line, and only the first line fits.
  ASSERT_EQ(o.glyphs.size(), 1u);
  EXPECT_EQ(o.glyphs[0].key.size_quarter_px, 1);
  EXPECT_EQ(o.lines.size(), 1u);
  EXPECT_EQ(o.lines[0].height, 1.0f);
  // The first line is exempt from the check in finish_line. The truncation is found by advance(),
  // where the next top, 1, reaches the height limit of 1.
  EXPECT_EQ(o.truncated, 1);
  EXPECT_EQ(o.height, 1.0f);
  // A huge size saturates the raster key.
  auto huge = request("a");
  huge.font_size = 1e30f;
  // Four times 1e30 does not fit an integer, so the value is limited before the cast and again to
  // the key's 16 bits.
  EXPECT_EQ(lay(huge).glyphs[0].key.size_quarter_px, 65535);
}

TEST(PlainLayout, LayoutRunsConcurrentlyWithRasterisation) {
  auto engine = load_embedded_font_faces();
  const std::string texts[] = {"Concurrent layout", "\u05E9\u05DC\u05D5\u05DD world",
                               "\u65E5\u672C\u8A9E text", "emoji \U0001F600 here"};
  // Laid out before any thread starts and then only read, so the threads can compare against it
  // without a lock.
  std::vector<TextLayout> expected;
  for (const auto& t : texts)
    expected.push_back(layout_text_buffer(*engine, request(t, 120.0f, TextWrap::Word)));
  std::vector<std::thread> threads;
  // The workers count mismatches in an atomic, and the main thread does the checking after it has
  // joined them.
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const auto& text = texts[(t + i) % 4];
        // The number suffix, 0 to 149, produces many different lines, so new shapes keep going
        // into the cache while the plain texts are looked up again beside them.
        const auto l =
            layout_text_buffer(*engine, request(text + std::to_string(i % 150), 120.0f, TextWrap::Word));
        const auto again = layout_text_buffer(*engine, request(text, 120.0f, TextWrap::Word));
        if (again.glyphs.size() != expected[(t + i) % 4].glyphs.size() || l.lines.empty()) ++mismatches;
      }
    });
  }
  // The main thread rasterises on the same engine meanwhile, cycling through the four weights and
  // sizes from 10 to 17.25 pixels.
  for (int i = 0; i < 400; ++i) {
    const QuorrelGlyphRasterKey key{EmbeddedFace::SansRegular,
                                    TextFamily::Sans,
                                    TextSlant::Normal,
                                    static_cast<TextWeight>(i % 4),
                                    static_cast<std::uint32_t>(30 + i % 200),
                                    static_cast<std::uint16_t>(40 + i % 30),
                                    0,
                                    0};
    rasterize_glyph(*engine, key);
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace daxo::quorrel_glyph
