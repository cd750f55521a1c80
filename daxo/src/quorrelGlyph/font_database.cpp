#include "quorrelGlyph/font_database.hpp"

#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "quorrelGlyph/embedded_blobs.hpp"
#include "quorrelGlyph/engine.hpp"
#include "quorrelGlyph/face_facts.hpp"

namespace daxo::quorrel_glyph {

namespace {

// Family names compare without regard to ASCII case.
bool same_family(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Order of preference of the styles for a requested style.
std::array<FontStyle, 3> style_order(FontStyle want) {
  switch (want) {
    case FontStyle::Italic:
      return {FontStyle::Italic, FontStyle::Oblique, FontStyle::Normal};
    case FontStyle::Oblique:
      return {FontStyle::Oblique, FontStyle::Italic, FontStyle::Normal};
    case FontStyle::Normal:
      break;
  }
  return {FontStyle::Normal, FontStyle::Oblique, FontStyle::Italic};
}

// Rank of a face weight for a requested weight (lower is better): the weight
// itself; for 400 then 500; then lighter weights for requests up to 500 and
// heavier ones above, nearest first; then the other side, nearest first.
std::uint32_t weight_rank(std::uint16_t want, std::uint16_t have) {
  if (have == want) return 0;
  if (want == 400 && have == 500) return 1;
  if (want == 500 && have == 400) return 1;
  const bool prefer_lighter = want <= 500;
  const bool lighter = have < want;
  const std::uint32_t d = lighter ? want - have : have - want;
  return (lighter == prefer_lighter ? 10'000u : 20'000u) + d;
}

}  // namespace

FontDatabase::FontDatabase() : generic_names_{"serif", "sans-serif", "cursive", "fantasy", "monospace"} {}

std::vector<FontFaceId> FontDatabase::load_font_source(std::shared_ptr<const FontSource> source) {
  std::vector<FontFaceId> added;
  if (!source || source->bytes.empty()) return added;
  hb_blob_t* blob =
      hb_blob_create(reinterpret_cast<const char*>(source->bytes.data()),
                     static_cast<unsigned>(source->bytes.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  const unsigned count = hb_face_count(blob);
  for (unsigned index = 0; index < count; ++index) {
    hb_face_t* face = hb_face_create(blob, index);
    if (hb_face_get_glyph_count(face) == 0) {
      hb_face_destroy(face);
      continue;
    }
    FaceStyleFacts facts = read_face_style(face);
    hb_face_destroy(face);
    added.push_back(
        add_face(std::move(facts.family), facts.weight, facts.style, facts.stretch, index, source));
  }
  hb_blob_destroy(blob);
  return added;
}

FontFaceId FontDatabase::add_face(std::string family, std::uint16_t weight, FontStyle style,
                                  std::uint16_t stretch, std::uint32_t index,
                                  std::shared_ptr<const FontSource> source) {
  const FontFaceId id{next_id_++};
  faces_.push_back(FontFaceRecord{id, std::move(family), weight, style, stretch, index, std::move(source)});
  return id;
}

void FontDatabase::set_generic_family(GenericFamily generic, std::string name) {
  generic_names_[static_cast<std::size_t>(generic)] = std::move(name);
}

const std::string& FontDatabase::generic_family_name(GenericFamily generic) const noexcept {
  return generic_names_[static_cast<std::size_t>(generic)];
}

const FontFaceRecord* FontDatabase::face(FontFaceId id) const noexcept {
  for (const auto& f : faces_) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

std::optional<FontFaceId> FontDatabase::query(const FontQuery& q) const {
  for (const FontFamily& family : q.families) {
    const std::string& name = family.generic ? generic_family_name(*family.generic) : family.name;
    std::vector<const FontFaceRecord*> candidates;
    for (const auto& f : faces_) {
      if (same_family(f.family, name)) candidates.push_back(&f);
    }
    if (candidates.empty()) continue;
    // Width: the requested one, else the nearest narrower (for normal and
    // narrower requests) or wider one, else the nearest on the other side.
    auto stretch_rank = [&](std::uint16_t have) -> std::uint32_t {
      if (have == q.stretch) return 0;
      const bool narrower = have < q.stretch;
      const std::uint32_t d = narrower ? q.stretch - have : have - q.stretch;
      return ((narrower == (q.stretch <= 5)) ? 100u : 200u) + d;
    };
    std::uint32_t best_stretch = std::numeric_limits<std::uint32_t>::max();
    for (const auto* f : candidates) best_stretch = std::min(best_stretch, stretch_rank(f->stretch));
    std::erase_if(candidates,
                  [&](const FontFaceRecord* f) { return stretch_rank(f->stretch) != best_stretch; });
    for (FontStyle style : style_order(q.style)) {
      const FontFaceRecord* best = nullptr;
      std::uint32_t best_rank = std::numeric_limits<std::uint32_t>::max();
      for (const auto* f : candidates) {
        if (f->style != style) continue;
        const std::uint32_t r = weight_rank(q.weight, f->weight);
        if (r < best_rank) {
          best_rank = r;
          best = f;
        }
      }
      if (best != nullptr) return best->id;
    }
  }
  return std::nullopt;
}

void register_embedded_face(FontDatabase& database,
                            std::unordered_map<FontFaceId, EmbeddedFace, FontFaceIdHash>& face_by_id,
                            std::span<const std::uint8_t> bytes, EmbeddedFace face) {
  auto source = std::make_shared<const FontSource>(FontSource{bytes});
  for (FontFaceId id : database.load_font_source(std::move(source))) face_by_id[id] = face;
}

EmbeddedFontDatabase build_embedded_font_database() {
  EmbeddedFontDatabase out;
  const auto& table = embedded_face_table();
  const auto& facts = embedded_face_facts();
  for (std::size_t i = 0; i < table.size(); ++i) {
    // The face's own file; faces kept as one file per weight register the
    // file of weight Normal, and the layout draws the other weights from the
    // engine's per-weight instances of the same face. The facts were read from
    // the same file at build time, so no font byte is read here.
    const EmbeddedFaceInfo& info = table[i];
    const EmbeddedFaceFacts& f = facts[i];
    auto source = std::make_shared<const FontSource>(FontSource{embedded_blob(info.blobs[0])});
    out.face_by_id[out.database.add_face(std::string(f.family), f.weight, f.style, f.stretch, 0,
                                         std::move(source))] = info.face;
  }
  out.database.set_generic_family(GenericFamily::SansSerif, "Roboto");
  out.database.set_generic_family(GenericFamily::Monospace, "Roboto Mono");
  return out;
}

const EmbeddedFontDatabase& embedded_font_database() {
  static const EmbeddedFontDatabase database = build_embedded_font_database();
  return database;
}

}  // namespace daxo::quorrel_glyph
