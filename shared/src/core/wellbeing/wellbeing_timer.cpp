/*
 * Turns a habit reply into the habit and its open timers, or into an error text. The start
 * function puts a job in the caller's slot; the job awaits the load, which sends the request and
 * passes the reply to the parser. The parser checks the habit first, then tests each timer record
 * against it and the reply's server time, and finally sorts what it collected.
 */
#include "core/wellbeing/wellbeing_timer.hpp"

#include <algorithm>
#include <set>

#include "core/ids/uuid.hpp"
#include "core/wellbeing/wellbeing_policy.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::wellbeing {

namespace {

// The timer rules below share this one error, so a caller cannot tell which of them failed; habit
// errors keep their own text.
TimerLoadResult unavailable() { return wellbeing_error_record_unavailable(); }

bool parses_as_uuid(std::string_view text) { return ids::parse_uuid_any_form(text).ok(); }

// The checks of one open timer against its record, the habit and the server
// time.
bool timer_valid(const Timer& t, const Record& record, std::string_view habit_uuid, std::int64_t now) {
  // Ids are compared as text, so body and record must spell them alike, even though parses_as_uuid
  // may accept other forms.
  if (!parses_as_uuid(t.uuid) || t.uuid != record.uuid || t.habit_uuid != habit_uuid ||
      record.parent_uuid != habit_uuid || !record.date.empty() || t.version != record.version) {
    return false;
  }
  const bool running = t.state == "running";
  if (!running && t.state != "paused") return false;
  if (daxo::quorrel_time::find_time_zone(t.time_zone) == nullptr || !parses_as_uuid(t.policy_uuid)) return false;
  if (t.started_at_ms < 1 || t.finished_at_ms != 0 || t.started_at_ms > now) return false;
  if (t.segments.size() > kMaxTimerSegments) return false;
  // A running timer's current run starts between the timer's start and now; a paused one must hold
  // 0.
  if (running ? (t.running_since_ms < t.started_at_ms || t.running_since_ms > now) : t.running_since_ms != 0) {
    return false;
  }
  if (!((t.mode == "stopwatch" && t.target_ms == 0) ||
        (t.mode == "countdown" && t.target_ms >= 1 && t.target_ms <= kMaxCountdownMs))) {
    return false;
  }
  // Segments must be in order and may touch but not overlap. After 1000 to 2000, a start at 2000
  // passes and 1999 fails.
  std::int64_t previous = t.started_at_ms;
  for (const TimerSegment& s : t.segments) {
    if (s.start_ms < previous || s.end_ms < s.start_ms || s.end_ms > now) return false;
    // Finished segments lie before the current run: with running_since_ms 3000, an end of 3000
    // passes and 3001 fails.
    if (running && s.end_ms > t.running_since_ms) return false;
    previous = s.end_ms;
  }
  return true;
}

}  // namespace

TimerLoadResult parse_timer_load_reply(const WellbeingResponse& response, std::string_view generation,
                                       std::string_view habit_uuid) {
  HabitFetchResult habit = parse_my_wellbeing_habit_reply(response, generation, habit_uuid);
  if (!habit) return habit.error();
  auto timers = response.meta.sections.find("timers");
  // Without a complete section the reply could hold just some of the open timers, so it is refused
  // rather than shown as the full list.
  if (timers == response.meta.sections.end() || !timers->second.complete) return unavailable();
  if (habit_current_policy(*habit).policy.answer.kind != "duration") return unavailable();

  TimerLoad load;
  std::set<std::string, std::less<>> seen;
  for (const Record& record : response.records) {
    if (record.kind != "timer") continue;
    // A deleted timer fails the load; it is not skipped like records of other kinds.
    if (record.deleted) return unavailable();
    auto timer = parse_timer_text(record.body);
    if (!timer.ok()) return unavailable();
    auto version = record_version_of(record);
    if (!version) return unavailable();
    // insert() reports false for an id already seen, so a repeated timer fails too.
    if (!parses_as_uuid(timer->uuid) || !seen.insert(timer->uuid).second) return unavailable();
    if (!timer_valid(*timer, record, habit_uuid, response.server_now_ms)) return unavailable();
    load.timers.push_back(TimerEntry{std::move(timer).value(), std::move(version).value()});
  }
  // Ids are unique by now, so the order does not depend on the order of the reply.
  std::stable_sort(load.timers.begin(), load.timers.end(), [](const TimerEntry& a, const TimerEntry& b) {
    if (a.timer.started_at_ms != b.timer.started_at_ms) return a.timer.started_at_ms < b.timer.started_at_ms;
    return a.timer.uuid < b.timer.uuid;
  });
  load.habit = std::move(habit).value();
  return load;
}

daxo::async::Task<TimerLoadResult> wellbeing_timer_load(zrcore::SessionCredentials credentials,
                                                        std::string generation, std::string write_receipt,
                                                        std::string habit_uuid) {
  // generation and habit_uuid are passed without a move because the reply is checked against them
  // after the wait.
  Outcome<WellbeingResponse, std::string> response =
      co_await send_habit_read(std::move(credentials), generation, std::move(write_receipt), habit_uuid);
  if (!response) co_return response.error();
  co_return parse_timer_load_reply(*response, generation, habit_uuid);
}

namespace {

daxo::async::Task<daxo::Result<TimerLoad>> timer_load_job(zrcore::SessionCredentials credentials, std::string generation,
                                                           std::string write_receipt, std::string habit_uuid) {
  TimerLoadResult loaded = co_await wellbeing_timer_load(std::move(credentials), std::move(generation),
                                                         std::move(write_receipt), std::move(habit_uuid));
  // The slot's task needs a daxo::Result, so the error text is carried over unchanged.
  if (!loaded) co_return daxo::make_error_owned(loaded.error());
  co_return std::move(loaded).value();
}

}  // namespace

daxo::Status wellbeing_timer_load_start(const ClientTaskSlotHandle<TimerLoad>& slot,
                                        zrcore::SessionCredentials credentials, std::string generation,
                                        std::string write_receipt, std::string habit_uuid) {
  // The job takes its arguments by value and so owns them after this function has returned.
  return spawn_client_task(slot, std::string(),
                           timer_load_job(std::move(credentials), std::move(generation), std::move(write_receipt),
                                          std::move(habit_uuid)));
}

}  // namespace daxo_app_shared::wellbeing
