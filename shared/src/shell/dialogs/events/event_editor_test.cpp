#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "core/veltan/mutation_journal/tests/veltan_test_session.hpp"
#include "core/ids/uuid.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_overlay/runtime/focus.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/checkbox/checkbox.hpp"
#include "quorrel_widgets/date_time_picker/date_time_picker.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_texts.hpp"
#include "quorrel_widgets/text/label.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_time/test_support.hpp"
#include "quorrel_time/time_zone.hpp"
#include "host/app/account_data.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_view.hpp"
#include "shell/dialogs/events/add_event.hpp"
#include "shell/dialogs/events/event_draft.hpp"
#include "shell/dialogs/events/event_encodings.hpp"
#include "shell/dialogs/events/editor_form_parts.hpp"
#include "shell/dialogs/events/editor_message.hpp"
#include "shell/dialogs/events/event_editor_frame.hpp"
#include "shell/dialogs/events/event_editor_open.hpp"
#include "shell/dialogs/events/event_form.hpp"
#include "quorrel_widgets/chips/chips_panel.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/dropdown/dropdown.hpp"
#include "quorrel_widgets/helper/helper.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "quorrel_widgets/list_tile/list_tile.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/tab_view/tab_view.hpp"
#include "shell/dialogs/events/sample_editor.hpp"
#include "shell/dialogs/events/event_save_chain.hpp"
#include "shell/dialogs/events/event_save_completion.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "shell/dialogs/events/field_handlers.hpp"
#include "shell/dialogs/events/picker_sheets.hpp"
#include "shell/dialogs/events/reminder_definitions_load.hpp"
#include "shell/dialogs/events/reminder_options.hpp"
#include "shell/dialogs/events/reminders_section.hpp"
#include "shell/dialogs/events/reminder_rules.hpp"
#include "shell/dialogs/events/repeat_rule.hpp"

namespace daxo_app_shared::shell::events {
namespace {

namespace qt = daxo::quorrel_time;
namespace qcal = daxo::quorrel_widgets::calendar;

const TimeZone* zone(std::string_view name) {
  const TimeZone* z = qt::find_time_zone(name);
  EXPECT_NE(z, nullptr) << name;
  return z;
}


template <class T>
std::string message_of(const daxo::Result<T>& r) {
  return r ? std::string("<ok>") : r.error().to_string();
}

DateTimeFields at(std::int32_t y, std::int32_t mo, std::int32_t d, std::int32_t h = 0, std::int32_t mi = 0) {
  return DateTimeFields{y, mo, d, h, mi};
}

std::int64_t utc_ms(std::int64_t y, unsigned mo, unsigned d, std::int64_t h, std::int64_t mi) {
  return (*qt::days_from_civil(y, mo, d) - qt::kUnixEpochDay) * qt::kMsPerDay + (h * 3600 + mi * 60) * 1000;
}

// A timed event of one hour in Berlin.
EventDraft timed_draft() {
  EventDraft d;
  d.time_zone = zone("Europe/Berlin");
  d.start = at(2024, 6, 3, 9, 0);
  d.end = at(2024, 6, 3, 10, 0);
  return d;
}

EventEditTarget target_of(EditScope scope) {
  EventEditTarget t;
  t.series_id = "series-1";
  t.series_revision = "4";
  t.occurrence_start = "2024-06-03T09:00:00";
  t.scope = scope;
  return t;
}

// ----- wall-clock conversions -------------------------------------------

TEST(EventEncodings, LocalTimesResolveOnTheZoneLayer) {
  struct Case {
    const char* zone;
    DateTimeFields fields;
    std::optional<std::int64_t> ms;
    TextId error{4, 26};
  };
  const Case cases[] = {
      // The spring change skips 02:00-03:00.
      {"Europe/Berlin", at(2024, 3, 31, 2, 30), std::nullopt, TextId{4, 27}},
      // The autumn change repeats 02:00-03:00: the summer-time instant.
      {"Europe/Berlin", at(2024, 10, 27, 2, 30), utc_ms(2024, 10, 27, 0, 30)},
      {"Europe/Berlin", at(2024, 2, 30, 9, 0), std::nullopt},
      {"Europe/Berlin", at(2023, 2, 29, 9, 0), std::nullopt},
      {"Europe/Berlin", at(2024, 2, 29, 9, 0), utc_ms(2024, 2, 29, 8, 0)},
      {"Europe/Berlin", at(2024, 13, 1, 9, 0), std::nullopt},
      {"Europe/Berlin", at(2024, 1, 1, 24, 0), std::nullopt},
      {"Europe/Berlin", at(2024, 1, 1, 9, 60), std::nullopt},
      {"Europe/Berlin", at(2024, -1, 1, 9, 0), std::nullopt},
      {"Europe/Berlin", at(2024, 1, 1, -1, 0), std::nullopt},
      // Rules after 2037 still change the clocks.
      {"America/New_York", at(2060, 3, 14, 2, 30), std::nullopt, TextId{4, 27}},
      {"UTC", at(1970, 1, 1, 0, 0), 0},
  };
  for (const Case& c : cases) {
    auto got = local_date_time_to_utc_millis(c.fields, zone(c.zone));
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.fields.year) + "-" + std::to_string(c.fields.month) +
                 "-" + std::to_string(c.fields.day) + " " + std::to_string(c.fields.hour));
    if (c.ms) {
      ASSERT_TRUE(got) << message_of(got);
      EXPECT_EQ(*got, *c.ms);
    } else {
      EXPECT_EQ(message_of(got), ui_string(c.error));
    }
  }
}

// zoneinfo on seeded wall-clock times from 1900 to 2100, gaps and folds
// included, agrees with the zone layer.
TEST(EventEncodings, LocalTimesAgreeWithZoneinfo) {
  const char* zones[] = {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "America/Santiago",
                         "Pacific/Apia"};
  std::mt19937 random(20260611);
  std::vector<std::pair<const char*, DateTimeFields>> cases;
  for (const char* name : zones) {
    for (int i = 0; i < 400; ++i) {
      DateTimeFields f{static_cast<std::int32_t>(1900 + random() % 201), static_cast<std::int32_t>(1 + random() % 12),
                       static_cast<std::int32_t>(1 + random() % 28), static_cast<std::int32_t>(random() % 24),
                       static_cast<std::int32_t>(random() % 60)};
      cases.emplace_back(name, f);
    }
    // The days around each change of a few years, hour by hour, where gaps
    // and folds are.
    for (int year : {1916, 1945, 1980, 2011, 2024, 2040, 2099}) {
      for (int month : {3, 4, 9, 10, 12}) {
        for (int day = 1; day <= 31; day += 1) {
          if (day > 28 && month != 12) continue;
          for (int hour : {0, 1, 2, 3}) cases.emplace_back(name, at(year, month, day, hour, 30));
        }
      }
    }
  }
  const auto input = std::filesystem::temp_directory_path() / ("event_zone_oracle_" + std::to_string(::getpid()));
  {
    std::ofstream out(input);
    for (const auto& [name, f] : cases) {
      out << name << ' ' << f.year << ' ' << f.month << ' ' << f.day << ' ' << f.hour << ' ' << f.minute << '\n';
    }
  }
  const auto lines = qt::test::split_lines(qt::test::run_command("python3 " DAXO_ZONE_ORACLE " < " + input.string()));
  std::filesystem::remove(input);
  ASSERT_EQ(lines.size(), cases.size());
  int gaps = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [name, f] = cases[i];
    auto got = local_date_time_to_utc_millis(f, zone(name));
    const std::string ours = got ? std::to_string(*got) : message_of(got) == ui_string(TextId{4, 27}) ? "gap" : message_of(got);
    gaps += ours == "gap";
    EXPECT_EQ(ours, lines[i]) << name << ' ' << f.year << '-' << f.month << '-' << f.day << ' ' << f.hour << ':'
                              << f.minute;
  }
  EXPECT_GT(gaps, 10);  // the table reaches real gaps
}

// ----- time range, titles, local and date texts ------------------------

TEST(EventEncodings, TimeRangeChecksTheEnd) {
  EventDraft d = timed_draft();
  auto range = validate_event_time_range(d);
  ASSERT_TRUE(range) << message_of(range);
  EXPECT_EQ(range->first, utc_ms(2024, 6, 3, 7, 0));
  EXPECT_EQ(range->second, utc_ms(2024, 6, 3, 8, 0));

  d.end = d.start;  // equal instants
  EXPECT_EQ(message_of(validate_event_time_range(d)), ui_string(TextId{4, 21}));
  d.start = at(2024, 2, 30, 9, 0);
  EXPECT_EQ(message_of(validate_event_time_range(d)), ui_string(TextId{4, 26}));

  // An all-day event of 1 to 3 May ends at 00:00 of 4 May.
  EventDraft all_day = timed_draft();
  all_day.all_day = true;
  all_day.start = at(2024, 5, 1, 0, 0);
  all_day.end = at(2024, 5, 3, 23, 59);
  range = validate_event_time_range(all_day);
  ASSERT_TRUE(range) << message_of(range);
  EXPECT_EQ(range->second, utc_ms(2024, 5, 3, 22, 0));

  // An all-day end that cannot be advanced is invalid, never "now".
  all_day.end = at(2024, 2, 30, 23, 59);
  EXPECT_EQ(message_of(validate_event_time_range(all_day)), ui_string(TextId{4, 26}));
  all_day.time_zone = nullptr;
  all_day.start = at(262142, 12, 30, 0, 0);
  all_day.end = at(262142, 12, 31, 23, 59);
  EXPECT_EQ(message_of(validate_event_time_range(all_day)), ui_string(TextId{4, 26}));
}

TEST(EventEncodings, TitlesAndTexts) {
  EXPECT_EQ(event_title_text("   "), ui_string(TextId{4, 19}));
  EXPECT_EQ(event_title_text("\t Team sync \n"), "Team sync");

  const TimeZone* berlin = zone("Europe/Berlin");
  const TimeZone* new_york = zone("America/New_York");
  struct Case {
    DateTimeFields fields;
    const TimeZone* entry;
    const TimeZone* target;
    bool all_day;
    bool is_end;
    std::string want;
  };
  const Case cases[] = {
      {at(2024, 5, 1, 0, 0), berlin, berlin, true, false, "2024-05-01T00:00:00"},
      {at(2024, 5, 3, 23, 59), berlin, berlin, true, true, "2024-05-04T00:00:00"},
      {at(2024, 12, 31, 17, 5), berlin, berlin, true, true, "2025-01-01T00:00:00"},
      {at(2024, 6, 3, 9, 5), berlin, berlin, false, false, "2024-06-03T09:05:00"},
      // An occurrence exception re-expressed in the series' zone, across midnight.
      {at(2024, 6, 3, 3, 0), berlin, new_york, false, false, "2024-06-02T21:00:00"},
      {at(2024, 3, 31, 2, 30), berlin, new_york, false, false, ui_string(TextId{4, 27})},
      {at(2024, 2, 30, 0, 0), berlin, berlin, true, true, ui_string(TextId{4, 26})},
      {at(2024, 6, 3, 25, 0), berlin, berlin, false, false, ui_string(TextId{4, 26})},
  };
  for (const Case& c : cases) {
    auto got = event_local_time_text(c.fields, c.entry, c.target, c.all_day, c.is_end);
    EXPECT_EQ(got ? *got : message_of(got), c.want) << c.fields.year << '-' << c.fields.month << '-' << c.fields.day;
  }
}

TEST(EventEncodings, SpecialDayDatesAreCheckedBeforeTheDayAfter) {
  EventDraft d;
  d.special_day = true;
  d.start = at(2024, 12, 24);
  d.end = at(2024, 12, 24, 13, 7);
  auto texts = special_day_date_texts(d);
  ASSERT_TRUE(texts) << message_of(texts);
  EXPECT_EQ(texts->first, "2024-12-24");
  EXPECT_EQ(texts->second, "2024-12-25");

  // An impossible end is refused, not replaced by today.
  d.end = at(2025, 2, 29);
  EXPECT_EQ(message_of(special_day_date_texts(d)), ui_string(TextId{4, 25}));
  d.end = at(2025, 3, 1);
  d.start = at(2025, 4, 31);
  EXPECT_EQ(message_of(special_day_date_texts(d)), ui_string(TextId{4, 25}));

  EXPECT_EQ(following_day(at(2024, 2, 30)), std::nullopt);
  EXPECT_EQ(following_day(at(2024, 2, 28, 23, 59)), at(2024, 2, 29));
  EXPECT_EQ(following_day(at(262142, 12, 31, 8, 0)), at(262142, 12, 31));
}

// ----- the repeat rule ---------------------------------------------------

TEST(EventEncodings, RuleTexts) {
  const TimeZone* berlin = zone("Europe/Berlin");
  auto series = [&](RepeatFrequency f, std::int32_t interval) {
    EventDraft d = timed_draft();
    d.repeat_frequency = f;
    d.repeat_interval = interval;
    d.rule_changed = true;
    return d;
  };
  struct Case {
    const char* name;
    EventDraft draft;
    std::string want;
  };
  std::vector<Case> cases;
  cases.push_back({"daily keeps interval 1", series(RepeatFrequency::Daily, 1), "FREQ=DAILY;INTERVAL=1"});
  cases.push_back({"interval 0", series(RepeatFrequency::Weekly, 0), "FREQ=WEEKLY;INTERVAL=1"});
  cases.push_back({"interval 5000", series(RepeatFrequency::Monthly, 5000), "FREQ=MONTHLY;INTERVAL=999"});
  cases.push_back({"minutely floor", series(RepeatFrequency::Minutely, 10), "FREQ=MINUTELY;INTERVAL=30"});
  {
    Case c{"until in a gap", series(RepeatFrequency::Daily, 1), ui_string(TextId{4, 27})};
    c.draft.repeat_until = at(2024, 3, 31, 2, 30);
    cases.push_back(c);
  }
  {
    Case c{"until in a fold", series(RepeatFrequency::Daily, 1), "FREQ=DAILY;INTERVAL=1;UNTIL=20241027T003000Z"};
    c.draft.repeat_until = at(2024, 10, 27, 2, 30);
    cases.push_back(c);
  }
  {
    Case c{"until an hour ahead", series(RepeatFrequency::Daily, 2), "FREQ=DAILY;INTERVAL=2;UNTIL=20240131T230000Z"};
    c.draft.repeat_until = at(2024, 2, 1, 0, 0);
    cases.push_back(c);
  }
  {
    // A new series whose frame zone differs from the working zone ends in
    // the frame zone, as the rule is read back.
    Case c{"new series ends in its frame zone", series(RepeatFrequency::Weekly, 1),
           "FREQ=WEEKLY;INTERVAL=1;UNTIL=20240701T030000Z"};
    c.draft.frame_time_zone = zone("America/New_York");
    c.draft.repeat_until = at(2024, 6, 30, 23, 0);
    cases.push_back(c);
  }
  {
    Case c{"occurrence exception", series(RepeatFrequency::Weekly, 1), ""};
    c.draft.is_series = true;
    c.draft.edit_context = target_of(EditScope::ThisEvent);
    cases.push_back(c);
  }
  {
    Case c{"stop at this and following", series(RepeatFrequency::Never, 1), ""};
    c.draft.is_series = true;
    c.draft.edit_context = target_of(EditScope::ThisAndFollowing);
    cases.push_back(c);
  }
  {
    Case c{"stop without an edit target", series(RepeatFrequency::Never, 1), ui_string(TextId{4, 20})};
    c.draft.is_series = true;
    cases.push_back(c);
  }
  {
    Case c{"stop unchanged from an occurrence", series(RepeatFrequency::Never, 1), ui_string(TextId{4, 20})};
    c.draft.is_series = true;
    c.draft.rule_changed = false;
    c.draft.edit_context = target_of(EditScope::AllEvents);
    cases.push_back(c);
  }
  cases.push_back({"plain event", series(RepeatFrequency::Never, 1), ""});
  {
    Case c{"stored rule kept", series(RepeatFrequency::Weekly, 1), "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=10"};
    c.draft.rule_changed = false;
    c.draft.is_series = true;
    c.draft.rule_text = "  FREQ=WEEKLY;BYDAY=MO,WE;COUNT=10 ";
    cases.push_back(c);
  }
  {
    Case c{"dates-only series", series(RepeatFrequency::Weekly, 1), ""};
    c.draft.rule_changed = false;
    c.draft.is_series = true;
    c.draft.edit_context = target_of(EditScope::AllEvents);
    c.draft.edit_context->details[6] = R"(["2024-06-10T09:00:00"])";
    cases.push_back(c);
  }
  {
    Case c{"unreadable dates fall back to the frequency", series(RepeatFrequency::Weekly, 3),
           "FREQ=WEEKLY;INTERVAL=3"};
    c.draft.rule_changed = false;
    c.draft.is_series = true;
    c.draft.edit_context = target_of(EditScope::AllEvents);
    c.draft.edit_context->details[6] = "[1, 2]";
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    auto got = recurrence_rule_text(c.draft);
    EXPECT_EQ(got ? *got : message_of(got), c.want) << c.name;
  }
  (void)berlin;
}

// The column texts the save rows take from the encoders, per kind of row.
TEST(EventEncodings, RowColumnsByKind) {
  struct Columns {
    std::string rule, start, end;
  };
  auto columns = [](const EventDraft& d, const TimeZone* target) -> Columns {
    if (d.special_day) {
      auto texts = special_day_date_texts(d);
      auto rule = recurrence_rule_text(d);
      return {rule ? *rule : message_of(rule), texts ? texts->first : message_of(texts),
              texts ? texts->second : message_of(texts)};
    }
    if (auto range = validate_event_time_range(d); !range) return {message_of(range), "", ""};
    auto rule = recurrence_rule_text(d);
    auto start = event_local_time_text(d.start, d.time_zone, target, d.all_day, false);
    auto end = event_local_time_text(d.end, d.time_zone, target, d.all_day, true);
    return {rule ? *rule : message_of(rule), start ? *start : message_of(start), end ? *end : message_of(end)};
  };
  const TimeZone* berlin = zone("Europe/Berlin");
  EventDraft timed = timed_draft();
  EventDraft all_day = timed_draft();
  all_day.all_day = true;
  all_day.start = at(2025, 3, 1, 0, 0);
  all_day.end = at(2025, 3, 3, 23, 59);
  EventDraft special;
  special.special_day = true;
  special.start = at(2025, 5, 5);
  special.end = at(2025, 5, 5);
  EventDraft weekly = timed_draft();
  weekly.repeat_frequency = RepeatFrequency::Weekly;
  weekly.rule_changed = true;
  EventDraft exception = timed_draft();
  exception.is_series = true;
  exception.rule_text = "FREQ=DAILY;INTERVAL=1";
  exception.edit_context = target_of(EditScope::ThisEvent);
  exception.series_time_zone = zone("Asia/Tokyo");
  EventDraft stop = timed_draft();
  stop.is_series = true;
  stop.rule_changed = true;
  stop.edit_context = target_of(EditScope::ThisAndFollowing);

  const std::pair<const char*, Columns> want[] = {
      {"timed", {"", "2024-06-03T09:00:00", "2024-06-03T10:00:00"}},
      {"all-day 1-3 March", {"", "2025-03-01T00:00:00", "2025-03-04T00:00:00"}},
      {"special day", {"", "2025-05-05", "2025-05-06"}},
      {"weekly", {"FREQ=WEEKLY;INTERVAL=1", "2024-06-03T09:00:00", "2024-06-03T10:00:00"}},
      {"exception", {"", "2024-06-03T16:00:00", "2024-06-03T17:00:00"}},
      {"stop", {"", "2024-06-03T09:00:00", "2024-06-03T10:00:00"}},
  };
  const std::pair<const EventDraft*, const TimeZone*> drafts[] = {
      {&timed, berlin}, {&all_day, berlin}, {&special, nullptr}, {&weekly, berlin},
      {&exception, exception.series_time_zone}, {&stop, berlin}};
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const Columns got = columns(*drafts[i].first, drafts[i].second);
    EXPECT_EQ(got.rule, want[i].second.rule) << want[i].first;
    EXPECT_EQ(got.start, want[i].second.start) << want[i].first;
    EXPECT_EQ(got.end, want[i].second.end) << want[i].first;
  }
}

TEST(EventEncodings, RebasingExplicitDates) {
  EventDraft split = timed_draft();
  split.is_series = true;
  split.repeat_frequency = RepeatFrequency::Weekly;
  split.edit_context = target_of(EditScope::ThisAndFollowing);
  struct Case {
    const char* name;
    bool special_day;
    std::string old_anchor, new_anchor, dates, want;
  };
  const Case cases[] = {
      {"moved with the start", false, "2024-01-15T09:00:00", "2024-01-16T10:00:00",
       R"(["2024-01-01T09:00:00","2024-02-01T09:00:00"])", R"(["2024-02-02T10:00:00"])"},
      {"the anchor itself stays", false, "2024-01-15T09:00:00", "2024-01-15T08:30:00",
       " [ \"2024-01-15T09:00:00\" ] \n", R"(["2024-01-15T08:30:00"])"},
      {"empty text", false, "2024-01-15T09:00:00", "2024-01-16T09:00:00", "", "[]"},
      {"empty array", false, "2024-01-15T09:00:00", "2024-01-16T09:00:00", "[]", "[]"},
      {"date-only", true, "2024-01-15T00:00:00", "2024-01-17", R"(["2024-01-20","2024-01-10"])",
       R"(["2024-01-22"])"},
      {"one-digit fields", false, "2024-01-15T09:00:00", "2024-01-16T09:00:00", R"(["2024-1-20T9:5:0"])",
       R"(["2024-01-21T09:05:00"])"},
      {"a five-digit year", false, "2024-01-15T09:00:00", "9999-12-31T09:00:00", R"(["2024-01-16T09:00:00"])",
       R"(["10000-01-01T09:00:00"])"},
      {"numbers", false, "2024-01-15T09:00:00", "2024-01-16T09:00:00", "[1,2]", "error"},
      {"trailing text", false, "2024-01-15T09:00:00", "2024-01-16T09:00:00", R"(["2024-02-01T09:00:00"] x)",
       "error"},
      {"unreadable date", false, "2024-01-15T09:00:00", "2024-01-16T09:00:00", R"(["2024-02-30T09:00:00"])",
       "error"},
      {"unreadable anchor", false, "15.01.2024", "2024-01-16T09:00:00", "[]", "error"},
      {"out of range", false, "2024-01-15T09:00:00", "262142-12-31T09:00:00", R"(["2024-02-01T09:00:00"])",
       "Recurrence date is out of range"},
  };
  for (const Case& c : cases) {
    EventDraft d = split;
    d.special_day = c.special_day;
    auto got = rebase_explicit_recurrence_dates(d, c.old_anchor, c.new_anchor, c.dates);
    if (c.want == "error") {
      EXPECT_FALSE(got) << c.name;
    } else {
      EXPECT_EQ(got ? *got : message_of(got), c.want) << c.name;
    }
  }
  // Ending the series at the split carries no dates over.
  EventDraft stop = split;
  stop.rule_changed = true;
  stop.repeat_frequency = RepeatFrequency::Never;
  auto got = rebase_explicit_recurrence_dates(stop, "2024-01-15T09:00:00", "2024-01-16T09:00:00", "[1]");
  EXPECT_EQ(got ? *got : message_of(got), "");

  // 10000 remaining dates pass, 10001 do not.
  auto dates = [](int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += std::string(i ? "," : "") + "\"2024-03-01T09:00:00\"";
    return out + "]";
  };
  got = rebase_explicit_recurrence_dates(split, "2024-01-15T09:00:00", "2024-01-15T09:00:00", dates(10000));
  ASSERT_TRUE(got) << message_of(got);
  EXPECT_EQ(*got, dates(10000));
  got = rebase_explicit_recurrence_dates(split, "2024-01-15T09:00:00", "2024-01-15T09:00:00", dates(10001));
  EXPECT_EQ(message_of(got), "Too many explicit recurrence dates");
}

TEST(EventEncodings, JsonStringLists) {
  auto list = parse_json_string_list(" [\"a\", \"b\\u00e9\"]\r\n\t ");
  ASSERT_TRUE(list) << message_of(list);
  EXPECT_EQ(*list, (std::vector<std::string>{"a", "b\xc3\xa9"}));
  for (const char* bad : {"", "{}", "[\"a\",]", "[\"a\"] []", "[null]", "\"a\"", "[\"a\"]\f"}) {
    EXPECT_FALSE(parse_json_string_list(bad)) << bad;
  }
}

// ----- loading a stored rule ----------------------------------------------

TEST(RepeatRuleLoading, RulesLoadIntoTheDraft) {
  struct Want {
    RepeatFrequency frequency;
    std::int32_t interval;
    bool editable;
    std::optional<DateTimeFields> until;
  };
  struct Case {
    const char* rule;
    Want want;
  };
  const Case cases[] = {
      {"FREQ=WEEKLY;INTERVAL=2000", {RepeatFrequency::Weekly, 999, true, std::nullopt}},
      {"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO", {RepeatFrequency::Weekly, 2, false, std::nullopt}},
      {"FREQ=DAILY;INTERVAL=0", {RepeatFrequency::Daily, 1, true, std::nullopt}},
      {"FREQ=DAILY;INTERVAL=-3", {RepeatFrequency::Daily, 1, true, std::nullopt}},
      {"FREQ=DAILY;INTERVAL=12345678901234567890", {RepeatFrequency::Daily, 1, true, std::nullopt}},
      {"FREQ=DAILY;INTERVAL=+7", {RepeatFrequency::Daily, 7, true, std::nullopt}},
      {"freq = weekly ; interval=3", {RepeatFrequency::Weekly, 3, true, std::nullopt}},
      {"INTERVAL=4", {RepeatFrequency::Never, 1, false, std::nullopt}},
      {"FREQ=WEEKLY;FREQ=FORTNIGHTLY", {RepeatFrequency::Weekly, 1, false, std::nullopt}},
      {"FREQ=DAILY;INTERVAL=2;INTERVAL=5", {RepeatFrequency::Daily, 5, true, std::nullopt}},
      {"FREQ=DAILY;;", {RepeatFrequency::Daily, 1, true, std::nullopt}},
      {"FREQ=DAILY;COUNT", {RepeatFrequency::Daily, 1, false, std::nullopt}},
      {"RRULE:FREQ=MONTHLY", {RepeatFrequency::Monthly, 1, true, std::nullopt}},
      {"rrule:FREQ=MONTHLY", {RepeatFrequency::Monthly, 1, true, std::nullopt}},
      {"Rrule:FREQ=MONTHLY", {RepeatFrequency::Never, 1, false, std::nullopt}},
      {"  ", {RepeatFrequency::Never, 1, true, std::nullopt}},
      {"RRULE:", {RepeatFrequency::Never, 1, false, std::nullopt}},
      // A date-only end takes the day's last minute.
      {"FREQ=DAILY;UNTIL=20240131", {RepeatFrequency::Daily, 1, true, at(2024, 1, 31, 23, 59)}},
      {"FREQ=YEARLY;UNTIL=-0010101", {RepeatFrequency::Yearly, 1, true, at(-1, 1, 1, 23, 59)}},
      // 23:30 UTC is the next day in Berlin (one hour ahead in winter).
      {"FREQ=DAILY;UNTIL=20240131T233000Z", {RepeatFrequency::Daily, 1, true, at(2024, 2, 1, 0, 30)}},
      {"FREQ=DAILY;UNTIL=20240131T233000", {RepeatFrequency::Daily, 1, true, at(2024, 2, 1, 0, 30)}},
      {"FREQ=DAILY;UNTIL=2024013", {RepeatFrequency::Daily, 1, true, std::nullopt}},
      {"FREQ=DAILY;UNTIL=20240230", {RepeatFrequency::Daily, 1, true, std::nullopt}},
      {"FREQ=DAILY;UNTIL=20240131T243000Z", {RepeatFrequency::Daily, 1, true, std::nullopt}},
      {"FREQ=DAILY;UNTIL=20240131T233000ZZ", {RepeatFrequency::Daily, 1, true, std::nullopt}},
  };
  for (const Case& c : cases) {
    EventDraft d = timed_draft();
    d.rule_changed = true;
    d.repeat_until = at(2030, 1, 1);
    draft_apply_rrule(d, c.rule);
    EXPECT_EQ(d.rule_text, std::string(daxo::trim_unicode_whitespace(c.rule))) << c.rule;
    EXPECT_EQ(d.repeat_frequency, c.want.frequency) << c.rule;
    EXPECT_EQ(d.repeat_interval, c.want.interval) << c.rule;
    EXPECT_EQ(d.rule_editable, c.want.editable) << c.rule;
    EXPECT_EQ(d.repeat_until, c.want.until) << c.rule;
    EXPECT_FALSE(d.rule_changed) << c.rule;
  }
  EXPECT_EQ(parse_rrule_frequency(" yearly "), 7);
  EXPECT_EQ(parse_rrule_frequency(""), kUnknownFrequency);
  EXPECT_EQ(parse_rrule_frequency("WEEKLIES"), kUnknownFrequency);
}

// A series' UNTIL is read in its frame zone when one is set, the zone the
// rule is written in.
TEST(RepeatRuleLoading, UntilReadsInTheFrameZone) {
  EventDraft d = timed_draft();
  d.is_series = true;
  d.frame_time_zone = zone("Asia/Tokyo");
  draft_apply_rrule(d, "FREQ=DAILY;UNTIL=20240131T233000Z");
  EXPECT_EQ(d.repeat_until, at(2024, 2, 1, 8, 30));
  d.rule_changed = true;
  auto rule = recurrence_rule_text(d);
  EXPECT_EQ(rule ? *rule : message_of(rule), "FREQ=DAILY;INTERVAL=1;UNTIL=20240131T233000Z");
}

// python3-dateutil: a rule loaded into the draft and written back with its
// frequency and interval unchanged expands to the original's occurrences,
// a date-only UNTIL included.
TEST(RepeatRuleLoading, RewrittenRulesKeepTheirOccurrences) {
  const char* zones[] = {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "America/Santiago", "UTC"};
  const char* frequencies[] = {"HOURLY", "DAILY", "WEEKLY", "MONTHLY", "YEARLY"};
  std::mt19937 random(55);
  struct Case {
    std::string zone, original, rewritten;
    std::int64_t start = 0, latest = 0;
  };
  std::vector<Case> cases;
  for (int i = 0; i < 120; ++i) {
    Case c;
    c.zone = zones[i % std::size(zones)];
    const char* frequency = frequencies[(i / 5) % std::size(frequencies)];
    const bool hourly = std::string_view(frequency) == "HOURLY";
    const DateTimeFields start = at(static_cast<std::int32_t>(2000 + random() % 60),
                                    static_cast<std::int32_t>(1 + random() % 12),
                                    static_cast<std::int32_t>(1 + random() % 28),
                                    static_cast<std::int32_t>(random() % 24), static_cast<std::int32_t>(random() % 4) * 15);
    const TimeZone* z = c.zone == "UTC" ? nullptr : zone(c.zone);
    auto start_ms = local_date_time_to_utc_millis(start, z);
    if (!start_ms) continue;  // a start in a gap
    const std::int64_t span_days = hourly ? 3 : std::string_view(frequency) == "YEARLY" ? 3000 : 400;
    const std::int64_t until_ms = *start_ms + static_cast<std::int64_t>(random() % (span_days * 86400)) * 1000;
    const std::int32_t interval = 1 + static_cast<std::int32_t>(random() % 4);
    std::string until;
    if (i % 2 == 0) {
      // A date-only end: the date of a wall-clock day of the zone.
      const auto local = *qt::local_from_utc(z, until_ms);
      const qt::CivilDate date = *qt::civil_from_days(local.day);
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "%04lld%02u%02u", static_cast<long long>(date.year), date.month, date.day);
      until = buffer;
    } else {
      const std::int64_t seconds = until_ms / 1000;
      const qt::CivilDate date = *qt::civil_from_days(seconds / 86400 + qt::kUnixEpochDay);
      const std::int64_t sod = seconds % 86400;
      char buffer[24];
      std::snprintf(buffer, sizeof buffer, "%04lld%02u%02uT%02lld%02lld%02lldZ", static_cast<long long>(date.year),
                    date.month, date.day, static_cast<long long>(sod / 3600), static_cast<long long>(sod / 60 % 60),
                    static_cast<long long>(sod % 60));
      until = buffer;
    }
    c.original = std::string("FREQ=") + frequency + ";INTERVAL=" + std::to_string(interval) + ";UNTIL=" + until;
    EventDraft d;
    d.is_series = true;
    d.time_zone = zone("Asia/Kolkata");  // the working zone differs from the frame
    d.frame_time_zone = z;
    if (z == nullptr) d.time_zone = nullptr;
    d.start = start;
    draft_apply_rrule(d, c.original);
    EXPECT_TRUE(d.rule_editable) << c.original;
    d.rule_changed = true;  // the form writes the rule back
    auto rewritten = recurrence_rule_text(d);
    ASSERT_TRUE(rewritten) << c.original << ": " << message_of(rewritten);
    c.rewritten = *rewritten;
    c.start = *start_ms / 1000;
    c.latest = until_ms / 1000 + 3 * 86400;
    cases.push_back(c);
  }
  const auto input = std::filesystem::temp_directory_path() / ("event_rule_oracle_" + std::to_string(::getpid()));
  {
    std::ofstream out(input);
    auto line = [&](const Case& c, const std::string& rule) {
      out << R"({"zone":")" << c.zone << R"(","all_day":false,"start":)" << c.start << R"(,"latest":)" << c.latest
          << R"(,"lines":["RRULE:)" << rule << "\"]}\n";
    };
    for (const Case& c : cases) {
      line(c, c.original);
      line(c, c.rewritten);
    }
  }
  const auto lines =
      qt::test::split_lines(qt::test::run_command("python3 " DAXO_RRULE_ORACLE " set < " + input.string()));
  std::filesystem::remove(input);
  ASSERT_EQ(lines.size(), 2 * cases.size());
  std::size_t date_only_with_last_day = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(lines[2 * i + 1], lines[2 * i]) << cases[i].zone << ' ' << cases[i].original << " -> "
                                              << cases[i].rewritten;
    if (cases[i].original.size() - cases[i].original.rfind('=') == 9) ++date_only_with_last_day;
  }
  EXPECT_GT(date_only_with_last_day, 20u);
}

// ----- field handlers ----------------------------------------------------

TEST(EventFieldHandlers, FieldsWriteTheDraft) {
  EventDraft d = timed_draft();
  draft_set_calendar(d, "  cal-1 ", " \t");
  EXPECT_EQ(d.calendar_id, "cal-1");
  EXPECT_EQ(d.calendar_name, ui_string(TextId{10, 28}));

  draft_set_special_day(d, true);
  EXPECT_TRUE(d.all_day);
  draft_set_special_day(d, false);
  EXPECT_TRUE(d.all_day);  // leaving the kind keeps all-day

  d = timed_draft();
  draft_set_all_day(d, true);
  EXPECT_EQ(d.start, at(2024, 6, 3, 0, 0));
  EXPECT_EQ(d.end, at(2024, 6, 3, 23, 59));
  draft_set_all_day(d, false);
  EXPECT_EQ(d.end, at(2024, 6, 3, 23, 59));

  draft_set_availability(d, "transparent");
  EXPECT_TRUE(d.transparent);
  draft_set_availability(d, "opaque");
  EXPECT_FALSE(d.transparent);

  // An unknown zone name changes nothing.
  const TimeZone* tokyo = zone("Asia/Tokyo");
  EXPECT_TRUE(draft_set_frame_zone(d, "Asia/Tokyo"));
  EXPECT_FALSE(draft_set_frame_zone(d, "Mars/Olympus"));
  EXPECT_EQ(d.frame_time_zone, tokyo);
}

TEST(EventFieldHandlers, RepeatFrequency) {
  struct Case {
    const char* word;
    std::int32_t interval_before;
    bool special_day;
    RepeatFrequency frequency;
    std::int32_t interval;
    bool takes_working_zone;
  };
  const Case cases[] = {
      {"MINUTELY", 5, false, RepeatFrequency::Minutely, 30, true},
      {"minutely", 45, false, RepeatFrequency::Minutely, 45, true},
      {"MINUTELY", -4, false, RepeatFrequency::Minutely, 30, true},
      {"DAILY", 0, false, RepeatFrequency::Daily, 1, true},
      {"WEEKLY", 3, true, RepeatFrequency::Weekly, 3, false},
      {"FORTNIGHTLY", 0, false, RepeatFrequency::Never, 1, false},
  };
  for (const Case& c : cases) {
    EventDraft d = timed_draft();
    d.special_day = c.special_day;
    d.repeat_interval = c.interval_before;
    draft_set_repeat_frequency(d, c.word);
    EXPECT_EQ(d.repeat_frequency, c.frequency) << c.word;
    EXPECT_EQ(d.repeat_interval, c.interval) << c.word;
    EXPECT_EQ(d.frame_time_zone, c.takes_working_zone ? d.time_zone : nullptr) << c.word;
    EXPECT_TRUE(d.rule_changed) << c.word;
  }
  // "Does not repeat" clears the end, and a later frequency keeps it cleared.
  EventDraft d = timed_draft();
  d.repeat_until = at(2025, 1, 1);
  draft_set_repeat_frequency(d, "NEVER");
  draft_set_repeat_frequency(d, "WEEKLY");
  EXPECT_EQ(d.repeat_until, std::nullopt);
  // Repeat Until of an event that repeats forever opens at its end.
  EXPECT_EQ(repeat_until_initial(d), d.end);
  draft_set_repeat_until(d, at(2024, 9, 1, 12, 0));
  EXPECT_EQ(repeat_until_initial(d), at(2024, 9, 1, 12, 0));
  draft_set_repeat_interval(d, 0, 1);
  EXPECT_EQ(d.repeat_interval, 1);
}

TEST(EventFieldHandlers, StartAndEndStayConsistent) {
  struct Case {
    const char* name;
    bool all_day;
    bool end_chosen;
    DateTimeFields start, end;
    bool pick_start;
    PickedDateTime picked;
    DateTimeFields want_start, want_end;
    bool want_end_chosen;
  };
  const Case cases[] = {
      {"a new event's end follows the start", false, false, at(2024, 6, 3, 9), at(2024, 6, 3, 10), true,
       {at(2024, 6, 7, 9)}, at(2024, 6, 7, 9), at(2024, 6, 7, 10), false},
      {"a chosen end is kept", false, true, at(2024, 6, 3, 9), at(2024, 6, 10, 10), true, {at(2024, 6, 5, 9)},
       at(2024, 6, 5, 9), at(2024, 6, 10, 10), true},
      {"a start past the chosen end pulls it", false, true, at(2024, 6, 3, 9), at(2024, 6, 10, 10), true,
       {at(2024, 6, 12, 9)}, at(2024, 6, 12, 9), at(2024, 6, 12, 10), true},
      {"the range's end date", false, true, at(2024, 6, 3, 9), at(2024, 6, 10, 10), true,
       {at(2024, 6, 5, 9), false, at(2024, 6, 20)}, at(2024, 6, 5, 9), at(2024, 6, 20, 10), true},
      {"also move end date", false, true, at(2024, 6, 3, 9), at(2024, 6, 10, 10), true,
       {at(2024, 6, 5, 9), true, at(2024, 6, 20)}, at(2024, 6, 5, 9), at(2024, 6, 5, 10), true},
      {"the end's time follows a later start", false, false, at(2024, 6, 3, 9), at(2024, 6, 3, 14), true,
       {at(2024, 6, 3, 15)}, at(2024, 6, 3, 15), at(2024, 6, 3, 15), false},
      {"all-day times are fixed", true, false, at(2024, 6, 3, 0), at(2024, 6, 3, 23, 59), true,
       {at(2024, 6, 8, 13, 5)}, at(2024, 6, 8, 0), at(2024, 6, 8, 23, 59), false},
      {"an end before the start takes its date", false, false, at(2024, 6, 3, 9), at(2024, 6, 3, 10), false,
       {at(2024, 6, 1, 8), false, at(2024, 6, 1)}, at(2024, 6, 3, 9), at(2024, 6, 3, 9), true},
      {"an end picked without a range", true, false, at(2024, 6, 3, 0), at(2024, 6, 3, 23, 59), false,
       {at(2024, 6, 4, 8)}, at(2024, 6, 3, 0), at(2024, 6, 4, 23, 59), false},
      {"an impossible end is replaced", false, true, at(2024, 6, 3, 9), at(2024, 2, 30, 10), true,
       {at(2024, 6, 4, 9)}, at(2024, 6, 4, 9), at(2024, 2, 30, 10), true},
  };
  for (const Case& c : cases) {
    EventDraft d = timed_draft();
    d.all_day = c.all_day;
    d.end_date_chosen = c.end_chosen;
    d.start = c.start;
    d.end = c.end;
    if (c.pick_start) {
      draft_apply_picked_start(d, c.picked);
    } else {
      draft_apply_picked_end(d, c.picked);
    }
    EXPECT_EQ(d.start, c.want_start) << c.name;
    EXPECT_EQ(d.end, c.want_end) << c.name;
    EXPECT_EQ(d.end_date_chosen, c.want_end_chosen) << c.name;
  }
  EventDraft d = timed_draft();
  EXPECT_EQ(picker_dates(d), (PickerDates{d.start, std::nullopt}));
  d.end_date_chosen = true;
  EXPECT_EQ(picker_dates(d), (PickerDates{d.start, d.end}));
  d.end = at(2024, 6, 1, 10);
  EXPECT_EQ(picker_dates(d), (PickerDates{d.start, std::nullopt}));
}

// Text changes never rebuild the form; kind changes do.
TEST(EventFieldHandlers, OnlyShownChangesRebuild) {
  EventEditorContext editor;
  event_draft_edit(editor, false, [](EventDraft& d) { d.title = "  Standup "; });
  EXPECT_FALSE(editor.form_dirty.get());
  EXPECT_EQ(editor.draft.copy().title, "  Standup ");
  event_draft_edit(editor, true, [](EventDraft& d) { draft_set_special_day(d, true); });
  EXPECT_TRUE(editor.form_dirty.get());
}

// ----- records ------------------------------------------------------------

TEST(EventEditorRecords, DraftAndSnapshot) {
  SharedEventDraft shared(timed_draft());
  SharedEventDraft clone = shared;
  clone.write([](EventDraft& d) { d.title = "Written"; });
  EXPECT_EQ(shared.copy().title, "Written");
  EXPECT_TRUE(shared.same_draft(clone));

  EventDraft d = timed_draft();
  d.save_request_id = "0190a5b2-0000-7000-8000-000000000001";
  d.calendar_id = "cal-1";
  d.is_series = true;
  d.rule_text = "FREQ=DAILY;INTERVAL=1";
  d.frame_time_zone = zone("UTC");
  d.edit_context = target_of(EditScope::ThisAndFollowing);
  d.edit_context->reload_recurrence = true;
  auto snapshot = event_editor_snapshot(d);
  ASSERT_TRUE(snapshot) << message_of(snapshot);
  EXPECT_EQ(snapshot->edit_identity, d.save_request_id);
  EXPECT_EQ(snapshot->calendar_id, "cal-1");
  EXPECT_EQ(snapshot->repeat_rule, "FREQ=DAILY;INTERVAL=1");
  const auto& names = qt::time_zone_names();
  const auto utc = std::find(names.begin(), names.end(), "UTC");
  ASSERT_NE(utc, names.end());
  EXPECT_EQ(snapshot->frame_zone, static_cast<std::uint16_t>(utc - names.begin()));
  EXPECT_EQ(snapshot->loaded_frame_zone, veltan::kNoFrameZone);
  ASSERT_TRUE(snapshot->series_context);
  EXPECT_TRUE(snapshot->series_context->reload_recurrence);
  EXPECT_EQ(snapshot->series_context->scope, 1);

  d.rule_text.clear();
  d.repeat_frequency = RepeatFrequency::Never;
  d.edit_context.reset();
  EXPECT_EQ(message_of(event_editor_snapshot(d)), ui_string(TextId{4, 20}));

  auto stored = stored_time_zone(" Europe/Berlin\n");
  ASSERT_TRUE(stored) << message_of(stored);
  EXPECT_EQ(*stored, zone("Europe/Berlin"));
  stored = stored_time_zone("   ");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, nullptr);
  EXPECT_EQ(message_of(stored_time_zone("Europe/Atlantis")), ui_string(TextId{8, 111}));
  EXPECT_EQ(message_of(stored_time_zone("../etc/passwd")), ui_string(TextId{8, 111}));

  EXPECT_EQ(draft_calendar_name("  Work \t"), "Work");
  EXPECT_EQ(draft_calendar_name(" "), ui_string(TextId{10, 28}));

  const ReminderEditorState fresh = reminder_editor_state_for("user-1", std::nullopt);
  EXPECT_TRUE(fresh.loaded);
  EXPECT_TRUE(fresh.can_edit_personal);
  const ReminderEditorState existing = reminder_editor_state_for("user-1", veltan::Row{"event-1"});
  EXPECT_FALSE(existing.loaded);
  EXPECT_FALSE(existing.can_edit_personal);
  EXPECT_EQ(existing.can_manage_group, GroupPermission::Unknown);
  EXPECT_EQ(existing.opened_user_id, "user-1");
}

// ----- reminder rules ------------------------------------------------------

EventReminder offset_reminder(std::int64_t ms, std::string audience = "personal", std::string delivery = "notification",
                              std::string importance = "normal") {
  EventReminder r;
  r.offset_ms = ms;
  r.audience = std::move(audience);
  r.delivery = std::move(delivery);
  r.importance = std::move(importance);
  return r;
}

EventReminder day_reminder(std::int32_t day, std::int32_t minutes) {
  EventReminder r;
  r.day_offset = day;
  r.time_of_day = minutes;
  r.audience = "group";
  r.delivery = "email";
  r.importance = "urgent";
  return r;
}

TEST(ReminderRules, ListChecks) {
  const std::string five = ui_string(TextId{8, 134});
  const std::string same = "Two reminders have the same audience, delivery method and time.";
  const std::string special =
      "Special-day reminders need a day and local time. Re-edit reminders after changing the event type.";
  const std::string range =
      "Reminders must be between zero and 28 days before the event. Re-edit reminders after changing the event "
      "type.";
  struct Case {
    const char* name;
    std::vector<EventReminder> list;
    bool special_day;
    std::string want;  // empty: passes
  };
  std::vector<EventReminder> five_list, six_list;
  for (int i = 0; i < 5; ++i) five_list.push_back(offset_reminder(i * 60000));
  six_list = five_list;
  six_list.push_back(offset_reminder(3600000));
  const Case cases[] = {
      {"five", five_list, false, ""},
      {"six", six_list, false, five},
      {"only importance differs", {offset_reminder(0), offset_reminder(0, "personal", "notification", "urgent")}, false,
       same},
      {"delivery differs", {offset_reminder(0), offset_reminder(0, "personal", "email")}, false, ""},
      {"at the start", {offset_reminder(0)}, false, ""},
      {"28 days", {offset_reminder(2419200000LL)}, false, ""},
      {"past 28 days", {offset_reminder(2419200001LL)}, false, range},
      {"offset on a special day", {day_reminder(0, 540), offset_reminder(0)}, true, special},
      {"day reminders", {day_reminder(0, 540), day_reminder(-1, 540), day_reminder(0, 1439)}, true, ""},
      {"minutes past the day", {day_reminder(0, 1440)}, true, special},
      {"validated before the duplicate test", {offset_reminder(0), offset_reminder(0, "team")}, false,
       "Choose a reminder audience."},
  };
  for (const Case& c : cases) {
    auto st = check_reminder_duplicates(c.list, c.special_day);
    EXPECT_EQ(st ? std::string() : st.error().to_string(), c.want) << c.name;
  }
}

TEST(ReminderRules, WhatTheSaveSends) {
  EventEditorContext editor;
  editor.reminder_state = daxo::quorrel_widgets::SharedCell<ReminderEditorState>(
      reminder_editor_state_for("user-1", veltan::Row{"event-1"}));
  editor.draft = SharedEventDraft(timed_draft());
  editor.draft.write([](EventDraft& d) { d.calendar_id = "cal-own"; });
  auto row = [](std::string id, std::string role) {
    qcal::CalendarRow r(16);
    r[0] = std::move(id);
    r[15] = std::move(role);
    return r;
  };
  qcal::calendar_store_set_calendars(editor.calendar_store,
                                     {row("cal-own", "owner"), row("cal-read", "reader"), row("cal-up", "OWNER")});
  EXPECT_TRUE(may_manage_group_reminders(editor));
  for (const char* other : {"cal-read", "cal-up", "cal-missing"}) {
    editor.draft.write([&](EventDraft& d) { d.calendar_id = other; });
    EXPECT_FALSE(may_manage_group_reminders(editor)) << other;
  }
  editor.reminder_state.borrow_mut()->can_manage_group = GroupPermission::Yes;
  EXPECT_TRUE(may_manage_group_reminders(editor));

  ReminderEditorState state = reminder_editor_state_for("user-1", std::nullopt);
  state.reminders = {offset_reminder(0), offset_reminder(60000, "group"), offset_reminder(120000)};
  EXPECT_EQ(collect_reminders_to_save(state, false),
            (std::vector<EventReminder>{offset_reminder(0), offset_reminder(120000)}));
  EXPECT_EQ(collect_reminders_to_save(state, true), state.reminders);
  state.can_edit_personal = false;
  EXPECT_EQ(collect_reminders_to_save(state, true), (std::vector<EventReminder>{offset_reminder(60000, "group")}));
  EXPECT_TRUE(collect_reminders_to_save(state, false).empty());
  EXPECT_EQ(state.reminders.size(), 3u);  // the others stay in the list
}

TEST(ReminderOptions, SummaryTexts) {
  const std::string dot = " \xc2\xb7 ";
  const std::string tail = dot + ui_string(TextId{8, 45}) + dot + ui_string(TextId{8, 41}) + dot + ui_string(TextId{8, 48});
  auto fill = [](TextId id, std::string count, std::string time = "") {
    return fill_placeholder(fill_placeholder(ui_text(id), "{count}", count), "{time}", time);
  };
  EventReminder special = day_reminder(-1, 545);
  special.audience = "personal";
  special.delivery = "notification";
  special.importance = "normal";
  EventReminder same_day = special;
  same_day.day_offset = 0;
  same_day.time_of_day = 540;
  EventReminder unknown = offset_reminder(0, "team", "pigeon", "eventually");
  const std::pair<EventReminder, std::string> cases[] = {
      {offset_reminder(600000), fill(TextId{3, 10}, "10") + tail},
      {offset_reminder(90000), fill(TextId{3, 11}, "90") + tail},
      {offset_reminder(0), ui_string(TextId{3, 9}) + tail},
      {special, fill(TextId{3, 12}, "1", "09:05") + tail},
      {same_day, fill(TextId{3, 12}, "0", "09:00") + tail},
      {unknown, ui_string(TextId{3, 9}) + dot + "pigeon" + dot + "team" + dot + "eventually"},
  };
  for (const auto& [reminder, want] : cases) EXPECT_EQ(reminder_summary_text(reminder), want);
  EXPECT_EQ(reminder_picker_number(offset_reminder(90000), ReminderPicker::MinutesBefore), 1);
}

TEST(ReminderOptions, PickersWriteOnlyTheirMember) {
  auto number = [](std::int32_t n) {
    qib::NumberSet set;
    set.number = n;
    return qib::InputButtonEvent{set};
  };
  auto option = [](std::string value) {
    qib::OptionChosen chosen;
    chosen.value = std::move(value);
    return qib::InputButtonEvent{chosen};
  };
  EventReminder r = day_reminder(0, 570);  // 09:30
  reminder_picker_changed(r, ReminderPicker::Hour, number(0));
  EXPECT_EQ(r.time_of_day, 30);
  r.time_of_day = 570;
  reminder_picker_changed(r, ReminderPicker::Minute, number(0));
  EXPECT_EQ(r.time_of_day, 540);
  reminder_picker_changed(r, ReminderPicker::DaysBefore, number(3));
  EXPECT_EQ(r.day_offset, -3);
  EXPECT_FALSE(r.offset_ms);
  reminder_picker_changed(r, ReminderPicker::Audience, option("personal"));
  reminder_picker_changed(r, ReminderPicker::Delivery, number(4));  // another kind: ignored
  EXPECT_EQ(r.audience, "personal");
  EXPECT_EQ(r.delivery, "email");
  EventReminder o = offset_reminder(0);
  reminder_picker_changed(o, ReminderPicker::MinutesBefore, number(40320));
  EXPECT_EQ(o.offset_ms, 2419200000LL);
  EXPECT_FALSE(o.day_offset);
  EXPECT_EQ(reminder_picker_range(ReminderPicker::MinutesBefore).maximum, 40320);
  EXPECT_EQ(reminder_picker_range(ReminderPicker::DaysBefore).maximum, 28);

  EXPECT_EQ(reminder_audience_options(false, true), (std::vector<qib::PickerOption>{{ui_string(TextId{8, 42}), "group"}}));
  EXPECT_EQ(reminder_audience_options(true, false),
            (std::vector<qib::PickerOption>{{ui_string(TextId{8, 41}), "personal"}}));

  // An offset reminder opened on a special day: day 0 at 09:00, texts kept.
  const std::vector<EventReminder> list = {offset_reminder(600000, "group", "email", "urgent")};
  const EventReminder reset = reminder_draft_for(list, 0, true, true);
  EXPECT_EQ(reset.day_offset, 0);
  EXPECT_EQ(reset.time_of_day, 540);
  EXPECT_FALSE(reset.offset_ms);
  EXPECT_EQ(reset.audience, "group");
  EXPECT_EQ(reset.importance, "urgent");
  const EventReminder fresh = reminder_draft_for(list, std::nullopt, false, false);
  EXPECT_EQ(fresh, offset_reminder(600000, "group"));
}

TEST(RemindersSection, ButtonsSelectionAndChanges) {
  ReminderEditorState loading = reminder_editor_state_for("user-1", veltan::Row{"event-1"});
  EXPECT_EQ(reminders_empty_text(loading), ui_string(TextId{8, 97}));
  EXPECT_EQ(reminder_buttons(loading, false, true), ReminderButtons{});
  EXPECT_FALSE(reminder_selection_check(loading, false, 0, true).message);
  loading.load_error = "offline";
  EXPECT_EQ(reminders_empty_text(loading), ui_string(TextId{8, 98}));

  ReminderEditorState fresh = reminder_editor_state_for("user-1", std::nullopt);
  EXPECT_EQ(reminders_empty_text(fresh), ui_string(TextId{8, 40}));
  EXPECT_EQ(reminder_buttons(fresh, false, false), (ReminderButtons{true, true, true, false}));
  EXPECT_EQ(reminder_buttons(fresh, true, false), ReminderButtons{});

  // Five own reminders: no Add; editing one keeps the count and passes.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(apply_reminder_draft(fresh, std::nullopt, offset_reminder(i * 60000), false));
  EXPECT_TRUE(fresh.reminders_dirty);
  EXPECT_FALSE(reminder_buttons(fresh, false, true).add);
  EXPECT_TRUE(apply_reminder_draft(fresh, 4, offset_reminder(3600000), false));
  EXPECT_EQ(fresh.reminders.size(), 5u);
  // A duplicate (only the importance differs) leaves the list as it was.
  auto st = apply_reminder_draft(fresh, 4, offset_reminder(0, "personal", "notification", "urgent"), false);
  EXPECT_EQ(st ? std::string() : st.error().to_string(), "Two reminders have the same audience, delivery method and time.");
  EXPECT_EQ(fresh.reminders[4], offset_reminder(3600000));
  EXPECT_FALSE(apply_reminder_draft(fresh, 7, offset_reminder(7200000), false));

  // An occurrence showing inherited reminders.
  ReminderEditorState inherited = reminder_editor_state_for("user-1", std::nullopt);
  inherited.inherited_reminders = {offset_reminder(0)};
  EXPECT_EQ(&reminders_shown(inherited), &inherited.inherited_reminders);
  EXPECT_EQ(reminder_selection_check(inherited, false, 0, true).message, ui_string(TextId{8, 116}));
  ASSERT_TRUE(apply_reminder_draft(inherited, std::nullopt, offset_reminder(60000), false));
  EXPECT_EQ(&reminders_shown(inherited), &inherited.reminders);

  // Permissions.
  ReminderEditorState shared = reminder_editor_state_for("user-1", std::nullopt);
  shared.reminders = {offset_reminder(0, "group"), offset_reminder(0)};
  EXPECT_EQ(reminder_selection_check(shared, false, std::nullopt, true).message, ui_string(TextId{8, 118}));
  EXPECT_EQ(reminder_selection_check(shared, false, 2, true).message, ui_string(TextId{8, 118}));
  EXPECT_EQ(reminder_selection_check(shared, false, 0, false).message, ui_string(TextId{8, 117}));
  EXPECT_EQ(reminder_selection_check(shared, false, 0, true).index, 0u);
  shared.can_edit_personal = false;
  EXPECT_EQ(reminder_selection_check(shared, false, 1, true).message, ui_string(TextId{8, 117}));
  remove_reminder_at(shared, 0);
  EXPECT_EQ(shared.reminders, (std::vector<EventReminder>{offset_reminder(0)}));
  EXPECT_TRUE(shared.reminders_dirty);
}

// ----- the definitions load against the stand-in --------------------------

using daxo::standin::ReplyGate;
using daxo::standin::ServiceReply;
using daxo::standin::VeltanStandIn;

class ReminderDefinitionsLoad : public veltan::testing::VeltanSession {
 protected:
  void SetUp() override {
    VeltanSession::SetUp();
    veltan.add_calendar(VeltanStandIn::calendar_row("cal-1", 23));
  }

  // An editor opened on a stored event of "cal-1" owned by `owner`.
  EventEditorContext open_on(veltan::Row row) {
    EventEditorContext editor;
    EventDraft d = timed_draft();
    d.event_id = row[0];
    d.version_key = row[23];
    editor.draft = SharedEventDraft(d);
    editor.reminder_state = daxo::quorrel_widgets::SharedCell<ReminderEditorState>(
        reminder_editor_state_for("u-1", std::move(row)));
    editor.reminder_load_slot = make_client_task_slot<ReminderDefinitions>();
    return editor;
  }
  veltan::Row stored_event(std::string owner = "u-1") {
    veltan::Row row = VeltanStandIn::event_row("", "cal-1", "Planning", "3");
    row[24] = std::move(owner);
    row[0] = veltan.add_event(row);
    return row;
  }
  static veltan::Row definition(std::string id, std::string offset, std::string audience = "personal") {
    veltan::Row r(12);
    r[0] = std::move(id);
    r[1] = std::move(offset);
    r[2] = std::move(audience);
    r[3] = "notification";
    r[7] = "normal";
    return r;
  }
  // Starts the load and applies its result once it is in the slot.
  void load(const EventEditorContext& editor) {
    start_reminder_definitions_load(editor.reminder_state, editor.reminder_load_slot);
    ASSERT_FALSE(editor.reminder_state.borrow()->load_error);
    wait_and_apply(editor);
  }
  void wait_and_apply(const EventEditorContext& editor) {
    while (true) {
      const std::size_t wakes = test.waker->wakes();
      if (editor.reminder_load_slot->has_outcome()) break;
      ASSERT_TRUE(test.waker->wait_for_wakes(wakes + 1));
    }
    ASSERT_TRUE(apply_reminder_definitions(editor));
    EXPECT_TRUE(editor.form_dirty.get());
  }
};

TEST_F(ReminderDefinitionsLoad, LoadsOwnRemindersAndRights) {
  const veltan::Row row = stored_event();
  veltan.set_reminder_definitions(row[0], {definition("d-1", "600000"), definition("d-2", "0", "group")});
  EventEditorContext editor = open_on(row);

  // Held: the section shows the load and its buttons stay off.
  auto gate = std::make_shared<ReplyGate>();
  veltan.hold_after_apply("VAPI_ListEventReminderDefinitions", gate);
  start_reminder_definitions_load(editor.reminder_state, editor.reminder_load_slot);
  ASSERT_TRUE(gate->wait_until_held());
  EXPECT_FALSE(apply_reminder_definitions(editor));
  EXPECT_EQ(reminders_empty_text(*editor.reminder_state.borrow()), ui_string(TextId{8, 97}));
  EXPECT_EQ(reminder_buttons(*editor.reminder_state.borrow(), false, true), ReminderButtons{});
  // A second start while it runs leaves it alone.
  start_reminder_definitions_load(editor.reminder_state, editor.reminder_load_slot);
  EXPECT_EQ(editor.reminder_state.borrow()->load_error, ui_string(TextId{13, 30}));
  gate->release();
  wait_and_apply(editor);

  const auto state = editor.reminder_state.borrow();
  EXPECT_TRUE(state->loaded);
  EXPECT_FALSE(state->load_error);
  ASSERT_EQ(state->reminders.size(), 2u);
  EXPECT_EQ(state->reminders[0].definition_id, "d-1");
  EXPECT_EQ(state->reminders[0].offset_ms, 600000);
  EXPECT_TRUE(state->can_edit_personal);
  EXPECT_EQ(state->can_manage_group, GroupPermission::Yes);
  EXPECT_EQ(standin.calls_of("VAPI_ListEventReminderDefinitions")[0].request->p3,
            (std::vector<std::string>{row[0], "0", "100"}));
}

TEST_F(ReminderDefinitionsLoad, AnOccurrenceInheritsItsSeriesReminders) {
  veltan::Row series = stored_event("u-2");
  veltan.set_reminder_definitions(series[0], {definition("d-s", "300000")});
  veltan::Row occurrence = VeltanStandIn::event_row("occ-1", "cal-1", "Planning", "3");
  occurrence[5] = "recurrence_clone";
  occurrence[19] = series[0];
  occurrence[24] = "u-2";
  EventEditorContext editor = open_on(occurrence);
  load(editor);
  const auto state = editor.reminder_state.borrow();
  ASSERT_TRUE(state->loaded);
  EXPECT_TRUE(state->reminders.empty());
  ASSERT_EQ(state->inherited_reminders.size(), 1u);
  EXPECT_EQ(state->inherited_reminders[0].definition_id, "d-s");
  EXPECT_FALSE(state->can_edit_personal);  // another user's event
  // Only the series' definitions were asked for.
  const auto calls = standin.calls_of("VAPI_ListEventReminderDefinitions");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request->p3[0], series[0]);
}

// Each request failing, a result for another version or another account.
// Aborted requests may still reach the stand-in late, so a queued failure is
// only pushed for an operation no earlier case left running.
TEST_F(ReminderDefinitionsLoad, FailuresAndStaleResults) {
  const veltan::Row row = stored_event();
  {
    EventEditorContext editor = open_on(row);
    standin.push_reply("VAPI_ListEventReminderDefinitions", ServiceReply::http_status(500));
    load(editor);
    const auto state = editor.reminder_state.borrow();
    EXPECT_EQ(state->load_error, "VAPI_ListEventReminderDefinitions HTTP 500");
    EXPECT_FALSE(state->loaded);
    EXPECT_EQ(reminders_empty_text(*state), ui_string(TextId{8, 98}));
  }
  {
    // The inherited listing fails.
    veltan::Row special = VeltanStandIn::event_row("sd-1", "cal-1", "Birthday", "3");
    special[5] = "special_day";
    special[19] = row[0];
    EventEditorContext editor = open_on(special);
    standin.push_reply("VAPI_ListEventReminderDefinitions", ServiceReply::http_status(503));
    load(editor);
    EXPECT_EQ(editor.reminder_state.borrow()->load_error, "VAPI_ListEventReminderDefinitions HTTP 503");
  }
  {
    // The event was saved elsewhere while its reminders loaded.
    EventEditorContext editor = open_on(row);
    editor.draft.write([](EventDraft& d) { d.version_key = "4"; });
    load(editor);
    const auto state = editor.reminder_state.borrow();
    EXPECT_EQ(state->load_error, ui_string(TextId{8, 119}));
    EXPECT_FALSE(state->loaded);
  }
  {
    // Another account signed in while the load ran: nothing is taken over.
    veltan.set_reminder_definitions(row[0], {definition("d-1", "600000")});
    EventEditorContext editor = open_on(row);
    auto gate = std::make_shared<ReplyGate>();
    veltan.hold_after_apply("VAPI_ListEventReminderDefinitions", gate);
    start_reminder_definitions_load(editor.reminder_state, editor.reminder_load_slot);
    ASSERT_TRUE(gate->wait_until_held());
    sign_in("u-2", "tok-2");
    gate->release();
    wait_and_apply(editor);
    const auto state = editor.reminder_state.borrow();
    EXPECT_EQ(state->load_error, ui_string(TextId{13, 40}));
    EXPECT_TRUE(state->reminders.empty());
    sign_in("u-1", "tok-1");
  }
  {
    // The access lookup fails (a listing whose total is no number).
    veltan::Row elsewhere = row;
    elsewhere[1] = "cal-gone";
    EventEditorContext editor = open_on(elsewhere);
    veltan.set_listing_total("VAPI_ListCalendars", "many");
    load(editor);
    EXPECT_EQ(editor.reminder_state.borrow()->load_error, "Veltan returned invalid calendar pagination.");
  }
}

// ----- the picker sheets, through the installed parts ----------------------

namespace qc = daxo::quorrel_controller;
namespace ov = daxo::quorrel_overlay::runtime;

struct SheetFixture {
  qc::Controller c;
  ov::OverlayHandles handles = ov::app_runtime_new();
  qcs::SheetFlag done{false};
  std::vector<qcs::SheetResult> results;
  qcs::SheetSetCallback on_set{
      std::function<void(const qcs::SheetResult&)>([this](const qcs::SheetResult& r) { results.push_back(r); })};
  explicit SheetFixture(float width_px = 1000.0f, float height_px = 700.0f)
      : c(qc::ViewportMetrics{width_px, height_px, 1.0f}) {
    install_event_date_sheet_parts();
    qc::testing::mount(c, std::nullopt, {{0, 0}, {2, 2}}, std::make_unique<qc::testing::TestWidget>("page"));
    qc::controller_flush_layout(c);
  }
  // An open editor holds the runtime's handles and the runtime holds its
  // dialog: every overlay is closed before the fixture goes.
  ~SheetFixture() {
    std::vector<ov::OverlayId> open;
    {
      std::lock_guard lock(handles.runtime->m);
      for (const auto& entry : handles.runtime->rt.stack) open.push_back(entry.id);
    }
    for (auto id = open.rbegin(); id != open.rend(); ++id) ov::overlay_close(handles, *id);
    pass();
    qcs::date_sheet_install_parts({});
  }
  void pass() {
    for (int i = 0; i < 2; ++i) {
      ov::overlay_runtime_frame_pass(handles, c);
      qc::controller_flush_layout(c);
    }
  }
  qc::WidgetId surface() {
    std::lock_guard lock(handles.runtime->m);
    return handles.runtime->rt.stack.empty() ? 0 : handles.runtime->rt.stack.back().surface;
  }
  std::size_t open_count() {
    std::lock_guard lock(handles.runtime->m);
    return handles.runtime->rt.stack.size();
  }
  template <class W>
  W* find() {
    std::vector<qc::WidgetId> all;
    qc::controller_collect_subtree_ids(c, surface(), all);
    for (qc::WidgetId w : all)
      if (auto* x = dynamic_cast<W*>(c.widget(w))) return x;
    return nullptr;
  }
  // Presses the button of that label; `last` takes the last one (a dialog's
  // own buttons follow its body's).
  void press(std::string_view label, bool last = false) {
    std::vector<qc::WidgetId> all;
    qc::controller_collect_subtree_ids(c, surface(), all);
    if (last) std::reverse(all.begin(), all.end());
    for (qc::WidgetId w : all) {
      auto* b = dynamic_cast<daxo::quorrel_widgets::quorrel_button::QuorrelButton*>(c.widget(w));
      if (b == nullptr || b->label != label) continue;
      ASSERT_TRUE(qc::controller_activate_widget_at(c, w, qc::controller_widget_frame(c, w)->center));
      pass();
      return;
    }
    FAIL() << "no button " << label;
  }
};

qcs::Day day_of(std::int64_t y, unsigned m, unsigned d) { return *qt::days_from_civil(y, m, d); }

TEST(PickerSheets, GridSideFollowsTheWindow) {
  EXPECT_NEAR(sheet_grid_side(300), 211.68f, 1e-3);
  EXPECT_EQ(sheet_grid_side(1200), 272.0f);
  EXPECT_EQ(sheet_grid_side(100), 130.0f);
}

TEST(PickerSheets, SetReportsThePickedDayAndTime) {
  SheetFixture f;
  ASSERT_TRUE(qcs::open_input_picker_overlay(f.handles, "Starts", {2024, 5, 10, 9, 30}, 0, f.done, std::nullopt,
                                             std::nullopt, std::nullopt, f.on_set));
  f.pass();
  auto* grid = f.find<qcs::QuorrelCalSelect>();
  auto* time = f.find<daxo::quorrel_widgets::quorrel_date_time_picker::QuorrelDateTimePicker>();
  ASSERT_NE(grid, nullptr);
  ASSERT_NE(time, nullptr);
  EXPECT_TRUE(time->enabled());
  EXPECT_EQ(f.find<daxo::quorrel_widgets::quorrel_text::QuorrelText>(), nullptr);
  qcs::cal_select_pick_date(*grid, day_of(2024, 5, 14));
  f.press("Set");
  EXPECT_EQ(f.open_count(), 0u);
  ASSERT_EQ(f.results.size(), 1u);
  EXPECT_EQ(f.results[0].date, (qcs::SheetDate{2024, 5, 14, 9, 30}));
  EXPECT_FALSE(f.results[0].has_switch);
  EXPECT_EQ(f.results[0].switch_value, -1);
  EXPECT_TRUE(f.done.get());

  // An all-day event's times cannot be changed, and the sheet says so.
  SheetFixture all_day;
  ASSERT_TRUE(qcs::open_input_picker_overlay(all_day.handles, "Ends", {2024, 5, 10, 23, 59}, 1, all_day.done,
                                             std::nullopt, std::nullopt, std::nullopt, all_day.on_set));
  all_day.pass();
  auto* fixed = all_day.find<daxo::quorrel_widgets::quorrel_date_time_picker::QuorrelDateTimePicker>();
  ASSERT_NE(fixed, nullptr);
  EXPECT_FALSE(fixed->enabled());
  auto* notice = all_day.find<daxo::quorrel_widgets::quorrel_text::QuorrelText>();
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text, ui_string(TextId{8, 132}));

  // A switch row reports the number of its state.
  SheetFixture with_switch;
  const qcs::SheetSwitch sw{"Forever", 1, 0, 0, false};
  ASSERT_TRUE(qcs::standard_dialog_open(with_switch.handles, "Repeat Until", {2024, 6, 1, 0, 0}, with_switch.done, sw,
                                        std::nullopt, std::nullopt, with_switch.on_set));
  with_switch.pass();
  auto* row = with_switch.find<qib::QuorrelInputButton>();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->kind, qib::InputButtonKind::Switch);
  qib::SwitchToggled toggled;
  toggled.on = true;
  (*row->on_change->borrow())(toggled);
  with_switch.press("Set");
  ASSERT_EQ(with_switch.results.size(), 1u);
  EXPECT_TRUE(with_switch.results[0].has_switch);
  EXPECT_EQ(with_switch.results[0].switch_value, 1);
}

// Repeat Until opened on "Forever": the sheet still shows the month and the
// time wheels beside it (the month marks no day), the switch under them; a
// day picked by pointer or by keys, or a time, turns "Forever" off, and Set
// reports the picked date. Turning "Forever" on again marks no day.
TEST(PickerSheets, RepeatUntilOnForeverShowsTheMonthAndAPickEndsForever) {
  namespace dtp = daxo::quorrel_widgets::quorrel_date_time_picker;
  for (const bool by_keys : {false, true}) {
    SCOPED_TRACE(by_keys ? "keys" : "pointer");
    SheetFixture f;
    const qcs::SheetSwitch forever{"Forever", 1, 0, 1, true};
    ASSERT_TRUE(qcs::open_input_picker_overlay(f.handles, "Repeat Until", {2024, 6, 3, 10, 0}, 0, f.done, forever,
                                               std::nullopt, std::nullopt, f.on_set));
    f.pass();
    auto* grid = f.find<qcs::QuorrelCalSelect>();
    auto* time = f.find<dtp::QuorrelDateTimePicker>();
    auto* row = f.find<qib::QuorrelInputButton>();
    ASSERT_NE(grid, nullptr);
    ASSERT_NE(time, nullptr);
    ASSERT_NE(row, nullptr);
    auto frame_of = [&](const qc::QuorrelWidget* w) {
      std::vector<qc::WidgetId> all;
      qc::controller_collect_subtree_ids(f.c, f.surface(), all);
      for (qc::WidgetId id : all)
        if (f.c.widget(id) == w) return std::make_pair(id, *qc::controller_widget_frame(f.c, id));
      return std::make_pair(qc::WidgetId{0}, qc::LayoutRect{});
    };
    const auto [grid_id, grid_frame] = frame_of(grid);
    const auto [time_id, time_frame] = frame_of(time);
    const auto [row_id, row_frame] = frame_of(row);
    // Logical pixels: the month is a real month, the wheels stand beside it,
    // and the switch row lies below both, not under them.
    EXPECT_GT(grid_frame.size.x * 500.0f, 200.0f);
    EXPECT_GT(grid_frame.size.y * 350.0f, 150.0f);
    EXPECT_GT(time_frame.size.y * 350.0f, 150.0f);
    EXPECT_GT(time_frame.center.x, grid_frame.center.x + grid_frame.size.x / 2);
    EXPECT_LT(row_frame.center.y + row_frame.size.y / 2, grid_frame.center.y - grid_frame.size.y / 2);
    EXPECT_EQ(grid->shown_month, day_of(2024, 6, 1));
    EXPECT_FALSE(grid->selected);
    EXPECT_TRUE(row->switch_on.get());
    EXPECT_EQ(f.c.focused, grid_id);  // the keys go to the month at once
    if (by_keys) {
      // The first key marks the day the sheet opened on, the next moves.
      ASSERT_TRUE(qc::controller_dispatch_key_command(f.c, qc::kKeyRight));
      EXPECT_EQ(grid->selected, day_of(2024, 6, 3));
      ASSERT_TRUE(qc::controller_dispatch_key_command(f.c, qc::kKeyDown));
      ASSERT_TRUE(qc::controller_dispatch_key_command(f.c, qc::kKeyRight));
    } else {
      qcs::cal_select_pick_date(*grid, day_of(2024, 6, 11));
    }
    f.pass();
    EXPECT_FALSE(row->switch_on.get());
    EXPECT_EQ(grid->selected, day_of(2024, 6, 11));
    // Forever on again marks no day; off shows the picked one.
    qib::SwitchToggled on;
    on.on = true;
    (*row->on_change->borrow())(on);
    f.pass();
    EXPECT_FALSE(grid->selected);
    on.on = false;
    (*row->on_change->borrow())(on);
    f.pass();
    EXPECT_EQ(grid->selected, day_of(2024, 6, 11));
    f.press("Set");
    ASSERT_EQ(f.results.size(), 1u);
    EXPECT_EQ(f.results[0].switch_value, 0);
    EXPECT_EQ(f.results[0].date, (qcs::SheetDate{2024, 6, 11, 10, 0}));
    (void)time_id;
    (void)row_id;
  }
  // A time turned on the wheels ends "Forever" too.
  SheetFixture g;
  ASSERT_TRUE(qcs::open_input_picker_overlay(g.handles, "Repeat Until", {2024, 6, 3, 10, 0}, 0, g.done,
                                             qcs::SheetSwitch{"Forever", 1, 0, 1, true}, std::nullopt, std::nullopt,
                                             g.on_set));
  g.pass();
  auto* wheels = g.find<dtp::QuorrelDateTimePicker>();
  ASSERT_NE(wheels, nullptr);
  ASSERT_TRUE(wheels->apply_scroll(g.c.metrics, 0.12f));
  g.press("Set");
  ASSERT_EQ(g.results.size(), 1u);
  EXPECT_EQ(g.results[0].switch_value, 0);
  EXPECT_EQ(g.results[0].date, (qcs::SheetDate{2024, 6, 3, 11, 0}));
}

// Clearing "Also move end date" keeps the later of the picked day and the
// end the sheet opened with; the grid shows the new range.
TEST(PickerSheets, TheLinkMovesTheRange) {
  struct Case {
    qcs::Day opened_end;
    bool tick_first;
    qcs::Day want_end;
  };
  const Case cases[] = {
      {day_of(2024, 5, 8), false, day_of(2024, 5, 10)},
      {day_of(2024, 5, 12), false, day_of(2024, 5, 12)},
      {day_of(2024, 5, 12), true, day_of(2024, 5, 10)},
  };
  for (const Case& k : cases) {
    SheetFixture f;
    const qcs::RangeState range_state{{std::nullopt, std::nullopt}};
    const qcs::SheetFlag also_move{false};
    const qcs::CalRange range{range_state, also_move, day_of(2024, 5, 1), k.opened_end, {1, 0, 0}, 3};
    ASSERT_TRUE(qcs::standard_dialog_open(f.handles, "Starts", {2024, 5, 1, 9, 0}, f.done, std::nullopt, range,
                                          also_move, f.on_set));
    f.pass();
    auto* grid = f.find<qcs::QuorrelCalSelect>();
    auto* box = f.find<daxo::quorrel_widgets::quorrel_checkbox::QuorrelCheckbox>();
    ASSERT_NE(grid, nullptr);
    ASSERT_NE(box, nullptr);
    qcs::cal_select_pick_date(*grid, day_of(2024, 5, 10));
    box->flip();  // ticked
    if (!k.tick_first) box->flip();  // and cleared
    EXPECT_EQ(also_move.get(), k.tick_first);
    const auto [start, end] = range_state.get();
    EXPECT_EQ(start, day_of(2024, 5, 10));
    EXPECT_EQ(end, k.want_end);
    f.pass();
    EXPECT_EQ(grid->range_start, day_of(2024, 5, 10));
    EXPECT_EQ(grid->range_end, k.want_end);
  }
}

TEST(EditorMessage, TitleTextAndClose) {
  SheetFixture f;
  set_editor_dialog_style([] {
    ov::OverlaySpec spec;
    spec.z_base = 4242;
    return spec;
  });
  show_editor_message(f.handles, ui_string(TextId{8, 15}), ui_string(TextId{8, 118}));
  f.pass();
  ASSERT_EQ(f.open_count(), 1u);
  {
    std::lock_guard lock(f.handles.runtime->m);
    EXPECT_EQ(f.handles.runtime->rt.stack.back().spec.z_base, 4242);
  }
  set_editor_dialog_style({});
  const ov::DialogOptions options = editor_message_options("t", "x");
  EXPECT_EQ(options.first_value, 14.0f);
  EXPECT_EQ(options.second_value, 72.0f);
  EXPECT_EQ(options.title_font_size, 15.0f);
  EXPECT_EQ(options.size_mode, ov::kDialogSizeContentHeight);
  ASSERT_TRUE(options.margins);
  EXPECT_EQ(options.margins->left, 12.0f);
  EXPECT_FALSE(options.min_size);
  EXPECT_FALSE(options.max_size);
  f.press(ui_string(TextId{1, 1}));
  EXPECT_EQ(f.open_count(), 0u);
}

TEST(EditorFormParts, TabsAndDateLabels) {
  auto tabs = event_editor_tab_view();
  ASSERT_EQ(tabs->tabs.size(), 3u);
  EXPECT_EQ(tabs->tabs[0].label, ui_string(TextId{8, 13}));
  EXPECT_EQ(tabs->tabs[1].label, ui_string(TextId{8, 14}));
  EXPECT_EQ(tabs->tabs[2].label, ui_string(TextId{8, 15}));
  EXPECT_EQ(tabs->bar_height, 44.0f);
  EXPECT_EQ(tabs->indicator_thickness, 3.0f);
  EXPECT_EQ(tabs->slide_duration, 280'000'000u);
  const std::string date = daxo::quorrel_widgets::calendar::format_date_long_localized(2024, 5, 7);
  EXPECT_EQ(format_event_datetime_label(at(2024, 5, 7, 9, 5), true), date);
  EXPECT_EQ(format_event_datetime_label(at(2024, 5, 7, 9, 5), false), date + "  \xc2\xb7  09:05");
}

// ----- the save chain against the stand-in --------------------------------

class EventSaveChain : public veltan::testing::VeltanSession {
 protected:
  void SetUp() override {
    VeltanSession::SetUp();
    veltan.add_calendar(VeltanStandIn::calendar_row("cal-1", 23));
    // The client's view of the calendar, the user's own, from which the
    // group right is read.
    veltan::Row own = VeltanStandIn::calendar_row("cal-1", 23);
    own[15] = "owner";
    qcal::calendar_store_set_calendars(store, {own});
  }
  // An editor as the opener makes it, on `d`; `row` for a stored event.
  EventEditorContext editor_on(EventDraft d, std::optional<veltan::Row> row = std::nullopt) {
    EventEditorContext editor;
    editor.draft = SharedEventDraft(std::move(d));
    editor.calendars = {{"cal-1", "Home"}};
    editor.calendar_store = store;
    ReminderEditorState state = reminder_editor_state_for("u-1", std::move(row));
    state.loaded = true;
    editor.reminder_state = daxo::quorrel_widgets::SharedCell<ReminderEditorState>(state);
    editor.save_slot = make_client_task_slot<veltan::EventSaveOutcome>();
    editor.save_in_progress = make_shared_flag(false);
    editor.close_after_save = make_shared_flag(false);
    editor.close_gate = ov::shared_flag_new(true);
    return editor;
  }
  // Until the save's outcome is in the slot.
  void wait(const EventEditorContext& editor) {
    while (true) {
      const std::size_t wakes = test.waker->wakes();
      if (editor.save_slot->has_outcome()) break;
      ASSERT_TRUE(test.waker->wait_for_wakes(wakes + 1));
    }
  }
  // The save's outcome once it is in the slot, taken out.
  veltan::EventSaveOutcome finish(const EventEditorContext& editor) {
    wait(editor);
    auto taken = editor.save_slot->take_outcome();
    if (!taken || taken->index() != 0) {
      ADD_FAILURE() << (taken ? std::get<1>(*taken).text : std::string("no outcome"));
      return {};
    }
    return std::get<0>(std::move(*taken));
  }
  // An empty dialog on `h` standing for the editor, with its close gate.
  static ov::OverlayId open_dialog(EventEditorContext& editor, const ov::OverlayHandles& h,
                                   ov::DialogOptions options = {}) {
    editor.overlay_handles = h;
    ov::OverlaySpec spec = editor_dialog_spec();
    spec.close_gate = editor.close_gate;
    return ov::overlay_open(h, std::move(spec), std::move(options));
  }
  qcal::CalendarStore store;
};

TEST_F(EventSaveChain, CreatesOneEventWithTheEditorsIdentity) {
  EventDraft d = timed_draft();
  d.calendar_id = "cal-1";
  d.title = "  ";
  d.description = " notes ";
  d.transparent = true;
  EventEditorContext editor = editor_on(d);
  ASSERT_EQ(save_event_and_reminders(editor, true), std::nullopt);
  const std::string identity = editor.draft.copy().save_request_id;
  EXPECT_TRUE(ids::parse_uuid_text(identity)) << identity;
  EXPECT_TRUE(editor_saving(editor));
  EXPECT_FALSE(ov::gate_open(editor.close_gate));
  EXPECT_TRUE(editor.close_after_save->load());
  EXPECT_TRUE(editor.form_dirty.get());
  // A second press while it runs starts nothing and says nothing.
  EXPECT_EQ(save_event_and_reminders(editor, true), std::nullopt);
  EXPECT_TRUE(qcal::calendar_store_has_local_changes(store));

  veltan::EventSaveOutcome outcome = finish(editor);
  // The store's change is held with the outcome until it is applied.
  EXPECT_TRUE(qcal::calendar_store_has_local_changes(store));
  outcome.store_token.reset();
  EXPECT_FALSE(qcal::calendar_store_has_local_changes(store));
  const auto calls = standin.calls_of("VAPI_CreateEvent");
  ASSERT_EQ(calls.size(), 1u);
  std::vector<std::string> p3 = calls[0].request->p3;
  ASSERT_EQ(p3.size(), 24u);
  EXPECT_TRUE(ids::parse_uuid_text(p3[14])) << p3[14];
  p3[14] = "<identity>";
  const std::vector<std::string> want{"cal-1", ui_string(TextId{4, 19}), "notes", "", "1717398000000", "1717401600000",
                                      "0", "default", "transparent", "", "", "", "", "", "<identity>", "default",
                                      "", "", "", "", "", p3[21], "", ""};
  EXPECT_EQ(p3, want);
  ASSERT_FALSE(outcome.event_row.empty());
  EXPECT_EQ(veltan.event(outcome.event_row[0])->at(1), "cal-1");
  EXPECT_EQ(editor.draft.copy().save_request_id, identity);  // kept for the next attempt
}

TEST_F(EventSaveChain, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(EventEditorContext&)> arrange;
    std::string want;
  };
  const std::vector<Case> cases{
      {"another account", [](EventEditorContext& e) { e.reminder_state.borrow_mut()->opened_user_id = "u-2"; },
       ui_string(TextId{13, 220})},
      {"reminders loading", [](EventEditorContext& e) { e.reminder_state.borrow_mut()->loaded = false; },
       ui_string(TextId{13, 221})},
      {"six reminders",
       [](EventEditorContext& e) {
         auto state = e.reminder_state.borrow_mut();
         for (int i = 0; i < 6; ++i) {
           EventReminder r;
           r.offset_ms = 60000 * (i + 1);
           r.audience = "personal";
           r.delivery = "notification";
           r.importance = "normal";
           state->reminders.push_back(r);
         }
         state->reminders_dirty = true;
       },
       ""},
      {"end before start", [](EventEditorContext& e) { e.draft.write([](EventDraft& d) { d.end = d.start; }); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventDraft d = timed_draft();
    d.calendar_id = "cal-1";
    EventEditorContext editor = editor_on(d);
    c.arrange(editor);
    const std::optional<std::string> message = save_event_and_reminders(editor, true);
    ASSERT_TRUE(message.has_value());
    if (!c.want.empty()) {
      EXPECT_EQ(*message, c.want);
    }
    EXPECT_FALSE(editor_saving(editor));
    EXPECT_TRUE(editor.save_slot->is_idle());
    EXPECT_FALSE(qcal::calendar_store_has_local_changes(store));
  }
  EXPECT_TRUE(standin.calls_of("VAPI_CreateEvent").empty());
}

TEST_F(EventSaveChain, PatchAndRemindersOnlySaves) {
  veltan::Row row = VeltanStandIn::event_row("", "cal-1", "Planning", "3");
  row[0] = veltan.add_event(row);
  EventDraft d = timed_draft();
  d.calendar_id = "cal-1";
  d.event_id = row[0];
  d.version_key = "3";
  d.title = " Planning v2 ";

  // The dialog's Update: the event is patched.
  {
    EventEditorContext editor = editor_on(d, row);
    ASSERT_EQ(save_event_and_reminders(editor, true), std::nullopt);
    row = finish(editor).event_row;  // the stored row, its version raised
    const auto calls = standin.calls_of("VAPI_PatchEvent");
    ASSERT_EQ(calls.size(), 1u);
    const std::vector<std::string>& p3 = calls[0].request->p3;
    ASSERT_EQ(p3.size(), 24u);
    EXPECT_EQ(std::vector<std::string>(p3.begin(), p3.begin() + 14),
              (std::vector<std::string>{row[0], "cal-1", "Planning v2", "", "", "1717398000000", "1717401600000", "0",
                                        "default", "opaque", "", "", "", "3"}));
    EXPECT_EQ(std::vector<std::string>(p3.begin() + 15, p3.begin() + 19), std::vector<std::string>(4));
    EXPECT_EQ(p3[22], "");
    EXPECT_EQ(p3[23], "");
  }
  // The section's Save of a plain stored event: the reminders alone, with
  // the event's row; no event write.
  {
    ASSERT_GE(row.size(), 24u);
    d.version_key = row[23];
    EventEditorContext editor = editor_on(d, row);
    {
      auto state = editor.reminder_state.borrow_mut();
      EventReminder r;
      r.offset_ms = 600000;
      r.audience = "personal";
      r.delivery = "notification";
      r.importance = "normal";
      state->reminders = {r};
      state->reminders_dirty = true;
      state->can_edit_personal = true;
    }
    ASSERT_EQ(save_event_and_reminders(editor, false), std::nullopt);
    EXPECT_FALSE(editor.close_after_save->load());
    veltan::EventSaveOutcome outcome = finish(editor);
    EXPECT_FALSE(outcome.reminders_error) << *outcome.reminders_error;
    EXPECT_EQ(standin.calls_of("VAPI_PatchEvent").size(), 1u);
    EXPECT_EQ(standin.calls_of("VAPI_SetEventReminders").size(), 1u);
  }
}

// The completion on the real overlay runtime: a new single event goes into
// the store in place and the editor closes; after an account switch the
// result is dropped but Save and Cancel work again; a failure is shown under
// "Event"; warnings are joined under "Reminders".
TEST_F(EventSaveChain, CompletionWritesTheStoreAndFreesTheEditor) {
  int refreshed = 0, ticks = 0;
  std::vector<std::string> changed, created;
  EventSaveEffects effects;
  effects.remember_changed_event = [&](const std::string& id) { changed.push_back(id); };
  effects.refresh_views = [&] { ++refreshed; };
  effects.month_mutation_tick = [&] { ++ticks; };
  effects.record_event_created = [&](const std::string& id) { created.push_back(id); };
  effects.open_unconfirmed_change = [](const ov::OverlayHandles&, ov::OverlayId) { return false; };
  qc::Controller c(qc::ViewportMetrics{1000, 700, 1});
  const ov::OverlayHandles h = ov::app_runtime_new();
  auto open_editor = [&](EventEditorContext& editor) {
    ov::DialogOptions options;
    options.title = "Add Event";
    return open_dialog(editor, h, std::move(options));
  };
  auto open_count = [&] {
    std::lock_guard lock(h.runtime->m);
    return h.runtime->rt.stack.size();
  };
  EventDraft d = timed_draft();
  d.calendar_id = "cal-1";
  d.title = "Dentist";

  // A new single event: inserted, remembered, the editor closed.
  {
    EventEditorContext editor = editor_on(d);
    const ov::OverlayId id = open_editor(editor);
    ov::overlay_runtime_frame_pass(h, c);
    ASSERT_EQ(save_event_and_reminders(editor, true), std::nullopt);
    wait(editor);
    EXPECT_TRUE(qcal::calendar_store_has_local_changes(store));
    apply_event_save_result(h, editor, id, effects);
    apply_event_save_result(h, editor, id, effects);  // posted twice: the second finds nothing
    ov::overlay_runtime_frame_pass(h, c);
    EXPECT_FALSE(qcal::calendar_store_has_local_changes(store));
    EXPECT_FALSE(editor_saving(editor));
    EXPECT_EQ(open_count(), 0u);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_TRUE(qcal::calendar_store_find_event_row(store, changed[0]));
    EXPECT_EQ(created, changed);
    EXPECT_EQ(refreshed, 0);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(editor.draft.copy().event_id, changed[0]);
  }
  // Another account before the result: dropped, the ticket released, and the
  // editor takes Cancel again.
  {
    EventEditorContext editor = editor_on(d);
    const ov::OverlayId id = open_editor(editor);
    ov::overlay_runtime_frame_pass(h, c);
    ASSERT_EQ(save_event_and_reminders(editor, true), std::nullopt);
    wait(editor);
    sign_in("u-2", "tok-2");
    apply_event_save_result(h, editor, id, effects);
    EXPECT_FALSE(editor_saving(editor));
    EXPECT_TRUE(ov::gate_open(editor.close_gate));
    EXPECT_FALSE(qcal::calendar_store_has_local_changes(store));
    EXPECT_EQ(changed.size(), 1u);
    EXPECT_EQ(editor.draft.copy().event_id, std::nullopt);
    ov::overlay_close(h, id);
    ov::overlay_runtime_frame_pass(h, c);
    EXPECT_EQ(open_count(), 0u);
    sign_in("u-1", "tok-1");
  }
  // A failure: the editor stays, the message says why under "Event".
  {
    EventEditorContext editor = editor_on(d);
    const ov::OverlayId id = open_editor(editor);
    standin.push_reply("VAPI_CreateEvent", ServiceReply::http_status(500));
    ASSERT_EQ(save_event_and_reminders(editor, true), std::nullopt);
    wait(editor);
    apply_event_save_result(h, editor, id, effects);
    ov::overlay_runtime_frame_pass(h, c);
    EXPECT_EQ(open_count(), 2u);  // the editor and its message
    EXPECT_FALSE(editor_saving(editor));
    EXPECT_FALSE(qcal::calendar_store_has_local_changes(store));
    for (int i = 0; i < 2; ++i) ov::overlay_dismiss_topmost(h);
    ov::overlay_runtime_frame_pass(h, c);
  }
  // Both warnings in one message; the editor stays with the saved identity.
  {
    EventEditorContext editor = editor_on(d);
    editor_set_saving(editor, true);
    editor.reminder_state.borrow_mut()->reminders_dirty = true;
    const ov::OverlayId id = open_editor(editor);
    veltan::EventSaveOutcome outcome;
    outcome.event_row = VeltanStandIn::event_row("ev-9", "cal-1", "Dentist", "2");
    outcome.reminders_error = "R";
    outcome.recurrence_warning = "S";
    {
      std::lock_guard lock(editor.save_slot->lock);
      editor.save_slot->completed.emplace(
          ClientTaskSlot<veltan::EventSaveOutcome>::Completed{std::move(outcome), 0});
    }
    apply_event_save_result(h, editor, id, effects);
    ov::overlay_runtime_frame_pass(h, c);
    EXPECT_EQ(open_count(), 2u);
    EXPECT_EQ(editor.draft.copy().event_id, std::optional<std::string>("ev-9"));
    EXPECT_TRUE(editor.reminder_state.borrow()->reminders_dirty);  // the unsaved edits stay
    // One message, titled "Reminders", with both warnings.
    qc::WidgetId top = 0;
    {
      std::lock_guard lock(h.runtime->m);
      top = h.runtime->rt.stack.back().surface;
    }
    std::vector<qc::WidgetId> all;
    qc::controller_collect_subtree_ids(c, top, all);
    std::vector<std::string> shown;
    for (qc::WidgetId w : all) {
      if (auto* t = dynamic_cast<daxo::quorrel_widgets::quorrel_text::QuorrelText*>(c.widget(w))) shown.push_back(t->text);
      if (auto* l = dynamic_cast<daxo::quorrel_widgets::quorrel_label::QuorrelLabel*>(c.widget(w))) shown.push_back(l->text);
    }
    EXPECT_NE(std::find(shown.begin(), shown.end(), "R\nS"), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), ui_string(TextId{8, 15})), shown.end());
    for (int i = 0; i < 2; ++i) ov::overlay_dismiss_topmost(h);
    ov::overlay_runtime_frame_pass(h, c);
  }
}

EventReminder reminder_of(std::int64_t minutes, std::string audience) {
  EventReminder r;
  r.offset_ms = minutes * 60000;
  r.audience = std::move(audience);
  r.delivery = "notification";
  r.importance = "normal";
  return r;
}

// The service's rights: events only in a calendar the user owns or writes;
// a reader's calendar refuses the write and nothing is stored (the refused
// change then waits for its review, so it comes last).
TEST_F(EventSaveChain, TheServiceChecksTheCalendarsRole) {
  struct Case {
    const char* role;
    bool saved;
  };
  for (const Case& c : std::vector<Case>{{"writer", true}, {"Admin", true}, {"reader", false}}) {
    SCOPED_TRACE(c.role);
    const std::string id = std::string("shared-") + c.role;
    veltan::Row row = VeltanStandIn::calendar_row(id, 23);
    row[15] = c.role;
    veltan.add_shared_calendar(row);
    EventDraft d = timed_draft();
    d.calendar_id = id;
    EventEditorContext editor = editor_on(d);
    const std::size_t before = veltan.event_count();
    ASSERT_EQ(save_event_and_reminders(editor, true), std::nullopt);
    wait(editor);
    auto outcome = editor.save_slot->take_outcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->index() == 0, c.saved) << (outcome->index() == 1 ? std::get<1>(*outcome).text : "");
    outcome.reset();
    EXPECT_EQ(veltan.event_count(), before + (c.saved ? 1 : 0));
    EXPECT_FALSE(qcal::calendar_store_has_local_changes(store));
  }
}

// A writer of a shared calendar saves its own reminders: the stand-in keeps
// the group reminder the writer may not manage, replaces the personal ones,
// and the completion lists both.
TEST_F(EventSaveChain, RemindersReplaceOnlyTheAudiencesTheUserManages) {
  veltan::Row shared = VeltanStandIn::calendar_row("team", 23);
  shared[15] = "writer";
  veltan.add_shared_calendar(shared);
  qcal::calendar_store_set_calendars(store, {shared});
  veltan::Row row = VeltanStandIn::event_row("", "team", "Retro", "2");
  row[0] = veltan.add_event(row);
  veltan::Row group(12), personal(12);
  group[0] = "def-g";
  group[1] = "3600000";
  group[2] = "group";
  group[3] = "notification";
  group[7] = "normal";
  personal = group;
  personal[0] = "def-p";
  personal[2] = "personal";
  veltan.set_reminder_definitions(row[0], {group, personal});
  EventDraft d = timed_draft();
  d.calendar_id = "team";
  d.event_id = row[0];
  d.version_key = "2";
  EventEditorContext editor = editor_on(d, row);
  {
    auto state = editor.reminder_state.borrow_mut();
    state->can_edit_personal = true;
    state->reminders = {reminder_of(60, "group"), reminder_of(10, "personal"), reminder_of(30, "personal")};
    state->reminders_dirty = true;
  }
  const ov::OverlayHandles h = ov::app_runtime_new();
  qc::Controller c(qc::ViewportMetrics{1000, 700, 1});
  const ov::OverlayId id = open_dialog(editor, h);
  ASSERT_EQ(save_event_and_reminders(editor, false), std::nullopt);
  wait(editor);
  apply_event_save_result(h, editor, id, EventSaveEffects{});
  // The request carried the personal ones only; the group one stayed stored.
  const auto sent = standin.calls_of("VAPI_SetEventReminders");
  ASSERT_EQ(sent.size(), 1u);
  const std::vector<std::string>& p3 = sent[0].request->p3;
  ASSERT_EQ(p3.size(), 3u);
  EXPECT_EQ(p3[0], row[0]);
  EXPECT_EQ(p3[1], "2");
  EXPECT_TRUE(ids::parse_uuid_text(p3[2])) << p3[2];
  EXPECT_EQ(sent[0].request->p4, (veltan::Rows{{"personal", "notification", "600000", "", "", "normal"},
                                               {"personal", "notification", "1800000", "", "", "normal"}}));
  EXPECT_TRUE(standin.calls_of("VAPI_PatchEvent").empty());  // the reminders alone
  std::vector<std::pair<std::string, std::string>> stored;
  for (const veltan::Row& r : veltan.reminder_definitions(row[0])) stored.emplace_back(r[2], r[1]);
  EXPECT_EQ(stored, (std::vector<std::pair<std::string, std::string>>{
                        {"group", "3600000"}, {"personal", "600000"}, {"personal", "1800000"}}));
  std::vector<std::string> listed;
  for (const EventReminder& r : editor.reminder_state.borrow()->reminders) listed.push_back(r.audience);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"group", "personal", "personal"}));
  EXPECT_FALSE(editor.reminder_state.borrow()->reminders_dirty);
  ov::overlay_close(h, id);
  ov::overlay_runtime_frame_pass(h, c);
}

// The occurrence and split writes as the service receives them, and what
// their completion does: a write with an edit context clears the windows and
// raises the page revision instead of writing the row in place.
TEST_F(EventSaveChain, ExceptionAndSplitWritesReloadTheViews) {
  veltan::Row series = VeltanStandIn::event_row("series-1", "cal-1", "Standup", "4");
  series[5] = "recurrence_master";
  series[14] = "Europe/Berlin";
  series[17] = "FREQ=WEEKLY";
  veltan.add_event(series);
  EventDraft d = timed_draft();
  d.calendar_id = "cal-1";
  d.title = "Standup moved";
  d.event_id = "series-1";
  d.is_series = true;
  d.version_key = "4";
  d.repeat_frequency = RepeatFrequency::Weekly;
  struct Case {
    EditScope scope;
    const char* operation;
    std::vector<std::string> want;  // "<identity>" for the derived identity
  };
  const std::vector<Case> cases{
      {EditScope::ThisEvent, "VAPI_CreateRecurrenceException",
       {"cal-1", "series-1", "2024-06-03T09:00:00", "0", "<identity>", "Standup moved", "", "", "0", "default", "opaque",
        "", "2024-06-03T09:00:00", "2024-06-03T10:00:00", "", "", ""}},
      {EditScope::ThisAndFollowing, "VAPI_SplitRecurringSeries",
       {"cal-1", "series-1", "2024-06-03T09:00:00", "4", "<identity>", "Standup moved", "", "", "0", "default",
        "opaque", "", "[]", "", "2024-06-03T09:00:00", "2024-06-03T10:00:00", "Europe/Berlin", "[]", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    EventDraft draft = d;
    draft.edit_context = target_of(c.scope);
    EventEditorContext editor = editor_on(draft, series);
    int refreshed = 0;
    std::vector<std::string> changed;
    EventSaveEffects effects;
    effects.refresh_views = [&] { ++refreshed; };
    effects.remember_changed_event = [&](const std::string& id) { changed.push_back(id); };
    const ov::OverlayHandles h = ov::app_runtime_new();
    qc::Controller ctl(qc::ViewportMetrics{1000, 700, 1});
    const ov::OverlayId id = open_dialog(editor, h);
    qcal::calendar_store_insert_event_row(store, series);
    ASSERT_EQ(save_event_and_reminders(editor, true), std::nullopt);
    wait(editor);
    apply_event_save_result(h, editor, id, effects);
    const auto calls = standin.calls_of(c.operation);
    ASSERT_EQ(calls.size(), 1u);
    std::vector<std::string> p3 = calls[0].request->p3;
    ASSERT_EQ(p3.size(), c.want.size());
    EXPECT_TRUE(ids::parse_uuid_text(p3[4])) << p3[4];
    p3[4] = "<identity>";
    EXPECT_EQ(p3, c.want);
    EXPECT_EQ(refreshed, 1);
    // Not written in place: the reload brings the series' new rows.
    EXPECT_EQ(qcal::calendar_store_event_set(store)->events.size(), 1u);
    EXPECT_FALSE(changed.empty());
    EXPECT_FALSE(qcal::calendar_store_has_local_changes(store));
    ov::overlay_close(h, id);
    ov::overlay_runtime_frame_pass(h, ctl);
  }
}

// A reply lost after the service applied the create: the save fails and
// says so; Save again sends the same change identity, which the service
// answers with its first reply: one event, stored once.
TEST_F(EventSaveChain, ARetriedSaveAfterALostReplyMakesOneEvent) {
  EventDraft d = timed_draft();
  d.calendar_id = "cal-1";
  d.title = "Dentist";
  EventEditorContext editor = editor_on(d);
  const ov::OverlayHandles h = ov::app_runtime_new();
  qc::Controller c(qc::ViewportMetrics{1000, 700, 1});
  const ov::OverlayId id = open_dialog(editor, h);
  std::vector<std::string> created;
  EventSaveEffects effects;
  effects.record_event_created = [&](const std::string& e) { created.push_back(e); };
  veltan.drop_after_apply("VAPI_CreateEvent");
  ASSERT_EQ(save_event_and_reminders(editor, true), std::nullopt);
  wait(editor);
  apply_event_save_result(h, editor, id, effects);
  ov::overlay_runtime_frame_pass(h, c);
  EXPECT_FALSE(editor_saving(editor));
  EXPECT_TRUE(ov::gate_open(editor.close_gate));
  EXPECT_EQ(veltan.event_count(), 1u);  // applied, the reply lost
  EXPECT_TRUE(created.empty());
  ov::overlay_dismiss_topmost(h);  // the failure's message
  ov::overlay_runtime_frame_pass(h, c);
  const std::string identity = editor.draft.copy().save_request_id;

  ASSERT_EQ(save_event_and_reminders(editor, true), std::nullopt);
  wait(editor);
  apply_event_save_result(h, editor, id, effects);
  ov::overlay_runtime_frame_pass(h, c);
  const auto calls = standin.calls_of("VAPI_CreateEvent");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].request->p3[14], calls[1].request->p3[14]);
  EXPECT_EQ(editor.draft.copy().save_request_id, identity);
  EXPECT_EQ(veltan.event_count(), 1u);
  EXPECT_EQ(veltan.applied("VAPI_CreateEvent"), 1u);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_TRUE(qcal::calendar_store_find_event_row(store, created[0]));
  EXPECT_FALSE(qcal::calendar_store_has_local_changes(store));
  std::lock_guard lock(h.runtime->m);
  EXPECT_TRUE(h.runtime->rt.stack.empty());  // the editor closed
}

TEST(EventSaveRequests, SeriesExceptionAndSplitColumns) {
  EventDraft series = timed_draft();
  series.calendar_id = "cal-1";
  series.title = "Standup";
  series.repeat_frequency = RepeatFrequency::Weekly;
  series.rule_changed = true;
  // A new weekly event is a recurrence master in its zone.
  auto create = event_create_request(series);
  ASSERT_TRUE(create) << message_of(create);
  EXPECT_EQ(create->texts[10], "recurrence_master");
  EXPECT_EQ(create->texts[11], "2024-06-03T09:00:00");
  EXPECT_EQ(create->texts[12], "2024-06-03T10:00:00");
  EXPECT_EQ(create->texts[15], "Europe/Berlin");
  EXPECT_FALSE(create->texts[5].empty());
  // A special day: no instants, its dates with an exclusive end.
  EventDraft special = timed_draft();
  special.special_day = true;
  special.start = at(2024, 5, 5);
  special.end = at(2024, 5, 5);
  auto day = event_create_request(special);
  ASSERT_TRUE(day) << message_of(day);
  EXPECT_TRUE(day->all_day);
  EXPECT_EQ(day->texts[10], "special_day");
  EXPECT_EQ(day->texts[13], "2024-05-05");
  EXPECT_EQ(day->texts[14], "2024-05-06");

  // One occurrence, not yet an exception: its revision stays empty.
  EventDraft one = series;
  one.event_id = "series-1";
  one.is_series = true;
  one.edit_context = target_of(EditScope::ThisEvent);
  auto exception = occurrence_exception_request(one);
  ASSERT_TRUE(exception && *exception) << message_of(exception);
  EXPECT_EQ((*exception)->texts[1], "series-1");
  EXPECT_EQ((*exception)->texts[2], "2024-06-03T09:00:00");
  EXPECT_EQ((*exception)->texts[9], "2024-06-03T09:00:00");
  EXPECT_EQ((*exception)->texts[11], "");
  auto none = series_split_request(one);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // "Does not repeat" from this occurrence on ends the series at the split.
  EventDraft following = one;
  following.edit_context = target_of(EditScope::ThisAndFollowing);
  following.repeat_frequency = RepeatFrequency::Never;
  auto split = series_split_request(following);
  ASSERT_TRUE(split && *split) << message_of(split);
  EXPECT_EQ((*split)->texts[3], "4");
  EXPECT_EQ((*split)->texts[12], "2024-06-03T09:00:00");
  EXPECT_EQ((*split)->texts[14], "Europe/Berlin");
  EXPECT_EQ((*split)->texts[17], "stop");
  // The same with scope "all events" stops the series in the patch.
  EventDraft all = following;
  all.edit_context = target_of(EditScope::AllEvents);
  auto patch = event_patch_request(all);
  ASSERT_TRUE(patch) << message_of(patch);
  EXPECT_EQ(patch->texts[20], "stop");
  EXPECT_EQ(patch->texts[6], "");  // a series sends local times, not instants
  EXPECT_EQ(patch->texts[13], "2024-06-03T09:00:00");
}

// ----- the form, its frame and the row editor --------------------------------

namespace qib = daxo::quorrel_widgets::quorrel_input_button;
namespace qlt = daxo::quorrel_widgets::quorrel_list_tile;

// An editor dialog opened on the real overlay runtime.
struct FormFixture : SheetFixture {
  EventEditorContext editor;
  explicit FormFixture(EventDraft draft, ReminderEditorState reminders = reminder_editor_state_for("u1", std::nullopt)) {
    editor.draft = SharedEventDraft(std::move(draft));
    editor.overlay_handles = handles;
    editor.save_in_progress = make_shared_flag();
    editor.close_after_save = make_shared_flag();
    editor.close_gate = ov::shared_flag_new(true);
    editor.save_slot = make_client_task_slot<veltan::EventSaveOutcome>();
    editor.reminder_load_slot = make_client_task_slot<ReminderDefinitions>();
    editor.reminder_state = daxo::quorrel_widgets::SharedCell<ReminderEditorState>(std::move(reminders));
    editor.calendars = {{"cal-1", "Home"}, {"cal-2", "   "}};
    ov::DialogOptions options;
    options.title = "Event";
    options.content = event_form_content_builder(editor);
    ov::overlay_open(handles, editor_dialog_spec(), std::move(options));
    pass();
  }
  daxo::quorrel_widgets::quorrel_tab_view::QuorrelTabView* tabs() {
    return find<daxo::quorrel_widgets::quorrel_tab_view::QuorrelTabView>();
  }
  // The page's column (the tab view's page is the scroll view around it).
  qc::WidgetId page(std::size_t i) {
    const std::vector<qc::WidgetId> scrolled = qc::controller_copy_child_ids(c, tabs()->pages.get().at(i).value_or(0));
    return scrolled.empty() ? 0 : scrolled.front();
  }
  std::vector<qc::WidgetId> children(std::size_t i) { return qc::controller_copy_child_ids(c, page(i)); }
  template <class W>
  std::vector<W*> on_page(std::size_t i) {
    std::vector<qc::WidgetId> all;
    qc::controller_collect_subtree_ids(c, page(i), all);
    std::vector<W*> out;
    for (qc::WidgetId w : all)
      if (auto* x = dynamic_cast<W*>(c.widget(w))) out.push_back(x);
    return out;
  }
  // The Time page, row by row: input buttons by label, notes by text.
  std::vector<std::string> time_rows() {
    std::vector<std::string> out;
    for (qc::WidgetId w : children(1)) {
      if (auto* b = dynamic_cast<qib::QuorrelInputButton*>(c.widget(w))) out.push_back(b->label);
      if (auto* t = dynamic_cast<daxo::quorrel_widgets::quorrel_text::QuorrelText*>(c.widget(w)))
        out.push_back("note: " + t->text);
    }
    return out;
  }
  qib::QuorrelInputButton* time_button(const std::string& label) {
    for (auto* b : on_page<qib::QuorrelInputButton>(1))
      if (b->label == label) return b;
    return nullptr;
  }
  void report(qib::QuorrelInputButton* b, qib::InputButtonEvent e) {
    ASSERT_NE(b, nullptr);
    const auto callback = *b->on_change;  // the widget may go in a rebuild
    (*callback.borrow())(std::move(e));
  }
};

// Some text of the topmost overlay reads `wanted`.
bool surface_shows(SheetFixture& f, const std::string& wanted) {
  std::vector<qc::WidgetId> all;
  qc::controller_collect_subtree_ids(f.c, f.surface(), all);
  for (qc::WidgetId w : all)
    if (auto* t = dynamic_cast<daxo::quorrel_widgets::quorrel_text::QuorrelText*>(f.c.widget(w)); t && t->text == wanted) {
      return true;
    } else if (auto* l = dynamic_cast<daxo::quorrel_widgets::quorrel_label::QuorrelLabel*>(f.c.widget(w));
               l && l->text == wanted) {
      return true;
    }
  return false;
}

qib::DateSet activated() {
  return qib::DateSet{"", "", 1, 0, std::nullopt, qib::TextCell{std::string()}, qib::CounterCell{std::uint64_t{0}}};
}

qib::OptionChosen chosen(std::string value) {
  return qib::OptionChosen{"", std::move(value), "", {}, qib::TextCell{std::string()}, qib::CounterCell{std::uint64_t{0}}};
}

TEST(EventForm, PagesFollowTheDraft) {
  const std::string starts = ui_string(TextId{8, 21}), ends = ui_string(TextId{8, 22}), all_day = ui_string(TextId{8, 17});
  const std::string avail = ui_string(TextId{8, 32}), frame = ui_string(TextId{8, 110}), freq = ui_string(TextId{8, 62});
  const std::string interval = ui_string(TextId{8, 63}), until = ui_string(TextId{8, 64});
  const std::string berlin_note =
      fill_placeholder(ui_text(TextId{20, 111}), "{frame_time_zone}", "Europe/Berlin");
  struct Case {
    const char* name;
    std::function<void(EventDraft&)> shape;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"new timed", [](EventDraft&) {}, {all_day, starts, ends, avail, freq}},
      {"weekly, no frame zone: the working zone",
       [](EventDraft& d) {
         d.repeat_frequency = RepeatFrequency::Weekly;
         d.repeat_interval = 1000;
       },
       {all_day, starts, ends, avail, "note: " + berlin_note, frame, freq, interval, until}},
      {"special day",
       [](EventDraft& d) {
         d.special_day = true;
         d.all_day = true;
         d.repeat_frequency = RepeatFrequency::Yearly;
       },
       {all_day, "note: " + ui_string(TextId{8, 113}), starts, ends, avail, freq, interval, until}},
      {"one occurrence of a series",
       [](EventDraft& d) {
         d.event_id = "e1";
         d.is_series = true;
         d.edit_context = target_of(EditScope::ThisEvent);
       },
       {all_day, starts, ends, avail,
        "note: " + fill_placeholder(ui_text(TextId{20, 110}), "{frame_time_zone}", "Europe/Berlin"), frame}},
      {"a rule the editor cannot rewrite",
       [](EventDraft& d) {
         d.event_id = "e1";
         d.rule_editable = false;
         d.rule_text = " FREQ=WEEKLY;BYSETPOS=2 ";
       },
       {all_day, starts, ends, avail, "note: " + ui_string(TextId{8, 127}), "note: RRULE: FREQ=WEEKLY;BYSETPOS=2"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EventDraft d = timed_draft();
    k.shape(d);
    FormFixture f(d);
    EXPECT_EQ(f.time_rows(), k.rows);
    if (auto* b = f.time_button(interval)) {
      EXPECT_EQ(b->value.get(), d.repeat_interval >= 999 ? "999" : "1");
    }
    if (auto* b = f.time_button(starts)) {
      EXPECT_EQ(b->value.get(), format_event_datetime_label(d.start, d.special_day));
    }
    if (auto* b = f.time_button(freq)) {
      EXPECT_EQ(b->options.size(), d.special_day ? 5u : 7u);
    }
    if (auto* b = f.time_button(frame)) {
      EXPECT_EQ(b->options.size(), qt::time_zone_names().size());
      EXPECT_EQ(b->value.get(), "Europe/Berlin");
    }
    auto chips = f.on_page<daxo::quorrel_widgets::quorrel_chips_panel::QuorrelChipsPanel>(0);
    ASSERT_EQ(chips.size(), 1u);
    EXPECT_EQ(chips[0]->interactive, !d.event_id.has_value());
    EXPECT_EQ(chips[0]->selection, std::vector<std::uint64_t>{d.special_day ? 2u : 1u});
    auto inputs = f.on_page<daxo::quorrel_widgets::quorrel_text_input::QuorrelTextInput>(0);
    EXPECT_EQ(inputs.size(), 3u);
    EXPECT_EQ(f.on_page<daxo::quorrel_widgets::quorrel_helper::QuorrelHelperButton>(0).size(), 1u);
  }
}

TEST(EventForm, CalendarRowOfNewAndExistingEvents) {
  EventDraft fresh = timed_draft();
  fresh.calendar_id = " cal-1 ";
  FormFixture f(fresh);
  auto dropdowns = f.on_page<daxo::quorrel_widgets::quorrel_dropdown::QuorrelDropdown>(0);
  ASSERT_EQ(dropdowns.size(), 1u);
  ASSERT_EQ(dropdowns[0]->items.size(), 2u);
  EXPECT_EQ(dropdowns[0]->items[0].label, "Home");
  EXPECT_EQ(dropdowns[0]->items[1].label, ui_string(TextId{10, 28}));  // a blank name
  EXPECT_EQ(dropdowns[0]->selected.get(), 0);
  EXPECT_EQ(dropdowns[0]->placeholder, ui_string(TextId{8, 23}));
  (*dropdowns[0]->on_select->borrow())({"cal-2", "  Work  "});
  EXPECT_EQ(f.editor.draft.copy().calendar_name, "Work");
  EXPECT_FALSE(f.editor.form_dirty.get());

  // An existing event in a calendar not offered shows "Untitled calendar".
  EventDraft existing = timed_draft();
  existing.event_id = "e1";
  existing.calendar_id = "elsewhere";
  FormFixture g(existing);
  EXPECT_TRUE(g.on_page<daxo::quorrel_widgets::quorrel_dropdown::QuorrelDropdown>(0).empty());
  auto buttons = g.on_page<qib::QuorrelInputButton>(0);
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_EQ(buttons[0]->value.get(), ui_string(TextId{8, 24}));
  EXPECT_FALSE(buttons[0]->on_change);
}

TEST(EventForm, TypingKeepsThePagesAndShownChangesRebuildThem) {
  FormFixture f(timed_draft());
  const std::vector<qc::WidgetId> details = f.children(0), time = f.children(1);
  auto inputs = f.on_page<daxo::quorrel_widgets::quorrel_text_input::QuorrelTextInput>(0);
  ASSERT_EQ(inputs.size(), 3u);
  inputs[0]->on_change(" Standup ");
  inputs[2]->on_change("notes");
  f.pass();
  EXPECT_EQ(f.children(0), details);
  EXPECT_EQ(f.children(1), time);
  EXPECT_EQ(f.editor.draft.copy().title, " Standup ");
  EXPECT_EQ(f.editor.draft.copy().description, "notes");

  // Weekly: one rebuild shows the interval and the end of repetition.
  f.report(f.time_button(ui_string(TextId{8, 62})), chosen("WEEKLY"));
  EXPECT_TRUE(f.editor.form_dirty.get());
  f.pass();
  EXPECT_FALSE(f.editor.form_dirty.get());
  EXPECT_NE(f.children(1), time);
  EXPECT_NE(f.time_button(ui_string(TextId{8, 63})), nullptr);
  EXPECT_EQ(f.time_button(ui_string(TextId{8, 64}))->value.get(), format_event_datetime_label(at(2024, 6, 3, 10, 0), false));
  // The title typed before the rebuild is what the new page shows.
  EXPECT_EQ(f.on_page<daxo::quorrel_widgets::quorrel_text_input::QuorrelTextInput>(0)[0]->value(), " Standup ");
}

// A new event opens in its Title field; Tab and Shift+Tab walk the tab
// strip and the shown page's fields in reading order (the pages beside it
// are no stops); Right on the strip shows the Time page, whose rows are
// then the stops. An existing event opens with nothing focused.
TEST(EventForm, KeysWalkTheShownPageInReadingOrder) {
  namespace qti = daxo::quorrel_widgets::quorrel_text_input;
  FormFixture f(timed_draft());
  auto inputs = f.on_page<qti::QuorrelTextInput>(0);
  ASSERT_EQ(inputs.size(), 3u);
  auto id_of = [&](const qc::QuorrelWidget* w) -> qc::WidgetId {
    std::vector<qc::WidgetId> all;
    qc::controller_collect_subtree_ids(f.c, f.surface(), all);
    for (qc::WidgetId id : all)
      if (f.c.widget(id) == w) return id;
    return 0;
  };
  const qc::WidgetId title = id_of(inputs[0]), location = id_of(inputs[1]), description = id_of(inputs[2]);
  const qc::WidgetId calendar = id_of(f.on_page<daxo::quorrel_widgets::quorrel_dropdown::QuorrelDropdown>(0).at(0));
  const qc::WidgetId strip = id_of(f.tabs());
  EXPECT_EQ(f.c.focused, title);
  auto key = [&](std::uint8_t code) { return ov::overlay_focus_navigate(f.handles, f.c, code); };
  const std::vector<qc::WidgetId> forward{location, description, strip, calendar, title};
  for (qc::WidgetId want : forward) {
    ASSERT_TRUE(key(ov::kNavNext));
    EXPECT_EQ(f.c.focused, want);
  }
  for (qc::WidgetId want : {calendar, strip, description}) {
    ASSERT_TRUE(key(ov::kNavPrevious));
    EXPECT_EQ(f.c.focused, want);
  }
  // The strip switches the page from the keyboard; Tab then walks the Time
  // page's rows from the top.
  ASSERT_TRUE(key(ov::kNavNext));
  ASSERT_EQ(f.c.focused, strip);
  ASSERT_TRUE(qc::controller_dispatch_key_command(f.c, qc::kKeyRight));
  f.pass();
  std::vector<std::string> walked;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(key(ov::kNavNext));
    const auto* b = dynamic_cast<const qib::QuorrelInputButton*>(f.c.widget(*f.c.focused));
    ASSERT_NE(b, nullptr);
    walked.push_back(b->label);
  }
  EXPECT_EQ(walked, (std::vector<std::string>{ui_string(TextId{8, 17}), ui_string(TextId{8, 21}),
                                               ui_string(TextId{8, 22}), ui_string(TextId{8, 32}),
                                               ui_string(TextId{8, 62})}));

  EventDraft existing = timed_draft();
  existing.event_id = "e1";
  FormFixture g(existing);
  EXPECT_FALSE(g.c.focused);
}

TEST(EventForm, StartsAndRepeatUntilOpenTheirSheets) {
  FormFixture f(timed_draft());
  f.report(f.time_button(ui_string(TextId{8, 21})), activated());
  f.pass();
  ASSERT_EQ(f.open_count(), 2u);
  auto* grid = f.find<qcs::QuorrelCalSelect>();
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->range_start, day_of(2024, 6, 3));
  qcs::cal_select_pick_date(*grid, day_of(2024, 6, 5));
  f.press(ui_string(TextId{1, 11}));
  EXPECT_EQ(f.open_count(), 1u);
  const EventDraft moved = f.editor.draft.copy();
  EXPECT_EQ(moved.start, at(2024, 6, 5, 9, 0));
  EXPECT_EQ(moved.end, at(2024, 6, 5, 10, 0));  // no end date chosen: it follows
  EXPECT_EQ(f.time_button(ui_string(TextId{8, 21}))->value.get(), format_event_datetime_label(moved.start, false));

  // Repeat Until: "Forever" on reports no end of repetition.
  f.report(f.time_button(ui_string(TextId{8, 62})), chosen("DAILY"));
  f.pass();
  f.editor.draft.write([](EventDraft& d) { d.repeat_until = at(2024, 7, 1, 0, 0); });
  f.report(f.time_button(ui_string(TextId{8, 64})), activated());
  f.pass();
  auto* forever = f.find<qib::QuorrelInputButton>();
  ASSERT_NE(forever, nullptr);
  EXPECT_EQ(forever->label, ui_string(TextId{8, 65}));
  EXPECT_FALSE(forever->switch_on.get());
  qib::SwitchToggled on;
  on.on = true;
  (*forever->on_change->borrow())(on);
  f.press(ui_string(TextId{1, 11}));
  EXPECT_FALSE(f.editor.draft.copy().repeat_until);
  EXPECT_TRUE(f.editor.draft.copy().rule_changed);
}

TEST(EventForm, RemindersPageAndRowEditor) {
  ReminderEditorState state = reminder_editor_state_for("u1", std::nullopt);
  state.can_manage_group = GroupPermission::No;
  EventReminder group;
  group.offset_ms = 600000;
  group.audience = "group";
  group.delivery = "email";
  group.importance = "normal";
  state.reminders = {group};
  FormFixture f(timed_draft(), state);
  auto tiles = f.on_page<qlt::QuorrelListTile>(2);
  ASSERT_EQ(tiles.size(), 1u);
  EXPECT_EQ(tiles[0]->title, reminder_summary_text(group));
  auto buttons = f.on_page<daxo::quorrel_widgets::quorrel_button::QuorrelButton>(2);
  std::vector<std::pair<std::string, bool>> shown;
  for (auto* b : buttons) shown.emplace_back(b->label, b->enabled != 0);
  const std::vector<std::pair<std::string, bool>> expected{
      {ui_string(TextId{8, 36}), true}, {ui_string(TextId{8, 37}), true}, {ui_string(TextId{8, 38}), true}, {ui_string(TextId{1, 3}), false}};
  EXPECT_EQ(shown, expected);

  // Edit with nothing selected, then on a group reminder the user may not change.
  auto click = [&](const std::string& label) {
    for (auto* b : f.on_page<daxo::quorrel_widgets::quorrel_button::QuorrelButton>(2))
      if (b->label == label) b->on_click({}, {});
    f.pass();
  };
  click(ui_string(TextId{8, 37}));
  EXPECT_EQ(f.open_count(), 2u);
  EXPECT_TRUE(surface_shows(f, ui_string(TextId{8, 118})));
  f.press(ui_string(TextId{1, 1}));
  (*f.on_page<qlt::QuorrelListTile>(2)[0]->on_tap)();
  click(ui_string(TextId{8, 37}));
  EXPECT_TRUE(surface_shows(f, ui_string(TextId{8, 117})));
  f.press(ui_string(TextId{1, 1}));

  // Add: the row editor offers only "Personal"; Set appends and rebuilds.
  ASSERT_TRUE(build_reminder_row_editor(f.editor, false, std::nullopt));
  f.pass();
  auto* audience = f.find<qib::QuorrelInputButton>();
  ASSERT_NE(audience, nullptr);
  EXPECT_EQ(audience->label, ui_string(TextId{8, 43}));
  ASSERT_EQ(audience->options.size(), 1u);
  EXPECT_EQ(audience->options[0].value, "personal");
  f.press(ui_string(TextId{1, 11}));
  EXPECT_EQ(f.open_count(), 1u);
  EXPECT_EQ(f.editor.reminder_state.borrow()->reminders.size(), 2u);
  EXPECT_TRUE(f.editor.reminder_state.borrow()->reminders_dirty);
  EXPECT_EQ(f.on_page<qlt::QuorrelListTile>(2).size(), 2u);

  // The same reminder again is refused with the dialog kept open.
  ASSERT_TRUE(build_reminder_row_editor(f.editor, false, std::nullopt));
  f.pass();
  f.press(ui_string(TextId{1, 11}));
  EXPECT_EQ(f.open_count(), 3u);  // the row editor and the message over it
  EXPECT_EQ(f.editor.reminder_state.borrow()->reminders.size(), 2u);

  // Busy or not loaded: the row editor does not open.
  editor_set_saving(f.editor, true);
  EXPECT_FALSE(build_reminder_row_editor(f.editor, false, std::nullopt));
}

TEST(EventForm, TheEventTypeHelpInEveryLanguage) {
  register_event_dialog_help();
  SheetFixture f;
  for (AppLanguage language : {AppLanguage::En, AppLanguage::De}) {
    const auto state = event_dialog_help_state(language, f.handles);
    const auto entry = daxo::quorrel_widgets::quorrel_helper::help_lookup(state, kEventTypeHelpKey);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->text, std::string(translate(language, TextId{8, 131})));
    (*state.presenter)(*entry);
    f.pass();
    ASSERT_EQ(f.open_count(), 1u);
    EXPECT_TRUE(surface_shows(f, std::string(translate(language, TextId{8, 130}))));
    EXPECT_TRUE(surface_shows(f, entry->text));
    f.press(ui_string(TextId{1, 1}));
  }
}

// The labels of the topmost overlay's buttons, in order.
std::vector<std::string> surface_buttons(SheetFixture& f) {
  std::vector<qc::WidgetId> all;
  qc::controller_collect_subtree_ids(f.c, f.surface(), all);
  std::vector<std::string> out;
  for (qc::WidgetId w : all)
    if (auto* b = dynamic_cast<daxo::quorrel_widgets::quorrel_button::QuorrelButton*>(f.c.widget(w)))
      out.push_back(b->label);
  return out;
}

TEST(EventEditorOpener, TitlesButtonsIdentityAndTheClosedGate) {
  std::vector<const EventEditorContext*> deleted;
  set_event_editor_delete([&](const EventEditorContext& e) { deleted.push_back(&e); });
  int saves = 0;
  std::vector<EventEditorContext> saving;
  set_event_editor_save([&](const EventEditorContext& e, bool close_after) -> std::optional<std::string> {
    ++saves;
    saving.push_back(e);
    EXPECT_TRUE(close_after);
    editor_set_saving(e, true);
    return std::nullopt;
  });
  std::vector<std::string> identities;
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing" : "new");
    SheetFixture f;
    EventDraft d = timed_draft();
    if (existing) d.event_id = "e1";
    d.save_request_id = "left over";
    EventEditorOpening opening{f.handles, SharedEventDraft(d), {{"cal-1", "Home"}}, std::nullopt, {}, std::nullopt};
    ASSERT_TRUE(open_event_editor_dialog(opening));
    f.pass();
    EXPECT_TRUE(surface_shows(f, ui_string(existing ? TextId{8, 2} : TextId{8, 1})));
    std::vector<std::string> buttons = surface_buttons(f);
    // The form's own buttons (the reminders section) come first in the tree.
    const std::vector<std::string> dialog(buttons.end() - (existing ? 3 : 2), buttons.end());
    const std::vector<std::string> expected =
        existing ? std::vector<std::string>{ui_string(TextId{1, 2}), ui_string(TextId{1, 4}), ui_string(TextId{1, 12})}
                 : std::vector<std::string>{ui_string(TextId{1, 2}), ui_string(TextId{1, 3})};
    EXPECT_EQ(dialog, expected);
    const std::string identity = opening.draft.copy().save_request_id;
    EXPECT_TRUE(ids::parse_uuid_text(identity)) << identity;
    EXPECT_EQ(identity[14], '7');
    identities.push_back(identity);

    // Saving: Cancel and Escape leave the editor open.
    f.press(expected.back(), true);
    f.press(ui_string(TextId{1, 2}), true);
    ov::overlay_dismiss_topmost(f.handles);
    f.pass();
    EXPECT_EQ(f.open_count(), 1u);
    if (existing) {
      f.press(ui_string(TextId{1, 4}));
      EXPECT_EQ(deleted.size(), 1u);
    }
    for (const EventEditorContext& e : saving) editor_set_saving(e, false);  // the save ends
    saving.clear();
  }
  EXPECT_EQ(saves, 2);
  EXPECT_NE(identities[0], identities[1]);
  set_event_editor_delete({});
  set_event_editor_save({});

  // Not saving, Cancel closes.
  SheetFixture g;
  EventEditorOpening opening{g.handles, SharedEventDraft(timed_draft()), {}, std::nullopt, {}, std::nullopt};
  ASSERT_TRUE(open_event_editor_dialog(opening));
  g.pass();
  g.press(ui_string(TextId{1, 2}));
  EXPECT_EQ(g.open_count(), 0u);
}

// The editor put in place of a narrow dialog (the event view, the loading
// hand-off) is as wide as one opened on its own, not squeezed to the width
// its form reads before it was measured; a narrow window still caps it.
TEST(EventEditorOpener, InPlaceOfANarrowDialogItIsAsWideAsAFreshOne) {
  auto width_of = [](SheetFixture& f) {
    qc::controller_flush_layout(f.c);
    return qc::controller_widget_frame(f.c, f.surface())->size.x * f.c.metrics.width_px / 2.0f;
  };
  SheetFixture fresh;
  ASSERT_TRUE(open_event_editor_dialog({fresh.handles, SharedEventDraft(timed_draft()), {}, std::nullopt, {}, std::nullopt}));
  fresh.pass();
  const float fresh_width = width_of(fresh);
  EXPECT_GE(fresh_width, 436.0f - 0.5f);

  for (const float window : {1000.0f, 300.0f}) {
    SCOPED_TRACE(window);
    SheetFixture f(window, 700.0f);
    ov::DialogOptions small;
    small.title = "Event";
    small.content = std::string("x");
    const ov::OverlayId view = ov::overlay_open(f.handles, editor_dialog_spec(), std::move(small));
    f.pass();
    ASSERT_LT(width_of(f), 300.0f);
    ASSERT_TRUE(open_event_editor_dialog({f.handles, SharedEventDraft(timed_draft()), {}, std::nullopt, {}, view}));
    f.pass();
    EXPECT_EQ(f.open_count(), 1u);
    if (window > 500.0f) {
      EXPECT_NEAR(width_of(f), fresh_width, 0.5f);
    } else {
      EXPECT_LE(width_of(f), window - 24.0f + 0.5f);  // within the margins of a narrow window
    }
  }
}

TEST(EventEditorFrame, RebuildsOnceAndPostsTheSaveCompletion) {
  int calls = 0, taken = 0;
  set_event_save_completion([&](const ov::OverlayHandles&, const EventEditorContext& e, ov::OverlayId) {
    ++calls;
    if (e.save_slot->take_outcome()) ++taken;
  });
  FormFixture f(timed_draft());

  // Many handlers in one frame: one rebuild.
  const std::vector<qc::WidgetId> before = f.children(1);
  f.editor.form_dirty.set(true);
  f.editor.form_dirty.set(true);
  ov::overlay_runtime_frame_pass(f.handles, f.c);
  const std::vector<qc::WidgetId> once = f.children(1);
  EXPECT_NE(once, before);
  EXPECT_FALSE(f.editor.form_dirty.get());
  ov::overlay_runtime_frame_pass(f.handles, f.c);
  EXPECT_EQ(f.children(1), once);
  EXPECT_EQ(calls, 0);

  // A finished save reaches its completion in a later pass, taken once.
  {
    std::lock_guard lock(f.editor.save_slot->lock);
    f.editor.save_slot->completed.emplace(
        ClientTaskSlot<veltan::EventSaveOutcome>::Completed{veltan::EventSaveOutcome{}, 0});
  }
  f.pass();
  f.pass();
  EXPECT_GE(calls, 1);
  EXPECT_EQ(taken, 1);
  const int settled = calls;
  f.pass();
  EXPECT_EQ(calls, settled);  // nothing waits: nothing is posted
  set_event_save_completion({});
}

// A form taller than the window: the dialog stays inside it with its title,
// tabs and buttons, and the page scrolls under the tabs until its last row
// shows; a tall window shows the whole page without scrolling.
TEST(EventEditorFrame, FitsTheWindowAndScrollsThePage) {
  for (float height : {560.0f, 1400.0f}) {
    SCOPED_TRACE(height);
    SheetFixture f(640.0f, height);
    const ov::OverlayId id =
        ov::overlay_open(f.handles, editor_dialog_spec(), event_editor_dialog_options(sample_weekly_editor(f.handles)));
    f.pass();
    auto* tabs = f.find<daxo::quorrel_widgets::quorrel_tab_view::QuorrelTabView>();
    ASSERT_NE(tabs, nullptr);
    {
      auto st = tabs->state.borrow_mut();
      st->current = st->from = st->to = 1;  // the Time page, the tallest
      st->relayout = true;
    }
    std::vector<qc::WidgetId> all;
    qc::controller_collect_subtree_ids(f.c, f.surface(), all);
    const auto tab_view = std::find_if(all.begin(), all.end(), [&](qc::WidgetId w) { return f.c.widget(w) == tabs; });
    qc::controller_mark_layout_dirty(f.c, *tab_view);
    f.pass();
    f.pass();
    const qc::WidgetId scroll = tabs->pages.get().at(1).value();
    auto* view = dynamic_cast<ov::QuorrelScrollView*>(f.c.widget(scroll));
    ASSERT_NE(view, nullptr);
    const qc::WidgetNode* page = f.c.node(scroll);
    ASSERT_TRUE(page != nullptr && page->children.size() == 1);
    const qc::WidgetId last_row = f.c.node(page->children[0])->children.back();
    auto bottom = [&](qc::WidgetId w) {
      const qc::LayoutRect r = *qc::controller_widget_frame(f.c, w);
      return r.center.y - r.size.y / 2;
    };
    const float page_bottom = bottom(scroll);

    // Title, tabs and both buttons inside the window.
    for (const std::string& label : {ui_string(TextId{1, 2}), ui_string(TextId{1, 12})}) {
      const auto button = std::find_if(all.begin(), all.end(), [&](qc::WidgetId w) {
        auto* b = dynamic_cast<daxo::quorrel_widgets::quorrel_button::QuorrelButton*>(f.c.widget(w));
        return b != nullptr && b->label == label;
      });
      ASSERT_NE(button, all.end()) << label;
      EXPECT_GE(bottom(*button), -1.0f) << label;
      EXPECT_LT(page_bottom, qc::controller_widget_frame(f.c, *button)->center.y + 1.0f);
    }
    const qc::LayoutRect surface = *qc::controller_widget_frame(f.c, f.surface());
    EXPECT_LE(surface.center.y + surface.size.y / 2, 1.0f);
    EXPECT_GE(surface.center.y - surface.size.y / 2, -1.0f);

    if (height < 1000.0f) {
      // The last row starts below the page and scrolls into it.
      EXPECT_GT(view->max_offset(), 0.0f);
      EXPECT_LT(bottom(last_row), page_bottom);
      (void)qc::controller_scroll_by(f.c, scroll, view->max_offset());
      f.pass();
      EXPECT_EQ(view->offset(), view->max_offset());
      EXPECT_GE(bottom(last_row), page_bottom - 1e-4f);
    } else {
      EXPECT_NEAR(view->max_offset(), 0.0f, 1e-4f);
      EXPECT_GE(bottom(last_row), page_bottom - 1e-4f);
    }
    ov::overlay_close(f.handles, id);
  }
}

TEST(EventForm, OwnedCalendarsCarryTheGroupIcon) {
  veltan::Row owned(23);
  owned[0] = "cal-1";
  owned[7] = "#3366cc";
  owned[15] = "owner";
  owned[20] = "true";
  auto open_with_owned = [&] {
    EventDraft d = timed_draft();
    FormFixture f(d);
    qcal::calendar_store_set_calendars(f.editor.calendar_store, {owned});
    f.editor.form_dirty.set(true);
    f.pass();
    return f.on_page<daxo::quorrel_widgets::quorrel_dropdown::QuorrelDropdown>(0).at(0)->items.at(0);
  };
  // The program stops when the catalogue has no "group" icon (it is
  // registered only below, in this process).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(open_with_owned(), "DAXO group icon must be registered");
  (void)daxo::quorrel_widgets::icons::icon_catalog_register(daxo::quorrel_widgets::icons::builtin_icon_catalogue());
  const auto item = open_with_owned();
  ASSERT_NE(item.icon, nullptr);
  EXPECT_TRUE(item.has_colour);
  // #3366cc: the store's linear colour turned back into 8-bit sRGB.
  EXPECT_EQ(item.colour, (std::array<std::uint8_t, 4>{0x33, 0x66, 0xcc, 0xff}));
}

// ----- the add-event opener -------------------------------------------------

veltan::Row calendar_of(std::string id, std::string name, std::string role, std::string is_default = "0") {
  veltan::Row row(23);
  row[0] = std::move(id);
  row[5] = std::move(name);
  row[8] = std::move(is_default);
  row[15] = std::move(role);
  return row;
}

// The opener on the real controller and overlay runtime: the editor opens on
// the draft the request makes, or a notice titled "Add Event" says why not.
struct AddEventFixture : SheetFixture {
  host::SessionGroup group;
  qcal::CalendarStore store;
  std::optional<zrcore::SessionCredentials> session = zrcore::SessionCredentials{};
  std::optional<EventEditorOpening> opened;
  AddEventPorts ports;
  AddEventFixture() {
    session->user_uuid = "u-1";
    ports.ready_session = [this] { return session; };
    ports.calendar_list = group.cache;
    ports.store = store;
    ports.open_editor = [this](const EventEditorOpening& o) {
      opened = o;
      return open_event_editor_dialog(o);
    };
    list({calendar_of("own-1", "Home", "owner")}, {});
  }
  void list(std::vector<veltan::Row> own, std::vector<veltan::Row> shared, std::string owner = "u-1") {
    host::SessionCalendarList l;
    l.owner_uuid = std::move(owner);
    l.own_calendars = std::move(own);
    l.shared_calendars = std::move(shared);
    host::calendar_list_store(group.cache, std::move(l));
  }
  // Opens, runs two passes, and gives the texts of the top overlay.
  std::vector<std::string> open(const AddEventAt& at) {
    opened.reset();
    EXPECT_TRUE(open_add_event_dialog(ports, handles, at).ok());
    pass();
    std::vector<qc::WidgetId> all;
    qc::controller_collect_subtree_ids(c, surface(), all);
    std::vector<std::string> shown;
    for (qc::WidgetId w : all) {
      if (auto* t = dynamic_cast<daxo::quorrel_widgets::quorrel_text::QuorrelText*>(c.widget(w))) shown.push_back(t->text);
      if (auto* l = dynamic_cast<daxo::quorrel_widgets::quorrel_label::QuorrelLabel*>(c.widget(w))) shown.push_back(l->text);
    }
    return shown;
  }
  void close_all() {
    while (open_count() > 0) {
      ov::overlay_dismiss_topmost(handles);
      pass();
    }
  }
  bool shows(const std::vector<std::string>& shown, TextId id) {
    return std::find(shown.begin(), shown.end(), ui_string(id)) != shown.end();
  }
};

TEST(AddEvent, TheRequestsDaysAndZone) {
  AddEventFixture f;
  qcal::calendar_store_set_display_time_zone(f.store, "Europe/Berlin");
  // A double tap on 2024-05-07: that day 09:00 to 10:00, not all day, no repeat.
  f.open({day_of(2024, 5, 7), std::nullopt});
  ASSERT_TRUE(f.opened);
  EventDraft d = f.opened->draft.copy();
  EXPECT_EQ(d.start, at(2024, 5, 7, 9, 0));
  EXPECT_EQ(d.end, at(2024, 5, 7, 10, 0));
  EXPECT_FALSE(d.all_day);
  EXPECT_EQ(d.repeat_frequency, RepeatFrequency::Never);
  EXPECT_EQ(d.repeat_interval, 1);
  EXPECT_TRUE(d.rule_editable);
  EXPECT_FALSE(d.event_id);
  EXPECT_TRUE(ids::parse_uuid_text(d.save_request_id)) << d.save_request_id;
  EXPECT_EQ(qt::time_zone_name(d.time_zone), "Europe/Berlin");
  EXPECT_EQ(d.frame_time_zone, d.time_zone);
  EXPECT_EQ(f.open_count(), 1u);
  EXPECT_FALSE(f.opened->event_row);
  f.close_all();
  // A drag from 2024-05-09 back to 2024-05-06: all day, 00:00 to 23:59.
  f.open({day_of(2024, 5, 9), day_of(2024, 5, 6)});
  d = f.opened->draft.copy();
  EXPECT_TRUE(d.all_day);
  EXPECT_EQ(d.start, at(2024, 5, 6, 0, 0));
  EXPECT_EQ(d.end, at(2024, 5, 9, 23, 59));
  f.close_all();
  // The add-event button: the month view's selected day (the view marked for
  // repaint), else today; without a display zone both zones are UTC.
  qcal::MonthViewOptions month;
  month.selected_date = day_of(2024, 5, 1);
  month.selected_day = day_of(2024, 5, 20);
  const qc::WidgetId view = qc::controller_insert_widget(f.c, std::nullopt, qc::LayoutRect{{0, 0}, {2, 2}}, {},
                                                         std::make_unique<qcal::QuorrelCalendar>(std::move(month)));
  f.open({std::nullopt, std::nullopt, &f.c, view});
  EXPECT_EQ(f.opened->draft.copy().start, at(2024, 5, 20, 9, 0));
  f.close_all();
  qcal::MonthViewOptions unselected;
  unselected.selected_date = day_of(2024, 5, 1);
  const qc::WidgetId bare = qc::controller_insert_widget(f.c, std::nullopt, qc::LayoutRect{{0, 0}, {2, 2}}, {},
                                                         std::make_unique<qcal::QuorrelCalendar>(std::move(unselected)));
  qcal::CalendarStore utc_store;
  f.ports.store = utc_store;
  // Today as the editor reads it when it opens: a midnight may pass between
  // the test's readings before and after.
  const std::int64_t before = qcal::calendar_today(utc_store);
  f.open({std::nullopt, std::nullopt, &f.c, bare});
  d = f.opened->draft.copy();
  const auto nine_on = [&](std::int64_t day) {
    const qt::CivilDate c = *qt::civil_from_days(day);
    return at(c.year, c.month, c.day, 9, 0);
  };
  EXPECT_TRUE(d.start == nine_on(before) || d.start == nine_on(qcal::calendar_today(utc_store)));
  EXPECT_EQ(qt::time_zone_name(d.time_zone), "UTC");
  EXPECT_EQ(qt::time_zone_name(d.frame_time_zone), "UTC");
  f.close_all();
}

TEST(AddEvent, CalendarChoicesAndNotices) {
  AddEventFixture f;
  const std::optional<std::int64_t> day = day_of(2024, 5, 7);
  // Checks in order: no session, a list of another account, nothing writable.
  struct Notice {
    const char* name;
    std::function<void(AddEventFixture&)> arrange;
    TextId want;
  };
  const std::vector<Notice> notices{
      {"no session", [](AddEventFixture& x) { x.session.reset(); }, TextId{8, 6}},
      {"another account's list", [](AddEventFixture& x) { x.list({calendar_of("own-1", "Home", "owner")}, {}, "u-2"); },
       TextId{8, 7}},
      {"only reader calendars",
       [](AddEventFixture& x) {
         x.list({}, {calendar_of("team", "Team", "reader"), calendar_of("busy", "Busy", " FreeBusy ")});
       },
       TextId{8, 8}},
  };
  for (const Notice& n : notices) {
    SCOPED_TRACE(n.name);
    AddEventFixture x;
    n.arrange(x);
    const std::vector<std::string> shown = x.open({day, std::nullopt});
    EXPECT_FALSE(x.opened);
    EXPECT_EQ(x.open_count(), 1u);
    EXPECT_TRUE(x.shows(shown, TextId{8, 1}));
    EXPECT_TRUE(x.shows(shown, n.want));
    x.close_all();
  }
  // Owned first, then writable shared ones; a repeated id once, a blank one
  // skipped, a blank name "Untitled calendar"; the default preselected even
  // when it is a shared one.
  const host::SessionCalendarList list{
      "u-1",
      {calendar_of(" own-1 ", "  ", "owner"), calendar_of("own-2", "Work", "owner"), calendar_of(" ", "Nameless", "owner")},
      {calendar_of("own-1", "Again", "writer"), calendar_of("s-1", "Shared", "Writer", " YES "),
       calendar_of("s-2", "Read", "reader", "1"), calendar_of("s-3", "Admin", "admin")}};
  const AddEventCalendars calendars = add_event_calendars(list);
  EXPECT_EQ(calendars.choices, (std::vector<CalendarChoice>{{"own-1", ui_string(TextId{8, 24})},
                                                            {"own-2", "Work"},
                                                            {"s-1", "Shared"},
                                                            {"s-3", "Admin"}}));
  EXPECT_EQ(calendars.preselected, 2u);
  host::SessionCalendarList plain = list;
  plain.shared_calendars[1][8] = "0";
  EXPECT_EQ(add_event_calendars(plain).preselected, 0u);
  f.list(list.own_calendars, list.shared_calendars);
  f.open({day, std::nullopt});
  ASSERT_TRUE(f.opened);
  EXPECT_EQ(f.opened->calendars, calendars.choices);
  EXPECT_EQ(f.opened->draft.copy().calendar_id, "s-1");
  EXPECT_EQ(f.opened->draft.copy().calendar_name, "Shared");
  f.close_all();
}

}  // namespace
}  // namespace daxo_app_shared::shell::events
