// Paint helpers shared by the widgets: a decorated surface's fill and border,
// one text draw item from a text item, and moving a prepared paint list.
// Geometry is in window units (see geometry.hpp); lengths in styles are
// logical pixels.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "quorrel_controller/paint_list.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_widgets/core/geometry.hpp"

namespace daxo::quorrel_widgets {

using quorrel_controller::PaintList;
using quorrel_controller::PaintText;
using quorrel_controller::StyleRun;
using quorrel_renderer::SurfaceStyle;

// Draws the fill when `fill_tag` is 1: one rounded rectangle when any radius
// (limited to half the rectangle's width) is positive, else a plain one.
void paint_surface_fill(PaintList& list, const LayoutRect& rect, const ViewportMetrics& m,
                        const SurfaceStyle& style);

// Draws the border: one rounded outline when the sides are uniform and a
// radius is visible, else the sides one by one (dashed sides as dashes).
void paint_surface_border(PaintList& list, const LayoutRect& rect, const ViewportMetrics& m,
                          const SurfaceStyle& style);

// A text to draw and how. Sizes are logical pixels; the style bytes are
// handed to the renderer's text layout.
struct TextPaintItem {
  std::string text;
  std::vector<StyleRun> runs;  // empty: the renderer styles the whole text
  LayoutRect rect;
  float font_size = 14;
  float line_height = 20;
  std::uint32_t colour = 0xFF000000u;  // packed, bytes R, G, B, A
  std::uint8_t decoration = 0;         // non-zero: underlined
  std::uint8_t weight = 0;             // 0 normal .. 3 bold
  std::uint8_t slant = 0;              // 0 upright, 1 italic, 2 oblique
  std::uint8_t runs_flag = 0;
  std::uint8_t override_runs = 0;
  std::uint32_t override_colour = 0;
  std::uint8_t family = 0;          // 0 sans, 1 monospace
  std::uint8_t vertical_align = 2;  // 0 and 1 top, 2 centre, 3 bottom
  std::uint8_t wrap = 0;            // 0 one line, else the wrapping mode
  std::uint8_t overflow = 0;        // 3: shortened with "..." by the caller
  std::uint8_t layout_flags = 0;
  std::uint8_t align = 0;  // 0 start, 1 and 4 end, 2 centre
};

// Appends one text draw item. Theme colours are sRGB, so the item asks the
// renderer to linearise its colours.
void paint_text_layout(TextPaintItem item, PaintList& list, const ViewportMetrics& m);

// The font size and line height a text item is drawn at (physical pixels,
// quarter-pixel steps, the line at least the font size).
struct TextSizesPx {
  float font = 0;
  float line = 0;
};
TextSizesPx text_sizes_px(float font_size, float line_height, const ViewportMetrics& m);
// The item `paint_text_layout` appends for a one-line text without runs,
// family, wrap, slant, weight or decoration, with its sizes worked out.
void paint_plain_text_line(PaintList& list, std::string text, const LayoutRect& rect, const TextSizesPx& sizes,
                           std::uint32_t colour, std::uint8_t vertical_align, std::uint8_t align);

// The paint list moved by `offset` (window units): rectangles, images (and
// their own clips), mesh vertices (their clip rectangles moved by `clip_shift`
// physical pixels, y down) and text boxes; child placements move too.
PaintList paint_glyph_runs_at(const PaintList& prepared, Vec2 offset, std::array<float, 2> clip_shift);

// Colour spaces. Theme colours are sRGB, but the renderer's rectangles,
// meshes and image tints take linear light (its target encodes to sRGB on
// output); text items linearise their own colours. Widgets hand every theme
// colour they draw as a box, ring or tint through these.
float srgb_component_to_linear(float c);
quorrel_controller::Rgba linear_rgba(const quorrel_controller::Rgba& srgb);
quorrel_renderer::BoxStyle linear_box(quorrel_renderer::BoxStyle style);
// Four solid sides `width` logical pixels wide in `colour`, every corner
// radius `radius`.
quorrel_renderer::BoxStyle solid_box(const quorrel_controller::Rgba& colour, float width, float radius);
SurfaceStyle linear_surface(SurfaceStyle style);

// A packed colour (bytes R, G, B, A) from a theme colour with its alpha byte
// multiplied by `alpha_scale` (clamped to 0..255).
std::uint32_t packed_with_alpha(std::uint32_t packed, float alpha_scale);
// A packed colour as straight-alpha floats (still sRGB).
quorrel_controller::Rgba packed_to_rgba(std::uint32_t packed);

}  // namespace daxo::quorrel_widgets
