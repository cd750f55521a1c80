/*
 * Feeds hand-built messages through realtime_dispatch and checks the flags it returns, the alerts
 * it queues and the count of remote calendar changes. Each Dispatch keeps its own seen window and
 * reminder tracker across run() calls, so a repeat is recognised in a later run too. The change
 * count is read through a free function and outlives a Dispatch, so the checks compare it with a
 * value taken beforehand. The later tests cover the seen window by itself, the removal of
 * dismissed alerts and the thread that plays the alert sound.
 */
#include "host/app/realtime_dispatch.hpp"

#include <condition_variable>
#include <thread>

#include "host/app/due_reminder.hpp"

#include <gtest/gtest.h>

namespace daxo_app_shared::host {
namespace {

using Json = json::JsonValue;

// The whole event travels as JSON text in the first p3 string. An empty event_id leaves the
// eventId key out instead of sending it blank.
RObj push(const std::string& api_code, Json payload, const std::string& event_id = "") {
  Json root = {{"apiCode", api_code}, {"payload", std::move(payload)}};
  if (!event_id.empty()) root["eventId"] = event_id;
  RObj m;
  m.req = "VESSAAPI_Event";
  m.p3 = {root.dump()};
  return m;
}

// A reminder that dispatch accepts as it stands for the user in Dispatch; the rejection rows start
// from it and spoil one aspect at a time.
Json due(const std::string& schedule, std::int64_t revision, const std::string& recipient = "user-1") {
  return {{"recipientUserUuid", recipient}, {"deliveryMethod", "notification"}, {"localScheduleUuid", schedule},
          {"scheduleRevision", revision},   {"eventUuid", "ev-1"},              {"occurrenceUuid", "occ-1"},
          {"eventTitle", "Dentist"},        {"occurrenceStartAtMs", 1'700'000'000'000}};
}

struct Dispatch {
  RealtimeSeenWindow seen;
  ReminderAlertTracker tracker;
  RealtimeDispatchContext ctx;
  // These ids match what the tests send: "user-1" is the default recipient in due(), and
  // "client-self" marks a change as this client's own.
  Dispatch() {
    ctx.own_client_id = "client-self";
    ctx.complete_session_user = "user-1";
  }
  RealtimeDispatchResult run(std::vector<RObj> messages) { return realtime_dispatch(messages, ctx, seen, tracker); }
  std::vector<DueReminderAlert> alerts() {
    // The alerts are copied under the queue's lock, so the checks work on a snapshot.
    std::lock_guard g(tracker.queue->lock);
    return {tracker.queue->alerts.begin(), tracker.queue->alerts.end()};
  }
};

TEST(RealtimeDispatch, RepeatsOwnOriginAccessAndReminders) {
  Dispatch d;
  std::uint64_t before = remote_calendar_change_count();
  Json change = {{"changes", Json::array({Json{{"changeUuid", "c1"}}})}};
  Json own_change = {{"changes", Json::array({Json{{"changeUuid", "c2"}}})}, {"originClientUuid", " client-self "}};
  // The second message repeats the event id and the changeUuid and differs only in the letter case
  // of its code. The third names this client as its origin despite the blanks around the id. Three
  // messages therefore add one to the count.
  RealtimeDispatchResult r = d.run({push("VAPI_PatchEvent", change, "e1"), push("vapi_patchevent", change, "e1"),
                                    push("VAPI_CreateEvent", own_change, "e2")});
  EXPECT_EQ(remote_calendar_change_count(), before + 1);  // the repeat and the own change do not count
  EXPECT_TRUE(r.calendar_changed_elsewhere);
  EXPECT_TRUE(r.notifications_stale);

  // A fresh seen window makes c2 new again, so the flag below stays false because of the origin
  // and not because of a repeat.
  Dispatch own;
  r = own.run({push("VAPI_CreateEvent", own_change, "e3")});
  EXPECT_FALSE(r.calendar_changed_elsewhere);
  before = remote_calendar_change_count();
  Json own_grant = {{"originClientUuid", "client-self"}};
  r = own.run({push("VAPI_CalendarAccessGranted", own_grant, "g1")});
  EXPECT_TRUE(r.calendar_changed_elsewhere);  // an access grant counts whatever its origin
  // The flag and the count are separate: the grant set the first and left the second alone.
  EXPECT_EQ(remote_calendar_change_count(), before);
  // Schedule codes compare case-sensitively.
  r = own.run({push("VAPI_VeltanReminderScheduleUpserted", Json::object(), "s1")});
  EXPECT_EQ(remote_calendar_change_count(), before + 1);
  // The new id s2 rules out a repeat, so only the lower-case code keeps the count from reaching
  // before + 2.
  own.run({push("vapi_veltanreminderscheduleupserted", Json::object(), "s2")});
  EXPECT_EQ(remote_calendar_change_count(), before + 1);

  // A due reminder is queued once; a new revision fires again.
  d.run({push("VAPI_VeltanReminderDue", due(" sched-1 ", 3), "r1"), push("VAPI_VeltanReminderDue", due("sched-1", 3), "r2"),
         push("VAPI_VeltanReminderDue", due("sched-1", 4), "r3")});
  std::vector<DueReminderAlert> alerts = d.alerts();
  ASSERT_EQ(alerts.size(), 2u);
  // The key is the trimmed schedule id, a colon and the revision. " sched-1 " and "sched-1" with
  // revision 3 both give "sched-1:3", so r2 adds nothing although its event id differs from r1's.
  EXPECT_EQ(alerts[0].reminder_key, "sched-1:3");
  EXPECT_EQ(alerts[0].event_title, "Dentist");
  EXPECT_EQ(alerts[0].recipient_user_id, "user-1");
  EXPECT_EQ(alerts[1].reminder_key, "sched-1:4");
}

TEST(RealtimeDispatch, DueReminderRejections) {
  // Each row alters a valid payload or the context, then names the title the queued alert must
  // carry.
  struct Row {
    const char* name;
    std::function<void(Json&, RealtimeDispatchContext&)> change;
    const char* title;  // nullptr: not queued
  };
  const Row rows[] = {
      {"capital N delivery", [](Json& p, auto&) { p["deliveryMethod"] = "Notification"; }, nullptr},
      {"other recipient", [](Json& p, auto&) { p["recipientUserUuid"] = "user-2"; }, nullptr},
      {"blank schedule", [](Json& p, auto&) { p["localScheduleUuid"] = "  "; }, nullptr},
      {"revision as text", [](Json& p, auto&) { p["scheduleRevision"] = "3"; }, nullptr},
      {"no start", [](Json& p, auto&) { p.erase("occurrenceStartAtMs"); }, nullptr},
      {"blank title, title given", [](Json& p, auto&) { p["eventTitle"] = " "; p["title"] = "Checkup"; }, "Checkup"},
      {"blank title, no title", [](Json& p, auto&) { p["eventTitle"] = ""; }, nullptr},
      {"reminders off", [](Json&, RealtimeDispatchContext& c) { c.auto_manage_reminders = false; }, nullptr},
      {"signed out", [](Json&, RealtimeDispatchContext& c) { c.complete_session_user.reset(); }, nullptr},
      {"accepted", [](Json&, auto&) {}, "Dentist"},
  };
  for (const Row& row : rows) {
    // Every row needs its own window and tracker, since all rows send event id "x" and most share
    // schedule "sched-9" with revision 1; with shared state an earlier row could hide a later one.
    Dispatch d;
    Json p = due("sched-9", 1);
    row.change(p, d.ctx);
    RealtimeDispatchResult r = d.run({push("VAPI_VeltanReminderDue", p, "x")});
    // A refused reminder loses only its alert; the message still marks the notifications stale.
    EXPECT_TRUE(r.notifications_stale) << row.name;
    std::vector<DueReminderAlert> alerts = d.alerts();
    if (!row.title) {
      EXPECT_TRUE(alerts.empty()) << row.name;
    } else {
      ASSERT_EQ(alerts.size(), 1u) << row.name;
      EXPECT_EQ(alerts[0].event_title, row.title) << row.name;
    }
  }
}

TEST(RealtimeDispatch, SeenWindowPartlyNewChangesAndBound) {
  RealtimeSeenWindow w;
  zrcore::PushEnvelope e;
  // Both spellings of the change id are accepted. The third entry has neither, and the second call
  // below shows that it does not make a repeated envelope look new.
  e.payload = {{"changes", Json::array({Json{{"changeUuid", "a"}}, Json{{"change_uuid", "b"}}, Json{{"x", 1}}})}};
  EXPECT_TRUE(realtime_event_is_new(w, e));
  EXPECT_FALSE(realtime_event_is_new(w, e));
  // Now a and b are known and c is not; one unknown id is enough to let the whole envelope
  // through.
  e.payload["changes"].push_back(Json{{"changeUuid", "c"}});
  EXPECT_TRUE(realtime_event_is_new(w, e));  // partly new: new, and all remembered
  EXPECT_TRUE(w.contains("change:c"));
  zrcore::PushEnvelope t;
  // Without a changes list, the sync token identifies the repeat.
  t.payload = {{"sync_token", " tok "}};
  EXPECT_TRUE(realtime_event_is_new(w, t));
  EXPECT_FALSE(realtime_event_is_new(w, t));
  // An event id alone decides when nothing else is there; none at all is new.
  zrcore::PushEnvelope id;
  id.event_id = " ev ";
  EXPECT_TRUE(realtime_event_is_new(w, id));
  EXPECT_FALSE(realtime_event_is_new(w, id));
  EXPECT_TRUE(realtime_event_is_new(w, zrcore::PushEnvelope{}));
  EXPECT_TRUE(realtime_event_is_new(w, zrcore::PushEnvelope{}));

  BoundedKeyWindow small(512);
  // Inserts k0 to k512, one more than the window holds, so the last insert pushes out k0, the
  // oldest, and k1 stays.
  for (int i = 0; i < 513; ++i) small.insert("k" + std::to_string(i));
  EXPECT_EQ(small.size(), 512u);
  EXPECT_FALSE(small.contains("k0"));
  EXPECT_TRUE(small.contains("k1"));
  small.insert("k1");  // known: stays where it is
  EXPECT_EQ(small.size(), 512u);
}

TEST(RealtimeDispatch, RelationshipsWellbeingAndProfileReplies) {
  // Blanks around the text and capitals make no difference to the kind.
  EXPECT_EQ(relationship_change_kind(" Identity.Relationship.Contact_Declined "), 0);
  EXPECT_EQ(relationship_change_kind("identity.relationship.contact_accepted"), 1);
  EXPECT_EQ(relationship_change_kind(""), 2);
  Dispatch d;
  std::vector<std::string> replies;
  std::optional<RObj> formed;
  // Logs each reply it is offered and accepts only the picture edit. The returned bool says
  // whether the reply was applied, and profile_changed follows it.
  d.ctx.apply_profile_reply = [&](const RObj& r) {
    replies.push_back(r.req);
    if (r.req == "SAPI_ProfileSmallPicEdit") formed = r;
    return r.req == "SAPI_ProfileSmallPicEdit";
  };
  Json rel = {{"eventType", "identity.relationship.contact_accepted"}};
  Json own_pic = {{"req", "SAPI_ProfileSmallPicEdit"},
                  {"p1", "Success"},
                  {"p2", "https://media.example/s.png"},
                  {"p3", Json::array({"a", "b", "c"})},
                  {"p4", Json::array({Json::array({"tok", "x-tovra-token"})})}};
  // push() writes no actorUserId, so this picture event has no actor to match "user-1".
  RObj other_pic = push("SAPI_ProfileSmallPicEdit", own_pic, "p2");
  RealtimeDispatchResult r = d.run({push("VAPI_Relationships_ProjectionChanged", rel, "rel-1"),
                                    push("VAPI_Relationships_ProjectionChanged", rel, "rel-1"),
                                    push("VAPI_WellbeingSyncDirty", Json::object(), "w1"), other_pic});
  // rel-1 was sent twice and its type is listed once.
  EXPECT_EQ(r.relationship_event_types, std::vector<std::string>{"identity.relationship.contact_accepted"});
  EXPECT_TRUE(r.wellbeing_dirty);
  // The picture event's actor is not the signed-in user: only the raw messages
  // were offered, never a reply built from the event.
  EXPECT_FALSE(r.profile_changed);
  // Built by hand because the envelope needs an actorUserId, here equal to complete_session_user.
  Json root = {{"apiCode", "SAPI_ProfileSmallPicEdit"}, {"actorUserId", "user-1"}, {"payload", own_pic}};
  RObj mine;
  mine.req = "VESSAAPI_Event";
  mine.p3 = {root.dump()};
  // Cleared so that the list below holds this run alone: first the raw message, which the callback
  // declines, then the reply built from its payload.
  replies.clear();
  r = d.run({mine});
  EXPECT_TRUE(r.profile_changed);
  EXPECT_EQ(replies, (std::vector<std::string>{"VESSAAPI_Event", "SAPI_ProfileSmallPicEdit"}));
  // The reply keeps the new file's address and its token row.
  ASSERT_TRUE(formed.has_value());
  EXPECT_EQ(formed->p2, "https://media.example/s.png");
  EXPECT_EQ(formed->p3, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(formed->p4, (std::vector<std::vector<std::string>>{{"tok", "x-tovra-token"}}));
  EXPECT_FALSE(r.notifications_stale);  // profile events end before the notifications mark
}

}  // namespace
}  // namespace daxo_app_shared::host

namespace daxo_app_shared::host {
namespace {

// Overloads the due() above. The second argument picks the function: a number gives the JSON
// payload, a text gives this queue entry.
DueReminderAlert due(std::string event, std::string occurrence, std::string title = "") {
  DueReminderAlert a;
  a.event_uuid = std::move(event);
  a.occurrence_uuid = std::move(occurrence);
  a.event_title = std::move(title);
  return a;
}

TEST(DueReminderCallbacks, DismissalRemovesEveryCopyOfTheOccurrenceOnly) {
  DueReminderQueue queue;
  // A dismissal must match both ids. The first and fourth entries go, while e1/o2 and e2/o1 each
  // share only one id with the dismissed pair and stay.
  queue.alerts = {due("e1", "o1", "first"), due("e1", "o2"), due("e2", "o1"), due("e1", "o1", "again"), due("e3", "o3")};
  reminder_alert_dismissed(queue, "e1", "o1");
  std::vector<std::pair<std::string, std::string>> kept;
  for (const DueReminderAlert& a : queue.alerts) kept.emplace_back(a.event_uuid, a.occurrence_uuid);
  EXPECT_EQ(kept, (std::vector<std::pair<std::string, std::string>>{{"e1", "o2"}, {"e2", "o1"}, {"e3", "o3"}}));
  // An emptied queue stays empty.
  queue.alerts.clear();
  reminder_alert_dismissed(queue, "e1", "o2");
  EXPECT_TRUE(queue.alerts.empty());
}

TEST(DueReminderCallbacks, TheSoundThreadSetsItsFlagAfterPlaying) {
  std::mutex lock;
  std::condition_variable changed;
  bool release = false, playing = false;
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The player blocks until release is set, which gives the test a moment when the sound is surely
  // still playing. The flag is shared by pointer with the detached thread and is atomic, so it can
  // be polled without the lock.
  play_alert_sound_thread(
      [&] {
        std::unique_lock guard(lock);
        playing = true;
        changed.notify_all();
        changed.wait(guard, [&] { return release; });
      },
      done);
  {
    std::unique_lock guard(lock);
    // The predicate covers a player that signalled before this wait began, and the time limit
    // keeps a player that never starts from hanging the test.
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return playing; }));
    // release is still false here, so the player cannot have returned and the flag must be unset.
    EXPECT_FALSE(done->load());
    release = true;
    changed.notify_all();
  }
  // The flag follows the player's return on the detached thread.
  for (int i = 0; i < 10'000'000 && !done->load(); ++i) std::this_thread::yield();
  EXPECT_TRUE(done->load());
}

}  // namespace
}  // namespace daxo_app_shared::host
