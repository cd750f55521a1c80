// Build-time generator: reads the embedded font files (in face order) and
// writes the table of their family, style and coverage facts, so the program
// chooses faces without reading font bytes.
//
//   gen_face_facts OUT.inc FILE...
#include <hb.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "quorrelGlyph/face_facts.hpp"

namespace {

using daxo::quorrel_glyph::FaceCoverageFacts;
using daxo::quorrel_glyph::FaceStyleFacts;
using daxo::quorrel_glyph::FontStyle;

std::string string_literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

const char* style_name(FontStyle s) {
  switch (s) {
    case FontStyle::Italic:
      return "FontStyle::Italic";
    case FontStyle::Oblique:
      return "FontStyle::Oblique";
    case FontStyle::Normal:
      break;
  }
  return "FontStyle::Normal";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT.inc FONT...\n", argv[0]);
    return 2;
  }
  const int faces = argc - 2;
  if (faces != static_cast<int>(daxo::quorrel_glyph::kEmbeddedFaceCount)) {
    std::fprintf(stderr, "gen_face_facts: %d font files given, the face table has %zu faces\n", faces,
                 daxo::quorrel_glyph::kEmbeddedFaceCount);
    return 1;
  }
  std::ostringstream rows;
  std::ostringstream arrays;
  for (int i = 0; i < faces; ++i) {
    const char* path = argv[i + 2];
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "gen_face_facts: cannot read %s\n", path);
      return 1;
    }
    hb_blob_t* blob = hb_blob_create(bytes.data(), static_cast<unsigned>(bytes.size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    const bool single = hb_face_count(blob) == 1 && hb_face_get_glyph_count(face) > 0;
    FaceStyleFacts style;
    FaceCoverageFacts coverage;
    if (single) {
      style = daxo::quorrel_glyph::read_face_style(face);
      coverage = daxo::quorrel_glyph::read_face_coverage(face);
    }
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    if (!single) {
      std::fprintf(stderr, "gen_face_facts: %s is not a single font face HarfBuzz can parse\n", path);
      return 1;
    }
    arrays << "constexpr std::array<std::uint64_t, kBmpCoverageWords> kBmp" << i << "{{";
    for (std::size_t w = 0; w < coverage.bmp.size(); ++w) {
      arrays << (w % 8 == 0 ? "\n    " : " ") << "0x" << std::hex << coverage.bmp[w] << std::dec << "ull,";
    }
    arrays << "\n}};\nconstexpr std::array<FaceCoverageRange, " << coverage.supplementary.size() << "> kSupp"
           << i << "{{";
    for (std::size_t r = 0; r < coverage.supplementary.size(); ++r) {
      arrays << (r % 6 == 0 ? "\n    " : " ") << "{0x" << std::hex
             << static_cast<unsigned>(coverage.supplementary[r].first) << ", 0x"
             << static_cast<unsigned>(coverage.supplementary[r].last) << std::dec << "},";
    }
    arrays << "\n}};\n";
    rows << "    {" << string_literal(style.family) << ", " << style.weight << ", " << style_name(style.style)
         << ", " << style.stretch << ", " << (coverage.symbol_cmap ? "true" : "false") << ", &kBmp" << i
         << ", kSupp" << i << "},\n";
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << "// Generated at build time from the embedded font files; do not edit.\n"
      << "namespace {\n"
      << arrays.str() << "}  // namespace\n\n"
      << "const std::array<EmbeddedFaceFacts, kEmbeddedFaceCount> kEmbeddedFaceFactsTable{{\n"
      << rows.str() << "}};\n";
  out.close();
  if (!out) {
    std::fprintf(stderr, "gen_face_facts: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
