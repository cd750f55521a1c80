/*
 * Checks the strict reply reader against one known-good reply. valid_reply() builds it, the first
 * test reads its fields back, and the second applies one change at a time to a fresh copy and
 * looks at whether a response comes out. The third test checks the values behind some of the
 * accepted edge cases, then the date and integer helpers on their own. The refusal rows mean
 * something only while the unchanged reply parses, so a new reader rule must first be met by
 * valid_reply().
 */
#include "core/wellbeing/wellbeing_response.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace daxo_app_shared::wellbeing {
namespace {

// The ids are hyphenated, lower-case and not nil; the generation rows below show that the
// upper-case, braced and nil spellings are refused.
constexpr const char* kGen = "5f0c6a0e-3b7d-4c55-9a1e-2b4f6c8d0e11";
constexpr const char* kHabit = "11111111-2222-4333-8444-555555555555";
constexpr const char* kPolicy = "66666666-7777-4888-9999-aaaaaaaaaaaa";
constexpr const char* kOp = "0d9e8f7a-6b5c-4d3e-8f1a-2b3c4d5e6f70";
const std::string kRevision(64, 'a');

// Returned by value, so a test can damage its own copy. Several values sit at the edge of what the
// reader accepts: cell flags 255, a result value at the lowest 64-bit integer, a negative next
// boundary, and a span that ends before it starts.
RObj valid_reply() {
  RObj r;
  r.req = "VAPI_SyncMyWellbeing";
  r.p1 = "Success";
  r.p2 = "000000";
  // The positions here are the indexes that header() uses below, 0 for the marker up to 8 for the
  // metadata. The time carries a sign and leading zeros yet must read as 1767225600000. In the
  // metadata, the null from_date and the unknown key "x" must both be tolerated.
  r.p3 = {"1", kGen, "rc-1", "sync-1", "next-1", "1", "current", "+0001767225600000",
          R"({"sections":{"habits":{"complete":true,"next_cursor":"c"}},"windows":[)"
          R"({"index":0,"from_date":"2026-01-01","to_date":"2026-01-31","habit_uuids":["h"],"complete":true,)"
          R"("token":"t","next_cursor":"","unchanged":false}],"from_date":null,"x":[[{}]]})"};
  // Positions used by record() and the direct edits: 2 version, 3 revision, 4 deleted, 5 parent, 6
  // date, 7 body. Version 3 needs the 64-character revision beside it.
  r.p4 = {{"habit", kHabit, "3", kRevision, "0", "", "2026-01-05", R"({"name":"Walk"})"}};
  // One row serves both the cells and the periods table, since they share a layout. The rows below
  // change positions 1 and 2 (dates), 4 (state), 6 (goal), 9 (flags), 10 (progress), 14 (timer)
  // and 15 (answer kind).
  RObj::Row cell = {kHabit, "2026-01-05", "2026-01-05", "2026-01-05", "open", "2", "null", "km", "",
                    "255", "0.5", "1", kPolicy, "-5", "", "quantity"};
  // Table order matters to the edits below: p5[2] is results, p5[3] spans, p5[4] invalidations.
  // The result's objects text is "null", which is accepted, while an empty text in the same place
  // is refused.
  r.p5 = {{cell}, {cell}, {{kOp, "applied", "000000", "null", R"([])", "-9223372036854775808"}},
          {{kHabit, "2026-01-31", "2026-01-01", "text", "[1]"}}, {{R"({})"}}};
  return r;
}

TEST(WellbeingResponse, AValidReplyReadsWhole) {
  auto parsed = parse_wellbeing_response(valid_reply());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->generation, kGen);
  EXPECT_EQ(parsed->receipt, "rc-1");
  EXPECT_EQ(parsed->sync_cursor, "sync-1");
  EXPECT_EQ(parsed->server_cursor, "next-1");
  EXPECT_TRUE(parsed->has_more);
  EXPECT_EQ(parsed->server_now_ms, 1767225600000);
  EXPECT_EQ(parsed->meta.sections.at("habits"), (SectionMeta{true, "c"}));
  ASSERT_EQ(parsed->meta.windows.size(), 1u);
  EXPECT_EQ(parsed->meta.windows[0].habit_uuids, std::vector<std::string>{"h"});
  // A JSON null reads the same as a missing key here: the optional stays empty.
  EXPECT_FALSE(parsed->meta.from_date.has_value());
  // The metadata has no account_version, so the field keeps its default.
  EXPECT_EQ(parsed->meta.account_version, 0);
  ASSERT_EQ(parsed->records.size(), 1u);
  EXPECT_EQ(parsed->records[0].body, R"({"name":"Walk"})");
  EXPECT_EQ(parsed->records[0].version, 3);
  ASSERT_EQ(parsed->cells.size(), 1u);
  ASSERT_EQ(parsed->periods.size(), 1u);
  EXPECT_EQ(parsed->cells[0].flags, 255);
  // 0.5 has an exact binary form, so comparing doubles with == is sound here.
  EXPECT_EQ(parsed->cells[0].progress, 0.5);
  EXPECT_EQ(parsed->cells[0].next_boundary_ms, -5);
  EXPECT_EQ(parsed->results[0].value, INT64_MIN);
  EXPECT_TRUE(parsed->results[0].done());
  EXPECT_EQ(parsed->spans[0].data, "[1]");  // from after to passes: text rules only
  EXPECT_EQ(parsed->invalidations[0], Invalidation{});
}

// The rows come mostly in pairs around a limit, one value that passes and its neighbour that
// fails, so moving a limit in the reader should turn a row red.
TEST(WellbeingResponse, EachBrokenRuleFailsTheWholeReply) {
  using Change = std::function<void(RObj&)>;
  struct Case {
    const char* name;
    Change change;
    bool valid;
  };
  // The inner lambda captures by copy because it runs after the helper has returned, when the
  // parameters i and text no longer exist.
  auto header = [](std::size_t i, std::string text) { return [=](RObj& r) { r.p3[i] = text; }; };
  auto record = [](std::size_t i, std::string text) { return [=](RObj& r) { r.p4[0][i] = text; }; };
  // Edits the cells table only; the row "cell 15 texts" shortens a periods row instead, which
  // shows that both tables are checked.
  auto cell = [](std::size_t i, std::string text) { return [=](RObj& r) { r.p5[0][0][i] = text; }; };
  auto result = [](std::size_t i, std::string text) { return [=](RObj& r) { r.p5[2][0][i] = text; }; };
  auto meta = [](std::string text) { return [=](RObj& r) { r.p3[8] = text; }; };
  // Some limits are worked out in the rows. The metadata's outer object counts as a level, so 126
  // arrays inside it make 127 levels and pass, while 127 arrays make 128 and fail. Flags stop at
  // 255 although the field has 16 bits. Progress runs from 0 to 1 inclusive, so "1.0000001" and
  // "-0.1" fail.
  const Case cases[] = {
      {"8 header texts", [](RObj& r) { r.p3.pop_back(); }, false},
      {"10 header texts", [](RObj& r) { r.p3.push_back(""); }, false},
      {"marker 2", header(0, "2"), false},
      {"marker with a blank", header(0, " 1"), false},
      {"4 tables", [](RObj& r) { r.p5.pop_back(); }, false},
      {"6 tables", [](RObj& r) { r.p5.emplace_back(); }, false},
      {"a nested envelope", [](RObj& r) { r.p6.emplace_back(); }, false},
      {"success without generation", header(1, ""), false},
      {"fail without generation",
       [](RObj& r) {
         // Both fields change together: with p1 still "Success", the empty generation alone is
         // refused, as the row above shows.
         r.p1 = "Fail";
         r.p3[1] = "";
       },
       true},
      {"upper-case generation", header(1, "5F0C6A0E-3B7D-4C55-9A1E-2B4F6C8D0E11"), false},
      {"braced generation", header(1, "{5f0c6a0e-3b7d-4c55-9a1e-2b4f6c8d0e11}"), false},
      {"nil generation", header(1, "00000000-0000-0000-0000-000000000000"), false},
      {"state Current", header(6, "Current"), false},
      {"state resync_required", header(6, "resync_required"), true},
      {"has_more true", header(5, "true"), false},
      {"has_more empty", header(5, ""), false},
      {"time with zeros", header(7, "-0007"), true},
      {"time with a point", header(7, "1.0"), false},
      {"time with an exponent", header(7, "1e3"), false},
      {"time empty", header(7, ""), false},
      {"time a lone sign", header(7, "+"), false},
      {"time over i64", header(7, "9223372036854775808"), false},
      {"time at i64 min", header(7, "-9223372036854775808"), true},
      {"meta empty object", meta("{}"), true},
      {"meta null", meta("null"), false},
      {"meta empty", meta(""), false},
      {"meta trailing text", meta("{} x"), false},
      {"meta sections null", meta(R"({"sections":null})"), false},
      {"meta windows null", meta(R"({"windows":null})"), false},
      {"meta key twice", meta(R"({"stats_pending":true,"stats_pending":true})"), false},
      {"meta section twice keeps the later",
       meta(R"({"sections":{"s":{"complete":true,"next_cursor":"a"},"s":{"complete":false,"next_cursor":"b"}}})"),
       true},
      {"meta next_cursor null", meta(R"({"sections":{"s":{"complete":true,"next_cursor":null}}})"), false},
      {"window without token",
       meta(R"({"windows":[{"index":0,"from_date":"","to_date":"","habit_uuids":[],"complete":true,)"
            R"("next_cursor":"","unchanged":false}]})"),
       false},
      {"window negative index",
       meta(R"({"windows":[{"index":-1,"from_date":"","to_date":"","habit_uuids":[],"complete":true,)"
            R"("token":"","next_cursor":"","unchanged":false}]})"),
       false},
      {"meta account_version 1.5", meta(R"({"account_version":1.5})"), false},
      {"meta 127 levels", meta("{\"capabilities\":" + std::string(126, '[') + std::string(126, ']') + "}"), true},
      {"meta 128 levels", meta("{\"capabilities\":" + std::string(127, '[') + std::string(127, ']') + "}"), false},
      {"record version 0 with revision", [&](RObj& r) { r.p4[0][2] = "0"; }, false},
      {"record version 0 without revision",
       [](RObj& r) {
         // Version 0 requires an empty revision; the row before keeps the revision and fails.
         r.p4[0][2] = "0";
         r.p4[0][3] = "";
       },
       true},
      {"record upper-case revision", record(3, std::string(63, 'a') + "A"), false},
      {"record negative version", record(2, "-1"), false},
      {"record 7 texts", [](RObj& r) { r.p4[0].pop_back(); }, false},
      {"record 9 texts", [](RObj& r) { r.p4[0].push_back(""); }, false},
      {"record body null", record(7, "null"), false},
      {"record body array", record(7, "[]"), false},
      {"record deleted body array",
       [](RObj& r) {
         // The body of a deleted record is still checked before it is replaced, so an array fails
         // here too.
         r.p4[0][4] = "1";
         r.p4[0][7] = "[]";
       },
       false},
      {"record bad date", record(6, "2026-02-30"), false},
      {"record bad parent", record(5, "parent"), false},
      {"record repeated body key", record(7, R"({"a":1,"a":2})"), false},
      {"no records", [](RObj& r) { r.p4.clear(); }, true},
      {"cell flags 256", cell(9, "256"), false},
      {"cell flags -1", cell(9, "-1"), false},
      {"cell progress empty", cell(10, ""), true},
      {"cell progress 1", cell(10, "1"), true},
      {"cell progress +1", cell(10, "+1"), true},
      {"cell progress -0", cell(10, "-0"), true},
      {"cell progress 1.0000001", cell(10, "1.0000001"), false},
      {"cell progress -0.1", cell(10, "-0.1"), false},
      {"cell progress inf", cell(10, "inf"), false},
      {"cell progress nan", cell(10, "nan"), false},
      {"cell progress ++1", cell(10, "++1"), false},
      {"cell progress +-0", cell(10, "+-0"), false},
      {"cell state Open", cell(4, "Open"), false},
      {"cell answer kind", cell(15, "number"), false},
      {"cell goal empty", cell(6, ""), false},
      {"cell month 1 digit", cell(1, "2026-1-05"), false},
      {"cell date with a blank", cell(2, "2026-01-05 "), false},
      {"cell timer canonical", cell(14, kOp), true},
      {"cell timer bad", cell(14, "t"), false},
      {"cell 15 texts", [](RObj& r) { r.p5[1][0].pop_back(); }, false},
      {"result word", result(1, "done"), false},
      {"result code 5 digits", result(2, "00000"), false},
      {"result code letter", result(2, "00000a"), false},
      {"result objects empty text", result(3, ""), false},
      {"result conflicts empty text", result(4, ""), false},
      {"result object without uuid", result(3, R"([{"kind":"habit"}])"), false},
      {"result object as an array", result(3, R"([["habit","u"]])"), true},
      {"result conflict", result(4, R"([{"kind":"h","uuid":"u","version":2,"revision":"","deleted":false}])"), true},
      {"span month 13", [](RObj& r) { r.p5[3][0][1] = "2026-13-01"; }, false},
      {"invalidation null", [](RObj& r) { r.p5[4][0][0] = "null"; }, false},
      {"invalidation two texts", [](RObj& r) { r.p5[4][0].push_back("{}"); }, false},
      {"invalidation lists null", [](RObj& r) { r.p5[4][0][0] = R"({"sections":null,"ranges":null})"; }, true},
      {"invalidation range without to_date",
       [](RObj& r) { r.p5[4][0][0] = R"({"ranges":[{"habit_uuid":"h","from_date":"a"}]})"; }, false},
  };
  // Each row starts from a new valid reply, so changes do not add up. EXPECT lets the loop go on
  // after a mismatch, and the printed name tells which row it was.
  for (const Case& c : cases) {
    RObj reply = valid_reply();
    c.change(reply);
    EXPECT_EQ(parse_wellbeing_response(reply).has_value(), c.valid) << c.name;
  }
}

// Looks at what the accepted rows above turn into, since that table checks only whether a response
// exists.
TEST(WellbeingResponse, DeletedBodiesSectionsAndProgressValues) {
  RObj reply = valid_reply();
  // The row still carries the "Walk" body, so the "{}" expected below shows that the reader drops
  // it.
  reply.p4[0][4] = "1";
  // A repeated section name is allowed and the later entry replaces the earlier one whole, giving
  // false and "b". A repeated key at the top level of the metadata is refused instead.
  reply.p3[8] = R"({"sections":{"s":{"complete":true,"next_cursor":"a"},"s":{"complete":false,"next_cursor":"b"}}})";
  reply.p5[0][0][10] = "-0";
  // An object may also come as an array, read by position: kind first, then uuid.
  reply.p5[2][0][3] = R"([["habit","u"]])";
  auto parsed = parse_wellbeing_response(reply);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(parsed->records[0].deleted);
  EXPECT_EQ(parsed->records[0].body, "{}");
  EXPECT_EQ(parsed->meta.sections.at("s"), (SectionMeta{false, "b"}));
  // -0.0 == 0.0 is true, so only the sign bit can show that "-0" was stored as plain zero.
  EXPECT_FALSE(std::signbit(*parsed->cells[0].progress));
  EXPECT_EQ(parsed->results[0].objects, (std::vector<ObjectRef>{{"habit", "u"}}));

  // Century years are leap years only when divisible by 400: 2000 has a 29th of February, 1900
  // does not.
  EXPECT_TRUE(is_canonical_date("2024-02-29"));
  EXPECT_FALSE(is_canonical_date("2023-02-29"));
  EXPECT_FALSE(is_canonical_date("1900-02-29"));
  EXPECT_TRUE(is_canonical_date("2000-02-29"));
  EXPECT_EQ(parse_decimal_i64("+007"), 7);
  EXPECT_FALSE(parse_decimal_i64("- 1").has_value());
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
