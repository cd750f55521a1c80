/*
 * Turns pages of Google Calendar event JSON into canonical event records. read_google_events_page
 * streams a page into GoogleEvent values, which keep their texts as offsets into one string; the
 * caller gathers those and hands them to google_event_to_canonical. That conversion takes two
 * passes: first single events and recurring masters, then the overrides that point at a master.
 * Recurrence times are brought to wall-clock text in the series' zone, and that text is the key by
 * which overrides, EXDATE entries and RDATE periods are matched. The first error ends the
 * conversion and no partial list comes back.
 */
#include "calendar_import/google.hpp"

#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "core/ids/digest.hpp"
#include "core/recurrence/date_text.hpp"
#include "quorrel_base/text.hpp"

namespace daxo_app_shared::calendar_import {

namespace qt = daxo::quorrel_time;

namespace {

daxo::Error err(std::string text) { return daxo::make_error_owned(std::move(text)); }

std::string zone_name(const qt::TimeZone* zone) { return std::string(qt::time_zone_name(zone)); }

// Gives an instant as wall-clock text in the zone. An empty result from write_iso_local is read as
// a time outside the supported range, a test repeated wherever times are written in this code.
daxo::Result<std::string> wall_text_of_instant(const qt::TimeZone* zone, std::int64_t utc_ms) {
  auto local = qt::local_from_utc(zone, utc_ms);
  std::string text = local ? write_iso_local(*local) : std::string();
  if (text.empty()) return err("Recurrence date is outside the supported dates");
  return text;
}

using Text = GoogleEvent::Text;
using Time = GoogleEvent::Time;

std::string with_default(std::string_view text, const char* fallback) {
  return text.empty() ? std::string(fallback) : std::string(text);
}

// The record's texts copied from a Google event with their defaults.
void take_texts(CanonicalEvent& record, const GoogleEvent& event) {
  record.title = with_default(event.text(Text::Summary), "Untitled event");
  record.description = std::string(event.text(Text::Description));
  record.location = std::string(event.text(Text::Location));
  record.status = with_default(event.text(Text::Status), "confirmed");
  record.visibility = with_default(event.text(Text::Visibility), "default");
  record.transparency = with_default(event.text(Text::Transparency), "opaque");
}

// A copy of a series record without its recurrence lists, as an exception.
CanonicalEvent exception_of(const CanonicalEvent& series) {
  CanonicalEvent e;
  e.source_uid = series.source_uid;
  e.source_event_type = series.source_event_type;
  e.kind = CanonicalEventKind::Exception;
  e.title = series.title;
  e.description = series.description;
  e.location = series.location;
  e.status = series.status;
  e.visibility = series.visibility;
  e.transparency = series.transparency;
  e.start = series.start;
  e.end = series.end;
  e.master_source_id = series.source_id;
  e.predecessor_source_id = series.predecessor_source_id;
  e.split_original_local = series.split_original_local;
  e.attendees = series.attendees;
  return e;
}

// The text of a time value that names an occurrence: its local text or date.
std::string occurrence_text(CanonicalTime time) {
  if (auto* local = std::get_if<CanonicalLocal>(&time)) return std::move(local->local);
  if (auto* date = std::get_if<CanonicalDate>(&time)) return std::move(date->date);
  return {};
}

// A cancelled override's bounds, rebuilt from its series.
daxo::Status cancelled_bounds(const CanonicalEvent& series, const std::string& key, CanonicalEvent& out) {
  const auto* start_local = std::get_if<CanonicalLocal>(&series.start);
  const auto* end_local = std::get_if<CanonicalLocal>(&series.end);
  if (start_local && end_local) {
    auto from = read_iso_local(start_local->local);
    if (!from.ok()) return std::move(from).error();
    auto to = read_iso_local(end_local->local);
    if (!to.ok()) return std::move(to).error();
    auto at = read_iso_local(key);
    if (!at.ok()) return std::move(at).error();
    // The length is a difference of wall-clock readings, so the rebuilt end keeps the master's
    // clock time even when the offset of the zone changes between the two dates.
    const std::int64_t length = qt::local_ms_of(*to) - qt::local_ms_of(*from);
    auto end = qt::local_datetime_of_ms(qt::local_ms_of(*at) + length);
    std::string end_text = end ? write_iso_local(*end) : std::string();
    if (end_text.empty()) return err("Cancelled occurrence ends outside the supported dates");
    out.start = CanonicalLocal{key, start_local->time_zone};
    out.end = CanonicalLocal{std::move(end_text), start_local->time_zone};
    return daxo::ok_status();
  }
  const auto* start_date = std::get_if<CanonicalDate>(&series.start);
  const auto* end_date = std::get_if<CanonicalDate>(&series.end);
  if (!start_date || !end_date) return err("Cancelled occurrence has no valid master bounds");
  auto from = read_iso_date(start_date->date);
  if (!from.ok()) return std::move(from).error();
  auto to = read_iso_date(end_date->date);
  if (!to.ok()) return std::move(to).error();
  auto at = read_iso_date(key);
  if (!at.ok()) return std::move(at).error();
  // Dates are counted in days here: a master from the 1st to the 3rd has length 2, so a key on the
  // 10th ends on the 12th.
  std::string end_text = write_iso_date(*at + (*to - *from));
  if (end_text.empty()) return err("Cancelled occurrence ends outside the supported dates");
  out.start = CanonicalDate{key};
  out.end = CanonicalDate{std::move(end_text)};
  return daxo::ok_status();
}

// Appends `text` to `list` unless `seen` has it.
void add_unique(std::vector<std::string>& list, std::unordered_set<std::string>& seen, std::string text) {
  // insert receives a copy, so text is still whole when it is moved into the list. The list keeps
  // the order of first appearance.
  if (seen.insert(text).second) list.push_back(std::move(text));
}

}  // namespace

// A span holds an offset and a length instead of a pointer, so it stays right while blob_ grows
// and reallocates. The present flag tells an empty string from a missing one.
GoogleEvent::Span GoogleEvent::keep_text(std::string_view text) {
  Span span{static_cast<std::uint32_t>(blob_.size()), static_cast<std::uint32_t>(text.size()), true};
  blob_ += text;
  return span;
}

namespace {

// The texts of the event being read gather in a buffer of the thread that
// keeps its storage from event to event; the event takes one exact copy.
std::string& texts_being_read() {
  thread_local std::string buffer;
  return buffer;
}

}  // namespace

// date and date_time stay unset when the member was missing or not a string, because
// parse_google_time chooses its branch by their presence. The views point into this event's own
// text and must not outlive it.
GoogleTimeObject GoogleEvent::time(Time which) const {
  const TimeSpans& t = times_[static_cast<std::size_t>(which)];
  GoogleTimeObject object;
  object.is_object = t.is_object;
  if (t.date.present) object.date = view(t.date);
  if (t.date_time.present) object.date_time = view(t.date_time);
  object.time_zone = view(t.time_zone);
  return object;
}

// An element that was not a string comes out as nullopt, which read_recurrence_lines rejects, so a
// malformed line stops the import instead of being dropped.
std::vector<std::optional<std::string>> GoogleEvent::recurrence_lines() const {
  std::vector<std::optional<std::string>> lines;
  lines.reserve(recurrence_.size());
  for (const Span& s : recurrence_)
    lines.push_back(s.present ? std::optional<std::string>(std::string(view(s))) : std::nullopt);
  return lines;
}

// The order is that of kAttendeeKeys: email, displayName, responseStatus. The index is not checked
// and must be below attendee_count().
std::array<std::string_view, 3> GoogleEvent::attendee(std::size_t i) const {
  const auto& a = attendees_[i];
  return {view(a[0]), view(a[1]), view(a[2])};
}

// The event copies its texts into its own storage, so it does not depend on the local string once
// this returns. A failed read gives an empty event, not an error.
GoogleEvent GoogleEvent::read(const json::JsonValue& value) {
  // One reader for both forms: the tree is written out and read back.
  std::string text;
  json::write_json_value(text, value);
  json::JsonReader reader(text);
  auto event = read(reader);
  return event ? std::move(*event) : GoogleEvent{};
}

namespace {

// Bit of a member already read in one object, for the duplicate rule.
daxo::Status mark_member(json::JsonReader& reader, std::uint32_t& seen, std::uint32_t bit, const std::string& key) {
  if (seen & bit) return reader.error_here("duplicate field `" + key + "`");
  seen |= bit;
  return {};
}

// A key's position is both its slot in texts_ and its bit in the duplicate mask, so the order must
// match GoogleEvent::Text. The ten keys take bits 0 to 9; an eleventh would share bit 10 with
// "start" and cause a false duplicate error.
constexpr std::string_view kEventTextKeys[] = {"id",        "status",  "recurringEventId", "iCalUID",    "eventType",
                                               "summary",   "description", "location",     "visibility", "transparency"};
// The position is the slot in times_, which time() indexes by GoogleEvent::Time, so the two orders
// must agree.
constexpr std::string_view kEventTimeKeys[] = {"start", "end", "originalStartTime"};
constexpr std::string_view kTimeKeys[] = {"date", "dateTime", "timeZone"};
constexpr std::string_view kAttendeeKeys[] = {"email", "displayName", "responseStatus"};

template <std::size_t N>
int key_index(const std::string_view (&keys)[N], std::string_view key) {
  for (std::size_t i = 0; i < N; ++i)
    if (keys[i] == key) return static_cast<int>(i);
  return -1;
}

}  // namespace

// A value of another type, such as null or a number, is skipped and leaves the span absent, which
// makes it equal to a missing member. The scratch string belongs to the caller and is cleared
// first, so its storage serves many fields without mixing their texts.
daxo::Status GoogleEvent::keep_streamed(json::JsonReader& reader, Span& into, std::string& scratch) {
  if (reader.peek() != json::TokenKind::String) {
    into = Span{};
    return reader.skip_value();
  }
  scratch.clear();
  if (auto st = reader.read_string(scratch); !st) return st;
  into = keep_text(scratch);
  return {};
}

// Reads the rest of an object whose opening brace the caller has already taken, up to and
// including its end. names and into run in parallel: the value of names[i] goes to *into[i].
daxo::Status GoogleEvent::keep_members(json::JsonReader& reader, std::span<const std::string_view> names,
                                       std::span<Span* const> into, std::string& scratch) {
  std::string key;
  // The mask belongs to this one object, so "date" under "start" does not clash with "date" under
  // "end".
  std::uint32_t seen = 0;
  while (true) {
    auto more = reader.next_key(key);
    if (!more) return std::move(more).error();
    if (!*more) return {};
    std::size_t i = 0;
    while (i < names.size() && names[i] != key) ++i;
    if (i == names.size()) {
      if (auto st = reader.skip_value(); !st) return st;
      continue;
    }
    if (auto st = mark_member(reader, seen, 1u << i, key); !st) return st;
    if (auto st = keep_streamed(reader, *into[i], scratch); !st) return st;
  }
}

// A value that is not an object is consumed and gives an empty event, which leaves the reader in
// place for the next array element.
daxo::Result<GoogleEvent> GoogleEvent::read(json::JsonReader& reader) {
  GoogleEvent e;
  if (reader.peek() != json::TokenKind::Object) {
    if (auto st = reader.skip_value(); !st) return st.error();
    return e;
  }
  std::string& texts = texts_being_read();
  texts.clear();
  // The event borrows the thread's buffer while its members are read, so appending can reuse
  // storage from earlier events. The buffer is swapped back on success and on failure alike, and
  // must be back before the exact copy is taken from it.
  e.blob_.swap(texts);
  daxo::Status st = e.read_members(reader);
  texts.swap(e.blob_);
  if (st) e.blob_.assign(texts);
  // A large event's buffer is not kept for the thread's later reads.
  if (texts.capacity() > 65536) std::string().swap(texts);
  if (!st) return st.error();
  return e;
}

// Consumes one object and stores the known members. Bits 0 to 9 of seen mark the texts, 10 to 12
// the times, 13 recurrence, 14 attendeesOmitted and 15 attendees; a new member needs a free bit.
daxo::Status GoogleEvent::read_members(json::JsonReader& reader) {
  GoogleEvent& e = *this;
  if (auto st = reader.begin_object(); !st) return st;
  std::string key, scratch;
  std::uint32_t seen = 0;
  while (true) {
    auto more = reader.next_key(key);
    if (!more) return std::move(more).error();
    if (!*more) break;
    if (const int i = key_index(kEventTextKeys, key); i >= 0) {
      if (auto st = mark_member(reader, seen, 1u << i, key); !st) return st;
      if (auto st = e.keep_streamed(reader, e.texts_[static_cast<std::size_t>(i)], scratch); !st) return st;
    } else if (const int t = key_index(kEventTimeKeys, key); t >= 0) {
      if (auto st = mark_member(reader, seen, 1u << (10 + t), key); !st) return st;
      TimeSpans& spans = e.times_[static_cast<std::size_t>(t)];
      // A time that is not an object is passed over with is_object left unset, and the error for
      // missing bounds is left to the conversion.
      if (reader.peek() != json::TokenKind::Object) {
        if (auto st = reader.skip_value(); !st) return st;
        continue;
      }
      spans.is_object = true;
      if (auto st = reader.begin_object(); !st) return st;
      Span* const into[] = {&spans.date, &spans.date_time, &spans.time_zone};
      if (auto st = e.keep_members(reader, kTimeKeys, into, scratch); !st) return st;
    } else if (key == "recurrence") {
      if (auto st = mark_member(reader, seen, 1u << 13, key); !st) return st;
      e.recurrence_.clear();
      // A recurrence that is not an array leaves the list empty, and the conversion then treats
      // the event as a single one.
      if (reader.peek() != json::TokenKind::Array) {
        if (auto st = reader.skip_value(); !st) return st;
        continue;
      }
      if (auto st = reader.begin_array(); !st) return st;
      while (true) {
        auto next = reader.has_next_element();
        if (!next) return std::move(next).error();
        if (!*next) break;
        Span line;
        if (auto st = e.keep_streamed(reader, line, scratch); !st) return st;
        // An element that is not a string is still appended, as an absent span. For [null] the
        // size is 1, so the event counts as a series and its bad line is reported later instead of
        // vanishing.
        e.recurrence_.push_back(line);
      }
    } else if (key == "attendeesOmitted") {
      if (auto st = mark_member(reader, seen, 1u << 14, key); !st) return st;
      const json::TokenKind kind = reader.peek();
      if (kind == json::TokenKind::True || kind == json::TokenKind::False) {
        auto value = reader.read_bool();
        if (!value) return std::move(value).error();
        e.attendees_omitted_ = *value;
      } else {
        // A value other than true or false counts as not omitted.
        e.attendees_omitted_ = false;
        if (auto st = reader.skip_value(); !st) return st;
      }
    } else if (key == "attendees") {
      if (auto st = mark_member(reader, seen, 1u << 15, key); !st) return st;
      e.attendees_.clear();
      if (reader.peek() != json::TokenKind::Array) {
        if (auto st = reader.skip_value(); !st) return st;
        continue;
      }
      if (auto st = reader.begin_array(); !st) return st;
      while (true) {
        auto next = reader.has_next_element();
        if (!next) return std::move(next).error();
        if (!*next) break;
        std::array<Span, 3> attendee{};
        if (reader.peek() != json::TokenKind::Object) {
          if (auto st = reader.skip_value(); !st) return st;
          // The entry is kept with three absent spans so that read_google_attendees sees an
          // attendee without an email address and fails, instead of importing a shorter list.
          e.attendees_.push_back(attendee);
          continue;
        }
        if (auto st = reader.begin_object(); !st) return st;
        Span* const into[] = {&attendee[0], &attendee[1], &attendee[2]};
        if (auto st = e.keep_members(reader, kAttendeeKeys, into, scratch); !st) return st;
        e.attendees_.push_back(attendee);
      }
    } else {
      if (auto st = reader.skip_value(); !st) return st;
    }
  }
  return {};
}

// Read straight from the text: a page's tree cost ten times the fetch.
daxo::Result<std::string> read_google_events_page(std::string_view page_json, std::vector<GoogleEvent>& out) {
  json::JsonReader reader(page_json);
  if (reader.peek() != json::TokenKind::Object) {
    // Syntax first, as a reader of the whole text reports it.
    if (auto st = reader.skip_value(); !st) return st.error();
    if (auto st = reader.expect_end(); !st) return st.error();
    return err("Google event page is not an object");
  }
  // Events are kept only when the whole page reads: they are appended as
  // they are read (moved once) and taken off again on a failure.
  const std::size_t kept = out.size();
  // Its destructor removes the new events on each return that comes before done is set. It holds
  // an index because iterators would not survive growth: with 250 events on entry and a failure
  // after 30 more, it erases from position 250.
  struct TakeBack {
    std::vector<GoogleEvent>& out;
    std::size_t kept;
    bool done = false;
    ~TakeBack() {
      if (!done) out.erase(out.begin() + static_cast<std::ptrdiff_t>(kept), out.end());
    }
  } take_back{out, kept};
  std::string next_token, key;
  bool items_seen = false, token_seen = false, items_not_array = false;
  if (auto st = reader.begin_object(); !st) return st.error();
  while (true) {
    auto more = reader.next_key(key);
    if (!more) return std::move(more).error();
    if (!*more) break;
    if (key == "items") {
      if (items_seen) return reader.error_here("duplicate field `items`");
      items_seen = true;
      if (reader.peek() != json::TokenKind::Array) {
        // Only noted at this point, so that a syntax error or duplicate further on is reported
        // ahead of it. A page with no items member at all is accepted and adds nothing.
        items_not_array = true;
        if (auto st = reader.skip_value(); !st) return st.error();
        continue;
      }
      if (auto st = reader.begin_array(); !st) return st.error();
      while (true) {
        auto next = reader.has_next_element();
        if (!next) return std::move(next).error();
        if (!*next) break;
        auto event = GoogleEvent::read(reader);
        if (!event) return std::move(event).error();
        out.push_back(std::move(*event));
      }
    } else if (key == "nextPageToken") {
      if (token_seen) return reader.error_here("duplicate field `nextPageToken`");
      token_seen = true;
      if (reader.peek() == json::TokenKind::String) {
        if (auto st = reader.read_string(next_token); !st) return st.error();
      } else if (auto st = reader.skip_value(); !st) {
        return st.error();
      }
    } else if (auto st = reader.skip_value(); !st) {
      return st.error();
    }
  }
  // Text after the closing brace fails the page, so this check has to come before done is set.
  if (auto st = reader.expect_end(); !st) return st.error();
  if (items_not_array) return err("Google event page has no item list");
  take_back.done = true;
  return next_token;
}

// A date takes precedence over a dateTime. With to_local set, a time with an offset becomes
// wall-clock time in the zone; without it, it stays an instant. For 2024-01-15T09:00:00Z and a
// zone one hour ahead, that is 10:00 local or 1705309200000 ms. A text without an offset gives a
// local time in either mode.
daxo::Result<CanonicalTime> parse_google_time(const GoogleTimeObject& object, const qt::TimeZone* zone, bool to_local) {
  if (object.date) {
    auto day = read_iso_date(*object.date);
    if (!day.ok()) return daxo::make_error_with_context("Invalid Google all-day date", std::move(day).error());
    return CanonicalTime(CanonicalDate{std::string(*object.date)});
  }
  if (!object.date_time) return err("Google event has no time bounds");
  const std::string_view text = *object.date_time;
  if (auto instant = read_rfc3339(text); instant.ok()) {
    const std::int64_t ms = instant->seconds * 1000 + instant->nanoseconds / 1000000;
    if (!to_local) return CanonicalTime(CanonicalInstant{ms});
    // Whole seconds are passed on and the fraction is dropped, whereas the instant above keeps
    // milliseconds.
    auto wall = qt::local_from_utc(zone, instant->seconds * 1000);
    std::string wall_text = wall ? write_iso_local(*wall) : std::string();
    if (wall_text.empty()) return err("Google event time is outside the supported dates");
    return CanonicalTime(CanonicalLocal{std::move(wall_text), zone_name(zone)});
  }
  auto local = read_iso_local(text);
  if (!local.ok()) return std::move(local).error();
  // The time is written out again instead of reusing the input, because these texts are later
  // compared as strings and one time needs one spelling.
  return CanonicalTime(CanonicalLocal{write_iso_local(*local), zone_name(zone)});
}

// Reads one RDATE or EXDATE value and gives it in the event's zone. A trailing Z marks UTC and
// outranks value_zone: 20240115T080000Z becomes 09:00 on that day in a zone one hour ahead.
daxo::Result<std::string> parse_recurrence_date_item(std::string_view text, bool all_day, const qt::TimeZone* value_zone,
                                                     const qt::TimeZone* event_zone) {
  if (all_day) {
    auto day = read_basic_date(text);
    if (!day.ok()) return std::move(day).error();
    return write_iso_date(*day);
  }
  const bool utc = !text.empty() && text.back() == 'Z';
  while (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  auto local = read_basic_local(text);
  if (!local.ok()) return std::move(local).error();
  if (utc) return wall_text_of_instant(event_zone, qt::local_ms_of(*local));
  // When both pointers name the same zone the wall time is kept as written, with no trip through
  // UTC and so no check for a clock change.
  if (value_zone == event_zone) return write_iso_local(*local);
  // A wall time skipped by a clock change has no instant and is an error. One that occurs twice
  // gives several, and the first is used.
  const qt::LocalResolution found = qt::resolve_local(value_zone, *local);
  if (found.empty()) return err("Recurrence date falls in a timezone gap");
  auto text_in_event_zone = wall_text_of_instant(event_zone, found.instants[0]);
  if (!text_in_event_zone.ok()) return err("Recurrence date falls in a timezone gap");
  return text_in_event_zone;
}

// Takes the duration after its leading P and returns whole seconds. For "1DT2H30M" that is 86400 +
// 7200 + 1800 = 95400. Signs and fractions are refused as unsupported characters.
daxo::Result<std::int64_t> recurrence_period_seconds(std::string_view text) {
  // The bound lets a caller turn the result into milliseconds without overflowing 64 bits.
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1000;
  std::int64_t total = 0;
  std::string digits;
  bool in_time = false;
  // Closes the number gathered so far, multiplies it by the unit and adds it to total. Digits are
  // emptied so the next number starts afresh; a unit with no digits before it is an error.
  auto add = [&](std::int64_t unit) -> daxo::Status {
    if (digits.empty()) return err("cannot parse integer from empty string");
    std::int64_t number = 0;
    for (char c : digits) {
      // Tests before multiplying, because signed overflow is undefined: number * 10 + digit fits
      // exactly when number is at most (max - digit) / 10.
      if (number > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10)
        return err("number too large to fit in target type");
      number = number * 10 + (c - '0');
    }
    digits.clear();
    std::int64_t product = 0;
    if (__builtin_mul_overflow(number, unit, &product) || __builtin_add_overflow(total, product, &total))
      return err("Period duration overflow");
    return daxo::ok_status();
  };
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits += c;
      continue;
    }
    daxo::Status added = daxo::ok_status();
    if (c == 'T') {
      // A number before T would have no unit, and a second T has no meaning. The flag also settles
      // M, which stands for minutes after T and is refused before it, since a month has no fixed
      // length.
      if (!digits.empty() || in_time) return err("Unsupported recurrence period duration");
      in_time = true;
      continue;
    }
    if (!in_time && c == 'D') added = add(86400);
    else if (!in_time && c == 'W') added = add(604800);
    else if (in_time && c == 'H') added = add(3600);
    else if (in_time && c == 'M') added = add(60);
    else if (in_time && c == 'S') added = add(1);
    else return err("Unsupported recurrence period duration");
    if (!added.ok()) return std::move(added).error();
  }
  if (total > kMaxSeconds) return err("Period duration overflow");
  // Digits left over mean a number without a unit, as in "1D5". A total of zero, as from "T0S" or
  // an empty text, is refused too, so the result is at least 1.
  if (!digits.empty() || total < 1) return err("Invalid recurrence period duration");
  return total;
}

// Splits lines such as "EXDATE;TZID=Europe/Paris:20240115T090000" at the first colon into name
// with parameters and value. Rules are stored as text; dates are converted to the event's zone and
// deduplicated. After an error the series may be partly filled, and the caller must discard it.
daxo::Status read_recurrence_lines(CanonicalEvent& series, const std::vector<std::optional<std::string>>& lines,
                                   const qt::TimeZone* event_zone, bool all_day, std::vector<RdatePeriod>& periods) {
  // Seeded from the lists already in the record, so calling this again does not add the same dates
  // twice.
  std::unordered_set<std::string> seen_rdates(series.rdates.begin(), series.rdates.end());
  std::unordered_set<std::string> seen_exdates(series.exdates.begin(), series.exdates.end());
  for (const std::optional<std::string>& element : lines) {
    if (!element) return err("Invalid Google recurrence property");
    const std::string_view line = *element;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return err("Invalid recurrence property");
    const std::string_view head = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 1);
    const std::string_view name = head.substr(0, head.find(';'));
    if (name == "RRULE") {
      if (!series.rrule.empty()) return err("Multiple RRULEs cannot be imported");
      series.rrule = std::string(value);
      continue;
    }
    if (name == "EXRULE") {
      series.exrules.emplace_back(value);
      continue;
    }
    const bool rdate = name == "RDATE";
    if (!rdate && name != "EXDATE") return err("Unsupported recurrence property " + std::string(name));
    // Starts again from the event's zone on each line, so a TZID applies to its own line and not
    // to those after it. The first TZID on a line decides.
    const qt::TimeZone* value_zone = event_zone;
    for (std::string_view piece : recurrence::split_text(head, ';')) {
      if (!piece.starts_with("TZID=")) continue;
      value_zone = qt::find_time_zone(piece.substr(5));
      if (!value_zone) return err("Unsupported recurrence timezone");
      break;
    }
    for (std::string_view item : recurrence::split_text(value, ',')) {
      const std::size_t slash = item.find('/');
      auto start = parse_recurrence_date_item(item.substr(0, slash), all_day, value_zone, event_zone);
      if (!start.ok()) return std::move(start).error();
      if (slash != std::string_view::npos) {
        // A slash separates a period's start from its end or duration. All-day values and EXDATE
        // have no use for a length, so it is refused there.
        if (!rdate || all_day) return err("Only timed RDATE can contain periods");
        const std::string_view end_part = item.substr(slash + 1);
        std::string end;
        if (!end_part.empty() && end_part.front() == 'P') {
          auto seconds = recurrence_period_seconds(end_part.substr(1));
          if (!seconds.ok()) return std::move(seconds).error();
          auto from = read_iso_local(*start);
          if (!from.ok()) return std::move(from).error();
          std::int64_t end_ms = 0;
          std::optional<qt::LocalDateTime> end_local;
          // end_ms first holds the duration in milliseconds and then the end itself; an overflow
          // in either step leaves end_local empty and reports the range error. The duration is
          // added to the clock reading, so 09:00 plus two hours is 11:00 even across a clock
          // change.
          if (!__builtin_mul_overflow(*seconds, std::int64_t{1000}, &end_ms) &&
              !__builtin_add_overflow(qt::local_ms_of(*from), end_ms, &end_ms))
            end_local = qt::local_datetime_of_ms(end_ms);
          end = end_local ? write_iso_local(*end_local) : std::string();
          if (end.empty()) return err("RDATE period ends outside the supported dates");
        } else {
          auto explicit_end = parse_recurrence_date_item(end_part, false, value_zone, event_zone);
          if (!explicit_end.ok()) return std::move(explicit_end).error();
          end = std::move(explicit_end).value();
        }
        // Both texts are in the event's zone and written by the same function, so comparing the
        // strings compares the times. An end equal to the start is refused.
        if (!(end > *start)) return err("RDATE period end must follow its start");
        // The start is copied here and must not be moved yet, as the lines below move it into the
        // date list. A period thus leaves both an RDATE, which creates the occurrence, and an
        // entry that holds its own end.
        periods.emplace_back(*start, std::move(end));
      }
      if (rdate) add_unique(series.rdates, seen_rdates, std::move(start).value());
      else add_unique(series.exdates, seen_exdates, std::move(start).value());
    }
  }
  return daxo::ok_status();
}

// An RDATE entry carries just a start, so a period's length is expressed as an exception on that
// occurrence.
std::vector<CanonicalEvent> rdate_period_exceptions(const CanonicalEvent& series, const std::vector<RdatePeriod>& periods,
                                                    const qt::TimeZone* event_zone) {
  std::vector<CanonicalEvent> out;
  out.reserve(periods.size());
  const std::string zone = zone_name(event_zone);
  for (const auto& [start, end] : periods) {
    CanonicalEvent e = exception_of(series);
    // The id is a digest of the series id and the start, so importing the same period again gives
    // the same id.
    e.source_id = "rdate-period:" + ids::sha256_hex(series.source_id + ":" + start);
    e.recurrence_original_local = start;
    e.start = CanonicalLocal{start, zone};
    e.end = CanonicalLocal{end, zone};
    out.push_back(std::move(e));
  }
  return out;
}

// An event flagged with omitted attendees is refused, since its list would be incomplete.
daxo::Result<std::vector<CanonicalAttendee>> read_google_attendees(const GoogleEvent& event) {
  if (event.attendees_omitted()) return err("Google omitted attendees from an import source event");
  std::vector<CanonicalAttendee> out;
  out.reserve(event.attendee_count());
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < event.attendee_count(); ++i) {
    const auto [raw_email, display_name, response] = event.attendee(i);
    std::string email = daxo::ascii_lowercase(daxo::trim_unicode_whitespace(raw_email));
    if (email.empty()) return err("Google attendee has no email address");
    // Addresses are compared after trimming and lowercasing, so two spellings that differ in case
    // or outer spaces count as one attendee, and the first entry's name and response are kept.
    if (!seen.insert(email).second) continue;
    out.push_back({std::move(email), std::string(display_name), response.empty() ? "needsAction" : std::string(response)});
  }
  return out;
}

// Returns singles and masters in input order, then overrides, then the RDATE periods that no
// override replaced. The first pass registers the masters before the second looks them up, so an
// override may precede its series in the input.
daxo::Result<std::vector<CanonicalEvent>> google_event_to_canonical(std::vector<GoogleEvent> events,
                                                                    const qt::TimeZone* calendar_zone) {
  // Keys are views into the events, which stay put for the whole call.
  std::unordered_set<std::string_view> cancelled;
  // A cancelled event that is not an override drops out, and so do the overrides that refer to it.
  // Collecting the ids beforehand makes this independent of input order.
  for (const GoogleEvent& e : events)
    if (e.text(Text::Status) == "cancelled" && e.text(Text::RecurringEventId).empty()) cancelled.insert(e.text(Text::Id));

  std::vector<CanonicalEvent> records;
  records.reserve(events.size());
  std::unordered_map<std::string_view, std::size_t> series_index;
  std::vector<CanonicalEvent> period_exceptions;
  for (const GoogleEvent& event : events) {
    if (!event.text(Text::RecurringEventId).empty() || cancelled.contains(event.text(Text::Id))) continue;
    const bool series = event.recurrence_size() > 0;
    const GoogleTimeObject start_object = event.time(Time::Start);
    const qt::TimeZone* zone = calendar_zone;
    if (!start_object.time_zone.empty()) {
      zone = qt::find_time_zone(start_object.time_zone);
      if (!zone) return err("Google recurrence timezone is unsupported");
    }
    CanonicalEvent record;
    // The end is read in the start's zone as well. A series is stored in wall-clock time so that
    // its occurrences keep their hour across clock changes; a single event with an offset stays an
    // instant.
    auto start = parse_google_time(start_object, zone, series);
    if (!start.ok()) return std::move(start).error();
    auto end = parse_google_time(event.time(Time::End), zone, series);
    if (!end.ok()) return std::move(end).error();
    record.start = std::move(start).value();
    record.end = std::move(end).value();
    auto attendees = read_google_attendees(event);
    if (!attendees.ok()) return std::move(attendees).error();
    record.source_id = std::string(event.text(Text::Id));
    record.source_uid = std::string(event.text(Text::ICalUid));
    record.source_event_type = std::string(event.text(Text::EventType));
    record.kind = series ? CanonicalEventKind::Master : CanonicalEventKind::Single;
    take_texts(record, event);
    record.attendees = std::move(attendees).value();
    if (series) {
      std::vector<RdatePeriod> periods;
      if (auto read = read_recurrence_lines(record, event.recurrence_lines(), zone, is_date(record.start), periods);
          !read.ok())
        return std::move(read).error();
      // Held back until the overrides are known, because an override of the same occurrence takes
      // precedence.
      for (CanonicalEvent& p : rdate_period_exceptions(record, periods, zone)) period_exceptions.push_back(std::move(p));
    }
    // The size before the append is the position of the new record. If an id occurs twice,
    // overrides attach to the later one.
    series_index[event.text(Text::Id)] = records.size();
    records.push_back(std::move(record));
  }

  // Occurrence keys whose EXDATE entries go, per series position; removed
  // once at the end, so thousands of overrides cost one pass per series.
  std::unordered_map<std::size_t, std::unordered_set<std::string>> overridden;
  for (const GoogleEvent& event : events) {
    const std::string_view series_id = event.text(Text::RecurringEventId);
    if (series_id.empty() || cancelled.contains(series_id)) continue;
    auto found = series_index.find(series_id);
    if (found == series_index.end()) return err("Missing Google series " + std::string(series_id));
    const std::size_t position = found->second;
    if (records[position].kind != CanonicalEventKind::Master)
      return err("Google override does not reference a recurrence master");
    const qt::TimeZone* zone = calendar_zone;
    // The master's zone is used, not one named by the override, so that the key has the same
    // wall-clock text as the series' own dates. An all-day master has no zone and keeps the
    // calendar's.
    if (const auto* local = std::get_if<CanonicalLocal>(&records[position].start))
      zone = qt::find_time_zone(local->time_zone);
    // With a master in a zone five hours behind UTC, an original start of 14:00Z gives a key at
    // 09:00, the form in which RDATE and EXDATE values are stored.
    auto original = parse_google_time(event.time(Time::OriginalStart), zone, true);
    if (!original.ok()) return std::move(original).error();
    std::string key = occurrence_text(std::move(original).value());
    CanonicalEvent exception = exception_of(records[position]);
    if (event.text(Text::Status) == "cancelled") {
      if (auto rebuilt = cancelled_bounds(records[position], key, exception); !rebuilt.ok())
        return std::move(rebuilt).error();
      // A cancelled occurrence keeps the texts and attendees copied from the series, as its own
      // are not read.
      exception.status = "cancelled";
    } else {
      auto start = parse_google_time(event.time(Time::Start), zone, false);
      if (!start.ok()) return std::move(start).error();
      auto end = parse_google_time(event.time(Time::End), zone, false);
      if (!end.ok()) return std::move(end).error();
      auto attendees = read_google_attendees(event);
      if (!attendees.ok()) return std::move(attendees).error();
      exception.start = std::move(start).value();
      exception.end = std::move(end).value();
      // Replaces the texts copied from the series, so an override without a summary gets the
      // default title and not the series' title.
      take_texts(exception, event);
      exception.attendees = std::move(attendees).value();
    }
    exception.source_id = std::string(event.text(Text::Id));
    exception.master_source_id = std::string(series_id);
    exception.recurrence_original_local = key;
    // The key is moved from here, so the copy into the record must be made first.
    overridden[position].insert(std::move(key));
    records.push_back(std::move(exception));
  }
  // An occurrence with an override, cancelled ones included, is described by its exception record,
  // so its date is taken out of the master's EXDATE list.
  for (auto& [position, keys] : overridden) {
    std::vector<std::string>& exdates = records[position].exdates;
    std::erase_if(exdates,
                  [&overridden_keys = keys](const std::string& d) { return overridden_keys.contains(d); });
  }

  std::unordered_set<std::string> covered;
  for (const CanonicalEvent& r : records)
    if (r.kind == CanonicalEventKind::Exception) covered.insert(r.master_source_id + '\0' + r.recurrence_original_local);
  for (CanonicalEvent& p : period_exceptions)
    if (!covered.contains(p.master_source_id + '\0' + p.recurrence_original_local)) records.push_back(std::move(p));
  return records;
}

}  // namespace daxo_app_shared::calendar_import
