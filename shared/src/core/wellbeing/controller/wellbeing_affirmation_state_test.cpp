/*
 * Drives the applier with replies built in memory and checks both outcomes: an accepted reply
 * replaces the automation and its selection and extends the text keys, and a refused one leaves
 * the fields equal to a copy taken beforehand. The builders chain, from a configuration to its
 * record, then to a selection matching it and to a reply around the records, so their defaults fit
 * together and a case can spoil a single thing. One test compares the record id with Python's own
 * uuid module.
 */
#include "core/wellbeing/controller/wellbeing_affirmation_state.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/json/strict_json.hpp"
#include "core/wellbeing/tests/python_json.hpp"
#include "core/wellbeing/wellbeing_records.hpp"

namespace daxo_app_shared::wellbeing {
namespace {

constexpr const char* kAccount = "cccccccc-0000-4000-8000-000000000001";
constexpr const char* kTextA = "11111111-0000-4000-8000-00000000000a";
constexpr const char* kTextB = "11111111-0000-4000-8000-00000000000b";
constexpr const char* kTextC = "11111111-0000-4000-8000-00000000000c";
constexpr const char* kReminder = "22222222-0000-4000-8000-000000000001";
// Berlin is on summer time then, two hours ahead of UTC, so its local time is 01:40 on 15 May; the
// tests use this to tell the two dates apart.
constexpr std::int64_t k20240514_2340 = 1715730000000;  // 2024-05-14 23:40 UTC

// The reminder comes without weekdays, so an applied configuration shows whether they were
// completed.
AffirmationConfig config_of(std::vector<const char*> texts, std::int64_t version = 3,
                            const char* zone = "Europe/Berlin") {
  AffirmationConfig c;
  c.enabled = true;
  c.time_zone = zone;
  c.rotation = "sequential";
  c.start_date = "2024-05-01";
  for (const char* t : texts) c.texts.push_back({t, std::string("text ") + t, true});
  c.reminders = {{kReminder, "08:00", {}, true}};
  c.version = version;
  return c;
}

// Identifier, version and revision are derived from the account and the configuration, so envelope
// and body agree until a case changes one of them. Version 0 gets an empty revision and any other
// a filled one, because the applier refuses the opposite pairings.
Record automation_record(const AffirmationConfig& c) {
  std::string body;
  json::write_json_value(body, affirmation_config_to_json(c));
  return Record{"affirmations",
                affirmations_record_uuid(kAccount),
                c.version,
                c.version == 0 ? "" : std::string(64, 'c'),
                false,
                "",
                "",
                body};
}

// The id is built from the reminder and the date, so two dates give two different records. The
// body uses the positional array form; 1715752800000 is 06:00 UTC on 15 May 2024, 08:00 in Berlin,
// which is the reminder's time.
Record selection_for(const AffirmationConfig& c, const char* text_uuid, const char* date = "2024-05-15") {
  const std::string id = wellbeing_stable_uuid(kAccount, "affirmation_selection", kReminder, date);
  std::string body = std::string("[\"") + text_uuid + "\",\"text " + text_uuid + "\",\"" + date + "\",\"" +
                     kReminder + "\",1715752800000," + std::to_string(c.version) + "]";
  return Record{"affirmation_selection", id, 0, "", false, "", date, body};
}

WellbeingResponse reply_of(std::vector<Record> records, std::int64_t now = k20240514_2340) {
  WellbeingResponse r;
  r.generation = "g";
  r.server_now_ms = now;
  r.records = std::move(records);
  return r;
}

TEST(WellbeingAffirmationState, AutomationIdIsTheVersionFiveUuidWithTwoEmptyParts) {
  // The script opens its argument as a file, so the second text is the content that gets hashed.
  // It ends in two slashes because the last two parts of the id are empty.
  const std::string python = testing::run_python(
      "import uuid,sys; print(uuid.uuid5(uuid.NAMESPACE_URL, open(sys.argv[1]).read()), end=\"\")",
      std::string("tovra/wellbeing/") + kAccount + "/affirmations//");
  if (python == "<no python>") GTEST_SKIP() << "python3 missing";
  EXPECT_EQ(affirmations_record_uuid(kAccount), python);
}

TEST(WellbeingAffirmationState, AppliesTheAutomationWithItsSelectionAndTextKeys) {
  AffirmationFields fields;
  fields.affirmations_stale = true;
  const AffirmationConfig first = config_of({kTextA, kTextB});
  // An empty result means the reply was applied, hence the negated assertion.
  ASSERT_FALSE(apply_affirmation_automation(
      fields, kAccount, "g", reply_of({automation_record(first), selection_for(first, kTextA)})));
  ASSERT_TRUE(fields.affirmation_state);
  const AffirmationState& state = *fields.affirmation_state;
  EXPECT_EQ(state.today, "2024-05-15");  // Berlin is past midnight already
  EXPECT_EQ(state.config.reminders[0].weekdays, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(state.text_index, std::optional<std::size_t>(0));
  EXPECT_EQ(state.reminder_index, std::optional<std::size_t>(0));
  EXPECT_EQ(state.version, 3);
  ASSERT_TRUE(fields.selection);
  EXPECT_EQ(fields.selection->text_uuid, kTextA);
  EXPECT_FALSE(fields.affirmations_stale);
  EXPECT_EQ(fields.affirmation_text_keys,
            (std::map<std::string, std::uint64_t, std::less<>>{{kTextA, 0x400000000000000AULL},
                                                               {kTextB, 0x400000000000000BULL}}));

  // A later automation: C gets the next key, A keeps its own, no selection.
  const AffirmationConfig second = config_of({kTextB, kTextC}, 4, "UTC");
  // In UTC the same server time still falls on 14 May, so the zone of the new configuration
  // decides `today`.
  ASSERT_FALSE(apply_affirmation_automation(fields, kAccount, "g", reply_of({automation_record(second)})));
  EXPECT_EQ(fields.affirmation_state->today, "2024-05-14");
  EXPECT_FALSE(fields.selection);
  EXPECT_EQ(fields.affirmation_text_keys.at(kTextC), 0x400000000000000CULL);
  EXPECT_EQ(fields.affirmation_text_keys.at(kTextA), 0x400000000000000AULL);

  // Version 0 without a revision is a fresh (disabled, empty) automation.
  AffirmationFields fresh;
  AffirmationConfig empty = config_of({}, 0);
  empty.enabled = false;
  ASSERT_FALSE(apply_affirmation_automation(fresh, kAccount, "g", reply_of({automation_record(empty)})));
  EXPECT_FALSE(fresh.affirmation_state->text_index);
}

TEST(WellbeingAffirmationState, RefusedAutomationsChangeNothing) {
  const AffirmationConfig c = config_of({kTextA});
  using Change = std::function<void(WellbeingResponse&)>;
  // Each change spoils a reply that would otherwise be applied. The server time at the 64-bit
  // maximum has no date to convert to, and the selection built from version 2 disagrees with the
  // automation's version 3.
  const std::pair<const char*, Change> cases[] = {
      {"another generation", [](WellbeingResponse& r) { r.generation = "h"; }},
      {"no automation", [](WellbeingResponse& r) { r.records.clear(); }},
      {"two automations", [](WellbeingResponse& r) { r.records.push_back(r.records[0]); }},
      {"foreign id", [](WellbeingResponse& r) { r.records[0].uuid = affirmations_record_uuid(kTextA); }},
      {"deleted", [](WellbeingResponse& r) { r.records[0].deleted = true; }},
      {"dated", [](WellbeingResponse& r) { r.records[0].date = "2024-05-01"; }},
      {"version 0 with a revision", [](WellbeingResponse& r) { r.records[0].version = 0; }},
      {"version 3 without a revision", [](WellbeingResponse& r) { r.records[0].revision.clear(); }},
      {"record and body versions differ", [](WellbeingResponse& r) { r.records[0].version = 4; }},
      {"invalid config",
       [](WellbeingResponse& r) {
         AffirmationConfig bad = config_of({kTextA});
         bad.rotation = "random";
         r.records[0] = automation_record(bad);
       }},
      {"two selections",
       [c](WellbeingResponse& r) {
         r.records.push_back(selection_for(c, kTextA));
         r.records.push_back(selection_for(c, kTextA, "2024-05-16"));
       }},
      {"selection of another version",
       [](WellbeingResponse& r) { r.records.push_back(selection_for(config_of({kTextA}, 2), kTextA)); }},
      {"server time outside the dates", [](WellbeingResponse& r) { r.server_now_ms = INT64_MAX; }},
  };
  for (const auto& [name, change] : cases) {
    AffirmationFields fields;
    fields.affirmations_stale = true;
    // A key and a raised stale mark are in place beforehand, so adding a text key or lowering the
    // mark would show up in the comparison.
    fields.affirmation_text_keys[kTextC] = 7;
    const AffirmationFields before = fields;
    WellbeingResponse r = reply_of({automation_record(c)});
    change(r);
    EXPECT_EQ(apply_affirmation_automation(fields, kAccount, "g", r), std::optional<std::string>("219910"))
        << name;
    EXPECT_EQ(fields, before) << name;
  }
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
