// The TZif reader (version 1 to 4 files) and a loaded zone's lookups.
#include <algorithm>
#include <cstring>

#include "quorrel_time/civil_math.hpp"
#include "quorrel_time/zone_data.hpp"

namespace daxo::quorrel_time {
namespace {

// Turns the bytes of a TZif file into a TimeZone and answers offset and next-change lookups on it.
// from_tzif checks the size of the whole data block against its header counts, walks the block in
// file order, and hands the zone over only once the footer has passed as well. Lookups use the
// table up to its last transition and the footer rule from there on. The rule's years are worked
// out on first use and kept in atomic pointers that threads share without a lock.
struct Counts {
  std::uint32_t isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt;
};

// The casts come before the shifts because a byte of 0x80 or more, shifted by 24 as a signed int,
// would not fit.
std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The halves are joined unsigned and only the result becomes signed, so eight 0xFF bytes give -1.
std::int64_t be64(const unsigned char* p) {
  return static_cast<std::int64_t>((std::uint64_t{be32(p)} << 32) | be32(p + 4));
}

// The 44-byte header at `pos`; none when it is not one.
std::optional<Counts> header(std::string_view bytes, std::size_t pos, char& version) {
  if (bytes.size() < pos + 44 || bytes.compare(pos, 4, "TZif") != 0) return std::nullopt;
  version = bytes[pos + 4];
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + pos + 20);
  return Counts{be32(p), be32(p + 4), be32(p + 8), be32(p + 12), be32(p + 16), be32(p + 20)};
}

// Size of the data block after a header, with `time_size`-byte times; none on
// absurd counts.
std::optional<std::uint64_t> block_size(const Counts& c, std::uint64_t time_size) {
  // Widening to 64 bits keeps the products of 32-bit counts from wrapping. With 8-byte times, 2
  // transitions, 2 types and 8 abbreviation characters take 2*9 + 2*6 + 8 = 38 bytes.
  std::uint64_t size = std::uint64_t{c.timecnt} * (time_size + 1) + std::uint64_t{c.typecnt} * 6 + c.charcnt +
                       std::uint64_t{c.leapcnt} * (time_size + 4) + c.isstdcnt + c.isutcnt;
  return size;
}

}  // namespace

TimeZone::~TimeZone() {
  if (footer_cache_) {
    for (std::int64_t i = 0; i < kFooterCacheYears; ++i)
      delete footer_cache_[i].load(std::memory_order_acquire);
  }
}

std::unique_ptr<TimeZone> TimeZone::from_tzif(std::string name, std::uint16_t index, std::string_view bytes,
                                              std::string& error) {
  char version = 0;
  auto counts = header(bytes, 0, version);
  if (!counts) {
    error = "not a zone file";
    return nullptr;
  }
  std::size_t pos = 44;
  std::uint64_t time_size = 4;
  if (version != '\0') {
    // Version 2 and later: skip the 32-bit block, read the 64-bit one.
    auto v1 = block_size(*counts, 4);
    if (bytes.size() - pos < *v1) {
      error = "truncated";
      return nullptr;
    }
    pos += static_cast<std::size_t>(*v1);
    char version2 = 0;
    counts = header(bytes, pos, version2);
    if (!counts) {
      error = "missing second header";
      return nullptr;
    }
    pos += 44;
    time_size = 8;
  }
  const Counts& c = *counts;
  const std::uint64_t size = *block_size(c, time_size);
  // From here on p can advance without further length checks, and timecnt is bounded by the file's
  // size before it sizes a vector.
  if (bytes.size() - pos < size) {
    error = "truncated";
    return nullptr;
  }
  // Type indexes are single bytes, hence at most 256 types; type 0 must exist as the default
  // before the first transition.
  if (c.typecnt == 0 || c.typecnt > 256 || c.charcnt == 0) {
    error = "no local time types";
    return nullptr;
  }
  if (c.leapcnt != 0) {
    error = "leap-second zones are not supported";
    return nullptr;
  }
  if ((c.isstdcnt != 0 && c.isstdcnt != c.typecnt) || (c.isutcnt != 0 && c.isutcnt != c.typecnt)) {
    error = "bad indicator counts";
    return nullptr;
  }

  std::unique_ptr<TimeZone> zone(new TimeZone());
  zone->name_ = std::move(name);
  zone->index_ = index;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
  // Transitions lie within the supported dates, where the lookups' arithmetic
  // in milliseconds holds. The one exception: transitions from -2^59 on (the
  // earliest time a zone file should hold; older zone compilers write one
  // there) but before the supported dates only set the type in force when
  // they begin, and are folded into it.
  const std::int64_t first_secs = (min_day() - kUnixEpochDay) * kSecondsPerDay;
  const std::int64_t last_secs = (max_day() + 1 - kUnixEpochDay) * kSecondsPerDay - 1;
  std::vector<std::int64_t> times(c.timecnt);
  for (std::uint32_t i = 0; i < c.timecnt; ++i) {
    // A 4-byte time needs the cast to int32_t so that instants before 1970 stay negative when
    // widened.
    times[i] = time_size == 8 ? be64(p) : static_cast<std::int32_t>(be32(p));
    p += time_size;
    if (times[i] < kEarliestZoneFileSecs || times[i] > last_secs) {
      error = "transition outside the supported dates";
      return nullptr;
    }
    // Strict order is what lower_bound below and the binary search in transitions_up_to rely on;
    // equal times are rejected too.
    if (i > 0 && times[i] <= times[i - 1]) {
      error = "transitions out of order";
      return nullptr;
    }
  }
  const std::vector<std::uint8_t> type_of(p, p + c.timecnt);
  p += c.timecnt;
  for (std::uint8_t t : type_of) {
    if (t >= c.typecnt) {
      error = "bad local time type index";
      return nullptr;
    }
  }
  // With times {-2^59, t1, t2} and the later two within the supported dates, folded is 1: the
  // table keeps t1 and t2, and type_of[0] gives the offset before t1.
  const auto folded = static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), first_secs) - times.begin());
  zone->times_.assign(times.begin() + static_cast<std::ptrdiff_t>(folded), times.end());
  struct RawType {
    std::int32_t utoff;
    std::uint8_t dst, abbr;
  };
  std::vector<RawType> raw(c.typecnt);
  for (auto& t : raw) {
    t.utoff = static_cast<std::int32_t>(be32(p));
    t.dst = p[4];
    t.abbr = p[5];
    p += 6;
    if (t.utoff < -kMaxZoneOffsetSecs || t.utoff > kMaxZoneOffsetSecs) {
      error = "offset beyond one day";
      return nullptr;
    }
    if (t.dst > 1 || t.abbr >= c.charcnt) {
      error = "bad local time type";
      return nullptr;
    }
  }
  zone->abbreviations_.assign(reinterpret_cast<const char*>(p), c.charcnt);
  p += c.charcnt;
  zone->types_.reserve(raw.size());
  // A name runs from its index to the next NUL, so types may share characters: within CEST, index
  // 0 gives CEST and index 1 gives EST.
  for (const auto& t : raw) {
    std::string_view rest = std::string_view(zone->abbreviations_).substr(t.abbr);
    std::size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) {
      error = "unterminated abbreviation";
      return nullptr;
    }
    zone->types_.push_back(ZoneOffset::make(t.utoff, t.dst != 0, rest.substr(0, nul)));
  }
  zone->before_table_ = zone->types_[folded == 0 ? 0 : type_of[folded - 1]];
  zone->offset_of_.reserve(type_of.size() - folded);
  for (std::size_t i = folded; i < type_of.size(); ++i) zone->offset_of_.push_back(zone->types_[type_of[i]]);
  // Moves by the size computed from the counts, not by how far p got: p stops after the
  // abbreviations, and the indicators behind them are never read.
  pos += static_cast<std::size_t>(size);

  if (time_size == 8) {
    // The footer: "\n" rule "\n"; an empty rule keeps the last type.
    if (pos >= bytes.size() || bytes[pos] != '\n') {
      error = "missing footer";
      return nullptr;
    }
    // The search starts behind the opening newline. If the closing one follows at once, text is
    // empty and footer_ stays unset, so after_table falls back to the last type.
    std::size_t end = bytes.find('\n', pos + 1);
    if (end == std::string_view::npos) {
      error = "unterminated footer";
      return nullptr;
    }
    std::string_view text = bytes.substr(pos + 1, end - pos - 1);
    if (!text.empty()) {
      zone->footer_ = detail::parse_posix_rule(text);
      if (!zone->footer_) {
        error = "bad footer rule \"" + std::string(text) + "\"";
        return nullptr;
      }
      zone->footer_std_ = detail::rule_offset(*zone->footer_, false);
      zone->footer_dst_ = detail::rule_offset(*zone->footer_, true);
      // The rule takes over from the last transition, so it must give that
      // transition's type there; otherwise the offset at an instant and the
      // next change after it would tell two different stories.
      if (!zone->times_.empty()) {
        const ZoneOffset ruled = detail::rule_offset_at(*zone->footer_, zone->times_.back());
        const ZoneOffset& last = zone->offset_of_.back();
        if (ruled.offset_secs != last.offset_secs || ruled.dst != last.dst ||
            ruled.abbreviation() != last.abbreviation()) {
          error = "footer rule \"" + std::string(text) + "\" disagrees with the last transition";
          return nullptr;
        }
      }
      if (zone->footer_->has_dst) {
        zone->footer_base_year_ = zone->times_.empty() ? 1900 : detail::utc_year_of_secs(zone->times_.back());
        // One start more than there are years, so that slot + 1 is a valid index even for the last
        // slot, 399.
        for (std::int64_t i = 0; i <= kFooterCacheYears; ++i) {
          zone->footer_year_starts_.push_back(
              detail::unix_days_from_civil(zone->footer_base_year_ + i, 1, 1) * kSecondsPerDay);
        }
        zone->footer_cache_ = std::make_unique<std::atomic<const detail::FooterYear*>[]>(kFooterCacheYears);
        for (std::int64_t i = 0; i < kFooterCacheYears; ++i) zone->footer_cache_[i].store(nullptr);
      }
    }
  }
  return zone;
}

// Threads may compute the same year at once, but only one pointer gets into the slot. It is never
// replaced afterwards, so the returned reference holds until the zone is destroyed.
const detail::FooterYear& TimeZone::fill_footer_slot(std::size_t slot) const {
  auto& cell = footer_cache_[slot];
  if (const detail::FooterYear* cached = cell.load(std::memory_order_acquire)) return *cached;
  auto* fresh = new detail::FooterYear(
      detail::footer_year(*footer_, footer_base_year_ + static_cast<std::int64_t>(slot)));
  const detail::FooterYear* expected = nullptr;
  // Release makes the finished year visible to whoever loads the pointer. On failure, expected
  // receives the winner's pointer, and the acquire order lets its contents be read.
  if (cell.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel, std::memory_order_acquire)) {
    return *fresh;
  }
  // Another thread published the same year first.
  delete fresh;
  return *expected;
}

// The result may refer to scratch, so the caller must keep scratch alive as long as it uses the
// reference.
const detail::FooterYear& TimeZone::footer_year_of(std::int64_t year, detail::FooterYear& scratch) const {
  const std::int64_t slot = year - footer_base_year_;
  if (slot < 0 || slot >= kFooterCacheYears) {
    scratch = detail::footer_year(*footer_, year);
    return scratch;
  }
  return fill_footer_slot(static_cast<std::size_t>(slot));
}

namespace {

// Replays the year's changes up to the instant; the last one not after it decides. A change counts
// from its own second on, and before the first one the state at the start of the year holds.
bool dst_in_year(const detail::FooterYear& fy, std::int64_t utc_secs) {
  bool dst = fy.dst_at_start;
  for (int i = 0; i < fy.count && fy.times[i] <= utc_secs; ++i) dst = fy.to_dst[i];
  return dst;
}

}  // namespace

ZoneOffset TimeZone::footer_offset_at(std::int64_t utc_secs) const {
  if (!footer_->has_dst) return footer_std_;
  const std::int64_t from_base = utc_secs - footer_year_starts_.front();
  if (from_base >= 0 && utc_secs < footer_year_starts_.back()) {
    // The mean Gregorian year lands within a day or two of the true start.
    auto slot = static_cast<std::size_t>(from_base / 31556952);
    while (slot > 0 && utc_secs < footer_year_starts_[slot]) --slot;
    while (utc_secs >= footer_year_starts_[slot + 1]) ++slot;
    const detail::FooterYear* fy = footer_cache_[slot].load(std::memory_order_acquire);
    if (!fy) fy = &fill_footer_slot(slot);
    return dst_in_year(*fy, utc_secs) ? footer_dst_ : footer_std_;
  }
  // A year far from the table: computed per call.
  const detail::FooterYear far = detail::footer_year(*footer_, detail::utc_year_of_secs(utc_secs));
  return dst_in_year(far, utc_secs) ? footer_dst_ : footer_std_;
}

ZoneOffset TimeZone::after_table(std::int64_t utc_secs) const {
  // Without a rule the last transition's offset holds for good; a zone with no transitions at all
  // has only before_table_.
  if (footer_) return footer_offset_at(utc_secs);
  return offset_of_.empty() ? before_table_ : offset_of_.back();
}

// Rounds down rather than toward zero, so -1 ms belongs to second -1 and not to second 0, where a
// change could already apply. A null zone gives the default ZoneOffset.
ZoneOffset zone_offset_at(const TimeZone* zone, std::int64_t utc_ms) {
  if (!zone) return ZoneOffset{};
  return zone->offset_at_secs(detail::floor_div(utc_ms, 1000));
}

std::optional<std::pair<std::int64_t, ZoneOffset>> TimeZone::next_transition(std::int64_t utc_secs) const {
  const std::size_t i = transitions_up_to(utc_secs);
  if (i < times_.size()) return std::make_pair(times_[i], offset_of_[i]);
  if (!footer_ || !footer_->has_dst) return std::nullopt;
  const std::int64_t year = detail::utc_year_of_secs(utc_secs);
  // Once the current year's changes have passed, the answer lies in a later year: after an autumn
  // change, the loop goes on to next spring's.
  for (std::int64_t y = year; y <= year + 2; ++y) {
    detail::FooterYear scratch;
    const auto& fy = footer_year_of(y, scratch);
    for (int k = 0; k < fy.count; ++k) {
      if (fy.times[k] > utc_secs)
        return std::make_pair(fy.times[k], fy.to_dst[k] ? footer_dst_ : footer_std_);
    }
  }
  return std::nullopt;
}

}  // namespace daxo::quorrel_time
