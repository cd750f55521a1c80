#include "core/wellbeing/wellbeing_habit_fetch.hpp"
#include "core/wellbeing/wellbeing_timer.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/wellbeing/tests/wellbeing_test_session.hpp"

namespace daxo_app_shared::wellbeing {
namespace {

using daxo::standin::ServiceReply;
using daxo::standin::WellbeingStandIn;

constexpr const char* kGen = "5f0c6a0e-3b7d-4c55-9a1e-2b4f6c8d0e11";
constexpr const char* kHabitUuid = "11111111-2222-4333-8444-555555555555";
// Sixty-four characters from the range a to f, which is just what record_version_of accepts.
const std::string kRev(64, 'e');

// The defaults match the habit record in valid_response. The checker compares start date and
// version between body and record, so a change here needs the same change there.
std::string habit_body(const std::string& start = "2024-01-01", std::int64_t version = 2) {
  Habit h;
  h.uuid = kHabitUuid;
  h.title = "Walk";
  h.start_date = start;
  h.version = version;
  h.time_of_day = "anytime";
  std::string out;
  json::write_json_value(out, habit_to_json(h));
  return out;
}

// Starts from the usual policy values and sets the fields that the checker compares or restricts,
// so the result passes unless the caller gives a bad uuid, date or zone.
Policy policy_of(const std::string& uuid, const std::string& from, const std::string& zone = "Europe/London") {
  Policy p = policy_starting_values();
  p.uuid = uuid;
  p.habit_uuid = kHabitUuid;
  p.effective_from = from;
  p.time_zone = zone;
  p.state = "active";
  p.version = 1;
  return p;
}

// Every record field is taken from the policy, so record and body agree by construction. A test
// that wants them to differ must edit the record afterwards.
Record policy_record(const Policy& p) {
  Record r;
  r.kind = "policy";
  r.uuid = p.uuid;
  r.version = p.version;
  r.revision = kRev;
  r.parent_uuid = p.habit_uuid;
  r.date = p.effective_from;
  r.body.clear();
  json::write_json_value(r.body, policy_to_json(p));
  return r;
}

// Positions matter: the habit is at index 0 and the policy of May at index 1, and the cases below
// edit them there. The policies are given as May, January, March, so the test of the date order
// would fail if the checker kept the reply's order.
WellbeingResponse valid_response() {
  WellbeingResponse r;
  r.generation = kGen;
  r.sync_state = "current";
  r.meta.sections["habits"] = SectionMeta{true, ""};
  r.meta.sections["policies"] = SectionMeta{true, ""};
  Record habit;
  habit.kind = "habit";
  habit.uuid = kHabitUuid;
  habit.version = 2;
  habit.revision = kRev;
  habit.date = "2024-01-01";
  habit.body = habit_body();
  r.records.push_back(habit);
  r.records.push_back(policy_record(policy_of("a0000000-0000-4000-8000-000000000005", "2024-05-01")));
  r.records.push_back(policy_record(policy_of("a0000000-0000-4000-8000-000000000001", "2024-01-01", "UTC")));
  r.records.push_back(policy_record(policy_of("a0000000-0000-4000-8000-000000000003", "2024-03-01")));
  // A record of a kind that the habit check skips. It has no revision, so it would fail the reply
  // if its stamp were looked at.
  Record entry;
  entry.kind = "entry";
  entry.uuid = "b0000000-0000-4000-8000-000000000001";
  r.records.push_back(entry);
  r.server_now_ms = 1'700'000'000'123;
  return r;
}

TEST(WellbeingHabitFetch, AValidReplyGivesTheHabitWithPoliciesInDateOrder) {
  auto fetched = parse_my_wellbeing_habit_reply(valid_response(), kGen, kHabitUuid);
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  EXPECT_EQ(fetched->habit.title, "Walk");
  // The stamp comes from the record, whose version 2 also stands in the body.
  EXPECT_EQ(fetched->record_version, (RecordVersion{kRev, 2}));
  ASSERT_EQ(fetched->policies.size(), 3u);
  EXPECT_EQ(fetched->policies[0].policy.effective_from, "2024-01-01");
  EXPECT_EQ(fetched->policies[1].policy.effective_from, "2024-03-01");
  EXPECT_EQ(fetched->policies[2].policy.effective_from, "2024-05-01");
  // 1'700'000'000'123 ms splits into 1'700'000'000 seconds and 123 ms, and 123 times 1'000'000
  // gives the nanoseconds.
  EXPECT_EQ(fetched->server_now, (ServerInstant{1'700'000'000, 123'000'000}));

  // The same date twice: the greater uuid stays, whatever the order.
  for (bool reversed : {false, true}) {
    WellbeingResponse r = valid_response();
    // The letter uuid is the greater one because 'a' comes after '2' in byte order.
    Record digit = policy_record(policy_of("20000000-0000-4000-8000-000000000000", "2024-03-02"));
    Record letter = policy_record(policy_of("a0000000-0000-4000-8000-0000000000ff", "2024-03-02"));
    r.records.push_back(reversed ? letter : digit);
    r.records.push_back(reversed ? digit : letter);
    auto both = parse_my_wellbeing_habit_reply(r, kGen, kHabitUuid);
    ASSERT_TRUE(both.ok()) << both.error();
    // Three policies from valid_response and one for the shared date. 2024-03-02 sorts after
    // January and 2024-03-01, which puts the kept policy at index 2.
    ASSERT_EQ(both->policies.size(), 4u);
    EXPECT_EQ(both->policies[2].policy.uuid, "a0000000-0000-4000-8000-0000000000ff");
  }

  // Instants before 1970 round down.
  WellbeingResponse before = valid_response();
  // Plain truncation would give second 0 with a negative rest. Rounding down gives second -1 and
  // 999 ms.
  before.server_now_ms = -1;
  EXPECT_EQ(parse_my_wellbeing_habit_reply(before, kGen, kHabitUuid)->server_now, (ServerInstant{-1, 999'000'000}));
}

TEST(WellbeingHabitFetch, EachBrokenCheckIsItsError) {
  using Change = std::function<void(WellbeingResponse&)>;
  struct Case {
    const char* name;
    Change change;
    // The default covers the failed checks; a case names its error only where it differs, as the
    // deleted record does.
    std::string error = "219910";
  };
  auto habit_record = [](WellbeingResponse& r) -> Record& { return r.records[0]; };
  // Edits the first policy and builds its record again, so the body carries the change. The date
  // and parent are then put back from the edited record: without that, policy_record would copy a
  // changed habit_uuid into the parent too, and the record and body would agree again.
  auto policy = [](WellbeingResponse& r, auto edit) {
    Record& rec = r.records[1];
    Policy p = *parse_policy_json(rec);
    edit(p, rec);
    Record again = policy_record(p);
    // Both branches give the date of the edited record, so a case that changes only rec.date keeps
    // its mismatch.
    again.date = rec.date == p.effective_from ? p.effective_from : rec.date;
    again.parent_uuid = rec.parent_uuid;
    rec = again;
  };
  const Case cases[] = {
      {"another generation", [](WellbeingResponse& r) { r.generation = "6f0c6a0e-3b7d-4c55-9a1e-2b4f6c8d0e11"; }},
      {"more pages", [](WellbeingResponse& r) { r.has_more = true; }},
      {"no policies section", [](WellbeingResponse& r) { r.meta.sections.erase("policies"); }},
      {"habits incomplete", [](WellbeingResponse& r) { r.meta.sections["habits"].complete = false; }},
      {"no habit record", [](WellbeingResponse& r) { r.records.erase(r.records.begin()); }},
      {"two habit records", [](WellbeingResponse& r) { r.records.push_back(r.records[0]); }},
      {"another habit", [&](WellbeingResponse& r) { habit_record(r).uuid = "21111111-2222-4333-8444-555555555555"; }},
      {"deleted record", [&](WellbeingResponse& r) { habit_record(r).deleted = true; }, "219902"},
      {"body says deleted",
       [&](WellbeingResponse& r) {
         // The body alone is marked deleted while the record's flag stays false. The reply then
         // contradicts itself, which is "219910" and not the "219902" of a deleted record.
         Habit h = *parse_habit_json(habit_record(r));
         h.deleted = true;
         habit_record(r).body.clear();
         json::write_json_value(habit_record(r).body, habit_to_json(h));
       }},
      {"habit with a parent", [&](WellbeingResponse& r) { habit_record(r).parent_uuid = kHabitUuid; }},
      {"habit date differs", [&](WellbeingResponse& r) { habit_record(r).date = "2024-01-02"; }},
      {"habit version differs", [&](WellbeingResponse& r) { habit_record(r).version = 3; }},
      {"habit version 0",
       [&](WellbeingResponse& r) {
         // A version of 0 with no revision is not the stamp of a stored record, so
         // record_version_of refuses it before the body is parsed.
         habit_record(r).version = 0;
         habit_record(r).revision.clear();
       }},
      {"policy state completed", [&](WellbeingResponse& r) { policy(r, [](Policy& p, Record&) { p.state = "completed"; }); }},
      {"policy state Active", [&](WellbeingResponse& r) { policy(r, [](Policy& p, Record&) { p.state = "Active"; }); }},
      {"zone in lower case",
       [&](WellbeingResponse& r) { policy(r, [](Policy& p, Record&) { p.time_zone = "europe/london"; }); }},
      {"record date differs",
       [&](WellbeingResponse& r) { policy(r, [](Policy&, Record& rec) { rec.date = "2024-05-02"; }); }},
      {"policy of another habit",
       [&](WellbeingResponse& r) { policy(r, [](Policy& p, Record&) { p.habit_uuid = "21111111-2222-4333-8444-555555555555"; }); }},
      {"policy uuid twice", [](WellbeingResponse& r) { r.records.push_back(r.records[1]); }},
      {"no policy", [](WellbeingResponse& r) { r.records.resize(1); }},
      {"server time out of range", [](WellbeingResponse& r) { r.server_now_ms = INT64_MAX; }},
  };
  for (const Case& c : cases) {
    // Each case gets its own reply, so changes don't add up from case to case.
    WellbeingResponse r = valid_response();
    c.change(r);
    auto fetched = parse_my_wellbeing_habit_reply(r, kGen, kHabitUuid);
    ASSERT_FALSE(fetched.ok()) << c.name;
    EXPECT_EQ(fetched.error(), c.error) << c.name;
  }
  // The requested uuid ends in an upper-case A and also differs from the one in the habit record.
  EXPECT_FALSE(parse_my_wellbeing_habit_reply(valid_response(), kGen, "11111111-2222-4333-8444-55555555555A").ok());
  EXPECT_FALSE(record_version_of(Record{}).ok());
}

class WellbeingHabitFetchCall : public testing::WellbeingTestSession {};

TEST_F(WellbeingHabitFetchCall, FetchesFromTheStandInAndPassesItsCodes) {
  // Version, revision and date repeat what habit_body writes, since the checker compares the
  // stored record with its body.
  WellbeingStandIn::StoredRecord habit{"habit", kHabitUuid, 2, kRev, false, habit_body(), "", "2024-01-01"};
  wellbeing.put_record(user, habit);
  Policy p = policy_of("a0000000-0000-4000-8000-000000000001", "2024-01-01");
  std::string body;
  json::write_json_value(body, policy_to_json(p));
  // The habit's uuid is given as the parent, which the check of a policy requires.
  wellbeing.put_record(user, {"policy", p.uuid, 1, kRev, false, body, kHabitUuid, "2024-01-01"});

  // "r7" is the write receipt. It should come out unchanged as the fourth value of the request
  // below.
  auto fetched = run(get_my_wellbeing_habit(session_credentials_clone(), generation, "r7", kHabitUuid));
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  ASSERT_EQ(fetched->policies.size(), 1u);
  EXPECT_EQ(fetched->policies[0].policy, p);
  auto calls = standin.calls_of("VAPI_GetMyWellbeingHabit");
  // One fetch makes one request, with no hidden repeat.
  ASSERT_EQ(calls.size(), 1u);
  // The parameters are compared as text, so the test also fixes their exact JSON form: one key
  // holding an array with the single uuid.
  EXPECT_EQ(calls[0].request->p3, (std::vector<std::string>{"1", generation, "", "r7",
                                                             std::string(R"({"habit_uuids":[")") + kHabitUuid + "\"]}"}));

  // A "Fail" reply passes its code; a broken reply is "connection"; a server
  // time far outside the supported dates fails the read, not the program.
  timing->advance(std::chrono::seconds(1));
  standin.push_reply("VAPI_GetMyWellbeingHabit", ServiceReply::fail("VAPI_GetMyWellbeingHabit", "210138"));
  EXPECT_EQ(run(get_my_wellbeing_habit(session_credentials_clone(), generation, "", kHabitUuid)).error(), "210138");
  timing->advance(std::chrono::seconds(3600));
  standin.push_reply("VAPI_GetMyWellbeingHabit", ServiceReply::malformed("{"));
  EXPECT_EQ(run(get_my_wellbeing_habit(session_credentials_clone(), generation, "", kHabitUuid)).error(), "connection");
  timing->advance(std::chrono::seconds(1));
  RObj far = WellbeingStandIn::reply_envelope("VAPI_GetMyWellbeingHabit", "Success", "000000", generation);
  // The largest signed 64-bit number, sent as text. The sections are complete and the records
  // match their bodies, so the reply gets as far as the range check, which comes after the
  // policies.
  far.p3[7] = "9223372036854775807";
  far.p3[8] = R"({"sections":{"habits":{"complete":true,"next_cursor":""},"policies":{"complete":true,"next_cursor":""}}})";
  far.p4 = {{"habit", kHabitUuid, "2", kRev, "0", "", "2024-01-01", habit_body()},
            {"policy", p.uuid, "1", kRev, "0", kHabitUuid, "2024-01-01", body}};
  standin.push_reply("VAPI_GetMyWellbeingHabit", ServiceReply::envelope(far));
  EXPECT_EQ(run(get_my_wellbeing_habit(session_credentials_clone(), generation, "", kHabitUuid)).error(), "219910");
}

// ----- the timer load ----------------------------------------------------------------

constexpr std::int64_t kNow = 1'700'000'000'000;

// A stopwatch started ten seconds before kNow and running again since one second before it. Its
// closed segments last from -10 s to -5 s and from -5 s to -2 s: they touch without overlapping
// and end before the running start. The cases below move one of these numbers over its limit.
Timer running_timer(std::string uuid) {
  Timer t;
  t.uuid = std::move(uuid);
  t.habit_uuid = kHabitUuid;
  t.policy_uuid = "a0000000-0000-4000-8000-000000000001";
  t.time_zone = "UTC";
  t.state = "running";
  t.mode = "stopwatch";
  t.started_at_ms = kNow - 10'000;
  t.running_since_ms = kNow - 1'000;
  t.segments = {{kNow - 10'000, kNow - 5'000}, {kNow - 5'000, kNow - 2'000}};
  t.version = 1;
  return t;
}

// Writes the body by hand, with each segment as a pair of numbers. The text is not escaped, so the
// timer's strings must hold no quotes or backslashes.
std::string timer_body(const Timer& t) {
  std::string segments;
  for (const TimerSegment& s : t.segments) {
    segments += (segments.empty() ? "" : ",") + std::string("[") + std::to_string(s.start_ms) + "," +
                std::to_string(s.end_ms) + "]";
  }
  return "{\"uuid\":\"" + t.uuid + "\",\"habit_uuid\":\"" + t.habit_uuid + "\",\"policy_uuid\":\"" + t.policy_uuid +
         "\",\"time_zone\":\"" + t.time_zone + "\",\"state\":\"" + t.state + "\",\"mode\":\"" + t.mode +
         "\",\"target_ms\":" + std::to_string(t.target_ms) + ",\"running_since_ms\":" + std::to_string(t.running_since_ms) +
         ",\"segments\":[" + segments + "],\"started_at_ms\":" + std::to_string(t.started_at_ms) +
         ",\"finished_at_ms\":" + std::to_string(t.finished_at_ms) + ",\"version\":" + std::to_string(t.version) + "}";
}

Record timer_record(const Timer& t) {
  Record r;
  r.kind = "timer";
  r.uuid = t.uuid;
  r.version = t.version;
  r.revision = kRev;
  // The parent stays the tested habit even when the timer names another, so the case "another
  // habit" differs in the body alone.
  r.parent_uuid = kHabitUuid;
  r.body = timer_body(t);
  return r;
}

// Makes kNow the server's time, which the cases take as "now". The timers are added last, so
// records.back() is the last timer given.
WellbeingResponse timer_response(std::vector<Timer> timers) {
  WellbeingResponse r = valid_response();
  r.server_now_ms = kNow;
  r.meta.sections["timers"] = SectionMeta{true, ""};
  // The policy in force (the latest started) answers by duration.
  for (Record& rec : r.records) {
    if (rec.kind != "policy") continue;
    Policy p = *parse_policy_json(rec);
    p.answer.kind = "duration";
    p.answer.unit = "ms";
    // Building the record again keeps body and record in step after the answer has changed.
    rec = policy_record(p);
  }
  for (const Timer& t : timers) r.records.push_back(timer_record(t));
  return r;
}

TEST(WellbeingTimerLoad, OpenTimersInStartOrder) {
  Timer late = running_timer("c0000000-0000-4000-8000-000000000002");
  Timer early = running_timer("c0000000-0000-4000-8000-000000000003");
  // One millisecond earlier is enough to come first, although this timer has the greatest uuid of
  // the three. So the start time decides before the uuid does.
  early.started_at_ms -= 1;
  Timer tie = running_timer("c0000000-0000-4000-8000-000000000001");
  auto load = parse_timer_load_reply(timer_response({late, early, tie}), kGen, kHabitUuid);
  ASSERT_TRUE(load.ok()) << load.error();
  ASSERT_EQ(load->timers.size(), 3u);
  EXPECT_EQ(load->timers[0].timer.uuid, early.uuid);
  EXPECT_EQ(load->timers[1].timer.uuid, tie.uuid);  // same start: uuid order
  EXPECT_EQ(load->timers[2].timer, late);
  EXPECT_EQ(load->timers[2].record_version, (RecordVersion{kRev, 1}));
  // No open timers is a good result as long as the section is there, whereas a habit without
  // policies fails.
  auto none = parse_timer_load_reply(timer_response({}), kGen, kHabitUuid);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->timers.empty());
}

TEST(WellbeingTimerLoad, EachBrokenCheckFailsTheWholeLoad) {
  using Change = std::function<void(Timer&)>;
  struct Case {
    const char* name;
    Change change;
    // Limits are tested on both sides where it matters: the last value that passes and the first
    // that doesn't.
    bool ok;
  };
  const Case cases[] = {
      {"finished", [](Timer& t) { t.finished_at_ms = kNow; }, false},
      {"state stopped", [](Timer& t) { t.state = "stopped"; }, false},
      {"running since now", [](Timer& t) { t.running_since_ms = kNow; }, true},
      {"running since after now", [](Timer& t) { t.running_since_ms = kNow + 1; }, false},
      {"paused with a running start", [](Timer& t) { t.state = "paused"; }, false},
      {"paused", [](Timer& t) {
         // A paused timer has no running start, so the state and the 0 must change together. The
         // case above changes the state alone and fails.
         t.state = "paused";
         t.running_since_ms = 0;
       }, true},
      {"countdown of seven days", [](Timer& t) {
         t.mode = "countdown";
         // Seven days are 7 * 24 * 3600 * 1000 = 604'800'000 ms. The next case is one millisecond
         // longer and is refused.
         t.target_ms = 604'800'000;
       }, true},
      {"countdown longer", [](Timer& t) {
         t.mode = "countdown";
         t.target_ms = 604'800'001;
       }, false},
      {"countdown of 0", [](Timer& t) { t.mode = "countdown"; }, false},
      {"stopwatch with a target", [](Timer& t) { t.target_ms = 1; }, false},
      {"segment before the previous end", [](Timer& t) { t.segments[1].start_ms -= 1; }, false},
      {"first segment before the start", [](Timer& t) { t.segments[0].start_ms -= 1; }, false},
      {"segment after the running start", [](Timer& t) { t.segments[1].end_ms = kNow; }, false},
      {"256 segments", [](Timer& t) {
         // Empty segments at one instant keep every order rule, since each starts where the
         // previous one ended. Only their count is left to decide, so 256 pass and 257 do not.
         t.segments.assign(256, TimerSegment{kNow - 5'000, kNow - 5'000});
       }, true},
      {"257 segments", [](Timer& t) {
         t.segments.assign(257, TimerSegment{kNow - 5'000, kNow - 5'000});
       }, false},
      {"another habit", [](Timer& t) { t.habit_uuid = "21111111-2222-4333-8444-555555555555"; }, false},
      {"unknown zone", [](Timer& t) { t.time_zone = "utc"; }, false},
      {"policy uuid not a uuid", [](Timer& t) { t.policy_uuid = "p"; }, false},
      {"started after now", [](Timer& t) {
         // The running start moves along with the start and the segments go, so neither lies
         // before the new start.
         t.started_at_ms = kNow + 1;
         t.running_since_ms = kNow + 1;
         t.segments.clear();
       }, false},
  };
  for (const Case& c : cases) {
    Timer t = running_timer("c0000000-0000-4000-8000-000000000002");
    c.change(t);
    EXPECT_EQ(parse_timer_load_reply(timer_response({t}), kGen, kHabitUuid).ok(), c.ok) << c.name;
  }
  const Timer t = running_timer("c0000000-0000-4000-8000-000000000002");
  // Two timers with the same uuid fail the load, and neither of them is kept.
  WellbeingResponse twice = timer_response({t, t});
  EXPECT_FALSE(parse_timer_load_reply(twice, kGen, kHabitUuid).ok());
  WellbeingResponse upper = timer_response({t});
  // Still 64 characters, but the last is an upper-case digit, and a revision must be in lower
  // case.
  upper.records.back().revision = std::string(63, 'a') + "A";
  EXPECT_FALSE(parse_timer_load_reply(upper, kGen, kHabitUuid).ok());
  WellbeingResponse no_section = timer_response({});
  // With no timers in the reply, a missing section must not be taken for an empty one.
  no_section.meta.sections.erase("timers");
  EXPECT_FALSE(parse_timer_load_reply(no_section, kGen, kHabitUuid).ok());
  // A policy in force that does not answer by duration.
  EXPECT_FALSE(parse_timer_load_reply(valid_response(), kGen, kHabitUuid).ok());

  // The body in its forms.
  auto as_array = parse_timer_text(R"(["u","h","p","UTC","paused","stopwatch",0,0,null,1,0,1])");
  ASSERT_TRUE(as_array.ok());
  // The array form holds twelve values in the order timer_body writes its keys. A null in the
  // place of the segments reads as no segments. Texts such as "u" pass because this step reads the
  // form and does not check uuids.
  EXPECT_TRUE(as_array->segments.empty());
  // Eleven values: the version is missing.
  EXPECT_FALSE(parse_timer_text(R"(["u","h","p","UTC","paused","stopwatch",0,0,null,1,0])").ok());
  // Thirteen values: one too many is refused, not ignored.
  EXPECT_FALSE(parse_timer_text(R"(["u","h","p","UTC","paused","stopwatch",0,0,null,1,0,1,2])").ok());
  // A target of 5.0 is refused because times must be written as integers.
  EXPECT_FALSE(parse_timer_text(R"(["u","h","p","UTC","paused","stopwatch",5.0,0,null,1,0,1])").ok());
  // A segment may also be an object with named ends, and its unknown key "x" is passed over.
  EXPECT_TRUE(parse_timer_text(R"(["u","h","p","UTC","paused","stopwatch",0,0,[{"start_ms":1,"end_ms":2,"x":0}],1,0,1])").ok());
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
