/*
 * Finds the calendars shared at free/busy access and asks the service for their busy intervals.
 * Calendar rows are filtered to ids, the ids become subjects, and the query sends those and reads
 * the reply rows back into intervals. Malformed rows are skipped on both sides, so only a failed
 * request gives an error.
 */
#include "core/veltan/sync/free_busy.hpp"

#include "core/veltan/mutation_journal/mutation_journal.hpp"
#include "core/veltan/request_core/veltan_numbers.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::veltan {

bool calendar_row_is_freebusy(const Row& row) {
  // The size test also lets freebusy_calendar_ids read column 0 of an accepted row unchecked.
  return row.size() >= 16 && daxo::ascii_eq_ignore_case(daxo::trim_ascii_whitespace(row[15]), "freebusy");
}

std::vector<std::string> freebusy_calendar_ids(const Rows& rows) {
  std::vector<std::string> ids;
  for (const Row& row : rows) {
    if (!calendar_row_is_freebusy(row)) continue;
    const std::string_view id = daxo::trim_ascii_whitespace(row[0]);
    if (!id.empty()) ids.emplace_back(id);
  }
  return ids;
}

std::vector<FreeBusySubject> freebusy_subjects(const std::vector<std::string>& calendar_ids) {
  std::vector<FreeBusySubject> subjects;
  subjects.reserve(calendar_ids.size());
  for (const auto& id : calendar_ids) subjects.push_back({"calendar", id});
  return subjects;
}

std::optional<BusyIntervalReply> next_busy_interval(const Row& row) {
  // Column 5 is the highest one read, so this covers the direct indexing below.
  if (row.size() < 6) return std::nullopt;
  const NumberRules rules{.trim = true, .allow_plus = true};
  auto start = read_i64(row[4], rules);
  auto end = read_i64(row[5], rules);
  if (!start.ok() || !end.ok()) return std::nullopt;
  return BusyIntervalReply{std::string(daxo::trim_ascii_whitespace(row[2])), *start, *end};
}

// Unreadable rows leave no gap, so positions in the result don't match positions in `rows`; match
// by subject instead.
std::vector<BusyIntervalReply> collect_busy_intervals(const Rows& rows) {
  std::vector<BusyIntervalReply> out;
  for (const Row& row : rows) {
    if (auto interval = next_busy_interval(row)) out.push_back(std::move(*interval));
  }
  return out;
}

daxo::async::Task<daxo::Result<std::vector<BusyIntervalReply>>> veltan_free_busy_query(
    VeltanClient client, std::int64_t span_start_ms, std::int64_t span_end_ms, std::vector<FreeBusySubject> subjects) {
  std::vector<std::string> p3{std::to_string(span_start_ms), std::to_string(span_end_ms)};
  Rows p4;
  for (auto& s : subjects) {
    // Both texts are tested before they are moved into the row. If no subject is left, the request
    // still goes out, with no rows.
    if (daxo::trim_ascii_whitespace(s.kind).empty() || daxo::trim_ascii_whitespace(s.id).empty()) continue;
    p4.push_back(Row{std::move(s.kind), std::move(s.id)});
  }
  daxo::Result<RObj> reply =
      co_await veltan_send_request(std::move(client), "VAPI_FreeBusyQuery", std::move(p3), std::move(p4), Tables{});
  DAXO_CO_TRY_STATUS(reply);
  co_return collect_busy_intervals(reply->p4);
}

}  // namespace daxo_app_shared::veltan
