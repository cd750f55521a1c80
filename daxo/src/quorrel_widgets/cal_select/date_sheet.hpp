// Date sheets: modal dialogs on the overlay runtime that let the user pick a
// date on a month calendar (the date sheet, 380 px wide) or a date and a time
// (the date-and-time sheet, 520 px wide, with an all-day flag), with "Cancel"
// and "Set". The openers make the sheet's shared state, frame and buttons;
// the body and the "Set" action belong to the event dialogs, which install
// them with `date_sheet_install_parts`. Until they do, no sheet opens (the
// openers answer none and say so on stderr once).
//
// Also here: `cal_select_build`, which makes the month calendar a sheet
// body mounts, the "Also move end date" check box mount, and the change
// callback of the export dialog's date fields.
//
// UI thread, except the state and range cells, which a page may read from
// its own tasks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_widgets/cal_select/cal_select.hpp"
#include "quorrel_widgets/core/shared_cell.hpp"
#include "quorrel_widgets/form_mounts/form_mounts.hpp"
#include "quorrel_widgets/input_button/input_button.hpp"

namespace daxo::quorrel_widgets::quorrel_cal_select {

namespace ov = quorrel_overlay::runtime;

// The value a sheet edits: a date and the time of day of the date-and-time
// picker.
using SheetDate = quorrel_input_button::DateTimeValue;
// The sheet's current value, written by the calendar's pick callback and read
// by "Set"; any thread.
using DateSheetState = form_mounts::SharedSlot<SheetDate>;
// The range a calendar shows, as (start, end); any thread.
using RangeState = form_mounts::SharedSlot<std::pair<std::optional<Day>, std::optional<Day>>>;
// A boolean shared by a page, a sheet's body and its actions; UI thread.
using SheetFlag = SharedCell<bool>;

// A switch row shown in the sheet: its label, the values reported when it is
// on and off, a byte carried with it, and its initial state.
struct SheetSwitch {
  std::string label;
  std::int32_t on_value = 0;
  std::int32_t off_value = 0;
  std::uint8_t extra = 0;
  bool initially_on = false;
};

// A range shown on the calendar. Mode 0 shows none (as an absent range); the
// other modes are the calendar's pick rules.
struct CalRange {
  RangeState state;
  std::optional<SheetFlag> linked;
  std::optional<Day> start;
  std::optional<Day> end;
  std::array<float, 3> highlight{};  // sRGB
  std::uint8_t mode = 0;
};

// What "Set" reports: the chosen value, whether the sheet had a switch, and
// the switch's value (its on or off value; -1 without a switch).
struct SheetResult {
  SheetDate date;
  bool has_switch = false;
  std::int32_t switch_value = -1;
};
using SheetSetCallback = SharedCell<std::function<void(const SheetResult&)>>;

// What an opener hands to the sheet's body.
struct DateSheetContent {
  std::optional<SheetSwitch> sheet_switch;
  std::optional<SheetFlag> switch_on;  // present with `sheet_switch`
  std::optional<CalRange> range;       // never one of mode 0
  DateSheetState state;
  std::optional<SheetFlag> also_move;
  float preferred_width = 372.0f;  // 360 for the date-and-time sheet
  SheetDate initial;
  float control_height = 40.0f;
  std::optional<bool> all_day;  // the date-and-time sheet's flag
};

// What an opener hands to the "Set" action.
struct DateSheetSet {
  std::optional<SheetSwitch> sheet_switch;
  std::optional<SheetFlag> switch_on;
  DateSheetState state;
  SheetSetCallback on_set;
  SheetFlag done;
  SheetDate initial;
};

// What the "Also move end date" check box hands to its change handler.
struct AlsoMoveEnd {
  SheetFlag also_move;
  DateSheetState state;
  RangeState range;
  ov::OverlayHandles handles;
  quorrel_controller::WidgetId calendar = 0;
  std::optional<Day> range_end;
};

// The parts the event dialogs supply.
struct DateSheetParts {
  std::function<ov::DialogRefresher(ov::DialogContext&, const DateSheetContent&)> date_content;
  std::function<ov::DialogRefresher(ov::DialogContext&, const DateSheetContent&)> date_time_content;
  std::function<void(const DateSheetSet&, const ov::OverlayHandles&, ov::OverlayId, quorrel_controller::WidgetId)>
      set_action;
  std::function<void(const AlsoMoveEnd&, bool checked)> also_move_changed;
};
void date_sheet_install_parts(DateSheetParts parts);

// Sizes of the two sheets' dialogs (logical pixels).
inline constexpr float kDateSheetWidth = 380.0f;
inline constexpr float kDateTimeSheetWidth = 520.0f;

// Opens the date sheet. The `OverlayId` is for tests; callers need not keep
// it. None when the parts are not installed.
std::optional<ov::OverlayId> standard_dialog_open(const ov::OverlayHandles& handles, std::string_view title,
                                                  const SheetDate& initial, const SheetFlag& done,
                                                  std::optional<SheetSwitch> sheet_switch, std::optional<CalRange> range,
                                                  std::optional<SheetFlag> also_move, SheetSetCallback on_set);
// Opens the date-and-time sheet (`all_day` is read as a boolean).
std::optional<ov::OverlayId> open_input_picker_overlay(const ov::OverlayHandles& handles, std::string_view title,
                                                       const SheetDate& initial, std::int32_t all_day,
                                                       const SheetFlag& done, std::optional<SheetSwitch> sheet_switch,
                                                       std::optional<CalRange> range, std::optional<SheetFlag> also_move,
                                                       SheetSetCallback on_set);

// The month calendar of a sheet: shows and selects the given date (today in
// the local zone when it is no real date in the supported years) and writes
// each pick's date into `state` (the time of day stays). A range of mode 0 is
// none; an end before the start is dropped. `today` is for tests.
std::unique_ptr<QuorrelCalSelect> cal_select_build(std::int32_t year, std::int32_t month, std::int32_t day,
                                                   const DateSheetState& state, std::optional<CalRange> range,
                                                   std::function<Day()> today = {});

// Mounts the unchecked "Also move end date" check box under `parent`; its
// change goes to the installed handler with `moved`.
quorrel_controller::WidgetId also_move_end_checkbox_mount(quorrel_controller::Controller& c,
                                                          quorrel_controller::WidgetId parent, AlsoMoveEnd moved);

// One date field of the export dialog: its sheet's title, the date it shows,
// and the export's own Set callback (which knows the field).
struct ExportDateField {
  ov::OverlayHandles handles;
  std::string title;
  SheetDate current;
  SheetFlag done{false};
  SheetSetCallback on_set;
};
// The field's change callback: whatever the event, opens a date sheet on the
// field's current date that reports to the export's Set callback.
std::function<void(quorrel_input_button::InputButtonEvent)> export_date_field_changed(ExportDateField field);

}  // namespace daxo::quorrel_widgets::quorrel_cal_select
