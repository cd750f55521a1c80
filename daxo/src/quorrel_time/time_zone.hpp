// Time zones from the system's zone files (TZif), read by our own code, with
// each zone's rule string applied after its last stored transition, so dates
// after 2037 keep their daylight-saving changes.
//
// A zone is a `const TimeZone*`, stable for the process; null means none,
// which is UTC everywhere. Zones come only from names listed in the zone
// folder's `tzdata.zi`; no other text ever names a file.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorrel_time/civil.hpp"

namespace daxo::quorrel_time {

class TimeZone;

inline constexpr std::uint16_t kNoTimeZoneIndex = 0xFFFF;
// Every offset a loaded zone reports lies within this bound; a zone file
// with a larger one is refused.
inline constexpr std::int32_t kMaxZoneOffsetSecs = 86399;

// The offset of a zone at an instant: the total (standard plus daylight
// saving) in seconds east of UTC, whether daylight saving is in force, and
// the abbreviation ("CEST", "+0530"). The abbreviation lives as long as the
// zone. Sixteen bytes, so it travels in registers.
struct ZoneOffset {
  std::int32_t offset_secs = 0;
  bool dst = false;
  std::uint8_t abbreviation_size = 3;
  const char* abbreviation_data = "UTC";

  static ZoneOffset make(std::int32_t offset_secs, bool dst, std::string_view abbreviation) {
    const std::size_t size = abbreviation.size() < 255 ? abbreviation.size() : 255;
    return ZoneOffset{offset_secs, dst, static_cast<std::uint8_t>(size), abbreviation.data()};
  }
  std::string_view abbreviation() const { return {abbreviation_data, abbreviation_size}; }
};

// The zones of one zone folder: its name list and the zones loaded so far.
// Each listed zone is read once, on first use, and kept until the database
// goes; an unreadable or malformed file makes that name unknown (logged once).
class ZoneDatabase {
 public:
  explicit ZoneDatabase(std::string folder);
  ~ZoneDatabase();
  ZoneDatabase(const ZoneDatabase&) = delete;
  ZoneDatabase& operator=(const ZoneDatabase&) = delete;

  const std::string& folder() const { return folder_; }
  // The "Z" zones and "L" links of `tzdata.zi`, byte-sorted, no duplicates.
  const std::vector<std::string>& names() const { return names_; }
  // The zone of a listed name, matched exactly; null when unlisted or unreadable.
  const TimeZone* find(std::string_view name) const;
  // The zone at a position of `names()`; null when out of range or unreadable.
  const TimeZone* at(std::size_t index) const;

 private:
  struct Slot {
    std::atomic<const TimeZone*> zone{nullptr};
    std::atomic<bool> failed{false};
  };
  const TimeZone* load(std::size_t index) const;

  std::string folder_;
  std::vector<std::string> names_;
  std::unique_ptr<Slot[]> slots_;
  mutable std::mutex insert_mutex_;  // held only to publish a loaded zone
};

// The zone folder: `TZDIR` when set and not empty, else /usr/share/zoneinfo.
std::string default_zone_folder();
// The process's database over the default zone folder (made on first use).
const ZoneDatabase& system_zone_database();

// Over the process's database.
const std::vector<std::string>& time_zone_names();
const TimeZone* find_time_zone(std::string_view name);
// The zone's own name (a link keeps its name); "UTC" for none.
std::string_view time_zone_name(const TimeZone* zone);
// Position in its database's name list; kNoTimeZoneIndex for none. The
// position can change with the installed zone data: store names, not indices.
std::uint16_t time_zone_index(const TimeZone* zone);
const TimeZone* time_zone_at(std::uint16_t index);

ZoneOffset zone_offset_at(const TimeZone* zone, std::int64_t utc_ms);
// The wall-clock date-time at an instant; none when the instant's UTC date
// or the local date is outside the supported dates.
std::optional<LocalDateTime> local_from_utc(const TimeZone* zone, std::int64_t utc_ms);
// The local date (day number) at an instant, none outside the supported dates.
std::optional<std::int64_t> local_date_of_utc_ms(const TimeZone* zone, std::int64_t utc_ms);

// The instants at which a wall-clock time occurs: none in a gap, one, or two
// in a fold (earlier first).
struct LocalResolution {
  std::uint8_t count = 0;
  std::array<std::int64_t, 2> instants{};
  bool empty() const { return count == 0; }
  std::optional<std::int64_t> earlier() const {
    return count ? std::optional<std::int64_t>(instants[0]) : std::nullopt;
  }
  friend bool operator==(const LocalResolution&, const LocalResolution&) = default;
};
// Instants outside the supported dates make the result empty, as does an
// invalid local date-time.
LocalResolution resolve_local(const TimeZone* zone, const LocalDateTime& local);
// `hour`:00:00 of the date (hour 0..23).
LocalResolution local_datetime_resolve(const TimeZone* zone, std::int64_t year, unsigned month, unsigned day,
                                       unsigned hour);
// The earlier instant in a fold; none in a gap.
std::optional<std::int64_t> utc_from_local(const TimeZone* zone, const LocalDateTime& local);
// The first instant whose local date is `day`: 00:00 (the earlier one when it
// occurs twice), or the end of a gap that swallows midnight; none for a date
// the zone skipped entirely.
std::optional<std::int64_t> local_midnight_in_zone(std::int64_t day, const TimeZone* zone);

// The local date at `utc_ms`, or at the system clock's now. Stops the program
// when the date is outside the supported dates (the clock never gets there).
std::int64_t today_in_zone(const TimeZone* zone, std::int64_t utc_ms);
std::int64_t today_in_zone(const TimeZone* zone);
std::int64_t system_now_ms();

// Where the machine's zone is read from.
struct LocalZoneSource {
  std::optional<std::string> tz;  // the value of TZ, none when unset
  std::string localtime_path = "/etc/localtime";
  std::string timezone_path = "/etc/timezone";
};
// The machine's zone, read at each call: TZ when set ("" is UTC, a leading
// ":" is dropped, a path below the zone folder names the zone after it),
// else the target of /etc/localtime, else /etc/timezone. Null when it cannot
// be told, or when TZ holds anything but a listed name (logged once).
const TimeZone* local_time_zone();
const TimeZone* local_time_zone(const ZoneDatabase& database, const LocalZoneSource& source);

}  // namespace daxo::quorrel_time
