#include "core/veltan/client/calendar_rows.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/veltan/mutation_journal/mutation_journal.hpp"
#include "core/veltan/request_core/veltan_numbers.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_calendar_model/calendar_record.hpp"

namespace daxo_app_shared::veltan {

namespace model = daxo::quorrel_calendar_model;

namespace {

constexpr std::string_view kPageSize = "200";

std::string_view col(const Row& row, std::size_t i) noexcept {
  return i < row.size() ? std::string_view(row[i]) : std::string_view();
}

std::string_view trim(std::string_view text) noexcept { return daxo::trim_ascii_whitespace(text); }

}  // namespace

// The calendar rows' layouts are read by the calendar model.
std::uint64_t calendar_row_owner_number(const Row& row) { return model::calendar_row_owner_number(row); }
bool calendar_row_is_owner(const Row& row) { return model::calendar_row_is_owner(row); }
bool calendar_row_is_shared(const Row& row) { return model::calendar_row_is_shared(row); }
std::string_view calendar_row_owner_name(const Row& row) { return model::calendar_row_owner_name(row); }
Row veltan_normalize_calendar_row(const Row& row) { return model::normalize_own_calendar_row(row); }
Row veltan_normalize_shared_calendar_row(const Row& row) { return model::normalize_shared_calendar_row(row); }
Row merge_calendar_row_ownership(Row row, const Row& earlier) {
  return model::merge_calendar_row_ownership(std::move(row), earlier);
}
Row merge_calendar_row_owner_name(Row row, const Row& earlier) {
  return model::merge_calendar_row_owner_name(std::move(row), earlier);
}

daxo::Result<PageMetadata> parse_page_metadata(const std::vector<std::string>& p3) {
  if (p3.size() < 3) return daxo::make_error_owned("Calendar pagination metadata is missing");
  std::uint64_t values[3] = {};
  for (std::size_t i = 0; i < 3; ++i) {
    auto v = read_u64(p3[i]);
    if (!v.ok()) return daxo::make_error_with_context("Calendar pagination metadata is invalid", v.error());
    values[i] = *v;
  }
  return PageMetadata{values[0], values[1], values[2]};
}

daxo::async::Task<daxo::Result<Rows>> veltan_fetch_calendar_pages(VeltanClient client, std::string operation) {
  std::uint64_t offset = 0;
  Rows collected;
  for (std::uint64_t page = 0;; ++page) {
    if (page >= kVeltanPageLimit) co_return daxo::make_error_owned(std::string(kTooManyPages));
    std::vector<std::string> p3{std::to_string(offset), std::string(kPageSize)};
    daxo::Result<RObj> reply = co_await veltan_send_request(client, operation, std::move(p3), Rows{}, Tables{});
    if (!reply.ok()) co_return std::move(reply).error();
    auto meta = parse_page_metadata(reply->p3);
    if (!meta.ok()) co_return std::move(meta).error();
    const std::uint64_t k = reply->p4.size();
    if (meta->offset != offset || meta->limit == 0 || k > meta->limit) {
      co_return daxo::make_error_owned("Calendar pagination response does not match the request");
    }
    if (offset > UINT64_MAX - k) co_return daxo::make_error_owned("Calendar pagination overflow");
    const std::uint64_t next = offset + k;
    if (next < meta->total && k == 0) {
      co_return daxo::make_error_owned("Calendar listing stopped before all calendars were returned; retry");
    }
    for (Row& row : reply->p4) collected.push_back(std::move(row));
    if (next >= meta->total) break;
    offset = next;
  }
  std::unordered_set<std::string> seen;
  Rows out;
  out.reserve(collected.size());
  for (Row& row : collected) {
    if (row.empty()) continue;
    if (!seen.insert(row[0]).second) continue;
    out.push_back(std::move(row));
  }
  co_return out;
}

// ----- event rows -----------------------------------------------------

DayNumber utc_local_day(std::int64_t utc_ms) noexcept {
  constexpr std::int64_t kDay = 86400000;
  return utc_ms >= 0 ? utc_ms / kDay : -((-(utc_ms + 1)) / kDay) - 1;
}

std::optional<DayNumber> parse_row_date(std::string_view text) noexcept {
  // Year digits, "-", two month digits, "-", two day digits.
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 6 || text.size() != dash + 6 || text[dash + 3] != '-') {
    return std::nullopt;
  }
  auto digits = [](std::string_view d) -> std::optional<std::int64_t> {
    std::int64_t v = 0;
    for (char c : d) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    return v;
  };
  auto y = digits(text.substr(0, dash));
  auto m = digits(text.substr(dash + 1, 2));
  auto d = digits(text.substr(dash + 4, 2));
  if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (*y % 4 == 0 && *y % 100 != 0) || *y % 400 == 0;
  const std::int64_t month_days = kDays[*m - 1] + ((*m == 2 && leap) ? 1 : 0);
  if (*d > month_days) return std::nullopt;
  // Days from the civil date (proleptic Gregorian calendar).
  const std::int64_t yy = *y - (*m <= 2 ? 1 : 0);
  const std::int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
  const std::int64_t yoe = yy - era * 400;
  const std::int64_t mp = (*m + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + *d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::int64_t event_row_start_ms(const Row& row) noexcept {
  if (row.size() < 10) return 0;
  return value_or<std::int64_t>(read_i64(row[9]), 0);
}

std::int64_t event_row_end_ms(const Row& row) noexcept {
  auto end = read_i64(col(row, 10));
  return end.ok() ? *end : event_row_start_ms(row);
}

bool event_row_is_special_day(const Row& row) noexcept {
  const std::string_view kind = col(row, 5);
  if (daxo::ascii_eq_ignore_case(trim(kind), "special_day")) return true;
  return (kind == "recurrence_clone" || kind == "recurrence_exception") && row.size() >= 32 &&
         !row[30].empty() && !row[31].empty();
}

std::optional<CoveredDates> event_row_covered_dates(const Row& row, const LocalDayOf& local_day) {
  if (event_row_is_special_day(row)) {
    auto first = parse_row_date(col(row, 30));
    auto end = parse_row_date(col(row, 31));
    if (!first || !end || *end - 1 < *first) return std::nullopt;
    return CoveredDates{*first, *end - 1};
  }
  const std::int64_t start = event_row_start_ms(row);
  const std::int64_t end = event_row_end_ms(row);
  const std::int64_t last = end > start ? end - 1 : start;
  return CoveredDates{local_day(start), local_day(last)};
}

bool event_row_passes_sync_filter(const Row& row, const std::unordered_set<std::string>& excluded,
                                  const std::unordered_set<std::string>& reloaded, DayNumber first, DayNumber last,
                                  const LocalDayOf& local_day) {
  if (excluded.count(std::string(col(row, 0))) > 0) return false;
  if (reloaded.count(std::string(col(row, 1))) == 0) return true;
  auto covered = event_row_covered_dates(row, local_day);
  const bool overlaps = covered && covered->last >= first && covered->first <= last;
  return !overlaps;
}

// ----- requested windows ------------------------------------------------

void normalize_requested_windows(RequestedWindowList& list, std::vector<RequestedWindow> windows) {
  std::erase_if(windows, [](const RequestedWindow& w) { return trim(w.key).empty() || w.start >= w.end; });
  std::sort(windows.begin(), windows.end(), [](const RequestedWindow& a, const RequestedWindow& b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.start != b.start) return a.start < b.start;
    return a.end < b.end;
  });
  windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
  std::lock_guard guard(list.lock);
  if (list.windows == windows) return;
  list.windows = std::move(windows);
  if (list.generation != UINT64_MAX) ++list.generation;
}

}  // namespace daxo_app_shared::veltan
