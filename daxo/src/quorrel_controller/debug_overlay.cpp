/*
 * Draws the debug overlay from two walks over the widget tree that share one OverlayBuild. The
 * first walk gathers the rects of widgets that opt out, and it has to cover every root before the
 * second starts, because outlines are cut around those rects and labels are dropped when they
 * touch them. Both walks pass down a clip that narrows at clipping widgets. The second walk fills
 * mesh, rect and text buffers, which debug_overlay_batch finally moves into one scene batch.
 * Coordinates are centred on the window and run from -1 to 1 with y pointing up.
 */
#include "quorrel_controller/debug_overlay.hpp"

#include <algorithm>
#include <cmath>

#include "quorrel_base/siphash.hpp"

namespace daxo::quorrel_controller {

namespace {

constexpr std::array<Rgba, 6> kPalette{{{1.0f, 0.24f, 0.24f, 1.0f},
                                        {0.08f, 0.82f, 1.0f, 1.0f},
                                        {1.0f, 0.74f, 0.12f, 1.0f},
                                        {0.12f, 0.94f, 0.48f, 1.0f},
                                        {1.0f, 0.36f, 0.82f, 1.0f},
                                        {0.72f, 0.48f, 1.0f, 1.0f}}};

// A rect held by its edges, which makes cutting simpler than the centre and size of LayoutRect.
// The top edge has the larger y.
struct Box {
  float l, b, r, t;
  LayoutRect rect() const { return {{(l + r) / 2, (b + t) / 2}, {r - l, t - b}}; }
  static Box of(const LayoutRect& x) {
    return {x.center.x - x.size.x / 2, x.center.y - x.size.y / 2, x.center.x + x.size.x / 2,
            x.center.y + x.size.y / 2};
  }
  // The negated comparisons make a box with a NaN edge count as empty too.
  bool empty() const { return !(r > l) || !(t > b); }
};

// Boxes that do not meet give an inverted result, so callers test empty() or go through area().
Box intersect(const Box& a, const Box& b) {
  return {std::max(a.l, b.l), std::max(a.b, b.b), std::min(a.r, b.r), std::min(a.t, b.t)};
}

float area(const Box& x) { return x.empty() ? 0.0f : (x.r - x.l) * (x.t - x.b); }

// The widget's frame cut by the clip, or none when nothing of it shows.
std::optional<LayoutRect> visible_rect(Controller& c, WidgetId id, const LayoutRect& clip) {
  const WidgetNode* n = c.node(id);
  if (!n || !n->visible || !n->layout_visible) return std::nullopt;
  const std::optional<LayoutRect> frame = controller_widget_frame(c, id);
  if (!frame) return std::nullopt;
  const Box f = Box::of(*frame), k = Box::of(clip);
  // A NaN clip edge is ignored and the frame's own edge stays. A NaN frame edge is kept, so that
  // the empty() test below rejects the widget.
  auto pick_max = [](float w, float o) { return std::isnan(o) ? w : (std::isnan(w) ? w : std::max(w, o)); };
  auto pick_min = [](float w, float o) { return std::isnan(o) ? w : (std::isnan(w) ? w : std::min(w, o)); };
  const Box v{pick_max(f.l, k.l), pick_max(f.b, k.b), pick_min(f.r, k.r), pick_min(f.t, k.t)};
  if (v.empty()) return std::nullopt;
  const LayoutRect r = v.rect();
  if (!(r.size.x > 0.0f) || !(r.size.y > 0.0f)) return std::nullopt;
  return r;
}

// Appends what is left of the piece: full-width strips above and below the hole, then the parts
// left and right of it at the hole's height. A piece 0..10 by 0..10 with a hole 4..6 by 4..6 gives
// strips of area 40, 40, 8 and 8, together 96, with no overlap between them. A hole that merely
// touches the piece leaves it whole.
void subtract(const Box& piece, const Box& hole, std::vector<Box>& out) {
  const Box i = intersect(piece, hole);
  if (i.empty()) {
    out.push_back(piece);
    return;
  }
  const Box parts[4] = {{piece.l, i.t, piece.r, piece.t},
                        {piece.l, piece.b, piece.r, i.b},
                        {piece.l, i.b, i.l, i.t},
                        {i.r, i.b, piece.r, i.t}};
  for (const Box& p : parts) {
    if (!p.empty()) out.push_back(p);
  }
}

}  // namespace

// A widget that opts out is recorded and its descendants are not visited. A widget with no visible
// rect ends the walk for its whole subtree.
void debug_overlay_collect_exempt(Controller& c, WidgetId id, const LayoutRect& clip,
                                  std::vector<LayoutRect>& exempt) {
  const std::optional<LayoutRect> v = visible_rect(c, id, clip);
  if (!v) return;
  const WidgetNode* n = c.node(id);
  if (!n->widget->shows_debug_overlay()) {
    exempt.push_back(*v);
    return;
  }
  // Children of a widget that does not clip may show outside it, so they keep the clip this widget
  // was given.
  const LayoutRect child_clip = n->params.clip ? *v : clip;
  for (WidgetId child : controller_copy_child_ids(c, id))
    debug_overlay_collect_exempt(c, child, child_clip, exempt);
}

// Draws the parent before its children, so parents get first choice of label positions. The walk
// also goes below widgets that opt out; whatever is drawn there inside an exempt rect is cut away
// or dropped.
void debug_overlay_paint(Controller& c, WidgetId id, const LayoutRect& clip, OverlayBuild& build) {
  const std::optional<LayoutRect> v = visible_rect(c, id, clip);
  if (!v) return;
  const WidgetNode* n = c.node(id);
  const ViewportMetrics& m = c.metrics;
  if (n->widget->shows_debug_overlay()) {
    // The divisor has to match the palette length. Id 13 takes entry 1.
    const Rgba& colour = kPalette[id % 6];
    debug_overlay_outline(build, *v, colour, m);
    // Converts to logical pixels: a width of 0.5 in an 800 pixel window at scale 2 is 0.5 * 800 /
    // 2 / 2 = 100.
    const float wl = v->size.x * m.width_px / 2 / m.scale, hl = v->size.y * m.height_px / 2 / m.scale;
    if (wl >= 56.0f && hl >= 18.0f) {
      const std::string text =
          std::string(short_type_name(n->widget->type_name())) + " #" + std::to_string(id);
      if (auto box = debug_overlay_place_label(text, *v, m, build.placed_labels)) {
        bool overlaps = false;
        // The exempt test comes after the position is chosen, so a label that hits an exempt rect
        // is dropped rather than moved.
        for (const LayoutRect& e : build.exempt) overlaps |= !intersect(Box::of(*box), Box::of(e)).empty();
        if (!overlaps) {
          build.placed_labels.push_back(*box);
          build.texts.push_back(debug_overlay_label_text(text, *box, m, colour));
        }
      }
    }
  }
  n = c.node(id);
  if (!n) return;
  const LayoutRect child_clip = n->params.clip ? *v : clip;
  for (WidgetId child : controller_copy_child_ids(c, id)) debug_overlay_paint(c, child, child_clip, build);
}

void debug_overlay_outline(OverlayBuild& build, const LayoutRect& rect, const Rgba& colour,
                           const ViewportMetrics& m) {
  const float W = max1(m.width_px), H = max1(m.height_px);
  // 6 / W of a range that is 2 wide is 3 physical pixels. The lower bound takes over above 12000
  // pixels.
  const float tx = std::max(6.0f / W, 0.0005f), ty = std::max(6.0f / H, 0.0005f);
  const Box v = Box::of(rect);
  const Box bars[4] = {{v.l, v.t - ty, v.r, v.t},
                       {v.l, v.b, v.r, v.b + ty},
                       {v.l, v.b, v.l + tx, v.t},
                       {v.r - tx, v.b, v.r, v.t}};
  for (const Box& bar : bars) {
    // Each exempt rect cuts the pieces the earlier ones left, so the list may grow or become
    // empty.
    std::vector<Box> pieces{bar};
    for (const LayoutRect& e : build.exempt) {
      std::vector<Box> next;
      for (const Box& p : pieces) subtract(p, Box::of(e), next);
      pieces = std::move(next);
    }
    for (const Box& p : pieces) {
      // Keeps the 16-bit indices from wrapping. Vertices come in fours, so the last accepted size
      // is 65528 and the highest index 65531. Later pieces still get their PaintRect.
      if (build.vertices.size() <= 65531) {
        const auto base = static_cast<std::uint16_t>(build.vertices.size());
        const std::array<std::array<float, 2>, 4> corners{{{p.l, p.b}, {p.r, p.b}, {p.r, p.t}, {p.l, p.t}}};
        for (const auto& pos : corners) {
          MeshVertex vx;
          vx.position = pos;
          vx.color = colour;
          vx.clip_rect = kNoClipRect;
          build.vertices.push_back(vx);
        }
        for (int k : {0, 1, 2, 2, 3, 0}) build.indices.push_back(static_cast<std::uint16_t>(base + k));
      }
      PaintRect r;
      r.rect = {(p.l + p.r) / 2, (p.b + p.t) / 2, p.r - p.l, p.t - p.b};
      // The same piece in physical pixels from the window centre with y pointing down, hence the
      // negated top and bottom.
      r.shape = {p.l * m.width_px / 2, -p.t * m.height_px / 2, p.r * m.width_px / 2, -p.b * m.height_px / 2};
      r.fill = colour;
      r.layer = 5;
      build.rects.push_back(r);
    }
  }
}

// Tries the four corners row by row, moving inwards, and returns the first spot free of placed
// labels. If there is none, the spot with the least overlap wins, and the earlier one on a tie.
std::optional<LayoutRect> debug_overlay_place_label(const std::string& text, const LayoutRect& visible,
                                                    const ViewportMetrics& m,
                                                    const std::vector<LayoutRect>& placed) {
  const float chars = static_cast<float>(text.size());
  // The width is estimated at 6.5 logical pixels per byte of text plus 6 of padding.
  const float bw = logical_to_ndc_x(6.5f * chars + 6.0f, m), bh = logical_to_ndc_y(18.0f, m);
  if (bw > visible.size.x || bh > visible.size.y) return std::nullopt;
  const Box v = Box::of(visible);
  const float ix = logical_to_ndc_x(4.0f, m), iy = logical_to_ndc_y(3.0f, m);
  const float step = bh + logical_to_ndc_y(2.0f, m);
  // The last row needs no gap below it, so one gap is added to the height first: 58 logical pixels
  // give (58 + 2) / 20 = 3 rows.
  int rows = static_cast<int>(std::floor((visible.size.y + logical_to_ndc_y(2.0f, m)) / step));
  rows = std::clamp(rows, 1, 4);
  std::optional<LayoutRect> best;
  float best_overlap = 0.0f;
  for (int i = 0; i < rows; ++i) {
    const float top_edge = v.t - iy - static_cast<float>(i) * step;
    const float bottom_edge = v.b + iy + static_cast<float>(i) * step;
    const Box candidates[4] = {{v.l + ix, top_edge - bh, v.l + ix + bw, top_edge},
                               {v.r - ix - bw, top_edge - bh, v.r - ix, top_edge},
                               {v.l + ix, bottom_edge, v.l + ix + bw, bottom_edge + bh},
                               {v.r - ix - bw, bottom_edge, v.r - ix, bottom_edge + bh}};
    for (const Box& cand : candidates) {
      // The size test above leaves out the insets, so a candidate may stick out and is trimmed
      // here.
      const Box clipped = intersect(cand, v);
      if (clipped.empty()) continue;
      const LayoutRect r = clipped.rect();
      if (r.center.x < v.l || r.center.x > v.r || r.center.y < v.b || r.center.y > v.t) continue;
      float overlap = 0.0f;
      for (const LayoutRect& p : placed) overlap += area(intersect(clipped, Box::of(p)));
      if (overlap == 0.0f) return r;
      if (!best || overlap < best_overlap) {
        best = r;
        best_overlap = overlap;
      }
    }
  }
  return best;
}

PaintText debug_overlay_label_text(const std::string& text, const LayoutRect& box, const ViewportMetrics& m,
                                   const Rgba& colour) {
  PaintText t;
  t.text = text;
  const float left = box.center.x - box.size.x / 2 + logical_to_ndc_x(3.0f, m);
  const float width = std::max(box.size.x - logical_to_ndc_x(6.0f, m), 0.0f);
  const float height = logical_to_ndc_y(14.0f, m);
  const float top = box.center.y + logical_to_ndc_y(7.0f, m);
  t.box = {left, top, width, height};
  // Rounds to quarter pixels: 11 * 1.3 = 14.3 becomes 14.25. Values from a million up pass
  // unchanged.
  auto quarter = [](float v) { return v < 1000000.0f ? std::round(v * 4.0f) / 4.0f : v; };
  t.font_size = quarter(std::max(11.0f * m.scale, 1.0f));
  t.line_height = quarter(std::max(13.0f * m.scale, 1.0f));
  if (t.line_height < t.font_size) t.line_height = t.font_size;
  std::uint32_t packed = 0;
  for (int i = 0; i < 4; ++i) {
    const float v = std::clamp(std::round(colour[i] * 255.0f), 0.0f, 255.0f);
    // The first channel lands in the lowest byte. The first palette colour becomes 255, 61, 61,
    // 255, packed as 0xFF3D3DFF.
    packed |= static_cast<std::uint32_t>(v) << (8 * i);
  }
  t.colour = packed;
  t.flags[8] = 3;
  // The item counts itself as created in the text counters (see ItemText).
  return t;
}

SceneBatch debug_overlay_batch(Controller& c) {
  OverlayBuild build;
  const LayoutRect window{{0, 0}, {2, 2}};
  const std::vector<WidgetId> roots = c.roots;
  for (WidgetId r : roots) debug_overlay_collect_exempt(c, r, window, build.exempt);
  for (WidgetId r : roots) debug_overlay_paint(c, r, window, build);
  SceneBatch b;
  b.image_items = std::make_shared<const std::vector<PaintImage>>();
  b.rect_prims = std::make_shared<const std::vector<PaintRect>>(std::move(build.rects));
  b.text_items = std::make_shared<const std::vector<PaintText>>(std::move(build.texts));
  auto mesh = std::make_shared<SceneMesh>();
  mesh->vertices = std::move(build.vertices);
  mesh->indices = std::move(build.indices);
  b.mesh = std::move(mesh);
  b.clip_chain = std::make_shared<const std::vector<ClipEntry>>();
  SipHasher13 h;
  // The id is built from the controller's serial and constants, so changes in the tree do not
  // alter it. Those show in content_signature, which follows the scene generation.
  h.write_u64(c.controller_serial);
  h.write_u64(0);
  h.write_u32(0);
  b.id = h.finish();
  b.content_signature = c.scene_generation;
  b.layer = 2147483647;
  b.opacity = 1.0f;
  b.fallback_clip = ClipShape::rect(window);
  b.clip_mode = 3;
  b.has_shadow = 1;
  return b;
}

}  // namespace daxo::quorrel_controller
