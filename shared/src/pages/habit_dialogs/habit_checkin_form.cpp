/*
 * Decides which log entry a check-in edits and whether it may be edited, then hands the context,
 * the entry and its display text back as one form. A day or period entry is looked up under a uuid
 * computed from account, key, habit and date; an observation is looked up by its own uuid or
 * starts under a random one. The policy check comes after the lookup, because a stored entry may
 * be edited where a new one may not. The copy, date label and JSON functions stand alone.
 */
#include "pages/habit_dialogs/habit_checkin_form.hpp"

#include <charconv>

#include "core/ids/uuid.hpp"
#include "host/app/date_labels.hpp"
#include "pages/habit_dialogs/habit_decimal_input.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_time/civil.hpp"

namespace daxo_app_shared::habit_dialogs {

namespace wb = wellbeing;

namespace {

// The stored entry under `uuid`, when its record reads as an entry.
std::optional<wb::Entry> stored_entry(const CheckinContext& context, const std::string& uuid) {
  const auto found = context.records.find(uuid);
  if (found == context.records.end()) return std::nullopt;
  auto entry = wb::parse_entry_json(found->second);
  if (!entry) return std::nullopt;
  return std::move(*entry);
}

wb::Entry new_entry(const CheckinContext& context, std::string uuid, std::string kind, std::string date) {
  wb::Entry entry;
  entry.uuid = std::move(uuid);
  entry.habit_uuid = context.habit.uuid;
  entry.kind = std::move(kind);
  entry.date = std::move(date);
  entry.source = "manual";
  return entry;
}

bool is_observation_kind(std::string_view answer_kind) { return answer_kind == "quantity" || answer_kind == "duration"; }

}  // namespace

std::optional<CheckinForm> checkin_form_from_entry(CheckinContext context, std::string_view key) {
  std::optional<wb::Entry> entry;
  bool stored = false;
  if (key == "new") {
    if (!is_observation_kind(context.policy.answer.kind)) return std::nullopt;
    auto uuid = ids::new_uuid_v4();
    if (!uuid) return std::nullopt;
    entry = new_entry(context, ids::uuid_text(*uuid), "observation", context.date);
  } else if (key == "day" || key == "period") {
    const bool day = key == "day";
    if (!day && !context.period) return std::nullopt;
    // Both `date` and `governing` below point into `context`, so it must not be moved before the
    // form is built at the end.
    const std::string& date = day ? context.date : context.period->start;
    // The key is hashed in, so a day entry and a period entry of the same date get different
    // uuids.
    std::string uuid = wb::wellbeing_stable_uuid(context.account_uuid, key, context.habit.uuid, date);
    entry = stored_entry(context, uuid);
    stored = entry.has_value();
    // A record that does not read counts as not stored, so under a paused policy it opens no form.
    if (!entry) entry = new_entry(context, std::move(uuid), std::string(key), date);
  } else {
    entry = stored_entry(context, std::string(key));
    // Day and period entries are refused here: they open only through their own keys.
    if (!entry || entry->kind != "observation") return std::nullopt;
    stored = true;
  }
  const wb::Policy* governing = &context.policy;
  if (entry->kind == "period") {
    if (!context.period) return std::nullopt;
    governing = &context.period->policy;
  }
  if (governing->state != "active" && !stored) return std::nullopt;
  std::string value_text = entry->value;
  if (context.policy.answer.kind == "duration" && !entry->value.empty()) {
    // Only the shown text changes to seconds: "1500" shows as "1.5" while `entry->value` keeps
    // "1500".
    auto seconds = duration_ms_to_seconds_text(entry->value);
    if (!seconds) return std::nullopt;
    value_text = std::move(*seconds);
  }
  CheckinForm form{std::move(context), std::move(*entry), std::move(value_text), false};
  return form;
}

CheckinContext checkin_draft_clone(const CheckinContext& context) { return context; }

std::string checkin_date_label(std::string_view date) {
  if (!wb::is_canonical_date(date)) return std::string(date);
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  // The canonical check above fixes the offsets: "2025-03-05" splits into 2025, 3 and 5.
  std::from_chars(date.data(), date.data() + 4, year);
  std::from_chars(date.data() + 5, date.data() + 7, month);
  std::from_chars(date.data() + 8, date.data() + 10, day);
  const auto days = daxo::quorrel_time::days_from_civil(year, month, day);
  if (!days) return std::string(date);
  std::string label = host::format_local_date_label("%a, %-d %b %Y", nullptr, (*days - daxo::quorrel_time::kUnixEpochDay) * daxo::quorrel_time::kMsPerDay);
  return label.empty() ? std::string(date) : label;
}

daxo::Status json_map_put_str_array(json::JsonValue& object, std::string_view key,
                                    const std::vector<std::string>& values) {
  if (!object.is_object() && !object.is_null()) return daxo::make_error_static("not an object");
  if (!daxo::is_valid_utf8(key)) return daxo::make_error_static("key not UTF-8");
  // Built aside and put in last, so a bad text halfway leaves `object` as it was. An empty list
  // still puts an empty array.
  json::JsonValue array = json::JsonValue::array();
  for (const std::string& value : values) {
    if (!daxo::is_valid_utf8(value)) return daxo::make_error_static("text not UTF-8");
    array.push_back(value);
  }
  object[std::string(key)] = std::move(array);
  return daxo::ok_status();
}

}  // namespace daxo_app_shared::habit_dialogs
