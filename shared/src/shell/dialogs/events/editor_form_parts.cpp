/*
 * Builds the tab strip and date labels of the event forms from the current theme and language.
 * Both functions read these at the call and return a finished value, so a view or text built
 * earlier keeps its old colours and words.
 */
#include "shell/dialogs/events/editor_form_parts.hpp"

#include <cstdio>

#include "appthemes/app_themes.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_texts.hpp"

namespace daxo_app_shared::shell::events {

namespace qtv = daxo::quorrel_widgets::quorrel_tab_view;

namespace {

// Theme colours are converted from sRGB to linear channel by channel; alpha is set to 1, so a
// colour's own transparency would be dropped.
template <class Colour>
daxo::quorrel_controller::Rgba linear_of(const Colour& colour) {
  using appthemes::srgb_to_linear;
  return {srgb_to_linear(colour.r), srgb_to_linear(colour.g), srgb_to_linear(colour.b), 1.0f};
}

}  // namespace

std::unique_ptr<qtv::QuorrelTabView> event_editor_tab_view() {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  auto tabs = std::make_unique<qtv::QuorrelTabView>();
  for (TextId label : {TextId{8, 13}, TextId{8, 14}, TextId{8, 15}}) tabs->with_tab(std::string(ui_text(label)));
  tabs->bar_height = 44.0f;
  tabs->indicator_thickness = 3.0f;
  tabs->slide_duration = 280'000'000;
  tabs->label_colours = {theme.text.word, theme.text_muted.word};
  tabs->indicator_colour = linear_of(theme.accent);
  tabs->divider_colour = linear_of(theme.panel_border);
  // A stop of Tab: Left and Right switch the pages from the keyboard.
  tabs->keyboard_focus = true;
  return tabs;
}

std::string format_event_datetime_label(const DateTimeFields& fields, bool date_only) {
  std::string text = daxo::quorrel_widgets::calendar::format_date_long_localized(fields.year, fields.month, fields.day);
  if (date_only) return text;
  char time[16];
  // The fields may be out of range, so the print is bounded by the buffer; hour 9 and minute 5
  // give "09:05".
  std::snprintf(time, sizeof time, "%02d:%02d", fields.hour, fields.minute);
  text += "  \xc2\xb7  ";
  text += time;
  return text;
}

}  // namespace daxo_app_shared::shell::events
