// The request gate: every wellbeing call, read or mutation, goes through
// wellbeing_request_gate_send. Per user one exchange at a time (a FIFO async
// mutex held from before the spacing wait until the reply has been checked),
// send starts at least the spacing apart (500 ms), a rate-limit cool-down
// after an HTTP 429 or the code "210138" during which calls are answered
// locally with "210138", a session check before and after the exchange, and
// the strict reply reader, run after the lock is released.
//
// The gate state of a user (spacing, cool-down, rate-limit count) lives for
// the process and outlives sign-out; nothing of it is saved. Only the trace
// label (operation + " send") is logged: the envelope holds the session token
// and the user's own texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/wellbeing/wellbeing_outcome.hpp"
#include "core/wellbeing/wellbeing_request.hpp"
#include "core/wellbeing/wellbeing_response.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "quorrel_async/task.hpp"

namespace daxo_app_shared::wellbeing {

inline constexpr std::string_view kRateLimitCode = "210138";
inline constexpr std::chrono::milliseconds kDefaultGateSpacing{500};

struct WellbeingGateReply {
  std::string code;
  // Absent when the status is "Fail" and p3 is empty.
  std::optional<WellbeingResponse> response;
  bool success = false;
};

using WellbeingGateOutcome = Outcome<WellbeingGateReply, WellbeingGateError>;

// The clock and timers of the gate. `now` is monotonic; `sleep` completes
// `duration` after it is first awaited and always suspends; dropping it
// cancels it.
class WellbeingGateTiming {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~WellbeingGateTiming() = default;
  virtual TimePoint now() const = 0;
  virtual daxo::async::Task<void> sleep(std::chrono::nanoseconds duration) = 0;
};

// The steady clock and the task runtime's timers.
std::shared_ptr<WellbeingGateTiming> system_wellbeing_gate_timing();
// Replaces the timing of calls that start from now on; nullptr restores the
// system timing.
void set_wellbeing_gate_timing(std::shared_ptr<WellbeingGateTiming> timing);
// The spacing between send starts of calls that start from now on (tests and
// benchmarks; 500 ms by default).
void set_wellbeing_gate_spacing(std::chrono::milliseconds spacing);

// Sends `request` under `credentials` (the copy of the signed-in session taken
// when the request was prepared). A "Fail" reply is a reply, not an error.
daxo::async::Task<WellbeingGateOutcome> wellbeing_request_gate_send(zrcore::SessionCredentials credentials,
                                                                    WellbeingRequest request);

// Whether the signed-in session is still the one of `credentials` (same
// sign-in generation and user) and complete (login, token and user set).
bool wellbeing_session_matches(const zrcore::SessionCredentials& credentials);

// The seconds of a Retry-After text: an optional "+", then digits only,
// within 64 bits; none otherwise.
std::optional<std::uint64_t> parse_retry_after_seconds(std::string_view text) noexcept;
// The cool-down length after the `count`th rate-limit answer (count >= 1):
// 30 s doubled per answer up to 1,800 s, replaced by a valid server value,
// then clamped to 1..3,600 s.
std::chrono::seconds wellbeing_cooldown_length(std::uint32_t count, std::optional<std::string_view> server_text);

// A user's gate state as it is between calls (none while a call holds the
// gate, or for a user never seen): for tests and diagnostics.
struct WellbeingGateSnapshot {
  std::optional<WellbeingGateTiming::TimePoint> not_before;
  std::optional<WellbeingGateTiming::TimePoint> cooldown_until;
  std::uint32_t rate_limit_count = 0;
};
std::optional<WellbeingGateSnapshot> wellbeing_gate_snapshot(std::string_view user_uuid);
// How many calls of the user wait for the gate now.
std::size_t wellbeing_gate_waiting(std::string_view user_uuid);

}  // namespace daxo_app_shared::wellbeing
