// The paint output of a drawn image: a paint list holding exactly one image
// item that shares the decoded image (no pixels are copied).
#pragma once

#include <array>
#include <memory>

#include "quorrel_controller/paint_list.hpp"

namespace daxo::quorrel_overlay::runtime {

struct ImageReference {
  std::shared_ptr<const quorrel_controller::DecodedImage> image;
  std::array<float, 4> texture_rect{0, 0, 1, 1};  // u min, v min, u max, v max
  std::array<std::uint8_t, 4> tint{255, 255, 255, 255};
};

quorrel_controller::PaintList image_paint_item(const ImageReference& ref, const quorrel_controller::LayoutRect& target);

}  // namespace daxo::quorrel_overlay::runtime
