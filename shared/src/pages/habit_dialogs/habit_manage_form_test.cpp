/*
 * Tests the habit form from seeding to the finished request payloads. The helpers build one fixed
 * habit with a single policy at a fixed server time, and each test changes a copy of it, so
 * results do not depend on the device clock. Table-driven cases edit a seeded draft, run it
 * through the patch and request functions and compare the outcome or the JSON text. The fixture
 * holds values that the form would refuse or does not show, to prove that untouched fields are
 * neither checked nor sent.
 */
#include "pages/habit_dialogs/habit_manage_form.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/wellbeing/tests/python_json.hpp"
#include "core/wellbeing/wellbeing_response.hpp"

namespace daxo_app_shared::habit_dialogs {
namespace {

namespace wb = wellbeing;

constexpr const char* kHabit = "11111111-2222-4333-8444-555555555555";
constexpr const char* kPolicyA = "66666666-7777-4888-9999-aaaaaaaaaaaa";
constexpr const char* kPolicyB = "66666666-7777-4888-9999-bbbbbbbbbbbb";
// Used through substr(0, 64) in both the fixture and the expected payloads; the two must cut it
// alike.
constexpr const char* kRevision = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

// 2026-03-10T10:30Z: already 2026-03-11 in Kiritimati (UTC+14), still
// 2026-03-10 in Los Angeles (UTC-7 in March after the change).
constexpr std::int64_t kMorningUtc = 1773138600000;

// Builds a policy whose version is set both in the policy and in its record version, as the
// defaults need only a uuid, a start date and a zone from the caller.
wb::VersionedPolicy policy(const char* uuid, const char* from, const char* zone, const char* state = "active",
                           std::int64_t version = 2) {
  wb::VersionedPolicy v;
  v.policy.uuid = uuid;
  v.policy.habit_uuid = kHabit;
  v.policy.effective_from = from;
  v.policy.time_zone = zone;
  v.policy.state = state;
  v.policy.answer.kind = "duration";
  v.policy.schedule.mode = "fixed";
  v.policy.schedule.frequency = "daily";
  v.policy.goal.comparator = "at_least";
  v.policy.goal.value = "600000";
  v.policy.end.kind = "none";
  v.policy.version = version;
  // The revision is made of 'b' where the habit's is made of 'a', so a mix-up of the two records
  // would show in a comparison.
  v.record_version = {std::string(64, 'b'), version};
  return v;
}

// The zone and start date are parameters because "today" and the effective date depend on them.
wb::HabitWithPolicies item(const char* zone = "America/Los_Angeles", const char* start = "2026-01-05") {
  wb::HabitWithPolicies h;
  h.habit.uuid = kHabit;
  // The leading blanks are deliberate test data: trimming an untouched title would make it differ
  // from the stored one and put it in the patch.
  h.habit.title = "  Read";
  h.habit.question = "Did you read?";
  h.habit.description = "Stored by another client";
  h.habit.colour = "#112233";
  h.habit.colour2 = "";
  h.habit.colour3 = "#DEDEDE";
  h.habit.icon = std::string(81, 'i');  // stored elsewhere, longer than this form allows
  h.habit.tags = {"books", "evening"};
  h.habit.time_of_day = "evening";
  h.habit.start_date = start;
  h.habit.version = 4;
  h.record_version = {std::string(kRevision).substr(0, 64), 4};
  // The only policy starts with the habit, so its zone is the one that decides today.
  h.policies = {policy(kPolicyA, start, zone)};
  h.server_now_ms = kMorningUtc;
  return h;
}

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. On a failed seed it
// returns an empty draft, so the test goes on with a recorded failure instead of reading an empty
// optional.
HabitManageDraft seeded(wb::HabitWithPolicies h = item()) {
  std::optional<HabitManageDraft> d = habit_manage_form_seed(std::move(h));
  EXPECT_TRUE(d);
  return d ? *d : HabitManageDraft{};
}

TEST(HabitManageForm, SeedCopiesTextsAndTakesTodayInThePolicysZone) {
  struct Case {
    const char* zone;
    const char* start;
    const char* today;
    const char* effective;
  };
  // At 10:30 UTC it is 03:30 on 2026-03-10 in Los Angeles and 00:30 on 2026-03-11 in Kiritimati.
  // The same start date, 2026-03-11, is therefore today in one zone and tomorrow in the other. The
  // effective date is the later of the start and today in each row.
  const Case cases[] = {
      {"America/Los_Angeles", "2026-01-05", "2026-03-10", "2026-03-10"},  // started: today
      {"Pacific/Kiritimati", "2026-01-05", "2026-03-11", "2026-03-11"},   // a day ahead of UTC
      {"Pacific/Kiritimati", "2026-03-11", "2026-03-11", "2026-03-11"},   // starts today
      {"America/Los_Angeles", "2026-03-11", "2026-03-10", "2026-03-11"},  // starts tomorrow there
      {"America/Los_Angeles", "2026-04-01", "2026-03-10", "2026-04-01"},  // starts later
  };
  for (const Case& c : cases) {
    // Adds the zone and start date to a failure message, since the rows share the same
    // expectations below.
    SCOPED_TRACE(std::string(c.zone) + " " + c.start);
    const HabitManageDraft d = seeded(item(c.zone, c.start));
    EXPECT_EQ(d.today, c.today);
    EXPECT_EQ(d.effective_date, c.effective);
    EXPECT_EQ(d.title, "  Read");
    EXPECT_EQ(d.question, "Did you read?");
    EXPECT_EQ(d.colour, "#112233");
    EXPECT_EQ(d.colour2, "");
    EXPECT_EQ(d.tags_text, "books\nevening");
    EXPECT_EQ(d.status_choice, "");
    EXPECT_TRUE(wb::is_canonical_uuid(d.new_policy_uuid));
  }
  wb::HabitWithPolicies none = item();
  // No tags must give an empty text, without a stray line feed.
  none.habit.tags.clear();
  EXPECT_EQ(seeded(none).tags_text, "");
  // Two seeds of one item differ only in their fresh uuid.
  const HabitManageDraft a = seeded(), b = seeded();
  EXPECT_NE(a.new_policy_uuid, b.new_policy_uuid);
  // Lists the draft's own texts except new_policy_uuid, the one field that has to differ between
  // two seeds.
  const auto texts = [](const HabitManageDraft& d) {
    return std::vector<std::string>{d.title,     d.question,      d.colour,         d.colour2, d.colour3, d.icon,
                                    d.tags_text, d.status_choice, d.effective_date, d.today};
  };
  EXPECT_EQ(texts(a), texts(b));
  EXPECT_EQ(a.item.habit, b.item.habit);
  EXPECT_EQ(a.item.policies, b.item.policies);
  // "Today" follows the item's instant: a day later in the item, a day later.
  wb::HabitWithPolicies later = item();
  // Adds 24 hours in milliseconds, which moves the Los Angeles date from 2026-03-10 to 2026-03-11.
  later.server_now_ms += 86400000;
  EXPECT_EQ(seeded(later).today, "2026-03-11");
}

TEST(HabitManageForm, TagsSplitAtLineFeedsTrimmedWithoutEmptyLines) {
  // The text splits into "a", "", "  b  " and "" after the last line feed; trimming and dropping
  // the empty pieces leaves "a" and "b".
  EXPECT_EQ(habit_tags_from_text("a\n\n  b  \n"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(habit_tags_from_text(""), std::vector<std::string>{});
  // 81 and 80 letters sit on both sides of the limit, which is itself allowed.
  EXPECT_TRUE(habit_tags_invalid({std::string(81, 't')}));
  EXPECT_FALSE(habit_tags_invalid({std::string(80, 't')}));
  // The length 3 is needed to keep the NUL inside the string; without it the string would end
  // after "a".
  EXPECT_TRUE(habit_tags_invalid({std::string("a\0b", 3)}));
}

// The patch of an untouched draft: only the expected versions, never the
// description or the time of day, and no check of the stored icon.
TEST(HabitManageForm, AnUntouchedSaveSendsOnlyTheVersionsAndKeepsUnshownFields) {
  const HabitManageDraft d = seeded();
  const std::optional<HabitPatch> patch = habit_manage_patch(d);
  ASSERT_TRUE(patch) << "an 81-character stored icon must not block a save that does not send it";
  const auto request = patch_wellbeing_habit_request("gen-3", *patch);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->api, "VAPI_PatchWellbeingHabit");
  EXPECT_EQ(request->generation, "gen-3");
  EXPECT_TRUE(wb::is_canonical_uuid(request->operation_uuid));
  // Compares the whole payload, so any extra key fails the test. The policy's expected version and
  // revision are there even though no policy is sent.
  EXPECT_EQ(request->payload_json, "{\"expected_revision\":\"" + std::string(kRevision).substr(0, 64) +
                                       "\",\"expected_version\":4,\"habit_uuid\":\"" + kHabit +
                                       "\",\"policy_expected_revision\":\"\",\"policy_expected_version\":0}");
}

TEST(HabitManageForm, ChecksCoverOnlyTheFieldsThePatchCarries) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*edit)(HabitManageDraft&);
    bool valid;
    const char* carries;  // a member the payload holds, or ""
  };
  // Each row makes one edit to a fresh draft, so a refusal can come only from that field. In the
  // row that is not UTF-8, the byte C3 opens a two-byte sequence and "(" cannot continue it. The
  // limits are tested at the last allowed value or the first refused one: 240 and 241 for the
  // title, 501 for the question, 30 and 31 for tags.
  const Case cases[] = {
      {"blank title that differs", [](HabitManageDraft& d) { d.title = "   "; }, false, ""},
      {"stored title with its blanks is not sent", [](HabitManageDraft&) {}, true, ""},
      {"edited title is trimmed", [](HabitManageDraft& d) { d.title = "  Read more \t"; }, true,
       "\"title\":\"Read more\""},
      {"title not UTF-8", [](HabitManageDraft& d) { d.title = "\xC3("; }, false, ""},
      {"title of 240 two-byte scalars", [](HabitManageDraft& d) {
         // 240 letters of two bytes make 480 bytes, so this row would fail if the limit counted
         // bytes.
         d.title.clear();
         for (int i = 0; i < 240; ++i) d.title += "\xC3\xA9";
       }, true, "\"title\":\""},
      {"title of 241 scalars", [](HabitManageDraft& d) { d.title = std::string(241, 'x'); }, false, ""},
      {"title with NUL", [](HabitManageDraft& d) { d.title = std::string("a\0b", 3); }, false, ""},
      {"question cleared", [](HabitManageDraft& d) { d.question = ""; }, true, "\"question\":\"\""},
      {"question of 501", [](HabitManageDraft& d) { d.question = std::string(501, 'q'); }, false, ""},
      {"colour picked", [](HabitManageDraft& d) { d.colour2 = "#A1B2C3"; }, true, "\"colour2\":\"#A1B2C3\""},
      {"colour not hex", [](HabitManageDraft& d) { d.colour = "#12345G"; }, false, ""},
      {"colour emptied", [](HabitManageDraft& d) { d.colour = ""; }, true, "\"colour\":\"\""},
      {"tags changed", [](HabitManageDraft& d) { d.tags_text = "books\n\n  night  \n"; }, true,
       "\"tags\":[\"books\",\"night\"]"},
      {"tags the same text send nothing", [](HabitManageDraft& d) { d.tags_text = "books\nevening"; }, true, ""},
      {"30 tags", [](HabitManageDraft& d) {
         // Each tag ends with a line feed, so the text has an empty last line, which must not
         // count as a 31st tag.
         d.tags_text.clear();
         for (int i = 0; i < 30; ++i) d.tags_text += "t" + std::to_string(i) + "\n";
       }, true, "\"tags\":["},
      {"31 tags", [](HabitManageDraft& d) {
         d.tags_text.clear();
         for (int i = 0; i < 31; ++i) d.tags_text += "t" + std::to_string(i) + "\n";
       }, false, ""},
      {"an edited icon is checked", [](HabitManageDraft& d) { d.icon = std::string(82, 'i'); }, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HabitManageDraft d = seeded();
    c.edit(d);
    const std::optional<HabitPatch> patch = habit_manage_patch(d);
    // Stops the test on a mismatch; past this point a missing patch is an expected refusal.
    ASSERT_EQ(patch.has_value(), c.valid);
    if (!patch) continue;
    const auto request = patch_wellbeing_habit_request("g", *patch);
    ASSERT_TRUE(request);
    const std::string& text = request->payload_json;
    // An empty `carries` means there is no member to look for; the checks below still run.
    if (*c.carries) {
      EXPECT_NE(text.find(c.carries), std::string::npos) << text;
    }
    EXPECT_EQ(text.find("\"description\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\"time_of_day\""), std::string::npos) << text;
    // An absent field must be left out, not written as null. The plain search works because no
    // text in these cases contains that word.
    EXPECT_EQ(text.find("null"), std::string::npos) << text;
    // Passing the payload through the helper must give the same text back, so the payload already
    // has the form that the helper writes.
    EXPECT_EQ(wb::testing::python_json(text, true), text);
  }
}

TEST(HabitManageForm, StatusChangesInPlaceOrAsANewVersionFromTheEffectiveDate) {
  struct Case {
    const char* what;
    const char* zone;
    const char* status;
    const char* date;
    // The enum is unscoped inside the struct, which is why the rows can write Case::InPlace.
    enum { Unchanged, Invalid, InPlace, NewVersion } outcome;
    const char* base;  // the policy the change copies
  };
  // Policies: A from 2026-01-05 active, B from 2026-03-12 paused.
  const Case cases[] = {
      {"unchanged", "America/Los_Angeles", "", "2026-03-10", Case::Unchanged, ""},
      {"same state", "America/Los_Angeles", "active", "2026-03-10", Case::Unchanged, ""},
      {"paused from today in LA", "America/Los_Angeles", "paused", "2026-03-10", Case::NewVersion, kPolicyA},
      {"that day is already past in Kiritimati", "Pacific/Kiritimati", "paused", "2026-03-10", Case::Invalid, ""},
      {"today in Kiritimati", "Pacific/Kiritimati", "archived", "2026-03-11", Case::NewVersion, kPolicyA},
      {"on the later policy's own date", "America/Los_Angeles", "archived", "2026-03-12", Case::InPlace, kPolicyB},
      {"after the later policy", "America/Los_Angeles", "active", "2026-04-01", Case::NewVersion, kPolicyB},
      {"later policy already paused", "America/Los_Angeles", "paused", "2026-03-20", Case::Unchanged, ""},
      {"before the start", "America/Los_Angeles", "paused", "2026-01-04", Case::Invalid, ""},
      {"not canonical", "America/Los_Angeles", "paused", "2026-3-20", Case::Invalid, ""},
      {"another word", "America/Los_Angeles", "completed", "2026-03-20", Case::Invalid, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wb::HabitWithPolicies h = item(c.zone);
    // Added after the first policy to keep the list in ascending date order, which the search for
    // the policy in force relies on. Version 5 differs from the first policy's 2, so taking the
    // wrong record would show.
    h.policies.push_back(policy(kPolicyB, "2026-03-12", c.zone, "paused", 5));
    HabitManageDraft d = seeded(h);
    // Set after seeding, since the seed leaves the status unchosen and picks its own effective
    // date.
    d.status_choice = c.status;
    d.effective_date = c.date;
    const HabitPolicyOutcome outcome = habit_manage_policy_change(d);
    switch (c.outcome) {
      case Case::Unchanged:
        EXPECT_TRUE(std::holds_alternative<HabitPolicyUnchanged>(outcome));
        break;
      case Case::Invalid:
        EXPECT_TRUE(std::holds_alternative<HabitPolicyInvalid>(outcome));
        // The refusal must reach the whole patch and not just drop the policy from it.
        EXPECT_FALSE(habit_manage_patch(d)) << "an invalid change fails the save";
        break;
      case Case::InPlace:
      case Case::NewVersion: {
        const auto* change = std::get_if<HabitPolicyChange>(&outcome);
        ASSERT_TRUE(change);
        // Wrapping one side in std::string makes this compare the characters; two plain pointers
        // would compare addresses.
        const wb::VersionedPolicy& base = std::string(c.base) == kPolicyA ? h.policies[0] : h.policies[1];
        // Starts from a full copy of the base policy, so a field that is lost or altered in the
        // change fails the comparison below.
        wb::Policy expected = base.policy;
        expected.effective_from = c.date;
        expected.state = c.status;
        // An in-place change names the version it replaces, here 5 for the later policy. A new
        // version has nothing to replace and must carry 0, an empty revision and the uuid made at
        // seeding.
        if (c.outcome == Case::InPlace) {
          EXPECT_EQ(change->expected_version, base.record_version.version);
          EXPECT_EQ(change->expected_revision, base.record_version.revision);
        } else {
          expected.uuid = d.new_policy_uuid;
          expected.version = 0;
          EXPECT_EQ(change->expected_version, 0);
          EXPECT_EQ(change->expected_revision, "");
        }
        EXPECT_EQ(change->policy, expected);
        const std::optional<HabitPatch> patch = habit_manage_patch(d);
        ASSERT_TRUE(patch);
        const auto request = patch_wellbeing_habit_request("g", *patch);
        ASSERT_TRUE(request);
        EXPECT_NE(request->payload_json.find("\"policy\":{"), std::string::npos);
        // Checks that the number survives the way from the change through the patch into the JSON.
        EXPECT_NE(request->payload_json.find("\"policy_expected_version\":" + std::to_string(change->expected_version)),
                  std::string::npos);
        // This member must stay out of the payload for changes in place and for new versions
        // alike.
        EXPECT_EQ(request->payload_json.find("interrupted_on_start"), std::string::npos);
        EXPECT_EQ(wb::testing::python_json(request->payload_json, true), request->payload_json);
        break;
      }
    }
  }
}

TEST(HabitManageForm, DeleteCarriesOnlyTheHabitAndItsLoadedVersion) {
  HabitManageDraft d = seeded();
  d.title = "";  // no check on delete
  const auto request = delete_wellbeing_habit_request("gen-9", d);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->api, "VAPI_DeleteWellbeingHabit");
  // The exact text shows that the emptied title and the other form fields have no part in a
  // delete.
  EXPECT_EQ(request->payload_json, "{\"expected_revision\":\"" + std::string(kRevision).substr(0, 64) +
                                       "\",\"expected_version\":4,\"habit_uuid\":\"" + kHabit + "\"}");
  EXPECT_EQ(wb::testing::python_json(request->payload_json, true), request->payload_json);
}

TEST(HabitManageForm, ScheduledLabelsListThePolicyInForceAndLaterOnes) {
  // The state "completed" has no label of its own and is expected to read "Active". The dates
  // ascend, and the expected labels keep that order.
  std::vector<wb::VersionedPolicy> policies = {
      policy(kPolicyA, "2024-01-01", "Europe/London"),
      policy(kPolicyB, "2025-01-01", "Europe/London", "completed"),
      policy("66666666-7777-4888-9999-cccccccccccc", "2025-06-01", "Europe/London", "paused"),
  };
  // With the second policy as reference, the one from 2024-01-01 is earlier and drops out, while
  // the reference itself stays.
  const std::vector<HabitPolicyLabel> labels = habit_scheduled_policy_labels(policies, policies[1].policy);
  EXPECT_EQ(labels, (std::vector<HabitPolicyLabel>{
                        {"2025-01-01 \u00b7 Active \u00b7 Europe/London", kPolicyB},
                        {"2025-06-01 \u00b7 Paused \u00b7 Europe/London", "66666666-7777-4888-9999-cccccccccccc"}}));
  // With the last policy as reference only that policy is left, which shows that an equal date is
  // kept.
  EXPECT_EQ(habit_scheduled_policy_labels(policies, policies[2].policy).size(), 1u);
}

}  // namespace
}  // namespace daxo_app_shared::habit_dialogs
