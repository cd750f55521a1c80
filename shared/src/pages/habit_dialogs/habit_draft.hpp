// The editable form of a habit that does not exist yet: a complete habit and
// its first policy, plus the raw texts of every field that must be parsed
// before it can go into those records. The "New Habit" dialog edits one in
// place; a preset fills one and converts it at once.
//
// `habit_draft_to_create` checks every field and normalises the records on
// copies; a draft that breaks any rule converts to nothing, with no reason
// (each caller words the refusal itself), and the draft is never changed.
// Text lengths count Unicode scalar values; trimming removes White_Space
// characters; a text that is not valid UTF-8 is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/wellbeing/wellbeing_records.hpp"

namespace daxo_app_shared::habit_dialogs {

struct HabitDraft {
  wellbeing::Habit habit;
  wellbeing::Policy policy;
  std::string goal_comparator;  // "record_only", "at_least", "at_most", "exactly", "between"
  std::string goal_value;       // as typed; whole minutes for durations
  std::string goal_maximum;     // "between" only
  std::string rating_minimum;
  std::string rating_maximum;
  std::string rating_step;
  std::string checklist_text;  // one item per line
  std::vector<std::int64_t> selected_weekdays;  // 1 Monday … 7 Sunday, in the order chosen
  std::string schedule_choice;                  // "daily", "selected", "weekly_quota"
  std::string weekly_quota;                     // successful days per week, 1 to 7
  friend bool operator==(const HabitDraft&, const HabitDraft&) = default;
};

struct CreateHabit {
  wellbeing::Habit habit;
  wellbeing::Policy policy;
  friend bool operator==(const CreateHabit&, const CreateHabit&) = default;
};

inline constexpr std::string_view kHabitDefaultColour = "#EAF2FE";
inline constexpr std::string_view kHabitDefaultColour2 = "#5DADEC";
inline constexpr std::string_view kHabitDefaultColour3 = "#DEDEDE";

inline constexpr std::size_t kHabitTitleMaxScalars = 240;
inline constexpr std::size_t kHabitQuestionMaxScalars = 500;
inline constexpr std::size_t kHabitUnitMaxScalars = 40;
inline constexpr std::size_t kChecklistMaxItems = 32;
inline constexpr std::size_t kChecklistLineMaxScalars = 240;

// A fresh draft for `date` ("%Y-%m-%d") in the zone `time_zone`, both taken
// unchanged: new habit and policy uuids, a yes/no answer every day.
HabitDraft habit_draft_new(std::string_view date, std::string_view time_zone);

// The checked and normalised habit and policy, or none.
std::optional<CreateHabit> habit_draft_to_create(const HabitDraft& draft);

// The stored goal text of a typed target: for "duration" whole minutes
// become milliseconds ("30" → "1800000"); any other kind keeps the trimmed
// text as typed once it reads as a decimal ("2.50" stays "2.50").
std::optional<std::string> habit_goal_value_text(std::string_view answer_kind, std::string_view typed);

// The non-blank lines of `text`, trimmed, in order ("\r\n" and "\n" both end
// a line).
std::vector<std::string> checklist_lines(std::string_view text);
// One required item with a fresh uuid per line.
std::vector<wellbeing::ChecklistItem> checklist_items_from_lines(const std::vector<std::string>& lines);

// The number of Unicode scalar values of valid UTF-8 `text`.
std::size_t utf8_scalar_count(std::string_view text);

}  // namespace daxo_app_shared::habit_dialogs
