// Colour picker geometry: the header, the main area, the recent row, the two
// swatch-grid fitting searches and the mapping of a point to a region. All in
// logical pixels from the frame's top-left, y down; recomputed on demand.
#include <algorithm>
#include <cmath>
#include <limits>

#include "quorrel_widgets/core/float_rules.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/quorrelColourPicker/quorrel_colour_picker.hpp"

namespace daxo::quorrel_widgets::quorrel_colour_picker {

namespace {

float gap_for(std::size_t n, float w) {
  if (n > 40 || w < 320.0f) return 4.0f;
  return w < 420.0f ? 5.0f : 6.0f;
}

float target_cell_for(float w) {
  if (w < 180.0f) return 18.0f;
  if (w < 260.0f) return 20.0f;
  return w < 360.0f ? 24.0f : 28.0f;
}

std::uint32_t ceil_count(double v) { return saturate_u32(std::ceil(v)); }

// Height of `rows` rows of the grid's cells and gaps.
float rows_height(std::uint32_t rows, float cell, float gap) {
  return static_cast<float>(rows) * cell + (static_cast<float>(rows) - 1.0f) * gap;
}

// Recent rows' height and gap under a grid; both 0 without grid or colours.
std::array<float, 2> recent_height_and_gap(const std::optional<SwatchGrid>& g, std::size_t r) {
  if (!g || r == 0) return {0.0f, 0.0f};
  const std::uint32_t c = std::max<std::uint32_t>(std::min<std::uint64_t>(g->columns, r), 1);
  const std::uint32_t k = static_cast<std::uint32_t>((r + c - 1) / c);
  return {rows_height(k, g->cell, g->gap), 16.0f};
}

struct StripMetrics {
  float width;
  float gap;
};
StripMetrics strip_metrics(float content_width) {
  return {content_width < 240.0f ? 18.0f : 24.0f, content_width < 260.0f ? 8.0f : 12.0f};
}

}  // namespace

PickerRect SwatchGrid::swatch(std::uint32_t i) const {
  const float col = static_cast<float>(i % columns);
  const float row = static_cast<float>(i / columns);
  return {origin_x + col * (cell + gap), origin_y + row * (cell + gap), cell, cell};
}

std::optional<SwatchGrid> swatch_grid_for_width(std::size_t n, float width) {
  if (n == 0) return std::nullopt;
  const float w = max_keep(width, 72.0f);
  const float g = gap_for(n, w);
  const float t = target_cell_for(w);
  const auto nn = static_cast<std::uint32_t>(std::min<std::size_t>(n, 0xFFFFFFFFu));
  std::uint32_t lo = std::min(ceil_count((w + g) / (t + 2.0f + g)), nn);
  if (lo == 0) lo = 1;
  std::uint32_t hi = std::min(ceil_count((w + g) / (t + g)), nn);
  if (hi < lo) hi = lo;
  std::optional<SwatchGrid> best;
  float best_score = -std::numeric_limits<float>::infinity();
  for (std::uint32_t c = lo; c <= hi; ++c) {
    const float cf = static_cast<float>(c);
    const float room = w - (cf - 1.0f) * g;
    if (room <= 0.0f) continue;
    const float cell = max_keep(room / cf, 12.0f);
    const std::uint32_t rows = (nn + c - 1) / c;
    const std::uint32_t last = nn - c * (rows - 1);
    const float used = (cf - 1.0f) * g + cf * cell;
    const float fill = 14.0f * std::min(used / std::max(w, 1.0f), 1.0f);
    const float oversize = 12.0f * std::max(cell - (t + 2.0f), 0.0f);
    float last_penalty = 0.0f;
    if (rows >= 2) {
      if (last == 1) {
        last_penalty = 18.0f;
      } else {
        const float k = std::min(static_cast<float>(last) / cf, 1.0f);
        if (k < 0.5f) last_penalty = (0.5f - k) * 18.0f;
      }
    }
    const float score = 4.0f * cell + fill - 3.0f * std::fabs(cell - t) - oversize - last_penalty -
                        1.5f * std::fabs(static_cast<float>(hi) - cf) - 2.5f * static_cast<float>(rows);
    if (!best || score > best_score) {
      best_score = score;
      best = SwatchGrid{c, rows, cell, g, 0.0f, 0.0f};
    }
  }
  return best;
}

std::optional<SwatchGrid> swatch_grid_fit_rect(const QuorrelColourPicker& picker, std::size_t n,
                                               const PickerRect& area) {
  if (picker.fit_height) {
    auto g = swatch_grid_for_width(n, area.w);
    if (g) g->origin_x = area.x, g->origin_y = area.y;
    return g;
  }
  if (n == 0) return std::nullopt;
  const float w = area.w, h = area.h;
  const float t = target_cell_for(min_keep(w, h));
  const float g = gap_for(n, w);
  const auto nn = static_cast<std::uint32_t>(std::min<std::size_t>(n, 0xFFFFFFFFu));
  std::uint32_t ideal_rows = std::min(saturate_u32(std::floor((h + g) / (g + t))), nn);
  if (ideal_rows == 0) ideal_rows = 1;
  SwatchGrid best{1, nn, 0.0f, 8.0f, area.x, area.y};
  float best_score = -std::numeric_limits<float>::infinity();
  for (std::uint32_t c = 1; c <= nn; ++c) {
    const std::uint32_t rows = (nn + c - 1) / c;
    const float cf = static_cast<float>(c), rf = static_cast<float>(rows);
    const float hg = (cf - 1.0f) * g;
    if (w - hg <= 0.0f) continue;
    const float vg = (rf - 1.0f) * g;
    if (h - vg <= 0.0f) continue;
    const float cell = std::min((w - hg) / cf, (h - vg) / rf);
    const float score = 10.0f * cell - 2.5f * std::fabs(cell - t) -
                        4.0f * std::fabs(static_cast<float>(ideal_rows) - rf) +
                        8.0f * std::min((hg + cf * cell) / std::max(w, 1.0f), 1.0f) +
                        3.0f * std::min((vg + rf * cell) / std::max(h, 1.0f), 1.0f);
    if (score > best_score) {
      best_score = score;
      best = SwatchGrid{c, rows, cell, g, area.x, area.y};
    }
  }
  best.cell = max_keep(best.cell, 12.0f);
  return best;
}

ColourPickerLayout colour_picker_layout(const QuorrelColourPicker& picker, float W, float H) {
  ColourPickerLayout l;
  const std::size_t n = picker.palette.size();
  const std::size_t r = picker.recent.size();
  const float rg = r > 0 ? 16.0f : 0.0f;
  const float rh = r > 0 ? 48.0f : 0.0f;
  const float C = max_keep(W - 32.0f, 72.0f);
  const float A = max_keep(H - 88.0f - rg - rh - 12.0f, 72.0f);
  float text_width;
  float toggle_x = 0.0f;
  if (picker.show_mode_toggle) {
    text_width = max_keep(W - 136.0f, 0.0f);
    toggle_x = max_keep(W - 52.0f, 16.0f);
  } else {
    text_width = max_keep(W - 92.0f, 64.0f);
  }
  l.toggle_present = picker.show_mode_toggle;
  l.toggle = {toggle_x, 16.0f, 36.0f, 36.0f};
  l.preview = {16.0f, 16.0f, 48.0f, 48.0f};
  l.hex_text = {76.0f, 17.0f, text_width, 22.0f};
  l.rgb_text = {76.0f, 40.0f, text_width, 18.0f};
  l.recent_present = r > 0;
  if (picker.any_colour) {
    const auto [sw, sg] = strip_metrics(C);
    const float Q = max_keep(C - 3.0f * (sw + sg), 1.0f);
    const auto [recent_h, recent_gap] = recent_height_and_gap(swatch_grid_for_width(n, C), r);
    const float V = max_keep(H - 88.0f - recent_gap - recent_h - 12.0f, 1.0f);
    const float S = max_keep(min_keep(Q, V), 1.0f);
    l.area = {16.0f + (Q - S) / 2.0f, 88.0f, S, S};
    l.strips_present = true;
    const float hue_x = l.area.x + S + sg;
    const float sat_x = hue_x + sw + sg;
    const float val_x = sat_x + sw + sg;
    l.hue_strip = {hue_x, 88.0f, sw, S};
    l.saturation_strip = {sat_x, 88.0f, sw, S};
    l.value_strip = {val_x, 88.0f, sw, S};
    l.recent = {16.0f, 88.0f + S + recent_gap, C, recent_h};
  } else if (!picker.fit_height) {
    l.area = {16.0f, 88.0f, C, A};
    l.recent = {16.0f, H - 60.0f, C, 48.0f};
  } else {
    const auto g = swatch_grid_for_width(n, C);
    const float area_h = g ? rows_height(g->rows, g->cell, g->gap) : A;
    l.area = {16.0f, 88.0f, C, area_h};
    const float recent_h = recent_height_and_gap(g, r)[0];
    l.recent = {16.0f, 88.0f + area_h + (recent_h > 0.0f ? 16.0f : 0.0f), C, recent_h};
  }
  return l;
}

std::vector<Swatch> palette_swatch_rects(const QuorrelColourPicker& picker, const ColourPickerLayout& layout) {
  std::vector<Swatch> out;
  const auto g = swatch_grid_fit_rect(picker, picker.palette.size(), layout.area);
  if (!g) return out;
  out.reserve(picker.palette.size());
  for (std::uint32_t i = 0; i < picker.palette.size(); ++i) out.push_back({g->swatch(i), picker.palette[i]});
  return out;
}

std::vector<Swatch> recent_swatch_rects(const QuorrelColourPicker& picker, const ColourPickerLayout& layout) {
  std::vector<Swatch> out;
  const std::size_t r = picker.recent.size();
  if (r == 0) return out;
  SwatchGrid grid;
  if (picker.any_colour) {
    const auto g = swatch_grid_for_width(picker.palette.size(), layout.recent.w);
    if (!g) return out;
    grid = *g;
    grid.columns = std::max<std::uint32_t>(std::min<std::uint64_t>(g->columns, r), 1);
    grid.origin_x = layout.recent.x;
    grid.origin_y = layout.recent.y;
  } else {
    const auto g = swatch_grid_fit_rect(picker, picker.palette.size(), layout.area);
    if (!g) return out;
    grid = *g;
    const std::uint32_t c = std::max<std::uint32_t>(std::min<std::uint64_t>(g->columns, r), 1);
    const std::uint32_t k = static_cast<std::uint32_t>((r + c - 1) / c);
    const float kf = static_cast<float>(k);
    grid.columns = c;
    grid.cell = min_keep(g->cell, max_keep((layout.recent.h - (kf - 1.0f) * g->gap) / kf, 1.0f));
    const float slack = layout.recent.h - kf * grid.cell - (kf - 1.0f) * g->gap;
    grid.origin_y = layout.recent.y + max_keep(slack, 0.0f);
  }
  out.reserve(r);
  for (std::uint32_t i = 0; i < r; ++i) out.push_back({grid.swatch(i), picker.recent[i]});
  return out;
}

std::optional<PickerRegion> picker_region_at(float px, float py, const ColourPickerLayout& layout, bool any_colour) {
  if (any_colour) {
    if (layout.area.contains(px, py)) return PickerRegion::SaturationValue;
    if (layout.strips_present) {
      if (layout.hue_strip.contains(px, py)) return PickerRegion::Hue;
      if (layout.saturation_strip.contains(px, py)) return PickerRegion::Saturation;
      if (layout.value_strip.contains(px, py)) return PickerRegion::Value;
    }
  } else if (layout.area.contains(px, py)) {
    return PickerRegion::Palette;
  }
  if (layout.recent_present && layout.recent.contains(px, py)) return PickerRegion::Recent;
  return std::nullopt;
}

std::optional<float> QuorrelColourPicker::content_height_for_width(const ViewportMetrics&, float width) {
  if (!fit_height) return std::nullopt;
  const float C = max_keep(width - 32.0f, 72.0f);
  const auto g = swatch_grid_for_width(palette.size(), C);
  const std::size_t r = recent.size();
  const float recent_part = (r > 0 && g) ? 16.0f + recent_height_and_gap(g, r)[0] : 0.0f;
  float area_h;
  if (any_colour) {
    const auto [sw, sg] = strip_metrics(C);
    area_h = max_keep(C - 3.0f * (sw + sg), 1.0f);
  } else {
    area_h = g ? rows_height(g->rows, g->cell, g->gap) : 72.0f;
  }
  return max_keep(88.0f + area_h + recent_part + 12.0f, 1.0f);
}

std::optional<float> QuorrelColourPicker::preferred_width(const ViewportMetrics&) {
  if (!fit_height) return std::nullopt;
  float base = 360.0f;
  if (!any_colour) {
    const std::size_t n = palette.size();
    // The grid needs at least seven columns; a shorter palette still gets
    // seven (the shared clamp orders the bounds).
    const float c = clamp_keep(std::round(std::sqrt(static_cast<float>(n))), 7.0f,
                               static_cast<float>(std::min<std::size_t>(n, 12)));
    const float gp = n >= 41 ? 4.0f : 5.0f;
    base = std::max(24.0f * c + (c - 1.0f) * gp + 32.0f, 252.0f);
  }
  const std::size_t r = recent.size();
  if (r > 0) {
    const float rf = static_cast<float>(r);
    const float gr = r >= 41 ? 4.0f : 5.0f;
    base = std::max(base, 24.0f * rf + (rf - 1.0f) * gr + 32.0f);
  }
  return std::max({base, 220.0f, 1.0f});
}

std::array<float, 2> picker_frame_size(const LayoutRect& local, const ViewportMetrics& m) {
  return frame_logical_size(local, m);
}

std::array<float, 2> picker_point(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return frame_logical_point(p, local, m);
}

LayoutRect picker_rect_to_units(const PickerRect& r, const LayoutRect& local, const ViewportMetrics& m) {
  return frame_logical_rect_units(r.x, r.y, r.w, r.h, local, m);
}

}  // namespace daxo::quorrel_widgets::quorrel_colour_picker
