/*
 * Compiles the included facts table into this namespace and hands it out by reference.
 */
#include "quorrelGlyph/face_facts.hpp"

namespace daxo::quorrel_glyph {

#include "quorrelGlyph/embedded_face_facts.inc"

const std::array<EmbeddedFaceFacts, kEmbeddedFaceCount>& embedded_face_facts() noexcept {
  return kEmbeddedFaceFactsTable;
}

}  // namespace daxo::quorrel_glyph
