// The year page's density in the host update: the window that follows the
// visible years, the density key, which day ranges a load asks for, and the
// pacing of loads, including the wait for a local change to finish.
#include "host/app/year_density.hpp"

#include <gtest/gtest.h>

#include "quorrel_app/native_services/native_services_slot.hpp"
#include "standin/services/test_native_services.hpp"

namespace daxo_app_shared::host {
namespace {

namespace qt = daxo::quorrel_time;

std::int64_t day_of(std::int64_t y, unsigned m, unsigned d) { return *qt::days_from_civil(y, m, d); }

qcal::CalendarRow calendar(std::string id, std::string role) {
  qcal::CalendarRow row(16);
  row[0] = std::move(id);
  row[15] = std::move(role);
  return row;
}

TEST(YearDensityWindow, FollowsTheVisibleYears) {
  struct Case {
    VisibleYears visible;
    LoadedYearWindow loaded;
    std::int32_t start;
  } cases[] = {
      {{2030, 2030}, {}, 2029},            // one year shown: one before it
      {{2031, 2031}, {true, 2029}, 2029},  // still inside
      {{2032, 2032}, {true, 2029}, 2031},  // past the window's end
      {{2028, 2028}, {true, 2029}, 2027},  // before its start
      {{2024, 2026}, {}, 2024},            // three years shown
      {{1995, 1997}, {}, 2000},           {{2100, 2100}, {}, 2097},
  };
  for (const auto& c : cases)
    EXPECT_EQ(year_window_start(c.visible, c.loaded), c.start) << c.visible.first << ".." << c.visible.last;
}

TEST(YearDensityWindow, KeyAndRequestedRanges) {
  qcal::CalendarStore store;
  qcal::calendar_store_set_display_time_zone(store, "Europe/Berlin");
  qcal::calendar_store_set_calendars(
      store, {calendar("cal-1", "owner"), calendar("cal-2", "reader"), calendar("cal-x", "")});
  const DensityPlan plan = density_plan(store, 2024);
  EXPECT_EQ(plan.key, "2024-01-01|2027-01-01|Europe/Berlin|cal-1:owner|cal-2:reader");
  ASSERT_EQ(plan.items.size(), 2u);

  const std::pair<std::int64_t, std::int64_t> whole{day_of(2024, 1, 1), day_of(2027, 1, 1)};
  const std::vector<qcal::PendingDayRun> pending{
      {"cal-1", day_of(2025, 3, 1), day_of(2025, 3, 4)},
      {"cal-2", day_of(2026, 12, 30), day_of(2027, 1, 5)},   // reaches past the window
      {"cal-gone", day_of(2025, 1, 1), day_of(2025, 1, 2)},  // no role any more
      {"cal-1", day_of(2030, 1, 1), day_of(2030, 1, 2)},     // outside the window
  };
  struct Case {
    const char* what;
    bool key_changed;
    bool covered;
    std::vector<qcal::PendingDayRun> pending;
    DensityRanges want;
  } cases[] = {
      {"only the pending runs, clamped",
       false,
       true,
       pending,
       {{{day_of(2025, 3, 1), day_of(2025, 3, 4)}, {"cal-1"}},
        {{day_of(2026, 12, 30), day_of(2027, 1, 1)}, {"cal-2"}}}},
      {"the key changed", true, true, pending, {{whole, {"cal-1", "cal-2"}}}},
      {"a calendar without a window yet", false, false, pending, {{whole, {"cal-1", "cal-2"}}}},
      {"nothing pending", false, true, {}, {{whole, {"cal-1", "cal-2"}}}},
      {"only runs that add nothing", false, true, {pending[2], pending[3]}, {{whole, {"cal-1", "cal-2"}}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(density_request_ranges(plan, c.key_changed, c.covered, c.pending), c.want) << c.what;
}

class YearDensityPacing : public ::testing::Test {
 protected:
  void SetUp() override {
    install_native_services(test.services);
    qcal::calendar_store_set_calendars(store, {calendar("cal-1", "owner")});
  }
  void TearDown() override { clear_native_services(); }
  bool update(bool year_page, bool signed_in) {
    YearDensityInputs in;
    in.year_page = year_page;
    if (signed_in) {
      in.session.emplace();
      in.session->user_uuid = "uuid-a";
    }
    in.now = now;
    return year_density_update(density, store, in, start);
  }
  void seconds(std::uint64_t s) { now = qc::instant_add_nanos(now, s * 1'000'000'000); }
  // Finishes the running load with `result`.
  void finish(ClientTaskOutcome<DensityLoadResult> result) {
    std::lock_guard g(density.slot->lock);
    density.slot->in_flight = false;
    density.slot->completed.emplace(ClientTaskSlot<DensityLoadResult>::Completed{std::move(result), 0});
  }

  daxo::standin::TestNativeServices test;
  qcal::CalendarStore store;
  YearDensity density;
  qc::Instant now{1000, 0};
  std::vector<DensityLoadRequest> requests;
  DensityLoadStart start = [this](const DensityLoadSlot& slot, DensityLoadRequest request) {
    requests.push_back(std::move(request));
    std::lock_guard g(slot->lock);
    slot->in_flight = true;
    return daxo::ok_status();
  };
};

TEST_F(YearDensityPacing, SignedOutRetriesEverySecondAndSendsNothing) {
  update(true, false);
  EXPECT_TRUE(requests.empty());
  EXPECT_FALSE(year_density_due(density, now));
  seconds(1);
  EXPECT_TRUE(year_density_due(density, now));
  // Off the year page nothing is asked either.
  update(false, true);
  EXPECT_TRUE(requests.empty());
}

TEST_F(YearDensityPacing, OneLoadThenThirtySecondsFiveAfterAFailureAndStaleResultsAskAgain) {
  update(true, true);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].key, density_plan(store, 2024).key);
  update(true, true);
  EXPECT_EQ(requests.size(), 1u);  // running

  finish(ClientTaskError{"offline"});
  update(true, true);
  seconds(4);
  update(true, true);
  EXPECT_EQ(requests.size(), 1u);
  seconds(1);
  update(true, true);
  ASSERT_EQ(requests.size(), 2u);

  // The window moved while it ran: its result is dropped and asked again.
  density.visible->set(VisibleYears{2030, 2030});
  finish(DensityLoadResult{requests[1].key, requests[1].store_generation, {}, {"cal-1"}});
  update(true, true);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].first_day, day_of(2029, 1, 1));
  EXPECT_EQ(qcal::calendar_store_calendar_rows(store).size(), 1u);  // the stale "forbidden" was not applied
}

TEST_F(YearDensityPacing, ARefusalDuringALocalChangeWaitsForItToEnd) {
  update(true, true);
  ASSERT_EQ(requests.size(), 1u);
  auto ticket = qcal::calendar_store_begin_local_change(store);
  finish(DensityLoadResult{requests[0].key, qcal::calendar_store_generation(store), {}, {"cal-1"}});
  update(true, true);
  // No load while the save is in flight, however long it takes.
  seconds(120);
  update(true, true);
  update(true, true);
  EXPECT_EQ(requests.size(), 1u);
  ticket.reset();
  update(true, true);
  EXPECT_EQ(requests.size(), 2u);
}

}  // namespace
}  // namespace daxo_app_shared::host
