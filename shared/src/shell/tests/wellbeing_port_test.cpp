#include "shell/pages/wellbeing_port.hpp"

#include <gtest/gtest.h>

#include "core/json/strict_json.hpp"
#include "core/wellbeing/tests/wellbeing_cycle_fixture.hpp"
#include "core/wellbeing/wellbeing_records.hpp"
#include "host/app/realtime_dispatch.hpp"
#include <tuple>

#include "quorrel_widgets/layout/card.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_progress_grid.hpp"
#include "quorrel_widgets/list_tile/list_tile.hpp"

namespace daxo_app_shared::shell {
namespace {

namespace wb = daxo_app_shared::wellbeing;

constexpr const char* kHabit = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kPolicy = "bbbbbbbb-0000-4000-8000-000000000001";
constexpr const char* kSettings = "ffffffff-0000-4000-8000-000000000001";

// Files the record under its kind and uuid, replacing an earlier one with the same key; later
// tests use this to bring in version 2 of the habit. std::move is only a cast here, so the key is
// built from the whole record before the assignment empties it.
void put(wb::WellbeingController& c, wb::Record r) {
  wb::store::unique_map(c.cache.records)[{r.kind, r.uuid}] = std::move(r);
}

// Builds a controller with one daily habit and no task running. The argument goes into the
// settings record alone; the dates and the policy stay the same for each value.
wb::WellbeingController view_with_habit(std::int64_t week_start) {
  wb::WellbeingController c;
  c.cache.generation = "g";
  // In UTC this is 23:40 on that day. The policy below uses UTC as well, so today is the 14th and
  // adding 24 hours lands on the 15th.
  c.cache.server_now_ms = 1715730000000;  // 2024-05-14
  c.cache.from_date = "2024-05-01";       // a Wednesday
  c.cache.to_date = "2024-05-15";
  c.cache.order = {kHabit};
  c.cache.settings_uuid = kSettings;
  c.view = wb::WellbeingView::Week;
  wb::Habit h;
  h.uuid = kHabit;
  h.title = "Drink water";
  h.question = "How many glasses?";
  std::string body;
  json::write_json_value(body, wb::habit_to_json(h));
  // The habit is stored as JSON text, not as a struct, so a row can only be built by reading the
  // body back.
  put(c, {"habit", kHabit, 1, std::string(64, 'a'), false, "", "", body});
  wb::Policy p = wb::policy_starting_values();
  p.uuid = kPolicy;
  p.habit_uuid = kHabit;
  p.effective_from = "2024-01-01";
  p.time_zone = "UTC";
  body.clear();
  json::write_json_value(body, wb::policy_to_json(p));
  put(c, {"policy", kPolicy, 1, std::string(64, 'a'), false, kHabit, "", body});
  // The record map is keyed by kind and uuid, so the policy is also listed here under its habit.
  c.cache.policy_ids[kHabit].insert(kPolicy);
  // The number is spliced in before the closing brace: 7 ends the text with "week_start":7}. The
  // stored view is "today" while the controller itself is set to Week above.
  put(c, {"settings", kSettings, 1, std::string(64, 'a'), false, "", "",
          R"({"categories":[],"habit_order":[],"notification_privacy":"full",)"
          R"("quiet_hours":{"enabled":false,"end":"07:00","start":"22:00"},"time_zone":"UTC","version":1,)"
          R"("view":"today","week_start":)" +
              std::to_string(week_start) + "}"});
  return c;
}

TEST(WellbeingPort, HabitRowsCarryTheViewsDaysAndFirstWeekday) {
  struct Case {
    std::int64_t week_start;
    // Days from Monday to the range's first day: Monday 0, Tuesday 1, Wednesday 2. Rows that began
    // on Sunday would give 3.
    std::uint32_t offset;
  };
  // 2024-05-01 is a Wednesday: the rows start on Monday whatever the
  // settings' first weekday.
  for (const Case& k : {Case{1, 2}, Case{0, 2}, Case{7, 2}, Case{6, 2}}) {
    wb::WellbeingController c = view_with_habit(k.week_start);
    const WellbeingHabitCard card = wellbeing_habit_row_model(c, kHabit);
    EXPECT_EQ(card.key, kHabit);
    EXPECT_EQ(card.title, "Drink water");
    EXPECT_EQ(card.goal_line, std::optional<std::string>("How many glasses?"));
    EXPECT_FALSE(card.policy_line) << "a daily habit has no period summary";
    // From 1 May up to, but not including, 15 May is 14 days.
    EXPECT_EQ(card.days_shown, 14u);
    EXPECT_EQ(card.first_weekday_offset, k.offset) << "week_start " << k.week_start;
    // The list's heights follow the model, light and full alike.
    EXPECT_EQ(habit_item_height(card), habit_card_height(card) + 48.0f);
    // The card's height and the height from the wellbeing row model are computed separately, so a
    // change to only one of them fails here.
    EXPECT_EQ(habit_item_height(card), wb::habit_row_item_height(wb::build_habit_row_model(c, kHabit, true)));
  }
  // An unreadable habit still gives a row under its key.
  wb::WellbeingController broken = view_with_habit(1);
  // An array is valid JSON but no habit object, so the text parses and reading the habit from it
  // fails. The key comes from the argument and survives; the title has no source and stays empty.
  wb::store::unique_map(broken.cache.records)[{"habit", kHabit}].body = "[]";
  const WellbeingHabitCard card = wellbeing_habit_row_model(broken, kHabit);
  EXPECT_EQ(card.key, kHabit);
  EXPECT_TRUE(card.title.empty());
}

// The controller's timers become the host's page wake on the pages that run
// the controller, composed with an earlier page's wake: the earlier of the
// two, and only the other one off the wellbeing pages or while a task runs.
TEST(WellbeingPort, TheControllersTimersWakeTheHostOnItsPages) {
  // The clock stands still, so a retry set 30 seconds ahead stays exactly 30 seconds away however
  // long the test takes.
  const wb::WellbeingInstant now = wb::WellbeingInstant{} + std::chrono::hours(1000);
  wb::WellbeingPageHandles handles;
  auto services = std::make_shared<wb::WellbeingControllerServices>();
  services->clocks = wb::WellbeingClocks{[now] { return now; }, [] { return std::int64_t(1715730000000); }};
  handles.services = services;
  wb::WellbeingController& c = handles.controller->state;
  c = view_with_habit(1);
  c.account_key = "cccccccc-0000-4000-8000-000000000001";
  // The store is loaded, the catalogue complete and the journal has one pending entry under the
  // same account and generation. That leaves the outbox retry as the timer that decides the wake.
  c.store_loaded = c.outbox_known = c.outbox_allowed = c.cache_complete = true;
  c.cache.sync_cursor = "s";
  c.cache.catalogue_complete = true;
  c.journal.emplace();
  c.journal->owner_uuid = c.account_key;
  c.journal->generation = c.cache.generation;
  c.journal->pending.emplace_back();
  c.outbox_retry_at = now + std::chrono::seconds(30);
  host::HostConfig config;
  config.shell = shell_state_new();
  std::optional<std::uint64_t> earlier;
  // Set before the wiring, which wraps the function it finds. The capture is by reference, so
  // later changes to the variable alter the earlier page's wake without wiring again.
  config.services.page_wake_nanos = [&earlier] { return earlier; };
  wire_wellbeing_controller(config, handles);
  ASSERT_TRUE(config.services.page_wake_nanos);
  // The guard ends with the lambda, so the lock is free again when the wake function is called.
  const auto set_page = [&](ShellPage page) {
    std::lock_guard guard(config.shell->lock);
    config.shell->state.page = page;
  };
  set_page(ShellPage::Contacts);
  EXPECT_FALSE(config.services.page_wake_nanos()) << "off the wellbeing pages nothing runs the controller";
  earlier = 5'000'000'000u;
  EXPECT_EQ(config.services.page_wake_nanos(), earlier);
  for (ShellPage page : {ShellPage::Wellbeing, ShellPage::WellbeingHabitDetail}) {
    set_page(page);
    earlier.reset();
    // With no other wake, the controller's 30 s stand alone, as 30,000,000,000 ns. Below, 5 s
    // against 30 s gives 5 s.
    EXPECT_EQ(config.services.page_wake_nanos(), std::optional<std::uint64_t>(30'000'000'000u));
    earlier = 5'000'000'000u;
    EXPECT_EQ(config.services.page_wake_nanos(), earlier);
  }
  // Cleared first, so that an empty answer can only mean the controller adds no wake. The page is
  // still the habit detail from the loop's last round, and the retry time is still set.
  earlier.reset();
  {
    std::lock_guard guard(handles.outbox->lock);
    handles.outbox->in_flight = true;
  }
  EXPECT_FALSE(config.services.page_wake_nanos()) << "a running task wakes the program when it ends";
}

TEST(WellbeingPort, SnapshotFollowsTheControllerAndItsSlots) {
  wb::WellbeingPageHandles handles;
  handles.controller->state = view_with_habit(1);
  handles.controller->state.revision = 9;
  handles.controller->state.sync_error = "219910";
  handles.controller->state.section = wb::kSectionJournal;
  handles.controller->state.reflection_view.reflections_stale = true;
  WellbeingListSnapshot s = wellbeing_list_snapshot(handles);
  EXPECT_EQ(s.list_revision, 9u);
  EXPECT_EQ(s.selected_period, WellbeingPeriod::Reflections);
  // Busy comes from the controller's state here and not from a running task: the same snapshot
  // reports no request in flight.
  EXPECT_TRUE(s.selected_busy);
  EXPECT_TRUE(s.status_marker);
  ASSERT_EQ(s.habits.size(), 1u);
  EXPECT_FALSE(s.request_in_flight);
  {
    std::lock_guard guard(handles.sync->lock);
    handles.sync->in_flight = true;
  }
  // A snapshot is a value, so the raised flag shows only in a new one, taken after the slot's lock
  // is released.
  EXPECT_TRUE(wellbeing_list_snapshot(handles).request_in_flight);
}

TEST(WellbeingPort, HabitItemsMountTheirRowsAndFramesRefreshThem) {
  wb::WellbeingPageHandles handles;
  handles.controller->state = view_with_habit(1);
  auto service = make_wellbeing_service(handles);
  const WellbeingListSnapshot s = service->state();
  ASSERT_EQ(s.habits.size(), 1u);
  EXPECT_TRUE(s.habits[0].grid_label);
  qc::Controller c{qc::ViewportMetrics{800, 1200, 1}};
  // Does the list's part by hand: builds the item, inserts its tile as a root, then lets
  // on_mounted fill the tile. The tile must be in the controller first, as on_mounted needs its
  // id. The lambda returns a value, which rules out ASSERT, so the callback is tested again before
  // the call.
  const auto mount = [&](std::uint64_t index) {
    lv::VirtualListItem item = service->build_item(index, rt::WindowRuntimeHandles{});
    EXPECT_TRUE(item.tile && item.tile->child_mode);
    const qc::WidgetId tile = qc::controller_insert_widget(c, std::nullopt, {}, {}, std::move(item.tile));
    EXPECT_TRUE(item.on_mounted);
    if (item.on_mounted) item.on_mounted(c, tile);
    return tile;
  };
  // Item 0 is the header, so the habit at index 0 of the snapshot is list item 1.
  const qc::WidgetId header = mount(0);
  ASSERT_EQ(c.node(header)->children.size(), 1u);
  EXPECT_FALSE(service->habit_card_parts(header)) << "the header is no habit card";
  const qc::WidgetId row = mount(1);
  const std::optional<HabitCardParts> parts = service->habit_card_parts(row);
  ASSERT_TRUE(parts);
  const qc::WidgetId body = parts->card;
  // The band is the row's first child, the body its second.
  const qc::WidgetId root = c.node(row)->children.at(0);
  ASSERT_EQ(c.node(root)->children.size(), 2u);
  EXPECT_EQ(c.node(root)->children[1], body);
  const qc::WidgetId band = c.node(root)->children[0];
  // This pointer is kept across the update below, so the new colour has to be written into the
  // mounted widget; a replacement would not show through it.
  const auto* band_card = dynamic_cast<const daxo::quorrel_widgets::quorrel_card::QuorrelCard*>(c.widget(band));
  ASSERT_NE(band_card, nullptr);
  const auto pale = band_card->style.fill;  // the default colour
  // A new colour reaches the mounted row on the next frame's extras.
  {
    std::lock_guard guard(handles.controller->lock);
    wb::Habit h;
    h.uuid = kHabit;
    h.title = "Drink water";
    h.colour = "#1A73E8";
    std::string text;
    json::write_json_value(text, wb::habit_to_json(h));
    // Same kind and uuid, so this replaces the habit. The controller's revision is not raised, and
    // the colour must arrive even so.
    put(handles.controller->state, {"habit", kHabit, 2, std::string(64, 'b'), false, "", "", text});
  }
  const WellbeingListSnapshot next = service->state();
  service->update_card_extras(c, *parts, next.habits[0]);
  EXPECT_NE(band_card->style.fill, pale);
  // The blue channel of #1A73E8 in linear light: E8 is 232, 232 / 255 is 0.9098, and the sRGB
  // curve ((0.9098 + 0.055) / 1.055)^2.4 gives about 0.80695.
  EXPECT_NEAR(band_card->style.fill[2], 0.806952f, 1e-5f);
}

// A frame that keeps the rows reuses the cards and leaves the mounted rows
// alone while nothing they are drawn from changed; a change of the view
// (its revision raised) or of the day (the server time alone) still reaches
// the row on the next frame.
TEST(WellbeingPort, QuietFramesReuseTheRowsAndChangesStillShow) {
  wb::WellbeingPageHandles handles;
  handles.controller->state = view_with_habit(1);
  handles.controller->state.view = wb::WellbeingView::Today;
  auto service = make_wellbeing_service(handles);
  qc::Controller c{qc::ViewportMetrics{800, 1200, 1}};
  (void)service->state();
  lv::VirtualListItem item = service->build_item(1, rt::WindowRuntimeHandles{});
  const qc::WidgetId tile = qc::controller_insert_widget(c, std::nullopt, {}, {}, std::move(item.tile));
  ASSERT_TRUE(item.on_mounted);
  item.on_mounted(c, tile);
  const std::optional<HabitCardParts> parts = service->habit_card_parts(tile);
  ASSERT_TRUE(parts);
  const auto* grid = dynamic_cast<const daxo::quorrel_widgets::wellbeing::progress_grid::QuorrelWellbeingProgressGrid*>(
      c.widget(parts->month_grid));
  ASSERT_NE(grid, nullptr);
  // One frame as the list runs it: take a snapshot, then bring the mounted card and its extras up
  // to date from it. The size check keeps a lost row from being indexed; the caller's expectations
  // then fail instead.
  const auto frame = [&] {
    const WellbeingListSnapshot s = service->state();
    if (s.habits.size() != 1) return s;
    update_habit_card(c, *parts, s.habits[0]);
    service->update_card_extras(c, *parts, s.habits[0]);
    return s;
  };
  // Runs the edit under the controller's lock and releases it on return, before the next frame
  // reads the state.
  const auto change = [&](auto&& edit) {
    std::lock_guard guard(handles.controller->lock);
    edit(handles.controller->state);
  };
  const WellbeingListSnapshot first = frame();
  // Both counters are compared, so a quiet frame may neither redraw nor measure again. The
  // baseline is taken after a first frame, which may still have something to settle.
  const auto generations = [&c] { return std::make_tuple(c.scene_generation, c.measure_generation); };
  const auto before = generations();
  EXPECT_EQ(frame().habits, first.habits);
  EXPECT_EQ(generations(), before) << "a quiet frame touched the row";
  ASSERT_EQ(grid->data.recent_cells.size(), 28u);
  // The cells run from oldest to newest, 28 in all: index 27 is today and 26 yesterday. The value
  // is copied because the grid's data changes under the pointer.
  const std::uint8_t open = grid->data.recent_cells[27].state;

  // Today's answer, merged with the revision raised: the last cell shows it,
  // and a new title reaches the card.
  change([](wb::WellbeingController& v) {
    wb::Cell cell;
    cell.habit_uuid = kHabit;
    cell.date = "2024-05-14";
    cell.period_start = "2024-05-14";
    // The period's end is exclusive: a one-day period on the 14th ends on the 15th.
    cell.period_end = "2024-05-15";
    cell.state = "success";
    cell.policy_uuid = kPolicy;
    wb::store::unique_map(v.cache.cells)[{kHabit, "2024-05-14"}] = cell;
    wb::Habit h;
    h.uuid = kHabit;
    h.title = "Drink tea";
    std::string body;
    json::write_json_value(body, wb::habit_to_json(h));
    put(v, {"habit", kHabit, 2, std::string(64, 'b'), false, "", "", body});
    v.revision += 1;
  });
  EXPECT_EQ(frame().habits.at(0).title, "Drink tea");
  EXPECT_EQ(grid->data.recent_cells[27].state, 3u);
  // Without this, the check above would also pass if the cell had shown 3 before the answer came.
  EXPECT_NE(open, 3u);

  // The next day by the server's time alone (no revision): the answer moves
  // one day back and today is open again.
  change([](wb::WellbeingController& v) { v.cache.server_now_ms += 86'400'000; });
  (void)frame();
  EXPECT_EQ(grid->data.recent_cells[26].state, 3u);
  EXPECT_EQ(grid->data.recent_cells[27].state, open);

}

// Another device's answer reaches the wellbeing view through the host's
// share of a push: the service's "VAPI_WellbeingSyncDirty" event, dispatched
// as the host does and handed to the effects the port composed, asks for a
// sync, whose invalidation brings the day's answer. Without the push the
// view does not sync on its own.
class WellbeingPortOnTheService : public wb::testing::WellbeingCycleFixture {};

TEST_F(WellbeingPortOnTheService, TheServicesSyncPushThroughTheHostBringsAnotherDevicesAnswer) {
  host::HostConfig config;
  config.shell = shell_state_new();
  bool earlier_effects = false;
  // Installed before the wiring so that the port can wrap it; the flag later shows that it still
  // runs beside the port's own effect.
  config.services.realtime_effects = [&earlier_effects](const host::RealtimeDispatchResult&) {
    earlier_effects = true;
  };
  wire_wellbeing_controller(config, handles);
  settle();
  std::vector<RObj> pushed;
  // The push is only collected, not delivered, so the test can look at the state between the
  // change on the service and its arrival at the host.
  wellbeing.set_change_push([&pushed](const std::string&) {
    RObj event;
    event.req = "VESSAAPI_Event";
    event.p3 = {R"({"apiCode":"VAPI_WellbeingSyncDirty","eventId":"w-1","payload":{}})"};
    pushed.push_back(std::move(event));
  });
  wb::Entry e;
  // The uuid is derived from the user, kind, habit and day, so it names that one day's answer and
  // needs no lookup.
  e.uuid = wb::wellbeing_stable_uuid(user, "day", kHabit, "2024-05-13");
  e.habit_uuid = kHabit;
  e.kind = "day";
  e.date = "2024-05-13";
  e.boolean = true;
  e.status = "done";
  e.version = 1;
  wellbeing.change_elsewhere(user, {"entry", e.uuid, 0, "", false, wb::write_entry_json(e), kHabit, e.date});
  ASSERT_EQ(pushed.size(), 1u);
  settle();
  // The one call dates from the first settle. The change and the second settle added none.
  ASSERT_EQ(standin.calls_of("VAPI_SyncMyWellbeing").size(), 1u) << "a sync without the push";
  // A missing cell gives an empty string, so "unknown" below proves that the day is in the cache
  // and has no answer yet.
  auto day_state = [&] {
    std::lock_guard guard(handles.controller->lock);
    const auto& cells = *handles.controller->state.cache.cells;
    const auto cell = cells.find({kHabit, "2024-05-13"});
    return cell == cells.end() ? std::string() : cell->second.state;
  };
  EXPECT_EQ(day_state(), "unknown");

  host::RealtimeSeenWindow seen;
  host::ReminderAlertTracker tracker;
  host::RealtimeDispatchContext context;
  context.complete_session_user = user;
  // The dispatch only reports what the events ask for; nothing syncs until the result is handed to
  // the composed effects. The seen window is new, so event w-1 is no repeat.
  const host::RealtimeDispatchResult result = host::realtime_dispatch(pushed, context, seen, tracker);
  ASSERT_TRUE(result.wellbeing_dirty);
  config.services.realtime_effects(result);
  EXPECT_TRUE(earlier_effects) << "the other pages' share of the push was dropped";
  settle();
  // One more than before the push: the effect led to a single further sync, and that sync brought
  // the answer.
  EXPECT_EQ(standin.calls_of("VAPI_SyncMyWellbeing").size(), 2u);
  EXPECT_EQ(day_state(), "success");
}

}  // namespace
}  // namespace daxo_app_shared::shell
