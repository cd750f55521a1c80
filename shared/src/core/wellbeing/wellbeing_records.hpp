// The wellbeing records that travel as JSON inside replies, the store and
// request parameters: the settings document with its categories, quiet hours
// and reminders; a habit and its policies with the policy's components
// (answer, schedule, goals, checklist, end).
//
// Readers take one record in object form (unknown keys skipped, a key given
// twice an error, the first missing required key in declared order an error)
// or array form (the values in declared order); integers are exact signed
// 64-bit JSON integers (a fraction or an exponent fails); list fields read
// null as an empty list where the record says so. They check JSON types and
// presence only; the operations that use a record check its values. Writers
// give compact JSON with keys in ascending byte order and every key of the
// record (optional members only as their record says).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/strict_json.hpp"
#include "core/wellbeing/wellbeing_response.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::wellbeing {

// A reminder slot: of the settings' reflection, of a policy, of the
// affirmation automation. Weekdays run 1 (Monday) to 7 (Sunday), unchecked.
struct Reminder {
  std::string uuid;
  std::string time;  // "%H:%M", unchecked here
  std::vector<std::int64_t> weekdays;
  bool enabled = false;
  friend bool operator==(const Reminder&, const Reminder&) = default;
};

struct Category {
  std::string uuid;
  std::string title;
  std::string colour;
  friend bool operator==(const Category&, const Category&) = default;
};

struct QuietHours {
  std::string start;
  std::string end;
  bool enabled = false;
  friend bool operator==(const QuietHours&, const QuietHours&) = default;
};

struct Settings {
  std::string time_zone;
  std::int64_t week_start = 0;  // read as it is, negative included
  std::vector<Category> categories;
  std::vector<std::string> habit_order;
  QuietHours quiet_hours;
  std::string view;
  std::string notification_privacy;
  std::optional<Reminder> reflection_reminder;
  std::int64_t version = 0;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// ----- policy components -----------------------------------------------------

struct Answer {
  std::string kind;  // "boolean", "quantity", "rating", "duration", "checklist"
  std::string unit;
  std::string currency;
  std::string minimum;
  std::string maximum;
  std::string step;
  std::vector<std::string> labels;
  friend bool operator==(const Answer&, const Answer&) = default;
};

struct OrdinalWeekday {
  std::int64_t ordinal = 0;
  std::int64_t weekday = 0;
  friend bool operator==(const OrdinalWeekday&, const OrdinalWeekday&) = default;
};

struct Schedule {
  std::string mode;       // "fixed" or "quota"
  std::string frequency;  // "daily" or "weekly" for "fixed"
  std::int64_t interval = 0;
  std::vector<std::int64_t> weekdays;
  std::vector<std::int64_t> month_days;
  std::vector<OrdinalWeekday> ordinal_weekdays;
  std::int64_t year_month = 0;
  std::int64_t year_day = 0;
  std::string period;  // "week", "month" or "year" for "quota"
  std::string metric;
  std::int64_t week_start = 0;
  friend bool operator==(const Schedule&, const Schedule&) = default;
};

struct Goal {
  std::string comparator;
  std::string value;
  std::string maximum;
  bool expected = false;
  friend bool operator==(const Goal&, const Goal&) = default;
};

struct ChecklistItem {
  std::string uuid;
  std::string title;
  bool required = true;
  friend bool operator==(const ChecklistItem&, const ChecklistItem&) = default;
};

struct EndCondition {
  std::string kind = "none";
  std::string date;
  std::string value;
  friend bool operator==(const EndCondition&, const EndCondition&) = default;
};

// ----- habit and policy --------------------------------------------------------

struct Habit {
  std::string uuid;
  std::string title;
  std::string question;
  std::string description;
  std::string colour;
  std::string colour2;
  std::string colour3;
  std::string icon;
  std::vector<std::string> categories;
  std::vector<std::string> tags;
  std::int64_t order = 0;
  std::string time_of_day;
  std::string start_date;
  std::int64_t version = 0;
  std::int64_t created_at_ms = 0;
  std::int64_t updated_at_ms = 0;
  bool deleted = false;
  friend bool operator==(const Habit&, const Habit&) = default;
};

struct Policy {
  std::string uuid;
  std::string habit_uuid;
  std::string effective_from;
  std::string time_zone;
  std::string state;  // "active", "paused" or "archived"
  Answer answer;
  Schedule schedule;
  Goal goal;
  std::optional<Goal> day_goal;
  std::vector<ChecklistItem> checklist;
  std::vector<Reminder> reminders;
  EndCondition end;
  std::int64_t version = 0;
  bool interrupted_on_start = false;
  friend bool operator==(const Policy&, const Policy&) = default;
};

// ----- affirmation automation ---------------------------------------------------

struct AffirmationText {
  std::string uuid;
  std::string text;
  bool enabled = false;
  friend bool operator==(const AffirmationText&, const AffirmationText&) = default;
};

// Every member required; texts and reminders read null as an empty list.
struct AffirmationConfig {
  std::vector<AffirmationText> texts;
  bool enabled = false;
  std::string time_zone;
  std::string rotation;  // "sequential" or "shuffle", unchecked here
  std::string seed;      // carried unchanged
  std::string start_date;
  std::vector<Reminder> reminders;
  std::int64_t version = 0;
  friend bool operator==(const AffirmationConfig&, const AffirmationConfig&) = default;
};

// ----- check-in entries ------------------------------------------------------------

struct Entry {
  std::string uuid;
  std::string habit_uuid;
  std::string kind;  // "day", "period" or "observation", unchecked here
  std::string date;
  std::string value;
  std::optional<bool> boolean;
  std::vector<std::string> checked;
  std::string status;
  bool reporting_complete = false;
  std::string note;
  std::int64_t occurred_at_ms = 0;
  std::string session_uuid;
  std::string source;
  std::int64_t version = 0;
  std::int64_t created_at_ms = 0;
  std::int64_t updated_at_ms = 0;
  bool deleted = false;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The entry of a "entry" record; a deleted record is refused at once.
daxo::Result<Entry> parse_entry_json(const Record& record);
daxo::Result<Entry> parse_entry_text(std::string_view text);
// The object with its keys in field order, "boolean" only when set.
std::string write_entry_json(const Entry& entry);

// The deterministic uuid of a day or period entry: version 5 in the URL
// namespace of "tovra/wellbeing/" + account + "/" + kind + "/" + habit + "/" +
// date, the parts exactly as given.
std::string wellbeing_stable_uuid(std::string_view account_uuid, std::string_view kind,
                                  std::string_view habit_uuid, std::string_view date);

// ----- reflections -------------------------------------------------------------------

struct ReflectionItem {
  std::string text;
  std::string why;
  friend bool operator==(const ReflectionItem&, const ReflectionItem&) = default;
};

// The three good things of a day; every member required, none null, no
// content checks (the dialog checks dates, zone and counts).
struct Reflection {
  std::string uuid;
  std::string date;
  std::string time_zone;
  std::vector<ReflectionItem> items;
  bool complete = false;
  std::int64_t version = 0;
  friend bool operator==(const Reflection&, const Reflection&) = default;
};

daxo::Result<Reflection> parse_reflection_text(std::string_view text);
// The reflection of a "reflection" record; a deleted record is refused
// before its body is read.
daxo::Result<Reflection> reflection_from_json(const Record& record);
// The id of the owner's reflection of `date`.
std::string reflection_record_uuid(std::string_view owner_uuid, std::string_view date);

// ----- timers --------------------------------------------------------------------------

struct TimerSegment {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  friend bool operator==(const TimerSegment&, const TimerSegment&) = default;
};

struct Timer {
  std::string uuid;
  std::string habit_uuid;
  std::string policy_uuid;
  std::string time_zone;
  std::string state;  // "running" or "paused"
  std::string mode;   // "stopwatch" or "countdown"
  std::int64_t target_ms = 0;
  std::int64_t running_since_ms = 0;
  std::vector<TimerSegment> segments;
  std::int64_t started_at_ms = 0;
  std::int64_t finished_at_ms = 0;
  std::int64_t version = 0;
  friend bool operator==(const Timer&, const Timer&) = default;
};

// A timer body: an object with all twelve members (others ignored) or an
// array of twelve; segments null or objects or two-integer arrays.
daxo::Result<Timer> parse_timer_text(std::string_view text);

// Readers at a reader's position (one value), for records inside larger
// texts.
daxo::Status read_reminder_json(json::JsonReader& reader, Reminder& out);
daxo::Status read_settings_json(json::JsonReader& reader, Settings& out);
daxo::Status read_habit_json(json::JsonReader& reader, Habit& out);
daxo::Status read_policy_json(json::JsonReader& reader, Policy& out);
daxo::Status read_affirmation_config_json(json::JsonReader& reader, AffirmationConfig& out);

// A whole JSON text holding one record.
daxo::Result<Reminder> parse_reminder_text(std::string_view text);
daxo::Result<Settings> parse_settings_text(std::string_view text);
daxo::Result<Habit> parse_habit_text(std::string_view text);
daxo::Result<Policy> parse_policy_text(std::string_view text);
// A goal by the policy's goal rules (a day cell carries its own).
daxo::Result<Goal> parse_goal_text(std::string_view text);
daxo::Result<AffirmationConfig> parse_affirmation_config_text(std::string_view text);
// The "texts" member: null or an array of texts.
daxo::Result<std::vector<AffirmationText>> parse_affirmation_texts_json(const json::JsonValue& value);
// The configuration of an "affirmations" record; a deleted record is an
// error before its body is read.
daxo::Result<AffirmationConfig> parse_affirmation_config_json(const Record& record);

// The settings document from a parsed value, or from the view's record (a
// deleted record gives none).
daxo::Result<Settings> wellbeing_settings_from_json(const json::JsonValue& value);
std::optional<Settings> wellbeing_settings_from_record(const Record& record);

// A habit or policy from its carrying record; none when the record is
// deleted or its body breaks a rule.
std::optional<Habit> parse_habit_json(const Record& record);
std::optional<Policy> parse_policy_json(const Record& record);

// The values a new habit's policy starts from before the user changes them:
// a yes/no answer, every day, success on "yes", no end.
Policy policy_starting_values();

json::JsonValue reminder_to_json(const Reminder& reminder);
json::JsonValue answer_to_json(const Answer& answer);
json::JsonValue schedule_to_json(const Schedule& schedule);
json::JsonValue goal_to_json(const Goal& goal);
json::JsonValue checklist_item_to_json(const ChecklistItem& item);
json::JsonValue end_condition_to_json(const EndCondition& end);
json::JsonValue habit_to_json(const Habit& habit);
json::JsonValue policy_to_json(const Policy& policy);
json::JsonValue affirmation_config_to_json(const AffirmationConfig& config);

}  // namespace daxo_app_shared::wellbeing
