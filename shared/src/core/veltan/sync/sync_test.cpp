#include <gtest/gtest.h>

#include <thread>

#include "core/veltan/mutation_journal/tests/veltan_test_session.hpp"
#include "core/veltan/sync/density_windows.hpp"
#include "core/veltan/sync/event_windows.hpp"
#include "core/veltan/sync/free_busy.hpp"
#include "core/veltan/sync/load_window.hpp"
#include "core/veltan/sync/sync_engine.hpp"
#include "core/veltan/sync/month_sync.hpp"
#include "core/veltan/sync/unified_listing.hpp"
#include "host/app/tests/slot_wait_test_support.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/quorrelCalendar/density_state.hpp"

namespace daxo_app_shared::veltan {
namespace {

namespace cal = daxo::quorrel_widgets::calendar;
namespace qt = daxo::quorrel_time;
using daxo::standin::ReplyGate;
using daxo::standin::ServiceReply;
using daxo::standin::VeltanStandIn;

// Dereferences the conversion unchecked, so it is for valid dates only.
std::int64_t day_of(int year, unsigned month, unsigned day) { return *qt::days_from_civil(year, month, day); }
// Day numbers do not count from 1970, so the epoch's own day number is taken off before scaling to
// milliseconds.
std::int64_t ms_of_day(std::int64_t day) { return (day - qt::kUnixEpochDay) * 86'400'000; }

// ----- unified listings --------------------------------------------------

Row template_row(std::string id, std::string event, std::string kind) {
  // Columns 0 to 30. Columns 19 to 30 hold "t" and their own number, so an expected value such as
  // "t27" shows which template column it came from.
  Row t(31);
  t[0] = std::move(id);
  t[1] = std::move(event);
  t[3] = "cal";
  t[7] = std::move(kind);
  t[8] = "Title";
  for (std::size_t c = 19; c <= 30; ++c) t[c] = "t" + std::to_string(c);
  return t;
}

// Follows instance rows through expansion: which template is chosen, how the kind is decided, and
// which columns come from the instance and which from the template.
TEST(UnifiedListing, ExpandsInstancesWithTheirTemplates) {
  RObj plain;
  plain.p4 = {{"a"}, Row(40, "x")};
  EXPECT_EQ(*expand_unified_instances(plain), plain.p4);  // no tables: rows as they are

  RObj page;
  // Two templates share the id T to show that the later one wins. U spells its kind with capitals
  // and a trailing space, which must still count as a recurrence master.
  page.p5 = {{template_row("T", "old", "single"), template_row("T", "master-1", "recurrence_master"),
              template_row("S", "sd", "special_day"), template_row("U", "x", "Recurrence_Master ")}};
  // The instance's id equals the event id of its template, so it is the master itself and not an
  // occurrence.
  Row bare{"master-1", "T"};
  // Ten columns that cover the three cases of an instance text: blank (6), filled (7) and empty
  // (8), each with a template column behind it.
  Row clone{"occ-2", "T", "100", "200", "i4", "i5", "  ", "2026-03-02", "", "i9"};
  Row special{"sd-occ", "S", "", "", "", "note"};
  Row other_kind{"occ-3", "U"};
  // The same clone is given twice, to show that expansion neither merges nor reorders rows.
  page.p4 = {bare, clone, special, other_kind, clone};
  auto rows = expand_unified_instances(page);
  ASSERT_TRUE(rows.ok()) << rows.error().to_string();
  ASSERT_EQ(rows->size(), 5u);
  for (const Row& r : *rows) EXPECT_EQ(r.size(), kUnifiedRowWidth);
  const Row& master = (*rows)[0];
  EXPECT_EQ(master[5], "recurrence_master");  // the later template of id T, own row
  EXPECT_EQ(master[19], "");
  // Column 1, the calendar, comes from the template's column 3.
  EXPECT_EQ(master[1], "cal");
  // The bare instance has two columns, so its start is empty.
  EXPECT_EQ(master[9], "");
  // With nothing in the instance, columns 30 and 31 take the template's 19 and 20, and 32 to 35
  // take its 27 to 30.
  EXPECT_EQ(master[30], "t19");
  EXPECT_EQ(master[31], "t20");
  EXPECT_EQ(master[32], "t27");
  EXPECT_EQ(master[35], "t30");
  const Row& occurrence = (*rows)[1];
  EXPECT_EQ(occurrence[5], "recurrence_clone");
  // An occurrence names its master here, using the template's event id.
  EXPECT_EQ(occurrence[19], "master-1");
  EXPECT_EQ(occurrence[9], "100");
  EXPECT_EQ(occurrence[21], "i5");
  EXPECT_EQ(occurrence[30], "t19");  // blank instance date: the template's
  EXPECT_EQ(occurrence[31], "2026-03-02");
  EXPECT_EQ(occurrence[32], "");  // present though empty: not the template's
  EXPECT_EQ(occurrence[33], "i9");
  // The instance ends at column 9, so this last text falls back to the template.
  EXPECT_EQ(occurrence[34], "t29");
  EXPECT_EQ((*rows)[2][19], "sd");  // special day occurrence with its own text
  // The kind is copied as the template spells it, although it was matched without regard to case
  // or spaces.
  EXPECT_EQ((*rows)[3][5], "Recurrence_Master ");
  EXPECT_EQ((*rows)[3][19], "");
  EXPECT_EQ((*rows)[4], occurrence);  // repeats stay, in place

  // Held unbuilt until asked for: the same rows after whole rows and a
  // copied page are appended and the page itself is gone.
  UnifiedRows held;
  // One whole row goes in first, so the expanded rows sit behind it when the two lists are
  // compared.
  held.push_back(Row{"whole"});
  {
    // The copy dies at the end of this block. The held rows therefore have to keep what they need
    // alive by themselves.
    const RObj copy = page;
    auto lean = expand_unified_rows(copy);
    ASSERT_TRUE(lean.ok());
    UnifiedRows shared = *lean;
    held.append(std::move(shared));
  }
  // One whole row and five instances.
  ASSERT_EQ(held.size(), 6u);
  EXPECT_EQ(held.row(0), Row{"whole"});
  const Rows built = held.to_rows();
  // Skips the whole row; the rest must equal the rows built directly.
  EXPECT_EQ(Rows(built.begin() + 1, built.end()), *rows);

  // One instance with an unknown template fails the complete page, and the error ends with the id
  // that was not found.
  page.p4.push_back({"late", "missing"});
  EXPECT_EQ(expand_unified_instances(page).error().to_string(), std::string(kMissingTemplate) + "missing");
  // Templates without instances are no error and give no rows.
  RObj empty_instances;
  empty_instances.p5 = {{template_row("T", "e", "single")}};
  EXPECT_TRUE(expand_unified_instances(empty_instances)->empty());
}

TEST(UnifiedListing, ProjectionStateAndCursorPairs) {
  struct Case {
    std::vector<std::string> statuses;
    std::string final_status;
  };
  // Empty and "CURRENT" both count as current and leave the status empty. The first other word
  // stays: "pending" is not undone by the "current" page after it.
  for (const Case& c : {Case{{"current", "CURRENT", ""}, ""}, Case{{"current", "pending", "current"}, "pending"},
                        Case{{"", "stale"}, "stale"}}) {
    // The last argument is true on the first page alone, so the marker stays "m0" however many
    // pages follow.
    std::string marker, status;
    for (std::size_t i = 0; i < c.statuses.size(); ++i)
      absorb_projection_state(marker, status, "m" + std::to_string(i), c.statuses[i], i == 0);
    EXPECT_EQ(status, c.final_status);
    EXPECT_EQ(marker, "m0");
  }
  // A pair is new when either half differs, so (a, c) goes in beside (a, b), and only the exact
  // repeat is refused.
  std::set<std::pair<std::string, std::string>> seen;
  EXPECT_TRUE(string_pair_set_insert(seen, "a", "b"));
  EXPECT_TRUE(string_pair_set_insert(seen, "a", "c"));
  EXPECT_FALSE(string_pair_set_insert(seen, "a", "b"));
}

// ----- window replies, free/busy rows, the load window ---------------------

TEST(EventWindows, ReplyTextsAndStatusRows) {
  RObj envelope;
  // Sixteen empty texts, so a test line sets just the columns it is about.
  envelope.p3.assign(16, "");
  envelope.p3[2] = "-5";
  envelope.p3[3] = "+9";
  envelope.p3[5] = " a, ,b ";
  // The empty item between the commas is dropped and the others are trimmed.
  envelope.p3[6] = "0, x, 2,7";
  // "many" is no number, so the page size falls back to 120.
  envelope.p3[11] = "many";
  auto window = parse_event_window(envelope);
  ASSERT_TRUE(window.ok());
  EXPECT_EQ(window->start_ms, -5);
  EXPECT_EQ(window->end_ms, 9);
  EXPECT_EQ(window->calendar_ids, (std::vector<std::string>{"a", "b"}));
  // The unreadable "x" is skipped without failing the list.
  EXPECT_EQ(window->descriptor_ids, (std::vector<std::uint64_t>{0, 2, 7}));
  EXPECT_EQ(window->page_size, 120u);
  std::vector<HeldWindow> held(3);
  for (std::size_t i = 0; i < held.size(); ++i) held[i].key = "k" + std::to_string(i);
  // Three windows are held, so descriptors 0 and 2 map and 7 is dropped. The second result is
  // therefore k2, not k1.
  const auto mapped = map_window_descriptors(*window, held);
  ASSERT_EQ(mapped.size(), 2u);
  EXPECT_EQ(mapped[1]->key, "k2");

  // Column 1 is the calendar, 5 the status word, 6 the flag and 7 the version. The word is matched
  // trimmed and in any case.
  const auto status = parse_window_status({"1", "cal", "0", "10", "", "  FORBIDDEN ", "1", "v9"});
  EXPECT_TRUE(status_is(status, "forbidden"));
  EXPECT_TRUE(status.flag6);
  EXPECT_EQ(status.version, "v9");
  // A row without columns reads as empty fields; it does not fail.
  EXPECT_EQ(parse_window_status({}).calendar_id, "");
}

TEST(FreeBusy, CalendarsAndReplyRows) {
  // Sixteen columns are the least that include column 15, where the access word stands.
  Row fb(16);
  fb[0] = " fb ";
  fb[15] = " FreeBusy ";
  Row spaced = fb;
  // Spaces around the word are ignored, but a space inside makes it another word.
  spaced[15] = "free busy";
  // Fifteen columns end just before the access word, so the row does not count although its other
  // texts say "freebusy".
  Row short_row(15, "freebusy");
  // Right access but no usable id, so the calendar is left out.
  Row blank_id = fb;
  blank_id[0] = " ";
  EXPECT_EQ(freebusy_calendar_ids({spaced, fb, short_row, blank_id}), (std::vector<std::string>{"fb"}));
  EXPECT_TRUE(calendar_rows_have_freebusy_access({short_row, fb}));
  EXPECT_FALSE(calendar_rows_have_freebusy_access({short_row, spaced}));

  // One good row, with a spaced id and a signed end, then an unreadable start, a missing end and a
  // row that is far too short. The bad rows are skipped and the good one is kept.
  const Rows reply{{"", "", " cal ", "", " 10 ", "+20"}, {"", "", "cal", "", "x", "20"}, {"", "", "cal", "", "10"},
                   {"", ""}};
  EXPECT_EQ(collect_busy_intervals(reply), (std::vector<BusyIntervalReply>{{"cal", 10, 20}}));
}

TEST(LoadWindow, MonthsAroundADateAndTheLoadingFlag) {
  struct Case {
    std::int64_t date;
    int before, after;
    std::int64_t start, end;
  };
  // The range runs from the first of the earliest month to the first of the month after the last
  // one: 17 May with two months either way gives 1 March to 1 August, end exclusive. The second
  // case crosses a year, and the last one stops at the earliest day instead of going below it.
  for (const Case& c : {Case{day_of(2026, 5, 17), 2, 2, day_of(2026, 3, 1), day_of(2026, 8, 1)},
                        Case{day_of(2026, 1, 31), 1, 1, day_of(2025, 12, 1), day_of(2026, 3, 1)},
                        Case{day_of(2026, 1, 1), 0, 0, day_of(2026, 1, 1), day_of(2026, 2, 1)},
                        Case{qt::min_day(), 5, 0, qt::min_day(), qt::min_day() + 31}}) {
    EXPECT_EQ(month_window_around_date(c.date, c.before, c.after), std::pair(c.start, c.end)) << c.date;
  }
  // The range is 1 to 6. Zero rises to 1, while -1 ends at the top, like 9.
  EXPECT_EQ(clamp_window_radius(0), 1);
  EXPECT_EQ(clamp_window_radius(9), 6);
  EXPECT_EQ(clamp_window_radius(-1), 6);
  EXPECT_EQ(clamp_window_radius(3), 3);

  LoadingFlag flag;
  LoadingStart start;
  // An old start time is put in first, to show that switching on replaces it.
  start.utc_ms = 1;
  calendar_set_loading(flag, start, true);
  EXPECT_TRUE(flag.on);
  ASSERT_TRUE(start.utc_ms);
  EXPECT_GT(*start.utc_ms, 1);
  // Switching off clears the start time as well, so no stale time is left for the next load.
  calendar_set_loading(flag, start, false);
  EXPECT_FALSE(flag.on);
  EXPECT_FALSE(start.utc_ms);
}

// ----- the engine against the stand-in and a real store ---------------------

Row calendar_with_role(std::string id, std::string role) {
  // A 23-column calendar row whose column 15 holds the role.
  Row row = VeltanStandIn::calendar_row(std::move(id), 23);
  row[15] = std::move(role);
  return row;
}

class SyncEngine : public testing::VeltanSession {
 protected:
  // The loaded month is [march, april): april is the exclusive end.
  const std::int64_t march = day_of(2026, 3, 1);
  const std::int64_t april = day_of(2026, 4, 1);
  cal::CalendarStore store;
  // Shared with each job, so raising it while a run waits acts like a newer load of the page.
  std::shared_ptr<SharedCell<std::uint64_t>> generation = std::make_shared<SharedCell<std::uint64_t>>(1);
  // The registry and the two limit cells belong to the fixture and not to the process, so one
  // test's registration does not hide the next one's.
  SyncClientRegistry registry;
  SharedCell<std::uint64_t> load_limit{200};
  SharedCell<std::uint32_t> radius{2};
  Rows owned{calendar_with_role("cal-a", "owner")};
  // The spaces and capitals show that the access word is recognised in that form by the whole run,
  // not just by the helper.
  Rows shared{calendar_with_role("cal-fb", " FreeBusy ")};

  void SetUp() override {
    VeltanSession::SetUp();
    for (const Row& row : owned) veltan.add_calendar(row);
  }

  // Events of cal-a, one an hour from 1 March 08:00 on.
  void add_events(std::size_t count, const std::string& calendar = "cal-a") {
    for (std::size_t i = 0; i < count; ++i) {
      Row row = VeltanStandIn::event_row(calendar + "-e" + std::to_string(i), calendar, "E" + std::to_string(i));
      // Event i starts at 08:00 plus i hours: 250 events run from 1 March 08:00 to 11 March 17:00,
      // well inside the loaded month.
      const std::int64_t start = ms_of_day(march) + 8 * 3'600'000 + static_cast<std::int64_t>(i) * 3'600'000;
      row[9] = std::to_string(start);
      // Half an hour from a full hour stays within one day, so an event shows up once in a query
      // by days.
      row[10] = std::to_string(start + 1'800'000);
      veltan.add_event(std::move(row));
    }
  }

  // What the launcher holds: one window per calendar for March, with the
  // version the store keeps for it.
  std::vector<HeldWindow> held(const std::vector<std::string>& calendars) {
    // Reads the store now, so the versions are those of the last finished load. A second call
    // after another run can give other ones.
    const auto loaded = cal::calendar_store_loaded_windows(store);
    std::vector<HeldWindow> out;
    for (const auto& id : calendars) {
      // The version starts empty and stays so when the store has no window of this calendar for
      // the month.
      HeldWindow h{id, "", ms_of_day(march), ms_of_day(april), march, april};
      for (const auto& w : loaded)
        if (w.selector == id && w.first_date == march && w.end_date == april) h.version = w.key;
      out.push_back(h);
    }
    return out;
  }

  // Takes a snapshot of the calendar lists, the window count, the generation and the registration
  // state. A store change after this call that is not the run's own makes the job stale.
  SyncEngineJob job(std::vector<HeldWindow> windows) {
    SyncEngineJob j;
    j.key = "all:2026-03-01:2026-04-01";
    j.session = session_credentials_clone();
    // The spaces show that the client text is trimmed before it is sent.
    j.client_text = " client-1 ";
    j.second_text = "device-1";
    j.registration_key = "client-1:device-1";
    j.held_windows = std::move(windows);
    j.owned_calendar_rows = owned;
    j.shared_calendar_rows = shared;
    j.time_zone = qt::find_time_zone("UTC");
    j.store = store;
    j.load_generation_cell = generation;
    // Points the job at the fixture's cells in place of the process-wide defaults.
    j.registry = &registry;
    j.load_limit_cell = &load_limit;
    j.radius_cell = &radius;
    j.window_count_at_launch = cal::calendar_store_window_count(store);
    j.generation = generation->get();
    j.second_generation = 7;
    j.default_start_day = march;
    j.default_end_day = april;
    // True for the first job of a test and false once a run has stored the key.
    j.needs_registration = sync_registration_needed(registry, j.registration_key);
    return j;
  }

  std::size_t events_shown(const std::string& calendar) {
    std::size_t n = 0;
    // Free/busy blocks carry no event id and are not counted. The query takes an inclusive last
    // day, hence april - 1.
    for (const auto& item : cal::query_event_rows_by_day_key_range(store, march, april - 1))
      if (item.event_id && item.calendar_id == calendar) ++n;
    return n;
  }

  // Runs a job on its own thread so the test can act while a reply is held.
  struct Running {
    std::thread thread;
    // Starts as an error, so a result read before the run has finished cannot pass for a success.
    daxo::Result<SyncEngineResult> result = daxo::make_error_owned("not finished");
    // Call this before reading the result and before the object goes: destroying a std::thread
    // that is still joinable ends the program.
    void join() { thread.join(); }
  };
  std::unique_ptr<Running> start(SyncEngineJob j) {
    // On the heap, so the pointer the thread holds stays right when the unique_ptr is returned.
    auto running = std::make_unique<Running>();
    running->thread = std::thread([this, r = running.get(), j = std::move(j)]() mutable {
      r->result = run(run_sync_engine_job(std::move(j)));
    });
    return running;
  }
};

// The stand-in keeps a listed window's rows while only reads come in; a
// change of an event in between is in the next load's pages.
TEST_F(SyncEngine, AChangeBetweenTwoPagedLoadsIsInTheSecond) {
  add_events(250);  // three pages of 120
  auto first = run(run_sync_engine_job(job(held({"cal-a"}))));
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  ASSERT_EQ(events_shown("cal-a"), 250u);

  // The service deletes the event, but the store still holds all 250 rows until the next load.
  auto deleted = run(veltan_send_request(client(), "VAPI_DeleteEvent", {"cal-a-e0", "cal-a", "req-delete-1"}, {}, {}));
  ASSERT_TRUE(deleted.ok()) << deleted.error().to_string();
  auto second = run(run_sync_engine_job(job(held({"cal-a"}))));
  ASSERT_TRUE(second.ok()) << second.error().to_string();
  // One row fewer shows that the second run did not settle for the pages listed for the first.
  EXPECT_EQ(events_shown("cal-a"), 249u);
}

// Three loads in a row: an empty store is filled, an unchanged one is left alone, and one changed
// calendar is replaced.
TEST_F(SyncEngine, FirstLoadFillsTheStoreAndASecondLoadReusesIt) {
  add_events(250);  // three pages of 120
  // 09:00 to 10:00 on 10 March, for the calendar that shares its busy time only.
  veltan.add_busy("cal-fb", ms_of_day(march + 9) + 9 * 3'600'000, ms_of_day(march + 9) + 10 * 3'600'000);
  // A load limit of 50 lies below the allowed range and a radius of 9 above it, so both have to be
  // clamped.
  veltan.set_load_limits("0", "50", "9");

  auto first = run(run_sync_engine_job(job(held({"cal-a", "cal-fb"}))));
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  EXPECT_FALSE(first->superseded);
  EXPECT_FALSE(first->retry);
  EXPECT_EQ(first->next_token, "sync-1");
  EXPECT_EQ(first->projection_version, "v1");
  EXPECT_EQ(first->second_generation, 7u);
  EXPECT_EQ(first->windows_applied, 2u);
  EXPECT_EQ(veltan.applied("VAPI_RegisterVeltanSyncClient"), 1u);
  EXPECT_EQ(registry.get(), std::optional<std::string>("client-1:device-1"));
  // The first 120 rows arrive with the load reply itself, so 250 events need two further requests,
  // for 120 and 10 rows.
  EXPECT_EQ(standin.calls_of("VAPI_ListEventsUnified").size(), 2u);
  // 50 is raised to 100 and 9 lowered to 6.
  EXPECT_EQ(load_limit.get(), 100u);
  EXPECT_EQ(radius.get(), 6u);

  // The load request names each held window; the registration its texts.
  const auto load_request = *standin.calls_of("VAPI_LoadVeltanEventWindows")[0].request;
  // The client text arrives without the spaces the job had around it.
  EXPECT_EQ(load_request.p3, (std::vector<std::string>{"client-1", "120", "12"}));
  ASSERT_EQ(load_request.p4.size(), 2u);
  // The version is empty because nothing was loaded before.
  EXPECT_EQ(load_request.p4[0], (Row{"cal-a", std::to_string(ms_of_day(march)), std::to_string(ms_of_day(april)), ""}));
  // The last text is empty because the job sets no third text.
  EXPECT_EQ(standin.calls_of("VAPI_RegisterVeltanSyncClient")[0].request->p3,
            (std::vector<std::string>{"client-1", "device-1", "TovRA Calendar", "tovra-client-cal", ""}));

  // Every event and the busy block show in the day query.
  EXPECT_EQ(events_shown("cal-a"), 250u);
  // The same day at both ends asks for 10 March alone, the day of the busy block.
  const auto tenth = cal::query_event_rows_by_day_key_range(store, march + 9, march + 9);
  EXPECT_TRUE(std::any_of(tenth.begin(), tenth.end(),
                          [](const cal::DayItem& i) { return i.calendar_id == "cal-fb" && !i.event_id; }));
  const auto free_busy = standin.calls_of("VAPI_FreeBusyQuery");
  ASSERT_EQ(free_busy.size(), 1u);
  // cal-a is owned, so its busy time is not asked for.
  EXPECT_EQ(free_busy[0].request->p4, (Rows{{"calendar", "cal-fb"}}));

  // Both windows are acknowledged under the load's token.
  EXPECT_EQ(veltan.acknowledgements(), (std::vector<std::vector<std::string>>{{"client-1", "sync-1", "sync-1"}}));
  EXPECT_EQ(veltan.acknowledged_rows(),
            (std::vector<Row>{{"cal-a", std::to_string(ms_of_day(march)), std::to_string(ms_of_day(april)), "v1"},
                              {"cal-fb", std::to_string(ms_of_day(march)), std::to_string(ms_of_day(april)), "v1"}}));
  const auto windows = cal::calendar_store_loaded_windows(store);
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].selector, "cal-a");
  // The key under which the window is kept is the version the service gave; the next load sends it
  // back.
  EXPECT_EQ(windows[0].key, "v1");
  EXPECT_EQ(windows[0].version, "current");
  EXPECT_TRUE(cal::calendar_store_windows_cover_range(store, {"cal-a", "cal-fb"}, march, april));

  // The second load sends the versions back and is told to reuse them.
  const std::uint64_t store_generation = cal::calendar_store_generation(store);
  // The windows are read from the store again, so this job carries "v1" where the first had an
  // empty version.
  auto second = run(run_sync_engine_job(job(held({"cal-a", "cal-fb"}))));
  ASSERT_TRUE(second.ok()) << second.error().to_string();
  EXPECT_FALSE(second->superseded);
  // A window answered with reuse comes without rows, so there is nothing to write.
  EXPECT_EQ(second->windows_applied, 0u);
  EXPECT_EQ(standin.calls_of("VAPI_LoadVeltanEventWindows")[1].request->p4[0][3], "v1");
  EXPECT_EQ(veltan.applied("VAPI_RegisterVeltanSyncClient"), 1u);  // same key: no registration
  EXPECT_EQ(standin.calls_of("VAPI_ListEventsUnified").size(), 2u);
  EXPECT_EQ(veltan.acknowledgements().size(), 1u);  // nothing applied, nothing acknowledged
  // The run sets the zone, the calendars and the busy time again, yet the same values leave the
  // store's generation alone.
  EXPECT_EQ(cal::calendar_store_generation(store), store_generation);
  EXPECT_EQ(events_shown("cal-a"), 250u);

  // A changed calendar is loaded again; rows the service no longer has go.
  veltan.set_calendar_version("cal-a", "v2");
  // This handler answers the load from here on, so the third run gets exactly one window with one
  // event.
  standin.on("VAPI_LoadVeltanEventWindows", [&](const daxo::standin::ServiceCall&) {
    RObj reply;
    reply.req = "VAPI_LoadVeltanEventWindows";
    reply.p1 = "Success";
    // Twelve empty texts, so the reply has no sync token and the acknowledgement has to find
    // another one.
    reply.p3 = {"", "", "", "", "", "", "", "", "", "", "", ""};
    // Descriptor 0 is answered with version "v2" and the word "changed".
    reply.p4 = {{"0", "cal-a", "", "", "", "changed", "", "v2"}};
    RObj window;
    window.p3.assign(16, "");
    window.p3[2] = std::to_string(ms_of_day(march));
    window.p3[3] = std::to_string(ms_of_day(april));
    window.p3[5] = "cal-a";
    // Refers to the first held window, which gives the written days and the acknowledged times.
    window.p3[6] = "0";
    window.p3[14] = "v2";
    // The one event the service still has. The 250 stored rows of cal-a overlap the same month and
    // are not in the reply.
    Row only = VeltanStandIn::event_row("kept", "cal-a", "Kept");
    only[9] = std::to_string(ms_of_day(march) + 1000);
    only[10] = std::to_string(ms_of_day(march) + 2000);
    window.p4 = {only};
    reply.p6 = {window};
    return ServiceReply::envelope(reply);
  });
  auto third = run(run_sync_engine_job(job(held({"cal-a"}))));
  ASSERT_TRUE(third.ok()) << third.error().to_string();
  // The write replaced the calendar's rows for the month; it did not add to them.
  EXPECT_EQ(events_shown("cal-a"), 1u);
  // A blank sync token acknowledges with the last queued version.
  EXPECT_EQ(veltan.acknowledgements().back(), (std::vector<std::string>{"client-1", "v2", "v2"}));
  EXPECT_EQ(cal::calendar_store_loaded_windows(store)[0].key, "v2");
}

TEST_F(SyncEngine, AForbiddenCalendarIsRemoved) {
  // Pushed after the fixture's set-up; the job takes it from the fixture's list.
  owned.push_back(calendar_with_role("cal-b", "owner"));
  add_events(3, "cal-a");
  add_events(2, "cal-b");
  // Without a free/busy calendar the run skips that request, which is checked below.
  shared.clear();
  ASSERT_TRUE(run(run_sync_engine_job(job(held({"cal-a", "cal-b"})))).ok());
  // Makes sure there is something to remove, so the zero further down means something.
  ASSERT_EQ(events_shown("cal-b"), 2u);
  EXPECT_TRUE(standin.calls_of("VAPI_FreeBusyQuery").empty());  // no free/busy calendar: nothing asked

  veltan.forbid_calendar("cal-b");
  auto result = run(run_sync_engine_job(job(held({"cal-a", "cal-b"}))));
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(result->calendars_removed, 1u);
  // Removing cal-b changes the store's window count in the middle of the run. The difference is
  // booked as the run's own, and the later checks still match.
  EXPECT_FALSE(result->superseded);  // its own removal does not make it stale
  EXPECT_EQ(events_shown("cal-b"), 0u);
  EXPECT_EQ(events_shown("cal-a"), 3u);
  // The calendar itself is gone, not just its events: refused ids are taken out of the list before
  // it is written to the store.
  EXPECT_FALSE(cal::calendar_store_find_calendar(store, "cal-b"));
  EXPECT_TRUE(cal::calendar_store_find_calendar(store, "cal-a"));
}

// A changed event is dropped from the stored rows and comes back with its
// calendar's window; the window of another calendar over the same days,
// written after it, keeps it (it dropped it, and so hid the event until the
// windows were answered afresh).
TEST_F(SyncEngine, AChangedEventBroughtByItsWindowStays) {
  owned.push_back(calendar_with_role("cal-b", "owner"));
  shared.clear();
  add_events(2, "cal-a");
  add_events(1, "cal-b");
  ASSERT_TRUE(run(run_sync_engine_job(job(held({"cal-a", "cal-b"})))).ok());
  // Without stored windows the jobs' versions are empty, so both calendars are sent in full again
  // while their event rows stay in the store.
  cal::calendar_store_clear_windows(store);
  SyncEngineJob j = job(held({"cal-a", "cal-b"}));
  // The second id has spaces around it: the engine trims the ids it drops, so it has to match the
  // stored event all the same.
  j.projection_subjects = {"cal-a-e0", " cal-b-e0 "};
  ASSERT_TRUE(run(run_sync_engine_job(std::move(j))).ok());
  // cal-a-e0 arrives with the first window and is then struck from the ids to drop. Otherwise the
  // write for cal-b over the same days would remove it.
  EXPECT_EQ(events_shown("cal-a"), 2u);
  EXPECT_EQ(events_shown("cal-b"), 1u);
  EXPECT_TRUE(cal::calendar_store_find_event_row(store, "cal-a-e0"));
  EXPECT_TRUE(cal::calendar_store_find_event_row(store, "cal-b-e0"));
}

// A calendar both owned and shared is listed once, as the owned row.
TEST_F(SyncEngine, AnOwnedCalendarAlsoSharedIsListedOnce) {
  add_events(2);
  SyncEngineJob j = job(held({"cal-a", "cal-fb"}));
  // The same calendar as a shared row with a lower role.
  j.shared_calendar_rows.push_back(calendar_with_role("cal-a", "reader"));
  ASSERT_TRUE(run(run_sync_engine_job(std::move(j))).ok());
  const auto rows = cal::calendar_store_calendar_rows(store);
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.empty() ? std::string() : row[0]);
  EXPECT_EQ(ids, (std::vector<std::string>{"cal-a", "cal-fb"}));
  ASSERT_TRUE(cal::calendar_store_find_calendar(store, "cal-a"));
  // Column 15 shows which of the two rows was kept.
  EXPECT_EQ((*cal::calendar_store_find_calendar(store, "cal-a"))[15], "owner");
}

// A job is stale once another load changed the store's windows (its own
// writes aside), while a local change is being saved, or once the page's
// load generation moved on.
TEST_F(SyncEngine, StalenessFollowsWindowsLocalChangesAndTheGeneration) {
  add_events(5);
  // Built while the store is empty, so it records a window count of zero.
  const SyncEngineJob early = job(held({"cal-a", "cal-fb"}));
  EXPECT_FALSE(sync_job_is_stale(early));
  ASSERT_TRUE(run(run_sync_engine_job(job(held({"cal-a", "cal-fb"})))).ok());
  const auto grown = static_cast<std::int64_t>(cal::calendar_store_window_count(store));
  ASSERT_GT(grown, 0);
  // Another run has added windows since the job was built.
  EXPECT_TRUE(sync_job_is_stale(early));
  EXPECT_FALSE(sync_job_is_stale(early, grown));  // those windows were its own
  // One off in the other direction is stale as well: the count is compared for equality, not for
  // growth.
  EXPECT_TRUE(sync_job_is_stale(early, grown + 1));

  const SyncEngineJob fresh = job(held({"cal-a", "cal-fb"}));
  EXPECT_FALSE(sync_job_is_stale(fresh));
  {
    // The local change lasts as long as the ticket does. When the block ends, the same job is
    // fresh again.
    auto ticket = cal::calendar_store_begin_local_change(store);
    EXPECT_TRUE(sync_job_is_stale(fresh));
  }
  EXPECT_FALSE(sync_job_is_stale(fresh));
  generation->set(generation->get() + 1);
  // The windows are unchanged here, so the generation alone makes the job stale.
  EXPECT_TRUE(sync_job_is_stale(fresh));
}

// Four runs over the same store: overtaken by a newer load, interrupted by an edit, stopped by an
// unfinished projection, and at last completed. The order matters, because later parts look for
// the edit made in the second.
TEST_F(SyncEngine, ASupersededOrInterruptedRunKeepsThePreviousWindows) {
  // More than one page of 120, so the run has to ask for a second page, and that request can be
  // held.
  add_events(130);
  ASSERT_TRUE(run(run_sync_engine_job(job(held({"cal-a", "cal-fb"})))).ok());
  // A new version makes the service send cal-a again in place of answering with reuse.
  veltan.set_calendar_version("cal-a", "v2");
  // Compared after the first interrupted run to show that no window was written.
  const auto before = cal::calendar_store_loaded_windows(store);

  // The page's revision moves on while a page is held.
  {
    auto gate = std::make_shared<ReplyGate>();
    veltan.hold_after_apply("VAPI_ListEventsUnified", gate);
    // The run waits on its own thread while the test changes the generation below.
    auto running = start(job(held({"cal-a", "cal-fb"})));
    ASSERT_TRUE(gate->wait_until_held());
    // The job was built with generation 1, so it finds itself stale once the held page arrives.
    generation->set(2);
    gate->release();
    running->join();
    ASSERT_TRUE(running->result.ok()) << running->result.error().to_string();
    EXPECT_TRUE(running->result->superseded);
    // The newer load takes over, so this one does not ask to be repeated.
    EXPECT_FALSE(running->result->retry);
    EXPECT_TRUE(running->result->next_token.empty());
    EXPECT_EQ(cal::calendar_store_loaded_windows(store), before);
    EXPECT_EQ(events_shown("cal-a"), 130u);
  }
  // An edit is being saved while a page is held: the run gives way.
  {
    auto gate = std::make_shared<ReplyGate>();
    veltan.hold_after_apply("VAPI_ListEventsUnified", gate);
    auto running = start(job(held({"cal-a", "cal-fb"})));
    ASSERT_TRUE(gate->wait_until_held());
    Row edit = VeltanStandIn::event_row("cal-a-e0", "cal-a", "Edited locally");
    edit[9] = std::to_string(ms_of_day(march) + 8 * 3'600'000);
    edit[10] = std::to_string(ms_of_day(march) + 9 * 3'600'000);
    // Taken before the row is written and kept until the run has ended, so the run meets a change
    // that is still being saved.
    auto ticket = cal::calendar_store_begin_local_change(store);
    cal::calendar_store_upsert_event_row(store, edit);
    gate->release();
    running->join();
    ASSERT_TRUE(running->result.ok());
    EXPECT_TRUE(running->result->superseded);
    // Column 6 is the title. The server's copy, which was on its way, did not overwrite the edit.
    EXPECT_EQ(cal::calendar_store_find_event_row(store, "cal-a-e0")->row[6], "Edited locally");
    // Ends the local change, since the jobs below would otherwise be stale from the start.
    ticket.reset();
  }
  // A projection still pending on the server: the run fails, rows stay.
  veltan.set_projection("cal-a", "stale", "pending");
  SyncEngineJob pending = job(held({"cal-a", "cal-fb"}));
  pending.projection_subjects = {"cal-a-e1"};
  auto failed = run(run_sync_engine_job(std::move(pending)));
  ASSERT_FALSE(failed.ok());
  // The projection comes before the window's write, so its failure leaves the stored rows alone.
  EXPECT_EQ(failed.error().to_string(), kProjectionPending);
  EXPECT_EQ(cal::calendar_store_find_event_row(store, "cal-a-e0")->row[6], "Edited locally");
  EXPECT_EQ(events_shown("cal-a"), 130u);

  // Once projected, the window is applied with its projected rows and the
  // result asks for another load.
  veltan.set_projection("cal-a", "stale", "CURRENT");
  Row projected = VeltanStandIn::event_row("proj-1", "cal-a", "Projected");
  // Lies on 21 March, inside the month and away from the 130 hourly events.
  projected[9] = std::to_string(ms_of_day(march + 20));
  projected[10] = std::to_string(ms_of_day(march + 20) + 3'600'000);
  veltan.add_projected_event(projected);
  SyncEngineJob projecting = job(held({"cal-a", "cal-fb"}));
  projecting.projection_subjects = {"cal-a-e1"};
  auto done = run(run_sync_engine_job(std::move(projecting)));
  ASSERT_TRUE(done.ok()) << done.error().to_string();
  // The window arrived with an unfinished projection, so one more load is wanted although this one
  // succeeded.
  EXPECT_TRUE(done->retry);
  // The ids are handed back as they were given, so the next load can name them again.
  EXPECT_EQ(done->projection_subjects, (std::vector<std::string>{"cal-a-e1"}));
  EXPECT_TRUE(cal::calendar_store_find_event_row(store, "proj-1"));
  const auto project_call = standin.calls_of("VAPI_ProjectEventsUnified").back();
  // The request names the window's calendar in the rows and the changed events in the first table.
  EXPECT_EQ(project_call.request->p4, (Rows{{"cal-a"}}));
  EXPECT_EQ(project_call.request->p5, (Tables{{{"cal-a-e1"}}}));
}

// A changed event (a projection subject) the server sends in its own
// calendar's window stays in the store although a later window of the same
// run, another calendar over the same days, drops the other stored copies of
// changed events; a copy of a changed event no window brings goes.
TEST_F(SyncEngine, AChangedEventSentInItsWindowStays) {
  owned.push_back(calendar_with_role("cal-b", "owner"));
  veltan.add_calendar(owned.back());
  add_events(2, "cal-a");
  add_events(1, "cal-b");
  ASSERT_TRUE(run(run_sync_engine_job(job(held({"cal-a", "cal-b"})))).ok());
  // Put into the store alone: the service does not know this event, so no window can bring it
  // back.
  Row stale = VeltanStandIn::event_row("gone-1", "cal-b", "Deleted elsewhere");
  stale[9] = std::to_string(ms_of_day(march + 3));
  stale[10] = std::to_string(ms_of_day(march + 3) + 3'600'000);
  cal::calendar_store_insert_event_row(store, stale);
  // Both versions change, so both calendars are sent in full over the same days.
  veltan.set_calendar_version("cal-a", "v2");
  veltan.set_calendar_version("cal-b", "v2");
  SyncEngineJob changed = job(held({"cal-a", "cal-b"}));
  // The first id comes back with its window, the second does not.
  changed.projection_subjects = {"cal-a-e1", "gone-1"};
  auto done = run(run_sync_engine_job(std::move(changed)));
  ASSERT_TRUE(done.ok()) << done.error().to_string();
  // The window of cal-a brings it, and the later write for cal-b no longer has it on its list.
  EXPECT_TRUE(cal::calendar_store_find_event_row(store, "cal-a-e1"));
  // Nothing brought it, so it stayed on the list and was dropped.
  EXPECT_FALSE(cal::calendar_store_find_event_row(store, "gone-1"));
  EXPECT_EQ(events_shown("cal-a"), 2u);
  EXPECT_EQ(events_shown("cal-b"), 1u);
}

// The month page's launcher starts the engine in the page's window-load slot
// (a slot of SyncEngineResult) and reads the result from it.
TEST_F(SyncEngine, TheLauncherStartsTheRunInThePagesSlot) {
  add_events(3);
  const auto slot = make_client_task_slot<SyncEngineResult>();
  auto gate = std::make_shared<ReplyGate>();
  // Holds the load reply, so the slot can be looked at while the run is certainly in flight.
  veltan.hold_after_apply("VAPI_LoadVeltanEventWindows", gate);
  ASSERT_TRUE(spawn_sync_engine_job(slot, job(held({"cal-a", "cal-fb"}))).ok());
  ASSERT_TRUE(gate->wait_until_held());
  const auto running = shared_status_snapshot(*slot);
  EXPECT_TRUE(running.in_flight);
  EXPECT_EQ(running.status, "Loading Veltan...");
  // The slot takes one run at a time, so a second start is refused with an error and not queued.
  const auto refused = spawn_sync_engine_job(slot, job(held({"cal-a", "cal-fb"})));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "task already in progress");
  gate->release();

  host::wait_for_outcome(slot, *test.waker);
  auto outcome = slot->take_outcome();
  ASSERT_TRUE(outcome);
  // Index 0 is the result and 1 the failure, whose text is printed when the check fails.
  ASSERT_EQ(outcome->index(), 0u) << std::get<1>(*outcome).text;
  const SyncEngineResult& result = std::get<0>(*outcome);
  EXPECT_EQ(result.key, "all:2026-03-01:2026-04-01");
  EXPECT_FALSE(result.superseded);
  EXPECT_FALSE(result.next_token.empty());
  EXPECT_EQ(result.second_generation, 7u);
  EXPECT_EQ(events_shown("cal-a"), 3u);
  // A single load request shows that the refused start did not reach the service.
  EXPECT_EQ(standin.calls_of("VAPI_LoadVeltanEventWindows").size(), 1u);
}

TEST_F(SyncEngine, ARunStartedAfterANewerLoadSendsNothing) {
  // Built with generation 1; the next line moves the page on to 5.
  SyncEngineJob j = job(held({"cal-a"}));
  generation->set(5);
  auto result = run(run_sync_engine_job(std::move(j)));
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result->superseded);
  // Not even the registration is sent, because the first check comes before any request.
  EXPECT_TRUE(standin.calls().empty());
}

TEST_F(SyncEngine, PagingGuardsEndTheRunAndKeepTheStore) {
  // 130 events need a second page, which is what makes the cursor matter.
  add_events(130);
  struct Case {
    VeltanStandIn::PagingFault fault;
    std::string_view message;
    std::size_t page_requests;
  };
  // The empty token is found in the load reply, before any page request. The repeated cursor takes
  // one request to show itself. The endless feed runs until the limit of 40.
  for (const Case& c : {Case{VeltanStandIn::PagingFault::EmptyCursorToken, kLoadEmptyCursor, 0},
                        Case{VeltanStandIn::PagingFault::RepeatedCursor, kLoadRepeatedCursor, 1},
                        Case{VeltanStandIn::PagingFault::EndlessPages, kTooManyPages, 40}}) {
    veltan.set_paging_fault(c.fault);
    // Calls add up over the cases, so each one counts from here.
    const std::size_t before = standin.calls_of("VAPI_ListEventsUnified").size();
    SyncEngineJob j = job(held({"cal-a"}));
    j.page_limit = 40;  // the cap's rule at a size a test can afford
    auto result = run(run_sync_engine_job(std::move(j)));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().to_string(), c.message);
    EXPECT_EQ(standin.calls_of("VAPI_ListEventsUnified").size() - before, c.page_requests);
    // A window is written once its paging is complete, so the rows of the first page do not reach
    // the store either.
    EXPECT_EQ(events_shown("cal-a"), 0u);
    EXPECT_TRUE(veltan.acknowledgements().empty());
  }
}

TEST_F(SyncEngine, ProjectionPagingGuards) {
  add_events(3);
  // A window that is not current makes the engine ask for the projected rows of the changed event.
  veltan.set_projection("cal-a", "stale");
  struct Case {
    std::string cursor, token;
    std::string_view message;
    std::size_t page_requests;
  };
  // A cursor without a token fails on the first page, and one that does not move on fails on the
  // second. Ever new cursors run into the limit of 25.
  for (const Case& c : {Case{"p1", "", kProjectEmptyCursor, 1}, Case{"same", "same", kProjectRepeatedCursor, 2},
                        Case{"", "", kTooManyPages, 25}}) {
    std::atomic<std::size_t> served{0};
    standin.on("VAPI_ProjectEventsUnified", [&](const daxo::standin::ServiceCall&) {
      const std::size_t n = ++served;
      RObj reply;
      reply.req = "VAPI_ProjectEventsUnified";
      reply.p1 = "Success";
      // An empty cursor in the table marks the endless case. The handler then gives c1/t1, c2/t2
      // and so on, which do not repeat, so the repeat check cannot end the run.
      const bool endless = c.cursor.empty();
      reply.p3 = {"", "1", endless ? "c" + std::to_string(n) : c.cursor, endless ? "t" + std::to_string(n) : c.token,
                  "", "", "", "", "current"};
      return ServiceReply::envelope(reply);
    });
    SyncEngineJob j = job(held({"cal-a"}));
    // Without a changed event the engine would not ask for a projection at all.
    j.projection_subjects = {"cal-a-e0"};
    j.page_limit = 25;
    auto result = run(run_sync_engine_job(std::move(j)));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().to_string(), c.message);
    EXPECT_EQ(served.load(), c.page_requests);
    EXPECT_EQ(events_shown("cal-a"), 0u);
  }
}

TEST_F(SyncEngine, FailedRepliesEndTheRun) {
  struct Case {
    std::string operation;
    ServiceReply reply;
    std::string message_start;
  };
  // A load reply that decodes well but whose window names the template "nowhere".
  RObj missing_template;
  missing_template.req = "VAPI_LoadVeltanEventWindows";
  missing_template.p1 = "Success";
  RObj window;
  window.p4 = {{"e", "nowhere"}};
  // One empty table. With no table at all the rows would be taken as they are and the missing
  // template would not be noticed.
  window.p5 = {{}};
  missing_template.p6 = {window};
  const std::vector<Case> cases{
      {"VAPI_LoadVeltanEventWindows", ServiceReply::malformed("{not json"), "failed to decode"},
      {"VAPI_LoadVeltanEventWindows", ServiceReply::envelope(missing_template), std::string(kMissingTemplate)},
      {"VAPI_RegisterVeltanSyncClient", ServiceReply::fail("VAPI_RegisterVeltanSyncClient", "200003"), ""},
      {"VAPI_FreeBusyQuery", ServiceReply::http_status(500), ""},
  };
  for (const Case& c : cases) {
    // Forgets the key, so each case registers again and the check at the end of the loop is about
    // this run.
    registry.set(std::nullopt);
    sign_in("u-1", "tok-1");
    // Answers one call of this operation with the broken reply; the others are served as usual.
    standin.push_reply(c.operation, c.reply);
    auto result = run(run_sync_engine_job(job(held({"cal-a", "cal-fb"}))));
    ASSERT_FALSE(result.ok()) << c.operation;
    // An empty start fits any text: for those cases it is enough that the run failed.
    EXPECT_TRUE(result.error().to_string().starts_with(c.message_start)) << result.error().to_string();
    // The registration, the load and the free/busy request all come before the first window write.
    EXPECT_TRUE(cal::calendar_store_loaded_windows(store).empty()) << c.operation;
    // Only a confirmed registration is remembered.
    EXPECT_EQ(registry.get().has_value(), c.operation != "VAPI_RegisterVeltanSyncClient") << c.operation;
  }
}

TEST_F(SyncEngine, TheTaskRunsInItsSlot) {
  add_events(2);
  // Nothing holds the run here. The loop below waits for one more wake at a time until the slot
  // has an outcome.
  auto slot = make_client_task_slot<SyncEngineResult>();
  ASSERT_TRUE(spawn_sync_engine_job(slot, job(held({"cal-a"}))).ok());
  EXPECT_EQ(shared_status_snapshot(*slot).status, "Loading Veltan...");
  while (!slot->has_outcome()) ASSERT_TRUE(test.waker->wait_for_wakes(test.waker->wakes() + 1));
  auto outcome = slot->take_outcome();
  ASSERT_EQ(outcome->index(), 0u);
  EXPECT_EQ(std::get<0>(*outcome).key, "all:2026-03-01:2026-04-01");
  EXPECT_EQ(events_shown("cal-a"), 2u);
}


// ----- density windows ----------------------------------------------------

RObj density_reply(std::int64_t first, std::int64_t end, std::vector<RObj> snapshots) {
  RObj reply;
  reply.p1 = "Success";
  // The reply repeats the asked dates, the zone and the number of days, which the reader compares
  // with the request.
  reply.p3 = {qt::format_date_text(first), qt::format_date_text(end), "UTC", std::to_string(end - first), "1", "1096",
              "200"};
  reply.p6 = std::move(snapshots);
  return reply;
}
// The four texts are the calendar, the mode, the token and the access word. A run row gives the
// first day as an offset, the number of days, the density and a flag.
RObj snapshot(std::string id, std::string mode, std::string token, std::string access, Rows runs = {}) {
  RObj s;
  s.p1 = "Success";
  s.p3 = {std::move(id), std::move(mode), std::move(token), std::move(access)};
  s.p4 = std::move(runs);
  return s;
}

// Each case breaks one rule of the reply and names the error it must cause; a case without an
// error has to be accepted.
TEST(DensityWindows, RepliesAreCheckedStrictly) {
  const std::int64_t first = day_of(2026, 1, 1), end = first + 10;
  // The request for "a" went out with the token "d1:old", so a reply of "reuse" has to give
  // exactly that one back.
  const Rows chunk{{"a", "d1:old"}};
  struct Case {
    std::string name;
    RObj reply;
    std::string error;  // empty: accepted
    // Zero stands for the usual ten-day span; the two cases on the window's length set their own
    // end.
    std::int64_t end_day = 0;
  };
  auto with = [&](RObj s) { return density_reply(first, end, {std::move(s)}); };
  // Says 11 days while its dates span 10.
  RObj shifted = with(snapshot("a", "reuse", "d1:old", "owner"));
  shifted.p3[3] = "11";
  // Modes and access words must be in lower case here. In a span of ten days, runs 0+3 and 3+7
  // touch and end exactly at 10, which is allowed. A second run at 2 overlaps the first, and 8+3
  // reaches 11. The offset 65536 is one more than 16 bits hold, and a calendar with free/busy
  // access may not report a density of 2.
  const std::vector<Case> cases{
      {"reuse", with(snapshot("a", "reuse", "d1:old", "owner")), ""},
      {"reuse with data", with(snapshot("a", "reuse", "d1:old", "owner", {{"0", "1", "1", "0"}})),
       "invalid density reuse authority/data"},
      {"reuse other token", with(snapshot("a", "reuse", "d1:new", "owner")), "invalid density reuse token"},
      {"capital mode", with(snapshot("a", "Reuse", "d1:old", "owner")), "incomplete density window"},
      {"capital authority", with(snapshot("a", "replace", "d1:x", "Owner")), "invalid density authority"},
      {"short token", with(snapshot("a", "replace", "d1", "owner")), "invalid density authority"},
      {"foreign token", with(snapshot("a", "replace", "x1:abc", "owner")), "invalid density authority"},
      {"forbidden with token", with(snapshot("a", "forbidden", "t", "")), "invalid forbidden density"},
      {"other calendar", with(snapshot("b", "forbidden", "", "")), "density calendar mismatch"},
      {"span echo", shifted, "density response window/version mismatch"},
      {"no snapshot", density_reply(first, end, {}), "incomplete density snapshot"},
      {"touching runs", with(snapshot("a", "replace", "d1:x", "reader", {{"0", "3", "2", "1"}, {"+3", "7", "1", "0"}})),
       ""},
      {"overlapping runs",
       with(snapshot("a", "replace", "d1:x", "reader", {{"0", "3", "2", "1"}, {"2", "2", "1", "0"}})),
       "invalid density run bounds"},
      {"past the span", with(snapshot("a", "replace", "d1:x", "reader", {{"8", "3", "1", "0"}})),
       "invalid density run bounds"},
      {"zero count", with(snapshot("a", "replace", "d1:x", "reader", {{"0", "0", "1", "0"}})),
       "invalid density run bounds"},
      {"flag 2", with(snapshot("a", "replace", "d1:x", "reader", {{"0", "1", "1", "2"}})),
       "invalid density run bounds"},
      {"three texts", with(snapshot("a", "replace", "d1:x", "reader", {{"0", "1", "1"}})), "invalid density run"},
      {"minus", with(snapshot("a", "replace", "d1:x", "reader", {{"0", "-1", "1", "0"}})),
       "invalid digit found in string"},
      {"empty", with(snapshot("a", "replace", "d1:x", "reader", {{"0", "1", "", "0"}})),
       "cannot parse integer from empty string"},
      {"offset past 16 bits", with(snapshot("a", "replace", "d1:x", "reader", {{"65536", "1", "1", "0"}})),
       "number too large to fit in target type"},
      {"busy density 2", with(snapshot("a", "replace", "d1:x", "freebusy", {{"0", "1", "2", "0"}})),
       "invalid availability density"},
      {"window of 1097 days", density_reply(first, first + 1097, {snapshot("a", "reuse", "d1:old", "owner")}),
       "density response window/version mismatch", first + 1097},
      {"empty window", density_reply(first, first, {snapshot("a", "reuse", "d1:old", "owner")}),
       "density response window/version mismatch", first},
  };
  for (const Case& c : cases) {
    // New for each case, so nothing left from a refused reply can reach the next one.
    DensityLoad load;
    const daxo::Status read = read_density_reply(c.reply, chunk, first, c.end_day ? c.end_day : end, "UTC", load);
    if (c.error.empty()) {
      EXPECT_TRUE(read.ok()) << c.name << ": " << read.error().to_string();
    } else {
      // If the reader wrongly accepts a reply, "accepted" is compared with the expected error and
      // the failure message says so.
      EXPECT_EQ(read.ok() ? std::string("accepted") : read.error().to_string(), c.error) << c.name;
    }
  }

  // Runs at the 16-bit limits: a window of the longest span with a run
  // ending exactly at it.
  const std::int64_t long_end = first + kDensityLongestWindow;
  // The second run starts at 1095 and covers one day, so it ends exactly at the longest span. The
  // density 4294967295 is the largest that 32 bits hold.
  DensityLoad load;
  ASSERT_TRUE(read_density_reply(density_reply(first, long_end,
                                               {snapshot("a", "replace", "d1:x", "owner", {{"0", "1095", "4294967295",
                                                                                             "1"},
                                                                                            {"1095", "1", "1", "0"}})}),
                                 chunk, first, long_end, "UTC", load)
                  .ok());
  ASSERT_EQ(load.windows.size(), 1u);
  // The stored run lists the density first, then the offset, the length and the flag, unlike the
  // order in the reply row.
  EXPECT_EQ(load.windows[0].runs[0], (cal::DensityRun{4294967295u, 0, 1095, 1}));
  EXPECT_EQ(load.windows[0].runs[1], (cal::DensityRun{1, 1095, 1, 0}));
  EXPECT_EQ(check_density_chunk(Rows{{"a"}, {"a"}}).error().to_string(), "duplicate density selector");
  EXPECT_EQ(check_density_chunk(Rows{{""}}).error().to_string(), "invalid density selectors");
  // 201 selectors are one more than a request may carry.
  EXPECT_EQ(check_density_chunk(Rows(201, Row{"x"})).error().to_string(), "invalid density selectors");
}

TEST_F(SyncEngine, DensityLoadsChunksInRowOrder) {
  const std::int64_t first = day_of(2026, 1, 1);
  DensityLoadRequest request;
  request.session = session_credentials_clone();
  request.time_zone = "UTC";
  request.key = "k";
  request.generation = 4;
  Rows many;
  // One calendar more than fits a request, so the load has to split. The ids c1000 to c1200 all
  // have four digits, so their text order is their number order.
  for (int i = 0; i < 201; ++i) {
    const std::string id = "c" + std::to_string(1000 + i);
    veltan.set_density(id, "d1:" + id, "reader", {{"0", "1", "3", "0"}});
    many.push_back({id});
  }
  // The last calendar falls into the second request, which therefore gives a refusal and no
  // density.
  veltan.forbid_calendar("c1200");
  request.windows[{first, first + 31}] = many;
  request.windows[{first - 31, first}] = {};  // no selectors: no request
  auto loaded = run(veltan_load_density_windows(request));
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  const auto calls = standin.calls_of("VAPI_LoadVeltanDensityWindows");
  // Two requests, both for January. The window without selectors caused none.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].request->p4.size(), 200u);
  EXPECT_EQ(calls[1].request->p4.size(), 1u);
  EXPECT_EQ(calls[0].request->p3, (std::vector<std::string>{"2026-01-01", "2026-02-01", "UTC"}));
  ASSERT_EQ(loaded->windows.size(), 200u);
  EXPECT_EQ(loaded->windows.front().calendar_id, "c1000");
  EXPECT_EQ(loaded->windows.back().calendar_id, "c1199");
  // The served row was offset 0, one day, density 3, flag 0; the density moves to the front in the
  // stored run.
  EXPECT_EQ(loaded->windows.back().runs, (std::vector<cal::DensityRun>{{3, 0, 1, 0}}));
  // A refused calendar is listed here and is missing from the 200 windows.
  EXPECT_EQ(loaded->forbidden, (std::vector<std::string>{"c1200"}));
  EXPECT_EQ(loaded->generation, 4u);

  // The tokens go back and come back as "reuse"; an error in a later window
  // drops what the earlier one gave.
  many.resize(2);
  // The second column is the token already held, which lets the service answer "reuse".
  for (Row& row : many) row.push_back("d1:" + row[0]);
  request.windows.clear();
  request.windows[{first, first + 31}] = many;
  request.windows[{first + 31, first + 59}] = many;
  // A good reply for the first window, with one calendar reused and one replaced.
  standin.push_reply("VAPI_LoadVeltanDensityWindows",
                     ServiceReply::envelope(density_reply(first, first + 31, {snapshot("c1000", "reuse", "d1:c1000",
                                                                                       "reader"),
                                                                              snapshot("c1001", "replace", "d1:z",
                                                                                       "reader")})));
  // No snapshots although two calendars were asked for, so the second window fails and the
  // complete load is an error.
  standin.push_reply("VAPI_LoadVeltanDensityWindows", ServiceReply::envelope(density_reply(first + 31, first + 59, {})));
  auto failed = run(veltan_load_density_windows(request));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().to_string(), "incomplete density snapshot");

  // A chunk that fails its own checks is never sent.
  const std::size_t sent = standin.calls_of("VAPI_LoadVeltanDensityWindows").size();
  request.windows.clear();
  request.windows[{first, first + 31}] = {{"c1000"}, {"c1000"}};
  EXPECT_EQ(run(veltan_load_density_windows(request)).error().to_string(), "duplicate density selector");
  EXPECT_EQ(standin.calls_of("VAPI_LoadVeltanDensityWindows").size(), sent);

  // A load feeds the store's density state.
  request.windows.clear();
  request.windows[{first, first + 31}] = {{"c1000"}};
  auto one = run(veltan_load_density_windows(request));
  ASSERT_TRUE(one.ok());
  // The loaded windows and refusals go into the store in the form the loader returns them.
  EXPECT_EQ(cal::density_state_apply_windows(store, cal::calendar_store_generation(store), one->windows, one->forbidden),
            cal::DensityApplyOutcome::Applied);
}

// ----- the month sync over the change feed ----------------------------

TEST(MonthSync, ScopeRowsAndFailureClasses) {
  // Checks on a store alone, without a service: the scope rows sent with a sync, the token to
  // continue from, and how failures are sorted.
  cal::CalendarStore store;
  // Builds a calendar of a given width. A width of 17 ends at column 16, so column 17 does not
  // exist there.
  auto row = [](std::string id, std::size_t width, std::string column17) {
    Row r = VeltanStandIn::calendar_row(std::move(id), width);
    if (width > 17) r[17] = std::move(column17);
    if (width > 16) {
      r[11] = "c11";
      r[15] = "c15";
      r[16] = "c16";
    }
    return r;
  };
  // Signed whole numbers in column 17 pass. A lone sign, an empty text, "12a", a missing column
  // and a number too large to hold do not. The calendar without an id is left out.
  cal::calendar_store_set_calendars(store, {row("a", 23, "+5"), row("b", 18, "-3"), row("c", 23, "-"),
                                            row("d", 23, ""), row("e", 23, "12a"), row("f", 17, ""),
                                            row("", 23, "1"), row("g", 23, "99999999999999999999")});
  // Full rows are in the order 0, 15, 16, 11, 17 with the number as it was written, so "+5" keeps
  // its sign. The other calendars are named by id alone.
  EXPECT_EQ(month_sync_scope_rows(store), (Rows{{"a", "c15", "c16", "c11", "+5"},
                                                {"b", "c15", "c16", "c11", "-3"},
                                                {"c"},
                                                {"d"},
                                                {"e"},
                                                {"f"},
                                                {"g"}}));
  // No window has been loaded yet, so the feed is read from its start.
  EXPECT_EQ(month_sync_token_from_store(store), "v4:0");
  // The current window fetched last gives the token; a tie goes to the later
  // entry, and a window of another version never counts.
  const qt::LocalDateTime noon{day_of(2026, 3, 1), 43'200, 0}, later{day_of(2026, 3, 2), 0, 0};
  // Writes one ten-day window with the given load time, key and version. The write has to succeed,
  // or the token checks below would look at another state.
  auto window = [&](std::int64_t first, qt::LocalDateTime at, std::string key, std::string version) {
    ASSERT_EQ(cal::apply_bootstrap_window(store, "UTC", {}, {}, first, first + 10, at, std::move(key),
                                          std::move(version)),
              cal::WindowApplyOutcome::Swapped);
  };
  window(day_of(2026, 1, 1), noon, "A", "current");
  // Fetched later than A but still projecting, so A keeps giving the token.
  window(day_of(2026, 2, 1), later, "B", "projecting");
  EXPECT_EQ(month_sync_token_from_store(store), "A");
  // The same load time as A, so the later entry wins. The version counts as current despite its
  // spaces and capitals.
  window(day_of(2026, 3, 1), noon, "C", " CURRENT ");
  EXPECT_EQ(month_sync_token_from_store(store), "C");
  // A blank version counts as current and this window is the newest, but its key is blank, so the
  // feed starts over.
  window(day_of(2026, 4, 1), later, "", "");
  EXPECT_EQ(month_sync_token_from_store(store), "v4:0");

  struct Case {
    const char* text;
    bool retryable;
    std::uint32_t n;
    std::uint64_t delay;
  } cases[] = {
      {"VAPI_SyncVeltan HTTP 500", true, 0, 5'000},       {"timeout", true, 7, 640'000},
      {"VAPI_SyncVeltan HTTP 403", false, 0, 5'000},      {"Unauthorized", false, 0, 5'000},
      {"Veltan client is not authenticated", false, 0, 5'000},
      {"HTTP 429", true, 0, 60'000},                      {"Rate limit reached", true, 1, 120'000},
      {"too many requests", true, 4, 900'000},            {"too many requests", true, 63, 900'000},
  };
  // The delay grows from 5 s: 5 s x 2^7 is 640 s. For rate limits it starts at 60 s: 60 s x 2^4
  // would be 960 s and is cut to 900 s, and n = 63 gives the cap as well without overflowing. The
  // two functions are independent, so a failure that is not retried still has a delay.
  for (const Case& c : cases) {
    EXPECT_EQ(calendar_failure_is_retryable(c.text), c.retryable) << c.text;
    EXPECT_EQ(calendar_retry_delay_ms(c.text, c.n), c.delay) << c.text << " " << c.n;
  }
}

class MonthSyncFeed : public testing::VeltanSession {
 protected:
  daxo::Result<MonthSyncReport> sync(std::string token, Rows scope = {{"cal-a"}}) {
    MonthSyncJob job;
    job.session = session_credentials_clone();
    job.token = std::move(token);
    job.scope_rows = std::move(scope);
    return run(month_sync_task(std::move(job)));
  }
  // Covers all requests of the test so far, not those of the last sync alone.
  std::vector<std::string> tokens_sent() {
    std::vector<std::string> out;
    for (const auto& call : standin.calls_of("VAPI_SyncVeltan")) out.push_back(call.request->p3.at(0));
    return out;
  }
};

// Different kinds of change records spread over several pages have to end up in one report.
TEST_F(MonthSyncFeed, PagesAreCondensedIntoOneReport) {
  veltan.add_calendar(calendar_with_role("cal-a", "owner"));
  veltan.set_sync_page_size(2);
  // Four event changes, one calendar change, two scope changes and one zone change make the eight
  // records.
  for (int i = 0; i < 4; ++i) veltan.add_sync_change("cal-a", "event", "event_upsert", "e" + std::to_string(i));
  // The words are in another case than in the other records and must be recognised all the same.
  veltan.add_sync_change("cal-c", "Calendar", "CALENDAR_DELETE", "cal-c");
  // cal-c is removed twice, by a calendar change and by a scope change, and may be reported once
  // only. It is also added before cal-b, to show that the ids are sorted.
  veltan.add_sync_scope("calendar_scope_removed", "cal-c");
  veltan.add_sync_scope("calendar_scope_removed", "cal-b");
  veltan.set_working_time_zone({"account", "Europe/Berlin"});
  veltan.add_sync_change("", "working_timezone", "working_timezone_update", "");

  auto report = sync("v4:0");
  ASSERT_TRUE(report.ok()) << report.error().to_string();
  // Eight records in pages of two: four requests, each from the last token.
  EXPECT_EQ(tokens_sent(), (std::vector<std::string>{"v4:0", "v4:2", "v4:4", "v4:6"}));
  const auto first = *standin.calls_of("VAPI_SyncVeltan").front().request;
  EXPECT_EQ(first.p3, (std::vector<std::string>{"v4:0", "300", "1"}));
  EXPECT_EQ(first.p4, (Rows{{"cal-a"}}));
  EXPECT_EQ(report->start_token, "v4:0");
  // The token after the last page, from which the next sync continues.
  EXPECT_EQ(report->next_token, "v4:8");
  EXPECT_EQ(report->removed_calendar_ids, (std::vector<std::string>{"cal-b", "cal-c"}));
  EXPECT_TRUE(report->refresh_windows);
  EXPECT_FALSE(report->reset_store);
  ASSERT_EQ(report->calendar_rows.size(), 1u);  // the scope changed
  EXPECT_EQ(report->calendar_rows[0][0], "cal-a");
  // The record says that the zone changed; the report carries the zone itself.
  EXPECT_EQ(report->working_zone, (WorkingTimeZone{"account", "Europe/Berlin"}));

  // Nothing new: one request, the same token, nothing to refresh.
  auto idle = sync("v4:8");
  ASSERT_TRUE(idle.ok());
  EXPECT_EQ(idle->next_token, "v4:8");
  EXPECT_FALSE(idle->refresh_windows);
  EXPECT_TRUE(idle->calendar_rows.empty());
  EXPECT_FALSE(idle->working_zone);
}

TEST_F(MonthSyncFeed, StatusWordsEndPaging) {
  veltan.add_calendar(calendar_with_role("cal-a", "owner"));
  // One record a page, so paging would go on if the status words did not end it.
  veltan.set_sync_page_size(1);
  for (int i = 0; i < 3; ++i) veltan.add_sync_change("cal-a", "event", "event_upsert", "e" + std::to_string(i));
  veltan.add_sync_change("", "working_timezone", "working_timezone_update", "");
  // Resync required with more pending: that page ends the run, with the
  // calendars.
  standin.push_reply("VAPI_SyncVeltan", [] {
    RObj r;
    r.req = "VAPI_SyncVeltan";
    r.p1 = "Success";
    // A status in capitals, the next token, and "1" for more pages: the status has to outweigh the
    // last one.
    r.p3 = {"RESYNC_REQUIRED", "v4:9", "", "", "1"};
    // The calendars are in the second table.
    r.p5 = {{}, {VeltanStandIn::calendar_row("cal-z", 23)}};
    return ServiceReply::envelope(r);
  }());
  auto resync = sync("v4:0");
  ASSERT_TRUE(resync.ok()) << resync.error().to_string();
  // A single request, although the reply announced more.
  EXPECT_EQ(tokens_sent().size(), 1u);
  EXPECT_TRUE(resync->reset_store);
  EXPECT_TRUE(resync->refresh_windows);
  EXPECT_EQ(resync->next_token, "v4:9");
  ASSERT_EQ(resync->calendar_rows.size(), 1u);
  // The calendars come with the resync itself, without a scope change record.
  EXPECT_EQ(resync->calendar_rows[0][0], "cal-z");

  // Server behind: its token is not taken and nothing more is read, the
  // zone neither.
  veltan.set_sync_status("server_behind");
  auto behind = sync("v4:1");
  ASSERT_TRUE(behind.ok());
  EXPECT_TRUE(behind->server_behind);
  EXPECT_EQ(behind->next_token, "v4:1");
  // One request from the resync above and one from this run.
  EXPECT_EQ(tokens_sent().size(), 2u);
  EXPECT_TRUE(standin.calls_of("VAPI_GetWorkingTimeZone").empty());

  // A token of another form: the service asks for a resync.
  auto foreign = sync("sync-3");
  ASSERT_TRUE(foreign.ok());
  EXPECT_TRUE(foreign->reset_store);
  // After a reset the feed continues from its current end, four records on, and not from the
  // foreign token.
  EXPECT_EQ(foreign->next_token, "v4:4");
}

TEST_F(MonthSyncFeed, BrokenFeedsFail) {
  // More pages are announced but the next token is empty, so there is nothing to ask with.
  standin.push_reply("VAPI_SyncVeltan", ServiceReply::success("VAPI_SyncVeltan", {"", "", "", "", "1"}));
  EXPECT_EQ(sync("v4:0").error().to_string(), kSyncMissingToken);
  standin.push_reply("VAPI_SyncVeltan", ServiceReply::http_status(503));
  EXPECT_FALSE(sync("v4:0").ok());
  // A feed whose pages never end stops at the page cap.
  veltan.set_paging_fault(VeltanStandIn::PagingFault::EndlessPages);
  // The two broken replies above have already been counted, so the cap is checked on the
  // difference.
  const std::size_t before = standin.calls_of("VAPI_SyncVeltan").size();
  EXPECT_EQ(sync("v4:0").error().to_string(), kTooManyPages);
  EXPECT_EQ(standin.calls_of("VAPI_SyncVeltan").size() - before, kVeltanPageLimit);
}

}  // namespace
}  // namespace daxo_app_shared::veltan
