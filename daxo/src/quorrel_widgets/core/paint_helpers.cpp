/*
 * Turns surface styles and text items into paint list entries, and converts colours for them. Fill
 * and border are separate calls that limit the radii the same way, so their corners match; call
 * the fill first to keep the border on top. Surface colours are pushed as given, so sRGB styles go
 * through linear_surface beforehand, while text keeps its packed sRGB colour and flags it for the
 * renderer. A prepared list can be copied to a new position without laying it out again.
 */
#include "quorrel_widgets/core/paint_helpers.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "quorrel_renderer/text/text_measure.hpp"

namespace daxo::quorrel_widgets {

using quorrel_controller::max1;
using quorrel_controller::Rgba;

namespace {

// Radii limited so that none exceeds half the rectangle's width (logical).
std::array<float, 4> limited_radii(const std::array<float, 4>& radii, const LayoutRect& rect,
                                   const ViewportMetrics& m) {
  // Held at 0 or more because std::clamp needs its bounds in order, and a negative width would
  // reverse them.
  const float half_w_logical = std::max(0.0f, logical_from_units_x(rect.size.x / 2.0f, m));
  std::array<float, 4> out{};
  for (int i = 0; i < 4; ++i) out[i] = std::clamp(radii[i], 0.0f, half_w_logical);
  return out;
}

bool any_positive(const std::array<float, 4>& r) {
  return std::any_of(r.begin(), r.end(), [](float v) { return v > 0.0f; });
}

constexpr std::array<float, 4> kAllSides{1, 1, 1, 1};
constexpr Rgba kTransparent{0, 0, 0, 0};

}  // namespace

void paint_surface_fill(PaintList& list, const LayoutRect& rect, const ViewportMetrics& m,
                        const SurfaceStyle& style) {
  // Any other tag means no fill at all, not a transparent one.
  if (style.fill_tag != 1) return;
  const auto radii = limited_radii(style.border.radii, rect, m);
  if (any_positive(radii)) {
    // A transparent border of width 0 leaves just the fill; the border is drawn by its own call.
    quorrel_controller::paint_push_rounded_rect(list, rect, m, radii, style.fill, kTransparent, 0.0f, kAllSides,
                                                0);
    return;
  }
  quorrel_controller::paint_push_rect(
      quorrel_controller::plain_fill(rect.center.x, rect.center.y, rect.size.x, rect.size.y, style.fill), list);
}

void paint_surface_border(PaintList& list, const LayoutRect& rect, const ViewportMetrics& m,
                          const SurfaceStyle& style) {
  const auto radii = limited_radii(style.border.radii, rect, m);
  // A single rounded outline can stand for the border only if all sides agree and some corner is
  // rounded. Otherwise, square corners included, the box border painter takes over.
  if (const auto u = quorrel_renderer::border_sides_uniform(style.border); u && any_positive(radii)) {
    quorrel_controller::paint_push_rounded_rect(list, rect, m, radii, kTransparent, u->colour, u->line_width,
                                                kAllSides, 0);
    return;
  }
  // Works on a copy so that this path uses the limited radii too, and the caller's style stays as
  // it was.
  quorrel_renderer::BoxStyle square = style.border;
  square.radii = radii;
  quorrel_renderer::paint_box_border(list, rect, m, square);
}

TextSizesPx text_sizes_px(float font_size, float line_height, const ViewportMetrics& m) {
  using quorrel_renderer::text::quarter_px;
  const float font_px = quarter_px(std::max(font_size * m.scale, 1.0f));
  return {font_px, std::max(font_px, quarter_px(std::max(line_height * m.scale, 1.0f)))};
}

// Takes sizes already in physical pixels, so a caller with many lines can compute them once
// through text_sizes_px.
void paint_plain_text_line(PaintList& list, std::string text, const LayoutRect& rect, const TextSizesPx& sizes,
                           std::uint32_t colour, std::uint8_t vertical_align, std::uint8_t align) {
  PaintText& t = list.texts.emplace_back();
  t.text = std::move(text);
  t.box = {rect.center.x - rect.size.x / 2.0f, rect.center.y + rect.size.y / 2.0f, rect.size.x, rect.size.y};
  t.font_size = sizes.font;
  t.line_height = sizes.line;
  t.colour = colour;
  t.flags[0] = 1;  // as `paint_text_layout` gives an item with no runs, family, wrap, slant or weight
  t.flags[5] = vertical_align;
  t.flags[9] = align;
}

void paint_text_layout(TextPaintItem item, PaintList& list, const ViewportMetrics& m) {
  // These settings act through style runs, so a text without runs first gets one that spans all
  // its bytes. With all three at zero the given runs pass through untouched.
  if (item.override_runs != 0 || item.runs_flag != 0 || item.decoration != 0) {
    if (item.runs.empty()) {
      StyleRun whole;
      whole.start = 0;
      whole.end = item.text.size();
      item.runs.push_back(whole);
    }
    for (StyleRun& run : item.runs) {
      if (item.override_runs != 0) {
        // The override replaces the foreground of every run, including runs that brought their own
        // colour.
        run.foreground = item.override_colour;
        run.weight = item.family;
      }
      if (item.decoration != 0) run.underline = 1;
    }
  }
  const TextSizesPx sizes = text_sizes_px(item.font_size, item.line_height, m);
  PaintText t;
  t.text = std::move(item.text);
  t.style_runs = std::move(item.runs);
  t.box = {item.rect.center.x - item.rect.size.x / 2.0f, item.rect.center.y + item.rect.size.y / 2.0f,
           item.rect.size.x, item.rect.size.y};
  t.font_size = sizes.font;
  t.line_height = sizes.line;
  t.colour = item.colour;
  t.flags[0] = 1;                      // colours are sRGB: the renderer linearises them
  t.flags[1] = item.family;            // family
  t.flags[2] = item.wrap;              // wrapping mode
  t.flags[4] = item.slant;             // slant
  t.flags[5] = item.vertical_align;    // vertical alignment
  t.flags[6] = (item.overflow == 3 && item.wrap != 0) ? 1 : 0;  // a shortened paragraph stays in its box
  t.flags[8] = item.weight;            // weight
  t.flags[9] = item.align;             // horizontal alignment
  list.texts.push_back(std::move(t));
}

// Works on a clone, so one prepared list can serve many positions. Entries stored as position and
// size have just the position moved.
PaintList paint_glyph_runs_at(const PaintList& prepared, Vec2 offset, std::array<float, 2> clip_shift) {
  PaintList out = quorrel_controller::paint_list_clone(prepared);
  for (auto& r : out.rects) {
    r.rect[0] += offset.x;
    r.rect[1] += offset.y;
  }
  for (auto& img : out.images) {
    img.center[0] += offset.x;
    img.center[1] += offset.y;
    // The corners hold positions of their own and don't follow the centre, so they are shifted as
    // well.
    for (auto& c : img.corners) {
      c[0] += offset.x;
      c[1] += offset.y;
    }
    if (img.own_clip) {
      (*img.own_clip)[0] += offset.x;
      (*img.own_clip)[1] += offset.y;
    }
  }
  for (auto& v : out.vertices) {
    v.position[0] += offset.x;
    v.position[1] += offset.y;
    // The clip rectangle holds two opposite corners, not a size, so both x values and both y
    // values move, by their own shift.
    v.clip_rect[0] += clip_shift[0];
    v.clip_rect[2] += clip_shift[0];
    v.clip_rect[1] += clip_shift[1];
    v.clip_rect[3] += clip_shift[1];
  }
  for (auto& t : out.texts) {
    t.box[0] += offset.x;
    t.box[1] += offset.y;
  }
  // Moving the placement carries the whole nested list along, so its contents need no visit.
  for (auto& c : out.children) {
    c.placement[0] += offset.x;
    c.placement[1] += offset.y;
  }
  if (out.shadow_bounds) {
    (*out.shadow_bounds)[0] += offset.x;
    (*out.shadow_bounds)[1] += offset.y;
  }
  return out;
}

float srgb_component_to_linear(float c) {
  const float s = std::clamp(c, 0.0f, 1.0f);
  // The linear stretch near black is a plain division, so it returns before touching the cache.
  if (s <= 0.04045f) return s / 12.92f;
  // Widgets convert the same few theme components on every repaint: a small
  // per-thread cache by exact value spares the power function.
  struct Entry {
    // A NaN bit pattern that no value from 0 to 1 has, so an unused entry can't be mistaken for a
    // hit.
    std::uint32_t bits = 0xFFFFFFFFu;
    float linear = 0;
  };
  thread_local std::array<Entry, 256> cache;
  const auto bits = std::bit_cast<std::uint32_t>(s);
  // Folds higher bits into the index, since similar floats may differ only there. Two values that
  // share a slot just replace each other: the full bits are compared, so a clash costs time, not
  // accuracy.
  Entry& e = cache[(bits ^ (bits >> 11) ^ (bits >> 19)) & 255u];
  if (e.bits != bits) e = {bits, std::pow((s + 0.055f) / 1.055f, 2.4f)};
  return e.linear;
}

// Alpha is a coverage, not a light level, and passes unchanged.
Rgba linear_rgba(const Rgba& c) {
  return {srgb_component_to_linear(c[0]), srgb_component_to_linear(c[1]), srgb_component_to_linear(c[2]), c[3]};
}

quorrel_renderer::BoxStyle linear_box(quorrel_renderer::BoxStyle style) {
  for (auto* side : {&style.top, &style.right, &style.bottom, &style.left}) side->colour = linear_rgba(side->colour);
  return style;
}

// Not idempotent: 0.5 becomes about 0.214, and a second pass would make that about 0.04. Convert
// each style once.
SurfaceStyle linear_surface(SurfaceStyle style) {
  style.fill = linear_rgba(style.fill);
  style.border = linear_box(std::move(style.border));
  style.shadow.colour = linear_rgba(style.shadow.colour);
  return style;
}

std::uint32_t packed_with_alpha(std::uint32_t packed, float alpha_scale) {
  auto bytes = std::bit_cast<std::array<std::uint8_t, 4>>(packed);
  const float a = std::clamp(std::round(static_cast<float>(bytes[3]) * alpha_scale), 0.0f, 255.0f);
  bytes[3] = static_cast<std::uint8_t>(a);
  return std::bit_cast<std::uint32_t>(bytes);
}

// Scales the bytes without linearising, so an sRGB colour stays sRGB.
Rgba packed_to_rgba(std::uint32_t packed) {
  const auto b = std::bit_cast<std::array<std::uint8_t, 4>>(packed);
  return {b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f, b[3] / 255.0f};
}

// Four equal sides let paint_surface_border draw a single outline when the radius is positive. The
// colour is stored as given, so it must already be in the space the caller paints in.
quorrel_renderer::BoxStyle solid_box(const quorrel_controller::Rgba& colour, float width, float radius) {
  quorrel_renderer::BorderSide side;
  side.style = quorrel_renderer::BorderStyle::Solid;
  side.colour = colour;
  side.line_width = width;
  quorrel_renderer::BoxStyle style;
  style.top = style.right = style.bottom = style.left = side;
  style.radii = {radius, radius, radius, radius};
  return style;
}

}  // namespace daxo::quorrel_widgets
