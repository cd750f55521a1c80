/*
 * Checks the window cache end to end through its read and write, on a database in a temporary home
 * that is new for each test. The fixture derives the account's path from that home, and one key
 * for May 2024 serves most tests. Rows go in through the cache's own write or, for payloads it
 * would not produce, straight through the store's detail write; both come back through the same
 * window read. Since a failed cache write is silent, a write is proved only by reading it back.
 */
#include "pages/habit_detail/habit_detail_snapshot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/wellbeing/store/wellbeing_cache.hpp"
#include "core/wellbeing/store/wellbeing_db.hpp"
#include "standin/temp_dir.hpp"

namespace daxo_app_shared::habit_detail {
namespace {

namespace wb = wellbeing;
namespace st = wellbeing::store;

constexpr const char* kHabit = "0b8e7c51-2d33-4f7e-9a61-5c4d3b2a1908";
constexpr const char* kAccount = "6f1c2d3e-4a5b-4c6d-8e7f-901234567890";

// Fills a cell with values that are hard to store exactly: quotes inside texts, JSON held as text,
// the largest 16-bit number, a negative version and a time beyond 32 bits. A codec that escapes
// badly or narrows a number then fails the equality check of the round trip.
wb::Cell cell_of(std::string date, std::string habit = kHabit) {
  wb::Cell c;
  c.habit_uuid = std::move(habit);
  c.date = std::move(date);
  c.state = "done";
  c.value = "2.5";
  c.goal = R"({"comparator":">=","value":"2"})";
  c.unit = "km \"outdoors\"";
  c.flags = 65535;
  c.progress = 0.1 + 0.2;  // not a short decimal: written to read back exactly
  c.version = -3;
  c.policy_uuid = "5d0e0d52-8a0e-4b6a-a1d2-0e5f6a7b8c9d";
  c.next_boundary_ms = 1717200000000;
  c.answer_kind = "quantity";
  return c;
}

class HabitDetailSnapshot : public ::testing::Test {
 protected:
  // The lookup holds its own copy of the home path and answers for HOME only, so no other variable
  // of the machine can steer where the database goes.
  ServiceEnvironment environment() const {
    return [home = dir.path().string()](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "HOME") return home;
      return std::nullopt;
    };
  }
  // The defaults are the window of may_key, so read("g1") finds what was written under that key.
  auto read(std::string_view generation, std::string_view from = "2024-05-01", std::string_view to = "2024-06-01") {
    return habit_detail_cache_read(environment(), kAccount, generation, kHabit, from, to);
  }
  // Puts `payload` under the May key as the store would.
  void put_raw(std::string_view payload, std::string_view generation = "g1") {
    // Goes past the payload writer, so the read's own checks meet text that writer would not make.
    // A failed ASSERT leaves only this helper; the calling test runs on.
    auto path = st::wellbeing_database_path(kAccount, environment());
    ASSERT_TRUE(path);
    auto db = st::wellbeing_db_open(*path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(st::wellbeing_detail_write(*db, may_key, generation, payload).ok());
  }
  daxo::standin::TempDir dir;
  const std::string may_key = habit_detail_snapshot_key(kHabit, "2024-05-01", "2024-06-01");
};

TEST_F(HabitDetailSnapshot, RoundTripsUnderItsGenerationOnly) {
  EXPECT_EQ(may_key, std::string(kHabit) + ":2024-05-01:2024-06-01");
  HabitDetailData data;
  data.cells["2024-05-01"] = cell_of("2024-05-01");
  data.cells["2024-05-31"] = cell_of("2024-05-31");
  // NaN is not equal even to itself, so this cell cannot be compared whole below; only its
  // progress is checked.
  data.cells["2024-05-31"].progress = std::nan("");
  // The largest unsigned 64-bit value: a reader that went through a double or a signed integer
  // would lose it.
  data.epoch = 18446744073709551615u;
  data.valid_until_ms = -5;
  data.from_cache = true;  // not stored
  habit_detail_cache_write(environment(), kAccount, may_key, "g1", data);

  auto back = read("g1");
  ASSERT_TRUE(back) << back.error();
  ASSERT_TRUE(*back);
  // The first star opens the outcome and the second the optional inside it, so both are asserted
  // before this line.
  const HabitDetailData& got = **back;
  EXPECT_TRUE(got.from_cache);
  EXPECT_FALSE(got.retryable);
  EXPECT_EQ(got.epoch, data.epoch);
  EXPECT_EQ(got.valid_until_ms, -5);
  EXPECT_EQ(got.cells.at("2024-05-01"), data.cells.at("2024-05-01"));
  EXPECT_FALSE(got.cells.at("2024-05-31").progress) << "a non-finite progress is stored as none";

  // The payload: the store's cell codec byte for byte, in date order.
  std::string cells;
  st::write_cell_json(cells, data.cells.at("2024-05-01"));
  // The 24 counts the 23 characters up to the colon after the first date and the comma after its
  // cell, so the compared part ends just before the second date.
  EXPECT_EQ(habit_detail_payload(data).substr(0, 24 + cells.size()), "{\"cells\":{\"2024-05-01\":" + cells + ",");
  EXPECT_TRUE(habit_detail_payload(data).ends_with(",\"cells_error\":null,\"epoch\":18446744073709551615,"
                                                   "\"valid_until_ms\":-5}"));

  auto other = read("g2");
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other) << "another generation sees nothing";
  auto other_window = read("g1", "2024-06-01", "2024-07-01");
  ASSERT_TRUE(other_window);
  EXPECT_FALSE(*other_window);

  // No cells, no epoch: reads back empty.
  habit_detail_cache_write(environment(), kAccount, may_key, "g3", HabitDetailData{});
  auto empty = read("g3");
  ASSERT_TRUE(empty && *empty);
  EXPECT_TRUE((*empty)->cells.empty());
  EXPECT_FALSE((*empty)->epoch);
  // An empty generation or key writes nothing.
  habit_detail_cache_write(environment(), kAccount, may_key, "", data);
  habit_detail_cache_write(environment(), kAccount, "", "g4", data);
  // The write with the empty generation carried this same key, so finding the g3 row shows that it
  // was not replaced.
  auto still = read("g3");
  ASSERT_TRUE(still && *still);
  // A blank account fails before any file.
  EXPECT_EQ(habit_detail_cache_read(environment(), " ", "g1", kHabit, "2024-05-01", "2024-06-01").error(), "account");
}

// A store SQLite cannot read: the detail read sets it aside and misses on the
// new one, where the next write is kept.
TEST_F(HabitDetailSnapshot, AnUnreadableStoreIsSetAsideAndMisses) {
  HabitDetailData data;
  data.cells["2024-05-01"] = cell_of("2024-05-01");
  habit_detail_cache_write(environment(), kAccount, may_key, "g1", data);
  const std::string path = *st::wellbeing_database_path(kAccount, environment());
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the read opens the file. The 4096 letters replace the whole file, its SQLite header included.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
  auto missed = read("g1");
  // The old row went away with the file, and the read reports that as a plain miss, not as
  // "storage".
  ASSERT_TRUE(missed) << missed.error();
  EXPECT_FALSE(*missed);
  EXPECT_TRUE(std::filesystem::exists(path + ".unreadable"));
  habit_detail_cache_write(environment(), kAccount, may_key, "g1", data);
  auto back = read("g1");
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->cells.at("2024-05-01"), data.cells.at("2024-05-01"));
}

TEST_F(HabitDetailSnapshot, RowsThatBreakTheWindowReadAsStorage) {
  std::string good;
  st::write_cell_json(good, cell_of("2024-05-10"));
  // The key date and the cell are passed apart, so a case can file a cell under a date it does not
  // carry. The two closing braces end the cells object and the payload.
  const auto cells_of = [](const char* date, wb::Cell cell) {
    std::string c;
    st::write_cell_json(c, cell);
    return std::string("{\"cells\":{\"") + date + "\":" + c + "}}";
  };
  // One cell and epoch 4 with no expiry stored read as "1 0 4". The cases at the edges pin the
  // half-open window: a cell of 2024-05-31 is accepted, one of 2024-06-01 is not.
  const struct {
    const char* name;
    std::string payload;
    std::string outcome;  // "storage", or the cells, valid_until and epoch read
  } cases[] = {
      {"minimal", "{\"cells\":{}}", "0 0 none"},
      {"nulls", "{\"cells\":{},\"cells_error\":null,\"epoch\":null,\"valid_until_ms\":7}", "0 7 none"},
      {"unknown key ignored", "{\"cells\":{\"2024-05-10\":" + good + "},\"later\":[1],\"epoch\":4}", "1 0 4"},
      {"no cells", "{\"epoch\":1}", "storage"},
      {"cells twice", "{\"cells\":{},\"cells\":{}}", "storage"},
      {"text after", "{\"cells\":{}} x", "storage"},
      {"not JSON", "cells", "storage"},
      {"a stored error", "{\"cells\":{},\"cells_error\":\"connection\"}", "storage"},
      {"negative epoch", "{\"cells\":{},\"epoch\":-1}", "storage"},
      {"dated to_date", cells_of("2024-06-01", cell_of("2024-06-01")), "storage"},
      {"before from_date", cells_of("2024-04-30", cell_of("2024-04-30")), "storage"},
      {"under another date", cells_of("2024-05-11", cell_of("2024-05-10")), "storage"},
      {"another habit", cells_of("2024-05-10", cell_of("2024-05-10", "9a9b9c9d-0000-4000-8000-000000000001")), "storage"},
      {"last day", cells_of("2024-05-31", cell_of("2024-05-31")), "1 0 none"},
  };
  for (const auto& c : cases) {
    // Each round rewrites the same key and generation, so the read below sees this round's
    // payload.
    put_raw(c.payload);
    auto got = read("g1");
    std::string outcome;
    if (!got) {
      outcome = got.error();
    } else if (!*got) {
      // No case expects this word, so a row that was not found cannot pass for one that was
      // refused.
      outcome = "missing";
    } else {
      const HabitDetailData& d = **got;
      outcome = std::to_string(d.cells.size()) + " " + std::to_string(d.valid_until_ms) + " " +
                (d.epoch ? std::to_string(*d.epoch) : "none");
    }
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
}

TEST_F(HabitDetailSnapshot, KeepsTheNewest128KeysByFirstInsertion) {
  HabitDetailData data;
  // The window ends are not dates; that does no harm here because rows without cells have nothing
  // to check against the window. Adding 1000 gives names of equal length, k1000 to k1128.
  const auto key_of = [](int i) { return habit_detail_snapshot_key(kHabit, "2024-01-01", "k" + std::to_string(1000 + i)); };
  for (int i = 0; i < 128; ++i) habit_detail_cache_write(environment(), kAccount, key_of(i), "g", data);
  // Rewriting the oldest key keeps its place in the age order.
  habit_detail_cache_write(environment(), kAccount, key_of(0), "g", data);
  // This is the 129th distinct key, so one row must go. Had the rewrite above renewed key 0, key 1
  // would be the oldest and would go instead.
  habit_detail_cache_write(environment(), kAccount, key_of(128), "g", data);
  const auto present = [&](int i) {
    // A failed read counts as absent, so a true answer needs a row that was found and read.
    auto got = habit_detail_cache_read(environment(), kAccount, "g", kHabit, "2024-01-01", "k" + std::to_string(1000 + i));
    return got && got->has_value();
  };
  EXPECT_FALSE(present(0)) << "the first inserted key goes, rewritten or not";
  EXPECT_TRUE(present(1));
  EXPECT_TRUE(present(128));
}

// The store's view saves and the detail writes on one file from two threads:
// both connections wait for each other instead of failing.
TEST_F(HabitDetailSnapshot, DetailWritesBesideTheStoresSaves) {
  auto path = st::wellbeing_database_path(kAccount, environment());
  ASSERT_TRUE(path);
  std::atomic<int> store_failures = 0;
  std::thread store([&] {
    for (int i = 0; i < 60; ++i) {
      // Opens anew in each round, so opening the database, and not only writing to it, runs beside
      // the other thread's work.
      auto db = st::wellbeing_db_open(*path);
      // The meta member is text that itself holds JSON, hence the doubled escapes. The inner text
      // is what comes back as the row's payload, {"n":59} after the last round.
      if (!db || !st::wellbeing_snapshot_upsert_rows(*db, "today", "g", "{\"meta\":\"{\\\"n\\\":" + std::to_string(i) + "}\"}").ok())
        ++store_failures;
    }
  });
  HabitDetailData data;
  data.cells["2024-05-10"] = cell_of("2024-05-10");
  for (int i = 0; i < 60; ++i) {
    // Marks each write with its round: if the last write were dropped, a lower number than 59
    // would be read back.
    data.valid_until_ms = i;
    habit_detail_cache_write(environment(), kAccount, may_key, "g1", data);
  }
  // The counter and the final rows are settled only once the thread has ended, so the checks wait
  // for it.
  store.join();
  EXPECT_EQ(store_failures.load(), 0);
  auto back = read("g1");
  ASSERT_TRUE(back && *back) << (back ? "missing" : back.error());
  EXPECT_EQ((*back)->valid_until_ms, 59);
  auto db = st::wellbeing_db_open(*path);
  ASSERT_TRUE(db);
  auto rows = st::wellbeing_snapshot_prefix_rows(*db, "collection:today/");
  ASSERT_TRUE(rows);
  // Sixty saves of the same member leave one row, replaced each time.
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].payload, "{\"n\":59}");
}

}  // namespace
}  // namespace daxo_app_shared::habit_detail
