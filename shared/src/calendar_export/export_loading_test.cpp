// Loading an export's events: the unified listing on the calendar service
// stand-in (pages, cursors, projection, window order) and the Google side
// with recording calls (one refresh per account, device calendars, order).

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "calendar_export/export_loading.hpp"
#include "calendar_export/export_task.hpp"
#include "core/veltan/mutation_journal/tests/veltan_test_session.hpp"
#include "quorrel_async/runtime.hpp"
#include "quorrel_async/sync.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::calendar_export {
namespace {

namespace qt = daxo::quorrel_time;
namespace ec = external_calendars;
namespace ns = daxo::quorrel_app::native_services;
using daxo::async::Task;

// For dates that exist: the result is dereferenced without a check.
ExportDay day(int y, unsigned m, unsigned d) { return *qt::days_from_civil(y, m, d); }
// UTC midnight of a day plus whole hours, in milliseconds since 1970; day numbers count from
// another origin, hence the subtraction.
std::int64_t ms_of(ExportDay d, int hour = 0) { return (d - qt::kUnixEpochDay) * qt::kMsPerDay + hour * 3600'000LL; }
std::uint16_t zone(const char* name) { return qt::time_zone_index(qt::find_time_zone(name)); }

// Waits on the test's own thread until the task has finished on the shared runtime, so the checks
// that follow see the final state.
template <class T>
T run(Task<T> task) {
  return daxo::async::block_on(*ns::native_runtime(), std::move(task));
}

// The bounds are the plain UTC midnights of the given days, the end exclusive, without the extra
// day that export_load_windows adds on each side.
ExportLoadWindow window_of(std::vector<std::string> ids, ExportDay first, ExportDay end) {
  return {std::make_shared<const std::vector<std::string>>(std::move(ids)), ms_of(first), ms_of(end)};
}

class ExportServiceLoad : public veltan::testing::VeltanSession {
 protected:
  void SetUp() override {
    VeltanSession::SetUp();
    for (const char* id : {"c1", "c2"}) {
      std::vector<std::string> row(20);
      row[0] = id;
      row[15] = "owner";
      veltan.add_calendar(row);
    }
  }
  // Adds an event of one hour.
  void add(const std::string& id, const std::string& calendar, std::int64_t start_ms, const std::string& title) {
    veltan.add_event(daxo::standin::VeltanStandIn::timed_event_row(id, calendar, title, start_ms, start_ms + 3600'000));
  }
  ExportLoadInput input(std::vector<ExportLoadWindow> windows) {
    ExportLoadInput in;
    // Only has to be non-empty; the ids sent to the service come from the windows.
    in.service_calendar_ids = {"c1", "c2"};
    in.windows = std::move(windows);
    in.from_date = day(2026, 3, 1);
    in.end_date = day(2026, 5, 1);
    in.time_zone = zone("Europe/Berlin");
    in.calls = export_load_calls_for(session_credentials_clone());
    return in;
  }
};

// Goes through one fixture in stages: paging and order first, then the projection word, then no
// calendars at all, and last a refused calendar. The stages build on the same events, and the
// forbidden calendar comes last because it makes later listings fail.
TEST_F(ExportServiceLoad, WindowsPagesAndTheirFailures) {
  // 650 events in March (three pages of 300), two in April; one of another
  // calendar not asked for.
  for (int i = 0; i < 650; ++i)
    add("m" + std::to_string(1000 + i), i % 2 ? "c1" : "c2", ms_of(day(2026, 3, 2)) + i * 60'000LL, "March");
  // Added before a2 although it starts a week later. The expected order a2, a1 can therefore come
  // neither from the order of adding nor from the ids.
  add("a1", "c1", ms_of(day(2026, 4, 10), 9), "April one");
  add("a2", "c2", ms_of(day(2026, 4, 3), 9), "April two");
  // The blank id sits between the two real ones to show that it is dropped without disturbing its
  // neighbours.
  const std::vector<ExportLoadWindow> windows{window_of({"c1", "  ", "c2"}, day(2026, 3, 1), day(2026, 4, 1)),
                                              window_of({"c1", "  ", "c2"}, day(2026, 4, 1), day(2026, 5, 1))};
  auto loaded = run(export_load_events(input(windows)));
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  const auto& events = loaded.value().service;
  ASSERT_EQ(events.size(), 652u);
  // The numbering starts at 1000, so ids sort as text in the same order as their start times, and
  // index 649 must be the last of March's 650.
  EXPECT_EQ(events.front().id, "m1000");
  EXPECT_EQ(events[649].id, "m1649");
  EXPECT_EQ(events[650].id, "a2") << "window order, then the service's order";
  EXPECT_EQ(events[651].id, "a1");
  // April is summer time in Berlin, so the offset is two hours and not the one hour of winter.
  EXPECT_EQ(events[650].start, (ExportDateTime{day(2026, 4, 3), 11 * 3600, 0})) << "09:00 UTC is 11:00 in Berlin";
  // The two windows run side by side: March's pages in order among them.
  std::vector<std::vector<std::string>> march;
  // The calls of the two windows may be recorded in any mixture, so March's are picked out by
  // their first text, the window's start.
  for (const auto& call : standin.calls_of("VAPI_ListEventsUnified")) {
    EXPECT_EQ(call.request->p4, (std::vector<std::vector<std::string>>{{"c1"}, {"c2"}})) << "the blank id is left out";
    if (call.request->p3[0] == std::to_string(ms_of(day(2026, 3, 1)))) march.push_back(call.request->p3);
  }
  // 650 events at 300 a page make 300 + 300 + 50, and the two of April fit one page.
  EXPECT_EQ(standin.calls_of("VAPI_ListEventsUnified").size(), 4u) << "three pages of March, one of April";
  ASSERT_EQ(march.size(), 3u);
  // The first request has no cursor yet: its last two texts are empty.
  EXPECT_EQ(march[0], (std::vector<std::string>{std::to_string(ms_of(day(2026, 3, 1))),
                                                std::to_string(ms_of(day(2026, 4, 1))), "300", "", ""}));
  EXPECT_FALSE(march[1][3].empty()) << "the next page carries the cursor";
  // A cursor that moves on shows that page three was not asked for with page two's position.
  EXPECT_NE(march[1][3], march[2][3]);

  // The projection word of the service: anything but "current" (any case)
  // fails the window after its first page.
  for (const char* projection : {"Pending", "CURRENT"}) {
    // Set for one of the two calendars, which is enough to fail the window that holds both.
    veltan.set_projection("c1", projection);
    const std::size_t before = standin.calls_of("VAPI_ListEventsUnified").size();
    // March's window alone: it has three pages, so stopping after the first shows in the number of
    // calls.
    auto result = run(export_load_events(input({windows[0]})));
    if (std::string(projection) == "CURRENT") {
      EXPECT_TRUE(result.ok());
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_NE(result.error().to_string().find("Veltan event projection is pending"), std::string::npos);
      EXPECT_EQ(standin.calls_of("VAPI_ListEventsUnified").size(), before + 1) << "no further page asked";
    }
  }
  // Without service calendars nothing is asked.
  const std::size_t before = standin.calls_of("VAPI_ListEventsUnified").size();
  ExportLoadInput none = input(windows);
  // The windows stay in place, so it is the empty list of ids alone that keeps the load from
  // asking.
  none.service_calendar_ids.clear();
  auto empty = run(export_load_events(std::move(none)));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().service.empty());
  EXPECT_EQ(standin.calls_of("VAPI_ListEventsUnified").size(), before);

  // A calendar the account may no longer read: the service refuses the
  // listing, and the export fails with its message instead of leaving the
  // calendar's events out unseen.
  veltan.forbid_calendar("c2");
  // The window also asks for c1, which may still be read; even so the load answers an error and
  // not a partial list.
  auto refused = run(export_load_events(input({windows[0]})));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().to_string().find("You do not have permission to do that."), std::string::npos)
      << refused.error().to_string();
}

// Recording calls: a unified listing answered from a table, Google refreshes
// counted per account, listings per remote calendar.
struct FakeServices {
  // Guards the refresh counts, which the token call changes from the runtime's threads.
  std::mutex lock;
  std::map<std::string, int> refreshes;
  std::map<std::string, std::vector<ec::ExternalEvent>> google;
  // Remote calendars whose listing answers an error.
  std::set<std::string> failing_remote;
  // Window 1's listing waits on `gate_wait` until window 2's opens it.
  std::shared_ptr<daxo::async::OneshotSender<int>> gate_open;
  // Good for one wait, since waiting moves the receiver out.
  std::shared_ptr<daxo::async::OneshotReceiver<int>> gate_wait;
  std::atomic<int> window_two_done{0};

  // The calls hold a pointer to this object, so it has to outlive each load that uses them.
  ExportLoadCalls calls() {
    ExportLoadCalls c;
    c.list_unified = [this](std::vector<std::string> p3, std::vector<RObj::Row>) -> Task<daxo::Result<RObj>> {
      // Window 1 (its start is the earlier) waits until window 2 answered.
      const bool first = p3[0] == std::to_string(ms_of(day(2026, 3, 1)));
      // Works only because two windows may be in flight: with one at a time, the first would hold
      // the sole permit while waiting for a second that could not start.
      if (first && gate_wait) (void)co_await std::move(*gate_wait);
      RObj reply;
      reply.req = "VAPI_ListEventsUnified";
      reply.p1 = "Success";
      // The second text "0" makes this the last page.
      reply.p3 = {"", "0"};
      // Wide enough for the two date columns, but they stay empty, so the row is read by its
      // instants in columns 9 and 10.
      std::vector<std::string> row(36);
      row[0] = first ? "w1" : "w2";
      row[1] = "c1";
      row[9] = p3[0];
      row[10] = p3[0];
      reply.p4.push_back(row);
      // Sent once the second window's reply is complete, which lets the first one go on.
      if (!first && gate_open) gate_open->send(1);
      co_return reply;
    };
    c.token_refresh = [this](std::string account) -> Task<daxo::Result<ec::GoogleAccess>> {
      {
        std::lock_guard g(lock);
        ++refreshes[account];
      }
      ec::GoogleAccess a;
      a.account = account;
      a.access_token = "t";
      co_return a;
    };
    c.list_google_events = [this](ec::GoogleAccess, std::string remote, ec::UtcInstant,
                                  ec::UtcInstant) -> Task<daxo::Result<std::vector<ec::ExternalEvent>>> {
      // The message names the calendar, so a test can tell which listing's failure was reported.
      if (failing_remote.contains(remote)) co_return daxo::make_error_owned("listing of " + remote + " failed");
      co_return google[remote];
    };
    return c;
  }
};

// Pages as a table: each call answers the next reply of `pages` (the last
// one again when they run out).
ExportLoadCalls paged_calls(std::shared_ptr<std::vector<std::vector<std::string>>> pages,
                            std::shared_ptr<std::atomic<std::size_t>> count) {
  // The Google calls stay empty; that is enough for inputs without external calendars, where they
  // are not called.
  ExportLoadCalls c;
  c.list_unified = [pages, count](std::vector<std::string>, std::vector<RObj::Row>) -> Task<daxo::Result<RObj>> {
    // Counts the calls and picks the reply in one step; the tests read the same counter
    // afterwards.
    const std::size_t i = count->fetch_add(1);
    // Through a blocking thread and back, as a real request goes: a reply
    // that never suspends would nest ten thousand pages on one stack in a
    // build without tail calls.
    auto hop = [] { return 0; };
    (void)co_await daxo::async::spawn_blocking(std::move(hop));
    RObj reply;
    reply.req = "VAPI_ListEventsUnified";
    reply.p1 = "Success";
    reply.p3 = (*pages)[std::min(i, pages->size() - 1)];
    // A page marked "endless" gets a new cursor at each call: "o0", "o1" and so on. The check for
    // repeats then never fires, and only the page limit ends the load.
    if (reply.p3.size() > 4 && reply.p3[4] == "endless") reply.p3[2] = "o" + std::to_string(i);
    co_return reply;
  };
  return c;
}

// Feeds replies of chosen shape to one window and checks both the error and the number of requests
// made before it. The executor is installed by hand here, because a plain test has no fixture to
// do it.
TEST(ExportServicePaging, CursorsShortRepliesAndEndlessPages) {
  auto bundle = std::make_shared<ns::NativeServices>();
  bundle->executor = ns::make_native_executor(ns::native_runtime());
  install_native_services(std::move(bundle));
  struct Case {
    // The third text array of replies is served in order, the last one repeated; each inner list
    // is the p3 of one page.
    std::vector<std::vector<std::string>> pages;
    const char* error;
    // The requests expected until the load ends, the failing page included.
    std::size_t calls;
  };
  // In the first row only half the cursor is filled. In the second the third page brings back (a,
  // b). In the third both cursor texts are missing and read as empty. The fourth has no second
  // text, so no further page is announced. The fifth runs until the page count reaches the limit,
  // and that page is still requested.
  const Case cases[] = {
      {{{"", "1", "a", ""}}, "ListEventsUnified returned has_more=1 with empty cursor", 1},
      {{{"", "1", "a", "b"}, {"", "1", "c", "d"}, {"", "1", "a", "b"}}, "ListEventsUnified repeated a page cursor", 3},
      {{{"", "1"}}, "ListEventsUnified returned has_more=1 with empty cursor", 1},
      {{{""}}, "", 1},  // fewer than two texts: the last page
      {{{"", "1", "x", "y", "endless"}}, "Veltan returned too many pages; retry", veltan::kVeltanPageLimit},
  };
  for (const Case& c : cases) {
    auto pages = std::make_shared<std::vector<std::vector<std::string>>>(c.pages);
    // A new counter for each case, so that replies start again at the first.
    auto count = std::make_shared<std::atomic<std::size_t>>(0);
    ExportLoadInput in;
    in.service_calendar_ids = {"c1"};
    in.windows = {window_of({"c1"}, day(2026, 3, 1), day(2026, 4, 1))};
    in.calls = paged_calls(pages, count);
    auto result = run(export_load_events(std::move(in)));
    // Catches a load that gives the right error but asks one page too many or too few.
    EXPECT_EQ(count->load(), c.calls) << c.error;
    // An empty error text marks the case that must succeed.
    if (*c.error == 0) {
      EXPECT_TRUE(result.ok());
    } else {
      ASSERT_FALSE(result.ok()) << c.error;
      EXPECT_EQ(result.error().to_string(), c.error);
    }
  }
  // The same cursor in two windows is no repeat.
  auto pages = std::make_shared<std::vector<std::vector<std::string>>>(
      std::vector<std::vector<std::string>>{{"", "1", "a", "b"}, {"", "0"}, {"", "1", "a", "b"}, {"", "0"}});
  // Shared by both loads below: the first takes replies one and two, the second three and four.
  // Both meet the cursor (a, b), and both must succeed, since the set of seen cursors starts empty
  // for each.
  auto count = std::make_shared<std::atomic<std::size_t>>(0);
  ExportLoadInput in;
  in.service_calendar_ids = {"c1"};
  in.windows = {window_of({"c1"}, day(2026, 3, 1), day(2026, 4, 1))};
  in.calls = paged_calls(pages, count);
  // The input is passed as a copy, so the second load can use it again.
  EXPECT_TRUE(run(export_load_events(in)).ok());
  EXPECT_TRUE(run(export_load_events(in)).ok());
  // Takes the services out again, so they do not reach into later tests.
  clear_native_services();
}

// Builds the same prefixed id for both kinds; the loader tells them apart by the kind alone.
ec::ExternalCalendar google_calendar(std::string remote, std::string account,
                                     ec::ExternalCalendarKind kind = ec::ExternalCalendarKind::Google) {
  ec::ExternalCalendar c;
  c.id = "external:google:" + remote;
  c.kind = kind;
  c.account = std::move(account);
  c.remote_id = std::move(remote);
  return c;
}

class ExportLoadOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bundle = std::make_shared<ns::NativeServices>();
    bundle->executor = ns::make_native_executor(ns::native_runtime());
    install_native_services(std::move(bundle));
  }
  // GoogleTest runs this even after a failed ASSERT, so the services are removed in that case as
  // well.
  void TearDown() override { clear_native_services(); }
};

// Checks that results follow the list and not the time of arrival, that accounts are refreshed
// once, and which error wins when a listing fails beside a device calendar.
TEST_F(ExportLoadOrder, WindowOrderOneRefreshPerAccountAndDeviceCalendars) {
  FakeServices fake;
  // The gate between the two windows: the second one's reply opens it for the first.
  auto [sender, receiver] = daxo::async::oneshot<int>();
  fake.gate_open = std::make_shared<daxo::async::OneshotSender<int>>(std::move(sender));
  fake.gate_wait = std::make_shared<daxo::async::OneshotReceiver<int>>(std::move(receiver));
  ec::ExternalEvent all_day;
  all_day.id = "external:g:1";
  all_day.calendar_id = "external:google:cal-a";
  all_day.title = "Holiday";
  all_day.time = ec::AllDayTime{day(2025, 3, 10), day(2025, 3, 11)};
  // Copies title and calendar, then changes the id and the kind of time, so the two events differ
  // only where it matters.
  ec::ExternalEvent timed = all_day;
  timed.id = "external:g:2";
  // 23:00 plus 30 minutes. The end keeps its default and is not checked.
  timed.time = ec::TimedTime{ec::UtcInstant::of_ms(ms_of(day(2025, 3, 10), 23) + 30 * 60'000), {}, ""};
  fake.google["cal-a"] = {all_day};
  fake.google["cal-b"] = {timed};

  ExportLoadInput in;
  in.service_calendar_ids = {"c1"};
  in.windows = {window_of({"c1"}, day(2026, 3, 1), day(2026, 4, 1)), window_of({"c1"}, day(2026, 4, 1), day(2026, 5, 1))};
  in.from_date = day(2025, 3, 1);
  in.end_date = day(2025, 4, 1);
  in.time_zone = zone("Africa/Johannesburg");  // UTC+02:00
  in.external_calendars = {google_calendar("cal-a", "ann@example.com"), google_calendar("cal-b", "ann@example.com")};
  in.calls = fake.calls();
  // Copied before the input is moved into the first load; the second half of the test changes this
  // copy.
  ExportLoadInput again = in;
  auto loaded = run(export_load_events(std::move(in)));
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  ASSERT_EQ(loaded.value().service.size(), 2u);
  EXPECT_EQ(loaded.value().service[0].id, "w1") << "window 2 answered first, window 1 still comes first";
  EXPECT_EQ(fake.refreshes["ann@example.com"], 1) << "two calendars of one account: one refresh";
  const auto& google = loaded.value().google;
  ASSERT_EQ(google.size(), 2u);
  EXPECT_TRUE(google[0].dates_only);
  EXPECT_TRUE(google[0].all_day);
  EXPECT_EQ(google[0].start, (ExportDateTime{day(2025, 3, 10), 0, 0}));
  // The end date stays the exclusive one, so a holiday of one day ends on the next.
  EXPECT_EQ(google[0].end, (ExportDateTime{day(2025, 3, 11), 0, 0}));
  EXPECT_FALSE(google[1].dates_only);
  EXPECT_EQ(google[1].start, (ExportDateTime{day(2025, 3, 11), 5400, 0})) << "23:30 UTC is 01:30 the next day";

  // A device calendar: the listings first (a failing one is reported), then
  // the device message in the export's language.
  again.windows.clear();
  // With no service calendars left, an error below can only come from the Google side.
  again.service_calendar_ids.clear();
  // It has no account, which does no harm: device calendars are skipped when tokens are fetched.
  again.external_calendars.push_back(google_calendar("phone", "", ec::ExternalCalendarKind::Device));
  again.language = AppLanguage::De;
  fake.gate_open.reset();
  fake.gate_wait.reset();
  // Now two errors are possible, the failed listing and the device message, and the listing's must
  // win.
  fake.failing_remote = {"cal-b"};
  auto failing = run(export_load_events(again));
  ASSERT_FALSE(failing.ok());
  EXPECT_EQ(failing.error().to_string(), "listing of cal-b failed");
  fake.failing_remote.clear();
  auto device = run(export_load_events(again));
  ASSERT_FALSE(device.ok());
  // The expected text is looked up by the same key, so the check is on the language and does not
  // depend on the wording.
  EXPECT_EQ(device.error().to_string(), translate(AppLanguage::De, TextId{17, 22}));
}

// ----- the run -------------------------------------------------------------

ExportOptions range(ExportDay first, ExportDay last) {
  // Both days are included in the range.
  ExportOptions o;
  o.first_day = first;
  o.last_day = last;
  o.time_zone = zone("UTC");
  return o;
}

// Covers the steps before any loading: the checks on a request, the split into windows and chunks,
// the choice of service calendars and the file name.
TEST(ExportRun, ChecksWindowsAndChunks) {
  struct Check {
    ExportDay first, last;
    std::size_t calendars;
    const char* error;
  };
  // 2024 is a leap year, so its first to last day is exactly 366 days; so is 2023-01-01 to
  // 2024-01-01, and one day more is refused. The rows around 1999 and 2100 are short, so only the
  // years can be at fault. The reversed row also lies outside the supported years, yet the order
  // of the dates is what gets reported.
  const Check checks[] = {
      {day(2024, 1, 1), day(2024, 12, 31), 1, ""},
      {day(2023, 1, 1), day(2024, 1, 1), 1, ""},
      {day(2023, 1, 1), day(2024, 1, 2), 1, "Export up to 366 days at a time."},
      {day(2099, 12, 1), day(2100, 1, 1), 1, "Choose dates between 2000 and 2099."},
      {day(1999, 12, 31), day(2000, 1, 3), 1, "Choose dates between 2000 and 2099."},
      {day(2101, 1, 1), day(1999, 1, 1), 1, "End date must be on or after start date."},
      {day(2026, 3, 1), day(2026, 3, 1), 0, "Tick at least one calendar before exporting."},
  };
  for (const Check& c : checks) {
    // Success is turned into an empty text, so one comparison serves both outcomes.
    const auto status = check_export_request(range(c.first, c.last), c.calendars);
    EXPECT_EQ(status.ok() ? std::string() : status.error().to_string(), c.error);
  }

  // 62 days: two windows of 31; 63: three, the last of one day; each window
  // widened by a day on either side.
  std::vector<std::string> ids;
  for (int i = 0; i < 450; ++i) ids.push_back("cal-" + std::to_string(i));
  const ExportDay first = day(2026, 1, 1);
  // Adding 61 makes 62 days, as the last day counts.
  auto two = export_load_windows(range(first, first + 61), {"a"});
  ASSERT_TRUE(two.ok());
  ASSERT_EQ(two.value().size(), 2u);
  EXPECT_EQ(two.value()[0].start_ms, ms_of(first) - 86'400'000);
  // The first window ends a day after the second one's own days begin, so neighbouring windows
  // overlap and an event near the border may be loaded twice.
  EXPECT_EQ(two.value()[0].end_ms, ms_of(first + 31) + 86'400'000);
  EXPECT_EQ(two.value()[1].end_ms, ms_of(first + 62) + 86'400'000);
  // Day 63 needs a window of its own, which starts one day before it.
  auto three = export_load_windows(range(first, first + 62), {"a"});
  ASSERT_EQ(three.value().size(), 3u);
  EXPECT_EQ(three.value()[2].start_ms, ms_of(first + 62) - 86'400'000);
  // 450 calendars: chunks of 200, 200 and 50, window 1's first; shared lists.
  auto chunked = export_load_windows(range(first, first + 40), ids);
  // 41 days make two windows, and three chunks for each make six items: 0 to 2 for the first
  // window, 3 to 5 for the second.
  ASSERT_EQ(chunked.value().size(), 6u);
  EXPECT_EQ(chunked.value()[0].calendar_ids->size(), 200u);
  EXPECT_EQ(chunked.value()[2].calendar_ids->size(), 50u);
  EXPECT_EQ(chunked.value()[2].start_ms, chunked.value()[0].start_ms);
  // Compares the pointers, so the second window must share the first one's list and not hold an
  // equal copy.
  EXPECT_EQ(chunked.value()[3].calendar_ids, chunked.value()[0].calendar_ids);
  EXPECT_EQ(chunked.value()[3].calendar_ids->front(), "cal-0");
  // The bounds stay within the supported dates.
  auto edge = export_load_windows(range(day(2000, 1, 1), day(2000, 1, 5)), {"a"});
  // The value is 946'684'800'000, midnight UTC on 2000-01-01. The extra day before it would fall
  // in 1999, so the start is held at the first supported date.
  EXPECT_EQ(edge.value()[0].start_ms, 946'771'200'000 - 86'400'000);
  // Only connected calendars: no window at all.
  EXPECT_TRUE(export_load_windows(range(first, first + 61), {}).value().empty());
  // "externa" resembles the prefix of connected calendars but lacks its end, so it must count as a
  // service calendar.
  EXPECT_EQ(export_service_calendar_ids({{"external:google:x", "", ""}, {"work", "", ""}, {"externa", "", ""}}),
            (std::vector<std::string>{"work", "externa"}));
  EXPECT_EQ(export_file_name(day(2026, 3, 1), day(2026, 3, 31)), "Tovra-2026-03-01-2026-03-31.pdf");
}

// Sets only what these tests compare; the title, the location and the instants keep their
// defaults.
ExportEvent at(std::string id, std::string calendar, ExportDateTime start, ExportDateTime end, bool all_day = false) {
  ExportEvent e;
  e.id = std::move(id);
  e.calendar_id = std::move(calendar);
  e.start = start;
  e.end = end;
  e.all_day = all_day;
  return e;
}

// Checks which events are kept, how they are sorted and where the limit on their number lies.
TEST(ExportRun, TheEventsThatBelongInTheDocument) {
  const ExportDay from = day(2026, 3, 10), through = day(2026, 3, 12);
  const std::vector<ExportCalendar> ticked{{"c1", "", ""}, {"external:google:g", "", ""}};
  // An event that ends at 00:00 of the first day is out, one that ends a millisecond later is in.
  // One that begins at 00:00 after the last day is out, as is one from a calendar not ticked. Of
  // two with the same id, the one that comes first in the list stays.
  std::vector<ExportEvent> merged{
      at("ends-at-from", "c1", {from - 1, 3600, 0}, {from, 0, 0}),
      at("ends-just-after", "c1", {from - 1, 3600, 0}, {from, 0, 1'000'000}),
      at("after-through", "c1", {through + 1, 0, 0}, {through + 1, 60, 0}),
      at("not-ticked", "c9", {from, 3600, 0}, {from, 7200, 0}),
      at("dup", "c1", {from, 3600, 0}, {from, 7200, 0}),
      at("dup", "c1", {from + 1, 3600, 0}, {from + 1, 7200, 0}),
      at("b", "external:google:g", {from, 3600, 0}, {from, 7200, 0}),
      at("z-all-day", "c1", {from, 3600, 0}, {from + 1, 0, 0}, true),
  };
  auto kept = select_export_events(merged, ticked, range(from, through));
  ASSERT_TRUE(kept.ok());
  std::string order;
  for (const auto& e : kept.value()) order += e.id + "@" + std::to_string(e.start.day - from) + " ";
  // Sorted by day, and within a day the all-day event leads. "b" and "dup" start together, so the
  // id decides, although "dup" came first in the input. The number is the start day counted from
  // the first day, here -1 for the event that began the evening before.
  EXPECT_EQ(order, "ends-just-after@-1 z-all-day@0 b@0 dup@0 ");

  std::vector<ExportEvent> many(kExportEventLimit, at("", "c1", {from, 0, 0}, {from, 60, 0}));
  // The ids must differ: equal ones would be dropped as duplicates, and the list would never reach
  // the limit.
  for (std::size_t i = 0; i < many.size(); ++i) many[i].id = std::to_string(i);
  EXPECT_TRUE(select_export_events(many, ticked, range(from, through)).ok());
  // The limit itself is allowed; this one goes past it.
  many.push_back(at("one-more", "c1", {from, 0, 0}, {from, 60, 0}));
  auto over = select_export_events(many, ticked, range(from, through));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().to_string(), "Too many events for one PDF; choose a shorter date range.");
}

TEST_F(ExportLoadOrder, ARunSavesCancelsOrStopsOnAnAccountChange) {
  FakeServices fake;
  auto request = [&] {
    // Builds a new request for each run, as every run moves its request away.
    ExportRequest r;
    // The account the run belongs to; it is compared with the current account before saving.
    r.session.user_uuid = "u-1";
    r.calendars = {{"c1", "Work", "#4a90d9"}};
    r.file_name = export_file_name(day(2026, 3, 1), day(2026, 3, 31));
    r.options = range(day(2026, 3, 1), day(2026, 3, 31));
    r.calls = fake.calls();
    r.footer = "Generated by tovra.cal.";
    return r;
  };
  struct Save {
    std::mutex lock;
    std::vector<std::string> names;
    std::size_t bytes = 0;
    std::vector<std::string> statuses;
  };
  // Shared ownership, so the callbacks can hold the record for as long as the task needs them.
  auto seen = std::make_shared<Save>();
  namespace fc = daxo::quorrel_file_chooser;
  // Makes a save call that notes what it was given and then gives a fixed answer: saved, cancelled
  // or an error.
  auto saving = [seen](fc::SaveOutcome answer) {
    return [seen, answer](std::string name, std::string_view mime, std::vector<std::uint8_t> bytes) {
      std::lock_guard g(seen->lock);
      EXPECT_EQ(mime, "application/pdf");
      seen->names.push_back(name);
      seen->bytes = bytes.size();
      return answer;
    };
  };

  ExportRequest saved = request();
  saved.save = saving(fc::Saved{"/tmp/elsewhere.pdf"});
  saved.current_account = [] { return std::optional<std::string>("u-1"); };
  saved.set_status = [seen](std::string text) {
    std::lock_guard g(seen->lock);
    seen->statuses.push_back(text);
  };
  auto done = run(export_run_task(std::move(saved)));
  ASSERT_TRUE(done.ok()) << done.error().to_string();
  // The answer is a full path, and only its last part is reported.
  EXPECT_EQ(done.value().file_name, "elsewhere.pdf") << "the name chosen in the save dialog, not the suggested one";
  EXPECT_EQ(seen->names, std::vector<std::string>{"Tovra-2026-03-01-2026-03-31.pdf"}) << "suggested";
  // A rough lower bound, enough to show that a document was rendered and handed over.
  EXPECT_GT(seen->bytes, 1000u);
  EXPECT_EQ(seen->statuses, std::vector<std::string>{"Choose where to save the PDF…"});

  // This request and the later ones leave the status callback unset, so the run has to manage
  // without it.
  ExportRequest cancelled = request();
  cancelled.save = saving(fc::Cancelled{});
  cancelled.current_account = [] { return std::optional<std::string>("u-1"); };
  auto none = run(export_run_task(std::move(cancelled)));
  ASSERT_TRUE(none.ok());
  // A closed dialog is a success without a file name, which tells it apart from both a saved file
  // and an error.
  EXPECT_FALSE(none.value().file_name.has_value());

  ExportRequest failed = request();
  failed.save = saving(daxo::make_error_static("disk full"));
  failed.current_account = [] { return std::optional<std::string>("u-1"); };
  auto write_failed = run(export_run_task(std::move(failed)));
  ASSERT_FALSE(write_failed.ok());
  // The error from saving comes through with its text unchanged.
  EXPECT_EQ(write_failed.error().to_string(), "disk full");

  // Another account (or none) after rendering: no save dialog.
  for (std::optional<std::string> account : {std::optional<std::string>("u-2"), std::optional<std::string>()}) {
    ExportRequest switched = request();
    switched.save = saving(fc::Saved{"/tmp/x.pdf"});
    switched.current_account = [account] { return account; };
    // The record is shared with the earlier runs and already holds names, so the check compares
    // the count before and after.
    const std::size_t before = seen->names.size();
    auto stopped = run(export_run_task(std::move(switched)));
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().to_string(), "Account changed; export cancelled.");
    EXPECT_EQ(seen->names.size(), before);
  }
}

}  // namespace
}  // namespace daxo_app_shared::calendar_export
