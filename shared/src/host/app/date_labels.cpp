/*
 * Turns day numbers, zoned instants and calendar event rows into date texts in the user's
 * language, and parses decimal Unix milliseconds into instants. An instant is first paired with
 * its zone's offset, then shifted to a local date-time, and that local day picks the weekday and
 * month names. The helpers that take a loaded name table let a label with two dates load it once.
 * Failure travels between steps as an empty optional, which format_local_date_label turns into an
 * empty text.
 */
#include "host/app/date_labels.hpp"

#include <charconv>
#include <limits>

#include "local_settings/local_settings.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_calendar_model/calendar_event.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_texts.hpp"

namespace daxo_app_shared::host {

namespace qcal = daxo::quorrel_widgets::calendar;

namespace {

AppLanguage current_language() {
  if (const auto cached = cached_local_settings_language()) return *cached;
  return local_settings().language;
}

qcal::CalendarTexts current_calendar_texts() {
  qcal::CalendarTexts texts;
  qcal::calendar_texts_load(texts, current_language());
  return texts;
}

// Writes the last two decimal digits, so 7 gives "07". The value must not be negative, because a
// negative remainder would land below '0'.
void append_two_digits(std::string& out, std::int64_t value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

// "%H:%M" of a wall-clock time.
void append_hour_minute(std::string& out, const qt::LocalDateTime& local) {
  // Seconds are dropped, not rounded: 86399 gives "23:59".
  append_two_digits(out, local.second_of_day / 3600);
  out += ':';
  append_two_digits(out, local.second_of_day / 60 % 60);
}

std::string weekday_date_label_with(const qcal::CalendarTexts& texts, std::int64_t day) {
  const auto civil = qt::civil_from_days(day);
  if (!civil) return {};
  std::string out;
  out.reserve(24);
  out += texts.weekday_short_names[qt::weekday_of(day)];
  out += ' ';
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, civil->day).ptr;
  out.append(digits, end);
  out += ' ';
  // Civil months count from 1 and the name table from 0, so February (2) reads entry 1.
  out += texts.month_short_names[civil->month - 1];
  out += ' ';
  // %Y: at least four digits, the sign before them.
  const std::int64_t year = civil->year;
  if (year < 0) out += '-';
  // Negating in unsigned arithmetic is defined for every year value, including the lowest 64-bit
  // one, whose magnitude has no signed form.
  const std::uint64_t magnitude =
      year < 0 ? 0 - static_cast<std::uint64_t>(year) : static_cast<std::uint64_t>(year);
  end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
  // The zeros go between sign and digits: 812 becomes "0812" and -5 becomes "-0005".
  for (auto width = end - digits; width < 4; ++width) out += '0';
  out.append(digits, end);
  return out;
}

std::string date_range_label_with(const qcal::CalendarTexts& texts, std::int64_t first, std::int64_t last) {
  std::string out = weekday_date_label_with(texts, first);
  if (first == last) return out;
  out += " \u2013 ";
  out += weekday_date_label_with(texts, last);
  return out;
}

void append_all_day(std::string& out) {
  out += " \u00b7 ";
  out += translate(current_language(), 8, 17);
}

}  // namespace

std::optional<ZonedDateTime> zoned_at(const qt::TimeZone* zone, std::int64_t utc_ms) {
  if (!qt::instant_in_range(utc_ms)) return std::nullopt;
  const auto utc = qt::local_datetime_of_ms(utc_ms);
  if (!utc) return std::nullopt;
  // The date-time stays in UTC with the offset beside it; local_of does the shift.
  return ZonedDateTime{*utc, qt::zone_offset_at(zone, utc_ms).offset_secs};
}

std::optional<qt::LocalDateTime> local_of(const ZonedDateTime& when) {
  // The zone layer never reports an offset of a day or more; one that got
  // here anyway writes nothing rather than a wrong date.
  if (when.offset_secs > qt::kMaxZoneOffsetSecs || when.offset_secs < -qt::kMaxZoneOffsetSecs)
    return std::nullopt;
  qt::LocalDateTime local = when.utc;
  // The bound checked above limits the shift, so one carry in either direction is enough. 23:30
  // UTC at +3600 gives 84600 + 3600 = 88200, which becomes 1800 (00:30) on the next day.
  std::int32_t seconds = local.second_of_day + when.offset_secs;
  if (seconds < 0) {
    seconds += static_cast<std::int32_t>(qt::kSecondsPerDay);
    local.day -= 1;
  } else if (seconds >= qt::kSecondsPerDay) {
    seconds -= static_cast<std::int32_t>(qt::kSecondsPerDay);
    local.day += 1;
  }
  local.second_of_day = seconds;
  // Checked after the carry, since the shift can push a day at the edge of the supported range
  // over it.
  if (!qt::day_in_range(local.day)) return std::nullopt;
  return local;
}

std::vector<qt::DateFormatItem> localized_datetime_items(std::string_view format, const ZonedDateTime& when) {
  const auto local = local_of(when);
  // Without a local date no names can be chosen, so the items come back as parsed.
  if (!local) return qt::parse_date_format(format);
  return qcal::format_date_localized(current_calendar_texts(), format, local->day);
}

std::string format_local_date_label(std::string_view format, const ZonedDateTime& when) {
  const auto local = local_of(when);
  if (!local) return {};
  // Two stages: the name fields become literals for the local day here, then the remaining fields
  // are filled from the local date-time.
  const auto items = qcal::format_date_localized(current_calendar_texts(), format, local->day);
  return qt::format_date_items(items, *local);
}

std::string format_local_date_label(std::string_view format, const qt::TimeZone* zone, std::int64_t utc_ms) {
  const auto when = zoned_at(zone, utc_ms);
  return when ? format_local_date_label(format, *when) : std::string();
}

std::string weekday_date_label(std::int64_t day) {
  return weekday_date_label_with(current_calendar_texts(), day);
}

std::string date_range_label(std::int64_t first, std::int64_t last) {
  return date_range_label_with(current_calendar_texts(), first, last);
}

std::optional<UtcDateTime> utc_datetime_from_millis(std::string_view text) {
  text = daxo::trim_unicode_whitespace(text);
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '-' || text.front() == '+') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Digits only: from_chars alone would take a second sign.
  for (const char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Two's complement reaches one further below zero: 9223372036854775808 passes this check with a
  // minus sign but not without one.
  if (magnitude > max + (negative ? 1 : 0)) return std::nullopt;
  const std::int64_t ms =
      negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  if (!qt::instant_in_range(ms)) return std::nullopt;
  const auto utc = qt::local_datetime_of_ms(ms);
  if (!utc) return std::nullopt;
  return UtcDateTime{ms, *utc};
}

std::string event_when_label(const qcal::EventRow& row, const qt::TimeZone* zone) {
  namespace model = daxo::quorrel_calendar_model;
  const model::CalendarEvent event = model::read_event_row(row);
  std::optional<qcal::CalendarTexts> texts;
  // Loads the names on first use and reuses them for a second date; the paths that return an empty
  // text never load them.
  const auto names = [&]() -> const qcal::CalendarTexts& {
    if (!texts) texts = current_calendar_texts();
    return *texts;
  };

  if (event.special_day) {
    const auto first = event.first_date;
    const auto end = event.end_date_exclusive;
    if (first && end) {
      // The end date is exclusive, so 24 to 25 December is the single day 24. An end on or before
      // the start is clamped to the first day.
      const std::int64_t last = *end - 1 < *first ? *first : *end - 1;
      std::string out = date_range_label_with(names(), *first, last);
      append_all_day(out);
      return out;
    }
  }

  // A row without its end column has no time to show.
  if (row.size() <= model::kEventEndColumn) return {};
  const auto start = utc_datetime_from_millis(model::row_column(row, model::kEventStartColumn));
  if (!start) return {};
  const UtcDateTime end = utc_datetime_from_millis(model::row_column(row, model::kEventEndColumn)).value_or(*start);

  if (event.all_day) {
    const auto first = qt::local_date_of_utc_ms(zone, start->utc_ms);
    if (!first) return {};
    // The end instant is exclusive too: stepping back one millisecond makes an event that ends at
    // local midnight on 3 March finish on 2 March. The lowest 64-bit value is left as it is
    // because the subtraction would overflow.
    const std::int64_t last_ms =
        end.utc_ms == std::numeric_limits<std::int64_t>::min() ? end.utc_ms : end.utc_ms - 1;
    std::int64_t last = qt::local_date_of_utc_ms(zone, last_ms).value_or(*first);
    // An event that ends at its own midnight start has just been moved to the previous day; this
    // brings it back.
    if (last < *first) last = *first;
    std::string out = date_range_label_with(names(), *first, last);
    append_all_day(out);
    return out;
  }

  const auto local_start = qt::local_from_utc(zone, start->utc_ms);
  const auto local_end = qt::local_from_utc(zone, end.utc_ms);
  if (!local_start || !local_end) return {};
  std::string out = weekday_date_label_with(names(), local_start->day);
  // Local days are compared, so the layout depends on the zone: 22:30 to 23:30 UTC is one day in
  // UTC but crosses midnight at +1.
  if (local_start->day == local_end->day) {
    out += '\n';
    append_hour_minute(out, *local_start);
    out += " \u2013 ";
    append_hour_minute(out, *local_end);
  } else {
    out += ' ';
    append_hour_minute(out, *local_start);
    out += " \u2013\n";
    out += weekday_date_label_with(names(), local_end->day);
    out += ' ';
    append_hour_minute(out, *local_end);
  }
  return out;
}

}  // namespace daxo_app_shared::host
