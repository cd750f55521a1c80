/*
 * Opens two kinds of dialog on the overlay handles it was given: a searchable option list and a
 * titled message. For the list, an input button is filled in as a carrier of settings, and its
 * change callback and the overlay's dismiss callback share one heap-held outcome, so a confirmed
 * choice waits there until the close reports it. The message path keeps nothing: theme colours go
 * into an overlay spec and the returned id is dropped.
 */
#include "shell/dialogs/working_zone_picker_ui.hpp"

#include <algorithm>
#include <memory>

#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/input_button/input_button.hpp"

namespace daxo_app_shared::veltan {

namespace ov = daxo::quorrel_overlay::runtime;
namespace ib = daxo::quorrel_widgets::quorrel_input_button;

namespace {

// The confirmed choice of one picker, handed to its completion when the
// picker closes.
struct PickerOutcome {
  // Stays empty until a row is confirmed, so a dismissal reports none without any special case.
  std::optional<std::string> chosen;
  // Cleared when the dismiss callback takes it, which marks the outcome as reported.
  std::function<void(std::optional<std::string>)> done;
};

// Radius and padding are clamped at zero before use: a theme padding of -4 gives insets of 0.
ov::OverlaySpec message_dialog_spec(const appthemes::ThemeSnapshot& theme) {
  ov::OverlaySpec spec;
  spec.surface_kind = ov::kSurfaceDialog;
  spec.modal = true;
  spec.dismissible = true;
  spec.barrier_colour = {0.05f, 0.08f, 0.12f, 0.42f};
  const auto& fill = theme.dialog_fill;
  const auto& edge = theme.dialog_border;
  spec.surface_style.fill_tag = 1;
  spec.surface_style.fill = {fill.r, fill.g, fill.b, fill.a};
  spec.surface_style.border = daxo::quorrel_renderer::solid_box_border({edge.r, edge.g, edge.b, edge.a}, 1.0f,
                                                                       std::max(theme.dialog_radius, 0.0f));
  const float padding = std::max(theme.dialog_padding, 0.0f);
  spec.content_insets = {padding, padding, padding, padding};
  spec.z_base = 1000;
  return spec;
}

}  // namespace

OverlayWorkingZonePickerUi::OverlayWorkingZonePickerUi(ov::OverlayHandles overlays) : overlays_(std::move(overlays)) {}

void OverlayWorkingZonePickerUi::open_option_picker(PickerRequest request) {
  // Held by shared pointer because both callbacks use it after this function has returned.
  auto outcome = std::make_shared<PickerOutcome>();
  outcome->done = std::move(request.done);

  ib::QuorrelInputButton button;
  daxo::quorrel_widgets::calendar::input_button_texts_load(button.texts);
  button.label = request.label;
  *button.value.borrow_mut() = request.preset;
  std::vector<ib::PickerOption> options;
  options.reserve(request.options.size());
  // Only the options' strings are moved from; the request's label and picker text are still read
  // below.
  for (ZoneOption& o : request.options) options.push_back({std::move(o.label), std::move(o.value)});
  button = ib::input_button_with_options(std::move(button), request.label, std::move(options));
  button.list_picker = 1;
  button.searchable = 1;
  button.selection_mode = 1;  // the preset shows selected
  button.confirm_text = request.picker_text;
  button.overlay = overlays_;
  // The confirm button reports the choice before the picker closes.
  button.on_change = ib::ChangeCallback(std::function<void(ib::InputButtonEvent)>([outcome](ib::InputButtonEvent e) {
    if (auto* chosen = std::get_if<ib::OptionChosen>(&e)) outcome->chosen = chosen->value;
  }));

  const std::optional<ov::OverlayId> id = ib::input_button_open_picker(button);
  if (!id) {
    // With no overlay there is no dismissal to wait for, so the completion runs here, before this
    // function returns to its caller.
    outcome->done(std::nullopt);
    return;
  }
  ov::overlay_on_dismiss(overlays_, *id, [outcome] {
    if (!outcome->done) return;
    // Taken out and set to null before the call, so a second dismissal, or one caused from inside
    // the completion, finds nothing left to run. The explicit null matters because a moved-from
    // std::function may still hold a target.
    auto done = std::move(outcome->done);
    outcome->done = nullptr;
    done(std::move(outcome->chosen));
  });
}

void OverlayWorkingZonePickerUi::open_message(std::string title, std::string body, std::string close_text) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::DialogOptions options;
  options.title = std::move(title);
  options.content = std::move(body);
  options.first_value = 14.0f;   // the message's font size
  options.second_value = 24.0f;  // its least height
  ov::DialogButtonSpec close;
  close.label = std::move(close_text);
  close.style = daxo::quorrel_renderer::button_style_from_theme(theme);
  close.closes_dialog = true;
  close.is_default = true;
  options.buttons.push_back(std::move(close));
  // The width may grow from 240 to 520; the height has no lower bound here and stops at 600.
  options.min_size = ov::Size2{240, 0};
  options.max_size = ov::Size2{520, 600};
  (void)ov::overlay_open(overlays_, message_dialog_spec(theme), std::move(options));
}

}  // namespace daxo_app_shared::veltan
