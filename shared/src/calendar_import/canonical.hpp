// The import's canonical record of one source event, its JSON document form,
// the strict readers of its date texts, the time values' instants and labels,
// and the per-record rules of the calendar service's import.
//
// Every local-time rule runs on the program's zone layer, so dates up to 2100
// keep their daylight-saving changes after 2037. Zone names are looked up
// exactly; an unknown name is an error, never UTC.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorrel_base/error.hpp"
#include "quorrel_time/civil.hpp"

namespace daxo_app_shared::calendar_import {

enum class CanonicalEventKind : std::uint8_t { Single = 0, Master = 1, Exception = 2, SplitMaster = 3 };
std::string_view canonical_kind_text(CanonicalEventKind kind);

struct CanonicalInstant {
  std::int64_t epoch_ms = 0;
  friend bool operator==(const CanonicalInstant&, const CanonicalInstant&) = default;
};
struct CanonicalLocal {
  std::string local;      // "%Y-%m-%dT%H:%M:%S"
  std::string time_zone;  // a zone database name
  friend bool operator==(const CanonicalLocal&, const CanonicalLocal&) = default;
};
struct CanonicalDate {
  std::string date;  // "%Y-%m-%d"
  friend bool operator==(const CanonicalDate&, const CanonicalDate&) = default;
};
using CanonicalTime = std::variant<CanonicalInstant, CanonicalLocal, CanonicalDate>;

inline bool is_date(const CanonicalTime& t) { return std::holds_alternative<CanonicalDate>(t); }
inline bool is_local(const CanonicalTime& t) { return std::holds_alternative<CanonicalLocal>(t); }
inline bool is_instant(const CanonicalTime& t) { return std::holds_alternative<CanonicalInstant>(t); }

struct CanonicalAttendee {
  std::string email;
  std::string display_name;
  std::string response_status;
  friend bool operator==(const CanonicalAttendee&, const CanonicalAttendee&) = default;
};

struct CanonicalEvent {
  std::string source_id;
  std::string source_uid;
  std::string source_event_type;
  CanonicalEventKind kind = CanonicalEventKind::Single;
  std::string title;
  std::string description;
  std::string location;
  std::string status;
  std::string visibility;
  std::string transparency;
  CanonicalTime start;
  CanonicalTime end;
  std::string rrule;
  std::vector<std::string> rdates;
  std::vector<std::string> exdates;
  std::vector<std::string> exrules;
  std::string master_source_id;
  std::string recurrence_original_local;
  std::string predecessor_source_id;
  std::string split_original_local;
  std::vector<CanonicalAttendee> attendees;
  friend bool operator==(const CanonicalEvent&, const CanonicalEvent&) = default;
};

// Appends the record's compact JSON document (keys in their fixed order,
// empty optional keys left out, texts through the one JSON string writer).
void write_canonical_document(std::string& out, const CanonicalEvent& event);
std::string canonical_document(const CanonicalEvent& event);

// ----- strict date texts ------------------------------------------------------
// Each reads the whole text: four-digit year, two-digit fields, nothing else.
// Errors: "premature end of input", "input contains invalid characters",
// "input is out of range", "trailing input".

// "%Y-%m-%d": the day number of the program's calendar (day 1 = 0001-01-01).
daxo::Result<std::int64_t> read_iso_date(std::string_view text);
// "%Y-%m-%dT%H:%M:%S".
daxo::Result<daxo::quorrel_time::LocalDateTime> read_iso_local(std::string_view text);
// "%Y%m%d".
daxo::Result<std::int64_t> read_basic_date(std::string_view text);
// "%Y%m%dT%H%M%S".
daxo::Result<daxo::quorrel_time::LocalDateTime> read_basic_local(std::string_view text);
// An RFC 3339 date-time with a fraction (any number of digits) and "Z" or
// "+hh:mm"/"-hh:mm": UTC whole seconds since 1970 and the nanoseconds.
struct Rfc3339Instant {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;
};
daxo::Result<Rfc3339Instant> read_rfc3339(std::string_view text);

// "%Y-%m-%d" / "%Y-%m-%dT%H:%M:%S" of a day number / wall-clock time.
std::string write_iso_date(std::int64_t day);
std::string write_iso_local(const daxo::quorrel_time::LocalDateTime& local);

// ----- time values -------------------------------------------------------------

// The instant of a time value: an instant as it is; a date at midnight UTC; a
// local time resolved in its zone (a fold takes the earlier instant; a gap
// time is read with the offset in force up to 2,880 minutes before it).
daxo::Result<std::int64_t> canonical_time_epoch_ms(const CanonicalTime& time);
// A short text of a time value for messages and the review list.
std::string canonical_time_label(const CanonicalTime& time);

inline constexpr std::int64_t kImportFirstMs = 946684800000;   // 2000-01-01T00:00:00Z
inline constexpr std::int64_t kImportLastMs = 4102444800000;   // 2100-01-01T00:00:00Z

// The calendar service's per-record rules; the error names the record.
daxo::Status validate_canonical_event(const CanonicalEvent& event);

}  // namespace daxo_app_shared::calendar_import
