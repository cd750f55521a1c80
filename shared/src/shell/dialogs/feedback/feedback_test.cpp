#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/user_profile/tests/signed_in_test_session.hpp"
#include "host/app/user_metadata.hpp"
#include "quorrel_app/native_services/unreadable_record.hpp"
#include "shell/dialogs/feedback/feature_survey.hpp"
#include "shell/dialogs/feedback/feedback_pending.hpp"
#include "shell/dialogs/feedback/feedback_request.hpp"
#include "standin/services/feedback_standin.hpp"

namespace daxo_app_shared::shell::feedback {
namespace {

using daxo::standin::FeedbackStandIn;

// The smallest request that passes validation: a new one has empty texts, which fail. Tests spoil
// one field of it at a time.
FeedbackRequest valid() {
  FeedbackRequest r = feedback_request_new();
  r.title = "Crash";
  r.description = "It stopped.";
  return r;
}

TEST(FeedbackRequestRules, FreshRecordAndItsJson) {
  const FeedbackRequest a = feedback_request_new(), b = feedback_request_new();
  EXPECT_EQ(a.kind, "bug");
  // Written out rather than taken from the constant, so a new program version needs this test, and
  // the envelope test below, changed too.
  EXPECT_EQ(a.client_version, "2.4.4");
  EXPECT_EQ(a.client_platform, "linux");
  ASSERT_EQ(a.request_uuid.size(), 36u);
  // Counting from 0, the groups of 8 and 4 digits and their two hyphens fill 0 to 13, so the third
  // group and its version digit start at 14.
  EXPECT_EQ(a.request_uuid[14], '4');  // version 4
  // The fourth group starts at 19; its first digit carries the variant in its top two bits, binary
  // 10, which leaves 8, 9, a or b.
  EXPECT_NE(std::string("89ab").find(a.request_uuid[19]), std::string::npos);  // RFC 4122 variant
  EXPECT_NE(a.request_uuid, b.request_uuid);
  FeedbackRequest r = a;
  // A quote, a backslash and a newline each need escaping in JSON, so this title shows both the
  // writer's escapes and the reader's undoing of them.
  r.title = "Quote \" and \\ and\nline";
  const std::string json = feedback_request_to_json(r);
  // Compares the whole text, which pins the key order and the absence of white space as well as
  // the values.
  EXPECT_EQ(json, "{\"kind\":\"bug\",\"title\":\"Quote \\\" and \\\\ and\\nline\",\"description\":\"\","
                  "\"client_version\":\"2.4.4\",\"client_platform\":\"linux\",\"request_uuid\":\"" +
                      a.request_uuid + "\"}");
  auto back = feedback_request_from_json(json);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(*back, r);
}

TEST(FeedbackRequestRules, ReaderForms) {
  const std::string u = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Case {
    std::string text;
    bool ok;
  };
  // The first two cases are the accepted forms: an array of six strings, and an object with
  // shuffled keys, an unknown nested member and white space around it. Each later case breaks a
  // single rule.
  const Case cases[] = {
      {"[\"feature\",\"t\",\"d\",\"v\",\"p\",\"" + u + "\"]", true},
      {" \n{\"request_uuid\":\"" + u + "\",\"extra\":{\"x\":[1,2]},\"kind\":\"bug\",\"title\":\"t\",\"description\":\"d\","
       "\"client_version\":\"v\",\"client_platform\":\"p\"}\t", true},
      {"[\"feature\",\"t\",\"d\",\"v\",\"p\"]", false},                                   // five strings
      {"[\"feature\",\"t\",\"d\",\"v\",\"p\",\"" + u + "\",\"x\"]", false},               // seven
      {"{\"kind\":\"bug\",\"title\":\"t\",\"description\":\"d\",\"client_version\":\"v\",\"client_platform\":\"p\"}",
       false},                                                                            // missing key
      {"{\"kind\":\"bug\",\"kind\":\"bug\",\"title\":\"t\",\"description\":\"d\",\"client_version\":\"v\","
       "\"client_platform\":\"p\",\"request_uuid\":\"" + u + "\"}", false},               // repeated key
      {"{\"kind\":1,\"title\":\"t\",\"description\":\"d\",\"client_version\":\"v\",\"client_platform\":\"p\","
       "\"request_uuid\":\"" + u + "\"}", false},                                         // not a string
      {"[\"feature\",\"t\",\"d\",\"v\",\"p\",\"" + u + "\"] x", false},                   // trailing text
  };
  for (const Case& c : cases) {
    auto read = feedback_request_from_json(c.text);
    EXPECT_EQ(read.ok(), c.ok) << c.text;
    if (!read.ok()) {
      // Every failure, whichever step found it, has to name the record type in its error text.
      EXPECT_NE(read.error().to_string().find("struct FeedbackRequest"), std::string::npos);
    }
  }
}

TEST(FeedbackRequestRules, ValidationInOrder) {
  const std::string kind = "Choose Bug report or Feature request.";
  const std::string title = "Enter a title of 1–240 UTF-8 bytes.";
  const std::string description = "Enter a description of 1–12000 UTF-8 bytes.";
  // The shared text for fields the user never types, as there is nothing in the form to correct.
  const std::string invalid = "This saved request is invalid.";
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(FeedbackRequest&);
    std::string expected;  // empty: passes
  };
  // The limits are tested on both sides and count bytes, not letters: "é" takes two bytes in
  // UTF-8, so 120 of them make 240 and pass, while 121 make 242 and fail. The case with three
  // wrong fields expects the kind text, which proves that the first failing check wins.
  const Case cases[] = {
      {"valid", [](FeedbackRequest&) {}, ""},
      {"feature", [](FeedbackRequest& r) { r.kind = "feature"; }, ""},
      {"capital kind, all wrong", [](FeedbackRequest& r) { r.kind = "Bug"; r.title = " "; r.request_uuid = "x"; }, kind},
      {"title 240 bytes", [](FeedbackRequest& r) { r.title = std::string(240, 'a'); }, ""},
      {"title 241 bytes", [](FeedbackRequest& r) { r.title = std::string(241, 'a'); }, title},
      {"239 letters and two spaces", [](FeedbackRequest& r) { r.title = " " + std::string(239, 'a') + " "; }, title},
      {"title of 120 two-byte letters", [](FeedbackRequest& r) { r.title.clear(); for (int i = 0; i < 120; ++i) r.title += "é"; }, ""},
      {"title of 121 two-byte letters", [](FeedbackRequest& r) { r.title.clear(); for (int i = 0; i < 121; ++i) r.title += "é"; }, title},
      {"title of spaces", [](FeedbackRequest& r) { r.title = "   "; }, title},
      {"title of no-break spaces", [](FeedbackRequest& r) { r.title = "\u00a0\u2003"; }, title},
      {"description 12000", [](FeedbackRequest& r) { r.description = std::string(12000, 'd'); }, ""},
      {"description 12001", [](FeedbackRequest& r) { r.description = std::string(12001, 'd'); }, description},
      {"upper-case uuid", [](FeedbackRequest& r) { r.request_uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E"; }, ""},
      {"32-digit uuid", [](FeedbackRequest& r) { r.request_uuid = "0f8fad5bd9cb469fa16570867728950e"; }, ""},
      {"braced uuid", [](FeedbackRequest& r) { r.request_uuid = "{0f8fad5b-d9cb-469f-a165-70867728950e}"; }, ""},
      {"urn uuid", [](FeedbackRequest& r) { r.request_uuid = "URN:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"; }, ""},
      {"not a uuid", [](FeedbackRequest& r) { r.request_uuid = "not-a-uuid"; }, invalid},
      {"version 97 bytes", [](FeedbackRequest& r) { r.client_version = std::string(97, 'v'); }, invalid},
      {"empty platform", [](FeedbackRequest& r) { r.client_platform.clear(); }, ""},
  };
  for (const Case& c : cases) {
    // A new valid record for each case, so one case's change can't reach the next.
    FeedbackRequest r = valid();
    c.change(r);
    const std::optional<std::string> got = feedback_request_validate(r);
    // Passing gives no text, which `value_or` turns into the empty string the table uses for
    // success.
    EXPECT_EQ(got.value_or(""), c.expected) << c.name;
  }
}

TEST(FeedbackRequestRules, EnvelopeAndReplyJudgement) {
  FeedbackRequest r = valid();
  // Ends in an em space, U+2003, which trimming ASCII white space alone would leave in the
  // envelope.
  r.title = "  Spaced\u2003";
  EXPECT_EQ(feedback_envelope_texts(r),
            (std::vector<std::string>{"bug", "Spaced", "It stopped.", "tovra-client-cal", "tovra-client-cal", "2.4.4",
                                      "linux", "", r.request_uuid}));
  // Builds a well-formed reply in which just the code and the p3 texts vary, the two things the
  // judgement looks at.
  const auto reply = [](std::string p2, std::vector<std::string> p3) {
    RObj o;
    o.req = "VAPI_SubmitFeedback";
    o.p1 = "Success";
    o.p2 = std::move(p2);
    o.p3 = std::move(p3);
    return daxo::Result<RObj>(std::move(o));
  };
  std::vector<std::string> twelve(12);
  // The other eleven texts stay empty, since only the count and the first text are judged.
  twelve[0] = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // One text short, but still with a valid uuid first, so the count alone makes it unclear.
  std::vector<std::string> eleven(twelve.begin(), twelve.end() - 1);
  // The right count with "x" in first place, so the uuid check alone makes it unclear.
  std::vector<std::string> no_uuid(12, "x");
  using K = FeedbackOutcomeKind;
  EXPECT_EQ(feedback_outcome_of(reply("200000", twelve)).kind, K::Confirmed);
  EXPECT_EQ(feedback_outcome_of(reply("200000", eleven)).kind, K::Unconfirmed);
  EXPECT_EQ(feedback_outcome_of(reply("200000", no_uuid)).kind, K::Unconfirmed);
  EXPECT_EQ(feedback_outcome_of(reply("200001", twelve)).kind, K::Unconfirmed);
  const FeedbackSubmitOutcome rejected =
      feedback_outcome_of(daxo::Result<RObj>(daxo::Error(veltan::kVeltanApiRejection, "No thanks")));
  // The service's own words are handed on unchanged as the message.
  EXPECT_EQ(rejected, (FeedbackSubmitOutcome{K::Rejected, "No thanks"}));
  // An error without the rejection code stays Unconfirmed, and so open to another send.
  EXPECT_EQ(feedback_outcome_of(daxo::Result<RObj>(daxo::make_error_owned("network"))).kind, K::Unconfirmed);
}

// The bytes of json.dumps(sort_keys=True, separators=(",", ":"), ensure_ascii=False).
TEST(FeatureSurveyRules, AnswersAreSortedCompactJson) {
  // `answers` holds four flags in the order encryption, notes, tasks, other, as the expected texts
  // show; the JSON has them sorted by key instead.
  struct Case {
    SurveyAnswers answers;
    std::string other;
    std::string python;
  };
  const Case cases[] = {
      {{false, false, false, false}, "ignored",
       R"({"end_to_end_encryption":false,"notes":false,"other":false,"other_text":"","tasks":false})"},
      {{false, true, false, true}, " Offline mode ",
       R"({"end_to_end_encryption":false,"notes":true,"other":true,"other_text":"Offline mode","tasks":false})"},
      {{true, false, true, true}, "\u00a0Größe \"q\"\n",
       "{\"end_to_end_encryption\":true,\"notes\":false,\"other\":true,\"other_text\":\"Größe \\\"q\\\"\",\"tasks\":true}"},
  };
  for (const Case& c : cases) EXPECT_EQ(feature_survey_answers_json(c.answers, c.other), c.python);
}

class FeedbackAgainstStandIn : public testing::SignedInTestSession {
 protected:
  // The base set-up runs first. The service must know the session "tok-1" of "u-1", and the survey
  // state is reset so that no earlier test's once-per-run mark carries over.
  void SetUp() override {
    SignedInTestSession::SetUp();
    feedback.add_session("u-1", "tok-1");
    feature_survey_reset_for_tests();
  }
  // Takes the session credentials anew at each call, so a test can lose its session, sign in again
  // and go on submitting. Runs the coroutine to its end and returns the outcome.
  FeedbackSubmitOutcome submit(const FeedbackRequest& r) {
    return run(veltan_submit_feedback(veltan::veltan_client_for(session_credentials_clone()), r));
  }
  std::shared_ptr<ns::SecureStorage> storage() { return pending_storage(); }
  FeedbackStandIn feedback{standin};
};

TEST_F(FeedbackAgainstStandIn, EachAnswerOfTheService) {
  using K = FeedbackOutcomeKind;
  // One record for all the sends below; a new one per send would have a new uuid and defeat the
  // count of kept requests.
  const FeedbackRequest r = valid();
  EXPECT_EQ(submit(r).kind, K::Confirmed);
  feedback.set_answer(FeedbackStandIn::Answer::Drop);
  // The service gets the request but its answer is lost, so the client can't claim success or
  // failure.
  EXPECT_EQ(submit(r).kind, K::Unconfirmed);
  feedback.set_answer(FeedbackStandIn::Answer::Reject);
  const FeedbackSubmitOutcome rejected = submit(r);
  EXPECT_EQ(rejected.kind, K::Rejected);
  // The exact wording belongs to the service, so the test asks just for some text to show.
  EXPECT_FALSE(rejected.message.empty());
  // A sign-in code is not the service's judgement: unclear, and the
  // session is gone.
  feedback.set_answer(FeedbackStandIn::Answer::SignInCode);
  EXPECT_EQ(submit(r).kind, K::Unconfirmed);
  // This is why the test signs in again before its last submit.
  EXPECT_FALSE(ready_session_credentials().has_value());
  // Every send carried the same record; the service kept it once.
  const std::size_t sends = feedback.sends();
  EXPECT_GE(sends, 4u);
  // Index 8 is the uuid's place in the envelope.
  for (const auto& call : standin.calls_of("VAPI_SubmitFeedback")) EXPECT_EQ(call.request->p3[8], r.request_uuid);
  // At least four sends and one kept request: the service recognised the repeats by their uuid.
  ASSERT_EQ(feedback.requests().size(), 1u);
  EXPECT_EQ(feedback.requests()[0], feedback_envelope_texts(r));
  // Invalid: nothing sent.
  sign_in("u-1", "tok-1");
  // Differs from the good record in its title alone, so the refusal can only come from that.
  FeedbackRequest bad = r;
  bad.title = " ";
  EXPECT_EQ(submit(bad), (FeedbackSubmitOutcome{K::Rejected, "Enter a title of 1–240 UTF-8 bytes."}));
  // Rejected could also be the service's answer; the unchanged count shows that the refusal was
  // local.
  EXPECT_EQ(feedback.sends(), sends);
}

// Walks one key through its states in order: absent, saved, array form, failing its checks, not
// JSON, removed. Each step overwrites or clears what the one before left, so the order counts.
TEST_F(FeedbackAgainstStandIn, SavedRequestsReadBackOrAreSetAside) {
  const std::string key = feedback_pending_key("u-1");
  EXPECT_EQ(key, "tovracal.feedback.pending.u-1");
  EXPECT_EQ(survey_pending_key("u-1"), "tovracal.feedback.survey_pending.u-1");
  auto none = feedback_pending_load(storage().get(), key);
  ASSERT_TRUE(none.ok());
  // An absent record must not look like a damaged one: no error and no offer.
  EXPECT_FALSE(none->restored || none->offered);

  const FeedbackRequest r = valid();
  // The save returns a failure text or nothing, so false here means it was written.
  ASSERT_FALSE(feedback_pending_save(storage().get(), key, r));
  auto back = feedback_pending_load(storage().get(), key);
  ASSERT_TRUE(back.ok() && back->restored);
  EXPECT_EQ(*back->restored, r);
  // The array form reads too.
  ASSERT_TRUE(storage()->write(key, "[\"feature\",\"T\",\"D\",\"2.4.4\",\"linux\",\"" + r.request_uuid + "\"]").ok());
  back = feedback_pending_load(storage().get(), key);
  ASSERT_TRUE(back.ok() && back->restored);
  EXPECT_EQ(back->restored->kind, "feature");
  EXPECT_EQ(back->restored->request_uuid, r.request_uuid);

  // A record that fails its checks: set aside, its texts offered anew.
  const std::string damaged = "{\"kind\":\"feature\",\"title\":\"T\",\"description\":\"D\",\"client_version\":\"v\","
                              "\"client_platform\":\"p\",\"request_uuid\":\"broken\"}";
  ASSERT_TRUE(storage()->write(key, damaged).ok());
  back = feedback_pending_load(storage().get(), key);
  ASSERT_TRUE(back.ok());
  EXPECT_FALSE(back->restored);
  ASSERT_TRUE(back->offered);
  EXPECT_EQ(back->offered->kind, "feature");
  EXPECT_EQ(back->offered->title, "T");
  EXPECT_EQ(back->offered->description, "D");
  // The offer can be sent as it stands, because a new uuid has taken the place of the broken one.
  EXPECT_FALSE(feedback_request_validate([&] { FeedbackRequest o = *back->offered; return o; }()).has_value());
  // The main key is empty afterwards, so the next load finds nothing instead of failing over the
  // same record again.
  EXPECT_FALSE(storage()->read(key)->has_value());
  // The side key holds the damaged record byte for byte, including the uuid that the offer left
  // out.
  EXPECT_EQ(storage()->read(ns::unreadable_record_key(key))->value_or(""), damaged);
  // Bytes that are no JSON: set aside, nothing offered.
  ASSERT_TRUE(storage()->write(key, "{not json").ok());
  back = feedback_pending_load(storage().get(), key);
  ASSERT_TRUE(back.ok());
  EXPECT_FALSE(back->restored || back->offered);

  // The load above already cleared this key, so removal must also succeed when there is nothing to
  // remove.
  ASSERT_FALSE(feedback_pending_remove(storage().get(), key));
  EXPECT_FALSE(storage()->read(key)->has_value());
}

// A process killed right after the save (its send never answered) leaves
// the record on disk, and the next send carries the same uuid.
TEST_F(FeedbackAgainstStandIn, ARecordSavedBeforeAKillIsSentAgainWithItsUuid) {
  const FeedbackRequest r = valid();
  const std::string key = feedback_pending_key("u-1");
  // Fetched before the fork, so the child has the storage at hand and needs no further set-up
  // after it.
  const std::shared_ptr<ns::SecureStorage> file_storage = storage();
  // The pipe carries one byte from the child, which tells the parent that the save has returned.
  // Killing the child without that signal could come before the write.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only this thread runs in the child: save, report, wait to be killed.
    const bool saved = !feedback_pending_save(file_storage.get(), key, r);
    // The child can't report through the test framework, whose results stay in its own copy of
    // memory, so success travels as '1' and failure as '0'.
    const char byte = saved ? '1' : '0';
    (void)!::write(ready[1], &byte, 1);
    // Waits in a loop because `pause` returns after a handled signal. The child must not leave
    // this block, or it would run the rest of the test a second time.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  // Blocks until the child reports. The parent has closed its own write end, so a child that dies
  // early gives 0 bytes and a failed assertion instead of an endless wait.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  // Reaps the child and makes sure it is gone before the storage is read, so what is found there
  // was left behind by a dead process.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Checked after the kill and the wait, so a failed save doesn't leave the child running.
  ASSERT_EQ(byte, '1');
  auto read = feedback_pending_load(file_storage.get(), key);
  ASSERT_TRUE(read.ok() && read->restored);
  EXPECT_EQ(read->restored->request_uuid, r.request_uuid);
  // Sends the record as loaded, not the `r` still in memory, so the uuid the service sees has come
  // through storage.
  EXPECT_EQ(submit(*read->restored).kind, FeedbackOutcomeKind::Confirmed);
  ASSERT_EQ(feedback.requests().size(), 1u);
  EXPECT_EQ(feedback.requests()[0][8], r.request_uuid);
}

// The survey counts as presented only when the metadata holds the JSON value true: the string
// "true" and the number 1 don't count. A missing or unreadable record means not presented, without
// an error.
TEST_F(FeedbackAgainstStandIn, SurveyPresentedCheckReadsTheMetadata) {
  struct Case {
    const char* stored;  // nullptr: no record
    bool presented;
  };
  const Case cases[] = {{nullptr, false},
                        {"{}", false},
                        {"{\"feature_feedback_opened\":\"true\"}", false},
                        {"{\"feature_feedback_opened\":1}", false},
                        {"{\"feature_feedback_opened\":true}", true},
                        {"not json", false}};
  for (const Case& c : cases) {
    // Survey state is reset for each case, so that no answer leans on the case before.
    feature_survey_reset_for_tests();
    const std::string key = host::user_metadata_key("u-1");
    // Clears the previous case's record, without which a case with nothing stored would read the
    // old one.
    ASSERT_TRUE(storage()->remove(key).ok());
    if (c.stored) {
      ASSERT_TRUE(storage()->write(key, c.stored).ok());
    }
    auto presented = feature_survey_was_presented("u-1");
    // Checked apart from the value, so that "not json" has to give a plain false and not a
    // failure.
    ASSERT_TRUE(presented.ok()) << (c.stored ? c.stored : "none");
    EXPECT_EQ(*presented, c.presented) << (c.stored ? c.stored : "none");
  }
}

// Plays two runs of the program in one process, with the reset standing for a restart. The first
// send gets no answer and the record stays; the second is confirmed and the record goes.
TEST_F(FeedbackAgainstStandIn, AnUnconfirmedSurveyAnswerIsSentAgainOncePerRunThenRemoved) {
  FeedbackRequest r = valid();
  r.kind = "feature";
  r.title = std::string(kSurveyTitle);
  // A survey answer is an ordinary feature request whose description is the JSON of the answers,
  // so the same saving and sending serve both.
  r.description = feature_survey_answers_json({true, false, false, false}, "");
  const std::string key = survey_pending_key("u-1");
  ASSERT_FALSE(feedback_pending_save(storage().get(), key, r));
  // A dropped answer keeps it for the next run.
  feedback.set_answer(FeedbackStandIn::Answer::Drop);
  // True means that a send was started, not that it succeeded; the reply comes later on the task.
  ASSERT_TRUE(resend_saved_survey_once("u-1"));
  ASSERT_TRUE(standin.wait_for_calls(1, "VAPI_SubmitFeedback"));
  // The record is still saved at this point, so it is the once-per-run mark that refuses.
  EXPECT_FALSE(resend_saved_survey_once("u-1"));  // once per run
  // The next run confirms it: removed, same uuid.
  feature_survey_reset_for_tests();
  feedback.set_answer(FeedbackStandIn::Answer::Confirm);
  ASSERT_TRUE(resend_saved_survey_once("u-1"));
  // The count runs over the whole test: the dropped call is the first and this one the second.
  ASSERT_TRUE(standin.wait_for_calls(2, "VAPI_SubmitFeedback"));
  // The removal follows the reply on the task; wait on the storage itself.
  while (storage()->read(key)->has_value()) std::this_thread::yield();
  for (const auto& call : standin.calls_of("VAPI_SubmitFeedback")) EXPECT_EQ(call.request->p3[8], r.request_uuid);
  // Two calls but one kept request: the dropped send had already reached the service, and the
  // repeat carried the same uuid.
  ASSERT_EQ(feedback.requests().size(), 1u);
  EXPECT_EQ(feedback.requests()[0][8], r.request_uuid);
  feature_survey_reset_for_tests();
  // The reset before it clears the once-per-run mark, so false now has to come from the missing
  // record.
  EXPECT_FALSE(resend_saved_survey_once("u-1"));  // nothing saved any more
}

}  // namespace
}  // namespace daxo_app_shared::shell::feedback
