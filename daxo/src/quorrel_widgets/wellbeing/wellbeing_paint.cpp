#include "quorrel_widgets/wellbeing/wellbeing_paint.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "quorrel_widgets/core/paint_helpers.hpp"

namespace daxo::quorrel_widgets::wellbeing {

namespace {

LinearRgba opaque_linear(const daxo_app_shared::appthemes::Rgba& c) {
  const quorrel_controller::Rgba l = linear_rgba({c.r, c.g, c.b, 1.0f});
  return {l[0], l[1], l[2], 1.0f};
}

LinearRgba opaque_linear(const daxo_app_shared::appthemes::Rgb& c) { return opaque_linear({c.r, c.g, c.b, 1.0f}); }

}  // namespace

FramePx::FramePx(const LayoutRect& frame_in, const ViewportMetrics& metrics) : frame(frame_in), m(metrics) {
  const auto size = frame_logical_size(frame, m);
  w = size[0];
  h = size[1];
}

LayoutRect FramePx::rect(float x, float y, float width, float height) const {
  return frame_logical_rect_units(x, y, width, height, frame, m);
}

std::array<float, 2> FramePx::point(Vec2 p) const { return frame_logical_point(p, frame, m); }

bool FramePx::contains(Vec2 p) const {
  constexpr float kSlack = 1e-3f;
  const auto [x, y] = point(p);
  return x >= -kSlack && x <= w + kSlack && y >= -kSlack && y <= h + kSlack;
}

// Roles by the built-in theme's values: the pale and soft accents are the
// outline and the strong outline, the control fill the panel fill, the
// selection fill the selected button fill, the secondary text the muted text,
// the text on a selection the strong text, the hover radius the corner radius.
WellbeingThemeColours wellbeing_theme_colours(const daxo_app_shared::appthemes::ThemeSnapshot& theme) {
  WellbeingThemeColours c;
  c.accent = opaque_linear(theme.accent);
  c.accent_pale = opaque_linear(theme.outline);
  c.accent_soft = opaque_linear(theme.outline_strong);
  c.control_fill = opaque_linear(theme.panel_fill);
  c.selection_fill = opaque_linear(theme.button_fill_selected);
  c.text_primary = theme.text.word;
  c.text_secondary = theme.text_muted.word;
  c.text_on_selection = theme.text_strong.word;
  c.hover_radius = theme.corner_radius;
  return c;
}

void push_box(PaintList& list, const FramePx& f, float x, float y, float w, float h, float radius,
              const LinearRgba& fill, const LinearRgba& border, float border_device_px) {
  if (!(w > 0) || !(h > 0)) return;
  const float r = std::max(radius, 0.0f);
  const float scale = f.m.scale > 0 ? f.m.scale : 1.0f;
  // The primitive scales widths by the viewport scale; ours are device pixels.
  quorrel_controller::paint_push_rounded_rect(list, f.rect(x, y, w, h), f.m, {r, r, r, r}, fill, border,
                                              border_device_px > 0 ? border_device_px / scale : 0.0f,
                                              {1, 1, 1, 1}, 0);
}

void push_box_centred(PaintList& list, const FramePx& f, float cx, float cy, float w, float h, float radius,
                      const LinearRgba& fill, const LinearRgba& border, float border_device_px) {
  push_box(list, f, cx - w / 2, cy - h / 2, w, h, radius, fill, border, border_device_px);
}

void push_label(PaintList& list, const FramePx& f, std::string text, float x, float y, float w, float h,
                float font_size, float line_height, std::uint32_t colour, std::uint8_t align) {
  if (text.empty() || !(w > 0) || !(h > 0)) return;
  TextPaintItem item;
  item.text = std::move(text);
  item.rect = f.rect(x, y, w, h);
  item.font_size = font_size;
  item.line_height = line_height;
  item.colour = colour;
  item.vertical_align = 2;
  item.align = align;
  item.layout_flags = 1;
  paint_text_layout(std::move(item), list, f.m);
}

namespace {
// Lengths come back from window units with float noise (a 30 px drag may
// read 29.99998 px): thresholds allow that much.
constexpr float kPxSlack = 1e-3f;
constexpr float kSwipeStart = 8;
}  // namespace

void SwipePress::start(std::array<float, 2> at) {
  active = true;
  dragging = false;
  origin = at;
  drag_offset = 0;
}

bool SwipePress::track(std::array<float, 2> at) {
  if (!active) return false;
  const float dx = at[0] - origin[0], dy = at[1] - origin[1];
  if (dragging) {
    drag_offset = dx;
  } else if (std::fabs(dx) >= kSwipeStart - kPxSlack && std::fabs(dx) > std::fabs(dy)) {
    dragging = true;
    drag_offset = dx;
  }
  return true;
}

bool SwipePress::turns(float width, float fraction) const {
  const float threshold = std::clamp(fraction * width, 24.0f, 48.0f);
  return std::fabs(drag_offset) >= threshold - kPxSlack;
}

void push_clipped_layer(PaintList& list, const LayoutRect& frame, PaintList content) {
  quorrel_controller::PaintChild child;
  child.list = std::make_unique<PaintList>(std::move(content));
  child.placement = {frame.center.x, frame.center.y, frame.size.x, frame.size.y};
  child.clip = 1;
  list.children.push_back(std::move(child));
}

}  // namespace daxo::quorrel_widgets::wellbeing
