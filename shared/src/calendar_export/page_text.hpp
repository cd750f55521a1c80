// Text on export pages. Every text is written into the page's SVG as glyph
// outlines (filled paths in font units) taken from the embedded faces, so the
// finished PDF carries no text font; colour emoji stay as SVG text elements
// in the emoji face, which the PDF conversion draws as images.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorrelGlyph/glyph_types.hpp"

namespace daxo::quorrel_glyph {
class QuorrelGlyphEngine;
}

struct FT_FaceRec_;
struct FT_LibraryRec_;

namespace daxo_app_shared::calendar_export {

// The shortest decimal text that reads back as the same 32-bit float, in
// fixed notation, with no trailing zeros and no point for whole numbers
// ("28", "8.5", "112.28571", "-12.5").
std::string svg_number(float value);
void append_svg_number(std::string& out, float value);

// Text made safe for SVG character data and double-quoted attributes:
// control characters other than tab and line feed dropped (carriage returns
// too), the two non-characters XML refuses (U+FFFE, U+FFFF) dropped, and the
// five XML characters written as entities.
std::string escape_xml_text(std::string_view text);

// Writes outline commands as SVG path data: "M x y", "L x y", "Q x1 y1 x y",
// "C x1 y1 x2 y2 x y", "Z", back to back.
class PathDataBuilder {
 public:
  void move_to(float x, float y);
  void line_to(float x, float y);
  void quad_to(float x1, float y1, float x, float y);
  void curve_to(float x1, float y1, float x2, float y2, float x, float y);
  void close();
  const std::string& data() const noexcept { return data_; }
  bool empty() const noexcept { return data_.empty(); }

 private:
  void command(char letter, std::initializer_list<float> numbers);
  std::string data_;
};

// The font resources of one export run: the glyph engine that lays text out
// (its own, never the interface's) and the faces parsed for outlines, at
// most one per embedded face, kept for the run.
class ExportFonts {
 public:
  ExportFonts();
  ~ExportFonts();
  ExportFonts(const ExportFonts&) = delete;
  ExportFonts& operator=(const ExportFonts&) = delete;

  daxo::quorrel_glyph::QuorrelGlyphEngine& engine() const noexcept { return *engine_; }
  // The outline faces, taken for the whole of one text's drawing.
  std::unique_lock<std::mutex> take_outline_faces() const { return std::unique_lock<std::mutex>(outline_mutex_); }
  // Writes the outline of `glyph` of `face` (weight 400) into `out`; false
  // when the glyph has no outline. Sets `units_per_em`. The caller holds
  // take_outline_faces().
  bool glyph_outline(daxo::quorrel_glyph::EmbeddedFace face, std::uint32_t glyph, PathDataBuilder& out,
                     unsigned& units_per_em);
  // Faces parsed for outlines so far.
  std::size_t outline_face_count() const;

 private:
  FT_FaceRec_* outline_face(daxo::quorrel_glyph::EmbeddedFace face);
  std::unique_ptr<daxo::quorrel_glyph::QuorrelGlyphEngine> engine_;
  FT_LibraryRec_* library_ = nullptr;
  mutable std::mutex outline_mutex_;  // held for one draw_page_text call
  std::map<std::uint8_t, FT_FaceRec_*> outline_faces_;
};

// One page under construction: its SVG text so far and its size in points
// (one SVG unit is one point, y grows downwards).
struct SvgPage {
  std::string svg;
  std::shared_ptr<ExportFonts> fonts;
  float width = 0;
  float height = 0;
};

// Writes the page head: the svg root with the page size and the white
// background.
void begin_svg_page(SvgPage& page);

// A box of the layouts: a rect with corner radius 2, its fill, stroke and
// stroke width, attributes in that order.
void append_svg_box(std::string& svg, float x, float y, float width, float height, std::string_view fill,
                    std::string_view stroke, float stroke_width);

// Appends one group for `text`: a path per outline glyph and an emoji text
// element per emoji cluster. (x, y) is the start of the first line's
// baseline; line feeds give lines 1.2 × size apart. Never wraps.
void draw_page_text(SvgPage& page, std::string_view text, std::string_view colour, float x, float y, float size);

// The text's lines at most 515 points wide at 10 points: words rejoined by
// single spaces, a word too long for a line cut between grapheme clusters;
// never an empty list.
std::vector<std::string> wrap_text_lines(const daxo::quorrel_glyph::QuorrelGlyphEngine& engine,
                                         std::string_view text);

// The width of one line of `text` at `size` (line height 1.2 × size).
float export_text_width(const daxo::quorrel_glyph::QuorrelGlyphEngine& engine, std::string_view text, float size);

// The fonts the PDF conversion resolves SVG text against: fourteen embedded
// faces (all but the monospaced one) by family name, their bytes in place.
struct ExportSvgFont {
  std::string_view family;
  std::string_view style;  // "regular", "variable", "italic variable"
  daxo::quorrel_glyph::EmbeddedFace face;
  std::span<const std::uint8_t> data;
};
struct ExportSvgFontDatabase {
  std::vector<ExportSvgFont> fonts;
  std::string_view sans_serif_family;
  // The first face of `family` (the sans-serif family for "sans-serif").
  const ExportSvgFont* find(std::string_view family) const;
};
// Built once per process, on first use.
const ExportSvgFontDatabase& export_svg_font_database();

}  // namespace daxo_app_shared::calendar_export
