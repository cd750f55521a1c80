// The read-only view of one calendar event: the row found by id (or a
// member of the series the id names), prepared into an `EventViewState`,
// and the dialog that shows it; "This event is no longer available." when
// nothing matches.
//
// An event the calendar's role may not read in full (a reader's private or
// confidential event, which the views draw as "Busy") shows "Busy" and its
// "When" line only: the dialog never reveals more than the views do.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "host/app/page_states.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_theme/theme_snapshot.hpp"

namespace daxo_app_shared::host {

namespace ov = daxo::quorrel_overlay::runtime;

struct EventViewState {
  std::string calendar_name;
  std::string title;
  std::string when;
  std::string description;
  std::string location;
  std::vector<std::string> chips;  // availability first, then recurrence
  std::array<float, 4> colour{};   // linear RGB, alpha 1
  std::string event_id;
  std::string calendar_id;
  std::string series_id;
  MonthPageState page;                                                // the caller's page handles, shared
  std::uint16_t display_zone = daxo::quorrel_time::kNoTimeZoneIndex;  // none: UTC
  bool external_writable = false;
  bool external = false;
  bool in_series = false;
  bool details_hidden = false;  // shown as "Busy"
};

struct EventViewPorts {
  // Whether the signed-in owner's connected calendar is writable; none when
  // its store cannot be opened or the calendar read.
  std::function<std::optional<bool>(std::string_view calendar_id)> external_calendar_writable;
  // The dialog body (the view's rows and its Edit, Delete and Close
  // buttons). Unset: the state as text with a "Close" button.
  std::function<ov::DialogRefresher(ov::DialogContext&, const std::shared_ptr<const EventViewState>&)> frame;
  // The Edit button of the dialog without a frame: the edit hand-off, given
  // the view dialog it starts from. Unset, or for an event shown as "Busy"
  // or of a connected calendar: no Edit.
  std::function<void(const ov::OverlayHandles&, ov::OverlayId view, const EventViewState&)> edit;
  // Its Delete: the deletion's confirmation above the view; the same rule.
  std::function<void(const ov::OverlayHandles&, ov::OverlayId view, const EventViewState&)> remove;
};

// The event's row: the id trimmed and looked up; else the series members
// whose series id (column 19) equals it, master first, then clone, then
// exception, then the rest; rows whose two instance columns (15, 21) agree
// first; then the earliest start; ties keep the store's order.
std::optional<daxo::quorrel_widgets::calendar::EventRow> event_view_find_row(
    const daxo::quorrel_widgets::calendar::CalendarStore& store, std::string_view event_id);

// The prepared view of the event; none when it cannot be found.
std::optional<EventViewState> event_view_state_for(const MonthPageState& page, std::string_view event_id,
                                                   const EventViewPorts& ports,
                                                   const appthemes::ThemeSnapshot& theme);

// The state as text, for the body without a frame: the calendar, the title,
// the "When" line, the location, the description and the chips.
std::string event_view_text(const EventViewState& state);

// The dialog's sizes and the dialog it opens; the message dialog when the
// event cannot be found.
ov::DialogOptions event_view_dialog_options(std::shared_ptr<const EventViewState> state,
                                            const EventViewPorts& ports,
                                            const appthemes::ThemeSnapshot& theme);
void open_event_view_dialog(const MonthPageState& page, const ov::OverlayHandles& overlays,
                            std::string_view event_id, const EventViewPorts& ports);

// An event to open that the store may not hold (a reminder's event in a month
// the pages have not loaded): its id, the occurrence it stands for (opened
// when the store holds it), its calendar (empty: every calendar the store
// knows) and an instant in it.
struct EventOpenTarget {
  std::string event_id;
  std::string occurrence_id;
  std::string calendar_id;
  std::optional<std::int64_t> at_ms;
};

// The window an instant lies in for the event's open: the local month around
// it in `zone` (none: UTC), with a day on either side, as UTC milliseconds.
std::pair<std::int64_t, std::int64_t> event_open_window(std::int64_t at_ms, const daxo::quorrel_time::TimeZone* zone);

// The calendar service's rows of the calendars over the window (every page
// of the unified listing), for the event `event_id` (and its occurrence).
daxo::async::Task<daxo::Result<EventOpenLoad>> event_window_rows_task(zrcore::SessionCredentials session,
                                                                       std::string event_id, std::string occurrence_id,
                                                                       std::vector<std::string> calendar_ids,
                                                                       std::int64_t start_ms, std::int64_t end_ms);

// Opens the event's view (its occurrence when the store holds it). An event
// the store does not hold whose window is known is loaded first, in the
// month page's open slot, and its view opens when its rows are in; without a
// known window or a ready session, the notice "This event is no longer
// available."; while another such load runs, nothing (that load opens its
// own event).
void open_event_view_or_load(const MonthPageState& page, const ov::OverlayHandles& overlays,
                             const EventOpenTarget& target, const EventViewPorts& ports,
                             const std::optional<zrcore::SessionCredentials>& session);

// The host's step for a finished load: its rows into the store, then the
// event's view; the notice when the event is not in its window either (it is
// gone); a failed load says why under "Event". True when it took a result.
bool take_event_open_load(const MonthPageState& page, const ov::OverlayHandles& overlays,
                          const EventViewPorts& ports);

}  // namespace daxo_app_shared::host
