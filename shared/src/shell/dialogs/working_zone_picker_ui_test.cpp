#include "shell/dialogs/working_zone_picker_ui.hpp"

#include <gtest/gtest.h>

#include "core/veltan/mutation_journal/tests/veltan_test_session.hpp"
#include "host/app/tests/slot_wait_test_support.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/list_tile/list_tile.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "quorrel_widgets/text/label.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"

namespace daxo_app_shared::veltan {
namespace {

namespace ov = daxo::quorrel_overlay::runtime;
namespace qc = daxo::quorrel_controller;
namespace qt = daxo::quorrel_time;
namespace qw = daxo::quorrel_widgets;
using daxo::standin::ReplyGate;
using daxo::standin::ServiceReply;

// The picker and its messages on a real overlay runtime and controller, the
// save going to the calendar stand-in.
class WorkingZonePicker : public testing::VeltanSession {
 protected:
  qc::Controller c{qc::ViewportMetrics{800.0f, 600.0f, 1.0f}};
  ov::OverlayHandles overlays = ov::app_runtime_new();
  ClientTaskSlotHandle<CalendarTaskOutcome> slot = make_client_task_slot<CalendarTaskOutcome>();
  // What the picker state's getter returns at the moment it is asked. Changing it after opening
  // imitates a switch of account.
  std::optional<zrcore::SessionCredentials> current;

  void TearDown() override {
    // Closes dialogs a failed test left behind. The limit of four rounds keeps a dialog that will
    // not close from hanging the run.
    for (int i = 0; i < 4 && open_dialogs() > 0; ++i) {
      ov::overlay_dismiss_topmost(overlays);
      pass();
    }
    VeltanSession::TearDown();
  }

  WorkingTimeZonePickerState picker_state() {
    // Two separate copies of the session: one is fixed inside the state, the other stays in the
    // fixture where a test can replace it. The getter captures this, so the state must not be used
    // after the fixture is gone.
    current = session_credentials_clone();
    return WorkingTimeZonePickerState{session_credentials_clone(), slot,
                                      std::make_shared<OverlayWorkingZonePickerUi>(overlays),
                                      [this] { return current; }};
  }
  void open(WorkingTimeZonePickerState state) {
    // Asia/Tokyo is the preset that the first test expects to find selected.
    open_working_time_zone_picker(std::move(state), "Asia/Tokyo", [] { return nullptr; });
    pass();
  }
  // The overlay pass of a frame; completions run at its end, so a dialog a
  // completion opens needs the next.
  void pass() {
    // The layout flush comes second because the pass may have mounted widgets, and press needs
    // their frames.
    ov::overlay_runtime_frame_pass(overlays, c);
    qc::controller_flush_layout(c);
  }
  std::size_t open_dialogs() {
    std::lock_guard lock(overlays.runtime->m);
    return overlays.runtime->rt.stack.size();
  }
  // Walks depth first and lists a parent before its children, so results come in tree order. The
  // checks on the first and second text of a dialog rely on this.
  void below(qc::WidgetId id, std::vector<qc::WidgetId>& out) {
    const qc::WidgetNode* n = c.node(id);
    if (n == nullptr) return;
    for (qc::WidgetId child : n->children) {
      out.push_back(child);
      below(child, out);
    }
  }
  // The widgets of the topmost dialog.
  std::vector<qc::WidgetId> dialog_widgets() {
    std::vector<qc::WidgetId> all;
    qc::WidgetId surface = 0;
    {
      // Only the surface id is read under the runtime's lock; the tree is walked after its
      // release. An id of 0 stands for no open dialog and gives an empty list.
      std::lock_guard lock(overlays.runtime->m);
      if (!overlays.runtime->rt.stack.empty()) surface = overlays.runtime->rt.stack.back().surface;
    }
    if (surface != 0) below(surface, all);
    return all;
  }
  template <class W>
  W* find() {
    // Returns the first match in tree order, or null when the topmost dialog has no such widget.
    for (qc::WidgetId w : dialog_widgets())
      if (auto* x = dynamic_cast<W*>(c.widget(w))) return x;
    return nullptr;
  }
  // The texts a dialog shows: title, message, buttons and list rows.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (qc::WidgetId w : dialog_widgets()) {
      if (auto* l = dynamic_cast<qw::quorrel_label::QuorrelLabel*>(c.widget(w))) out.push_back(l->text);
      if (auto* t = dynamic_cast<qw::quorrel_text::QuorrelText*>(c.widget(w))) out.push_back(t->text);
      if (auto* b = dynamic_cast<qw::quorrel_button::QuorrelButton*>(c.widget(w))) out.push_back(b->label);
    }
    return out;
  }
  void press(std::string_view text) {
    qc::WidgetId found = 0;
    for (qc::WidgetId w : dialog_widgets()) {
      auto* b = dynamic_cast<qw::quorrel_button::QuorrelButton*>(c.widget(w));
      auto* t = dynamic_cast<qw::quorrel_list_tile::QuorrelListTile*>(c.widget(w));
      // A later match overwrites an earlier one, so with equal texts the last widget in tree order
      // is pressed.
      if ((b && b->label == text) || (t && t->title == text)) found = w;
    }
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_NE(found, 0u) << text;
    ASSERT_TRUE(qc::controller_activate_widget_at(c, found, qc::controller_widget_frame(c, found)->center));
    pass();
  }
  // Searches, marks the row and confirms it; the completion has run after.
  void choose(std::string_view zone) {
    auto* search = find<qw::quorrel_text_input::QuorrelTextInput>();
    ASSERT_NE(search, nullptr);
    // The list is virtual and press sees only mounted widgets, so the search narrows the rows
    // until the wanted zone is among them.
    EXPECT_TRUE(search->insert_text(zone));
    pass();
    press(zone);
    EXPECT_EQ(open_dialogs(), 1u) << "a row only marks the choice";
    press("Select");
    pass();
  }
  CalendarTaskOutcome wait_for_outcome() {
    host::wait_for_outcome(slot, *test.waker);
    auto outcome = slot->take_outcome();
    // Index 0 is the task's own outcome. For anything else the failure is recorded and a failure
    // value returned, since ADD_FAILURE does not leave the function.
    if (!outcome || outcome->index() != 0) {
      ADD_FAILURE() << "no outcome";
      return CalendarTaskFailure{"no outcome"};
    }
    return std::get<0>(*outcome);
  }
};

TEST_F(WorkingZonePicker, SearchMarkAndSelectSavesTheZone) {
  // The service confirms without naming the zone: the chosen one is kept.
  standin.push_reply("VAPI_SetWorkingTimeZone", ServiceReply::success("VAPI_SetWorkingTimeZone"));
  open(picker_state());
  ASSERT_EQ(open_dialogs(), 1u);
  const auto shown = texts();
  // The title is the first text in tree order.
  EXPECT_EQ(shown.front(), "Working time zone");
  EXPECT_NE(std::find(shown.begin(), shown.end(), "Select"), shown.end());
  auto* list = find<qw::quorrel_list_view::QuorrelListView>();
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(list->virtual_list.has_value());
  const auto options = working_time_zone_options();
  const auto tokyo = std::find(options.begin(), options.end(), ZoneOption{"Asia/Tokyo", "Asia/Tokyo"});
  ASSERT_NE(tokyo, options.end());
  {
    auto model = list->virtual_list->borrow();
    EXPECT_EQ(model->item_count, qt::time_zone_names().size());
    // The selection holds row positions, not zone names, so the preset is compared by its offset
    // in the option list.
    EXPECT_EQ(model->selection, std::vector<std::uint64_t>{static_cast<std::uint64_t>(tokyo - options.begin())});
  }

  choose("Europe/Berlin");
  EXPECT_EQ(open_dialogs(), 0u);
  const auto saved = wait_for_outcome();
  ASSERT_TRUE(std::holds_alternative<WorkingTimeZoneSaved>(saved));
  EXPECT_EQ(std::get<WorkingTimeZoneSaved>(saved).owner_key, "u-1");
  EXPECT_EQ(std::get<WorkingTimeZoneSaved>(saved).second, "Europe/Berlin");
  const auto calls = standin.calls_of("VAPI_SetWorkingTimeZone");
  ASSERT_EQ(calls.size(), 1u);
  // The request must carry the confirmed zone, not the preset the picker opened with.
  EXPECT_EQ(calls[0].request->p3.at(0), "Europe/Berlin");
}

TEST_F(WorkingZonePicker, DismissalSendsNothingAndRefusalsShowTheirMessage) {
  open(picker_state());
  ov::overlay_dismiss_topmost(overlays);
  pass();
  // A message opened by the completion would be mounted by this second pass, so a count of zero
  // afterwards shows that a dismissal raises none.
  pass();
  EXPECT_EQ(open_dialogs(), 0u);

  // Another account signed in while the picker was open.
  auto state = picker_state();
  // The state is built while the first account is current and the account changes only after
  // opening, so the refusal has to come from a check made at confirmation.
  open(state);
  auto other = session_credentials_clone();
  other.user_uuid = "u-2";
  current = other;
  choose("UTC");
  ASSERT_EQ(open_dialogs(), 1u);
  EXPECT_EQ(texts(), (std::vector<std::string>{"Working time zone", "Sign in again before changing calendars.",
                                               "Close"}));
  press("Close");
  EXPECT_EQ(open_dialogs(), 0u);
  // Covers both cases so far: neither the dismissal nor the refusal reached the service.
  EXPECT_TRUE(standin.calls_of("VAPI_SetWorkingTimeZone").empty());

  // A calendar task is still running on the slot.
  auto gate = std::make_shared<ReplyGate>();
  // The gate keeps the first save unfinished, so the slot is still taken when the second picker
  // confirms.
  veltan.hold_after_apply("VAPI_SetWorkingTimeZone", gate);
  open(picker_state());
  choose("UTC");
  ASSERT_TRUE(gate->wait_until_held());
  open(picker_state());
  choose("Europe/Berlin");
  ASSERT_EQ(open_dialogs(), 1u);
  EXPECT_EQ(texts().at(1), "task already in progress");
  gate->release();
  // The outcome belongs to the first save. Together with the single call below it shows that
  // Europe/Berlin was refused before reaching the service.
  EXPECT_EQ(std::get<WorkingTimeZoneSaved>(wait_for_outcome()).second, "UTC");
  EXPECT_EQ(standin.calls_of("VAPI_SetWorkingTimeZone").size(), 1u);
}

}  // namespace
}  // namespace daxo_app_shared::veltan
