#include "pages/wellbeing/wellbeing_affirmation_dialog.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/wellbeing/controller/wellbeing_affirmation_state.hpp"
#include "core/wellbeing/tests/wellbeing_cycle_fixture.hpp"
#include "pages/wellbeing/wellbeing_affirmation_form.hpp"
#include "quorrel_time/civil.hpp"
#include "shell/dialogs/event_handoff/tests/dialog_stack.hpp"

namespace daxo_app_shared::wellbeing {
namespace {

namespace qt = daxo::quorrel_time;
using daxo_app_shared::shell::handoff::testing::DialogStack;

// Subtracting the day number of 1970-01-01 makes the result independent of the day on which
// days_from_civil starts counting. utc_ms(1970, 1, 2, 0, 1) is 1 * 86,400,000 + 60,000 =
// 86,460,000. The date must exist, since the optional is read unchecked.
std::int64_t utc_ms(std::int64_t year, unsigned month, unsigned day, int hour, int minute) {
  const std::int64_t days = *qt::days_from_civil(year, month, day) - *qt::days_from_civil(1970, 1, 1);
  return days * 86'400'000 + (hour * 60 + minute) * 60'000;
}

// The Paris rows show the offset changing with the season: 07:00 UTC is 08:00 in January and 09:00
// in July. Kolkata covers an offset with a half hour, 02:30 UTC becoming 08:00. The two extreme
// instants fail at different places: INT64_MIN at the range check on seconds, while INT64_MAX just
// passes it and is turned down by the calendar conversion.
TEST(AffirmationDeliveryTime, IsTheWallClockAndAbbreviationOfTheZoneAtThatInstant) {
  struct Case {
    const char* zone;
    std::int64_t at_ms;
    const char* want;
  } cases[] = {
      {"Europe/Paris", utc_ms(2026, 1, 15, 7, 0), "2026-01-15 08:00 CET"},
      {"Europe/Paris", utc_ms(2026, 7, 15, 7, 0), "2026-07-15 09:00 CEST"},
      // After 2037 the zone's rule still gives the abbreviations.
      {"Europe/Paris", utc_ms(2041, 1, 8, 7, 0), "2041-01-08 08:00 CET"},
      {"Europe/Paris", utc_ms(2045, 7, 3, 7, 0), "2045-07-03 09:00 CEST"},
      {"America/New_York", utc_ms(2026, 1, 15, 13, 30), "2026-01-15 08:30 EST"},
      {"Asia/Kolkata", utc_ms(2026, 1, 15, 2, 30), "2026-01-15 08:00 IST"},
      {"UTC", utc_ms(2026, 1, 15, 23, 59) + 59'999, "2026-01-15 23:59 UTC"},
      // Seconds are rounded down, before 1970 too.
      {"UTC", -1, "1969-12-31 23:59 UTC"},
      {"Mars/Olympus", utc_ms(2026, 1, 15, 7, 0), ""},
      {"Local", utc_ms(2026, 1, 15, 7, 0), ""},
      {"UTC", INT64_MAX, ""},
      {"UTC", INT64_MIN, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(affirmation_delivery_time_text(c.zone, c.at_ms), c.want) << c.zone << " " << c.at_ms;
}

// One leading plus and leading zeros are accepted; a minus, spaces, a hex prefix and a digit
// outside ASCII are not. The largest 64-bit value is still read, and one more gives no key instead
// of wrapping to 0.
TEST(AffirmationForm, SelectorKeysAreUnsignedDecimalsWithinSixtyFourBits) {
  struct Case {
    const char* key;
    std::optional<std::uint64_t> want;
  } cases[] = {{"0", 0},    {"+3", 3},        {"007", 7},         {"18446744073709551615", UINT64_MAX},
               {"", {}},    {"+", {}},        {"-1", {}},         {"18446744073709551616", {}},
               {" 1", {}},  {"1 ", {}},       {"++1", {}},        {"0x1", {}},
               {"١", {}}};
  for (const Case& c : cases) EXPECT_EQ(affirmation_selector_key(c.key), c.want) << c.key;
}

// Makes a state with no controller behind it, enough for actions that touch just the lists and
// selections. Ids count from "t0" and "r0", and every reminder is enabled on weekdays 3 and 5,
// which the weekday checks build on.
AffirmationDialogState state_with(std::size_t texts, std::size_t reminders, std::optional<std::size_t> text) {
  AffirmationDialogState s;
  for (std::size_t i = 0; i < texts; ++i) {
    s.config.texts.push_back({"t" + std::to_string(i), "text " + std::to_string(i), true});
  }
  for (std::size_t i = 0; i < reminders; ++i) s.config.reminders.push_back({"r" + std::to_string(i), "07:00", {3, 5}, true});
  s.selected_text = text;
  return s;
}

// The ids in list order show at once which texts are left and how they were moved.
std::vector<std::string> text_ids(const AffirmationDialogState& s) {
  std::vector<std::string> out;
  for (const AffirmationText& t : s.config.texts) out.push_back(t.uuid);
  return out;
}

// After a removal the selection keeps its index, or steps back when the end was removed: with
// three texts and index 2 selected, two remain and index 1 is selected. A move carries the
// selection along with its text. An index outside the list changes nothing and is left as it was.
TEST(AffirmationForm, ListActionsKeepTheirLimitsAndTheSelectionInRange) {
  using Action = void (*)(AffirmationDialogState&);
  struct Case {
    const char* name;
    std::size_t texts;
    std::optional<std::size_t> selected;
    Action action;
    std::vector<std::string> want_ids;
    std::optional<std::size_t> want_selected;
  } cases[] = {
      {"remove the only text", 1, 0, affirmation_remove_text, {}, std::nullopt},
      {"remove the last of three", 3, 2, affirmation_remove_text, {"t0", "t1"}, 1},
      {"remove the first of three", 3, 0, affirmation_remove_text, {"t1", "t2"}, 0},
      {"remove without a selection", 3, std::nullopt, affirmation_remove_text, {"t0", "t1", "t2"}, std::nullopt},
      {"remove beyond the list", 3, 7, affirmation_remove_text, {"t0", "t1", "t2"}, 7},
      {"move the first up", 3, 0, affirmation_move_text_up, {"t0", "t1", "t2"}, 0},
      {"move the second up", 3, 1, affirmation_move_text_up, {"t1", "t0", "t2"}, 0},
      {"move the last down", 3, 2, affirmation_move_text_down, {"t0", "t1", "t2"}, 2},
      {"move the first down", 3, 0, affirmation_move_text_down, {"t1", "t0", "t2"}, 1},
      {"move beyond the list down", 3, 5, affirmation_move_text_down, {"t0", "t1", "t2"}, 5},
  };
  for (const Case& c : cases) {
    AffirmationDialogState s = state_with(c.texts, 0, c.selected);
    c.action(s);
    EXPECT_EQ(text_ids(s), c.want_ids) << c.name;
    EXPECT_EQ(s.selected_text, c.want_selected) << c.name;
  }
  // Adding stops at 100 texts and 8 delivery times.
  AffirmationDialogState full = state_with(100, 8, 0);
  affirmation_add_text(full);
  affirmation_add_delivery_time(full);
  EXPECT_EQ(full.config.texts.size(), 100u);
  EXPECT_EQ(full.config.reminders.size(), 8u);
  // A refused addition must not move the selection either.
  EXPECT_EQ(full.selected_text, 0u);
  // A new text is empty, enabled and selected; a new delivery time reads
  // 09:00 every day, enabled, selected.
  AffirmationDialogState s = state_with(2, 1, 0);
  affirmation_add_text(s);
  affirmation_add_delivery_time(s);
  ASSERT_EQ(s.config.texts.size(), 3u);
  EXPECT_TRUE(is_canonical_uuid(s.config.texts[2].uuid)) << s.config.texts[2].uuid;
  EXPECT_EQ(s.config.texts[2].text, "");
  EXPECT_TRUE(s.config.texts[2].enabled);
  EXPECT_EQ(s.selected_text, 2u);
  ASSERT_EQ(s.config.reminders.size(), 2u);
  EXPECT_EQ(s.config.reminders[1].time, "09:00");
  EXPECT_EQ(s.config.reminders[1].weekdays, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(s.config.reminders[1].enabled);
  EXPECT_EQ(s.selected_delivery_time, 1u);
  // Each addition draws its own UUID, so a text and a delivery time never share one here.
  EXPECT_NE(s.config.reminders[1].uuid, s.config.texts[2].uuid);
  // Weekdays stay sorted and free of repeats; all may be unchecked here.
  affirmation_toggle_weekday(s, 0, 1, true);
  EXPECT_EQ(s.config.reminders[0].weekdays, (std::vector<std::int64_t>{1, 3, 5}));
  affirmation_toggle_weekday(s, 0, 3, true);
  EXPECT_EQ(s.config.reminders[0].weekdays, (std::vector<std::int64_t>{1, 3, 5}));
  // Unchecking the last weekday is allowed while editing. Preview and Save refuse an enabled
  // delivery time in that condition.
  for (std::int64_t d : {1, 3, 5}) affirmation_toggle_weekday(s, 0, d, false);
  EXPECT_TRUE(s.config.reminders[0].weekdays.empty());
  affirmation_toggle_weekday(s, 9, 1, true);  // no such delivery time: nothing
  // "Shuffle again" draws a new seed, the rotation unchanged.
  s.config.rotation = "shuffle";
  const std::string seed = s.config.seed;
  affirmation_shuffle_again(s);
  EXPECT_TRUE(is_canonical_uuid(s.config.seed));
  EXPECT_NE(s.config.seed, seed);
  EXPECT_EQ(s.config.rotation, "shuffle");
}

// The editor headless on the real overlay runtime and controller, against
// the stand-in, with an automation in Europe/Paris delivering at 08:00.
class WellbeingAffirmationDialog : public testing::WellbeingCycleFixture {
 protected:
  void SetUp() override {
    WellbeingCycleFixture::SetUp();
    AffirmationConfig c;
    c.enabled = true;
    c.time_zone = "Europe/Paris";
    c.rotation = "sequential";
    c.start_date = "2024-01-01";
    c.texts = {{"5b2e0c1a-7d3f-4a60-9e21-000000000001", "I am doing my best.", true},
               {"5b2e0c1a-7d3f-4a60-9e21-000000000002", "Small steps count.", true}};
    // Days 1 to 5 make Thursday 2026-01-15 a delivery day and Saturday 2026-01-17 none, which the
    // preview tests rely on.
    c.reminders = {{"5b2e0c1a-7d3f-4a60-9e21-0000000000a1", "08:00", {1, 2, 3, 4, 5}, true}};
    c.version = 1;
    std::string body;
    json::write_json_value(body, affirmation_config_to_json(c));
    // Version 1 and the revision of sixty-four "c" are the values a newly made dialog state must
    // carry as its expected version and revision.
    wellbeing.put_record(user, {"affirmations", affirmations_record_uuid(user), 1, std::string(64, 'c'), false, body,
                                "", ""});
    settle();
  }
  // Shows the affirmations until the controller holds the automation.
  void load_automation() {
    {
      // The guard sits in a block of its own, so the lock is released before settle runs.
      std::lock_guard guard(handles.controller->lock);
      wellbeing_controller_set_section(handles.controller->state, kSectionAffirmations);
    }
    settle();
    std::lock_guard guard(handles.controller->lock);
    // A failing ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(handles.controller->state.affirmations.affirmation_state);
  }
  // Makes a state without showing a dialog. Each call copies the automation anew, so edits to one
  // state do not reach the next. On failure it returns null, which callers check before going on.
  std::shared_ptr<AffirmationDialogState> open(std::optional<std::string_view> text = std::nullopt) {
    std::optional<std::shared_ptr<AffirmationDialogState>> s = affirmation_dialog_state_new(handles, text);
    EXPECT_TRUE(s);
    return s ? *s : nullptr;
  }
  // Steps the dialog until its preview job has reported and been taken.
  static void preview_settled(AffirmationDialogState& s) {
    // The slot can be idle with an outcome nobody has taken yet, so both are asked. The limit of
    // 10,000 rounds of at least 1 ms lets a hung job end in a failed expectation after ten seconds
    // or more instead of blocking the run.
    for (int i = 0; i < 10'000 && (!s.preview_slot->is_idle() || s.preview_slot->has_outcome()); ++i) {
      (void)affirmation_dialog_step(s);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    (void)affirmation_dialog_step(s);
  }
  // A frame is passed before each check, so the refresher has run at least once even if the
  // condition already held. False means that it did not come true within 10,000 frames.
  template <class F>
  bool frames_until(F done) {
    for (int i = 0; i < 10'000; ++i) {
      stack.pass();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  DialogStack stack;
};

TEST_F(WellbeingAffirmationDialog, OpensOnlyOverALoadedAutomationWithTheAskedTextSelected) {
  EXPECT_FALSE(affirmation_dialog_state_new(handles, std::nullopt)) << "no automation loaded yet";
  // Without a state the call turns to the notice about changes waiting for review. None wait here,
  // so nothing opens.
  EXPECT_FALSE(open_affirmation_dialog(stack.overlays, handles, std::nullopt));
  EXPECT_EQ(stack.open_count(), 0u);
  load_automation();
  struct Case {
    std::optional<std::string_view> uuid;
    // With no UUID the controller's own index is used. An unknown UUID, or a known one in
    // capitals, selects nothing instead of the first text.
    std::optional<std::size_t> want;
  } cases[] = {{std::nullopt, 0},
               {"5b2e0c1a-7d3f-4a60-9e21-000000000002", 1},
               {"5b2e0c1a-7d3f-4a60-9e21-000000000009", std::nullopt},
               {"5B2E0C1A-7D3F-4A60-9E21-000000000002", std::nullopt}};
  for (const Case& c : cases) {
    std::shared_ptr<AffirmationDialogState> s = open(c.uuid);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->selected_text, c.want) << (c.uuid ? *c.uuid : "none");
    EXPECT_EQ(s->selected_delivery_time, 0u);
    EXPECT_EQ(s->expected_version, 1);
    EXPECT_EQ(s->expected_revision, std::string(64, 'c'));
    // Paris is two hours ahead in May, so 23:40 UTC is already 01:40 on the next day there. The
    // preview date must be the zone's date, not the UTC one.
    EXPECT_EQ(s->preview_date, "2024-05-15") << "today in Paris at 23:40 UTC";
  }
  // The form shows the asked text's editor; the status line is empty.
  ASSERT_TRUE(open_affirmation_dialog(stack.overlays, handles, "5b2e0c1a-7d3f-4a60-9e21-000000000002"));
  ASSERT_TRUE(frames_until([&] { return stack.shows("Days of the week"); }));
  EXPECT_TRUE(stack.shows("Affirmation text"));
  EXPECT_TRUE(stack.shows("Local time (HH:MM)"));
  EXPECT_FALSE(stack.shows("Shuffle again")) << "only for a shuffled rotation";
  // The form is taller than the 700 px window: the dialog keeps to the
  // window and its body scrolls the column.
  std::shared_ptr<AffirmationDialogState> shown = open();
  ASSERT_TRUE(shown);
  // The first dialog is closed so that the surface measured below belongs to the one over `shown`,
  // whose scroll view and column ids the test can read.
  stack.close_all();
  (void)open_affirmation_dialog(stack.overlays, shown);
  ASSERT_TRUE(frames_until([&] { return stack.shows("Preview date (YYYY-MM-DD)"); }));
  // The body's height is fitted during a frame, so another one is passed before measuring.
  stack.pass();
  const auto surface = daxo::quorrel_controller::controller_widget_frame(stack.c, stack.surface());
  const auto scroll = daxo::quorrel_controller::controller_widget_frame(stack.c, shown->body.scroll);
  const auto column = daxo::quorrel_controller::controller_widget_frame(stack.c, shown->body.column);
  ASSERT_TRUE(surface && scroll && column);
  EXPECT_LE(std::abs(surface->size.y), 2.0f) << "the whole window is 2 units high";
  // Half a unit of the 2 that span the window is a quarter of it, or 175 of 700 px. The column
  // must exceed the scroll view by more than that, so a rounding difference cannot pass for
  // scrolling.
  EXPECT_GT(std::abs(column->size.y), std::abs(scroll->size.y) + 0.5f) << "the column runs on under the body";
}

TEST_F(WellbeingAffirmationDialog, PreviewShowsTheDeliveryInTheZoneAndDropsAnswersForAnEditedConfiguration) {
  load_automation();
  std::shared_ptr<AffirmationDialogState> s = open();
  ASSERT_TRUE(s);
  // 2026-01-15 is a Thursday: delivered at 08:00 in Paris, 07:00 UTC.
  s->preview_date = "2026-01-15";
  preview_affirmation(*s);
  // An empty message shows that the checks passed and the job was started.
  ASSERT_EQ(s->message, "");
  preview_settled(*s);
  ASSERT_TRUE(s->preview) << s->message;
  EXPECT_EQ(s->preview->at_ms, utc_ms(2026, 1, 15, 7, 0));
  EXPECT_EQ(affirmation_status_text(*s), "Preview \u00b7 2026-01-15 08:00 CET\nI am doing my best.");
  // While the next answer is held the line says so; an edit then drops the
  // answer when it comes (here a failure that would otherwise show).
  auto gate = std::make_shared<daxo::standin::ReplyGate>();
  // Holding the reply lets the test edit the configuration after the request has gone out and
  // before its answer arrives. Without the gate the order would depend on timing.
  standin.push_reply("VAPI_PreviewMyAffirmation",
                     daxo::standin::ServiceReply::fail("VAPI_PreviewMyAffirmation", "219907").held_by(gate));
  preview_affirmation(*s);
  // Starting a new preview clears the old one at once, so no outdated text stands beside
  // "Loading…".
  EXPECT_FALSE(s->preview);
  EXPECT_EQ(affirmation_status_text(*s), "Loading…");
  preview_affirmation(*s);  // a preview in flight: nothing more is sent
  ASSERT_TRUE(gate->wait_until_held());
  // The edit raises the edit count but leaves the job running. That is why the line below still
  // reads "Loading…" after a step.
  affirmation_after_edit(*s, false);
  (void)affirmation_dialog_step(*s);
  EXPECT_EQ(affirmation_status_text(*s), "Loading…");
  gate->release();
  preview_settled(*s);
  // The held failure carried the older edit count, so it leaves neither a preview nor a message.
  EXPECT_FALSE(s->preview);
  EXPECT_EQ(affirmation_status_text(*s), "");
  // One call for the first preview and one for the held one; the press in between added none.
  EXPECT_EQ(standin.calls_of("VAPI_PreviewMyAffirmation").size(), 2u);
  // Refused before anything is sent.
  const std::string refused =
      "Check the texts, timezone, dates, times and weekdays. Enabled automation needs active text and a delivery time.";
  // Each case changes one thing in a state that would otherwise be previewed, so the refusal can
  // be put down to that change. 2023-12-28 is itself a Thursday, which leaves the start date as
  // its sole reason. The blank text ends in an ideographic space, which must count as blank too.
  struct Case {
    const char* name;
    void (*edit)(AffirmationDialogState&);
  } cases[] = {
      {"a Saturday, not a delivery day", [](AffirmationDialogState& st) { st.preview_date = "2026-01-17"; }},
      {"before the start date", [](AffirmationDialogState& st) { st.preview_date = "2023-12-28"; }},
      {"a date not canonical", [](AffirmationDialogState& st) { st.preview_date = "2026-1-15"; }},
      {"automation off", [](AffirmationDialogState& st) { st.config.enabled = false; }},
      {"delivery time off", [](AffirmationDialogState& st) { st.config.reminders[0].enabled = false; }},
      {"no delivery time selected", [](AffirmationDialogState& st) { st.selected_delivery_time.reset(); }},
      {"enabled with no weekday", [](AffirmationDialogState& st) { st.config.reminders[0].weekdays.clear(); }},
      {"unknown zone", [](AffirmationDialogState& st) { st.config.time_zone = "Europe/Atlantis"; }},
      {"blank text", [](AffirmationDialogState& st) { st.config.texts[1].text = " \u3000"; }},
  };
  for (const Case& c : cases) {
    std::shared_ptr<AffirmationDialogState> t = open();
    ASSERT_TRUE(t);
    t->preview_date = "2026-01-15";
    c.edit(*t);
    preview_affirmation(*t);
    EXPECT_EQ(t->message, refused) << c.name;
    // An idle slot shows that the refusal came before a job was started, and the unchanged call
    // count below confirms it.
    EXPECT_TRUE(t->preview_slot->is_idle()) << c.name;
  }
  EXPECT_EQ(standin.calls_of("VAPI_PreviewMyAffirmation").size(), 2u);
}

TEST_F(WellbeingAffirmationDialog, APreviewAnsweringAnotherQuestionIsRefused) {
  load_automation();
  std::shared_ptr<AffirmationDialogState> s = open();
  ASSERT_TRUE(s);
  Outcome<MutationSession, std::string> session = wellbeing_mutation_session(handles, s->context);
  ASSERT_TRUE(session);
  // Runs the job directly, with the date sent and the date expected given separately. That way a
  // mismatch arises from a correct answer and the service need not misbehave. The session is
  // copied on each call, so one session serves them all.
  const auto ask = [&](std::string asked, std::string expected_date, std::optional<std::size_t> reminder) {
    std::optional<WellbeingRequest> request = wellbeing_request_new(
        "VAPI_PreviewMyAffirmation", s->context.cache_generation,
        json::JsonValue{{"automation", affirmation_config_to_json(s->config)},
                        {"date", asked},
                        {"reminder_uuid", s->config.reminders[0].uuid}});
    EXPECT_TRUE(request);
    request->write_receipt = session->write_receipt;
    daxo::Result<AffirmationPreviewResult> r = run(affirmation_preview_task(
        std::move(*request), *session, s->context.cache_generation, s->context.owner_uuid, s->config, reminder,
        std::move(expected_date), 7));
    // Even a refusal is a successful task result. The 7 passed in must come back with it, as the
    // dialog compares that number before using the answer.
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r->preview_generation, 7u);
    return r->selection ? std::string("ok") : r->selection.error();
  };
  // The matching question goes first, to show that the refusals below come from the mismatch
  // alone.
  EXPECT_EQ(ask("2026-01-15", "2026-01-15", 0), "ok");
  EXPECT_EQ(ask("2026-01-15", "2026-01-16", 0), "219910") << "another date";
  // Index 1 lies past the single delivery time and must be refused before the list is read with
  // it.
  EXPECT_EQ(ask("2026-01-15", "2026-01-15", 1), "219910") << "no such delivery time";
  EXPECT_EQ(ask("2026-01-15", "2026-01-15", std::nullopt), "219910");
  // The dialog says so with the service's code.
  s->preview_date = "2026-01-15";
  // Here the service itself fails, and its own code has to reach the status line instead of the
  // general refusal.
  standin.push_reply("VAPI_PreviewMyAffirmation", daxo::standin::ServiceReply::fail("VAPI_PreviewMyAffirmation", "219907"));
  preview_affirmation(*s);
  preview_settled(*s);
  EXPECT_EQ(affirmation_status_text(*s), "Could not preview this slot. (219907)");
  EXPECT_FALSE(s->preview);
}

TEST_F(WellbeingAffirmationDialog, SaveHandsOneChangeOverRetainsItOnAnOutboxErrorAndClosesOnceRecorded) {
  load_automation();
  std::shared_ptr<AffirmationDialogState> s = open();
  ASSERT_TRUE(s);
  (void)open_affirmation_dialog(stack.overlays, s);
  ASSERT_TRUE(frames_until([&] { return stack.shows("Days of the week"); }));
  // A refused Save keeps the form.
  s->config.texts[0].text = "";
  // The emptied text fails the checks, so nothing reaches the outbox and nothing is retained. The
  // same form can be corrected and saved.
  affirmation_dialog_save(*s);
  EXPECT_EQ(s->message,
            "Check the texts, timezone, dates, times and weekdays. Enabled automation needs active text and a delivery time.");
  EXPECT_FALSE(s->saving);
  s->config.texts[0].text = "I breathe.";
  // Swapped so that the order of the texts is itself part of the change; the stored record is
  // checked for it further down.
  std::swap(s->config.texts[0], s->config.texts[1]);
  // Two quick presses hand over one change; the gate shuts at once.
  affirmation_dialog_save(*s);
  // Returns at once because the first press set `saving`. The single call counted at the end
  // depends on it.
  affirmation_dialog_save(*s);
  ASSERT_TRUE(s->saving) << s->message;
  // Read before any step or frame has run, so it is the save action itself that must have shut the
  // gate.
  EXPECT_FALSE(s->close_gate->get());
  EXPECT_FALSE(s->enabled->get());
  ASSERT_TRUE(s->retained_request);
  const std::string operation = s->retained_request->operation_uuid;
  // The run's result is discarded: Retained, Cancel enabled, the same
  // operation on the next Save.
  client_task_slot_reset(*handles.outbox);
  // This step finds the change lost and goes from saving to retained. It returns false because the
  // dialog has to stay open for a retry, and it opens both flags again in the same call.
  EXPECT_FALSE(affirmation_dialog_step(*s));
  EXPECT_FALSE(s->saving);
  EXPECT_EQ(s->message, "Could not save. Your draft is retained; try again. (journal)");
  EXPECT_TRUE(s->close_gate->get() && s->enabled->get());
  ASSERT_TRUE(frames_until([&] { return stack.shows("Could not save. Your draft is retained; try again. (journal)"); }));
  EXPECT_FALSE(stack.shows("Days of the week")) << "a retained change hides the form";
  // The form's contents no longer matter now: the retained request is sent again, with the same
  // operation UUID.
  affirmation_dialog_save(*s);
  ASSERT_TRUE(s->saving);
  EXPECT_EQ(s->retained_request->operation_uuid, operation);
  // Closing takes more than the step, since the refresher posts it, so frames are passed until the
  // stack is empty.
  ASSERT_TRUE(frames_until([&] { return stack.open_count() == 0; }));
  // The cycle's flush sends it once; the service stores it at version 2 and
  // the controller takes the new automation.
  settle();
  // Two submissions of one operation must end as a single applied change and a single call to the
  // service.
  EXPECT_EQ(wellbeing.applied_changes(user), 1u);
  const auto sent = standin.calls_of("VAPI_SetMyAffirmationAutomation");
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0].request);
  EXPECT_EQ(sent[0].request->p3[2], operation);
  bool stored = false;
  // The loop passes over records of other kinds, and `stored` makes the test fail if it finds no
  // affirmations record at all.
  for (const auto& r : wellbeing.records(user)) {
    if (r.kind != "affirmations") continue;
    stored = true;
    EXPECT_EQ(r.version, 2);
    daxo::Result<AffirmationConfig> read = parse_affirmation_config_text(r.body);
    ASSERT_TRUE(read.ok());
    ASSERT_EQ(read->texts.size(), 2u);
    EXPECT_EQ(read->texts[0].text, "Small steps count.") << "moved texts keep their order";
    EXPECT_EQ(read->texts[1].text, "I breathe.");
  }
  EXPECT_TRUE(stored);
  settle();
  // The lock is held for the remaining checks, as they read the controller's state in place.
  std::lock_guard guard(handles.controller->lock);
  const WellbeingController& c = handles.controller->state;
  // An empty pending list shows that the finished change has left the journal, so it is neither
  // sent again nor left for review.
  EXPECT_TRUE(c.journal && c.journal->pending.empty());
  ASSERT_TRUE(c.affirmations.affirmation_state);
  EXPECT_EQ(c.affirmations.affirmation_state->version, 2);
  EXPECT_EQ(c.affirmations.affirmation_state->config.texts[1].text, "I breathe.");
}

TEST_F(WellbeingAffirmationDialog, AStaleVersionIsRefusedByTheServiceAndLeftForReview) {
  load_automation();
  std::shared_ptr<AffirmationDialogState> s = open();
  ASSERT_TRUE(s);
  // The service holds version 1, so a change expecting 5 conflicts. The editor does not compare
  // the two itself, which is why the save is still accepted on the device.
  s->expected_version = 5;
  affirmation_dialog_save(*s);
  ASSERT_TRUE(s->saving) << s->message;
  bool closed = false;
  // Stops when the step asks to close or when saving ends in an error; the expectation below tells
  // the two apart and shows the message.
  for (int i = 0; i < 10'000 && s->saving && !closed; ++i) {
    closed = affirmation_dialog_step(*s);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(closed) << "recorded on this device: " << s->message;
  settle();
  EXPECT_EQ(wellbeing.applied_changes(user), 0u) << "a conflict is not applied";
  for (const auto& r : wellbeing.records(user)) {
    if (r.kind == "affirmations") {
      // The stored record must be untouched by the refused change.
      EXPECT_EQ(r.version, 1);
    }
  }
  // The refused change waits for review: the editor says where to go.
  EXPECT_TRUE(wellbeing_mutations_wait_for_review(*handles.controller));
  // As long as a change waits for review no new state is made, so a second edit cannot pile up on
  // the conflict.
  EXPECT_FALSE(affirmation_dialog_state_new(handles, std::nullopt));
  // The id returned here belongs to the notice, not to an editor, as the text checked below shows.
  ASSERT_TRUE(open_affirmation_dialog(stack.overlays, handles, std::nullopt));
  stack.pass();
  EXPECT_TRUE(stack.shows("Wellbeing changes are waiting for review in Pending changes."));
}

TEST_F(WellbeingAffirmationDialog, ASignOutClosesTheEditorAtItsNextFrame) {
  load_automation();
  std::shared_ptr<AffirmationDialogState> s = open();
  ASSERT_TRUE(s);
  (void)open_affirmation_dialog(stack.overlays, s);
  ASSERT_TRUE(frames_until([&] { return stack.shows("Days of the week"); }));
  // The reset makes the editor's context stale. The next step notices this, opens the flags and
  // asks to close, and the following frames carry that out.
  wellbeing_controller_reset(handles);
  ASSERT_TRUE(frames_until([&] { return stack.open_count() == 0; }));
  // Both flags must end open: a gate left shut would keep the stale dialog on screen.
  EXPECT_TRUE(s->close_gate->get());
  EXPECT_TRUE(s->enabled->get());
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
