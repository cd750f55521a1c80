/*
 * Sizes and draws a speech bubble beside an anchor. Painting turns the placed frame and the anchor
 * from window units into logical pixels, lets the geometry function choose the box, its side and
 * the arrow, then converts the result back into a triangle, a bordered box and a text item. The
 * geometry knows the text only through a height callback, which has to measure with the same font,
 * line height and wrapping as the painted text. Placement must be reported before painting,
 * because the anchor is made relative to the placed frame.
 */
#include "quorrel_overlay/runtime/hint_bubble.hpp"

#include <cmath>

#include "quorrel_overlay/runtime/placement.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_renderer/text/text_measure.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"

namespace daxo::quorrel_overlay::runtime {

namespace {
constexpr float kFont = 15.0f, kLine = 22.0f, kMaxWidth = 320.0f, kInset = 14.0f;
}

std::optional<HintBubbleGeometry> hint_bubble_geometry(Size2 frame, Vec2 a, float ah, Edges m,
                                                       const std::function<float(float)>& text_height) {
  const float W = frame.w, H = frame.h;
  const float avail_w = W - m.left - m.right, avail_h = H - m.top - m.bottom;
  // Written as negated comparisons so that a NaN size is rejected as well as one below 40.
  if (!(avail_w >= 40.0f) || !(avail_h >= 40.0f)) return std::nullopt;
  HintBubbleGeometry g;
  g.w = std::min(avail_w, kMaxWidth);
  g.h = text_height(g.w - 2 * kInset) + 2 * kInset;
  // The bubble takes the full available width only when the text wrapped at 320 makes it too tall
  // for half the frame; the height must then be measured again.
  if (avail_w > kMaxWidth && g.h + 20 > H / 2) {
    g.w = avail_w;
    g.h = text_height(g.w - 2 * kInset) + 2 * kInset;
  }
  // With a 400 px frame, 10 px margins and an anchor at x 30, a 320 px bubble wants x = -130 and
  // is held at 10. The arrow base centre is then held at 32, while the tip stays at 30.
  g.x = clamp_swapped(a.x - g.w / 2, m.left, W - m.right - g.w);
  g.above = a.y > H / 2;
  if (g.above) {
    g.tip_y = a.y - ah / 2 - 4;
    g.y = g.tip_y - 12 - g.h;
  } else {
    g.tip_y = a.y + ah / 2 + 4;
    g.y = g.tip_y + 12;
  }
  // Only the box is clamped; the tip keeps its distance from the anchor. A bubble taller than the
  // available height starts at the top margin.
  g.y = clamp_swapped(g.y, m.top, std::max(H - m.bottom - g.h, m.top));
  // A bubble narrower than the arrow's 22 px reach on each side: the base
  // sits at the bubble's centre.
  const float centre = g.w < 44.0f ? g.x + g.w / 2 : clamp_swapped(a.x, g.x + 22, g.x + g.w - 22);
  g.base_left = centre - 9;
  g.base_right = centre + 9;
  g.base_y = g.above ? g.y + g.h : g.y;
  g.tip_x = a.x;
  return g;
}

qc::TypeId128 QuorrelHintBubble::type_id() const { return qc::widget_type_id<QuorrelHintBubble>(); }

qc::PaintList QuorrelHintBubble::paint(const LayoutRect& local, const ViewportMetrics& m) {
  qc::PaintList l;
  const float kx = qc::logical_to_ndc_x(1.0f, m), ky = qc::logical_to_ndc_y(1.0f, m);
  const Size2 frame{local.size.x / kx, local.size.y / ky};
  // The anchor relative to the frame's top-left corner, logical pixels, y down.
  const float frame_left = placed_.center.x - placed_.size.x / 2, frame_top = placed_.center.y + placed_.size.y / 2;
  const Vec2 anchor{(anchor_.center.x - frame_left) / kx, (frame_top - anchor_.center.y) / ky};
  const float anchor_h = anchor_.size.y / ky;
  const float scale = m.scale > 0.0f ? m.scale : 1.0f;
  // Measures in scaled pixels and divides the scale out again, so the geometry stays in logical
  // pixels.
  auto text_height = [&](float width) {
    quorrel_renderer::text::TextMeasureRequest req;
    req.text = text_;
    req.width_limit = std::max(width, 0.0f) * scale;
    req.font_size = kFont * scale;
    req.line_height = kLine * scale;
    req.unbounded_height = 1;
    req.wrap_mode = 3;
    return quorrel_renderer::text::measure_text_size_cached(req) / scale;
  };
  const std::optional<HintBubbleGeometry> g = hint_bubble_geometry(frame, anchor, anchor_h, margins_, text_height);
  if (!g) return l;
  // Logical (from the top-left, y down) to local window units.
  auto px = [&](float x) { return local.center.x - local.size.x / 2 + x * kx; };
  auto py = [&](float y) { return local.center.y + local.size.y / 2 - y * ky; };
  const daxo_app_shared::appthemes::ThemeSnapshot theme = daxo_app_shared::appthemes::current_theme();
  // Theme colours are sRGB; the mesh and the box take linear light.
  const qc::Rgba accent = quorrel_widgets::linear_rgba({theme.attention.r, theme.attention.g, theme.attention.b, theme.attention.a});
  const qc::Rgba raised =
      quorrel_widgets::linear_rgba({theme.dialog_fill.r, theme.dialog_fill.g, theme.dialog_fill.b, theme.dialog_fill.a});
  for (const auto& [x, y] : {std::pair{g->base_left, g->base_y}, {g->base_right, g->base_y}, {g->tip_x, g->tip_y}}) {
    qc::MeshVertex v;
    v.position = {px(x), py(y)};
    v.color = accent;
    v.clip_rect = qc::kNoClipRect;
    l.vertices.push_back(v);
  }
  // These indices are absolute, so the triangle's vertices must be the first in the list, ahead of
  // whatever the box adds.
  l.indices = {0, 1, 2};
  const LayoutRect box{{px(g->x + g->w / 2), py(g->y + g->h / 2)}, {g->w * kx, g->h * ky}};
  quorrel_renderer::paint_box(l, box, m, raised, quorrel_renderer::solid_box_border(accent, 2, 12));
  qc::PaintText t;
  t.text = text_;
  t.box = {px(g->x + kInset), py(g->y + kInset), std::max(g->w - 2 * kInset, 0.0f) * kx,
           std::max(g->h - 2 * kInset, 0.0f) * ky};
  t.font_size = kFont;
  t.line_height = kLine;
  t.colour = theme.text.word;
  t.flags[0] = 1;  // sRGB: the renderer linearises it
  t.flags[2] = 3;  // wrap at words, else glyphs
  l.texts.push_back(std::move(t));
  return l;
}

}  // namespace daxo::quorrel_overlay::runtime
