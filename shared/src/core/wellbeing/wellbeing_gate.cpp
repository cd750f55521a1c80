/*
 * Carries a wellbeing request through one HTTP exchange under a per-user async lock.
 * wellbeing_request_gate_send takes the user's GateState, the timing and the spacing from one
 * process-wide table, runs exchange_locked with the state's lock held, and calls classify once it
 * is released. The cool-down, the send slot and the rate-limit count stay in that state, so an
 * answer to one call decides how the user's next calls are treated. The table's own mutex covers
 * lookups and settings and is not held across a co_await.
 */
#include "core/wellbeing/wellbeing_gate.hpp"

#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "core/veltan/request_core/request_core.hpp"
#include "core/zrCore/auth_executor/auth_executor.hpp"
#include "core/zrSockets/transport.hpp"
#include "quorrel_app/native_services/network.hpp"
#include "quorrel_async/runtime.hpp"
#include "quorrel_async/sync.hpp"
#include "session_cache/client_state.hpp"
#include "session_cache/shared_service_client.hpp"

namespace daxo_app_shared::wellbeing {

namespace {

using TimePoint = WellbeingGateTiming::TimePoint;
using Reply = Outcome<RObj, WellbeingGateError>;

constexpr std::chrono::seconds kFirstCooldown{30};
// Bounds the doubling alone; a value given by the server may go beyond it, up to
// kLongestCooldownSecs.
constexpr std::chrono::seconds kLongestComputedCooldown{1800};
constexpr std::uint64_t kShortestCooldownSecs = 1;
constexpr std::uint64_t kLongestCooldownSecs = 3600;
constexpr std::uint16_t kTooManyRequests = 429;

class SystemTiming final : public WellbeingGateTiming {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  daxo::async::Task<void> sleep(std::chrono::nanoseconds duration) override {
    co_await daxo::async::sleep_for(duration);
  }
};

// Touched only while the gate's lock is held.
struct GateState {
  daxo::async::AsyncMutex lock;
  // Earliest start of the next send; empty until a call of this user has passed the session check
  // under the lock.
  std::optional<TimePoint> not_before;
  // May lie in the past: an expired value stays until a "Success" reply with another code resets
  // it, so compare it with the clock.
  std::optional<TimePoint> cooldown_until;
  std::uint32_t rate_limit_count = 0;
};

// Entries are added and not erased, so a shared_ptr taken earlier and a later lookup by the same
// uuid reach the same state and the same lock.
struct GateTable {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<GateState>, std::less<>> gates;
  // Null stands for the system timing, which gate_entry_for fills in at the next call.
  std::shared_ptr<WellbeingGateTiming> timing;
  std::chrono::milliseconds spacing = kDefaultGateSpacing;
};

// Allocated once and not deleted, so no destructor runs at process exit under a call that still
// uses the table.
GateTable& gate_table() {
  static GateTable* table = new GateTable();
  return *table;
}

// What a call takes from the table, in one lock: the user's gate state
// (created on first use), the timing and the spacing.
struct GateEntry {
  std::shared_ptr<GateState> state;
  std::shared_ptr<WellbeingGateTiming> timing;
  std::chrono::milliseconds spacing{0};
};

GateEntry gate_entry_for(const std::string& user_uuid) {
  GateTable& table = gate_table();
  std::lock_guard guard(table.lock);
  // Inserts a null pointer for a new uuid, hence the check that follows; the reference points into
  // the map and is used under the table's lock.
  std::shared_ptr<GateState>& state = table.gates[user_uuid];
  if (!state) state = std::make_shared<GateState>();
  if (!table.timing) table.timing = system_wellbeing_gate_timing();
  return GateEntry{state, table.timing, table.spacing};
}

// p3 stays empty, which classify accepts for "Fail": the caller gets an ordinary reply without a
// response, not an error.
RObj local_rate_limit_reply(const std::string& operation) {
  RObj reply;
  reply.req = operation;
  reply.p1 = "Fail";
  reply.p2 = std::string(kRateLimitCode);
  return reply;
}

// Raises the count before computing the length, so the first answer uses count 1 (30 s) and the
// third, without a server value, count 3 (120 s). At its maximum the count stays put; wrapping to
// 0 would start again at 30 s.
void start_cooldown(GateState& state, const std::optional<std::string>& server_text, TimePoint now) {
  if (state.rate_limit_count < std::numeric_limits<std::uint32_t>::max()) state.rate_limit_count += 1;
  std::optional<std::string_view> text;
  if (server_text) text = *server_text;
  state.cooldown_until = now + wellbeing_cooldown_length(state.rate_limit_count, text);
}

// The session of the request was rejected: forgotten only while it is still
// the signed-in one (same sign-in generation and user).
void forget_rejected_session(const zrcore::SessionCredentials& credentials) {
  bool same = false;
  {
    ClientStateLock client = lock_client_state();
    same = client->sign_in_generation == credentials.sign_in_generation &&
           client->user_uuid == credentials.user_uuid;
  }
  // Runs after the client state lock is released, with the uuid and token the request was sent
  // under.
  if (same) zrcore::zrcore_handle_rejected_session(credentials.user_uuid, credentials.session_token);
}

// Steps with the gate's lock held: cool-down, spacing, send, the checks of
// the answer that update the gate state. Gives the reply to classify.
daxo::async::Task<Reply> exchange_locked(std::shared_ptr<GateState> state,
                                         std::shared_ptr<WellbeingGateTiming> timing,
                                         std::chrono::milliseconds spacing,
                                         const zrcore::SessionCredentials& credentials,
                                         const WellbeingRequest& request) {
  const std::string operation = request.api;
  // Read after the lock was obtained, so time spent in the queue counts towards the spacing and
  // the cool-down.
  TimePoint now = timing->now();
  // Comes before the spacing, so a call answered locally neither sleeps nor moves not_before. At
  // exactly cooldown_until the call goes out.
  if (state->cooldown_until && now < *state->cooldown_until) co_return local_rate_limit_reply(operation);
  if (state->not_before && now < *state->not_before) {
    const std::chrono::nanoseconds wait = *state->not_before - now;
    co_await timing->sleep(wait);
  }
  // The sign-in may have changed in the queue or during the sleep; a call refused here uses no
  // send slot.
  if (!wellbeing_session_matches(credentials)) co_return WellbeingGateError::SessionChanged;
  // Reads the clock again after the wait: with a wait of 500 ms and a spacing of 500 ms, a slot
  // counted from the old `now` would already be due. The slot is taken before the envelope is
  // built, so a call ending in TooLarge uses it too.
  state->not_before = timing->now() + spacing;

  ServiceClient client = shared_service_client();
  auto built = wellbeing_request_to_envelope(request, credentials);
  if (!built) co_return built.error();
  auto url = zrsockets_service_url(client.base_url, operation);
  if (!url.ok()) co_return WellbeingGateError::Invalid;
  std::string body;
  if (!robj_encode(built->envelope, body).ok()) co_return WellbeingGateError::Invalid;
  if (body.size() > kMaxEnvelopeBytes) co_return WellbeingGateError::TooLarge;

  std::string address = std::move(url).value();
  std::string label = operation + " send";
  std::vector<HttpHeader> headers;
  // A change goes on a new connection: the transport never sends it again
  // by itself, so a lost change is retried only by the outbox, after its
  // back-off.
  const bool change = !request.operation_uuid.empty();
  daxo::Result<HttpJsonResponse> answer =
      co_await zrsockets_http_post(std::move(client), std::move(address), std::move(body), std::move(headers),
                                   operation, std::move(label), kMaxEnvelopeBytes + 1, change);
  if (!answer.ok()) {
    if (!daxo::quorrel_app::native_services::http_body_too_large(answer.error())) {
      co_return WellbeingGateError::Transport;
    }
    if (!wellbeing_session_matches(credentials)) co_return WellbeingGateError::SessionChanged;
    co_return WellbeingGateError::Invalid;
  }
  // Precedes every use of the answer, so one that belongs to an earlier sign-in starts no
  // cool-down and resets no count.
  if (!wellbeing_session_matches(credentials)) co_return WellbeingGateError::SessionChanged;
  if (answer->body.size() > kMaxEnvelopeBytes) co_return WellbeingGateError::Invalid;
  // Decided before decoding, since the body of a 429 need not be an envelope. Other HTTP statuses
  // are not examined; the envelope alone counts.
  if (answer->status == kTooManyRequests) {
    start_cooldown(*state, answer->retry_after, timing->now());
    co_return local_rate_limit_reply(operation);
  }
  auto decoded = robj_decode(answer->body);
  if (!decoded.ok()) co_return WellbeingGateError::Invalid;
  RObj reply = std::move(decoded).value();
  // The code is tested before the status, so "Success" with the rate-limit code starts a cool-down
  // instead of ending one. Both updates come before the echo check and hold even when the reply is
  // then refused.
  if (reply.p2 == kRateLimitCode) {
    start_cooldown(*state, answer->retry_after, timing->now());
  } else if (reply.p1 == "Success") {
    state->cooldown_until.reset();
    state->rate_limit_count = 0;
  }
  if (reply.req != operation) co_return WellbeingGateError::Invalid;
  note_app_update_required(reply);
  if (veltan::is_session_rejected_reply(reply)) {
    forget_rejected_session(credentials);
    co_return WellbeingGateError::NoSession;
  }
  co_return reply;
}

// Needs no gate state, so it can run after the lock is released. A "Fail" with a p3 must parse
// just like a "Success".
WellbeingGateOutcome classify(const RObj& reply, const std::string& operation) {
  if (reply.req != operation || (reply.p1 != "Fail" && reply.p1 != "Success") || !is_six_digit_code(reply.p2)) {
    return WellbeingGateError::Invalid;
  }
  WellbeingGateReply out;
  out.code = reply.p2;
  out.success = reply.p1 == "Success";
  if (out.success || !reply.p3.empty()) {
    out.response = parse_wellbeing_response(reply);
    if (!out.response) return WellbeingGateError::Invalid;
  }
  return out;
}

}  // namespace

// Called by gate_entry_for with the table's lock held, so it must not take that lock itself.
std::shared_ptr<WellbeingGateTiming> system_wellbeing_gate_timing() {
  static std::shared_ptr<WellbeingGateTiming> timing = std::make_shared<SystemTiming>();
  return timing;
}

void set_wellbeing_gate_timing(std::shared_ptr<WellbeingGateTiming> timing) {
  GateTable& table = gate_table();
  std::lock_guard guard(table.lock);
  table.timing = std::move(timing);
}

void set_wellbeing_gate_spacing(std::chrono::milliseconds spacing) {
  GateTable& table = gate_table();
  std::lock_guard guard(table.lock);
  table.spacing = spacing;
}

bool wellbeing_session_matches(const zrcore::SessionCredentials& credentials) {
  ClientStateLock client = lock_client_state();
  // The token is required but not compared; the checks for empty fields keep a signed-out state
  // from matching empty credentials.
  return client->sign_in_generation == credentials.sign_in_generation &&
         client->user_uuid == credentials.user_uuid && !client->primary_login_identifier.empty() &&
         !client->session_token.empty() && !client->user_uuid.empty();
}

std::optional<std::uint64_t> parse_retry_after_seconds(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying: after 1844674407370955161 a digit 5 still fits in 64
    // bits, a 6 does not.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::chrono::seconds wellbeing_cooldown_length(std::uint32_t count, std::optional<std::string_view> server_text) {
  // Count 1 gives 0 doublings, 2 gives 1, and 7 or more gives 6 (30 << 6 = 1920, cut to 1800). The
  // limit of 7 also keeps the shift below the width of the type; count 0 is treated like 1.
  const std::uint32_t doublings = (count < 7 ? count : 7) - (count == 0 ? 0 : 1);
  std::uint64_t secs = static_cast<std::uint64_t>(kFirstCooldown.count()) << doublings;
  if (secs > static_cast<std::uint64_t>(kLongestComputedCooldown.count())) {
    secs = static_cast<std::uint64_t>(kLongestComputedCooldown.count());
  }
  if (server_text && !server_text->empty()) {
    // A text that does not parse, such as "5s", leaves the computed length in place.
    if (auto given = parse_retry_after_seconds(*server_text)) secs = *given;
  }
  if (secs < kShortestCooldownSecs) secs = kShortestCooldownSecs;
  if (secs > kLongestCooldownSecs) secs = kLongestCooldownSecs;
  return std::chrono::seconds(static_cast<std::int64_t>(secs));
}

namespace {

// Looks up without inserting, so asking about an unknown user creates no gate.
std::shared_ptr<GateState> existing_gate_state(std::string_view user_uuid) {
  GateTable& table = gate_table();
  std::lock_guard guard(table.lock);
  auto it = table.gates.find(user_uuid);
  return it == table.gates.end() ? nullptr : it->second;
}

}  // namespace

std::size_t wellbeing_gate_waiting(std::string_view user_uuid) {
  std::shared_ptr<GateState> state = existing_gate_state(user_uuid);
  return state ? state->lock.waiting() : 0;
}

std::optional<WellbeingGateSnapshot> wellbeing_gate_snapshot(std::string_view user_uuid) {
  std::shared_ptr<GateState> state = existing_gate_state(user_uuid);
  if (!state) return std::nullopt;
  // Does not wait; the permit lives until the return, so the three fields are copied from one
  // consistent state.
  std::optional<daxo::async::Permit> held = state->lock.try_lock();
  if (!held) return std::nullopt;
  return WellbeingGateSnapshot{state->not_before, state->cooldown_until, state->rate_limit_count};
}

// Both parameters are taken by value: the coroutine frame owns them while exchange_locked uses
// them by reference across its suspensions.
daxo::async::Task<WellbeingGateOutcome> wellbeing_request_gate_send(zrcore::SessionCredentials credentials,
                                                                    WellbeingRequest request) {
  if (credentials.primary_login_identifier.empty() || credentials.session_token.empty() ||
      credentials.user_uuid.empty()) {
    co_return WellbeingGateError::NoSession;
  }
  // Turns a stale call away before it creates a gate or joins the queue; exchange_locked checks
  // again once the lock is held.
  if (!wellbeing_session_matches(credentials)) co_return WellbeingGateError::SessionChanged;
  GateEntry entry = gate_entry_for(credentials.user_uuid);
  std::shared_ptr<GateState> state = std::move(entry.state);
  std::shared_ptr<WellbeingGateTiming> timing = std::move(entry.timing);
  const std::chrono::milliseconds spacing = entry.spacing;
  const std::string operation = request.api;
  std::optional<Reply> reply;
  {
    // The permit ends with this block, also when the coroutine is dropped inside it, and the next
    // waiter can go on.
    std::optional<daxo::async::Permit> permit = state->lock.try_lock();
    if (!permit) permit.emplace(co_await state->lock.lock());
    reply.emplace(co_await exchange_locked(state, timing, spacing, credentials, request));
  }
  if (!*reply) co_return reply->error();
  co_return classify(reply->value(), operation);
}

}  // namespace daxo_app_shared::wellbeing
