#include "quorrel_controller/paint_list.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <limits>
#include <ostream>

namespace daxo::quorrel_controller {

std::array<float, 4> PaintRect::kNanShape() {
  const float n = std::numeric_limits<float>::quiet_NaN();
  return {n, n, n, n};
}

PaintRect plain_fill(float cx, float cy, float w, float h, const Rgba& colour) {
  PaintRect r;
  r.rect = {cx, cy, w, h};
  r.fill = colour;
  return r;
}

std::uint64_t next_image_id() noexcept {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

Result<std::shared_ptr<const DecodedImage>> image_rgba8_from_pixels(std::uint32_t width, std::uint32_t height,
                                                                     std::uint8_t kind,
                                                                     std::vector<std::uint8_t> pixels) {
  const std::uint64_t count = static_cast<std::uint64_t>(width) * height;
  if (count > 0xFFFFFFFFull || count > kMaxImagePixels)
    return make_error_static("image dimensions overflowed RGBA8 buffer length");
  const std::uint64_t expected = count * 4;
  if (pixels.size() != expected)
    return make_error_owned("image pixel buffer length " + std::to_string(pixels.size()) +
                            " does not match expected RGBA8 length " + std::to_string(expected));
  auto image = std::make_shared<DecodedImage>();
  image->id = next_image_id();
  image->width = width;
  image->height = height;
  image->mask = kind;
  image->rgba = std::move(pixels);
  return std::shared_ptr<const DecodedImage>(std::move(image));
}

float round_text_size(float v) {
  if (std::isinf(v) || v >= 1000000.0f) return v;
  float r = std::round(v * 4.0f) / 4.0f;
  return r < 1.0f ? 1.0f : r;
}

namespace {

// max/min that keep the first operand when the comparison yields NaN.
float keep_max(float present, float other) { return other > present ? other : present; }
float keep_min(float present, float other) { return other < present ? other : present; }

}  // namespace

void paint_push_rect(const PaintRect& rect, PaintList& list) {
  if (rect.shadow_sigma > 0.0f && rect.shadow_colour[3] > 0.0f) {
    const float cx = rect.rect[0], cy = rect.rect[1], w = rect.rect[2], h = rect.rect[3];
    if (!list.shadow_bounds) {
      list.shadow_bounds = rect.rect;
    } else {
      const auto& b = *list.shadow_bounds;
      const float max_x = keep_max(b[0] + b[2] / 2, cx + w / 2);
      const float max_y = keep_max(b[1] + b[3] / 2, cy + h / 2);
      const float min_x = keep_min(b[0] - b[2] / 2, cx - w / 2);
      const float min_y = keep_min(b[1] - b[3] / 2, cy - h / 2);
      list.shadow_bounds =
          std::array<float, 4>{(max_x + min_x) / 2, (max_y + min_y) / 2, max_x - min_x, max_y - min_y};
    }
    list.has_shadow = 1;
  }
  list.rects.push_back(rect);
}

void paint_push_rounded_rect(PaintList& list, const LayoutRect& quad, const ViewportMetrics& m,
                             const std::array<float, 4>& radii, const Rgba& fill, const Rgba& border_colour,
                             float border_width, const std::array<float, 4>& border_sides,
                             std::uint8_t route) {
  const float cx = quad.center.x, cy = quad.center.y, w = quad.size.x, h = quad.size.y;
  const float W = m.width_px, H = m.height_px, s = m.scale;
  const float x0 = cx - w / 2, x1 = cx + w / 2, y0 = cy - h / 2, y1 = cy + h / 2;
  const float ncx = (x0 + x1) / 2, ncy = (y0 + y1) / 2, nw = x1 - x0, nh = y1 - y0;
  const float left = x0 * W / 2, top = -y1 * H / 2, right = x1 * W / 2, bottom = -y0 * H / 2;
  const float pw = std::max(right - left, 0.0f), ph = std::max(bottom - top, 0.0f);
  const float half = std::max(std::min(pw, ph) / 2, 0.0f);
  const float bw = border_width > 0.0f ? std::min(std::max(border_width * s, 0.0f), half) : 0.0f;
  std::array<float, 4> pr{};
  for (int i = 0; i < 4; ++i) pr[i] = std::min(radii[i] * s, half);

  PaintRect prim;
  prim.rect = {ncx, ncy, nw, nh};
  prim.shape = {left, top, right, bottom};
  prim.radii = pr;
  prim.fill = fill;
  prim.border_colour = border_colour;
  prim.border_sides = border_sides;
  prim.border_width = bw;
  prim.route = route;

  const bool exact = ncx == cx && ncy == cy && nw == w && nh == h;
  const float inset = std::max({bw, pr[0], pr[1], pr[2], pr[3]}) + 1.0f;
  const float iw = w * W / 2 - 2 * inset, ih = h * H / 2 - 2 * inset;
  const bool split =
      exact && iw > 0.0f && ih > 0.0f && iw * ih >= 65536.0f && iw * ih >= 0.5f * (w * W / 2) * (h * H / 2);
  if (!split) {
    paint_push_rect(prim, list);
    return;
  }
  const float dx = 2 * inset / max1(W), dy = 2 * inset / max1(H);
  const float inner_w = std::max(w - 2 * dx, 0.0f), inner_h = std::max(h - 2 * dy, 0.0f);
  const float ix0 = cx - inner_w / 2, ix1 = cx + inner_w / 2, iy0 = cy - inner_h / 2, iy1 = cy + inner_h / 2;
  if (fill[3] > 0.0f) {
    PaintRect centre;
    centre.rect = {cx, cy, inner_w, inner_h};
    centre.shape = prim.shape;
    centre.fill = fill;
    centre.route = route;
    paint_push_rect(centre, list);
  }
  auto band = [&](float bx0, float bx1, float by0, float by1) {
    PaintRect b = prim;
    b.rect = {(bx0 + bx1) / 2, (by0 + by1) / 2, bx1 - bx0, by1 - by0};
    paint_push_rect(b, list);
  };
  band(x0, x1, iy1, y1);
  band(x0, x1, y0, iy0);
  band(x0, ix0, iy0, iy1);
  band(ix1, x1, iy0, iy1);
}

void paint_push_border_side(PaintList& list, const LayoutRect& quad, const ViewportMetrics& m,
                            const BorderSide& side, bool top) {
  if (!side.style) return;
  const float s = m.scale;
  const float t = std::max(2 * side.line_width * s / max1(m.height_px), 0.0f);
  if (!(t > 0.0f)) return;
  const float x0 = quad.center.x - quad.size.x / 2, x1 = quad.center.x + quad.size.x / 2;
  if (!(x0 < x1)) return;
  const float y1 = quad.center.y + quad.size.y / 2, y0 = quad.center.y - quad.size.y / 2;
  const float b0 = top ? y1 - t : y0, b1 = top ? y1 : y0 + t;
  auto fill_x = [&](float a, float b) {
    list.rects.push_back(plain_fill((a + b) / 2, (b0 + b1) / 2, b - a, b1 - b0, side.colour));
  };
  if (*side.style == BorderStyle::Solid) {
    fill_x(x0, x1);
    return;
  }
  const float dash = std::max(2 * side.dash * s / max1(m.width_px), 0.0f);
  if (!(dash > 0.0f)) return;
  const float step = std::max(std::max(2 * side.gap * s / max1(m.width_px), 0.0f) + dash, dash);
  for (float x = x0; x < x1; x += step) fill_x(x, std::min(x + dash, x1));
}

void paint_push_vertical_border_side(PaintList& list, const LayoutRect& quad, const ViewportMetrics& m,
                                     const BorderSide& side, bool left) {
  if (!side.style) return;
  const float s = m.scale;
  const float t = std::max(2 * side.line_width * s / max1(m.width_px), 0.0f);
  if (!(t > 0.0f)) return;
  const float y0 = quad.center.y - quad.size.y / 2, y1 = quad.center.y + quad.size.y / 2;
  if (!(y0 < y1)) return;
  const float x0 = quad.center.x - quad.size.x / 2, x1 = quad.center.x + quad.size.x / 2;
  const float b0 = left ? x0 : x1 - t, b1 = left ? x0 + t : x1;
  auto fill_y = [&](float a, float b) {
    PaintRect r = plain_fill((b0 + b1) / 2, (a + b) / 2, b1 - b0, b - a, side.colour);
    paint_push_rect(r, list);
  };
  if (*side.style == BorderStyle::Solid) {
    fill_y(y0, y1);
    return;
  }
  const float dash = std::max(2 * side.dash * s / max1(m.height_px), 0.0f);
  if (!(dash > 0.0f)) return;
  const float step = std::max(std::max(2 * side.gap * s / max1(m.height_px), 0.0f) + dash, dash);
  // Dashes start at the top edge and run downwards; the last one is cut at the bottom.
  for (float y = y1; y > y0; y -= step) fill_y(std::max(y - dash, y0), y);
}

PaintList paint_list_clone(const PaintList& list) {
  PaintList out;
  out.vertices = list.vertices;
  out.indices = list.indices;
  out.images = list.images;
  out.rects = list.rects;
  out.texts = list.texts;
  out.shadow_bounds = list.shadow_bounds;
  out.has_shadow = list.has_shadow;
  out.children.reserve(list.children.size());
  for (const PaintChild& c : list.children) {
    PaintChild copy;
    copy.key = c.key;
    if (c.list) copy.list = std::make_unique<PaintList>(paint_list_clone(*c.list));
    copy.placement = c.placement;
    copy.cached_layer = c.cached_layer;
    copy.layer_key = c.layer_key;
    copy.clip = c.clip;
    copy.isolated = c.isolated;
    out.children.push_back(std::move(copy));
  }
  return out;
}

daxo::Status paint_list_append(PaintList& destination, PaintList&& source) {
  const std::size_t base = destination.vertices.size();
  // The largest index stays below 0xFFFF, the value a primitive restart reads.
  if (base + source.vertices.size() > 65535)
    return daxo::make_error_owned("paint list append: " + std::to_string(base + source.vertices.size()) +
                                  " vertices do not fit 16-bit indices");
  destination.vertices.insert(destination.vertices.end(), source.vertices.begin(), source.vertices.end());
  destination.indices.reserve(destination.indices.size() + source.indices.size());
  for (const std::uint16_t index : source.indices)
    destination.indices.push_back(static_cast<std::uint16_t>(index + base));
  const auto move_all = [](auto& to, auto& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    from.clear();
  };
  move_all(destination.images, source.images);
  move_all(destination.rects, source.rects);
  move_all(destination.texts, source.texts);
  move_all(destination.children, source.children);
  if (source.shadow_bounds) {
    if (!destination.shadow_bounds) {
      destination.shadow_bounds = source.shadow_bounds;
    } else {
      const auto& a = *destination.shadow_bounds;
      const auto& b = *source.shadow_bounds;
      const float left = std::fmin(a[0] - a[2] / 2, b[0] - b[2] / 2);
      const float right = std::fmax(a[0] + a[2] / 2, b[0] + b[2] / 2);
      const float low = std::fmin(a[1] - a[3] / 2, b[1] - b[3] / 2);
      const float high = std::fmax(a[1] + a[3] / 2, b[1] + b[3] / 2);
      destination.shadow_bounds = std::array<float, 4>{(left + right) / 2, (low + high) / 2, right - left, high - low};
    }
  }
  if (source.has_shadow) destination.has_shadow = 1;
  source.vertices.clear();
  source.indices.clear();
  source.shadow_bounds.reset();
  source.has_shadow = 0;
  return daxo::ok_status();
}

std::ostream& operator<<(std::ostream& out, const ItemText& text) { return out << text.str(); }

std::uint64_t text_item_bytes(const PaintText& text) {
  return sizeof(PaintText) + text.text.size() + text.style_runs.size() * sizeof(StyleRun);
}

}  // namespace daxo::quorrel_controller
