/*
 * Takes one habit page through its life: no page, opened from a row, reloaded by a pull, then
 * closed by a reset. The row actions and the service meet in a shared page slot, where view_habit
 * puts the page that the service then titles, loads and draws. Nothing draws by itself, so the
 * test calls build_page between short sleeps while it waits for a load.
 */
#include <gtest/gtest.h>

#include "core/wellbeing/tests/wellbeing_cycle_fixture.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "shell/pages/habit_detail_section.hpp"

namespace daxo_app_shared::shell {
namespace {

namespace wb = daxo_app_shared::wellbeing;
namespace hd = daxo_app_shared::habit_detail;
namespace qc = daxo::quorrel_controller;

constexpr const char* kHabit = "aaaaaaaa-0000-4000-8000-000000000001";

// The detail service and the rows' actions over one page slot, on the real
// controller after its Bootstrap against the stand-in.
class HabitDetailPort : public wb::testing::WellbeingCycleFixture {
 protected:
  void SetUp() override {
    WellbeingCycleFixture::SetUp();
    settle();
    // Mount comes before the list is added, because the list hangs under c.roots.front().
    qc::testing::mount(c, std::nullopt, {{0, 0}, {2, 2}}, std::make_unique<qc::testing::TestWidget>("page"));
    list = qc::controller_add_child_widget(c, c.roots.front(), {}, {}, std::make_unique<qc::testing::TestWidget>("list"));
    ui.overlay_handles = daxo::quorrel_overlay::runtime::app_runtime_new();
  }
  void frame() { service->build_page(c, list, PixelRect{0, 0, 600, 700}, ui); }

  qc::Controller c{qc::ViewportMetrics{1000.0f, 700.0f, 1.0f}};
  qc::WidgetId list = 0;
  rt::WindowRuntimeHandles ui;
  // Member initializers run in declaration order and before SetUp, so slot must stay above
  // service, which takes it.
  hd::HabitDetailPageSlotHandle slot = std::make_shared<hd::HabitDetailPageSlot>();
  ShellHandle shell = shell_state_new();
  std::shared_ptr<HabitDetailService> service = make_habit_detail_service(handles, slot);
};

TEST_F(HabitDetailPort, ViewHabitOpensPageEighteenAndAPullEndsWithItsLoad) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  service->reload(done);
  EXPECT_TRUE(done->load()) << "no page: nothing to wait for";
  EXPECT_FALSE(service->habit_title());

  const HabitRowActions rows = habit_row_actions(handles, slot, shell);
  rows.view_habit(kHabit);
  // Stops the test here on failure, since the wait loop below dereferences slot->page.
  ASSERT_TRUE(slot->page);
  const ShellCommandRing commands = take_shell_commands(shell);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands.at(0), ShellCommand::navigate_to(ShellPage::WellbeingHabitDetail));
  EXPECT_EQ(service->habit_title().value_or(""), "Habit 1");

  // The first load runs: a pull waits for the slot, then for its own load.
  for (int i = 0; i < 10'000 && slot->page->load_slot->busy(); ++i) {
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The reload without a page left this flag true; uncleared, it would end the next wait at once.
  done->store(false);
  service->reload(done);
  EXPECT_FALSE(done->load()) << "a forced load runs";
  for (int i = 0; i < 10'000 && !done->load(); ++i) {
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(done->load());
  EXPECT_FALSE(qc::controller_copy_child_ids(c, list).empty()) << "the month is shown";

  // The account reset: the page closes, a pull in flight ends, the list empties.
  auto pending = std::make_shared<std::atomic<bool>>(false);
  service->reload(pending);
  // No frame runs before the check, so the waiting pull must be released by the time this returns.
  service->cancel_load();
  EXPECT_TRUE(pending->load());
  EXPECT_FALSE(slot->page);
  frame();
  EXPECT_TRUE(qc::controller_copy_child_ids(c, list).empty());
  // The earlier take emptied the ring, so a navigation queued for this empty id would show up
  // below.
  rows.view_habit("");
  EXPECT_FALSE(slot->page) << "no habit, no page";
  EXPECT_TRUE(take_shell_commands(shell).empty());
}

}  // namespace
}  // namespace daxo_app_shared::shell
