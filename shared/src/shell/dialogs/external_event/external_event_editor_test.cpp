// The connected-calendar event editor: the state read from stored events,
// the rows' changes, the save's checks and edited event, the pages built for
// each state; and the flows on a real overlay runtime against the Google
// fake and the owner's store in a temp dir.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <future>
#include <thread>

#include "external_calendars/google_listings.hpp"
#include "host/app/host_dialogs.hpp"
#include "external_calendars/tests/google_test_support.hpp"
#include "quorrel_widgets/dropdown/dropdown.hpp"
#include "quorrel_widgets/input_button/input_button.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/tab_view/tab_view.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "shell/dialogs/event_handoff/tests/dialog_stack.hpp"

#include "quorrel_time/civil.hpp"
#include "shell/dialogs/external_event/editor_dialog.hpp"
#include "shell/dialogs/external_event/editor_rows.hpp"
#include "shell/dialogs/external_event/editor_save.hpp"
#include "shell/dialogs/external_event/editor_state.hpp"

namespace daxo_app_shared::shell::external_event {
namespace {

// A missing zone is recorded by name and the null is still returned: EXPECT is used because ASSERT
// needs a void function. The test then goes on with the null, so the zone name in the failure
// output is the first thing to look at.
const qt::TimeZone* zone(const char* name) {
  const qt::TimeZone* z = qt::find_time_zone(name);
  EXPECT_NE(z, nullptr) << name;
  return z;
}

// The result is dereferenced unchecked, so the arguments must form a real calendar date.
std::int64_t day(int y, unsigned m, unsigned d) { return *qt::days_from_civil(y, m, d); }

// The default times are 2024-05-01 07:00Z to 08:00Z, which is 09:00 to 10:00 in Berlin, and most
// expected texts below are built on that hour. The JSON is stored as given and never parsed here,
// so tests can pass broken text on purpose.
ec::ExternalEvent timed(std::string json, std::int64_t start_s = 1714546800, std::int64_t end_s = 1714550400) {
  ec::ExternalEvent e;
  e.id = "external:event:x";
  e.calendar_id = "external:calendar:c";
  e.remote_id = "r1";
  e.title = "Review";
  e.time = ec::TimedTime{{start_s, 0}, {end_s, 0}, "Europe/Berlin"};
  e.source_json = std::move(json);
  return e;
}

// ------------------------------------------------------------------- state

TEST(ExternalEditorState, Recurrence) {
  // A rule is either shown fully in the editor's own fields or marked custom with those fields at
  // their defaults. Nothing in between is allowed, since a half-read rule could be saved back
  // without the part that was not understood.
  struct Case {
    const char* recurrence;
    RepeatFrequency frequency;
    std::uint32_t interval;
    std::optional<std::int64_t> until;
    bool custom;
  };
  // The editor's own form is one RRULE string with an upper-case FREQ, an INTERVAL from 1 to 999
  // and a date for UNTIL. A further part such as BYDAY, a repeated or empty part, a second line
  // such as EXDATE, or an element that is no string makes the rule custom. "+3" still reads as 3,
  // while 0 and 1000 fall just outside the range.
  const Case cases[] = {
      {"null", RepeatFrequency::None, 1, std::nullopt, false},
      {"[]", RepeatFrequency::None, 1, std::nullopt, false},
      {R"(["RRULE:FREQ=WEEKLY;INTERVAL=2;UNTIL=20251231"])", RepeatFrequency::Weekly, 2, day(2025, 12, 31), false},
      {R"(["RRULE:FREQ=DAILY;INTERVAL=+3"])", RepeatFrequency::Daily, 3, std::nullopt, false},
      {R"(["RRULE:FREQ=WEEKLY;BYDAY=MO"])", RepeatFrequency::None, 1, std::nullopt, true},
      {R"(["RRULE:FREQ=WEEKLY;"])", RepeatFrequency::None, 1, std::nullopt, true},
      {R"(["RRULE:INTERVAL=2"])", RepeatFrequency::None, 1, std::nullopt, true},
      {R"(["RRULE:FREQ=DAILY;INTERVAL=0"])", RepeatFrequency::None, 1, std::nullopt, true},
      {R"(["RRULE:FREQ=DAILY;INTERVAL=1000"])", RepeatFrequency::None, 1, std::nullopt, true},
      {R"(["RRULE:FREQ=daily"])", RepeatFrequency::None, 1, std::nullopt, true},
      {R"(["RRULE:FREQ=DAILY;FREQ=DAILY"])", RepeatFrequency::None, 1, std::nullopt, true},
      {R"(["rrule:FREQ=DAILY"])", RepeatFrequency::None, 1, std::nullopt, true},
      {R"(["RRULE:FREQ=DAILY","EXDATE:20250102T090000Z"])", RepeatFrequency::None, 1, std::nullopt, true},
      {R"([7])", RepeatFrequency::None, 1, std::nullopt, true},
  };
  for (const Case& c : cases) {
    const std::string json = std::string(R"({"recurrence":)") + c.recurrence + "}";
    // The event is passed as an existing one; a rule is read only from its source JSON, so the
    // start and end from the helper play no part here.
    const BuiltEditorState b = editor_state_from_event(timed(json), ec::ExternalCalendarKind::Google, true, zone("UTC"));
    SCOPED_TRACE(c.recurrence);
    EXPECT_EQ(b.state.repeat_frequency, c.frequency);
    EXPECT_EQ(b.state.repeat_interval, c.interval);
    EXPECT_EQ(b.state.repeat_until, c.until);
    EXPECT_EQ(b.state.repeat_custom, c.custom);
  }
  // A UTC UNTIL is a date in the series' own zone, not the editor's.
  const BuiltEditorState ny = editor_state_from_event(
      timed(R"({"recurrence":["RRULE:FREQ=DAILY;UNTIL=20250101T003000Z"],"start":{"timeZone":"America/New_York"}})"),
      ec::ExternalCalendarKind::Google, true, zone("Europe/Berlin"));
  // 00:30Z on 1 January is 19:30 on 31 December in New York, but already 01:30 on 1 January in
  // Berlin. The expected day therefore fails if the editor's zone is used by mistake.
  EXPECT_EQ(ny.state.repeat_until, day(2024, 12, 31));
}

TEST(ExternalEditorState, RemindersAvailabilityScopeAndTexts) {
  struct Case {
    const char* json;
    bool existing;
    ReminderChoice reminders;
  };
  // Keep stands for whatever the editor cannot show exactly, so that the stored reminders are left
  // as they are. This covers an e-mail reminder, a fraction of a minute, 40321 minutes (one past
  // the limit of 40320, four weeks) and a sixth entry. An existing event without the member is
  // also Keep, while a new one takes the calendar's default. An empty override list is a popup
  // choice with no times, which differs from None.
  const Case cases[] = {
      {R"({})", true, {ReminderMode::Keep, {}}},
      {R"({})", false, {ReminderMode::CalendarDefault, {}}},
      {R"({"reminders":{}})", true, {ReminderMode::None, {}}},
      {R"({"reminders":{"useDefault":true}})", true, {ReminderMode::CalendarDefault, {}}},
      {R"({"reminders":{"useDefault":false}})", true, {ReminderMode::None, {}}},
      {R"({"reminders":{"useDefault":false,"overrides":[]}})", true, {ReminderMode::Popup, {}}},
      {R"({"reminders":{"useDefault":false,"overrides":[{"method":"popup","minutes":10},{"method":"popup","minutes":0}]}})",
       true, {ReminderMode::Popup, {10, 0}}},
      {R"({"reminders":{"overrides":[{"method":"email","minutes":10}]}})", true, {ReminderMode::Keep, {}}},
      {R"({"reminders":{"overrides":[{"method":"popup","minutes":40321}]}})", true, {ReminderMode::Keep, {}}},
      {R"({"reminders":{"overrides":[{"method":"popup","minutes":1.5}]}})", true, {ReminderMode::Keep, {}}},
      {R"({"reminders":{"overrides":[{"method":"popup","minutes":1},{"method":"popup","minutes":2},{"method":"popup","minutes":3},{"method":"popup","minutes":4},{"method":"popup","minutes":5},{"method":"popup","minutes":6}]}})",
       true, {ReminderMode::Keep, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // The whole choice is compared, mode and minutes together, so the order of the popup times
    // matters too: {10, 0} must not come back sorted.
    EXPECT_EQ(editor_state_from_event(timed(c.json), ec::ExternalCalendarKind::Google, c.existing, zone("UTC"))
                  .state.reminders,
              c.reminders);
  }

  // Device records: the same choices in their own keys.
  const auto device = [](const char* json, bool existing) {
    // Only the calendar kind differs from the Google cases, which shows that the kind alone
    // decides how the same member names are read.
    return editor_state_from_event(timed(json), ec::ExternalCalendarKind::Device, existing, zone("UTC"));
  };
  EXPECT_EQ(device(R"({})", true).state.reminders.mode, ReminderMode::Keep);
  // A new device event starts with no reminders, unlike a new Google event, which starts with the
  // calendar's default.
  EXPECT_EQ(device(R"({})", false).state.reminders.mode, ReminderMode::None);
  EXPECT_EQ(device(R"({"reminders":[{"is_default":true}]})", true).state.reminders.mode, ReminderMode::CalendarDefault);
  EXPECT_EQ(device(R"({"reminders":[{"is_popup":true,"minutes":15}]})", true).state.reminders,
            (ReminderChoice{ReminderMode::Popup, {15}}));
  EXPECT_TRUE(device(R"({"availability":"free"})", true).state.free);
  // The rule of a device event can be edited only when the whole series is being edited, even if
  // the event says nothing about repeating. For Google the absence of a series id is enough.
  EXPECT_FALSE(device(R"({})", true).state.repeat_editable);
  EXPECT_TRUE(device(R"({"tovra_edit_scope":"all"})", true).state.repeat_editable);

  // Scope, availability and the repeat rule's editability of Google events.
  const auto google = [](const char* json) {
    return editor_state_from_event(timed(json), ec::ExternalCalendarKind::Google, true, zone("Europe/Berlin"));
  };
  EXPECT_EQ(google(R"({"tovra_edit_scope":"following"})").scope, ec::EditScope::ThisAndFollowing);
  EXPECT_EQ(google(R"({"tovra_edit_scope":"all"})").scope, ec::EditScope::AllEvents);
  // An unknown scope word falls back to the narrowest scope, so a value that is not understood can
  // never widen a change to the whole series.
  EXPECT_EQ(google(R"({"tovra_edit_scope":"other"})").scope, ec::EditScope::ThisEvent);
  EXPECT_TRUE(google(R"({"transparency":"transparent"})").state.free);
  EXPECT_FALSE(google(R"({"recurringEventId":"s1"})").state.repeat_editable);
  // An empty series id counts as none, so the event is treated as standing alone and its rule
  // stays editable.
  EXPECT_TRUE(google(R"({"recurringEventId":""})").state.repeat_editable);
  // Timed texts in the editor's zone (2024-05-01 07:00Z is 09:00 in Berlin).
  EXPECT_EQ(google("{}").state.start_text, "2024-05-01 09:00");
  EXPECT_EQ(google("{}").state.end_text, "2024-05-01 10:00");

  // Unreadable source: single event, kept reminders, busy, no repeat.
  const BuiltEditorState broken = google("{not json");
  EXPECT_EQ(broken.scope, ec::EditScope::ThisEvent);
  EXPECT_EQ(broken.state.reminders.mode, ReminderMode::Keep);
  EXPECT_FALSE(broken.state.free);
  EXPECT_FALSE(broken.state.repeat_custom);
  EXPECT_TRUE(broken.state.repeat_editable);

  // All-day: the last day shown, inclusive.
  ec::ExternalEvent all_day = timed("{}");
  // The stored end day is exclusive: 1 May to 2 May is a single day, so both texts must show 1
  // May. The save adds the day back.
  all_day.time = ec::AllDayTime{day(2025, 5, 1), day(2025, 5, 2)};
  const BuiltEditorState a = editor_state_from_event(all_day, ec::ExternalCalendarKind::Google, true, zone("UTC"));
  EXPECT_TRUE(a.state.all_day);
  EXPECT_EQ(a.state.start_text, "2025-05-01");
  EXPECT_EQ(a.state.end_text, "2025-05-01");
}

// -------------------------------------------------------------------- save

TEST(ExternalEditorSave, DateTimeFields) {
  const qt::TimeZone* berlin = zone("Europe/Berlin");
  const qt::TimeZone* ny = zone("America/New_York");
  // std::get throws when the variant holds the other alternative, so an unexpected refusal or an
  // unexpected instant fails the test by itself without a separate check.
  const auto instant = [](const std::variant<ec::UtcInstant, std::string>& v) { return std::get<ec::UtcInstant>(v); };
  const auto message = [](const std::variant<ec::UtcInstant, std::string>& v) { return std::get<std::string>(v); };
  // Left as opened: the instant itself, seconds and fraction included, even
  // in a fold.
  const ec::UtcInstant fold_first{1730611845, 7};  // 2024-11-03T05:30:45Z = 01:30:45 EDT
  // The text shows minutes only, so 01:30 stands for both 05:30:45Z and any other second of that
  // minute. The opened instant is passed along to settle it: when the typed text still matches it,
  // it is returned whole. The spaces around the text are trimmed before the comparison.
  EXPECT_EQ(instant(editor_datetime_parse(ny, " 2024-11-03 01:30 ", fold_first, 9)), fold_first);
  // Typed in the fold: the earlier instant (EDT, 05:30Z).
  EXPECT_EQ(instant(editor_datetime_parse(ny, "2024-11-03 01:30", std::nullopt, 9)).seconds, 1730611800);
  // A gap: 02:30 does not exist on 2025-03-30 in Berlin, nor 2025-03-09 in New York.
  EXPECT_EQ(message(editor_datetime_parse(berlin, "2025-03-30 02:30", std::nullopt, 9)), ui_text(kLocalTimeMissing));
  // The second gap is in another zone and on another date, so the check cannot rest on one fixed
  // transition day.
  EXPECT_EQ(message(editor_datetime_parse(ny, "2025-03-09 02:30", std::nullopt, 9)), ui_text(kLocalTimeMissing));
  // Berlin's autumn fold: 02:30 on 2024-10-27 is first 00:30Z.
  EXPECT_EQ(instant(editor_datetime_parse(berlin, "2024-10-27 02:30", std::nullopt, 9)).seconds, 1729989000);
  // A date alone takes the default hour.
  EXPECT_EQ(instant(editor_datetime_parse(berlin, "2024-05-01", std::nullopt, 9)).seconds, 1714546800);
  // The default hour is a parameter because the start and the end use different ones. Ten o'clock
  // in Berlin is 08:00Z, an hour after the result above.
  EXPECT_EQ(instant(editor_datetime_parse(berlin, "2024-05-01", std::nullopt, 10)).seconds, 1714550400);
  // The form is strict: an hour needs two digits, 24:00 is not taken as the next day's midnight,
  // and a month 13 is refused as a form error and not carried into the next year.
  for (const char* bad : {"", "2024-05-01 9:00", "2024-13-01 09:00", "tomorrow", "2024-05-01 24:00"})
    EXPECT_EQ(message(editor_datetime_parse(berlin, bad, std::nullopt, 9)), ui_text(kTimeForm)) << bad;
}

// One way to spoil a valid state. The change is applied to a copy of a state that would save, so
// the refusal has that change as its only cause.
struct SaveCase {
  const char* name;
  std::function<void(ExternalEventEditorState&)> change;
  TextId refusal;
};

TEST(ExternalEditorSave, EveryRefusal) {
  const ec::ExternalEvent opened = timed("{}");
  const ExternalEventEditorState base =
      editor_state_from_event(opened, ec::ExternalCalendarKind::Google, true, zone("Europe/Berlin")).state;
  // Each case breaks one rule. "Equal times" moves the start to 10:00, where the end already is,
  // because an end must be later and not just as late. "All-day range" ends on the last day the
  // calendar can hold, whose exclusive end would lie one day beyond it. The reminder and repeat
  // cases set their changed flag as well, as the rows' handlers do when a user edits them.
  const std::vector<SaveCase> cases = {
      {"blank title", [](auto& s) { s.title = " \t "; }, kEnterTitle},
      {"all-day start", [](auto& s) { s.all_day = true; s.start_text = "May 1"; s.end_text = "2024-05-01"; }, kStartDateForm},
      {"all-day end", [](auto& s) { s.all_day = true; s.start_text = "2024-05-01"; s.end_text = ""; }, kEndDateForm},
      {"all-day order", [](auto& s) { s.all_day = true; s.start_text = "2024-05-02"; s.end_text = "2024-05-01"; }, kEndBeforeStart},
      {"all-day range", [](auto& s) { s.all_day = true; s.start_text = "2024-05-02"; s.end_text = qt::format_date_text(qt::max_day()); }, kEndOutOfRange},
      {"timed form", [](auto& s) { s.start_text = "2024-05-01 9"; }, kTimeForm},
      {"timed gap", [](auto& s) { s.start_text = "2025-03-30 02:30"; s.end_text = "2025-03-30 04:00"; }, kLocalTimeMissing},
      {"equal times", [](auto& s) { s.start_text = "2024-05-01 10:00"; }, kEndNotAfterStart},
      {"repeated reminder", [](auto& s) { s.reminders = {ReminderMode::Popup, {10, 10}}; s.reminders_changed = true; }, kReminderTimes},
      {"reminder too early", [](auto& s) { s.reminders = {ReminderMode::Popup, {40321}}; s.reminders_changed = true; }, kReminderTimes},
      {"empty popup list", [](auto& s) { s.reminders = {ReminderMode::Popup, {}}; s.reminders_changed = true; }, kReminderTimes},
      {"fixed recurrence", [](auto& s) { s.repeat_editable = false; s.repeat_changed = true; }, kRecurrenceFixed},
      {"until before start", [](auto& s) { s.repeat_frequency = RepeatFrequency::Daily; s.repeat_until = day(2024, 4, 30); s.repeat_changed = true; }, kRepeatEndBeforeStart},
  };
  for (const SaveCase& c : cases) {
    // A fresh copy for each case keeps an earlier change from causing a later refusal.
    ExternalEventEditorState s = base;
    c.change(s);
    const auto out = editor_edited_event(s, opened, zone("Europe/Berlin"));
    // This has to stop the test, since the std::get on the next line would throw if the state had
    // been accepted.
    ASSERT_TRUE(std::holds_alternative<std::string>(out)) << c.name;
    EXPECT_EQ(std::get<std::string>(out), ui_text(c.refusal)) << c.name;
  }
}

TEST(ExternalEditorSave, TheEditedEvent) {
  const qt::TimeZone* berlin = zone("Europe/Berlin");
  // Untouched flags: the opened source JSON byte for byte, and the opened
  // instants with their seconds.
  const std::string source = R"({"z":1,  "a":{"b":2},"reminders":{"useDefault":true}})";
  // The source has members out of order and a double space, so any parse and rewrite would show as
  // a difference. The instants are 09:00:45 and 10:00:30 in Berlin, with seconds that the editor's
  // texts cannot carry.
  const ec::ExternalEvent opened = timed(source, 1714546845, 1714550430);
  ExternalEventEditorState s = editor_state_from_event(opened, ec::ExternalCalendarKind::Google, true, berlin).state;
  s.title = "  Review again ";
  auto out = std::get<ec::ExternalEvent>(editor_edited_event(s, opened, berlin));
  EXPECT_EQ(out.source_json, source);
  EXPECT_EQ(out.title, "Review again");
  // The texts still read 09:00 and 10:00, which matches the opened instants to the minute, so the
  // seconds come back from the opened event and not from the text.
  EXPECT_EQ(std::get<ec::TimedTime>(out.time).start_utc, (ec::UtcInstant{1714546845, 0}));
  EXPECT_EQ(std::get<ec::TimedTime>(out.time).end_utc, (ec::UtcInstant{1714550430, 0}));
  EXPECT_EQ(out.remote_id, opened.remote_id);

  // Every override member, in the Google payload's words.
  s.reminders = {ReminderMode::Popup, {0, 40320}};
  // The flag is what makes the save write the member. The times are the two ends of the accepted
  // range, the event's start and 40320 minutes before it.
  s.reminders_changed = true;
  s.free = true;
  s.availability_changed = true;
  s.repeat_frequency = RepeatFrequency::Weekly;
  // The save limits the interval itself, whatever the rows did before: 5000 becomes 999 here, and
  // 0 becomes 1 further down.
  s.repeat_interval = 5000;
  s.repeat_until = day(2024, 5, 1);  // the start day itself is allowed
  s.repeat_changed = true;
  out = std::get<ec::ExternalEvent>(editor_edited_event(s, opened, berlin));
  // The choices are written as separate override members next to the source's own ones, so
  // "reminders" still says useDefault even though a popup list was chosen. Once anything is
  // written the JSON is rebuilt: its keys come out sorted and its spacing is gone, which is why
  // untouched events must skip this step.
  EXPECT_EQ(out.source_json,
            R"({"a":{"b":2},"reminders":{"useDefault":true},"tovra_availability_override":"free",)"
            R"("tovra_recurrence_override":{"frequency":"WEEKLY","interval":999,"until":"2024-05-01"},)"
            R"("tovra_reminder_override":{"minutes":[0,40320],"mode":"popup"},"z":1})");
  s.repeat_interval = 0;
  s.repeat_until.reset();
  // The changed flag is still set from above, so the member is written, but Keep has nothing to
  // say and gives null.
  s.reminders = {ReminderMode::Keep, {}};
  out = std::get<ec::ExternalEvent>(editor_edited_event(s, opened, berlin));
  // A rule without an end is written with an explicit null for "until", so the member is present
  // in both cases.
  EXPECT_NE(out.source_json.find(R"("interval":1,"until":null)"), std::string::npos) << out.source_json;
  EXPECT_NE(out.source_json.find(R"("tovra_reminder_override":null)"), std::string::npos) << out.source_json;

  // An unreadable source with only the availability changed.
  const ec::ExternalEvent broken = timed("{broken");
  // The text cannot be parsed, so nothing of it can be merged. The save starts from an empty
  // object, and the result holds only the override.
  ExternalEventEditorState b = editor_state_from_event(broken, ec::ExternalCalendarKind::Google, true, berlin).state;
  b.availability_changed = true;
  EXPECT_EQ(std::get<ec::ExternalEvent>(editor_edited_event(b, broken, berlin)).source_json,
            R"({"tovra_availability_override":"busy"})");

  // All-day: the first word of each text, the end exclusive; a typed date
  // and time for a timed event, in the editor's zone.
  ExternalEventEditorState d = s;
  // The copy carries every edit made above; with the flags cleared none of them is written, and
  // only the times are under test.
  d.repeat_changed = d.reminders_changed = d.availability_changed = false;
  // A time left in the start text is ignored for an all-day event. The same day in both fields is
  // valid and means one day, stored as 1 May up to but not including 2 May.
  d.all_day = true;
  d.start_text = "2024-05-01 09:00";
  d.end_text = "2024-05-01";
  EXPECT_EQ(std::get<ec::AllDayTime>(std::get<ec::ExternalEvent>(editor_edited_event(d, opened, berlin)).time),
            (ec::AllDayTime{day(2024, 5, 1), day(2024, 5, 2)}));
  // The same date alone in both fields still gives a valid event, because the start defaults to
  // 09:00 and the end to 10:00. Equal defaults would be refused as an end not after the start.
  d.all_day = false;
  d.start_text = "2024-05-01";
  d.end_text = "2024-05-01";
  const auto typed = std::get<ec::TimedTime>(std::get<ec::ExternalEvent>(editor_edited_event(d, opened, berlin)).time);
  EXPECT_EQ(typed.start_utc.seconds, 1714546800);
  EXPECT_EQ(typed.end_utc.seconds, 1714550400);
  EXPECT_EQ(typed.source_time_zone, "Europe/Berlin");
}

// -------------------------------------------------------------------- rows

TEST(ExternalEditorRows, Handlers) {
  ExternalEventEditorState s;
  s.start_text = "2024-05-01 09:00";
  s.end_text = "2024-05-01 10:00";
  // The handler returns whether anything changed. Switching on drops the times from both texts, a
  // second switch to the same value reports false, and switching off puts times back.
  EXPECT_TRUE(rows_all_day(s, true));
  EXPECT_EQ(s.start_text, "2024-05-01");
  EXPECT_EQ(s.end_text, "2024-05-01");
  EXPECT_FALSE(rows_all_day(s, true));
  EXPECT_TRUE(rows_all_day(s, false));
  EXPECT_EQ(s.start_text, "2024-05-01 09:00");
  EXPECT_EQ(s.end_text, "2024-05-01 10:00");

  // A start after the end moves the end's date and keeps its time.
  rows_start_picked(s, "2024-05-03 11:00", std::nullopt);
  // Only the date moves: the end becomes 3 May 10:00, which is still before the 11:00 start. The
  // handler does not settle the order of times on one day; the save refuses it with its
  // end-not-after-start check.
  EXPECT_EQ(s.end_text, "2024-05-03 10:00");
  // Moving the end along: its time stays (10:00 when it had none).
  rows_start_picked(s, "2024-05-04 08:00", std::string("2024-05-04"));
  // The third argument is the end that goes with the picked start. It has no time here, so the
  // 10:00 of the end already in the state is joined to the new date.
  EXPECT_EQ(s.end_text, "2024-05-04 10:00");
  s.all_day = true;
  s.start_text = s.end_text = "2024-05-04";
  rows_start_picked(s, "2024-05-06", std::string("2024-05-06"));
  EXPECT_EQ(s.end_text, "2024-05-06");

  // Reminders.
  s.reminders = {ReminderMode::CalendarDefault, {}};
  // Choosing a custom list gives it a first entry of 10 minutes, because the save refuses an empty
  // popup list.
  rows_reminder_mode(s, "custom");
  EXPECT_EQ(s.reminders, (ReminderChoice{ReminderMode::Popup, {10}}));
  EXPECT_TRUE(s.reminders_changed);
  // Changing the only entry from 10 to 5 makes 10 available again. An added entry is the first
  // preset not yet in the list, so no addition can create a duplicate, which the save would
  // refuse.
  rows_reminder_offset(s, 0, "5");
  rows_reminder_add(s);  // 10 is free again: the first missing preset
  EXPECT_EQ(s.reminders.minutes, (std::vector<std::int32_t>{5, 10}));
  rows_reminder_add(s);
  EXPECT_EQ(s.reminders.minutes, (std::vector<std::int32_t>{5, 10, 15}));
  rows_reminder_add(s);
  rows_reminder_add(s);
  rows_reminder_add(s);  // five: nothing more
  EXPECT_EQ(s.reminders.minutes, (std::vector<std::int32_t>{5, 10, 15, 30, 60}));
  // The result tells whether the option's text could be read as a number, not whether a row was
  // changed: bad text gives false, a good number for a row that does not exist gives true.
  EXPECT_FALSE(rows_reminder_offset(s, 1, "ten"));
  EXPECT_TRUE(rows_reminder_offset(s, 9, "20"));  // past the end: parsed, nothing changed
  EXPECT_EQ(s.reminders.minutes.size(), 5u);
  s.reminders = {ReminderMode::Popup, {}};
  rows_reminder_add(s);
  EXPECT_EQ(s.reminders.minutes, (std::vector<std::int32_t>{10}));
  rows_reminder_remove(s, 0);
  // Removing the last entry switches the mode to None, so the rows never leave behind a popup
  // choice without times.
  EXPECT_EQ(s.reminders.mode, ReminderMode::None);
  rows_reminder_mode(s, "unchanged");
  // Going back to "unchanged" also clears the changed flag, so the save treats the reminders as
  // never touched.
  EXPECT_EQ(s.reminders.mode, ReminderMode::Keep);
  EXPECT_FALSE(s.reminders_changed);

  // Repeat.
  rows_frequency(s, "WEEKLY");
  EXPECT_EQ(s.repeat_frequency, RepeatFrequency::Weekly);
  EXPECT_TRUE(s.repeat_changed);
  rows_interval(s, 0);
  EXPECT_EQ(s.repeat_interval, 1u);
  rows_interval(s, 5000);
  EXPECT_EQ(s.repeat_interval, 999u);
  rows_until_kind(s, "date", day(2030, 1, 1));
  // The end date starts out as the event's own start date, 6 May 2024, and the day passed in is
  // not used while the start text can be read. The start day is the earliest end the save accepts.
  EXPECT_EQ(s.repeat_until, day(2024, 5, 6));
  EXPECT_TRUE(rows_until_picked(s, "2024-06-01"));
  EXPECT_EQ(s.repeat_until, day(2024, 6, 1));
  EXPECT_FALSE(rows_until_picked(s, "June"));
  // "CUSTOM" stands for the stored rule that the editor cannot show. Picking it withdraws the
  // change and the end date, so that rule stays as it is. "NEVER" below is a real edit and sets
  // the flag.
  rows_frequency(s, "CUSTOM");
  EXPECT_FALSE(s.repeat_changed);
  EXPECT_FALSE(s.repeat_until);
  rows_frequency(s, "NEVER");
  EXPECT_TRUE(s.repeat_changed);

  // A device calendar takes no repeat rule.
  const std::vector<ec::ExternalCalendar> choices = {{"g", ec::ExternalCalendarKind::Google},
                                                     {"d", ec::ExternalCalendarKind::Device}};
  rows_frequency(s, "DAILY");
  // The repeat choice is reset together with its changed flag. If the flag stayed set on a state
  // whose rule is not editable, the save would refuse with the fixed-recurrence message.
  EXPECT_TRUE(rows_calendar_chosen(s, choices, "d"));
  EXPECT_FALSE(s.repeat_editable);
  EXPECT_EQ(s.repeat_frequency, RepeatFrequency::None);
  EXPECT_FALSE(s.repeat_changed);
  // An unknown id changes nothing, so the state always names a calendar from the choices once one
  // was picked.
  EXPECT_FALSE(rows_calendar_chosen(s, choices, "missing"));
  EXPECT_EQ(s.calendar_id, "d");
}

TEST(ExternalEditorRows, TextsAndPickerValues) {
  struct Case {
    std::int32_t minutes;
    std::string_view text;
  };
  // The largest unit that divides the minutes evenly names the offset: 2880 is 2 days, but 90
  // stays in minutes since it is no whole number of hours. One of a unit is written in the
  // singular. Zero has its own text, and a negative value is printed as it is and not refused.
  const Case cases[] = {{0, "At event start"}, {10080, "1 week before"}, {20160, "2 weeks before"},
                        {1440, "1 day before"},  {2880, "2 days before"},  {60, "1 hour before"},
                        {120, "2 hours before"}, {90, "90 minutes before"}, {-5, "-5 minutes before"}};
  for (const Case& c : cases) EXPECT_EQ(reminder_offset_label(c.minutes), c.text) << c.minutes;
  EXPECT_EQ(editor_picker_initial_value("2024-05-01 09:30", false, day(2030, 1, 1)), (DateTimeFields{2024, 5, 1, 9, 30}));
  EXPECT_EQ(editor_picker_initial_value("2024-05-01", true, day(2030, 1, 1)), (DateTimeFields{2024, 5, 1, 0, 0}));
  // When the text cannot be read, the picker opens at 09:00 on the day passed in, so it has a
  // valid date to start from.
  EXPECT_EQ(editor_picker_initial_value("soon", false, day(2030, 1, 2)), (DateTimeFields{2030, 1, 2, 9, 0}));
  EXPECT_EQ(picked_text(DateTimeFields{2024, 5, 1, 7, 5}, false), "2024-05-01 07:05");
  EXPECT_EQ(picked_text(DateTimeFields{2024, 5, 1, 7, 5}, true), "2024-05-01");
  // Colours: linear light for swatches, bytes for the drop-down; five
  // digits are no colour.
  EXPECT_NEAR(calendar_linear_colour("#ffffff")[0], 1.0f, 1e-6);
  // 0x80 is 128 of 255, about 0.502 in sRGB, which is about 0.216 in linear light. The leading #
  // is optional.
  EXPECT_NEAR(calendar_linear_colour("808080")[1], 0.2158605f, 1e-5);
  EXPECT_EQ(calendar_linear_colour("#12345"), (qc::Rgba{0.42f, 0.55f, 0.72f, 1.0f}));
  // The fallback is the same colour as in the line above, given in the other encoding: linear 0.42
  // becomes about 0.68 in sRGB, which is byte 173. If one of the two is changed the other has to
  // follow, or swatch and drop-down will differ.
  EXPECT_EQ(calendar_srgb_bytes("12345"), (std::array<std::uint8_t, 3>{173, 196, 221}));
  EXPECT_EQ(calendar_srgb_bytes("#16a765"), (std::array<std::uint8_t, 3>{0x16, 0xa7, 0x65}));
}



// ------------------------------------------------------------------- pages

namespace qib = daxo::quorrel_widgets::quorrel_input_button;

// The editor's pages as lines, one a control: "label=value", a drop-down's
// options and selection, a text input's placeholder, a reminder row's two.
class ExternalEditorPages : public ::testing::Test {
 protected:
  // Works by trying each known control type in turn and calls itself for the children of a row. An
  // unknown control gives "?", so a new kind of widget on a page shows up as a mismatch and is not
  // skipped. A drop-down's options are only counted, which keeps the expected lines short.
  std::string describe(qc::WidgetId w) {
    qc::Controller& c = dialogs.c;
    if (auto* b = dynamic_cast<qib::QuorrelInputButton*>(c.widget(w))) {
      std::string out = b->label + "=" + *b->value.borrow();
      if (!b->enabled) out += " (read-only)";
      if (b->kind == qib::InputButtonKind::Options) out += " [" + std::to_string(b->options.size()) + "]";
      return out;
    }
    if (auto* d = dynamic_cast<daxo::quorrel_widgets::quorrel_dropdown::QuorrelDropdown*>(c.widget(w)))
      return "dropdown " + std::to_string(d->items.size()) + " selected " + std::to_string(*d->selected.borrow());
    if (auto* t = dynamic_cast<daxo::quorrel_widgets::quorrel_text_input::QuorrelTextInput*>(c.widget(w)))
      return "input " + t->placeholder;
    if (auto* b = dynamic_cast<daxo::quorrel_widgets::quorrel_button::QuorrelButton*>(c.widget(w))) return "button " + b->label;
    if (dynamic_cast<ov::QuorrelRow*>(c.widget(w))) {
      std::string out = "row:";
      for (qc::WidgetId child : qc::controller_copy_child_ids(c, w)) out += " " + describe(child);
      return out;
    }
    return "?";
  }
  daxo::quorrel_widgets::quorrel_tab_view::QuorrelTabView* tabs(qc::WidgetId* id = nullptr) {
    std::vector<qc::WidgetId> all;
    // The search covers the topmost dialog only, so a message open over the editor hides its tab
    // view and the result is null.
    qc::controller_collect_subtree_ids(dialogs.c, dialogs.surface(), all);
    for (qc::WidgetId w : all)
      if (auto* t = dynamic_cast<daxo::quorrel_widgets::quorrel_tab_view::QuorrelTabView*>(dialogs.c.widget(w))) {
        if (id) *id = w;
        return t;
      }
    return nullptr;
  }
  // The column of tab i (inside the page's scroll view).
  qc::WidgetId column(std::size_t i) {
    auto* t = tabs();
    EXPECT_NE(t, nullptr);
    // EXPECT only records the failure, so the null still has to be caught here before the page
    // list is read.
    if (!t) return 0;
    const std::vector<qc::WidgetId> inside = qc::controller_copy_child_ids(dialogs.c, *t->pages.get().at(i));
    EXPECT_EQ(inside.size(), 1u);
    return inside.empty() ? 0 : inside.front();
  }
  std::vector<std::string> page(std::size_t i) {
    std::vector<std::string> out;
    // Only direct children of the column are listed; a reminder row therefore counts as one line,
    // with its own controls inside it.
    for (qc::WidgetId w : qc::controller_copy_child_ids(dialogs.c, column(i))) out.push_back(describe(w));
    return out;
  }
  void open(const std::string& json, bool existing = true, ec::ExternalCalendarKind kind = ec::ExternalCalendarKind::Google,
            std::string colour = "#16a765") {
    // Any earlier editor is closed first, so the helpers below always look at the one just opened
    // and a test can call this many times.
    dialogs.close_all();
    cal = {"external:calendar:c", kind, "me@example.com", "c@g", "Work", std::move(colour), true};
    // The editor is opened directly, without the reload that comes before it in the flows. The
    // task handles are built from empty ones, which is enough as long as a test in this fixture
    // never starts a save or a delete.
    external_event_editor_state({editor_task_handles_new({}, {}), dialogs.overlays}, cal, {cal, other}, timed(json), existing,
                                day(2024, 5, 1), zone("Europe/Berlin"), false, 0);
    dialogs.pass();
  }
  ec::ExternalCalendar cal;
  // The second calendar gives the drop-down of a new event something to choose from.
  ec::ExternalCalendar other{"external:calendar:d", ec::ExternalCalendarKind::Google, "me@example.com", "d@g", "Home",
                             "zz", true};
  handoff::testing::DialogStack dialogs;
};

TEST_F(ExternalEditorPages, ControlsForEachState) {
  open(R"({"reminders":{"useDefault":true}})");
  // The calendar of an existing event is shown as a fixed value; only a new event gets to choose.
  EXPECT_EQ(page(0), (std::vector<std::string>{"=Work (read-only)", "input Event title", "input Add location",
                                                "input Add a description"}));
  // Option controls hold the key of the chosen option, such as "busy" or "NEVER", and not its
  // visible label. The times are the helper's 07:00Z and 08:00Z in Berlin.
  EXPECT_EQ(page(1), (std::vector<std::string>{"All-day=All-day", "Starts=Wed, 1 May 2024  ·  09:00",
                                                "Ends=Wed, 1 May 2024  ·  10:00", "Availability=busy [2]",
                                                "Repeat Frequency=NEVER [5]"}));
  EXPECT_EQ(page(2), (std::vector<std::string>{"Reminders=default [4]"}));

  // New: the drop-down over the choices, the event's own selected.
  open("{}", false);
  EXPECT_EQ(page(0).front(), "dropdown 2 selected 0");

  // A custom rule shows "CUSTOM" as the sixth option; a picked frequency
  // adds the interval and until rows, and the until date once set.
  open(R"({"recurrence":["RRULE:FREQ=WEEKLY;BYDAY=MO"]})");
  EXPECT_EQ(page(1).back(), "Repeat Frequency=CUSTOM [6]");
  open(R"({"recurrence":["RRULE:FREQ=WEEKLY;INTERVAL=2;UNTIL=20240601"]})");
  const std::vector<std::string> time = page(1);
  // Eight lines are the four of any timed event, the frequency, the interval, the kind of end and
  // the end date.
  ASSERT_EQ(time.size(), 8u);
  EXPECT_EQ(time[4], "Repeat Frequency=WEEKLY [5]");
  EXPECT_EQ(time[5], "Repeat Interval=2");
  EXPECT_EQ(time[6], "Repeat Until=date [2]");
  // Only the label is checked for the date row, since its value depends on how a date is written
  // out.
  EXPECT_EQ(time[7].rfind("Repeat Until=", 0), 0u);

  // An occurrence's rule is not editable here; a device calendar shows no
  // repeat section at all.
  open(R"({"recurringEventId":"s1"})");
  EXPECT_EQ(page(1).back(), "=Recurring Event (read-only)");
  open(R"({"tovra_edit_scope":"all"})", true, ec::ExternalCalendarKind::Device);
  // With the scope "all" the state itself calls a device rule editable, as the state tests show.
  // The page leaves the section out all the same, because of the calendar's kind.
  EXPECT_EQ(page(1).size(), 4u);

  // Popup lists: five rows and no Add; 45 minutes as a tenth option.
  open(R"({"reminders":{"overrides":[{"method":"popup","minutes":45},{"method":"popup","minutes":1},{"method":"popup","minutes":2},{"method":"popup","minutes":3},{"method":"popup","minutes":60}]}})");
  const std::vector<std::string> five = page(2);
  ASSERT_EQ(five.size(), 6u);
  // 45 is no preset, so the row adds it as an option of its own to keep the stored value
  // selectable. 60 is a preset and needs no addition, hence nine.
  EXPECT_EQ(five[1], "row: Reminders 1=45 [10] button Remove");
  EXPECT_EQ(five[5], "row: Reminders 5=60 [9] button Remove");
  open(R"({"reminders":{"overrides":[]}})");
  EXPECT_EQ(page(2), (std::vector<std::string>{"Reminders=custom [4]", "button Add"}));
}

TEST_F(ExternalEditorPages, ARebuildKeepsTheTabAndFollowsTheState) {
  open("{}");
  qc::WidgetId id = 0;
  auto* t = tabs(&id);
  ASSERT_NE(t, nullptr);
  // The Time tab, then a frequency picked through its control's handler.
  t->state.borrow_mut()->to = 1;
  t->state.borrow_mut()->current = 1;
  // The columns are noted before the change and used again after it, so the checks below also
  // depend on the rebuild keeping the columns and replacing only what is inside them.
  const qc::WidgetId pages[] = {column(0), column(1), column(2)};
  qib::QuorrelInputButton* freq = nullptr;
  for (qc::WidgetId w : qc::controller_copy_child_ids(dialogs.c, pages[1]))
    if (auto* b = dynamic_cast<qib::QuorrelInputButton*>(dialogs.c.widget(w)); b && b->label == "Repeat Frequency") freq = b;
  ASSERT_NE(freq, nullptr);
  qib::OptionChosen chosen;
  chosen.value = "DAILY";
  (*freq->on_change->borrow())(chosen);
  dialogs.pass();
  // The tab view itself must survive the rebuild: the selected tab is part of its state, and a new
  // one would send the user back to the first tab.
  EXPECT_EQ(tabs(), t);
  EXPECT_EQ(t->state.borrow()->to, 1u);
  // Two rows come in with the frequency. There is no eighth row as in the stored rule with UNTIL,
  // because no end date is set yet.
  EXPECT_EQ(page(1).size(), 7u);  // interval and until now shown
  // The focus scope is the selected page's controls only.
  const std::vector<qc::WidgetId> focus = editor_tab_focus_scope(dialogs.c, EditorPages{id, pages[0], pages[1], pages[2]});
  // Without this an empty scope would pass the loop below without checking anything.
  ASSERT_FALSE(focus.empty());
  for (qc::WidgetId w : focus) {
    std::vector<qc::WidgetId> under;
    qc::controller_collect_subtree_ids(dialogs.c, pages[1], under);
    EXPECT_NE(std::find(under.begin(), under.end(), w), under.end());
  }
  // A disabled selected tab gives the first enabled one's.
  t->tabs[1].enabled = false;
  const std::vector<qc::WidgetId> first = editor_tab_focus_scope(dialogs.c, EditorPages{id, pages[0], pages[1], pages[2]});
  std::vector<qc::WidgetId> details;
  qc::controller_collect_subtree_ids(dialogs.c, pages[0], details);
  ASSERT_FALSE(first.empty());
  EXPECT_NE(std::find(details.begin(), details.end(), first.front()), details.end());
}

// How often each widget has been painted: a repaint raises its node's scene
// generation.
std::map<qc::WidgetId, std::uint64_t> paints_of(const qc::Controller& c) {
  std::map<qc::WidgetId, std::uint64_t> out;
  // Counts are kept by widget id, so two snapshots can be compared even when the order of the
  // nodes changes.
  for (const qc::WidgetNode& n : c.nodes) out[n.id] = n.own_scene_generation;
  return out;
}

TEST_F(ExternalEditorPages, ATitleKeystrokeRepaintsOnlyTheTitleAndAPickedValueRepaintsItsButton) {
  open(R"({"recurrence":["RRULE:FREQ=WEEKLY;INTERVAL=2"],"reminders":{"useDefault":false,)"
       R"("overrides":[{"method":"popup","minutes":10},{"method":"popup","minutes":60}]}})");
  qc::Controller& c = dialogs.c;
  qc::WidgetId title = 0;
  for (qc::WidgetId w : qc::controller_copy_child_ids(c, column(0)))
    if (describe(w) == "input Event title") title = w;
  ASSERT_NE(title, 0u);
  // The text goes to the focused widget. The focus is set before the first compose, so the repaint
  // it causes is already counted and does not blur the first keystroke.
  ASSERT_TRUE(qc::controller_set_focused(c, title, true));
  (void)qc::controller_scene_compose(c);
  // Every control of the Details tab is drawn, so one that repainted would
  // show in its count.
  for (qc::WidgetId w : qc::controller_copy_child_ids(c, column(0)))
    EXPECT_GT(c.node(w)->own_scene_generation, 0u) << describe(w);

  for (const char* key : {"a", "b", "c"}) {
    // A new snapshot for each key is needed, or repaints from an earlier key would count towards
    // this one.
    const std::map<qc::WidgetId, std::uint64_t> before = paints_of(c);
    ASSERT_TRUE(qc::controller_dispatch_text(c, key));
    // The pass gives a rebuild the chance to happen before painting; a handler that rebuilt the
    // page on each keystroke would be caught by the counts.
    dialogs.pass();
    (void)qc::controller_scene_compose(c);
    const std::map<qc::WidgetId, std::uint64_t> after = paints_of(c);
    // This stops the test because the lookups below use at(), which throws for a widget that was
    // not there before.
    ASSERT_EQ(after.size(), before.size()) << "a keystroke inserts or removes no widget";
    for (const auto& [id, paints] : after) {
      if (id == title) EXPECT_GT(paints, before.at(id)) << "the title repaints for " << key;
      else EXPECT_EQ(paints, before.at(id)) << describe(id) << " repainted for " << key;
    }
  }

  // On the Time tab, a frequency picked through its button's handler shows
  // the new value painted.
  qc::WidgetId tab_id = 0;
  auto* t = tabs(&tab_id);
  ASSERT_NE(t, nullptr);
  t->state.borrow_mut()->to = 1;
  t->state.borrow_mut()->current = 1;
  // The selected tab was written straight into the state, so the tab view is marked for painting
  // by hand. Otherwise the controls of the Time tab might not have been drawn before the counts
  // are taken.
  qc::controller_invalidate_subtree_scene(c, tab_id);
  dialogs.pass();
  (void)qc::controller_scene_compose(c);
  // The button is looked up again on each call, because the rebuild after a pick may put a new
  // widget in its place and leave the earlier pointer dangling.
  const auto frequency = [&]() -> std::pair<qc::WidgetId, qib::QuorrelInputButton*> {
    for (qc::WidgetId w : qc::controller_copy_child_ids(c, column(1)))
      if (auto* b = dynamic_cast<qib::QuorrelInputButton*>(c.widget(w)); b && b->label == "Repeat Frequency") return {w, b};
    return {0, nullptr};
  };
  const auto [weekly_id, weekly] = frequency();
  ASSERT_NE(weekly, nullptr);
  EXPECT_EQ(*weekly->value.borrow(), "WEEKLY");
  const std::map<qc::WidgetId, std::uint64_t> before = paints_of(c);
  qib::OptionChosen chosen;
  chosen.value = "DAILY";
  (*weekly->on_change->borrow())(chosen);
  dialogs.pass();
  (void)qc::controller_scene_compose(c);
  const auto [daily_id, daily] = frequency();
  ASSERT_NE(daily, nullptr);
  EXPECT_EQ(*daily->value.borrow(), "DAILY");
  const qc::WidgetNode* n = c.node(daily_id);
  ASSERT_NE(n, nullptr);
  // A dirty node would mean that the value is set but the screen still shows the old one.
  EXPECT_FALSE(n->scene_dirty);
  // A replaced button has no earlier count, so any painting at all is enough for it; a button that
  // was kept must have been painted again.
  EXPECT_GT(n->own_scene_generation, before.count(daily_id) ? before.at(daily_id) : 0u);
}

// ------------------------------------------------------------------- flows

constexpr const char* kAccount = "me@example.com";
constexpr const char* kCalendar = "work@group.calendar.google.com";

class ExternalEditorFlow : public ec::GoogleStoreSession {
 protected:
  // The base class sets up the store and the fake first, since connecting the calendar writes to
  // them. The handles come last because they are built around the base's task slot and this
  // fixture's reload flag.
  void SetUp() override {
    GoogleStoreSession::SetUp();
    calendar_id = connect(kAccount, kCalendar, "Work", true, true);
    handles = {editor_task_handles_new(slot, reload), dialogs.overlays};
  }
  void TearDown() override {
    // The answers are released before anything else: a request still held by the hook would keep
    // its thread waiting while the rest is being torn down.
    release_answers();
    dialogs.close_all();
    GoogleStoreSession::TearDown();
  }
  // Stores a Google event as Google holds it in the cache; returns its local id.
  std::string cache(nlohmann::json event) {
    google.put_event(kAccount, kCalendar, event);
    // The event is read back from the fake and put through the ordinary parser, so the stored row
    // holds what Google would have sent, including whatever the fake added on storing it.
    auto read = ec::external_event_from_google(kAccount, kCalendar, *google.event(kCalendar, event["id"]));
    EXPECT_TRUE(read.ok() && *read);
    EXPECT_TRUE(ec::external_event_row_upsert(store, **read).ok());
    return (*read)->id;
  }
  std::string plain() {
    return cache({{"id", "w1"},
                  {"summary", "Review"},
                  {"start", {{"dateTime", "2024-05-10T07:00:00Z"}}},
                  {"end", {{"dateTime", "2024-05-10T08:00:00Z"}}}});
  }
  std::string occurrence() {
    // The series master is put at Google only and not in the local store. 6 May is its first
    // weekly date and the occurrence on 13 May its second, which is why a split there leaves one
    // occurrence in the old series.
    google.put_event(kAccount, kCalendar,
                     {{"id", "s1"},
                      {"iCalUID", "s1@google.com"},
                      {"summary", "Weekly"},
                      {"recurrence", {"RRULE:FREQ=WEEKLY"}},
                      {"start", {{"dateTime", "2024-05-06T07:00:00Z"}}},
                      {"end", {{"dateTime", "2024-05-06T08:00:00Z"}}}});
    return cache({{"id", "s1_20240513T070000Z"},
                  {"iCalUID", "s1@google.com"},
                  {"summary", "Weekly"},
                  {"recurringEventId", "s1"},
                  {"originalStartTime", {{"dateTime", "2024-05-13T07:00:00Z"}}},
                  {"start", {{"dateTime", "2024-05-13T07:00:00Z"}}},
                  {"end", {{"dateTime", "2024-05-13T08:00:00Z"}}}});
  }
  // A dialog standing in for the event view, replaced by what opens.
  ov::OverlayId opener() {
    const ov::OverlayId id = host::open_message_dialog(dialogs.overlays, "View", "the event view");
    dialogs.pass();
    return id;
  }
  void open(std::optional<std::string> event, bool replace, ov::OverlayId overlay) {
    open_external_event_dialog(handles, calendar_id, std::move(event), day(2024, 5, 10), zone("Europe/Berlin"), replace,
                               overlay);
    dialogs.pass();
  }
  // Frames until `done` holds; each runs the overlay passes and the host step.
  template <class F>
  bool until(F done) {
    // The limit is 1000 rounds with a pause of 5 ms, so at least five seconds before giving up. A
    // test that expects nothing to happen waits for all of them.
    for (int i = 0; i < 1000; ++i) {
      // Finished work is applied here, on the test's own thread, with a pass on both sides: the
      // first handles what was pressed, the second builds the dialogs that the result opened.
      dialogs.pass();
      (void)external_calendar_task_result_apply(handles.tasks, dialogs.overlays);
      dialogs.pass();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // This line appears for updates only; a new event's editor has a different one.
  bool editor_shows() { return dialogs.shows("Update this connected calendar event."); }
  // The occurrence's editor for "This and Following Events".
  void open_following();
  std::size_t count(std::string_view method, std::string_view path_part) {
    std::size_t n = 0;
    for (const auto& r : google.requests())
      if (r.method == method && r.path.find(path_part) != std::string::npos) ++n;
    return n;
  }

  // Holds every Calendar API answer until `release_answers`.
  void hold_answers() {
    // The gate is one promise shared by all held requests: each waits on its own copy of the
    // future, and a single release lets them all go. Requests outside "/events" pass, so signing
    // in is not held up.
    auto gate = std::make_shared<std::promise<void>>();
    held = gate;
    google.set_request_hook([future = gate->get_future().share(), this](const daxo::standin::RecordedRequest& r) {
      if (r.path.find("/events") == std::string::npos) return;
      // The count goes up before the wait, which lets a test know that a request has arrived and
      // is stuck. It is not reset between holds, so a second hold has to wait for 2.
      ++waiting;
      future.wait();
    });
  }
  void release_answers() {
    // A promise can be fulfilled only once. Dropping it right after makes a second call harmless,
    // such as the one in the teardown after a test has already released.
    if (held) held->set_value();
    held.reset();
    google.set_request_hook(nullptr);
  }

  std::shared_ptr<std::promise<void>> held;
  // Atomic because the hook raises it on the thread that serves the request while the test reads
  // it.
  std::atomic<int> waiting{0};
  std::string calendar_id;
  host::FlagHandle reload = std::make_shared<std::atomic<bool>>(false);
  handoff::testing::DialogStack dialogs;
  ExternalEditorHandles handles;
};

TEST_F(ExternalEditorFlow, PlainEventReloadsThenUpdatesConditionally) {
  const std::string id = plain();
  const ov::OverlayId view = opener();
  open(id, true, view);
  // The reload dialog takes the view's place, then the editor the reload's.
  EXPECT_TRUE(dialogs.shows("Loading the current event…") || editor_shows());
  ASSERT_TRUE(until([&] { return editor_shows(); }));
  // One dialog and not three: the reload and the editor each took the place of the one before
  // them.
  EXPECT_EQ(dialogs.open_count(), 1u);
  EXPECT_EQ(count("GET", "/events/w1"), 1u);
  dialogs.press("Update");
  ASSERT_TRUE(until([&] { return dialogs.open_count() == 0; }));
  EXPECT_TRUE(reload->load());
  std::size_t patches = 0;
  for (const auto& r : google.requests())
    if (r.method == "PATCH") {
      ++patches;
      // The header ties the update to the state that was loaded, so Google can refuse it if the
      // event has changed since.
      EXPECT_FALSE(r.header_values("If-Match").empty());
    }
  EXPECT_EQ(patches, 1u);

  // Changed at Google after the reload: the editor stays under the message.
  reload->store(false);
  open(id, false, 0);
  ASSERT_TRUE(until([&] { return editor_shows(); }));
  // The event is stored again at Google behind the open editor, so the state the editor holds is
  // out of date when "Update" is pressed.
  google.put_event(kAccount, kCalendar,
                   {{"id", "w1"},
                    {"summary", "Review (moved)"},
                    {"start", {{"dateTime", "2024-05-10T09:00:00Z"}}},
                    {"end", {{"dateTime", "2024-05-10T10:00:00Z"}}}});
  dialogs.press("Update");
  // Two dialogs are the message and the editor beneath it: the refused edit is not lost. The
  // reload flag stays false because nothing was saved.
  ASSERT_TRUE(until([&] { return dialogs.open_count() == 2; }));
  EXPECT_TRUE(dialogs.shows(std::string(ec::kEventChangedSinceOpened)));
  EXPECT_FALSE(reload->load());
}

TEST_F(ExternalEditorFlow, AnOccurrenceAsksTheScopeAndStillReloads) {
  const std::string id = occurrence();
  const ov::OverlayId view = opener();
  open(id, true, view);
  EXPECT_TRUE(dialogs.shows("Edit Recurring Event"));
  EXPECT_EQ(dialogs.open_count(), 1u);
  dialogs.press("Edit");  // "Only this Event" as built
  ASSERT_TRUE(until([&] { return editor_shows(); }));
  EXPECT_EQ(dialogs.open_count(), 1u);
  EXPECT_EQ(count("GET", "/events/s1_20240513T070000Z"), 1u);
  // The master's path is a part of the occurrence's, so the one request found here is the
  // occurrence's own; a second would mean the master had been fetched too.
  EXPECT_EQ(count("GET", "/events/s1"), 1u);  // the occurrence only, not its master
  EXPECT_TRUE(dialogs.shows("Edit Event"));
}

TEST_F(ExternalEditorFlow, ReloadOutcomesThatOpenNoEditor) {
  const std::string id = plain();
  // Cancel while Google holds the answer: the late outcome opens nothing.
  hold_answers();
  open(id, false, 0);
  // Waiting for the request to be held makes sure that the cancel comes while the reload is
  // running and not before it has begun.
  ASSERT_TRUE(until([&] { return waiting.load() == 1; }));
  dialogs.press("Cancel");
  EXPECT_EQ(dialogs.open_count(), 0u);
  release_answers();
  // The wait runs to its end on purpose. Its rounds also apply the late result, which is the
  // moment a wrongly opened editor would appear.
  EXPECT_FALSE(until([&] { return dialogs.open_count() != 0; }));

  // Signed out (another owner) while the reload waits: it closes silently.
  hold_answers();
  open(id, false, 0);
  ASSERT_TRUE(until([&] { return waiting.load() == 2; }));
  // The reload was started for the first owner, so its answer must not be shown once somebody else
  // is signed in.
  sign_in_as("u-2");
  release_answers();
  ASSERT_TRUE(until([&] { return dialogs.open_count() == 0; }));
  EXPECT_FALSE(editor_shows());
  // The first owner's calendar is needed again for the last part.
  sign_in_as("u-1");

  // Cancelled at Google: the reload closes and says so.
  google.cancel_event(kAccount, kCalendar, "w1");
  open(id, false, 0);
  ASSERT_TRUE(until([&] { return dialogs.shows(std::string(ec::kPlannedEventDeleted)); }));
  EXPECT_EQ(dialogs.open_count(), 1u);
}

TEST_F(ExternalEditorFlow, OpeningRefusals) {
  // An event or a calendar that is not in the store and a calendar that cannot be written to are
  // each refused with their own message, right after the opening pass and with no waiting for a
  // task.
  open(std::string("external:event:none"), false, 0);
  EXPECT_TRUE(dialogs.shows(std::string(ui_text(kExternalEventUnavailable))));
  dialogs.close_all();
  open_external_event_dialog(handles, "external:calendar:gone", std::nullopt, day(2024, 5, 10), zone("UTC"), false, 0);
  dialogs.pass();
  EXPECT_TRUE(dialogs.shows(std::string(ec::kCalendarUnavailable)));
  dialogs.close_all();
  // The last argument makes the calendar read-only, in contrast to the writable one from the
  // setup.
  const std::string read_only = connect(kAccount, "ro@group.calendar.google.com", "Holidays", true, false);
  open_external_event_dialog(handles, read_only, std::nullopt, day(2024, 5, 10), zone("UTC"), false, 0);
  dialogs.pass();
  EXPECT_TRUE(dialogs.shows(std::string(ec::kCalendarReadOnly)));
}

TEST_F(ExternalEditorFlow, ANewEventSavedAgainAfterALostAnswerIsMadeOnce) {
  open(std::nullopt, false, 0);
  EXPECT_TRUE(dialogs.shows("Add Event"));
  EXPECT_TRUE(dialogs.shows("Create a new event in a connected calendar."));
  // An empty title is refused before anything is sent.
  dialogs.press("Save");
  EXPECT_TRUE(dialogs.shows(std::string(ui_text(kEnterTitle))));
  dialogs.press("Close");
  std::vector<qc::WidgetId> all;
  qc::controller_collect_subtree_ids(dialogs.c, dialogs.surface(), all);
  bool typed = false;
  // Only the first input that accepts the text is filled. That is the title, the first input of
  // the Details page.
  for (qc::WidgetId w : all)
    if (auto* input = dynamic_cast<daxo::quorrel_widgets::quorrel_text_input::QuorrelTextInput*>(dialogs.c.widget(w));
        input && !typed)
      typed = input->insert_text("Lunch");
  ASSERT_TRUE(typed);

  // The first answer is lost after Google made the event. The HTTP client
  // may send the POST again itself (its 409 then finds the event); else the
  // failure shows over the editor and "Save" sends it again.
  google.drop_write_answers(1);
  dialogs.press("Save");
  // Both ways out differ from one open dialog: none when the client's own retry succeeded, two
  // when the failure is shown over the editor.
  ASSERT_TRUE(until([&] { return dialogs.open_count() != 1; }));
  EXPECT_EQ(google.event_count(kCalendar), 1u);
  if (dialogs.open_count() == 2) {
    dialogs.press("Close");
    dialogs.press("Save");
  }
  ASSERT_TRUE(until([&] { return dialogs.open_count() == 0; }));
  ASSERT_EQ(google.event_count(kCalendar), 1u);
  const nlohmann::json made = google.events_of(kCalendar).front();
  EXPECT_EQ(made["summary"], "Lunch");
  // The id is chosen on this side before sending and kept for every attempt. That is what makes a
  // repeated save harmless: Google sees the same id and cannot make a second event.
  EXPECT_EQ(made["id"].get<std::string>().size(), 32u);
  std::vector<std::string> ids;
  for (const auto& r : google.requests())
    if (r.method == "POST" && r.path.ends_with("/events")) ids.push_back(nlohmann::json::parse(r.body)["id"]);
  // At least two requests prove that the lost answer did lead to a retry, so the comparison of ids
  // is not empty.
  ASSERT_GE(ids.size(), 2u);
  for (const std::string& sent : ids) EXPECT_EQ(sent, made["id"]);
  // 09:00 to 10:00 in the editor's zone on the anchor day.
  EXPECT_EQ(made["start"]["dateTime"], "2024-05-10T07:00:00+00:00");
}

TEST_F(ExternalEditorFlow, ASecondSaveWhileOneRuns) {
  const std::string id = plain();
  open(id, false, 0);
  ASSERT_TRUE(until([&] { return editor_shows(); }));
  // The held answer keeps the first save running, so the second press is sure to meet a busy task.
  hold_answers();
  dialogs.press("Update");
  dialogs.press("Update");
  EXPECT_TRUE(dialogs.shows(std::string(ui_text(kTaskAlreadyInProgress))));
  release_answers();
  // The save is allowed to finish so that no work is still running when the fixture is taken down.
  ASSERT_TRUE(until([&] { return !handles.tasks.task->busy(); }));
}


// Picks an option of the topmost dialog's drop-down through its handler.
void choose(handoff::testing::DialogStack& dialogs, std::string_view key) {
  std::vector<qc::WidgetId> all;
  qc::controller_collect_subtree_ids(dialogs.c, dialogs.surface(), all);
  for (qc::WidgetId w : all)
    if (auto* d = dynamic_cast<daxo::quorrel_widgets::quorrel_dropdown::QuorrelDropdown*>(dialogs.c.widget(w))) {
      // A key that is not among the items calls nothing and reports nothing, so a mistyped key
      // leaves the default selected. Only the absence of a drop-down is a failure.
      for (const auto& item : d->items)
        if (item.value == key) (*d->on_select->borrow())(daxo::quorrel_widgets::quorrel_dropdown::DropdownSelection{item.value, item.label});
      return;
    }
  ADD_FAILURE() << "no drop-down";
}

void ExternalEditorFlow::open_following() {
  const std::string id = occurrence();
  open(id, false, 0);
  choose(dialogs, "following");
  dialogs.press("Edit");
  // A failed ASSERT leaves only this function, so callers have to check HasFatalFailure before
  // they go on.
  ASSERT_TRUE(until([&] { return editor_shows(); }));
}

TEST_F(ExternalEditorFlow, ThisAndFollowingSplitsTheSeries) {
  open_following();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(dialogs.shows("Edit this and following events"));
  std::vector<qc::WidgetId> all;
  qc::controller_collect_subtree_ids(dialogs.c, dialogs.surface(), all);
  for (qc::WidgetId w : all) {
    if (auto* input =
            dynamic_cast<daxo::quorrel_widgets::quorrel_text_input::QuorrelTextInput*>(dialogs.c.widget(w));
        input && input->placeholder == "Event title") {
      // The text goes in at the caret, behind the title already there, which gives the "Weekly
      // (new)" looked for below.
      ASSERT_TRUE(input->insert_text(" (new)"));
    }
  }
  // The count already includes the master and the changed occurrence, so only the difference
  // afterwards says anything about a successor.
  const std::size_t before = google.event_count(kCalendar);
  dialogs.press("Update");
  ASSERT_TRUE(until([&] { return dialogs.open_count() == 0; })) << ::testing::PrintToString(dialogs.texts());
  // The old series ends before the occurrence; a new one carries on from it.
  const nlohmann::json master = *google.event(kCalendar, "s1");
  // (one occurrence, 6 May, lies before 13 May).
  EXPECT_EQ(master["recurrence"][0], "RRULE:FREQ=WEEKLY;COUNT=1") << master.dump();
  EXPECT_EQ(google.event_count(kCalendar), before + 1);
  bool successor = false;
  // The new title together with a rule marks the successor; the renamed occurrence alone would
  // have no "recurrence".
  for (const nlohmann::json& e : google.events_of(kCalendar))
    successor = successor || (e.value("summary", "") == "Weekly (new)" && e.contains("recurrence"));
  EXPECT_TRUE(successor);
  EXPECT_TRUE(reload->load());
  // A split that finished leaves nothing for the change review.
  const daxo::Result<std::string> owner = ec::connected_calendars_owner();
  ASSERT_TRUE(owner.ok());
  EXPECT_FALSE(ec::series_review_take(*owner).has_value());
}

TEST_F(ExternalEditorFlow, ThisAndFollowingDeleteEndsTheSeriesWithoutASuccessor) {
  open_following();
  if (HasFatalFailure()) return;
  const std::size_t before = google.event_count(kCalendar);
  dialogs.press("Delete");
  ASSERT_TRUE(dialogs.shows("Delete this occurrence and all following occurrences, including their individual edits?"));
  // The confirmation has a button with the same label and is on top, so this second press
  // confirms.
  dialogs.press("Delete");
  // Both dialogs close at once, before the work is done; the reload flag tells when it has
  // finished.
  EXPECT_EQ(dialogs.open_count(), 0u);
  ASSERT_TRUE(until([&] { return reload->load(); }));
  EXPECT_FALSE(handles.tasks.task->busy());
  // The coordinator ran as a deletion: the series ends before the chosen
  // occurrence and nothing carries on from it.
  EXPECT_EQ((*google.event(kCalendar, "s1"))["recurrence"][0], "RRULE:FREQ=WEEKLY;COUNT=1");
  // The fake keeps cancelled events in its list, so only those with another status count as live.
  std::size_t live = 0;
  for (const nlohmann::json& e : google.events_of(kCalendar))
    if (e.value("status", "") != "cancelled") ++live;
  EXPECT_LE(live, before);
  // Any live event with a rule other than the old master would be a successor, which a deletion
  // must not leave.
  for (const nlohmann::json& e : google.events_of(kCalendar))
    EXPECT_FALSE(e.value("status", "") != "cancelled" && e.contains("recurrence") && e["id"] != "s1") << e.dump();
  const daxo::Result<std::string> owner = ec::connected_calendars_owner();
  ASSERT_TRUE(owner.ok());
  EXPECT_FALSE(ec::series_review_take(*owner).has_value());
}

TEST_F(ExternalEditorFlow, ADeviceOccurrence) {
  const std::string device = ec::external_calendar_local_id(ec::ExternalCalendarKind::Device, "calendar", "device", "d1");
  {
    // The calendar is inserted with plain SQL, as a device calendar cannot be connected through
    // the Google session. The lock covers this block only and is free again before the event is
    // stored below.
    std::lock_guard g(store.connection->lock);
    ec::SqlStatement st;
    ASSERT_FALSE(store.connection->db.prepare(
        "INSERT INTO calendars(id,kind,account,remote_id,name,color_hex,writable) VALUES(?1,'device','device','d1','Phone','#336699',1)",
        st));
    st.bind_text(1, device);
    // Both calls return an error if there is one, so an empty result means success.
    ASSERT_FALSE(st.run().has_value());
    store.count_commit();
  }
  // "recurring" marks a device event as part of a series, and so the scope is asked before the
  // editor opens.
  ec::ExternalEvent e = external_event::timed(R"({"recurring":true})");
  e.id = "external:event:device:1";
  e.calendar_id = device;
  ASSERT_TRUE(ec::external_event_row_upsert(store, e).ok());
  // "Only this Event": the editor at once, in the scope choice's place.
  open_external_event_dialog(handles, device, e.id, day(2024, 5, 1), zone("UTC"), false, 0);
  dialogs.pass();
  dialogs.press("Edit");
  // No waiting is needed: a single device occurrence opens from the stored row, with no reload in
  // between.
  EXPECT_TRUE(editor_shows());
  EXPECT_EQ(dialogs.open_count(), 1u);
  dialogs.close_all();
  // "All Events in the Series": the reload refuses device calendars.
  open_external_event_dialog(handles, device, e.id, day(2024, 5, 1), zone("UTC"), false, 0);
  dialogs.pass();
  choose(dialogs, "all");
  dialogs.press("Edit");
  ASSERT_TRUE(until([&] { return dialogs.shows(std::string(ec::kDeviceCalendarsUnavailable)); }));
  // The refusal is made locally; nothing about a device calendar may be sent to Google.
  EXPECT_TRUE(google.requests_to("/calendar").empty());
}

TEST_F(ExternalEditorFlow, DeleteAsksByScope) {
  struct Case {
    const char* scope;
    std::string_view text;
  };
  const Case cases[] = {{"following", "Delete this occurrence and all following occurrences, including their individual edits?"},
                        {"all", "Delete this entire repeating series, including its edited occurrences?"},
                        {"", "Delete this event permanently? This cannot be undone."}};
  ec::ExternalCalendar cal{calendar_id, ec::ExternalCalendarKind::Google, kAccount, kCalendar, "Work", "#000000", true};
  for (const Case& c : cases) {
    // The empty scope of the last case is no known word and so means this event only, which gives
    // the plain question.
    ec::ExternalEvent e = external_event::timed(std::string(R"({"tovra_edit_scope":")") + c.scope + "\"}");
    e.calendar_id = calendar_id;
    external_event_editor_state(handles, cal, {cal}, e, true, day(2024, 5, 1), zone("UTC"), false, 0);
    dialogs.pass();
    dialogs.press("Delete");
    EXPECT_TRUE(dialogs.shows(c.text)) << c.scope;
    EXPECT_EQ(dialogs.open_count(), 2u);
    // "Cancel" goes to the topmost dialog. The editor must remain beneath, with its unsaved
    // changes.
    dialogs.press("Cancel");  // only the confirmation closes
    EXPECT_EQ(dialogs.open_count(), 1u);
    dialogs.close_all();
  }
  // Confirmed on a plain event: the delete runs, both dialogs close.
  const std::string id = plain();
  open(id, false, 0);
  ASSERT_TRUE(until([&] { return editor_shows(); }));
  dialogs.press("Delete");
  // The first press opened the confirmation, and this one answers it.
  dialogs.press("Delete");
  EXPECT_EQ(dialogs.open_count(), 0u);
  ASSERT_TRUE(until([&] { return reload->load(); }));
  // Google keeps a deleted event with the status "cancelled", so the check looks for that and not
  // for a missing event.
  EXPECT_EQ((*google.event(kCalendar, "w1"))["status"], "cancelled");
}

}  // namespace
}  // namespace daxo_app_shared::shell::external_event
