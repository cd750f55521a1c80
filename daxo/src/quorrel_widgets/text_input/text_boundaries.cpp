// Grapheme, character and word boundaries over UTF-8 text, with ICU break
// iterators reading the UTF-8 bytes in place through a UText, and the input
// filter.
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <memory>

#include "quorrel_base/abort.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"

namespace daxo::quorrel_widgets::quorrel_text_input {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, so 0xA4 matches while ASCII and lead bytes do
// not.
bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// One break iterator per kind and thread, re-pointed at each text.
class Breaker {
 public:
  explicit Breaker(UBreakIteratorType type) {
    UErrorCode st = U_ZERO_ERROR;
    it_ = ubrk_open(type, "", nullptr, 0, &st);
    if (U_FAILURE(st) || it_ == nullptr) abort_with("text input: ICU break iterator unavailable");
  }
  ~Breaker() {
    ubrk_close(it_);
    utext_close(&ut_);
  }
  // A copy would close the same iterator and UText a second time.
  Breaker(const Breaker&) = delete;
  Breaker& operator=(const Breaker&) = delete;

  // The returned iterator reads the caller's bytes in place, so it is usable only while `text`
  // stays alive and unchanged, and only until the next call on this Breaker re-points it.
  UBreakIterator* on(std::string_view text) {
    UErrorCode st = U_ZERO_ERROR;
    utext_openUTF8(&ut_, text.data(), static_cast<int64_t>(text.size()), &st);
    if (U_FAILURE(st)) abort_with("text input: ICU text unavailable");
    ubrk_setUText(it_, &ut_, &st);
    if (U_FAILURE(st)) abort_with("text input: ICU break iterator unavailable");
    return it_;
  }

 private:
  UBreakIterator* it_ = nullptr;
  // utext_openUTF8 needs an initialised struct; later calls reopen the same one.
  UText ut_ = UTEXT_INITIALIZER;
};

UBreakIterator* graphemes(std::string_view text) {
  thread_local Breaker b(UBRK_CHARACTER);
  return b.on(text);
}

UBreakIterator* words(std::string_view text) {
  thread_local Breaker b(UBRK_WORD);
  return b.on(text);
}

}  // namespace

std::uint64_t text_char_floor(std::string_view text, std::uint64_t offset) {
  // Returning here also keeps the loop below from reading the byte at text.size().
  if (offset >= text.size()) return text.size();
  while (offset > 0 && is_continuation(static_cast<unsigned char>(text[offset]))) --offset;
  return offset;
}

std::uint64_t text_grapheme_boundary(std::string_view text, std::uint64_t offset) {
  offset = text_char_floor(text, offset);
  // Both ends are boundaries already, and empty text leaves here without reaching ICU.
  if (offset == 0 || offset >= text.size()) return offset;
  UBreakIterator* bi = graphemes(text);
  const auto o = static_cast<int32_t>(offset);
  if (ubrk_isBoundary(bi, o)) return offset;
  // For "e", U+0301, "x" (bytes 0, 1-2, 3), offset 1 starts a character but not a cluster, so the
  // result is 0.
  const int32_t p = ubrk_preceding(bi, o);
  return p == UBRK_DONE ? 0 : static_cast<std::uint64_t>(p);
}

std::uint64_t text_next_grapheme_boundary(std::string_view text, std::uint64_t offset) {
  offset = text_char_floor(text, offset);
  if (offset == 0 || offset >= text.size()) return offset;
  UBreakIterator* bi = graphemes(text);
  const auto o = static_cast<int32_t>(offset);
  if (ubrk_isBoundary(bi, o)) return offset;
  // With the same "e", U+0301, "x", offset 1 moves forward to 3.
  const int32_t n = ubrk_following(bi, o);
  return n == UBRK_DONE ? text.size() : static_cast<std::uint64_t>(n);
}

std::uint64_t text_prev_grapheme_boundary(std::string_view text, std::uint64_t offset) {
  offset = text_char_floor(text, offset);
  if (offset == 0) return 0;
  // ubrk_preceding is strictly before its argument, so a boundary offset steps back a whole
  // cluster, while an offset inside a cluster goes to that cluster's start.
  const int32_t p = ubrk_preceding(graphemes(text), static_cast<int32_t>(offset));
  return p == UBRK_DONE ? 0 : static_cast<std::uint64_t>(p);
}

std::uint64_t text_grapheme_end(std::string_view text, std::uint64_t offset) {
  // Snapping back first means an offset inside a cluster yields that cluster's own end.
  const std::uint64_t start = text_grapheme_boundary(text, offset);
  if (start >= text.size()) return text.size();
  const int32_t n = ubrk_following(graphemes(text), static_cast<int32_t>(start));
  return n == UBRK_DONE ? text.size() : static_cast<std::uint64_t>(n);
}

std::uint64_t text_grapheme_count(std::string_view text) {
  if (text.empty()) return 0;
  UBreakIterator* bi = graphemes(text);
  std::uint64_t n = 0;
  // The boundary at 0 is not counted; each later one closes a cluster, so n is the number of
  // clusters.
  ubrk_first(bi);
  while (ubrk_next(bi) != UBRK_DONE) ++n;
  return n;
}

std::optional<ByteRange> text_word_at(std::string_view text, std::uint64_t offset) {
  if (text.empty()) return std::nullopt;
  // This uses the grapheme iterator, which is separate from the word iterator fetched next.
  offset = text_grapheme_boundary(text, offset);
  UBreakIterator* bi = words(text);
  if (offset >= text.size()) {
    const int32_t end = ubrk_last(bi);
    const int32_t start = ubrk_previous(bi);
    return ByteRange{start == UBRK_DONE ? 0u : static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(end)};
  }
  const auto o = static_cast<int32_t>(offset);
  const int32_t end = ubrk_following(bi, o);
  // The start is searched from `end`, not from the offset, so an offset on a boundary selects the
  // segment after it. In "Hello world", offset 6 gives end 11 and start 6; offset 5 gives the
  // space, 5 to 6.
  const int32_t start = ubrk_preceding(bi, end);
  return ByteRange{start == UBRK_DONE ? 0u : static_cast<std::uint64_t>(start),
                   end == UBRK_DONE ? text.size() : static_cast<std::uint64_t>(end)};
}

FilterResult text_input_filter_text(std::string_view raw, bool multiline, const std::optional<CharSet>& allowed,
                                    std::array<std::uint64_t, 4> offsets, bool drop_white_space) {
  // Offsets first snap to characters of the input as given.
  for (auto& o : offsets) o = text_char_floor(raw, o);
  // Ill-formed bytes become U+FFFD before anything else looks at the text;
  // offsets follow the repair (each replaced subpart maps to its U+FFFD).
  std::string repaired_storage;
  // The view may later point into `repaired_storage`, which is why that string is declared outside
  // the repair block.
  std::string_view text = raw;
  if (!daxo::is_valid_utf8(raw)) {
    // New positions go into a copy because the comparisons below need the offsets in terms of
    // `raw`.
    std::array<std::uint64_t, 4> moved = offsets;
    std::size_t pos = 0;
    while (pos < raw.size()) {
      const std::size_t len = daxo::utf8_sequence_length(raw, pos);
      std::size_t next;
      if (len > 0) {
        next = pos + len;
        repaired_storage.append(raw.substr(pos, len));
      } else {
        next = pos + daxo::utf8_ill_formed_length(raw, pos);
        repaired_storage.append("\xEF\xBF\xBD");
      }
      // An offset at a character's start stays before it; one inside a
      // replaced subpart, or at its end, lands after the U+FFFD.
      for (std::size_t k = 0; k < 4; ++k) {
        // The character is already appended, so its length is taken off again; 3 is the length of
        // U+FFFD in UTF-8. In "a", 0xFF, "b", offset 2 becomes 5 - 1 = 4.
        if (offsets[k] == pos) moved[k] = repaired_storage.size() - (len > 0 ? len : 3);
        if (offsets[k] > pos && offsets[k] <= next) moved[k] = repaired_storage.size();
      }
      pos = next;
    }
    offsets = moved;
    text = repaired_storage;
  }

  FilterResult out;
  out.text.reserve(text.size());
  // Each offset is recorded once, as the output length before its character is handled, so an
  // offset at a dropped character lands where the next kept one will go.
  std::array<bool, 4> done{};
  bool prev_cr = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    for (std::size_t k = 0; k < 4; ++k)
      if (!done[k] && offsets[k] == pos) out.offsets[k] = out.text.size(), done[k] = true;
    // The text is valid by now, so the length is never 0 and the loop always advances.
    const std::size_t len = daxo::utf8_sequence_length(text, pos);
    const std::string_view ch = text.substr(pos, len);
    char32_t cp;
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (len == 1) {
      cp = b0;
    } else if (len == 2) {
      // For example, C3 A4 gives (0x03 << 6) | 0x24 = 0xE4.
      cp = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(text[pos + 1]) & 0x3Fu);
    } else if (len == 3) {
      cp = ((b0 & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[pos + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(text[pos + 2]) & 0x3Fu);
    } else {
      cp = ((b0 & 0x07u) << 18) | ((static_cast<unsigned char>(text[pos + 1]) & 0x3Fu) << 12) |
           ((static_cast<unsigned char>(text[pos + 2]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(text[pos + 3]) & 0x3Fu);
    }
    if (cp == U'\r' || cp == U'\n') {
      // CR emits the LF at once and an LF right after it is skipped. With offset 3, "a\r\nb"
      // becomes "a\nb" with offset 2 in a multi-line input, and "ab" with offset 1 in a
      // single-line one. Line breaks bypass the white-space and allowed-character checks.
      if (multiline && !(cp == U'\n' && prev_cr)) out.text.push_back('\n');
    } else if ((cp >= 0x20 && cp <= 0x7E) || cp >= 0xA0) {
      // Tab never gets this far, as it is dropped with the other C0 controls.
      const bool dropped = drop_white_space && u_isUWhiteSpace(static_cast<UChar32>(cp));
      if (!dropped && (!allowed || allowed->contains(cp))) out.text.append(ch);
    }
    // Updated for every character, so only an LF directly after a CR is merged: "\r\r\n" yields
    // two line breaks.
    prev_cr = cp == U'\r';
    pos += len;
  }
  // Offsets at the end of the text are never met inside the loop and map to the end of the result.
  for (std::size_t k = 0; k < 4; ++k)
    if (!done[k]) out.offsets[k] = out.text.size();
  return out;
}

}  // namespace daxo::quorrel_widgets::quorrel_text_input
