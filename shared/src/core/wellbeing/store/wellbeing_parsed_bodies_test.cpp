/*
 * Checks the memo of parsed record bodies by counting: each test asks it for a habit or policy and
 * compares parses() to tell a remembered answer from a fresh parse. One memo lives through a whole
 * test, so the expected counts add up from step to step. Pruning is driven by a record map.
 */
#include "core/wellbeing/store/wellbeing_parsed_bodies.hpp"

#include <gtest/gtest.h>

#include "core/json/strict_json.hpp"

namespace daxo_app_shared::wellbeing::store {
namespace {

// The uuid is fixed, so records built here differ only in title, version and revision. Version 0
// gets an empty revision whatever letter is passed.
Record habit_record(std::string title, std::int64_t version, char revision) {
  Habit h;
  h.uuid = "aaaaaaaa-0000-4000-8000-000000000001";
  h.title = std::move(title);
  h.version = version;
  std::string body;
  json::write_json_value(body, habit_to_json(h));
  return Record{"habit", h.uuid, version, version > 0 ? std::string(64, revision) : "", false, "", "", body};
}

TEST(WellbeingParsedBodies, ParsesABodyOncePerRecordVersion) {
  ParsedBodies memo;
  const Record first = habit_record("Walk", 1, 'a');
  const Habit* h = memo.habit(first);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->title, "Walk");
  // Pointer equality shows that the stored object itself comes back, not an equal one parsed
  // again.
  EXPECT_EQ(memo.habit(first), h);
  EXPECT_EQ(memo.parses(), 1u);

  // Another version or revision of the same record parses again; the same
  // version with a changed body but the same revision is taken as it was.
  struct Case {
    Record record;
    const char* title;
    std::uint64_t parses;
  } cases[] = {
      {habit_record("Run", 1, 'a'), "Walk", 1},
      {habit_record("Run", 1, 'b'), "Run", 2},
      {habit_record("Swim", 2, 'b'), "Swim", 3},
      {habit_record("Swim", 2, 'b'), "Swim", 3},
      // A record never saved is told apart by its body.
      {habit_record("Draft", 0, 'x'), "Draft", 4},
      {habit_record("Draft", 0, 'x'), "Draft", 4},
      {habit_record("Draft 2", 0, 'x'), "Draft 2", 5},
  };
  // Row order matters, since each count includes the parses of the rows before it.
  for (const Case& c : cases) {
    const Habit* got = memo.habit(c.record);
    ASSERT_NE(got, nullptr) << c.title;
    EXPECT_EQ(got->title, c.title);
    EXPECT_EQ(memo.parses(), c.parses) << c.title;
  }
}

TEST(WellbeingParsedBodies, UnreadableDeletedAndOtherKindsGiveNothing) {
  ParsedBodies memo;
  // Well-formed JSON, but the uuid is a number, so reading it as a policy fails.
  Record broken{"policy", "bbbbbbbb-0000-4000-8000-000000000001", 3, std::string(64, 'c'), false, "", "",
                R"({"uuid":1})"};
  EXPECT_EQ(memo.policy(broken), nullptr);
  EXPECT_EQ(memo.policy(broken), nullptr);
  EXPECT_EQ(memo.parses(), 1u) << "an unreadable body is remembered as such";

  Record deleted = habit_record("Gone", 4, 'd');
  deleted.deleted = true;
  EXPECT_EQ(memo.habit(deleted), nullptr);
  // A habit's record is no policy, and a policy's no habit.
  EXPECT_EQ(memo.policy(habit_record("Walk", 1, 'a')), nullptr);
  EXPECT_EQ(memo.habit(broken), nullptr);
  // Still 1: neither the deleted record nor the wrong kinds cost a parse.
  EXPECT_EQ(memo.parses(), 1u);
}

TEST(WellbeingParsedBodies, PruneKeepsOnlyLiveRecords) {
  ParsedBodies memo;
  const Record walk = habit_record("Walk", 1, 'a');
  Record other = habit_record("Read", 1, 'b');
  other.uuid = "aaaaaaaa-0000-4000-8000-000000000002";
  ASSERT_NE(memo.habit(walk), nullptr);
  ASSERT_NE(memo.habit(other), nullptr);
  EXPECT_EQ(memo.size(), 2u);
  RecordMap records;
  records[{"habit", walk.uuid}] = walk;
  Record removed = other;
  // The record stays in the map, so prune has to look at the deleted flag and not just at the key.
  removed.deleted = true;
  records[{"habit", other.uuid}] = removed;
  memo.prune(records);
  EXPECT_EQ(memo.size(), 1u);
  EXPECT_EQ(memo.habit(walk)->title, "Walk");
  // Still 2, so the survivor was answered from the memo.
  EXPECT_EQ(memo.parses(), 2u);
  memo.clear();
  EXPECT_EQ(memo.size(), 0u);
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing::store
