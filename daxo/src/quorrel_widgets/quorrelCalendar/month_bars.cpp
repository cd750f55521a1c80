/*
 * Turns the stored events of a day range into coloured, labelled bars and packs them into lanes so
 * that bars placed freely do not overlap. Each event is resolved to local dates, clipped to the
 * range, given fractional ends and a text colour, then sorted and placed. Bars continuing from an
 * earlier range take their old lanes first, through the map that month_grid_carried_lanes builds
 * from that range's result, and the others fill the gaps. The contrast and text width helpers
 * stand alone; the only state kept between calls is a small per-thread memo of text colours.
 */
#include "quorrel_widgets/quorrelCalendar/month_bars.hpp"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <limits>
#include <set>
#include <map>

namespace daxo::quorrel_widgets::calendar {

namespace qt = daxo::quorrel_time;

namespace {

// Rounds down to a sixth of a day but stays within 1/6 to 5/6, so a partial day never becomes an
// empty or a full one: 0.4 gives 2/6 and 0.1 gives 1/6. Exact 0 and 1 pass through, which
// bar_fractions relies on when it compares with them.
float quantise_down(float v) {
  if (!(v > 0.0f && v < 1.0f)) return v;
  return static_cast<float>(std::min(5.0, std::max(1.0, std::floor(static_cast<double>(v) * 6.0)))) / 6.0f;
}

float quantise_up(float v) {
  if (!(v > 0.0f && v < 1.0f)) return v;
  return static_cast<float>(std::min(5.0, std::max(1.0, std::ceil(static_cast<double>(v) * 6.0)))) / 6.0f;
}

// Sets where the bar begins in its first day and ends in its last. Special days, items within one
// local day and times that cannot be converted leave the bar's fractions as they were.
void bar_fractions(MonthGridBar& bar, const DayItem& item, const TimeZone* zone) {
  if (item.is_special_day) return;
  // The end is exclusive, so an event ending at midnight belongs to the day before; the smallest
  // value is kept as it is because subtracting would overflow.
  const std::int64_t end_less = item.end_ms == std::numeric_limits<std::int64_t>::min() ? item.end_ms : item.end_ms - 1;
  const auto start = qt::local_from_utc(zone, item.start_ms);
  const auto end = qt::local_from_utc(zone, end_less);
  if (!start || !end || start->day == end->day) return;
  const float h = std::min(1.0f, static_cast<float>(start->second_of_day * 1000.0 / 86400000.0));
  // second_of_day drops the milliseconds, so 999 are added back; a day's last second then rounds
  // to exactly 1.0f.
  const float d = std::min(1.0f, static_cast<float>((end->second_of_day * 1000.0 + 999.0) / 86400000.0));
  if (item.all_day) {
    bar.start_fraction = quantise_down(h);
    bar.end_fraction = quantise_up(d);
    return;
  }
  float s = 0.0f, e = 1.0f;
  // Only one end of a timed bar is cut, on the day with the smaller share. From 21:00 to 06:00, h
  // is 0.875 and d about 0.25; 0.25 exceeds 0.125, so the start is cut and the end stays 1.
  if (d > 1.0f - h) {
    s = h;
  } else {
    e = d;
  }
  s = quantise_down(s);
  e = quantise_up(e);
  std::int64_t length;
  if (__builtin_sub_overflow(item.end_ms, item.start_ms, &length))
    length = item.end_ms > item.start_ms ? std::numeric_limits<std::int64_t>::max()
                                         : std::numeric_limits<std::int64_t>::min();
  // Under 24 hours both fractions are made equal: 21:00 to 06:00 has s = 5/6 and e = 1, and ends
  // with both at 5/6.
  if (length < 86400000) {
    if (e < 1.0f && s == 0.0f && e > 0.0f) {
      s = e;
    } else if (s > 0.0f && s < 1.0f && e == 1.0f) {
      e = s;
    }
  }
  bar.start_fraction = s;
  bar.end_fraction = e;
}

}  // namespace

namespace {

// Bytes of the character at `i`: a well-formed UTF-8 sequence, else one byte.
std::size_t utf8_character_length(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text counts as one byte, which also keeps the loop below
  // from reading past it. The result is at least 1, so callers stepping by it always advance.
  if (i + n > text.size()) n = 1;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) n = 1;
  return n;
}

}  // namespace

std::optional<std::int64_t> day_item_start_date(const DayItem& item, const TimeZone* zone) {
  // A stored date wins over the instant, so the display time zone cannot move it to another day.
  if (item.start_date) return item.start_date;
  return qt::local_date_of_utc_ms(zone, item.start_ms);
}

std::optional<std::int64_t> day_item_last_date(const DayItem& item, const TimeZone* zone) {
  if (item.start_date && item.end_date) {
    const std::int64_t last = *item.end_date - 1;
    // end_date is exclusive: 10 to 12 ends on 11. With 10 to 10 there is no last day, and the bar
    // collector falls back to the start date.
    if (last < *item.start_date) return std::nullopt;
    return last;
  }
  std::int64_t end = item.end_ms;
  if (end != std::numeric_limits<std::int64_t>::min()) end -= 1;
  // For an event without length, end - 1 falls before the start; the maximum keeps it on its start
  // day.
  return qt::local_date_of_utc_ms(zone, std::max(item.start_ms, end));
}

std::vector<MonthGridLane> month_grid_collect_event_bars(const CalendarStore& store, std::int64_t first_day,
                                                         std::int64_t last_day, const MonthGridLaneMap& carried,
                                                         const std::array<float, 3>& default_colour) {
  const auto colours = calendar_store_colour_map(store);
  auto items = query_event_rows_by_day_key_range(store, first_day, last_day);
  const TimeZone* zone = calendar_display_time_zone(store);
  std::vector<MonthGridBar> bars;
  bars.reserve(items.size());
  for (auto& item : items) {
    const auto s = day_item_start_date(item, zone);
    if (!s) continue;
    const std::int64_t e = day_item_last_date(item, zone).value_or(*s);
    const std::int64_t cs = std::max(*s, first_day), ce = std::min(e, last_day);
    if (ce < first_day || cs > last_day || *s > ce) continue;
    MonthGridBar& bar = bars.emplace_back();
    bar.first_column = static_cast<std::uint64_t>(std::max<std::int64_t>(0, cs - first_day));
    bar.last_column = static_cast<std::uint64_t>(std::max<std::int64_t>(0, ce - first_day));
    // These flags compare the unclipped dates, since the clipped columns no longer show that the
    // event goes on.
    bar.continues_before = *s < first_day;
    bar.continues_after = e > last_day;
    bar_fractions(bar, item, zone);
    // Past 28 characters the label keeps its first 25 and "...", counted in
    // place (the 26th character's offset is where it is cut).
    std::size_t count = 0, cut = item.label.size();
    for (std::size_t i = 0; i < item.label.size() && count <= 28; i += utf8_character_length(item.label, i)) {
      if (count == 25) cut = i;
      ++count;
    }
    if (count > 28) {
      bar.label.assign(item.label.data(), cut);
      bar.label += "...";
    } else {
      bar.label = std::move(item.label);
    }
    if (item.event_id) {
      bar.key = std::move(*item.event_id);
    } else {
      bar.key = BusyKey{item.calendar_id, item.start_ms, item.end_ms, item.all_day};
    }
    const auto colour = colours.find(item.calendar_id);
    bar.colour = colour != colours.end() ? colour->second : default_colour;
    bar.text_colour = contrast_text_colour(bar.colour);
    bar.start_ms = item.start_ms;
    bar.all_day = item.all_day;
    bar.special_day = item.is_special_day;
  }
  // Ordered through their positions (a bar is large, a position is not).
  std::vector<std::uint32_t> order(bars.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  // Within a column longer bars come first and so get the upper free lanes, then all-day ones,
  // then earlier starts. Full ties keep the order of the query.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t ia, std::uint32_t ib) {
    const MonthGridBar &a = bars[ia], &b = bars[ib];
    if (a.first_column != b.first_column) return a.first_column < b.first_column;
    const auto span_a = a.last_column - a.first_column, span_b = b.last_column - b.first_column;
    if (span_a != span_b) return span_a > span_b;
    if (a.all_day != b.all_day) return a.all_day;
    if (a.start_ms != b.start_ms) return a.start_ms < b.start_ms;
    return a.label < b.label;
  });
  std::vector<MonthGridLane> lanes;
  std::vector<std::uint32_t> free_bars;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> carried_bars;
  for (const std::uint32_t i : order) {
    const MonthGridBar& bar = bars[i];
    const auto* id = std::get_if<std::string>(&bar.key);
    // Only a bar that began before this range and has an event id can keep its lane; busy items
    // have no id to look up.
    const auto lane = id && bar.continues_before && !carried.empty() ? carried.find(*id) : carried.end();
    if (lane != carried.end()) {
      carried_bars.emplace_back(lane->second, i);
    } else {
      free_bars.push_back(i);
    }
  }
  // Carried bars are placed before free ones, so their lanes cannot be taken. A carried lane 2 in
  // an empty grid creates lanes 0 and 1 as well, which free bars may fill later.
  for (const auto& [lane, i] : carried_bars) {
    while (lanes.size() <= lane) lanes.emplace_back();
    lanes[lane].push_back(std::move(bars[i]));
  }
  // Each free bar goes into the first lane that is empty or whose last bar
  // ends before the bar's first column, else into a new lane. The lanes are
  // kept by the column their last bar ends on (empty lanes under "none"), so
  // the first fitting lane is the least index among the groups ending
  // before the column: no walk over every lane.
  std::set<std::size_t> empty_lanes;
  std::map<std::uint64_t, std::set<std::size_t>> by_end;
  for (std::size_t k = 0; k < lanes.size(); ++k) {
    if (lanes[k].empty()) empty_lanes.insert(k);
    else by_end[lanes[k].back().last_column].insert(k);
  }
  for (const std::uint32_t i : free_bars) {
    MonthGridBar& bar = bars[i];
    std::size_t fit = empty_lanes.empty() ? lanes.size() : *empty_lanes.begin();
    std::map<std::uint64_t, std::set<std::size_t>>::iterator from = by_end.end();
    // last_column is inclusive, hence the strict comparison: a lane ending on column 2 can take a
    // bar from column 3 on.
    for (auto it = by_end.begin(); it != by_end.end() && it->first < bar.first_column; ++it) {
      if (!it->second.empty() && *it->second.begin() < fit) fit = *it->second.begin(), from = it;
    }
    if (fit == lanes.size()) {
      lanes.push_back({});
    } else if (from != by_end.end()) {
      // The lane leaves its old group because it is filed again under its new end below; each lane
      // stays in exactly one group.
      from->second.erase(from->second.begin());
      if (from->second.empty()) by_end.erase(from);
    } else {
      empty_lanes.erase(empty_lanes.begin());
    }
    by_end[bar.last_column].insert(fit);
    lanes[fit].push_back(std::move(bar));
  }
  return lanes;
}

MonthGridLaneMap month_grid_carried_lanes(const std::vector<MonthGridLane>& lanes) {
  MonthGridLaneMap map;
  for (std::size_t i = 0; i < lanes.size(); ++i)
    for (const auto& bar : lanes[i])
      if (const auto* id = std::get_if<std::string>(&bar.key); id && bar.continues_after) map[*id] = i;
  return map;
}

// Returns a signed contrast: positive for dark text on a lighter background, negative for the
// reverse, 0 when the two are too close. Both colours are gamma-encoded, not linear. Black on
// white gives about 106, white on black about -108, so callers compare magnitudes.
double apca_contrast(const std::array<double, 3>& background, const std::array<double, 3>& text) {
  const auto luminance = [](const std::array<double, 3>& c) {
    const auto ch = [](double v) { return std::pow(std::clamp(v, 0.0, 1.0), 2.4); };
    double y = 0.2126729 * ch(c[0]) + 0.7151522 * ch(c[1]) + 0.072175 * ch(c[2]);
    if (y < 0.022) y += std::pow(0.022 - y, 1.414);
    return y;
  };
  const double yb = luminance(background), yt = luminance(text);
  if (std::fabs(yb - yt) < 0.0005) return 0.0;
  const double s = yb > yt ? (std::pow(yb, 0.56) - std::pow(yt, 0.57)) * 1.14
                           : (std::pow(yb, 0.65) - std::pow(yt, 0.62)) * 1.14;
  if (std::fabs(s) < 0.1) return 0.0;
  return (s - 0.027 * (s > 0 ? 1.0 : -1.0)) * 100.0;
}

namespace {

std::uint32_t compute_contrast_text_colour(const std::array<float, 3>& linear) {
  std::array<double, 3> encoded{};
  for (int i = 0; i < 3; ++i) {
    const double c = std::clamp(static_cast<double>(linear[i]), 0.0, 1.0);
    encoded[i] = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 0.41666666) - 0.055;
  }
  const double black = apca_contrast(encoded, {0, 0, 0});
  const double white = apca_contrast(encoded, {1, 1, 1});
  return std::fabs(black) >= std::fabs(white) ? 0xFF000000u : 0xFFFFFFFFu;
}

}  // namespace

std::uint32_t contrast_text_colour(const std::array<float, 3>& linear) {
  // Asked for every bar and box a view draws, mostly in a handful of
  // calendar colours: the last few answers are kept per thread (the colour's
  // bits are the key, so NaN and -0 stay apart as they compute).
  struct Memo {
    std::array<std::uint32_t, 3> bits{};
    std::uint32_t text = 0;
    // Without this flag an unused slot, whose bits are all zero, would answer for black.
    bool set = false;
  };
  thread_local std::array<Memo, 8> memo{};
  thread_local std::size_t next = 0;
  std::array<std::uint32_t, 3> bits{};
  std::memcpy(bits.data(), linear.data(), sizeof bits);
  for (const Memo& m : memo)
    if (m.set && m.bits == bits) return m.text;
  const std::uint32_t text = compute_contrast_text_colour(linear);
  memo[next] = {bits, text, true};
  next = (next + 1) % memo.size();
  return text;
}

float estimate_text_width(std::string_view text, float font_size) {
  float size = std::max(font_size, 1.0f);
  if (!std::isinf(size) && size < 1000000.0f) size = std::round(size * 4.0f) / 4.0f;
  float em = 0.0f;
  // Walked in place: a day number is measured for every cell of every paint.
  for (std::size_t i = 0, n = 0; i < text.size(); i += n) {
    n = utf8_character_length(text, i);
    const std::string_view ch = text.substr(i, n);
    if (ch.size() != 1) {
      em += 0.56f;
      continue;
    }
    const char c = ch[0];
    if (c == ' ') {
      em += 0.32f;
    } else if (std::string_view("!',.:;ijl|").find(c) != std::string_view::npos) {
      em += 0.28f;
    } else if (std::string_view("()[]frt").find(c) != std::string_view::npos) {
      // Tested before the capitals, or M and W would get the narrower 0.68.
      em += 0.38f;
    } else if (c == 'M' || c == 'W' || c == 'm' || c == 'w') {
      em += 0.82f;
    } else if (c >= 'A' && c <= 'Z') {
      em += 0.68f;
    } else {
      em += 0.56f;
    }
  }
  // The extra 0.12 is added once per text, not per character: "Hi" at size 12 is 0.96 * 12 + 1.44
  // = 12.96.
  return std::max(em * size + size * 0.12f, 1.0f);
}

}  // namespace daxo::quorrel_widgets::calendar
