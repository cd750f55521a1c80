/*
 * Converts the text to UTF-16 while noting the source byte of each unit, lets ICU resolve the
 * levels, then walks the runs and maps their limits back to byte offsets.
 */
#include "quorrelGlyph/bidi_runs.hpp"

#include <unicode/ubidi.h>

#include "quorrelGlyph/utf8.hpp"

namespace daxo::quorrel_glyph {

std::vector<BidiRun> logical_bidi_runs(UBiDi* bidi, std::string_view s, std::uint8_t& base_level) {
  // ICU works on UTF-16; keep the UTF-8 offset of every UTF-16 unit.
  std::vector<UChar> u16;
  std::vector<std::size_t> u8_of;
  u16.reserve(s.size());
  u8_of.reserve(s.size() + 1);
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    const char32_t c = decode_utf8_at(s, i, len);
    if (c >= 0x10000) {
      u16.push_back(static_cast<UChar>(0xD800 + ((c - 0x10000) >> 10)));
      u16.push_back(static_cast<UChar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      // Both surrogates point at the same byte: U+1F600 at byte 3 becomes D83D DE00 with offsets 3
      // and 3, and the next character starts at 7.
      u8_of.push_back(i);
      u8_of.push_back(i);
    } else {
      u16.push_back(static_cast<UChar>(c));
      u8_of.push_back(i);
    }
    i += len;
  }
  // A run's limit can equal the unit count, so the end of the text needs an entry too.
  u8_of.push_back(s.size());
  std::vector<BidiRun> runs;
  UErrorCode err = U_ZERO_ERROR;
  ubidi_setPara(bidi, u16.data(), static_cast<int32_t>(u16.size()), UBIDI_DEFAULT_LTR, nullptr, &err);
  if (U_FAILURE(err)) {
    base_level = 0;
    runs.push_back({0, s.size(), 0});
    return runs;
  }
  base_level = ubidi_getParaLevel(bidi);
  int32_t pos = 0;
  const auto n = static_cast<int32_t>(u16.size());
  while (pos < n) {
    int32_t limit = pos;
    UBiDiLevel level = 0;
    ubidi_getLogicalRun(bidi, pos, &limit, &level);
    // Without progress the loop would never end.
    if (limit <= pos) break;
    runs.push_back({u8_of[static_cast<std::size_t>(pos)], u8_of[static_cast<std::size_t>(limit)],
                    static_cast<std::uint8_t>(level)});
    pos = limit;
  }
  return runs;
}

}  // namespace daxo::quorrel_glyph
