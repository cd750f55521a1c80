/*
 * Checks both directions of the draft without a service: which drafts become a put or a delete,
 * and which replies become a draft. The helpers build a valid draft, record or reply, and the
 * refusal cases spoil one property of it. The two parts share one generation and one fixed service
 * time, so the results do not depend on the day the tests run.
 */
#include "pages/wellbeing/wellbeing_reflection_draft.hpp"

#include <gtest/gtest.h>

#include "core/json/strict_json.hpp"

namespace daxo_app_shared::wellbeing {
namespace {

constexpr std::string_view kGeneration = "dddddddd-0000-4000-8000-000000000001";
// 2024-05-14 23:40 UTC: already 2024-05-15 in Europe/Berlin.
constexpr std::int64_t kNow = 1715730000000;

// Builds a draft that passes the date and zone checks by default: the service time is 01:40 on
// 2024-05-15 in Berlin, so the default date is today there. It is marked neither stored nor
// removed, which leads to a put.
ReflectionDraft draft(std::vector<ReflectionItem> items, bool complete = false, std::string date = "2024-05-15") {
  ReflectionDraft d;
  // The id must be made before the next line moves the date away.
  d.reflection.uuid = reflection_record_uuid("cccccccc-0000-4000-8000-000000000001", date);
  d.reflection.date = std::move(date);
  d.reflection.time_zone = "Europe/Berlin";
  d.reflection.items = std::move(items);
  d.reflection.complete = complete;
  d.now_ms = kNow;
  return d;
}

// The items a put sends.
std::optional<std::vector<std::string>> sent_texts(const ReflectionDraft& d) {
  // None means the draft was refused. Otherwise the texts are read back from the payload, so the
  // cases see what is sent and not what the draft holds.
  std::optional<WellbeingRequest> r = reflection_change_from_draft(d, kGeneration);
  if (!r) return std::nullopt;
  auto params = json::parse_json_value(r->payload_json);
  std::vector<std::string> out;
  for (const auto& item : (*params)["reflection"]["items"]) out.push_back(item["text"].get<std::string>());
  return out;
}

TEST(WellbeingReflectionDraft, ChecksAndTrailingEmptyItems) {
  std::string wide;
  for (std::size_t i = 0; i < kMaxReflectionText; ++i) wide += "\u00e9";  // 4,000 scalars, 8,000 bytes
  struct Case {
    const char* what;
    ReflectionDraft d;
    std::optional<std::vector<std::string>> sent;
  };
  // The drafts run from item trimming through completion and text limits to the date. Since only
  // texts are compared, the item kept for its reason alone shows up as an empty third text. The
  // two-item draft is refused because the editor's draft must hold exactly three, even though a
  // put may send fewer.
  const std::vector<Case> cases = {
      {"one item, two empty after it", draft({{"a", ""}, {"", ""}, {"", ""}}), std::vector<std::string>{"a"}},
      {"an empty item in the middle stays", draft({{"a", ""}, {"", ""}, {"c", ""}}),
       std::vector<std::string>{"a", "", "c"}},
      {"an item of spaces stays", draft({{"a", ""}, {" ", ""}, {"", ""}}), std::vector<std::string>{"a", " "}},
      {"a reason alone keeps its item", draft({{"a", ""}, {"", ""}, {"", "why"}}),
       std::vector<std::string>{"a", "", ""}},
      {"complete with a blank third text", draft({{"a", ""}, {"b", ""}, {"  ", ""}}, true), std::nullopt},
      {"complete with three texts", draft({{"a", ""}, {"b", ""}, {"c", ""}}, true),
       std::vector<std::string>{"a", "b", "c"}},
      {"4,000 two-byte scalars", draft({{wide, ""}, {"", ""}, {"", ""}}), std::vector<std::string>{wide}},
      {"4,001 scalars", draft({{wide + "x", ""}, {"", ""}, {"", ""}}), std::nullopt},
      {"a NUL", draft({{std::string("a\0b", 3), ""}, {"", ""}, {"", ""}}), std::nullopt},
      {"two items", draft({{"a", ""}, {"", ""}}), std::nullopt},
      {"a date without leading zeros", draft({{"a", ""}, {"", ""}, {"", ""}}, false, "2024-5-15"), std::nullopt},
      {"today in the zone, tomorrow in UTC", draft({{"a", ""}, {"", ""}, {"", ""}}, false, "2024-05-15"),
       std::vector<std::string>{"a"}},
      {"after today", draft({{"a", ""}, {"", ""}, {"", ""}}, false, "2024-05-16"), std::nullopt},
  };
  for (const Case& k : cases) EXPECT_EQ(sent_texts(k.d), k.sent) << k.what;
  // The zone is spoiled after building, since the helper sets it to Berlin.
  ReflectionDraft unknown = draft({{"a", ""}, {"", ""}, {"", ""}});
  unknown.reflection.time_zone = "Mars/Olympus";
  EXPECT_FALSE(reflection_change_from_draft(unknown, kGeneration));
}

TEST(WellbeingReflectionDraft, DeleteNeedsAStoredDay) {
  ReflectionDraft d = draft({{"a", ""}, {"", ""}, {"", ""}});
  d.remove = true;
  // The helper leaves the day unstored at version 0, so there is nothing to delete.
  EXPECT_FALSE(reflection_change_from_draft(d, kGeneration)) << "nothing stored";
  d.stored = true;
  d.expected_version = 2;
  d.revision = "rev";
  const std::optional<WellbeingRequest> del = reflection_change_from_draft(d, kGeneration);
  ASSERT_TRUE(del);
  EXPECT_EQ(del->api, "VAPI_DeleteMyThreeGoodThings");
  // The whole payload text is compared, so an extra or missing key fails too. The draft's items do
  // not appear in it.
  EXPECT_EQ(del->payload_json, R"({"date":"2024-05-15","expected_revision":"rev","expected_version":2})");
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing

namespace daxo_app_shared::wellbeing {
namespace {

constexpr std::string_view kOwner = "cccccccc-0000-4000-8000-000000000001";

// Echoes the expected generation and holds one record, so the envelope passes and the record
// decides.
WellbeingResponse reply_with(Record record) {
  WellbeingResponse r;
  r.generation = std::string(kGeneration);
  r.server_now_ms = kNow;
  r.records.push_back(std::move(record));
  return r;
}

// The revision follows the version, filled above 0 and empty at 0, so the default record and a
// deleted one at version 0 both satisfy the version rules.
Record day_record(std::string body, std::int64_t version = 2, bool deleted = false) {
  return Record{"reflection", reflection_record_uuid(kOwner, "2024-05-01"), version,
                version > 0 ? std::string(64, 'b') : std::string(), deleted, "", "2024-05-01", std::move(body)};
}

TEST(WellbeingReflectionDraft, TheDaysReadIsTakenOnlyWhenItIsTheDays) {
  const std::string id = reflection_record_uuid(kOwner, "2024-05-01");
  const std::string two_items = R"({"complete":false,"date":"2024-05-01","items":[{"text":"a","why":""},)"
                                R"({"text":"b","why":"c"}],"time_zone":"Europe/Berlin","uuid":")" +
                                id + R"(","version":1})";
  // The zone passed in differs from the Berlin zone in the stored body, so a draft shows which of
  // the two it took.
  auto read = [](const WellbeingResponse& r) {
    return reflection_draft_from_reply(r, kGeneration, kOwner, "2024-05-01", "Europe/Paris");
  };
  // A stored day with two items: three pairs, the third empty.
  Outcome<ReflectionDraft, std::string> stored = read(reply_with(day_record(two_items)));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->reflection.items,
            (std::vector<ReflectionItem>{{"a", ""}, {"b", "c"}, {"", ""}}));
  EXPECT_TRUE(stored->stored);
  // The body says version 1 and the record version 2: the expected version comes from the record.
  EXPECT_EQ(stored->expected_version, 2);
  EXPECT_EQ(stored->now_ms, kNow);
  // A day the service never stored: an empty form in the dialog's zone.
  Outcome<ReflectionDraft, std::string> fresh = read(reply_with(day_record("{}", 0, true)));
  // Version 0, deleted and without a revision is how a day without an entry arrives. Its body is
  // not read, so an empty object is enough.
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->stored);
  EXPECT_EQ(fresh->reflection.time_zone, "Europe/Paris");
  EXPECT_EQ(fresh->reflection.items.size(), 3u);
  EXPECT_EQ(fresh->expected_version, 0);

  struct Case {
    const char* what;
    WellbeingResponse reply;
  };
  std::vector<Case> cases;
  WellbeingResponse two = reply_with(day_record(two_items));
  // Each copy would pass alone, so it is the count that refuses the reply.
  two.records.push_back(two.records.front());
  cases.push_back({"two records", two});
  // The record is built afresh for each case, so a field spoiled earlier does not carry over.
  Record other = day_record(two_items);
  other.kind = "three_good_things";
  cases.push_back({"another kind", reply_with(other)});
  other = day_record(two_items);
  other.uuid = reflection_record_uuid(kOwner, "2024-05-02");
  cases.push_back({"another id", reply_with(other)});
  other = day_record(two_items);
  other.date = "2024-05-02";
  cases.push_back({"another date", reply_with(other)});
  other = day_record(two_items);
  other.parent_uuid = "p";
  cases.push_back({"a parent", reply_with(other)});
  // The revision is empty here as version 0 requires, so the missing deleted mark is what refuses
  // it.
  cases.push_back({"version 0 live", reply_with(day_record(two_items, 0, false))});
  WellbeingResponse stale = reply_with(day_record(two_items));
  stale.generation = "other";
  cases.push_back({"another generation", stale});
  std::string four = two_items;
  // The first "]" closes the items array, as no text before it holds one. Replacing zero
  // characters inserts there, making two items four.
  four.replace(four.find("]"), 0, R"(,{"text":"x","why":""},{"text":"y","why":""})");
  cases.push_back({"four items", reply_with(day_record(four))});
  for (const Case& k : cases) {
    Outcome<ReflectionDraft, std::string> got = read(k.reply);
    // This must be an assertion that stops the test, because the next line reads the error, which
    // a successful outcome does not hold.
    ASSERT_FALSE(got) << k.what;
    EXPECT_EQ(got.error(), "219910") << k.what;
  }
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
