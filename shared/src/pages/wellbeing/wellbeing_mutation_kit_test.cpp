#include "pages/wellbeing/wellbeing_mutation_kit.hpp"

#include <gtest/gtest.h>

#include "core/robj/robj.hpp"
#include "pages/wellbeing/wellbeing_page_actions.hpp"
#include "pages/wellbeing/wellbeing_page_items.hpp"
#include "shell/dialogs/event_handoff/tests/dialog_stack.hpp"
#include "pages/wellbeing/wellbeing_reflection_load.hpp"
#include "core/wellbeing/tests/wellbeing_cycle_fixture.hpp"

namespace daxo_app_shared::wellbeing {
namespace {

using testing::fresh_uuid;

// A controller as a bootstrap leaves it, without a session or tasks.
WellbeingControllerCell& ready(WellbeingControllerCell& cell) {
  // Only the cache generation and outbox_known are needed for a context to be given; the sign-in
  // value 7 is the one the table test expects back in it.
  WellbeingController& c = cell.state;
  c.account_key = "cccccccc-0000-4000-8000-000000000001";
  c.signin_generation = 7;
  c.cache.generation = "dddddddd-0000-4000-8000-000000000001";
  c.cache.receipt = "cache-receipt";
  c.outbox_known = true;
  return cell;
}

// Builds a journal with a single entry. The generation is a parameter, so a case can make the
// journal belong to another cache than the controller's; the entry's request carries the same
// generation as the journal.
MutationJournal journal_of(const WellbeingController& c, std::string generation, PendingState head) {
  MutationJournal j;
  j.owner_uuid = c.account_key;
  j.generation = std::move(generation);
  PendingMutation m;
  m.request = *wellbeing_request_with_operation_uuid("VAPI_PutMyThreeGoodThings", j.generation,
                                                     json::JsonValue::object());
  m.state = head;
  j.pending.push_back(m);
  return j;
}

TEST(WellbeingMutationContext, GivenOnlyForAReadyUnblockedView) {
  struct Case {
    const char* what;
    // A plain function pointer, so a case's lambda cannot capture anything and works only on the
    // controller it is given.
    void (*change)(WellbeingController&);
    bool given;
  };
  const Case cases[] = {
      {"ready", [](WellbeingController&) {}, true},
      {"fresh cache", [](WellbeingController& c) { c.cache = store::wellbeing_cache_new(); }, false},
      {"journal not read", [](WellbeingController& c) { c.outbox_known = false; }, false},
      {"status 219910", [](WellbeingController& c) { c.outbox_status = "219910"; }, true},
      {"status 210138", [](WellbeingController& c) { c.outbox_status = "210138"; }, true},
      {"status 219903", [](WellbeingController& c) { c.outbox_status = "219903"; }, false},
      {"status queue_full", [](WellbeingController& c) { c.outbox_status = "queue_full"; }, false},
      {"status storage", [](WellbeingController& c) { c.outbox_status = "storage"; }, false},
      {"status journal", [](WellbeingController& c) { c.outbox_status = "journal"; }, false},
      {"empty journal of another generation",
       [](WellbeingController& c) {
         c.journal = journal_of(c, "other", PendingState::Ready);
         // With no entries left, the foreign generation blocks nothing. The next case keeps the
         // entry in the same journal and is refused, so the pair shows that the entry makes the
         // difference.
         c.journal->pending.clear();
       },
       true},
      {"pending changes of another generation",
       [](WellbeingController& c) { c.journal = journal_of(c, "other", PendingState::Ready); }, false},
      {"ready head", [](WellbeingController& c) { c.journal = journal_of(c, c.cache.generation, PendingState::Ready); },
       true},
      {"head in review",
       [](WellbeingController& c) { c.journal = journal_of(c, c.cache.generation, PendingState::Review); }, false},
  };
  for (const Case& k : cases) {
    // A new cell for each case, so that one case's change does not leak into the next. No task
    // runs on it, so the state is changed without the lock.
    WellbeingControllerCell cell;
    ready(cell);
    k.change(cell.state);
    std::optional<MutationContext> context = wellbeing_mutation_context(cell);
    EXPECT_EQ(context.has_value(), k.given) << k.what;
    if (context) {
      EXPECT_EQ(*context, (MutationContext{cell.state.account_key, cell.state.cache.generation, 7})) << k.what;
    }
    // Being blocked and waiting for review are different answers: pending changes of another
    // generation also refuse a context, yet must read false here.
    EXPECT_EQ(wellbeing_mutations_wait_for_review(cell), std::string_view(k.what) == "head in review") << k.what;
  }
}

TEST(WellbeingMutationContext, CurrencyComparesTheThreeValuesOnly) {
  WellbeingControllerCell cell;
  ready(cell);
  const MutationContext context = *wellbeing_mutation_context(cell);
  cell.state.outbox_status = "queue_full";  // blocks new contexts, not a taken one
  // On its own this would also stop a new context from being given, but the currency check does
  // not look at it.
  cell.state.outbox_known = false;
  EXPECT_TRUE(wellbeing_mutation_context_is_current(cell, context));
  // Each pass spoils one field and leaves the other two equal, so a comparison that skipped a
  // field would fail on that field's number.
  for (int field = 0; field < 3; ++field) {
    MutationContext other = context;
    if (field == 0) other.owner_uuid += "x";
    if (field == 1) ++other.sign_in_generation;
    if (field == 2) other.cache_generation.pop_back();
    EXPECT_FALSE(wellbeing_mutation_context_is_current(cell, other)) << field;
  }
  // Back at the same three values, the context applies again.
  const std::string generation = cell.state.cache.generation;
  // Account and sign-in stay the same; the new cache's different generation is enough to make the
  // context stale.
  cell.state.cache = store::wellbeing_cache_new();
  EXPECT_FALSE(wellbeing_mutation_context_is_current(cell, context));
  // Only the generation string is put back; the rest of the cache is still the new one, which the
  // check does not notice.
  cell.state.cache.generation = generation;
  EXPECT_TRUE(wellbeing_mutation_context_is_current(cell, context));
}

// The kit on a real controller, outbox (secure storage in the temp home) and
// stand-in.
class WellbeingMutationKit : public testing::WellbeingCycleFixture {
 protected:
  // Settling comes first because a context is given only once the controller has a cache
  // generation and has read its journal. A fatal failure here keeps the test body from running, so
  // tests can use the context without checking it.
  void SetUp() override {
    WellbeingCycleFixture::SetUp();
    settle();
    std::optional<MutationContext> taken = wellbeing_mutation_context(*handles.controller);
    ASSERT_TRUE(taken);
    context = *taken;
  }

  // The record uuid is fresh on each call, so equal texts still make separate changes. The
  // generation comes from the fixture's context, and submit refuses the request once the
  // controller's cache has another one.
  WellbeingRequest change(const std::string& text = "a good day") const {
    json::JsonValue params = json::JsonValue::object(
        {{"kind", "three_good_things"}, {"uuid", fresh_uuid()}, {"body", json::JsonValue::object({{"t", text}})}});
    return *wellbeing_request_with_operation_uuid("VAPI_PutMyThreeGoodThings", context.cache_generation, params);
  }

  // Asks each "frame" until the answer is no longer "not yet".
  Outcome<bool, std::string> wait_recorded(const std::string& operation) {
    // Up to 10,000 polls with a pause of 1 ms give a run at least ten seconds. The poll itself
    // takes the run's result, so the cycle need not run meanwhile.
    for (int i = 0; i < 10'000; ++i) {
      Outcome<bool, std::string> state = wellbeing_mutation_pending_state(handles, context, operation);
      // Stops on an error as well as on true; only "not yet" goes round again.
      if (!state || *state) return state;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::string("timed out");
  }

  // Records one change per text, each once the one before is recorded;
  // their operation uuids.
  std::vector<std::string> record_changes(std::initializer_list<const char*> texts) {
    std::vector<std::string> ids;
    for (const char* text : texts) {
      WellbeingRequest request = change(text);
      // Copied before the request is moved into the submit below.
      ids.push_back(request.operation_uuid);
      EXPECT_EQ(wellbeing_submit_mutation(handles, context, std::move(request)), std::nullopt);
      // Without this wait the next submit could find the run in flight or its result untaken and
      // get "busy".
      EXPECT_TRUE(*wait_recorded(ids.back()));
    }
    return ids;
  }

  // The service refuses the journal's head for good: it waits for review.
  void refuse_head() {
    // Needs a change in the journal: the refusal is met by the flush that the settle below runs,
    // and it hits the first entry.
    wellbeing.fail_next("219920");
    settle();
    EXPECT_TRUE(wellbeing_mutations_wait_for_review(*handles.controller));
  }

  // No journal at all counts as no entries.
  std::size_t journal_entries() {
    std::lock_guard guard(handles.controller->lock);
    const auto& j = handles.controller->state.journal;
    return j ? j->pending.size() : 0;
  }

  // Taken in SetUp and used by the helpers above; a test that assigns a new one changes what they
  // build and ask with.
  MutationContext context;
};

TEST_F(WellbeingMutationKit, ASubmittedChangeIsRecordedWithoutTheCycleAndSentByItsFlush) {
  WellbeingRequest request = change();
  const std::string operation = request.operation_uuid;
  // Submit consumes its request, so a clone goes in and the original, with the same operation
  // uuid, is kept for the retry further down.
  ASSERT_EQ(wellbeing_submit_mutation(handles, context, wellbeing_request_clone(request)), std::nullopt);
  // The run is in flight: not yet; a second submit meanwhile is "busy".
  EXPECT_EQ(wellbeing_submit_mutation(handles, context, change()), std::optional<std::string>("busy"));
  // The cycle never runs here (the shell shows another page): the pending
  // state takes the run's result itself.
  Outcome<bool, std::string> state = wait_recorded(operation);
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE(*state);
  EXPECT_EQ(journal_entries(), 1u);
  EXPECT_TRUE(standin.calls_of("VAPI_PutMyThreeGoodThings").empty()) << "an enqueue never sends";
  // A retry of the same change (same operation uuid) is recorded once.
  ASSERT_EQ(wellbeing_submit_mutation(handles, context, std::move(request)), std::nullopt);
  state = wait_recorded(operation);
  ASSERT_TRUE(state && *state);
  EXPECT_EQ(journal_entries(), 1u);
  // The cycle's flush sends it once, under the same operation uuid.
  settle();
  const auto sent = standin.calls_of("VAPI_PutMyThreeGoodThings");
  // Two submits, one call: the repeated operation uuid did not add a second entry to send.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].http.body.find(operation), std::string::npos);
  EXPECT_EQ(journal_entries(), 0u);
  EXPECT_EQ(wellbeing.applied_changes(user), 1u);
}

TEST_F(WellbeingMutationKit, OfflineChangesStayCountedUntilTheServiceAnswers) {
  // Set before the submit, to show that recording a change does not need the service.
  wellbeing.set_offline(true);
  WellbeingRequest request = change();
  const std::string operation = request.operation_uuid;
  ASSERT_EQ(wellbeing_submit_mutation(handles, context, std::move(request)), std::nullopt);
  ASSERT_TRUE(*wait_recorded(operation));
  settle();
  // The flush lost its connection: the change waits, counted on the status
  // card, and nothing was applied or drawn from it.
  EXPECT_FALSE(standin.calls_of("VAPI_PutMyThreeGoodThings").empty());
  EXPECT_EQ(wellbeing.applied_changes(user), 0u);
  {
    std::lock_guard guard(handles.controller->lock);
    WellbeingController& c = handles.controller->state;
    c.section = kSectionJournal;
    // With the journal section chosen, the third line of tile 0 carries the count.
    EXPECT_EQ(wellbeing_page_tile(c, false, 0)->lines[2], "Pending changes: 1");
    EXPECT_TRUE(c.outbox_status.empty()) << "a lost connection is retried, not refused";
    // Back online, the next flush (its back-off over) sends it.
    c.outbox_retry_at.reset();
  }
  wellbeing.set_offline(false);
  settle();
  // One applied change although the service was called more than once: the earlier attempts had no
  // effect there.
  EXPECT_EQ(wellbeing.applied_changes(user), 1u);
  EXPECT_EQ(journal_entries(), 0u);
}

// The journal editor's load under the kit's session: a day never stored is
// an empty form; a stored day reads back; the service's refusal is its code.
TEST_F(WellbeingMutationKit, TheDaysLoadUnderTheDialogsSession) {
  const std::string day = "2024-05-14";
  // Runs one load from session to result. A refused session, a failed task and the service's
  // refusal come back through the same error channel, so the checks below read one kind of result.
  auto load = [&]() -> ReflectionLoadResult {
    Outcome<MutationSession, std::string> session = wellbeing_mutation_session(handles, context);
    if (!session) return session.error();
    auto slot = make_client_task_slot<ReflectionLoadResult>();
    EXPECT_TRUE(spawn_client_task(slot, std::string(),
                                  reflection_load_task(std::move(session).value(), context.cache_generation, day,
                                                       "Europe/Paris"))
                    .ok());
    // Bounded like the fixture's wait, at 10,000 pauses of 1 ms; a load still unfinished then
    // leaves no outcome to take and reads "timed out".
    for (int i = 0; i < 10'000 && !slot->has_outcome(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto outcome = slot->take_outcome();
    if (!outcome) return std::string("timed out");
    // The task's own failure is a separate alternative from a load result that holds an error, so
    // it is unpacked first.
    if (auto* error = std::get_if<ClientTaskError>(&*outcome)) return error->text;
    return std::get<ReflectionLoadResult>(std::move(*outcome));
  };
  ReflectionLoadResult fresh = load();
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_FALSE(fresh->stored);
  // An unstored day still gives the form its three items to fill in.
  EXPECT_EQ(fresh->reflection.items.size(), 3u);
  // The record's uuid follows from the user and the day, so the test can store a record exactly
  // where the load will look for it.
  const std::string id = reflection_record_uuid(user, day);
  wellbeing.put_record(user, {"reflection", id, 2, std::string(64, 'e'), false,
                              R"({"complete":true,"date":")" + day + R"(","items":[{"text":"sun","why":""}],)"
                              R"("time_zone":"Europe/Paris","uuid":")" + id + R"(","version":1})",
                              "", day});
  ReflectionLoadResult stored = load();
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(stored->stored);
  // The 2 is the stored record's version, given to put_record above; the "version":1 inside the
  // body is a different number and must not be used here.
  EXPECT_EQ(stored->expected_version, 2);
  EXPECT_EQ(stored->reflection.items[0].text, "sun");
  EXPECT_TRUE(stored->reflection.complete);
  standin.push_reply("VAPI_GetMyThreeGoodThings",
                     daxo::standin::ServiceReply::envelope(daxo::standin::WellbeingStandIn::reply_envelope(
                         "VAPI_GetMyThreeGoodThings", "Fail", "219902", context.cache_generation)));
  ReflectionLoadResult refused = load();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "219902");
}

TEST_F(WellbeingMutationKit, RefusalsLeaveTheControllerAsItWas) {
  // Besides the controller's fields the tuple holds the generations of both slots, so the
  // comparison at the end covers the outbox and the view load too.
  auto snapshot = [this] {
    std::lock_guard guard(handles.controller->lock);
    const WellbeingController& c = handles.controller->state;
    return std::make_tuple(c.revision, c.outbox_status, c.recent_operations, handles.outbox->current_generation(),
                           handles.sync->current_generation());
  };
  const auto before = snapshot();
  // A request prepared for another generation.
  WellbeingRequest other = change();
  // The context stays current here, so the refusal comes from the request's own generation.
  other.generation = fresh_uuid();
  EXPECT_EQ(wellbeing_submit_mutation(handles, context, std::move(other)), std::optional<std::string>("session"));
  // A stale context.
  MutationContext stale = context;
  // Owner and cache generation still match; the sign-in alone makes both submit and the session
  // call refuse.
  ++stale.sign_in_generation;
  EXPECT_EQ(wellbeing_submit_mutation(handles, stale, change()), std::optional<std::string>("session"));
  EXPECT_FALSE(wellbeing_mutation_session(handles, stale));
  // A request that breaks the envelope rules.
  WellbeingRequest broken = change();
  // Valid JSON, but an array. The session and context checks pass, so the refusal comes from the
  // request check behind them.
  broken.payload_json = "[1]";
  EXPECT_EQ(wellbeing_submit_mutation(handles, context, std::move(broken)), std::optional<std::string>("219910"));
  // An untaken outbox result: "busy", the status text untouched.
  {
    std::lock_guard guard(handles.controller->lock);
    // An enqueue clears the status only after the busy check, so this text must survive the
    // refused submit.
    handles.controller->state.outbox_status = "210138";
  }
  {
    std::lock_guard guard(handles.outbox->lock);
    // Puts a finished result into the slot by hand, marked with the slot's current generation, so
    // the outbox is busy without any run in flight.
    handles.outbox->completed.emplace(ClientTaskSlot<OutboxResult>::Completed{
        ClientTaskOutcome<OutboxResult>(std::in_place_index<0>, OutboxResult(OutboxOutcome{})),
        handles.outbox->generation});
  }
  EXPECT_EQ(wellbeing_submit_mutation(handles, context, change()), std::optional<std::string>("busy"));
  {
    std::lock_guard guard(handles.controller->lock);
    EXPECT_EQ(handles.controller->state.outbox_status, "210138");
    // The status set by the test has to go before the final comparison, as does the result placed
    // in the slot.
    handles.controller->state.outbox_status.clear();
  }
  (void)handles.outbox->take_outcome();
  // Four refusals for three different reasons and a "busy" have left the compared values equal to
  // those at the start.
  EXPECT_EQ(snapshot(), before);
}

TEST_F(WellbeingMutationKit, AnIncompleteSessionIsRefusedAtLoadAndSubmit) {
  // A copy of the services, so that replacing the session function leaves the fixture's own
  // handles as they were; they are used again below.
  auto services = std::make_shared<WellbeingControllerServices>(*handles.services);
  // The original function must be held separately: a replacement that called services->session
  // would call itself.
  auto inner = services->session;
  services->session = [inner]() -> std::optional<zrcore::SessionCredentials> {
    std::optional<zrcore::SessionCredentials> s = inner();
    // User and sign-in generation still match, so only the check for an empty token can refuse.
    if (s) s->session_token.clear();
    return s;
  };
  // Shares the controller and the slots with the fixture's handles; only the services differ.
  WellbeingPageHandles tokenless = handles;
  tokenless.services = services;
  Outcome<MutationSession, std::string> session = wellbeing_mutation_session(tokenless, context);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), "session");
  EXPECT_EQ(wellbeing_submit_mutation(tokenless, context, change()), std::optional<std::string>("session"));
  // With the whole session: the cache's receipt without a journal and while
  // the journal has none, else the journal's.
  auto receipt_with = [&](std::optional<std::string> journal_receipt) {
    {
      std::lock_guard guard(handles.controller->lock);
      WellbeingController& c = handles.controller->state;
      c.cache.receipt = "cache-receipt";
      c.journal.reset();
      // None leaves the controller without a journal, while an empty string makes a journal that
      // has no receipt yet. Both must fall back to the cache's receipt.
      if (journal_receipt) {
        c.journal.emplace();
        c.journal->owner_uuid = user;
        c.journal->generation = c.cache.generation;
        c.journal->last_write_receipt = *journal_receipt;
      }
    }
    Outcome<MutationSession, std::string> s = wellbeing_mutation_session(handles, context);
    EXPECT_TRUE(s && s->session.user_uuid == user);
    return s ? s->write_receipt : std::string("refused");
  };
  EXPECT_EQ(receipt_with(std::nullopt), "cache-receipt");
  EXPECT_EQ(receipt_with(""), "cache-receipt");
  EXPECT_EQ(receipt_with("journal-receipt"), "journal-receipt");
}

TEST_F(WellbeingMutationKit, TheSizeLimitKeepsRoomForTheReceipt) {
  const zrcore::SessionCredentials credentials = session_credentials_clone();
  // Measures the whole envelope under the real credentials, since the session's fields take up
  // room as well as the payload.
  auto encoded = [&](const WellbeingRequest& r) {
    auto envelope = wellbeing_request_to_envelope(r, credentials);
    return robj_encode_to_string(envelope->envelope).value().size();
  };
  // A request whose envelope is exactly the limit less the receipt room.
  const std::size_t target = kMaxEnvelopeBytes - kReceiptAllowance;
  // A first request with 1,000 characters shows how much the rest takes. If the target were 5,000
  // and this one came to 1,400, the text would need 1,000 + 3,600 = 4,600 characters.
  WellbeingRequest exact = change(std::string(1000, 'x'));
  const std::size_t small = encoded(exact);
  exact = change(std::string(1000 + (target - small), 'x'));
  // Corrects the length if the encoding did not grow by one byte per character. A request 2 bytes
  // over the target is rebuilt with 2 characters fewer than the first estimate; at most eight
  // tries are made.
  for (int i = 0; i < 8 && encoded(exact) != target; ++i) {
    exact = change(std::string(1000 + (target - small) - (encoded(exact) - target), 'x'));
  }
  ASSERT_EQ(encoded(exact), target);
  WellbeingRequest over = exact;
  // Finds the quote before the text's first x and inserts one more x behind it, so the payload
  // stays valid JSON and the envelope grows by a single byte.
  over.payload_json.insert(over.payload_json.find("\"x") + 1, "x");
  ASSERT_EQ(encoded(over), target + 1);
  EXPECT_EQ(wellbeing_submit_mutation(handles, context, std::move(over)), std::optional<std::string>("too_large"));
  const std::string operation = exact.operation_uuid;
  // The refused request had the same operation uuid; as it never reached the outbox, this one is
  // recorded as new.
  ASSERT_EQ(wellbeing_submit_mutation(handles, context, std::move(exact)), std::nullopt);
  Outcome<bool, std::string> state = wait_recorded(operation);
  EXPECT_TRUE(state && *state);
}

TEST_F(WellbeingMutationKit, PendingStateNeverWaitsForARunThatWillNotCome) {
  WellbeingRequest request = change();
  const std::string operation = request.operation_uuid;
  // Nothing in flight, nothing waiting, nothing recorded: "journal".
  Outcome<bool, std::string> state = wellbeing_mutation_pending_state(handles, context, operation);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "journal");
  // A run whose result a slot reset discarded ends the same way.
  ASSERT_EQ(wellbeing_submit_mutation(handles, context, std::move(request)), std::nullopt);
  // Throws away the run and its result, so the slot is no longer busy although the change was
  // never seen as recorded.
  client_task_slot_reset(*handles.outbox);
  state = wellbeing_mutation_pending_state(handles, context, operation);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "journal");
  // A recorded change reads true even with a status set, "session" once the
  // context is stale.
  {
    std::lock_guard guard(handles.controller->lock);
    handles.controller->state.recent_operations.push_back(operation);
    // Set together with the recorded operation, so the next two answers show which of them is
    // looked at first.
    handles.controller->state.outbox_status = "210138";
  }
  state = wellbeing_mutation_pending_state(handles, context, operation);
  EXPECT_TRUE(state && *state);
  // An operation that is not in the recorded list, asked in the same state, gets the status
  // instead.
  state = wellbeing_mutation_pending_state(handles, context, "0f0e0d0c-0000-4000-8000-000000000009");
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "210138");
  MutationContext stale = context;
  // The operation is still in the recorded list, yet the stale owner decides: the context is
  // checked before anything else.
  stale.owner_uuid = fresh_uuid();
  state = wellbeing_mutation_pending_state(handles, stale, operation);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "session");
}

TEST_F(WellbeingMutationKit, AChangeInReviewIsSentAgainOrDiscardedAlone) {
  WellbeingRequest first = change("first");
  WellbeingRequest second = change("second");
  const std::string first_id = first.operation_uuid;
  const std::string second_id = second.operation_uuid;
  // Two changes are recorded before any flush, so that one stands behind the head when the head is
  // refused.
  ASSERT_EQ(wellbeing_submit_mutation(handles, context, std::move(first)), std::nullopt);
  ASSERT_TRUE(*wait_recorded(first_id));
  ASSERT_EQ(wellbeing_submit_mutation(handles, context, std::move(second)), std::nullopt);
  ASSERT_TRUE(*wait_recorded(second_id));
  // The service refuses the head for good: it waits for review and blocks.
  wellbeing.fail_next("219920");
  settle();
  // One call, not two: the second change is held back while the head waits for review.
  ASSERT_EQ(standin.calls_of("VAPI_PutMyThreeGoodThings").size(), 1u);
  EXPECT_TRUE(wellbeing_mutations_wait_for_review(*handles.controller));
  EXPECT_FALSE(wellbeing_mutation_context(*handles.controller));
  // "Send again": the same operation uuid reaches the service, then the one
  // behind it.
  ASSERT_EQ(wellbeing_resolve_pending(handles, first_id, ResolveChoice::SendAgain), std::nullopt);
  settle();
  auto sent = standin.calls_of("VAPI_PutMyThreeGoodThings");
  // The refused attempt, its repeat and the second change make three calls, so the repeat is at
  // index 1 and the second change at index 2.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[1].http.body.find(first_id), std::string::npos);
  EXPECT_NE(sent[2].http.body.find(second_id), std::string::npos);
  EXPECT_EQ(journal_entries(), 0u);

  // "Discard" removes the refused change only.
  WellbeingRequest third = change("third");
  WellbeingRequest fourth = change("fourth");
  const std::string third_id = third.operation_uuid;
  const std::string fourth_id = fourth.operation_uuid;
  // The dereference needs the journal to have stopped blocking. The two requests above were built
  // from the earlier context, so they are accepted only because the cache generation is still the
  // same.
  context = *wellbeing_mutation_context(*handles.controller);
  ASSERT_EQ(wellbeing_submit_mutation(handles, context, std::move(third)), std::nullopt);
  ASSERT_TRUE(*wait_recorded(third_id));
  ASSERT_EQ(wellbeing_submit_mutation(handles, context, std::move(fourth)), std::nullopt);
  ASSERT_TRUE(*wait_recorded(fourth_id));
  wellbeing.fail_next("219920");
  settle();
  ASSERT_TRUE(wellbeing_mutations_wait_for_review(*handles.controller));
  // Resolving a change that is not in review is the outbox's "pending".
  ASSERT_EQ(wellbeing_resolve_pending(handles, fourth_id, ResolveChoice::Discard), std::nullopt);
  settle();
  {
    std::lock_guard guard(handles.controller->lock);
    // The resolve call itself returned none, because the run did start; the outbox's refusal
    // arrives later, through the status.
    EXPECT_EQ(handles.controller->state.outbox_status, "pending");
  }
  ASSERT_EQ(wellbeing_resolve_pending(handles, third_id, ResolveChoice::Discard), std::nullopt);
  settle();
  sent = standin.calls_of("VAPI_PutMyThreeGoodThings");
  // Three calls from the first half, the refused third change and then the fourth make five, which
  // puts the fourth at index 4.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_NE(sent[4].http.body.find(fourth_id), std::string::npos);
  EXPECT_EQ(journal_entries(), 0u);
  // The first, second and fourth changes; the discarded third was never applied.
  EXPECT_EQ(wellbeing.applied_changes(user), 3u);
}

// The page's way to the same choices: "Pending changes" lists the refused
// head and offers them; Discard asks first and Cancel sends nothing.
TEST_F(WellbeingMutationKit, PendingChangesOffersTheReviewChoicesForTheHead) {
  shell::handoff::testing::DialogStack stack;
  // Only the second change's uuid is needed: it is the one that must still be sent after the head
  // is discarded.
  const std::string second_id = record_changes({"first", "second"})[1];
  // Nothing refused yet: the list, with no choices.
  wellbeing_page_handle_action(stack.overlays, handles, 0);
  // Openings and presses are followed by a pass before the stack is asked what it shows.
  stack.pass();
  ASSERT_EQ(stack.open_count(), 1u);
  EXPECT_TRUE(stack.shows("Pending changes: 2"));
  EXPECT_TRUE(stack.shows("Pending changes\n\nPending changes"));
  EXPECT_FALSE(stack.shows("Send again"));
  stack.press("Close");

  refuse_head();
  wellbeing_page_handle_action(stack.overlays, handles, 0);
  stack.pass();
  // Only the head carries the review line with its code; the change behind it keeps its plain
  // entry.
  EXPECT_TRUE(stack.shows("Pending changes\nNeeds review (219920)\n\nPending changes"));
  stack.press("Discard");
  stack.pass();
  // Still one open dialog: the question has taken the list's place instead of lying over it.
  ASSERT_EQ(stack.open_count(), 1u);
  EXPECT_TRUE(stack.shows("Discard this change? It will not be sent."));
  stack.press("Cancel");
  stack.pass();
  EXPECT_EQ(stack.open_count(), 0u);
  settle();
  // After Cancel even a settle changes nothing: the head is still in review, and the change behind
  // it is still held back.
  EXPECT_EQ(journal_entries(), 2u);

  wellbeing_page_handle_action(stack.overlays, handles, 0);
  stack.pass();
  stack.press("Discard");
  stack.pass();
  // The first press chose Discard in the list; this one answers the question, and only then is the
  // head dropped.
  stack.press("Discard");
  stack.pass();
  EXPECT_EQ(stack.open_count(), 0u);
  settle();
  const auto sent = standin.calls_of("VAPI_PutMyThreeGoodThings");
  // The head's refused attempt and the second change. The discard itself makes no call of this
  // kind.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[1].http.body.find(second_id), std::string::npos);
  EXPECT_EQ(journal_entries(), 0u);
  EXPECT_EQ(wellbeing.applied_changes(user), 1u);
  // Nothing waits any more: the status card opens nothing.
  wellbeing_page_handle_action(stack.overlays, handles, 0);
  stack.pass();
  EXPECT_EQ(stack.open_count(), 0u);
}

// "Send again" from the list: the refused change goes out again with its
// operation uuid.
TEST_F(WellbeingMutationKit, SendAgainFromPendingChangesRepeatsTheSameOperation) {
  shell::handoff::testing::DialogStack stack;
  const std::string first_id = record_changes({"first"})[0];
  refuse_head();
  wellbeing_page_handle_action(stack.overlays, handles, 0);
  stack.pass();
  // Unlike Discard, this choice asks no question: a single press closes the dialog and starts the
  // resolve.
  stack.press("Send again");
  stack.pass();
  EXPECT_EQ(stack.open_count(), 0u);
  settle();
  const auto sent = standin.calls_of("VAPI_PutMyThreeGoodThings");
  // The refused attempt and its repeat, both for the one change; only the repeat is applied.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[1].http.body.find(first_id), std::string::npos);
  EXPECT_EQ(journal_entries(), 0u);
  EXPECT_EQ(wellbeing.applied_changes(user), 1u);
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
