// The habit timer load: one "VAPI_GetMyWellbeingHabit" request gives the
// habit, its policies and its open timers, checked strictly (one unexpected
// timer record fails the whole load with "219910"). Each timer keeps its
// record's revision and version, which the timer actions send back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client_task/client_task.hpp"
#include "core/wellbeing/wellbeing_habit_fetch.hpp"
#include "quorrel_async/task.hpp"

namespace daxo_app_shared::wellbeing {

// The timer record (`Timer`, `TimerSegment`) is in wellbeing_records.hpp.
inline constexpr std::size_t kMaxTimerSegments = 256;
inline constexpr std::int64_t kMaxCountdownMs = 604'800'000;  // seven days

struct TimerEntry {
  Timer timer;
  RecordVersion record_version;
  friend bool operator==(const TimerEntry&, const TimerEntry&) = default;
};

struct TimerLoad {
  HabitWithPolicies habit;
  // Ascending by started_at_ms, ties by uuid.
  std::vector<TimerEntry> timers;
};

using TimerLoadResult = Outcome<TimerLoad, std::string>;

// The checks of the load's reply: the habit as the habit fetch checks it, a
// complete "timers" section, a policy in force answering by duration, every
// timer record valid against the habit and the server time.
TimerLoadResult parse_timer_load_reply(const WellbeingResponse& response, std::string_view generation,
                                       std::string_view habit_uuid);

daxo::async::Task<TimerLoadResult> wellbeing_timer_load(zrcore::SessionCredentials credentials,
                                                        std::string generation, std::string write_receipt,
                                                        std::string habit_uuid);

// The timer dialog's load in the dialog's slot: refused with "task already
// in progress" while one runs; a newer start drops an older load's outcome,
// and a failure arrives as the load's own text ("219910", ...).
daxo::Status wellbeing_timer_load_start(const ClientTaskSlotHandle<TimerLoad>& slot,
                                        zrcore::SessionCredentials credentials, std::string generation,
                                        std::string write_receipt, std::string habit_uuid);

}  // namespace daxo_app_shared::wellbeing
