// The calendar form: one dialog that creates a calendar ("New Calendar") or
// changes one ("Edit Calendar"). Its body is a tab view with the details
// (owner line, name, colour, description) and the settings (five switches),
// every field bound to the form's state; Create or Save starts the drawer's
// create or patch task and closes the form, a refusal keeps it open. UI
// thread only; the form state has its own mutex, taken alone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "host/app/host_handles.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_widgets/tab_view/tab_view.hpp"
#include "quorrel_overlay/runtime/surfaces.hpp"
#include "quorrel_widgets/core/shared_cell.hpp"
#include "quorrel_widgets/input_button/input_button.hpp"
#include "shell/drawers/calendar_records.hpp"
#include "shell/drawers/colour_picker_dialog.hpp"

namespace daxo_app_shared::shell {

namespace ov = daxo::quorrel_overlay::runtime;
namespace qc = daxo::quorrel_controller;

using SessionSource = std::function<std::optional<zrcore::SessionCredentials>()>;
using CalendarFormHandle = std::shared_ptr<CalendarFormCell>;

// The calendar being edited: its row and whether the user owns it.
struct CalendarFormRow {
  CalendarRowTexts row;
  bool own = false;
};

// The colour text shared by the field, its picker and the frame hook, and
// the revision raised (saturating) whenever the text changes.
struct CalendarFormColour {
  daxo::quorrel_widgets::SharedCell<std::string> text{std::string()};
  daxo::quorrel_widgets::SharedCell<std::uint64_t> revision{std::uint64_t{0}};
};
// Sets the colour; raises the revision only for a different text.
void calendar_form_colour_set(const CalendarFormColour& colour, const std::string& text);

struct CalendarFormContent {
  std::string initial_name;
  std::string initial_description;
  std::optional<std::string> owner_label;  // only when editing
  CalendarFormHandle form;
  CalendarFormColour colour;
  ov::OverlayHandles overlays;
  ColourPickerDialogPorts picker_ports;
  bool primary = false;
  bool allow_emoji = false;
  bool allow_all_scripts = true;
  bool allow_past_create = true;
  bool allow_past_edit = true;
};

struct CalendarFormSubmit {
  zrcore::SessionCredentials session;
  std::optional<CalendarFormRow> calendar;
  CalendarFormHandle form;
  host::HostHandles handles;
  std::string failure_title;
};

// The form's first values: fixed ones for a new calendar, else the row's
// columns (name, description, colour, primary, text policy and the two
// past-event flags, by the row's width) and its owner label.
struct CalendarFormStart {
  CalendarFormState state;
  std::optional<std::string> owner_label;
};
CalendarFormStart calendar_form_start(const std::optional<CalendarFormRow>& calendar);

// Refuses without a ready session (a message dialog, no form), else opens
// the form with its records; returns the form's overlay id.
std::optional<ov::OverlayId> open_calendar_form(const host::HostHandles& handles, const ov::OverlayHandles& overlays,
                                                std::optional<CalendarFormRow> calendar, const SessionSource& session,
                                                ColourPickerDialogPorts picker_ports);

// What the body's frame hook keeps between frames.
struct CalendarFormFrame {
  CalendarFormColour colour;
  std::uint64_t built_revision = 0;
  ov::OverlayHandles overlays;
  CalendarFormHandle form;
  ColourPickerDialogPorts picker_ports;
  qc::WidgetId colour_button = 0;
  qc::WidgetId colour_swatch = 0;
  qc::WidgetId tabs = 0;
  qc::WidgetId pages[2] = {0, 0};
  std::optional<float> reported_height;
  std::optional<std::tuple<float, std::size_t, std::uint64_t>> measured_at;  // width, page, colour revision
};

// Mounts the tab view under the dialog's body, fills the field list (name,
// colour, description, the five switches) and returns the frame hook's
// state; the hook swaps the colour field when the colour changed and
// reports the body's height when it changed.
std::shared_ptr<CalendarFormFrame> build_create_calendar_dialog(const CalendarFormContent& content,
                                                                ov::DialogContext& ctx);
void calendar_form_frame_hook(CalendarFormFrame& frame, qc::Controller& c, const ov::DialogFrameContext& f);

// The colour field's button ("Select Colour", its value the colour text);
// a click opens the colour picker, whose Select sets the colour and the
// form state's colour.
daxo::quorrel_widgets::quorrel_input_button::QuorrelInputButton colour_select_button_new(
    const CalendarFormColour& colour, const ov::OverlayHandles& overlays, const CalendarFormHandle& form,
    const ColourPickerDialogPorts& ports);
// The swatch colour: the text's sRGB channels as written (the surface
// converts them), white when it does not read.
qc::Rgba calendar_form_swatch_colour(std::string_view colour);
// A colour swatch: `fill` (sRGB channels, as surfaces take them) in a 1 wide grey-blue border with
// rounded corners.
std::unique_ptr<ov::QuorrelSurface> colour_swatch(qc::Rgba fill, float radius);
// A dialog's tab view with these tabs: bar 40 high, the theme's label,
// indicator and divider colours, the hidden pages beside the shown one.
std::unique_ptr<daxo::quorrel_widgets::quorrel_tab_view::QuorrelTabView> dialog_tab_view(
    const appthemes::ThemeSnapshot& theme, const std::vector<std::string>& labels);
// A dialog button that only closes its dialog, in the theme's look.
ov::DialogButtonSpec closing_dialog_button(std::string label);

// The name field's change: the whole text becomes the form's name.
void calendar_name_changed(const CalendarFormHandle& form, std::string text);

// Create or Save: starts the task (then the form closes) or shows the
// refusal over the still open form.
void submit_create_calendar(const CalendarFormSubmit& submit, const ov::OverlayHandles& overlays, ov::OverlayId form);

}  // namespace daxo_app_shared::shell
