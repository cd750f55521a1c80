// The analytics upload: sends the events of the ledger to the identity
// service, oldest first, one "EAAPI_RecordDesktopAnalytics" request per event
// (no sign-in credentials, 12-second time-out), and removes each event once it
// is settled. At most one upload task runs at a time.
//
// How an answer settles the front event:
// - accepted ("EAAPI_RecordDesktopAnalytics" with "Success"): removed, its key
//   remembered in `sent_keys` (at most 1024, oldest dropped);
// - rejected (a decoded reply that is not that success, or an HTTP 4xx other
//   than 408 and 429): final for that event, removed without remembering its
//   key, so one rejected event never holds up the queue;
// - 429: waits as long as Retry-After says (seconds or an HTTP date; at most
//   an hour; without a usable value, the back-off below), then tries again;
// - a network error, time-out, 408, 5xx, or an answer that is not an
//   envelope: waits with back-off inside the task (5 s, doubling, at most 5
//   minutes) and tries again; a recording made meanwhile does not cut the
//   wait;
// - expired (older than 72 hours, or no timestamp) and "screen_opened" for
//   "test": removed without a request and without remembering the key.
// A pass ends when the queue is empty, when the identity server's address is
// missing or not allowed, when a write of the ledger fails, or when the ledger
// cannot be read; events left then go out on the next start.
//
// The pass works on the in-memory ledger and leaves the writing of its
// progress to the ledger writer, which coalesces removals. It waits for the
// write after a sent keyed event (so a once-only event is never sent again
// after a crash, except the one in flight, as with a write per event) and
// after every 32 other removals. So after a crash at most the 32 latest
// accepted unkeyed events may be sent again, each with its original id, by
// which the service recognises a repeat.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "analytics/analytics_ledger.hpp"
#include "core/robj/robj.hpp"
#include "quorrel_async/task.hpp"

namespace daxo_app_shared::analytics {

inline constexpr std::string_view kRecordDesktopAnalytics = "EAAPI_RecordDesktopAnalytics";
inline constexpr std::uint64_t kEventExpiryMicros = 259'200'000'000;  // 72 hours
inline constexpr std::uint64_t kUploadTimeoutSecs = 12;

// Makes the ledger's recordings start the upload. Called once at start-up
// (the host's install); calling it again changes nothing.
void install_analytics_upload();

// Starts the upload task unless one is running: on the native runtime when the
// native services are installed, else on the client async runtime. Any thread.
void analytics_start_upload();
bool analytics_upload_running();

// The request envelope of one event.
RObj analytics_event_request(const PendingEvent& event, std::string_view client_id);

// Whether an event goes out: false for expired and "test" screen events.
bool analytics_event_sendable(const PendingEvent& event, std::uint64_t now_micros);

// The wait a Retry-After value asks for: whole seconds, or an HTTP date
// (IMF-fixdate) from now; nullopt when the value is neither.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value,
                                                      std::chrono::system_clock::time_point now);

// Test support. The sleeper waits between attempts (default: a timer of the
// task runtime); tests record the asked delays and wait briefly instead. The
// finished hook runs each time an upload task ends; setting either hook waits
// for a finished hook that is running, so after the finished hook is cleared
// no call to the old one is running or will start. The finished hook must not
// set hooks itself. The sleeper's task must not
// refer to the sleeper object (a coroutine lambda's captures): the task runs
// after the call returns.
using UploadSleeper = std::function<daxo::async::Task<void>(std::chrono::milliseconds)>;
void set_analytics_upload_sleeper_for_tests(UploadSleeper sleeper);
void set_analytics_upload_finished_hook_for_tests(std::function<void()> hook);

}  // namespace daxo_app_shared::analytics
