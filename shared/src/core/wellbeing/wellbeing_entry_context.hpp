// The check-in entry context: before a check-in of one habit on one date,
// the habit with its record's stamp, the policy in force on the date, the
// quota period holding the date (with the policy in force at its start) and
// every log record of the date and of the period's entry, fetched through the
// gate, checked against each other and against the stable entry identifiers.
// Nothing is written.
//
// Failure texts: "219900" (malformed input, or a date the habit and policy do
// not allow), "219902" (no live habit record), "219908" (a list needed over
// 100 requests or 10,000 records), "219910" (a reply incomplete, unreadable or
// contradicting itself or the request), "connection", or a "Fail" reply's
// code.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_task/client_task.hpp"
#include "core/wellbeing/wellbeing_coverage.hpp"
#include "core/wellbeing/wellbeing_gate.hpp"
#include "core/wellbeing/wellbeing_records.hpp"
#include "quorrel_async/task.hpp"

namespace daxo_app_shared::wellbeing {

inline constexpr std::size_t kMaxPageRequests = 100;
inline constexpr std::size_t kMaxPagedRecords = 10'000;

struct EntryContextInput {
  std::string account_uuid;
  std::string generation;
  std::string write_receipt;
  std::string habit_uuid;
  std::string date;
  zrcore::SessionCredentials credentials;

  EntryContextInput() = default;
};

struct EntryPeriod {
  std::string start;
  std::string end;  // the first day after the period
  Policy policy;    // in force at the start
};

struct EntryContext {
  std::string account_uuid;
  Habit habit;
  std::string habit_revision;
  std::int64_t habit_version = 0;
  Policy policy;
  std::string date;
  std::optional<EntryPeriod> period;
  // By record uuid; deleted records included.
  std::map<std::string, Record> records;
};

// The quota period holding `day` ("week" from the schedule's week_start 1 to
// 7, "month", "year"): start and the first day after; none for another mode
// or period, a week start outside 1..7, or a bound outside the calendar.
std::optional<DateRange> quota_period_bounds(const Policy& policy, std::string_view day);

// The policy in force on `day` among the live "policy" records of the habit:
// the greatest (effective_from, uuid) started by then; before any start the
// earliest (greater uuid first) with `fall_back`, else "219900".
Outcome<Policy, std::string> policy_for_date(const std::vector<Record>& records, std::string_view habit_uuid,
                                             std::string_view day, bool fall_back);

// One request; its response only when it is a "Success" echoing the
// generation.
daxo::async::Task<Outcome<WellbeingResponse, std::string>> wellbeing_call_checked(
    std::string operation, json::JsonValue params, std::string generation, std::string write_receipt,
    zrcore::SessionCredentials credentials);

// Every record of every page of a listing (section "policies" or "logs" by
// the operation), following the section's next cursor.
daxo::async::Task<Outcome<std::vector<Record>, std::string>> wellbeing_fetch_pages(
    std::string operation, json::JsonValue params, std::string generation, std::string write_receipt,
    zrcore::SessionCredentials credentials);

daxo::async::Task<Outcome<EntryContext, std::string>> wellbeing_entry_context_load(EntryContextInput input);

// The check-in dialog's load in the dialog's slot, on the rules of
// `wellbeing_timer_load_start`.
daxo::Status wellbeing_entry_context_task(const ClientTaskSlotHandle<EntryContext>& slot, EntryContextInput input);

}  // namespace daxo_app_shared::wellbeing
