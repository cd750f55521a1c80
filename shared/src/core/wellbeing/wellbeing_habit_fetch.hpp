// The fetch of one habit with all its policies ("VAPI_GetMyWellbeingHabit")
// and the strict check of its reply: exactly the requested habit, complete
// sections, every policy well formed and belonging to it, at most one policy
// per effective date (the greater uuid stays), policies in date order.
// Failures are short texts: "connection" (the gate failed), the reply's own
// code (a "Fail" reply), "219910" (a check failed) or "219902" (the habit's
// record is marked deleted).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/wellbeing/wellbeing_gate.hpp"
#include "core/wellbeing/wellbeing_outcome.hpp"
#include "core/wellbeing/wellbeing_records.hpp"
#include "core/wellbeing/wellbeing_response.hpp"
#include "quorrel_async/task.hpp"

namespace daxo_app_shared::wellbeing {

inline constexpr std::string_view kRecordUnavailable = "219910";
inline constexpr std::string_view kHabitDeleted = "219902";

// "219910": a stored or received record is missing, deleted or inconsistent.
inline std::string wellbeing_error_record_unavailable() { return std::string(kRecordUnavailable); }

// The stamp of a stored record: 64 lower-case hex digits and a version
// above 0.
struct RecordVersion {
  std::string revision;
  std::int64_t version = 0;
  friend bool operator==(const RecordVersion&, const RecordVersion&) = default;
};

struct VersionedPolicy {
  Policy policy;
  RecordVersion record_version;
  friend bool operator==(const VersionedPolicy&, const VersionedPolicy&) = default;
};

// A UTC instant as seconds and the non-negative nanoseconds within them.
struct ServerInstant {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  friend bool operator==(const ServerInstant&, const ServerInstant&) = default;
};

struct HabitWithPolicies {
  Habit habit;
  RecordVersion record_version;
  // Never empty; ascending by effective_from, one per date, distinct uuids.
  // Every uuid is canonical, every effective_from a canonical date, every
  // zone known to the zone database, every state one of the three words.
  std::vector<VersionedPolicy> policies;
  ServerInstant server_now;
  std::int64_t server_now_ms = 0;
};

using HabitFetchResult = Outcome<HabitWithPolicies, std::string>;

// The record's stamp, or "219910" when it is deleted or its stamp is not one
// of a stored record.
Outcome<RecordVersion, std::string> record_version_of(const Record& record);

// The checks of a reply to the fetch of `habit_uuid` under `generation`.
HabitFetchResult parse_my_wellbeing_habit_reply(const WellbeingResponse& response, std::string_view generation,
                                                std::string_view habit_uuid);

// Sends "VAPI_GetMyWellbeingHabit" for one habit (at most one request) and
// gives the reply's response: "connection" when the gate failed, the reply's
// code for a "Fail" reply, "219910" for none.
daxo::async::Task<Outcome<WellbeingResponse, std::string>> send_habit_read(zrcore::SessionCredentials credentials,
                                                                           std::string generation,
                                                                           std::string write_receipt,
                                                                           std::string habit_uuid);

// Sends the fetch (at most one request) and checks its reply.
daxo::async::Task<HabitFetchResult> get_my_wellbeing_habit(zrcore::SessionCredentials credentials,
                                                           std::string generation, std::string write_receipt,
                                                           std::string habit_uuid);

}  // namespace daxo_app_shared::wellbeing
