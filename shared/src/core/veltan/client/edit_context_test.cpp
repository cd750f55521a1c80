#include "core/veltan/client/edit_context.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/veltan/mutation_journal/tests/veltan_test_session.hpp"

namespace daxo_app_shared::veltan {
namespace {

using daxo::standin::ServiceReply;
using daxo::standin::VeltanStandIn;
using Scope = RecurringEditScope;

constexpr Scope kThis = Scope::ThisEvent, kFollowing = Scope::ThisAndFollowing, kAll = Scope::AllEvents;

// The rows need the full 36 columns, since the assembly rejects any other width before it looks at
// the content.
Row row36(std::string id, std::string calendar) { return VeltanStandIn::event_row(std::move(id), std::move(calendar), "T"); }

// A timed weekly series in Berlin and its occurrence on 2025-07-16 at 08:00 UTC.
struct Series {
  // The master starts on 2025-07-02, two weeks before the occurrence. The two starts must differ,
  // or this-and-following would turn into the whole series.
  Row master = [] {
    Row r = row36("s1", "cal");
    r[5] = "recurrence_master";
    r[14] = "Europe/Berlin";
    r[15] = "2025-07-02T10:00:00";
    r[16] = "2025-07-02T11:00:00";
    r[17] = "FREQ=WEEKLY";
    r[23] = "7";
    return r;
  }();
  Row occurrence = [] {
    Row r = row36("o1", "cal");
    // Any kind other than "recurrence_exception" counts as generated, so the revision "3" set
    // below must not show up as an exception revision.
    r[5] = "recurrence_clone";
    r[9] = "1752652800000";   // 2025-07-16T08:00:00Z
    r[10] = "1752656400000";  // 09:00Z
    r[19] = "s1";
    // The scheduled start is the local form of column 9: 08:00 UTC is 10:00 in Berlin's summer
    // time.
    r[21] = "2025-07-16T10:00:00";
    r[23] = "3";
    return r;
  }();
  Row details = [] {
    Row d(11);
    d[0] = "s1";
    d[1] = "recurrence_master";
    d[2] = "Europe/Berlin";
    d[3] = "2025-07-02T10:00:00";
    return d;
  }();

  // Leaving out the occurrence or the details gives the shapes the service may answer with. The
  // details form a single table holding a single row.
  RObj reply(bool with_occurrence = true, bool with_details = true) const {
    RObj r;
    r.p1 = "Success";
    r.p3 = master;
    if (with_occurrence) r.p4 = {occurrence};
    if (with_details) r.p5 = {{details}};
    return r;
  }
};

// Success becomes "(ok)", so a check that wrongly passes shows up as a readable mismatch against
// the expected message.
std::string error_of(const daxo::Result<EventEditContext>& result) {
  return result.ok() ? std::string("(ok)") : result.error().to_string();
}

TEST(EventEditContext, RequestTexts) {
  // With 19 texts the row ends just before column 19, so the series has to come from the event id.
  Row short_row(19);
  Row blank = row36("o", "c");
  // A series column of only spaces and tabs counts as empty, while the scheduled start is sent
  // with its spaces untouched.
  blank[19] = " \t ";
  blank[21] = " 2025-03-01T09:00:00 ";
  Row named = row36("o", "c");
  named[19] = "  s9 ";
  struct Case {
    std::optional<Row> row;
    Scope scope;
    std::vector<std::string> texts;
  } cases[] = {
      {std::nullopt, kThis, {"ev", "", "occurrence"}},
      {short_row, kFollowing, {"ev", "", "occurrence"}},
      {blank, kAll, {"ev", " 2025-03-01T09:00:00 ", "all"}},
      {named, kThis, {"s9", "", "occurrence"}},
  };
  for (const Case& c : cases) EXPECT_EQ(event_edit_context_request(c.row, "ev", c.scope), c.texts);
  // Repeated suffixes are all removed, a time one second past midnight is kept, and a text that is
  // nothing but the suffix becomes empty.
  EXPECT_EQ(trim_midnight_suffix("2025-03-01T00:00:00T00:00:00"), "2025-03-01");
  EXPECT_EQ(trim_midnight_suffix("2025-03-01T00:00:01"), "2025-03-01T00:00:01");
  EXPECT_EQ(trim_midnight_suffix("T00:00:00"), "");
}

TEST(EventEditContext, DetailRows) {
  auto with = [](std::size_t column, std::string text) {
    std::vector<std::string> d(11);
    d[column] = std::move(text);
    return d;
  };
  // Builds 128 nested arrays, the deepest text accepted; the extra pair of brackets below makes
  // 129 and must fail.
  std::string deep(128, '[');
  deep += std::string(128, ']');
  EXPECT_TRUE(veltan_parse_recurrence_detail_row(with(6, "[\"2025-03-01\"]")).ok());
  EXPECT_TRUE(veltan_parse_recurrence_detail_row(with(7, "")).ok());
  EXPECT_TRUE(veltan_parse_recurrence_detail_row(with(8, deep)).ok());
  EXPECT_FALSE(veltan_parse_recurrence_detail_row(with(8, "[" + deep + "]")).ok());
  EXPECT_EQ(veltan_parse_recurrence_detail_row(with(7, "{}")).error().to_string(), "Invalid Veltan recurrence set");
  EXPECT_EQ(veltan_parse_recurrence_detail_row(with(6, "\"x\"")).error().to_string(),
            "Invalid Veltan recurrence set");
  // The text breaks off in the middle of the array, so the parser's own message has to come
  // through instead of the one for a wrong JSON type.
  const std::string broken = veltan_parse_recurrence_detail_row(with(6, "[1,")).error().to_string();
  EXPECT_NE(broken, "Invalid Veltan recurrence set");
  EXPECT_FALSE(broken.empty());
  EXPECT_EQ(veltan_parse_recurrence_detail_row(std::vector<std::string>(10)).error().to_string(),
            "Invalid Veltan recurrence detail row");
  // A column that is not checked as JSON passes through with its text unchanged.
  auto row = veltan_parse_recurrence_detail_row(with(10, "kept"));
  ASSERT_TRUE(row.ok());
  EXPECT_EQ((*row)[10], "kept");
}

TEST(EventEditContext, ReplyChecksInOrder) {
  const Series s;
  struct Case {
    const char* what;
    RObj reply;
    Scope scope;
    std::string error;
  };
  std::vector<Case> cases;
  // Each case gets a fresh valid reply and one change, so the expected message can only come from
  // the check that this change trips.
  auto add = [&](const char* what, auto change, Scope scope, std::string error) {
    RObj r = s.reply();
    change(r);
    cases.push_back({what, std::move(r), scope, std::move(error)});
  };
  add("35 texts", [](RObj& r) { r.p3.pop_back(); }, kAll, "Invalid event edit response");
  add("no calendar", [](RObj& r) { r.p3[1].clear(); }, kAll, "Invalid event edit response");
  add("two rows", [](RObj& r) { r.p4.push_back(r.p4.front()); }, kAll, "Invalid recurrence edit response");
  add("two tables", [](RObj& r) { r.p5.push_back(r.p5.front()); }, kAll, "Invalid recurrence edit response");
  add("short occurrence", [](RObj& r) { r.p4[0].pop_back(); }, kThis, "Occurrence belongs to another series");
  add("other calendar", [](RObj& r) { r.p4[0][1] = "cal2"; }, kThis, "Occurrence belongs to another series");
  // Only the letter case differs from "s1", which shows that series ids are compared exactly.
  add("other series", [](RObj& r) { r.p4[0][19] = "S1"; }, kThis, "Occurrence belongs to another series");
  // The scope is the whole series, where the occurrence is not used, yet a malformed occurrence
  // row still fails the reply.
  add("no scheduled start", [](RObj& r) { r.p4[0][21].clear(); }, kAll, "Occurrence belongs to another series");
  add("empty table", [](RObj& r) { r.p5[0].clear(); }, kAll, "Invalid recurrence details");
  add("ten detail texts", [](RObj& r) { r.p5[0][0].pop_back(); }, kAll, "Invalid Veltan recurrence detail row");
  add("details of another", [](RObj& r) { r.p5[0][0][0] = "s2"; }, kAll, "Recurrence details belong to another series");
  add("no details", [](RObj& r) { r.p5.clear(); }, kAll, "Missing recurrence details");
  add("gone occurrence", [](RObj& r) { r.p4.clear(); }, kThis, "The selected occurrence is no longer available");
  // The last three cases need the this-and-following scope, because only its rewrite looks up the
  // zone and converts the instants.
  add("unknown zone", [](RObj& r) { r.p5[0][0][2] = "Mars/Olympus"; }, kFollowing, "failed to parse timezone");
  // The number still fits 64 bits and is read without trouble; it is the conversion to a local
  // date that fails.
  add("start beyond the dates", [](RObj& r) { r.p4[0][9] = "9000000000000000000"; }, kFollowing,
      "Invalid occurrence start");
  // The start is valid here, so the error has to come from the end, which is converted second.
  add("end beyond the dates", [](RObj& r) { r.p4[0][10] = "-9000000000000000000"; }, kFollowing,
      "Invalid occurrence end");
  for (const Case& c : cases) EXPECT_EQ(error_of(assemble_event_edit_context(c.reply, c.scope)), c.error) << c.what;
}

TEST(EventEditContext, EffectiveScopeAndRows) {
  const Series s;
  // A plain event: its row and no target, whatever the scope.
  RObj plain;
  // The reply has neither an occurrence nor details, which is how an event without repetition
  // arrives.
  plain.p3 = row36("p1", "cal");
  for (Scope scope : {kThis, kFollowing, kAll}) {
    auto c = assemble_event_edit_context(plain, scope);
    ASSERT_TRUE(c.ok()) << c.error().to_string();
    EXPECT_EQ(c->row, plain.p3);
    EXPECT_FALSE(c->target);
  }
  // This occurrence of a generated occurrence: its row, no exception revision.
  auto one = assemble_event_edit_context(s.reply(), kThis);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->row, s.occurrence);
  // The details are taken from the result itself, so this comparison covers the other fields but
  // says nothing about the details.
  EXPECT_EQ(*one->target, (EventEditTarget{"s1", "7", "2025-07-16T10:00:00", "", one->target->details, false, kThis}));
  EXPECT_TRUE(one->occurrence_present);
  // A stored exception carries its revision.
  RObj exception = s.reply();
  exception.p4[0][5] = "recurrence_exception";
  // The occurrence's column 23 holds "3", and the changed kind alone makes it the exception
  // revision.
  EXPECT_EQ(assemble_event_edit_context(exception, kThis)->target->exception_revision, "3");
  // All events: the series' row, the occurrence dropped.
  auto all = assemble_event_edit_context(s.reply(), kAll);
  EXPECT_EQ(all->row, s.master);
  EXPECT_EQ(all->target->scope, kAll);
  // Following on a later occurrence: the new series' first row, in Berlin's
  // summer time, with the master's id, revision and rule.
  auto following = assemble_event_edit_context(s.reply(), kFollowing);
  ASSERT_TRUE(following.ok()) << following.error().to_string();
  EXPECT_EQ(following->target->scope, kFollowing);
  EXPECT_EQ(following->row[0], "s1");
  EXPECT_EQ(following->row[5], "recurrence_master");
  EXPECT_EQ(following->row[14], "Europe/Berlin");
  // The occurrence row starts without these local texts in its fixture; they are worked out from
  // columns 9 and 10, 08:00 and 09:00 UTC, with two hours added.
  EXPECT_EQ(following->row[15], "2025-07-16T10:00:00");
  EXPECT_EQ(following->row[16], "2025-07-16T11:00:00");
  EXPECT_EQ(following->row[17], "FREQ=WEEKLY");
  // The rewrite does not assign column 19, so the occurrence's own series id remains.
  EXPECT_EQ(following->row[19], "s1");
  EXPECT_EQ(following->row[23], "7");
  // An unreadable end falls back to the start; an unreadable start is 0.
  RObj unreadable = s.reply();
  unreadable.p4[0][10] = "soon";
  // The unreadable end takes the start, so both local texts read 10:00.
  EXPECT_EQ(assemble_event_edit_context(unreadable, kFollowing)->row[16], "2025-07-16T10:00:00");
  unreadable.p4[0][9] = "+x";
  // An unreadable start becomes instant 0, which is 01:00 in Berlin on the first day of 1970. The
  // end is still unreadable from above and follows it.
  EXPECT_EQ(assemble_event_edit_context(unreadable, kFollowing)->row[15], "1970-01-01T01:00:00");
  // Without an occurrence row this-and-following is the whole series, and
  // the context says the occurrence was missing.
  auto widened = assemble_event_edit_context(s.reply(false), kFollowing);
  ASSERT_TRUE(widened.ok());
  EXPECT_EQ(widened->target->scope, kAll);
  EXPECT_EQ(widened->row, s.master);
  EXPECT_FALSE(widened->occurrence_present);
  // The first occurrence of a whole-day special-day series: whole series.
  RObj special = s.reply();
  special.p3[5] = "special_day";
  special.p3[30] = "2025-03-01";
  // The series start is a bare date and the scheduled start has a midnight time; with the suffix
  // trimmed both are 2025-03-01, so this counts as the first occurrence.
  special.p4[0][21] = "2025-03-01T00:00:00";
  auto first = assemble_event_edit_context(special, kFollowing);
  EXPECT_EQ(first->target->scope, kAll);
  EXPECT_EQ(first->row, special.p3);
  // A later one keeps its local columns and becomes a special day.
  special.p4[0][21] = "2026-03-01T00:00:00";
  special.p4[0][15] = "keep";
  special.p5[0][0][2] = "Mars/Olympus";  // not looked up for special days
  auto later = assemble_event_edit_context(special, kFollowing);
  ASSERT_TRUE(later.ok()) << later.error().to_string();
  EXPECT_EQ(later->row[5], "special_day");
  EXPECT_EQ(later->row[15], "keep");
  EXPECT_EQ(later->target->occurrence_start, "2026-03-01T00:00:00");
}

// Returns the wall-clock text of an instant as the system's date command prints it. If the command
// cannot be started the result is empty, so the comparison in the test fails.
std::string gnu_date(const std::string& zone, std::int64_t seconds) {
  const std::string command = "TZ='" + zone + "' date -d @" + std::to_string(seconds) + " +%Y-%m-%dT%H:%M:%S";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[128];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  EXPECT_EQ(::pclose(pipe), 0) << command;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The following-series rewrite agrees with GNU date across offsets of half
// an hour, southern summers, instants before 1970 (milliseconds round down)
// and after 2037 (the zone's rule, not its table).
TEST(EventEditContext, FollowingRewriteMatchesGnuDate) {
  // The scheduled start in the fixture is not changed along with these instants, so it still
  // differs from the series start and the rewrite runs for each of them.
  const std::int64_t instants[] = {1752652800000,  1743901200000, 1743899400000, 1680393600000, -1,
                                   -86399999,      -631152000001, 2224051200000, 2239776000500, 0};
  for (const char* zone : {"Europe/Berlin", "Australia/Lord_Howe", "America/Santiago"}) {
    for (std::int64_t ms : instants) {
      Series s;
      s.details[2] = zone;
      s.occurrence[9] = std::to_string(ms);
      // The end lies 90 minutes later, a whole number of seconds, so adding 5400 to the rounded
      // start gives the rounded end even when the instant has stray milliseconds.
      s.occurrence[10] = std::to_string(ms + 5400000);
      auto c = assemble_event_edit_context(s.reply(), kFollowing);
      ASSERT_TRUE(c.ok()) << c.error().to_string();
      // Integer division rounds toward zero, so negative instants are rounded down by hand: -1
      // gives -(1000 / 1000) = -1, and -86399999 gives -(86400998 / 1000) = -86400.
      const std::int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
      EXPECT_EQ(c->row[15], gnu_date(zone, seconds)) << zone << " " << ms;
      EXPECT_EQ(c->row[16], gnu_date(zone, seconds + 5400)) << zone << " " << ms;
    }
  }
}

class EditContextService : public testing::VeltanSession {};

// Through the stand-in: the request's texts, the occurrence the service
// keeps, and a failure passed on as it comes.
TEST_F(EditContextService, LoadsFromTheService) {
  const Series s;
  veltan.add_event(s.master);
  veltan.add_event(s.occurrence);
  veltan.set_recurrence_details("s1", s.details);
  auto loaded = run(veltan_get_event_edit_context(s.occurrence, client(), "o1", kThis));
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  EXPECT_EQ(loaded->row, s.occurrence);
  EXPECT_EQ(loaded->target->details[2], "Europe/Berlin");
  // The request names series "s1" from column 19 of the tapped row, not the event id "o1" that was
  // passed in.
  EXPECT_EQ(standin.calls_of("VAPI_GetEventEditContext").back().request->p3,
            (std::vector<std::string>{"s1", "2025-07-16T10:00:00", "occurrence"}));
  // The series' own row tapped: the service answers no occurrence row, so
  // this occurrence is refused and the following ones are the whole series.
  EXPECT_EQ(error_of(run(veltan_get_event_edit_context(s.master, client(), "s1", kThis))),
            "The selected occurrence is no longer available");
  EXPECT_EQ(run(veltan_get_event_edit_context(s.master, client(), "s1", kFollowing))->target->scope, kAll);
  // The queued failure answers the next call in place of the stored events, even though the same
  // request succeeded above.
  standin.push_reply("VAPI_GetEventEditContext", ServiceReply::fail("VAPI_GetEventEditContext", "300404"));
  EXPECT_FALSE(run(veltan_get_event_edit_context(s.occurrence, client(), "o1", kThis)).ok());
  // With no selected row the event id is the only source for the series text, and the occurrence
  // text is sent empty.
  EXPECT_FALSE(run(veltan_get_event_edit_context(std::nullopt, client(), "nothing", kAll)).ok());
  EXPECT_EQ(standin.calls_of("VAPI_GetEventEditContext").back().request->p3,
            (std::vector<std::string>{"nothing", "", "all"}));
}

}  // namespace
}  // namespace daxo_app_shared::veltan
