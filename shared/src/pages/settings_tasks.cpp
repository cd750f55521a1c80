/*
 * Runs the settings page's service requests as coroutines: loading the account and its devices,
 * acting on one device, signing out and deleting the account. Each job takes the session
 * credentials by value, awaits the service and, on success, returns a result tagged with the
 * sign-in generation it started from. Another sign-in can happen during an await, so the two jobs
 * that end a session compare that generation under the client state lock before forgetting
 * anything. The load, sign-out and deletion replies share one success test, and the account JSON
 * goes through a replaceable reader guarded by its own mutex.
 */
#include "pages/settings_tasks.hpp"

#include <chrono>
#include <limits>
#include <mutex>

#include "core/ids/uuid.hpp"
#include "core/json/strict_json.hpp"
#include "core/vessa/vessa_client.hpp"
#include "core/zrCore/account/account_operations.hpp"
#include "core/zrCore/auth_executor/auth_executor.hpp"
#include "core/zrCore/eauth/identity_request.hpp"
#include "core/zrSockets/service_settings.hpp"
#include "core/zrSockets/transport.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_base/wall_clock.hpp"
#include "quorrel_texts/translations.hpp"
#include "session_cache/client_state.hpp"
#include "session_cache/session_end.hpp"

namespace daxo_app_shared::pages {

namespace {

using daxo::async::Task;

// Allocated on first use and not deleted, so the mutex stays usable even while other static
// objects are being destroyed at exit.
std::mutex& hooks_lock() {
  static std::mutex* m = new std::mutex();
  return *m;
}
// Holds the installed reader; an empty function means the lenient default. Access it only with
// hooks_lock held, since the reference points at shared state.
AccountDetailsReader& details_reader_hook() {
  static AccountDetailsReader* r = new AccountDetailsReader();
  return *r;
}

// The order of the keys is their priority. A key that is missing, not a string or blank passes the
// search on to the next one: {"act_telephone": " ", "phone": " 12 "} read with the telephone keys
// gives "12". When no key qualifies the result is empty, so the caller can't tell a missing field
// from a blank one.
std::string text_field(const json::JsonValue& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) continue;
    const std::string_view trimmed = daxo::trim_unicode_whitespace(it->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return {};
}

daxo::Result<AccountDetails> lenient_account_details(std::string_view json_text) {
  daxo::Result<json::JsonValue> parsed = json::parse_json_value(json_text);
  // The parser's own error is handed on inside the new one, so the cause is kept behind the fixed
  // message.
  if (!parsed.ok()) return daxo::Error("failed to decode EAAPI account identity JSON", std::make_shared<daxo::Error>(parsed.error()));
  AccountDetails out;
  const json::JsonValue& v = parsed.value();
  if (!v.is_object()) return out;
  out.user_uuid = text_field(v, {"user_uuid", "uuid"});
  out.primary_email = text_field(v, {"act_primary_email", "primary_email"});
  out.first_name = text_field(v, {"act_first_name", "first_name"});
  out.last_name = text_field(v, {"act_last_name", "last_name"});
  out.telephone = text_field(v, {"act_telephone", "telephone", "phone"});
  out.date_of_birth = text_field(v, {"act_date_of_birth", "date_of_birth"});
  return out;
}

// All three fields must be present; a state with only some of them counts as signed out, and there
// is then no session to forget.
bool signed_in(const zrcore::ClientSessionFields& c) {
  return !c.primary_login_identifier.empty() && !c.session_token.empty() && !c.user_uuid.empty();
}

// The reply must name the operation that was asked for as well as report success, so a success
// that belongs to another operation is refused.
bool reply_succeeded(const RObj& reply, std::string_view operation) {
  return reply.req == operation && reply.p1 == "Success";
}

// A failure to make the id gives an empty text instead of an error, so sign_out_job still sends
// its request.
std::string fresh_v7() {
  const auto now = daxo::wall_clock_ms();
  daxo::Result<std::string> id = ids::new_uuid_v7_text(static_cast<std::uint64_t>(now));
  return id.ok() ? std::move(id).value() : std::string();
}

// The devices of a list reply: the first column of `p4`'s rows when it has
// any, else the non-empty texts of `p3`.
std::vector<std::string> device_texts(const RObj& reply) {
  std::vector<std::string> out;
  if (!reply.p4.empty()) {
    for (const RObj::Row& row : reply.p4)
      if (!row.empty() && !row[0].empty()) out.push_back(row[0]);
    // Rows decide even when they yield nothing: if each row is empty or starts with an empty cell,
    // the list is empty and `p3` is not consulted.
    return out;
  }
  for (const std::string& text : reply.p3)
    if (!text.empty()) out.push_back(text);
  return out;
}

// Parsing and printing again gives one spelling per UUID, so two results can be compared as plain
// text. Text that does not parse gives nullopt.
std::optional<std::string> canonical_uuid(std::string_view text) {
  daxo::Result<ids::UuidBytes> bytes = ids::parse_uuid_text(text);
  if (!bytes.ok()) return std::nullopt;
  return ids::uuid_text(bytes.value());
}

}  // namespace

void set_account_details_reader(AccountDetailsReader reader) {
  std::lock_guard guard(hooks_lock());
  details_reader_hook() = std::move(reader);
}

daxo::Result<AccountDetails> read_account_details(std::string_view json_text) {
  AccountDetailsReader reader;
  {
    std::lock_guard guard(hooks_lock());
    // The reader is copied under the lock and called after it is released. A slow reader then
    // holds up nobody, and a reader that itself calls set_account_details_reader does not
    // deadlock.
    reader = details_reader_hook();
  }
  return reader ? reader(json_text) : lenient_account_details(json_text);
}

namespace {

// One argument-less identity operation for the session: the reply when it is
// the operation's success, else "<operation> failed: " and the service's
// text (`fallback` when it gave none).
Task<daxo::Result<RObj>> identity_read(zrcore::SessionCredentials session, std::string operation,
                                       std::string_view fallback) {
  // The request is named before the await: an aggregate built inside a
  // co_await expression is not kept alive correctly by every compiler.
  RObj request;
  // The request takes its own copy of the name, because `operation` is still needed after the
  // await for the success test and the error text.
  std::string name = operation;
  daxo::Result<RObj> reply = co_await zrcore::native_auth_recover(std::move(request), std::move(session), std::move(name));
  if (!reply.ok()) co_return reply.error();
  if (!reply_succeeded(*reply, operation))
    co_return daxo::Error(operation + " failed: " + zrcore::native_auth_error(*reply, fallback));
  co_return std::move(reply).value();
}

}  // namespace

Task<daxo::Result<SettingsTaskResult>> account_identity_and_devices_job(zrcore::SessionCredentials session) {
  std::string identity_operation = "EAAPI_GetAccountIdentity";
  daxo::Result<RObj> identity =
      co_await identity_read(session, std::move(identity_operation), "Account identity could not be loaded.");
  if (!identity.ok()) co_return identity.error();
  // A position beyond the end of the reply reads as empty text, so a short reply causes no
  // out-of-range access.
  const auto p3 = [&](std::size_t i) { return i < identity->p3.size() ? identity->p3[i] : std::string(); };
  daxo::Result<AccountDetails> details = read_account_details(p3(0));
  if (!details.ok()) co_return details.error();
  host::AccountSnapshot snapshot;
  snapshot.identity = std::move(details).value();
  snapshot.further_text = p3(1);
  snapshot.account_state = p3(2);
  {
    // The first request may have refreshed the identity session.
    ClientStateLock client = lock_client_state();
    // `session` is this job's own copy and does not see a refresh made during the first request. A
    // blank stored token leaves the copy's token in place. The lock ends with this block, before
    // the next co_await, so it is not held across a suspension.
    if (!daxo::trim_unicode_whitespace(client->identity_refresh_token).empty())
      session.identity_refresh_token = client->identity_refresh_token;
  }
  std::string devices_operation = "EAAPI_ListDevices";
  daxo::Result<RObj> devices =
      co_await identity_read(session, std::move(devices_operation), "Devices could not be loaded.");
  if (!devices.ok()) co_return devices.error();
  for (const std::string& text : device_texts(*devices)) {
    daxo::Result<zrcore::AccountDevice> device = zrcore::parse_device_records(text);
    // One device record that can't be parsed fails the whole load; the page gets an error rather
    // than a list with a device left out.
    if (!device.ok()) co_return device.error();
    snapshot.devices.push_back(std::move(device).value());
  }
  SettingsTaskResult result;
  result.outcome = SettingsTaskOutcome::AccountLoaded;
  result.account = std::move(snapshot);
  result.sign_in_generation = session.sign_in_generation;
  co_return result;
}

Task<daxo::Result<SettingsTaskResult>> device_action_job(zrcore::SessionCredentials session, std::string device_id,
                                                         zrcore::DeviceAction action) {
  // Read before the session is moved into the request; afterwards the moved-from object must not
  // be relied on.
  const std::uint64_t generation = session.sign_in_generation;
  daxo::Result<zrcore::AccountDevice> device = co_await zrcore::run_device_action(std::move(session), device_id, action);
  if (!device.ok()) co_return device.error();
  SettingsTaskResult result;
  result.outcome = SettingsTaskOutcome::DeviceActionDone;
  // The trimmed id goes into the result, so " d1 " is reported as "d1", while the request received
  // the text as it was given.
  result.device_id = std::string(daxo::trim_unicode_whitespace(device_id));
  result.current_device = std::move(device).value();
  result.sign_in_generation = generation;
  co_return result;
}

std::string sign_out_reply_failure(const RObj& reply) {
  if (reply_succeeded(reply, "VHAPI_Auth_SignOut")) return {};
  return "VHAPI_Auth_SignOut failed: " + response_message_for_code(reply, ui_text(kSignOutFailedText));
}

// The comparison and the forget happen under one lock, so no new sign-in can slip in between them.
// The answer is also false when nobody is signed in any more, which spares the caller a needless
// notification.
bool forget_session_at_generation(std::uint64_t generation) {
  ClientStateLock client = lock_client_state();
  if (client->sign_in_generation != generation || !signed_in(*client)) return false;
  zrcore_forget_session(client);
  return true;
}

Task<daxo::Result<SettingsTaskResult>> sign_out_job(zrcore::SessionCredentials session) {
  // 1. The push unregistration; its outcome does not matter.
  co_await vessa::vessa_unregister_push();
  // 2. The revocation.
  const std::uint64_t generation = session.sign_in_generation;
  RObj envelope;
  envelope.p3 = {fresh_v7()};
  std::string operation = "VHAPI_Auth_SignOut";
  daxo::Result<RObj> reply =
      co_await zrcore::zrcore_request_with_session(std::move(session), std::move(envelope), std::move(operation));
  std::string failure;
  if (!reply.ok()) {
    failure = reply.error().to_string();
  } else {
    // The prefix makes each refusal a non-empty text, so below an empty `failure` stands for a
    // confirmed sign-out.
    failure = sign_out_reply_failure(*reply);
  }
  // 3. Forget the session, also when the server did not confirm: the login
  // notice then says so. A newer sign-in stays.
  {
    ClientStateLock client = lock_client_state();
    const bool current = client->sign_in_generation == generation;
    // A newer sign-in stays; a session the request itself ended (a rejected
    // session) is signed out already.
    if (!current && !failure.empty() && signed_in(*client)) {
      // Released by hand because the coroutine ends here, without the notification: this job
      // changed nothing in the client state.
      client.unlock();
      co_return daxo::Error(std::move(failure));
    }
    if (current && signed_in(*client)) zrcore_forget_session(client);
    if (current && !failure.empty()) {
      client->status_message = std::string(ui_text(kSignOutUnconfirmedNotice));
      const std::size_t at = client->status_message.find("{error}");
      // The 7 is the length of "{error}". A translation without that placeholder is shown
      // unchanged, without the failure text.
      if (at != std::string::npos) client->status_message.replace(at, 7, failure);
      client->status_message_id = kSignOutUnconfirmedNotice.key();
    }
  }
  // Reached after the block above has released the client state lock.
  notify_client_state_changed();
  SettingsTaskResult result;
  result.outcome = SettingsTaskOutcome::SignedOut;
  result.sign_in_generation = generation;
  co_return result;
}

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Rejects empty text and a lone sign. The text is not trimmed, so " 7" fails at the digit test.
  if (i == text.size()) return std::nullopt;
  // Accumulated as a negative number, so the smallest value fits.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests before multiplying, since signed overflow is undefined. With value
    // -922337203685477580, digit 8 has that same number as its bound and gives exactly the
    // minimum; digit 9 has the bound -922337203685477579 and is refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart, so "9223372036854775808" is refused while the same
    // digits after a minus sign are accepted.
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

// The five texts of `p3` are, in order, the user UUID, the state, the deletion time, the purge
// deadline and the echoed request UUID. `request_uuid` must already be in canonical spelling,
// because the echo is made canonical and then compared as text.
daxo::Result<std::int64_t> read_account_deletion_reply(const RObj& reply, std::string_view request_uuid) {
  constexpr std::string_view kOperation = "EAAPI_RequestAccountDeletion";
  if (!reply_succeeded(reply, kOperation))
    return daxo::Error(zrcore::native_auth_error(reply, "account deletion request failed"));
  if (reply.p3.size() != 5) return daxo::Error("account deletion response has an invalid shape");
  const std::string_view state = daxo::trim_unicode_whitespace(reply.p3[1]);
  if (state != "pending_deletion")
    return daxo::Error("account deletion response returned unexpected state " + std::string(state));
  const std::optional<std::string> echoed = canonical_uuid(daxo::trim_unicode_whitespace(reply.p3[4]));
  if (!echoed) return daxo::Error("account deletion response request UUID is invalid");
  if (!canonical_uuid(daxo::trim_unicode_whitespace(reply.p3[0])))
    return daxo::Error("account deletion response user UUID is invalid");
  const std::optional<std::int64_t> deleted_at = parse_signed_decimal(reply.p3[2]);
  if (!deleted_at) return daxo::Error("account deletion timestamp is invalid");
  const std::optional<std::int64_t> deadline = parse_signed_decimal(reply.p3[3]);
  if (!deadline) return daxo::Error("account purge deadline is invalid");
  // The deletion time must be at least 1 and strictly before the deadline: 1000 and 2000 return
  // 2000, while 1000 and 1000 or 0 and 2000 fail.
  if (*deleted_at < 1 || *deleted_at >= *deadline) return daxo::Error("account deletion response timestamps are invalid");
  if (*echoed != request_uuid) return daxo::Error("account deletion response did not echo the request UUID");
  return *deadline;
}

Task<daxo::Result<SettingsTaskResult>> account_deletion_job(zrcore::SessionCredentials session) {
  daxo::Result<ids::UuidBytes> random = ids::new_uuid_v4();
  if (!random.ok()) co_return daxo::Error("account deletion request UUID is invalid");
  const std::string request_uuid = ids::uuid_text(random.value());
  // Makes sure the id survives parsing and printing unchanged; otherwise a correct echo would fail
  // the reply reader's comparison.
  if (canonical_uuid(request_uuid) != request_uuid) co_return daxo::Error("account deletion request UUID is invalid");
  // Copied out before the session is moved into the request, and tested first so that a blank one
  // ends the job before anything is sent.
  const std::string identity_session(daxo::trim_unicode_whitespace(session.identity_credential));
  if (identity_session.empty()) co_return daxo::Error("an Identity session is required to delete the account");
  constexpr std::string_view kReason = "user_requested";
  RObj request;
  request.p3 = {request_uuid, "DELETE", std::string(kReason)};
  request.p4 = {{"recent_session", identity_session}};
  const std::uint64_t generation = session.sign_in_generation;
  std::string operation = "EAAPI_RequestAccountDeletion";
  daxo::Result<RObj> reply =
      co_await zrcore::native_auth_recover(std::move(request), std::move(session), std::move(operation));
  if (!reply.ok()) co_return reply.error();
  daxo::Result<std::int64_t> deadline = read_account_deletion_reply(*reply, request_uuid);
  if (!deadline.ok()) co_return deadline.error();
  // Reached only after the reply passed each check, so a failed or malformed answer leaves the
  // user signed in. If the sign-in has changed meanwhile, nothing is forgotten, yet the deletion
  // is still reported as scheduled.
  if (forget_session_at_generation(generation)) notify_client_state_changed();
  SettingsTaskResult result;
  result.outcome = SettingsTaskOutcome::DeletionScheduled;
  result.purge_deadline_ms = deadline.value();
  result.sign_in_generation = generation;
  co_return result;
}

}  // namespace daxo_app_shared::pages
