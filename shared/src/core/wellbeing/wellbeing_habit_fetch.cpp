/*
 * Sends the read of one habit and turns the reply into a HabitWithPolicies, or into a short error
 * text. get_my_wellbeing_habit awaits send_habit_read, which deals with the gate and the reply's
 * own code, then hands the response to parse_my_wellbeing_habit_reply. That check works in one
 * direction: the frame of the reply, the habit record, every policy record, then the server time.
 * The first check that fails ends it, so no partly checked habit gets out.
 */
#include "core/wellbeing/wellbeing_habit_fetch.hpp"

#include <map>
#include <set>

#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::wellbeing {

namespace {

constexpr std::string_view kOperation = "VAPI_GetMyWellbeingHabit";

HabitFetchResult unavailable() { return wellbeing_error_record_unavailable(); }

// A section that the reply leaves out counts as incomplete, the same as one marked so.
bool section_complete(const ResponseMeta& meta, const char* name) {
  auto it = meta.sections.find(name);
  return it != meta.sections.end() && it->second.complete;
}

bool is_policy_state(std::string_view state) {
  return state == "active" || state == "paused" || state == "archived";
}

}  // namespace

Outcome<RecordVersion, std::string> record_version_of(const Record& record) {
  // The length is tested before the digits, so an empty revision is refused here and never passes
  // the loop below as having no bad digit.
  if (record.deleted || record.version <= 0 || record.revision.size() != 64) {
    return wellbeing_error_record_unavailable();
  }
  for (char c : record.revision) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return wellbeing_error_record_unavailable();
  }
  return RecordVersion{record.revision, record.version};
}

HabitFetchResult parse_my_wellbeing_habit_reply(const WellbeingResponse& response, std::string_view generation,
                                                std::string_view habit_uuid) {
  if (!is_canonical_uuid(habit_uuid) || response.generation != generation || response.has_more ||
      !section_complete(response.meta, "habits") || !section_complete(response.meta, "policies")) {
    return unavailable();
  }
  const Record* habit_record = nullptr;
  for (const Record& record : response.records) {
    if (record.kind != "habit") continue;
    // The scan goes on after the first habit record so that a second one fails the reply instead
    // of being ignored.
    if (habit_record) return unavailable();
    habit_record = &record;
  }
  if (!habit_record || habit_record->uuid != habit_uuid) return unavailable();
  // This comes before record_version_of, which would also refuse a deleted record but with
  // "219910", and the caller could not tell a deleted habit from a broken reply.
  if (habit_record->deleted) return std::string(kHabitDeleted);
  auto habit_version = record_version_of(*habit_record);
  if (!habit_version) return habit_version.error();
  std::optional<Habit> habit = parse_habit_json(*habit_record);
  // The record and its JSON body state the uuid, version and date separately, so both must agree.
  // A habit has no parent, while a policy names the habit as its parent.
  if (!habit || habit->uuid != habit_uuid || habit->deleted || habit->version != habit_record->version ||
      !habit_record->parent_uuid.empty() || habit_record->date != habit->start_date) {
    return unavailable();
  }

  std::set<std::string> seen;
  std::map<std::string, VersionedPolicy> by_date;  // byte order of effective_from
  for (const Record& record : response.records) {
    if (record.kind != "policy") continue;
    auto version = record_version_of(record);
    if (!version) return version.error();
    std::optional<Policy> policy = parse_policy_json(record);
    if (!policy) return unavailable();
    // The uuid goes into the set as part of the test, so a repeated uuid fails the reply even when
    // the two policies have different dates.
    if (!is_canonical_uuid(policy->uuid) || !seen.insert(policy->uuid).second || policy->uuid != record.uuid ||
        policy->habit_uuid != habit_uuid || record.parent_uuid != habit_uuid || policy->version != record.version ||
        record.date != policy->effective_from || !is_canonical_iso_date(policy->effective_from) ||
        daxo::quorrel_time::find_time_zone(policy->time_zone) == nullptr || !is_policy_state(policy->state)) {
      return unavailable();
    }
    // On a date already present, try_emplace changes nothing and gives the stored policy for the
    // comparison below.
    auto [it, inserted] = by_date.try_emplace(policy->effective_from);
    // One policy per date: the greater uuid stays.
    if (inserted || it->second.policy.uuid < policy->uuid) {
      it->second = VersionedPolicy{std::move(*policy), std::move(version).value()};
    }
  }
  if (by_date.empty()) return unavailable();
  if (!daxo::quorrel_time::instant_in_range(response.server_now_ms)) return unavailable();

  HabitWithPolicies out;
  out.habit = std::move(*habit);
  out.record_version = std::move(habit_version).value();
  for (auto& [date, policy] : by_date) out.policies.push_back(std::move(policy));
  const std::int64_t ms = response.server_now_ms;
  // Division truncates toward zero, so a negative remainder takes one more second off. For -1 ms,
  // 0 becomes -1, and -1 - (-1000) leaves 999 ms, or 999'000'000 nanoseconds.
  const std::int64_t seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
  out.server_now = ServerInstant{seconds, static_cast<std::uint32_t>((ms - seconds * 1000) * 1'000'000)};
  out.server_now_ms = ms;
  return out;
}

daxo::async::Task<Outcome<WellbeingResponse, std::string>> send_habit_read(zrcore::SessionCredentials credentials,
                                                                           std::string generation,
                                                                           std::string write_receipt,
                                                                           std::string habit_uuid) {
  json::JsonValue params = json::JsonValue::object({{"habit_uuids", json::JsonValue::array({habit_uuid})}});
  std::optional<WellbeingRequest> request = wellbeing_request_new(kOperation, generation, params);
  if (!request) co_return wellbeing_error_record_unavailable();
  request->write_receipt = write_receipt;
  WellbeingGateOutcome reply = co_await wellbeing_request_gate_send(std::move(credentials), std::move(*request));
  // The three failures are told apart in order: no reply at all, a reply that reports failure, and
  // a successful reply that carries no response.
  if (!reply) co_return std::string("connection");
  if (!reply->success) co_return reply->code;
  if (!reply->response) co_return wellbeing_error_record_unavailable();
  co_return std::move(*reply->response);
}

daxo::async::Task<HabitFetchResult> get_my_wellbeing_habit(zrcore::SessionCredentials credentials,
                                                           std::string generation, std::string write_receipt,
                                                           std::string habit_uuid) {
  // The generation and habit_uuid are copied, not moved, because the check of the reply needs them
  // after the wait.
  Outcome<WellbeingResponse, std::string> response =
      co_await send_habit_read(std::move(credentials), generation, std::move(write_receipt), habit_uuid);
  if (!response) co_return response.error();
  co_return parse_my_wellbeing_habit_reply(*response, generation, habit_uuid);
}

}  // namespace daxo_app_shared::wellbeing
