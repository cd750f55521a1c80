// The reminders page with its real service: the listing's checks on whole
// replies, the date texts against GNU date, the row tiles on a real calendar
// store, and the page's cycle in a real shell view loading pages from the
// calendar service stand-in over loopback.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/veltan/mutation_journal/tests/veltan_test_session.hpp"
#include "host/app/page_states.hpp"
#include "host/shell/page_refresh.hpp"
#include "quorrel_texts/app_language.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/list_tile/list_tile.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"
#include "shell/pages/reminders/reminder_listing.hpp"
#include "shell/pages/reminders/reminders_service.hpp"
#include "shell/shell.hpp"

namespace daxo_app_shared::shell::reminders {
namespace {

namespace qcal = daxo::quorrel_widgets::calendar;
namespace qw = daxo::quorrel_widgets;
using Row = std::vector<std::string>;

// The window is half open and 400 days long: 34,560,000,000 ms / 86,400,000 ms a day = 400. A
// reminder at kStart is inside, one at kEnd is not.
constexpr std::int64_t kStart = 1'750'000'000'000;  // the window of the checks
constexpr std::int64_t kEnd = kStart + 34'560'000'000;

// The number is padded to twelve digits, so the text has the 36 characters of a UUID: uuid(7) ends
// in 000000000007. Equal numbers give equal ids, which lets the tests name rows by number.
std::string uuid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// A well-formed row: schedule n, event 1000 + n, firing `at`.
Row reminder(int n, std::int64_t at = kStart, std::string calendar = "cal-1") {
  // Fifteen texts is the exact length the check accepts. Texts 8 to 10 stay empty, which shows
  // that the check does not need them.
  Row r(15);
  r[0] = uuid(n);
  r[1] = "def-" + std::to_string(n);
  r[2] = uuid(1000 + n);
  r[3] = std::move(calendar);
  // The occurrence id equals the event id here; a test that must tell the two apart replaces this
  // text.
  r[4] = uuid(1000 + n);
  r[5] = "notification";
  r[6] = "ignored";
  r[7] = "3";
  r[11] = std::to_string(at);
  // The event starts ten minutes after the reminder fires, in step with the 600000 ms of text 13.
  // Changing one alone still passes the check, as the "+5" case shows.
  r[12] = std::to_string(at + 600'000);
  r[13] = "600000";
  r[14] = "personal";
  return r;
}

// p3 holds the paging texts in the order total, offset, limit; p4 holds the rows.
RObj reply(std::vector<std::string> p3, std::vector<Row> rows) {
  RObj r;
  r.req = "VAPI_ListMyEffectiveReminders";
  r.p1 = "Success";
  r.p3 = std::move(p3);
  r.p4 = std::move(rows);
  return r;
}

// The outcome's text: "ok" or the failure.
std::string outcome(RObj r, std::uint64_t offset = 0) {
  // The offset is the one the page asked for, apart from the one the reply states in p3, so a case
  // can make the two disagree.
  daxo::Result<RemindersPage> page = check_effective_reminder_reply(r, RemindersLoadRequest{kStart, kEnd, offset});
  return page.ok() ? std::string("ok") : std::string(page.error().message());
}

// The row is taken by value, so the caller's stays unchanged and calls can be nested to spoil
// several texts at once.
Row with(Row r, std::size_t column, std::string text) {
  r[column] = std::move(text);
  return r;
}

// Several cases carry two faults and expect the message of the one found first, which fixes the
// order of the checks: a total of "x" is reported before an empty limit, and a bad delivery before
// a bad schedule id. Reordering the checks changes which message a user sees.
TEST(ReminderListing, WholeRepliesAreCheckedAndOneFaultRejectsThePage) {
  const Row good = reminder(1);
  Row sixteen = good;
  sixteen.push_back("extra");
  const struct {
    const char* name;
    RObj reply;
    std::uint64_t offset;
    std::string expected;
  } cases[] = {
      {"empty page at the end", reply({"0", "0", "50"}, {}), 0, "ok"},
      {"empty page before the end", reply({"5", "0", "50"}, {}), 0, "Invalid reminder page"},
      {"empty page at the end", reply({"3", "3", "50"}, {}), 3, "ok"},
      {"empty page beyond the end", reply({"3", "7", "50"}, {}), 7, "Invalid reminder page"},
      {"two paging texts", reply({"1", "0"}, {good}), 0, "Incomplete reminder pagination"},
      {"extra paging texts ignored", reply({"1", "0", "50", "x"}, {good}), 0, "ok"},
      {"limit 0", reply({"1", "0", "0"}, {}), 0, "Invalid reminder page"},
      {"limit 51", reply({"1", "0", "51"}, {good}), 0, "Invalid reminder page"},
      {"more rows than the limit", reply({"5", "0", "1"}, {good, reminder(2)}), 0, "Invalid reminder page"},
      {"rows past the total", reply({"1", "0", "50"}, {good, reminder(2)}), 0, "Invalid reminder page"},
      {"another offset", reply({"9", "2", "50"}, {good}), 1, "Invalid reminder page"},
      {"offset with a plus", reply({"11", "+10", "50"}, {good}), 10, "ok"},
      {"offset with a minus", reply({"11", "-1", "50"}, {good}), 0, "invalid digit found in string"},
      {"empty total", reply({"", "0", "50"}, {good}), 0, "cannot parse integer from empty string"},
      {"lone sign", reply({"1", "+", "50"}, {good}), 0, "invalid digit found in string"},
      {"total past 64 bits", reply({"18446744073709551616", "0", "50"}, {good}), 0,
       "number too large to fit in target type"},
      {"total read before a bad limit", reply({"x", "0", ""}, {good}), 0, "invalid digit found in string"},
      {"16 texts", reply({"1", "0", "50"}, {sixteen}), 0, "Invalid effective reminder audience"},
      {"14 texts", reply({"1", "0", "50"}, {Row(good.begin(), good.end() - 1)}), 0,
       "Invalid effective reminder audience"},
      {"audience in another case", reply({"1", "0", "50"}, {with(good, 14, "Personal")}), 0,
       "Invalid effective reminder audience"},
      {"group audience", reply({"1", "0", "50"}, {with(good, 14, "group")}), 0, "ok"},
      {"delivery in another case", reply({"1", "0", "50"}, {with(good, 5, "Email")}), 0, "Invalid reminder row"},
      {"delivery before identity", reply({"1", "0", "50"}, {with(with(good, 5, "sms"), 0, "x")}), 0,
       "Invalid reminder row"},
      {"schedule id not a UUID", reply({"1", "0", "50"}, {with(good, 0, "sched-1")}), 0,
       "Invalid schedule identity"},
      {"event id not a UUID", reply({"1", "0", "50"}, {with(good, 2, uuid(1) + "0")}), 0,
       "Invalid schedule identity"},
      {"event start not a number", reply({"1", "0", "50"}, {with(good, 12, "12:00")}), 0,
       "invalid digit found in string"},
      {"start read before the revision", reply({"1", "0", "50"}, {with(with(good, 12, ""), 7, "x")}), 0,
       "cannot parse integer from empty string"},
      {"value 13 below 64 bits", reply({"1", "0", "50"}, {with(good, 13, "-9223372036854775809")}), 0,
       "number too small to fit in target type"},
      {"revision 0", reply({"1", "0", "50"}, {with(good, 7, "0")}), 0, "ok"},
      {"revision -1", reply({"1", "0", "50"}, {with(good, 7, "-1")}), 0, "Invalid schedule revision or time"},
      {"fires at the window's start", reply({"1", "0", "50"}, {reminder(1, kStart)}), 0, "ok"},
      {"fires at the window's end", reply({"1", "0", "50"}, {reminder(1, kEnd)}), 0,
       "Invalid schedule revision or time"},
      {"fires before the window", reply({"1", "0", "50"}, {reminder(1, kStart - 1)}), 0,
       "Invalid schedule revision or time"},
      {"signed numbers with a plus", reply({"1", "0", "50"}, {with(good, 13, "+5")}), 0, "ok"},
  };
  // The whole message is compared, not just success or failure, because the page shows this text
  // to the user.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.reply, c.offset), c.expected) << c.name;

  // One bad row among 50 good ones: no rows at all.
  std::vector<Row> fifty;
  // The firing times run from kStart to kStart + 49, all inside the window, and the paging texts
  // fit 50 rows, so the delivery set below is the page's one fault.
  for (int i = 0; i < 50; ++i) fifty.push_back(reminder(i, kStart + i));
  fifty[37][5] = "pager";
  EXPECT_EQ(outcome(reply({"50", "0", "50"}, fifty)), "Invalid reminder row");

  // A good page keeps every text as sent, in order, with the asked offset.
  fifty[37][5] = "email";
  // "+50" reads as 50 and matches the asked offset; 50 + 50 rows = 100 stays within the total of
  // 120, so the page is accepted although it is not the last.
  RObj all = reply({"120", "+50", "50"}, fifty);
  daxo::Result<RemindersPage> page = check_effective_reminder_reply(all, RemindersLoadRequest{kStart, kEnd, 50});
  ASSERT_TRUE(page.ok()) << page.error().message();
  EXPECT_EQ(page->total, 120u);
  EXPECT_EQ(page->offset, 50u);
  ASSERT_EQ(page->rows.size(), 50u);
  // Whole rows are compared, so the empty texts and the "ignored" one must come through untouched
  // too.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(page->rows[i].texts, fifty[i]);

  // The typed reading of a row.
  const daxo::Result<EffectiveReminder> read = parse_effective_reminder_row(good, kStart, kEnd, "personal");
  ASSERT_TRUE(read.ok());
  // The numbers come from different texts: the start from text 12, the revision 3 from text 7, the
  // firing time from text 11 and the 600,000 from text 13.
  EXPECT_EQ(*read, (EffectiveReminder{uuid(1), uuid(1001), "def-1", "cal-1", uuid(1001), "notification", "personal",
                                      kStart + 600'000, 3, kStart, 600'000}));
  // The fields are start, end, offset and the page size of 50. A negative start is written as it
  // is, not clamped to 0.
  EXPECT_EQ(effective_reminder_request_fields({-5, kEnd, 100}),
            (std::vector<std::string>{"-5", std::to_string(kEnd), "100", "50"}));
}

// GNU date's "+%-d %b %Y %H:%M" of the instant in the zone (C locale).
std::string gnu_date(const char* zone, std::int64_t utc_ms) {
  // TZ and LC_ALL are set for this one command, so the test process keeps its own zone and locale.
  // LC_ALL=C gives English month names, and the division drops the milliseconds, as date takes
  // whole seconds here.
  const std::string command = std::string("TZ=") + zone + " LC_ALL=C date -d @" + std::to_string(utc_ms / 1000) +
                              " '+%-d %b %Y %H:%M'";
  std::string out;
  // If the command cannot be started the result stays empty, which matches none of the texts
  // expected for ordinary instants, so the test fails rather than passing unnoticed.
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[128];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(ReminderTimeText, MatchesGnuDateAroundDaylightSavingAndPast2038) {
  // The first two instants are one second apart and straddle Berlin's change: 00:59:59 UTC is
  // 01:59:59 there, and 01:00:00 UTC is 03:00. The others lie before and after New York's autumn
  // change, at its spring change, and beyond 2037, where zone data often gives a rule instead of
  // listed changes.
  const std::int64_t instants[] = {
      1'711'846'799'000,  // 2024-03-31 00:59:59 UTC: Berlin's last winter second
      1'711'846'800'000,  // 01:00 UTC: Berlin 03:00 summer time
      1'730'595'600'000,  // 2024-11-03 01:00 UTC
      1'730'602'800'000,  // 2024-11-03 03:00 UTC: New York falls back at 06:00 UTC
      1'730'617'200'000,  // 07:00 UTC
      1'710'054'000'000,  // 2024-03-10 07:00 UTC: New York springs forward
      2'215'000'000'000,  // 2040-03-10 (the zones' rules after 2037)
      2'235'000'000'000,  // 2040-10-28
      1'738'573'500'000,  // 3 Feb 2025, a single-digit day
  };
  for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
    const daxo::quorrel_time::TimeZone* z = daxo::quorrel_time::find_time_zone(zone);
    // The loop stops here when the zone is not found, because a null zone is accepted by
    // reminder_time_text and read as UTC, which would show up as wrong hours instead of a missing
    // zone.
    ASSERT_NE(z, nullptr) << zone;
    for (std::int64_t ms : instants) EXPECT_EQ(reminder_time_text(ms, z), gnu_date(zone, ms)) << zone << " " << ms;
  }
  EXPECT_EQ(reminder_time_text(1'738'573'500'000, nullptr), "3 Feb 2025 09:05");
  // An instant too far away to be written as a date gives an empty text rather than a wrong one.
  EXPECT_EQ(reminder_time_text(std::numeric_limits<std::int64_t>::max(), nullptr), "");
}

// ---- row tiles -----------------------------------------------------------------

class ReminderTiles : public ::testing::Test {
 protected:
  // The two calendars differ in role: "cal-own" is owned and shows its details, while "cal-shared"
  // is read only and can hide them. Texts 0, 7 and 15 are the id, the colour and the role that the
  // tile code reads.
  void SetUp() override {
    (void)qw::icons::icon_catalog_register(qw::icons::builtin_icon_catalogue());
    Row own(23), shared(23);
    own[0] = "cal-own";
    own[7] = "#1E88E5";
    own[15] = "owner";
    shared[0] = "cal-shared";
    shared[7] = "#8E24AA";
    shared[15] = "reader";
    qcal::calendar_store_set_calendars(store, {own, shared});
    // Berlin is never on UTC, so a tile that ignored the store's display zone would show a wrong
    // hour.
    qcal::calendar_store_set_display_time_zone(store, "Europe/Berlin");
  }
  // Fills the texts the tile depends on: id, calendar, title and visibility. An empty visibility
  // leaves the title shown even to a reader.
  void add_event(const std::string& id, const std::string& calendar, const std::string& title,
                 const std::string& visibility = "") {
    qcal::EventRow row(36);
    row[0] = id;
    row[1] = calendar;
    row[6] = title;
    row[9] = std::to_string(kStart);
    row[10] = std::to_string(kStart + 3'600'000);
    row[13] = visibility;
    qcal::calendar_store_upsert_event_row(store, std::move(row));
  }
  std::unique_ptr<qw::quorrel_list_tile::QuorrelListTile> tile(const Row& row) {
    return reminder_row_tile(ReminderRow{row}, store, 104);
  }
  qcal::CalendarStore store;
};

TEST_F(ReminderTiles, TitleTimesDeliveryAndColour) {
  add_event(uuid(1001), "cal-own", "Design review");
  Row r = reminder(1, 1'738'573'500'000, "cal-own");  // 3 Feb 2025 10:05 in Berlin
  r[14] = "group";
  r[5] = "email";
  auto t = tile(r);
  EXPECT_EQ(t->title, "Design review");
  // The instant is 09:05 UTC, which is 10:05 in Berlin in winter; the start is 600,000 ms later,
  // so 10:15. The delivery and audience are shown as words, not as the raw "email" and "group".
  EXPECT_EQ(t->lines, (std::vector<std::string>{"Event Start: 3 Feb 2025 10:15", "Reminder Time: 3 Feb 2025 10:05",
                                                "Email \u00B7 Calendar group"}));
  EXPECT_EQ(t->height, 104);
  ASSERT_NE(t->icon, nullptr);
  EXPECT_EQ(t->icon, qw::icons::icon_catalog_lookup("alarm"));
  ASSERT_TRUE(t->icon_colour.has_value());
  const std::array<std::uint8_t, 4> blue{0x1E, 0x88, 0xE5, 255};
  using Bytes = std::array<std::uint8_t, 4>;
  // Compared byte by byte, so the expected value does not depend on the machine's byte order.
  EXPECT_EQ(std::bit_cast<Bytes>(*t->icon_colour), blue);

  // Other values than the known ones are shown as they are; an unknown
  // calendar leaves the icon in the title's colour.
  r[3] = "cal-gone";
  r[5] = "pigeon";
  r[14] = "team";
  t = tile(r);
  EXPECT_EQ(t->lines[2], "pigeon \u00B7 team");
  EXPECT_FALSE(t->icon_colour.has_value());
}

TEST_F(ReminderTiles, EventLookupAndHiddenTitles) {
  add_event(uuid(2001), "cal-shared", "Salary talk", "private");
  add_event(uuid(3001), "cal-shared", "Team lunch", "");
  add_event("occurrence-4", "cal-own", "Morning run");
  const struct {
    Row row;
    std::string title;
  } cases[] = {
      // A reader calendar's private event: "Busy", as the views show it.
      {reminder(1001, kStart, "cal-shared"), "Busy"},
      {reminder(2001, kStart, "cal-shared"), "Team lunch"},
      // Not in the store.
      {reminder(7, kStart, "cal-own"), "Calendar reminder"},
      // The occurrence id is looked up first.
      {with(reminder(4), 4, "occurrence-4"), "Morning run"},
  };
  // The event id is printed on a failure. It is 1000 above the number given to reminder(), so
  // reminder(1001) looks for uuid(2001), the private event.
  for (const auto& c : cases) EXPECT_EQ(tile(c.row)->title, c.title) << c.row[2];
}

// ---- the page in a real shell view --------------------------------------------

class RemindersPageTest : public veltan::testing::VeltanSession {
 protected:
  // The base session must be up first, since the ready_session port reads the signed-in session
  // from it. The rest joins the real service to a real view and leaves only the app around them
  // faked.
  void SetUp() override {
    VeltanSession::SetUp();
    (void)qw::icons::icon_catalog_register(qw::icons::builtin_icon_catalogue());
    ReminderListingPorts service_ports;
    service_ports.ready_session = [] { return ready_session_credentials(); };
    service_ports.store = pages.month.store;
    service_ports.open_event = [this](const std::string& id, const std::string&, const std::string&, std::int64_t) {
      opened.push_back(id);
    };
    service = std::make_shared<ReminderListingService>(service_ports);
    ports.search_session = []() -> std::optional<zrcore::SessionCredentials> { return std::nullopt; };
    // The clock stands still, so nothing in these tests can come to depend on time passing between
    // frames.
    ports.clock = [] { return qc::instant_add_nanos(Instant{1000, 0}, 0); };
    ports.signed_in = [] { return true; };
    ports.account_has_no_calendars = [] { return false; };
    ports.language = [] { return AppLanguage::En; };
    // The wall clock and the change counters are read through this at each call, so a test changes
    // what the page sees by setting the member.
    ports.wall_clock_ms = [this] { return wall_ms; };
    ports.secure_read = []() -> SecureRead { return nullptr; };
    ports.reminder_change_counters = [this] { return counters; };
    // Waking does nothing, because the tests run each frame themselves through route().
    ports.wake = [] {};
    ports.reminders = service;
    view = std::make_shared<ShellView>(ports, pages);
    c = std::make_unique<qc::Controller>(qc::ViewportMetrics{1280, 800, 1});
    ASSERT_TRUE(view->build_shell_view(*c, shell, {}, 0, 1));
    std::lock_guard g(shell->lock);
    // With the reminders page chosen before any frame has run, a test's first route() is what
    // starts the first load.
    shell->state.page = ShellPage::Reminders;
  }
  void TearDown() override {
    view.reset();
    service.reset();
    VeltanSession::TearDown();
  }

  // Runs one frame at the controller's own size and then the layout, so widget texts read
  // afterwards are up to date. Loads are started and results taken in here, not in the background.
  void route() {
    view->route_shell_frame(*c, shell, {1280, 800, 1}, true);
    qc::controller_flush_layout(*c);
  }
  // Waits for the running load's outcome (its wake-up), then takes it in.
  void finish_load() {
    // The wake count is read before the result is looked for. A wake that comes between the check
    // and the wait then already makes seen + 1, and the wait returns at once instead of hanging. A
    // wake for something else just goes round the loop again.
    std::size_t seen = test.waker->wakes();
    while (!service->has_result()) {
      ASSERT_TRUE(test.waker->wait_for_wakes(seen + 1));
      seen = test.waker->wakes();
    }
    // The outcome waits in the service's slot until a frame takes it, so the page shows nothing
    // new without this call.
    route();
  }
  void add_reminders(int from, int count, std::int64_t first_at) {
    // Reminders fire a minute apart in the order of their numbers, so order by firing time and
    // order by number agree and keys() can state the expected list.
    for (int i = from; i < from + count; ++i) veltan.add_effective_reminder(reminder(i, first_at + i * 60'000));
  }
  const RemindersSectionCells& cells() { return view->reminders_cells(); }
  // Copies the schedule ids under the page's lock, so the comparison afterwards runs without
  // holding it.
  std::vector<std::string> shown_keys() {
    std::lock_guard g(cells().page->lock);
    std::vector<std::string> keys;
    for (const ReminderRow& r : cells().page->rows) keys.push_back(r.texts.at(0));
    return keys;
  }
  // The list's empty text also carries the page's loading and error messages, even while rows are
  // shown, so the tests read the page's status here.
  std::string empty_text() {
    return widget_as<qlv::QuorrelListView>(*c, view->view_state()->reminders_list)->empty_text;
  }
  bool has_more() { return (**cells().list).borrow()->paging_enabled; }
  // Puts the request where the list would leave it when scrolled near its end; the next route()
  // acts on it.
  void ask_more() { (**cells().list).borrow_mut()->load_more_request = qlv::LoadMoreRequest{1, 1, 2, 50, 0, 2}; }
  std::vector<std::string> offsets_asked() {
    std::vector<std::string> out;
    // Index 2 of the request fields is the offset. The list covers every call since the test
    // began, so tests compare its size or its last entry.
    for (const auto& call : standin.calls_of("VAPI_ListMyEffectiveReminders")) out.push_back(call.request->p3.at(2));
    return out;
  }
  std::vector<std::string> keys(int from, int count) {
    std::vector<std::string> out;
    for (int i = from; i < from + count; ++i) out.push_back(uuid(i));
    return out;
  }

  // The page takes its window from this clock: at kStart it asks for kStart to kEnd, the window
  // the row helpers are built around.
  std::int64_t wall_ms = kStart;
  // The first counter stands for calendar changes and the second for resumes; raising either makes
  // the page load again from the start.
  std::array<std::uint64_t, 2> counters{};
  std::vector<std::string> opened;
  host::PageStates pages = host::page_states_new(qcal::CalendarStore{});
  ShellHandle shell = shell_state_new();
  ShellPorts ports;
  std::shared_ptr<ReminderListingService> service;
  std::shared_ptr<ShellView> view;
  std::unique_ptr<qc::Controller> c;
};

TEST_F(RemindersPageTest, NoRemindersThenOneHundredTwentyInThreePages) {
  // (The reply is held, so the load is still running when the list is read.)
  auto gate = std::make_shared<daxo::standin::ReplyGate>();
  // The gate must be in place before the frame that sends the request, or the reply could arrive
  // before the loading text is read.
  veltan.hold_after_apply("VAPI_ListMyEffectiveReminders", gate);
  route();
  ASSERT_TRUE(gate->wait_until_held());
  EXPECT_EQ(empty_text(), "Loading reminders…");
  gate->release();
  finish_load();
  EXPECT_EQ(empty_text(), "No upcoming reminders");
  EXPECT_FALSE(has_more());
  const auto sent = standin.calls_of("VAPI_ListMyEffectiveReminders").at(0).request->p3;
  // The first request covers the whole 400-day window, from offset 0, with 50 rows a page.
  EXPECT_EQ(sent, (std::vector<std::string>{std::to_string(kStart), std::to_string(kEnd), "0", "50"}));

  // 120 reminders, and one past the window that is never listed.
  add_reminders(0, 120, kStart + 1);
  veltan.add_effective_reminder(reminder(500, kEnd));
  counters[0] += 1;  // a calendar change
  route();
  finish_load();
  EXPECT_EQ(shown_keys(), keys(0, 50));
  EXPECT_TRUE(has_more());
  // Two more requests finish the list: 50 + 50 + 20 = 120, after which no further page is offered.
  for (int page = 1; page < 3; ++page) {
    ask_more();
    route();
    finish_load();
  }
  EXPECT_EQ(shown_keys(), keys(0, 120));
  EXPECT_FALSE(has_more());
  // The first "0" is the load that found nothing, the second the reload after the change, followed
  // by the two further pages.
  EXPECT_EQ(offsets_asked(), (std::vector<std::string>{"0", "0", "50", "100"}));
  // The tap opens the row's event.
  auto item = service->build_row(ReminderRow{reminder(3)}, 104);
  ASSERT_TRUE(item.tile->on_tap_rect);
  (*item.tile->on_tap_rect)(qc::LayoutRect{});
  // reminder(3) belongs to event 1003, so this shows that the event's id is passed on and not the
  // schedule's.
  EXPECT_EQ(opened, std::vector<std::string>{uuid(1003)});
}

// Paging by offset is only right while the list stands still. With 60 rows and one added in front,
// offset 50 would begin with row 49, which is already shown, so the page stops and keeps its 50
// rows instead of mixing two states of the list.
TEST_F(RemindersPageTest, ServerChangesBetweenPagesStopPagingUntilAReload) {
  // (In this order: the second one's total stays set.)
  const struct {
    const char* name;
    std::function<void(daxo::standin::VeltanStandIn&)> change;
  } cases[] = {
      // A schedule firing before the others moves every row one down.
      {"schedule added", [](auto& v) { v.add_effective_reminder(reminder(999, kStart)); }},
      {"total changed", [](auto& v) { v.set_listing_total("VAPI_ListMyEffectiveReminders", "61"); }},
  };
  // Inside the loop c is the case and hides the fixture's controller of the same name; route()
  // still uses the controller, being a member function.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    veltan.clear_data();
    add_reminders(0, 60, kStart + 1);
    // The data was replaced behind the page's back, so the counter is raised to make it load the
    // first page of the new set.
    counters[0] += 1;
    route();
    finish_load();
    ASSERT_EQ(shown_keys(), keys(0, 50));
    c.change(veltan);
    ask_more();
    route();
    finish_load();
    EXPECT_EQ(empty_text(), "Reminders changed while paging. Refresh to reload.");
    EXPECT_EQ(shown_keys(), keys(0, 50));
    EXPECT_FALSE(has_more());
    // Asking again after the stop must send nothing, even over two frames; otherwise a list
    // scrolled to its end would repeat the failing request.
    const std::size_t asked = offsets_asked().size();
    ask_more();
    route();
    route();
    EXPECT_EQ(offsets_asked().size(), asked);
    // A pull loads the first page again.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The refresh only notes the wish to reload; the frame after it sends the request, and done
    // turns true once the result is in.
    reminders_refresh_callback(cells(), view->reminders_context(), done);
    route();
    finish_load();
    EXPECT_TRUE(done->load());
    EXPECT_EQ(offsets_asked().back(), "0");
    // The reload takes the new total as its starting point, so the message goes although the total
    // still differs from the earlier one.
    EXPECT_NE(empty_text(), "Reminders changed while paging. Refresh to reload.");
  }
}

// With 80 reminders the held second page has 30 rows. It was asked for before the reload, so
// adding it would give 80 rows from a list the page already knows to be out of date.
TEST_F(RemindersPageTest, APullOrAChangeDuringALoadDropsItsResult) {
  add_reminders(0, 80, kStart + 1);
  route();
  finish_load();
  ASSERT_EQ(shown_keys().size(), 50u);
  for (const char* trigger : {"pull", "calendar change", "resume"}) {
    SCOPED_TRACE(trigger);
    // The next page is held on the server while the page is told to reload.
    auto gate = std::make_shared<daxo::standin::ReplyGate>();
    veltan.hold_after_apply("VAPI_ListMyEffectiveReminders", gate);
    ask_more();
    route();
    // The request must have reached the server before the trigger is pulled; otherwise there would
    // be no running load to drop.
    ASSERT_TRUE(gate->wait_until_held());
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto second = std::make_shared<std::atomic<bool>>(false);
    if (std::string(trigger) == "pull") {
      reminders_refresh_callback(cells(), view->reminders_context(), done);
      // A second pull before the first ends is ended at once.
      reminders_refresh_callback(cells(), view->reminders_context(), second);
      EXPECT_TRUE(second->load());
      // The first pull stays open until its own reload ends, so its indicator does not vanish when
      // the outdated page comes back.
      EXPECT_FALSE(done->load());
    } else if (std::string(trigger) == "calendar change") {
      counters[0] += 1;
    } else {
      counters[1] += 1;
    }
    // This frame lets the page notice the trigger while the reply is still held; releasing the
    // gate first would let the outdated page in as a normal one.
    route();
    gate->release();
    finish_load();  // the next page arrives and is dropped
    // Still 50 and not 80: the held rows were not appended.
    EXPECT_EQ(shown_keys().size(), 50u);
    finish_load();  // the first page replaces the rows
    EXPECT_EQ(shown_keys(), keys(0, 50));
    EXPECT_EQ(offsets_asked().back(), "0");
    if (std::string(trigger) == "pull") {
      EXPECT_TRUE(done->load());
    }
    // Fifty of 80 rows are shown again, so paging goes on after the reload and the next trigger
    // can ask for a further page.
    EXPECT_TRUE(has_more());
  }
}

TEST_F(RemindersPageTest, AccountSwitchSignOutAndFailures) {
  add_reminders(0, 3, kStart + 1);
  route();
  finish_load();
  ASSERT_EQ(shown_keys().size(), 3u);
  // Another account: its rows and none of the first one's.
  veltan.add_session("u-2", "tok-2");
  sign_in("u-2", "tok-2");
  auto gate = std::make_shared<daxo::standin::ReplyGate>();
  veltan.hold_after_apply("VAPI_ListMyEffectiveReminders", gate);
  route();
  // The rows are gone after a single frame, while the new account's reply is still held, so one
  // account's reminders never stay on screen for the next.
  EXPECT_TRUE(shown_keys().empty());
  ASSERT_TRUE(gate->wait_until_held());
  EXPECT_EQ(empty_text(), "Loading reminders…");
  gate->release();
  finish_load();
  EXPECT_EQ(standin.calls_of("VAPI_ListMyEffectiveReminders").back().request->p1, "u-2");
  EXPECT_EQ(shown_keys().size(), 3u);

  // A failed listing keeps the rows and shows why.
  standin.push_reply("VAPI_ListMyEffectiveReminders", daxo::standin::ServiceReply::http_status(500));
  counters[0] += 1;
  route();
  finish_load();
  EXPECT_EQ(empty_text(), "Could not load reminders: VAPI_ListMyEffectiveReminders HTTP 500");
  EXPECT_EQ(shown_keys().size(), 3u);
  // "Email" with a capital is not a known delivery. That one row rejects the whole page, so the
  // three good rows beside it are not taken from this reply either.
  veltan.add_effective_reminder(with(reminder(9, kStart + 5), 5, "Email"));
  counters[0] += 1;
  route();
  finish_load();
  EXPECT_EQ(empty_text(), "Could not load reminders: Invalid reminder row");

  // Signed out: nothing loads and a pull ends at once.
  {
    ClientStateLock client = lock_client_state();
    client->session_token.clear();
    client->session_phase = 0;
  }
  const std::size_t asked = offsets_asked().size();
  // While signed in this change would start a load, so the unchanged request count below comes
  // from being signed out and not from having nothing to do.
  counters[0] += 1;
  auto done = std::make_shared<std::atomic<bool>>(false);
  reminders_refresh_callback(cells(), view->reminders_context(), done);
  // Checked before any frame runs: the callback itself ends the pull, since no load will come to
  // do it.
  EXPECT_TRUE(done->load());
  route();
  route();
  EXPECT_EQ(offsets_asked().size(), asked);
  EXPECT_FALSE(service->load_busy());
}

}  // namespace
}  // namespace daxo_app_shared::shell::reminders
