/*
 * Turns the synced scene into draw lists and GPU instance data, and owns the setup and resizing of
 * the frame renderer behind them. prepare_plan walks the scene's batches in draw order, appends
 * one instance per rect and image to staging vectors, and merges neighbours into ranges that a
 * single draw can cover. The ranges are then grouped by span and kind into segments, and the
 * staging vectors are uploaded to shared buffers whose capacity follows demand. Plans, staging
 * lists and glyph work live on between calls, so their storage is reused.
 */
#include "quorrel_renderer/frame/frame_plan.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "quorrel_base/env.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/siphash.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_renderer/frame/background_cache.hpp"
#include "quorrel_renderer/frame/renderer_activity.hpp"
#include "quorrel_renderer/gpu/render_context.hpp"

namespace daxo::frame {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();
// Decoration indices are 16 bits wide. Quads add four vertices, so the last one accepted starts at
// vertex 65528 and its highest index is 65531.
constexpr std::size_t kMaxDecorationVerticesBeforeQuad = 0xFFFB;

// Compares against the room left before adding, so the sum itself can't wrap. Counters built on it
// stick at the maximum instead of starting again from zero.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }
// The division tests for overflow before the product is formed; the check on a keeps it from
// dividing by zero.
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > kU64Max / a) return kU64Max;
  return a * b;
}
std::uint32_t to_u32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, kU32Max));
}

// Float to u32 with saturation; NaN gives 0.
std::uint32_t sat_u32(float v) {
  // Written as a negated comparison so that NaN, for which every comparison is false, lands here
  // together with zero and negative values.
  if (!(v > 0.0f)) return 0;
  // The literal rounds to 2^32 as a float, so every value that passes this test fits the cast
  // below. Casting a float outside the integer's range is undefined behaviour.
  if (v >= 4294967295.0f) return kU32Max;
  return static_cast<std::uint32_t>(v);
}

void set2(float* dst, float a, float b) {
  dst[0] = a;
  dst[1] = b;
}
void set4(float* dst, const std::array<float, 4>& v) { std::copy(v.begin(), v.end(), dst); }
void set4(float* dst, float a, float b, float c, float d) { set4(dst, std::array<float, 4>{a, b, c, d}); }

// Converts between normalized device coordinates, where y points up, and pixels, where y points
// down. On an 800x600 surface px(0) is 400, py(1) is 0 and py(-1) is 600. The size must not be
// zero, because nx and ny divide by it; prepare_plan clamps it to at least 1.
struct Surface {
  float w = 1.0f;
  float h = 1.0f;
  float px(float x) const { return (1.0f + x) / 2.0f * w; }
  float py(float y) const { return (1.0f - y) / 2.0f * h; }
  float nx(float p) const { return 2.0f * p / w - 1.0f; }
  float ny(float p) const { return 1.0f - 2.0f * p / h; }
};

// The span borrows the vector's storage, so the vector must not grow or go away while the bytes
// are in use.
template <class T>
std::span<const std::uint8_t> bytes_of(const std::vector<T>& v) {
  return {reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * sizeof(T)};
}

// NaN counts as nonzero here and negative zero does not.
bool any_nonzero(const std::array<float, 4>& v) {
  return std::any_of(v.begin(), v.end(), [](float x) { return x != 0.0f; });
}

// ----- rect classification ------------------------------------------------------------

struct RectChoice {
  CommandKind kind;
  // Part of what must match before two rects share a range, so square-cornered and other draws are
  // kept apart.
  bool rectangular;
};

// Picks the plan list for a rect. The tests run from strongest to weakest: route 2 wins over
// everything, then a visible shadow, then any other route, rounding or a visible border. Just the
// plain rects that remain are sorted by layer, and just they can be marked rectangular.
RectChoice classify_rect(const qc::PaintRect& p, bool plain_rectangular) {
  const bool shadow = p.shadow_sigma > 0.0f && p.shadow_colour[3] > 0.0f;
  const bool rounded = any_nonzero(p.radii);
  // A border needs a width, some alpha and at least one side switched on. If one of these is
  // missing, the rect can still go out as a plain fill.
  const bool bordered = p.border_width != 0.0f && p.border_colour[3] != 0.0f && any_nonzero(p.border_sides);
  if (p.route == 2) return {CommandKind::LateFills, false};
  if (shadow) return {CommandKind::ShadowRects, false};
  if (p.route != 0) return {CommandKind::DecoratedRects, false};
  if (rounded || bordered) return {CommandKind::DecoratedRects, false};
  switch (p.layer) {
    case 0:
      return {CommandKind::BaseFills, plain_rectangular};
    case 1:
    case 2:
      return {CommandKind::MidFills, plain_rectangular};
    case 3:
      return {CommandKind::LateFills, plain_rectangular};
    case 4:
      return {CommandKind::UpperFills, plain_rectangular};
    default:
      return {CommandKind::TopFills, plain_rectangular};
  }
}

// Scales alpha alone and leaves the colour channels as they are; the result is not premultiplied,
// unlike the image tints built in prepare_plan.
std::array<float, 4> with_alpha(const qc::Rgba& c, float opacity) {
  return {c[0], c[1], c[2], c[3] * opacity};
}

// Builds the instance for one rect. p.rect holds centre and size in device coordinates, while the
// result carries both the quad to rasterize (rect_ndc) and the shape in pixels (rect). Opacity and
// geometry offset come from the batch, and the clip values are those shared by the whole batch.
renderer::RectInstance rect_instance(const qc::PaintRect& p, const retained::RetainedBatch& b, Surface s,
                                     const std::array<float, 4>& clip_rect,
                                     const std::array<float, 4>& clip_radius) {
  renderer::RectInstance inst{};
  const float cx = p.rect[0] + b.geometry_offset.x;
  const float cy = p.rect[1] + b.geometry_offset.y;
  const float hw = p.rect[2] / 2.0f;
  const float hh = p.rect[3] / 2.0f;
  float edge_mode = 1.0f;
  if (p.layer == 1) {
    // A hairline: a one-pixel band starting exactly at the quad's top (or
    // left) edge, not snapped to a pixel row.
    float x0, y0, x1, y1;
    // The longer side, measured in device units, gives the hairline its direction; a square one
    // counts as horizontal. The thickness the rect came with is dropped and replaced by exactly
    // one pixel.
    if (p.rect[2] >= p.rect[3]) {
      x0 = s.px(cx - hw);
      x1 = s.px(cx + hw);
      const float row_centre = s.py(cy + hh) + 0.5f;
      y0 = row_centre - 0.5f;
      y1 = row_centre + 0.5f;
    } else {
      y0 = s.py(cy + hh);
      y1 = s.py(cy - hh);
      const float column_centre = s.px(cx - hw) + 0.5f;
      x0 = column_centre - 0.5f;
      x1 = column_centre + 0.5f;
    }
    set4(inst.rect, x0, y0, x1, y1);
    // The quad is half a pixel larger than the band on each side, leaving room for partly covered
    // edge pixels. A band from row 10 to 11 gets a quad from 9.5 to 11.5. Pixel y grows downwards,
    // so y1 supplies the lower device coordinate.
    set4(inst.rect_ndc, s.nx(x0 - 0.5f), s.ny(y1 + 0.5f), s.nx(x1 + 0.5f), s.ny(y0 - 0.5f));
    edge_mode = 2.0f;
  } else {
    set4(inst.rect_ndc, cx - hw, cy - hh, cx + hw, cy + hh);
    // The explicit pixel shape is used when all four of its values are finite. A single NaN or
    // infinity switches to the rect derived from the quad itself.
    const bool shape_finite =
        std::all_of(p.shape.begin(), p.shape.end(), [](float v) { return std::isfinite(v); });
    if (shape_finite) {
      // Mapping the offset as a position also adds half the surface size, so the shape's pixels
      // count from the surface centre. With no offset on an 800 pixel wide surface, ox is 400 and
      // a shape x of -50 ends up at 350.
      const float ox = s.px(b.geometry_offset.x);
      const float oy = s.py(b.geometry_offset.y);
      set4(inst.rect, p.shape[0] + ox, p.shape[1] + oy, p.shape[2] + ox, p.shape[3] + oy);
    } else {
      set4(inst.rect, s.px(cx - hw), s.py(cy + hh), s.px(cx + hw), s.py(cy - hh));
    }
  }
  set4(inst.radius, p.radii);
  set4(inst.fill, with_alpha(p.fill, b.opacity));
  set4(inst.border, with_alpha(p.border_colour, b.opacity));
  // The edge mode travels in the second component beside the border width: 2 for hairlines, 1 for
  // all other rects.
  set4(inst.border_width_and_padding, p.border_width, edge_mode, 0.0f, 0.0f);
  set4(inst.border_side_mask, p.border_sides);
  set4(inst.shadow_color, with_alpha(p.shadow_colour, b.opacity));
  set4(inst.shadow_sigma_spread, p.shadow_sigma, p.shadow_spread, 0.0f, 0.0f);
  set4(inst.shadow_side_mask, p.shadow_sides);
  set4(inst.clip_rect, clip_rect);
  set4(inst.clip_radius, clip_radius);
  return inst;
}

// ----- images ----------------------------------------------------------------------------

bool identity_filter(const qc::PaintImage& item) {
  // The comparison is exact, so a matrix that differs from identity by a rounding error still
  // takes the filtered path.
  static constexpr std::array<float, 16> kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  return item.colour_matrix == kIdentity && !any_nonzero(item.colour_offset);
}

struct ImageGeometry {
  std::array<std::array<float, 2>, 4> positions;  // NDC: bottom-left, bottom-right, top-right, top-left
  std::array<float, 4> rect;                      // pixels
};

// Finds the quad to draw and the pixel rect that goes with it. The rect comes from the item's own
// clip if it has one, else from the bounds of the corners, else from centre and size. In corner
// mode the quad keeps the four given corners; otherwise it is the rect itself, so an own clip then
// also decides where the quad lies.
ImageGeometry image_geometry(const qc::PaintImage& item, qc::Vec2 offset, Surface s) {
  ImageGeometry g{};
  auto rect_of = [&](float cx, float cy, float w, float h) {
    return std::array<float, 4>{s.px(cx - w / 2.0f), s.py(cy + h / 2.0f), s.px(cx + w / 2.0f),
                                s.py(cy - h / 2.0f)};
  };
  const bool corner_mode = (item.mode & 1u) != 0;
  if (item.own_clip) {
    const auto& c = *item.own_clip;
    g.rect = rect_of(c[0] + offset.x, c[1] + offset.y, c[2], c[3]);
  } else if (corner_mode) {
    // Starts as an inverted box, so the first corner sets all four sides and the later ones can
    // only widen it.
    float l = std::numeric_limits<float>::infinity(), t = l, r = -l, bt = -l;
    for (const auto& corner : item.corners) {
      const float x = s.px(corner[0] + offset.x);
      const float y = s.py(corner[1] + offset.y);
      l = std::min(l, x);
      r = std::max(r, x);
      t = std::min(t, y);
      bt = std::max(bt, y);
    }
    g.rect = {l, t, r, bt};
  } else {
    g.rect = rect_of(item.center[0] + offset.x, item.center[1] + offset.y, item.size[0], item.size[1]);
  }
  if (corner_mode) {
    for (std::size_t i = 0; i < 4; ++i)
      g.positions[i] = {item.corners[i][0] + offset.x, item.corners[i][1] + offset.y};
  } else {
    const float l = s.nx(g.rect[0]), t = s.ny(g.rect[1]), r = s.nx(g.rect[2]), b = s.ny(g.rect[3]);
    g.positions = {{{l, b}, {r, b}, {r, t}, {l, t}}};
  }
  return g;
}

// A template because plain and filtered image instances are separate types that share these field
// names. The clip fields are left to the caller, which fills them for both.
template <class Instance>
void fill_image_common(Instance& inst, const ImageGeometry& g, const std::array<float, 2>& uv_min,
                       const std::array<float, 2>& uv_max, const std::array<float, 4>& tint,
                       const std::array<float, 4>& radius) {
  set2(inst.position_0, g.positions[0][0], g.positions[0][1]);
  set2(inst.position_1, g.positions[1][0], g.positions[1][1]);
  set2(inst.position_2, g.positions[2][0], g.positions[2][1]);
  set2(inst.position_3, g.positions[3][0], g.positions[3][1]);
  set2(inst.uv_min, uv_min[0], uv_min[1]);
  set2(inst.uv_max, uv_max[0], uv_max[1]);
  set4(inst.tint, tint);
  set4(inst.rect, g.rect);
  set4(inst.radius, radius);
}

// ----- text decorations ------------------------------------------------------------------

std::array<float, 4> unpack_colour(std::uint32_t packed, std::uint32_t alpha, bool linear) {
  // Red sits in the lowest byte, then green and blue. Alpha arrives as a separate argument so that
  // the caller can scale it first. Packed 0xFF0000FF with alpha 255 gives opaque red {1, 0, 0, 1}.
  // The linear conversion below leaves alpha alone.
  auto ch = [](std::uint32_t byte) { return std::min(static_cast<float>(byte & 0xFF) / 255.0f, 1.0f); };
  std::array<float, 4> c{ch(packed), ch(packed >> 8), ch(packed >> 16), ch(alpha)};
  if (linear)
    for (int i = 0; i < 3; ++i) c[i] = glyph_atlas::srgb_to_linear(c[i]);
  return c;
}

// Appends a quad for each underlined style on each text line it touches. Indices count from the
// batch's first vertex rather than from the start of the shared vector, because prepare_plan
// records a vertex byte offset for the batch. That lets every batch use the full 16-bit index
// range.
void append_decorations(const retained::RetainedBatch& b, Surface s, const std::array<float, 4>& clip_rect,
                        const std::array<float, 4>& clip_radius, std::vector<renderer::MeshVertex>& vertices,
                        std::vector<std::uint16_t>& indices) {
  const std::size_t first_vertex = vertices.size();
  for (const scene_text::PreparedTextRun& run : b.text_runs) {
    if (!run.layout) continue;
    const quorrel_glyph::TextLayout& layout = *run.layout;
    for (const qc::StyleRun& style : run.runs) {
      if (style.underline == 0) continue;
      std::array<float, 4> colour;
      const bool linear = run.linear_colours != 0;
      if (style.underline_colour) {
        // NaN has to be caught before the clamp: std::clamp would pass it through, and the cast to
        // an integer below would then be undefined.
        const float o = std::isnan(run.opacity) ? 0.0f : std::clamp(run.opacity, 0.0f, 1.0f);
        // A style's own underline colour has its alpha scaled by the run's opacity, so alpha 128
        // at opacity 0.5 becomes 64. The run colour in the other branch keeps its alpha byte as it
        // stands.
        const float a = std::min(std::round(static_cast<float>(*style.underline_colour >> 24) * o), 255.0f);
        colour = unpack_colour(*style.underline_colour, static_cast<std::uint32_t>(a), linear);
      } else {
        colour = unpack_colour(run.colour, run.colour >> 24, linear);
      }
      for (const quorrel_glyph::TextLine& line : layout.lines) {
        // Both byte ranges are half open, so a style that starts exactly where the line ends does
        // not touch it. A style from 5 to 10 leaves a line from 0 to 5 without an underline.
        if (!(style.start < line.end_byte && style.end > line.start_byte)) continue;
        // Clipped to the glyphs that exist, since both scans below index the array up to this end.
        const std::uint64_t g_end = std::min<std::uint64_t>(line.end_glyph, layout.glyphs.size());
        float x0 = line.align_offset + line.width;  // the line's end x
        // The left edge is the pen position of the first glyph that starts at or after the style's
        // start. If there is none, it stays at the line's end.
        for (std::uint64_t g = line.first_glyph; g < g_end; ++g) {
          if (layout.glyphs[g].start >= style.start) {
            x0 = layout.glyphs[g].pen_x;
            break;
          }
        }
        float x1 = x0;
        bool found_end = false;
        // Scans backwards for the last glyph that starts before the style's end and includes its
        // advance. Counting g down and reading g - 1 keeps the unsigned index from wrapping when
        // the line starts at glyph 0.
        for (std::uint64_t g = g_end; g > line.first_glyph; --g) {
          const auto& pg = layout.glyphs[g - 1];
          if (pg.start < style.end) {
            x1 = pg.pen_x + pg.advance;
            found_end = true;
            break;
          }
        }
        const float width = found_end ? x1 - x0 : 0.0f;
        // Skips empty and reversed spans, and NaN widths as well, since the comparison is negated.
        if (!(width > 0.0f)) continue;
        // Past this limit the new indices would no longer be sure to fit 16 bits, so further
        // underlines of this batch are left out while its other content is still drawn.
        if (vertices.size() - first_vertex > kMaxDecorationVerticesBeforeQuad) continue;
        const float left = run.origin[0] + x0;
        // The underline is two pixels thick and ends one pixel above the bottom of the line. For a
        // line with top 0 and height 20 it covers y 17 to 19 below the run's origin.
        const float top = run.origin[1] + line.top + line.height - 3.0f;
        const float right = left + width;
        const float bottom = top + 2.0f;
        const auto q = static_cast<std::uint16_t>(vertices.size() - first_vertex);
        auto vertex = [&](float x, float y) {
          renderer::MeshVertex v{};
          set2(v.position, s.nx(x), s.ny(y));
          set4(v.color, colour);
          set4(v.clip_rect, clip_rect);
          set4(v.clip_radius, clip_radius);
          vertices.push_back(v);
        };
        vertex(left, bottom);
        vertex(right, bottom);
        vertex(right, top);
        vertex(left, top);
        // Two triangles, q to q+2 and q+2 round to q, sharing the diagonal between bottom-left and
        // top-right.
        indices.insert(indices.end(),
                       {q, static_cast<std::uint16_t>(q + 1), static_cast<std::uint16_t>(q + 2),
                        static_cast<std::uint16_t>(q + 2), static_cast<std::uint16_t>(q + 3), q});
      }
    }
  }
}

// ----- glyph work fingerprints -------------------------------------------------------------

std::uint64_t glyph_fingerprint(const retained::RetainedBatch& b, const ScissorRect& scissor,
                                const std::array<float, 4>& clip_rect,
                                const std::array<float, 4>& clip_radius, std::uint32_t w, std::uint32_t h) {
  // Hashes what the cached glyph work of a batch depends on: surface size, scissor, clip and the
  // text runs. A new input to glyph placement or colour has to be added here, or stale work would
  // be reused. Underline settings are left out because underlines are built afresh in every plan.
  SipHasher13 hasher;
  // Hashes the bit pattern, so 0.0 and -0.0 count as different. The worst result of that is a
  // rebuild that wasn't needed.
  auto f = [&](float v) { hasher.write_u32(std::bit_cast<std::uint32_t>(v)); };
  hasher.write_u32(w);
  hasher.write_u32(h);
  hasher.write_u32(scissor.x);
  hasher.write_u32(scissor.y);
  hasher.write_u32(scissor.width);
  hasher.write_u32(scissor.height);
  for (float v : clip_rect) f(v);
  for (float v : clip_radius) f(v);
  // Writing the number of runs, and of styles further down, keeps the boundaries between them part
  // of the hash.
  hasher.write_u64(b.text_runs.size());
  for (const auto& run : b.text_runs) {
    // A layout is identified by its address, not its content. A changed text therefore has to
    // arrive as a new layout object to be noticed.
    hasher.write_u64(reinterpret_cast<std::uintptr_t>(run.layout.get()));
    for (auto v : run.visible_box) hasher.write_u32(static_cast<std::uint32_t>(v));
    f(run.origin[0]);
    f(run.origin[1]);
    hasher.write_u32(run.colour);
    f(run.opacity);
    hasher.write_u32(run.linear_colours);
    hasher.write_u64(run.runs.size());
    for (const auto& style : run.runs) {
      hasher.write_u64(style.start);
      hasher.write_u64(style.end);
      // The value and its presence are hashed separately, so a style without a foreground differs
      // from one whose foreground is 0.
      hasher.write_u32(style.foreground.value_or(0));
      hasher.write_u32(style.foreground ? 1 : 0);
    }
  }
  return hasher.finish();
}

// Labels, element sizes, the list of existing buffers in create_frame_renderer and the numbers 0
// to 5 that prepare_plan passes all share this order. Change them together.
const char* const kBufferLabels[kInstanceBuffers] = {
    "daxo image instances",        "daxo filtered image instances",
    "daxo phased glyph instances", "daxo scene vertices",
    "daxo scene indices",          "daxo rounded rect instances"};
const std::uint64_t kElementBytes[kInstanceBuffers] = {sizeof(renderer::ImageInstance),
                                                       sizeof(renderer::FilteredImageInstance),
                                                       sizeof(renderer::GlyphInstance),
                                                       sizeof(renderer::MeshVertex),
                                                       2,
                                                       sizeof(renderer::RectInstance)};

// COPY_DST is needed in both cases because upload fills the buffers through the queue.
std::uint32_t buffer_usage_of(std::size_t which) {
  return which == static_cast<std::size_t>(InstanceBuffer::SceneIndices)
             ? gpu::buffer_usage::INDEX | gpu::buffer_usage::COPY_DST
             : gpu::buffer_usage::VERTEX | gpu::buffer_usage::COPY_DST;
}

std::uint64_t next_pow2(std::uint64_t n) {
  if (n <= 1) return 1;
  // Above 2^63 no power of two fits in 64 bits, and std::bit_ceil would be undefined, so the
  // result saturates. Ordinary values round up: 5 gives 8, and 8 stays 8.
  if (n > (kU64Max >> 1) + 1) return kU64Max;
  return std::bit_ceil(n);
}

// Applies the decision of instance_growth_step to one shared buffer. The old contents are not
// copied over, so this must run before the upload of the same list.
void size_buffer(FrameRenderer& r, std::size_t which, std::uint64_t count) {
  InstanceBufferState& state = r.instance_buffers[which];
  const bool even = which == static_cast<std::size_t>(InstanceBuffer::SceneIndices);
  const GrowthStep step = instance_growth_step(state.capacity, count, state.shrink_counter, even);
  // Stored before the early return, because a Keep step also moves the count towards a shrink, or
  // resets it.
  state.shrink_counter = step.shrink_counter;
  if (step.action == GrowthAction::Keep) return;
  std::uint64_t bytes = sat_mul(step.capacity, kElementBytes[which]);
  if (even) bytes = std::max<std::uint64_t>(bytes, 4);
  auto created = r.gpu->device->create_buffer({kBufferLabels[which], bytes, buffer_usage_of(which)});
  // Buffer and capacity are replaced together, after success. When creation fails, the old
  // capacity stays on record, so the next plan that needs the room asks for it again.
  if (!created.ok()) {
    // The device reports the failure through its error handling; the old
    // buffer stays and the upload below writes only what fits.
    DAXO_LOG(Warn, "daxo::quorrel_renderer::runtime",
             std::string("instance buffer creation failed: ") + created.error().to_string());
    return;
  }
  state.buffer = created.value();
  state.capacity = step.capacity;
  // Feeds resources_changed(), through which the clean-up poll after a frame learns that a buffer
  // was replaced.
  r.plan_resources_changed = true;
  if (step.action == GrowthAction::Shrink && r.options.metrics_enabled)
    r.counters.shared_buffer_shrinks = sat_add(r.counters.shared_buffer_shrinks, 1);
}

template <class T>
void upload(FrameRenderer& r, std::size_t which, const std::vector<T>& list) {
  // An empty list leaves the old contents in the buffer; that is harmless because no range of the
  // new plan refers to them.
  if (list.empty()) return;
  const InstanceBufferState& state = r.instance_buffers[which];
  auto bytes = bytes_of(list);
  // Never write past a buffer that could not be grown.
  const std::uint64_t room = state.buffer ? state.buffer->size() : 0;
  if (bytes.size() > room) bytes = bytes.first(static_cast<std::size_t>(room));
  if (bytes.empty()) return;
  // The list goes in from offset 0, so an element's position in the staging vector is also its
  // position in the buffer. The `first` values of the ranges rely on that.
  r.gpu->queue->write_buffer(state.buffer, 0, bytes);
  if (r.options.metrics_enabled) {
    // Rect bytes have a counter of their own and don't appear in upload_bytes. Image bytes are
    // counted twice, in the general total and in their own.
    if (which == static_cast<std::size_t>(InstanceBuffer::RoundedRect))
      r.counters.rect_upload_bytes = sat_add(r.counters.rect_upload_bytes, bytes.size());
    else
      r.counters.upload_bytes = sat_add(r.counters.upload_bytes, bytes.size());
    if (which == static_cast<std::size_t>(InstanceBuffer::Image) ||
        which == static_cast<std::size_t>(InstanceBuffer::FilteredImage))
      r.counters.image_upload_bytes = sat_add(r.counters.image_upload_bytes, bytes.size());
  }
}

// Capacities in bytes of a set of lists, to count the growths of one plan.
template <class... Lists>
std::array<std::uint64_t, sizeof...(Lists)> capacity_bytes(const Lists&... lists) {
  return {static_cast<std::uint64_t>(lists.capacity() * sizeof(typename Lists::value_type))...};
}

// Compares capacities from before and after a plan. A list that went from 1000 to 1500 bytes adds
// one allocation and 500 bytes, even if it was reallocated several times on the way.
template <std::size_t N>
void count_growths(const std::array<std::uint64_t, N>& before, const std::array<std::uint64_t, N>& after,
                   std::uint64_t& allocs, std::uint64_t& bytes) {
  for (std::size_t i = 0; i < N; ++i) {
    if (after[i] <= before[i]) continue;
    allocs = sat_add(allocs, 1);
    bytes = sat_add(bytes, after[i] - before[i]);
  }
}

// Thirteen lists of the plan and two of the renderer. The snapshots before and after must list
// them in the same order, which holds because both come from this function.
std::array<std::uint64_t, 15> plan_capacities(const FramePlan& p, const FrameRenderer& r) {
  return capacity_bytes(p.meshes, p.shadow_rects, p.base_fills, p.mid_fills, p.late_fills, p.text_decorations,
                        p.upper_fills, p.top_fills, p.decorated_rects, p.images, p.glyphs, p.segments,
                        p.segment_commands, r.summaries, r.batch_order);
}

std::array<std::uint64_t, 7> staging_capacities(const FrameRenderer& r) {
  return capacity_bytes(r.rect_instances, r.image_instances, r.filtered_image_instances, r.glyph_instances,
                        r.scene_vertices, r.scene_indices, r.keys_drawn);
}

// LateFills is missing on purpose of the grouping: classify_rect also sends route 2 rects there.
// Its segments are counted with the rounded rect family, as are shadows and decorated rects.
bool solid_rect_kind(CommandKind k) {
  return k == CommandKind::BaseFills || k == CommandKind::MidFills || k == CommandKind::UpperFills ||
         k == CommandKind::TopFills;
}

// Maps a batch index to its transform slot. It keeps a reference to the batch list, so it must not
// outlive the plan pass that made it.
class SlotLookup {
 public:
  explicit SlotLookup(const std::vector<retained::RetainedBatch>& batches) : batches_(batches) {}
  std::uint32_t operator()(std::uint64_t batch) const {
    // An index past the end gives the largest u32 value instead of reading outside the list.
    return batch < batches_.size() ? batches_[batch].transform_slot : kU32Max;
  }

 private:
  const std::vector<retained::RetainedBatch>& batches_;
};

}  // namespace

// ----- plan lists ---------------------------------------------------------------------------

std::vector<RectRange>* FramePlan::rect_list(CommandKind kind) {
  // Shares the switch of the const overload. Casting const away is valid here because the object
  // itself is not const in this overload.
  return const_cast<std::vector<RectRange>*>(std::as_const(*this).rect_list(kind));
}

const std::vector<RectRange>* FramePlan::rect_list(CommandKind kind) const {
  switch (kind) {
    case CommandKind::ShadowRects:
      return &shadow_rects;
    case CommandKind::BaseFills:
      return &base_fills;
    case CommandKind::MidFills:
      return &mid_fills;
    case CommandKind::LateFills:
      return &late_fills;
    case CommandKind::UpperFills:
      return &upper_fills;
    case CommandKind::TopFills:
      return &top_fills;
    case CommandKind::DecoratedRects:
      return &decorated_rects;
    default:
      // Null marks the kinds that aren't rects. list_size and batch_of dereference the result in
      // their default case, so a new kind of another type needs its own case in both of them.
      return nullptr;
  }
}

std::size_t FramePlan::list_size(CommandKind kind) const {
  switch (kind) {
    case CommandKind::Meshes:
      return meshes.size();
    case CommandKind::TextDecorations:
      return text_decorations.size();
    case CommandKind::Images:
      return images.size();
    case CommandKind::Glyphs:
      return glyphs.size();
    default:
      return rect_list(kind)->size();
  }
}

// Resolves a command to the batch recorded in its entry. For a merged range that is the batch that
// opened it. The index must lie inside the list of its kind, as there is no range check.
std::uint64_t FramePlan::batch_of(const SegmentCommand& c) const {
  switch (c.kind) {
    case CommandKind::Meshes:
      return meshes[c.index].batch;
    case CommandKind::TextDecorations:
      return text_decorations[c.index].batch;
    case CommandKind::Images:
      return images[c.index].batch;
    case CommandKind::Glyphs:
      return glyphs[c.index].batch;
    default:
      return (*rect_list(c.kind))[c.index].batch;
  }
}

// Clearing a vector keeps its storage, which is what makes reusing the stored plan worthwhile. A
// new list has to be cleared here too, or entries of the previous plan would show up in the next.
void FramePlan::clear() {
  meshes.clear();
  shadow_rects.clear();
  base_fills.clear();
  mid_fills.clear();
  late_fills.clear();
  text_decorations.clear();
  upper_fills.clear();
  top_fills.clear();
  decorated_rects.clear();
  images.clear();
  glyphs.clear();
  segments.clear();
  segment_commands.clear();
}

GrowthStep instance_growth_step(std::uint64_t capacity, std::uint64_t count, std::uint32_t shrink_counter,
                                bool even) {
  // Treats an empty list as one element, so a buffer never gets a target capacity of zero.
  std::uint64_t needed = std::max<std::uint64_t>(count, 1);
  if (even) {
    // Rounds an odd count up, so 7 becomes 8. With 16-bit indices an even count makes the size a
    // multiple of four bytes.
    needed = sat_add(needed, needed & 1);
    capacity = sat_add(capacity, capacity & 1);
  }
  const std::uint64_t target = next_pow2(needed);
  // Growth is immediate and goes to the next power of two: capacity 100 with 101 elements gives
  // 128. It also ends any run of plans that was counting towards a shrink.
  if (capacity < needed) return {GrowthAction::Grow, target, 0};
  // Shrinking needs a capacity above the floor and more than four times the target. With 50
  // elements the target is 64, so the capacity must exceed 256. The gap keeps a buffer from
  // switching back and forth between two sizes.
  if (capacity > kInstanceShrinkFloor && sat_mul(target, 4) < capacity) {
    const std::uint32_t counter = shrink_counter == kU32Max ? kU32Max : shrink_counter + 1;
    // The shrink waits until enough plans in a row have asked for it, so one quiet frame doesn't
    // cost a buffer that the next frame needs again.
    if (counter >= kInstanceShrinkAfterPlans) return {GrowthAction::Shrink, target, 0};
    return {GrowthAction::Keep, capacity, counter};
  }
  // A plan that makes good use of the buffer sets the count back to zero.
  return {GrowthAction::Keep, capacity, 0};
}

// ----- the frame renderer ------------------------------------------------------------------

FrameRenderer::FrameRenderer() = default;
FrameRenderer::~FrameRenderer() = default;

bool FrameRenderer::resources_changed() const {
  // Three owners report replaced resources. clear_resources_changed has to reset the same three,
  // or the combined flag would stay on.
  return plan_resources_changed || scene.mesh.resources_changed || atlas.resources_changed;
}

void FrameRenderer::clear_resources_changed() {
  plan_resources_changed = false;
  scene.mesh.resources_changed = false;
  atlas.resources_changed = false;
}

FrameRendererOptions FrameRendererOptions::from_environment() {
  FrameRendererOptions o;
  // The static locals read the environment once per process, on the first call. Later changes to
  // these variables have no effect, and all renderers get the same values.
  static const std::uint64_t drain = env_u64_or("DAXO_RENDER_RESOURCE_DRAIN_POLLS", 2);
  static const bool cleanup = env_flag_or("DAXO_RENDER_RESOURCE_CLEANUP_POLL", true);
  static const bool metrics = env_switch_on("DAXO_ENABLE_METRICS") || env_switch_on("DAXO_LOGTRACE");
  static const bool slow_submit = env_flag_or("DAXO_RENDER_SLOW_SUBMIT_POLL", false);
  static const std::uint64_t slow_submit_ms = env_u64_or("DAXO_RENDER_SLOW_SUBMIT_POLL_MS", 8);
  static const std::uint64_t phase_log_ms = env_u64_or("DAXO_RENDER_PHASE_LOG_MS", 50);
  o.resource_drain_polls = drain;
  o.cleanup_poll = cleanup;
  o.poll_probe = renderer::render_poll_probe_enabled();
  o.slow_submit_poll = slow_submit;
  // Milliseconds past what a duration holds count as never.
  constexpr std::uint64_t kMaxMs = 1'000'000'000'000ULL;
  // The cap of 10^12 ms is 10^18 ns, still below the limit of about 9.2 * 10^18 for a signed
  // 64-bit nanosecond count, so comparing with a nanosecond duration doesn't overflow.
  o.slow_submit_poll_threshold = std::chrono::milliseconds(std::min(slow_submit_ms, kMaxMs));
  o.phase_log_threshold = std::chrono::milliseconds(std::min(phase_log_ms, kMaxMs));
  o.metrics_enabled = metrics;
  return o;
}

// Builds the frame renderer around an already created GPU renderer and takes ownership of it.
// Scene and atlas are made first, from resources moved out of `gpu`, then the instance buffers are
// adopted. An error at any step returns early and releases everything built so far, including
// `gpu`.
Result<std::unique_ptr<FrameRenderer>> create_frame_renderer(std::unique_ptr<renderer::Renderer> gpu,
                                                             FrameRendererOptions options) {
  if (!gpu || !gpu->device || !gpu->queue)
    return make_error_static("frame renderer needs a created GPU renderer");
  auto r = std::make_unique<FrameRenderer>();
  r->last_poll = r->upkeep_clock();
  // Fonts are needed just for the defaults. A caller that supplies both a layout function and a
  // raster source can do without them.
  if (!options.layout_text) {
    if (!gpu->fonts) return make_error_static("frame renderer needs fonts or a text layout function");
    options.layout_text = scene_text::engine_layout_fn(*gpu->fonts);
  }
  if (!options.rasters) {
    if (!gpu->fonts) return make_error_static("frame renderer needs fonts or a glyph raster source");
    options.rasters = std::make_unique<glyph_atlas::EngineRasterSource>(*gpu->fonts);
  }
  retained::RetainedSceneConfig config;
  config.metrics_enabled = options.metrics_enabled;
  config.text_settings = options.text_settings;
  config.image_limits = options.image_limits;
  // The transform table buffer and the first atlas page that renderer
  // creation made are taken over (moved out, so that a table grown or an
  // atlas reset later does not leave the first ones held by `gpu`).
  retained::TableBuffer table_buffer{std::move(gpu->transform_table.buffer),
                                     std::move(gpu->transform_table.bind_group),
                                     gpu->transform_table.slot_size};
  // Reset after the move so that `gpu` is left with an empty table instead of a half-emptied one.
  gpu->transform_table = {};
  auto scene = retained::create_retained_scene(gpu->device, gpu->queue, gpu->pipelines.mesh_transform_layout,
                                               options.layout_text, config, std::move(table_buffer));
  if (!scene.ok()) return make_error_with_context("failed to create the retained scene", scene.error());
  r->scene = std::move(scene).value();
  // At least one pixel each way, because pixel conversions divide by the surface size.
  r->scene.surface_size = {std::max<std::uint32_t>(gpu->width, 1), std::max<std::uint32_t>(gpu->height, 1)};

  renderer::AtlasPage& made_page = gpu->glyph_atlas.alpha_page;
  glyph_atlas::AtlasPage first_page;
  first_page.texture = std::move(made_page.texture);
  first_page.view = std::move(made_page.view);
  first_page.bind_group = std::move(made_page.bind_group);
  first_page.bytes_per_pixel = made_page.bytes_per_pixel;
  first_page.page_size = made_page.page_size;
  gpu->glyph_atlas = {};
  auto atlas = glyph_atlas::create_glyph_atlas(*gpu->device, *gpu->queue, gpu->pipelines.image_layout,
                                               gpu->linear_sampler, options.atlas_settings,
                                               options.metrics_enabled, std::move(first_page));
  if (!atlas.ok()) return make_error_with_context("failed to create the glyph atlas", atlas.error());
  r->atlas = std::move(atlas).value();
  r->rasters = std::move(options.rasters);

  std::shared_ptr<gpu::Buffer>* existing[kInstanceBuffers] = {
      &gpu->image_instances, &gpu->filtered_image_instances,
      &gpu->glyph_instances, &gpu->scene_vertices,
      &gpu->scene_indices,   &gpu->rect_instances};
  for (std::size_t i = 0; i < kInstanceBuffers; ++i) {
    InstanceBufferState& state = r->instance_buffers[i];
    state.buffer = *existing[i];
    // A missing buffer is created with room for one element; the index buffer gets 4 bytes, which
    // is two indices. size_buffer enlarges it when a plan needs more.
    if (!state.buffer) {
      auto created = gpu->device->create_buffer(
          {kBufferLabels[i],
           i == static_cast<std::size_t>(InstanceBuffer::SceneIndices) ? 4 : kElementBytes[i],
           buffer_usage_of(i)});
      if (!created.ok())
        return make_error_with_context("failed to create an instance buffer", created.error());
      state.buffer = created.value();
    }
    // Capacity counts elements, not bytes, and comes from the buffer's real size: a 4 byte index
    // buffer has capacity 2.
    state.capacity = std::max<std::uint64_t>(state.buffer->size() / kElementBytes[i], 1);
  }
  // The scene reports through the frame renderer, which owns it (and so
  // outlives the callback).
  r->scene.stats_reporter = [fr = r.get()] { log_renderer_stats(*fr); };
  r->background = std::make_unique<BackgroundCache>();
  // Starts from the scene's current generation, so the first frame doesn't look like a change of
  // surface.
  r->last_surface_generation = r->scene.surface_generation;
  // Options and `gpu` are moved last because the steps above still read from them. The raster
  // source has already been taken out of the options by now.
  r->options = std::move(options);
  r->gpu = std::move(gpu);
  return r;
}

namespace {

// Configures the renderer's surface (when there is one) with `config`, timed
// as the surface configuration phase.
Status configure_surface(FrameRenderer& r, const gpu::SurfaceConfiguration& config) {
  // Having no surface counts as success, so a renderer whose surface was released can still record
  // a new size for later.
  if (!r.gpu->surface) return ok_status();
  const renderer::PhaseTimer timer = renderer::phase_timer_start("daxo.configure_surface");
  Status configured = r.gpu->surface->configure(*r.gpu->device, config);
  // Stopped before the result is looked at, so failed configurations are timed as well.
  renderer::phase_timer_finish(timer);
  if (!configured) return make_error_with_context("failed to configure GPU surface", configured.error());
  return ok_status();
}

// Stores a new surface size: the next sync is a full one under a new surface
// generation (which also drops the background cache) and the plan is rebuilt.
void store_surface_size(FrameRenderer& r, const gpu::SurfaceConfiguration& config) {
  // Call it just after the surface has accepted the configuration. The stored configuration is
  // also the starting point when a new surface is bound.
  r.gpu->surface_config = config;
  r.gpu->width = config.width;
  r.gpu->height = config.height;
  retained::retained_scene_resize(r.scene, config.width, config.height);
}

// Returns true when the request must be ignored. A zero size is logged and then treated by the
// callers as nothing to do, not as an error.
bool refuse_zero_size(const FrameRenderer& r, std::uint32_t width, std::uint32_t height) {
  if (width != 0 && height != 0) return false;
  DAXO_LOG(Warn, "daxo::quorrel_renderer::runtime",
           "ignoring zero-sized renderer resize request; keeping " + std::to_string(r.gpu->width) + "x" +
               std::to_string(r.gpu->height));
  return true;
}

}  // namespace

Status frame_renderer_resize(FrameRenderer& r, std::uint32_t width, std::uint32_t height) {
  if (refuse_zero_size(r, width, height)) return ok_status();
  gpu::SurfaceConfiguration config = r.gpu->surface_config;
  // Both the renderer's size and the stored configuration have to match before the request is
  // skipped; if they disagree, the surface is configured again.
  if (width == r.gpu->width && height == r.gpu->height && width == config.width && height == config.height)
    return ok_status();
  config.width = width;
  config.height = height;
  Status configured = configure_surface(r, config);
  // Nothing has been stored at this point, so after a failure the old size stays in place and a
  // repeated request is tried again instead of being skipped as unchanged.
  if (!configured) return configured;
  store_surface_size(r, config);
  if (r.options.metrics_enabled) r.counters.surface_resizes = sat_add(r.counters.surface_resizes, 1);
  return ok_status();
}

// Applies the stored configuration again. Size, surface generation and stored plan stay as they
// are.
Status frame_renderer_reconfigure(FrameRenderer& r) { return configure_surface(r, r.gpu->surface_config); }

Status frame_renderer_fit(FrameRenderer& r, std::uint32_t width, std::uint32_t height, bool reconfigure) {
  // The flag matters just when the size is unchanged, since a real resize configures the surface
  // anyway. Without it, an unchanged size falls through to the early return in the resize.
  if (reconfigure && width == r.gpu->width && height == r.gpu->height) return frame_renderer_reconfigure(r);
  return frame_renderer_resize(r, width, height);
}

// Drops the stored plan and then the surface, but keeps size and configuration for a later bind.
// Until then configure_surface has nothing to do and reports success.
void frame_renderer_release_surface(FrameRenderer& r) {
  r.stored_plan.reset();
  r.gpu->surface.reset();
}

Status frame_renderer_bind_surface(FrameRenderer& r, std::shared_ptr<gpu::Surface> surface, std::uint32_t width,
                                   std::uint32_t height) {
  if (!surface) return make_error_static("no surface to bind");
  gpu::SurfaceConfiguration config = r.gpu->surface_config;
  // A zero size doesn't stop the binding: the new surface is then configured with the size already
  // stored.
  if (!refuse_zero_size(r, width, height)) {
    config.width = width;
    config.height = height;
  }
  r.gpu->surface = std::move(surface);
  Status configured = configure_surface(r, config);
  if (!configured) {
    // The previous surface was replaced above and can't be brought back, so a failed bind leaves
    // the renderer with none rather than with an unconfigured one.
    r.gpu->surface.reset();
    return configured;
  }
  // Even at an unchanged size the new binding is a new surface generation.
  store_surface_size(r, config);
  return ok_status();
}

// Converts a rectangle given by centre and size in device coordinates into whole pixels. On an
// 800x600 surface, centre (0, 0) and size (1, 1) give x 200, y 150, width 400 and height 300. The
// result lies inside the surface and is never empty.
ScissorRect scissor_for(const qc::LayoutRect& bounds, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t W = std::max<std::uint32_t>(width, 1);
  const std::uint32_t H = std::max<std::uint32_t>(height, 1);
  const float fw = static_cast<float>(W);
  const float fh = static_cast<float>(H);
  const float cx = bounds.center.x, cy = bounds.center.y, w = bounds.size.x, h = bounds.size.y;
  // std::clamp returns NaN unchanged, so NaN is turned into 0 first.
  auto clamp = [](float v, float hi) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, hi); };
  const float left = clamp((1.0f + cx - w / 2.0f) / 2.0f * fw, fw);
  const float right = clamp((1.0f + cx + w / 2.0f) / 2.0f * fw, fw);
  const float top = clamp((1.0f - cy - h / 2.0f) / 2.0f * fh, fh);
  const float bottom = clamp((1.0f - cy + h / 2.0f) / 2.0f * fh, fh);
  // The near edges round down and the far edges up, so a pixel that is partly covered stays inside
  // the scissor.
  const std::uint32_t x0 = sat_u32(std::floor(left));
  const std::uint32_t x1 = sat_u32(std::ceil(right));
  const std::uint32_t y0 = sat_u32(std::floor(top));
  const std::uint32_t y1 = sat_u32(std::ceil(bottom));
  ScissorRect s;
  // A rectangle wholly to the right of an 800 pixel surface has x0 and x1 at 800. It ends up as x
  // 799 with width 1, which still fits.
  s.x = std::min(x0, W - 1);
  s.y = std::min(y0, H - 1);
  // The edges are compared before subtracting, because a negative input size puts x1 below x0 and
  // the unsigned difference would wrap.
  s.width = x1 < x0 ? 1 : std::max<std::uint32_t>(x1 - x0, 1);
  s.height = y1 < y0 ? 1 : std::max<std::uint32_t>(y1 - y0, 1);
  return s;
}

ScissorRect batch_scissor(const retained::RetainedBatch& b, std::uint32_t width, std::uint32_t height) {
  // Centre 0 and size 2 span device coordinates -1 to 1, so a batch without a clip gets the whole
  // surface.
  if (!b.fallback_clip.present()) return scissor_for({{0.0f, 0.0f}, {2.0f, 2.0f}}, width, height);
  return scissor_for(b.fallback_clip.bounds, width, height);
}

// ----- prepare_plan ---------------------------------------------------------------------------

void prepare_frame_images(FrameRenderer& r, const std::vector<images::ImageSource>& sources) {
  retained::RetainedScene& scene = r.scene;
  images::ImageGpu image_gpu{*r.gpu->device, *r.gpu->queue, r.gpu->pipelines.image_layout,
                             r.gpu->linear_sampler, r.gpu->context.context_id};
  images::PrepareImagesOptions opts;
  opts.image_epoch = scene.image_epoch;
  // The snapshot is passed as a raw pointer; the last synced frame, which the scene holds on to,
  // owns it during the call.
  opts.snapshot = scene.last_synced_frame && scene.last_synced_frame->image_snapshot
                      ? scene.last_synced_frame->image_snapshot.get()
                      : nullptr;
  opts.metrics = r.options.metrics_enabled;
  const images::PrepareImagesResult result =
      images::prepare_image_assets(scene.image_caches, image_gpu, sources, opts);
  // Sets the flag but doesn't clear it, because an earlier step may have raised it already.
  if (result.resources_changed) r.plan_resources_changed = true;
  // A failed image is logged and the plan goes on. Without a place on a page, its draw refers to
  // the image by id.
  for (const Error& e : result.errors)
    DAXO_LOG(Warn, "daxo::quorrel_renderer::runtime", std::string("image texture: ") + e.to_string());
}

// Builds a complete plan from the synced scene. The order of steps matters: images are prepared
// before the batches look up their page positions, staging lists are complete before buffers are
// sized, and buffers are sized before the upload.
FramePlan prepare_plan(FrameRenderer& r) {
  const renderer::PhaseTimer timer = renderer::phase_timer_start("daxo.prepare_plan");
  retained::RetainedScene& scene = r.scene;
  // Stays set until the last lines, so a plan cut short by an exception leaves the scene marked as
  // stale.
  scene.plan_stale = true;
  glyph_atlas::advance_glyph_epoch(r.atlas);
  // Also serves as the number of this plan: glyph work touched below is stamped with it, and
  // entries with another number are removed.
  r.plans_built = sat_add(r.plans_built, 1);
  const auto& batches = scene.batches;
  const std::uint32_t W = std::max<std::uint32_t>(scene.surface_size[0], 1);
  const std::uint32_t H = std::max<std::uint32_t>(scene.surface_size[1], 1);
  const Surface s{static_cast<float>(W), static_cast<float>(H)};

  // The stored plan's storage is reused.
  FramePlan plan = r.stored_plan ? std::move(*r.stored_plan) : FramePlan{};
  r.stored_plan.reset();
  plan.clear();
  // Taken after the clear, which keeps capacity, so the difference at the end shows just what this
  // plan had to allocate.
  const auto plan_capacity_before = plan_capacities(plan, r);
  const auto staging_capacity_before = staging_capacities(r);

  // 2. Images, each id once in first-reference order (hidden items included).
  std::size_t image_items = 0;
  for (const auto& b : batches) image_items += b.image_items ? b.image_items->size() : 0;
  std::vector<images::ImageSource> collected;
  collected.reserve(image_items);
  r.image_masks.clear();
  for (const auto& b : batches) {
    if (!b.image_items) continue;
    for (const qc::PaintImage& item : *b.image_items) {
      // image_masks also records the ids already seen, so an image used by several items is
      // collected once.
      if (!item.image || r.image_masks.contains(item.image->id)) continue;
      // An image without pixels that names a registered texture is drawn
      // from that texture when the frame's registry snapshot holds it.
      collected.push_back(images::image_source_from_decoded(
          item.image, item.image->texture_id != 0 ? std::optional<std::uint64_t>(item.image->texture_id)
                                                  : std::nullopt));
      r.image_masks.emplace(item.image->id, collected.back().mask);
    }
  }
  prepare_frame_images(r, collected);
  r.external_images.clear();
  for (const auto& image : collected)
    if (!image.pixels && image.shared_handle != 0) r.external_images.push_back(image);
  // Swapped in after the list has been used for preparing and for external_images, since
  // `collected` holds the previous plan's images from here on.
  r.plan_images.swap(collected);  // the previous list is released with `collected`

  // 3. Draw order.
  bool ordered = true;
  // Equal layer and draw order count as sorted. In the usual case of an ordered scene this check
  // saves building and sorting the index list.
  for (std::size_t i = 1; i < batches.size() && ordered; ++i) {
    const auto& a = batches[i - 1];
    const auto& b = batches[i];
    ordered = a.layer < b.layer || (a.layer == b.layer && a.draw_order <= b.draw_order);
  }
  r.batch_order.clear();
  if (!ordered) {
    // Sorts indices and leaves the batches in place, because plan entries refer to batches by
    // their position in the scene. The stable sort keeps scene order where layer and draw order
    // are equal.
    for (std::size_t i = 0; i < batches.size(); ++i) r.batch_order.push_back(static_cast<std::uint32_t>(i));
    std::stable_sort(r.batch_order.begin(), r.batch_order.end(), [&](std::uint32_t x, std::uint32_t y) {
      const auto& a = batches[x];
      const auto& b = batches[y];
      if (a.layer != b.layer) return a.layer < b.layer;
      return a.draw_order < b.draw_order;
    });
  }

  // 4. Room, from estimates.
  std::size_t rect_prims = 0, visible_images = 0;
  std::uint64_t glyph_estimate = 0;
  for (const auto& b : batches) {
    rect_prims += b.rect_prims ? b.rect_prims->size() : 0;
    if (b.image_items)
      for (const auto& item : *b.image_items) visible_images += item.hidden == 0 ? 1 : 0;
    for (const auto& run : b.text_runs)
      if (run.layout) glyph_estimate = sat_add(glyph_estimate, run.layout->glyphs.size());
  }
  const std::size_t n = batches.size();
  plan.meshes.reserve(n);
  for (CommandKind k :
       {CommandKind::ShadowRects, CommandKind::BaseFills, CommandKind::MidFills, CommandKind::LateFills,
        CommandKind::UpperFills, CommandKind::TopFills, CommandKind::DecoratedRects})
    plan.rect_list(k)->reserve(std::min(n, rect_prims));
  plan.text_decorations.reserve(std::max<std::size_t>(n, 1));
  plan.images.reserve(visible_images);
  // Assumes about eight glyphs per range, so 800 glyphs reserve 101 entries. The cap keeps a huge
  // estimate from reserving memory without bound; the list can still grow past it.
  plan.glyphs.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(glyph_estimate / 8 + 1, 1u << 24)));
  plan.segments.reserve(4 * n);
  r.rect_instances.clear();
  r.image_instances.clear();
  r.filtered_image_instances.clear();
  r.glyph_instances.clear();
  r.scene_vertices.clear();
  r.scene_indices.clear();
  r.keys_drawn.clear();
  r.summaries.clear();
  r.rect_instances.reserve(rect_prims);
  r.image_instances.reserve(visible_images);
  r.summaries.reserve(n);

  // 5. Batches in draw order.
  const SlotLookup slot_of(batches);
  const std::function<std::uint32_t(std::uint64_t)> slot_fn = slot_of;
  // For each kind, the list size at the start of the current span. Merging may just extend entries
  // added after that point, so no range reaches across two spans and each belongs to a single
  // segment.
  std::array<std::size_t, kCommandKinds> span_start{};
  glyph_atlas::GlyphPrepareContext glyph_ctx{r.atlas, *r.rasters, W, H};
  glyph_atlas::GlyphPlanLists glyph_lists{r.glyph_instances, plan.glyphs, r.keys_drawn};
  for (std::size_t position = 0; position < n; ++position) {
    // `position` is the place in draw order and `i` the index in the scene. Plan entries store
    // `i`.
    const std::size_t i = ordered ? position : r.batch_order[position];
    const retained::RetainedBatch& b = batches[i];
    // a. Span start.
    if (position == 0) {
      span_start.fill(0);
    } else {
      // A change of layer or group key starts a new span. The segment pass below splits by the
      // same rule, and the two must stay in step.
      const auto& prev = batches[ordered ? position - 1 : r.batch_order[position - 1]];
      if (prev.layer != b.layer || prev.group_key != b.group_key)
        for (std::size_t k = 0; k < kCommandKinds; ++k)
          span_start[k] = plan.list_size(static_cast<CommandKind>(k));
    }
    BatchDrawSummary summary;
    summary.group_key = b.group_key;
    summary.layer = b.layer;
    for (std::size_t k = 0; k < kCommandKinds; ++k)
      summary.lists[k][0] = plan.list_size(static_cast<CommandKind>(k));

    // b. Scissor.
    const ScissorRect scissor = batch_scissor(b, W, H);
    const auto [clip_rect, clip_radius] = retained::content_clip_pixels(b.content_clip, scene.surface_size);
    const std::uint32_t slot = b.transform_slot;

    // c. Mesh.
    if (b.index_count != 0 && !b.vertices.empty() && !b.indices.empty() && b.vertex_buffer &&
        b.index_buffer) {
      summary.has_mesh = 1;
      // Meshes aren't merged; a batch adds at most one, so its index is enough for the summary.
      summary.mesh_index = plan.meshes.size();
      plan.meshes.push_back({scissor, i, sat_mul(b.vertices.size(), sizeof(renderer::MeshVertex)),
                             sat_mul(b.index_count, 2), b.index_count});
    }

    // d. Rect primitives.
    if (b.rect_prims) {
      // A clip marked as rounded but with all radii zero has square corners, so it still allows
      // the rectangular variant.
      const bool plain_rectangular =
          b.content_clip.kind != qc::kClipRounded || !any_nonzero(b.content_clip.radii);
      for (const qc::PaintRect& p : *b.rect_prims) {
        const RectChoice choice = classify_rect(p, plain_rectangular);
        const auto index = to_u32(r.rect_instances.size());
        // Every rect gets its own instance, in order and before any merging. Merging merely
        // extends a range over instances that already lie side by side.
        r.rect_instances.push_back(rect_instance(p, b, s, clip_rect, clip_radius));
        auto& list = *plan.rect_list(choice.kind);
        // A rect joins the last range when transform slot, scissor and variant match and its
        // instance follows directly. With fills at 0 and 1, a shadow at 2 and a fill at 3, the
        // last fill opens a new range, because 0 + 2 is not 3.
        if (list.size() > span_start[static_cast<std::size_t>(choice.kind)]) {
          RectRange& last = list.back();
          // A range can cover several batches but records the first alone, so all of them have to
          // share its transform slot.
          if (slot_of(last.batch) == slot && last.scissor == scissor &&
              last.rectangular == choice.rectangular && std::uint64_t{last.first} + last.count == index &&
              last.count < kU32Max) {
            ++last.count;
            continue;
          }
        }
        list.push_back({i, scissor, index, 1, choice.rectangular});
      }
    }

    // e. Images.
    if (b.image_items) {
      for (const qc::PaintImage& item : *b.image_items) {
        if (item.hidden != 0 || !item.image) continue;
        const auto mask = r.image_masks.find(item.image->id);
        const bool alpha_mask = mask != r.image_masks.end() && mask->second != 0;
        // Alpha masks never take the filtered path, even when the item carries a colour matrix.
        const bool filtered = !alpha_mask && !identity_filter(item);
        ImageRange range;
        range.batch = i;
        range.scissor = scissor;
        range.alpha_mask = alpha_mask;
        range.filtered = filtered;
        range.rectangular = !filtered && !any_nonzero(item.radii) && !any_nonzero(clip_radius);
        std::array<float, 2> uv_min = item.uv_min, uv_max = item.uv_max;
        const auto placed = scene.image_caches.page_map.find(item.image->id);
        if (placed != scene.image_caches.page_map.end() &&
            placed->second.page_index < scene.image_caches.pages.size()) {
          const auto& uv = placed->second.uv;
          range.in_page = 1;
          // The key is a page index here and an image id in the other branch. Page 3 and image 3
          // would look alike, which is why merging also compares in_page.
          range.texture_key = placed->second.page_index;
          for (int a = 0; a < 2; ++a) {
            // Maps the item's texture coordinates into the image's area on its page. An area from
            // 0.25 to 0.75 and item coordinates from 0 to 0.5 give 0.25 to 0.5.
            uv_min[a] = uv[a] + item.uv_min[a] * (uv[a + 2] - uv[a]);
            uv_max[a] = uv[a] + item.uv_max[a] * (uv[a + 2] - uv[a]);
          }
        } else {
          range.in_page = 0;
          range.texture_key = item.image->id;
        }
        const ImageGeometry g = image_geometry(item, b.geometry_offset, s);
        // Masks keep a straight tint, while other images get a premultiplied one. Tint {1, 0.5, 0,
        // 0.5} at opacity 0.5 has alpha 0.25 and becomes {0.25, 0.125, 0, 0.25}.
        const float a = item.tint[3] * b.opacity;
        const std::array<float, 4> tint =
            alpha_mask ? std::array<float, 4>{item.tint[0], item.tint[1], item.tint[2], a}
                       : std::array<float, 4>{item.tint[0] * a, item.tint[1] * a, item.tint[2] * a, a};
        std::uint32_t index;
        if (filtered) {
          renderer::FilteredImageInstance inst{};
          fill_image_common(inst, g, uv_min, uv_max, tint, item.radii);
          // Each copy moves four floats, so the sixteen matrix values are split in order over four
          // fields.
          std::memcpy(inst.color_matrix_0, &item.colour_matrix[0], 16);
          std::memcpy(inst.color_matrix_1, &item.colour_matrix[4], 16);
          std::memcpy(inst.color_matrix_2, &item.colour_matrix[8], 16);
          std::memcpy(inst.color_matrix_3, &item.colour_matrix[12], 16);
          set4(inst.color_matrix_offset, item.colour_offset);
          set4(inst.clip_rect, clip_rect);
          set4(inst.clip_radius, clip_radius);
          // Filtered and plain images sit in separate buffers with separate numbering, so an index
          // means something only together with range.filtered.
          index = to_u32(r.filtered_image_instances.size());
          r.filtered_image_instances.push_back(inst);
        } else {
          renderer::ImageInstance inst{};
          fill_image_common(inst, g, uv_min, uv_max, tint, item.radii);
          set4(inst.clip_rect, clip_rect);
          set4(inst.clip_radius, clip_radius);
          index = to_u32(r.image_instances.size());
          r.image_instances.push_back(inst);
        }
        range.first = index;
        range.count = 1;
        // Follows the rule used for rects, but the texture, its kind and the pipeline choice must
        // match as well, since one draw can't switch between them.
        if (plan.images.size() > span_start[static_cast<std::size_t>(CommandKind::Images)]) {
          ImageRange& last = plan.images.back();
          if (last.in_page == range.in_page && last.texture_key == range.texture_key &&
              last.alpha_mask == range.alpha_mask && last.filtered == range.filtered &&
              last.rectangular == range.rectangular && slot_of(last.batch) == slot &&
              last.scissor == scissor && std::uint64_t{last.first} + last.count == index &&
              last.count < kU32Max) {
            ++last.count;
            continue;
          }
        }
        plan.images.push_back(range);
      }
    }

    // f. Glyphs: the batch's cached glyph work, rebuilt when its text changed.
    if (!b.text_runs.empty()) {
      // Keyed by batch id rather than position, so the work is found again after batches are
      // added, removed or reordered.
      BatchGlyphWork& work = r.glyph_work[b.id];
      const std::uint64_t fp = glyph_fingerprint(b, scissor, clip_rect, clip_radius, W, H);
      if (work.fingerprint != fp || !work.cache) {
        work.fingerprint = fp;
        work.layouts.clear();
        // The fingerprint knows layouts by address, so the layouts it was made from are stored
        // beside it.
        for (const auto& run : b.text_runs) work.layouts.push_back(run.layout);
        if (work.cache) work.cache->atlas_generation = kU64Max;  // forces a build, keeps the storage
      }
      work.used_in_plan = r.plans_built;
      glyph_atlas::GlyphBatchInput input;
      input.batch_index = i;
      input.scissor = scissor;
      input.clip_rect = clip_rect;
      input.clip_radius = clip_radius;
      input.runs = b.text_runs;
      const glyph_atlas::GlyphPlanCache& cache =
          glyph_atlas::prepare_batch_glyphs(glyph_ctx, input, work.cache);
      // Glyph ranges get the span start too, so they follow the same limit on merging across
      // spans.
      glyph_atlas::append_batch_glyphs(
          cache, i, scissor, span_start[static_cast<std::size_t>(CommandKind::Glyphs)], slot_fn, glyph_lists);
    }

    // g. Underlines.
    {
      const std::size_t v0 = r.scene_vertices.size();
      // Remembers where this batch begins in the shared lists. Ten underlines add 40 vertices and
      // 60 indices, recorded as a 120 byte index range that starts at i0 * 2.
      const std::size_t i0 = r.scene_indices.size();
      append_decorations(b, s, clip_rect, clip_radius, r.scene_vertices, r.scene_indices);
      const std::size_t added = r.scene_indices.size() - i0;
      if (added > 0) {
        plan.text_decorations.push_back({scissor, i, v0 * sizeof(renderer::MeshVertex),
                                         (r.scene_vertices.size() - v0) * sizeof(renderer::MeshVertex),
                                         i0 * 2, added * 2, to_u32(added)});
      }
    }

    // h. Summary.
    for (std::size_t k = 0; k < kCommandKinds; ++k)
      summary.lists[k][1] = plan.list_size(static_cast<CommandKind>(k)) - summary.lists[k][0];
    r.summaries.push_back(summary);
  }
  // Glyph work of batches that left the scene goes.
  for (auto it = r.glyph_work.begin(); it != r.glyph_work.end();) {
    // This also removes the work of a batch that is still in the scene but has no text left,
    // because such a batch isn't stamped above.
    if (it->second.used_in_plan != r.plans_built)
      it = r.glyph_work.erase(it);
    else
      ++it;
  }

  // 6. Segments: within a span, everything of one kind before the next kind.
  static constexpr CommandKind kOrder[] = {
      CommandKind::Meshes,         CommandKind::ShadowRects, CommandKind::BaseFills,
      CommandKind::DecoratedRects, CommandKind::Images,      CommandKind::MidFills,
      CommandKind::LateFills,      CommandKind::Glyphs,      CommandKind::TextDecorations,
      CommandKind::UpperFills,     CommandKind::TopFills};
  plan.segment_commands.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
      sat_add(sat_add(sat_mul(9, n), visible_images), glyph_estimate / 8 + 1), 1u << 24)));
  std::uint64_t batch_spans = 0;
  for (std::size_t start = 0; start < r.summaries.size();) {
    ++batch_spans;
    // Extends the span over following batches of the same layer and group key. Batches with equal
    // keys that aren't neighbours in draw order stay in separate spans.
    std::size_t end = start + 1;
    while (end < r.summaries.size() && r.summaries[end].layer == r.summaries[start].layer &&
           r.summaries[end].group_key == r.summaries[start].group_key)
      ++end;
    // Within a span the kind decides what is drawn first: the meshes of all its batches come
    // before any of its shadows, and so on. Draw order between batches holds just inside one kind.
    for (CommandKind kind : kOrder) {
      const std::size_t first_command = plan.segment_commands.size();
      const auto k = static_cast<std::size_t>(kind);
      for (std::size_t si = start; si < end; ++si) {
        const BatchDrawSummary& sum = r.summaries[si];
        if (kind == CommandKind::Meshes) {
          // Meshes are listed through has_mesh and mesh_index, and the `continue` keeps them from
          // being added again from the list counts.
          if (sum.has_mesh) plan.segment_commands.push_back({kind, sum.mesh_index});
          continue;
        }
        // A batch whose items all joined an earlier range has a count of zero, so a merged range
        // is listed once, under the batch that opened it.
        for (std::uint64_t e = 0; e < sum.lists[k][1]; ++e)
          plan.segment_commands.push_back({kind, sum.lists[k][0] + e});
      }
      const std::size_t count = plan.segment_commands.size() - first_command;
      // Kinds with nothing to draw leave no segment behind.
      if (count > 0)
        plan.segments.push_back({r.summaries[start].group_key, start, end - start, first_command, count,
                                 r.summaries[start].layer, kind});
    }
    start = end;
  }

  // 7, 8. Buffers and uploads.
  size_buffer(r, 0, r.image_instances.size());
  size_buffer(r, 1, r.filtered_image_instances.size());
  size_buffer(r, 2, r.glyph_instances.size());
  size_buffer(r, 3, r.scene_vertices.size());
  size_buffer(r, 4, r.scene_indices.size());
  size_buffer(r, 5, r.rect_instances.size());
  upload(r, 0, r.image_instances);
  upload(r, 1, r.filtered_image_instances);
  upload(r, 2, r.glyph_instances);
  upload(r, 3, r.scene_vertices);
  upload(r, 4, r.scene_indices);
  upload(r, 5, r.rect_instances);

  // 9. Glyphs drawn this frame are in use.
  glyph_atlas::stamp_glyphs(r.atlas, r.keys_drawn);

  // 10. Statistics, and the plan is fresh.
  if (r.options.metrics_enabled) {
    PlanCounters& c = r.counters;
    c.frame_plans = sat_add(c.frame_plans, 1);
    for (const auto& b : batches) {
      if (b.text_runs.empty()) continue;
      c.text_batches = sat_add(c.text_batches, 1);
      c.text_runs = sat_add(c.text_runs, b.text_runs.size());
    }
    c.segments = sat_add(c.segments, plan.segments.size());
    for (const PlanSegment& seg : plan.segments) {
      // Rounded rects are the fallback family: shadows, late fills and decorated rects are counted
      // there.
      std::uint64_t* family = &c.rounded_rect_segments;
      if (seg.kind == CommandKind::Meshes || seg.kind == CommandKind::TextDecorations)
        family = &c.mesh_segments;
      else if (solid_rect_kind(seg.kind))
        family = &c.solid_rect_segments;
      else if (seg.kind == CommandKind::Images)
        family = &c.image_segments;
      else if (seg.kind == CommandKind::Glyphs)
        family = &c.glyph_segments;
      *family = sat_add(*family, 1);
    }
    c.segment_commands = sat_add(c.segment_commands, plan.segment_commands.size());
    c.segment_batch_spans = sat_add(c.segment_batch_spans, batch_spans);
    count_growths(plan_capacity_before, plan_capacities(plan, r), c.frame_allocs, c.frame_alloc_bytes);
    count_growths(staging_capacity_before, staging_capacities(r), c.staging_allocs, c.staging_alloc_bytes);
    c.glyph_ranges = sat_add(c.glyph_ranges, plan.glyphs.size());
    c.glyph_instances = sat_add(c.glyph_instances, r.glyph_instances.size());
    for (const ImageRange& range : plan.images) {
      // A range counts as one draw however many images it covers, so comparing instances with
      // draws shows how well merging worked.
      if (range.in_page) {
        c.page_draws = sat_add(c.page_draws, 1);
        c.page_instances = sat_add(c.page_instances, range.count);
      } else {
        c.direct_draws = sat_add(c.direct_draws, 1);
        c.direct_instances = sat_add(c.direct_instances, range.count);
      }
    }
  }
  log_renderer_stats(r);
  // Cleared once lists, buffers and glyph stamps are all in place. From here on the stored-plan
  // slot is empty and the caller holds the new plan.
  scene.plan_stale = false;
  renderer::phase_timer_finish(timer);
  return plan;
}

}  // namespace daxo::frame
