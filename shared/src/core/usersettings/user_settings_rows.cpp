/*
 * Checks a settings reply against a fixed table of eight rows and extracts the calendar settings
 * from the checked rows. The reader compares by position, stops at the first fault and copies the
 * texts, so its result does not depend on the reply. The snapshot step searches by namespace and
 * key instead, and so works on rows in another order or number.
 */
#include "core/usersettings/user_settings_rows.hpp"

#include <cstddef>

namespace daxo_app_shared {

namespace {

// Unicode scalar values in a UTF-8 text: every byte that does not continue a
// sequence starts one. Reply texts come from a JSON decoder, so they are valid
// UTF-8.
std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    // The mask keeps the top two bits, and 10 marks a continuation byte. For é (C3 A9), C3 gives
    // C0 and counts, A9 gives 80 and does not, so the count is 1.
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

bool is_flag(std::string_view v) { return v == "0" || v == "1"; }

struct RowRule {
  std::string_view name_space;
  std::string_view key;
  bool (*accepts)(std::string_view value);
};

// Entry i judges reply row i, so the order here is part of the format. A new entry also needs a
// new kUserSettingsRowCount and a new count text in the header check. An empty locale passes, an
// empty time zone does not.
constexpr RowRule kRows[kUserSettingsRowCount] = {
    {"tovra", "preferred_locale", [](std::string_view v) { return scalar_count(v) <= 16; }},
    {"tovra", "theme_mode", [](std::string_view v) { return v == "system" || v == "dark" || v == "light"; }},
    {"veltan", "working_time_zone", [](std::string_view v) { return !v.empty(); }},
    {"veltan", "allow_contact_calendar_direct_share", is_flag},
    {"veltan", "allow_group_reminders", is_flag},
    {"messaging", "allow_messages", [](std::string_view v) { return v == "none"; }},
    {"messaging", "message_notifications", [](std::string_view v) { return v == "0"; }},
    {"messaging", "read_receipts", [](std::string_view v) { return v == "0"; }},
};

}  // namespace

daxo::Result<UserSettingsRows> read_user_settings_rows(const RObj& reply, std::string_view user_uuid) {
  // The size test comes first, so the two index reads after it stay in range.
  if (reply.p3.size() != 2 || reply.p3[0] != user_uuid || reply.p3[1] != "8" ||
      reply.p4.size() != kUserSettingsRowCount || !reply.p5.empty() || !reply.p6.empty()) {
    return daxo::make_error_static("User settings response has an invalid snapshot header");
  }
  UserSettingsRows out;
  out.user_uuid = reply.p3[0];
  out.rows.reserve(kUserSettingsRowCount);
  for (std::size_t i = 0; i < kUserSettingsRowCount; ++i) {
    const RObj::Row& row = reply.p4[i];
    const RowRule& rule = kRows[i];
    // The three-text test guards row[2] below as well.
    if (row.size() != 3 || row[0] != rule.name_space || row[1] != rule.key) {
      return daxo::make_error_owned("User settings response has an invalid row at index " +
                                    std::to_string(i));
    }
    if (!rule.accepts(row[2])) {
      return daxo::make_error_owned("User settings response has an invalid value at index " +
                                    std::to_string(i));
    }
    out.rows.push_back(UserSettingRow{row[0], row[1], row[2]});
  }
  return out;
}

daxo::Result<UserSettingsSnapshot> user_settings_snapshot_from_rows(const std::vector<UserSettingRow>& rows) {
  auto find = [&](std::string_view key) -> const UserSettingRow* {
    // The first match wins, and a same-named key in another namespace is passed over.
    for (const UserSettingRow& row : rows) {
      if (row.name_space == "veltan" && row.key == key) return &row;
    }
    return nullptr;
  };
  UserSettingsSnapshot snapshot;
  const UserSettingRow* zone = find("working_time_zone");
  if (!zone) return daxo::make_error_static("Missing Veltan setting: working_time_zone");
  snapshot.working_time_zone = zone->value;
  const UserSettingRow* share = find("allow_contact_calendar_direct_share");
  if (!share) return daxo::make_error_static("Missing Veltan setting: allow_contact_calendar_direct_share");
  // Any text but "1" reads as false, even "yes"; rows from the reader hold only "0" or "1" here.
  snapshot.allow_contact_calendar_direct_share = share->value == "1";
  const UserSettingRow* group = find("allow_group_reminders");
  if (!group) return daxo::make_error_static("Missing Veltan setting: allow_group_reminders");
  snapshot.allow_group_reminders = group->value == "1";
  return snapshot;
}

}  // namespace daxo_app_shared
