// The calendar pages' sections: the month page shows the month view filling
// its root; the agenda, day, week and year pages take their views from
// `CalendarViewMounts`, and show an empty page while none is given.
//
// The router keeps the month view in step with the page cells: the store
// generation and the theme variant redraw it, a tapped day moves the
// selected month, and queued month commands jump it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "host/app/page_states.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_view_state.hpp"
#include "shell/event_search.hpp"

namespace daxo_app_shared::shell {

namespace qc = daxo::quorrel_controller;

// Mounts one calendar view into a page root (the root's id is given) and
// answers its id; none when that view is not available.
using CalendarViewMount = std::function<std::optional<qc::WidgetId>(qc::Controller&, qc::WidgetId root)>;

// The views of the calendar pages other than the month page.
struct CalendarViewMounts {
  CalendarViewMount agenda;
  CalendarViewMount day;
  CalendarViewMount week;
  CalendarViewMount year;
};

// What the month section keeps across view builds: the month view's state
// (press, range, taps) and the theme variant it last showed (2: none yet).
struct MonthSectionState {
  qcal::MonthViewStateHandle view_state;
  std::uint8_t seen_dark = 2;
};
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
