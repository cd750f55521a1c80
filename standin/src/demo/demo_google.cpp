#include "demo/demo_google.hpp"

#include <atomic>
#include <set>
#include <sstream>

#include "core/recurrence/date_text.hpp"
#include "core/recurrence/rrule.hpp"
#include "core/zrSockets/service_settings.hpp"
#include "demo/demo_services.hpp"
#include "external_calendars/dialog/scope/edit_scope_plan.hpp"
#include "external_calendars/google_access.hpp"
#include "external_calendars/google_listings.hpp"
#include "external_calendars/google_series_coordinator/series_coordinator.hpp"
#include "external_calendars/store.hpp"
#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/runtime.hpp"
#include "quorrel_time/civil.hpp"
#include "session_cache/client_state.hpp"

namespace daxo::standin::demo {

namespace ec = daxo_app_shared::external_calendars;
namespace qt = daxo::quorrel_time;
using nlohmann::json;

namespace {

// One calendar as both sides know it: `id` is the id at the fake and the remote_id in the cache,
// and `colour` is sent as backgroundColor and stored as color_hex. `colour_id` goes to the fake
// alone.
struct DemoCalendar {
  const char* id;
  const char* name;
  const char* colour;
  const char* colour_id;
};
// The order matters, because the code picks by index: [0] holds the timed events and the weekly
// series and is what the console commands act on, [1] holds the all-day events.
constexpr DemoCalendar kCalendars[] = {
    {"demo.work@group.calendar.google.com", "Demo Work (Google)", "#16a765", "8"},
    {"demo.family@group.calendar.google.com", "Demo Family (Google)", "#cd74e6", "23"},
};

// Served by the fake but not connected at the start: "Add other calendar"
// offers it beside the two above.
constexpr DemoCalendar kHolidays{"demo.holidays@group.calendar.google.com", "Demo Holidays (Google)", "#f83a22", "4"};
// The calendar to import: connected with --google, 120 events listed whole
// (two weekly series with moved occurrences, a cancelled occurrence, single
// events, and one event that ends before it starts, which the review
// excludes).
constexpr DemoCalendar kArchive{"demo.archive@group.calendar.google.com", "Demo Archive (Google)", "#4986e7", "16"};

// Shared by google-add and google-change, so the numbers of either may skip: an add makes
// "added1", and a change after it says "changed 2". Each add gets an id not used by an earlier add
// in this run.
std::atomic<int> g_changes{0};

// The id and the hour are used twice, once to create the series and once in
// prepare_stopped_google_split to rebuild the id of one occurrence. Both places must use these
// constants or that lookup finds nothing.
constexpr const char* kWeeklyId = "weeklyplanning";
constexpr int kWeeklyHour = 15;

// The occurrences of every repeating event of a calendar, from its rules
// (the program's own engine; RRULE lines only, which is all the demo's
// series and their splits carry besides dates this expansion skips).
void refresh_occurrences(GoogleStandIn& google, const std::string& calendar) {
  // Works from the calendar's current events on each call, so a series that was split or edited
  // gets its list rebuilt from its present start and rules.
  for (const json& e : google.events_of(calendar)) {
    if (!e.contains("recurrence") || !e["recurrence"].is_array()) continue;
    auto start = ec::read_rfc3339(e["start"].value("dateTime", ""));
    auto end = ec::read_rfc3339(e["end"].value("dateTime", ""));
    // A series without a readable dateTime at both ends is passed over here, since the expansion
    // needs an instant to start from and a length to copy.
    if (!start || !end) continue;
    const std::string zone_name = e["start"].value("timeZone", "UTC");
    const qt::TimeZone* zone = qt::find_time_zone(zone_name);
    // The series' own start is put in first, so it counts as an occurrence even if no rule can be
    // read. Being a set, it also keeps the instants in time order and drops the start when a rule
    // yields it again.
    std::set<std::int64_t> instants{start->seconds};
    for (const json& line : e["recurrence"]) {
      if (!line.is_string() || !line.get<std::string>().starts_with("RRULE:")) continue;
      // The rule parser gets the text after "RRULE:", which is 6 characters long. A rule that
      // fails to parse or validate adds nothing, and the other lines still count.
      auto rule = daxo_app_shared::recurrence::rule_parse(line.get<std::string>().substr(6));
      if (!rule) continue;
      auto valid = daxo_app_shared::recurrence::rule_validate(*rule, start->seconds, zone);
      if (!valid) continue;
      for (std::int64_t t : daxo_app_shared::recurrence::rule_expand(*valid, std::nullopt, std::nullopt, 400).occurrences)
        instants.insert(t);
    }
    std::vector<json> occurrences;
    for (std::int64_t t : instants) {
      // Each occurrence starts as a copy of the series, so title and other details carry over. The
      // members erased next belong to the series itself; a copy that kept "recurrence" would look
      // like another repeating event.
      json o = e;
      for (const char* gone : {"recurrence", "etag", "updated", "extendedProperties"}) o.erase(gone);
      // The id is the series id, an underscore and the start in basic UTC form.
      // prepare_stopped_google_split builds the same text to fetch next week's occurrence, so the
      // two must change together.
      o["id"] = e.value("id", "") + "_" + daxo_app_shared::recurrence::write_basic_utc(t);
      o["originalStartTime"] = {{"dateTime", ec::datetime_to_rfc3339(ec::UtcInstant{t, 0})}, {"timeZone", zone_name}};
      o["start"] = o["originalStartTime"];
      // The end keeps the series' length: for a series from 15:00 to 16:00, end minus start is
      // 3600 seconds, so each occurrence ends at t + 3600.
      o["end"] = {{"dateTime", ec::datetime_to_rfc3339(ec::UtcInstant{t + end->seconds - start->seconds, 0})},
                  {"timeZone", zone_name}};
      occurrences.push_back(std::move(o));
    }
    google.set_occurrences(calendar, e.value("id", ""), std::move(occurrences));
  }
}

// Counts the writes of the series checkpoint and, after the one that
// records the new series, signs the engine's owner out so that its next
// request is refused before it is sent.
class StopAfterSuccessor final : public daxo::quorrel_app::native_services::SecureStorage {
 public:
  explicit StopAfterSuccessor(std::shared_ptr<daxo::quorrel_app::native_services::SecureStorage> inner)
      : inner_(std::move(inner)) {}
  // Passes the write on first and acts only afterwards, so the checkpoint that triggers the
  // sign-out is already in the inner storage and can be resumed from.
  Status write(std::string_view key, std::string_view value) override {
    Status written = inner_->write(key, value);
    // The order of the tests matters: a failed write or one under another key never reaches the
    // increment. Comparing with == 2 makes the sign-out happen once, and a third checkpoint write
    // would not repeat it.
    if (written && key.starts_with(ec::kSeriesOperationKeyPrefix) && ++writes_ == 2) {
      daxo_app_shared::ClientStateLock client = daxo_app_shared::lock_client_state();
      client->user_uuid.clear();
      client->session_token.clear();
    }
    return written;
  }
  Result<std::optional<std::string>> read(std::string_view key) override { return inner_->read(key); }
  Status remove(std::string_view key) override { return inner_->remove(key); }

 private:
  std::shared_ptr<daxo::quorrel_app::native_services::SecureStorage> inner_;
  // Counts only successful writes under the series checkpoint prefix.
  int writes_ = 0;
};

// Turns a day number and a whole local hour into RFC 3339 text. If the zone gives no instant for
// that local time, the same day and hour are taken as UTC, so the caller still gets a text.
std::string local_text(std::int64_t day, int hour, const qt::TimeZone* zone) {
  const auto instant = qt::utc_from_local(zone, qt::LocalDateTime{day, hour * 3600, 0});
  const std::int64_t ms = instant.value_or((day - qt::kUnixEpochDay) * qt::kMsPerDay + hour * 3600000LL);
  return ec::datetime_to_rfc3339(ec::UtcInstant::of_ms(ms));
}

}  // namespace

std::string demo_google_addresses(const GoogleStandIn& google) {
  // The authorization address is the API base with its ending cut off and "/auth" added, so
  // ROOT/calendar/v3 becomes ROOT/auth. The cut goes by length alone and relies on the base ending
  // in "/calendar/v3". The leading space lets the result be appended to a line.
  return " google_authorization_endpoint=" + google.calendar_api_base().substr(0, google.calendar_api_base().size() -
                                                                                      std::string("/calendar/v3").size()) +
         "/auth google_token_endpoint=" + google.token_endpoint() + " google_userinfo_endpoint=" +
         google.userinfo_endpoint() + " google_calendar_api_base=" + google.calendar_api_base();
}

void serve_demo_google(GoogleStandIn& google, std::int64_t today, const qt::TimeZone* zone) {
  google.set_client(kDemoGoogleClientId, kDemoGoogleClientSecret);
  google.set_consent_account(kDemoGoogleAccount);
  google.set_consent_page(true);
  // The calendars go in before any event, and all four belong to the one consent account. Which of
  // them start out connected is decided in seed_demo_google, not here.
  for (const DemoCalendar& c : {kCalendars[0], kCalendars[1], kHolidays, kArchive}) {
    google.add_calendar(kDemoGoogleAccount, {{"id", c.id},
                                             {"summary", c.name},
                                             {"accessRole", "owner"},
                                             {"backgroundColor", c.colour},
                                             {"colorId", c.colour_id},
                                             {"timeZone", std::string(qt::time_zone_name(zone))}});
  }
  // The start hour cycles with d % 3, so the seven days begin at 9, 10, 11, 9, 10, 11 and 9, each
  // for one hour. Even days are stand-ups and odd days reviews.
  for (int d = 0; d < 7; ++d) {
    const std::int64_t day = today + d;
    google.put_event(kDemoGoogleAccount, kCalendars[0].id,
                     {{"id", "work" + std::to_string(d)},
                      {"summary", d % 2 ? "Design review" : "Team stand-up"},
                      {"start", {{"dateTime", local_text(day, 9 + d % 3, zone)}}},
                      {"end", {{"dateTime", local_text(day, 10 + d % 3, zone)}}}});
    // Days 0, 3 and 6 get an all-day event. Google's end date is exclusive, so a one-day event
    // ends on day + 1.
    if (d % 3 == 0) {
      google.put_event(kDemoGoogleAccount, kCalendars[1].id,
                       {{"id", "family" + std::to_string(d)},
                        {"summary", d == 0 ? "Grandma's birthday" : "Family dinner"},
                        {"start", {{"date", qt::format_date_text(day)}}},
                        {"end", {{"date", qt::format_date_text(day + 1)}}}});
    }
  }
  // Eight weekly occurrences from two weeks ago run from today - 14 to today + 35. That leaves
  // some in the past and puts one on today + 7, which the stopped split needs as its starting
  // point.
  google.put_event(kDemoGoogleAccount, kCalendars[0].id,
                   {{"id", kWeeklyId},
                    {"iCalUID", std::string(kWeeklyId) + "@google.com"},
                    {"summary", "Team planning"},
                    {"recurrence", {"RRULE:FREQ=WEEKLY;COUNT=8"}},
                    {"start", {{"dateTime", local_text(today - 14, kWeeklyHour, zone)},
                               {"timeZone", std::string(qt::time_zone_name(zone))}}},
                    {"end", {{"dateTime", local_text(today - 14, kWeeklyHour + 1, zone)},
                             {"timeZone", std::string(qt::time_zone_name(zone))}}}});
  // Has to follow the put above, since the occurrences are computed from the stored series. The
  // hook below only covers later requests.
  refresh_occurrences(google, kCalendars[0].id);
  // Any applied request other than a GET may have changed or split a series, so the list is
  // rebuilt after it. The lambda holds `google` by reference and is kept by that same object.
  google.set_applied_hook([&google](const RecordedRequest& r) {
    if (r.method != "GET") refresh_occurrences(google, kCalendars[0].id);
  });
  google.put_event(kDemoGoogleAccount, kHolidays.id,
                   {{"id", "holiday0"},
                    {"summary", "Demo holiday"},
                    {"start", {{"date", qt::format_date_text(today + 2)}}},
                    {"end", {{"date", qt::format_date_text(today + 3)}}}});
  serve_demo_archive(google, today, zone);
}

void serve_demo_archive(GoogleStandIn& google, std::int64_t today, const qt::TimeZone* zone) {
  const std::string zone_name(qt::time_zone_name(zone));
  // Goes back 0 to 6 days: with today = 10, (10 + 3) % 7 is 6 and the result is 4. Both series and
  // the single events are placed relative to this day.
  const std::int64_t monday = today - (today + 3) % 7;  // day 0 (1970-01-01) was a Thursday
  const auto put = [&](json event) { google.put_event(kDemoGoogleAccount, kArchive.id, std::move(event)); };
  // Returns the start and end members of an event. The end is converted from its own local hour
  // rather than added to the start, so both show the intended clock time even around a clock
  // change.
  const auto timed = [&](std::int64_t day, int hour, int hours) {
    return std::pair<json, json>{{{"dateTime", local_text(day, hour, zone)}, {"timeZone", zone_name}},
                                 {{"dateTime", local_text(day, hour + hours, zone)}, {"timeZone", zone_name}}};
  };
  // Running count of what has been put in. Each put before the final loop needs its own increment,
  // because that loop tops the count up to 120.
  std::size_t events = 0;
  // Two weekly series from four weeks ago: one with three moved occurrences
  // and a cancelled one, the other with two moved ones.
  struct Series {
    const char* id;
    const char* title;
    // Day number of the first occurrence. `moved` and `cancelled` hold whole weeks after it,
    // counted from 0, and must stay below 12 to fall on an occurrence of the COUNT=12 rule.
    std::int64_t first;
    int hour;
    std::vector<int> moved;
    std::vector<int> cancelled;
  };
  const Series series[] = {{"archive-sync", "Team sync", monday - 28, 10, {1, 3, 5}, {2}},
                           {"archive-gym", "Gym", monday - 25, 18, {2, 4}, {}}};
  for (const Series& s : series) {
    const auto [start, end] = timed(s.first, s.hour, 1);
    put({{"id", s.id}, {"summary", s.title}, {"start", start}, {"end", end}, {"recurrence", {"RRULE:FREQ=WEEKLY;COUNT=12"}}});
    ++events;
    for (int week : s.moved) {
      // A moved occurrence keeps its day and starts two hours later. For "archive-sync" week 1
      // that is monday - 21, from 10:00 to 12:00, while originalStartTime keeps 10:00 to tell
      // which occurrence it replaces.
      const auto [moved_start, moved_end] = timed(s.first + 7 * week, s.hour + 2, 1);
      put({{"id", std::string(s.id) + "-moved" + std::to_string(week)},
           {"recurringEventId", s.id},
           {"summary", std::string(s.title) + " (moved)"},
           {"originalStartTime", timed(s.first + 7 * week, s.hour, 1).first},
           {"start", moved_start},
           {"end", moved_end}});
      ++events;
    }
    for (int week : s.cancelled) {
      // A cancelled occurrence needs no start, end or title: the series id and the original start
      // say which one is gone.
      put({{"id", std::string(s.id) + "-cancelled" + std::to_string(week)},
           {"recurringEventId", s.id},
           {"status", "cancelled"},
           {"originalStartTime", timed(s.first + 7 * week, s.hour, 1).first}});
      ++events;
    }
  }
  // The one the review leaves out.
  put({{"id", "archive-backwards"},
       {"summary", "Clock change mix-up"},
       {"start", {{"dateTime", local_text(today + 1, 15, zone)}}},
       {"end", {{"dateTime", local_text(today + 1, 14, zone)}}}});
  ++events;
  static const char* const kTitles[] = {"Planning", "Lunch with Sam", "Dentist", "Reading group", "Call with Ana",
                                        "Budget review", "Piano lesson", "Workshop"};
  // Nine events exist by now (2 series, 5 moved, 1 cancelled, 1 backwards), so this adds 111 with
  // i from 0 to 110.
  for (std::size_t i = 0; events < 120; ++i, ++events) {
    // Days wrap after 56, covering monday - 28 to monday + 27 almost twice. Events 56 apart share
    // a day and a title but not an hour, as 56 is no multiple of 9: i = 0 starts at 8 and i = 56
    // at 10.
    const std::int64_t day = monday - 28 + static_cast<std::int64_t>(i % 56);
    const auto [start, end] = timed(day, 8 + static_cast<int>(i % 9), 1);
    put({{"id", "archive-single" + std::to_string(i)}, {"summary", kTitles[i % 8]}, {"start", start}, {"end", end}});
  }
}

Result<std::optional<std::string>> seed_demo_google(const std::filesystem::path& profile, const SeedUser& user) {
  auto storage = profile_secure_storage(profile);
  // The key combines user, client id and account, so the program finds the token only when it runs
  // with the same client id.
  if (auto written = storage->write(ec::google_refresh_token_key(user.uuid, kDemoGoogleClientId, kDemoGoogleAccount),
                                    std::string("refresh-") + kDemoGoogleAccount);
      !written) {
    return make_error_with_context("cannot store the demo Google account's refresh token", written.error());
  }
  const std::string data = (profile / ".local/share").string();
  // Points the store at the profile by answering XDG_DATA_HOME alone; any other name reads as
  // unset. The path is captured by value, so the reader does not depend on this function's locals.
  const ec::EnvironmentReader env = [data](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "XDG_DATA_HOME") return data;
    return std::nullopt;
  };
  auto store = ec::external_calendar_store_open_with(ec::external_calendar_store_slot_new(), user.uuid, env);
  // The store set an unreadable cache aside, as it does for the program:
  // the next open makes a new one, which the calendars below fill.
  std::optional<std::string> notice;
  // Only this one error is retried, and only once. Any other failure, or a second one, falls
  // through to the error return below.
  if (!store && store.error().is(ec::kCacheSetAside)) {
    auto path = ec::external_calendar_database_path(user.uuid, env);
    notice = "the demo user's connected-calendar cache " + (path ? path->string() : std::string()) +
             " could not be read; set aside as " + (path ? path->string() : std::string("it")) +
             ".unreadable; starting a new one";
    store = ec::external_calendar_store_open_with(ec::external_calendar_store_slot_new(), user.uuid, env);
  }
  if (!store) return make_error_with_context("cannot open the demo user's connected-calendar cache", store.error());
  // Held for all the inserts and the commit count, so other users of this connection that take the
  // lock do not see the calendars half added.
  std::lock_guard guard(store->connection->lock);
  for (const DemoCalendar& c : {kCalendars[0], kCalendars[1], kArchive}) {
    ec::SqlStatement st;
    // OR IGNORE lets the demo start again on an existing profile: a calendar whose row is already
    // there is left as it is, so a changed name or colour above does not reach it.
    if (auto f = store->connection->db.prepare(
            "INSERT OR IGNORE INTO calendars(id,kind,account,remote_id,name,color_hex,writable) "
            "VALUES(?1,'google',?2,?3,?4,?5,1)",
            st)) {
      return f->error();
    }
    st.bind_text(1, ec::external_calendar_local_id(ec::ExternalCalendarKind::Google, "calendar", kDemoGoogleAccount, c.id));
    st.bind_text(2, kDemoGoogleAccount);
    st.bind_text(3, c.id);
    st.bind_text(4, c.name);
    st.bind_text(5, c.colour);
    if (auto f = st.run()) return f->error();
  }
  store->count_commit();
  return notice;
}

Status prepare_stopped_google_split(GoogleStandIn& google, const std::filesystem::path& profile, const SeedUser& user,
                                    std::int64_t today, const qt::TimeZone* zone) {
  namespace ns = daxo::quorrel_app::native_services;
  auto bundle = std::make_shared<ns::NativeServices>();
  bundle->executor = ns::make_native_executor(ns::native_runtime());
  // The wrapper writes through to the profile's own storage, so the checkpoint outlives this
  // bundle. It is installed for this run only, and finish() removes it.
  bundle->secure_storage = std::make_shared<StopAfterSuccessor>(profile_secure_storage(profile));
  daxo_app_shared::install_native_services(std::move(bundle));
  daxo_app_shared::ServiceSettings settings;
  settings.google_client_id = kDemoGoogleClientId;
  settings.google_client_secret = kDemoGoogleClientSecret;
  settings.google_token_endpoint = google.token_endpoint();
  settings.google_calendar_api_base = google.calendar_api_base();
  daxo_app_shared::set_service_settings_for_tests(settings);
  {
    // The inner block releases the lock before the engine runs. StopAfterSuccessor takes the same
    // lock during a checkpoint write and could not get it if it were still held here.
    daxo_app_shared::ClientStateLock client = daxo_app_shared::lock_client_state();
    client->sign_in_generation += 1;
    client->primary_login_identifier = user.email;
    client->session_token = "demo-split";
    client->user_uuid = user.uuid;
  }
  // Undoes the process-wide setup and has to run on each way out from here on. The generation is
  // carried over the reset and raised again, so a start at 4 goes to 5 on sign-in and 6 here,
  // never back to an earlier value.
  const auto finish = [] {
    daxo_app_shared::clear_native_services();
    daxo_app_shared::set_service_settings_for_tests(std::nullopt);
    daxo_app_shared::ClientStateLock client = daxo_app_shared::lock_client_state();
    const std::uint64_t generation = client->sign_in_generation;
    *client = daxo_app_shared::ClientState{};
    client->sign_in_generation = generation + 1;
  };
  // Next week's occurrence, as the cache would hold it.
  const std::string occurrence_id =
      std::string(kWeeklyId) + "_" +
      daxo_app_shared::recurrence::write_basic_utc(ec::read_rfc3339(local_text(today + 7, kWeeklyHour, zone))->seconds);
  const ec::GoogleAccess access{kDemoGoogleAccount, std::string("access-") + kDemoGoogleAccount};
  // Needs serve_demo_google to have run with the same `today` and zone, since the id contains the
  // occurrence's exact UTC start.
  auto selected = daxo::async::block_on(*ns::native_runtime(),
                                        ec::google_event_fetch(access, kCalendars[0].id, occurrence_id));
  if (!selected) {
    finish();
    return make_error_with_context("cannot read the demo series' occurrence", selected.error());
  }
  ec::EditScopePlanInput input{*selected, kDemoGoogleAccount, kCalendars[0].id, user.uuid, false,
                               ec::EditScope::ThisAndFollowing};
  auto planned = daxo::async::block_on(*ns::native_runtime(), ec::edit_scope_plan(std::move(input)));
  if (!planned) {
    finish();
    return make_error_with_context("cannot plan the demo split", planned.error());
  }
  ec::ExternalEvent edited = *planned;
  edited.title = "Team planning (moved)";
  // Start and end move by the same 3600 seconds, so the length stays the same: 15:00 to 16:00
  // becomes 16:00 to 17:00.
  if (auto* timed = std::get_if<ec::TimedTime>(&edited.time)) {
    timed->start_utc.seconds += 3600;
    timed->end_utc.seconds += 3600;
  }
  // Stops after the new series' checkpoint: the next request is refused.
  (void)daxo::async::block_on(*ns::native_runtime(),
                              ec::series_coordinator_run(user.uuid, kCalendars[0].id, access, edited, false));
  (void)ec::series_review_take(user.uuid);
  // The run's own result is dropped above, because being cut short is the intended outcome.
  finish();
  // The program's first try fails once; "Try again" then completes it.
  google.fail_next_writes(1, 503);
  return ok_status();
}

void log_demo_google(GoogleStandIn& google, std::function<void(const std::string&)> log) {
  google.set_answered_hook([log = std::move(log)](const RecordedRequest& request, const ScriptedReply& reply) {
    log(clock_now() + " GOOGLE " + shown(request.method) + " " + shown(request.path) + " " +
        std::to_string(reply.status) + (reply.drop_connection ? " dropped" : ""));
  });
}

// An empty result means the line is not a Google command, so the caller can try it elsewhere. A
// known command with bad arguments still gets a text.
std::optional<std::string> demo_google_command(GoogleStandIn& google, const std::string& line) {
  if (line == "help")
    return "google-change: renames the first demo Google event (shows after the next sync)\n"
           "google-add <days from today> <title>: adds a 10:00-11:00 event to Demo Work (Google)\n"
           "google-drop-next: the next event write is applied and its reply dropped\n"
           "google-show <event id>: prints a Demo Work (Google) event as Google holds it\n"
           "google-fail-next: the next event write fails with 503, nothing applied";
  if (line == "google-fail-next") {
    google.fail_next_writes(1, 503);
    return "google-fail-next: the next event write fails with 503";
  }
  if (line == "google-show" || line.starts_with("google-show ")) {
    // "google-show " is 12 characters, so a longer line has an id after it. Without one the fake
    // is not asked, and the answer is the same as for an unknown id.
    const std::string id = line.size() > 12 ? line.substr(12) : std::string();
    const std::optional<nlohmann::json> event = id.empty() ? std::nullopt : google.event(kCalendars[0].id, id);
    if (!event) return "google-show: no event \"" + id + "\" in Demo Work (Google)";
    return "google-show: " + event->dump();
  }
  if (line == "google-drop-next") {
    google.drop_write_answers(1);
    return "google-drop-next: the next event write is applied and its reply dropped";
  }
  if (line == "google-add" || line.starts_with("google-add ")) {
    // "google-add " is 11 characters, but the bare command has 10, and substr(11) on it would
    // throw. The min gives an empty text instead, which ends in the usage line.
    std::istringstream words(line.substr(std::min<std::size_t>(line.size(), 11)));
    int days = 0;
    std::string title;
    // The title is the rest of the line, spaces included: "3 Lunch out" gives days = 3 and "Lunch
    // out". A missing number, one outside the range or a missing title gives the usage text before
    // anything is changed.
    if (!(words >> days) || days < -366 || days > 366 || !std::getline(words >> std::ws, title) || title.empty())
      return "google-add: usage: google-add <days from today, -366 to 366> <title>";
    const qt::TimeZone* zone = qt::local_time_zone();
    // Counted from the day the command is typed, not from the `today` the demo was served with.
    const std::int64_t day = qt::today_in_zone(zone) + days;
    const int n = ++g_changes;
    google.put_event(kDemoGoogleAccount, kCalendars[0].id,
                     {{"id", "added" + std::to_string(n)},
                      {"summary", title},
                      {"start", {{"dateTime", local_text(day, 10, zone)}}},
                      {"end", {{"dateTime", local_text(day, 11, zone)}}}});
    return "google-add: added \"" + title + "\" to Demo Work (Google) on " + qt::format_date_text(day);
  }
  if (line != "google-change") return std::nullopt;
  const int n = ++g_changes;
  // "work0" is the id serve_demo_google gives its first event, and 9 to 10 are that event's hours.
  // The date is today's at the time of the command, so in a demo left running past midnight the
  // event moves along.
  google.put_event(kDemoGoogleAccount, kCalendars[0].id,
                   {{"id", "work0"},
                    {"summary", "Team stand-up (changed " + std::to_string(n) + ")"},
                    {"start", {{"dateTime", local_text(qt::today_in_zone(qt::local_time_zone()), 9, qt::local_time_zone())}}},
                    {"end", {{"dateTime", local_text(qt::today_in_zone(qt::local_time_zone()), 10, qt::local_time_zone())}}}});
  return "google-change: the first demo Google event is now \"Team stand-up (changed " + std::to_string(n) + ")\"";
}

}  // namespace daxo::standin::demo
