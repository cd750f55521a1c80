// The cropper's view geometry: the transform between preview pixels and
// widget-local logical pixels (pan, zoom, rotation about a pivot), applying a
// layout (fit zoom, the first crop frame, keeping the frame on the same
// picture region when the viewport moves), zoom and rotation about the crop
// frame's centre, the frame rules (minimum side, aspect) and snap guides.
// Single precision throughout, with the pipeline's NaN-aware min/max.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "quorrel_widgets/quorrelImageCropper/state.hpp"

namespace daxo::quorrel_widgets::quorrel_image_cropper {

using Quad = std::array<Point, 4>;

// Picture point to widget point and back, for the viewport `vp`.
Point cropper_forward(const CropperState& s, const Rect& vp, Point q);
Point cropper_inverse(const CropperState& s, const Rect& vp, Point p);

// The picture's corners in widget pixels: bottom-left, bottom-right,
// top-right, top-left of the picture; none without a picture.
std::optional<Quad> cropper_image_quad(const CropperState& s, const Rect& viewport);
// The crop frame's corners in preview pixels: top-left, top-right,
// bottom-right, bottom-left; none without a layout or with an empty viewport.
std::optional<Quad> cropper_frame_quad(const CropperState& s, const Rect& frame);

void cropper_store_layout(CropperState& s, const CropperLayout& layout);

bool cropper_set_zoom(CropperState& s, float zoom);
bool cropper_set_zoom_position(CropperState& s, float position);
// The slider position (0..1) of the current zoom.
float cropper_zoom_position(float zoom, float fit_zoom);
bool cropper_zoom_step(CropperState& s, int direction);
void cropper_capture_pivot(CropperState& s);
bool cropper_set_rotation(CropperState& s, float degrees);

// The largest box of the crop frame's proportions centred in `box`: where
// the preview inset and the filter thumbnails show the crop, so a 3 : 1
// banner crop reads as 3 : 1 there as in the output (a box of other
// proportions is left in the background colour around it). An empty frame
// or box gives `box`.
Rect cropper_fit_crop(const Rect& frame, const Rect& box);

// The smallest frame side for an area.
float cropper_min_side(const Rect& area);
Rect cropper_fit_frame(const CropperState& s, Rect frame, const Rect& area);
std::array<float, 2> cropper_constrain_aspect(const CropperState& s, float w, float h, float m, float area_w,
                                              float area_h);
// `corner`: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right; `mode`
// 0 width leads, 1 height leads, 2 their mean (only with a locked aspect).
Rect cropper_resize_from_corner(const CropperState& s, Point target, Point anchor, int corner, const Rect& area,
                                int mode);

struct SnapGuides {
  std::vector<float> left, right, top, bottom;
};
SnapGuides cropper_snap_guides(const CropperState& s, const CropperLayout& layout);

// The Reset tool's body (and `cropper_reset_view`'s): forgets the frame, fits
// the picture again and chooses `Original`; needs a stored layout.
void cropper_reset_frame(CropperState& s);

// The preview centre, (0, 0) without a picture.
Point cropper_preview_centre(const CropperState& s);

}  // namespace daxo::quorrel_widgets::quorrel_image_cropper
