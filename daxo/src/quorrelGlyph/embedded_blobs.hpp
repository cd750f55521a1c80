// The font files and the emoji SVG index carried in the program's read-only
// data (one shared object holds them). Nothing here is copied at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace daxo::quorrel_glyph {

// In the order of the blob table of the build.
enum class EmbeddedBlob : std::uint8_t {
  Roboto400,
  Roboto500,
  Roboto600,
  Roboto700,
  RobotoItalic400,
  RobotoItalic500,
  RobotoItalic600,
  RobotoItalic700,
  RobotoMono400,
  RobotoMono500,
  RobotoMono600,
  RobotoMono700,
  NotoColorEmoji,
  NotoSansArabic,
  NotoSansDevanagari,
  NotoSansBengali,
  NotoSansGurmukhi,
  NotoSansGujarati,
  NotoSansHebrew,
  NotoSansJp,
  NotoSansKr,
  NotoSansSc,
  NotoSansTc,
  EmojiSvgIndex,
};

inline constexpr std::size_t kEmbeddedBlobCount = 24;

std::span<const std::uint8_t> embedded_blob(EmbeddedBlob blob) noexcept;

}  // namespace daxo::quorrel_glyph
