/*
 * Builds the context by a chain of awaited requests that ends at the first failure, whose text
 * becomes the outcome. The habit reply comes first because its server time gives the cut-off date,
 * which decides whether the policies in that reply will do or the policy listing is fetched. The
 * policy then gives the time zone, the allowed dates and, for a quota, the period, which decides
 * which days' logs are needed. Single requests go through wellbeing_call_checked, and
 * wellbeing_fetch_pages repeats it for listings. Progress is held in the coroutine's own frame, so
 * two loads share no state here.
 */
#include "core/wellbeing/wellbeing_entry_context.hpp"

#include <set>

#include "core/wellbeing/wellbeing_habit_fetch.hpp"
#include "core/wellbeing/wellbeing_policy.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::wellbeing {

namespace qt = daxo::quorrel_time;

namespace {

constexpr std::string_view kNotAllowed = "219900";
constexpr std::string_view kNoHabit = "219902";
constexpr std::string_view kTooMany = "219908";
constexpr std::string_view kPolicies = "VAPI_ListWellbeingHabitPolicies";
// Also compared in wellbeing_fetch_pages, where this operation selects the "logs" section and
// another one selects "policies".
constexpr std::string_view kLogs = "VAPI_ListMyWellbeingHabitLogs";

// T stands only in the return type and cannot be deduced, so a caller names it, as in
// fail<Policy>(kNotAllowed).
template <class T>
Outcome<T, std::string> fail(std::string_view text) {
  return std::string(text);
}

// The day number of a canonical date text.
std::optional<std::int64_t> day_of(std::string_view text) {
  // A text such as "2024-5-08" stops here. The canonical form has a fixed width, so a date that
  // passed can be compared with other canonical dates as plain text.
  if (!is_canonical_iso_date(text)) return std::nullopt;
  return qt::parse_date_text(text);
}

// The range check lets callers pass a computed day such as *day + 1 without testing first whether
// it ran off the calendar.
std::optional<std::string> date_text(std::int64_t day) {
  if (!qt::day_in_range(day)) return std::nullopt;
  return qt::format_date_text(day);
}

// A strict order: two policies with the same start and uuid are not greater than each other, which
// policy_for_date uses to let the later one win.
bool greater_policy(const Policy& a, const Policy& b) {
  return a.effective_from != b.effective_from ? a.effective_from > b.effective_from : a.uuid > b.uuid;
}

json::JsonValue one_habit(const std::string& habit_uuid) { return json::JsonValue::array({habit_uuid}); }

json::JsonValue policies_params(const std::string& habit_uuid) {
  // The cursor is for the first request; wellbeing_fetch_pages overwrites this key before it asks
  // for a further page.
  return json::JsonValue::object({{"habit_uuid", habit_uuid}, {"limit", 100}, {"cursor", ""}});
}

// The loader passes a date and the day after it, then refuses records of a different date, so `to`
// is meant as an exclusive end. Deleted logs are asked for because the context keeps them.
json::JsonValue logs_params(const std::string& habit_uuid, const std::string& from, const std::string& to) {
  return json::JsonValue::object({{"habit_uuids", one_habit(habit_uuid)},
                                  {"from_date", from},
                                  {"to_date", to},
                                  {"include_deleted", true},
                                  {"limit", 100},
                                  {"cursor", ""}});
}

}  // namespace

// The loader calls this with the policy of the date and again with the policy at the period's
// start, and goes on only if both give the same bounds.
std::optional<DateRange> quota_period_bounds(const Policy& policy, std::string_view day) {
  const Schedule& s = policy.schedule;
  const std::optional<std::int64_t> d = day_of(day);
  if (s.mode != "quota" || !d) return std::nullopt;
  std::optional<std::int64_t> start, end;
  if (s.period == "week") {
    if (s.week_start < 1 || s.week_start > 7) return std::nullopt;
    const std::int64_t weekday = static_cast<std::int64_t>(qt::weekday_of(*d)) + 1;  // 1 Monday .. 7 Sunday
    // The remainder of a negative number is negative in C++, hence the second step into 0..6. For
    // Wednesday 2024-05-08 and week_start 7: 3 - 7 = -4, plus 7 is 3, so the week starts three
    // days earlier, on Sunday 2024-05-05.
    start = *d - ((weekday - s.week_start) % 7 + 7) % 7;
    end = *start + 7;
  } else if (s.period == "month" || s.period == "year") {
    const std::optional<qt::CivilDate> civil = qt::civil_from_days(*d);
    if (!civil) return std::nullopt;
    if (s.period == "month") {
      start = qt::days_from_civil(civil->year, civil->month, 1);
      // December has no month 13 to ask for, so its period ends on January 1 of the next year.
      end = civil->month == 12 ? qt::days_from_civil(civil->year + 1, 1, 1)
                               : qt::days_from_civil(civil->year, civil->month + 1, 1);
    } else {
      start = qt::days_from_civil(civil->year, 1, 1);
      end = qt::days_from_civil(civil->year + 1, 1, 1);
    }
  } else {
    return std::nullopt;
  }
  if (!start || !end) return std::nullopt;
  // The week branch adds and subtracts days unchecked; date_text catches a week that crosses the
  // edge of the calendar.
  std::optional<std::string> from = date_text(*start), to = date_text(*end);
  if (!from || !to) return std::nullopt;
  return DateRange(std::move(*from), std::move(*to));
}

// Parses the habit's live policies first and then picks by plain text comparison of the dates.
// With starts 2024-01-01 and 2024-05-01, the day 2024-05-08 gets the second policy and 2024-04-30
// the first.
Outcome<Policy, std::string> policy_for_date(const std::vector<Record>& records, std::string_view habit_uuid,
                                             std::string_view day, bool fall_back) {
  std::vector<Policy> policies;
  for (const Record& record : records) {
    // Passing over other kinds lets the loader hand in the habit reply's records whole, the habit
    // record among them.
    if (record.kind != "policy" || record.deleted || record.parent_uuid != habit_uuid) continue;
    std::optional<Policy> policy = parse_policy_json(record);
    // One unreadable policy fails the whole call. Skipping it could put an older policy in force
    // without notice.
    if (!policy || policy->habit_uuid != habit_uuid || policy->uuid != record.uuid) {
      return wellbeing_error_record_unavailable();
    }
    policies.push_back(std::move(*policy));
  }
  if (policies.empty()) return fail<Policy>(kNotAllowed);
  // Points into `policies`, which must not grow from here on; the result is returned as a copy.
  const Policy* best = nullptr;
  for (const Policy& p : policies) {
    if (std::string_view(p.effective_from) > day) continue;
    if (!best || !greater_policy(*best, p)) best = &p;  // complete equality: the later one
  }
  if (best) return *best;
  if (!fall_back) return fail<Policy>(kNotAllowed);
  // Reached when each policy starts after the day. The list is not empty, so the first round sets
  // the pointer. On complete equality the first one stays here, unlike in the search above.
  const Policy* earliest = nullptr;
  for (const Policy& p : policies) {
    if (!earliest || p.effective_from < earliest->effective_from ||
        (p.effective_from == earliest->effective_from && p.uuid > earliest->uuid)) {
      earliest = &p;
    }
  }
  return *earliest;
}

// The parameters are taken by value because the coroutine keeps using them after it suspends, when
// a caller's references might be gone.
daxo::async::Task<Outcome<WellbeingResponse, std::string>> wellbeing_call_checked(
    std::string operation, json::JsonValue params, std::string generation, std::string write_receipt,
    zrcore::SessionCredentials credentials) {
  std::optional<WellbeingRequest> request = wellbeing_request_new(operation, generation, params);
  if (!request) co_return wellbeing_error_record_unavailable();
  request->write_receipt = write_receipt;
  WellbeingGateOutcome reply = co_await wellbeing_request_gate_send(std::move(credentials), std::move(*request));
  // Whatever error the gate gives is replaced by this one text, while a reply without success
  // passes on its own code.
  if (!reply) co_return std::string("connection");
  if (!reply->success) co_return reply->code;
  if (!reply->response || reply->response->generation != generation) co_return wellbeing_error_record_unavailable();
  co_return std::move(*reply->response);
}

daxo::async::Task<Outcome<std::vector<Record>, std::string>> wellbeing_fetch_pages(
    std::string operation, json::JsonValue params, std::string generation, std::string write_receipt,
    zrcore::SessionCredentials credentials) {
  const std::string section = operation == kLogs ? "logs" : "policies";
  std::vector<Record> records;
  std::set<std::string> seen_cursors;
  for (std::size_t requests = 0;; ++requests) {
    // Tested before sending, so the request after the hundredth is not made.
    if (requests == kMaxPageRequests) co_return std::string(kTooMany);
    Outcome<WellbeingResponse, std::string> page =
        co_await wellbeing_call_checked(operation, params, generation, write_receipt, credentials);
    if (!page) co_return page.error();
    auto meta = page->meta.sections.find(section);
    // A page must be either complete or have more. Both true or both false is a contradiction, as
    // are two different next cursors in the same reply.
    if (meta == page->meta.sections.end() || meta->second.complete == page->has_more ||
        meta->second.next_cursor != page->server_cursor) {
      co_return wellbeing_error_record_unavailable();
    }
    for (Record& record : page->records) records.push_back(std::move(record));
    // Exactly 10,000 records still pass. The test comes before the has_more exit, so the last page
    // counts too.
    if (records.size() > kMaxPagedRecords) co_return std::string(kTooMany);
    if (!page->has_more) co_return records;
    const std::string& next = meta->second.next_cursor;
    // A cursor seen before would lead round the same pages until a cap stopped the loop, so its
    // second appearance ends the listing at once.
    if (next.empty() || !seen_cursors.insert(next).second) co_return wellbeing_error_record_unavailable();
    params["cursor"] = next;
  }
}

daxo::async::Task<Outcome<EntryContext, std::string>> wellbeing_entry_context_load(EntryContextInput input) {
  using Result = Outcome<EntryContext, std::string>;
  const std::string account = input.account_uuid;
  const std::string generation = input.generation;
  const std::string receipt = input.write_receipt;
  const std::string habit_uuid = input.habit_uuid;
  const std::string date = input.date;
  const zrcore::SessionCredentials credentials = input.credentials;

  // 1. The input, before any request.
  const std::optional<std::int64_t> day = day_of(date);
  // The next day ends the log range in step 8, so a date without a following calendar day is
  // refused even if it is valid itself.
  std::optional<std::string> next_day = day ? date_text(*day + 1) : std::nullopt;
  if (!is_non_nil_uuid_any_form(account) || !is_non_nil_uuid_any_form(habit_uuid) || !day || !next_day) {
    co_return fail<EntryContext>(kNotAllowed);
  }

  // 2. The habit.
  json::JsonValue habit_params = json::JsonValue::object({{"habit_uuids", one_habit(habit_uuid)}});
  Outcome<WellbeingResponse, std::string> habit_reply = co_await wellbeing_call_checked(
      "VAPI_GetMyWellbeingHabit", std::move(habit_params), generation, receipt, credentials);
  if (!habit_reply) co_return habit_reply.error();
  // Points into habit_reply, which stays alive and unchanged because step 4 still reads its
  // records and sections.
  const Record* habit_record = nullptr;
  for (const Record& record : habit_reply->records) {
    if (record.kind == "habit" && record.uuid == habit_uuid && !record.deleted) {
      habit_record = &record;
      break;
    }
  }
  if (!habit_record) co_return fail<EntryContext>(kNoHabit);
  std::optional<Habit> habit = parse_habit_json(*habit_record);
  // The version and revision go into the context as the habit's stamp, so a record without a
  // usable one is refused.
  if (!habit || habit->uuid != habit_uuid || habit_record->version <= 0 || habit_record->revision.empty()) {
    co_return wellbeing_error_record_unavailable();
  }
  EntryContext out;
  out.account_uuid = account;
  out.date = date;
  out.habit_revision = habit_record->revision;
  out.habit_version = habit_record->version;
  out.habit = std::move(*habit);

  // 3. The server time and the policy cut-off (two days before its UTC date).
  const std::int64_t now_ms = habit_reply->server_now_ms;
  if (!qt::instant_in_range(now_ms)) co_return wellbeing_error_record_unavailable();
  // With a server time of 2024-05-10 12:00 UTC the cut-off is 2024-05-08.
  std::optional<std::string> cut_off = date_text(qt::utc_day_of_ms(now_ms) - 2);
  if (!cut_off) co_return wellbeing_error_record_unavailable();

  // 4. The policy records.
  std::vector<Record> policy_records;
  // The cut-off day itself still uses the habit reply: with 2024-05-08 as the cut-off, 2024-05-07
  // needs the listing and 2024-05-08 does not.
  bool full_list = date < *cut_off;
  if (full_list) {
    auto listed = co_await wellbeing_fetch_pages(std::string(kPolicies), policies_params(habit_uuid), generation,
                                                 receipt, credentials);
    if (!listed) co_return listed.error();
    policy_records = std::move(listed).value();
  } else {
    auto section = habit_reply->meta.sections.find("policies");
    // An incomplete section might lack the very policy that is in force, so it is not searched.
    if (section == habit_reply->meta.sections.end() || !section->second.complete) {
      co_return wellbeing_error_record_unavailable();
    }
    policy_records = habit_reply->records;
  }

  // 5 and 6. The policy in force and the checks of the date.
  Outcome<Policy, std::string> policy = policy_for_date(policy_records, habit_uuid, date, false);
  if (!policy) co_return policy.error();
  // Today is counted in the policy's zone: at 2024-05-10 23:30 UTC it is already 2024-05-11 in
  // Auckland, and that date is then accepted.
  std::optional<std::string> today = local_date_in_zone(now_ms, policy->time_zone);
  if (qt::find_time_zone(policy->time_zone) == nullptr || !today) co_return wellbeing_error_record_unavailable();
  const std::string& state = policy->state;
  // The limits are inclusive: the habit's start date, today and the policy's end date itself are
  // accepted.
  if (date < out.habit.start_date || date > *today ||
      (state != "active" && state != "paused" && state != "archived") ||
      (policy->end.kind == "date" && date > policy->end.date)) {
    co_return fail<EntryContext>(kNotAllowed);
  }

  // 7. The quota period.
  if (policy->schedule.mode == "quota") {
    std::optional<DateRange> p1 = quota_period_bounds(*policy, date);
    if (!p1) co_return wellbeing_error_record_unavailable();
    // The period can start before the cut-off though the date does not. For 2024-05-08 on the
    // cut-off and weeks from Sunday, the start is 2024-05-05, so the full list is fetched after
    // all.
    if (!full_list && p1->first < *cut_off) {
      auto listed = co_await wellbeing_fetch_pages(std::string(kPolicies), policies_params(habit_uuid), generation,
                                                   receipt, credentials);
      if (!listed) co_return listed.error();
      policy_records = std::move(listed).value();
    }
    // Falls back to the earliest policy, so a habit whose first policy begins in the middle of the
    // period still has one for its start.
    Outcome<Policy, std::string> period_policy = policy_for_date(policy_records, habit_uuid, p1->first, true);
    if (!period_policy) co_return period_policy.error();
    std::optional<DateRange> p2 = quota_period_bounds(*period_policy, date);
    // If the earlier policy counts weeks from Monday and the current one from Sunday, the two
    // periods differ and the load fails.
    if (!p2 || *p2 != *p1) co_return wellbeing_error_record_unavailable();
    out.period = EntryPeriod{p1->first, p1->second, std::move(period_policy).value()};
  }
  // Moved only now: the quota step reads `policy`, and `state` refers into it.
  out.policy = std::move(policy).value();

  // 8 and 9. The logs of the date, then of the period's first day.
  auto day_logs = co_await wellbeing_fetch_pages(std::string(kLogs), logs_params(habit_uuid, date, *next_day),
                                                 generation, receipt, credentials);
  if (!day_logs) co_return day_logs.error();
  std::vector<Record> logs = std::move(day_logs).value();
  // Marks where the date's logs end in the joint list; step 10 tells the two groups apart by
  // index.
  const std::size_t day_count = logs.size();
  for (const Record& r : logs) {
    if (r.date != date) co_return wellbeing_error_record_unavailable();
  }
  // A period starting on the date has its logs in the first fetch. Fetching them again would
  // repeat their uuids, which step 10 refuses.
  if (out.period && out.period->start != date) {
    const std::optional<std::int64_t> start_day = day_of(out.period->start);
    std::optional<std::string> after_start = start_day ? date_text(*start_day + 1) : std::nullopt;
    if (!after_start) co_return wellbeing_error_record_unavailable();
    auto start_logs = co_await wellbeing_fetch_pages(
        std::string(kLogs), logs_params(habit_uuid, out.period->start, *after_start), generation, receipt, credentials);
    if (!start_logs) co_return start_logs.error();
    for (Record& r : start_logs.value()) {
      if (r.date != out.period->start) co_return wellbeing_error_record_unavailable();
      logs.push_back(std::move(r));
    }
  }

  // 10. The records, each checked against the habit and the stable ids.
  const std::string period_id =
      out.period ? wellbeing_stable_uuid(account, "period", habit_uuid, out.period->start) : std::string();
  for (std::size_t i = 0; i < logs.size(); ++i) {
    Record& r = logs[i];
    const bool of_date = i < day_count;
    if (r.kind != "entry" || r.parent_uuid != habit_uuid || !is_non_nil_uuid_any_form(r.uuid) || r.version <= 0 ||
        r.revision.empty() || out.records.count(r.uuid) != 0) {
      co_return wellbeing_error_record_unavailable();
    }
    // A deleted record passes on its outer fields alone; its body is not parsed and its uuid need
    // not be a stable id.
    if (!r.deleted) {
      auto entry = parse_entry_json(r);
      if (!entry.ok() || entry->uuid != r.uuid || entry->habit_uuid != habit_uuid || entry->date != r.date ||
          entry->deleted) {
        co_return wellbeing_error_record_unavailable();
      }
      if (entry->kind == "day" || entry->kind == "period") {
        // Day and period entries have an id derived from account, kind, habit and date, so it can
        // be recomputed. An observation may have another uuid.
        if (entry->uuid != wellbeing_stable_uuid(account, entry->kind, habit_uuid, entry->date)) {
          co_return wellbeing_error_record_unavailable();
        }
      } else if (entry->kind != "observation") {
        co_return wellbeing_error_record_unavailable();
      }
    }
    // The start day's other logs have been checked like the rest, but of that day the context
    // keeps only the period's entry.
    if (!of_date && r.uuid != period_id) continue;
    // The key is copied first because the record, uuid included, is moved into the map.
    std::string key = r.uuid;
    out.records.emplace(std::move(key), std::move(r));
  }
  co_return Result(std::move(out));
}

namespace {

// Turns the load's text into the error type the slot's task works with, keeping the text itself.
daxo::async::Task<daxo::Result<EntryContext>> entry_context_job(EntryContextInput input) {
  Outcome<EntryContext, std::string> loaded = co_await wellbeing_entry_context_load(std::move(input));
  if (!loaded) co_return daxo::make_error_owned(loaded.error());
  co_return std::move(loaded).value();
}

}  // namespace

// The returned status tells whether the task could start; the outcome of the load arrives in the
// slot.
daxo::Status wellbeing_entry_context_task(const ClientTaskSlotHandle<EntryContext>& slot, EntryContextInput input) {
  return spawn_client_task(slot, std::string(), entry_context_job(std::move(input)));
}

}  // namespace daxo_app_shared::wellbeing
