#include "core/wellbeing/wellbeing_outbox.hpp"

#include <gtest/gtest.h>

#include "core/wellbeing/tests/wellbeing_test_session.hpp"
#include "quorrel_app/native_services/unreadable_record.hpp"
#include "standin/memory_secure_storage.hpp"

namespace daxo_app_shared::wellbeing {
namespace {

using daxo::standin::ServiceReply;
using daxo::standin::WellbeingStandIn;
using std::chrono::seconds;

// Inherits the base constructors so that a derived fixture can hand in its own storage.
class OutboxFixture : public testing::WellbeingTestSession {
 protected:
  using WellbeingTestSession::WellbeingTestSession;

  // Without spacing between gate calls, tests can flush several times in a row without waiting.
  void SetUp() override {
    WellbeingTestSession::SetUp();
    set_wellbeing_gate_spacing(std::chrono::milliseconds(0));
  }
  // The spacing is set by a free function and is not part of the fixture, so it is put back for
  // the tests that follow.
  void TearDown() override {
    set_wellbeing_gate_spacing(kDefaultGateSpacing);
    WellbeingTestSession::TearDown();
  }

  // Clones the credentials anew for each run, so a sign_in between two calls takes effect in the
  // second.
  OutboxResult outbox(OutboxCommand command, std::string gen) {
    return run(wellbeing_outbox_flush(session_credentials_clone(), std::move(gen), std::move(command)));
  }
  OutboxResult outbox(OutboxCommand command) { return outbox(std::move(command), generation); }
  OutboxResult enqueue(const WellbeingRequest& request) { return outbox(OutboxCommand::enqueue(request)); }
  OutboxResult flush() { return outbox(OutboxCommand::flush()); }
  // Expects the read itself to succeed; none then means that nothing is stored under the key.
  std::optional<std::string> stored(const std::string& key) { return *test.storage->read(key); }
  std::optional<std::string> stored() { return stored(mutation_journal_key(user)); }
  // The "<ok>" text lets a comparison with an expected error fail with a readable message when the
  // run succeeded.
  std::string error_of(const OutboxResult& result) { return result.ok() ? "<ok>" : result.error(); }
  std::size_t sends(std::string_view op = "VAPI_PutMyThreeGoodThings") { return standin.calls_of(op).size(); }

  // A reply to the journal's head, as the test scripts it.
  RObj reply_to(const std::string& code, std::vector<RObj::Row> results, std::string receipt = {}) {
    // The envelope itself reports "Success" under the fixture's generation whatever the code, so a
    // case varies only the code, the result rows and the receipt.
    RObj reply = WellbeingStandIn::reply_envelope("VAPI_PutMyThreeGoodThings", "Success", code, generation,
                                                  std::move(receipt));
    // Each row starts with the operation or item uuid, its result and its own code, which may
    // differ from the envelope's code.
    reply.p5[2] = std::move(results);
    return reply;
  }
};

class WellbeingOutbox : public OutboxFixture {};

TEST_F(WellbeingOutbox, EnqueueRecordsWithoutSendingAndFlushSendsTheHeadInOrder) {
  auto loaded = outbox(OutboxCommand::load(), "");
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded->journal.has_value());

  WellbeingRequest first = put_request(testing::fresh_uuid(), "one");
  WellbeingRequest second = put_request(testing::fresh_uuid(), "two");
  ASSERT_TRUE(enqueue(first).ok());
  auto queued = enqueue(second);
  ASSERT_TRUE(queued.ok());
  ASSERT_EQ(queued->journal->pending.size(), 2u);
  EXPECT_EQ(sends(), 0u);  // recorded, not sent
  // The journal handed back is the one that was stored, byte for byte.
  EXPECT_EQ(*stored(), write_mutation_journal_text(*queued->journal));
  // The first 19 characters pin the compact form and the schema version as the first key.
  EXPECT_EQ(stored()->substr(0, 19), R"({"schema_version":1)");

  // The same request again changes nothing; the same uuid with other content fails.
  auto again = enqueue(first);
  ASSERT_TRUE(again.ok());
  // Equality of the whole journal shows that the repeat added no third entry.
  EXPECT_EQ(again->journal, queued->journal);
  WellbeingRequest altered = first;
  altered.payload_json = R"({"changed":true})";
  EXPECT_EQ(error_of(enqueue(altered)), "journal");
  // One collision set spans operation and batch item uuids.
  WellbeingRequest colliding = put_request(testing::fresh_uuid());
  // The operation uuid of this request is new; only its batch item repeats the one already
  // pending.
  colliding.batch = {{first.operation_uuid, "{}"}};
  EXPECT_EQ(error_of(enqueue(colliding)), "journal");

  auto sent = flush();
  ASSERT_TRUE(sent.ok()) << sent.error();
  ASSERT_TRUE(sent->reply.has_value());
  EXPECT_TRUE(sent->reply->success);
  // One flush sends one entry, so the second request is still waiting.
  ASSERT_EQ(sent->journal->pending.size(), 1u);
  EXPECT_EQ(sent->journal->pending[0].request, second);
  EXPECT_EQ(sent->journal->last_write_receipt, "r1");
  EXPECT_FALSE(sent->applied_log_operation.has_value());  // not a check-in entry
  ASSERT_TRUE(flush().ok());
  auto calls = standin.calls_of("VAPI_PutMyThreeGoodThings");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].request->p3[2], first.operation_uuid);
  EXPECT_EQ(calls[0].request->p3[3], "");    // no receipt yet
  EXPECT_EQ(calls[1].request->p3[3], "r1");  // the kept receipt goes out with the next
  EXPECT_EQ(wellbeing.applied_changes(user), 2u);

  // With an empty journal a flush succeeds without a reply, and the count of sends stays at 2.
  auto empty = flush();
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->journal->pending.empty());
  EXPECT_FALSE(empty->reply.has_value());
  EXPECT_EQ(sends(), 2u);
}

TEST_F(WellbeingOutbox, RepliesDecideTheHeadsFate) {
  // The reply is a function of the request, because a result row must name an operation uuid that
  // exists only once the loop has built the request.
  struct Case {
    const char* name;
    std::function<ServiceReply(const WellbeingRequest&)> reply;
    bool batch;
    std::optional<PendingState> state;  // none: removed
    std::string code;
    std::size_t items_left = 0;
  };
  // Shared by the batch request and the last case's reply, so the rows match the items that were
  // sent.
  const std::string a = testing::fresh_uuid(), b = testing::fresh_uuid(), c = testing::fresh_uuid();
  const std::vector<Case> cases = {
      {"rate limit without a body",
       [](const WellbeingRequest&) { return ServiceReply::fail("VAPI_PutMyThreeGoodThings", "210138"); }, false,
       PendingState::Ready, "210138"},
      {"success that does not mention it",
       [&](const WellbeingRequest&) { return ServiceReply::envelope(reply_to("000000", {})); }, false,
       PendingState::Review, "000000"},
      {"a conflict result's code",
       [&](const WellbeingRequest& r) {
         // The envelope says 000000 but the row says 219904, and the entry keeps the row's code.
         return ServiceReply::envelope(reply_to("000000", {{r.operation_uuid, "conflict", "219904", "null", "null", "0"}}));
       },
       false, PendingState::Review, "219904"},
      {"try again code", [&](const WellbeingRequest&) { return ServiceReply::envelope(reply_to("219909", {})); }, false,
       PendingState::Ready, "219909"},
      {"replayed", [&](const WellbeingRequest& r) {
         return ServiceReply::envelope(reply_to("000000", {{r.operation_uuid, "replayed", "000000", "null", "null", "0"}}));
       },
       false, std::nullopt, ""},
      {"two of three items",
       [&](const WellbeingRequest&) {
         // Items a and b are applied or replayed and leave the batch; c failed, so the entry stays
         // with that one item, the code 219905 and the state review.
         return ServiceReply::envelope(reply_to("000000", {{a, "applied", "000000", "null", "null", "0"},
                                                           {b, "replayed", "000000", "null", "null", "0"},
                                                           {c, "validation", "219905", "null", "null", "0"}}));
       },
       true, PendingState::Review, "219905", 1},
  };
  for (const Case& t : cases) {
    WellbeingRequest request = put_request(testing::fresh_uuid());
    if (t.batch) request.batch = {{a, "{}"}, {b, "{}"}, {c, "{}"}};
    ASSERT_TRUE(enqueue(request).ok()) << t.name;
    // Scripted after the enqueue, which sends nothing, so the flush below is the call that
    // consumes it.
    standin.push_reply("VAPI_PutMyThreeGoodThings", t.reply(request));
    auto result = flush();
    ASSERT_TRUE(result.ok()) << t.name << ": " << result.error();
    if (!t.state) {
      EXPECT_TRUE(result->journal->pending.empty()) << t.name;
      continue;
    }
    ASSERT_EQ(result->journal->pending.size(), 1u) << t.name;
    const PendingMutation& head = result->journal->pending[0];
    EXPECT_EQ(head.state, *t.state) << t.name;
    EXPECT_EQ(head.response_code, t.code) << t.name;
    if (t.batch) {
      ASSERT_EQ(head.request.batch.size(), t.items_left);
      EXPECT_EQ(head.request.batch[0].first, c);
    }
    // Clear the head for the next case.
    if (head.state == PendingState::Review) {
      // A head left in review would make the next case's enqueue fail with "review".
      ASSERT_TRUE(outbox(OutboxCommand::resolve(head.request.operation_uuid, ResolveChoice::Discard)).ok());
    } else {
      timing->advance(seconds(3600));  // past a cool-down the reply started
      ASSERT_TRUE(flush().ok());
    }
    // Either no journal is stored or the stored one has no pending entries.
    EXPECT_FALSE(stored() && parse_mutation_journal_text(*stored(), user)->pending.size() > 0) << t.name;
  }

  // An empty receipt keeps the older one; a check-in entry reports itself applied.
  WellbeingRequest log = *wellbeing_request_with_operation_uuid(
      "VAPI_PutWellbeingHabitLog", generation,
      json::JsonValue::object({{"kind", "habit_log"}, {"uuid", testing::fresh_uuid()}}));
  ASSERT_TRUE(enqueue(log).ok());
  auto logged = flush();
  ASSERT_TRUE(logged.ok());
  // Set here because the request is a "VAPI_PutWellbeingHabitLog"; the other sends in this file
  // use another operation.
  EXPECT_EQ(logged->applied_log_operation, log.operation_uuid);
  const std::string receipt = logged->journal->last_write_receipt;
  EXPECT_FALSE(receipt.empty());
  WellbeingRequest next = put_request(testing::fresh_uuid());
  ASSERT_TRUE(enqueue(next).ok());
  // The reply carries no receipt, although it reports the change applied.
  standin.push_reply("VAPI_PutMyThreeGoodThings",
                     ServiceReply::envelope(reply_to("000000", {{next.operation_uuid, "applied", "000000", "null", "null", "0"}})));
  auto kept = flush();
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->journal->last_write_receipt, receipt);
}

TEST_F(WellbeingOutbox, GateFailuresAndAnotherGenerationChangeNothing) {
  WellbeingRequest request = put_request(testing::fresh_uuid());
  ASSERT_TRUE(enqueue(request).ok());
  const std::string before = *stored();
  standin.push_reply("VAPI_PutMyThreeGoodThings", ServiceReply::malformed("oops"));
  // A reply that cannot be read counts as a failed gate call, and the entry does not even get a
  // response code.
  EXPECT_EQ(error_of(flush()), "connection");
  EXPECT_EQ(*stored(), before);

  // The service replaced the data: its reply names another generation.
  wellbeing.replace_generation(user, testing::fresh_uuid());
  // Caller and journal still agree on the generation here, so the mismatch comes to light only
  // through the reply.
  EXPECT_EQ(error_of(flush()), "219903");
  EXPECT_EQ(*stored(), before);
  auto journal = parse_mutation_journal_text(*stored(), user);
  // Any generation other than the journal's own blocks while entries are pending; with the
  // journal's own generation a ready head blocks nothing.
  EXPECT_EQ(journal_blocks_mutations(*journal, testing::fresh_uuid()), std::optional<std::string>("219903"));
  EXPECT_EQ(journal_blocks_mutations(*journal, generation), std::nullopt);
  // A caller of another generation gets "219903" while changes are pending.
  EXPECT_EQ(error_of(outbox(OutboxCommand::flush(), testing::fresh_uuid())), "219903");
  // The generation is checked for its form too: the request is valid and already pending, yet the
  // malformed generation gives "journal" and not "219903".
  EXPECT_EQ(error_of(outbox(OutboxCommand::enqueue(request), "not-a-uuid")), "journal");
}

TEST_F(WellbeingOutbox, AHeadInReviewBlocksUntilResolved) {
  WellbeingRequest head = put_request(testing::fresh_uuid());
  ASSERT_TRUE(enqueue(head).ok());
  // The next change gets a validation result, which is not a code that means "try again", so the
  // head goes to review.
  wellbeing.validation_next();
  auto reviewed = flush();
  ASSERT_TRUE(reviewed.ok());
  ASSERT_EQ(reviewed->journal->pending[0].state, PendingState::Review);
  EXPECT_EQ(reviewed->journal->pending[0].response_code, "219905");
  EXPECT_EQ(journal_blocks_mutations(*reviewed->journal, generation), std::optional<std::string>("review"));

  // Nothing more is sent, no new change is taken; the same one still is.
  ASSERT_TRUE(flush().ok());
  EXPECT_EQ(sends(), 1u);
  EXPECT_EQ(error_of(enqueue(put_request(testing::fresh_uuid()))), "review");
  // Repeating the pending request adds nothing to the queue, so it succeeds even while new changes
  // are refused.
  EXPECT_TRUE(enqueue(head).ok());

  EXPECT_EQ(error_of(outbox(OutboxCommand::resolve(testing::fresh_uuid(), ResolveChoice::Discard))), "journal");
  // Send again: ready with its code kept; the next flush sends the same uuid.
  auto again = outbox(OutboxCommand::resolve(head.operation_uuid, ResolveChoice::SendAgain), testing::fresh_uuid());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->journal->pending[0].state, PendingState::Ready);
  EXPECT_EQ(again->journal->pending[0].response_code, "219905");
  // The entry is ready again and may be sent at any time, so it can no longer be discarded.
  EXPECT_EQ(error_of(outbox(OutboxCommand::resolve(head.operation_uuid, ResolveChoice::Discard))), "pending");
  WellbeingRequest behind = put_request(testing::fresh_uuid());
  // Accepted because the head is ready again; it queues behind the head, and the next flush sends
  // the head alone.
  ASSERT_TRUE(enqueue(behind).ok());
  auto resent = flush();
  ASSERT_TRUE(resent.ok());
  auto calls = standin.calls_of("VAPI_PutMyThreeGoodThings");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].request->p3[2], head.operation_uuid);
  ASSERT_EQ(resent->journal->pending.size(), 1u);
  EXPECT_EQ(resent->journal->pending[0].request, behind);

  // Discard removes that entry only.
  wellbeing.fail_next("219920");
  auto failed = flush();
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->journal->pending[0].state, PendingState::Review);
  EXPECT_EQ(failed->journal->pending[0].response_code, "219920");
  WellbeingRequest later = put_request(testing::fresh_uuid());
  EXPECT_EQ(error_of(enqueue(later)), "review");
  auto discarded = outbox(OutboxCommand::resolve(behind.operation_uuid, ResolveChoice::Discard));
  ASSERT_TRUE(discarded.ok());
  EXPECT_TRUE(discarded->journal->pending.empty());
  // With the blocking entry gone, the change refused a moment ago is taken.
  EXPECT_TRUE(enqueue(later).ok());
}

TEST_F(WellbeingOutbox, GenerationsAdoptedWhenEmptyAndSetAsideWhenNot) {
  // An emptied journal takes the caller's new generation, with no receipt.
  ASSERT_TRUE(enqueue(put_request(testing::fresh_uuid())).ok());
  // The flush empties the journal but keeps it stored, with its generation and receipt r1.
  ASSERT_TRUE(flush().ok());
  ASSERT_EQ(parse_mutation_journal_text(*stored(), user)->last_write_receipt, "r1");
  const std::string second = testing::fresh_uuid();
  wellbeing.replace_generation(user, second);
  json::JsonValue params = json::JsonValue::object({{"kind", "k"}, {"uuid", testing::fresh_uuid()}});
  // Prepared for the second generation, because each request must match the generation of the
  // journal that holds it.
  WellbeingRequest under_second = *wellbeing_request_with_operation_uuid("VAPI_PutMyThreeGoodThings", second, params);
  auto adopted = outbox(OutboxCommand::enqueue(under_second), second);
  ASSERT_TRUE(adopted.ok()) << adopted.error();
  EXPECT_EQ(adopted->journal->generation, second);
  // The receipt r1 belonged to the replaced generation and must not go out with changes of the new
  // one.
  EXPECT_EQ(adopted->journal->last_write_receipt, "");

  // Pending changes of the replaced generation are kept aside byte for byte.
  const std::string third = testing::fresh_uuid();
  const std::string before = *stored();
  // The refused flush leaves the stored text alone, so the comparison with before still holds
  // further down.
  EXPECT_EQ(error_of(outbox(OutboxCommand::flush(), third)), "219903");
  auto set_aside = outbox(OutboxCommand::set_aside(), third);
  ASSERT_TRUE(set_aside.ok()) << set_aside.error();
  EXPECT_EQ(set_aside->notice, OutboxNotice{1});
  // The side key is built from the generation the changes were prepared against, not from the
  // caller's new one.
  EXPECT_EQ(stored(mutation_journal_set_aside_key(user, second)), before);
  // A fresh, empty journal under the caller's generation takes the place of the old one, so new
  // changes can be recorded at once.
  EXPECT_EQ(set_aside->journal->generation, third);
  EXPECT_TRUE(set_aside->journal->pending.empty());
  EXPECT_EQ(*stored(), write_mutation_journal_text(*set_aside->journal));
  // Nothing left to set aside: no notice.
  auto nothing = outbox(OutboxCommand::set_aside(), third);
  ASSERT_TRUE(nothing.ok());
  EXPECT_FALSE(nothing->notice.has_value());
}

// The stored entry holds no credentials, so the change recorded under the first token goes out
// under the second.
TEST_F(WellbeingOutbox, ANewSignInOfTheSameUserSendsThePendingHead) {
  WellbeingRequest request = put_request(testing::fresh_uuid());
  ASSERT_TRUE(enqueue(request).ok());
  wellbeing.add_token(user, "tok-second");
  sign_in(user, "tok-second");
  auto sent = flush();
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_TRUE(sent->journal->pending.empty());
  auto calls = standin.calls_of("VAPI_PutMyThreeGoodThings");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request->p2, "tok-second");
}

TEST_F(WellbeingOutbox, SizeLimitsOfTheJournal) {
  MutationJournal full;
  full.owner_uuid = user;
  full.generation = generation;
  // Built directly rather than by 500 enqueues; the writer accepts exactly 500 entries, and the
  // 501st is left to the enqueue below.
  for (int i = 0; i < 500; ++i) full.pending.push_back({put_request(testing::fresh_uuid()), PendingState::Ready, {}});
  ASSERT_EQ(write_mutation_journal_json(*test.storage, user, full), std::nullopt);
  EXPECT_EQ(error_of(enqueue(put_request(testing::fresh_uuid()))), "queue_full");
  // The refused enqueue wrote nothing, so the full journal is intact.
  EXPECT_EQ(parse_mutation_journal_text(*stored(), user)->pending.size(), 500u);

  // 2,097,152 bytes are read (trailing white space is allowed).
  MutationJournal one = full;
  one.pending.resize(1);
  std::string text = write_mutation_journal_text(one);
  // Pads the text with spaces to exactly the limit, so one entry is enough to test the byte count
  // apart from the entry count. It is stored directly, since the writer produces compact text
  // without padding.
  text.append(kMaxJournalBytes - text.size(), ' ');
  ASSERT_TRUE(test.storage->write(mutation_journal_key(user), text).ok());
  auto read = outbox(OutboxCommand::load(), "");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->journal->pending.size(), 1u);
}

TEST_F(WellbeingOutbox, AnUnreadableJournalIsSetAsideOnce) {
  MutationJournal valid;
  valid.owner_uuid = user;
  valid.generation = generation;
  valid.pending.push_back({put_request(testing::fresh_uuid()), PendingState::Ready, {}});
  const std::string good = write_mutation_journal_text(valid);
  // Applies one change to a copy of the valid journal and writes it out. The text writer does not
  // check its input, which is what lets it produce texts the reader must refuse.
  auto with = [&](auto change) {
    MutationJournal j = valid;
    change(j);
    return write_mutation_journal_text(j);
  };
  std::string oversized = good;
  // One byte over the limit: the content is the valid journal and only the length is wrong.
  oversized.append(kMaxJournalBytes + 1 - good.size(), ' ');
  std::string too_many = with([&](MutationJournal& j) {
    // Adds 500 entries to the one already there, which makes 501.
    for (int i = 0; i < 500; ++i) j.pending.push_back({put_request(testing::fresh_uuid()), PendingState::Ready, {}});
  });
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"not JSON", "{\"schema_version\":1,"},
      {"another owner", with([](MutationJournal& j) { j.owner_uuid = testing::fresh_uuid(); })},
      {"schema 2", with([](MutationJournal& j) { j.schema_version = 2; })},
      {"501 entries", too_many},
      {"2,097,153 bytes", oversized},
      {"invalid request", with([](MutationJournal& j) { j.pending[0].request.api = "VAPI_PutEvent"; })},
      {"repeated request", with([](MutationJournal& j) { j.pending.push_back(j.pending[0]); })},
      {"request of another generation",
       with([](MutationJournal& j) { j.pending[0].request.generation = testing::fresh_uuid(); })},
      {"unknown state", [&] {
         // The search text with its quotes is 7 characters long, and so is its replacement; only
         // the state word of the entry changes.
         std::string t = good;
         t.replace(t.find("\"ready\""), 7, "\"later\"");
         return t;
       }()},
  };
  const std::string key = mutation_journal_key(user);
  for (const Case& c : cases) {
    ASSERT_TRUE(test.storage->write(key, c.text).ok());
    // The run that finds the bad text reports it and does not record the request it was given.
    EXPECT_EQ(error_of(enqueue(put_request(testing::fresh_uuid()))), "unreadable") << c.name;
    // The side copy is the raw text, so nothing is lost by the failed reading. Each case expects
    // its own text here, so a later copy replaces the earlier one.
    EXPECT_EQ(stored(daxo::quorrel_app::native_services::unreadable_record_key(key)), c.text) << c.name;
    EXPECT_FALSE(stored().has_value()) << c.name;
    // The error appears once: the key is now empty, and the next run finds nothing stored.
    auto next = outbox(OutboxCommand::load(), "");
    ASSERT_TRUE(next.ok()) << c.name;
    EXPECT_FALSE(next->journal.has_value()) << c.name;
  }
  // The unchanged base text reads back equal, so each refusal above comes from that case's change
  // alone.
  ASSERT_TRUE(test.storage->write(key, good).ok());
  auto read = outbox(OutboxCommand::load(), "");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->journal, valid);
}

// Replaces the file storage with one in memory whose reads and writes can be made to fail.
class FailingStorageOutbox : public OutboxFixture {
 protected:
  FailingStorageOutbox() : OutboxFixture(std::make_shared<daxo::standin::MemorySecureStorage>()) {}
  // The cast is unchecked and relies on the constructor having passed this very type. The base is
  // built before this member, so test.storage is already set.
  std::shared_ptr<daxo::standin::MemorySecureStorage> memory =
      std::static_pointer_cast<daxo::standin::MemorySecureStorage>(test.storage);
};

TEST_F(FailingStorageOutbox, StorageFailuresChangeNothing) {
  WellbeingRequest request = put_request(testing::fresh_uuid());
  ASSERT_TRUE(enqueue(request).ok());
  const std::string key = mutation_journal_key(user);
  const std::string before = *memory->stored(key);

  // The journal is read before anything is sent, so a failed read leaves the count of sends at 0.
  memory->fail_reads = true;
  EXPECT_EQ(error_of(flush()), "storage");
  memory->fail_reads = false;
  EXPECT_EQ(sends(), 0u);

  // A failed write after the send keeps the journal; the resend is "replayed".
  memory->fail_writes = true;
  // The service has applied the change by now, but the journal could not record that and still
  // lists it.
  EXPECT_EQ(error_of(flush()), "storage");
  EXPECT_EQ(memory->stored(key), before);
  memory->fail_writes = false;
  auto replayed = flush();
  ASSERT_TRUE(replayed.ok());
  ASSERT_TRUE(replayed->reply.has_value());
  EXPECT_EQ(replayed->reply->response->results[0].result, "replayed");
  // Two sends of the same operation uuid count as one change.
  EXPECT_EQ(wellbeing.applied_changes(user), 1u);

  // An unreadable value whose side copy cannot be written is left in place.
  memory->put(key, "garbage");
  memory->fail_writes = true;
  EXPECT_EQ(error_of(flush()), "storage");
  EXPECT_EQ(memory->stored(key), std::optional<std::string>("garbage"));
  EXPECT_FALSE(memory->stored(daxo::quorrel_app::native_services::unreadable_record_key(key)).has_value());
  memory->fail_writes = false;

  // A failed side write of SetAside removes nothing either.
  memory->put(key, before);
  memory->fail_writes = true;
  // A fresh generation makes the pending change one of an earlier generation, which has to be
  // copied to its side key; the run stops with "storage" and the entry stays under its own key.
  EXPECT_EQ(error_of(outbox(OutboxCommand::set_aside(), testing::fresh_uuid())), "storage");
  EXPECT_EQ(memory->stored(key), before);
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
