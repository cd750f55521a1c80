#include <gtest/gtest.h>
#include <hb.h>

#include <hb-ot.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quorrelGlyph/engine.hpp"
#include "quorrelGlyph/face_facts.hpp"
#include "quorrelGlyph/fallback.hpp"
#include "quorrelGlyph/font_database.hpp"
#include "quorrelGlyph/glyph_test_support.hpp"
#include "quorrelGlyph/layout.hpp"
#include "quorrelGlyph/raster.hpp"

namespace daxo::quorrel_glyph {
namespace {

using testing::shared_engine;

TEST(EmbeddedFontSet, SlotsFollowTheFaceTableWithItsByteCounts) {
  const auto& engine = shared_engine();
  const auto& table = embedded_face_table();
  for (std::size_t i = 0; i < kEmbeddedFaceCount; ++i) {
    const auto face = static_cast<EmbeddedFace>(i);
    const FaceSlot& slot = engine.slot(face);
    EXPECT_EQ(slot.face, face);
    EXPECT_EQ(table[i].face, face);
    for (std::size_t w = 0; w < 4; ++w) {
      EXPECT_EQ(slot.weight_data[w].size(), table[i].bytes[w]) << debug_name(face) << " weight " << w;
      EXPECT_GT(hb_face_get_glyph_count(slot.hb_faces[w]), 1u) << debug_name(face);
    }
    EXPECT_EQ(slot.data.data(), slot.weight_data[0].data());
    EXPECT_EQ(slot.scaler.data.data(), slot.data.data());
    EXPECT_EQ(slot.scaler.offset, 0u);
  }
  // Face data points into the embedded blobs; nothing is copied.
  EXPECT_EQ(engine.slot(EmbeddedFace::Emoji).data.data(), embedded_blob(EmbeddedBlob::NotoColorEmoji).data());
  EXPECT_EQ(engine.slot(EmbeddedFace::SansRegular).data.data(),
            engine.slot(EmbeddedFace::SansVariable).data.data());
}

TEST(EmbeddedFontSet, UnitsPerEmAndAxesOfTheFiles) {
  const auto& engine = shared_engine();
  EXPECT_EQ(engine.slot(EmbeddedFace::SansRegular).units_per_em, 2048u);
  EXPECT_EQ(engine.slot(EmbeddedFace::Monospace).units_per_em, 2048u);
  EXPECT_EQ(engine.slot(EmbeddedFace::Emoji).units_per_em, 1024u);
  EXPECT_EQ(engine.slot(EmbeddedFace::Arabic).units_per_em, 1000u);
  EXPECT_EQ(engine.slot(EmbeddedFace::Japanese).units_per_em, 1000u);
  // Roboto is carried as static instances; the script faces keep their weight axis;
  // the CJK faces are single static files drawn bolder by emboldening.
  EXPECT_FALSE(engine.slot(EmbeddedFace::SansVariable).has_wght_axis);
  EXPECT_TRUE(engine.slot(EmbeddedFace::Hebrew).has_wght_axis);
  EXPECT_TRUE(engine.slot(EmbeddedFace::Devanagari).has_wght_axis);
  EXPECT_TRUE(engine.slot(EmbeddedFace::Korean).synthetic_bold);
  EXPECT_FALSE(engine.slot(EmbeddedFace::Emoji).synthetic_bold);
  EXPECT_FALSE(engine.slot(EmbeddedFace::Arabic).synthetic_bold);
}

TEST(EmbeddedFontSet, FreeTypeSetHoldsTheFourteenTextFaces) {
  const auto& engine = shared_engine();
  ASSERT_TRUE(engine.has_freetype_set());
  EXPECT_EQ(engine.freetype_face_count(), 14u);
  EXPECT_EQ(engine.freetype_face(EmbeddedFace::Emoji, TextWeight::Normal), nullptr);
  for (std::size_t i = 0; i < kEmbeddedFaceCount; ++i) {
    const auto face = static_cast<EmbeddedFace>(i);
    if (face == EmbeddedFace::Emoji) continue;
    EXPECT_NE(engine.freetype_face(face, TextWeight::Bold), nullptr) << debug_name(face);
  }
}

// A FreeType failure of a face opened with the engine (Roboto) leaves the
// whole FreeType set absent; one of a face opened later leaves only that face
// without FreeType faces. Either way the face still rasterises, through the
// scaler and without phases.
TEST(EmbeddedFontSet, FailedFreeTypeOpenFallsBackToTheScaler) {
  struct Case {
    EmbeddedFace failing;
    char32_t c;
    bool set_kept;
    std::size_t faces_left;
  };
  const Case cases[] = {
      {EmbeddedFace::SansRegular, U'A', false, 0},
      {EmbeddedFace::Korean, U'\uD55C', true, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_name(c.failing));
    EngineLoadOptions options;
    options.fail_freetype_open = c.failing;
    auto engine = load_embedded_font_faces_with(options);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(engine->has_freetype_set(), c.set_kept);
    EXPECT_EQ(engine->freetype_face(c.failing, TextWeight::Normal), nullptr);
    EXPECT_EQ(engine->freetype_face_count(), c.faces_left);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.set_kept) {
      EXPECT_NE(engine->freetype_face(EmbeddedFace::SansRegular, TextWeight::Normal), nullptr);
      EXPECT_NE(engine->freetype_face(EmbeddedFace::Japanese, TextWeight::Bold), nullptr);
      EXPECT_NE(err.find("FreeType cannot open the embedded font Noto Sans KR"), std::string::npos) << err;
    }
    const QuorrelGlyphRasterKey key{c.failing,
                                    TextFamily::Sans,
                                    TextSlant::Normal,
                                    TextWeight::Normal,
                                    engine->slot(c.failing).glyph_for(c.c),
                                    64,
                                    0,
                                    0};
    ASSERT_NE(key.glyph_id, 0u);
    const auto raster = rasterize_glyph(*engine, key);
    EXPECT_GT(raster->width, 0u);
    EXPECT_FALSE(raster->phases.has_value());
    EXPECT_EQ(raster->mask.size(), static_cast<std::size_t>(raster->width) * raster->height);
  }
}

TEST(EmbeddedFontSet, ScalerKeysAreUniqueAndIncreaseInFaceOrder) {
  auto a = load_embedded_font_faces();
  auto b = load_embedded_font_faces();
  for (std::size_t i = 1; i < kEmbeddedFaceCount; ++i) {
    EXPECT_LT(a->slot(static_cast<EmbeddedFace>(i - 1)).scaler.cache_key,
              a->slot(static_cast<EmbeddedFace>(i)).scaler.cache_key);
  }
  for (std::size_t i = 0; i < kEmbeddedFaceCount; ++i) {
    const auto face = static_cast<EmbeddedFace>(i);
    EXPECT_NE(a->slot(face).scaler.cache_key, b->slot(face).scaler.cache_key);
    EXPECT_GE(a->slot(face).scaler.cache_key, 1u);
  }
}

TEST(EmbeddedFontSet, DebugNames) {
  EXPECT_EQ(debug_name(static_cast<EmbeddedFace>(13)), "SimplifiedChinese");
  EXPECT_EQ(debug_name(EmbeddedFace::SansRegular), "SansRegular");
  EXPECT_EQ(debug_name(EmbeddedFace::TraditionalChinese), "TraditionalChinese");
}

TEST(EmbeddedFontSet, FacesCoverTheirScripts) {
  const auto& engine = shared_engine();
  struct Case {
    EmbeddedFace face;
    char32_t c;
  };
  const Case cases[] = {
      {EmbeddedFace::SansRegular, U'A'},
      {EmbeddedFace::SansRegular, U'\u0151'},  // ő, Latin Extended
      {EmbeddedFace::SansRegular, U'\u03A9'},
      {EmbeddedFace::SansRegular, U'\u0416'},  // Ω, Ж
      {EmbeddedFace::SansItalic, U'\u03A9'},
      {EmbeddedFace::Monospace, U'\u0416'},
      {EmbeddedFace::Hebrew, U'\u05D0'},
      {EmbeddedFace::Arabic, U'\u0628'},
      {EmbeddedFace::Devanagari, U'\u0915'},
      {EmbeddedFace::Bengali, U'\u0995'},
      {EmbeddedFace::Gurmukhi, U'\u0A15'},
      {EmbeddedFace::Gujarati, U'\u0A95'},
      {EmbeddedFace::Japanese, U'\u3042'},
      {EmbeddedFace::Japanese, U'\u30A2'},
      {EmbeddedFace::Japanese, U'\uFF71'},
      {EmbeddedFace::Japanese, U'\u65E5'},
      {EmbeddedFace::Korean, U'\uD55C'},
      {EmbeddedFace::Korean, U'\u3131'},
      {EmbeddedFace::Korean, U'\u1100'},
      {EmbeddedFace::TraditionalChinese, U'\u3105'},
      {EmbeddedFace::SimplifiedChinese, U'\u4E2D'},
      {EmbeddedFace::SimplifiedChinese, U'\u3400'},
      {EmbeddedFace::Emoji, U'\U0001F600'},
      {EmbeddedFace::Emoji, U'\u2764'},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(engine.slot(c.face).covers(c.c))
        << debug_name(c.face) << " U+" << std::hex << static_cast<unsigned>(c.c);
  }
  EXPECT_FALSE(engine.slot(EmbeddedFace::SansRegular).covers(U'\u0E01'));  // Thai: no embedded face has it
}

// Every character of the Latin-1, Latin Extended-A/B, Latin Extended
// Additional, Greek and Cyrillic blocks that the Roboto packages' script slices
// carry (Vietnamese and Cyrillic Extended included) is in each prepared face,
// at every weight.
TEST(EmbeddedFontSet, RobotoFacesCarryEveryLetterOfTheirSlices) {
  struct Range {
    char32_t first, last;
  };
  const Range carried[] = {
      {0x00A0, 0x017F}, {0x018F, 0x018F}, {0x0192, 0x0192}, {0x01A0, 0x01A1}, {0x01AF, 0x01B0},
      {0x01F0, 0x01F0}, {0x01FA, 0x01FF}, {0x0218, 0x021B}, {0x0237, 0x0237}, {0x0384, 0x038A},
      {0x038C, 0x038C}, {0x038E, 0x03A1}, {0x03A3, 0x03CE}, {0x03D1, 0x03D2}, {0x03D6, 0x03D6},
      {0x0400, 0x0486}, {0x0488, 0x04FF}, {0x1E00, 0x1E01}, {0x1E3E, 0x1E3F}, {0x1E80, 0x1E85},
      {0x1E9E, 0x1E9E}, {0x1EA0, 0x1EF9},
  };
  const auto& engine = shared_engine();
  for (EmbeddedFace face : {EmbeddedFace::SansRegular, EmbeddedFace::SansItalic, EmbeddedFace::Monospace}) {
    const FaceSlot& slot = engine.slot(face);
    for (std::size_t w = 0; w < 4; ++w) {
      std::string missing;
      for (const Range& r : carried) {
        for (char32_t c = r.first; c <= r.last; ++c) {
          // The monospace slices have no schwa and no capital sharp s.
          if (face == EmbeddedFace::Monospace && (c == 0x018F || c == 0x1E9E)) continue;
          hb_codepoint_t g = 0;
          if (!hb_font_get_nominal_glyph(slot.hb_fonts[w], c, &g) || g == 0) {
            char buf[12];
            std::snprintf(buf, sizeof buf, " U+%04X", static_cast<unsigned>(c));
            missing += buf;
          }
        }
      }
      EXPECT_EQ(missing, "") << debug_name(face) << " weight " << w;
    }
  }
}

// The fallback's script table sends these ranges to the CJK faces; the embedded
// files cover all but a handful of their assigned characters (the far
// extension blocks beyond U+20000 only sparsely, as in the published fonts).
TEST(EmbeddedFontSet, CjkFacesCoverTheScriptTableRanges) {
  const auto& engine = shared_engine();
  struct Range {
    EmbeddedFace face;
    char32_t first, last;
    std::size_t at_least;
  };
  const Range ranges[] = {
      {EmbeddedFace::Japanese, 0x3041, 0x3096, 86},
      {EmbeddedFace::Japanese, 0x30A0, 0x30FF, 96},
      {EmbeddedFace::Japanese, 0x31F0, 0x31FF, 16},
      {EmbeddedFace::Japanese, 0xFF66, 0xFF9F, 58},
      {EmbeddedFace::Korean, 0x1100, 0x11FF, 256},
      {EmbeddedFace::Korean, 0x3131, 0x318E, 94},
      {EmbeddedFace::Korean, 0xAC00, 0xD7A3, 11172},
      {EmbeddedFace::TraditionalChinese, 0x3105, 0x312F, 43},
      {EmbeddedFace::TraditionalChinese, 0x31A0, 0x31BF, 28},
      {EmbeddedFace::SimplifiedChinese, 0x3400, 0x4DBF, 6582},
      {EmbeddedFace::SimplifiedChinese, 0x4E00, 0x9FFF, 20976},
  };
  for (const auto& r : ranges) {
    std::size_t covered = 0;
    for (char32_t c = r.first; c <= r.last; ++c) covered += engine.slot(r.face).covers(c) ? 1 : 0;
    EXPECT_GE(covered, r.at_least) << debug_name(r.face) << " U+" << std::hex
                                   << static_cast<unsigned>(r.first);
  }
}

// The family, style and coverage table made at build time says what reading
// each embedded file now says, and what the opened face's own character map
// answers; a table left stale by a changed font file fails here.
TEST(LazyFaces, BuildTimeFactsMatchTheEmbeddedFiles) {
  const auto& table = embedded_face_table();
  const auto& facts = embedded_face_facts();
  const EmbeddedFontDatabase& db = embedded_font_database();
  auto engine = load_embedded_font_faces();
  for (std::size_t i = 0; i < kEmbeddedFaceCount; ++i) {
    const auto face = static_cast<EmbeddedFace>(i);
    SCOPED_TRACE(debug_name(face));
    const auto bytes = embedded_blob(table[i].blobs[0]);
    hb_blob_t* blob =
        hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                       HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* hb_face = hb_face_create(blob, 0);
    const FaceStyleFacts style = read_face_style(hb_face);
    const FaceCoverageFacts coverage = read_face_coverage(hb_face);
    hb_face_destroy(hb_face);
    hb_blob_destroy(blob);
    EXPECT_EQ(facts[i].family, style.family);
    EXPECT_EQ(facts[i].weight, style.weight);
    EXPECT_EQ(facts[i].style, style.style);
    EXPECT_EQ(facts[i].stretch, style.stretch);
    EXPECT_EQ(facts[i].symbol_cmap, coverage.symbol_cmap);
    EXPECT_TRUE(*facts[i].bmp == coverage.bmp);
    EXPECT_TRUE(std::ranges::equal(facts[i].supplementary, coverage.supplementary));

    // The database's record is the one registering the bytes at run time makes.
    FontDatabase fresh;
    std::unordered_map<FontFaceId, EmbeddedFace, FontFaceIdHash> ids;
    register_embedded_face(fresh, ids, bytes, face);
    ASSERT_EQ(fresh.faces().size(), 1u);
    const FontFaceRecord* built = nullptr;
    for (const auto& [id, f] : db.face_by_id) {
      if (f == face) built = db.database.face(id);
    }
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->family, fresh.faces()[0].family);
    EXPECT_EQ(built->weight, fresh.faces()[0].weight);
    EXPECT_EQ(built->style, fresh.faces()[0].style);
    EXPECT_EQ(built->stretch, fresh.faces()[0].stretch);
    EXPECT_EQ(built->index, fresh.faces()[0].index);
    EXPECT_EQ(built->source->bytes.data(), bytes.data());

    // Coverage answers what the opened face's shaping font answers, for every
    // character of the BMP and every character the character map lists.
    const FaceSlot& slot = engine->slot(face);
    std::size_t mismatches = 0;
    for (char32_t c = 0; c < 0x10000; ++c) {
      hb_codepoint_t g = 0;
      const bool has = hb_font_get_nominal_glyph(slot.hb_fonts[0], c, &g) && g != 0;
      mismatches += slot.bmp_bit(c) != has ? 1 : 0;
      if (c < 128) mismatches += slot.ascii_coverage[c] != slot.covers(c) ? 1 : 0;
    }
    hb_set_t* unicodes = hb_set_create();
    hb_face_collect_unicodes(slot.hb_faces[0], unicodes);
    std::size_t supplementary = 0;
    for (hb_codepoint_t c = 0xFFFF; hb_set_next(unicodes, &c);) {
      const bool has = slot.glyph_for(c) != 0;
      supplementary += has ? 1 : 0;
      mismatches += slot.covers(c) != has ? 1 : 0;
    }
    hb_set_destroy(unicodes);
    std::size_t in_ranges = 0;
    for (const FaceCoverageRange& r : slot.supplementary_coverage) in_ranges += r.last - r.first + 1;
    EXPECT_EQ(in_ranges, supplementary);
    EXPECT_EQ(mismatches, 0u);
  }
}

std::set<EmbeddedFace> open_faces(const QuorrelGlyphEngine& engine) {
  std::set<EmbeddedFace> out;
  for (std::size_t i = 0; i < kEmbeddedFaceCount; ++i) {
    if (engine.is_open(static_cast<EmbeddedFace>(i))) out.insert(static_cast<EmbeddedFace>(i));
  }
  return out;
}

// A new engine opens the Roboto faces only; laying out text opens just the
// faces its characters fall back to, on both layout paths.
TEST(LazyFaces, FacesOpenOnFirstNeed) {
  using F = EmbeddedFace;
  const std::set<F> roboto{F::SansRegular, F::SansVariable, F::SansItalic, F::Monospace};
  struct Case {
    const char* text;
    std::set<F> opened;  // beyond the Roboto faces
  };
  const Case cases[] = {
      {"Sign in to continue", {}},
      {"Gr\u00FC\u00DFe \u03A9\u03BC\u03AD\u03B3\u03B1 \u0416 \u2014 \u201Cok\u201D \u2026", {}},
      {"\u65E5\u672C", {F::SimplifiedChinese}},
      {"\u3053\u3093\u306B\u3061\u306F", {F::Japanese}},
      {"\u05E9\u05DC\u05D5\u05DD", {F::Hebrew}},
      {"smile \U0001F600", {F::Emoji}},
  };
  for (const Case& c : cases) {
    for (const bool full : {false, true}) {
      SCOPED_TRACE(std::string(c.text) + (full ? " (full path)" : " (plain path)"));
      auto engine = load_embedded_font_faces();
      EXPECT_EQ(open_faces(*engine), roboto);
      TextLayoutRequest r;
      r.text = c.text;
      r.max_width = 400.0f;
      r.max_height = 100.0f;
      r.font_size = 14.0f;
      r.line_height = 18.0f;
      r.force_full = full ? 1 : 0;
      const TextLayout laid = layout_text_buffer(*engine, r);
      EXPECT_FALSE(laid.glyphs.empty());
      std::set<F> want = roboto;
      want.insert(c.opened.begin(), c.opened.end());
      EXPECT_EQ(open_faces(*engine), want);
    }
  }
}

// A face that turns out broken when it is first opened is reported once and
// skipped: fallback goes on to the next face that has the characters, and
// text asking for it by name is drawn with the sans face.
TEST(LazyFaces, ABrokenFaceIsReportedAndFallbackPassesItBy) {
  EngineLoadOptions options;
  options.fail_open = EmbeddedFace::Japanese;
  auto engine = load_embedded_font_faces_with(options);
  const std::string hiragana = "\u3042\u3044";
  ::testing::internal::CaptureStderr();
  const auto runs = fallback_runs(*engine, EmbeddedFace::SansRegular, hiragana);
  const auto again = fallback_runs(*engine, EmbeddedFace::SansRegular, hiragana);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("the embedded font Noto Sans JP cannot be parsed"), std::string::npos) << err;
  EXPECT_EQ(err.find("Noto Sans JP", err.find("Noto Sans JP") + 1), std::string::npos)
      << "reported once: " << err;
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs, again);
  const EmbeddedFace next = runs[0].face;
  EXPECT_NE(next, EmbeddedFace::Japanese);
  EXPECT_NE(next, EmbeddedFace::SansRegular);
  EXPECT_NE(engine->slot(next).glyph_for(U'\u3042'), 0u) << debug_name(next);
  // The healthy engine chooses the Japanese face for the same text.
  EXPECT_EQ(fallback_runs(testing::shared_engine(), EmbeddedFace::SansRegular, hiragana)[0].face,
            EmbeddedFace::Japanese);

  EXPECT_TRUE(engine->is_broken(EmbeddedFace::Japanese));
  EXPECT_FALSE(engine->covers(EmbeddedFace::Japanese, U'\u3042'));
  EXPECT_EQ(engine->slot(EmbeddedFace::Japanese).glyph_for(U'\u3042'), 0u);
  EXPECT_EQ(engine->freetype_face(EmbeddedFace::Japanese, TextWeight::Normal), nullptr);
  EXPECT_EQ(engine->usable_face(EmbeddedFace::Japanese), EmbeddedFace::SansRegular);
  for (const FaceRun& r : fallback_runs(*engine, EmbeddedFace::Japanese, "ab " + hiragana)) {
    EXPECT_NE(r.face, EmbeddedFace::Japanese);
  }
  // Laying out and drawing with it anyway draws nothing and does not fail.
  const auto line = shape_line_uncached(*engine, EmbeddedFace::Japanese, TextWeight::Normal, 16.0f, "ab");
  ASSERT_EQ(line->glyphs.size(), 2u);
  const QuorrelGlyphRasterKey key{EmbeddedFace::Japanese,
                                  TextFamily::Sans,
                                  TextSlant::Normal,
                                  TextWeight::Bold,
                                  line->glyphs[0].glyph_id,
                                  64,
                                  0,
                                  0};
  const auto raster = rasterize_glyph(*engine, key);
  EXPECT_EQ(raster->mask.size(), static_cast<std::size_t>(raster->width) * raster->height);
  const std::string mixed = "x " + hiragana;
  TextLayoutRequest r;
  r.text = mixed;
  r.max_width = 400.0f;
  r.max_height = 100.0f;
  r.font_size = 14.0f;
  r.line_height = 18.0f;
  r.force_full = 1;
  EXPECT_FALSE(layout_text_buffer(*engine, r).glyphs.empty());
}

// Threads that first use the same faces at once each open them once and all
// see the same opened face.
TEST(LazyFaces, ConcurrentFirstUseOpensEachFaceOnce) {
  auto engine = load_embedded_font_faces();
  const std::string text = "a\u3042\u65E5\u05D0\u0628\u0915\u0995\u0A15\u0A95\uD55C\u3105 \U0001F600";
  const auto want = fallback_runs(testing::shared_engine(), EmbeddedFace::SansRegular, text);
  constexpr int kThreads = 8;
  std::vector<std::vector<FaceRun>> got(kThreads);
  std::vector<std::array<const void*, kEmbeddedFaceCount>> fonts(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < kEmbeddedFaceCount; ++k) {
        // Each thread walks the faces from a different start.
        const auto face = static_cast<EmbeddedFace>((k + static_cast<std::size_t>(t)) % kEmbeddedFaceCount);
        fonts[t][static_cast<std::size_t>(face)] = engine->slot(face).font(TextWeight::Bold);
        engine->freetype_face(face, TextWeight::Medium);
      }
      got[t] = fallback_runs(*engine, EmbeddedFace::SansRegular, text);
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(got[t], want) << "thread " << t;
    EXPECT_EQ(fonts[t], fonts[0]) << "thread " << t;
  }
  EXPECT_EQ(engine->freetype_face_count(), 14u);
}

}  // namespace
}  // namespace daxo::quorrel_glyph
