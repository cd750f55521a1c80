// Box painting for widgets: a box with fill and border, a border alone, the
// elevation shadow of a surface and the animated activity ring. Everything
// takes the widget's quad in window units and the viewport metrics and
// appends primitives to a paint list; nothing keeps state except the ring's
// process-wide reference instant.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "quorrel_controller/paint_list.hpp"
#include "quorrel_controller/types.hpp"

namespace daxo::quorrel_renderer {

using quorrel_controller::BorderSide;
using quorrel_controller::BorderStyle;
using quorrel_controller::Instant;
using quorrel_controller::LayoutRect;
using quorrel_controller::PaintList;
using quorrel_controller::Rgba;
using quorrel_controller::ViewportMetrics;

// A box's border: four sides and four corner radii (logical pixels). The
// fill colour is not part of it; `paint_box` takes it beside.
struct BoxStyle {
  BorderSide top;
  BorderSide right;
  BorderSide bottom;
  BorderSide left;
  std::array<float, 4> radii{};  // top-left, top-right, bottom-right, bottom-left
};

enum class ShadowCorners : std::uint32_t {
  FollowBox = 0,  // the box's own corner radii
  Uniform = 1,    // one radius for all corners
  Square = 2,
};

struct BoxShadow {
  std::optional<ShadowCorners> corner_mode;  // absent: no shadow
  float radius = 0.0f;                       // uniform radius (logical pixels)
  Rgba colour{};                             // the fourth value is the shadow's alpha
  float blur = 0.0f;                         // logical pixels
  float spread = 0.0f;                       // logical pixels, may be negative
  std::array<float, 2> offset{};             // x, y (y downwards), logical pixels
  std::array<float, 4> sides{1, 1, 1, 1};    // weights top, right, bottom, left
};

// The decoration of surfaces, cards and dialogs as far as box painting reads it.
struct SurfaceStyle {
  std::uint32_t fill_tag = 0;  // the fill is drawn when it is 1
  Rgba fill{};
  BoxStyle border;
  BoxShadow shadow;
};

struct RingStyle {
  std::uint64_t period_secs = 0;  // time for the head to advance by one segment
  std::uint32_t period_nanos = 0;
  Rgba head_colour{};
  Rgba base_colour{};
  std::uint64_t segments = 0;
  float box_size = 0.0f;              // diameter of the ring's box, logical pixels
  float thickness = 0.0f;             // radial thickness of a segment, logical pixels
  float radius_fraction = 0.0f;       // outer radius as a fraction of the box's side
  std::uint8_t vertical_align = 2;    // 0 and 1 top, 3 bottom, else centre
  std::uint8_t horizontal_align = 2;  // 0 left, 1 and 4 right, else centre
};

// The single side that stands for the whole border when all four sides are
// solid and agree exactly in colour and width; none otherwise.
std::optional<BorderSide> border_sides_uniform(const BoxStyle& style);

// Fill plus border. A uniform border gives one rounded primitive (or the
// split form of `paint_push_rounded_rect`); otherwise a square plain fill and
// the border side by side.
void paint_box(PaintList& list, const LayoutRect& quad, const ViewportMetrics& metrics, const Rgba& fill,
               const BoxStyle& style);

// A box whose top border is hidden behind a floating label: the box, then a
// strip in `gap_colour` (the colour behind the box) over the top border from
// `gap_start_x` to `gap_end_x` (paint x), widened by 2 px each side and kept
// inside the box. A gap outside the box or a style without a top border
// paints the plain box.
void outlined_field_box(PaintList& list, const LayoutRect& box, const ViewportMetrics& metrics,
                        const BoxStyle& style, const Rgba& fill, const Rgba& gap_colour, float gap_start_x,
                        float gap_end_x);

// Border only: a rounded outline when uniform with a visible corner radius,
// else the four sides (top, bottom, left, right).
void paint_box_border(PaintList& list, const LayoutRect& quad, const ViewportMetrics& metrics,
                      const BoxStyle& style);

// The surface's elevation shadow: one shadow primitive or nothing.
void paint_push_box_shadow(PaintList& list, const LayoutRect& quad, const ViewportMetrics& metrics,
                           const SurfaceStyle& style);

// The clock the ring animates by: a monotonic time source and the reference
// instant taken from it the first time a ring is painted.
class RingClock {
 public:
  using Source = std::function<Instant()>;
  explicit RingClock(Source now);

  // Seconds since the reference instant, 0 when the clock reads earlier.
  // The first call fixes the reference instant.
  double elapsed_seconds();
  // Nanoseconds since the reference instant as a double (exact to 2^53 ns).
  double elapsed_nanos();

 private:
  Source now_;
  std::once_flag once_;
  Instant reference_{};
};

// The process-wide ring clock over the monotonic clock.
RingClock& process_ring_clock();

// The activity ring as mesh geometry: `segments` quads whose colour fades
// from the head over a tail of segments; the head advances one segment per
// period, so a widget showing it keeps asking for frames.
void paint_push_ring(const RingStyle& style, PaintList& list, const LayoutRect& quad,
                     const ViewportMetrics& metrics, RingClock& clock = process_ring_clock());

}  // namespace daxo::quorrel_renderer
