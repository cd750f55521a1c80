// Icon records and the icon rasteriser.
//
// An icon is a vector drawing, an SVG document or outline commands, that
// widgets show at many pixel sizes. `icon_path_builder` turns one icon into a
// premultiplied RGBA image at a physical pixel size and keeps the result in a
// small cache owned by the icon, so painting an icon at a size drawn before
// costs one locked map lookup.
//
// Threads: `icon_path_builder` runs on any thread (the UI thread while
// painting, the prewarm worker). Each icon has two locks of its own: the
// cache lock, held only to look up and to store a result, and the render
// lock, which keeps one parsed SVG document from being drawn on two threads at
// once. The two are never held together. Outline icons need no render lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorrel_base/error.hpp"
#include "quorrel_controller/paint_list.hpp"

namespace daxo::quorrel_widgets::icons {

// One outline drawing command. Coordinates grow upwards: y = 0 is the
// bottom of the viewport. Unused coordinates are ignored.
struct IconCommand {
  enum Kind : std::uint32_t { MoveTo = 0, LineTo = 1, QuadTo = 2, CubicTo = 3, Close = 4 };
  std::uint32_t kind = MoveTo;
  float x1 = 0, y1 = 0;  // the point (move, line) or the first control point
  float x2 = 0, y2 = 0;  // the end point (quadratic) or the second control point
  float x3 = 0, y3 = 0;  // the end point (cubic)
};
using IconLayer = std::vector<IconCommand>;

// A rasterised icon: premultiplied RGBA, rows top to bottom, with a fresh
// image id. `mask` is 1 for outline icons (colour channels equal the
// coverage) and 0 for SVG icons (sRGB-encoded colour; a single-colour SVG
// icon is a white mask whose coverage is premultiplied in linear light).
using IconImage = std::shared_ptr<const quorrel_controller::DecodedImage>;

// A single-colour SVG icon drawn at build time at one size: the coverage
// (alpha) of the image `icon_path_builder` makes, row by row, zlib-compressed.
struct PredrawnMask {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> deflated;
};

// One icon. Catalogue icons are built once and never freed; the record is
// neither copied nor moved because its cache and parsed document live in it.
struct CatalogueIcon {
  // An SVG icon; `view_box_*` is the document's coordinate box, used to fit
  // documents that state no size of their own.
  CatalogueIcon(std::string name, float view_box_width, float view_box_height, std::string svg,
                bool multicolour);
  // An outline icon drawn from `layers` in a viewport of the given size.
  CatalogueIcon(std::string name, float viewport_width, float viewport_height, std::vector<IconLayer> layers);
  ~CatalogueIcon();
  CatalogueIcon(const CatalogueIcon&) = delete;
  CatalogueIcon& operator=(const CatalogueIcon&) = delete;

  std::string name;                       // looked up ASCII case-insensitively; used in errors
  std::vector<IconLayer> outline_layers;  // used only when `svg` is absent
  float viewport_width = 0;               // the drawing's coordinate box
  float viewport_height = 0;
  std::optional<std::string> svg;  // when present, the drawing
  // Multicolour icons keep their own colours (alpha applied in linear
  // light); the others become white coverage masks that the widget tints.
  bool keep_colours = false;
  // The sizes drawn at build time (built-in single-colour icons only), by
  // width then height: served without parsing the document.
  std::span<const PredrawnMask> predrawn;

  // The cache, the parsed document and their locks (see the file comment).
  struct State;
  std::unique_ptr<State> state;
};

// The rasteriser's name for the same record.
using IconDefinition = CatalogueIcon;

// The largest supersampled canvas `icon_path_builder` allocates, in pixels
// (64 MiB of RGBA). Larger requests fail instead of allocating gigabytes for
// a huge icon widget.
inline constexpr std::uint64_t kIconCanvasPixelBudget = 4096ull * 4096ull;

// At most this many sizes are cached per icon; storing one more empties the
// cache first.
inline constexpr std::size_t kIconCacheSizes = 32;

// Rasterises `icon` at `width` × `height` physical pixels (each clamped to
// 1 … 65535), or returns the cached image of that size; a size the icon has
// predrawn is inflated instead of drawn, the same pixels. Small sizes are drawn
// supersampled (4 × 4 below 33 pixels, 2 × 2 below 97) and box-filtered down;
// the drawing is scaled uniformly to fit and centred. Failures are not
// cached: a document that does not parse, a non-positive outline viewport, a
// layer without a path, a document with neither a size nor a view box, or a
// canvas above `kIconCanvasPixelBudget`.
Result<IconImage> icon_path_builder(const CatalogueIcon& icon, std::uint32_t width, std::uint32_t height);

// Diagnostics: the number of sizes in the icon's cache, and how often its SVG
// document was parsed (0 or 1 once parsing succeeded).
std::size_t icon_cache_size(const CatalogueIcon& icon);
std::uint64_t icon_parse_count(const CatalogueIcon& icon);

}  // namespace daxo::quorrel_widgets::icons
