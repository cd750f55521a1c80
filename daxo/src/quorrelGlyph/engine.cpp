/*
 * Builds the engine and opens its faces in two stages, HarfBuzz for shaping and then FreeType for
 * drawing. Loading fills the data views and coverage of every slot but opens just the start-up
 * faces; the others go through open_slot the first time slot() or covers() needs them. A per-face
 * once flag guards that opening, and an atomic state published last tells readers that the slot's
 * fields are ready. FreeType faces each hold a reference on the shared library, which teardown
 * gives back one by one.
 */
#include "quorrelGlyph/engine.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include <hb-ot.h>
#include <hb.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "quorrelGlyph/raster_state.hpp"
#include "quorrelGlyph/rich_layout.hpp"
#include "quorrel_base/abort.hpp"

namespace daxo::quorrel_glyph {

namespace {

using B = EmbeddedBlob;
using F = EmbeddedFace;

constexpr std::array<B, 4> one(B b) { return {b, b, b, b}; }
constexpr std::array<std::size_t, 4> same(std::size_t n) { return {n, n, n, n}; }

// Rows are indexed by the numeric value of EmbeddedFace, so their order must follow the enum. The
// first two rows name the same files but still get separate slots and faces.
const std::array<EmbeddedFaceInfo, kEmbeddedFaceCount> kFaces{{
    {F::SansRegular,
     "Roboto regular",
     "Roboto",
     {B::Roboto400, B::Roboto500, B::Roboto600, B::Roboto700},
     {119624, 119712, 120312, 120424},
     true},
    {F::SansVariable,
     "Roboto variable",
     "Roboto",
     {B::Roboto400, B::Roboto500, B::Roboto600, B::Roboto700},
     {119624, 119712, 120312, 120424},
     true},
    {F::SansItalic,
     "Roboto italic variable",
     "Roboto",
     {B::RobotoItalic400, B::RobotoItalic500, B::RobotoItalic600, B::RobotoItalic700},
     {125256, 125480, 126092, 126192},
     true},
    {F::Monospace,
     "Roboto Mono variable",
     "Roboto Mono",
     {B::RobotoMono400, B::RobotoMono500, B::RobotoMono600, B::RobotoMono700},
     {85936, 85864, 86268, 86196},
     true},
    {F::Emoji, "Noto Color Emoji", "Noto Color Emoji", one(B::NotoColorEmoji), same(25317508), false},
    {F::Arabic, "Noto Sans Arabic", "Noto Sans Arabic", one(B::NotoSansArabic), same(685216), false},
    {F::Devanagari, "Noto Sans Devanagari", "Noto Sans Devanagari", one(B::NotoSansDevanagari), same(545340),
     false},
    {F::Bengali, "Noto Sans Bengali", "Noto Sans Bengali", one(B::NotoSansBengali), same(365748), false},
    {F::Gurmukhi, "Noto Sans Gurmukhi", "Noto Sans Gurmukhi", one(B::NotoSansGurmukhi), same(112124), false},
    {F::Gujarati, "Noto Sans Gujarati", "Noto Sans Gujarati", one(B::NotoSansGujarati), same(543880), false},
    {F::Hebrew, "Noto Sans Hebrew", "Noto Sans Hebrew", one(B::NotoSansHebrew), same(35760), false},
    {F::Japanese, "Noto Sans JP", "Noto Sans JP", one(B::NotoSansJp), same(5472784), false},
    {F::Korean, "Noto Sans KR", "Noto Sans KR", one(B::NotoSansKr), same(6185868), false},
    {F::SimplifiedChinese, "Noto Sans SC", "Noto Sans SC", one(B::NotoSansSc), same(10559284), false},
    {F::TraditionalChinese, "Noto Sans TC", "Noto Sans TC", one(B::NotoSansTc), same(7109460), false},
}};

constexpr std::array<std::string_view, kEmbeddedFaceCount> kFaceNames{
    "SansRegular", "SansVariable", "SansItalic", "Monospace",         "Emoji",
    "Arabic",      "Devanagari",   "Bengali",    "Gurmukhi",          "Gujarati",
    "Hebrew",      "Japanese",     "Korean",     "SimplifiedChinese", "TraditionalChinese"};

std::atomic<std::uint64_t> g_scaler_key_counter{1};

// FreeType allocates through the C library.
void* ft_alloc(FT_Memory, long size) { return std::malloc(static_cast<std::size_t>(size)); }
void ft_free(FT_Memory, void* block) { std::free(block); }
void* ft_realloc(FT_Memory, long, long new_size, void* block) {
  return std::realloc(block, static_cast<std::size_t>(new_size));
}
// FreeType keeps a pointer to this record, so it has static storage and outlives the libraries
// made with it.
FT_MemoryRec_ g_ft_memory{nullptr, ft_alloc, ft_free, ft_realloc};

}  // namespace

std::string_view debug_name(EmbeddedFace face) noexcept {
  const auto i = static_cast<std::size_t>(face);
  return i < kFaceNames.size() ? kFaceNames[i] : std::string_view("Unknown");
}

const std::array<EmbeddedFaceInfo, kEmbeddedFaceCount>& embedded_face_table() noexcept { return kFaces; }

std::uint64_t next_scaler_cache_key() noexcept {
  // Relaxed order is enough: the keys must differ, but they order no other memory.
  return g_scaler_key_counter.fetch_add(1, std::memory_order_relaxed);
}

bool QuorrelGlyphEngine::covers(EmbeddedFace face, char32_t c) const noexcept {
  const auto i = static_cast<std::size_t>(face);
  // The coverage fields are fixed when the engine is built; opening a face
  // writes none of them.
  if (!slots_[i].covers(c)) return false;
  // Coverage was checked first, so asking about a character the face lacks does not open it. The
  // state is read again afterwards because the opening may have ended in kBroken.
  if (lazy_[i].state.load(std::memory_order_acquire) == kUnopened) open_slot(i);
  return lazy_[i].state.load(std::memory_order_acquire) == kOpen;
}

// Looks only in the font of weight Normal. In a symbol map, 'A' (U+0041) missing at its own code
// is tried again at U+F041.
std::uint32_t FaceSlot::glyph_for(char32_t c) const noexcept {
  hb_codepoint_t g = 0;
  if (hb_font_get_nominal_glyph(hb_fonts[0], c, &g) && g != 0) return g;
  if (symbol_cmap && c <= 0xFF) {
    g = 0;
    if (hb_font_get_nominal_glyph(hb_fonts[0], c | 0xF000u, &g) && g != 0) return g;
  }
  return 0;
}

QuorrelGlyphEngine::QuorrelGlyphEngine() : raster_(new detail::RasterState()) {}

QuorrelGlyphEngine::~QuorrelGlyphEngine() {
  // The rich font system was created from this engine, so it goes while the engine's faces still
  // exist.
  rich_.reset();
  raster_.reset();  // the rasteriser's own faces go before the shaping faces they share data with
  close_freetype();
  for (auto& slot : slots_) {
    for (std::size_t w = 0; w < 4; ++w) {
      hb_font_destroy(slot.hb_fonts[w]);
      // Faces shared by several weights are destroyed once.
      bool seen = false;
      // The first weight that holds a face gives up the slot's reference. Later fonts made from
      // that face hold references of their own, so they can still be destroyed afterwards.
      // HarfBuzz ignores null and its empty objects here, which covers unopened and broken slots.
      for (std::size_t v = 0; v < w; ++v) seen = seen || slot.hb_faces[v] == slot.hb_faces[w];
      if (!seen) hb_face_destroy(slot.hb_faces[w]);
    }
  }
}

RichFontSystem& QuorrelGlyphEngine::rich_font_system() const {
  std::call_once(rich_once_, [this] {
    rich_ = create_rich_font_system(*this);
    // Set after rich_ is assigned, so a reader that sees true can rely on the object being there.
    rich_created_.store(true, std::memory_order_release);
  });
  return *rich_;
}

FT_FaceRec_* QuorrelGlyphEngine::freetype_face(EmbeddedFace face, TextWeight weight) const noexcept {
  if (ft_library_ == nullptr || face == EmbeddedFace::Emoji) return nullptr;
  // Called for its effect: opening the face is what fills its row of ft_faces_. Emoji has returned
  // already and is not opened by this.
  slot(face);
  return ft_faces_[static_cast<std::size_t>(face)][weight_index(weight)];
}

std::size_t QuorrelGlyphEngine::freetype_face_count() const noexcept {
  if (ft_library_ == nullptr) return 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < kEmbeddedFaceCount; ++i) {
    slot(static_cast<EmbeddedFace>(i));
    // Looking at weight 0 is enough, because open_freetype either fills all four weights or clears
    // the row.
    n += ft_faces_[i][0] != nullptr ? 1 : 0;
  }
  return n;
}

// Runs once per face; concurrent callers wait in call_once and then read the final state. A
// shaping failure ends in kBroken, whereas a FreeType failure still ends in kOpen, since the face
// can be shaped without it.
void QuorrelGlyphEngine::open_slot(std::size_t i) const noexcept {
  std::call_once(lazy_[i].once, [this, i] {
    const EmbeddedFaceInfo& info = kFaces[i];
    if (!open_shaping(i)) {
      std::fprintf(stderr,
                   "tovra-cal: the embedded font %.*s cannot be parsed; text falls back to the next face "
                   "that has its characters\n",
                   static_cast<int>(info.label.size()), info.label.data());
      FaceSlot& slot = slots_[i];
      for (std::size_t w = 0; w < 4; ++w) {
        // Empty objects instead of null let shaping code use a broken slot without a check of its
        // own.
        slot.hb_faces[w] = hb_face_get_empty();
        slot.hb_fonts[w] = hb_font_get_empty();
      }
      slot.units_per_em = hb_face_get_upem(slot.hb_faces[0]);
      lazy_[i].state.store(kBroken, std::memory_order_release);
      return;
    }
    if (ft_library_ != nullptr && info.face != EmbeddedFace::Emoji && !open_freetype(i)) {
      std::fprintf(stderr, "tovra-cal: FreeType cannot open the embedded font %.*s; it is drawn without it\n",
                   static_cast<int>(info.label.size()), info.label.data());
    }
    // The release store comes after all writes to the slot and its FreeType row; the acquire loads
    // in slot() and covers() pair with it.
    lazy_[i].state.store(kOpen, std::memory_order_release);
  });
}

bool QuorrelGlyphEngine::open_shaping(std::size_t i) const noexcept {
  const EmbeddedFaceInfo& info = kFaces[i];
  FaceSlot& slot = slots_[i];
  if (options_.fail_open && *options_.fail_open == info.face) return false;
  std::array<hb_face_t*, 4> faces{};
  for (std::size_t w = 0; w < 4; ++w) {
    // A face with one file for all weights is parsed once and its pointer repeated.
    if (w > 0 && info.blobs[w] == info.blobs[0]) {
      faces[w] = faces[0];
      continue;
    }
    const auto data = slot.weight_data[w];
    hb_blob_t* blob =
        hb_blob_create(reinterpret_cast<const char*>(data.data()), static_cast<unsigned>(data.size()),
                       HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    // The face holds its own reference to the blob, so the local one can go.
    hb_blob_destroy(blob);
    // hb_face_create does not return null for bad data; a face without glyphs is the sign of a
    // failed parse.
    if (hb_face_get_glyph_count(face) == 0) {
      hb_face_destroy(face);
      for (std::size_t v = 0; v < w; ++v) {
        // Repeated pointers are skipped so that a shared face is destroyed once. If the third of
        // four separate files fails, the first two are released here and the slot's own arrays
        // stay untouched.
        if (v == 0 || faces[v] != faces[0]) hb_face_destroy(faces[v]);
      }
      return false;
    }
    hb_face_make_immutable(face);
    faces[w] = face;
  }
  slot.hb_faces = faces;
  slot.units_per_em = hb_face_get_upem(slot.hb_faces[0]);
  hb_ot_var_axis_info_t axis{};
  slot.has_wght_axis = hb_ot_var_find_axis_info(slot.hb_faces[0], HB_TAG('w', 'g', 'h', 't'), &axis);
  slot.synthetic_bold = !info.per_weight_files && !slot.has_wght_axis && info.face != EmbeddedFace::Emoji;
  for (std::size_t w = 0; w < 4; ++w) {
    hb_font_t* font = hb_font_create(slot.hb_faces[w]);
    if (slot.has_wght_axis) {
      // Weight index 0 gives 400, and index 3 gives 700.
      const hb_variation_t v{HB_TAG('w', 'g', 'h', 't'), 400.0f + 100.0f * static_cast<float>(w)};
      hb_font_set_variations(font, &v, 1);
    }
    // Must follow the variation setting, as an immutable font ignores later changes.
    hb_font_make_immutable(font);
    slot.hb_fonts[w] = font;
    hb_font_extents_t ext{};
    // Read after the weight axis is set, so the values belong to this weight.
    hb_font_get_h_extents(font, &ext);
    slot.ascender[w] = static_cast<float>(ext.ascender);
    slot.descender[w] = static_cast<float>(ext.descender);
  }
  return true;
}

bool QuorrelGlyphEngine::open_freetype(std::size_t i) const noexcept {
  // The once flags serialise openings of the same face only; two different faces may arrive here
  // together and share one library.
  const std::lock_guard lock(ft_open_mutex_);
  const FaceSlot& slot = slots_[i];
  auto& faces = ft_faces_[i];
  for (std::size_t w = 0; w < 4; ++w) {
    if (w > 0 && slot.weight_data[w].data() == slot.weight_data[0].data()) {
      faces[w] = faces[0];
      continue;
    }
    FT_Face ft = nullptr;
    const bool fail = options_.fail_freetype_open && *options_.fail_freetype_open == slot.face;
    if (fail || FT_New_Memory_Face(ft_library_, slot.weight_data[w].data(),
                                   static_cast<FT_Long>(slot.weight_data[w].size()), 0, &ft) != 0) {
      // Undoes the weights opened so far, each distinct face with its library reference, and skips
      // repeats of the first one.
      for (std::size_t v = 0; v < w; ++v) {
        if (v > 0 && faces[v] == faces[0]) continue;
        FT_Done_Face(faces[v]);
        FT_Done_Library(ft_library_);  // the face's own reference
      }
      // A null row is what makes freetype_face() return nullptr for this face.
      faces = {};
      return false;
    }
    // One reference per distinct face: four separate files add four, one shared file adds one.
    // close_freetype must release exactly as many.
    FT_Reference_Library(ft_library_);
    faces[w] = ft;
  }
  return true;
}

// Closes the faces before the engine's own library reference. Rows and library pointer end up
// null, so the destructor can call this again after a failed load has already done so.
void QuorrelGlyphEngine::close_freetype() noexcept {
  for (auto& faces : ft_faces_) {
    for (std::size_t w = 0; w < 4; ++w) {
      if (faces[w] == nullptr) continue;
      bool seen = false;
      for (std::size_t v = 0; v < w; ++v) seen = seen || faces[v] == faces[w];
      if (!seen) {
        FT_Done_Face(faces[w]);
        FT_Done_Library(ft_library_);  // the face's own reference
      }
    }
    faces = {};
  }
  if (ft_library_ != nullptr) {
    FT_Done_Library(ft_library_);
    ft_library_ = nullptr;
  }
}

std::unique_ptr<QuorrelGlyphEngine> load_embedded_font_faces() { return load_embedded_font_faces_with({}); }

std::unique_ptr<QuorrelGlyphEngine> load_embedded_font_faces_with(const EngineLoadOptions& options) {
  auto engine = std::make_unique<QuorrelGlyphEngine>();
  // Stored before any face is opened, because the opening functions read it.
  engine->options_ = options;
  const auto& facts = embedded_face_facts();
  for (std::size_t i = 0; i < kEmbeddedFaceCount; ++i) {
    const EmbeddedFaceInfo& info = kFaces[i];
    FaceSlot& slot = engine->slots_[i];
    slot.face = info.face;
    for (std::size_t w = 0; w < 4; ++w) slot.weight_data[w] = embedded_blob(info.blobs[w]);
    slot.data = slot.weight_data[0];
    // Coverage from the build's reading of the same file: nothing of the font
    // is touched until the face is opened.
    slot.symbol_cmap = facts[i].symbol_cmap;
    slot.bmp_coverage = *facts[i].bmp;
    slot.supplementary_coverage = facts[i].supplementary;
    // covers() reads symbol_cmap and the coverage bits, so those are set first.
    for (char32_t b = 0; b < 128; ++b) slot.ascii_coverage[b] = slot.covers(b);
    slot.scaler = ScalerFaceRef{slot.data, 0, next_scaler_cache_key()};
    if (opened_at_start(info.face)) {
      if (!engine->open_shaping(i)) {
        // No fallback remains at this point: usable_face() itself answers with SansRegular for
        // broken faces.
        abort_with(std::string(info.label) + " should be embedded and parseable by HarfBuzz");
      }
      // Relaxed is enough while no other thread has the engine. With the state already kOpen,
      // slot() does not enter open_slot for these faces.
      engine->lazy_[i].state.store(QuorrelGlyphEngine::kOpen, std::memory_order_relaxed);
    }
  }

  FT_Library library = nullptr;
  // If this fails, ft_library_ stays null and the engine is still returned, with shaping only.
  if (FT_New_Library(&g_ft_memory, &library) == 0) {
    // FT_New_Library registers no modules, and without font drivers no face could be opened.
    FT_Add_Default_Modules(library);
    engine->ft_library_ = library;
    // A FreeType failure of a face opened here leaves the whole set absent, so
    // the interface text is drawn one way throughout.
    bool ok = true;
    for (std::size_t i = 0; i < kEmbeddedFaceCount && ok; ++i) {
      if (opened_at_start(kFaces[i].face)) ok = engine->open_freetype(i);
    }
    // Also closes the start-up faces that had opened before the failing one.
    if (!ok) engine->close_freetype();
  }
  return engine;
}

}  // namespace daxo::quorrel_glyph
