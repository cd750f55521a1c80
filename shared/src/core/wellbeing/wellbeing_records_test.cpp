#include "core/wellbeing/wellbeing_records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/wellbeing/tests/python_json.hpp"

namespace daxo_app_shared::wellbeing {
namespace {

// Replaces the first `from` in `text` (the fixture must hold it).
std::string with(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

template <class T>
std::string error_of(const daxo::Result<T>& result) {
  return result.ok() ? "<ok>" : result.error().to_string();
}

const std::string kSettings =
    R"({"time_zone":"Europe/Berlin","week_start":1,"categories":null,"habit_order":null,)"
    R"("quiet_hours":{"start":"22:00","end":"07:00","enabled":true},"view":"list",)"
    R"("notification_privacy":"full","version":4})";

TEST(WellbeingSettings, ReadsBothFormsWithNullListsAndAnOptionalReminder) {
  auto plain = parse_settings_text(kSettings);
  ASSERT_TRUE(plain.ok()) << plain.error().to_string();
  EXPECT_TRUE(plain->categories.empty());
  EXPECT_TRUE(plain->habit_order.empty());
  EXPECT_FALSE(plain->reflection_reminder.has_value());
  EXPECT_EQ(plain->quiet_hours, (QuietHours{"22:00", "07:00", true}));
  EXPECT_EQ(*parse_settings_text(with(kSettings, R"("version")", R"("reflection_reminder":null,"version")")), *plain);

  auto reminder = parse_settings_text(with(
      kSettings, R"("version")", R"("reflection_reminder":{"uuid":"r","time":"21:30","weekdays":null,"enabled":true},"version")"));
  ASSERT_TRUE(reminder.ok()) << reminder.error().to_string();
  EXPECT_EQ(reminder->reflection_reminder, (Reminder{"r", "21:30", {}, true}));

  auto as_array = parse_settings_text(
      R"(["UTC",-2,[["c","Health","#fff"]],["h1"],["1","2",false],"v","p",["r","t",[7,1],false],9])");
  ASSERT_TRUE(as_array.ok()) << as_array.error().to_string();
  EXPECT_EQ(as_array->week_start, -2);  // read as it is
  EXPECT_EQ(as_array->categories, (std::vector<Category>{{"c", "Health", "#fff"}}));
  EXPECT_EQ(as_array->reflection_reminder->weekdays, (std::vector<std::int64_t>{7, 1}));
  auto from_tree = wellbeing_settings_from_json(*json::parse_json_value(kSettings));
  ASSERT_TRUE(from_tree.ok());
  EXPECT_EQ(*from_tree, *plain);

  Record record;
  record.kind = "settings";
  record.body = kSettings;
  EXPECT_TRUE(wellbeing_settings_from_record(record).has_value());
  record.deleted = true;
  EXPECT_FALSE(wellbeing_settings_from_record(record).has_value());
}

TEST(WellbeingSettings, EachBrokenRuleIsAnError) {
  struct Case {
    const char* name;
    std::string text;
    const char* error_part;
  };
  const Case cases[] = {
      {"no categories key", with(kSettings, R"("categories":null,)", ""), "missing field `categories`"},
      {"first missing in order", with(with(kSettings, R"("time_zone":"Europe/Berlin",)", ""), R"(,"version":4)", ""),
       "missing field `time_zone`"},
      {"week_start with a fraction", with(kSettings, R"("week_start":1)", R"("week_start":1.0)"), ""},
      {"week_start exponent", with(kSettings, R"("week_start":1)", R"("week_start":1e3)"), ""},
      {"version beyond 64 bits", with(kSettings, R"("version":4)", R"("version":9223372036854775808)"), ""},
      {"version a string", with(kSettings, R"("version":4)", R"("version":"4")"), "expected integer"},
      {"view twice", with(kSettings, R"("view":"list")", R"("view":"list","view":"grid")"), "duplicate field `view`"},
      {"quiet_hours null", with(kSettings, R"({"start":"22:00","end":"07:00","enabled":true})", "null"), ""},
      {"weekdays with a fraction",
       with(kSettings, R"("version")", R"("reflection_reminder":{"uuid":"r","time":"t","weekdays":[1,2.5],"enabled":true},"version")"),
       ""},
      {"category of two", with(kSettings, R"("categories":null)", R"("categories":[["c","Health"]])"),
       "missing field `colour`"},
      {"category element null", with(kSettings, R"("categories":null)", R"("categories":[null])"), ""},
      {"array of eight", R"(["UTC",1,null,null,["1","2",false],"v","p",null])", "missing field `version`"},
      {"array of ten", R"(["UTC",1,null,null,["1","2",false],"v","p",null,1,2])", "invalid length"},
      {"not a record", "\"settings\"", ""},
  };
  for (const Case& c : cases) {
    const std::string error = error_of(parse_settings_text(c.text));
    EXPECT_NE(error, "<ok>") << c.name;
    EXPECT_NE(error.find(c.error_part), std::string::npos) << c.name << ": " << error;
  }
  EXPECT_TRUE(parse_settings_text(with(kSettings, R"("view")", R"("extra":{"a":[1]},"view")")).ok());
}

const std::string kHabit =
    R"({"uuid":"h","title":"Walk","question":"Did you walk?","description":"","colour":"#EAF2FE",)"
    R"("icon":"","categories":null,"tags":null,"order":-5,"time_of_day":"anytime","start_date":"2026-01-05",)"
    R"("version":2,"created_at_ms":1,"updated_at_ms":2,"deleted":false})";

const std::string kPolicy =
    R"({"uuid":"p","habit_uuid":"h","effective_from":"2026-01-05","time_zone":"Europe/Berlin","state":"active",)"
    R"("answer":{"kind":"quantity","unit":"km","currency":"","minimum":"","maximum":"","step":"","labels":null},)"
    R"("schedule":{"mode":"quota","frequency":"","interval":0,"weekdays":null,"month_days":[],"ordinal_weekdays":[[1,3]],)"
    R"("year_month":0,"year_day":0,"period":"week","metric":"successful_days","week_start":1},)"
    R"("goal":{"comparator":"at_least","value":"5","maximum":"","expected":false},)"
    R"("checklist":null,"reminders":null,"end":{"kind":"none","date":"","value":""},"version":3})";

Record record_of(std::string kind, const std::string& body, bool deleted = false) {
  Record record;
  record.kind = std::move(kind);
  record.body = body;
  record.deleted = deleted;
  return record;
}

TEST(WellbeingHabitRecords, ReadDefaultsAndWriteBackInKeyOrder) {
  auto habit = parse_habit_json(record_of("habit", kHabit));
  ASSERT_TRUE(habit.has_value());
  EXPECT_EQ(habit->colour2, "");
  EXPECT_EQ(habit->order, -5);
  EXPECT_TRUE(habit->tags.empty());
  std::string written;
  json::write_json_value(written, habit_to_json(*habit));
  EXPECT_NE(written.find(R"("colour2":"","colour3":"")"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("tags":[])"), std::string::npos);
  EXPECT_EQ(testing::python_json(written, true), written);  // keys in ascending byte order
  EXPECT_EQ(parse_habit_json(record_of("habit", written)), habit);
  EXPECT_FALSE(parse_habit_json(record_of("habit", kHabit, true)).has_value());

  auto policy = parse_policy_json(record_of("policy", kPolicy));
  ASSERT_TRUE(policy.has_value());
  EXPECT_FALSE(policy->day_goal.has_value());
  EXPECT_FALSE(policy->interrupted_on_start);
  EXPECT_EQ(policy->schedule.ordinal_weekdays, (std::vector<OrdinalWeekday>{{1, 3}}));
  written.clear();
  json::write_json_value(written, policy_to_json(*policy));
  EXPECT_EQ(written.find("day_goal"), std::string::npos);
  EXPECT_EQ(written.find("interrupted_on_start"), std::string::npos);
  EXPECT_NE(written.find(R"("reminders":[])"), std::string::npos);
  EXPECT_EQ(testing::python_json(written, true), written);
  EXPECT_EQ(parse_policy_json(record_of("policy", written)), policy);

  Policy full = *policy;
  full.day_goal = Goal{"between", "1", "2", false};
  full.interrupted_on_start = true;
  full.checklist = {{"c1", "Stretch", true}};
  full.reminders = {{"r1", "07:30", {1, 2}, true}};
  written.clear();
  json::write_json_value(written, policy_to_json(full));
  EXPECT_NE(written.find(R"("interrupted_on_start":true)"), std::string::npos);
  EXPECT_NE(written.find(R"({"enabled":true,"time":"07:30","uuid":"r1","weekdays":[1,2]})"), std::string::npos);
  EXPECT_EQ(parse_policy_json(record_of("policy", written)), full);
  EXPECT_EQ(testing::python_json(written, true), written);
}

TEST(WellbeingHabitRecords, ANewPolicyStartsAsAYesNoDailyHabit) {
  const Policy start = policy_starting_values();
  std::string written;
  json::write_json_value(written, policy_to_json(start));
  EXPECT_NE(written.find(R"("answer":{"currency":"","kind":"boolean","labels":[],"maximum":"","minimum":"","step":"","unit":""})"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find(R"("goal":{"comparator":"boolean","expected":true,"maximum":"","value":""})"), std::string::npos);
  EXPECT_NE(written.find(R"("end":{"date":"","kind":"none","value":""})"), std::string::npos);
  EXPECT_NE(written.find(R"("frequency":"daily","interval":0,"metric":"","mode":"fixed")"), std::string::npos);
}

TEST(WellbeingHabitRecords, EachBrokenRuleFailsTheRead) {
  struct Case {
    const char* name;
    std::string body;
    bool habit;
    bool ok;
  };
  const std::string habit_array =
      R"(["h","Walk","q","","#000000","","","",null,null,0,"anytime","2026-01-05",1,0,0,false])";
  const std::string policy_array13 =
      R"(["p","h","2026-01-05","UTC","active",["boolean","","","","","",[]],)"
      R"(["fixed","daily",0,[],[],[],0,0,"","",0],["boolean","","",true],null,[],[],["none","",""],1])";
  const Case cases[] = {
      {"categories a string", with(kHabit, R"("categories":null)", R"("categories":"c")"), true, false},
      {"categories holding a number", with(kHabit, R"("categories":null)", R"("categories":["c",1])"), true, false},
      {"order 1.0", with(kHabit, R"("order":-5)", R"("order":1.0)"), true, false},
      {"order 1e3", with(kHabit, R"("order":-5)", R"("order":1e3)"), true, false},
      {"order 2^63", with(kHabit, R"("order":-5)", R"("order":9223372036854775808)"), true, false},
      {"title twice", with(kHabit, R"("title":"Walk")", R"("title":"Walk","title":"Run")"), true, false},
      {"unknown key", with(kHabit, R"("icon":"")", R"("shape":[{"x":null}],"icon":"")"), true, true},
      {"no icon", with(kHabit, R"("icon":"",)", ""), true, false},
      {"array of 17", habit_array, true, true},
      {"array of 16", with(habit_array, R"(,false])", "]"), true, false},
      {"array of 18", with(habit_array, R"(false])", "false,1]"), true, false},
      {"habit null", "null", true, false},
      {"day_goal null", with(kPolicy, R"("checklist")", R"("day_goal":null,"checklist")"), false, true},
      {"interrupted a string", with(kPolicy, R"("version":3)", R"("version":3,"interrupted_on_start":"yes")"), false,
       false},
      {"answer lacks labels", with(kPolicy, R"(,"labels":null)", ""), false, false},
      {"answer of six", with(kPolicy, R"({"kind":"quantity","unit":"km","currency":"","minimum":"","maximum":"","step":"","labels":null})",
                             R"(["quantity","km","","","",""])"),
       false, false},
      {"schedule interval text", with(kPolicy, R"("interval":0)", R"("interval":"0")"), false, false},
      {"goal expected null", with(kPolicy, R"("expected":false)", R"("expected":null)"), false, false},
      {"reminder element null", with(kPolicy, R"("reminders":null)", R"("reminders":[null])"), false, false},
      {"end missing", with(kPolicy, R"(,"end":{"kind":"none","date":"","value":""})", ""), false, false},
      {"answer minimum a number", with(kPolicy, R"("minimum":"")", R"("minimum":0)"), false, false},
      {"answer label null", with(kPolicy, R"("labels":null)", R"("labels":[null])"), false, false},
      {"schedule interval 1.0", with(kPolicy, R"("interval":0)", R"("interval":1.0)"), false, false},
      {"schedule as it stands", with(with(kPolicy, R"("interval":0)", R"("interval":-5)"), R"("weekdays":null)",
                                     R"("weekdays":[1,8])"),
       false, true},
      {"schedule lacks week_start", with(kPolicy, R"(,"week_start":1)", ""), false, false},
      {"goal with another key", with(kPolicy, R"("expected":false)", R"("expected":false,"note":1)"), false, true},
      {"goal expected text", with(kPolicy, R"("expected":false)", R"("expected":"true")"), false, false},
      {"policy array of 13", policy_array13, false, true},
      {"policy array of 14", with(policy_array13, R"(,1])", R"(,1,true])"), false, true},
      {"policy array of 12", with(policy_array13, R"(,1])", "]"), false, false},
  };
  for (const Case& c : cases) {
    const bool read = c.habit ? parse_habit_json(record_of("habit", c.body)).has_value()
                              : parse_policy_json(record_of("policy", c.body)).has_value();
    EXPECT_EQ(read, c.ok) << c.name;
  }
}

const std::string kAffirmations =
    R"({"texts":[{"uuid":"t1","text":"I am calm","enabled":true},["t2","I am kind",false]],"enabled":true,)"
    R"("time_zone":"Europe/Paris","rotation":"shuffle","seed":"s-1","start_date":"2026-01-01",)"
    R"("reminders":[{"uuid":"r1","time":"08:00","weekdays":[1,2,3],"enabled":true}],"version":-1})";

TEST(WellbeingAffirmations, ReadsBothFormsAndWritesBackWhatItRead) {
  Record record = record_of("affirmations", kAffirmations);
  auto config = parse_affirmation_config_json(record);
  ASSERT_TRUE(config.ok()) << config.error().to_string();
  EXPECT_EQ(config->texts, (std::vector<AffirmationText>{{"t1", "I am calm", true}, {"t2", "I am kind", false}}));
  EXPECT_EQ(config->version, -1);
  std::string written;
  json::write_json_value(written, affirmation_config_to_json(*config));
  EXPECT_EQ(testing::python_json(written, true), written);
  EXPECT_EQ(*parse_affirmation_config_text(written), *config);
  auto as_array = parse_affirmation_config_text(
      R"([null,false,"UTC","sequential","","2026-01-01",null,3])");
  ASSERT_TRUE(as_array.ok());
  EXPECT_TRUE(as_array->texts.empty());
  EXPECT_TRUE(as_array->reminders.empty());
  record.deleted = true;
  EXPECT_FALSE(parse_affirmation_config_json(record).ok());
  EXPECT_EQ(parse_affirmation_texts_json(json::JsonValue())->size(), 0u);

  struct Case {
    const char* name;
    std::string text;
    const char* error_part;
  };
  const Case cases[] = {
      {"no seed", with(kAffirmations, R"("seed":"s-1",)", ""), "missing field `seed`"},
      {"version 3.0", with(kAffirmations, R"("version":-1)", R"("version":3.0)"), ""},
      {"array of seven", R"([null,false,"UTC","sequential","","2026-01-01",null])", "missing field `version`"},
      {"array of nine", R"([null,false,"UTC","sequential","","2026-01-01",null,3,1])", "invalid length"},
      {"text without enabled", with(kAffirmations, R"(["t2","I am kind",false])", R"({"uuid":"t2","text":"x"})"),
       "missing field `enabled`"},
      {"enabled a string", with(kAffirmations, R"("enabled":true,"time_zone")", R"("enabled":"yes","time_zone")"),
       "expected boolean"},
      {"rotation twice", with(kAffirmations, R"("rotation":"shuffle")", R"("rotation":"shuffle","rotation":"x")"),
       "duplicate field `rotation`"},
      {"a string", "\"config\"", ""},
  };
  for (const Case& c : cases) {
    auto read = parse_affirmation_config_text(c.text);
    ASSERT_FALSE(read.ok()) << c.name;
    EXPECT_NE(read.error().to_string().find(c.error_part), std::string::npos) << c.name << ": " << read.error().to_string();
  }
  EXPECT_TRUE(parse_affirmation_config_text(with(kAffirmations, R"("seed")", R"("other":[1],"seed")")).ok());
}

const std::string kEntry =
    R"({"uuid":"e","habit_uuid":"h","kind":"day","date":"2026-01-05","value":"2","checked":null,)"
    R"("status":"done","reporting_complete":true,"note":"","occurred_at_ms":1,"session_uuid":"","source":"app",)"
    R"("version":-1,"created_at_ms":1,"updated_at_ms":2,"deleted":false})";

TEST(WellbeingEntries, ReadAndWriteInFieldOrder) {
  auto entry = parse_entry_json(record_of("entry", kEntry));
  ASSERT_TRUE(entry.ok()) << entry.error().to_string();
  EXPECT_FALSE(entry->boolean.has_value());
  EXPECT_TRUE(entry->checked.empty());
  EXPECT_EQ(entry->version, -1);
  const std::string written = write_entry_json(*entry);
  EXPECT_EQ(written, with(kEntry, R"("checked":null)", R"("checked":[])"));
  EXPECT_EQ(testing::python_json(written), written);
  Entry with_answer = *entry;
  with_answer.boolean = false;
  with_answer.checked = {"a", "b"};
  EXPECT_EQ(*parse_entry_text(write_entry_json(with_answer)), with_answer);
  EXPECT_FALSE(parse_entry_json(record_of("entry", kEntry, true)).ok());

  const std::string array17 = R"(["e","h","day","2026-01-05","2",null,null,"s",true,"",1,"","",1,1,2,false])";
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"boolean null", with(kEntry, R"("checked")", R"("boolean":null,"checked")"), true},
      {"boolean 1", with(kEntry, R"("checked")", R"("boolean":1,"checked")"), false},
      {"checked holding a number", with(kEntry, R"("checked":null)", R"("checked":["a",1])"), false},
      {"version 2.0", with(kEntry, R"("version":-1)", R"("version":2.0)"), false},
      {"Uuid with a capital", with(kEntry, R"("uuid":"e")", R"("Uuid":"e")"), false},
      {"an extra key", with(kEntry, R"("note":"")", R"("note":"","mood":{"x":1})"), true},
      {"array of 17", array17, true},
      {"array of 16", with(array17, R"(,false])", "]"), false},
      {"array of 18", with(array17, R"(false])", "false,1]"), false},
      {"a number", "1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_entry_text(c.text).ok(), c.ok) << c.name;
}

std::string python_uuid5(const std::string& name) {
  return testing::run_python(
      "import uuid,sys; print(uuid.uuid5(uuid.NAMESPACE_URL, open(sys.argv[1],encoding=\"utf-8\").read()), end=\"\")",
      name);
}

TEST(WellbeingEntries, StableUuidsAgreeWithPythonsVersion5) {
  struct Parts {
    const char* account;
    const char* kind;
    const char* habit;
    const char* date;
  };
  const Parts cases[] = {
      {"0189abcd-ef01-7abc-8def-0123456789ab", "day", "11111111-2222-4333-8444-555555555555", "2026-01-05"},
      {"0189ABCD-EF01-7ABC-8DEF-0123456789AB", "day", "11111111-2222-4333-8444-555555555555", "2026-01-05"},
      {"", "period", "", ""},
      {"a/b", "day\"quote", "caf\xc3\xa9 \xe2\x9c\x93", "2026-13-45 "},
  };
  std::vector<std::string> seen;
  for (const Parts& p : cases) {
    const std::string name = std::string("tovra/wellbeing/") + p.account + "/" + p.kind + "/" + p.habit + "/" + p.date;
    const std::string ours = wellbeing_stable_uuid(p.account, p.kind, p.habit, p.date);
    EXPECT_EQ(ours, python_uuid5(name)) << name;
    EXPECT_EQ(ours[14], '5');
    EXPECT_EQ(ours, wellbeing_stable_uuid(p.account, p.kind, p.habit, p.date));
    seen.push_back(ours);
  }
  EXPECT_NE(seen[0], seen[1]);  // the case of the account text counts
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
