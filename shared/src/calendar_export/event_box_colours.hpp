// The three colours of an event's box on an export page, from its calendar's
// colour and the chosen colour mode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace daxo_app_shared::calendar_export {

struct EventBoxColours {
  std::string fill;    // "#rrggbb"
  std::string stroke;  // "#rrggbb"
  std::string label;   // "#000000" or "#ffffff"
};

// A colour text that is not six hexadecimal digits (the "#" optional) takes
// #466994. Greyscale modes (2, 3) use the grey of equal luminance; outline
// modes (1, 3) fill white.
EventBoxColours event_box_colours(std::string_view calendar_colour, std::uint8_t colour_mode);
// The border width of bars and boxes: 1.2 in outline modes, else 0.6.
float event_border_width(std::uint8_t colour_mode);

}  // namespace daxo_app_shared::calendar_export
