/*
 * Opens the history range dialog on a DialogStack, runs passes and presses its buttons. The first
 * test covers opening, scope change and closing on a reset; the second covers when the search
 * button appears and what it does. After opening, a pass comes before the dialog is counted or
 * searched.
 */
#include "pages/wellbeing/wellbeing_view_dialog.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "shell/dialogs/event_handoff/tests/dialog_stack.hpp"

namespace daxo_app_shared::wellbeing {
namespace {

using daxo_app_shared::shell::handoff::testing::DialogStack;

// Sets an account key, a sign-in generation and a cache generation, so that a dialog can open;
// default handles lack them and get none. No lock is needed, as the handles are not shared yet.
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
  // The function returns nothing, so a refusal shows only in the stack's count.
  open_history_range_dialog(stack.overlays, none);
  stack.pass();
  EXPECT_EQ(stack.open_count(), 0u);

  WellbeingPageHandles handles = attached();
  open_history_range_dialog(stack.overlays, handles);
  stack.pass();
  ASSERT_EQ(stack.open_count(), 1u);
  EXPECT_TRUE(stack.shows("History range"));
  // One press has to do both: close the dialog and store the scope.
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
  // The reset makes the controller differ from the dialog's snapshot; a single pass has to notice
  // that and finish the close.
  wellbeing_controller_reset(handles);
  stack.pass();
  EXPECT_EQ(stack.open_count(), 0u);
}

// Walks all widgets under the surface; the cast gives null for those that are not buttons, and the
// label must match exactly.
bool shows_button(DialogStack& stack, std::string_view label) {
  std::vector<daxo::quorrel_controller::WidgetId> all;
  daxo::quorrel_controller::controller_collect_subtree_ids(stack.c, stack.surface(), all);
  return std::any_of(all.begin(), all.end(), [&](daxo::quorrel_controller::WidgetId w) {
    auto* b = dynamic_cast<daxo::quorrel_widgets::quorrel_button::QuorrelButton*>(stack.c.widget(w));
    return b != nullptr && b->label == label;
  });
}

TEST(WellbeingViewDialog, HistoryRangeOffersTheJournalSearchOnlyOnTheJournal) {
  DialogStack stack;
  WellbeingPageHandles handles = attached();
  std::size_t opened = 0;
  // Only counts its calls and opens no dialog, so the stack ends empty after the press on Search.
  const JournalSearchOpener search = [&](const ov::OverlayHandles&) { ++opened; };
  struct Case {
    std::uint8_t section;
    bool with_opener;
    bool shows_search;
  } cases[] = {{kSectionJournal, true, true},
               {kSectionJournal, false, false},
               {kSectionHabits, true, false},
               {kSectionAffirmations, true, false}};
  for (const Case& c : cases) {
    {
      std::lock_guard guard(handles.controller->lock);
      handles.controller->state.section = c.section;
    }
    open_history_range_dialog(stack.overlays, handles, c.with_opener ? search : JournalSearchOpener{});
    stack.pass();
    // Without this check, a dialog that failed to open would pass the cases that expect no search
    // button.
    ASSERT_EQ(stack.open_count(), 1u);
    EXPECT_EQ(shows_button(stack, "Search"), c.shows_search) << int(c.section) << c.with_opener;
    // Empties the stack, so the next case counts one dialog again.
    stack.close_all();
  }
  // Search closes the range and opens the search.
  {
    std::lock_guard guard(handles.controller->lock);
    handles.controller->state.section = kSectionJournal;
  }
  open_history_range_dialog(stack.overlays, handles, search);
  stack.pass();
  stack.press("Search");
  stack.pass();
  EXPECT_EQ(opened, 1u);
  EXPECT_EQ(stack.open_count(), 0u);
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
