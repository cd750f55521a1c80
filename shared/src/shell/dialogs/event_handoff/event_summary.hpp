// What a tap on a calendar view's item opens: the event view for an event
// the user may read, and for time the user may only see as busy (a block of
// a calendar shared with free/busy access) a small read-only "Busy" dialog
// that says which calendar is busy and when.
#pragma once

#include <string>

#include "host/app/event_view.hpp"
#include "host/app/page_states.hpp"
#include "quorrel_overlay/runtime/api.hpp"

namespace daxo_app_shared::shell::handoff {

namespace ov = daxo::quorrel_overlay::runtime;
namespace qcal = daxo::quorrel_widgets::calendar;

// The busy dialog's body: "Calendar: <name>", a line break, "When: <when>".
// The name is the calendar row's (column 5, trimmed), "Calendar" when the
// row is gone or the name blank; the times are in the store's display zone
// (UTC when none), "All day" for an all-day block and "Time unavailable"
// when an instant cannot be written.
std::string busy_summary_text(const qcal::CalendarStore& store, const qcal::BusyKey& busy);

// Opens the busy dialog ("Busy", the body, "Close").
ov::OverlayId open_busy_summary_dialog(const qcal::CalendarStore& store, const ov::OverlayHandles& overlays,
                                       const qcal::BusyKey& busy);

// An event id opens the event view, a busy block the busy dialog.
void open_event_summary_dialog(const host::MonthPageState& month, const ov::OverlayHandles& overlays,
                               const host::EventOpenRequest& request, const host::EventViewPorts& view_ports);

}  // namespace daxo_app_shared::shell::handoff
