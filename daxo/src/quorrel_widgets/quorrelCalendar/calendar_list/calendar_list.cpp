#include "quorrel_widgets/quorrelCalendar/calendar_list/calendar_list.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_view_dates.hpp"
#include "quorrel_widgets/quorrelCalendar/month_bars.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_geometry.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo::quorrel_widgets::calendar {

namespace qc = daxo::quorrel_controller;
namespace qt = daxo::quorrel_time;

namespace {

constexpr float kRowPx = 48.0f, kPitchPx = 56.0f, kPadPx = 12.0f;

float lp_y(float px, const ViewportMetrics& v) { return px * 2.0f * v.scale / std::max(v.height_px, 1.0f); }
float lp_x(float px, const ViewportMetrics& v) { return px * 2.0f * v.scale / std::max(v.width_px, 1.0f); }


void paint_text(qc::PaintList& out, std::string text, const LayoutRect& box, std::uint32_t colour, float font,
                float line, std::uint8_t runs_flag, std::uint8_t wrap, const ViewportMetrics& v) {
  if (!(box.size.x > 0.0f) || !(box.size.y > 0.0f)) return;
  quorrel_text::QuorrelText t(std::move(text));
  t.vertical_align = 1;
  t.font_size = font;
  t.line_height = line;
  t.colour = colour;
  t.align = 0;
  t.runs_flag = runs_flag;
  t.wrap = wrap;
  t.overflow = 3;
  (void)qc::paint_list_append(out, quorrel_text::text_widget_paint(t, box, v));
}

// Top edge of row i below the list's top, in paint units at offset 0.
float row_top(std::size_t i, float frame_top, const ViewportMetrics& v) {
  return frame_top - lp_y(kPadPx, v) - lp_y(kPitchPx, v) * static_cast<float>(i);
}

}  // namespace

std::string calendar_list_date_label(const CalendarListItem& item, const CalendarTexts& texts, const TimeZone* zone) {
  const auto start = qt::local_from_utc(zone, item.start_ms);
  const auto civil = start ? qt::civil_from_days(start->day) : std::nullopt;
  if (!civil) return std::string(texts.unknown_time);
  std::string label = std::string(texts.weekday_short_names[qt::weekday_of(start->day)]) + " " +
                      std::to_string(civil->day) + " " + std::string(texts.month_short_names[civil->month - 1]) +
                      " " + std::to_string(civil->year);
  if (item.all_day) return label;
  std::int64_t end = item.end_ms;
  if (end <= item.start_ms) {
    end = item.start_ms > std::numeric_limits<std::int64_t>::max() - 900000 ? std::numeric_limits<std::int64_t>::max()
                                                                             : item.start_ms + 900000;
  }
  const std::string start_text = *calendar_local_hh_mm(item.start_ms, zone);
  const std::string end_text = calendar_local_hh_mm(end, zone).value_or(start_text);
  return label + "\n" + start_text + "\u2013" + end_text;
}

QuorrelCalendarList::QuorrelCalendarList(CalendarTexts texts, const TimeZone* zone,
                                         std::function<void(const CalendarListItem&)> on_row)
    : texts_(texts), on_row_(std::move(on_row)), zone_(zone) {}

qc::TypeId128 QuorrelCalendarList::type_id() const { return qc::widget_type_id<QuorrelCalendarList>(); }

std::optional<qc::ScrollMetrics> QuorrelCalendarList::scroll_metrics() const {
  return qc::ScrollMetrics{scroll_.offset, scroll_.range + scroll_.viewport_extent, scroll_.viewport_extent};
}

qc::PaintList QuorrelCalendarList::paint(const LayoutRect& local, const ViewportMetrics& v) {
  // A non-finite frame or viewport paints nothing and publishes nothing.
  if (!month_frame_drawable(local, v)) return {};
  frame_known_ = true;
  frame_ = local;
  viewport_ = v;
  const float h = std::fabs(local.size.y);
  if (std::fabs(scroll_.viewport_extent - h) > 1.1920929e-7f) scroll_.viewport_extent = h;
  const std::size_t n = items_.size();
  const float content_px = n == 0 ? 2 * kPadPx
                                  : 2 * kPadPx + kRowPx * static_cast<float>(n) +
                                        (kPitchPx - kRowPx) * static_cast<float>(n - 1);
  quorrel_overlay::runtime::scroll_axis_set_bounds(scroll_, std::max(0.0f, lp_y(content_px, v) - local.size.y),
                                                   kTypeName);

  qc::PaintList root;
  const auto surface = daxo_app_shared::appthemes::current_theme().surface;
  qc::paint_push_rect(qc::plain_fill(0, 0, local.size.x, local.size.y, {surface.r, surface.g, surface.b, 1.0f}), root);
  painted_offset_ = scroll_.offset;
  painted_extent_ = h;

  // Rows laid out from the list's top: nothing in the layer depends on the
  // offset, which only places the layer.
  qc::PaintList rows;
  const float top = local.size.y / 2, bottom = -local.size.y / 2;
  const float left = -local.size.x / 2 + lp_x(14, v), right = local.size.x / 2 - lp_x(14, v);
  for (std::size_t i = 0; i < n; ++i) {
    const float rt = row_top(i, top, v), rb = rt - lp_y(kRowPx, v);
    // Rows within a frame height beyond either edge are painted, so a moved
    // layer still covers the view.
    if (rb + scroll_.offset > top + h || rt + scroll_.offset < bottom - h) continue;
    const CalendarListItem& item = items_[i];
    if (right > left) {
      qc::paint_push_rounded_rect(rows, {{(left + right) / 2, (rt + rb) / 2}, {right - left, rt - rb}}, v,
                                  {3, 3, 3, 3}, {item.colour[0], item.colour[1], item.colour[2], 1.0f},
                                  {0, 0, 0, 0}, 0.0f, {0, 0, 0, 0}, 0);
    }
    const std::uint32_t text = contrast_text_colour(item.colour);
    const float date_right = std::min(left + lp_x(104, v), right);
    const float dl = left + lp_x(7, v), dr = date_right - lp_x(3.5f, v);
    const float dt = rt - lp_y(4.2f, v), db = rb + lp_y(4.2f, v);
    paint_text(rows, calendar_list_date_label(item, texts_, zone_), {{(dl + dr) / 2, (dt + db) / 2}, {dr - dl, dt - db}},
               text, 11, 14, 0, 1, v);
    const float tl = date_right + lp_x(3.5f, v), tr = right - lp_x(7, v);
    const float it = rt - lp_y(3, v), ib = rb + lp_y(3, v);
    const float title_bottom = std::max(it - lp_y(18, v), ib);
    paint_text(rows, item.title, {{(tl + tr) / 2, (it + title_bottom) / 2}, {tr - tl, it - title_bottom}}, text, 14,
               18, item.title_flag, 0, v);
    if (!trim_ascii(item.subtitle).empty()) {
      paint_text(rows, item.subtitle, {{(tl + tr) / 2, (title_bottom + ib) / 2}, {tr - tl, title_bottom - ib}}, text,
                 14, 18, 0, 0, v);
    }
  }
  qc::PaintChild layer;
  layer.key = kCalendarListLayerKey;
  layer.list = std::make_unique<qc::PaintList>(std::move(rows));
  layer.placement = {0.0f, scroll_.offset, local.size.x, local.size.y};
  qc::PaintChild clip;
  clip.list = std::make_unique<qc::PaintList>();
  clip.list->children.push_back(std::move(layer));
  clip.placement = {0.0f, 0.0f, local.size.x, local.size.y};
  clip.clip = 1;
  root.children.push_back(std::move(clip));
  return root;
}

bool QuorrelCalendarList::scroll_by(const ViewportMetrics& m, float delta) { return apply_scroll(m, delta); }

bool QuorrelCalendarList::apply_scroll(const ViewportMetrics& m, float delta) {
  (void)m;
  pending_.reset();
  if (!std::isfinite(delta)) return false;  // a not-a-number step moves nothing
  const float old = scroll_.offset;
  const float next = std::clamp(old + delta, std::min(scroll_.minimum, scroll_.maximum),
                                std::max(scroll_.minimum, scroll_.maximum));
  if (!(std::fabs(next - old) > 1.1920929e-7f)) return false;
  scroll_.offset = next;
  if (std::fabs(next - painted_offset_) <= painted_extent_ / 2) {
    pending_ = qc::ScrollTranslation{kCalendarListLayerKey, {0.0f, next - old}};
  }
  return true;
}

std::optional<qc::ScrollTranslation> QuorrelCalendarList::take_scroll_translation() {
  return std::exchange(pending_, std::nullopt);
}

std::optional<std::size_t> QuorrelCalendarList::row_at(Vec2 p, const LayoutRect& local,
                                                        const ViewportMetrics& m) const {
  if (!month_frame_drawable(local, m) || !std::isfinite(p.y)) return std::nullopt;
  const float top = local.size.y / 2;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const float rt = row_top(i, top, m) + scroll_.offset, rb = rt - lp_y(kRowPx, m);
    if (p.y <= rt && p.y >= rb) return i;
  }
  return std::nullopt;
}

bool QuorrelCalendarList::on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  const auto row = row_at(p, local, m);
  if (!row) return false;
  if (on_row_) on_row_(items_[*row]);
  return true;
}

bool QuorrelCalendarList::on_hover_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return row_at(p, local, m).has_value();
}

std::uint8_t QuorrelCalendarList::cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return row_at(p, local, m) ? 1 : 0;
}

bool QuorrelCalendarList::release_in_pressed_part(Vec2 press, Vec2 release, const LayoutRect& local,
                                                  const ViewportMetrics& m) {
  return row_at(press, local, m) == row_at(release, local, m);
}

}  // namespace daxo::quorrel_widgets::calendar
