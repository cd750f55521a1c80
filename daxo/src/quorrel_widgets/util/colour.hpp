// Calendar colours: "#RRGGBB" texts of calendar rows turned into colours for
// painting.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace daxo::quorrel_widgets {

// Red, green and blue bytes of "#RRGGBB" (the "#" optional, Unicode white
// space around it ignored, hexadecimal digits in either case); none for any
// other text. As the standard unsigned reading does, a pair "+X" reads as the
// single digit X.
std::optional<std::array<std::uint8_t, 3>> parse_hex_colour(std::string_view text);

// A calendar as the calendar store hands it out: its columns as texts
// (column 0 the id, column 7 the colour).
using CalendarRow = std::vector<std::string>;
// The store's lookup: own calendars first, then shared and external ones.
using CalendarLookup = std::function<std::optional<CalendarRow>(std::string_view calendar_id)>;

// The calendar's colour in linear light (ready for the renderer); none when
// the calendar is unknown, its row has no eighth column or the colour text
// does not parse.
std::optional<std::array<float, 3>> calendar_colour_by_id(const CalendarLookup& store, std::string_view calendar_id);

}  // namespace daxo::quorrel_widgets
