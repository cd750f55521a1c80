/*
 * Supplies the painting, scrolling, caching and header-button code shared by the day and week
 * grids. Painters take boxes in logical pixels, let a GridMapper turn them into local units and
 * append to a paint list. paint_now_marker has to run before paint_hour_labels, because it returns
 * the hour whose label must be left out. DayRowCache and TimeGridMetricsCache each guard their
 * state with their own mutex and work again only when their key changes. The view's touch, mouse
 * and hover handlers all end in HeaderButtons, which keeps the pressed and hovered state of the
 * two arrow buttons.
 */
#include "quorrel_widgets/quorrelCalendar/day_view/time_grid.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "quorrel_base/siphash.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/icon_widget/icon_widget.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_view_dates.hpp"
#include "quorrel_widgets/quorrelCalendar/event_rows.hpp"
#include "quorrel_widgets/quorrelCalendar/eventbox.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo::quorrel_widgets::calendar {

namespace qc = daxo::quorrel_controller;

namespace {
constexpr std::uint8_t kVAlignMiddle = 2;
constexpr std::int64_t kMsPerMinute = 60'000;
}  // namespace

qc::Rgba grid_opaque(const Rgb3& c) { return {c[0], c[1], c[2], 1.0f}; }

// The input's alpha is ignored and the result is fully opaque. Channels outside 0 to 1 are
// clamped: {1, 0.5, 0} gives bytes 255, 128, 0 and so 0xFF0080FF.
std::uint32_t grid_packed_colour(const qc::Rgba& c) {
  const auto byte = [](float v) {
    return static_cast<std::uint32_t>(std::clamp(std::round(v * 255.0f), 0.0f, 255.0f));
  };
  return 0xFF000000u | byte(c[2]) << 16 | byte(c[1]) << 8 | byte(c[0]);  // bytes R, G, B, A in memory order
}

// Gives exactly two characters for any input: 7 becomes "07", -3 becomes "00" and 123 becomes
// "99".
std::string grid_two_digits(int v) {
  const int clamped = std::clamp(v, 0, 99);
  return {static_cast<char>('0' + clamped / 10), static_cast<char>('0' + clamped % 10)};
}

// Rounds to a quarter pixel with a floor of 1, so 100.3 becomes 100.25 and 0.3 becomes 1. Values
// from a million up, infinity and NaN skip the rounding; NaN passes through std::max because it is
// the first argument.
float grid_quarter_px(float v) {
  const float at_least = std::max(v, 1.0f);
  return std::isfinite(at_least) && at_least < 1'000'000.0f ? std::round(at_least * 4.0f) / 4.0f : at_least;
}

void grid_push_fill(qc::PaintList& list, const GridMapper& mp, const DayRect& r, const qc::Rgba& colour) {
  // Written as a negated "greater than" so that a NaN size is rejected along with empty and
  // inverted boxes.
  if (!(r.width() > 0.0f) || !(r.height() > 0.0f)) return;
  const LayoutRect q = mp.rect(r);
  qc::paint_push_rect(qc::plain_fill(q.center.x, q.center.y, q.size.x, q.size.y, colour), list);
}

// Text is centred vertically in `box`, which is already in local units, while `font` and `line`
// are sizes for the text widget. A box without area adds nothing to the list.
void grid_paint_text(qc::PaintList& list, std::string text, const LayoutRect& box, std::uint32_t colour, float font,
                     float line, std::uint8_t align, const ViewportMetrics& v) {
  if (!(box.size.x > 0.0f) || !(box.size.y > 0.0f)) return;
  quorrel_text::QuorrelText t(std::move(text));
  t.vertical_align = kVAlignMiddle;
  t.font_size = font;
  t.line_height = line;
  t.colour = colour;
  t.align = align;
  (void)qc::paint_list_append(list, quorrel_text::text_widget_paint(t, box, v));
}

// Takes the list by value and moves it into the child, so the parent owns it afterwards. Children
// are appended, which makes the order of calls the paint order.
void grid_push_child(qc::PaintList& parent, qc::PaintList list, const std::array<float, 4>& placement,
                     std::uint8_t clip, std::optional<std::uint64_t> key) {
  qc::PaintChild child;
  child.key = key;
  child.list = std::make_unique<qc::PaintList>(std::move(list));
  child.placement = placement;
  child.clip = clip;
  parent.children.push_back(std::move(child));
}

// Draws one all-day item: first its box, then its label in the body that rasterize_event_box
// returns, with the font fitted to the row height.
void paint_band_item(qc::PaintList& band, const GridMapper& bm, const DayRect& row, const DayAllDayItem& item,
                     float row_height, const CalendarTextSizes& ts, const ViewportMetrics& v) {
  // Two pixels are kept free above and below the text. A 22 pixel row leaves 18, and 0.72 of that
  // prefers a font of 12.96, subject to the limits below.
  const float avail = std::max(row_height - 4.0f, 1.0f);
  // The smallest font is at least 12 and two above the configured minimum, but max_font wins over
  // both, so the range handed to the fitting never has its low end above its high end.
  const float lo = std::min(ts.max_font, std::max(ts.min_font + 2.0f, 12.0f));
  const float preferred = std::min(ts.max_font, std::max(lo, 0.72f * avail));
  const float line_lo = std::min(ts.max_line, std::max(ts.min_line + 2.0f, 15.0f));
  const LayoutRect q = bm.rect(row);
  const auto body = rasterize_event_box(band, {q.center.x, q.center.y, q.size.x, q.size.y}, item.continues_before,
                                        item.continues_after, v, row_height, item.fill);
  // body[2] is a width in local units. Dividing by px_x turns it into pixels, less 6 for the side
  // margins; the label box below multiplies back.
  const float inner_w = body[2] / bm.px_x - 6.0f;
  if (!(inner_w > 0.0f)) return;
  const auto [font, line] =
      event_label_font_metrics(item.label, inner_w, avail, preferred, lo, ts.max_font, line_lo, ts.max_line);
  quorrel_text::calendar_event_label_paint(band, {{body[0], body[1]}, {inner_w * bm.px_x, body[3] - 4.0f * bm.px_y}},
                                           item.label, item.text_colour, 0, 2, font, line,
                                           item.is_special_day ? 1 : 0, v);
}

// Builds the box and its label in a list of their own, in coordinates relative to the box, and
// hangs that list on the scrolled layer as an unclipped child. A box too small for text is still
// drawn.
void paint_timed_box(qc::PaintList& moving, const GridMapper& km, const DayRect& b, const DayTimedItem& item,
                     const CalendarTextSizes& ts, std::unordered_map<std::string, quorrel_text::QuorrelText>& texts,
                     const ViewportMetrics& v) {
  qc::PaintList one;
  const GridMapper bm = km.inside(b);
  qc::paint_push_rounded_rect(one, bm.rect(b), v, {3, 3, 3, 3}, grid_opaque(item.fill), {0, 0, 0, 0}, 0.0f,
                              {0, 0, 0, 0}, 0);
  const DayRect inner{b.left + 3.0f, b.top + 2.0f, b.right - 3.0f, b.bottom - 2.0f};
  if (inner.width() > 0.0f && inner.height() > 0.0f) {
    // Estimated here, for the boxes drawn, not for every item of the day.
    const float w1 = estimate_text_width(item.label, 1.0f);
    // The smaller of two fits wins: by width, using the label's estimated width at font size 1,
    // and by height at 0.6 of the box. With 80 by 20 pixels inside and an estimate of 5, these are
    // 16 and 12, so 12 is used. std::clamp needs max_font to be at least 6, which
    // time_grid_text_sizes ensures.
    const float font = std::min(std::clamp(inner.width() / std::max(w1, 1.0f), 6.0f, ts.max_font),
                                std::clamp(0.6f * std::max(inner.height(), 1.0f), 6.0f, ts.max_font));
    // 1.25 times the font and at least 8, then cut to max_line: a font of 12 asks for a line of
    // 15.
    const float line = std::min(ts.max_line, std::max(8.0f, 1.25f * font));
    // Shortened to its box rather than clipped: a clip inside the scrolled
    // content would stay behind when a scroll moves it as a translation.
    // Kept across paints: its shortening memo spares measuring again.
    if (texts.size() > 512) texts.clear();
    // Entries are keyed by label alone, so items with the same label share one text object.
    // Colour, font and flags must therefore be set again at each paint, or one item would show
    // another's.
    quorrel_text::QuorrelText& t = texts.try_emplace(item.label, item.label).first->second;
    t.font_size = font;
    t.line_height = line;
    t.colour = item.text_colour;
    t.runs_flag = item.is_special_day ? 1 : 0;
    t.vertical_align = 0;
    t.layout_flags = 1;
    t.overflow = 3;
    (void)qc::paint_list_append(one, quorrel_text::text_widget_paint(t, bm.rect(inner), v));
  }
  grid_push_child(moving, std::move(one), km.placement(b), 0);
}

// Repairs sizes so that later clamps have valid ranges: max_font is at least 6, max_line at least
// 8, and no minimum exceeds its maximum. The maxima must be fixed first, since the minima are cut
// to them. A max_font of 4 with a min_font of 9 becomes 6 and 6.
CalendarTextSizes time_grid_text_sizes(CalendarTextSizes sizes) {
  // NaN fails the comparison and infinity the finite test, so both fall back to `lo`.
  const auto at_least = [](float v, float lo) { return v >= lo && std::isfinite(v) ? v : lo; };
  sizes.max_font = at_least(sizes.max_font, 6.0f);
  sizes.max_line = at_least(sizes.max_line, 8.0f);
  sizes.min_font = std::isfinite(sizes.min_font) ? std::min(sizes.min_font, sizes.max_font) : sizes.max_font;
  sizes.min_line = std::isfinite(sizes.min_line) ? std::min(sizes.min_line, sizes.max_line) : sizes.max_line;
  return sizes;
}

// Returns a copy of the day's rows; shared_rows avoids the copy.
std::vector<DayItem> DayRowCache::rows(const std::optional<CalendarStore>& store, std::int64_t date) {
  return *shared_rows(store, date);
}

// Returns the rows of one day, querying the store only when that day is not cached for the current
// store generation. The shared pointer keeps a caller's rows alive after the cache has been
// emptied. Without a store the result is an empty vector, never a null pointer.
std::shared_ptr<const std::vector<DayItem>> DayRowCache::shared_rows(const std::optional<CalendarStore>& store,
                                                                     std::int64_t date) {
  const std::uint64_t generation = store ? calendar_store_generation(*store) : 0;
  // Held through the query as well, so two threads asking for the same day do not both run it.
  std::lock_guard<std::mutex> lock(mutex_);
  if (generation == generation_) {
    if (const auto found = cache_.find(date); found != cache_.end()) return found->second;
  } else {
    // A new generation means that any cached day may be out of date, so all of them go, not just
    // the one asked for.
    generation_ = generation;
    cache_.clear();
  }
  auto rows = std::make_shared<const std::vector<DayItem>>(
      store ? query_event_rows_by_day_key_range(*store, date, date) : std::vector<DayItem>{});
  // Bounds the cache at 64 days. It is emptied whole instead of dropping the oldest day, so the
  // next visit to each dropped day queries again.
  if (cache_.size() >= 64) cache_.clear();
  cache_[date] = rows;
  return rows;
}

std::size_t DayRowCache::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cache_.size();
}

// Keeps one result, keyed by a hash of the inputs. Pixel sizes enter the key rounded to quarters,
// so a resize that rounds to the same quarter returns the metrics of the earlier size.
DayViewMetrics TimeGridMetricsCache::get(const CalendarTextSizes& sizes, float text_scale, const ViewportMetrics& m,
                                         float widget_w_px, float widget_h_px) {
  SipHasher13 h;
  for (float value : {grid_quarter_px(m.width_px), grid_quarter_px(m.height_px), grid_quarter_px(widget_w_px),
                      grid_quarter_px(widget_h_px), m.scale, sizes.min_font, sizes.max_font, sizes.min_line,
                      sizes.max_line, text_scale}) {
    // Floats are hashed by their bits, so any change of a text size or scale, however small, gives
    // a different input to the hash.
    h.write_u32(std::bit_cast<std::uint32_t>(value));
  }
  const std::uint64_t key = h.finish();
  std::lock_guard<std::mutex> lock(mutex_);
  // valid_ covers the first call, when key_ does not yet belong to any computed metrics.
  if (!valid_ || key_ != key) {
    metrics_ = day_view_metrics(sizes, text_scale, m, widget_w_px, widget_h_px);
    key_ = key;
    valid_ = true;
  }
  return metrics_;
}

// Finds the scroll position, in hours, of the day's earliest timed event. Rows of 13:30 and 7:15
// give 7.25; a day without timed events gives 9.
float time_grid_first_event_hour(const std::vector<DayItem>& rows, std::int64_t date, const TimeZone* zone) {
  float target = 9.0f;
  bool found = false;
  for (const DayItem& row : rows) {
    const auto first = day_item_start_date(row, zone);
    const auto last = day_item_last_date(row, zone);
    // All-day rows and those ending on another date than they start do not count. A missing start
    // date is taken as `date`, and a row without a last date is not dropped here.
    if (row.all_day || (last && first.value_or(date) != *last)) continue;
    // The same day-column span the paint and the hit test use.
    if (const auto span = event_time_span_local(row.start_ms, row.end_ms, date, zone)) {
      // The first event replaces the default even when it is later than 9; only after that is the
      // minimum taken.
      target = found ? std::min(target, span->first) : span->first;
      found = true;
    }
  }
  return std::clamp(target, 0.0f, kDayScrollExtent);
}

// Returns the moment of the next full wall-clock minute on the monotonic clock. At 125000 ms the
// minute is 5000 ms old, so the wait is 55 seconds. Exactly on a minute the wait is a full 60
// seconds, never zero.
Instant time_grid_minute_deadline(std::int64_t wall_ms, Instant now) {
  std::uint64_t wait_ns = 60'000'000'000ull;
  // For a negative wall time % yields zero or a negative remainder, which could make the wait
  // longer than a minute, so the plain 60 seconds stay.
  if (wall_ms >= 0) wait_ns = static_cast<std::uint64_t>(kMsPerMinute - wall_ms % kMsPerMinute) * 1'000'000ull;
  return qc::instant_add_nanos(now, wait_ns);
}

// Tells when the view next needs a frame to move the now line. The first active call arms the
// deadline, and later calls return the same one until it is reached. Turning inactive forgets it,
// so the next activation starts from the current wall time.
std::optional<Instant> MinuteTicker::next(bool active, std::int64_t wall_ms, Instant now) {
  if (!active) {
    deadline.reset();
    return std::nullopt;
  }
  if (!deadline) {
    deadline = time_grid_minute_deadline(wall_ms, now);
    return deadline;
  }
  if (now < *deadline) return deadline;
  // Armed again before `now` is returned, so the following call waits for the next minute instead
  // of asking for a frame at once again.
  deadline = time_grid_minute_deadline(wall_ms, now);
  return now;  // reached: a frame at once
}

// Hours since midnight as a fraction: 48600 seconds, 13:30, give 13.5.
float time_grid_hours_of(const quorrel_time::LocalDateTime& local) {
  return static_cast<float>(local.second_of_day) / 3600.0f + static_cast<float>(local.millisecond) / 3.6e6f;
}

// Shows the time as HH:MM only when the local day is `today`; otherwise it uses the given text.
// 48900 seconds give 13 and 815 % 60 = 35, so "13:35".
std::string time_grid_now_label(const std::optional<quorrel_time::LocalDateTime>& local, std::int64_t today,
                                std::string_view now_text) {
  if (!local || local->day != today) return std::string(now_text);
  return grid_two_digits(local->second_of_day / 3600) + ":" + grid_two_digits(local->second_of_day / 60 % 60);
}

// Draws the clock icon, the line and its label on the scrolled layer, and collects the rectangles
// they cover. It returns the one hour whose label collides with them and lies nearest to the line,
// or nothing if none collides.
std::optional<int> paint_now_marker(qc::PaintList& moving, const GridMapper& km, const NowMarker& now,
                                    const ViewportMetrics& v) {
  const float scale = v.scale;
  const float thick = now.thick_px / scale;
  // The line's centre on the centre of a physical pixel row (on a row
  // boundary for an even thickness), so both its edges are whole pixels.
  const float screen = (now.layer_top + now.hours * now.hour_height) * scale;
  // With a scale of 1.5, a layer top of 10, 9.5 hours and 40 pixels an hour, `screen` is 585. A
  // thickness of 3 centres on 585.5 with edges at 584 and 587; a thickness of 2 centres on 585
  // with edges at 584 and 586.
  const bool even = std::fmod(std::round(now.thick_px), 2.0f) == 0.0f;
  const float centre = even ? std::round(screen) : std::floor(screen) + 0.5f;  // physical
  // Back to logical pixels and relative to the layer. The layer's top had to be included before
  // rounding, because the pixel grid belongs to the screen and not to the scrolled content.
  const float y = centre / scale - now.layer_top;
  const auto theme_accent = daxo_app_shared::appthemes::current_theme().outline_strong;
  const qc::Rgba accent{theme_accent.r, theme_accent.g, theme_accent.b, 1.0f};
  const std::uint32_t packed = grid_packed_colour(accent);
  // Stays 0 when the icon is not in the catalogue or cannot be pushed, so the line then starts at
  // the layer's left edge.
  float line_left = 0.0f;
  std::vector<DayRect> covered;
  if (const auto* icon = icons::icon_catalog_lookup("caltime")) {
    const float left = std::round(now.icon_left * scale) / scale;
    // On a whole pixel, centred on the line's centre to half a pixel (the
    // quarter-pixel margins keep the choice away from float noise).
    const float top = std::floor(centre - 8.0f * scale + 0.75f) / scale - now.layer_top;
    const DayRect box{left, top, left + 16.0f, top + 16.0f};
    const LayoutRect q = km.rect(box);
    if (quorrel_icon::push_icon_image(moving, *icon, q.center, 16.0f * scale, 16.0f * scale, packed, v)) {
      line_left = box.right + 4.0f;
      covered.push_back(box);
    }
  }
  const DayRect line{line_left, y - thick / 2.0f, now.line_right, y + thick / 2.0f};
  grid_push_fill(moving, km, line, accent);
  covered.push_back(line);
  const float font = std::max(0.78f * now.metrics.small_font_size_again, 8.0f);
  const float line_h = std::max(0.78f * now.metrics.small_line_height_again, font);
  // The label sits 2 pixels above the line's top edge and starts where the line starts.
  const DayRect label_box{line_left, y - thick / 2.0f - 2.0f - line_h, now.line_right, y - thick / 2.0f - 2.0f};
  if (label_box.width() > 0.0f && label_box.height() > 0.0f) {
    grid_paint_text(moving, now.label, km.rect(label_box), packed, font, line_h, kGridAlignStart, v);
    // Only the estimated width of the text counts as covered. Using the whole box would hide hour
    // labels far to the right of the words.
    const float measured = std::min(estimate_text_width(now.label, font), label_box.width());
    covered.push_back({label_box.left, label_box.top, label_box.left + measured, label_box.bottom});
  }
  std::optional<int> hidden;
  float nearest = 0.0f;
  for (int h = 0; h <= 24; ++h) {
    const float hy = static_cast<float>(h) * now.hour_height;
    const float lh = std::min(14.0f, now.hour_height);
    // Must match the box in paint_hour_labels, or the wrong label would be judged to collide.
    const DayRect box{now.label_left, hy - lh / 2.0f, now.label_right, hy + lh / 2.0f};
    const bool hit = std::any_of(covered.begin(), covered.end(), [&](const DayRect& c) {
      return box.left < c.right && c.left < box.right && box.top < c.bottom && c.top < box.bottom;
    });
    // The earlier hour wins a tie.
    if (hit && (!hidden || std::fabs(hy - y) < nearest)) {
      hidden = h;
      nearest = std::fabs(hy - y);
    }
  }
  return hidden;
}

// Draws the labels 00:00 to 24:00, each centred on its hour line. Both ends are included, so there
// are 25 before the hidden one is left out. An empty `hidden` equals no hour.
void paint_hour_labels(qc::PaintList& moving, const GridMapper& km, float left, float right, float hour_height,
                       std::optional<int> hidden, std::uint32_t colour, const DayViewMetrics& dm,
                       const ViewportMetrics& v) {
  for (int h = 0; h <= 24; ++h) {
    if (hidden == h) continue;
    const float hy = static_cast<float>(h) * hour_height;
    // In hours lower than 14 pixels the boxes shrink to the hour's height, so neighbouring labels
    // do not overlap.
    const float lh = std::min(14.0f, hour_height);
    const DayRect box{left, hy - lh / 2.0f, right, hy + lh / 2.0f};
    grid_paint_text(moving, grid_two_digits(h) + ":00", km.rect(box), colour, dm.small_font_size_again,
                    dm.small_line_height_again, kGridAlignEnd, v);
  }
}

// Moves `position`, in hours, by `delta` in local units, and reports whether it moved and, where
// possible, by which translation the painted layer can follow. Unlike in the painters,
// `hour_height` is in local units here.
TimeGridScroll time_grid_scroll(float& position, float hour_height, const ViewportMetrics& m, float delta,
                                std::uint64_t child_key, bool whole_pixels) {
  // Brings the caller's value into range even when the call then returns without scrolling.
  position = std::clamp(position, 0.0f, kDayScrollExtent);
  if (!std::isfinite(delta) || !(m.height_px > 0.0f) || !std::isfinite(m.height_px) || !(m.scale > 0.0f)) return {};
  // The divisor is never below 18 logical pixels expressed in local units, nor below 0.01, so very
  // low hours do not make a small delta leap across the day.
  const float unit = std::max({std::fabs(hour_height), 18.0f * 2.0f * m.scale / m.height_px, 0.01f});
  const float old = position;
  float next = std::clamp(old + delta / unit, 0.0f, kDayScrollExtent);
  const float hour_px = std::fabs(hour_height) * m.height_px / 2.0f;  // physical pixels
  const bool snap = whole_pixels && hour_px > 0.0f && std::isfinite(hour_px);
  // The ends are not snapped, so that a scroll can reach exactly 0 or the full extent.
  if (snap && next > 0.0f && next < kDayScrollExtent) {
    // The step, not the position, is rounded to whole pixels. With 40 pixels an hour, a step of
    // 0.33 hours is 13.2 pixels; it becomes 13, or 0.325 hours.
    next = std::clamp(old + std::round((next - old) * hour_px) / hour_px, 0.0f, kDayScrollExtent);
  }
  // A step rounded to nothing, or a push against an end, is not reported as movement, and
  // `position` keeps its value.
  if (!(std::fabs(next - old) > 1.1920929e-7f)) return {};
  position = next;
  const float moved_px = (next - old) * hour_px;
  // A step cut short at an end may be a fraction of a pixel. Shifting the painted layer by it
  // would break the pixel alignment, so only the movement is reported, without a translation.
  if (snap && std::fabs(moved_px - std::round(moved_px)) > 1e-3f) return {true, std::nullopt};
  return {true, qc::ScrollTranslation{child_key, {0.0f, (next - old) * hour_height}}};
}

bool HeaderButtons::press_down(Vec2 p) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  const bool a = previous.press.press_down(previous.interactive(), previous_rect, p);
  // Both results are computed before they are combined: writing the calls straight into || would
  // keep the second button from seeing the point whenever the first returned true.
  const bool b = next.press.press_down(next.interactive(), next_rect, p);
  return a || b;
}

bool HeaderButtons::press_track(Vec2 p) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  const bool a = previous.press.press_track(previous.interactive(), previous_rect, p);
  const bool b = next.press.press_track(next.interactive(), next_rect, p);
  return a || b;
}

// Ends the press on both buttons, wherever the point is. Hover is worked out afresh, and a
// non-finite point counts as outside. The result is false even when state changed.
bool HeaderButtons::press_end(Vec2 p) {
  for (auto [button, r] : {std::pair{&previous, previous_rect}, std::pair{&next, next_rect}}) {
    if (!button->interactive()) continue;
    button->press.hovered = std::isfinite(p.x) && std::isfinite(p.y) && rect_contains(r, p);
    button->press.pressed = false;
  }
  return false;
}

// Returns the first non-zero cursor kind of an interactive button under the point, and 0 when
// there is none.
std::uint8_t HeaderButtons::cursor(Vec2 p, const ViewportMetrics& m) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return 0;
  for (auto [button, r] : {std::pair{&previous, previous_rect}, std::pair{&next, next_rect}}) {
    if (!button->interactive() || !rect_contains(r, p)) continue;
    if (const std::uint8_t kind = button->cursor_at(p, r, m); kind != 0) return kind;
  }
  return 0;
}

// Gives the direction to step: -1 for the previous button, 1 for the next, 0 for no click. The
// next button is asked only if the previous one reports no click.
int HeaderButtons::release_click(Vec2 p) {
  if (quorrel_button::button_release_click(previous, p, previous_rect)) return -1;
  if (quorrel_button::button_release_click(next, p, next_rect)) return 1;
  return 0;
}

// Goes by the rectangles alone, so a button that is not interactive is still found.
int HeaderButtons::button_at(Vec2 p) const {
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return 0;
  if (rect_contains(previous_rect, p)) return -1;
  return rect_contains(next_rect, p) ? 1 : 0;
}

// Compares where a press began and ended. Nothing is returned when both points miss the buttons; a
// press on one button released elsewhere gives false, and a release on the same button gives true.
std::optional<bool> HeaderButtons::same_button(Vec2 press, Vec2 release) const {
  const int a = button_at(press), b = button_at(release);
  if (a == 0 && b == 0) return std::nullopt;
  return a == b;
}

// Leaves `pressed` alone, so a press in progress survives; cancel drops both. Each returns whether
// anything was set beforehand.
bool HeaderButtons::clear_hover() {
  const bool was = previous.press.hovered || next.press.hovered;
  previous.press.hovered = next.press.hovered = false;
  return was;
}

bool HeaderButtons::cancel() {
  const bool any = previous.press.hovered || previous.press.pressed || next.press.hovered || next.press.pressed;
  previous.press.hovered = previous.press.pressed = next.press.hovered = next.press.pressed = false;
  return any;
}

// Uses the pixel rectangles of `g`, not the stored hit rectangles. Each button paints around its
// own origin and is then placed as a child.
void HeaderButtons::paint(qc::PaintList& root, const GridMapper& mp, const DayGeometry& g, const ViewportMetrics& v) {
  for (auto [button, r] : {std::pair{&previous, g.previous_button}, std::pair{&next, g.next_button}}) {
    if (!(r.width() > 0.0f) || !(r.height() > 0.0f)) continue;
    const LayoutRect q = mp.rect(r);
    grid_push_child(root, button->paint({{0, 0}, q.size}, v), mp.placement(r), 0);
  }
}

// Moves most members out of `o`, so the caller must not rely on them afterwards. Members are
// initialised in the order of their declaration, and month_state_ has to come before clock_ there,
// since its fallback reads o.clock.
TimeGridView::TimeGridView(TimeGridViewOptions& o, std::string_view previous, std::string_view previous_label,
                           std::string_view next, std::string_view next_label)
    : texts_(o.texts),
      style_set_(std::move(o.style_set)),
      month_state_(o.month_state ? std::move(o.month_state) : make_month_view_state(o.clock)),
      store_(std::move(o.store)),
      on_event_tap_(std::move(o.on_event_tap)),
      clock_(std::move(o.clock)),
      wall_clock_ms_(o.wall_clock_ms ? std::move(o.wall_clock_ms)
                                     : std::function<std::int64_t()>(calendar_system_wall_ms)) {
  // Uses clock_, because o.clock has been moved from by now.
  previous_ = quorrel_button::QuorrelButton::make_with_icon(std::string(previous), "deltaleft", clock_);
  next_ = quorrel_button::QuorrelButton::make_with_icon(std::string(next), "deltaright", clock_);
  previous_->label = std::string(previous_label);
  next_->label = std::string(next_label);
  const CalendarViewStyle chosen = style();
  text_sizes_ = time_grid_text_sizes(chosen.text_sizes);
  text_scale_ = chosen.text_scale;
}

// Null when there is no store; today() passes it on as it is.
const TimeZone* TimeGridView::zone() const { return store_ ? calendar_display_time_zone(*store_) : nullptr; }

// Reads the current theme at each call, so a change of theme shows in the next result.
CalendarViewStyle TimeGridView::style() const {
  const auto theme = daxo_app_shared::appthemes::current_theme();
  return style_set_ ? calendar_view_style_choose(*style_set_, theme) : calendar_view_style_from_theme(theme);
}

std::int64_t TimeGridView::today() const { return quorrel_time::today_in_zone(zone(), wall_clock_ms_()); }

// header_at may give no header, and the press is then reported as not handled.
bool TimeGridView::on_touch_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  auto h = header_at(local, m);
  return h && h->press_down(p);
}
// The mouse button is ignored, so each button presses like a touch.
bool TimeGridView::on_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) {
  (void)button;
  return on_touch_press(p, local, m);
}
bool TimeGridView::on_touch_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  auto h = header_at(local, m);
  return h && h->press_track(p);
}
bool TimeGridView::on_press_drag(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return on_touch_move(p, local, m);
}
bool TimeGridView::on_press_move(Vec2 window_point, Vec2 p, const LayoutRect& local, const ViewportMetrics& m,
                                 std::uint8_t button) {
  (void)window_point, (void)button;
  return on_touch_move(p, local, m);
}
// Hovering, dragging and touch moves share one path, so the buttons' tracking handles them alike.
bool TimeGridView::on_hover_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return on_touch_move(p, local, m);
}
// Needs no geometry, since it only resets flags; cancel_press works the same way.
bool TimeGridView::clear_hover(const LayoutRect& local, const ViewportMetrics& m) {
  (void)local, (void)m;
  return header_buttons().clear_hover();
}
bool TimeGridView::on_touch_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  auto h = header_at(local, m);
  return h && h->press_end(p);
}
bool TimeGridView::on_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) {
  (void)button;
  return on_touch_release(p, local, m);
}
bool TimeGridView::cancel_press() { return header_buttons().cancel(); }

}  // namespace daxo::quorrel_widgets::calendar
