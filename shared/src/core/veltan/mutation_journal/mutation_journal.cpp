/*
 * Carries calendar operations from the caller to `veltan_post_envelope`, and turns event changes
 * into one stored entry per owner that can be replayed or resumed. `veltan_send_request` derives
 * an identity from the change, compares it with the stored entry, and hands the chosen operation
 * to `run_saved_change`, which stores, sends, checks and stores again. The recovery tasks enter
 * the same path from an existing entry, either running it again or closing it. All of them work
 * under `journal_lock()`, which the load, store and run functions don't take themselves: their
 * callers must already hold it. An entry moves from no response to a response, and may also be
 * marked closed or observed.
 */
#include "core/veltan/mutation_journal/mutation_journal.hpp"

#include <array>
#include <memory>
#include <utility>

#include "core/ids/uuid.hpp"
#include "core/json/strict_json.hpp"
#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_app/native_services/unreadable_record.hpp"
#include "quorrel_async/runtime.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_texts/translations.hpp"
#include "session_cache/client_state.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::veltan {

namespace ns = daxo::quorrel_app::native_services;

namespace {

constexpr std::string_view kLogTarget = "daxo_app_shared::veltan::mutation_journal";

daxo::Error err(std::string_view text) { return daxo::make_error_owned(std::string(text)); }

std::string journal_key(std::string_view owner) {
  std::string key(kJournalKeyPrefix);
  key += owner;
  return key;
}


std::string set_aside_message() {
  // The catalogue's sentence when the catalogue holds it, else the English one.
  std::string_view text = ui_text(13, 69);
  if (text.empty() || text == kMissingTranslation) text = kSavedChangeSetAside;
  return std::string(text);
}

// A stored entry: its raw text (for the set-aside) and what was read.
struct StoredEntry {
  std::string text;
  daxo::Result<Operation> parsed;
};

daxo::Status read_string_array(json::JsonReader& reader, std::vector<std::string>& out) {
  return json::read_array(reader, out, [](json::JsonReader& r, std::string& v) { return r.read_string(v); });
}

}  // namespace

daxo::async::AsyncMutex& journal_lock() {
  // Allocated once and never deleted, so no destructor runs at process exit while a task may still
  // hold or await a permit.
  static daxo::async::AsyncMutex* lock = new daxo::async::AsyncMutex();  // lives for the whole process
  return *lock;
}

// The index does two jobs: it says where the request identity is written, and it sets the minimum
// number of fields. VAPI_DeleteEvent gives 2, so its fields need at least three entries. An empty
// result means the operation is sent without a journal entry.
std::optional<std::size_t> journaled_operation_key_index(std::string_view api) noexcept {
  if (api == "VAPI_CreateEvent" || api == "VAPI_PatchEvent") return 14;
  if (api == "VAPI_DeleteEvent") return 2;
  if (api == "VAPI_SplitRecurringSeries" || api == "VAPI_DeleteRecurringFollowing" ||
      api == "VAPI_CreateRecurrenceException") {
    return 4;
  }
  if (api == "VAPI_DeleteRecurrenceException") return 3;
  return std::nullopt;
}

// The quotes and commas keep element boundaries visible: {"a,b"} becomes ["a,b"] while {"a","b"}
// becomes ["a","b"], so two different lists don't share one text. An empty list becomes [].
void json_write_str_array(std::string& out, const std::vector<std::string>& texts) {
  out.push_back('[');
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out.push_back(',');
    json::write_json_string(out, texts[i]);
  }
  out.push_back(']');
}

void json_write_str_rows(std::string& out, const Rows& rows) {
  out.push_back('[');
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out.push_back(',');
    json_write_str_array(out, rows[i]);
  }
  out.push_back(']');
}

// This text is the input of the digest, so its order, brackets and lack of spaces are part of the
// stored format. Any change here gives the same edit a new key, and a repeat would no longer match
// an entry saved before. For owner u, edit e, api A, fields {"x",""} and no rows the text is
// ["u","e","A",["x",""],[]].
std::string change_canonical_text(std::string_view owner, std::string_view edit_identity, std::string_view api,
                                  const std::vector<std::string>& fields, const Rows& rows) {
  std::string out;
  out.push_back('[');
  json::write_json_string(out, owner);
  out.push_back(',');
  json::write_json_string(out, edit_identity);
  out.push_back(',');
  json::write_json_string(out, api);
  out.push_back(',');
  json_write_str_array(out, fields);
  out.push_back(',');
  json_write_str_rows(out, rows);
  out.push_back(']');
  return out;
}

ChangeIdentity derive_change_identity(std::string_view owner, std::string_view edit_identity, std::string_view api,
                                      std::vector<std::string> fields, std::size_t index, const Rows& rows) {
  // `fields` is a by-value copy, so emptying the slot leaves the caller's list alone. It keeps the
  // result independent of whatever stands in that slot, which is later overwritten with the
  // identity derived here.
  if (index < fields.size()) fields[index].clear();
  const auto digest = ids::sha256_digest(change_canonical_text(owner, edit_identity, api, fields, rows));
  ChangeIdentity out;
  // Key and request identity come from one digest, so they change together: the key is all 32
  // bytes as 64 hex digits, used to compare changes locally, and the UUID is the form that travels
  // in the fields.
  out.key = ids::lower_hex(digest.data(), digest.size());
  out.request_uuid = ids::uuid_text(ids::uuid_v8_from_digest(digest.data(), digest.size()));
  return out;
}

// The names written here must stay in step with `kFields` in `parse_saved_change`; a name changed
// on one side makes entries already in storage unreadable, and `load_saved_change` then sets them
// aside.
std::string saved_change_json(const Operation& operation) {
  std::string out;
  out += "{\"owner\":";
  json::write_json_string(out, operation.owner);
  out += ",\"api\":";
  json::write_json_string(out, operation.api);
  out += ",\"request_uuid\":";
  json::write_json_string(out, operation.request_uuid);
  out += ",\"key\":";
  json::write_json_string(out, operation.key);
  out += ",\"fields\":";
  json_write_str_array(out, operation.fields);
  out += ",\"rows\":";
  json_write_str_rows(out, operation.rows);
  out += ",\"response\":";
  (void)robj_write_optional(operation.response, out);
  out += ",\"closed\":";
  json::write_json_bool(out, operation.closed);
  out += ",\"observed\":";
  json::write_json_bool(out, operation.observed);
  out.push_back('}');
  return out;
}

daxo::Result<Operation> parse_saved_change(std::string_view text) {
  static constexpr json::FieldSpec kFields[] = {
      {"owner", true},   {"api", true},      {"request_uuid", true}, {"key", true},     {"fields", true},
      {"rows", true},    {"response", false}, {"closed", true},      {"observed", true},
  };
  Operation op;
  json::JsonReader reader(text);
  if (reader.peek() != json::TokenKind::Object) return reader.type_error("struct Operation");
  auto status = json::read_object_fields(reader, kFields, [&](std::size_t index) -> daxo::Status {
    // The case numbers are positions in `kFields`, so reordering that table means renumbering
    // these cases. The default case is position 8, `observed`.
    switch (index) {
      case 0: return reader.read_string(op.owner);
      case 1: return reader.read_string(op.api);
      case 2: return reader.read_string(op.request_uuid);
      case 3: return reader.read_string(op.key);
      case 4: return read_string_array(reader, op.fields);
      case 5:
        return json::read_array(reader, op.rows,
                                [](json::JsonReader& r, Row& row) { return read_string_array(r, row); });
      case 6: return robj_read_optional(reader, op.response);
      case 7: {
        auto b = reader.read_bool();
        DAXO_TRY_STATUS(b);
        op.closed = *b;
        return daxo::ok_status();
      }
      default: {
        auto b = reader.read_bool();
        DAXO_TRY_STATUS(b);
        op.observed = *b;
        return daxo::ok_status();
      }
    }
  });
  DAXO_TRY_STATUS(status);
  // Text left over after the closing brace makes the whole entry invalid, even when the object
  // itself was read without error.
  if (auto end = reader.expect_end(); !end) return end.error();
  return op;
}

// ----- checks ---------------------------------------------------------

daxo::Status validate_saved_change(const Operation& operation) {
  const auto index = journaled_operation_key_index(operation.api);
  if (!index) return err("Unsupported pending calendar change");
  // The size test has to come before the subscript, because a stored entry may hold too few
  // fields. The last test ties the two copies of the identity together: for VAPI_DeleteEvent,
  // fields[2] must equal `request_uuid`, otherwise the request would go out under a different
  // identity than the one recorded.
  if (operation.owner.empty() || operation.fields.size() <= *index ||
      operation.fields[*index] != operation.request_uuid) {
    return err("Invalid pending calendar change");
  }
  if (auto parsed = ids::parse_uuid_text(operation.request_uuid); !parsed.ok()) return parsed.error();
  return daxo::ok_status();
}

daxo::Status ensure_session_owner(std::string_view owner) {
  // The client-state lock lasts until this function returns, so it isn't held across any
  // suspension of the coroutines that call it. The answer describes that moment only, which is why
  // `run_saved_change` asks again after its storage writes.
  ClientStateLock client = lock_client_state();
  const bool ready = !client->primary_login_identifier.empty() && !client->session_token.empty() &&
                     !client->user_uuid.empty() && client->session_phase == zrcore::kSessionPhaseReady;
  if (!ready || client->user_uuid != owner) {
    return err("Sign in to the original account to finish this calendar change");
  }
  return daxo::ok_status();
}

daxo::Status ensure_change_owner(std::string_view owner, std::string_view other_owner) {
  if (owner != other_owner) return err("Calendar account mismatch");
  return ensure_session_owner(other_owner);
}

daxo::Status check_saved_change_reply(const Operation& operation, const RObj& reply) {
  const std::string& api = operation.api;
  const auto& fields = operation.fields;
  // Reads a missing field as empty instead of indexing past the end, since this check can see
  // operations with fewer fields than the positions it compares.
  const auto field = [&](std::size_t i) -> std::string_view {
    return i < fields.size() ? std::string_view(fields[i]) : std::string_view();
  };
  const auto& p3 = reply.p3;
  if (reply.req != api || reply.p1 != "Success") return err("Invalid calendar mutation response");
  // Must stand before the 36-cell test: removing an exception may succeed with no event row at
  // all, while a row that does come back goes through the full checks below.
  if (api == "VAPI_DeleteRecurrenceException" && p3.empty()) return daxo::ok_status();
  if (api == "VAPI_DeleteEvent") {
    // A deletion answers with a short row of its own, so it is settled here: at least three cells,
    // the same first field as the request, and the word "cancelled" in the second cell.
    if (p3.size() >= 3 && p3[0] == field(0) && p3[1] == "cancelled") return daxo::ok_status();
    return err("Invalid event deletion response");
  }
  if (p3.size() != 36 || p3[0].empty()) return err("Incomplete saved event response; retry the saved change");
  // The calendar stands in a different request field depending on the operation: field 1 for
  // VAPI_PatchEvent, whose field 0 is the event, and field 0 for the others that reach this line.
  // In the reply row, cell 0 is the event and cell 1 the calendar.
  if (p3[1] != (api == "VAPI_PatchEvent" ? field(1) : field(0))) return err("Saved event belongs to another calendar");
  if (api == "VAPI_PatchEvent" && p3[0] != field(0)) return err("Saved change belongs to another event");
  if ((api == "VAPI_SplitRecurringSeries" || api == "VAPI_DeleteRecurringFollowing") && p3[0] != field(1)) {
    return err("Saved change belongs to another series");
  }
  if (api == "VAPI_SplitRecurringSeries") {
    // A split yields two series, so the remaining one in p3 isn't enough. The first p4 row must be
    // a full row in the same calendar with an id of its own; an id equal to p3[0] would mean that
    // no successor was made. The size is tested first so that the cell reads stay in range.
    if (reply.p4.empty()) return err("Missing successor response; retry the saved split");
    const Row& successor = reply.p4[0];
    if (successor.size() != 36 || successor[1] != p3[1] || successor[0].empty() || successor[0] == p3[0]) {
      return err("Invalid saved successor response");
    }
  }
  if ((api == "VAPI_CreateRecurrenceException" || api == "VAPI_DeleteRecurrenceException") &&
      p3[19] != field(1)) {
    return err("Saved occurrence belongs to another series");
  }
  return daxo::ok_status();
}

// ----- the journal ----------------------------------------------------

daxo::Result<std::optional<Operation>> load_saved_change(std::string_view owner) {
  if (auto st = ensure_session_owner(owner); !st) return st.error();
  auto services = native_services();
  if (!services || !services->secure_storage) return err("Calendar change storage is unavailable");
  ns::SecureStorage& storage = *services->secure_storage;
  const std::string key = journal_key(owner);
  auto stored = storage.read(key);
  DAXO_TRY_STATUS(stored);
  // No entry is a success with an empty optional, which callers must keep apart from an error: the
  // first lets a new change start, the second stops it.
  if (!stored->has_value()) return std::optional<Operation>();
  const std::string& text = **stored;

  // What makes the entry unusable, if anything.
  std::optional<daxo::Error> fault;
  daxo::Result<Operation> parsed = parse_saved_change(text);
  // The order matters: the later branches read the parsed operation, which exists only once
  // parsing has succeeded.
  if (!parsed.ok()) {
    fault = parsed.error();
  } else if (parsed->owner != owner) {
    fault = err("Saved calendar change belongs to another account");
  } else if (auto valid = validate_saved_change(*parsed); !valid) {
    fault = valid.error();
  }
  if (!fault) return std::optional<Operation>(std::move(parsed).value());

  // An unusable entry must not lock the account out: keep its text aside,
  // remove it, and fail this one call. When that cannot be done, nothing is
  // removed and the entry's own fault is reported.
  if (auto aside = ns::set_aside_unreadable_record(storage, key, text); !aside) {
    DAXO_LOG(Warn, kLogTarget, "an unreadable saved calendar change could not be set aside: " +
                                   aside.error().to_string());
    return *fault;
  }
  // The call fails even though the set-aside worked, so the caller doesn't go on as if there had
  // never been a saved change. The next load no longer meets this entry.
  return daxo::make_error_with_context(set_aside_message(), *fault);
}

daxo::Status store_saved_change(std::string_view owner, const Operation& operation) {
  // Keeps an operation from being written under another account's key, where the next load would
  // reject it as belonging to someone else. The session isn't checked here; callers do that
  // through `load_saved_change` or `ensure_session_owner`.
  if (operation.owner != owner) return err("Calendar account mismatch");
  auto services = native_services();
  if (!services || !services->secure_storage) return err("Calendar change storage is unavailable");
  return services->secure_storage->write(journal_key(owner), saved_change_json(operation));
}

// `operation` is a reference held across suspensions, so the caller's object must outlive this
// task. On success it has its response filled in, which callers then use for the notice and the
// recovery result.
daxo::async::Task<daxo::Result<RObj>> run_saved_change(VeltanClient client, std::string owner,
                                                       Operation& operation) {
  if (auto st = validate_saved_change(operation); !st) co_return st.error();
  if (operation.owner != owner) co_return err("Calendar account mismatch");
  if (auto st = ensure_session_owner(operation.owner); !st) co_return st.error();
  // Tested before the saved response, so a closed change is refused even when a reply to it is on
  // record.
  if (operation.closed) co_return err(kSavedChangeClosed);
  if (operation.response) {
    // The replay: nothing is sent.
    if (auto st = check_saved_change_reply(operation, *operation.response); !st) co_return st.error();
    co_return *operation.response;
  }
  // The entry has to be stored before anything is sent. If the reply is lost or the process ends
  // during the round trip, the entry still holds the request identity, and a repeat goes out under
  // the same one. A failed write stops the change before it leaves.
  if (auto st = store_saved_change(owner, operation); !st) co_return st.error();
  if (auto st = ensure_change_owner(owner, operation.owner); !st) co_return st.error();
  // The client carries its own copy of the session, which may differ from the current client state
  // checked just above; both must belong to the owner of the change.
  if (client.session.user_uuid != operation.owner) co_return err("Calendar account changed");
  // Copies, because the call consumes its arguments while `operation` is still needed afterwards
  // to check the reply and to be stored again.
  std::string api = operation.api;
  std::vector<std::string> fields = operation.fields;
  Rows rows = operation.rows;
  daxo::Result<RObj> reply =
      co_await veltan_post_envelope(std::move(client), std::move(api), std::move(fields), std::move(rows), Tables{});
  DAXO_CO_TRY_STATUS(reply);
  // A reply that fails the checks isn't recorded, so the entry stays without a response and keeps
  // counting as unconfirmed.
  if (auto st = check_saved_change_reply(operation, *reply); !st) co_return st.error();
  // Saved without anything that could carry credentials.
  RObj saved = std::move(reply).value();
  saved.p6.clear();
  saved.token.reset();
  saved.user_id.reset();
  saved.email.reset();
  operation.response = saved;
  // If this write fails, the caller gets an error although the server accepted the change. Storage
  // then still has the entry without a response, and a repeat is sent again under the same
  // identity.
  if (auto st = store_saved_change(owner, operation); !st) co_return st.error();
  // The account may have changed during the round trip. The reply is already stored under its
  // owner, but it isn't handed to a session that belongs to someone else.
  if (auto st = ensure_change_owner(owner, operation.owner); !st) co_return st.error();
  co_return saved;
}

daxo::async::Task<daxo::Result<RObj>> veltan_send_request(VeltanClient client, std::string api,
                                                          std::vector<std::string> p3, Rows p4, Tables p5) {
  const std::optional<std::size_t> index = journaled_operation_key_index(api);
  if (!client.edit_identity || !index) {
    co_return co_await veltan_post_envelope(std::move(client), std::move(api), std::move(p3), std::move(p4),
                                            std::move(p5));
  }
  // Neither the canonical text nor the stored entry has a place for these tables, so a journaled
  // change carrying them would lose them on a repeat and would share its identity with one that
  // has none.
  if (!p5.empty()) co_return err("Unexpected recurrence mutation payload");
  // Held until the result is known; released on every path, cancellation
  // included, when the permit goes.
  daxo::async::Permit permit = co_await journal_lock().lock();
  const std::string owner = client.session.user_uuid;
  const std::string edit_identity = *client.edit_identity;
  if (auto parsed = ids::parse_uuid_text(edit_identity); !parsed.ok()) {
    co_return err("Invalid event edit identity");
  }
  if (owner.empty() || p3.size() <= *index) co_return err("Invalid saved calendar mutation");

  // Derived before the slot in `p3` is filled. The next line then writes the identity there, which
  // `validate_saved_change` requires to match `request_uuid`.
  ChangeIdentity identity = derive_change_identity(owner, edit_identity, api, p3, *index, p4);
  p3[*index] = identity.request_uuid;
  Operation fresh;
  fresh.owner = owner;
  fresh.api = api;
  fresh.request_uuid = std::move(identity.request_uuid);
  fresh.key = std::move(identity.key);
  fresh.fields = std::move(p3);
  fresh.rows = std::move(p4);

  daxo::Result<std::optional<Operation>> saved = load_saved_change(owner);
  DAXO_CO_TRY_STATUS(saved);
  // With a saved entry of key K1 and no response, a new request with key K1 resumes that entry,
  // while K2 is refused. Once K1 has a response or is closed, K2 takes its place and the old entry
  // is overwritten by the first store.
  Operation chosen;
  if (!saved->has_value()) {
    chosen = std::move(fresh);
  } else if ((*saved)->key == fresh.key) {
    // The stored operation is preferred to the fresh one because it carries the response and the
    // closed mark: a response is replayed without sending, and a closed change is refused by
    // `run_saved_change`.
    chosen = std::move(**saved);
  } else if (!(*saved)->response && !(*saved)->closed) {
    daxo::Error refusal = err(kEarlierChangeUnconfirmed);
    // The notice is about the earlier saved change that blocks this one, not about the new change,
    // which is dropped without being stored.
    remember_unconfirmed_change(**saved, refusal);
    co_return refusal;
  } else {
    chosen = std::move(fresh);
  }

  daxo::Result<RObj> result = co_await run_saved_change(std::move(client), owner, chosen);
  if (result.ok()) {
    forget_unconfirmed_change(chosen);
    co_return result;
  }
  // Storage is read again because the run may have failed before its first write, leaving no entry
  // or an older one. The notice is set only when the stored entry is this very change, so it
  // always refers to something recovery can load.
  auto again = load_saved_change(owner);
  if (again.ok() && again->has_value() && (*again)->request_uuid == chosen.request_uuid) {
    remember_unconfirmed_change(**again, result.error());
  }
  co_return result;
}

// ----- recovery -------------------------------------------------------

namespace {

using RecoveryOutcome = std::variant<Operation, std::monostate, std::string>;

// Takes `input` by reference; it lives in the frame of `saved_change_recovery_task`, which awaits
// this task to its end.
daxo::async::Task<RecoveryOutcome> recovery_retry(const SavedChangeRecoveryInput& input) {
  VeltanClient client = veltan_client_for(input.session);
  const std::string owner = input.session.user_uuid;
  daxo::async::Permit permit = co_await journal_lock().lock();
  auto saved = load_saved_change(owner);
  if (!saved.ok()) co_return RecoveryOutcome(saved.error().to_string());
  if (!saved->has_value()) co_return RecoveryOutcome(std::monostate{});
  Operation operation = std::move(**saved);
  if (input.expected_request_uuid) {
    // The entry may have been replaced between the moment the user saw it and the moment the lock
    // was obtained; without this test the retry would run a change the user didn't choose.
    if (operation.request_uuid != *input.expected_request_uuid) {
      co_return RecoveryOutcome(std::string("The saved calendar change was replaced"));
    }
    // With an expected identity, a change that already has a response still runs, and is answered
    // from that response. Without one, the branch below also stops when the change is both
    // confirmed and observed, since nothing is left to finish or to show.
    if (operation.closed) co_return RecoveryOutcome(std::monostate{});
  } else if (operation.closed || (operation.observed && operation.response)) {
    co_return RecoveryOutcome(std::monostate{});
  }
  daxo::Result<RObj> sent = co_await run_saved_change(std::move(client), owner, operation);
  if (sent.ok()) {
    forget_unconfirmed_change(operation);
    co_return RecoveryOutcome(std::move(operation));
  }
  // No reload is needed here, unlike in `veltan_send_request`: this operation was itself loaded
  // from storage under the lock still held.
  remember_unconfirmed_change(operation, sent.error());
  co_return RecoveryOutcome(sent.error().to_string());
}

daxo::async::Task<RecoveryOutcome> recovery_keep_current(const SavedChangeRecoveryInput& input) {
  if (!input.expected_request_uuid) co_return RecoveryOutcome(std::string("Missing saved change identity"));
  daxo::async::Permit permit = co_await journal_lock().lock();
  auto saved = load_saved_change(input.owner);
  if (!saved.ok()) co_return RecoveryOutcome(saved.error().to_string());
  if (!saved->has_value()) co_return RecoveryOutcome(std::monostate{});
  Operation operation = std::move(**saved);
  if (operation.request_uuid != *input.expected_request_uuid) {
    co_return RecoveryOutcome(std::string("The saved calendar change was replaced"));
  }
  // Nothing is sent or undone on the server. The mark lets `veltan_send_request` accept a
  // different change again, while a repeat of this one is refused.
  operation.closed = true;
  // Stored before the notice is dropped, so a failed write leaves the notice in place for another
  // attempt.
  if (auto st = store_saved_change(input.owner, operation); !st) co_return RecoveryOutcome(st.error().to_string());
  forget_unconfirmed_change(operation);
  co_return RecoveryOutcome(std::move(operation));
}

}  // namespace

// `input` is taken by value so that the coroutine frame owns it for as long as the inner tasks
// refer to it.
daxo::async::Task<daxo::Result<SavedChangeRecoveryResult>> saved_change_recovery_task(
    SavedChangeRecoveryInput input) {
  SavedChangeRecoveryResult result;
  result.context = input.context;
  result.owner = input.owner;
  result.mode = input.mode;
  if (input.mode == SavedChangeRecoveryMode::Retry) {
    result.outcome = co_await recovery_retry(input);
  } else {
    result.outcome = co_await recovery_keep_current(input);
  }
  co_return result;
}

daxo::Status start_saved_change_recovery(const ClientTaskSlotHandle<SavedChangeRecoveryResult>& slot,
                                         std::string status, SavedChangeRecoveryInput input) {
  return spawn_client_task<SavedChangeRecoveryResult>(slot, std::move(status),
                                                      saved_change_recovery_task(std::move(input)));
}

// The ids depend on how far the change got. A created event has no id until its response arrives,
// so the list is empty before that; a split gives the original series at once and the successor
// from p4[0][0] once confirmed. An operation that isn't journaled gives an empty list.
std::vector<std::string> saved_change_affected_events(const Operation& operation) {
  const std::string& api = operation.api;
  const auto field = [&](std::size_t i) { return i < operation.fields.size() ? operation.fields[i] : std::string(); };
  std::vector<std::string> out;
  if (api == "VAPI_PatchEvent" || api == "VAPI_DeleteEvent") {
    out.push_back(field(0));
  } else if (api == "VAPI_CreateEvent") {
    if (operation.response && !operation.response->p3.empty()) out.push_back(operation.response->p3[0]);
  } else if (api == "VAPI_SplitRecurringSeries") {
    out.push_back(field(1));
    if (operation.response && !operation.response->p4.empty() && !operation.response->p4[0].empty()) {
      out.push_back(operation.response->p4[0][0]);
    }
  } else if (api == "VAPI_DeleteRecurringFollowing" || api == "VAPI_CreateRecurrenceException" ||
             api == "VAPI_DeleteRecurrenceException") {
    out.push_back(field(1));
  }
  return out;
}

daxo::Status mark_saved_change_observed_now(std::string_view owner, std::string_view request_uuid) {
  std::optional<daxo::async::Permit> permit = journal_lock().try_lock();
  if (!permit) return daxo::ok_status();  // a journaled change is in flight: skip
  auto saved = load_saved_change(owner);
  DAXO_TRY_STATUS(saved);
  if (!saved->has_value()) return daxo::ok_status();
  Operation& operation = **saved;
  // By now the entry may belong to a newer change, or still be unconfirmed; neither may be marked,
  // because `observed` stands for a confirmed result that the views have applied.
  if (operation.request_uuid != request_uuid || !operation.response) return daxo::ok_status();
  operation.observed = true;
  return store_saved_change(owner, operation);
}

namespace {

daxo::async::Task<void> mark_observed_job(std::string owner_param, std::string request_uuid_param) {
  // Copies, not moves of the parameters, go into the job (see the g++ 12 note).
  std::string owner = owner_param;
  std::string request_uuid = request_uuid_param;
  // A named job, not a closure built inside the co_await: g++ 12 frees the
  // strings of such a temporary a second time when the job ends.
  auto work = [owner, request_uuid] { return mark_saved_change_observed_now(owner, request_uuid); };
  daxo::Status done = co_await daxo::async::spawn_blocking(std::move(work));
  if (!done) DAXO_LOG(Debug, kLogTarget, "marking a saved change observed failed: " + done.error().to_string());
}

}  // namespace

void mark_saved_change_observed(std::string owner, std::string request_uuid) {
  detail::client_task_spawn(mark_observed_job(std::move(owner), std::move(request_uuid)));
}

}  // namespace daxo_app_shared::veltan
