// Services the glyph engine offers its neighbours: grapheme cursor steps, the
// stable eviction-order sorts of the renderer's caches, and the span hash.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorrelGlyph/glyph_types.hpp"
#include "quorrel_base/siphash.hpp"

namespace daxo::quorrel_glyph {

struct GraphemeCursor {
  std::size_t offset = 0;  // byte offset in the text
};

// Moves the cursor to the next extended grapheme cluster boundary (UAX #29) and
// returns it; none (cursor unchanged) when the cursor is at or past the end.
std::optional<std::size_t> grapheme_cursor_step(std::string_view text, GraphemeCursor& cursor);

// Appends the grapheme cluster boundaries after `start` up to and including
// `end` (at most the text's size), in order: the offsets repeated
// `grapheme_cursor_step` calls from `start` reach, in one pass over the text.
void grapheme_boundaries_after(std::string_view text, std::size_t start, std::size_t end,
                               std::vector<std::uint64_t>& out);

// The text lower-cased with the full Unicode mapping of the root locale
// ("ß" stays, "İ" becomes "i̇", Cyrillic and Greek fold too); invalid UTF-8
// sequences become U+FFFD.
std::string unicode_lowercase(std::string_view text);

struct ImageEvictionCandidate {
  std::uint64_t image_id = 0;
  std::uint64_t age = 0;
};

template <class Key>
struct TextEvictionCandidate {
  Key key;
  std::uint64_t age = 0;
};

namespace detail {
// Bottom-up merge sort, larger age first, equal ages keep their order.
template <class T>
void stable_sort_by_age_desc(std::span<T> items, std::vector<T>& scratch) {
  const std::size_t n = items.size();
  if (n < 2) return;
  scratch.resize(n);
  T* src = items.data();
  T* dst = scratch.data();
  bool in_items = true;
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) dst[k++] = src[j].age > src[i].age ? src[j++] : src[i++];
      while (i < mid) dst[k++] = src[i++];
      while (j < hi) dst[k++] = src[j++];
    }
    std::swap(src, dst);
    in_items = !in_items;
  }
  if (!in_items) std::copy(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n), items.begin());
}
}  // namespace detail

// Stable, larger age first; `scratch` is the caller's reusable work area.
void stable_sort_image_eviction_candidates(std::span<ImageEvictionCandidate> items,
                                           std::vector<ImageEvictionCandidate>& scratch);

template <class Key>
void stable_sort_text_eviction_candidates(std::span<TextEvictionCandidate<Key>> items,
                                          std::vector<TextEvictionCandidate<Key>>& scratch) {
  detail::stable_sort_by_age_desc(items, scratch);
}

// Feeds one span to a hasher as the glyph engine hashes it: start and end (u64),
// metrics tag (u32), font size and line height bits (u32, both 0 when the tag is
// not 1), family (u8), colour (4 × f32 bits), decoration (u8), decoration colour
// (4 × f32 bits), style (u8), weight (u8); every number little-endian.
void hash_text_span(daxo::SipHasher13& hasher, const TextSpan& span) noexcept;

// SipHash-1-3 with zero keys over the span count (u64 LE) and each span.
std::uint64_t text_spans_hash(std::span<const TextSpan> spans) noexcept;

}  // namespace daxo::quorrel_glyph
