// The start of a new event: a double tap on a day, a drag over days or the
// calendar bar's add-event button. It checks the session and the calendars
// the user may write to, fills a fresh draft (09:00-10:00 on one day, or the
// days of a range all day) and opens the event editor on it; a failed check
// shows a short notice titled "Add Event" instead. It sends no request.
//
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "host/app/host_handles.hpp"
#include "quorrel_controller/controller.hpp"
#include "shell/dialogs/events/event_editor_open.hpp"

namespace daxo_app_shared::shell::events {

namespace qc = daxo::quorrel_controller;

// What the opener reads: the ready session, the account's calendar list,
// the store the views read (its display zone and today) and the editor's
// opener (`open_event_editor_dialog` when unset).
struct AddEventPorts {
  std::function<std::optional<zrcore::SessionCredentials>()> ready_session;
  host::SessionCacheHandle calendar_list;
  daxo::quorrel_widgets::calendar::CalendarStore store;
  std::function<daxo::Result<ovr::OverlayId>(const EventEditorOpening&)> open_editor;
};

// The calendars a new event may go in, in the order offered: the user's own,
// then the shared ones whose role is "writer", "owner" or "admin" (trimmed,
// any ASCII case). Ids are trimmed; a blank id is skipped and a repeated one
// offered once; a blank name reads "Untitled calendar". `preselected` is the
// first calendar marked default (column 8 "true", "yes" or "1"), else 0.
struct AddEventCalendars {
  std::vector<CalendarChoice> choices;
  std::size_t preselected = 0;
};
AddEventCalendars add_event_calendars(const host::SessionCalendarList& list);

// A new event's draft in `calendar`: from `first_day` 09:00 to 10:00, or, for
// a range (`last_day` set), all day from `first_day` 00:00 to `last_day`
// 23:59; both zones `zone`. Days are day numbers.
EventDraft new_event_draft(const CalendarChoice& calendar, std::int64_t first_day,
                           std::optional<std::int64_t> last_day, const TimeZone* zone);

// Where a request came from: the first day (none: the month view's selected
// day, else today), the range's last day (none: a single day), and the month
// view the opener reads (looked up in `controller` and marked for repaint).
struct AddEventAt {
  std::optional<std::int64_t> first_day{};
  std::optional<std::int64_t> last_day{};
  qc::Controller* controller = nullptr;
  std::optional<qc::WidgetId> month_view{};
};

// The checks in order (a ready session, else "Veltan is not ready yet."; the
// calendar list of that account, else "Calendars are still loading."; a
// calendar to write to, else "You need to create a calendar first, ..."),
// then the editor on a new draft in the store's display zone (UTC when it
// has none). Gives the overlay it opened: the editor, or the notice.
daxo::Result<ovr::OverlayId> open_add_event_dialog(const AddEventPorts& ports, const ovr::OverlayHandles& overlays,
                                                   const AddEventAt& at);

}  // namespace daxo_app_shared::shell::events
