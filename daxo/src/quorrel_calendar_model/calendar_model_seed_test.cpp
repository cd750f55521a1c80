// The records over the rows the demo services send: every calendar and event
// of the demo seed, the occurrences of its series, and those rows cut to the
// older layouts, read and written back give the same bytes.
#include <gtest/gtest.h>

#include <string>

#include "demo/demo_seed.hpp"
#include "quorrel_calendar_model/calendar_event.hpp"
#include "quorrel_calendar_model/calendar_record.hpp"
#include "quorrel_calendar_model/event_dates.hpp"
#include "quorrel_time/civil.hpp"
#include "standin/services/veltan_standin.hpp"

namespace daxo::quorrel_calendar_model {
namespace {

namespace qt = daxo::quorrel_time;
namespace demo = daxo::standin::demo;

// The single-column views the store and the views read on their hot paths
// give what the record reads from the same row.
void expect_event_views_read_as_record(const EventRow& row, const std::string& where) {
  // The record is the reference and the views are checked against it. Callers pass full rows and
  // cut ones, so the answer for a missing column has to agree too.
  const CalendarEvent event = read_event_row(row);
  EXPECT_EQ(event_row_id(row), event.id) << where;
  EXPECT_EQ(event_row_calendar_id(row), event.calendar_id) << where;
  EXPECT_EQ(event_row_status(row), event.status) << where;
  EXPECT_EQ(event_row_title(row), event.title) << where;
  EXPECT_EQ(event_row_all_day(row), event.all_day) << where;
  EXPECT_EQ(event_row_availability(row), event.availability) << where;
  EXPECT_EQ(event_row_privacy(row), event.privacy) << where;
  EXPECT_EQ(event_row_repeat_rule(row), event.repeat_rule) << where;
  EXPECT_EQ(event_row_series_id(row), event.series_id) << where;
  EXPECT_EQ(event_row_first_date(row), event.first_date) << where;
  EXPECT_EQ(event_row_end_date_exclusive(row), event.end_date_exclusive) << where;
  EXPECT_EQ(event_row_start_ms(row), event.start_ms) << where;
  EXPECT_EQ(event_row_end_ms(row), event.end_ms) << where;
}

// The views point into the row while the record owns copies, so this compares text, not storage.
// The row has to stay alive for the whole check.
void expect_calendar_views_read_as_record(const CalendarRow& row, const std::string& where) {
  const CalendarRecord calendar = read_calendar_row(row);
  EXPECT_EQ(calendar_row_id(row), calendar.id) << where;
  EXPECT_EQ(calendar_row_name(row), calendar.name) << where;
  EXPECT_EQ(calendar_row_colour(row), calendar.colour) << where;
  EXPECT_EQ(calendar_row_access_role(row), calendar.access_role) << where;
}

// Runs real seed data instead of hand-made cells: parse the seed, expand it around a fixed day,
// add the occurrences of repeating events, then check events and calendars at full width and at
// cut widths.
TEST(CalendarModelSeed, DemoRowsReadAndWriteBackByteForByte) {
  auto seed = demo::parse_seed(demo::builtin_seed_text());
  // Has to be an ASSERT: the seed is dereferenced below, and going on after a failed parse would
  // read a value that is not there.
  ASSERT_TRUE(seed.ok()) << seed.error().to_string();
  const TimeZone* berlin = qt::find_time_zone("Europe/Berlin");
  const std::int64_t today = *qt::days_from_civil(2027, 3, 28);  // the day Berlin's clocks go forward
  auto data = demo::expand_seed(*seed, today, berlin);
  ASSERT_TRUE(data.ok()) << data.error().to_string();
  ASSERT_FALSE(data->events.empty());
  ASSERT_FALSE(data->calendars.empty());

  // Occurrences are appended to a copy, because pushing into data->events while the loop below
  // walks it could reallocate and invalidate the iteration.
  std::vector<EventRow> events = data->events;
  // Day numbers are shifted to count from 1970-01-01 before being scaled to milliseconds. The
  // window runs from 2027-02-16 to 2027-05-07, both at midnight UTC, so it spans the clock change.
  const std::int64_t from = (today - 40 - qt::kUnixEpochDay) * qt::kMsPerDay;
  const std::int64_t to = (today + 40 - qt::kUnixEpochDay) * qt::kMsPerDay;
  std::size_t series = 0;
  for (const EventRow& row : data->events) {
    if (event_row_kind(row) != EventKind::RecurrenceMaster) continue;
    ++series;
    for (EventRow& occurrence : daxo::standin::VeltanStandIn::series_occurrences(row, from, to))
      events.push_back(std::move(occurrence));
  }
  // Without these two checks the test could pass having seen no repeating event at all.
  EXPECT_GT(series, 0u) << "the seed has repeating events";
  EXPECT_GT(events.size(), data->events.size()) << "and their occurrences";

  for (const EventRow& row : events) {
    // Stops the test on a wrong width, since the cuts below step up to 32 cells from begin()
    // without checking the size.
    ASSERT_EQ(row.size(), kEventRowWidth);
    const CalendarEvent event = read_event_row(row);
    EXPECT_EQ(write_event_row(event), row) << event.id;
    EXPECT_EQ(event.special_day, event_row_is_special_day(row)) << event.id;
    // Dates computed from the record and straight from the row must match in a real zone, as the
    // two take separate entry points.
    EXPECT_EQ(event_dates(event, berlin), event_row_dates(row, berlin)) << event.id;
    expect_event_views_read_as_record(row, event.id);
    // The plain listings' 31- and 32-column rows.
    for (std::size_t width : {31u, 32u}) {
      // A cut to 31 keeps columns 0 to 30 and so loses the exclusive end date in column 31; a cut
      // to 32 keeps both dates. The row must come back at its own width, not padded.
      const EventRow shorter(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(width));
      EXPECT_EQ(write_event_row(read_event_row(shorter)), shorter) << event.id << " at " << width;
      expect_event_views_read_as_record(shorter, event.id + " at " + std::to_string(width));
    }
  }

  std::vector<CalendarRow> calendars = data->calendars;
  calendars.insert(calendars.end(), data->shared_calendars.begin(), data->shared_calendars.end());
  for (const CalendarRow& row : calendars) {
    EXPECT_EQ(write_calendar_row(read_calendar_row(row)), row) << row.front();
    expect_calendar_views_read_as_record(row, row.front());
    // Older layouts, as older servers send them, and their normalised forms.
    for (std::size_t width : {17u, 20u, 21u}) {
      // The min keeps the end iterator inside the row when the row is already narrower than the
      // cut.
      const CalendarRow older(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(std::min(width, row.size())));
      EXPECT_EQ(write_calendar_row(read_calendar_row(older)), older) << row.front() << " at " << width;
      expect_calendar_views_read_as_record(older, row.front() + " at " + std::to_string(width));
      // Normalising moves ownership into columns 20 to 22 and changes the width, so the result is
      // a different input for the reader and gets its own round trip.
      const CalendarRow own = normalize_own_calendar_row(older);
      EXPECT_EQ(write_calendar_row(read_calendar_row(own)), own) << row.front() << " at " << width;
      // The owner answer must survive the move: the older row is judged by its own width, the
      // normalised one by the 23-column rules.
      EXPECT_EQ(read_calendar_row(own).is_owner, calendar_row_is_owner(older)) << row.front() << " at " << width;
    }
  }
}

}  // namespace
}  // namespace daxo::quorrel_calendar_model
