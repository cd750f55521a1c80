/*
 * Turns an event id into a dialog: the id is resolved to a store row, the row is prepared as an
 * `EventViewState`, and the state becomes either a custom frame or a plain message. When the store
 * lacks the event, its surrounding month is requested in a background task held by the page's
 * single load slot. A later call to `take_event_open_load` moves those rows into the store and
 * opens the event through the same path. Details the reader may not see are cut while the state is
 * prepared, so both dialog bodies start from the reduced fields.
 */
#include "host/app/event_view.hpp"

#include <algorithm>
#include <charconv>

#include "core/veltan/request_core/request_core.hpp"
#include "core/veltan/sync/unified_listing.hpp"
#include "host/app/date_labels.hpp"
#include "host/app/host_dialogs.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_calendar_model/calendar_event.hpp"
#include "quorrel_calendar_model/calendar_record.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/quorrelCalendar/view_style.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::host {

namespace qcal = daxo::quorrel_widgets::calendar;
namespace model = daxo::quorrel_calendar_model;
using qcal::EventRow;

namespace {

std::string trimmed(std::string_view text) { return std::string(daxo::trim_unicode_whitespace(text)); }

// Series rows first, then occurrences, then exceptions, then the rest.
int kind_rank(const EventRow& row) {
  switch (model::event_row_kind(row)) {
    case model::EventKind::RecurrenceMaster: return 0;
    case model::EventKind::RecurrenceClone: return 1;
    case model::EventKind::RecurrenceException: return 2;
    default: return 3;
  }
}

}  // namespace

std::optional<EventRow> event_view_find_row(const qcal::CalendarStore& store, std::string_view event_id) {
  const std::string id = trimmed(event_id);
  // A blank id stops here; in the scan below it would equal the blank series id of events outside
  // a series.
  if (id.empty()) return std::nullopt;
  // An exact id match wins outright; the series ranking applies only when no row has this id.
  if (auto entry = qcal::calendar_store_find_event_row(store, id)) return std::move(entry->row);

  struct Candidate {
    int kind;
    bool instance_agrees;
    std::int64_t start;
    // Points into `events`, which stays in scope until the winning row is copied out at the end.
    const EventRow* row;
  };
  const auto events = qcal::calendar_store_event_set(store);
  if (!events) return std::nullopt;
  std::vector<Candidate> candidates;
  for (const auto& entry : events->events) {
    const model::CalendarEvent event = model::read_event_row(entry.row);
    if (qcal::trim_ascii(event.series_id) != id) continue;
    const std::string_view a = qcal::trim_ascii(event.local_start);
    const std::string_view b = qcal::trim_ascii(event.occurrence_original);
    // Two blank instance columns do not count as agreeing, otherwise rows lacking both would
    // outrank rows with a real mismatch.
    candidates.push_back({kind_rank(entry.row), !a.empty() && a == b, event.start_ms, &entry.row});
  }
  if (candidates.empty()) return std::nullopt;
  // Kind decides first, then agreement, then start. With clones starting at 300, 200 and 900,
  // where only the last has agreeing columns, the one at 900 wins; an exception starting at 100
  // still comes after all three. The stable sort keeps store order for full ties.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
    if (x.kind != y.kind) return x.kind < y.kind;
    if (x.instance_agrees != y.instance_agrees) return x.instance_agrees;
    return x.start < y.start;
  });
  return *candidates.front().row;
}

// Fills the state in a fixed order: identity, calendar, colour and time first, then the access
// check, and only then the title, text and chips. A new field that reveals something about the
// event belongs after that check.
std::optional<EventViewState> event_view_state_for(const MonthPageState& page, std::string_view event_id,
                                                   const EventViewPorts& ports,
                                                   const appthemes::ThemeSnapshot& theme) {
  const auto found = event_view_find_row(page.store, event_id);
  if (!found) return std::nullopt;
  const EventRow& row = *found;
  const model::CalendarEvent event = model::read_event_row(row);
  EventViewState s;
  s.page = page;
  s.event_id = trimmed(event.id);
  s.calendar_id = trimmed(event.calendar_id);
  if (s.event_id.starts_with("external:")) {
    // From here on `external` also keeps the Edit and Delete buttons off the message dialog.
    // Writability stays false when the port is unset or gives no answer.
    s.external = true;
    if (ports.external_calendar_writable)
      s.external_writable = ports.external_calendar_writable(s.calendar_id).value_or(false);
  }

  const auto* zone = qcal::calendar_display_time_zone(page.store);
  s.display_zone = daxo::quorrel_time::time_zone_index(zone);
  const auto calendar_row = qcal::calendar_store_find_calendar(page.store, event.calendar_id);
  const std::optional<model::CalendarRecord> calendar =
      calendar_row ? std::optional(model::read_calendar_row(*calendar_row)) : std::nullopt;
  s.calendar_name = calendar ? trimmed(calendar->name) : std::string();
  // Covers both a calendar the store does not hold and one whose name is only whitespace.
  if (s.calendar_name.empty()) s.calendar_name = ui_text(TextId{8, 26});
  // Without a usable colour for the calendar, the event takes the theme's default event colour.
  if (const auto colour = qcal::calendar_store_colour_by_id(page.store, event.calendar_id)) {
    s.colour = {(*colour)[0], (*colour)[1], (*colour)[2], 1.0f};
  } else {
    const auto fallback = qcal::calendar_view_style_from_theme(theme).default_event;
    s.colour = {fallback[0], fallback[1], fallback[2], 1.0f};
  }

  const std::string series = trimmed(event.series_id);
  // An event outside a series gets its own id here, so a filled `series_id` does not prove
  // membership; `in_series` does. A master counts as in a series even when its series column is
  // blank.
  s.series_id = series.empty() ? s.event_id : series;
  s.in_series = !series.empty() || event.kind == model::EventKind::RecurrenceMaster;
  s.when = event_when_label(row, zone);

  // The calendar's role decides, as in the views: without details the event
  // is "Busy" and its time.
  if (calendar) {
    const auto details = qcal::event_has_details(calendar->access_role, event.privacy);
    // No answer about access counts as no access, so an undecided case hides the details.
    s.details_hidden = !details.value_or(false);
  }
  // Returning here leaves description, location and chips empty. An opaque, weekly private event
  // therefore shows no chips at all, not even the recurrence one.
  if (s.details_hidden) {
    s.title = ui_text(TextId{8, 71});
    return s;
  }

  s.title = trimmed(event.title);
  if (s.title.empty()) s.title = ui_text(TextId{8, 25});
  s.description = trimmed(event.description);
  s.location = trimmed(event.location);
  const std::string availability = trimmed(event.availability);
  // An exact comparison after trimming: " transparent " gives a chip, while "Opaque" with a
  // capital gives none.
  if (availability == "opaque")
    s.chips.emplace_back(ui_text(TextId{8, 71}));
  else if (availability == "transparent")
    s.chips.emplace_back(ui_text(TextId{8, 70}));
  // The rule is tested before the clone and exception kinds, so a row carrying its own repeat rule
  // gets the master chip whatever its kind. An event has at most one recurrence chip.
  if (!trimmed(event.repeat_rule).empty() || event.kind == model::EventKind::RecurrenceMaster)
    s.chips.emplace_back(ui_text(TextId{8, 85}));
  else if (event.kind == model::EventKind::RecurrenceClone || event.kind == model::EventKind::RecurrenceException)
    s.chips.emplace_back(ui_text(TextId{8, 84}));
  return s;
}

std::string event_view_text(const EventViewState& state) {
  std::string out = state.calendar_name;
  // Blank parts add neither text nor separator, so a hidden event reads as calendar, "Busy" and
  // time with no gaps where location and description would be.
  const auto add = [&out](std::string_view part) {
    if (part.empty()) return;
    if (!out.empty()) out += "\n\n";
    out += part;
  };
  add(state.title);
  add(state.when);
  add(state.location);
  add(state.description);
  std::string chips;
  // The separator goes before every chip but the first, so two chips read "Busy · Recurring Event
  // (Master)".
  for (const auto& chip : state.chips) chips += (chips.empty() ? "" : " \u00b7 ") + chip;
  add(chips);
  return out;
}

ov::DialogOptions event_view_dialog_options(std::shared_ptr<const EventViewState> state,
                                            const EventViewPorts& ports,
                                            const appthemes::ThemeSnapshot& theme) {
  ov::DialogOptions options;
  options.title = ui_text(TextId{8, 3});
  if (ports.frame) {
    // The builder runs after this function returns; it keeps its own copy of the frame function
    // and a share of the state.
    options.content = ov::DialogBodyBuilder(
        [frame = ports.frame, state](ov::DialogContext& context) { return frame(context, state); });
    options.has_buttons = false;
    options.first_value = 180;
    options.second_value = 180;
    // The frame asks for its width and reports its height every frame.
    options.size_mode = ov::kDialogSizeContentHeight;
  } else {
    // Without the event frame the dialog shows the event as a message, in
    // the theme's text size (the frame's 180 would be read as a font size).
    options = message_dialog_options(theme);
    // The assignment above replaced the whole options object, including the title set at the
    // start, so it is set again.
    options.title = ui_text(TextId{8, 3});
    options.content = event_view_text(*state);
    // The actions the reader may take: none for an event shown as "Busy"
    // or of a connected calendar.
    const auto add_action = [&](const auto& port, TextId label) {
      // An unset port drops its button too, so a host that supplies neither port shows only
      // "Close".
      if (!port || state->details_hidden || state->external) return;
      ov::DialogButtonSpec button;
      button.label = std::string(ui_text(label));
      button.style = daxo::quorrel_renderer::button_style_from_theme(theme);
      // `port` refers to a member of the caller's `ports`; capturing it by value copies the
      // function, so the button works after `ports` is gone.
      button.action = [port, state](const ov::OverlayHandles& overlays, ov::OverlayId view, ov::WidgetId) {
        port(overlays, view, *state);
      };
      options.buttons.push_back(std::move(button));
    };
    add_action(ports.edit, TextId{1, 5});
    add_action(ports.remove, TextId{1, 4});
    options.buttons.push_back(dialog_close_button(theme));
  }
  // Margins and size bounds are set after both branches, since the message branch would overwrite
  // earlier values when it replaces the options.
  options.margins = ov::Edges{12, 12, 12, 12};
  options.min_size = ov::Size2{200, 240};
  options.max_size = ov::Size2{600, 760};
  if (!ports.frame) options.size_mode = ov::kDialogSizeExplicit;
  return options;
}

void open_event_view_dialog(const MonthPageState& page, const ov::OverlayHandles& overlays,
                            std::string_view event_id, const EventViewPorts& ports) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  auto state = event_view_state_for(page, event_id, ports, theme);
  if (!state) {
    (void)open_message_dialog(overlays, std::string(ui_text(TextId{8, 3})),
                              std::string(ui_text(TextId{8, 10})));
    return;
  }
  // One immutable state is shared by the dialog body and its button actions, so they all act on
  // the event as it was when the dialog opened.
  auto shared = std::make_shared<const EventViewState>(std::move(*state));
  (void)ov::overlay_open(overlays, standard_dialog_spec(theme),
                         event_view_dialog_options(shared, ports, theme));
  daxo::quorrel_app::runtime::request_ui_wake();
}

namespace {

constexpr TextId kEventTitle{8, 3};
constexpr TextId kNoLongerAvailable{8, 10};

// The store's event for the target: the occurrence when it holds it, else
// the event's id as `open_event_view_dialog` looks it up. Before its window
// is loaded, a named occurrence the store does not hold is not stood in for
// by another member of its series.
std::optional<std::string> held_id(const MonthPageState& page, const EventOpenTarget& target, bool loaded) {
  // An occurrence id equal to the event id adds nothing and is treated as if none were given.
  const std::string occurrence = trimmed(target.occurrence_id);
  const std::string id = trimmed(target.event_id);
  if (!occurrence.empty() && occurrence != id) {
    if (qcal::calendar_store_find_event_row(page.store, occurrence)) return occurrence;
    // Only a target with an instant can be loaded, so only then is it worth refusing the fallback.
    // If the store holds "ev-weekly" from February but not its August occurrence, this returns
    // none and the caller loads August. After the load, or without an instant, the event id itself
    // is tried.
    if (!loaded && target.at_ms) return std::nullopt;
  }
  // The id is returned, not the row found; `open_event_view_dialog` repeats the lookup and reaches
  // the same series member.
  if (event_view_find_row(page.store, id)) return id;
  return std::nullopt;
}

}  // namespace

std::pair<std::int64_t, std::int64_t> event_open_window(std::int64_t at_ms, const daxo::quorrel_time::TimeZone* zone) {
  namespace qt = daxo::quorrel_time;
  const std::optional<std::int64_t> day = qt::local_date_of_utc_ms(zone, at_ms);
  // Without a local date there is no month to find, so the window is 31 days on either side of the
  // instant.
  if (!day) return {at_ms - 31 * qt::kMsPerDay, at_ms + 31 * qt::kMsPerDay};
  const std::optional<qt::CivilDate> date = qt::civil_from_days(*day);
  // Steps back to the first of the month: on the 10th, nine days. If the day number has no civil
  // date, the window starts from that day and the 31-day default below gives its end.
  const std::int64_t first = *day - (date ? static_cast<std::int64_t>(date->day) - 1 : 0);
  std::int64_t end = first + 31;
  if (date) {
    // December rolls over to January of the next year.
    const unsigned month = date->month == 12 ? 1 : date->month + 1;
    const std::int64_t year = date->month == 12 ? date->year + 1 : date->year;
    if (const auto next = qt::days_from_civil(year, month, 1)) end = *next;
  }
  const auto midnight = [&](std::int64_t d) {
    // When local midnight cannot be converted, midnight UTC of that day is used. Day numbers do
    // not start at the Unix epoch, so the epoch's own day number is subtracted before scaling to
    // milliseconds.
    return qt::utc_from_local(zone, qt::LocalDateTime{d, 0, 0}).value_or((d - qt::kUnixEpochDay) * qt::kMsPerDay);
  };
  // `end` is already the first day of the next month. For 10 June 2027 in UTC the window runs from
  // midnight on 31 May to midnight on 2 July.
  return {midnight(first - 1), midnight(end + 1)};
}

// The parameters are taken by value because the coroutine suspends at each request and may resume
// after the caller's own variables are gone.
daxo::async::Task<daxo::Result<EventOpenLoad>> event_window_rows_task(zrcore::SessionCredentials session,
                                                                       std::string event_id, std::string occurrence_id,
                                                                       std::vector<std::string> calendar_ids,
                                                                       std::int64_t start_ms, std::int64_t end_ms) {
  const veltan::VeltanClient client = veltan::veltan_client_for(std::move(session));
  std::vector<RObj::Row> calendars;
  for (const std::string& id : calendar_ids)
    if (!daxo::trim_unicode_whitespace(id).empty()) calendars.push_back({id});
  EventOpenLoad out;
  out.event_id = std::move(event_id);
  out.occurrence_id = std::move(occurrence_id);
  // With no usable calendar id the result is empty but successful, and no request is sent.
  if (calendars.empty()) co_return out;
  std::pair<std::string, std::string> cursor;
  std::set<std::pair<std::string, std::string>> seen;
  for (std::uint64_t pages = 0;; ++pages) {
    // Checked before sending, so at most `kVeltanPageLimit` requests go out; a listing that needs
    // more fails instead of returning part of the window.
    if (pages >= veltan::kVeltanPageLimit) co_return daxo::make_error_owned(std::string(veltan::kTooManyPages));
    // The cursor pair is empty on the first request and afterwards holds what the previous reply
    // returned.
    std::vector<std::string> p3{std::to_string(start_ms), std::to_string(end_ms), "300", cursor.first, cursor.second};
    daxo::Result<RObj> reply =
        co_await veltan::veltan_send_request(client, "VAPI_ListEventsUnified", std::move(p3), calendars, {});
    // An error on any page ends the task with that error, and rows gathered from earlier pages are
    // dropped.
    DAXO_CO_TRY_STATUS(reply);
    daxo::Result<veltan::Rows> rows = veltan::expand_unified_instances(*reply);
    DAXO_CO_TRY_STATUS(rows);
    for (veltan::Row& row : *rows) out.rows.push_back(std::move(row));
    // A reply with too few values reads as empty strings, so a missing continuation flag ends the
    // listing.
    const auto text = [&](std::size_t i) { return i < reply->p3.size() ? reply->p3[i] : std::string(); };
    if (text(1) != "1") break;
    cursor = {text(2), text(3)};
    // A blank cursor would start the listing over, and one seen before would repeat the same
    // pages; both end in an error. If page two returns the cursor page one gave, `insert` reports
    // a duplicate and the loop stops.
    if (cursor.first.empty() || cursor.second.empty() || !seen.insert(cursor).second)
      co_return daxo::make_error_static("ListEventsUnified returned an unusable page cursor");
  }
  co_return out;
}

void open_event_view_or_load(const MonthPageState& page, const ov::OverlayHandles& overlays,
                             const EventOpenTarget& target, const EventViewPorts& ports,
                             const std::optional<zrcore::SessionCredentials>& session) {
  // Tried before the session is looked at, so an event in the store opens even without one.
  if (std::optional<std::string> id = held_id(page, target, false)) {
    open_event_view_dialog(page, overlays, *id, ports);
    return;
  }
  const auto notice = [&] {
    (void)open_message_dialog(overlays, std::string(ui_text(kEventTitle)), std::string(ui_text(kNoLongerAvailable)));
  };
  if (!target.at_ms || !session || trimmed(target.event_id).empty()) return notice();
  std::vector<std::string> calendars;
  if (!trimmed(target.calendar_id).empty()) {
    calendars.push_back(trimmed(target.calendar_id));
  } else {
    // Without a named calendar the request covers every calendar in the store that has an id,
    // since the event may be in any of them.
    for (const qcal::CalendarRow& row : qcal::calendar_store_calendar_rows(page.store)) {
      const std::string id = trimmed(model::read_calendar_row(row).id);
      if (!id.empty()) calendars.push_back(id);
    }
  }
  // A load already running opens its own event; this tap waits for it.
  if (!page.event_open_load->is_idle()) return;
  // The display zone picks the month, so an instant near a month's end is placed in the month the
  // user sees.
  const auto [start, end] = event_open_window(*target.at_ms, qcal::calendar_display_time_zone(page.store));
  daxo::Status started = spawn_client_task<EventOpenLoad>(
      page.event_open_load, std::string(ui_text(TextId{8, 9})),
      event_window_rows_task(*session, trimmed(target.event_id), trimmed(target.occurrence_id), std::move(calendars),
                             start, end));
  // If the task could not be started, no outcome would arrive to open a dialog, so the notice is
  // shown now.
  if (!started.ok()) notice();
}

bool take_event_open_load(const MonthPageState& page, const ov::OverlayHandles& overlays,
                          const EventViewPorts& ports) {
  // Meant to be called repeatedly: it returns false without side effects until the slot holds an
  // outcome.
  if (!page.event_open_load->has_outcome()) return false;
  std::optional<ClientTaskOutcome<EventOpenLoad>> outcome = page.event_open_load->take_outcome();
  if (!outcome) return false;
  // A failed load shows its own text rather than the notice, because it says nothing about whether
  // the event still exists.
  if (auto* failure = std::get_if<ClientTaskError>(&*outcome)) {
    (void)open_message_dialog(overlays, std::string(ui_text(kEventTitle)), failure->text);
    return true;
  }
  EventOpenLoad& loaded = std::get<EventOpenLoad>(*outcome);
  // The window's rows join the store (a later load of the window replaces
  // them as it replaces any); the event opens from there, as every view does.
  for (qcal::EventRow& row : loaded.rows) qcal::calendar_store_upsert_event_row(page.store, std::move(row));
  // With `loaded` set, the event id may now stand in for an occurrence that is not in the window.
  // No second load starts from here, so an event that is still not found ends with the notice.
  if (std::optional<std::string> id =
          held_id(page, EventOpenTarget{loaded.event_id, loaded.occurrence_id, {}, std::nullopt}, true)) {
    open_event_view_dialog(page, overlays, *id, ports);
  } else {
    (void)open_message_dialog(overlays, std::string(ui_text(kEventTitle)), std::string(ui_text(kNoLongerAvailable)));
  }
  return true;
}

}  // namespace daxo_app_shared::host
