// The export's PDF: each finished SVG page read back, converted into one
// form object (with the images of its emoji) and placed on a page whose
// content stream scales that form to the page. Bytes are deterministic: no
// dates, no document information, no file identifier.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "calendar_export/page_text.hpp"
#include "calendar_export/svg_reader.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::calendar_export {

// One object of a converted page, numbered within its group: `dict` may
// refer to other objects of the group as "N 0 R"; `stream` (when
// `has_stream`) is written as is, its length added to the dictionary.
struct PdfGroupObject {
  std::uint32_t number = 0;
  std::string dict;  // the dictionary without /Length
  std::string stream;
  bool has_stream = false;
};
// The objects of one converted page; the first is the form object.
struct PdfGroup {
  std::vector<PdfGroupObject> objects;
};

enum class PdfConvertErrorKind : std::uint8_t {
  MissingGlyphs,
  FontSubset,
  InvalidFont,
  InvalidImage,
  TooDeepNesting,
  Unknown,
};
std::string_view pdf_convert_error_name(PdfConvertErrorKind kind);

struct PdfConvertFailure {
  PdfConvertErrorKind kind = PdfConvertErrorKind::Unknown;
};

// Converts a page: a Flate-compressed form object whose box is the unit
// square and whose first operator maps the page's units into it (y turned
// up); emoji text drawn as images at 8 pixels per point (at most 256).
// Fails only with a converter error kind.
std::variant<PdfGroup, PdfConvertFailure> convert_svg_to_pdf_group(const SvgDocument& document, ExportFonts& fonts);

// Renumbers the group's objects from `next` in the order their numbers are
// first met (each object's own number, then its references in order);
// returns the group's objects renumbered and advances `next`.
PdfGroup renumber_pdf_group(const PdfGroup& group, std::uint32_t& next);

// The numbers of PDF text: fixed notation, shortest round trip.
std::string pdf_number(double value);

// Draws the footer and "p / count" on a page and closes its SVG.
void finish_export_page(SvgPage& page, std::size_t number, std::size_t count, std::string_view footer);

// Finishes every page (footer text at x 28 and "p / N" at width − 95, both at
// height − 17, size 8, "#536170"; then "</svg>"), converts them and writes
// the document.
daxo::Result<std::string> assemble_export_pdf(std::vector<SvgPage>& pages, std::string_view footer);

}  // namespace daxo_app_shared::calendar_export
