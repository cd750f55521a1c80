#include "shell/drawers/search_results.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/util/colour.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell {

namespace qw = daxo::quorrel_widgets;
namespace qt = daxo::quorrel_time;

namespace {

std::string column(const std::vector<std::string>& row, std::size_t i) { return i < row.size() ? row[i] : std::string(); }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim_ascii_space(std::string_view s) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::int64_t magnitude = 0;
  // Parsed as a negative magnitude so the most negative value fits.
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const int d = ch - '0';
    if (magnitude < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::nullopt;
    magnitude = magnitude * 10 - d;
  }
  if (negative) return magnitude;
  if (magnitude == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return -magnitude;
}

SearchResultEntry search_result_entry_of(const std::vector<std::string>& row, const CalendarColourLookup& colour_of) {
  SearchResultEntry e;
  e.event_id = column(row, 0);
  e.title = column(row, 6);
  e.detail = column(row, 8);
  if (row.size() > 9) e.start_ms = parse_signed_decimal(row[9]).value_or(0);
  e.end_ms = e.start_ms;
  if (row.size() > 10) {
    if (std::optional<std::int64_t> end = parse_signed_decimal(row[10])) e.end_ms = *end;
  }
  if (colour_of && row.size() > 1) {
    if (std::optional<std::array<float, 3>> c = colour_of(row[1])) e.colour = *c;
  }
  e.all_day = row.size() > 11 && row[11] == "1";
  e.special_day = row.size() > 5 && ascii_iequals(trim_ascii_space(row[5]), "special_day");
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
  return 24 + 48 * count + 8 * std::max(count - 1, 0.0f);
}

qcal::CalendarListItem calendar_list_item_of(const SearchResultEntry& e) {
  qcal::CalendarListItem item;
  item.id = e.event_id;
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
  const bool zone_changed = list->zone() != zone;
  const bool items_changed = next != list->items();
  if (!zone_changed && !items_changed) return false;
  if (zone_changed) list->set_zone(zone);
  if (items_changed) list->set_items(std::move(next));
  qc::controller_invalidate_widget(c, id);
  return true;
}

}  // namespace daxo_app_shared::shell
