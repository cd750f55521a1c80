#include "core/veltan/mutation_journal/mutation_journal.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "core/ids/uuid.hpp"
#include "core/veltan/mutation_journal/tests/veltan_test_session.hpp"
#include "quorrel_async/join_all.hpp"
#include "session_cache/tests/test_sign_in.hpp"

// POSIX leaves this declaration to the program. The crash test copies these variables into its
// child's environment.
extern char** environ;

namespace daxo_app_shared::veltan {
namespace {

using daxo::standin::ReplyGate;
using daxo::standin::ServiceReply;
using daxo::standin::VeltanStandIn;

// The two edit identities differ in their last digit alone, so a different result for the same
// texts can come from nothing but the edit identity.
constexpr const char* kEdit1 = "0189abcd-ef01-7abc-8def-0123456789ab";
constexpr const char* kEdit2 = "0189abcd-ef01-7abc-8def-0123456789ac";
// The last part is the account the tests sign in as. A test that signs in as somebody else must
// not expect that account's entry here.
const std::string kKey = "tovracal.veltan-mutation.v1.u-1";

// Text that breaks careless JSON escaping: a quote, a backslash, all 32 control characters, DEL, a
// line separator, an accented letter, an emoji and a slash. The loop starts at 0, so the text
// holds a NUL in its middle and is cut short by any code that treats it as a C string. It holds no
// space, which the compactness check in the round-trip test relies on.
std::string hostile() {
  std::string text = "q\"b\\s";
  for (int c = 0; c < 0x20; ++c) text.push_back(static_cast<char>(c));
  text += "\x7f\u2028\u00e9\U0001F600/";
  return text;
}

// 24 texts of an event create; the identity slot holds a fresh UUID.
std::vector<std::string> create_fields(const std::string& title) {
  std::vector<std::string> f(24);
  f[0] = "cal-1";
  f[1] = title;
  // Two calls with the same title differ in this slot alone. They still count as one change
  // because the identity slot is left out of the key, and the derived UUID is what gets sent in
  // its place.
  f[14] = *ids::new_uuid_v7_text(0);
  return f;
}

TEST(ChangeIdentity, MatchesTheReferenceDigestOverHostileTexts) {
  // Reference: Python's json.dumps(separators=(",", ":"), ensure_ascii=False)
  // and hashlib.sha256 over the same five elements.
  std::vector<std::string> fields = {"ev-1", "cal-1", hostile()};
  // Slots 3 to 13 become empty texts, so the digest also covers empty elements. Slot 14 is the one
  // passed below as the identity position.
  fields.resize(16);
  fields[14] = "anything";
  fields[15] = "x";
  // The second row is empty and must still show up in the digest as an empty list.
  const Rows rows = {{hostile(), "a"}, {}};
  ChangeIdentity id = derive_change_identity("u-1", kEdit1, "VAPI_PatchEvent", fields, 14, rows);
  EXPECT_EQ(id.key, "94ab013abcfd2293fba86cbe2d82b62fbb8240bc2fefbaed150e5e9ac6de8350");
  // The UUID is the first 32 hex digits of the key with two digits adjusted: the 13th goes from 2
  // to 8 to mark version 8, and the 17th from f to b to set the variant bits (1111 becomes 1011).
  EXPECT_EQ(id.request_uuid, "94ab013a-bcfd-8293-bba8-6cbe2d82b62f");
  // A new text in the identity slot must leave the key alone, or a retry carrying a fresh UUID
  // would look like a different change. A new edit identity must alter it.
  fields[14] = "another fresh text";
  EXPECT_EQ(derive_change_identity("u-1", kEdit1, "VAPI_PatchEvent", fields, 14, rows).key, id.key);
  EXPECT_NE(derive_change_identity("u-1", kEdit2, "VAPI_PatchEvent", fields, 14, rows).key, id.key);
}

TEST(SavedChangeRecord, RoundTripsAndReadsKeysInAnyOrder) {
  Operation op;
  op.owner = "u-1";
  op.api = "VAPI_DeleteEvent";
  op.request_uuid = "94ab013a-bcfd-8293-bba8-6cbe2d82b62f";
  op.key = std::string(64, 'a');
  // Slot 2 repeats request_uuid, as a delete keeps its identity there. The empty last text checks
  // that trailing empty fields survive the round trip.
  op.fields = {"ev", hostile(), op.request_uuid, ""};
  op.rows = {{"r"}};
  RObj reply;
  reply.req = "VAPI_DeleteEvent";
  reply.p1 = "Success";
  reply.p3 = {"ev", "cancelled", ""};
  op.response = reply;
  op.observed = true;
  const std::string text = saved_change_json(op);
  // No text in the record contains a space, so finding one would mean the writer puts padding
  // between JSON elements.
  EXPECT_EQ(text.find(' '), std::string::npos);
  // A search limited to position 0 is a prefix test. It pins the order of the first keys as
  // written, although the reader below accepts them in any order.
  EXPECT_EQ(text.rfind("{\"owner\":\"u-1\",\"api\":\"VAPI_DeleteEvent\",\"request_uuid\":", 0), 0u);
  auto back = parse_saved_change(text);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(*back, op);
  // The keys come in another order, "response" is absent and "extra" is unknown. The absent reply
  // must read as no reply, and the unknown key must not cause a failure.
  auto reordered = parse_saved_change(
      "{\"observed\":false,\"closed\":true,\"rows\":[],\"fields\":[\"a\"],\"key\":\"k\",\"request_uuid\":\"r\","
      "\"api\":\"A\",\"owner\":\"o\",\"extra\":[1]}");
  ASSERT_TRUE(reordered.ok()) << reordered.error().to_string();
  EXPECT_TRUE(reordered->closed);
  EXPECT_FALSE(reordered->response.has_value());
  // An owner alone is not enough: a record that lacks its other required keys is an error and is
  // not filled in with defaults.
  EXPECT_FALSE(parse_saved_change("{\"owner\":\"o\"}").ok());
}

TEST(SavedChangeChecks, ReplyTable) {
  // Builds a 36-text event row with the event id at 0, the calendar at 1 and the series at 19. The
  // remaining texts stay empty, so a full-length row passes the length check and a case can fail
  // on the one value it changes.
  auto row = [](std::string id, std::string cal, std::string series = "") {
    std::vector<std::string> r(36);
    r[0] = std::move(id);
    r[1] = std::move(cal);
    r[19] = std::move(series);
    return r;
  };
  auto op_of = [](std::string api, std::vector<std::string> fields) {
    Operation op;
    op.api = std::move(api);
    op.fields = std::move(fields);
    return op;
  };
  // Replies start out as "Success" with the echoed operation name. The p4 rows carry the successor
  // event of a split.
  auto reply_of = [](std::string api, std::vector<std::string> p3, Rows p4 = {}) {
    RObj r;
    r.req = std::move(api);
    r.p1 = "Success";
    r.p3 = std::move(p3);
    r.p4 = std::move(p4);
    return r;
  };
  // An empty error means the reply must be accepted; otherwise the error text must match exactly.
  struct Case {
    const char* name;
    Operation op;
    RObj reply;
    const char* error;
  };
  // A patch names the event first and the calendar second, while the series operations name the
  // calendar first and the series second. Swapping the two layouts would make the belonging checks
  // compare the wrong texts.
  const std::vector<std::string> patch_fields = {"ev", "cal"};
  const std::vector<std::string> split_fields = {"cal", "series"};
  RObj failed = reply_of("VAPI_PatchEvent", row("ev", "cal"));
  failed.p1 = "Fail";
  // Most rows differ from an accepted reply in one respect, so the expected text shows which check
  // fired. For a split, the reply row must carry the old series id, and the p4 row a new id in the
  // same calendar: "series" then "next" passes, "series" twice does not.
  const Case cases[] = {
      {"patch ok", op_of("VAPI_PatchEvent", patch_fields), reply_of("VAPI_PatchEvent", row("ev", "cal")), ""},
      {"not success", op_of("VAPI_PatchEvent", patch_fields), failed, "Invalid calendar mutation response"},
      {"other echo", op_of("VAPI_PatchEvent", patch_fields), reply_of("VAPI_CreateEvent", row("ev", "cal")),
       "Invalid calendar mutation response"},
      {"delete two texts", op_of("VAPI_DeleteEvent", {"ev"}), reply_of("VAPI_DeleteEvent", {"ev", "cancelled"}),
       "Invalid event deletion response"},
      {"delete ok", op_of("VAPI_DeleteEvent", {"ev"}), reply_of("VAPI_DeleteEvent", {"ev", "cancelled", ""}), ""},
      {"short row", op_of("VAPI_CreateEvent", {"cal"}), reply_of("VAPI_CreateEvent", {"ev", "cal"}),
       "Incomplete saved event response; retry the saved change"},
      {"empty id", op_of("VAPI_CreateEvent", {"cal"}), reply_of("VAPI_CreateEvent", row("", "cal")),
       "Incomplete saved event response; retry the saved change"},
      {"other calendar", op_of("VAPI_CreateEvent", {"cal"}), reply_of("VAPI_CreateEvent", row("ev", "c2")),
       "Saved event belongs to another calendar"},
      {"patch other event", op_of("VAPI_PatchEvent", patch_fields), reply_of("VAPI_PatchEvent", row("e2", "cal")),
       "Saved change belongs to another event"},
      {"following other series", op_of("VAPI_DeleteRecurringFollowing", split_fields),
       reply_of("VAPI_DeleteRecurringFollowing", row("s2", "cal")), "Saved change belongs to another series"},
      {"split no successor", op_of("VAPI_SplitRecurringSeries", split_fields),
       reply_of("VAPI_SplitRecurringSeries", row("series", "cal")), "Missing successor response; retry the saved split"},
      {"split successor repeats id", op_of("VAPI_SplitRecurringSeries", split_fields),
       reply_of("VAPI_SplitRecurringSeries", row("series", "cal"), {row("series", "cal")}),
       "Invalid saved successor response"},
      {"split successor other calendar", op_of("VAPI_SplitRecurringSeries", split_fields),
       reply_of("VAPI_SplitRecurringSeries", row("series", "cal"), {row("next", "c2")}),
       "Invalid saved successor response"},
      {"split ok", op_of("VAPI_SplitRecurringSeries", split_fields),
       reply_of("VAPI_SplitRecurringSeries", row("series", "cal"), {row("next", "cal")}), ""},
      {"occurrence other series", op_of("VAPI_CreateRecurrenceException", split_fields),
       reply_of("VAPI_CreateRecurrenceException", row("occ", "cal", "s2")),
       "Saved occurrence belongs to another series"},
      {"exception removal empty", op_of("VAPI_DeleteRecurrenceException", split_fields),
       reply_of("VAPI_DeleteRecurrenceException", {}), ""},
  };
  for (const Case& c : cases) {
    daxo::Status st = check_saved_change_reply(c.op, c.reply);
    // The accepting branch must not ask for an expected error, and the refusing branch asserts
    // first because error() is read right after it.
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(st.ok()) << c.name << ": " << st.error().to_string();
    } else {
      ASSERT_FALSE(st.ok()) << c.name;
      EXPECT_EQ(st.error().to_string(), c.error) << c.name;
    }
  }

  Operation saved;
  saved.owner = "u-1";
  saved.api = "VAPI_DeleteEvent";
  saved.request_uuid = kEdit1;
  // The identity of a delete sits at slot 2. Here it is kEdit2 while request_uuid is kEdit1, so
  // the record contradicts itself and is refused.
  saved.fields = {"ev", "cal", kEdit2};
  EXPECT_EQ(validate_saved_change(saved).error().to_string(), "Invalid pending calendar change");
  // The slot mismatch is still present, so this also shows that the operation name is checked
  // before the identity slot.
  saved.api = "VAPI_SetEventReminders";
  EXPECT_EQ(validate_saved_change(saved).error().to_string(), "Unsupported pending calendar change");
  saved.api = "VAPI_DeleteEvent";
  // Both places now agree, which gets past the mismatch check and reaches the UUID parser;
  // "not-a-uuid" has 10 characters.
  saved.fields[2] = saved.request_uuid = "not-a-uuid";
  EXPECT_EQ(validate_saved_change(saved).error().to_string(),
            "invalid UUID length: expected 36 characters, found 10");

  // The key stands at its index, so a change with one field fewer has no key
  // at all; its list must not be read past its end, even where the memory
  // there (here planted on purpose, as stale memory may hold) reads as the
  // key.
  for (const char* api : {"VAPI_CreateEvent", "VAPI_PatchEvent", "VAPI_DeleteEvent", "VAPI_SplitRecurringSeries",
                          "VAPI_DeleteRecurringFollowing", "VAPI_CreateRecurrenceException",
                          "VAPI_DeleteRecurrenceException"}) {
    SCOPED_TRACE(api);
    const std::size_t index = *journaled_operation_key_index(api);
    Operation change;
    change.owner = "u-1";
    change.api = api;
    change.request_uuid = kEdit1;
    // With an index of 2, this makes three fields, the last being the identity. That is the
    // shortest list the validator accepts, so removing one field crosses the limit exactly.
    change.fields.assign(index + 1, "f");
    change.fields[index] = kEdit1;
    EXPECT_TRUE(validate_saved_change(change).ok());
    // pop_back lowers the size but keeps the allocation. The slot at index therefore remains raw
    // storage owned by the vector, which the capacity check confirms before a string is built
    // there.
    change.fields.pop_back();
    ASSERT_GT(change.fields.capacity(), index);
    std::string* past_end = change.fields.data() + index;
    std::construct_at(past_end, kEdit1);
    daxo::Status short_list = validate_saved_change(change);
    // The vector does not know about the planted string and would not destroy it. It has to go
    // before the assertions, since a failing ASSERT returns from the test at once.
    std::destroy_at(past_end);
    ASSERT_FALSE(short_list.ok());
    EXPECT_EQ(short_list.error().to_string(), "Invalid pending calendar change");
  }
}

// Adds two shortcuts to the signed-in session: sending a create under an edit identity, and
// reading back the parsed entry of u-1.
class Journal : public testing::VeltanSession {
 protected:
  daxo::Result<RObj> create(const std::string& title, const char* edit = kEdit1) {
    return run(veltan_send_request(client(std::string(edit)), "VAPI_CreateEvent", create_fields(title), {}, {}));
  }
  // An absent entry gives nullopt quietly, while an entry that does not parse also fails the test.
  // Callers can therefore take nullopt without a failure to mean that nothing is stored.
  std::optional<Operation> entry() {
    auto text = stored(kKey);
    if (!text) return std::nullopt;
    auto op = parse_saved_change(*text);
    EXPECT_TRUE(op.ok());
    return op.ok() ? std::optional<Operation>(*op) : std::nullopt;
  }
};

TEST_F(Journal, ConfirmedChangeIsReplayedWithoutARequest) {
  auto first = create("Lunch");
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  auto calls = standin.calls_of("VAPI_CreateEvent");
  ASSERT_EQ(calls.size(), 1u);
  auto saved = entry();
  ASSERT_TRUE(saved && saved->response);
  // create_fields put a random UUID in slot 14, yet the service received the saved identity, so
  // the journal replaced it before sending.
  EXPECT_EQ(calls[0].request->p3[14], saved->request_uuid);
  EXPECT_EQ(saved->response->p3, first->p3);
  // The session token is stripped from the saved reply, so it is not written to storage with the
  // entry.
  EXPECT_FALSE(saved->response->token.has_value());

  auto again = create("Lunch");  // another fresh UUID at the identity position
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->p3, first->p3);
  // The same texts and edit identity give the same key. The call count stays at 1, which shows
  // that the second answer came from the entry and not from the service recognising a repeat.
  EXPECT_EQ(standin.calls_of("VAPI_CreateEvent").size(), 1u);
  EXPECT_EQ(veltan.event_count(), 1u);

  // Another edit action is a new change once the first is confirmed.
  ASSERT_TRUE(create("Lunch", kEdit2).ok());
  EXPECT_EQ(veltan.event_count(), 2u);
}

TEST_F(Journal, UnjournaledOperationsTakeNoLockAndWriteNothing) {
  // The test itself holds the journal lock during the next calls. A call that tried to take it
  // would wait forever, so their return is the proof that they do not need it.
  auto permit = journal_lock().try_lock();
  ASSERT_TRUE(permit);
  // Without an edit identity even a create bypasses the journal. The listing below has an edit
  // identity, but its operation is not a journaled one.
  auto plain = run(veltan_send_request(client(), "VAPI_CreateEvent", create_fields("A"), {}, {}));
  EXPECT_TRUE(plain.ok());
  auto reminders = run(veltan_send_request(client(kEdit1), "VAPI_ListCalendars", {"0", "200"}, {}, {}));
  EXPECT_TRUE(reminders.ok());
  EXPECT_FALSE(stored(kKey).has_value());

  // Refusals that happen before the lock is taken.
  auto tables = run(veltan_send_request(client(kEdit1), "VAPI_CreateEvent", create_fields("A"), {}, {{{"x"}}}));
  EXPECT_EQ(tables.error().to_string(), "Unexpected recurrence mutation payload");
  permit.reset();
  auto bad_edit = run(veltan_send_request(client("abc"), "VAPI_CreateEvent", create_fields("A"), {}, {}));
  EXPECT_EQ(bad_edit.error().to_string(), "Invalid event edit identity");
  // A delete keeps its identity at slot 2, so two fields leave no place to put it.
  auto short_fields = run(veltan_send_request(client(kEdit1), "VAPI_DeleteEvent", {"a", "b"}, {}, {}));
  EXPECT_EQ(short_fields.error().to_string(), "Invalid saved calendar mutation");
}

TEST_F(Journal, DroppedConnectionLeavesAPendingChangeThatRetryConfirmsOnce) {
  // The service applies the create and then cuts the connection, so the caller gets an error
  // although the event exists. This is the case in which a blind resend with a new identity would
  // create a second event.
  veltan.drop_after_apply("VAPI_CreateEvent");
  auto dropped = create("Lunch");
  ASSERT_FALSE(dropped.ok());
  EXPECT_EQ(veltan.event_count(), 1u);  // the server applied it
  auto pending = entry();
  ASSERT_TRUE(pending);
  EXPECT_FALSE(pending->response.has_value());
  auto notice = unconfirmed_change_notice();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->operation.request_uuid, pending->request_uuid);
  EXPECT_EQ(notice->error, dropped.error().to_string());

  // A different change is refused, and the pending one stays in the notice.
  auto refused = create("Dinner", kEdit2);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), kEarlierChangeUnconfirmed);
  EXPECT_EQ(unconfirmed_change_notice()->operation.request_uuid, pending->request_uuid);
  EXPECT_EQ(unconfirmed_change_notice()->error, kEarlierChangeUnconfirmed);
  EXPECT_EQ(standin.calls_of("VAPI_CreateEvent").size(), 1u);

  // Retry sends the same identity; the server answers its first reply.
  SavedChangeRecoveryInput input(RecoveryContext{true, 7}, "u-1", session_credentials_clone(), std::nullopt,
                                 SavedChangeRecoveryMode::Retry);
  auto recovered = run(saved_change_recovery_task(input));
  ASSERT_TRUE(recovered.ok());
  EXPECT_EQ(recovered->context, (RecoveryContext{true, 7}));
  // The outcome holds the confirmed operation at index 0, means nothing to do at index 1, and
  // holds an error text at index 2.
  ASSERT_EQ(recovered->outcome.index(), 0u) << std::get<2>(recovered->outcome);
  const Operation& confirmed = std::get<0>(recovered->outcome);
  EXPECT_TRUE(confirmed.response.has_value());
  EXPECT_EQ(veltan.event_count(), 1u);
  // Two calls but one application: the service recognised the repeated identity, which is what
  // keeps the retry from adding an event.
  EXPECT_EQ(veltan.applied("VAPI_CreateEvent"), 1u);
  auto calls = standin.calls_of("VAPI_CreateEvent");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].request->p3[14], calls[0].request->p3[14]);
  EXPECT_FALSE(unconfirmed_change_notice().has_value());
  // The id of a created event exists only in the reply, so the affected event is taken from the
  // first reply text.
  EXPECT_EQ(saved_change_affected_events(confirmed), std::vector<std::string>{confirmed.response->p3[0]});
}

TEST_F(Journal, RecoveryModes) {
  ASSERT_TRUE(create("Lunch").ok());
  const std::string id = entry()->request_uuid;
  // Runs one recovery against the stored entry and returns its outcome. The calls below build on
  // each other: each starts from the state left by the one before.
  auto recover = [&](SavedChangeRecoveryMode mode, std::optional<std::string> expected) {
    SavedChangeRecoveryInput input(RecoveryContext{}, "u-1", session_credentials_clone(), std::move(expected), mode);
    auto result = run(saved_change_recovery_task(input));
    EXPECT_TRUE(result.ok());
    return result->outcome;
  };
  // Confirmed, not observed: replayed, nothing sent.
  auto replay = recover(SavedChangeRecoveryMode::Retry, std::nullopt);
  EXPECT_EQ(replay.index(), 0u);
  EXPECT_EQ(standin.calls_of("VAPI_CreateEvent").size(), 1u);
  // Observed with a reply: nothing to do.
  ASSERT_TRUE(mark_saved_change_observed_now("u-1", id).ok());
  EXPECT_TRUE(entry()->observed);
  EXPECT_EQ(recover(SavedChangeRecoveryMode::Retry, std::nullopt).index(), 1u);
  // Another identity was expected.
  auto replaced = recover(SavedChangeRecoveryMode::Retry, std::string(kEdit2));
  ASSERT_EQ(replaced.index(), 2u);
  EXPECT_EQ(std::get<2>(replaced), "The saved calendar change was replaced");
  // Closing an entry needs the identity the caller saw; without it, a change that arrived in the
  // meantime could be closed by mistake.
  EXPECT_EQ(std::get<2>(recover(SavedChangeRecoveryMode::KeepCurrentState, std::nullopt)),
            "Missing saved change identity");
  // Keeping the current state twice closes it both times.
  for (int i = 0; i < 2; ++i) {
    auto closed = recover(SavedChangeRecoveryMode::KeepCurrentState, id);
    ASSERT_EQ(closed.index(), 0u);
    EXPECT_TRUE(std::get<0>(closed).closed);
  }
  EXPECT_EQ(recover(SavedChangeRecoveryMode::Retry, id).index(), 1u);
  // The same change is refused once closed; another one replaces it.
  EXPECT_EQ(create("Lunch").error().to_string(), kSavedChangeClosed);
  EXPECT_TRUE(create("Lunch", kEdit2).ok());
}

TEST_F(Journal, ObservedMarkingSkipsWhileAChangeIsInFlight) {
  ASSERT_TRUE(create("Lunch").ok());
  const std::string id = entry()->request_uuid;
  auto gate = std::make_shared<ReplyGate>();
  veltan.hold_after_apply("VAPI_CreateEvent", gate);
  // The client is a parameter and not a capture. Parameters live in the coroutine frame, whereas
  // captures would live in the lambda object, which is destroyed at the end of this statement
  // while the task still runs.
  auto handle = daxo::quorrel_app::native_services::native_runtime()->spawn(
      [](VeltanClient c) -> daxo::async::Task<void> {
        (void)co_await veltan_send_request(std::move(c), "VAPI_CreateEvent", create_fields("Tea"), {}, {});
      }(client(kEdit2)));
  ASSERT_TRUE(gate->wait_until_held());
  // The call in flight holds the journal lock, and the gate is opened only after this line.
  // Marking must therefore return at once with success; waiting for the lock would hang the test.
  EXPECT_TRUE(mark_saved_change_observed_now("u-1", id).ok());
  gate->release();
  // Joining first makes sure the Tea call has finished with the entry before it is read below.
  handle.join_blocking();
  // The entry is the new change now; the skipped marking changed nothing.
  EXPECT_FALSE(entry()->observed);
}

TEST_F(Journal, TwoConcurrentIdenticalChangesSendOneRequest) {
  // The two calls carry different random UUIDs in slot 14 but derive the same key. Whichever takes
  // the lock second finds a confirmed entry and returns its reply, so the order in which they run
  // does not matter.
  std::vector<daxo::async::Task<daxo::Result<RObj>>> both;
  both.push_back(veltan_send_request(client(kEdit1), "VAPI_CreateEvent", create_fields("Lunch"), {}, {}));
  both.push_back(veltan_send_request(client(kEdit1), "VAPI_CreateEvent", create_fields("Lunch"), {}, {}));
  auto results = run(daxo::async::join_all(std::move(both)));
  ASSERT_TRUE(results[0] && results[0]->ok());
  ASSERT_TRUE(results[1] && results[1]->ok());
  EXPECT_EQ((*results[0])->p3, (*results[1])->p3);
  EXPECT_EQ(standin.calls_of("VAPI_CreateEvent").size(), 1u);
}

TEST_F(Journal, DroppingTheCallWhileTheLockIsHeldReleasesIt) {
  auto gate = std::make_shared<ReplyGate>();
  veltan.hold_after_apply("VAPI_CreateEvent", gate);
  auto handle = daxo::quorrel_app::native_services::native_runtime()->spawn(
      [](VeltanClient c) -> daxo::async::Task<void> {
        (void)co_await veltan_send_request(std::move(c), "VAPI_CreateEvent", create_fields("Tea"), {}, {});
      }(client(kEdit1)));
  ASSERT_TRUE(gate->wait_until_held());
  // The reply is held at this point, so the lock covers the whole exchange with the service and
  // not just the writes to storage.
  EXPECT_FALSE(journal_lock().try_lock().has_value());
  // The gate is still closed when the lock is tried again. The lock must therefore have been freed
  // by destroying the aborted call, not by a reply that let it finish.
  handle.abort();
  handle.join_blocking();
  EXPECT_TRUE(journal_lock().try_lock().has_value());
  gate->release();
  // The change stays pending; its retry gets the server's first reply.
  EXPECT_FALSE(entry()->response.has_value());
  EXPECT_TRUE(run(veltan_send_request(client(kEdit1), "VAPI_CreateEvent", create_fields("Tea"), {}, {})).ok());
  EXPECT_EQ(veltan.event_count(), 1u);
}

TEST_F(Journal, UnreadableEntryOfEachKindIsSetAside) {
  // A consistent record of another account: slot 2 matches request_uuid, so the owner is the one
  // thing wrong with it under u-1's key.
  Operation other;
  other.owner = "u-2";
  other.api = "VAPI_DeleteEvent";
  other.request_uuid = kEdit1;
  other.fields = {"ev", "cal", kEdit1};
  other.key = "k";
  // The reverse case: the owner is right, but slot 2 no longer matches request_uuid.
  Operation invalid = other;
  invalid.owner = "u-1";
  invalid.fields[2] = kEdit2;
  struct Case {
    std::string text;
    std::string source;
  };
  // The JSON case leaves source empty because the parser's wording is not pinned; the test then
  // just requires that some cause is attached.
  const Case cases[] = {
      {"{not json", ""},
      {saved_change_json(other), "Saved calendar change belongs to another account"},
      {saved_change_json(invalid), "Invalid pending calendar change"},
  };
  // Counts the deletes expected at the service so far. In the first case it stays 0 for the call
  // that meets the bad entry and becomes 1 for the next call; the second case goes from 1 to 2,
  // and the third from 2 to 3.
  std::size_t sent = 0;
  for (const Case& c : cases) {
    ASSERT_TRUE(storage->write(kKey, c.text).ok());
    auto failed = run(veltan_send_request(client(kEdit1), "VAPI_DeleteEvent", {"ev", "cal", "x"}, {}, {}));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(std::string(failed.error().message()), kSavedChangeSetAside);
    ASSERT_NE(failed.error().source(), nullptr);
    if (!c.source.empty()) {
      EXPECT_EQ(failed.error().source()->message(), c.source);
    }
    // The exact original text must end up under the side key and the main key must be empty, so
    // nothing is lost and the account is no longer blocked.
    EXPECT_EQ(stored(kKey + ".unreadable"), c.text);
    EXPECT_FALSE(stored(kKey).has_value());
    EXPECT_EQ(standin.calls_of("VAPI_DeleteEvent").size(), sent);
    // The next change proceeds (the event does not exist: the server refuses,
    // but the request is sent).
    (void)run(veltan_send_request(client(kEdit1), "VAPI_DeleteEvent", {"ev", "cal", "x"}, {}, {}));
    EXPECT_EQ(standin.calls_of("VAPI_DeleteEvent").size(), ++sent);
    ASSERT_TRUE(storage->remove(kKey).ok());
  }

  // A failing side write removes nothing.
  storage->fail_side_writes = true;
  ASSERT_TRUE(storage->write(kKey, "{not json").ok());
  auto failed = create("Lunch");
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(std::string(failed.error().message()), kSavedChangeSetAside);
  EXPECT_EQ(stored(kKey), std::optional<std::string>("{not json"));
}

TEST_F(Journal, RunAndStoreRefuseMismatchedAccounts) {
  // Slot 2 equals request_uuid, so the operation itself is valid and the refusals below come from
  // the accounts.
  std::vector<std::string> fields = {"ev", "cal", kEdit1};
  Operation op;
  op.owner = "u-1";
  op.api = "VAPI_DeleteEvent";
  op.request_uuid = kEdit1;
  op.key = "k";
  op.fields = fields;
  EXPECT_EQ(store_saved_change("u-2", op).error().to_string(), "Calendar account mismatch");
  EXPECT_EQ(run(run_saved_change(client(), "u-2", op)).error().to_string(), "Calendar account mismatch");
  // The account argument and the owner agree here, and just the client's session belongs to
  // someone else. That gets further than the two mismatches above, as the stored entry shows.
  zrcore::SessionCredentials other = session_credentials_clone();
  other.user_uuid = "u-2";
  VeltanClient other_client = veltan_client_for(other);
  EXPECT_EQ(run(run_saved_change(other_client, "u-1", op)).error().to_string(), "Calendar account changed");
  EXPECT_TRUE(standin.calls_of("VAPI_DeleteEvent").empty());
  // The change was saved before the session check, and stays pending.
  ASSERT_TRUE(entry());
  EXPECT_FALSE(entry()->response.has_value());

  clear_native_services();
  EXPECT_EQ(load_saved_change("u-1").error().to_string(), "Calendar change storage is unavailable");
  EXPECT_EQ(store_saved_change("u-1", op).error().to_string(), "Calendar change storage is unavailable");
  // Fills the slot again so that whatever runs after this point finds the fixture's services.
  install_native_services(test.services);
}

TEST_F(Journal, ChangesOfAnotherAccountNeedItsSession) {
  ASSERT_TRUE(create("Lunch").ok());
  // Made before the switch, so this client keeps the credentials of u-1 while the signed-in state
  // moves on to u-2.
  VeltanClient old_client = client(kEdit1);
  sign_in("u-2", "tok-2");
  veltan.set_session("u-2", "tok-2");
  // The same change was confirmed above, yet it is not replayed: even a saved reply is withheld
  // once the session belongs to another account.
  auto failed = run(veltan_send_request(old_client, "VAPI_CreateEvent", create_fields("Lunch"), {}, {}));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().to_string(), "Sign in to the original account to finish this calendar change");
}

// ----- a process killed while its change is in flight -------------------

constexpr const char* kChildHomeVar = "DAXO_VELTAN_CRASH_CHILD_HOME";
// The variable names must be the same in parent and child. Their absence is how an ordinary run
// knows to skip the child test.
constexpr const char* kChildUrlVar = "DAXO_VELTAN_CRASH_CHILD_URL";

// Runs only as the child of the crash test: sends one journaled create to the
// parent's stand-in (which holds the reply) and waits to be killed.
TEST(JournalCrashChild, SendsAJournaledCreate) {
  const char* home = std::getenv(kChildHomeVar);
  const char* url = std::getenv(kChildUrlVar);
  if (home == nullptr || url == nullptr) GTEST_SKIP() << "runs only inside the crash test";
  namespace ns = daxo::quorrel_app::native_services;
  ns::SecureStorageSettings settings = ns::SecureStorageSettings::defaults();
  const std::string base = home;
  // Points the child's file storage at the parent's home, so the entry it writes outlives it and
  // can be read by the parent.
  settings.base_folder = [base]() -> std::optional<std::string> { return base; };
  daxo::standin::TestNativeServices test(ns::make_file_secure_storage(settings));
  install_native_services(test.services);
  daxo_app_shared::testing::point_service_client_at(std::string(url));
  daxo_app_shared::testing::sign_in_for_tests("u-1", "tok-1");
  // Account, edit identity and title match what the parent's create("Lunch") uses, so both
  // processes derive the same key.
  VeltanClient client = veltan_client_for(session_credentials_clone(), std::string(kEdit1));
  (void)daxo::async::block_on(*ns::native_runtime(),
                              veltan_send_request(client, "VAPI_CreateEvent", create_fields("Lunch"), {}, {}));
  // Reached only if the call returns, which means that the parent did not hold the reply or did
  // not kill this process in time.
  ADD_FAILURE() << "the child was meant to be killed before its reply arrived";
}

TEST_F(Journal, AKilledProcessesChangeIsRetriedWithTheSameIdentity) {
  auto gate = std::make_shared<ReplyGate>();
  veltan.hold_after_apply("VAPI_CreateEvent", gate);
  const std::string home_var = std::string(kChildHomeVar) + "=" + home->path().string();
  const std::string url_var = std::string(kChildUrlVar) + "=" + standin.base_url();
  std::vector<std::string> env_texts = {home_var, url_var};
  for (char** e = environ; *e != nullptr; ++e) env_texts.emplace_back(*e);
  std::vector<char*> envp;
  // Pointers are taken once env_texts is complete. Adding a text later could move the strings and
  // leave earlier pointers dangling.
  for (std::string& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);
  // On Linux this link names the running test binary in the child as well, so the child starts the
  // same program and the filter limits it to one test.
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=JournalCrashChild.SendsAJournaledCreate";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  // The child has to start up and sign in before its call arrives, hence the long limit. Once the
  // reply is held, the event has been applied.
  ASSERT_TRUE(gate->wait_until_held(1, std::chrono::seconds(120)));
  // SIGKILL cannot be caught, so the child runs no destructors or other cleanup. What it wrote
  // before sending is all that remains.
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  // Waiting until the child is gone comes before opening the gate; a child still alive could
  // receive the reply and save it, and the entry would not be pending.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  gate->release();
  EXPECT_EQ(veltan.event_count(), 1u);

  // This process plays the restarted program: it finds the pending change and
  // its Retry sends the same identity, which the service answers with its
  // first reply.
  auto pending = entry();
  ASSERT_TRUE(pending);
  EXPECT_FALSE(pending->response.has_value());
  // Passing the identity just read makes the recovery fail if the entry has been replaced in
  // between.
  SavedChangeRecoveryInput input(RecoveryContext{}, "u-1", session_credentials_clone(), pending->request_uuid,
                                 SavedChangeRecoveryMode::Retry);
  auto recovered = run(saved_change_recovery_task(input));
  ASSERT_TRUE(recovered.ok());
  ASSERT_EQ(recovered->outcome.index(), 0u) << std::get<2>(recovered->outcome);
  auto calls = standin.calls_of("VAPI_CreateEvent");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].request->p3[14], calls[0].request->p3[14]);
  EXPECT_EQ(veltan.event_count(), 1u);
  EXPECT_EQ(veltan.applied("VAPI_CreateEvent"), 1u);

  // A later repeat is answered from the saved reply: nothing is sent.
  ASSERT_TRUE(create("Lunch").ok());
  EXPECT_EQ(standin.calls_of("VAPI_CreateEvent").size(), 2u);
  EXPECT_EQ(veltan.event_count(), 1u);
}

}  // namespace
}  // namespace daxo_app_shared::veltan
