/*
 * Draws a bordered box with a picture or placeholder text, a busy spinner over it and small icon
 * buttons in its corners. The setters record the instants of changes, and opacities are worked out
 * from those instants whenever asked; next_repaint_deadline keeps frames coming while a fade or
 * the spinner runs. A spinner that is still visible, even while fading out, replaces the buttons
 * in paint, hides them from region_at and blocks expanding the picture. Hit tests and paint share
 * region_squares, so buttons are hit where they are drawn.
 */
#include "quorrel_widgets/image_box/image_box.hpp"

#include <algorithm>
#include <cmath>

#include "quorrel_events/runtime_event.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/image/image.hpp"

namespace daxo::quorrel_widgets::quorrel_image_box {

using quorrel_controller::PaintList;
using quorrel_controller::Rgba;

namespace {

// A transition waits 110 ms, then fades for 180 ms, so it is over 290 ms after its start.
constexpr std::uint64_t kHoldNanos = 110'000'000, kFadeNanos = 180'000'000;

// Returns 0 when the end is not after the start, since the unsigned subtraction would wrap. From
// 1.9 s to 2.1 s it computes 1e9 + 1e8 - 9e8 = 2e8 ns.
std::uint64_t nanos_since(Instant from, Instant to) {
  if (to <= from) return 0;
  return (to.secs - from.secs) * 1'000'000'000ull + to.nanos - from.nanos;
}

// The first 120 Hz tick from t0 that lies after now.
Instant next_tick(Instant t0, Instant now) {
  // Ticks are counted from t0, so a late frame doesn't shift the grid. At 10 ms after t0, 1.2
  // ticks have passed; that truncates to 1, k is 2 and the tick falls at about 16.7 ms.
  const std::uint64_t k = nanos_since(t0, now) * 120 / 1'000'000'000ull + 1;
  return checked_add_nanos(t0, k * 1'000'000'000ull / 120);
}

bool fade_running(std::optional<Instant> t0, Instant now) {
  return t0 && nanos_since(*t0, now) < kHoldNanos + kFadeNanos;
}

quorrel_renderer::BoxStyle default_surface(const daxo_app_shared::appthemes::ThemeSnapshot& t) {
  const auto& b = t.field_border;
  auto box = quorrel_renderer::solid_box_border({b.r, b.g, b.b, b.a}, 1.0f, t.dialog_padding);
  return linear_box(box);
}

}  // namespace

// Stays 0 during the hold, then eases from 0 to 1 with zero slope at both ends. At 200 ms, p is 90
// / 180 = 0.5 and the result is (3 - 1) * 0.25 = 0.5; from 290 ms on it is 1.
float fade_value(Instant t0, Instant now) {
  const std::uint64_t e = nanos_since(t0, now);
  if (e <= kHoldNanos) return 0.0f;
  const float p = std::min(static_cast<float>(e - kHoldNanos) / static_cast<float>(kFadeNanos), 1.0f);
  return (3.0f - 2.0f * p) * p * p;
}

QuorrelImageBox::QuorrelImageBox(WidgetClock clock) : clock_(std::move(clock)) {}

quorrel_controller::TypeId128 QuorrelImageBox::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelImageBox>();
}

// After busy ends the spinner keeps full opacity through the hold and reaches 0 at 290 ms. A box
// that was never busy has no end instant and gives 0.
float QuorrelImageBox::spinner_opacity(Instant now) const {
  if (busy) return 1.0f;
  if (!busy_ended) return 0.0f;
  return 1.0f - fade_value(*busy_ended, now);
}

// A picture without a recorded instant, such as one assigned to the field directly, is opaque at
// once.
float QuorrelImageBox::picture_opacity(Instant now) const { return image_set ? fade_value(*image_set, now) : 1.0f; }

std::vector<std::optional<LayoutRect>> QuorrelImageBox::region_squares(const LayoutRect& local,
                                                                       const ViewportMetrics& m) const {
  // One entry per region, empty for hidden ones, so an index here is also an index into regions.
  std::vector<std::optional<LayoutRect>> out(regions.size());
  std::array<int, 4> placed{};
  const float sw = units_x(28, m), sh = units_y(28, m);
  const float left = local.center.x - local.size.x / 2, right = local.center.x + local.size.x / 2;
  const float top = local.center.y + local.size.y / 2, bottom = local.center.y - local.size.y / 2;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const auto& r = regions[i];
    if (!r.visible) continue;
    // Bit 0 of the corner selects the right side and bit 1 the bottom; the mask keeps the index
    // inside placed.
    const std::uint8_t corner = r.corner & 3;
    // Squares in one corner line up horizontally with a gap of 6: the first starts 8 from the
    // side, the second at 42. Hidden regions take up no slot.
    const float along = 8.0f + 34.0f * static_cast<float>(placed[corner]++);
    const bool is_left = corner == 0 || corner == 2, is_top = corner < 2;
    const float cx = is_left ? left + units_x(along, m) + sw / 2 : right - units_x(along, m) - sw / 2;
    const float cy = is_top ? top - units_y(8, m) - sh / 2 : bottom + units_y(8, m) + sh / 2;
    out[i] = LayoutRect{{cx, cy}, {sw, sh}};
  }
  return out;
}

std::optional<std::size_t> QuorrelImageBox::region_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) const {
  if (spinner_opacity(now()) > 0.0f) return std::nullopt;
  const auto squares = region_squares(local, m);
  // Searches backwards because paint draws later regions on top, so where squares overlap the
  // topmost one wins.
  for (std::size_t i = squares.size(); i-- > 0;) {
    if (squares[i] && rect_contains(*squares[i], p)) return i;
  }
  return std::nullopt;
}

// Empty when nothing animates, which lets repainting stop. Busy asks for ticks as long as it
// lasts, while a fade asks only until its 290 ms are over.
std::optional<Instant> QuorrelImageBox::next_repaint_deadline() const {
  const Instant t = now();
  std::optional<Instant> out;
  if (busy) out = quorrel_controller::earlier_deadline(out, next_tick(busy_since.value_or(t), t));
  else if (fade_running(busy_ended, t)) out = quorrel_controller::earlier_deadline(out, next_tick(*busy_ended, t));
  if (fade_running(image_set, t)) out = quorrel_controller::earlier_deadline(out, next_tick(*image_set, t));
  return out;
}

PaintList QuorrelImageBox::paint(const LayoutRect& local, const ViewportMetrics& m) {
  PaintList list;
  const auto theme = daxo_app_shared::appthemes::current_theme();
  const Instant t = now();
  const auto box = surface ? *surface : default_surface(theme);
  // A background set on the box is used unconverted; only the theme's colour goes through
  // linear_rgba.
  const Rgba fill = background ? *background : linear_rgba({theme.surface.r, theme.surface.g, theme.surface.b, 1.0f});
  quorrel_renderer::paint_box(list, local, m, fill, box);
  const float fw = pixels_x(local.size.x, m), fh = pixels_y(local.size.y, m);
  const float limit = std::max(std::min(fw, fh) / 2.0f, 0.0f);
  std::array<float, 4> radii{};
  for (std::size_t i = 0; i < 4; ++i) radii[i] = std::min(std::max(box.radii[i], 0.0f) * m.scale, limit);
  if (image) {
    quorrel_controller::PaintImage item;
    item.image = image;
    item.radii = radii;
    const auto tn = tint.value_or(std::array<std::uint8_t, 4>{255, 255, 255, 255});
    const float alpha = picture_opacity(t);
    item.tint = {tn[0] / 255.0f, tn[1] / 255.0f, tn[2] / 255.0f, tn[3] / 255.0f * alpha};
    // During the hold the picture stays in the list but is flagged hidden.
    item.hidden = alpha <= 0.0f ? 1 : 0;
    item.center = {local.center.x, local.center.y};
    item.size = {local.size.x, local.size.y};
    // Mode 0 fits the whole picture, 1 fills the box by cropping, 3 draws one picture pixel per
    // physical pixel, and other values stretch. An empty picture is forced to 2, so the aspect
    // division below never sees a zero height.
    const std::uint8_t mode = image->width == 0 || image->height == 0 ? 2 : fit;
    const float iw = static_cast<float>(image->width), ih = static_cast<float>(image->height);
    if (mode == 0) {
      const Vec2 s = quorrel_image::contain_size(image.get(), local, m);
      item.size = {s.x, s.y};
    } else if (mode == 1 && fw > 0 && fh > 0) {
      const float fx = std::clamp(focus[0], 0.0f, 1.0f), fy = std::clamp(focus[1], 0.0f, 1.0f);
      const float frame_aspect = fw / fh, picture_aspect = iw / ih;
      if (picture_aspect > frame_aspect) {
        // Crops the sides by narrowing the u range. For 400x200 in a square box f is 0.5: focus
        // 0.5 shows u 0.25 to 0.75, and focus 0 is clamped to 0 to 0.5. Keeping f at or below 1
        // keeps the clamp bounds in order.
        const float f = std::min(1.0f, frame_aspect / picture_aspect);
        const float u0 = std::clamp(fx - f / 2, 0.0f, 1.0f - f);
        item.uv_min = {u0, 0};
        item.uv_max = {u0 + f, 1};
      } else {
        const float f = std::min(1.0f, picture_aspect / frame_aspect);
        const float v0 = std::clamp(fy - f / 2, 0.0f, 1.0f - f);
        item.uv_min = {0, v0};
        item.uv_max = {1, v0 + f};
      }
    } else if (mode == 3) {
      item.size = {iw * 2.0f / std::max(m.width_px, 1.0f), ih * 2.0f / std::max(m.height_px, 1.0f)};
    }
    list.images.push_back(std::move(item));
  } else if (placeholder) {
    TextPaintItem text;
    text.text = *placeholder;
    text.rect = local;
    text.font_size = placeholder_font_size.value_or(14.0f);
    text.line_height = text.font_size * 1.35f;
    text.colour = placeholder_colour.value_or(theme.text_muted.word);
    text.align = 2;
    paint_text_layout(std::move(text), list, m);
  }
  const float k = spinner_opacity(t);
  if (k > 0.0f) {
    Rgba dim = dim_colour.value_or(Rgba{0, 0, 0, 0.16f});
    // Scaling by the spinner's opacity makes the overlay fade out together with the ring.
    dim[3] *= k;
    // Boxes and ring meshes draw before the images of their own span, so the
    // dim overlay and the ring each go into a nested list that reports a
    // shadow layer: each starts a span of its own after the picture's.
    auto nested = [&](auto&& fill) {
      quorrel_controller::PaintChild child;
      child.list = std::make_unique<PaintList>();
      fill(*child.list, LayoutRect{{0, 0}, local.size});
      child.list->has_shadow = 1;
      child.placement = {local.center.x, local.center.y, local.size.x, local.size.y};
      list.children.push_back(std::move(child));
    };
    quorrel_renderer::BoxStyle dim_box;
    dim_box.radii = box.radii;
    nested([&](PaintList& l, const LayoutRect& r) { quorrel_renderer::paint_box(l, r, m, dim, dim_box); });
    const Rgba accent{theme.accent.r, theme.accent.g, theme.accent.b, 1.0f};
    const Rgba head = spinner_colour.value_or(accent);
    const Rgba track = spinner_track_colour.value_or(Rgba{head[0], head[1], head[2], 0.2f});
    quorrel_renderer::RingStyle ring;
    ring.period_nanos = 72'000'000;
    ring.head_colour = linear_rgba({head[0], head[1], head[2], head[3] * k});
    ring.base_colour = linear_rgba({track[0], track[1], track[2], track[3] * k});
    ring.segments = 12;
    ring.box_size = std::max(spinner_size.value_or(34.0f), 1.0f);
    ring.thickness = 4.5f;
    ring.radius_fraction = 0.44f;
    nested([&](PaintList& l, const LayoutRect& r) { quorrel_renderer::paint_push_ring(ring, l, r, m, *ring_clock); });
  } else {
    const auto squares = region_squares(local, m);
    for (std::size_t i = 0; i < squares.size(); ++i) {
      if (!squares[i]) continue;
      // The button lives only for this paint, so its hover and press state must come from the
      // box's own fields.
      quorrel_button::QuorrelButton b("", region_style ? *region_style : quorrel_renderer::button_style_from_theme(theme),
                                      clock_);
      b.icon = regions[i].icon;
      b.icon_only = 1;
      b.icon_size = {16, 16};
      b.press.hovered = hovered_region == i;
      b.press.pressed = pressed_region == i;
      auto child = std::make_unique<PaintList>(b.paint({{0, 0}, squares[i]->size}, m));
      quorrel_controller::PaintChild pc;
      pc.list = std::move(child);
      pc.placement = {squares[i]->center.x, squares[i]->center.y, squares[i]->size.x, squares[i]->size.y};
      list.children.push_back(std::move(pc));
    }
  }
  return list;
}

bool QuorrelImageBox::release_in_pressed_part(Vec2 press, Vec2 release, const LayoutRect& local,
                                              const ViewportMetrics& m) {
  // Two positions outside the regions both give an empty result and compare equal, so a click on
  // the picture itself counts as one part too.
  return region_at(press, local, m) == region_at(release, local, m);
}

bool QuorrelImageBox::on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  // A region takes the click even without an action, so pressing it never expands the picture.
  // Hover and press state are updated before the action is called.
  if (const auto r = region_at(p, local, m)) {
    hovered_region = r;
    pressed_region.reset();
    if (regions[*r].action) regions[*r].action();
    return true;
  }
  const Instant t = now();
  if (!expandable || spinner_opacity(t) > 0.0f || picture_opacity(t) < 1.0f) return false;
  if (!overlay || !image) return false;
  auto view = std::make_unique<quorrel_image::QuorrelImage>(image);
  // Minimums that are not finite or lie below 1 become 1, and a maximum is never below its
  // minimum: 200 with a maximum of 100 gives 200 for both.
  auto axis_min = [](float v) { return std::isfinite(v) && v >= 1.0f ? v : 1.0f; };
  const quorrel_overlay::runtime::Size2 min_size{axis_min(expanded_min[0]), axis_min(expanded_min[1])};
  auto axis_max = [](float v, float lo) { return std::isfinite(v) ? std::max(v, lo) : lo; };
  const quorrel_overlay::runtime::Size2 max_size{axis_max(expanded_max[0], min_size.w), axis_max(expanded_max[1], min_size.h)};
  const quorrel_overlay::runtime::Edges insets{std::max(expanded_insets[0], 0.0f), std::max(expanded_insets[1], 0.0f),
                                      std::max(expanded_insets[2], 0.0f), std::max(expanded_insets[3], 0.0f)};
  // The aspect is locked only if it is set and finite; otherwise 1 is passed along with lock off.
  const bool lock = expanded_aspect.has_value() && std::isfinite(*expanded_aspect);
  const float aspect = expanded_aspect ? std::max(*expanded_aspect, 0.01f) : 1.0f;
  (void)quorrel_overlay::runtime::overlay_open_sized_content(*overlay, std::move(view), min_size, max_size, lock,
                                                    lock ? aspect : 1.0f, insets, 0);
  quorrel_app::runtime::request_ui_wake();
  return true;
}

bool QuorrelImageBox::on_touch_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  const auto r = region_at(p, local, m);
  if (!r) return false;
  hovered_region = pressed_region = r;
  return true;
}

bool QuorrelImageBox::on_touch_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  const auto r = region_at(p, local, m);
  const auto before = hovered_region;
  // While a region is held only that region can be highlighted: sliding off clears it, sliding
  // back restores it, and passing over another does nothing.
  if (pressed_region) hovered_region = r == pressed_region ? r : std::nullopt;
  else hovered_region = r;
  return before != hovered_region;
}

bool QuorrelImageBox::on_hover_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  const auto before = hovered_region;
  hovered_region = region_at(p, local, m);
  return before != hovered_region;
}

std::uint8_t QuorrelImageBox::cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  if (region_at(p, local, m)) return 1;
  const Instant t = now();
  return expandable && image && spinner_opacity(t) <= 0.0f && picture_opacity(t) >= 1.0f && rect_contains(local, p) ? 1 : 0;
}

bool QuorrelImageBox::on_touch_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  // Taking the press out first ends it whichever way the release goes. The later match with r also
  // shows that the old index still names a visible region.
  const auto pressed = std::exchange(pressed_region, std::nullopt);
  const auto before = hovered_region;
  const auto r = region_at(p, local, m);
  hovered_region = r;
  // A release that ends a region press is the click: the controller then
  // sends no activation, so the action runs once.
  if (pressed && r == pressed && regions[*pressed].action) regions[*pressed].action();
  return pressed.has_value() || before != hovered_region;
}

// Drops hover and press without running an action, and reports whether there was anything to
// clear.
bool QuorrelImageBox::cancel_press() {
  const bool any = hovered_region || pressed_region;
  hovered_region.reset();
  pressed_region.reset();
  return any;
}

void image_box_set_image(QuorrelImageBox& box, std::shared_ptr<const quorrel_controller::DecodedImage> image) {
  // A picture with the same id replaces the pointer but keeps the old instant, so it doesn't fade
  // in again. Clearing the picture also clears the instant.
  const bool same = box.image && image && box.image->id == image->id;
  if (!same) box.image_set = image ? std::optional<Instant>(box.now()) : std::nullopt;
  box.image = std::move(image);
}

void image_box_set_busy(QuorrelImageBox& box, bool busy) {
  // Repeating the current state must not move the recorded instants, or the fade-out would start
  // over.
  if (box.busy == busy) return;
  box.busy = busy;
  if (busy) {
    box.busy_since = box.now();
    // Going busy again during a fade-out drops the end instant, and the spinner is back at full
    // opacity at once.
    box.busy_ended.reset();
  } else {
    box.busy_ended = box.now();
  }
}

}  // namespace daxo::quorrel_widgets::quorrel_image_box
