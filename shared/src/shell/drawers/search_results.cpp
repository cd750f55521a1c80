/*
 * Raw event-search rows become calendar list items here, and the mounted list widget is touched
 * only when something differs. Each row is first read into an entry that carries its colour and
 * day marks, and the entry then becomes a list item. No copy of the last result is kept: the
 * widget's own items and zone are what the next sync compares against.
 */
#include "shell/drawers/search_results.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "quorrel_calendar_model/calendar_event.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/util/colour.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell {

namespace qw = daxo::quorrel_widgets;
namespace qt = daxo::quorrel_time;
namespace model = daxo::quorrel_calendar_model;

SearchResultEntry search_result_entry_of(const std::vector<std::string>& row, const CalendarColourLookup& colour_of) {
  const model::CalendarEvent event = model::read_event_row(row);
  SearchResultEntry e;
  e.event_id = event.id;
  e.title = event.title;
  e.detail = event.location;
  e.start_ms = event.start_ms;
  e.end_ms = event.end_ms;
  // A row with fewer than two columns skips the lookup, and a lookup that finds nothing leaves the
  // entry's default colour in place.
  if (colour_of && row.size() > 1) {
    if (std::optional<std::array<float, 3>> c = colour_of(event.calendar_id)) e.colour = *c;
  }
  e.all_day = event.all_day;
  // Date-based as everywhere else: a recurrence clone or exception with its
  // dates is an all-day item here as in the calendar views.
  e.special_day = event.special_day;
  return e;
}

CalendarColourLookup store_colour_lookup(const qcal::CalendarStore& store) {
  // Holds the store by address, which keeps the lookup inside the function's
  // own room (no allocation on every frame that syncs the results).
  return [store = &store](std::string_view calendar_id) {
    qw::CalendarLookup lookup = [store](std::string_view id) { return qcal::calendar_store_find_calendar(*store, id); };
    return qw::calendar_colour_by_id(lookup, calendar_id);
  };
}

float search_results_content_height(std::size_t n) {
  const float count = static_cast<float>(n);
  // For n = 3 this is 24 + 144 + 16 = 184. The max keeps n = 0 at 24, where a gap count of -1
  // would give 16.
  return 24 + 48 * count + 8 * std::max(count - 1, 0.0f);
}

qcal::CalendarListItem calendar_list_item_of(const SearchResultEntry& e) {
  qcal::CalendarListItem item;
  item.id = e.event_id;
  // An entry without a title shows its event id, so the row still has a heading.
  item.title = e.title.empty() ? e.event_id : e.title;
  item.subtitle = e.detail;
  item.start_ms = e.start_ms;
  item.end_ms = e.end_ms;
  item.colour = e.colour;
  item.all_day = e.all_day || e.special_day;
  return item;
}

bool sync_search_results(qc::Controller& c, qc::WidgetId id, const std::vector<std::vector<std::string>>& rows,
                         const CalendarColourLookup& colour_of, const qt::TimeZone* zone) {
  auto* list = widget_as<qcal::QuorrelCalendarList>(c, id);
  if (!list) return false;
  std::vector<SearchResultEntry> entries;
  entries.reserve(rows.size());
  for (const auto& row : rows) entries.push_back(search_result_entry_of(row, colour_of));
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.start_ms < b.start_ms; });
  std::vector<qcal::CalendarListItem> next;
  next.reserve(entries.size());
  for (const SearchResultEntry& e : entries) next.push_back(calendar_list_item_of(e));
  // Zones are compared by address, not by content. Both comparisons come before either setter,
  // because they need the widget's old values and `next` is moved away below.
  const bool zone_changed = list->zone() != zone;
  const bool items_changed = next != list->items();
  if (!zone_changed && !items_changed) return false;
  if (zone_changed) list->set_zone(zone);
  if (items_changed) list->set_items(std::move(next));
  qc::controller_invalidate_widget(c, id);
  return true;
}

}  // namespace daxo_app_shared::shell
