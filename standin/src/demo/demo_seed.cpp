/*
 * Turns a line-based seed text into rows for calendars, events and reminders. parse_seed hands
 * each line to add_seed_record, which checks it against the records already read, so a user must
 * come before its calendars and a calendar before its events. Days stay relative at this stage;
 * expand_seed then fixes them to a given day and time zone through Expander, which gathers the
 * rows in one SeededData. The first error ends either stage, and an error in a record names its
 * line. Ids follow from positions, so an inserted record shifts the ids after it.
 */
#include "demo/demo_seed.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "demo/seed_text.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_time/civil.hpp"

namespace daxo::standin::demo {

namespace qt = daxo::quorrel_time;

namespace {

// Returns a string of its own, so the result does not depend on how long the viewed text lives.
std::string trimmed(std::string_view text) { return std::string(daxo::trim_unicode_whitespace(text)); }

// Keeps empty fields: "a||b" gives three, a trailing separator adds an empty last one, and an
// empty text gives one empty field. Callers can therefore rely on at least one element and on
// field positions.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t next = text.find(separator, at);
    out.push_back(trimmed(text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at)));
    if (next == std::string_view::npos) return out;
    at = next + 1;
  }
}

daxo::Error line_error(std::size_t line, const std::string& what) {
  return daxo::make_error_owned("seed line " + std::to_string(line) + ": " + what);
}

// Accepts a number only if it fills the whole text, so "12a", an empty text and a value too large
// for 64 bits all give nothing. The plus is removed first because from_chars does not take one.
std::optional<std::int64_t> integer(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<SeedDay> parse_day(std::string_view text) {
  SeedDay day;
  if (text.size() < 3 || (text[0] != 'd' && text[0] != 'w') || (text[1] != '+' && text[1] != '-')) return std::nullopt;
  day.of_week = text[0] == 'w';
  // After a plus the sign is skipped, after a minus it is kept: "d+3" parses "3" and "d-3" parses
  // "-3".
  auto n = integer(text.substr(text[1] == '+' ? 2 : 1));
  if (!n || *n < -366 || *n > 366) return std::nullopt;
  day.offset = *n;
  return day;
}

// "HH:MM" as minutes of the day.
std::optional<std::int32_t> clock(std::string_view text) {
  if (text.size() != 5 || text[2] != ':') return std::nullopt;
  auto h = integer(text.substr(0, 2));
  auto m = integer(text.substr(3, 2));
  // "09:30" gives 9 * 60 + 30 = 570. "24:00" is refused, so an event that ends at midnight is
  // written with the next day, as in "22:00-00:00+1".
  if (!h || !m || *h < 0 || *h > 23 || *m < 0 || *m > 59) return std::nullopt;
  return static_cast<std::int32_t>(*h * 60 + *m);
}

// Reads either form of a time field. "22:00-01:30+1" gives start 1320, end 90 and end_day_offset
// 1; "all day x3" gives days = 3, and a plain "all day" leaves days at its default. Blanks around
// the dash are refused, as clock wants exactly five characters.
std::optional<SeedTime> parse_time(std::string_view text) {
  SeedTime time;
  if (text.starts_with("all day")) {
    time.all_day = true;
    std::string rest = trimmed(text.substr(7));
    if (rest.empty()) return time;
    if (rest[0] != 'x') return std::nullopt;
    auto n = integer(std::string_view(rest).substr(1));
    if (!n || *n < 1 || *n > 31) return std::nullopt;
    time.days = *n;
    return time;
  }
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto start = clock(text.substr(0, dash));
  std::string_view end_text = text.substr(dash + 1);
  std::int64_t later = 0;
  if (const std::size_t plus = end_text.find('+'); plus != std::string_view::npos) {
    auto n = integer(end_text.substr(plus + 1));
    if (!n || *n < 1 || *n > 31) return std::nullopt;
    later = *n;
    end_text = end_text.substr(0, plus);
  }
  auto end = clock(end_text);
  if (!start || !end) return std::nullopt;
  // Within one day the end must be later than the start. With a day offset any clock time will do:
  // "10:00-10:00" is refused, "10:00-10:00+1" is accepted.
  if (later == 0 && *end <= *start) return std::nullopt;
  time.start_minute = *start;
  time.end_minute = *end;
  time.end_day_offset = later;
  return time;
}

bool valid_colour(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// The event's repeat and count must be set before this runs, as "moved" and "cancelled" are
// checked against them. For a single event these two names fall through to the unknown option
// error. On an error the event may be half filled, and the caller drops it.
daxo::Status parse_options(SeedEvent& event, const std::string& text, std::size_t line) {
  if (text.empty()) return daxo::ok_status();
  for (const std::string& option : split(text, ',')) {
    const std::size_t eq = option.find('=');
    if (eq == std::string::npos) return line_error(line, "option \"" + option + "\" has no \"=\"");
    const std::string name = trimmed(std::string_view(option).substr(0, eq));
    const std::string value = trimmed(std::string_view(option).substr(eq + 1));
    if (name == "reminder") {
      auto minutes = integer(value);
      // The upper limit is 28 days: 28 * 24 * 60 = 40320. Each reminder option adds one more, so
      // an event can have several.
      if (!minutes || *minutes < 0 || *minutes > 40320) return line_error(line, "reminder needs minutes (0 to 40320)");
      event.reminder_minutes.push_back(*minutes);
    } else if (name == "zone") {
      if (value.empty()) return line_error(line, "zone needs a name");
      event.zone = value;
    } else if (name == "moved" && event.repeat != SeedEvent::Repeat::None) {
      const std::size_t at = value.find('@');
      // The part before "@" is the occurrence and the part after it a time in the same form as the
      // time field. Without "@" both stay empty and the check below refuses the option.
      auto k = at == std::string::npos ? std::nullopt : integer(std::string_view(value).substr(0, at));
      auto time = at == std::string::npos ? std::nullopt : parse_time(std::string_view(value).substr(at + 1));
      // Occurrences count from 0, so a series of 5 ends at 4. The test of time comes before
      // time->all_day because the latter needs a value.
      if (!k || !time || time->all_day || *k < 0 || *k >= event.count)
        return line_error(line, "moved needs K@HH:MM-HH:MM with K an occurrence of the series");
      // A second "moved" for the same occurrence replaces the first.
      event.moved[*k] = *time;
    } else if (name == "cancelled" && event.repeat != SeedEvent::Repeat::None) {
      auto k = integer(value);
      if (!k || *k < 0 || *k >= event.count) return line_error(line, "cancelled needs an occurrence of the series");
      event.cancelled.push_back(*k);
    } else {
      return line_error(line, "unknown option \"" + name + "\"");
    }
  }
  return daxo::ok_status();
}

}  // namespace

std::string_view builtin_seed_text() { return kBuiltinSeedText; }

std::string seed_calendar_id(std::size_t n) {
  char text[40];
  // The number is n + 1 as eight hex digits: n = 0 ends in "00000001" and n = 9 in "0000000a".
  // With its fixed part that makes 36 characters, the length of a UUID, which fits the buffer with
  // its end mark.
  std::snprintf(text, sizeof text, "0190d3a0-7c1e-7000-8000-ca1e%08zx", n + 1);
  return text;
}

std::string seed_event_id(std::size_t n) {
  char text[40];
  std::snprintf(text, sizeof text, "0190d3a0-7c1e-7000-8000-e0e0%08zx", n + 1);
  // Differs from a calendar's id in the "e0e0" group, so an event and a calendar with the same n
  // do not collide.
  return text;
}

// Adds one line's record to seed. A record is appended only after its checks have passed, so a
// refused line leaves seed as it was. Blank lines and lines starting with "#" succeed without
// adding anything.
daxo::Status add_seed_record(Seed& seed, std::string_view raw, std::size_t line_number) {
  const std::string line = trimmed(raw);
  if (line.empty() || line[0] == '#') return daxo::ok_status();
  const std::size_t space = line.find_first_of(" \t");
  const std::string kind = line.substr(0, space);
  if (space == std::string::npos) return line_error(line_number, "a record needs fields");
  std::vector<std::string> f = split(std::string_view(line).substr(space + 1), '|');
  auto known_user = [&](const std::string& key) {
    return std::any_of(seed.users.begin(), seed.users.end(), [&](const SeedUser& u) { return u.key == key; });
  };
  if (kind == "user") {
    // The field count is tested first, since the other tests index into f. Of the UUID only the
    // length is checked.
    if (f.size() != 5 || f[0].empty() || f[1].find('@') == std::string::npos || f[4].size() != 36)
      return line_error(line_number, "user needs key | e-mail | first name | last name | 36-character UUID");
    if (known_user(f[0])) return line_error(line_number, "user \"" + f[0] + "\" twice");
    seed.users.push_back({f[0], f[1], f[2], f[3], f[4]});
  } else if (kind == "calendar") {
    if (f.size() != 6 || f[0].empty() || f[2].empty() || f[4].empty())
      return line_error(line_number, "calendar needs key | owner | name | colour | role | description");
    // This also guarantees that seed.users is not empty for the front() below, and that the owner
    // search in Expander::run finds a user.
    if (!known_user(f[1])) return line_error(line_number, "calendar owner \"" + f[1] + "\" is not a user above");
    if (!valid_colour(f[3])) return line_error(line_number, "colour must be #RRGGBB");
    for (const SeedCalendar& c : seed.calendars)
      if (c.key == f[0]) return line_error(line_number, "calendar \"" + f[0] + "\" twice");
    // Works in both directions: a calendar of the first user must have the role "owner", and a
    // calendar of anyone else must not.
    if ((f[4] == "owner") != (f[1] == seed.users.front().key))
      return line_error(line_number, "only the demo account's own calendars have the role \"owner\"");
    seed.calendars.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
  } else if (kind == "event" || kind == "series") {
    const bool series = kind == "series";
    // The options are one optional field at the end, so an event has 4 or 5 fields and a series 5
    // or 6.
    const std::size_t fixed = series ? 5 : 4;
    if (f.size() < fixed || f.size() > fixed + 1)
      return line_error(line_number, series ? "series needs calendar | day | time | title | repeat [| options]"
                                            : "event needs calendar | day | time | title [| options]");
    SeedEvent event;
    event.line = line_number;
    event.calendar = f[0];
    if (std::none_of(seed.calendars.begin(), seed.calendars.end(),
                     [&](const SeedCalendar& c) { return c.key == f[0]; }))
      return line_error(line_number, "calendar \"" + f[0] + "\" is not a calendar above");
    auto day = parse_day(f[1]);
    if (!day) return line_error(line_number, "day must be d+N, d-N or w+N");
    event.day = *day;
    auto time = parse_time(f[2]);
    if (!time) return line_error(line_number, "time must be HH:MM-HH:MM[+N], \"all day\" or \"all day xN\"");
    event.time = *time;
    if (f[3].empty()) return line_error(line_number, "an event needs a title");
    event.title = f[3];
    if (series) {
      // Exactly one space is expected: two spaces give an empty middle part, three parts in all,
      // and the record is refused.
      const std::vector<std::string> repeat = split(f[4], ' ');
      auto count = repeat.size() == 2 && repeat[1].size() > 1 && repeat[1][0] == 'x'
                       ? integer(std::string_view(repeat[1]).substr(1))
                       : std::nullopt;
      if (!count || *count < 2 || *count > 366 || (repeat[0] != "daily" && repeat[0] != "weekly"))
        return line_error(line_number, "repeat must be \"daily xN\" or \"weekly xN\" (N from 2)");
      // Set before parse_options below, which reads both repeat and count.
      event.repeat = repeat[0] == "daily" ? SeedEvent::Repeat::Daily : SeedEvent::Repeat::Weekly;
      event.count = *count;
    }
    if (f.size() > fixed) {
      if (daxo::Status st = parse_options(event, f[fixed], line_number); !st.ok()) return st;
    }
    seed.events.push_back(std::move(event));
  } else {
    return line_error(line_number, "unknown record \"" + kind + "\"");
  }
  return daxo::ok_status();
}

daxo::Result<Seed> parse_seed(std::string_view text) {
  Seed seed;
  std::size_t line_number = 0;
  std::size_t at = 0;
  // The "<=" lets an empty text or a text ending in a newline yield one last empty line, which
  // add_seed_record ignores. The loop ends when at is set past the end after a line without a
  // newline.
  while (at <= text.size()) {
    const std::size_t end = text.find('\n', at);
    std::string_view raw = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? text.size() + 1 : end + 1;
    // The number counts every line, blank ones and comments included, so it matches what an editor
    // shows.
    if (daxo::Status st = add_seed_record(seed, raw, ++line_number); !st.ok()) return st.error();
  }
  // Expander::run takes the first user as the demo account and needs one to be there.
  if (seed.users.empty()) return daxo::make_error_owned("the seed has no user");
  return seed;
}

namespace {

// State of one expansion. It refers to the seed without copying it, so the seed must outlive it.
// next_event numbers the event rows in the order they are added, each occurrence of a series
// included.
struct Expander {
  const Seed& seed;
  std::int64_t today;
  const qt::TimeZone* zone;
  SeededData out;
  std::size_t next_event = 0;

  // The id follows from the calendar's place in the seed, the same index run uses for its row, so
  // the two agree.
  std::string calendar_id(const std::string& key) const {
    for (std::size_t i = 0; i < seed.calendars.size(); ++i)
      if (seed.calendars[i].key == key) return seed_calendar_id(i);
    return {};
  }

  std::int64_t day_of(const SeedDay& day) const {
    if (!day.of_week) return today + day.offset;
    // weekday_of: 0 = Monday (ISO order), see civil.hpp.
    return today - static_cast<std::int64_t>(qt::weekday_of(today)) + day.offset;
  }

  // Turns a local day and minute into UTC milliseconds. Where a clock change skips from 02:00 to
  // 03:00, a seeded 02:30 becomes 03:30.
  daxo::Result<std::int64_t> instant(const qt::TimeZone* in, std::int64_t day, std::int32_t minute,
                                     std::size_t line) const {
    qt::LocalDateTime local{day, minute * 60, 0};
    if (auto ms = qt::utc_from_local(in, local)) return *ms;
    // A time the zone skips (a clock change): the same time an hour later.
    local.second_of_day += 3600;
    // The second try stays within the day: a time that would run past midnight ends in the error
    // below.
    if (local.second_of_day < 86400) {
      if (auto ms = qt::utc_from_local(in, local)) return *ms;
    }
    return line_error(line, "the time does not exist on " + qt::format_date_text(day));
  }

  // "%Y%m%dT%H%M%SZ" of an instant, a rule's UNTIL.
  static std::string utc_basic_text(std::int64_t utc_ms) {
    // Plain division rounds toward zero, so negative values are rounded down by hand, here and for
    // the day. With -1 ms, seconds is -1, day is -1 and rest is 86399: the last second of the day
    // before the epoch, not a negative time of day.
    const std::int64_t seconds = utc_ms >= 0 ? utc_ms / 1000 : -((-utc_ms + 999) / 1000);
    const std::int64_t day = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    const std::int64_t rest = seconds - day * 86400;
    // day counts from the Unix epoch, while civil_from_days has an origin of its own; the constant
    // shifts between them.
    const std::optional<qt::CivilDate> date = qt::civil_from_days(day + qt::kUnixEpochDay);
    if (!date) return {};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04lld%02u%02uT%02lld%02lld%02lldZ", static_cast<long long>(date->year),
                  date->month, date->day, static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return buffer;
  }

  static std::string local_text(std::int64_t day, std::int32_t minute) {
    return qt::format_local_datetime_text(qt::LocalDateTime{day, minute * 60, 0});
  }
  // The start the series' plan gives an occurrence; an all-day one counts from midnight.
  static std::string scheduled(std::int64_t day, const SeedTime& time) {
    return local_text(day, time.all_day ? 0 : time.start_minute);
  }

  // Appends one event row, with its reminders, for the given day and time. These are passed apart
  // from the event because an occurrence differs from its series in both. id_out may be null;
  // otherwise it receives the new row's id.
  daxo::Status add(const SeedEvent& event, std::int64_t day, const SeedTime& time, const std::string& kind,
                   const std::string& series_id, std::string* id_out) {
    const qt::TimeZone* in = zone;
    if (!event.zone.empty()) {
      in = qt::find_time_zone(event.zone);
      // run looks the same zone up again without a check of its own, which holds because every
      // series passes through here first.
      if (!in) return line_error(event.line, "time zone \"" + event.zone + "\" is not installed");
    }
    Row row(36);
    row[kEventId] = seed_event_id(next_event++);
    row[kEventCalendar] = calendar_id(event.calendar);
    row[kEventKind] = kind;
    row[kEventTitle] = event.title;
    row[kEventAvailability] = "opaque";
    row[kEventVersion] = "1";
    row[kEventSeries] = series_id;
    if (time.all_day) {
      auto start = qt::local_midnight_in_zone(day, in);
      // The end is exclusive: a one-day event ends at the next midnight. Both midnights are looked
      // up in the zone, so a day with a clock change gets its real length, not a fixed 24 hours.
      auto end = qt::local_midnight_in_zone(day + time.days, in);
      if (!start || !end) return line_error(event.line, "the day does not exist in the zone");
      row[kEventStart] = std::to_string(*start);
      row[kEventEnd] = std::to_string(*end);
      row[kEventAllDay] = "1";
      row[kEventLocalStart] = local_text(day, 0);
      row[kEventLocalEnd] = local_text(day + time.days, 0);
    } else {
      auto start = instant(in, day, time.start_minute, event.line);
      if (!start.ok()) return start.error();
      // Start and end are converted separately, so each gets the offset in force at its own
      // moment.
      auto end = instant(in, day + time.end_day_offset, time.end_minute, event.line);
      if (!end.ok()) return end.error();
      row[kEventStart] = std::to_string(*start);
      row[kEventEnd] = std::to_string(*end);
      row[kEventAllDay] = "0";
      row[kEventLocalStart] = local_text(day, time.start_minute);
      row[kEventLocalEnd] = local_text(day + time.end_day_offset, time.end_minute);
    }
    if (!event.reminder_minutes.empty()) {
      std::vector<Row>& definitions = out.reminders[row[kEventId]];
      for (std::int64_t minutes : event.reminder_minutes) {
        Row d(12);
        d[0] = row[kEventId].substr(0, 24) + "de" + std::to_string(definitions.size() + 1);
        // Minutes become milliseconds: 15 gives 900000.
        d[1] = std::to_string(minutes * 60000);
        d[2] = "personal";
        d[3] = "notification";
        d[7] = "normal";
        definitions.push_back(std::move(d));
      }
    }
    // Must come before the row is moved into out.events, which leaves it without its fields.
    if (id_out) *id_out = row[kEventId];
    out.events.push_back(std::move(row));
    return daxo::ok_status();
  }

  daxo::Status run() {
    const std::string& demo = seed.users.front().key;
    for (std::size_t i = 0; i < seed.calendars.size(); ++i) {
      const SeedCalendar& c = seed.calendars[i];
      const SeedUser* owner = nullptr;
      for (const SeedUser& u : seed.users)
        if (u.key == c.owner) owner = &u;
      Row row(23);
      row[0] = seed_calendar_id(i);
      row[3] = "user";
      row[4] = owner->uuid;
      row[5] = c.name;
      row[6] = c.description;
      row[7] = c.colour;
      row[8] = i == 0 ? "1" : "0";
      row[15] = c.role;
      // The demo account's own calendars get no such text, a "reader" role is spelled out, and any
      // other role is passed on as it stands.
      row[16] = c.owner == demo ? "" : c.role == "reader" ? "read only" : c.role;
      row[18] = "1";
      row[19] = "1";
      row[20] = c.owner == demo ? "1" : "0";
      row[21] = "0";
      row[22] = owner->first_name + " " + owner->last_name;
      (c.owner == demo ? out.calendars : out.shared_calendars).push_back(std::move(row));
    }
    for (const SeedEvent& event : seed.events) {
      const std::int64_t first = day_of(event.day);
      if (event.repeat == SeedEvent::Repeat::None) {
        if (daxo::Status st = add(event, first, event.time, "", "", nullptr); !st.ok()) return st;
        continue;
      }
      std::string series_id;
      if (daxo::Status st = add(event, first, event.time, "recurrence_master", "", &series_id); !st.ok()) return st;
      // Days between two occurrences, as day numbers; the local clock time stays the same across a
      // clock change.
      const std::int64_t step = event.repeat == SeedEvent::Repeat::Daily ? 1 : 7;
      // The series row also stands for its first occurrence: it carries the
      // series' zone, first scheduled start and its rule, as the service
      // stores a series: weekly or daily until the start of its last
      // occurrence (in UTC), so the editor shows and keeps it.
      {
        // The reference is limited to this block, because the occurrences added further down can
        // make out.events reallocate.
        Row& master = out.events.back();
        master[kEventZone] = event.zone.empty() ? std::string(qt::time_zone_name(zone)) : event.zone;
        master[kEventScheduled] = scheduled(first, event.time);
      }
      // The last start is count - 1 steps after the first: a weekly series of 4 ends 3 * 7 = 21
      // days later. A zone of the event's own takes precedence, as it does in add.
      auto last = instant(event.zone.empty() ? zone : qt::find_time_zone(event.zone),
                          first + (event.count - 1) * step, event.time.all_day ? 0 : event.time.start_minute,
                          event.line);
      if (!last.ok()) return last.error();
      out.events.back()[kEventRule] =
          std::string(event.repeat == SeedEvent::Repeat::Daily ? "FREQ=DAILY" : "FREQ=WEEKLY") +
          ";INTERVAL=1;UNTIL=" + utc_basic_text(*last);
      // Its other occurrences are stored rows too (the service keeps them
      // until the series changes); a moved one is an exception with its own
      // times, a cancelled one a cancelled exception (listed no more).
      for (std::int64_t k = 1; k < event.count; ++k) {
        const bool is_cancelled =
            std::find(event.cancelled.begin(), event.cancelled.end(), k) != event.cancelled.end();
        // A moved occurrence stays on its planned day and takes only its times from the map. One
        // that is both moved and cancelled keeps the moved times and gets the cancelled status
        // below.
        auto moved = event.moved.find(k);
        const bool is_moved = moved != event.moved.end();
        if (daxo::Status st = add(event, first + k * step, is_moved ? moved->second : event.time,
                                  is_moved || is_cancelled ? "recurrence_exception" : "recurrence_clone", series_id,
                                  nullptr);
            !st.ok())
          return st;
        // An occurrence's identity inside the series: where the series
        // schedules it, moved or not.
        Row& occurrence = out.events.back();
        // Uses event.time, not the moved time, so a client can match the exception to the slot it
        // replaces.
        occurrence[kEventScheduled] = scheduled(first + k * step, event.time);
        if (is_cancelled) {
          occurrence[kEventStatus] = "cancelled";
          // add has already stored the reminders for this row, so they are taken out again.
          out.reminders.erase(occurrence[kEventId]);
        }
      }
    }
    return daxo::ok_status();
  }
};

}  // namespace

daxo::Result<SeededData> expand_seed(const Seed& seed, std::int64_t today, const qt::TimeZone* zone) {
  Expander expander{seed, today, zone, {}};
  if (daxo::Status st = expander.run(); !st.ok()) return st.error();
  // out is a member, which a return statement does not move by itself; without the move all rows
  // would be copied.
  return std::move(expander.out);
}

}  // namespace daxo::standin::demo
