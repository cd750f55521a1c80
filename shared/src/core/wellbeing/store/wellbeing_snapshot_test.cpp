// A view's stored rows: how a cache splits into rows and is joined again, the
// rows that make a load fail, the older envelope, and the load and save jobs
// on blocking threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "core/wellbeing/store/tests/store_test_support.hpp"
#include "core/wellbeing/store/wellbeing_snapshot.hpp"
#include "quorrel_async/runtime.hpp"

namespace daxo_app_shared::wellbeing::store {
namespace {

namespace fs = std::filesystem;
using testing::cache_with;
using testing::cell_of;
using testing::record_of;
using testing::sqlite_cli;

std::string keys_of(const std::string& path, const std::string& view = "today") {
  return sqlite_cli(path, "SELECT substr(view," + std::to_string(13 + view.size()) +
                              ") FROM snapshot WHERE view LIKE 'collection:" + view + "/%' ORDER BY view;");
}

std::string row_of(const std::string& path, const std::string& key) {
  return sqlite_cli(path, "SELECT CAST(payload AS TEXT) FROM snapshot WHERE view='collection:today/" + key + "';");
}

daxo::Result<StoreOutcome> load(const testing::StoreHome& home, const std::string& view = "today") {
  return wellbeing_snapshot_load_now("account", view, home.env);
}

// The kind of a failed load ("storage", "account"), "none" for nothing
// stored, "cache" for a loaded cache.
std::string verdict(const daxo::Result<StoreOutcome>& outcome) {
  if (!outcome.ok()) return std::string(outcome.error().message());
  return outcome->cache ? "cache" : "none";
}

TEST(WellbeingSnapshot, CacheSplitsIntoMetaRecordAndMonthRows) {
  testing::StoreHome home;
  const std::string path = home.path_of("account");
  WellbeingCache cache = cache_with("g1");
  ASSERT_TRUE(wellbeing_snapshot_write(path, "today", cache).ok());
  EXPECT_EQ(keys_of(path), "meta\n");
  const std::string meta = row_of(path, "meta");
  EXPECT_NE(meta.find("\"cells\":[]"), std::string::npos);
  EXPECT_NE(meta.find("\"periods\":[]"), std::string::npos);
  EXPECT_NE(meta.find("\"records\":[]"), std::string::npos);

  // One more record: exactly one more row; the meta row is not rewritten.
  const std::string meta_rowid = sqlite_cli(path, "SELECT rowid FROM snapshot WHERE view='collection:today/meta';");
  unique_map(cache.records).insert_or_assign(TextPair{"habit", "a"}, record_of("habit", "a"));
  sqlite_cli(path, "CREATE TRIGGER watch AFTER UPDATE ON snapshot BEGIN SELECT RAISE(ABORT, 'rewritten') "
                   "WHERE old.view='collection:today/meta'; END;");
  ASSERT_TRUE(wellbeing_snapshot_write(path, "today", cache).ok());
  sqlite_cli(path, "DROP TRIGGER watch;");
  EXPECT_EQ(keys_of(path), "meta\nrecords/habit/a\n");
  EXPECT_EQ(sqlite_cli(path, "SELECT rowid FROM snapshot WHERE view='collection:today/meta';"), meta_rowid);

  // Cells of one habit and month share a row in key order; the next month
  // and another habit get rows of their own.
  CellMap& cells = unique_map(cache.cells);
  for (const auto& [habit, date] : {std::pair{"a", "2026-01-20"}, {"a", "2026-01-03"}, {"a", "2026-02-01"}, {"b", "2026-01-03"}}) {
    cells.insert_or_assign(TextPair{habit, date}, cell_of(habit, date));
  }
  Cell period = cell_of("a", "2026-01-05");
  period.period_start = "2026-01-05";
  unique_map(cache.periods).insert_or_assign(TextPair{"a", "2026-01-05"}, period);
  ASSERT_TRUE(wellbeing_snapshot_write(path, "today", cache).ok());
  EXPECT_EQ(keys_of(path), "cells/a/2026-01\ncells/a/2026-02\ncells/b/2026-01\nmeta\nperiods/a/2026-01\nrecords/habit/a\n");
  const std::string january = row_of(path, "cells/a/2026-01");
  EXPECT_EQ(january.rfind("[[[\"a\",\"2026-01-03\"],", 0), 0u);
  EXPECT_NE(january.find("],[[\"a\",\"2026-01-20\"],"), std::string::npos);

  // A record gone: its row goes.
  unique_map(cache.records).clear();
  ASSERT_TRUE(wellbeing_snapshot_write(path, "today", cache).ok());
  EXPECT_EQ(keys_of(path), "cells/a/2026-01\ncells/a/2026-02\ncells/b/2026-01\nmeta\nperiods/a/2026-01\n");
  auto loaded = load(home);
  ASSERT_TRUE(loaded.ok() && loaded->cache);
  EXPECT_EQ(*loaded->cache, cache);

  // A cell key of six bytes, or one cut inside a character, fails the write
  // and leaves the stored rows alone.
  const std::string before = sqlite_cli(path, "SELECT * FROM snapshot ORDER BY view;");
  for (const char* date : {"2026-1", "2026-0\xC3\xA9"}) {
    WellbeingCache bad = clone_wellbeing_cache(cache);
    unique_map(bad.cells).insert_or_assign(TextPair{"a", date}, cell_of("a", date));
    auto written = wellbeing_snapshot_write(path, "today", bad);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message(), "storage");
  }
  // A date whose eighth byte begins a character is fine.
  WellbeingCache multibyte = clone_wellbeing_cache(cache);
  unique_map(multibyte.cells).insert_or_assign(TextPair{"c", "2026-01\xC3\xA9"}, cell_of("c", "2026-01\xC3\xA9"));
  EXPECT_TRUE(wellbeing_snapshot_document(multibyte).ok());
  EXPECT_EQ(sqlite_cli(path, "SELECT * FROM snapshot ORDER BY view;"), before);
}

TEST(WellbeingSnapshot, SavesInTurnOfLargeAndSmallCachesEachStoreTheirOwnRows) {
  // A save writes its document over the storage of the one before: a
  // smaller document after a larger one, and a save of another view in
  // between, leave nothing of the earlier text behind.
  testing::StoreHome home;
  const std::string path = home.path_of("account");
  std::vector<Cell> many;
  for (int day = 1; day <= 28; ++day) {
    char date[16];
    std::snprintf(date, sizeof date, "2026-01-%02d", day);
    many.push_back(cell_of("a", date));
  }
  const WellbeingCache large = cache_with("g1", {record_of("habit", "a")}, many);
  const WellbeingCache small = cache_with("g2", {}, {cell_of("a", "2026-01-02")});
  for (const WellbeingCache* cache : {&large, &small, &large, &small}) {
    ASSERT_TRUE(wellbeing_snapshot_write(path, "today", *cache).ok());
    ASSERT_TRUE(wellbeing_snapshot_write(path, "week", *cache == large ? small : large).ok());
    for (const auto& [view, expected] : {std::pair{"today", cache}, {"week", *cache == large ? &small : &large}}) {
      auto loaded = load(home, view);
      ASSERT_TRUE(loaded.ok() && loaded->cache) << view;
      EXPECT_EQ(*loaded->cache, *expected) << view;
    }
  }
}

TEST(WellbeingSnapshot, ASaveAfterOthersChangedTheRowsStoresTheWholeCache) {
  // A save after a small change hands the store only the changed rows, so
  // rows changed under it since the last save (another writer, a file made
  // anew, a save that failed) must not survive it: the view stored after it
  // is the cache, whatever happened in between.
  struct Case {
    const char* name;
    std::string sql;  // run between the two saves; empty: the file goes
    bool fail_first = false;  // the first save of the changed cache fails once
  };
  const std::string row = "view='collection:today/cells/b/2026-01'";
  const std::vector<Case> cases = {
      {"a row deleted", "DELETE FROM snapshot WHERE " + row + ";"},
      {"a row rewritten at the same size",
       "UPDATE snapshot SET payload=CAST(replace(CAST(payload AS TEXT),'success','failure') AS BLOB) WHERE " + row + ";"},
      {"a row under another generation", "UPDATE snapshot SET generation='g0' WHERE " + row + ";"},
      {"a row stored as text", "UPDATE snapshot SET payload=CAST(payload AS TEXT) WHERE " + row + ";"},
      {"the file made anew", ""},
      {"a failed save", "", true},
  };
  for (const Case& c : cases) {
    testing::StoreHome home;
    const std::string path = home.path_of("account");
    WellbeingCache cache = cache_with("g1", {record_of("habit", "a"), record_of("habit", "b")},
                                      {cell_of("a", "2026-01-02"), cell_of("b", "2026-01-03")});
    ASSERT_TRUE(wellbeing_snapshot_write(path, "today", cache).ok()) << c.name;
    cache = clone_wellbeing_cache(cache);
    unique_map(cache.cells).at(TextPair{"a", "2026-01-02"}).state = "failed";
    if (c.fail_first) {
      sqlite_cli(path, "CREATE TRIGGER refuse AFTER UPDATE ON snapshot BEGIN SELECT RAISE(ABORT, 'refused'); END;");
      ASSERT_FALSE(wellbeing_snapshot_write(path, "today", cache).ok());
      sqlite_cli(path, "DROP TRIGGER refuse;");
    } else if (c.sql.empty()) {
      for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
    } else {
      sqlite_cli(path, c.sql);
    }
    ASSERT_TRUE(wellbeing_snapshot_write(path, "today", cache).ok()) << c.name;
    EXPECT_EQ(keys_of(path), "cells/a/2026-01\ncells/b/2026-01\nmeta\nrecords/habit/a\nrecords/habit/b\n") << c.name;
    auto loaded = load(home);
    ASSERT_TRUE(loaded.ok() && loaded->cache) << c.name << ": " << verdict(loaded);
    EXPECT_EQ(*loaded->cache, cache) << c.name;
  }
}

TEST(WellbeingSnapshot, LoadRefusesInconsistentRowsAndReadsTheOlderEnvelope) {
  const std::string meta_g = R"({"generation":"g","receipt":"","sync_cursor":"","server_now_ms":0,"from_date":"","to_date":"","catalogue_cursor":"","catalogue_complete":false,"order":[],"records":[],"cells":[],"periods":[],"deleted_habits":[],"policy_ids":{}})";
  const std::string record_pair =
      R"([[["habit","a"],{"kind":"habit","uuid":"a","version":1,"revision":"","deleted":false,"parent_uuid":"","date":"","body":{}}]])";
  auto meta_with = [&](const std::string& from, const std::string& to) {
    std::string text = meta_g;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  auto envelope = [&](const std::string& version, const std::string& view, const std::string& generation) {
    return "{\"version\":" + version + ",\"view\":\"" + view + "\",\"cache\":" +
           meta_with("\"generation\":\"g\"", "\"generation\":\"" + generation + "\"") + "}";
  };
  struct Row {
    std::string view;
    std::string generation;
    std::string payload;
  };
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"nothing stored", {}, "none"},
      {"meta and records", {{"collection:today/meta", "g", meta_g}, {"collection:today/records/habit/a", "g", record_pair}}, "cache"},
      {"meta generation differs from its column", {{"collection:today/meta", "h", meta_g}}, "storage"},
      {"meta generation differs, a single row exists too",
       {{"collection:today/meta", "h", meta_g}, {"today", "g", envelope("1", "today", "g")}}, "storage"},
      {"meta generation repeated", {{"collection:today/meta", "g", meta_g.substr(0, meta_g.size() - 1) + ",\"generation\":\"g\"}"}}, "storage"},
      {"meta as an array", {{"collection:today/meta", "g", "[" + meta_g + "]"}}, "storage"},
      {"a record row of an older generation after meta",
       {{"collection:today/meta", "g", meta_g}, {"collection:today/records/habit/a", "f", record_pair}}, "storage"},
      {"a cells row of an older generation before meta",
       {{"collection:today/cells/a/2026-01", "f", "[]"}, {"collection:today/meta", "g", meta_g}}, "storage"},
      {"an unknown row key", {{"collection:today/meta", "g", meta_g}, {"collection:today/notes/a", "g", "[]"}}, "storage"},
      {"an empty field name", {{"collection:today/meta", "g", meta_g}, {"collection:today//a", "g", "[]"}}, "storage"},
      {"a cells row holding an object", {{"collection:today/meta", "g", meta_g}, {"collection:today/cells/a/2026-01", "g", "{}"}}, "storage"},
      {"a cells row with trailing text", {{"collection:today/meta", "g", meta_g}, {"collection:today/cells/a/2026-01", "g", "[] x"}}, "storage"},
      {"rows without meta", {{"collection:today/records/habit/a", "g", record_pair}}, "storage"},
      {"meta with a non-array records member",
       {{"collection:today/meta", "g", meta_with("\"records\":[]", "\"records\":{}")}, {"collection:today/records/habit/a", "g", record_pair}},
       "storage"},
      {"meta nested 127 deep passes",
       {{"collection:today/meta", "g", meta_with("\"order\":[]", "\"x\":" + std::string(126, '[') + std::string(126, ']') + ",\"order\":[]")}},
       "cache"},
      {"meta nested 128 deep fails",
       {{"collection:today/meta", "g", meta_with("\"order\":[]", "\"x\":" + std::string(127, '[') + std::string(127, ']') + ",\"order\":[]")}},
       "storage"},
      {"rows of another view only", {{"collection:week/meta", "g", meta_g}}, "none"},
      {"envelope of version 2", {{"today", "g", envelope("2", "today", "g")}}, "none"},
      {"envelope of version 256", {{"today", "g", envelope("256", "today", "g")}}, "storage"},
      {"envelope of another view", {{"today", "g", envelope("1", "week", "g")}}, "none"},
      {"envelope of another generation", {{"today", "g", envelope("1", "today", "h")}}, "none"},
      {"envelope without view", {{"today", "g", "{\"version\":1,\"cache\":" + meta_g + "}"}}, "storage"},
      {"envelope that is no JSON", {{"today", "g", "{\"version\":1,"}}, "storage"},
      {"envelope with trailing text", {{"today", "g", envelope("1", "today", "g") + "!"}}, "storage"},
      {"envelope in array form", {{"today", "g", "[1,\"today\"," + meta_g + "]"}}, "cache"},
      {"legacy envelope of this view", {{"legacy", "g", envelope("1", "today", "g")}}, "cache"},
      {"the view's own envelope before legacy",
       {{"legacy", "g", envelope("1", "today", "g")}, {"today", "g", envelope("2", "today", "g")}}, "none"},
      {"rows of the current form hide the envelope",
       {{"collection:today/meta", "h", meta_g}, {"legacy", "g", envelope("1", "today", "g")}}, "storage"},
  };
  for (const Case& c : cases) {
    testing::StoreHome home;
    const std::string path = home.path_of("account");
    ASSERT_TRUE(wellbeing_db_open(path).ok());
    for (const Row& row : c.rows) {
      std::string hex;
      for (unsigned char ch : row.payload) {
        static const char* kHex = "0123456789abcdef";
        hex.push_back(kHex[ch >> 4]);
        hex.push_back(kHex[ch & 15]);
      }
      sqlite_cli(path, "INSERT INTO snapshot VALUES ('" + row.view + "','" + row.generation + "',x'" + hex + "');");
    }
    auto loaded = load(home);
    EXPECT_EQ(verdict(loaded), c.expected) << c.name;
  }
}

// The bytes of a file ("" when there is none).
std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Overwrites the snapshot table's root page with bytes that are no page:
// the header and the schema still read, every read of a view's payloads
// meets "database disk image is malformed".
void damage_snapshot_table(const std::string& path) {
  const int page = std::stoi(sqlite_cli(path, "SELECT rootpage FROM sqlite_master WHERE name='snapshot';"));
  const int size = std::stoi(sqlite_cli(path, "PRAGMA page_size;"));
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(page - 1) * size);
  file << std::string(static_cast<std::size_t>(size), '\xa5');
}

// Makes the whole file text that is no database, and leaves a journal of
// junk beside it.
void overwrite_with_text(const std::string& path) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
  std::ofstream(path + "-wal", std::ios::binary | std::ios::trunc) << "junk";
}

TEST(WellbeingSnapshot, AStoreSqliteCannotReadIsSetAsideAndFilledAgain) {
  const struct {
    const char* name;
    std::function<void(const std::string&)> damage;
    const char* oracle;  // what the sqlite3 program says of the damaged file
  } cases[] = {
      {"a malformed table", damage_snapshot_table, "malformed"},
      {"a file that is no database", overwrite_with_text, "not a database"},
  };
  const WellbeingCache cache = cache_with("g1", {record_of("habit", "a")}, {cell_of("a", "2026-01-01")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::StoreHome home;
    const std::string path = home.path_of("account");
    ASSERT_TRUE(wellbeing_snapshot_write(path, "today", cache).ok());
    c.damage(path);
    EXPECT_NE(sqlite_cli(path, "SELECT count(payload) FROM snapshot;").find(c.oracle), std::string::npos);
    const std::string damaged = bytes_of(path);

    // The load that meets it sets the file aside, kept as it was, and reads
    // the new, empty store: nothing stored, and it says so once.
    auto loaded = load(home);
    ASSERT_EQ(verdict(loaded), "none");
    EXPECT_TRUE(loaded->set_aside);
    EXPECT_EQ(bytes_of(path + ".unreadable"), damaged);
    EXPECT_FALSE(fs::exists(path + "-wal"));
    EXPECT_EQ(sqlite_cli(path, "PRAGMA integrity_check;"), "ok\n");
    EXPECT_EQ(keys_of(path), "");
    auto again = load(home);
    ASSERT_EQ(verdict(again), "none");
    EXPECT_FALSE(again->set_aside);

    // The view written again loads whole.
    ASSERT_TRUE(wellbeing_snapshot_write(path, "today", cache).ok());
    auto filled = load(home);
    ASSERT_EQ(verdict(filled), "cache");
    EXPECT_EQ(*filled->cache, cache);
    EXPECT_FALSE(filled->set_aside);
  }

  // A save that meets a damaged store sets it aside and writes every row on
  // the new one, though it had written them before.
  testing::StoreHome home;
  const std::string path = home.path_of("account");
  ASSERT_TRUE(wellbeing_snapshot_write(path, "today", cache).ok());
  damage_snapshot_table(path);
  ASSERT_TRUE(wellbeing_snapshot_write(path, "today", cache).ok());
  EXPECT_TRUE(fs::exists(path + ".unreadable"));
  auto loaded = load(home);
  ASSERT_EQ(verdict(loaded), "cache");
  EXPECT_EQ(*loaded->cache, cache);
  EXPECT_FALSE(loaded->set_aside);
}

// Two connections of the process meet the same damaged file: the one that
// finds it unreadable after the other set it aside and made a new store does
// not set the new store aside too, and the damaged file stays the one kept.
TEST(WellbeingSnapshot, AStoreSetAsideByAnotherConnectionIsNotSetAsideAgain) {
  testing::StoreHome home;
  const std::string path = home.path_of("account");
  ASSERT_TRUE(wellbeing_snapshot_write(path, "today", cache_with("g1", {record_of("habit", "a")})).ok());
  damage_snapshot_table(path);
  const std::string damaged = bytes_of(path);
  int calls = 0;
  bool moved = true;
  const daxo::Status run = wellbeing_db_run(
      path,
      [&](WellbeingDb& db) -> daxo::Status {
        if (++calls == 1) {
          // The other connection, meanwhile: sets the file aside and stores
          // a view on a new one.
          wellbeing_db_set_aside(path);
          EXPECT_TRUE(wellbeing_snapshot_write(path, "week", cache_with("g2")).ok());
        }
        auto rows = wellbeing_snapshot_prefix_rows(db, "collection:today/");
        return rows ? daxo::ok_status() : daxo::Status(rows.error());
      },
      &moved);
  EXPECT_TRUE(run.ok()) << run.error().to_string();
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(moved);
  EXPECT_EQ(bytes_of(path + ".unreadable"), damaged);
  EXPECT_EQ(keys_of(path, "week"), "meta\n");
}

TEST(WellbeingSnapshot, OtherLoadFailuresSetNothingAside) {
  // A folder where the file should be: SQLite cannot open it, which is no
  // verdict on a content.
  testing::StoreHome folder;
  const std::string folder_path = folder.path_of("account");
  fs::create_directories(folder_path);
  EXPECT_EQ(verdict(load(folder)), "storage");
  EXPECT_TRUE(fs::is_directory(folder_path));
  EXPECT_FALSE(fs::exists(folder_path + ".unreadable"));

  // Rows SQLite reads but the cache does not: the view fails to load and the
  // file stays as it is (the next save replaces the rows).
  testing::StoreHome rows;
  const std::string path = rows.path_of("account");
  ASSERT_TRUE(wellbeing_db_open(path).ok());
  sqlite_cli(path, "INSERT INTO snapshot VALUES ('collection:today/meta','g',x'5b5d');");
  const std::string stored = keys_of(path);
  EXPECT_EQ(verdict(load(rows)), "storage");
  EXPECT_FALSE(fs::exists(path + ".unreadable"));
  EXPECT_EQ(keys_of(path), stored);
}

TEST(WellbeingSnapshot, JoinedRowsPutMetaEntriesFirstThenRowsInKeyOrder) {
  testing::StoreHome home;
  const std::string path = home.path_of("account");
  ASSERT_TRUE(wellbeing_db_open(path).ok());
  auto pair = [](const std::string& date, const std::string& state) {
    std::string out;
    Cell cell = cell_of("a", date, state);
    write_cell_pair_json(out, TextPair{"a", date}, cell);
    return out;
  };
  // The same key in the meta row and in two rows: the last in join order
  // (the row whose key sorts last) wins.
  WellbeingCache meta = cache_with("g");
  unique_map(meta.cells).insert_or_assign(TextPair{"a", "2026-01-01"}, cell_of("a", "2026-01-01", "from meta"));
  const std::string meta_text = wellbeing_cache_to_json(meta);
  auto insert = [&](const std::string& key, const std::string& payload) {
    sqlite_cli(path, "INSERT INTO snapshot VALUES ('collection:today/" + key + "','g',CAST(" + testing::quoted(payload) +
                         " AS BLOB));");
  };
  insert("meta", meta_text);
  insert("cells/a/2026-01", "[" + pair("2026-01-01", "first row") + "," + pair("2026-01-02", "kept") + "]");
  insert("cells/z", "[" + pair("2026-01-01", "last row") + "]");
  auto loaded = load(home);
  ASSERT_TRUE(loaded.ok() && loaded->cache) << verdict(loaded);
  const CellMap& cells = *loaded->cache->cells;
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells.at(TextPair{"a", "2026-01-01"}).state, "last row");
  EXPECT_EQ(cells.at(TextPair{"a", "2026-01-02"}).state, "kept");
}

TEST(WellbeingSnapshot, JobsRunOnBlockingThreadsAndReportTheirKinds) {
  auto runtime = daxo::async::Runtime::create({});
  testing::StoreHome home;
  const std::string path = home.path_of("account");
  std::mutex seen_lock;
  std::set<std::thread::id> env_threads;
  const ServiceEnvironment env = [&](const char* name) {
    {
      std::lock_guard g(seen_lock);
      env_threads.insert(std::this_thread::get_id());
    }
    return home.env(name);
  };

  // A fresh account loads as nothing stored and leaves an empty file.
  auto fresh = daxo::async::block_on(*runtime, wellbeing_snapshot_read("account", "today", env));
  EXPECT_EQ(verdict(fresh), "none");
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(sqlite_cli(path, "SELECT count(*) FROM snapshot;"), "0\n");

  WellbeingCache cache = cache_with("g", {record_of("habit", "a")}, {cell_of("a", "2026-01-01")});
  auto saved = daxo::async::block_on(*runtime, wellbeing_snapshot_save_task("account", "today", cache, env));
  EXPECT_EQ(verdict(saved), "none");
  auto loaded = daxo::async::block_on(*runtime, wellbeing_snapshot_read("account", "today", env));
  ASSERT_EQ(verdict(loaded), "cache");
  EXPECT_EQ(*loaded->cache, cache);
  {
    std::lock_guard g(seen_lock);
    EXPECT_FALSE(env_threads.empty());
    EXPECT_FALSE(env_threads.contains(std::this_thread::get_id())) << "store work ran on the awaiting thread";
  }

  // An empty generation writes nothing, not even a file; a blank account
  // is "account" for a load and for a save of something to write.
  testing::StoreHome other;
  EXPECT_EQ(verdict(wellbeing_snapshot_save_now("account", "today", cache_with(""), other.env)), "none");
  EXPECT_FALSE(fs::exists(other.dir.path() / "data"));
  EXPECT_EQ(verdict(wellbeing_snapshot_save_now(" ", "today", cache_with(""), other.env)), "none");
  EXPECT_EQ(verdict(wellbeing_snapshot_save_now(" ", "today", cache, other.env)), "account");
  EXPECT_EQ(verdict(wellbeing_snapshot_load_now(" ", "today", other.env)), "account");
  EXPECT_EQ(verdict(wellbeing_snapshot_load_now("account", "today", testing::env_of({}))), "storage");
  EXPECT_EQ(verdict(wellbeing_snapshot_save_now("account", "today", cache, testing::env_of({}))), "storage");
  EXPECT_FALSE(fs::exists(other.dir.path() / "data"));
  runtime->shutdown();
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing::store
