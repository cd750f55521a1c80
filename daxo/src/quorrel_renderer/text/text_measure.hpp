// Text measurement: how wide and how tall a text is when laid out at a size,
// answered through the glyph engine's layout and a process-wide memo of the
// 128 most recently used layouts. The text visual layout of editing widgets
// (text_visual.hpp) reads the same memo. Sizes are physical pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorrelGlyph/engine.hpp"
#include "quorrelGlyph/glyph_types.hpp"
#include "quorrel_renderer/text/text_content.hpp"

namespace daxo::quorrel_renderer::text {

// The largest finite f32: "no limit" for a width.
inline constexpr float kNoLimit = std::numeric_limits<float>::max();

// A measurement request. The text and spans are borrowed for the call.
//
// The code bytes go to the glyph engine's layout request as follows:
// `face_a` → family (0 sans, 1 monospace), `face_b` → the full-path flag
// (text inputs and HTML paragraphs set 1), `face_c` → slant (0 normal,
// 1 italic, 2 oblique), `face_d` → weight (0 normal .. 3 bold), `wrap_mode` →
// wrap (0 none, 1 glyph, 2 word, 3 word or glyph), `report_full_width` → the
// unclamped-width flag, `h_align` → alignment (0 left, 1 right, 2 centre,
// 3 justified, 4 end).
//
// The text widget's style bytes land here as: weight → `face_d`, slant →
// `face_c`, family → `face_a`, layout flags → `face_b`, wrap flag →
// `unbounded_height`, wrapping mode → `wrap_mode`, overflow mode →
// `report_full_width` (shortening with "..." compares the full one-line width
// with the box, so it must not be clamped), alignment → `h_align`.
struct TextMeasureRequest {
  std::span<const quorrel_glyph::TextSpan> spans;
  std::string_view text;
  float width_limit = kNoLimit;
  float height_limit = kNoLimit;
  float font_size = 0.0f;
  float line_height = 0.0f;
  std::uint8_t unbounded_height = 0;
  std::uint8_t face_a = 0;
  std::uint8_t face_b = 0;
  std::uint8_t face_c = 0;
  std::uint8_t wrap_mode = 0;
  std::uint8_t report_full_width = 0;
  std::uint8_t face_d = 0;
  std::uint8_t h_align = 0;
};

// Quarter-pixel rounding of a text size: at least 1 (NaN becomes 1); values of
// 1,000,000 or more and infinity unchanged; otherwise to the nearest quarter,
// halves away from zero.
float quarter_px(float v) noexcept;

// The memo key of a request. Floats are compared by their bits.
struct TextMeasureKey {
  std::uint64_t text_hash = 0;
  std::uint64_t text_len = 0;
  std::uint64_t spans_hash = 0;
  std::uint64_t spans_len = 0;
  float width = 0.0f;
  float height = 0.0f;
  float font_size = 0.0f;
  float line_height = 0.0f;
  std::uint8_t wrap_mode = 0;
  std::uint8_t report_full_width = 0;
  std::uint8_t face_d = 0;
  std::uint8_t h_align = 0;
  std::uint8_t face_c = 0;
  std::uint8_t unbounded_height = 0;
  std::uint8_t face_a = 0;
  std::uint8_t face_b = 0;

  friend bool operator==(const TextMeasureKey& a, const TextMeasureKey& b) noexcept;
};

// SipHash-1-3 (zero keys) over the text bytes and one 0xFF byte.
std::uint64_t text_bytes_hash(std::string_view text) noexcept;

TextMeasureKey text_layout_key(const TextMeasureRequest& request) noexcept;

// The glyph engine's layout request for a measurement request: sizes rounded to
// quarter pixels, the height unlimited when `unbounded_height` is 1.
quorrel_glyph::TextLayoutRequest layout_request_for(const TextMeasureRequest& request) noexcept;

// One memo entry: the key, the text and spans it was laid out from (compared
// on every hit, so a digest collision is a miss), and the laid-out text.
struct TextMemoEntry {
  TextMeasureKey key;
  SharedTextContent content;
  std::shared_ptr<const quorrel_glyph::TextLayout> layout;
};

// The font set and the memo behind one mutex. The lock is held for a whole
// lookup and, on a miss, for the whole layout, so two threads asking for the
// same new text lay it out once.
class SharedTextEngine {
 public:
  static constexpr std::size_t kMemoCapacity = 128;

  // Owns its font set.
  explicit SharedTextEngine(std::unique_ptr<quorrel_glyph::QuorrelGlyphEngine> fonts);
  // Borrows a font set that outlives the engine (tests share one).
  explicit SharedTextEngine(const quorrel_glyph::QuorrelGlyphEngine& fonts);

  SharedTextEngine(const SharedTextEngine&) = delete;
  SharedTextEngine& operator=(const SharedTextEngine&) = delete;

  // Runs `query` on the laid-out text of the request with the lock held: a memo
  // hit is taken from its place, a miss is laid out; the entry then goes to
  // the front and the memo keeps its first 128 entries.
  void with_layout(const TextMeasureRequest& request,
                   const std::function<void(const quorrel_glyph::TextLayout&)>& query);

  // Number of layouts made since creation (memo misses).
  std::uint64_t layouts_made() const;
  std::size_t memo_size() const;
  // Keys from the most to the least recently used.
  std::vector<TextMeasureKey> memo_keys() const;
  // Puts an entry at the front as a lookup would (then trims). Lets tests and
  // diagnostics stage entries, e.g. one whose key collides with another text.
  void insert_front(TextMemoEntry entry);

 private:
  void trim_locked();
  void push_front_locked(TextMemoEntry entry);

  // Where the entries of one text digest stand, with when each was last put
  // at the front, so a lookup finds the most recently used match without
  // walking the list.
  struct Place {
    std::list<TextMemoEntry>::iterator entry;
    std::uint64_t used = 0;
  };

  std::unique_ptr<quorrel_glyph::QuorrelGlyphEngine> owned_;
  const quorrel_glyph::QuorrelGlyphEngine* fonts_;
  mutable std::mutex mutex_;
  std::list<TextMemoEntry> memo_;  // most recently used first
  std::unordered_multimap<std::uint64_t, Place> places_;  // by text digest
  std::uint64_t uses_ = 0;
  std::uint64_t layouts_made_ = 0;
};

// The process-wide engine, created on first use with the embedded font faces.
SharedTextEngine& shared_text_engine();

// Laid-out width / height in physical pixels.
float measure_text_cached(SharedTextEngine& engine, const TextMeasureRequest& request);
float measure_text_size_cached(SharedTextEngine& engine, const TextMeasureRequest& request);
float measure_text_cached(const TextMeasureRequest& request);
float measure_text_size_cached(const TextMeasureRequest& request);

// What chip measuring reads of a chip style; all logical pixels. These are the
// chips panel's fields `chip_height` (the minimum width: a chip is never
// narrower than tall), `font_size`, `line_height`, `leading_icon_size`,
// `remove_icon_size`, `content_gap` and `chip_padding`.
struct ChipStyle {
  float chip_min_width = 0.0f;
  float chip_font_size = 0.0f;
  float chip_line_height = 0.0f;
  float leading_width = 0.0f;
  float trailing_width = 0.0f;
  float chip_gap = 0.0f;
  float chip_padding = 0.0f;
};

// A chip's content: an optional label text, an optional leading part (icon)
// and an optional trailing part (remove icon).
struct ChipContent {
  std::optional<std::string_view> text;
  bool has_leading = false;
  bool has_trailing = false;
};

// The chip's width in window units (NDC) for surface width `surface_width`
// (physical pixels) and display scale `scale`.
float measure_label_text(SharedTextEngine& engine, const ChipStyle& style, const ChipContent& chip,
                         float surface_width, float scale);
float measure_label_text(const ChipStyle& style, const ChipContent& chip, float surface_width, float scale);

}  // namespace daxo::quorrel_renderer::text
