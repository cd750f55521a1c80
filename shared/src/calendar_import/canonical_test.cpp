// Canonical records, time values, record rules, the Google conversion, the
// review and the batch plan. Oracles: Python's json module for the documents,
// GNU date with the system zone files for the instants.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "calendar_import/canonical.hpp"
#include "calendar_import/google.hpp"
#include "calendar_import/review.hpp"
#include "core/ids/uuid.hpp"
#include "core/robj/robj.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_time/test_support.hpp"
#include "standin/temp_dir.hpp"

namespace daxo_app_shared::calendar_import {
namespace {

namespace qt = daxo::quorrel_time;

// Builds a one-hour timed record, 10:00 to 11:00 UTC on 2024-05-01, that passes every record rule
// as it stands. Tests spoil one field of it and can then blame a failure on that field. Passing an
// empty title gives the cheapest invalid record.
CanonicalEvent single(std::string id, std::string title = "Meeting") {
  CanonicalEvent e;
  e.source_id = std::move(id);
  e.title = std::move(title);
  e.status = "confirmed";
  e.visibility = "default";
  e.transparency = "opaque";
  e.start = CanonicalInstant{1714557600000};
  e.end = CanonicalInstant{1714561200000};
  return e;
}

// Starts from the single record and replaces the bounds with wall-clock times in one zone, because
// a series with an instant as a bound is refused. 2024-05-06 is a Monday, and each occurrence
// lasts 90 minutes.
CanonicalEvent master(std::string id) {
  CanonicalEvent e = single(std::move(id));
  e.kind = CanonicalEventKind::Master;
  e.start = CanonicalLocal{"2024-05-06T09:00:00", "Europe/Berlin"};
  e.end = CanonicalLocal{"2024-05-06T10:30:00", "Europe/Berlin"};
  e.rrule = "FREQ=WEEKLY";
  return e;
}

// Copies the series record and clears its rule, so the exception carries no recurrence of its own.
// The bounds stay those of 2024-05-06 even though the default key names the 13th; key and start
// are independent. Two exceptions of one master need different keys, which is why callers pass a
// second date.
CanonicalEvent exception(std::string id, std::string master_id, std::string key = "2024-05-13T09:00:00") {
  CanonicalEvent e = master(std::move(id));
  e.kind = CanonicalEventKind::Exception;
  e.rrule.clear();
  e.master_source_id = std::move(master_id);
  e.recurrence_original_local = std::move(key);
  return e;
}

// Success gives an empty text, so a table can hold "" for a passing case and compare both outcomes
// with one EXPECT_EQ. The template below does the same for results that carry a value.
std::string message_of(const daxo::Status& status) { return status.ok() ? "" : status.error().to_string(); }
template <class T>
std::string message_of(const daxo::Result<T>& result) {
  return result.ok() ? "" : result.error().to_string();
}

// Hex keeps control characters, spaces and line ends out of the line-based files shared with the
// Python script.
std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The loop variable must be unsigned: byte 0xE2 then gives index 14 and index 2, so "e2". As a
  // signed char it would be negative, and the shift would index before the table.
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

// ----- documents ----------------------------------------------------------------

TEST(CanonicalDocument, MatchesPythonJsonOverHostileTexts) {
  // Covers bytes 0x01 to 0x1F in one text. NUL is tested apart, in a string built with an explicit
  // length of 8, since a plain literal would end at the NUL.
  std::string controls;
  for (int c = 1; c < 0x20; ++c) controls += static_cast<char>(c);
  const std::vector<std::string> texts = {
      controls, "quote \" back \\ slash / solidus", "line\xE2\x80\xA8sep\xE2\x80\xA9para", "emoji \xF0\x9F\x8E\x89 \xC3\xA9",
      std::string("nul\0byte", 8) + "\x7F", ""};
  daxo::standin::TempDir dir;
  std::string lines;
  std::vector<std::string> ours;
  for (const std::string& text : texts) {
    // The id may not be empty here: the script takes the first word of each line as the id, and an
    // empty id with an empty text would leave a line with no words at all.
    CanonicalEvent e = master(text.empty() ? "id" : text);
    e.title = text;
    e.description = text;
    e.source_uid = text;
    e.rdates = {text, "2024-05-20T09:00:00"};
    e.exrules = {text};
    e.attendees = {{text, text, "accepted"}};
    // The record is a plain master, yet the script expects this key whenever the text is not
    // empty. The document writer therefore goes by the field's content and not by the record's
    // kind.
    e.split_original_local = text;
    ours.push_back(canonical_document(e));
    // An empty text leaves just the id's hex on the line, which is the one-word case the script
    // handles separately.
    lines += hex(e.source_id) + " " + hex(text) + "\n";
  }
  const auto input = dir.path() / "texts";
  qt::test::write_file(input, lines);
  const auto script = dir.path() / "oracle.py";
  // The script adds its keys in the order the document must have, since Python dictionaries keep
  // insertion order. The separators remove the blanks, and ensure_ascii=False leaves non-ASCII
  // text as raw UTF-8. Title and description are written even when empty, while source_uid and
  // split_original_local disappear. A list holding one empty text is not an empty list and stays.
  qt::test::write_file(script, R"(import json, sys
for line in open(sys.argv[1]):
    sid, text = (bytes.fromhex(p).decode() for p in line.split())  if len(line.split()) == 2 else (bytes.fromhex(line.split()[0]).decode(), "")
    d = {"source_id": sid}
    if text: d["source_uid"] = text
    d["kind"] = "master"
    d.update(title=text, description=text, location="", status="confirmed", visibility="default", transparency="opaque")
    d["start"] = {"kind": "local", "local": "2024-05-06T09:00:00", "time_zone": "Europe/Berlin"}
    d["end"] = {"kind": "local", "local": "2024-05-06T10:30:00", "time_zone": "Europe/Berlin"}
    d["rrule"] = "FREQ=WEEKLY"
    d["rdates"] = [text, "2024-05-20T09:00:00"]
    d["exrules"] = [text]
    if text: d["split_original_local"] = text
    d["attendees"] = [{"email": text, "display_name": text, "response_status": "accepted"}]
    print(json.dumps(d, separators=(",", ":"), ensure_ascii=False).encode().hex())
)");
  const auto expected = qt::test::split_lines(qt::test::run_command("python3 " + script.string() + " " + input.string()));
  // Must stop the test: if Python fails or prints too little, the loop below would read past the
  // end of the expected lines.
  ASSERT_EQ(expected.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(hex(ours[i]), expected[i]) << ours[i];
}

// Description and location appear although they are empty, while the recurrence, link and attendee
// keys are left out. The bounds mix a date with a negative instant on purpose: writing a document
// does not check the record, so that is left to validate_canonical_event.
TEST(CanonicalDocument, EmptyOptionalKeysAndTimeForms) {
  CanonicalEvent e = single("a");
  e.start = CanonicalDate{"2024-05-01"};
  e.end = CanonicalInstant{-5};
  EXPECT_EQ(canonical_document(e),
            R"({"source_id":"a","kind":"single","title":"Meeting","description":"","location":"","status":"confirmed",)"
            R"("visibility":"default","transparency":"opaque","start":{"kind":"date","date":"2024-05-01"},)"
            R"("end":{"kind":"instant","epoch_ms":-5}})");
  // Covers the third time form, the local one, which the exact comparison above does not contain.
  EXPECT_NE(canonical_document(master("m")).find(
                R"("start":{"kind":"local","local":"2024-05-06T09:00:00","time_zone":"Europe/Berlin"})"),
            std::string::npos);
}

// ----- time values ---------------------------------------------------------------

TEST(CanonicalTimes, EpochsAgreeWithGnuDate) {
  struct Case {
    const char* zone;
    const char* local;
    // The date text GNU date reads for the expected instant: the wall time
    // with the offset that applies (for gaps the one before the gap).
    const char* oracle;
  };
  // In a gap the expected instant uses the offset from before the change. Berlin 02:30 on
  // 2024-03-31 does not exist; read at +01:00 it is 01:30 UTC, which clocks there show as 03:30.
  // In a fold the first pass counts, so 02:30 on 2024-10-27 is read at +02:00, giving 00:30 UTC.
  // Lord Howe moves by 30 minutes, which catches code that assumes whole hours.
  const Case cases[] = {
      {"Europe/Berlin", "2024-01-15T12:00:00", "TZ=Europe/Berlin date -d '2024-01-15 12:00:00' +%s"},
      {"Europe/Berlin", "2024-03-31T02:30:00", "date -d '2024-03-31 02:30:00 +0100' +%s"},  // gap
      {"Europe/Berlin", "2024-10-27T02:30:00", "date -d '2024-10-27 02:30:00 +0200' +%s"},  // fold: earlier
      {"America/New_York", "2024-03-10T02:30:00", "date -d '2024-03-10 02:30:00 -0500' +%s"},
      {"America/New_York", "2024-11-03T01:30:00", "date -d '2024-11-03 01:30:00 -0400' +%s"},
      {"Australia/Lord_Howe", "2024-10-06T02:15:00", "date -d '2024-10-06 02:15:00 +1030' +%s"},  // half-hour gap
      {"Australia/Lord_Howe", "2024-04-07T01:45:00", "date -d '2024-04-07 01:45:00 +1100' +%s"},  // half-hour fold
      {"Europe/Berlin", "2051-07-01T08:00:00", "TZ=Europe/Berlin date -d '2051-07-01 08:00:00' +%s"},
      {"Europe/Berlin", "2087-03-30T02:30:00", "date -d '2087-03-30 02:30:00 +0100' +%s"},  // gap after 2037
      {"America/New_York", "2099-12-31T23:59:59", "TZ=America/New_York date -d '2099-12-31 23:59:59' +%s"},
  };
  for (const Case& c : cases) {
    auto ms = canonical_time_epoch_ms(CanonicalLocal{c.local, c.zone});
    ASSERT_TRUE(ms.ok()) << c.local << " " << message_of(ms);
    // The command's output ends in a line break, which has to go before the texts can be compared.
    const std::string expected = std::string(daxo::trim_ascii_whitespace(qt::test::run_command(c.oracle)));
    // GNU date prints whole seconds, so the milliseconds are divided away here. The fixed values
    // after the loop pin the full millisecond result.
    EXPECT_EQ(std::to_string(*ms / 1000), expected) << c.zone << " " << c.local;
  }
  EXPECT_EQ(*canonical_time_epoch_ms(CanonicalLocal{"2024-03-31T02:30:00", "Europe/Berlin"}), 1711848600000);
  EXPECT_EQ(*canonical_time_epoch_ms(CanonicalLocal{"2024-10-27T02:30:00", "Europe/Berlin"}), 1729989000000);
  EXPECT_EQ(*canonical_time_epoch_ms(CanonicalDate{"2024-01-01"}), 1704067200000);
  // The zone differs from a real name in the case of one letter and still fails, which pins the
  // exact lookup.
  EXPECT_EQ(message_of(canonical_time_epoch_ms(CanonicalLocal{"2024-01-01T00:00:00", "Europe/berlin"})),
            "failed to parse timezone");
  // The zone is good and the text merely lacks its seconds, so the error comes from the date
  // reader. The next check has the right shape but a day that February 2024, with 29 days, does
  // not have.
  EXPECT_EQ(message_of(canonical_time_epoch_ms(CanonicalLocal{"2024-01-01T00:00", "UTC"})), "premature end of input");
  EXPECT_EQ(message_of(canonical_time_epoch_ms(CanonicalDate{"2024-02-30"})), "input is out of range");
}

TEST(CanonicalTimes, StrictReadersAndLabels) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // Lowercase "t" and "z" are accepted, but the offset is mandatory: a text ending after the
  // seconds is premature, not local time. In "+2:00" the colon stands where the second hour digit
  // belongs, and in "2024-5-01" the hyphen stands where the second month digit belongs, so both
  // count as invalid characters. A blank after "Z" is trailing input.
  for (const Case& c : {Case{"2024-05-01T12:00:00+02:00", ""}, Case{"2024-05-01T12:00:00.5Z", ""},
                        Case{"2024-05-01t12:00:00z", ""}, Case{"", "premature end of input"},
                        Case{"2024-05-01T12:00:00", "premature end of input"},
                        Case{"2024-05-01T12:00:00+2:00", "input contains invalid characters"},
                        Case{"2024-05-01T12:00:00Z ", "trailing input"},
                        Case{"2024-05-01T25:00:00Z", "input is out of range"},
                        Case{"2024-5-01T12:00:00Z", "input contains invalid characters"}}) {
    EXPECT_EQ(message_of(read_rfc3339(c.text)), c.error) << c.text;
  }
  // The offset is subtracted: 12:00 at +02:00 is 10:00 UTC. The next check shows that an offset
  // leaves the nanoseconds untouched.
  EXPECT_EQ(read_rfc3339("2024-05-01T12:00:00+02:00")->seconds, 1714557600);
  EXPECT_EQ(read_rfc3339("2024-05-01T12:00:00.123456789-00:30")->nanoseconds, 123456789);
  EXPECT_EQ(message_of(read_iso_local("2024-05-01T12:00:00x")), "trailing input");
  // The separator must be "T"; the blank that many programs write is refused.
  EXPECT_EQ(message_of(read_iso_local("2024-05-01 12:00:00")), "input contains invalid characters");

  EXPECT_EQ(canonical_time_label(CanonicalInstant{1714557600000}), "2024-05-01T10:00:00+00:00");
  // Milliseconds are printed just when they are not zero, padded to three digits, so 7 becomes
  // ".007".
  EXPECT_EQ(canonical_time_label(CanonicalInstant{1714557600007}), "2024-05-01T10:00:00.007+00:00");
  // An instant too far out for a calendar date still gets a label, its raw number, so building a
  // message about a bad record cannot itself fail.
  EXPECT_EQ(canonical_time_label(CanonicalInstant{INT64_MAX}), std::to_string(INT64_MAX) + " ms");
  EXPECT_EQ(canonical_time_label(CanonicalLocal{"2024-05-01T10:00:00", "Europe/Berlin"}),
            "2024-05-01T10:00:00 (Europe/Berlin)");
  EXPECT_EQ(canonical_time_label(CanonicalDate{"2024-05-01"}), "2024-05-01");
}

// ----- record rules ----------------------------------------------------------------

TEST(CanonicalValidation, RulesInOrder) {
  using Edit = std::function<void(CanonicalEvent&)>;
  const std::string three_byte(600, 'x');
  // The text is 200 characters but 600 bytes. It has to pass as a title while 256 plain letters
  // fail, which shows that the 255 limit does not count bytes.
  std::string two_hundred_euros;
  for (int i = 0; i < 200; ++i) two_hundred_euros += "\xE2\x82\xAC";
  auto attendees = [](int n) {
    std::vector<CanonicalAttendee> list;
    for (int i = 0; i < n; ++i) list.push_back({"p" + std::to_string(i) + "@x.org", "", "accepted"});
    return list;
  };
  struct Case {
    Edit edit;
    std::string error;
  };
  // Each case edits a valid record and names the one message expected. Where an edit breaks two
  // rules, the message also fixes which rule is checked first, so moving a rule in the validator
  // can fail a case here. The "Mixed time types" case keeps its end after its start, so the
  // duration rule does not answer in its place.
  const Case cases[] = {
      {[](auto&) {}, ""},
      {[](auto& e) { e.source_id = ""; }, "Invalid source event ID"},
      {[](auto& e) { e.source_id = std::string(256, 'i'); }, "Invalid source event ID"},
      {[](auto& e) { e.source_uid = std::string(129, 'u'); }, "Source UID is too long for a"},
      {[](auto& e) { e.source_event_type = "birthday"; }, "Birthday Meeting must have date-only bounds"},
      {[](auto& e) {
         // The same event type as in the case before, now with dates on both sides, which is what
         // makes a birthday acceptable.
         e.source_event_type = "birthday";
         e.start = CanonicalDate{"2024-05-01"};
         e.end = CanonicalDate{"2024-05-02"};
       },
       ""},
      {[](auto& e) { e.source_event_type = "task"; }, "Unsupported source event type for Meeting"},
      {[](auto& e) { e.title = " \t "; }, "Event a has no title"},
      {[](auto& e) { e.title = std::string(255, 't'); }, ""},
      {[](auto& e) { e.title = std::string(256, 't'); },
       "Event a exceeds Veltan text limits; shorten its title, description or location before import"},
      {[&](auto& e) { e.title = two_hundred_euros; }, ""},
      {[](auto& e) { e.description = std::string(4000, 'd'); }, ""},
      {[](auto& e) { e.description = std::string(4001, 'd'); },
       "Event a exceeds Veltan text limits; shorten its title, description or location before import"},
      {[](auto& e) { e.status = "Confirmed"; }, "Invalid source status"},
      {[](auto& e) { e.end = e.start; },
       "Cannot import \xE2\x80\x98Meeting\xE2\x80\x99: its end (2024-05-01T10:00:00+00:00) must be after its start "
       "(2024-05-01T10:00:00+00:00). Source ID: a"},
      {[](auto& e) {
         // The end is exactly kImportLastMs, midnight UTC on 2100-01-01, and is accepted: the
         // upper limit is inclusive for an end.
         e.start = CanonicalDate{"2099-12-31"};
         e.end = CanonicalDate{"2100-01-01"};
       },
       ""},
      {[](auto& e) {
         // The end lies exactly on kImportFirstMs, but the start is one day earlier, at
         // 946598400000, so the record is refused. Both bounds have to lie in the range.
         e.start = CanonicalDate{"1999-12-31"};
         e.end = CanonicalDate{"2000-01-01"};
       },
       "Cannot import \xE2\x80\x98Meeting\xE2\x80\x99: 1999-12-31 to 2000-01-01 is outside Veltan\xE2\x80\x99s supported "
       "2000\xE2\x80\x93"
       "2100 date range. Source ID: a"},
      {[&](auto& e) {
         // Breaks two rules at once: 101 entries, and entry 1 repeats entry 0 apart from case. The
         // count is reported, so it is checked before duplicates.
         e.attendees = attendees(101);
         e.attendees[1].email = "P0@x.org";
       },
       "Event a has more than 100 attendees"},
      {[&](auto& e) {
         e.attendees = attendees(3);
         e.attendees[2].email = "P0@X.org";
       },
       "Duplicate attendees in a"},
      {[&](auto& e) {
         e.attendees = attendees(2);
         e.attendees[1].response_status = "maybe";
       },
       "Invalid source attendee in a"},
      {[](auto& e) { e.start = CanonicalDate{"2024-05-01"}; }, "Mixed time types in a"},
      {[](auto& e) { e.kind = CanonicalEventKind::Exception; }, "Exception a has no original occurrence key"},
      {[](auto& e) {
         // The end moves to 2024-05-31 11:00 UTC, well after the start, so the duration rule
         // passes and the series rule is reached. The LL suffix matters: 86,400,000 times 30 is
         // 2,592,000,000, more than a 32-bit int holds.
         e = master("a");
         e.end = CanonicalInstant{1714561200000 + 86400000LL * 30};
       },
       "Master a requires civil bounds"},
      {[](auto& e) {
         // Exclusion dates alone do not make a recurrence set, since they have nothing to exclude
         // from.
         e = master("a");
         e.rrule.clear();
         e.exdates = {"2024-05-13T09:00:00"};
       },
       "Master a has no recurrence set"},
      {[](auto& e) {
         // Both split fields are still empty, the predecessor and the boundary; the missing
         // boundary is the one reported.
         e = master("a");
         e.kind = CanonicalEventKind::SplitMaster;
       },
       "Split a has no original boundary"},
      {[](auto& e) { e.start = CanonicalLocal{"2024-05-01T10:00:00", "Mars/Olympus"}; }, "failed to parse timezone"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // A fresh record for each case keeps one edit from leaking into the next.
    CanonicalEvent e = single("a");
    cases[i].edit(e);
    EXPECT_EQ(message_of(validate_canonical_event(e)), cases[i].error) << "case " << i;
  }
}

// ----- Google times and recurrence lines ----------------------------------------------

// The "start" of an event holding `json_text` (kept alive for the views).
GoogleTimeObject time_of(const std::string& json_text) {
  // The returned time object holds views into its event, so the event must outlive the call. Each
  // one is allocated separately because a growing vector then moves just the pointers. Events
  // stored by value would move, and views into short texts held inside them would dangle.
  static std::vector<std::unique_ptr<GoogleEvent>> kept;
  json::JsonValue event = json::JsonValue::object();
  event["start"] = *json::parse_json_value(json_text);
  kept.push_back(std::make_unique<GoogleEvent>(read_google_event(event)));
  return kept.back()->time(GoogleEvent::Time::Start);
}

// The last argument of parse_google_time decides what happens to a time with an offset: false
// keeps it as an instant, true turns it into wall-clock time in the given zone. Dates and times
// without an offset do not depend on it.
TEST(GoogleTimes, ObjectsAndDateItems) {
  const qt::TimeZone* berlin = qt::find_time_zone("Europe/Berlin");
  const qt::TimeZone* new_york = qt::find_time_zone("America/New_York");
  // Stops the test here if a zone is missing, before a null pointer is handed to the parsers.
  ASSERT_TRUE(berlin && new_york);
  EXPECT_EQ(message_of(parse_google_time(time_of(R"({"date":"2024-02-30"})"), berlin, false)),
            "Invalid Google all-day date: input is out of range");
  EXPECT_EQ(*parse_google_time(time_of(R"({"date":"2024-02-29"})"), berlin, false), CanonicalTime(CanonicalDate{"2024-02-29"}));
  const GoogleTimeObject offset = time_of(R"({"dateTime":"2024-05-01T12:00:00+02:00"})");
  EXPECT_EQ(*parse_google_time(offset, berlin, false), CanonicalTime(CanonicalInstant{1714557600000}));
  EXPECT_EQ(*parse_google_time(offset, berlin, true), CanonicalTime(CanonicalLocal{"2024-05-01T12:00:00", "Europe/Berlin"}));
  // The conversion may change the date: 23:30 UTC is 01:30 on the next day in Berlin's summer
  // time.
  EXPECT_EQ(*parse_google_time(time_of(R"({"dateTime":"2024-05-01T23:30:00Z"})"), berlin, true),
            CanonicalTime(CanonicalLocal{"2024-05-02T01:30:00", "Europe/Berlin"}));
  // Without an offset the text is already wall-clock time, so it is kept and labelled with the
  // zone passed in, under either flag.
  for (bool flag : {false, true})
    EXPECT_EQ(*parse_google_time(time_of(R"({"dateTime":"2024-05-01T12:00:00"})"), new_york, flag),
              CanonicalTime(CanonicalLocal{"2024-05-01T12:00:00", "America/New_York"}));
  // No date at all, a date that is a number, and a start that is not an object end in the same
  // message, because a member of the wrong type counts as absent.
  for (const char* bad : {R"({"timeZone":"UTC"})", R"({"date":5})", "7"})
    EXPECT_EQ(message_of(parse_google_time(time_of(bad), berlin, false)), "Google event has no time bounds") << bad;
  EXPECT_EQ(message_of(parse_google_time(time_of(R"({"dateTime":"tomorrow"})"), berlin, false)),
            "input contains invalid characters");

  // 02:30 does not exist in New York on that day, so it has no instant from which to compute
  // Berlin time. The next check passes the same zone twice: nothing needs converting, and the text
  // is kept even though it lies in the gap.
  EXPECT_EQ(message_of(parse_recurrence_date_item("20240310T023000", false, new_york, berlin)),
            "Recurrence date falls in a timezone gap");
  EXPECT_EQ(*parse_recurrence_date_item("20240310T023000", false, new_york, new_york), "2024-03-10T02:30:00");
  // The "Z" overrides the item's zone: 09:00 UTC is 10:00 in Berlin in winter.
  EXPECT_EQ(*parse_recurrence_date_item("20240105T090000Z", false, berlin, berlin), "2024-01-05T10:00:00");
  // 01:30 occurs twice in New York that night. The first pass, at -04:00, is 05:30 UTC and so
  // 06:30 in Berlin; the second would have given 07:30.
  EXPECT_EQ(*parse_recurrence_date_item("20241103T013000", false, new_york, berlin), "2024-11-03T06:30:00");  // fold
  EXPECT_EQ(*parse_recurrence_date_item("20240105", true, berlin, berlin), "2024-01-05");
  // The same text reads as a date when the series is all-day, but for a timed one it ends before
  // its time part.
  EXPECT_EQ(message_of(parse_recurrence_date_item("20240105", false, berlin, berlin)), "premature end of input");
}

// The function receives the duration without its leading "P". Units add up in whatever order they
// come, so "T30S1M" is 90 seconds. "M" means minutes after "T"; before it, it would mean months,
// which have no fixed length and are refused, as are years. A total of zero is invalid too.
TEST(GoogleRecurrence, DurationGrammar) {
  struct Case {
    std::string text;
    std::int64_t seconds;
    std::string error;
  };
  // The last large values mark the limit. 9223372036854775 seconds still fit a signed 64-bit count
  // once multiplied by 1,000; one second more does not, although the number of seconds alone would
  // fit easily. The week case overflows already when it is multiplied out to seconds.
  for (const Case& c : {Case{"T1H30M", 5400, ""}, Case{"1W2D", 777600, ""}, Case{"T30S1M", 90, ""},
                        Case{"1DT1H", 90000, ""}, Case{"0D", 0, "Invalid recurrence period duration"},
                        Case{"T", 0, "Invalid recurrence period duration"}, Case{"", 0, "Invalid recurrence period duration"},
                        Case{"1M", 0, "Unsupported recurrence period duration"},
                        Case{"1Y", 0, "Unsupported recurrence period duration"},
                        Case{"T1.5H", 0, "Unsupported recurrence period duration"},
                        Case{"1T1H", 0, "Unsupported recurrence period duration"},
                        Case{"TT1H", 0, "Unsupported recurrence period duration"},
                        Case{"TH", 0, "cannot parse integer from empty string"},
                        Case{"T99999999999999999999S", 0, "number too large to fit in target type"},
                        Case{"9223372036854775807W", 0, "Period duration overflow"},
                        Case{"T9223372036854776S", 0, "Period duration overflow"},
                        Case{"T9223372036854775S", 9223372036854775, ""}, Case{"T1H5", 0, "Invalid recurrence period duration"}}) {
    auto seconds = recurrence_period_seconds(c.text);
    EXPECT_EQ(message_of(seconds), c.error) << c.text;
    // The value may be read just on success; a failing case has been judged by its message alone.
    if (seconds.ok()) {
      EXPECT_EQ(*seconds, c.seconds) << c.text;
    }
  }
}

TEST(GoogleRecurrence, LinesTable) {
  const qt::TimeZone* berlin = qt::find_time_zone("Europe/Berlin");
  struct Case {
    // An empty optional stands for a list element that was not a text. It is refused as an invalid
    // property and not skipped.
    std::vector<std::optional<std::string>> lines;
    bool all_day;
    std::string error;
    std::vector<std::string> rdates, exdates;
    std::size_t periods;
  };
  using L = std::vector<std::optional<std::string>>;
  // Two identical EXDATE lines give two dates, not four, while a second RRULE is an error. A
  // period adds its start to the RDATEs and also one entry to the period list. Whether a value is
  // read as a date or a time follows the series: VALUE=DATE in a timed series fails as a text that
  // ends too early. An empty item between commas is an error as well.
  const Case cases[] = {
      {L{"RRULE:FREQ=WEEKLY;BYDAY=MO"}, false, "", {}, {}, 0},
      {L{"RRULE:FREQ=WEEKLY", "RRULE:FREQ=DAILY"}, false, "Multiple RRULEs cannot be imported", {}, {}, 0},
      {L{"rrule:FREQ=DAILY"}, false, "Unsupported recurrence property rrule", {}, {}, 0},
      {L{"X-FOO;A=B:1"}, false, "Unsupported recurrence property X-FOO", {}, {}, 0},
      {L{"RRULE"}, false, "Invalid recurrence property", {}, {}, 0},
      {L{std::nullopt}, false, "Invalid Google recurrence property", {}, {}, 0},
      {L{"EXDATE;TZID=Europe/Berlin:20240105T100000,20240112T100000",
         "EXDATE;TZID=Europe/Berlin:20240105T100000,20240112T100000"},
       false, "", {}, {"2024-01-05T10:00:00", "2024-01-12T10:00:00"}, 0},
      {L{"EXDATE;VALUE=DATE:20240105"}, false, "premature end of input", {}, {}, 0},
      {L{"EXDATE;VALUE=DATE:20240105"}, true, "", {}, {"2024-01-05"}, 0},
      {L{"RDATE;VALUE=PERIOD:20240105T100000Z/PT1H30M"}, false, "", {"2024-01-05T11:00:00"}, {}, 1},
      {L{"RDATE:20240105T100000/20240105T090000"}, false, "RDATE period end must follow its start", {}, {}, 0},
      {L{"RDATE:20240105T100000/P0D"}, false, "Invalid recurrence period duration", {}, {}, 0},
      {L{"RDATE:20240105T100000/PT"}, false, "Invalid recurrence period duration", {}, {}, 0},
      {L{"RDATE:20240105T100000/P1M"}, false, "Unsupported recurrence period duration", {}, {}, 0},
      {L{"EXDATE:20240105T100000/PT1H"}, false, "Only timed RDATE can contain periods", {}, {}, 0},
      {L{"RDATE:20240105/P1D"}, true, "Only timed RDATE can contain periods", {}, {}, 0},
      {L{"RDATE;TZID=Mars/Olympus:20240105T100000"}, false, "Unsupported recurrence timezone", {}, {}, 0},
      {L{"RDATE;TZID=:20240105T100000"}, false, "Unsupported recurrence timezone", {}, {}, 0},
      {L{"RDATE:20240105T100000,,20240106T100000"}, false, "premature end of input", {}, {}, 0},
      {L{"RDATE:20240105T100000/99991231T235959", "EXRULE:FREQ=DAILY", "EXRULE:FREQ=DAILY"}, false, "",
       {"2024-01-05T10:00:00"}, {}, 1},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    CanonicalEvent series = master("s");
    // The helper's own rule has to go, so that the rule found afterwards can just have come from
    // the lines under test.
    series.rrule.clear();
    std::vector<RdatePeriod> periods;
    EXPECT_EQ(message_of(read_recurrence_lines(series, c.lines, berlin, c.all_day, periods)), c.error) << "case " << i;
    // After an error the contents of the series and of the period list are not judged; a caller
    // must not rely on them.
    if (!c.error.empty()) continue;
    EXPECT_EQ(series.rdates, c.rdates) << "case " << i;
    EXPECT_EQ(series.exdates, c.exdates) << "case " << i;
    EXPECT_EQ(periods.size(), c.periods) << "case " << i;
  }
  CanonicalEvent series = master("s");
  series.rrule.clear();
  std::vector<RdatePeriod> periods;
  ASSERT_TRUE(read_recurrence_lines(series, {"RRULE:FREQ=WEEKLY;BYDAY=MO", "EXRULE:FREQ=DAILY", "EXRULE:FREQ=DAILY",
                                             "RDATE;VALUE=PERIOD:20240105T100000Z/PT1H30M"},
                                    berlin, false, periods)
                  .ok());
  EXPECT_EQ(series.rrule, "FREQ=WEEKLY;BYDAY=MO");
  // Equal EXRULE lines are both kept, unlike equal EXDATE items, which are merged.
  EXPECT_EQ(series.exrules.size(), 2u);
  // 10:00 UTC is 11:00 in Berlin in January, and the 90 minutes run to 12:30. Both ends are stored
  // as local texts of the series' zone.
  ASSERT_EQ(periods, (std::vector<RdatePeriod>{{"2024-01-05T11:00:00", "2024-01-05T12:30:00"}}));
  const std::vector<CanonicalEvent> made = rdate_period_exceptions(series, periods, berlin);
  ASSERT_EQ(made.size(), 1u);
  // The id is computed from the master's id, a colon and the local start, so converting the same
  // feed again gives the same id. The cut removes the name column that sha256sum prints after the
  // digest.
  const std::string sha = std::string(daxo::trim_ascii_whitespace(
      qt::test::run_command("printf '%s' 's:2024-01-05T11:00:00' | sha256sum | cut -d' ' -f1")));
  EXPECT_EQ(made[0].source_id, "rdate-period:" + sha);
  EXPECT_EQ(made[0].kind, CanonicalEventKind::Exception);
  EXPECT_EQ(made[0].end, CanonicalTime(CanonicalLocal{"2024-01-05T12:30:00", "Europe/Berlin"}));
  // The exception is derived from the series, as its title shows, so the recurrence fields have to
  // be emptied; otherwise one occurrence would repeat by itself.
  EXPECT_TRUE(made[0].rrule.empty() && made[0].rdates.empty() && made[0].exrules.empty());
  EXPECT_EQ(made[0].title, "Meeting");
}

// ----- the conversion -------------------------------------------------------------------

std::vector<GoogleEvent> events_of(const std::string& items) {
  std::vector<GoogleEvent> out;
  auto token = read_google_events_page(R"({"items":[)" + items + "]}", out);
  EXPECT_TRUE(token.ok()) << message_of(token);
  return out;
}

// A weekly Monday series at 09:00 Berlin time with one exclusion on 2024-05-06 and one extra
// period, 09:00 UTC on 2024-05-20, which is 11:00 local time. Its two attendees are the same
// address once blanks and case are ignored.
const char* const kSeriesB =
    R"({"id":"B","summary":"Weekly","start":{"dateTime":"2024-04-29T09:00:00+02:00","timeZone":"Europe/Berlin"},)"
    R"("end":{"dateTime":"2024-04-29T10:30:00+02:00","timeZone":"Europe/Berlin"},)"
    R"("recurrence":["RRULE:FREQ=WEEKLY","EXDATE;TZID=Europe/Berlin:20240506T090000",)"
    R"("RDATE;VALUE=PERIOD:20240520T090000Z/PT1H"],"attendees":[{"email":" Ann@X.org "},{"email":"ann@x.org "}]})";

// Runs one feed through the whole conversion: a single event, the series, a moved occurrence and a
// cancelled one. The records keep the feed's order, and the exception made from the RDATE period
// comes after them, hence five records from four events.
TEST(GoogleConversion, ExampleAThroughD) {
  const std::string items =
      std::string(R"({"id":"A","summary":"","start":{"dateTime":"2024-05-01T12:00:00+02:00"},)"
                  R"("end":{"dateTime":"2024-05-01T13:00:00+02:00"}},)") +
      kSeriesB +
      R"(,{"id":"C","recurringEventId":"B","summary":"Moved","originalStartTime":{"dateTime":"2024-05-06T09:00:00+02:00"},)"
      R"("start":{"dateTime":"2024-05-06T11:00:00+02:00"},"end":{"dateTime":"2024-05-06T12:00:00+02:00"}},)"
      R"({"id":"D","recurringEventId":"B","status":"cancelled","originalStartTime":{"dateTime":"2024-05-13T09:00:00+02:00"}})";
  auto records = google_event_to_canonical(events_of(items), qt::find_time_zone("UTC"));
  ASSERT_TRUE(records.ok()) << message_of(records);
  ASSERT_EQ(records->size(), 5u);
  const auto& r = *records;
  EXPECT_EQ(r[0].source_id, "A");
  // An empty summary is replaced by a placeholder, since a record without a title would fail the
  // record rules.
  EXPECT_EQ(r[0].title, "Untitled event");
  EXPECT_EQ(r[0].start, CanonicalTime(CanonicalInstant{1714557600000}));
  EXPECT_EQ(r[1].kind, CanonicalEventKind::Master);
  EXPECT_EQ(r[1].start, CanonicalTime(CanonicalLocal{"2024-04-29T09:00:00", "Europe/Berlin"}));
  // The feed excludes 2024-05-06, but override C stands for exactly that occurrence, so the
  // exclusion is expected to be gone from the series.
  EXPECT_TRUE(r[1].exdates.empty());
  EXPECT_EQ(r[1].rdates, std::vector<std::string>{"2024-05-20T11:00:00"});
  // Blanks are trimmed and case is lowered before comparing, so two entries become one. A missing
  // response counts as "needsAction".
  EXPECT_EQ(r[1].attendees, (std::vector<CanonicalAttendee>{{"ann@x.org", "", "needsAction"}}));
  EXPECT_EQ(r[2].source_id, "C");
  EXPECT_EQ(r[2].kind, CanonicalEventKind::Exception);
  EXPECT_EQ(r[2].title, "Moved");
  // The key is the original start in the series' local time; together with the master's id it ties
  // the override to its occurrence.
  EXPECT_EQ(r[2].recurrence_original_local, "2024-05-06T09:00:00");
  // C's own bounds stay instants although the series is local: 11:00 at +02:00 is 09:00 UTC.
  EXPECT_EQ(r[2].start, CanonicalTime(CanonicalInstant{1714986000000}));
  EXPECT_TRUE(r[2].attendees.empty());
  EXPECT_EQ(r[3].source_id, "D");
  EXPECT_EQ(r[3].status, "cancelled");
  // D arrives with nothing but its id, links and status, so the rest comes from the series. Its
  // start is the original occurrence, 09:00 on the 13th, and its end adds the series' 90 minutes.
  // Attendees are copied as well, whereas the live override C keeps its own empty list.
  EXPECT_EQ(r[3].title, "Weekly");
  EXPECT_EQ(r[3].start, CanonicalTime(CanonicalLocal{"2024-05-13T09:00:00", "Europe/Berlin"}));
  EXPECT_EQ(r[3].end, CanonicalTime(CanonicalLocal{"2024-05-13T10:30:00", "Europe/Berlin"}));
  EXPECT_EQ(r[3].attendees, r[1].attendees);
  EXPECT_TRUE(r[4].source_id.starts_with("rdate-period:"));
  EXPECT_EQ(r[4].recurrence_original_local, "2024-05-20T11:00:00");
}

TEST(GoogleConversion, CancellationsFailuresAndAllDay) {
  const qt::TimeZone* utc = qt::find_time_zone("UTC");
  EXPECT_TRUE(google_event_to_canonical({}, utc)->empty());
  // A cancelled series takes its overrides with it; a cancelled single goes.
  auto left = google_event_to_canonical(
      events_of(std::string(kSeriesB) + R"(,{"id":"B","status":"cancelled"},{"id":"X","status":"cancelled"},)"
                                        R"({"id":"C","recurringEventId":"B","status":"cancelled"})"),
      utc);
  ASSERT_TRUE(left.ok()) << message_of(left);
  // The series appears first alive and then cancelled, and the cancellation wins. Its override C
  // vanishes without an error because the series was seen; the override of "Q" below fails because
  // no event with that id exists.
  EXPECT_TRUE(left->empty());

  const std::string timed_single = R"({"id":"S","start":{"dateTime":"2024-05-01T12:00:00Z"},"end":{"dateTime":"2024-05-01T13:00:00Z"}})";
  struct Case {
    std::string items;
    std::string error;
  };
  // One bad event fails the whole conversion. In the last case the series starts on a date but
  // ends at a time, so it has no usable length from which to compute the cancelled occurrence's
  // end.
  const Case cases[] = {
      {R"({"id":"S","start":{"dateTime":"2024-05-01T12:00:00Z","timeZone":"Mars/Olympus"},"end":{"dateTime":"2024-05-01T13:00:00Z"}})",
       "Google recurrence timezone is unsupported"},
      {R"({"id":"C","recurringEventId":"Q","status":"cancelled"})", "Missing Google series Q"},
      {timed_single + R"(,{"id":"C","recurringEventId":"S","status":"cancelled"})",
       "Google override does not reference a recurrence master"},
      {R"({"id":"S","attendeesOmitted":true,"start":{"date":"2024-05-01"},"end":{"date":"2024-05-02"}})",
       "Google omitted attendees from an import source event"},
      {R"({"id":"S","attendees":[{"email":"  "}],"start":{"date":"2024-05-01"},"end":{"date":"2024-05-02"}})",
       "Google attendee has no email address"},
      {R"({"id":"S","start":{"date":"2024-05-01"}})", "Google event has no time bounds"},
      {R"({"id":"M","recurrence":["RRULE:FREQ=DAILY"],"start":{"date":"2024-05-01"},"end":{"dateTime":"2024-05-02T00:00:00"}},)"
       R"({"id":"C","recurringEventId":"M","status":"cancelled","originalStartTime":{"date":"2024-05-06"}})",
       "Cancelled occurrence has no valid master bounds"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(google_event_to_canonical(events_of(c.items), utc)), c.error) << c.items;

  auto all_day = google_event_to_canonical(
      events_of(R"({"id":"M","summary":"  ","recurrence":["RRULE:FREQ=WEEKLY"],"start":{"date":"2024-04-29"},"end":{"date":"2024-05-01"}},)"
                R"({"id":"C","recurringEventId":"M","status":"cancelled","originalStartTime":{"date":"2024-05-06"}})"),
      utc);
  ASSERT_TRUE(all_day.ok()) << message_of(all_day);
  // The two-day length of the series, 29 April to 1 May, is carried over to the cancelled
  // occurrence: 6 May to 8 May.
  EXPECT_EQ((*all_day)[1].start, CanonicalTime(CanonicalDate{"2024-05-06"}));
  EXPECT_EQ((*all_day)[1].end, CanonicalTime(CanonicalDate{"2024-05-08"}));
  // Just an empty summary gets the placeholder. A blank one is kept as it is and is refused later
  // by the record rules.
  EXPECT_EQ((*all_day)[0].title, "  ");

  // An override of an RDATE period's occurrence wins over the period.
  auto covered = google_event_to_canonical(
      events_of(std::string(kSeriesB) +
                R"(,{"id":"P","recurringEventId":"B","originalStartTime":{"dateTime":"2024-05-20T11:00:00+02:00"},)"
                R"("start":{"dateTime":"2024-05-20T12:00:00+02:00"},"end":{"dateTime":"2024-05-20T13:00:00+02:00"}})"),
      utc);
  ASSERT_TRUE(covered.ok()) << message_of(covered);
  // Two records, the series and P. P's original start equals the period's start, so no generated
  // exception is added for the same occurrence.
  ASSERT_EQ(covered->size(), 2u);
  EXPECT_EQ((*covered)[1].source_id, "P");
}

// Series written by the oracle from occurrences it chose first; the converted
// records, expanded by dateutil, must give those occurrences back.
TEST(GoogleConversion, RecurrenceOracleAgrees) {
  daxo::standin::TempDir dir;
  const std::string page = (dir.path() / "page.json").string(), expected = (dir.path() / "expected").string(),
                    documents = (dir.path() / "documents").string();
  for (int seed : {1, 2, 3}) {
    const std::string script = std::string("python3 ") + IMPORT_RECURRENCE_ORACLE;
    // The script prints nothing when it succeeds. The step must stop the test on failure, since
    // the files it writes are read next, and old ones from an earlier seed could still be there.
    ASSERT_EQ(qt::test::run_command(script + " generate " + std::to_string(seed) + " 60 " + page + " " + expected), "");
    std::ifstream in(page);
    // The extra parentheses around the first iterator are needed; without them the line would
    // declare a function instead of reading the file.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<GoogleEvent> events;
    ASSERT_TRUE(read_google_events_page(text, events).ok());
    auto records = google_event_to_canonical(std::move(events), qt::find_time_zone("UTC"));
    ASSERT_TRUE(records.ok()) << message_of(records);
    std::string lines;
    // Writes one document per line, which works because line breaks inside texts are escaped. This
    // has to happen before the records are moved into the review.
    for (const CanonicalEvent& e : *records) lines += canonical_document(e) + "\n";
    qt::test::write_file(documents, lines);
    EXPECT_EQ(qt::test::run_command(script + " check " + expected + " " + documents), "ok\n") << "seed " << seed;
    // Every record the series produced passes the review.
    auto review = review_import_records(std::move(records).value());
    ASSERT_TRUE(review.ok());
    // The message part is evaluated just when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(review->excluded.empty()) << review->excluded.front().source_id << ": " << review->excluded.front().reason;
  }
}

// The page reader takes what it keeps straight from the text: members of
// another type count as absent, unknown members (nested or not) are skipped,
// a member given twice or broken text fails the page and appends nothing.
TEST(GoogleConversion, PageReaderShapesAndFailures) {
  std::vector<GoogleEvent> out;
  // Nearly each member has a wrong type somewhere: a number as summary, a text as end, null as
  // dateTime, a text as attendeesOmitted. The "id" buried inside "creator" must not be taken for
  // the event's own id.
  const std::string page =
      R"({"kind":"calendar#events","nextPageToken":"n2","items":[)"
      R"({"id":"a","summary":7,"creator":{"email":"x","self":true,"deep":[[{"id":"no"}]]},)"
      R"("start":{"date":"2024-05-01","extra":{"a":1}},"end":"2024-05-02","originalStartTime":{"dateTime":null},)"
      R"("recurrence":["RRULE:FREQ=DAILY",3,null,"EXDATE:20240502"],"attendeesOmitted":"yes",)"
      R"("attendees":[{"email":"b@x.org","displayName":"Béa","responseStatus":"accepted","self":true},5,{}]},)"
      R"(3,{"id":"c","attendeesOmitted":true,"recurrence":{"not":"a list"}}]})";
  auto next = read_google_events_page(page, out);
  ASSERT_TRUE(next.ok()) << message_of(next);
  EXPECT_EQ(*next, "n2");
  // The bare 3 in the item list still takes a place, as an event with empty texts, so positions
  // match the page's list.
  ASSERT_EQ(out.size(), 3u);
  // This reference, and the views taken through it, are good until the vector next grows. The
  // checks after the later reads therefore index the vector again.
  const GoogleEvent& a = out[0];
  EXPECT_EQ(a.text(GoogleEvent::Text::Id), "a");
  EXPECT_EQ(a.text(GoogleEvent::Text::Summary), "");
  const GoogleTimeObject start = a.time(GoogleEvent::Time::Start);
  EXPECT_TRUE(start.is_object);
  EXPECT_EQ(start.date, std::optional<std::string_view>("2024-05-01"));
  EXPECT_FALSE(start.date_time);
  EXPECT_FALSE(a.time(GoogleEvent::Time::End).is_object);
  // An object whose dateTime is null still counts as an object; just the member is absent. The end
  // above, a plain text, is not an object at all.
  EXPECT_TRUE(a.time(GoogleEvent::Time::OriginalStart).is_object);
  EXPECT_FALSE(a.time(GoogleEvent::Time::OriginalStart).date_time);
  // Elements that are not texts keep their places as empty optionals, so read_recurrence_lines can
  // refuse them later instead of losing them silently.
  EXPECT_EQ(a.recurrence_lines(), (std::vector<std::optional<std::string>>{"RRULE:FREQ=DAILY", std::nullopt,
                                                                           std::nullopt, "EXDATE:20240502"}));
  EXPECT_FALSE(a.attendees_omitted());
  ASSERT_EQ(a.attendee_count(), 3u);
  // The order is address, display name, response. The literal for "Béa" is split in two because a
  // hex escape takes in as many hex digits as follow, and the "a" would otherwise become part of
  // it.
  EXPECT_EQ(a.attendee(0), (std::array<std::string_view, 3>{"b@x.org", "B\xc3\xa9" "a", "accepted"}));
  EXPECT_EQ(a.attendee(1), (std::array<std::string_view, 3>{}));
  EXPECT_EQ(out[1].text(GoogleEvent::Text::Id), "");  // an item that is no object
  EXPECT_TRUE(out[2].attendees_omitted());
  EXPECT_EQ(out[2].recurrence_size(), 0u);
  // The tree form reads the same record.
  auto tree = json::parse_json_value(page);
  ASSERT_TRUE(tree.ok());
  // The page text and the parsed tree are two ways to the same event; a member added to one reader
  // has to be added to the other.
  const GoogleEvent from_tree = read_google_event((*tree)["items"][0]);
  EXPECT_EQ(from_tree.recurrence_lines(), a.recurrence_lines());
  EXPECT_EQ(from_tree.attendee(0), a.attendee(0));
  EXPECT_EQ(from_tree.time(GoogleEvent::Time::Start).date, start.date);

  struct Bad {
    const char* page;
    const char* message;
  };
  // The message just has to be contained in the error. The empty text is contained in anything, so
  // for the page with trailing text the check is simply that reading fails.
  const Bad bad[] = {
      {R"({"items":[{"id":"a","id":"b"}]})", "duplicate field `id`"},
      // Two events read before the failing third: both are taken back.
      {R"({"items":[{"id":"p","summary":"kept?"},{"id":"q"},{"id":"r","start":{"date":"x","date":"y"}}]})",
       "duplicate field `date`"},
      {R"({"items":[{"start":{"date":"x","date":"y"}}]})", "duplicate field `date`"},
      {R"({"items":[],"items":[]})", "duplicate field `items`"},
      {R"({"items":[{"id":"a"}],"nextPageToken":"n")", "EOF while parsing an object"},
      {R"({"items":[{"id":"a"}]} x)", ""},
      {R"({"items":{"id":"a"}})", "Google event page has no item list"},
      {R"([{"id":"a"}])", "Google event page is not an object"},
  };
  // Nesting past the reader's limit inside a skipped member.
  const std::string deep = R"({"items":[{"note":)" + std::string(125, '[') + std::string(125, ']') + "}]}";
  std::vector<Bad> cases(std::begin(bad), std::end(bad));
  // Stores a bare pointer into the deep text, which must therefore stay alive and unchanged until
  // the loop is done.
  cases.push_back({deep.c_str(), "recursion limit"});
  for (const Bad& b : cases) {
    auto failed = read_google_events_page(b.page, out);
    ASSERT_FALSE(failed.ok()) << b.page;
    EXPECT_NE(message_of(failed).find(b.message), std::string::npos) << b.page << ": " << message_of(failed);
    // A page is read as a whole or not at all: events appended before the error are removed again,
    // and the three from the first page remain.
    EXPECT_EQ(out.size(), 3u) << b.page;
  }
  // The events kept before the failures, and one read after them, hold their
  // own texts and nothing of the failed reads.
  EXPECT_EQ(out[0].text(GoogleEvent::Text::Id), "a");
  EXPECT_EQ(out[0].attendee(0), (std::array<std::string_view, 3>{"b@x.org", "B\xc3\xa9" "a", "accepted"}));
  ASSERT_TRUE(read_google_events_page(R"({"items":[{"summary":"after","id":"z"}]})", out).ok());
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[3].text(GoogleEvent::Text::Id), "z");
  EXPECT_EQ(out[3].text(GoogleEvent::Text::Summary), "after");
  // The event read after the failures has no description, so a leftover text from a removed event
  // would show up here.
  EXPECT_EQ(out[3].text(GoogleEvent::Text::Description), "");
}

// The saved pages that import-review is tried on.
TEST(GoogleConversion, SavedPagesReviewAsShown) {
  std::vector<GoogleEvent> events;
  for (const char* name : {"page-1.json", "page-2.json"}) {
    std::ifstream in(std::string(IMPORT_TEST_PAGES) + "/" + name);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Both pages append to one vector, because an override may stand on another page than its
    // series. The conversion runs once, after the last page, whose token is empty.
    auto next = read_google_events_page(text, events);
    ASSERT_TRUE(next.ok()) << name << ": " << message_of(next);
    EXPECT_EQ(*next, std::string(name) == "page-1.json" ? "page-2" : "");
  }
  auto records = google_event_to_canonical(std::move(events), qt::find_time_zone("Europe/Berlin"));
  ASSERT_TRUE(records.ok()) << message_of(records);
  auto review = review_import_records(std::move(records).value());
  ASSERT_TRUE(review.ok());
  std::vector<std::string> accepted, excluded;
  for (const CanonicalEvent& e : review->accepted) accepted.push_back(e.source_id);
  for (const ExcludedEvent& e : review->excluded) excluded.push_back(e.source_id);
  EXPECT_EQ(excluded, (std::vector<std::string>{"blank", "millennium", "review"}));
  // Has to stop the test, since the following lines slice five elements and read the sixth.
  ASSERT_EQ(accepted.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(accepted.begin(), accepted.begin() + 5),
            (std::vector<std::string>{"standup", "offsite", "birthday", "standup_20240506T070000Z",
                                      "standup_20240508T070000Z"}));
  EXPECT_TRUE(accepted[5].starts_with("rdate-period:"));
  EXPECT_EQ(review->accepted[0].exdates, std::vector<std::string>{"2024-05-01T09:00:00"});
  // Moves the accepted records away, so it must come last. Two batches result because overrides
  // have to wait until their series has been sent.
  EXPECT_EQ(build_import_batches(std::move(review->accepted))->size(), 2u);
}

// ----- review ------------------------------------------------------------------------------

TEST(ImportReviewTest, ExclusionsPropagateAndSort) {
  EXPECT_TRUE(review_import_records({})->accepted.empty());
  std::vector<CanonicalEvent> records;
  records.push_back(single("b", ""));
  records.push_back(master("m"));
  records.push_back(exception("a9", "m"));
  records.push_back(exception("a10", "m", "2024-05-20T09:00:00"));
  // Gives a10 no duration. That one fault excludes a10, then its master m, and through m also the
  // sound exception a9.
  records.back().end = records.back().start;
  // This record has no title and lies outside the date range. The expected reason is the range, so
  // the review tests that before the title.
  records.push_back(single("late", ""));
  records.back().end = CanonicalDate{"2101-01-01"};
  records.back().start = CanonicalDate{"2100-12-31"};
  records.push_back(single("ok"));
  auto review = review_import_records(records);
  ASSERT_TRUE(review.ok()) << message_of(review);
  ASSERT_EQ(review->accepted.size(), 1u);
  EXPECT_EQ(review->accepted[0].source_id, "ok");
  std::vector<std::pair<std::string, std::string>> excluded;
  for (const ExcludedEvent& e : review->excluded) excluded.emplace_back(e.source_id, e.reason);
  // The order is that of the ids as text, so "a10" comes before "a9".
  const std::vector<std::pair<std::string, std::string>> expected{
      {"a10", "End must be after start; this record has no positive duration."},
      {"a9", kLinkedSeriesReason},
      {"b", "Event b has no title"},
      {"late", "Outside Veltan\xE2\x80\x99s supported 2000\xE2\x80\x93"
               "2100 date range."},
      {"m", kLinkedSeriesReason}};
  EXPECT_EQ(excluded, expected);
  EXPECT_EQ(review->excluded[1].start_label, "2024-05-06T09:00:00 (Europe/Berlin)");

  // A repeated id or a missing master fails the whole review and is not listed as an exclusion,
  // since the links between records can no longer be resolved.
  EXPECT_EQ(message_of(review_import_records({single("x"), single("x")})), "Duplicate source event ID x");
  EXPECT_EQ(message_of(review_import_records({exception("e", "gone")})), "Missing recurrence master gone");
}

// ----- batch planning -------------------------------------------------------------------------

std::vector<std::string> ids_in(const veltan::CalendarImportBatch& batch) {
  std::vector<std::string> out;
  for (const std::string& d : batch.documents) out.push_back(json::parse_json_value(d)->at("source_id").get<std::string>());
  return out;
}

TEST(ImportBatches, CountsPassesAndLimits) {
  EXPECT_TRUE(build_import_batches({})->empty());
  std::vector<CanonicalEvent> many;
  // One more than a batch may hold: the result is 50 and 1.
  for (int i = 0; i < 51; ++i) many.push_back(single("s" + std::to_string(i)));
  auto batches = build_import_batches(many);
  ASSERT_TRUE(batches.ok());
  ASSERT_EQ(batches->size(), 2u);
  EXPECT_EQ((*batches)[0].documents.size(), 50u);
  EXPECT_EQ((*batches)[1].index, 1u);
  // Each batch carries its own request id, so two batches of one import can be told apart.
  EXPECT_NE((*batches)[0].request_uuid, (*batches)[1].request_uuid);
  EXPECT_TRUE(ids::parse_uuid_text((*batches)[1].request_uuid).ok());
  EXPECT_EQ((*batches)[0].documents[0], canonical_document(many[0]));

  auto ordered = build_import_batches({master("m"), exception("e1", "m"), exception("e2", "m", "2024-05-20T09:00:00"), single("s")});
  ASSERT_TRUE(ordered.ok());
  ASSERT_EQ(ordered->size(), 2u);
  // Records without dependencies go first, so "s" moves ahead of the exceptions although it came
  // last. Both exceptions follow in a later batch, after their master.
  EXPECT_EQ(ids_in((*ordered)[0]), (std::vector<std::string>{"m", "s"}));
  EXPECT_EQ(ids_in((*ordered)[1]), (std::vector<std::string>{"e1", "e2"}));

  auto split = [](std::string id, std::string from) {
    CanonicalEvent e = master(std::move(id));
    e.kind = CanonicalEventKind::SplitMaster;
    e.predecessor_source_id = std::move(from);
    e.split_original_local = "2024-06-03T09:00:00";
    return e;
  };
  // Given in the wrong order on purpose. C continues B, B continues A, and x belongs to C, so each
  // has to wait for the one before it: four batches of one record each.
  auto generations = build_import_batches({split("C", "B"), exception("x", "C"), split("B", "A"), master("A")});
  ASSERT_TRUE(generations.ok()) << message_of(generations);
  ASSERT_EQ(generations->size(), 4u);
  EXPECT_EQ(ids_in((*generations)[0]), std::vector<std::string>{"A"});
  EXPECT_EQ(ids_in((*generations)[1]), std::vector<std::string>{"B"});
  EXPECT_EQ(ids_in((*generations)[2]), std::vector<std::string>{"C"});
  EXPECT_EQ(ids_in((*generations)[3]), std::vector<std::string>{"x"});

  // P and Q each name the other as predecessor, so neither can go first; the planner reports this
  // instead of looping.
  EXPECT_EQ(message_of(build_import_batches({split("P", "Q"), split("Q", "P")})),
            "Calendar contains a cyclic recurrence dependency");
  // An exception cannot serve as a master: "e" exists in the input, but for "f" it counts as
  // missing.
  EXPECT_EQ(message_of(build_import_batches({master("m"), exception("e", "m"), exception("f", "e")})),
            "Missing recurrence master e for f");
  EXPECT_EQ(message_of(build_import_batches({single("d"), single("d")})), "Duplicate source ID d");
  // The planner applies the record rules itself, so it does not depend on the review having been
  // run before.
  EXPECT_EQ(message_of(build_import_batches({single("t", "")})), "Event t has no title");

  std::vector<CanonicalEvent> crowded;
  // Six records with 100 attendees each, the most one record may have. Five of them, 500
  // attendees, fill a batch long before the 50-document limit matters.
  for (int i = 0; i < 6; ++i) {
    CanonicalEvent e = single("c" + std::to_string(i));
    for (int k = 0; k < 100; ++k) e.attendees.push_back({"p" + std::to_string(k) + "@x.org", "", "accepted"});
    crowded.push_back(std::move(e));
  }
  auto by_attendees = build_import_batches(crowded);
  ASSERT_TRUE(by_attendees.ok());
  ASSERT_EQ(by_attendees->size(), 2u);
  EXPECT_EQ((*by_attendees)[0].documents.size(), 5u);
}

// A series whose document is exactly `bytes` long: its one RDATE text (not
// judged by the record rules) fills up.
CanonicalEvent sized(std::string id, std::size_t bytes, char fill = 'x') {
  CanonicalEvent e = master(std::move(id));
  e.rdates = {""};
  // Measured with an empty RDATE in place, so brackets and quotes are already counted and each
  // fill character adds its own length. The size is exact for a fill written as one byte; one that
  // is escaped makes the document longer. The requested size must not be below this base, or the
  // unsigned subtraction wraps.
  const std::size_t base = canonical_document(e).size();
  e.rdates[0].assign(bytes - base, fill);
  return e;
}

// Two limits are at work: the size of one document, where 850,000 bytes pass and 850,001 do not,
// and the budget of a request, which counts documents after escaping them again as JSON texts.
TEST(ImportBatches, DocumentSizeBounds) {
  ASSERT_EQ(canonical_document(sized("m", 850000)).size(), 850000u);
  auto fits = build_import_batches({sized("m", 850000), sized("n", 400000), sized("o", 400000)});
  ASSERT_TRUE(fits.ok()) << message_of(fits);
  ASSERT_EQ(fits->size(), 2u);  // 850,000 alone; the two others share a batch
  EXPECT_EQ((*fits)[1].documents.size(), 2u);
  EXPECT_EQ(message_of(build_import_batches({sized("m", 850001)})), "Event m is too large to import");
  // Small in bytes, too costly once escaped: every \x01 takes six bytes.
  EXPECT_EQ(message_of(build_import_batches({sized("c", 200000, '\x01')})), "Event c is too large to import");
  // Two documents whose costs together pass the request budget split.
  auto costly = build_import_batches({sized("p", 100000, '\x01'), sized("q", 100000, '\x01')});
  ASSERT_TRUE(costly.ok());
  EXPECT_EQ(costly->size(), 2u);
  // The cost is the length of the document as a quoted JSON text plus three. A quote and a line
  // break are two bytes, become four when escaped, six with the quotes around them, and so cost
  // nine.
  EXPECT_EQ(import_document_cost("\"\n"), std::string(R"("\"\n")").size() + 3);
}

// Checks the planner's cost estimate against the real encoder: whatever mix of records is planned,
// the encoded request has to stay within the byte limit.
TEST(ImportBatches, FuzzedPlansFitTheRequestLimit) {
  // A fixed seed makes each run use the same records, so a failure can be repeated.
  std::mt19937 random(20261228);
  for (int round = 0; round < 20; ++round) {
    std::vector<CanonicalEvent> records;
    const int count = 1 + static_cast<int>(random() % 300);
    for (int i = 0; i < count; ++i) {
      std::string text;
      const int length = static_cast<int>(random() % 4000);
      for (int k = 0; k < length; ++k) {
        const unsigned pick = random() % 6;
        // Half of the characters are chosen from those that grow when written or escaped. Each
        // piece is one character, and fewer than 4,000 are added, so the description stays within
        // its own limit.
        text += pick == 0 ? std::string("\"") : pick == 1 ? std::string("\x01") : pick == 2 ? std::string("\xE2\x80\xA8") : "a";
      }
      CanonicalEvent e = single("r" + std::to_string(i));
      e.description = std::move(text);
      // The condition covers the comparison alone: 19 of 120 draws give no attendees, the others
      // up to 99, below the limit of 100. Counting down gives each address a different number, so
      // no duplicates arise.
      for (unsigned k = random() % 120 > 100 ? 0 : random() % 100; k > 0; --k)
        e.attendees.push_back({"p" + std::to_string(k) + "@x.org", "\"\\", "accepted"});
      records.push_back(std::move(e));
    }
    auto batches = build_import_batches(records);
    ASSERT_TRUE(batches.ok()) << message_of(batches);
    std::size_t documents = 0;
    for (const auto& batch : *batches) {
      // Rebuilds the request around the batch with ids and a token text of fixed length, because
      // the limit applies to the whole encoded request and not to the documents alone.
      RObj envelope;
      envelope.req = "VAPI_ImportCalendarBatch";
      envelope.p1 = "00000000-0000-4000-8000-000000000000";
      envelope.p2 = std::string(64, 't');
      envelope.p3 = {"00000000-0000-4000-8000-000000000001", std::to_string(batch.index), batch.request_uuid};
      for (const std::string& d : batch.documents) envelope.p4.push_back({d});
      std::string encoded;
      ASSERT_TRUE(robj_encode(envelope, encoded).ok());
      EXPECT_LE(encoded.size(), kImportRequestBytes);
      EXPECT_LE(batch.documents.size(), kImportBatchDocuments);
      documents += batch.documents.size();
    }
    // The totals must agree: a record dropped or sent twice while splitting would show here,
    // though the size checks would still pass.
    EXPECT_EQ(documents, records.size());
  }
}

}  // namespace
}  // namespace daxo_app_shared::calendar_import
