// The zone database (name list, loading, cache) and the zone operations.
#include "quorrel_time/time_zone.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include "quorrel_base/abort.hpp"
#include "quorrel_base/env.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/wall_clock.hpp"
#include "quorrel_time/civil_math.hpp"
#include "quorrel_time/log_once.hpp"
#include "quorrel_time/zone_data.hpp"

namespace daxo::quorrel_time {
namespace {

// Stands for a stretch that nothing ends. Callers test for it before turning seconds into
// milliseconds, since INT64_MAX * 1000 would overflow.
constexpr std::int64_t kNoEnd = INT64_MAX;

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

// The "Z" zone names and "L" link names of tzdata.zi.
std::vector<std::string> read_name_list(const std::string& folder) {
  std::vector<std::string> names;
  auto text = read_file(folder + "/tzdata.zi");
  if (!text) {
    detail::log_once("names:" + folder, "zone name list unreadable: " + folder + "/tzdata.zi");
    return names;
  }
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string kind, first, second;
    // A zone line carries its name in the second field, a link line its target there and its own
    // name in the third: "L Test/Good Test/Alias" lists Test/Alias. Other lines, comments among
    // them, add nothing.
    fields >> kind >> first >> second;
    if (kind == "Z" && !first.empty()) names.push_back(first);
    if (kind == "L" && !second.empty()) names.push_back(second);
  }
  // find() does a binary search over this order, and a name's position doubles as its slot and
  // zone index, so the list must not change afterwards.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  // Indices travel as 16 bits and 0xFFFF means no zone, so the highest usable position is 0xFFFE.
  if (names.size() > kNoTimeZoneIndex) names.resize(kNoTimeZoneIndex);
  return names;
}

// Calls `segment(start, end, offset)` for the stretches of constant offset
// that cover [from, to] (seconds), in order, until it returns false. The first
// stretch starts at `from`; the last may end at kNoEnd.
template <class F>
void for_each_segment(const TimeZone* zone, std::int64_t from, std::int64_t to, F&& segment) {
  if (!zone) {
    segment(from, kNoEnd, ZoneOffset{});
    return;
  }
  std::int64_t start = from;
  ZoneOffset offset = zone->offset_at_secs(from);
  // Stretches are half-open: one ends at the second where the next begins, and the transition
  // supplies the offset from there on.
  while (start <= to) {
    auto next = zone->next_transition(start);
    std::int64_t end = next ? next->first : kNoEnd;
    if (!segment(start, end, offset) || !next) return;
    start = next->first;
    offset = next->second;
  }
}

}  // namespace

// The members are initialised in their declared order, which this relies on: the names are read
// from folder_, and the slots are counted from the names.
ZoneDatabase::ZoneDatabase(std::string folder)
    : folder_(std::move(folder)),
      names_(read_name_list(folder_)),
      slots_(std::make_unique<Slot[]>(names_.size())) {}

// The slots own their zones, so handles from this database die with it; slots never filled hold
// null, which delete ignores.
ZoneDatabase::~ZoneDatabase() {
  for (std::size_t i = 0; i < names_.size(); ++i) delete slots_[i].zone.load(std::memory_order_acquire);
}

const TimeZone* ZoneDatabase::find(std::string_view name) const {
  auto it = std::lower_bound(names_.begin(), names_.end(), name);
  if (it == names_.end() || *it != name) return nullptr;
  return at(static_cast<std::size_t>(it - names_.begin()));
}

// Takes no lock once a zone is loaded. The acquire load pairs with the release store in load(), so
// a thread that sees the pointer also sees the finished zone. A recorded failure is final: the
// file is not tried again.
const TimeZone* ZoneDatabase::at(std::size_t index) const {
  if (index >= names_.size()) return nullptr;
  if (const TimeZone* zone = slots_[index].zone.load(std::memory_order_acquire)) return zone;
  if (slots_[index].failed.load(std::memory_order_acquire)) return nullptr;
  return load(index);
}

// Reads and parses without the lock, so threads racing on first use may each build the zone; the
// first to publish wins.
const TimeZone* ZoneDatabase::load(std::size_t index) const {
  const std::string& name = names_[index];
  // Only listed names get here, so the path stays inside the folder.
  std::string error;
  std::unique_ptr<TimeZone> zone;
  if (auto bytes = read_file(folder_ + "/" + name)) {
    zone = TimeZone::from_tzif(name, static_cast<std::uint16_t>(index), *bytes, error);
  } else {
    error = "unreadable";
  }
  Slot& slot = slots_[index];
  if (!zone) {
    // exchange returns the old flag, so of several threads failing together just one logs.
    if (!slot.failed.exchange(true)) {
      DAXO_LOG(Warn, "daxo::quorrel_time",
               "time zone unknown: name=" + name + " folder=" + folder_ + " reason=" + error);
    }
    return nullptr;
  }
  std::lock_guard lock(insert_mutex_);
  // A zone published meanwhile is returned and the copy built here is freed, so callers share one
  // pointer per name.
  if (const TimeZone* existing = slot.zone.load(std::memory_order_acquire)) return existing;
  const TimeZone* published = zone.release();
  slot.zone.store(published, std::memory_order_release);
  return published;
}

std::string default_zone_folder() {
  auto dir = env_text("TZDIR");
  if (dir && !dir->empty()) return *dir;
  return "/usr/share/zoneinfo";
}

const ZoneDatabase& system_zone_database() {
  // Kept for the process: handles to its zones never dangle.
  static const ZoneDatabase* database = new ZoneDatabase(default_zone_folder());
  return *database;
}

const std::vector<std::string>& time_zone_names() { return system_zone_database().names(); }

const TimeZone* find_time_zone(std::string_view name) { return system_zone_database().find(name); }

std::string_view time_zone_name(const TimeZone* zone) {
  return zone ? zone->name() : std::string_view("UTC");
}

std::uint16_t time_zone_index(const TimeZone* zone) { return zone ? zone->index() : kNoTimeZoneIndex; }

// The index counts in the system database's list; one taken from a zone of another ZoneDatabase
// could pick an unrelated zone.
const TimeZone* time_zone_at(std::uint16_t index) {
  if (index == kNoTimeZoneIndex) return nullptr;
  return system_zone_database().at(index);
}

std::optional<LocalDateTime> local_from_utc(const TimeZone* zone, std::int64_t utc_ms) {
  // Checked first because adding the offset to an instant near INT64_MAX would overflow.
  if (!instant_in_range(utc_ms)) return std::nullopt;
  const std::int64_t offset_ms = std::int64_t{zone_offset_at(zone, utc_ms).offset_secs} * 1000;
  return local_datetime_of_ms(utc_ms + offset_ms);
}

std::optional<std::int64_t> local_date_of_utc_ms(const TimeZone* zone, std::int64_t utc_ms) {
  if (!instant_in_range(utc_ms)) return std::nullopt;
  const std::int64_t secs = detail::floor_div(utc_ms, 1000);
  const std::int64_t utc_day = detail::floor_div(secs, kSecondsPerDay);
  const std::int64_t second_of_day = secs - utc_day * kSecondsPerDay;
  const std::int64_t offset = zone ? zone->offset_at_secs(secs).offset_secs : 0;
  // Tokyo, +32400 s, at 23:30 UTC: second_of_day 84600 + 32400 = 117000, which floors to one day
  // on. A negative sum, possible west of UTC, floors to the day before.
  const std::int64_t day =
      utc_day + kUnixEpochDay + detail::floor_div(second_of_day + offset, kSecondsPerDay);
  if (!day_in_range(day)) return std::nullopt;
  return day;
}

LocalResolution resolve_local(const TimeZone* zone, const LocalDateTime& local) {
  LocalResolution out;
  if (!day_in_range(local.day) || local.second_of_day < 0 || local.second_of_day >= kSecondsPerDay ||
      local.millisecond < 0 || local.millisecond > 999) {
    return out;
  }
  const std::int64_t local_ms = local_ms_of(local);
  const std::int64_t local_secs = detail::floor_div(local_ms, 1000);
  // Offsets stay within a day, so every instant lies within a day of the
  // wall-clock time read as UTC.
  for_each_segment(zone, local_secs - kSecondsPerDay, local_secs + kSecondsPerDay,
                   [&](std::int64_t start, std::int64_t end, const ZoneOffset& offset) {
                     // Reads the wall-clock time with this stretch's offset and keeps the instant
                     // only if it lies in the stretch. Berlin, 2024-03-31 02:00: +1 h gives 01:00
                     // UTC, where winter time has just ended, and +2 h gives 00:00 UTC, before
                     // summer time starts, so the gap yields nothing.
                     const std::int64_t t = local_ms - std::int64_t{offset.offset_secs} * 1000;
                     if (t >= start * 1000 && (end == kNoEnd || t < end * 1000)) {
                       if (out.count == 0 || out.instants[out.count - 1] != t) out.instants[out.count++] = t;
                     }
                     return out.count < 2;
                   });
  for (std::uint8_t i = 0; i < out.count; ++i) {
    // One instant outside the range empties the whole result, so a fold is not cut down to a
    // single time.
    if (!instant_in_range(out.instants[i])) return LocalResolution{};
  }
  return out;
}

LocalResolution local_datetime_resolve(const TimeZone* zone, std::int64_t year, unsigned month, unsigned day,
                                       unsigned hour) {
  auto date = days_from_civil(year, month, day);
  if (!date || hour > 23) return LocalResolution{};
  return resolve_local(zone, LocalDateTime{*date, static_cast<std::int32_t>(hour * 3600), 0});
}

std::optional<std::int64_t> utc_from_local(const TimeZone* zone, const LocalDateTime& local) {
  return resolve_local(zone, local).earlier();
}

std::optional<std::int64_t> local_midnight_in_zone(std::int64_t day, const TimeZone* zone) {
  if (!day_in_range(day)) return std::nullopt;
  const std::int64_t midnight_ms = (day - kUnixEpochDay) * kMsPerDay;
  const std::int64_t midnight_secs = midnight_ms / 1000;
  std::optional<std::int64_t> found;
  // The first stretch holding an instant whose wall-clock time falls in the
  // day gives the earliest one: its own start when midnight lies in a gap.
  for_each_segment(zone, midnight_secs - kSecondsPerDay, midnight_secs + 2 * kSecondsPerDay,
                   [&](std::int64_t start, std::int64_t end, const ZoneOffset& offset) {
                     const std::int64_t offset_ms = std::int64_t{offset.offset_secs} * 1000;
                     // The earliest instant in this stretch at or after local midnight. Havana,
                     // 2024-03-10: at -5 h midnight is 05:00 UTC, the excluded end of the stretch;
                     // the next one starts there with -4 h, and its start wins, at 01:00 local. In
                     // Apia the stretch after 2011-12-29 opens on the 31st, fails the next-day
                     // test, and the 30th has no start.
                     const std::int64_t t = std::max(start * 1000, midnight_ms - offset_ms);
                     if ((end == kNoEnd || t < end * 1000) && t + offset_ms < midnight_ms + kMsPerDay) {
                       found = t;
                       return false;
                     }
                     return true;
                   });
  if (found && !instant_in_range(*found)) return std::nullopt;
  return found;
}

std::int64_t today_in_zone(const TimeZone* zone, std::int64_t utc_ms) {
  auto day = local_date_of_utc_ms(zone, utc_ms);
  if (!day) daxo::abort_with("today's date is outside the supported dates");
  return *day;
}

std::int64_t system_now_ms() {
  return daxo::wall_clock_ms();
}

std::int64_t today_in_zone(const TimeZone* zone) { return today_in_zone(zone, system_now_ms()); }

}  // namespace daxo::quorrel_time
