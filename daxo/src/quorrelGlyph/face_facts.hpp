// Facts about a font face that choosing a face needs: its family and style for
// the font database, and its character coverage for fallback. The build reads
// them from the embedded files once (a generator links this code), so the
// program can choose faces without touching the fonts' bytes; the fonts are
// opened only when something is drawn with them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorrelGlyph/font_database.hpp"
#include "quorrelGlyph/glyph_types.hpp"

struct hb_face_t;

namespace daxo::quorrel_glyph {

// Characters first..last (inclusive) outside the Basic Multilingual Plane.
struct FaceCoverageRange {
  char32_t first = 0;
  char32_t last = 0;
  bool operator==(const FaceCoverageRange&) const = default;
};

inline constexpr std::size_t kBmpCoverageWords = 1024;

struct FaceStyleFacts {
  std::string family;  // typographic family of the naming table, else its family name
  std::uint16_t weight = 400;
  FontStyle style = FontStyle::Normal;
  std::uint16_t stretch = 5;
};

struct FaceCoverageFacts {
  bool symbol_cmap = false;  // the character map is a Windows symbol map
  // Characters of U+0000..U+FFFF that the character map gives a glyph other than 0.
  std::array<std::uint64_t, kBmpCoverageWords> bmp{};
  // The same above U+FFFF, as sorted, disjoint, non-adjacent ranges.
  std::vector<FaceCoverageRange> supplementary;
};

FaceStyleFacts read_face_style(hb_face_t* face);
FaceCoverageFacts read_face_coverage(hb_face_t* face);

// Whether sorted ranges hold `c`.
bool ranges_hold(std::span<const FaceCoverageRange> ranges, char32_t c) noexcept;

// The facts of the embedded faces, by face, as the build read them.
struct EmbeddedFaceFacts {
  std::string_view family;
  std::uint16_t weight;
  FontStyle style;
  std::uint16_t stretch;
  bool symbol_cmap;
  const std::array<std::uint64_t, kBmpCoverageWords>* bmp;
  std::span<const FaceCoverageRange> supplementary;
};

const std::array<EmbeddedFaceFacts, kEmbeddedFaceCount>& embedded_face_facts() noexcept;

}  // namespace daxo::quorrel_glyph
