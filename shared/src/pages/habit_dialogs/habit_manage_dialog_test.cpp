#include "pages/habit_dialogs/habit_manage_dialog.hpp"
#include "pages/habit_dialogs/habit_catalogue_dialog.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/wellbeing/controller/wellbeing_policy_view.hpp"
#include "core/wellbeing/tests/wellbeing_cycle_fixture.hpp"
#include "pages/habit_detail/tests/habit_seed.hpp"
#include "pages/wellbeing/wellbeing_page_hooks.hpp"
#include "quorrel_widgets/dropdown/dropdown.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "shell/dialogs/event_handoff/tests/dialog_stack.hpp"

namespace daxo_app_shared::habit_dialogs {
namespace {

namespace wb = wellbeing;
namespace qti = daxo::quorrel_widgets::quorrel_text_input;
namespace qdd = daxo::quorrel_widgets::quorrel_dropdown;
using shell::handoff::testing::DialogStack;

// Stored elsewhere: a description, a time of day and an icon longer than the
// dialog allows, none of which the dialog shows.
constexpr const char* kReading = "cccccccc-0000-4000-8000-000000000001";
// Tells the seeded policy apart from the one that a pause adds.
constexpr const char* kReadingPolicy = "dddddddd-0000-4000-8000-000000000001";
constexpr const char* kWalk = "cccccccc-0000-4000-8000-000000000002";
// Is never stored, so loading it ends in the failure dialog.
constexpr const char* kMissing = "cccccccc-0000-4000-8000-0000000000ff";

// Stores two habits and gives the tests their means to drive the dialogs. Widgets are found by
// placeholder or caption and driven through their own change handlers, so an edit takes the same
// path as a user's.
class HabitManageOnTheService : public wb::testing::WellbeingCycleFixture {
 protected:
  // The base set-up comes first because the records are put under its service and user. The
  // closing `settle` starts each test with no work left over from the seeding.
  void SetUp() override {
    WellbeingCycleFixture::SetUp();
    wb::Habit h;
    h.title = "Read";
    h.description = "Kept by the phone";
    h.time_of_day = "evening";
    // Eighty-one characters break the dialog's own limit, so a save that passes shows that an
    // untouched icon is neither checked nor sent.
    h.icon = std::string(81, 'i');
    h.tags = {"books"};
    // The duration answer has two uses: a paused policy version must carry it over, and it makes
    // this habit one that the catalogue's timer could accept if it were on the page.
    habit_detail::testing::put_habit_with_policy(wellbeing, user, kReading, kReadingPolicy, h,
                                                 [](wb::Policy& p) { p.answer.kind = "duration"; });
    wb::Habit walk;
    walk.title = "Walk";
    habit_detail::testing::put_habit_with_policy(wellbeing, user, kWalk, "dddddddd-0000-4000-8000-000000000002", walk,
                                                 [](wb::Policy&) {});
    settle();
  }

  // Passes and frame hooks until `done` (each poll gives the load a moment).
  template <class F>
  bool frames_until(F done) {
    // Each round runs a pass, then the hook, then the check. A dialog that the hook opens is
    // therefore mounted only by the next round's pass. The sleeps alone add up to at least ten
    // seconds before the wait gives up and returns false.
    for (int i = 0; i < 10'000; ++i) {
      stack.pass();
      habit_manage_dialog_frame(stack.overlays, handles, {});
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Collects the widgets of type W that are in the tree at this moment. The pointers are borrowed
  // from the controller and a rebuild can replace the widgets, so look them up again after a pass
  // instead of keeping them.
  template <class W>
  std::vector<W*> widgets() {
    std::vector<qc::WidgetId> all;
    qc::controller_collect_subtree_ids(stack.c, stack.surface(), all);
    std::vector<W*> out;
    for (qc::WidgetId w : all)
      if (auto* x = dynamic_cast<W*>(stack.c.widget(w))) out.push_back(x);
    return out;
  }
  // Returns the first match, or null when the form is not mounted; tests use the null to see that
  // the fields are gone.
  qti::QuorrelTextInput* input(std::string_view placeholder) {
    for (auto* i : widgets<qti::QuorrelTextInput>())
      if (i->placeholder == placeholder) return i;
    return nullptr;
  }
  qib::QuorrelInputButton* button(std::string_view caption) {
    for (auto* b : widgets<qib::QuorrelInputButton>())
      if (b->caption == caption) return b;
    return nullptr;
  }
  // Picks an option by calling the button's handler with the value and value version it holds now,
  // then runs a pass so the draft's change reaches the body. A failed ASSERT here leaves only this
  // helper, not the calling test.
  void choose(std::string_view caption, std::string value) {
    auto* b = button(caption);
    ASSERT_NE(b, nullptr) << caption;
    // Copies the handler out so that the borrow has ended before it runs.
    const auto handler = *b->on_change->borrow();
    handler(qib::InputButtonEvent(qib::OptionChosen{std::string(caption), value, value, {}, b->value, b->value_version}));
    stack.pass();
  }
  // Works like `choose`, but sends a date event.
  void pick_date(std::string_view caption, std::string value) {
    auto* b = button(caption);
    ASSERT_NE(b, nullptr) << caption;
    const auto handler = *b->on_change->borrow();
    handler(qib::InputButtonEvent(qib::DateSet{std::string(caption), value, 0, 0, std::nullopt, b->value, b->value_version}));
    stack.pass();
  }
  bool settings_open() { return stack.shows("Habit Settings"); }
  // The dialog's form is mounted (a pass after it opened).
  bool form_open() { return settings_open() && input("Habit title") != nullptr; }
  // Returns a pointer into `kept`, which the next call overwrites; copy the record if it must
  // outlive that. Null means that no record has this kind and uuid.
  const daxo::standin::WellbeingStandIn::StoredRecord* stored(const std::string& kind, const std::string& uuid) {
    kept = wellbeing.records(user);
    for (const auto& r : kept)
      if (r.kind == kind && r.uuid == uuid) return &r;
    return nullptr;
  }

  // Holds the outbox run out: a result is dropped and a run seems in flight.
  void hold_outbox(bool held) {
    // The three fields change under one lock, so no other thread sees half of the change. Raising
    // the generation makes a result from the earlier run out of date. Releasing clears only
    // `in_flight`, which leaves a run that ended with no result: the dialog takes that as a failed
    // record.
    std::lock_guard guard(handles.outbox->lock);
    if (held) {
      ++handles.outbox->generation;
      handles.outbox->completed.reset();
    }
    handles.outbox->in_flight = held;
  }

  DialogStack stack;
  std::vector<daxo::standin::WellbeingStandIn::StoredRecord> kept;
};

// Follows one save through its whole life: edit, hand-over, failed record, retry with the same
// operation, and the stored result.
TEST_F(HabitManageOnTheService, AnEditAndPausedFromNextMondayPatchWithoutTheUnshownFields) {
  ASSERT_TRUE(open_habit_manage_dialog(stack.overlays, handles, kReading));
  ASSERT_TRUE(frames_until([&] { return form_open(); }));
  // Many frames may have passed by now, yet the load was asked for once.
  EXPECT_EQ(standin.calls_of("VAPI_GetMyWellbeingHabit").size(), 1u);
  ASSERT_NE(input("Habit title"), nullptr);
  EXPECT_EQ(button("Habit status")->value.get(), "");
  EXPECT_EQ(button("Effective date"), nullptr) << "no date while the status is unchanged";
  EXPECT_EQ(button("Main Colour")->value.get(), "#EAF2FE") << "an empty colour shows its default";
  EXPECT_EQ(button("Current scheduled selection"), nullptr) << "one policy: no schedule";

  // The outer spaces are deliberate: the draft keeps the text as typed, and only the stored title
  // is trimmed, to "Read slowly".
  input("Habit title")->on_change(" Read slowly ");
  choose("Habit status", "paused");
  ASSERT_NE(button("Effective date"), nullptr);
  EXPECT_TRUE(stack.shows("History is preserved. Later scheduled changes remain in place."));
  EXPECT_EQ(button("Effective date")->value.get(), "2024-05-14") << "today in the policy's zone at the server time";
  pick_date("Effective date", "2024-05-20");  // the Monday after
  EXPECT_EQ(input("Habit title")->text_value(), " Read slowly ") << "the typed text survived the rebuild";

  std::optional<ov::OverlayId> id = habit_manage_open_dialog(*handles.controller);
  ASSERT_TRUE(id);
  const std::shared_ptr<HabitManageDialog> dialog = habit_manage_open_state(*handles.controller);
  ASSERT_TRUE(dialog);
  // The outbox run is held, so its result is not taken: "Saving on this
  // device…" stays, every button and the close gate are shut, and Escape
  // does nothing.
  habit_manage_save_pressed(*dialog);
  // Sits between the press and the pass: the press has already handed the request over, and the
  // pass then finds a run that seems to be still in flight.
  hold_outbox(true);
  stack.pass();
  EXPECT_TRUE(stack.shows("Saving on this device…"));
  EXPECT_FALSE(dialog->close_enabled->get());
  EXPECT_FALSE(dialog->save_enabled->get());
  EXPECT_FALSE(dialog->delete_enabled->get());
  ov::overlay_dismiss_topmost(stack.overlays);
  stack.pass();
  EXPECT_TRUE(ov::overlay_is_open(stack.overlays, *id)) << "Escape while saving does nothing";
  // Kept for comparison after the retry, which must not make a new operation.
  const std::string operation = dialog->cell.borrow()->prepared_request->operation_uuid;
  // The saving text replaces the form, so the title field is no longer in the tree.
  EXPECT_EQ(input("Habit title"), nullptr);
  // The run ends without recording it: the failure, the draft frozen, and
  // Save sends the very same operation again.
  hold_outbox(false);
  stack.pass();
  EXPECT_TRUE(stack.shows("Save again to retry.")) << "shown after a failed record";
  EXPECT_TRUE(stack.shows_starting("Could not save. Your draft is retained; try again. ("));
  EXPECT_TRUE(dialog->save_enabled->get());
  // Delete stays shut because any further action would resend the prepared request, which here is
  // a patch.
  EXPECT_FALSE(dialog->delete_enabled->get());
  // Goes straight to the edit function, past the fields. `busy` is false again after the failure,
  // so it is the prepared request alone that freezes the draft.
  habit_manage_edit(dialog->cell, false, [](HabitManageDraft& d) { d.title = "Changed after the failure"; });
  EXPECT_EQ(dialog->cell.borrow()->draft->title, " Read slowly ");
  stack.press("Save");
  EXPECT_EQ(dialog->cell.borrow()->prepared_request->operation_uuid, operation);
  ASSERT_TRUE(frames_until([&] { return !ov::overlay_is_open(stack.overlays, *id); }));
  settle();

  const auto sent = standin.calls_of("VAPI_PatchWellbeingHabit");
  // Two presses of Save reach the service as one patch.
  ASSERT_EQ(sent.size(), 1u);
  const std::string& body = sent[0].http.body;
  EXPECT_NE(body.find(operation), std::string::npos);
  EXPECT_EQ(body.find("description"), std::string::npos) << body;
  EXPECT_EQ(body.find("time_of_day"), std::string::npos) << body;
  // The patch travels as JSON text inside a JSON string, so its quotes arrive escaped. Searching
  // for the whole quoted key avoids a match on a longer word.
  EXPECT_EQ(body.find("\\\"icon\\\""), std::string::npos) << body;
  const auto* habit = stored("habit", kReading);
  ASSERT_NE(habit, nullptr);
  EXPECT_EQ(habit->version, 2);
  auto h = wb::parse_habit_text(habit->body);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->title, "Read slowly");
  EXPECT_EQ(h->description, "Kept by the phone");
  EXPECT_EQ(h->time_of_day, "evening");
  // The pause is a new policy version from that Monday; the first stays.
  std::vector<wb::Policy> policies;
  // Gathers each policy version that belongs to the habit; two are expected, the seeded one and
  // the pause.
  for (const auto& r : wellbeing.records(user)) {
    if (r.kind != "policy" || r.parent_uuid != kReading) continue;
    auto p = wb::parse_policy_text(r.body);
    ASSERT_TRUE(p.ok());
    policies.push_back(*p);
  }
  ASSERT_EQ(policies.size(), 2u);
  // The order of the stored records is not relied on: whichever uuid is not the seeded one is the
  // new version.
  const wb::Policy& later = policies[0].uuid == kReadingPolicy ? policies[1] : policies[0];
  EXPECT_EQ(later.effective_from, "2024-05-20");
  EXPECT_EQ(later.state, "paused");
  // The dialog changed only the state and the date, so the answer kind must come over from the
  // earlier policy.
  EXPECT_EQ(later.answer.kind, "duration");
  EXPECT_EQ(later.version, 1);
  // The flush merged the change into the view.
  std::lock_guard guard(handles.controller->lock);
  // The result points into the shared cache, so the lock taken above has to be held until the last
  // use of `merged`.
  const wb::Record* merged = wb::wellbeing_record_get(handles.controller->state.cache, "habit", kReading);
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->version, 2);
}

// Checks that the reported content height grows and shrinks with the fields a status adds, and
// stays put while typing.
TEST_F(HabitManageOnTheService, TheDialogFollowsItsBodysHeightAcrossRebuilds) {
  ASSERT_TRUE(open_habit_manage_dialog(stack.overlays, handles, kReading));
  ASSERT_TRUE(frames_until([&] { return form_open(); }));
  const std::shared_ptr<HabitManageDialog> dialog = habit_manage_open_state(*handles.controller);
  ASSERT_TRUE(dialog);
  // Zero stands for "nothing reported yet", which the next check turns into a failure instead of
  // comparing against a meaningless height.
  const float unchanged = dialog->fit.reported.value_or(0.0f);
  ASSERT_GT(unchanged, 0.0f);
  // A status adds the effective date and its note: a taller body.
  choose("Habit status", "paused");
  stack.pass();
  const float paused = dialog->fit.reported.value_or(0.0f);
  // The margin of 20 makes sure a real row was added, not a rounding difference.
  EXPECT_GT(paused, unchanged + 20.0f);
  // Typing rebuilds nothing and keeps the height.
  input("Habit title")->on_change("Read more");
  stack.pass();
  EXPECT_EQ(dialog->fit.reported.value_or(0.0f), paused);
  // An empty value is the "unchanged" choice, which takes the effective date and its note away
  // again.
  choose("Habit status", "");
  stack.pass();
  EXPECT_EQ(dialog->fit.reported.value_or(0.0f), unchanged) << "back to the shorter body";
}

// Walks through the ways a load can end without its dialog: asked for twice, replaced, abandoned,
// failed, or refused at the start.
TEST_F(HabitManageOnTheService, LoadsAreDedupedReplacedAndDroppedOffThePages) {
  ASSERT_TRUE(open_habit_manage_dialog(stack.overlays, handles, kReading));
  // Still returns true, since the load already running serves this request too.
  ASSERT_TRUE(open_habit_manage_dialog(stack.overlays, handles, kReading));
  HabitLoadSlot first;
  {
    std::lock_guard guard(handles.controller->lock);
    // The attachment is kept under its base type, hence the cast. The copied handle keeps the
    // first slot reachable after the next call has put another load in its place.
    first = dynamic_cast<HabitManageAttachment*>(handles.controller->state.manage_dialog.get())->manage_load->slot;
  }
  // Another habit replaces the load: only its dialog opens.
  ASSERT_TRUE(open_habit_manage_dialog(stack.overlays, handles, kWalk));
  // The streamed function runs only on failure and lists the texts on screen.
  ASSERT_TRUE(frames_until([&] { return form_open(); })) << [&] {
    std::string all;
    for (const std::string& t : stack.texts()) all += "[" + t + "]";
    return all;
  }();
  EXPECT_EQ(input("Habit title")->text_value(), "Walk");
  EXPECT_FALSE(first->has_outcome()) << "the replaced load's result was dropped";
  // Three calls may cause two reads at most, one for each habit. It is an upper bound because the
  // replaced load need not have reached the service.
  EXPECT_LE(standin.calls_of("VAPI_GetMyWellbeingHabit").size(), 2u);
  // While the dialog is open, a request for another habit does nothing.
  ASSERT_TRUE(open_habit_manage_dialog(stack.overlays, handles, kReading));
  // The call above returned true because there was a context; the open dialog is what kept it from
  // starting a load.
  EXPECT_FALSE(habit_manage_load_pending(*handles.controller));
  stack.close_all();

  // Leaving the wellbeing pages while a habit loads: no dialog ever opens.
  ASSERT_TRUE(open_habit_manage_dialog(stack.overlays, handles, kReading));
  (void)wb::wellbeing_host_tick(handles, false);
  EXPECT_FALSE(habit_manage_load_pending(*handles.controller));
  settle();
  // `settle` has let the abandoned read finish, so these frames give a late result repeated
  // chances to open something.
  for (int i = 0; i < 20; ++i) {
    stack.pass();
    habit_manage_dialog_frame(stack.overlays, handles, {});
  }
  EXPECT_EQ(stack.open_count(), 0u);

  // A habit the service does not hold: the failure with Refresh.
  ASSERT_TRUE(open_habit_manage_dialog(stack.overlays, handles, kMissing));
  ASSERT_TRUE(frames_until([&] { return stack.shows_starting("Could not load. Refresh to retry. ("); }));
  // Counted before the press, so only a read caused by Refresh can end the wait below.
  const std::size_t reads = standin.calls_of("VAPI_GetMyWellbeingHabit").size();
  stack.press("Refresh");
  ASSERT_TRUE(frames_until([&] { return standin.calls_of("VAPI_GetMyWellbeingHabit").size() > reads; }));

  // No context (a blocking outbox status): nothing opens, no load starts.
  ASSERT_TRUE(frames_until([&] { return !habit_manage_load_pending(*handles.controller); }));
  stack.close_all();
  {
    std::lock_guard guard(handles.controller->lock);
    // Set directly in the shared state, under its lock, to take the mutation context away.
    handles.controller->state.outbox_status = "storage";
  }
  EXPECT_FALSE(open_habit_manage_dialog(stack.overlays, handles, kReading));
  EXPECT_FALSE(habit_manage_load_pending(*handles.controller));
}

// Covers both ways out of the confirmation, then a delete that goes through.
TEST_F(HabitManageOnTheService, DeleteAsksClosesWithItsDialogAndRemovesTheHabit) {
  ASSERT_TRUE(open_habit_manage_dialog(stack.overlays, handles, kReading));
  ASSERT_TRUE(frames_until([&] { return form_open(); }));
  std::optional<ov::OverlayId> id = habit_manage_open_dialog(*handles.controller);
  ASSERT_TRUE(id);
  stack.press("Delete");
  EXPECT_TRUE(stack.shows("Read\n\nPermanently delete this habit and all its history."));
  EXPECT_EQ(stack.open_count(), 2u);
  // Dismissing "Habit Settings" also removes its confirmation.
  ov::overlay_close(stack.overlays, *id);
  // The confirmation goes with its parent by the end of this pass.
  stack.pass();
  EXPECT_EQ(stack.open_count(), 0u);
  EXPECT_FALSE(habit_manage_open_dialog(*handles.controller));

  ASSERT_TRUE(open_habit_manage_dialog(stack.overlays, handles, kReading));
  ASSERT_TRUE(frames_until([&] { return form_open(); }));
  // The dialog was opened anew, so the id from the first half no longer names it.
  id = habit_manage_open_dialog(*handles.controller);
  stack.press("Delete");
  stack.press("Cancel");
  EXPECT_TRUE(settings_open()) << "Cancel never deletes";
  // The first press only asks and the second one confirms.
  stack.press("Delete");
  stack.press("Delete");
  ASSERT_TRUE(frames_until([&] { return !ov::overlay_is_open(stack.overlays, *id); }));
  settle();
  const auto sent = standin.calls_of("VAPI_DeleteWellbeingHabit");
  // One delete in the whole test: neither the dismissed confirmation nor the cancelled one sent
  // anything.
  ASSERT_EQ(sent.size(), 1u);
  const auto* habit = stored("habit", kReading);
  ASSERT_NE(habit, nullptr);
  // A deleted habit stays stored with a mark, which is why the record is still found.
  EXPECT_TRUE(habit->deleted);
}

// Saves from a dialog whose loaded version the service has since moved past.
TEST_F(HabitManageOnTheService, AStaleVersionIsAConflictTheServiceDoesNotApply) {
  ASSERT_TRUE(open_habit_manage_dialog(stack.overlays, handles, kReading));
  ASSERT_TRUE(frames_until([&] { return form_open(); }));
  // The habit changes elsewhere after the load.
  auto record = *stored("habit", kReading);
  // The dialog still holds the version it loaded, so its patch will expect a number other than 7.
  record.version = 7;
  wellbeing.put_record(user, record);
  input("Habit title")->on_change("Read more");
  std::optional<ov::OverlayId> id = habit_manage_open_dialog(*handles.controller);
  ASSERT_TRUE(id);
  stack.press("Save");
  // The dialog closes even though the service will turn the patch down: closing waits for the
  // outbox to record the change, not for the service's answer.
  ASSERT_TRUE(frames_until([&] { return !ov::overlay_is_open(stack.overlays, *id); }));
  settle();
  ASSERT_EQ(standin.calls_of("VAPI_PatchWellbeingHabit").size(), 1u);
  EXPECT_EQ(stored("habit", kReading)->version, 7) << "a stale expected version changes nothing";
  auto h = wb::parse_habit_text(stored("habit", kReading)->body);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->title, "Read");
}

// The catalogue on the same stand-in: 45 habits in all, in pages of 20.
class HabitCatalogueOnTheService : public HabitManageOnTheService {
 protected:
  // Adds 41 habits to those already stored by the set-ups below it. The total of 45 gives pages of
  // 20, 20 and 5, so a change to any seed count shifts the page checks.
  void SetUp() override {
    HabitManageOnTheService::SetUp();
    for (int i = 0; i < 41; ++i) {
      char habit[40], policy[40];
      // The padding gives each uuid its twelve last digits: 7 becomes 000000000007. The 36
      // characters and the end mark fit in the 40 bytes.
      std::snprintf(habit, sizeof habit, "eeeeeeee-0000-4000-8000-%012d", i);
      std::snprintf(policy, sizeof policy, "ffffffff-1111-4000-8000-%012d", i);
      wb::Habit h;
      h.title = "Listed " + std::to_string(i);
      habit_detail::testing::put_habit_with_policy(wellbeing, user, habit, policy, h, [](wb::Policy&) {});
    }
    settle();
  }
  // A test sets this before it calls either helper below, as both read through it.
  std::shared_ptr<HabitCatalogueDialog> dialog;
  std::vector<std::string> page_titles() {
    std::vector<std::string> out;
    for (const wb::Habit& h : dialog->cell.borrow()->listing.habits) out.push_back(h.title);
    return out;
  }
  // A finished task whose outcome has not been taken still counts as busy; otherwise a test could
  // read the listing before the page was applied.
  bool idle() {
    const auto s = dialog->cell.borrow();
    return !shared_status_snapshot(*s->task_slot).in_flight && !s->task_slot->has_outcome();
  }
};

// Pages through the whole list, tries to go past its end, overlaps two searches, and leaves
// through Edit.
TEST_F(HabitCatalogueOnTheService, PagesOfTwentyALateReplyDroppedAndEditOpensSettings) {
  dialog = open_habit_catalogue_dialog(stack.overlays, handles, {});
  ASSERT_TRUE(dialog);
  stack.pass();
  // The reply may already be in after one pass, so either state is right here.
  EXPECT_TRUE(stack.shows("Loading…") || dialog->cell.borrow()->listing.loaded);
  ASSERT_TRUE(frames_until([&] { return idle() && dialog->cell.borrow()->listing.loaded; }));
  EXPECT_EQ(page_titles().size(), 20u);
  EXPECT_TRUE(dialog->cell.borrow()->listing.has_more);
  EXPECT_TRUE(stack.shows("Choose a habit on this page, then Edit. Search starts again from the first page."));
  const auto first = standin.calls_of("VAPI_ListMyWellbeingHabits");
  ASSERT_FALSE(first.empty());
  const std::string& request = first.back().http.body;
  EXPECT_NE(request.find(R"(\"cursor\":\"\",\"limit\":20,\"search\":\"\",\"status\":\"all\")"), std::string::npos)
      << request;

  // The last argument is false for the next page and true for a search from the first page.
  list_my_wellbeing_habits_task(handles, dialog->context, dialog->cell, false);
  // "Next page" while it loads does nothing.
  const std::uint64_t generation = dialog->cell.borrow()->task_slot->current_generation();
  list_my_wellbeing_habits_task(handles, dialog->context, dialog->cell, false);
  // An unchanged generation shows that the second call started no new task.
  EXPECT_EQ(dialog->cell.borrow()->task_slot->current_generation(), generation);
  // `loaded` is already true from the first page, so only `idle` can tell when this one is in.
  ASSERT_TRUE(frames_until([&] { return idle(); }));
  EXPECT_EQ(page_titles().size(), 20u);
  list_my_wellbeing_habits_task(handles, dialog->context, dialog->cell, false);
  ASSERT_TRUE(frames_until([&] { return idle(); }));
  // 45 less two pages of 20 leaves 5.
  EXPECT_EQ(page_titles().size(), 5u);
  EXPECT_FALSE(dialog->cell.borrow()->listing.has_more);
  // With no further page the call sets its message at once, without a read, so no frames are
  // needed before the check.
  list_my_wellbeing_habits_task(handles, dialog->context, dialog->cell, false);
  EXPECT_EQ(dialog->cell.borrow()->message, "Could not load. Refresh to retry. (219900)");

  // A search started while another runs: only the newer page shows.
  dialog->cell.borrow_mut()->search_input = "listed 4";
  list_my_wellbeing_habits_task(handles, dialog->context, dialog->cell, true);
  dialog->cell.borrow_mut()->search_input = "read";
  list_my_wellbeing_habits_task(handles, dialog->context, dialog->cell, true);
  ASSERT_TRUE(frames_until([&] { return idle() && dialog->cell.borrow()->listing.loaded; }));
  // Gives the older search time to answer. Had its page been shown, the titles would be those
  // matching "listed 4" instead of "Read".
  settle();
  stack.pass();
  EXPECT_EQ(page_titles(), std::vector<std::string>{"Read"});
  // A search text of 241 characters is refused before any read, which is why the message is there
  // at once.
  dialog->cell.borrow_mut()->search_input = std::string(241, 's');
  list_my_wellbeing_habits_task(handles, dialog->context, dialog->cell, true);
  EXPECT_EQ(dialog->cell.borrow()->message, "Check the fields, effective date and confirmation.");
  EXPECT_EQ(page_titles(), std::vector<std::string>{"Read"}) << "a refused search keeps the page";

  // "Edit" with nothing chosen does nothing; with the habit chosen it opens
  // "Habit Settings" and the catalogue closes.
  habit_catalogue_edit_selected(stack.overlays, *dialog);
  EXPECT_FALSE(habit_manage_load_pending(*handles.controller));
  dialog->cell.borrow_mut()->selected_habit = kReading;
  habit_catalogue_edit_selected(stack.overlays, *dialog);
  // The action only asks for the close; the catalogue leaves in the frames that follow.
  EXPECT_TRUE(dialog->cell.borrow()->close_requested);
  ASSERT_TRUE(frames_until([&] { return form_open(); }));
  EXPECT_EQ(stack.open_count(), 1u) << "the catalogue closed";
}

// "Timer" is enabled, and opens the timer dialog, only for a chosen habit of
// the page that answers by duration; it then closes the catalogue.
TEST_F(HabitCatalogueOnTheService, TimerOpensOnlyForAChosenDurationHabitOfThePage) {
  constexpr const char* kTimed = "eeeeeeee-0000-4000-8000-0000000000ff";
  wb::Habit timed;
  timed.title = "Timed stretch";
  habit_detail::testing::put_habit_with_policy(wellbeing, user, kTimed, "ffffffff-1111-4000-8000-0000000000ff", timed,
                                               [](wb::Policy& p) { p.answer.kind = "duration"; });
  settle();
  std::vector<std::string> opened;
  // The last argument replaces the opening of the timer with a note of the uuid it was given.
  dialog = open_habit_catalogue_dialog(
      stack.overlays, handles, {},
      [&](const ov::OverlayHandles&, const wb::MutationContext&, const wb::WellbeingPageHandles&, std::string uuid) {
        opened.push_back(std::move(uuid));
      });
  ASSERT_TRUE(dialog);
  // Narrows the list to one page that holds the new habit, as the full list spans several.
  dialog->cell.borrow_mut()->search_input = "timed";
  list_my_wellbeing_habits_task(handles, dialog->context, dialog->cell, true);
  ASSERT_TRUE(frames_until([&] { return idle() && dialog->cell.borrow()->listing.loaded; }));
  settle();
  stack.pass();
  ASSERT_EQ(page_titles(), std::vector<std::string>{"Timed stretch"});
  EXPECT_EQ(dialog->cell.borrow()->listing.timer_habits, std::set<std::string>{kTimed});

  // The catalogue's "Timer" button as the dialog draws it: 1 enabled.
  const auto timer_enabled = [&]() -> int {
    std::vector<qc::WidgetId> all;
    qc::controller_collect_subtree_ids(stack.c, stack.surface(), all);
    for (qc::WidgetId w : all) {
      auto* b = dynamic_cast<daxo::quorrel_widgets::quorrel_button::QuorrelButton*>(stack.c.widget(w));
      // Turns the flag into 1 or 0, while -1 means no such button was drawn, so an absent button
      // cannot pass as a disabled one.
      if (b && b->label == "Timer") return b->enabled;
    }
    return -1;
  };
  // Nothing chosen, or a habit chosen that is not on the page (the page is a
  // search for "timed"): disabled (the button takes no press), and the
  // action opens nothing.
  const std::string kNoneChosen;
  // The reading habit answers by duration as well, so it is only its absence from this page that
  // keeps the timer shut.
  for (const std::string& chosen : {kNoneChosen, std::string(kReading)}) {
    dialog->cell.borrow_mut()->selected_habit = chosen;
    stack.pass();
    EXPECT_EQ(timer_enabled(), 0) << "chosen: " << chosen;
    // Calls the action directly, past the disabled button, to show that it makes the same check
    // itself.
    habit_catalogue_open_timer(stack.overlays, *dialog);
  }
  EXPECT_TRUE(opened.empty());
  EXPECT_FALSE(dialog->cell.borrow()->close_requested);

  // A new search in flight disables it again until its page is in.
  list_my_wellbeing_habits_task(handles, dialog->context, dialog->cell, true);
  stack.pass();
  EXPECT_EQ(timer_enabled(), 0) << "while a page loads";
  // The choice below must wait for this page, because applying a page clears the choice.
  ASSERT_TRUE(frames_until([&] { return idle() && dialog->cell.borrow()->listing.loaded; }));
  EXPECT_TRUE(dialog->cell.borrow()->selected_habit.empty()) << "a new page clears the choice";

  dialog->cell.borrow_mut()->selected_habit = kTimed;
  stack.pass();
  EXPECT_EQ(timer_enabled(), 1);
  stack.press("Timer");
  EXPECT_EQ(opened, std::vector<std::string>{kTimed});
  EXPECT_TRUE(dialog->cell.borrow()->close_requested);
}

// Feeds hand-made replies to the page check. Each bad reply breaks one rule and leaves the others
// intact, so a failure points to that rule.
TEST(HabitCataloguePage, ChecksAreAllOrNothing) {
  // The replies carry the same "gen-1"; a reply of another generation is refused.
  const wb::MutationContext context{"owner", "gen-1", 1};
  // Takes the record's version and the version inside its body separately, so a case can make them
  // disagree.
  auto habit_record = [](std::string uuid, std::int64_t version, std::int64_t body_version) {
    wb::Habit h;
    h.uuid = uuid;
    h.title = "T";
    h.start_date = "2024-01-01";
    h.version = body_version;
    wb::Record r;
    r.kind = "habit";
    r.uuid = uuid;
    r.version = version;
    r.revision = std::string(64, 'a');
    // The assignment empties the body and passes it on as the place to write to.
    json::write_json_value(r.body = "", wb::habit_to_json(h));
    return r;
  };
  // Builds a reply that agrees with itself: the section is complete exactly when there is no more,
  // and its cursor equals the reply's. The cases then spoil one part.
  auto reply = [&](std::size_t habits, bool more, std::string cursor) {
    wb::WellbeingResponse r;
    r.generation = "gen-1";
    r.has_more = more;
    r.server_cursor = cursor;
    r.meta.sections["habits"] = wb::SectionMeta{!more, cursor};
    for (std::size_t i = 0; i < habits; ++i) {
      char uuid[48];  // room for any count
      std::snprintf(uuid, sizeof uuid, "eeeeeeee-0000-4000-8000-%012zu", i);
      r.records.push_back(habit_record(uuid, 1, 1));
    }
    return r;
  };
  struct Case {
    const char* what;
    std::function<void(wb::WellbeingResponse&, HabitCatalogueState&)> change;
    bool applied;
  };
  const Case cases[] = {
      {"a good page", [](wb::WellbeingResponse&, HabitCatalogueState&) {}, true},
      {"21 habits", [&](wb::WellbeingResponse& r, HabitCatalogueState&) { r = reply(21, true, "c1"); }, false},
      {"twice the same uuid", [](wb::WellbeingResponse& r, HabitCatalogueState&) { r.records[1] = r.records[0]; }, false},
      {"body version differs", [&](wb::WellbeingResponse& r, HabitCatalogueState&) {
         // The record says 2 while its body says 1.
         r.records[0] = habit_record(r.records[0].uuid, 2, 1);
       }, false},
      {"version 0", [&](wb::WellbeingResponse& r, HabitCatalogueState&) {
         // Both versions are 0, so they agree and only the rule against version 0 is broken.
         r.records[0] = habit_record(r.records[0].uuid, 0, 0);
       }, false},
      {"another generation", [](wb::WellbeingResponse& r, HabitCatalogueState&) { r.generation = "gen-2"; }, false},
      {"section complete with more", [](wb::WellbeingResponse& r, HabitCatalogueState&) {
         r.meta.sections["habits"].complete = true;
       }, false},
      {"section cursor differs", [](wb::WellbeingResponse& r, HabitCatalogueState&) {
         r.meta.sections["habits"].next_cursor = "other";
       }, false},
      {"more with an empty cursor", [](wb::WellbeingResponse& r, HabitCatalogueState&) {
         // Both cursors are cleared together; clearing one alone would break the rule that they
         // match instead.
         r.server_cursor.clear();
         r.meta.sections["habits"].next_cursor.clear();
       }, false},
      {"a cursor seen before", [](wb::WellbeingResponse&, HabitCatalogueState& s) { s.listing.seen_cursors.insert("c1"); },
       false},
      {"no habits section", [](wb::WellbeingResponse& r, HabitCatalogueState&) { r.meta.sections.clear(); }, false},
      {"a section and no habits", [&](wb::WellbeingResponse& r, HabitCatalogueState&) { r = reply(0, false, ""); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HabitCatalogueState state;
    // One habit on display against three in the reply: a refused page must leave the count at 1.
    state.listing.habits.push_back(wb::Habit{});  // the page on display
    state.selected_habit = "x";
    wb::WellbeingResponse r = reply(3, true, "c1");
    c.change(r, state);
    EXPECT_EQ(habit_catalogue_apply_page(state, context, r), c.applied);
    if (c.applied) {
      EXPECT_TRUE(state.listing.loaded);
      EXPECT_EQ(state.selected_habit, "") << "a new page forgets the choice";
    } else {
      EXPECT_EQ(state.message, "Could not load. Refresh to retry. (219910)");
      EXPECT_EQ(state.listing.habits.size(), 1u) << "the page on display stays";
      EXPECT_FALSE(state.listing.loaded);
    }
  }
  // Duration policies of the page's habits are the timer habits; others are
  // skipped without failing the page.
  HabitCatalogueState state;
  wb::WellbeingResponse r = reply(2, false, "");
  // The first uuid is the reply's habit number 0; the second belongs to no habit in it.
  for (const char* habit : {"eeeeeeee-0000-4000-8000-000000000000", "not-on-the-page"}) {
    wb::Policy p = wb::policy_starting_values();
    p.uuid = "ffffffff-0000-4000-8000-000000000001";
    p.habit_uuid = habit;
    p.effective_from = "2024-01-01";
    p.time_zone = "UTC";
    p.answer.kind = "duration";
    wb::Record pr;
    pr.kind = "policy";
    pr.uuid = p.uuid;
    pr.version = 1;
    json::write_json_value(pr.body = "", wb::policy_to_json(p));
    r.records.push_back(pr);
  }
  // A policy whose body cannot be read as one. It is passed over, whereas a bad habit record
  // refuses the whole page.
  r.records.push_back(wb::Record{"policy", "x", 1, std::string(64, 'a'), false, "", "", "{\"broken\":1}"});
  ASSERT_TRUE(habit_catalogue_apply_page(state, context, r));
  EXPECT_EQ(state.listing.timer_habits, std::set<std::string>{"eeeeeeee-0000-4000-8000-000000000000"});
}

}  // namespace
}  // namespace daxo_app_shared::habit_dialogs
