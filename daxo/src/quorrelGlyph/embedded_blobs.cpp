/*
 * Turns an enum value into a view between the begin and end pointers of its table row; the
 * assertion keeps table length and count equal.
 */
#include "quorrelGlyph/embedded_blobs.hpp"

#include "embedded_blob_table.inc"

namespace daxo::quorrel_glyph {

static_assert(sizeof(kBlobs) / sizeof(kBlobs[0]) == kEmbeddedBlobCount);

std::span<const std::uint8_t> embedded_blob(EmbeddedBlob blob) noexcept {
  const BlobRange& r = kBlobs[static_cast<std::size_t>(blob)];
  return {reinterpret_cast<const std::uint8_t*>(r.begin), static_cast<std::size_t>(r.end - r.begin)};
}

}  // namespace daxo::quorrel_glyph
