// The import dialog's tasks against the Google fake and the calendar
// service's stand-in over loopback HTTP: the whole-calendar read, the
// destination loading, the run (review, cancel, upload) and the cancel task.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "calendar_import/dialog_tasks.hpp"
#include "core/ids/uuid.hpp"
#include "core/user_profile/tests/signed_in_test_session.hpp"
#include "core/zrSockets/service_settings.hpp"
#include "external_calendars/google_listings.hpp"
#include "external_calendars/store.hpp"
#include "standin/memory_secure_storage.hpp"
#include "standin/services/google_standin.hpp"
#include "standin/services/veltan_standin.hpp"
#include "standin/temp_dir.hpp"

namespace daxo_app_shared::calendar_import {
namespace {

namespace qt = daxo::quorrel_time;
using nlohmann::json;
using veltan::Row;

constexpr const char* kAccount = "ann@gmail.test";
// The space and the "@" both change under form encoding, so the path check in the page-by-page
// test rests on them; an id without them would look the same encoded or not.
constexpr const char* kSource = "team cal@group.calendar.google.test";
// Goes into both the service settings and the key of the stored refresh token in `SetUp`, so the
// two stay in step.
constexpr const char* kClientId = "1234-test.apps.googleusercontent.com";
constexpr const char* kDestination = "0189abcd-ef01-7abc-8def-0123456789ac";

// Success gives an empty text. Compared with an expected message, an unexpected success therefore
// fails the test, and the same call can follow an assertion as its explanation.
template <class T>
std::string message_of(const daxo::Result<T>& result) {
  return result.ok() ? "" : std::string(result.error().message());
}

// A calendar row of the current layout.
Row calendar_row(std::string id, std::string role, std::string state = "active", std::string type = "user",
                 std::size_t width = 23) {
  // Each later write is guarded by the width, so a narrow row ends where a real short row would:
  // at width 15 the last column is 14, column 15 does not exist and the role passed in is dropped.
  Row row = daxo::standin::VeltanStandIn::calendar_row(std::move(id), width);
  if (width > 1) row[1] = "ws-1";
  if (width > 3) row[3] = std::move(type);
  // Built from column 0 because `id` was moved from when the row was made.
  if (width > 5) row[5] = "Calendar " + row[0];
  if (width > 7) row[7] = "#336699";
  if (width > 10) row[10] = std::move(state);
  if (width > 15) row[15] = std::move(role);
  return row;
}

// The id doubles as the summary, and the times are passed on unchecked, which lets a caller build
// an event that ends before it starts.
json timed(std::string id, std::string start, std::string end) {
  return {{"id", id}, {"summary", id}, {"start", {{"dateTime", start}}}, {"end", {{"dateTime", end}}}};
}

// Holds the storage in a base class because bases are constructed in the order they are listed,
// before any member. As a member of the fixture, the storage would not exist yet when the
// session's constructor is handed it.
struct StorageHolder {
  std::shared_ptr<daxo::standin::MemorySecureStorage> storage = std::make_shared<daxo::standin::MemorySecureStorage>();
};

// Signs in as "u-1" and points the Google and calendar service settings at local fakes.
// `StorageHolder` has to stay the first base, since the second one is built from its storage.
// Tests seed the fakes, run a task through `settle` or `run_task`, then look at the result, the
// recorded requests and the stored ledger.
class ImportTasks : private StorageHolder, public testing::SignedInTestSession {
 protected:
  ImportTasks() : SignedInTestSession(StorageHolder::storage), veltan(standin) {}
  void SetUp() override {
    SignedInTestSession::SetUp();
    veltan.set_session("u-1", "tok-1");
    veltan.set_working_time_zone({"", "Europe/Berlin"});
    ServiceSettings settings;
    settings.google_client_id = kClientId;
    settings.google_client_secret = "GOCSPX-test";
    // The endpoints come from this fixture's own fake, so they have to be set for each test.
    settings.google_token_endpoint = google.token_endpoint();
    settings.google_userinfo_endpoint = google.userinfo_endpoint();
    settings.google_calendar_api_base = google.calendar_api_base();
    settings.google_authorization_endpoint = google.server().url("/auth");
    set_service_settings_for_tests(settings);
    // The key is made of the signed-in user, the client id from the settings above and the
    // account. A change to one of them has to be made here too, or the refresh finds no token.
    storage->put(ec::google_refresh_token_key("u-1", kClientId, kAccount), std::string("refresh-") + kAccount);
    google.add_calendar(kAccount, {{"id", kSource}, {"summary", "Team"}, {"accessRole", "owner"},
                                   {"timeZone", "Europe/Berlin"}, {"backgroundColor", "#16a765"}});
  }
  void TearDown() override {
    // Takes the settings override away again, so addresses of this test's fake do not carry over
    // into the next test.
    set_service_settings_for_tests(std::nullopt);
    SignedInTestSession::TearDown();
  }

 public:
  using StorageHolder::storage;

  // A weekly series with a moved and a cancelled occurrence, two singles
  // and one event that ends before it starts.
  void seed_source() {
    // The order of these six events matters: the page-by-page test expects the series at index 0
    // and the cancelled occurrence at index 2.
    google.put_event(kAccount, kSource,
                     {{"id", "series"},
                      {"summary", "Standup"},
                      {"start", {{"dateTime", "2026-01-05T09:00:00+01:00"}, {"timeZone", "Europe/Berlin"}}},
                      {"end", {{"dateTime", "2026-01-05T09:15:00+01:00"}, {"timeZone", "Europe/Berlin"}}},
                      {"recurrence", {"RRULE:FREQ=WEEKLY;COUNT=10"}}});
    // Replaces the second weekly occurrence: the series starts on 5 January, one week later is the
    // 12th, and that day's 09:00 start becomes 11:00. `originalStartTime` names the occurrence
    // being replaced, `start` its new place.
    google.put_event(kAccount, kSource,
                     {{"id", "moved"},
                      {"recurringEventId", "series"},
                      {"summary", "Standup (late)"},
                      {"originalStartTime", {{"dateTime", "2026-01-12T09:00:00+01:00"}}},
                      {"start", {{"dateTime", "2026-01-12T11:00:00+01:00"}}},
                      {"end", {{"dateTime", "2026-01-12T11:15:00+01:00"}}}});
    // Stands for the third occurrence, 19 January. It has no start or end of its own, yet it
    // counts as accepted, because it carries a change to the series.
    google.put_event(kAccount, kSource,
                     {{"id", "dropped"},
                      {"recurringEventId", "series"},
                      {"status", "cancelled"},
                      {"originalStartTime", {{"dateTime", "2026-01-19T09:00:00+01:00"}}}});
    google.put_event(kAccount, kSource, timed("lunch", "2026-01-07T12:00:00Z", "2026-01-07T13:00:00Z"));
    google.put_event(kAccount, kSource, timed("review", "2026-01-08T15:00:00Z", "2026-01-08T16:00:00Z"));
    // Ends an hour before it starts, which makes it the one exclusion a run over this source has
    // to show for review.
    google.put_event(kAccount, kSource, timed("backwards", "2026-01-09T15:00:00Z", "2026-01-09T14:00:00Z"));
  }

  // A job that gets as far as the review over the seeded source. With no `target` it creates a
  // calendar, and with no `shown_review` it stops at the first exclusion list; tests change single
  // fields from here.
  ImportRunJob run_job() {
    ImportRunJob job;
    job.new_calendar_name = "Imported";
    job.new_calendar_color = "#6195D2";
    job.account = session_credentials_clone();
    job.source = SourceCalendar{kAccount, kSource, "Team", "#16a765", ec::ExternalCalendarKind::Google};
    job.working_time_zone = qt::find_time_zone("Europe/Berlin");
    // The lambda captures nothing, which matters for a coroutine: captures live in the lambda
    // object, not in the coroutine's frame, and would dangle if the object went away before the
    // task finished.
    job.resolve_workspace = [](zrcore::SessionCredentials) -> daxo::async::Task<daxo::Result<std::string>> {
      co_return std::string("ws-1");
    };
    job.text_choose_source = "Choose a source calendar";
    job.text_enter_name = "Enter the new calendar name.";
    job.text_nothing_to_import = "No supported events to import.";
    return job;
  }
  // A task as the dialog starts it: wrapped, so it never fails.
  ImportTaskResult settle(daxo::async::Task<daxo::Result<ImportTaskResult>> body, bool with_causes = false) {
    // `value()` relies on the wrapper turning errors into `ImportFailed`. The owner is fixed to
    // "u-1", so a failure is read together with that user's ledger even after another account has
    // signed in.
    return std::move(run(import_task(std::move(body), "u-1", with_causes))).value();
  }
  // Takes the job by value, so a test can run the same job several times. The copies share
  // `cancel_flag` and `progress_counters` through their shared pointers, which is how a test reads
  // the counters after the run.
  ImportTaskResult run_task(ImportRunJob job) { return settle(calendar_import_task(std::move(job))); }
  std::vector<std::string> service_operations() {
    std::vector<std::string> out;
    for (const daxo::standin::ServiceCall& c : standin.calls()) out.push_back(c.operation);
    return out;
  }
  // Reads the stored text directly, so a test sees what was really saved. No entry gives an empty
  // optional; `value()` insists that an existing entry parses.
  std::optional<ImportLedger> stored_ledger() {
    auto text = storage->stored(import_ledger_key("u-1"));
    if (!text) return std::nullopt;
    return std::move(parse_import_ledger(*text)).value();
  }

  daxo::standin::VeltanStandIn veltan;
  daxo::standin::GoogleStandIn google;
};

// A result of another kind gives a marker text instead of an empty one, so a comparison with an
// expected failure shows that the task did not fail at all.
std::string failure_of(const ImportTaskResult& r) {
  const auto* f = std::get_if<ImportFailed>(&r);
  return f ? f->text : std::string("(no failure)");
}

// ----- reading the source -----------------------------------------------------------

TEST_F(ImportTasks, SourceIsReadWholePageByPage) {
  seed_source();
  google.set_page_size(2);
  ec::GoogleAccess access{kAccount, ""};
  auto refreshed = run(ec::google_token_refresh(kAccount));
  ASSERT_TRUE(refreshed.ok()) << message_of(refreshed);
  auto events = run(read_google_source_events(*refreshed, kSource));
  ASSERT_TRUE(events.ok()) << message_of(events);
  ASSERT_EQ(events->size(), 6u);
  // Page order kept, the cancelled occurrence included.
  EXPECT_EQ((*events)[0].text(GoogleEvent::Text::Id), "series");
  EXPECT_EQ((*events)[2].text(GoogleEvent::Text::Status), "cancelled");
  const auto requests = google.requests_to("/calendar/v3/calendars/");
  // Six events in pages of two make three pages, and no page is asked for twice.
  ASSERT_EQ(requests.size(), 3u);
  // The id form-encoded: "@" as %40, the space as "+".
  EXPECT_EQ(requests[0].path, "/calendar/v3/calendars/team+cal%40group.calendar.google.test/events");
  EXPECT_EQ(requests[0].query, "singleEvents=false&showDeleted=true&maxResults=2500");
  EXPECT_EQ(requests[1].query, "singleEvents=false&showDeleted=true&maxResults=2500&pageToken=events-2");
  // Checked on the last request, so the refreshed token is known to go with the later pages and
  // not just the first.
  EXPECT_EQ(requests[2].header_values("Authorization"), std::vector<std::string>{"Bearer " + refreshed->access_token});
}

TEST_F(ImportTasks, SourceReadIgnoresATokenNamedInsideAnEvent) {
  // The next page is fetched while a page is read, with the token guessed
  // from the page's text; an event carrying a member of the same name sends
  // that guess to the first page again. The pages fetched so are dropped:
  // the events are those of one page holding them all, in order.
  google.put_event(kAccount, kSource,
                   {{"id", "decoy"},
                    {"extendedProperties", {{"private", {{"nextPageToken", "events-0"}}}}},
                    {"start", {{"dateTime", "2026-01-10T09:00:00Z"}}},
                    {"end", {{"dateTime", "2026-01-10T10:00:00Z"}}}});
  // Seeded after the decoy, so the decoy comes first in the listing and its false token lies in
  // the first page at every page size.
  seed_source();
  auto refreshed = run(ec::google_token_refresh(kAccount));
  ASSERT_TRUE(refreshed.ok()) << message_of(refreshed);
  auto ids_of = [](const std::vector<GoogleEvent>& events) {
    std::vector<std::string> ids;
    for (const GoogleEvent& e : events) ids.emplace_back(e.text(GoogleEvent::Text::Id));
    return ids;
  };
  // Read before a page size is set, so all seven events arrive together and give the reference
  // order for the paged reads.
  auto whole = run(read_google_source_events(*refreshed, kSource));
  ASSERT_TRUE(whole.ok()) << message_of(whole);
  ASSERT_EQ(whole->size(), 7u);
  for (std::size_t page_size : {1u, 2u, 3u}) {
    google.set_page_size(page_size);
    // The fake keeps its requests for the whole test, so each round counts from here.
    const std::size_t before = google.requests_to("/calendar/v3/calendars/").size();
    auto paged = run(read_google_source_events(*refreshed, kSource));
    ASSERT_TRUE(paged.ok()) << message_of(paged);
    EXPECT_EQ(ids_of(*paged), ids_of(*whole)) << "pages of " << page_size;
    // The first page was fetched twice: once more for the decoy's guess.
    const auto requests = google.requests_to("/calendar/v3/calendars/");
    // Rounds up: seven events take 7 pages of one, 4 pages of two and 3 pages of three.
    const std::size_t pages = (7 + page_size - 1) / page_size;
    // More requests than pages shows that the wrong guess was really fetched and dropped. Without
    // this check the test would also pass if nothing were read ahead, and the decoy would prove
    // nothing.
    EXPECT_GT(requests.size() - before, pages) << "pages of " << page_size;
  }
}

TEST_F(ImportTasks, SourceReadFaults) {
  auto refreshed = run(ec::google_token_refresh(kAccount));
  ASSERT_TRUE(refreshed.ok()) << message_of(refreshed);
  using Fault = daxo::standin::GoogleStandIn::Fault;
  struct Case {
    Fault fault;
    std::string message;
  };
  Fault expired;
  expired.status = 401;
  expired.body = daxo::standin::GoogleStandIn::error_body(401, "authError", "Invalid Credentials");
  Fault garbled;
  garbled.status = 200;
  // The status is 200 but the JSON breaks off after the first item, so the failure has to come
  // from parsing and not from the status.
  garbled.body = R"({"items":[{"id":"a"},)";
  Fault repeated;
  repeated.repeated_token = true;
  Fault endless;
  endless.endless_pages = true;
  const Case cases[] = {
      {expired, "Google Calendar access expired; reconnect this account"},
      {garbled, "Google Calendar returned invalid data"},
      {repeated, "Google repeated an import page token"},
      {endless, "Google repeated or exceeded the events page limit"},
  };
  for (const Case& c : cases) {
    google.set_events_fault(kSource, c.fault);
    const std::size_t before = google.requests_to("/calendar/v3/calendars/").size();
    EXPECT_EQ(message_of(run(read_google_source_events(*refreshed, kSource))), c.message);
    const std::size_t sent = google.requests_to("/calendar/v3/calendars/").size() - before;
    // Endless pages stop at the 129th token: 129 pages read; a repeat at the second page.
    if (c.fault.endless_pages) {
      // An exact count, so reading ahead must not run past the limit: 128 tokens are followed, and
      // the token on page 129 is refused without another request.
      EXPECT_EQ(sent, ec::kMaxPageTokens + 1);
    } else if (c.fault.repeated_token) {
      // The first page's token is followed once; the second page brings the same token, and the
      // read ends there.
      EXPECT_EQ(sent, 2u);
    }
  }
}

// ----- destination loading --------------------------------------------------------

TEST(ImportDestinations, WhichCalendarsMayReceiveAnImport) {
  // Accepted, because the role is trimmed and compared without regard to case: "  OWNER " counts
  // as "owner".
  Row padded_owner = calendar_row("own-2", "  OWNER ");
  // Each refused row breaks a single rule: the role, the exact spelling of "active", the
  // "resource" type, the "external:" prefix or the 16 columns. A rule that stops working therefore
  // lets one recognisable id through.
  const veltan::Rows own{calendar_row("own-1", "owner"),
                         calendar_row("reader", "Reader"),
                         calendar_row("capital-state", "owner", "Active"),
                         calendar_row("room", "owner", "active", "resource"),
                         calendar_row("external:google:calendar:ab", "owner"),
                         calendar_row("narrow", "owner", "active", "user", 15),
                         padded_owner};
  // "own-1" is already listed as an own row and is skipped here. "shared-1" appears twice with
  // different roles, which shows which of the two rows was kept.
  const veltan::Rows shared{calendar_row("own-1", "writer"), calendar_row("shared-1", "writer"),
                            calendar_row("shared-1", "admin"), calendar_row("shared-2", "admin")};
  std::vector<std::string> ids;
  for (const Row& row : import_destinations(own, shared)) ids.push_back(row[0]);
  EXPECT_EQ(ids, (std::vector<std::string>{"own-1", "own-2", "shared-1", "shared-2"}));
  // The shared duplicate kept is the first one.
  EXPECT_EQ(import_destinations({}, shared)[1][15], "writer");
}

TEST_F(ImportTasks, LoadingGathersSourcesDestinationsZoneAndResume) {
  daxo::standin::TempDir home;
  const std::string data = (home.path() / "data").string();
  ec::ExternalCalendarStoreSlot slot = ec::external_calendar_store_slot_new();
  auto store = ec::external_calendar_store_open_with(slot, std::string("u-1"),
                                                      [data](const char* name) -> std::optional<std::string> {
                                                        // Answering for this one variable places the store
                                                        // in the temporary directory, away from the data of
                                                        // whoever runs the test.
                                                        if (std::string_view(name) == "XDG_DATA_HOME") return data;
                                                        return std::nullopt;
                                                      });
  ASSERT_TRUE(store.ok()) << message_of(store);
  veltan.add_calendar(calendar_row(kDestination, "owner"));
  veltan.add_calendar(calendar_row("reader-cal", "reader"));

  auto load = [&] {
    // Causes are included because the zone check at the end expects the message and its cause
    // joined.
    return settle(import_destination_load_task(session_credentials_clone(), *store), true);
  };
  ImportTaskResult first = load();
  const auto* loaded = std::get_if<ImportLoaded>(&first);
  ASSERT_NE(loaded, nullptr) << failure_of(first);
  EXPECT_TRUE(loaded->sources.empty());  // no connected calendar yet: still a success
  // Two calendars were added, and the reader's one is left out for its role.
  ASSERT_EQ(loaded->destinations.size(), 1u);
  EXPECT_EQ(loaded->destinations[0][0], kDestination);
  EXPECT_EQ(qt::time_zone_name(loaded->working_time_zone), "Europe/Berlin");
  EXPECT_FALSE(loaded->resume_available);

  // A saved import: resumable while it has no job or an open one.
  ImportLedger ledger;
  ledger.owner = "u-1";
  for (const auto& [job, resumable] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {std::nullopt, true}, {"open", true}, {"complete", false}, {"cancelled", false}}) {
    // The ledger is reused across the cases, so the job is cleared first; otherwise a case without
    // a job would keep the one before it.
    ledger.job.reset();
    if (job) ledger.job = CalendarImportJob{"imp-1", kDestination, *job, 0, 0, "UTC", "google", "existing"};
    ASSERT_TRUE(import_ledger_write(ledger).ok());
    ImportTaskResult again = load();
    ASSERT_TRUE(std::holds_alternative<ImportLoaded>(again)) << failure_of(again);
    EXPECT_EQ(std::get<ImportLoaded>(again).resume_available, resumable) << job.value_or("no job");
  }

  // An unknown zone name fails the loading, the reader's cause after ": ".
  veltan.set_working_time_zone({"", "Mars/Olympus"});
  EXPECT_EQ(failure_of(load()), "Unknown working time zone: Mars/Olympus");
}

// ----- the run ----------------------------------------------------------------------

TEST_F(ImportTasks, RunStopsForReviewThenImportsTheRest) {
  seed_source();
  ImportRunJob job = run_job();
  ImportTaskResult first = run_task(job);
  const auto* review = std::get_if<ImportNeedsReview>(&first);
  ASSERT_NE(review, nullptr) << failure_of(first);
  ASSERT_EQ(review->excluded.size(), 1u);
  EXPECT_EQ(review->excluded[0].source_id, "backwards");
  EXPECT_EQ(review->accepted, 5u);  // the series, its two overrides and the two good singles
  // The review comes before the first call to the calendar service, so stopping there leaves
  // nothing to undo.
  EXPECT_TRUE(service_operations().empty());

  // "Import rest" with the same exclusions shown goes on and uploads.
  job.shown_review = review->excluded;
  ImportTaskResult second = run_task(job);
  const auto* finished = std::get_if<ImportFinished>(&second);
  ASSERT_NE(finished, nullptr) << failure_of(second);
  EXPECT_EQ(finished->job.status, "complete");
  EXPECT_EQ(finished->job.imported_count, 5u);
  ASSERT_TRUE(finished->calendars.has_value());
  bool listed = false;
  for (const Row& row : finished->calendars->own_calendars) listed = listed || (row.size() > 5 && row[5] == "Imported");
  EXPECT_TRUE(listed);
  {
    // The counters are shared with the import run and guarded by their own lock, so they are read
    // under it.
    std::lock_guard g(job.progress_counters->lock);
    EXPECT_EQ(job.progress_counters->imported, 5u);
    EXPECT_EQ(job.progress_counters->total, 5u);
  }
  const std::optional<ImportLedger> ledger = stored_ledger();
  ASSERT_TRUE(ledger.has_value());
  // "create" follows from the job having no `target`; the workspace below is the one
  // `resolve_workspace` returned.
  EXPECT_EQ(ledger->begin.target_mode, "create");
  EXPECT_EQ(ledger->begin.workspace_uuid, "ws-1");
  EXPECT_EQ(ledger->begin.working_time_zone, "Europe/Berlin");
  EXPECT_EQ(ledger->begin.source_calendar_id, kSource);

  // A source that now excludes something else stops for review again.
  google.put_event(kAccount, kSource, timed("second-bad", "2026-01-10T15:00:00Z", "2026-01-10T14:00:00Z"));
  // The job still carries the list with one exclusion, while the source now yields two. The lists
  // differ, so the earlier consent does not cover the new event.
  ImportTaskResult third = run_task(job);
  ASSERT_TRUE(std::holds_alternative<ImportNeedsReview>(third)) << failure_of(third);
  EXPECT_EQ(std::get<ImportNeedsReview>(third).excluded.size(), 2u);
}

TEST_F(ImportTasks, RunRefusalsAndCancelBeforeUpload) {
  seed_source();
  struct Case {
    std::function<void(ImportRunJob&)> change;
    std::string failure;
  };
  const Case cases[] = {
      {[](ImportRunJob& j) { j.source.reset(); }, "Choose a source calendar"},
      {[](ImportRunJob& j) { j.new_calendar_name = "   "; }, "Enter the new calendar name."},
      {[](ImportRunJob& j) { j.source->kind = ec::ExternalCalendarKind::Device; }, std::string(kDeviceCalendarsOnAndroid)},
      {[](ImportRunJob& j) { j.source->remote_id = "gone@group.calendar.google.test"; },
       std::string(kSourceNoLongerReadable)},
  };
  for (const Case& c : cases) {
    // A fresh job for each case, so one case's change cannot cause the next one's failure.
    ImportRunJob job = run_job();
    c.change(job);
    EXPECT_EQ(failure_of(run_task(std::move(job))), c.failure);
  }

  // Cancel pressed while the source was read: the preparation ends with
  // nothing sent to the calendar service.
  ImportRunJob cancelled = run_job();
  // Set before the run starts, so the outcome does not hang on timing. No review was shown and the
  // source has an exclusion, so this also shows that a cancel takes precedence over the review.
  cancelled.cancel_flag->store(true);
  EXPECT_TRUE(std::holds_alternative<ImportCancelledBeforeUpload>(run_task(std::move(cancelled))));

  // The permit held by another upload: refused after the preparation.
  ImportRunJob second = run_job();
  second.target = calendar_row(kDestination, "owner");
  second.new_calendar_name.clear();  // an existing target needs no name
  second.shown_review = std::vector<ExcludedEvent>{};
  // Fetches the current exclusions while the permit is still free. Without the matching list, the
  // next run would stop for review and never get to the permit.
  auto first_review = std::get<ImportNeedsReview>(run_task(run_job()));
  second.shown_review = first_review.excluded;
  ASSERT_TRUE(import_permit_try_take());
  EXPECT_EQ(failure_of(run_task(second)), kImportAlreadyRunning);
  // The permit is not tied to this fixture, so leaving it taken would make later imports in the
  // same process fail.
  import_permit_release();
  // Covers all the runs above: the refusals, the cancel, the review and the run without a permit.
  EXPECT_TRUE(service_operations().empty());
}

TEST_F(ImportTasks, FailuresReportTheLedgerAsItStands) {
  // Nothing is stored yet, so the error is reported with `None`.
  EXPECT_EQ(std::get<ImportFailed>(import_task_outcome(daxo::make_error_owned("boom"), "u-1")).ledger,
            FailureLedger::None);
  ImportLedger ledger;
  ledger.owner = "u-1";
  ASSERT_TRUE(import_ledger_write(ledger).ok());
  EXPECT_EQ(std::get<ImportFailed>(import_task_outcome(daxo::make_error_owned("boom"), "u-1")).ledger,
            FailureLedger::Unfinished);
  ledger.job = CalendarImportJob{"imp-1", kDestination, "complete", 1, 3, "UTC", "google", "existing"};
  ASSERT_TRUE(import_ledger_write(ledger).ok());
  EXPECT_EQ(std::get<ImportFailed>(import_task_outcome(daxo::make_error_owned("boom"), "u-1")).ledger,
            FailureLedger::Closed);
  // A ledger that cannot be parsed must not hide the error being reported: the original text
  // stays, and the ledger counts as `None`.
  storage->put(import_ledger_key("u-1"), "{not json");
  const ImportFailed unreadable = std::get<ImportFailed>(
      import_task_outcome(daxo::make_error_with_context("outer", daxo::make_error_owned("inner")), "u-1", true));
  EXPECT_EQ(unreadable.ledger, FailureLedger::None);
  EXPECT_EQ(unreadable.text, "outer: inner");
}

// ----- cancel -----------------------------------------------------------------------

TEST_F(ImportTasks, CancelTaskSendsTheSavedBeginAgainAndCancelsIt) {
  // Cloned once at the start, so the last cancel still carries the session of "u-1" after "u-2"
  // has signed in.
  const zrcore::SessionCredentials opened_for = session_credentials_clone();
  auto cancel = [&] { return settle(calendar_import_cancel_task(opened_for)); };
  EXPECT_EQ(failure_of(cancel()), kNoUnfinishedImport);

  veltan.add_calendar(calendar_row(kDestination, "owner"));
  ImportLedger ledger;
  ledger.owner = "u-1";
  // An existing target: the destination id is given and the name stays empty.
  ledger.begin = {ids::uuid_text(*ids::new_uuid_v4()), "google", "ws-1", "existing", kDestination, "", "#6195D2",
                  kSource, "Europe/Berlin"};
  ledger.finish_request_uuid = ids::uuid_text(*ids::new_uuid_v4());
  ledger.cancel_request_uuid = ids::uuid_text(*ids::new_uuid_v4());
  // Saved without a job, as if the answer to the begin request had never been stored. The cancel
  // task therefore has to send the begin again before it can cancel.
  ASSERT_TRUE(import_ledger_write(ledger).ok());

  ASSERT_TRUE(import_permit_try_take());
  // The ledger is resumable here, so it is the held permit alone that turns the cancel away.
  EXPECT_EQ(failure_of(cancel()), kWaitForImportOperation);
  import_permit_release();

  ImportTaskResult done = cancel();
  const auto* finished = std::get_if<ImportFinished>(&done);
  ASSERT_NE(finished, nullptr) << failure_of(done);
  EXPECT_EQ(finished->job.status, "cancelled");
  // The full list in order: the begin comes before the cancel, then the calendars are read again
  // for the result. The two refused attempts above left no call behind.
  EXPECT_EQ(service_operations(),
            (std::vector<std::string>{"VAPI_BeginCalendarImport", "VAPI_CancelCalendarImport", "VAPI_ListCalendars",
                                      "VAPI_ListSharedCalendars", "VAPI_GetWorkingTimeZone"}));
  const std::optional<ImportLedger> after = stored_ledger();
  ASSERT_TRUE(after && after->job);
  EXPECT_TRUE(after->cancel_requested);
  EXPECT_EQ(after->job->status, "cancelled");

  // Another account signed in: refused, nothing changed.
  sign_in("u-2", "tok-2");
  EXPECT_EQ(failure_of(cancel()), kAccountChangedMessage);
}

}  // namespace
}  // namespace daxo_app_shared::calendar_import
