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
  // A selection with a member that is not a boolean does not decode: the
  // save starts it afresh instead of keeping it unreadable.
  put("c", R"({"calendar_visibility":{"old":"no","x":true}})");
  ASSERT_TRUE(user_metadata_set_calendar_shown(*storage, "c", "cal-1", true).ok());
  EXPECT_EQ(get(user_metadata_key("c")), R"({"calendar_visibility":{"cal-1":true}})");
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

TEST_F(MetadataFixture, ColourHistoryNormalisesRemembersAndCaches) {
  struct Norm {
    const char* in;
    std::optional<std::string> out;
  };
  for (const Norm& k : {Norm{" #bedcf5 ", "#BEDCF5"}, Norm{"1a2b3c", "#1A2B3C"}, Norm{"abc", std::nullopt},
                        Norm{"#ABCD", std::nullopt}, Norm{"# 123456", std::nullopt}, Norm{"#12345g", std::nullopt},
                        Norm{"#1234567", std::nullopt}}) {
    EXPECT_EQ(normalise_colour_hex(k.in), k.out) << k.in;
  }
  // A stored list is cleaned on load.
  put("ch-1", R"({"colour_history":["#bedcf5","BEDCF5","#12345"," #0a0b0c ","#BEDCF5","#111111","#222222","#333333"],"x":1})");
  EXPECT_EQ(colour_history_recent(storage.get(), "ch-1"),
            (std::vector<std::string>{"#BEDCF5", "#0A0B0C", "#111111", "#222222"}));
  // Remembering moves a colour to the front and keeps four; other keys stay.
  colour_history_remember(storage.get(), "ch-1", "ch-1", "#111111");
  EXPECT_EQ(colour_history_recent(storage.get(), "ch-1"),
            (std::vector<std::string>{"#111111", "#BEDCF5", "#0A0B0C", "#222222"}));
  colour_history_remember(storage.get(), "ch-1", "ch-1", "#999999");  // a fifth drops the oldest
  EXPECT_EQ(get(user_metadata_key("ch-1")), R"({"colour_history":["#999999","#111111","#BEDCF5","#0A0B0C"],"x":1})");
  // Not the signed-in account, or not a colour: nothing stored.
  colour_history_remember(storage.get(), "ch-1", "someone-else", "#444444");
  colour_history_remember(storage.get(), "ch-1", "ch-1", "# 444444");
  EXPECT_EQ(colour_history_recent(storage.get(), "ch-1")[0], "#999999");
  // Nothing stored: exactly the one key.
  colour_history_remember(storage.get(), "ch-2", "ch-2", "1a2b3c");
  EXPECT_EQ(get(user_metadata_key("ch-2")), R"({"colour_history":["#1A2B3C"]})");
  // A history of another type: nothing offered, nothing written over it.
  put("ch-3", R"({"colour_history":"#111111","calendar_visibility":{"c":true}})");
  EXPECT_TRUE(colour_history_recent(storage.get(), "ch-3").empty());
  colour_history_remember(storage.get(), "ch-3", "ch-3", "#222222");
  EXPECT_EQ(get(user_metadata_key("ch-3")), R"({"colour_history":"#111111","calendar_visibility":{"c":true}})");
  // Read once per account: a later change of the stored text is not seen,
  // and a failed write leaves the cached list.
  put("ch-2", R"({"colour_history":["#000000"]})");
  EXPECT_EQ(colour_history_recent(storage.get(), "ch-2"), (std::vector<std::string>{"#1A2B3C"}));
  const std::string blocked = (home.path() / "blocked2").string();
  std::ofstream(blocked) << "x";
  std::shared_ptr<ns::SecureStorage> broken = storage_at(blocked);
  colour_history_remember(broken.get(), "ch-2", "ch-2", "#555555");
  EXPECT_EQ(colour_history_recent(storage.get(), "ch-2"), (std::vector<std::string>{"#1A2B3C"}));
  EXPECT_TRUE(colour_history_recent(nullptr, "ch-2").empty());
  EXPECT_TRUE(colour_history_recent(storage.get(), std::nullopt).empty());
}

}  // namespace
}  // namespace daxo_app_shared::host
