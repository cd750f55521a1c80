/*
 * Reads a recurrence rule's text into the repeat fields of an event draft. draft_apply_rrule
 * resets those fields, splits the rule at semicolons and gathers frequency, interval and end in
 * locals, which reach the draft only if a frequency was found. Parts the draft has no field for do
 * not stop the reading; they clear `rule_editable`, while `rule_text` keeps the whole trimmed
 * rule.
 */
#include "shell/dialogs/events/repeat_rule.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "quorrel_base/text.hpp"
#include "quorrel_time/time_zone.hpp"
#include "shell/dialogs/events/event_encodings.hpp"

namespace daxo_app_shared::shell::events {

namespace qt = daxo::quorrel_time;

namespace {

// Changes only a to z, independent of the locale; other bytes pass through.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Two decimal digits at `pos`, or none.
std::optional<int> two_digits(std::string_view text, std::size_t pos) {
  // Reads without a bounds check, so callers must have made sure that both positions exist.
  if (!is_digit(text[pos]) || !is_digit(text[pos + 1])) return std::nullopt;
  return (text[pos] - '0') * 10 + (text[pos + 1] - '0');
}

// "YYYYMMDD", the year four digits or a sign and three digits: the day number.
std::optional<std::int64_t> basic_date(std::string_view text) {
  // Needs at least eight characters, which parse_until checks by length. A sign takes the place of
  // the first year digit: "-001" is year -1.
  int sign = 1;
  std::size_t first = 0;
  if (text[0] == '-' || text[0] == '+') {
    sign = text[0] == '-' ? -1 : 1;
    first = 1;
  }
  std::int64_t year = 0;
  for (std::size_t i = first; i < 4; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    year = year * 10 + (text[i] - '0');
  }
  auto month = two_digits(text, 4);
  auto day = two_digits(text, 6);
  if (!month || !day) return std::nullopt;
  return qt::days_from_civil(sign * year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
}

// INTERVAL's value: an unsigned 32-bit decimal, optionally after "+"; what
// does not parse, and 0, give 1; 1000 and more give 999.
std::int32_t parse_interval(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 1;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return 1;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so the 64-bit value cannot overflow however long the text is.
    // 4294967295 still parses and is capped to 999, while 4294967296 gives 1.
    if (value > std::numeric_limits<std::uint32_t>::max()) return 1;
  }
  if (value == 0) return 1;
  return static_cast<std::int32_t>(std::min<std::uint64_t>(value, 999));
}

// UNTIL's value as the draft's end of repetition, none when it is not one.
std::optional<DateTimeFields> parse_until(std::string_view text, const TimeZone* zone) {
  if (text.size() == 8) {
    auto day = basic_date(text);
    if (!day) return std::nullopt;
    // The last minute of the day: a rule written back from it still takes
    // that day's occurrences.
    return date_time_fields_of(qt::LocalDateTime{*day, 23 * 3600 + 59 * 60, 0});
  }
  // Fifteen characters are eight for the date, one separator and six for the time, which is why
  // the hour starts at position 9; a sixteenth must be "Z".
  if (text.size() != 15 && !(text.size() == 16 && text.back() == 'Z')) return std::nullopt;
  auto day = basic_date(text);
  auto hour = two_digits(text, 9);
  auto minute = two_digits(text, 11);
  auto second = two_digits(text, 13);
  if (!day || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  // Milliseconds since the Unix epoch: whole days plus the time of day. 22:59:59 adds (79200 +
  // 3540 + 59) * 1000 = 82799000.
  const std::int64_t utc_ms =
      (*day - qt::kUnixEpochDay) * qt::kMsPerDay + (*hour * 3600 + *minute * 60 + *second) * std::int64_t{1000};
  // The draft holds local fields, so the instant is converted to the given zone; in one an hour
  // ahead of UTC, 22:59:59 becomes 23:59:59.
  auto local = qt::local_from_utc(zone, utc_ms);
  if (!local) return std::nullopt;
  return date_time_fields_of(*local);
}

}  // namespace

std::uint8_t parse_rrule_frequency(std::string_view text) {
  const std::string word = ascii_upper(daxo::trim_unicode_whitespace(text));
  // Tries the codes from 0 up to Yearly, so a frequency added after Yearly would not be recognised
  // unless this bound moves.
  for (std::uint8_t code = 0; code <= static_cast<std::uint8_t>(RepeatFrequency::Yearly); ++code) {
    if (word == repeat_frequency_word(static_cast<RepeatFrequency>(code))) return code;
  }
  return kUnknownFrequency;
}

void draft_apply_rrule(EventDraft& draft, std::string_view rule) {
  const std::string_view trimmed = daxo::trim_unicode_whitespace(rule);
  draft.rule_text = std::string(trimmed);
  draft.rule_editable = true;
  draft.rule_changed = false;
  // Everything is reset first, so nothing of an earlier rule survives. An empty rule stops at
  // these values: no repetition, and editable.
  draft.repeat_until.reset();
  draft.repeat_interval = 1;
  draft.repeat_frequency = RepeatFrequency::Never;
  if (trimmed.empty()) return;

  std::string_view rest = trimmed;
  if (rest.starts_with("RRULE:") || rest.starts_with("rrule:")) rest.remove_prefix(6);

  std::optional<RepeatFrequency> frequency;
  std::int32_t interval = 1;
  std::optional<DateTimeFields> until;
  bool editable = true;
  const TimeZone* until_zone = rule_until_zone(draft);
  while (true) {
    const std::size_t cut = rest.find(';');
    const std::string_view part = daxo::trim_unicode_whitespace(rest.substr(0, cut));
    // Empty parts are skipped, so a trailing semicolon does no harm.
    if (!part.empty()) {
      const std::size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        editable = false;
      } else {
        const std::string key = ascii_upper(daxo::trim_unicode_whitespace(part.substr(0, eq)));
        const std::string_view value = daxo::trim_unicode_whitespace(part.substr(eq + 1));
        if (key == "FREQ") {
          const std::uint8_t code = parse_rrule_frequency(value);
          if (code == kUnknownFrequency) {
            editable = false;
          } else {
            // When a key occurs twice, the later readable value wins.
            frequency = static_cast<RepeatFrequency>(code);
          }
        } else if (key == "INTERVAL") {
          interval = parse_interval(value);
        } else if (key == "UNTIL") {
          until = parse_until(value, until_zone);
        } else {
          // With "INTERVAL=2;BYDAY=MO" the interval is still taken, but the rule stops being
          // editable, because the draft's fields could not reproduce BYDAY.
          editable = false;
        }
      }
    }
    // Must come before the prefix is removed: `npos + 1` wraps to 0, which would remove nothing
    // and repeat the last part forever.
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  // Without a frequency the interval and end found are dropped. The draft then reads Never but is
  // not editable, which sets it apart from an empty rule.
  if (!frequency) {
    draft.rule_editable = false;
    return;
  }
  draft.rule_editable = editable;
  draft.repeat_frequency = *frequency;
  draft.repeat_interval = interval;
  draft.repeat_until = until;
}

}  // namespace daxo_app_shared::shell::events
