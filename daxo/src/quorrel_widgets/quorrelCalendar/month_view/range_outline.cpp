/*
 * Turns the selected days of a calendar into a moving outline with two end handles and a confirm
 * and a cancel pill, and records where these can be hit. Cell rectangles become directed border
 * segments, shared borders cancel out, and what remains is chained into inset loops with running
 * lengths. Loops and rasterised artwork are cached in the view state, so a frame with unchanged
 * cells just walks the loops at the current time. Loop geometry is in logical pixels with y
 * upwards, whereas cells, frame and hit targets use paint coordinates, two units across the
 * viewport.
 */
#include "quorrel_widgets/quorrelCalendar/month_view/range_outline.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "quorrel_theme/theme_snapshot.hpp"
#include "quorrel_widgets/icon_widget/icon_widget.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/icons/icon_raster.hpp"
#include "quorrel_widgets/quorrelCalendar/month_bars.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo::quorrel_widgets::calendar {

namespace qc = daxo::quorrel_controller;

namespace {

constexpr float kTol = kOutlineTolerance;
// Logical pixels by which the path is pulled inside the cell borders. The handles use the same
// value, so their centres sit on the path's top and bottom lines.
constexpr float kInset = 2.5f;
constexpr double kIntroSecs = 0.18;

// A directed piece of border. With y upwards the covered area lies to the right of the direction
// of travel, which both the chaining and the inward normals rely on.
struct Segment {
  Vec2 from, to;
};

bool near(Vec2 a, Vec2 b) { return std::fabs(a.x - b.x) < kTol && std::fabs(a.y - b.y) < kTol; }

// Besides zero and negative values this rejects NaN, infinity and subnormals, so a bad artwork
// size never reaches the raster size calculation.
bool positive_normal(float v) { return std::isnormal(v) && v > 0.0f; }

// A white coverage sprite of an artwork graphic.
std::shared_ptr<const qc::DecodedImage> rasterise_graphic(const daxo_app_shared::appthemes::ThemeGraphic* graphic,
                                                          float width, float height) {
  // Null means there is nothing to draw, whether the graphic is absent or the raster failed;
  // callers then leave the sprite out.
  if (!graphic || graphic->svg.empty()) return nullptr;
  const icons::CatalogueIcon icon(std::string(graphic->name), graphic->width > 0 ? graphic->width : 24.0f,
                                  graphic->height > 0 ? graphic->height : 24.0f, std::string(graphic->svg), false);
  // Asks for four raster pixels per logical pixel, rounded up: a width of 7 gives 28, and 6.1
  // gives 25.
  auto image = icons::icon_path_builder(icon, static_cast<std::uint32_t>(std::ceil(width * 4.0f)),
                                        static_cast<std::uint32_t>(std::ceil(height * 4.0f)));
  if (!image) return nullptr;
  return *image;
}

// Entries with unusable sizes or failed rasters are dropped, so the result can be shorter than the
// marker list. If it is empty, the painter draws plain dots instead.
std::vector<RangeSprite> range_artwork_sprites(const RangeArtwork& art) {
  std::vector<RangeSprite> out;
  for (std::size_t i = 0; i < art.markers.size(); ++i) {
    const auto& entry = art.markers[i];
    if (!positive_normal(entry.width) || !positive_normal(entry.height)) continue;
    const float w = std::min(entry.width, 7.0f), h = std::min(entry.height, 7.0f);
    auto image = rasterise_graphic(entry.graphic, w, h);
    if (!image) continue;
    // The index list refers to positions in art.markers, so the test uses i and not the position
    // in out, which shifts once an entry has been skipped.
    const bool animated = std::find(art.index_list.begin(), art.index_list.end(), i) != art.index_list.end();
    out.push_back({std::move(image), w, h, {entry.colour.r, entry.colour.g, entry.colour.b, entry.colour.a}, animated});
  }
  return out;
}

float mix(float a, float b, float t) { return a + (b - a) * t; }

}  // namespace

// Cuts the interval lo to hi out of the spans. Cutting 3 to 6 from {0, 10} leaves {0, 3} and {6,
// 10}; cutting 0 to 10 leaves nothing. Leftovers no longer than the tolerance disappear, so
// rounding does not create slivers.
std::vector<std::array<float, 2>> span_subtract(const std::vector<std::array<float, 2>>& spans, float lo, float hi) {
  std::vector<std::array<float, 2>> out;
  for (const auto& [a, b] : spans) {
    if (hi <= a + kTol || lo >= b - kTol) {
      out.push_back({a, b});
      continue;
    }
    if (lo > a + kTol) out.push_back({a, lo});
    if (b - kTol > hi) out.push_back({hi, b});
  }
  return out;
}

// Cells are {centre x, centre y, width, height}. Two 40 by 40 cells centred at x 0 and 40 lose
// their common border at x 20; the six remaining segments chain into one loop, which reduces to
// the four corners of an 80 by 40 rectangle. Groups that do not touch give separate loops.
std::vector<RangeOutlineLoop> range_outline_loops(const std::vector<std::array<float, 4>>& cells) {
  std::vector<Segment> segments;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const auto [x, y, w, h] = cells[i];
    for (int side = 0; side < 4; ++side) {
      const bool horizontal = side == 0 || side == 2;
      // Sides 0 to 3 are top, right, bottom and left; c is the coordinate that stays constant
      // along the side.
      const float c = side == 0 ? y + h / 2 : side == 1 ? x + w / 2 : side == 2 ? y - h / 2 : x - w / 2;
      std::vector<std::array<float, 2>> spans{horizontal ? std::array<float, 2>{x - w / 2, x + w / 2}
                                                         : std::array<float, 2>{y - h / 2, y + h / 2}};
      for (std::size_t j = 0; j < cells.size(); ++j) {
        if (j == i) continue;
        const auto [ox, oy, ow, oh] = cells[j];
        const float bottom = oy - oh / 2, top = oy + oh / 2, left = ox - ow / 2, right = ox + ow / 2;
        bool covers = false;
        // Tests whether the other cell occupies the strip just beyond this side. For a top side at
        // 20, a cell reaching from 20 to 60 covers it, but a neighbour in the same row whose top
        // is also 20 does not.
        if (side == 0) covers = bottom <= c + kTol && c + kTol < top;
        if (side == 2) covers = bottom < c - kTol && c - kTol <= top;
        if (side == 1) covers = left <= c + kTol && c + kTol < right;
        if (side == 3) covers = left < c - kTol && c - kTol <= right;
        if (!covers) continue;
        spans = horizontal ? span_subtract(spans, left, right) : span_subtract(spans, bottom, top);
      }
      for (const auto& [a, b] : spans) {
        if (b - a < kTol) continue;
        switch (side) {
          // The four directions run clockwise around the cell, so one segment's end meets the next
          // one's start. Reversing a single case would break the chaining.
          case 0: segments.push_back({{a, c}, {b, c}}); break;
          case 1: segments.push_back({{c, b}, {c, a}}); break;
          case 2: segments.push_back({{b, c}, {a, c}}); break;
          default: segments.push_back({{c, a}, {c, b}}); break;
        }
      }
    }
  }

  std::vector<RangeOutlineLoop> loops;
  while (!segments.empty()) {
    // Each step consumes a segment, so the walk ends even when the pieces do not join up. An open
    // chain is dropped together with the segments it used.
    const Segment first = segments.back();
    segments.pop_back();
    std::vector<Vec2> vertices{first.from};
    Vec2 current = first.to;
    bool closed = false;
    for (;;) {
      if (near(current, vertices.front())) {
        closed = true;
        break;
      }
      vertices.push_back(current);
      const auto next = std::find_if(segments.begin(), segments.end(),
                                     [&](const Segment& s) { return near(s.from, current); });
      if (next == segments.end()) break;
      // The end point must be read before the slot is overwritten with the last segment. Removing
      // by overwrite changes the order, which is harmless because the search matches on position
      // alone.
      current = next->to;
      *next = segments.back();
      segments.pop_back();
    }
    if (!closed || vertices.size() < 4) continue;

    std::vector<Vec2> corners;
    const std::size_t n = vertices.size();
    for (std::size_t k = 0; k < n; ++k) {
      const Vec2 prev = vertices[(k + n - 1) % n], v = vertices[k], next = vertices[(k + 1) % n];
      // The cross product is near zero where the path runs straight on, so joints between
      // neighbouring cells are removed and real turns stay.
      const float cross = (v.x - prev.x) * (next.y - v.y) - (v.y - prev.y) * (next.x - v.x);
      if (std::fabs(cross) > kTol) corners.push_back(v);
    }
    if (corners.size() < 3) continue;
    // Picks the highest corner, and the leftmost among equals, so the loop starts at the same
    // place whichever segment the chaining began with.
    const auto start = std::min_element(corners.begin(), corners.end(), [](Vec2 a, Vec2 b) {
      if (a.y != b.y) return a.y > b.y;
      return a.x < b.x;
    });
    std::rotate(corners.begin(), start, corners.end());

    RangeOutlineLoop loop;
    const std::size_t m = corners.size();
    for (std::size_t k = 0; k < m; ++k) {
      const Vec2 prev = corners[(k + m - 1) % m], v = corners[k], next = corners[(k + 1) % m];
      // Unit vector to the right of travel, pointing into the covered area. A zero-length edge
      // gives a zero vector instead of dividing by zero.
      auto normal = [](Vec2 a, Vec2 b) {
        const float dx = b.x - a.x, dy = b.y - a.y;
        const float len = std::hypot(dx, dy);
        return len > 0.0f ? Vec2{dy / len, -dx / len} : Vec2{};
      };
      const Vec2 n1 = normal(prev, v), n2 = normal(v, next);
      // The edges are axis-aligned, so adding both normals moves the corner by the inset on each
      // axis. A top-left corner at (0, 0) has normals (1, 0) and (0, -1) and lands at (2.5, -2.5).
      loop.points.push_back({v.x + kInset * (n1.x + n2.x), v.y + kInset * (n1.y + n2.y)});
    }
    float length = 0.0f;
    for (std::size_t k = 0; k < m; ++k) {
      const Vec2 a = loop.points[k], b = loop.points[(k + 1) % m];
      length += std::hypot(b.x - a.x, b.y - a.y);
      // Entry k is the length up to the end of edge k, so the last entry equals the perimeter. The
      // painter finds the edge under a sample from these values.
      loop.cumulative.push_back(length);
    }
    loop.perimeter = length;
    // Written as a negation so that NaN is rejected too; the painter divides by sample spacing and
    // perimeter.
    if (!(loop.perimeter > kTol)) continue;
    // Gives an even count of at least two, spaced about 8 logical pixels apart: a perimeter of 160
    // gives 20 samples.
    loop.samples = 2 * static_cast<std::uint32_t>(std::max<std::int64_t>(1, month_round(loop.perimeter / 16.0)));
    loops.push_back(std::move(loop));
  }
  return loops;
}

// Takes the size in logical pixels and the centre in paint coordinates. The angle is in radians,
// and zero leaves the item as a plain centre and size without explicit corners.
void paint_push_sprite(const std::shared_ptr<const qc::DecodedImage>& image, Vec2 size, qc::PaintList& list,
                       Vec2 centre, const ViewportMetrics& viewport, const qc::Rgba& tint, float angle, float scale) {
  const ViewportMetrics v = month_sane_viewport(viewport);
  qc::PaintImage item;
  item.center = {centre.x, centre.y};
  // The viewport is two paint units wide, hence the factor 2: a 7 pixel sprite at viewport scale 2
  // in an 800 pixel window becomes 0.035 units.
  const float w = size.x * scale * 2.0f * v.scale / v.width_px;
  const float h = size.y * scale * 2.0f * v.scale / v.height_px;
  item.size = {w, h};
  item.tint = tint;
  item.image = image;
  if (angle != 0.0f) {
    // Rotate in physical pixels so the quad keeps its shape on any window.
    const float c = std::cos(angle), s = std::sin(angle);
    const float hw = size.x * scale * v.scale * 0.5f, hh = size.y * scale * v.scale * 0.5f;
    const std::array<Vec2, 4> corners{Vec2{-hw, -hh}, Vec2{hw, -hh}, Vec2{hw, hh}, Vec2{-hw, hh}};
    item.mode = 1;
    for (int k = 0; k < 4; ++k) {
      const float x = corners[k].x * c - corners[k].y * s, y = corners[k].x * s + corners[k].y * c;
      item.corners[k] = {centre.x + x * 2.0f / v.width_px, centre.y + y * 2.0f / v.height_px};
    }
  }
  list.images.push_back(std::move(item));
}

void paint_range_outline(MonthViewState& state, qc::PaintList& out, const std::vector<MonthDayCell>& cells,
                         const LayoutRect& frame, const ViewportMetrics& viewport, const CalendarViewStyle& style,
                         bool agenda, const RangeOutlineLabels& labels, Vec2 origin) {
  const ViewportMetrics v = month_sane_viewport(viewport);
  const Instant now = state.now();
  // At 800 physical pixels and scale 2, lx is 200: the window is 400 logical pixels and 2 paint
  // units wide. px_x and px_y convert back.
  const float lx = 0.5f * v.width_px / v.scale, ly = 0.5f * v.height_px / v.scale;  // paint → logical px
  const float px_x = 1.0f / lx, px_y = 1.0f / ly;
  state.with([&](MonthViewStateData& d) {
    month_view_promote_long_press(d, now);
    // Cleared before the early return, so targets from an earlier selection do not outlive it.
    d.range_targets.clear();
    if (!d.range_start || !(frame.size.x > 0.0f) || !(frame.size.y > 0.0f)) return;
    // Without an end day the range is the start day alone, and both handles then sit on that one
    // cell.
    const Day first = *d.range_start, last = d.range_end.value_or(first);
    std::vector<MonthDayCell> range;
    for (const MonthDayCell& cell : cells) {
      if (cell.day >= first && cell.day <= last) range.push_back(cell);
    }
    std::stable_sort(range.begin(), range.end(), [](const MonthDayCell& a, const MonthDayCell& b) {
      return a.day < b.day;
    });
    RangeOutlineCache& cache = d.outline;
    if (range.empty()) {
      cache.outline_cells.clear();
      cache.outline_loops.clear();
    } else {
      // Loops are stored relative to the earliest visible range cell. Scrolling changes just this
      // origin, and the loops are rebuilt only if the relative layout or a cell size changes by
      // the tolerance or more.
      cache.outline_origin = {range[0].center_x * lx, range[0].center_y * ly};
      std::vector<std::array<float, 4>> rel;
      for (const MonthDayCell& cell : range) {
        rel.push_back({(cell.center_x - range[0].center_x) * lx, (cell.center_y - range[0].center_y) * ly,
                       cell.width * lx, cell.height * ly});
      }
      bool same = rel.size() == cache.outline_cells.size();
      for (std::size_t i = 0; same && i < rel.size(); ++i) {
        for (int k = 0; k < 4; ++k) same = same && std::fabs(rel[i][k] - cache.outline_cells[i][k]) < kTol;
      }
      if (!same) {
        cache.outline_loops = range_outline_loops(rel);
        cache.outline_cells = std::move(rel);
        if (cache.loop_builds < std::numeric_limits<std::uint64_t>::max()) ++cache.loop_builds;
      }
    }

    // Artwork sprites follow the style's artwork by value.
    const bool same_art = (cache.outline_artwork == nullptr) == (style.range_artwork == nullptr) &&
                          (!style.range_artwork || *cache.outline_artwork == *style.range_artwork);
    if (!same_art) {
      // The artwork is remembered before rasterising, so a graphic that fails is not tried again
      // on each frame until the artwork changes.
      cache.outline_artwork = style.range_artwork;
      cache.outline_marker_sprite.reset();
      cache.outline_sprites.clear();
      if (const auto& art = style.range_artwork) {
        if (positive_normal(art->width) && positive_normal(art->height)) {
          const float w = std::min(art->width, 28.0f), h = std::min(art->height, 28.0f);
          if (auto image = rasterise_graphic(art->star, w, h)) {
            cache.outline_marker_sprite = RangeSprite{std::move(image), w, h,
                                                      {art->tint.r, art->tint.g, art->tint.b, art->tint.a}, false};
          }
        }
        cache.outline_sprites = range_artwork_sprites(*art);
      }
    }

    if (!cache.outline_started_at) cache.outline_started_at = now;
    const double e = month_seconds_since(now, *cache.outline_started_at);
    const float p = static_cast<float>(std::min(e / kIntroSecs, 1.0));
    // Stays at zero during the intro, so travel, spin and colour drift begin once the outline has
    // been fully drawn in.
    const float t = static_cast<float>(std::max(0.0, e - kIntroSecs));
    // Smoothstep easing times the accent's alpha. Halfway through, p is 0.5 and the factor is 0.25
    // * 2 = 0.5.
    const float fade = p * p * (3.0f - 2.0f * p) * style.accent[3];
    const qc::Rgba fill{style.accent[0], style.accent[1], style.accent[2], fade};
    const std::uint32_t contrast = contrast_text_colour({style.accent[0], style.accent[1], style.accent[2]});
    const auto alpha_byte = static_cast<std::uint32_t>(std::clamp(std::lround(fade * 255.0f), 0L, 255L));
    // Keeps the contrast colour's low 24 bits and puts the fade into the top byte, so icons and
    // text fade together with their background.
    const std::uint32_t content = (contrast & 0x00FFFFFFu) | (alpha_byte << 24);

    d.targets_bounds = frame;
    const MonthDayCell* start_cell = nullptr;
    const MonthDayCell* end_cell = nullptr;
    for (const MonthDayCell& cell : range) {
      if (!start_cell && cell.day == first) start_cell = &cell;
      if (!end_cell && cell.day == last) end_cell = &cell;
    }
    auto rect_of = [](const MonthDayCell& c) { return LayoutRect{{c.center_x, c.center_y}, {c.width, c.height}}; };
    d.start_handle_rect = start_cell ? std::optional<LayoutRect>(rect_of(*start_cell)) : std::nullopt;
    d.end_handle_rect = end_cell ? std::optional<LayoutRect>(rect_of(*end_cell)) : std::nullopt;

    qc::PaintList markers;
    qc::PaintList path;
    // The drawn items go into child lists placed at the frame, so they need frame-relative
    // positions. Hit targets keep the unshifted ones.
    auto local = [&](Vec2 p) { return Vec2{p.x - frame.center.x, p.y - frame.center.y}; };
    const float inset = agenda ? 44.0f : 14.0f;
    const float diameter = agenda ? 20.0f : 14.0f;
    auto marker = [&](const MonthDayCell& cell, bool is_start) {
      const float cell_w_px = cell.width * lx;
      // Limited to 40 percent of the cell width so the handle stays near its own corner: a 30
      // pixel cell gives 12 instead of 14.
      const float dx = std::min(inset, 0.4f * cell_w_px) * px_x;
      // The start handle sits at the top left of the first day, the end handle at the bottom right
      // of the last.
      const Vec2 centre = is_start ? Vec2{cell.center_x - cell.width / 2 + dx, cell.center_y + cell.height / 2 - kInset * px_y}
                                   : Vec2{cell.center_x + cell.width / 2 - dx, cell.center_y - cell.height / 2 + kInset * px_y};
      d.range_targets.push_back({is_start ? kRangeStartHandle : kRangeEndHandle,
                                 {centre, {30.0f * px_x, 30.0f * px_y}}});
      const Vec2 at = local(centre);
      if (!cache.outline_marker_sprite) {
        const float r = diameter * 0.5f * v.scale;
        qc::paint_push_rounded_rect(markers, {at, {diameter * px_x, diameter * px_y}}, v, {r, r, r, r}, fill,
                                    {0, 0, 0, 0}, 0.0f, {0, 0, 0, 0}, 0);
        if (agenda) {
          const auto* icon = icons::icon_catalog_lookup(is_start ? "calendar-range-up" : "calendar-range-down");
          if (icon) {
            quorrel_icon::QuorrelIcon painter(icon, {static_cast<std::uint8_t>(content & 0xFF),
                                                     static_cast<std::uint8_t>((content >> 8) & 0xFF),
                                                     static_cast<std::uint8_t>((content >> 16) & 0xFF),
                                                     static_cast<std::uint8_t>(content >> 24)});
            painter.size_mode = 1;
            painter.size = 24.0f;
            (void)qc::paint_list_append(
                markers, quorrel_icon::icon_widget_paint(painter, {at, {30.0f * px_x, 30.0f * px_y}}, v));
          }
        }
      } else {
        const RangeSprite& sprite = *cache.outline_marker_sprite;
        qc::Rgba tint{sprite.tint[0], sprite.tint[1], sprite.tint[2], sprite.tint[3] * fade};
        const float spin = cache.outline_artwork ? cache.outline_artwork->marker_spin : 0.0f;
        paint_push_sprite(sprite.image, {sprite.width, sprite.height}, markers, at, v, tint, spin * t, 1.0f);
      }
    };
    if (start_cell) marker(*start_cell, true);
    if (end_cell) marker(*end_cell, false);

    if (start_cell) {
      const MonthDayCell& cell = *start_cell;
      float w1 = std::max(estimate_text_width(labels.confirm, 11.0f) + 22.0f, 44.0f);
      float w2 = std::max(estimate_text_width(labels.cancel, 11.0f) + 22.0f, 44.0f);
      const float frame_w_px = frame.size.x * lx, frame_h_px = frame.size.y * ly;
      float gap = std::min(12.0f, 0.1f * frame_w_px);
      const float total = w1 + gap + w2;
      // Shrinks pills and gap by one factor. In a 90 pixel frame, two 44 pixel pills and a 9 pixel
      // gap need 97, so the pills become about 40.8 wide.
      if (total > frame_w_px) {
        const float k = frame_w_px / total;
        w1 *= k;
        w2 *= k;
        gap *= k;
      }
      const float h = std::min(24.0f, frame_h_px);
      const float row_w = (w1 + gap + w2) * px_x;
      const float frame_left = frame.center.x - frame.size.x / 2, frame_right = frame.center.x + frame.size.x / 2;
      // The inner max keeps the upper limit from falling below the lower one through rounding when
      // the row fills the frame, as clamp requires.
      const float left = std::clamp(cell.center_x - row_w / 2, frame_left, std::max(frame_left, frame_right - row_w));
      const float cell_top = cell.center_y + cell.height / 2, cell_bottom = cell.center_y - cell.height / 2;
      float centre_y = 0.0f;
      // Once placed for a start day, the row keeps its distance from the cell top. It therefore
      // scrolls with the cell instead of being clamped to the frame again on each paint.
      if (cache.label_anchor_day == first) {
        centre_y = cell_top - cache.label_offset * px_y;
      } else {
        const float desired = agenda ? cell.center_y : cell_top - 32.0f * px_y;
        const float half = h * 0.5f * px_y;
        // Taking the centre into account collapses the range to the cell centre when the cell is
        // lower than the pill, so the limits cannot cross.
        const float lo_cell = std::min(cell_bottom + half, cell.center_y);
        const float hi_cell = std::max(cell_top - half, cell.center_y);
        const float frame_top = frame.center.y + frame.size.y / 2, frame_bottom = frame.center.y - frame.size.y / 2;
        float lo = std::max(lo_cell, frame_bottom + half), hi = std::min(hi_cell, frame_top - half);
        // The cell may lie largely outside the frame, leaving no position that satisfies both; the
        // cell's limits then win.
        if (lo > hi) {
          lo = lo_cell;
          hi = hi_cell;
        }
        centre_y = std::clamp(desired, lo, hi);
        cache.label_anchor_day = first;
        cache.label_offset = (cell_top - centre_y) * ly;
      }
      auto pill = [&](float pill_left, float width_px, std::string_view text, std::uint8_t kind) {
        const LayoutRect rect{{pill_left + width_px * px_x / 2, centre_y}, {width_px * px_x, h * px_y}};
        // Inserted at the front, so the final order is cancel, confirm, start handle, end handle.
        d.range_targets.insert(d.range_targets.begin(), RangeHitTarget{kind, rect});
        const float r = 12.0f * v.scale;
        const LayoutRect at{local(rect.center), rect.size};
        qc::paint_push_rounded_rect(markers, at, v, {r, r, r, r}, fill, {0, 0, 0, 0}, 0.0f, {0, 0, 0, 0}, 0);
        quorrel_text::QuorrelText label{std::string(text)};
        label.font_size = 11.0f;
        label.line_height = 13.2f;
        label.colour = content;
        label.align = 2;
        (void)qc::paint_list_append(markers, quorrel_text::text_widget_paint(label, at, v));
      };
      pill(left, w1, labels.confirm, kRangeConfirm);
      pill(left + (w1 + gap) * px_x, w2, labels.cancel, kRangeCancel);
    }

    // The path: dots (or sprites) drawn in from the start vertex, then travelling clockwise.
    std::uint64_t ordinal = 0;
    const float frame_left = frame.center.x - frame.size.x / 2, frame_right = frame.center.x + frame.size.x / 2;
    const float frame_top = frame.center.y + frame.size.y / 2, frame_bottom = frame.center.y - frame.size.y / 2;
    std::size_t total_samples = 0;
    for (const RangeOutlineLoop& loop : cache.outline_loops) total_samples += loop.samples;
    if (cache.outline_sprites.empty()) {
      path.rects.reserve(total_samples);
    } else {
      path.images.reserve(total_samples);
    }
    for (const RangeOutlineLoop& loop : cache.outline_loops) {
      const std::size_t count = loop.points.size();
      // Positions are evenly spaced, so the walk moves forward along the
      // loop's edges instead of searching for each one.
      float travel = std::fmod(16.0f * t, loop.perimeter);
      if (travel < 0.0f) travel += std::fabs(loop.perimeter);
      std::size_t i = 0;
      bool wrapped = false;
      const float step = loop.perimeter / static_cast<float>(loop.samples);
      // The edge under the walk: its start length, inverse length and ends.
      std::size_t edge = count;
      float edge_start = 0.0f, edge_inverse = 0.0f;
      Vec2 a{}, delta{};
      for (std::uint32_t k = 0; k < loop.samples; ++k, ++ordinal) {
        const float dist = static_cast<float>(k) * step;
        float reveal = 1.0f;
        if (e <= 0.0) {
          reveal = 0.0f;
        } else if (e < kIntroSecs) {
          // Reveals in both directions from the start, with a two pixel soft front. For a
          // perimeter of 160 and p at 0.5 the front is at 40: a dot at 40 is opaque, one at 41
          // half visible, one at 42 hidden.
          reveal = std::clamp((loop.perimeter * 0.5f * p - std::min(dist, loop.perimeter - dist)) * 0.5f + 1.0f,
                              0.0f, 1.0f);
        }
        float s = dist + travel;
        if (s >= loop.perimeter) {
          s -= loop.perimeter;
          // The samples pass the loop's start at most once, so the edge index restarts once and
          // otherwise only moves forward.
          if (!wrapped) {
            wrapped = true;
            i = 0;
          }
        }
        while (i + 1 < count && loop.cumulative[i] <= s) ++i;
        if (i != edge) {
          edge = i;
          edge_start = i == 0 ? 0.0f : loop.cumulative[i - 1];
          const float span = loop.cumulative[i] - edge_start;
          edge_inverse = span > 0.0f ? 1.0f / span : 0.0f;
          a = loop.points[i];
          const Vec2 b = loop.points[(i + 1) % count];
          delta = {b.x - a.x, b.y - a.y};
        }
        const float f = (s - edge_start) * edge_inverse;
        const Vec2 logical{a.x + f * delta.x + cache.outline_origin.x, a.y + f * delta.y + cache.outline_origin.y};
        const Vec2 position{logical.x * px_x, logical.y * px_y};
        // Skipping happens after the edge walk, and the loop header still advances ordinal, so
        // clipped samples do not change which sprite the visible ones get.
        if (reveal <= 0.0f || position.x < frame_left || position.x > frame_right || position.y < frame_bottom ||
            position.y > frame_top) {
          continue;
        }
        const Vec2 at = local(position);
        if (cache.outline_sprites.empty()) {
          const float r = 1.4f * v.scale;
          qc::paint_push_rounded_rect(path, {at, {2.8f * px_x, 2.8f * px_y}}, v, {r, r, r, r},
                                      {style.accent[0], style.accent[1], style.accent[2], reveal}, {0, 0, 0, 0}, 0.0f,
                                      {0, 0, 0, 0}, 0);
          continue;
        }
        const std::size_t n = cache.outline_sprites.size();
        float u = std::fmod(s / loop.perimeter + 0.08f * t, 1.0f);
        if (u < 0.0f) u += 1.0f;
        // The tints form a cyclic gradient along the loop. With four sprites and u at 0.3, u * n
        // is 1.2, so tints 1 and 2 are blended with g at 0.2. The min guards against u rounding up
        // to 1.
        const std::size_t j = std::min(static_cast<std::size_t>(std::floor(u * n)), n - 1);
        const std::size_t j2 = (j + 1) % n;
        const float g = u * n - std::trunc(u * n);
        const auto& t1 = cache.outline_sprites[j].tint;
        const auto& t2 = cache.outline_sprites[j2].tint;
        qc::Rgba colour{mix(t1[0], t2[0], g), mix(t1[1], t2[1], g), mix(t1[2], t2[2], g), mix(t1[3], t2[3], g) * reveal};
        // The shape follows the running sample number while the colour follows the position, so a
        // sprite is usually not drawn in its own tint.
        const RangeSprite& sprite = cache.outline_sprites[ordinal % n];
        if (!sprite.animated) {
          paint_push_sprite(sprite.image, {sprite.width, sprite.height}, path, at, v, colour, 0.0f, 1.0f);
          continue;
        }
        // A pulse between 0 and 0.45 that repeats every 3.2 seconds, with its phase shifted per
        // sample so that neighbours do not peak together. It pulls the colour towards a fixed one
        // and enlarges the sprite by up to 5.4 percent.
        const float w = (1.0f - std::cos(2.0f * std::numbers::pi_v<float> *
                                         (0.381966f * static_cast<float>(ordinal) + t / 3.2f))) * 0.225f;
        colour[0] += w * (1.0f - colour[0]);
        colour[1] += w * (0.72f - colour[1]);
        colour[2] += w * (0.02f - colour[2]);
        paint_push_sprite(sprite.image, {sprite.width, sprite.height}, path, at, v, colour,
                          0.7f * static_cast<float>(ordinal) + 1.8f * t, 1.0f + 0.12f * w);
      }
    }

    // The path is added before the markers, so handles and pills follow it in the child order.
    // Both lists are moved from here and must not be used afterwards.
    for (qc::PaintList* layer : {&path, &markers}) {
      qc::PaintChild child;
      child.list = std::make_unique<qc::PaintList>(std::move(*layer));
      child.placement = {frame.center.x - origin.x, frame.center.y - origin.y, frame.size.x, frame.size.y};
      child.clip = 1;
      child.isolated = 1;
      out.children.push_back(std::move(child));
    }
  });
}

}  // namespace daxo::quorrel_widgets::calendar
