#include "analytics/analytics_upload.hpp"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "async_runtime/client_runtime.hpp"
#include "core/zrSockets/service_settings.hpp"
#include "core/zrSockets/transport.hpp"
#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/runtime.hpp"
#include "quorrel_base/wall_clock.hpp"

namespace daxo_app_shared::analytics {

namespace {

constexpr std::chrono::milliseconds kFirstBackoff = std::chrono::seconds(5);
constexpr std::chrono::milliseconds kMaxBackoff = std::chrono::minutes(5);
constexpr std::chrono::seconds kMaxRetryAfter = std::chrono::hours(1);

std::atomic<bool> running{false};

struct Hooks {
  std::mutex lock;
  UploadSleeper sleeper;
  std::function<void()> finished;
};

Hooks& hooks() {
  static Hooks* h = new Hooks();
  return *h;
}

daxo::async::Task<void> default_sleep(std::chrono::milliseconds d) { co_await daxo::async::sleep_for(d); }

daxo::async::Task<void> sleep_between_attempts(std::chrono::milliseconds d) {
  UploadSleeper sleeper;
  {
    std::lock_guard guard(hooks().lock);
    sleeper = hooks().sleeper;
  }
  if (sleeper) return sleeper(d);
  return default_sleep(d);
}

enum class Verdict { Accepted, Rejected, Retry, RetryAfter, EndPass };

struct Judged {
  Verdict verdict;
  std::chrono::milliseconds wait{0};
};

daxo::async::Task<Judged> send_event(const PendingEvent& event, const std::string& client_id) {
  const ServiceClient client(service_settings().identity_server, kUploadTimeoutSecs);
  auto url = zrsockets_api_url(client.base_url);
  if (!url.ok()) co_return Judged{Verdict::EndPass};  // not configured or not allowed: nothing to retry
  auto body = robj_encode_to_string(analytics_event_request(event, client_id));
  if (!body.ok()) co_return Judged{Verdict::Rejected};
  std::string operation(kRecordDesktopAnalytics);
  std::string description = operation + " event";
  auto response = co_await zrsockets_post_robj(client, std::move(*url), std::move(*body),
                                               std::move(operation), std::move(description));
  if (!response.ok()) co_return Judged{Verdict::Retry};
  const unsigned status = response->status;
  if (status == 429) {
    if (response->retry_after) {
      if (auto wait = parse_retry_after(*response->retry_after, daxo::wall_clock_now())) {
        co_return Judged{Verdict::RetryAfter, std::min<std::chrono::milliseconds>(*wait, kMaxRetryAfter)};
      }
    }
    co_return Judged{Verdict::Retry};
  }
  if (status == 408 || status >= 500) co_return Judged{Verdict::Retry};
  if (status >= 400) co_return Judged{Verdict::Rejected};  // "analytics HTTP <status>": final for the event
  auto reply = robj_decode(response->body);
  if (!reply.ok()) co_return Judged{Verdict::Retry};
  if (reply->req == kRecordDesktopAnalytics && reply->p1 == "Success") co_return Judged{Verdict::Accepted};
  co_return Judged{Verdict::Rejected};  // "analytics event was not accepted": final for the event
}

// How many removals the pass may leave to the writer before it waits for them
// to be written: after a crash, at most this many accepted unkeyed events (and
// the one in flight) are sent again.
constexpr std::size_t kMaxUnwrittenRemovals = 32;

// The pass works on the in-memory ledger: taking the next event and removing a
// settled one are a few moves under `analytics_lock`, and the writer writes the
// progress in the background, coalescing removals. A sent keyed event (a
// once-only event) is written as removed, with its key remembered, before the
// next request goes out.
daxo::async::Task<void> analytics_upload_task() {
  bool failed = false;
  std::chrono::milliseconds backoff = kFirstBackoff;
  const std::uint64_t failures_at_start = analytics_ledger_write_failures();
  std::size_t unwritten_removals = 0;
  for (;;) {
    PendingEvent event;
    std::string client_id;
    {
      std::lock_guard guard(analytics_lock());
      const DesktopLedger* ledger = analytics_ledger_in_memory();
      if (!ledger || ledger->pending.empty()) break;
      event = ledger->pending.front();
      client_id = ledger->client_id;
    }

    bool sent = false;
    bool accepted = false;
    if (analytics_event_sendable(event, analytics_now_micros())) {
      Judged judged = co_await send_event(event, client_id);
      if (judged.verdict == Verdict::EndPass) {
        failed = true;
        break;
      }
      if (judged.verdict == Verdict::Retry || judged.verdict == Verdict::RetryAfter) {
        std::chrono::milliseconds wait = judged.verdict == Verdict::RetryAfter ? judged.wait : backoff;
        if (judged.verdict == Verdict::Retry) backoff = std::min(backoff * 2, kMaxBackoff);
        co_await sleep_between_attempts(wait);
        continue;  // the front may have changed meanwhile: read it again
      }
      backoff = kFirstBackoff;
      sent = true;
      accepted = judged.verdict == Verdict::Accepted;
    }

    std::optional<std::uint64_t> wait_for;
    bool removed = false;
    {
      std::lock_guard guard(analytics_lock());
      DesktopLedger* ledger = analytics_ledger_in_memory();
      if (!ledger) break;
      // A failed write dropped the ledger's unwritten progress: the pass ends
      // as after a failed save, and the events not written as removed are sent
      // again on the next start.
      if (analytics_ledger_write_failures() != failures_at_start) {
        failed = true;
        break;
      }
      // The front is matched by id: an event evicted or replaced while the
      // request was in flight is not removed in its place.
      if (!ledger->pending.empty() && ledger->pending.front().id == event.id) {
        PendingEvent front = std::move(ledger->pending.front());
        ledger->pending.erase(ledger->pending.begin());
        const bool keyed = !front.key.empty();
        if (accepted && keyed) {
          ledger->sent_keys.push_back(std::move(front.key));
          if (ledger->sent_keys.size() > kMaxSentKeys) {
            ledger->sent_keys.erase(ledger->sent_keys.begin(),
                                    ledger->sent_keys.begin() +
                                        static_cast<std::ptrdiff_t>(ledger->sent_keys.size() - kMaxSentKeys));
          }
        }
        const std::uint64_t change = analytics_ledger_changed();
        removed = true;
        unwritten_removals += 1;
        if ((sent && keyed) || unwritten_removals >= kMaxUnwrittenRemovals) {
          wait_for = change;
          unwritten_removals = 0;
        }
      }
    }
    if (wait_for) {
      if (!analytics_ledger_wait_change_written(*wait_for)) {
        failed = true;
        break;
      }
    } else if (removed) {
      analytics_ledger_request_write();
    }
  }

  running.store(false, std::memory_order_release);
  bool restart = false;
  if (!failed) {
    // Events recorded between the last empty check and the flag's clearing
    // found the flag still set; pick them up now.
    std::lock_guard guard(analytics_lock());
    const DesktopLedger* ledger = analytics_ledger_in_memory();
    restart = ledger && !ledger->pending.empty();
  }
  if (restart) analytics_start_upload();
  // Called under the hooks' lock, so that replacing the hook waits for a call
  // in progress: a test that clears it knows none runs any more.
  {
    std::lock_guard guard(hooks().lock);
    if (hooks().finished) hooks().finished();
  }
}

}  // namespace

void install_analytics_upload() { set_analytics_upload_starter(&analytics_start_upload); }

void analytics_start_upload() {
  bool expected = false;
  if (!running.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return;
  if (auto services = native_services(); services && services->executor) {
    services->executor->spawn_on_native_runtime(analytics_upload_task());
    return;
  }
  (void)lazy_init_client_runtime()->spawn(analytics_upload_task());
}

bool analytics_upload_running() { return running.load(std::memory_order_acquire); }

RObj analytics_event_request(const PendingEvent& event, std::string_view client_id) {
  RObj request;
  request.req = std::string(kRecordDesktopAnalytics);
  request.p3 = {"linux",  event.name,   std::string(client_id),
                event.id, event.screen, std::to_string(event.timestamp_micros)};
  if (event.session_id != 0) {
    request.p3.push_back(std::to_string(event.session_id));
    request.p3.push_back(std::to_string(event.engagement_time_msec));
    request.p3.push_back(event.account_uuid);
  }
  return request;
}

bool analytics_event_sendable(const PendingEvent& event, std::uint64_t now_micros) {
  if (event.timestamp_micros == 0) return false;
  const std::uint64_t age = now_micros > event.timestamp_micros ? now_micros - event.timestamp_micros : 0;
  if (age > kEventExpiryMicros) return false;
  return !(event.name == "screen_opened" && event.screen == "test");
}

std::optional<std::chrono::seconds> parse_retry_after(std::string_view value,
                                                      std::chrono::system_clock::time_point now) {
  if (!value.empty() &&
      std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (value.size() > 12) return std::chrono::seconds(kMaxRetryAfter);  // absurdly long: the cap
    return std::chrono::seconds(std::stoll(std::string(value)));
  }
  std::tm tm{};
  const std::string text(value);
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end != '\0') return std::nullopt;
  const time_t at = timegm(&tm);
  const auto delta = std::chrono::system_clock::from_time_t(at) - now;
  if (delta <= std::chrono::seconds(0)) return std::chrono::seconds(0);
  return std::chrono::duration_cast<std::chrono::seconds>(delta);
}

void set_analytics_upload_sleeper_for_tests(UploadSleeper sleeper) {
  std::lock_guard guard(hooks().lock);
  hooks().sleeper = std::move(sleeper);
}

void set_analytics_upload_finished_hook_for_tests(std::function<void()> hook) {
  std::lock_guard guard(hooks().lock);
  hooks().finished = std::move(hook);
}

}  // namespace daxo_app_shared::analytics
