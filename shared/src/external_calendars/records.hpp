// The records of connected calendars and their cached events, the stored
// text forms of their dates and instants, the row encoding the bulk
// statements read through json_each, and the read queries of the cache.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "external_calendars/external_time.hpp"
#include "external_calendars/store.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::external_calendars {

enum class ExternalCalendarKind : std::uint8_t { Google, Device };
std::string_view external_calendar_kind_text(ExternalCalendarKind kind);

struct ExternalCalendar {
  std::string id{};  // "external:..."
  ExternalCalendarKind kind = ExternalCalendarKind::Google;
  std::string account{};
  std::string remote_id{};
  std::string name{};
  std::string color_hex{};
  bool writable = false;
  friend bool operator==(const ExternalCalendar&, const ExternalCalendar&) = default;
};

struct AllDayTime {
  std::int64_t start_date = 0;          // first day
  std::int64_t end_date_exclusive = 0;  // the day after the last day
  friend bool operator==(const AllDayTime&, const AllDayTime&) = default;
};
struct TimedTime {
  UtcInstant start_utc;
  UtcInstant end_utc;
  std::string source_time_zone;  // IANA name the source gave, or empty
  friend bool operator==(const TimedTime&, const TimedTime&) = default;
};
using ExternalEventTime = std::variant<AllDayTime, TimedTime>;

struct ExternalEvent {
  std::string id;  // "external:..."
  std::string calendar_id;
  std::string remote_id;
  std::string title;
  std::string description;
  std::string location;
  ExternalEventTime time;
  std::string source_json;  // the source's event object, compact
  friend bool operator==(const ExternalEvent&, const ExternalEvent&) = default;
};

// A half-open window: the date pair for all-day events, the instant pair for
// timed ones; each pair is compared on its own.
struct ExternalEventWindow {
  std::int64_t start_date = 0;
  std::int64_t end_date = 0;
  UtcInstant start_utc;
  UtcInstant end_utc;
};

// The thirteen column values of one `events` row.
struct ExternalEventColumns {
  std::string_view id, calendar_id, remote_id, title, description, location;
  bool all_day = false;
  std::optional<std::string> start_date, end_date_exclusive, start_utc, end_utc;
  std::string_view source_time_zone;
  std::string_view source_json;
};
using ExternalEventRow = ExternalEventColumns;

inline constexpr std::string_view kInvalidAllDayInterval = "Invalid all day event interval";
inline constexpr std::string_view kInvalidTimedInterval = "Invalid timed event interval";
inline constexpr std::string_view kUnknownSource = "Unknown external calendar source";
inline constexpr std::string_view kMissingAllDayDate = "Missing external all day date";
inline constexpr std::string_view kMissingTime = "Missing external time";

// The columns of an event (borrowing its texts); an empty or reversed
// interval fails.
daxo::Result<ExternalEventColumns> external_event_interval_columns(const ExternalEvent& event);
// Appends the row's compact JSON object, members in column order.
void external_event_row_to_json(const ExternalEventColumns& row, std::string& out);
// "[row,row,...]", "[]" when empty.
std::string external_event_rows_to_json(const std::vector<ExternalEventColumns>& rows);

// Reads; each holds the connection lock for the whole statement.
daxo::Result<std::vector<ExternalCalendar>> external_calendar_list(const ExternalCalendarStore& store);
// The same without waiting: none when another user holds the connection
// ("not now"), for readers that run every frame.
std::optional<daxo::Result<std::vector<ExternalCalendar>>> external_calendar_list_try(
    const ExternalCalendarStore& store);
daxo::Result<std::optional<ExternalCalendar>> external_calendar_get(const ExternalCalendarStore& store,
                                                                    std::string_view id);
daxo::Result<std::optional<ExternalEvent>> external_event_get(const ExternalCalendarStore& store,
                                                              std::string_view id);
// Every stored event overlapping the window (all of them without one),
// ordered by start text, then id. One undecodable row fails the read.
daxo::Result<std::vector<ExternalEvent>> external_events_in_window(const ExternalCalendarStore& store,
                                                                   const std::optional<ExternalEventWindow>& window);

// Row decoding, for the queries here and the projection.
daxo::Result<ExternalCalendar> external_calendar_from_row(const SqlStatement& row);
// Columns id, calendar_id, remote_id, title, description, location, all_day,
// start_date, end_date_exclusive, start_utc, end_utc, source_time_zone,
// source_json, from `first` on.
daxo::Result<ExternalEvent> external_event_from_row(const SqlStatement& row, int first = 0);

// The SELECT list of an event row, and the window condition over ?1..?4
// (end date, start date, end instant, start instant).
inline constexpr std::string_view kEventColumns =
    "id,calendar_id,remote_id,title,description,location,all_day,start_date,end_date_exclusive,start_utc,end_utc,"
    "source_time_zone,source_json";
inline constexpr std::string_view kWindowCondition =
    "(all_day = 1 AND start_date < ?1 AND end_date_exclusive > ?2) OR (all_day = 0 AND start_utc < ?3 AND end_utc > "
    "?4)";
void bind_window(SqlStatement& statement, const ExternalEventWindow& window, int first = 1);

}  // namespace daxo_app_shared::external_calendars
