/*
 * Opens the event editor on a fresh draft, or a notice when a precondition is missing. The opening
 * goes through the session, that account's calendar list and the calendars that can be written to,
 * and the first one missing ends it. The calendar rows become the editor's choices with one
 * preselected, and that choice, the days and the display zone make the draft.
 */
#include "shell/dialogs/events/add_event.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "host/app/account_data.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_view.hpp"
#include "shell/dialogs/events/editor_message.hpp"

namespace daxo_app_shared::shell::events {

namespace {

namespace qcal = daxo::quorrel_widgets::calendar;
namespace qt = daxo::quorrel_time;


// Rows may be shorter than expected: a missing column reads as empty, which means not the default
// in is_default and no write access in may_write.
std::string column(const qcal::CalendarRow& row, std::size_t i) {
  return i < row.size() ? std::string(daxo::trim_ascii_whitespace(row[i])) : std::string();
}

bool is_default(const qcal::CalendarRow& row) {
  // Case and outer blanks do not matter: " Yes " counts as set.
  const std::string flag = daxo::ascii_lowercase(column(row, 8));
  return flag == "true" || flag == "yes" || flag == "1";
}

bool may_write(const qcal::CalendarRow& row) {
  const std::string role = daxo::ascii_lowercase(column(row, 15));
  return role == "writer" || role == "owner" || role == "admin";
}

// A day that has no civil date leaves year, month and day at their initial values; the time is set
// regardless.
DateTimeFields at_time(std::int64_t day, std::int32_t hour, std::int32_t minute) {
  DateTimeFields f;
  if (const std::optional<qt::CivilDate> date = qt::civil_from_days(day)) {
    f.year = static_cast<std::int32_t>(date->year);
    f.month = static_cast<std::int32_t>(date->month);
    f.day = static_cast<std::int32_t>(date->day);
  }
  f.hour = hour;
  f.minute = minute;
  return f;
}

// The month view's selected day, the view marked for repaint.
std::optional<std::int64_t> month_view_day(const AddEventAt& at) {
  if (at.controller == nullptr || !at.month_view) return std::nullopt;
  // The id may name a widget that is gone, so the node is looked up before the widget is fetched
  // and cast.
  if (qc::controller_find_node(*at.controller, *at.month_view) == nullptr) return std::nullopt;
  auto* view = dynamic_cast<qcal::QuorrelCalendar*>(at.controller->widget(*at.month_view));
  if (view == nullptr) return std::nullopt;
  const std::optional<std::int64_t> day = view->selected_day();
  qc::controller_invalidate_widget(*at.controller, *at.month_view);
  return day;
}

}  // namespace

// The preselected index falls back to 0 even when there are no choices, so callers must check for
// an empty list before they index with it.
AddEventCalendars add_event_calendars(const host::SessionCalendarList& list) {
  AddEventCalendars out;
  std::optional<std::size_t> marked;
  auto offer = [&](const qcal::CalendarRow& row) {
    const std::string id = column(row, 0);
    if (id.empty()) return;
    // The first row with an id wins. Own calendars are offered first, so one that is also shared
    // keeps its own row and needs no write role.
    if (std::any_of(out.choices.begin(), out.choices.end(), [&](const CalendarChoice& c) { return c.id == id; }))
      return;
    std::string name = column(row, 5);
    if (name.empty()) name = ui_string(TextId{8, 24});
    // Taken before the push, the size is the index this row is about to get: 1 for the second
    // accepted row. Later defaults do not replace the first.
    if (!marked && is_default(row)) marked = out.choices.size();
    out.choices.push_back(CalendarChoice{id, std::move(name)});
  };
  for (const qcal::CalendarRow& row : list.own_calendars) offer(row);
  for (const qcal::CalendarRow& row : list.shared_calendars)
    if (may_write(row)) offer(row);
  out.preselected = marked.value_or(0);
  return out;
}

EventDraft new_event_draft(const CalendarChoice& calendar, std::int64_t first_day,
                           std::optional<std::int64_t> last_day, const TimeZone* zone) {
  EventDraft d;
  d.calendar_id = calendar.id;
  d.calendar_name = calendar.name;
  // The last day alone decides the kind. Without it the event runs from 9:00 to 10:00 on the first
  // day; with it, from 0:00 on the first day to 23:59 on the last, so equal days give one full
  // day.
  d.all_day = last_day.has_value();
  d.start = at_time(first_day, d.all_day ? 0 : 9, 0);
  d.end = last_day ? at_time(*last_day, 23, 59) : at_time(first_day, 10, 0);
  d.time_zone = zone;
  d.frame_time_zone = zone;
  d.repeat_interval = 1;
  d.rule_editable = true;
  d.repeat_frequency = RepeatFrequency::Never;
  return d;
}

daxo::Result<ovr::OverlayId> open_add_event_dialog(const AddEventPorts& ports, const ovr::OverlayHandles& overlays,
                                                   const AddEventAt& at) {
  // The notice's result is handed back as the dialog's, so success does not by itself mean that an
  // editor opened.
  auto notice = [&](TextId id) { return show_editor_message(overlays, ui_string(TextId{8, 1}), ui_string(id)); };
  // 1. A ready session.
  const std::optional<zrcore::SessionCredentials> session =
      ports.ready_session ? ports.ready_session() : std::nullopt;
  if (!session) return notice(TextId{8, 6});
  // 2. The calendar list of that account.
  std::optional<host::SessionCalendarList> list;
  // Asked for by the session's user, so another account's list is not offered. Without a list
  // source the same notice shows as without a list.
  if (ports.calendar_list) list = host::calendar_list_snapshot_for_owner(ports.calendar_list, session->user_uuid);
  if (!list) return notice(TextId{8, 7});
  // 3, 4. A calendar to write to, and the one preselected.
  AddEventCalendars calendars = add_event_calendars(*list);
  // Must come before the draft is built, which indexes the choices.
  if (calendars.choices.empty()) return notice(TextId{8, 8});
  // 5, 6. The days.
  std::optional<std::int64_t> first = at.first_day;
  // The caller's day goes first, then the month view's selection, then today.
  if (!first) first = month_view_day(at);
  if (!first) first = qcal::calendar_today(ports.store);
  std::optional<std::int64_t> last = at.last_day;
  // A range dragged backwards is put in order: 20005 to 20002 becomes 20002 to 20005.
  if (last && *last < *first) std::swap(*first, *last);
  // 7. The display zone, UTC without one.
  const TimeZone* zone = qcal::calendar_display_time_zone(ports.store);
  if (zone == nullptr) zone = qt::find_time_zone("UTC");
  // 8. The editor.
  EventEditorOpening opening;
  opening.handles = overlays;
  // The draft copies its calendar's id and name here, before the next line moves the choices away.
  opening.draft = SharedEventDraft(new_event_draft(calendars.choices[calendars.preselected], *first, last, zone));
  opening.calendars = std::move(calendars.choices);
  opening.calendar_store = ports.store;
  // A supplied open_editor takes the place of the real dialog and gets the same opening.
  return ports.open_editor ? ports.open_editor(opening) : open_event_editor_dialog(opening);
}

}  // namespace daxo_app_shared::shell::events
