/*
 * Asks the service what changed since a sync token and sums the pages up in one report. The store
 * supplies the scope rows and the starting token; month_sync_task then follows the pages,
 * gathering removed calendars, refresh and reset marks and the token for the next sync. The store
 * itself is not touched here, so applying the report is up to the caller. For failures, two
 * helpers judge from the error text whether to retry and how long to wait.
 */
#include "core/veltan/sync/month_sync.hpp"

#include <algorithm>
#include <utility>

#include "core/veltan/mutation_journal/mutation_journal.hpp"
#include "core/veltan/request_core/veltan_numbers.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::veltan {

namespace {

namespace qcal = daxo::quorrel_widgets::calendar;

std::string at(const Row& row, std::size_t i) { return i < row.size() ? row[i] : std::string(); }

// A blank version counts as current too.
bool window_is_current(std::string_view version) {
  std::string_view v = daxo::trim_ascii_whitespace(version);
  return v.empty() || daxo::ascii_lowercase(v) == "current";
}

// Only the searched text is lowercased by the callers, so the words must be written in lower case
// to match.
bool contains_any(const std::string& lower, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

}  // namespace

Rows month_sync_scope_rows(const qcal::CalendarStore& store) {
  Rows rows;
  for (const qcal::CalendarRow& c : qcal::calendar_store_calendar_rows(store)) {
    if (c.empty() || c[0].empty()) continue;
    // The size test covers columns 11, 15 and 16 as well. A calendar whose column 17 isn't a plain
    // number is sent by id alone.
    if (c.size() > 17 && read_i64(c[17], NumberRules{false, true}).ok()) {
      rows.push_back(Row{c[0], c[15], c[16], c[11], c[17]});
    } else {
      rows.push_back(Row{c[0]});
    }
  }
  return rows;
}

std::string month_sync_token_from_store(const qcal::CalendarStore& store) {
  const qcal::LoadedWindowSpan* chosen = nullptr;
  // Kept in a local because `chosen` points into it until the key is copied out.
  const auto windows = qcal::calendar_store_loaded_windows(store);
  for (const auto& w : windows) {
    if (!window_is_current(w.version)) continue;
    const auto stamp = [](const qcal::LoadedWindowSpan& s) { return std::pair(s.loaded_at.day, s.loaded_at.second_of_day * 1000 + s.loaded_at.millisecond); };
    // Stamps compare by day first, then by milliseconds of the day: 5 s 250 ms into day 10 is (10,
    // 5250), which is before (11, 0). On a tie the later entry in the list wins.
    if (!chosen || stamp(w) >= stamp(*chosen)) chosen = &w;
  }
  if (!chosen || chosen->key.empty()) return std::string(kSyncStartToken);
  return chosen->key;
}

// An error returns no report at all, even when earlier pages were read, so the caller has no new
// token to store.
daxo::async::Task<daxo::Result<MonthSyncReport>> month_sync_task(MonthSyncJob job) {
  VeltanClient client = veltan_client_for(std::move(job.session));
  MonthSyncReport report;
  // Copied before the next line moves the token out of the job.
  report.start_token = job.token;
  std::string token = std::move(job.token);
  bool scope_changed = false;
  bool zone_changed = false;
  Rows calendar_rows;
  for (std::uint64_t page = 0;; ++page) {
    if (page >= kVeltanPageLimit) co_return daxo::make_error_owned(std::string(kTooManyPages));
    std::vector<std::string> p3{token, std::string(kSyncPageSize), "1"};
    daxo::Result<RObj> reply =
        co_await veltan_send_request(client, "VAPI_SyncVeltan", std::move(p3), job.scope_rows, Tables{});
    DAXO_CO_TRY_STATUS(reply);
    const std::string status = daxo::ascii_lowercase(at(reply->p3, 0));
    // Leaves before this reply's token or tables are read; next_token stays at the last one taken
    // from an earlier page.
    if (status == "server_behind") {
      report.server_behind = true;
      break;
    }
    if (status == "resync_required") {
      // The rest of this page is still read, and the loop then ends below whatever the has-more
      // text says.
      report.reset_store = true;
      report.refresh_windows = true;
    } else if (status == "scope_changed") {
      scope_changed = true;
      report.refresh_windows = true;
    }
    const std::string next = at(reply->p3, 1);
    // A page without a token keeps the one before, which is fine on the last page; if more pages
    // are announced, the check at the loop's end fails the sync.
    if (!next.empty()) token = next;
    // The newest non-empty table replaces the earlier one; tables of different pages are not
    // merged.
    if (reply->p5.size() > 1 && !reply->p5[1].empty()) calendar_rows = reply->p5[1];
    if (!reply->p5.empty()) {
      for (const Row& scope : reply->p5[0]) {
        scope_changed = true;
        report.refresh_windows = true;
        if (at(scope, 0) == "calendar_scope_removed" && !at(scope, 1).empty())
          report.removed_calendar_ids.push_back(scope[1]);
      }
    }
    for (const Row& change : reply->p4) {
      report.refresh_windows = true;
      const std::string kind = daxo::ascii_lowercase(at(change, 3));
      const std::string operation = daxo::ascii_lowercase(at(change, 4));
      if (kind == "working_timezone") zone_changed = true;
      if (kind == "calendar" && (operation == "calendar_upsert" || operation == "calendar_delete"))
        scope_changed = true;
      if (operation == "calendar_delete" && !at(change, 2).empty()) report.removed_calendar_ids.push_back(change[2]);
    }
    const bool more = at(reply->p3, 4) == "1";
    if (!more || report.reset_store) break;
    if (next.empty()) co_return daxo::make_error_owned(std::string(kSyncMissingToken));
  }
  report.next_token = token;
  auto& removed = report.removed_calendar_ids;
  // The same id can come from a scope row, a change row or several pages. std::unique drops only
  // neighbouring duplicates, so the sort must come first.
  std::sort(removed.begin(), removed.end());
  removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
  // Calendar rows received without a scope change or a reset are dropped.
  if (scope_changed || report.reset_store) report.calendar_rows = std::move(calendar_rows);
  // Asked once after the paging, however many changes named the zone; if this request fails, the
  // whole sync fails.
  if (zone_changed && !report.server_behind) {
    auto zone = co_await veltan_get_working_time_zone(client);
    DAXO_CO_TRY_STATUS(zone);
    report.working_zone = std::move(zone).value();
  }
  co_return report;
}

// Retrying is the default: text that matches none of these words, even an empty one, counts as
// retryable.
bool calendar_failure_is_retryable(std::string_view text) {
  const std::string lower = daxo::ascii_lowercase(text);
  return !contains_any(lower, {"http 401", "http 403", "unauthorized", "not authenticated", "invalid auth"});
}

std::uint64_t calendar_retry_delay_ms(std::string_view text, std::uint32_t n) {
  const std::string lower = daxo::ascii_lowercase(text);
  // Keeps the shift below 64, where shifting a 64-bit value is still defined; n counts modulo 64,
  // so 64 gives the same delay as 0.
  const unsigned shift = n & 63u;
  if (contains_any(lower, {"http 429", "rate limit", "too many requests"})) {
    // 60 s x 2^n passes 900 s from n = 4 on; no shift beyond that is needed.
    return shift >= 4 ? 900'000 : std::min<std::uint64_t>(60'000ULL << shift, 900'000);
  }
  // 5 s x 2^shift overflows 64 bits from shift 52 on; it saturates.
  if (shift >= 52) return UINT64_MAX;
  // For n = 3 this is 40 000 ms. This branch has no 900 s ceiling.
  return 5'000ULL << shift;
}

}  // namespace daxo_app_shared::veltan
