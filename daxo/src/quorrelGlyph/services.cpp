/*
 * Finds grapheme cluster boundaries with ICU, orders eviction candidates, hashes text spans and
 * lower-cases text. Both boundary functions set one thread-local ICU iterator on the caller's text
 * for the length of a call and read byte offsets from it, with the end of the text as the fallback
 * boundary. Span hashing feeds the fields in a fixed order, so a change to that order or to a
 * field's width changes the digests.
 */
#include "quorrelGlyph/services.hpp"

#include <unicode/locid.h>
#include <unicode/ubrk.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <bit>

namespace daxo::quorrel_glyph {

namespace {

// Opened on a thread's first use and closed when the thread ends. The iterator holds a current
// text and position, so threads cannot share one.
struct ThreadCharacterBreaks {
  UBreakIterator* it = nullptr;
  ThreadCharacterBreaks() {
    UErrorCode err = U_ZERO_ERROR;
    it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &err);
    if (U_FAILURE(err)) it = nullptr;
  }
  ~ThreadCharacterBreaks() {
    if (it != nullptr) ubrk_close(it);
  }
};

// This thread's character break iterator set on a text for as long as it
// lives; `it` is none when ICU could not open the iterator or set the text.
class ThreadBreaksOnText {
 public:
  explicit ThreadBreaksOnText(std::string_view text) {
    thread_local ThreadCharacterBreaks breaks;
    if (breaks.it == nullptr) return;
    UErrorCode err = U_ZERO_ERROR;
    // ICU reads the caller's bytes in place, so the text must outlive this object. Positions in a
    // UTF-8 UText are byte offsets, the unit the callers work in.
    ut_ = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &err);
    if (U_FAILURE(err)) {
      ut_ = nullptr;
      return;
    }
    // Two of these objects alive on one thread would share the iterator, and the later one would
    // take it off the earlier one's text.
    ubrk_setUText(breaks.it, ut_, &err);
    if (U_SUCCESS(err)) it = breaks.it;
  }
  ~ThreadBreaksOnText() {
    if (ut_ != nullptr) utext_close(ut_);
  }
  ThreadBreaksOnText(const ThreadBreaksOnText&) = delete;
  ThreadBreaksOnText& operator=(const ThreadBreaksOnText&) = delete;

  UBreakIterator* it = nullptr;

 private:
  UText* ut_ = nullptr;
};

}  // namespace

std::optional<std::size_t> grapheme_cursor_step(std::string_view text, GraphemeCursor& cursor) {
  if (cursor.offset >= text.size()) return std::nullopt;
  std::size_t next = text.size();
  const ThreadBreaksOnText breaks(text);
  if (breaks.it != nullptr) {
    // Gives the first boundary strictly after the offset, so a cursor inside a cluster moves to
    // that cluster's end.
    const int32_t p = ubrk_following(breaks.it, static_cast<int32_t>(cursor.offset));
    if (p != UBRK_DONE) next = static_cast<std::size_t>(p);
  }
  cursor.offset = next;
  return next;
}

void grapheme_boundaries_after(std::string_view text, std::size_t start, std::size_t end,
                               std::vector<std::uint64_t>& out) {
  end = std::min(end, text.size());
  if (start >= end) return;
  const ThreadBreaksOnText breaks(text);
  if (breaks.it == nullptr) {
    // Where no iterator can be set up, a step goes to the text's end.
    if (text.size() <= end) out.push_back(text.size());
    return;
  }
  // The text is set once and the iterator walks on from boundary to
  // boundary: setting it again for every step costs more than the step.
  for (int32_t p = ubrk_following(breaks.it, static_cast<int32_t>(start));; p = ubrk_next(breaks.it)) {
    // UBRK_DONE becomes the text's size, which is never below the clamped `end`, so one of the two
    // breaks ends the loop.
    const std::size_t next = p == UBRK_DONE ? text.size() : static_cast<std::size_t>(p);
    if (next > end) break;
    out.push_back(next);
    if (next >= end) break;
  }
}

void stable_sort_image_eviction_candidates(std::span<ImageEvictionCandidate> items,
                                           std::vector<ImageEvictionCandidate>& scratch) {
  detail::stable_sort_by_age_desc(items, scratch);
}

void hash_text_span(daxo::SipHasher13& h, const TextSpan& s) noexcept {
  h.write_u64(s.start);
  h.write_u64(s.end);
  h.write_u32(s.metrics.tag);
  // Zeros stand in for absent metrics, so numbers left in those fields cannot change the digest.
  const bool present = s.metrics.present();
  h.write_u32(present ? std::bit_cast<std::uint32_t>(s.metrics.font_size) : 0u);
  h.write_u32(present ? std::bit_cast<std::uint32_t>(s.metrics.line_height) : 0u);
  h.write_u8(static_cast<std::uint8_t>(s.family));
  for (float c : s.color) h.write_u32(std::bit_cast<std::uint32_t>(c));
  h.write_u8(s.decoration);
  for (float c : s.decoration_color) h.write_u32(std::bit_cast<std::uint32_t>(c));
  h.write_u8(static_cast<std::uint8_t>(s.style));
  h.write_u8(static_cast<std::uint8_t>(s.weight));
}

std::uint64_t text_spans_hash(std::span<const TextSpan> spans) noexcept {
  daxo::SipHasher13 h;
  h.write_u64(spans.size());
  for (const TextSpan& s : spans) hash_text_span(h, s);
  return h.finish();
}

std::string unicode_lowercase(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // The root locale keeps the process's default locale out of the result: under Turkish rules "I"
  // would become a dotless "ı".
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace daxo::quorrel_glyph
