#include "core/veltan/request_core/request_core.hpp"

#include <gtest/gtest.h>

#include "core/user_profile/tests/signed_in_test_session.hpp"
#include "core/veltan/request_core/veltan_numbers.hpp"
#include "standin/services/veltan_standin.hpp"

namespace daxo_app_shared::veltan {
namespace {

using daxo::standin::ServiceReply;
using daxo::standin::VeltanStandIn;

// Helpers for posting with the current or a given session. The single p3 value "a" is fixed, so a
// test can recognise it in the recorded request.
class RequestCore : public testing::SignedInTestSession {
 protected:
  daxo::Result<RObj> post(std::string op, VeltanClient client) {
    return run(veltan_post_envelope(std::move(client), std::move(op), {"a"}, {}, {}));
  }
  daxo::Result<RObj> post(std::string op) { return post(std::move(op), veltan_client_for(session_credentials_clone())); }
  // Tests for one exact token, so it is false after a sign-out and also after a sign-in with
  // another token.
  bool signed_in() { return lock_client_state()->session_token == "tok-1"; }
};

TEST_F(RequestCore, IncompleteSessionSendsNothing) {
  // Each round blanks one of the three required fields and leaves the others intact, which shows
  // that every one of them is needed by itself.
  for (int missing = 0; missing < 3; ++missing) {
    zrcore::SessionCredentials session = session_credentials_clone();
    if (missing == 0) session.primary_login_identifier.clear();
    if (missing == 1) session.session_token.clear();
    if (missing == 2) session.user_uuid.clear();
    auto reply = post("VAPI_ListCalendars", veltan_client_for(session));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().to_string(), kNotAuthenticated);
  }
  EXPECT_TRUE(standin.calls().empty());
}

TEST_F(RequestCore, EnvelopeCarriesSessionAndArguments) {
  // The first argument leaves the echoed operation name empty, which the core must fill in.
  standin.push_reply("VAPI_ListCalendars", ServiceReply::success("", {"x"}));
  auto reply = post("VAPI_ListCalendars");
  ASSERT_TRUE(reply.ok()) << reply.error().to_string();
  EXPECT_EQ(reply->req, "VAPI_ListCalendars");  // an empty echo reads as the operation
  auto calls = standin.calls_of("VAPI_ListCalendars");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, "/api/veltan/VAPI_ListCalendars");
  EXPECT_EQ(calls[0].request->p1, "u-1");
  EXPECT_EQ(calls[0].request->p2, "tok-1");
  EXPECT_EQ(calls[0].request->p3, std::vector<std::string>{"a"});
  // The session token travels in p2; the envelope's separate `token` member must stay unset.
  EXPECT_FALSE(calls[0].request->token.has_value());
}

// Runs the ways a reply can fail through one operation that would raise the revision on success,
// so an unwanted bump would show.
TEST_F(RequestCore, ReplyJudgement) {
  struct Case {
    const char* name;
    ServiceReply reply;
    std::string error;  // empty: success
    bool clears_session;
  };
  // A success under another operation's name: the code is fine and the echo alone makes it a
  // failure.
  RObj other;
  other.req = "VAPI_Other";
  other.p1 = "Success";
  RObj rejected;
  rejected.req = "VAPI_PatchEvent";
  rejected.p1 = "Fail";
  rejected.p2 = "210232";
  auto fail_reply = [](std::string code) {
    RObj r;
    r.req = "VAPI_PatchEvent";
    r.p1 = "Fail";
    r.p2 = std::move(code);
    return r;
  };
  // The core passes a different fallback than "x", so the comparison holds only if the code itself
  // has a text. An unknown code would give "x" here and "VAPI_PatchEvent HTTP 401" in the core.
  const std::string rejected_text = response_message_for_code(rejected, "x");
  std::vector<Case> cases;
  cases.push_back({"other echo", ServiceReply::envelope(other), "VAPI_PatchEvent failed", false});
  cases.push_back({"500 not json", ServiceReply::malformed("oops", 500), "VAPI_PatchEvent HTTP 500", false});
  cases.push_back({"401 rejection", ServiceReply::envelope(rejected, 401), rejected_text, true});
  // Codes are compared exactly: " 200003" with its leading blank is an ordinary refusal and keeps
  // the session, while "200003" further down clears it.
  cases.push_back({"blank code", ServiceReply::fail("VAPI_PatchEvent", " 200003"),
                   response_message_for_code(fail_reply(" 200003"), "VAPI_PatchEvent failed"),
                   false});
  cases.push_back({"rejection", ServiceReply::fail("VAPI_PatchEvent", "200003"),
                   response_message_for_code(fail_reply("200003"), "x"), true});
  // The one case whose outcome stays open. The expected text is just the start of the message,
  // since the decoder's own error follows it.
  cases.push_back({"malformed 200", ServiceReply::malformed("{"), "failed to decode VAPI_PatchEvent response JSON", false});
  for (Case& c : cases) {
    // Signing in again each round undoes the cases that clear the session, so the order of the
    // table does not matter.
    sign_in("u-1", "tok-1");
    standin.push_reply("VAPI_PatchEvent", std::move(c.reply));
    const auto before = calendar_change_revision();
    auto reply = post("VAPI_PatchEvent");
    ASSERT_FALSE(reply.ok()) << c.name;
    // Compares only as many characters as the expected text has, which lets a message carry
    // further context behind it.
    EXPECT_EQ(std::string(reply.error().to_string()).substr(0, c.error.size()), c.error) << c.name;
    // The service answered and refused, except for a reply that does not
    // decode: then it is open whether the request was applied.
    EXPECT_EQ(reply.error().is(kVeltanReplyRefused), std::string_view(c.name) != "malformed 200") << c.name;
    EXPECT_EQ(signed_in(), !c.clears_session) << c.name;
    EXPECT_EQ(calendar_change_revision(), before) << c.name;
  }
}

TEST_F(RequestCore, RejectionOfAnOlderSessionLeavesNewerSignInAlone) {
  // The client copies the credentials now and keeps "tok-1", while the sign-in on the next line
  // stores "tok-2".
  VeltanClient old_client = veltan_client_for(session_credentials_clone());
  sign_in("u-1", "tok-2");
  standin.push_reply("VAPI_ListCalendars", ServiceReply::fail("VAPI_ListCalendars", "200003"));
  EXPECT_FALSE(post("VAPI_ListCalendars", old_client).ok());
  // The user is the same in both sessions, so the token is what must tell them apart when a
  // rejection arrives late.
  EXPECT_EQ(lock_client_state()->session_token, "tok-2");
}

// Both posts succeed, but only the event change counts: the revision goes up by one after the
// first and stays there after the second.
TEST_F(RequestCore, ConfirmedEventChangesRaiseTheRevision) {
  standin.push_reply("VAPI_PatchEvent", ServiceReply::success("VAPI_PatchEvent"));
  standin.push_reply("VAPI_PatchCalendar", ServiceReply::success("VAPI_PatchCalendar"));
  const auto before = calendar_change_revision();
  const auto wakes = test.waker->wakes();
  ASSERT_TRUE(post("VAPI_PatchEvent").ok());
  EXPECT_EQ(calendar_change_revision(), before + 1);
  // Only growth is asked for, not an exact number, so further wakes from elsewhere do not break
  // the test.
  EXPECT_GT(test.waker->wakes(), wakes);
  ASSERT_TRUE(post("VAPI_PatchCalendar").ok());
  EXPECT_EQ(calendar_change_revision(), before + 1);
}

// Takes one operation through three outcomes: a judged refusal, a session rejection, and no reply.
// Only the first may carry the feedback kind.
TEST_F(RequestCore, FeedbackRejectionIsATypedError) {
  standin.push_reply("VAPI_SubmitFeedback", ServiceReply::fail("VAPI_SubmitFeedback", "999999"));
  auto rejected = post("VAPI_SubmitFeedback");
  ASSERT_FALSE(rejected.ok());
  EXPECT_TRUE(rejected.error().is(kVeltanApiRejection));
  // A sign-in code is no judgement of the request: a plain error, and the
  // session is cleared all the same.
  standin.push_reply("VAPI_SubmitFeedback", ServiceReply::fail("VAPI_SubmitFeedback", "200003"));
  auto signed_out = post("VAPI_SubmitFeedback");
  ASSERT_FALSE(signed_out.ok());
  EXPECT_FALSE(signed_out.error().is(kVeltanApiRejection));
  EXPECT_FALSE(signed_in());
  sign_in("u-1", "tok-1");
  standin.push_reply("VAPI_SubmitFeedback", ServiceReply::dropped());
  auto dropped = post("VAPI_SubmitFeedback");
  ASSERT_FALSE(dropped.ok());
  EXPECT_FALSE(dropped.error().is(kVeltanApiRejection));
}

// Each row states both answers for one name. A name that raises the revision must also be a
// change, so false with true cannot occur.
TEST(RequestCoreRules, CalendarChangeOperations) {
  struct Case {
    const char* op;
    bool change;
    bool raises;
  };
  // The rows cover a verb without a calendar noun (the habit), a noun without a listed verb (the
  // listing), a missing "VAPI_" prefix, and changes that do not raise the revision.
  const Case cases[] = {
      {"VAPI_BatchApplyCalendarAccess", true, false}, {"VAPI_SplitRecurringSeries", true, true},
      {"VAPI_ListCalendars", false, false},           {"VAPI_CreateWellbeingHabit", false, false},
      {"VAPI_SubmitFeedback", false, false},          {"VAPI_PatchEvent", true, true},
      {"VAPI_PatchCalendar", true, false},            {"VAPI_FinishCalendarImport", true, true},
      {"VAPI_SetWorkingTimeZone", true, true},        {"VAPI_DeleteCalendar", true, true},
      {"VAPI_RevokeCalendarAccess", true, true},      {"API_PatchEvent", false, false},
      {"VAPI_SetEventReminders", true, true},         {"VAPI_CreateCalendar", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_calendar_change_op(c.op), c.change) << c.op;
    EXPECT_EQ(raises_calendar_change_revision(c.op), c.raises) << c.op;
  }
}

TEST(RequestCoreRules, NoticeIsForgottenOnlyForTheSameChange) {
  // The slot is shared by the whole process, so anything left by an earlier test is removed first.
  clear_unconfirmed_change_notice();
  Operation op;
  op.owner = "u-1";
  op.request_uuid = "r-1";
  remember_unconfirmed_change(op, daxo::make_error_owned("boom"));
  // Each variant differs from the saved change in exactly one of the two compared fields, so a
  // check that looked at only one of them would fail here.
  Operation other_owner = op;
  other_owner.owner = "u-2";
  Operation other_request = op;
  other_request.request_uuid = "r-2";
  forget_unconfirmed_change(other_owner);
  forget_unconfirmed_change(other_request);
  ASSERT_TRUE(unconfirmed_change_notice().has_value());
  EXPECT_EQ(unconfirmed_change_notice()->error, "boom");
  forget_unconfirmed_change(op);
  EXPECT_FALSE(unconfirmed_change_notice().has_value());
}

// Runs every text through the unsigned and the signed 64-bit reader under the same rules, since
// the two accept different ranges.
TEST(VeltanNumbers, StrictReaders) {
  struct Case {
    const char* text;
    NumberRules rules;
    std::optional<std::uint64_t> u64;
    std::optional<std::int64_t> i64;
    const char* error;  // of the unsigned reader
  };
  const NumberRules plain{};
  // The members are set by position: trimming first, then the leading plus.
  const NumberRules trimmed{true, true};
  const NumberRules no_plus{false, false};
  // The boundary rows sit on the edges of the types: 18446744073709551615 is the largest unsigned
  // value and one more must fail, while "-9223372036854775808" fits only the signed reader.
  const Case cases[] = {
      {"42", plain, 42, 42, ""},
      {"+42", plain, 42, 42, ""},
      {"+42", no_plus, std::nullopt, std::nullopt, "invalid digit found in string"},
      {"", plain, std::nullopt, std::nullopt, "cannot parse integer from empty string"},
      {"+", plain, std::nullopt, std::nullopt, "invalid digit found in string"},
      {"-1", plain, std::nullopt, -1, "invalid digit found in string"},
      {" 7 ", plain, std::nullopt, std::nullopt, "invalid digit found in string"},
      {" 7 ", trimmed, 7, 7, ""},
      {"1e3", plain, std::nullopt, std::nullopt, "invalid digit found in string"},
      {"18446744073709551615", plain, 18446744073709551615ull, std::nullopt, ""},
      {"18446744073709551616", plain, std::nullopt, std::nullopt, "number too large to fit in target type"},
      {"-9223372036854775808", plain, std::nullopt, INT64_MIN, "invalid digit found in string"},
  };
  for (const Case& c : cases) {
    auto u = read_u64(c.text, c.rules);
    EXPECT_EQ(u.ok(), c.u64.has_value()) << c.text;
    if (u.ok() && c.u64) {
      EXPECT_EQ(*u, *c.u64) << c.text;
    }
    // The table's text belongs to the unsigned reader. For "-1" that is the invalid digit text,
    // although the signed reader accepts the value.
    if (!u.ok()) {
      EXPECT_EQ(u.error().to_string(), c.error) << c.text;
    }
    auto i = read_i64(c.text, c.rules);
    EXPECT_EQ(i.ok(), c.i64.has_value()) << c.text;
    if (i.ok() && c.i64) {
      EXPECT_EQ(*i, *c.i64) << c.text;
    }
  }
  // One step past each limit gives an error that names the direction, and the lowest 32-bit value
  // itself must still be read.
  EXPECT_EQ(read_i64("-9223372036854775809").error().to_string(), "number too small to fit in target type");
  EXPECT_EQ(read_i32("2147483648").error().to_string(), "number too large to fit in target type");
  EXPECT_EQ(*read_i32("-2147483648"), INT32_MIN);
}

}  // namespace
}  // namespace daxo_app_shared::veltan
