#include "pages/wellbeing/wellbeing_reflection_draft.hpp"

#include <gtest/gtest.h>

#include "core/json/strict_json.hpp"

namespace daxo_app_shared::wellbeing {
namespace {

constexpr std::string_view kGeneration = "dddddddd-0000-4000-8000-000000000001";
// 2024-05-14 23:40 UTC: already 2024-05-15 in Europe/Berlin.
constexpr std::int64_t kNow = 1715730000000;

ReflectionDraft draft(std::vector<ReflectionItem> items, bool complete = false, std::string date = "2024-05-15") {
  ReflectionDraft d;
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
  ReflectionDraft unknown = draft({{"a", ""}, {"", ""}, {"", ""}});
  unknown.reflection.time_zone = "Mars/Olympus";
  EXPECT_FALSE(reflection_change_from_draft(unknown, kGeneration));
}

TEST(WellbeingReflectionDraft, DeleteNeedsAStoredDay) {
  ReflectionDraft d = draft({{"a", ""}, {"", ""}, {"", ""}});
  d.remove = true;
  EXPECT_FALSE(reflection_change_from_draft(d, kGeneration)) << "nothing stored";
  d.stored = true;
  d.expected_version = 2;
  d.revision = "rev";
  const std::optional<WellbeingRequest> del = reflection_change_from_draft(d, kGeneration);
  ASSERT_TRUE(del);
  EXPECT_EQ(del->api, "VAPI_DeleteMyThreeGoodThings");
  EXPECT_EQ(del->payload_json, R"({"date":"2024-05-15","expected_revision":"rev","expected_version":2})");
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
