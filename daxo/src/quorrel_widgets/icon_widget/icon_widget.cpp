/*
 * Turns a catalogue icon into one image item of a paint list. The widget's paint works out the
 * drawn size in physical pixels, has the icon rasterised at that size, then converts the size back
 * to layout units and attaches the tint. A rasterising failure is logged and leaves the list
 * empty.
 */
#include "quorrel_widgets/icon_widget/icon_widget.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "quorrel_base/log.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"

namespace daxo::quorrel_widgets::quorrel_icon {

using quorrel_controller::PaintList;

namespace {

std::uint32_t raster_side(float px) {
  if (!(px > 1.0f)) return 1;  // NaN, zero and negative sizes too
  const double r = std::round(static_cast<double>(px));
  // The clamp comes before the cast because converting an out-of-range double to an integer is
  // undefined. 24.5 gives 25.
  return r >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(std::max(r, 1.0));
}

}  // namespace

quorrel_controller::TypeId128 QuorrelIcon::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelIcon>();
}

PaintList QuorrelIcon::paint(const LayoutRect& local, const ViewportMetrics& m) {
  return icon_widget_paint(*this, local, m);
}

std::array<float, 2> icon_drawn_px(const QuorrelIcon& icon, const LayoutRect& rect, const ViewportMetrics& m) {
  const float rw = pixels_x(rect.size.x, m);
  const float rh = pixels_y(rect.size.y, m);
  if (icon.size_mode == 1) {
    const float s = icon.size * m.scale;
    // Each axis is limited alone: size 24 at scale 2 in a 40 × 60 pixel rectangle gives 40 × 48.
    return {std::min(s, rw), std::min(s, rh)};
  }
  return {rw, rh};
}

bool push_icon_image(PaintList& list, const CatalogueIcon& icon, Vec2 centre, float px_w, float px_h,
                     std::uint32_t packed_tint, const ViewportMetrics& m) {
  auto image = icons::icon_path_builder(icon, raster_side(px_w), raster_side(px_h));
  if (!image.ok()) return false;
  // Undoes the cast made in `icon_widget_paint`, so b[0] is red whatever the machine's byte order.
  const auto b = std::bit_cast<std::array<std::uint8_t, 4>>(packed_tint);
  quorrel_controller::PaintImage item;
  item.center = {centre.x, centre.y};
  // Uses the unrounded size: 12.4 pixels are rasterised at 12 but still drawn 12.4 wide.
  item.size = {std::max(px_w, 0.0f) * 2.0f / quorrel_controller::max1(m.width_px),
               std::max(px_h, 0.0f) * 2.0f / quorrel_controller::max1(m.height_px)};
  if (icon.keep_colours) {
    item.tint = {1, 1, 1, b[3] / 255.0f};
  } else {
    item.tint = linear_rgba({b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f, b[3] / 255.0f});
  }
  item.image = std::move(image).value();
  list.images.push_back(std::move(item));
  return true;
}

PaintList icon_widget_paint(const QuorrelIcon& icon, const LayoutRect& rect, const ViewportMetrics& m) {
  PaintList list;
  if (icon.icon == nullptr) return list;
  const auto px = icon_drawn_px(icon, rect, m);
  if (!push_icon_image(list, *icon.icon, rect.center, px[0], px[1], std::bit_cast<std::uint32_t>(icon.tint), m)) {
    DAXO_LOG(Warn, "daxo::quorrel_widgets::quorrel_icon",
             "failed to prepare icon image for '" + icon.icon->name + "'");
  }
  return list;
}

}  // namespace daxo::quorrel_widgets::quorrel_icon
