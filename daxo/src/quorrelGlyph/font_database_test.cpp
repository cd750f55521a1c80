/*
 * Checks the font database by building and querying it, both the shared instance filled from
 * build-time facts and a local one that parses bytes at run time. Queries yield face identifiers,
 * which the tests turn back into embedded faces through the map kept beside the database. The last
 * test follows that database into the rich-text layer, where two engines hold their own font
 * systems and caches but share the font sources.
 */
#include <gtest/gtest.h>

#include <set>

#include "quorrelGlyph/embedded_blobs.hpp"
#include "quorrelGlyph/engine.hpp"
#include "quorrelGlyph/font_database.hpp"
#include "quorrelGlyph/glyph_test_support.hpp"
#include "quorrelGlyph/layout.hpp"
#include "quorrelGlyph/rich_layout.hpp"

namespace daxo::quorrel_glyph {
namespace {

// Reverse lookup: the map is keyed by identifier, so this scans it for the first entry holding the
// wanted face and then resolves that identifier in the database.
const FontFaceRecord& record_of(const EmbeddedFontDatabase& db, EmbeddedFace face) {
  for (const auto& [id, f] : db.face_by_id) {
    if (f == face) return *db.database.face(id);
  }
  // ADD_FAILURE does not stop the test, so a static blank record is returned to give callers a
  // reference that stays valid after the return.
  ADD_FAILURE() << "no face " << debug_name(face);
  static FontFaceRecord none{};
  return none;
}

TEST(FontDatabase, HoldsExactlyTheFifteenEmbeddedFacesUnderTheirFamilies) {
  const EmbeddedFontDatabase& db = embedded_font_database();
  EXPECT_EQ(db.database.faces().size(), 15u);
  ASSERT_EQ(db.face_by_id.size(), 15u);
  std::set<EmbeddedFace> values;
  for (const auto& [id, face] : db.face_by_id) {
    values.insert(face);
    ASSERT_NE(db.database.face(id), nullptr);
  }
  // Fifteen distinct values from fifteen map entries prove the mapping is one to one; two
  // identifiers naming the same face would shrink the set.
  EXPECT_EQ(values.size(), 15u);

  const struct {
    EmbeddedFace face;
    const char* family;
    FontStyle style;
  } rows[] = {
      {EmbeddedFace::SansRegular, "Roboto", FontStyle::Normal},
      {EmbeddedFace::SansVariable, "Roboto", FontStyle::Normal},
      {EmbeddedFace::SansItalic, "Roboto", FontStyle::Italic},
      {EmbeddedFace::Monospace, "Roboto Mono", FontStyle::Normal},
      {EmbeddedFace::Emoji, "Noto Color Emoji", FontStyle::Normal},
      {EmbeddedFace::Arabic, "Noto Sans Arabic", FontStyle::Normal},
      {EmbeddedFace::Devanagari, "Noto Sans Devanagari", FontStyle::Normal},
      {EmbeddedFace::Bengali, "Noto Sans Bengali", FontStyle::Normal},
      {EmbeddedFace::Gurmukhi, "Noto Sans Gurmukhi", FontStyle::Normal},
      {EmbeddedFace::Gujarati, "Noto Sans Gujarati", FontStyle::Normal},
      {EmbeddedFace::Hebrew, "Noto Sans Hebrew", FontStyle::Normal},
      {EmbeddedFace::Japanese, "Noto Sans JP", FontStyle::Normal},
      {EmbeddedFace::Korean, "Noto Sans KR", FontStyle::Normal},
      {EmbeddedFace::SimplifiedChinese, "Noto Sans SC", FontStyle::Normal},
      {EmbeddedFace::TraditionalChinese, "Noto Sans TC", FontStyle::Normal},
  };
  for (const auto& row : rows) {
    const FontFaceRecord& r = record_of(db, row.face);
    EXPECT_EQ(r.family, row.family) << debug_name(row.face);
    EXPECT_EQ(r.style, row.style) << debug_name(row.face);
    EXPECT_EQ(r.stretch, 5) << debug_name(row.face);
  }
  // The two upright Roboto faces share family, style, width and weight, so a query cannot tell
  // them apart except by registration order.
  EXPECT_EQ(record_of(db, EmbeddedFace::SansRegular).weight, 400);
  EXPECT_EQ(record_of(db, EmbeddedFace::SansVariable).weight, 400);
  EXPECT_EQ(record_of(db, EmbeddedFace::SansItalic).weight, 400);
  // The sources point at the embedded bytes; nothing was copied.
  EXPECT_EQ(record_of(db, EmbeddedFace::Emoji).source->bytes.data(),
            embedded_blob(EmbeddedBlob::NotoColorEmoji).data());
}

TEST(FontDatabase, GenericFamiliesAndMatching) {
  const EmbeddedFontDatabase& db = embedded_font_database();
  // Maps a query result to its embedded face; `at` throws if the database returns an identifier
  // the map does not know.
  auto find = [&](FontQuery q) -> std::optional<EmbeddedFace> {
    const auto id = db.database.query(q);
    if (!id) return std::nullopt;
    return db.face_by_id.at(*id);
  };
  auto generic = [](GenericFamily g) { return FontFamily{{}, g}; };
  auto named = [](const char* n) { return FontFamily{n, std::nullopt}; };

  // Only the family is checked here, since several faces carry it and this case is about the
  // generic name resolving at all.
  const auto sans = db.database.query({{generic(GenericFamily::SansSerif)}});
  ASSERT_TRUE(sans);
  EXPECT_EQ(db.database.face(*sans)->family, "Roboto");
  EXPECT_EQ(find({{generic(GenericFamily::Monospace)}}), EmbeddedFace::Monospace);
  // These three generics keep the constructor's default names, such as "serif", which no embedded
  // face has as its family, so the query runs out of families and returns none.
  EXPECT_EQ(find({{generic(GenericFamily::Serif)}}), std::nullopt);
  EXPECT_EQ(find({{generic(GenericFamily::Cursive)}}), std::nullopt);
  EXPECT_EQ(find({{generic(GenericFamily::Fantasy)}}), std::nullopt);

  // Style first, then weight; equal faces keep their registration order.
  EXPECT_EQ(find({{named("Roboto")}, 400, FontStyle::Italic}), EmbeddedFace::SansItalic);
  // Both upright faces have weight 400, so for 700 each ranks 20000 + 300 = 20300. The query
  // replaces its best only on a strictly lower rank, so the one registered first wins; reordering
  // the embedded face table could change this result.
  EXPECT_EQ(find({{named("Roboto")}, 700, FontStyle::Normal}), EmbeddedFace::SansRegular);
  // Covers two rules at once: family names match regardless of ASCII case, and an italic request
  // falls through Italic and Oblique to Normal when the family has only an upright face.
  EXPECT_EQ(find({{named("roboto mono")}, 400, FontStyle::Italic}), EmbeddedFace::Monospace);
  EXPECT_EQ(find({{named("Noto Sans JP")}, 400, FontStyle::Normal}), EmbeddedFace::Japanese);
  // An unknown family passes to the next one listed.
  EXPECT_EQ(find({{named("No Such Family"), named("Noto Sans KR")}}), EmbeddedFace::Korean);
  EXPECT_EQ(find({{named("No Such Family")}}), std::nullopt);
}

TEST(FontDatabase, BytesThatAreNoFontRegisterNothing) {
  FontDatabase database;
  std::unordered_map<FontFaceId, EmbeddedFace, FontFaceIdHash> map;
  static const std::uint8_t junk[] = "this is not a font file at all";
  // These bytes get as far as HarfBuzz, which finds no face with glyphs in them, so no identifier
  // is handed out.
  register_embedded_face(database, map, std::span<const std::uint8_t>(junk, sizeof junk),
                         EmbeddedFace::Emoji);
  // An empty span returns before HarfBuzz is called.
  register_embedded_face(database, map, {}, EmbeddedFace::Emoji);
  EXPECT_TRUE(database.faces().empty());
  EXPECT_TRUE(map.empty());
  // The same bytes registered twice are two faces with their own identifiers.
  const auto bytes = embedded_blob(EmbeddedBlob::NotoSansHebrew);
  // Loading does not look for duplicates: each call takes the next identifier, so the map gains
  // two keys with the same face as value.
  register_embedded_face(database, map, bytes, EmbeddedFace::Hebrew);
  register_embedded_face(database, map, bytes, EmbeddedFace::Hebrew);
  EXPECT_EQ(database.faces().size(), 2u);
  EXPECT_EQ(map.size(), 2u);
}

TEST(RichFontSystem, CreatedOnFirstFullLayoutPerEngine) {
  auto a = load_embedded_font_faces();
  auto b = load_embedded_font_faces();
  TextLayoutRequest r;
  r.text = "plain only";
  r.max_width = 200.0f;
  r.max_height = 100.0f;
  r.font_size = 14.0f;
  r.line_height = 18.0f;
  layout_text_buffer(*a, r);
  EXPECT_FALSE(a->has_rich_font_system());

  // Same text and sizes as before, so the flag alone sends the layout down the full path and
  // creates the font system.
  r.force_full = 1;
  layout_text_buffer(*a, r);
  ASSERT_TRUE(a->has_rich_font_system());
  EXPECT_FALSE(b->has_rich_font_system());
  RichFontSystem& ra = a->rich_font_system();
  EXPECT_EQ(ra.cache().size(), 1u);
  // Asking for the font system creates it without any layout, so the check that `b` has none must
  // come before this line.
  RichFontSystem& rb = b->rich_font_system();
  EXPECT_NE(&ra, &rb);
  // The layout done by `a` left one entry in its own cache; an empty one here shows that caches
  // are not shared between engines.
  EXPECT_EQ(rb.cache().size(), 0u);
  EXPECT_EQ(rb.cache().total_bytes(), 0u);
  EXPECT_EQ(rb.font_system().locale(), "en-US");
  EXPECT_EQ(rb.face_by_id().size(), 15u);
  // Both font systems hold copies of the one process-wide database: same
  // identifiers, shared sources.
  const auto& da = ra.font_system().database();
  const auto& db = rb.font_system().database();
  ASSERT_EQ(da.faces().size(), db.faces().size());
  for (std::size_t i = 0; i < da.faces().size(); ++i) {
    EXPECT_EQ(da.faces()[i].id, db.faces()[i].id);
    // Compares the pointers, not the bytes: copying a database copies the shared handles, so the
    // font data is not duplicated per engine.
    EXPECT_EQ(da.faces()[i].source.get(), db.faces()[i].source.get());
    EXPECT_EQ(da.faces()[i].source.get(), embedded_font_database().database.faces()[i].source.get());
  }
  // A later call must return the same object, since rebuilding it would lose the cache and leave
  // references such as `ra` dangling.
  EXPECT_EQ(&a->rich_font_system(), &ra);
}

}  // namespace
}  // namespace daxo::quorrel_glyph
