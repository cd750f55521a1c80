/*
 * Runs the load of one habit's month against a scripted service and checks both the returned data
 * and the window left in the store. Every test starts from the fixture's request(), changes a
 * field or scripts pages, and runs the task through load(). stored() then reads the same window
 * back without the task, and loads() shows whether the service was asked. The cases cover paging,
 * freshness, seeded cells, rejected answers, the fallback to a stored window, the preview and the
 * judging of quantities.
 */
#include "pages/habit_detail/habit_detail_load.hpp"

#include <gtest/gtest.h>

#include "core/wellbeing/tests/wellbeing_test_session.hpp"
#include "pages/habit_detail/tests/habit_seed.hpp"

namespace daxo_app_shared::habit_detail {
namespace {

namespace wb = wellbeing;
using Page = daxo::standin::WellbeingStandIn::WindowPage;

constexpr const char* kHabit = "0b8e7c51-2d33-4f7e-9a61-5c4d3b2a1908";
constexpr const char* kPolicy = "5d0e0d52-8a0e-4b6a-a1d2-0e5f6a7b8c9d";
constexpr std::int64_t kNow = 1715730000000;

std::vector<std::string> cell_row(std::string date, std::string habit = kHabit) {
  // Columns go by position: the habit first, the date three times, then the state, with the policy
  // in the thirteenth of sixteen columns.
  return {habit, date, date, date, "success", "1", "null", "", "", "0", "1", "1", kPolicy, "0", "", "boolean"};
}

// The load against the stand-in on a signed-in session, the database in a
// temp home, the clock fixed.
class HabitDetailLoad : public wb::testing::WellbeingTestSession {
 protected:
  void SetUp() override {
    WellbeingTestSession::SetUp();
    wb::set_wellbeing_gate_spacing(std::chrono::milliseconds(0));
  }
  // The window is half open: 2024-05-31 is accepted as a day in it, while 2024-06-01 and
  // 2024-04-30 are refused as out of scope.
  HabitDetailLoadRequest request() {
    HabitDetailLoadRequest r;
    r.account_id = user;
    r.session = session_credentials_clone();
    r.generation = generation;
    r.habit_uuid = kHabit;
    r.from_date = "2024-05-01";
    r.to_date = "2024-06-01";
    r.epoch = 3;
    // One minute past the fixed clock, so a window stored by one load is still fresh for the next.
    r.valid_until_ms = kNow + 60'000;
    // Only HOME resolves, and to the temp home, so the store cannot land in the real home. The
    // path is captured as a string of its own because the request is copied and moved into tasks.
    r.environment = [home = test.home->path().string()](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "HOME") return home;
      return std::nullopt;
    };
    r.utc_now_ms = [] { return kNow; };
    return r;
  }
  HabitDetailData load(HabitDetailLoadRequest r) {
    auto out = run(habit_detail_load_task(std::move(r)));
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // result that holds data. A failed load returns empty data and the test runs on.
    EXPECT_TRUE(out) << out.error().message();
    return out ? std::move(*out) : HabitDetailData{};
  }
  std::optional<HabitDetailData> stored() {
    HabitDetailLoadRequest r = request();
    auto read = habit_detail_cache_read(r.environment, user, generation, kHabit, r.from_date, r.to_date);
    // A failed read and a window that was never stored both come back as none; the tests do not
    // tell them apart.
    return read && *read ? std::optional<HabitDetailData>(std::move(**read)) : std::nullopt;
  }
  // Counts from the start of the test, so checks after the first load compare with a count taken
  // before.
  std::size_t loads() { return standin.calls_of("VAPI_LoadMyWellbeingWindows").size(); }
  // Keeps the day of the month and a trailing space: cells on 2024-05-01 and 2024-05-31 give "01
  // 31 ".
  std::string dates(const HabitDetailData& d) {
    std::string out;
    for (const auto& [date, cell] : d.cells) out += date.substr(8) + " ";
    return out;
  }
};

TEST_F(HabitDetailLoad, PagesAreFollowedAndStored) {
  // The last page is complete but empty, so completion comes from the flag and not from a page
  // that holds cells.
  wellbeing.script_window_pages({Page{{cell_row("2024-05-01"), cell_row("2024-05-02")}, false, "c1"},
                                 Page{{cell_row("2024-05-31")}, false, "c2"}, Page{{}, true, ""}});
  HabitDetailData d = load(request());
  EXPECT_FALSE(d.cells_error) << *d.cells_error;
  EXPECT_EQ(dates(d), "01 02 31 ");
  EXPECT_FALSE(d.from_cache);
  EXPECT_EQ(d.epoch, 3u);
  EXPECT_EQ(d.valid_until_ms, kNow + 60'000);
  // The first request carries no cursor; after that each one sends the cursor of the page before
  // it.
  EXPECT_EQ(wellbeing.window_cursors(), (std::vector<std::string>{"", "c1", "c2"}));
  ASSERT_TRUE(stored());
  EXPECT_EQ(dates(*stored()), "01 02 31 ");

  // Fresh: answered from the stored window, no request.
  const std::size_t before = loads();
  HabitDetailData fresh = load(request());
  EXPECT_TRUE(fresh.from_cache);
  EXPECT_EQ(dates(fresh), "01 02 31 ");
  EXPECT_EQ(loads(), before);
  // Forced, another epoch, or at its limit: asked again.
  for (auto change : std::vector<std::function<void(HabitDetailLoadRequest&)>>{
           [](HabitDetailLoadRequest& r) { r.force = true; }, [](HabitDetailLoadRequest& r) { r.epoch = 4; },
           [](HabitDetailLoadRequest& r) { r.utc_now_ms = [] { return kNow + 60'000; }; }}) {
    HabitDetailLoadRequest r = request();
    change(r);
    const std::size_t calls = loads();
    wellbeing.script_window_pages({Page{{cell_row("2024-05-07")}, true, ""}});
    HabitDetailData again = load(std::move(r));
    EXPECT_EQ(loads(), calls + 1);
    // The new answer replaces the window and is not merged into it: days 01, 02 and 31 are gone.
    EXPECT_EQ(dates(again), "07 ");
  }
}

TEST_F(HabitDetailLoad, SeedCellsAreStoredWithoutARequest) {
  HabitDetailLoadRequest r = request();
  // A map that is present but empty counts as an answer. Left unset, the load would ask the
  // service.
  r.seed_cells.emplace();
  HabitDetailData d = load(r);
  EXPECT_TRUE(d.cells.empty());
  EXPECT_FALSE(d.cells_error);
  EXPECT_EQ(loads(), 0u);
  ASSERT_TRUE(stored()) << "an empty seed is written too";
  EXPECT_TRUE(stored()->cells.empty());
  // An empty complete first page is a window without cells, stored.
  wellbeing.script_window_pages({Page{{}, true, ""}});
  r.force = true;
  r.epoch = 9;
  HabitDetailData empty = load(r);
  EXPECT_FALSE(empty.cells_error);
  // Both stored windows are empty, so the epoch is what tells the second write from the first.
  EXPECT_EQ(stored()->epoch, 9u);
}

TEST_F(HabitDetailLoad, EveryFailureRowAndNothingStored) {
  // Builds n incomplete pages with distinct cursors c0, c1 and so on. Neither the empty nor the
  // repeated cursor check can fire, which leaves the page limit as the reason to stop.
  const auto full = [](std::size_t n) {
    std::vector<Page> pages;
    for (std::size_t i = 0; i < n; ++i) pages.push_back(Page{{}, false, "c" + std::to_string(i)});
    return pages;
  };
  // Failures by service code come with their own retry flag, while answers that break the window's
  // rules are never retryable. The duplicate day is tried within one page and across two, so seen
  // days must be kept over pages. The cursor row goes c1, c2, c1: comparing with the previous
  // cursor alone would miss the loop.
  const struct {
    const char* failure;
    std::vector<Page> pages;
    bool retryable;
  } cases[] = {
      {"210183", {Page{.fail_code = "210183"}}, true},
      {"219907", {Page{.fail_code = "219907"}}, true},
      {"210100", {Page{.fail_code = "210100"}}, false},
      {"generation changed", {Page{.generation = "0d0d0d0d-0000-4000-8000-000000000000"}}, false},
      {"missing window metadata", {Page{.windows = 0}}, false},
      {"window scope changed", {Page{.windows = 2}}, false},
      {"window scope changed", {Page{.to_date = "2024-05-31"}}, false},
      {"out-of-scope day", {Page{{cell_row("2024-06-01")}}}, false},
      {"out-of-scope day", {Page{{cell_row("2024-04-30")}}}, false},
      {"out-of-scope day", {Page{{cell_row("2024-05-03", "9a9b9c9d-0000-4000-8000-000000000001")}}}, false},
      {"duplicate day", {Page{{cell_row("2024-05-03"), cell_row("2024-05-03")}}}, false},
      {"duplicate day", {Page{{cell_row("2024-05-03")}, false, "c1"}, Page{{cell_row("2024-05-03")}}}, false},
      {"unexpected cursor", {Page{{}, true, "c1"}}, false},
      {"invalid window cursor", {Page{{}, false, ""}}, false},
      {"invalid window cursor",
       {Page{{}, false, "c1"}, Page{{}, false, "c2"}, Page{{}, false, "c1"}}, false},
      {"window page limit", full(100), false},
      // Last: the rate limit starts the gate's cool-down for this account.
      {"210138", {Page{.fail_code = "210138"}}, true},
  };
  for (const auto& c : cases) {
    wellbeing.script_window_pages(c.pages);
    const std::size_t before = loads();
    HabitDetailLoadRequest r = request();
    r.force = true;
    HabitDetailData d = load(r);
    EXPECT_EQ(d.cells_error.value_or("none"), c.failure);
    EXPECT_EQ(d.retryable, c.retryable) << c.failure;
    EXPECT_TRUE(d.cells.empty()) << c.failure << ": earlier pages' cells dropped";
    // The rows depend on this: a stored window would be shown in place of the next row's failure,
    // and cells_error would be empty.
    EXPECT_FALSE(stored()) << c.failure << ": a failure is never written";
    if (std::string_view(c.failure) == "window page limit") {
      EXPECT_EQ(loads() - before, 100u);
    }
    wellbeing.script_window_pages({});
  }
}

TEST_F(HabitDetailLoad, AFailureShowsTheStoredWindowInstead) {
  // With a stored window (expired, of another epoch) a failure shows its
  // cells instead.
  HabitDetailLoadRequest seeded = request();
  seeded.seed_cells = std::map<std::string, wb::Cell>{};
  wb::Cell cell;
  cell.habit_uuid = kHabit;
  cell.date = "2024-05-09";
  (*seeded.seed_cells)["2024-05-09"] = cell;
  // An older epoch and a passed limit each make the window stale, so the next load has to ask.
  seeded.epoch = 1;
  seeded.valid_until_ms = kNow - 1;
  (void)load(seeded);
  wellbeing.script_window_pages({Page{.fail_code = "219907"}});
  HabitDetailData fallback = load(request());
  EXPECT_FALSE(fallback.cells_error);
  EXPECT_TRUE(fallback.from_cache);
  // The error is hidden but the retry flag stays, so a caller can show the old cells and still try
  // again.
  EXPECT_TRUE(fallback.retryable);
  EXPECT_EQ(dates(fallback), "09 ");
  EXPECT_EQ(fallback.epoch, 3u) << "the request's epoch";
}

TEST_F(HabitDetailLoad, PreviewReadsOnlyTheStoredWindow) {
  HabitDetailLoadRequest r = request();
  // The result has three layers to check: the task's outcome, the read of the store, and whether a
  // window was there.
  auto none = run(habit_detail_preview_task(r.environment, user, generation, kHabit, r.from_date, r.to_date));
  ASSERT_TRUE(none && *none);
  EXPECT_FALSE(**none);
  r.seed_cells.emplace();
  (void)load(r);
  auto some = run(habit_detail_preview_task(r.environment, user, generation, kHabit, r.from_date, r.to_date));
  ASSERT_TRUE(some && *some && **some);
  EXPECT_TRUE((**some)->from_cache);
  EXPECT_EQ(loads(), 0u);
}

// The stand-in judges a quantity's day by the sum of the day's answers
// (observations), with the day entry's state over it.
TEST_F(HabitDetailLoad, AQuantitysDayShowsTheSumOfItsAnswers) {
  wb::Habit h;
  h.title = "Drink water";
  testing::put_habit_with_policy(wellbeing, user, kHabit, kPolicy, h, [](wb::Policy& p) {
    p.answer.kind = "quantity";
    p.answer.unit = "glasses";
    p.goal.comparator = "at_least";
    p.goal.value = "8";
  });
  const std::string rev(64, 'a');
  int n = 0;
  const auto put = [&](std::string date, std::string kind, std::string value, std::string status = "") {
    wb::Entry e;
    // One digit is appended, which keeps the uuid at its full length for up to nine entries.
    e.uuid = "eeeeeeee-0000-4000-8000-00000000000" + std::to_string(++n);
    e.habit_uuid = kHabit;
    e.kind = std::move(kind);
    // Copied, not moved like its neighbours, because the record below needs the date again.
    e.date = date;
    e.value = std::move(value);
    e.status = std::move(status);
    e.occurred_at_ms = kNow - 86'400'000LL;
    e.source = "manual";
    e.version = 1;
    wellbeing.put_record(user, {"entry", e.uuid, 1, rev, false, wb::write_entry_json(e), kHabit, date});
  };
  put("2024-05-10", "observation", "3");
  put("2024-05-10", "observation", "5");
  put("2024-05-11", "observation", "2");
  put("2024-05-12", "observation", "9");
  put("2024-05-12", "day", "", "skipped");
  HabitDetailData d = load(request());
  ASSERT_FALSE(d.cells_error) << *d.cells_error;
  // 3 + 5 = 8 meets the goal of at least 8, and 2 falls short of it. The 9 would meet it, but the
  // skipped day entry decides the state while the sum stays as the value.
  const std::pair<const char*, std::pair<const char*, const char*>> wanted[] = {
      {"2024-05-10", {"success", "8"}}, {"2024-05-11", {"partial", "2"}}, {"2024-05-12", {"skipped", "9"}}};
  for (const auto& [date, state_value] : wanted) {
    ASSERT_TRUE(d.cells.count(date)) << date;
    EXPECT_EQ(d.cells.at(date).state, state_value.first) << date;
    EXPECT_EQ(d.cells.at(date).value, state_value.second) << date;
  }
}

}  // namespace
}  // namespace daxo_app_shared::habit_detail
