// The user metadata record on a real file secure storage in a temporary
// home: the raw load and compact writer, one writer's key beside the
// others', the set-aside of a record that is not an object, storage errors
// kept as errors, the visibility cache and the host's restore port with its
// 30-second memory of a failing account.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/app/user_metadata.hpp"
#include "quorrel_app/native_services/unreadable_record.hpp"
#include "standin/temp_dir.hpp"

namespace daxo_app_shared::host {
namespace {
namespace qc = daxo::quorrel_controller;

struct MetadataFixture : ::testing::Test {
  daxo::standin::TempDir home;
  std::shared_ptr<ns::SecureStorage> storage = storage_at(home.path().string());
  static std::shared_ptr<ns::SecureStorage> storage_at(std::string base) {
    ns::SecureStorageSettings s = ns::SecureStorageSettings::defaults();
    s.base_folder = [base] { return std::optional<std::string>(base); };
    return ns::make_file_secure_storage(s);
  }
  void put(std::string_view account, std::string_view text) {
    ASSERT_TRUE(storage->write(user_metadata_key(account), text).ok());
  }
  std::optional<std::string> get(std::string_view key) {
    auto v = storage->read(key);
    EXPECT_TRUE(v.ok());
    return v.ok() ? *v : std::nullopt;
  }
};

TEST_F(MetadataFixture, WritersKeepOtherKeysExactlyAndWriteCompactInByteOrder) {
  // Unknown members keep their exact text, spaces and all.
  put("acct", R"({"zeta" : [1, 2], "colour_history":["#1F7A8C"], "zeta":[1,2]})");
  ASSERT_TRUE(user_metadata_set_calendar_shown(*storage, "acct", "cal-ü", false).ok());
  ASSERT_TRUE(user_metadata_set_calendar_shown(*storage, "acct", "a\"b", true).ok());
  ASSERT_TRUE(user_metadata_set_calendar_shown(*storage, "acct", "z\n", true).ok());
  // Python: json.dumps(v, sort_keys=True, separators=(",", ":"), ensure_ascii=False).
  EXPECT_EQ(get(user_metadata_key("acct")),
            R"({"calendar_visibility":{"a\"b":true,"cal-ü":false,"z\n":true},"colour_history":["#1F7A8C"],"zeta":[1,2]})");
  // A value of another type is replaced by an object of the toggled calendar.
  put("b", R"({"calendar_visibility":"everything","other":3})");
  ASSERT_TRUE(user_metadata_set_calendar_shown(*storage, "b", "cal-1", false).ok());
  EXPECT_EQ(get(user_metadata_key("b")), R"({"calendar_visibility":{"cal-1":false},"other":3})");
  // No record: exactly the one key.
  ASSERT_TRUE(user_metadata_set_calendar_shown(*storage, "fresh", "cal-1", false).ok());
  EXPECT_EQ(get(user_metadata_key("fresh")), R"({"calendar_visibility":{"cal-1":false}})");
  // Blank accounts read and write nothing.
  EXPECT_EQ(user_metadata_load(*storage, "   ").error().to_string(), "User metadata needs an account");
  EXPECT_FALSE(user_metadata_set_calendar_shown(*storage, "", "x", true).ok());
}

TEST_F(MetadataFixture, ARecordThatIsNotAnObjectIsSetAsideAndStorageErrorsStayErrors) {
  for (const char* bad : {"[]", "  ", "{\"a\":1} trailing", "{\"a\":"}) {
    SCOPED_TRACE(bad);
    put("acct", bad);
    EXPECT_FALSE(user_metadata_load(*storage, "acct").ok());
    // The writer does not fail for good: the old text is kept aside.
    ASSERT_TRUE(user_metadata_set_calendar_shown(*storage, "acct", "cal-1", true).ok());
    EXPECT_EQ(get(user_metadata_key("acct")), R"({"calendar_visibility":{"cal-1":true}})");
    EXPECT_EQ(get(ns::unreadable_record_key(user_metadata_key("acct"))), bad);
  }
  // A storage that cannot be read (its folder is a file: ENOTDIR) is an
  // error, and nothing is written or set aside.
  const std::string blocked = (home.path() / "blocked").string();
  std::ofstream(blocked) << "x";
  std::shared_ptr<ns::SecureStorage> broken = storage_at(blocked);
  EXPECT_FALSE(user_metadata_load(*broken, "acct").ok());
  EXPECT_FALSE(user_metadata_set_calendar_shown(*broken, "acct", "cal-1", true).ok());
}

TEST_F(MetadataFixture, VisibilityCacheAndTheRestorePortsThirtySecondMemory) {
  put("good", R"({"calendar_visibility":{"c1":false,"c2":true}})");
  put("bad", R"({"calendar_visibility":{"c1":"no"}})");
  CalendarVisibility cache;
  auto loaded = user_metadata_set_calendar_visibility(cache, *storage, "good");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(**loaded, (std::map<std::string, bool>{{"c1", false}, {"c2", true}}));
  EXPECT_EQ(cache.owner, "good");
  // Already loaded for this account: nothing read again.
  put("good", "garbage");
  loaded = user_metadata_set_calendar_visibility(cache, *storage, "good");
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(*loaded);
  // A member that is not a boolean fails; the cache keeps its account and map.
  EXPECT_FALSE(user_metadata_set_calendar_visibility(cache, *storage, "bad").ok());
  EXPECT_EQ(cache.owner, "good");
  EXPECT_EQ(cache.shown.size(), 2u);

  // The port: a failing account is reported once and read again only after
  // 30 s of the monotonic clock, or after a save.
  auto memo = std::make_shared<CalendarSelectionRestoreMemo>();
  qc::Instant now{1000, 0};
  int reads = 0;
  const CalendarSelectionRestore restore = make_calendar_selection_restore(
      memo, [&] { ++reads; return storage; }, [&] { return now; });
  zrcore::SessionCredentials session;
  session.user_uuid = "bad";
  CalendarVisibility cell;
  EXPECT_FALSE(restore(cell, session).ok());  // reported
  EXPECT_EQ(reads, 1);
  now = qc::Instant{1029, 999'999'999};
  EXPECT_TRUE(restore(cell, session).ok());  // remembered: not read
  EXPECT_EQ(reads, 1);
  now = qc::Instant{1030, 0};
  auto again = restore(cell, session);  // read again, the same error: not reported again
  EXPECT_TRUE(again.ok() && !*again);
  EXPECT_EQ(reads, 2);
  // Another error text is reported.
  put("bad", R"({"calendar_visibility":[true]})");
  now = qc::Instant{1061, 0};
  EXPECT_FALSE(restore(cell, session).ok());
  // A save forgets the failure: the next update reads at once.
  put("bad", R"({"calendar_visibility":{"c1":true}})");
  calendar_selection_restore_forget(*memo, "bad");
  auto applied = restore(cell, session);
  ASSERT_TRUE(applied.ok() && *applied);
  EXPECT_EQ(**applied, (std::map<std::string, bool>{{"c1", true}}));
  EXPECT_EQ(cell.owner, "bad");
}

}  // namespace
}  // namespace daxo_app_shared::host
