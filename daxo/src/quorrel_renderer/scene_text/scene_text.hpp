// Preparing the text items of a rebuilt scene batch for drawing: culling by the
// visible box, the shaped layout from a cache keyed by content digests, the
// vertical alignment in the box, the visible lines, the style-run background
// quads baked into the batch mesh, and the per-item record the frame plan
// turns into glyph instances.
//
// The cache is keyed by digests of the text and its style runs. Shown text
// comes from other people and two different texts can share a digest, so each
// entry keeps the text item it was laid out from (shared with the published
// batch, not copied) and a lookup only hits when text and runs compare equal.
// Entries whose keys collide live side by side; every prepared run carries the
// layout it was prepared with, so the frame plan never picks a layout by key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "quorrelGlyph/glyph_types.hpp"
#include "quorrelGlyph/services.hpp"
#include "quorrel_controller/paint_list.hpp"
#include "quorrel_controller/types.hpp"
#include "quorrel_controller/visual_scene.hpp"
#include "quorrel_renderer/gpu/pipelines.hpp"

namespace daxo::quorrel_glyph {
class QuorrelGlyphEngine;
}

namespace daxo::scene_text {

namespace qc = daxo::quorrel_controller;

// ----- flag bytes of a text item ----------------------------------------------

// Positions of the ten flag bytes of a `PaintText`.
namespace text_flag {
inline constexpr std::size_t kLinearColours = 0;
inline constexpr std::size_t kOptionA = 1;  // face family: 0 sans, non-zero monospace
inline constexpr std::size_t kWrap = 2;     // wrap mode: 0 none, 1 glyph, 2 word, 3 (and above) word or glyph
inline constexpr std::size_t kShortRetention = 3;
inline constexpr std::size_t kOptionB = 4;  // slant: 0 normal, 1 italic, 2 oblique
inline constexpr std::size_t kVerticalAlign = 5;
inline constexpr std::size_t kLimitHeightA = 6;
inline constexpr std::size_t kLimitHeightB = 7;
inline constexpr std::size_t kOptionC = 8;  // weight: 0 normal, 1 medium, 2 semibold, 3 bold
inline constexpr std::size_t kMeasureWidth =
    9;  // horizontal alignment: 0 left, 1 right, 2 centre, 3 justified, 4 end
}  // namespace text_flag

// ----- the layout key -----------------------------------------------------------

struct TextLayoutKey {
  std::uint64_t text_digest = 0;
  std::uint64_t text_len = 0;
  std::uint64_t runs_digest = 0;
  std::uint64_t run_count = 0;
  float layout_width = 1.0f;
  float layout_height = 1.0f;
  float font_size = 1.0f;
  float line_height = 1.0f;
  // measure_width, limit_height_a, limit_height_b, option C, option B, the
  // item's full-path flag, option A, wrap, short_retention.
  std::array<std::uint8_t, 9> flags{};

  // Every field; floats by their bits, so a NaN size still finds its entry.
  friend bool operator==(const TextLayoutKey& a, const TextLayoutKey& b) noexcept;
};

// A mix of the key's fields (its text and runs enter by their digests).
// Deliberately not noexcept: the standard library then keeps each node's hash
// code, so a lookup walking a bucket compares stored codes instead of hashing
// every node it passes again (the reuse path looks up every text run of every
// unchanged batch).
struct TextLayoutKeyHash {
  std::size_t operator()(const TextLayoutKey& key) const;
};

// SipHash-1-3 (zero keys) over the text bytes followed by one 0xFF byte.
std::uint64_t text_digest(std::string_view text) noexcept;
// SipHash-1-3 (zero keys) over the run count (u64) and every field of every
// run in order: start, end (u64); face pair (presence u32, two u32); the byte;
// foreground (presence u32, u32); underline (u8); underline colour (presence
// u32, u32); background (presence u32, u32); the two extra bytes. Absent
// values write 0 words. Little-endian.
std::uint64_t style_runs_digest(std::span<const qc::StyleRun> runs) noexcept;

// Quantisation settings and the surface the key is built for.
struct TextCacheSettings {
  std::size_t soft_limit = 1024;
  std::uint64_t retention_epochs = 16;
  float quantum = 2.0f;  // physical pixels

  // DAXO_TEXT_LAYOUT_CACHE_SOFT_LIMIT, _RETENTION_EPOCHS and _QUANTUM_PHYSICAL,
  // read once per process.
  static const TextCacheSettings& from_env();
};

// Whole-number physical quantum parser behind the setting: positive finite
// values are taken, anything else (unset, unparsable, 0, negative, infinite,
// NaN) gives 2.0.
float parse_text_quantum(const char* text) noexcept;

// Quarter-pixel rounding for finite values below 1,000,000 (halves away from
// zero); other values unchanged.
float quarter_round(float v) noexcept;

// The key of an item for a surface of `surface_w` x `surface_h` pixels (a
// zero side counts as 1).
TextLayoutKey text_layout_key(const qc::PaintText& item, std::uint32_t surface_w, std::uint32_t surface_h,
                              const TextCacheSettings& settings);

// The glyph engine's request for an item and its key. The text and spans
// are borrowed: `spans` must outlive the request. Style runs become spans: the
// face pair gives the span's own font size and line height (f32 bits); the
// byte picks the monospace family; foreground and underline colours (bytes
// R, G, B, A) become the span colours (the item colour when absent); extra
// bytes 0 and 1 are slant and weight.
quorrel_glyph::TextLayoutRequest layout_request_for(const qc::PaintText& item, const TextLayoutKey& key,
                                                    std::vector<quorrel_glyph::TextSpan>& spans);

// One style run as a span, by the rules above; `item_colour` is the packed
// colour of its item (bytes R, G, B, A). Widgets that measure the text they
// paint build their measuring spans with this, so measurement and painting
// are one layout request.
quorrel_glyph::TextSpan text_span_for_style_run(const qc::StyleRun& run, std::uint32_t item_colour);

// ----- the cache ---------------------------------------------------------------------

struct TextLayoutEntry {
  // The item the layout was made from, shared with the published batch; a
  // lookup compares its text and style runs.
  std::shared_ptr<const qc::PaintText> source;
  std::shared_ptr<const quorrel_glyph::TextLayout> layout;
  std::uint64_t last_used = 0;  // a text epoch
  std::uint64_t retention = 0;  // epochs
};

class TextLayoutCache {
 public:
  using Map = std::unordered_multimap<TextLayoutKey, TextLayoutEntry, TextLayoutKeyHash>;

  // The entry laid out from this very text and these runs, or null. A key
  // match whose content differs (a digest collision) is not a hit.
  TextLayoutEntry* find(const TextLayoutKey& key, const qc::PaintText& item);
  // The entry holding this layout under `key`, or null.
  TextLayoutEntry* find_layout(const TextLayoutKey& key, const quorrel_glyph::TextLayout* layout);
  TextLayoutEntry& insert(const TextLayoutKey& key, TextLayoutEntry entry);

  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  // Entries the map's buckets hold room for without growing.
  std::size_t capacity() const { return map_.bucket_count(); }
  Map& map() { return map_; }
  const Map& map() const { return map_; }

 private:
  friend std::size_t sweep_text_layout_cache(TextLayoutCache& cache, std::uint64_t text_epoch,
                                             const TextCacheSettings& settings);
  Map map_;
  // Reused eviction list and sort scratch.
  using Candidate = quorrel_glyph::TextEvictionCandidate<Map::iterator>;
  std::vector<Candidate> candidates_;
  std::vector<Candidate> scratch_;
};

// ----- prepared runs ----------------------------------------------------------------

// One visible text item of a rebuilt batch, as the frame plan reads it.
struct PreparedTextRun {
  std::vector<qc::StyleRun> runs;  // the style runs on the visible lines
  TextLayoutKey key;               // the cache key of the layout
  std::uint64_t text_len = 0;
  std::array<std::int32_t, 4> visible_box{};  // pixels: left, top, right, bottom
  std::array<float, 2> origin{};              // pixels: text origin x, y (alignment applied)
  std::uint32_t colour = 0;                   // R, G, B in the low bytes, opacity-scaled alpha high
  float opacity = 1.0f;                       // the batch opacity as published
  std::uint8_t linear_colours = 0;
  // The layout this run was prepared with (shared with its cache entry). The
  // frame plan draws from it; looking a layout up by `key` alone could pick
  // another text whose digests collide.
  std::shared_ptr<const quorrel_glyph::TextLayout> layout;
};

// What preparing adds to the reconcile report; additions saturate.
struct TextPrepareCounts {
  std::uint64_t runs_culled = 0;
  std::uint64_t layout_hits = 0;
  std::uint64_t layout_misses = 0;
  std::uint64_t runs_prepared = 0;
  std::uint64_t rebuilt_batches_with_text = 0;
};

// Lays out a request (the glyph engine's `layout_text_buffer` in the renderer;
// tests pass their own).
using TextLayoutFn = std::function<quorrel_glyph::TextLayout(const quorrel_glyph::TextLayoutRequest&)>;
TextLayoutFn engine_layout_fn(const quorrel_glyph::QuorrelGlyphEngine& engine);

// The batch a text item belongs to, as the preparation reads it.
struct TextBatchView {
  qc::SharedArray<qc::PaintText> items;
  qc::Vec2 geometry_offset;  // NDC
  float opacity = 1.0f;
  // The batch's content clip in pixels (left, top, right, bottom) and radii,
  // written into every background quad vertex.
  std::array<float, 4> clip_rect{};
  std::array<float, 4> clip_radius{};
  // The batch's transform chain (innermost first; null or empty: none). A
  // batch under a chain is moved by its transform slot without being
  // prepared again, so the items' vertical bands are not applied to it (see
  // `prepare_text_items`).
  qc::KeyArray transform_chain;
};

// Whether a batch with this transform chain can be moved after its text was
// prepared: a non-empty chain.
bool batch_translatable(const qc::KeyArray& transform_chain) noexcept;

struct TextPrepareContext {
  TextLayoutCache& cache;
  const TextLayoutFn& layout;
  const TextCacheSettings& settings;
  std::uint64_t text_epoch = 0;
  std::uint32_t surface_w = 1;
  std::uint32_t surface_h = 1;
};

// Vertex count above which no background quad is added (a quad adds four and
// the mesh uses 16-bit indices).
inline constexpr std::size_t kMaxVerticesBeforeQuad = 65531;

// Prepares every item of the batch: returns the runs, appends background
// quads to `vertices`/`indices`, counts into `counts`.
//
// An item's vertical band says which part of its text was in view when it
// was painted. It narrows the visible box, the lines that get background
// quads, the runs kept for the frame plan and, through the visible box, the
// glyph line window of the frame plan. All of that is kept while the batch
// is reused, and a translatable batch is reused while its transform slot
// scrolls it: the band would then cut lines that the scroll brought into
// view. So the band applies to batches without a transform chain only;
// the items of a translatable batch are prepared over their whole text box,
// and the viewport clip of the batch's transform slot cuts what is out of
// view when it is drawn.
std::vector<PreparedTextRun> prepare_text_items(TextPrepareContext& ctx, const TextBatchView& batch,
                                                std::vector<renderer::MeshVertex>& vertices,
                                                std::vector<std::uint16_t>& indices,
                                                TextPrepareCounts& counts);

// Stamps the cache entry of a reused batch's run with `text_epoch`; missing
// entries are ignored.
void touch_text_layout(TextLayoutCache& cache, const PreparedTextRun& run, std::uint64_t text_epoch);

// The end-of-reconcile eviction by age and soft limit; returns the number of
// entries removed.
std::size_t sweep_text_layout_cache(TextLayoutCache& cache, std::uint64_t text_epoch,
                                    const TextCacheSettings& settings);

// sRGB to linear for one channel in 0..1.
float srgb_to_linear(float c) noexcept;

}  // namespace daxo::scene_text
