#include "core/zrCore/session_records/session_records.hpp"

#include "quorrel_app/native_services/unreadable_record.hpp"
#include "quorrel_texts/translations.hpp"

#include <array>
#include <atomic>
#include <limits>
#include <mutex>
#include <utility>

#include "core/json/strict_json.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_base/abort.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::zrcore {
namespace {

constexpr std::array<json::FieldSpec, 12> kSessionFields = {{
    {"app_version", false},
    {"identity_session_uuid", false},
    {"primary_login_identifier", true},
    {"session_token", true},
    {"identity_refresh_token", false},
    {"vessa_session_key", false},
    {"user_uuid", false},
    {"auth_method_json", false},
    {"account_state", false},
    {"device_json", false},
    {"session_json", false},
    {"user_meta_json", false},
}};

constexpr std::array<json::FieldSpec, 14> kCheckpointFields = {{
    {"version", false},
    {"email", false},
    {"login_identifier", false},
    {"user_uuid", false},
    {"session_uuid", false},
    {"refresh_token", false},
    {"account_state", false},
    {"account_status", false},
    {"completion_stage", false},
    {"progress", false},
    {"first_name", false},
    {"last_name", false},
    {"last_code_request_ms", false},
    {"verification_event_due", false},
}};

constexpr std::array<std::string_view, 5> kProgressNames = {
    "Pending", "VerifiedAwaitingServices", "Ready", "SignInRequired", "Restricted",
};

// The session's texts in key order, for the writer and the reader alike.
std::array<std::string*, 12> session_slots(PersistedSession& s) {
  return {&s.app_version,   &s.identity_session_uuid,  &s.primary_login_identifier,
          &s.session_token, &s.identity_refresh_token, &s.vessa_session_key,
          &s.user_uuid,     &s.auth_method_json,       &s.account_state,
          &s.device_json,   &s.session_json,           &s.user_meta_json};
}

bool blank(std::string_view text) { return daxo::trim_unicode_whitespace(text).empty(); }

// Appends `"key":` with a leading comma for every member but the first.
void write_key(std::string& out, std::string_view key, bool first) {
  if (!first) out.push_back(',');
  json::write_json_string(out, key);
  out.push_back(':');
}

}  // namespace

std::string_view sign_in_progress_name(SignInProgress progress) noexcept {
  auto index = static_cast<std::size_t>(progress);
  return index < kProgressNames.size() ? kProgressNames[index] : kProgressNames[0];
}

daxo::Result<SignInProgress> sign_in_progress_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kProgressNames.size(); ++i) {
    if (kProgressNames[i] == name) return static_cast<SignInProgress>(i);
  }
  return daxo::make_error_owned("unknown variant `" + std::string(name) +
                                "`, expected one of `Pending`, `VerifiedAwaitingServices`, `Ready`, "
                                "`SignInRequired`, `Restricted`");
}

std::string encode_persisted_session(const PersistedSession& session) {
  PersistedSession copy = session;
  auto slots = session_slots(copy);
  std::string out;
  out.reserve(256);
  out.push_back('{');
  for (std::size_t i = 0; i < slots.size(); ++i) {
    write_key(out, kSessionFields[i].key, i == 0);
    json::write_json_string(out, *slots[i]);
  }
  out.push_back('}');
  return out;
}

daxo::Result<PersistedSession> decode_persisted_session(std::string_view text) {
  json::JsonReader reader(text);
  PersistedSession session;
  auto slots = session_slots(session);
  auto st = json::read_object_or_array_fields(
      reader, kSessionFields, [&](std::size_t index) { return reader.read_string(*slots[index]); });
  if (st) st = reader.expect_end();
  DAXO_TRY_STATUS(st);
  return session;
}

bool persisted_session_is_usable(const PersistedSession& session) {
  return !blank(session.primary_login_identifier) && !blank(session.session_token) &&
         !blank(session.user_uuid);
}

std::string encode_checkpoint(const Checkpoint& c) {
  std::string out;
  out.reserve(256);
  out.push_back('{');
  write_key(out, "version", true);
  json::write_json_u64(out, c.version);
  const std::array<std::pair<std::string_view, const std::string*>, 8> texts = {{
      {"email", &c.email},
      {"login_identifier", &c.login_identifier},
      {"user_uuid", &c.user_uuid},
      {"session_uuid", &c.session_uuid},
      {"refresh_token", &c.refresh_token},
      {"account_state", &c.account_state},
      {"account_status", &c.account_status},
      {"completion_stage", &c.completion_stage},
  }};
  for (const auto& [key, value] : texts) {
    write_key(out, key, false);
    json::write_json_string(out, *value);
  }
  write_key(out, "progress", false);
  json::write_json_string(out, sign_in_progress_name(c.progress));
  write_key(out, "first_name", false);
  json::write_json_string(out, c.first_name);
  write_key(out, "last_name", false);
  json::write_json_string(out, c.last_name);
  write_key(out, "last_code_request_ms", false);
  json::write_json_u64(out, c.last_code_request_ms);
  write_key(out, "verification_event_due", false);
  json::write_json_bool(out, c.verification_event_due);
  out.push_back('}');
  return out;
}

daxo::Result<Checkpoint> decode_checkpoint(std::string_view text) {
  json::JsonReader reader(text);
  Checkpoint c;
  std::string progress;
  auto st =
      json::read_object_or_array_fields(reader, kCheckpointFields, [&](std::size_t index) -> daxo::Status {
        switch (index) {
          case 0: {
            auto value = reader.read_u64();
            DAXO_TRY_STATUS(value);
            if (*value > std::numeric_limits<std::uint32_t>::max()) {
              return reader.error_here("invalid value: integer `" + std::to_string(*value) +
                                       "`, expected u32");
            }
            c.version = static_cast<std::uint32_t>(*value);
            return daxo::ok_status();
          }
          case 1:
            return reader.read_string(c.email);
          case 2:
            return reader.read_string(c.login_identifier);
          case 3:
            return reader.read_string(c.user_uuid);
          case 4:
            return reader.read_string(c.session_uuid);
          case 5:
            return reader.read_string(c.refresh_token);
          case 6:
            return reader.read_string(c.account_state);
          case 7:
            return reader.read_string(c.account_status);
          case 8:
            return reader.read_string(c.completion_stage);
          case 9: {
            if (auto r = reader.read_string(progress); !r) return r;
            auto value = sign_in_progress_from_name(progress);
            if (!value) return reader.error_here(value.error().message());
            c.progress = *value;
            return daxo::ok_status();
          }
          case 10:
            return reader.read_string(c.first_name);
          case 11:
            return reader.read_string(c.last_name);
          case 12: {
            auto value = reader.read_u64();
            DAXO_TRY_STATUS(value);
            c.last_code_request_ms = *value;
            return daxo::ok_status();
          }
          default: {
            auto value = reader.read_bool();
            DAXO_TRY_STATUS(value);
            c.verification_event_due = *value;
            return daxo::ok_status();
          }
        }
      });
  if (st) st = reader.expect_end();
  DAXO_TRY_STATUS(st);
  return c;
}

std::optional<PersistedSession> persisted_session_from_client(const ClientSessionFields& client) {
  if (!session_is_complete(client)) return std::nullopt;
  PersistedSession s;
  s.app_version = std::string(kAppVersion);
  s.identity_session_uuid = client.checkpoint ? client.checkpoint->session_uuid : std::string();
  s.primary_login_identifier = client.primary_login_identifier;
  s.session_token = client.session_token;
  s.identity_refresh_token = client.identity_refresh_token;
  s.vessa_session_key = client.vessa_session_key;
  s.user_uuid = client.user_uuid;
  s.auth_method_json = client.auth_method_json;
  s.account_state = client.account_state;
  s.device_json = client.device_json;
  s.session_json = client.session_json;
  s.user_meta_json = client.user_meta_json;
  if (!persisted_session_is_usable(s)) return std::nullopt;
  return s;
}

bool persisted_session_restorable(const PersistedSession& session) {
  return session.app_version == kAppVersion && session.account_state == "active" &&
         persisted_session_is_usable(session);
}

bool checkpoint_confirms_session(const Checkpoint& checkpoint, const PersistedSession& session) {
  bool progress_ok = checkpoint.progress == SignInProgress::Pending ||
                     checkpoint.progress == SignInProgress::VerifiedAwaitingServices ||
                     checkpoint.progress == SignInProgress::Ready;
  bool same_session =
      (!checkpoint.session_uuid.empty() && checkpoint.session_uuid == session.identity_session_uuid) ||
      checkpoint.refresh_token == session.identity_refresh_token;
  return checkpoint.account_state == "active" && progress_ok && checkpoint.user_uuid == session.user_uuid &&
         same_session;
}

namespace {
void set_aside_if_unchanged(SecureStorage& storage, std::string_view key, const std::string& text);
}  // namespace

std::optional<PersistedSession> read_persisted_session(SecureStorage& storage) {
  auto stored = storage.read(kSessionKey);
  if (!stored || !stored->has_value()) return std::nullopt;
  auto session = decode_persisted_session(**stored);
  if (!session) {
    // Kept aside, never lost; the next sign-in writes afresh.
    set_aside_if_unchanged(storage, kSessionKey, **stored);
    return std::nullopt;
  }
  if (!persisted_session_is_usable(*session)) return std::nullopt;
  return std::move(session).value();
}

daxo::Result<std::optional<Checkpoint>> read_checkpoint(SecureStorage& storage) {
  auto stored = storage.read(kCheckpointKey);
  if (!stored) return daxo::make_error_with_context(std::string(ui_text(kSignInStorageUnreadable)), stored.error());
  if (!stored->has_value()) return std::optional<Checkpoint>();
  auto checkpoint = decode_checkpoint(**stored);
  if (!checkpoint) {
    // Set aside (kept under its side key, never lost): this read fails once
    // with the recovery text and the next start finds no checkpoint. Another
    // version's checkpoint, which parses, stays where it is.
    set_aside_if_unchanged(storage, kCheckpointKey, **stored);
    return daxo::make_error_with_context(std::string(ui_text(kCheckpointUnreadable)), checkpoint.error());
  }
  if (checkpoint->version != kCheckpointVersion) {
    return daxo::make_error_owned(std::string(ui_text(kCheckpointIncompatible)));
  }
  return std::optional<Checkpoint>(std::move(checkpoint).value());
}

// Both direct writers go through a staging of their own, so they are ordered
// with every other write of their key.
void store_persisted_session(SecureStorage& storage, const ClientSessionFields& client) {
  (void)commit_record_write(storage, stage_persisted_session(client));
}

daxo::Status store_checkpoint(SecureStorage& storage, const Checkpoint& checkpoint) {
  return commit_record_write(storage, stage_checkpoint(checkpoint));
}

namespace {

std::shared_ptr<SecureStorage> installed_storage() {
  auto services = native_services();
  if (!services) return nullptr;
  return services->secure_storage;
}

daxo::Error storage_unavailable() { return daxo::make_error_static("Secure storage is unavailable"); }

}  // namespace

std::optional<PersistedSession> persisted_session_from_store() {
  auto storage = installed_storage();
  if (!storage) return std::nullopt;
  return read_persisted_session(*storage);
}

daxo::Result<std::optional<Checkpoint>> checkpoint_from_store() {
  auto storage = installed_storage();
  if (!storage) return storage_unavailable();
  return read_checkpoint(*storage);
}

// ----- staged writes ---------------------------------------------------

namespace {

constexpr std::size_t kRecordCount = 2;

std::size_t record_index(StoredRecord record) noexcept { return static_cast<std::size_t>(record); }

std::string_view record_key(StoredRecord record) noexcept {
  return record == StoredRecord::Checkpoint ? kCheckpointKey : kSessionKey;
}

// Ticket counters, one per key; staging happens under the client-state lock,
// so the counter order is the order of the state changes.
std::array<std::atomic<std::uint64_t>, kRecordCount> g_next_ticket{};

// The persistence mutex: guards the last committed ticket of each key and is
// held for the write itself, so a check and its write are never split by
// another commit. Innermost and separate: no state lock is taken under it.
std::mutex g_persistence_lock;
std::array<std::uint64_t, kRecordCount> g_last_committed{};

std::atomic<HeldStateLocksProbe> g_held_state_locks_probe{nullptr};

// Under the persistence lock, so no staged write of the key lands between
// the check and the removal: a record rewritten since it was read stays.
void set_aside_if_unchanged(SecureStorage& storage, std::string_view key, const std::string& text) {
  std::lock_guard guard(g_persistence_lock);
  auto now = storage.read(key);
  if (!now || !now->has_value() || **now != text) return;
  // A failed side write removes nothing; the read still fails or answers none.
  (void)daxo::quorrel_app::native_services::set_aside_unreadable_record(storage, key, text);
}

StagedRecordWrite stage(StoredRecord record, std::variant<std::monostate, PersistedSession, Checkpoint> value) {
  StagedRecordWrite write;
  write.record = record;
  write.value = std::move(value);
  write.ticket = g_next_ticket[record_index(record)].fetch_add(1, std::memory_order_relaxed) + 1;
  return write;
}

void check_no_state_lock_held() {
#ifndef NDEBUG
  HeldStateLocksProbe probe = g_held_state_locks_probe.load(std::memory_order_acquire);
  if (probe != nullptr && probe() > 0) {
    daxo::abort_with("lock order: a stored record is written while a state lock is held");
  }
#endif
}

}  // namespace

StagedRecordWrite stage_persisted_session(const ClientSessionFields& client) {
  auto session = persisted_session_from_client(client);
  if (!session) return stage(StoredRecord::Session, std::monostate{});
  return stage(StoredRecord::Session, std::move(*session));
}

StagedRecordWrite stage_checkpoint(const Checkpoint& checkpoint) { return stage(StoredRecord::Checkpoint, checkpoint); }

StagedRecordWrite stage_session_removal() { return stage(StoredRecord::Session, std::monostate{}); }

StagedRecordWrite stage_checkpoint_removal() { return stage(StoredRecord::Checkpoint, std::monostate{}); }

void set_held_state_locks_probe(HeldStateLocksProbe probe) noexcept {
  g_held_state_locks_probe.store(probe, std::memory_order_release);
}

daxo::Status commit_record_write(SecureStorage& storage, StagedRecordWrite write) {
  check_no_state_lock_held();
  std::lock_guard guard(g_persistence_lock);
  std::uint64_t& last = g_last_committed[record_index(write.record)];
  // A newer state is already on disk (or its write was attempted): this
  // older one must not replace it.
  if (write.ticket <= last) return daxo::ok_status();
  last = write.ticket;
  const std::string_view key = record_key(write.record);
  if (std::holds_alternative<std::monostate>(write.value)) return storage.remove(key);
  const std::string text = std::holds_alternative<Checkpoint>(write.value)
                               ? encode_checkpoint(std::get<Checkpoint>(write.value))
                               : encode_persisted_session(std::get<PersistedSession>(write.value));
  daxo::Status written = storage.write(key, text);
  if (!written && write.record == StoredRecord::Checkpoint) {
    return daxo::make_error_with_context(std::string(ui_text(kCheckpointNotSaved)), written.error());
  }
  return written;
}

daxo::Status commit_record_write(StagedRecordWrite write) {
  auto storage = installed_storage();
  if (!storage) {
    check_no_state_lock_held();
    if (write.record == StoredRecord::Checkpoint && !std::holds_alternative<std::monostate>(write.value)) {
      return storage_unavailable();
    }
    return daxo::ok_status();
  }
  return commit_record_write(*storage, std::move(write));
}

// ----- one-call forms --------------------------------------------------

void persisted_session_to_json(const ClientSessionFields& client) {
  (void)commit_record_write(stage_persisted_session(client));
}

daxo::Status checkpoint_to_json(const Checkpoint& checkpoint) {
  return commit_record_write(stage_checkpoint(checkpoint));
}

void remove_persisted_session() { (void)commit_record_write(stage_session_removal()); }

}  // namespace daxo_app_shared::zrcore
