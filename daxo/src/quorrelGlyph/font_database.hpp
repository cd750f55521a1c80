// The font database of the rich-text layout layer: faces registered from
// shared in-memory sources, found by family name (or generic family), style,
// weight and width. The program fills one process-wide database with the
// fifteen embedded faces only; no system font is ever loaded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorrelGlyph/glyph_types.hpp"

namespace daxo::quorrel_glyph {

// Identifier of a face in a database; copies of a database keep the identifiers.
struct FontFaceId {
  std::uint32_t value = 0;
  bool operator==(const FontFaceId&) const = default;
};

struct FontFaceIdHash {
  std::size_t operator()(FontFaceId id) const noexcept { return std::hash<std::uint32_t>{}(id.value); }
};

// Font bytes held in memory. Sources are shared by handle between the database
// and its copies; the bytes themselves are only borrowed (the embedded fonts
// live as long as the process).
struct FontSource {
  std::span<const std::uint8_t> bytes;
};

enum class FontStyle : std::uint8_t { Normal, Italic, Oblique };

enum class GenericFamily : std::uint8_t { Serif, SansSerif, Cursive, Fantasy, Monospace };

struct FontFamily {
  // A family name, or a generic family when `generic` is set.
  std::string name;
  std::optional<GenericFamily> generic;
};

struct FontQuery {
  std::vector<FontFamily> families;  // tried in order
  std::uint16_t weight = 400;
  FontStyle style = FontStyle::Normal;
  std::uint16_t stretch = 5;  // 1 (ultra-condensed) .. 9 (ultra-expanded); 5 is normal
};

struct FontFaceRecord {
  FontFaceId id;
  std::string family;     // typographic family of the naming table, else its family name
  std::uint16_t weight;   // weight class (the default instance of a variable face)
  FontStyle style;        // from the font's own style values
  std::uint16_t stretch;  // width class 1..9
  std::uint32_t index;    // face index inside the source
  std::shared_ptr<const FontSource> source;
};

class FontDatabase {
 public:
  FontDatabase();

  // Parses the source and adds every face it holds; returns their identifiers
  // (none when the bytes are not a font).
  std::vector<FontFaceId> load_font_source(std::shared_ptr<const FontSource> source);

  // Adds one face whose facts are already known; returns its identifier.
  FontFaceId add_face(std::string family, std::uint16_t weight, FontStyle style, std::uint16_t stretch,
                      std::uint32_t index, std::shared_ptr<const FontSource> source);

  void set_generic_family(GenericFamily generic, std::string name);
  const std::string& generic_family_name(GenericFamily generic) const noexcept;

  // The face that best matches the query: the first listed family that has any
  // face, then style, width and weight by the usual font-matching order; faces
  // that tie keep their registration order. None when no family matches.
  std::optional<FontFaceId> query(const FontQuery& query) const;

  const FontFaceRecord* face(FontFaceId id) const noexcept;
  const std::vector<FontFaceRecord>& faces() const noexcept { return faces_; }

 private:
  std::vector<FontFaceRecord> faces_;
  std::array<std::string, 5> generic_names_;
  std::uint32_t next_id_ = 1;
};

// The process-wide database of the embedded faces and the map that turns its
// face identifiers back into the engine's faces.
struct EmbeddedFontDatabase {
  FontDatabase database;
  std::unordered_map<FontFaceId, EmbeddedFace, FontFaceIdHash> face_by_id;
};

// Registers one embedded font's bytes and records every face identifier the
// database reports for it under `face`.
void register_embedded_face(FontDatabase& database,
                            std::unordered_map<FontFaceId, EmbeddedFace, FontFaceIdHash>& face_by_id,
                            std::span<const std::uint8_t> bytes, EmbeddedFace face);

// Builds a database of the fifteen embedded faces with "Roboto" as the
// sans-serif family and "Roboto Mono" as the monospace family.
EmbeddedFontDatabase build_embedded_font_database();

// The process-wide database, built on first use (concurrent first callers wait).
const EmbeddedFontDatabase& embedded_font_database();

}  // namespace daxo::quorrel_glyph
