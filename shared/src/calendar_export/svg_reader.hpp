// A reader for the SVG the export writes (and nothing more): the root svg,
// rect (with "100%" sizes and rx), path (M L Q C Z and h), g with a clip
// path, defs/clipPath/rect, text; translate/scale transforms; "#rrggbb" and
// "white" paints. Anything else is refused with a message naming it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorrel_base/error.hpp"

namespace daxo_app_shared::calendar_export {

// x' = a x + c y + e, y' = b x + d y + f.
struct SvgAffine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  bool identity() const { return a == 1 && b == 0 && c == 0 && d == 1 && e == 0 && f == 0; }
  friend bool operator==(const SvgAffine&, const SvgAffine&) = default;
};

struct SvgPaint {
  bool none = true;
  std::array<std::uint8_t, 3> rgb{};
};

enum class SvgPathOp : std::uint8_t { Move, Line, Quad, Cubic, Close };
struct SvgPathSegment {
  SvgPathOp op = SvgPathOp::Move;
  std::array<double, 6> v{};  // the points of the segment, absolute
};

struct SvgRectShape {
  double x = 0, y = 0, width = 0, height = 0, rx = 0;
};

struct SvgNode {
  enum class Kind : std::uint8_t { Group, Rect, Path, Text };
  Kind kind = Kind::Group;
  SvgAffine transform;
  SvgPaint fill;  // rect/path: black unless given; text: the font's own colours
  SvgPaint stroke;
  double stroke_width = 1;
  // Group
  std::vector<SvgNode> children;
  std::optional<SvgRectShape> clip;  // resolved clip-path rectangle
  // Rect
  SvgRectShape rect;
  // Path, and its data as written (the converter keeps what it made of
  // each distinct text: a page draws the same glyphs again and again)
  std::vector<SvgPathSegment> path;
  std::string path_data;
  // Text
  double text_x = 0, text_y = 0, font_size = 16;
  std::string font_family;
  std::string text;
};

struct SvgDocument {
  double width = 0;
  double height = 0;
  SvgNode root;  // a group holding the document's drawing
};

// Parses `svg`. Errors name the element, attribute or value refused.
daxo::Result<SvgDocument> read_export_svg(std::string_view svg);

// Path data of M, L, Q, C, Z (absolute) and h (relative horizontal line).
daxo::Result<std::vector<SvgPathSegment>> parse_svg_path_data(std::string_view data);
daxo::Result<SvgAffine> parse_svg_transform(std::string_view text);

}  // namespace daxo_app_shared::calendar_export
