// The reply layout of the user-settings operations: the settings of one user
// as exactly eight (namespace, key, value) rows in a fixed order, and the
// calendar settings read from them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/robj/robj.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared {

struct UserSettingRow {
  std::string name_space;
  std::string key;
  std::string value;
  friend bool operator==(const UserSettingRow&, const UserSettingRow&) = default;
};

// The account's calendar settings.
struct UserSettingsSnapshot {
  std::string working_time_zone;
  bool allow_contact_calendar_direct_share = false;
  bool allow_group_reminders = false;
  friend bool operator==(const UserSettingsSnapshot&, const UserSettingsSnapshot&) = default;
};

struct UserSettingsRows {
  std::string user_uuid;
  std::vector<UserSettingRow> rows;
};

inline constexpr std::size_t kUserSettingsRowCount = 8;

// Checks a reply: `p3` is exactly [user_uuid, "8"], `p4` exactly eight rows
// of three texts whose namespace and key follow the fixed table and whose
// values pass each row's rule, `p5` and `p6` empty. Errors:
// "User settings response has an invalid snapshot header",
// "User settings response has an invalid row at index <i>",
// "User settings response has an invalid value at index <i>".
daxo::Result<UserSettingsRows> read_user_settings_rows(const RObj& reply, std::string_view user_uuid);

// The three "veltan" settings; "Missing Veltan setting: <key>" for the first
// one not found. Booleans are true exactly for "1".
daxo::Result<UserSettingsSnapshot> user_settings_snapshot_from_rows(const std::vector<UserSettingRow>& rows);

}  // namespace daxo_app_shared
