/*
 * Turns an image reference and a target rectangle into a paint list that the caller owns.
 */
#include "quorrel_overlay/runtime/image_paint.hpp"

namespace daxo::quorrel_overlay::runtime {

quorrel_controller::PaintList image_paint_item(const ImageReference& ref, const quorrel_controller::LayoutRect& target) {
  quorrel_controller::PaintList list;
  quorrel_controller::PaintImage item;  // counted in the image lifetime statistics on creation
  item.center = {target.center.x, target.center.y};
  item.size = {target.size.x, target.size.y};
  // Maps a tint byte to the range 0 to 1: 255 gives 1.0 and 51 gives 0.2.
  for (int i = 0; i < 4; ++i) item.tint[i] = static_cast<float>(ref.tint[i]) / 255.0f;
  item.uv_min = {ref.texture_rect[0], ref.texture_rect[1]};
  item.uv_max = {ref.texture_rect[2], ref.texture_rect[3]};
  item.image = ref.image;
  list.images.push_back(std::move(item));
  return list;
}

}  // namespace daxo::quorrel_overlay::runtime
