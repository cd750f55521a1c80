#include "quorrel_widgets/quorrelCalendar/day_view/day_view.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

#include "appthemes/theme_store.hpp"
#include "quorrel_base/siphash.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/icon_widget/icon_widget.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_view_dates.hpp"
#include "quorrel_widgets/quorrelCalendar/eventbox.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/grid_layout.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_geometry.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo::quorrel_widgets::calendar {

namespace qc = daxo::quorrel_controller;
namespace qb = daxo::quorrel_widgets::quorrel_button;

namespace {

constexpr std::uint8_t kAlignStart = 0, kAlignEnd = 1, kAlignCentre = 2;
constexpr std::uint8_t kVAlignMiddle = 2;
constexpr std::int64_t kMsPerMinute = 60'000;

float quarter_px(float v) {
  const float at_least = std::max(v, 1.0f);
  return std::isfinite(at_least) && at_least < 1'000'000.0f ? std::round(at_least * 4.0f) / 4.0f : at_least;
}

qc::Rgba opaque(const Rgb3& c) { return {c[0], c[1], c[2], 1.0f}; }

std::uint32_t packed_accent(const daxo_app_shared::appthemes::Rgba& c) {
  const auto byte = [](float v) {
    return static_cast<std::uint32_t>(std::clamp(std::round(v * 255.0f), 0.0f, 255.0f));
  };
  return 0xFF000000u | byte(c.b) << 16 | byte(c.g) << 8 | byte(c.r);  // bytes R, G, B, A in memory order
}

// Maps the widget's logical pixels (from its top-left, y down) into the paint
// units of one paint list whose centre lies at `centre` (widget-local units).
struct Mapper {
  float x0 = 0, y0 = 0, px_x = 0, px_y = 0;
  float x(float lp) const { return x0 + lp * px_x; }
  float y(float lp) const { return y0 - lp * px_y; }
  LayoutRect rect(const DayRect& r) const {
    return {{(x(r.left) + x(r.right)) * 0.5f, (y(r.top) + y(r.bottom)) * 0.5f},
            {r.width() * px_x, r.height() * px_y}};
  }
  // The same mapping for a child list whose centre is at `r` of this one.
  Mapper inside(const DayRect& r) const {
    const LayoutRect c = rect(r);
    return {x0 - c.center.x, y0 - c.center.y, px_x, px_y};
  }
  std::array<float, 4> placement(const DayRect& r) const {
    const LayoutRect c = rect(r);
    return {c.center.x, c.center.y, c.size.x, c.size.y};
  }
};

void push_fill(qc::PaintList& list, const Mapper& mp, const DayRect& r, const qc::Rgba& colour) {
  if (!(r.width() > 0.0f) || !(r.height() > 0.0f)) return;
  const LayoutRect q = mp.rect(r);
  qc::paint_push_rect(qc::plain_fill(q.center.x, q.center.y, q.size.x, q.size.y, colour), list);
}

void paint_text(qc::PaintList& list, std::string text, const LayoutRect& box, std::uint32_t colour, float font,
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

void push_child(qc::PaintList& parent, qc::PaintList list, const std::array<float, 4>& placement,
                std::uint8_t clip, std::optional<std::uint64_t> key = std::nullopt) {
  qc::PaintChild child;
  child.key = key;
  child.list = std::make_unique<qc::PaintList>(std::move(list));
  child.placement = placement;
  child.clip = clip;
  parent.children.push_back(std::move(child));
}

// 0..99 as two digits.
std::string two_digits(int v) {
  const int clamped = std::clamp(v, 0, 99);
  return {static_cast<char>('0' + clamped / 10), static_cast<char>('0' + clamped % 10)};
}

}  // namespace

bool view_take_today_request(MonthViewState& state) { return month_view_take_jump_to_today(state); }

struct QuorrelCalendarDay::Frame {
  DayGeometry g;
  Mapper root;  // into the widget's own list
  ViewportMetrics v;
  float window_width_lp = 0;
};

QuorrelCalendarDay::QuorrelCalendarDay(DayViewOptions o)
    : texts_(o.texts),
      style_set_(std::move(o.style_set)),
      month_state_(o.month_state ? std::move(o.month_state) : make_month_view_state(o.clock)),
      store_(std::move(o.store)),
      on_event_tap_(std::move(o.on_event_tap)),
      clock_(std::move(o.clock)),
      wall_clock_ms_(o.wall_clock_ms ? std::move(o.wall_clock_ms) : std::function<std::int64_t()>(calendar_system_wall_ms)) {
  previous_ = qb::QuorrelButton::make_with_icon("Previous day", "deltaleft", clock_);
  next_ = qb::QuorrelButton::make_with_icon("Next day", "deltaright", clock_);
  previous_->label = std::string(texts_.previous_day);
  next_->label = std::string(texts_.next_day);
  const CalendarViewStyle chosen = style();
  text_sizes_ = chosen.text_sizes;
  text_scale_ = chosen.text_scale;
  date_ = o.date != 0 ? o.date : today();
  scroll_to_first_event();
}

qc::TypeId128 QuorrelCalendarDay::type_id() const { return qc::widget_type_id<QuorrelCalendarDay>(); }

const TimeZone* QuorrelCalendarDay::zone() const { return store_ ? calendar_display_time_zone(*store_) : nullptr; }

CalendarViewStyle QuorrelCalendarDay::style() const {
  const auto theme = daxo_app_shared::appthemes::current_theme();
  return style_set_ ? calendar_view_style_choose(*style_set_, theme) : calendar_view_style_from_theme(theme);
}

std::int64_t QuorrelCalendarDay::today() const { return quorrel_time::today_in_zone(zone(), wall_clock_ms_()); }

void QuorrelCalendarDay::set_date(std::int64_t date) {
  if (!quorrel_time::day_in_range(date)) return;
  date_ = date;
  scroll_to_first_event();
}

std::vector<DayItem> QuorrelCalendarDay::query_rows(std::int64_t date) {
  const std::uint64_t generation = store_ ? calendar_store_generation(*store_) : 0;
  // The cache's lock is held while the store's is taken inside the query.
  std::lock_guard<std::mutex> lock(row_mutex_);
  if (generation == row_generation_) {
    if (const auto found = row_cache_.find(date); found != row_cache_.end()) return found->second;
  } else {
    row_generation_ = generation;
    row_cache_.clear();
  }
  std::vector<DayItem> rows = store_ ? query_event_rows_by_day_key_range(*store_, date, date) : std::vector<DayItem>{};
  if (row_cache_.size() >= 64) row_cache_.clear();
  row_cache_[date] = rows;
  return rows;
}

std::size_t QuorrelCalendarDay::cached_dates() {
  std::lock_guard<std::mutex> lock(row_mutex_);
  return row_cache_.size();
}

DayItems QuorrelCalendarDay::collect_items(std::int64_t date) { return collected(date); }

const DayItems& QuorrelCalendarDay::collected(std::int64_t date) {
  auto colours = store_ ? calendar_store_colour_map(*store_)
                        : std::unordered_map<std::string, std::array<float, 3>>{};
  const std::uint64_t generation = store_ ? calendar_store_generation(*store_) : 0;
  const TimeZone* z = zone();
  const std::array<float, 3> fill = style().default_event;
  // The last collection is reused while its inputs stay the same: the rows
  // follow from the date and the store's generation, and labels, contrast
  // colours and day-column spans cost most of a paint otherwise.
  ItemsMemo& memo = items_memo_;
  if (memo.valid && memo.date == date && memo.generation == generation && memo.zone == z && memo.fill == fill &&
      memo.colours == colours) {
    return memo.items;
  }
  const std::vector<DayItem> rows = query_rows(date);
  DayItems items = rows.empty() ? DayItems{} : day_view_collect_items(rows, date, z, colours, fill);
  memo = {true, date, generation, z, fill, std::move(colours), std::move(items)};
  return memo.items;
}

void QuorrelCalendarDay::scroll_to_first_event() {
  const std::vector<DayItem> rows = query_rows(date_);
  const TimeZone* z = zone();
  float target = 9.0f;
  bool found = false;
  for (const DayItem& row : rows) {
    const auto first = day_item_start_date(row, z);
    const auto last = day_item_last_date(row, z);
    if (row.all_day || (last && first.value_or(date_) != *last)) continue;
    // The same day-column span the paint and the hit test use.
    if (const auto span = event_time_span_local(row.start_ms, row.end_ms, date_, z)) {
      target = found ? std::min(target, span->first) : span->first;
      found = true;
    }
  }
  position_ = std::clamp(target, 0.0f, kDayScrollExtent);
}

DayViewMetrics QuorrelCalendarDay::metrics(const ViewportMetrics& m, float widget_w_px, float widget_h_px) {
  SipHasher13 h;
  for (float value : {quarter_px(m.width_px), quarter_px(m.height_px), quarter_px(widget_w_px),
                      quarter_px(widget_h_px), m.scale, text_sizes_.min_font, text_sizes_.max_font,
                      text_sizes_.min_line, text_sizes_.max_line, text_scale_}) {
    h.write_u32(std::bit_cast<std::uint32_t>(value));
  }
  const std::uint64_t key = h.finish();
  std::lock_guard<std::mutex> lock(metrics_mutex_);
  if (!metrics_valid_ || metrics_key_ != key) {
    metrics_ = day_view_metrics(text_sizes_, text_scale_, m, widget_w_px, widget_h_px);
    metrics_key_ = key;
    metrics_valid_ = true;
  }
  return metrics_;
}

std::optional<QuorrelCalendarDay::Frame> QuorrelCalendarDay::frame_of(const LayoutRect& local,
                                                                      const ViewportMetrics& m,
                                                                      std::size_t all_day_count) const {
  if (!month_frame_drawable(local, m) || !(m.width_px > 0.0f) || !(m.height_px > 0.0f) || !(m.scale > 0.0f)) {
    return std::nullopt;
  }
  Frame f;
  f.v = m;
  const float px_x = 2.0f * m.scale / m.width_px, px_y = 2.0f * m.scale / m.height_px;
  f.root = {-local.size.x / 2.0f, local.size.y / 2.0f, px_x, px_y};
  f.window_width_lp = m.width_px / m.scale;
  const float control = daxo_app_shared::appthemes::current_theme().control_height;
  f.g = day_view_geometry(local.size.x / px_x, local.size.y / px_y, f.window_width_lp, all_day_count, text_scale_,
                          control, text_sizes_);
  return f;
}

void QuorrelCalendarDay::on_placed(const LayoutRect& placed, const ViewportMetrics& m) {
  origin_ = placed.center;
  last_frame_ = placed;
  last_viewport_ = m;
}

qc::PaintList QuorrelCalendarDay::paint(const LayoutRect& local, const ViewportMetrics& m) {
  if (!month_frame_drawable(local, m)) return {};
  if (view_take_today_request(*month_state_)) set_date(today());
  const CalendarViewStyle st = style();
  const bool on_today = date_ == today();
  if (on_today) now_deadline_ = minute_deadline();
  else now_deadline_.reset();
  const DayItems& items = collected(date_);
  const auto frame = frame_of(local, m, items.all_day.size());
  if (!frame) return {};
  last_frame_ = {origin_, local.size};
  last_viewport_ = m;
  const DayGeometry& g = frame->g;
  const Mapper& mp = frame->root;
  const ViewportMetrics& v = frame->v;
  const DayViewMetrics dm = metrics(m, local.size.x * 0.5f * m.width_px, local.size.y * 0.5f * m.height_px);

  qc::PaintList root;
  push_fill(root, mp, {0, 0, g.width, g.height}, opaque(st.surface));
  push_fill(root, mp, g.header, opaque(st.header_fill));
  for (auto* button : {previous_.get(), next_.get()}) {
    const DayRect r = button == previous_.get() ? g.previous_button : g.next_button;
    if (!(r.width() > 0.0f) || !(r.height() > 0.0f)) continue;
    const LayoutRect q = mp.rect(r);
    push_child(root, button->paint({{0, 0}, q.size}, v), mp.placement(r), 0);
  }
  const auto civil = quorrel_time::civil_from_days(date_);
  if (civil) {
    const std::string title = std::string(texts_.weekday_short_names[quorrel_time::weekday_of(date_)]) + " " +
                              std::to_string(civil->day) + " " + std::string(texts_.month_names[civil->month - 1]) +
                              " " + std::to_string(civil->year);
    paint_text(root, title, mp.rect(g.title), st.title_text, dm.title_font_size, dm.title_line_height, kAlignCentre,
               v);
  }

  // The all-day band, clipped to itself.
  if (g.band_rows > 0) {
    push_fill(root, mp, g.band, opaque(st.band_fill));
    qc::PaintList band;
    const Mapper bm = mp.inside(g.band);
    const CalendarTextSizes& ts = text_sizes_;
    const float avail = std::max(g.row_height - 4.0f, 1.0f);
    const float lo = std::min(ts.max_font, std::max(ts.min_font + 2.0f, 12.0f));
    const float preferred = std::min(ts.max_font, std::max(lo, 0.72f * avail));
    const float line_lo = std::min(ts.max_line, std::max(ts.min_line + 2.0f, 15.0f));
    for (std::size_t k = 0; k < std::min<std::size_t>(items.all_day.size(), 3); ++k) {
      const DayAllDayItem& item = items.all_day[k];
      const LayoutRect q = bm.rect(g.band_row(k));
      const auto body = rasterize_event_box(band, {q.center.x, q.center.y, q.size.x, q.size.y}, item.continues_before,
                                            item.continues_after, v, g.row_height, item.fill);
      const float inner_w = body[2] / bm.px_x - 6.0f;
      if (!(inner_w > 0.0f)) continue;
      const auto [font, line] =
          event_label_font_metrics(item.label, inner_w, avail, preferred, lo, ts.max_font, line_lo, ts.max_line);
      quorrel_text::calendar_event_label_paint(band, {{body[0], body[1]}, {inner_w * bm.px_x, body[3] - 4.0f * bm.px_y}},
                                               item.label, item.text_colour, 0, 2, font, line,
                                               item.is_special_day ? 1 : 0, v);
    }
    if (items.all_day.size() > 3) {
      const DayRect row = g.band_row(3);
      paint_text(band, more_label(texts_, items.all_day.size() - 3), bm.rect(row), st.secondary_text,
                 dm.small_font_size, dm.small_line_height, kAlignStart, v);
    }
    if (paint_list_has_content(band)) push_child(root, std::move(band), mp.placement(g.band), 1);
  }

  // The time grid.
  if (!(g.grid.height() > 0.0f)) return root;
  hour_height_ = g.hour_height * mp.px_y;
  position_ = std::clamp(position_, 0.0f, kDayScrollExtent);
  qc::PaintList grid;
  const Mapper gm = mp.inside(g.grid);
  const DayRect area = g.timed_area();
  push_fill(grid, gm, {g.grid.left, g.grid.top, std::min(g.grid.left + g.label_width, g.grid.right), g.grid.bottom},
            opaque(st.band_fill));
  if (area.width() > 0.0f) {
    push_fill(grid, gm, area, opaque(st.surface));
    const float line_w = 1.0f / v.scale;  // one physical pixel
    push_fill(grid, gm, {g.grid.left, g.grid.top, g.grid.left + line_w, g.grid.bottom}, opaque(st.grid_line));
    push_fill(grid, gm, {g.grid.right - line_w, g.grid.top, g.grid.right, g.grid.bottom}, opaque(st.grid_line));

    // The moving content, laid out from hour 0 at its top.
    const float content_h = 24.0f * g.hour_height;
    const DayRect content{g.grid.left, g.grid.top + g.hour_y(0.0f, position_), g.grid.right,
                          g.grid.top + g.hour_y(0.0f, position_) + content_h};
    // Content coordinates: y measured from hour 0, so nothing inside depends
    // on the scroll position.
    const Mapper km{gm.inside(content).x0, 0.5f * content_h * mp.px_y, mp.px_x, mp.px_y};
    qc::PaintList moving;
    for (int h = 0; h <= 24; ++h) {
      const float y = static_cast<float>(h) * g.hour_height;
      push_fill(moving, km, {area.left, y - line_w / 2.0f, area.right, y + line_w / 2.0f}, opaque(st.grid_line));
    }

    // The now marker and the hour label it hides.
    std::optional<int> hidden_hour;
    const std::int64_t wall = wall_clock_ms_();
    const auto now_local = quorrel_time::local_from_utc(zone(), wall);
    if (now_local && now_local->day == date_) {
      const float t = static_cast<float>(now_local->second_of_day) / 3600.0f +
                      static_cast<float>(now_local->millisecond) / 3.6e6f;
      const float thick = std::max(std::round(2.0f * v.scale), 1.0f) / v.scale;
      const float y = (std::floor(t * g.hour_height * v.scale) + 0.5f) / v.scale;
      // The theme's strong outline is the calendar views' accent.
      const auto theme_accent = daxo_app_shared::appthemes::current_theme().outline_strong;
      const qc::Rgba accent{theme_accent.r, theme_accent.g, theme_accent.b, 1.0f};
      float line_left = 0.0f;
      std::vector<DayRect> covered;
      if (const auto* icon = icons::icon_catalog_lookup("caltime")) {
        const float left = 4.0f, top = std::round((y - 8.0f) * v.scale) / v.scale;
        const DayRect box{left, top, left + 16.0f, top + 16.0f};
        const LayoutRect q = km.rect(box);
        if (quorrel_icon::push_icon_image(moving, *icon, q.center, 16.0f * v.scale, 16.0f * v.scale,
                                          packed_accent(theme_accent), v)) {
          line_left = box.right + 4.0f;
          covered.push_back(box);
        }
      }
      push_fill(moving, km, {line_left, y - thick / 2.0f, area.right, y + thick / 2.0f}, accent);
      const auto second = quorrel_time::local_from_utc(zone(), wall_clock_ms_());
      const std::string label = second && second->day == date_
                                    ? two_digits(second->second_of_day / 3600) + ":" +
                                          two_digits(second->second_of_day / 60 % 60)
                                    : std::string(texts_.now);
      const float font = std::max(0.78f * dm.small_font_size, 8.0f);
      const float line = std::max(0.78f * dm.small_line_height, font);
      const DayRect label_box{line_left, y - thick / 2.0f - 2.0f - line, area.right, y - thick / 2.0f - 2.0f};
      if (label_box.width() > 0.0f && label_box.height() > 0.0f) {
        paint_text(moving, label, km.rect(label_box), packed_accent(theme_accent), font, line, kAlignStart, v);
        const float measured = std::min(estimate_text_width(label, font), label_box.width());
        covered.push_back({label_box.left, label_box.top, label_box.left + measured, label_box.bottom});
      }
      float nearest = 0.0f;
      for (int h = 0; h <= 24; ++h) {
        const float hy = static_cast<float>(h) * g.hour_height;
        const float lh = std::min(14.0f, g.hour_height);
        const DayRect box{g.grid.left + 8.0f, hy - lh / 2.0f, g.grid.left + g.label_width - 8.0f, hy + lh / 2.0f};
        const bool hit = std::any_of(covered.begin(), covered.end(), [&](const DayRect& c) {
          return box.left < c.right && c.left < box.right && box.top < c.bottom && c.top < box.bottom;
        });
        if (hit && (!hidden_hour || std::fabs(hy - y) < nearest)) {
          hidden_hour = h;
          nearest = std::fabs(hy - y);
        }
      }
    }

    for (int h = 0; h <= 24; ++h) {
      if (hidden_hour == h) continue;
      const float hy = static_cast<float>(h) * g.hour_height;
      const float lh = std::min(14.0f, g.hour_height);
      const DayRect box{g.grid.left + 8.0f, hy - lh / 2.0f, g.grid.left + g.label_width - 8.0f, hy + lh / 2.0f};
      paint_text(moving, two_digits(h) + ":00", km.rect(box), st.secondary_text, dm.small_font_size,
                 dm.small_line_height, kAlignEnd, v);
    }

    // Timed boxes, later ones over earlier ones.
    const auto columns = assign_overlap_columns(items.timed);
    const auto boxes = day_timed_boxes(items.timed, columns, g);
    for (std::size_t i = 0; i < items.timed.size(); ++i) {
      if (!boxes[i]) continue;
      const DayTimedItem& item = items.timed[i];
      const DayRect& b = *boxes[i];
      qc::PaintList one;
      const Mapper bm = km.inside(b);
      qc::paint_push_rounded_rect(one, bm.rect(b), v, {3, 3, 3, 3}, opaque(item.fill), {0, 0, 0, 0}, 0.0f,
                                  {0, 0, 0, 0}, 0);
      const DayRect inner{b.left + 3.0f, b.top + 2.0f, b.right - 3.0f, b.bottom - 2.0f};
      if (inner.width() > 0.0f && inner.height() > 0.0f) {
        const float w1 = item.label_width;
        const float font = std::min(std::clamp(inner.width() / std::max(w1, 1.0f), 6.0f, text_sizes_.max_font),
                                    std::clamp(0.6f * std::max(inner.height(), 1.0f), 6.0f, text_sizes_.max_font));
        const float line = std::min(text_sizes_.max_line, std::max(8.0f, 1.25f * font));
        // Shortened to its box rather than clipped: a clip inside the scrolled
        // content would stay behind when a scroll moves it as a translation.
        // Kept across paints: its shortening memo spares measuring again.
        if (box_texts_.size() > 512) box_texts_.clear();
        quorrel_text::QuorrelText& t = box_texts_.try_emplace(item.label, item.label).first->second;
        t.font_size = font;
        t.line_height = line;
        t.colour = item.text_colour;
        t.runs_flag = item.is_special_day ? 1 : 0;
        t.vertical_align = 0;
        t.layout_flags = 1;
        t.overflow = 3;
        (void)qc::paint_list_append(one, quorrel_text::text_widget_paint(t, bm.rect(inner), v));
      }
      push_child(moving, std::move(one), km.placement(b), 0);
    }
    push_child(grid, std::move(moving), gm.placement(content), 0, kDayScrollChildKey);

    if (items.all_day.empty() && items.timed.empty()) {
      paint_text(grid, std::string(texts_.no_events), gm.rect(area), st.secondary_text, dm.body_font_size,
                 dm.body_line_height, kAlignCentre, v);
    }
  }
  push_child(root, std::move(grid), mp.placement(g.grid), 1);
  return root;
}

std::optional<Instant> QuorrelCalendarDay::minute_deadline() const {
  const std::int64_t wall = wall_clock_ms_();
  std::uint64_t wait_ns = 60'000'000'000ull;
  if (wall >= 0) wait_ns = static_cast<std::uint64_t>(kMsPerMinute - wall % kMsPerMinute) * 1'000'000ull;
  return qc::instant_add_nanos(clock_(), wait_ns);
}

std::optional<Instant> QuorrelCalendarDay::next_midnight() const {
  return calendar_next_midnight(zone(), wall_clock_ms_(), clock_());
}

std::optional<Instant> QuorrelCalendarDay::next_repaint_deadline() const {
  if (!month_frame_drawable(last_frame_, last_viewport_)) return std::nullopt;
  std::optional<Instant> minute;
  if (date_ != today()) {
    now_deadline_.reset();
  } else if (!now_deadline_) {
    now_deadline_ = minute_deadline();
    minute = now_deadline_;
  } else {
    const Instant now = clock_();
    if (now < *now_deadline_) {
      minute = now_deadline_;
    } else {
      now_deadline_ = minute_deadline();
      minute = now;
    }
  }
  // Today's look moves to the next date at local midnight of the store's zone.
  return qc::earlier_deadline(minute, next_midnight());
}

// The scroll axis in paint units: the shown top hour's place in the 24-hour
// content and the frame's height, as the year view answers it.
std::optional<qc::ScrollMetrics> QuorrelCalendarDay::scroll_metrics() const {
  return qc::ScrollMetrics{position_ * hour_height_, 24.0f * hour_height_, last_frame_.size.y};
}

bool QuorrelCalendarDay::scroll_by(const ViewportMetrics& m, float delta) { return apply_scroll(m, delta); }

bool QuorrelCalendarDay::apply_scroll(const ViewportMetrics& m, float delta) {
  scroll_report_.reset();
  if (!std::isfinite(delta) || !month_frame_drawable(last_frame_, m) || !(m.height_px > 0.0f)) return false;
  position_ = std::clamp(position_, 0.0f, kDayScrollExtent);
  const float unit = std::max({std::fabs(hour_height_), 18.0f * 2.0f * m.scale / m.height_px, 0.01f});
  const float old = position_;
  position_ = std::clamp(old + delta / unit, 0.0f, kDayScrollExtent);
  const bool changed = std::fabs(position_ - old) > 1.1920929e-7f;
  // The content moves by hours × the hour height it was painted with.
  if (changed) scroll_report_ = qc::ScrollTranslation{kDayScrollChildKey, {0.0f, (position_ - old) * hour_height_}};
  return changed;
}

std::optional<qc::ScrollTranslation> QuorrelCalendarDay::take_scroll_translation() {
  return std::exchange(scroll_report_, std::nullopt);
}

// ----- input -------------------------------------------------------------

std::optional<MonthGridBarKey> QuorrelCalendarDay::hit_test(Vec2 p, const LayoutRect& local,
                                                            const ViewportMetrics& m) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  const DayItems items = collect_items(date_);
  if (items.all_day.empty() && items.timed.empty()) return std::nullopt;
  const auto frame = frame_of(local, m, items.all_day.size());
  if (!frame) return std::nullopt;
  const DayGeometry& g = frame->g;
  const float x = (p.x - frame->root.x0) / frame->root.px_x, y = (frame->root.y0 - p.y) / frame->root.px_y;
  for (std::size_t k = 0; k < std::min<std::size_t>(items.all_day.size(), 3); ++k) {
    if (g.band_row(k).contains(x, y)) return items.all_day[k].key;
  }
  const DayRect area = g.timed_area();
  if (!(area.width() > 0.0f) || !(g.grid.height() > 0.0f)) return std::nullopt;
  const float pos = std::clamp(position_, 0.0f, kDayScrollExtent);
  const auto columns = assign_overlap_columns(items.timed);
  const auto boxes = day_timed_boxes(items.timed, columns, g);
  const float shift = g.grid.top + g.hour_y(0.0f, pos);
  for (std::size_t i = items.timed.size(); i-- > 0;) {
    const DayTimedItem& item = items.timed[i];
    if (!(item.end_hour > pos - kDayTopMargin) || !(item.start_hour < pos + kDayVisibleHours - kDayTopMargin)) {
      continue;
    }
    if (!boxes[i]) continue;
    DayRect b{boxes[i]->left, std::max(boxes[i]->top + shift, g.grid.top), boxes[i]->right,
              std::min(boxes[i]->bottom + shift, g.grid.bottom)};
    if (!(b.width() > 0.0f) || !(b.height() > 0.0f)) continue;
    if (b.contains(x, y)) return item.key;
  }
  return std::nullopt;
}

bool QuorrelCalendarDay::pointer_down(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  const auto frame = frame_of(local, m, 0);
  if (!frame || !std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  const bool a = previous_->press.press_down(previous_->interactive(), frame->root.rect(frame->g.previous_button), p);
  const bool b = next_->press.press_down(next_->interactive(), frame->root.rect(frame->g.next_button), p);
  return a || b;
}

bool QuorrelCalendarDay::press_feedback(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  const auto frame = frame_of(local, m, 0);
  if (!frame || !std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  const bool a = previous_->press.press_track(previous_->interactive(), frame->root.rect(frame->g.previous_button), p);
  const bool b = next_->press.press_track(next_->interactive(), frame->root.rect(frame->g.next_button), p);
  return a || b;
}

bool QuorrelCalendarDay::press_end(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  const auto frame = frame_of(local, m, 0);
  if (!frame) return false;
  for (auto [button, r] : {std::pair{previous_.get(), frame->g.previous_button}, std::pair{next_.get(), frame->g.next_button}}) {
    if (!button->interactive()) continue;
    button->press.hovered = std::isfinite(p.x) && std::isfinite(p.y) && rect_contains(frame->root.rect(r), p);
    button->press.pressed = false;
  }
  return false;
}

bool QuorrelCalendarDay::hover_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  const auto frame = frame_of(local, m, 0);
  if (!frame || !std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  for (auto [button, r] : {std::pair{previous_.get(), frame->g.previous_button}, std::pair{next_.get(), frame->g.next_button}}) {
    const LayoutRect q = frame->root.rect(r);
    if (button->interactive() && rect_contains(q, p) && button->cursor_at(p, q, m) != 0) return true;
  }
  return hit_test(p, local, m).has_value();
}

bool QuorrelCalendarDay::on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  const auto frame = frame_of(local, m, 0);
  if (!frame || !std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  int step = 0;
  if (qb::button_release_click(*previous_, p, frame->root.rect(frame->g.previous_button))) {
    step = -1;
  } else if (qb::button_release_click(*next_, p, frame->root.rect(frame->g.next_button))) {
    step = 1;
  }
  if (step != 0) {
    set_date(date_ + step);  // a date outside the supported range changes nothing
    return true;
  }
  const auto key = hit_test(p, local, m);
  if (!key || !on_event_tap_) return false;
  on_event_tap_(*key);
  return true;
}

bool QuorrelCalendarDay::on_touch_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return pointer_down(p, local, m);
}
bool QuorrelCalendarDay::on_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) {
  (void)button;
  return pointer_down(p, local, m);
}
bool QuorrelCalendarDay::on_touch_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return press_feedback(p, local, m);
}
bool QuorrelCalendarDay::on_press_drag(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return press_feedback(p, local, m);
}
bool QuorrelCalendarDay::on_press_move(Vec2 window_point, Vec2 p, const LayoutRect& local, const ViewportMetrics& m,
                                       std::uint8_t button) {
  (void)window_point, (void)button;
  return press_feedback(p, local, m);
}
bool QuorrelCalendarDay::on_hover_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  // The buttons' own move operation: pressed feedback follows the pointer.
  return press_feedback(p, local, m);
}
bool QuorrelCalendarDay::clear_hover(const LayoutRect& local, const ViewportMetrics& m) {
  (void)local, (void)m;
  const bool was = previous_->press.hovered || next_->press.hovered;
  previous_->press.hovered = next_->press.hovered = false;
  return was;
}
std::uint8_t QuorrelCalendarDay::cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return hover_move(p, local, m) ? 1 : 0;
}
bool QuorrelCalendarDay::on_touch_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return press_end(p, local, m);
}
bool QuorrelCalendarDay::on_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) {
  (void)button;
  return press_end(p, local, m);
}
bool QuorrelCalendarDay::cancel_press() {
  const bool any = previous_->press.hovered || previous_->press.pressed || next_->press.hovered ||
                   next_->press.pressed;
  previous_->press.hovered = previous_->press.pressed = next_->press.hovered = next_->press.pressed = false;
  return any;
}

}  // namespace daxo::quorrel_widgets::calendar
