// The widget gallery of frame-golden: the basic widgets mounted in a real
// controller, in the light or the dark built-in theme, published as the
// controller publishes a frame (icons are real rasterised images).
#pragma once

#include <array>
#include <cstdint>

#include "quorrel_controller/composed_scene.hpp"

namespace frame_golden {

// A frame (centre and size in window units) from pixel edges in a window of
// `width` × `height` pixels.
inline daxo::quorrel_controller::LayoutRect frame_from_pixels(float l, float t, float r, float b, float width,
                                                              float height) {
  const float x0 = 2 * l / width - 1, x1 = 2 * r / width - 1, y0 = 1 - 2 * t / height, y1 = 1 - 2 * b / height;
  return {{(x0 + x1) / 2, (y0 + y1) / 2}, {x1 - x0, y0 - y1}};
}

inline constexpr std::uint32_t kGalleryW = 480;
inline constexpr std::uint32_t kGalleryH = 590;

// The published frame of the gallery.
daxo::quorrel_controller::PublishedFrame widget_gallery(bool dark);

// Where the gallery draws a large run of theme-coloured text on white (black
// in the dark theme): the pixel farthest from the background there is the
// theme's text colour (pixels, left top right bottom).
inline constexpr std::array<std::uint32_t, 4> kTextProbe{330, 236, 470, 290};

}  // namespace frame_golden

namespace frame_golden {

inline constexpr std::uint32_t kContainersW = 780;
inline constexpr std::uint32_t kContainersH = 480;

// The container widgets' gallery: a card and a grid, a drawer with its
// dismiss button and a theme graphic, the window chrome, a tab view caught
// in the middle of a slide, a calendar selector showing a range, and image
// boxes in three fits, one busy with its spinner, and a drop-down field and
// a compact drop-down.
daxo::quorrel_controller::PublishedFrame container_gallery(bool dark);

}  // namespace frame_golden

namespace frame_golden {

inline constexpr std::uint32_t kCropperW = 960;
inline constexpr std::uint32_t kCropperH = 640;

// The image cropper: the image screen (rotated, filtered, grid, focal point,
// preview inset, the filter strip scrolled), the placeholder with a decode
// error, the loading screen and the encoding screen with its spinner.
daxo::quorrel_controller::PublishedFrame cropper_gallery(bool dark);

}  // namespace frame_golden

namespace frame_golden {

inline constexpr std::uint32_t kPickersW = 720;
inline constexpr std::uint32_t kPickersH = 610;

// The pickers: a palette-mode and an any-colour colour picker (with its
// generated square and strips), a Date picker, a Time12 picker mid-fling and
// a disabled Time24 picker.
daxo::quorrel_controller::PublishedFrame pickers_gallery();

}  // namespace frame_golden

namespace frame_golden {

inline constexpr std::uint32_t kWellbeingW = 1000;
inline constexpr std::uint32_t kWellbeingH = 520;

// The wellbeing widgets: a progress grid caught mid-swipe towards its
// history, a recent page with answer bars in a habit's colours, a promo
// button, a running countdown, an activity card in both layouts and a month
// scroller with a hovered day, a pressed arrow, the selection ring, the
// focus ring and days out of range.
daxo::quorrel_controller::PublishedFrame wellbeing_gallery(bool dark);

inline constexpr std::uint32_t kHabitDetailW = 600;
inline constexpr std::uint32_t kHabitDetailH = 580;

// The habit detail page's month scroller as the page fills it.
daxo::quorrel_controller::PublishedFrame habit_detail_month_scene();

inline constexpr std::uint32_t kHabitTimerW = 640;
inline constexpr std::uint32_t kHabitTimerH = 560;

// The habit timer dialog on a running stopwatch, over a page.
daxo::quorrel_controller::PublishedFrame habit_timer_dialog_scene();

}  // namespace frame_golden
