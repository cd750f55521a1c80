#include <gtest/gtest.h>
#include <hb.h>

#include <cstdio>
#include <string>

#include "quorrelGlyph/engine.hpp"
#include "quorrelGlyph/glyph_test_support.hpp"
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

TEST(EmbeddedFontSet, FailedFreeTypeOpenLeavesNoFreeTypeFaces) {
  EngineLoadOptions options;
  options.fail_freetype_open = EmbeddedFace::Korean;
  auto engine = load_embedded_font_faces_with(options);
  EXPECT_FALSE(engine->has_freetype_set());
  EXPECT_EQ(engine->freetype_face_count(), 0u);
  EXPECT_EQ(engine->freetype_face(EmbeddedFace::SansRegular, TextWeight::Normal), nullptr);
  // The engine still rasterises, through the scaler and without phases.
  const QuorrelGlyphRasterKey key{EmbeddedFace::SansRegular,
                                  TextFamily::Sans,
                                  TextSlant::Normal,
                                  TextWeight::Normal,
                                  engine->slot(EmbeddedFace::SansRegular).glyph_for('A'),
                                  64,
                                  0,
                                  0};
  const auto raster = rasterize_glyph(*engine, key);
  EXPECT_GT(raster->width, 0u);
  EXPECT_FALSE(raster->phases.has_value());
  EXPECT_EQ(raster->mask.size(), static_cast<std::size_t>(raster->width) * raster->height);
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

}  // namespace
}  // namespace daxo::quorrel_glyph
