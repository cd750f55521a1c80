/*
 * Pins down which payload elements yield a key and how the key memory forgets. all_keys drains a
 * cursor for the table of payloads, while the memory test counts keys up to and past the limit.
 */
#include "core/realtime_keys/change_keys.hpp"

#include <gtest/gtest.h>

namespace daxo_app_shared {
namespace {

// The payload is a local that outlives the cursor, which the cursor needs because it only points
// into it.
std::vector<std::string> all_keys(std::string_view payload_text) {
  auto payload = json::parse_json_value(payload_text);
  EXPECT_TRUE(payload.ok());
  ChangeKeyCursor cursor(*payload);
  std::vector<std::string> out;
  while (auto key = cursor.next_change_key()) out.push_back(*key);
  EXPECT_EQ(cursor.next_change_key(), std::nullopt);  // stays exhausted
  return out;
}

TEST(ChangeKeys, WalkSkipsUnusableElements) {
  struct Case {
    const char* payload;
    std::vector<std::string> keys;
  } cases[] = {
      {R"({"changes":[{"changeUuid":" a "},{"changeUuid":""},{"changeUuid":"b"}]})",
       {"change:a", "change:b"}},
      {R"({"changes":[{"changeUuid":"x","change_uuid":"y"},{"change_uuid":" y\t"}]})",
       {"change:x", "change:y"}},
      // A present but unusable changeUuid is not replaced by change_uuid.
      {R"({"changes":[{"changeUuid":5,"change_uuid":"y"},{"changeUuid":"  ","change_uuid":"z"}]})", {}},
      {R"({"changes":["s",1,[{"changeUuid":"n"}],null,{"other":"q"},{"changeUuid":"ok"}]})", {"change:ok"}},
      {R"({"changes":{"changeUuid":"not-an-array"}})", {}},
      {R"({"nochanges":[]})", {}},
      {R"([{"changeUuid":"a"}])", {}},
  };
  // An empty expected list means the very first call must return nullopt.
  for (const Case& c : cases) EXPECT_EQ(all_keys(c.payload), c.keys) << c.payload;
}

TEST(RecentPushKeys, HoldsExactly512AndDoesNotRefreshOnRepeat) {
  RecentPushKeys memory;
  // Keys k0 to k512 are 513 new ones, so adding k512 pushes out k0 alone.
  for (int i = 0; i < 513; ++i) EXPECT_FALSE(remember_push_key(memory, "k" + std::to_string(i)));
  EXPECT_EQ(memory.set.size(), 512u);
  EXPECT_EQ(memory.queue.size(), 512u);
  EXPECT_FALSE(memory.set.contains("k0"));
  EXPECT_TRUE(memory.set.contains("k1"));
  EXPECT_FALSE(remember_push_key(memory, "k0"));  // forgotten, so new again (k1 goes)

  RecentPushKeys m2;
  EXPECT_FALSE(remember_push_key(m2, "seen"));
  EXPECT_TRUE(remember_push_key(m2, "seen"));
  // With "seen" already held, 511 more keys make exactly 512, so nothing is dropped yet and "seen"
  // sits at the front of the queue.
  for (int i = 0; i < 511; ++i) (void)remember_push_key(m2, "n" + std::to_string(i));
  EXPECT_TRUE(remember_push_key(m2, "seen"));  // still there with 512 keys
  (void)remember_push_key(m2, "one-more");     // pushes "seen" out: it was not moved
  EXPECT_FALSE(m2.set.contains("seen"));
  EXPECT_EQ(m2.set.size(), m2.queue.size());
}

}  // namespace
}  // namespace daxo_app_shared
