/*
 * Paints a check box with an optional label and turns activation, Enter and Space into a toggle.
 * Press and hover handling comes from the pressable base and only affects which look is drawn; the
 * toggle itself goes through `flip`, which reports the new value to `on_change`. `make` copies box
 * and tick colours from the theme once, while painting reads the label's colour afresh. Centring
 * the label needs its glyphs rasterised, so the measured extents are kept in the widget between
 * paints.
 */
#include "quorrel_widgets/checkbox/checkbox.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>

#include "quorrelGlyph/engine.hpp"
#include "quorrelGlyph/layout.hpp"
#include "quorrelGlyph/raster.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_renderer/text/text_measure.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/icon_widget/icon_widget.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"

namespace daxo::quorrel_widgets::quorrel_checkbox {

namespace qg = quorrel_glyph;
namespace qt = quorrel_renderer::text;
using quorrel_controller::PaintList;
using quorrel_controller::Rgba;

namespace {

constexpr float kBoxSide = 22.0f;   // logical pixels, with a label
constexpr float kLabelGap = 8.0f;   // between the box and the label
constexpr float kFontSize = 14.0f;  // the label's font size and line height
constexpr float kLineHeight = 16.8f;
constexpr float kMinHeight = 28.0f;
constexpr float kDisabledAlpha = 0.55f;  // as the input buttons dim theirs

// A packed colour (bytes r, g, b, a) at the disabled alpha.
std::uint32_t dimmed_word(std::uint32_t packed) {
  // The cast keeps the bytes in memory order, so index 3 is alpha on any byte order. An alpha of
  // 255 becomes 140 (255 * 0.55 = 140.25, rounded).
  auto bytes = std::bit_cast<std::array<std::uint8_t, 4>>(packed);
  bytes[3] = static_cast<std::uint8_t>(std::lround(bytes[3] * kDisabledAlpha));
  return std::bit_cast<std::uint32_t>(bytes);
}

// A state look with its fill and borders at the disabled alpha.
CheckboxStateStyle dimmed(CheckboxStateStyle style) {
  // `style` is a copy, so the widget's stored looks keep their full alpha.
  style.fill[3] *= kDisabledAlpha;
  for (quorrel_controller::BorderSide* side : {&style.border.top, &style.border.right, &style.border.bottom,
                                               &style.border.left})
    side->colour[3] *= kDisabledAlpha;
  return style;
}

// A font set of its own for ink extents: rasterising needs the engine
// exclusively, so it is kept apart from the shared measuring engine.
struct InkEngine {
  // Held for as long as `fonts` is in use, through both layout and rasterising.
  std::mutex mutex;
  std::unique_ptr<qg::QuorrelGlyphEngine> fonts = qg::load_embedded_font_faces();
};

// Loads the fonts on first use, which the language makes thread-safe for a local static. The
// engine is never destroyed, so it stays usable during program exit.
InkEngine& ink_engine() {
  static InkEngine* e = new InkEngine;
  return *e;
}

CheckboxStateStyle state_style(const daxo_app_shared::appthemes::Rgba& side, const Rgba& fill, float radius) {
  CheckboxStateStyle s;
  s.border = quorrel_renderer::solid_box_border({side.r, side.g, side.b, side.a}, 1.0f, radius);
  s.fill = fill;
  return s;
}

}  // namespace

// Finds the top and bottom of the label's visible pixels, in pixels down from the layout's top,
// along with the layout's full height. It lays the text out, then rasterises each glyph and takes
// the outermost edges.
InkBox label_ink_box(std::string_view text, float font_px, float line_px, float width_px) {
  qt::TextMeasureRequest r;
  r.text = text;
  r.font_size = font_px;
  r.line_height = line_px;
  r.width_limit = width_px;
  // Must match the wrap value used in `paint` and `content_height_for_width`. Otherwise lines
  // would break in other places and the extents would not fit the drawn text.
  r.wrap_mode = 3;
  r.unbounded_height = 1;
  InkEngine& e = ink_engine();
  std::lock_guard guard(e.mutex);
  const qg::TextLayout layout = qg::layout_text_buffer(*e.fonts, qt::layout_request_for(r));
  InkBox box;
  box.height = layout.height;
  // The infinities are crossed on purpose: if no glyph leaves ink, `top` stays above `bottom`,
  // which the check after the loop detects.
  float top = std::numeric_limits<float>::infinity();
  float bottom = -std::numeric_limits<float>::infinity();
  for (const qg::TextLine& line : layout.lines) {
    for (std::uint64_t g = line.first_glyph; g < line.end_glyph && g < layout.glyphs.size(); ++g) {
      const qg::RasterHandle raster = qg::rasterize_glyph(*e.fonts, layout.glyphs[g].key);
      // Glyphs without pixels, such as spaces, must not stretch the extents.
      if (!raster || raster->height == 0) continue;
      // `raster->top` is an offset from the baseline with y down. With a baseline of 13, a top of
      // -10 and a height of 10, the glyph covers 3 to 13.
      const float y0 = line.baseline + static_cast<float>(raster->top);
      top = std::min(top, y0);
      bottom = std::max(bottom, y0 + static_cast<float>(raster->height));
    }
  }
  if (top > bottom) {
    // With no ink the whole layout height stands in, so an all-space label is centred by its line
    // box.
    box.top = 0;
    box.bottom = layout.height;
  } else {
    box.top = top;
    box.bottom = bottom;
  }
  return box;
}

// The box and tick colours are fixed here, so a box made before a theme change keeps its old ones.
std::unique_ptr<QuorrelCheckbox> QuorrelCheckbox::make(bool checked) {
  const auto theme = daxo_app_shared::appthemes::current_theme();
  auto c = std::make_unique<QuorrelCheckbox>();
  const float radius = std::max(theme.corner_radius, 0.0f);
  const auto& pf = theme.panel_fill;
  const auto& sel = theme.button_fill_selected;
  const CheckboxStateStyle plain = state_style(theme.panel_border, {pf.r, pf.g, pf.b, pf.a}, radius);
  // The selected fill's own alpha is replaced by 1, so a checked box is opaque until it is dimmed.
  const CheckboxStateStyle on = state_style(theme.outline_strong, {sel.r, sel.g, sel.b, 1.0f}, radius);
  c->style_normal = c->style_hover = c->style_pressed = plain;
  c->style_checked_normal = c->style_checked_hover = c->style_checked_pressed = on;
  c->tick_icon = &icons::builtin_icon("quorrelcheckbox-smalltick");
  c->tick_size = 16;
  c->tick_colour = theme.text_strong.word;
  c->checked = checked;
  return c;
}

// `checked` changes before the callback runs, so a handler reading the box sees the new value.
// `enabled` is not tested here; the input methods do that before calling.
void QuorrelCheckbox::flip() {
  checked = !checked;
  if (on_change) on_change(checked);
}

// Pressed wins over hovered, and focus shares the hover look. A disabled box ignores all three and
// gets the normal look, which `paint` then dims.
const CheckboxStateStyle& QuorrelCheckbox::current_style() const {
  if (!enabled) return checked ? style_checked_normal : style_normal;
  if (checked) {
    return press.pressed ? style_checked_pressed
           : (press.hovered || focused) ? style_checked_hover
                                        : style_checked_normal;
  }
  return press.pressed ? style_pressed : (press.hovered || focused) ? style_hover : style_normal;
}

quorrel_controller::TypeId128 QuorrelCheckbox::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelCheckbox>();
}

PaintList QuorrelCheckbox::paint(const LayoutRect& frame, const ViewportMetrics& m) {
  PaintList list;
  // Without a label the box fills the whole frame. With one it is a 22 px square at the left edge,
  // cut down if the frame is smaller.
  LayoutRect box = frame;
  if (label) {
    const float w = std::min(units_x(kBoxSide, m), frame.size.x);
    const float h = std::min(units_y(kBoxSide, m), frame.size.y);
    box = {{frame.center.x - frame.size.x / 2.0f + w / 2.0f, frame.center.y}, {w, h}};
  }
  CheckboxStateStyle s = current_style();
  if (!enabled) s = dimmed(s);
  quorrel_renderer::paint_box(list, box, m, linear_rgba(s.fill), linear_box(s.border));

  if (checked && tick_icon) {
    // The tick grows with the scale but never beyond the box: at scale 2 it is 32 px in a 44 px
    // box.
    const float tw = std::min(tick_size * m.scale, pixels_x(box.size.x, m));
    const float th = std::min(tick_size * m.scale, pixels_y(box.size.y, m));
    const std::uint32_t tick = enabled ? tick_colour : dimmed_word(tick_colour);
    if (!quorrel_icon::push_icon_image(list, *tick_icon, box.center, tw, th, tick, m)) {
      DAXO_LOG(Warn, "daxo::quorrel_widgets::quorrel_checkbox", "failed to prepare QuorrelCheckbox checkmark icon");
    }
  }

  if (label) {
    const float area_left = box.center.x + box.size.x / 2.0f + units_x(kLabelGap, m);
    const float area_right = frame.center.x + frame.size.x / 2.0f;
    // A frame too narrow for the box and gap gives 0 rather than a negative width, and the layout
    // width below is then kept at 1 px or more.
    const float area_w = std::max(0.0f, area_right - area_left);
    const float font_px = text_px(kFontSize, m);
    const float line_px = std::max(font_px, text_px(kLineHeight, m));
    const float width_px = qt::quarter_px(std::max(pixels_x(area_w, m), 1.0f));
    // Laying out and rasterising under the shared lock is too costly for every paint, so it is
    // repeated only when the text, font size or width differs.
    if (ink_text_ != *label || ink_font_px_ != font_px || ink_width_px_ != width_px) {
      const InkBox ink = label_ink_box(*label, font_px, line_px, width_px);
      ink_text_ = *label;
      ink_font_px_ = font_px;
      ink_width_px_ = width_px;
      ink_top_ = ink.top;
      ink_bottom_ = ink.bottom;
      line_height_px_ = ink.height;
    }
    // The layout's top so that the ink's middle sits on the frame's centre.
    const float top_px = (ink_top_ + ink_bottom_) / 2.0f;  // above the centre, y down
    const float H = std::max(line_height_px_, 1.0f);
    // Frame y grows upwards while the ink offsets grow downwards, hence the plus sign. The factor
    // 2 / height turns pixels into frame units.
    const float top = frame.center.y + top_px * 2.0f / quorrel_controller::max1(m.height_px);
    const float h_units = H * 2.0f / quorrel_controller::max1(m.height_px);
    TextPaintItem item;
    item.text = *label;
    item.rect = {{area_left + area_w / 2.0f, top - h_units / 2.0f}, {area_w, h_units}};
    // The paint item takes logical sizes; the scaled `font_px` and `line_px` serve only the ink
    // measurement.
    item.font_size = kFontSize;
    item.line_height = kLineHeight;
    const std::uint32_t text_colour = daxo_app_shared::appthemes::current_theme().text.word;
    item.colour = enabled ? text_colour : dimmed_word(text_colour);
    item.vertical_align = 2;
    item.wrap = 3;
    item.align = 0;
    paint_text_layout(std::move(item), list, m);
  }
  return list;
}

// Takes and returns logical pixels but measures in physical ones. At width 200 and scale 2 the
// text gets (200 - 22 - 8) * 2 = 340 px; a 34 px result is 17 logical, raised to the minimum of
// 28. Without a label there is no preferred height.
std::optional<float> QuorrelCheckbox::content_height_for_width(const ViewportMetrics& m, float width) {
  if (!label) return std::nullopt;
  TextMeasureStyle s = text_measure_style(kFontSize, kLineHeight, m);
  s.wrap = 3;
  // A scale of zero or less counts as 1, which also keeps the division below valid.
  const float scale = m.scale > 0 ? m.scale : 1.0f;
  const float h = measure_text_height_px(*label, s, std::max(width - kBoxSide - kLabelGap, 1.0f) * scale);
  return std::max(h / scale, kMinHeight);
}

// When disabled, the base is not called at all, so no pressed state begins. Touch and hover below
// work the same way.
bool QuorrelCheckbox::on_press(Vec2 p, const LayoutRect& r, const ViewportMetrics& m, std::uint8_t button) {
  return enabled && PressableWidget::on_press(p, r, m, button);
}

bool QuorrelCheckbox::on_touch_press(Vec2 p, const LayoutRect& r, const ViewportMetrics& m) {
  return enabled && PressableWidget::on_touch_press(p, r, m);
}

bool QuorrelCheckbox::on_hover_move(Vec2 p, const LayoutRect& r, const ViewportMetrics& m) {
  return enabled && PressableWidget::on_hover_move(p, r, m);
}

bool QuorrelCheckbox::on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics&) {
  if (!enabled || !rect_contains(local, p)) return false;
  // Cleared before the flip, so the change handler already finds the box unpressed.
  press = {};
  flip();
  return true;
}

// Returns whether the focus changed, so setting the same value again reports false.
bool QuorrelCheckbox::set_focused(bool f) {
  if (focused == f) return false;
  focused = f;
  return true;
}

// Returns true only if the box was toggled; a disabled box or another key gives false and changes
// nothing.
bool QuorrelCheckbox::on_key_command(std::uint8_t command) {
  if (!enabled) return false;
  if (command != quorrel_controller::kKeyEnter && command != quorrel_controller::kKeySpace) return false;
  flip();
  return true;
}

}  // namespace daxo::quorrel_widgets::quorrel_checkbox
