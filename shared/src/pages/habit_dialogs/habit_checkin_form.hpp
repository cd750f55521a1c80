// The check-in form's own pieces: which log entry a check-in edits (a day's
// or period's status entry under its stable uuid, a new or stored
// observation), whether the form may open at all, the value as the form
// shows it, a copy of the loaded context and the dialog's date label.
//
// Check-in contexts are the entry-context loads (`EntryContext`).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/strict_json.hpp"
#include "core/wellbeing/wellbeing_entry_context.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::habit_dialogs {

using CheckinContext = wellbeing::EntryContext;

struct CheckinForm {
  CheckinContext context;
  wellbeing::Entry entry;
  std::string value_text;
  bool flag = false;  // the dialog's own use
};

// The form for `key`: "new" (a new observation of a quantity or duration
// habit), "day", "period", or the uuid of a stored observation. None when
// the key cannot be edited: a new entry while the governing policy is not
// "active", a stored entry that no longer reads, a duration that is not
// whole milliseconds. The context is consumed.
std::optional<CheckinForm> checkin_form_from_entry(CheckinContext context, std::string_view key);

// An independent copy (every text, both policies, the habit, all records).
CheckinContext checkin_draft_clone(const CheckinContext& context);

// "%a, %-d %b %Y" of a "%Y-%m-%d" text in the current language ("Mon, 3 Mar
// 2025"); a text that is not such a date comes back unchanged.
std::string checkin_date_label(std::string_view date);

// Puts `key` → the strings in order into the object `object`; a text that is
// not valid UTF-8 fails and nothing is put.
daxo::Status json_map_put_str_array(json::JsonValue& object, std::string_view key,
                                    const std::vector<std::string>& values);

}  // namespace daxo_app_shared::habit_dialogs
