/*
 * Pins the behaviour of the record readers and writers by feeding them literal texts and comparing
 * whole values or exact bytes. Two helpers wrap an event in a minimal page, so a case can vary one
 * member and leave the rest valid. The reading tests go from accepted forms to a table of refused
 * ones, then to the two small records; the last test turns to the writers and the ready-made
 * filters. The tests share no state and can run in any order.
 */
#include "core/vessa/vessa_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace daxo_app_shared::vessa {
namespace {

// `extra` is pasted in before the closing brace, so it has to bring its own leading comma:
// `,"payload":null` gives a valid event, while the default leaves just the three required members.
std::string event_json(std::string_view extra = "") {
  return std::string(R"({"eventId":"n-1","apiCode":"VAPI_CreateEvent","occurredAt":1700000000000)") +
         std::string(extra) + "}";
}
// `item_extra` lands after the event but still inside the item object, which is how a case reaches
// `is_read`; it too starts with a comma.
std::string page_of_event(std::string_view event, std::string_view item_extra = "") {
  return std::string(R"({"items":[{"event":)") + std::string(event) + std::string(item_extra) + "}]}";
}

TEST(VessaRecords, PagesReadMembersInBothFormsAndBothSpellings) {
  const auto empty = read_notification_page(" {} \n");
  ASSERT_TRUE(empty.ok()) << empty.error().to_string();
  EXPECT_EQ(*empty, VessaNotificationPage{});

  const auto full = read_notification_page(
      R"({"items":[{"event":{"event_id":"n-2","api_code":"VAPI_PatchEvent","occurred_at_ms":-5,)"
      R"("actor_user_id":" u-9 ","subject_id":"s","payload":{"actor":["","Ann"],"k":1,"k":2},"other":[[]]},)"
      R"("isRead":true,"x":null}],"next_cursor":"c2","total":9223372036854775807,"read":-1,"unread":3,"more":{}})");
  ASSERT_TRUE(full.ok()) << full.error().to_string();
  ASSERT_EQ(full->items.size(), 1u);
  const VessaNotificationItem& item = full->items[0];
  EXPECT_EQ(item.event.event_id, "n-2");
  EXPECT_EQ(item.event.api_code, "VAPI_PatchEvent");
  EXPECT_EQ(item.event.occurred_at, -5);
  // The reader keeps the blanks around the id; trimming happens later, when the card is filled.
  EXPECT_EQ(item.event.actor_user_id, " u-9 ");
  EXPECT_EQ(item.event.subject_id, "s");
  EXPECT_TRUE(item.is_read);
  EXPECT_EQ(item.status, "active");
  // A member repeated inside the payload keeps its last value.
  EXPECT_EQ(item.event.payload_value().at("k"), 2);
  EXPECT_EQ(full->next_cursor, "c2");
  // The largest signed 64-bit value must come back exactly, which a detour through a double would
  // not manage: it would round up to 2^63.
  EXPECT_EQ(full->total, INT64_MAX);
  EXPECT_EQ(full->read, -1);
  EXPECT_EQ(full->unread, 3);

  // The array form: members by position, missing trailing ones defaulted.
  const auto arrays = read_notification_page(R"([[[["n-3","VAPI_DeleteEvent",7]]],"c"])");
  // The four opening brackets are the page, its item list, the item and the event, so "c" stands
  // in the page's second place and is the cursor.
  ASSERT_TRUE(arrays.ok()) << arrays.error().to_string();
  ASSERT_EQ(arrays->items.size(), 1u);
  EXPECT_EQ(arrays->items[0].event.event_id, "n-3");
  EXPECT_EQ(arrays->items[0].event.occurred_at, 7);
  EXPECT_TRUE(arrays->items[0].event.payload_value().is_null());
  EXPECT_EQ(arrays->items[0].status, "active");
  EXPECT_EQ(arrays->next_cursor, "c");

  // Actors: an "actor" array fills the row and card; an empty first text
  // takes the trimmed actor user id; no "actor" leaves both empty.
  VessaNotificationPage with_actors = *full;
  // The temporary result lives until the end of this statement, so its first item is copied before
  // the page it belongs to goes away. The item has an actor user id but no payload, and the checks
  // below show that the id alone fills nothing.
  with_actors.items.push_back(*read_notification_page(page_of_event(event_json(R"(,"actorUserId":"u-3")")))
                                   ->items.begin());
  fill_notification_actors(with_actors);
  EXPECT_EQ(with_actors.items[0].event.actor_row, (std::vector<std::string>{"", "Ann"}));
  EXPECT_EQ(with_actors.items[0].event.actor_card[0], "u-9");
  EXPECT_EQ(with_actors.items[0].event.actor_card[1], "Ann");
  EXPECT_TRUE(with_actors.items[1].event.actor_row.empty());
  EXPECT_EQ(with_actors.items[1].event.actor_card, zrcore::UserCard{});
}

TEST(VessaRecords, AnyFaultFailsTheWholeRecord) {
  const auto nested = [](std::size_t k) { return std::string(k, '[') + std::string(k, ']'); };
  // Each text is paired with whether the whole page must be read. Near misses stand next to
  // accepted values: 9223372036854775808 is one past the signed 64-bit range and fails, while
  // -9223372036854775808 is its lowest value and passes; a `null` is taken for `payload` but not
  // for an id, a cursor or a count.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {page_of_event(event_json()), true},
      {page_of_event(event_json(), R"(,"is_read":true,"isRead":true)"), false},
      {page_of_event(event_json(R"(,"eventId":"again")")), false},
      {page_of_event(event_json(R"(,"event_id":"again")")), false},
      {R"({"items":[{"is_read":true}]})", false},
      {page_of_event(R"({"apiCode":"a","occurredAt":1})"), false},
      {page_of_event(event_json(R"(,"actorUserId":null)")), false},
      {page_of_event(event_json(R"(,"payload":null)")), true},
      {R"({"next_cursor":null})", false},
      {R"({"total":null})", false},
      {page_of_event(R"({"eventId":"n","apiCode":"a","occurredAt":1.5})"), false},
      {page_of_event(R"({"eventId":"n","apiCode":"a","occurredAt":1e3})"), false},
      {page_of_event(R"({"eventId":"n","apiCode":"a","occurredAt":9223372036854775808})"), false},
      {page_of_event(R"({"eventId":"n","apiCode":"a","occurredAt":-9223372036854775808})"), true},
      {page_of_event(R"({"eventId":"n","apiCode":"a","occurredAt":"1"})"), false},
      {page_of_event(R"(["n","a",1,"","",null,"extra"])"), false},
      {R"({"items":[],"next_cursor":"", "total":0,"read":0,"unread":0})", true},
      {R"([[],"",0,0,0,0])", false},
      {"{} x", false},
      {"{}{}", false},
      {"", false},
      {"{\"next_cursor\":\"\xff\"}", false},
      {"{\"next_cursor\":\"\\ud800\"}", false},
      // The page is level 1, items 2, the item 3 and the event 4: k arrays
      // in the payload reach level 4 + k, and 127 is the last one allowed.
      {page_of_event(event_json(",\"payload\":" + nested(123))), true},
      {page_of_event(event_json(",\"payload\":" + nested(124))), false},
      // A skipped member is counted the same way.
      {page_of_event(event_json(",\"skipped\":" + nested(123))), true},
      {page_of_event(event_json(",\"skipped\":" + nested(124))), false},
  };
  for (const Case& c : cases) {
    const auto page = read_notification_page(c.text);
    EXPECT_EQ(page.ok(), c.ok) << c.text.substr(0, 160) << (page.ok() ? "" : "\n" + page.error().to_string());
  }
}

TEST(VessaRecords, CountsAndReadStates) {
  EXPECT_EQ(*read_notification_counts("{}"), VessaNotificationCounts{});
  EXPECT_EQ(*read_notification_counts(R"([4,1,3])"), (VessaNotificationCounts{4, 1, 3}));
  EXPECT_EQ(*read_notification_counts(R"({"unread":-2,"x":[1]})"), (VessaNotificationCounts{0, 0, -2}));
  EXPECT_FALSE(read_notification_counts(R"({"read":null})").ok());
  EXPECT_FALSE(read_notification_counts(R"([1,2,3,4])").ok());
  EXPECT_EQ(*read_notification_read_mutation(R"({"changed":1,"read":true})"),
            (VessaNotificationReadMutation{1, true}));
  EXPECT_EQ(*read_notification_read_mutation(R"([0,false])"), (VessaNotificationReadMutation{0, false}));
  // Both members are required, so either one alone fails, and 1 is not accepted in place of a
  // boolean.
  EXPECT_FALSE(read_notification_read_mutation(R"({"read":true})").ok());
  EXPECT_FALSE(read_notification_read_mutation(R"({"changed":1})").ok());
  EXPECT_FALSE(read_notification_read_mutation(R"({"changed":1,"read":1})").ok());
}

TEST(VessaRecords, FiltersAndIdentifiersAreWrittenByteExact) {
  // The expected bytes are those of json.dumps(v, separators=(",", ":"),
  // ensure_ascii=False) for the same values.
  EXPECT_EQ(*write_notification_filter({}), "{}");
  VessaNotificationFilter all;
  all.read = "true";
  all.status = "a\"b\\c\n\x01";
  all.api_codes = {"x"};
  all.exclude_api_codes = {"y", "é/"};
  // The keys are given as b, a and expected back as a, b: the written order is the sorted one, not
  // that of the text.
  all.payload = json::JsonValue::parse(R"({"b":1,"a":[null]})");
  EXPECT_EQ(*write_notification_filter(all),
            R"({"read":"true","status":"a\"b\\c\n\u0001","api_codes":["x"],"exclude_api_codes":["y","é/"],)"
            R"("payload":{"a":[null],"b":1}})");
  EXPECT_EQ(*write_notification_filter(notification_filter_for_tab(NotificationTab::Calendar)),
            R"({"api_codes":["VAPI_VeltanReminderDue","VAPI_CreateCalendar","VAPI_PatchCalendar",)"
            R"("VAPI_DeleteCalendar","VAPI_CreateEvent","VAPI_PatchEvent","VAPI_DeleteEvent",)"
            R"("VAPI_CreateRecurrenceException","VAPI_DeleteRecurrenceException","VAPI_CalendarAccessGranted",)"
            R"("VAPI_CalendarAccessRevoked"]})");
  const VessaNotificationFilter system = notification_filter_for_tab(NotificationTab::System);
  EXPECT_TRUE(system.api_codes.empty());
  // Eleven calendar codes and six profile-picture codes make 17, so index 10 is the last of the
  // first group and index 11 the first of the second.
  ASSERT_EQ(system.exclude_api_codes.size(), 17u);
  EXPECT_EQ(system.exclude_api_codes[10], "VAPI_CalendarAccessRevoked");
  EXPECT_EQ(system.exclude_api_codes[11], "SAPI_ProfilePicEdit");
  EXPECT_EQ(*write_notification_filter(notification_counts_filter()),
            R"({"exclude_api_codes":["SAPI_ProfilePicEdit","SAPI_ProfileSmallPicEdit","SAPI_ProfileBannerEdit",)"
            R"("SAPI_ProfilePicDelete","SAPI_ProfileSmallPicDelete","SAPI_ProfileBannerDelete"]})");

  EXPECT_EQ(*write_notification_ids({}), "[]");
  EXPECT_EQ(*write_notification_ids({"b", "a", "\t\"", "ü"}), "[\"b\",\"a\",\"\\t\\\"\",\"ü\"]");
  // 0xC3 opens a two-byte UTF-8 sequence and nothing follows it. One bad text fails the whole
  // list, even after a valid one.
  EXPECT_FALSE(write_notification_ids({"ok", "\xc3"}).ok());
  VessaNotificationFilter broken;
  broken.api_codes = {"\xff"};
  EXPECT_FALSE(write_notification_filter(broken).ok());
}

}  // namespace
}  // namespace daxo_app_shared::vessa
