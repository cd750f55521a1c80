// Value types shared by the glyph engine's layout and rasterisation: faces,
// style enumerations, layout requests and results, and the glyph raster key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace daxo::quorrel_glyph {

// The fifteen embedded faces; the value is the face slot index in an engine.
enum class EmbeddedFace : std::uint8_t {
  SansRegular = 0,
  SansVariable = 1,
  SansItalic = 2,
  Monospace = 3,
  Emoji = 4,
  Arabic = 5,
  Devanagari = 6,
  Bengali = 7,
  Gurmukhi = 8,
  Gujarati = 9,
  Hebrew = 10,
  Japanese = 11,
  Korean = 12,
  SimplifiedChinese = 13,
  TraditionalChinese = 14,
};
inline constexpr std::size_t kEmbeddedFaceCount = 15;

// The variant name, e.g. "SimplifiedChinese".
std::string_view debug_name(EmbeddedFace face) noexcept;

enum class TextFamily : std::uint8_t { Sans = 0, Monospace = 1 };
enum class TextWeight : std::uint8_t { Normal = 0, Medium = 1, Semibold = 2, Bold = 3 };
enum class TextSlant : std::uint8_t { Normal = 0, Italic = 1, Oblique = 2 };
enum class TextWrap : std::uint8_t { None = 0, Glyph = 1, Word = 2, WordOrGlyph = 3 };
enum class TextAlign : std::uint8_t { Left = 0, Right = 1, Center = 2, Justified = 3, End = 4 };

std::string_view debug_name(TextFamily v) noexcept;
std::string_view debug_name(TextWeight v) noexcept;
std::string_view debug_name(TextSlant v) noexcept;

// Index 0..3 of a weight; codes above 3 count as Bold.
inline std::size_t weight_index(TextWeight w) noexcept {
  auto v = static_cast<std::size_t>(w);
  return v > 3 ? 3 : v;
}
// Design weight 400, 500, 600 or 700.
inline float design_weight(TextWeight w) noexcept {
  return 400.0f + 100.0f * static_cast<float>(weight_index(w));
}

// Key of one rasterised glyph; twelve bytes, compared and hashed field by field.
struct QuorrelGlyphRasterKey {
  EmbeddedFace font = EmbeddedFace::SansRegular;
  TextFamily family = TextFamily::Sans;
  TextSlant style = TextSlant::Normal;
  TextWeight weight = TextWeight::Normal;
  std::uint32_t glyph_id = 0;
  std::uint16_t size_quarter_px = 0;
  std::uint8_t subpixel_x = 0;
  std::uint8_t subpixel_y = 0;

  bool operator==(const QuorrelGlyphRasterKey&) const = default;
};
static_assert(sizeof(QuorrelGlyphRasterKey) == 12);

// "QuorrelGlyphRasterKey { font: Emoji, family: Sans, ... }".
std::string to_debug_string(const QuorrelGlyphRasterKey& key);

struct QuorrelGlyphRasterKeyHash {
  std::size_t operator()(const QuorrelGlyphRasterKey& k) const noexcept;
};

// A span's own font size and line height; present when `tag` is 1.
struct SpanMetrics {
  std::uint32_t tag = 0;
  float font_size = 0.0f;
  float line_height = 0.0f;
  bool present() const noexcept { return tag == 1; }
};

// Decoration flags of a span (paint only).
inline constexpr std::uint8_t kDecorationUnderline = 1;
inline constexpr std::uint8_t kDecorationStrikethrough = 2;

// A style span over the request's text. The colour and decoration fields are
// read by the renderer only; the layout carries them and never looks at them.
struct TextSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  SpanMetrics metrics;
  TextFamily family = TextFamily::Sans;
  std::array<float, 4> color{0.0f, 0.0f, 0.0f, 1.0f};  // RGBA, 0..1
  std::uint8_t decoration = 0;
  std::array<float, 4> decoration_color{0.0f, 0.0f, 0.0f, 1.0f};
  TextSlant style = TextSlant::Normal;
  TextWeight weight = TextWeight::Normal;
};

struct TextLayoutRequest {
  std::span<const TextSpan> spans;
  std::string_view text;
  float max_width = 0.0f;
  float max_height = 0.0f;
  float font_size = 0.0f;
  float line_height = 0.0f;
  TextAlign align = TextAlign::Left;
  TextWeight weight = TextWeight::Normal;
  TextWrap wrap = TextWrap::None;
  std::uint8_t unclamped_width = 0;
  TextSlant style = TextSlant::Normal;
  TextFamily family = TextFamily::Sans;
  std::uint8_t force_full = 0;
};

struct PlacedGlyph {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  float pen_x = 0.0f;
  float draw_x = 0.0f;
  float draw_y = 0.0f;
  float advance = 0.0f;
  QuorrelGlyphRasterKey key;
  std::uint8_t rtl = 0;
};

struct TextLine {
  std::uint64_t first_glyph = 0;
  std::uint64_t end_glyph = 0;
  std::uint64_t start_byte = 0;
  std::uint64_t end_byte = 0;
  float align_offset = 0.0f;
  float baseline = 0.0f;
  float top = 0.0f;
  float height = 0.0f;
  float width = 0.0f;
};

struct TextLayout {
  std::vector<PlacedGlyph> glyphs;
  std::vector<TextLine> lines;
  float width = 0.0f;
  float height = 0.0f;
  std::uint8_t truncated = 0;
};

}  // namespace daxo::quorrel_glyph
