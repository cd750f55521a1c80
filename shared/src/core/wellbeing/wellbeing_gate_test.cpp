#include "core/wellbeing/wellbeing_gate.hpp"

#include <gtest/gtest.h>

#include "core/wellbeing/tests/wellbeing_test_session.hpp"

namespace daxo_app_shared::wellbeing {
namespace {

using daxo::standin::ReplyGate;
using daxo::standin::ServiceReply;
using daxo::standin::WellbeingStandIn;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(WellbeingGateRules, CooldownLengthsAndRetryAfter) {
  // Count 6 gives 30 * 32 = 960; count 7 would give 1920 and is cut to 1800, as are the counts
  // after it.
  const std::int64_t computed[] = {30, 60, 120, 240, 480, 960, 1800, 1800, 1800};
  for (std::uint32_t count = 1; count <= 9; ++count) {
    EXPECT_EQ(wellbeing_cooldown_length(count, std::nullopt).count(), computed[count - 1]) << count;
  }
  // The largest count must not turn into a shift wider than the type.
  EXPECT_EQ(wellbeing_cooldown_length(UINT32_MAX, std::nullopt).count(), 1800);
  struct Case {
    const char* text;
    std::int64_t secs;  // with count 2 (computed 60)
  };
  // An expected 60 means the text was refused and the computed length kept; the other values come
  // from the text after clamping, so "0" becomes 1 and "5000" becomes 3600. The last two cases sit
  // on either side of the 64-bit limit: the first parses and is clamped, the second overflows and
  // is refused.
  for (const Case& c : {Case{"0", 1}, Case{"+5", 5}, Case{"5", 5}, Case{"5000", 3600}, Case{"3600", 3600},
                        Case{"-5", 60}, Case{"5s", 60}, Case{"", 60}, Case{"+", 60}, Case{"-", 60},
                        Case{" 5", 60}, Case{"Wed, 21 Oct 2026 07:28:00 GMT", 60},
                        Case{"18446744073709551615", 3600}, Case{"18446744073709551616", 60}}) {
    EXPECT_EQ(wellbeing_cooldown_length(2, std::string_view(c.text)).count(), c.secs) << c.text;
  }
}

class WellbeingGate : public testing::WellbeingTestSession {};

TEST_F(WellbeingGate, AReadGoesOutAsItsEnvelopeAndComesBackParsed) {
  wellbeing.put_record(user, {"three_good_things", testing::fresh_uuid(), 1, std::string(64, 'b'), false, "{\"t\":1}"});
  auto reply = send(read_request());
  ASSERT_TRUE(reply.ok()) << static_cast<int>(reply.error());
  EXPECT_TRUE(reply->success);
  EXPECT_EQ(reply->code, "000000");
  ASSERT_TRUE(reply->response.has_value());
  EXPECT_EQ(reply->response->generation, generation);
  ASSERT_EQ(reply->response->records.size(), 1u);
  EXPECT_EQ(reply->response->records[0].body, "{\"t\":1}");
  auto calls = standin.calls_of("VAPI_GetMyThreeGoodThings");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, "/api/veltan/VAPI_GetMyThreeGoodThings");
  // The session token travels in p2 and the generation in p3, so these two checks pin the layout
  // of the request as the service receives it.
  EXPECT_EQ(calls[0].request->p2, token);
  EXPECT_EQ(calls[0].request->p3, (std::vector<std::string>{"1", generation, "", "", "{}"}));
}

TEST_F(WellbeingGate, CallsOfOneUserAreOneAtATimeAndSpacedFromTheirStarts) {
  std::vector<WellbeingGateTiming::TimePoint> sent_at;
  std::mutex sent_lock;
  standin.set_call_observer([&](const daxo::standin::ServiceCall&, const ServiceReply&, std::chrono::microseconds) {
    std::lock_guard guard(sent_lock);
    sent_at.push_back(timing->now());
  });
  auto gate = std::make_shared<ReplyGate>();
  RObj first = WellbeingStandIn::reply_envelope("VAPI_GetMyThreeGoodThings", "Success", "000000", generation);
  standin.push_reply("VAPI_GetMyThreeGoodThings", ServiceReply::envelope(first).held_by(gate));
  auto a = start(session_credentials_clone(), read_request());
  // Makes sure the first call holds the lock before the second starts; otherwise either of them
  // could be the one that gets the held reply.
  ASSERT_TRUE(gate->wait_until_held(1));
  auto b = start(session_credentials_clone(), read_request());
  ASSERT_TRUE(wait_for_waiters(1));
  EXPECT_EQ(standin.calls_of("VAPI_GetMyThreeGoodThings").size(), 1u);  // b waits for a's exchange
  gate->release();
  a.handle.join_blocking();
  b.handle.join_blocking();
  ASSERT_TRUE(a.out->has_value() && (*a.out)->ok());
  ASSERT_TRUE(b.out->has_value() && (*b.out)->ok());
  ASSERT_EQ(sent_at.size(), 2u);
  EXPECT_GE(sent_at[1] - sent_at[0], milliseconds(500));
  // One sleep for two calls: the first finds not_before empty and goes straight out. The clock
  // stands still while the reply is held, so the second has the full 500 ms left.
  EXPECT_EQ(timing->sleeps(), (std::vector<std::chrono::nanoseconds>{milliseconds(500)}));

  // 2 s after the last send started, the next call does not wait at all.
  timing->advance(seconds(2));
  ASSERT_TRUE(send(read_request()).ok());
  EXPECT_EQ(timing->sleeps().size(), 1u);
}

// The spacing counts from the moment a send starts, after its wait: of three
// calls queued behind a held one, each waits out its own spacing, the third
// too (counted from the second's wait, it would go out at once).
TEST_F(WellbeingGate, EveryQueuedCallIsSpacedFromThePreviousSend) {
  std::vector<WellbeingGateTiming::TimePoint> sent_at;
  std::mutex sent_lock;
  standin.set_call_observer(
      [&](const daxo::standin::ServiceCall&, const ServiceReply&, std::chrono::microseconds) {
        std::lock_guard guard(sent_lock);
        sent_at.push_back(timing->now());
      });
  auto gate = std::make_shared<ReplyGate>();
  RObj first = WellbeingStandIn::reply_envelope("VAPI_GetMyThreeGoodThings", "Success", "000000", generation);
  standin.push_reply("VAPI_GetMyThreeGoodThings", ServiceReply::envelope(first).held_by(gate));
  std::vector<Running> calls;
  calls.push_back(start(session_credentials_clone(), read_request()));
  ASSERT_TRUE(gate->wait_until_held(1));
  // Each call is seen in the queue before the next is started, which fixes their order.
  for (std::size_t waiting = 1; waiting <= 3; ++waiting) {
    calls.push_back(start(session_credentials_clone(), read_request()));
    ASSERT_TRUE(wait_for_waiters(waiting));
  }
  gate->release();
  for (Running& call : calls) call.handle.join_blocking();
  for (const Running& call : calls) ASSERT_TRUE(call.out->has_value() && (*call.out)->ok());
  ASSERT_EQ(sent_at.size(), 4u);
  for (std::size_t i = 1; i < sent_at.size(); ++i)
    EXPECT_GE(sent_at[i] - sent_at[i - 1], milliseconds(500)) << i;
  // The sends start at 0, 500, 1000 and 1500 ms, so three of the four calls sleep for the whole
  // spacing. With a slot counted from before the wait, the second send at 500 ms would leave a
  // slot of 500 ms and the third would record no sleep.
  EXPECT_EQ(timing->sleeps(), (std::vector<std::chrono::nanoseconds>(3, milliseconds(500))));
}

TEST_F(WellbeingGate, RateLimitAnswersStartCooldownsAnsweredLocally) {
  // A 429 with any body: never decoded, the local reply.
  standin.push_reply("VAPI_GetMyThreeGoodThings", ServiceReply::malformed("<html>slow down</html>", 429));
  auto limited = send(read_request());
  ASSERT_TRUE(limited.ok());
  EXPECT_FALSE(limited->success);
  EXPECT_EQ(limited->code, "210138");
  EXPECT_FALSE(limited->response.has_value());
  auto state = wellbeing_gate_snapshot(user);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->rate_limit_count, 1u);
  EXPECT_EQ(*state->cooldown_until - timing->now(), seconds(30));

  // During the cool-down: the local reply, no request, the count unchanged.
  timing->advance(seconds(29));
  auto local = send(read_request());
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(local->code, "210138");
  EXPECT_EQ(standin.calls_of("VAPI_GetMyThreeGoodThings").size(), 1u);
  EXPECT_EQ(wellbeing_gate_snapshot(user)->rate_limit_count, 1u);

  // After it the call goes out; a second answer doubles the length, and a
  // server value replaces it.
  timing->advance(seconds(1));
  standin.push_reply("VAPI_GetMyThreeGoodThings", ServiceReply::too_many_requests(std::nullopt));
  ASSERT_TRUE(send(read_request()).ok());
  EXPECT_EQ(*wellbeing_gate_snapshot(user)->cooldown_until - timing->now(), seconds(60));
  timing->advance(seconds(60));
  standin.push_reply("VAPI_GetMyThreeGoodThings", ServiceReply::too_many_requests("+5"));
  ASSERT_TRUE(send(read_request()).ok());
  // The third answer alone would give 120 s; "+5" takes its place.
  EXPECT_EQ(*wellbeing_gate_snapshot(user)->cooldown_until - timing->now(), seconds(5));
  EXPECT_EQ(wellbeing_gate_snapshot(user)->rate_limit_count, 3u);

  // The code comes first: "Success" with "210138" starts one too.
  timing->advance(seconds(5));
  RObj coded = WellbeingStandIn::reply_envelope("VAPI_GetMyThreeGoodThings", "Success", "210138", generation);
  standin.push_reply("VAPI_GetMyThreeGoodThings", ServiceReply::envelope(coded));
  auto success_coded = send(read_request());
  ASSERT_TRUE(success_coded.ok());
  EXPECT_TRUE(success_coded->success);
  EXPECT_EQ(wellbeing_gate_snapshot(user)->rate_limit_count, 4u);
  // 30 * 8 = 240 for count 4: the 5 s from the server shortened one cool-down but did not slow the
  // count.
  EXPECT_EQ(*wellbeing_gate_snapshot(user)->cooldown_until - timing->now(), seconds(240));

  // Only a "Success" reply with another code ends the sequence.
  timing->advance(seconds(240));
  ASSERT_TRUE(send(read_request()).ok());
  state = wellbeing_gate_snapshot(user);
  EXPECT_EQ(state->rate_limit_count, 0u);
  EXPECT_FALSE(state->cooldown_until.has_value());
}

TEST_F(WellbeingGate, RepliesThatBreakARuleAreInvalid) {
  const std::string op = "VAPI_GetMyThreeGoodThings";
  RObj valid = WellbeingStandIn::reply_envelope(op, "Success", "000000", generation);
  RObj other_op = valid;
  other_op.req = "VAPI_GetMyWellbeingHabit";
  // Carries the rate-limit code as well, to show that the gate state is updated before the wrong
  // operation name is refused.
  other_op.p2 = "210138";
  RObj empty_success = valid;
  empty_success.p3.clear();
  RObj empty_fail = empty_success;
  // Differs from empty_success in status and code: an empty p3 is accepted for "Fail" and refused
  // for "Success".
  empty_fail.p1 = "Fail";
  empty_fail.p2 = "219910";
  RObj bad_status = valid;
  // The status words are compared exactly, so lower case is refused.
  bad_status.p1 = "success";
  RObj bad_code = valid;
  bad_code.p2 = "00000";
  RObj bad_layout = valid;
  bad_layout.p3[6] = "Current";
  struct Case {
    const char* name;
    ServiceReply reply;
    std::optional<WellbeingGateError> error;
  };
  std::vector<Case> cases;
  // An HTTP 500 alone is no error: with a valid envelope it gives a normal reply, and the error
  // page in the next case fails because it cannot be decoded.
  cases.push_back({"500 with an envelope", ServiceReply::envelope(valid, 500), std::nullopt});
  cases.push_back({"500 error page", ServiceReply::malformed("<html>", 500), WellbeingGateError::Invalid});
  cases.push_back({"success without p3", ServiceReply::envelope(empty_success), WellbeingGateError::Invalid});
  cases.push_back({"fail without p3", ServiceReply::envelope(empty_fail), std::nullopt});
  cases.push_back({"status word", ServiceReply::envelope(bad_status), WellbeingGateError::Invalid});
  cases.push_back({"five-digit code", ServiceReply::envelope(bad_code), WellbeingGateError::Invalid});
  cases.push_back({"layout", ServiceReply::envelope(bad_layout), WellbeingGateError::Invalid});
  // Last: its cool-down update is looked at below.
  cases.push_back({"another operation", ServiceReply::envelope(other_op), WellbeingGateError::Invalid});
  // A connection dropped mid-exchange (the first to this stand-in, so the
  // client has no reused connection to retry on).
  standin.push_reply(op, ServiceReply::dropped());
  auto dropped = send(read_request());
  ASSERT_FALSE(dropped.ok());
  EXPECT_EQ(dropped.error(), WellbeingGateError::Transport);
  for (Case& c : cases) {
    // More than 3600 s, the longest cool-down possible, so each case really sends its request and
    // takes the reply queued for it.
    timing->advance(seconds(4000));  // past any cool-down and the spacing
    standin.push_reply(op, std::move(c.reply));
    auto reply = send(read_request());
    if (c.error) {
      ASSERT_FALSE(reply.ok()) << c.name;
      EXPECT_EQ(reply.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(reply.ok()) << c.name;
    }
  }
  // The echo breach came after the cool-down update: it started one.
  EXPECT_EQ(wellbeing_gate_snapshot(user)->rate_limit_count, 1u);
  // The clock has not moved since the cool-down began, so this is answered locally, which still
  // counts as ok; what matters is that the call gets the lock and returns.
  EXPECT_TRUE(send(read_request()).ok());  // nothing held the lock
}

TEST_F(WellbeingGate, BodyCapsBothWays) {
  const std::string op = "VAPI_GetMyThreeGoodThings";
  // The request: an encoded envelope of exactly 1,048,576 bytes goes out.
  WellbeingRequest big = read_request();
  // Measures the encoded envelope of `big` as it is at that moment, token and other fields
  // included, because the cap applies to the whole body and not to the payload.
  auto encoded = [&] {
    return robj_encode_to_string(wellbeing_request_to_envelope(big, session_credentials_clone())->envelope)->size();
  };
  big.payload_json = R"({"t":""})";
  const std::size_t base = encoded();
  // `base` is the size with an empty text and each 'x' adds one byte, so the envelope comes out at
  // exactly the cap.
  big.payload_json = "{\"t\":\"" + std::string(kMaxEnvelopeBytes - base, 'x') + "\"}";
  ASSERT_EQ(encoded(), kMaxEnvelopeBytes);
  EXPECT_TRUE(send(big).ok());
  // Index 6 is just behind the opening quote of the text, so the payload stays valid JSON and the
  // envelope grows by one byte.
  big.payload_json.insert(6, "x");
  const auto before = timing->now();
  auto too_large = send(big);
  ASSERT_FALSE(too_large.ok());
  EXPECT_EQ(too_large.error(), WellbeingGateError::TooLarge);
  // Still the one call from before: the oversized request was stopped ahead of the transport.
  EXPECT_EQ(standin.calls_of(op).size(), 1u);
  EXPECT_GT(*wellbeing_gate_snapshot(user)->not_before, before);  // the spacing slot was used

  // The reply: one byte over the cap (white space after the envelope), far
  // over it, and a 429 over it (no cool-down) are all Invalid.
  RObj valid = WellbeingStandIn::reply_envelope(op, "Success", "000000", generation);
  std::string body = *robj_encode_to_string(valid);
  std::vector<ServiceReply> replies;
  // Padded to exactly the cap, which is still allowed; white space after the envelope does not
  // disturb decoding.
  replies.push_back(ServiceReply::malformed(body + std::string(kMaxEnvelopeBytes - body.size(), ' ')));
  replies.push_back(ServiceReply::malformed(body + std::string(kMaxEnvelopeBytes + 1 - body.size(), ' ')));
  replies.push_back(ServiceReply::malformed(std::string(3 * kMaxEnvelopeBytes, ' ')));
  replies.push_back(ServiceReply::malformed(std::string(kMaxEnvelopeBytes + 1, ' '), 429));
  const bool ok[] = {true, false, false, false};
  for (std::size_t i = 0; i < replies.size(); ++i) {
    // Longer than the spacing, so the calls need no wait.
    timing->advance(seconds(1));
    standin.push_reply(op, std::move(replies[i]));
    auto reply = send(read_request());
    EXPECT_EQ(reply.ok(), ok[i]) << i;
    if (!ok[i]) {
      EXPECT_EQ(reply.error(), WellbeingGateError::Invalid) << i;
    }
  }
  // The size is checked before the status, so the oversized 429 did not reach start_cooldown.
  EXPECT_EQ(wellbeing_gate_snapshot(user)->rate_limit_count, 0u);
}

TEST_F(WellbeingGate, SessionChecksAroundTheExchange) {
  const std::string op = "VAPI_GetMyThreeGoodThings";
  // Incomplete credentials never reach the gate.
  zrcore::SessionCredentials incomplete = session_credentials_clone();
  incomplete.session_token.clear();
  auto none = run(wellbeing_request_gate_send(incomplete, read_request()));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), WellbeingGateError::NoSession);

  // Signing out while a call waits for the gate: no send, SessionChanged.
  auto gate = std::make_shared<ReplyGate>();
  RObj held = WellbeingStandIn::reply_envelope(op, "Success", "000000", generation);
  standin.push_reply(op, ServiceReply::envelope(held).held_by(gate));
  // Both calls use this one copy, which goes stale for both when the new sign-in happens below.
  const zrcore::SessionCredentials signed_in = session_credentials_clone();
  auto a = start(signed_in, read_request());
  ASSERT_TRUE(gate->wait_until_held(1));
  auto b = start(signed_in, read_request());
  ASSERT_TRUE(wait_for_waiters(1));
  // User and token stay the same, so the sign-in generation is the one thing that can give the old
  // credentials away.
  sign_in(user, token);  // a new sign-in of the same user: another generation
  gate->release();
  a.handle.join_blocking();
  b.handle.join_blocking();
  ASSERT_FALSE((*a.out)->ok());
  // A valid "Success" did arrive for this call, but it belongs to the earlier sign-in and is
  // discarded.
  EXPECT_EQ((*a.out)->error(), WellbeingGateError::SessionChanged);  // checked after the exchange
  ASSERT_FALSE((*b.out)->ok());
  EXPECT_EQ((*b.out)->error(), WellbeingGateError::SessionChanged);
  EXPECT_EQ(standin.calls_of(op).size(), 1u);
  EXPECT_EQ(timing->sleeps().size(), 1u);  // b waited out the spacing first

  // A call that waited behind the answer starting a cool-down gets the local
  // reply without a request.
  sign_in(user, token);
  const std::size_t calls_before = standin.calls_of(op).size();
  timing->advance(seconds(1));
  // The argument also assigns `gate`, so the wait and the release below act on the new gate and
  // not on the one already released.
  standin.push_reply(op, ServiceReply::too_many_requests(std::nullopt).held_by(gate = std::make_shared<ReplyGate>()));
  // Copied after the new sign-in; the earlier copy would end in SessionChanged before reaching the
  // gate.
  const zrcore::SessionCredentials current = session_credentials_clone();
  auto c = start(current, read_request());
  ASSERT_TRUE(gate->wait_until_held(1));
  auto d = start(current, read_request());
  ASSERT_TRUE(wait_for_waiters(1));
  gate->release();
  c.handle.join_blocking();
  d.handle.join_blocking();
  ASSERT_TRUE((*d.out)->ok());
  EXPECT_EQ((*d.out)->value().code, "210138");
  // The one added request is the call that got the 429. The waiting call checks the cool-down only
  // once it has the lock, so it sees what that answer has just set.
  EXPECT_EQ(standin.calls_of(op).size(), calls_before + 1);
}

TEST_F(WellbeingGate, ARejectedSessionIsForgotten) {
  const std::string op = "VAPI_GetMyThreeGoodThings";
  // A "Fail" whose code marks the session as rejected: the caller gets NoSession instead of the
  // reply, and the signed-in token is cleared.
  standin.push_reply(op, ServiceReply::fail(op, "210232"));
  auto reply = send(read_request());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), WellbeingGateError::NoSession);
  EXPECT_TRUE(lock_client_state()->session_token.empty());

  // Another user's token is refused by the stand-in itself.
  sign_in(user, "not-the-token");
  auto refused = send(read_request());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), WellbeingGateError::NoSession);
}

TEST_F(WellbeingGate, ADroppedWaiterPassesTheGateOn) {
  const std::string op = "VAPI_GetMyThreeGoodThings";
  auto gate = std::make_shared<ReplyGate>();
  RObj held = WellbeingStandIn::reply_envelope(op, "Success", "000000", generation);
  standin.push_reply(op, ServiceReply::envelope(held).held_by(gate));
  auto a = start(session_credentials_clone(), read_request());
  ASSERT_TRUE(gate->wait_until_held(1));
  auto b = start(session_credentials_clone(), read_request());
  ASSERT_TRUE(wait_for_waiters(1));
  auto c = start(session_credentials_clone(), read_request());
  ASSERT_TRUE(wait_for_waiters(2));
  // Drops the call at the head of the queue, so the one behind it must move up and not wait for a
  // turn that is never taken.
  b.handle.abort();
  b.handle.join_blocking();
  gate->release();
  a.handle.join_blocking();
  c.handle.join_blocking();
  // The dropped call did not run to its end, so it left no outcome.
  EXPECT_FALSE(b.out->has_value());
  ASSERT_TRUE(c.out->has_value());
  EXPECT_TRUE((*c.out)->ok());
  // Two requests, from the first and the third call; the dropped one sent nothing.
  EXPECT_EQ(standin.calls_of(op).size(), 2u);

  // A call dropped while it holds the gate (held reply) releases it too.
  gate = std::make_shared<ReplyGate>();
  standin.push_reply(op, ServiceReply::envelope(held).held_by(gate));
  timing->advance(seconds(1));
  auto e = start(session_credentials_clone(), read_request());
  ASSERT_TRUE(gate->wait_until_held(1));
  // The exchange is under way here, so the permit is given back by the destruction of the
  // coroutine and not by its normal end.
  e.handle.abort();
  e.handle.join_blocking();
  gate->release();
  // The dropped call had already taken its send slot, and this moves past it.
  timing->advance(seconds(1));
  // If the permit had been lost with the dropped call, this one would wait for the lock without
  // end.
  EXPECT_TRUE(send(read_request()).ok());
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
