// The fixed eight-row layout of a user-settings reply.
#include <gtest/gtest.h>

#include <functional>

#include "core/usersettings/user_settings_rows.hpp"

namespace daxo_app_shared {
namespace {

// Builds a reply that passes each check for the given user; the tests below break or change one
// detail of it at a time.
RObj valid_reply(const std::string& user = "u-1") {
  RObj r;
  r.req = "VHAPI_UserSettings_ListMySettings";
  r.p1 = "Success";
  r.p2 = "200000";
  r.p3 = {user, "8"};
  r.p4 = {
      {"tovra", "preferred_locale", "en-GB"},
      {"tovra", "theme_mode", "system"},
      {"veltan", "working_time_zone", "Europe/Prague"},
      {"veltan", "allow_contact_calendar_direct_share", "1"},
      {"veltan", "allow_group_reminders", "0"},
      {"messaging", "allow_messages", "none"},
      {"messaging", "message_notifications", "0"},
      {"messaging", "read_receipts", "0"},
  };
  return r;
}

// The "1" for sharing and the "0" for group reminders must come out as true and false, which also
// shows that the two flags are not swapped.
TEST(UserSettingsRows, ValidReplyGivesRowsAndSnapshot) {
  auto rows = read_user_settings_rows(valid_reply(), "u-1");
  ASSERT_TRUE(rows.ok()) << rows.error().to_string();
  EXPECT_EQ(rows->user_uuid, "u-1");
  ASSERT_EQ(rows->rows.size(), 8u);
  EXPECT_EQ(rows->rows[2], (UserSettingRow{"veltan", "working_time_zone", "Europe/Prague"}));
  auto snapshot = user_settings_snapshot_from_rows(rows->rows);
  ASSERT_TRUE(snapshot.ok());
  EXPECT_EQ(*snapshot, (UserSettingsSnapshot{"Europe/Prague", true, false}));
}

// Each case spoils one detail of a valid reply and names the message it must cause. The index
// counts from 0 and matters only for row and value faults; header cases carry an unused 0.
TEST(UserSettingsRows, BrokenRepliesNameTheFirstFault) {
  enum Kind { Header, Row, Value };
  struct Case {
    const char* what;
    std::function<void(RObj&)> change;
    Kind kind;
    int index;
  };
  // Swapping rows 3 and 4 is reported at 3, the first position that no longer fits the table.
  // Seven rows is a header fault, because the row count is checked before any single row is read.
  const Case cases[] = {
      {"count 7", [](RObj& r) { r.p3[1] = "7"; }, Header, 0},
      {"other user", [](RObj& r) { r.p3[0] = "u-2"; }, Header, 0},
      {"third header text", [](RObj& r) { r.p3.push_back("x"); }, Header, 0},
      {"seven rows", [](RObj& r) { r.p4.pop_back(); }, Header, 0},
      {"p5 not empty", [](RObj& r) { r.p5.push_back({}); }, Header, 0},
      {"p6 not empty", [](RObj& r) { r.p6.push_back({}); }, Header, 0},
      {"keys out of order", [](RObj& r) { std::swap(r.p4[3], r.p4[4]); }, Row, 3},
      {"namespace case", [](RObj& r) { r.p4[0][0] = "Tovra"; }, Row, 0},
      {"four texts", [](RObj& r) { r.p4[6].push_back("0"); }, Row, 6},
      {"two texts", [](RObj& r) { r.p4[7].pop_back(); }, Row, 7},
      {"Dark", [](RObj& r) { r.p4[1][2] = "Dark"; }, Value, 1},
      {"empty zone", [](RObj& r) { r.p4[2][2] = ""; }, Value, 2},
      {"sharing true", [](RObj& r) { r.p4[3][2] = "true"; }, Value, 3},
      {"group 2", [](RObj& r) { r.p4[4][2] = "2"; }, Value, 4},
      {"messages all", [](RObj& r) { r.p4[5][2] = "all"; }, Value, 5},
      {"notifications on", [](RObj& r) { r.p4[6][2] = "1"; }, Value, 6},
      {"receipts on", [](RObj& r) { r.p4[7][2] = "1"; }, Value, 7},
      {"17-character locale", [](RObj& r) { r.p4[0][2] = std::string(17, 'a'); }, Value, 0},
  };
  for (const Case& c : cases) {
    // A fresh reply for each case keeps one case's damage out of the next.
    RObj reply = valid_reply();
    c.change(reply);
    auto rows = read_user_settings_rows(reply, "u-1");
    ASSERT_FALSE(rows.ok()) << c.what;
    std::string expected;
    switch (c.kind) {
      case Header:
        expected = "User settings response has an invalid snapshot header";
        break;
      case Row:
        expected = "User settings response has an invalid row at index " + std::to_string(c.index);
        break;
      case Value:
        expected = "User settings response has an invalid value at index " + std::to_string(c.index);
        break;
    }
    EXPECT_EQ(rows.error().message(), expected) << c.what;
  }
}

// The limit is 16 characters: 16 times é is 32 bytes and passes, one more letter makes 17 and
// fails, and an empty locale is accepted.
TEST(UserSettingsRows, LocaleLengthCountsCharactersNotBytes) {
  RObj reply = valid_reply();
  std::string sixteen;
  // The literal ends after the two escapes, so each round adds one character and two bytes.
  for (int i = 0; i < 16; ++i) sixteen += "\xC3\xA9";  // é, two bytes each
  reply.p4[0][2] = sixteen;
  EXPECT_TRUE(read_user_settings_rows(reply, "u-1").ok());
  reply.p4[0][2] = sixteen + "e";
  EXPECT_FALSE(read_user_settings_rows(reply, "u-1").ok());
  reply.p4[0][2] = "";
  EXPECT_TRUE(read_user_settings_rows(reply, "u-1").ok());
}

// Calls the snapshot step directly with short, unordered lists, which the reader would refuse, to
// show that it looks rows up by name.
TEST(UserSettingsRows, SnapshotNeedsTheThreeCalendarKeys) {
  std::vector<UserSettingRow> rows = {
      {"veltan", "allow_group_reminders", "1"},
      {"veltan", "working_time_zone", "UTC"},
  };
  // The zone is found although it is second in the list; the sharing flag is looked up next and is
  // the first one missing.
  auto missing = user_settings_snapshot_from_rows(rows);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "Missing Veltan setting: allow_contact_calendar_direct_share");
  rows.push_back({"tovra", "allow_contact_calendar_direct_share", "1"});  // wrong namespace
  EXPECT_FALSE(user_settings_snapshot_from_rows(rows).ok());
  // The sharing key now stands in the list twice, and the row with the right namespace is used.
  // Its "yes" is not "1", so the flag is false and no error is raised.
  rows.push_back({"veltan", "allow_contact_calendar_direct_share", "yes"});
  auto snapshot = user_settings_snapshot_from_rows(rows);
  ASSERT_TRUE(snapshot.ok());
  EXPECT_EQ(*snapshot, (UserSettingsSnapshot{"UTC", false, true}));
  // With no rows at all, the error names the zone because it is looked up first.
  auto none = user_settings_snapshot_from_rows({});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "Missing Veltan setting: working_time_zone");
}

}  // namespace
}  // namespace daxo_app_shared
