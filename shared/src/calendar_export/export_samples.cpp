/*
 * Builds calendars and events for an export, either from a seeded number generator or from JSON
 * text. Both builders end in the same shape: a calendar list plus events sorted by start, with
 * timed and all-day events made by the same two helpers. Timed events go from local time to UTC,
 * get their length added there, and come back to local time, so their instants and wall-clock
 * fields agree. The generator shares one random state across the whole run, so adding or removing
 * a draw changes the events that follow it for the same seed.
 */
#include "calendar_export/export_samples.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>

#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::calendar_export {

namespace qt = daxo::quorrel_time;

namespace {

// The shift keeps the upper 31 bits of the state, since the low bits of such a generator repeat in
// short cycles. `below` yields 0 to n - 1, and for n = 0 returns 0 without advancing the state.
struct Lcg {
  std::uint64_t state;
  std::uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33);
  }
  std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : next() % n; }
};

// The first four entries must stay the Latin ones: without mixed scripts the pick is limited to
// indexes 0 to 3.
constexpr std::array<std::string_view, 16> kTitles{
    "Team stand-up", "Design review", "Dentist", "Family dinner",
    "اجتماع الفريق", "ישיבת צוות", "टीम मीटिंग", "দলের সভা",
    "ਟੀਮ ਮੀਟਿੰਗ", "ટીમ મીટિંગ", "チーム会議", "팀 회의",
    "团队会议", "團隊會議", "Планёрка", "Σύσκεψη ομάδας"};
constexpr std::array<std::string_view, 6> kEmoji{"🎉", "🎂", "👨‍👩‍👧", "🏃‍♀️", "☕", "🇩🇪"};
constexpr std::array<std::string_view, 12> kColours{"#4a90d9", "#e67e22", "#27ae60", "#8e44ad", "#c0392b", "#16a085",
                                                    "#f1c40f", "#2c3e50", "#d35400", "#7f8c8d", "#1abc9c", "#ac725e"};

// The length is elapsed time, added in UTC, so across a clock change the local end can differ from
// start plus minutes. A local time without a UTC value is read as if it were UTC.
ExportEvent timed_event(const qt::TimeZone* zone, ExportDay day, int start_minute, int minutes) {
  ExportEvent e;
  const qt::LocalDateTime local{day, start_minute * 60, 0};
  e.start_ms = qt::utc_from_local(zone, local).value_or(qt::local_ms_of(local));
  e.end_ms = e.start_ms + static_cast<std::int64_t>(minutes) * 60'000;
  const auto start = qt::local_from_utc(zone, e.start_ms).value_or(local);
  const auto end = qt::local_from_utc(zone, e.end_ms).value_or(local);
  e.start = {start.day, start.second_of_day, start.millisecond * 1'000'000};
  e.end = {end.day, end.second_of_day, end.millisecond * 1'000'000};
  return e;
}

// The end is exclusive: an event on day 100 alone runs from day 100 to day 101, both at 00:00. The
// UTC fields stay 0.
ExportEvent all_day_event(ExportDay first, ExportDay end_exclusive) {
  ExportEvent e;
  e.dates_only = true;
  e.all_day = true;
  e.start = {first, 0, 0};
  e.end = {end_exclusive, 0, 0};
  return e;
}

// Ids break ties and compare as text, so "event-10" comes before "event-2".
void sort_by_start(std::vector<ExportEvent>& events) {
  std::stable_sort(events.begin(), events.end(), [](const ExportEvent& a, const ExportEvent& b) {
    if (a.start.day != b.start.day) return a.start.day < b.start.day;
    if (a.start.second_of_day != b.start.second_of_day) return a.start.second_of_day < b.start.second_of_day;
    return a.id < b.id;
  });
}

}  // namespace

SampleExport make_sample_export(const SampleEventsSpec& spec) {
  SampleExport out;
  const qt::TimeZone* zone = qt::find_time_zone(spec.time_zone);
  // At least one calendar is made even when none is asked for, because each event below picks its
  // calendar by index.
  for (std::size_t c = 0; c < std::max<std::size_t>(spec.calendars, 1); ++c)
    out.calendars.push_back({"cal-" + std::to_string(c), "Calendar " + std::to_string(c + 1),
                             std::string(kColours[c % kColours.size()])});
  Lcg rng{spec.seed * 2654435761ull + 1};
  // Both ends count, so days 10 to 12 give 3. A reversed range becomes 1, which puts every start
  // on the first day.
  const auto days = static_cast<std::uint32_t>(std::max<std::int64_t>(spec.last_day - spec.first_day + 1, 1));
  for (std::size_t i = 0; i < spec.events; ++i) {
    const ExportDay day = spec.first_day + rng.below(days);
    ExportEvent e;
    const std::uint32_t kind = rng.below(10);
    if (kind < 2) {  // a fifth spans several days
      if (rng.below(2) == 0) {
        // The exclusive end lies 2 to 5 days after the start, so the event covers 2 to 5 dates and
        // may run past the last day of the range.
        e = all_day_event(day, day + 2 + rng.below(4));
      } else {
        // Starts between 08:00 and 17:59 and lasts 36 to 107 hours, so it always crosses midnight.
        e = timed_event(zone, day, 8 * 60 + static_cast<int>(rng.below(10 * 60)), (36 + rng.below(72)) * 60);
      }
    } else if (kind == 2) {
      e = all_day_event(day, day + 1);
    } else {
      // Starts on a quarter hour from 07:00 to 19:45 and lasts 30 to 135 minutes.
      e = timed_event(zone, day, 7 * 60 + static_cast<int>(rng.below(13 * 4)) * 15, 30 + 15 * rng.below(8));
    }
    e.id = "event-" + std::to_string(i);
    e.calendar_id = out.calendars[rng.below(static_cast<std::uint32_t>(out.calendars.size()))].id;
    const std::size_t pick = spec.mixed_scripts ? rng.below(kTitles.size()) : rng.below(4);
    e.title = std::string(kTitles[pick]);
    // Events 3, 10, 17 and so on get a title long enough to exercise wrapping or cutting.
    if (i % 7 == 3) e.title += " — quarterly planning with the extended group and guests";
    if (i < spec.with_emoji) e.title += " " + std::string(kEmoji[i % kEmoji.size()]);
    if (i % 3 == 0) e.location = "Room " + std::to_string(1 + rng.below(40)) + ", Main building";
    out.events.push_back(std::move(e));
  }
  sort_by_start(out.events);
  return out;
}

namespace {

// The date of "YYYY-MM-DD…" (a date, or the date of a date-time).
std::optional<ExportDay> read_date(std::string_view text) {
  if (text.size() < 10) return std::nullopt;
  return qt::parse_date_text(text.substr(0, 10));
}

// Reads exactly the first 16 characters, so seconds or an offset after them are ignored.
// "2026-03-05T09:30" gives 34200 seconds into the day.
std::optional<qt::LocalDateTime> read_local(std::string_view text) {
  auto day = read_date(text);
  unsigned h = 0, min = 0;
  if (!day || text.size() < 16 || text[10] != 'T' ||
      std::sscanf(std::string(text.substr(11, 5)).c_str(), "%u:%u", &h, &min) != 2 || h > 23 || min > 59)
    return std::nullopt;
  return qt::LocalDateTime{*day, static_cast<std::int32_t>(h * 3600 + min * 60), 0};
}

}  // namespace

daxo::Result<SampleExport> read_export_json(std::string_view text, std::string_view time_zone) {
  const qt::TimeZone* zone = qt::find_time_zone(time_zone);
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return daxo::make_error_static("the events file is not a JSON object");
  SampleExport out;
  // A missing key and a value that is not a string both read as empty text, which the date readers
  // then reject.
  auto text_of = [](const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (auto it = doc.find("calendars"); it != doc.end() && it->is_array())
    for (const auto& c : *it) {
      if (!c.is_object()) return daxo::make_error_static("a calendar is not an object");
      out.calendars.push_back({text_of(c, "id"), text_of(c, "name"), text_of(c, "colour")});
    }
  auto events = doc.find("events");
  if (events == doc.end() || !events->is_array()) return daxo::make_error_static("the events file has no \"events\" list");
  std::size_t index = 0;
  for (const auto& e : *events) {
    // Counted before use, so messages and substitute ids start at 1.
    ++index;
    const std::string where = "event " + std::to_string(index) + ": ";
    if (!e.is_object()) return daxo::make_error_owned(where + "not an object");
    const bool all_day = e.value("all_day", false);
    ExportEvent event;
    if (all_day) {
      auto first = read_date(text_of(e, "start"));
      auto end = read_date(text_of(e, "end"));
      if (!first || !end) return daxo::make_error_owned(where + "all-day events need dates (YYYY-MM-DD)");
      event = all_day_event(*first, *end);
    } else {
      auto start = read_local(text_of(e, "start"));
      auto end = read_local(text_of(e, "end"));
      if (!start || !end) return daxo::make_error_owned(where + "times are YYYY-MM-DDTHH:MM");
      // Both ends go through UTC to get the elapsed length. In Berlin, 01:00 to 04:00 on the night
      // clocks go forward is 120 minutes, and adding those in UTC lands on 04:00 again.
      const std::int64_t a = qt::utc_from_local(zone, *start).value_or(qt::local_ms_of(*start));
      const std::int64_t b = qt::utc_from_local(zone, *end).value_or(qt::local_ms_of(*end));
      event = timed_event(zone, start->day, start->second_of_day / 60, static_cast<int>((b - a) / 60'000));
    }
    event.id = text_of(e, "id");
    if (event.id.empty()) event.id = std::to_string(index);
    event.calendar_id = text_of(e, "calendar_id");
    event.title = text_of(e, "title");
    event.location = text_of(e, "location");
    out.events.push_back(std::move(event));
  }
  // Without listed calendars, one is made per distinct calendar id, named after it. This runs
  // before sorting, so colours follow the order in the input and repeat after the twelfth.
  if (out.calendars.empty()) {
    std::vector<std::string> ids;
    for (const auto& e : out.events)
      if (std::find(ids.begin(), ids.end(), e.calendar_id) == ids.end()) ids.push_back(e.calendar_id);
    for (std::size_t i = 0; i < ids.size(); ++i)
      out.calendars.push_back({ids[i], ids[i], std::string(kColours[i % kColours.size()])});
  }
  sort_by_start(out.events);
  return out;
}

}  // namespace daxo_app_shared::calendar_export
