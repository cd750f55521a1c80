/*
 * Pins down how an event row becomes a typed record and goes back to text. Rows are built cell by
 * cell, read with read_event_row, sometimes edited as records, and written with write_event_row.
 * The reading side accepts several spellings of one value, while the writing side must keep the
 * incoming spelling until a field's value really changes. That works because the record carries
 * the row it came from, so the writer can tell an edited field from an untouched one.
 */
#include <gtest/gtest.h>

#include "quorrel_calendar_model/calendar_event.hpp"
#include "quorrel_calendar_model/event_dates.hpp"
#include "quorrel_time/civil.hpp"

namespace daxo::quorrel_calendar_model {
namespace {

namespace qt = daxo::quorrel_time;

// The optional is dereferenced unchecked, so pass only real calendar dates; one such as 2024-13-40
// has no day number to take.
std::int64_t day_of(std::int64_t y, unsigned mo, unsigned d) { return *qt::days_from_civil(y, mo, d); }

// Columns not listed stay empty strings. A listed column must be below width, because the
// subscript does not grow the row.
EventRow row_of(std::size_t width, std::initializer_list<std::pair<std::size_t, const char*>> texts) {
  EventRow row(width);
  for (const auto& [column, text] : texts) row[column] = text;
  return row;
}

// Case and surrounding white space, tabs and newlines included, do not matter, but the word itself
// must match whole: "special_days" and "special day" both fall back to Ordinary rather than
// failing.
TEST(EventKindReading, OneReadingOfEverySpelling) {
  const struct {
    const char* text;
    EventKind kind;
  } cases[] = {
      {"special_day", EventKind::SpecialDay},
      {"  Special_DAY ", EventKind::SpecialDay},
      {"\tSPECIAL_DAY\n", EventKind::SpecialDay},
      {"recurrence_master", EventKind::RecurrenceMaster},
      {" Recurrence_Master", EventKind::RecurrenceMaster},
      {"recurrence_exception", EventKind::RecurrenceException},
      {"RECURRENCE_EXCEPTION ", EventKind::RecurrenceException},
      {"recurrence_clone", EventKind::RecurrenceClone},
      {"Recurrence_clone", EventKind::RecurrenceClone},
      {"default", EventKind::Ordinary},
      {"", EventKind::Ordinary},
      {"special day", EventKind::Ordinary},
      {"special_days", EventKind::Ordinary},
      {"recurrence", EventKind::Ordinary},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(event_kind_of(c.text), c.kind) << '"' << c.text << '"';
    // The same spelling goes through column 5 of a full row as well, so the record reader cannot
    // drift from event_kind_of.
    EventRow row(36);
    row[5] = c.text;
    EXPECT_EQ(read_event_row(row).kind, c.kind) << '"' << c.text << '"';
  }
  // This row has five cells, columns 0 to 4, each holding "special_day". A reader that was off by
  // one or ignored the width would report SpecialDay here.
  EXPECT_EQ(event_row_kind(EventRow(5, "special_day")), EventKind::Ordinary) << "column 5 past the end reads empty";
  // The text written for a kind must read back as that kind, otherwise a changed kind would be
  // lost on the next read.
  for (EventKind kind : {EventKind::Ordinary, EventKind::SpecialDay, EventKind::RecurrenceMaster,
                         EventKind::RecurrenceException, EventKind::RecurrenceClone})
    EXPECT_EQ(event_kind_of(event_kind_text(kind)), kind);
}

TEST(EventRecord, ReadsTheColumnsTheReadersUse) {
  // The times agree with each other: 1704067200000 is 2024-01-01 00:00 UTC, which is 01:00 in
  // Berlin in winter, and the end is 3600000 ms, one hour, later.
  const EventRow row = row_of(36, {{0, "e1"},
                                   {1, "cal"},
                                   {4, "confirmed"},
                                   {5, "recurrence_clone"},
                                   {6, " Title "},
                                   {7, "About"},
                                   {8, "Room 4"},
                                   {9, "1704067200000"},
                                   {10, "1704070800000"},
                                   {11, "0"},
                                   {12, "transparent"},
                                   {13, "private"},
                                   {14, "Europe/Berlin"},
                                   {15, "2024-01-01T01:00:00"},
                                   {16, "2024-01-01T02:00:00"},
                                   {17, "FREQ=DAILY"},
                                   {19, "master"},
                                   {21, "1704067200000"},
                                   {23, "7"},
                                   {30, " 2024-01-01 "},
                                   {31, "2024-01-02"}});
  const CalendarEvent e = read_event_row(row);
  EXPECT_EQ(e.id, "e1");
  EXPECT_EQ(e.calendar_id, "cal");
  EXPECT_EQ(e.status, "confirmed");
  EXPECT_EQ(e.kind, EventKind::RecurrenceClone);
  EXPECT_EQ(e.title, " Title ") << "texts are kept as sent";
  EXPECT_EQ(e.description, "About");
  EXPECT_EQ(e.location, "Room 4");
  EXPECT_EQ(e.start_ms, 1704067200000);
  EXPECT_EQ(e.end_ms, 1704070800000);
  EXPECT_FALSE(e.all_day);
  EXPECT_EQ(e.availability, "transparent");
  EXPECT_EQ(e.privacy, "private");
  EXPECT_EQ(e.zone_name, "Europe/Berlin");
  EXPECT_EQ(e.local_start, "2024-01-01T01:00:00");
  EXPECT_EQ(e.local_end, "2024-01-01T02:00:00");
  EXPECT_EQ(e.repeat_rule, "FREQ=DAILY");
  EXPECT_EQ(e.series_id, "master");
  EXPECT_EQ(e.occurrence_original, "1704067200000");
  EXPECT_EQ(e.version, "7");
  // The cell is " 2024-01-01 ", so dates are read past surrounding blanks, unlike the title, which
  // keeps its own.
  EXPECT_EQ(e.first_date, day_of(2024, 1, 1));
  EXPECT_EQ(e.end_date_exclusive, day_of(2024, 1, 2));
  EXPECT_TRUE(e.special_day) << "a recurrence clone with both dates is date-based";
  // The record keeps the whole row, columns without a typed field included; writing back depends
  // on it.
  EXPECT_EQ(e.columns, row);
}

// Every layout and odd spelling the service and the fixtures send comes back
// byte for byte.
TEST(EventRecord, ReadThenWriteGivesTheSameRow) {
  const EventRow rows[] = {
      EventRow(),
      EventRow(1, "only-id"),
      row_of(10, {{0, "short"}, {9, " 12"}}),
      row_of(31, {{0, "plain"}, {5, "Special_Day "}, {9, "+42"}, {10, "garbage"}, {11, "1"}, {30, "2024-03-10"}}),
      row_of(32, {{0, "x"}, {5, "recurrence_exception"}, {30, "2024-13-40"}, {31, " 2024-03-12 "}, {11, "true"}}),
      row_of(36, {{0, "e"}, {1, "c"}, {5, "  default"}, {9, "-1"}, {10, ""}, {23, "+3"}, {35, "tail"}}),
      row_of(40, {{0, "long"}, {39, "kept"}}),
      EventRow(36, " "),
  };
  // Several cells here do not parse or are not in plain form, such as "garbage", "2024-13-40" and
  // "+42". A writer that formatted its typed values afresh would alter them, and one that padded
  // rows would change the widths.
  for (const EventRow& row : rows) EXPECT_EQ(write_event_row(read_event_row(row)), row) << row.size();
}

TEST(EventRecord, ChangedFieldsAreWrittenInTheRowsSpelling) {
  // "+100" reads as 100. Setting 150 replaces the cell with plain digits, while the end, left
  // alone, stays "200".
  CalendarEvent e = read_event_row(row_of(36, {{0, "e"}, {5, "Default"}, {9, "+100"}, {10, "200"}, {11, "0"}}));
  e.start_ms = 150;
  e.all_day = true;
  e.kind = EventKind::SpecialDay;
  e.first_date = day_of(2024, 2, 29);
  // The end date is exclusive, so 29 February to 1 March is a single day, and 2024 being a leap
  // year makes the pair adjacent.
  e.end_date_exclusive = day_of(2024, 3, 1);
  e.title = "New";
  EventRow written = write_event_row(e);
  EXPECT_EQ(written[9], "150");
  EXPECT_EQ(written[10], "200");
  EXPECT_EQ(written[11], "1");
  EXPECT_EQ(written[5], "special_day");
  EXPECT_EQ(written[6], "New");
  EXPECT_EQ(written[30], "2024-02-29");
  EXPECT_EQ(written[31], "2024-03-01");
  EXPECT_EQ(written.size(), 36u);

  // A field set to its reading already keeps the text that came in.
  CalendarEvent same = read_event_row(row_of(36, {{5, " SPECIAL_DAY"}, {9, "+100"}, {30, "2024-1-5"}}));
  // These three assignments equal what the cells already read as, so nothing counts as changed and
  // " SPECIAL_DAY", "+100" and "2024-1-5" survive unnormalised.
  same.kind = EventKind::SpecialDay;
  same.start_ms = 100;
  same.first_date = day_of(2024, 1, 5);
  EXPECT_EQ(write_event_row(same), same.columns);

  // A short row grows only for a field that was changed.
  CalendarEvent short_event = read_event_row(EventRow(2, "s"));
  // The version lives in column 23, so the two-cell row must grow to 23 + 1 = 24 cells and no
  // further.
  short_event.version = "4";
  EXPECT_EQ(write_event_row(short_event).size(), 24u);
}

}  // namespace
}  // namespace daxo::quorrel_calendar_model
