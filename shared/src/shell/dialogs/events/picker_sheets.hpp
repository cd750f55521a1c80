// The bodies and actions of the date sheet and the date-and-time sheet that
// the event dialogs install for every date field of the program: the month
// grid, the time picker beside it, the "Also move end date" check box, the
// optional switch row, their layout and height hints, "Set", and the check
// box's change.
#pragma once

#include "quorrel_widgets/cal_select/date_sheet.hpp"

namespace daxo_app_shared::shell::events {

namespace qcs = daxo::quorrel_widgets::quorrel_cal_select;
namespace ovr = daxo::quorrel_overlay::runtime;

// Installs the parts below as the program's sheet parts (once, at start-up).
void install_event_date_sheet_parts();

ovr::DialogRefresher date_sheet_build_content(ovr::DialogContext& ctx, const qcs::DateSheetContent& content);
ovr::DialogRefresher date_time_sheet_build_content(ovr::DialogContext& ctx, const qcs::DateSheetContent& content);
// "Set" of both sheets: reports the chosen value and the switch's number
// (-1 without a switch), marks the sheet done and closes it.
void date_sheet_set_action(const qcs::DateSheetSet& set, const ovr::OverlayHandles& handles, ovr::OverlayId id,
                           daxo::quorrel_controller::WidgetId widget);
// "Also move end date" ticked or cleared: the range starts at the selected
// day and ends there while ticked; cleared, it ends at the later of that day
// and the end the sheet opened with. The grid shows the new range.
void also_move_end_changed(const qcs::AlsoMoveEnd& moved, bool checked);

// The month grid's side in a height hint: the width less 48 (at least 1)
// times `share`, times 0.84, kept within 130..272.
float sheet_grid_side(float available_width, float share = 1.0f);

}  // namespace daxo_app_shared::shell::events
