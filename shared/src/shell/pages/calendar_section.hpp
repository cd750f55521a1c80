// The calendar pages' sections: the month page shows the month view filling
// its root; the agenda, day, week and year pages take their views from
// `CalendarViewMounts`, and show an empty page while none is given.
//
// The router keeps the views in step with the page cells: the store
// generation and the theme variant redraw the month view, a tapped day moves
// the selected month, and queued month commands jump it; the other pages
// redraw on a new store generation and follow their Today requests.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/app/page_states.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_view_state.hpp"
#include "shell/event_search.hpp"

namespace daxo_app_shared::shell {

namespace qc = daxo::quorrel_controller;

// What a calendar view is mounted with: the page cells, the shell (a pick in
// the year view moves to the month page), the year view's own view state,
// the language and the clocks.
struct CalendarMountContext {
  const host::PageStates* pages = nullptr;
  ShellHandle shell;
  qcal::MonthViewStateHandle year_view_state;
  AppLanguage language = AppLanguage::En;
  ShellClock clock;
  // Milliseconds since 1970 (UTC) for the views' today; none: the system clock.
  std::function<std::int64_t()> wall_clock_ms;
  bool animate = true;
};

// Mounts one calendar view into a page root (the root's id is given) and
// answers its id; none when that view is not available.
using CalendarViewMount =
    std::function<std::optional<qc::WidgetId>(qc::Controller&, qc::WidgetId root, const CalendarMountContext&)>;

// The views of the calendar pages other than the month page.
struct CalendarViewMounts {
  CalendarViewMount agenda;
  CalendarViewMount day;
  CalendarViewMount week;
  CalendarViewMount year;
};

// The program's calendar views: the agenda, day and week views on their
// pages' cells and the year view on the calendar store.
CalendarViewMounts calendar_view_mounts();

// The agenda and week views on their page's store and view state (the page's
// Today action reaches them through it); a tapped event's id goes to the
// page's event requests. The week opens on the current week.
std::optional<qc::WidgetId> mount_agenda_view(qc::Controller& c, qc::WidgetId root, const CalendarMountContext& context);
std::optional<qc::WidgetId> mount_week_view(qc::Controller& c, qc::WidgetId root, const CalendarMountContext& context);

// The day view on the day page's store and view state, showing the page's
// `selected_day` (today in the store's zone when none), scrolled to that
// day's first event; a tapped event's id goes to the page's event requests.
std::optional<qc::WidgetId> mount_day_view(qc::Controller& c, qc::WidgetId root, const CalendarMountContext& context);
// The year view on the calendar store at today's year. A picked day selects
// its month, queues the month view's jump to it and shows the month page.
std::optional<qc::WidgetId> mount_year_view(qc::Controller& c, qc::WidgetId root, const CalendarMountContext& context);

// The agenda and week pages' checks of a frame that may carry changes: a new
// store generation or a taken scroll request redraws the page's view (of any
// type). Answers whether anything changed.
bool calendar_page_frame(qc::Controller& c, qc::WidgetId view, const host::CalendarPageCells& cells);
// The day page's checks: a new store generation redraws the view; a taken
// scroll request shows the page's `selected_day` at its first event. A view
// that is not a day view is left alone.
bool day_page_frame(qc::Controller& c, qc::WidgetId view, const host::CalendarPageCells& day);
// The year page's checks: a new generation of the store redraws the view; a
// taken scroll request brings the view to today's year with today selected.
bool year_page_frame(qc::Controller& c, qc::WidgetId view, const qcal::CalendarStore& store,
                     const host::YearPageCells& year, const qcal::MonthViewStateHandle& year_view_state);

// A day picked in the year view: selects its month (always resetting the
// month's loading state), queues the month view's jump to the day and
// navigates to the month page.
void year_view_pick(const host::MonthPageState& month, const ShellHandle& shell, std::int64_t day, qc::Instant now);

// What the month section keeps across view builds: the month view's state
// (press, range, taps) and the theme variant it last showed (2: none yet).
struct MonthSectionState {
  qcal::MonthViewStateHandle view_state;
  std::uint8_t seen_dark = 2;
  // The month and language the title was made for, and the title.
  std::optional<std::int64_t> title_month;
  AppLanguage title_language = AppLanguage::En;
  std::string title;
};
// The month title of the selected month (today's month when none), made
// again only when the month or the language changed.
const std::string& month_section_title(MonthSectionState& section, const host::MonthPageState& month,
                                       AppLanguage language);
// The section's view works on the page's own view state (the host's page
// cells), so the host's Today and selection operations reach the view.
MonthSectionState make_month_section_state(const host::MonthPageState& month);

// The first day of the month holding `day` (the day itself when it is out
// of the calendar's range).
std::int64_t first_of_month(std::int64_t day);

// Stores the month of `date` as the page's selected month; answers whether
// the stored month changed. A change marks the page loading (keeping an
// earlier start), zeroes the authentication failures and records the
// direction of the move.
bool calendar_set_selected_date_if_changed(const host::MonthPageState& month, std::int64_t date, qc::Instant now);
// The same, but marks the page loading and zeroes the failures even when the
// month stays (a moved month still records its direction).
void calendar_set_selected_date(const host::MonthPageState& month, std::int64_t date, qc::Instant now);

// The month page's title: the month of `date` as "<month name> <year>" in
// the language's month names ("December 2026").
std::string month_title_text(std::int64_t date, AppLanguage language);

// Mounts the month view into `root`, showing the selected month (today's
// when none) and the committed selected day.
qc::WidgetId mount_month_section(qc::Controller& c, qc::WidgetId root, const host::MonthPageState& month,
                                 const MonthSectionState& section, AppLanguage language, ShellClock clock,
                                 std::function<std::int64_t()> wall_clock_ms);

// The month page's checks of a frame that may carry changes; answers whether
// anything changed. A view that is not mounted, or is no month view, is
// left alone.
bool month_section_frame(qc::Controller& c, qc::WidgetId view, const host::MonthPageState& month,
                         MonthSectionState& section, qc::Instant now);

}  // namespace daxo_app_shared::shell
