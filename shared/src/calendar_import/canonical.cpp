/*
 * Handles calendar events in their canonical form: writes them as JSON, reads strict date and time
 * texts, turns time values into epoch milliseconds and checks an event against the import rules.
 * validate_canonical_event relies on canonical_time_epoch_ms for both bounds, and that in turn
 * uses the strict readers and the time zone lookup. Failures come back as results with a message,
 * not as exceptions. The JSON writers append to a string the caller passes in and do no
 * validation, so checking an event is a separate call.
 */
#include "calendar_import/canonical.hpp"

#include <unordered_set>

#include "core/json/strict_json.hpp"
#include "core/recurrence/date_text.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::calendar_import {

namespace qt = daxo::quorrel_time;
namespace rec = daxo_app_shared::recurrence;

namespace {

daxo::Error err(std::string text) { return daxo::make_error_owned(std::move(text)); }

// Turns the parser's variant, which holds either a value or an error kind, into a Result so the
// readers below can pass errors on.
template <class T>
daxo::Result<T> taken(rec::DateParsed<T> parsed) {
  if (auto* kind = std::get_if<rec::DateParseKind>(&parsed)) return rec::date_parse_error(*kind);
  return std::get<T>(parsed);
}

// Digits and literals of a fixed time-of-day tail such as "T##:##:##"; '#'
// is a digit. The fields are hour, minute, second.
daxo::Result<std::int32_t> read_time_tail(std::string_view text, std::string_view pattern) {
  // Two digits complete a field. "T09:05:30" fills 9, 5 and 30 and returns 32730 seconds; the
  // pattern "##:##" leaves the seconds at 0, so "05:30" returns 19800.
  int fields[3] = {0, 0, 0};
  int field = 0, digits = 0;
  std::size_t at = 0;
  for (char p : pattern) {
    if (at >= text.size()) return rec::date_parse_error(rec::DateParseKind::TooShort);
    const char c = text[at++];
    if (p == '#') {
      if (c < '0' || c > '9') return rec::date_parse_error(rec::DateParseKind::Invalid);
      fields[field] = fields[field] * 10 + (c - '0');
      if (++digits == 2) digits = 0, ++field;
    } else if (c != p) {
      return rec::date_parse_error(rec::DateParseKind::Invalid);
    }
  }
  // The pattern is used up here, so anything left in the text is surplus.
  if (at != text.size()) return rec::date_parse_error(rec::DateParseKind::TrailingText);
  // A second of 60 is refused, so leap seconds cannot be read.
  if (fields[0] > 23 || fields[1] > 59 || fields[2] > 59) return rec::date_parse_error(rec::DateParseKind::OutOfRange);
  return fields[0] * 3600 + fields[1] * 60 + fields[2];
}

qt::LocalDateTime local_of(std::int64_t unix_day, std::int32_t second) {
  // The date parser counts days from the Unix epoch while LocalDateTime counts from another day,
  // so the offset is added. Milliseconds are 0.
  return qt::LocalDateTime{unix_day + qt::kUnixEpochDay, second, 0};
}

// Each branch leaves its object open, and the closing brace for all three is added at the end.
void write_time(std::string& out, const CanonicalTime& time) {
  if (const auto* instant = std::get_if<CanonicalInstant>(&time)) {
    out += R"({"kind":"instant","epoch_ms":)";
    json::write_json_i64(out, instant->epoch_ms);
  } else if (const auto* local = std::get_if<CanonicalLocal>(&time)) {
    out += R"({"kind":"local","local":)";
    json::write_json_string(out, local->local);
    out += R"(,"time_zone":)";
    json::write_json_string(out, local->time_zone);
  } else {
    out += R"({"kind":"date","date":)";
    json::write_json_string(out, std::get<CanonicalDate>(time).date);
  }
  out += '}';
}

// The key is written without escaping, so it must be a plain literal, as it is in the calls here.
void write_key(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

// Starts with a comma, so another member must already have been written. With omit_empty an empty
// text leaves no trace; without it the member appears as "".
void write_text_member(std::string& out, std::string_view key, const std::string& text, bool omit_empty) {
  if (omit_empty && text.empty()) return;
  out += ',';
  write_key(out, key);
  json::write_json_string(out, text);
}

void write_list_member(std::string& out, std::string_view key, const std::vector<std::string>& texts) {
  if (texts.empty()) return;
  out += ',';
  write_key(out, key);
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ',';
    json::write_json_string(out, texts[i]);
  }
  out += ']';
}

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). A two-byte letter such as
  // C3 A9 therefore counts as one character.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// Replaces each "{}" in turn with the next argument. Inserted values are not scanned again, so a
// title that itself contains "{}" is shown as it is and does not shift the later arguments. A "{}"
// without an argument left stays in the text.
template <class... Args>
std::string fill(std::string_view format, const Args&... args) {
  const std::string_view values[] = {std::string_view(args)...};
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '{' && i + 1 < format.size() && format[i + 1] == '}' && next < sizeof...(Args)) {
      out += values[next++];
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

// An empty type means that the source gave none. "birthday" is missing on purpose from this list
// because the validation handles it before calling here.
bool accepted_event_type(std::string_view type) {
  return type.empty() || type == "default" || type == "other" || type == "focusTime" || type == "fromGmail" ||
         type == "outOfOffice" || type == "workingLocation";
}

}  // namespace

std::string_view canonical_kind_text(CanonicalEventKind kind) {
  switch (kind) {
    case CanonicalEventKind::Single: return "single";
    case CanonicalEventKind::Master: return "master";
    case CanonicalEventKind::Exception: return "exception";
    case CanonicalEventKind::SplitMaster: return "split_master";
  }
  // Reached only by a value outside the enumeration, since the switch covers its members.
  return "single";
}

// Appends one JSON object without clearing out. Members are written in a fixed order. Title,
// description, location, status, visibility and transparency appear even when empty, while the
// recurrence texts, lists and attendees are left out when empty.
void write_canonical_document(std::string& out, const CanonicalEvent& e) {
  out += '{';
  write_key(out, "source_id");
  // source_id goes first and is written unconditionally, which lets the later members all start
  // with a comma.
  json::write_json_string(out, e.source_id);
  write_text_member(out, "source_uid", e.source_uid, true);
  write_text_member(out, "source_event_type", e.source_event_type, true);
  out += R"(,"kind":")";
  out += canonical_kind_text(e.kind);
  out += '"';
  write_text_member(out, "title", e.title, false);
  write_text_member(out, "description", e.description, false);
  write_text_member(out, "location", e.location, false);
  write_text_member(out, "status", e.status, false);
  write_text_member(out, "visibility", e.visibility, false);
  write_text_member(out, "transparency", e.transparency, false);
  out += R"(,"start":)";
  write_time(out, e.start);
  out += R"(,"end":)";
  write_time(out, e.end);
  write_text_member(out, "rrule", e.rrule, true);
  write_list_member(out, "rdates", e.rdates);
  write_list_member(out, "exdates", e.exdates);
  write_list_member(out, "exrules", e.exrules);
  write_text_member(out, "master_source_id", e.master_source_id, true);
  write_text_member(out, "recurrence_original_local", e.recurrence_original_local, true);
  write_text_member(out, "predecessor_source_id", e.predecessor_source_id, true);
  write_text_member(out, "split_original_local", e.split_original_local, true);
  if (!e.attendees.empty()) {
    out += R"(,"attendees":[)";
    for (std::size_t i = 0; i < e.attendees.size(); ++i) {
      const CanonicalAttendee& a = e.attendees[i];
      if (i) out += ',';
      out += R"({"email":)";
      json::write_json_string(out, a.email);
      out += R"(,"display_name":)";
      json::write_json_string(out, a.display_name);
      out += R"(,"response_status":)";
      json::write_json_string(out, a.response_status);
      out += '}';
    }
    out += ']';
  }
  out += '}';
}

std::string canonical_document(const CanonicalEvent& event) {
  std::string out;
  out.reserve(128);
  write_canonical_document(out, event);
  return out;
}

// ----- strict date texts ------------------------------------------------------

daxo::Result<std::int64_t> read_iso_date(std::string_view text) {
  auto day = taken(rec::parse_iso_date(text));
  if (!day.ok()) return std::move(day).error();
  return *day + qt::kUnixEpochDay;
}

daxo::Result<std::int64_t> read_basic_date(std::string_view text) {
  auto day = taken(rec::parse_basic_date(text));
  if (!day.ok()) return std::move(day).error();
  return *day + qt::kUnixEpochDay;
}

daxo::Result<qt::LocalDateTime> read_basic_local(std::string_view text) {
  auto wall = taken(rec::parse_basic_datetime(text));
  if (!wall.ok()) return std::move(wall).error();
  return local_of(wall->unix_day, wall->second_of_day);
}

daxo::Result<qt::LocalDateTime> read_iso_local(std::string_view text) {
  auto day = taken(rec::parse_iso_date(text.substr(0, 10)));
  if (!day.ok()) return std::move(day).error();
  // substr(10) throws on a text of fewer than ten characters, so the date part has to be accepted
  // before this line runs.
  auto second = read_time_tail(text.substr(10), "T##:##:##");
  if (!second.ok()) return std::move(second).error();
  return local_of(*day, *second);
}

// Reads date, time, optional fraction and a required offset, and returns whole UTC seconds with
// the nanoseconds kept apart. "2024-03-01T10:00:00+02:00" has an offset of 7200 seconds, which is
// subtracted to give 08:00 UTC.
daxo::Result<Rfc3339Instant> read_rfc3339(std::string_view text) {
  // Shorter texts fail inside the local reader.
  std::string head(text.substr(0, 19));
  // A lowercase "t" is allowed here, as is a lowercase "z" further down, but the local reader
  // insists on "T".
  if (head.size() > 10 && head[10] == 't') head[10] = 'T';
  auto local = read_iso_local(head);
  if (!local.ok()) return std::move(local).error();
  // The head was accepted, so the text has at least 19 characters and this index is not past its
  // end.
  std::size_t at = 19;
  std::int32_t nanos = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t digits_from = at;
    int scale = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Digits after the ninth are stepped over and cut off, not rounded. This also keeps nanos
      // within 32 bits.
      if (scale < 9) nanos = nanos * 10 + (text[at] - '0'), ++scale;
      ++at;
    }
    if (at == digits_from) return rec::date_parse_error(at < text.size() ? rec::DateParseKind::Invalid
                                                                          : rec::DateParseKind::TooShort);
    // Pads to nine digits: ".5" has nanos 5 at scale 1 and becomes 500000000.
    for (; scale < 9; ++scale) nanos *= 10;
  }
  if (at >= text.size()) return rec::date_parse_error(rec::DateParseKind::TooShort);
  std::int64_t offset = 0;
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    const bool minus = text[at] == '-';
    // at is still inside the text, so at + 1 is at most its length and substr cannot throw. A
    // cut-off offset such as "+02" is refused as too short by the tail reader.
    auto tail = read_time_tail(text.substr(at + 1, 5), "##:##");
    // Hours 0..23 and minutes 0..59, read as a time tail: seconds east.
    if (!tail.ok()) return std::move(tail).error();
    offset = (minus ? -1 : 1) * static_cast<std::int64_t>(*tail);
    // Steps over the sign and the five characters just read.
    at += 6;
  } else {
    return rec::date_parse_error(rec::DateParseKind::Invalid);
  }
  if (at != text.size()) return rec::date_parse_error(rec::DateParseKind::TrailingText);
  // The division is exact, because read_iso_local leaves the milliseconds at 0.
  const std::int64_t wall = qt::local_ms_of(*local) / 1000;
  return Rfc3339Instant{wall - offset, nanos};
}

std::string write_iso_date(std::int64_t day) { return qt::format_date_text(day); }
std::string write_iso_local(const qt::LocalDateTime& local) { return qt::format_local_datetime_text(local); }

// ----- time values -------------------------------------------------------------

daxo::Result<std::int64_t> canonical_time_epoch_ms(const CanonicalTime& time) {
  if (const auto* instant = std::get_if<CanonicalInstant>(&time)) return instant->epoch_ms;
  if (const auto* date = std::get_if<CanonicalDate>(&time)) {
    auto day = read_iso_date(date->date);
    if (!day.ok()) return std::move(day).error();
    return (*day - qt::kUnixEpochDay) * qt::kMsPerDay;
  }
  const auto& local = std::get<CanonicalLocal>(time);
  auto wall = read_iso_local(local.local);
  if (!wall.ok()) return std::move(wall).error();
  const qt::TimeZone* zone = qt::find_time_zone(local.time_zone);
  if (!zone) return err("failed to parse timezone");
  const qt::LocalResolution found = qt::resolve_local(zone, *wall);
  // A local time that occurs twice, as when clocks go back, has more than one instant; the first
  // one listed is used.
  if (!found.empty()) return found.instants[0];
  const std::int64_t wall_ms = qt::local_ms_of(*wall);
  // The local time falls into a gap left by clocks going forward. The loop steps back a minute at
  // a time, for up to two days, to the last local time that exists and applies its offset. With
  // 02:00 to 03:00 skipped and an offset of +1 hour before it, 02:30 goes back 31 steps to 01:59
  // and resolves to 01:30 UTC, which clocks there show as 03:30.
  for (std::int64_t n = 1; n <= 2880; ++n) {
    auto earlier = qt::local_datetime_of_ms(wall_ms - n * 60000);
    if (!earlier) break;
    const qt::LocalResolution before = qt::resolve_local(zone, *earlier);
    if (before.empty()) continue;
    const std::int64_t offset_ms = (wall_ms - n * 60000) - before.instants[0];
    return wall_ms - offset_ms;
  }
  return err("Cannot resolve source timezone gap");
}

// Makes a text for messages and does not fail: an instant that cannot be written as a date is
// given as its plain number of milliseconds.
std::string canonical_time_label(const CanonicalTime& time) {
  if (const auto* instant = std::get_if<CanonicalInstant>(&time)) {
    // The epoch value is split without any zone, so the text is in UTC, which the "+00:00" at the
    // end says.
    auto local = qt::local_datetime_of_ms(instant->epoch_ms);
    if (!local || !qt::instant_in_range(instant->epoch_ms)) return std::to_string(instant->epoch_ms) + " ms";
    std::string text = write_iso_local(*local);
    if (text.empty()) return std::to_string(instant->epoch_ms) + " ms";
    if (local->millisecond != 0) {
      char fraction[8];
      std::snprintf(fraction, sizeof fraction, ".%03d", local->millisecond);
      text += fraction;
    }
    return text + "+00:00";
  }
  if (const auto* date = std::get_if<CanonicalDate>(&time)) return date->date;
  const auto& local = std::get<CanonicalLocal>(time);
  return local.local + " (" + local.time_zone + ")";
}

// ----- record rules ------------------------------------------------------------

daxo::Status validate_canonical_event(const CanonicalEvent& e) {
  if (e.source_id.empty() || e.source_id.size() > 255) return err("Invalid source event ID");
  if (e.source_uid.size() > 128) return err(fill("Source UID is too long for {}", e.source_id));
  if (e.source_event_type == "birthday") {
    if (!is_date(e.start) || !is_date(e.end)) return err(fill("Birthday {} must have date-only bounds", e.title));
  } else if (!accepted_event_type(e.source_event_type)) {
    return err(fill("Unsupported source event type for {}", e.title));
  }
  // A title made of nothing but white space counts as missing, Unicode spaces included.
  if (daxo::trim_unicode_whitespace(e.title).empty()) return err(fill("Event {} has no title", e.source_id));
  // These limits count characters, while those on IDs, emails and display names count bytes. A
  // title of 255 two-byte letters passes although it takes 510 bytes.
  if (character_count(e.title) > 255 || character_count(e.description) > 4000 || character_count(e.location) > 255)
    return err(fill("Event {} exceeds Veltan text limits; shorten its title, description or location before import",
                    e.source_id));
  if (e.status != "confirmed" && e.status != "tentative" && e.status != "cancelled")
    return err("Invalid source status");
  // Computing both bounds also checks them: a malformed date or an unknown time zone ends the
  // validation here with its own message.
  auto start = canonical_time_epoch_ms(e.start);
  if (!start.ok()) return std::move(start).error();
  auto end = canonical_time_epoch_ms(e.end);
  if (!end.ok()) return std::move(end).error();
  // Equal bounds are refused as well, so an all-day event of one day needs the following day as
  // its end.
  if (*start >= *end)
    return err(fill("Cannot import \xE2\x80\x98{}\xE2\x80\x99: its end ({}) must be after its start ({}). Source ID: {}",
                    e.title, canonical_time_label(e.end), canonical_time_label(e.start), e.source_id));
  // Both limits are inclusive: a start at the first millisecond and an end at the last one are
  // accepted.
  if (*start < kImportFirstMs || *end > kImportLastMs)
    return err(fill("Cannot import \xE2\x80\x98{}\xE2\x80\x99: {} to {} is outside Veltan\xE2\x80\x99s supported "
                    "2000\xE2\x80\x93"
                    "2100 date range. Source ID: {}",
                    e.title, canonical_time_label(e.start), canonical_time_label(e.end), e.source_id));
  if (e.attendees.size() > 100) return err(fill("Event {} has more than 100 attendees", e.source_id));
  {
    // Emails that differ only in the case of ASCII letters count as the same attendee.
    std::unordered_set<std::string> seen;
    for (const CanonicalAttendee& a : e.attendees)
      if (!seen.insert(daxo::ascii_lowercase(a.email)).second) return err(fill("Duplicate attendees in {}", e.source_id));
  }
  for (const CanonicalAttendee& a : e.attendees) {
    const bool status_ok = a.response_status == "accepted" || a.response_status == "declined" ||
                           a.response_status == "tentative" || a.response_status == "needsAction";
    // The display name may be empty, but the email may not.
    if (a.email.empty() || a.email.size() > 254 || a.display_name.size() > 255 || !status_ok)
      return err(fill("Invalid source attendee in {}", e.source_id));
  }
  // After this check is_date(e.start) speaks for both bounds, which the rule for masters below
  // makes use of.
  if (is_date(e.start) != is_date(e.end)) return err(fill("Mixed time types in {}", e.source_id));
  switch (e.kind) {
    case CanonicalEventKind::Single:
      break;
    case CanonicalEventKind::Exception:
      if (e.recurrence_original_local.empty()) return err(fill("Exception {} has no original occurrence key", e.source_id));
      break;
    case CanonicalEventKind::Master:
    case CanonicalEventKind::SplitMaster:
      // A repeating event needs dates or local times with a zone. An instant carries no zone, so
      // it does not say which wall clock time should be repeated.
      if (!is_date(e.start) && (is_instant(e.start) || is_instant(e.end)))
        return err(fill("Master {} requires civil bounds", e.source_id));
      // Either a rule or a list of extra dates is enough; exclusions alone do not make a
      // recurrence.
      if (e.rrule.empty() && e.rdates.empty()) return err(fill("Master {} has no recurrence set", e.source_id));
      // A split master must meet the rules for masters above and also name the point at which the
      // series was split.
      if (e.kind == CanonicalEventKind::SplitMaster && e.split_original_local.empty())
        return err(fill("Split {} has no original boundary", e.source_id));
      break;
  }
  return daxo::ok_status();
}

}  // namespace daxo_app_shared::calendar_import
