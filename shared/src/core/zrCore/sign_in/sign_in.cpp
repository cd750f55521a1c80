/*
 * Signs an account in or creates it at the identity service, trades the identity session for a
 * calendar session, and installs the result in the client state, the stored session and the
 * checkpoint. New sign-ins and restored ones both end in exchange_identity_session when the
 * account is active. One AuthOperation is handed through all the steps, and a SignedInSession
 * carries the values between them. The checkpoint is read again after steps that can change it.
 * Client state locks are held in short blocks that end before the next await.
 */
#include "core/zrCore/sign_in/sign_in.hpp"

#include <atomic>
#include <cctype>
#include <charconv>
#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <utility>

#include "core/ids/uuid.hpp"
#include "core/zrCore/auth_executor/auth_executor.hpp"
#include "core/zrCore/device_identity/device_identity.hpp"
#include "core/zrCore/eauth/identity_request.hpp"
#include "core/zrCore/milestones/milestones.hpp"
#include "core/zrCore/session_records/session_records.hpp"
#include "core/zrSockets/transport.hpp"
#include "languages/response_messages.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_base/wall_clock.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_time/time_zone.hpp"
#include "session_cache/session_end.hpp"
#include "session_cache/shared_service_client.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::zrcore {
namespace {

constexpr std::string_view kCalendarIdentityRecord = "calendar_account_identity";

// Raised by each install and lowered by take_session_applied, so several installs between two
// takes are reported as one.
std::atomic<bool> g_session_applied{false};

// Guards g_offset, which is replaced by the setter and copied by device_metadata_json.
std::mutex g_offset_lock;
std::function<std::int32_t()> g_offset;

// Compact JSON text of a valid JSON text, else none.
std::optional<std::string> compact_json(std::string_view text) {
  // Parsing and writing again removes the layout, so `{ "a": 1 }` becomes `{"a":1}`, and text that
  // is not JSON is turned away before it can be kept as a record.
  auto document = json::parse_json_value(text);
  if (!document.ok()) return std::nullopt;
  std::string out;
  json::write_json_value(out, *document);
  return out;
}

// The device record of a device JSON text; none when blank or unreadable.
std::optional<AccountDevice> device_record_of(std::string_view device_json) {
  std::string_view device = daxo::trim_unicode_whitespace(device_json);
  if (device.empty()) return std::nullopt;
  auto parsed = parse_device_records(device);
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

// The calendar service's question about a calendar session.
RObj calendar_identity_request(const SignedInSession& session) {
  RObj request = empty_robj();
  request.req = std::string(kCalendarIdentityOperation);
  request.p1 = session.user_uuid;
  request.p2 = session.session_token;
  return request;
}

void append_two_digits(std::string& out, std::int32_t value) {
  // Takes values from 0 to 99, since the tens are written as a single character: 7 gives "07" and
  // 42 gives "42".
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

// The string value of `key` in `object`, or empty.
std::string string_member(const json::JsonValue& object, std::string_view key) {
  auto found = object.find(key);
  // A value of another type counts as absent, so a number under a text key reads as empty instead
  // of raising an error.
  if (found == object.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

std::string trimmed_member(const json::JsonValue& object, std::string_view key) {
  return std::string(daxo::trim_unicode_whitespace(string_member(object, key)));
}

// Lets callers read any position of a short reply as empty text. The view points into `texts`,
// which has to outlive it.
std::string_view text_at(const std::vector<std::string>& texts, std::size_t index) {
  return index < texts.size() ? std::string_view(texts[index]) : std::string_view();
}

// Whether the text parses as a UUID in any of the four standard forms:
// hyphenated, 32 hexadecimal digits, in braces, or as a URN.
bool any_form_uuid(std::string_view text) {
  constexpr std::string_view kUrn = "urn:uuid:";
  // The prefix is compared without regard to letter case. What is left after a URN prefix or a
  // pair of braces may be the bare or the hyphenated form, and both are tried below.
  if (text.size() > kUrn.size() && daxo::ascii_lowercase(text.substr(0, kUrn.size())) == kUrn)
    text.remove_prefix(kUrn.size());
  else if (text.size() >= 2 && text.front() == '{' && text.back() == '}')
    text = text.substr(1, text.size() - 2);
  if (text.size() == 32) {
    // The cast is needed because isxdigit is undefined for a negative char, which a byte above 127
    // can be.
    for (char c : text)
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
  }
  return ids::parse_uuid_text(text).ok();
}

// Two UUID texts that name the same UUID.
bool same_uuid(std::string_view a, std::string_view b) {
  // Compares the parsed values and not the spelling. A text that does not parse matches nothing,
  // not even an identical one, so two empty ids are not the same user.
  auto left = ids::parse_uuid_text(a);
  auto right = ids::parse_uuid_text(b);
  return left.ok() && right.ok() && *left == *right;
}

std::shared_ptr<const ServiceClient> new_service_client() {
  return std::make_shared<const ServiceClient>(shared_service_client());
}

}  // namespace

// Marks the case where the calendar service answered and refused the session. A transport failure
// keeps its own kind, so a caller can tell a rejected session from an unreachable service.
const daxo::ErrorKind kStoredSessionRejected{"StoredSessionRejected"};

// A state not named here, the empty one included, falls through to Calendar just as "active" does.
// Calendar therefore does not prove an active account, and the exchange compares the state with
// "active" itself.
NextSignInStage next_stage_of(std::string_view account_state) {
  if (account_state == "pending_public_identity" || account_state == "pending_account_identity")
    return NextSignInStage::CompleteAccount;
  if (account_state == "pending_verification") return NextSignInStage::VerifyEmail;
  return NextSignInStage::Calendar;
}

RObj empty_robj() { return RObj{}; }

std::string utc_offset_text(std::int32_t offset_secs) {
  std::string out;
  out += offset_secs < 0 ? '-' : '+';
  // The sign is written first and the rest works on the absolute value, as division and remainder
  // of a negative number would give negative digits. 19800 gives "+05:30" and -12600 gives
  // "-03:30".
  std::int32_t rest = offset_secs < 0 ? -offset_secs : offset_secs;
  append_two_digits(out, rest / 3600);
  out += ':';
  append_two_digits(out, rest / 60 % 60);
  // Seconds appear only when there are some: 3661 gives "+01:01:01", while 3600 stays "+01:00".
  if (rest % 60 != 0) {
    out += ':';
    append_two_digits(out, rest % 60);
  }
  return out;
}

std::string device_metadata_json_for(std::int32_t offset_secs) {
  std::string out = R"({"app_version":)";
  json::write_json_string(out, kAppVersion);
  out += R"(,"device_model":"DAXO Client","device_type":"desktop","os":"linux","timezone":)";
  json::write_json_string(out, utc_offset_text(offset_secs));
  out += '}';
  return out;
}

// Setting an empty function brings back the offset of the local time zone, which
// device_metadata_json uses when none is installed.
void set_device_metadata_offset(std::function<std::int32_t()> offset) {
  std::lock_guard guard(g_offset_lock);
  g_offset = std::move(offset);
}

std::string device_metadata_json() {
  std::function<std::int32_t()> offset;
  {
    std::lock_guard guard(g_offset_lock);
    // Copied under the lock and called after it is released, so a slow offset function holds
    // nobody up and may itself call the setter without a deadlock.
    offset = g_offset;
  }
  if (offset) return device_metadata_json_for(offset());
  const std::int64_t now_ms =
      daxo::wall_clock_ms();
  // Asks for the offset at the present moment, so the text follows a change to or from summer
  // time.
  return device_metadata_json_for(daxo::quorrel_time::zone_offset_at(daxo::quorrel_time::local_time_zone(), now_ms).offset_secs);
}

// Reads the login name and e-mail from the second dotted part of a token: "h.p.s" gives "p", and
// so does "h.p". Text without a dot, a part that cannot be decoded, or one that is not a JSON
// object gives none.
std::optional<CredentialSelfProfile> read_credential_self_profile(std::string_view token) {
  std::string_view trimmed = daxo::trim_unicode_whitespace(token);
  const std::size_t first = trimmed.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view segment = trimmed.substr(first + 1);
  segment = segment.substr(0, segment.find('.'));
  std::optional<std::string> bytes = decode_base64url(segment, false);
  if (!bytes) bytes = decode_base64url(segment, true);
  if (!bytes) return std::nullopt;
  auto parsed = json::parse_json_value(*bytes);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  CredentialSelfProfile profile;
  profile.login_identifier = trimmed_member(*parsed, "username");
  // The login name is required and the e-mail is not, so callers have to expect a profile whose
  // e-mail is empty.
  if (profile.login_identifier.empty()) return std::nullopt;
  profile.email = trimmed_member(*parsed, "primary_email");
  return profile;
}

// Accepts one optional sign followed by digits and nothing else, so surrounding spaces have to be
// trimmed by the caller. "+42" gives 42 and "-5" gives -5, while "17a0", a lone "-" and a number
// beyond 64 bits give none.
std::optional<std::int64_t> parse_strict_i64(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars does not take a leading plus sign, so it is cut off here; a minus sign stays. The
  // text cannot be empty at this point, because at least one digit was found.
  std::string_view number = text.front() == '+' ? text.substr(1) : text;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

// The first key that yields a usable integer wins, and an unusable value lets the search go on:
// for the keys "a" and "b", {"a":1.5,"b":" 7 "} gives 7.
std::optional<std::int64_t> json_i64_by_keys(const json::JsonValue& object,
                                             std::initializer_list<std::string_view> keys) {
  if (!object.is_object()) return std::nullopt;
  for (std::string_view key : keys) {
    auto found = object.find(key);
    if (found == object.end()) continue;
    if (found->is_number_integer()) {
      // An unsigned number above 9223372036854775807 does not fit the result type, so the key is
      // passed over instead of coming out negative.
      if (found->is_number_unsigned() &&
          found->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        continue;
      return found->get<std::int64_t>();
    }
    if (found->is_string()) {
      if (auto value = parse_strict_i64(daxo::trim_unicode_whitespace(found->get<std::string>()))) return value;
    }
  }
  return std::nullopt;
}

std::optional<DeviceSession> read_device_session(std::string_view session_json) {
  std::string_view trimmed = daxo::trim_unicode_whitespace(session_json);
  if (trimmed.empty()) return std::nullopt;
  auto parsed = json::parse_json_value(trimmed);
  if (!parsed.ok()) return std::nullopt;
  DeviceSession session;
  // Another JSON value gives the empty record.
  if (!parsed->is_object()) return session;
  session.uuid = trimmed_member(*parsed, "uuid");
  session.auth_method_uuid = trimmed_member(*parsed, "auth_method_uuid");
  session.device_uuid = trimmed_member(*parsed, "auth_device_uuid");
  // The second key is read when the first is absent, blank or not text.
  if (session.device_uuid.empty()) session.device_uuid = trimmed_member(*parsed, "device_uuid");
  session.session_state = trimmed_member(*parsed, "session_state");
  // A time that is absent or unreadable becomes 0, here and in the next two lines, so a reader
  // cannot tell 0 from a time that was not given.
  session.issued_at_ms = json_i64_by_keys(*parsed, {"issued_at_ms"}).value_or(0);
  session.last_seen_at_ms = json_i64_by_keys(*parsed, {"last_seen_at_ms"}).value_or(0);
  session.expires_at_ms = json_i64_by_keys(*parsed, {"expires_at_ms"}).value_or(0);
  return session;
}

// Looks through the arrays directly under the top object, whatever their keys:
// {"roles":["lawyer"]} counts, {"role":"lawyer"} and a deeper array do not. The match is exact,
// letter case included.
bool profile_has_lawyer_role(std::string_view text) {
  auto parsed = json::parse_json_value(text);
  if (!parsed.ok() || !parsed->is_object()) return false;
  for (const auto& [key, value] : parsed->items()) {
    if (!value.is_array()) continue;
    for (const auto& element : value)
      if (element.is_string() && element.get<std::string>() == "lawyer") return true;
  }
  return false;
}

void native_auth_set_notice(const AuthOperation& op, std::string notice) {
  // The landed step does exactly this: replace while current, then flag the
  // change and wake the UI.
  native_auth_commit_if_current(op, std::move(notice));
}

// Tells three cases apart: no restoration reported gives an empty optional, a complete one gives
// the record, and one that is reported but malformed gives an error. Once "restored" is "1", the
// state, the event id and both numbers have to be right, since the exchange gives up on an error
// from here.
daxo::Result<std::optional<AccountRestoration>> read_account_restoration(const RObj& reply) {
  if (reply.p5.empty()) return std::optional<AccountRestoration>();
  const RObj::Table& table = reply.p5.front();
  // Only the first row of a key counts; a row without a value reads as none.
  auto value_of = [&table](std::string_view key) -> std::optional<std::string_view> {
    for (const RObj::Row& row : table) {
      if (row.empty() || row[0] != key) continue;
      if (row.size() < 2) return std::nullopt;
      return std::string_view(row[1]);
    }
    return std::nullopt;
  };
  if (value_of("restored") != std::optional<std::string_view>("1")) return std::optional<AccountRestoration>();
  if (value_of("account_state") != std::optional<std::string_view>("active"))
    return daxo::make_error_owned(std::string(kRestorationInvalid));
  AccountRestoration restoration;
  restoration.event_id = std::string(daxo::trim_unicode_whitespace(value_of("event_id").value_or("")));
  if (!any_form_uuid(restoration.event_id)) return daxo::make_error_owned(std::string(kRestorationEventInvalid));
  // An absent row reads as empty text, which the strict parser refuses, so absent and malformed
  // values end in the same error.
  auto restored_at = parse_strict_i64(value_of("restored_at_ms").value_or(""));
  if (!restored_at) return daxo::make_error_owned(std::string(kRestorationTimeInvalid));
  auto version = parse_strict_i64(value_of("state_version").value_or(""));
  if (!version) return daxo::make_error_owned(std::string(kRestorationVersionInvalid));
  restoration.restored_at_ms = *restored_at;
  restoration.state_version = *version;
  return std::optional<AccountRestoration>(std::move(restoration));
}

// ----- installing a session ------------------------------------------

SignedInSession outcome_from_client_state(const ClientState& c) {
  // The reverse of apply_signed_in_session, used to carry a held session through the same steps as
  // a new one. The device records are parsed again from their JSON texts, and next_stage is not
  // filled in, as validate_account_session works it out.
  SignedInSession s;
  s.flow_text_first = c.sign_in_flow_text_first;
  s.flow_text_second = c.sign_in_flow_text_second;
  s.primary_login_identifier = c.primary_login_identifier;
  s.account_email = c.account_email;
  s.session_token = c.session_token;
  s.user_uuid = c.user_uuid;
  s.identity_credential = c.identity_credential;
  s.identity_refresh_token = c.identity_refresh_token;
  s.vessa_session_key = c.vessa_session_key;
  s.vessa_identity_token = c.vessa_identity_token;
  s.account_state = c.account_state;
  s.account_profile_json = c.sign_in_flow_text_after_credentials;
  s.user_meta_json = c.user_meta_json;
  s.auth_method_json = c.auth_method_json;
  s.device_json = c.device_json;
  s.session_json = c.session_json;
  s.device_record = device_record_of(c.device_json);
  s.device_session = read_device_session(c.session_json);
  s.profile_basic_reply = c.profile_basic;
  s.profile_small_pic_reply = c.profile_small_picture;
  // The record is read back only when it bears the tag that the install gave it; one of another
  // kind leaves the calendar identity unset.
  if (c.account_record && c.account_record->req == kCalendarIdentityRecord)
    s.calendar_account_identity = c.account_record->p1;
  s.role_marker = static_cast<std::int32_t>(c.account_value);
  s.session_phase = c.session_phase;
  return s;
}

void apply_signed_in_session(ClientStateLock& client, SignedInSession s) {
  ClientState& c = *client;
  // Compared before the moves below, which overwrite the old identifier and empty the new one. The
  // answer is needed again after all the fields are in place.
  const bool login_changed = c.primary_login_identifier != s.primary_login_identifier;
  if (login_changed) c.pending_peer_profile_target.reset();
  c.sign_in_flow_text_first = std::move(s.flow_text_first);
  c.sign_in_flow_text_second = std::move(s.flow_text_second);
  c.primary_login_identifier = std::move(s.primary_login_identifier);
  c.account_email = std::move(s.account_email);
  c.session_token = std::move(s.session_token);
  c.user_uuid = std::move(s.user_uuid);
  c.identity_credential = std::move(s.identity_credential);
  c.identity_refresh_token = std::move(s.identity_refresh_token);
  c.vessa_session_key = std::move(s.vessa_session_key);
  c.vessa_identity_token = std::move(s.vessa_identity_token);
  c.account_state = std::move(s.account_state);
  c.sign_in_flow_text_after_credentials = std::move(s.account_profile_json);
  c.user_meta_json = std::move(s.user_meta_json);
  c.auth_method_json = std::move(s.auth_method_json);
  c.device_json = std::move(s.device_json);
  c.session_json = std::move(s.session_json);
  // The parsed device records are not kept: readers parse the JSON texts
  // above on demand, so there is one copy.
  c.profile_basic = std::move(s.profile_basic_reply);
  c.profile_small_picture = std::move(s.profile_small_pic_reply);
  if (s.calendar_account_identity) {
    RObj record;
    record.req = std::string(kCalendarIdentityRecord);
    record.p1 = std::move(*s.calendar_account_identity);
    c.account_record = std::move(record);
  } else {
    c.account_record.reset();
  }
  // The marker can be -1, which is held unsigned as 4294967295; outcome_from_client_state casts it
  // back to -1.
  c.account_value = static_cast<std::uint32_t>(s.role_marker);
  // A phase given by the caller wins. Without one it depends on whether the session is complete,
  // which can be judged only now that the fields above are set.
  c.session_phase = s.session_phase.value_or(session_is_complete(c) ? kSessionPhaseReady : kSessionPhaseSignedOut);
  // Queues and the cached reply belong to the login that was held before. A repeated install for
  // the same login, as the exchange makes, keeps them.
  if (login_changed) {
    c.queues[0].clear();
    c.queues[1].clear();
    c.cached_service_reply.reset();
  }
  // Staged from the finished state, so a field set after this line would not be in the stored
  // session. The commit itself waits until the caller's lock is released.
  client.commit_after_unlock(stage_persisted_session(c));
  // The realtime sync takes the session-state lock itself and brings the
  // channel (its wanted flag) in line with the session.
  run_realtime_sync(c);
  g_session_applied.store(true, std::memory_order_release);
  notify_client_state_changed();
}

// Reads and clears the flag in one step, so an install is reported to a single caller even when
// two ask at once. The ordering pairs with the store in apply_signed_in_session.
bool take_session_applied() noexcept { return g_session_applied.exchange(false, std::memory_order_acq_rel); }

daxo::Status mark_identity_signed_in(const AuthOperation& op) {
  daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
  DAXO_TRY_STATUS(locked);
  ClientStateLock client(std::move(locked).value());
  // The identity side is signed in here but no calendar session exists yet, so the phase stops
  // short of ready until the exchange has been validated.
  client->session_phase = kSessionPhaseAwaitingServices;
  client->resuming = false;
  return daxo::ok_status();
}

daxo::Status install_outcome_if_current(const AuthOperation& op, const SignedInSession& session) {
  daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
  DAXO_TRY_STATUS(locked);
  ClientStateLock client(std::move(locked).value());
  // apply_signed_in_session takes its session by value, so this hands it a copy and the caller can
  // change its own and install it again.
  apply_signed_in_session(client, session);
  return daxo::ok_status();
}

// ----- the calendar session ------------------------------------------

daxo::async::Task<daxo::Result<SignedInSession>> validate_account_session(
    std::shared_ptr<const ServiceClient> service, SignedInSession session, bool skip_calendar_check) {
  // An account that still has steps to complete is returned at once, without a question to the
  // calendar service. The function returns the session with its new phase and does not install it;
  // that is left to the caller.
  session.next_stage = next_stage_of(session.account_state);
  if (session.next_stage != NextSignInStage::Calendar) {
    session.session_phase = kSessionPhaseAwaitingServices;
    co_return session;
  }
  {
    ClientStateLock client = lock_client_state();
    // The client state shows awaiting while the question is out. It becomes ready when the caller
    // installs the session returned from here.
    client->session_phase = kSessionPhaseAwaitingServices;
  }
  // The question is left out when the caller has just asked it or when the session already carries
  // the answer.
  if (!skip_calendar_check && !session.calendar_account_identity) {
    if (!service) service = new_service_client();
    // The block above has ended by now. A state lock held across the await would block everyone
    // else for the length of a network call.
    assert_no_state_lock_held("validate_account_session");
    daxo::Result<RObj> reply = co_await zrcore_request(*service, std::string(kCalendarIdentityOperation),
                                                       calendar_identity_request(session));
    // A transport failure is handed on as the transport reported it.
    DAXO_CO_TRY_STATUS(reply);
    if (reply->p1 != "Success") {
      co_return daxo::Error(kStoredSessionRejected, std::string(ui_text(kValidationFailedPrefix)) +
                                                        response_message_for_code(*reply, ui_text(kValidationFallback)));
    }
    // The account identity is the fourth text and optional: a success with fewer texts still makes
    // the session ready.
    if (reply->p3.size() >= 4) session.calendar_account_identity = compact_json(reply->p3[3]);
  }
  session.session_phase = kSessionPhaseReady;
  co_return session;
}

namespace {

// Sets the failure notice of the exchange and hands the error on.
daxo::Error exchange_failed(const AuthOperation& op, daxo::Error error) {
  native_auth_commit_if_current(op, fill_placeholder(ui_text(kCalendarConnectFailedNotice), "{error}", error.message()));
  return error;
}

// Step 11: the install outcome from an accepted exchange reply.
SignedInSession outcome_from_exchange(const RObj& reply, const CredentialSelfProfile& profile,
                                      const std::string& sent_metadata) {
  const auto& p3 = reply.p3;
  SignedInSession s;
  s.primary_login_identifier = profile.login_identifier;
  s.account_email = profile.email;
  // Positions are read through text_at, so a short reply leaves fields empty instead of reading
  // past its end. The caller then compares the user id, which turns away a reply that has none.
  s.session_token = std::string(text_at(p3, 0));
  s.user_uuid = std::string(text_at(p3, 2));
  s.account_state = std::string(text_at(p3, 4));
  s.account_profile_json = std::string(text_at(p3, 1));
  s.user_meta_json = std::string(text_at(p3, 7));
  // When the service returns no user metadata, the text sent with the request stands in, so the
  // session still describes this device.
  if (daxo::trim_unicode_whitespace(s.user_meta_json).empty()) s.user_meta_json = sent_metadata;
  s.auth_method_json = std::string(text_at(p3, 3));
  s.device_json = std::string(text_at(p3, 5));
  s.session_json = std::string(text_at(p3, 6));
  s.device_record = device_record_of(s.device_json);
  s.device_session = read_device_session(s.session_json);
  if (p3.size() >= 9 && reply.req == kExchangeOperation) s.calendar_account_identity = compact_json(p3[8]);
  s.role_marker = profile_has_lawyer_role(s.account_profile_json) ? 1 : -1;
  return s;
}

// The eight session texts and the user they belong to, copied under the lock.
struct HeldSession {
  std::string session_token;
  std::string user_uuid;
  std::string identity_credential;
  std::string vessa_session_key;
  std::string vessa_identity_token;
};

daxo::Result<HeldSession> copy_held_session(const AuthOperation& op) {
  daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
  DAXO_TRY_STATUS(locked);
  ClientStateLock client(std::move(locked).value());
  // Copies the texts rather than referring to them, so they stay usable after the unlock and
  // across the awaits that follow.
  return HeldSession{client->session_token, client->user_uuid, client->identity_credential,
                     client->vessa_session_key, client->vessa_identity_token};
}

// A held calendar session token is used only for the user it was held
// with: when the user held beside it differs from the checkpoint's, it is
// dropped (never sent for another account).
daxo::Status drop_foreign_token(const AuthOperation& op, std::string_view held_user, std::string_view checkpoint_user) {
  if (held_user == checkpoint_user) return daxo::ok_status();
  daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
  DAXO_TRY_STATUS(locked);
  ClientStateLock client(std::move(locked).value());
  // Empties the token in the client state only. A caller holding a copy of it has to deal with
  // that copy itself.
  client->session_token.clear();
  return daxo::ok_status();
}

}  // namespace

// The JSON account reply of the identity service into the checkpoint.
daxo::Status read_sign_in_response(const AuthOperation& op, const RObj& reply) {
  // Nothing is saved until all the checks have passed: the reply succeeded, it has an account
  // document and a state, and the document names the checkpoint's user. A failure on the way
  // leaves the checkpoint as it was.
  if (reply.p1 != "Success")
    return daxo::make_error_owned(native_auth_error(reply, "Could not read saved account details"));
  if (daxo::trim_unicode_whitespace(text_at(reply.p3, 0)).empty())
    return daxo::make_error_owned(std::string(ui_text(kIncompleteSignInReply)));
  auto document = json::parse_json_value(reply.p3[0]);
  DAXO_TRY_STATUS(document);
  daxo::Result<Checkpoint> read = native_auth_require_resumable(op);
  DAXO_TRY_STATUS(read);
  Checkpoint checkpoint = std::move(read).value();
  if (string_member(*document, "user_id") != checkpoint.user_uuid)
    return daxo::make_error_owned(std::string("Identity returned another account's details"));
  if (daxo::trim_unicode_whitespace(text_at(reply.p3, 2)).empty())
    return daxo::make_error_owned(std::string(ui_text(kIncompleteSignInReply)));
  Checkpoint changed = checkpoint;
  daxo::Status applied = native_auth_apply_account_state(changed, reply.p3[2], string_member(*document, "account_status"),
                                                         string_member(*document, "completion_stage"));
  DAXO_TRY_STATUS(applied);
  for (auto [key, field] : {std::pair{"primary_email", &changed.email}, std::pair{"first_name", &changed.first_name},
                            std::pair{"last_name", &changed.last_name}}) {
    std::string value = string_member(*document, key);
    // An empty or absent value keeps what the checkpoint has, so a reply without a first name does
    // not wipe the one already known.
    if (!value.empty()) *field = std::move(value);
  }
  return native_auth_save_session(op, std::move(changed), std::nullopt);
}

daxo::async::Task<daxo::Status> refresh_account_after_sign_in(const AuthOperation& op) {
  daxo::Result<Checkpoint> checkpoint = native_auth_require_resumable(op);
  DAXO_CO_TRY_STATUS(checkpoint);
  // For this state the account details are not asked for and the checkpoint stays as it is;
  // callers see the same success as after a real refresh.
  if (checkpoint->account_state == "pending_public_identity") co_return daxo::ok_status();
  RObj request = empty_robj();
  request.req = "EAAPI_GetAccountIdentity";
  daxo::Result<RObj> reply =
      co_await native_auth_call_with_credential(std::move(request), op, "EAAPI_GetAccountIdentity");
  DAXO_CO_TRY_STATUS(reply);
  co_return read_sign_in_response(op, *reply);
}

// Saves the checkpoint and returns it read anew, so the caller goes on with what the operation
// holds after the save.
daxo::Result<Checkpoint> resave_checkpoint(const AuthOperation& op) {
  daxo::Result<Checkpoint> checkpoint = native_auth_require_resumable(op);
  DAXO_TRY_STATUS(checkpoint);
  daxo::Status saved = native_auth_save_session(op, *checkpoint, std::nullopt);
  DAXO_TRY_STATUS(saved);
  return native_auth_require_resumable(op);
}

daxo::Result<std::string> new_request_id() {
  const std::int64_t now_ms =
      daxo::wall_clock_ms();
  // A clock set before 1970 is negative, and the unsigned cast would turn -1 into
  // 18446744073709551615, so it is held at 0.
  return ids::new_uuid_v7_text(static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms, 0)));
}

daxo::async::Task<daxo::Result<RObj>> identity_call(std::string operation, RObj request) {
  // The context is fetched for each call, so a changed endpoint applies from the next request.
  // Without one the call fails before anything is sent.
  NativeAuthContext context = native_auth_context();
  if (!context.endpoint) co_return daxo::make_error_static("Identity service address is not configured");
  daxo::Result<IdentityEndpoint> endpoint = context.endpoint();
  DAXO_CO_TRY_STATUS(endpoint);
  co_return co_await identity_request(std::move(endpoint).value(), std::move(operation), std::move(request),
                                      std::move(context.request));
}

// Reuses the calendar token held for this user or trades the identity credential for a new one.
// Either way the session is installed as awaiting, validated with the calendar service, installed
// again with the result, and the checkpoint is then saved as Ready. Once the connecting notice is
// shown, failures go through exchange_failed, so that notice is replaced by the reason.
daxo::async::Task<daxo::Result<std::optional<AccountRestoration>>> exchange_identity_session(const AuthOperation& op,
                                                                                          RObj identity_reply) {
  daxo::Result<Checkpoint> first = native_auth_require_resumable(op);
  DAXO_CO_TRY_STATUS(first);
  if (first->account_state != "active") co_return daxo::make_error_owned(std::string(ui_text(kCompleteAccountFirst)));
  native_auth_set_notice(op, std::string(ui_text(kConnectingCalendarNotice)));

  // Step 4, with the held user read before the checkpoint is saved again.
  daxo::Result<HeldSession> held = copy_held_session(op);
  if (!held.ok()) co_return exchange_failed(op, held.error());
  daxo::Result<Checkpoint> saved = resave_checkpoint(op);
  if (!saved.ok()) co_return exchange_failed(op, saved.error());
  daxo::Status dropped = drop_foreign_token(op, held->user_uuid, saved->user_uuid);
  if (!dropped.ok()) co_return exchange_failed(op, dropped.error());
  // drop_foreign_token emptied the client state only. The copy decides the branch below, so it
  // must be emptied too, or the other user's session would be taken as held.
  if (held->user_uuid != saved->user_uuid) held->session_token.clear();

  SignedInSession outcome;
  std::optional<AccountRestoration> restoration;
  if (!held->session_token.empty()) {
    daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
    if (!locked.ok()) co_return exchange_failed(op, locked.error());
    ClientStateLock client(std::move(locked).value());
    outcome = outcome_from_client_state(*client);
  } else {
    // Needs a reply to a request that asked for the calendar audience; otherwise there is no
    // credential to trade and the run ends here.
    daxo::Result<std::string> credential = native_auth_service_credential(identity_reply.p4, kCalendarAudience);
    if (!credential.ok()) co_return exchange_failed(op, credential.error());
    // Read before the request, so a credential that names no login fails without a session being
    // opened for it.
    std::optional<CredentialSelfProfile> profile = read_credential_self_profile(*credential);
    if (!profile) co_return exchange_failed(op, daxo::make_error_owned(std::string(ui_text(kNoCalendarSelfProfile))));
    // Kept in a variable because the same text is sent with the device row and later stands in for
    // metadata the reply leaves out.
    const std::string metadata = device_metadata_json();
    RObj request = empty_robj();
    request.req = std::string(kExchangeOperation);
    request.p3 = {*credential};
    // The device row as the identity requests build it (tests install their own).
    const auto& describe = native_auth_context().request.device_description;
    request.p4 = clone_device_description(describe ? describe(metadata) : device_platform_info(metadata));
    std::shared_ptr<const ServiceClient> service = new_service_client();
    daxo::Result<RObj> reply = co_await zrcore_request(*service, std::string(kExchangeOperation), std::move(request));
    if (!reply.ok()) co_return exchange_failed(op, reply.error());
    {
      // Locked for the check alone and released at once: the sign-in can change while the reply is
      // on its way, and then the reply must not be used.
      daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
      if (!locked.ok()) co_return exchange_failed(op, locked.error());
    }
    if (reply->p1 != "Success")
      co_return exchange_failed(op, daxo::make_error_owned(native_auth_error(*reply, ui_text(kConnectCalendarFallback))));
    outcome = outcome_from_exchange(*reply, *profile, metadata);
    // The user UUID keys stored records, page owners and caches: it must be
    // the checkpoint's account, else nothing is installed or stored.
    if (!same_uuid(outcome.user_uuid, saved->user_uuid))
      co_return exchange_failed(op, daxo::make_error_owned(std::string(ui_text(kForeignSession))));
    // Checked before the install, so a malformed restoration leaves the client state without the
    // new session.
    daxo::Result<std::optional<AccountRestoration>> checked = read_account_restoration(*reply);
    if (!checked.ok()) co_return exchange_failed(op, checked.error());
    restoration = std::move(checked).value();
  }

  daxo::Result<Checkpoint> current = native_auth_require_resumable(op);
  if (!current.ok()) co_return exchange_failed(op, current.error());
  // Taken from the checkpoint just read, and not from an older copy, so the installed session has
  // the refresh token that is current after the await.
  outcome.identity_refresh_token = current->refresh_token;
  outcome.identity_credential = held->identity_credential;
  outcome.vessa_session_key = held->vessa_session_key;
  outcome.vessa_identity_token = held->vessa_identity_token;
  // A held notification key or token is kept. The credential from the identity reply is needed
  // only when neither exists, and just then does its absence fail the exchange.
  if (outcome.vessa_session_key.empty() && outcome.vessa_identity_token.empty()) {
    daxo::Result<std::string> vessa = native_auth_service_credential(identity_reply.p4, kNotificationAudience);
    if (!vessa.ok()) co_return exchange_failed(op, vessa.error());
    outcome.vessa_identity_token = std::move(vessa).value();
  }
  // Installed before it is validated, so the new token is already held when the question goes out.
  // If the validation fails, the phase stays at awaiting, and a later run for the same user can
  // start from the held token instead of trading again.
  outcome.session_phase = kSessionPhaseAwaitingServices;
  daxo::Status installed = install_outcome_if_current(op, outcome);
  if (!installed.ok()) co_return exchange_failed(op, installed.error());

  // Works on a copy. Just the phase and the calendar identity are taken from the result, and the
  // rest of the outcome is installed again unchanged.
  daxo::Result<SignedInSession> validated = co_await validate_account_session(new_service_client(), outcome, false);
  if (!validated.ok()) co_return exchange_failed(op, validated.error());
  outcome.session_phase = validated->session_phase;
  outcome.calendar_account_identity = validated->calendar_account_identity;
  installed = install_outcome_if_current(op, outcome);
  if (!installed.ok()) co_return exchange_failed(op, installed.error());

  daxo::Result<Checkpoint> last = native_auth_require_resumable(op);
  if (!last.ok()) co_return exchange_failed(op, last.error());
  Checkpoint ready = std::move(last).value();
  {
    daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
    if (!locked.ok()) co_return exchange_failed(op, locked.error());
    ClientStateLock client(std::move(locked).value());
    ready.login_identifier = client->primary_login_identifier;
  }
  // Set last, after both installs went through, so a run that stops earlier does not mark the
  // checkpoint as Ready.
  ready.progress = SignInProgress::Ready;
  daxo::Status stored = native_auth_save_session(op, std::move(ready), std::nullopt);
  if (!stored.ok()) co_return exchange_failed(op, stored.error());
  native_auth_set_notice(op, std::string());
  co_return restoration;
}

daxo::Result<SignInSnapshot> sign_in_outcome_snapshot(const AuthOperation& op) {
  daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
  DAXO_TRY_STATUS(locked);
  ClientStateLock client(std::move(locked).value());
  SignInSnapshot snapshot;
  // All fields are read under one lock, so the generation belongs to the same sign-in as the user
  // and state beside it.
  snapshot.sign_in_generation = client->sign_in_generation;
  snapshot.primary_login_identifier = client->primary_login_identifier;
  snapshot.user_uuid = client->user_uuid;
  snapshot.account_state = client->account_state;
  snapshot.next_stage = next_stage_of(client->account_state);
  return snapshot;
}

// Tries the held calendar token first and falls back to a refresh and an exchange when the service
// does not accept it. A transport failure ends the run with the token kept, because it says
// nothing about whether the token is good.
daxo::async::Task<daxo::Result<SignInSnapshot>> connect_services_after_sign_in(const AuthOperation& op) {
  // Step 1, with the user held beside the session token read first.
  daxo::Result<HeldSession> held = copy_held_session(op);
  DAXO_CO_TRY_STATUS(held);
  daxo::Result<Checkpoint> checkpoint = resave_checkpoint(op);
  DAXO_CO_TRY_STATUS(checkpoint);
  daxo::Status dropped = drop_foreign_token(op, held->user_uuid, checkpoint->user_uuid);
  DAXO_CO_TRY_STATUS(dropped);

  if (checkpoint->account_state == "active") {
    SignedInSession outcome;
    {
      daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
      DAXO_CO_TRY_STATUS(locked);
      ClientStateLock client(std::move(locked).value());
      outcome = outcome_from_client_state(*client);
    }
    if (!outcome.session_token.empty()) {
      daxo::Result<RObj> reply = co_await zrcore_request(
          *new_service_client(), std::string(kCalendarIdentityOperation), calendar_identity_request(outcome));
      DAXO_CO_TRY_STATUS(reply);
      bool accepted = reply->p1 == "Success";
      // A success without texts is accepted as it is. When a first text is present, it must be an
      // object whose "user_uuid" equals the held user exactly; otherwise the token is treated as
      // refused.
      if (accepted && !reply->p3.empty()) {
        auto document = json::parse_json_value(reply->p3[0]);
        accepted = document.ok() && document->is_object() && document->contains("user_uuid") &&
                   (*document)["user_uuid"].is_string() &&
                   (*document)["user_uuid"].get<std::string>() == outcome.user_uuid;
      }
      if (accepted) {
        if (reply->p3.size() >= 4) {
          if (auto document = compact_json(reply->p3[3])) outcome.calendar_account_identity = std::move(document);
        }
        daxo::Result<SignedInSession> validated =
            co_await validate_account_session(new_service_client(), std::move(outcome), true);
        DAXO_CO_TRY_STATUS(validated);
        {
          daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
          DAXO_CO_TRY_STATUS(locked);
          ClientStateLock client(std::move(locked).value());
          apply_signed_in_session(client, std::move(validated).value());
          client->resuming = false;
          client->startup_restore = false;
          // The later status check works through a refresh, so it is requested only when there is
          // a refresh token to use.
          client->account_status_check_requested = !client->identity_refresh_token.empty();
        }
        daxo::Result<Checkpoint> again = resave_checkpoint(op);
        DAXO_CO_TRY_STATUS(again);
        native_auth_set_notice(op, std::string());
        co_return sign_in_outcome_snapshot(op);
      }
      daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
      DAXO_CO_TRY_STATUS(locked);
      ClientStateLock client(std::move(locked).value());
      // Must happen before the steps below: exchange_identity_session reuses a token it finds for
      // the same user, and would take up the refused one instead of opening a new session.
      client->session_token.clear();
      client->startup_restore = false;
    }
  }

  // Both audiences are asked for because the exchange reads the calendar credential from this
  // reply and, when no notification session is held, the notification credential too.
  daxo::Result<RObj> refreshed = co_await native_auth_refresh_session(op, std::string(kBothAudiences));
  DAXO_CO_TRY_STATUS(refreshed);
  daxo::Result<Checkpoint> now = native_auth_require_resumable(op);
  DAXO_CO_TRY_STATUS(now);
  if (now->account_state == "active") {
    auto exchanged = co_await exchange_identity_session(op, std::move(refreshed).value());
    if (!exchanged.ok()) {
      native_auth_commit_if_current(
          op, fill_placeholder(ui_text(kCalendarConnectFailedNotice), "{error}", exchanged.error().message()));
      co_return exchanged.error();
    }
    co_return sign_in_outcome_snapshot(op);
  }
  // The account is not active according to the refresh. Its details are fetched, which can change
  // the state in the checkpoint, so the checkpoint is read again afterwards.
  daxo::Status account = co_await refresh_account_after_sign_in(op);
  DAXO_CO_TRY_STATUS(account);
  now = native_auth_require_resumable(op);
  DAXO_CO_TRY_STATUS(now);
  if (now->account_state == "active") {
    // The first refresh was answered while the account was not active, so the credentials for the
    // exchange are asked for anew.
    refreshed = co_await native_auth_refresh_session(op, std::string(kBothAudiences));
    DAXO_CO_TRY_STATUS(refreshed);
    auto exchanged = co_await exchange_identity_session(op, std::move(refreshed).value());
    DAXO_CO_TRY_STATUS(exchanged);
  }
  native_auth_set_notice(op, std::string());
  co_return sign_in_outcome_snapshot(op);
}

daxo::async::Task<daxo::Status> connect_services_for_restore(const AuthOperation& op) {
  daxo::Result<SignInSnapshot> connected = co_await connect_services_after_sign_in(op);
  DAXO_CO_TRY_STATUS(connected);
  daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
  DAXO_CO_TRY_STATUS(locked);
  ClientStateLock client(std::move(locked).value());
  // Reached on success only. After a failure these marks are not cleared here, since the function
  // has returned before this point.
  client->resuming = false;
  client->startup_restore = false;
  co_return daxo::ok_status();
}

daxo::Result<IdentitySignIn> read_identity_sign_in_reply(const std::vector<std::string>& p3, std::string_view email) {
  // User (2), session (6) and state (4) have to be present. Finding position 6 also proves at
  // least seven texts, which is why the plain indexing below stays in range; later positions are
  // read with a size check.
  for (std::size_t index : {std::size_t{2}, std::size_t{6}, std::size_t{4}}) {
    if (daxo::trim_unicode_whitespace(text_at(p3, index)).empty())
      return daxo::make_error_owned(std::string(ui_text(kIncompleteSignInReply)));
  }
  IdentitySignIn read;
  Checkpoint& c = read.checkpoint;
  c.version = kCheckpointVersion;
  c.email = std::string(email);
  c.user_uuid = p3[2];
  c.session_uuid = p3[6];
  // May be absent, which leaves it empty. The sign-in then stops with the notice that the session
  // cannot be recovered.
  c.refresh_token = std::string(text_at(p3, 10));
  if (!ids::parse_uuid_text(c.user_uuid).ok()) return daxo::make_error_owned(std::string(kInvalidAccountId));
  if (!ids::parse_uuid_text(c.session_uuid).ok()) return daxo::make_error_owned(std::string(kInvalidSessionId));
  const std::string& state = p3[4];
  const bool active = state == "active";
  // Present positions are taken as sent, even when empty.
  std::string status = p3.size() >= 9 ? p3[8] : std::string(active ? "active" : "pending_completion");
  // A reply of nine texts with the state "pending_verification" has its status sent but no stage,
  // so the stage becomes "pending_verification" too.
  std::string stage = p3.size() >= 10 ? p3[9] : (active ? std::string() : state);
  daxo::Status applied = native_auth_apply_account_state(c, state, status, stage);
  DAXO_TRY_STATUS(applied);
  if (auto profile = read_credential_self_profile(text_at(p3, 0))) {
    // What the identity token says replaces the typed address, but only where it says something:
    // an empty e-mail in the token keeps the typed one.
    c.login_identifier = profile->login_identifier;
    if (!profile->email.empty()) c.email = profile->email;
  }
  read.identity_token = std::string(text_at(p3, 0));
  return read;
}

// Answers true only when the reply shows that no account was made, because the caller then undoes
// the whole attempt. In doubt it answers false, and the checkpoint stays so that the possible
// account can still be reached.
bool creation_refused(const RObj& reply) {
  if (reply.p1 == "Success") return false;
  // A version the service refuses: no request of it is carried out.
  if (update_required_notice(reply)) return true;
  const std::string_view code = daxo::trim_unicode_whitespace(reply.p2);
  if (code.empty()) return false;
  // Six digits make a numeric code, which is looked up further down. A word such as
  // "password_short" is not one and counts as a refusal at once.
  const bool numeric = code.size() == 6 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
  // The service's own reason (a password too short, an address in use).
  if (!numeric) return true;
  // Codes that leave it open whether the service went on with the request:
  // it was unavailable or failed on the way, or it finished the action but
  // not its record.
  static constexpr std::string_view kOutcomeOpen[] = {"200002", "200006", "200021", "200023",
                                                      "210006", "210183", "210316", "210321"};
  // Looked up before the general kind of the code, so "200006" stays open whatever kind it is
  // listed under.
  if (std::find(std::begin(kOutcomeOpen), std::end(kOutcomeOpen), code) != std::end(kOutcomeOpen)) return false;
  return response_kind_for_code(code) == ResponseKind::Failure;
}

namespace {

// After a refused creation the client state and the stored records are as
// before the attempt: the checkpoint held then is saved again, or none is
// left (the create page is opened without one); the session texts the
// attempt filled in go, and the phase is signed out again.
daxo::Status restore_after_refused_creation(const AuthOperation& op, const std::optional<Checkpoint>& before) {
  // With an earlier checkpoint the save is all that happens here. The clearing below is for an
  // attempt that began without one.
  if (before) return native_auth_save_session(op, *before, std::nullopt);
  daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
  DAXO_TRY_STATUS(locked);
  ClientStateLock client(std::move(locked).value());
  ClientState& c = *client;
  c.checkpoint.reset();
  c.checkpoint_unsaved = false;
  for (std::string* text : {&c.primary_login_identifier, &c.account_email, &c.user_uuid, &c.identity_refresh_token,
                            &c.identity_credential, &c.account_state})
    text->clear();
  c.session_phase = kSessionPhaseSignedOut;
  client.commit_after_unlock(stage_checkpoint_removal());
  return daxo::ok_status();
}

}  // namespace

daxo::async::Task<daxo::Result<SignInSnapshot>> sign_in_or_create_account(std::string email, std::string password,
                                                                          bool create) {
  const std::string trimmed(daxo::trim_unicode_whitespace(email));
  // The password is checked for emptiness but not trimmed, so spaces in it are sent as typed.
  if (trimmed.empty() || password.empty()) co_return daxo::make_error_owned(std::string(ui_text(kCredentialsRequired)));

  NativeAuthContext context = native_auth_context();
  std::int64_t now = context.now_secs ? context.now_secs() : 0;
  // A negative time would become a huge number in the unsigned comparison below and end every wait
  // early.
  if (now < 0) now = 0;
  std::atomic<std::uint64_t>& not_before =
      context.request.login_retry_not_before ? *context.request.login_retry_not_before : login_retry_not_before();
  const std::uint64_t wait_until = not_before.load(std::memory_order_acquire);
  // Checked before the operation begins, so a refused attempt leaves the held session alone. With
  // a wait until 1030 and a clock at 1000 the text says 30 seconds.
  if (wait_until > static_cast<std::uint64_t>(now)) {
    co_return daxo::make_error_owned(
        fill_placeholder(ui_text(kSignInWait), "{seconds}", std::to_string(wait_until - static_cast<std::uint64_t>(now))));
  }

  daxo::Result<AuthOperation> begun = co_await native_auth_resume(true);
  DAXO_CO_TRY_STATUS(begun);
  AuthOperation op(std::move(begun).value());

  // Step 5: a stored checkpoint of the same address (ASCII case aside) is
  // kept for a sign-in.
  Checkpoint checkpoint;
  std::optional<Checkpoint> kept;
  // The checkpoint held before a creation, put back when it is refused.
  std::optional<Checkpoint> before;
  if (daxo::Result<Checkpoint> stored = native_auth_require_resumable(op); stored.ok()) {
    if (create) {
      before = std::move(stored).value();
    } else if (stored->email.size() == trimmed.size() &&
               daxo::ascii_lowercase(stored->email) == daxo::ascii_lowercase(trimmed)) {
      checkpoint = std::move(stored).value();
      kept = checkpoint;
    }
  }
  checkpoint.version = kCheckpointVersion;
  checkpoint.email = trimmed;
  // The old session id and refresh token go even when the checkpoint is reused. `kept` was copied
  // before this and still has the earlier values for the comparison after the reply.
  checkpoint.session_uuid.clear();
  checkpoint.refresh_token.clear();
  checkpoint.progress = SignInProgress::SignInRequired;

  {
    daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
    DAXO_CO_TRY_STATUS(locked);
    ClientStateLock client(std::move(locked).value());
    // The previous session is cleared before the request goes out, so its tokens cannot be mixed
    // with those of the account now signing in. A failed sign-in does not bring them back.
    for (std::string* text : {&client->primary_login_identifier, &client->session_token, &client->user_uuid,
                              &client->account_email, &client->identity_credential, &client->identity_refresh_token,
                              &client->vessa_session_key, &client->vessa_identity_token})
      text->clear();
    client->session_phase = 1;
    client->status_message.clear();
    client->status_message_id = 0;
    client.commit_after_unlock(stage_session_removal());
  }
  // Saved before the request, so an attempt that is cut off leaves a checkpoint with the address
  // and the demand for a new sign-in.
  daxo::Status saved = native_auth_save_session(op, checkpoint, std::string());
  DAXO_CO_TRY_STATUS(saved);

  const std::string operation = create ? "EAAPI_CreateAccount" : "EAAPI_Login";
  RObj request = empty_robj();
  // The third text depends on the request: a creation carries a fresh request id, a sign-in the
  // audiences it wants credentials for.
  std::string third;
  if (create) {
    daxo::Result<std::string> id = new_request_id();
    DAXO_CO_TRY_STATUS(id);
    third = std::move(id).value();
  } else {
    third = std::string(kBothAudiences);
  }
  request.p3 = {trimmed, std::move(password), std::move(third)};
  const auto& describe = context.request.device_description;
  request.p4 = clone_device_description(describe ? describe(device_metadata_json()) : device_platform_info(device_metadata_json()));
  daxo::Result<RObj> reply = co_await identity_call(operation, std::move(request));
  // Tested before the general failure below, because a certain refusal restores the earlier state,
  // while an open outcome has to keep the new checkpoint.
  if (create && reply.ok() && creation_refused(*reply)) {
    // No account was made: the page keeps what was typed and shows why,
    // with nothing to sign in to.
    daxo::Status restored = restore_after_refused_creation(op, before);
    DAXO_CO_TRY_STATUS(restored);
    co_return daxo::make_error_owned(native_auth_error(*reply, ui_text(kSignInFallback)));
  }
  if (!reply.ok() || reply->p1 != "Success") {
    // A creation whose outcome is not known (no reply, or one that leaves it
    // open) may have made the account: the notice says how to reach it.
    native_auth_set_notice(op, std::string(ui_text(create ? kCreateFailedNotice : kSignInFailedNotice)));
    // Returns the transport error when there was no reply, so the next line can read the reply
    // without a check.
    DAXO_CO_TRY_STATUS(reply);
    co_return daxo::make_error_owned(native_auth_error(*reply, ui_text(kSignInFallback)));
  }

  daxo::Result<IdentitySignIn> read = read_identity_sign_in_reply(reply->p3, trimmed);
  DAXO_CO_TRY_STATUS(read);
  IdentitySignIn signed_in = std::move(read).value();
  // The kept checkpoint's progress of the same account survives the new
  // reply: the verification event still due, the names and the last code
  // request.
  if (kept && kept->user_uuid == signed_in.checkpoint.user_uuid) {
    Checkpoint& fresh_read = signed_in.checkpoint;
    // Due when either side says so: a new reply that does not mention the event must not cancel
    // one that is still to be sent.
    fresh_read.verification_event_due = fresh_read.verification_event_due || kept->verification_event_due;
    fresh_read.first_name = kept->first_name;
    fresh_read.last_name = kept->last_name;
    fresh_read.last_code_request_ms = kept->last_code_request_ms;
  }
  const Checkpoint fresh = signed_in.checkpoint;
  saved = native_auth_save_session(op, fresh, signed_in.identity_token);
  DAXO_CO_TRY_STATUS(saved);
  // Comes after the save has succeeded, so a milestone is not flushed for a sign-in whose
  // checkpoint could not be kept.
  if (fresh.verification_event_due) analytics_ledger_flush(fresh.user_uuid, SignInMilestone::AccountVerified);
  if (create) analytics_ledger_flush(fresh.user_uuid, SignInMilestone::AccountCreated);
  daxo::Status marked = mark_identity_signed_in(op);
  DAXO_CO_TRY_STATUS(marked);

  // Without a refresh token the session could not be renewed later, so the run ends by asking for
  // a new sign-in although the service accepted this one.
  if (fresh.refresh_token.empty()) {
    daxo::Status resumed = native_auth_resume_and_save(op, ui_text(kNoRecoveryNotice));
    DAXO_CO_TRY_STATUS(resumed);
    co_return daxo::make_error_owned(std::string(ui_text(kNoRecoveryError)));
  }
  std::optional<AccountRestoration> restoration;
  if (fresh.account_state == "active") {
    // The sign-in reply itself serves as the identity reply, as its p4 is read for the service
    // credentials in the same way as that of a refresh.
    auto exchanged = co_await exchange_identity_session(op, std::move(reply).value());
    if (!exchanged.ok()) {
      native_auth_commit_if_current(
          op, fill_placeholder(ui_text(kCalendarConnectFailedNotice), "{error}", exchanged.error().message()));
      co_return exchanged.error();
    }
    restoration = std::move(exchanged).value();
  } else if (!create) {
    daxo::Status refreshed = co_await refresh_account_after_sign_in(op);
    // A failure here becomes a notice and not an error: the identity sign-in stands, and only the
    // account details could not be updated.
    if (!refreshed.ok()) native_auth_set_notice(op, std::string(refreshed.error().message()));
  }
  // Step 20 runs when `op` is dropped: the busy mark ends, the lock goes.
  daxo::Result<SignInSnapshot> snapshot = sign_in_outcome_snapshot(op);
  if (snapshot.ok()) snapshot->restoration = std::move(restoration);
  co_return snapshot;
}

void sign_in_to_existing_account() {
  {
    ClientStateLock client = lock_client_state();
    // The session ends under the lock, and the change is announced after the block has released
    // it.
    end_session_with_notice(client, false);
  }
  notify_client_state_changed();
}

}  // namespace daxo_app_shared::zrcore
