// The one wall clock of the program and of the demo services: every reading
// of "what time is it" (today's date, a record's timestamp, an expiry) goes
// through here, so a test or the demo can run the whole system at a chosen
// date.
//
// DAXO_NOW, when set, names the instant the clock starts from:
//   2026-12-31T23:30:00Z           (UTC)
//   2026-12-31T23:30:00+01:00      (an offset from UTC)
//   2026-12-31T23:30:00Z@1798759800
// and the clock then runs on from it at the system clock's pace. The part
// after "@" is the system time (Unix seconds) at which the named instant was
// "now"; processes started by one script with the same value (the program
// and the demo services) then read the same time. Without it, the named
// instant is the time of the process's first reading. Seconds and the
// offset may be left out ("2026-12-31T23:30Z"). Unset or blank: the system
// clock. A value that is set but not of this form stops the process with a
// message naming it, so a run meant for a fixed date never runs on today's.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace daxo {

// Milliseconds since the Unix epoch.
std::int64_t wall_clock_ms();
std::chrono::system_clock::time_point wall_clock_now();

// The reading of a DAXO_NOW value: the instant (Unix milliseconds) and the
// system time it belongs to (Unix milliseconds), when the value names one.
struct InjectedNow {
  std::int64_t instant_ms = 0;
  std::optional<std::int64_t> anchor_ms;
};
std::optional<InjectedNow> parse_injected_now(std::string_view text);

// The clock's time for a system time, given an injected start (none: the
// system time itself) and the system time of the first reading.
std::int64_t wall_clock_at(const std::optional<InjectedNow>& injected, std::int64_t first_read_ms,
                           std::int64_t system_ms);

// A DAXO_NOW value with the anchor "@<Unix seconds>" of the system time
// `system_ms` added, when it names an instant without one; none when it is
// blank, anchored already or not an instant.
std::optional<std::string> anchored_injected_now(std::string_view text, std::int64_t system_ms);
// Gives DAXO_NOW in this process's environment the anchor of this moment
// when it names an instant without one, so this process and every process
// it starts from now on read one clock (a script starting the program and
// the demo services, a test starting both and checking what they show).
// Call it before the clock's first reading; unset, blank, anchored or
// malformed values are left as they are (a malformed one still stops the
// process at its first reading).
void anchor_injected_now();

}  // namespace daxo
