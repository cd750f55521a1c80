/*
 * Builds a colour field as an input button and carries a picked colour back into the draft. A
 * press passes the field's current text to the picker; the picker's choice runs
 * `habit_colour_applied`, which writes the draft and the field's text together and asks for a
 * rebuild. Button and callbacks share the text and version cells, so the text can change after the
 * button has been handed to the controller.
 */
#include "pages/habit_dialogs/habit_colour_field.hpp"

#include <algorithm>
#include <optional>
#include <variant>
#include <cmath>
#include <memory>
#include <utility>

#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/util/colour.hpp"

namespace daxo_app_shared::habit_dialogs {
namespace {

namespace qw = daxo::quorrel_widgets;

float linear(std::uint8_t byte) {
  const float x = std::min(static_cast<float>(byte) / 255.0f, 1.0f);
  return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
}

}  // namespace

TextId habit_colour_label(std::uint8_t index) {
  if (index == 1) return TextId{19, 158};
  if (index == 2) return TextId{19, 159};
  return TextId{19, 160};
}

std::string_view habit_colour_default(std::uint8_t index) {
  if (index == 1) return kHabitDefaultColour;
  if (index == 2) return kHabitDefaultColour2;
  return kHabitDefaultColour3;
}

std::string habit_colour_field_text(std::uint8_t index, std::string_view draft_text) {
  return std::string(draft_text.empty() ? habit_colour_default(index) : draft_text);
}

std::array<float, 4> habit_colour_swatch(std::string_view text) {
  auto rgb = qw::parse_hex_colour(text);
  // The fallback must itself stay a readable colour, as the result is used next without another
  // check.
  if (!rgb) rgb = qw::parse_hex_colour(kColourFallback);
  return {linear((*rgb)[0]), linear((*rgb)[1]), linear((*rgb)[2]), 1.0f};
}

void habit_colour_applied(const HabitCreateCell& cell, const HabitColourFieldCells& field, std::uint8_t index,
                          const std::string& colour) {
  auto state = cell.borrow_mut_named("the New Habit dialog's state");
  // Checked before either write, so a frozen draft and the text shown for it cannot drift apart.
  if (!habit_create_draft_editable(*state)) return;
  wellbeing::Habit& habit = state->draft.habit;
  (index == 1 ? habit.colour : index == 2 ? habit.colour2 : habit.colour3) = colour;
  (void)qib::input_value_set_if_changed(field.text, field.version, colour);
  // The swatch is computed only when the field is built, so the new colour needs a rebuild to show
  // there.
  state->rebuild = true;
}

qc::WidgetId habit_colour_field_build(qc::Controller& c, qc::WidgetId parent, const ov::OverlayHandles& overlays,
                                      const HabitCreateCell& cell, std::uint8_t index, std::string_view draft_text,
                                      HabitColourPickerOpen open_picker) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  auto button = std::make_unique<qib::QuorrelInputButton>();
  button->caption = std::string(ui_text(habit_colour_label(index)));
  button->control_height = theme.control_height;
  // Taken while `button` still owns the widget; it is moved away at the end.
  HabitColourFieldCells field{button->value, button->value_version};
  *field.text.borrow_mut() = habit_colour_field_text(index, draft_text);
  const std::array<float, 4> swatch = habit_colour_swatch(*field.text.borrow());
  button->swatch = qc::Rgba{swatch[0], swatch[1], swatch[2], swatch[3]};
  button->on_change = qib::ChangeCallback(std::function<void(qib::InputButtonEvent)>(
      [weak = ov::WeakOverlayHandles(overlays), cell, field, index, open_picker](qib::InputButtonEvent e) {
        if (!std::holds_alternative<qib::ValueActivated>(e)) return;
        const std::optional<ov::OverlayHandles> handles = weak.lock();
        if (!handles || !open_picker) return;
        // Copied out so that the borrow ends before the picker opens, whose choice writes the same
        // cell.
        const std::string current = *field.text.borrow();
        open_picker(*handles, current,
                    [cell, field, index](const std::string& chosen) { habit_colour_applied(cell, field, index, chosen); });
      }));
  return qc::controller_add_child_widget(c, parent, qc::LayoutRect{}, qc::LayoutParams{}, std::move(button));
}

}  // namespace daxo_app_shared::habit_dialogs
