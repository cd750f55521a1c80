/*
 * Checks the wellbeing request end to end: the text rules for names, UUIDs and JSON, then the
 * envelope, the pending check, the JSON form, the builders and the size limit. The tests share two
 * makers, a valid mutation and a set of credentials, and change a copy so that one known
 * difference explains each result. The JSON form is also compared with what Python writes, so its
 * key order and escaping are held to an outside reader. No state passes between tests.
 */
#include "core/wellbeing/wellbeing_request.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/wellbeing/tests/python_json.hpp"

namespace daxo_app_shared::wellbeing {
namespace {

constexpr const char* kGen = "5f0c6a0e-3b7d-4c55-9a1e-2b4f6c8d0e11";
// Holds hex letters on purpose: its upper-case form, used further down as a bad value, would
// otherwise be the same text.
constexpr const char* kOp = "0d9e8f7a-6b5c-4d3e-8f1a-2b3c4d5e6f70";
// The two item UUIDs are canonical, differ from each other and differ from kOp, so a batch of both
// passes until a case breaks one of those rules.
constexpr const char* kItemA = "11111111-2222-4333-8444-555555555555";
constexpr const char* kItemB = "66666666-7777-4888-9999-aaaaaaaaaaaa";

// A request that passes the pending check as it stands, with no receipt and no batch. The table
// tests rely on that: a baseline with a fault of its own would make the refusal cases pass for the
// wrong reason.
WellbeingRequest mutation() {
  WellbeingRequest r;
  r.api = "VAPI_PutWellbeingHabitLog";
  r.generation = kGen;
  r.operation_uuid = kOp;
  r.payload_json = R"({"kind":"habit_log"})";
  return r;
}

// The user UUID and the token are short and distinct, so the envelope test can tell p1 from p2.
// Their lengths also count in the encoded size, which is why the size test measures its base
// instead of assuming one.
zrcore::SessionCredentials credentials() {
  zrcore::SessionCredentials c;
  c.primary_login_identifier = "a@example.com";
  c.session_token = "tok";
  c.user_uuid = "u";
  return c;
}

TEST(WellbeingRequest, NamesUuidsAndObjects) {
  struct Name {
    const char* text;
    bool ok;
  };
  // The match is case-sensitive and needs both parts: the prefix alone fails, a lower-case
  // "wellbeing" fails, and a name with the prefix but none of the three words fails. "VAP" is
  // shorter than the prefix itself.
  for (const Name& n : {Name{"VAPI_", false}, Name{"VAPI_Wellbeing", true}, Name{"vapi_Wellbeing", false},
                        Name{"VAPI-Wellbeing", false}, Name{"VAPI_GetMywellbeingHabit", false},
                        Name{"VAPI_ListMyThreeGoodThings", true}, Name{"VAPI_PreviewMyAffirmation", true},
                        Name{"VAPI_ListCalendars", false}, Name{"VAP", false}}) {
    EXPECT_EQ(is_wellbeing_operation_name(n.text), n.ok) << n.text;
  }
  EXPECT_TRUE(is_canonical_uuid(kOp));
  // In turn: the nil UUID, upper case, braces, no hyphens, a leading space, and 35 characters
  // instead of 36. Several of these are valid UUID spellings elsewhere, but the canonical check
  // accepts one spelling only.
  for (const char* bad : {"00000000-0000-0000-0000-000000000000", "0D9E8F7A-6B5C-4D3E-8F1A-2B3C4D5E6F70",
                          "{0d9e8f7a-6b5c-4d3e-8f1a-2b3c4d5e6f70}", "0d9e8f7a6b5c4d3e8f1a2b3c4d5e6f70",
                          " 0d9e8f7a-6b5c-4d3e-8f1a-2b3c4d5e6f70", "0d9e8f7a-6b5c-4d3e-8f1a-2b3c4d5e6f7"}) {
    EXPECT_FALSE(is_canonical_uuid(bad)) << bad;
  }
  for (const char* text : {"{}", " {\"a\":[1]} "}) EXPECT_TRUE(is_json_object_text(text)) << text;
  // The last text is valid JSON, but it is a string whose content looks like an object, so it must
  // fail too.
  for (const char* text : {"[]", "null", "", "{", "{}x", "\"{}\""}) EXPECT_FALSE(is_json_object_text(text)) << text;
}

TEST(WellbeingRequest, EnvelopeOfAReadAndItsRefusals) {
  WellbeingRequest read;
  read.api = "VAPI_GetMyThreeGoodThings";
  read.generation = kGen;
  read.payload_json = R"({"date":"2026-01-02"})";
  auto built = wellbeing_request_to_envelope(read, credentials());
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built->operation, read.api);
  EXPECT_EQ(built->envelope.req, read.api);
  EXPECT_EQ(built->envelope.p1, "u");
  EXPECT_EQ(built->envelope.p2, "tok");
  // A read still fills all five places: the operation UUID and the receipt are sent as empty
  // texts, which keeps the parameters at index 4.
  EXPECT_EQ(built->envelope.p3, (std::vector<std::string>{"1", kGen, "", "", read.payload_json}));
  EXPECT_TRUE(built->envelope.p4.empty());
  // Absent optional members stay out of the encoded text.
  auto encoded = robj_encode_to_string(built->envelope);
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(encoded->find("Token"), std::string::npos);

  WellbeingRequest batch = mutation();
  // The item texts are neither UUIDs nor JSON. Building an envelope only limits the number of
  // items; the pending check is what looks inside them.
  for (int i = 0; i < 100; ++i) batch.batch.push_back({std::to_string(i), "not checked here"});
  auto hundred = wellbeing_request_to_envelope(batch, credentials());
  ASSERT_TRUE(hundred.ok());
  EXPECT_EQ(hundred->envelope.p4.size(), 100u);
  EXPECT_EQ(hundred->envelope.p4[3], (RObj::Row{"3", "not checked here"}));
  // This is item 101, one past the limit, so the same request that was just accepted is now
  // refused.
  batch.batch.push_back({"x", "{}"});
  EXPECT_FALSE(wellbeing_request_to_envelope(batch, credentials()).ok());

  for (const char* payload : {"[]", "null", "", "{\"a\":1"}) {
    WellbeingRequest r = read;
    r.payload_json = payload;
    auto refused = wellbeing_request_to_envelope(r, credentials());
    ASSERT_FALSE(refused.ok()) << payload;
    EXPECT_EQ(refused.error(), WellbeingGateError::Invalid);
  }
  WellbeingRequest empty_object = read;
  empty_object.payload_json = "{}";
  EXPECT_TRUE(wellbeing_request_to_envelope(empty_object, credentials()).ok());
}

TEST(WellbeingRequest, PendingCheckInItsOrder) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything; they use only
    // their argument and the constants of this namespace.
    void (*change)(WellbeingRequest&);
    PendingRequestCheck want;
  };
  const Case cases[] = {
      {"valid", [](WellbeingRequest&) {}, PendingRequestCheck::Ok},
      {"generation in other case",
       [](WellbeingRequest& r) { r.generation = "5F0C6A0E-3B7D-4C55-9A1E-2B4F6C8D0E11"; },
       PendingRequestCheck::GenerationMismatch},
      {"mismatch before the uuid rule",
       [](WellbeingRequest& r) {
         // Both the generation and the operation UUID are wrong here. The expected
         // GenerationMismatch fixes the order: the generation is compared before any other rule
         // can answer Invalid.
         r.generation = "x";
         r.operation_uuid.clear();
       },
       PendingRequestCheck::GenerationMismatch},
      {"a read", [](WellbeingRequest& r) { r.operation_uuid.clear(); }, PendingRequestCheck::Invalid},
      {"upper-case uuid", [](WellbeingRequest& r) { r.operation_uuid = "0D9E8F7A-6B5C-4D3E-8F1A-2B3C4D5E6F70"; },
       PendingRequestCheck::Invalid},
      {"name", [](WellbeingRequest& r) { r.api = "VAPI_PutEvent"; }, PendingRequestCheck::Invalid},
      {"payload", [](WellbeingRequest& r) { r.payload_json = "[]"; }, PendingRequestCheck::Invalid},
      {"two items", [](WellbeingRequest& r) { r.batch = {{kItemA, "{}"}, {kItemB, "{\"x\":1}"}}; },
       PendingRequestCheck::Ok},
      {"item is the operation", [](WellbeingRequest& r) { r.batch = {{kOp, "{}"}}; }, PendingRequestCheck::Invalid},
      {"item repeated", [](WellbeingRequest& r) { r.batch = {{kItemA, "{}"}, {kItemA, "{}"}}; },
       PendingRequestCheck::Invalid},
      {"item not canonical", [](WellbeingRequest& r) { r.batch = {{"item", "{}"}}; }, PendingRequestCheck::Invalid},
      {"item parameters", [](WellbeingRequest& r) { r.batch = {{kItemA, "null"}}; }, PendingRequestCheck::Invalid},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh valid request, so a change cannot leak into the next case.
    WellbeingRequest r = mutation();
    c.change(r);
    EXPECT_EQ(wellbeing_pending_request_check(kGen, r), c.want) << c.name;
  }
}

TEST(WellbeingRequest, JsonFormRoundTripsAndReadsAsPythonReadsIt) {
  WellbeingRequest r = mutation();
  r.write_receipt = "";
  r.payload_json = "{\"note\":\"quote \\\" backslash \\\\ caf\xc3\xa9 \xe2\x9c\x93\"}";
  // The first item holds a raw tab byte inside its text. The writer has to escape it, as it does
  // the quotes and backslashes above, for the result to be valid JSON and match Python's output.
  r.batch = {{kItemA, "{\"tab\":\"\t\"}"}, {kItemB, "{}"}};
  std::string text;
  write_wellbeing_request_json(text, r);
  EXPECT_EQ(text.substr(0, 42), R"({"api":"VAPI_PutWellbeingHabitLog","genera)");
  auto back = parse_wellbeing_request_json(text);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(*back, r);
  // Python reads the same six keys in the same order and the same strings.
  EXPECT_EQ(testing::python_json(text), text);

  struct Bad {
    const char* text;
  };
  // In turn: batch missing, a number for api, parameters given as an object instead of text, api
  // given twice, then batch items with one text, with three texts and with a number as the second.
  for (const Bad& b : {
           Bad{R"({"api":"a","generation":"g","operation_uuid":"","write_receipt":"","payload_json":"{}"})"},
           Bad{R"({"api":1,"generation":"g","operation_uuid":"","write_receipt":"","payload_json":"{}","batch":[]})"},
           Bad{R"({"api":"a","generation":"g","operation_uuid":"","write_receipt":"","payload_json":{},"batch":[]})"},
           Bad{R"({"api":"a","api":"b","generation":"g","operation_uuid":"","write_receipt":"","payload_json":"{}","batch":[]})"},
           Bad{R"({"api":"a","generation":"g","operation_uuid":"","write_receipt":"","payload_json":"{}","batch":[["x"]]})"},
           Bad{R"({"api":"a","generation":"g","operation_uuid":"","write_receipt":"","payload_json":"{}","batch":[["x","y","z"]]})"},
           Bad{R"({"api":"a","generation":"g","operation_uuid":"","write_receipt":"","payload_json":"{}","batch":[["x",1]]})"},
       }) {
    EXPECT_FALSE(parse_wellbeing_request_json(b.text).ok()) << b.text;
  }
  // The unknown key comes first and holds an array, so the reader must step over a whole nested
  // value before it meets a key it knows.
  auto unknown = parse_wellbeing_request_json(
      R"({"x":[1],"api":"a","generation":"g","operation_uuid":"","write_receipt":"","payload_json":"{}","batch":[]})");
  EXPECT_TRUE(unknown.ok());
}

TEST(WellbeingRequest, BuildersAndTheSizeRule) {
  // The keys are given as z, then a; the expected payload has a first, which shows that the
  // builder sorts them.
  json::JsonValue params = json::JsonValue::object({{"z", 1}, {"a", "x"}});
  auto read = wellbeing_request_new("VAPI_GetMyThreeGoodThings", kGen, params);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->payload_json, R"({"a":"x","z":1})");
  EXPECT_TRUE(read->operation_uuid.empty());
  EXPECT_FALSE(wellbeing_request_new("VAPI_ListCalendars", kGen, params).has_value());
  EXPECT_FALSE(wellbeing_request_new("VAPI_GetMyThreeGoodThings", kGen, json::JsonValue::array()).has_value());
  auto a = wellbeing_request_with_operation_uuid("VAPI_PutMyThreeGoodThings", kGen, params);
  auto b = wellbeing_request_with_operation_uuid("VAPI_PutMyThreeGoodThings", kGen, params);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(is_canonical_uuid(a->operation_uuid));
  // Index 14 is the first digit of the third group (8 digits, a hyphen, 4 digits, a hyphen), where
  // a UUID carries its version.
  EXPECT_EQ(a->operation_uuid[14], '4');
  EXPECT_NE(a->operation_uuid, b->operation_uuid);
  EXPECT_EQ(wellbeing_pending_request_check(kGen, *a), PendingRequestCheck::Ok);

  // The size rule keeps room for a receipt (16,384 bytes less the request's
  // own; nothing once that is longer) within 1,048,576 bytes.
  WellbeingRequest r = *a;
  // Captures r by reference, so each call measures the request as it is at that moment. The
  // payload must be a valid object, because both results are dereferenced directly.
  auto encoded_size = [&] {
    return robj_encode_to_string(wellbeing_request_to_envelope(r, credentials())->envelope)->size();
  };
  // Pads the payload to an exact encoded size. Each "x" adds one byte, so target minus the size
  // with an empty text is the count needed; target must not be below that base, as the subtraction
  // is unsigned. The closing assertion proves the one-byte rule, but a failure there leaves only
  // this lambda, not the test.
  auto fill_to = [&](std::size_t target) {
    r.payload_json = R"({"t":""})";
    const std::size_t base = encoded_size();
    r.payload_json = "{\"t\":\"" + std::string(target - base, 'x') + "\"}";
    ASSERT_EQ(encoded_size(), target);
  };
  // With no receipt the full 16,384 bytes are held back, so the largest envelope that fits is
  // 1,048,576 - 16,384 = 1,032,192 bytes; one more is too large.
  fill_to(kMaxEnvelopeBytes - kReceiptAllowance);
  EXPECT_EQ(wellbeing_request_check_size(r, credentials()), RequestSize::Ok);
  fill_to(kMaxEnvelopeBytes - kReceiptAllowance + 1);
  EXPECT_EQ(wellbeing_request_check_size(r, credentials()), RequestSize::TooLarge);
  // Longer than the 16,384-byte allowance, so nothing more is added and the envelope may reach the
  // whole limit. It must be set before fill_to, which counts the receipt as part of the base.
  r.write_receipt = std::string(20'000, 'r');
  fill_to(kMaxEnvelopeBytes);
  EXPECT_EQ(wellbeing_request_check_size(r, credentials()), RequestSize::Ok);
  fill_to(kMaxEnvelopeBytes + 1);
  EXPECT_EQ(wellbeing_request_check_size(r, credentials()), RequestSize::TooLarge);
  // An envelope that cannot be built has no size, so the answer is Invalid and not TooLarge.
  r.payload_json = "[]";
  EXPECT_EQ(wellbeing_request_check_size(r, credentials()), RequestSize::Invalid);
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
