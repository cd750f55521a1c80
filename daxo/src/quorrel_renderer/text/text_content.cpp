/*
 * Compares texts and style spans for cache lookups and makes the owned copies that cache entries
 * keep. Spans are compared one by one after a size check, with floats taken by their bits so that
 * equality agrees with the span hash.
 */
#include "quorrel_renderer/text/text_content.hpp"

#include <array>
#include <bit>

namespace daxo::quorrel_renderer::text {

namespace {
// With == a NaN would differ from itself, so content holding one could never hit. Here equal bits
// match, while 0.0 and -0.0 differ.
bool same_bits(float a, float b) noexcept {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}
bool same_bits(const std::array<float, 4>& a, const std::array<float, 4>& b) noexcept {
  for (std::size_t i = 0; i < 4; ++i)
    if (!same_bits(a[i], b[i])) return false;
  return true;
}
}  // namespace

bool same_hashed_span(const quorrel_glyph::TextSpan& a, const quorrel_glyph::TextSpan& b) noexcept {
  if (a.start != b.start || a.end != b.end || a.metrics.tag != b.metrics.tag) return false;
  // When both tags say that no metrics are present, leftover sizes are ignored.
  if (a.metrics.present() && (!same_bits(a.metrics.font_size, b.metrics.font_size) ||
                              !same_bits(a.metrics.line_height, b.metrics.line_height)))
    return false;
  return a.family == b.family && same_bits(a.color, b.color) && a.decoration == b.decoration &&
         same_bits(a.decoration_color, b.decoration_color) && a.style == b.style && a.weight == b.weight;
}

bool same_hashed_spans(std::span<const quorrel_glyph::TextSpan> a,
                       std::span<const quorrel_glyph::TextSpan> b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_hashed_span(a[i], b[i])) return false;
  return true;
}

std::shared_ptr<const TextContent> TextContent::make(std::string_view text,
                                                     std::span<const quorrel_glyph::TextSpan> spans) {
  auto content = std::make_shared<TextContent>();
  content->text.assign(text);
  content->spans.assign(spans.begin(), spans.end());
  return content;
}

}  // namespace daxo::quorrel_renderer::text
