// The text input's layout request, layout and scrolling, paint, pointer
// handling, selection menu and handles, and wheel scrolling.
#include <algorithm>
#include <cmath>

#include "quorrel_base/log.hpp"
#include "quorrel_renderer/text/text_measure.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/icon_widget/icon_widget.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "quorrel_widgets/text_input/text_input_guard.hpp"

#include <unicode/uchar.h>

namespace daxo::quorrel_widgets::quorrel_text_input {

namespace qc = quorrel_controller;
namespace qt = quorrel_renderer::text;

namespace {

// Tolerance for the scroll comparisons: a change or overflow no larger than this counts as none,
// so float noise does not report movement.
constexpr float kTiny = 1.1920929e-7f;
constexpr std::uint64_t kRepeatPressNs = 500'000'000;
// Measured in physical pixels, unlike the caret margin below, which is logical and multiplied by
// the scale where it is used.
constexpr float kRepeatPressPx = 8.0f;
constexpr float kCaretMarginLogical = 12.0f;

float scale_of(const ViewportMetrics& m) { return m.scale > 0.0f ? m.scale : 1.0f; }

float left_of(const LayoutRect& r) { return r.center.x - r.size.x / 2; }
float right_of(const LayoutRect& r) { return r.center.x + r.size.x / 2; }
// Window units have y pointing up, so the top edge is the larger y. Pixel offsets inside the text
// point down, which is why conversions elsewhere subtract.
float top_of(const LayoutRect& r) { return r.center.y + r.size.y / 2; }
float bottom_of(const LayoutRect& r) { return r.center.y - r.size.y / 2; }

// Crossed edges give size zero instead of a negative one, centred between the two: l = 3 and r = 1
// yield centre 2, width 0.
LayoutRect from_edges(float l, float t, float r, float b) {
  return LayoutRect{{(l + r) / 2, (t + b) / 2}, {std::max(r - l, 0.0f), std::max(t - b, 0.0f)}};
}

bool inside(Vec2 p, const LayoutRect& r) {
  return p.x >= left_of(r) && p.x <= right_of(r) && p.y >= bottom_of(r) && p.y <= top_of(r);
}

Vec2 clamp_into(Vec2 p, const LayoutRect& r) {
  // std::clamp needs its low bound not above its high one; the inner max keeps that true even for
  // a rectangle with a negative size.
  return {std::clamp(p.x, left_of(r), std::max(left_of(r), right_of(r))),
          std::clamp(p.y, bottom_of(r), std::max(bottom_of(r), top_of(r)))};
}

// Direction of the first strong character (UAX #9 rules P2 and P3).
std::optional<bool> first_strong_rtl(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, text.size(), c);
    // An ill-formed byte sequence gives a negative code point. The position has already moved on,
    // so skipping it cannot loop forever.
    if (c < 0) continue;
    // Just the first paragraph decides. Digits or punctuation followed by a newline give no
    // direction, even when a later line holds Arabic or Hebrew.
    if (c == '\n') break;
    const UCharDirection d = u_charDirection(c);
    if (d == U_LEFT_TO_RIGHT) return false;
    if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC) return true;
  }
  return std::nullopt;
}

}  // namespace

// --------------------------------------------------------------- metrics and request

float QuorrelTextInput::theme_font_size() const {
  const float f = font_size_override.value_or(multiline ? theme_.font_size : theme_.input_font_size);
  return std::max(f, 1.0f);
}

float QuorrelTextInput::theme_line_height() const {
  // A line is at least as tall as its font, whatever the override says. The request and the pixel
  // metrics in layout() keep the same relation after scaling.
  return std::max(line_height_override.value_or(theme_.line_height), theme_font_size());
}

// Builds the measuring request in physical pixels. Painting, hit testing and the anchor handle
// rebuild it from the sizes layout() saved, so the same text, width and scale must go in or their
// positions will not match the laid-out lines.
qt::TextMeasureRequest QuorrelTextInput::text_input_layout_request(std::string_view text, float max_width,
                                                                    float max_height, float scale) const {
  const float F = theme_font_size();
  const float H = theme_line_height();
  const float f = qt::quarter_px(std::max(F * scale, 1.0f));
  const float h = std::max(qt::quarter_px(std::max(H * scale, 1.0f)), f);
  qt::TextMeasureRequest r;
  r.text = text;
  r.width_limit = qt::quarter_px(std::max(max_width, 1.0f));
  // The height limit holds at least one line, even when the area has collapsed to nothing.
  r.height_limit = qt::quarter_px(std::max({max_height, h, 1.0f}));
  r.font_size = f;
  r.line_height = h;
  r.unbounded_height = multiline ? 1 : 0;
  r.face_a = 0;
  r.face_b = 1;
  r.face_c = 0;
  r.wrap_mode = multiline ? 3 : 0;
  r.report_full_width = 0;
  r.face_d = 0;
  // The whole || expression is the condition of the ?:. Value 4 is used for forced right-to-left
  // (mode 3), and in mode 1 while the field is empty.
  r.h_align = direction_mode == 3 || (direction_mode == 1 && value_.empty()) ? 4 : 0;
  return r;
}

float QuorrelTextInput::line_step_px(float scale) const {
  // Whole physical pixels and at least 1, since apply_scroll() divides by it. A line height of 20
  // at scale 1.25 gives 25.
  return std::max(std::round(std::max(theme_line_height(), theme_font_size()) * scale), 1.0f);
}

bool QuorrelTextInput::icon_on_left() const {
  bool rtl;
  if (direction_mode == 3) {
    rtl = true;
  } else if (direction_mode == 2) {
    rtl = false;
  } else if (value_.empty()) {
    rtl = direction_mode == 1;
  } else {
    // Uses the real value, not the displayed text, so masking does not move the icon. Text with no
    // strong character counts as left-to-right.
    rtl = first_strong_rtl(value_).value_or(false);
  }
  // A true flag puts the icon at the trailing end: right for left-to-right text, left for
  // right-to-left. A false flag puts it at the leading end.
  return icon_side_flag == rtl;
}

LayoutRect QuorrelTextInput::text_area(const LayoutRect& f, const ViewportMetrics& m) const {
  // Padding is ordered left, right, top, bottom.
  float l = left_of(f) + units_x(padding[0], m);
  float r = right_of(f) - units_x(padding[1], m);
  const float t = top_of(f) - units_y(padding[2], m);
  const float b = bottom_of(f) + units_y(padding[3], m);
  if (icon != nullptr) {
    // The icon takes its own width plus 8 logical units away from the text, on whichever side it
    // stands.
    const float strip = units_x(icon_size + 8.0f, m);
    if (icon_on_left()) {
      l += strip;
    } else {
      r -= strip;
    }
  }
  // When padding and icon exceed the frame, right is pulled to left and bottom to top, so the area
  // ends up empty rather than inverted.
  return from_edges(l, t, std::max(r, l), std::min(b, t));
}

// The press target, larger than the drawn icon: it spans the full frame height and runs from the
// frame edge through the padding and the icon strip. Padding 10 with icon size 16 gives a width of
// 10 + 24 = 34 logical units.
std::optional<LayoutRect> QuorrelTextInput::icon_rect(const LayoutRect& f, const ViewportMetrics& m) const {
  if (icon == nullptr) return std::nullopt;
  const float w = units_x(icon_size + 8.0f, m);
  if (icon_on_left()) {
    const float l = left_of(f);
    return from_edges(l, top_of(f), l + units_x(padding[0], m) + w, bottom_of(f));
  }
  const float r = right_of(f);
  return from_edges(r - units_x(padding[1], m) - w, top_of(f), r, bottom_of(f));
}

// Not a pure query: it updates the scroll position, the saved request sizes and the pixel metrics,
// and may consume scroll_to_caret. paint(), hit_test(), ime_cursor_area() and
// text_selection_info() each run it first and then rely on those members.
TextInputLayout QuorrelTextInput::layout(const LayoutRect& frame, const ViewportMetrics& m, bool with_selection) {
  const float s = scale_of(m);
  TextInputLayout out;
  out.area = text_area(frame, m);
  const float aw = std::max(pixels_x(out.area.size.x, m), 0.0f);
  const float ah = std::max(pixels_y(out.area.size.y, m), 0.0f);
  font_px = std::max(std::round(theme_font_size() * s), 1.0f);
  line_px = std::max(std::round(theme_line_height() * s), font_px);
  area_w_px = std::max(std::round(aw), 1.0f);
  area_h_px = std::max(std::round(ah), 1.0f);
  // Kept unrounded, apart from the rounded metrics above, because these exact values must feed
  // each later rebuild of the request.
  req_width_px_ = aw;
  req_height_px_ = ah;
  req_scale_ = s;

  out.display = display();
  qt::TextVisualQuery q;
  q.caret = qt::position_of_offset(out.display.text, out.display.caret, caret_affinity_ ? 1 : 0);
  if (with_selection && out.display.selection) {
    // The start leans forward and the end leans back, so at a line wrap both edges stick to the
    // selected text and not to the neighbouring line.
    q.selection = std::pair{qt::position_of_offset(out.display.text, out.display.selection->first, 1),
                            qt::position_of_offset(out.display.text, out.display.selection->second, 0)};
  }
  q.want_content_width = true;
  qt::TextMeasureRequest req = text_input_layout_request(out.display.text, req_width_px_, req_height_px_, s);
  // One line wider than the area is laid out again at its own width below, so
  // the caret and the selection are only asked of the layout that stays.
  qt::shared_text_engine().with_layout(req, [&](const quorrel_glyph::TextLayout& laid_out) {
    qt::TextVisualQuery width_only;
    width_only.tag = q.tag;
    width_only.want_content_width = true;
    out.visual = qt::visual_layout_of(req, laid_out, width_only);
    if (multiline || !(out.visual.content_width.value_or(0.0f) > req.width_limit))
      out.visual = qt::visual_layout_of(req, laid_out, q);
  });
  const float content_w = out.visual.content_width.value_or(0.0f);

  if (!multiline) {
    // One line never wraps: a wider text is laid out again at its own width.
    if (content_w > req.width_limit) {
      // Rounded up so the text fits its own width. The member is overwritten too, which makes
      // paint() and hit_test() ask for this wider layout.
      req_width_px_ = std::ceil(content_w);
      req = text_input_layout_request(out.display.text, req_width_px_, req_height_px_, s);
      out.visual = qt::text_visual_layout(req, q);
    }
    const float E = aw;
    const float D = kCaretMarginLogical * s;
    // A text wider than the area gets the caret margin after its end too, so
    // a caret at the end stays inside the area instead of on its clipped edge.
    const float laid = out.visual.content_width.value_or(content_w);
    // M is the scrollable width and N the furthest scroll. Area 200, text 260 and margin 12 give M
    // = 272 and N = 72; text of 200 or less gives N = 0.
    const float M = std::max(laid > E ? laid + D : laid, E);
    const float N = std::max(M - E, 0.0f);
    float cur = std::clamp(scroll_x, 0.0f, N);
    // Without focus the request stays pending and is served by the first layout after focus
    // arrives.
    if (focused && scroll_to_caret) {
      if (out.visual.caret) {
        const float x = out.visual.caret->x;
        // Scrolls just enough to keep the margin beside the caret. With the numbers above, scroll
        // 0 and a caret at 250 lie past 200 - 12 = 188, so the scroll becomes 62 and the caret
        // shows at 188.
        if (x < cur + D) {
          cur = std::clamp(x - D, 0.0f, N);
        } else if (x > cur + E - D) {
          cur = std::clamp(x - E + D, 0.0f, N);
        }
      }
      scroll_to_caret = false;
    } else if (N <= kTiny) {
      cur = 0.0f;
    }
    scroll_x = cur;
    out.origin_x_px = -cur;
    // Centres the line vertically. An empty layout still counts as one line high, and text taller
    // than the area gets a negative origin and is cut evenly at both ends.
    out.origin_y_px = (ah - std::max(out.visual.text_height, req.line_height)) / 2.0f;
  } else {
    const float H = ah;
    const float C = out.visual.text_height;
    const float N = std::max(std::max(C, H) - H, 0.0f);
    // follow_end pins the view to the bottom as the text grows, ignoring scroll_y until something
    // clears the flag.
    float cur = follow_end ? N : std::clamp(scroll_y, 0.0f, N);
    if (focused && scroll_to_caret) {
      if (out.visual.caret) {
        const float D = kCaretMarginLogical * s;
        const float T = out.visual.caret->top, G = out.visual.caret->height;
        if (cur + D > T) {
          cur = std::max(T - D, 0.0f);
        } else if (T + G > cur + H - D) {
          // The result may pass the limit and is clamped below. With area height 100, text 300 and
          // a 20 high caret at 280, this gives 212, which becomes N = 200.
          cur = T + G + D - H;
        }
      }
      scroll_to_caret = false;
    }
    // Rounding keeps lines on whole pixels; clamping comes second because rounding could step past
    // a fractional N.
    cur = std::clamp(std::round(cur), 0.0f, N);
    scroll_y = cur;
    // Cached for the drag and wheel code, which scrolls without doing a layout of its own.
    max_scroll_y = N;
    out.origin_x_px = 0.0f;
    out.origin_y_px = -cur;
  }
  return out;
}

namespace {

// A rectangle of the laid-out text (physical pixels from the text origin,
// y down) in the frame's window units.
LayoutRect text_rect(const TextInputLayout& l, const ViewportMetrics& m, float x, float y, float w, float h) {
  const float W = qc::max1(m.width_px), H = qc::max1(m.height_px);
  // The window is 2 units wide, so one pixel is 2 / W. With W = 800, origin -20 and x = 100, the
  // rectangle starts 80 pixels, or 0.2 units, right of the area.
  const float left = left_of(l.area) + 2.0f * (l.origin_x_px + x) / W;
  const float top = top_of(l.area) - 2.0f * (l.origin_y_px + y) / H;
  return from_edges(left, top, left + 2.0f * std::max(w, 0.0f) / W, top - 2.0f * std::max(h, 0.0f) / H);
}

std::optional<LayoutRect> caret_rect(const TextInputLayout& l, const ViewportMetrics& m) {
  if (!l.visual.caret) return std::nullopt;
  const auto& c = *l.visual.caret;
  // The caret is 2 logical pixels wide, scaled to physical ones.
  return text_rect(l, m, c.x, c.top, 2.0f * scale_of(m), c.height);
}

// Moves `list`'s items to be relative to `frame`'s centre and appends it as
// a clipped child layer over `frame`.
void push_clipped(PaintList& out, PaintList list, const LayoutRect& frame) {
  // Texts and rectangles are the two kinds moved here, and the two that paint() puts in the list.
  // Any other kind added to it would need the same shift.
  for (auto& t : list.texts) {
    t.box[0] -= frame.center.x;
    t.box[1] -= frame.center.y;
  }
  for (auto& r : list.rects) {
    r.rect[0] -= frame.center.x;
    r.rect[1] -= frame.center.y;
  }
  qc::PaintChild child;
  child.list = std::make_unique<PaintList>(std::move(list));
  child.placement = {frame.center.x, frame.center.y, frame.size.x, frame.size.y};
  child.clip = 1;
  out.children.push_back(std::move(child));
}

// Selection highlights and the caret go with the decorated rectangles, which
// draw in order with the field's own (rounded) box, not under it.
void push_fill(PaintList& list, const LayoutRect& r, const Rgba& srgb, bool caret) {
  // Written as a negated comparison so NaN sizes are dropped along with empty ones.
  if (!(r.size.x > 0.0f) || !(r.size.y > 0.0f)) return;
  qc::PaintRect p = qc::plain_fill(r.center.x, r.center.y, r.size.x, r.size.y, linear_rgba(srgb));
  p.route = caret ? 4 : 3;
  qc::paint_push_rect(p, list);
}

}  // namespace

PaintList QuorrelTextInput::paint(const LayoutRect& local, const ViewportMetrics& m) {
  PaintList list;
  quorrel_renderer::paint_box(list, local, m, linear_rgba(background_colour),
                              linear_box(focused ? focused_border_style : border_style));
  // Must come before the request below is rebuilt, since it settles the scroll and may widen
  // req_width_px_.
  const TextInputLayout l = layout(local, m, true);
  const float W = qc::max1(m.width_px), H = qc::max1(m.height_px);

  PaintList content;
  if (l.display.selection) {
    // The active colour needs both field and window focus; the selection itself stays visible
    // without them.
    const Rgba& colour = focused && window_focused ? selection_colour : inactive_selection_colour;
    for (const qt::SelectionRect& r : l.visual.selection_rects)
      push_fill(content, text_rect(l, m, r.x, r.top, r.width, r.height), colour, false);
  }
  const bool empty = value_.empty();
  const qt::TextMeasureRequest req =
      text_input_layout_request(l.display.text, req_width_px_, req_height_px_, req_scale_);
  qc::PaintText t;
  t.text = empty ? placeholder : l.display.text;
  const float text_h = std::max(l.visual.text_height, req.line_height);
  // The box starts at the scrolled origin and has the full laid-out width, so it can reach beyond
  // the area. The clipped child cuts it off.
  t.box = {left_of(l.area) + 2.0f * l.origin_x_px / W, top_of(l.area) - 2.0f * l.origin_y_px / H,
           2.0f * req.width_limit / W, 2.0f * text_h / H};
  t.font_size = req.font_size;
  t.line_height = req.line_height;
  t.colour = empty ? placeholder_colour : text_colour;
  t.flags[0] = 1;  // sRGB colour
  t.flags[2] = req.wrap_mode;
  t.flags[5] = 1;  // top
  t.flags[9] = req.h_align;
  t.full_path = 1;
  if (!t.text.empty()) content.texts.push_back(std::move(t));
  // An anchor equal to the caret, as left by a single press, does not count as a selection, so the
  // caret keeps showing.
  const bool has_sel = anchor_ && *anchor_ != caret_;
  if (focused && window_focused && !has_sel && caret_visible(clock_())) {
    if (std::optional<LayoutRect> c = caret_rect(l, m)) push_fill(content, *c, caret_colour, true);
  }
  if (l.area.size.x > 0.0f && l.area.size.y > 0.0f) push_clipped(list, std::move(content), l.area);

  if (icon != nullptr) {
    const float s = scale_of(m);
    const float px = std::max(std::round(icon_size * s), 1.0f);
    const bool left = icon_on_left();
    const float edge_px = (left ? padding[0] : padding[1]) * s + px / 2.0f;
    // The frame edge is snapped to a whole pixel before the offset is added, then the centre is
    // rounded again. With W = 800, an edge at -0.5 is pixel 200; padding 10 and a 16 pixel icon
    // give centre 218, or -0.455 in window units.
    const float frame_left_px = std::round((left_of(local) + 1.0f) * W / 2.0f);
    const float frame_right_px = std::round((right_of(local) + 1.0f) * W / 2.0f);
    const float cx_px = std::round(left ? frame_left_px + edge_px : frame_right_px - edge_px);
    const Vec2 centre{cx_px * 2.0f / W - 1.0f, local.center.y};
    std::uint32_t tint = icon_colour.value_or(placeholder_colour);
    // The highlight goes into the list before the icon, and marks a masked field whose text is
    // currently shown.
    if (masked && revealed) {
      const float hs = icon_size + 8.0f;
      quorrel_renderer::BoxStyle hl;
      qc::BorderSide side;
      side.style = qc::BorderStyle::Solid;
      side.colour = linear_rgba(reveal_border);
      side.line_width = 1.0f;
      hl.top = hl.right = hl.bottom = hl.left = side;
      hl.radii = {reveal_radius, reveal_radius, reveal_radius, reveal_radius};
      quorrel_renderer::paint_box(list, LayoutRect{centre, {units_x(hs, m), units_y(hs, m)}}, m,
                                  linear_rgba(reveal_fill), hl);
      tint = revealed_icon_colour;
    }
    // A failed icon is logged and skipped; the rest of the field is still returned.
    if (!quorrel_icon::push_icon_image(list, *icon, centre, px, px, tint, m)) {
      DAXO_LOG(Debug, "daxo::quorrel_widgets::quorrel_text_input", "failed to prepare text-input icon");
    }
  }
  return list;
}

std::optional<LayoutRect> QuorrelTextInput::ime_cursor_area(const LayoutRect& local, const ViewportMetrics& m) {
  // A masked field reports no caret area, even while revealed.
  if (!focused || masked) return std::nullopt;
  const TextInputLayout l = layout(local, m, false);
  return caret_rect(l, m);
}

// --------------------------------------------------------------- hit testing

std::pair<std::uint64_t, std::uint8_t> QuorrelTextInput::hit_test(Vec2 point, const LayoutRect& frame,
                                                                  const ViewportMetrics& m) {
  const TextInputLayout l = layout(frame, m, false);
  // Points outside the area are pulled to its edge, so a drag beyond the field resolves to the
  // nearest visible text.
  const Vec2 p = clamp_into(point, l.area);
  const float W = qc::max1(m.width_px), H = qc::max1(m.height_px);
  // Undoes text_rect(): window units to pixels, then the scroll is taken out. With W = 800, a
  // point 0.25 units into the area at origin -20 lands at 100 + 20 = 120.
  const float x = (p.x - left_of(l.area)) * W / 2.0f - l.origin_x_px;
  const float y = (top_of(l.area) - p.y) * H / 2.0f - l.origin_y_px;
  const qt::TextMeasureRequest req =
      text_input_layout_request(l.display.text, req_width_px_, req_height_px_, req_scale_);
  const qt::TextPosition hit = qt::text_hit_test_offset(req, std::max(x, 0.0f), y);
  // No position found means the end of the text.
  if (hit.affinity == qt::kNoAffinity) return {value_offset(l.display.text.size()), 1};
  const std::uint64_t shown = std::min<std::uint64_t>(qt::line_column_to_offset(l.display.text, hit), l.display.text.size());
  // The hit is an offset into the displayed text, which can differ from the value, so it is mapped
  // back before anyone uses it on value_.
  return {value_offset(shown), hit.affinity};
}

bool QuorrelTextInput::place_caret_at(Vec2 p, const LayoutRect& frame, const ViewportMetrics& m, bool extend) {
  const auto [off, aff] = hit_test(p, frame, m);
  const std::uint64_t c = text_grapheme_boundary(value_, off);
  const auto old_anchor = anchor_;
  const auto old_caret = caret_;
  const bool old_aff = caret_affinity_;
  if (!extend) {
    anchor_.reset();
    drag_unit_range.reset();
  } else if (!anchor_) {
    // The first extending move fixes the anchor at the old caret; later ones leave it there. This
    // must happen before caret_ is overwritten.
    anchor_ = caret_;
    anchor_affinity_ = caret_affinity_;
  }
  caret_ = c;
  caret_affinity_ = aff != 0;
  goal_x.reset();
  return caret_ != old_caret || anchor_ != old_anchor || caret_affinity_ != old_aff;
}

// Granularity 0 gives an empty range at the offset, 1 a word, and anything higher the line between
// newlines. An empty value has no unit.
std::optional<ByteRange> QuorrelTextInput::unit_at(std::uint64_t offset, std::uint8_t granularity) const {
  if (value_.empty()) return std::nullopt;
  const std::uint64_t o = text_grapheme_boundary(value_, offset);
  if (granularity == 0) return ByteRange{o, o};
  if (granularity == 1) {
    // Hidden text is one single unit, as selecting by word would show where its words end.
    if (masked && !revealed) return ByteRange{0, value_.size()};
    return text_word_at(value_, o);
  }
  // The search starts at o - 1 so a newline at o itself ends this line instead of starting it;
  // offset 0 is split off because o - 1 would wrap. In "ab\ncd", offset 4 gives {3, 5} and offset
  // 2 gives {0, 2}.
  const std::size_t before = o == 0 ? std::string::npos : value_.rfind('\n', o - 1);
  const std::size_t after = value_.find('\n', o);
  return ByteRange{before == std::string::npos ? 0 : before + 1, after == std::string::npos ? value_.size() : after};
}

bool QuorrelTextInput::select_unit_at(std::uint64_t offset, std::uint8_t granularity) {
  const std::optional<ByteRange> u = unit_at(offset, granularity);
  if (!u) return false;
  selection_unit = granularity;
  // Kept even when the unit is empty, such as a blank line, so that a following drag still extends
  // by whole units.
  drag_unit_range = u;
  const std::uint64_t a = text_grapheme_boundary(value_, u->first);
  caret_ = text_grapheme_boundary(value_, u->second);
  if (a != caret_) {
    anchor_ = a;
  } else {
    anchor_.reset();
  }
  // The ends lean towards each other, as in layout(); for an empty unit both flags become true.
  anchor_affinity_ = u->first <= u->second;
  caret_affinity_ = u->first >= u->second;
  goal_x.reset();
  return true;
}

// --------------------------------------------------------------- pointer

bool QuorrelTextInput::on_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t) {
  check_not_entered();
  if (!enabled || !inside(p, local)) return false;
  if (icon_interactive) {
    if (std::optional<LayoutRect> ir = icon_rect(local, m); ir && inside(p, *ir)) {
      // Pressing the icon breaks a run of repeated presses, so the next press on the text counts
      // as a first one.
      press_count = 0;
      last_press_instant.reset();
      last_press_position.reset();
      selection_unit = 0;
      drag_unit_range.reset();
      icon_pressed = true;
      // The hold role shows the text just while pressed; on_release() and cancel_press() both hide
      // it again.
      if (icon_role == kRevealHold && masked) {
        revealed = true;
        scroll_to_caret = true;
      }
      return true;
    }
  }
  pressed = true;
  const auto [off, aff] = hit_test(p, local, m);
  (void)aff;
  const Instant now = clock_();
  const Vec2 phys{p.x * qc::max1(m.width_px) / 2.0f, p.y * qc::max1(m.height_px) / 2.0f};
  bool repeat = false;
  if (last_press_instant && last_press_position) {
    // A clock that went backwards counts as soon, which also keeps the subtraction from running
    // negative. From 10 s 900 ms to 11 s 200 ms is 300 ms, within the limit.
    const bool soon = now < *last_press_instant ||
                      ((now.secs - last_press_instant->secs) * 1'000'000'000ull + now.nanos -
                       last_press_instant->nanos) <= kRepeatPressNs;
    const float dx = phys.x - last_press_position->x, dy = phys.y - last_press_position->y;
    repeat = soon && std::sqrt(dx * dx + dy * dy) <= kRepeatPressPx;
  }
  // Stops at 3, so a fourth quick press selects the line again rather than starting over.
  press_count = repeat ? static_cast<std::uint8_t>(std::min(press_count + 1, 3)) : 1;
  last_press_instant = now;
  last_press_position = phys;
  if (press_count == 1) {
    selection_unit = 0;
    drag_unit_range.reset();
    place_caret_at(p, local, m, false);
    // Gives the drag a fixed end, and on_press_move() its condition for scrolling. If nothing gets
    // selected, on_release() drops this anchor.
    anchor_ = caret_;
    anchor_affinity_ = caret_affinity_;
  } else {
    select_unit_at(off, press_count == 2 ? 1 : 2);
  }
  touch();
  return true;
}

bool QuorrelTextInput::drag_to(Vec2 p, const LayoutRect& frame, const ViewportMetrics& m) {
  const auto old_anchor = anchor_;
  const auto old_caret = caret_;
  if (selection_unit != 0 && drag_unit_range) {
    const auto [off, aff] = hit_test(p, frame, m);
    (void)aff;
    const std::optional<ByteRange> u = unit_at(off, selection_unit);
    if (u) {
      const auto [bs, be] = *drag_unit_range;
      // The unit first pressed stays selected and the anchor switches to its far side. In "one two
      // three" with "two" {4, 7} pressed, dragging to "one" gives anchor 7, caret 0; dragging to
      // "three" gives anchor 4, caret 13.
      if (u->first < bs) {
        anchor_ = be;
        caret_ = u->first;
      } else {
        anchor_ = bs;
        caret_ = std::max(be, u->second);
      }
      if (*anchor_ == caret_) anchor_.reset();
    }
  } else {
    place_caret_at(p, frame, m, true);
  }
  return anchor_ != old_anchor || caret_ != old_caret;
}

bool QuorrelTextInput::on_press_move(Vec2, Vec2 p, const LayoutRect& local, const ViewportMetrics& m,
                                     std::uint8_t) {
  if (icon_pressed) return false;
  bool changed = false;
  const LayoutRect area = text_area(local, m);
  if (multiline && anchor_) {
    const float above = p.y - top_of(area), below = bottom_of(area) - p.y;
    if (above > kTiny || below > kTiny) {
      const float L = line_step_px(scale_of(m));
      // The further outside the pointer is, the faster the scroll, with one line as the minimum
      // per move. At 20 pixels out the step is 27; at 10 it would be 13.5, so a 25 pixel line
      // wins.
      const float beyond_px = (above > kTiny ? above : below) * qc::max1(m.height_px) / 2.0f * 1.35f;
      const float step = std::max(beyond_px, L) * (above > kTiny ? -1.0f : 1.0f);
      const float cur = follow_end ? max_scroll_y : scroll_y;
      const float next = std::clamp(cur + step, 0.0f, std::max(max_scroll_y, 0.0f));
      if (std::fabs(next - cur) > kTiny) {
        follow_end = false;
        scroll_y = next;
        // Cleared before drag_to(), whose hit test runs layout() and would otherwise pull the view
        // back to the old caret.
        scroll_to_caret = false;
        changed = true;
      }
    }
  }
  // The non-short-circuit |= matters: the drag must run even when scrolling already set changed,
  // so the selection follows the newly visible lines.
  changed |= drag_to(clamp_into(p, area), local, m);
  if (changed) scroll_to_caret = true;
  return changed;
}

bool QuorrelTextInput::on_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t) {
  check_not_entered();
  pressed = false;
  if (!icon_pressed) {
    bool changed = drag_to(clamp_into(p, text_area(local, m)), local, m);
    // Drops the placeholder anchor of a press that selected nothing. Both expressions joined by
    // the comma belong to the if.
    if (anchor_ && *anchor_ == caret_) anchor_.reset(), changed = true;
    selection_unit = 0;
    drag_unit_range.reset();
    if (changed) scroll_to_caret = true;
    return true;
  }
  icon_pressed = false;
  // Hidden before activation, so the callback already sees the final state.
  if (icon_role == kRevealHold && revealed) {
    revealed = false;
    scroll_to_caret = true;
  }
  // Letting go elsewhere cancels: the icon acts if the release is still within its rectangle.
  if (std::optional<LayoutRect> ir = icon_rect(local, m); ir && inside(p, *ir)) activate_icon();
  return true;
}

void QuorrelTextInput::activate_icon() {
  // The toggle comes before the callback, which therefore sees the new revealed state.
  if (icon_role == kRevealToggle && masked) {
    revealed = !revealed;
    scroll_to_caret = true;
  }
  if (on_icon_activate) {
    Guard g(*this);
    on_icon_activate();
  }
}

bool QuorrelTextInput::cancel_press() {
  pressed = false;
  // Read and cleared in one step, so both return paths leave the icon released. Unlike
  // on_release(), this does not activate the icon.
  const bool was = std::exchange(icon_pressed, false);
  if (icon_role == kRevealHold && revealed) {
    revealed = false;
    scroll_to_caret = true;
    return true;
  }
  return was;
}

std::uint8_t QuorrelTextInput::cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  if (!inside(p, local)) return 0;
  if (icon_interactive) {
    if (std::optional<LayoutRect> ir = icon_rect(local, m); ir && inside(p, *ir)) return 1;
  }
  // 1 is returned over the interactive icon, 2 over editable text, and 0 for read-only text or a
  // point outside.
  return read_only ? 0 : 2;
}

bool QuorrelTextInput::on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  check_not_entered();
  if (!enabled || !inside(p, local)) return false;
  if (icon_interactive) {
    if (std::optional<LayoutRect> ir = icon_rect(local, m); ir && inside(p, *ir)) {
      activate_icon();
      return true;
    }
  }
  if (place_caret_at(p, local, m, false)) scroll_to_caret = true;
  caret_blink_start = clock_();
  return true;
}

std::optional<qc::LongPressWish> QuorrelTextInput::wants_long_press() const {
  return qc::LongPressWish{true, !read_only, multiline};
}

bool QuorrelTextInput::on_long_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  check_not_entered();
  if (!inside(p, local)) return false;
  const auto [off, aff] = hit_test(p, local, m);
  (void)aff;
  const std::optional<ByteRange> w = unit_at(off, 1);
  // A second long press on a word already selected from start to end collapses it to a caret. The
  // ends are snapped as in select_unit_at(), otherwise the comparison could miss.
  const bool same = w && text_grapheme_boundary(value_, w->second) == caret_ &&
                    anchor_ == std::optional<std::uint64_t>(text_grapheme_boundary(value_, w->first));
  if (!w || same) {
    place_caret_at(p, local, m, false);
  } else {
    select_unit_at(off, 1);
  }
  touch();
  return true;
}

// --------------------------------------------------------------- selection menu and handles

std::optional<qc::TextSelectionInfo> QuorrelTextInput::text_selection_info(const LayoutRect& local,
                                                                           const ViewportMetrics& m) {
  const TextInputLayout l = layout(local, m, true);
  qc::TextSelectionInfo info;
  const bool has_sel = anchor_ && *anchor_ != caret_;
  info.actions.clear();
  // Copy and cut stay unavailable for a masked field, even while its text is revealed.
  if (has_sel && !masked) info.actions.push_back(kActionCopy);
  if (has_sel && !masked && !read_only) info.actions.push_back(kActionCut);
  if (!read_only) info.actions.push_back(kActionPaste);
  if (!value_.empty()) info.actions.push_back(kActionSelectAll);
  if (has_sel) info.actions.push_back(kActionClearSelection);
  for (const qt::SelectionRect& r : l.visual.selection_rects)
    info.selection_rects.push_back(text_rect(l, m, r.x, r.top, r.width, r.height));
  const std::optional<LayoutRect> caret = caret_rect(l, m);
  if (caret) info.caret = {*caret, true};
  // The anchor's handle: the caret's when nothing is selected.
  info.end_handle = info.caret;
  info.start_handle = info.caret;
  // One layout query returns one caret, so the anchor's place needs a second query with the same
  // request. The borrowed area and origin put it through the same conversion; if it has no caret,
  // the start handle stays at the caret.
  if (has_sel) {
    TextInputDisplayText d = l.display;
    qt::TextVisualQuery q;
    q.caret = qt::position_of_offset(d.text, display_offset(*anchor_), anchor_affinity_ ? 1 : 0);
    const qt::TextMeasureRequest req = text_input_layout_request(d.text, req_width_px_, req_height_px_, req_scale_);
    const qt::TextVisualLayout al = qt::text_visual_layout(req, q);
    if (al.caret) {
      TextInputLayout tmp;
      tmp.area = l.area;
      tmp.origin_x_px = l.origin_x_px;
      tmp.origin_y_px = l.origin_y_px;
      tmp.visual.caret = al.caret;
      if (auto ar = caret_rect(tmp, m)) info.start_handle = {*ar, true};
    }
  }
  if (!info.selection_rects.empty()) {
    // Starts inverted and far outside window coordinates, so the first rectangle replaces each
    // value. The result bounds the whole selection, with top as the maximum because y points up.
    float lft = 1e9f, rgt = -1e9f, top = -1e9f, bot = 1e9f;
    for (const LayoutRect& r : info.selection_rects) {
      lft = std::min(lft, left_of(r));
      rgt = std::max(rgt, right_of(r));
      top = std::max(top, top_of(r));
      bot = std::min(bot, bottom_of(r));
    }
    info.menu_anchor = {from_edges(lft, top, rgt, bot), true};
  } else {
    info.menu_anchor = info.caret;
  }
  return info;
}

bool QuorrelTextInput::selection_menu_action(std::uint8_t action) {
  check_not_entered();
  bool handled = false;
  const bool has_sel = anchor_ && *anchor_ != caret_;
  switch (action) {
    case kActionCopy:
      handled = copy();
      break;
    case kActionCut:
      handled = cut();
      break;
    case kActionPaste:
      handled = paste();
      break;
    case kActionSelectAll:
      if (!value_.empty()) {
        // Selecting everything when it is already selected reports false, so touch() is skipped.
        handled = !(anchor_ == 0u && caret_ == value_.size());
        anchor_ = 0;
        caret_ = value_.size();
        anchor_affinity_ = true;
        caret_affinity_ = false;
      }
      break;
    case kActionClearSelection:
      if (has_sel) {
        anchor_.reset();
        drag_unit_range.reset();
        handled = true;
      }
      break;
    default:
      break;
  }
  if (handled) touch();
  return handled;
}

bool QuorrelTextInput::move_selection_handle(std::uint8_t handle, Vec2 p, const LayoutRect& local,
                                             const ViewportMetrics& m) {
  check_not_entered();
  const auto [hit, hit_aff] = hit_test(p, local, m);
  const std::uint64_t f = text_grapheme_boundary(value_, hit);
  const auto old_anchor = anchor_;
  const auto old_caret = caret_;
  const bool old_ca = caret_affinity_, old_aa = anchor_affinity_;
  std::uint64_t a, c;
  // With no selection, either handle creates one grapheme at the point. At or past the end there
  // is nothing after it, so the last grapheme is taken instead.
  if (!anchor_ || *anchor_ == caret_) {
    if (value_.empty()) return false;
    if (f >= value_.size()) {
      a = text_prev_grapheme_boundary(value_, value_.size());
      c = value_.size();
    } else {
      a = f;
      c = text_grapheme_end(value_, f);
    }
  } else if (handle == 1) {
    a = *anchor_;
    // Handle 1 moves the caret, others the anchor, and neither can cross the other end. With
    // anchor 2 and caret 8, dragging the caret to 0 stops at 2 and the selection collapses.
    c = caret_ < a ? std::min(f, a) : std::max(f, a);
  } else {
    c = caret_;
    a = *anchor_ < c ? std::min(f, c) : std::max(f, c);
  }
  a = text_grapheme_boundary(value_, a);
  c = text_grapheme_boundary(value_, c);
  anchor_affinity_ = c >= a;
  caret_affinity_ = a >= c;
  // The hit's affinity applies only if the end landed exactly on the hit; after clamping or
  // snapping it would describe a different position.
  if (handle == 1 && c == hit) caret_affinity_ = hit_aff != 0;
  if (handle == 0 && a == hit) anchor_affinity_ = hit_aff != 0;
  caret_ = c;
  anchor_ = a != c ? std::optional<std::uint64_t>(a) : std::nullopt;
  goal_x.reset();
  if (caret_ == old_caret && anchor_ == old_anchor && caret_affinity_ == old_ca && anchor_affinity_ == old_aa)
    return false;
  touch();
  return true;
}

// --------------------------------------------------------------- wheel

bool QuorrelTextInput::apply_scroll(const ViewportMetrics& m, float delta) {
  if (!multiline) return false;
  const float L = line_step_px(scale_of(m));
  const float cur = follow_end ? max_scroll_y : scroll_y;
  const float q = delta / 0.12f;
  const float n_notch = std::round(q);
  float step;
  // Close to a nonzero whole multiple of 0.12 is treated as wheel notches of two lines each: 0.24
  // gives q = 2, so four lines. Any leftover from smooth scrolling is discarded.
  if (n_notch != 0.0f && std::fabs(q - n_notch) <= 0.025f) {
    step = L * 2.0f * n_notch;
    scroll_remainder = 0.0f;
  } else {
    // Smooth input is gathered until it fills whole lines. With height 800 and 25 pixel lines,
    // 0.05 gives 37 pixels: one line now, 12 kept. Truncating towards zero treats both directions
    // alike.
    const float a = delta * 0.5f * qc::max1(m.height_px) * 1.85f + scroll_remainder;
    const float n = std::trunc(a / L);
    if (n == 0.0f) {
      scroll_remainder = a;
      // Even a movement too small for a line releases the pin to the end, freezing the view at its
      // current place.
      if (follow_end) {
        follow_end = false;
        scroll_y = cur;
        return true;
      }
      return false;
    }
    step = L * n;
    scroll_remainder = a - step;
  }
  const float next = std::clamp(cur + step, 0.0f, std::max(max_scroll_y, 0.0f));
  if (std::fabs(next - cur) > kTiny) {
    follow_end = false;
    scroll_y = next;
    // The distance really moved after clamping, converted to window units: 25 pixels of 800 give
    // 0.0625.
    pending_scroll_notice = (next - cur) / qc::max1(m.height_px) * 2.0f;
    // Otherwise the next layout() would scroll straight back to the caret.
    scroll_to_caret = false;
    return true;
  }
  // At the limit nothing moves, but the scroll still ends following, so the change of state is
  // reported.
  if (follow_end) {
    follow_end = false;
    scroll_y = next;
    return true;
  }
  return false;
}

}  // namespace daxo::quorrel_widgets::quorrel_text_input
