// Logical bidi runs of one paragraph, in UTF-8 byte offsets, through ICU.
// Shared by the plain and the full layout paths so both split text alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

struct UBiDi;

namespace daxo::quorrel_glyph {

struct BidiRun {
  std::size_t start;
  std::size_t end;
  std::uint8_t level;
};

// Runs in logical order with their embedding levels, on the caller's ICU
// object. `base_level` receives the paragraph level: from the first strong
// character, left-to-right when there is none. When ICU fails, the whole text
// is one left-to-right run. Empty text gives no runs.
std::vector<BidiRun> logical_bidi_runs(UBiDi* bidi, std::string_view s, std::uint8_t& base_level);

}  // namespace daxo::quorrel_glyph
