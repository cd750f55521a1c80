/*
 * Draws an event's box, with an arrow tip at either end if wanted, and picks font sizes for its
 * label. A box without arrows goes to the paint list as a rounded rectangle. One with arrows is
 * reduced to a key in whole pixels, turned into a polygon with rounded corners, filled by cairo at
 * four times the size and averaged down to a coverage mask. Masks hold no colour and are shared
 * through a process-wide cache under a mutex; the colour comes in as the image's tint.
 */
#include "quorrel_widgets/quorrelCalendar/eventbox.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>

#include "quorrel_base/abort.hpp"
#include "quorrel_widgets/quorrelCalendar/month_bars.hpp"

namespace daxo::quorrel_widgets::calendar {

namespace qc = daxo::quorrel_controller;

namespace {

// Floor for divisors, and the radius at or below which a corner stays sharp.
constexpr double kEpsilon = 1.1920929e-7;

// Clamping comes before the cast because converting a double outside the 16-bit range is
// undefined; 70000 becomes 65535. A low bound of 1 keeps sizes from reaching zero.
std::uint16_t clamp_u16(double v, double low) {
  return static_cast<std::uint16_t>(std::clamp(std::round(v), low, 65535.0));
}

struct MaskCache {
  std::mutex lock;
  std::map<EventBoxMaskKey, std::shared_ptr<const qc::DecodedImage>> images;
};

// Never deleted, so no destructor runs at exit while a thread may still ask for a mask. The first
// call creates it, which the language makes thread-safe.
MaskCache& mask_cache() {
  static MaskCache* cache = new MaskCache();  // lives for the process
  return *cache;
}

}  // namespace

// Points are in mask pixels with the origin at the top left and y pointing down. The outline is
// left open; the rasterizer closes it.
EventContour event_box_contour(const EventBoxMaskKey& key) {
  const double g = key.width, h = key.height;
  // At most 45% of the width per arrow, so two arrows leave a body between them: width 20 with
  // notch 12 gives 9, and the body runs from 9 to 11.
  const double m = std::min(0.45 * g, static_cast<double>(key.notch));
  struct Vertex {
    double x, y, radius;
  };
  const double r = key.radius;
  std::vector<Vertex> poly;
  const double left = key.start_arrow ? m : 0.0, right = key.end_arrow ? g - m : g;
  // Corners where an arrow begins ask for 1.6 times the radius and tips for 0.35 times: a radius
  // of 10 gives 16 and 3.5. Short edges can reduce this further below.
  const double near_start = key.start_arrow ? 1.6 * r : r, near_end = key.end_arrow ? 1.6 * r : r;
  // The vertices go round clockwise on screen, each tip between the two corners of its side.
  // Another order would make the outline cross itself.
  poly.push_back({left, 0, near_start});
  poly.push_back({right, 0, near_end});
  if (key.end_arrow) poly.push_back({g, h / 2, 0.35 * r});
  poly.push_back({right, h, near_end});
  poly.push_back({left, h, near_start});
  if (key.start_arrow) poly.push_back({0, h / 2, 0.35 * r});

  // Twice the signed area; only the sign is used, to tell which way the arcs must turn. A plain
  // box gives 2 * g * h, which is positive.
  double area = 0;
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const auto& a = poly[i];
    const auto& b = poly[(i + 1) % poly.size()];
    area += a.x * b.y - b.x * a.y;
  }
  EventContour contour;
  const std::size_t n = poly.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Vertex& v = poly[i];
    const Vertex& prev = poly[(i + n - 1) % n];
    const Vertex& next = poly[(i + 1) % n];
    const double to_prev = std::hypot(prev.x - v.x, prev.y - v.y), to_next = std::hypot(next.x - v.x, next.y - v.y);
    const std::array<double, 2> u1{(prev.x - v.x) / std::max(to_prev, kEpsilon), (prev.y - v.y) / std::max(to_prev, kEpsilon)};
    const std::array<double, 2> u2{(next.x - v.x) / std::max(to_next, kEpsilon), (next.y - v.y) / std::max(to_next, kEpsilon)};
    // The angle between the two edges. Limiting the cosine to 0.999 keeps it away from 0 and pi,
    // so the tangent and sine below stay clear of zero.
    const double a = std::acos(std::clamp(u1[0] * u2[0] + u1[1] * u2[1], -0.999, 0.999));
    // Held below half of each neighbouring edge, so the roundings at both ends of an edge do not
    // meet.
    const double rho = std::min({v.radius, 0.45 * to_next, 0.45 * to_prev});
    if (a <= kEpsilon || rho <= kEpsilon) {
      contour.points.push_back({v.x, v.y});
      continue;
    }
    // Distance from the corner to where the arc touches the edges. For a right angle and radius 4
    // it is 4, and the arc's centre lies 4 / sin(45°) = 5.66 along the bisector, at (4, 4) from
    // the corner.
    const double d = std::min({rho / std::tan(a / 2), 0.45 * to_next, 0.45 * to_prev});
    const std::array<double, 2> t1{v.x + d * u1[0], v.y + d * u1[1]};
    const std::array<double, 2> t2{v.x + d * u2[0], v.y + d * u2[1]};
    std::array<double, 2> bis{u1[0] + u2[0], u1[1] + u2[1]};
    const double bl = std::max(std::hypot(bis[0], bis[1]), kEpsilon);
    const double dist = rho / std::sin(a / 2);
    const std::array<double, 2> c{v.x + dist * bis[0] / bl, v.y + dist * bis[1] / bl};
    const double start = std::atan2(t1[1] - c[1], t1[0] - c[0]);
    double sweep = std::atan2(t2[1] - c[1], t2[0] - c[0]) - start;
    // The difference of two atan2 values can be a full turn off. At the top left corner the arc
    // runs from pi to -pi/2, a sweep of -3pi/2; adding 2pi gives the wanted quarter turn in the
    // polygon's direction.
    if (area >= 0) {
      while (sweep < 0) sweep += 2 * std::numbers::pi;
    } else {
      while (sweep > 0) sweep -= 2 * std::numbers::pi;
    }
    // Nine points, both ends included; the straight edge to the next corner follows from joining
    // the points.
    for (int k = 0; k <= 8; ++k) {
      const double angle = start + k / 8.0 * sweep;
      contour.points.push_back({c[0] + rho * std::cos(angle), c[1] + rho * std::sin(angle)});
    }
  }
  return contour;
}

// Renders strip_width columns of the mask, starting at column x_offset of the whole contour, and
// returns four bytes per pixel.
std::vector<std::uint8_t> rasterize_event_box_strip(const EventContour& contour, std::uint32_t strip_width,
                                                    std::uint32_t height, std::uint32_t x_offset) {
  if (contour.points.size() < 2) abort_with("event contour must be non-empty");
  const int w4 = static_cast<int>(strip_width) * 4, h4 = static_cast<int>(height) * 4;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w4, h4);
  cairo_t* cr = cairo_create(surface);
  // Scaling first makes the offset below count in mask pixels rather than in the finer samples.
  cairo_scale(cr, 4.0, 4.0);
  cairo_translate(cr, -static_cast<double>(x_offset), 0.0);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_move_to(cr, contour.points[0][0], contour.points[0][1]);
  for (std::size_t i = 1; i < contour.points.size(); ++i) cairo_line_to(cr, contour.points[i][0], contour.points[i][1]);
  cairo_close_path(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_fill(cr);
  cairo_destroy(cr);
  // Cairo requires a flush before the pixels are read directly.
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(strip_width) * height * 4);
  // Native-endian premultiplied ARGB: only the alpha is coverage.
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < strip_width; ++x) {
      std::uint32_t sum = 0;
      for (int dy = 0; dy < 4; ++dy) {
        // The stride is in bytes and may exceed the row's own width, so the row is located before
        // the cast.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + (static_cast<int>(y) * 4 + dy) * stride);
        for (int dx = 0; dx < 4; ++dx) sum += row[x * 4 + static_cast<std::uint32_t>(dx)] >> 24;
      }
      // Adding 8 rounds to nearest: 8 full samples of 16 give 2048 / 16 = 128. All 16 give 4088 /
      // 16, cut to 255, so the result fits a byte.
      const auto coverage = static_cast<std::uint8_t>((sum + 8) / 16);
      // The same value in all four channels is white premultiplied by its alpha.
      std::fill_n(out.begin() + (static_cast<std::size_t>(y) * strip_width + x) * 4, 4, coverage);
    }
  }
  // Only now, since data points into the surface.
  cairo_surface_destroy(surface);
  return out;
}

std::vector<std::uint8_t> rasterize_event_box_mask(const EventBoxMaskKey& key) {
  const EventContour contour = event_box_contour(key);
  const std::uint32_t g = key.width, h = key.height;
  const std::uint32_t span = static_cast<std::uint32_t>(key.notch) + key.radius + h;
  // Wide boxes render just their two ends; small ones, where the strips would meet, are rendered
  // whole. Notch 10, radius 5 and height 20 give a span of 35, so widths up to 144 take this path.
  if (span * 4 + 4 >= g) return rasterize_event_box_strip(contour, g, h, 0);
  const std::uint32_t c = span * 2 + 2;
  const auto left = rasterize_event_box_strip(contour, c, h, 0);
  const auto right = rasterize_event_box_strip(contour, c, h, g - c);
  // Starts fully covered, so the columns between the strips need no drawing. With the numbers
  // above and a width of 500, each strip is 72 wide and 356 columns stay at 255.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(g) * h * 4, 255);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::copy_n(left.begin() + static_cast<std::ptrdiff_t>(y) * c * 4, c * 4, out.begin() + static_cast<std::ptrdiff_t>(y) * g * 4);
    std::copy_n(right.begin() + static_cast<std::ptrdiff_t>(y) * c * 4, c * 4,
                out.begin() + (static_cast<std::ptrdiff_t>(y) * g + (g - c)) * 4);
  }
  return out;
}

std::shared_ptr<const qc::DecodedImage> event_box_mask(const EventBoxMaskKey& key) {
  auto& cache = mask_cache();
  {
    std::lock_guard lock(cache.lock);
    if (const auto it = cache.images.find(key); it != cache.images.end()) return it->second;
  }
  // Rendered without the lock, so other threads can use the cache meanwhile. Two threads may
  // render the same key; the later one replaces an equal image.
  auto image = qc::image_rgba8_from_pixels(key.width, key.height, 1, rasterize_event_box_mask(key));
  if (!image) abort_with("event contour alpha mask is valid RGBA data");
  std::shared_ptr<const qc::DecodedImage> shared = std::move(*image);
  std::lock_guard lock(cache.lock);
  // The cache is emptied as a whole once it holds 256 images. Masks already handed out live on
  // through their shared pointers.
  if (cache.images.size() > 255) cache.images.clear();
  cache.images[key] = shared;
  return shared;
}

std::size_t event_box_mask_cache_size() {
  std::lock_guard lock(mask_cache().lock);
  return mask_cache().images.size();
}

// The box is centre x, centre y, width and height in units where the viewport is 2 wide and 2
// high: a width of 0.5 in 800 pixels is 200 pixels. Returns the part between the arrows in the
// same units, also when nothing is drawn.
std::array<float, 4> rasterize_event_box(qc::PaintList& list, const std::array<float, 4>& box, bool start_arrow,
                                         bool end_arrow, const qc::ViewportMetrics& viewport, float arrow_length,
                                         const std::array<float, 3>& colour, float corner_radius) {
  const float width_px = std::max(viewport.width_px, 1.0f), height_px = std::max(viewport.height_px, 1.0f);
  const float scale = viewport.scale;
  const float box_width_px = box[2] * width_px / 2.0f, box_height_px = box[3] * height_px / 2.0f;
  const auto depth_px = [&](bool arrow) {
    if (!arrow) return 0.0f;
    // The 40% cap comes last and wins over the minimum of 2 logical pixels, so two arrows leave at
    // least a fifth of the width. Length 12 at scale 2 gives 12 pixels, but only 8 in a box of 20.
    return std::min(std::max(std::round(std::fabs(arrow_length * scale) / 2.0f), 2.0f * scale), 0.4f * box_width_px);
  };
  const float start_px = depth_px(start_arrow), end_px = depth_px(end_arrow);
  const float left = box[0] - box[2] / 2 + start_px * 2.0f / width_px;
  const float right = box[0] + box[2] / 2 - end_px * 2.0f / width_px;
  const std::array<float, 4> body{(left + right) / 2, box[1], right - left, box[3]};
  // Written as a negated comparison so that NaN sizes are turned away too.
  if (!(body[2] > 0.0f) || !(body[3] > 0.0f)) return body;
  const qc::Rgba fill{colour[0], colour[1], colour[2], 1.0f};
  const float radius = corner_radius > 0.0f ? corner_radius : 0.0f;  // logical pixels; NaN and negatives square
  if (!start_arrow && !end_arrow) {
    const float r = radius;  // the primitive takes r x scale physical pixels
    qc::paint_push_rounded_rect(list, qc::LayoutRect{{box[0], box[1]}, {box[2], box[3]}}, viewport, {r, r, r, r}, fill,
                                {0, 0, 0, 0}, 0.0f, {0, 0, 0, 0}, 0);
    return body;
  }
  EventBoxMaskKey key;
  key.width = clamp_u16(box_width_px, 1);
  key.height = clamp_u16(box_height_px, 1);
  // Two arrows have equal depth and a missing one has depth 0, so the larger value is the depth of
  // whichever is drawn.
  key.notch = clamp_u16(std::max(start_px, end_px), 0);
  key.radius = clamp_u16(radius * scale, 0);
  key.start_arrow = start_arrow;
  key.end_arrow = end_arrow;
  qc::PaintImage item;
  // The image spans the whole box, arrows included, not the body that is returned.
  item.center = {box[0], box[1]};
  item.size = {box[2], box[3]};
  item.tint = fill;
  item.image = event_box_mask(key);
  list.images.push_back(std::move(item));
  return body;
}

std::pair<float, float> event_label_font_metrics(std::string_view text, float width, float height, float preferred,
                                                 float min_size, float max_size, float min_line, float max_line) {
  // A minimum above its maximum is lowered to it, because std::clamp needs ordered bounds.
  const float min_font = std::min(min_size, max_size), min_line_h = std::min(min_line, max_line);
  if (max_size < min_font || max_line < min_line_h) abort_with("event label metrics: maximum below minimum");
  // The estimated width at size 1, at least 1, so an empty text does not divide by zero below.
  const float w1 = std::max(estimate_text_width(text, 1.0f), 1.0f);
  const float base = std::clamp(preferred, min_font, max_size);
  const float by_width = std::clamp(std::max(width, 0.0f) / w1, min_font, max_size);
  const float by_height = std::clamp(std::max(height, 1.0f) / 1.25f, min_font, max_size);
  // The tightest limit wins: preferred 14, width 60 for a text of 5 units (12) and height 20 (16)
  // give font 12 and line height 15. Each candidate is already at least the minimum, so a long
  // text may still be wider than the box.
  const float font = std::min({base, by_height, by_width});
  return {font, std::clamp(1.25f * font, min_line_h, max_line)};
}

}  // namespace daxo::quorrel_widgets::calendar
