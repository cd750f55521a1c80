// A widget's paint output: an append-only record of drawing primitives in
// window coordinates (centre/size rectangles, y up), with the push operations
// that painters build on.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorrel_controller/types.hpp"

namespace daxo::quorrel_controller {

using Rgba = std::array<float, 4>;

// GPU vertex of the mesh pipeline (56 bytes, little-endian f32).
struct MeshVertex {
  std::array<float, 2> position{};   // window units
  std::array<float, 4> color{};      // straight alpha
  std::array<float, 4> clip_rect{};  // left, top, right, bottom, physical pixels
  std::array<float, 4> clip_radius{};
};
static_assert(sizeof(MeshVertex) == 56);
inline constexpr std::uint64_t kMeshVertexBytes = 56;
inline constexpr float kNoClipExtent = 1.0e9f;
inline constexpr std::array<float, 4> kNoClipRect{-kNoClipExtent, -kNoClipExtent, kNoClipExtent,
                                                  kNoClipExtent};

struct PaintRect {
  std::array<float, 4> rect{};              // centre x, centre y, width, height (window units)
  std::array<float, 4> shape{kNanShape()};  // left, top, right, bottom (pixels from surface centre, y down)
  std::array<float, 4> radii{};  // top-left, top-right, bottom-right, bottom-left (physical pixels)
  Rgba fill{};
  Rgba border_colour{};
  std::array<float, 4> border_sides{};  // top, right, bottom, left
  Rgba shadow_colour{};
  std::array<float, 4> shadow_sides{};
  float border_width = 0.0f;
  float shadow_sigma = 0.0f;
  float shadow_spread = 0.0f;
  std::uint8_t layer = 0;
  std::uint8_t route = 0;

  static std::array<float, 4> kNanShape();
};

// A plain filled rectangle: no separate shape, no border, no shadow.
PaintRect plain_fill(float cx, float cy, float w, float h, const Rgba& colour);

// A decoded image as the paint lists share it; the id keys the renderer's caches.
struct DecodedImage {
  std::uint64_t id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // may be empty for images that live on the GPU only
};

struct PaintImage {
  std::array<float, 2> center{};
  std::array<float, 2> size{};
  Rgba tint{1, 1, 1, 1};
  std::array<float, 4> radii{};
  std::array<float, 16> colour_matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::array<float, 4> colour_offset{};
  std::array<float, 2> uv_min{0, 0};
  std::array<float, 2> uv_max{1, 1};
  std::shared_ptr<const DecodedImage> image;
  std::uint32_t mode = 0;                         // bit 0: `corners` give the drawn quad
  std::array<std::array<float, 2>, 4> corners{};  // bottom-left, bottom-right, top-right, top-left
  std::optional<std::array<float, 4>> own_clip;   // centre x, centre y, width, height
  std::uint8_t hidden = 0;
};

// A byte range of a text with its style overrides.
struct StyleRun {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::optional<std::array<std::uint32_t, 2>> face;
  std::uint8_t weight = 0;
  std::optional<std::uint32_t> foreground;
  std::uint8_t underline = 0;
  std::optional<std::uint32_t> underline_colour;
  std::optional<std::uint32_t> background;  // bytes R, G, B, A
  std::array<std::uint8_t, 2> extra{};
  bool operator==(const StyleRun&) const = default;
};

struct PaintText {
  std::string text;
  std::vector<StyleRun> style_runs;
  std::optional<std::array<float, 2>> vertical_clip;  // top, bottom (pixels from the top of the box)
  std::array<float, 4> box{};                         // left x, top y, width, height (window units, y up)
  float font_size = 0.0f;
  float line_height = 0.0f;
  std::uint32_t colour = 0;  // bytes R, G, B, A in memory order
  // linear_colours, option A, wrap, short_retention, option B, vertical_align,
  // limit_height_a, limit_height_b, option C, measure_width
  std::array<std::uint8_t, 10> flags{};
};

// Text sizes are rounded to quarter physical pixels (at least 1); values of
// 1,000,000 or more and infinities are used unchanged.
float round_text_size(float v);

struct PaintList;

struct PaintChild {
  std::optional<std::uint64_t> key;
  std::unique_ptr<PaintList> list;
  std::array<float, 4> placement{};  // centre x, centre y, width, height
  std::shared_ptr<const PaintList> cached_layer;
  std::uint64_t layer_key = 0;
  std::uint8_t clip = 0;
  std::uint8_t isolated = 0;
};

struct PaintList {
  std::vector<MeshVertex> vertices;
  std::vector<std::uint16_t> indices;
  std::vector<PaintImage> images;
  std::vector<PaintRect> rects;
  std::vector<PaintText> texts;
  std::vector<PaintChild> children;
  std::optional<std::array<float, 4>> shadow_bounds;  // centre x, centre y, width, height
  std::uint8_t has_shadow = 0;

  bool draws_anything() const {
    return !indices.empty() || !images.empty() || !rects.empty() || !texts.empty();
  }
};

// Appends the primitive; a shadow primitive (blur and shadow alpha both > 0)
// also grows `shadow_bounds` and sets `has_shadow`.
void paint_push_rect(const PaintRect& rect, PaintList& list);

// A rounded rectangle with optional border: one primitive, or for large
// shapes a centre fill plus four bands that carry the corners and border.
void paint_push_rounded_rect(PaintList& list, const LayoutRect& quad, const ViewportMetrics& metrics,
                             const std::array<float, 4>& radii, const Rgba& fill, const Rgba& border_colour,
                             float border_width, const std::array<float, 4>& border_sides,
                             std::uint8_t route);

enum class BorderStyle : std::uint32_t { Solid = 0, Dashed = 1, DashedAlt = 2 };

struct BorderSide {
  std::optional<BorderStyle> style;  // absent: no side
  float dash = 0.0f;
  float gap = 0.0f;
  Rgba colour{};
  float line_width = 0.0f;
};

// Top side (flag set) or bottom side of a non-uniform box border.
void paint_push_border_side(PaintList& list, const LayoutRect& quad, const ViewportMetrics& metrics,
                            const BorderSide& side, bool top);
// Left side (flag set) or right side, the vertical twin of the above.
void paint_push_vertical_border_side(PaintList& list, const LayoutRect& quad, const ViewportMetrics& metrics,
                                     const BorderSide& side, bool left);

// Deep copy; cached-layer references are shared.
PaintList paint_list_clone(const PaintList& list);

// In-memory record sizes used by the activity statistics.
std::uint64_t text_item_bytes(const PaintText& text);  // record + text length + style runs

}  // namespace daxo::quorrel_controller
