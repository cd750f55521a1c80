/*
 * Converts wellbeing data between JSON text and plain structs. Each reader pairs a constant table
 * of field specs with destinations in the same order, and the shared JSON layer calls back with
 * the index of the field to read; parse_whole runs such a reader over a complete text. Writing
 * either builds a JsonValue tree or, for entries, appends directly to a string. The functions that
 * take a Record look at its deleted flag before they parse its body. Record ids that must be
 * reproducible are derived from their parts by hashing.
 */
#include "core/wellbeing/wellbeing_records.hpp"

#include <functional>
#include <span>
#include <type_traits>
#include <variant>

#include "core/ids/uuid.hpp"

namespace daxo_app_shared::wellbeing {

namespace {

using json::FieldSpec;
using json::FieldType;
using json::JsonReader;
using json::JsonValue;
using json::NullRule;

constexpr FieldType kString = FieldType::String;
constexpr FieldType kInteger = FieldType::Integer;
constexpr FieldType kBool = FieldType::Bool;
constexpr FieldType kList = FieldType::Array;
// A nested record: an object or its array form, checked by its own reader.
constexpr FieldType kRecord = FieldType::Any;
// Marks lists and optional values where a null counts as the default, meaning an empty list or no
// value.
constexpr NullRule kNullIsEmpty = NullRule::AsDefault;

// Wrapped in a lambda because read_string is a member of the reader, while the element callback
// takes the reader and the element as arguments.
daxo::Status read_strings(JsonReader& reader, std::vector<std::string>& out) {
  return json::read_array(reader, out, [](JsonReader& r, std::string& s) { return r.read_string(s); });
}

daxo::Status read_integers(JsonReader& reader, std::vector<std::int64_t>& out) {
  return json::read_array(reader, out, json::read_i64_into);
}

// Where each field of a table goes, in field order: a plain value of the
// field's type, or a reader of its own for nested records.
using FieldReader = std::function<daxo::Status(JsonReader&)>;
using FieldTarget = std::variant<std::string*, std::int64_t*, bool*, std::vector<std::string>*,
                                 std::vector<std::int64_t>*, FieldReader>;

// Reads field i into targets[i], choosing the read call by the type the variant holds. The index
// is not checked, so targets needs one entry for each spec, in the same order. In the schedule
// table, index 2 is "interval" and targets[2] is an int64 pointer, so an integer is read; index 5
// is "ordinal_weekdays" and its target is a reader that is called instead.
daxo::Status read_bound_fields(JsonReader& reader, std::span<const FieldSpec> fields,
                               std::span<const FieldTarget> targets) {
  return json::read_object_or_array_fields(reader, fields, [&](std::size_t i) -> daxo::Status {
    return std::visit(
        [&](const auto& target) -> daxo::Status {
          using T = std::decay_t<decltype(target)>;
          if constexpr (std::is_same_v<T, std::string*>) {
            return reader.read_string(*target);
          } else if constexpr (std::is_same_v<T, std::int64_t*>) {
            return json::read_i64_into(reader, *target);
          } else if constexpr (std::is_same_v<T, bool*>) {
            return json::read_bool_into(reader, *target);
          } else if constexpr (std::is_same_v<T, std::vector<std::string>*>) {
            return read_strings(reader, *target);
          } else if constexpr (std::is_same_v<T, std::vector<std::int64_t>*>) {
            return read_integers(reader, *target);
          } else {
            // Only FieldReader may reach this branch. A new pointer type in FieldTarget needs its
            // own branch above, or this call will not compile.
            return target(reader);
          }
        },
        targets[i]);
  });
}

// A reader that fills an optional through `read` when the field is given.
template <class T, class Read>
FieldReader into_optional(std::optional<T>& out, Read read) {
  // Holds out by reference, so the reader must not outlive the struct it fills. The callers keep
  // it in a local targets array that is gone when their read returns.
  return [&out, read](JsonReader& reader) -> daxo::Status {
    T value{};
    // The value is built aside and stored only after a successful read, so a failure leaves the
    // optional as it was.
    if (auto st = read(reader, value); !st) return st;
    out = std::move(value);
    return daxo::ok_status();
  };
}

// The list counterpart of into_optional: it binds a vector to the reader of one element. The same
// rule on lifetime holds, as the vector is captured by reference.
template <class T, class Read>
FieldReader into_list(std::vector<T>& out, Read read) {
  return [&out, read](JsonReader& reader) { return json::read_array(reader, out, read); };
}

daxo::Status read_category(JsonReader& reader, Category& out) {
  static constexpr FieldSpec kFields[] = {{"uuid", true, kString}, {"title", true, kString}, {"colour", true, kString}};
  // Index 0 goes to uuid, 1 to title and whatever is left to colour. A fourth field added to the
  // table alone would therefore overwrite colour.
  return json::read_object_or_array_fields(reader, kFields, [&](std::size_t i) {
    return reader.read_string(i == 0 ? out.uuid : i == 1 ? out.title : out.colour);
  });
}

// Does not reset out. read_settings_json clears the whole Settings first, and with it the quiet
// hours.
daxo::Status read_quiet_hours(JsonReader& reader, QuietHours& out) {
  static constexpr FieldSpec kFields[] = {{"start", true, kString}, {"end", true, kString}, {"enabled", true, kBool}};
  return json::read_object_or_array_fields(reader, kFields, [&](std::size_t i) {
    return i == 2 ? json::read_bool_into(reader, out.enabled) : reader.read_string(i == 0 ? out.start : out.end);
  });
}

// The limits and the step stay text exactly as given, so reading them neither rounds nor checks
// that they are numbers.
daxo::Status read_answer(JsonReader& reader, Answer& out) {
  static constexpr FieldSpec kFields[] = {
      {"kind", true, kString},    {"unit", true, kString}, {"currency", true, kString},
      {"minimum", true, kString}, {"maximum", true, kString}, {"step", true, kString},
      {"labels", true, kList, kNullIsEmpty},
  };
  // Lists the six text members in table order, so index 1, "unit", lands in out.unit. Index 6 is
  // the labels list and must not be used on this array, hence the i < 6 test. A new text field has
  // to go before "labels" in both places, and the limit has to grow with it.
  std::string* texts[] = {&out.kind, &out.unit, &out.currency, &out.minimum, &out.maximum, &out.step};
  return json::read_object_or_array_fields(reader, kFields, [&](std::size_t i) {
    return i < 6 ? reader.read_string(*texts[i]) : read_strings(reader, out.labels);
  });
}

// One element of a schedule's ordinal_weekdays. Both numbers are stored as read, with no range
// check here.
daxo::Status read_ordinal_weekday(JsonReader& reader, OrdinalWeekday& out) {
  static constexpr FieldSpec kFields[] = {{"ordinal", true, kInteger}, {"weekday", true, kInteger}};
  return json::read_object_or_array_fields(
      reader, kFields, [&](std::size_t i) { return json::read_i64_into(reader, i == 0 ? out.ordinal : out.weekday); });
}

// The member types decide how the three lists are read: weekdays and month_days are plain
// integers, while ordinal_weekdays holds small records and so needs an element reader. Nothing
// here checks that the fields fit the mode or the frequency.
daxo::Status read_schedule(JsonReader& reader, Schedule& out) {
  static constexpr FieldSpec kFields[] = {
      {"mode", true, kString},
      {"frequency", true, kString},
      {"interval", true, kInteger},
      {"weekdays", true, kList, kNullIsEmpty},
      {"month_days", true, kList, kNullIsEmpty},
      {"ordinal_weekdays", true, kList, kNullIsEmpty},
      {"year_month", true, kInteger},
      {"year_day", true, kInteger},
      {"period", true, kString},
      {"metric", true, kString},
      {"week_start", true, kInteger},
  };
  // The variant takes its alternative from the pointer type, so changing a member from integer to
  // string also changes how it is read, without an edit here. The JSON type in the spec table does
  // not follow and must be changed by hand.
  const FieldTarget targets[] = {&out.mode,        &out.frequency, &out.interval,
                                 &out.weekdays,    &out.month_days, into_list(out.ordinal_weekdays, read_ordinal_weekday),
                                 &out.year_month,  &out.year_day,  &out.period,
                                 &out.metric,      &out.week_start};
  return read_bound_fields(reader, kFields, targets);
}

// Serves three callers: the required goal of a policy, its optional day_goal and parse_goal_text.
// A change to the fields affects all of them.
daxo::Status read_goal(JsonReader& reader, Goal& out) {
  static constexpr FieldSpec kFields[] = {{"comparator", true, kString},
                                          {"value", true, kString},
                                          {"maximum", true, kString},
                                          {"expected", true, kBool}};
  // Only index 3 is a boolean; the ternary behind it sees 0, 1 or 2, with 2 falling through to
  // maximum.
  return json::read_object_or_array_fields(reader, kFields, [&](std::size_t i) {
    return i == 3 ? json::read_bool_into(reader, out.expected)
                  : reader.read_string(i == 0 ? out.comparator : i == 1 ? out.value : out.maximum);
  });
}

daxo::Status read_checklist_item(JsonReader& reader, ChecklistItem& out) {
  static constexpr FieldSpec kFields[] = {{"uuid", true, kString}, {"title", true, kString}, {"required", true, kBool}};
  return json::read_object_or_array_fields(reader, kFields, [&](std::size_t i) {
    return i == 2 ? json::read_bool_into(reader, out.required) : reader.read_string(i == 0 ? out.uuid : out.title);
  });
}

// The three fields are all strings, so date and value are stored unparsed whatever the kind says.
daxo::Status read_end_condition(JsonReader& reader, EndCondition& out) {
  static constexpr FieldSpec kFields[] = {{"kind", true, kString}, {"date", true, kString}, {"value", true, kString}};
  return json::read_object_or_array_fields(reader, kFields, [&](std::size_t i) {
    return reader.read_string(i == 0 ? out.kind : i == 1 ? out.date : out.value);
  });
}

daxo::Status read_affirmation_text(JsonReader& reader, AffirmationText& out) {
  static constexpr FieldSpec kFields[] = {{"uuid", true, kString}, {"text", true, kString}, {"enabled", true, kBool}};
  return json::read_object_or_array_fields(reader, kFields, [&](std::size_t i) {
    return i == 2 ? json::read_bool_into(reader, out.enabled) : reader.read_string(i == 0 ? out.uuid : out.text);
  });
}

// Gives either a complete value or the error, as a partly filled out is dropped on failure. It
// starts from a value-initialised T, which matters for readers such as read_goal that do not clear
// their output themselves.
template <class T, class Read>
daxo::Result<T> parse_whole(std::string_view text, Read read) {
  JsonReader reader(text);
  T out{};
  if (auto st = read(reader, out); !st) return st.error();
  // Without this check, a text with something after its first JSON value would be accepted, such
  // as two objects in a row.
  if (auto st = reader.expect_end(); !st) return st.error();
  return out;
}

// Starts from an explicit array, so an empty vector is written as [] and not as null.
JsonValue integers_json(const std::vector<std::int64_t>& values) {
  JsonValue out = JsonValue::array();
  for (std::int64_t v : values) out.push_back(v);
  return out;
}

JsonValue strings_json(const std::vector<std::string>& values) {
  JsonValue out = JsonValue::array();
  for (const std::string& v : values) out.push_back(v);
  return out;
}

}  // namespace

daxo::Status read_reminder_json(JsonReader& reader, Reminder& out) {
  // Clears what a reused struct may still hold. Otherwise a null weekdays list could leave the old
  // days in place.
  out = Reminder{};
  static constexpr FieldSpec kFields[] = {{"uuid", true, kString},
                                          {"time", true, kString},
                                          {"weekdays", true, kList, kNullIsEmpty},
                                          {"enabled", true, kBool}};
  // Indices 2 and 3 are handled first, so the last line only has to tell uuid (0) from time (1).
  return json::read_object_or_array_fields(reader, kFields, [&](std::size_t i) -> daxo::Status {
    if (i == 2) return read_integers(reader, out.weekdays);
    if (i == 3) return json::read_bool_into(reader, out.enabled);
    return reader.read_string(i == 0 ? out.uuid : out.time);
  });
}

// Clears out and then fills it in place, so after an error it may hold some of the new fields.
// Callers must not use it unless the status is ok; the parse functions ensure this by returning
// the error instead.
daxo::Status read_settings_json(JsonReader& reader, Settings& out) {
  out = Settings{};
  static constexpr FieldSpec kFields[] = {
      {"time_zone", true, kString},
      {"week_start", true, kInteger},
      {"categories", true, kList, kNullIsEmpty},
      {"habit_order", true, kList, kNullIsEmpty},
      {"quiet_hours", true, kRecord},
      {"view", true, kString},
      {"notification_privacy", true, kString},
      {"reflection_reminder", false, kRecord, kNullIsEmpty},
      {"version", true, kInteger},
  };
  // A nested record that is a plain member, like quiet_hours, gets a lambda that reads straight
  // into it. reflection_reminder is an optional and goes through into_optional, so it stays empty
  // when the field is absent or null.
  const FieldTarget targets[] = {&out.time_zone,
                                 &out.week_start,
                                 into_list(out.categories, read_category),
                                 &out.habit_order,
                                 [&](JsonReader& r) { return read_quiet_hours(r, out.quiet_hours); },
                                 &out.view,
                                 &out.notification_privacy,
                                 into_optional(out.reflection_reminder, read_reminder_json),
                                 &out.version};
  return read_bound_fields(reader, kFields, targets);
}

// colour2 and colour3 are the only fields that may be absent; they then keep the defaults set by
// the reset above the table.
daxo::Status read_habit_json(JsonReader& reader, Habit& out) {
  out = Habit{};
  static constexpr FieldSpec kFields[] = {
      {"uuid", true, kString},          {"title", true, kString},
      {"question", true, kString},      {"description", true, kString},
      {"colour", true, kString},        {"colour2", false, kString},
      {"colour3", false, kString},      {"icon", true, kString},
      {"categories", true, kList, kNullIsEmpty},
      {"tags", true, kList, kNullIsEmpty},
      {"order", true, kInteger},        {"time_of_day", true, kString},
      {"start_date", true, kString},    {"version", true, kInteger},
      {"created_at_ms", true, kInteger}, {"updated_at_ms", true, kInteger},
      {"deleted", true, kBool},
  };
  // Seventeen targets for seventeen specs. Many neighbours have the same type, so swapping two of
  // them, say question and description, still compiles and silently crosses the two fields.
  const FieldTarget targets[] = {&out.uuid,       &out.title,         &out.question,      &out.description,
                                 &out.colour,     &out.colour2,       &out.colour3,       &out.icon,
                                 &out.categories, &out.tags,          &out.order,         &out.time_of_day,
                                 &out.start_date, &out.version,       &out.created_at_ms, &out.updated_at_ms,
                                 &out.deleted};
  return read_bound_fields(reader, kFields, targets);
}

// Only day_goal and interrupted_on_start may be absent, which matches policy_to_json: it leaves
// both out when they are not set. Making another field optional on the writing side means marking
// it false in this table too.
daxo::Status read_policy_json(JsonReader& reader, Policy& out) {
  out = Policy{};
  static constexpr FieldSpec kFields[] = {
      {"uuid", true, kString},
      {"habit_uuid", true, kString},
      {"effective_from", true, kString},
      {"time_zone", true, kString},
      {"state", true, kString},
      {"answer", true, kRecord},
      {"schedule", true, kRecord},
      {"goal", true, kRecord},
      {"day_goal", false, kRecord, kNullIsEmpty},
      {"checklist", true, kList, kNullIsEmpty},
      {"reminders", true, kList, kNullIsEmpty},
      {"end", true, kRecord},
      {"version", true, kInteger},
      {"interrupted_on_start", false, kBool},
  };
  // Each of the four required nested records has its own lambda, while the lists and day_goal use
  // the binding helpers. Index 8 is day_goal and index 7 is goal, and both end in read_goal, so
  // their order here is all that keeps them apart.
  const FieldTarget targets[] = {&out.uuid,
                                 &out.habit_uuid,
                                 &out.effective_from,
                                 &out.time_zone,
                                 &out.state,
                                 [&](JsonReader& r) { return read_answer(r, out.answer); },
                                 [&](JsonReader& r) { return read_schedule(r, out.schedule); },
                                 [&](JsonReader& r) { return read_goal(r, out.goal); },
                                 into_optional(out.day_goal, read_goal),
                                 into_list(out.checklist, read_checklist_item),
                                 into_list(out.reminders, read_reminder_json),
                                 [&](JsonReader& r) { return read_end_condition(r, out.end); },
                                 &out.version,
                                 &out.interrupted_on_start};
  return read_bound_fields(reader, kFields, targets);
}

// Its reminders have the same form as those of a policy and share read_reminder_json, so a change
// to that reader reaches the settings, the policies and this config.
daxo::Status read_affirmation_config_json(JsonReader& reader, AffirmationConfig& out) {
  out = AffirmationConfig{};
  static constexpr FieldSpec kFields[] = {
      {"texts", true, kList, kNullIsEmpty}, {"enabled", true, kBool},
      {"time_zone", true, kString},         {"rotation", true, kString},
      {"seed", true, kString},              {"start_date", true, kString},
      {"reminders", true, kList, kNullIsEmpty}, {"version", true, kInteger},
  };
  const FieldTarget targets[] = {into_list(out.texts, read_affirmation_text),
                                 &out.enabled,
                                 &out.time_zone,
                                 &out.rotation,
                                 &out.seed,
                                 &out.start_date,
                                 into_list(out.reminders, read_reminder_json),
                                 &out.version};
  return read_bound_fields(reader, kFields, targets);
}

daxo::Result<AffirmationConfig> parse_affirmation_config_text(std::string_view text) {
  return parse_whole<AffirmationConfig>(text, read_affirmation_config_json);
}

// Writes the value out as text and parses it again, so that a ready JsonValue passes through the
// same field table as stored text. This costs one extra pass over the data.
daxo::Result<std::vector<AffirmationText>> parse_affirmation_texts_json(const JsonValue& value) {
  std::string text;
  json::write_json_value(text, value);
  return parse_whole<std::vector<AffirmationText>>(
      text, [](JsonReader& reader, std::vector<AffirmationText>& out) -> daxo::Status {
        // A null counts as an empty list. It still has to be consumed here, because parse_whole
        // then expects the end of the text and would fail on a null left unread.
        if (reader.peek() == json::TokenKind::Null) return reader.read_null();
        return json::read_array(reader, out, read_affirmation_text);
      });
}

// Reports a deleted record as an error with its own message, so the caller can show why there is
// no config. The settings, habit and policy counterparts answer none instead.
daxo::Result<AffirmationConfig> parse_affirmation_config_json(const Record& record) {
  if (record.deleted) return daxo::make_error_static("the affirmation record is deleted");
  return parse_affirmation_config_text(record.body);
}

daxo::Result<Reminder> parse_reminder_text(std::string_view text) {
  return parse_whole<Reminder>(text, read_reminder_json);
}
daxo::Result<Settings> parse_settings_text(std::string_view text) {
  return parse_whole<Settings>(text, read_settings_json);
}
daxo::Result<Habit> parse_habit_text(std::string_view text) { return parse_whole<Habit>(text, read_habit_json); }
daxo::Result<Policy> parse_policy_text(std::string_view text) {
  return parse_whole<Policy>(text, read_policy_json);
}
daxo::Result<Goal> parse_goal_text(std::string_view text) { return parse_whole<Goal>(text, read_goal); }

// Takes the same way through text as parse_affirmation_texts_json, and so applies the checks of
// parse_settings_text.
daxo::Result<Settings> wellbeing_settings_from_json(const JsonValue& value) {
  std::string text;
  json::write_json_value(text, value);
  return parse_settings_text(text);
}

// A deleted record and an unreadable body both give none, and the parse error is dropped. A caller
// that needs the reason has to use parse_settings_text on the body.
std::optional<Settings> wellbeing_settings_from_record(const Record& record) {
  if (record.deleted) return std::nullopt;
  auto settings = parse_settings_text(record.body);
  if (!settings.ok()) return std::nullopt;
  return std::move(settings).value();
}

// The flag tested here belongs to the record. Habit has a deleted field of its own, read from the
// body and not examined here, so a returned habit can still say that it is deleted.
std::optional<Habit> parse_habit_json(const Record& record) {
  if (record.deleted) return std::nullopt;
  auto habit = parse_habit_text(record.body);
  if (!habit.ok()) return std::nullopt;
  return std::move(habit).value();
}

// Gives none for a deleted record as well as for a body that does not parse; parse_policy_text
// keeps the error.
std::optional<Policy> parse_policy_json(const Record& record) {
  if (record.deleted) return std::nullopt;
  auto policy = parse_policy_text(record.body);
  if (!policy.ok()) return std::nullopt;
  return std::move(policy).value();
}

// A yes-or-no policy on a fixed daily schedule whose goal is a "yes". The answer kind and the goal
// comparator are both "boolean" and belong together. The uuids, the start date and the time zone
// are not set, so the caller has to supply them.
Policy policy_starting_values() {
  Policy policy;
  policy.answer.kind = "boolean";
  policy.schedule.mode = "fixed";
  policy.schedule.frequency = "daily";
  policy.goal.comparator = "boolean";
  policy.goal.expected = true;
  return policy;
}

// Here, as in the other functions that build a JsonValue, the keys are listed alphabetically and
// not in the order of the read table. The two need not agree, because an object's fields are
// matched by name.
JsonValue reminder_to_json(const Reminder& r) {
  return JsonValue::object(
      {{"enabled", r.enabled}, {"time", r.time}, {"uuid", r.uuid}, {"weekdays", integers_json(r.weekdays)}});
}

JsonValue answer_to_json(const Answer& a) {
  return JsonValue::object({{"currency", a.currency},
                            {"kind", a.kind},
                            {"labels", strings_json(a.labels)},
                            {"maximum", a.maximum},
                            {"minimum", a.minimum},
                            {"step", a.step},
                            {"unit", a.unit}});
}

// Writes all eleven fields whatever the mode, since read_schedule requires each of them; the ones
// a mode does not use go out with the values they hold.
JsonValue schedule_to_json(const Schedule& s) {
  JsonValue ordinals = JsonValue::array();
  for (const OrdinalWeekday& o : s.ordinal_weekdays) {
    ordinals.push_back(JsonValue::object({{"ordinal", o.ordinal}, {"weekday", o.weekday}}));
  }
  return JsonValue::object({{"frequency", s.frequency},
                            {"interval", s.interval},
                            {"metric", s.metric},
                            {"mode", s.mode},
                            {"month_days", integers_json(s.month_days)},
                            {"ordinal_weekdays", std::move(ordinals)},
                            {"period", s.period},
                            {"week_start", s.week_start},
                            {"weekdays", integers_json(s.weekdays)},
                            {"year_day", s.year_day},
                            {"year_month", s.year_month}});
}

JsonValue goal_to_json(const Goal& g) {
  return JsonValue::object(
      {{"comparator", g.comparator}, {"expected", g.expected}, {"maximum", g.maximum}, {"value", g.value}});
}

JsonValue checklist_item_to_json(const ChecklistItem& item) {
  return JsonValue::object({{"required", item.required}, {"title", item.title}, {"uuid", item.uuid}});
}

JsonValue end_condition_to_json(const EndCondition& end) {
  return JsonValue::object({{"date", end.date}, {"kind", end.kind}, {"value", end.value}});
}

// colour2 and colour3 are written even when empty, although the reader would accept a habit
// without them.
JsonValue habit_to_json(const Habit& h) {
  return JsonValue::object({{"categories", strings_json(h.categories)},
                            {"colour", h.colour},
                            {"colour2", h.colour2},
                            {"colour3", h.colour3},
                            {"created_at_ms", h.created_at_ms},
                            {"deleted", h.deleted},
                            {"description", h.description},
                            {"icon", h.icon},
                            {"order", h.order},
                            {"question", h.question},
                            {"start_date", h.start_date},
                            {"tags", strings_json(h.tags)},
                            {"time_of_day", h.time_of_day},
                            {"title", h.title},
                            {"updated_at_ms", h.updated_at_ms},
                            {"uuid", h.uuid},
                            {"version", h.version}});
}

// The nested lists are built first and moved into the object. Each nested part has its own
// function, so its keys must stay in step with the matching reader, for example goal_to_json with
// read_goal.
JsonValue policy_to_json(const Policy& p) {
  JsonValue checklist = JsonValue::array();
  for (const ChecklistItem& item : p.checklist) checklist.push_back(checklist_item_to_json(item));
  JsonValue reminders = JsonValue::array();
  for (const Reminder& r : p.reminders) reminders.push_back(reminder_to_json(r));
  JsonValue out = JsonValue::object({{"answer", answer_to_json(p.answer)},
                                     {"checklist", std::move(checklist)},
                                     {"effective_from", p.effective_from},
                                     {"end", end_condition_to_json(p.end)},
                                     {"goal", goal_to_json(p.goal)},
                                     {"habit_uuid", p.habit_uuid},
                                     {"reminders", std::move(reminders)},
                                     {"schedule", schedule_to_json(p.schedule)},
                                     {"state", p.state},
                                     {"time_zone", p.time_zone},
                                     {"uuid", p.uuid},
                                     {"version", p.version}});
  // Added after the object is built, so an unset day goal leaves no key at all instead of a null.
  if (p.day_goal) out["day_goal"] = goal_to_json(*p.day_goal);
  // Only true is written; false is expressed by leaving the key out.
  if (p.interrupted_on_start) out["interrupted_on_start"] = true;
  return out;
}

JsonValue affirmation_config_to_json(const AffirmationConfig& c) {
  JsonValue texts = JsonValue::array();
  for (const AffirmationText& t : c.texts) {
    texts.push_back(JsonValue::object({{"enabled", t.enabled}, {"text", t.text}, {"uuid", t.uuid}}));
  }
  JsonValue reminders = JsonValue::array();
  for (const Reminder& r : c.reminders) reminders.push_back(reminder_to_json(r));
  return JsonValue::object({{"enabled", c.enabled},
                            {"reminders", std::move(reminders)},
                            {"rotation", c.rotation},
                            {"seed", c.seed},
                            {"start_date", c.start_date},
                            {"texts", std::move(texts)},
                            {"time_zone", c.time_zone},
                            {"version", c.version}});
}

namespace {

// "boolean" is the only field that may be absent. Absent and null both mean that no answer was
// given, which is different from a given false, so the member is an optional and not a plain bool.
daxo::Status read_entry(JsonReader& reader, Entry& out) {
  out = Entry{};
  static constexpr FieldSpec kFields[] = {
      {"uuid", true, kString},
      {"habit_uuid", true, kString},
      {"kind", true, kString},
      {"date", true, kString},
      {"value", true, kString},
      {"boolean", false, kBool, kNullIsEmpty},
      {"checked", true, kList, kNullIsEmpty},
      {"status", true, kString},
      {"reporting_complete", true, kBool},
      {"note", true, kString},
      {"occurred_at_ms", true, kInteger},
      {"session_uuid", true, kString},
      {"source", true, kString},
      {"version", true, kInteger},
      {"created_at_ms", true, kInteger},
      {"updated_at_ms", true, kInteger},
      {"deleted", true, kBool},
  };
  // The optional takes index 5, between value and checked, just as in the table above.
  // read_bool_into already has the signature that into_optional expects and needs no lambda.
  const FieldTarget targets[] = {&out.uuid,    &out.habit_uuid, &out.kind, &out.date, &out.value,
                                 into_optional(out.boolean, json::read_bool_into),
                                 &out.checked, &out.status,     &out.reporting_complete,
                                 &out.note,    &out.occurred_at_ms, &out.session_uuid, &out.source,
                                 &out.version, &out.created_at_ms, &out.updated_at_ms, &out.deleted};
  return read_bound_fields(reader, kFields, targets);
}

// Decides on the comma by length: with only "{" in out the size is 1 and none is written, and
// after the first member each key gets one. Two calls thus add "uuid" without a comma and
// "habit_uuid" with one. This works only when out starts as a single brace and holds one flat
// object. The key is not escaped, so it must be a plain literal.
void write_member(std::string& out, std::string_view key) {
  out += out.size() > 1 ? ",\"" : "\"";
  out += key;
  out += "\":";
}

}  // namespace

daxo::Result<Entry> parse_entry_text(std::string_view text) { return parse_whole<Entry>(text, read_entry); }

namespace {

daxo::Status read_reflection_item(JsonReader& reader, ReflectionItem& out) {
  static constexpr FieldSpec kFields[] = {{"text", true, kString}, {"why", true, kString}};
  return json::read_object_or_array_fields(
      reader, kFields, [&](std::size_t i) { return reader.read_string(i == 0 ? out.text : out.why); });
}

// "items" is the one list in these tables without kNullIsEmpty, so the rule that turns a null into
// an empty list does not apply to it.
daxo::Status read_reflection(JsonReader& reader, Reflection& out) {
  out = Reflection{};
  static constexpr FieldSpec kFields[] = {{"uuid", true, kString},      {"date", true, kString},
                                          {"time_zone", true, kString}, {"items", true, kList},
                                          {"complete", true, kBool},    {"version", true, kInteger}};
  const FieldTarget targets[] = {&out.uuid,     &out.date,    &out.time_zone, into_list(out.items, read_reflection_item),
                                 &out.complete, &out.version};
  return read_bound_fields(reader, kFields, targets);
}

}  // namespace

daxo::Result<Reflection> parse_reflection_text(std::string_view text) {
  return parse_whole<Reflection>(text, read_reflection);
}

// Gives an error both for a deleted record and for a body that does not parse, with different
// messages.
daxo::Result<Reflection> reflection_from_json(const Record& record) {
  if (record.deleted) return daxo::make_error_static("the reflection record is deleted");
  return parse_reflection_text(record.body);
}

// Built from the owner and the date alone, so an owner has one reflection id for each date text
// and writing the same day again reaches the same record. The date must be spelled the same way
// each time, since the text itself is hashed.
std::string reflection_record_uuid(std::string_view owner_uuid, std::string_view date) {
  return wellbeing_stable_uuid(owner_uuid, "reflection", "", date);
}

daxo::Result<Entry> parse_entry_json(const Record& record) {
  if (record.deleted) return daxo::make_error_static("the entry record is deleted");
  return parse_entry_text(record.body);
}

// Writes the members in the order of the table in read_entry, not alphabetically like the
// JsonValue writers. A field added to Entry has to be added here and in that reader; a required
// one missing here would make the written text unreadable to parse_entry_text.
std::string write_entry_json(const Entry& e) {
  std::string out = "{";
  // Holds pointers to the strings, so nothing is copied for the loop.
  const std::pair<std::string_view, const std::string*> first[] = {
      {"uuid", &e.uuid}, {"habit_uuid", &e.habit_uuid}, {"kind", &e.kind}, {"date", &e.date}, {"value", &e.value}};
  for (const auto& [key, text] : first) {
    write_member(out, key);
    json::write_json_string(out, *text);
  }
  // Tests whether an answer is present, not what it is: a given false is still written as false,
  // and only a missing answer drops the key.
  if (e.boolean) {
    write_member(out, "boolean");
    json::write_json_bool(out, *e.boolean);
  }
  write_member(out, "checked");
  out += '[';
  for (std::size_t i = 0; i < e.checked.size(); ++i) {
    // The comma goes before each item but the first, so an empty list comes out as [].
    if (i > 0) out += ',';
    json::write_json_string(out, e.checked[i]);
  }
  out += ']';
  write_member(out, "status");
  json::write_json_string(out, e.status);
  write_member(out, "reporting_complete");
  json::write_json_bool(out, e.reporting_complete);
  write_member(out, "note");
  json::write_json_string(out, e.note);
  write_member(out, "occurred_at_ms");
  json::write_json_i64(out, e.occurred_at_ms);
  write_member(out, "session_uuid");
  json::write_json_string(out, e.session_uuid);
  write_member(out, "source");
  json::write_json_string(out, e.source);
  write_member(out, "version");
  json::write_json_i64(out, e.version);
  write_member(out, "created_at_ms");
  json::write_json_i64(out, e.created_at_ms);
  write_member(out, "updated_at_ms");
  json::write_json_i64(out, e.updated_at_ms);
  write_member(out, "deleted");
  json::write_json_bool(out, e.deleted);
  out += '}';
  return out;
}

// A version 5 uuid is a hash of a namespace and a name, so the same four parts give the same id
// wherever it is computed. Changing the prefix, the order of the parts or the separator changes
// the resulting ids, and records stored under the old ones would no longer be found by them. The
// slashes keep neighbouring parts apart: "ab" with "c" and "a" with "bc" give different names.
std::string wellbeing_stable_uuid(std::string_view account_uuid, std::string_view kind,
                                  std::string_view habit_uuid, std::string_view date) {
  std::string name = "tovra/wellbeing/";
  name += account_uuid;
  name += '/';
  name += kind;
  name += '/';
  name += habit_uuid;
  name += '/';
  name += date;
  return ids::uuid_text(ids::uuid_v5_from_name(ids::kUuidNamespaceUrl, name));
}

namespace {

// One stretch of a timer with its start and end, stored as read; this reader does not compare the
// two.
daxo::Status read_timer_segment(JsonReader& reader, TimerSegment& out) {
  static constexpr FieldSpec kFields[] = {{"start_ms", true, kInteger}, {"end_ms", true, kInteger}};
  const FieldTarget targets[] = {&out.start_ms, &out.end_ms};
  return read_bound_fields(reader, kFields, targets);
}

daxo::Status read_timer(JsonReader& reader, Timer& out) {
  out = Timer{};
  static constexpr FieldSpec kFields[] = {
      {"uuid", true, kString},          {"habit_uuid", true, kString},
      {"policy_uuid", true, kString},   {"time_zone", true, kString},
      {"state", true, kString},         {"mode", true, kString},
      {"target_ms", true, kInteger},    {"running_since_ms", true, kInteger},
      {"segments", true, kList, kNullIsEmpty},
      {"started_at_ms", true, kInteger}, {"finished_at_ms", true, kInteger},
      {"version", true, kInteger},
  };
  // The segments reader stands at index 8, right after the two millisecond values, as in the
  // table. Several integer targets surround it, and the compiler would not notice if two of them
  // were exchanged.
  const FieldTarget targets[] = {&out.uuid,      &out.habit_uuid,       &out.policy_uuid,
                                 &out.time_zone, &out.state,            &out.mode,
                                 &out.target_ms, &out.running_since_ms, into_list(out.segments, read_timer_segment),
                                 &out.started_at_ms, &out.finished_at_ms, &out.version};
  return read_bound_fields(reader, kFields, targets);
}

}  // namespace

daxo::Result<Timer> parse_timer_text(std::string_view text) { return parse_whole<Timer>(text, read_timer); }

}  // namespace daxo_app_shared::wellbeing
