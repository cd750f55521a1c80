// A widget's paint output: an append-only record of drawing primitives in
// window coordinates (centre/size rectangles, y up), with the push operations
// that painters build on.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorrel_base/error.hpp"
#include "quorrel_controller/types.hpp"

namespace daxo::quorrel_controller {

using Rgba = std::array<float, 4>;

// GPU vertex of the mesh pipeline (56 bytes, little-endian f32).
struct MeshVertex {
  std::array<float, 2> position{};   // window units
  std::array<float, 4> color{};      // straight alpha
  std::array<float, 4> clip_rect{};  // left, top, right, bottom, physical pixels
  std::array<float, 4> clip_radius{};
};
static_assert(sizeof(MeshVertex) == 56);
inline constexpr std::uint64_t kMeshVertexBytes = 56;
inline constexpr float kNoClipExtent = 1.0e9f;
inline constexpr std::array<float, 4> kNoClipRect{-kNoClipExtent, -kNoClipExtent, kNoClipExtent,
                                                  kNoClipExtent};

struct PaintRect {
  std::array<float, 4> rect{};              // centre x, centre y, width, height (window units)
  std::array<float, 4> shape{kNanShape()};  // left, top, right, bottom (pixels from surface centre, y down)
  std::array<float, 4> radii{};  // top-left, top-right, bottom-right, bottom-left (physical pixels)
  Rgba fill{};
  Rgba border_colour{};
  std::array<float, 4> border_sides{};  // top, right, bottom, left
  Rgba shadow_colour{};
  std::array<float, 4> shadow_sides{};
  float border_width = 0.0f;
  float shadow_sigma = 0.0f;
  float shadow_spread = 0.0f;
  std::uint8_t layer = 0;
  std::uint8_t route = 0;

  static std::array<float, 4> kNanShape();
};

// A plain filled rectangle: no separate shape, no border, no shadow.
PaintRect plain_fill(float cx, float cy, float w, float h, const Rgba& colour);

// Process-wide lifetime counters of drawing data: text and image items (kept
// by the items themselves, see `ItemText` and `ImageItemCount`), retained
// fragment handles and final releases of shared payloads (kept by the visual
// scene). Any thread updates them with relaxed atomic read-modify-writes; the
// activity line reads them with plain loads, so one line's values need not be
// consistent with each other. For each item kind, live = created + cloned -
// dropped at every quiet moment.
struct PayloadLifetimeCounters {
  std::atomic<std::int64_t> text_live{0}, text_live_bytes{0}, text_created{0}, text_cloned{0},
      text_dropped{0};
  std::atomic<std::int64_t> image_live{0}, image_live_bytes{0}, image_created{0}, image_cloned{0},
      image_dropped{0};
  std::atomic<std::int64_t> fragment_handles_cloned{0}, fragment_handles_dropped{0};
  std::atomic<std::int64_t> final_payload_releases{0}, final_payload_bytes{0};
};

namespace payload_detail {
// Constant-initialised, so items made during static initialisation count too.
inline constinit PayloadLifetimeCounters counters;
}  // namespace payload_detail

inline PayloadLifetimeCounters& payload_lifetime_counters() { return payload_detail::counters; }

// The lifetime rules shared by text and image items (the counting lives in a
// member, so the items stay plain records that are copied and moved freely):
// - constructing an item counts it as created: +1 live, +its bytes;
// - copy-constructing counts the copy as cloned: +1 live, +its bytes;
// - a count travels with a move: move construction and move assignment hand
//   the source's count (or its lack of one) to the target, and the moved-from
//   source counts nothing from then on; move assignment first releases what
//   the target counted;
// - destroying an item that counts releases it: dropped +1, -1 live, -the
//   bytes it was counted with;
// - copy assignment keeps a counted target the same live item and recounts
//   its bytes for the new content; a target that counted nothing (moved from)
//   becomes a counted clone;
// - giving a text item a new text recounts its bytes at once; a moved-from
//   text item given a new text counts as created again.
// An item's bytes are fixed when it is counted and changed only through these
// operations, so live bytes never drift from the sum over the live items, and
// standard algorithms that shift items by moves (erase, insert, sort) neither
// create nor drop counts beyond the items they really add or remove.

// Keeps one `PaintImage` in the image counters; its bytes are the in-memory
// size of an image item.
class ImageItemCount {
 public:
  ImageItemCount() noexcept { count(payload_lifetime_counters().image_created); }
  ImageItemCount(const ImageItemCount&) noexcept { count(payload_lifetime_counters().image_cloned); }
  ImageItemCount(ImageItemCount&& other) noexcept : counted_(std::exchange(other.counted_, false)) {}
  ImageItemCount& operator=(const ImageItemCount&) noexcept {
    if (!counted_) count(payload_lifetime_counters().image_cloned);
    return *this;
  }
  ImageItemCount& operator=(ImageItemCount&& other) noexcept {
    if (this == &other) return *this;
    release();
    counted_ = std::exchange(other.counted_, false);
    return *this;
  }
  ~ImageItemCount() { release(); }

  // False once the item has been moved from.
  bool counted() const { return counted_; }

 private:
  static std::int64_t item_bytes();  // the in-memory size of an image item
  void count(std::atomic<std::int64_t>& kind) noexcept;
  void release() noexcept;
  bool counted_ = false;
};

// A decoded image as the paint lists share it; the id keys the renderer's caches.
struct DecodedImage {
  std::uint64_t id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // may be empty for images that live on the GPU only
  // 1: the pixels are a coverage mask (colour channels equal the coverage,
  // not sRGB-encoded); the renderer draws them with the tint through its
  // alpha-mask pipeline. 0: an ordinary sRGB-encoded premultiplied image.
  std::uint8_t mask = 0;
  // Non-zero: the image has no pixels of its own and lives in the registered
  // GPU texture of this id (the renderer's texture registry); the renderer
  // finds it through the frame's registry snapshot.
  std::uint64_t texture_id = 0;
};

// A fresh process-wide image id for a new `DecodedImage`; never 0, which
// stays "no image". Safe from any thread.
std::uint64_t next_image_id() noexcept;

// The largest pixel count of an image record.
inline constexpr std::uint64_t kMaxImagePixels = 1073741823;  // 2^30 - 1

// The one builder of image records with pixels: validates the size against
// the buffer and gives the record a fresh id. `kind` is the record's `mask`:
// 0 colour (premultiplied), 1 alpha mask.
Result<std::shared_ptr<const DecodedImage>> image_rgba8_from_pixels(std::uint32_t width, std::uint32_t height,
                                                                     std::uint8_t kind,
                                                                     std::vector<std::uint8_t> pixels);

struct PaintImage {
  std::array<float, 2> center{};
  std::array<float, 2> size{};
  Rgba tint{1, 1, 1, 1};
  std::array<float, 4> radii{};
  std::array<float, 16> colour_matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::array<float, 4> colour_offset{};
  std::array<float, 2> uv_min{0, 0};
  std::array<float, 2> uv_max{1, 1};
  std::shared_ptr<const DecodedImage> image;
  std::uint32_t mode = 0;                         // bit 0: `corners` give the drawn quad
  std::array<std::array<float, 2>, 4> corners{};  // bottom-left, bottom-right, top-right, top-left
  std::optional<std::array<float, 4>> own_clip;   // centre x, centre y, width, height
  std::uint8_t hidden = 0;
  // Keeps the item in the process-wide image counters; not drawing data.
  ImageItemCount lifetime_count;
};

// A byte range of a text with its style overrides.
struct StyleRun {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::optional<std::array<std::uint32_t, 2>> face;
  std::uint8_t weight = 0;
  std::optional<std::uint32_t> foreground;
  std::uint8_t underline = 0;
  std::optional<std::uint32_t> underline_colour;
  std::optional<std::uint32_t> background;  // bytes R, G, B, A
  std::array<std::uint8_t, 2> extra{};
  bool operator==(const StyleRun&) const = default;
};

// The text of a `PaintText`, which also keeps its item in the process-wide
// text counters (an item's bytes: the in-memory size of a text item plus the
// text length). The text can only be replaced as a whole, by assignment,
// which recounts the item's bytes at once; there is no in-place mutation that
// could change the length behind the counters' back. Rules as above.
class ItemText {
 public:
  ItemText() noexcept { count(payload_lifetime_counters().text_created); }
  ItemText(const ItemText& other) : text_(other.text_) { count(payload_lifetime_counters().text_cloned); }
  ItemText(ItemText&& other) noexcept
      : text_(std::move(other.text_)), counted_bytes_(std::exchange(other.counted_bytes_, 0)) {
    other.text_.clear();
  }
  ItemText& operator=(const ItemText& other) {
    if (this != &other) assign(std::string(other.text_), payload_lifetime_counters().text_cloned);
    return *this;
  }
  ItemText& operator=(ItemText&& other) noexcept {
    if (this == &other) return *this;
    release();
    text_ = std::move(other.text_);
    counted_bytes_ = std::exchange(other.counted_bytes_, 0);
    other.text_.clear();
    return *this;
  }
  // Replaces the text and recounts the item's bytes.
  ItemText& operator=(std::string text) noexcept {
    assign(std::move(text), payload_lifetime_counters().text_created);
    return *this;
  }
  ~ItemText() { release(); }

  const std::string& str() const { return text_; }
  operator const std::string&() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  const char* data() const { return text_.data(); }
  std::size_t size() const { return text_.size(); }
  std::size_t capacity() const { return text_.capacity(); }
  bool empty() const { return text_.empty(); }
  // False once the item has been moved from.
  bool counted() const { return counted_bytes_ != 0; }
  // The bytes the item is counted with (0 when it counts nothing).
  std::int64_t counted_bytes() const { return counted_bytes_; }

  friend bool operator==(const ItemText& a, std::string_view b) { return std::string_view(a.text_) == b; }
  friend bool operator==(const ItemText& a, const ItemText& b) { return a.text_ == b.text_; }
  friend std::ostream& operator<<(std::ostream& out, const ItemText& text);

 private:
  std::int64_t bytes_now() const;  // the in-memory size of a text item + the text length
  void count(std::atomic<std::int64_t>& kind) noexcept;
  // New content; an item that counted nothing is counted anew as `kind`.
  void assign(std::string text, std::atomic<std::int64_t>& kind) noexcept;
  void release() noexcept;
  std::string text_;
  std::int64_t counted_bytes_ = 0;
};

struct PaintText {
  ItemText text;
  std::vector<StyleRun> style_runs;
  std::optional<std::array<float, 2>> vertical_clip;  // top, bottom (pixels from the top of the box)
  std::array<float, 4> box{};                         // left x, top y, width, height (window units, y up)
  float font_size = 0.0f;
  float line_height = 0.0f;
  std::uint32_t colour = 0;  // bytes R, G, B, A in memory order
  // linear_colours, option A, wrap, short_retention, option B, vertical_align,
  // limit_height_a, limit_height_b, option C, measure_width
  std::array<std::uint8_t, 10> flags{};
  // 1: lay the text out on the glyph engine's full path even when its runs
  // would not need it (HTML paragraphs and text inputs, whose measurement
  // asks for the full path), so that painting and measuring agree exactly.
  std::uint8_t full_path = 0;
};

static_assert(std::is_nothrow_move_constructible_v<PaintText> && std::is_nothrow_move_assignable_v<PaintText>,
              "vectors of text items must move, not copy, when they grow");
static_assert(std::is_nothrow_move_constructible_v<PaintImage> &&
              std::is_nothrow_move_assignable_v<PaintImage>);

inline std::int64_t ImageItemCount::item_bytes() { return static_cast<std::int64_t>(sizeof(PaintImage)); }

inline void ImageItemCount::count(std::atomic<std::int64_t>& kind) noexcept {
  auto& c = payload_lifetime_counters();
  kind.fetch_add(1, std::memory_order_relaxed);
  c.image_live.fetch_add(1, std::memory_order_relaxed);
  c.image_live_bytes.fetch_add(item_bytes(), std::memory_order_relaxed);
  counted_ = true;
}

inline void ImageItemCount::release() noexcept {
  if (!counted_) return;
  auto& c = payload_lifetime_counters();
  c.image_dropped.fetch_add(1, std::memory_order_relaxed);
  c.image_live.fetch_sub(1, std::memory_order_relaxed);
  c.image_live_bytes.fetch_sub(item_bytes(), std::memory_order_relaxed);
  counted_ = false;
}

inline std::int64_t ItemText::bytes_now() const {
  return static_cast<std::int64_t>(sizeof(PaintText) + text_.size());
}

inline void ItemText::count(std::atomic<std::int64_t>& kind) noexcept {
  auto& c = payload_lifetime_counters();
  counted_bytes_ = bytes_now();
  kind.fetch_add(1, std::memory_order_relaxed);
  c.text_live.fetch_add(1, std::memory_order_relaxed);
  c.text_live_bytes.fetch_add(counted_bytes_, std::memory_order_relaxed);
}

inline void ItemText::assign(std::string text, std::atomic<std::int64_t>& kind) noexcept {
  text_ = std::move(text);
  if (counted_bytes_ == 0) {
    count(kind);
    return;
  }
  const std::int64_t now = bytes_now();
  if (now != counted_bytes_) {
    payload_lifetime_counters().text_live_bytes.fetch_add(now - counted_bytes_, std::memory_order_relaxed);
    counted_bytes_ = now;
  }
}

inline void ItemText::release() noexcept {
  if (counted_bytes_ == 0) return;
  auto& c = payload_lifetime_counters();
  c.text_dropped.fetch_add(1, std::memory_order_relaxed);
  c.text_live.fetch_sub(1, std::memory_order_relaxed);
  c.text_live_bytes.fetch_sub(counted_bytes_, std::memory_order_relaxed);
  counted_bytes_ = 0;
}

// Text sizes are rounded to quarter physical pixels (at least 1); values of
// 1,000,000 or more and infinities are used unchanged.
float round_text_size(float v);

struct PaintList;

struct PaintChild {
  std::optional<std::uint64_t> key;
  std::unique_ptr<PaintList> list;
  std::array<float, 4> placement{};  // centre x, centre y, width, height
  std::shared_ptr<const PaintList> cached_layer;
  std::uint64_t layer_key = 0;
  std::uint8_t clip = 0;
  std::uint8_t isolated = 0;
};

struct PaintList {
  std::vector<MeshVertex> vertices;
  std::vector<std::uint16_t> indices;
  std::vector<PaintImage> images;
  std::vector<PaintRect> rects;
  std::vector<PaintText> texts;
  std::vector<PaintChild> children;
  std::optional<std::array<float, 4>> shadow_bounds;  // centre x, centre y, width, height
  std::uint8_t has_shadow = 0;

  bool draws_anything() const {
    return !indices.empty() || !images.empty() || !rects.empty() || !texts.empty();
  }
};

// Appends the primitive; a shadow primitive (blur and shadow alpha both > 0)
// also grows `shadow_bounds` and sets `has_shadow`.
void paint_push_rect(const PaintRect& rect, PaintList& list);

// A rounded rectangle with optional border: one primitive, or for large
// shapes a centre fill plus four bands that carry the corners and border.
void paint_push_rounded_rect(PaintList& list, const LayoutRect& quad, const ViewportMetrics& metrics,
                             const std::array<float, 4>& radii, const Rgba& fill, const Rgba& border_colour,
                             float border_width, const std::array<float, 4>& border_sides,
                             std::uint8_t route);

enum class BorderStyle : std::uint32_t { Solid = 0, Dashed = 1, DashedAlt = 2 };

struct BorderSide {
  std::optional<BorderStyle> style;  // absent: no side
  float dash = 0.0f;
  float gap = 0.0f;
  Rgba colour{};
  float line_width = 0.0f;
};

// Top side (flag set) or bottom side of a non-uniform box border.
void paint_push_border_side(PaintList& list, const LayoutRect& quad, const ViewportMetrics& metrics,
                            const BorderSide& side, bool top);
// Left side (flag set) or right side, the vertical twin of the above.
void paint_push_vertical_border_side(PaintList& list, const LayoutRect& quad, const ViewportMetrics& metrics,
                                     const BorderSide& side, bool left);

// Deep copy; cached-layer references are shared.
PaintList paint_list_clone(const PaintList& list);

// Moves everything of `source` to the end of `destination`, keeping each
// list's order: mesh indices are offset by the destination's vertex count,
// the painted bounds become the union and the shadow flag is kept. Indices
// are 16 bits, so an append that would leave more than 65,535 vertices fails
// and changes neither list.
daxo::Status paint_list_append(PaintList& destination, PaintList&& source);

// In-memory record sizes used by the activity statistics.
std::uint64_t text_item_bytes(const PaintText& text);  // record + text length + style runs

}  // namespace daxo::quorrel_controller
