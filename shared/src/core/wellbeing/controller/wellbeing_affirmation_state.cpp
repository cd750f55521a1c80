/*
 * Checks an automation reply completely and then installs it into the caller's fields. The record
 * is matched against its envelope and the account, parsed, dated and joined with the service's
 * chosen text, all in local variables; the fields are first written after the last possible
 * refusal. That order is what lets a caller keep its old automation when a reply is refused.
 */
#include "core/wellbeing/controller/wellbeing_affirmation_state.hpp"

#include <utility>

#include "core/wellbeing/controller/wellbeing_sync_task.hpp"
#include "core/wellbeing/wellbeing_policy.hpp"
#include "core/wellbeing/wellbeing_records.hpp"

namespace daxo_app_shared::wellbeing {

std::string affirmations_record_uuid(std::string_view account_key) {
  return wellbeing_stable_uuid(account_key, "affirmations", "", "");
}

std::optional<std::string> apply_affirmation_automation(AffirmationFields& fields,
                                                        std::string_view account_key,
                                                        std::string_view cache_generation,
                                                        const WellbeingResponse& response) {
  const std::optional<std::string> refused = std::string(kRecordUnavailable);
  if (response.generation != cache_generation) return refused;
  const Record* record = nullptr;
  const Record* selection_record = nullptr;
  for (const Record& r : response.records) {
    if (r.kind == "affirmations") {
      if (record != nullptr) return refused;
      record = &r;
    } else if (r.kind == "affirmation_selection") {
      if (selection_record != nullptr) return refused;
      selection_record = &r;
    }
  }
  // Version 0 goes with an empty revision and any higher version with a filled one: 0 with a
  // revision and 3 without one are both refused.
  if (record == nullptr || record->uuid != affirmations_record_uuid(account_key) || record->deleted ||
      !record->parent_uuid.empty() || !record->date.empty() || record->version < 0 ||
      (record->version == 0) != record->revision.empty()) {
    return refused;
  }
  daxo::Result<AffirmationConfig> read = parse_affirmation_config_json(*record);
  if (!read.ok()) return refused;
  AffirmationConfig config = std::move(read).value();
  if (config.version != record->version || affirmation_config_invalid(config)) return refused;
  // An empty weekday list stands for every day; it is filled in after validation and before the
  // selection is read against this configuration.
  for (Reminder& reminder : config.reminders) {
    if (reminder.weekdays.empty()) reminder.weekdays = {1, 2, 3, 4, 5, 6, 7};
  }
  std::optional<std::string> today = local_date_in_zone(response.server_now_ms, config.time_zone);
  if (!today) return refused;
  std::optional<AffirmationSelection> selection;
  if (selection_record != nullptr) {
    auto chosen = affirmation_selection_from_record(account_key, config, *selection_record);
    if (!chosen) return chosen.error();
    selection = std::move(*chosen);
  }
  for (const AffirmationText& text : config.texts) {
    if (fields.affirmation_text_keys.count(text.uuid) == 0) {
      // Entries are kept when a text disappears, so the map's size is the next unused offset:
      // after A and B a new C gets the first key plus 2, even if A is gone.
      const std::uint64_t key = kFirstAffirmationTextKey + fields.affirmation_text_keys.size();
      fields.affirmation_text_keys.emplace(text.uuid, key);
    }
  }
  AffirmationState state;
  if (!config.texts.empty()) state.text_index = 0;
  if (!config.reminders.empty()) state.reminder_index = 0;
  state.config = std::move(config);
  state.revision = record->revision;
  state.version = record->version;
  state.today = std::move(*today);
  fields.affirmation_state = std::move(state);
  fields.selection = std::move(selection);
  fields.affirmations_stale = false;
  return std::nullopt;
}

}  // namespace daxo_app_shared::wellbeing
