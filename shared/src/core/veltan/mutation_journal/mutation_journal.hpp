// The calendar change journal: the single entry through which every calendar
// operation is sent (`veltan_send_request`), and the saved change that makes
// event changes safe to repeat.
//
// Seven operations that change events or recurring series are journaled when
// the client carries an edit identity: the change is saved in secure storage
// before it is sent, gets a request identity derived from its content (so a
// repeat carries the same identity), its checked reply is saved after it, and
// a confirmed repeat is answered from the saved reply without a request. While
// a saved change is unconfirmed no other journaled change is sent.
//
// One entry per owner, under "tovracal.veltan-mutation.v1.<owner>". An entry
// that cannot be read (does not parse, names another owner, fails its checks)
// is set aside under its key + ".unreadable" and removed, so it never locks
// the account's calendar changes out; that one call fails with the set-aside
// message.
//
// Also here: the checks of a saved change and of its reply, and the recovery
// the user's review of an unconfirmed change leads to.
//
// Locks: `journal_lock()` (asynchronous, FIFO) serialises every
// read-modify-write of an entry and is held across the round trip; the
// unconfirmed-change notice's mutex is taken only while it is held; the
// client-state lock only to read the session.
#pragma once

#include <array>
#include <cstdint>
#include <variant>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client_task/client_task.hpp"
#include "core/ids/digest.hpp"
#include "core/veltan/request_core/request_core.hpp"
#include "quorrel_async/sync.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::veltan {

inline constexpr std::string_view kJournalKeyPrefix = "tovracal.veltan-mutation.v1.";
inline constexpr std::string_view kEarlierChangeUnconfirmed =
    "An earlier calendar change has an unconfirmed result. Finish or review it before saving another change.";
inline constexpr std::string_view kSavedChangeClosed =
    "This saved change was closed. Reopen the current event before editing.";
inline constexpr std::string_view kSavedChangeSetAside =
    "A saved calendar change could not be read and was set aside. Check the event, then save again.";

// The journal's lock (created on first use).
daxo::async::AsyncMutex& journal_lock();

// Whether `api` is journaled, and where its request identity stands in p3.
std::optional<std::size_t> journaled_operation_key_index(std::string_view api) noexcept;

using ids::sha256_digest;
// Compact JSON writers of the canonical texts.
void json_write_str_array(std::string& out, const std::vector<std::string>& texts);
void json_write_str_rows(std::string& out, const Rows& rows);

// The canonical text of a change (the identity position already emptied).
std::string change_canonical_text(std::string_view owner, std::string_view edit_identity, std::string_view api,
                                  const std::vector<std::string>& fields, const Rows& rows);
struct ChangeIdentity {
  std::string key;           // 64 lower-case hex digits
  std::string request_uuid;  // version 8
};
// The identity of a change; `fields[index]` is ignored (read as empty).
ChangeIdentity derive_change_identity(std::string_view owner, std::string_view edit_identity, std::string_view api,
                                      std::vector<std::string> fields, std::size_t index, const Rows& rows);

// The stored form of an entry, and its reader.
std::string saved_change_json(const Operation& operation);
daxo::Result<Operation> parse_saved_change(std::string_view text);

// ----- checks ---------------------------------------------------------

daxo::Status validate_saved_change(const Operation& operation);
daxo::Status ensure_session_owner(std::string_view owner);
daxo::Status ensure_change_owner(std::string_view owner, std::string_view other_owner);
daxo::Status check_saved_change_reply(const Operation& operation, const RObj& reply);

// ----- the journal ----------------------------------------------------

daxo::Result<std::optional<Operation>> load_saved_change(std::string_view owner);
daxo::Status store_saved_change(std::string_view owner, const Operation& operation);
daxo::async::Task<daxo::Result<RObj>> run_saved_change(VeltanClient client, std::string owner,
                                                       Operation& operation);

// Sends one calendar operation: straight to the request core unless the
// operation is journaled and the client carries an edit identity.
daxo::async::Task<daxo::Result<RObj>> veltan_send_request(VeltanClient client, std::string api,
                                                          std::vector<std::string> p3, Rows p4, Tables p5);

// ----- recovery -------------------------------------------------------

enum class SavedChangeRecoveryMode : std::uint8_t { Retry = 0, KeepCurrentState = 1 };

// The caller's two context values, handed back unchanged: whether to close
// the editor, and the editor's overlay id.
struct RecoveryContext {
  bool close_editor = false;
  std::uint64_t editor_overlay = 0;
  friend bool operator==(const RecoveryContext&, const RecoveryContext&) = default;
};

struct SavedChangeRecoveryInput {
  RecoveryContext context;
  std::string owner;
  zrcore::SessionCredentials session;
  std::optional<std::string> expected_request_uuid;
  SavedChangeRecoveryMode mode = SavedChangeRecoveryMode::Retry;

  SavedChangeRecoveryInput() = default;
  SavedChangeRecoveryInput(RecoveryContext context_, std::string owner_, zrcore::SessionCredentials session_,
                           std::optional<std::string> expected_, SavedChangeRecoveryMode mode_)
      : context(context_), owner(std::move(owner_)), session(std::move(session_)),
        expected_request_uuid(std::move(expected_)), mode(mode_) {}
};

struct SavedChangeRecoveryResult {
  RecoveryContext context;
  std::string owner;
  SavedChangeRecoveryMode mode = SavedChangeRecoveryMode::Retry;
  // The saved change after the job, nothing, or the error's display text.
  std::variant<Operation, std::monostate, std::string> outcome;
};

// The job: the lock, the load, the retry or the close. Its errors are part of
// the result (as display texts), so the job itself never fails.
daxo::async::Task<daxo::Result<SavedChangeRecoveryResult>> saved_change_recovery_task(
    SavedChangeRecoveryInput input);
// Starts the job as a client task in `slot`: its result is stored only under
// the generation it started with, and the UI is woken.
daxo::Status start_saved_change_recovery(const ClientTaskSlotHandle<SavedChangeRecoveryResult>& slot,
                                         std::string status, SavedChangeRecoveryInput input);

std::vector<std::string> saved_change_affected_events(const Operation& operation);
// Marks a confirmed change as applied by the views. Never waits: when the
// journal is busy it does nothing. The storage work runs as a blocking job
// (spawned, not awaited), so the calling (UI) thread never waits on the disk;
// its error is only logged.
void mark_saved_change_observed(std::string owner, std::string request_uuid);
// The same work done on the calling thread; its error is returned.
daxo::Status mark_saved_change_observed_now(std::string_view owner, std::string_view request_uuid);

}  // namespace daxo_app_shared::veltan
