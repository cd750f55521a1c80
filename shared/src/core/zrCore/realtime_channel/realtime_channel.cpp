/*
 * Keeps a realtime WebSocket channel open while the client session is eligible for one.
 * realtime_sync compares the client's fields with SessionState and, when they differ, moves the
 * epoch on and spawns a task, which runs one connection attempt after another with a back-off
 * between them. Each attempt sends the handshake and then polls for errors and timeouts, while its
 * ChannelHandler turns callbacks into state changes, credential updates and queued messages. Epoch
 * and attempt numbers let late work see that it is out of date. Where both state locks are held,
 * the client lock is taken before the session lock.
 */
#include "core/zrCore/realtime_channel/realtime_channel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>

#include "client_task/client_task.hpp"
#include "core/zrCore/push_envelope/push_envelope.hpp"
#include "core/zrCore/session_records/session_records.hpp"
#include "core/zrSockets/service_settings.hpp"
#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/runtime.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "session_cache/session_end.hpp"

namespace daxo_app_shared {

namespace ns = daxo::quorrel_app::native_services;
using std::chrono::milliseconds;
using std::chrono::seconds;
using SteadyTime = std::chrono::steady_clock::time_point;

namespace {

constexpr std::string_view kLogTarget = "realtime_channel";

// ----- settings of the module ------------------------------------------

class SystemTiming final : public RealtimeTiming {
 public:
  // The steady clock does not jump when the wall clock is set, so heartbeat and authentication
  // ages stay meaningful.
  SteadyTime now() const override { return std::chrono::steady_clock::now(); }
  daxo::async::Task<void> sleep(milliseconds duration) override { co_await daxo::async::sleep_for(duration); }
};

// Guards the three settings below. The hooks are held as a pointer to a const set that is replaced
// whole, so a reader that took the pointer can go on using its set after releasing the lock.
std::mutex g_settings_lock;
std::shared_ptr<RealtimeTiming> g_timing;
RealtimeChannelOptions g_options;
std::shared_ptr<const RealtimeChannelHooks> g_hooks;

std::shared_ptr<RealtimeTiming> current_timing() {
  std::lock_guard guard(g_settings_lock);
  // system_realtime_timing does not take g_settings_lock, so calling it here cannot deadlock.
  if (!g_timing) g_timing = system_realtime_timing();
  return g_timing;
}

RealtimeChannelOptions current_options() {
  std::lock_guard guard(g_settings_lock);
  return g_options;
}

// May return null when no hook was ever set; callers test both the set and the single hook.
std::shared_ptr<const RealtimeChannelHooks> current_hooks() {
  std::lock_guard guard(g_settings_lock);
  return g_hooks;
}

// ----- state kept beside SessionState -----------------------------------

// Read and written only while the session-state lock is held.
struct ChannelPrivate {
  // The attempt (one opened connection) that handler events may change. An
  // epoch lives across several attempts; events of an earlier attempt's
  // connection arriving late must not touch the current one.
  std::uint64_t attempt = 0;
  // A failure was recorded in the current attempt; the attempt is ending.
  bool attempt_failed = false;
  // The failure count at which the credential recovery was last started, so
  // it runs at most once per back-off step.
  std::optional<std::uint32_t> recovery_step;
};
ChannelPrivate g_private;

// Counted up in sync_channel before a task is spawned and down by the task's AliveCount.
std::atomic<std::size_t> g_tasks_alive{0};
std::atomic<std::uint64_t> g_reconnect_counter{0};
// This flag and the next are raised on authentication and stay up until the host takes them.
std::atomic<bool> g_user_metadata_reload{false};
std::atomic<bool> g_first_event_hint_reload{false};

// Stops at the maximum instead of wrapping to 0. For the epoch a wrap could make old numbers
// current again; for the failure count it would restart the back-off from its shortest delay.
std::uint64_t saturating_add_one(std::uint64_t v) {
  return v == std::numeric_limits<std::uint64_t>::max() ? v : v + 1;
}
std::uint32_t saturating_add_one(std::uint32_t v) {
  return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1;
}

bool is_blank(std::string_view text) { return daxo::trim_unicode_whitespace(text).empty(); }

// Call with the session-state lock held, since it reads g_private. The answer holds only until
// that lock is released.
bool attempt_is_current(const SessionState& s, std::uint64_t epoch, std::uint64_t attempt) {
  return s.epoch == epoch && g_private.attempt == attempt;
}

// Wakes the UI through the native services' waker, else the runtime's.
void wake_ui() {
  auto services = native_services();
  if (services && services->ui_waker) {
    services->ui_waker->wake_ui();
  } else {
    daxo::quorrel_app::runtime::request_ui_wake();
  }
}

void spawn_job(daxo::async::Task<void> job) { detail::client_task_spawn(std::move(job)); }

long long whole_seconds_between(SteadyTime from, SteadyTime to) {
  // The result is truncated, so 89.9 seconds count as 89 and a test for more than 89 first
  // succeeds at a full 90. An end before the start counts as 0.
  if (to <= from) return 0;
  return std::chrono::duration_cast<seconds>(to - from).count();
}

// The failure record, under the session-state lock. The caller degrades the
// service reachability afterwards, outside the lock.
void record_failure_locked(SessionState& s, std::string_view text) {
  // This only drops the shared reference. run_attempt keeps its own and closes the connection when
  // it next finds last_error set.
  s.connection.reset();
  s.active_session_key.reset();
  s.opened_at.reset();
  s.last_heartbeat_at.reset();
  s.last_error = std::string(text);
  s.state = kChannelDisconnected;
  s.failures = saturating_add_one(s.failures);
  // Back-off applies only to a channel that should be running. With the count already raised
  // above, a first failure waits 1 second and a third waits 4.
  s.retry_mode = (s.wanted && !s.inactive) ? kRetryBackOff : kRetryNow;
  g_private.attempt_failed = true;
}

// Takes the client lock, so it must be called without the session lock held; the other way round
// would break the lock order.
void mark_service_degraded() {
  ClientStateLock client = lock_client_state();
  client->service_reachability = ServiceReachability::Degraded;
}

// Records a failure of one attempt, when it is still the current one. An
// attempt counts once toward the back-off: a later failure of the same
// attempt (the send that fails after the connection's own error, say) keeps
// the first text and count.
void record_attempt_failure(std::uint64_t epoch, std::uint64_t attempt, std::string_view text) {
  {
    SessionStateLock session = lock_session_state();
    // Besides stale attempts, this turns away the second report of the same failure, which would
    // otherwise double the back-off.
    if (!attempt_is_current(*session, epoch, attempt) || g_private.attempt_failed) return;
    record_failure_locked(*session, text);
  }
  DAXO_LOG(Debug, kLogTarget, std::string("channel failure: ") + std::string(text));
  mark_service_degraded();
}

// ----- credential refused and recovery -----------------------------------

void clear_recovery_pending() {
  SessionStateLock session = lock_session_state();
  session->recovery_pending = false;
}

daxo::async::Task<void> run_recovery_hook() {
  auto hooks = current_hooks();
  if (!hooks || !hooks->reconnect_notifications) co_return;
  // A std::exception from the hook ends here, so reconnect_notifications_job still goes on to
  // clear the pending flag.
  try {
    // The outcome is discarded: a failed recovery only leaves the flag cleared
    // so that a later refusal can try again.
    (void)co_await hooks->reconnect_notifications();
  } catch (const std::exception& e) {
    DAXO_LOG(Debug, kLogTarget, std::string("notification recovery failed: ") + e.what());
  }
}

bool is_credential_refusal(std::string_view code) {
  // The trimmed text must match one of the three sentences exactly, including case. Any other text
  // is handled as an ordinary handshake failure, without a recovery.
  const std::string_view trimmed = daxo::trim_unicode_whitespace(code);
  return trimmed == "Vessa session is no longer valid" || trimmed == "Vessa session is invalid or expired" ||
         trimmed == "Vessa credential is invalid or expired";
}

// ----- storing the issued key and authentication -------------------------

void store_session_key(std::uint64_t epoch, const std::string& key) {
  // Client state before session state, by the lock order; both changes are
  // made together so a sync in between never sees them half done.
  ClientStateLock client = lock_client_state();
  {
    SessionStateLock session = lock_session_state();
    // An epoch that has moved on leaves the client state untouched too, so a late reply cannot
    // overwrite the credentials of a newer channel.
    if (session->epoch != epoch) return;
    if (!is_blank(key)) {
      // A reconnect of this epoch uses the issued key.
      session->credential_name = std::string(kCredentialSessionKey);
      session->credential_value = key;
    }
  }
  // The client now holds the same key that the channel state was given above. A later sync
  // therefore finds an unchanged credential and leaves the running channel alone instead of
  // restarting it.
  client->vessa_session_key = key;
  client->vessa_identity_token.clear();
  // Written once `client` is released at the end of this function, with no
  // state lock held.
  client.commit_after_unlock(zrcore::stage_persisted_session(*client));
}

// Marks the attempt as authenticated, then tells the host and starts the picture job. Each lock is
// taken in its own scope and released before the next step, so the two state locks are not held
// together here.
void on_authenticated(std::uint64_t epoch, std::uint64_t attempt, const std::string& key,
                      const std::shared_ptr<RealtimeTiming>& timing) {
  {
    SessionStateLock session = lock_session_state();
    if (!attempt_is_current(*session, epoch, attempt)) return;
    session->active_session_key = key;
    session->last_error.reset();
    // Authentication counts as the first sign of life. Without a starting value the heartbeat
    // check in run_attempt would be skipped until a pong arrived.
    session->last_heartbeat_at = timing->now();
    session->state = kChannelAuthenticated;
    session->retry_mode = kRetryNow;
    session->failures = 0;
    // The failure count starts again from 0, so the remembered step must go too; otherwise a later
    // refusal at the same count would be taken for one already handled.
    g_private.recovery_step.reset();
  }
  // The counter and both flags are set before the wake, so a UI pass that it triggers can already
  // see them.
  g_reconnect_counter.fetch_add(1);
  g_user_metadata_reload.store(true);
  g_first_event_hint_reload.store(true);
  wake_ui();
  // Credentials are copied under the client lock and used after it is released. They stay empty,
  // and no picture job starts, when the session is incomplete or not in the ready phase.
  std::optional<zrcore::SessionCredentials> credentials;
  {
    ClientStateLock client = lock_client_state();
    client->service_reachability = ServiceReachability::Online;
    if (zrcore::session_is_complete(*client) && client->session_phase == zrcore::kSessionPhaseReady) {
      credentials = zrcore::session_credentials_clone(*client);
    }
  }
  if (credentials) {
    auto hooks = current_hooks();
    if (hooks && hooks->profile_small_picture_job) {
      spawn_job(hooks->profile_small_picture_job(std::move(*credentials), epoch));
    }
  }
  wake_ui();
}

// ----- the handler of one connection -----------------------------------

class ChannelHandler final : public ns::RealtimeListener {
 public:
  // Epoch and attempt are fixed for the handler's life. Callbacks compare them with the current
  // state, which makes those of a replaced connection harmless.
  ChannelHandler(std::uint64_t epoch, std::uint64_t attempt, std::shared_ptr<RealtimeTiming> timing)
      : epoch_(epoch), attempt_(attempt), timing_(std::move(timing)) {}

  // The realtime service has reported the connection's end.
  bool ended() const noexcept { return ended_.load(); }

  void on_state(ns::RealtimeState state) override {
    switch (state) {
      case ns::RealtimeState::Connecting: {
        SessionStateLock session = lock_session_state();
        if (!attempt_is_current(*session, epoch_, attempt_)) return;
        session->state = kChannelConnecting;
        session->retry_mode = kRetryNow;
        return;
      }
      case ns::RealtimeState::Connected: {
        SessionStateLock session = lock_session_state();
        if (!attempt_is_current(*session, epoch_, attempt_)) return;
        // Starts the time allowed for authentication; run_attempt measures it from here, not from
        // the call to open().
        session->opened_at = timing_->now();
        return;
      }
      case ns::RealtimeState::Disconnected:
        // The failure is recorded before ended_ is set. run_attempt leaves without recording
        // anything once it sees ended_, and the retry delay is then read from the state written
        // here.
        on_disconnected();
        ended_.store(true);
        return;
    }
  }

  void on_text(std::string text) override { on_message(text); }

  void on_error(std::string message) override {
    {
      SessionStateLock session = lock_session_state();
      // A stale connection's error must not end the session, so the check comes before the text is
      // examined. The lock is released again before end_session_remotely is called.
      if (!attempt_is_current(*session, epoch_, attempt_)) return;
    }
    // Both "401" and "unauthorized" must occur, in any letter case. "HTTP 401 Unauthorized" ends
    // the session, while "error 401" alone is an ordinary failure and is retried.
    const std::string lowered = daxo::ascii_lowercase(message);
    if (!message.empty() && lowered.find("401") != std::string::npos &&
        lowered.find("unauthorized") != std::string::npos) {
      end_session_remotely(epoch_, "websocket_upgrade_unauthorized", "interactive_login_only",
                           "HTTP 401 WebSocket upgrade rejection");
      return;
    }
    record_attempt_failure(epoch_, attempt_, message);
  }

  void on_close(bool has_frame, std::uint16_t code, std::string reason) override {
    if (!has_frame || (code != 4001 && code != 4003)) return;  // left to on_state(Disconnected)
    {
      SessionStateLock session = lock_session_state();
      if (!attempt_is_current(*session, epoch_, attempt_)) return;
    }
    const std::string code_text = std::to_string(code);
    // Code 4003 with reason "banned" gives the transition "websocket_close_4003", the policy
    // "blocked" and the text "WebSocket close 4003 (banned)". Code 4001 with a blank reason gives
    // "interactive_login_only" and "WebSocket close 4001".
    std::string text = "WebSocket close " + code_text;
    if (!is_blank(reason)) text += " (" + reason + ")";
    end_session_remotely(epoch_, "websocket_close_" + code_text,
                         code == 4003 ? "blocked" : "interactive_login_only", text);
  }

  void on_control(ns::RealtimeControlKind kind) override {
    if (kind != ns::RealtimeControlKind::PongReceived) return;
    SessionStateLock session = lock_session_state();
    if (!attempt_is_current(*session, epoch_, attempt_)) return;
    // A pong renews the heartbeat age, which run_attempt checks. Other control frames, and
    // ordinary messages, do not renew it.
    session->last_heartbeat_at = timing_->now();
  }

 private:
  void on_disconnected() {
    SessionStateLock session = lock_session_state();
    if (!attempt_is_current(*session, epoch_, attempt_)) return;
    SessionState& s = *session;
    if (s.last_error) return;  // the recorded failure keeps its text
    s.connection.reset();
    s.active_session_key.reset();
    s.opened_at.reset();
    s.last_heartbeat_at.reset();
    s.last_error = std::string("websocket disconnected");
    s.state = kChannelDisconnected;
    // A connection that ends counts toward the back-off, so a server that
    // accepts and closes at once is retried after 1, 2, 4, ... 30 seconds.
    // An authenticated channel had its count zeroed, so its first reconnect
    // still comes after one second.
    s.failures = saturating_add_one(s.failures);
    s.retry_mode = (s.wanted && !s.inactive) ? kRetryBackOff : kRetryNow;
    g_private.attempt_failed = true;
  }

  // Handles a message in a fixed order: decode, acknowledge an event, look for a remote sign-out,
  // treat it as a handshake reply while no key is active, and finally queue it for the host. An
  // undecodable text fails the whole attempt.
  void on_message(const std::string& text) {
    daxo::Result<RObj> decoded = robj_decode(text);
    if (!decoded.ok()) {
      DAXO_LOG(Debug, kLogTarget, "undecodable message: " + decoded.error().to_string());
      record_attempt_failure(epoch_, attempt_, "failed to decode websocket RObj");
      return;
    }
    RObj message = std::move(decoded).value();

    if (std::optional<zrcore::PushEnvelope> push = zrcore::read_push_envelope(message)) {
      if (!push->event_id.empty()) {
        // The acknowledgement is best effort: without a live connection, or when encoding or
        // sending fails, the event is still processed. An event without an id is not acknowledged.
        if (auto live = realtime_live_connection(epoch_)) {
          auto ack = robj_encode_to_string(realtime_ack_message(push->event_id));
          if (ack.ok()) (void)live->send_text(std::move(ack).value());
        }
      }
      // Copied out in its own scope so the client lock is free again before the session lock is
      // taken below.
      std::string calendar_session_id;
      {
        ClientStateLock client = lock_client_state();
        if (client->calendar_session) calendar_session_id = (*client->calendar_session)[0];
      }
      if (auto sign_out = is_remote_sign_out(*push, calendar_session_id)) {
        end_session_remotely(epoch_, sign_out->transition, sign_out->reconnect_policy, sign_out->text);
        // A sign-out push is consumed here and is not queued for the host.
        return;
      }
    }

    // The decision is made under the session lock and acted on after it is released, because the
    // actions take the client lock or spawn jobs.
    enum class Reply { NotHandshake, Stale, Authenticated, Failed, Refused };
    Reply reply = Reply::NotHandshake;
    std::string key;
    std::string failure;
    bool start_recovery = false;
    {
      SessionStateLock session = lock_session_state();
      SessionState& s = *session;
      // Once a session key is active, this test fails and messages go straight to the queue. A
      // message of another epoch also passes by and is dropped at the later epoch check.
      if (s.epoch == epoch_ && !s.active_session_key) {
        if (g_private.attempt != attempt_ || g_private.attempt_failed) {
          // An earlier attempt's connection, or an attempt that already
          // failed and is being closed: its replies are no handshake.
          reply = Reply::Stale;
        } else if (message.p1 == "Success") {
          std::optional<std::string> issued;
          if (!message.p3.empty()) {
            // The first p3 element must be JSON that holds the key. A parse error leaves `issued`
            // empty and ends in the same failure as a missing or blank key.
            auto parsed = json::parse_json_value(message.p3.front());
            if (parsed.ok()) issued = handshake_session_key(parsed.value());
          }
          if (message.p3.empty()) {
            failure = "unexpected Vessa WebSocket handshake acknowledgement";
          } else if (!issued) {
            failure = "Vessa did not issue a session key";
          } else if (!s.connection) {
            failure = "websocket acknowledgement has no live connection";
          } else {
            key = std::move(*issued);
            reply = Reply::Authenticated;
          }
          if (reply != Reply::Authenticated) reply = Reply::Failed;
        } else if (is_credential_refusal(message.p2)) {
          // The refusal counts toward the back-off like any failure, and the
          // recovery starts at most once per back-off step, so a server that
          // keeps refusing never makes the client reconnect in a tight loop.
          record_failure_locked(s, message.p2);
          reply = Reply::Refused;
          // The count was raised just above, so the comparison uses the new value. A first refusal
          // at count 1 starts a recovery and stores 1; the refusal at count 2 can start another
          // once the first has cleared its pending flag.
          if (!s.recovery_pending && g_private.recovery_step != s.failures) {
            s.recovery_pending = true;
            g_private.recovery_step = s.failures;
            start_recovery = true;
          }
        } else {
          reply = Reply::Failed;
          // A reply that is neither a success nor a credential refusal supplies its p2 as the
          // failure text.
          failure = message.p2;
        }
      }
    }
    switch (reply) {
      case Reply::Stale:
        return;
      case Reply::Failed:
        record_attempt_failure(epoch_, attempt_, failure);
        return;
      case Reply::Refused:
        // The failure itself was recorded under the lock above, so only the reachability remains.
        // The connection is closed by run_attempt at its next tick, when it finds last_error.
        mark_service_degraded();
        if (start_recovery) spawn_job(reconnect_notifications_job(epoch_));
        return;
      case Reply::Authenticated:
        // The key is stored before the channel is announced as authenticated, so the host and the
        // jobs started from there already find it in the client state.
        store_session_key(epoch_, key);
        on_authenticated(epoch_, attempt_, key, timing_);
        return;
      case Reply::NotHandshake:
        break;
    }

    // A message after the handshake: queued for the host.
    {
      SessionStateLock session = lock_session_state();
      // Checked again because the lock was released in between and a sync may have moved the
      // epoch.
      if (session->epoch != epoch_) return;
      session->pending_messages.push_back(std::move(message));
      session->push_sequence = saturating_add_one(session->push_sequence);
    }
    daxo::quorrel_app::runtime::request_ui_wake();
  }

  const std::uint64_t epoch_;
  const std::uint64_t attempt_;
  const std::shared_ptr<RealtimeTiming> timing_;
  // Atomic because the connection's callback sets it while the channel task polls it without a
  // lock.
  std::atomic<bool> ended_{false};
};

// ----- the channel task ------------------------------------------------

std::atomic<std::uint64_t> g_attempt_counter{0};

// Tells the channel task how to go on. The attempt number is filled in for Failed, since the task
// needs it to record the failure against the right attempt.
struct AttemptOutcome {
  enum class Kind {
    Stop,    // the epoch is over or has no credential: the task ends
    Ended,   // the attempt ended; nothing (more) to record
    Failed,  // the attempt failed with `text`
  };
  Kind kind = Kind::Ended;
  std::string text;
  std::uint64_t attempt = 0;
};

// Runs one connection from opening to its end. Failures before a connection exists are returned
// for the caller to record; later ones are recorded here or by the handler, and the result is then
// Ended.
daxo::async::Task<AttemptOutcome> run_attempt(std::uint64_t epoch, std::shared_ptr<RealtimeTiming> timing,
                                              RealtimeChannelOptions options) {
  std::string credential_name;
  std::string credential_value;
  std::uint64_t attempt = 0;
  {
    SessionStateLock session = lock_session_state();
    SessionState& s = *session;
    // Checked under the same lock that copies the credential, so name and value belong together
    // and to this epoch.
    if (s.epoch != epoch || !s.credential_name || !s.credential_value) {
      co_return AttemptOutcome{AttemptOutcome::Kind::Stop, {}};
    }
    credential_name = *s.credential_name;
    credential_value = *s.credential_value;
    // Numbers come from one counter for all epochs and start at 1, so two attempts do not share a
    // number even across a restart.
    attempt = g_attempt_counter.fetch_add(1) + 1;
    g_private.attempt = attempt;
    g_private.attempt_failed = false;
    // A new attempt starts clean: the previous attempt's failure must not
    // fail this one at its first supervision tick.
    s.last_error.reset();
    s.opened_at.reset();
    s.last_heartbeat_at.reset();
  }
  auto failed = [attempt](std::string text) {
    return AttemptOutcome{AttemptOutcome::Kind::Failed, std::move(text), attempt};
  };

  auto address = checked_service_address(service_settings(), ServiceAddress::NotificationWebSocket);
  if (!address.ok()) {
    DAXO_LOG(Debug, kLogTarget, "notification address: " + address.error().to_string());
    co_return failed("invalid central Vessa WebSocket URL");
  }
  auto services = native_services();
  if (!services || !services->realtime) co_return failed("DAXO runtime realtime service is unavailable");

  auto handler = std::make_shared<ChannelHandler>(epoch, attempt, timing);
  ns::RealtimeConnectRequest request;
  request.url = std::move(address).value();
  request.connect_timeout = options.connect_timeout;
  request.heartbeat_interval = options.ping_interval;
  // Opened without the session lock, since the handler's callbacks take that lock themselves.
  auto opened = services->realtime->open(std::move(request), handler);
  if (!opened.ok()) co_return failed(std::string(opened.error().message()));
  std::shared_ptr<ns::RealtimeConnection> connection = std::move(opened).value();
  {
    SessionStateLock session = lock_session_state();
    // A sync may have moved the epoch while the connection was being opened. It could not close a
    // connection that was not stored yet, so this attempt has to close it.
    if (!attempt_is_current(*session, epoch, attempt)) {
      // Released first so that close() does not run under the lock that the handler's callbacks
      // need.
      session.unlock();
      connection->close();
      co_return AttemptOutcome{};
    }
    session->connection = connection;
  }

  auto handshake = robj_encode_to_string(realtime_handshake_message(credential_name, credential_value));
  // From here on a failure is recorded before the connection is closed, so
  // the close that follows finds it and keeps its text.
  if (!handshake.ok()) {
    record_attempt_failure(epoch, attempt, "failed to encode RObj to JSON");
    connection->close();
    co_return AttemptOutcome{};
  }
  if (daxo::Status sent = connection->send_text(std::move(handshake).value()); !sent.ok()) {
    record_attempt_failure(epoch, attempt, sent.error().message());
    connection->close();
    co_return AttemptOutcome{};
  }

  // Polls once per supervision interval, so an end, an error or a timeout is noticed up to one
  // interval late. Each way out closes the connection, except when the handler reports that it has
  // already ended.
  for (;;) {
    co_await timing->sleep(options.supervision_interval);
    if (!realtime_is_current(epoch)) {
      connection->close();
      co_return AttemptOutcome{};
    }
    if (handler->ended()) co_return AttemptOutcome{};
    bool reported = false;
    std::optional<std::string> timed_out;
    {
      SessionStateLock session = lock_session_state();
      const SessionState& s = *session;
      if (attempt_is_current(s, epoch, attempt)) {
        const SteadyTime now = timing->now();
        // A recorded error comes before the timeouts, so its text is kept and the connection is
        // simply closed.
        if (s.last_error) {
          reported = true;
        } else if (s.active_session_key && s.last_heartbeat_at &&
                   whole_seconds_between(*s.last_heartbeat_at, now) > 89) {
          // Reached at 90 whole seconds since the last pong or, if none came, since
          // authentication.
          timed_out = "Vessa WebSocket heartbeat timed out";
        } else if (!s.active_session_key && s.opened_at && whole_seconds_between(*s.opened_at, now) > 19) {
          // Reached at 20 whole seconds after Connected without an issued key. Before Connected,
          // opened_at is empty and this limit does not apply.
          timed_out = "Vessa WebSocket authentication timed out";
        }
      }
    }
    if (reported) {
      // A handler already recorded this attempt's failure (with its own
      // text); it is counted once.
      connection->close();
      co_return AttemptOutcome{};
    }
    if (timed_out) {
      record_attempt_failure(epoch, attempt, *timed_out);
      connection->close();
      co_return AttemptOutcome{};
    }
  }
}

// The destructor counts the task down on whichever path the coroutine ends. Copying is disabled
// because a copy would count down a second time.
struct AliveCount {
  AliveCount() = default;
  AliveCount(const AliveCount&) = delete;
  ~AliveCount() { g_tasks_alive.fetch_sub(1); }
};

daxo::async::Task<void> realtime_channel_task(std::uint64_t epoch, std::uint32_t first_delay) {
  AliveCount alive;  // counted up by the spawner
  // Timing and options are read once, so changes made later take effect with the next task and not
  // with this one.
  const std::shared_ptr<RealtimeTiming> timing = current_timing();
  const RealtimeChannelOptions options = current_options();
  std::uint32_t delay = first_delay;
  for (;;) {
    if (!realtime_is_current(epoch)) break;
    if (delay != 0) {
      co_await timing->sleep(seconds(delay));
      // The epoch may have moved during the wait; checking again avoids opening a connection that
      // nobody wants.
      if (!realtime_is_current(epoch)) break;
    }
    AttemptOutcome outcome = co_await run_attempt(epoch, timing, options);
    if (outcome.kind == AttemptOutcome::Kind::Stop) break;
    // Recorded before the delay is read below, so that the delay already includes this failure.
    if (outcome.kind == AttemptOutcome::Kind::Failed)
      record_attempt_failure(epoch, outcome.attempt, outcome.text);
    delay = realtime_retry_delay(epoch);
  }
  // Only the task of the current epoch clears the state; after a restart these fields belong to
  // the next task. Clearing `running` lets a later sync start a channel again.
  SessionStateLock session = lock_session_state();
  if (session->epoch == epoch) {
    session->running = false;
    session->connection.reset();
    session->active_session_key.reset();
  }
}

// Brings the channel in line with the client's fields. It stops the channel when it is not wanted
// or is inactive, leaves it alone when user and credential are unchanged, and otherwise starts a
// new epoch. State changes are made under the session lock; closing and spawning follow after it
// is released.
void sync_channel(const zrcore::ClientSessionFields& c, bool allow_recovery) {
  const bool eligible = zrcore::session_is_complete(c) && c.session_phase == zrcore::kSessionPhaseReady &&
                        c.account_state == "active";
  std::optional<std::pair<std::string_view, std::string>> credential;
  // A stored session key takes precedence, and the identity token serves only while that key is
  // blank.
  if (!is_blank(c.vessa_session_key)) {
    credential.emplace(kCredentialSessionKey, c.vessa_session_key);
  } else if (!is_blank(c.vessa_identity_token)) {
    credential.emplace(kCredentialIdentityJwt, c.vessa_identity_token);
  }

  std::shared_ptr<ns::RealtimeConnection> to_close;
  std::optional<std::uint64_t> start_epoch;
  std::uint32_t first_delay = 0;
  bool start_recovery = false;
  {
    SessionStateLock session = lock_session_state();
    SessionState& s = *session;
    s.wanted = eligible && credential.has_value();
    if (!s.wanted) {
      s.state = kChannelDisconnected;
      s.retry_mode = kRetryNow;
      // A later session starts without the back-off of this one.
      s.failures = 0;
      g_private.recovery_step.reset();
    }
    if (!s.wanted || s.inactive) {
      // Moving the epoch on is what stops the old task and turns away its handler's callbacks;
      // nothing waits for them to finish.
      s.epoch = saturating_add_one(s.epoch);
      to_close = std::move(s.connection);
      s.connection.reset();
      s.running = false;
      s.channel_identity.reset();
      s.credential_name.reset();
      s.credential_value.reset();
      s.active_session_key.reset();
      s.last_error.reset();
      s.opened_at.reset();
      s.last_heartbeat_at.reset();
      s.state = kChannelDisconnected;
      // Recovery is tried only when the missing credential is the sole obstacle and a refresh
      // token is there to work with. The pending flag keeps repeated syncs from starting it twice.
      if (allow_recovery && eligible && !credential && !is_blank(c.identity_refresh_token) &&
          !s.recovery_pending) {
        s.recovery_pending = true;
        start_recovery = true;
      }
    } else if (s.running && s.channel_identity == c.user_uuid && s.credential_name == credential->first &&
               s.credential_value == credential->second) {
      // The channel already serves this session with this credential.
    } else {
      // Moved out so that the old connection can be closed below, outside the lock.
      to_close = std::move(s.connection);
      s.connection.reset();
      s.epoch = saturating_add_one(s.epoch);
      s.running = true;
      s.channel_identity = c.user_uuid;
      s.credential_name = std::string(credential->first);
      s.credential_value = credential->second;
      s.active_session_key.reset();
      s.last_error.reset();
      s.opened_at.reset();
      s.last_heartbeat_at.reset();
      s.state = kChannelConnecting;
      s.retry_mode = kRetryNow;
      start_epoch = s.epoch;
      // A restart after failures (a recovered credential, say) keeps to the
      // back-off instead of reconnecting at once.
      if (s.failures > 0) first_delay = realtime_back_off_seconds(s.failures);
    }
  }
  if (to_close) to_close->close();
  to_close.reset();
  if (start_epoch) {
    // Counted before the spawn, so a task that has not begun to run is already included.
    g_tasks_alive.fetch_add(1);
    spawn_job(realtime_channel_task(*start_epoch, first_delay));
  }
  // No epoch is passed because no channel is running for this recovery to belong to, so a later
  // epoch change does not cancel it.
  if (start_recovery) spawn_job(reconnect_notifications_job(std::nullopt));
}

}  // namespace

// ----- public ------------------------------------------------------------

std::shared_ptr<RealtimeTiming> system_realtime_timing() {
  // Initialised once, even when several threads call at the same time, and shared by all callers.
  static const std::shared_ptr<RealtimeTiming> timing = std::make_shared<SystemTiming>();
  return timing;
}

// Passing null goes back to the system clock. A task already running keeps the timing it started
// with.
void set_realtime_timing(std::shared_ptr<RealtimeTiming> timing) {
  std::lock_guard guard(g_settings_lock);
  g_timing = timing ? std::move(timing) : system_realtime_timing();
}

void set_realtime_channel_options(RealtimeChannelOptions options) {
  std::lock_guard guard(g_settings_lock);
  g_options = options;
}

// Replaces the whole set, so a hook left empty here is removed. The two setters below change one
// hook and keep the other.
void set_realtime_channel_hooks(RealtimeChannelHooks hooks) {
  auto handle = std::make_shared<const RealtimeChannelHooks>(std::move(hooks));
  std::lock_guard guard(g_settings_lock);
  g_hooks = std::move(handle);
}

void set_reconnect_notifications_hook(std::function<daxo::async::Task<daxo::Status>()> hook) {
  std::lock_guard guard(g_settings_lock);
  // Works on a copy, because the current set may be in use by a reader that holds its pointer. The
  // lock is kept throughout so that two setters cannot lose each other's change.
  RealtimeChannelHooks hooks = g_hooks ? *g_hooks : RealtimeChannelHooks{};
  hooks.reconnect_notifications = std::move(hook);
  g_hooks = std::make_shared<const RealtimeChannelHooks>(std::move(hooks));
}

void set_profile_small_picture_job_hook(
    std::function<daxo::async::Task<void>(zrcore::SessionCredentials, std::uint64_t)> hook) {
  // Same copy and replace as above, keeping the notification hook.
  std::lock_guard guard(g_settings_lock);
  RealtimeChannelHooks hooks = g_hooks ? *g_hooks : RealtimeChannelHooks{};
  hooks.profile_small_picture_job = std::move(hook);
  g_hooks = std::make_shared<const RealtimeChannelHooks>(std::move(hooks));
}

void install_realtime_channel() {
  set_realtime_sync([](const ClientState& client) { realtime_sync(client); });
}

void realtime_sync(const zrcore::ClientSessionFields& client) { sync_channel(client, true); }

// Expects the client lock to be held, as its parameter shows, and takes the session lock second.
// Going inactive closes the channel through sync_channel; resuming starts a new epoch. Neither
// starts a credential recovery.
void realtime_set_inactive(ClientStateLock& client, bool inactive) {
  {
    SessionStateLock session = lock_session_state();
    session->inactive = inactive;
    // Only going inactive clears a pending reconnect; a resume keeps the
    // back-off of the failures so far.
    if (inactive) session->retry_mode = kRetryNow;
  }
  sync_channel(*client, false);
}

// Hands over the queue and the sequence number under one lock, so the number covers exactly the
// messages taken so far.
RealtimeMessages realtime_take_messages() {
  SessionStateLock session = lock_session_state();
  RealtimeMessages out;
  out.messages = std::move(session->pending_messages);
  // A moved-from container has no guaranteed content, so it is emptied explicitly.
  session->pending_messages.clear();
  out.push_sequence = session->push_sequence;
  return out;
}

// Returns null for an old epoch and also while the current one has no connection. The shared
// pointer keeps the connection object alive for the caller after the lock is released.
std::shared_ptr<ns::RealtimeConnection> realtime_live_connection(std::uint64_t epoch) {
  SessionStateLock session = lock_session_state();
  if (session->epoch != epoch) return nullptr;
  return session->connection;
}

bool realtime_is_current(std::uint64_t epoch) {
  SessionStateLock session = lock_session_state();
  return session->epoch == epoch;
}

std::uint64_t realtime_current_epoch() {
  SessionStateLock session = lock_session_state();
  return session->epoch;
}

// Checks the epoch but not the attempt, so each call counts as a failure, even several within one
// attempt.
void realtime_record_failure(std::uint64_t epoch, std::string_view text) {
  {
    SessionStateLock session = lock_session_state();
    if (session->epoch != epoch) return;
    record_failure_locked(*session, text);
  }
  DAXO_LOG(Debug, kLogTarget, std::string("channel failure: ") + std::string(text));
  mark_service_degraded();
}

std::uint32_t realtime_back_off_seconds(std::uint32_t failures) noexcept {
  // Failure counts 1 to 5 give 1, 2, 4, 8 and 16 seconds. From 6 on the exponent stays at 5, and
  // 32 is cut to 30. A count of 0 is treated like 1, which avoids an unsigned underflow.
  const std::uint32_t exponent = std::min<std::uint32_t>(failures == 0 ? 0 : failures - 1, 5);
  return std::min<std::uint32_t>(1u << exponent, 30);
}

std::uint32_t realtime_retry_delay(std::uint64_t epoch) {
  SessionStateLock session = lock_session_state();
  // With 0 the calling task does not wait and finds at its next epoch check that it is out of
  // date.
  if (session->epoch != epoch) return 0;
  switch (session->retry_mode) {
    case kRetryNow:
      return 0;
    case kRetryAfterOneSecond:
      return 1;
    default:
      return realtime_back_off_seconds(session->failures);
  }
}

// Accepts only an object whose "session_key" is a string that is not blank. The key is returned as
// received, without trimming.
std::optional<std::string> handshake_session_key(const json::JsonValue& value) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("session_key");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  const std::string& key = it->get_ref<const std::string&>();
  if (is_blank(key)) return std::nullopt;
  return key;
}

RObj realtime_handshake_message(std::string_view credential_name, std::string_view credential_value) {
  RObj message;
  message.req = std::string(kRealtimeHandshakeOperation);
  // The order matters: the credential's name comes first and its value second.
  message.p3 = {std::string(credential_name), std::string(credential_value)};
  return message;
}

RObj realtime_ack_message(std::string_view event_id) {
  RObj message;
  message.req = std::string(kRealtimeAckOperation);
  message.p3 = {std::string(event_id)};
  return message;
}

daxo::async::Task<void> reconnect_notifications_job(std::optional<std::uint64_t> epoch) {
  if (!epoch || realtime_is_current(*epoch)) co_await run_recovery_hook();
  // Cleared even when the epoch was stale and the hook did not run; a flag left set would block
  // later recoveries.
  clear_recovery_pending();
}

std::size_t realtime_channel_tasks_alive() noexcept { return g_tasks_alive.load(); }

std::uint64_t host_reconnect_counter() noexcept { return g_reconnect_counter.load(); }
// Reads and clears in one step, so a request is handed out once. Several authentications before
// the call merge into one reload.
bool take_user_metadata_reload() noexcept { return g_user_metadata_reload.exchange(false); }
bool take_first_event_hint_reload() noexcept { return g_first_event_hint_reload.exchange(false); }

}  // namespace daxo_app_shared
