// The search panel's result list: the event search's rows turned into
// entries (title, detail, start and end, calendar colour, all-day and
// special-day marks), shown by the calendar list widget, which draws them,
// scrolls them and reports a tapped entry.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quorrel_controller/controller.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_list/calendar_list.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"

namespace daxo_app_shared::shell {

namespace qcal = daxo::quorrel_widgets::calendar;

namespace qc = daxo::quorrel_controller;

struct SearchResultEntry {
  std::string event_id;
  std::string title;
  std::string detail;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::array<float, 3> colour{0.31f, 0.47f, 0.77f};
  bool all_day = false;
  bool special_day = false;
  friend bool operator==(const SearchResultEntry&, const SearchResultEntry&) = default;
};

// One row (event-row columns) as an entry; `colour_of` gives a calendar's
// colour (none: the fallback colour).
using CalendarColourLookup = std::function<std::optional<std::array<float, 3>>(std::string_view calendar_id)>;
SearchResultEntry search_result_entry_of(const std::vector<std::string>& row, const CalendarColourLookup& colour_of);
// The colours of `store`'s calendars; the lookup refers to `store`, which
// must outlive it.
CalendarColourLookup store_colour_lookup(const qcal::CalendarStore& store);

// The content height of n entries: 24 of padding, rows of 48, gaps of 8.
float search_results_content_height(std::size_t n);

// The calendar list item an entry is shown as (a special day reads as an
// all-day item).
qcal::CalendarListItem calendar_list_item_of(const SearchResultEntry& entry);

// Brings the calendar list up to date from the rows: converts them, sorts
// them by start (stable, so rows arriving out of order compare equal to the
// list they made before), stores a changed zone and, only when the items
// differ, replaces them; either change invalidates the list. An unmounted or
// foreign widget is skipped. Answers whether the list was touched.
bool sync_search_results(qc::Controller& c, qc::WidgetId list, const std::vector<std::vector<std::string>>& rows,
                         const CalendarColourLookup& colour_of, const daxo::quorrel_time::TimeZone* zone);

}  // namespace daxo_app_shared::shell
