// The "New Habit" dialog's three colour fields: main (1), on (2) and off (3)
// colour. Each is an input button showing the draft's colour text (its
// default while the draft text is empty); a press opens the colour picker
// dialog on that colour, and the colour chosen there becomes the field's
// text and the draft's colour, unless the draft is frozen by a save.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "pages/habit_dialogs/habit_create_state.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_widgets/input_button/input_button.hpp"
#include <functional>

namespace daxo_app_shared::habit_dialogs {

namespace qib = daxo::quorrel_widgets::quorrel_input_button;
namespace qc = daxo::quorrel_controller;
namespace ov = daxo::quorrel_overlay::runtime;

// "#1F7A8C": the colour shown and picked for a text that does not read.
inline constexpr std::string_view kColourFallback = "#1F7A8C";

// The label's text id and the default colour of a field index (1, 2, any
// other index the off colour).
TextId habit_colour_label(std::uint8_t index);
std::string_view habit_colour_default(std::uint8_t index);

// The text a field shows: the draft text, or the default when it is empty.
std::string habit_colour_field_text(std::uint8_t index, std::string_view draft_text);

// The swatch of a field text in linear light, alpha 1 (the fallback colour
// when the text does not read).
std::array<float, 4> habit_colour_swatch(std::string_view text);

// Opens the colour picker dialog on a field's colour; its Select calls the
// choose action with the colour. The shell hands in its colour picker
// dialog (this module sits below the shell).
using HabitColourPickerOpen = std::function<void(const ov::OverlayHandles& overlays, std::string_view field_colour,
                                                 std::function<void(const std::string& colour)> choose)>;

// The field's shown text and its change counter.
struct HabitColourFieldCells {
  qib::TextCell text{std::string()};
  qib::CounterCell version{std::uint64_t{0}};
};

// The picker's Select: stores `colour` in the draft field of `index` and the
// field's text, and asks for a rebuild; a frozen draft drops it.
void habit_colour_applied(const HabitCreateCell& cell, const HabitColourFieldCells& field, std::uint8_t index,
                          const std::string& colour);

// Mounts the field of `index` as the last child of `parent`; its press opens
// the picker with `open_picker`. The press keeps only weak overlay handles.
qc::WidgetId habit_colour_field_build(qc::Controller& c, qc::WidgetId parent, const ov::OverlayHandles& overlays,
                                      const HabitCreateCell& cell, std::uint8_t index, std::string_view draft_text,
                                      HabitColourPickerOpen open_picker);

}  // namespace daxo_app_shared::habit_dialogs
