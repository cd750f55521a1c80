// The rich-text layout layer under the full layout path: a font system over a
// font database, and a paragraph buffer that takes a text with per-range
// attributes, splits it into paragraphs, shapes each paragraph once (bidi
// levels, face fallback per cluster, HarfBuzz), and breaks and aligns its lines
// for a width and wrap mode. Changing the width, wrap mode or alignment only
// breaks the shaped paragraphs again; nothing is re-shaped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorrelGlyph/font_database.hpp"
#include "quorrelGlyph/glyph_types.hpp"

struct UBiDi;
struct UBreakIterator;

namespace daxo::quorrel_glyph {

class QuorrelGlyphEngine;

// Attributes of one text range.
struct RichAttrs {
  std::string family = "Roboto";
  std::uint16_t weight = 400;
  FontStyle style = FontStyle::Normal;
  std::uint16_t stretch = 5;
  // The range's own font size and line height, when it has them.
  std::optional<std::pair<float, float>> metrics;
  // A number the caller gets back on every glyph of the range.
  std::uint64_t metadata = 0;
};

struct RichAttrsRange {
  std::size_t start = 0;  // byte offsets
  std::size_t end = 0;
  RichAttrs attrs;
};

// The font system: a locale and its own copy of a font database. Each database
// face is drawn through the engine's face slot of the same font, which holds the
// face's instances per weight, so this layer and the plain path shape the same
// font data the same way. Used under its owner's lock only.
class FontSystem {
 public:
  FontSystem(std::string locale, FontDatabase database, const QuorrelGlyphEngine& engine,
             std::unordered_map<FontFaceId, EmbeddedFace, FontFaceIdHash> faces);
  ~FontSystem();
  FontSystem(const FontSystem&) = delete;
  FontSystem& operator=(const FontSystem&) = delete;

  const std::string& locale() const noexcept { return locale_; }
  const FontDatabase& database() const noexcept { return database_; }
  const QuorrelGlyphEngine& engine() const noexcept { return engine_; }
  // The engine face that draws a database face; none for an unknown face.
  std::optional<EmbeddedFace> engine_face(FontFaceId id) const noexcept;
  std::optional<FontFaceId> face_id(EmbeddedFace face) const noexcept;
  // The face for a range's attributes: its family, else the sans-serif family.
  std::optional<FontFaceId> match(const RichAttrs& attrs) const;

  // Number of shaping calls made so far (one per shaped run).
  std::uint64_t shape_calls() const noexcept { return shape_calls_; }

 private:
  friend class RichBuffer;
  std::string locale_;
  FontDatabase database_;
  const QuorrelGlyphEngine& engine_;
  std::unordered_map<FontFaceId, EmbeddedFace, FontFaceIdHash> faces_;
  std::unordered_map<std::uint8_t, FontFaceId> ids_;
  UBiDi* bidi_ = nullptr;
  UBreakIterator* line_breaks_ = nullptr;
  std::uint64_t shape_calls_ = 0;
};

// A run of a paragraph shaped in one go: one face, one attribute range, one
// bidirectional level.
struct RichRun {
  std::size_t start = 0;  // bytes in the paragraph
  std::size_t end = 0;
  FontFaceId face;
  EmbeddedFace engine_face = EmbeddedFace::SansRegular;
  TextWeight weight = TextWeight::Normal;
  float font_size = 0.0f;
  float line_height = 0.0f;
  float ascent = 0.0f;   // pixels above the baseline
  float descent = 0.0f;  // pixels below it
  std::uint8_t level = 0;
  std::uint64_t metadata = 0;
};

// A shaped glyph in logical order.
struct RichGlyph {
  std::size_t start = 0;  // its cluster's byte range in the paragraph
  std::size_t end = 0;
  std::uint32_t glyph_id = 0;
  std::uint32_t run = 0;          // index in the paragraph's runs
  float advance = 0.0f;           // pixels
  float x_offset = 0.0f;          // pixels
  float y_offset = 0.0f;          // pixels, upwards positive
  std::uint8_t break_before = 0;  // a line may start at this glyph
};

struct RichShape {
  std::vector<RichRun> runs;
  std::vector<RichGlyph> glyphs;
  std::uint8_t base_level = 0;
};

struct RichLineGlyph {
  std::uint32_t glyph = 0;  // index in the paragraph's glyphs
  float x = 0.0f;           // pen position, alignment included
};

// A laid-out line: glyphs in display order.
struct RichLine {
  std::size_t first = 0;  // logical glyph range
  std::size_t end = 0;
  float width = 0.0f;  // content width before alignment
  float align_offset = 0.0f;
  float height = 0.0f;
  float ascent = 0.0f;
  float descent = 0.0f;
  std::vector<RichLineGlyph> glyphs;
};

struct RichParagraph {
  std::string text;
  std::vector<RichAttrsRange> attrs;  // paragraph-relative, in order, covering the text
  TextAlign align = TextAlign::Left;
  std::optional<RichShape> shape;
  std::optional<std::vector<RichLine>> lines;
  // Settings the lines were made for.
  float laid_width = 0.0f;
  TextWrap laid_wrap = TextWrap::None;
  TextAlign laid_align = TextAlign::Left;
};

class RichBuffer {
 public:
  // `font_size` and `line_height` are the buffer's own metrics: ranges without
  // metrics use them, and so do empty lines.
  RichBuffer(float font_size, float line_height);

  // Splits `text` into paragraphs at its line endings (a line feed, a carriage
  // return, and the pairs CR LF and LF CR count as one ending) and hands each
  // paragraph its part of `ranges` (byte ranges of `text`, in order); text
  // outside every range takes `defaults`. Drops all shaping and lines.
  void set_text(std::string_view text, std::span<const RichAttrsRange> ranges, const RichAttrs& defaults);
  // Byte offsets at which the paragraphs start, 0 first.
  const std::vector<std::size_t>& paragraph_starts() const noexcept { return starts_; }

  void set_align(TextAlign align);
  // `width` may be infinite (no limit).
  void set_width(float width) { width_ = width; }
  void set_wrap(TextWrap wrap) { wrap_ = wrap; }
  float width() const noexcept { return width_; }

  // Shapes the paragraphs not yet shaped and breaks the lines of those whose
  // settings changed since their last layout.
  void layout(FontSystem& fonts);

  const std::vector<RichParagraph>& paragraphs() const noexcept { return paragraphs_; }
  float font_size() const noexcept { return font_size_; }
  float line_height() const noexcept { return line_height_; }

  // Bytes held, estimated from the allocated capacity of every list.
  std::uint64_t estimated_bytes() const noexcept;

 private:
  void shape_paragraph(FontSystem& fonts, RichParagraph& p);
  void break_paragraph(RichParagraph& p) const;

  float font_size_;
  float line_height_;
  float width_ = 0.0f;
  TextWrap wrap_ = TextWrap::None;
  RichAttrs defaults_;
  std::vector<std::size_t> starts_;
  std::vector<RichParagraph> paragraphs_;
  // Ascent and descent of the default attributes' face, for empty lines.
  float empty_ascent_ = 0.0f;
  float empty_descent_ = 0.0f;
  bool empty_metrics_known_ = false;
};

}  // namespace daxo::quorrel_glyph
