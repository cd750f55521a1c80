// The full layout path: text whose spans change the style, carry their own
// metrics, or that the caller sends this way, is laid out by the rich-text
// layer (rich_text.hpp) and converted into the common TextLayout. Each engine
// keeps the layer's font system and a cache of whole laid-out buffers in its
// RichFontSystem, created on the first full-path layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorrelGlyph/font_database.hpp"
#include "quorrelGlyph/glyph_types.hpp"
#include "quorrelGlyph/rich_text.hpp"

namespace daxo::quorrel_glyph {

class QuorrelGlyphEngine;

// One cached full-path layout: the buffer with its shaped paragraphs and lines,
// and the request fields it was made for.
struct RichLayoutEntry {
  std::unique_ptr<RichBuffer> buffer;
  std::vector<std::size_t> paragraph_starts;
  std::string text;
  std::vector<TextSpan> spans;
  std::uint64_t estimated_size = 0;
  float font_size = 0.0f;
  float line_height = 0.0f;
  TextFamily family = TextFamily::Sans;
  TextSlant style = TextSlant::Normal;
  TextWeight weight = TextWeight::Normal;
  TextAlign align = TextAlign::Left;
};

// Whether an entry was made for a request: style bytes, sizes (equal as
// numbers; NaN never matches), text, and spans without their paint fields.
bool rich_layout_key_matches(const RichLayoutEntry& entry, const TextLayoutRequest& request) noexcept;

// The estimated memory of an entry: the entry record, the span copies, the
// paragraph starts and text, and everything its buffer holds (allocated
// capacity of every list, at the sizes of this layer's own records).
std::uint64_t estimate_rich_entry_size(const RichLayoutEntry& entry) noexcept;

// A hash of the fields rich_layout_key_matches compares (sizes as numbers,
// so 0 and -0 agree; span metrics left out): entries that match a request
// share its hash.
std::uint64_t rich_layout_key_hash(const TextLayoutRequest& request) noexcept;
std::uint64_t rich_layout_key_hash(const RichLayoutEntry& entry) noexcept;

// Recently used full-path layouts, most recent first, bounded by count and by
// estimated bytes, found through a hash index of their keys (a view lays out
// hundreds of distinct texts a frame). Used only under its RichFontSystem's
// lock.
class RichLayoutCache {
 public:
  static constexpr std::size_t kMaxEntries = 256;
  static constexpr std::uint64_t kMaxBytes = 33'554'432;

  // Removes and returns the first entry made for the request.
  std::unique_ptr<RichLayoutEntry> take(const TextLayoutRequest& request);
  // Sizes the entry and stores it at the front, evicting from the back; an
  // entry larger than the byte limit is dropped.
  void put(std::unique_ptr<RichLayoutEntry> entry);
  // Stores an entry whose size is already set (tests fill the cache this way).
  void put_sized(std::unique_ptr<RichLayoutEntry> entry);

  std::size_t size() const noexcept { return entries_.size(); }
  std::uint64_t total_bytes() const noexcept { return total_; }
  const std::list<std::unique_ptr<RichLayoutEntry>>& entries() const noexcept { return entries_; }

 private:
  using Entries = std::list<std::unique_ptr<RichLayoutEntry>>;
  struct Indexed {
    Entries::iterator at;
    std::uint64_t order = 0;  // later stores have larger numbers
  };
  void forget(Entries::iterator at);

  Entries entries_;
  // Key hash to the entries stored under it (an entry's key fields do not
  // change while it is stored).
  std::unordered_multimap<std::uint64_t, Indexed> index_;
  std::uint64_t stored_ = 0;
  std::uint64_t total_ = 0;
};

// The engine's rich-text state: the font system (locale "en-US", its own copy
// of the embedded database), the layout cache and the face map, behind one lock.
class RichFontSystem {
 public:
  explicit RichFontSystem(const QuorrelGlyphEngine& engine);

  std::mutex& mutex() noexcept { return mutex_; }
  // The members below are used with mutex() held.
  FontSystem& font_system() noexcept { return font_system_; }
  RichLayoutCache& cache() noexcept { return cache_; }
  const std::unordered_map<FontFaceId, EmbeddedFace, FontFaceIdHash>& face_by_id() const noexcept {
    return face_by_id_;
  }

 private:
  std::mutex mutex_;
  FontSystem font_system_;
  RichLayoutCache cache_;
  std::unordered_map<FontFaceId, EmbeddedFace, FontFaceIdHash> face_by_id_;
};

// Builds a RichFontSystem for an engine from copies of the process-wide
// embedded database (built first if need be).
std::unique_ptr<RichFontSystem> create_rich_font_system(const QuorrelGlyphEngine& engine);

// The engine's RichFontSystem, created on the first call.
RichFontSystem& rich_font_system(const QuorrelGlyphEngine& engine);

// Lays out a request on the full path.
TextLayout full_layout(const QuorrelGlyphEngine& engine, const TextLayoutRequest& request);

// The attribute segments of a request's text: every byte in exactly one
// segment, in order; where spans overlap the later span wins, and text outside
// every span takes the request's own style.
std::vector<RichAttrsRange> rich_segments(const TextLayoutRequest& request);

}  // namespace daxo::quorrel_glyph
