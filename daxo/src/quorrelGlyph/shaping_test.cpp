#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>

#include "quorrelGlyph/engine.hpp"
#include "quorrelGlyph/fallback.hpp"
#include "quorrelGlyph/glyph_test_support.hpp"
#include "quorrelGlyph/layout.hpp"
#include "quorrelGlyph/shape_cache.hpp"
#include "quorrelGlyph/shaping.hpp"
#include "quorrelGlyph/utf8.hpp"

namespace daxo::quorrel_glyph {
namespace {

using testing::shared_engine;

struct OracleGlyph {
  std::uint32_t g;
  std::uint64_t cl;
  int dx, dy, ax;
};

// Shapes with the hb-shape command on the same file and weight, in font units.
std::vector<OracleGlyph> hb_shape_oracle(EmbeddedFace face, TextWeight weight, const std::string& text) {
  std::string cmd = "hb-shape --utf8-clusters --no-glyph-names --output-format=json ";
  if (shared_engine().slot(face).has_wght_axis) {
    cmd += "--variations=wght=" + std::to_string(static_cast<int>(design_weight(weight))) + " ";
  }
  cmd += "'" + testing::face_file(face, weight) + "' '" + text + "' 2>/dev/null";
  const std::string out = testing::run_command(cmd);
  std::vector<OracleGlyph> glyphs;
  const std::regex re(R"(\{"g":(\d+),"cl":(\d+),"dx":(-?\d+),"dy":(-?\d+),"ax":(-?\d+))");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it) {
    glyphs.push_back({static_cast<std::uint32_t>(std::stoul((*it)[1])), std::stoull((*it)[2]),
                      std::stoi((*it)[3]), std::stoi((*it)[4]), std::stoi((*it)[5])});
  }
  return glyphs;
}

TEST(RunShaping, SingleFaceRunsMatchTheShapingCommand) {
  struct Case {
    EmbeddedFace face;
    TextWeight weight;
    std::string text;
  };
  const Case cases[] = {
      {EmbeddedFace::SansRegular, TextWeight::Normal, "AVATAR Wolf, office"},
      {EmbeddedFace::SansVariable, TextWeight::Bold,
       "AVATAR \u03A9\u03BC\u03AD\u03B3\u03B1 \u041F\u0440\u0438\u0432\u0435\u0442"},
      {EmbeddedFace::SansItalic, TextWeight::Semibold, "Italic fi"},
      {EmbeddedFace::Monospace, TextWeight::Medium, "mono 0W"},
      {EmbeddedFace::Arabic, TextWeight::Normal,
       "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645"},
      {EmbeddedFace::Hebrew, TextWeight::Normal, "\u05E9\u05DC\u05D5\u05DD"},
      {EmbeddedFace::Devanagari, TextWeight::Bold, "\u0928\u092E\u0938\u094D\u0924\u0947"},
      {EmbeddedFace::Bengali, TextWeight::Normal, "\u09AC\u09BE\u0982\u09B2\u09BE"},
      {EmbeddedFace::Japanese, TextWeight::Normal, "\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8"},
      {EmbeddedFace::Korean, TextWeight::Bold, "\uD55C\uAD6D\uC5B4"},
      {EmbeddedFace::Emoji, TextWeight::Normal,
       "\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F1E9\U0001F1EA"},
      // Runs of spaces (shaped without the shaper) give what the shaper gives.
      {EmbeddedFace::SansRegular, TextWeight::Normal, " "},
      {EmbeddedFace::SansVariable, TextWeight::Bold, "   "},
      {EmbeddedFace::Monospace, TextWeight::Normal, "  "},
      {EmbeddedFace::Hebrew, TextWeight::Semibold, " "},
      {EmbeddedFace::Devanagari, TextWeight::Bold, "  "},
      {EmbeddedFace::Japanese, TextWeight::Normal, " "},
      {EmbeddedFace::Emoji, TextWeight::Normal, " "},
  };
  for (const auto& c : cases) {
    const FaceSlot& slot = shared_engine().slot(c.face);
    // At a font size equal to the units per em, pixels equal font units.
    const auto ours = shape_run(slot, c.face, c.weight, c.text, static_cast<float>(slot.units_per_em), 0);
    const auto oracle = hb_shape_oracle(c.face, c.weight, c.text);
    ASSERT_FALSE(oracle.empty()) << debug_name(c.face);
    ASSERT_EQ(ours.size(), oracle.size()) << debug_name(c.face);
    for (std::size_t i = 0; i < ours.size(); ++i) {
      EXPECT_EQ(ours[i].glyph_id, oracle[i].g) << debug_name(c.face) << " glyph " << i;
      EXPECT_EQ(ours[i].cluster, oracle[i].cl) << debug_name(c.face) << " glyph " << i;
      EXPECT_FLOAT_EQ(ours[i].advance, static_cast<float>(oracle[i].ax))
          << debug_name(c.face) << " glyph " << i;
      EXPECT_FLOAT_EQ(ours[i].x_offset, static_cast<float>(oracle[i].dx));
      EXPECT_FLOAT_EQ(ours[i].y_offset, static_cast<float>(oracle[i].dy));
      EXPECT_EQ(ours[i].face, c.face);
    }
  }
}

TEST(RunShaping, EmptyRunGivesNoGlyphs) {
  EXPECT_TRUE(shape_run(shared_engine().slot(EmbeddedFace::SansRegular), EmbeddedFace::SansRegular,
                        TextWeight::Normal, "", 16.0f, 0)
                  .empty());
}

TEST(RunShaping, RightToLeftRunsComeInDisplayOrder) {
  for (auto [face, text] : {std::pair{EmbeddedFace::Arabic, "\u0633\u0644\u0627\u0645"},
                            std::pair{EmbeddedFace::Hebrew, "\u05E9\u05DC\u05D5\u05DD"}}) {
    const auto glyphs = shape_run(shared_engine().slot(face), face, TextWeight::Normal, text, 16.0f, 0);
    ASSERT_FALSE(glyphs.empty());
    std::uint64_t largest = 0;
    for (const auto& g : glyphs) {
      EXPECT_EQ(g.rtl, 1);
      largest = std::max(largest, g.cluster);
    }
    EXPECT_EQ(glyphs.front().cluster, largest);
  }
  // Spaces shaped right to left come in display order too.
  const FaceSlot& slot = shared_engine().slot(EmbeddedFace::SansRegular);
  const auto spaces = shape_run(slot, EmbeddedFace::SansRegular, TextWeight::Normal, "   ", 16.0f, 4,
                                RunDirection::RightToLeft);
  ASSERT_EQ(spaces.size(), 3u);
  EXPECT_EQ(spaces[0].cluster, 6u);
  EXPECT_EQ(spaces[2].cluster, 4u);
  EXPECT_EQ(spaces[0].rtl, 1);
  EXPECT_EQ(spaces[0].cluster_len, 1u);
}

TEST(RunShaping, WeightChoosesTheDesignWeight) {
  const FaceSlot& slot = shared_engine().slot(EmbeddedFace::SansVariable);
  auto width = [&](TextWeight w) {
    float x = 0;
    for (const auto& g : shape_run(slot, EmbeddedFace::SansVariable, w, "Weight test", 2048.0f, 0))
      x += g.advance;
    return x;
  };
  EXPECT_LT(width(TextWeight::Normal), width(TextWeight::Bold));
  // The 400 advance of "W" is the 400 instance's, the 700 advance the 700 instance's.
  const auto oracle400 = hb_shape_oracle(EmbeddedFace::SansVariable, TextWeight::Normal, "W");
  const auto oracle700 = hb_shape_oracle(EmbeddedFace::SansVariable, TextWeight::Bold, "W");
  EXPECT_FLOAT_EQ(shape_run(slot, EmbeddedFace::SansVariable, TextWeight::Normal, "W", 2048.0f, 0)[0].advance,
                  static_cast<float>(oracle400.at(0).ax));
  EXPECT_FLOAT_EQ(shape_run(slot, EmbeddedFace::SansVariable, TextWeight::Bold, "W", 2048.0f, 0)[0].advance,
                  static_cast<float>(oracle700.at(0).ax));
  // The emoji face has no weight: every weight shapes the same.
  const FaceSlot& emoji = shared_engine().slot(EmbeddedFace::Emoji);
  const auto a = shape_run(emoji, EmbeddedFace::Emoji, TextWeight::Normal, "\U0001F600", 16.0f, 0);
  const auto b = shape_run(emoji, EmbeddedFace::Emoji, TextWeight::Bold, "\U0001F600", 16.0f, 0);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0].glyph_id, b[0].glyph_id);
  EXPECT_EQ(a[0].advance, b[0].advance);
}

TEST(RunShaping, OffsetsMissingGlyphsAndTinySizes) {
  const FaceSlot& slot = shared_engine().slot(EmbeddedFace::SansRegular);
  const auto shifted = shape_run(slot, EmbeddedFace::SansRegular, TextWeight::Normal, "ab", 16.0f, 10);
  EXPECT_EQ(shifted.at(0).cluster, 10u);
  EXPECT_EQ(shifted.at(1).cluster, 11u);
  // Thai is in no embedded face: glyph 0 at its cluster.
  const auto thai = shape_run(slot, EmbeddedFace::SansRegular, TextWeight::Normal, "a\u0E01", 16.0f, 0);
  ASSERT_EQ(thai.size(), 2u);
  EXPECT_EQ(thai[1].glyph_id, 0u);
  EXPECT_EQ(thai[1].cluster, 1u);
  // Sizes below 1 pixel shape with the scale of size 1.
  const auto half = shape_run(slot, EmbeddedFace::SansRegular, TextWeight::Normal, "W", 0.5f, 0);
  const auto one = shape_run(slot, EmbeddedFace::SansRegular, TextWeight::Normal, "W", 1.0f, 0);
  EXPECT_FLOAT_EQ(half[0].advance, one[0].advance);
}

// ---- Face fallback ----

std::vector<FaceRun> runs(const std::string& text, EmbeddedFace primary = EmbeddedFace::SansRegular) {
  return fallback_runs(shared_engine(), primary, text);
}

TEST(FaceFallback, EmojiClusters) {
  // Heart with variation selector: one cluster to the emoji face.
  EXPECT_EQ(runs("\u2764\uFE0F"), (std::vector<FaceRun>{{0, 6, EmbeddedFace::Emoji}}));
  // The copyright sign goes to the emoji face although Roboto has it.
  ASSERT_TRUE(shared_engine().slot(EmbeddedFace::SansRegular).covers(U'\u00A9'));
  EXPECT_EQ(runs("\u00A9"), (std::vector<FaceRun>{{0, 2, EmbeddedFace::Emoji}}));
  // A family joined by zero-width joiners is one emoji run.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  EXPECT_EQ(runs("a" + family + "b"),
            (std::vector<FaceRun>{{0, 1, EmbeddedFace::SansRegular},
                                  {1, 1 + family.size(), EmbeddedFace::Emoji},
                                  {1 + family.size(), 2 + family.size(), EmbeddedFace::SansRegular}}));
  // A joiner at the end of the line stays in its cluster.
  EXPECT_EQ(runs("\U0001F468\u200D"), (std::vector<FaceRun>{{0, 7, EmbeddedFace::Emoji}}));
}

TEST(FaceFallback, ScriptsAndMarks) {
  // A letter with a combining acute: two clusters that merge into one primary run.
  EXPECT_EQ(runs("e\u0301"), (std::vector<FaceRun>{{0, 3, EmbeddedFace::SansRegular}}));
  // Kana to Japanese, Han to Simplified Chinese, Bopomofo to Traditional Chinese.
  EXPECT_EQ(runs("\u65E5\u672C\u306E"),
            (std::vector<FaceRun>{{0, 6, EmbeddedFace::SimplifiedChinese}, {6, 9, EmbeddedFace::Japanese}}));
  EXPECT_EQ(runs("\u3105"), (std::vector<FaceRun>{{0, 3, EmbeddedFace::TraditionalChinese}}));
  // Thai: no face has it; it stays with the primary face.
  EXPECT_EQ(runs("\u0E01"), (std::vector<FaceRun>{{0, 3, EmbeddedFace::SansRegular}}));
  // A Hebrew word between Latin words.
  EXPECT_EQ(runs("ab \u05E9\u05DC cd"), (std::vector<FaceRun>{{0, 3, EmbeddedFace::SansRegular},
                                                              {3, 7, EmbeddedFace::Hebrew},
                                                              {7, 10, EmbeddedFace::SansRegular}}));
  EXPECT_EQ(runs("\uD55C \u0915"), (std::vector<FaceRun>{{0, 3, EmbeddedFace::Korean},
                                                         {3, 4, EmbeddedFace::SansRegular},
                                                         {4, 7, EmbeddedFace::Devanagari}}));
  // Greek stays in Roboto; the monospace primary keeps its own Cyrillic.
  EXPECT_EQ(runs("\u03A9\u0416", EmbeddedFace::Monospace),
            (std::vector<FaceRun>{{0, 4, EmbeddedFace::Monospace}}));
}

// Characters that the primary face lacks and the script table does not route
// go to the first embedded face that has them, and CJK punctuation takes the
// face of the CJK text beside it; nothing here may stay a missing glyph.
TEST(FaceFallback, UnroutedCharactersFindTheFaceThatHasThem) {
  const struct {
    const char* text;
    const char* probe;  // the character looked at (its first occurrence)
    EmbeddedFace face;
    EmbeddedFace primary = EmbeddedFace::SansRegular;
  } cases[] = {
      // Ideographic comma after Han, full stop after kana: the run beside them.
      {"\u65E5\u672C\u8A9E\u306E\u6587\u7AE0\u3001\u30C6\u30B9\u30C8\u3002", "\u3001",
       EmbeddedFace::SimplifiedChinese},
      {"\u65E5\u672C\u8A9E\u306E\u6587\u7AE0\u3001\u30C6\u30B9\u30C8\u3002", "\u3002",
       EmbeddedFace::Japanese},
      // An opening bracket at the start takes the face of the text after it.
      {"\u300C\u6771\u4EAC\u300D", "\u300C", EmbeddedFace::SimplifiedChinese},
      {"\u300C\u6771\u4EAC\u300D", "\u300D", EmbeddedFace::SimplifiedChinese},
      {"\u4E2D\u6587\uFF0C\u6D4B\u8BD5\uFF01", "\uFF0C", EmbeddedFace::SimplifiedChinese},
      {"\uD55C\uAD6D\uC5B4\u3002", "\u3002", EmbeddedFace::Korean},
      {"\u3072\u3089\u304C\u306A\u3000\u30AB\u30BF\u30AB\u30CA", "\u3000", EmbeddedFace::Japanese},
      // Without CJK beside them: the first face, in face order, that has them.
      {"Price \uFFE5100", "\uFFE5", EmbeddedFace::Japanese},
      {"a \u2190 b", "\u2190", EmbeddedFace::Japanese},
      {"a \u2193 b", "\u2193", EmbeddedFace::Japanese},
      {"\u2605\u2606 rating", "\u2605", EmbeddedFace::Japanese},
      {"done \u2713", "\u2713", EmbeddedFace::Japanese},
      {"21\u2103", "\u2103", EmbeddedFace::Japanese},
      {"5\u2030", "\u2030", EmbeddedFace::Japanese},
      {"note\u2021", "\u2021", EmbeddedFace::Japanese},
      {"\u25A1 box", "\u25A1", EmbeddedFace::Japanese},
      {"\u3231 \u3300 \u33A1", "\u33A1", EmbeddedFace::Japanese},
      // A monospace primary without the sign borrows the sans face that has it.
      {"x \u2264 y", "\u2264", EmbeddedFace::SansRegular, EmbeddedFace::Monospace},
      {"x \u2264 y", "\u2264", EmbeddedFace::SansRegular},
      // What the script table and the emoji rules decide stays as it was.
      {"\u00A9 2024", "\u00A9", EmbeddedFace::Emoji},
      {"\u65E5\u672C", "\u672C", EmbeddedFace::SimplifiedChinese},
      // No embedded face has Thai: the primary face keeps it.
      {"\u0E01\u0E02", "\u0E01", EmbeddedFace::SansRegular},
  };
  for (const auto& c : cases) {
    const std::string text = c.text;
    const std::size_t at = text.find(c.probe);
    ASSERT_NE(at, std::string::npos) << c.text;
    const auto rs = runs(text, c.primary);
    EmbeddedFace got = c.primary;
    for (const FaceRun& r : rs) {
      if (r.start <= at && at < r.end) got = r.face;
    }
    EXPECT_EQ(debug_name(got), debug_name(c.face)) << c.text << " at byte " << at;
    // The face really has the character, but for Thai.
    std::size_t len = 0;
    const char32_t ch = decode_utf8_at(text, at, len);
    if (ch != 0x0E01) {
      EXPECT_TRUE(shared_engine().slot(got).covers(ch)) << c.text;
    }
  }
  // A sentence is not cut at its punctuation: one run for the Chinese line.
  EXPECT_EQ(runs("\u4E2D\u6587\uFF0C\u6D4B\u8BD5\uFF01").size(), 1u);
}

TEST(FaceFallback, ScriptTable) {
  EXPECT_EQ(script_face(U'\uFB1D'), EmbeddedFace::Hebrew);
  EXPECT_EQ(script_face(U'\u08A0'), EmbeddedFace::Arabic);
  EXPECT_EQ(script_face(U'\uA8E0'), EmbeddedFace::Devanagari);
  EXPECT_EQ(script_face(U'\uFF66'), EmbeddedFace::Japanese);
  EXPECT_EQ(script_face(U'\u31A0'), EmbeddedFace::TraditionalChinese);
  EXPECT_EQ(script_face(U'\U00030000'), EmbeddedFace::SimplifiedChinese);
  EXPECT_EQ(script_face(U'\uFB00'), std::nullopt);
  EXPECT_EQ(script_face(U'A'), std::nullopt);
}

// ---- Shape cache ----

std::shared_ptr<const ShapedLine> line_of(std::size_t glyphs) {
  auto l = std::make_shared<ShapedLine>();
  l->glyphs.resize(glyphs);
  return l;
}

TEST(ShapeCacheTest, KeysCompareExactly) {
  ShapeCache cache;
  cache.insert(EmbeddedFace::SansRegular, TextWeight::Normal, 16.0f, "abc", line_of(3));
  cache.insert(EmbeddedFace::SansRegular, TextWeight::Normal, 16.000001f, "abc", line_of(3));
  cache.insert(EmbeddedFace::SansVariable, TextWeight::Normal, 16.0f, "abc", line_of(3));
  EXPECT_EQ(cache.entry_count(), 3u);
  EXPECT_EQ(cache.total_bytes(), 3u * (3 + 32 * 3));
  EXPECT_NE(cache.lookup(EmbeddedFace::SansRegular, TextWeight::Normal, 16.0f, "abc"), nullptr);
  EXPECT_EQ(cache.lookup(EmbeddedFace::SansRegular, TextWeight::Bold, 16.0f, "abc"), nullptr);
  EXPECT_EQ(cache.lookup(EmbeddedFace::SansRegular, TextWeight::Normal, 16.0f, "abd"), nullptr);
  // Empty lines and lines over 8 MiB are never stored.
  cache.insert(EmbeddedFace::SansRegular, TextWeight::Normal, 16.0f, "", line_of(0));
  const std::string huge(ShapeCache::kMaxBytes - 31, 'x');
  cache.insert(EmbeddedFace::SansRegular, TextWeight::Normal, 16.0f, huge, line_of(1));
  EXPECT_EQ(cache.entry_count(), 3u);
  const std::string fits(ShapeCache::kMaxBytes - 32, 'x');
  cache.insert(EmbeddedFace::SansRegular, TextWeight::Normal, 16.0f, fits, line_of(1));
  EXPECT_EQ(cache.entry_count(), 1u);  // the others made room
  EXPECT_EQ(cache.total_bytes(), ShapeCache::kMaxBytes);
}

TEST(ShapeCacheTest, LeastRecentlyUsedLeavesFirst) {
  ShapeCache cache;
  for (int i = 0; i < 128; ++i) {
    cache.insert(EmbeddedFace::SansRegular, TextWeight::Normal, 16.0f, "line" + std::to_string(i),
                 line_of(1));
  }
  EXPECT_EQ(cache.entry_count(), 128u);
  // A hit on the back entry makes it the front one; the next insert evicts
  // the entry that was second from the back.
  ASSERT_NE(cache.lookup(EmbeddedFace::SansRegular, TextWeight::Normal, 16.0f, "line0"), nullptr);
  EXPECT_EQ(cache.texts_front_to_back().front(), "line0");
  cache.insert(EmbeddedFace::SansRegular, TextWeight::Normal, 16.0f, "new", line_of(1));
  EXPECT_EQ(cache.entry_count(), 128u);
  EXPECT_EQ(cache.lookup(EmbeddedFace::SansRegular, TextWeight::Normal, 16.0f, "line1"), nullptr);
  EXPECT_NE(cache.lookup(EmbeddedFace::SansRegular, TextWeight::Normal, 16.0f, "line0"), nullptr);
  EXPECT_NE(cache.lookup(EmbeddedFace::SansRegular, TextWeight::Normal, 16.0f, "line2"), nullptr);
}

TEST(ShapeCacheTest, LayoutShapesALineOncePerKey) {
  auto engine = load_embedded_font_faces();
  const auto first = shaped_line(*engine, EmbeddedFace::SansRegular, TextWeight::Normal, 16.0f,
                                 "Hello \u05E9\u05DC \u65E5\u672C");
  const auto again = shaped_line(*engine, EmbeddedFace::SansRegular, TextWeight::Normal, 16.0f,
                                 "Hello \u05E9\u05DC \u65E5\u672C");
  EXPECT_EQ(first.get(), again.get());
  EXPECT_EQ(engine->shape_cache().entry_count(), 1u);
  // The cached entry keeps the bidi levels and break opportunities.
  EXPECT_FALSE(first->levels.empty());
  EXPECT_FALSE(first->break_before.empty());
  EXPECT_EQ(
      shaped_line(*engine, EmbeddedFace::SansRegular, TextWeight::Normal, 16.0f, "").get()->glyphs.size(),
      0u);
  EXPECT_EQ(engine->shape_cache().entry_count(), 1u);
}

}  // namespace
}  // namespace daxo::quorrel_glyph
