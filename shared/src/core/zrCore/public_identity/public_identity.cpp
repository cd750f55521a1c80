#include "core/zrCore/public_identity/public_identity.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <chrono>
#include <limits>
#include <memory>
#include <vector>

#include "core/ids/uuid.hpp"
#include "core/json/strict_json.hpp"
#include "core/zrCore/account/account_operations.hpp"
#include "core/zrCore/sign_in/identity_completion.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_app/native_services/secure_storage.hpp"
#include "quorrel_app/native_services/unreadable_record.hpp"
#include "quorrel_base/wall_clock.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::zrcore {

namespace {

using daxo::async::Task;
namespace ns = daxo::quorrel_app::native_services;

daxo::Error text_error(TextId id) { return daxo::make_error_owned(std::string(ui_text(id))); }

// The code points of UTF-8 text; none for ill-formed text.
std::optional<std::vector<UChar32>> code_points(std::string_view text) {
  std::vector<UChar32> out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) return std::nullopt;
    out.push_back(c);
  }
  return out;
}

bool white_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; }

// The text without White_Space at either end (byte positions kept exact).
std::string_view trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !white_space(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(s, begin, previous, c);
    if (c < 0 || !white_space(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

constexpr std::array<std::string_view, 12> kReservedHandles = {
    "api",    "root",    "help",     "null",     "admin",     "tovra",
    "system", "support", "identity", "security", "undefined", "administrator"};

RObj edit_request(const PendingEdit& edit) {
  RObj request;
  request.req = edit.api;
  const std::string version = std::to_string(edit.version);
  if (edit.api == kCompletePublicIdentity) {
    request.p3 = {edit.handle.value_or(std::string()), edit.display_name, version, edit.request_uuid};
  } else {
    request.p3 = {edit.display_name, version, edit.request_uuid};
  }
  return request;
}

// Whether a stored edit is the same request as the one asked for now.
bool resumable(const PendingEdit& stored, const SessionCredentials& session, const std::string& display_name,
               const std::optional<std::string>& handle) {
  return stored.user_uuid == session.user_uuid && stored.display_name == display_name &&
         stored.handle == handle && stored.version >= 1 && ids::parse_uuid_text(stored.request_uuid).ok() &&
         stored.api == (handle ? kCompletePublicIdentity : kUpdateDisplayName);
}

}  // namespace

daxo::Result<std::string> validate_display_name(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  const std::optional<std::vector<UChar32>> points = code_points(trimmed);
  if (!points || points->empty() || points->size() > kDisplayNameMaxScalars) return text_error(kDisplayNameRule);
  for (UChar32 c : *points) {
    const std::int8_t category = u_charType(c);
    if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) return text_error(kDisplayNameRule);
  }
  return std::string(trimmed);
}

daxo::Result<std::string> normalize_public_handle(std::string_view text) {
  std::string_view trimmed = trim_white_space(text);
  if (trimmed.starts_with('@')) trimmed.remove_prefix(1);
  std::string handle(trimmed);
  for (char& c : handle)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  bool valid = handle.size() >= 3 && handle.size() <= 30 && handle[0] >= 'a' && handle[0] <= 'z';
  for (char c : handle) valid = valid && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
  if (!valid) return text_error(kHandleRule);
  for (std::string_view reserved : kReservedHandles)
    if (handle == reserved) return text_error(kHandleUnavailable);
  return handle;
}

daxo::Result<std::int64_t> read_identity_version(std::string_view text) {
  if (text.empty()) return daxo::make_error_static("cannot parse integer from empty string");
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') negative = text[i++] == '-';
  if (i == text.size()) return daxo::make_error_static("invalid digit found in string");
  for (std::size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return daxo::make_error_static("invalid digit found in string");
  // Accumulated as a negative number, so the smallest value fits.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = text[i] - '0';
    if (value < (kMin + digit) / 10)
      return daxo::make_error_static(negative ? "number too small to fit in target type"
                                              : "number too large to fit in target type");
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == kMin) return daxo::make_error_static("number too large to fit in target type");
    value = -value;
  }
  return value;
}

daxo::Result<PublicIdentity> read_public_identity_reply(const RObj& reply, std::string_view operation,
                                                        std::string_view user_uuid) {
  if (reply.p1 == "Fail") return daxo::make_error_owned("Identity: " + reply.p2);
  if (reply.req != operation || reply.p1 != "Success" || reply.p3.size() != 5 || reply.p3[0] != user_uuid)
    return daxo::make_error_static(kInvalidIdentityResponse.data());
  daxo::Result<std::int64_t> version = read_identity_version(reply.p3[3]);
  DAXO_TRY_STATUS(version);
  const std::string& state = reply.p3[4];
  const bool complete = state == "complete";
  if (complete) {
    if (reply.p3[1].empty() || trim_white_space(reply.p3[2]).empty())
      return daxo::make_error_static(kInvalidIdentityState.data());
  } else if (state != "pending_public_identity") {
    return daxo::make_error_static(kInvalidIdentityState.data());
  }
  if (*version < 1) return daxo::make_error_static(kInvalidIdentityVersion.data());
  return PublicIdentity{std::string(user_uuid), reply.p3[1], reply.p3[2], *version, complete};
}

std::string new_request_uuid() {
  const auto now = daxo::wall_clock_ms();
  daxo::Result<std::string> id = ids::new_uuid_v7_text(static_cast<std::uint64_t>(now));
  return id.ok() ? std::move(id).value() : std::string();
}

std::string pending_edit_key(std::string_view user_uuid) {
  return std::string(kPendingEditKeyPrefix) + std::string(user_uuid);
}

std::string encode_pending_edit(const PendingEdit& edit) {
  std::string out = "{\"user_uuid\":";
  json::write_json_string(out, edit.user_uuid);
  out += ",\"api\":";
  json::write_json_string(out, edit.api);
  out += ",\"display_name\":";
  json::write_json_string(out, edit.display_name);
  out += ",\"handle\":";
  if (edit.handle) {
    json::write_json_string(out, *edit.handle);
  } else {
    out += "null";
  }
  out += ",\"version\":";
  json::write_json_i64(out, edit.version);
  out += ",\"request_uuid\":";
  json::write_json_string(out, edit.request_uuid);
  out += "}";
  return out;
}

daxo::Result<PendingEdit> decode_pending_edit(std::string_view text) {
  static constexpr json::FieldSpec kFields[] = {{"user_uuid", true},    {"api", true},     {"display_name", true},
                                                {"handle", false},      {"version", true}, {"request_uuid", true}};
  json::JsonReader reader(text);
  PendingEdit edit;
  auto string_field = [&](std::string& out) -> daxo::Status {
    if (reader.peek() != json::TokenKind::String) return reader.type_error("a string");
    return reader.read_string(out);
  };
  daxo::Status st = json::read_object_fields(reader, kFields, [&](std::size_t index) -> daxo::Status {
    switch (index) {
      case 0: return string_field(edit.user_uuid);
      case 1: return string_field(edit.api);
      case 2: return string_field(edit.display_name);
      case 3: {
        if (reader.peek() == json::TokenKind::Null) {
          edit.handle.reset();
          return reader.read_null();
        }
        std::string handle;
        if (daxo::Status s = string_field(handle); !s.ok()) return s;
        edit.handle = std::move(handle);
        return daxo::ok_status();
      }
      case 4: {
        if (reader.peek() != json::TokenKind::Number) return reader.type_error("an integer");
        daxo::Result<std::int64_t> v = reader.read_i64();
        DAXO_TRY_STATUS(v);
        edit.version = *v;
        return daxo::ok_status();
      }
      default: return string_field(edit.request_uuid);
    }
  });
  DAXO_TRY_STATUS(st);
  if (daxo::Status end = reader.expect_end(); !end.ok()) return end.error();
  return edit;
}

Task<daxo::Result<PublicIdentity>> get_public_identity(SessionCredentials session) {
  const std::string user = session.user_uuid;
  RObj request;
  std::string operation(kGetPublicIdentity);
  daxo::Result<RObj> reply = co_await native_auth_recover(std::move(request), std::move(session), operation);
  DAXO_CO_TRY_STATUS(reply);
  co_return read_public_identity_reply(*reply, kGetPublicIdentity, user);
}

Task<daxo::Result<PublicIdentity>> submit_public_identity_edit(std::string display_name_text,
                                                               std::optional<std::string> handle_text,
                                                               SessionCredentials session, PublicIdentity baseline) {
  // 1-2. The two text rules.
  daxo::Result<std::string> display_name = validate_display_name(display_name_text);
  DAXO_CO_TRY_STATUS(display_name);
  std::optional<std::string> handle;
  if (handle_text) {
    daxo::Result<std::string> normalized = normalize_public_handle(*handle_text);
    DAXO_CO_TRY_STATUS(normalized);
    handle = std::move(normalized).value();
  }
  // 3-4. The account and the storage.
  if (baseline.user_uuid != session.user_uuid) co_return text_error(kAccountChangedReopen);
  std::shared_ptr<const ns::NativeServices> services = native_services();
  if (!services || !services->secure_storage) co_return daxo::make_error_static("Secure storage is unavailable");
  ns::SecureStorage& storage = *services->secure_storage;
  const std::string key = pending_edit_key(session.user_uuid);

  // 5-6. A stored edit of the same request is sent again as it is.
  daxo::Result<std::optional<std::string>> stored = storage.read(key);
  DAXO_CO_TRY_STATUS(stored);
  std::optional<PendingEdit> edit;
  if (stored->has_value()) {
    daxo::Result<PendingEdit> read = decode_pending_edit(**stored);
    if (!read.ok()) {
      // An unreadable edit would fail every later save: it is set aside and
      // this save fails once; the next one starts clean.
      if (daxo::Status aside = ns::set_aside_unreadable_record(storage, key, **stored); !aside.ok())
        co_return aside.error();
      co_return text_error(kUnreadablePendingEdit);
    }
    if (resumable(*read, session, *display_name, handle)) edit = std::move(read).value();
  }

  if (!edit) {
    // 7. The identity as the server holds it now.
    daxo::Result<PublicIdentity> loaded = co_await get_public_identity(session);
    DAXO_CO_TRY_STATUS(loaded);
    // 8. Nothing to send.
    if (loaded->complete && loaded->display_name == *display_name) {
      if (!handle) co_return std::move(loaded).value();
      daxo::Status reconnected = co_await reconnect_services_after_identity_completion(session);
      DAXO_CO_TRY_STATUS(reconnected);
      co_return std::move(loaded).value();
    }
    // 9. The checks against the baseline and the request.
    if (loaded->display_name != baseline.display_name || loaded->handle != baseline.handle)
      co_return text_error(kPublicDetailsChangedElsewhere);
    if (loaded->complete && handle) co_return text_error(kHandleAlreadySet);
    if (!loaded->complete && !handle) co_return text_error(kChooseHandleFirst);
    if (!loaded->complete && handle && !loaded->handle.empty() && loaded->handle != *handle)
      co_return text_error(kHandleCannotChange);
    PendingEdit fresh;
    fresh.user_uuid = session.user_uuid;
    fresh.api = std::string(handle ? kCompletePublicIdentity : kUpdateDisplayName);
    fresh.display_name = *display_name;
    fresh.handle = handle;
    fresh.version = loaded->version;
    fresh.request_uuid = new_request_uuid();
    if (fresh.request_uuid.empty()) co_return daxo::make_error_static("Could not make a request id");
    edit = std::move(fresh);
  }

  // 10. Written before anything is sent.
  if (daxo::Status written = storage.write(key, encode_pending_edit(*edit)); !written.ok()) co_return written.error();

  // 11. The request; a failed call keeps the edit for the next save.
  RObj request = edit_request(*edit);
  const std::string api = edit->api;
  daxo::Result<RObj> reply = co_await native_auth_recover(std::move(request), session, api);
  DAXO_CO_TRY_STATUS(reply);

  // 12. A definite answer removes the edit; a malformed or foreign one keeps it.
  daxo::Result<PublicIdentity> saved = read_public_identity_reply(*reply, api, session.user_uuid);
  if (saved.ok() || reply->p1 == "Fail") (void)storage.remove(key);
  DAXO_CO_TRY_STATUS(saved);
  if (api == kCompletePublicIdentity) {
    daxo::Status reconnected = co_await reconnect_services_after_identity_completion(session);
    if (!reconnected.ok()) co_return identity_completion_refresh_error(reconnected.error());
  }
  co_return std::move(saved).value();
}

}  // namespace daxo_app_shared::zrcore
