// The realtime channel against the "/ws" stand-in, over the real realtime
// service, with a manual clock: the supervision ticks, the back-off and the
// 20 s / 90 s time-outs run only when a test moves the clock, so every wait
// here is for an event, never for time to pass.
#include "core/zrCore/realtime_channel/realtime_channel.hpp"

#include "quorrel_texts/translations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "async_runtime/client_runtime.hpp"
#include "core/zrCore/session_records/session_records.hpp"
#include "core/zrSockets/service_settings.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_app/native_services/realtime.hpp"
#include "quorrel_async/runtime.hpp"
#include "quorrel_async/sync.hpp"
#include "quorrel_base/log.hpp"
#include "session_cache/session_end.hpp"
#include "standin/secret_addresses.hpp"
#include "standin/services/realtime_standin.hpp"
#include "standin/services/test_native_services.hpp"

namespace daxo_app_shared {
namespace {

namespace ns = daxo::quorrel_app::native_services;
using daxo::standin::RealtimeStandIn;
using std::chrono::milliseconds;
using std::chrono::seconds;
using namespace std::chrono_literals;

constexpr milliseconds kTick{250};

// A clock that moves only when the test says so. Sleeps complete when the
// clock reaches their end; `release_all` makes every sleep complete after a millisecond
// (for tearing down).
class ManualTiming final : public RealtimeTiming {
 public:
  std::chrono::steady_clock::time_point now() const override {
    std::lock_guard guard(lock_);
    return now_;
  }

  daxo::async::Task<void> sleep(milliseconds duration) override {
    std::optional<daxo::async::OneshotReceiver<int>> wake;
    {
      std::lock_guard guard(lock_);
      if (!released_) {
        auto [tx, rx] = daxo::async::oneshot<int>();
        pending_.push_back(Pending{now_ + duration, duration, std::move(tx)});
        wake.emplace(std::move(rx));
      }
    }
    changed_.notify_all();
    if (wake) {
      (void)co_await std::move(*wake);
    } else {
      // Released: a real (short) timer, so a task looping on its sleeps
      // still suspends each time instead of recursing.
      co_await daxo::async::sleep_for(1ms);
    }
  }

  void advance(milliseconds by) {
    std::vector<daxo::async::OneshotSender<int>> due;
    {
      std::lock_guard guard(lock_);
      now_ += by;
      auto keep =
          std::partition(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.due > now_; });
      for (auto it = keep; it != pending_.end(); ++it) due.push_back(std::move(it->wake));
      pending_.erase(keep, pending_.end());
    }
    for (auto& tx : due) tx.send(0);
  }

  void release_all() {
    std::vector<Pending> all;
    {
      std::lock_guard guard(lock_);
      released_ = true;
      all.swap(pending_);
    }
    for (auto& p : all) p.wake.send(0);
  }

  // Waits until a sleep of exactly `duration` is pending.
  bool wait_pending(milliseconds duration, milliseconds limit = 10s) {
    return wait_pending_any({duration}, limit).has_value();
  }

  // Waits until a sleep of one of `durations` is pending; the first of them
  // (in the order given) that is.
  std::optional<milliseconds> wait_pending_any(std::initializer_list<milliseconds> durations,
                                               milliseconds limit = 10s) {
    std::unique_lock guard(lock_);
    std::optional<milliseconds> found;
    changed_.wait_for(guard, limit, [&] {
      for (milliseconds d : durations) {
        if (std::any_of(pending_.begin(), pending_.end(),
                        [&](const Pending& p) { return p.duration == d; })) {
          found = d;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  struct Pending {
    std::chrono::steady_clock::time_point due;
    milliseconds duration;
    daxo::async::OneshotSender<int> wake;
  };
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
  std::vector<Pending> pending_;
  bool released_ = false;
};

// The recovery of the notification credential, faked: counts its runs and,
// when told to succeed, hands the channel a new identity credential the way
// the identity core does (under the client-state lock, then a sync).
struct FakeRecovery {
  std::mutex lock;
  std::condition_variable changed;
  int runs = 0;
  bool succeed = true;
  bool hold = false;
  int issued = 1;

  static FakeRecovery& get() {
    static FakeRecovery fake;
    return fake;
  }
  void reset() {
    std::lock_guard guard(lock);
    runs = 0;
    succeed = true;
    hold = false;
    issued = 1;
  }
  int run_count() {
    std::lock_guard guard(lock);
    return runs;
  }
  bool wait_runs(int n) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 10s, [&] { return runs >= n; });
  }
  void release() {
    {
      std::lock_guard guard(lock);
      hold = false;
    }
    changed.notify_all();
  }
};

daxo::async::Task<daxo::Status> fake_recovery() {
  FakeRecovery& fake = FakeRecovery::get();
  bool succeed = false;
  int issued = 0;
  {
    std::lock_guard guard(fake.lock);
    ++fake.runs;
  }
  fake.changed.notify_all();
  co_await daxo::async::spawn_blocking([&fake] {
    std::unique_lock guard(fake.lock);
    fake.changed.wait(guard, [&] { return !fake.hold; });
    return 0;
  });
  {
    std::lock_guard guard(fake.lock);
    succeed = fake.succeed;
    issued = ++fake.issued;
  }
  if (!succeed)
    co_return daxo::make_error_static("Finish account verification before connecting notifications");
  ClientStateLock client = lock_client_state();
  client->vessa_session_key.clear();
  client->vessa_identity_token = "jwt-" + std::to_string(issued);
  realtime_sync(*client);
  co_return daxo::ok_status();
}

std::mutex g_profile_lock;
std::vector<std::uint64_t> g_profile_epochs;

daxo::async::Task<void> fake_profile_job(zrcore::SessionCredentials, std::uint64_t epoch) {
  std::lock_guard guard(g_profile_lock);
  g_profile_epochs.push_back(epoch);
  co_return;
}

template <class F>
bool eventually(F done, milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

SessionState session_copy() { return *lock_session_state(); }

zrcore::Checkpoint active_checkpoint() {
  zrcore::Checkpoint cp;
  cp.version = 1;
  cp.email = "ann@example.com";
  cp.user_uuid = "user-1";
  cp.refresh_token = "refresh-1";
  cp.account_state = "active";
  cp.account_status = "active";
  cp.progress = zrcore::SignInProgress::Ready;
  return cp;
}

// A ready, active session; `jwt` and `key` are the notification credentials.
void fill_session(ClientState& c, std::string jwt, std::string key = {}) {
  c.primary_login_identifier = "ann@example.com";
  c.session_token = "session-token";
  c.user_uuid = "user-1";
  c.account_email = "ann@example.com";
  c.identity_refresh_token = "refresh-1";
  c.account_state = "active";
  c.session_phase = zrcore::kSessionPhaseReady;
  c.vessa_identity_token = std::move(jwt);
  c.vessa_session_key = std::move(key);
  c.checkpoint = active_checkpoint();
}

// Whether the stand-in's connection `index` comes and then ends; a failure
// that says which, never a null dereference.
::testing::AssertionResult connection_ends(RealtimeStandIn& standin, std::size_t index) {
  auto connection = standin.wait_connection(index);
  if (!connection) return ::testing::AssertionFailure() << "connection " << index << " never came";
  if (!connection->wait_ended())
    return ::testing::AssertionFailure() << "connection " << index << " did not end";
  return ::testing::AssertionSuccess();
}

std::mutex g_log_lock;
std::string g_log;

void capture_log_line(std::string_view line) {
  std::lock_guard guard(g_log_lock);
  g_log.append(line);
  g_log += '\n';
}

void capture_log_start() {
  {
    std::lock_guard guard(g_log_lock);
    g_log.clear();
  }
  daxo::log::set_sink(&capture_log_line);
  daxo::log::set_filter("trace");
}

std::string capture_log_stop() {
  daxo::log::set_filter("off");
  daxo::log::set_sink(nullptr);
  std::lock_guard guard(g_log_lock);
  return g_log;
}

class RealtimeChannel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static daxo::standin::TestNativeServices* services = new daxo::standin::TestNativeServices();
    auto bundle = std::make_shared<ns::NativeServices>(*services->services);
    bundle->realtime = ns::make_native_realtime(ns::native_runtime());
    install_native_services(bundle);
    install_realtime_channel();
    set_reconnect_notifications_hook([] { return fake_recovery(); });
    set_profile_small_picture_job_hook([](zrcore::SessionCredentials c, std::uint64_t epoch) {
      return fake_profile_job(std::move(c), epoch);
    });
  }

  void SetUp() override {
    timing_ = std::make_shared<ManualTiming>();
    set_realtime_timing(timing_);
    set_realtime_channel_options(RealtimeChannelOptions{});
    ServiceSettings settings;
    settings.notification_websocket = standin_.url();
    set_service_settings_for_tests(settings);
    FakeRecovery::get().reset();
    {
      ClientStateLock client = lock_client_state();
      zrcore_forget_session(client);
      SessionStateLock session = lock_session_state();
      session->inactive = false;
    }
    (void)realtime_take_messages();
  }

  void TearDown() override {
    FakeRecovery::get().release();
    {
      ClientStateLock client = lock_client_state();
      zrcore_forget_session(client);
    }
    timing_->release_all();
    EXPECT_TRUE(eventually([] { return realtime_channel_tasks_alive() == 0; }));
    EXPECT_TRUE(eventually([] { return !session_copy().recovery_pending; }));
  }

  void sign_in(std::string jwt = "jwt-1", std::string key = {}) {
    ClientStateLock client = lock_client_state();
    fill_session(*client, std::move(jwt), std::move(key));
    realtime_sync(*client);
  }

  // Waits until the channel is authenticated and the acknowledgement's last
  // step (the service reachability) is done.
  bool wait_authenticated() {
    return eventually([] { return session_copy().state == kChannelAuthenticated; }) && eventually([] {
             return lock_client_state()->service_reachability == ServiceReachability::Online;
           });
  }

  // Moves the clock one tick, so the channel task checks its connection.
  // Checked by the caller (ASSERT_TRUE), so a missing tick stops the test.
  [[nodiscard]] ::testing::AssertionResult tick() {
    if (!timing_->wait_pending(kTick)) return ::testing::AssertionFailure() << "no tick pending";
    timing_->advance(kTick);
    return ::testing::AssertionSuccess();
  }

  // After the current attempt has ended on the channel's side: ticks until
  // the task waits for its retry delay, which must be `expected`; then moves
  // the clock past it.
  // An attempt whose connection the server closed before the handshake went
  // out ends without a supervision tick, so the tick is taken only while one
  // is pending.
  [[nodiscard]] ::testing::AssertionResult retries_after(seconds expected) {
    for (int ticks = 0; ticks < 100; ++ticks) {
      const std::optional<milliseconds> pending = timing_->wait_pending_any({expected, kTick});
      if (!pending) break;
      if (*pending == expected) {
        timing_->advance(expected);
        return ::testing::AssertionSuccess();
      }
      timing_->advance(kTick);
    }
    return ::testing::AssertionFailure() << "no retry sleep of " << expected.count() << " s";
  }

  RealtimeStandIn standin_;
  std::shared_ptr<ManualTiming> timing_;
};

TEST_F(RealtimeChannel, OpensWithIdentityJwtThenKeepsTheIssuedKey) {
  const std::uint64_t reconnects_before = host_reconnect_counter();
  (void)take_user_metadata_reload();
  (void)take_first_event_hint_reload();
  sign_in("jwt-1");
  ASSERT_TRUE(standin_.wait_handshakes(1));
  EXPECT_EQ(standin_.handshakes()[0].credential_name, "identity_jwt");
  EXPECT_EQ(standin_.handshakes()[0].credential_value, "jwt-1");
  ASSERT_TRUE(wait_authenticated());

  const SessionState s = session_copy();
  const std::string key = RealtimeStandIn::issued_key(1);
  EXPECT_EQ(s.active_session_key, key);
  EXPECT_EQ(s.credential_name, "session_key");
  EXPECT_EQ(s.credential_value, key);
  EXPECT_EQ(s.failures, 0u);
  EXPECT_FALSE(s.last_error.has_value());
  EXPECT_EQ(host_reconnect_counter(), reconnects_before + 1);
  EXPECT_TRUE(take_user_metadata_reload());
  EXPECT_TRUE(take_first_event_hint_reload());
  {
    ClientStateLock client = lock_client_state();
    EXPECT_EQ(client->vessa_session_key, key);
    EXPECT_EQ(client->vessa_identity_token, "");
    EXPECT_EQ(client->service_reachability, ServiceReachability::Online);
    // Syncing again with the same session keeps the channel as it is.
    realtime_sync(*client);
  }
  EXPECT_EQ(session_copy().epoch, s.epoch);
  EXPECT_EQ(session_copy().state, kChannelAuthenticated);
  auto stored = zrcore::persisted_session_from_store();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->vessa_session_key, key);
  // The profile picture refresh is started for this epoch.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard guard(g_profile_lock);
    return std::find(g_profile_epochs.begin(), g_profile_epochs.end(), s.epoch) != g_profile_epochs.end();
  }));
  EXPECT_EQ(standin_.connection_count(), 1u);
}

TEST_F(RealtimeChannel, EligibilityDecidesWhetherTheChannelRuns) {
  struct Case {
    const char* name;
    void (*change)(ClientState&);
    bool wanted;
  };
  const Case cases[] = {
      {"ready and active", [](ClientState&) {}, true},
      {"account state differs in case", [](ClientState& c) { c.account_state = "Active"; }, false},
      {"awaiting services", [](ClientState& c) { c.session_phase = zrcore::kSessionPhaseAwaitingServices; },
       false},
      {"no session token", [](ClientState& c) { c.session_token.clear(); }, false},
      {"blank credentials", [](ClientState& c) { c.vessa_identity_token = " \t"; }, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ClientStateLock client = lock_client_state();
    fill_session(*client, "jwt-1");
    client->identity_refresh_token.clear();  // no recovery job in this table
    k.change(*client);
    const std::uint64_t before = session_copy().epoch;
    realtime_sync(*client);
    const SessionState s = session_copy();
    EXPECT_EQ(s.wanted, k.wanted);
    EXPECT_EQ(s.running, k.wanted);
    EXPECT_EQ(s.epoch, before + 1);
    EXPECT_EQ(s.credential_name.has_value(), k.wanted);
  }
}

TEST_F(RealtimeChannel, SessionWithoutCredentialStartsOneRecovery) {
  FakeRecovery::get().hold = true;
  FakeRecovery::get().succeed = false;
  {
    ClientStateLock client = lock_client_state();
    fill_session(*client, "");
    realtime_sync(*client);
    realtime_sync(*client);  // while the first recovery runs: no second one
  }
  ASSERT_TRUE(FakeRecovery::get().wait_runs(1));
  EXPECT_TRUE(session_copy().recovery_pending);
  FakeRecovery::get().release();
  ASSERT_TRUE(eventually([] { return !session_copy().recovery_pending; }));
  EXPECT_EQ(FakeRecovery::get().run_count(), 1);
  EXPECT_FALSE(session_copy().running);
}

TEST_F(RealtimeChannel, InactiveStopsTheChannelWithoutStartingJobs) {
  sign_in("jwt-1");
  ASSERT_TRUE(wait_authenticated());
  {
    ClientStateLock client = lock_client_state();
    // Also a session that would qualify for recovery: the host's close hook
    // still starts nothing.
    client->vessa_session_key.clear();
    client->vessa_identity_token.clear();
    realtime_set_inactive(client, true);
  }
  SessionState s = session_copy();
  EXPECT_TRUE(s.inactive);
  EXPECT_FALSE(s.running);
  EXPECT_FALSE(s.recovery_pending);
  ASSERT_TRUE(connection_ends(standin_, 0));
  EXPECT_EQ(FakeRecovery::get().run_count(), 0);

  {
    ClientStateLock client = lock_client_state();
    client->vessa_identity_token = "jwt-2";
    realtime_set_inactive(client, false);
  }
  ASSERT_TRUE(standin_.wait_handshakes(2));
  EXPECT_EQ(standin_.handshakes()[1].credential_value, "jwt-2");
  EXPECT_TRUE(session_copy().running);
}

// The activity switch while the channel waits out a back-off: a resume
// keeps the wait; going inactive closes the channel and marks no reconnect;
// the resume after it reconnects, still behind the back-off.
TEST_F(RealtimeChannel, ActivitySwitchKeepsAPendingBackOff) {
  standin_.refuse_upgrades(503, "Service Unavailable");
  sign_in();
  ASSERT_TRUE(eventually([] { return session_copy().failures == 1; }));
  // The failed attempt ends at its next check; then the retry waits 1 s.
  bool waiting = false;
  for (int i = 0; i < 100 && !waiting; ++i) {
    const std::optional<milliseconds> pending = timing_->wait_pending_any({1s, kTick});
    ASSERT_TRUE(pending);
    waiting = *pending == 1s;
    if (!waiting) timing_->advance(kTick);
  }
  ASSERT_TRUE(waiting);
  const std::uint64_t epoch = session_copy().epoch;
  {
    ClientStateLock client = lock_client_state();
    realtime_set_inactive(client, false);
  }
  SessionState s = session_copy();
  EXPECT_EQ(s.retry_mode, kRetryBackOff) << "a resume keeps the pending back-off";
  EXPECT_EQ(s.epoch, epoch) << "the waiting channel goes on";
  EXPECT_TRUE(s.running);

  {
    ClientStateLock client = lock_client_state();
    realtime_set_inactive(client, true);
  }
  s = session_copy();
  EXPECT_TRUE(s.inactive);
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.retry_mode, kRetryNow);
  standin_.accept_upgrades();
  timing_->advance(1s);  // the old wait ends and finds itself superseded
  ASSERT_TRUE(eventually([] { return !session_copy().running; }));
  EXPECT_TRUE(standin_.handshakes().empty()) << "inactive stays closed";

  {
    ClientStateLock client = lock_client_state();
    realtime_set_inactive(client, false);
  }
  EXPECT_TRUE(session_copy().running);
  ASSERT_TRUE(timing_->wait_pending(1s)) << "the reconnect waits for the back-off of one failure";
  EXPECT_TRUE(standin_.handshakes().empty());
  timing_->advance(1s);
  ASSERT_TRUE(wait_authenticated());
}

TEST_F(RealtimeChannel, PushesAreAcknowledgedAndQueuedInOrder) {
  sign_in();
  ASSERT_TRUE(wait_authenticated());
  const std::uint64_t sequence_before = session_copy().push_sequence;
  standin_.push_event(0, R"({"apiCode":"CalendarChanged","eventId":"e-1"})");
  standin_.send_text(0, R"({"req":"SomethingElse","p1":"x"})");
  standin_.push_event(0, R"({"apiCode":"CalendarChanged","eventId":"e-2"})");
  standin_.push_event(0, R"({"apiCode":"CalendarChanged"})");  // no event id: nothing to acknowledge
  standin_.push_event(0, R"({"apiCode":"CalendarChanged","event_id":"e-3"})");
  ASSERT_TRUE(standin_.wait_acknowledged(3));
  ASSERT_TRUE(eventually([&] { return session_copy().push_sequence == sequence_before + 5; }));
  EXPECT_EQ(standin_.acknowledged(), (std::vector<std::string>{"e-1", "e-2", "e-3"}));

  RealtimeMessages taken = realtime_take_messages();
  ASSERT_EQ(taken.messages.size(), 5u);
  EXPECT_EQ(taken.push_sequence, sequence_before + 5);
  EXPECT_EQ(taken.messages[0].p3.at(0), R"({"apiCode":"CalendarChanged","eventId":"e-1"})");
  EXPECT_EQ(taken.messages[1].req, "SomethingElse");
  EXPECT_EQ(taken.messages[2].p3.at(0), R"({"apiCode":"CalendarChanged","eventId":"e-2"})");
  EXPECT_EQ(taken.messages[4].p3.at(0), R"({"apiCode":"CalendarChanged","event_id":"e-3"})");
  EXPECT_TRUE(realtime_take_messages().messages.empty());
}

// The remote ends: a sign-out push (its reconnect policy deciding the
// notice), the close codes, and a rejected upgrade.
TEST_F(RealtimeChannel, RemoteEndsShowTheirNotice) {
  struct Case {
    const char* name;
    std::function<void(RealtimeStandIn&)> act;
    std::string_view notice;
    zrcore::SignInProgress progress;
  };
  const Case cases[] = {
      {"sign-out push",
       [](RealtimeStandIn& s) {
         s.push_event(
             0, R"({"apiCode":"accountstatechanged","eventId":"e-9",)"
                R"("payload":{"sessionAction":"Sign_Out","reconnectPolicy":"interactive_login_only"}})");
       },
       ui_text(kEmailVerifiedNotice), zrcore::SignInProgress::SignInRequired},
      {"sign-out push with policy blocked",
       [](RealtimeStandIn& s) {
         s.push_event(0, R"({"apiCode":"AccountStateChanged","eventId":"e-10",)"
                         R"("payload":{"sessionAction":"sign_out","reconnectPolicy":"blocked"}})");
       },
       ui_text(kRestrictedNotice), zrcore::SignInProgress::Restricted},
      {"close 4001", [](RealtimeStandIn& s) { s.close(0, 4001, "signed out"); },
       ui_text(kEmailVerifiedNotice), zrcore::SignInProgress::SignInRequired},
      {"close 4003", [](RealtimeStandIn& s) { s.close(0, 4003, ""); }, ui_text(kRestrictedNotice),
       zrcore::SignInProgress::Restricted},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RealtimeStandIn standin;
    ServiceSettings settings;
    settings.notification_websocket = standin.url();
    set_service_settings_for_tests(settings);
    sign_in();
    ASSERT_TRUE(wait_authenticated());
    k.act(standin);
    ASSERT_TRUE(eventually([] { return lock_client_state()->session_token.empty(); }));
    {
      ClientStateLock client = lock_client_state();
      EXPECT_EQ(client->status_message, k.notice);
      ASSERT_TRUE(client->checkpoint.has_value());
      EXPECT_EQ(client->checkpoint->progress, k.progress);
      EXPECT_EQ(client->checkpoint->refresh_token, "");
    }
    EXPECT_FALSE(session_copy().running);
    EXPECT_TRUE(connection_ends(standin, 0));
    // The sign-out push itself is not queued for the host.
    EXPECT_TRUE(realtime_take_messages().messages.empty());
  }
}

TEST_F(RealtimeChannel, RejectedUpgradeEndsTheSessionOtherRefusalsRetry) {
  standin_.refuse_upgrades(403, "Forbidden");
  sign_in();
  ASSERT_TRUE(eventually([] { return session_copy().failures == 1; }));
  EXPECT_EQ(session_copy().last_error, "websocket upgrade rejected: HTTP 403 Forbidden");
  // The failure is counted under the session lock; the service is marked
  // degraded right after, under the client-state lock.
  EXPECT_TRUE(eventually([] { return lock_client_state()->service_reachability == ServiceReachability::Degraded; }));
  EXPECT_EQ(lock_client_state()->session_token, "session-token");

  standin_.refuse_upgrades(401, "Unauthorized");
  ASSERT_TRUE(retries_after(1s));
  ASSERT_TRUE(eventually([] { return lock_client_state()->session_token.empty(); }));
  EXPECT_EQ(lock_client_state()->status_message, ui_text(kEmailVerifiedNotice));
  EXPECT_FALSE(session_copy().running);
}

// A server that accepts and closes at once: each close counts toward the
// back-off, which grows 1, 2, 4, 8, 16, 30, 30 seconds; an acknowledgement
// resets it.
TEST_F(RealtimeChannel, AcceptThenCloseBacksOff) {
  standin_.accept_then_close();
  sign_in();
  const int expected[] = {1, 2, 4, 8, 16, 30, 30};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(connection_ends(standin_, i));
    // Counted once per connection, whether the client saw the close before or
    // after its handshake went out.
    ASSERT_TRUE(eventually([&] { return session_copy().failures == i + 1; }));
    if (i + 1 == std::size(expected)) standin_.accept_upgrades();
    ASSERT_TRUE(retries_after(seconds(expected[i])));
  }
  ASSERT_TRUE(wait_authenticated());
  EXPECT_EQ(session_copy().failures, 0u);
  // A later close of the authenticated channel is retried after one second.
  standin_.close(std::size(expected), 1000, "bye");
  ASSERT_TRUE(eventually([] { return session_copy().last_error == "websocket disconnected"; }));
  ASSERT_TRUE(retries_after(1s));
  EXPECT_TRUE(standin_.wait_connection(std::size(expected) + 1));
}

// A server that keeps refusing the credential with each of its three texts:
// every refusal counts toward the back-off, the recovery runs once per step,
// and the restart with the recovered credential waits for the back-off.
TEST_F(RealtimeChannel, RefusedCredentialRecoversOncePerBackOffStep) {
  standin_.set_handshake_reply(RealtimeStandIn::HandshakeReply::RefuseCredential,
                               std::string(daxo::standin::kVessaRefusalTexts[0]));
  sign_in("jwt-1");
  const int delays[] = {1, 2, 4};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(FakeRecovery::get().wait_runs(static_cast<int>(i) + 1));
    ASSERT_TRUE(standin_.wait_handshakes(i + 1));
    EXPECT_EQ(standin_.handshakes()[i].credential_value, "jwt-" + std::to_string(i + 1));
    // The recovered credential restarts the channel behind the back-off.
    ASSERT_TRUE(timing_->wait_pending(seconds(delays[i])));
    EXPECT_EQ(session_copy().failures, i + 1);
    EXPECT_EQ(session_copy().credential_value, "jwt-" + std::to_string(i + 2));
    EXPECT_EQ(standin_.connection_count(), i + 1);
    if (i + 1 < 3) {
      standin_.set_handshake_reply(RealtimeStandIn::HandshakeReply::RefuseCredential,
                                   std::string(daxo::standin::kVessaRefusalTexts[i + 1]));
    } else {
      standin_.set_handshake_reply(RealtimeStandIn::HandshakeReply::Acknowledge);
    }
    timing_->advance(seconds(delays[i]));
  }
  ASSERT_TRUE(wait_authenticated());
  EXPECT_EQ(FakeRecovery::get().run_count(), 3);
  EXPECT_EQ(standin_.handshakes()[3].credential_value, "jwt-4");
}

TEST_F(RealtimeChannel, HandshakeRepliesThatFailTheAttempt) {
  struct Case {
    const char* name;
    const char* reply;  // nullptr: the stand-in's acknowledgement without a key
    const char* error;
  };
  const Case cases[] = {
      {"no session key", nullptr, "Vessa did not issue a session key"},
      {"blank session key",
       R"({"req":"VESSAAPI_OpenWebSocket","p1":"Success","p3":["{\"session_key\":\"  \"}"]})",
       "Vessa did not issue a session key"},
      {"empty p3", R"({"req":"VESSAAPI_OpenWebSocket","p1":"Success"})",
       "unexpected Vessa WebSocket handshake acknowledgement"},
      {"other reply before the acknowledgement",
       R"({"req":"VESSAAPI_Event","p1":"Fail","p2":"Service busy"})", "Service busy"},
      {"not an envelope", "<html>", "failed to decode websocket RObj"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RealtimeStandIn standin;
    ServiceSettings settings;
    settings.notification_websocket = standin.url();
    set_service_settings_for_tests(settings);
    standin.set_handshake_reply(k.reply ? RealtimeStandIn::HandshakeReply::Never
                                        : RealtimeStandIn::HandshakeReply::WithoutSessionKey);
    {
      ClientStateLock client = lock_client_state();
      zrcore_forget_session(client);
    }
    sign_in();
    ASSERT_TRUE(standin.wait_handshakes(1));
    if (k.reply) standin.send_text(0, k.reply);
    ASSERT_TRUE(eventually([] { return session_copy().failures == 1; }));
    EXPECT_EQ(session_copy().last_error, k.error);
    // The attempt closes at its next check; the close keeps the text, and
    // the failure is counted once.
    ASSERT_TRUE(tick());
    ASSERT_TRUE(connection_ends(standin, 0));
    ASSERT_TRUE(timing_->wait_pending(1s));
    EXPECT_EQ(session_copy().last_error, k.error);
    EXPECT_EQ(session_copy().failures, 1u);
    EXPECT_TRUE(realtime_take_messages().messages.empty());
  }
}

TEST_F(RealtimeChannel, AuthenticationTimesOutAfterTwentySeconds) {
  standin_.set_handshake_reply(RealtimeStandIn::HandshakeReply::Never);
  sign_in();
  ASSERT_TRUE(standin_.wait_handshakes(1));
  ASSERT_TRUE(eventually([] { return session_copy().opened_at.has_value(); }));
  ASSERT_TRUE(timing_->wait_pending(kTick));
  timing_->advance(19s + 750ms);  // 19 whole seconds: not yet
  ASSERT_TRUE(timing_->wait_pending(kTick));
  EXPECT_FALSE(session_copy().last_error.has_value());
  timing_->advance(kTick);
  ASSERT_TRUE(timing_->wait_pending(1s));
  EXPECT_EQ(session_copy().last_error, "Vessa WebSocket authentication timed out");
  EXPECT_TRUE(connection_ends(standin_, 0));
}

TEST_F(RealtimeChannel, HeartbeatTimesOutAfterNinetySecondsWithoutPong) {
  sign_in();
  ASSERT_TRUE(wait_authenticated());
  ASSERT_TRUE(timing_->wait_pending(kTick));
  timing_->advance(89s + 750ms);
  ASSERT_TRUE(timing_->wait_pending(kTick));
  EXPECT_EQ(session_copy().state, kChannelAuthenticated);
  timing_->advance(kTick);
  ASSERT_TRUE(timing_->wait_pending(1s));
  EXPECT_EQ(session_copy().last_error, "Vessa WebSocket heartbeat timed out");
  EXPECT_TRUE(connection_ends(standin_, 0));
}

// Pongs keep the channel alive; when the server stops answering, the
// heartbeat runs out 90 s after the last pong.
TEST_F(RealtimeChannel, PongsKeepTheChannelAliveUntilTheServerStopsAnswering) {
  RealtimeChannelOptions options;
  options.ping_interval = 20ms;
  set_realtime_channel_options(options);
  sign_in();
  ASSERT_TRUE(wait_authenticated());
  const auto authenticated_at = session_copy().last_heartbeat_at.value();
  ASSERT_TRUE(timing_->wait_pending(kTick));
  timing_->advance(80s);
  // A pong that arrives now refreshes the heartbeat at the moved clock.
  ASSERT_TRUE(eventually([&] { return session_copy().last_heartbeat_at == authenticated_at + 80s; }));
  ASSERT_TRUE(timing_->wait_pending(kTick));
  timing_->advance(20s);  // 100 s after the acknowledgement, at most 20 s after a pong
  ASSERT_TRUE(timing_->wait_pending(kTick));
  EXPECT_EQ(session_copy().state, kChannelAuthenticated);
  EXPECT_FALSE(session_copy().last_error.has_value());

  standin_.stop_answering();
  // Two more pings reach the server; their pongs stay in the stand-in, and
  // the pongs before them were handled long since (a ping interval ago).
  auto server = standin_.wait_connection(0);
  ASSERT_NE(server, nullptr) << "no server connection";
  const std::size_t pings = server->frames_of(daxo::standin::WsFrame::Kind::Ping).size();
  ASSERT_TRUE(server->wait_frames(daxo::standin::WsFrame::Kind::Ping, pings + 2));
  const auto last_pong = session_copy().last_heartbeat_at.value();
  ASSERT_TRUE(timing_->wait_pending(kTick));
  timing_->advance(std::chrono::duration_cast<milliseconds>(last_pong + 90s - timing_->now()));
  ASSERT_TRUE(timing_->wait_pending(1s));
  EXPECT_EQ(session_copy().last_error, "Vessa WebSocket heartbeat timed out");
}

// An acknowledgement held by the stand-in until after the channel stopped
// arrives for a stale epoch and changes nothing.
TEST_F(RealtimeChannel, EventsOfAStoppedEpochChangeNothing) {
  standin_.hold_acknowledgements();
  sign_in();
  ASSERT_TRUE(standin_.wait_acknowledgement_held());
  const std::uint64_t old_epoch = session_copy().epoch;
  {
    ClientStateLock client = lock_client_state();
    client->session_phase = zrcore::kSessionPhaseAwaitingServices;
    realtime_sync(*client);
  }
  standin_.release_acknowledgements();
  ASSERT_TRUE(connection_ends(standin_, 0));
  const SessionState s = session_copy();
  EXPECT_NE(s.epoch, old_epoch);
  EXPECT_FALSE(s.active_session_key.has_value());
  EXPECT_EQ(s.state, kChannelDisconnected);
  EXPECT_EQ(lock_client_state()->vessa_session_key, "");
  EXPECT_FALSE(realtime_live_connection(old_epoch));
  realtime_record_failure(old_epoch, "late");
  EXPECT_FALSE(session_copy().last_error.has_value());
  EXPECT_EQ(realtime_retry_delay(old_epoch), 0u);
}

// Syncs from several threads while channel tasks connect and handlers run:
// the channel settles on the last credential, with one task and one open
// connection; every earlier task closes its connection and ends.
TEST_F(RealtimeChannel, ConcurrentSyncsSettleOnOneChannel) {
  sign_in("jwt-0");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 20; ++i) {
        ClientStateLock client = lock_client_state();
        client->vessa_session_key.clear();
        client->vessa_identity_token = "jwt-" + std::to_string(t) + "-" + std::to_string(i);
        realtime_sync(*client);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  {
    ClientStateLock client = lock_client_state();
    client->vessa_session_key.clear();
    client->vessa_identity_token = "jwt-final";
    realtime_sync(*client);
  }
  const std::uint64_t epoch = session_copy().epoch;
  ASSERT_TRUE(wait_authenticated());
  EXPECT_EQ(session_copy().epoch, epoch);
  const auto handshakes = standin_.handshakes();
  EXPECT_NE(std::find_if(handshakes.begin(), handshakes.end(),
                         [](const auto& h) { return h.credential_value == "jwt-final"; }),
            handshakes.end());
  EXPECT_EQ(lock_client_state()->vessa_session_key, session_copy().active_session_key.value_or("<none>"));

  // Earlier tasks notice at their next check that their epoch is over.
  ASSERT_TRUE(eventually([&] {
    if (timing_->wait_pending(kTick, 1ms)) timing_->advance(kTick);
    return realtime_channel_tasks_alive() == 1;
  }));
  auto open_connections = [&] {
    std::size_t open = 0;
    for (std::size_t i = 0; i < standin_.connection_count(); ++i) {
      auto connection = standin_.wait_connection(i);
      open += connection && !connection->ended() ? 1 : 0;
    }
    return open;
  };
  EXPECT_TRUE(eventually([&] { return open_connections() == 1; }));
  EXPECT_EQ(session_copy().state, kChannelAuthenticated);
}

// Attempts that cannot start fail with their text and retry after the
// back-off.
TEST_F(RealtimeChannel, AttemptsThatCannotOpenFail) {
  {
    SCOPED_TRACE("unusable address");
    // A password with an unencoded "#" and a token in the query: the debug
    // log names the setting and the reason, and holds neither.
    const std::string marker(daxo::standin::kSecretMarker);
    ServiceSettings settings;
    settings.notification_websocket = "ws://user:" + marker + "#x@127.0.0.1/ws?token=" + marker;
    set_service_settings_for_tests(settings);
    capture_log_start();
    sign_in();
    const bool failed = eventually([] { return session_copy().failures == 1; });
    const std::string log = capture_log_stop();
    ASSERT_TRUE(failed);
    EXPECT_EQ(session_copy().last_error, "invalid central Vessa WebSocket URL");
    EXPECT_NE(log.find("notification address: DAXO_NOTIFICATION_WS_URL is not a valid address: invalid port"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(marker), std::string::npos) << log;
    ASSERT_TRUE(timing_->wait_pending(1s));
  }
  {
    SCOPED_TRACE("no realtime service");
    ServiceSettings settings;
    settings.notification_websocket = standin_.url();
    set_service_settings_for_tests(settings);
    const auto installed = native_services();
    auto without_realtime = std::make_shared<ns::NativeServices>(*installed);
    without_realtime->realtime.reset();
    install_native_services(without_realtime);
    timing_->advance(1s);
    const bool failed_again = eventually([] { return session_copy().failures == 2; });
    const std::optional<std::string> error = session_copy().last_error;
    install_native_services(installed);
    ASSERT_TRUE(failed_again);
    EXPECT_EQ(error, "DAXO runtime realtime service is unavailable");
    // Back-off of the second failure.
    ASSERT_TRUE(timing_->wait_pending(2s));
    timing_->advance(2s);
    EXPECT_TRUE(wait_authenticated());
  }
}

TEST_F(RealtimeChannel, RecoveryJobChecksItsEpochAndAlwaysClearsTheFlag) {
  auto runtime = lazy_init_client_runtime();
  struct Case {
    const char* name;
    bool current_epoch;
    bool succeed;
    int runs;
  };
  for (const Case& k : {Case{"stale epoch", false, true, 0}, Case{"failed recovery", true, false, 1}}) {
    SCOPED_TRACE(k.name);
    FakeRecovery::get().reset();
    FakeRecovery::get().succeed = k.succeed;
    std::uint64_t epoch = 0;
    {
      SessionStateLock session = lock_session_state();
      session->recovery_pending = true;
      epoch = session->epoch + (k.current_epoch ? 0 : 1);
    }
    daxo::async::block_on(*runtime, reconnect_notifications_job(epoch));
    EXPECT_EQ(FakeRecovery::get().run_count(), k.runs);
    EXPECT_FALSE(session_copy().recovery_pending);
  }
}

TEST(RealtimeChannelRules, BackOffSeconds) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 1},  {1, 1},  {2, 2},  {3, 4},          {4, 8},
                                                           {5, 16}, {6, 30}, {7, 30}, {UINT32_MAX, 30}};
  for (auto [failures, delay] : cases) EXPECT_EQ(realtime_back_off_seconds(failures), delay) << failures;
}

TEST(RealtimeChannelRules, HandshakeSessionKey) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"session_key":" k1 "})", " k1 "},  {R"({"session_key":"   "})", std::nullopt},
      {R"({"session_key":7})", std::nullopt}, {R"({"sessionKey":"k"})", std::nullopt},
      {R"(["session_key"])", std::nullopt},
  };
  for (const auto& [text, key] : cases) {
    auto value = json::parse_json_value(text);
    ASSERT_TRUE(value.ok()) << text;
    EXPECT_EQ(handshake_session_key(value.value()), key) << text;
  }
}

TEST(RealtimeChannelRules, HandshakeAndAcknowledgementEnvelopes) {
  auto handshake = robj_encode_to_string(realtime_handshake_message("identity_jwt", "jwt-1"));
  ASSERT_TRUE(handshake.ok());
  auto decoded = robj_decode(handshake.value());
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->req, "VESSAAPI_OpenWebSocket");
  EXPECT_EQ(decoded->p1, "");
  EXPECT_EQ(decoded->p3, (std::vector<std::string>{"identity_jwt", "jwt-1"}));
  EXPECT_FALSE(decoded->token || decoded->user_id || decoded->email);
  EXPECT_EQ(realtime_ack_message("e-1").p3, std::vector<std::string>{"e-1"});
  EXPECT_EQ(realtime_ack_message("e-1").req, "VESSAAPI_AckEvent");
}

}  // namespace
}  // namespace daxo_app_shared
