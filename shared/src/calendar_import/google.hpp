// Google events into canonical import records: the compact form each listed
// event is kept in while a source calendar is read, the Google time objects
// and recurrence date items, the recurrence lines of a series (RDATE periods
// become exceptions of their own), and the whole conversion.
//
// The conversion is all or nothing: the first problem ends it with its error
// and no records. Identifiers, texts and limits are not judged here; the
// record check does that and the review excludes records instead.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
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
// wrong JSON type counts as absent. Views into the event that holds them.
struct GoogleTimeObject {
  bool is_object = false;
  std::optional<std::string_view> date;
  std::optional<std::string_view> date_time;
  std::string_view time_zone;
};

// One listed Google event, only the keys the conversion reads, compactly:
// every text lives in one buffer, named by offset and length, so a source
// of many events costs little more than its texts. Texts that are absent or
// not strings read as empty.
class GoogleEvent {
 public:
  enum class Text : std::uint8_t {
    Id, Status, RecurringEventId, ICalUid, EventType, Summary, Description, Location, Visibility, Transparency,
    Count
  };
  enum class Time : std::uint8_t { Start, End, OriginalStart, Count };

  std::string_view text(Text which) const { return view(texts_[static_cast<std::size_t>(which)]); }
  GoogleTimeObject time(Time which) const;
  // The "recurrence" array's elements (none for an element that is not a
  // string); empty when the key is absent, not an array or empty.
  std::size_t recurrence_size() const { return recurrence_.size(); }
  std::vector<std::optional<std::string>> recurrence_lines() const;
  bool attendees_omitted() const { return attendees_omitted_; }
  std::size_t attendee_count() const { return attendees_.size(); }
  // Email, display name and response status of an attendee.
  std::array<std::string_view, 3> attendee(std::size_t i) const;

  static GoogleEvent read(const json::JsonValue& value);
  // The same record read straight from the text at `reader`'s position, with
  // no tree: a value that is not an object gives an empty record, members of
  // the wrong type count as absent, other members are skipped (syntax and
  // depth still checked); a member read twice fails.
  static daxo::Result<GoogleEvent> read(json::JsonReader& reader);

 private:
  struct Span {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    bool present = false;
  };
  struct TimeSpans {
    bool is_object = false;
    Span date, date_time, time_zone;
  };
  std::string_view view(const Span& s) const { return std::string_view(blob_).substr(s.offset, s.size); }
  Span keep_text(std::string_view text);
  // The members of the object at `reader`'s position, its texts appended
  // to `blob_`.
  daxo::Status read_members(json::JsonReader& reader);
  daxo::Status keep_streamed(json::JsonReader& reader, Span& into, std::string& scratch);
  // The members of an object just begun whose keys are `names`, each kept
  // into the span at its position; other members skipped, one read twice
  // fails.
  daxo::Status keep_members(json::JsonReader& reader, std::span<const std::string_view> names,
                            std::span<Span* const> into, std::string& scratch);

  std::string blob_;
  std::array<Span, static_cast<std::size_t>(Text::Count)> texts_{};
  std::array<TimeSpans, static_cast<std::size_t>(Time::Count)> times_{};
  std::vector<Span> recurrence_;
  std::vector<std::array<Span, 3>> attendees_;
  bool attendees_omitted_ = false;
};

inline GoogleEvent read_google_event(const json::JsonValue& value) { return GoogleEvent::read(value); }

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
