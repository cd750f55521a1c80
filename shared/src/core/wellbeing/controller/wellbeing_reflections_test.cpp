/*
 * Checks the journal's marker list from the bytes of one body up to whole pages, merged records
 * and the window they are asked for. The helpers build a view over May 2024, a request that
 * answers it and a page whose parts agree, so a test breaks a single agreement and watches the
 * result. Refusals are compared against a full copy of the view, because a refused input must
 * leave no trace. The window tests work from a cache holding a single settings record and fixed
 * server times.
 */
#include "core/wellbeing/controller/wellbeing_reflections.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/wellbeing/tests/python_json.hpp"
#include "core/wellbeing/wellbeing_records.hpp"

namespace daxo_app_shared::wellbeing {
namespace {

constexpr const char* kAccount = "cccccccc-0000-4000-8000-000000000001";
// The same text serves as the record's own revision and as the one inside marker bodies, so
// expectations need not tell the two apart.
const std::string kRev(64, 'b');

// The window is half-open: 2024-05-31 is its last day and 2024-06-01 is already outside. Several
// cases below sit exactly on these edges.
ReflectionView view_of(std::string search = "") {
  ReflectionView v;
  v.from_date = "2024-05-01";
  v.to_date = "2024-06-01";
  v.search = std::move(search);
  v.limit = 50;
  return v;
}

// Copies the query out of the view, so the request matches it by construction. Only the cursor is
// free: empty stands for a first page, anything else for a following one.
ReflectionListRequest sent_for(const ReflectionView& v, std::string cursor = "") {
  return ReflectionListRequest{v.from_date,       v.to_date, v.search,
                               std::move(cursor), v.limit,   v.include_previews};
}

// The id is derived from the account and the day, the same way as for the day's full reflection,
// and date and version appear both in the record and in its body. A test that changes one of the
// two places gets a record that contradicts itself.
Record marker_record(const std::string& date, bool complete = true, std::int64_t version = 2) {
  return Record{"reflection_marker",
                reflection_record_uuid(kAccount, date),
                version,
                kRev,
                false,
                "",
                date,
                "{\"complete\":" + std::string(complete ? "true" : "false") + ",\"date\":\"" + date +
                    "\",\"revision\":\"" + kRev + "\",\"version\":" + std::to_string(version) + "}"};
}

// Says the same thing three times: has_more, the section's complete flag (its opposite) and the
// cursor, which stands in the response and in the section. The refusal cases each disturb one of
// these or a record.
WellbeingResponse page(std::vector<Record> records, bool more = false, std::string next = "") {
  WellbeingResponse r;
  r.generation = "g";
  r.records = std::move(records);
  r.has_more = more;
  r.server_cursor = next;
  r.meta.sections["reflections"] = SectionMeta{!more, next};
  return r;
}

// Also asserts that marker_dates equals the map's keys, so each test that reads the days through
// this helper checks that the list was rebuilt after the change.
std::vector<std::string> dates(const ReflectionView& v) {
  std::vector<std::string> keys;
  for (const auto& [date, marker] : v.reflection_markers) keys.push_back(date);
  EXPECT_EQ(keys, v.marker_dates);  // the list reads both from the one map
  return keys;
}

TEST(WellbeingReflections, IdsAreVersionFiveUuidsOfTheDay) {
  // Python's uuid5 serves as an independent reference for the name layout: account, kind and day
  // joined by slashes under the URL namespace. Changing that layout would give every day a new id,
  // and markers already stored under the old ones would no longer match.
  const std::string python = testing::run_python(
      "import uuid,sys; print(uuid.uuid5(uuid.NAMESPACE_URL, open(sys.argv[1]).read()), end=\"\")",
      std::string("tovra/wellbeing/") + kAccount + "/reflection//2024-05-01");
  // The helper reports a machine without an interpreter by this text; the test is then skipped
  // instead of failing.
  if (python == "<no python>") GTEST_SKIP() << "python3 missing";
  EXPECT_EQ(reflection_record_uuid(kAccount, "2024-05-01"), python);
  EXPECT_NE(reflection_record_uuid(kAccount, "2024-05-02"), python);
}

// Bodies may be arrays in a fixed order or objects with named keys. The record here has version 1
// and its body version 3; the parsed value is 3, so the reader takes the body's number.
TEST(WellbeingReflections, ReflectionAndMarkerBodiesReadByTheirRules) {
  const std::string id = reflection_record_uuid(kAccount, "2024-05-01");
  Record r{"reflection",
           id,
           1,
           kRev,
           false,
           "",
           "2024-05-01",
           "[\"" + id + R"(","2024-05-01","Europe/Berlin",[["a",""]],false,3])"};
  auto array_form = reflection_from_json(r);
  ASSERT_TRUE(array_form.ok());
  EXPECT_EQ(array_form->items, (std::vector<ReflectionItem>{{"a", ""}}));
  EXPECT_FALSE(array_form->complete);
  EXPECT_EQ(array_form->version, 3);
  // Key order is free, an extra key such as "x" is ignored and a negative version passes. The
  // texts "u" and "d" pass too: at this level neither the id nor the date is checked for its form.
  const char* good[] = {
      R"({"version":-1,"complete":true,"items":[{"why":"w","text":"t"}],"time_zone":"UTC","date":"d","uuid":"u","x":1})",
  };
  for (const char* text : good) EXPECT_TRUE(parse_reflection_text(text).ok()) << text;
  // In order: complete left out, complete null, a fractional version, an item without its "why", a
  // repeated key, an array one value short, and a bare string.
  const char* bad[] = {
      R"({"uuid":"u","date":"d","time_zone":"UTC","items":[],"version":1})",
      R"({"uuid":"u","date":"d","time_zone":"UTC","items":[],"complete":null,"version":1})",
      R"({"uuid":"u","date":"d","time_zone":"UTC","items":[],"complete":true,"version":1.5})",
      R"({"uuid":"u","date":"d","time_zone":"UTC","items":[{"text":"t"}],"complete":true,"version":1})",
      R"({"uuid":"u","uuid":"u","date":"d","time_zone":"UTC","items":[],"complete":true,"version":1})",
      R"(["u","d","UTC",[],true])",
      R"("reflection")",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_reflection_text(text).ok()) << text;
  // The body is the one that was read successfully above; the deleted flag alone makes the record
  // unreadable as a reflection.
  r.deleted = true;
  EXPECT_FALSE(reflection_from_json(r).ok());

  EXPECT_TRUE(parse_reflection_marker_text(R"(["2024-05-01",true,1,"r"])").ok());
  // The last text holds 2^64 - 1, which does not fit the signed 64-bit version and must be refused
  // instead of wrapping to -1. The number 1 is likewise no substitute for true.
  for (const char* text :
       {R"(["2024-05-01",true,1])", R"({"date":"2024-05-01","complete":true,"version":1})",
        R"({"date":"2024-05-01","complete":true,"version":1.5,"revision":"r"})",
        R"({"date":"2024-05-01","complete":1,"version":1,"revision":"r"})",
        R"({"date":"2024-05-01","complete":true,"version":18446744073709551615,"revision":"r"})"}) {
    EXPECT_FALSE(parse_reflection_marker_text(text).ok()) << text;
  }
}

// Each case spoils one otherwise acceptable second page. The spoiled record is the first of two
// and the other stays valid, so code that stored markers while still checking would show up as a
// changed view.
TEST(WellbeingReflections, RefusedPagesChangeNothing) {
  using Change = std::function<void(ReflectionListRequest&, WellbeingResponse&)>;
  const std::pair<const char*, Change> cases[] = {
      {"another query", [](ReflectionListRequest& s, WellbeingResponse&) { s.limit = 10; }},
      {"no section", [](ReflectionListRequest&, WellbeingResponse& r) { r.meta.sections.clear(); }},
      {"complete equals more",
       [](ReflectionListRequest&, WellbeingResponse& r) { r.meta.sections["reflections"].complete = false; }},
      {"more without a cursor",
       [](ReflectionListRequest&, WellbeingResponse& r) {
         // Both flags are changed together so that they still agree; what remains to refuse is the
         // promise of more with an empty cursor.
         r.has_more = true;
         r.meta.sections["reflections"].complete = false;
       }},
      {"cursor differs from the section's",
       [](ReflectionListRequest&, WellbeingResponse& r) { r.server_cursor = "x"; }},
      {"a full reflection among the markers",
       [](ReflectionListRequest&, WellbeingResponse& r) { r.records[0].kind = "reflection"; }},
      {"deleted marker", [](ReflectionListRequest&, WellbeingResponse& r) { r.records[0].deleted = true; }},
      {"foreign id",
       [](ReflectionListRequest&, WellbeingResponse& r) {
         // The id is well formed and belongs to the right day, but was derived from a different
         // account, so the page must be compared with the account it was asked for.
         r.records[0].uuid = reflection_record_uuid("dddddddd-0000-4000-8000-000000000001", "2024-05-01");
       }},
      {"dated the window's end",
       [](ReflectionListRequest&, WellbeingResponse& r) { r.records[0] = marker_record("2024-06-01"); }},
      {"before the window",
       [](ReflectionListRequest&, WellbeingResponse& r) { r.records[0] = marker_record("2024-04-30"); }},
      {"version 0", [](ReflectionListRequest&,
                       WellbeingResponse& r) { r.records[0] = marker_record("2024-05-01", true, 0); }},
      {"empty revision",
       [](ReflectionListRequest&, WellbeingResponse& r) {
         r.records[0].body = R"({"complete":true,"date":"2024-05-01","revision":"","version":2})";
       }},
      {"no such day",
       [](ReflectionListRequest&, WellbeingResponse& r) {
         r.records[0] = marker_record("2024-02-30");
         r.records[0].body = R"({"complete":true,"date":"2024-02-30","revision":"r","version":2})";
       }},
      {"body date differs",
       [](ReflectionListRequest&, WellbeingResponse& r) { r.records[0].date = "2024-05-03"; }},
  };
  for (const auto& [name, change] : cases) {
    ReflectionView v = view_of();
    // Gives the view a marker and a loaded state first. Against an empty view, a refusal that
    // wrongly cleared the markers could go unnoticed.
    ASSERT_FALSE(apply_reflection_marker_page(v, kAccount, sent_for(v), page({marker_record("2024-05-09")})));
    const ReflectionView before = v;
    // A non-empty cursor makes this a following page, which would add to 2024-05-09 if it were
    // accepted.
    ReflectionListRequest sent = sent_for(v, "next");
    WellbeingResponse r = page({marker_record("2024-05-01"), marker_record("2024-05-02")});
    change(sent, r);
    EXPECT_EQ(apply_reflection_marker_page(v, kAccount, sent, r), std::optional<std::string>("219910"))
        << name;
    EXPECT_EQ(v, before) << name;
  }
}

// Runs one view through a sequence of pages, so each step starts from what the previous one left.
// A first page replaces the markers, a following page merges by date with the newer page winning.
TEST(WellbeingReflections, PagesReplaceOrAddMarkers) {
  ReflectionView v = view_of();
  // An empty, complete first page: loaded, complete, nothing more asked.
  v.reflection_markers["2024-05-20"] = ReflectionMarker{"2024-05-20", true, 1, "r"};
  ASSERT_FALSE(apply_reflection_marker_page(v, kAccount, sent_for(v), page({})));
  EXPECT_TRUE(v.loaded && v.complete && !v.more_requested);
  EXPECT_TRUE(dates(v).empty());
  // First page with more, then a second page replacing a day and adding one.
  ASSERT_FALSE(apply_reflection_marker_page(
      v, kAccount, sent_for(v),
      page({marker_record("2024-05-01"), marker_record("2024-05-02", false)}, true, "p2")));
  EXPECT_FALSE(v.complete);
  EXPECT_EQ(v.next_cursor, "p2");
  // 2024-05-02 arrives again with version 5 instead of 2 and takes the old marker's place;
  // 2024-05-31, the last day inside the window, is added.
  ASSERT_FALSE(apply_reflection_marker_page(
      v, kAccount, sent_for(v, "p2"),
      page({marker_record("2024-05-02", true, 5), marker_record("2024-05-31")})));
  EXPECT_EQ(dates(v), (std::vector<std::string>{"2024-05-01", "2024-05-02", "2024-05-31"}));
  EXPECT_EQ(v.reflection_markers["2024-05-02"].version, 5);
  EXPECT_TRUE(v.complete);
  // An empty page that promises more asks for the next one at once.
  ASSERT_FALSE(apply_reflection_marker_page(v, kAccount, sent_for(v, "p3"), page({}, true, "p4")));
  EXPECT_TRUE(v.more_requested);
  // A new first page drops the days not on it.
  ASSERT_FALSE(apply_reflection_marker_page(v, kAccount, sent_for(v), page({marker_record("2024-05-10")})));
  EXPECT_EQ(dates(v), (std::vector<std::string>{"2024-05-10"}));
}

// The record carries version 4 and its body version 1, so a test can see which of them ends up in
// the marker. A deleted record has "{}" as its body, which would not parse as a reflection.
Record reflection_record(const std::string& date, bool complete, bool deleted = false) {
  const std::string id = reflection_record_uuid(kAccount, date);
  return Record{"reflection",
                id,
                4,
                kRev,
                deleted,
                "",
                date,
                deleted
                    ? "{}"
                    : "{\"complete\":" + std::string(complete ? "true" : "false") + ",\"date\":\"" + date +
                          "\",\"items\":[],\"time_zone\":\"UTC\",\"uuid\":\"" + id + "\",\"version\":1}"};
}

// One batch covers a foreign kind that is passed over, a deletion outside the window that still
// removes its marker, an addition, an update, and a live day at the window's end that is not
// stored.
TEST(WellbeingReflections, MergedRecordsKeepTheMarkersCurrent) {
  ReflectionView v = view_of();
  v.reflection_markers["2024-04-10"] = ReflectionMarker{"2024-04-10", true, 1, "r"};
  v.reflection_markers["2024-05-03"] = ReflectionMarker{"2024-05-03", false, 1, "r"};
  rebuild_marker_dates(v);
  const Record other{"habit", "h", 1, kRev, false, "", "", "{}"};
  const Record deleted_outside = reflection_record("2024-04-10", false, true);
  const Record added = reflection_record("2024-05-01", true);
  const Record updated = reflection_record("2024-05-03", true);
  const Record outside = reflection_record("2024-06-01", true);
  ASSERT_FALSE(apply_reflection_records(v, {&other, &deleted_outside, &added, &updated, &outside}));
  EXPECT_EQ(dates(v), (std::vector<std::string>{"2024-05-01", "2024-05-03"}));
  // Version 4 and the revision come from the record, not from the body, whose version is 1.
  EXPECT_EQ(v.reflection_markers["2024-05-03"], (ReflectionMarker{"2024-05-03", true, 4, kRev}));
  EXPECT_FALSE(v.reflections_stale);

  // Under a search: a day without a marker gets none, a day with one is
  // updated, and the filtered list must be fetched again.
  ReflectionView s = view_of("good");
  s.reflection_markers["2024-05-03"] = ReflectionMarker{"2024-05-03", false, 1, "r"};
  ASSERT_FALSE(apply_reflection_records(s, {&added, &updated}));
  EXPECT_EQ(dates(s), (std::vector<std::string>{"2024-05-03"}));
  EXPECT_TRUE(s.reflection_markers["2024-05-03"].complete);
  EXPECT_TRUE(s.reflections_stale);

  // A bad record after good ones changes nothing at all.
  Record wrong_day = reflection_record("2024-05-05", true);
  wrong_day.date = "2024-05-06";
  Record unreadable = reflection_record("2024-05-07", true);
  unreadable.body = R"({"uuid":"x"})";
  for (const Record* bad : {&wrong_day, &unreadable}) {
    ReflectionView before = v;
    // A valid removal stands ahead of the bad record. The marker of 2024-05-01 must survive, which
    // holds only if the live records are read before any change is made.
    const Record removal = reflection_record("2024-05-01", false, true);
    EXPECT_EQ(apply_reflection_records(v, {&removal, bad}), std::optional<std::string>("219910"));
    EXPECT_EQ(v, before);
  }
  // With no window set up, every live record removes its marker.
  ReflectionView empty;
  empty.reflection_markers["2024-05-01"] = ReflectionMarker{"2024-05-01", true, 1, "r"};
  ASSERT_FALSE(apply_reflection_records(empty, {&added}));
  EXPECT_TRUE(dates(empty).empty());
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing

namespace daxo_app_shared::wellbeing {
namespace {

constexpr const char* kSettings = "ffffffff-0000-4000-8000-000000000001";
// Twenty minutes before midnight in UTC, but 01:40 on Wednesday the 15th in Berlin, where summer
// time is two hours ahead. The zone therefore decides the day.
constexpr std::int64_t k20240514_2340 = 1715730000000;  // Tuesday 23:40 UTC
constexpr std::int64_t k20240513_1200 = 1715601600000;  // Monday noon UTC
constexpr std::int64_t k20240229_1200 = 1709208000000;
constexpr std::int64_t k20241231_1200 = 1735646400000;

// The body's own "view" is "today" throughout; the week and month cases pass another view as an
// argument, which shows that the argument decides the window.
store::WellbeingCache settings_view(std::int64_t now, const char* zone, std::int64_t week_start,
                                    bool deleted = false) {
  store::WellbeingCache cache = store::wellbeing_cache_new();
  cache.server_now_ms = now;
  cache.settings_uuid = kSettings;
  const std::string body =
      std::string(R"({"categories":[],"habit_order":[],"notification_privacy":"full",)") +
      R"("quiet_hours":{"enabled":false,"end":"07:00","start":"22:00"},"time_zone":")" + zone +
      R"(","version":1,"view":"today","week_start":)" + std::to_string(week_start) + "}";
  store::unique_map(cache.records)[{"settings", kSettings}] =
      Record{"settings", kSettings, 1, std::string(64, 'a'), deleted, "", "", body};
  return cache;
}

TEST(WellbeingReflectionWindow, TodayWeekAndMonthInTheSettingsZone) {
  struct Case {
    const char* name;
    std::int64_t now;
    const char* zone;
    std::int64_t week_start;
    WellbeingView view;
    const char* from;
    const char* to;
  };
  // From Wednesday the 15th in Berlin, a Monday start goes back two days to the 13th and a Sunday
  // start three days to the 12th. On the first weekday itself nothing is subtracted. The end is
  // the first day after the period, hence March 1 for February.
  const Case cases[] = {
      {"Berlin is already tomorrow", k20240514_2340, "Europe/Berlin", 1, WellbeingView::Today, "2024-05-15",
       "2024-05-16"},
      {"UTC is still today", k20240514_2340, "UTC", 1, WellbeingView::Today, "2024-05-14", "2024-05-15"},
      {"week from Monday", k20240514_2340, "Europe/Berlin", 1, WellbeingView::Week, "2024-05-13",
       "2024-05-20"},
      {"week from Sunday", k20240514_2340, "Europe/Berlin", 0, WellbeingView::Week, "2024-05-12",
       "2024-05-19"},
      {"7 is Sunday too", k20240514_2340, "Europe/Berlin", 7, WellbeingView::Week, "2024-05-12",
       "2024-05-19"},
      {"on the first weekday itself", k20240513_1200, "UTC", 1, WellbeingView::Week, "2024-05-13",
       "2024-05-20"},
      {"leap February", k20240229_1200, "UTC", 1, WellbeingView::Month, "2024-02-01", "2024-03-01"},
      {"December into January", k20241231_1200, "UTC", 1, WellbeingView::Month, "2024-12-01", "2025-01-01"},
  };
  for (const Case& c : cases) {
    std::optional<ReflectionListRequest> got =
        reflection_window_for_view(settings_view(c.now, c.zone, c.week_start), c.view);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, (ReflectionListRequest{c.from, c.to, "", "", 20, false})) << c.name;
  }
  // The settings record stays in the cache; only the pointer to it is removed.
  store::WellbeingCache no_settings = settings_view(k20240514_2340, "UTC", 1);
  no_settings.settings_uuid.reset();
  // Four ways to get no window: deleted settings, an unknown zone, no settings id, and a time far
  // beyond the supported dates.
  for (const store::WellbeingCache& cache :
       {settings_view(k20240514_2340, "UTC", 1, true), settings_view(k20240514_2340, "Mars/Olympus", 1),
        no_settings, settings_view(INT64_MAX, "UTC", 1)}) {
    EXPECT_FALSE(reflection_window_for_view(cache, WellbeingView::Today));
  }
}

TEST(WellbeingReflectionWindow, InstallingAnotherQueryResetsTheList) {
  // A fresh view has an empty window, so the first installation already counts as another query
  // and marks the list stale.
  ReflectionView view;
  const ReflectionListRequest may{"2024-05-01", "2024-06-01", "", "", 20, false};
  install_reflection_window(view, may);
  EXPECT_TRUE(view.reflections_stale);
  view.reflections_stale = false;
  view.loaded = true;
  view.reflection_markers["2024-05-02"] = ReflectionMarker{"2024-05-02", true, 1, "r"};
  rebuild_marker_dates(view);
  view.requested_cursors.insert("c");
  const ReflectionView loaded = view;
  // Everything set since the first installation, down to the requested cursor, must survive an
  // identical request; otherwise a repeated call would throw away a loaded list.
  install_reflection_window(view, may);
  EXPECT_EQ(view, loaded);
  // Only the search differs, with the same dates and limit. The requested cursors go as well,
  // since they belonged to pages of the former query.
  install_reflection_window(view, ReflectionListRequest{"2024-05-01", "2024-06-01", "good", "", 20, false});
  EXPECT_EQ(view.search, "good");
  EXPECT_TRUE(view.reflections_stale && !view.loaded);
  EXPECT_TRUE(view.reflection_markers.empty() && view.marker_dates.empty() && view.requested_cursors.empty());
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
