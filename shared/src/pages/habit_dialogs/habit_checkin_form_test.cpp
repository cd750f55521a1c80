/*
 * Checks which entry each key opens, when no form opens, and how values, dates and string arrays
 * come out. The tests build a context in memory with `context_of`, put serialized entries into its
 * records with `add`, and call the form functions directly. Stored entries thus go through the
 * same JSON reading as loaded ones. The day uuid is compared with one computed by Python, so the
 * expected value does not come from the code under test.
 */
#include "pages/habit_dialogs/habit_checkin_form.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/ids/uuid.hpp"
#include "core/wellbeing/tests/python_json.hpp"

namespace daxo_app_shared::habit_dialogs {
namespace {

namespace wb = wellbeing;

constexpr const char* kAccount = "6f1c2d3e-4a5b-4c6d-8e7f-901234567890";
constexpr const char* kHabit = "0b8e7c51-2d33-4f7e-9a61-5c4d3b2a1908";

// Wraps an entry as the record a load would hold, with the entry itself as JSON in `body`. The
// form code reads only that body, so a test can make an entry unreadable by overwriting it.
wb::Record entry_record(const wb::Entry& entry) {
  wb::Record record;
  record.kind = "entry";
  record.uuid = entry.uuid;
  record.version = 3;
  record.revision = std::string(64, 'a');
  record.parent_uuid = kHabit;
  record.date = entry.date;
  record.body = wb::write_entry_json(entry);
  return record;
}

// An entry with version 3, which tells it apart from a fresh one, whose version is 0.
wb::Entry stored(std::string uuid, std::string kind, std::string date, std::string value = {}) {
  wb::Entry e;
  e.uuid = std::move(uuid);
  e.habit_uuid = kHabit;
  e.kind = std::move(kind);
  e.date = std::move(date);
  e.value = std::move(value);
  e.source = "manual";
  e.version = 3;
  return e;
}

// A context dated 2025-03-05. The optional period starts two days earlier, on 2025-03-03, so a
// mix-up of the two dates shows. The period gets a copy of the policy, so a test can later change
// one state without the other.
CheckinContext context_of(std::string answer_kind, std::string state = "active", bool with_period = false) {
  CheckinContext c;
  c.account_uuid = kAccount;
  c.habit.uuid = kHabit;
  c.habit.title = "Walk";
  c.habit_revision = std::string(64, 'b');
  c.habit_version = 4;
  c.policy.uuid = "5d0e0d52-8a0e-4b6a-a1d2-0e5f6a7b8c9d";
  c.policy.habit_uuid = kHabit;
  c.policy.state = std::move(state);
  c.policy.time_zone = "Europe/Berlin";
  c.policy.answer.kind = std::move(answer_kind);
  c.date = "2025-03-05";
  if (with_period) c.period = wb::EntryPeriod{"2025-03-03", "2025-03-10", c.policy};
  return c;
}

// Files the record under the entry's uuid, the key the form looks it up by. A second entry with
// the same uuid replaces the first.
void add(CheckinContext& c, const wb::Entry& e) { c.records[e.uuid] = entry_record(e); }

// The stable uuid another device derives: version 5 in the URL namespace.
TEST(CheckinForm, DayEntriesTakeTheUuidEveryDeviceDerives) {
  const std::string python = wb::testing::run_python(
      "import uuid,sys; print(uuid.uuid5(uuid.NAMESPACE_URL, open(sys.argv[1]).read()), end=\"\")",
      std::string("tovra/wellbeing/") + kAccount + "/day/" + kHabit + "/2025-03-05");
  // The marker means Python could not be run; stopping here keeps it from being compared as a
  // uuid.
  ASSERT_NE(python, "<no python>");

  auto fresh = checkin_form_from_entry(context_of("boolean"), "day");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->entry.uuid, python);
  EXPECT_EQ(fresh->entry.kind, "day");
  EXPECT_EQ(fresh->entry.date, "2025-03-05");
  EXPECT_EQ(fresh->entry.habit_uuid, kHabit);
  EXPECT_EQ(fresh->entry.source, "manual");
  EXPECT_EQ(fresh->entry.version, 0);
  EXPECT_FALSE(fresh->flag);

  // A stored day entry is the one edited; one that no longer reads gives a
  // fresh entry under the same uuid.
  CheckinContext c = context_of("rating");
  wb::Entry day = stored(python, "day", "2025-03-05", "4");
  day.note = "good";
  add(c, day);
  auto kept = checkin_form_from_entry(c, "day");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->entry, day);
  EXPECT_EQ(kept->value_text, "4");
  // Valid JSON that is not an entry: the lookup finds the record but reading it fails, so the note
  // and version of the stored entry must not come through.
  c.records[python].body = "{\"uuid\":1}";
  auto unreadable = checkin_form_from_entry(c, "day");
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(unreadable->entry.uuid, python);
  EXPECT_TRUE(unreadable->entry.note.empty());
  EXPECT_EQ(unreadable->entry.version, 0);
}

// Each row is one key against one context. The paused rows come in pairs: a day entry that is not
// stored stays shut, the stored one opens. A day entry named by its uuid opens nothing although
// its record is there, since a uuid key stands for observations only.
TEST(CheckinForm, WhichKeysOpenAForm) {
  const std::string observation_uuid = "9a9b9c9d-0000-4000-8000-000000000001";
  const std::string day_entry_uuid = wb::wellbeing_stable_uuid(kAccount, "day", kHabit, "2025-03-05");
  // Takes the context by value and returns it filled, so each row owns its records.
  const auto with_entries = [&](CheckinContext c) {
    add(c, stored(observation_uuid, "observation", "2025-03-05", "12"));
    add(c, stored(day_entry_uuid, "day", "2025-03-05"));
    return c;
  };
  const struct {
    const char* name;
    CheckinContext context;
    std::string key;
    bool opens;
  } cases[] = {
      {"new on rating", context_of("rating"), "new", false},
      {"new on boolean", context_of("boolean"), "new", false},
      {"new on quantity", context_of("quantity"), "new", true},
      {"new on duration", context_of("duration"), "new", true},
      {"period without period", context_of("boolean"), "period", false},
      {"period with period", context_of("boolean", "active", true), "period", true},
      {"paused new", context_of("quantity", "paused"), "new", false},
      {"paused unstored day", context_of("boolean", "paused"), "day", false},
      {"paused stored day", with_entries(context_of("quantity", "paused")), "day", true},
      {"archived stored observation", with_entries(context_of("quantity", "archived")), observation_uuid, true},
      {"stored observation", with_entries(context_of("quantity")), observation_uuid, true},
      {"day entry by its uuid", with_entries(context_of("quantity")), day_entry_uuid, false},
      {"unknown uuid", with_entries(context_of("quantity")), "9a9b9c9d-0000-4000-8000-000000000099", false},
  };
  // The row name is printed on failure, as the loop gives all rows the same source line.
  for (const auto& c : cases) EXPECT_EQ(checkin_form_from_entry(c.context, c.key).has_value(), c.opens) << c.name;
}

// Two new observations on the same date must get different uuids, unlike day and period entries,
// whose uuid follows from the date.
TEST(CheckinForm, NewAndPeriodEntries) {
  auto first = checkin_form_from_entry(context_of("duration"), "new");
  auto second = checkin_form_from_entry(context_of("duration"), "new");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->entry.kind, "observation");
  EXPECT_EQ(first->entry.date, "2025-03-05");
  EXPECT_NE(first->entry.uuid, second->entry.uuid);
  auto parsed = ids::parse_uuid_text(first->entry.uuid);
  ASSERT_TRUE(parsed);
  // The version is the high half of byte 6: a byte of 0x4a shifted right by 4 gives 4.
  EXPECT_EQ((*parsed)[6] >> 4, 4) << "a random (version 4) uuid";

  // The period entry is dated at the period's start, and it is the period's
  // policy that decides whether a new one may open.
  CheckinContext c = context_of("boolean", "paused", true);
  c.period->policy.state = "active";
  auto period = checkin_form_from_entry(c, "period");
  ASSERT_TRUE(period);
  EXPECT_EQ(period->entry.date, "2025-03-03");
  EXPECT_EQ(period->entry.uuid, wb::wellbeing_stable_uuid(kAccount, "period", kHabit, "2025-03-03"));
  // The day policy was paused all along, so this change to the period's policy alone closes the
  // form.
  c.period->policy.state = "paused";
  EXPECT_FALSE(checkin_form_from_entry(c, "period"));
}

// Milliseconds become seconds without trailing zeros: "1250" gives "1.25" and "90000" gives "90".
// An empty value skips the conversion and still opens a form, while a fraction of a millisecond or
// a negative value opens none.
TEST(CheckinForm, DurationValuesShowInSeconds) {
  const std::pair<std::string, std::string> cases[] = {
      {"90000", "90"}, {"1500", "1.5"}, {"1250", "1.25"}, {"", ""}, {"1500.5", "no form"}, {"-1000", "no form"}};
  for (const auto& [ms, shown] : cases) {
    CheckinContext c = context_of("duration");
    add(c, stored("9a9b9c9d-0000-4000-8000-000000000001", "observation", "2025-03-05", ms));
    auto form = checkin_form_from_entry(c, "9a9b9c9d-0000-4000-8000-000000000001");
    // "no form" stands in for a missing form, so both outcomes compare as text.
    EXPECT_EQ(form ? form->value_text : "no form", shown) << ms;
    if (form) {
      EXPECT_EQ(form->entry.value, ms) << "the entry keeps its stored milliseconds";
    }
  }
  // Another answer kind shows the value as stored.
  CheckinContext q = context_of("quantity");
  add(q, stored("9a9b9c9d-0000-4000-8000-000000000001", "observation", "2025-03-05", "1500.5"));
  EXPECT_EQ(checkin_form_from_entry(q, "9a9b9c9d-0000-4000-8000-000000000001")->value_text, "1500.5");
}

// Changes a record, the period's policy and the habit in the copy, then checks that the source
// kept its own. The equality checks come first, since they hold only before the changes.
TEST(CheckinForm, CloneIsIndependent) {
  CheckinContext c = context_of("quantity", "active", true);
  add(c, stored("9a9b9c9d-0000-4000-8000-000000000001", "observation", "2025-03-05", "3"));
  CheckinContext copy = checkin_draft_clone(c);
  EXPECT_EQ(copy.records, c.records);
  EXPECT_EQ(copy.period->policy, c.period->policy);
  copy.records.begin()->second.body = "{}";
  copy.period->policy.state = "paused";
  copy.habit.title = "Run";
  EXPECT_NE(c.records.begin()->second.body, "{}");
  EXPECT_EQ(c.period->policy.state, "active");
  EXPECT_EQ(c.habit.title, "Walk");
}

// The expected labels are English, so they hold only while that is the language in force.
// "2024-02-30" has the right shape but names no real day, and comes back unchanged like the other
// texts that are not dates.
TEST(CheckinForm, DateLabel) {
  EXPECT_EQ(checkin_date_label("2025-03-03"), "Mon, 3 Mar 2025");
  EXPECT_EQ(checkin_date_label("2024-12-31"), "Tue, 31 Dec 2024");
  for (const char* text : {"2024-2-5", "2024-02-30", "yesterday", ""}) EXPECT_EQ(checkin_date_label(text), text);
}

// The order given is kept, not sorted: "b" stays before "a".
TEST(CheckinForm, StringArraysPutAllOrNothing) {
  json::JsonValue object = json::JsonValue::object();
  ASSERT_TRUE(json_map_put_str_array(object, "habit_uuids", {"b", "a", "ü"}));
  ASSERT_TRUE(json_map_put_str_array(object, "tags", {}));
  std::string text;
  json::write_json_value(text, object);
  EXPECT_EQ(text, "{\"habit_uuids\":[\"b\",\"a\",\"ü\"],\"tags\":[]}");
  // The byte 0xff never occurs in UTF-8. It follows a good text, so the failure comes after the
  // array has begun to fill, and "labels" must still be absent.
  EXPECT_FALSE(json_map_put_str_array(object, "labels", {"ok", std::string("\xff")}));
  EXPECT_FALSE(object.contains("labels"));
}

}  // namespace
}  // namespace daxo_app_shared::habit_dialogs
