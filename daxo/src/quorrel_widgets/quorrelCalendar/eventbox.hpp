// Event boxes of all calendar views: a rounded rectangle, or for events that
// continue beyond the shown part a white coverage mask with arrow ends,
// tinted with the event colour through the alpha-mask image pipeline. Masks
// are cached process-wide by their pixel geometry.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "quorrel_controller/paint_list.hpp"

namespace daxo::quorrel_widgets::calendar {

struct EventBoxMaskKey {
  std::uint16_t width = 1;
  std::uint16_t height = 1;
  std::uint16_t notch = 0;
  std::uint16_t radius = 0;
  std::uint8_t start_arrow = 0;
  std::uint8_t end_arrow = 0;
  friend bool operator==(const EventBoxMaskKey&, const EventBoxMaskKey&) = default;
  friend auto operator<=>(const EventBoxMaskKey&, const EventBoxMaskKey&) = default;
};

// A closed path in mask pixels (x right, y down).
struct EventContour {
  std::vector<std::array<double, 2>> points;
};

EventContour event_box_contour(const EventBoxMaskKey& key);
// Coverage (all four channels) of a `strip_width` x `height` strip of the
// contour shifted left by `x_offset`, drawn at 4x and averaged.
std::vector<std::uint8_t> rasterize_event_box_strip(const EventContour& contour, std::uint32_t strip_width,
                                                    std::uint32_t height, std::uint32_t x_offset);
// The whole mask: two end caps over an opaque middle for long boxes.
std::vector<std::uint8_t> rasterize_event_box_mask(const EventBoxMaskKey& key);
// The cached mask image (flagged as a coverage mask).
std::shared_ptr<const quorrel_controller::DecodedImage> event_box_mask(const EventBoxMaskKey& key);
std::size_t event_box_mask_cache_size();

// Paints the box (paint coordinates: centre x, centre y, width, height) and
// returns the body rectangle without its arrow points. `corner_radius`
// (logical pixels) rounds the corners; event boxes keep the 3 px default, the
// date selector's range bands pass half their height.
std::array<float, 4> rasterize_event_box(quorrel_controller::PaintList& list, const std::array<float, 4>& box,
                                         bool start_arrow, bool end_arrow,
                                         const quorrel_controller::ViewportMetrics& viewport, float arrow_length,
                                         const std::array<float, 3>& colour, float corner_radius = 3.0f);

// (font size, line height) fitting a one-line label into a box.
std::pair<float, float> event_label_font_metrics(std::string_view text, float width, float height, float preferred,
                                                 float min_size, float max_size, float min_line, float max_line);

}  // namespace daxo::quorrel_widgets::calendar
