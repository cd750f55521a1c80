/*
 * Turns an emoji glyph id into a padded colour raster with a matching alpha mask. A binary search
 * in the embedded index yields byte ranges of the emoji face, which are joined into a standalone
 * SVG document and parsed by librsvg. Parsed documents live in the engine's cache, shared by all
 * sizes of a glyph. Drawing measures the ink, fixes a whole-pixel box, renders with cairo at four
 * times the size and filters that down. The document size, viewport and scale all rest on the same
 * 1024-unit square and must change together.
 */
#include "quorrelGlyph/svg_source.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "quorrelGlyph/embedded_blobs.hpp"
#include "quorrelGlyph/emoji_svg_index_constants.hpp"
#include "quorrelGlyph/engine.hpp"
#include "quorrelGlyph/raster_state.hpp"
#include "quorrel_base/argb.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_svg/rsvg_library.hpp"

namespace daxo::quorrel_glyph {

namespace detail {
// Drops the reference taken over in parse_document; a document whose handle was never set has
// nothing to release.
SvgDocument::~SvgDocument() {
  if (handle != nullptr) svg::rsvg().object_unref(handle);
}
}  // namespace detail

namespace svg_source {

namespace {

// Header of the index blob: base points at its first byte, where the two counts are stored, not at
// the first entry.
struct IndexView {
  const std::uint8_t* base = nullptr;
  std::uint32_t entries = 0;
  std::uint32_t ranges = 0;
};

// Copying through memcpy allows any alignment; the value is read in the host's byte order.
std::uint32_t read_u32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
std::uint16_t read_u16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// The header is read once, on first use, and the view then stays valid for every later lookup.
const IndexView& index_view() {
  static const IndexView view = [] {
    const auto blob = embedded_blob(EmbeddedBlob::EmojiSvgIndex);
    IndexView v;
    v.base = blob.data();
    v.entries = read_u32(blob.data());
    v.ranges = read_u32(blob.data() + 4);
    return v;
  }();
  return view;
}

// Entries follow the 8-byte header and take 12 bytes each: glyph id at offset 0, first range at 4,
// range count at 8. Entry 2 therefore starts at byte 32. The index is not checked here, so callers
// keep it below the entry count.
const std::uint8_t* entry_at(std::size_t i) { return index_view().base + 8 + 12 * i; }

// Ranges are stored as consecutive (u32 start, u32 end) pairs, 4-byte aligned.
const ByteRange* ranges_base() {
  const IndexView& v = index_view();
  // The range table starts right after the last entry: with 3 entries, at byte 8 + 36 = 44.
  return reinterpret_cast<const ByteRange*>(v.base + 8 + 12 * static_cast<std::size_t>(v.entries));
}

constexpr std::string_view kHead =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
    "width=\"1024\" height=\"1024\"><defs>";

}  // namespace

std::size_t emoji_svg_entry_count() noexcept { return index_view().entries; }
std::size_t emoji_svg_range_count() noexcept { return index_view().ranges; }
std::uint16_t emoji_svg_glyph_at(std::size_t index) noexcept { return read_u16(entry_at(index)); }

// Binary search over the half-open interval [lo, hi), which relies on entries being sorted by
// ascending glyph id. The returned span points into the embedded blob, so nothing is copied or
// owned.
std::span<const ByteRange> emoji_svg_ranges(std::uint16_t glyph_id) noexcept {
  std::size_t lo = 0;
  std::size_t hi = index_view().entries;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::uint16_t g = read_u16(entry_at(mid));
    if (g == glyph_id) {
      const std::uint32_t first = read_u32(entry_at(mid) + 4);
      const std::uint32_t count = read_u32(entry_at(mid) + 8);
      return {ranges_base() + first, count};
    }
    if (g < glyph_id) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return {};
}

std::optional<std::string> emoji_svg_document(std::span<const std::uint8_t> face_data,
                                              std::uint16_t glyph_id) {
  const auto embedded = embedded_blob(EmbeddedBlob::NotoColorEmoji);
  // The index holds offsets into one exact file, so the face must be the embedded bytes
  // themselves, compared by address and size; an equal copy elsewhere in memory is refused.
  if (face_data.data() != embedded.data() || face_data.size() != kEmojiFaceBytes ||
      embedded.size() != kEmojiFaceBytes) {
    return std::nullopt;
  }
  const auto ranges = emoji_svg_ranges(glyph_id);
  if (ranges.empty()) return std::nullopt;
  // Checks a range against the face before viewing it as text. An empty range passes; one that is
  // reversed or runs past the end makes the whole document fail.
  auto piece = [&](const ByteRange& r) -> std::optional<std::string_view> {
    if (r.start > r.end || r.end > face_data.size()) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(face_data.data()) + r.start, r.end - r.start);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
  };
  std::string doc(kHead);
  // All ranges but the last go inside defs. With a single range the loop does not run and defs
  // stays empty.
  for (std::size_t i = 0; i + 1 < ranges.size(); ++i) {
    auto text = piece(ranges[i]);
    if (!text) return std::nullopt;
    doc.append(*text);
  }
  auto glyph = piece(ranges.back());
  if (!glyph) return std::nullopt;
  doc.append("</defs>");
  doc.append(*glyph);
  doc.append("</svg>");
  return doc;
}

std::optional<std::string> emoji_svg_document(std::uint16_t glyph_id) {
  return emoji_svg_document(embedded_blob(EmbeddedBlob::NotoColorEmoji), glyph_id);
}

// Scales the extent to pixels and rounds outwards, so the box covers every touched pixel. At size
// 64 (16 px) the scale is 1/64: left 100 gives 1.56, floored to 1, and right 1000 gives 15.63,
// raised to 16, so x0 is 1 and w is 15.
std::optional<EmojiBox> emoji_svg_box(double left, double top, double right, double bottom,
                                      std::uint16_t size_quarter_px) noexcept {
  const float p = static_cast<float>(size_quarter_px) / 4.0f;
  if (p == 0.0f || !std::isfinite(p)) return std::nullopt;
  // Sizes below one pixel are drawn as one pixel; rasterize_emoji_svg repeats this formula and has
  // to agree with it.
  const float s = std::max(p, 1.0f) / 1024.0f;
  const float x0 = std::floor(static_cast<float>(left) * s);
  const float y0 = std::floor(static_cast<float>(top) * s);
  const float w = std::ceil(static_cast<float>(right) * s) - x0;
  const float h = std::ceil(static_cast<float>(bottom) * s) - y0;
  // Written as a negated comparison so that NaN is rejected too.
  if (!(w > 0.0f) || !(h > 0.0f) || !std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
  if (w > 4096.0f || h > 4096.0f) return std::nullopt;
  // Sixteen is the 4 × 4 oversampling, so this caps the cairo surface at 16,777,216 pixels: 1024 ×
  // 1024 passes, 2048 × 1024 does not.
  if (16.0f * w * h > 16'777'216.0f) return std::nullopt;
  // Bounding the origin keeps the conversions to int32 below in range.
  if (!std::isfinite(x0) || !std::isfinite(y0) || std::fabs(x0) > 1e9f || std::fabs(y0) > 1e9f)
    return std::nullopt;
  return EmojiBox{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::int32_t>(w),
                  static_cast<std::int32_t>(h)};
}

std::vector<std::uint8_t> reduce_by_four(const std::vector<std::uint8_t>& rgba, std::uint32_t src_w,
                                         std::uint32_t src_h, std::uint32_t dst_w, std::uint32_t dst_h) {
  // Triangle filter whose reach is widened by the reduction factor.
  auto taps = [](std::uint32_t src, std::uint32_t dst) {
    // For the 4:1 case, output 0 has its centre at source 1.5 and reach 4, so it takes sources -2
    // to 5 with weights 0.125, 0.375, 0.625, 0.875 and their mirror, which total 4 before
    // normalising.
    const double factor = static_cast<double>(src) / static_cast<double>(dst);
    const double reach = std::max(1.0, factor);
    std::vector<std::vector<std::pair<std::int64_t, float>>> out(dst);
    for (std::uint32_t i = 0; i < dst; ++i) {
      const double centre = (i + 0.5) * factor - 0.5;
      double total = 0.0;
      for (auto j = static_cast<std::int64_t>(std::ceil(centre - reach));
           j <= static_cast<std::int64_t>(std::floor(centre + reach)); ++j) {
        const double w = 1.0 - std::fabs(static_cast<double>(j) - centre) / reach;
        if (w <= 0.0) continue;
        total += w;
        out[i].emplace_back(j, static_cast<float>(w));
      }
      // The total includes taps outside the image. Both passes skip those without rescaling, so
      // the surroundings count as transparent and edges fade out.
      for (auto& [j, w] : out[i]) w = static_cast<float>(w / total);
    }
    return out;
  };
  const auto htaps = taps(src_w, dst_w);
  const auto vtaps = taps(src_h, dst_h);
  // Horizontal pass into floats, then vertical pass.
  std::vector<float> mid(static_cast<std::size_t>(dst_w) * src_h * 4, 0.0f);
  // Intermediate values stay in float, so rounding to bytes happens once, after the vertical pass.
  for (std::uint32_t y = 0; y < src_h; ++y) {
    for (std::uint32_t x = 0; x < dst_w; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (const auto& [j, w] : htaps[x]) {
        if (j < 0 || j >= static_cast<std::int64_t>(src_w)) continue;
        const std::uint8_t* px =
            &rgba[(static_cast<std::size_t>(y) * src_w + static_cast<std::size_t>(j)) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += w * px[c];
      }
      float* m = &mid[(static_cast<std::size_t>(y) * dst_w + x) * 4];
      for (int c = 0; c < 4; ++c) m[c] = acc[c];
    }
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(dst_w) * dst_h * 4, 0);
  for (std::uint32_t y = 0; y < dst_h; ++y) {
    for (std::uint32_t x = 0; x < dst_w; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (const auto& [j, w] : vtaps[y]) {
        if (j < 0 || j >= static_cast<std::int64_t>(src_h)) continue;
        const float* m = &mid[(static_cast<std::size_t>(j) * dst_w + x) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += w * m[c];
      }
      std::uint8_t* o = &out[(static_cast<std::size_t>(y) * dst_w + x) * 4];
      for (int c = 0; c < 4; ++c) o[c] = static_cast<std::uint8_t>(std::clamp(std::lround(acc[c]), 0L, 255L));
    }
  }
  return out;
}

}  // namespace svg_source

namespace {

// Null covers every failure: no index entry, a face in the emoji slot that is not the embedded
// one, no librsvg, or a document that does not parse.
std::shared_ptr<detail::SvgDocument> parse_document(QuorrelGlyphEngine& engine, std::uint16_t glyph_id) {
  auto text = svg_source::emoji_svg_document(engine.slot(EmbeddedFace::Emoji).data, glyph_id);
  if (!text) return nullptr;
  // Without librsvg no document is usable: the glyph is left out like one
  // whose document does not parse.
  const Result<const svg::RsvgApi*>& api = svg::load_rsvg();
  if (!api) return nullptr;
  GError* error = nullptr;
  RsvgHandle* handle =
      api.value()->handle_new_from_data(reinterpret_cast<const guint8*>(text->data()), text->size(), &error);
  if (handle == nullptr) {
    (void)svg::take_error_message(error, "");
    return nullptr;
  }
  auto doc = std::make_shared<detail::SvgDocument>();
  doc->handle = handle;
  return doc;
}

}  // namespace

std::optional<QuorrelGlyphRaster> rasterize_emoji_svg(QuorrelGlyphEngine& engine, std::uint16_t glyph_id,
                                                      std::uint16_t size_quarter_px) {
  detail::SvgTreeCache& cache = engine.raster_state().svg;
  auto it = cache.map.find(glyph_id);
  if (it == cache.map.end()) {
    auto doc = parse_document(engine, glyph_id);
    // Failed attempts count as parses as well, and their null result is cached, so a glyph that
    // cannot be drawn is not tried again until it is evicted.
    ++cache.parses;
    // Evicts the least recently used id before inserting, dropping it from map and recency list
    // together so that both hold the same ids.
    if (cache.map.size() >= detail::SvgTreeCache::kCapacity && !cache.recency.empty()) {
      cache.map.erase(cache.recency.front());
      cache.recency.pop_front();
    }
    it = cache.map.emplace(glyph_id, std::move(doc)).first;
  }
  // Removing the id before appending keeps it in the list once, at the most recent end; for a new
  // id the removal does nothing.
  cache.recency.remove(glyph_id);
  cache.recency.push_back(glyph_id);
  const std::shared_ptr<detail::SvgDocument> doc = it->second;
  if (!doc) return std::nullopt;

  const RsvgRectangle viewport{0.0, 0.0, 1024.0, 1024.0};
  RsvgRectangle ink{};
  RsvgRectangle logical{};
  GError* error = nullptr;
  // Asks for the ink extent of the whole document, since the layer id is null; the logical
  // rectangle is not used.
  if (!svg::rsvg().handle_get_geometry_for_layer(doc->handle, nullptr, &viewport, &ink, &logical, &error)) {
    (void)svg::take_error_message(error, "");
    return std::nullopt;
  }
  const auto box =
      svg_source::emoji_svg_box(ink.x, ink.y, ink.x + ink.width, ink.y + ink.height, size_quarter_px);
  if (!box) return std::nullopt;
  const float s = std::max(static_cast<float>(size_quarter_px) / 4.0f, 1.0f) / 1024.0f;
  const int sw = 4 * box->w;
  const int sh = 4 * box->h;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, sw, sh);
  // The conversion below assumes rows of exactly sw * 4 bytes, so any other stride is refused.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
      cairo_image_surface_get_stride(surface) != sw * 4) {
    cairo_surface_destroy(surface);
    return std::nullopt;
  }
  cairo_t* cr = cairo_create(surface);
  // Cairo applies the later call to coordinates first, so points are scaled and then shifted by
  // the box origin in oversampled pixels. With s = 1/64 and x0 = 1, document x 100 becomes 6.25 -
  // 4 = 2.25.
  cairo_translate(cr, -4.0 * box->x0, -4.0 * box->y0);
  cairo_scale(cr, 4.0 * s, 4.0 * s);
  const bool drawn = svg::rsvg().handle_render_document(doc->handle, cr, &viewport, &error);
  cairo_destroy(cr);
  if (!drawn) {
    (void)svg::take_error_message(error, "");
    cairo_surface_destroy(surface);
    return std::nullopt;
  }
  // Pending drawing must reach the image memory before its pixels are read directly.
  cairo_surface_flush(surface);
  // Pad by 8 transparent pixels on every side, converting cairo's native-endian
  // premultiplied ARGB words to RGBA bytes.
  const std::uint32_t pw = static_cast<std::uint32_t>(sw) + 16;
  const std::uint32_t ph = static_cast<std::uint32_t>(sh) + 16;
  std::vector<std::uint8_t> padded(static_cast<std::size_t>(pw) * ph * 4, 0);
  argb32_to_rgba(cairo_image_surface_get_data(surface), static_cast<std::size_t>(sw) * 4,
                 static_cast<std::uint32_t>(sw), static_cast<std::uint32_t>(sh), &padded[(8 * pw + 8) * 4],
                 static_cast<std::size_t>(pw) * 4);
  cairo_surface_destroy(surface);
  const std::uint32_t ow = static_cast<std::uint32_t>(std::max(box->w, 1)) + 4;
  const std::uint32_t oh = static_cast<std::uint32_t>(std::max(box->h, 1)) + 4;
  QuorrelGlyphRaster raster;
  raster.colour = svg_source::reduce_by_four(padded, pw, ph, ow, oh);
  raster.mask.resize(static_cast<std::size_t>(ow) * oh);
  // The mask is the alpha byte of each reduced RGBA pixel.
  for (std::size_t i = 0; i < raster.mask.size(); ++i) raster.mask[i] = (*raster.colour)[i * 4 + 3];
  raster.width = ow;
  raster.height = oh;
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  // The origin moves back by two pixels to account for the padding, so the drawing itself still
  // starts at the box origin.
  raster.left =
      static_cast<std::int32_t>(std::max<std::int64_t>(static_cast<std::int64_t>(box->x0) - 2, kMin));
  raster.top =
      static_cast<std::int32_t>(std::max<std::int64_t>(static_cast<std::int64_t>(box->y0) - 2, kMin));
  raster.phase_columns = 5;
  raster.phase_rows = 1;
  return raster;
}

std::vector<std::uint16_t> svg_tree_cache_recency(const QuorrelGlyphEngine& engine) {
  const auto& r = engine.raster_state().svg.recency;
  return {r.begin(), r.end()};
}

// Grows on each cache miss, so an unchanged value across a draw means the cache was hit.
std::uint64_t svg_tree_cache_parses(const QuorrelGlyphEngine& engine) {
  return engine.raster_state().svg.parses;
}

}  // namespace daxo::quorrel_glyph
