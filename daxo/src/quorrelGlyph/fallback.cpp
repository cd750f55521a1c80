#include "quorrelGlyph/fallback.hpp"

#include <array>

#include "quorrelGlyph/engine.hpp"
#include "quorrelGlyph/utf8.hpp"

namespace daxo::quorrel_glyph {

bool is_fallback_extender(char32_t c) noexcept {
  return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F) ||
         c == 0x20E3 || c == 0x200D;
}

bool is_emoji_sign(char32_t c) noexcept {
  switch (c) {
    case 0x00A9:
    case 0x00AE:
    case 0x203C:
    case 0x2049:
    case 0x2122:
    case 0x2139:
    case 0x2328:
    case 0x23CF:
    case 0x24C2:
    case 0x25B6:
    case 0x25C0:
    case 0x3030:
    case 0x303D:
    case 0x3297:
    case 0x3299:
      return true;
    default:
      break;
  }
  return (c >= 0x2194 && c <= 0x21AA) || (c >= 0x231A && c <= 0x231B) || (c >= 0x23E9 && c <= 0x23F3) ||
         (c >= 0x23F8 && c <= 0x23FA) || (c >= 0x25AA && c <= 0x25AB) || (c >= 0x25FB && c <= 0x25FE) ||
         (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2934 && c <= 0x2935) || (c >= 0x2B05 && c <= 0x2B55) ||
         (c >= 0x1F000 && c < 0x1FB00);
}

std::optional<EmbeddedFace> script_face(char32_t c) noexcept {
  using F = EmbeddedFace;
  auto in = [c](char32_t a, char32_t b) { return c >= a && c <= b; };
  if (in(0x0590, 0x05FF) || in(0xFB1D, 0xFB4F)) return F::Hebrew;
  if (in(0x0600, 0x06FF) || in(0x0750, 0x077F) || in(0x08A0, 0x08FF) || in(0xFB50, 0xFDFF) ||
      in(0xFE70, 0xFEFF)) {
    return F::Arabic;
  }
  if (in(0x0900, 0x097F) || in(0xA8E0, 0xA8FF)) return F::Devanagari;
  if (in(0x0980, 0x09FF)) return F::Bengali;
  if (in(0x0A00, 0x0A7F)) return F::Gurmukhi;
  if (in(0x0A80, 0x0AFF)) return F::Gujarati;
  if (in(0x1100, 0x11FF) || in(0x3130, 0x318F) || in(0xA960, 0xA97F) || in(0xAC00, 0xD7FF)) return F::Korean;
  if (in(0x3040, 0x30FF) || in(0x31F0, 0x31FF) || in(0xFF66, 0xFF9F)) return F::Japanese;
  if (in(0x3100, 0x312F) || in(0x31A0, 0x31BF)) return F::TraditionalChinese;
  if (in(0x3400, 0x4DBF) || in(0x4E00, 0x9FFF) || (c >= 0xF900 && c < 0xFB00) || in(0x20000, 0x2A6DF) ||
      in(0x2A700, 0x2B73F) || in(0x2B740, 0x2B81F) || in(0x2B820, 0x2CEAF) || in(0x2CEB0, 0x2EBEF) ||
      in(0x30000, 0x323AF)) {
    return F::SimplifiedChinese;
  }
  return std::nullopt;
}

bool is_cjk_punctuation(char32_t c) noexcept {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF65) || (c >= 0xFFE0 && c <= 0xFFEF);
}

namespace {

bool is_cjk_face(EmbeddedFace f) noexcept {
  return f == EmbeddedFace::Japanese || f == EmbeddedFace::Korean || f == EmbeddedFace::SimplifiedChinese ||
         f == EmbeddedFace::TraditionalChinese;
}

struct Ch {
  std::size_t offset;
  char32_t c;
};

struct Cluster {
  std::size_t start, end;
  std::size_t first_char, end_char;
  EmbeddedFace face;
  bool pending;  // CJK punctuation whose face comes from a neighbour
};

// The first face, in face order, that covers every character of the cluster
// (extenders aside), else the first that covers its first character; none
// when no face has even that. Coverage comes from the build-time table, so
// only a face that has the first character is opened.
std::optional<EmbeddedFace> covering_face(const QuorrelGlyphEngine& engine, const Ch* first, const Ch* last) {
  std::optional<EmbeddedFace> first_only;
  for (std::size_t f = 0; f < kEmbeddedFaceCount; ++f) {
    const auto face = static_cast<EmbeddedFace>(f);
    if (!engine.covers(face, first->c)) continue;
    bool all = true;
    for (const Ch* k = first + 1; k != last && all; ++k) {
      all = is_fallback_extender(k->c) || engine.covers(face, k->c);
    }
    if (all) return face;
    if (!first_only) first_only = face;
  }
  return first_only;
}

}  // namespace

std::vector<FaceRun> fallback_runs(const QuorrelGlyphEngine& engine, EmbeddedFace primary,
                                   std::string_view line) {
  // Scratch lists kept per thread: a cold layout runs this for every line.
  thread_local std::vector<Ch> chars;
  chars.clear();
  for (std::size_t i = 0; i < line.size();) {
    std::size_t len = 1;
    const char32_t c = decode_utf8_at(line, i, len);
    chars.push_back({i, c});
    i += len;
  }
  // A primary face that cannot be opened hands its text to the sans face.
  primary = engine.usable_face(primary);
  // The primary face's ASCII coverage is fixed when the engine is built, so a
  // line pays no character-map look-ups for its ASCII characters.
  const std::array<bool, 128>& ascii = engine.slot(primary).ascii_coverage;

  // Clusters with their faces. CJK punctuation and fullwidth forms that the
  // primary face lacks wait for their neighbours: they take the face of the CJK
  // run beside them, so a sentence is not cut into faces at every comma.
  thread_local std::vector<Cluster> clusters;
  clusters.clear();
  bool any_pending = false;
  std::size_t i = 0;
  while (i < chars.size()) {
    // Cluster: a character, its following extenders, and after a joiner the next character.
    std::size_t j = i + 1;
    bool joined = chars[i].c == 0x200D;
    while (j < chars.size()) {
      if (joined) {
        joined = chars[j].c == 0x200D;
        ++j;
        continue;
      }
      if (!is_fallback_extender(chars[j].c)) break;
      joined = chars[j].c == 0x200D;
      ++j;
    }
    const std::size_t start = chars[i].offset;
    const std::size_t end = j < chars.size() ? chars[j].offset : line.size();

    EmbeddedFace face = primary;
    bool pending = false;
    if (end - start == 1 && chars[i].c < 128 && ascii[chars[i].c]) {
      face = primary;
    } else {
      bool emoji_covered = false;
      bool primary_all = true;
      bool emoji_sign = false;
      for (std::size_t k = i; k < j;) {
        const char32_t c = chars[k].c;
        if (is_fallback_extender(c)) {
          emoji_sign = true;
          while (k < j && is_fallback_extender(chars[k].c)) ++k;
          continue;
        }
        if (engine.covers(EmbeddedFace::Emoji, c)) emoji_covered = true;
        if (!(c < 128 ? ascii[c] : engine.covers(primary, c))) primary_all = false;
        if (is_emoji_sign(c)) emoji_sign = true;
        ++k;
      }
      if (emoji_covered && !(primary_all && !emoji_sign)) {
        face = EmbeddedFace::Emoji;
      } else if (!emoji_covered && !primary_all) {
        bool decided = false;
        for (std::size_t k = i; k < j; ++k) {
          const auto sf = script_face(chars[k].c);
          if (sf && engine.covers(*sf, chars[k].c)) {
            face = *sf;
            decided = true;
            break;
          }
        }
        if (!decided) {
          if (is_cjk_punctuation(chars[i].c)) {
            pending = true;
            any_pending = true;
          } else if (const auto cf = covering_face(engine, chars.data() + i, chars.data() + j)) {
            face = *cf;
          }
        }
      }
    }
    clusters.push_back({start, end, i, j, face, pending});
    i = j;
  }

  if (any_pending) {
    // A CJK neighbour's face that covers the whole cluster: the run before it
    // first, else the next cluster that is not punctuation itself.
    auto takes = [&](const Cluster& cl, EmbeddedFace f) {
      if (!is_cjk_face(f)) return false;
      for (std::size_t k = cl.first_char; k < cl.end_char; ++k) {
        if (!is_fallback_extender(chars[k].c) && !engine.covers(f, chars[k].c)) return false;
      }
      return true;
    };
    for (std::size_t n = 0; n < clusters.size(); ++n) {
      Cluster& cl = clusters[n];
      if (!cl.pending) continue;
      bool found = n > 0 && takes(cl, clusters[n - 1].face);
      if (found) {
        cl.face = clusters[n - 1].face;
      } else {
        for (std::size_t m = n + 1; m < clusters.size(); ++m) {
          if (clusters[m].pending) continue;
          if (takes(cl, clusters[m].face)) {
            cl.face = clusters[m].face;
            found = true;
          }
          break;
        }
      }
      if (!found) {
        if (const auto cf = covering_face(engine, chars.data() + cl.first_char, chars.data() + cl.end_char))
          cl.face = *cf;
      }
      cl.pending = false;
    }
  }

  std::vector<FaceRun> runs;
  for (const Cluster& cl : clusters) {
    if (!runs.empty() && runs.back().face == cl.face && runs.back().end == cl.start) {
      runs.back().end = cl.end;
    } else {
      runs.push_back({cl.start, cl.end, cl.face});
    }
  }
  return runs;
}

}  // namespace daxo::quorrel_glyph
