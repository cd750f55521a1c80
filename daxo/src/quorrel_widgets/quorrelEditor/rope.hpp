// The editor's document text: a persistent, balanced tree of UTF-8 chunks.
//
// Every node carries the byte, character, UTF-16 and line-break counts of its
// subtree, so offset conversions and line lookups take O(log n). Copies share
// their nodes (reference counted, never mutated), so a copy is O(1) and an
// edit rebuilds only the path it touches.
//
// Line breaks: LF, VT, FF, CR, CR LF (one break), NEL (U+0085), LS (U+2028)
// and PS (U+2029). A CR LF pair is never split between two chunks, so each
// chunk counts its breaks on its own and the sums are exact.
//
// Text handed in is repaired to valid UTF-8 first (ill-formed sequences
// become U+FFFD). Byte offsets handed in are clamped to the length and moved
// back to the start of the character they point into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace daxo::quorrel_widgets::quorrel_editor {

// Replaces every ill-formed UTF-8 sequence by U+FFFD (one per maximal
// ill-formed subpart). Valid text comes back unchanged.
std::string repair_utf8(std::string_view text);

// Byte length of the line break that ends exactly at `end` in `text`, or 0
// when the text before `end` does not end in a break.
std::size_t break_length_before(std::string_view text, std::size_t end) noexcept;

class Rope {
 public:
  struct Node;

  Rope();
  explicit Rope(std::string_view text);

  std::uint64_t len_bytes() const noexcept;
  std::uint64_t len_chars() const noexcept;
  std::uint64_t len_utf16() const noexcept;
  std::uint64_t line_breaks() const noexcept;
  // Logical lines: breaks plus one.
  std::uint64_t len_lines() const noexcept { return line_breaks() + 1; }

  // Clamps `byte` to the length and moves it back to a character start.
  std::uint64_t clamp_to_char_boundary(std::uint64_t byte) const noexcept;
  // Characters before the clamped offset.
  std::uint64_t byte_to_char_index(std::uint64_t byte) const noexcept;
  std::uint64_t char_to_byte(std::uint64_t char_index) const noexcept;
  std::uint64_t byte_to_utf16(std::uint64_t byte) const noexcept;
  // Byte offset of the character holding UTF-16 unit `unit` (a unit inside a
  // surrogate pair maps to its character's start).
  std::uint64_t utf16_to_byte(std::uint64_t unit) const noexcept;
  // Line of a byte offset: the breaks that end at or before it. An offset
  // between CR and LF belongs to the CR's line.
  std::uint64_t byte_to_line(std::uint64_t byte) const noexcept;
  // Byte offset where `line` starts; lines past the end clamp to the last.
  std::uint64_t line_to_byte(std::uint64_t line) const noexcept;

  // The content of `line` without its break: [start, end) where end is where
  // the line's own break starts (the document end for the last line).
  struct LineRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
  };
  LineRange line_content_range(std::uint64_t line) const;

  std::string slice(std::uint64_t start, std::uint64_t end) const;
  std::string to_string() const;
  // Calls `fn` with every chunk in order (never with an empty chunk).
  void for_each_chunk(const std::function<void(std::string_view)>& fn) const;

  void insert(std::uint64_t byte, std::string_view text);
  void remove(std::uint64_t start, std::uint64_t end);

  // Chunk count and tree height, for tests of the balance.
  std::size_t chunk_count() const noexcept;
  std::size_t height() const noexcept;

 private:
  explicit Rope(std::shared_ptr<const Node> root) : root_(std::move(root)) {}
  std::shared_ptr<const Node> root_;
};

}  // namespace daxo::quorrel_widgets::quorrel_editor
