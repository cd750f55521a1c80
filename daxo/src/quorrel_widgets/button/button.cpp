/*
 * Creates, times, measures and paints a push button whose look comes from its style, the press and
 * hover tracker in press, and an idle, busy or done state. Press, move and release events go to
 * press along with the result of interactive(), while a click runs from on_activate into
 * button_release_click. button_set_state stamps busy_since and done_at; interactive(),
 * next_repaint_deadline() and paint() compare those instants with the clock rather than changing
 * the state, so the busy and done looks end without another call. Their tests of done_at have to
 * stay in step. preferred_width() answers in logical pixels, whereas paint() places content in
 * viewport units.
 */
#include "quorrel_widgets/button/button.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>

#include "quorrel_base/log.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/icon_widget/icon_widget.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/spinner/spinner.hpp"

namespace daxo::quorrel_widgets::quorrel_button {

using daxo_app_shared::appthemes::current_theme;
using quorrel_controller::PaintList;
using quorrel_controller::Rgba;
using quorrel_renderer::BoxStyle;

namespace {

constexpr std::string_view kLogTarget = "daxo::quorrel_widgets::quorrel_button";
constexpr float kGapPx = 10.0f;  // logical pixels between content items

std::uint32_t word(daxo_app_shared::appthemes::PackedColour c) { return c.word; }

struct Resolved {
  float font_size;
  float line_height;
};

// A size set in the style is used as it stands; the lower bounds apply to the theme's values
// alone. The font size is resolved first because it is the floor for the theme's line height: a
// style font size of 16 with a theme line height of 12 gives 16.
Resolved resolve_text(const quorrel_renderer::ButtonStyle& style,
                      const daxo_app_shared::appthemes::ThemeSnapshot& theme) {
  Resolved r;
  r.font_size = style.font_size ? *style.font_size : std::max(theme.font_size, 1.0f);
  r.line_height = style.line_height ? *style.line_height : std::max(theme.line_height, r.font_size);
  return r;
}

// The instant all attention pulses count from.
double attention_seconds(const WidgetClock& clock) {
  static std::once_flag once;
  static Instant start;
  // The clock is read before call_once, so the very first call returns exactly 0. The start is
  // shared by all buttons, which keeps their pulses in phase. A reading earlier than the start,
  // from another button's clock or a racing thread, is held at 0.
  const Instant now = clock();
  std::call_once(once, [&] { start = now; });
  return std::max(0.0, seconds_between(now, start));
}

LayoutRect inset_px(const LayoutRect& r, float lx, float ly, const ViewportMetrics& m) {
  return inset_rect(r, lx, ly, m);
}

}  // namespace

// Returns true only when the bytes differ; on false, stored is left untouched.
bool text_value_replace_if_changed(std::string& stored, std::string_view next) {
  if (stored.size() == next.size() && std::string_view(stored) == next) return false;
  stored.assign(next);
  return true;
}

// The style is derived from the theme once, at construction. Later calls still read the current
// theme for unset text sizes and for the attention colour, so a theme change reaches those but not
// the stored style.
std::unique_ptr<QuorrelButton> QuorrelButton::make(std::string label, WidgetClock clock) {
  return std::make_unique<QuorrelButton>(std::move(label), quorrel_renderer::button_style_from_theme(current_theme()),
                                         std::move(clock));
}

std::unique_ptr<QuorrelButton> QuorrelButton::make_text(std::string label, WidgetClock clock) {
  return make(std::move(label), std::move(clock));
}

std::unique_ptr<QuorrelButton> QuorrelButton::make_with_icon(std::string label, std::string_view icon_name,
                                                             WidgetClock clock) {
  // The label is kept although icon_only hides it: if icon is empty, paint() falls through to
  // drawing the label. Only the width in icon_size is set, which is the one the lone icon is drawn
  // with.
  auto b = make_text(std::move(label), std::move(clock));
  b->icon_only = 1;
  b->icon_size[0] = 24;
  b->hover_cursor = 1;
  b->icon = icons::icon_catalog_lookup(icon_name);
  return b;
}

QuorrelButton::QuorrelButton(std::string l, quorrel_renderer::ButtonStyle s, WidgetClock clock)
    : label(l), selected_label(std::move(l)), style(std::move(s)), clock_(std::move(clock)) {}

// The id belongs to the type, so all buttons share it.
quorrel_controller::TypeId128 QuorrelButton::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelButton>();
}

// A done button accepts input again once the feedback time after done_at has run out, even though
// state still reads kDone. Done without a done_at stays closed, as does busy.
bool QuorrelButton::interactive() const {
  if (enabled == 0) return false;
  if (state == kIdle) return true;
  if (state == kDone && done_at) return now() >= checked_add_nanos(*done_at, kDoneFeedbackNanos);
  return false;
}

// Setting the current state again returns false and leaves the instants alone, so a repeated kBusy
// does not restart the minimum busy time.
bool button_set_state(QuorrelButton& b, std::uint8_t state) {
  if (state == b.state) return false;
  const Instant now = b.now();
  if (state == kIdle) {
    b.busy_since.reset();
    b.done_at.reset();
    b.state = kIdle;
  } else if (state == kBusy) {
    b.busy_since = now;
    b.done_at.reset();
    b.state = kBusy;
    // A busy button takes no input, so focus and a press in progress are dropped here rather than
    // left showing under the ring.
    b.focused = 0;
    b.press = {};
  } else {
    // done_at may lie in the future, so that quick work does not make the ring flash. Work that
    // ends after a quarter of kMinBusyNanos gets start plus the full minimum; work that took
    // longer gets now. Without a busy_since the minimum counts from now, so a jump from idle to
    // done shows the ring first as well.
    const Instant start = b.busy_since.value_or(now);
    const Instant earliest = checked_add_nanos(start, kMinBusyNanos);
    b.done_at = std::max(now, earliest);
    b.state = state;
    // The ring is still on show until done_at, so the button is treated as busy for that time.
    if (*b.done_at > now) {
      b.focused = 0;
      b.press = {};
    }
  }
  return true;
}

// Returns false, with nothing changed, if the button is not interactive or the point lies outside
// rect.
bool button_release_click(QuorrelButton& b, Vec2 point, const LayoutRect& rect) {
  if (!b.interactive() || !rect_contains(rect, point)) return false;
  b.press = {};
  // The selection flips before the callback runs, so on_click sees the new value. Nothing is
  // written after the callback, so a state it sets, such as kBusy, stays in place.
  if (b.toggles != 0) b.selected = b.selected != 0 ? 0 : 1;
  if (b.on_click) b.on_click(point, rect);
  return true;
}

// This is where a click takes effect; the release handlers below only tell press that the press
// ended.
bool QuorrelButton::on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics&) {
  return button_release_click(*this, p, local);
}

// The controller offers the press only once the pointer travelled 8 px: the
// button then always gives way to scrolling.
bool QuorrelButton::yields_press_to_scroll(Vec2) { return true; }

// Touch and pointer input share one press record. interactive() is evaluated afresh on every
// event, so a button that turns busy or disabled in mid-press passes false from the next event on.
bool QuorrelButton::on_touch_press(Vec2 p, const LayoutRect& local, const ViewportMetrics&) {
  return press.press_down(interactive(), local, p);
}
bool QuorrelButton::on_press(Vec2 p, const LayoutRect& local, const ViewportMetrics&, std::uint8_t) {
  return press.press_down(interactive(), local, p);
}
bool QuorrelButton::on_touch_move(Vec2 p, const LayoutRect& local, const ViewportMetrics&) {
  return press.press_track(interactive(), local, p);
}
bool QuorrelButton::on_press_drag(Vec2 p, const LayoutRect& local, const ViewportMetrics&) {
  return press.press_track(interactive(), local, p);
}
bool QuorrelButton::on_press_move(Vec2, Vec2 p, const LayoutRect& local, const ViewportMetrics&, std::uint8_t) {
  return press.press_track(interactive(), local, p);
}
bool QuorrelButton::on_hover_move(Vec2 p, const LayoutRect& local, const ViewportMetrics&) {
  return press.hover_track(interactive(), local, p);
}
bool QuorrelButton::clear_hover(const LayoutRect&, const ViewportMetrics&) { return press.clear_hover(); }
std::uint8_t QuorrelButton::cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics&) {
  return press.cursor(interactive(), local, p, hover_cursor);
}
bool QuorrelButton::on_touch_release(Vec2 p, const LayoutRect& local, const ViewportMetrics&) {
  return press.press_end(interactive(), local, p);
}
bool QuorrelButton::on_release(Vec2 p, const LayoutRect& local, const ViewportMetrics&, std::uint8_t) {
  return press.press_end(interactive(), local, p);
}

// Returns whether the value changed. It does not ask interactive(), so focus can also be set while
// the button is busy or disabled.
bool QuorrelButton::set_focused(bool f) {
  const std::uint8_t v = f ? 1 : 0;
  if (focused == v) return false;
  focused = v;
  return true;
}

std::optional<Instant> QuorrelButton::next_repaint_deadline() const {
  const Instant t = now();
  // The ring turns, so it asks for a frame every 16 ms, about 60 a second.
  if (state == kBusy) return checked_add_nanos(t, 16'000'000);
  if (state == kDone && done_at) {
    // Before done_at the ring is still running and needs frames. After it the tick stands still,
    // so a single repaint at the end of the feedback is enough to bring the content back.
    if (t < *done_at) return checked_add_nanos(t, 16'000'000);
    const Instant end = checked_add_nanos(*done_at, kDoneFeedbackNanos);
    if (t < end) return end;
  }
  // The pulse is slow and makes do with about 30 frames a second. The condition matches the one in
  // paint().
  if (attention != 0 && enabled != 0) return checked_add_nanos(t, 33'000'000);
  return std::nullopt;
}

std::optional<float> QuorrelButton::preferred_width(const ViewportMetrics& m) {
  const auto theme = current_theme();
  const Resolved r = resolve_text(style, theme);
  const std::string& shown = selected != 0 ? selected_label : label;
  float W = 0;
  if (!shown.empty()) {
    TextMeasureStyle s = text_measure_style(r.font_size, r.line_height, m);
    s.layout_flags = text_flags;
    // The text is measured in device pixels; dividing by the scale brings it to the logical pixels
    // of the other widths. A scale of zero or less counts as 1.
    W = measure_text_width_px(shown, s) / (m.scale > 0 ? m.scale : 1.0f);
  }
  const float iw = icon_size[0], ih = icon_size[1];
  float width;
  if (icon_only != 0) {
    // The added 24 is the 12 px inset that paint() leaves on both sides, so an icon of 24 or less
    // gives a width of 48.
    width = std::max(iw, 24.0f) + 24.0f;
  } else if (leading_icon || trailing_icon || swatch_enabled != 0) {
    // S is one icon plus its 10 px gap. A 20 by 20 leading icon with a label 60 wide gives S = 30
    // and a width of 60 + 48 + 30 = 138.
    float S = std::min(iw, ih) + 10.0f;
    float base = 48.0f;
    if (swatch_enabled != 0) {
      const float swatch = std::min(iw, 16.0f);
      S = std::min(ih, swatch) + 10.0f;
      base += swatch + 10.0f;
    }
    if (leading_icon) base += S;
    if (trailing_icon) base += S;
    width = W + base;
  } else if (icon) {
    // The gap is counted only when there is text: a 20 px icon with a label 60 wide gives 24 + 24
    // + 70 = 118, and without a label 48.
    width = std::max(iw, 24.0f) + 24.0f + (W > 0 ? W + 10.0f : 0.0f);
  } else {
    width = W + 24.0f;
  }
  return std::max(width, 1.0f);
}

namespace {

// Draws one icon of the button: rasterised at its box size, with the eight
// outline copies first when the outline is on.
void button_paint_icon(PaintList& list, const CatalogueIcon& icon, Vec2 centre, float side_px,
                       std::uint32_t icon_colour, std::uint32_t label_colour,
                       const quorrel_renderer::IconOutline& outline, const ViewportMetrics& m) {
  if (outline.kind == 1) {
    // The outline is chosen by the brightness of the label colour, not the icon's. The weights
    // treat the first byte in memory as red, and the fourth byte is not read. The result runs from
    // 0 to 255: bytes 32, 32, 32 give 32 and pick dark_content, while 255, 255, 255 picks
    // light_content.
    const auto lb = std::bit_cast<std::array<std::uint8_t, 4>>(label_colour);
    const float lum = 0.2126f * lb[0] + 0.7152f * lb[1] + 0.0722f * lb[2];
    const std::uint32_t colour = lum < 128.0f ? outline.dark_content.word : outline.light_content.word;
    // Rounding keeps the straight copies on whole device pixels: width 1 at scale 1.5 becomes 2
    // px. The diagonal copies move 0.72 of that on both axes, 1.44 px here, which puts them about
    // 2 px away too.
    const float d = std::round(outline.width * m.scale);
    const std::array<std::array<float, 2>, 8> dirs{{{-1, 0}, {1, 0}, {0, -1}, {0, 1},
                                                    {0.72f, 0.72f}, {-0.72f, 0.72f}, {0.72f, -0.72f},
                                                    {-0.72f, -0.72f}}};
    for (const auto& dir : dirs) {
      // Positions use units in which the viewport spans 2, hence the factor 2 over its size in
      // pixels: 4 px in a viewport 800 px wide are 0.01.
      const Vec2 at{centre.x + dir[0] * d * 2.0f / quorrel_controller::max1(m.width_px),
                    centre.y + dir[1] * d * 2.0f / quorrel_controller::max1(m.height_px)};
      // The copies share one image, so after a failure the rest are skipped. The icon itself is
      // still tried below, and that is where a failure gets logged.
      if (!quorrel_icon::push_icon_image(list, icon, at, side_px, side_px, colour, m)) break;
    }
  }
  if (!quorrel_icon::push_icon_image(list, icon, centre, side_px, side_px, icon_colour, m)) {
    DAXO_LOG(Warn, kLogTarget, "failed to prepare button icon image for '" + icon.name + "'");
  }
}

void button_paint_badge(PaintList& list, const QuorrelButton& b, Vec2 icon_centre, float icon_px,
                        const ViewportMetrics& m) {
  // Without a size of its own the badge is a third of the icon, but at least 7 logical pixels. A
  // 24 px icon at scale 1 gives a dot of 8 px, moved 0.325 * 24 - 2 = 5.8 px from the icon's
  // centre on both axes.
  const float d_px = b.badge_size_set != 0 ? b.badge_size * m.scale : std::max(icon_px / 3.0f, 7.0f * m.scale);
  const float off_px = 0.325f * icon_px - 2.0f * m.scale;
  const Vec2 c{icon_centre.x + (off_px + b.badge_offset[0] * m.scale) * 2.0f / quorrel_controller::max1(m.width_px),
               icon_centre.y + (off_px + b.badge_offset[1] * m.scale) * 2.0f / quorrel_controller::max1(m.height_px)};
  const LayoutRect dot{c, {d_px * 2.0f / quorrel_controller::max1(m.width_px),
                           d_px * 2.0f / quorrel_controller::max1(m.height_px)}};
  // Half the diameter as corner radius turns the square into a circle. The radius is passed in
  // logical pixels, so the scale is divided out again.
  const float r = d_px / 2.0f / (m.scale > 0 ? m.scale : 1.0f);
  quorrel_controller::paint_push_rounded_rect(list, dot, m, {r, r, r, r}, linear_rgba(packed_to_rgba(b.badge_colour)),
                                              {0, 0, 0, 0}, 0.0f, {1, 1, 1, 1}, 0);
}

}  // namespace

// Items are pushed from back to front, so the order of the steps is the stacking order. The busy
// and done looks return early and thereby replace the content, but keep the body, pulse, overlays
// and focus ring.
PaintList QuorrelButton::paint(const LayoutRect& rect, const ViewportMetrics& m) {
  PaintList list;
  const auto theme = current_theme();
  const Resolved text = resolve_text(style, theme);

  // 2. Border, fill, colours.
  BoxStyle border = selected != 0 ? style.border_selected : style.border;
  auto fill_rgb = selected != 0 ? style.fill_selected : style.fill;
  float fill_alpha = style.fill_alpha;
  // Focus alone strengthens the label and icon colours; the selected border and fill need a real
  // selection.
  const bool strong = selected != 0 || focused != 0;
  std::uint32_t label_colour = word(strong ? style.label_colour_strong : style.label_colour);
  std::uint32_t icon_colour = word(strong ? style.icon_colour_strong : style.icon_colour);
  quorrel_renderer::IconOutline outline = style.icon_outline;

  // 3. The pressed or hovered overrides.
  const quorrel_renderer::ButtonStateStyle* over =
      press.pressed ? &style.pressed_style : press.hovered ? &style.hover_style : nullptr;
  // Pressed wins over hovered, and the two styles are not merged. Fields that the override does
  // not set keep the value chosen above, and fill colour and fill alpha are replaced
  // independently.
  if (over) {
    if (over->fill_flags & 1) fill_rgb = over->fill;
    if (over->replace_fill_alpha) fill_alpha = over->fill_alpha;
    if (over->border) border = *over->border;
    if (over->replace_label_colour) label_colour = over->label_colour.word;
    if (over->replace_icon_colour) icon_colour = over->icon_colour.word;
    if (over->icon_outline) outline = *over->icon_outline;
  }

  // 4. Disabled: grey fill, faded alpha.
  if (enabled == 0) {
    // This comes after the overrides so that a pressed or hovered fill is greyed too. The grey is
    // the plain mean: 0.9, 0.3, 0.3 becomes 0.5, and an alpha of 0.8 becomes 0.44.
    const float avg = (fill_rgb[0] + fill_rgb[1] + fill_rgb[2]) / 3.0f;
    fill_rgb = {avg, avg, avg};
    fill_alpha *= 0.55f;
    label_colour = packed_with_alpha(label_colour, 0.55f);
    icon_colour = packed_with_alpha(icon_colour, 0.55f);
  }

  // 5. Shadow and body.
  if (style.shadow) {
    quorrel_renderer::SurfaceStyle s;
    s.shadow = *style.shadow;
    quorrel_renderer::paint_push_box_shadow(list, rect, m, linear_surface(s));
  }
  const BoxStyle drawn_border = linear_box(border);
  quorrel_renderer::paint_box(list, rect, m, linear_rgba(Rgba{fill_rgb[0], fill_rgb[1], fill_rgb[2], fill_alpha}),
                              drawn_border);

  // 6. Attention pulse.
  if (enabled != 0 && attention != 0) {
    const double t = attention_seconds(clock_);
    // p swings from 0 to 1 and back in 1.8 s, starting at 0 and peaking at 0.9 s. The border alpha
    // thus moves between 0.4 and 1.0 and the fill alpha between 0.08 and 0.30, both times the
    // theme's alpha.
    const float p = static_cast<float>((1.0 - std::cos(2.0 * 3.14159265358979323846 * t / 1.8)) / 2.0);
    const auto& a = theme.attention;
    BoxStyle pulse = quorrel_renderer::solid_box_border(Rgba{a.r, a.g, a.b, (0.6f * p + 0.4f) * a.a}, 2.0f, 0.0f);
    // The radii come from the border after overrides, so the pulse follows the corners of the body
    // drawn beneath it.
    pulse.radii = border.radii;
    quorrel_renderer::paint_box(list, rect, m, linear_rgba(Rgba{a.r, a.g, a.b, (0.22f * p + 0.08f) * a.a}),
                                linear_box(pulse));
  }

  // 7. Overlays. 8. Focus ring.
  if (press.hovered) quorrel_renderer::paint_box(list, rect, m, linear_rgba(style.hover_overlay), drawn_border);
  if (press.pressed) quorrel_renderer::paint_box(list, rect, m, linear_rgba(style.pressed_overlay), drawn_border);
  if (focused != 0) {
    quorrel_renderer::paint_box_border(list, inset_px(rect, 3, 3, m), m, linear_box(style.focus_ring));
  }

  // 9. Content box.
  const LayoutRect content = inset_px(rect, 12, 6, m);
  // One reading serves the busy and done tests, so both judge the same instant within a frame.
  const Instant t = now();

  // 10. Busy look.
  if (state == kBusy || (state == kDone && done_at && t < *done_at)) {
    // The ring takes the label colour, so it follows the strong, override and disabled colours
    // worked out above.
    quorrel_renderer::RingStyle ring = quorrel_spinner::spinner_ring(22, packed_to_rgba(label_colour));
    ring.head_colour = linear_rgba(ring.head_colour);
    ring.base_colour = linear_rgba(ring.base_colour);
    // The ring is mesh geometry, which the renderer draws before the rounded
    // boxes of the same span: drawn in the button's own list it would lie
    // under the body. A nested list that reports a shadow layer starts a span
    // of its own, drawn after the body's.
    quorrel_controller::PaintChild child;
    child.list = std::make_unique<PaintList>();
    // The ring is drawn around the origin of its own list; the placement below moves it to the
    // button's centre.
    quorrel_renderer::paint_push_ring(ring, *child.list, LayoutRect{{0, 0}, rect.size}, m, *ring_clock);
    child.list->has_shadow = 1;
    child.placement = {rect.center.x, rect.center.y, rect.size.x, rect.size.y};
    list.children.push_back(std::move(child));
    return list;
  }
  // 11. Done look.
  if (state == kDone && done_at && t < checked_add_nanos(*done_at, kDoneFeedbackNanos)) {
    // Once the feedback time is over this branch is skipped and the normal content returns,
    // although state is still kDone.
    const float px = 22.0f * m.scale;
    if (!quorrel_icon::push_icon_image(list, icons::builtin_icon("quorrelcheckbox-smalltick"), rect.center, px, px,
                                       label_colour, m)) {
      DAXO_LOG(Warn, kLogTarget, "failed to prepare button icon image for 'quorrelcheckbox-smalltick'");
    }
    return list;
  }

  // 12. Content.
  const std::string& shown = selected != 0 ? selected_label : label;
  auto text_item = [&](const LayoutRect& box, std::uint8_t align, std::uint8_t overflow) {
    // label_text_ is a member reused between paints and keeps its old values, so every field that
    // can vary has to be set here.
    label_text_.text = shown;
    label_text_.font_size = text.font_size;
    label_text_.line_height = text.line_height;
    label_text_.colour = label_colour;
    label_text_.family = 0;
    label_text_.vertical_align = 2;
    label_text_.wrap = 0;
    label_text_.layout_flags = text_flags;
    label_text_.align = align;
    label_text_.overflow = overflow;
    PaintList l = quorrel_text::text_widget_paint(label_text_, box, m);
    for (auto& item : l.texts) list.texts.push_back(std::move(item));
  };
  const float gap_x = units_x(kGapPx, m);
  const float left = content.center.x - content.size.x / 2.0f;
  const float right = content.center.x + content.size.x / 2.0f;

  if (leading_icon || trailing_icon || swatch_enabled != 0) {
    // (a) A row: swatch, leading icon, label, trailing icon.
    const float band_h = rect.size.y * 0.76f;
    const float cy = rect.center.y;
    // x is the left edge of the next item and moves on by each item's width plus a gap. The
    // trailing icon is pinned to the right edge instead, and the label gets what lies between.
    float x = left;
    if (swatch_enabled != 0) {
      const float side = std::min(icon_size[0], 16.0f);
      const LayoutRect sq{{x + units_x(side, m) / 2.0f, cy}, {units_x(side, m), units_y(side, m)}};
      quorrel_renderer::SurfaceStyle s;
      s.fill_tag = 1;
      s.fill = swatch_colour;
      const float r = 0.3f * side;
      s.border.radii = {r, r, r, r};
      // Swatch colours come in linear light (calendar colours are read so).
      paint_surface_border(list, sq, m, s);
      paint_surface_fill(list, sq, m, s);
      x += units_x(side, m) + gap_x;
    }
    // Row icons use the smaller side of icon_size, whereas the branches for a single icon use its
    // width.
    const float icon_side = std::min(icon_size[0], icon_size[1]);
    if (leading_icon) {
      const Vec2 at{x + units_x(icon_side, m) / 2.0f, cy};
      button_paint_icon(list, *leading_icon, at, icon_side * m.scale, icon_colour, label_colour, outline, m);
      // A labelled row's badge sits on its leading icon (the app menu's
      // unread notifications).
      if (badge_enabled != 0) button_paint_badge(list, *this, at, icon_side * m.scale, m);
      x += units_x(icon_side, m) + gap_x;
    }
    float end = right;
    if (trailing_icon) {
      button_paint_icon(list, *trailing_icon, {right - units_x(icon_side, m) / 2.0f, cy}, icon_side * m.scale,
                        icon_colour, label_colour, outline, m);
      end = right - units_x(icon_side, m) - gap_x;
    }
    if (!shown.empty()) {
      // Centring on x + w / 2 keeps the label's left edge at x. In the 138 px button from the
      // width example x is 12 + 20 + 10 = 42 and the right edge 126, leaving 84 for a label of 60.
      // If the icons meet, the width stops at 0.
      const float w = std::max(0.0f, end - x);
      text_item(LayoutRect{{x + w / 2.0f, cy}, {w, band_h}}, 0, 3);
    }
    return list;
  }
  if (icon) {
    const float side_px = icon_size[0] * m.scale;
    if (icon_only != 0) {
      // (b) The icon alone, centred, with the badge.
      button_paint_icon(list, *icon, rect.center, side_px, icon_colour, label_colour, outline, m);
      if (badge_enabled != 0) button_paint_badge(list, *this, rect.center, side_px, m);
      return list;
    }
    // (c) Icon and label.
    const float iw = units_x(icon_size[0], m);
    Vec2 icon_at{left + iw / 2.0f, content.center.y};
    LayoutRect label_box = content;
    std::uint8_t align = 0;
    if (content_align == 0) {
      // The label takes all the room beside the icon, centred between the end of the gap and the
      // right edge; the next branch mirrors this.
      label_box.center.x = (left + iw + gap_x + right) / 2.0f;
      label_box.size.x = std::max(0.0f, right - left - iw - gap_x);
    } else if (content_align == 1) {
      icon_at.x = right - iw / 2.0f;
      label_box.center.x = (left + right - iw - gap_x) / 2.0f;
      label_box.size.x = std::max(0.0f, right - left - iw - gap_x);
      align = 1;
    } else {
      TextMeasureStyle s = text_measure_style(text.font_size, text.line_height, m);
      // The flags must match those that text_item sets, or the measured width would not be that of
      // the drawn text.
      s.layout_flags = text_flags;
      const float label_w = shown.empty() ? 0.0f : measure_text_width_px(shown, s) * 2.0f /
                                                       quorrel_controller::max1(m.width_px);
      // When space runs short the label gives way and the icon keeps its size. In pixels, a
      // content width of 100 with icon 20, gap 10 and label 90 caps the group at 100 and leaves
      // the label 70.
      const float group = std::min(iw + gap_x + label_w, content.size.x);
      // This icon_side is the member, not the local of that name in the row branch. It places the
      // whole group: 0 left, 1 right, anything else centred. Which of icon and label comes first
      // depends on content_align.
      const std::uint8_t placement = icon_side == 255 ? 2 : icon_side;
      const float g_left = placement == 0 ? left : placement == 1 ? right - group : content.center.x - group / 2.0f;
      const float lw = std::max(0.0f, group - iw - gap_x);
      if (content_align == 2) {
        icon_at.x = g_left + iw / 2.0f;
        label_box.center.x = g_left + iw + gap_x + lw / 2.0f;
      } else {
        label_box.center.x = g_left + lw / 2.0f;
        icon_at.x = g_left + lw + gap_x + iw / 2.0f;
      }
      label_box.size.x = lw;
    }
    button_paint_icon(list, *icon, icon_at, side_px, icon_colour, label_colour, outline, m);
    if (!shown.empty()) text_item(label_box, align, 0);
    return list;
  }
  // (d) Label only, centred.
  if (!shown.empty()) text_item(content, 2, 0);
  return list;
}

}  // namespace daxo::quorrel_widgets::quorrel_button
