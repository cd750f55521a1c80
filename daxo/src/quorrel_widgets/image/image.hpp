// QuorrelImage: one decoded picture inside a decorated box, fitted (contain)
// or stretched, with rounded corners, a tint, and the box's border drawn over
// the picture's edge.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "quorrel_controller/paint_list.hpp"
#include "quorrel_controller/widget.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_widgets/core/geometry.hpp"

namespace daxo::quorrel_widgets::quorrel_image {

class QuorrelImage : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_image::QuorrelImage";

  explicit QuorrelImage(std::shared_ptr<const quorrel_controller::DecodedImage> image) : image(std::move(image)) {}

  std::shared_ptr<const quorrel_controller::DecodedImage> image;
  quorrel_renderer::SurfaceStyle style;       // colours in linear light
  std::array<std::uint8_t, 4> tint{255, 255, 255, 255};
  bool stretch = false;

  quorrel_controller::TypeId128 type_id() const override;
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::string_view type_name() const override { return kTypeName; }
};

// The contain-fitted size (window units) of a picture in a frame.
Vec2 contain_size(const quorrel_controller::DecodedImage* image, const LayoutRect& frame, const ViewportMetrics& m);

}  // namespace daxo::quorrel_widgets::quorrel_image
