/*
 * Serves the wellbeing operations from accounts held in memory, each with its records, tokens,
 * generation and receipt counter. Registered operations enter through handle(), which lets
 * answer() check the session, the request's form and the generation, and then stamps the clock on
 * the reply. Reads go to view_read, listing or sync_reply; changes go to mutate, which sends them
 * on to apply_change or set_affirmations and keeps the finished reply so a repeated operation uuid
 * is not applied twice. answer() holds the lock throughout, so the private helpers take none.
 * One-shot switches let a caller fail, hold, drop or age the next reply.
 */
#include "standin/services/wellbeing_standin.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/ids/uuid.hpp"
#include "core/json/strict_json.hpp"
#include "core/wellbeing/wellbeing_affirmation.hpp"
#include "core/wellbeing/wellbeing_records.hpp"
#include "quorrel_base/wall_clock.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo::standin {

namespace {

using daxo_app_shared::json::JsonValue;

// These codes go out as p2 of an envelope or as the third cell of a result row. A conflict is
// reported in a result row, so the envelope around it still says "Success" with kOk, and a client
// has to read the rows.
constexpr const char* kOk = "000000";
constexpr const char* kSessionRejected = "200003";
constexpr const char* kGenerationMismatch = "219903";
constexpr const char* kMalformed = "219910";
constexpr const char* kConflict = "219904";
constexpr const char* kValidation = "219905";
constexpr const char* kCursorUnknown = "219906";

// Accepts just the lower-case form with dashes at positions 8, 13, 18 and 23. Upper-case digits
// are refused, which matters because uuids are map keys here: two spellings of one uuid would
// become two records. The version digits are not checked.
bool canonical_uuid(const std::string& text) {
  if (text.size() != 36) return false;
  // Stays true while the digits seen are all '0', so the all-zero uuid passes the form check but
  // is still refused at the end.
  bool nil = true;
  for (std::size_t i = 0; i < 36; ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
      continue;
    }
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    if (c != '0') nil = false;
  }
  return !nil;
}

// Decides by the operation's name, so any change whose name contains "Delete" marks its record
// deleted in apply_change. Keep this in mind when naming a new operation.
bool is_delete(const std::string& operation) { return operation.find("Delete") != std::string::npos; }

// Makes a 64-digit hex text from a number, the same text for the same seed, so runs are
// repeatable. Four chained steps give 16 digits each. The added 1 matters for seed 0: starting
// from 0, the shifts and multiplications would stay at 0 throughout.
std::string revision_of(std::uint64_t seed) {
  char out[65];
  std::uint64_t x = seed * 0x9e3779b97f4a7c15ULL + 1;
  for (int part = 0; part < 4; ++part) {
    x ^= x >> 31;
    x *= 0xbf58476d1ce4e5b9ULL;
    // Each part writes 16 digits and a terminator, and the next part overwrites that terminator;
    // the last one lands at index 64, which is why the buffer has 65 characters.
    std::snprintf(out + part * 16, 17, "%016llx", static_cast<unsigned long long>(x));
  }
  return std::string(out, 64);
}

// A missing member and one that is not a string both read as empty text, so callers that need to
// tell them apart must look at the object themselves.
std::string text_of(const JsonValue& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// The list lives in a function-local static, so the returned reference stays valid. None of these
// names has a branch of its own in answer(), which is how they all arrive at mutate().
const std::vector<std::string>& WellbeingStandIn::mutation_operations() {
  static const std::vector<std::string> ops = {
      "VAPI_PutMyThreeGoodThings",     "VAPI_DeleteMyThreeGoodThings", "VAPI_SetMyAffirmationAutomation",
      "VAPI_CreateWellbeingHabit",     "VAPI_PatchWellbeingHabit",     "VAPI_CloneWellbeingHabit",
      "VAPI_DeleteWellbeingHabit",     "VAPI_PutWellbeingHabitLog",    "VAPI_DeleteWellbeingHabitLog",
      "VAPI_StartWellbeingTimer",      "VAPI_UpdateWellbeingTimer",    "VAPI_FinishWellbeingTimer",
  };
  return ops;
}

// The handlers capture `this`, so this object must stay alive as long as the services may call
// them. A new operation needs both a registration here and, unless it is a change, a branch in
// answer().
WellbeingStandIn::WellbeingStandIn(ServicesStandIn& services) : services_(services) {
  for (const std::string& op : mutation_operations()) {
    services_.on(op, [this](const ServiceCall& call) { return handle(call); });
  }
  services_.on("VAPI_GetMyThreeGoodThings", [this](const ServiceCall& call) { return handle(call); });
  services_.on("VAPI_GetMyWellbeingHabit", [this](const ServiceCall& call) { return handle(call); });
  services_.on("VAPI_ListWellbeingHabitPolicies", [this](const ServiceCall& call) { return handle(call); });
  services_.on("VAPI_ListMyWellbeingHabitLogs", [this](const ServiceCall& call) { return handle(call); });
  for (const char* read : {"VAPI_GetMyWellbeingBootstrap", "VAPI_ListMyWellbeingHabits", "VAPI_SyncMyWellbeing",
                           "VAPI_LoadMyWellbeingWindows", "VAPI_ListMyThreeGoodThings", "VAPI_GetMyAffirmationAutomation",
                           "VAPI_PreviewMyAffirmation"}) {
    services_.on(read, [this](const ServiceCall& call) { return handle(call); });
  }
}

// Calling it again for the same user adds another token and replaces the generation, but keeps the
// records, the change log and the receipts. Use replace_generation to start over with empty data.
void WellbeingStandIn::add_account(std::string user_uuid, std::string token, std::string generation) {
  std::lock_guard guard(lock_);
  Account& account = accounts_[std::move(user_uuid)];
  account.tokens.insert(std::move(token));
  account.generation = std::move(generation);
}

void WellbeingStandIn::add_token(const std::string& user_uuid, std::string token) {
  std::lock_guard guard(lock_);
  accounts_[user_uuid].tokens.insert(std::move(token));
}

// Drops the records together with the change log and the former versions, because these describe
// data that no longer exists. Tokens, the receipt counter and the answered operations stay, so
// receipts go on counting upward across generations.
void WellbeingStandIn::replace_generation(const std::string& user_uuid, std::string generation) {
  std::lock_guard guard(lock_);
  Account& account = accounts_[user_uuid];
  account.generation = std::move(generation);
  account.records.clear();
  account.changes.clear();
  account.previous.clear();
}

std::string WellbeingStandIn::generation(const std::string& user_uuid) const {
  std::lock_guard guard(lock_);
  auto it = accounts_.find(user_uuid);
  return it == accounts_.end() ? std::string() : it->second.generation;
}

void WellbeingStandIn::put_record(const std::string& user_uuid, StoredRecord record) {
  std::lock_guard guard(lock_);
  // The key is copied out first because the next line moves the record away.
  auto key = std::make_pair(record.kind, record.uuid);
  // Stores the record exactly as given, with its own version and revision. No receipt is counted
  // and no change is logged, so a sync does not report it; use change_elsewhere for a change that
  // clients should notice.
  accounts_[user_uuid].records[key] = std::move(record);
}

std::vector<WellbeingStandIn::StoredRecord> WellbeingStandIn::records(const std::string& user_uuid) const {
  std::lock_guard guard(lock_);
  std::vector<StoredRecord> out;
  auto it = accounts_.find(user_uuid);
  if (it == accounts_.end()) return out;
  // Copies in map order, by kind and then uuid. Deleted records are included with their flag set.
  for (const auto& [key, record] : it->second.records) out.push_back(record);
  return out;
}

void WellbeingStandIn::script_window_pages(std::vector<WindowPage> pages) {
  std::lock_guard guard(lock_);
  // Replaces whatever was still queued. Each later window load takes one page from the front, and
  // once the queue is empty loads are derived from the records again.
  window_pages_.assign(std::make_move_iterator(pages.begin()), std::make_move_iterator(pages.end()));
}

std::vector<std::string> WellbeingStandIn::window_cursors() const {
  std::lock_guard guard(lock_);
  // One entry per window load that named a single window, in order of arrival; a first page shows
  // as empty text. Loads answered with a scripted failure are listed too.
  return window_cursors_;
}

std::size_t WellbeingStandIn::applied_changes(const std::string& user_uuid) const {
  std::lock_guard guard(lock_);
  auto it = accounts_.find(user_uuid);
  // Counts changes that took effect, including those from change_elsewhere. Replays, conflicts and
  // validation refusals leave it as it was, so a caller can tell that a retry was not applied
  // twice.
  return it == accounts_.end() ? 0 : it->second.applied;
}

std::uint64_t WellbeingStandIn::receipt_counter(const std::string& user_uuid) const {
  std::lock_guard guard(lock_);
  auto it = accounts_.find(user_uuid);
  return it == accounts_.end() ? 0 : it->second.receipts;
}

void WellbeingStandIn::use_system_clock() {
  std::lock_guard guard(lock_);
  system_clock_ = true;
}

// Reads the clock fields without taking the lock, so the caller must hold it. With the system
// clock on, the value from set_server_now_ms is ignored.
std::int64_t WellbeingStandIn::now_ms() const {
  if (!system_clock_) return server_now_ms_;
  return daxo::wall_clock_ms();
}

void WellbeingStandIn::set_server_now_ms(std::int64_t ms) {
  std::lock_guard guard(lock_);
  server_now_ms_ = ms;
}
void WellbeingStandIn::set_listing_fault(ListingFault fault) {
  std::lock_guard guard(lock_);
  // Stays in force for all later listings until it is set to another value, unlike the one-shot
  // switches further down.
  listing_fault_ = fault;
}
void WellbeingStandIn::set_page_size(std::size_t size) {
  std::lock_guard guard(lock_);
  // Any value but 0 overrides the limit a request asks for; 0 hands the choice back to the request
  // and the operation's default.
  page_size_ = size;
}

// Pages the policies or the log entries of a single habit. Both share the paging and the reply's
// form; they differ in how the request names the habit and in which records are wanted. p3[4] can
// be read directly since answer() has already checked that p3 has five texts.
ServiceReply WellbeingStandIn::listing(const Account& account, const RObj& request) {
  const std::string& op = request.req;
  auto params = daxo_app_shared::json::parse_json_value(request.p3[4]);
  if (!params.ok() || !params->is_object()) return ServiceReply::fail(op, kMalformed);
  const bool logs = op == "VAPI_ListMyWellbeingHabitLogs";
  std::string habit, from, to;
  if (logs) {
    auto list = params->find("habit_uuids");
    // The request carries a list, but exactly one uuid is served; none or several count as
    // malformed.
    if (list == params->end() || !list->is_array() || list->size() != 1 || !(*list)[0].is_string()) {
      return ServiceReply::fail(op, kMalformed);
    }
    habit = (*list)[0].get<std::string>();
    from = text_of(*params, "from_date");
    to = text_of(*params, "to_date");
  } else {
    habit = text_of(*params, "habit_uuid");
  }
  std::size_t limit = 100;
  if (auto it = params->find("limit"); it != params->end() && it->is_number_unsigned()) {
    limit = it->get<std::size_t>();
  }
  // The configured page size comes last so that it wins over both the default of 100 and the
  // request's own limit.
  if (page_size_ != 0) limit = page_size_;
  const std::string cursor = text_of(*params, "cursor");
  std::size_t offset = 0;
  // The offset is the number after the first dash: "c-100" continues at row 100.
  if (!cursor.empty()) offset = std::stoul(cursor.substr(cursor.find('-') + 1));
  std::vector<Row> rows;
  for (const auto& [key, record] : account.records) {
    // Dates are compared as text, which orders them correctly in the year-month-day form. The
    // start is included and the end is not: from 2024-05-01 to 2024-05-08 covers seven days. A
    // missing "to_date" reads as empty text and matches no entry, since no date sorts before it.
    // Deleted records are kept and carry a "1".
    const bool wanted = logs ? (record.kind == "entry" && record.parent_uuid == habit && record.date >= from &&
                                record.date < to)
                             : (record.kind == "policy" && record.parent_uuid == habit);
    if (wanted) {
      rows.push_back({record.kind, record.uuid, std::to_string(record.version), record.revision,
                      record.deleted ? "1" : "0", record.parent_uuid, record.date, record.body});
    }
  }
  RObj reply = reply_envelope(op, "Success", kOk, account.generation);
  for (std::size_t i = offset; i < rows.size() && i < offset + limit; ++i) reply.p4.push_back(rows[i]);
  // With 250 rows and a limit of 100, offsets 0 and 100 give "c-100" and "c-200"; at offset 200
  // the sum 300 is past the end, so there is no cursor and the listing is complete.
  bool more = offset + limit < rows.size();
  std::string next = more ? "c-" + std::to_string(offset + limit) : "";
  // The fault is laid over a finished page. EmptyCursor and RepeatedCursor keep the rows and spoil
  // just the continuation; Endless removes the rows and moves the cursor by one each time, so a
  // client that follows cursors without a limit would not finish.
  switch (listing_fault_) {
    case ListingFault::EmptyCursor:
      more = true;
      next.clear();
      break;
    case ListingFault::RepeatedCursor:
      more = true;
      next = "c-0";
      break;
    case ListingFault::Endless:
      more = true;
      next = "c-" + std::to_string(offset + 1);
      reply.p4.clear();
      break;
    case ListingFault::None:
      break;
  }
  const std::string section = logs ? "logs" : "policies";
  reply.p3[4] = next;
  reply.p3[5] = more ? "1" : "0";
  // The same continuation is stated twice, in p3[4] and p3[5] and again in the section's JSON.
  // Both are built from `next` and `more`, so a listing fault shows up alike in the two places.
  reply.p3[8] = "{\"sections\":{\"" + section + "\":{\"complete\":" + (more ? "false" : "true") +
                ",\"next_cursor\":" + JsonValue(next).dump() + "}}}";
  return ServiceReply::envelope(reply);
}

namespace {

// The wire form of a record: eight texts in a fixed order, with the version as decimal text and
// the deleted flag as "1" or "0". Readers go by position, so the order must not change.
WellbeingStandIn::Row row_of_record(const WellbeingStandIn::StoredRecord& record) {
  return {record.kind, record.uuid, std::to_string(record.version), record.revision,
          record.deleted ? "1" : "0", record.parent_uuid, record.date, record.body};
}

std::string section_json(const std::string& name, bool complete, const std::string& next) {
  return "\"" + name + "\":{\"complete\":" + (complete ? "true" : "false") + ",\"next_cursor\":" +
         JsonValue(next).dump() + "}";
}

// The next UTC midnight after `ms`.
std::int64_t next_midnight(std::int64_t ms) {
  // Rounds down to the day and adds one, so an instant exactly at midnight gives the following
  // midnight: 86,400,000 becomes 172,800,000.
  const std::int64_t day = 86'400'000;
  return (ms / day + 1) * day;
}

// The dates a Bootstrap's view covers, counted in the settings' zone from
// `now`: "week" the week holding today (from the settings' first weekday,
// 1 Monday to 7 Sunday), "month" today's month. Nothing for another view,
// or when the zone or a date is unusable.
std::optional<std::pair<std::string, std::string>> view_window(const daxo_app_shared::wellbeing::Settings& settings,
                                                               std::string_view view, std::int64_t now) {
  namespace qtm = daxo::quorrel_time;
  const qtm::TimeZone* zone = qtm::find_time_zone(settings.time_zone);
  if (zone == nullptr) return std::nullopt;
  const std::optional<std::int64_t> today = qtm::local_date_of_utc_ms(zone, now);
  if (!today) return std::nullopt;
  std::int64_t from = 0, to = 0;
  if (view == "week") {
    const std::int64_t weekday = qtm::weekday_of(*today);  // 0 Monday
    // Gives the days since the week began. On a Wednesday (2) with a Monday start (1), (2 + 8 - 1)
    // % 7 is 2, back to Monday; with a Sunday start (7, which becomes 0), (2 + 8) % 7 is 3, back
    // to Sunday. The outer steps keep the result within 0 to 6 even when the first remainder is
    // negative.
    const std::int64_t back = ((weekday + 8 - settings.week_start % 7) % 7 + 7) % 7;
    from = *today - back;
    to = from + 7;
  } else if (view == "month") {
    // A month runs from its first day up to, but not including, the first day of the next, as the
    // week above does: a month of 30 days gives `to` equal to `from` plus 30.
    const std::optional<qtm::CivilDate> date = qtm::civil_from_days(*today);
    if (!date) return std::nullopt;
    const std::optional<std::int64_t> first = qtm::days_from_civil(date->year, date->month, 1);
    if (!first) return std::nullopt;
    from = *first;
    to = *first + qtm::days_in_month(date->year, date->month);
  } else {
    return std::nullopt;
  }
  // Both ends are checked before they are turned into text, because the window may reach past the
  // last date the calendar can write.
  if (!qtm::day_in_range(from) || !qtm::day_in_range(to)) return std::nullopt;
  return std::make_pair(qtm::format_date_text(from), qtm::format_date_text(to));
}

// The widest window one load answers.
constexpr std::int64_t kMaxWindowDays = 800;

namespace wbr = daxo_app_shared::wellbeing;
namespace qt = daxo::quorrel_time;

// The cell states an entry's status names directly (how the demo and the
// tests reach every state); any other status is judged from the answer.
bool is_cell_state(std::string_view s) {
  static constexpr std::string_view states[] = {"open",    "future",  "failed",  "paused",   "not_due",  "partial",
                                                "success", "unknown", "skipped", "archived", "recorded", "completed"};
  for (std::string_view state : states) {
    if (s == state) return true;
  }
  return false;
}

// The whole text must be a finite number. "12x", empty text, "inf" and "nan" give nullopt, so the
// callers can treat what comes back as ordinary arithmetic.
std::optional<double> number_of(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string number_text(double v) {
  char out[32];
  // Six significant digits keep sums and ratios short: two thirds is written as "0.666667". Larger
  // values are rounded and may use an exponent, 1234567 becoming "1.23457e+06"; number_of still
  // reads that form back.
  std::snprintf(out, sizeof out, "%.6g", v);
  return out;
}

// What a cell says about a day or a period. An empty `progress` means that no share can be given
// and is sent as empty text, which differs from a progress of 0.
struct JudgedDay {
  std::string state;
  std::string value;
  std::optional<double> progress;
};

// The day's state and progress from its answer under the policy's goal.
JudgedDay judge_answer(const wbr::Policy& policy, const wbr::Entry& entry) {
  JudgedDay out;
  out.value = entry.value;
  const std::string& kind = policy.answer.kind;
  if (kind == "boolean") {
    // A yes-or-no answer that carries no boolean counts as no, so the day shows as failed rather
    // than unknown.
    const bool yes = entry.boolean.value_or(false);
    out.state = yes ? "success" : "failed";
    out.progress = yes ? 1.0 : 0.0;
  } else {
    const std::optional<double> v = number_of(entry.value);
    // The goal for a single day wins where the policy has one; otherwise the general goal is used
    // for the day as well.
    const wbr::Goal& day_goal = policy.day_goal ? *policy.day_goal : policy.goal;
    const std::optional<double> goal = number_of(day_goal.value);
    const std::string& cmp = day_goal.comparator;
    if (!v) {
      out.state = "unknown";
    } else if (cmp == "at_least" && goal && *goal > 0) {
      // For a goal of 8, an answer of 6 is partial with progress 0.75, 10 is a success with
      // progress held at 1, and 0 is failed. The goal must be above 0 because it is the divisor; a
      // goal of 0 falls through to "recorded".
      out.state = *v >= *goal ? "success" : *v > 0 ? "partial" : "failed";
      out.progress = std::clamp(*v / *goal, 0.0, 1.0);
    } else if (cmp == "at_most" && goal) {
      // Staying under a limit has no partial state: progress is 1 up to and including the limit
      // and 0 above it.
      out.state = *v <= *goal ? "success" : "failed";
      out.progress = *v <= *goal ? 1.0 : 0.0;
    } else {
      // Reached when there is a number but no usable goal to compare it with. The value is shown
      // and progress stays empty.
      out.state = "recorded";
    }
  }
  // Applied last so that a state named by the entry replaces the judged one. The value and the
  // progress worked out above are kept.
  if (is_cell_state(entry.status)) out.state = entry.status;
  return out;
}

// The policy of `habit` in force on `day`: the latest effective date not after
// it (the greater uuid of equal dates); none before the first.
const wbr::Policy* policy_on(const std::vector<wbr::Policy>& policies, const std::string& day) {
  // Returns a pointer into the given vector, so the vector must not change while the result is
  // used. Dates are compared as text, and "not after the day" lets a policy count from its first
  // day on.
  const wbr::Policy* best = nullptr;
  for (const wbr::Policy& p : policies) {
    if (p.effective_from > day) continue;
    if (!best || p.effective_from > best->effective_from ||
        (p.effective_from == best->effective_from && p.uuid > best->uuid)) {
      best = &p;
    }
  }
  return best;
}

struct WindowCells {
  std::vector<WellbeingStandIn::Row> cells;
  std::vector<WellbeingStandIn::Row> periods;
};

// A day cell carries the policy's day goal (its goal without one), a period
// cell the goal of the period.
WellbeingStandIn::Row cell_row(const std::string& habit, const std::string& date, const std::string& start,
                               const std::string& end, const JudgedDay& day, const wbr::Policy& policy,
                               bool period_cell = false) {
  // A period cell takes the general goal even where a day goal exists, since its value counts days
  // and is not one day's answer.
  const wbr::Goal& chosen = !period_cell && policy.day_goal ? *policy.day_goal : policy.goal;
  // Without a comparator there is no goal to send, and the cell holds the JSON text null instead
  // of an object. The cells are read by position, so a new one must not be put between the others.
  std::string goal = "null";
  if (!chosen.comparator.empty()) {
    goal.clear();
    daxo_app_shared::json::write_json_value(goal, wbr::goal_to_json(chosen));
  }
  return {habit,
          date,
          start,
          end,
          day.state,
          day.value,
          goal,
          policy.answer.unit,
          policy.answer.currency,
          "0",
          day.progress ? number_text(*day.progress) : "",
          "1",
          policy.uuid,
          "0",
          "",
          policy.answer.kind};
}

// The cells of the asked habits (every live habit when none are asked) for
// the days [first, end), as the service derives them from the habits' answers
// and policies: before the habit's start or its policy "not_due"; after the
// policy zone's today "future"; a paused or archived policy its state; an
// answer judged by the policy's goal (or its own status when that names a
// state); no answer "open" on today and "unknown" before. Quota policies add
// one period cell a week, month or year with the count of answered days.
WindowCells window_cells(const std::map<std::pair<std::string, std::string>, WellbeingStandIn::StoredRecord>& records,
                         const std::vector<std::string>& wanted, std::int64_t first, std::int64_t end,
                         std::int64_t now_ms) {
  WindowCells out;
  for (const auto& [key, record] : records) {
    if (record.kind != "habit" || record.deleted) continue;
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), record.uuid) == wanted.end()) continue;
    wbr::Record as_record{record.kind, record.uuid, record.version, record.revision, false, "", "", record.body};
    // A habit whose body cannot be parsed yields no cells at all, and the remaining habits are
    // still served.
    const std::optional<wbr::Habit> habit = wbr::parse_habit_json(as_record);
    if (!habit) continue;
    std::vector<wbr::Policy> policies;
    // A day's answer: its day entry, with the sum of the day's observations
    // (a quantity's or a duration's answers) as its value when it has any.
    std::map<std::string, wbr::Entry> entries;
    // Sums are kept apart from the entries because records come in uuid order: a day entry read
    // after an observation replaces that day's entry, and a sum already written into it would be
    // lost.
    std::map<std::string, double> observed;
    for (const auto& [k, r] : records) {
      if (r.deleted || r.parent_uuid != record.uuid) continue;
      if (r.kind == "policy") {
        wbr::Record pr{r.kind, r.uuid, r.version, r.revision, false, r.parent_uuid, r.date, r.body};
        if (auto p = wbr::parse_policy_json(pr)) policies.push_back(std::move(*p));
      } else if (r.kind == "entry") {
        auto e = wbr::parse_entry_text(r.body);
        if (!e.ok() || e->deleted) continue;
        if (e->kind == "observation") {
          // An observation whose value is not a number adds 0 but still marks the day as answered.
          observed[r.date] += number_of(e->value).value_or(0.0);
          // Makes a blank entry if the day has none yet, so that observations alone count as an
          // answer. A day entry already read is left as it is.
          entries.try_emplace(r.date);
        } else {
          entries[r.date] = std::move(*e);
        }
      }
    }
    // Written once all records are read, so the sum replaces the day entry's own value.
    // Observations of 10 and 5 on one day give the value "15" whatever their order.
    for (const auto& [date, sum] : observed) entries[date].value = number_text(sum);
    // Without a policy there is no goal, unit or zone to show, so the habit gets no cells, not
    // even "not_due" ones.
    if (policies.empty()) continue;
    for (std::int64_t d = first; d < end; ++d) {
      const std::string date = qt::format_date_text(d);
      const wbr::Policy* policy = policy_on(policies, date);
      // A day before the first policy still needs a unit and a goal for its cell, so the first
      // stored policy lends them while the state says "not_due".
      const wbr::Policy& shown = policy ? *policy : policies.front();
      // Today is worked out per day from the policy's zone, as two policies of one habit may use
      // different zones. Around midnight UTC the same instant can therefore be today for one habit
      // and still yesterday for another.
      const auto today = qt::local_date_of_utc_ms(qt::find_time_zone(shown.time_zone), now_ms);
      JudgedDay day;
      auto entry = entries.find(date);
      // The order of these tests decides which state wins. A day before the start is "not_due"
      // even if answered, a future day stays "future", and a paused or archived policy hides an
      // answer that exists.
      if (!policy || (!habit->start_date.empty() && date < habit->start_date)) {
        day.state = "not_due";
      } else if (today && d > *today) {
        day.state = "future";
      } else if (policy->state == "paused" || policy->state == "archived") {
        day.state = policy->state;
      } else if (entry != entries.end()) {
        day = judge_answer(*policy, entry->second);
      } else {
        day.state = today && d == *today ? "open" : "unknown";
      }
      // The cell spans one day, its end being the next date, in the same form as the periods
      // below.
      out.cells.push_back(cell_row(record.uuid, date, date, qt::format_date_text(d + 1), day, shown));
    }
    // Quota periods overlapping the window.
    const wbr::Policy* quota = policy_on(policies, qt::format_date_text(end - 1));
    if (!quota || quota->schedule.mode != "quota") continue;
    std::int64_t start = first;
    while (start < end) {
      const auto civil = qt::civil_from_days(start);
      if (!civil) break;
      // The bounds are widened to the whole period, so the first one may begin before the window
      // and the last may end after it. Since `from` is never after `start` and `to` is after it,
      // the loop always moves forward.
      std::int64_t from = start, to = start;
      if (quota->schedule.period == "month") {
        from = *qt::days_from_civil(civil->year, civil->month, 1);
        // December needs its own case: its end is 1 January of the following year, as there is no
        // month 13.
        to = civil->month == 12 ? *qt::days_from_civil(civil->year + 1, 1, 1)
                                : *qt::days_from_civil(civil->year, civil->month + 1, 1);
      } else if (quota->schedule.period == "year") {
        from = *qt::days_from_civil(civil->year, 1, 1);
        to = *qt::days_from_civil(civil->year + 1, 1, 1);
      } else {
        // Quota weeks run from Monday, whatever first weekday the settings name. A window starting
        // on a Wednesday (2) goes back two days and gets a seven-day period.
        from = start - qt::weekday_of(start);
        to = from + 7;
      }
      int count = 0;
      // Looks at all the habit's entries, not just those inside the window, so a period that is
      // partly outside still has its full count. Any answer whose state is not "failed" adds one,
      // including partial and merely recorded days.
      for (const auto& [date, entry] : entries) {
        const auto day = qt::parse_date_text(date);
        if (day && *day >= from && *day < to && judge_answer(*quota, entry).state != "failed") ++count;
      }
      JudgedDay period;
      period.value = std::to_string(count);
      const std::optional<double> goal = number_of(quota->goal.value);
      // With a goal of 3, two answered days give "partial" and progress 0.666667, three give
      // "success", and none gives "open". A goal of 0 is met at once but gets no progress, as it
      // cannot be divided by.
      period.state = goal && count >= *goal ? "success" : count > 0 ? "partial" : "open";
      if (goal && *goal > 0) period.progress = std::clamp(count / *goal, 0.0, 1.0);
      const std::string from_text = qt::format_date_text(from);
      out.periods.push_back(
          cell_row(record.uuid, from_text, from_text, qt::format_date_text(to), period, *quota, true));
      start = to;
    }
  }
  return out;
}

}  // namespace

// Answers the view's reads from the account it is given, which may be a copy holding former
// versions, so records must be taken from `account` and not from accounts_. It changes no record;
// the one lasting effect is on the scripted pages and the list of window cursors. Operations not
// named by a branch below fall through to the Bootstrap and catalogue part.
ServiceReply WellbeingStandIn::view_read(const Account& account, const RObj& request) {
  const std::string& op = request.req;
  auto params = daxo_app_shared::json::parse_json_value(request.p3[4]);
  if (!params.ok() || !params->is_object()) return ServiceReply::fail(op, kMalformed);
  RObj reply = reply_envelope(op, "Success", kOk, account.generation, "r" + std::to_string(account.receipts));
  const std::string sync_cursor = "sync-" + std::to_string(account.receipts);
  if (op == "VAPI_GetMyAffirmationAutomation") {
    for (const auto& [key, record] : account.records) {
      if (record.kind == "affirmations" || record.kind == "affirmation_selection") reply.p4.push_back(row_of_record(record));
    }
    reply.p3[8] = "{\"sections\":{" + section_json("affirmations", true, "") + "}}";
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_PreviewMyAffirmation") {
    // The first enabled text for the asked delivery time and date, as a
    // selection record of version 0 under its stable id.
    const std::string date = text_of(*params, "date");
    const std::string reminder = text_of(*params, "reminder_uuid");
    auto automation = params->find("automation");
    // A malformed request is one that lacks the parts needed to look for a text. Requests that
    // have them but cannot be met, for lack of an enabled text or a usable zone or time, get the
    // validation code further down.
    if (automation == params->end() || !automation->is_object() || date.size() != 10 || reminder.empty()) {
      return ServiceReply::fail(op, kMalformed);
    }
    // Points into `params`, which lives to the end of the function, so the text need not be
    // copied.
    const JsonValue* chosen = nullptr;
    if (auto texts = automation->find("texts"); texts != automation->end() && texts->is_array()) {
      for (const JsonValue& t : *texts) {
        if (t.is_object() && t.value("enabled", false) && t.contains("uuid") && t["uuid"].is_string()) {
          chosen = &t;
          break;
        }
      }
    }
    std::int64_t version = 0;
    if (auto v = automation->find("version"); v != automation->end() && v->is_number_integer()) {
      version = v->get<std::int64_t>();
    }
    if (chosen == nullptr) return ServiceReply::fail(op, kValidation);
    // The delivery instant: the delivery time's wall clock on the date in the
    // automation's zone (the later side of a gap, the earlier of a fold).
    std::string clock;
    if (auto reminders = automation->find("reminders"); reminders != automation->end() && reminders->is_array()) {
      for (const JsonValue& r : *reminders) {
        // The search does not stop at a match, so if two delivery times share a uuid the last one
        // counts.
        if (r.is_object() && text_of(r, "uuid") == reminder) clock = text_of(r, "time");
      }
    }
    const qt::TimeZone* zone = qt::find_time_zone(text_of(*automation, "time_zone"));
    const std::optional<std::int64_t> day = qt::parse_date_text(date);
    if (zone == nullptr || !day || clock.size() != 5) return ServiceReply::fail(op, kValidation);
    // "07:30" gives 7 * 60 + 30 = 450 minutes, which the next line passes on as 27,000 seconds
    // after midnight.
    const int minutes = std::atoi(clock.substr(0, 2).c_str()) * 60 + std::atoi(clock.substr(3, 2).c_str());
    std::optional<std::int64_t> at = qt::utc_from_local(zone, qt::LocalDateTime{*day, minutes * 60, 0});
    // Tried when the first conversion gives nothing. One hour later is used, 02:30 becoming 03:30;
    // the cap at 1439 minutes keeps 23:30 on its own date as 23:59 rather than moving it to the
    // next day.
    if (!at) at = qt::utc_from_local(zone, qt::LocalDateTime{*day, std::min(minutes + 60, 1439) * 60, 0});
    if (!at) return ServiceReply::fail(op, kValidation);
    // The id depends on the user, the delivery time's uuid and the date, but not on the text.
    // Asking again after the texts changed therefore gives the same id with a new body. The
    // preview is sent without being stored.
    const std::string name = "tovra/wellbeing/" + request.p1 + "/affirmation_selection/" + reminder + "/" + date;
    const std::string id = daxo_app_shared::ids::uuid_text(
        daxo_app_shared::ids::uuid_v5_from_name(daxo_app_shared::ids::kUuidNamespaceUrl, name));
    std::string body;
    daxo_app_shared::json::write_json_value(
        body, JsonValue::object({{"text_uuid", (*chosen)["uuid"]},
                                 {"text", chosen->value("text", std::string())},
                                 {"date", date},
                                 {"reminder_uuid", reminder},
                                 {"at_ms", *at},
                                 {"config_version", version}}));
    reply.p4.push_back({"affirmation_selection", id, "0", "", "0", "", date, body});
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_ListMyThreeGoodThings") {
    const std::string from = text_of(*params, "from_date");
    const std::string to = text_of(*params, "to_date");
    for (const auto& [key, record] : account.records) {
      if (record.kind != "reflection" || record.deleted || record.date < from || !(record.date < to)) continue;
      bool complete = false;
      if (auto body = daxo_app_shared::json::parse_json_value(record.body); body.ok() && body->is_object()) {
        if (auto it = body->find("complete"); it != body->end() && it->is_boolean()) complete = it->get<bool>();
      }
      // The marker is a changed copy: it keeps the reflection's uuid, version and date, while the
      // body is cut down to what a list needs, without the written text. The stored record stays
      // as it was.
      StoredRecord marker = record;
      marker.kind = "reflection_marker";
      marker.body = "{\"complete\":" + std::string(complete ? "true" : "false") + ",\"date\":" +
                    JsonValue(record.date).dump() + ",\"revision\":\"" + record.revision +
                    "\",\"version\":" + std::to_string(record.version) + "}";
      reply.p4.push_back(row_of_record(marker));
    }
    reply.p3[8] = "{\"sections\":{" + section_json("reflections", true, "") + "}}";
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_LoadMyWellbeingWindows") {
    auto windows = params->find("windows");
    if (windows == params->end() || !windows->is_array() || windows->size() != 1 || !(*windows)[0].is_object()) {
      return ServiceReply::fail(op, kMalformed);
    }
    const JsonValue& window = (*windows)[0];
    // Noted before the scripted pages and the checks on dates and cursor, so loads refused further
    // down are visible in window_cursors() as well.
    window_cursors_.push_back(text_of(window, "cursor"));
    // A scripted page goes before the derived cells. It is taken off the queue even when it stands
    // for a failure, so the next load sees the next page.
    if (!window_pages_.empty()) {
      WindowPage page = std::move(window_pages_.front());
      window_pages_.pop_front();
      if (!page.fail_code.empty()) return ServiceReply::envelope(reply_envelope(op, "Fail", page.fail_code, account.generation));
      JsonValue meta = JsonValue::object();
      meta["index"] = 0;
      // An empty date in the script echoes the one asked for; setting it lets a page claim another
      // window than the request named.
      meta["from_date"] = page.from_date.empty() ? text_of(window, "from_date") : page.from_date;
      meta["to_date"] = page.to_date.empty() ? text_of(window, "to_date") : page.to_date;
      meta["habit_uuids"] = window.contains("habit_uuids") ? window["habit_uuids"] : JsonValue::array();
      meta["complete"] = page.complete;
      meta["token"] = "";
      meta["next_cursor"] = page.next_cursor;
      meta["unchanged"] = false;
      JsonValue metas = JsonValue::array();
      // The same description is repeated as often as the script asks, so a reply can hold none or
      // several windows although one was requested.
      for (std::size_t i = 0; i < page.windows; ++i) metas.push_back(meta);
      // Changes the generation in this reply alone; the account keeps its own.
      if (!page.generation.empty()) reply.p3[1] = page.generation;
      std::string text;
      daxo_app_shared::json::write_json_value(text, JsonValue::object({{"windows", metas}}));
      reply.p3[8] = text;
      reply.p5[0] = std::move(page.cells);
      return ServiceReply::envelope(reply);
    }
    const std::string from = text_of(window, "from_date");
    const std::string to = text_of(window, "to_date");
    const auto first = daxo::quorrel_time::parse_date_text(from);
    const auto end = daxo::quorrel_time::parse_date_text(to);
    // The end is exclusive, so equal dates are an accepted window of no days, and exactly 800 days
    // still pass.
    if (!first || !end || *end < *first || *end - *first > kMaxWindowDays) return ServiceReply::fail(op, kMalformed);
    std::vector<std::string> wanted;
    if (auto list = window.find("habit_uuids"); list != window.end() && list->is_array()) {
      // One uuid that is not a string fails the whole load. With no list, or an empty one,
      // `wanted` stays empty, and window_cells takes that as all live habits.
      for (const JsonValue& uuid : *list) {
        if (!uuid.is_string()) return ServiceReply::fail(op, kMalformed);
        wanted.push_back(uuid.get<std::string>());
      }
    }
    // The cells are derived again for each page from the records as they stand, and the cursor
    // carries nothing but a position in that sequence. Pages fit together as long as the records
    // stay the same between them.
    const WindowCells all = window_cells(account.records, wanted, *first, *end, now_ms());
    // Cells a page: the set page size, else 200.
    const std::size_t limit = page_size_ != 0 ? page_size_ : 200;
    const std::string cursor = text_of(window, "cursor");
    std::size_t offset = 0;
    // A cursor names its window and the cell it continues at.
    const std::string cursor_prefix = "w:" + from + ":" + to + ":";
    if (!cursor.empty()) {
      // A cursor for 1 to 31 May 2024 reads "w:2024-05-01:2024-05-31:200". One from another window
      // fails on the prefix, and one without digits or with other characters is malformed. At most
      // nine digits are let through, which keeps the conversion below within range.
      if (cursor.rfind(cursor_prefix, 0) != 0 || cursor.size() == cursor_prefix.size() ||
          cursor.size() > cursor_prefix.size() + 9 ||
          cursor.find_first_not_of("0123456789", cursor_prefix.size()) != std::string::npos) {
        return ServiceReply::fail(op, kMalformed);
      }
      offset = std::stoul(cursor.substr(cursor_prefix.size()));
    }
    for (std::size_t i = offset; i < all.cells.size() && i < offset + limit; ++i) reply.p5[0].push_back(all.cells[i]);
    // The periods come with the first page.
    if (offset == 0) reply.p5[1] = all.periods;
    const bool more = offset + limit < all.cells.size();
    JsonValue meta = JsonValue::object();
    meta["index"] = 0;
    meta["from_date"] = from;
    meta["to_date"] = to;
    meta["habit_uuids"] = window.contains("habit_uuids") ? window["habit_uuids"] : JsonValue::array();
    meta["complete"] = !more;
    // The token follows the receipt counter, so it changes whenever a change was applied to the
    // account, also when that change lies outside this window.
    meta["token"] = "w" + std::to_string(account.receipts);
    meta["next_cursor"] = more ? cursor_prefix + std::to_string(offset + limit) : "";
    meta["unchanged"] = false;
    std::string text;
    daxo_app_shared::json::write_json_value(text, JsonValue::object({{"windows", JsonValue::array({meta})}}));
    reply.p3[8] = text;
    return ServiceReply::envelope(reply);
  }
  // The Bootstrap's first page and the catalogue's pages: settings (on the
  // first page), then each live habit with its policies, `limit` habits a
  // page.
  std::size_t limit = op == "VAPI_GetMyWellbeingBootstrap" ? 20 : 100;
  // The request's limit replaces the default of 20 for the Bootstrap or 100 for the catalogue, and
  // the configured page size on the next line replaces both.
  if (auto it = params->find("limit"); it != params->end() && it->is_number_unsigned()) limit = it->get<std::size_t>();
  if (page_size_ != 0) limit = page_size_;
  // The Bootstrap is always the first page, whatever cursor is sent. Its "h-20" is continued
  // through the catalogue operation, which counts the same habits in the same order when it is not
  // filtering.
  const std::string cursor = op == "VAPI_GetMyWellbeingBootstrap" ? "" : text_of(*params, "cursor");
  std::size_t offset = 0;
  if (!cursor.empty()) offset = std::stoul(cursor.substr(cursor.find('-') + 1));
  // The "Manage habits" listing (it always sends "search") filters by
  // "status" (the state of the policy in force today in UTC; "all" for every
  // habit) and "search" (a part of the title, ASCII letters in either case).
  // The view's own catalogue reads send no "search" and are served as before.
  const bool filtered = op == "VAPI_ListMyWellbeingHabits" && params->contains("search");
  const std::string status = filtered ? text_of(*params, "status") : "";
  const std::string search = filtered ? text_of(*params, "search") : "";
  const auto folded = [](std::string text) {
    for (char& ch : text) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return text;
  };
  const std::string today = daxo::quorrel_time::format_date_text(now_ms() / 86400000);
  // Finds the state of the policy in force today, or that of the earliest policy when none has
  // started yet, so a habit planned for next week still has a state to filter by. On equal dates
  // the later one in map order wins, which is the greater uuid, as in policy_on.
  const auto state_today = [&](const std::string& habit_uuid) {
    std::string best_from, best_state;
    std::string first_from, first_state;
    for (const auto& [key, record] : account.records) {
      if (record.kind != "policy" || record.deleted || record.parent_uuid != habit_uuid) continue;
      auto policy = daxo_app_shared::wellbeing::parse_policy_text(record.body);
      if (!policy.ok()) continue;
      if (first_from.empty() || policy->effective_from < first_from) {
        first_from = policy->effective_from;
        first_state = policy->state;
      }
      if (policy->effective_from <= today && policy->effective_from >= best_from) {
        best_from = policy->effective_from;
        best_state = policy->state;
      }
    }
    return best_from.empty() ? first_state : best_state;
  };
  // Holds pointers to the records that pass the filters. Filtering comes before paging so that
  // offsets and the "more" flag count matching habits; otherwise pages could come back short or
  // empty.
  std::vector<const StoredRecord*> habits;
  for (const auto& [key, record] : account.records) {
    if (record.kind != "habit" || record.deleted) continue;
    if (!status.empty() && status != "all" && state_today(record.uuid) != status) continue;
    if (!search.empty()) {
      auto habit = daxo_app_shared::wellbeing::parse_habit_text(record.body);
      // While searching, a habit whose body cannot be parsed is left out, since it has no title to
      // compare. Without a search it is listed.
      if (!habit.ok() || folded(habit->title).find(folded(search)) == std::string::npos) continue;
    }
    habits.push_back(&record);
  }
  if (offset == 0) {
    for (const auto& [key, record] : account.records) {
      if (record.kind == "settings") reply.p4.push_back(row_of_record(record));
    }
  }
  for (std::size_t i = offset; i < habits.size() && i < offset + limit; ++i) {
    reply.p4.push_back(row_of_record(*habits[i]));
    // Policies follow directly after their habit and do not count toward the limit, so 20 habits
    // with two policies each give 60 rows on one page. Deleted policies are sent with their flag.
    for (const auto& [key, record] : account.records) {
      if (record.kind == "policy" && record.parent_uuid == habits[i]->uuid) reply.p4.push_back(row_of_record(record));
    }
  }
  const bool more = offset + limit < habits.size();
  const std::string next = more ? "h-" + std::to_string(offset + limit) : "";
  std::string meta = "{\"sections\":{" + section_json("habits", !more, next) + "}";
  if (op == "VAPI_GetMyWellbeingBootstrap") {
    // A client starts its syncs from this cursor. It names the receipt count at the moment of the
    // read, so a later sync reports what was logged after these rows were taken.
    reply.p3[3] = sync_cursor;
    meta += ",\"current_dates\":[{\"next_boundary_ms\":" + std::to_string(next_midnight(now_ms())) + "}]";
    // The window of dates the view shows (its grids' days); "today" names
    // its own in the request.
    const std::string view = text_of(*params, "view");
    std::optional<std::pair<std::string, std::string>> window;
    if (view == "today") {
      const std::string from = text_of(*params, "from_date"), to = text_of(*params, "to_date");
      if (!from.empty() && !to.empty()) window.emplace(from, to);
    } else {
      // The first live settings record decides; the loop stops there even if its body cannot be
      // parsed, and the reply then carries no dates.
      for (const auto& [key, record] : account.records) {
        if (record.kind != "settings" || record.deleted) continue;
        if (auto settings = wbr::parse_settings_text(record.body); settings.ok()) {
          window = view_window(*settings, view, now_ms());
        }
        break;
      }
    }
    if (window) {
      meta += ",\"from_date\":" + JsonValue(window->first).dump() + ",\"to_date\":" + JsonValue(window->second).dump();
    }
  }
  reply.p3[4] = next;
  reply.p3[5] = more ? "1" : "0";
  reply.p3[8] = meta + "}";
  return ServiceReply::envelope(reply);
}

// Turns a changed record into the note a sync hands out: which sections, habits or days a client
// should read again, not the new data itself. The caller must raise the receipt counter first,
// because the note is filed under the current receipt.
void WellbeingStandIn::log_change(Account& account, const StoredRecord& record) {
  const auto list = [](const std::string& uuid) { return JsonValue::array({uuid}); };
  JsonValue invalidation = JsonValue::object();
  const std::string& kind = record.kind;
  if (kind == "habit" || kind == "policy") {
    invalidation["sections"] = JsonValue::array({"habits"});
    // A policy names its habit here, so a changed policy makes the client read the whole habit
    // again.
    invalidation["habit_uuids"] = list(kind == "habit" ? record.uuid : record.parent_uuid);
  } else if (kind == "entry") {
    invalidation["sections"] = JsonValue::array({"windows"});
    const std::optional<std::int64_t> day = daxo::quorrel_time::parse_date_text(record.date);
    // An entry touches one day, so the range ends at the next date: an entry of 2024-05-03 gives
    // 2024-05-03 to 2024-05-04. If the date cannot be read or has no following day, the whole
    // habit is named instead.
    if (day && daxo::quorrel_time::day_in_range(*day + 1)) {
      invalidation["ranges"] = JsonValue::array({JsonValue::object(
          {{"habit_uuid", record.parent_uuid},
           {"from_date", record.date},
           {"to_date", daxo::quorrel_time::format_date_text(*day + 1)}})});
    } else {
      invalidation["habit_uuids"] = list(record.parent_uuid);
    }
  } else if (kind == "timer") {
    invalidation["sections"] = JsonValue::array({"timers"});
    invalidation["habit_uuids"] = list(record.parent_uuid);
  } else if (kind == "settings") {
    invalidation["sections"] = JsonValue::array({"settings"});
  } else if (kind == "reflection") {
    invalidation["sections"] = JsonValue::array({"reflections"});
  } else if (kind == "affirmations" || kind == "affirmation_selection") {
    invalidation["sections"] = JsonValue::array({"affirmations"});
  } else {
    return;  // not part of the view
  }
  std::string text;
  daxo_app_shared::json::write_json_value(text, invalidation);
  account.changes.emplace_back(account.receipts, std::move(text));
  while (account.changes.size() > kKeptChanges) account.changes.pop_front();
}

// Hands out the logged notes after the receipt in the cursor, oldest first, and a new cursor to go
// on from. It leaves the log as it is, so the same cursor can be asked again.
ServiceReply WellbeingStandIn::sync_reply(const Account& account, const RObj& request) {
  const std::string& op = request.req;
  auto params = daxo_app_shared::json::parse_json_value(request.p3[4]);
  if (!params.ok() || !params->is_object()) return ServiceReply::fail(op, kMalformed);
  const std::string cursor = text_of(*params, "cursor");
  const std::string_view prefix = "sync-";
  std::uint64_t from = 0;
  // The smaller of the two lengths keeps the pointer inside the text when the cursor is shorter
  // than the prefix. The prefix itself is checked after the parse, together with the other
  // conditions.
  const char* digits = cursor.data() + std::min(cursor.size(), prefix.size());
  const auto [end, error] = std::from_chars(digits, cursor.data() + cursor.size(), from);
  // The oldest receipt a sync can still be answered from.
  const std::uint64_t oldest =
      account.changes.size() < kKeptChanges || account.changes.empty() ? 0 : account.changes.front().first - 1;
  // If the oldest note kept in a full log has receipt 41, "sync-40" can still be answered, as it
  // needs 41 onward, but "sync-39" would miss 40 and is refused. A receipt the account has not
  // reached is refused too, so the client has to load afresh rather than miss changes.
  if (cursor.compare(0, prefix.size(), prefix) != 0 || cursor.size() == prefix.size() || error != std::errc() ||
      end != cursor.data() + cursor.size() || from > account.receipts || from < oldest) {
    RObj refused = reply_envelope(op, "Fail", kCursorUnknown, account.generation);
    return ServiceReply::envelope(refused);
  }
  RObj reply = reply_envelope(op, "Success", kOk, account.generation, "r" + std::to_string(account.receipts));
  std::size_t page = 50;
  if (auto limit = params->find("limit"); limit != params->end() && limit->is_number_integer()) {
    // A limit of 0 or below becomes 1, so each page moves the cursor on, and anything above 500
    // becomes 500.
    page = std::size_t(std::clamp<std::int64_t>(limit->get<std::int64_t>(), 1, 500));
  }
  if (page_size_ > 0) page = page_size_;
  std::uint64_t reached = account.receipts;
  bool more = false;
  for (const auto& [receipt, invalidation] : account.changes) {
    if (receipt <= from) continue;
    if (reply.p5[4].size() == page) {
      more = true;
      break;
    }
    reply.p5[4].push_back({invalidation});
    reached = receipt;
  }
  // On the last page the cursor jumps to the current receipt. With notes at 5 and 9, ten receipts
  // and a page of one, "sync-3" leads to "sync-5" with more to come, and then to "sync-10".
  if (!more) reached = account.receipts;
  const std::string next = "sync-" + std::to_string(reached);
  reply.p3[3] = next;
  reply.p3[4] = next;
  reply.p3[5] = more ? "1" : "0";
  reply.p3[8] = "{\"sections\":{" + section_json("sync", !more, next) + "}}";
  return ServiceReply::envelope(reply);
}

// Applies a change as if another device had made it. The version and revision in the given record
// are ignored and set from the stored one, so the caller fills in just the content. No operation
// uuid is involved, so nothing is kept for replay.
void WellbeingStandIn::change_elsewhere(const std::string& user_uuid, StoredRecord record) {
  std::function<void(const std::string&)> push;
  {
    std::lock_guard guard(lock_);
    Account& account = accounts_[user_uuid];
    StoredRecord& stored = account.records[{record.kind, record.uuid}];
    // The former version is kept for serve_older_versions_next; a record that did not exist before
    // has none.
    if (stored.version > 0) account.previous[{record.kind, record.uuid}] = stored;
    account.receipts += 1;
    record.version = stored.version + 1;
    record.revision = revision_of(static_cast<std::uint64_t>(record.version) * 7919 + account.receipts);
    stored = std::move(record);
    account.applied += 1;
    log_change(account, stored);
    push = change_push_;
  }
  // Called after the lock is released, on a copy of the function, because the callback may well
  // lead to a new request that needs the same lock.
  if (push) push(user_uuid);
}

void WellbeingStandIn::set_change_push(std::function<void(const std::string&)> push) {
  std::lock_guard guard(lock_);
  change_push_ = std::move(push);
}

// Makes the next read through view_read show records as they were before their latest change. It
// is used up by one read, which may also be the Bootstrap; older_versions_pending tells whether
// that has happened.
void WellbeingStandIn::serve_older_versions_next() {
  std::lock_guard guard(lock_);
  older_next_ = true;
}

bool WellbeingStandIn::older_versions_pending() const {
  std::lock_guard guard(lock_);
  return older_next_;
}

void WellbeingStandIn::validation_next() {
  std::lock_guard guard(lock_);
  // Refuses the next new change as a result row inside a successful envelope, where fail_next
  // refuses the envelope as a whole. If both are set, the failure is used first and this one waits
  // for the change after it.
  validation_next_ = true;
}
void WellbeingStandIn::fail_next(std::string code) {
  std::lock_guard guard(lock_);
  fail_next_ = std::move(code);
}
void WellbeingStandIn::hold_next(std::shared_ptr<ReplyGate> gate) {
  std::lock_guard guard(lock_);
  // The gate goes to the next change reply, after the change was applied: the data is already new
  // while the client is still waiting. Reads have gates of their own below.
  hold_next_ = std::move(gate);
}

void WellbeingStandIn::hold_next_read(std::shared_ptr<ReplyGate> gate) {
  std::lock_guard guard(lock_);
  // Applies to the view's reads other than the Bootstrap; the sync and the single-habit listings
  // are not held by it.
  hold_next_read_ = std::move(gate);
}

void WellbeingStandIn::hold_next_bootstrap(std::shared_ptr<ReplyGate> gate) {
  std::lock_guard guard(lock_);
  hold_next_bootstrap_ = std::move(gate);
}

void WellbeingStandIn::set_offline(bool offline) {
  std::lock_guard guard(lock_);
  // Affects changes alone and lasts until it is switched off. They are dropped before being
  // applied, so a later retry is a first attempt; reads are still answered.
  offline_ = offline;
}

void WellbeingStandIn::drop_next() {
  std::lock_guard guard(lock_);
  // The opposite of offline: the next change is applied and its reply is lost, so a retry with the
  // same operation uuid is answered as a replay.
  drop_next_ = true;
}

RObj WellbeingStandIn::reply_envelope(std::string operation, std::string status, std::string code,
                                      std::string generation, std::string receipt) {
  RObj reply;
  reply.req = std::move(operation);
  reply.p1 = std::move(status);
  reply.p2 = std::move(code);
  // The nine texts have fixed places: [1] the generation, [2] the receipt, [3] the sync cursor,
  // [4] the next cursor, [5] whether more follows, [7] the clock and [8] a JSON object. handle()
  // checks for exactly nine and overwrites [7], so the count must not change.
  reply.p3 = {"1", std::move(generation), std::move(receipt), "", "", "0", "current", "1767225600000", "{}"};
  // Five lists are present from the start, as the callers write by index: window cells go to [0],
  // periods to [1], result rows to [2] and sync notes to [4].
  reply.p5.resize(5);
  return reply;
}

// Applies one change and returns its result row: uuid, status, code, the objects meant, the
// conflicting state and the version. The requests' various forms are first rewritten into one
// generic object of kind, uuid, body and expected version, which the second half then applies.
// Creating, patching and deleting a habit have rules of their own and leave early.
WellbeingStandIn::Row WellbeingStandIn::apply_change(Account& account, const std::string& operation,
                                                     const std::string& result_uuid, const std::string& params) {
  auto parsed = daxo_app_shared::json::parse_json_value(params);
  if (!parsed.ok() || !parsed->is_object()) return {result_uuid, "validation", kValidation, "null", "null", "0"};
  JsonValue object = *parsed;
  if (operation == "VAPI_CreateWellbeingHabit" && object.contains("habit") && object.contains("policy")) {
    return create_habit(account, result_uuid, params);
  }
  if ((operation == "VAPI_PatchWellbeingHabit" || operation == "VAPI_DeleteWellbeingHabit") &&
      object.contains("habit_uuid") && !object.contains("kind")) {
    return change_habit(account, operation, result_uuid, object);
  }
  // The journal's own forms: {"expected_revision","expected_version","reflection"}
  // puts the day's reflection, {"date",...} on a delete removes that day's.
  std::string day;
  if (auto reflection = object.find("reflection"); reflection != object.end() && reflection->is_object()) {
    day = text_of(*reflection, "date");
    JsonValue generic = {{"kind", "reflection"}, {"uuid", text_of(*reflection, "uuid")}, {"body", *reflection}};
    if (auto v = object.find("expected_version"); v != object.end()) generic["expected_version"] = *v;
    object = std::move(generic);
  } else if (is_delete(operation) && object.contains("date") && !object.contains("kind")) {
    day = text_of(object, "date");
    std::string found;
    for (const auto& [key, record] : account.records) {
      // The request names a date, not a uuid, so the record is searched for. If the day has none,
      // `found` stays empty and the uuid check further down refuses the change.
      if (record.kind == "reflection" && record.date == day) found = record.uuid;
    }
    JsonValue generic = {{"kind", "reflection"}, {"uuid", found}};
    if (auto v = object.find("expected_version"); v != object.end()) generic["expected_version"] = *v;
    object = std::move(generic);
  }
  // A habit's log entry: {"action","entry"|"entry_uuid","expected_habit_revision",
  // "expected_habit_version","expected_revision","expected_version","habit_uuid"}
  // against the live habit at that version; the entry is stored under the
  // habit and its date.
  std::string parent;
  // (The generic {"kind","uuid"} form of the tests' own requests stays as is.)
  if ((operation == "VAPI_PutWellbeingHabitLog" || operation == "VAPI_DeleteWellbeingHabitLog") &&
      object.contains("habit_uuid")) {
    const std::string habit_uuid = text_of(object, "habit_uuid");
    const auto habit = account.records.find({"habit", habit_uuid});
    if (habit == account.records.end() || habit->second.deleted) {
      return {result_uuid, "validation", kValidation, "null", "null", "0"};
    }
    // The habit's version is checked before the entry's own. On a mismatch the row gives the
    // habit's current version but names no object, which sets it apart from a conflict on the
    // entry.
    const auto habit_version = object.find("expected_habit_version");
    if (habit_version == object.end() || !habit_version->is_number_integer() ||
        habit_version->get<std::int64_t>() != habit->second.version) {
      return {result_uuid, "conflict", kConflict, "null", "null", std::to_string(habit->second.version)};
    }
    JsonValue generic = {{"kind", "entry"}};
    if (is_delete(operation)) {
      // A delete sends the entry's uuid alone, so `day` stays empty and the record keeps the date
      // it was stored under.
      generic["uuid"] = text_of(object, "entry_uuid");
    } else {
      const auto entry = object.find("entry");
      // The habit is named both beside the entry and inside it, and the two must agree; otherwise
      // the body would point to another habit than the one the record is filed under.
      if (entry == object.end() || !entry->is_object() || text_of(*entry, "habit_uuid") != habit_uuid) {
        return {result_uuid, "validation", kValidation, "null", "null", "0"};
      }
      generic["uuid"] = text_of(*entry, "uuid");
      generic["body"] = *entry;
      day = text_of(*entry, "date");
    }
    if (auto v = object.find("expected_version"); v != object.end()) generic["expected_version"] = *v;
    parent = habit_uuid;
    object = std::move(generic);
  }
  // A habit's timer: started against the live habit at its version, then
  // paused, resumed, cancelled or finished against the timer's own version
  // (a cancelled or finished timer is gone from the open ones).
  bool timer_closed = false;
  if (operation == "VAPI_StartWellbeingTimer" || operation == "VAPI_UpdateWellbeingTimer" ||
      operation == "VAPI_FinishWellbeingTimer") {
    const std::string timer_uuid = text_of(object, "timer_uuid");
    JsonValue generic = {{"kind", "timer"}, {"uuid", timer_uuid}};
    const auto stored = account.records.find({"timer", timer_uuid});
    if (operation == "VAPI_StartWellbeingTimer") {
      const std::string habit_uuid = text_of(object, "habit_uuid");
      const auto habit = account.records.find({"habit", habit_uuid});
      const auto habit_version = object.find("expected_habit_version");
      // A timer uuid can be used once. A finished or cancelled timer stays in the map as a deleted
      // record, so its uuid is refused here as well.
      if (habit == account.records.end() || habit->second.deleted || stored != account.records.end()) {
        return {result_uuid, "validation", kValidation, "null", "null", "0"};
      }
      if (habit_version == object.end() || !habit_version->is_number_integer() ||
          habit_version->get<std::int64_t>() != habit->second.version) {
        return {result_uuid, "conflict", kConflict, "null", "null", std::to_string(habit->second.version)};
      }
      // The timer record as the habit read lists it, under the habit's
      // first live policy.
      std::string policy_uuid, zone = "UTC";
      for (const auto& [key, record] : account.records) {
        if (record.kind != "policy" || record.deleted || record.parent_uuid != habit_uuid) continue;
        policy_uuid = record.uuid;
        if (auto p = daxo_app_shared::json::parse_json_value(record.body); p.ok() && p->is_object()) zone = text_of(*p, "time_zone");
        break;
      }
      const std::int64_t target = object.contains("target_ms") && object["target_ms"].is_number_integer()
                                      ? object["target_ms"].get<std::int64_t>()
                                      : 0;
      generic["body"] = JsonValue{{"uuid", timer_uuid},          {"habit_uuid", habit_uuid},
                                  {"policy_uuid", policy_uuid},  {"time_zone", zone},
                                  {"state", "running"},          {"mode", text_of(object, "mode")},
                                  {"target_ms", target},         {"running_since_ms", now_ms()},
                                  {"segments", JsonValue::array()}, {"started_at_ms", now_ms()},
                                  {"finished_at_ms", 0},         {"version", 0}};
      // The check above found no record under this uuid, so the generic version check below must
      // see a new one at version 0.
      generic["expected_version"] = 0;
      parent = habit_uuid;
    } else {
      if (stored == account.records.end() || stored->second.deleted) {
        return {result_uuid, "validation", kValidation, "null", "null", "0"};
      }
      const std::string action = operation == "VAPI_FinishWellbeingTimer" ? "finish" : text_of(object, "action");
      auto body = daxo_app_shared::json::parse_json_value(stored->second.body);
      JsonValue next = body.ok() && body->is_object() ? *body : JsonValue::object();
      if (action == "pause" && text_of(next, "state") == "running") {
        // Pausing closes a stretch of running time. A timer running since 1000 and paused at 4000
        // gets the segment [1000, 4000] and a running_since_ms of 0; resumed at 9000 it starts a
        // new stretch, and the 5000 ms between belong to none.
        next["segments"].push_back(JsonValue::array({next["running_since_ms"], now_ms()}));
        next["state"] = "paused";
        next["running_since_ms"] = 0;
      } else if (action == "resume" && text_of(next, "state") == "paused") {
        next["state"] = "running";
        next["running_since_ms"] = now_ms();
      } else if (action == "finish" || action == "cancel") {
        // Finishing and cancelling are alike here and allowed whether running or paused. The
        // record is marked deleted below and its body emptied; the time measured is not turned
        // into a log entry.
        timer_closed = true;
      } else {
        // Any other pairing is refused, such as pausing a paused timer, so a segment cannot be
        // opened or closed twice.
        return {result_uuid, "validation", kValidation, "null", "null", "0"};
      }
      generic["body"] = std::move(next);
      if (auto v = object.find("expected_version"); v != object.end()) generic["expected_version"] = *v;
    }
    object = std::move(generic);
  }
  std::string kind = text_of(object, "kind");
  std::string uuid = text_of(object, "uuid");
  // From here on all forms are alike. Uuids missing or misspelled in any of the forms above arrive
  // as text that fails this check.
  if (kind.empty() || !canonical_uuid(uuid)) return {result_uuid, "validation", kValidation, "null", "null", "0"};
  // -1 stands for a request without an expected version, which is then applied over whatever is
  // stored.
  std::int64_t expected = -1;
  if (auto it = object.find("expected_version"); it != object.end() && it->is_number_integer()) {
    expected = it->get<std::int64_t>();
  }
  // The lookup makes a blank record when there is none; an empty uuid tells that it is new, and
  // its key is copied into it.
  StoredRecord& record = account.records[{kind, uuid}];
  const std::string object_ref = "[{\"kind\":" + JsonValue(kind).dump() + ",\"uuid\":\"" + uuid + "\"}]";
  if (record.uuid.empty()) {
    record.kind = kind;
    record.uuid = uuid;
  }
  if (!day.empty()) record.date = day;
  if (!parent.empty()) record.parent_uuid = parent;
  // If the client expects version 2 and the record is at 3, nothing is applied and the row carries
  // version 3 with its revision and deleted flag, so the client can merge and try again.
  if (expected >= 0 && expected != record.version) {
    const std::string conflict = "[{\"kind\":" + JsonValue(kind).dump() + ",\"uuid\":\"" + uuid +
                                 "\",\"version\":" + std::to_string(record.version) + ",\"revision\":\"" +
                                 record.revision + "\",\"deleted\":" + (record.deleted ? "true" : "false") + "}]";
    return {result_uuid, "conflict", kConflict, object_ref, conflict, std::to_string(record.version)};
  }
  // Saved before anything is overwritten, so that a read of older versions can show it. Just the
  // latest former version is kept per record.
  if (record.version > 0) account.previous[{kind, uuid}] = record;
  record.version += 1;
  record.revision = revision_of(static_cast<std::uint64_t>(record.version) * 7919 + account.receipts);
  // Set anew on each change, so putting a deleted record again brings it back, with its version
  // counting on from where it was.
  record.deleted = is_delete(operation) || timer_closed;
  if (record.deleted) {
    record.body = "{}";
  } else if (auto body = object.find("body"); body != object.end() && body->is_object()) {
    record.body.clear();
    daxo_app_shared::json::write_json_value(record.body, *body);
  }
  // The body was written before the version was raised, so it still holds the old number: a timer
  // just started has 0 inside while its record is at 1. This brings the two into line.
  if (kind == "timer" && !record.deleted) {
    // A timer's body carries its record's version.
    if (auto body = daxo_app_shared::json::parse_json_value(record.body); body.ok() && body->is_object()) {
      (*body)["version"] = record.version;
      record.body.clear();
      daxo_app_shared::json::write_json_value(record.body, *body);
    }
  }
  account.applied += 1;
  // Raised before log_change, which files its note under the new receipt; with the old one, a
  // client already synced to that receipt would not be told.
  account.receipts += 1;
  log_change(account, record);
  // Leaves the record's key under the result uuid for mutate(), which uses it to add the stored
  // rows to the reply.
  changed_[result_uuid] = {{kind, uuid}};
  return {result_uuid, "applied", kOk, object_ref, "null", std::to_string(record.version)};
}

// Stores a new habit with its first policy, both or neither: all checks come before the first
// write. The one caller has already made sure that both members exist, which the `at` calls below
// rely on.
WellbeingStandIn::Row WellbeingStandIn::create_habit(Account& account, const std::string& result_uuid,
                                                     const std::string& params_text) {
  namespace wb = daxo_app_shared::wellbeing;
  const Row invalid = {result_uuid, "validation", kValidation, "null", "null", "0"};
  auto parsed = daxo_app_shared::json::parse_json_value(params_text);
  if (!parsed.ok() || !parsed->is_object()) return invalid;
  const JsonValue& params = *parsed;
  if (params.size() != 2 || !params.at("habit").is_object() || !params.at("policy").is_object()) return invalid;
  std::string habit_text, policy_text;
  // The parsers take text, so the two parts are written out again before being read as a habit and
  // a policy.
  daxo_app_shared::json::write_json_value(habit_text, params.at("habit"));
  daxo_app_shared::json::write_json_value(policy_text, params.at("policy"));
  auto habit = wb::parse_habit_text(habit_text);
  auto policy = wb::parse_policy_text(policy_text);
  if (!habit.ok() || !policy.ok()) return invalid;
  // What the service refuses: ids it did not get in canonical form or
  // already holds, a policy of another habit, a record that claims to exist
  // already, a blank title, a start that is not a date.
  const auto is_date = [](const std::string& text) {
    return text.size() == 10 && daxo::quorrel_time::parse_date_text(text).has_value();
  };
  const bool blank_title = habit->title.find_first_not_of(" \t\n\r") == std::string::npos;
  if (!canonical_uuid(habit->uuid) || !canonical_uuid(policy->uuid) || habit->uuid == policy->uuid ||
      policy->habit_uuid != habit->uuid || account.records.count({"habit", habit->uuid}) != 0 ||
      account.records.count({"policy", policy->uuid}) != 0 || habit->version != 0 || policy->version != 0 ||
      habit->deleted || blank_title || !is_date(habit->start_date) || !is_date(policy->effective_from) ||
      policy->state != "active") {
    return invalid;
  }
  // The versions and times are set before the bodies are written, so that the stored JSON agrees
  // with the record around it.
  habit->version = 1;
  habit->created_at_ms = now_ms();
  habit->updated_at_ms = now_ms();
  policy->version = 1;
  account.receipts += 1;
  const auto store = [&](std::string kind, std::string uuid, const JsonValue& body, std::string parent,
                         std::string date) {
    StoredRecord& record = account.records[{kind, uuid}];
    // The last term keeps the two revisions apart although they share version and receipt: with 4
    // receipts the seeds are 8043 for the habit and 8044 for the policy.
    record = StoredRecord{kind, uuid, 1, revision_of(7919 + account.receipts * 31 + (kind == "policy")), false, "",
                          std::move(parent), std::move(date)};
    daxo_app_shared::json::write_json_value(record.body, body);
  };
  store("habit", habit->uuid, wb::habit_to_json(*habit), "", habit->start_date);
  store("policy", policy->uuid, wb::policy_to_json(*policy), habit->uuid, policy->effective_from);
  // One note is enough for the pair, since a policy's note would name the same section and the
  // same habit.
  log_change(account, account.records[{"habit", habit->uuid}]);
  account.applied += 1;
  changed_[result_uuid] = {{"habit", habit->uuid}, {"policy", policy->uuid}};
  const std::string refs = "[{\"kind\":\"habit\",\"uuid\":\"" + habit->uuid + "\"},{\"kind\":\"policy\",\"uuid\":\"" +
                           policy->uuid + "\"}]";
  return {result_uuid, "applied", kOk, refs, "null", "1"};
}

// Patches or deletes a live habit. All checks are made on parsed copies first, and the stored
// records are touched once nothing can be refused any more, so a refusal leaves the habit as it
// was.
WellbeingStandIn::Row WellbeingStandIn::change_habit(Account& account, const std::string& operation,
                                                     const std::string& result_uuid, const JsonValue& params) {
  namespace wb = daxo_app_shared::wellbeing;
  const Row invalid = {result_uuid, "validation", kValidation, "null", "null", "0"};
  const bool remove = operation == "VAPI_DeleteWellbeingHabit";
  const auto text_member = [&](const char* key) -> const JsonValue* {
    auto it = params.find(key);
    return it != params.end() && it->is_string() ? &*it : nullptr;
  };
  const auto integer_member = [&](const char* key) -> std::optional<std::int64_t> {
    auto it = params.find(key);
    if (it == params.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
  };
  // Every key must be one the operation knows, each of its type.
  static const std::set<std::string> kPatchTexts = {"title", "question", "description", "colour", "colour2",
                                                    "colour3", "icon", "time_of_day"};
  for (auto it = params.begin(); it != params.end(); ++it) {
    const std::string& key = it.key();
    const bool known = key == "habit_uuid" || key == "expected_version" || key == "expected_revision" ||
                       (!remove && (kPatchTexts.count(key) != 0 || key == "tags" || key == "policy" ||
                                    key == "policy_expected_version" || key == "policy_expected_revision"));
    // An unknown key or a null refuses the whole change instead of being skipped. For a delete the
    // list is shorter: the uuid and the expected version and revision are all it may carry.
    if (!known || it->is_null()) return invalid;
    if (kPatchTexts.count(key) != 0 && !it->is_string()) return invalid;
  }
  const JsonValue* habit_uuid = text_member("habit_uuid");
  const JsonValue* expected_revision = text_member("expected_revision");
  const std::optional<std::int64_t> expected_version = integer_member("expected_version");
  if (!habit_uuid || !expected_revision || !expected_version || !canonical_uuid(habit_uuid->get<std::string>()))
    return invalid;
  const std::string uuid = habit_uuid->get<std::string>();
  auto found = account.records.find({"habit", uuid});
  if (found == account.records.end() || found->second.deleted) return invalid;
  StoredRecord& habit_record = found->second;
  // Reports the given record as it is stored. The deleted flag is written as false outright,
  // because the callers pass records they have just found to be live.
  const auto conflict_row = [&](const StoredRecord& record) {
    const std::string conflict = "[{\"kind\":\"" + record.kind + "\",\"uuid\":\"" + record.uuid +
                                 "\",\"version\":" + std::to_string(record.version) + ",\"revision\":\"" +
                                 record.revision + "\",\"deleted\":false}]";
    const std::string ref = "[{\"kind\":\"" + record.kind + "\",\"uuid\":\"" + record.uuid + "\"}]";
    return Row{result_uuid, "conflict", kConflict, ref, conflict, std::to_string(record.version)};
  };
  // Both must match, so a client that has the right version number but other content is still told
  // about the conflict.
  if (*expected_version != habit_record.version || expected_revision->get<std::string>() != habit_record.revision)
    return conflict_row(habit_record);
  std::vector<std::pair<std::string, std::string>> changed = {{"habit", uuid}};
  if (remove) {
    habit_record.deleted = true;
    habit_record.version += 1;
    habit_record.revision = revision_of(static_cast<std::uint64_t>(habit_record.version) * 7919 + account.receipts);
    habit_record.body = "{}";
    // The habit's live policies go with it, each with its version raised. Its entries and timers
    // are left in place; window_cells passes over them because the habit itself is deleted.
    for (auto& [key, record] : account.records) {
      if (record.kind == "policy" && record.parent_uuid == uuid && !record.deleted) {
        record.deleted = true;
        record.version += 1;
        record.body = "{}";
      }
    }
  } else {
    auto habit = wb::parse_habit_text(habit_record.body);
    if (!habit.ok()) return invalid;
    for (const std::string& key : kPatchTexts) {
      if (const JsonValue* value = text_member(key.c_str())) {
        // The last case stands for "time_of_day" without naming it, so a key added to kPatchTexts
        // needs a case of its own here or its text would end up in that field.
        std::string* field = key == "title"         ? &habit->title
                             : key == "question"    ? &habit->question
                             : key == "description" ? &habit->description
                             : key == "colour"      ? &habit->colour
                             : key == "colour2"     ? &habit->colour2
                             : key == "colour3"     ? &habit->colour3
                             : key == "icon"        ? &habit->icon
                                                    : &habit->time_of_day;
        *field = value->get<std::string>();
      }
    }
    // Checked after the patch, so it covers a title set to blanks as well as one that was blank
    // already.
    if (habit->title.find_first_not_of(" \t\n\r") == std::string::npos) return invalid;
    if (auto tags = params.find("tags"); tags != params.end()) {
      if (!tags->is_array()) return invalid;
      std::vector<std::string> list;
      for (const JsonValue& tag : *tags) {
        if (!tag.is_string()) return invalid;
        list.push_back(tag.get<std::string>());
      }
      // The list replaces the former tags as a whole; sending an empty array removes them all.
      habit->tags = std::move(list);
    }
    // A policy: in place against its own version, or a new version (version
    // 0, expected 0 and "") of this habit.
    std::optional<wb::Policy> policy;
    StoredRecord* policy_record = nullptr;
    if (auto p = params.find("policy"); p != params.end()) {
      const std::optional<std::int64_t> policy_version = integer_member("policy_expected_version");
      const JsonValue* policy_revision = text_member("policy_expected_revision");
      if (!p->is_object() || !policy_version || !policy_revision) return invalid;
      std::string policy_text;
      daxo_app_shared::json::write_json_value(policy_text, *p);
      auto parsed = wb::parse_policy_text(policy_text);
      if (!parsed.ok() || parsed->habit_uuid != uuid || !canonical_uuid(parsed->uuid)) return invalid;
      auto existing = account.records.find({"policy", parsed->uuid});
      if (existing == account.records.end() || existing->second.deleted) {
        // A policy not stored yet must be announced as new in three ways: expected version 0,
        // expected revision empty and version 0 in its own body. A client that thinks it edits an
        // existing policy is thus refused instead of creating one.
        if (*policy_version != 0 || !policy_revision->get<std::string>().empty() || parsed->version != 0)
          return invalid;
        // Inserting into a std::map leaves references to its other elements valid, so
        // `habit_record` can still be used below.
        policy_record = &account.records[{"policy", parsed->uuid}];
        *policy_record = StoredRecord{"policy", parsed->uuid, 0, "", false, "{}", uuid, parsed->effective_from};
      } else {
        policy_record = &existing->second;
        // Without this, a patch of one habit could rewrite a policy that belongs to another.
        if (policy_record->parent_uuid != uuid) return invalid;
        if (*policy_version != policy_record->version || policy_revision->get<std::string>() != policy_record->revision)
          return conflict_row(*policy_record);
      }
      policy = std::move(*parsed);
    }
    // The habit's version goes up even if nothing but the policy changed, so a second client
    // holding the old habit gets a conflict.
    habit_record.version += 1;
    habit_record.revision = revision_of(static_cast<std::uint64_t>(habit_record.version) * 7919 + account.receipts);
    habit->version = habit_record.version;
    habit->updated_at_ms = now_ms();
    habit_record.body.clear();
    daxo_app_shared::json::write_json_value(habit_record.body, wb::habit_to_json(*habit));
    if (policy) {
      policy_record->version += 1;
      // A factor other than the habit's gives the two records different revisions even when their
      // versions are equal.
      policy_record->revision =
          revision_of(static_cast<std::uint64_t>(policy_record->version) * 104729 + account.receipts);
      // The date beside the body repeats the policy's start and has to follow it when the start is
      // moved.
      policy_record->date = policy->effective_from;
      policy->version = policy_record->version;
      policy_record->body.clear();
      daxo_app_shared::json::write_json_value(policy_record->body, wb::policy_to_json(*policy));
      changed.push_back({"policy", policy->uuid});
    }
  }
  account.applied += 1;
  account.receipts += 1;
  changed_[result_uuid] = changed;
  return {result_uuid, "applied", kOk, "[{\"kind\":\"habit\",\"uuid\":\"" + uuid + "\"}]", "null",
          std::to_string(habit_record.version)};
}

// Replaces the user's one affirmation configuration. Its uuid is worked out from the user, so
// there is a single record, and the version written inside the request's automation is overwritten
// with the next one.
WellbeingStandIn::Row WellbeingStandIn::set_affirmations(Account& account, const std::string& user_uuid,
                                                         const std::string& result_uuid,
                                                         const std::string& params_text) {
  namespace wb = daxo_app_shared::wellbeing;
  const Row invalid = {result_uuid, "validation", kValidation, "null", "null", "0"};
  auto parsed = daxo_app_shared::json::parse_json_value(params_text);
  if (!parsed.ok() || !parsed->is_object()) return invalid;
  const JsonValue& params = *parsed;
  const auto automation = params.find("automation");
  const auto version = params.find("expected_version");
  const auto revision = params.find("expected_revision");
  if (params.size() != 3 || automation == params.end() || !automation->is_object() || version == params.end() ||
      !version->is_number_integer() || revision == params.end() || !revision->is_string()) {
    return invalid;
  }
  std::string automation_text;
  daxo_app_shared::json::write_json_value(automation_text, *automation);
  auto config = wb::parse_affirmation_config_text(automation_text);
  if (!config.ok() || wb::affirmation_config_invalid(*config)) return invalid;
  const std::string uuid = wb::wellbeing_stable_uuid(user_uuid, "affirmations", "", "");
  const auto found = account.records.find({"affirmations", uuid});
  // With nothing stored yet, the first save has to expect version 0 and an empty revision; a
  // client that skipped reading the present state gets a conflict as soon as there is one.
  const std::int64_t stored_version = found == account.records.end() ? 0 : found->second.version;
  const std::string stored_revision = found == account.records.end() ? std::string() : found->second.revision;
  const std::string object_ref = "[{\"kind\":\"affirmations\",\"uuid\":\"" + uuid + "\"}]";
  // Guarded by the stored automation's version and revision.
  if (version->get<std::int64_t>() != stored_version || revision->get<std::string>() != stored_revision) {
    const std::string conflict = "[{\"kind\":\"affirmations\",\"uuid\":\"" + uuid +
                                 "\",\"version\":" + std::to_string(stored_version) + ",\"revision\":\"" +
                                 stored_revision + "\",\"deleted\":false}]";
    return {result_uuid, "conflict", kConflict, object_ref, conflict, std::to_string(stored_version)};
  }
  account.receipts += 1;
  config->version = stored_version + 1;
  // The scheduled selections were chosen for the replaced configuration.
  for (auto it = account.records.begin(); it != account.records.end();) {
    // The selections are removed from the map, not marked deleted, so no later read lists them.
    // erase returns the following element, which keeps the loop valid while it removes.
    it = it->second.kind == "affirmation_selection" ? account.records.erase(it) : std::next(it);
  }
  StoredRecord& record = account.records[{"affirmations", uuid}];
  record = StoredRecord{"affirmations", uuid, config->version,
                        revision_of(static_cast<std::uint64_t>(config->version) * 7919 + account.receipts), false, "",
                        "", ""};
  daxo_app_shared::json::write_json_value(record.body, wb::affirmation_config_to_json(*config));
  account.applied += 1;
  changed_[result_uuid] = {{"affirmations", uuid}};
  return {result_uuid, "applied", kOk, object_ref, "null", std::to_string(config->version)};
}

// Runs a change request once and keeps its reply. The order matters: a known operation uuid is
// answered before the one-shot failures are looked at, so a replay does not use them up.
ServiceReply WellbeingStandIn::mutate(Account& account, const RObj& request) {
  const std::string& op = request.req;
  const std::string& operation_uuid = request.p3[2];
  if (auto seen = account.answered.find(operation_uuid); seen != account.answered.end()) {
    // The copy is changed and the stored reply keeps "applied", so a third attempt is answered
    // like the second. Rows with a conflict or a refusal are repeated as they were, even if the
    // change would succeed by now.
    RObj again = seen->second;
    for (Row& row : again.p5[2]) {
      if (row[1] == "applied") row[1] = "replayed";
    }
    return ServiceReply::envelope(again);
  }
  if (fail_next_) {
    RObj reply = reply_envelope(op, "Fail", *fail_next_, account.generation);
    // This reply is not kept under the operation uuid, so sending the same operation again is
    // treated as new. The same holds for the forced validation refusal below.
    fail_next_.reset();
    return ServiceReply::envelope(reply);
  }
  RObj reply = reply_envelope(op, "Success", kOk, account.generation);
  if (validation_next_) {
    validation_next_ = false;
    reply.p5[2].push_back({operation_uuid, "validation", kValidation, "null", "null", "0"});
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_SetMyAffirmationAutomation" && request.p4.empty()) {
    reply.p5[2].push_back(set_affirmations(account, request.p1, operation_uuid, request.p3[4]));
  } else if (request.p4.empty()) {
    reply.p5[2].push_back(apply_change(account, op, operation_uuid, request.p3[4]));
  } else {
    // A batch gives each item its own result uuid and parameters. Items are applied in order, and
    // one that is refused does not undo those before it or stop those after it.
    for (const Row& item : request.p4) reply.p5[2].push_back(apply_change(account, op, item[0], item[1]));
  }
  // Filled in after the changes, since they raise the counter.
  reply.p3[2] = "r" + std::to_string(account.receipts);
  for (const Row& result : reply.p5[2]) {
    if (result[1] != "applied") continue;
    // The record the change wrote (the journal's own forms name no kind).
    const auto keys = changed_.find(result[0]);
    if (keys == changed_.end()) continue;
    for (const auto& key : keys->second) {
      // Read once the whole batch is done, so two changes to one record list it twice, both times
      // in its final state.
      const StoredRecord& record = account.records[key];
      reply.p4.push_back({record.kind, record.uuid, std::to_string(record.version), record.revision,
                          record.deleted ? "1" : "0", record.parent_uuid, record.date, record.body});
    }
  }
  // Stored before the reply is sent, held or dropped. A client that lost the answer can therefore
  // repeat the operation and learn how it ended.
  account.answered[operation_uuid] = reply;
  return ServiceReply::envelope(reply);
}

// Wraps answer() to put the current time on the reply. This must happen last: a replayed reply was
// kept with its old texts, and the stamp gives it the present clock like any other.
ServiceReply WellbeingStandIn::handle(const ServiceCall& call) {
  ServiceReply reply = answer(call);
  // A dropped connection or a reply without a body has nothing to stamp and goes through
  // unchanged, as does a body that is not an envelope with nine texts in p3.
  if (reply.body.empty() || reply.drop_connection) return reply;
  auto decoded = daxo_app_shared::robj_decode(reply.body);
  if (!decoded.ok() || decoded->p3.size() != 9) return reply;
  {
    // answer() has released the lock by now; it is taken again just for reading the clock.
    std::lock_guard guard(lock_);
    decoded->p3[7] = std::to_string(now_ms());
  }
  ServiceReply stamped = ServiceReply::envelope(*decoded, reply.status);
  // The envelope is built anew and would come without the gate, so a held reply would go out at
  // once if it were not moved over.
  stamped.gate = std::move(reply.gate);
  return stamped;
}

// Checks in a fixed order: session, form of the request, then generation. An unknown session is
// thus told so whatever else is wrong, and the texts of p3 may be read by index from the form
// check on.
ServiceReply WellbeingStandIn::answer(const ServiceCall& call) {
  const RObj& request = *call.request;
  const std::string& op = call.operation;
  std::lock_guard guard(lock_);
  auto found = accounts_.find(request.p1);
  if (found == accounts_.end() || found->second.tokens.count(request.p2) == 0) {
    return ServiceReply::fail(op, kSessionRejected);
  }
  Account& account = found->second;
  if (request.req != op || request.p3.size() != 5 || request.p3[0] != "1" || !request.p5.empty() ||
      !request.p6.empty() || request.token || request.user_id || request.email) {
    return ServiceReply::fail(op, kMalformed);
  }
  for (const Row& item : request.p4) {
    if (item.size() != 2) return ServiceReply::fail(op, kMalformed);
  }
  // A lagging replica: the records replaced since take their former version.
  auto read = [&]() {
    if (!older_next_) return view_read(account, request);
    older_next_ = false;
    // The older view is built in a copy of the account, so the real records stay current and the
    // next read shows them. Records without a former version appear in the copy as they are now.
    Account older = account;
    for (const auto& [key, record] : account.previous) older.records[key] = record;
    return view_read(older, request);
  };
  // Served before the generation is compared, so a client holding an old generation can still load
  // and learn the new one; the operations below would refuse it.
  if (op == "VAPI_GetMyWellbeingBootstrap") {
    ServiceReply reply = read();
    if (hold_next_bootstrap_) reply.gate = std::exchange(hold_next_bootstrap_, nullptr);
    return reply;
  }
  if (request.p3[1] != account.generation) {
    return ServiceReply::envelope(reply_envelope(op, "Fail", kGenerationMismatch, account.generation));
  }
  if (op == "VAPI_SyncMyWellbeing") return sync_reply(account, request);
  if (op == "VAPI_ListMyWellbeingHabits" || op == "VAPI_LoadMyWellbeingWindows" ||
      op == "VAPI_ListMyThreeGoodThings" || op == "VAPI_GetMyAffirmationAutomation" ||
      op == "VAPI_PreviewMyAffirmation") {
    ServiceReply reply = read();
    // The exchange leaves the member empty, so one gate holds exactly one reply.
    if (hold_next_read_) reply.gate = std::exchange(hold_next_read_, nullptr);
    return reply;
  }
  auto row_of = [](const StoredRecord& record) -> Row {
    return {record.kind, record.uuid, std::to_string(record.version), record.revision,
            record.deleted ? "1" : "0", record.parent_uuid, record.date, record.body};
  };
  if (op == "VAPI_GetMyThreeGoodThings") {
    RObj reply = reply_envelope(op, "Success", kOk, account.generation);
    // {"date"}: that day's reflection, or a deleted version-0 placeholder of
    // the day when none was ever stored.
    auto params = daxo_app_shared::json::parse_json_value(request.p3[4]);
    if (params.ok() && params->is_object() && params->contains("date")) {
      const auto& date = (*params)["date"];
      if (!date.is_string()) return ServiceReply::fail(op, kMalformed);
      const std::string day = date.get<std::string>();
      // The uuid follows from the user and the date, so the day's record is looked up directly,
      // and the placeholder already has the uuid that this calculation gives for the day.
      const std::string id = daxo_app_shared::wellbeing::reflection_record_uuid(request.p1, day);
      const auto found = account.records.find({"reflection", id});
      StoredRecord record = found != account.records.end() ? found->second
                                                           : StoredRecord{"reflection", id, 0, "", true, "{}", "", day};
      reply.p4.push_back(row_of(record));
      return ServiceReply::envelope(reply);
    }
    // Without a date the reply lists the records of another kind, "three_good_things", deleted
    // ones included.
    for (const auto& [key, record] : account.records) {
      if (record.kind == "three_good_things") reply.p4.push_back(row_of(record));
    }
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_GetMyWellbeingHabit") {
    auto params = daxo_app_shared::json::parse_json_value(request.p3[4]);
    std::string habit;
    if (params.ok() && params->is_object()) {
      auto list = params->find("habit_uuids");
      if (list != params->end() && list->is_array() && list->size() == 1 && (*list)[0].is_string()) {
        habit = (*list)[0].get<std::string>();
      }
    }
    if (habit.empty()) return ServiceReply::fail(op, kMalformed);
    RObj reply = reply_envelope(op, "Success", kOk, account.generation);
    // All the habit's rows are sent at once, so the three sections are complete and have no
    // cursor.
    reply.p3[8] = R"({"sections":{"habits":{"complete":true,"next_cursor":""},"policies":{"complete":true,"next_cursor":""},"timers":{"complete":true,"next_cursor":""}}})";
    for (const auto& [key, record] : account.records) {
      // A deleted habit and its deleted policies are listed with their flag, so a client learns of
      // the removal; a closed timer is simply left out.
      if ((record.kind == "habit" && record.uuid == habit) || (record.kind == "policy" && record.parent_uuid == habit) ||
          (record.kind == "timer" && record.parent_uuid == habit && !record.deleted)) {
        reply.p4.push_back(row_of(record));
      }
    }
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_ListWellbeingHabitPolicies" || op == "VAPI_ListMyWellbeingHabitLogs") {
    return listing(account, request);
  }
  // The operation uuid is the key under which replies are kept for replay, so a change without a
  // proper one is refused before it can be applied.
  if (!canonical_uuid(request.p3[2])) return ServiceReply::fail(op, kMalformed);
  // Offline: the change never arrives.
  if (offline_) return ServiceReply::dropped();
  // The change is applied before a hold or a drop is considered. A held reply comes first: if both
  // are set, this one is held and the drop waits for the next change.
  ServiceReply reply = mutate(account, request);
  if (hold_next_) {
    reply.gate = std::exchange(hold_next_, nullptr);
  } else if (drop_next_) {
    drop_next_ = false;
    reply = ServiceReply::dropped();
  }
  return reply;
}

}  // namespace daxo::standin
