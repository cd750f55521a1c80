// QuorrelIcon: one catalogue icon, tinted, in a rectangle. `icon_widget_paint`
// is also how other widgets draw an embedded icon. Outline icons reach the
// renderer as coverage masks that the tint colours; multicolour icons keep
// their own colours and take only the tint's alpha.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "quorrel_controller/widget.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/icons/icon_raster.hpp"

namespace daxo::quorrel_widgets::quorrel_icon {

using icons::CatalogueIcon;

class QuorrelIcon : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_icon::QuorrelIcon";

  QuorrelIcon() = default;
  QuorrelIcon(const CatalogueIcon* icon, std::array<std::uint8_t, 4> tint) : icon(icon), tint(tint) {}

  std::uint32_t size_mode = 0;  // 1: `size` on both axes; otherwise fill the rectangle
  float size = 24;              // logical pixels
  const CatalogueIcon* icon = nullptr;
  std::array<std::uint8_t, 4> tint{0xFF, 0xFF, 0xFF, 0xFF};  // red, green, blue, alpha

  quorrel_controller::TypeId128 type_id() const override;
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::string_view type_name() const override { return kTypeName; }
};

// The drawn size in physical pixels: the fixed size times the scale limited
// to the rectangle per axis, or the rectangle.
std::array<float, 2> icon_drawn_px(const QuorrelIcon& icon, const LayoutRect& rect, const ViewportMetrics& m);

// One image item, or nothing when the widget has no icon or rasterising fails
// (logged on "daxo::quorrel_widgets::quorrel_icon").
quorrel_controller::PaintList icon_widget_paint(const QuorrelIcon& icon, const LayoutRect& rect,
                                                const ViewportMetrics& m);

// Pushes `icon` rasterised at `px_w` × `px_h` physical pixels (rounded, at
// least 1) as one image item of that size centred at `centre`, tinted with
// the packed sRGB colour, linearised for the renderer (white for multicolour
// icons, whose tint is only the alpha). False when rasterising fails.
bool push_icon_image(quorrel_controller::PaintList& list, const CatalogueIcon& icon, Vec2 centre, float px_w,
                     float px_h, std::uint32_t packed_tint, const ViewportMetrics& m);

}  // namespace daxo::quorrel_widgets::quorrel_icon
