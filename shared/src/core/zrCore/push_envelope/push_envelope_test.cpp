/*
 * Pins down how a pushed message is turned into an envelope: which messages count as events, which
 * JSON texts are refused, and how alternative key spellings, blanks and wrong types are handled.
 * Most cases build a message with push(), run it through read_push_envelope and inspect the
 * optional result. The later cases call the actor and id-list readers directly on JSON made by
 * parse(). The cases share no state and can run in any order.
 */
#include "core/zrCore/push_envelope/push_envelope.hpp"

#include <gtest/gtest.h>

namespace daxo_app_shared::zrcore {
namespace {

// The text becomes the first element of p3, which is where the envelope reader finds the JSON.
// Tests that need a message without text build an RObj by hand instead.
RObj push(std::string req, std::string text) {
  RObj message;
  message.req = std::move(req);
  message.p3.push_back(std::move(text));
  return message;
}

// Dereferences the parse result without checking it, so it must be given valid JSON.
json::JsonValue parse(std::string_view text) { return *json::parse_json_value(text); }

TEST(PushEnvelope, RecognisesTheEventWrapperOnlyIgnoringCase) {
  const std::string body = R"({"apiCode":"CalendarChanged"})";
  EXPECT_TRUE(read_push_envelope(push("VESSAAPI_Event", body)).has_value());
  EXPECT_TRUE(read_push_envelope(push("vessaapi_EVENT", body)).has_value());
  // The name is compared whole and untrimmed: one trailing space or one extra letter is enough to
  // refuse the message.
  EXPECT_FALSE(read_push_envelope(push("VESSAAPI_Event ", body)).has_value());
  EXPECT_FALSE(read_push_envelope(push("VESSAAPI_Events", body)).has_value());
  // A matching name with an empty p3 must yield none rather than read a first element that does
  // not exist.
  RObj no_text;
  no_text.req = "VESSAAPI_Event";
  EXPECT_FALSE(read_push_envelope(no_text).has_value());
}

TEST(PushEnvelope, MalformedOrIncompleteTextsYieldNone) {
  const char* texts[] = {
      R"([{"apiCode":"X"}])",              // an array, not an object
      R"({"apiCode":"X"} {})",             // more than white space after the object
      R"({"apiCode":"X")",                 // unterminated
      R"({"apiCode":"   "})",              // blank api code
      R"({"apiCode":7})",                  // api code of another type and no alternative
      R"({"apiCode":"X","apiCode":"Y"})",  // duplicate key
      "",
  };
  for (const char* text : texts) {
    EXPECT_FALSE(read_push_envelope(push("VESSAAPI_Event", text)).has_value()) << text;
  }
  // Nesting: 128 levels are read, 129 are not.
  auto nested = [](int levels) {
    // The outer object is itself one level, so only levels - 1 arrays are added: nested(128)
    // writes 127 opening brackets inside the object.
    std::string text = R"({"apiCode":"X","payload":)";
    for (int i = 0; i < levels - 1; ++i) text += "[";
    for (int i = 0; i < levels - 1; ++i) text += "]";
    return text + "}";
  };
  EXPECT_TRUE(read_push_envelope(push("VESSAAPI_Event", nested(128))).has_value());
  EXPECT_FALSE(read_push_envelope(push("VESSAAPI_Event", nested(129))).has_value());
}

TEST(PushEnvelope, MinimalObjectGivesEmptyFieldsAndNullPayload) {
  // White space around the object is accepted, unlike the second object in the malformed texts,
  // and the api code is trimmed.
  auto envelope =
      read_push_envelope(push("VESSAAPI_Event", " \n {\"api_code\":\"  AccountStateChanged \"}\t "));
  ASSERT_TRUE(envelope.has_value());
  EXPECT_EQ(envelope->api_code, "AccountStateChanged");
  EXPECT_EQ(envelope->event_id, "");
  EXPECT_EQ(envelope->actor_user_id, "");
  EXPECT_EQ(envelope->subject_id, "");
  EXPECT_TRUE(envelope->target_session_ids.empty());
  EXPECT_TRUE(envelope->target_device_ids.empty());
  EXPECT_TRUE(envelope->actor_list.empty());
  EXPECT_EQ(envelope->actor_row, UserCard{});
  EXPECT_TRUE(envelope->payload.is_null());
}

TEST(PushEnvelope, AliasesAndTypeMismatchesFallThroughToTheNextSpelling) {
  // For each field the first spelling holds a usable type wins: the number 5, null, the array and
  // the number 3 are passed over, and the second spelling is taken and trimmed.
  auto envelope = read_push_envelope(push("VESSAAPI_Event", R"({
    "apiCode": 5, "api_code": " RelationshipChanged ",
    "eventId": null, "vessa_uuid": " e1 ",
    "actorUserId": ["x"], "actor_uuid": " a1 ",
    "subject_id": 3, "subjectUuid": "s9",
    "targetSessionIds": ["s1", "  ", 4, " s2 "],
    "targetDeviceIds": "d0", "target_device_ids": [" d1 ", "", false],
    "payload": {"actor": [], "n": [1, {"deep": "é"}]}
  })"));
  ASSERT_TRUE(envelope.has_value());
  EXPECT_EQ(envelope->api_code, "RelationshipChanged");
  EXPECT_EQ(envelope->event_id, "e1");
  EXPECT_EQ(envelope->actor_user_id, "a1");
  EXPECT_EQ(envelope->subject_id, "s9");
  // Within an id array, blank entries and entries that are not strings are dropped, so four
  // elements leave two ids.
  EXPECT_EQ(envelope->target_session_ids, (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(envelope->target_device_ids, (std::vector<std::string>{"d1"}));
  // An empty actor array: empty list, the actor user id in column 0.
  EXPECT_TRUE(envelope->actor_list.empty());
  EXPECT_EQ(envelope->actor_row[0], "a1");
  EXPECT_EQ(envelope->payload, parse(R"({"actor": [], "n": [1, {"deep": "é"}]})"));
}

TEST(PushActor, ElementsBecomeTextsAndTheCardTakesTheFirstFourteen) {
  // The list keeps one entry per element, so the 7 becomes an empty text and " Ann " stays in
  // column 2, untrimmed. Dropping the 7 would shift the later columns.
  auto actor = read_push_actor(parse(R"({"actor":["u1", 7, " Ann "]})"), "fallback");
  EXPECT_EQ(actor.list, (std::vector<std::string>{"u1", "", " Ann "}));
  UserCard card;
  card[0] = "u1";
  card[2] = " Ann ";
  EXPECT_EQ(actor.card, card);

  // An empty first element takes the trimmed fallback.
  auto blank_first = read_push_actor(parse(R"({"actor":[null,"b"]})"), "  u1 ");
  // Only the card takes the fallback; the list still shows the empty first element.
  EXPECT_EQ(blank_first.list, (std::vector<std::string>{"", "b"}));
  EXPECT_EQ(blank_first.card[0], "u1");
  EXPECT_EQ(read_push_actor(parse(R"({"actor":[]})"), " u1 ").card[0], "u1");

  // No actor array: nothing, the fallback unused.
  for (const char* payload : {R"({})", R"({"actor":"u1"})", R"(["u1"])", "null"}) {
    auto none = read_push_actor(parse(payload), "u1");
    EXPECT_TRUE(none.list.empty()) << payload;
    EXPECT_EQ(none.card, UserCard{}) << payload;
  }

  std::vector<std::string> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back("t" + std::to_string(i));
  // Twenty texts go into a fourteen-column card: t13 lands in the last column and t14 to t19 are
  // left out. A list shorter than the card leaves the other columns empty.
  UserCard first14 = clone_string_fields(twenty);
  EXPECT_EQ(first14[13], "t13");
  EXPECT_EQ(clone_string_fields({"a"})[1], "");
}

TEST(PushIdList, FirstKeyHoldingAnArrayWins) {
  auto envelope = parse(R"({"targetSessionIds":"s0","target_session_ids":[" s1 ","",3]})");
  EXPECT_EQ(read_push_id_list(envelope, "targetSessionIds", "target_session_ids"),
            (std::vector<std::string>{"s1"}));
  // An empty array still counts as an array, so it wins and the second key is not consulted.
  auto empty_first = parse(R"({"targetSessionIds":[],"target_session_ids":["s1"]})");
  EXPECT_TRUE(read_push_id_list(empty_first, "targetSessionIds", "target_session_ids").empty());
  EXPECT_TRUE(read_push_id_list(parse(R"(["s1"])"), "targetSessionIds", "target_session_ids").empty());
}

}  // namespace
}  // namespace daxo_app_shared::zrcore
