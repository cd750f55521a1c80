/*
 * Reads device records from JSON, decides whether two records mean the same device, and runs the
 * revoke, block and unblock requests. A successful revoke or block is compared with this client's
 * own stored record; on a match the local session is forgotten and the pages are told. The shared
 * client state is touched only under its lock, in short scopes that end before any parsing or
 * notification.
 */
#include "core/zrCore/account/account_devices.hpp"

#include "quorrel_base/wall_clock.hpp"
#include "quorrel_texts/translations.hpp"

#include <chrono>
#include <initializer_list>
#include <limits>

#include "core/ids/uuid.hpp"
#include "core/json/strict_json.hpp"
#include "core/zrCore/account/account_operations.hpp"
#include "core/zrCore/eauth/identity_request.hpp"
#include "quorrel_base/text.hpp"
#include "session_cache/client_state.hpp"
#include "session_cache/session_end.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::zrcore {

namespace {

using json::JsonValue;

// The first key with non-blank text wins, so the order of keys is a preference. With
// {"device_id":"  ","uuid":"u1"} the blank entry is passed over and the result is "u1". Missing,
// blank and non-text values all end as an empty string.
std::string text_field(const JsonValue& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) continue;
    std::string_view trimmed = daxo::trim_unicode_whitespace(it->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return {};
}

// An optionally signed decimal integer that fits in 64 bits; nothing else.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Catches a lone sign as well as empty text.
  if (text.empty()) return std::nullopt;
  // The magnitude as unsigned, so the most negative value still fits.
  std::uint64_t magnitude = 0;
  // The negative side reaches one further: 2^63 against 2^63 - 1.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : std::numeric_limits<std::int64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the magnitude cannot wrap. For a positive number at
    // 922337203685477580, a next digit 7 just fits, while 8 lowers the bound to 922337203685477579
    // and is refused.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // 2^63 has no positive 64-bit signed form, so it cannot go through the cast and negation below.
  if (magnitude == (std::uint64_t{1} << 63)) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

// Takes the first key with a usable integer, written as a number or as decimal text. A fraction,
// an unreadable text or an unsigned value above the signed maximum does not end the search; the
// next key is tried.
std::optional<std::int64_t> number_field(const JsonValue& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto it = object.find(key);
    if (it == object.end()) continue;
    if (it->is_number_unsigned()) {
      const std::uint64_t v = it->get<std::uint64_t>();
      if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(v);
      }
      continue;
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_string()) {
      if (auto v = parse_signed_decimal(daxo::trim_unicode_whitespace(it->get_ref<const std::string&>()))) {
        return v;
      }
    }
  }
  return std::nullopt;
}

// A clock before 1970 gives 0; a plain cast would turn the negative value into a huge one.
std::uint64_t unix_millis_now() {
  auto ms = daxo::wall_clock_ms();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

// Text that is not JSON is an error, but valid JSON other than an object gives a device with all
// fields empty. Such a device matches nothing in is_same_device.
daxo::Result<AccountDevice> parse_device_records(std::string_view text) {
  daxo::Result<JsonValue> parsed = json::parse_json_value(text);
  if (!parsed.ok()) return daxo::make_error_with_context(std::string(kDeviceJsonError), parsed.error());
  AccountDevice device;
  const JsonValue& value = *parsed;
  if (!value.is_object()) return device;
  device.device_id = text_field(value, {"device_id", "uuid", "UUID"});
  device.device_install_id = text_field(value, {"device_install_id", "DeviceInstallID"});
  device.physical_device_id = text_field(value, {"physical_device_id", "PhysicalDeviceID"});
  device.app_id = text_field(value, {"app_id", "AppID"});
  device.device_label = text_field(value, {"device_label", "DeviceLabel"});
  device.device_type = text_field(value, {"device_type", "DeviceType"});
  device.device_os = text_field(value, {"device_os", "DeviceOS"});
  device.app_version = text_field(value, {"app_version", "AppVersion"});
  device.device_state = text_field(value, {"device_state", "DeviceState"});
  device.last_seen_at_ms = number_field(value, {"last_seen_at_ms", "LastSeenAtMS"});
  device.active_session_count = number_field(value, {"active_session_count", "ActiveSessionCount"});
  return device;
}

// Two empty ids do not count as equal, so records lacking an id are not matched by that lack. The
// device id decides alone; the install and physical ids count only together with an equal,
// non-empty app id, so two apps on one phone stay apart.
bool is_same_device(const AccountDevice& a, const AccountDevice& b) {
  auto both = [](const std::string& x, const std::string& y) { return !x.empty() && x == y; };
  if (both(a.device_id, b.device_id)) return true;
  const bool same_app = both(a.app_id, b.app_id);
  if (same_app && both(a.device_install_id, b.device_install_id)) return true;
  return same_app && both(a.physical_device_id, b.physical_device_id);
}

std::optional<AccountDevice> this_device_record() {
  std::string device_json;
  {
    // The lock covers only the copy of the text; parsing happens after it is released.
    ClientStateLock client = lock_client_state();
    device_json = client->device_json;
  }
  // No stored record and an unreadable one both give none, which run_device_action takes as "not
  // this device".
  if (daxo::trim_unicode_whitespace(device_json).empty()) return std::nullopt;
  daxo::Result<AccountDevice> device = parse_device_records(device_json);
  if (!device.ok()) return std::nullopt;
  return std::move(device).value();
}

std::string_view device_action_operation(DeviceAction action) noexcept {
  switch (action) {
    case DeviceAction::Revoke:
      return "EAAPI_RevokeDevice";
    case DeviceAction::Block:
      return "EAAPI_BlockDevice";
    case DeviceAction::Unblock:
      break;
  }
  return "EAAPI_UnblockDevice";
}

daxo::async::Task<daxo::Result<AccountDevice>> run_device_action(SessionCredentials credentials,
                                                                 std::string device_id, DeviceAction action) {
  // The trimmed id is what gets sent, and a blank one is refused before any request is made.
  const std::string target(daxo::trim_unicode_whitespace(device_id));
  if (target.empty()) co_return daxo::make_error_owned(std::string(kDeviceUuidEmpty));
  daxo::Result<std::string> request_id = ids::new_uuid_v7_text(unix_millis_now());
  DAXO_CO_TRY_STATUS(request_id);
  const std::string operation(device_action_operation(action));
  RObj request;
  request.p3 = {target, std::move(request_id).value()};
  // Read here because credentials is moved into the call below. It later tells whether the client
  // still has the sign-in that began this action.
  const std::uint64_t generation = credentials.sign_in_generation;

  daxo::Result<RObj> reply =
      co_await native_auth_recover(std::move(request), std::move(credentials), operation);
  DAXO_CO_TRY_STATUS(reply);
  // The reply must name the same operation as well as report success; otherwise the error text
  // starts with the operation's name.
  if (reply->req != operation || reply->p1 != "Success") {
    co_return daxo::make_error_owned(operation +
                                     " failed: " + native_auth_error(*reply, ui_text(kDeviceActionFallback)));
  }
  daxo::Result<AccountDevice> device = parse_device_records(reply->p3.empty() ? "" : reply->p3.front());
  DAXO_CO_TRY_STATUS(device);

  // Unblocking does not end a session, so it skips the comparison with the own device.
  if (action != DeviceAction::Unblock) {
    std::optional<AccountDevice> own = this_device_record();
    if (own && is_same_device(*own, *device)) {
      // Carries the outcome out of the locked scope, so the notification is sent after the lock is
      // released, and only if a session was really forgotten.
      bool forgotten = false;
      {
        ClientStateLock client = lock_client_state();
        // A newer sign-in on this client is never touched by an action
        // begun under an earlier one.
        if (client->sign_in_generation == generation) {
          zrcore_forget_session(client);
          forgotten = true;
        }
      }
      // Forgetting wakes nobody; the pages learn of the sign-out now.
      if (forgotten) notify_client_state_changed();
    }
  }
  // The caller gets the record from the server's reply, also when this client has just been signed
  // out.
  co_return device;
}

}  // namespace daxo_app_shared::zrcore
