// Test support: a real controller with a page and an overlay runtime, the
// passes that carry out queued overlay commands, and the topmost dialog's
// texts and buttons. Closes whatever is still open when it goes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "quorrel_controller/input.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/text/label.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo_app_shared::shell::handoff::testing {

// Test fixtures derive from this beside their own base class. Its helpers read the overlay stack
// under the runtime's mutex and let it go before they call into the overlay runtime or the
// controller.
struct DialogStack {
  daxo::quorrel_controller::Controller c{daxo::quorrel_controller::ViewportMetrics{1000.0f, 700.0f, 1.0f}};
  daxo::quorrel_overlay::runtime::OverlayHandles overlays = daxo::quorrel_overlay::runtime::app_runtime_new();

  DialogStack() {
    daxo::quorrel_controller::testing::mount(c, std::nullopt, {{0, 0}, {2, 2}},
                                             std::make_unique<daxo::quorrel_controller::testing::TestWidget>("page"));
    daxo::quorrel_controller::controller_flush_layout(c);
  }
  // A fixture may have called close_all in its TearDown already; the stack is then empty and only
  // the passes run again.
  ~DialogStack() { close_all(); }
  DialogStack(const DialogStack&) = delete;
  DialogStack& operator=(const DialogStack&) = delete;

  void close_all() {
    // The ids are copied out first, so the lock is not held across overlay_close and no loop runs
    // over a stack that is changing.
    std::vector<daxo::quorrel_overlay::runtime::OverlayId> open;
    {
      std::lock_guard lock(overlays.runtime->m);
      for (const auto& entry : overlays.runtime->rt.stack) open.push_back(entry.id);
    }
    // From the top down: a stack of 1, 2, 3 closes as 3, 2, 1, so a confirmation goes before the
    // dialog under it.
    for (auto id = open.rbegin(); id != open.rend(); ++id) daxo::quorrel_overlay::runtime::overlay_close(overlays, *id);
    pass();
  }
  void pass() {
    // Two rounds, so the second frame pass meets the widgets as the first one laid them out.
    for (int i = 0; i < 2; ++i) {
      daxo::quorrel_overlay::runtime::overlay_runtime_frame_pass(overlays, c);
      daxo::quorrel_controller::controller_flush_layout(c);
    }
  }
  std::size_t open_count() {
    std::lock_guard lock(overlays.runtime->m);
    return overlays.runtime->rt.stack.size();
  }
  daxo::quorrel_controller::WidgetId surface() {
    std::lock_guard lock(overlays.runtime->m);
    // The back of the stack is the topmost dialog; 0 stands for an empty stack.
    return overlays.runtime->rt.stack.empty() ? 0 : overlays.runtime->rt.stack.back().surface;
  }
  // The texts of the topmost dialog.
  std::vector<std::string> texts() {
    std::vector<daxo::quorrel_controller::WidgetId> all;
    daxo::quorrel_controller::controller_collect_subtree_ids(c, surface(), all);
    std::vector<std::string> out;
    for (auto w : all) {
      // Only these two widget types count. A button's own label field is not read here.
      if (auto* t = dynamic_cast<daxo::quorrel_widgets::quorrel_text::QuorrelText*>(c.widget(w))) out.push_back(t->text);
      if (auto* l = dynamic_cast<daxo::quorrel_widgets::quorrel_label::QuorrelLabel*>(c.widget(w)))
        out.push_back(l->text);
    }
    return out;
  }
  // The whole text must match; for a body that goes on after a known beginning, use
  // shows_starting.
  bool shows(std::string_view wanted) {
    for (const std::string& t : texts())
      if (t == wanted) return true;
    return false;
  }
  bool shows_starting(std::string_view start) {
    for (const std::string& t : texts())
      if (t.starts_with(start)) return true;
    return false;
  }
  // Presses the topmost dialog's button of that label.
  void press(std::string_view label) {
    std::vector<daxo::quorrel_controller::WidgetId> all;
    daxo::quorrel_controller::controller_collect_subtree_ids(c, surface(), all);
    for (auto w : all) {
      auto* b = dynamic_cast<daxo::quorrel_widgets::quorrel_button::QuorrelButton*>(c.widget(w));
      // The first button with the label wins, in the order the ids were collected.
      if (b == nullptr || b->label != label) continue;
      // A failed assertion leaves press only. The calling test goes on unless it checks for the
      // failure.
      ASSERT_TRUE(daxo::quorrel_controller::controller_activate_widget_at(
          c, w, daxo::quorrel_controller::controller_widget_frame(c, w)->center));
      // Carries out what the press queued before the caller looks. The collected ids may be stale
      // afterwards, hence the return.
      pass();
      return;
    }
    FAIL() << "no button " << label;
  }
};

}  // namespace daxo_app_shared::shell::handoff::testing
