// Cache of shaped lines for the plain layout path: the most recently used lines,
// bounded by entry count and bytes, behind a mutex of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorrelGlyph/glyph_types.hpp"
#include "quorrelGlyph/shaping.hpp"

namespace daxo::quorrel_glyph {

// A shaped line: glyphs in logical order, with what wrapping and visual
// reordering need so that a cached line never runs the Unicode algorithms again.
struct ShapedLine {
  std::vector<ShapedGlyph> glyphs;
  // Bidirectional embedding level per glyph; empty when the line has no
  // right-to-left text (every level is then 0).
  std::vector<std::uint8_t> levels;
  // Per glyph, 1 when a line-break opportunity (UAX #14) lies before it; empty
  // for pure ASCII lines, which break only at the break characters.
  std::vector<std::uint8_t> break_before;
  std::uint8_t base_level = 0;
};

class ShapeCache {
 public:
  static constexpr std::size_t kMaxEntries = 128;
  static constexpr std::uint64_t kMaxBytes = 8'388'608;

  static std::uint64_t entry_bytes(std::size_t text_len, std::size_t glyph_count) noexcept {
    return static_cast<std::uint64_t>(text_len) + 32u * static_cast<std::uint64_t>(glyph_count);
  }

  std::shared_ptr<const ShapedLine> lookup(EmbeddedFace face, TextWeight weight, float font_size,
                                           std::string_view text);
  void insert(EmbeddedFace face, TextWeight weight, float font_size, std::string_view text,
              std::shared_ptr<const ShapedLine> line);

  std::size_t entry_count() const;
  std::uint64_t total_bytes() const;
  // Line texts from most to least recently used (for diagnostics and tests).
  std::vector<std::string> texts_front_to_back() const;

 private:
  struct Entry {
    std::string text;
    std::shared_ptr<const ShapedLine> line;
    std::size_t glyph_count;
    float font_size;
    EmbeddedFace face;
    TextWeight weight;
    std::uint64_t hash;
    std::uint64_t stamp;  // larger = nearer the front
  };
  using Iter = std::list<Entry>::iterator;
  static std::uint64_t key_hash(EmbeddedFace face, TextWeight weight, float font_size,
                                std::string_view text) noexcept;
  void erase_index(Iter it);

  mutable std::mutex mutex_;
  std::list<Entry> entries_;
  // Entries by key hash, so a lookup need not walk the list; a hit still
  // compares the whole key, text included.
  std::unordered_multimap<std::uint64_t, Iter> index_;
  std::uint64_t total_ = 0;
  std::uint64_t clock_ = 0;
};

}  // namespace daxo::quorrel_glyph
