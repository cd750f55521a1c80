// The glyph engine: the fifteen embedded faces parsed for shaping, their
// FreeType faces for rasterisation, and the caches that layout and
// rasterisation fill. The Roboto faces are opened when the engine is built;
// the emoji and script faces, which only fallback and explicit family choices
// need, are opened on first use (their coverage is known from the build).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "quorrelGlyph/embedded_blobs.hpp"
#include "quorrelGlyph/face_facts.hpp"
#include "quorrelGlyph/glyph_types.hpp"
#include "quorrelGlyph/shape_cache.hpp"

struct hb_face_t;
struct hb_font_t;
struct FT_FaceRec_;
struct FT_LibraryRec_;

namespace daxo::quorrel_glyph {

// One row of the face table.
struct EmbeddedFaceInfo {
  EmbeddedFace face;
  std::string_view label;   // used in the message when the face cannot be parsed
  std::string_view family;  // family name of the font's naming table
  // The file per weight (Normal, Medium, Semibold, Bold). The Roboto faces carry
  // one static instance per weight; the other faces one file for every weight.
  std::array<EmbeddedBlob, 4> blobs;
  std::array<std::size_t, 4> bytes;  // exact byte count of each file
  bool per_weight_files;
};

const std::array<EmbeddedFaceInfo, kEmbeddedFaceCount>& embedded_face_table() noexcept;

// Reference of a face for the glyph scaler: the face data and a key that no
// other reference in the process shares.
struct ScalerFaceRef {
  std::span<const std::uint8_t> data;
  std::uint32_t offset = 0;
  std::uint64_t cache_key = 0;
};

// The next key of the process-wide scaler key counter (starts at 1).
std::uint64_t next_scaler_cache_key() noexcept;

// A face of the engine. Callers get it through QuorrelGlyphEngine::slot(),
// which opens the face first; every field is then fixed.
struct FaceSlot {
  EmbeddedFace face = EmbeddedFace::SansRegular;
  // The face file used at weight Normal; `weight_data` per weight.
  std::span<const std::uint8_t> data;
  std::array<std::span<const std::uint8_t>, 4> weight_data;
  // Shaping faces and fonts per weight. Fonts are immutable after loading; a
  // variable face has its weight axis set on each, so layout never mutates them.
  std::array<hb_face_t*, 4> hb_faces{};
  std::array<hb_font_t*, 4> hb_fonts{};
  ScalerFaceRef scaler;
  unsigned units_per_em = 0;
  bool symbol_cmap = false;    // the character map is a Windows symbol map
  bool has_wght_axis = false;  // variable weight axis
  // A single static file drawn at heavier weights by emboldening its outlines.
  bool synthetic_bold = false;
  // Coverage of the byte values 0..127, from the coverage bit set.
  std::array<bool, 128> ascii_coverage{};
  // Horizontal ascender and descender per weight in font units (metric
  // variations applied), read once when the engine is built.
  std::array<float, 4> ascender{};
  std::array<float, 4> descender{};

  hb_font_t* font(TextWeight w) const noexcept { return hb_fonts[weight_index(w)]; }
  // Character-map glyph of `c` (0 when missing); a symbol map also tries c | 0xF000.
  std::uint32_t glyph_for(char32_t c) const noexcept;
  // Whether the character map has `c` (with the symbol-map rule of glyph_for).
  // Answered from the coverage read at build time; no font bytes are read.
  bool covers(char32_t c) const noexcept {
    if (c < 0x10000) {
      if (bmp_bit(c)) return true;
      return symbol_cmap && c <= 0xFF && bmp_bit(c | 0xF000u);
    }
    return ranges_hold(supplementary_coverage, c);
  }
  bool bmp_bit(char32_t c) const noexcept { return (bmp_coverage[c >> 6] >> (c & 63)) & 1u; }
  // Characters of U+0000..U+FFFF that the character map gives a glyph other than 0.
  std::array<std::uint64_t, kBmpCoverageWords> bmp_coverage{};
  // The same above U+FFFF (ranges in the build-time table).
  std::span<const FaceCoverageRange> supplementary_coverage;
};

class RichFontSystem;

namespace detail {
struct RasterState;
struct RasterStateDeleter {
  void operator()(RasterState* state) const noexcept;
};
}  // namespace detail

// Test seams for engine creation.
struct EngineLoadOptions {
  // Makes the FreeType open of this face fail, as a damaged face would.
  std::optional<EmbeddedFace> fail_freetype_open;
  // Makes the opening of this face (one opened on first use) fail, as a
  // damaged face would.
  std::optional<EmbeddedFace> fail_open;
};

// Whether a face is opened when the engine is built (the Roboto faces) rather
// than on first use.
constexpr bool opened_at_start(EmbeddedFace face) noexcept {
  return face == EmbeddedFace::SansRegular || face == EmbeddedFace::SansVariable ||
         face == EmbeddedFace::SansItalic || face == EmbeddedFace::Monospace;
}

class QuorrelGlyphEngine {
 public:
  QuorrelGlyphEngine();
  ~QuorrelGlyphEngine();
  QuorrelGlyphEngine(const QuorrelGlyphEngine&) = delete;
  QuorrelGlyphEngine& operator=(const QuorrelGlyphEngine&) = delete;

  // The face, opened first if it is opened on first use (safe from any thread;
  // concurrent first callers wait for one opening). A face that cannot be
  // opened is reported on stderr once and shapes as an empty face (glyph 0 for
  // every character, nothing drawn); covers() below says it has nothing. Its
  // FaceSlot::covers still gives the character map's coverage, so choosing a
  // face goes through covers() below.
  const FaceSlot& slot(EmbeddedFace face) const noexcept {
    const auto i = static_cast<std::size_t>(face);
    if (lazy_[i].state.load(std::memory_order_acquire) == kUnopened) open_slot(i);
    return slots_[i];
  }
  // Whether the face draws `c`: its character map has it (known from the
  // build, no font bytes read) and the face opens. Asking about a character
  // the face has opens it, so fallback never chooses a face that cannot draw.
  bool covers(EmbeddedFace face, char32_t c) const noexcept;
  // The face, or the sans face when the face cannot be opened (opens it).
  EmbeddedFace usable_face(EmbeddedFace face) const noexcept {
    slot(face);
    return is_broken(face) ? EmbeddedFace::SansRegular : face;
  }
  // Whether the face is open, or could not be opened.
  bool is_open(EmbeddedFace face) const noexcept {
    return lazy_[static_cast<std::size_t>(face)].state.load(std::memory_order_acquire) != kUnopened;
  }
  bool is_broken(EmbeddedFace face) const noexcept {
    return lazy_[static_cast<std::size_t>(face)].state.load(std::memory_order_acquire) == kBroken;
  }
  // The FreeType face of a text face at a weight (the face is opened first),
  // or nullptr for Emoji, when the FreeType set is absent and when this face's
  // FreeType open failed.
  FT_FaceRec_* freetype_face(EmbeddedFace face, TextWeight weight) const noexcept;
  bool has_freetype_set() const noexcept { return ft_library_ != nullptr; }
  // The text faces with FreeType faces; opens every face to count them.
  std::size_t freetype_face_count() const noexcept;
  FT_LibraryRec_* freetype_library() const noexcept { return ft_library_; }

  ShapeCache& shape_cache() const noexcept { return shape_cache_; }
  // The rich-text font system of the full layout path, created on first use
  // (concurrent first callers wait for it); whether it exists yet.
  RichFontSystem& rich_font_system() const;
  bool has_rich_font_system() const noexcept { return rich_created_.load(std::memory_order_acquire); }
  detail::RasterState& raster_state() noexcept { return *raster_; }
  const detail::RasterState& raster_state() const noexcept { return *raster_; }

 private:
  friend std::unique_ptr<QuorrelGlyphEngine> load_embedded_font_faces_with(const EngineLoadOptions& options);
  void close_freetype() noexcept;
  void open_slot(std::size_t i) const noexcept;
  // Parses the face's files for shaping; false when one cannot be parsed.
  bool open_shaping(std::size_t i) const noexcept;
  // Opens the face's FreeType faces; false when one cannot be opened.
  bool open_freetype(std::size_t i) const noexcept;

  static constexpr std::uint8_t kUnopened = 0;
  static constexpr std::uint8_t kOpen = 1;
  static constexpr std::uint8_t kBroken = 2;
  struct LazyOpen {
    std::once_flag once;
    std::atomic<std::uint8_t> state{kUnopened};
  };

  // Written by the opening of a face only (under its once flag) and read after
  // it; the coverage fields are set when the engine is built.
  mutable std::array<FaceSlot, kEmbeddedFaceCount> slots_{};
  mutable std::array<LazyOpen, kEmbeddedFaceCount> lazy_{};
  EngineLoadOptions options_;
  FT_LibraryRec_* ft_library_ = nullptr;
  // FreeType wants face creation on one library serialised.
  mutable std::mutex ft_open_mutex_;
  mutable std::array<std::array<FT_FaceRec_*, 4>, kEmbeddedFaceCount> ft_faces_{};
  mutable ShapeCache shape_cache_;
  mutable std::once_flag rich_once_;
  mutable std::unique_ptr<RichFontSystem> rich_;
  mutable std::atomic<bool> rich_created_{false};
  std::unique_ptr<detail::RasterState, detail::RasterStateDeleter> raster_;
};

// Builds an engine with the fifteen embedded faces, opening the Roboto faces. A
// Roboto face that cannot be parsed stops the program; a FreeType failure of
// one leaves the FreeType set absent (every face is then drawn through the
// scaler). A face opened later that fails is left empty (see slot()); a later
// FreeType failure leaves only that face without FreeType faces.
std::unique_ptr<QuorrelGlyphEngine> load_embedded_font_faces();
std::unique_ptr<QuorrelGlyphEngine> load_embedded_font_faces_with(const EngineLoadOptions& options);

}  // namespace daxo::quorrel_glyph
