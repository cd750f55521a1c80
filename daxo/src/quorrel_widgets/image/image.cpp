/*
 * Paints one picture inside a styled box. The background goes into the main list, the picture into
 * a nested child list and the border, if the style has one, into a second child, so the order of
 * the children puts the border over the picture. Positions and sizes are in window units, where 2
 * spans a whole axis, while corner radii are in physical pixels.
 */
#include "quorrel_widgets/image/image.hpp"

#include <algorithm>
#include <cmath>

#include "quorrel_widgets/core/paint_helpers.hpp"

namespace daxo::quorrel_widgets::quorrel_image {

using quorrel_controller::PaintList;

// Uses the smaller of the two axis scales so the whole picture shows: 400x200 in a 100x100 px
// frame gives 0.25 and 0.5, and 0.25 yields 100x50 px. A missing or empty picture, or a frame
// without a positive size, gets the frame's size back.
Vec2 contain_size(const quorrel_controller::DecodedImage* image, const LayoutRect& frame, const ViewportMetrics& m) {
  const float fw = pixels_x(frame.size.x, m), fh = pixels_y(frame.size.y, m);
  if (!image || image->width == 0 || image->height == 0 || !(fw > 0.0f) || !(fh > 0.0f)) return frame.size;
  const float rw = fw / static_cast<float>(image->width), rh = fh / static_cast<float>(image->height);
  float k = std::min(rw, rh);
  if (std::isnan(k)) k = rw;
  const float w = static_cast<float>(image->width) * k * 2.0f / std::max(m.width_px, 1.0f);
  const float h = static_cast<float>(image->height) * k * 2.0f / std::max(m.height_px, 1.0f);
  return {std::min(w, frame.size.x), std::min(h, frame.size.y)};
}

quorrel_controller::TypeId128 QuorrelImage::type_id() const { return quorrel_controller::widget_type_id<QuorrelImage>(); }

PaintList QuorrelImage::paint(const LayoutRect& local, const ViewportMetrics& m) {
  PaintList list;
  paint_surface_fill(list, local, m, style);
  const Vec2 size = stretch ? local.size : contain_size(image.get(), local, m);
  // The cap is half the shorter side of the picture as drawn, not of the box.
  const float limit = std::max(std::min(pixels_x(size.x, m), pixels_y(size.y, m)) / 2.0f, 0.0f);
  quorrel_controller::PaintImage item;
  item.center = {0, 0};
  item.size = {size.x, size.y};
  item.tint = {tint[0] / 255.0f, tint[1] / 255.0f, tint[2] / 255.0f, tint[3] / 255.0f};
  for (std::size_t i = 0; i < 4; ++i) item.radii[i] = std::min(std::max(style.border.radii[i], 0.0f) * m.scale, limit);
  item.image = image;
  auto picture = std::make_unique<PaintList>();
  picture->images.push_back(std::move(item));
  quorrel_controller::PaintChild child;
  child.list = std::move(picture);
  child.placement = {local.center.x, local.center.y, size.x, size.y};
  list.children.push_back(std::move(child));
  const auto& b = style.border;
  const bool has_border = b.top.style || b.right.style || b.bottom.style || b.left.style ||
                          std::any_of(b.radii.begin(), b.radii.end(), [](float r) { return r != 0.0f; });
  if (has_border) {
    auto border = std::make_unique<PaintList>();
    paint_surface_border(*border, {{0, 0}, local.size}, m, style);
    quorrel_controller::PaintChild bc;
    bc.list = std::move(border);
    bc.placement = {local.center.x, local.center.y, local.size.x, local.size.y};
    list.children.push_back(std::move(bc));
  }
  return list;
}

}  // namespace daxo::quorrel_widgets::quorrel_image
