#include "pages/habit_detail/habit_detail_request.hpp"

#include <gtest/gtest.h>

#include "core/wellbeing/tests/wellbeing_cycle_fixture.hpp"
#include "pages/habit_detail/tests/task_waits.hpp"

namespace daxo_app_shared::habit_detail {
namespace {

namespace wb = wellbeing;

constexpr const char* kHabit = "aaaaaaaa-0000-4000-8000-000000000001";  // the fixture's first habit

// The month request on the real controller after its Bootstrap, against the
// stand-in (the view covers the days around 2024-05-14).
class HabitDetailRequest : public wb::testing::WellbeingCycleFixture {
 protected:
  void SetUp() override {
    WellbeingCycleFixture::SetUp();
    settle();
  }
  HabitDetailPageState page_for(std::string from, std::string to) {
    HabitDetailPageState page;
    auto context = wb::wellbeing_mutation_context(*handles.controller);
    EXPECT_TRUE(context);
    if (context) page.context = *context;
    page.habit_uuid = kHabit;
    page.from_date = std::move(from);
    page.to_date = std::move(to);
    return page;
  }
  // Puts a day cell of the habit into the view.
  void view_cell(const std::string& date) {
    std::lock_guard guard(handles.controller->lock);
    wb::Cell c;
    c.habit_uuid = kHabit;
    c.date = date;
    c.state = "success";
    wb::store::unique_map(handles.controller->state.cache.cells)[{kHabit, date}] = c;
  }
  template <class T>
  std::optional<T> wait_for(const ClientTaskSlotHandle<T>& slot) {
    (void)testing::wait_until_woken(*test.waker, [&] { return slot->has_outcome(); });
    auto outcome = slot->take_outcome();
    if (!outcome) return std::nullopt;
    if (auto* value = std::get_if<T>(&*outcome)) return std::move(*value);
    return std::nullopt;
  }
  std::size_t loads() { return standin.calls_of("VAPI_LoadMyWellbeingWindows").size(); }
};

TEST_F(HabitDetailRequest, ACoveredWindowShowsAtOnceAndLoadsFromItsSeed) {
  std::pair<std::string, std::string> covered;
  {
    std::lock_guard guard(handles.controller->lock);
    const auto& ranges = handles.controller->state.cache.coverage.ranges;
    auto it = ranges.find(kHabit);
    ASSERT_TRUE(it != ranges.end() && !it->second.empty()) << "the Bootstrap covered the habit";
    covered = it->second.front();
  }
  view_cell(covered.first);
  // The view's cells of the habit inside the covered days (the Bootstrap
  // brought the service's cells, the one above joins or replaces one).
  std::size_t view_cells = 0;
  {
    std::lock_guard guard(handles.controller->lock);
    for (const auto& [key, cell] : wb::store::unique_map(handles.controller->state.cache.cells))
      if (key.first == kHabit && key.second >= covered.first && key.second < covered.second) ++view_cells;
  }
  HabitDetailPageState page = page_for(covered.first, covered.second);
  const std::uint64_t preview_generation = page.preview_slot->current_generation();
  const std::size_t before = loads();
  habit_detail_request_month(handles, page, false);
  ASSERT_TRUE(page.detail) << "shown in the frame after the request, before any task";
  EXPECT_TRUE(page.detail->from_cache);
  EXPECT_EQ(page.detail->cells.size(), view_cells) << "only the view's days";
  EXPECT_TRUE(page.dirty);
  EXPECT_FALSE(page.error);
  EXPECT_EQ(page.preview_slot->current_generation(), preview_generation) << "no preview when covered";
  auto loaded = wait_for(page.load_slot);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->cells.size(), view_cells);
  EXPECT_FALSE(loaded->cells_error);
  EXPECT_EQ(loads(), before) << "the seed, not the service";

  // Forced: still shown at once, and the service is asked.
  HabitDetailPageState forced = page_for(covered.first, covered.second);
  habit_detail_request_month(handles, forced, true);
  EXPECT_TRUE(forced.detail);
  ASSERT_TRUE(wait_for(forced.load_slot));
  EXPECT_GT(loads(), before);
}

TEST_F(HabitDetailRequest, AnUncoveredWindowPreviewsAndLoads) {
  HabitDetailPageState page = page_for("2023-01-01", "2023-02-01");
  const std::size_t before = loads();
  // The load's reply waits until the preview has read the store (otherwise
  // the load may store the window first and the preview finds it).
  auto gate = std::make_shared<daxo::standin::ReplyGate>();
  wellbeing.hold_next_read(gate);
  habit_detail_request_month(handles, page, false);
  EXPECT_FALSE(page.detail) << "not loaded yet";
  auto preview = wait_for(page.preview_slot);
  ASSERT_TRUE(preview && *preview);
  EXPECT_FALSE(**preview) << "nothing stored yet";
  EXPECT_TRUE(gate->wait_until_held());
  gate->release();
  auto loaded = wait_for(page.load_slot);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->cells_error);
  EXPECT_EQ(loads(), before + 1);

  // A second request while the load still runs (held in flight here, since a
  // load of the stand-in may end before the second call): no second load,
  // "connection" on the page.
  HabitDetailPageState twice = page_for("2023-01-01", "2023-02-01");
  {
    std::lock_guard guard(twice.load_slot->lock);
    twice.load_slot->in_flight = true;
  }
  const std::size_t calls = loads();
  habit_detail_request_month(handles, twice, false);
  EXPECT_EQ(twice.error.value_or(""), "connection");
  EXPECT_EQ(loads(), calls);
  // Its preview still runs, reading the store through the fixture's
  // environment: awaited here, before the fixture goes.
  EXPECT_TRUE(wait_for(twice.preview_slot)) << "an uncovered window previews even when the load is refused";
  task_result_slot_invalidate(*twice.load_slot);
  const std::uint64_t idle = twice.load_slot->current_generation();
  task_result_slot_invalidate(*twice.load_slot);
  EXPECT_EQ(twice.load_slot->current_generation(), idle) << "an idle, empty slot is left alone";
}

TEST_F(HabitDetailRequest, SignedOutStartsNothing) {
  HabitDetailPageState page = page_for("2023-01-01", "2023-02-01");
  auto services = std::make_shared<wb::WellbeingControllerServices>(*handles.services);
  services->session = [] { return std::optional<zrcore::SessionCredentials>(); };
  handles.services = services;
  const std::uint64_t load_generation = page.load_slot->current_generation();
  habit_detail_request_month(handles, page, false);
  EXPECT_EQ(page.error.value_or(""), "session");
  EXPECT_TRUE(page.dirty);
  EXPECT_EQ(page.load_slot->current_generation(), load_generation);
  EXPECT_FALSE(task_result_slot_is_ready(*page.preview_slot));
}

}  // namespace
}  // namespace daxo_app_shared::habit_detail
