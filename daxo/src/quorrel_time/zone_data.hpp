// The loaded form of a zone: its transition table and its rule string for
// the time after the table. Internal to the module, its tests and benchmarks.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorrel_time/time_zone.hpp"

namespace daxo::quorrel_time::detail {

// A POSIX TZ rule string as zone files end with it ("EST5EDT,M3.2.0,M11.1.0"),
// with the extensions of version 3 files (transition hours -167..167).
struct PosixRule {
  struct Date {
    enum class Kind { Julian1, Julian0, MonthWeekDay } kind = Kind::Julian0;
    int month = 0;                  // M form: 1..12
    int week = 0;                   // M form: 1..5 (5 = last)
    int weekday = 0;                // M form: 0 = Sunday
    int day = 0;                    // J form 1..365, plain form 0..365
    std::int32_t time_secs = 7200;  // local time of the change, -167h..167h
  };
  std::string std_name;
  std::string dst_name;
  std::int32_t std_offset = 0;  // seconds east of UTC
  std::int32_t dst_offset = 0;
  bool has_dst = false;
  Date start;  // standard -> daylight saving, in standard time
  Date end;    // daylight saving -> standard, in daylight-saving time
};

// None when the text is not a valid rule or an offset exceeds the bound.
std::optional<PosixRule> parse_posix_rule(std::string_view text);

// The rule's changes that fall in one UTC year, and the state at its start.
struct FooterYear {
  std::int64_t year_start = 0;  // UTC seconds of 1 January 00:00
  bool dst_at_start = false;
  std::uint8_t count = 0;
  // The first `count` entries hold the changes, in order.
  std::int64_t times[8] = {};
  bool to_dst[8] = {};
};
FooterYear footer_year(const PosixRule& rule, std::int64_t year);
ZoneOffset rule_offset(const PosixRule& rule, bool dst);
// The rule's offset at an instant (seconds), computed without a cache.
ZoneOffset rule_offset_at(const PosixRule& rule, std::int64_t utc_secs);

}  // namespace daxo::quorrel_time::detail

namespace daxo::quorrel_time {

// -2^59 seconds: zone files hold no earlier transition.
inline constexpr std::int64_t kEarliestZoneFileSecs = -(std::int64_t{1} << 59);

class TimeZone {
 public:
  // Reads a TZif file's bytes. None (with the reason in `error`) when
  // malformed.
  static std::unique_ptr<TimeZone> from_tzif(std::string name, std::uint16_t index, std::string_view bytes,
                                             std::string& error);
  ~TimeZone();
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

  std::string_view name() const { return name_; }
  std::uint16_t index() const { return index_; }
  // One binary search over the transitions, or one cached rule year.
  ZoneOffset offset_at_secs(std::int64_t utc_secs) const {
    if (times_.empty() || utc_secs >= times_.back()) return after_table(utc_secs);
    const std::size_t after = transitions_up_to(utc_secs);
    if (after == 0) return before_table_;  // before the first transition
    return offset_of_[after - 1];
  }
  // The first change strictly after `utc_secs`: its instant (seconds) and the
  // offset from then on. A change may keep the offset (a new abbreviation).
  std::optional<std::pair<std::int64_t, ZoneOffset>> next_transition(std::int64_t utc_secs) const;
  std::span<const std::int64_t> transition_times() const { return times_; }
  const std::optional<detail::PosixRule>& footer() const { return footer_; }

 private:
  TimeZone() = default;
  // The number of transitions at or before `utc_secs`: one binary search,
  // without branches on the comparisons (lookups land at random places in
  // the table, so a branching search mispredicts about half its steps).
  std::size_t transitions_up_to(std::int64_t utc_secs) const {
    std::size_t len = times_.size();
    if (len == 0) return 0;
    const std::int64_t* base = times_.data();
    while (len > 1) {
      const std::size_t half = len / 2;
      base += base[half] <= utc_secs ? half : 0;
      len -= half;
    }
    return static_cast<std::size_t>(base - times_.data()) + (*base <= utc_secs ? 1 : 0);
  }
  const detail::FooterYear& fill_footer_slot(std::size_t slot) const;
  // At or after the last transition: the rule, else the last type.
  ZoneOffset after_table(std::int64_t utc_secs) const;
  ZoneOffset footer_offset_at(std::int64_t utc_secs) const;
  // The footer year from the cache when in its span, else computed into `scratch`.
  const detail::FooterYear& footer_year_of(std::int64_t year, detail::FooterYear& scratch) const;

  std::string name_;
  std::uint16_t index_ = kNoTimeZoneIndex;
  std::vector<std::int64_t> times_;
  std::vector<ZoneOffset> offset_of_;  // the offset from each transition on
  std::vector<ZoneOffset> types_;
  // Before the first transition: type 0, or the type set by the last
  // transition folded away for lying before the supported dates.
  ZoneOffset before_table_;
  std::string abbreviations_;
  std::optional<detail::PosixRule> footer_;
  ZoneOffset footer_std_, footer_dst_;
  // Years [footer_base_year_, +kFooterCacheYears) of a daylight-saving
  // footer, each computed on first use and published atomically; their
  // UTC starts (one more than the years) find a year without calendar math.
  static constexpr std::int64_t kFooterCacheYears = 400;
  std::int64_t footer_base_year_ = 0;
  std::vector<std::int64_t> footer_year_starts_;
  std::unique_ptr<std::atomic<const detail::FooterYear*>[]> footer_cache_;
};

}  // namespace daxo::quorrel_time
