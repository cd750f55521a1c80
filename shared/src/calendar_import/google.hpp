// Google events into canonical import records: the compact form each listed
// event is kept in while a source calendar is read, the Google time objects
// and recurrence date items, the recurrence lines of a series (RDATE periods
// become exceptions of their own), and the whole conversion.
//
// The conversion is all or nothing: the first problem ends it with its error
// and no records. Identifiers, texts and limits are not judged here; the
// record check does that and the review excludes records instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calendar_import/canonical.hpp"
#include "core/json/strict_json.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::calendar_import {

// The keys of a Google time object that the import reads; a value of the
// wrong JSON type counts as absent.
struct GoogleTimeObject {
  bool is_object = false;
  std::optional<std::string> date;
  std::optional<std::string> date_time;
  std::string time_zone;
};

struct GoogleAttendeeEntry {
  std::string email;
  std::string display_name;
  std::string response_status;
};

// One listed Google event, only the keys the conversion reads. Texts that
// are absent or not strings are empty.
struct GoogleEvent {
  std::string id;
  std::string status;
  std::string recurring_event_id;
  std::string ical_uid;
  std::string event_type;
  std::string summary;
  std::string description;
  std::string location;
  std::string visibility;
  std::string transparency;
  // The "recurrence" array's elements, none for an element that is not a
  // string; empty when the key is absent, not an array or an empty array.
  std::vector<std::optional<std::string>> recurrence;
  GoogleTimeObject start;
  GoogleTimeObject end;
  GoogleTimeObject original_start;
  bool attendees_omitted = false;
  std::vector<GoogleAttendeeEntry> attendees;
};

GoogleTimeObject read_google_time_object(const json::JsonValue& value);
GoogleEvent read_google_event(const json::JsonValue& value);

// One page of an event listing as the API returns it: its "items" appended
// to `out` in their compact form, the page's tree dropped before returning;
// the result is the page's "nextPageToken" (empty when none).
daxo::Result<std::string> read_google_events_page(std::string_view page_json, std::vector<GoogleEvent>& out);

// A Google time object as a time value in `zone` (null is UTC). With
// `to_local` an offset-carrying date-time becomes the wall-clock time of the
// zone; a date-time without offset is a local value whatever the flag.
daxo::Result<CanonicalTime> parse_google_time(const GoogleTimeObject& object, const daxo::quorrel_time::TimeZone* zone,
                                              bool to_local);

// One item of an RDATE or EXDATE value (or a period's explicit end) as the
// date or wall-clock text of the event's zone.
daxo::Result<std::string> parse_recurrence_date_item(std::string_view text, bool all_day,
                                                     const daxo::quorrel_time::TimeZone* value_zone,
                                                     const daxo::quorrel_time::TimeZone* event_zone);

// The seconds of an RDATE period's duration text (the text after "P").
daxo::Result<std::int64_t> recurrence_period_seconds(std::string_view text);

// An RDATE period: start and end texts in the event zone.
using RdatePeriod = std::pair<std::string, std::string>;

// Reads a series' recurrence lines into its record (`rrule`, `rdates`,
// `exdates`, `exrules`) and appends its RDATE periods to `periods`.
daxo::Status read_recurrence_lines(CanonicalEvent& series, const std::vector<std::optional<std::string>>& lines,
                                   const daxo::quorrel_time::TimeZone* event_zone, bool all_day,
                                   std::vector<RdatePeriod>& periods);

// One exception record per period, in period order.
std::vector<CanonicalEvent> rdate_period_exceptions(const CanonicalEvent& series, const std::vector<RdatePeriod>& periods,
                                                    const daxo::quorrel_time::TimeZone* event_zone);

daxo::Result<std::vector<CanonicalAttendee>> read_google_attendees(const GoogleEvent& event);

// Every event of a source calendar, in listing order (series unexpanded,
// cancelled events included), with the calendar's zone (null is UTC).
daxo::Result<std::vector<CanonicalEvent>> google_event_to_canonical(std::vector<GoogleEvent> events,
                                                                    const daxo::quorrel_time::TimeZone* calendar_zone);

}  // namespace daxo_app_shared::calendar_import
