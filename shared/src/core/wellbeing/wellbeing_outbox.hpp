// The outbox: the per-user journal of wellbeing mutations that wait for the
// service's answer, in secure storage under
// "tovracal.wellbeing.pending.v1." + the user UUID (compact JSON, keys in
// declared order). Only the first entry is ever sent, so mutations reach the
// service in the order they were recorded; an entry leaves the journal when
// the service reports it applied (or replayed), stays "ready" for the four
// codes that mean "try again", and otherwise goes to "review", where it
// blocks the entries behind it until the user resolves it.
//
// Every run (wellbeing_outbox_flush) holds the user's outbox lock from start
// to end, across the gate call (whose own per-user lock it takes inside):
// outbox lock first, then gate lock. The journal stores requests without
// credentials; each run sends under the caller's credentials, so a new
// sign-in of the same user sends the pending changes under its new session.
// Work is done on a copy of the journal, kept only after a successful write.
// The send precedes the write: a crash between them sends the same operation
// uuid again and the service answers "replayed".
//
// Error texts of a run: "storage" (no native services, or a secure-storage
// read or write failed), "journal" (a UUID is not canonical, the request is
// invalid or collides with a pending one), "219903" (the generation does not
// match), "queue_full" (over 500 entries or 2,097,152 bytes), "connection"
// (the gate failed), "review" (a new change while the head waits for
// review), "pending" (a resolve of an entry that is not in review) and
// "unreadable" (the stored journal could not be read: it was set aside under
// its key + ".unreadable", and the next run starts afresh).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/wellbeing/wellbeing_gate.hpp"
#include "core/wellbeing/wellbeing_outcome.hpp"
#include "core/wellbeing/wellbeing_request.hpp"
#include "quorrel_app/native_services/secure_storage.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_texts/text_id.hpp"

namespace daxo_app_shared::wellbeing {

inline constexpr std::string_view kJournalKeyPrefix = "tovracal.wellbeing.pending.v1.";
inline constexpr std::size_t kMaxPendingEntries = 500;
inline constexpr std::size_t kMaxJournalBytes = 2'097'152;

// "Saved wellbeing changes on this device could not be read. They were set
// aside and will not be sent."
inline constexpr TextId kOutboxUnreadableNotice{13, 560};
// "Changes made before the service replaced your wellbeing data: {count}.
// They were not sent; a copy is kept on this device."
inline constexpr TextId kOutboxSetAsideNotice{13, 561};

enum class PendingState : std::uint8_t { Ready, Review };

struct PendingMutation {
  WellbeingRequest request;
  PendingState state = PendingState::Ready;
  // The six-digit code of the latest answer about this entry; empty before.
  std::string response_code;
  friend bool operator==(const PendingMutation&, const PendingMutation&) = default;
};

struct MutationJournal {
  std::uint32_t schema_version = 1;
  std::string owner_uuid;
  // The data generation every pending request was prepared against.
  std::string generation;
  std::vector<PendingMutation> pending;  // oldest first
  std::string last_write_receipt;
  friend bool operator==(const MutationJournal&, const MutationJournal&) = default;
};

enum class ResolveChoice : std::uint8_t { Discard, SendAgain };

struct OutboxCommand {
  enum class Kind : std::uint8_t { Load, Enqueue, Flush, Resolve, SetAside };
  Kind kind = Kind::Load;
  WellbeingRequest request;    // Enqueue
  std::string operation_uuid;  // Resolve
  ResolveChoice choice = ResolveChoice::Discard;

  OutboxCommand() = default;
  static OutboxCommand load() { return OutboxCommand(Kind::Load); }
  static OutboxCommand enqueue(WellbeingRequest request);
  static OutboxCommand flush() { return OutboxCommand(Kind::Flush); }
  static OutboxCommand resolve(std::string operation_uuid, ResolveChoice choice);
  static OutboxCommand set_aside() { return OutboxCommand(Kind::SetAside); }

 private:
  explicit OutboxCommand(Kind k) : kind(k) {}
};

// Changes kept aside by a SetAside run (kOutboxSetAsideNotice).
struct OutboxNotice {
  std::size_t set_aside_count = 0;
  friend bool operator==(const OutboxNotice&, const OutboxNotice&) = default;
};

struct OutboxOutcome {
  // Absent only after Load when nothing is stored.
  std::optional<MutationJournal> journal;
  // The gate's reply when the run sent a mutation and saved its result.
  std::optional<WellbeingGateReply> reply;
  // The operation uuid of a sent "VAPI_PutWellbeingHabitLog" that a
  // "Success" reply reports applied or replayed.
  std::optional<std::string> applied_log_operation;
  std::optional<OutboxNotice> notice;
};

using OutboxResult = Outcome<OutboxOutcome, std::string>;

// One run of the outbox for the user of `credentials`. `generation` is the
// caller's cache generation (ignored by Load and Resolve).
daxo::async::Task<OutboxResult> wellbeing_outbox_flush(zrcore::SessionCredentials credentials,
                                                       std::string generation, OutboxCommand command);

// Why no new mutation may be prepared against `cache_generation`: "review"
// when the first pending entry is in review, "219903" when pending entries
// carry another generation; none otherwise.
std::optional<std::string> journal_blocks_mutations(const MutationJournal& journal,
                                                    std::string_view cache_generation);

std::string mutation_journal_key(std::string_view owner_uuid);
// The side key of the pending changes of an earlier data generation.
std::string mutation_journal_set_aside_key(std::string_view owner_uuid, std::string_view generation);

// The journal's compact JSON text.
std::string write_mutation_journal_text(const MutationJournal& journal);
// A stored text read for `owner_uuid` with every check of a stored journal
// (schema 1, the owner, a canonical generation, at most 500 entries, each
// request valid for the journal's generation, no uuid seen twice, at most
// 2,097,152 bytes); any breach is an error without detail that matters.
daxo::Result<MutationJournal> parse_mutation_journal_text(std::string_view text, std::string_view owner_uuid);

// What reading a user's stored journal found.
struct StoredJournal {
  enum class Kind : std::uint8_t { Nothing, Found, Unreadable };
  Kind kind = Kind::Nothing;
  MutationJournal journal;  // Found
  std::string text;         // Found and Unreadable: the stored value
};
// A read error is "storage"; an owner that is not canonical is "journal".
Outcome<StoredJournal, std::string> parse_mutation_journal_json(
    daxo::quorrel_app::native_services::SecureStorage& storage, std::string_view owner_uuid);
// Writes `journal` for `owner_uuid`: "queue_full" over 500 entries or
// 2,097,152 bytes (nothing written), "storage" when the write fails.
std::optional<std::string> write_mutation_journal_json(daxo::quorrel_app::native_services::SecureStorage& storage,
                                                       std::string_view owner_uuid, const MutationJournal& journal);

}  // namespace daxo_app_shared::wellbeing
