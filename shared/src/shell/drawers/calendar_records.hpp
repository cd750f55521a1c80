// The calendar drawer's item record and two readings of a calendar row, and
// the records the calendar form shares between its opener, content and
// submit: the form state, the text policy (written and read), the mode texts
// and the "make primary" patch.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/veltan/calendar_admin/calendar_admin.hpp"

namespace daxo_app_shared::shell {

using CalendarRowTexts = std::vector<std::string>;

enum class CalendarDrawerItemKind : std::uint8_t {
  SectionHeader = 0,   // "Your calendars", "Calendars shared with you"
  Calendar = 1,        // an own or shared calendar
  Message = 2,         // empty list, signed out, load failure, status
  OtherHeader = 3,     // "Other calendars"
  OtherCalendar = 4,   // an external (Google or device) calendar
  ImportAction = 5,    // "Import calendar", last
};

struct CalendarDrawerItem {
  std::string title;
  std::string subtitle;
  std::string colour;
  std::string other_id;
  std::string other_source;  // "google" or "device"
  std::optional<CalendarRowTexts> row;
  std::uint64_t share_count = 0;
  bool own_or_first = false;
  bool primary = false;
  bool shared = false;
  bool writable = false;
  CalendarDrawerItemKind kind = CalendarDrawerItemKind::Message;
  friend bool operator==(const CalendarDrawerItem&, const CalendarDrawerItem&) = default;
};

// The fixed height of an item's row (logical pixels): headers 56, calendar
// rows 44, a message 92 with a non-blank subtitle, else 48.
float calendar_drawer_item_height(const CalendarDrawerItem& item);

// Column 8 (trimmed, ASCII lower case) is "true", "yes" or "1".
bool calendar_row_is_primary(const CalendarRowTexts& row);
// The owner name, else column 4, else "Unknown owner"; a group owner
// (column 3 "group", any ASCII case) gets " [Group]" after its name.
std::string calendar_owner_label(const CalendarRowTexts& row);

// ---- calendar form ----

// One per open form, behind its own mutex.
struct CalendarFormState {
  std::string name;
  std::string description;
  std::string colour;
  bool primary = false;
  bool allow_emoji = false;
  bool allow_all_scripts = true;
  bool allow_past_create = false;
  bool allow_past_edit = false;
};
struct CalendarFormCell {
  std::mutex lock;
  CalendarFormState state;
};

struct CalendarTextPolicy {
  bool allow_all_scripts = true;
  bool allow_emoji = false;
  friend bool operator==(const CalendarTextPolicy&, const CalendarTextPolicy&) = default;
};

// {"all_fields_policy":{"allow_emoji":<bool>,"allowed_scripts":"all"|"latin_only"}}
std::string calendar_text_policy_json(const CalendarTextPolicy& policy);
// Column 14 is written by the calendar's owner, who may not be this user:
// read with the depth-limited strict reader, a repeated member keeping its
// last value; anything unreadable gives the defaults (all scripts, no emoji).
CalendarTextPolicy read_calendar_text_policy(std::string_view text);
// A shortcut code (trimmed, ASCII case ignored) as (allow_all_scripts,
// allow_emoji); none for a blank or unknown code.
std::optional<std::pair<bool, bool>> parse_text_policy_shortcut(std::string_view code);

struct CalendarFormTexts {
  std::string title;
  std::string submit;
  std::string failure_title;
};
// Create: "New Calendar", "Create", "Calendar Create Failed"; edit: "Edit
// Calendar", "Save", "Calendar Edit Failed" (in the current language).
CalendarFormTexts calendar_form_texts(bool editing);

// The row action "make primary": the calendar id, columns 9 to 11 carried
// back from the row, primary on, everything else empty or absent.
veltan::CalendarPatch make_primary_patch(const CalendarRowTexts& row);

}  // namespace daxo_app_shared::shell
