// Test support for a dialog held in its saving state: a button pressed with
// no overlay pass after it (so nothing looks at the outbox before the test
// does), and the outbox's run held out (its result dropped, a run seeming
// in flight until the hold ends).
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string_view>
#include <vector>

#include "core/wellbeing/controller/wellbeing_controller.hpp"
#include "shell/dialogs/event_handoff/tests/dialog_stack.hpp"

namespace daxo_app_shared::habit_detail::testing {

inline void press_without_pass(shell::handoff::testing::DialogStack& stack, std::string_view label) {
  namespace qc = daxo::quorrel_controller;
  std::vector<qc::WidgetId> all;
  qc::controller_collect_subtree_ids(stack.c, stack.surface(), all);
  for (qc::WidgetId w : all) {
    auto* b = dynamic_cast<daxo::quorrel_widgets::quorrel_button::QuorrelButton*>(stack.c.widget(w));
    if (b == nullptr || b->label != label) continue;
    ASSERT_TRUE(qc::controller_activate_widget_at(stack.c, w, qc::controller_widget_frame(stack.c, w)->center));
    return;
  }
  FAIL() << "no button " << label;
}

inline void hold_outbox(const wellbeing::WellbeingPageHandles& handles, bool held) {
  std::lock_guard guard(handles.outbox->lock);
  if (held) {
    ++handles.outbox->generation;
    handles.outbox->completed.reset();
  }
  handles.outbox->in_flight = held;
}

}  // namespace daxo_app_shared::habit_detail::testing
