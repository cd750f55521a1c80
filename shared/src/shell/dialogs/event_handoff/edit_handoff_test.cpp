// The edit hand-off: which rows repeat, the draft built from a loaded edit
// context in its three time frames, and the host step on a real overlay
// runtime (its order, the checks before a load, a result for a closed
// dialog, a second press, a stale record).
#include "shell/dialogs/event_handoff/edit_handoff.hpp"
#include "shell/dialogs/event_handoff/event_delete.hpp"
#include "shell/dialogs/event_handoff/tests/dialog_stack.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "host/app/host_dialogs.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/text/label.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_controller/input.hpp"

namespace daxo_app_shared::shell::handoff {
namespace {

namespace qc = daxo::quorrel_controller;
using events::DateTimeFields;


// Builds a row of 36 empty columns and fills those a case names, so the rest read as missing data.
// The index is not checked: a column must stay below 36, which covers the highest one used here,
// 31. A column named twice keeps the later text.
qcal::EventRow row_with(std::initializer_list<std::pair<std::size_t, std::string>> columns) {
  qcal::EventRow row(36);
  for (const auto& [i, v] : columns) row[i] = v;
  return row;
}

// A calendar row with its id in column 0, its name in column 5 and the role in column 15, the last
// of the 16, so the row cannot be made shorter.
qcal::CalendarRow calendar(std::string id, std::string name) {
  qcal::CalendarRow row(16);
  row[0] = std::move(id);
  row[5] = std::move(name);
  row[15] = "owner";
  return row;
}

// Whether a row repeats follows from four columns read together: the id (0), the kind (5), the
// rule (17) and the series id (19). Each case changes one of them so that a wrong answer points at
// the column misread.
TEST(EditHandoffRows, RepeatingDetection) {
  struct Case {
    const char* name;
    qcal::EventRow row;
    bool repeats;
  };
  // Seventeen columns end at index 16, so the rule's column 17 does not exist. The detection has
  // to check the row's length before it reads the rule, and a row this short counts as not
  // repeating.
  qcal::EventRow short_special(17);
  short_special[0] = "e1";
  short_special[5] = "special_day";
  // Kinds and ids are compared without their outer blanks, and the kind without regard to case. A
  // blank id refuses even a master. A series id makes a member only when it differs from the row's
  // own id: "e1_20250106" in series "e1" repeats, while "e1" in series " e1 " does not.
  const std::vector<Case> cases = {
      {"master in capitals between blanks", row_with({{0, "e1"}, {5, "  RECURRENCE_MASTER "}}), true},
      {"master without id", row_with({{0, "  "}, {5, "recurrence_master"}, {19, "s1"}}), false},
      {"special day with its own rule", row_with({{0, "e1"}, {5, "special_day"}, {17, "FREQ=YEARLY"}}), true},
      {"special day of 17 columns", short_special, false},
      {"special day in a series", row_with({{0, "e1"}, {5, "special_day"}, {17, "FREQ=YEARLY"}, {19, "e1"}}), false},
      {"occurrence of a series", row_with({{0, "e1_20250106"}, {5, "recurrence_clone"}, {19, "e1"}}), true},
      {"series id equal to own id", row_with({{0, "e1"}, {19, " e1 "}}), false},
      {"plain event", row_with({{0, "e1"}}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(event_row_repeats(c.row), c.repeats) << c.name;
}

// One loaded context and the draft expected from it. The start and end are wall-clock fields in
// the frame the draft uses, not instants, so the same instant gives other fields in another zone.
struct DraftCase {
  const char* name;
  qcal::EventRow row;
  // The kind the edit target carries; none leaves the context without a target, and the row's own
  // kind then decides.
  std::optional<std::string> target_kind;
  DateTimeFields start, end;
  bool all_day, special_day, series;
};

// The frame depends on the kind of event: a plain one is shown in the display zone, a special day
// on its bare dates, and a series master in the zone its row names. Mixing them up would shift the
// event when it is saved again.
TEST(EditHandoffDraft, TimeFrames) {
  qcal::CalendarStore store;
  // The calendar's name reaches the draft from here, because these cases pass no calendar list.
  qcal::calendar_store_set_calendars(store, {calendar("cal-1", "Home")});
  // The display zone moves plain times, never a master's local frame.
  qcal::calendar_store_set_display_time_zone(store, "America/New_York");
  // Worked through for the first case: 1740787200000 is 2025-03-01 00:00 UTC, or 19:00 on 28
  // February in New York. The end is 24 hours later, 19:00 on 1 March, and as an exclusive end it
  // loses a minute to give 18:59. The Paris master starts at 08:30 UTC, which is 09:30 in Paris
  // but would be 03:30 in the display zone. Special days drop one day from their exclusive end, so
  // 2025-12-26 becomes 2025-12-25; 2026-03-08 is a day on which New York changes its clocks, and
  // bare dates are untouched by that.
  const std::vector<DraftCase> cases = {
      {"all-day plain event ends on its last day",
       row_with({{0, "e1"}, {1, "cal-1"}, {9, "1740787200000"}, {10, "1740873600000"}, {11, "1"}}),
       std::nullopt, {2025, 2, 28, 19, 0}, {2025, 3, 1, 18, 59}, true, false, false},
      {"special day with an exclusive end date",
       row_with({{0, "e2"}, {1, "cal-1"}, {5, "special_day"}, {9, "0"}, {10, "0"}, {30, "2025-12-25"},
                 {31, "2025-12-26"}}),
       std::nullopt, {2025, 12, 25, 0, 0}, {2025, 12, 25, 0, 0}, true, true, false},
      {"Paris master at its local 09:30",
       row_with({{0, "e3"}, {1, "cal-1"}, {5, "recurrence_master"}, {9, "1736152200000"}, {10, "1736155800000"},
                 {14, " Europe/Paris "}, {15, "2025-01-06T09:30:00"}, {16, "2025-01-06T10:30:00"},
                 {17, "FREQ=WEEKLY"}}),
       std::nullopt, {2025, 1, 6, 9, 30}, {2025, 1, 6, 10, 30}, false, false, true},
      {"occurrence of a special-day series",
       row_with({{0, "e4"}, {1, "cal-1"}, {5, "recurrence_clone"}, {30, "2026-03-08"}, {31, "2026-03-09"}}),
       std::string("special_day"), {2026, 3, 8, 0, 0}, {2026, 3, 8, 0, 0}, true, true, false},
      // The kind read as the store reads it: a special day spelled in capitals
      // between blanks opens on its dates (it used to open as a timed event at
      // its instants), a master so spelled in its local frame.
      {"special day spelled in capitals",
       row_with({{0, "e5"}, {1, "cal-1"}, {5, " Special_Day "}, {9, "0"}, {10, "0"}, {30, "2025-12-25"},
                 {31, "2025-12-26"}}),
       std::nullopt, {2025, 12, 25, 0, 0}, {2025, 12, 25, 0, 0}, true, true, false},
      {"master spelled in capitals",
       row_with({{0, "e6"}, {1, "cal-1"}, {5, "Recurrence_Master "}, {9, "1736152200000"}, {10, "1736155800000"},
                 {14, "Europe/Paris"}, {15, "2025-01-06T09:30:00"}, {16, "2025-01-06T10:30:00"},
                 {17, "FREQ=WEEKLY"}}),
       std::nullopt, {2025, 1, 6, 9, 30}, {2025, 1, 6, 10, 30}, false, false, true},
  };
  for (const DraftCase& c : cases) {
    veltan::EventEditContext context;
    context.row = c.row;
    // The target is filled for the occurrence case alone. Its row says "recurrence_clone", so the
    // special day can be known just from the target's second detail, and the draft must follow
    // that while is_series stays false.
    if (c.target_kind) {
      veltan::EventEditTarget target;
      target.details[1] = *c.target_kind;
      context.target = target;
    }
    auto built = handoff_draft(context, store, std::nullopt);
    // The message reads the variant as a text, which would throw for a good draft; the test
    // library evaluates it just when the assertion fails, and then the text is the notice.
    ASSERT_TRUE(std::holds_alternative<HandoffDraft>(built)) << c.name << ": " << std::get<std::string>(built);
    const HandoffDraft& d = std::get<HandoffDraft>(built);
    EXPECT_EQ(d.draft.start, c.start) << c.name;
    EXPECT_EQ(d.draft.end, c.end) << c.name;
    EXPECT_EQ(d.draft.all_day, c.all_day) << c.name;
    EXPECT_EQ(d.draft.special_day, c.special_day) << c.name;
    EXPECT_EQ(d.draft.is_series, c.series) << c.name;
    EXPECT_EQ(d.draft.calendar_name, "Home") << c.name;
    ASSERT_EQ(d.choices.size(), 1u) << c.name;  // no calendar list: the event's own calendar
    EXPECT_EQ(d.choices[0], (events::CalendarChoice{"cal-1", "Home"})) << c.name;
    // A series draft must also carry the zone its times are written in, or the 09:30 would be read
    // in another zone on saving. The first master names " Europe/Paris " with blanks around it,
    // and the lookup has to find the zone all the same.
    if (c.series) {
      EXPECT_EQ(d.draft.frame_time_zone, daxo::quorrel_time::find_time_zone("Europe/Paris"));
      EXPECT_EQ(d.draft.repeat_frequency, events::RepeatFrequency::Weekly);
    }
  }
}

// A row that cannot be turned into a draft gives back the text of a notice in the variant's other
// alternative, so the caller can never open an editor on half-read data.
TEST(EditHandoffDraft, NoticesInsteadOfAnEditor) {
  qcal::CalendarStore store;
  struct Case {
    const char* name;
    qcal::EventRow row;
    TextId notice;
  };
  // Each row fails for one reason: the blank id comes with a readable start, and the master in the
  // unknown zone has a readable local start. A readable end does not make up for the start "soon".
  // The largest 64-bit number parses as an integer, so it has to be refused by the range of dates
  // and not by the parser.
  const std::vector<Case> cases = {
      {"blank id", row_with({{0, "  "}, {9, "0"}}), TextId{8, 10}},
      {"unknown zone of a master",
       row_with({{0, "e1"}, {5, "recurrence_master"}, {14, "Mars/Olympus"}, {15, "2025-01-06T09:30:00"}}),
       TextId{8, 111}},
      // Opening these would save the event at another time.
      {"no readable start", row_with({{0, "e1"}, {9, "soon"}, {10, "1740873600000"}}), TextId{13, 280}},
      {"instant outside the supported dates", row_with({{0, "e1"}, {9, "9223372036854775807"}}), TextId{13, 280}},
      {"special day without dates or instants", row_with({{0, "e1"}, {5, "special_day"}}), TextId{13, 280}},
  };
  for (const Case& c : cases) {
    veltan::EventEditContext context;
    context.row = c.row;
    auto built = handoff_draft(context, store, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<std::string>(built)) << c.name;
    EXPECT_EQ(std::get<std::string>(built), ui_text(c.notice)) << c.name;
  }
}

// The name and the choices come from different places. The name may be found in the session's list
// or in the store, while the choices are the session's own calendars followed by the shared ones.
TEST(EditHandoffDraft, CalendarNameAndChoices) {
  qcal::CalendarStore store;
  qcal::calendar_store_set_calendars(store, {calendar("cal-store", "From store")});
  host::SessionCalendarList list;
  list.owner_uuid = "u1";
  list.own_calendars = {calendar("cal-a", "A")};
  list.shared_calendars = {calendar("cal-b", "B")};
  struct Case {
    const char* calendar;
    std::string name;
  };
  // "cal-b" is named by the session's list, "cal-store" by the store, and "cal-none" is known to
  // neither and gets the fallback "Calendar". The choices are the same two in all three cases: an
  // event's calendar missing from the list is not added to it.
  for (const Case& c : {Case{"cal-b", "B"}, Case{"cal-store", "From store"}, Case{"cal-none", "Calendar"}}) {
    veltan::EventEditContext context;
    context.row = row_with({{0, "e1"}, {1, c.calendar}, {9, "0"}, {10, "0"}});
    auto built = handoff_draft(context, store, list);
    ASSERT_TRUE(std::holds_alternative<HandoffDraft>(built));
    const HandoffDraft& d = std::get<HandoffDraft>(built);
    EXPECT_EQ(d.draft.calendar_name, c.name) << c.calendar;
    EXPECT_EQ(d.choices, (std::vector<events::CalendarChoice>{{"cal-a", "A"}, {"cal-b", "B"}})) << c.calendar;
  }
}

// ---- the host step on a real overlay runtime ----

daxo::async::Task<daxo::Result<veltan::EventEditContext>> loaded(veltan::EventEditContext context) {
  // The context was taken by value and so lives in the coroutine's own frame. A test may change
  // the fixture's reply afterwards without altering a load that was already asked for.
  co_return context;
}

// What one call of the fake load was given. The flag tells whether the hand-off found the event's
// row in the store and passed it along, or had just the id.
struct Load {
  std::string event_id;
  bool with_row = false;
  RecurringEditScope scope{};
};

// Handles whose outward calls are fakes that write down what they were asked. The fakes hold a
// pointer to this fixture, so it has to stay in place, and outlive the dialogs, while the handles
// are in use.
struct HandoffFixture : testing::DialogStack {
  EventDialogHandles handles;
  // The session the fake reports; a test signs out by emptying it, at any moment of the hand-off.
  std::optional<zrcore::SessionCredentials> session;
  std::vector<Load> loads;
  std::vector<events::EventEditorOpening> editors;
  veltan::EventEditContext reply;

  HandoffFixture() {
    zrcore::SessionCredentials s;
    s.primary_login_identifier = "user@example.org";
    s.session_token = "token";
    s.user_uuid = "u1";
    session = s;
    // Reads the member at each call instead of keeping a copy, so a sign-out between the start of
    // a load and its result is seen by the next check.
    handles.ready_session = [this] { return session; };
    handles.load_edit_context = [this](zrcore::SessionCredentials, std::optional<qcal::EventRow> row,
                                       std::string id, RecurringEditScope scope) {
      // Written down when the load is asked for, before its task runs. A test can therefore count
      // the loads right after a start, without waiting for the result.
      loads.push_back({id, row.has_value(), scope});
      return loaded(reply);
    };
    handles.open_editor = [this](const events::EventEditorOpening& opening) -> daxo::Result<ov::OverlayId> {
      editors.push_back(opening);
      // No editor is really opened: the fake answers with the dialog it was told to replace, or 0
      // for none. The asking dialog therefore stays on the stack, and tests look at the recorded
      // openings instead.
      return opening.substitute.value_or(0);
    };
    qcal::calendar_store_set_calendars(handles.month.store, {calendar("cal-1", "Home")});
    // An event of one hour on 2025-03-01, from 00:00 to 01:00 UTC, which makes a good draft unless
    // a test spoils a column.
    reply.row = row_with({{0, "e1"}, {1, "cal-1"}, {6, "Standup"}, {9, "1740787200000"}, {10, "1740790800000"}});
  }
  // The dialogs are closed here because the members are destroyed after this body: their actions
  // may still reach the handles and the records while they close.
  ~HandoffFixture() { close_all(); }
  // A plain message dialog plays the event view, as the hand-off is told no more about it than its
  // overlay id.
  ov::OverlayId open_view() {
    const ov::OverlayId id = host::open_message_dialog(overlays, "Event", "view");
    pass();
    return id;
  }
  // Waits without a time limit, so call it only after a start that was accepted; a refused one
  // leaves no outcome and the loop would not end. The outcome stays in the slot until a step takes
  // it.
  void wait_for_result() {
    while (!handles.edit_handoff_state->has_outcome()) std::this_thread::yield();
  }
  // Runs one host step and then a pass of the overlays, so that the dialogs the step opened or
  // replaced can be looked at. The answer is the step's own; with no steps given, the created and
  // updated results are handled by the module itself.
  bool step(const EventHandoffSteps& steps = {}) {
    const bool changed = handle_event_edit_handoff(handles, overlays, steps);
    pass();
    return changed;
  }
};

TEST(EditHandoffStep, StepsRunInOrderAndIdleIsFalse) {
  HandoffFixture f;
  std::vector<std::string> calls;
  // The recorded steps all answer false, so a true from the host step can come just from the work
  // the module does itself.
  auto record = [&calls](const char* name) {
    return [&calls, name] {
      calls.push_back(name);
      return false;
    };
  };
  // Filled by position: the entries have to follow the order of the struct's fields, or a name
  // would be recorded for another step.
  EventHandoffSteps steps{record("saved_change_result"), record("saved_change_start"),
                          [&calls](const ov::OverlayHandles&, const host::EventOpenRequest& r) {
                            calls.push_back("open " + std::get<std::string>(r));
                          },
                          record("month_load"), record("created"), record("updated"),
                          record("month_sync")};
  // Only the month's own steps ran so far: nothing pending here, false.
  EXPECT_FALSE(f.step(steps));
  EXPECT_EQ(calls, (std::vector<std::string>{"saved_change_result", "saved_change_start", "month_load", "created",
                                             "updated", "month_sync"}));
  calls.clear();
  // An event-open request and a finished load wait together, so one step has to take both. The
  // request shows up in the recorded order as "open e1", and the load as one opening of the
  // editor.
  f.handles.month.event_requests->set({"e1"});
  const ov::OverlayId view = f.open_view();
  build_edit_handoff_dialog(f.handles, f.overlays, "e1", view, RecurringEditScope::AllEvents);
  f.wait_for_result();
  EXPECT_TRUE(f.step(steps));
  EXPECT_EQ(calls, (std::vector<std::string>{"saved_change_result", "saved_change_start", "open e1", "month_load",
                                             "created", "updated", "month_sync"}));
  EXPECT_EQ(f.editors.size(), 1u);
  // Signed out: the saved-change steps are skipped.
  calls.clear();
  f.session.reset();
  EXPECT_FALSE(f.step(steps));
  // With both saved-change steps left out, the first call recorded is the month load; the later
  // steps run although nobody is signed in.
  EXPECT_EQ(calls.front(), "month_load");
  EXPECT_FALSE(f.step());
}

TEST(EditHandoffStep, EditorReplacesTheAskingDialog) {
  HandoffFixture f;
  // With the row in the store the load is given the row as well as the id, which the with_row
  // check below relies on.
  qcal::calendar_store_upsert_event_row(f.handles.month.store, f.reply.row);
  const ov::OverlayId view = f.open_view();
  // The id is trimmed before it is looked up and passed on: "  e1 " loads "e1".
  build_edit_handoff_dialog(f.handles, f.overlays, "  e1 ", view, RecurringEditScope::AllEvents);
  // A second press while the load runs or its result waits starts nothing.
  build_edit_handoff_dialog(f.handles, f.overlays, "e1", view, RecurringEditScope::AllEvents);
  f.wait_for_result();
  build_edit_handoff_dialog(f.handles, f.overlays, "e1", view, RecurringEditScope::AllEvents);
  ASSERT_EQ(f.loads.size(), 1u);
  EXPECT_EQ(f.loads[0].event_id, "e1");
  EXPECT_TRUE(f.loads[0].with_row);
  EXPECT_TRUE(f.step());
  ASSERT_EQ(f.editors.size(), 1u);
  EXPECT_EQ(f.editors[0].substitute, std::optional<ov::OverlayId>(view));
  EXPECT_EQ(f.editors[0].draft.copy().title, "Standup");
  // Taking the result clears both the dialog record and the slot. If either stayed, the next press
  // of Edit would be taken for a second press and do nothing.
  EXPECT_FALSE(f.handles.edit_handoff_dialog->get().open);
  EXPECT_FALSE(f.handles.edit_handoff_state->busy());
  EXPECT_FALSE(f.step());
}

// All three refusals come before the load is asked for, and each is told in a notice of its own
// above the view, which stays open so the user can go on from there.
TEST(EditHandoffStep, ChecksBeforeTheLoad) {
  struct Case {
    const char* name;
    const char* id;
    bool signed_in;
    TextId notice;
  };
  // A connected calendar's event is known by the "external:" at the front of its id, so it is
  // refused even with a good session.
  for (const Case& c : {Case{"white space", "  ", true, TextId{8, 10}},
                        Case{"connected calendar", "external:g1", true, TextId{20, 43}},
                        Case{"signed out", "e1", false, TextId{8, 6}}}) {
    HandoffFixture f;
    if (!c.signed_in) f.session.reset();
    const ov::OverlayId view = f.open_view();
    build_edit_handoff_dialog(f.handles, f.overlays, c.id, view, RecurringEditScope::AllEvents);
    f.pass();
    EXPECT_TRUE(f.loads.empty()) << c.name;
    EXPECT_EQ(f.open_count(), 2u) << c.name;  // the notice above the view
    EXPECT_TRUE(ov::overlay_is_open(f.overlays, view)) << c.name;
  }
}

TEST(EditHandoffStep, ResultsThatOpenNoEditor) {
  // The hand-off dialog closed before the result came: dropped, true.
  {
    // The step answers true although no editor opens, since it did take a result. No notice is
    // shown either, as the dialog it would have replaced is gone.
    HandoffFixture f;
    const ov::OverlayId view = f.open_view();
    build_edit_handoff_dialog(f.handles, f.overlays, "e1", view, RecurringEditScope::AllEvents);
    f.wait_for_result();
    ov::overlay_close(f.overlays, view);
    f.pass();
    EXPECT_TRUE(f.step());
    EXPECT_TRUE(f.editors.empty());
    EXPECT_EQ(f.open_count(), 0u);
  }
  // Signed out meanwhile: "Veltan is not ready yet." in place of the view.
  {
    HandoffFixture f;
    const ov::OverlayId view = f.open_view();
    build_edit_handoff_dialog(f.handles, f.overlays, "e1", view, RecurringEditScope::AllEvents);
    f.wait_for_result();
    // The session was good when the load began, so this reaches the check made when the result is
    // taken. One overlay under the view's id remains afterwards: the notice took its place instead
    // of opening above it.
    f.session.reset();
    EXPECT_TRUE(f.step());
    EXPECT_TRUE(f.editors.empty());
    EXPECT_EQ(f.open_count(), 1u);
    EXPECT_TRUE(ov::overlay_is_open(f.overlays, view));
  }
  // A row whose time cannot be read: the notice, no editor.
  {
    HandoffFixture f;
    // Has to come before the hand-off starts, because the load copies the reply at that moment.
    f.reply.row[9] = "not a time";
    const ov::OverlayId view = f.open_view();
    build_edit_handoff_dialog(f.handles, f.overlays, "e1", view, RecurringEditScope::AllEvents);
    f.wait_for_result();
    EXPECT_TRUE(f.step());
    EXPECT_TRUE(f.editors.empty());
    EXPECT_EQ(f.open_count(), 1u);
  }
}

// A result that waits blocks a new hand-off just as long as its dialog is open. Once that dialog
// has closed the record is stale, and a new press must be able to start over.
TEST(EditHandoffStep, StaleRecordIsForgotten) {
  HandoffFixture f;
  const ov::OverlayId first = f.open_view();
  build_edit_handoff_dialog(f.handles, f.overlays, "e1", first, RecurringEditScope::ThisAndFollowing);
  f.wait_for_result();
  // The user closes that dialog and edits another event: the waiting result
  // of the first is dropped and the second loads.
  ov::overlay_close(f.overlays, first);
  f.pass();
  const ov::OverlayId second = f.open_view();
  f.reply.row[0] = "e2";
  build_edit_handoff_dialog(f.handles, f.overlays, "e2", second, RecurringEditScope::AllEvents);
  // Two loads show that the second press was not refused on account of the waiting result. The
  // store holds no row for "e2", so this load goes out with the id alone.
  ASSERT_EQ(f.loads.size(), 2u);
  EXPECT_EQ(f.loads[0].scope, RecurringEditScope::ThisAndFollowing);
  EXPECT_FALSE(f.loads[1].with_row);
  f.wait_for_result();
  EXPECT_TRUE(f.step());
  ASSERT_EQ(f.editors.size(), 1u);
  // The editor shows "e2" in place of the second view; had the first result survived, it would
  // have opened "e1" here.
  EXPECT_EQ(f.editors[0].draft.copy().event_id, std::optional<std::string>("e2"));
  EXPECT_EQ(f.editors[0].substitute, std::optional<ov::OverlayId>(second));
}

TEST(EditHandoffStep, RepeatingEventAsksForTheScopeInPlace) {
  HandoffFixture f;
  // The two rows differ in what makes an event repeat: "e1_1" belongs to the series "e1", while
  // "p1" has neither a kind nor a series id.
  qcal::calendar_store_upsert_event_row(
      f.handles.month.store, row_with({{0, "e1_1"}, {1, "cal-1"}, {5, "recurrence_clone"}, {19, "e1"}, {9, "0"}}));
  qcal::calendar_store_upsert_event_row(f.handles.month.store, row_with({{0, "p1"}, {1, "cal-1"}, {9, "0"}}));
  const ov::OverlayId view = f.open_view();
  recurring_edit_scope_dialog_frame(f.handles, f.overlays, "e1_1", view);
  f.pass();
  // Nothing is loaded yet, because the scope is part of the request and the user has still to
  // choose it.
  EXPECT_TRUE(f.loads.empty());
  EXPECT_EQ(f.open_count(), 1u);
  EXPECT_TRUE(ov::overlay_is_open(f.overlays, view));  // the same overlay, now the scope dialog
  // A plain event starts at once for the whole event.
  recurring_edit_scope_dialog_frame(f.handles, f.overlays, "p1", view);
  ASSERT_EQ(f.loads.size(), 1u);
  EXPECT_EQ(f.loads[0].scope, RecurringEditScope::AllEvents);
  f.wait_for_result();
  EXPECT_TRUE(f.step());
}

// ---- deletion from the view ----

// Records the request when the job runs (a refused start never runs it).
daxo::async::Task<daxo::Result<host::EventDeleteOutcome>> deleted_as(
    std::vector<std::pair<std::string, std::string>>* sent, std::string calendar, host::EventDeleteOutcome outcome) {
  // The id is copied into the list before the outcome is handed back. The list is reached through
  // a pointer, so it must outlive the job.
  sent->emplace_back(outcome.deleted_event_id, calendar);
  co_return outcome;
}

// Adds a delete that succeeds at once and a store of four events: "p1" and "other" on their own,
// and "s1" with its occurrence "s1_2".
struct DeleteFixture : HandoffFixture {
  std::vector<std::pair<std::string, std::string>> sent;  // id, calendar
  host::FlagHandle tick = std::make_shared<std::atomic<bool>>(false);
  DeleteFixture() {
    handles.month_mutation_tick = tick;
    handles.delete_event = [this](zrcore::SessionCredentials, std::string id, std::string calendar,
                                  std::string series, std::shared_ptr<qcal::LocalChangeTicket> ticket) {
      // The ticket of the local change travels inside the outcome, so the change stays open until
      // the step takes the outcome from the slot, however fast the job is. The last value, true,
      // says that the whole event or series was deleted.
      return deleted_as(&sent, calendar, host::EventDeleteOutcome{series, id, std::move(ticket), true});
    };
    for (const char* id : {"p1", "s1", "s1_2", "other"}) {
      // The test is for "s1_" with the underscore, so "s1" itself keeps an empty series id and
      // just "s1_2" is a member.
      const std::string series = std::string(id).starts_with("s1_") ? "s1" : "";
      qcal::calendar_store_upsert_event_row(handles.month.store,
                                            row_with({{0, id}, {1, "cal-1"}, {9, "1740787200000"}, {19, series}}));
    }
  }
  // A view whose series id equals its event id, as for an event that stands alone.
  host::EventViewState view_of(std::string id) {
    host::EventViewState state;
    state.event_id = id;
    state.series_id = id;
    state.calendar_id = "cal-1";
    return state;
  }
  void wait_for_deletion() {
    while (!handles.month.deletion->has_outcome()) std::this_thread::yield();
  }
  bool has(std::string_view id) { return qcal::calendar_store_find_event_row(handles.month.store, id).has_value(); }
};

TEST(EventDelete, PlainDeleteRemovesTheRowAndEndsTheLocalChange) {
  DeleteFixture f;
  ASSERT_TRUE(start_event_delete_from_view(f.handles, "p1", "cal-1").ok());
  // The change is marked as soon as the delete starts. This holds even if the job has already
  // finished, since no step has yet taken the outcome with its ticket.
  EXPECT_TRUE(qcal::calendar_store_has_local_changes(f.handles.month.store));
  f.wait_for_deletion();
  EXPECT_TRUE(f.step());
  EXPECT_FALSE(f.has("p1"));
  EXPECT_TRUE(f.has("other"));
  EXPECT_EQ(f.sent, (std::vector<std::pair<std::string, std::string>>{{"p1", "cal-1"}}));
  EXPECT_TRUE(f.tick->load());
  // After the row is gone the id is also listed as changed and the sync flag is raised, so the
  // month page learns of the deletion in both ways.
  EXPECT_EQ(f.handles.month.changed_ids->get().ids, std::vector<std::string>{"p1"});
  EXPECT_FALSE(qcal::calendar_store_has_local_changes(f.handles.month.store));
  EXPECT_FALSE(f.step());
}

// A refused delete has to leave no trace: no request, no missing row, and above all no open local
// change, which nothing would end afterwards as there is no outcome to carry its ticket.
TEST(EventDelete, RefusalsReleaseTheChange) {
  struct Case {
    const char* name;
    const char* id;
    bool signed_in;
    TextId refusal;
  };
  for (const Case& c : {Case{"connected calendar", "external:g1", true, TextId{20, 43}},
                        Case{"signed out", "p1", false, TextId{8, 6}}}) {
    DeleteFixture f;
    if (!c.signed_in) f.session.reset();
    const daxo::Status started = start_event_delete_from_view(f.handles, c.id, "cal-1");
    ASSERT_FALSE(started.ok()) << c.name;
    EXPECT_EQ(started.error().to_string(), ui_text(c.refusal)) << c.name;
    EXPECT_TRUE(f.sent.empty()) << c.name;
    EXPECT_FALSE(qcal::calendar_store_has_local_changes(f.handles.month.store)) << c.name;
    EXPECT_TRUE(f.has("p1")) << c.name;
  }
}

// The confirmation's Delete refused (signed out, or a deletion already
// waiting): the refusal is said in a "Delete event" dialog and the view and
// the confirmation stay.
TEST(EventDelete, RefusedConfirmationKeepsBothDialogs) {
  for (bool signed_in : {false, true}) {
    DeleteFixture f;
    if (!signed_in) {
      f.session.reset();
    } else {
      // Plays a deletion that already runs by setting the flag by hand. The guard ends with this
      // block, so the lock is not held while the dialogs below work with the slot.
      std::lock_guard guard(f.handles.month.deletion->lock);
      f.handles.month.deletion->in_flight = true;
    }
    const ov::OverlayId view = f.open_view();
    confirm_event_delete_from_view(f.handles, f.overlays, f.view_of("p1"), view);
    f.pass();
    ASSERT_EQ(f.open_count(), 2u);
    f.press(ui_string(TextId{1, 4}));
    // Three dialogs: the view, the confirmation and the refusal above them.
    EXPECT_EQ(f.open_count(), 3u) << signed_in;
    EXPECT_TRUE(f.shows(ui_string(signed_in ? TextId{13, 30} : TextId{8, 6}))) << signed_in;
    EXPECT_TRUE(ov::overlay_is_open(f.overlays, view));
    EXPECT_TRUE(f.sent.empty());
    EXPECT_FALSE(qcal::calendar_store_has_local_changes(f.handles.month.store));
    if (signed_in) {
      // No task stands behind the flag, so none would clear it; it is put back before the fixture
      // goes away.
      std::lock_guard guard(f.handles.month.deletion->lock);
      f.handles.month.deletion->in_flight = false;
    }
  }
}

TEST(EventDelete, OutcomesOnTheStore) {
  struct Case {
    const char* name;
    host::EventDeleteOutcome outcome;
    std::vector<std::string> kept, gone;
  };
  // The outcome's first two texts are the series id and the deleted id, and its last value tells
  // whether the whole series went. With true, "s1" takes "s1_2" along; with false, "s1_2" goes and
  // "s1" stays. A blank series id matches no series, so just the deleted row "p1" is removed and
  // the others are kept.
  const std::vector<Case> cases = {
      {"whole series", {"s1", "s1", nullptr, true}, {"p1", "other"}, {"s1", "s1_2"}},
      {"blank series id still removes the deleted row", {"  ", "p1", nullptr, true}, {"s1", "s1_2", "other"}, {"p1"}},
      {"one occurrence: only its row, the windows reload", {"s1", "s1_2", nullptr, false}, {"s1", "p1"}, {"s1_2"}},
  };
  for (const Case& c : cases) {
    DeleteFixture f;
    {
      // The outcome is put into the slot directly, without a task, so the step can be tested on
      // outcomes that the fake delete does not produce.
      std::lock_guard guard(f.handles.month.deletion->lock);
      f.handles.month.deletion->completed.emplace(host::EventDeleteSlot::element_type::Completed{c.outcome, 1});
    }
    EXPECT_TRUE(f.step()) << c.name;
    for (const auto& id : c.kept) EXPECT_TRUE(f.has(id)) << c.name << " keeps " << id;
    for (const auto& id : c.gone) EXPECT_FALSE(f.has(id)) << c.name << " removes " << id;
  }
  // A failure is shown and changes nothing.
  DeleteFixture f;
  {
    std::lock_guard guard(f.handles.month.deletion->lock);
    f.handles.month.deletion->completed.emplace(
        host::EventDeleteSlot::element_type::Completed{ClientTaskError{"service down"}, 1});
  }
  // False although a dialog opened: the answer follows the change of the calendar's data, and a
  // failed deletion makes none.
  EXPECT_FALSE(f.step());
  EXPECT_EQ(f.open_count(), 1u);
  EXPECT_TRUE(f.has("p1"));
  EXPECT_FALSE(f.tick->load());
}

// ---- created and updated events ----

TEST(EventChangeResults, OutcomesAndFailures) {
  // One finished result and its traces: the ids marked as changed, the ids handed to the
  // bookkeeping, and the calendars whose loaded windows are left. An empty dialog text means that
  // none may open.
  struct Case {
    const char* name;
    bool created;
    ClientTaskOutcome<EventChangeOutcome> outcome;
    bool changed;
    std::vector<std::string> marked, recorded;
    std::vector<std::string> windows_left;
    std::string dialog;
  };
  // A success drops the loaded windows of the calendars it names: " e9 " in "cal-1" is trimmed to
  // "e9", marked, recorded as created, and leaves just "cal-2" loaded. An update is marked but not
  // recorded. A blank id with no calendars still counts as a change, yet marks nothing and drops
  // nothing. A failure keeps both windows.
  const std::vector<Case> cases = {
      {"created", true, EventChangeOutcome{" e9 ", {"cal-1"}}, true, {"e9"}, {"e9"}, {"cal-2"}, ""},
      {"updated in two calendars", false, EventChangeOutcome{"e1", {"cal-1", "cal-2"}}, true, {"e1"}, {}, {}, ""},
      {"a blank id marks nothing", false, EventChangeOutcome{"  ", {}}, true, {}, {}, {"cal-1", "cal-2"}, ""},
      {"creation failed", true, ClientTaskError{"quota"}, false, {}, {}, {"cal-1", "cal-2"}, "Create Event Failed"},
      {"update failed", false, ClientTaskError{"conflict"}, false, {}, {}, {"cal-1", "cal-2"}, "Update Event Failed"},
  };
  for (const Case& k : cases) {
    DeleteFixture f;
    std::vector<std::string> recorded;
    f.handles.record_event_created = [&recorded](const std::string& id) { recorded.push_back(id); };
    // Both calendars get a loaded window up to 20'030, with the applied range ending one later, at
    // 20'031. The application must be accepted, or there would be no windows for the result to
    // drop.
    qcal::EventWindowApplication window;
    window.calendars = {calendar("cal-1", "Home"), calendar("cal-2", "Work")};
    window.first_day = 20'000;
    window.end_day = 20'031;
    window.loaded_windows = {qcal::LoadedWindow{"cal-1", "v1", "current", {}, 20'000, 20'030},
                             qcal::LoadedWindow{"cal-2", "v1", "current", {}, 20'000, 20'030}};
    ASSERT_EQ(qcal::apply_event_window(f.handles.month.store, std::move(window)), qcal::WindowApplyOutcome::Swapped);
    const EventChangeSlot& slot = k.created ? f.handles.event_created_slot : f.handles.event_updated_slot;
    {
      std::lock_guard guard(slot->lock);
      slot->completed.emplace(EventChangeSlot::element_type::Completed{k.outcome, 1});
    }
    ASSERT_TRUE(event_dialogs_pending(f.handles)) << k.name;
    EXPECT_EQ(f.step(), k.changed) << k.name;
    // The step has to empty the slot after a failure too; otherwise the host would be asked for an
    // update again and again, and the same dialog would return.
    EXPECT_FALSE(event_dialogs_pending(f.handles)) << k.name;
    EXPECT_EQ(f.handles.month.changed_ids->get().ids, k.marked) << k.name;
    EXPECT_EQ(recorded, k.recorded) << k.name;
    std::vector<std::string> left;
    for (const auto& w : qcal::calendar_store_loaded_windows(f.handles.month.store)) left.push_back(w.selector);
    EXPECT_EQ(left, k.windows_left) << k.name;
    EXPECT_EQ(f.tick->load(), k.changed) << k.name;
    EXPECT_EQ(f.open_count(), k.dialog.empty() ? 0u : 1u) << k.name;
    if (!k.dialog.empty()) {
      EXPECT_TRUE(f.shows(k.dialog)) << k.name;
    }
  }
}

// The program's account-change reset drops the created and updated results
// that wait and those still running (their late results find another
// generation), and the edit hand-off's load.
TEST(EventChangeResults, AnAccountChangeDropsThem) {
  host::PageStates pages = host::page_states_new(qcal::CalendarStore{});
  EventDialogHandles h;
  // The page states and these handles share the month's state, so the reset of the pages below
  // acts on what the handles see.
  h.month = pages.month;
  h.ready_session = [] { return std::optional(zrcore::SessionCredentials{}); };
  host::PageResetHooks hooks;
  set_event_dialog_resets(hooks, h);
  {
    std::lock_guard g(h.event_created_slot->lock);
    h.event_created_slot->completed.emplace(EventChangeSlot::element_type::Completed{EventChangeOutcome{"e1", {}}, 1});
  }
  std::uint64_t running = 0;
  {
    std::lock_guard g(h.event_updated_slot->lock);
    h.event_updated_slot->in_flight = true;
    // Keeps the generation a running task would have been started with, to compare it after the
    // reset.
    running = ++h.event_updated_slot->generation;
  }
  {
    std::lock_guard g(h.edit_handoff_state->lock);
    h.edit_handoff_state->completed.emplace(EditHandoffState::element_type::Completed{ClientTaskError{"x"}, 1});
  }
  ASSERT_TRUE(event_dialogs_pending(h));
  host::reset_page_states_for_account_change(pages, hooks);
  EXPECT_FALSE(event_dialogs_pending(h));
  EXPECT_FALSE(h.event_created_slot->has_outcome());
  EXPECT_FALSE(h.event_updated_slot->busy());
  // The reset moved the slot on to another generation. That is what stops the running task: it is
  // not interrupted, but its late result carries the old generation and no longer fits.
  EXPECT_TRUE(h.event_updated_slot->generation_differs(running));
  EXPECT_FALSE(h.edit_handoff_state->has_outcome());
}

// Every cell the host step takes from makes the host run an update.
TEST(EventChangeResults, EachWaitingCellAsksForAnUpdate) {
  // A name and a function that fills one cell. A new kind of pending result needs an entry here,
  // or the host could leave it waiting until something else causes an update.
  const std::vector<std::pair<const char*, std::function<void(EventDialogHandles&)>>> cells = {
      {"edit context", [](EventDialogHandles& h) {
         std::lock_guard g(h.edit_handoff_state->lock);
         h.edit_handoff_state->completed.emplace(EditHandoffState::element_type::Completed{ClientTaskError{"x"}, 1});
       }},
      {"deletion", [](EventDialogHandles& h) {
         std::lock_guard g(h.month.deletion->lock);
         h.month.deletion->completed.emplace(host::EventDeleteSlot::element_type::Completed{ClientTaskError{"x"}, 1});
       }},
      {"created", [](EventDialogHandles& h) {
         std::lock_guard g(h.event_created_slot->lock);
         h.event_created_slot->completed.emplace(EventChangeSlot::element_type::Completed{ClientTaskError{"x"}, 1});
       }},
      {"updated", [](EventDialogHandles& h) {
         std::lock_guard g(h.event_updated_slot->lock);
         h.event_updated_slot->completed.emplace(EventChangeSlot::element_type::Completed{ClientTaskError{"x"}, 1});
       }},
      {"saved change", [](EventDialogHandles& h) {
         std::lock_guard g(h.month.saved_change->lock);
         h.month.saved_change->completed.emplace(
             decltype(h.month.saved_change)::element_type::Completed{ClientTaskError{"x"}, 1});
       }},
      {"event-open request", [](EventDialogHandles& h) { h.month.event_requests->set({std::string("e1")}); }},
  };
  for (const auto& [name, fill] : cells) {
    // Fresh handles for each cell, checked as idle first, so the answer after filling can come
    // from that one cell alone.
    EventDialogHandles h;
    h.ready_session = [] { return std::optional(zrcore::SessionCredentials{}); };
    EXPECT_FALSE(event_dialogs_pending(h)) << name;
    fill(h);
    EXPECT_TRUE(event_dialogs_pending(h)) << name;
    // Signed out, only the recovery's result waits (for the next sign-in).
    h.ready_session = [] { return std::optional<zrcore::SessionCredentials>(); };
    // The name is compared by its text, so it must match the entry above exactly. The saved-change
    // result is held back while signed out because its step is skipped then, and reporting it
    // would ask for updates that cannot take it.
    EXPECT_EQ(event_dialogs_pending(h), std::string_view(name) != "saved change") << name;
  }
}

}  // namespace
}  // namespace daxo_app_shared::shell::handoff
