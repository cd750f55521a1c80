#include "demo/demo_services.hpp"

#include <charconv>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <set>
#include <sstream>

#include "core/ids/digest.hpp"
#include "core/json/strict_json.hpp"
#include "core/wellbeing/wellbeing_records.hpp"
#include "demo/demo_contacts.hpp"
#include "demo/demo_notifications.hpp"
#include "demo/demo_sign_in.hpp"
#include "core/zrCore/session_records/session_records.hpp"
#include "quorrel_app/native_services/secure_storage.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_base/wall_clock.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "standin/test_pki.hpp"

namespace daxo::standin::demo {

namespace qt = daxo::quorrel_time;
namespace zr = daxo_app_shared::zrcore;
namespace ns = daxo::quorrel_app::native_services;

namespace {

// The changes whose success is written back to the state file.
const std::set<std::string> kChanges = {
    "VAPI_CreateEvent",          "VAPI_PatchEvent",          "VAPI_SplitRecurringSeries",
    "VAPI_DeleteEvent",          "VAPI_CreateRecurrenceException", "VAPI_DeleteRecurringFollowing",
    "VAPI_DeleteRecurrenceException", "VAPI_SetEventReminders", "VAPI_PatchCalendar", "VAPI_DeleteCalendar",
    "VAPI_CreateCalendar",       "VAPI_SetCalendarTextPolicy",
};

// The failure code the services give a request without a valid session.
constexpr const char* kSessionRefused = "200003";

// Base64 in the URL alphabet and without "=" padding: three bytes become four characters, one
// left-over byte gives two and two give three. A 32-byte digest therefore becomes 10 * 4 + 3 = 43
// characters. Tokens and sign-in challenges are compared as text, so a change of alphabet or
// padding would break those comparisons.
std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size and not i < size - 2, because the size is unsigned and the subtraction
  // would wrap for an empty or one-byte input.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    // The 24 bits are read six at a time from the top: "Man" is 0x4D616E, which splits into 19,
    // 22, 5 and 46 and gives "TWFu".
    for (int s : {18, 12, 6, 0}) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  // At most two bytes are left here. They are placed at the top of the 24 bits as if zero bytes
  // followed, and just the characters that hold real bits are written: "f" gives "Zg".
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    for (int s : {18, 12}) out.push_back(kAlphabet[(v >> s) & 63]);
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    for (int s : {18, 12, 6}) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  return out;
}

// JSON string contents (the texts here are the seed's: no control bytes
// other than those escaped).
std::string json_text(std::string_view text) {
  // The result includes the surrounding quotes, so callers join it straight after a colon. Quotes
  // and backslashes get a backslash, bytes below 0x20 become a four-digit escape (a newline ends
  // in 000a), and UTF-8 bytes from 0x80 up pass through unchanged.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // The escape needs six characters and the terminator, so eight bytes are enough as long as
      // the value stays below 0x20.
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
      out += buffer;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

// A position past the end reads as an empty text. Handlers use this for request fields, so a field
// left out and a field sent empty take the same path.
std::string at(const std::vector<std::string>& v, std::size_t i) { return i < v.size() ? v[i] : std::string(); }

}  // namespace

// What a log line may show of a request's operation or path: printable
// ASCII, at most 80 characters.
std::string shown(std::string_view text) {
  // Works on bytes, and a space also becomes "?", which keeps the result one word of a log line:
  // "a b" is shown as "a?b". A two-byte UTF-8 character gives two question marks. An empty text
  // gives "-", so the column is still there.
  std::string out;
  for (char c : text.substr(0, 80)) out.push_back(c > 0x20 && c < 0x7f ? c : '?');
  return out.empty() ? "-" : out;
}

// The time of day in the machine's own zone, not the demo's zone_, as in 09:05:03.042. It is used
// for log lines.
std::string clock_now() {
  const auto now = daxo::wall_clock_now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  // The time_t above holds whole seconds, so the milliseconds are taken from the full clock value:
  // the remainder of its milliseconds divided by 1000.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03lld", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<long long>(ms));
  return text;
}

namespace {

// The wellbeing data generation of every demo account.
constexpr std::string_view kDemoWellbeingGeneration = "0b7c4e52-9a1d-4f6e-8c3b-5d2a7e9f1c40";

// A 64-character text with the number right-aligned in zeros, so 12 gives 62 zeros and then "12".
// Different numbers give different revisions of one fixed length. The number must not be negative,
// since the sign would land among the zeros.
std::string demo_revision(int n) {
  std::string revision(64, '0');
  const std::string tail = std::to_string(n);
  revision.replace(64 - tail.size(), tail.size(), tail);
  return revision;
}

// The demo account's wellbeing view: its settings, three habits (yes/no, a
// quantity with a goal, a duration), each with its policy and two weeks of
// answers before the stand-in's server day, and two journal entries.
void seed_wellbeing_habits(WellbeingStandIn& wellbeing, const std::string& user_uuid) {
  namespace wb = daxo_app_shared::wellbeing;
  namespace js = daxo_app_shared::json;
  const std::string settings_uuid = "5e77a1c2-4b3d-4f0e-9a6b-7c8d9e0f1a21";
  // The body is a single JSON text: the adjacent raw literals are joined when compiled, so each
  // piece has to carry its own commas. The quiet hours run over midnight, from 22:00 to 07:00, and
  // start switched off.
  wellbeing.put_record(user_uuid,
                       {"settings", settings_uuid, 1, demo_revision(1), false,
                        R"({"categories":[],"habit_order":[],"notification_privacy":"full",)"
                        R"("quiet_hours":{"enabled":false,"end":"07:00","start":"22:00"},)"
                        R"("time_zone":"Europe/Berlin","version":1,"view":"today","week_start":1})",
                        "", ""});
  // Dated from today in the account's zone, so the views that open on today
  // and this week show the demo's answers whenever the demo is first run.
  const std::int64_t today = daxo::quorrel_time::today_in_zone(daxo::quorrel_time::find_time_zone("Europe/Berlin"));
  // Offsets count days from one reading of today, so dates cannot split over midnight while the
  // seeding runs. A negative offset is a past day: -1 is yesterday in Berlin.
  const auto date_at = [today](std::int64_t offset) { return daxo::quorrel_time::format_date_text(today + offset); };
  // With today this makes a span of 28 days. It is the latest day a policy here can take effect
  // from, and the day the affirmations start.
  const std::string first_day = date_at(-27);
  // One row of the habit table below. The rows are filled by position, so a member added or moved
  // here must be added or moved in every row as well.
  struct DemoHabit {
    const char* uuid;
    const char* policy;
    const char* title;
    const char* question;
    // Steers the loop below by its text: "quantity" and "duration" produce a value and an
    // observation per day, while "boolean" leaves the value empty and is answered in the day
    // entry.
    const char* kind;
    const char* unit;
    // A decimal text in the habit's unit; empty means that no goal is set. For a duration it
    // becomes the day's goal and not the policy's main goal.
    const char* goal;
    // The band's colour, then the grids' main and second colours (kept
    // apart from the band's, so a picture tells the band from the cells).
    const char* colour;
    const char* colour2;
    const char* colour3;
    // Days before today the habit started.
    int started;
    // The day an answer names its own state (days before today), and it.
    int status_day;
    const char* status;
  };
  // Their answers, with the days before each start, today's open day and the
  // unanswered days before the answers, give every state a day can show;
  // reading is a weekly quota of 4 days with 20 minutes a day.
  const DemoHabit habits[] = {
      {"7a3e9b10-2c4d-4e5f-8a6b-1c2d3e4f5a61", "8b4f0c21-3d5e-4f60-9b7c-2d3e4f5a6b71", "Stretch in the morning",
       "Did you stretch today?", "boolean", "", "", "#1A73E8", "#0B57D0", "#D2E3FC", 27, 3, "skipped"},
      {"7a3e9b10-2c4d-4e5f-8a6b-1c2d3e4f5a62", "8b4f0c21-3d5e-4f60-9b7c-2d3e4f5a6b72", "Drink water",
       "How many glasses today?", "quantity", "glasses", "8", "#F9E79F", "#C9A227", "#FBF3D5", 40, 6, "completed"},
      {"7a3e9b10-2c4d-4e5f-8a6b-1c2d3e4f5a63", "8b4f0c21-3d5e-4f60-9b7c-2d3e4f5a6b73", "Read",
       "How long did you read?", "duration", "minutes", "20", "#2E7D32", "#1B5E20", "#C8E6C9", 20, 4, "paused"},
  };
  // Raised before each use, so the first habit record gets revision 11 and each later record that
  // takes a revision from it gets one of its own. Revision 1 is used by the settings record above.
  int n = 10;
  for (const DemoHabit& d : habits) {
    wb::Habit habit;
    habit.uuid = d.uuid;
    habit.title = d.title;
    habit.question = d.question;
    habit.start_date = date_at(-d.started);
    habit.colour = d.colour;
    habit.colour2 = d.colour2;
    habit.colour3 = d.colour3;
    habit.version = 1;
    // The habit is picked out by its title, so renaming "Read" in the table would drop the extra
    // fields below without any error.
    if (std::string_view(d.title) == "Read") {
      // Made on another device: texts this program does not show or edit,
      // which its edits must keep.
      habit.description = "Twenty minutes before bed, paper books only.";
      habit.time_of_day = "evening";
      habit.icon = std::string(81, 'b');
    }
    std::string body;
    js::write_json_value(body, wb::habit_to_json(habit));
    // Dated as the service stores them: a habit by its start, a policy by its
    // effective date (the one-habit read checks both).
    wellbeing.put_record(user_uuid, {"habit", d.uuid, 1, demo_revision(++n), false, body, "", habit.start_date});
    // Fields not set below keep the starting values. The effective date is the smaller of two date
    // texts, which relies on that text sorting by day: water started 40 days ago and keeps its own
    // start, while reading started 20 days ago and gets the day 27 days back.
    wb::Policy policy = wb::policy_starting_values();
    policy.uuid = d.policy;
    policy.habit_uuid = d.uuid;
    // In force from the habit's start when it began before the first day
    // (water was begun in an earlier month, so its month page steps back).
    policy.effective_from = std::min(first_day, habit.start_date);
    policy.time_zone = "Europe/Berlin";
    // Answered from its rows and its month (a policy without a state takes
    // no answers).
    policy.state = "active";
    policy.answer.kind = d.kind;
    policy.answer.unit = d.unit;
    // This test has to come before the one for a non-empty goal, because a duration has a goal too
    // but uses it differently. Its policy goal counts days (at least 4 in a week), and the table's
    // 20 minutes go into day_goal.
    if (std::string(d.kind) == "duration") {
      policy.schedule.mode = "quota";
      policy.schedule.period = "week";
      policy.schedule.metric = "days";
      policy.goal.comparator = "at_least";
      policy.goal.value = "4";
      policy.day_goal = wb::Goal{"at_least", d.goal, "", false};
    } else if (*d.goal != 0) {
      // Here the table's goal is the policy's own goal, at least 8 glasses. The yes/no habit has
      // an empty goal, reaches neither branch and keeps the starting goal.
      policy.goal.comparator = "at_least";
      policy.goal.value = d.goal;
    }
    policy.version = 1;
    // The buffer held the habit's JSON until here, so it is emptied before the policy is written
    // into it.
    body.clear();
    js::write_json_value(body, wb::policy_to_json(policy));
    // The value after the body ties the policy to its habit, as it does for the entries below; the
    // last value is the date the record is filed under.
    wellbeing.put_record(user_uuid,
                         {"policy", d.policy, 1, demo_revision(++n), false, body, d.uuid, policy.effective_from});
    // Two weeks of answers up to yesterday.
    for (int day = 18; day <= 31; ++day) {
      const std::string date = date_at(day - 32);
      std::string value;
      // Gives 4 to 8 glasses, so the goal of 8 is met when day % 5 is 4, that is on 19, 24 and 29.
      // Day 25, a week before today, gets an explicit 0, which is an answer and not a missing one.
      if (std::string(d.kind) == "quantity") value = day == 25 ? "0" : std::to_string(day % 5 + 4);
      // Gives 5, 15, 25, 35 or 45 minutes. Day 20 gives 5 and misses the 20-minute goal, while day
      // 18 gives 3 * 10 + 5 = 35 and meets it.
      if (std::string(d.kind) == "duration") value = std::to_string(day % 5 * 10 + 5);
      // A quantity's and a duration's answers are the day's observations
      // (one in the morning); the day entry holds a yes/no answer or a state.
      if (!value.empty()) {
        wb::Entry observation;
        // Derived from the user, the word "observation", the habit and the date. The word keeps it
        // apart from the id of the day entry, which is derived below from the same habit and date.
        observation.uuid = wb::wellbeing_stable_uuid(user_uuid, "observation", d.uuid, date);
        observation.habit_uuid = d.uuid;
        observation.kind = "observation";
        observation.date = date;
        observation.value = value;
        // today is a day number counted from 1970, so the day times 86,400,000 is its midnight in
        // UTC. Eight hours later it is 09:00 or 10:00 in Berlin, so the instant falls on the same
        // date as the entry.
        observation.occurred_at_ms = (today + day - 32) * 86'400'000LL + 8 * 3'600'000LL;  // 08:00 UTC
        observation.source = "manual";
        observation.version = 1;
        wellbeing.put_record(user_uuid, {"entry", observation.uuid, 1, demo_revision(++n), false,
                                         wb::write_entry_json(observation), d.uuid, date});
      }
      // 32 - day is the number of days before today. A status_day of 3 therefore picks day 29,
      // which makes the stretch habit "skipped" on that day.
      const bool named_state = 32 - day == d.status_day;
      // A quantity or duration is already answered by its observation, so it gets a day entry just
      // for its named state. On day 26 the water habit has both: 5 glasses observed and a day
      // entry that says "completed".
      if (!value.empty() && !named_state) continue;
      wb::Entry entry;
      // Anyone who knows the user, habit and date can derive this id again.
      // answer_demo_habit_elsewhere does so to find the day's entry, so both places must pass the
      // same parts in the same order.
      entry.uuid = wb::wellbeing_stable_uuid(user_uuid, "day", d.uuid, date);
      entry.habit_uuid = d.uuid;
      entry.kind = "day";
      entry.date = date;
      // An empty value means the yes/no habit. Days divisible by 3 (18, 21, 24, 27 and 30) are
      // answered no and the other nine yes, including the day that is marked skipped.
      if (value.empty()) entry.boolean = day % 3 != 0;
      entry.status = named_state ? d.status : "done";
      entry.version = 1;
      wellbeing.put_record(user_uuid, {"entry", entry.uuid, 1, demo_revision(++n), false, wb::write_entry_json(entry),
                                       d.uuid, date});
    }
  }
  // The third column goes into the JSON without quotes, so it has to be the word true or false.
  const std::string journal[][3] = {{date_at(-2), "A walk in the snow", "true"},
                                     {date_at(-1), "Dinner with friends", "false"}};
  for (const auto& day : journal) {
    // The id follows from the user and the date, so there is one journal record for a day; two
    // rows with the same date would share an id.
    const std::string id = wb::reflection_record_uuid(user_uuid, day[0]);
    // The texts are joined in without escaping. A text added to the table must not contain a
    // quote, a backslash or a control character, or the body stops being valid JSON.
    const std::string body = "{\"complete\":" + day[2] + ",\"date\":\"" + day[0] +
                             "\",\"items\":[{\"text\":\"" + day[1] +
                             "\",\"why\":\"\"}],\"time_zone\":\"Europe/Berlin\",\"uuid\":\"" + id +
                             "\",\"version\":1}";
    wellbeing.put_record(user_uuid, {"reflection", id, 1, demo_revision(++n), false, body, "", day[0]});
  }
  // An affirmation automation: three texts, one enabled morning delivery.
  wb::AffirmationConfig automation;
  automation.enabled = true;
  automation.time_zone = "Europe/Berlin";
  automation.rotation = "sequential";
  automation.start_date = first_day;
  // Today's selection below copies texts[0] and its id, so the order matters: the first text has
  // to stay an enabled one. The third is switched off.
  automation.texts = {{"5b2e0c1a-7d3f-4a60-9e21-000000000001", "I am doing my best, and that is enough.", true},
                      {"5b2e0c1a-7d3f-4a60-9e21-000000000002", "Small steps still move me forward.", true},
                      {"5b2e0c1a-7d3f-4a60-9e21-000000000003", "I can rest without earning it.", false}};
  // The delivery is set for each of the seven weekdays. The selection below works out its instant
  // from 8 * 3600 seconds, so a change of "08:00" here needs the same change there.
  automation.reminders = {{"5b2e0c1a-7d3f-4a60-9e21-0000000000a1", "08:00", {1, 2, 3, 4, 5, 6, 7}, true}};
  automation.version = 1;
  std::string automation_body;
  daxo_app_shared::json::write_json_value(automation_body, wb::affirmation_config_to_json(automation));
  wellbeing.put_record(user_uuid, {"affirmations", wb::wellbeing_stable_uuid(user_uuid, "affirmations", "", ""), 1,
                                   demo_revision(++n), false, automation_body, "", ""});
  // Today's scheduled text: the first, at the morning delivery in Berlin.
  const std::string today_text = date_at(0);
  // Turns 08:00 on today's Berlin date into a UTC instant, which is 06:00 or 07:00 UTC depending
  // on summer time. The result is optional, and without an instant no selection is stored.
  const std::optional<std::int64_t> at = qt::utc_from_local(qt::find_time_zone("Europe/Berlin"),
                                                            qt::LocalDateTime{today, 8 * 3600, 0});
  if (at) {
    // The reminder's id and the date together form the selection's id, so each delivery has one
    // selection a day.
    const wb::Reminder& morning = automation.reminders[0];
    std::string selection;
    daxo_app_shared::json::write_json_value(
        selection, daxo_app_shared::json::JsonValue{{"at_ms", *at},
                                                    {"config_version", automation.version},
                                                    {"date", today_text},
                                                    {"reminder_uuid", morning.uuid},
                                                    {"text", automation.texts[0].text},
                                                    {"text_uuid", automation.texts[0].uuid}});
    // Unlike the records above, this one goes in with version 0 and an empty revision. Its body
    // names the automation's version it was chosen from.
    wellbeing.put_record(user_uuid,
                         {"affirmation_selection",
                          wb::wellbeing_stable_uuid(user_uuid, "affirmation_selection", morning.uuid, today_text), 0,
                          "", false, selection, "", today_text});
  }
}

// The demo account's reflections: three days of three good things.
void seed_wellbeing(WellbeingStandIn& wellbeing, const std::string& user_uuid) {
  // Columns: record id, date and two texts. The dates are fixed, unlike those of the habits, which
  // move with today. The texts are put into JSON without escaping, so they must not contain quotes
  // or backslashes.
  const char* days[][4] = {
      {"3a1f6c2e-8b4d-4e7a-9c15-2d6b8f0a4e31", "2026-01-05", "A long walk by the river", "Lunch with Mira"},
      {"3a1f6c2e-8b4d-4e7a-9c15-2d6b8f0a4e32", "2026-01-06", "Finished the draft", "A quiet evening"},
      {"3a1f6c2e-8b4d-4e7a-9c15-2d6b8f0a4e33", "2026-01-07", "Fresh bread", "A call with my sister"},
  };
  for (const auto& day : days) {
    WellbeingStandIn::StoredRecord record;
    record.kind = "three_good_things";
    record.uuid = day[0];
    record.version = 1;
    // Sixty-three zeros and a 1, the same text demo_revision(1) gives. The three records may share
    // it because each has its own id.
    record.revision = std::string(64, '0');
    record.revision.back() = '1';
    record.body = std::string(R"({"date":")") + day[1] + R"(","items":[")" + day[2] + R"(",")" + day[3] + R"("]})";
    wellbeing.put_record(user_uuid, std::move(record));
  }
  // Called from here so that the constructor and replace_wellbeing_generation both restore the
  // full set with a single call.
  seed_wellbeing_habits(wellbeing, user_uuid);
}

// The demo account's notifications about its calendars, placed before now;
// a reset starts them over.
void seed_notifications(VessaStandIn& vessa, const DemoState& state) {
  // Collects the ids of own calendars only, not shared ones. A row without columns is skipped,
  // because r[0] would not exist.
  std::vector<std::string> calendar_ids;
  for (const Row& r : state.calendars)
    if (!r.empty()) calendar_ids.push_back(r[0]);
  const auto now =
      daxo::wall_clock_ms();
  // Removes what is stored under the session key first. Without this, a reset would put a second
  // set of notifications beside the first.
  vessa.clear(state.vessa_session_key);
  seed_demo_notifications(vessa, state.vessa_session_key, calendar_ids, now);
}

}  // namespace

// The parameters are moved into the members, so the later initialisers read options_ and not
// options. With port 0 the system picks a free port for each service; otherwise the realtime
// service takes the next one, such as 8081 beside 8080.
DemoServices::DemoServices(Options options, Seed seed, DemoState state, const qt::TimeZone* zone)
    : options_(std::move(options)),
      seed_(std::move(seed)),
      zone_(zone),
      state_(std::move(state)),
      services_(options_.port),
      veltan_(services_),
      wellbeing_(services_),
      pendrix_(services_),
      feedback_(services_),
      relationships_(services_),
      vessa_(services_),
      realtime_(options_.port == 0 ? std::uint16_t{0} : static_cast<std::uint16_t>(options_.port + 1)) {
  services_.keep_calls(false);
  veltan_.set_session(demo_user().uuid, state_.session_token);
  for (const DemoAccount& a : state_.accounts) veltan_.add_session(a.user_uuid, a.session_token);
  // The service names a calendar's owner: a calendar made here (by hand or
  // by an import) shows its maker's name, as the seeded ones do.
  veltan_.set_user_name(demo_user().uuid, demo_user().first_name + " " + demo_user().last_name);
  // An account that has not given its details yet has no names and is passed over.
  // EAAPI_CompleteAccountIdentity sets its name later.
  for (const DemoAccount& a : state_.accounts) {
    if (!a.first_name.empty() || !a.last_name.empty()) veltan_.set_user_name(a.user_uuid, a.first_name + " " + a.last_name);
  }
  feedback_.add_session(demo_user().uuid, state_.session_token);
  for (const DemoAccount& a : state_.accounts) feedback_.add_session(a.user_uuid, a.session_token);
  feedback_.set_observer([log = options_.log](const std::vector<std::string>& p3) {
    if (log) log("tovra-standin: feedback request " + p3[0] + " \"" + p3[1] + "\" " + p3[8] + ": " + p3[2]);
  });
  wellbeing_.add_account(demo_user().uuid, state_.session_token, std::string(kDemoWellbeingGeneration));
  for (const DemoAccount& a : state_.accounts) {
    wellbeing_.add_account(a.user_uuid, a.session_token, std::string(kDemoWellbeingGeneration));
  }
  wellbeing_.use_system_clock();
  seed_wellbeing(wellbeing_, demo_user().uuid);
  // A change from another device tells the program to sync.
  wellbeing_.set_change_push([this](const std::string&) { (void)push_wellbeing_sync_dirty(); });
  // Every demo account works in one workspace, selected at its first
  // calendar.
  pendrix_.set_session(demo_user().uuid, state_.session_token);
  for (const DemoAccount& a : state_.accounts) pendrix_.add_session(a.user_uuid, a.session_token);
  relationships_.add_session(demo_user().uuid, state_.session_token);
  for (const DemoAccount& a : state_.accounts) relationships_.add_session(a.user_uuid, a.session_token);
  seed_demo_contacts(relationships_, demo_user().uuid, services_.base_url());
  // Has to come before any program connects, so that the notifications are there under the state's
  // session key. Their times count back from this moment.
  seed_notifications(vessa_, state_);
  pendrix_.add_workspace({"00000000-0000-7000-8000-00000000d3e0", "Demo workspace"});
  veltan_.set_working_time_zone({"account", std::string(qt::time_zone_name(zone_))});
  load_into_services(state_);
  install_identity();
  install_google_sign_in();
  // This observer and the handlers capture this, which is why the destructor stops the services
  // before the members are destroyed.
  services_.set_call_observer([this](const ServiceCall& call, const ServiceReply& reply, std::chrono::microseconds took) {
    observe(call, reply, took);
  });
  // The key the service issues is the state's, so a key the program keeps
  // from one run is accepted in the next.
  realtime_.set_session_key_source([this] {
    // The key is read under the lock and returned as a copy, because reset replaces state_ as a
    // whole while the realtime service may be asking for it.
    std::lock_guard guard(lock_);
    return state_.vessa_session_key;
  });
  realtime_.set_message_observer([this](const std::string& operation, const std::string& outcome) {
    // The operation name comes from the connected program, so it goes through shown before it
    // reaches the log line.
    if (options_.log) options_.log(clock_now() + " WS /ws " + shown(operation) + " " + outcome);
  });
}

DemoServices::~DemoServices() { stop(); }

// May be called more than once: the first call sets stopped_ and later ones return at once, so the
// destructor can follow an explicit stop. The lock is released before the services stop, since a
// handler that is still running may need it to finish.
void DemoServices::stop() {
  {
    std::lock_guard guard(lock_);
    if (stopped_) return;
    stopped_ = true;
  }
  services_.stop();
  if (consent_) consent_->stop();
}

std::string DemoServices::app_server_url() const { return services_.base_url(); }
std::string DemoServices::notification_url() const { return realtime_.url(); }

// One line of name=value pairs for starting a program against this demo. The identity, media and
// application servers share one base address. The Google host is given without a port; the port is
// part of the address that EAAPI_BeginGoogleDesktopLogin returns.
std::string DemoServices::addresses_line() const {
  const std::string base = app_server_url();
  return "tovra-standin app_server=" + base + " identity_server=" + base +
         " notification_websocket=" + notification_url() + " media_host=" + base + " google_auth_host=127.0.0.1" +
         " notification_api=" + base + "/api";
}

// Returns a copy made under the lock, so list and sharing can read it at leisure while requests go
// on changing the original.
DemoState DemoServices::state() const {
  std::lock_guard guard(lock_);
  return state_;
}

void DemoServices::load_into_services(const DemoState& state) {
  veltan_.clear_data();
  for (const Row& r : state.calendars) veltan_.add_calendar(r);
  for (const Row& r : state.shared_calendars) veltan_.add_shared_calendar(r);
  // The first own calendar is shared with the first two contacts; every
  // contact's card is known to the sharing operations.
  const std::string base = services_.base_url();
  for (std::size_t n = 0; n < 120; ++n) veltan_.set_member_card(demo_contact_card(n, base));
  // The grants need the first calendar's id, so a state with no calendars, or with an empty first
  // row, gets none.
  if (!state.calendars.empty() && !state.calendars.front().empty()) {
    for (std::size_t n = 0; n < 2; ++n) {
      // A grant is the contact's card with five columns added: role, "user", the contact's id, an
      // empty group and "direct". sharing reads the role at 14, the kind at 15 and "direct" at 18,
      // so the card has to be exactly 14 columns wide.
      Row grant = demo_contact_card(n, base);
      for (std::string text : {std::string(n == 0 ? "writer" : "reader"), std::string("user"), grant[0], std::string(),
                               std::string("direct")})
        grant.push_back(std::move(text));
      veltan_.add_access_grant(state.calendars.front()[0], std::move(grant));
    }
  }
  for (const Row& r : state.events) veltan_.add_event(r);
  for (const auto& [id, rows] : state.reminders) veltan_.set_reminder_definitions(id, rows);
}

// The demo account is not in state_.accounts. It is put together at each call from the seed's
// first user and the credentials in state_, so changing the returned copy changes nothing stored.
// An empty demo_account_state means "active", and the last field, the mailed code, stays empty.
DemoAccount DemoServices::demo_account_locked() const {
  const SeedUser& user = demo_user();
  return DemoAccount{user.email,          state_.password,      user.uuid,       state_.identity_session_uuid,
                     state_.refresh_token, state_.session_token,
                     state_.demo_account_state.empty() ? std::string("active") : state_.demo_account_state,
                     user.first_name,
                     user.last_name,       ""};
}

// Tries the demo account first and then the created ones in the order they were made, and returns
// a copy of the first match. To change a created account use created_account_locked, since edits
// to this copy are lost.
std::optional<DemoAccount> DemoServices::find_account_locked(
    const std::function<bool(const DemoAccount&)>& matches) const {
  if (DemoAccount demo = demo_account_locked(); matches(demo)) return demo;
  for (const DemoAccount& a : state_.accounts)
    if (matches(a)) return a;
  return std::nullopt;
}

// Gives a pointer into state_.accounts, so it holds only while lock_ is held and the list does not
// grow. It returns null for the demo account, which is why the handlers for details, codes and
// verification turn that account down.
DemoAccount* DemoServices::created_account_locked(const std::string& user_uuid) {
  for (DemoAccount& a : state_.accounts)
    if (a.user_uuid == user_uuid) return &a;
  return nullptr;
}

// The user id and the session token must belong to the same account, and an empty token is
// refused. It takes lock_ itself, so handlers call it before they take the lock. The account's
// state is not looked at.
bool DemoServices::session_ok(const RObj& request) const {
  std::lock_guard guard(lock_);
  return !request.p2.empty() && find_account_locked([&](const DemoAccount& a) {
           return a.user_uuid == request.p1 && a.session_token == request.p2;
         }).has_value();
}

// Writes the whole state, not a difference. A failed write is logged and not reported to the
// caller: the change stays in force in memory, and the next successful save includes it.
void DemoServices::save_state_locked() {
  if (daxo::Status st = write_file_atomically(options_.folder, kStateFileName, encode_state(state_)); !st.ok()) {
    if (options_.log) options_.log("cannot save the demo state: " + st.error().to_string());
  }
}

// Replaces any earlier code, which stops working. It does not save, so each caller saves the state
// afterwards.
void DemoServices::mail_code_locked(DemoAccount& account) {
  std::random_device source;
  std::string code;
  // The code is built as text, digit by digit, so leading zeros survive: 004217 is a possible
  // code.
  for (int i = 0; i < 6; ++i) code.push_back(static_cast<char>('0' + source() % 10));
  account.code = code;
  // The one secret the demo shows on purpose: no mail leaves this machine,
  // so the "mailed" code is printed for the person trying the sign-up road.
  if (options_.mail) options_.mail("verification code for " + account.email + ": " + code);
}

namespace {

// Unsigned: the program reads only the payload's login identifier, e-mail
// and session.
std::string identity_token(const DemoAccount& a) {
  // Built from nothing but the address, the user id and the identity session id, so the same
  // account gives the same text each time. The handlers depend on this: they check a credential by
  // building it again and comparing. Adding a time or a random part would make every check fail.
  const std::string payload = "{\"username\":" + json_text(a.email) + ",\"primary_email\":" + json_text(a.email) +
                              ",\"sub\":" + json_text(a.user_uuid) + ",\"sid\":" +
                              json_text(a.identity_session_uuid) + "}";
  return base64url("{\"alg\":\"none\",\"typ\":\"JWT\"}") + "." + base64url(payload) + ".demo";
}

bool active(const DemoAccount& a) { return a.account_state == "active"; }
// Every state other than "active" is reported as "pending_completion", and completion_stage then
// names the state itself: "pending_verification" gives that status with the stage
// "pending_verification".
std::string account_status(const DemoAccount& a) { return active(a) ? "active" : "pending_completion"; }
std::string completion_stage(const DemoAccount& a) { return active(a) ? "" : a.account_state; }

std::string account_json(const DemoAccount& a) {
  return "{\"user_id\":" + json_text(a.user_uuid) + ",\"account_status\":" + json_text(account_status(a)) +
         ",\"completion_stage\":" + json_text(completion_stage(a)) + ",\"primary_email\":" + json_text(a.email) +
         ",\"first_name\":" + json_text(a.first_name) + ",\"last_name\":" + json_text(a.last_name) + "}";
}

// The service credentials of a sign-in or refresh reply: one row per
// audience (audience twice, the credential, seconds valid, scope).
ServiceReply with_credentials(ServiceReply reply, const DemoAccount& a) {
  // Opens a finished reply again to add the credential rows, so that sign_in_reply and the refresh
  // handler can share this step. A body that does not decode is returned as it was.
  auto decoded = daxo_app_shared::robj_decode(reply.body);
  if (!decoded.ok()) return reply;
  RObj envelope = std::move(decoded).value();
  envelope.p4.clear();
  // The three rows carry the same token under different audiences. The calendar exchange and the
  // realtime handshake both compare what they receive with identity_token, so either row would
  // match.
  for (const char* audience : {"tovra-veltan", "tovra-vessa", "tovra-identity"})
    envelope.p4.push_back({audience, audience, identity_token(a), "3600", ""});
  return ServiceReply::envelope(envelope);
}

// The positional reply of a sign-in, an account creation and a
// verification.
ServiceReply sign_in_reply(const std::string& operation, const DemoAccount& a) {
  // The program reads these by position. Slots 1, 3, 5 and 7 are left empty on purpose of keeping
  // the others in place, so new values must not shift them.
  std::vector<std::string> p3(11);
  p3[0] = identity_token(a);
  p3[2] = a.user_uuid;
  p3[4] = a.account_state;
  p3[6] = a.identity_session_uuid;
  p3[8] = account_status(a);
  p3[9] = completion_stage(a);
  p3[10] = a.refresh_token;
  return with_credentials(ServiceReply::success(operation, std::move(p3)), a);
}

std::string login_address(std::string_view typed) {
  return daxo::ascii_lowercase(daxo::trim_unicode_whitespace(typed));
}

}  // namespace

// Installs the handlers for sign-in, sign-up and the account pages; the constructor calls it once.
// Sign-up moves an account from pending_account_identity through pending_verification to active,
// with pending_public_identity in between when the option asks for it. Each step checks the state
// it starts from, so steps cannot be skipped or repeated.
void DemoServices::install_identity() {
  // The realtime handshake: the state's session key, an account's calendar
  // session, or the notification credential of an active account's sign-in.
  realtime_.set_credential_check([this](const std::string&, const std::string& value) {
    // An empty value is refused before any comparison, so it cannot match an account or key whose
    // stored text is empty. A session token is accepted in every account state, the identity token
    // only while the account is active.
    std::lock_guard guard(lock_);
    return !value.empty() && (value == state_.vessa_session_key || find_account_locked([&](const DemoAccount& a) {
                                return a.session_token == value || (active(a) && identity_token(a) == value);
                              }));
  });
  // Sign-in with e-mail and password (p3: e-mail, password).
  services_.on("EAAPI_Login", [this](const ServiceCall& call) {
    const RObj& r = *call.request;
    std::lock_guard guard(lock_);
    const std::string email = login_address(at(r.p3, 0));
    // An account with an empty stored password is left out, since otherwise a request without a
    // password would match it.
    auto account = find_account_locked(
        [&](const DemoAccount& a) { return a.email == email && !a.password.empty() && a.password == at(r.p3, 1); });
    if (!account) return ServiceReply::fail("EAAPI_Login", "Invalid email or password");
    // Undoes the mark that a sign-out of the demo account left in the state. The file is written
    // only when there is a mark to clear.
    if (!state_.signed_out.empty()) {
      state_.signed_out.clear();
      save_state_locked();
    }
    return sign_in_reply("EAAPI_Login", *account);
  });
  // A new account (p3: e-mail, password, request id): it awaits its details
  // first.
  services_.on("EAAPI_CreateAccount", [this](const ServiceCall& call) {
    const RObj& r = *call.request;
    std::lock_guard guard(lock_);
    const std::string email = login_address(at(r.p3, 0));
    // Refuses an address without "@", with nothing before the first one or with nothing after it,
    // as well as any with blanks or line breaks inside. "a@b" is accepted.
    const std::size_t at_sign = email.find('@');
    if (at_sign == std::string::npos || at_sign == 0 || at_sign + 1 == email.size() ||
        email.find_first_of(" \t\r\n") != std::string::npos)
      return ServiceReply::fail("EAAPI_CreateAccount", "Enter a valid email address");
    // Eight characters, counted as a real service counts them (code points,
    // not the bytes of their UTF-8 form).
    const std::string password = at(r.p3, 1);
    // Counts the bytes that are not UTF-8 continuation bytes, whose top two bits are 10.
    // "pässwörd" has ten bytes but counts as eight characters, so it is long enough.
    const auto characters = std::count_if(password.begin(), password.end(),
                                          [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    if (characters < 8) return ServiceReply::fail("EAAPI_CreateAccount", "The password needs at least 8 characters");
    if (find_account_locked([&](const DemoAccount& a) { return a.email == email; }))
      return ServiceReply::fail("EAAPI_CreateAccount", "An account with this email already exists");
    // Filled by position: address, password, user id, identity session id, refresh token, session
    // token, state, first name, last name and code. The names and the code come in later steps.
    DemoAccount account{email, at(r.p3, 1), random_uuid(), random_uuid(), random_hex() + random_hex(),
                        random_hex() + random_hex(), "pending_account_identity", "", "", ""};
    veltan_.add_session(account.user_uuid, account.session_token);
    feedback_.add_session(account.user_uuid, account.session_token);
    pendrix_.add_session(account.user_uuid, account.session_token);
    relationships_.add_session(account.user_uuid, account.session_token);
    wellbeing_.add_account(account.user_uuid, account.session_token, std::string(kDemoWellbeingGeneration));
    state_.accounts.push_back(account);
    save_state_locked();
    return sign_in_reply("EAAPI_CreateAccount", account);
  });
  // Resuming with the refresh token (p3: token, audiences).
  services_.on("EAAPI_RefreshSession", [this](const ServiceCall& call) {
    const RObj& r = *call.request;
    std::lock_guard guard(lock_);
    // An empty token is refused first. The account's state is not tested, so a program can refresh
    // while the account is still pending and learn its stage from the reply. The refresh token
    // stays the same and is sent back.
    auto account = find_account_locked(
        [&](const DemoAccount& a) { return !at(r.p3, 0).empty() && a.refresh_token == at(r.p3, 0); });
    if (!account) return ServiceReply::fail("EAAPI_RefreshSession", "Invalid or expired refresh token");
    // The order differs from sign_in_reply: seven values that begin with the user id and end with
    // the identity token.
    return with_credentials(
        ServiceReply::success("EAAPI_RefreshSession",
                              {account->user_uuid, account->identity_session_uuid, account->account_state,
                               account_status(*account), completion_stage(*account), account->refresh_token,
                               identity_token(*account)}),
        *account);
  });
  // Calls made with the identity credential: p1 the user, p2 the credential.
  auto caller = [this](const RObj& r) {
    // Needs lock_ held, since it goes through find_account_locked. The user id and the credential
    // must both match, so one account's credential cannot be used with another's id.
    return find_account_locked(
        [&](const DemoAccount& a) { return a.user_uuid == r.p1 && !r.p2.empty() && r.p2 == identity_token(a); });
  };
  // The public identity of a created account (kept while the services run);
  // its completion makes the account active.
  public_identity_ = std::make_unique<PublicIdentityStandIn>(
      services_, [this, caller](const RObj& r) -> std::optional<std::string> {
        std::lock_guard guard(lock_);
        auto account = caller(r);
        if (!account) return std::nullopt;
        return account->user_uuid;
      });
  // The demo user's own identity is complete (while the account is active):
  // its handle and display name as the header profile shows them.
  {
    std::optional<DemoAccount> demo;
    bool active = false;
    {
      // The lock covers only the two reads; the identity is then set without it. The local active
      // hides the helper function of that name inside this block.
      std::lock_guard guard(lock_);
      demo = find_account_locked([&](const DemoAccount& a) { return a.user_uuid == demo_user().uuid; });
      active = state_.demo_account_state.empty();
    }
    if (demo && active) {
      PublicIdentityStandIn::Identity identity;
      identity.user_uuid = demo->user_uuid;
      // The handle is the first name in lower case, or "demo" if there is none.
      identity.handle = demo->first_name.empty() ? "demo" : demo->first_name;
      // The cast to unsigned char is needed because tolower is undefined for negative values,
      // which the bytes of a UTF-8 name can be where char is signed.
      for (char& ch : identity.handle) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      identity.display_name = demo->first_name + (demo->last_name.empty() ? "" : " " + demo->last_name);
      identity.complete = true;
      public_identity_->set_identity(std::move(identity));
    }
  }
  public_identity_->on_completed([this](const std::string& user) {
    std::lock_guard guard(lock_);
    // Null for the demo account. A created account moves to "active" only from
    // "pending_public_identity", so a completion that arrives in another state changes nothing.
    DemoAccount* created = created_account_locked(user);
    if (!created || created->account_state != "pending_public_identity") return;
    created->account_state = "active";
    save_state_locked();
  });
  // Another mailed code for an account awaiting its verification.
  services_.on("EAAPI_RequestEmailVerification", [this, caller](const ServiceCall& call) {
    std::lock_guard guard(lock_);
    auto account = caller(*call.request);
    if (!account) return ServiceReply::fail("EAAPI_RequestEmailVerification", "Unauthorized");
    DemoAccount* created = created_account_locked(account->user_uuid);
    if (!created || created->account_state != "pending_verification")
      return ServiceReply::fail("EAAPI_RequestEmailVerification", "This account is not awaiting verification");
    mail_code_locked(*created);
    save_state_locked();
    return ServiceReply::success("EAAPI_RequestEmailVerification");
  });
  // The mailed code (p3: user, code, request id, refresh token): the account
  // is active, or awaits its public identity when the demo keeps that step.
  services_.on("EAAPI_VerifyAccount", [this](const ServiceCall& call) {
    const RObj& r = *call.request;
    std::lock_guard guard(lock_);
    // This call is recognised by the user id and refresh token in p3, not by the identity
    // credential the other account steps use.
    DemoAccount* created = created_account_locked(at(r.p3, 0));
    if (!created || at(r.p3, 3).empty() || created->refresh_token != at(r.p3, 3))
      return ServiceReply::fail("EAAPI_VerifyAccount", "Unauthorized");
    if (created->account_state != "pending_verification")
      return ServiceReply::fail("EAAPI_VerifyAccount", "This account is not awaiting verification");
    // The code is cleared after use, so the test for an empty stored code keeps a request without
    // a code from matching it.
    if (created->code.empty() || created->code != at(r.p3, 1))
      return ServiceReply::fail("EAAPI_VerifyAccount", "Invalid or expired verification code");
    created->code.clear();
    created->account_state = options_.public_identity_step ? "pending_public_identity" : "active";
    save_state_locked();
    // Repeats the full sign-in reply, so the program receives the new state together with its
    // credentials and needs no second sign-in.
    return sign_in_reply("EAAPI_VerifyAccount", *created);
  });
  // The account's names (p3: first, last, telephone, date of birth, six
  // empty texts, request id); the first code is mailed then.
  services_.on("EAAPI_CompleteAccountIdentity", [this, caller](const ServiceCall& call) {
    const RObj& r = *call.request;
    std::lock_guard guard(lock_);
    auto account = caller(r);
    if (!account) return ServiceReply::fail("EAAPI_CompleteAccountIdentity", "Unauthorized");
    DemoAccount* created = created_account_locked(account->user_uuid);
    if (!created || created->account_state != "pending_account_identity")
      return ServiceReply::fail("EAAPI_CompleteAccountIdentity", "This account is not awaiting its details");
    // The names are trimmed before the test, so a name made of spaces counts as missing.
    const std::string first(daxo::trim_unicode_whitespace(at(r.p3, 0)));
    const std::string last(daxo::trim_unicode_whitespace(at(r.p3, 1)));
    if (first.empty() || last.empty())
      return ServiceReply::fail("EAAPI_CompleteAccountIdentity", "First and last names are required");
    created->first_name = first;
    created->last_name = last;
    veltan_.set_user_name(created->user_uuid, first + " " + last);
    // State, names and code are all set before the one save below, so the saved file does not hold
    // a half-finished step.
    created->account_state = "pending_verification";
    mail_code_locked(*created);
    save_state_locked();
    return ServiceReply::success("EAAPI_CompleteAccountIdentity",
                                 {account_json(*created), "", created->account_state});
  });
  // The calendar credential traded for this device's calendar session (p3:
  // the "tovra-veltan" credential of a sign-in or refresh reply).
  services_.on("VHAPI_Auth_ExchangeIdentitySession", [this](const ServiceCall& call) {
    const RObj& r = *call.request;
    std::lock_guard guard(lock_);
    // Only an active account can trade its credential. An account that is pending or suspended
    // gets the same refusal as a wrong credential.
    auto account = find_account_locked(
        [&](const DemoAccount& a) { return active(a) && !at(r.p3, 0).empty() && at(r.p3, 0) == identity_token(a); });
    if (!account) return ServiceReply::fail("VHAPI_Auth_ExchangeIdentitySession", kSessionRefused);
    const std::string profile =
        "{\"display_name\":" + json_text(account->first_name + " " + account->last_name) + "}";
    const std::string session =
        "{\"uuid\":" + json_text(account->identity_session_uuid) + ",\"session_state\":\"active\"}";
    RObj reply;
    reply.req = "VHAPI_Auth_ExchangeIdentitySession";
    reply.p1 = "Success";
    // Nine positions: the calendar session token comes first, the user id third, the session
    // description seventh and the account record last. The gaps are sent as empty texts to keep
    // the places.
    reply.p3 = {account->session_token, profile, account->user_uuid, "{}", "active", "", session, "",
                account_json(*account)};
    // A pending deletion ends with this sign-in; the reply's restoration
    // row tells the program.
    if (deletion_pending_.erase(account->user_uuid) != 0) {
      // erase returns 1 only when a deletion was pending and removes the mark in the same step, so
      // the restoration is reported by one exchange and not by the next.
      const auto restored_at = daxo::wall_clock_ms();
      reply.p5 = {{{"restored", "1"},
                   {"account_state", "active"},
                   {"event_id", random_uuid()},
                   {"restored_at_ms", std::to_string(restored_at)},
                   {"state_version", "2"}}};
    }
    return ServiceReply::envelope(reply);
  });
  // The account record at the identity service.
  services_.on("EAAPI_GetAccountIdentity", [this, caller](const ServiceCall& call) {
    std::lock_guard guard(lock_);
    auto account = caller(*call.request);
    if (!account) return ServiceReply::fail("EAAPI_GetAccountIdentity", kSessionRefused);
    return ServiceReply::success("EAAPI_GetAccountIdentity", {account_json(*account), "", account->account_state});
  });
  // The calendar session's check: p1 the user, p2 the session token.
  services_.on("VHAPI_Auth_GetAccountIdentity", [this](const ServiceCall& call) {
    // This has to come before the lock below, because session_ok takes lock_ itself.
    if (!session_ok(*call.request)) return ServiceReply::fail("VHAPI_Auth_GetAccountIdentity", kSessionRefused);
    std::lock_guard guard(lock_);
    // The result is used without a test: session_ok has just matched the same user id, and
    // accounts are added to the list but not taken off it.
    auto account = find_account_locked([&](const DemoAccount& a) { return a.user_uuid == call.request->p1; });
    return ServiceReply::success("VHAPI_Auth_GetAccountIdentity",
                                 {"{\"user_uuid\":" + json_text(account->user_uuid) + "}", "", "",
                                  account_json(*account)});
  });
  install_account_pages();
  install_profile_header();
  install_profile_pages();
  install_posts();
  // The identity session's end, for a caller with its identity credential.
  services_.on("EAAPI_SignOut", [this, caller](const ServiceCall& call) {
    std::lock_guard guard(lock_);
    // Only checks the caller. The end of the calendar session is a call of its own,
    // VHAPI_Auth_SignOut, and that one records the sign-out in the state.
    if (!caller(*call.request)) return ServiceReply::fail("EAAPI_SignOut", kSessionRefused);
    return ServiceReply::success("EAAPI_SignOut");
  });
  // Usage events, sent without credentials; the demo keeps none of them.
  services_.on("EAAPI_RecordDesktopAnalytics",
               [](const ServiceCall&) { return ServiceReply::success("EAAPI_RecordDesktopAnalytics"); });
}

namespace {

// Percent-encodes each byte other than ASCII letters, digits and "-._~". A space becomes %20 and
// not "+", and "a&b" becomes "a%26b", so a value cannot end its pair early.
std::string form_escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      // The high four bits give the first digit and the low four the second: "/" is 0x2F and
      // becomes %2F. A UTF-8 character gives one escape for each of its bytes.
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

// Each input character is looked at once, so the ampersands it writes are not escaped again.
// Single quotes are left alone, so the result belongs in text or in attributes with double quotes.
std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else out.push_back(c);
  }
  return out;
}

// The challenge form named "S256" in OAuth's PKCE: the verifier's SHA-256 digest in unpadded
// base64url. Comparing it with the stored challenge shows that whoever ends the sign-in also began
// it.
std::string s256(std::string_view verifier) {
  const auto digest = daxo_app_shared::ids::sha256_digest(verifier);
  return base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// The value of `name` in a query (first pair; "+" and escapes decoded).
std::string query_value(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  // The test is <= so that an empty last piece is still looked at. The loop ends because start
  // moves past the end: "a=1&b=2" has seven characters, and after the second pair start is 8.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    const std::size_t eq = piece.find('=');
    // A piece without "=" is no match, even when it is the name itself, and the search goes on.
    // The name is compared before any decoding.
    if (piece.substr(0, eq) == name && eq != std::string_view::npos) {
      std::string out;
      const std::string_view v = piece.substr(eq + 1);
      for (std::size_t i = 0; i < v.size(); ++i) {
        // A "%" that is not followed by two hex digits is kept as it stands, so "%zz" and a final
        // "%4" come through unchanged instead of failing.
        if (v[i] == '+') out.push_back(' ');
        else if (v[i] == '%' && i + 2 < v.size() && daxo::ascii_hex_digit(v[i + 1]) >= 0 && daxo::ascii_hex_digit(v[i + 2]) >= 0) {
          // "%2F" gives 2 * 16 + 15 = 47, which is "/". The extra step of two passes over the
          // digits.
          out.push_back(static_cast<char>(daxo::ascii_hex_digit(v[i + 1]) * 16 + daxo::ascii_hex_digit(v[i + 2])));
          i += 2;
        } else out.push_back(v[i]);
      }
      return out;
    }
    start = end + 1;
  }
  // A missing name and a name with an empty value look the same to the caller; the sign-in page
  // treats both as missing.
  return {};
}

}  // namespace

// The browser sign-in in three steps: Begin stores an attempt and returns the page's address, the
// page links back to the program's listener with a code or an error, and the login call checks
// that code against the stored attempt. consent_ has to exist before Begin runs, because Begin
// reads its port.
void DemoServices::install_google_sign_in() {
  const TestPki& pki = test_pki();
  consent_ = std::make_unique<HttpServer>(HttpServer::TlsIdentity{pki.server_cert_pem, pki.server_key_pem});
  // The authorization page: two links back to the program's listener.
  consent_->route("/o/oauth2/v2/auth", [](const RecordedRequest& request) {
    const std::string redirect = query_value(request.query, "redirect_uri");
    const std::string state = query_value(request.query, "state");
    if (!redirect.starts_with("http://127.0.0.1:") || state.empty())
      return ScriptedReply::text(400, "This page is reached from tovra.cal's Google sign-in.");
    // The code is "code-for-" followed by the state, which is what the login call rebuilds and
    // compares. The page therefore needs no look at the attempts and takes no lock.
    const std::string allow = redirect + "/?state=" + form_escape(state) + "&code=" + form_escape("code-for-" + state);
    const std::string deny = redirect + "/?error=access_denied&state=" + form_escape(state);
    return ScriptedReply::text(200,
                               "<!doctype html><title>Demo Google</title><h1>tovra.cal wants to sign you in</h1>"
                               "<p>Demo account: demo@tovra.local</p><p><a href=\"" + html_escape(allow) +
                                   "\">Allow</a> &nbsp; <a href=\"" + html_escape(deny) + "\">Deny</a></p>",
                               "text/html; charset=utf-8");
  });
  // p3: redirect, challenge, "S256", request id.
  services_.on("EAAPI_BeginGoogleDesktopLogin", [this](const ServiceCall& call) {
    const RObj& r = *call.request;
    if (at(r.p3, 2) != "S256" || !at(r.p3, 0).starts_with("http://127.0.0.1:"))
      return ServiceReply::fail("EAAPI_BeginGoogleDesktopLogin", "Unsupported redirect or challenge");
    std::lock_guard guard(lock_);
    // By position: redirect, challenge, a fresh state and a fresh login attempt id. All four are
    // needed later to accept the login.
    GoogleAttempt attempt{at(r.p3, 0), at(r.p3, 1), random_hex(), random_uuid()};
    google_attempts_.push_back(attempt);
    // Keeps the 16 newest attempts, so pages that were opened and left do not pile up. One erase
    // is enough because each call adds one; the seventeenth attempt drops the first.
    if (google_attempts_.size() > 16) google_attempts_.erase(google_attempts_.begin());
    // Takes the port from what follows the last ":" of the server's base address, so that address
    // must name its port and have no path after it.
    const std::string url = "https://127.0.0.1:" + consent_->base_url().substr(consent_->base_url().rfind(':') + 1) +
                            "/o/oauth2/v2/auth?response_type=code&redirect_uri=" + form_escape(attempt.redirect_uri) +
                            "&state=" + form_escape(attempt.state) + "&code_challenge=" +
                            form_escape(attempt.challenge) + "&code_challenge_method=S256";
    return ServiceReply::success("EAAPI_BeginGoogleDesktopLogin", {url, attempt.login_attempt, attempt.state});
  });
  // p3: code, verifier, redirect, login attempt, state, request id. Signs
  // in the demo account.
  services_.on("EAAPI_LoginWithGoogleDesktop", [this](const ServiceCall& call) {
    const RObj& r = *call.request;
    std::lock_guard guard(lock_);
    for (auto it = google_attempts_.begin(); it != google_attempts_.end(); ++it) {
      if (it->login_attempt != at(r.p3, 3)) continue;
      // All four must match: the code, the state, the redirect and the verifier's digest. The
      // result is kept in ok because the next line removes the attempt it is read from.
      const bool ok = at(r.p3, 0) == "code-for-" + it->state && at(r.p3, 4) == it->state &&
                      at(r.p3, 2) == it->redirect_uri && s256(at(r.p3, 1)) == it->challenge;
      // An attempt is used up whether or not it succeeds, so a failed try has to begin again. The
      // erase makes the iterator invalid, and both paths leave the loop right after it.
      google_attempts_.erase(it);
      if (!ok) break;
      const DemoAccount a = demo_account_locked();
      // A layout of its own, in which the first position is the user id. It has the refresh token
      // but no credential rows, unlike the password sign-in.
      return ServiceReply::success("EAAPI_LoginWithGoogleDesktop",
                                   {a.user_uuid, identity_token(a), a.identity_session_uuid, "", a.refresh_token,
                                    "false", a.account_state, account_status(a), completion_stage(a)});
    }
    // Reached for an unknown attempt as well as for a failed check, so the two look alike to the
    // caller.
    return ServiceReply::fail("EAAPI_LoginWithGoogleDesktop", "invalid_grant");
  });
  // p3: the address, request id. The same answer whether or not an account
  // has the address; the link is "mailed" to the terminal.
  services_.on("EAAPI_RequestPasswordReset", [this](const ServiceCall& call) {
    const std::string address = login_address(at(call.request->p3, 0));
    bool known = false;
    {
      // Only the look-up needs the lock; the mail function is called after it is released.
      std::lock_guard guard(lock_);
      known = find_account_locked([&](const DemoAccount& a) { return a.email == address; }).has_value();
    }
    if (known && options_.mail)
      options_.mail("password reset link for " + address + ": https://identity.tovra.local/reset?token=" + random_hex());
    return ServiceReply::success("EAAPI_RequestPasswordReset");
  });
}

// Sets the state the demo account reports. While it is not "active", the calendar exchange and the
// realtime identity token are refused, but a calendar session that already exists goes on working,
// since session_ok does not look at the state.
std::string DemoServices::set_account_state(const std::string& arguments) {
  const std::string state(daxo::trim_unicode_whitespace(arguments));
  if (state != "active" && state != "pending_verification" && state != "pending_account_identity" &&
      state != "pending_public_identity" && state != "suspended")
    return "account-state takes active, pending_verification, pending_account_identity, pending_public_identity or "
           "suspended";
  std::lock_guard guard(lock_);
  // "active" is stored as an empty text, because demo_account_locked and install_identity both
  // read empty as active.
  state_.demo_account_state = state == "active" ? std::string() : state;
  save_state_locked();
  return "the demo account is now " + state + " (reported from the next refresh on, also after a restart)";
}

// Installs the devices, settings, deletion and sign-out operations. The devices, the settings and
// the pending deletions are kept in memory and are not part of state_, so a restart brings the
// starting rows back while the reset command leaves them as they are.
void DemoServices::install_account_pages() {
  const auto now_ms = [] {
    return daxo::wall_clock_ms();
  };
  {
    std::lock_guard guard(lock_);
    const std::string seen = std::to_string(now_ms());
    // Columns: id, label, type, system, program version, state, last seen in milliseconds and
    // number of sessions. The handlers change columns 5 and 7 by index, so the order is fixed.
    devices_ = {
        {"6b1f0c2e-9a1d-4d43-8a51-0d3c5e7a1b01", "This computer", "Desktop", "Linux", "1.0.0", "active", seen, "1"},
        {"6b1f0c2e-9a1d-4d43-8a51-0d3c5e7a1b02", "Pixel 8", "Phone", "Android 14", "1.0.0", "active",
         std::to_string(now_ms() - 3 * 86'400'000LL), "1"},
        {"6b1f0c2e-9a1d-4d43-8a51-0d3c5e7a1b03", "Old iPad", "Tablet", "iPadOS 16", "0.9.2", "blocked",
         std::to_string(now_ms() - 40 * 86'400'000LL), "0"},
    };
    // Each row is a group, a name and a value. A batch can change only names listed here, and of
    // these only the "veltan" group.
    user_settings_ = {
        {"tovra", "preferred_locale", "en"},
        {"tovra", "theme_mode", "system"},
        {"veltan", "working_time_zone", std::string(qt::time_zone_name(zone_))},
        {"veltan", "allow_contact_calendar_direct_share", "0"},
        {"veltan", "allow_group_reminders", "1"},
        {"messaging", "allow_messages", "none"},
        {"messaging", "message_notifications", "0"},
        {"messaging", "read_receipts", "0"},
    };
  }
  const auto device_json = [](const std::vector<std::string>& d) {
    // The last two columns go in without quotes, as JSON numbers, so they must hold digits only.
    return "{\"device_id\":" + json_text(d[0]) + ",\"device_label\":" + json_text(d[1]) +
           ",\"device_type\":" + json_text(d[2]) + ",\"device_os\":" + json_text(d[3]) +
           ",\"app_version\":" + json_text(d[4]) + ",\"device_state\":" + json_text(d[5]) +
           ",\"last_seen_at_ms\":" + d[6] + ",\"active_session_count\":" + d[7] + "}";
  };
  // The identity caller: the identity credential of the demo account (or a
  // created one).
  const auto identity_caller = [this](const RObj& r) {
    // Needs lock_ held by the caller, like find_account_locked, which it uses. An empty credential
    // is refused before the accounts are searched.
    return !r.p2.empty() && find_account_locked([&](const DemoAccount& a) {
             return a.user_uuid == r.p1 && r.p2 == identity_token(a);
           }).has_value();
  };
  services_.on("EAAPI_ListDevices", [this, identity_caller, device_json](const ServiceCall& call) {
    std::lock_guard guard(lock_);
    if (!identity_caller(*call.request)) return ServiceReply::fail("EAAPI_ListDevices", kSessionRefused);
    std::vector<std::string> p3;
    for (const auto& d : devices_) p3.push_back(device_json(d));
    return ServiceReply::success("EAAPI_ListDevices", std::move(p3));
  });
  for (const auto& [op, state] : std::vector<std::pair<std::string, std::string>>{
           {"EAAPI_RevokeDevice", "revoked"}, {"EAAPI_BlockDevice", "blocked"}, {"EAAPI_UnblockDevice", "active"}}) {
    // The three operations differ only in the state they set. op and state are captured by value
    // because the list they come from is gone once the loop ends.
    services_.on(op, [this, op, state, identity_caller, device_json](const ServiceCall& call) {
      std::lock_guard guard(lock_);
      if (!identity_caller(*call.request)) return ServiceReply::fail(op, kSessionRefused);
      const std::string target = at(call.request->p3, 0);
      for (auto& d : devices_) {
        if (d[0] != target) continue;
        d[5] = state;
        // A revoked or blocked device has no sessions left. Unblocking does not bring the count
        // back: it stays 0.
        if (state != "active") d[7] = "0";
        return ServiceReply::success(op, {device_json(d)});
      }
      return ServiceReply::fail(op, "Device not found");
    });
  }
  services_.on("EAAPI_RequestAccountDeletion", [this, identity_caller, now_ms](const ServiceCall& call) {
    std::lock_guard guard(lock_);
    const RObj& r = *call.request;
    if (!identity_caller(r)) return ServiceReply::fail("EAAPI_RequestAccountDeletion", kSessionRefused);
    // Needs the word DELETE in the second position and a first p4 row of two cells that starts
    // with "recent_session". The sizes are tested first, so a short request is refused and not
    // read past its end.
    if (at(r.p3, 1) != "DELETE" || r.p4.empty() || r.p4[0].size() != 2 || r.p4[0][0] != "recent_session")
      return ServiceReply::fail("EAAPI_RequestAccountDeletion", "Invalid deletion request");
    const std::int64_t now = now_ms();
    // A second request for the same user leaves a single mark. The next calendar exchange removes
    // it and reports the account as restored.
    deletion_pending_.insert(r.p1);
    // The deletion date is 30 * 86,400,000 = 2,592,000,000 ms from now, which does not fit in 32
    // bits; the LL suffixes keep the sum in 64.
    return ServiceReply::success("EAAPI_RequestAccountDeletion",
                                 {r.p1, "pending_deletion", std::to_string(now),
                                  std::to_string(now + 30LL * 86'400'000LL), at(r.p3, 0)});
  });
  services_.on("VHAPI_Auth_SignOut", [this](const ServiceCall& call) {
    {
      std::lock_guard guard(lock_);
      // Tested before the session, so while offline even a valid sign-out is dropped and leaves no
      // trace in the state.
      if (sign_out_offline_) return ServiceReply::dropped();
    }
    if (!session_ok(*call.request)) return ServiceReply::fail("VHAPI_Auth_SignOut", kSessionRefused);
    std::lock_guard guard(lock_);
    // Only the demo account's sign-out is remembered. A created account gets the same reply, but
    // nothing is stored for it.
    if (call.request->p1 == demo_user().uuid) {
      // The next start leaves the demo profile signed out (--reset seeds
      // the session again).
      state_.signed_out = "1";
      save_state_locked();
    }
    return ServiceReply::success("VHAPI_Auth_SignOut");
  });
  // Sends all settings back, also after a change to one of them. It reads user_settings_, so its
  // callers hold lock_.
  const auto settings_reply = [this](const std::string& op, const std::string& user) {
    RObj reply;
    reply.req = op;
    reply.p1 = "Success";
    reply.p2 = "200000";
    reply.p3 = {user, "8"};
    reply.p4 = user_settings_;
    return ServiceReply::envelope(reply);
  };
  services_.on("VHAPI_UserSettings_ListMySettings", [this, settings_reply](const ServiceCall& call) {
    if (!session_ok(*call.request)) return ServiceReply::fail("VHAPI_UserSettings_ListMySettings", kSessionRefused);
    std::lock_guard guard(lock_);
    return settings_reply("VHAPI_UserSettings_ListMySettings", call.request->p1);
  });
  services_.on("VHAPI_UserSettings_BatchSetMySettings", [this, settings_reply](const ServiceCall& call) {
    constexpr const char* kOp = "VHAPI_UserSettings_BatchSetMySettings";
    if (!session_ok(*call.request)) return ServiceReply::fail(kOp, kSessionRefused);
    std::lock_guard guard(lock_);
    // The first of two passes, which only checks. One wrong row refuses the whole batch before
    // anything has been stored.
    for (const RObj::Row& row : call.request->p4) {
      if (row.size() != 3) return ServiceReply::fail(kOp, "Invalid setting row");
      bool known = false;
      for (auto& stored : user_settings_) {
        if (stored[0] == row[0] && stored[1] == row[1]) {
          known = true;
          // A "veltan" time zone must be one find_time_zone knows, and other "veltan" values must
          // be "0" or "1". So allow_group_reminders with "1" passes, while theme_mode with "dark"
          // is refused because it belongs to another group.
          if (row[0] != "veltan" || (row[1] != "working_time_zone" && row[2] != "0" && row[2] != "1") ||
              (row[1] == "working_time_zone" && !qt::find_time_zone(row[2])))
            return ServiceReply::fail(kOp, "Invalid setting value");
        }
      }
      if (!known) return ServiceReply::fail(kOp, "Unknown setting");
    }
    // The second pass stores the values, now that every row is known to be valid. When a setting
    // appears twice, the later row wins.
    for (const RObj::Row& row : call.request->p4)
      for (auto& stored : user_settings_)
        if (stored[0] == row[0] && stored[1] == row[1]) stored[2] = row[2];
    return settings_reply(kOp, call.request->p1);
  });
  // The notification service's push unregistration, on "/api" with its own
  // header: "Authorization: VessaSession <key>".
  services_.on("VESSAAPI_UnregisterPush", [this](const ServiceCall& call) {
    std::lock_guard guard(lock_);
    if (sign_out_offline_) return ServiceReply::dropped();
    std::string header;
    // Header names are compared in lower case, since HTTP does not tell their case apart. If the
    // header comes twice, the last one counts.
    for (const RecordedHeader& h : call.http.headers)
      if (daxo::ascii_lowercase(h.name) == "authorization") header = h.value;
    // The whole value has to match, including the capitals of the scheme word. A wrong key gets
    // the plain HTTP status 401 and not an envelope.
    if (header != "VessaSession " + state_.vessa_session_key) return ServiceReply::http_status(401);
    RObj reply;
    reply.req = "VESSAAPI_UnregisterPush";
    reply.p1 = "success";
    return ServiceReply::envelope(reply);
  });
}

// Runs once the reply is known and logs one line for it: time, method, operation or path, status,
// outcome and duration. It must not be called with lock_ held, since save_changes takes it.
void DemoServices::observe(const ServiceCall& call, const ServiceReply& reply, std::chrono::microseconds took) {
  // Stays "-" when the body is not an envelope or names no result.
  std::string outcome = "-";
  if (reply.drop_connection) {
    outcome = "dropped";
  } else if (auto decoded = daxo_app_shared::robj_decode(reply.body); decoded.ok()) {
    outcome = decoded->p1.empty() ? "-" : shown(decoded->p1);
  }
  if (options_.log) {
    char time[32];
    // The duration comes in microseconds: 1234 is shown as "1.2 ms".
    std::snprintf(time, sizeof time, "%.1f ms", static_cast<double>(took.count()) / 1000.0);
    options_.log(clock_now() + " " + shown(call.http.method) + " " +
                 shown(call.operation.empty() ? std::string_view(call.path) : std::string_view(call.operation)) + " " +
                 std::to_string(reply.status) + " " + outcome + " " + time);
  }
  // Only an answered success of a listed operation is saved here. A change whose reply was dropped
  // has the outcome "dropped"; it reaches the file with the next save, because save_changes copies
  // all rows.
  if (reply.status == 200 && outcome == "Success" && kChanges.contains(call.operation)) save_changes();
}

void DemoServices::save_changes() {
  std::lock_guard guard(lock_);
  state_.calendars = veltan_.calendars();
  state_.events = veltan_.events();
  state_.reminders = veltan_.all_reminder_definitions();
  save_state_locked();
}

std::string DemoServices::sharing(const std::string& arguments) const {
  const DemoState s = state();
  const std::string number(daxo::trim_unicode_whitespace(arguments));
  std::size_t n = 0;
  // One to three digits, so stoul cannot throw or overflow. Any other text leaves n at 0, which is
  // refused below like a number that is too high.
  const bool digits = !number.empty() && number.size() < 4 &&
                      std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits) n = static_cast<std::size_t>(std::stoul(number));
  if (n == 0 || n > s.calendars.size()) return "sharing needs the number of an own calendar (list shows them)";
  const Row& calendar = s.calendars[n - 1];
  // Names as typed (spaces and any script), control characters replaced.
  const auto printable = [](std::string text) {
    for (char& c : text)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
  };
  std::string out = "sharing " + printable(at(calendar, 5)) + ":";
  std::size_t shown_grants = 0;
  // A direct grant to a user: the member's card, then its role, kind, id,
  // group and "direct".
  for (const Row& grant : veltan_.access_grants(at(calendar, 0))) {
    // Matches the columns load_into_services adds: the kind at 15 and "direct" at 18. Other kinds
    // of grant are left out.
    if (at(grant, 15) != "user" || at(grant, 18) != "direct") continue;
    out += (shown_grants++ == 0 ? " " : ", ") + printable(at(grant, 1)) + " (" + shown(at(grant, 14)) + ")";
  }
  return shown_grants == 0 ? out + " nobody" : out;
}

std::string DemoServices::list() const {
  std::ostringstream out;
  const DemoState s = state();
  const std::vector<Row> events = veltan_.events();
  std::vector<Row> calendars = s.calendars;
  calendars.insert(calendars.end(), s.shared_calendars.begin(), s.shared_calendars.end());
  out << "account " << demo_user().email << "\n";
  for (std::size_t i = 0; i < calendars.size(); ++i) {
    const std::size_t count = static_cast<std::size_t>(std::count_if(
        events.begin(), events.end(), [&](const Row& e) { return at(e, kEventCalendar) == calendars[i][0]; }));
    out << "calendar " << i + 1 << ": " << at(calendars[i], 5) << " " << at(calendars[i], 7) << " ("
        << (at(calendars[i], 15) == "owner" ? "own" : "shared, " + at(calendars[i], 15)) << "), " << count
        << " events\n";
  }
  const std::int64_t today = qt::today_in_zone(zone_);
  std::vector<Row> todays;
  for (const Row& e : events) {
    char* end = nullptr;
    // An empty start reads as 0, which is a time in 1970, so such a row does not show up among
    // today's events.
    const long long start = std::strtoll(at(e, kEventStart).c_str(), &end, 10);
    // Only the start counts, as a date in the demo's zone. An event that began yesterday and runs
    // into today is not listed.
    if (qt::local_date_of_utc_ms(zone_, start) == today) todays.push_back(e);
  }
  std::sort(todays.begin(), todays.end(), [](const Row& a, const Row& b) {
    // The leading "0" keeps stoll from throwing on an empty text and does not change a positive
    // number.
    return std::stoll("0" + at(a, kEventStart)) < std::stoll("0" + at(b, kEventStart));
  });
  out << "today (" << qt::format_date_text(today) << "), " << todays.size() << " events:";
  for (const Row& e : todays) {
    const std::string local = at(e, kEventLocalStart);
    // The clock time is the five characters from position 11, after the date and one separator.
    // The min keeps substr from throwing on a shorter text, which then shows as an empty time.
    out << "\n  " << (at(e, kEventAllDay) == "1" ? std::string("all day") : local.substr(std::min<std::size_t>(11, local.size()), 5))
        << "  " << at(e, kEventTitle);
  }
  return out.str();
}

// Goes the same way as a line of the seed: the words are put into a seed record, expanded to a
// row, moved to the chosen calendar and added. "add 1 d+1 09:00-10:00 Lunch" gives an event for
// tomorrow in the first own calendar.
std::string DemoServices::add_event(const std::string& arguments) {
  // add <calendar number> [d+N] [HH:MM-HH:MM] <title>
  std::istringstream in(arguments);
  std::string calendar_word;
  in >> calendar_word;
  std::vector<Row> own = veltan_.calendars();
  std::size_t number = 0;
  try {
    // stoul throws on a word that does not start with a number, and the handler turns that into 0,
    // which the range test refuses. It stops at the first character that is not a digit, so "2x"
    // counts as 2.
    number = std::stoul(calendar_word);
  } catch (...) {
    number = 0;
  }
  if (number < 1 || number > own.size())
    return "add needs an own calendar's number (1 to " + std::to_string(own.size()) + "; see list), then the title";
  std::string rest;
  std::getline(in, rest);
  rest = std::string(daxo::trim_unicode_whitespace(rest));
  // Optional day and time words before the title.
  std::string day_text = "d+0", time_text;
  // At most two words are taken, in either order, and the first word that is neither a day nor a
  // time ends the search. A title that begins with such a word loses it to the day or the time.
  for (int i = 0; i < 2; ++i) {
    const std::size_t space = rest.find(' ');
    const std::string word = rest.substr(0, space);
    if ((word.starts_with("d+") || word.starts_with("d-")) && word.size() > 2) {
      day_text = word;
    } else if (word.size() == 11 && word[2] == ':' && word[5] == '-') {
      // Only the length and two separators are tested here: "09:00-10:00" has 11 characters, ":"
      // at 2 and "-" at 5. Whether the digits form a valid time is left to add_seed_record and
      // expand_seed.
      time_text = word;
    } else {
      break;
    }
    rest = space == std::string::npos ? std::string() : std::string(daxo::trim_unicode_whitespace(rest.substr(space)));
  }
  if (rest.empty()) return "add needs a title";
  if (time_text.empty()) {
    // The next whole hour, for an hour (22:00 at the latest).
    std::time_t t = static_cast<std::time_t>(daxo::wall_clock_ms() / 1000);
    std::tm local{};
    localtime_r(&t, &local);
    // At 14:20 this gives 15:00-16:00. From 21:00 on it gives 22:00-23:00, so that the end stays
    // on the same day.
    const int hour = std::min(local.tm_hour + 1, 22);
    char text[32];  // room for any two ints
    std::snprintf(text, sizeof text, "%02d:00-%02d:00", hour, hour + 1);
    time_text = text;
  }
  // A copy that keeps the users and calendars, because an event record must name a calendar that
  // is already there. Without the seed's own events the expansion holds just the new one.
  Seed one = seed_;
  one.events.clear();
  if (daxo::Status st =
          add_seed_record(one, "event " + seed_.calendars.front().key + " | " + day_text + " | " + time_text + " | " + rest);
      !st.ok())
    return "cannot add: " + std::string(st.error().message());
  auto expanded = expand_seed(one, qt::today_in_zone(zone_), zone_);
  if (!expanded.ok()) return "cannot add: " + expanded.error().to_string();
  // Relies on a successful expansion of one event record giving at least one row.
  Row row = expanded->events.front();
  row[kEventId].clear();  // the service gives it a fresh id
  // The record above names the seed's first calendar only to be valid. The chosen calendar's id
  // replaces it here, because a calendar made while running has no key in the seed.
  row[kEventCalendar] = own[number - 1][0];
  const std::string id = veltan_.add_changed_event(row);
  // Saved before the push goes out. This call did not come in as a request, so observe does not
  // save it.
  save_changes();
  // The outer eventId is a fresh id for the message itself; the one in the payload is the calendar
  // event's id.
  const std::string push = "{\"apiCode\":\"VAPI_CreateEvent\",\"eventId\":" + json_text(random_hex()) +
                           ",\"subjectId\":" + json_text(row[kEventCalendar]) + ",\"payload\":{\"calendarId\":" +
                           json_text(row[kEventCalendar]) + ",\"eventId\":" + json_text(id) + "}}";
  const std::size_t sent = realtime_.push_event_to_all(push);
  return "added \"" + rest + "\" to " + at(own[number - 1], 5) + " (" + day_text + " " + time_text + "); push sent to " +
         std::to_string(sent) + " connection" + (sent == 1 ? "" : "s");
}

std::string DemoServices::reset() {
  // Expanded before anything is touched, so a seed that cannot be expanded leaves the current data
  // in place.
  auto expanded = expand_seed(seed_, qt::today_in_zone(zone_), zone_);
  if (!expanded.ok()) return "cannot reset: " + expanded.error().to_string();
  {
    std::lock_guard guard(lock_);
    // The credentials stay, so a running program stays signed in.
    DemoState fresh = state_from_seed(std::move(expanded).value(), qt::today_in_zone(zone_));
    // These copies keep running programs and created accounts signed in. What is not copied, such
    // as signed_out and demo_account_state, takes the value state_from_seed gives it, so a new
    // credential in DemoState needs a line here.
    fresh.password = state_.password;
    fresh.session_token = state_.session_token;
    fresh.refresh_token = state_.refresh_token;
    fresh.identity_session_uuid = state_.identity_session_uuid;
    fresh.vessa_session_key = state_.vessa_session_key;
    fresh.accounts = state_.accounts;
    state_ = std::move(fresh);
    // Done under the same lock as the replacement of state_, so no handler that takes the lock
    // sees the new state with the old rows.
    load_into_services(state_);
  }
  seed_demo_contacts(relationships_, demo_user().uuid, services_.base_url());
  seed_notifications(vessa_, state_);
  // Comes after the block because it takes lock_ itself. It writes the fresh state to the file.
  save_changes();
  const std::string push = "{\"apiCode\":\"VAPI_VeltanSyncDirty\",\"eventId\":" + json_text(random_hex()) + "}";
  const std::size_t sent = realtime_.push_event_to_all(push);
  return "the demo data is the seed again (" + std::to_string(veltan_.event_count()) + " events); push sent to " +
         std::to_string(sent) + " connection" + (sent == 1 ? "" : "s");
}

std::string DemoServices::answer_demo_habit_elsewhere(const std::string& arguments) {
  namespace wb = daxo_app_shared::wellbeing;
  int number = 0;
  // The whole argument must be the number: from_chars stops at the first other character, and the
  // comparison with the end then refuses "2x". An empty argument fails as well.
  const auto [end, error] = std::from_chars(arguments.data(), arguments.data() + arguments.size(), number);
  if (error != std::errc() || end != arguments.data() + arguments.size() || number < 1 || number > 3)
    return "wellbeing-answer: give a demo habit's number (1 to 3)";
  // The three seeded habit ids differ only in their last digit, so the number completes the id: 2
  // gives the one ending in 5a62. The table in seed_wellbeing_habits must keep this pattern and
  // order.
  const std::string habit = "7a3e9b10-2c4d-4e5f-8a6b-1c2d3e4f5a6" + std::to_string(number);
  // The day is taken in Berlin, like the seeded answers, and not in zone_, so the date follows on
  // from yesterday's entry.
  const std::string today =
      qt::format_date_text(qt::today_in_zone(qt::find_time_zone("Europe/Berlin")));
  const std::string user = demo_user().uuid;
  wb::Entry entry;
  // The same derived id the seed uses for day entries, so a second answer on the same day finds
  // the first one instead of adding another.
  entry.uuid = wb::wellbeing_stable_uuid(user, "day", habit, today);
  entry.habit_uuid = habit;
  entry.kind = "day";
  entry.date = today;
  entry.status = "done";
  // Each kind fills its own field: a yes, 8 glasses or 30 minutes. These first answers already
  // meet the goals of 8 glasses and 20 minutes.
  if (number == 1) entry.boolean = true;
  if (number == 2) entry.value = "8";
  if (number == 3) entry.value = "30";
  // The body names the version the change makes; an answer again adds a
  // glass or ten minutes to the day's.
  entry.version = 1;
  for (const WellbeingStandIn::StoredRecord& r : wellbeing_.records(user)) {
    if (r.kind != "entry" || r.uuid != entry.uuid) continue;
    // One above the stored version, so a first answer has version 1 and a repeated one 2, 3 and so
    // on.
    entry.version = r.version + 1;
    auto before = wb::parse_entry_text(r.body);
    int value = 0;
    // A yes/no answer has nothing to add to. If the stored body does not parse or its value does
    // not start with a number, the first value set above stays; otherwise 8 glasses become 9 and
    // 30 minutes become 40.
    if (number != 1 && before.ok() &&
        std::from_chars(before->value.data(), before->value.data() + before->value.size(), value).ec == std::errc()) {
      entry.value = std::to_string(value + (number == 2 ? 1 : 10));
    }
  }
  // The record's own version and revision are passed as 0 and empty, and only the body carries the
  // new version. The push the message speaks of comes from the change callback set in the
  // constructor.
  wellbeing_.change_elsewhere(user, {"entry", entry.uuid, 0, "", false, wb::write_entry_json(entry), habit, today});
  return "demo habit " + std::to_string(number) + " answered for " + today + " on another device; push sent";
}

// Tells connected programs only that something changed, not what, and returns how many connections
// it was sent to.
std::size_t DemoServices::push_wellbeing_sync_dirty() {
  return realtime_.push_event_to_all("{\"apiCode\":\"VAPI_WellbeingSyncDirty\",\"eventId\":" +
                                     json_text(random_hex()) + "}");
}

// The new generation is set first, then filled from the seed and only then announced, so a program
// that syncs on the push finds the seeded records there. The random id differs from the constant
// that accounts start with.
std::string DemoServices::replace_wellbeing_generation() {
  const std::string user = demo_user().uuid;
  const std::string generation = random_uuid();
  wellbeing_.replace_generation(user, generation);
  seed_wellbeing(wellbeing_, user);
  const std::size_t sent = push_wellbeing_sync_dirty();
  return "the wellbeing data is replaced (generation " + generation + ", the seed again); push sent to " +
         std::to_string(sent) + " connection" + (sent == 1 ? "" : "s");
}

std::string DemoServices::push_due_reminder() {
  const std::int64_t now =
      daxo::wall_clock_ms();
  // Looks 34,560,000,000 ms ahead, which is 400 days, so a yearly event still has an upcoming
  // reminder.
  const std::vector<Row> upcoming = veltan_.effective_reminders(now, now + 34'560'000'000);
  if (upcoming.empty()) return "no upcoming reminder to push";
  // Each call pushes the next one, so the program (which shows a reminder
  // once) has a new one to show every time.
  const Row& r = upcoming[due_pushed_++ % upcoming.size()];
  // The event may not be found, in which case the push goes out with an empty title.
  const std::optional<Row> event = veltan_.event(r[2]);
  const std::string title = event ? at(*event, kEventTitle) : std::string();
  // Columns 7 and 12 of the reminder row go in without quotes, as JSON numbers, while the ids are
  // quoted texts.
  const std::string push = "{\"apiCode\":\"VAPI_VeltanReminderDue\",\"eventId\":" + json_text(random_hex()) +
                           ",\"payload\":{\"recipientUserUuid\":" + json_text(seed_.users.front().uuid) +
                           ",\"deliveryMethod\":\"notification\",\"localScheduleUuid\":" + json_text(r[0]) +
                           ",\"scheduleRevision\":" + r[7] + ",\"eventUuid\":" + json_text(r[2]) +
                           ",\"occurrenceUuid\":" + json_text(r[4]) + ",\"eventTitle\":" + json_text(title) +
                           ",\"occurrenceStartAtMs\":" + r[12] + "}}";
  const std::size_t sent = realtime_.push_event_to_all(push);
  return "due: \"" + title + "\"; push sent to " + std::to_string(sent) + " connection" + (sent == 1 ? "" : "s");
}

// Runs one typed line and returns the text to show; an empty line gives an empty text. Each branch
// takes the locks it needs, so the caller must not hold lock_.
std::string DemoServices::command(const std::string& line) {
  const std::string text(daxo::trim_unicode_whitespace(line));
  // Only the first space splits the line, so the rest reaches the command as typed, further spaces
  // included. A command that parses a number refuses a second space before it.
  const std::size_t space = text.find(' ');
  const std::string word = text.substr(0, space);
  const std::string arguments = space == std::string::npos ? std::string() : text.substr(space + 1);
  if (word.empty()) return {};
  if (word == "help") {
    // Written by hand beside the branches below, so a new or changed command needs its line here
    // as well.
    return "commands:\n"
           "  list                                   the calendars and today's events\n"
           "  add <calendar> [d+N] [HH:MM-HH:MM] <title>\n"
           "                                         add an event to an own calendar (its number in list),\n"
           "                                         today at the next hour unless given; sends the push\n"
           "  sharing <calendar>                     who an own calendar is shared with (its number in list)\n"
           "  due                                    push the next upcoming reminder as due now\n"
           "  contact-request                        a new incoming contact request, pushed\n"
           "  profile-picture                        a new picture of the demo user, pushed\n"
           "  profile-edit-refusals N                refuse the next N profile edits with 219850\n"
           "  reset                                  the demo data back to the seed (the sign-in stays)\n"
           "  account-state <state>                  the demo account's state from the next refresh on\n"
           "                                         (active, pending_verification, suspended, ...)\n"
           "  drop-next                              apply the next event change and drop its reply\n"
           "                                         (the program cannot tell whether it was saved)\n"
           "  offline | online                       sign-out requests lose their connection, or are answered\n"
           "  wellbeing-offline | wellbeing-online   wellbeing changes lose their connection (not applied),\n"
           "                                         or are answered again\n"
           "  wellbeing-answer <habit>               another device answers today for a demo habit\n"
           "                                         (1 Stretch, 2 Drink water, 3 Read; again: a glass or\n"
           "                                         ten minutes more); sends the push\n"
           "  wellbeing-review                       refuse the next wellbeing change for good: it waits\n"
           "                                         for review in Pending changes\n"
           "  wellbeing-older                        the next wellbeing read is served by a lagging replica:\n"
           "                                         each changed record at its version before the change\n"
           "  wellbeing-generation                   the service replaces the wellbeing data (a new\n"
           "                                         generation, the seed again); sends the push\n"
           "  wellbeing-push                         tell the program to sync its wellbeing view\n"
           "  wellbeing-records <kind>               the demo account's stored wellbeing records of a kind\n"
           "                                         (entry, timer, habit, ...), one line each\n"
           "  feedback confirm|reject|signin|drop    how feedback requests are answered from now on\n"
           "                                         (drop: recorded, then the connection is closed)\n"
           "  quit                                   stop the services";
  }
  if (word == "list") return list();
  if (word == "add") return add_event(arguments);
  if (word == "sharing") return sharing(arguments);
  if (word == "reset") return reset();
  if (word == "account-state") return set_account_state(arguments);
  if (word == "drop-next") {
    veltan_.drop_next_change();
    return "the next event change is applied and its reply dropped";
  }
  if (word == "due") return push_due_reminder();
  if (word == "feedback") {
    if (arguments == "confirm") feedback_.set_answer(FeedbackStandIn::Answer::Confirm);
    else if (arguments == "reject") feedback_.set_answer(FeedbackStandIn::Answer::Reject);
    else if (arguments == "signin") feedback_.set_answer(FeedbackStandIn::Answer::SignInCode);
    else if (arguments == "drop") feedback_.set_answer(FeedbackStandIn::Answer::Drop);
    else return "feedback needs confirm, reject, signin or drop";
    return "feedback requests are answered with " + arguments + " from now on";
  }
  if (word == "profile-picture") return push_profile_picture_change();
  if (word == "profile-edit-refusals") {
    int count = 0;
    // The same strict parsing as for the habit number: the whole argument must be a number. 0 is
    // allowed and ends the refusals; a new count replaces the old one and is not added to it.
    const auto [end, error] = std::from_chars(arguments.data(), arguments.data() + arguments.size(), count);
    if (error != std::errc() || end != arguments.data() + arguments.size() || count < 0)
      return "profile-edit-refusals: give a count (0 or more)";
    profile_edit_refusals_ = count;
    return "the next " + std::to_string(count) + " profile edits are refused with 219850";
  }
  if (word == "contact-request")
    return push_demo_contact_request(relationships_, realtime_, demo_user().uuid, contact_requests_pushed_++);
  if (word == "wellbeing-offline" || word == "wellbeing-online") {
    wellbeing_.set_offline(word == "wellbeing-offline");
    return word == "wellbeing-offline" ? "wellbeing changes now lose their connection"
                                       : "wellbeing changes are answered again";
  }
  if (word == "wellbeing-answer") return answer_demo_habit_elsewhere(arguments);
  if (word == "wellbeing-review") {
    wellbeing_.fail_next("219920");
    return "the next wellbeing change is refused and waits for review";
  }
  if (word == "wellbeing-older") {
    wellbeing_.serve_older_versions_next();
    return "the next wellbeing read serves each changed record at its version before the change";
  }
  if (word == "wellbeing-generation") return replace_wellbeing_generation();
  if (word == "wellbeing-records") {
    if (arguments.empty()) return "wellbeing-records: give a record kind (entry, timer, habit, ...)";
    std::string out;
    std::size_t count = 0;
    for (const WellbeingStandIn::StoredRecord& r : wellbeing_.records(demo_user().uuid)) {
      if (r.kind != arguments) continue;
      // The body is printed as stored, after the id, version and date, with "-" for a record
      // without a date such as the settings.
      out += "wellbeing record " + r.kind + " " + r.uuid + " version " + std::to_string(r.version) + " date " +
             (r.date.empty() ? "-" : r.date) + (r.deleted ? " deleted" : "") + " " + r.body + "\n";
      ++count;
    }
    return out + std::to_string(count) + " wellbeing record" + (count == 1 ? "" : "s") + " of kind " + shown(arguments);
  }
  if (word == "wellbeing-push") {
    const std::size_t sent = push_wellbeing_sync_dirty();
    return "wellbeing sync push sent to " + std::to_string(sent) + " connection" + (sent == 1 ? "" : "s");
  }
  if (word == "offline" || word == "online") {
    // The flag is read by the sign-out and push handlers under the same lock.
    std::lock_guard guard(lock_);
    sign_out_offline_ = word == "offline";
    return word == "offline" ? "sign-out requests now lose their connection" : "sign-out requests are answered again";
  }
  // The typed word goes through shown, so control characters in it are not sent back to the
  // terminal.
  return "unknown command \"" + shown(word) + "\" (help lists them)";
}

// Storage settings with every default kept but the base folder, which is the profile's home. The
// callback holds its own copy of the path, so it does not depend on the caller's argument staying
// alive.
ns::SecureStorageSettings profile_storage_settings(const std::filesystem::path& profile_home) {
  ns::SecureStorageSettings settings = ns::SecureStorageSettings::defaults();
  settings.base_folder = [home = profile_home.string()]() -> std::optional<std::string> { return home; };
  return settings;
}

std::shared_ptr<ns::SecureStorage> profile_secure_storage(const std::filesystem::path& profile_home) {
  return ns::make_file_secure_storage(profile_storage_settings(profile_home));
}

// Leaves the profile with a session these services accept. A stored session that matches the demo
// account or a created one is kept; any other is removed and the demo account signs in. The flag
// in the result is true only when a new sign-in was made.
daxo::Result<StoredSessionResult> ensure_stored_session(const std::filesystem::path& profile_home,
                                                        const SeedUser& user, const DemoState& state,
                                                        const std::string& base_url) {
  std::shared_ptr<ns::SecureStorage> storage = profile_secure_storage(profile_home);
  if (std::optional<zr::PersistedSession> stored = zr::read_persisted_session(*storage)) {
    // Both the user and the token must match: the same user with a token from another state would
    // be refused by session_ok.
    if (stored->user_uuid == user.uuid && stored->session_token == state.session_token)
      return StoredSessionResult{false, stored->primary_login_identifier};
    // An account made through the sign-up road keeps its own session.
    for (const DemoAccount& a : state.accounts)
      if (stored->user_uuid == a.user_uuid && stored->session_token == a.session_token)
        return StoredSessionResult{false, stored->primary_login_identifier};
  }
  // Another state's session (a reset) would be refused: it goes, with the
  // sign-in progress that belongs to it, and the demo account signs in anew.
  if (daxo::Status st = remove_stored_session(profile_home); !st.ok()) return st.error();
  if (daxo::Status st = sign_in_demo_profile(profile_home, base_url, user.email, state.password); !st.ok())
    return daxo::make_error_owned("cannot sign the demo account in for " + profile_home.string() + ": " +
                                  st.error().to_string());
  // Read back from storage and compared, so a sign-in that reports success but leaves no session,
  // or a different one, ends as an error here and not later in the program.
  std::optional<zr::PersistedSession> written = zr::read_persisted_session(*storage);
  if (!written || written->user_uuid != user.uuid || written->session_token != state.session_token)
    return daxo::make_error_owned("the demo sign-in left no stored session in " + profile_home.string() + "/.daxo/secure");
  return StoredSessionResult{true, written->primary_login_identifier};
}

daxo::Status remove_stored_session(const std::filesystem::path& profile_home) {
  std::shared_ptr<ns::SecureStorage> storage = profile_secure_storage(profile_home);
  // The session goes first. If that fails, the error is returned and the sign-in progress stays as
  // it was.
  if (daxo::Status st = storage->remove(zr::kSessionKey); !st.ok()) return st;
  return storage->remove(zr::kCheckpointKey);
}

}  // namespace daxo::standin::demo
