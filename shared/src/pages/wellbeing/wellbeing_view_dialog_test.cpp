#include "pages/wellbeing/wellbeing_view_dialog.hpp"

#include <gtest/gtest.h>

#include "shell/dialogs/event_handoff/tests/dialog_stack.hpp"

namespace daxo_app_shared::wellbeing {
namespace {

using daxo_app_shared::shell::handoff::testing::DialogStack;

WellbeingPageHandles attached() {
  WellbeingPageHandles h;
  WellbeingController& c = h.controller->state;
  c.account_key = "cccccccc-0000-4000-8000-000000000001";
  c.signin_generation = 3;
  c.cache.generation = "g1";
  c.section = kSectionJournal;
  return h;
}

TEST(WellbeingViewDialog, HistoryRangeSetsTheScopeAndClosesWithItsAccount) {
  DialogStack stack;
  // No store owner: nothing opens.
  WellbeingPageHandles none;
  open_history_range_dialog(stack.overlays, none);
  stack.pass();
  EXPECT_EQ(stack.open_count(), 0u);

  WellbeingPageHandles handles = attached();
  open_history_range_dialog(stack.overlays, handles);
  stack.pass();
  ASSERT_EQ(stack.open_count(), 1u);
  EXPECT_TRUE(stack.shows("History range"));
  stack.press("Week");
  EXPECT_EQ(stack.open_count(), 0u);
  {
    std::lock_guard guard(handles.controller->lock);
    EXPECT_EQ(handles.controller->state.view, WellbeingView::Week);
  }
  // A sign-out (the controller's reset) closes an open one at the next frame.
  open_history_range_dialog(stack.overlays, handles);
  stack.pass();
  ASSERT_EQ(stack.open_count(), 1u);
  wellbeing_controller_reset(handles);
  stack.pass();
  EXPECT_EQ(stack.open_count(), 0u);
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
