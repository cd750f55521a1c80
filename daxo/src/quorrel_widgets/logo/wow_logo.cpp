/*
 * Runs the animated logo: pointer events become motion, the clock steps that motion, and the
 * result is painted as a list of textured quads. The pointer handlers record targets and impulses,
 * `step_physics` smooths and decays them, and `displaced` applies them to positions during
 * painting. For each frame `advance_animation` goes before `paint`, since it prepares the atlas,
 * physics and formation that `paint` draws from; until the clock starts, the brand mark stands
 * alone. Positions are in logo units, with the radius as 1 and y down, and are turned into window
 * units last.
 */
#include "quorrel_widgets/logo/wow_logo.hpp"

#include <algorithm>
#include <cmath>

#include "quorrel_image_colour/srgb.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/core/float_rules.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/icons/icon_raster.hpp"

namespace daxo::quorrel_widgets::logo {

namespace qc = quorrel_controller;

namespace {

// Limit of the area that reacts to the pointer, kept squared so that it compares with x² + y²
// without a root.
constexpr float kDiscSquared = 1.8225f;  // 1.35²

float clamp2(float v) { return clamp_keep(v, -2.0f, 2.0f); }

struct Frame {
  float width = 0, height = 0;  // logical pixels
  float r = 0;
};

// The window is 2 units wide and high, hence the halves: size 1 in an 800 × 600 window at scale 1
// is 400 × 300. A scale that is zero, negative or NaN counts as 1. Callers test r > 0 before they
// use it.
Frame frame_of(const LayoutRect& local, const ViewportMetrics& m) {
  const float scale = m.scale > 0 ? m.scale : 1.0f;
  Frame f;
  f.width = local.size.x * m.width_px / 2.0f / scale;
  f.height = local.size.y * m.height_px / 2.0f / scale;
  f.r = logo_radius(f.width, f.height);
  return f;
}

// The pointer in logo units.
std::array<float, 2> logo_point(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, float r) {
  // The result is divided by r, so r must be above zero here. The y difference is reversed because
  // window y runs up.
  const float scale = m.scale > 0 ? m.scale : 1.0f;
  return {(p.x - local.center.x) * m.width_px / 2.0f / scale / r,
          (local.center.y - p.y) * m.height_px / 2.0f / scale / r};
}

bool inside_rect(Vec2 p, const LayoutRect& local) {
  return std::fabs(p.x - local.center.x) <= local.size.x / 2.0f &&
         std::fabs(p.y - local.center.y) <= local.size.y / 2.0f;
}

// Judged by the background's red channel alone, with below one half counting as dark.
bool current_theme_dark() { return daxo_app_shared::appthemes::current_theme().calendar_background.r < 0.5f; }

float linear_grey(float srgb) { return static_cast<float>(quorrel_image_colour::srgb_decode(srgb)); }

}  // namespace

float logo_radius(float width, float height) {
  return min_keep(min_keep(0.3f * width, 0.33f * height), 72.0f);
}

// Just a pointer to the catalogue's icon is kept, so that entry must outlive the widget.
// `dark_theme` is a callback asked at each paint, so a theme change shows at the next one.
QuorrelWowLogo::QuorrelWowLogo()
    : brand_mark(&icons::builtin_icon(kLogoProductWord)), dark_theme(current_theme_dark) {}

qc::TypeId128 QuorrelWowLogo::type_id() const { return qc::widget_type_id<QuorrelWowLogo>(); }

// A second start has no effect. If a pause came first, its beginning moves to now; otherwise the
// resume would also add the time before the start.
void QuorrelWowLogo::start_clock(Instant now) {
  if (started_at) return;
  started_at = now;
  if (paused_at) paused_at = now;
}

void QuorrelWowLogo::pause_clock(Instant now) {
  if (!paused_at) paused_at = now;
}

// Moves the start forward by the length of the pause, so the animation goes on where it stopped.
// Paused at 5 s and resumed at 65 s, the start shifts by 60 s and the clock reads 5 again.
void QuorrelWowLogo::resume_clock(Instant now) {
  if (!started_at || !paused_at) return;
  const double away = seconds_between(now, *paused_at);
  if (away > 0) started_at = checked_add_nanos(*started_at, static_cast<std::uint64_t>(std::llround(away * 1e9)));
  paused_at.reset();
}

// Counts from the start and does not look at `paused_at`, so during a pause the value goes on
// growing until `resume_clock` shifts the start.
float QuorrelWowLogo::clock_time(Instant now) const {
  if (!started_at || now < *started_at) return 0.0f;
  return static_cast<float>(seconds_between(now, *started_at));
}

bool QuorrelWowLogo::is_animating() const { return started_at.has_value() && !paused_at.has_value(); }

void QuorrelWowLogo::advance_animation(Instant now, const ViewportMetrics& m) {
  if (!is_animating()) return;
  const float s = logo_atlas_scale(m.scale);
  // Compares with the clamped scale and not with m.scale: a NaN there never equals anything and
  // would rebuild the atlas on each frame.
  if (!atlas || !(atlas->scale == s)) {
    atlas = logo_build_glyph_atlas(s);
    ++atlas_builds;
  }
  const float t = clock_time(now);
  // Comes before painting because it also stores t in `last_elapsed`, the time `paint` goes by.
  step_physics(t);
  logo_update_formation(formation, t, *atlas);
}

// Advances the motion to time t. The factors are exponentials of dt, so the decay over a given
// span does not depend on the frame rate. If t runs backwards, dt is 0 and nothing moves.
void QuorrelWowLogo::step_physics(float t) {
  const float dt = std::max(t - last_elapsed, 0.0f);
  const float k12 = 1.0f - std::exp(-12.0f * dt);
  pointer_smoothed[0] += (pointer[0] - pointer_smoothed[0]) * k12;
  pointer_smoothed[1] += (pointer[1] - pointer_smoothed[1]) * k12;
  // Full strength while pressed, about half while hovering, and 0 once the pointer is gone.
  const float target = tracking && pressed ? 1.0f : (tracking ? 0.55f : 0.0f);
  hover += (target - hover) * (1.0f - std::exp(-8.0f * dt));
  const float decay = std::exp(-4.0f * dt);
  velocity[0] *= decay;
  velocity[1] *= decay;
  // Exact step of a critically damped spring, which returns the angle to 0 without oscillating.
  // Both updates need the old angle and velocity, so w is taken first.
  const float w = 5.0f * spin_angle + spin_velocity;
  const float e5 = std::exp(-5.0f * dt);
  spin_angle = (spin_angle + w * dt) * e5;
  spin_velocity = (spin_velocity - 5.0f * w * dt) * e5;
  spin_cos = std::cos(spin_angle);
  spin_sin = std::sin(spin_angle);
  press_timer = std::min(press_timer + dt, 2.0f);
  // Below these thresholds the motion is too small to see, and `displaced` can skip its work. The
  // timer keeps it on for the first second after a press, while the ring is spreading.
  interacting = press_timer < 1.0f || std::fabs(velocity[0]) > 0.00001f || std::fabs(velocity[1]) > 0.00001f ||
                hover > 0.00001f || std::fabs(spin_angle) > 0.00001f;
  last_elapsed = t;
}

// Turns the point about the logo's centre, then adds three shifts: the ring from the last press, a
// drag along the pointer's velocity, and a push away from the pointer.
std::array<float, 2> QuorrelWowLogo::displaced(std::array<float, 2> p) const {
  if (!interacting) return p;
  const std::array<float, 2> q{p[0] * spin_cos - p[1] * spin_sin, p[0] * spin_sin + p[1] * spin_cos};
  const std::array<float, 2> a{q[0] - press_point[0], q[1] - press_point[1]};
  const float rho = std::sqrt(a[0] * a[0] + a[1] * a[1]);
  // A ring 0.24 wide to either side of its crest, which moves out at 1.8 units a second. At 0.5 s
  // the crest is at 0.9, and a point there moves outward by 0.5 × 0.16 = 0.08. The lower bound on
  // rho avoids a division by zero at the press point.
  const float ring = std::max(0.0f, 1.0f - std::fabs(rho - 1.8f * press_timer) / 0.24f);
  const float push = ring * ring * std::max(1.0f - press_timer, 0.0f) * 0.16f / std::max(rho, 0.08f);
  const std::array<float, 2> b{q[0] - pointer_smoothed[0], q[1] - pointer_smoothed[1]};
  const float sigma = b[0] * b[0] + b[1] * b[1];
  // Falls to 0 at a distance of 0.9 from the pointer (0.9² = 0.81), so points beyond that are left
  // alone.
  const float u = std::max(0.0f, 1.0f - sigma / 0.81f);
  // Despite its name this moves points away from the pointer, because b points from the pointer to
  // them. The 0.02 keeps the root above zero.
  const float pull = hover * u * u * 0.3f / std::sqrt(sigma + 0.02f);
  return {q[0] + push * a[0] + u * u * 0.12f * velocity[0] + pull * b[0],
          q[1] + push * a[1] + u * u * 0.12f * velocity[1] + pull * b[1]};
}

void QuorrelWowLogo::apply_move(std::array<float, 2> n, float gain, bool spinning) {
  const std::array<float, 2> m{clamp2(n[0]), clamp2(n[1])};
  // A step needs a previous position. On first contact the old pointer is stale, so the smoothed
  // one jumps to the new place instead and no velocity is added.
  if (tracking) {
    const std::array<float, 2> d{m[0] - pointer[0], m[1] - pointer[1]};
    velocity = {clamp2(velocity[0] + d[0] * gain), clamp2(velocity[1] + d[1] * gain)};
    // The step's turning effect about the point (0, 0.6), below the centre: moving right above
    // that point turns one way, below it the other.
    if (spinning)
      spin_velocity = clamp_keep(spin_velocity + ((0.6f - m[1]) * d[0] + m[0] * d[1]) * 3.0f, -4.0f, 4.0f);
  } else {
    pointer_smoothed = m;
  }
  pointer = m;
  tracking = true;
}

// Starts a press only inside both the rectangle and the disc. The distance test is negated so that
// a NaN position is refused too.
bool QuorrelWowLogo::press(Vec2 point, const LayoutRect& local, const ViewportMetrics& m) {
  const Frame f = frame_of(local, m);
  if (!(f.r > 0)) return false;
  const std::array<float, 2> n = logo_point(point, local, m, f.r);
  if (!inside_rect(point, local) || !(n[0] * n[0] + n[1] * n[1] <= kDiscSquared)) return false;
  // Another press while one is held counts as a drag, with the stronger gain and spin.
  if (pressed)
    apply_move(n, 5.0f, true);
  else
    apply_move(n, 1.0f, false);
  pressed = true;
  press_point = n;
  press_timer = 0.0f;
  return true;
}

// Has no test against the rectangle or disc, so a drag goes on outside the logo; `apply_move`
// limits the pointer to ±2 units.
bool QuorrelWowLogo::move_pressed(Vec2 point, const LayoutRect& local, const ViewportMetrics& m) {
  if (!pressed) return false;
  const Frame f = frame_of(local, m);
  if (!(f.r > 0)) return false;
  apply_move(logo_point(point, local, m, f.r), 5.0f, true);
  return true;
}

// Drops hover along with the press and leaves velocity and spin to decay. Returns whether there
// was anything to end, so a repeat gives false.
bool QuorrelWowLogo::end_press() {
  const bool was = pressed || tracking;
  pressed = false;
  tracking = false;
  return was;
}

bool QuorrelWowLogo::on_touch_press(Vec2 point, const LayoutRect& local, const ViewportMetrics& m) {
  return press(point, local, m);
}
bool QuorrelWowLogo::on_press(Vec2 point, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t) {
  return press(point, local, m);
}
bool QuorrelWowLogo::on_touch_move(Vec2 point, const LayoutRect& local, const ViewportMetrics& m) {
  return move_pressed(point, local, m);
}
bool QuorrelWowLogo::on_press_drag(Vec2 point, const LayoutRect& local, const ViewportMetrics& m) {
  return move_pressed(point, local, m);
}
bool QuorrelWowLogo::on_press_move(Vec2, Vec2 point, const LayoutRect& local, const ViewportMetrics& m,
                                   std::uint8_t) {
  return move_pressed(point, local, m);
}

// Leaves a held press to the drag handlers. Moving off the disc ends tracking and is reported as
// handled once.
bool QuorrelWowLogo::on_hover_move(Vec2 point, const LayoutRect& local, const ViewportMetrics& m) {
  if (pressed) return false;
  const Frame f = frame_of(local, m);
  if (!(f.r > 0)) return false;
  const std::array<float, 2> n = logo_point(point, local, m, f.r);
  if (!inside_rect(point, local) || !(n[0] * n[0] + n[1] * n[1] <= kDiscSquared)) {
    const bool was = tracking;
    pressed = false;
    tracking = false;
    return was;
  }
  apply_move(n, 1.0f, false);
  return true;
}

bool QuorrelWowLogo::clear_hover(const LayoutRect&, const ViewportMetrics&) {
  if (pressed) return false;
  const bool was = tracking;
  tracking = false;
  pressed = false;
  return was;
}

bool QuorrelWowLogo::on_touch_release(Vec2, const LayoutRect&, const ViewportMetrics&) { return end_press(); }
bool QuorrelWowLogo::on_release(Vec2, const LayoutRect&, const ViewportMetrics&, std::uint8_t) { return end_press(); }
bool QuorrelWowLogo::cancel_press() { return end_press(); }
bool QuorrelWowLogo::set_window_focused(bool focused) { return focused ? false : end_press(); }

qc::PaintList QuorrelWowLogo::paint(const LayoutRect& local, const ViewportMetrics& m) {
  qc::PaintList list;
  const Frame f = frame_of(local, m);
  if (!(f.r > 0)) return list;
  const float scale = m.scale > 0 ? m.scale : 1.0f;
  const bool dark = dark_theme ? dark_theme() : false;
  const float main_grey = linear_grey(dark ? 185.0f / 255.0f : 76.0f / 255.0f);
  const float far_grey = linear_grey(dark ? 140.0f / 255.0f : 115.0f / 255.0f);
  // The time of the last physics step, not the present, so the mark agrees with the formation
  // built for that moment.
  const float t = last_elapsed;
  const std::array<float, 4> clip{local.center.x, local.center.y, local.size.x, local.size.y};

  // Logical offset from the centre (y down) to window units.
  const float ux = units_x(1.0f, m), uy = units_y(1.0f, m);  // both linear in the length
  auto to_units = [&](float lx, float ly) -> std::array<float, 2> {
    return {local.center.x + lx * ux, local.center.y - ly * uy};
  };

  icons::IconImage mark;
  // The tiles are cut from the same image, so it is needed until the last one has faded. If
  // rasterising fails, `mark` stays empty and both the mark and the tiles are left out.
  if (brand_mark != nullptr && (t <= kLogoIntroEnd || !formation.tiles.empty())) {
    const std::uint32_t px = std::max<std::uint32_t>(round_saturate_u32(2.0f * f.r * scale), 1);
    Result<icons::IconImage> r = icons::icon_path_builder(*brand_mark, px, px);
    if (r.ok()) mark = *r;
  }
  if (t <= kLogoIntroEnd && mark) {
    qc::PaintImage item;
    item.center = {local.center.x, local.center.y};
    item.size = {units_x(2 * f.r, m), units_y(2 * f.r, m)};
    item.tint = {main_grey, main_grey, main_grey, 1.0f};
    item.image = mark;
    list.images.push_back(std::move(item));
  }
  if (!atlas) return list;
  // Nothing to draw from the atlas yet, but the list already carries its texture, as a hidden item
  // without size.
  if (formation.particles.empty()) {
    qc::PaintImage item;
    item.center = {local.center.x, local.center.y};
    item.size = {0, 0};
    item.image = atlas->image;
    item.hidden = 1;
    list.images.push_back(std::move(item));
    return list;
  }
  list.images.reserve(formation.particles.size() + formation.tiles.size() + formation.sparks.size());
  // Glyphs shrink with the logo: 1.2 at r = 72 and 0.55 at r = 33.
  const float glyph_k = std::min(f.r / 60.0f, 1.2f);

  // The quad over the box (x0, y0)–(x1, y1) (logical pixels, y down, around
  // the centre) turned by the angle and moved to (cx, cy) from the widget's
  // centre, clipped to the widget.
  auto set_turned_quad = [&](qc::PaintImage& item, float x0, float y0, float x1, float y1, float sin_a, float cos_a,
                             float cx, float cy) {
    // Turns in logical pixels and converts afterwards; in window units, which differ in length
    // across and down, the turn would skew the quad.
    auto turned = [&](float x, float y) { return to_units(x * cos_a - y * sin_a + cx, x * sin_a + y * cos_a + cy); };
    // Corners bottom-left, bottom-right, top-right, top-left; y runs down in
    // logical space, so "bottom" is y1.
    item.corners = {turned(x0, y1), turned(x1, y1), turned(x1, y0), turned(x0, y0)};
    item.center = turned((x0 + x1) / 2, (y0 + y1) / 2);
    item.size = {(x1 - x0) * ux, (y1 - y0) * uy};
    item.mode = 1;
    item.own_clip = clip;
  };

  // A glyph's quad covers the visible part of its cell (`LogoGlyph::ink`),
  // placed where that part lies in the whole cell's quad, with the texture
  // coordinates cut to match: the same texels land on the same pixels, and
  // what is left out of the cell samples as zero.
  auto push_glyph = [&](std::uint64_t glyph, std::array<float, 2> pos, float size, float sin_a, float cos_a,
                        bool turned, float grey, float alpha) {
    const LogoGlyph& g = atlas->glyphs[glyph];
    const std::array<float, 4> ink = whole_cells ? std::array<float, 4>{0, 0, 1, 1} : g.ink;
    if (!(ink[2] > ink[0] && ink[3] > ink[1])) return;
    const float gw = g.em_size[0] * size * glyph_k, gh = g.em_size[1] * size * glyph_k;
    const std::array<float, 2> d = displaced(pos);
    float cx = d[0] * f.r, cy = d[1] * f.r;
    // Fractions 0 and 1 give the cell's own coordinates exactly.
    auto part = [](float lo, float hi, float t) { return t == 0.0f ? lo : (t == 1.0f ? hi : lo + (hi - lo) * t); };
    // Edges measured from the cell's centre. A cell 20 wide with ink from 0.25 to 0.5 gives -5 and
    // 0, so the quad's centre lies 2.5 left of the cell's.
    const float x0 = gw * (ink[0] - 0.5f), x1 = gw * (ink[2] - 0.5f);
    const float y0 = gh * (ink[1] - 0.5f), y1 = gh * (ink[3] - 0.5f);
    qc::PaintImage item;
    item.image = atlas->image;
    item.uv_min = {part(g.uv_rect[0], g.uv_rect[2], ink[0]), part(g.uv_rect[1], g.uv_rect[3], ink[1])};
    item.uv_max = {part(g.uv_rect[0], g.uv_rect[2], ink[2]), part(g.uv_rect[1], g.uv_rect[3], ink[3])};
    item.tint = {grey, grey, grey, alpha};
    if (!turned) {
      // Limits the whole cell and not just its ink, so `whole_cells` does not change where a glyph
      // lands. A cell larger than the widget gets a range of 0 and is centred.
      const float lx = std::max((f.width - gw) / 2.0f, 0.0f), ly = std::max((f.height - gh) / 2.0f, 0.0f);
      cx = clamp_keep(cx, -lx, lx);
      cy = clamp_keep(cy, -ly, ly);
      item.center = to_units(cx + (x0 + x1) / 2, cy + (y0 + y1) / 2);
      item.size = {(x1 - x0) * ux, (y1 - y0) * uy};
    } else {
      set_turned_quad(item, x0, y0, x1, y1, sin_a, cos_a, cx, cy);
    }
    list.images.push_back(std::move(item));
  };

  auto push_tile = [&](const LogoTile& tile) {
    if (!mark) return;
    const float side = tile.size * f.r, other = tile.size * tile.stretch * f.r;
    const std::array<float, 2> d = displaced(tile.position);
    const float cx = d[0] * f.r, cy = d[1] * f.r;
    // Tiles are numbered by rows of nine: tile 80 is column 8, row 8 and takes the texture from
    // 8/9 to 1 both ways.
    const std::uint64_t col = tile.tile % 9, row = tile.tile / 9;
    qc::PaintImage item;
    item.image = mark;
    item.uv_min = {static_cast<float>(col) / 9.0f, static_cast<float>(row) / 9.0f};
    item.uv_max = {static_cast<float>(col + 1) / 9.0f, static_cast<float>(row + 1) / 9.0f};
    item.tint = {main_grey, main_grey, main_grey, tile.alpha};
    set_turned_quad(item, -side / 2, -other / 2, side / 2, other / 2, tile.angle_sin, tile.angle_cos, cx, cy);
    list.images.push_back(std::move(item));
  };

  std::size_t next_tile = 0;
  for (const LogoParticle& p : formation.particles) {
    // Both lists run from far to near, so this merges them by depth; at equal depth the tile goes
    // first and the particle covers it. It must stay ahead of the skip below, so that an unlit
    // particle still lets its tiles through.
    while (next_tile < formation.tiles.size() && formation.tiles[next_tile].depth <= p.depth)
      push_tile(formation.tiles[next_tile++]);
    // Cuts the brightness down to whole steps of 1/255: 0.5 becomes 127/255, and anything below
    // one step is not drawn.
    const float a = std::trunc(clamp_keep(p.brightness * 255.0f, 0.0f, 255.0f));
    if (a == 0.0f) continue;
    const float grey = (!p.is_letter && p.depth <= 0.1f) ? far_grey : main_grey;
    push_glyph(p.glyph, p.position, p.size, 0, 1, false, grey, a / 255.0f);
  }
  while (next_tile < formation.tiles.size()) push_tile(formation.tiles[next_tile++]);

  for (const LogoSpark& s : formation.sparks) {
    const LogoGlyph& g = atlas->glyphs[s.glyph];
    const float gw = g.em_size[0] * s.size * glyph_k, gh = g.em_size[1] * s.size * glyph_k;
    // Half the width and height of the upright box around the turned cell.
    const float hx = (std::fabs(gw * s.angle_cos) + std::fabs(gh * s.angle_sin)) / 2.0f;
    const float hy = (std::fabs(gw * s.angle_sin) + std::fabs(gh * s.angle_cos)) / 2.0f;
    const std::array<float, 2> d = displaced(s.position);
    const float cx = d[0] * f.r, cy = d[1] * f.r;
    // Distance from that box to the nearest widget edge. Sparks are not moved inward like the
    // other glyphs but fade over the last 12 pixels, and are gone when the box touches the edge.
    const float room = std::min(f.width / 2.0f - std::fabs(cx) - hx, f.height / 2.0f - std::fabs(cy) - hy);
    const float alpha = s.alpha * logo_smoothstep(clamp_keep(room / 12.0f, 0.0f, 1.0f));
    if (!(alpha > 0.0f)) continue;
    // Tone 0 to 1 runs from 210 to 140 in the dark theme and from 65 to 150 in the light one,
    // towards the background in both.
    const float grey = dark ? (210.0f - 70.0f * s.tone) / 255.0f : (65.0f + 85.0f * s.tone) / 255.0f;
    push_glyph(s.glyph, s.position, s.size, s.angle_sin, s.angle_cos, true, linear_grey(grey), alpha);
  }
  return list;
}

}  // namespace daxo::quorrel_widgets::logo
