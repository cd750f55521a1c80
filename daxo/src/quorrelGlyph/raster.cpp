/*
 * Turns a glyph key into a cached coverage raster. A request first looks in the engine's raster
 * state; on a miss, text faces are drawn at five horizontal shifts, and a single unshifted drawing
 * through a separate FreeType library serves as fallback and as the first try for emoji. Emoji
 * have SVG as their last resort. Whatever comes out, even an empty raster, goes into a map bounded
 * by entry count and bytes and evicted in insertion order. The drawing routes and the cache share
 * mutable engine state (faces, totals, queue), and the code takes no lock.
 */
#include "quorrelGlyph/raster.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H
#include FT_MODULE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "quorrelGlyph/engine.hpp"
#include "quorrelGlyph/raster_state.hpp"
#include "quorrelGlyph/svg_source.hpp"

namespace daxo::quorrel_glyph {

namespace detail {

// The delete needs the complete RasterState type so that its members' destructors run, among them
// the one that closes the scaler's faces. That is why the body sits where raster_state.hpp is
// included.
void RasterStateDeleter::operator()(RasterState* state) const noexcept { delete state; }

ScalerContext::~ScalerContext() {
  // Faces go before the library: FT_Done_FreeType destroys the faces still open in it, so the
  // reverse order would release them twice. Entries may be null, because scaler_face caches failed
  // loads; FT_Done_Face answers those with an error code only.
  for (auto& [key, face] : faces) FT_Done_Face(face);
  if (library != nullptr) FT_Done_FreeType(library);  // also frees the memory record FT_Init_FreeType made
}

}  // namespace detail

namespace {

// Clamps at the top instead of wrapping. The test subtracts from the maximum so that it cannot
// overflow itself. A wrapped byte total would look small and stop eviction.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}
// Stops at zero: 3 - 5 gives 0, not a huge unsigned value that would make the cache look overfull
// and empty it.
std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return b > a ? 0 : a - b; }

std::int32_t sat_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Sets the design weight on a variable face; static faces are left alone.
void set_weight(FT_Library library, FT_Face face, TextWeight weight) {
  FT_MM_Var* mm = nullptr;
  // FT_Get_MM_Var fails on a face without variation data, which is how static faces leave here. On
  // success it allocates mm, which must be released below with the library that owns the face.
  if (FT_Get_MM_Var(face, &mm) != 0) return;
  std::vector<FT_Fixed> coords(mm->num_axis);
  bool has_wght = false;
  for (FT_UInt i = 0; i < mm->num_axis; ++i) {
    // The setter takes a value for each axis in order, so axes other than the weight are filled
    // with their defaults.
    coords[i] = mm->axis[i].def;
    if (mm->axis[i].tag == FT_MAKE_TAG('w', 'g', 'h', 't')) {
      // Axis coordinates are 16.16 fixed point. Weight index 0..3 maps to 400..700, so index 2
      // gives 600 << 16.
      coords[i] = static_cast<FT_Fixed>(100 * weight_index(weight) + 400) << 16;
      has_wght = true;
    }
  }
  if (has_wght) FT_Set_Var_Design_Coordinates(face, mm->num_axis, coords.data());
  FT_Done_MM_Var(library, mm);
}

// Loads the glyph into the face's slot as a rendered grey bitmap, emboldening
// the outline first when the face draws heavier weights synthetically.
FT_Error load_rendered(FT_Face face, std::uint32_t glyph_id, FT_Int32 load_flags, FT_Render_Mode mode,
                       long bold_strength) {
  // Without emboldening, FreeType renders during the load and takes the render mode from the
  // target bits in load_flags. The mode argument counts only on the longer route, so callers must
  // pass a pair that agrees, such as FT_LOAD_TARGET_LIGHT with FT_RENDER_MODE_LIGHT.
  if (bold_strength <= 0) return FT_Load_Glyph(face, glyph_id, load_flags | FT_LOAD_RENDER);
  FT_Error err = FT_Load_Glyph(face, glyph_id, load_flags);
  if (err != 0) return err;
  // Only outlines can be thickened here. A glyph that loaded as a bitmap keeps its weight, and
  // FT_Render_Glyph leaves it as it is.
  if (face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
    err = FT_Outline_Embolden(&face->glyph->outline, bold_strength);
    if (err != 0) return err;
  }
  return FT_Render_Glyph(face->glyph, mode);
}

struct PhaseImage {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t rows = 0;
  std::vector<std::uint8_t> pixels;
};

// Copies the slot's bitmap into tightly packed, top-down rows. The copy is needed because the next
// FT_Load_Glyph on the face reuses the slot.
bool copy_grey_bitmap(const FT_Bitmap& bm, PhaseImage& out) {
  out.width = bm.width;
  out.rows = bm.rows;
  // Tested before pitch and pixel mode, so a blank glyph such as a space counts as success with no
  // pixels.
  if (bm.width == 0 || bm.rows == 0) return true;
  const unsigned pitch = static_cast<unsigned>(std::abs(bm.pitch));
  if (pitch < bm.width || bm.pixel_mode != FT_PIXEL_MODE_GRAY) return false;
  out.pixels.resize(static_cast<std::size_t>(bm.width) * bm.rows);
  for (unsigned r = 0; r < bm.rows; ++r) {
    // A negative pitch stores the rows bottom-up: row r is then at (rows-1-r).
    const unsigned src_row = bm.pitch < 0 ? bm.rows - 1 - r : r;
    std::memcpy(&out.pixels[static_cast<std::size_t>(r) * bm.width],
                bm.buffer + static_cast<std::size_t>(src_row) * pitch, bm.width);
  }
  return true;
}

// Converts quarter pixels to FreeType's 26.6 units, with a floor of one pixel: 50 means 12.5 px
// and gives 800, while 0 to 4 all give 64.
long char_height_26_6(std::uint16_t size_quarter_px) {
  const double px = std::max(static_cast<double>(size_quarter_px) / 4.0, 1.0);
  return std::lround(px * 64.0);
}

// Draws the glyph at five shifts and packs them into one strip of equal cells, plus a mask from
// the unshifted drawing. Returning nullopt sends rasterize_glyph on to scaler_path, so a blank
// glyph must return an empty raster instead.
std::optional<QuorrelGlyphRaster> freetype_phases(QuorrelGlyphEngine& engine, FT_Face face,
                                                  const QuorrelGlyphRasterKey& key) {
  const long h = char_height_26_6(key.size_quarter_px);
  // Zero resolutions mean 72 dpi to FreeType, where a point equals a pixel, so h is the pixel
  // size. Zero width means the same as the height.
  if (FT_Set_Char_Size(face, 0, h, 0, 0) != 0) return std::nullopt;
  set_weight(engine.freetype_library(), face, key.weight);
  const long bold = engine.slot(key.font).synthetic_bold ? synthetic_bold_strength(h, key.weight) : 0;
  FT_Matrix identity{0x10000, 0, 0, 0x10000};
  std::array<PhaseImage, 5> phases;
  bool ok = true;
  for (int i = 0; i < 5 && ok; ++i) {
    // 26.6 units again: the shifts are 0, 16, 32, 48 and 64, that is 0, 0.25, 0.5, 0.75 and 1
    // pixel. Light hinting snaps vertically only, so these horizontal shifts survive it.
    FT_Vector delta{16 * i, 0};
    FT_Set_Transform(face, &identity, &delta);
    if (load_rendered(face, key.glyph_id, FT_LOAD_TARGET_LIGHT, FT_RENDER_MODE_LIGHT, bold) != 0) {
      ok = false;
      break;
    }
    phases[i].left = face->glyph->bitmap_left;
    // FreeType measures bitmap_top upwards from the baseline. The sign flip makes y grow
    // downwards, so that top + rows is the bottom edge.
    phases[i].top = -face->glyph->bitmap_top;
    ok = copy_grey_bitmap(face->glyph->bitmap, phases[i]);
  }
  // The transform stays on the face, so the last shift is cleared on failure as well; otherwise
  // the next user of this face would draw displaced glyphs.
  FT_Vector zero{0, 0};
  FT_Set_Transform(face, &identity, &zero);
  if (!ok) return std::nullopt;

  // Finds the box that holds all five drawings, so that they share one origin and cell size. The
  // sums are 64-bit, so left + width cannot overflow.
  std::int64_t min_l = std::numeric_limits<std::int64_t>::max();
  std::int64_t min_t = std::numeric_limits<std::int64_t>::max();
  std::int64_t max_r = std::numeric_limits<std::int64_t>::min();
  std::int64_t max_b = std::numeric_limits<std::int64_t>::min();
  for (const auto& p : phases) {
    min_l = std::min<std::int64_t>(min_l, p.left);
    min_t = std::min<std::int64_t>(min_t, p.top);
    max_r = std::max<std::int64_t>(max_r, static_cast<std::int64_t>(p.left) + p.width);
    max_b = std::max<std::int64_t>(max_b, static_cast<std::int64_t>(p.top) + p.rows);
  }
  const std::int64_t w = max_r - min_l;
  const std::int64_t hgt = max_b - min_t;
  QuorrelGlyphRaster r;
  r.left = sat_i32(min_l);
  r.top = sat_i32(min_t);
  // Both sides zero means a blank glyph, which is a valid result. Only one side at zero, or a side
  // above the limit, is refused by the next check.
  if (w == 0 && hgt == 0) return r;
  if (w <= 0 || hgt <= 0 || w > 1'000'000 || hgt > 1'000'000) return std::nullopt;
  // Each cell gets a zeroed border one pixel wide, which keeps neighbouring phases apart. With w =
  // 8 and hgt = 12 a cell is 10 by 14, and the strip is 50 wide and 700 bytes long.
  const std::size_t cw = static_cast<std::size_t>(w) + 2;
  const std::size_t ch = static_cast<std::size_t>(hgt) + 2;
  std::vector<std::uint8_t> strip(5 * cw * ch, 0);
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(w) * static_cast<std::size_t>(hgt), 0);
  const std::size_t strip_w = 5 * cw;
  for (int i = 0; i < 5; ++i) {
    const PhaseImage& p = phases[i];
    if (p.width == 0 || p.rows == 0) continue;
    if (p.pixels.size() != static_cast<std::size_t>(p.width) * p.rows) return std::nullopt;
    const std::int64_t dx = p.left - min_l;
    const std::int64_t dy = p.top - min_t;
    if (dx < 0 || dy < 0 || dx + p.width > w || dy + p.rows > hgt) return std::nullopt;
    for (std::uint32_t row = 0; row < p.rows; ++row) {
      // Skips the border row and column, then the cells to the left. With 10-pixel cells, phase 4
      // at dx = 1, dy = 0 starts its row 0 at 1 * 50 + 40 + 1 + 1 = 92.
      const std::size_t dst = (static_cast<std::size_t>(dy) + 1 + row) * strip_w +
                              static_cast<std::size_t>(i) * cw + 1 + static_cast<std::size_t>(dx);
      std::memcpy(&strip[dst], &p.pixels[static_cast<std::size_t>(row) * p.width], p.width);
      // The mask takes phase 0 only and has no border, yet it spans the shared box, so left and
      // top fit both the mask and the strip.
      if (i == 0) {
        std::memcpy(&mask[(static_cast<std::size_t>(dy) + row) * static_cast<std::size_t>(w) +
                          static_cast<std::size_t>(dx)],
                    &p.pixels[static_cast<std::size_t>(row) * p.width], p.width);
      }
    }
  }
  r.mask = std::move(mask);
  r.phases = std::move(strip);
  r.phase_cell_width = static_cast<std::uint32_t>(cw);
  r.phase_cell_height = static_cast<std::uint32_t>(ch);
  r.phase_columns = 5;
  r.phase_rows = 1;
  r.width = static_cast<std::uint32_t>(w);
  r.height = static_cast<std::uint32_t>(hgt);
  return r;
}

// Returns the fallback face for a font and weight, opening library and face on first use. The
// context keeps ownership, and callers must set size, weight and transform themselves because the
// face keeps the last values.
FT_Face scaler_face(QuorrelGlyphEngine& engine, EmbeddedFace font, TextWeight weight) {
  detail::ScalerContext& ctx = engine.raster_state().scaler;
  if (ctx.library == nullptr) {
    if (ctx.library_failed || FT_Init_FreeType(&ctx.library) != 0) {
      // Remembers the failure so that later calls return at once, and clears the pointer so that
      // the destructor does not close a library that never opened.
      ctx.library_failed = true;
      ctx.library = nullptr;
      return nullptr;
    }
  }
  const FaceSlot& slot = engine.slot(font);
  const std::size_t w = weight_index(weight);
  const auto k = std::make_pair(slot.scaler.cache_key, w);
  auto it = ctx.faces.find(k);
  if (it != ctx.faces.end()) return it->second;
  FT_Face face = nullptr;
  const auto data = slot.weight_data[w];
  // FT_New_Memory_Face reads from the caller's buffer without copying it, so the bytes behind
  // weight_data must outlive the cached face.
  if (FT_New_Memory_Face(ctx.library, data.data(), static_cast<FT_Long>(data.size()), 0, &face) != 0)
    face = nullptr;
  // A null face is stored too, so a font that fails to open is not parsed again for each glyph.
  ctx.faces.emplace(k, face);
  return face;
}

// Draws one bitmap with no shifts and leaves the phase fields at their defaults. Unlike
// freetype_phases, it reports a blank bitmap as nullopt, which lets an emoji go on to its SVG
// source.
std::optional<QuorrelGlyphRaster> scaler_path(QuorrelGlyphEngine& engine, const QuorrelGlyphRasterKey& key) {
  FT_Face face = scaler_face(engine, key.font, key.weight);
  if (face == nullptr) return std::nullopt;
  // Clamping avoids wrap-around: 65536 becomes 65535, not glyph 0.
  const std::uint32_t glyph = std::min<std::uint32_t>(key.glyph_id, 65535);
  const long h = char_height_26_6(key.size_quarter_px);
  if (FT_Set_Char_Size(face, 0, h, 0, 0) != 0) return std::nullopt;
  set_weight(engine.raster_state().scaler.library, face, key.weight);
  FT_Vector zero{0, 0};
  FT_Set_Transform(face, nullptr, &zero);
  const bool emoji = key.font == EmbeddedFace::Emoji;
  const long bold = engine.slot(key.font).synthetic_bold ? synthetic_bold_strength(h, key.weight) : 0;
  // The emoji face tries its colour sources (bitmaps, layered outlines) before
  // its plain outlines; the text faces draw plain outlines only.
  const FT_Int32 flags = FT_LOAD_DEFAULT | (emoji ? FT_LOAD_COLOR : 0);
  if (load_rendered(face, glyph, flags, FT_RENDER_MODE_NORMAL, bold) != 0) return std::nullopt;
  const FT_Bitmap& bm = face->glyph->bitmap;
  if (bm.width == 0 || bm.rows == 0 || bm.buffer == nullptr) return std::nullopt;
  QuorrelGlyphRaster r;
  r.width = bm.width;
  r.height = bm.rows;
  r.left = face->glyph->bitmap_left;
  r.top = sat_i32(-static_cast<std::int64_t>(face->glyph->bitmap_top));
  const std::size_t n = static_cast<std::size_t>(bm.width) * bm.rows;
  const unsigned pitch = static_cast<unsigned>(std::abs(bm.pitch));
  auto row_ptr = [&](unsigned row) {
    return bm.buffer + static_cast<std::size_t>(bm.pitch < 0 ? bm.rows - 1 - row : row) * pitch;
  };
  if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
    if (pitch < bm.width) return std::nullopt;
    r.mask.resize(n);
    for (unsigned y = 0; y < bm.rows; ++y)
      std::memcpy(&r.mask[static_cast<std::size_t>(y) * bm.width], row_ptr(y), bm.width);
  } else if (bm.pixel_mode == FT_PIXEL_MODE_BGRA) {
    if (pitch < bm.width * 4) return std::nullopt;
    // FreeType's colour bitmaps are premultiplied BGRA; turn them into straight
    // RGBA first, then premultiply in linear light like every colour image.
    std::vector<std::uint8_t> rgba(n * 4);
    for (unsigned y = 0; y < bm.rows; ++y) {
      const std::uint8_t* src = row_ptr(y);
      for (unsigned x = 0; x < bm.width; ++x) {
        const std::uint8_t b = src[x * 4], g = src[x * 4 + 1], rr = src[x * 4 + 2], a = src[x * 4 + 3];
        std::uint8_t* o = &rgba[(static_cast<std::size_t>(y) * bm.width + x) * 4];
        auto unpremul = [a](std::uint8_t c) {
          // Rounds to nearest by adding half the divisor: c = 64 with a = 128 gives (16320 + 64) /
          // 128 = 128. Zero alpha has no colour to recover and would divide by zero; the cap
          // covers a channel larger than its alpha.
          return a == 0 ? std::uint8_t{0} : static_cast<std::uint8_t>(std::min(255, (c * 255 + a / 2) / a));
        };
        o[0] = unpremul(rr);
        o[1] = unpremul(g);
        o[2] = unpremul(b);
        o[3] = a;
      }
    }
    premultiply_alpha_linear(rgba.data(), rgba.size());
    r.mask.resize(n);
    // The mask repeats the alpha channel, which premultiplying leaves unchanged.
    for (std::size_t i = 0; i < n; ++i) r.mask[i] = rgba[i * 4 + 3];
    r.colour = std::move(rgba);
  } else if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
    r.mask.resize(n);
    for (unsigned y = 0; y < bm.rows; ++y) {
      const std::uint8_t* src = row_ptr(y);
      for (unsigned x = 0; x < bm.width; ++x) {
        // One bit per pixel, leftmost in the highest bit: x = 10 reads byte 1, shifted right by 5.
        // Set bits become 255, so the mask has the same range as grey coverage.
        r.mask[static_cast<std::size_t>(y) * bm.width + x] = (src[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
      }
    }
  } else {
    return std::nullopt;
  }
  return r;
}

// Stores a raster, then evicts until both limits hold or the queue is empty. Cache hits do not
// touch the queue, so age counts from insertion, not from last use.
void insert_raster(detail::RasterState& st, const QuorrelGlyphRasterKey& key, const RasterHandle& raster) {
  st.bytes = sat_add(st.bytes, raster->accounting_size());
  auto [it, inserted] = st.map.try_emplace(key, raster);
  if (!inserted) {
    // The replaced raster's bytes leave the total with it.
    st.bytes = sat_sub(st.bytes, it->second->accounting_size());
    it->second = raster;
  }
  st.queue.push_back(key);
  // A key can stand in the queue more than once, and only its last occurrence may evict it. With
  // A, B, A queued, the first A merely lowers its count to 1, and B is evicted before A.
  ++st.queue_counts[key];
  while ((st.map.size() > st.max_entries || st.bytes > st.max_bytes) && !st.queue.empty()) {
    // Copied, not referenced, because pop_front destroys the element while the key is still needed
    // for the lookups.
    const QuorrelGlyphRasterKey oldest = st.queue.front();
    st.queue.pop_front();
    auto count = st.queue_counts.find(oldest);
    if (count != st.queue_counts.end() && --count->second > 0) continue;  // occurs again later in the queue
    if (count != st.queue_counts.end()) st.queue_counts.erase(count);
    auto found = st.map.find(oldest);
    if (found == st.map.end()) continue;
    // Must run before the erase, which drops the map's handle. A raster larger than max_bytes by
    // itself ends up evicted here too; rasterize_glyph still returns its own handle to it.
    st.bytes = sat_sub(st.bytes, found->second->accounting_size());
    st.map.erase(found);
    st.evictions = sat_add(st.evictions, 1);
  }
  st.entries = st.map.size();
}

}  // namespace

// Gives the emboldening in 26.6 units, growing linearly to 1/24 of the size at the top step. At 16
// px (1024) that is 1024 * 3 / 72 = 42, about 0.66 px. Index 0 gives 0, which selects the plain
// route in load_rendered.
long synthetic_bold_strength(long ppem_26_6, TextWeight weight) noexcept {
  const long steps = static_cast<long>(weight_index(weight));  // 0..3 above 400
  return ppem_26_6 * steps / (3 * 24);
}

RasterHandle rasterize_glyph(QuorrelGlyphEngine& engine, const QuorrelGlyphRasterKey& key) {
  detail::RasterState& st = engine.raster_state();
  if (auto it = st.map.find(key); it != st.map.end()) {
    st.hits = sat_add(st.hits, 1);
    return it->second;
  }
  st.misses = sat_add(st.misses, 1);
  std::optional<QuorrelGlyphRaster> made;
  if (key.font != EmbeddedFace::Emoji) {
    if (FT_Face face = engine.freetype_face(key.font, key.weight); face != nullptr) {
      made = freetype_phases(engine, face, key);
    }
  }
  if (!made) made = scaler_path(engine, key);
  if (!made && key.font == EmbeddedFace::Emoji) {
    made =
        rasterize_emoji_svg(engine, static_cast<std::uint16_t>(std::min<std::uint32_t>(key.glyph_id, 65535)),
                            key.size_quarter_px);
  }
  // If each route failed, an empty raster takes the result's place. The caller gets a handle
  // rather than null, and caching it spares repeated attempts until the entry is evicted.
  if (!made) made = QuorrelGlyphRaster{};
  auto handle = std::make_shared<const QuorrelGlyphRaster>(std::move(*made));
  insert_raster(st, key, handle);
  return handle;
}

RasterCacheStats raster_cache_stats(const QuorrelGlyphEngine& engine) {
  const detail::RasterState& st = engine.raster_state();
  // Filled by position, so the order must follow the fields of RasterCacheStats.
  return {st.entries, st.bytes, st.hits, st.misses, st.evictions, st.max_entries, st.max_bytes};
}

// Works in place on straight RGBA: decodes sRGB to linear, multiplies by alpha and encodes again.
// A channel of 128 at alpha 128 becomes 93, where multiplying the encoded bytes would give 64.
// Alpha itself stays, and a tail shorter than four bytes is left alone.
void premultiply_alpha_linear(std::uint8_t* pixels, std::size_t len) noexcept {
  if (pixels == nullptr || len < 4) return;
  for (std::size_t i = 0; i + 4 <= len; i += 4) {
    const std::uint8_t a = pixels[i + 3];
    // Opaque pixels would come out unchanged, so they skip the costly power functions.
    if (a == 255) continue;
    const float af = static_cast<float>(a) / 255.0f;
    for (int c = 0; c < 3; ++c) {
      const float x = std::min(static_cast<float>(pixels[i + c]) / 255.0f, 1.0f);
      const float l = x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
      const float v = std::clamp(l * af, 0.0f, 1.0f);
      const float e = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
      pixels[i + c] = static_cast<std::uint8_t>(std::clamp(std::round(e * 255.0f), 0.0f, 255.0f));
    }
  }
}

std::string_view debug_name(TextFamily v) noexcept {
  switch (v) {
    case TextFamily::Sans:
      return "Sans";
    case TextFamily::Monospace:
      return "Monospace";
  }
  // Reached only by a value outside the enumerators. With no default case in the switch, compilers
  // can warn when a new enumerator lacks a name.
  return "Unknown";
}

std::string_view debug_name(TextWeight v) noexcept {
  switch (v) {
    case TextWeight::Normal:
      return "Normal";
    case TextWeight::Medium:
      return "Medium";
    case TextWeight::Semibold:
      return "Semibold";
    case TextWeight::Bold:
      return "Bold";
  }
  return "Unknown";
}

std::string_view debug_name(TextSlant v) noexcept {
  switch (v) {
    case TextSlant::Normal:
      return "Normal";
    case TextSlant::Italic:
      return "Italic";
    case TextSlant::Oblique:
      return "Oblique";
  }
  return "Unknown";
}

std::string to_debug_string(const QuorrelGlyphRasterKey& k) {
  std::string s = "QuorrelGlyphRasterKey { font: ";
  s += debug_name(k.font);
  s += ", family: ";
  s += debug_name(k.family);
  s += ", style: ";
  s += debug_name(k.style);
  s += ", weight: ";
  s += debug_name(k.weight);
  s += ", glyph_id: " + std::to_string(k.glyph_id);
  s += ", size_quarter_px: " + std::to_string(k.size_quarter_px);
  s += ", subpixel_x: " + std::to_string(k.subpixel_x);
  s += ", subpixel_y: " + std::to_string(k.subpixel_y);
  s += " }";
  return s;
}

// Packs the key into two words and mixes them. A field added to key equality should be added here
// as well, or keys differing only in it will collide.
std::size_t QuorrelGlyphRasterKeyHash::operator()(const QuorrelGlyphRasterKey& k) const noexcept {
  // The casts come before the shifts because moving a 32-bit glyph id by 32 would be undefined.
  // The enums take one byte each below it.
  std::uint64_t a = static_cast<std::uint64_t>(k.font) | static_cast<std::uint64_t>(k.family) << 8 |
                    static_cast<std::uint64_t>(k.style) << 16 | static_cast<std::uint64_t>(k.weight) << 24 |
                    static_cast<std::uint64_t>(k.glyph_id) << 32;
  std::uint64_t b = static_cast<std::uint64_t>(k.size_quarter_px) |
                    static_cast<std::uint64_t>(k.subpixel_x) << 16 |
                    static_cast<std::uint64_t>(k.subpixel_y) << 24;
  std::uint64_t h = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull + (a << 6) + (a >> 2));
  // Multiplication carries bits upwards only, so the glyph id in the upper half hardly reaches the
  // low bits. The right shifts fold it down, which matters for tables that pick buckets by low
  // bits and where size_t is 32 bits.
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 29;
  return static_cast<std::size_t>(h);
}

}  // namespace daxo::quorrel_glyph
