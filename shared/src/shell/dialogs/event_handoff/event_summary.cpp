/*
 * Routes a tapped item to its dialog: an event id goes on to the host's event view, a busy block
 * to a compact notice whose body is put together here. The body takes the calendar's name and the
 * display zone from the store when it is built, so an open notice keeps the text and language it
 * was opened with.
 */
#include "shell/dialogs/event_handoff/event_summary.hpp"

#include <utility>

#include "host/app/date_labels.hpp"
#include "host/app/host_dialogs.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "shell/dialogs/event_handoff/saved_change_recovery.hpp"

namespace daxo_app_shared::shell::handoff {

namespace {

namespace qt = daxo::quorrel_time;

constexpr TextId kCalendar{4, 6};
constexpr TextId kAllDay{4, 8};
constexpr TextId kTimeUnavailable{4, 9};
constexpr TextId kBusy{4, 10};
constexpr TextId kWhen{4, 11};
constexpr std::string_view kInstantFormat = "%a %-d %b %Y %H:%M";

// The all-day case comes first and never looks at the instants. If either label comes back empty
// the whole range is given up, so half a range is not shown. Both ends carry their date even on
// the same day.
std::string busy_when(const qcal::CalendarStore& store, const qcal::BusyKey& busy) {
  if (busy.all_day) return std::string(ui_text(kAllDay));
  const qt::TimeZone* zone = qcal::calendar_display_time_zone(store);
  const std::string start = host::format_local_date_label(kInstantFormat, zone, busy.start_ms);
  const std::string end = host::format_local_date_label(kInstantFormat, zone, busy.end_ms);
  if (start.empty() || end.empty()) return std::string(ui_text(kTimeUnavailable));
  return start + "\u2013" + end;
}

}  // namespace

std::string busy_summary_text(const qcal::CalendarStore& store, const qcal::BusyKey& busy) {
  std::string name;
  // A row with fewer than six columns counts as having no name, which keeps the read of column 5
  // in bounds.
  if (const auto row = qcal::calendar_store_find_calendar(store, busy.calendar_id); row && row->size() >= 6)
    name = std::string(daxo::trim_unicode_whitespace((*row)[5]));
  if (name.empty()) name = std::string(ui_text(kCalendar));
  return std::string(ui_text(kCalendar)) + ": " + name + "\n" + std::string(ui_text(kWhen)) + ": " +
         busy_when(store, busy);
}

ov::OverlayId open_busy_summary_dialog(const qcal::CalendarStore& store, const ov::OverlayHandles& overlays,
                                       const qcal::BusyKey& busy) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  const ov::OverlayId id = ov::overlay_open(
      overlays, host::standard_dialog_spec(theme),
      compact_notice_options(theme, std::string(ui_text(kBusy)), busy_summary_text(store, busy)));
  daxo::quorrel_app::runtime::request_ui_wake();
  return id;
}

void open_event_summary_dialog(const host::MonthPageState& month, const ov::OverlayHandles& overlays,
                               const host::EventOpenRequest& request, const host::EventViewPorts& view_ports) {
  // A new kind of request needs its own branch: std::get below throws for anything but a busy
  // block.
  if (const auto* id = std::get_if<std::string>(&request)) {
    host::open_event_view_dialog(month, overlays, *id, view_ports);
    return;
  }
  (void)open_busy_summary_dialog(month.store, overlays, std::get<qcal::BusyKey>(request));
}

}  // namespace daxo_app_shared::shell::handoff
