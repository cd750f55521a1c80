/*
 * Keeps each user's unsent changes as a journal in secure storage and sends them one at a time,
 * oldest first. wellbeing_outbox_flush takes the user's lock and run_locked then reads the journal
 * and carries out one command on it. A flush sends the head, and apply_reply removes it, leaves it
 * ready for another try or puts it in review, where it holds up the queue until a resolve command.
 * A changed journal is stored before the new one is returned, so a success never reports a change
 * that storage lacks.
 */
#include "core/wellbeing/wellbeing_outbox.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_app/native_services/unreadable_record.hpp"
#include "quorrel_async/sync.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::wellbeing {

namespace ns = daxo::quorrel_app::native_services;

namespace {

using json::FieldSpec;
using json::FieldType;
using json::JsonReader;

constexpr std::string_view kStorage = "storage";
constexpr std::string_view kJournal = "journal";
constexpr std::string_view kGenerationMismatch = "219903";
constexpr std::string_view kQueueFull = "queue_full";
constexpr std::string_view kConnection = "connection";
constexpr std::string_view kReview = "review";
constexpr std::string_view kPending = "pending";
constexpr std::string_view kUnreadable = "unreadable";

// Codes after which the head stays ready to be sent again.
constexpr std::string_view kRetryCodes[] = {"219907", "219909", "210138", "210183"};

OutboxResult fail(std::string_view text) { return std::string(text); }

// ----- per-user outbox locks --------------------------------------------

struct OutboxLocks {
  // Guards the map alone and is held just for a lookup. The per-user mutex is the one held across
  // waits.
  std::mutex lock;
  // Weak pointers let a mutex end with its last user, so the map itself keeps none alive.
  std::map<std::string, std::weak_ptr<daxo::async::AsyncMutex>, std::less<>> users;
};

OutboxLocks& outbox_locks() {
  // Never freed, so the locks stay usable while other static objects are destroyed at exit.
  static OutboxLocks* locks = new OutboxLocks();
  return *locks;
}

std::shared_ptr<daxo::async::AsyncMutex> outbox_lock_for(const std::string& owner) {
  OutboxLocks& locks = outbox_locks();
  std::lock_guard guard(locks.lock);
  // Dropping dead entries on every call keeps the map from growing with each user ever seen.
  std::erase_if(locks.users, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<daxo::async::AsyncMutex>& slot = locks.users[owner];
  std::shared_ptr<daxo::async::AsyncMutex> mutex = slot.lock();
  // A null pointer here means that nobody holds or awaits this user's mutex, so a new one can't
  // split the users of an old one.
  if (!mutex) {
    mutex = std::make_shared<daxo::async::AsyncMutex>();
    slot = mutex;
  }
  return mutex;
}

// ----- JSON form ----------------------------------------------------------

std::string_view state_text(PendingState state) { return state == PendingState::Ready ? "ready" : "review"; }

void write_entry(std::string& out, const PendingMutation& entry) {
  out += "{\"request\":";
  write_wellbeing_request_json(out, entry.request);
  out += ",\"state\":";
  json::write_json_string(out, state_text(entry.state));
  out += ",\"response_code\":";
  json::write_json_string(out, entry.response_code);
  out += '}';
}

daxo::Status read_entry(JsonReader& reader, PendingMutation& out) {
  static constexpr FieldSpec kFields[] = {{"request", true, FieldType::Object},
                                          {"state", true, FieldType::String},
                                          {"response_code", true, FieldType::String}};
  // The number passed in is the field's place in kFields: 0 the request, 1 the state, 2 the
  // response code. Changing the order of the table means changing these tests too.
  return json::read_object_fields(reader, kFields, [&](std::size_t i) -> daxo::Status {
    if (i == 0) return read_wellbeing_request_json(reader, out.request);
    if (i == 2) return reader.read_string(out.response_code);
    std::string state;
    if (auto st = reader.read_string(state); !st) return st;
    if (state == "ready") {
      out.state = PendingState::Ready;
    } else if (state == "review") {
      out.state = PendingState::Review;
    } else {
      // An unknown state fails the whole journal, which the caller then treats as unreadable, and
      // no state is assumed for the entry.
      return reader.error_here("unknown entry state");
    }
    return daxo::ok_status();
  });
}

// Two requests count as the same change when these texts are equal.
std::string request_json(const WellbeingRequest& request) {
  std::string out;
  write_wellbeing_request_json(out, request);
  return out;
}

// The operation uuid and batch item uuids of a request.
std::vector<std::string_view> uuids_of(const WellbeingRequest& request) {
  // The views point into the request, so it must outlive them and must not change while they are
  // used.
  std::vector<std::string_view> out;
  out.reserve(request.batch.size() + 1);
  out.push_back(request.operation_uuid);
  for (const auto& item : request.batch) out.push_back(item.first);
  return out;
}

MutationJournal fresh_journal(const std::string& owner, const std::string& generation) {
  MutationJournal journal;
  journal.owner_uuid = owner;
  journal.generation = generation;
  return journal;
}

// Reads the user's journal for a run. An unreadable value is set aside (kept
// under its side key, the journal key removed) and the run fails
// "unreadable", so the next run starts afresh instead of failing for good.
Outcome<StoredJournal, std::string> read_for_run(ns::SecureStorage& storage, const std::string& owner) {
  Outcome<StoredJournal, std::string> read = parse_mutation_journal_json(storage, owner);
  // A storage error, a missing journal and a readable one all go back as they are. After this line
  // the callers meet only Nothing and Found.
  if (!read || read->kind != StoredJournal::Kind::Unreadable) return read;
  if (!ns::set_aside_unreadable_record(storage, mutation_journal_key(owner), read->text).ok()) {
    return std::string(kStorage);
  }
  return std::string(kUnreadable);
}

OutboxResult outcome_with(MutationJournal journal) {
  OutboxOutcome out;
  out.journal = std::move(journal);
  return out;
}

// ----- the commands ------------------------------------------------------

OutboxResult run_resolve(ns::SecureStorage& storage, const std::string& owner, const OutboxCommand& command) {
  auto read = read_for_run(storage, owner);
  if (!read) return read.error();
  // Unlike the other commands, a missing journal is an error here, because there is no entry to
  // decide about.
  if (read->kind != StoredJournal::Kind::Found) return fail(kJournal);
  MutationJournal journal = std::move(read->journal);
  auto it = std::find_if(journal.pending.begin(), journal.pending.end(), [&](const PendingMutation& entry) {
    return entry.request.operation_uuid == command.operation_uuid;
  });
  if (it == journal.pending.end()) return fail(kJournal);
  // A ready entry may not be discarded or released, since only a reply puts an entry up for a
  // decision.
  if (it->state != PendingState::Review) return fail(kPending);
  if (command.choice == ResolveChoice::Discard) {
    journal.pending.erase(it);
  } else {
    // The entry keeps its place and its last response code, and a later flush can send it once it
    // is the head.
    it->state = PendingState::Ready;
  }
  if (auto error = write_mutation_journal_json(storage, owner, journal)) return *error;
  return outcome_with(std::move(journal));
}

// Makes room for a new generation. A journal of the same generation comes back untouched, and one
// of another generation is replaced by an empty one.
OutboxResult run_set_aside(ns::SecureStorage& storage, const std::string& owner, const std::string& generation,
                           StoredJournal stored) {
  if (stored.kind == StoredJournal::Kind::Nothing) return outcome_with(fresh_journal(owner, generation));
  MutationJournal& journal = stored.journal;
  if (journal.generation == generation) return outcome_with(std::move(journal));
  const std::size_t count = journal.pending.size();
  if (count > 0) {
    // The stored text itself, byte for byte: requests are never re-stamped.
    if (!storage.write(mutation_journal_set_aside_key(owner, journal.generation), stored.text).ok()) {
      return fail(kStorage);
    }
  }
  MutationJournal fresh = fresh_journal(owner, generation);
  if (auto error = write_mutation_journal_json(storage, owner, fresh)) return *error;
  OutboxOutcome out;
  out.journal = std::move(fresh);
  // Three pending entries give a notice of 3. An empty journal is replaced without a copy or a
  // notice.
  if (count > 0) out.notice = OutboxNotice{count};
  return out;
}

// Adds a request at the end of the queue without sending it; sending takes a separate flush.
OutboxResult run_enqueue(ns::SecureStorage& storage, const std::string& owner, MutationJournal journal,
                         const WellbeingRequest& request) {
  switch (wellbeing_pending_request_check(journal.generation, request)) {
    case PendingRequestCheck::GenerationMismatch:
      return fail(kGenerationMismatch);
    case PendingRequestCheck::Invalid:
      return fail(kJournal);
    case PendingRequestCheck::Ok:
      break;
  }
  // This runs before the test for review, so repeating a submit that is already queued succeeds
  // even while the head is blocked. The same uuid with other contents is refused.
  for (const PendingMutation& entry : journal.pending) {
    if (entry.request.operation_uuid != request.operation_uuid) continue;
    // A repeated submit of the same change succeeds and changes nothing.
    if (request_json(entry.request) == request_json(request)) return outcome_with(std::move(journal));
    return fail(kJournal);
  }
  if (!journal.pending.empty() && journal.pending.front().state == PendingState::Review) return fail(kReview);
  // A uuid may stand for one change only, whether as an operation or as a batch item, because
  // replies are matched to entries by uuid. The views point into journal.pending, which stays
  // unchanged below.
  std::set<std::string_view> taken;
  for (const PendingMutation& entry : journal.pending) {
    for (std::string_view uuid : uuids_of(entry.request)) taken.insert(uuid);
  }
  for (std::string_view uuid : uuids_of(request)) {
    if (taken.count(uuid) != 0) return fail(kJournal);
  }
  MutationJournal next = journal;
  next.pending.push_back(PendingMutation{request, PendingState::Ready, {}});
  // A full queue shows up here: the write refuses a journal over the entry or size limit, and the
  // stored one stays as it was.
  if (auto error = write_mutation_journal_json(storage, owner, next)) return *error;
  return outcome_with(std::move(next));
}

// The journal after the reply to its head, or an error text.
Outcome<MutationJournal, std::string> apply_reply(MutationJournal next, const std::string& operation_uuid,
                                                  const WellbeingGateReply& reply) {
  // The entry is looked up by its uuid. The journal came in by value, so every error return leaves
  // the caller's copy as it was.
  auto it = std::find_if(next.pending.begin(), next.pending.end(), [&](const PendingMutation& entry) {
    return entry.request.operation_uuid == operation_uuid;
  });
  if (it == next.pending.end()) return std::string(kJournal);
  bool removed = false;
  if (reply.response) {
    const WellbeingResponse& response = *reply.response;
    // Tested before any change, so a reply from another generation can neither remove an entry nor
    // replace the receipt.
    if (response.generation != next.generation) return std::string(kGenerationMismatch);
    // The receipt is kept even when the entry stays, and an empty one doesn't wipe the last known
    // receipt.
    if (!response.receipt.empty()) next.last_write_receipt = response.receipt;
    auto done = [&](std::string_view uuid) {
      for (const WellbeingMutationResult& result : response.results) {
        if (result.operation_uuid == uuid && result.done()) return true;
      }
      // A uuid that the results don't mention counts as not done, so silence never removes a
      // change.
      return false;
    };
    auto& batch = it->request.batch;
    if (!batch.empty()) {
      // Finished items leave the batch and the rest stay for a later send. With two of three items
      // done, the entry remains with one, and it goes only when none is left.
      std::erase_if(batch, [&](const auto& item) { return done(item.first); });
      removed = batch.empty();
    } else {
      removed = done(operation_uuid);
    }
  }
  if (removed) {
    next.pending.erase(it);
    return next;
  }
  bool retry = false;
  for (std::string_view code : kRetryCodes) retry = retry || reply.code == code;
  // Without a full success, the reply's own code decides the state. Any code outside the retry
  // list, a success code included, puts the entry in review.
  it->state = retry ? PendingState::Ready : PendingState::Review;
  it->response_code = reply.code;
  if (reply.response) {
    for (const WellbeingMutationResult& result : reply.response->results) {
      // The first unfinished result that belongs to this entry gives a more exact code than the
      // reply as a whole. It replaces the code only and leaves the state chosen above.
      if (result.done()) continue;
      bool ours = result.operation_uuid == operation_uuid;
      for (const auto& item : it->request.batch) ours = ours || result.operation_uuid == item.first;
      if (ours) {
        it->response_code = result.code;
        break;
      }
    }
  }
  return next;
}

daxo::async::Task<OutboxResult> run_flush(std::shared_ptr<ns::SecureStorage> storage, std::string owner,
                                          const zrcore::SessionCredentials& credentials, MutationJournal journal) {
  // A head in review stops the queue even if later entries are ready, which keeps the changes in
  // order. Both cases return the journal without a reply.
  if (journal.pending.empty() || journal.pending.front().state == PendingState::Review) {
    co_return outcome_with(std::move(journal));
  }
  // A copy is sent. The latest receipt goes into that copy alone, so the queued request stays as
  // it was submitted.
  WellbeingRequest sent = journal.pending.front().request;
  if (!journal.last_write_receipt.empty()) sent.write_receipt = journal.last_write_receipt;
  // Both texts are taken before the request is moved into the gate.
  const std::string operation_uuid = sent.operation_uuid;
  const std::string api = sent.api;
  zrcore::SessionCredentials session = credentials;
  WellbeingGateOutcome gate = co_await wellbeing_request_gate_send(std::move(session), std::move(sent));
  // Nothing is written, so the head stays ready and the next flush sends it under the same
  // operation uuid.
  if (!gate) co_return fail(kConnection);
  auto next = apply_reply(journal, operation_uuid, *gate);
  if (!next) co_return next.error();
  // If this write fails, storage still holds the head from before the reply, and a later flush
  // sends it again.
  if (auto error = write_mutation_journal_json(*storage, owner, *next)) co_return *error;
  OutboxOutcome out;
  out.journal = std::move(next).value();
  // Names the operation only for a log entry that its own result reports as done; the success of
  // the reply as a whole is not enough.
  if (api == "VAPI_PutWellbeingHabitLog" && gate->success && gate->response) {
    for (const WellbeingMutationResult& result : gate->response->results) {
      if (result.operation_uuid == operation_uuid && result.done()) {
        out.applied_log_operation = operation_uuid;
        break;
      }
    }
  }
  // Moved last, since the loop above still reads the reply.
  out.reply = std::move(gate).value();
  co_return out;
}

// Runs one command with the user's lock already held. The commands differ in what they need, so
// each leaves as soon as its own conditions are met, and the generation is compared only for
// enqueue and flush.
daxo::async::Task<OutboxResult> run_locked(std::shared_ptr<ns::SecureStorage> storage, std::string owner,
                                           const zrcore::SessionCredentials& credentials, std::string generation,
                                           const OutboxCommand& command) {
  using Kind = OutboxCommand::Kind;
  if (command.kind == Kind::Load) {
    auto read = read_for_run(*storage, owner);
    if (!read) co_return read.error();
    OutboxOutcome out;
    // The stored journal is returned whatever its generation; with none stored, the outcome keeps
    // its default journal.
    if (read->kind == StoredJournal::Kind::Found) out.journal = std::move(read->journal);
    co_return out;
  }
  if (command.kind == Kind::Resolve) {
    if (!is_canonical_uuid(owner)) co_return fail(kJournal);
    co_return run_resolve(*storage, owner, command);
  }
  if (!is_canonical_uuid(owner) || !is_canonical_uuid(generation)) co_return fail(kJournal);
  auto read = read_for_run(*storage, owner);
  if (!read) co_return read.error();
  // Has to come before the comparison of generations below, because a mismatch is the very case it
  // settles.
  if (command.kind == Kind::SetAside) co_return run_set_aside(*storage, owner, generation, std::move(read).value());
  MutationJournal journal = read->kind == StoredJournal::Kind::Found ? std::move(read->journal)
                                                                     : fresh_journal(owner, generation);
  // A journal with nothing pending belongs to no generation yet.
  if (journal.pending.empty() && journal.generation != generation) journal = fresh_journal(owner, generation);
  // Here the journal still has entries from another generation. They must be set aside first, as
  // they can't be sent or added to under this one.
  if (journal.generation != generation) co_return fail(kGenerationMismatch);
  if (command.kind == Kind::Enqueue) co_return run_enqueue(*storage, owner, std::move(journal), command.request);
  co_return co_await run_flush(std::move(storage), std::move(owner), credentials, std::move(journal));
}

}  // namespace

OutboxCommand OutboxCommand::enqueue(WellbeingRequest request) {
  OutboxCommand command(Kind::Enqueue);
  command.request = std::move(request);
  return command;
}

// The uuid names the entry to decide about, and the choice is used for this kind of command alone.
OutboxCommand OutboxCommand::resolve(std::string operation_uuid, ResolveChoice choice) {
  OutboxCommand command(Kind::Resolve);
  command.operation_uuid = std::move(operation_uuid);
  command.choice = choice;
  return command;
}

// Tells whether new changes must wait, and why. An empty journal never blocks, even under another
// generation, which agrees with how run_locked replaces such a journal. Review is reported before
// a mismatch when both apply.
std::optional<std::string> journal_blocks_mutations(const MutationJournal& journal,
                                                    std::string_view cache_generation) {
  if (journal.pending.empty()) return std::nullopt;
  if (journal.pending.front().state == PendingState::Review) return std::string(kReview);
  if (journal.generation != cache_generation) return std::string(kGenerationMismatch);
  return std::nullopt;
}

std::string mutation_journal_key(std::string_view owner_uuid) {
  std::string key(kJournalKeyPrefix);
  key += owner_uuid;
  return key;
}

// The generation is part of the key, so journals set aside from different generations don't
// overwrite each other.
std::string mutation_journal_set_aside_key(std::string_view owner_uuid, std::string_view generation) {
  std::string key = mutation_journal_key(owner_uuid);
  key += ".set-aside.";
  key += generation;
  return key;
}

// The key names must match the table in parse_mutation_journal_text, which reads this text back.
std::string write_mutation_journal_text(const MutationJournal& journal) {
  std::string out = "{\"schema_version\":";
  json::write_json_u64(out, journal.schema_version);
  out += ",\"owner_uuid\":";
  json::write_json_string(out, journal.owner_uuid);
  out += ",\"generation\":";
  json::write_json_string(out, journal.generation);
  out += ",\"pending\":[";
  for (std::size_t i = 0; i < journal.pending.size(); ++i) {
    if (i > 0) out += ',';
    write_entry(out, journal.pending[i]);
  }
  out += "],\"last_write_receipt\":";
  json::write_json_string(out, journal.last_write_receipt);
  out += '}';
  return out;
}

// Reads the text and then checks what the form alone can't show: the schema, the owner, the
// generation, each request and the uuids across entries. One bad entry fails the whole journal.
daxo::Result<MutationJournal> parse_mutation_journal_text(std::string_view text, std::string_view owner_uuid) {
  // The writer keeps to the same limit, so a journal that could be stored is never too large to
  // read.
  if (text.size() > kMaxJournalBytes) return daxo::make_error_static("journal too large");
  static constexpr FieldSpec kFields[] = {
      {"schema_version", true, FieldType::Integer}, {"owner_uuid", true, FieldType::String},
      {"generation", true, FieldType::String},      {"pending", true, FieldType::Array},
      {"last_write_receipt", false, FieldType::String},
  };
  JsonReader reader(text);
  MutationJournal journal;
  std::uint64_t schema = 0;
  auto st = json::read_object_fields(reader, kFields, [&](std::size_t i) -> daxo::Status {
    switch (i) {
      case 0: {
        auto value = reader.read_u64();
        DAXO_TRY_STATUS(value);
        schema = *value;
        return daxo::ok_status();
      }
      case 1:
        return reader.read_string(journal.owner_uuid);
      case 2:
        return reader.read_string(journal.generation);
      case 3: {
        if (auto begun = reader.begin_array(); !begun) return begun;
        while (true) {
          auto more = reader.has_next_element();
          DAXO_TRY_STATUS(more);
          if (!*more) return daxo::ok_status();
          // Tested before an entry is read, so exactly kMaxPendingEntries are accepted and one
          // more fails.
          if (journal.pending.size() == kMaxPendingEntries) return reader.error_here("too many entries");
          PendingMutation entry;
          if (auto read = read_entry(reader, entry); !read) return read;
          journal.pending.push_back(std::move(entry));
        }
      }
      default:
        // The one optional field: a journal without it keeps an empty receipt, and a flush then
        // sends the request's own.
        return reader.read_string(journal.last_write_receipt);
    }
  });
  DAXO_TRY_STATUS(st);
  // Text after the closing brace makes the journal invalid.
  if (auto end = reader.expect_end(); !end) return end.error();
  if (schema != 1) return daxo::make_error_static("unknown journal schema");
  if (journal.owner_uuid != owner_uuid) return daxo::make_error_static("journal of another owner");
  if (!is_canonical_uuid(journal.generation)) return daxo::make_error_static("journal generation not canonical");
  // One set for all entries keeps the rule that run_enqueue relies on: a uuid occurs once in the
  // whole queue, as an operation or as a batch item.
  std::set<std::string_view> seen;
  for (const PendingMutation& entry : journal.pending) {
    if (wellbeing_pending_request_check(journal.generation, entry.request) != PendingRequestCheck::Ok) {
      return daxo::make_error_static("journal entry not valid");
    }
    for (std::string_view uuid : uuids_of(entry.request)) {
      if (!seen.insert(uuid).second) return daxo::make_error_static("journal uuid repeated");
    }
  }
  return journal;
}

// An error text means that storage or the owner's uuid failed. A value that was read but can't be
// parsed is no error here: it comes back as Unreadable, and read_for_run decides what becomes of
// it.
Outcome<StoredJournal, std::string> parse_mutation_journal_json(ns::SecureStorage& storage,
                                                                std::string_view owner_uuid) {
  if (!is_canonical_uuid(owner_uuid)) return std::string(kJournal);
  auto stored = storage.read(mutation_journal_key(owner_uuid));
  if (!stored.ok()) return std::string(kStorage);
  StoredJournal out;
  if (!stored->has_value()) return out;
  // The text is kept beside the parsed journal because setting aside needs the exact stored bytes.
  out.text = std::move(**stored);
  auto journal = parse_mutation_journal_text(out.text, owner_uuid);
  if (!journal.ok()) {
    out.kind = StoredJournal::Kind::Unreadable;
    return out;
  }
  out.kind = StoredJournal::Kind::Found;
  out.journal = std::move(journal).value();
  return out;
}

// Gives nothing on success and an error text otherwise. Both limits are tested before storage is
// touched, so "queue_full" leaves the old journal in place.
std::optional<std::string> write_mutation_journal_json(ns::SecureStorage& storage, std::string_view owner_uuid,
                                                       const MutationJournal& journal) {
  if (journal.pending.size() > kMaxPendingEntries) return std::string(kQueueFull);
  const std::string text = write_mutation_journal_text(journal);
  if (text.size() > kMaxJournalBytes) return std::string(kQueueFull);
  if (!storage.write(mutation_journal_key(owner_uuid), text).ok()) return std::string(kStorage);
  return std::nullopt;
}

daxo::async::Task<OutboxResult> wellbeing_outbox_flush(zrcore::SessionCredentials credentials,
                                                       std::string generation, OutboxCommand command) {
  const std::string owner = credentials.user_uuid;
  std::shared_ptr<const ns::NativeServices> services = daxo_app_shared::native_services();
  if (!services || !services->secure_storage) co_return fail(kStorage);
  std::shared_ptr<ns::SecureStorage> storage = services->secure_storage;
  // This pointer keeps the mutex alive for the whole call, as the map holds it only weakly.
  std::shared_ptr<daxo::async::AsyncMutex> lock = outbox_lock_for(owner);
  // The permit lasts until the coroutine ends, so reading, sending and writing back form one step
  // for this user. A second call waits and then reads the journal the first one left, so two
  // flushes can't send the same head at once. Other users have their own mutex and don't wait.
  daxo::async::Permit permit = co_await lock->lock();
  // The credentials and the command are passed by reference. They live in this coroutine, which
  // stays suspended here until the run is over.
  OutboxResult result = co_await run_locked(std::move(storage), owner, credentials, std::move(generation), command);
  co_return result;
}

}  // namespace daxo_app_shared::wellbeing
