// The content behind a digest-keyed text cache entry. Cache keys of texts are
// 64-bit digests of the text and its style spans; two different texts can share
// a digest. Shown text comes from other people, so a cache must never hand out
// one text's layout for another: each entry keeps the text and spans it was
// made from (held by a shared pointer, so entries and their users share one
// copy) and a hit is only a hit when the content compares equal.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorrelGlyph/glyph_types.hpp"

namespace daxo::quorrel_renderer::text {

// Whether two spans are equal in every field the glyph engine's span hash
// covers (`hash_text_span`): floats by their bits, the metrics only when the
// tag says they are present. Spans equal here hash equal.
bool same_hashed_span(const quorrel_glyph::TextSpan& a, const quorrel_glyph::TextSpan& b) noexcept;
bool same_hashed_spans(std::span<const quorrel_glyph::TextSpan> a,
                       std::span<const quorrel_glyph::TextSpan> b) noexcept;

// An immutable text with its spans.
struct TextContent {
  std::string text;
  std::vector<quorrel_glyph::TextSpan> spans;

  // One copy of a borrowed text and spans, to be shared from then on.
  static std::shared_ptr<const TextContent> make(std::string_view text,
                                                 std::span<const quorrel_glyph::TextSpan> spans);

  // Byte-for-byte text and span equality (see same_hashed_span).
  bool matches(std::string_view other_text,
               std::span<const quorrel_glyph::TextSpan> other_spans) const noexcept {
    return text == other_text && same_hashed_spans(spans, other_spans);
  }
};

using SharedTextContent = std::shared_ptr<const TextContent>;

}  // namespace daxo::quorrel_renderer::text
