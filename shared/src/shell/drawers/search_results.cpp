#include "shell/drawers/search_results.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "appthemes/theme_store.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_time/date_format.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/util/colour.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell {

namespace qw = daxo::quorrel_widgets;
namespace qt = daxo::quorrel_time;

namespace {

constexpr float kPadTop = 12, kRow = 48, kGap = 8, kSide = 12;

std::string column(const std::vector<std::string>& row, std::size_t i) { return i < row.size() ? row[i] : std::string(); }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim_ascii_space(std::string_view s) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::int64_t magnitude = 0;
  // Parsed as a negative magnitude so the most negative value fits.
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const int d = ch - '0';
    if (magnitude < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::nullopt;
    magnitude = magnitude * 10 - d;
  }
  if (negative) return magnitude;
  if (magnitude == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return -magnitude;
}

SearchResultEntry search_result_entry_of(const std::vector<std::string>& row, const CalendarColourLookup& colour_of) {
  SearchResultEntry e;
  e.event_id = column(row, 0);
  e.title = column(row, 6);
  e.detail = column(row, 8);
  if (row.size() > 9) e.start_ms = parse_signed_decimal(row[9]).value_or(0);
  e.end_ms = e.start_ms;
  if (row.size() > 10) {
    if (std::optional<std::int64_t> end = parse_signed_decimal(row[10])) e.end_ms = *end;
  }
  if (colour_of && row.size() > 1) {
    if (std::optional<std::array<float, 3>> c = colour_of(row[1])) e.colour = *c;
  }
  e.all_day = row.size() > 11 && row[11] == "1";
  e.special_day = row.size() > 5 && ascii_iequals(trim_ascii_space(row[5]), "special_day");
  return e;
}

CalendarColourLookup store_colour_lookup(const qcal::CalendarStore& store) {
  return [store](std::string_view calendar_id) {
    qw::CalendarLookup lookup = [&store](std::string_view id) { return qcal::calendar_store_find_calendar(store, id); };
    return qw::calendar_colour_by_id(lookup, calendar_id);
  };
}

float search_results_content_height(std::size_t n) {
  const float count = static_cast<float>(n);
  return 24 + 48 * count + 8 * std::max(count - 1, 0.0f);
}

qc::TypeId128 SearchResultsList::type_id() const { return qc::widget_type_id<SearchResultsList>(); }

std::optional<std::size_t> SearchResultsList::entry_at(qc::Vec2 p, const qc::LayoutRect& local,
                                                      const qc::ViewportMetrics& m) const {
  // Local point to logical pixels from the list's top edge.
  const float top_units = local.center.y + local.size.y / 2;
  const float y = (top_units - p.y) * std::max(m.height_px, 1.0f) / (2 * m.scale) + scroll_offset - kPadTop;
  if (y < 0) return std::nullopt;
  const auto i = static_cast<std::size_t>(y / (kRow + kGap));
  if (i >= entries.size() || y - static_cast<float>(i) * (kRow + kGap) > kRow) return std::nullopt;
  return i;
}

bool SearchResultsList::on_press(qc::Vec2 p, const qc::LayoutRect& local, const qc::ViewportMetrics& m, std::uint8_t) {
  return entry_at(p, local, m).has_value();
}

bool SearchResultsList::on_release(qc::Vec2 p, const qc::LayoutRect& local, const qc::ViewportMetrics& m,
                                   std::uint8_t) {
  return on_activate(p, local, m);
}

bool SearchResultsList::on_activate(qc::Vec2 p, const qc::LayoutRect& local, const qc::ViewportMetrics& m) {
  std::optional<std::size_t> i = entry_at(p, local, m);
  if (!i) return false;
  if (on_pick) on_pick(entries[*i].event_id);
  return true;
}

bool SearchResultsList::scroll_by(const qc::ViewportMetrics&, float delta) {
  const float next = std::clamp(scroll_offset + delta, 0.0f, std::max(scroll_range, 0.0f));
  if (next == scroll_offset) return false;
  scroll_offset = next;
  return true;
}

qc::PaintList SearchResultsList::paint(const qc::LayoutRect& local, const qc::ViewportMetrics& m) {
  qc::PaintList list;
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  const qt::TimeZone* zone = qt::time_zone_at(time_zone_index);
  static const std::vector<qt::DateFormatItem> kDay = qt::parse_date_format("%Y-%m-%d");
  static const std::vector<qt::DateFormatItem> kTime = qt::parse_date_format("%Y-%m-%d %H:%M");
  const float ux = qc::logical_to_ndc_x(1, m), uy = qc::logical_to_ndc_y(1, m);
  const float top = local.center.y + local.size.y / 2;
  const float bottom = local.center.y - local.size.y / 2;
  const float width = local.size.x - 2 * kSide * ux;
  const qc::Rgba fill{linear_from_srgb(theme.panel_fill.r), linear_from_srgb(theme.panel_fill.g), linear_from_srgb(theme.panel_fill.b), 1};
  const qc::Rgba border{linear_from_srgb(theme.panel_border.r), linear_from_srgb(theme.panel_border.g), linear_from_srgb(theme.panel_border.b), 1};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const SearchResultEntry& e = entries[i];
    const float row_top = top - (kPadTop + static_cast<float>(i) * (kRow + kGap) - scroll_offset) * uy;
    const float row_bottom = row_top - kRow * uy;
    if (row_bottom > top || row_top < bottom) continue;
    const qc::LayoutRect row{{local.center.x, (row_top + row_bottom) / 2}, {width, kRow * uy}};
    daxo::quorrel_renderer::BoxStyle style = daxo::quorrel_renderer::solid_box_border(border, 1, 8);
    daxo::quorrel_renderer::paint_box(list, row, m, fill, style);
    const qc::LayoutRect bar{{row.center.x - width / 2 + 6 * ux, row.center.y}, {4 * ux, (kRow - 16) * uy}};
    daxo::quorrel_renderer::paint_box(list, bar, m, {e.colour[0], e.colour[1], e.colour[2], 1},
                                      daxo::quorrel_renderer::solid_box_border({0, 0, 0, 0}, 0, 2));
    std::string when;
    if (std::optional<qt::LocalDateTime> start = qt::local_from_utc(zone, e.start_ms)) {
      when = qt::format_date_items(e.all_day ? kDay : kTime, *start);
    }
    const float text_w = std::max(width - 24 * ux, 0.0f);
    const float text_cx = row.center.x + 6 * ux;
    auto line = [&](std::string text, float font, float line_h, std::uint32_t colour, float offset_px) {
      qw::quorrel_text::QuorrelText t(std::move(text));
      t.font_size = font;
      t.line_height = line_h;
      t.colour = colour;
      t.overflow = 1;
      const qc::LayoutRect box{{0, 0}, {text_w, line_h * uy}};
      qc::PaintChild child;
      child.list = std::make_unique<qc::PaintList>(qw::quorrel_text::text_widget_paint(t, box, m));
      child.placement = {text_cx, row.center.y + offset_px * uy, box.size.x, box.size.y};
      child.isolated = 1;
      list.children.push_back(std::move(child));
    };
    line(e.title.empty() ? e.event_id : e.title, 14, 18, theme.text.word, 9);
    line(e.detail.empty() ? when : when + "  " + e.detail, 12, 16, theme.text_muted.word, -10);
  }
  return list;
}

bool sync_search_results(qc::Controller& c, qc::WidgetId id, const std::vector<std::vector<std::string>>& rows,
                         const CalendarColourLookup& colour_of, std::uint16_t zone_index) {
  std::vector<SearchResultEntry> next;
  next.reserve(rows.size());
  for (const auto& row : rows) next.push_back(search_result_entry_of(row, colour_of));
  auto* list = widget_as<SearchResultsList>(c, id);
  if (!list) return false;
  const bool zone_changed = list->time_zone_index != zone_index;
  list->time_zone_index = zone_index;
  // Sorted first, so rows that arrive out of start order compare equal to
  // the list they produced last frame.
  std::stable_sort(next.begin(), next.end(), [](const auto& a, const auto& b) { return a.start_ms < b.start_ms; });
  if (next == list->entries) {
    if (zone_changed) qc::controller_invalidate_widget(c, id);
    return zone_changed;
  }
  list->entries = std::move(next);
  if (std::optional<qc::LayoutRect> frame = qc::controller_widget_frame(c, id)) {
    const float visible = std::fabs(frame->size.y) * std::max(c.metrics.height_px, 1.0f) / (2 * c.metrics.scale);
    if (std::fabs(visible - list->visible_height) > qc::kTinyDelta) list->visible_height = visible;
    list->scroll_range = std::max(search_results_content_height(list->entries.size()) - list->visible_height, 0.0f);
    list->scroll_offset = std::min(list->scroll_offset, list->scroll_range);
  }
  qc::controller_invalidate_widget(c, id);
  return true;
}

}  // namespace daxo_app_shared::shell
