/*
 * Tests the text checks, the configuration rules and the reading of selections from records. The
 * rule tests share one pattern: a builder returns a good value, a table entry changes one aspect
 * of a new copy, and the result is compared with what the entry expects. The good value itself is
 * asserted to pass first, since otherwise a refusal would prove nothing about the change. For
 * selections there are two tables, one applied before the record is built and one applied to the
 * finished record.
 */
#include "core/wellbeing/wellbeing_affirmation.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/ids/uuid.hpp"

namespace daxo_app_shared::wellbeing {
namespace {

// A configuration that passes, with its four UUIDs in four spellings: plain, upper case in braces,
// as a URN, and without hyphens. Only the first text and the first reminder are enabled, so a case
// that switches off entry 0 leaves the automation without an enabled one.
AffirmationConfig valid_config() {
  AffirmationConfig c;
  c.enabled = true;
  c.time_zone = "Europe/Paris";
  c.rotation = "sequential";
  c.seed = "seed";
  c.start_date = "2026-01-01";
  c.texts = {{"0189abcd-ef01-7abc-8def-0123456789ab", "I am calm", true},
             {"{0189ABCD-EF01-7ABC-8DEF-0123456789AC}", "I am kind", false}};
  c.reminders = {{"urn:uuid:0189abcd-ef01-7abc-8def-0123456789ad", "08:00", {1, 7}, true},
                 {"0189abcdef017abc8def0123456789ae", "23:59", {}, false}};
  return c;
}

TEST(WellbeingAffirmation, TextTests) {
  for (const char* t : {"00:00", "23:59", "09:05"}) EXPECT_TRUE(is_canonical_hh_mm(t)) << t;
  for (const char* t : {"24:00", "9:05", "09:60", "09:5", "09-05", " 09:05", "09:05 "}) EXPECT_FALSE(is_canonical_hh_mm(t)) << t;
  EXPECT_TRUE(is_valid_affirmation_seed(""));
  std::string seed;
  // Twice as many bytes as the limit allows scalar values, so a count of bytes would refuse this
  // seed. One more letter makes 129 and is refused.
  for (int i = 0; i < 128; ++i) seed += "\xc3\xa9";  // 128 scalar values, 256 bytes
  EXPECT_TRUE(is_valid_affirmation_seed(seed));
  EXPECT_FALSE(is_valid_affirmation_seed(seed + "e"));
  // The explicit length keeps the NUL in the string; built from the literal alone it would end
  // after "a".
  EXPECT_FALSE(is_valid_affirmation_seed(std::string("a\0b", 3)));
  EXPECT_TRUE(weekday_list_contains(7, {1, 7}));
  EXPECT_FALSE(weekday_list_contains(2, {1, 7}));
}

// The table has cases on both sides of a limit, such as 100 and 101 texts. Several changes are
// made to texts[1], which is disabled, and are still refused, so the rules do not depend on the
// enabled flag.
TEST(WellbeingAffirmation, EachRuleInItsOrder) {
  EXPECT_FALSE(affirmation_config_invalid(valid_config()));
  using Change = std::function<void(AffirmationConfig&)>;
  struct Case {
    const char* name;
    Change change;
    bool invalid;
  };
  std::string long_text;
  // Each character takes three bytes, so the text has 6000 bytes but just the permitted 2000
  // scalar values.
  for (int i = 0; i < 2000; ++i) long_text += "\xe2\x9c\x93";
  const Case cases[] = {
      {"101 texts", [](AffirmationConfig& c) {
         // Fresh UUIDs and enabled entries leave the count as the only rule broken.
         c.texts.clear();
         for (int i = 0; i < 101; ++i) c.texts.push_back({ids::uuid_text(*ids::new_uuid_v4()), "t", true});
       }, true},
      {"100 texts", [](AffirmationConfig& c) {
         c.texts.clear();
         for (int i = 0; i < 100; ++i) c.texts.push_back({ids::uuid_text(*ids::new_uuid_v4()), "t", true});
       }, false},
      {"9 reminders", [](AffirmationConfig& c) {
         // As with the texts, each reminder is valid by itself and only the ninth is too many.
         c.reminders.clear();
         for (int i = 0; i < 9; ++i) c.reminders.push_back({ids::uuid_text(*ids::new_uuid_v4()), "08:00", {1}, true});
       }, true},
      {"start date", [](AffirmationConfig& c) { c.start_date = "2026-1-01"; }, true},
      {"zone Local", [](AffirmationConfig& c) { c.time_zone = "Local"; }, true},
      {"zone in other case", [](AffirmationConfig& c) { c.time_zone = "europe/paris"; }, true},
      {"zone with a blank", [](AffirmationConfig& c) { c.time_zone = " UTC"; }, true},
      {"rotation", [](AffirmationConfig& c) { c.rotation = "Shuffle"; }, true},
      {"seed with NUL", [](AffirmationConfig& c) { c.seed = std::string("a\0", 2); }, true},
      {"nil text uuid", [](AffirmationConfig& c) { c.texts[0].uuid = "00000000-0000-0000-0000-000000000000"; }, true},
      {"text uuid not a uuid", [](AffirmationConfig& c) { c.texts[0].uuid = "t1"; }, true},
      {"text uuid repeated", [](AffirmationConfig& c) { c.texts[1].uuid = c.texts[0].uuid; }, true},
      {"text uuid repeated in another spelling", [](AffirmationConfig& c) {
         // The UUID of texts[0] in upper case: equal as a UUID but different in bytes, so it is
         // not taken as a repeat.
         c.texts[1].uuid = "0189ABCD-EF01-7ABC-8DEF-0123456789AB";
       }, false},
      {"blank text", [](AffirmationConfig& c) { c.texts[1].text = " \xe2\x80\x83\t"; }, true},  // em space
      {"text with NUL", [](AffirmationConfig& c) { c.texts[1].text = std::string("a\0", 2); }, true},
      {"text of 2000 scalars", [&](AffirmationConfig& c) { c.texts[1].text = long_text; }, false},
      {"text of 2001 scalars", [&](AffirmationConfig& c) { c.texts[1].text = long_text + "x"; }, true},
      {"reminder uuid as a text's", [](AffirmationConfig& c) { c.reminders[0].uuid = c.texts[0].uuid; }, false},
      {"reminder uuid repeated", [](AffirmationConfig& c) { c.reminders[1].uuid = c.reminders[0].uuid; }, true},
      {"reminder time", [](AffirmationConfig& c) { c.reminders[0].time = "8:00"; }, true},
      {"weekday twice", [](AffirmationConfig& c) { c.reminders[0].weekdays = {1, 1}; }, true},
      {"weekday 0", [](AffirmationConfig& c) { c.reminders[0].weekdays = {0}; }, true},
      {"weekday 8", [](AffirmationConfig& c) { c.reminders[0].weekdays = {8}; }, true},
      {"enabled with no enabled text", [](AffirmationConfig& c) { c.texts[0].enabled = false; }, true},
      {"enabled with no enabled reminder", [](AffirmationConfig& c) { c.reminders[0].enabled = false; }, true},
      {"disabled with neither", [](AffirmationConfig& c) {
         // The same two switches that are refused singly in the cases above pass together once the
         // automation itself is off.
         c.enabled = false;
         c.texts[0].enabled = false;
         c.reminders[0].enabled = false;
       }, false},
      {"an enabled reminder without weekdays", [](AffirmationConfig& c) { c.reminders[0].weekdays.clear(); }, false},
  };
  for (const Case& c : cases) {
    // A new configuration for each case keeps one change from reaching the next.
    AffirmationConfig config = valid_config();
    c.change(config);
    EXPECT_EQ(affirmation_config_invalid(config), c.invalid) << c.name;
  }
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing

namespace daxo_app_shared::wellbeing {
namespace {

constexpr const char* kOwner = "eeeeeeee-0000-4000-8000-000000000001";

struct SelectionFixture {
  AffirmationConfig config;
  AffirmationSelection selection;
  Record record;
};

// A selection and a configuration that agree. The selection date equals the start date, so
// acceptance also shows that the start date is inclusive. The ids are short names because the
// selection check only compares them and does not ask for UUID form. The instant 1714550400000 is
// 2024-05-01 08:00 UTC.
SelectionFixture selection_fixture() {
  SelectionFixture f;
  f.config.enabled = true;
  f.config.version = 3;
  f.config.start_date = "2024-05-01";
  f.config.texts = {{"t1", "I am calm", true}, {"t2", "I am kind", false}};
  f.config.reminders = {{"r1", "08:00", {}, true}, {"r2", "09:00", {}, false}};
  f.selection = {"t1", "I am calm", "2024-05-01", "r1", 1714550400000, 3};
  return f;
}

// Writes the members in another order than the struct and adds an unknown one, so the reader has
// to match by name and ignore the extra. Values are not escaped, so they must hold no quotes,
// backslashes or control characters.
std::string selection_body(const AffirmationSelection& s) {
  return "{\"at_ms\":" + std::to_string(s.at_ms) + ",\"config_version\":" + std::to_string(s.config_version) +
         ",\"date\":\"" + s.date + "\",\"reminder_uuid\":\"" + s.reminder_uuid + "\",\"text\":\"" + s.text +
         "\",\"text_uuid\":\"" + s.text_uuid + "\",\"extra\":1}";
}

// The id and the date come from the selection as passed in. A case that changes the date or the
// reminder therefore still gets a matching envelope, and the refusal has to come from the later
// checks.
Record selection_record(const AffirmationSelection& s, const char* owner = kOwner) {
  return Record{"affirmation_selection",
                wellbeing_stable_uuid(owner, "affirmation_selection", s.reminder_uuid, s.date),
                0, "", false, "", s.date, selection_body(s)};
}

TEST(WellbeingAffirmationSelection, AcceptsOnlyASelectionThatAgreesWithItsRecordAndConfig) {
  using Change = std::function<void(SelectionFixture&)>;
  // Changes made before the record is built. "disabled text" switches to t2 with its proper
  // wording, so only its enabled flag is at fault. "2024-05-32" sorts after the start date, so
  // only the canonical date test can refuse it.
  const std::pair<const char*, Change> refused[] = {
      {"edited text", [](SelectionFixture& f) { f.selection.text = "I am calm "; }},
      {"before the start", [](SelectionFixture& f) { f.selection.date = "2024-04-30"; }},
      {"older config", [](SelectionFixture& f) { f.config.version = 4; }},
      {"disabled automation", [](SelectionFixture& f) { f.config.enabled = false; }},
      {"disabled text", [](SelectionFixture& f) { f.selection.text_uuid = "t2"; f.selection.text = "I am kind"; }},
      {"disabled reminder", [](SelectionFixture& f) { f.selection.reminder_uuid = "r2"; }},
      {"unknown text", [](SelectionFixture& f) { f.selection.text_uuid = "t9"; }},
      {"no such day", [](SelectionFixture& f) { f.selection.date = "2024-05-32"; }},
      {"beyond the years", [](SelectionFixture& f) { f.selection.at_ms = INT64_MAX; }},
  };
  // Changes made to the finished record, while the selection and the configuration stay good. The
  // last three replace the body with arrays that have one value too few, one too many, or a number
  // written as 1.0 where an integer is required.
  const std::pair<const char*, std::function<void(Record&)>> envelope[] = {
      {"deleted", [](Record& r) { r.deleted = true; }},
      {"kind", [](Record& r) { r.kind = "affirmations"; }},
      {"versioned", [](Record& r) { r.version = 1; }},
      {"revision", [](Record& r) { r.revision = std::string(64, 'a'); }},
      {"parent", [](Record& r) { r.parent_uuid = "p"; }},
      {"date", [](Record& r) { r.date = "2024-05-02"; }},
      {"other owner",
       [](Record& r) { r.uuid = wellbeing_stable_uuid("eeeeeeee-0000-4000-8000-000000000002", "affirmation_selection", "r1", "2024-05-01"); }},
      {"other reminder", [](Record& r) { r.uuid = wellbeing_stable_uuid(kOwner, "affirmation_selection", "r2", "2024-05-01"); }},
      {"five values", [](Record& r) { r.body = R"(["t1","I am calm","2024-05-01","r1",1])"; }},
      {"seven values", [](Record& r) { r.body = R"(["t1","I am calm","2024-05-01","r1",1,3,0])"; }},
      {"float instant", [](Record& r) { r.body = R"(["t1","I am calm","2024-05-01","r1",1.0,3])"; }},
  };
  SelectionFixture good = selection_fixture();
  auto accepted = affirmation_selection_from_record(kOwner, good.config, selection_record(good.selection));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(*accepted, good.selection);
  // An instant 5 ms before 1970 is within the accepted days. It is also far from the selection
  // date, which shows that the two are not compared.
  good.selection.at_ms = -5;
  EXPECT_TRUE(affirmation_selection_from_record(kOwner, good.config, selection_record(good.selection)));
  Record array_form = selection_record(good.selection);
  // The array form has no names, so its values stand in the order of the struct's fields.
  array_form.body = R"(["t1","I am calm","2024-05-01","r1",-5,3])";
  EXPECT_TRUE(affirmation_selection_from_record(kOwner, good.config, array_form));
  for (const auto& [name, change] : refused) {
    SelectionFixture f = selection_fixture();
    change(f);
    auto got = affirmation_selection_from_record(kOwner, f.config, selection_record(f.selection));
    // Stops here on an accepted selection, because the next line reads the error.
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error(), "219910") << name;
  }
  for (const auto& [name, change] : envelope) {
    SelectionFixture f = selection_fixture();
    Record r = selection_record(f.selection);
    change(r);
    EXPECT_FALSE(affirmation_selection_from_record(kOwner, f.config, r)) << name;
  }
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
