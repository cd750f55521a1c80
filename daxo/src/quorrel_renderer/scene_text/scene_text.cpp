/*
 * Turns painted text items into prepared runs and background quads, keeping laid-out text in a
 * cache between frames. prepare_text_items drops items that are too small, builds a key from the
 * item and surface size, and asks the layout function only when the cache has no match. It then
 * appends quads to the shared vertex and index lists and returns runs that share the cached
 * layouts. The caller's text epoch ties the steps together: preparing or touching a run stamps its
 * entry, and a sweep with that same epoch keeps the stamped entries while ageing out the others.
 */
#include "quorrel_renderer/scene_text/scene_text.hpp"

#include "quorrelGlyph/tuning.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "quorrelGlyph/layout.hpp"
#include "quorrelGlyph/services.hpp"
#include "quorrel_base/abort.hpp"
#include "quorrel_base/env.hpp"
#include "quorrel_base/siphash.hpp"
#include "quorrel_base/text.hpp"

namespace daxo::scene_text {

namespace qg = daxo::quorrel_glyph;

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// Sizes from here up count as unbounded and skip rounding.
constexpr float kBigSize = 1000000.0f;
constexpr std::uint64_t kShortRetentionEpochs = 8;
// Up to this many eviction candidates are ordered by insertion sort; more go
// through the glyph engine's stable merge sort.
constexpr std::size_t kInsertionSortMax = 20;

// The test is made before the addition, so the sum cannot wrap; a counter that reaches the maximum
// stays there.
void add_sat(std::uint64_t& total, std::uint64_t n) { total = total > kU64Max - n ? kU64Max : total + n; }

// Equality and hashing of the key both go through this, so they agree on which floats are equal:
// 0.0 and -0.0 differ, and a NaN equals itself.
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// Float to i32, saturating; NaN gives 0.
std::int32_t sat_i32(float v) {
  if (std::isnan(v)) return 0;
  // As a float this literal rounds up to 2147483648, so whatever passes both bounds fits the cast
  // below; casting an out-of-range float is undefined.
  if (v >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// a - b, saturating to the i32 range.
std::int32_t sat_sub(std::int32_t a, std::int32_t b) {
  // Subtracting in 64 bits avoids signed overflow, for instance for a maximal right edge minus a
  // minimal left one.
  const std::int64_t d = static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(d, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// A surface side of 0 counts as 1, so later divisions by it stay finite.
float side(std::uint32_t v) { return v == 0 ? 1.0f : static_cast<float>(v); }

// clamp(v, 0, 1) with NaN giving 0.
float unit_clamp(float v) { return std::fmin(std::fmax(v, 0.0f), 1.0f); }

// Returns only the alpha byte, 0 to 255, for the caller to place. Alpha 255 at opacity 0.5 gives
// 127.5, which rounds to 128; a NaN opacity gives 0.
std::uint32_t scaled_alpha(std::uint32_t rgba, float opacity) {
  const float a = static_cast<float>(rgba >> 24);
  const float scaled = std::round(a * unit_clamp(opacity));
  return static_cast<std::uint32_t>(std::clamp(scaled, 0.0f, 255.0f));
}

// The lowest byte becomes element 0 and the highest becomes alpha: 0x80FF0000 gives {0, 0, 1,
// 0.502}.
std::array<float, 4> unpack(std::uint32_t rgba) {
  return {static_cast<float>(rgba & 0xFF) / 255.0f, static_cast<float>((rgba >> 8) & 0xFF) / 255.0f,
          static_cast<float>((rgba >> 16) & 0xFF) / 255.0f, static_cast<float>(rgba >> 24) / 255.0f};
}

// The presence word keeps an absent value apart from a present 0, which would otherwise hash
// alike.
void hash_optional_u32(SipHasher13& h, const std::optional<std::uint32_t>& v) {
  h.write_u32(v ? 1 : 0);
  h.write_u32(v.value_or(0));
}

// Backs up the digests in the key: items with equal keys still have their text and runs compared
// in full, so a digest collision cannot hand out another item's layout. The address test skips
// that work for the very same item.
bool same_content(const qc::PaintText& a, const qc::PaintText& b) {
  return &a == &b || (a.text.str() == b.text.str() && a.style_runs == b.style_runs);
}

qg::TextWrap wrap_of(std::uint8_t code) {
  switch (code) {
    case 0:
      return qg::TextWrap::None;
    case 1:
      return qg::TextWrap::Glyph;
    case 2:
      return qg::TextWrap::Word;
    default:
      return qg::TextWrap::WordOrGlyph;
  }
}

// The range check comes before the cast, so an unknown code becomes Left and not an enum value
// without a name.
qg::TextAlign align_of(std::uint8_t code) {
  return code <= 4 ? static_cast<qg::TextAlign>(code) : qg::TextAlign::Left;
}

qg::TextSlant slant_of(std::uint8_t code) {
  return code <= 2 ? static_cast<qg::TextSlant>(code) : qg::TextSlant::Normal;
}

// Codes above 3 clamp to 3, unlike the slant and alignment codes, which fall back to a default.
qg::TextWeight weight_of(std::uint8_t code) {
  return static_cast<qg::TextWeight>(std::min<std::uint8_t>(code, 3));
}

// Number of lines for which `before(line)` holds; the predicate is true for
// a prefix of the lines (they are ordered top to bottom).
template <class Pred>
std::size_t count_prefix(const std::vector<qg::TextLine>& lines, Pred before) {
  // This is a binary search, so it gives a wrong count if the predicate can turn true again
  // further down the lines.
  return static_cast<std::size_t>(std::partition_point(lines.begin(), lines.end(), before) - lines.begin());
}

// Half-open range of line indices; first equal to last means that no line is visible.
struct LineWindow {
  std::size_t first = 0;
  std::size_t last = 0;
};

// Lines whose bottom is not above `top` and whose top is not below `bottom`.
LineWindow visible_lines(const qg::TextLayout& layout, float origin_y, float top, float bottom) {
  LineWindow w;
  w.first =
      count_prefix(layout.lines, [&](const qg::TextLine& l) { return origin_y + l.top + l.height < top; });
  w.last = count_prefix(layout.lines, [&](const qg::TextLine& l) { return origin_y + l.top <= bottom; });
  // A window with top below bottom would give last < first; raising last makes it empty, so loops
  // and the later subtraction of one from last stay valid.
  if (w.last < w.first) w.last = w.first;
  return w;
}

// Takes pixel edges with y pointing down and writes clip-space corners, clockwise on screen from
// the top left. The clip rectangle and radii of the batch are copied into each vertex.
void push_quad(std::vector<renderer::MeshVertex>& vertices, std::vector<std::uint16_t>& indices, float left,
               float top, float right, float bottom, const std::array<float, 4>& colour,
               const TextBatchView& batch, float w, float h) {
  // Indices are 16 bits wide, so the caller must check the vertex count before adding a quad; a
  // larger base would wrap and point at earlier vertices.
  const auto base = static_cast<std::uint16_t>(vertices.size());
  const float xs[4] = {left, right, right, left};
  const float ys[4] = {top, top, bottom, bottom};
  for (int i = 0; i < 4; ++i) {
    renderer::MeshVertex v{};
    // On a surface 800 by 600, pixel (200, 150) becomes (-0.5, 0.5); the second formula flips y.
    v.position[0] = xs[i] / w * 2.0f - 1.0f;
    v.position[1] = 1.0f - ys[i] / h * 2.0f;
    std::copy(colour.begin(), colour.end(), v.color);
    std::copy(batch.clip_rect.begin(), batch.clip_rect.end(), v.clip_rect);
    std::copy(batch.clip_radius.begin(), batch.clip_radius.end(), v.clip_radius);
    vertices.push_back(v);
  }
  // Two triangles that share the diagonal from corner 0 to corner 2.
  for (std::uint16_t d : {0, 1, 2, 2, 3, 0}) indices.push_back(static_cast<std::uint16_t>(base + d));
}

}  // namespace

// ----- key --------------------------------------------------------------------------

bool operator==(const TextLayoutKey& a, const TextLayoutKey& b) noexcept {
  return a.text_digest == b.text_digest && a.text_len == b.text_len && a.runs_digest == b.runs_digest &&
         a.run_count == b.run_count && bits(a.layout_width) == bits(b.layout_width) &&
         bits(a.layout_height) == bits(b.layout_height) && bits(a.font_size) == bits(b.font_size) &&
         bits(a.line_height) == bits(b.line_height) && a.flags == b.flags;
}

std::size_t TextLayoutKeyHash::operator()(const TextLayoutKey& k) const {
  // The text and the style runs enter through their digests, which are
  // SipHash values already; hashing them a second time with SipHash (about a
  // dozen rounds for the whole key) bought nothing but time on every lookup.
  // The remaining fields are mixed in; equal keys give equal values (floats
  // by their bits), and a table collision only costs a comparison.
  std::uint64_t h = k.text_digest;
  // Each step depends on the value so far, so the order of the calls below is part of the hash.
  auto mix = [&h](std::uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
  };
  mix(k.text_len);
  mix(k.runs_digest);
  mix(k.run_count);
  mix(std::uint64_t{bits(k.layout_width)} << 32 | bits(k.layout_height));
  mix(std::uint64_t{bits(k.font_size)} << 32 | bits(k.line_height));
  std::uint64_t flags = 0;
  // There are nine flag bytes: eight are packed into one word and the ninth is mixed in by itself.
  std::memcpy(&flags, k.flags.data(), 8);
  mix(flags);
  mix(k.flags[8]);
  return static_cast<std::size_t>(h);
}

// The closing 0xFF byte cannot occur in valid UTF-8, so it marks the end of the text
// unambiguously.
std::uint64_t text_digest(std::string_view text) noexcept {
  SipHasher13 h;
  h.write(text.data(), text.size());
  h.write_u8(0xFF);
  return h.finish();
}

// The run count goes first, and absent optionals are written as zeros, so each run feeds the same
// number of bytes and fields cannot shift into one another.
std::uint64_t style_runs_digest(std::span<const qc::StyleRun> runs) noexcept {
  SipHasher13 h;
  h.write_u64(runs.size());
  for (const qc::StyleRun& r : runs) {
    h.write_u64(r.start);
    h.write_u64(r.end);
    h.write_u32(r.face ? 1 : 0);
    h.write_u32(r.face ? (*r.face)[0] : 0);
    h.write_u32(r.face ? (*r.face)[1] : 0);
    h.write_u8(r.weight);
    hash_optional_u32(h, r.foreground);
    h.write_u8(r.underline);
    hash_optional_u32(h, r.underline_colour);
    hash_optional_u32(h, r.background);
    h.write_u8(r.extra[0]);
    h.write_u8(r.extra[1]);
  }
  return h.finish();
}

// Null is passed on as "no value", since a string_view must not be built from a null pointer; an
// empty string stays a value of its own.
float parse_text_quantum(const char* text) noexcept {
  return text == nullptr ? quorrel_glyph::text_layout_quantum_from_text(std::nullopt)
                         : quorrel_glyph::text_layout_quantum_from_text(std::string_view(text));
}

const TextCacheSettings& TextCacheSettings::from_env() {
  // Built once, on the first call, and then shared; changes to the environment after that have no
  // effect.
  static const TextCacheSettings settings = [] {
    TextCacheSettings s;
    s.soft_limit = env_usize_or("DAXO_TEXT_LAYOUT_CACHE_SOFT_LIMIT", 1024);
    s.retention_epochs = env_u64_or("DAXO_TEXT_LAYOUT_CACHE_RETENTION_EPOCHS", 16);
    s.quantum = quorrel_glyph::text_layout_cache_quantum_physical();
    return s;
  }();
  return settings;
}

float quarter_round(float v) noexcept {
  if (!std::isfinite(v) || v >= kBigSize) return v;
  return std::round(v * 4.0f) / 4.0f;
}

TextLayoutKey text_layout_key(const qc::PaintText& item, std::uint32_t surface_w, std::uint32_t surface_h,
                              const TextCacheSettings& settings) {
  using namespace text_flag;
  const auto& f = item.flags;
  const float W = side(surface_w);
  const float H = side(surface_h);
  const float Q = settings.quantum;
  const bool limit_height = f[kLimitHeightA] != 0 || f[kLimitHeightB] != 0;
  // Items without any of these flags keep width and height 1, so resizing their box does not cause
  // a cache miss.
  const bool constrained = f[kWrap] != 0 || limit_height || f[kMeasureWidth] != 0;

  float width = 1.0f;
  float height = 1.0f;
  if (constrained) {
    // Box sizes are in clip units, where 2 spans the surface: a width of 0.5 on an 800-pixel
    // surface is 200 pixels. fmax also turns NaN into 1.
    width = std::fmax(item.box[2] * W / 2.0f, 1.0f);
    height = std::fmax(item.box[3] * H / 2.0f, 1.0f);
    // Rounding to the quantum lets nearby widths share one layout. With a quantum of 8, a width of
    // 203 becomes 25 steps, or 200.
    if (std::isfinite(width) && width < kBigSize) width = std::round(width / Q) * Q;
    if (std::isfinite(height) && height < kBigSize) height = std::fmax(std::round(height / Q) * Q, 1.0f);
  }

  TextLayoutKey key;
  key.text_digest = text_digest(item.text.str());
  key.text_len = item.text.size();
  key.runs_digest = style_runs_digest(item.style_runs);
  key.run_count = item.style_runs.size();
  key.layout_width = width;
  // The height enters the key only when it limits the layout; otherwise boxes of different heights
  // can share an entry.
  key.layout_height = limit_height ? quarter_round(height) : 1.0f;
  key.font_size = quarter_round(std::fmax(item.font_size, 1.0f));
  key.line_height = quarter_round(std::fmax(item.line_height, 1.0f));
  // Lines are never shorter than the font: size 16 with line height 12 is laid out with line
  // height 16.
  if (key.line_height < key.font_size) key.line_height = key.font_size;
  // The short-retention flag is part of the key, so two items that differ only in it get separate
  // entries.
  key.flags = {f[kMeasureWidth], f[kLimitHeightA], f[kLimitHeightB],  f[kOptionC], f[kOptionB], item.full_path,
               f[kOptionA],      f[kWrap],         f[kShortRetention]};
  return key;
}

qg::TextSpan text_span_for_style_run(const qc::StyleRun& r, std::uint32_t item_colour) {
  qg::TextSpan s;
  s.start = r.start;
  s.end = r.end;
  // The two words of the face hold the bit patterns of floats: 0x41800000 in the first means font
  // size 16. Tag 1 is set only when the run brings its own metrics.
  if (r.face) {
    s.metrics.tag = 1;
    s.metrics.font_size = std::bit_cast<float>((*r.face)[0]);
    s.metrics.line_height = std::bit_cast<float>((*r.face)[1]);
  }
  // The run's weight field picks the font family here; the span's weight comes from extra[1]
  // further down.
  s.family = r.weight != 0 ? qg::TextFamily::Monospace : qg::TextFamily::Sans;
  s.color = r.foreground ? unpack(*r.foreground) : unpack(item_colour);
  s.decoration = r.underline != 0 ? qg::kDecorationUnderline : 0;
  // An underline without a colour of its own takes the text colour resolved just above.
  s.decoration_color = r.underline_colour ? unpack(*r.underline_colour) : s.color;
  s.style = slant_of(r.extra[0]);
  s.weight = weight_of(r.extra[1]);
  return s;
}

// Refills the caller's span vector, so its capacity carries over from item to item. Sizes come
// from the key and not from the item, because the result is reused for other items with the same
// key.
qg::TextLayoutRequest layout_request_for(const qc::PaintText& item, const TextLayoutKey& key,
                                         std::vector<qg::TextSpan>& spans) {
  using namespace text_flag;
  const auto& f = item.flags;
  spans.clear();
  spans.reserve(item.style_runs.size());
  for (const qc::StyleRun& r : item.style_runs) spans.push_back(text_span_for_style_run(r, item.colour));
  qg::TextLayoutRequest req;
  req.spans = spans;
  req.text = item.text.str();
  req.max_width = key.layout_width;
  // Without a height-limit flag the layout is not cut by height.
  req.max_height = (f[kLimitHeightA] != 0 || f[kLimitHeightB] != 0) ? key.layout_height
                                                                    : std::numeric_limits<float>::infinity();
  req.font_size = key.font_size;
  req.line_height = key.line_height;
  // The kMeasureWidth flag doubles as the alignment code, and a nonzero one also makes
  // text_layout_key compute a real width to align within.
  req.align = align_of(f[kMeasureWidth]);
  req.weight = weight_of(f[kOptionC]);
  req.wrap = wrap_of(f[kWrap]);
  req.style = slant_of(f[kOptionB]);
  req.family = f[kOptionA] != 0 ? qg::TextFamily::Monospace : qg::TextFamily::Sans;
  req.force_full = item.full_path != 0 ? 1 : 0;
  return req;
}

// The engine is captured by reference, so it must outlive the returned function.
TextLayoutFn engine_layout_fn(const qg::QuorrelGlyphEngine& engine) {
  return [&engine](const qg::TextLayoutRequest& request) { return qg::layout_text_buffer(engine, request); };
}

// Expects one channel between 0 and 1; 0.5 gives about 0.214.
float srgb_to_linear(float c) noexcept {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// ----- cache -------------------------------------------------------------------------

TextLayoutEntry* TextLayoutCache::find(const TextLayoutKey& key, const qc::PaintText& item) {
  // Several entries can share a key, so each candidate's content is checked before it counts as a
  // hit.
  auto [it, end] = map_.equal_range(key);
  for (; it != end; ++it) {
    if (it->second.source && same_content(*it->second.source, item)) return &it->second;
  }
  return nullptr;
}

// Matches by layout address, which singles out one entry even among entries with equal keys.
TextLayoutEntry* TextLayoutCache::find_layout(const TextLayoutKey& key, const qg::TextLayout* layout) {
  auto [it, end] = map_.equal_range(key);
  for (; it != end; ++it) {
    if (it->second.layout.get() == layout) return &it->second;
  }
  return nullptr;
}

// Adds the entry without looking for an existing match; the caller has to try find first to avoid
// duplicates.
TextLayoutEntry& TextLayoutCache::insert(const TextLayoutKey& key, TextLayoutEntry entry) {
  return map_.emplace(key, std::move(entry))->second;
}

// Keeps the layout of a reused run alive in the cache without preparing it again. If the entry is
// already gone nothing happens, and the run still holds its own share of the layout.
void touch_text_layout(TextLayoutCache& cache, const PreparedTextRun& run, std::uint64_t text_epoch) {
  if (TextLayoutEntry* e = cache.find_layout(run.key, run.layout.get())) e->last_used = text_epoch;
}

std::size_t sweep_text_layout_cache(TextLayoutCache& cache, std::uint64_t text_epoch,
                                    const TextCacheSettings& settings) {
  auto& map = cache.map_;
  const std::size_t before = map.size();
  auto age_of = [&](const TextLayoutEntry& e) {
    // A stamp ahead of the epoch counts as age 0 instead of wrapping to a huge unsigned age.
    return text_epoch > e.last_used ? text_epoch - e.last_used : 0;
  };

  // 1. By age.
  for (auto it = map.begin(); it != map.end();) {
    // The limit is inclusive: with a retention of 16, an entry of age 16 stays and one of age 17
    // goes.
    if (it->second.retention < age_of(it->second)) {
      it = map.erase(it);
    } else {
      ++it;
    }
  }

  // 2. By the soft limit, oldest unused first; entries used in this reconcile stay.
  if (map.size() > settings.soft_limit) {
    auto& list = cache.candidates_;
    list.clear();
    for (auto it = map.begin(); it != map.end(); ++it) {
      // The candidate holds a map iterator, which stays valid while other entries are erased.
      if (it->second.last_used != text_epoch) list.push_back({it, age_of(it->second)});
    }
    if (list.size() <= kInsertionSortMax) {
      for (std::size_t i = 1; i < list.size(); ++i) {
        // Sorts by falling age, so 3, 9, 5 becomes 9, 5, 3. The strict comparison leaves equal
        // ages in their order.
        for (std::size_t j = i; j > 0 && list[j].age > list[j - 1].age; --j) std::swap(list[j], list[j - 1]);
      }
    } else {
      qg::stable_sort_text_eviction_candidates(std::span<TextLayoutCache::Candidate>(list), cache.scratch_);
    }
    for (const auto& c : list) {
      // Stops as soon as the limit is met. If the entries stamped in this epoch alone exceed the
      // limit, the map stays above it.
      if (map.size() <= settings.soft_limit) break;
      map.erase(c.key);
    }
    // Drops the iterators, some of which now point at erased entries, but keeps the vector's
    // storage for the next sweep.
    list.clear();
  }

  // 3, 4. Count and give back storage the map no longer needs.
  const std::size_t evicted = before - map.size();
  // A sweep that removed nothing leaves the buckets alone, which avoids needless rehashing.
  if (evicted > 0) {
    // Added back to the size below, this gives the larger of bucket count and size. With a limit
    // of 1024, 4096 buckets exceed 2048 and are cut; the test on half the maximum keeps the
    // doubling from overflowing.
    const std::size_t free_capacity = map.bucket_count() > map.size() ? map.bucket_count() - map.size() : 0;
    const std::size_t limit = settings.soft_limit;
    const bool oversized =
        limit > std::numeric_limits<std::size_t>::max() / 2 || 2 * limit < map.size() + free_capacity;
    if (oversized) {
      const std::size_t keep = std::max(limit, map.size());
      // Reached only with a limit of 0 and an empty map; swapping with a fresh map releases the
      // old buckets.
      if (keep == 0) {
        TextLayoutCache::Map().swap(map);
      } else {
        map.rehash(keep);
      }
    }
  }
  return evicted;
}

// ----- preparation ---------------------------------------------------------------------

bool batch_translatable(const qc::KeyArray& transform_chain) noexcept {
  return transform_chain != nullptr && !transform_chain->empty();
}

std::vector<PreparedTextRun> prepare_text_items(TextPrepareContext& ctx, const TextBatchView& batch,
                                                std::vector<renderer::MeshVertex>& vertices,
                                                std::vector<std::uint16_t>& indices,
                                                TextPrepareCounts& counts) {
  std::vector<PreparedTextRun> out;
  // A missing or empty batch returns before any counter changes.
  if (!batch.items || batch.items->empty()) return out;
  const float W = side(ctx.surface_w);
  const float H = side(ctx.surface_h);
  const float tx = batch.geometry_offset.x;
  const float ty = batch.geometry_offset.y;
  const float opacity = unit_clamp(batch.opacity);
  const bool translatable = batch_translatable(batch.transform_chain);
  std::vector<qg::TextSpan> spans;

  const std::vector<qc::PaintText>& items = *batch.items;
  for (std::size_t index = 0; index < items.size(); ++index) {
    const qc::PaintText& item = items[index];
    const float x = item.box[0];
    const float y = item.box[1];
    const float bw = item.box[2];
    const float bh = item.box[3];

    // 1. Visible box in whole pixels.
    const std::int32_t left = sat_i32(std::floor((x + tx + 1.0f) / 2.0f * W));
    // The left edge rounds down and the right edge up, so partly covered pixels count. Taking the
    // maximum with left turns a negative width into an empty box.
    const std::int32_t right = std::max(left, sat_i32(std::ceil((x + bw + tx + 1.0f) / 2.0f * W)));
    // Clip-space y points up and pixel y down, hence the subtraction. The unrounded value is kept
    // because the text origin is derived from it.
    const float top_px = (1.0f - (y + ty)) / 2.0f * H;
    std::int32_t top = sat_i32(std::floor(top_px));
    std::int32_t bottom = std::max(top, sat_i32(std::ceil((1.0f - (y - bh + ty)) / 2.0f * H)));
    // The band only holds for the position the item was painted at; see the
    // header for why a translatable batch ignores it.
    const bool use_band = item.vertical_clip.has_value() && !translatable;
    if (use_band) {
      // The band is given in pixels from the item's top edge. It may leave bottom above top, which
      // the size test below then culls.
      top = std::max(top, sat_i32(std::floor(top_px + (*item.vertical_clip)[0])));
      bottom = std::min(bottom, sat_i32(std::ceil(top_px + (*item.vertical_clip)[1])));
    }

    // 2. Cull.
    if (sat_sub(right, left) < 2 || sat_sub(bottom, top) < 2) {
      // Culled items are neither hashed nor laid out, and their cache entries are not stamped, so
      // those go on ageing.
      add_sat(counts.runs_culled, 1);
      continue;
    }

    // 3, 4. Layout from the cache or the engine, stamped.
    const TextLayoutKey key = text_layout_key(item, ctx.surface_w, ctx.surface_h, ctx.settings);
    const std::uint64_t wanted_retention =
        item.flags[text_flag::kShortRetention] != 0 ? kShortRetentionEpochs : ctx.settings.retention_epochs;
    TextLayoutEntry* entry = ctx.cache.find(key, item);
    if (entry != nullptr) {
      add_sat(counts.layout_hits, 1);
    } else {
      add_sat(counts.layout_misses, 1);
      if (!ctx.layout) abort_with("scene text preparation has no text layout function");
      const qg::TextLayoutRequest request = layout_request_for(item, key, spans);
      TextLayoutEntry fresh;
      // Shares the published item array: the text and runs are not copied.
      fresh.source = std::shared_ptr<const qc::PaintText>(batch.items, &item);
      // The source set above shares ownership of the whole item array, so the array lives at least
      // as long as this entry.
      fresh.layout = std::make_shared<const qg::TextLayout>(ctx.layout(request));
      fresh.retention = wanted_retention;
      // The address is taken before the move, which leaves fresh without its layout; it then finds
      // the stored entry again.
      const qg::TextLayout* made = fresh.layout.get();
      ctx.cache.insert(key, std::move(fresh));
      entry = ctx.cache.find_layout(key, made);
      if (entry == nullptr) abort_with("text layout cache should contain active scene buffer");
    }
    entry->last_used = ctx.text_epoch;
    // Retention can only shrink on reuse, never grow.
    entry->retention = std::min(entry->retention, wanted_retention);
    const qg::TextLayout& layout = *entry->layout;

    // 5. Alignment in the box.
    const float box_h = quarter_round(std::fmax(bh * H / 2.0f, 1.0f));
    // Text taller than its box leaves no free space, so it starts at the top whatever the
    // alignment.
    const float free = std::fmax(0.0f, box_h - std::fmax(0.0f, layout.height));
    const std::uint8_t va = item.flags[text_flag::kVerticalAlign];
    // With a box of 100 and a layout of 40, 60 pixels are free: codes 0 and 1 shift by 0, code 3
    // by 60 and the others by 30.
    const float offset = (va == 0 || va == 1) ? 0.0f : va == 3 ? free : free / 2.0f;
    const float origin_y = offset + top_px;
    const float origin_x = (x + tx + 1.0f) / 2.0f * W;

    // 6. Visible lines.
    const LineWindow lines =
        visible_lines(layout, origin_y, static_cast<float>(top), static_cast<float>(bottom));

    // 7. Background quads on the visible lines.
    const std::uint64_t text_len = item.text.size();
    for (const qc::StyleRun& run : item.style_runs) {
      if (!run.background) continue;
      // Run ends are cut to the text length, so a run that starts past the end becomes empty and
      // draws nothing.
      const std::uint64_t rs = std::min(run.start, text_len);
      const std::uint64_t re = std::min(run.end, text_len);
      std::array<float, 4> colour = unpack(*run.background);
      colour[3] = static_cast<float>(scaled_alpha(*run.background, opacity)) / 255.0f;
      for (int c = 0; c < 3; ++c) {
        colour[c] = std::fmin(colour[c], 1.0f);
        // Only the three colour channels are converted; alpha is coverage and stays as it is.
        if (item.flags[text_flag::kLinearColours] != 0) colour[c] = srgb_to_linear(colour[c]);
      }
      for (std::size_t li = lines.first; li < lines.last; ++li) {
        const qg::TextLine& line = layout.lines[li];
        // Intersects the run with the line in bytes, so a run over three visible lines can yield
        // three quads. An empty overlap is skipped.
        const std::uint64_t s = std::max(rs, line.start_byte);
        const std::uint64_t e = std::min(re, line.end_byte);
        if (s >= e) continue;
        const std::uint64_t g_end = std::min<std::uint64_t>(line.end_glyph, layout.glyphs.size());
        // Starts at the line's end, so a range with no glyph at or after its start falls back
        // there instead of to the left edge.
        float x0 = line.align_offset + line.width;  // the line's end x
        for (std::uint64_t g = line.first_glyph; g < g_end; ++g) {
          if (layout.glyphs[g].start >= s) {
            x0 = layout.glyphs[g].pen_x;
            break;
          }
        }
        float x1 = x0;
        // Scans backwards for the last glyph that starts before the range ends; its far edge
        // closes the quad. If there is none, x1 stays at x0 and the width is zero.
        for (std::uint64_t g = g_end; g > line.first_glyph; --g) {
          const qg::PlacedGlyph& pg = layout.glyphs[g - 1];
          if (pg.start < e) {
            x1 = pg.pen_x + pg.advance;
            break;
          }
        }
        const float qleft = origin_x + x0;
        const float qright = qleft + std::fmax(0.0f, x1 - x0);
        const float qtop = origin_y + line.top;
        const float qbottom = qtop + line.height;
        // Written as negations so that NaN edges are rejected as well. Once the vertex limit is
        // passed further quads are dropped, but the text itself is still prepared.
        if (!(qleft < qright) || !(qtop < qbottom) || vertices.size() > kMaxVerticesBeforeQuad) continue;
        push_quad(vertices, indices, qleft, qtop, qright, qbottom, colour, batch, W, H);
      }
    }

    // 8. Style runs for the frame plan.
    PreparedTextRun prepared;
    if (use_band) {
      // Widened by one line height on both sides, so runs just outside the band are handed on too.
      const LineWindow wide = visible_lines(layout, origin_y, static_cast<float>(top) - key.line_height,
                                            static_cast<float>(bottom) + key.line_height);
      if (wide.last > wide.first && !item.style_runs.empty()) {
        const std::uint64_t lo = layout.lines[wide.first].start_byte;
        const std::uint64_t hi = layout.lines[wide.last - 1].end_byte;
        for (const qc::StyleRun& run : item.style_runs) {
          // Ranges are half-open, so a run that ends exactly where the first line starts is left
          // out.
          if (run.start < hi && run.end > lo) prepared.runs.push_back(run);
        }
      }
    } else {
      // Without a band all runs are kept, since a translatable batch may show other lines once it
      // moves.
      prepared.runs = item.style_runs;
    }

    // 9. The run.
    prepared.key = key;
    prepared.text_len = text_len;
    prepared.visible_box = {left, top, right, bottom};
    prepared.origin = {origin_x, origin_y};
    // Replaces only the top byte: 0x80112233 at opacity 0.5 becomes 0x40112233.
    prepared.colour = (item.colour & 0x00FFFFFFu) | (scaled_alpha(item.colour, opacity) << 24);
    // This is the batch's raw value, while the alpha above was scaled with the clamped one.
    prepared.opacity = batch.opacity;
    prepared.linear_colours = item.flags[text_flag::kLinearColours];
    // Shares ownership, so a later sweep may evict the entry without freeing the layout this run
    // uses.
    prepared.layout = entry->layout;
    out.push_back(std::move(prepared));
  }
  add_sat(counts.runs_prepared, out.size());
  // A batch whose items were all culled is not counted as one with text.
  if (!out.empty()) add_sat(counts.rebuilt_batches_with_text, 1);
  return out;
}

}  // namespace daxo::scene_text
