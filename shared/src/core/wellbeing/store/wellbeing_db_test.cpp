// The wellbeing database file: where it lives, its modes, its schema and the
// migration of the oldest layout, the row upsert, the reads and the habit
// detail cache, with the sqlite3 and sha256sum programs as oracles; a writer
// killed inside its transaction; a load, a save and detail writes at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <tuple>
#include <thread>

#include "core/wellbeing/store/tests/store_test_support.hpp"
#include "core/wellbeing/store/wellbeing_snapshot.hpp"

// POSIX leaves this declaration to the program. The kill test copies the list so that its child
// inherits the environment with two variables added.
extern char** environ;

namespace daxo_app_shared::wellbeing::store {
namespace {

namespace fs = std::filesystem;
using testing::env_of;
using testing::sqlite_cli;

// Permission bits of `path`, or 0 when it cannot be read, so a missing file fails a comparison
// with 0600 or 0700. The mask keeps the set-id and sticky bits, and a stray one of those fails the
// comparison too.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A document of row key to payload text.
std::string document_of(const std::vector<std::pair<std::string, std::string>>& rows) {
  // Members keep the order given, which lets a test hand rows over unsorted. The size is above 1
  // once a member follows the brace, so the first gets no comma and an empty list gives "{}".
  std::string out = "{";
  for (const auto& [key, payload] : rows) {
    if (out.size() > 1) out += ",";
    json::write_json_string(out, key);
    out += ":";
    json::write_json_string(out, payload);
  }
  return out + "}";
}

TEST(WellbeingDatabase, PathFollowsTheDataHomeRule) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string account;
    std::string expected;  // the folder before "/tovracal-rust", or the failure kind
  };
  // An XDG_DATA_HOME that is relative or empty counts as unset and HOME takes over, but HOME has
  // to be absolute as well. The row with no environment and a blank account expects "storage",
  // which fixes the order of the checks: the data home comes before the account.
  const std::vector<Case> cases = {
      {{{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/ann"}}, "u", "/x/data"},
      {{{"XDG_DATA_HOME", "relative/data"}, {"HOME", "/home/ann"}}, "u", "/home/ann/.local/share"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/ann"}}, "u", "/home/ann/.local/share"},
      {{{"HOME", "/home/ann"}}, "u", "/home/ann/.local/share"},
      {{{"XDG_DATA_HOME", "relative"}, {"HOME", ""}}, "u", "storage"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "home/ann"}}, "u", "storage"},
      {{}, "u", "storage"},
      {{}, "  ", "storage"},
      {{{"HOME", "/home/ann"}}, "  ", "account"},
      {{{"HOME", "/home/ann"}}, "\u3000\t", "account"},
      {{{"HOME", "/home/ann"}}, "", "account"},
  };
  for (const Case& c : cases) {
    auto path = wellbeing_database_path(c.account, env_of(c.env));
    // `expected` has two uses: these two words are compared with the error message, and anything
    // else is taken as a folder.
    if (c.expected == "storage" || c.expected == "account") {
      ASSERT_FALSE(path.ok()) << c.expected;
      EXPECT_EQ(path.error().message(), c.expected);
    } else {
      ASSERT_TRUE(path.ok()) << path.error().message();
      EXPECT_EQ(fs::path(*path).parent_path().string(), c.expected + "/tovracal-rust/wellbeing");
    }
  }
  // The digest is taken over the untrimmed identifier, as sha256sum takes it.
  const auto env = env_of({{"HOME", "/h"}});
  for (std::string account : {"4a5b1c2d-0000-4000-8000-00000000000a", " 4a5b1c2d-0000-4000-8000-00000000000a "}) {
    // `printf %s` adds no newline, which would change the digest. sha256sum prints the file name
    // after the 64 hex digits, so only those are kept.
    const std::string hex = testing::shell("printf %s " + testing::quoted(account) + " | sha256sum").substr(0, 64);
    EXPECT_EQ(*wellbeing_database_path(account, env), "/h/.local/share/tovracal-rust/wellbeing/" + hex + ".sqlite3");
  }
  EXPECT_NE(*wellbeing_database_path(" a", env), *wellbeing_database_path("a", env));
}

TEST(WellbeingDatabase, OpenMakesPrivateFolderAndFilesInWalMode) {
  testing::StoreHome home;
  const std::string path = home.path_of("account");
  const std::string folder = fs::path(path).parent_path().string();
  {
    auto db = wellbeing_db_open(path);
    ASSERT_TRUE(db.ok()) << db.error().message();
    // The write makes SQLite create the -wal and -shm files. Their modes have to be read inside
    // this block, because closing the last connection normally removes both.
    ASSERT_TRUE(wellbeing_snapshot_upsert_rows(*db, "today", "g", document_of({{"meta", "{}"}})).ok());
    EXPECT_EQ(mode_of(folder), 0700u);
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode_of(path + suffix), 0600u) << suffix;
  }
  // Write-ahead logging is recorded in the database file itself, so a separate program opening it
  // later sees the mode too. Other journal modes would read back as the default here.
  EXPECT_EQ(sqlite_cli(path, "PRAGMA journal_mode;"), "wal\n");
  EXPECT_EQ(sqlite_cli(path, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;"),
            "detail_snapshot\nsnapshot\n");

  // Wider modes left by something else are narrowed on the next open; the
  // content stays.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  {
    auto db = wellbeing_db_open(path);
    ASSERT_TRUE(db.ok());
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(path), 0600u);
  }
  EXPECT_EQ(sqlite_cli(path, "SELECT view,generation,CAST(payload AS TEXT) FROM snapshot;"),
            "collection:today/meta|g|{}\n");

  // A path whose folder cannot be made fails the open and leaves nothing.
  const std::string blocked = (home.dir.path() / "file").string();
  // A regular file stands where a parent folder is needed, so making the folder fails whatever
  // rights the test runs with.
  std::ofstream(blocked) << "x";
  EXPECT_FALSE(wellbeing_db_open(blocked + "/wellbeing/a.sqlite3").ok());
  // The length 8 keeps the NUL inside the string. Read as a C string the path would end at
  // "/tmp/a" and name a different file, so the open has to refuse it.
  EXPECT_FALSE(wellbeing_db_open(std::string("/tmp/a\0b", 8)).ok());
}

TEST(WellbeingDatabase, OldestLayoutMigratesToOneLegacyRow) {
  testing::StoreHome home;
  const std::string path = home.path_of("account");
  fs::create_directories(fs::path(path).parent_path());
  sqlite_cli(path,
             "CREATE TABLE snapshot (generation TEXT NOT NULL, payload BLOB NOT NULL);"
             "INSERT INTO snapshot VALUES ('g1', CAST('a' AS BLOB)), ('g2', CAST('b' AS BLOB)), "
             "('g3', CAST('c' AS BLOB));");
  ASSERT_TRUE(wellbeing_db_open(path).ok());
  // The aggregate folds the table into one line, so "legacy|1" says that the three old rows became
  // a single one. Which of the three was kept is not checked.
  EXPECT_EQ(sqlite_cli(path, "SELECT view, count(*) FROM snapshot;"), "legacy|1\n");
  EXPECT_EQ(sqlite_cli(path, "SELECT count(*) FROM sqlite_master WHERE name='snapshot_legacy';"), "0\n");
  // Each line of table_info starts with the column's index and name. The first 7 characters
  // therefore show that `view` is now the first column.
  EXPECT_EQ(sqlite_cli(path, "PRAGMA table_info(snapshot);").substr(0, 7), "0|view|");
  // Opening a current file again changes nothing.
  const std::string before = sqlite_cli(path, "SELECT * FROM snapshot; SELECT sql FROM sqlite_master;");
  ASSERT_TRUE(wellbeing_db_open(path).ok());
  // Comparing the rows together with the schema text also catches a second open that rebuilds the
  // table with the same content.
  EXPECT_EQ(sqlite_cli(path, "SELECT * FROM snapshot; SELECT sql FROM sqlite_master;"), before);

  // Without `payload` the migration fails, the open fails, the old table
  // stays as it was, and the next open tries again.
  const std::string broken = home.path_of("other");
  sqlite_cli(broken, "CREATE TABLE snapshot (generation TEXT NOT NULL); INSERT INTO snapshot VALUES ('g1');");
  EXPECT_FALSE(wellbeing_db_open(broken).ok());
  // The column is listed as index, name, type, not-null flag, default and key flag. This is the
  // layout created above, still under the name `snapshot`, so a half-done migration would show
  // here.
  EXPECT_EQ(sqlite_cli(broken, "SELECT * FROM snapshot; PRAGMA table_info(snapshot);"),
            "g1\n0|generation|TEXT|1||0\n");
  EXPECT_FALSE(wellbeing_db_open(broken).ok());
}

TEST(WellbeingDatabase, UpsertReplacesOneViewAndSkipsUnchangedRows) {
  testing::StoreHome home;
  const std::string path = home.path_of("account");
  auto db = wellbeing_db_open(path);
  ASSERT_TRUE(db.ok());
  // Rows the upsert must leave alone: the plain name "today", which lacks the "collection:today/"
  // prefix, the legacy row and a row of another view.
  sqlite_cli(path,
             "INSERT INTO snapshot VALUES ('today','g0',CAST('old' AS BLOB)),('legacy','g0',CAST('old' AS BLOB)),"
             "('collection:week/meta','g0',CAST('w' AS BLOB));");
  const std::string first = document_of({{"meta", "{\"m\":1}"}, {"cells/h/2026-01", "[1]"}, {"records/habit/h", "[2]"}});
  ASSERT_TRUE(wellbeing_snapshot_upsert_rows(*db, "today", "g1", first).ok());
  // The counter covers rows inserted, updated or deleted through this connection since it was
  // opened. Changes made by the sqlite3 program are not in it, so the differences below come from
  // the upserts alone.
  const int after_first = sqlite3_total_changes(db->get());
  ASSERT_TRUE(wellbeing_snapshot_upsert_rows(*db, "today", "g1", first).ok());
  EXPECT_EQ(sqlite3_total_changes(db->get()), after_first) << "an unchanged save rewrote rows";

  // One changed row and one dropped key: exactly those change.
  const std::string second = document_of({{"meta", "{\"m\":2}"}, {"cells/h/2026-01", "[1]"}});
  ASSERT_TRUE(wellbeing_snapshot_upsert_rows(*db, "today", "g1", second).ok());
  // The update of `meta` counts 1 and the deletion of `records/habit/h` counts 1. The cell row has
  // the same generation and payload as before and adds nothing.
  EXPECT_EQ(sqlite3_total_changes(db->get()), after_first + 2);
  EXPECT_EQ(sqlite_cli(path, "SELECT view,generation,CAST(payload AS TEXT) FROM snapshot ORDER BY view;"),
            "collection:today/cells/h/2026-01|g1|[1]\n"
            "collection:today/meta|g1|{\"m\":2}\n"
            "collection:week/meta|g0|w\n"
            "legacy|g0|old\n"
            "today|g0|old\n");
  // The payload arrives as JSON text but has to be stored as a blob, since the reads refuse a
  // payload of type text.
  EXPECT_EQ(sqlite_cli(path, "SELECT typeof(payload) FROM snapshot WHERE view='collection:today/meta';"), "blob\n");

  // Refusals: empty texts before any transaction, a malformed document
  // inside SQLite; nothing of the view changes.
  const std::string rows_before = sqlite_cli(path, "SELECT * FROM snapshot ORDER BY view;");
  const int changes = sqlite3_total_changes(db->get());
  EXPECT_FALSE(wellbeing_snapshot_upsert_rows(*db, "", "g1", second).ok());
  EXPECT_FALSE(wellbeing_snapshot_upsert_rows(*db, "today", "", second).ok());
  EXPECT_FALSE(wellbeing_snapshot_upsert_rows(*db, "today", "g1", "").ok());
  // Autocommit is on exactly when no transaction is open. One left open would keep its locks and
  // make the next BEGIN on this connection fail.
  EXPECT_TRUE(sqlite3_get_autocommit(db->get()));
  EXPECT_FALSE(wellbeing_snapshot_upsert_rows(*db, "today", "g2", "{\"meta\":").ok());
  EXPECT_TRUE(sqlite3_get_autocommit(db->get())) << "the failed transaction was left open";
  EXPECT_EQ(sqlite3_total_changes(db->get()), changes);
  EXPECT_EQ(sqlite_cli(path, "SELECT * FROM snapshot ORDER BY view;"), rows_before);
}

TEST(WellbeingDatabase, ReadsByPrefixAndBySingleRow) {
  testing::StoreHome home;
  const std::string path = home.path_of("account");
  auto db = wellbeing_db_open(path);
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(wellbeing_snapshot_upsert_rows(
                  *db, "week", "g",
                  document_of({{"records/habit/a", "[]"}, {"periods/a/2026-01", "[]"}, {"meta", "{}"},
                               {"cells/b/2026-01", "[]"}, {"cells/a/2026-02", "[]"}}))
                  .ok());
  // The document above lists its keys unsorted, so the order checked here comes from the read and
  // not from the insertion. The keys come back without the "collection:week/" prefix.
  auto rows = wellbeing_snapshot_prefix_rows(*db, "collection:week/");
  ASSERT_TRUE(rows.ok());
  std::vector<std::string> keys;
  for (const auto& row : *rows) keys.push_back(row.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"cells/a/2026-02", "cells/b/2026-01", "meta", "periods/a/2026-01",
                                            "records/habit/a"}));

  struct SingleCase {
    std::string rows;
    std::optional<std::string> payload;
  };
  // The view's own row wins over "legacy", "legacy" stands in when there is none, and a row of
  // another view is never taken: with only "month" stored, asking for "week" gives nothing.
  for (const SingleCase& c : std::vector<SingleCase>{
           {"('week','g','w'),('legacy','g','l')", "w"}, {"('legacy','g','l')", "l"}, {"('month','g','m')", std::nullopt}}) {
    // The plain rows of the case before have to go first, or the "legacy" row of the second case
    // would answer the third, which expects none.
    sqlite_cli(path, "DELETE FROM snapshot WHERE view NOT LIKE 'collection:%'; INSERT INTO snapshot VALUES " +
                         c.rows + ";");
    // The literals were stored as text, which the strict read refuses, so they are turned into
    // blobs before the read.
    sqlite_cli(path, "UPDATE snapshot SET payload=CAST(payload AS BLOB);");
    auto row = wellbeing_snapshot_single_row(*db, "week");
    ASSERT_TRUE(row.ok()) << row.error().message();
    EXPECT_EQ(row->has_value() ? std::optional<std::string>((*row)->payload) : std::nullopt, c.payload) << c.rows;
  }
  // Strict columns: a payload stored as text is a read error.
  sqlite_cli(path, "DELETE FROM snapshot WHERE view NOT LIKE 'collection:%'; INSERT INTO snapshot VALUES ('week','g','t');");
  EXPECT_FALSE(wellbeing_snapshot_single_row(*db, "week").ok());
  // A generation stored as a blob, or as text that is not UTF-8.
  for (const char* value : {"x'41'", "CAST(x'ff' AS TEXT)"}) {
    // x'41' holds the valid letter A but has type blob, and a TEXT column does not convert blobs.
    // The cast value has type text but an invalid byte. One such row fails the read of the whole
    // view, though its other four rows are sound.
    sqlite_cli(path, std::string("UPDATE snapshot SET generation=") + value + " WHERE view='collection:week/meta';");
    EXPECT_FALSE(wellbeing_snapshot_prefix_rows(*db, "collection:week/").ok()) << value;
  }
}

TEST(WellbeingDatabase, DetailCacheKeepsTheNewest128Insertions) {
  testing::StoreHome home;
  auto db = wellbeing_db_open(home.path_of("account"));
  ASSERT_TRUE(db.ok());
  // The keys k0 to k128 are 129 insertions, one above the limit, so writing k128 drops k0, the row
  // with the lowest rowid. Rewriting k1 after k100 adds no row and does not move it back in the
  // queue.
  for (int i = 0; i < 129; ++i) {
    ASSERT_TRUE(wellbeing_detail_write(*db, "k" + std::to_string(i), "g", "p" + std::to_string(i)).ok());
    if (i == 100) {  // keeps k1's rowid
      ASSERT_TRUE(wellbeing_detail_write(*db, "k1", "g", "again").ok());
    }
  }
  EXPECT_EQ(*wellbeing_detail_read(*db, "k0", "g"), std::nullopt);
  EXPECT_EQ(*wellbeing_detail_read(*db, "k1", "g"), "again");
  EXPECT_EQ(*wellbeing_detail_read(*db, "k128", "g"), "p128");
  EXPECT_EQ(*wellbeing_detail_read(*db, "k128", "other"), std::nullopt);
  // The next key pushes out k1 although it was rewritten later.
  ASSERT_TRUE(wellbeing_detail_write(*db, "k129", "g", "p").ok());
  EXPECT_EQ(*wellbeing_detail_read(*db, "k1", "g"), std::nullopt);
  EXPECT_EQ(sqlite_cli(home.path_of("account"), "SELECT count(*), typeof(payload) FROM detail_snapshot;"), "128|blob\n");
  // Each triple has one empty text, in turn the key, the generation and the payload, so each of
  // the three checks is needed for the test to pass.
  for (auto [key, generation, payload] : {std::tuple{"", "g", "p"}, {"k", "", "p"}, {"k", "g", ""}}) {
    EXPECT_FALSE(wellbeing_detail_write(*db, key, generation, payload).ok());
  }
}

// The child of the kill test: stops inside the upsert's transaction after
// the named step, tells the parent on fd 3 and waits to be killed.
TEST(WellbeingDatabaseKillChild, PauseInsideUpsert) {
  // Both variables are set only by the parent test. In an ordinary run of the whole program this
  // test skips itself instead of pausing forever.
  const char* path = std::getenv("WELLBEING_STORE_KILL_PATH");
  const char* step = std::getenv("WELLBEING_STORE_KILL_STEP");
  if (!path || !step) GTEST_SKIP() << "run by WellbeingDatabase.KilledWriterLeavesTheOldViewWhole only";
  auto db = wellbeing_db_open(path);
  ASSERT_TRUE(db.ok());
  const std::string wanted = step;
  // The hook runs right after the named statement and inside its transaction, so blocking here
  // holds the connection with uncommitted changes.
  set_wellbeing_upsert_hook([&](std::string_view at) {
    if (at != wanted) return;
    const char byte = 'x';
    // The byte goes out only once the statement has run, so a parent that has read it knows the
    // kill will land inside the transaction.
    if (::write(3, &byte, 1) != 1) std::abort();
    while (true) ::pause();
  });
  // Generation, record and cell all differ from what the parent stored. Any part of this save that
  // survived the kill would therefore make the loaded view unequal to the old one.
  WellbeingCache cache = testing::cache_with("g2", {testing::record_of("habit", "b")}, {testing::cell_of("b", "2026-03-01")});
  (void)wellbeing_snapshot_upsert_rows(*db, "today", "g2", *wellbeing_snapshot_document(cache));
  ADD_FAILURE() << "the upsert came back although the hook holds it";
}

TEST(WellbeingDatabase, KilledWriterLeavesTheOldViewWhole) {
  // The two stops leave different unfinished states: after "delete" the old rows are gone and
  // nothing replaces them, after "insert" the new rows are written but not committed.
  for (const char* step : {"delete", "insert"}) {
    testing::StoreHome home;
    const std::string path = home.path_of("account");
    const WellbeingCache old_cache =
        testing::cache_with("g1", {testing::record_of("habit", "a")}, {testing::cell_of("a", "2026-01-01")});
    ASSERT_TRUE(wellbeing_snapshot_write(path, "today", old_cache).ok());

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child finds the pipe's write end under the fixed number 3, so that number need not be
    // passed to it.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    std::vector<std::string> vars = {std::string("WELLBEING_STORE_KILL_PATH=") + path,
                                     std::string("WELLBEING_STORE_KILL_STEP=") + step};
    // The array holds bare pointers into `environ` and `vars`. `vars` is complete before the
    // pointers are taken and must neither change nor go away until the spawn is done. The closing
    // null marks the end of the list.
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    // The child is this same test program started afresh, with the filter picking the one test
    // that pauses. The texts are named strings because argv needs writable characters.
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=WellbeingDatabaseKillChild.PauseInsideUpsert";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char byte = 0;
    // This read blocks until the child reports. The parent's own write end is closed before it,
    // since an open one would keep the end of file from ever arriving.
    const ssize_t got = ::read(fds[0], &byte, 1);  // EOF when the child died first
    ::close(fds[0]);
    // SIGKILL cannot be caught, so the child gets no chance to roll back or close the database.
    // Kill and wait come before the check of `got`, so a child that failed early is reaped too;
    // until then it remains as a zombie and the kill still succeeds.
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(got, 1) << "the child ended before reaching " << step;
    EXPECT_TRUE(WIFSIGNALED(status));

    // The first open after the kill has to recover the log, where changes without a commit record
    // do not count.
    EXPECT_EQ(sqlite_cli(path, "PRAGMA integrity_check;"), "ok\n");
    auto loaded = wellbeing_snapshot_load_now("account", "today", home.env);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    ASSERT_TRUE(loaded->cache.has_value());
    // Comparing the whole cache catches lost rows as well as rows of the new save.
    EXPECT_EQ(*loaded->cache, old_cache) << step;
  }
}

TEST(WellbeingDatabase, LoadSaveAndDetailWritesRunTogether) {
  testing::StoreHome home;
  const std::string path = home.path_of("account");
  testing::RandomCaches random(7);
  const WellbeingCache first = random.cache();
  // A view is stored before the threads start, so the loader can treat finding none as a failure.
  ASSERT_TRUE(wellbeing_snapshot_write(path, "today", first).ok());
  const WellbeingCache second = random.cache();
  constexpr int kRounds = 30;
  std::vector<std::string> failures;
  std::mutex failures_lock;
  // Three threads report here, so the list is guarded. It is read without the lock only after all
  // of them are joined.
  auto fail = [&](std::string what) {
    std::lock_guard g(failures_lock);
    failures.push_back(std::move(what));
  };
  std::thread saver([&] {
    for (int i = 0; i < kRounds; ++i) {
      // Round 0 saves `second` over the stored `first` and the rounds then alternate, so each save
      // replaces the view by the other one.
      if (!wellbeing_snapshot_save_now("account", "today", i % 2 ? first : second, home.env).ok()) fail("save");
    }
  });
  std::thread loader([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto loaded = wellbeing_snapshot_load_now("account", "today", home.env);
      if (!loaded.ok() || !loaded->cache) {
        // Each load has to match one save completely. Rows taken from both would equal neither
        // cache, which is how a read that is not isolated from the saver shows.
        fail("load");
      } else if (!(*loaded->cache == first) && !(*loaded->cache == second)) {
        fail("a mixed view");
      }
    }
  });
  std::thread detail([&] {
    for (int i = 0; i < kRounds; ++i) {
      // A new connection each round adds the schema step of the open to the contention and keeps
      // each connection on the thread that made it.
      auto db = wellbeing_db_open(path);
      if (!db.ok() || !wellbeing_detail_write(*db, "k" + std::to_string(i), "g", "p").ok()) fail("detail");
    }
  });
  saver.join();
  loader.join();
  detail.join();
  // The message is built only when the check fails, so `front()` is not reached on an empty list.
  EXPECT_TRUE(failures.empty()) << failures.front();
  // The 30 keys are distinct and below the limit of 128, so none is trimmed and a lost write would
  // lower the count.
  EXPECT_EQ(sqlite_cli(path, "PRAGMA integrity_check; SELECT count(*) FROM detail_snapshot;"), "ok\n30\n");
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing::store
