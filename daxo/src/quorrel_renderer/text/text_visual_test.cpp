#include "quorrel_renderer/text/text_visual.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quorrelGlyph/engine.hpp"
#include "quorrelGlyph/services.hpp"
#include "quorrel_renderer/text/text_input_caret.hpp"

namespace daxo::quorrel_renderer::text {
namespace {

namespace qg = quorrel_glyph;

const qg::QuorrelGlyphEngine& fonts() {
  static std::unique_ptr<qg::QuorrelGlyphEngine> engine = qg::load_embedded_font_faces();
  return *engine;
}

// Hand-built layouts pin the geometry rules down without depending on a
// font's metrics or ligatures.
qg::PlacedGlyph glyph(std::uint64_t start, std::uint64_t end, float x, float advance, bool rtl = false) {
  qg::PlacedGlyph g;
  g.start = start;
  g.end = end;
  g.pen_x = x;
  g.advance = advance;
  g.rtl = rtl ? 1 : 0;
  return g;
}

qg::TextLine line(std::uint64_t first, std::uint64_t end_glyph, std::uint64_t start_byte,
                  std::uint64_t end_byte, float top, float start_x = 0.0f, float width = 0.0f) {
  qg::TextLine l;
  l.first_glyph = first;
  l.end_glyph = end_glyph;
  l.start_byte = start_byte;
  l.end_byte = end_byte;
  l.align_offset = start_x;
  l.top = top;
  l.height = 20.0f;
  l.width = width;
  return l;
}

// One advance of 10 per byte, left to right, on one line.
qg::TextLayout ascii_line(std::string_view text) {
  qg::TextLayout l;
  for (std::size_t i = 0; i < text.size(); ++i) l.glyphs.push_back(glyph(i, i + 1, 10.0f * i, 10.0f));
  l.lines.push_back(line(0, text.size(), 0, text.size(), 0.0f, 0.0f, 10.0f * text.size()));
  l.width = 10.0f * text.size();
  l.height = 20.0f;
  return l;
}

TEST(LineColumnToOffset, ClampsAndFindsLines) {
  const std::string text = "ab\nc\xC3\xA9\nxyz";  // "é" is two bytes at 4..6
  const struct {
    TextPosition p;
    std::uint64_t offset;
  } cases[] = {
      {{0, 1, 0}, 1},  {{1, 0, 0}, 3}, {{1, 2, 0}, 4},  // inside "é": back to its start
      {{1, 9, 0}, 10},                                  // past the line: clamped to the text
      {{7, 1, 0}, 8},                                   // fewer lines: from the start of the last
      {{2, 3, 1}, 10},
  };
  for (const auto& c : cases)
    EXPECT_EQ(line_column_to_offset(text, c.p), c.offset) << c.p.line << ":" << c.p.column;
  EXPECT_EQ(position_of_offset(text, 8, 1), (TextPosition{2, 1, 1}));
  EXPECT_EQ(position_of_offset(text, 99, 0), (TextPosition{2, 3, 0}));
}

// The boundaries are those the break iterator walks to, for plain ASCII
// stretches as for text around them.
TEST(GraphemeBoundaries, MatchTheBreakIteratorOnAndAroundASCII) {
  struct Case {
    std::string text;
    std::uint64_t start, end;
  };
  const std::vector<Case> cases = {
      {"abc", 0, 3},
      {"abc", 1, 2},
      {"a\r\nb", 0, 4},
      {"a\r\nb", 2, 4},  // from inside CR LF
      {"\r\n", 0, 2},
      {"a\r", 0, 2},
      {"ab\xCC\x81", 0, 2},        // a combining mark right after the stretch
      {"ab\xCC\x81" "c", 0, 4},    // and one inside it
      {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA" "x", 0, 9},  // a flag, then ASCII
      {"x\xE2\x80\x8D" "y", 0, 5},  // a joiner between letters
      {"tab\there", 0, 8},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::uint64_t> walked{c.start};
    qg::grapheme_boundaries_after(c.text, c.start, c.end, walked);
    EXPECT_EQ(grapheme_boundaries_between(c.text, c.start, c.end), walked) << c.text << " " << c.start;
  }
}

TEST(CaretStops, LigatureOverThreeGraphemesIsInterpolated) {
  // "ffi" drawn as one glyph 30 wide, then "x".
  qg::TextLayout l;
  l.glyphs = {glyph(0, 3, 0.0f, 30.0f), glyph(3, 4, 30.0f, 10.0f)};
  l.lines = {line(0, 2, 0, 4, 0.0f)};
  const auto stops = caret_stops_of_line("ffix", l, 0);
  const std::vector<CaretStop> expected = {{0, 0.0f, 1},  {1, 10.0f, 0}, {1, 10.0f, 1}, {2, 20.0f, 0},
                                           {2, 20.0f, 1}, {3, 30.0f, 0}, {3, 30.0f, 1}, {4, 40.0f, 0}};
  ASSERT_EQ(stops.size(), expected.size());
  for (std::size_t i = 0; i < stops.size(); ++i) {
    EXPECT_EQ(stops[i].offset, expected[i].offset) << i;
    EXPECT_NEAR(stops[i].x, expected[i].x, 1e-4f) << i;
    EXPECT_EQ(stops[i].edge, expected[i].edge) << i;
  }
  // The caret after "f" sits a third into the ligature.
  EXPECT_NEAR(caret_geometry_at("ffix", l, {0, 1, 1})->x, 10.0f, 1e-4f);
}

// A cluster whose glyphs are not side by side (a mark drawn after the next
// letter) is one cluster, in the place of its first glyph, spanning both.
TEST(CaretStops, ASplitClusterIsMergedWhereverItsGlyphsStand) {
  qg::TextLayout l;
  l.glyphs = {glyph(0, 2, 0.0f, 10.0f), glyph(2, 3, 10.0f, 10.0f), glyph(0, 2, 20.0f, 10.0f)};
  l.lines = {line(0, 3, 0, 3, 0.0f)};
  const auto stops = caret_stops_of_line("abc", l, 0);
  const std::vector<CaretStop> expected = {{0, 0.0f, 1},  {1, 15.0f, 0}, {1, 15.0f, 1},
                                           {2, 30.0f, 0}, {2, 10.0f, 1}, {3, 20.0f, 0}};
  ASSERT_EQ(stops.size(), expected.size());
  for (std::size_t i = 0; i < stops.size(); ++i) {
    EXPECT_EQ(stops[i].offset, expected[i].offset) << i;
    EXPECT_NEAR(stops[i].x, expected[i].x, 1e-4f) << i;
    EXPECT_EQ(stops[i].edge, expected[i].edge) << i;
  }
}

// "ab " then a right-to-left word of three two-byte letters (bytes 3..9) then
// " cd". Visually: a b _ [ALEF BET GIMEL drawn right to left] _ c d.
struct MixedLine {
  std::string text = "ab \xD7\x90\xD7\x91\xD7\x92 cd";
  qg::TextLayout layout;
  MixedLine() {
    auto& g = layout.glyphs;
    g = {glyph(0, 1, 0, 10), glyph(1, 2, 10, 10), glyph(2, 3, 20, 10),
         // The letter at bytes 3..5 is drawn rightmost.
         glyph(7, 9, 30, 10, true), glyph(5, 7, 40, 10, true), glyph(3, 5, 50, 10, true),
         glyph(9, 10, 60, 10), glyph(10, 11, 70, 10), glyph(11, 12, 80, 10)};
    layout.lines = {line(0, 9, 0, 12, 0.0f, 0.0f, 90.0f)};
    layout.width = 90.0f;
    layout.height = 20.0f;
  }
};

TEST(CaretStops, RightToLeftRunLeadsFromItsRightEdge) {
  MixedLine m;
  const auto stops = caret_stops_of_line(m.text, m.layout, 0);
  const CaretStop* leading_first = nullptr;
  for (const auto& s : stops)
    if (s.offset == 3 && s.edge == 1) leading_first = &s;
  ASSERT_NE(leading_first, nullptr);
  EXPECT_FLOAT_EQ(leading_first->x, 60.0f);  // the run's right edge
  // Moving right through the run goes through its letters in reverse order.
  const auto at_run_end = caret_geometry_at(m.text, m.layout, {0, 9, 0});
  EXPECT_FLOAT_EQ(at_run_end->x, 30.0f);
}

TEST(Selection, AcrossAnEmbeddedRightToLeftWordGivesSeveralRects) {
  MixedLine m;
  // From inside "ab" (after "a") into the middle of the right-to-left word.
  const auto rects = selection_rects(m.text, m.layout, {0, 1, 0}, {0, 5, 0});
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_FLOAT_EQ(rects[0].x, 10.0f);  // "b" and the space
  EXPECT_FLOAT_EQ(rects[0].width, 20.0f);
  EXPECT_FLOAT_EQ(rects[1].x, 50.0f);  // the first letter, drawn rightmost
  EXPECT_FLOAT_EQ(rects[1].width, 10.0f);

  // The whole line merges into one rectangle; reversed ends give the same.
  const auto all = selection_rects(m.text, m.layout, {0, 12, 0}, {0, 0, 0});
  ASSERT_EQ(all.size(), 1u);
  EXPECT_FLOAT_EQ(all[0].x, 0.0f);
  EXPECT_FLOAT_EQ(all[0].width, 90.0f);
}

TEST(Selection, SegmentsWithinOnePixelMerge) {
  qg::TextLayout l;
  // Gaps of 0.9 and then 1.5 pixels between the glyphs.
  l.glyphs = {glyph(0, 1, 0, 10), glyph(1, 2, 10.9f, 10), glyph(2, 3, 22.4f, 10)};
  l.lines = {line(0, 3, 0, 3, 5.0f)};
  const auto rects = selection_rects("abc", l, {0, 0, 0}, {0, 3, 0});
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_FLOAT_EQ(rects[0].x, 0.0f);
  EXPECT_FLOAT_EQ(rects[0].width, 20.9f);
  EXPECT_FLOAT_EQ(rects[1].x, 22.4f);
  EXPECT_FLOAT_EQ(rects[1].top, 5.0f);
  EXPECT_TRUE(selection_rects("abc", l, {0, 2, 0}, {0, 2, 0}).empty());
}

// "abc def" wrapped after the space: line 0 is bytes 0..4, line 1 is 4..7.
qg::TextLayout wrapped_layout() {
  qg::TextLayout l;
  for (int i = 0; i < 4; ++i) l.glyphs.push_back(glyph(i, i + 1, 10.0f * i, 10.0f));
  for (int i = 4; i < 7; ++i) l.glyphs.push_back(glyph(i, i + 1, 10.0f * (i - 4), 10.0f));
  l.lines = {line(0, 4, 0, 4, 0.0f, 0.0f, 40.0f), line(4, 7, 4, 7, 20.0f, 0.0f, 30.0f)};
  l.width = 40.0f;
  l.height = 40.0f;
  return l;
}

TEST(CaretGeometry, SoftWrapFollowsTheAffinity) {
  const auto l = wrapped_layout();
  const auto after = caret_geometry_at("abc def", l, {0, 4, 1});
  EXPECT_EQ(after->line_index, 1u);
  EXPECT_FLOAT_EQ(after->x, 0.0f);
  EXPECT_FLOAT_EQ(after->top, 20.0f);
  const auto before = caret_geometry_at("abc def", l, {0, 4, 0});
  EXPECT_EQ(before->line_index, 0u);
  EXPECT_FLOAT_EQ(before->x, 40.0f);
}

TEST(CaretGeometry, EmptyLineUsesItsStartX) {
  // "ab\n\ncd": the middle line is empty and starts at x 7 (aligned).
  qg::TextLayout l;
  l.glyphs = {glyph(0, 1, 0, 10), glyph(1, 2, 10, 10), glyph(4, 5, 0, 10), glyph(5, 6, 10, 10)};
  l.lines = {line(0, 2, 0, 2, 0.0f), line(2, 2, 3, 3, 20.0f, 7.0f), line(2, 4, 4, 6, 40.0f)};
  const std::string text = "ab\n\ncd";
  const auto caret = caret_geometry_at(text, l, {1, 0, 0});
  EXPECT_EQ(caret->line_index, 1u);
  EXPECT_FLOAT_EQ(caret->x, 7.0f);
  EXPECT_EQ(hit_test_visual_line(text, l, 50.0f, 25.0f), (TextPosition{1, 0, 1}));
  // Below the last line the last line is hit.
  EXPECT_EQ(hit_test_visual_line(text, l, 100.0f, 500.0f), (TextPosition{2, 2, 0}));

  qg::TextLayout none;
  EXPECT_FALSE(caret_geometry_at(text, none, {0, 0, 0}));
  EXPECT_FALSE(hit_test_visual_line(text, none, 0, 0));
  EXPECT_TRUE(selection_rects(text, none, {0, 0, 0}, {2, 2, 0}).empty());
}

TEST(HitTest, TieBreaksTowardsALeadingEdge) {
  const auto l = ascii_line("ab");
  // x 10 is both the trailing stop of "a" and the leading stop of "b".
  EXPECT_EQ(hit_test_visual_line("ab", l, 10.0f, 5.0f), (TextPosition{0, 1, 1}));
  // Exactly between the stops at 0 and 10: the earlier (leading at 0) stays.
  EXPECT_EQ(hit_test_visual_line("ab", l, 5.0f, 5.0f), (TextPosition{0, 0, 1}));
  // Between two trailing-edge candidates with a leading one later: the leading one wins.
  qg::TextLayout rtl;
  rtl.glyphs = {glyph(0, 1, 10, 10, true), glyph(1, 2, 0, 10, true)};
  rtl.lines = {line(0, 2, 0, 2, 0.0f)};
  EXPECT_EQ(hit_test_visual_line("ab", rtl, 10.0f, 5.0f).value().column, 1u);
}

TEST(CaretStep, MovesVisuallyAndAcrossLines) {
  const auto l = wrapped_layout();
  const std::string text = "abc def";
  EXPECT_EQ(caret_step_visual(text, l, {0, 1, 1}, 1), (TextPosition{0, 2, 0}));
  EXPECT_EQ(caret_step_visual(text, l, {0, 1, 0}, 0), (TextPosition{0, 0, 1}));
  // From the last stop of the first line to the leftmost stop of the next.
  EXPECT_EQ(caret_step_visual(text, l, {0, 4, 0}, 1), (TextPosition{0, 4, 1}));
  // Back from the start of the second line to the rightmost stop of the first.
  EXPECT_EQ(caret_step_visual(text, l, {0, 4, 1}, 0), (TextPosition{0, 4, 0}));
  // At the end of the last line nothing moves; nor at the very start.
  EXPECT_FALSE(caret_step_visual(text, l, {0, 7, 0}, 1));
  EXPECT_FALSE(caret_step_visual(text, l, {0, 0, 1}, 0));

  MixedLine m;
  // Right from the space before the right-to-left word lands on its leftmost
  // stop: the end of the word's last letter.
  EXPECT_EQ(caret_step_visual(m.text, m.layout, {0, 2, 1}, 1), (TextPosition{0, 3, 0}));
}

TEST(VisualLayout, AnswersInOneQuery) {
  auto l = wrapped_layout();
  TextMeasureRequest r;
  r.text = "abc def";
  r.height_limit = 100.0f;
  TextVisualQuery q;
  q.want_content_width = true;
  q.caret = TextPosition{0, 5, 0};
  q.point = std::pair{12.0f, 30.0f};
  q.selection = std::pair{TextPosition{0, 2, 0}, TextPosition{0, 6, 0}};
  q.tag = 42;
  const struct {
    std::uint8_t code;
    std::optional<float> offset;
  } aligns[] = {{255, std::nullopt}, {0, 0.0f}, {1, 0.0f}, {2, 30.0f}, {3, 60.0f}, {9, 60.0f}};
  for (const auto& a : aligns) {
    q.vertical_align = a.code;
    const auto v = visual_layout_of(r, l, q);
    EXPECT_EQ(v.vertical_offset, a.offset) << int(a.code);
    EXPECT_EQ(v.tag, 42);
    EXPECT_FLOAT_EQ(v.text_height, 40.0f);
    EXPECT_EQ(v.content_width, 40.0f);  // the widest line without wrapping
    EXPECT_EQ(v.hit, (TextPosition{0, 5, 1}));
    ASSERT_TRUE(v.caret);
    EXPECT_EQ(v.caret->line_index, 1u);
    EXPECT_FLOAT_EQ(v.caret->x, 10.0f);
    EXPECT_EQ(v.selection_rects.size(), 2u);  // one per visual line
  }
  r.wrap_mode = 3;
  l.width = 55.0f;
  EXPECT_EQ(visual_layout_of(r, l, q).content_width, 55.0f);  // the text box width when wrapping
  r.height_limit = 10.0f;                                     // a text taller than the limit has no free room
  EXPECT_EQ(visual_layout_of(r, l, q).vertical_offset, 0.0f);
}

// --- Real layouts through the shared text engine.

TEST(TextVisualLayoutEngine, HebrewRunStartsAtItsRightEdge) {
  SharedTextEngine engine(fonts());
  TextMeasureRequest r;
  r.text = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";  // four Hebrew letters
  r.font_size = 16.0f;
  r.line_height = 20.0f;
  TextVisualQuery q;
  q.caret = TextPosition{0, 0, 1};
  const auto v = text_visual_layout(engine, r, q);
  ASSERT_TRUE(v.caret);
  const float width = measure_text_cached(engine, r);
  EXPECT_GT(width, 10.0f);
  EXPECT_NEAR(v.caret->x, width, 0.5f);
  EXPECT_EQ(engine.layouts_made(), 1u);  // measurement and query shared the layout

  // A mixed line: selecting from inside the English word into the Hebrew
  // word gives separate rectangles.
  TextMeasureRequest mixed = r;
  const std::string text = std::string("hello ") + "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D" + " world";
  mixed.text = text;
  TextVisualQuery sel;
  sel.selection = std::pair{TextPosition{0, 3, 0}, TextPosition{0, 10, 0}};
  const auto rects = text_visual_layout(engine, mixed, sel).selection_rects;
  EXPECT_GE(rects.size(), 2u);
}

TEST(TextVisualLayoutEngine, HitTestEntries) {
  SharedTextEngine engine(fonts());
  TextMeasureRequest r;
  r.text = "first line\nsecond";
  r.font_size = 14.0f;
  r.line_height = 20.0f;
  r.unbounded_height = 1;
  const auto hit = editor_text_hit_test_offset(engine, r, 0.0f, 30.0f);
  EXPECT_EQ(hit, (TextPosition{1, 0, 1}));
  EXPECT_EQ(text_hit_test_offset(engine, r, 1000.0f, 30.0f), (TextPosition{1, 6, 0}));
  TextMeasureRequest empty = r;
  empty.text = "";
  // An empty text still has one (empty) visual line: column 0, leading edge.
  EXPECT_EQ(text_hit_test_offset(engine, empty, 5.0f, 5.0f), (TextPosition{0, 0, 1}));
}

TEST(TextVisualLayoutEngine, SoftWrapThroughTheEngine) {
  SharedTextEngine engine(fonts());
  TextMeasureRequest r;
  r.text = "alpha beta";
  r.font_size = 14.0f;
  r.line_height = 20.0f;
  r.unbounded_height = 1;
  r.wrap_mode = 3;
  r.width_limit = measure_text_cached(engine,
                                      [&] {
                                        TextMeasureRequest word = r;
                                        word.text = "alpha ";
                                        word.wrap_mode = 0;
                                        return word;
                                      }()) +
                  2.0f;
  TextVisualQuery q;
  q.caret = TextPosition{0, 6, 1};
  const auto after = text_visual_layout(engine, r, q);
  ASSERT_TRUE(after.caret);
  EXPECT_EQ(after.caret->line_index, 1u);
  EXPECT_NEAR(after.caret->x, 0.0f, 0.5f);
  q.caret = TextPosition{0, 6, 0};
  const auto before = text_visual_layout(engine, r, q);
  EXPECT_EQ(before.caret->line_index, 0u);
  EXPECT_GT(before.caret->x, 10.0f);
  // Right from the end of the first visual line: the start of the second.
  const auto step = [&](TextPosition p, std::uint8_t dir) {
    std::optional<TextPosition> out;
    engine.with_layout(r, [&](const qg::TextLayout& l) { out = caret_step_visual(r.text, l, p, dir); });
    return out;
  };
  EXPECT_EQ(step({0, 5, 0}, 1), (TextPosition{0, 6, 0}));
  EXPECT_EQ(step({0, 6, 0}, 1), (TextPosition{0, 6, 1}));
  EXPECT_EQ(step({0, 6, 1}, 0), (TextPosition{0, 6, 0}));
  EXPECT_FALSE(step({0, 10, 0}, 1));
  EXPECT_EQ(engine.layouts_made(), 2u);  // the word measurement and the wrapped text
}

// --- Visual caret steps of a text input.

class FakeInput : public TextInputEditing {
 public:
  std::string value_text;
  bool masked = false;
  bool multi = false;
  std::uint64_t caret_offset = 0;
  std::uint8_t affinity = 1;
  TextInputSelection sel;
  TextInputRecordedLayout recorded;
  std::uint8_t alignment = 0;

  TextInputDisplay display_text() const override {
    if (!masked) return {value_text, caret_offset};
    std::string stars;
    std::uint64_t caret_chars = 0;
    qg::GraphemeCursor c;
    while (auto next = qg::grapheme_cursor_step(value_text, c)) {
      stars += '*';
      if (*next <= caret_offset) ++caret_chars;
    }
    return {stars, caret_chars};
  }
  std::uint64_t grapheme_boundary(std::string_view text, std::uint64_t offset) const override {
    if (offset >= text.size()) return text.size();
    qg::GraphemeCursor c;
    std::uint64_t start = 0;
    while (auto next = qg::grapheme_cursor_step(text, c)) {
      if (*next > offset) return start;
      start = *next;
    }
    return start;
  }
  std::string_view value() const override { return value_text; }
  bool masked_and_hidden() const override { return masked; }
  bool multi_line() const override { return multi; }
  std::optional<float> font_size_setting() const override { return std::nullopt; }
  std::optional<float> line_height_setting() const override { return std::nullopt; }
  std::uint8_t alignment_setting() const override { return alignment; }
  TextInputRecordedLayout recorded_layout() const override { return recorded; }
  std::uint64_t caret() const override { return caret_offset; }
  std::uint8_t caret_affinity() const override { return affinity; }
  TextInputSelection selection() const override { return sel; }
  void set_caret(std::uint64_t offset, std::uint8_t a) override {
    caret_offset = offset;
    affinity = a;
  }
  void set_selection(const TextInputSelection& s) override { sel = s; }
};

TEST(TextInputCaretStep, RequestFallsBackToTheTheme) {
  daxo_app_shared::appthemes::ThemeSnapshot theme;
  theme.input_font_size = 15.0f;
  theme.input_caret_font_size = 17.0f;
  theme.line_height = 12.0f;
  FakeInput input;
  input.value_text = "";
  input.alignment = 1;
  auto r = text_input_step_request(input, "", theme);
  EXPECT_EQ(r.font_size, 15.0f);
  EXPECT_EQ(r.line_height, 15.0f);  // raised to the font size
  EXPECT_EQ(r.width_limit, 360.0f);
  EXPECT_EQ(r.height_limit, 15.0f);
  EXPECT_EQ(r.h_align, 4);  // right-to-left while empty
  EXPECT_EQ(r.wrap_mode, 0);
  EXPECT_EQ(r.face_b, 1);
  EXPECT_EQ(r.unbounded_height, 1);
  input.multi = true;
  input.value_text = "x";
  input.recorded = {200.0f, 80.0f, 28.0f, 36.0f};
  r = text_input_step_request(input, "x", theme);
  EXPECT_EQ(r.wrap_mode, 3);
  EXPECT_EQ(r.h_align, 0);
  EXPECT_EQ(r.width_limit, 200.0f);
  EXPECT_EQ(r.height_limit, 80.0f);
  EXPECT_EQ(r.font_size, 28.0f);
  EXPECT_EQ(r.line_height, 36.0f);
  input.multi = true;
  input.recorded = {};
  EXPECT_EQ(text_input_step_request(input, "x", theme).font_size, 17.0f);
}

TEST(TextInputCaretStep, MovesExtendsAndStopsAtTheEnd) {
  SharedTextEngine engine(fonts());
  daxo_app_shared::appthemes::ThemeSnapshot theme;
  FakeInput input;
  input.value_text = "ab";
  input.caret_offset = 0;
  input.affinity = 1;

  EXPECT_TRUE(text_input_caret_step_visual(engine, input, 1, false, theme));
  EXPECT_EQ(input.caret_offset, 1u);
  EXPECT_FALSE(input.sel.active);

  EXPECT_TRUE(text_input_caret_step_visual(engine, input, 1, true, theme));
  EXPECT_EQ(input.caret_offset, 2u);
  EXPECT_TRUE(input.sel.active);
  EXPECT_EQ(input.sel.anchor, 1u);

  EXPECT_FALSE(text_input_caret_step_visual(engine, input, 1, true, theme));
  EXPECT_EQ(input.caret_offset, 2u);

  // Moving back over the anchor ends the selection.
  EXPECT_TRUE(text_input_caret_step_visual(engine, input, 0, true, theme));
  EXPECT_FALSE(input.sel.active);
  EXPECT_EQ(input.caret_offset, 1u);
  EXPECT_EQ(input.sel.anchor, 1u);
  // The steps reused one layout.
  EXPECT_EQ(engine.layouts_made(), 1u);
}

TEST(TextInputCaretStep, MaskedInputStepsOverWholeClusters) {
  SharedTextEngine engine(fonts());
  daxo_app_shared::appthemes::ThemeSnapshot theme;
  FakeInput input;
  input.masked = true;
  input.value_text = "e\xCC\x81x";  // "e" + combining acute, then "x": two clusters
  input.caret_offset = 0;
  input.affinity = 1;
  EXPECT_TRUE(text_input_caret_step_visual(engine, input, 1, false, theme));
  EXPECT_EQ(input.caret_offset, 3u);  // after the whole first cluster
  EXPECT_TRUE(text_input_caret_step_visual(engine, input, 1, false, theme));
  EXPECT_EQ(input.caret_offset, 4u);
}

}  // namespace
}  // namespace daxo::quorrel_renderer::text
