// Merging replies into a cache: refusals that change nothing, the fields a
// merge sets, tombstones, the growing order, the version rule, catalogue
// listings, window replies; seeded reply sequences against the merge's
// invariants; invalidations and loaded windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/wellbeing/store/tests/store_test_support.hpp"
#include "core/wellbeing/store/wellbeing_reconcile.hpp"
#include "core/wellbeing/wellbeing_records.hpp"

namespace daxo_app_shared::wellbeing::store {
namespace {

using testing::cell_of;
using testing::record_of;

// Settings text that passes the merge's check, for tests in which the settings record itself must
// be accepted.
const std::string kSettingsBody =
    R"({"time_zone":"Europe/Berlin","week_start":1,"categories":null,"habit_order":null,)"
    R"("quiet_hours":{"start":"22:00","end":"07:00","enabled":true},"view":"list",)"
    R"("notification_privacy":"full","version":4})";

// The body carries the same uuid as the record built around it; otherwise the merge would refuse
// the reply.
std::string habit_body(const std::string& uuid) {
  Habit habit;
  habit.uuid = uuid;
  habit.start_date = "2026-01-01";
  std::string out;
  json::write_json_value(out, habit_to_json(habit));
  return out;
}

// Starts from the policy defaults and sets the two identities the merge compares: the policy's own
// uuid and its habit, which has to equal the record's parent.
std::string policy_body(const std::string& uuid, const std::string& habit) {
  Policy policy = policy_starting_values();
  policy.uuid = uuid;
  policy.habit_uuid = habit;
  policy.effective_from = "2026-01-01";
  policy.time_zone = "UTC";
  std::string out;
  json::write_json_value(out, policy_to_json(policy));
  return out;
}

// A deleted habit can carry a bare object, because the merge does not read the bodies of deleted
// records.
Record habit(const std::string& uuid, std::int64_t version = 1, bool deleted = false) {
  Record r = record_of("habit", uuid, version, "", deleted ? "{}" : habit_body(uuid));
  r.deleted = deleted;
  return r;
}
Record policy(const std::string& uuid, const std::string& parent, std::int64_t version = 1) {
  return record_of("policy", uuid, version, parent, policy_body(uuid, parent));
}
// The record's uuid is that of the habit being deleted, which is where the merge looks for it.
Record deletion(const std::string& uuid) { return record_of("habit_deletion", uuid); }

// The default generation is the same for all replies, so several of them can be merged into one
// cache; passing another one provokes a refusal.
WellbeingResponse reply(std::vector<Record> records = {}, std::vector<Cell> cells = {}, std::vector<Cell> periods = {},
                        std::string generation = "g") {
  WellbeingResponse r;
  r.generation = std::move(generation);
  r.server_now_ms = 1000;
  r.records = std::move(records);
  r.cells = std::move(cells);
  r.periods = std::move(periods);
  return r;
}

// The merge keys periods by `period_start`, so a period without it would be stored under an empty
// date.
Cell period_of(const std::string& habit, const std::string& start) {
  Cell c = cell_of(habit, start);
  c.period_start = start;
  return c;
}

// Serialized form of the cache, used to compare its state before and after a call.
std::string text(const WellbeingCache& cache) { return wellbeing_cache_to_json(cache); }

// A cache with habits A and B in order, a cell, a period and a policy each.
WellbeingCache two_habits() {
  WellbeingCache cache;
  auto merged = reconcile_wellbeing_response(
      cache, reply({habit("A"), habit("B"), policy("pa", "A"), policy("pb", "B")},
                   {cell_of("A", "2026-01-01"), cell_of("B", "2026-01-01")},
                   {period_of("A", "2026-01-01"), period_of("B", "2026-01-01")}));
  EXPECT_TRUE(merged.ok());
  // Set by hand, because a merge never adds loaded ranges; it gives A some coverage to lose in the
  // tests that delete it.
  cache.coverage.ranges["A"] = {{"2026-01-01", "2026-02-01"}};
  return cache;
}

TEST(WellbeingReconcile, RefusedRepliesChangeNothing) {
  struct Case {
    const char* name;
    WellbeingCache cache;
    WellbeingResponse response;
  };
  // Body and record disagree: the body names habit A while the record says its parent is B.
  Record mismatched = policy("pa", "A");
  mismatched.parent_uuid = "B";
  Record other_habit = habit("A");
  other_habit.body = habit_body("Z");
  Record bad_settings = record_of("settings", "s", 1, "", "{\"time_zone\":1}");
  Record bad_habit = record_of("habit", "C", 1, "", "[]");
  // Two of the rows put a good habit C ahead of the bad record. A merge that wrote while it was
  // still checking would leave C behind and fail the comparison.
  const std::vector<Case> cases = {
      {"empty generation into an empty cache", WellbeingCache{}, reply({habit("A")}, {}, {}, "")},
      {"empty generation", two_habits(), reply({habit("C")}, {}, {}, "")},
      {"another generation", two_habits(), reply({habit("C")}, {}, {}, "h")},
      {"a policy whose parent is not its habit", two_habits(), reply({habit("C"), mismatched})},
      {"a habit body of another habit", two_habits(), reply({other_habit})},
      {"an unreadable settings body", two_habits(), reply({bad_settings})},
      {"an unreadable habit body", two_habits(), reply({habit("C"), bad_habit}, {cell_of("C", "2026-01-02")})},
  };
  for (const Case& c : cases) {
    WellbeingCache cache = c.cache;
    const WellbeingCache clone = clone_wellbeing_cache(cache);
    const std::string before = text(cache);
    EXPECT_FALSE(reconcile_wellbeing_response(cache, c.response).ok()) << c.name;
    EXPECT_EQ(text(cache), before) << c.name;
    // Equal text would not reveal a needless copy. The same pointer in cache and clone shows that
    // the refusal came before the shared map was made unique.
    EXPECT_EQ(cache.records.get(), clone.records.get()) << c.name << ": a map was copied";
  }
  // A deleted policy is not read: its body may be anything.
  WellbeingCache cache = two_habits();
  Record gone = record_of("policy", "px", 2, "A", "not json");
  gone.deleted = true;
  EXPECT_TRUE(reconcile_wellbeing_response(cache, reply({gone})).ok());
  // The id of a deleted policy is still noted under its habit.
  EXPECT_TRUE(cache.policy_ids.at("A").contains("px"));
}

TEST(WellbeingReconcile, MergeSetsItsFieldsAsTheReplyGivesThem) {
  WellbeingCache cache;
  WellbeingResponse first = reply({habit("A"), habit("B")});
  // The cache is empty, so it adopts whatever generation the first reply names; the later replies
  // have to repeat it.
  first.generation = "any";
  first.receipt = "r1";
  first.sync_cursor = "c1";
  first.meta.from_date = "2026-01-01";
  first.meta.to_date = "2026-02-01";
  first.meta.sections["habits"] = SectionMeta{false, "next"};
  ASSERT_TRUE(reconcile_wellbeing_response(cache, first).ok());
  EXPECT_EQ(cache.generation, "any");
  EXPECT_EQ(cache.server_now_ms, 1000);
  EXPECT_EQ(cache.catalogue_cursor, "next");

  // C comes before the known A in this reply, yet A keeps its first place and C is appended,
  // giving A, B, C.
  WellbeingResponse second = reply({habit("C"), habit("A")}, {}, {}, "any");
  // The server time is taken as given, even when it runs backwards.
  second.server_now_ms = -5;
  second.sync_cursor = "c2";
  second.meta.from_date = "";
  ASSERT_TRUE(reconcile_wellbeing_response(cache, second).ok());
  EXPECT_EQ(cache.order, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(cache.server_now_ms, -5);
  EXPECT_EQ(cache.receipt, "r1");        // an empty receipt keeps the old one
  EXPECT_EQ(cache.sync_cursor, "c1");    // a set cursor is never replaced here
  EXPECT_EQ(cache.from_date, "");        // present but empty: taken
  EXPECT_EQ(cache.to_date, "2026-02-01");  // absent: kept
  // The second reply has no habits section, so the cursor and completeness of the first one stand.
  EXPECT_EQ(cache.catalogue_cursor, "next");
  EXPECT_FALSE(cache.catalogue_complete);

  WellbeingResponse last = reply({record_of("settings", "s1", 1, "", kSettingsBody)}, {}, {}, "any");
  last.meta.sections["habits"] = SectionMeta{true, ""};
  ASSERT_TRUE(reconcile_wellbeing_response(cache, last).ok());
  EXPECT_TRUE(cache.catalogue_complete);
  // Here the section is present, so its empty cursor replaces the old one.
  EXPECT_EQ(cache.catalogue_cursor, "");
  EXPECT_EQ(cache.settings_uuid, "s1");
}

TEST(WellbeingReconcile, DeletedHabitsArePurgedForTheGeneration) {
  WellbeingCache cache = two_habits();
  // Shares its maps with the cache, so the purge below has to work on copies for this clone to
  // stay as it is.
  const WellbeingCache before_merge = clone_wellbeing_cache(cache);
  const std::string before_text = text(before_merge);
  // Both belong to A and arrive in the same reply as its tombstone, so they are stored and then
  // purged.
  Record entry = record_of("entry", "e", 1, "A");
  Record note = record_of("note", "n", 1, "A");
  // The live record of A stands before the deletion. It must still lose, which works because the
  // merge collects tombstones in a pass of their own before it handles the records.
  ASSERT_TRUE(reconcile_wellbeing_response(cache, reply({habit("A"), deletion("A"), entry, note},
                                                        {cell_of("A", "2026-01-02")}, {period_of("A", "2026-01-08")}))
                  .ok());
  EXPECT_EQ(cache.order, std::vector<std::string>{"B"});
  EXPECT_TRUE(cache.records->contains(TextPair{"habit_deletion", "A"}));
  for (const TextPair& key : {TextPair{"habit", "A"}, TextPair{"policy", "pa"}, TextPair{"entry", "e"}, TextPair{"note", "n"}}) {
    EXPECT_FALSE(cache.records->contains(key)) << key.first;
  }
  EXPECT_TRUE(cache.records->contains(TextPair{"habit", "B"}));
  EXPECT_FALSE(cache.cells->contains(TextPair{"A", "2026-01-01"}));
  EXPECT_FALSE(cache.cells->contains(TextPair{"A", "2026-01-02"}));
  EXPECT_FALSE(cache.periods->contains(TextPair{"A", "2026-01-01"}));
  EXPECT_FALSE(cache.policy_ids.contains("A"));
  // One invalidation, for the first tombstone of A, and with it the range set up by two_habits
  // goes.
  EXPECT_EQ(cache.coverage.epochs.at("A"), 1u);
  EXPECT_FALSE(cache.coverage.ranges.contains("A"));
  // The copy taken before the merge still writes the old text.
  EXPECT_EQ(text(before_merge), before_text);

  // Deleted again: no second invalidation; a live record cannot bring it back.
  ASSERT_TRUE(reconcile_wellbeing_response(cache, reply({habit("A", 5, true), habit("A", 6)}, {cell_of("A", "2026-01-03")})).ok());
  EXPECT_EQ(cache.coverage.epochs.at("A"), 1u);
  EXPECT_EQ(cache.order, std::vector<std::string>{"B"});
  // Version 6 is newer than the deleted 5, so the version rule takes it; the purge by tombstone
  // then removes it again.
  EXPECT_FALSE(cache.records->contains(TextPair{"habit", "A"}));
  EXPECT_FALSE(cache.cells->contains(TextPair{"A", "2026-01-03"}));
}

TEST(WellbeingReconcile, OlderVersionsNeverReplaceNewerOnes) {
  struct Case {
    const char* name;
    std::int64_t held;
    std::int64_t incoming;
    bool replaces;
  };
  // A record is stale only if the held version is strictly greater and both are above 0. So 4
  // loses against 5, while 5, 6, 0 and -1 all replace it.
  const std::vector<Case> cases = {
      {"lower", 5, 4, false}, {"equal", 5, 5, true},          {"higher", 5, 6, true},
      {"held 0", 0, 3, true}, {"incoming 0 (never stored)", 5, 0, true}, {"negative", 5, -1, true},
  };
  for (const Case& c : cases) {
    WellbeingCache cache;
    // The merge does not parse entry bodies, so a small marker is enough to tell which of the two
    // records is held.
    Record held = record_of("entry", "e", c.held, "A", "{\"v\":\"held\"}");
    ASSERT_TRUE(reconcile_wellbeing_response(cache, reply({habit("A"), held})).ok());
    Record incoming = record_of("entry", "e", c.incoming, "A", "{\"v\":\"incoming\"}");
    auto taken = reconcile_wellbeing_response(cache, reply({incoming}));
    ASSERT_TRUE(taken.ok()) << c.name;
    EXPECT_EQ(cache.records->at(TextPair{"entry", "e"}).body == "{\"v\":\"incoming\"}", c.replaces) << c.name;
    // A stale record is missing from the taken indices, so whoever applies them never sees it.
    EXPECT_EQ(taken->records.size(), c.replaces ? 1u : 0u) << c.name;
  }

  // A stale record takes no part in the merge: no tombstone, no order entry,
  // no settings uuid, no policy id.
  WellbeingCache cache;
  Record settings = record_of("settings", "s", 9, "", kSettingsBody);
  // D arrives deleted and is purged at once. The cache then remembers its tombstone but holds no
  // version of it, which decides how D's older record fares below.
  ASSERT_TRUE(reconcile_wellbeing_response(cache, reply({habit("A", 7), habit("D", 7, true), policy("pa", "A", 7), settings})).ok());
  ASSERT_TRUE(reconcile_wellbeing_response(cache, reply({habit("B", 3)})).ok());
  // By index: 0 is A's deletion at 6 against 7, stale; 1 is D with nothing held, taken; 2 is the
  // policy at 2 against 7, stale; 3 is settings at 2 against 9, stale; 4 is B at 4 against 3,
  // taken.
  const WellbeingResponse stale = reply({habit("A", 6, true), habit("D", 2), policy("pa", "B", 2),
                                         record_of("settings", "s", 2, "", kSettingsBody), habit("B", 4)});
  WellbeingCache before = clone_wellbeing_cache(cache);
  // A marker in place of the uuid "s": if the stale settings record took part, it would put "s"
  // back.
  cache.settings_uuid = "t";
  before.settings_uuid = "t";
  auto taken = reconcile_wellbeing_response(cache, stale);
  ASSERT_TRUE(taken.ok());
  // B's newer record, and D's (its older record went with its tombstone, so
  // it is stored and purged at once).
  EXPECT_EQ(taken->records, (std::vector<std::size_t>{1, 4}));
  EXPECT_EQ(cache.order, (std::vector<std::string>{"A", "B"}));
  EXPECT_FALSE(cache.deleted_habits.contains("A"));
  EXPECT_EQ(cache.settings_uuid, "t");
  EXPECT_FALSE(cache.policy_ids.contains("B"));
  // The stale policy named B as its parent, and neither the record nor the policy ids followed it.
  EXPECT_EQ(cache.records->at(TextPair{"policy", "pa"}).parent_uuid, "A");
  EXPECT_EQ(cache.records->at(TextPair{"habit", "B"}).version, 4);
  EXPECT_EQ(cache.records->at(TextPair{"habit", "A"}).version, 7);

  // Within one reply the later of two records of one key must not be older.
  WellbeingCache fresh;
  ASSERT_TRUE(reconcile_wellbeing_response(fresh, reply({habit("A", 3), habit("A", 2)})).ok());
  // The second record is measured against the first one of the same reply, not just against what
  // the cache held before.
  EXPECT_EQ(fresh.records->at(TextPair{"habit", "A"}).version, 3);
  // Cells carry no version rule.
  Cell newer = cell_of("A", "2026-01-01", "newer");
  newer.version = 9;
  Cell older = cell_of("A", "2026-01-01", "older");
  older.version = 1;
  ASSERT_TRUE(reconcile_wellbeing_response(fresh, reply({}, {newer})).ok());
  ASSERT_TRUE(reconcile_wellbeing_response(fresh, reply({}, {older})).ok());
  // The last reply wins, although its version 1 is below the 9 it replaces.
  EXPECT_EQ(fresh.cells->at(TextPair{"A", "2026-01-01"}).state, "older");
}

TEST(WellbeingReconcile, CatalogueListingReplacesTheOrder) {
  WellbeingCache cache = two_habits();
  // The settings record is given A as its parent on purpose: it has to survive A's removal because
  // of its kind.
  ASSERT_TRUE(reconcile_wellbeing_response(cache, reply({record_of("entry", "e", 1, "A"), record_of("timer", "t", 1, "A"),
                                                         record_of("overrides", "o", 1, "A"), record_of("note", "n", 1, "A"),
                                                         record_of("settings", "s", 1, "A", kSettingsBody)}))
                  .ok());
  // Starts at 4 so that the 5 below shows one more invalidation and not a reset.
  cache.coverage.epochs["A"] = 4;
  apply_catalogue_listing(cache, {"B"});
  EXPECT_EQ(cache.order, std::vector<std::string>{"B"});
  EXPECT_EQ(cache.coverage.epochs.at("A"), 5u);
  for (const char* kind : {"habit", "policy", "entry", "timer", "overrides"}) {
    // A's own record is found by uuid and the records it owns by parent, so both are searched.
    EXPECT_TRUE(std::none_of(cache.records->begin(), cache.records->end(), [&](const auto& e) {
      return e.first.first == kind && (e.second.uuid == "A" || e.second.parent_uuid == "A");
    })) << kind;
  }
  // A note outlives a habit that is merely unlisted, whereas the tombstone test above shows it
  // purged with a deleted one.
  EXPECT_TRUE(cache.records->contains(TextPair{"note", "n"}));
  EXPECT_TRUE(cache.records->contains(TextPair{"settings", "s"}));
  EXPECT_TRUE(cache.records->contains(TextPair{"policy", "pb"}));
  EXPECT_FALSE(cache.cells->contains(TextPair{"A", "2026-01-01"}));
  EXPECT_TRUE(cache.cells->contains(TextPair{"B", "2026-01-01"}));
  // Only B's list of policy ids is left.
  EXPECT_EQ(cache.policy_ids.size(), 1u);

  // A tombstoned habit named by a listing stays out; a repeat is kept once.
  ASSERT_TRUE(reconcile_wellbeing_response(cache, reply({deletion("Z")})).ok());
  apply_catalogue_listing(cache, {"Z", "B", "B"});
  EXPECT_EQ(cache.order, std::vector<std::string>{"B"});

  // An empty listing is not ignored: it means that no habit is listed, and everything kept per
  // habit goes.
  apply_catalogue_listing(cache, {});
  EXPECT_TRUE(cache.order.empty());
  EXPECT_TRUE(cache.cells->empty());
  EXPECT_TRUE(cache.periods->empty());
  EXPECT_TRUE(cache.policy_ids.empty());
  // The first two listings still named B, so only the empty one invalidated it.
  EXPECT_EQ(cache.coverage.epochs.at("B"), 1u);
}

TEST(WellbeingReconcile, WindowRepliesMustAnswerTheirWindow) {
  WellbeingWindowRequest request;
  request.from_date = "2026-01-01";
  request.to_date = "2026-02-01";
  // A is asked for twice; the check compares sets, so the repeat makes no difference.
  request.habit_uuids = {"A", "B", "A"};
  // A reply page that is in scope. It covers only B, which also shows that a page may answer for
  // fewer habits than were asked.
  auto page = [] {
    WindowPageMeta p;
    p.from_date = "2026-01-01";
    p.to_date = "2026-02-01";
    p.habit_uuids = {"B"};
    p.complete = true;
    return p;
  };
  struct Case {
    const char* name;
    std::function<void(WellbeingResponse&)> change;
    bool in_scope;
  };
  // Each row makes one change to the good reply, so that change alone decides the result. The
  // dates around the edges show a half-open window: 2026-01-31 is in, 2026-02-01 is out.
  const std::vector<Case> cases = {
      {"as asked", [](WellbeingResponse&) {}, true},
      {"no page", [](WellbeingResponse& r) { r.meta.windows.clear(); }, false},
      {"two pages", [&](WellbeingResponse& r) { r.meta.windows.push_back(page()); }, false},
      {"page index 1", [](WellbeingResponse& r) { r.meta.windows[0].index = 1; }, false},
      {"another window", [](WellbeingResponse& r) { r.meta.windows[0].to_date = "2026-01-31"; }, false},
      {"a habit not asked", [](WellbeingResponse& r) { r.meta.windows[0].habit_uuids.push_back("C"); }, false},
      {"complete with a next cursor", [](WellbeingResponse& r) { r.meta.windows[0].next_cursor = "n"; }, false},
      {"incomplete with a next cursor",
       [](WellbeingResponse& r) {
         // More pages to come is a normal answer; a cursor contradicts the page only when it
         // claims to be complete.
         r.meta.windows[0].complete = false;
         r.meta.windows[0].next_cursor = "n";
       },
       true},
      {"a cell on the last day", [](WellbeingResponse& r) { r.cells.push_back(cell_of("A", "2026-01-31")); }, true},
      {"a cell on to_date", [](WellbeingResponse& r) { r.cells.push_back(cell_of("A", "2026-02-01")); }, false},
      {"a cell before from_date", [](WellbeingResponse& r) { r.cells.push_back(cell_of("A", "2025-12-31")); }, false},
      {"a cell of another habit", [](WellbeingResponse& r) { r.cells.push_back(cell_of("C", "2026-01-05")); }, false},
      {"a period outside is not looked at", [](WellbeingResponse& r) { r.periods.push_back(period_of("C", "2027-01-01")); }, true},
  };
  for (const Case& c : cases) {
    WellbeingResponse response = reply();
    // The page has to be added before the change runs, because the changes edit the first window
    // in place.
    response.meta.windows.push_back(page());
    c.change(response);
    EXPECT_EQ(window_response_in_scope(request, response), c.in_scope) << c.name;
  }
}

// The invariants every merge keeps.
void expect_invariants(const WellbeingCache& cache, const std::string& where) {
  const TextSet& dead = cache.deleted_habits;
  std::set<std::string> seen;
  for (const std::string& uuid : cache.order) {
    EXPECT_FALSE(dead.contains(uuid)) << where;
    EXPECT_TRUE(seen.insert(uuid).second) << where << ": " << uuid << " twice in order";
  }
  for (const auto& [key, record] : *cache.records) {
    // The deletion record of a dead habit is meant to stay, so it is left out of the check on
    // parents.
    if (record.kind != "habit_deletion") {
      EXPECT_FALSE(dead.contains(record.parent_uuid)) << where;
    }
    if (record.kind == "habit") {
      EXPECT_FALSE(dead.contains(record.uuid)) << where;
    }
  }
  for (const auto* map : {cache.cells.get(), cache.periods.get()}) {
    for (const auto& [key, cell] : *map) EXPECT_FALSE(dead.contains(key.first)) << where;
  }
  for (const auto& [habit_uuid, ids] : cache.policy_ids) EXPECT_FALSE(dead.contains(habit_uuid)) << where;
  // Ranges must be non-empty, sorted and separated by a gap. 01-10 to 01-12 followed by 01-12 to
  // 01-15 would fail the strict comparison: they touch and should be a single range.
  for (const auto& [habit_uuid, ranges] : cache.coverage.ranges) {
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_LT(ranges[i].first, ranges[i].second) << where;
      if (i > 0) {
        EXPECT_LT(ranges[i - 1].second, ranges[i].first) << where << ": ranges touch or overlap";
      }
    }
  }
}

TEST(WellbeingReconcile, SeededReplySequencesKeepTheInvariants) {
  for (std::uint32_t seed = 1; seed <= 25; ++seed) {
    // Each sequence has its own generator seeded by its number, so the seed and step in a message
    // are enough to find a failing case again with the same standard library.
    std::mt19937 rng(seed);
    // Gives 0 to n - 1, so `pick(6) == 0` holds about once in six draws.
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const std::vector<std::string> habits = {"A", "B", "C", "D", "E", "F"};
    auto any_habit = [&] { return habits[pick(static_cast<int>(habits.size()))]; };
    // Days run from 10 to 29. They always have two digits, so comparing the dates as text gives
    // calendar order.
    auto any_date = [&] { return "2026-01-" + std::to_string(10 + pick(20)); };
    WellbeingCache cache;
    InvalidationFlags flags;
    for (int step = 0; step < 30; ++step) {
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      WellbeingResponse r = reply();
      for (int i = pick(6); i > 0; --i) {
        const std::string h = any_habit();
        switch (pick(6)) {
          // Versions run from 0 to 4, so stale, equal and unversioned records all turn up.
          case 0: r.records.push_back(habit(h, pick(5), pick(6) == 0)); break;
          case 1: r.records.push_back(deletion(h)); break;
          // The habit is part of the policy's uuid, so a policy keeps its parent, and two ids per
          // habit make the same key come back often.
          case 2: r.records.push_back(policy("p" + h + std::to_string(pick(2)), h, pick(5))); break;
          // Five entry ids are shared by all habits, so a later record can move an entry from one
          // habit to another, even from a dead one to a live one.
          case 3: r.records.push_back(record_of("entry", "e" + std::to_string(pick(5)), pick(5), h)); break;
          case 4: r.records.push_back(record_of("settings", "s", pick(5), "", kSettingsBody)); break;
          default: r.records.push_back(record_of("note", "n" + std::to_string(pick(5)), pick(5), h)); break;
        }
      }
      for (int i = pick(6); i > 0; --i) r.cells.push_back(cell_of(any_habit(), any_date()));
      for (int i = pick(3); i > 0; --i) r.periods.push_back(period_of(any_habit(), any_date()));
      // Usually this gets the reply refused. If it falls on the first step, the empty cache adopts
      // "other" and the replies of the default generation are refused from then on.
      if (pick(8) == 0) r.generation = "other";
      const WellbeingCache clone = clone_wellbeing_cache(cache);
      const std::string before = text(cache);
      const bool merged = reconcile_wellbeing_response(cache, r).ok();
      // Checked whether or not the merge went through, since a clone must not notice either
      // outcome.
      EXPECT_EQ(text(clone), before) << where << ": a clone changed with the merge";
      if (!merged) {
        EXPECT_EQ(text(cache), before) << where;
      }
      // Loaded windows and invalidations in between, as the controller does.
      std::string from = any_date(), to = any_date();
      // The two dates can also be equal; such an empty window must leave no empty range behind, as
      // the invariants would catch it.
      if (from > to) std::swap(from, to);
      coverage_mark_loaded(cache.coverage.ranges, {any_habit(), any_habit()}, from, to);
      if (pick(3) == 0) {
        Invalidation inv;
        inv.sections = {pick(2) ? "windows" : "habits"};
        // The dates are left unsorted on purpose, so empty and reversed ranges reach the
        // invalidation as well.
        inv.ranges.push_back(EntryRange{any_habit(), any_date(), any_date()});
        apply_invalidations(cache, flags, {inv});
      }
      // The three names may repeat or belong to deleted habits, which the listing has to filter
      // out.
      if (pick(10) == 0) apply_catalogue_listing(cache, {any_habit(), any_habit(), any_habit()});
      expect_invariants(cache, where);
    }
  }
}

TEST(WellbeingInvalidations, SectionsRangesAndFlags) {
  auto cache_of = [] {
    WellbeingCache cache = two_habits();
    // Replaces the range from two_habits. The cells made there lie in 2026, outside the ranges
    // tested here, so they widen nothing.
    cache.coverage.ranges["A"] = {{"2024-05-01", "2024-06-01"}};
    cache.coverage.ranges["B"] = {{"2024-05-01", "2024-06-01"}};
    // A cell whose period of 05-06 to 05-13 reaches beyond its own day on both sides; a range that
    // meets it must grow to that period.
    Cell weekly = cell_of("A", "2024-05-08");
    weekly.period_start = "2024-05-06";
    weekly.period_end = "2024-05-13";
    // Only the end of its period is set, and it matches the end of the range tested, so this cell
    // must not widen anything.
    Cell open = cell_of("A", "2024-05-20");
    open.period_end = "2024-05-21";
    CellMap& cells = unique_map(cache.cells);
    cells.insert_or_assign(TextPair{"A", "2024-05-08"}, weekly);
    cells.insert_or_assign(TextPair{"A", "2024-05-20"}, open);
    return cache;
  };
  using Ranges = std::vector<DateRange>;
  struct Case {
    const char* name;
    std::vector<Invalidation> list;
    Ranges a;             // A's ranges after
    Ranges b;             // B's ranges after
    std::uint64_t a_epoch;
    std::uint64_t b_epoch;
    bool dirty;
    InvalidationFlags flags;
  };
  const Ranges kWhole = {{"2024-05-01", "2024-06-01"}};
  // The outcome when no reload flag applies: only `cache_changed` is set, and `coverage_planned`
  // is cleared.
  const InvalidationFlags kChanged{false, false, false, false, true};
  auto inv = [](std::vector<std::string> sections, std::vector<EntryRange> ranges = {},
                std::vector<std::string> habit_uuids = {}) {
    return Invalidation{std::move(sections), std::move(ranges), std::move(habit_uuids)};
  };
  // Invalidating 05-08 to 05-09 meets the weekly cell, becomes 05-06 to 05-13 and cuts A's May
  // into 05-01 to 05-06 and 05-13 to 06-01. The plain range 05-10 to 05-20 meets no cell: 05-08
  // lies before it and 05-20 is its excluded end. The epoch rises once per range, so two ranges
  // give 2, and an empty range still counts as one.
  const std::vector<Case> cases = {
      {"nothing", {}, kWhole, kWhole, 0, 0, false, kChanged},
      {"windows of every habit", {inv({"windows"})}, {}, {}, 1, 1, false, kChanged},
      {"reflections of a range", {inv({"reflections"}, {{"A", "2024-05-08", "2024-05-09"}})}, kWhole, kWhole, 0, 0, false,
       {false, false, true, false, true}},
      {"affirmations", {inv({"affirmations"})}, kWhole, kWhole, 0, 0, false, {false, true, false, false, true}},
      {"habits named", {inv({"habits"}, {}, {"B"})}, kWhole, {}, 0, 1, true, kChanged},
      {"settings named", {inv({"settings"}, {}, {"B"})}, kWhole, {}, 0, 1, true, {true, false, false, false, true}},
      {"timers named", {inv({"timers"}, {}, {"B"})}, kWhole, {}, 0, 1, false, kChanged},
      {"an unknown section", {inv({"unknown"}, {}, {"B"})}, kWhole, kWhole, 0, 0, false, kChanged},
      {"a range widened to its cell's period", {inv({"windows"}, {{"A", "2024-05-08", "2024-05-09"}})},
       {{"2024-05-01", "2024-05-06"}, {"2024-05-13", "2024-06-01"}}, kWhole, 1, 0, false, kChanged},
      {"an empty period start moves nothing", {inv({"windows"}, {{"A", "2024-05-20", "2024-05-21"}})},
       {{"2024-05-01", "2024-05-20"}, {"2024-05-21", "2024-06-01"}}, kWhole, 1, 0, false, kChanged},
      {"a plain range", {inv({"statistics"}, {{"A", "2024-05-10", "2024-05-20"}})},
       {{"2024-05-01", "2024-05-10"}, {"2024-05-20", "2024-06-01"}}, kWhole, 1, 0, false, kChanged},
      {"two ranges of one habit", {inv({"windows"}, {{"A", "2024-05-14", "2024-05-15"}, {"A", "2024-05-25", "2024-05-26"}})},
       {{"2024-05-01", "2024-05-14"}, {"2024-05-15", "2024-05-25"}, {"2024-05-26", "2024-06-01"}}, kWhole, 2, 0, false,
       kChanged},
      {"an empty range raises the epoch only", {inv({"windows"}, {{"A", "2024-05-10", "2024-05-10"}})}, kWhole, kWhole, 1, 0,
       false, kChanged},
      {"a named habit without a range of its own", {inv({"windows"}, {{"A", "2024-05-10", "2024-05-11"}}, {"B"})},
       {{"2024-05-01", "2024-05-10"}, {"2024-05-11", "2024-06-01"}}, {}, 1, 1, false, kChanged},
  };
  for (const Case& c : cases) {
    WellbeingCache cache = cache_of();
    // Starts with `coverage_planned` set and `cache_changed` clear, the reverse of what is
    // expected, so each row shows that both were written.
    InvalidationFlags flags{false, false, false, true, false};
    const std::vector<Invalidation> list = c.list;
    apply_invalidations(cache, flags, list);
    EXPECT_EQ(list, c.list) << c.name << ": the caller's list changed";
    // A habit without an entry reads as having no ranges, so the rows need not tell a missing list
    // from an empty one.
    auto ranges_of = [&](const std::string& h) {
      auto it = cache.coverage.ranges.find(h);
      return it == cache.coverage.ranges.end() ? Ranges{} : it->second;
    };
    // A habit that was never invalidated may have no epoch entry and reads as 0.
    auto epoch_of = [&](const std::string& h) {
      auto it = cache.coverage.epochs.find(h);
      return it == cache.coverage.epochs.end() ? 0 : it->second;
    };
    EXPECT_EQ(ranges_of("A"), c.a) << c.name;
    EXPECT_EQ(ranges_of("B"), c.b) << c.name;
    EXPECT_EQ(epoch_of("A"), c.a_epoch) << c.name;
    EXPECT_EQ(epoch_of("B"), c.b_epoch) << c.name;
    EXPECT_EQ(cache.coverage.catalogue_dirty, c.dirty) << c.name;
    EXPECT_EQ(flags, c.flags) << c.name;
  }
  // A range of a habit without ranges leaves no list behind when empty.
  WellbeingCache cache = cache_of();
  InvalidationFlags flags;
  // Q is not in the cache at all; being named by a range is enough to raise its epoch.
  apply_invalidations(cache, flags, {inv({"windows"}, {{"Q", "2024-05-10", "2024-05-10"}})});
  EXPECT_FALSE(cache.coverage.ranges.contains("Q"));
  EXPECT_EQ(cache.coverage.epochs.at("Q"), 1u);
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing::store
