// The split plan on listing fixtures: whole records compared, then the
// refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "external_calendars/google_series_plan/series_plan.hpp"
#include "external_calendars/google_series_transport/series_transport.hpp"
#include "external_calendars/external_time.hpp"

namespace daxo_app_shared::external_calendars {
namespace {

using Json = nlohmann::json;

Json timed(const std::string& at, const char* zone = "Europe/Berlin") {
  return Json{{"dateTime", at}, {"timeZone", zone}};
}

// A weekly Friday series at 09:00 Berlin time (07:00 UTC in summer), with an
// edited occurrence before the boundary, the selected one, an edited and a
// cancelled one after it.
struct SeriesFixture {
  Json master = {{"id", "s1"},
                 {"etag", "\"m1\""},
                 {"iCalUID", "s1@google.com"},
                 {"status", "confirmed"},
                 {"summary", "Weekly"},
                 {"description", "Agenda"},
                 {"attendees", {{{"email", "a@example.com"}}}},
                 {"recurrence", {"RRULE:FREQ=WEEKLY;COUNT=10"}},
                 {"start", timed("2024-05-03T09:00:00+02:00")},
                 {"end", timed("2024-05-03T10:00:00+02:00")}};
  std::vector<Json> overrides;
  Json selected;
  Json edited_source_extra = Json::object();
  std::string edited_start = "2024-05-17T08:00:00Z";  // moved an hour later
  std::string edited_end = "2024-05-17T09:00:00Z";

  SeriesFixture() {
    overrides = {occurrence("s1_0510", "2024-05-10T07:00:00Z", "Earlier edit"),
                 occurrence("s1_0524", "2024-05-24T07:00:00Z", "Later edit"),
                 occurrence("s1_0531", "2024-05-31T07:00:00Z", "", true)};
    selected = plain("s1_0517", "2024-05-17T07:00:00Z");
  }
  static Json occurrence(const std::string& id, const std::string& at, const std::string& title, bool cancelled = false) {
    Json o = {{"id", id}, {"recurringEventId", "s1"}, {"originalStartTime", timed(at)},
              {"status", cancelled ? "cancelled" : "confirmed"}};
    if (!cancelled) {
      o["etag"] = "\"" + id + "\"";
      o["summary"] = title;
      o["start"] = timed(at);
      o["end"] = timed(at);
    }
    return o;
  }
  // An occurrence Google does not store on its own, as the instances read gives it.
  Json plain(const std::string& id, const std::string& at) const {
    Json o = master;
    o.erase("recurrence");
    o["id"] = id;
    o["etag"] = "\"" + id + "\"";
    o["recurringEventId"] = "s1";
    o["originalStartTime"] = timed(at);
    return o;
  }
  std::vector<Json> listing() const {
    std::vector<Json> out{master};
    out.insert(out.end(), overrides.begin(), overrides.end());
    return out;
  }
  SeriesSplitPlanInput input(bool deletion = false) const {
    Json source = master;
    source[std::string(kSplitMaster)] = master;
    source[std::string(kSplitSelected)] = selected;
    source[std::string(kSplitOriginal)] = selected["originalStartTime"];
    source[std::string(kSplitRequest)] = std::string(32, 'c');
    source["tovra_edit_scope"] = "following";
    for (auto it = edited_source_extra.begin(); it != edited_source_extra.end(); ++it) source[it.key()] = it.value();
    ExternalEvent e;
    e.remote_id = "s1";
    e.title = "Renamed";
    e.description = "Agenda";
    TimedTime t;
    t.start_utc = read_rfc3339(edited_start).value();
    t.end_utc = read_rfc3339(edited_end).value();
    t.source_time_zone = "Europe/Berlin";
    e.time = t;
    e.source_json = source.dump();
    return SeriesSplitPlanInput{"u-1", "me@example.com", "cal@group.calendar.google.com", e, listing(), deletion};
  }
};

std::string error_of(const daxo::Result<SeriesSplitOperation>& r) { return r.ok() ? "ok" : r.error().to_string(); }

TEST(SeriesPlan, EditCarriesTheTailOnToTheSuccessor) {
  SeriesFixture f;
  auto plan = series_split_plan(f.input());
  ASSERT_TRUE(plan.ok()) << plan.error().to_string();
  const SeriesSplitOperation& op = *plan;
  const std::string id = op.operation_id;
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(id[12], '4');
  EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos);

  SeriesSplitOperation expected;
  expected.summary = "Renamed";
  expected.original_summary = "Weekly";
  expected.boundary = timed("2024-05-17T07:00:00Z");
  expected.owner = "u-1";
  expected.account = "me@example.com";
  expected.calendar_id = "cal@group.calendar.google.com";
  expected.operation_id = id;
  expected.master_id = "s1";
  expected.master_etag = "\"m1\"";
  expected.source_versions = {
      Json{{"id", "s1"}, {"etag", "\"m1\""}, {"status", "confirmed"}, {"originalStartTime", nullptr}},
      Json{{"id", "s1_0510"}, {"etag", "\"s1_0510\""}, {"status", "confirmed"},
           {"originalStartTime", timed("2024-05-10T07:00:00Z")}},
      Json{{"id", "s1_0524"}, {"etag", "\"s1_0524\""}, {"status", "confirmed"},
           {"originalStartTime", timed("2024-05-24T07:00:00Z")}},
      Json{{"id", "s1_0531"}, {"etag", nullptr}, {"status", "cancelled"},
           {"originalStartTime", timed("2024-05-31T07:00:00Z")}}};
  expected.trim_patch = {{"recurrence", {"RRULE:FREQ=WEEKLY;COUNT=2"}},
                         {"extendedProperties", {{"private", {{"tovraSplitOperation", id}}}}}};
  ASSERT_TRUE(op.successor_body);
  Json body = *op.successor_body;
  // The selected occurrence's members under the editor's; the tail moved an hour.
  EXPECT_EQ(body["id"], id);
  EXPECT_EQ(body["summary"], "Renamed");
  EXPECT_EQ(body["attendees"], f.master["attendees"]);
  EXPECT_EQ(body["start"], (Json{{"dateTime", "2024-05-17T08:00:00+00:00"}, {"timeZone", "Europe/Berlin"}}));
  EXPECT_EQ(body["extendedProperties"], (Json{{"private", {{"tovraSplitOperation", id}}}}));
  EXPECT_EQ(body["recurrence"],
            Json({"RRULE:FREQ=WEEKLY;COUNT=8;BYHOUR=10;BYMINUTE=0;BYSECOND=0;BYDAY=FR", "RDATE:20240524T080000Z",
                  "EXDATE:20240531T080000Z"}));
  EXPECT_FALSE(body.contains("recurringEventId"));
  EXPECT_FALSE(body.contains("originalStartTime"));
  EXPECT_FALSE(body.contains("tovra_split_master"));
  expected.successor_body = body;
  Json moved_body = {{"summary", "Later edit"}, {"status", "confirmed"},
                     {"start", timed("2024-05-24T07:00:00Z")}, {"end", timed("2024-05-24T07:00:00Z")}};
  expected.moves = {ExceptionMove{"s1_0524",
                                  Json{{"dateTime", "2024-05-24T08:00:00+00:00"}, {"timeZone", "Europe/Berlin"}},
                                  moved_body, std::nullopt}};
  expected.retire = {RetiredEvent{"s1_0524", "\"s1_0524\""}};
  EXPECT_EQ(op, expected) << series_operation_json(op) << "\n" << series_operation_json(expected);
}

TEST(SeriesPlan, DeletionsSingleSuccessorsAndTheSelectedOverride) {
  // A deletion: no successor, no moves, every stored occurrence after the cut retired.
  SeriesFixture f;
  auto deletion = series_split_plan(f.input(true));
  ASSERT_TRUE(deletion.ok()) << deletion.error().to_string();
  EXPECT_FALSE(deletion->successor_body);
  EXPECT_TRUE(deletion->moves.empty());
  EXPECT_EQ(deletion->retire, (std::vector<RetiredEvent>{{"s1_0524", "\"s1_0524\""}}));
  EXPECT_EQ(deletion->trim_patch["recurrence"], Json({"RRULE:FREQ=WEEKLY;COUNT=2"}));

  // "Never" repeats: a single event successor.
  f.edited_source_extra = {{"tovra_recurrence_override", {{"frequency", "NEVER"}}}};
  auto single = series_split_plan(f.input());
  ASSERT_TRUE(single.ok()) << single.error().to_string();
  EXPECT_FALSE(single->successor_body->contains("recurrence"));
  EXPECT_TRUE(single->moves.empty());
  EXPECT_EQ(single->retire.size(), 1u);

  // The selected occurrence is itself an edited one: checked, retired, and
  // neither moved nor written as a date line.
  SeriesFixture g;
  g.selected = SeriesFixture::occurrence("s1_0517", "2024-05-17T07:00:00Z", "Selected edit");
  g.overrides.push_back(g.selected);
  auto edited = series_split_plan(g.input());
  ASSERT_TRUE(edited.ok()) << edited.error().to_string();
  EXPECT_EQ(edited->original_summary, "Selected edit");
  EXPECT_EQ(edited->retire, (std::vector<RetiredEvent>{{"s1_0524", "\"s1_0524\""}, {"s1_0517", "\"s1_0517\""}}));
  ASSERT_EQ(edited->moves.size(), 1u);
  EXPECT_EQ(edited->moves[0].source_id, "s1_0524");
  g.overrides.back()["etag"] = "\"newer\"";
  EXPECT_EQ(error_of(series_split_plan(g.input())), kSelectedChanged);
}

TEST(SeriesPlan, Refusals) {
  struct Case {
    std::string name;
    std::function<void(SeriesFixture&)> change;
    std::string error;
    bool deletion = false;
  };
  const std::vector<Case> cases = {
      {"master edited since", [](SeriesFixture& f) { f.master["etag"] = "\"m2\""; }, "", false},
      {"master gone", [](SeriesFixture& f) { f.master["id"] = "s2"; }, std::string(kMasterMissing)},
      {"duplicate slots before the cut",
       [](SeriesFixture& f) {
         f.overrides.push_back(SeriesFixture::occurrence("s1_dup", "2024-05-10T07:00:00Z", "again"));
       },
       std::string(kDuplicateSlots)},
      {"first occurrence",
       [](SeriesFixture& f) { f.selected = f.plain("s1_0503", "2024-05-03T07:00:00Z"); }, std::string(kFirstOccurrence)},
      {"not an occurrence",
       [](SeriesFixture& f) { f.selected = f.plain("s1_x", "2024-05-18T07:00:00Z"); },
       std::string(kOccurrenceNotInSeries)},
      {"override without etag",
       [](SeriesFixture& f) { f.overrides[1].erase("etag"); }, "Google event has no etag"},
      {"unknown zone",
       [](SeriesFixture& f) { f.master["start"]["timeZone"] = "Mars/Olympus"; }, std::string(kZoneUnknown)},
      {"no slot", [](SeriesFixture& f) { f.overrides[0].erase("originalStartTime"); }, std::string(kSlotMissing)},
      // The start is a Saturday its Friday rule does not produce: the old
      // part's COUNT would be read differently by different readers.
      {"unsynchronised start",
       [](SeriesFixture& f) {
         f.master["recurrence"] = {"RRULE:FREQ=WEEKLY;BYDAY=FR;COUNT=10"};
         f.master["start"] = timed("2024-05-04T09:00:00+02:00");
         f.master["end"] = timed("2024-05-04T10:00:00+02:00");
         f.overrides.clear();
       },
       std::string(kStartOffRule)},
      {"unsynchronised start, deletion",
       [](SeriesFixture& f) {
         f.master["recurrence"] = {"RRULE:FREQ=WEEKLY;BYDAY=FR;COUNT=10"};
         f.master["start"] = timed("2024-05-04T09:00:00+02:00");
         f.overrides.clear();
       },
       std::string(kStartOffRule), true},
      // Moved to a Saturday, the successor's counted Friday rule would not
      // produce its own start.
      {"counted successor off its start",
       [](SeriesFixture& f) {
         f.master["recurrence"] = {"RRULE:FREQ=WEEKLY;BYDAY=FR;COUNT=10"};
         f.overrides.clear();
         f.edited_start = "2024-05-18T07:00:00Z";
         f.edited_end = "2024-05-18T08:00:00Z";
       },
       std::string(kScheduleExcludes)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeriesFixture f;
    SeriesSplitPlanInput in = f.input(c.deletion);
    c.change(f);
    in.listing = f.listing();
    // The first two change only what Google holds now, not the snapshots.
    if (c.name != "master edited since" && c.name != "master gone") in = f.input(c.deletion);
    EXPECT_EQ(error_of(series_split_plan(in)), c.error.empty() ? std::string(kSeriesChangedSinceOpened) : c.error);
  }
  // The same synchronised series plans (the refusals above are only for
  // the unsynchronised start).
  SeriesFixture sync;
  sync.master["recurrence"] = {"RRULE:FREQ=WEEKLY;BYDAY=FR;COUNT=10"};
  sync.overrides.clear();
  EXPECT_EQ(error_of(series_split_plan(sync.input())), "ok");
  EXPECT_EQ(error_of(series_split_plan(sync.input(true))), "ok");
}

// A series with an exclusion rule whose pattern does not yield the start
// (the 7th of each month; the series runs on Fridays from 3 May): "this and
// following" from 17 May makes a successor that keeps the edited occurrence.
TEST(SeriesPlan, AnExclusionRuleKeepsTheEditedOccurrence) {
  SeriesFixture f;
  f.master["recurrence"] = {"RRULE:FREQ=WEEKLY;COUNT=10", "EXRULE:FREQ=MONTHLY;BYMONTHDAY=7"};
  f.overrides.clear();
  auto plan = series_split_plan(f.input());
  ASSERT_TRUE(plan.ok()) << plan.error().to_string();
  ASSERT_TRUE(plan->successor_body);
  // 7 May is no Friday: the old part keeps one removed 7th and the successor
  // (moved an hour later) still removes Friday 7 June.
  EXPECT_EQ(plan->trim_patch["recurrence"], Json({"RRULE:FREQ=WEEKLY;COUNT=2", "EXRULE:FREQ=MONTHLY;BYMONTHDAY=7;COUNT=1"}));
  EXPECT_EQ((*plan->successor_body)["recurrence"],
            Json({"RRULE:FREQ=WEEKLY;COUNT=8;BYHOUR=10;BYMINUTE=0;BYSECOND=0;BYDAY=FR",
                  "EXRULE:FREQ=MONTHLY;BYMONTHDAY=7;BYHOUR=10;BYMINUTE=0;BYSECOND=0"}));
}

TEST(SeriesPlan, OverrideLimit) {
  // A daily series with 1000 edited occurrences from the cut on plans; one
  // more is refused.
  SeriesFixture f;
  f.master["recurrence"] = {"RRULE:FREQ=DAILY"};
  f.overrides.clear();
  f.selected = f.plain("s1_sel", "2024-05-17T07:00:00Z");
  f.edited_start = "2024-05-17T07:00:00Z";
  f.edited_end = "2024-05-17T08:00:00Z";
  const auto day_at = [](int offset) {
    return datetime_to_rfc3339(UtcInstant{read_rfc3339("2024-05-17T07:00:00Z")->seconds + offset * 86400, 0});
  };
  for (int i = 0; i < 1000; ++i)
    f.overrides.push_back(SeriesFixture::occurrence("s1_" + std::to_string(i), day_at(i), "edit"));
  auto full = series_split_plan(f.input());
  ASSERT_TRUE(full.ok()) << full.error().to_string();
  EXPECT_EQ(full->retire.size(), 1000u);
  EXPECT_EQ(full->moves.size(), 999u);  // the selected day's own override is retired, not moved
  f.overrides.push_back(SeriesFixture::occurrence("s1_1000", day_at(1000), "edit"));
  EXPECT_EQ(error_of(series_split_plan(f.input())), kTooManyOverrides);
}

TEST(SeriesPlan, ShiftsAcrossClockChanges) {
  using recurrence::RecurrenceSlot;
  const auto* berlin = daxo::quorrel_time::find_time_zone("Europe/Berlin");
  ASSERT_NE(berlin, nullptr);
  const auto slot = [](const char* text) {
    auto s = google_time_slot(Json{{"dateTime", text}});
    EXPECT_TRUE(s.ok());
    return *s;
  };
  const auto shift = [&](const char* original, const char* boundary, const char* edited) {
    auto r = override_slot_shift(slot(original), slot(boundary), slot(edited), berlin, berlin, false, false);
    return r.ok() ? datetime_to_rfc3339(UtcInstant{r->instant(), 0}) : r.error().to_string();
  };
  // 09:00 -> 10:00 local moves an override after the spring change by an
  // hour of wall-clock time too.
  EXPECT_EQ(shift("2024-04-05T07:00:00Z", "2024-03-22T08:00:00Z", "2024-03-22T09:00:00Z"), "2024-04-05T08:00:00+00:00");
  // 01:30 -> 02:30 local on the day of the spring change falls in the gap.
  EXPECT_EQ(shift("2024-03-31T00:30:00Z", "2024-03-22T00:30:00Z", "2024-03-22T01:30:00Z"), kDateInGap);
  // 01:30 -> 02:30 local on the day of the autumn change takes the earlier instant.
  EXPECT_EQ(shift("2024-10-26T23:30:00Z", "2024-10-18T23:30:00Z", "2024-10-19T00:30:00Z"), "2024-10-27T00:30:00+00:00");
  // An all-day successor of a timed series: the date at 00:00.
  auto to_day = override_slot_shift(slot("2024-05-24T07:00:00Z"), slot("2024-05-17T07:00:00Z"),
                                    RecurrenceSlot{slot("2024-05-18T00:00:00Z").day, 0, 0}, berlin, berlin, false, true);
  ASSERT_TRUE(to_day.ok());
  EXPECT_EQ(recurrence_date_line("RDATE", *to_day, true), "RDATE;VALUE=DATE:20240525");
  EXPECT_EQ(recurrence_date_line("EXDATE", slot("2024-05-24T07:00:00Z"), false), "EXDATE:20240524T070000Z");

  EXPECT_EQ(google_time_slot(Json{{"date", "2024-05-24"}, {"dateTime", "x"}})->second_of_day, 0);
  EXPECT_EQ(google_time_slot(Json{{"date", 5}}).error().to_string(), kSlotMissing);
  EXPECT_FALSE(google_time_slot(Json{{"date", "2024-13-01"}}).ok());
  EXPECT_EQ(google_event_copy_fields(Json{{"status", "cancelled"}}).error().to_string(), kCannotCopyDeleted);
  // The copy keeps exactly the writable members, nested values whole; a
  // record keeps id, etag, status and original start (null when absent).
  const Json event = Json::parse(
      R"({"id":"x","etag":"\"e\"","htmlLink":"h","summary":"S","start":{"dateTime":"2024-05-24T07:00:00Z","timeZone":"UTC"},)"
      R"("attendees":[{"email":"a@b.c"}],"birthdayProperties":{"type":"birthday"},"zzz":1,"status":"confirmed"})");
  auto copied = google_event_copy_fields(event);
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(copied->dump(),
            R"({"attendees":[{"email":"a@b.c"}],"birthdayProperties":{"type":"birthday"},)"
            R"("start":{"dateTime":"2024-05-24T07:00:00Z","timeZone":"UTC"},"status":"confirmed","summary":"S"})");
  auto kept = series_records("x", {event});
  ASSERT_TRUE(kept.ok());
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ(kept->front().dump(), R"({"etag":"\"e\"","id":"x","originalStartTime":null,"status":"confirmed"})");
  EXPECT_EQ(series_records("s1", {Json{{"id", "s1"}, {"etag", "1"}}, Json{{"id", "s1"}, {"etag", "2"}}})
                .error()
                .to_string(),
            kRepeatedRecord);
  EXPECT_EQ(series_records("s1", {Json{{"id", "x"}, {"recurringEventId", "s1"}, {"etag", "1"}}}).error().to_string(),
            kSeriesMasterMissing);
}

}  // namespace
}  // namespace daxo_app_shared::external_calendars
