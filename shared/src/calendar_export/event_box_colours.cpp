/*
 * Turns a calendar's colour text and a colour mode into the colour strings of an event's box. The
 * text is parsed into three bytes, or the default stands, and greyscale modes then replace those
 * bytes by one grey. The stroke, the fill and the contrast test for the label read the bytes only
 * after that step, so the label suits the colour really drawn.
 */
#include "calendar_export/event_box_colours.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "calendar_export/export_options.hpp"
#include "quorrel_widgets/quorrelCalendar/month_bars.hpp"
#include "quorrel_widgets/util/colour.hpp"

namespace daxo_app_shared::calendar_export {

namespace {

float linearise(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

std::string hex_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // Seven characters and the closing zero fill the buffer exactly.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", r, g, b);
  return text;
}

}  // namespace

EventBoxColours event_box_colours(std::string_view calendar_colour, std::uint8_t colour_mode) {
  std::array<std::uint8_t, 3> rgb{0x46, 0x69, 0x94};
  if (auto parsed = daxo::quorrel_widgets::parse_hex_colour(calendar_colour)) rgb = *parsed;
  if (is_greyscale_mode(colour_mode)) {
    std::array<float, 3> lin{};
    for (int i = 0; i < 3; ++i) lin[i] = linearise(std::min(1.0f, static_cast<float>(rgb[i]) / 255.0f));
    // Luminance may only be summed on linear values, hence the decoding before and the encoding
    // after. "#ff0000" gives y = 0.2126, encoded about 0.498, times 255 about 127.1, so "#7f7f7f".
    const float y = std::clamp(0.2126f * lin[0] + 0.7152f * lin[1] + 0.0722f * lin[2], 0.0f, 1.0f);
    const float encoded = y <= 0.0031308f ? 12.92f * y : 1.055f * std::pow(y, 1.0f / 2.4f) - 0.055f;
    const float grey = std::clamp(encoded * 255.0f, 0.0f, 255.0f);
    const auto g = static_cast<std::uint8_t>(grey);  // the fraction dropped
    rgb = {g, g, g};
  }
  EventBoxColours out;
  out.stroke = hex_of(rgb[0], rgb[1], rgb[2]);
  const bool outline = is_outline_mode(colour_mode);
  out.fill = outline ? std::string("#ffffff") : out.stroke;
  // APCA contrast of black and of white text on the fill; a tie is black.
  std::array<double, 3> fill{1, 1, 1};
  if (!outline)
    for (int i = 0; i < 3; ++i) fill[i] = static_cast<double>(rgb[i]) / 255.0;
  namespace qcal = daxo::quorrel_widgets::calendar;
  const double black = qcal::apca_contrast(fill, {0, 0, 0});
  const double white = qcal::apca_contrast(fill, {1, 1, 1});
  // Compared by size because APCA gives dark-on-light and light-on-dark contrast opposite signs.
  out.label = std::fabs(black) >= std::fabs(white) ? "#000000" : "#ffffff";
  return out;
}

float event_border_width(std::uint8_t colour_mode) { return is_outline_mode(colour_mode) ? 1.2f : 0.6f; }

}  // namespace daxo_app_shared::calendar_export
