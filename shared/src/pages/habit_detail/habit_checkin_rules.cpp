/*
 * Picks the entry a check-in form opens on and turns a filled form into a put or delete request,
 * refusing what the policy does not allow. Entries are looked up in the context's record map, and
 * stable uuids tie a day or period entry to its account, habit and date. A request is built in a
 * fixed order: identity checks, expected versions, the delete branch, then the note, status and
 * value checks that only a put needs. A refusal is an empty optional and carries no reason.
 */
#include "pages/habit_detail/habit_checkin_rules.hpp"

#include <algorithm>

#include "pages/habit_dialogs/habit_decimal_input.hpp"
#include "quorrel_base/text.hpp"

namespace daxo_app_shared::habit_detail {

namespace {

using habit_dialogs::Millionths;
using habit_dialogs::parse_decimal_input;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so U+0436, stored as D0 B6,
// counts once. The result is right for valid UTF-8 only, so the validity check in checkin_request
// has to come first.
std::size_t scalar_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool is_blank(std::string_view text) { return daxo::trim_unicode_whitespace(text).empty(); }

// The value the entry is sent with, after the answer's bounds and the
// rating's steps; none refuses.
std::optional<std::string> checked_value(const wb::Answer& answer, const wb::Entry& entry,
                                         std::string_view value_text) {
  const std::string_view trimmed = daxo::trim_unicode_whitespace(value_text);
  // No text on a day entry means no value rather than an error, since a status or a note can still
  // answer the day.
  if (entry.kind == "day" && trimmed.empty()) return std::string();
  std::string value;
  if (answer.kind == "duration") {
    // From here on a duration is in milliseconds: "90" becomes "90000", and the bounds below are
    // compared with that figure.
    auto ms = habit_dialogs::duration_seconds_to_ms_text(trimmed);
    if (!ms) return std::nullopt;
    value = std::move(*ms);
  } else {
    value = std::string(trimmed);
  }
  if (value.empty()) return value;
  // The number serves the checks only; the text itself is returned, so "2.50" is sent as "2.50".
  const auto number = parse_decimal_input(value);
  if (!number) return std::nullopt;
  std::optional<Millionths> minimum;
  if (!answer.minimum.empty()) {
    minimum = parse_decimal_input(answer.minimum);
    if (!minimum || *number < *minimum) return std::nullopt;
  }
  if (!answer.maximum.empty()) {
    const auto maximum = parse_decimal_input(answer.maximum);
    if (!maximum || *number > *maximum) return std::nullopt;
  }
  if (answer.kind == "rating") {
    const auto step = parse_decimal_input(answer.step);
    // A zero step or an absent minimum must be refused before the remainder below uses them. Steps
    // count from the minimum: with minimum 1 and step 2, a 3 gives 2 % 2 = 0 and passes, while a 2
    // gives 1 and is refused.
    if (*number % habit_dialogs::kMillionthsPerUnit != 0 || !step || *step <= 0 || !minimum) return std::nullopt;
    if ((*number - *minimum) % *step != 0) return std::nullopt;
  }
  return value;
}

bool day_has_answer(const wb::Entry& e) {
  // The boolean counts as soon as it is set, so an explicit false is an answer too.
  return e.boolean.has_value() || !e.value.empty() || !e.checked.empty() || !e.status.empty() ||
         e.reporting_complete || !is_blank(e.note);
}

json::JsonValue entry_object(const wb::Entry& e) {
  // The entry's own writer gives its members in field order.
  auto parsed = json::parse_json_value(wb::write_entry_json(e));
  return parsed ? std::move(*parsed) : json::JsonValue();
}

}  // namespace

std::optional<wb::Entry> checkin_stored_entry(const std::map<std::string, wb::Record>& records,
                                              const std::string& uuid) {
  const auto found = records.find(uuid);
  if (found == records.end()) return std::nullopt;
  auto entry = wb::parse_entry_json(found->second);
  if (!entry) return std::nullopt;
  return std::move(*entry);
}

bool is_observation_kind(std::string_view answer_kind) { return answer_kind == "quantity" || answer_kind == "duration"; }

std::vector<wb::Entry> checkin_observation_entries(const CheckinContext& context) {
  std::vector<wb::Entry> out;
  for (const auto& [key, record] : context.records) {
    if (record.deleted) continue;
    auto entry = checkin_stored_entry(context.records, record.uuid);
    if (entry && entry->kind == "observation") out.push_back(std::move(*entry));
  }
  return out;
}

void sort_entries_by_time(std::vector<wb::Entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const wb::Entry& a, const wb::Entry& b) {
    if (a.occurred_at_ms != b.occurred_at_ms) return a.occurred_at_ms > b.occurred_at_ms;
    // The uuid breaks ties, so the order of distinct entries does not depend on how the vector was
    // filled.
    return a.uuid < b.uuid;
  });
}

bool checkin_has_stable_entry(const CheckinContext& context, std::string_view kind, const std::string& date) {
  return checkin_stored_entry(context.records,
                              wb::wellbeing_stable_uuid(context.account_uuid, kind, context.habit.uuid, date))
      .has_value();
}

std::string checkin_entry_key(const CheckinContext& context) {
  const std::string& answer_kind = context.policy.answer.kind;
  // Stored observations come before the policy state, so a paused habit still opens on its newest
  // one.
  if (is_observation_kind(answer_kind)) {
    auto observations = checkin_observation_entries(context);
    if (!observations.empty()) {
      sort_entries_by_time(observations);
      return observations.front().uuid;
    }
  }
  if (context.policy.state == "active") return is_observation_kind(answer_kind) ? "new" : "day";
  if (checkin_has_stable_entry(context, "day", context.date)) return "day";
  if (context.period &&
      (context.period->policy.state == "active" || checkin_has_stable_entry(context, "period", context.period->start)))
    return "period";
  return {};
}

std::optional<wb::WellbeingRequest> checkin_request(const CheckinForm& form, std::string_view model_date, bool remove,
                                                    std::string_view cache_generation) {
  const CheckinContext& context = form.context;
  // The form must belong to the date the dialog shows; otherwise an answer would be saved for
  // another day.
  if (model_date != context.date) return std::nullopt;
  wb::Entry entry = form.entry;
  if (entry.kind == "period") {
    // A period entry must keep the start date and the uuid derived from it, so a form whose date
    // was changed is refused.
    if (!context.period || entry.date != context.period->start ||
        entry.uuid != wb::wellbeing_stable_uuid(context.account_uuid, "period", context.habit.uuid,
                                                context.period->start))
      return std::nullopt;
  }
  const auto stored = checkin_stored_entry(context.records, entry.uuid);
  if (context.policy.state != "active" && !stored) return std::nullopt;
  const auto record = context.records.find(entry.uuid);
  // Taken from the raw record, not from the parsed entry, so a record that cannot be read as an
  // entry still supplies its version.
  const std::int64_t expected_version = record == context.records.end() ? 0 : record->second.version;
  const std::string expected_revision = record == context.records.end() ? std::string() : record->second.revision;

  json::JsonValue params{{"expected_habit_revision", context.habit_revision},
                         {"expected_habit_version", context.habit_version},
                         {"expected_revision", expected_revision},
                         {"expected_version", expected_version},
                         {"habit_uuid", context.habit.uuid}};
  // Deleting leaves before the note and value checks, so unsaved edits in the form cannot block
  // it.
  if (remove) {
    if (!stored) return std::nullopt;
    params["action"] = "delete";
    params["entry_uuid"] = entry.uuid;
    return wb::wellbeing_request_with_operation_uuid(kDeleteHabitLog, cache_generation, params);
  }

  if (!daxo::is_valid_utf8(entry.note) || scalar_count(entry.note) > kMaxNoteScalars ||
      entry.note.find('\0') != std::string::npos)
    return std::nullopt;
  if (!entry.status.empty() && entry.status != "failed" && entry.status != "skipped") return std::nullopt;
  const wb::Policy& policy = context.policy;
  if (entry.kind == "day") {
    if (policy.schedule.mode == "quota" && entry.status == "skipped") return std::nullopt;
    if (policy.answer.kind == "rating") {
      // Only a rating takes its day value from the typed text; it must be set before
      // day_has_answer, which would otherwise judge the old value.
      auto value = checked_value(policy.answer, entry, form.value_text);
      if (!value) return std::nullopt;
      entry.value = std::move(*value);
    }
    if (!day_has_answer(entry)) return std::nullopt;
  } else if (entry.kind == "period") {
    if (entry.boolean || !entry.value.empty() || !entry.checked.empty()) return std::nullopt;
    // Only a new period entry must say something; a stored one may be emptied.
    if (!stored && entry.status.empty() && !entry.reporting_complete && is_blank(entry.note)) return std::nullopt;
  } else if (entry.kind == "observation") {
    auto value = checked_value(policy.answer, entry, form.value_text);
    if (!value || value->empty()) return std::nullopt;
    entry.value = std::move(*value);
  }
  json::JsonValue object = entry_object(entry);
  if (!object.is_object()) return std::nullopt;
  if (!habit_dialogs::json_map_put_str_array(object, "checked", entry.checked)) return std::nullopt;
  params["action"] = "put";
  params["entry"] = std::move(object);
  return wb::wellbeing_request_with_operation_uuid(kPutHabitLog, cache_generation, params);
}

}  // namespace daxo_app_shared::habit_detail
