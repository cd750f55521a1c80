/*
 * Turns the month view's state into paint lists: the grid's day cells, the week rows with their
 * numbers, lines and event bars, the star, and the weekday header. `month_grid_paint` first works
 * out each row's shape and content fingerprint and packs them into a key; a row whose key matches
 * the last paint is reused with a new position, otherwise `build_row` draws it again. Event bars
 * come from per-week lanes in a cache of their own, where a week may continue the lanes of the
 * week before. Cell colours stay outside the retained rows, so selection and month fades do not
 * force a redraw of the rows. Both caches persist between paints; the lane cache is guarded by its
 * mutex, while the retained rows are changed without a lock here.
 */
#include "quorrel_widgets/quorrelCalendar/month_view/month_grid_body.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "quorrel_base/abort.hpp"
#include "quorrel_base/siphash.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/quorrelCalendar/eventbox.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo::quorrel_widgets::calendar {

namespace qc = daxo::quorrel_controller;

namespace {

// Logical pixels kept free above and below the bars of a cell; the upper strip holds the day
// number. A 64 px cell is left with 34 px for bars.
constexpr float kLaneTopPx = 26.0f;
constexpr float kLaneBottomPx = 4.0f;
constexpr float kLaneGapPx = 2.0f;
constexpr std::size_t kLaneCacheWeeks = 96;
// Added to a row's first day to form its week id and subtracted again for the range check; the id
// stays far from the minimum value that marks a row as taken.
constexpr std::int64_t kWeekIdBias = std::int64_t{1} << 31;

// Saturating addition: the test subtracts from the maximum instead of adding first, so it cannot
// wrap itself, and a full counter stays full.
void bump(std::uint64_t& counter, std::uint64_t by = 1) {
  counter = counter > std::numeric_limits<std::uint64_t>::max() - by ? std::numeric_limits<std::uint64_t>::max()
                                                                      : counter + by;
}

qc::Rgba opaque(const Rgb3& c) { return {c[0], c[1], c[2], 1.0f}; }

// Sizes of one pixel in paint units, logical (`x`, `y`) and physical (`phys_x`, `phys_y`). In a
// 700 px wide view at scale 2 they are 4 / 700 and 2 / 700 across.
struct Px {
  float x, y, phys_x, phys_y;
  explicit Px(const ViewportMetrics& v)
      : x(2.0f * v.scale / v.width_px), y(2.0f * v.scale / v.height_px), phys_x(2.0f / v.width_px),
        phys_y(2.0f / v.height_px) {}
};

// Takes edges rather than a centre and size; `top` must be the larger y, since paint coordinates
// grow upward.
void push_fill(qc::PaintList& list, float left, float top, float right, float bottom, const qc::Rgba& colour) {
  qc::paint_push_rect(qc::plain_fill((left + right) * 0.5f, (top + bottom) * 0.5f, right - left, top - bottom, colour),
                      list);
}

// A one-line text at the top of its box: the item an unpadded text widget
// paints there, pushed straight onto the row's list.
void paint_text(qc::PaintList& out, std::string&& text, const LayoutRect& box, std::uint32_t colour,
                const TextSizesPx& sizes, std::uint8_t align) {
  // Negative sizes become zero around the same centre, so a box squeezed away gives an empty one.
  LayoutRect rect = box;
  rect.size.x = std::max(0.0f, box.size.x);
  rect.size.y = std::max(0.0f, box.size.y);
  paint_plain_text_line(out, std::move(text), rect, sizes, colour, 1, align);
}

float bar_height_px(float box_height_px) { return std::clamp(0.16f * box_height_px, 10.0f, 18.0f); }
// The last bar needs no gap below it, hence the extra gap in the numerator. For 64 px: (34 + 2) /
// 12.24 = 2.9, so 2 lanes; for 104.96 px: 76.96 / 18.79 = 4.1, so 4.
int lanes_fitting(float box_height_px) {
  const float pitch = bar_height_px(box_height_px) + kLaneGapPx;
  const float area = std::max(box_height_px - kLaneTopPx - kLaneBottomPx, 0.0f);
  return static_cast<int>(std::floor((area + kLaneGapPx) / pitch));
}

// Left and right x of a bar over the given edges.
std::pair<float, float> bar_extent(const MonthGridBar& bar, const ColumnEdges& e) {
  // Columns are limited to 6 so that `first + 1` and `last + 1` stay inside the eight edges, and
  // the last column is at least the first. A continuing side runs to the column's outer edge;
  // otherwise the fraction is applied within that column: 0.5 in a column 0.2 wide starts the bar
  // 0.1 in.
  const std::size_t first = std::min<std::uint64_t>(bar.first_column, 6);
  const std::size_t last = std::min<std::uint64_t>(std::max(bar.last_column, bar.first_column), 6);
  const float first_w = e[first + 1] - e[first];
  const float last_w = e[last + 1] - e[last];
  const float left = e[first] + (bar.continues_before ? 0.0f : first_w * bar.start_fraction);
  const float right = e[last] + (bar.continues_after ? last_w : last_w * bar.end_fraction);
  return {left, right};
}

// Hashes the exact bit patterns, so any change of a component, however small, gives other input.
void hash_rgb_bits(SipHasher13& h, const Rgb3& c) {
  for (float v : c) h.write_u32(std::bit_cast<std::uint32_t>(v));
}
void hash_bytes4(SipHasher13& h, std::uint32_t v) {
  h.write_u64(4);
  h.write_u32(v);
}

}  // namespace

// Hands out 1, 2, 3 and so on, distinct across threads. At the maximum it stops and repeats that
// value instead of wrapping to ids already in use. Relaxed ordering is enough because no other
// data is published through the counter.
std::uint64_t next_calendar_drawing_id() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t current = counter.load(std::memory_order_relaxed);
  for (;;) {
    if (current == std::numeric_limits<std::uint64_t>::max()) return current;
    if (counter.compare_exchange_weak(current, current + 1, std::memory_order_relaxed)) return current + 1;
  }
}

// Swaps red and blue and leaves alpha and green in place: 0xFF112233 becomes 0xFF332211.
std::uint32_t month_text_colour(std::uint32_t argb) {
  const std::uint32_t a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  return r | (g << 8) | (b << 16) | (a << 24);
}

std::shared_ptr<const std::vector<MonthGridLane>> month_row_lanes(MonthLaneCache* cache, const CalendarStore& store,
                                                                  Day first_day, const Rgb3& default_colour) {
  // Without a cache the fingerprints are not consulted, so hashing is skipped.
  if (!cache) return month_row_lanes(cache, store, first_day, default_colour, {});
  // Two weeks are hashed starting with the one before, so index 0 is the previous week and index 1
  // the row's own, the reverse of the order in WeekFingerprints.
  const std::vector<std::uint64_t> hashes = month_week_content_hashes(store, first_day - 7, 2);
  return month_row_lanes(cache, store, first_day, default_colour, {hashes[1], hashes[0]});
}

std::shared_ptr<const std::vector<MonthGridLane>> month_row_lanes(MonthLaneCache* cache, const CalendarStore& store,
                                                                  Day first_day, const Rgb3& default_colour,
                                                                  const WeekFingerprints& fingerprints) {
  auto collect = [&](const MonthGridLaneMap& carried) {
    return std::make_shared<const std::vector<MonthGridLane>>(
        month_grid_collect_event_bars(store, first_day, first_day + 6, carried, default_colour));
  };
  // Without a cache nothing is known of the week before, so the lanes start with none carried in.
  if (!cache) return collect({});
  // Held until return, collection included, so two threads cannot fill the same week at once.
  std::lock_guard<std::mutex> lock(cache->mutex);
  const Day prev = first_day - 7;
  // Drops what is stored for either week if its content has changed. The three maps are erased
  // together because they describe the same entry; a stale source would otherwise vouch for lanes
  // that are gone.
  for (const auto& [week, fingerprint] : {std::pair{first_day, fingerprints.own}, std::pair{prev, fingerprints.previous}}) {
    const auto it = cache->fingerprints.find(week);
    if (it != cache->fingerprints.end() && it->second != fingerprint) {
      cache->fingerprints.erase(it);
      cache->lanes.erase(week);
      cache->sources.erase(week);
    }
  }
  std::shared_ptr<const std::vector<MonthGridLane>> lanes;
  std::shared_ptr<const std::vector<MonthGridLane>> carried_from;
  const auto own = cache->lanes.find(first_day);
  if (const auto before = cache->lanes.find(prev); before != cache->lanes.end()) {
    // Lanes collected from these very lanes of the week before, with the same
    // colour, are what collecting them again gives (unless the cache is full
    // and empties before storing them).
    if (own != cache->lanes.end() && cache->lanes.size() < kLaneCacheWeeks) {
      const auto source = cache->sources.find(first_day);
      // Comparing pointers is enough: the source entry itself owns the earlier lanes, so their
      // address cannot be reused while it exists. If the week before was collected anew, its
      // pointer differs and this week is collected again, which passes a changed lane order down
      // the weeks.
      if (source != cache->sources.end() && source->second.carried_from == before->second &&
          std::memcmp(source->second.default_colour.data(), default_colour.data(), sizeof(Rgb3)) == 0) {
        return own->second;
      }
    }
    carried_from = before->second;
    lanes = collect(month_grid_carried_lanes(*before->second));
  } else if (own != cache->lanes.end()) {
    return own->second;
  } else {
    lanes = collect({});
  }
  // Empties the whole cache instead of picking a victim. Lanes already handed out live on through
  // their shared pointers, and `lanes` and `carried_from` are still held here.
  if (cache->lanes.size() >= kLaneCacheWeeks) {
    cache->lanes.clear();
    cache->fingerprints.clear();
    cache->sources.clear();
  }
  cache->fingerprints[first_day] = fingerprints.own;
  cache->lanes[first_day] = lanes;
  cache->sources[first_day] = {std::move(carried_from), default_colour};
  bump(cache->computed);
  return lanes;
}

// Places the bars of one row and decides which give way to "more" cues. With 2 fitting lanes and 3
// used, lane 1 is the cue lane. If lane 2 has a bar in column 3 and lane 1 one over columns 2 to
// 4, the lane 1 bar is dropped as well, the counts become 1, 2, 1 in columns 2, 3, 4, and three
// cues take its place. Edges and `row_top` must be in the same coordinates; the results are too.
MonthRowBars month_row_bar_layout(const std::vector<MonthGridLane>& lanes, const ColumnEdges& edges, float row_top,
                                  float row_height, const ViewportMetrics& viewport) {
  const ViewportMetrics v = month_sane_viewport(viewport);
  const Px px(v);
  MonthRowBars out;
  const float box_px = row_height * 0.5f * v.height_px / v.scale;
  out.bar_height_px = bar_height_px(box_px);
  out.lanes_fitting = lanes_fitting(box_px);
  const int fits = out.lanes_fitting;
  // With no room for a single lane there is no place for a cue either, so only the bar height is
  // reported.
  if (fits <= 0) return out;
  const float pitch = (out.bar_height_px + kLaneGapPx) * px.y;
  const float bar_h = out.bar_height_px * px.y;
  const float area_top = row_top - kLaneTopPx * px.y;
  const float area_bottom = row_top - row_height + kLaneBottomPx * px.y;
  const bool overflow = lanes.size() > static_cast<std::size_t>(fits);
  const std::size_t cue_lane = static_cast<std::size_t>(fits - 1);
  std::array<std::uint64_t, 7> more{};
  if (overflow) {
    for (std::size_t lane = static_cast<std::size_t>(fits); lane < lanes.size(); ++lane) {
      for (const MonthGridBar& bar : lanes[lane]) {
        // The upper limit of 6 keeps a bar that runs past the week inside the seven counters.
        for (std::uint64_t c = bar.first_column; c <= std::min<std::uint64_t>(bar.last_column, 6); ++c) ++more[c];
      }
    }
  }
  // A copy from before the cue lane is looked at. The loop below raises `more` for each bar it
  // drops, and judging by those raised counts would let one dropped bar push out another.
  const std::array<std::uint64_t, 7> hidden = more;
  const std::size_t shown = std::min(lanes.size(), static_cast<std::size_t>(fits));
  for (std::size_t lane = 0; lane < shown; ++lane) {
    const float top = area_top - static_cast<float>(lane) * pitch;
    if (!(top > area_bottom)) continue;
    for (std::size_t i = 0; i < lanes[lane].size(); ++i) {
      const MonthGridBar& bar = lanes[lane][i];
      const std::uint64_t last = std::min<std::uint64_t>(bar.last_column, 6);
      if (overflow && lane == cue_lane) {
        bool covers_hidden = false;
        for (std::uint64_t c = bar.first_column; c <= last; ++c) covers_hidden = covers_hidden || hidden[c] > 0;
        // A bar in the cue lane stays if no column under it hides anything, since no cue needs its
        // place there.
        if (covers_hidden) {
          for (std::uint64_t c = bar.first_column; c <= last; ++c) ++more[c];
          continue;
        }
      }
      const auto [left, right] = bar_extent(bar, edges);
      out.bars.push_back({lane, i, left, right, top, top - bar_h});
    }
  }
  // Cues share the height and position of the bars in the last fitting lane, one for each column
  // with a count.
  if (overflow) {
    const float top = area_top - static_cast<float>(cue_lane) * pitch;
    for (int c = 0; c < 7; ++c) {
      if (more[c] > 0) out.cues.push_back({c, more[c], top, top - bar_h});
    }
  }
  return out;
}

namespace {

// Everything gathered about one row before it is known whether it must be drawn. `edges` are the
// columns at this moment; the target fields give the shape used to size its texts.
struct RowBuild {
  MonthGridRow row;
  std::int64_t index = 0;
  float box_w = 0, box_h = 0;  // snapped, paint units
  ColumnEdges edges{};         // current, absolute x
  ColumnEdges target_edges{};
  float target_h = 0;
  std::uint64_t fingerprint = 0;
  std::uint64_t previous_fingerprint = 0;  // of the week before
  RetainedRowKey key;
  // The first day of the month holding the row's first day and of the one
  // holding its last day (the same day when the row is in one month).
  Day month_of_first = 0, month_of_last = 0;
  // A week touches at most two months, so one comparison decides. For 23 February to 1 March, 1
  // March reaches `month_of_last` and 28 February does not; in a week within one month both fields
  // are equal.
  Day month_of(Day day) const { return day >= month_of_last ? month_of_last : month_of_first; }
};

// The day numbers' font and line heights by cell size (and the pixel sizes
// their texts are drawn at), worked out once per paint for each size (the
// rows of one shape share them).
class DayNumberSizes {
 public:
  struct Sizes {
    float font = 0, line = 0;
    TextSizesPx px;
  };
  DayNumberSizes(const ViewportMetrics& v, const TextLimits& m) : v_(v), m_(m) {}
  // Looks sizes up by exact bits in a ring of 16. The returned reference points into the ring and
  // is overwritten once enough other sizes have come through, so use it before asking for many
  // more.
  const Sizes& get(float cell_w, float cell_h) {
    const std::uint32_t w = std::bit_cast<std::uint32_t>(cell_w), h = std::bit_cast<std::uint32_t>(cell_h);
    for (std::size_t i = 0; i < used_; ++i) {
      if (seen_[i].w == w && seen_[i].h == h) return seen_[i].sizes;
    }
    const auto [font, line] = responsive_size_pair(v_, m_, cell_w, cell_h, 0.18f, 0.24f);
    Seen& slot = seen_[next_];
    slot = {w, h, {font, line, text_sizes_px(font, line, v_)}};
    next_ = (next_ + 1) % seen_.size();
    // `next_` returning to 0 means the ring has just become full, so all slots count from then on.
    used_ = std::max(used_, next_ == 0 ? seen_.size() : next_);
    return slot.sizes;
  }

  // The estimated width of day number `day` (its text `text`) at `font`,
  // taken once per font; the cells of a paint mostly share one font.
  float number_width(std::int64_t day, std::string_view text, float font) {
    // Numbers outside the table are measured each time instead of being kept.
    if (day < 0 || day >= 32) return estimate_text_width(text, day_number_font_px(font, v_));
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(font);
    // The widths hold for one font only; another one clears them all. A width that really is 0
    // would merely be estimated again.
    if (!widths_font_ || *widths_font_ != bits) {
      widths_font_ = bits;
      widths_.fill(0.0f);
    }
    float& w = widths_[static_cast<std::size_t>(day)];
    if (w == 0.0f) w = estimate_text_width(text, day_number_font_px(font, v_));
    return w;
  }

 private:
  struct Seen {
    std::uint32_t w = 0, h = 0;
    Sizes sizes;
  };
  std::optional<std::uint32_t> widths_font_;
  std::array<float, 32> widths_{};  // 0: not taken yet
  // References, so the viewport and limits must outlive this object.
  const ViewportMetrics& v_;
  const TextLimits& m_;
  std::array<Seen, 16> seen_{};
  std::size_t used_ = 0, next_ = 0;
};

// The texts of the day numbers.
std::string day_number_text(std::int64_t day) {
  // Built once at the first call, which C++ makes thread-safe for a local static; 32 entries cover
  // every day of a month by direct index.
  static const std::array<std::string, 32> texts = [] {
    std::array<std::string, 32> t;
    for (std::size_t d = 0; d < t.size(); ++d) t[d] = std::to_string(d);
    return t;
  }();
  return day >= 0 && day < 32 ? texts[static_cast<std::size_t>(day)] : std::to_string(day);
}

// The row's own drawing, relative to the row's centre.
qc::PaintList build_row(const MonthGridParams& p, const RowBuild& r, const ViewportMetrics& v,
                        DayNumberSizes& sizes) {
  const Px px(v);
  qc::PaintList list;
  list.texts.reserve(8);   // seven day numbers and at most one month label
  list.rects.reserve(10);  // two row lines and eight column lines
  const float cx = r.row.rect.center_x;
  const float half_h = r.box_h * 0.5f;
  const float top = half_h, bottom = -half_h;
  const float target_top = top;
  const TextLimits& m = p.grid_metrics;
  const std::uint32_t number_colour = month_text_colour(p.style.day_number_text);
  const std::uint32_t month_colour = month_text_colour(p.style.month_label_text);

  for (int t = 0; t < 7; ++t) {
    const Day date = r.row.first_day + t;
    const float left = r.edges[t] - cx, right = r.edges[t + 1] - cx;
    // The font follows the target cell, not the present one, so numbers keep their size while a
    // column is still widening.
    const DayNumberSizes::Sizes& size = sizes.get(r.target_edges[t + 1] - r.target_edges[t], r.target_h);
    const Day month = r.month_of(date);
    // Both are day numbers, so the first of the month gives 1 without a calendar conversion.
    const std::int64_t day_of_month = date - month + 1;
    std::string number = day_number_text(day_of_month);
    const LayoutRect cell{{(left + right) * 0.5f, 0.0f}, {right - left, r.box_h}};
    const auto [number_box, badge] =
        day_number_layout_measured(cell, v, sizes.number_width(day_of_month, number, size.font), p.label_size);
    (void)badge;
    // The first of a month also gets the month's short name, from 6 px inside the cell to 3 px
    // before the number. If the number leaves no room, the box shrinks to zero width instead of
    // turning inside out.
    if (day_of_month == 1 && p.texts) {
      const auto civil = quorrel_time::civil_from_days(date);
      if (!civil) abort_with("overflow in date arithmetic");
      const float label_left = left + 6.0f * px.x;
      const float label_right = std::max(number_box.center.x - number_box.size.x * 0.5f - 3.0f * px.x, label_left);
      const LayoutRect label_box{{(label_left + label_right) * 0.5f, number_box.center.y},
                                 {label_right - label_left, number_box.size.y}};
      paint_text(list, std::string(p.texts->month_short_names[civil->month - 1]), label_box, month_colour, size.px,
                 3);
    }
    paint_text(list, std::move(number), number_box, number_colour, size.px, 1);
  }
  (void)target_top;

  const qc::Rgba line_colour = opaque(p.style.grid_line);
  const float left = -r.box_w * 0.5f, right = r.box_w * 0.5f;
  push_fill(list, left, top, right, top - px.phys_y, line_colour);
  push_fill(list, left, bottom + px.phys_y, right, bottom, line_colour);
  for (int k = 0; k < 8; ++k) {
    // A line is drawn rightward from its edge, so the last one is moved in by a physical pixel to
    // stay within the row's box.
    const float x = std::clamp(r.edges[k] - cx, left, right - px.phys_x);
    push_fill(list, x, top, x + px.phys_x, bottom, line_colour);
  }

  if (p.store) {
    const auto lanes = month_row_lanes(p.week_bars, *p.store, r.row.first_day, p.style.default_event,
                                       {r.fingerprint, r.previous_fingerprint});
    // The bars need the edges relative to the row's centre, as everything else in this list is.
    ColumnEdges local{};
    for (int k = 0; k < 8; ++k) local[k] = r.edges[k] - cx;
    const MonthRowBars bars = month_row_bar_layout(*lanes, local, top, r.box_h, v);
    if (bars.lanes_fitting > 0) {
      qc::PaintList layer;
      // Label fonts follow the target box when a lane fits there.
      const float target_px = r.target_h * 0.5f * v.height_px / v.scale;
      // A target box too low for any lane falls back to the present bar height.
      const float label_bar_px = lanes_fitting(target_px) > 0 ? bar_height_px(target_px) : bars.bar_height_px;
      for (const MonthBarBox& box : bars.bars) {
        const MonthGridBar& bar = (*lanes)[box.lane][box.index];
        // One pixel is taken off each side so that neighbouring bars do not touch; a bar under 2
        // px wide gets zero width, not a negative one.
        const float l = box.left + px.x, rgt = std::max(box.right - px.x, l);
        const auto body = rasterize_event_box(layer, {(l + rgt) * 0.5f, (box.top + box.bottom) * 0.5f, rgt - l,
                                                      box.top - box.bottom},
                                              bar.continues_before, bar.continues_after, v, bars.bar_height_px,
                                              bar.colour);
        // The label loses 6 px of the body's width, so a body no wider than that has none. The
        // negated form also rejects a not-a-number width.
        if (!(body[2] > 6.0f * px.x)) continue;
        const auto [tl, tr] = bar_extent(bar, r.target_edges);
        float width_px = std::max((tr - tl) * 0.5f * v.width_px / v.scale - 2.0f, 0.0f);
        const float end_px = std::max(std::round(label_bar_px * 0.5f * v.scale) / v.scale, 2.0f);
        // Width lost to a continuing end: half the bar height, but at most 40 % of the width, so
        // both ends together leave at least a fifth. For 20 px and a 10.24 px bar at scale 1 the
        // cut is 5; with both ends continuing 10 px remain, and 4 after the 6 px margin.
        const float cut = std::min(0.4f * width_px, end_px);
        if (bar.continues_before) width_px -= cut;
        if (bar.continues_after) width_px -= cut;
        width_px = std::max(width_px - 6.0f, 0.0f);
        const auto [font, line] = event_label_font_metrics(bar.label, width_px, label_bar_px, m.max_font, m.min_font,
                                                           m.max_font, m.min_line, m.max_line);
        const LayoutRect label{{body[0], body[1]}, {body[2] - 6.0f * px.x, body[3]}};
        // A title still too wide at the smallest size ends in "..." (a CJK
        // title too, whose width the font fit underestimates).
        quorrel_text::calendar_event_label_paint(layer, label, bar.label, bar.text_colour, 0, 2, font, line,
                                                 bar.special_day ? 1 : 0, v, true);
      }
      for (const MonthMoreCue& cue : bars.cues) {
        const float l = local[cue.column] + 3.0f * px.x;
        const float rgt = std::max(local[cue.column + 1] - 3.0f * px.x, l);
        // Without texts the cue is the bare count, such as "+3".
        const std::string text = p.texts ? more_label(*p.texts, cue.count) : "+" + std::to_string(cue.count);
        const auto [font, line] = event_label_font_metrics(text, (rgt - l) * 0.5f * v.width_px / v.scale,
                                                           label_bar_px, m.max_font, m.min_font, m.max_font,
                                                           m.min_line, m.max_line);
        quorrel_text::calendar_event_label_paint(
            layer, {{(l + rgt) * 0.5f, (cue.top + cue.bottom) * 0.5f}, {rgt - l, cue.top - cue.bottom}}, text,
            month_text_colour(p.style.secondary_text), 0, 2, font, line, 0, v);
      }
      // Bars and cues travel in a child list covering the row's box; a week with neither adds no
      // child.
      if (paint_list_has_content(layer)) {
        qc::PaintChild child;
        child.list = std::make_unique<qc::PaintList>(std::move(layer));
        child.placement = {0.0f, 0.0f, r.box_w, r.box_h};
        child.clip = 1;
        list.children.push_back(std::move(child));
      }
    }
  }
  return list;
}

// What every row's drawing depends on besides its own week and shape: the
// colours, the text metrics and texts, and the viewport.
std::uint64_t paint_key(const MonthGridParams& p, const ViewportMetrics& v) {
  SipHasher13 h;
  hash_bytes4(h, p.style.day_number_text);
  hash_bytes4(h, p.style.month_label_text);
  hash_rgb_bits(h, p.style.grid_line);
  for (float f : {p.grid_metrics.min_font, p.grid_metrics.max_font, p.grid_metrics.min_line, p.grid_metrics.max_line,
                  p.grid_metrics.text_scale, v.width_px, v.height_px, v.scale}) {
    h.write_u32(std::bit_cast<std::uint32_t>(f));
  }
  // Texts of the "+n more" cue and the month labels.
  h.write_u64(p.texts ? siphash13(p.texts->more_format) : 0);
  h.write_u32(p.style.secondary_text);
  return h.finish();
}

// The row's key: the paint's key, its store fingerprint, its week and its
// snapped shape.
RetainedRowKey row_key(std::uint64_t paint, const RowBuild& r) {
  RetainedRowKey key;
  std::array<std::uint32_t, 24>& words = key.words;
  // Adds up to 2 + 2 + 1 + 2 + 16 + 1 = 24. A field added below needs its words counted here and
  // in the array, or the writes would run past it.
  static_assert(2 + 2 + 1 + 2 + 2 * std::tuple_size_v<ColumnEdges> + 1 == std::tuple_size_v<decltype(key.words)>,
                "every word of the key is written");
  std::size_t n = 0;
  auto put64 = [&](std::uint64_t x) {
    words[n++] = static_cast<std::uint32_t>(x);
    words[n++] = static_cast<std::uint32_t>(x >> 32);
  };
  auto put = [&](float f) { words[n++] = std::bit_cast<std::uint32_t>(f); };
  put64(paint);
  put64(r.fingerprint);
  words[n++] = static_cast<std::uint32_t>(r.row.first_day);
  put(r.box_w);
  put(r.box_h);
  for (float e : r.edges) put(e);
  for (float e : r.target_edges) put(e);
  put(r.target_h);
  return key;
}

}  // namespace

// Paints in this order: cell backgrounds, then retained rows, then the star. `p` is not const
// because its caches are updated and the star's frame rate is reported back through it. Painting
// without the row cache aborts, while a missing store merely gives rows without events.
qc::PaintList month_grid_paint(MonthGridParams& p, const LayoutRect& grid, const ViewportMetrics& viewport) {
  qc::PaintList out;
  if (!p.grid_cache) abort_with("month grid painted without its retained rows");
  const ViewportMetrics v = month_sane_viewport(viewport);
  const Px px(v);
  const Vec2 o = p.grid_origin;
  MonthFrame g;
  g.center_x = o.x + grid.center.x;
  g.width = grid.size.x;
  g.left = g.center_x - g.width * 0.5f;
  // Rows are laid out from the anchor row's top (the origin's y), so a
  // drawing never depends on the scroll offset: scrolling moves the whole
  // list, which the month view places at the grid top plus the offset.
  g.grid_top = 0.0f;
  g.grid_height = grid.size.y;
  g.row_height = p.row_height;
  // The lower bound keeps a zero row height from dividing by zero.
  const float divisor = std::max(p.row_height, 0.01f);
  const std::int64_t r0 = month_round(-static_cast<double>(p.scroll_offset) / divisor);

  // Rows are consecutive weeks from row r0 - extra_rows; each week's
  // fingerprint is taken once per paint, with the week before the first row
  // (its lanes carry into the first row).
  const std::int64_t first_index = r0 - p.extra_rows;
  // Four extra rows give 9, centred on `r0`. A negative count gives none, as does the row loop
  // below.
  const std::size_t row_count = p.extra_rows >= 0 ? static_cast<std::size_t>(2 * std::int64_t{p.extra_rows} + 1) : 0;
  std::vector<std::uint64_t> week_hashes;
  if (p.store && row_count > 0) {
    const Day first_week = p.anchor_week + 7 * first_index;
    // The week before the first row is needed too, so it is the one whose range is checked.
    if (!quorrel_time::day_in_range(first_week - 7)) abort_with("overflow in date arithmetic");
    // Every change to the store raises its generation, so fingerprints taken
    // at the current generation still hold; the generation is read before
    // the fingerprints, so a change in between only costs a retake. A
    // saturated generation no longer tells changes apart: no reuse then.
    const std::uint64_t generation = calendar_store_generation(*p.store);
    const bool reusable = generation != std::numeric_limits<std::uint64_t>::max();
    if (p.week_bars) {
      std::lock_guard<std::mutex> lock(p.week_bars->mutex);
      MonthLaneCache& memo = *p.week_bars;
      const auto& store = p.store->shared_state();
      // Neither owner ordered before the other means the same shared state. This compares
      // ownership, not addresses, so a new store placed where an old one lay is not mistaken for
      // it.
      const bool same_store = !memo.painted_store.owner_before(store) && !store.owner_before(memo.painted_store);
      // The remembered fingerprints serve only for exactly the same run of weeks; moving by one
      // week retakes the whole batch.
      if (reusable && same_store && memo.painted_generation == generation && memo.painted_first_week == first_week - 7 &&
          memo.painted_fingerprints.size() == row_count + 1) {
        week_hashes = memo.painted_fingerprints;
      }
    }
    if (week_hashes.empty()) {
      // Hashing happens outside the cache's lock, which is taken again just to store the result.
      week_hashes = month_week_content_hashes(*p.store, first_week - 7, row_count + 1);
      if (p.week_bars) {
        std::lock_guard<std::mutex> lock(p.week_bars->mutex);
        MonthLaneCache& memo = *p.week_bars;
        memo.painted_store = p.store->shared_state();
        // An empty value equals no generation, so fingerprints stored this way are not picked up
        // by the next paint.
        memo.painted_generation = reusable ? std::optional<std::uint64_t>(generation) : std::nullopt;
        memo.painted_first_week = first_week - 7;
        memo.painted_fingerprints = week_hashes;
        bump(memo.fingerprint_batches);
      }
    }
  }
  std::vector<MonthGridRow> rows;
  std::vector<RowBuild> builds;
  rows.reserve(row_count);
  builds.reserve(row_count);
  const std::uint64_t paint = paint_key(p, v);
  // Snapped edges by their inputs: rows of one shape give the same inputs.
  struct Snapped {
    std::array<std::uint32_t, 10> in{};
    ColumnEdges out{};
  };
  // Two slots, because each row asks for its current and its target edges; rows of one shape then
  // find both already snapped.
  std::array<std::optional<Snapped>, 2> snapped;
  auto snap = [&](const ColumnEdges& e, float center_x, float width) {
    std::array<std::uint32_t, 10> in{};
    for (std::size_t k = 0; k < 8; ++k) in[k] = std::bit_cast<std::uint32_t>(e[k]);
    in[8] = std::bit_cast<std::uint32_t>(center_x);
    in[9] = std::bit_cast<std::uint32_t>(width);
    for (const std::optional<Snapped>& s : snapped) {
      if (s && s->in == in) return s->out;
    }
    std::swap(snapped[0], snapped[1]);
    snapped[0] = Snapped{in, month_snap_column_edges(e, center_x, width, v)};
    return snapped[0]->out;
  };
  // True while the focus is grown or about to grow, so the target shape is in force from the first
  // frame of the transition.
  const bool target_focus = p.focus.q_counts && (p.focus.focus_level > kMonthLevelThreshold ||
                                                  p.focus_to > kMonthLevelThreshold);
  for (std::int64_t i = r0 - p.extra_rows; i <= r0 + p.extra_rows; ++i) {
    month_grid_row(rows, p.focus, g, 0.0f, p.anchor_week, i);
    RowBuild b;
    b.row = rows.back();
    b.index = i;
    b.month_of_first = month_first_of_month(b.row.first_day);
    b.month_of_last = month_first_of_month(b.row.first_day + 6);
    const MonthRowRect& rect = b.row.rect;
    // Rounded to whole physical pixels, so tiny differences in the computed rectangle do not
    // change the key: 64.3 px and 63.8 px both give 64.
    b.box_w = std::round(rect.width * 0.5f * v.width_px) * 2.0f / v.width_px;
    b.box_h = std::round(rect.height * 0.5f * v.height_px) * 2.0f / v.height_px;
    b.edges = snap(month_column_edges(p.focus, i, rect.center_x, b.box_w), rect.center_x, b.box_w);
    // During a focus, texts are sized for at most the plain row height: a row grown to 105 px over
    // a 64 px base keeps its 64 px fonts instead of changing them at each step.
    b.target_h = target_focus ? std::min(p.row_height, b.box_h) : b.box_h;
    const bool focus_here = target_focus && p.focus.q_week == i && p.focus_to > kMonthLevelThreshold;
    // The focused row uses its fully grown columns (progress 1) whatever the present progress;
    // other rows use equal columns.
    b.target_edges = snap(month_column_edges_for(rect.center_x, b.box_w,
                                                 focus_here ? std::optional<ColumnFocus>{{p.focus.q_column, 1.0f}}
                                                            : std::nullopt),
                          rect.center_x, b.box_w);
    if (p.store) {
      // Entry 0 belongs to the week before the first row, so row k finds its own hash at k + 1 and
      // its predecessor's at k.
      const auto k = static_cast<std::size_t>(i - first_index);
      b.previous_fingerprint = week_hashes[k];
      b.fingerprint = week_hashes[k + 1];
    }
    // Comes last because the key reads the fingerprint, the box and both sets of edges.
    b.key = row_key(paint, b);
    builds.push_back(b);
  }

  // Retained rows by week id.
  DayNumberSizes sizes(v, p.grid_metrics);
  RetainedWeekRows& cache = *p.grid_cache;
  // The last paint's rows move aside (a handful: a linear search beats a map);
  // a row taken over is marked with a week id no row has.
  constexpr std::int64_t kTaken = std::numeric_limits<std::int64_t>::min();
  std::vector<RetainedWeekRow>& previous = cache.previous;
  previous.clear();
  // Swapping after the clear hands over the old rows and gives `entries` an empty vector, so both
  // buffers keep their memory from paint to paint.
  previous.swap(cache.entries);
  cache.entries.reserve(builds.size());
  // Moving an entry out leaves its slot in place, so other iterators stay valid; the mark keeps it
  // from being found again or counted as dropped.
  auto take = [&](std::vector<RetainedWeekRow>::iterator it) {
    RetainedWeekRow entry = std::move(*it);
    it->week_id = kTaken;
    return entry;
  };
  for (const RowBuild& b : builds) {
    const std::int64_t week_id = b.row.first_day + kWeekIdBias;
    if (!quorrel_time::day_in_range(week_id - kWeekIdBias)) abort_with("retained calendar week id must be valid");
    // Rows are laid out from y = 0, so only the origin's x has to be taken off.
    const Vec2 position{b.row.rect.center_x - o.x, b.row.rect.center_y};
    auto it = std::find_if(previous.begin(), previous.end(),
                           [&](const RetainedWeekRow& r) { return r.week_id == week_id; });
    // With an equal key the same drawing is kept and just its position is renewed, which is the
    // usual case while scrolling.
    if (it != previous.end() && it->key == b.key) {
      RetainedWeekRow entry = take(it);
      entry.position = position;
      bump(cache.reused);
      cache.entries.push_back(std::move(entry));
      continue;
    }
    // A week drawn anew keeps its drawing id (the controller tells the
    // drawings apart), so the scenes made from the row keep their shape.
    std::optional<std::uint64_t> drawing_id;
    if (it != previous.end()) {
      drawing_id = take(it).drawing_id;
      bump(cache.discarded);
    }
    RetainedWeekRow entry;
    entry.drawing = std::make_shared<const qc::PaintList>(build_row(p, b, v, sizes));
    entry.drawing_id = drawing_id ? *drawing_id : next_calendar_drawing_id();
    entry.week_id = week_id;
    entry.key = b.key;
    entry.position = position;
    bump(cache.rebuilt);
    cache.entries.push_back(std::move(entry));
  }
  // What is still unmarked belongs to weeks no longer in the painted range.
  bump(cache.discarded, static_cast<std::size_t>(std::count_if(previous.begin(), previous.end(), [&](const RetainedWeekRow& r) {
                           return r.week_id != kTaken;
                         })));
  previous.clear();

  // Cell backgrounds (one fill per cell, a ring more on a selected today).
  out.rects.reserve(7 * builds.size());
  for (const RowBuild& b : builds) {
    const MonthRowRect& rect = b.row.rect;
    for (int t = 0; t < 7; ++t) {
      const Day day = b.row.first_day + t;
      Rgb3 colour;
      // Today's colour wins over the selection's; when both apply, the ring below shows the
      // selection.
      if (day == p.today) {
        colour = p.style.today_fill;
      } else if (p.selected_day == day) {
        colour = p.style.selected_fill;
      } else {
        const Rgb3& base = quorrel_time::weekday_of(day) >= 5 ? p.style.weekend_fill : p.style.weekday_fill;
        const Day month = b.month_of(day);
        float a = 0.0f;
        // A month without a recorded fill starts at 0, that is, in the outside colour.
        for (const MonthFill& fill : p.month_fills) {
          if (fill.month == month) a = fill.alpha;
        }
        const float target = p.fill_month == month ? 1.0f : 0.0f;
        // Moves from the recorded strength to 1 for the month in focus and to 0 for others.
        // Halfway from March to April, March is at 1 + (0 - 1) x 0.5 = 0.5 and April at 0 + (1 -
        // 0) x 0.5 = 0.5.
        const float f = a + (target - a) * p.fill_progress;
        const Rgb3& out_fill = p.style.outside_month_fill;
        if (f <= 0.0f) {
          colour = out_fill;
        } else if (f >= 1.0f) {
          colour = base;
        } else {
          for (int c = 0; c < 3; ++c) colour[c] = out_fill[c] + (base[c] - out_fill[c]) * f;
        }
      }
      const float l = b.edges[t] - o.x, r = b.edges[t + 1] - o.x;
      const float top = rect.top(), bottom = rect.bottom();
      push_fill(out, l, top, r, bottom, opaque(colour));
      if (day == p.today && p.selected_day == day) {
        const float cell_w_px = (r - l) * 0.5f * v.width_px, cell_h_px = (top - bottom) * 0.5f * v.height_px;
        // Four logical pixels, at least one physical and at most half the cell's shorter side: 8
        // at scale 2, but 5 in a cell 10 px high.
        const float border = std::min(std::max(4.0f * v.scale, 1.0f), std::max(std::min(cell_w_px, cell_h_px) * 0.5f, 1.0f));
        qc::paint_push_rounded_rect(out, {{(l + r) * 0.5f, (top + bottom) * 0.5f}, {r - l, top - bottom}}, v,
                                    {0, 0, 0, 0}, {0, 0, 0, 0}, opaque(p.style.selected_fill), border, {1, 1, 1, 1},
                                    0);
      }
    }
  }

  // Retained rows as cached layers.
  for (const RetainedWeekRow& entry : cache.entries) {
    qc::PaintChild child;
    child.cached_layer = entry.drawing;
    child.layer_key = entry.drawing_id;
    // Entries hold no box size, so it is fetched from the build with the same week id.
    for (const RowBuild& b : builds) {
      if (b.row.first_day + kWeekIdBias == entry.week_id) {
        child.placement = {entry.position.x, entry.position.y, b.box_w, b.box_h};
      }
    }
    out.children.push_back(std::move(child));
  }

  // The star over the star day's number.
  if (p.star_day && p.star_frames) {
    for (const RowBuild& b : builds) {
      const std::int64_t column = *p.star_day - b.row.first_day;
      // The star day lies in at most one row; rows that do not hold it give a column outside 0 to
      // 6.
      if (column < 0 || column > 6) continue;
      const MonthRowRect& rect = b.row.rect;
      const float l = b.edges[column], r = b.edges[column + 1];
      const LayoutRect cell{{(l + r) * 0.5f, rect.center_y}, {r - l, rect.height}};
      const auto [font, line] = responsive_size_pair(v, p.grid_metrics, cell.size.x, cell.size.y, 0.18f, 0.24f);
      (void)line;
      const auto civil = quorrel_time::civil_from_days(*p.star_day);
      const auto [number_box, badge] =
          day_number_layout(cell, v, std::to_string(civil ? civil->day : 0), font, p.label_size);
      (void)number_box;
      // The frames are requested at the badge's size in physical pixels, at least 1 by 1. If none
      // come back, the star is left out and the rest of the grid stands.
      const auto w = static_cast<std::uint32_t>(std::max(1.0f, std::round(badge.size.x * 0.5f * v.width_px)));
      const auto h = static_cast<std::uint32_t>(std::max(1.0f, std::round(badge.size.y * 0.5f * v.height_px)));
      const auto frames = p.star_frames->lottie_frames_for_size(w, h);
      if (!frames || frames->frames.empty()) break;
      p.star_frame_rate_drawn = frames->frame_rate;
      const double elapsed = p.star_anim_start ? month_seconds_since(p.now, *p.star_anim_start) : 0.0;
      // Runs at 85 % of the animation's own speed: one second at 60 frames per second gives step
      // 51.
      const auto n = static_cast<std::int64_t>(std::floor(elapsed * frames->frame_rate * 0.85));
      const int a = frames->first_frame, last = frames->last_frame;
      // The loop covers frames 8 to 92, cut to the frames that exist. In an animation from 0 to
      // 100 it is 85 long, so step 51 shows frame 59 and step 100 shows 8 + 15 = 23. If the last
      // frame is 5, both ends become 5 and the star stands still.
      const int lo = std::max(a, std::min(last, 8));
      const int hi = std::max(a, std::min(last, 92));
      const std::int64_t length = std::max(hi - lo + 1, 1);
      const std::int64_t frame = std::clamp<std::int64_t>(lo + ((n % length) + length) % length, a, last);
      const std::size_t index = static_cast<std::size_t>(frame - a);
      // The image list may be shorter than the frame range says, so the index is checked before
      // use.
      if (index >= frames->frames.size()) break;
      qc::PaintImage image;
      image.center = {badge.center.x - o.x, badge.center.y};
      image.size = {badge.size.x, badge.size.y};
      image.tint = {1, 1, 1, 1};
      image.image = frames->frames[index];
      out.images.push_back(std::move(image));
      break;
    }
  }
  (void)px;
  return out;
}

namespace {
// Returns null both when no animation is found under the name and when its frames cannot be made;
// the painter then draws no star.
class EmbeddedStarFrames final : public StarFrameSource {
 public:
  std::shared_ptr<const StarFrames> lottie_frames_for_size(std::uint32_t width, std::uint32_t height) override {
    const lottie::LottieSource* star = lottie::lottie_source_named("star");
    if (star == nullptr) return nullptr;
    auto frames = lottie::lottie_frames_for_size(*star, width, height);
    return frames.ok() ? std::move(*frames) : nullptr;
  }
};
}  // namespace

std::shared_ptr<StarFrameSource> embedded_star_frames() {
  // One source shared by all callers, created at the first call and kept until the program ends.
  static const std::shared_ptr<StarFrameSource> source = std::make_shared<EmbeddedStarFrames>();
  return source;
}

// Paints the weekday names over seven equal columns, which do not follow a focused column below.
// The result is relative to `origin` on both axes.
qc::PaintList month_header_layout(const CalendarTexts& texts, std::uint8_t week_start, const Rgb3& header_fill,
                                  std::uint32_t title_text, const Rgb3& header_line, const TextLimits& metrics,
                                  const LayoutRect& header, const ViewportMetrics& viewport, Vec2 origin) {
  const ViewportMetrics v = month_sane_viewport(viewport);
  const Px px(v);
  qc::PaintList list;
  ColumnEdges e = month_column_edges_for(header.center.x, header.size.x, std::nullopt);
  // Snapping has to come before the origin is subtracted: pixel centres are defined in viewport
  // coordinates, and shifted edges would land beside them.
  e = month_snap_column_edges(e, header.center.x, header.size.x, v);
  // The first column's width sets the font for all seven names, so they match even where snapping
  // made columns differ by a pixel.
  const auto [font, line] = responsive_size_pair(v, metrics, e[1] - e[0], header.size.y, 0.4f, 0.48f);
  for (float& x : e) x -= origin.x;
  const float left = e[0], right = e[7];
  const float top = header.center.y + header.size.y * 0.5f - origin.y;
  const float bottom = header.center.y - header.size.y * 0.5f - origin.y;
  push_fill(list, left, top, right, bottom, opaque(header_fill));
  for (int k = 0; k < 7; ++k) {
    const LayoutRect cell{{(e[k] + e[k + 1]) * 0.5f, (top + bottom) * 0.5f}, {e[k + 1] - e[k], top - bottom}};
    // Names are stored from Monday: with `week_start` 6 the first column takes entry 6, Sunday,
    // and the second wraps to entry 0.
    quorrel_text::QuorrelText t(std::string(texts.weekday_short_names[(week_start + k) % 7]));
    t.font_size = font;
    t.line_height = line;
    t.colour = month_text_colour(title_text);
    t.align = 2;
    (void)qc::paint_list_append(list, quorrel_text::text_widget_paint(t, cell, v));
  }
  const qc::Rgba line_colour = opaque(header_line);
  push_fill(list, left, bottom + px.phys_y, right, bottom, line_colour);
  for (int k = 0; k < 8; ++k) {
    // As in the rows, the last line is pulled in by one physical pixel so that it stays inside the
    // header.
    const float x = std::clamp(e[k], left, right - px.phys_x);
    push_fill(list, x, top, x + px.phys_x, bottom, line_colour);
  }
  return list;
}

}  // namespace daxo::quorrel_widgets::calendar
