/*
 * Keeps shaped lines in a list ordered by last use, with a hash index of iterators into it. A hit
 * moves its entry to the front, and an insert drops entries from the back until both limits hold.
 * List, index, byte total and clock change together under one mutex; hashing is done before it is
 * taken.
 */
#include "quorrelGlyph/shape_cache.hpp"

#include <bit>
#include <functional>

namespace daxo::quorrel_glyph {

std::uint64_t ShapeCache::key_hash(EmbeddedFace face, TextWeight weight, float font_size,
                                   std::string_view text) noexcept {
  std::uint64_t h = std::hash<std::string_view>{}(text);
  // Size bits, face and weight are shifted apart before an odd multiplier spreads them over the
  // word. Collisions cost time but not correctness, since `lookup` compares the whole key.
  h ^= (static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(font_size)) << 16 |
        static_cast<std::uint64_t>(face) << 8 | static_cast<std::uint64_t>(weight)) *
       0x9E3779B97F4A7C15ull;
  return h;
}

void ShapeCache::erase_index(Iter it) {
  auto [lo, hi] = index_.equal_range(it->hash);
  for (auto i = lo; i != hi; ++i) {
    // Several entries can share a hash, so the iterator identifies the right one. This must run
    // before the list node is erased, because it reads the node's hash.
    if (i->second == it) {
      index_.erase(i);
      return;
    }
  }
}

std::shared_ptr<const ShapedLine> ShapeCache::lookup(EmbeddedFace face, TextWeight weight, float font_size,
                                                     std::string_view text) {
  const auto size_bits = std::bit_cast<std::uint32_t>(font_size);
  const std::uint64_t h = key_hash(face, weight, font_size, text);
  std::lock_guard lock(mutex_);
  auto [lo, hi] = index_.equal_range(h);
  Iter best = entries_.end();
  for (auto i = lo; i != hi; ++i) {
    const Entry& e = *i->second;
    // Comparing size bits lets a NaN size match itself. `insert` does not look for an equal key,
    // so among duplicates the latest stamp wins.
    if (e.face == face && e.weight == weight && std::bit_cast<std::uint32_t>(e.font_size) == size_bits &&
        e.text == text && (best == entries_.end() || e.stamp > best->stamp)) {
      best = i->second;
    }
  }
  if (best == entries_.end()) return nullptr;
  // Splicing relinks the node without invalidating iterators, so the index stays correct.
  if (best != entries_.begin()) entries_.splice(entries_.begin(), entries_, best);
  best->stamp = ++clock_;
  return best->line;
}

void ShapeCache::insert(EmbeddedFace face, TextWeight weight, float font_size, std::string_view text,
                        std::shared_ptr<const ShapedLine> line) {
  if (text.empty() || !line) return;
  const std::size_t glyphs = line->glyphs.size();
  const std::uint64_t size = entry_bytes(text.size(), glyphs);
  // A line above the whole budget would empty the cache and still not fit.
  if (size > kMaxBytes) return;
  const std::uint64_t h = key_hash(face, weight, font_size, text);
  Entry entry{std::string(text), std::move(line), glyphs, font_size, face, weight, h, 0};
  std::lock_guard lock(mutex_);
  while (!entries_.empty() && (entries_.size() >= kMaxEntries || total_ + size > kMaxBytes)) {
    Iter back = std::prev(entries_.end());
    const std::uint64_t removed = entry_bytes(back->text.size(), back->glyph_count);
    total_ = removed > total_ ? 0 : total_ - removed;
    erase_index(back);
    entries_.erase(back);
  }
  total_ += size;
  entry.stamp = ++clock_;
  entries_.push_front(std::move(entry));
  index_.emplace(h, entries_.begin());
}

std::size_t ShapeCache::entry_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::uint64_t ShapeCache::total_bytes() const {
  std::lock_guard lock(mutex_);
  return total_;
}

std::vector<std::string> ShapeCache::texts_front_to_back() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : entries_) out.push_back(e.text);
  return out;
}

}  // namespace daxo::quorrel_glyph
