// The two records that keep a sign-in across restarts, each one compact JSON
// text in the secure store:
// - `PersistedSession` under "tovracal.session": the identity session itself.
// - `Checkpoint` under "tovracal.identity-checkpoint": how far the sign-in has
//   come, with the refresh token and session UUID that let it be resumed.
//
// This file owns both formats: the writers and the readers here agree exactly.
// Writers put the keys in a fixed order with the strict JSON escapes; readers
// take an object (any key order) or an array of the values in key order, and
// nothing but white space after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/zrCore/session_records/client_session_fields.hpp"
#include "quorrel_app/native_services/secure_storage.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_texts/text_id.hpp"

namespace daxo_app_shared::zrcore {

// The application version reported to the identity service and written into
// the stored session; a stored session of another version is not restored.
inline constexpr std::string_view kAppVersion = "2.4.4";
inline constexpr std::string_view kSessionKey = "tovracal.session";
inline constexpr std::string_view kCheckpointKey = "tovracal.identity-checkpoint";

// "Saved sign-in progress could not be read. Sign in to recover your account."
inline constexpr TextId kCheckpointUnreadable{13, 56};
// "Saved sign-in progress requires a compatible app version"
inline constexpr TextId kCheckpointIncompatible{13, 57};
// "Could not save sign-in progress. Retry before leaving the app."
inline constexpr TextId kCheckpointNotSaved{13, 58};
// "The sign-in data saved in your home folder cannot be read"
inline constexpr TextId kSignInStorageUnreadable{13, 87};
// The only checkpoint format version this program reads and writes.
inline constexpr std::uint32_t kCheckpointVersion = 1;

using daxo::quorrel_app::native_services::SecureStorage;

// The stored session: twelve texts.
struct PersistedSession {
  std::string app_version;
  std::string identity_session_uuid;
  std::string primary_login_identifier;
  std::string session_token;
  std::string identity_refresh_token;
  std::string vessa_session_key;
  std::string user_uuid;
  std::string auth_method_json;
  std::string account_state;
  std::string device_json;
  std::string session_json;
  std::string user_meta_json;
  friend bool operator==(const PersistedSession&, const PersistedSession&) = default;
};

// --- Pure record forms ---

std::string_view sign_in_progress_name(SignInProgress progress) noexcept;
// One of the five names, exactly; anything else is a parse error.
daxo::Result<SignInProgress> sign_in_progress_from_name(std::string_view name);

std::string encode_persisted_session(const PersistedSession& session);
// Reads the text only: "primary_login_identifier" and "session_token" are
// required, every other missing key reads as empty, unknown keys are skipped,
// a duplicate key fails. Blank fields are not judged here.
daxo::Result<PersistedSession> decode_persisted_session(std::string_view text);
// A session that counts as present: login identifier, token and user UUID are
// each non-blank after trimming white space.
bool persisted_session_is_usable(const PersistedSession& session);

std::string encode_checkpoint(const Checkpoint& checkpoint);
// Reads the text only (the version is not judged here): every key optional,
// unknown keys skipped; a duplicate key, a wrong type, a number out of range
// (negative, fractional, too large) or an unknown progress name fails.
daxo::Result<Checkpoint> decode_checkpoint(std::string_view text);

// The session the client state would store, or none when it must not be
// stored (login identifier, token or user UUID empty or blank).
std::optional<PersistedSession> persisted_session_from_client(const ClientSessionFields& client);

// What the start-up restore accepts: the running version, an "active" account
// and a usable session.
bool persisted_session_restorable(const PersistedSession& session);
// Whether the checkpoint confirms the stored session: "active" account,
// progress Pending, VerifiedAwaitingServices or Ready, the same user, and
// either the same non-empty identity session UUID or the same refresh token.
bool checkpoint_confirms_session(const Checkpoint& checkpoint, const PersistedSession& session);

// --- On a given store ---

// The stored session, or none for every problem (read failure, no value,
// unreadable text, unusable session); nothing is reported or removed.
std::optional<PersistedSession> read_persisted_session(SecureStorage& storage);
// None when the key is absent; the checkpoint; or an error: "The sign-in
// data saved in your home folder cannot be read" over the storage error (its
// path and system error stay in the cause, out of the user's sentence);
// "Saved sign-in progress could not be read. Sign in to recover your
// account." over the parse error; "Saved sign-in progress requires a
// compatible app version" for a version other than 1.
daxo::Result<std::optional<Checkpoint>> read_checkpoint(SecureStorage& storage);
// Writes the client's session, or removes the stored copy when the session
// must not be stored (staged and committed at once: call it with no state
// lock held). Storage failures are ignored: an unstored session stays usable
// in memory.
void store_persisted_session(SecureStorage& storage, const ClientSessionFields& client);
// "Could not save sign-in progress. Retry before leaving the app." over the
// storage error when the write fails.
daxo::Status store_checkpoint(SecureStorage& storage, const Checkpoint& checkpoint);

// --- Staged writes ---
//
// A record write is staged while the client-state lock is held, so it
// captures the record that matches the client state at that moment (a copy:
// its text is encoded by the commit, after the lock), and it
// takes a ticket from a process-wide counter of its key: tickets follow the
// order of the stagings, which is the order of the client-state changes.
// After the client-state lock is released the caller commits it. A commit
// takes the persistence mutex (never held while a state lock is taken, never
// across an await) and writes only when its ticket is newer than every ticket
// already committed for its key; an older staged write that arrives late is
// skipped and reports success, since a newer state is already on disk. So the
// stored record always ends at the last staged state, whatever order the
// commits run in, and disk I/O never happens under the client-state lock.

enum class StoredRecord : std::uint8_t { Session, Checkpoint };

struct StagedRecordWrite {
  StoredRecord record = StoredRecord::Session;
  // The record to store, encoded as compact JSON by the commit; none
  // (monostate) removes the record.
  std::variant<std::monostate, PersistedSession, Checkpoint> value;
  std::uint64_t ticket = 0;
};

// The client's session, or its removal when the session must not be stored.
StagedRecordWrite stage_persisted_session(const ClientSessionFields& client);
StagedRecordWrite stage_checkpoint(const Checkpoint& checkpoint);
StagedRecordWrite stage_session_removal();
StagedRecordWrite stage_checkpoint_removal();

// Commits on `storage`; call it with no state lock held (a debug build stops
// the program otherwise). A failed checkpoint write fails with "Could not
// save sign-in progress. Retry before leaving the app." over the storage
// error; other failures carry the storage error. A failed commit still counts
// as the latest for its key: an older staged write arriving after it is
// skipped rather than putting back an even older state.
daxo::Status commit_record_write(SecureStorage& storage, StagedRecordWrite write);
// Commits on the installed secure storage. Without native services a
// checkpoint write fails with "Secure storage is unavailable"; a session
// write and any removal do nothing and report success.
daxo::Status commit_record_write(StagedRecordWrite write);

// How many state locks the calling thread holds; the state module installs
// its lock-order checker here so commits can check it in debug builds.
using HeldStateLocksProbe = int (*)() noexcept;
void set_held_state_locks_probe(HeldStateLocksProbe probe) noexcept;

// --- Through the installed native services ---

// As above on the installed secure storage; without native services: none.
std::optional<PersistedSession> persisted_session_from_store();
// Without native services: "Secure storage is unavailable".
daxo::Result<std::optional<Checkpoint>> checkpoint_from_store();
// Stage and commit in one call, for callers that hold no state lock.
// Storage failures are ignored; without native services nothing happens.
void persisted_session_to_json(const ClientSessionFields& client);
// Without native services: "Secure storage is unavailable".
daxo::Status checkpoint_to_json(const Checkpoint& checkpoint);
// Removes "tovracal.session"; errors are ignored; no-op without native services.
void remove_persisted_session();

}  // namespace daxo_app_shared::zrcore
