// The month page's sync: one run pages through the calendar service's change
// feed ("VAPI_SyncVeltan") from a sync token and condenses every page into
// one report: the token to continue from, the calendars in scope when the
// scope changed, the calendars removed, the working zone when it changed,
// and whether the store must be reset or the windows reloaded. The run
// touches nothing shared; the host applies the report.
//
// Also here: the failure classes the calendar pages' service tasks share
// (authentication words stop retrying, rate-limit words wait longer).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/veltan/client/calendar_client.hpp"
#include "core/veltan/request_core/request_core.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"

namespace daxo_app_shared::veltan {

// The token of a feed read from its start.
inline constexpr std::string_view kSyncStartToken = "v4:0";
inline constexpr std::string_view kSyncPageSize = "300";
inline constexpr std::string_view kSyncMissingToken = "VAPI_SyncVeltan returned has_more without a next sync token";

struct MonthSyncJob {
  zrcore::SessionCredentials session;
  std::string token;
  Rows scope_rows;
};

struct MonthSyncReport {
  std::string start_token;
  // The last non-empty next token, else the start token.
  std::string next_token;
  // The calendars of the last page that carried them, when the scope
  // changed or a resync is required; else empty.
  Rows calendar_rows;
  // Sorted by bytes, without duplicates.
  std::vector<std::string> removed_calendar_ids;
  std::optional<WorkingTimeZone> working_zone;
  bool server_behind = false;
  bool reset_store = false;
  bool refresh_windows = false;
  friend bool operator==(const MonthSyncReport&, const MonthSyncReport&) = default;
};

// One scope row per calendar of the store with an id: five texts (columns
// 0, 15, 16, 11, 17) when column 17 is a whole signed number, else the id.
Rows month_sync_scope_rows(const daxo::quorrel_widgets::calendar::CalendarStore& store);
// The token the store's windows continue from when none is kept: the key of
// the current window fetched last (the later one on a tie), or "v4:0".
std::string month_sync_token_from_store(const daxo::quorrel_widgets::calendar::CalendarStore& store);

// Pages through the feed. A failed page ends the run with its error; more
// pages without a next token fail with kSyncMissingToken; a feed that never
// ends stops at kVeltanPageLimit pages ("Veltan returned too many pages;
// retry"). "server_behind" ends paging without taking that page's token.
daxo::async::Task<daxo::Result<MonthSyncReport>> month_sync_task(MonthSyncJob job);

// The failure classes of the calendar pages' service tasks, by the error
// text (ASCII letters lower-cased): "http 401", "http 403", "unauthorized",
// "not authenticated" or "invalid auth" are not retried; "http 429", "rate
// limit" or "too many requests" wait min(60 s x 2^n, 900 s); anything else
// 5 s x 2^n (the low six bits of n shift).
bool calendar_failure_is_retryable(std::string_view text);
std::uint64_t calendar_retry_delay_ms(std::string_view text, std::uint32_t n);

}  // namespace daxo_app_shared::veltan
