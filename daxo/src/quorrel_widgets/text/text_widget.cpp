/*
 * Turns a text widget's logical settings into pixel measurements and a paint list. Painting insets
 * the rectangle, may narrow it to the measured text, shortens the text if asked, and hands one
 * item to the paint helper. The height and width queries use the same measuring functions but
 * convert back to logical pixels. Shortening results live in the widget's own memo, so a repaint
 * with the same text, style and box skips measuring.
 */
#include "quorrel_widgets/text/text_widget.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/text/shorten.hpp"

namespace daxo::quorrel_widgets {

namespace qt = quorrel_renderer::text;
using quorrel_controller::PaintList;

namespace {

// Relaxed order is enough because no other data is published through this count. A hit in a
// ShortenMemo returns before measuring and so adds nothing.
std::atomic<std::uint64_t> g_measurements{0};

// A fitted size may come back a hair over the box from float round trips.
constexpr float kFitSlackPx = 0.01f;

qt::TextMeasureRequest request_for(std::string_view text, const TextMeasureStyle& s) {
  qt::TextMeasureRequest r;
  r.text = text;
  r.font_size = s.font_px;
  r.line_height = s.line_px;
  r.face_d = s.weight;
  r.face_c = s.slant;
  r.face_a = s.family;
  r.face_b = s.layout_flags;
  r.report_full_width = s.overflow != 0 ? 1 : 0;
  r.h_align = s.align;
  return r;
}

}  // namespace

TextMeasureStyle text_measure_style(float font_size, float line_height, const ViewportMetrics& m) {
  TextMeasureStyle s;
  s.font_px = text_px(font_size, m);
  s.line_px = std::max(s.font_px, text_px(line_height, m));
  return s;
}

float measure_text_width_px(std::string_view text, const TextMeasureStyle& style) {
  g_measurements.fetch_add(1, std::memory_order_relaxed);
  qt::TextMeasureRequest r = request_for(text, style);
  // Overrides the style's wrap, so a wrapping widget can still ask for its one-line width.
  r.wrap_mode = 0;
  r.unbounded_height = 1;
  return qt::measure_text_cached(r);
}

float measure_text_height_px(std::string_view text, const TextMeasureStyle& style, float width_limit) {
  g_measurements.fetch_add(1, std::memory_order_relaxed);
  qt::TextMeasureRequest r = request_for(text, style);
  r.wrap_mode = style.wrap;
  r.unbounded_height = 1;
  // A zero or negative width is raised to one pixel, so the layout still gets a positive limit.
  r.width_limit = qt::quarter_px(std::max(width_limit, 1.0f));
  return qt::measure_text_size_cached(r);
}

std::uint64_t widget_text_measurements() { return g_measurements.load(std::memory_order_relaxed); }

const std::string& shortened_text(ShortenMemo& memo, std::string_view text, const TextMeasureStyle& style,
                                  float box_w, float box_h) {
  // Boxes are compared exactly, so the slightest size change shortens again. The returned
  // reference points into the memo and changes with its next recomputation; a caller that keeps
  // the text must copy it.
  if (memo.box_w == box_w && memo.box_h == box_h && memo.style == style && memo.source == text) return memo.shown;
  std::function<bool(std::string_view)> fits;
  if (style.wrap != 0) {
    // Wrapped text is judged by height alone: with 20 px lines in a 40 px box, two lines fit and a
    // third, at 60 px, does not.
    fits = [&](std::string_view t) { return measure_text_height_px(t, style, box_w) <= box_h + kFitSlackPx; };
  } else {
    fits = [&](std::string_view t) { return measure_text_width_px(t, style) <= box_w + kFitSlackPx; };
  }
  memo.shown = shorten_with_ellipsis(text, fits);
  memo.source.assign(text);
  memo.style = style;
  memo.box_w = box_w;
  memo.box_h = box_h;
  return memo.shown;
}

namespace quorrel_text {

quorrel_controller::TypeId128 QuorrelText::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelText>();
}

quorrel_controller::PaintList QuorrelText::paint(const LayoutRect& local, const ViewportMetrics& m) {
  return text_widget_paint(*this, local, m);
}

std::optional<float> QuorrelText::content_height_for_width(const ViewportMetrics& m, float width) {
  return text_content_height_for_width(*this, m, width);
}

std::optional<float> QuorrelText::preferred_width(const ViewportMetrics& m) { return text_preferred_width(*this, m); }

namespace {

TextMeasureStyle style_of(const QuorrelText& t, const ViewportMetrics& m) {
  TextMeasureStyle s = text_measure_style(t.font_size, t.line_height, m);
  s.weight = t.weight;
  s.slant = t.slant;
  s.family = t.family;
  s.wrap = t.wrap;
  s.layout_flags = t.layout_flags;
  s.overflow = t.overflow;
  s.align = t.align;
  return s;
}

}  // namespace

PaintList text_widget_paint(QuorrelText& t, const LayoutRect& rect, const ViewportMetrics& m) {
  LayoutRect box = inset_rect(rect, t.padding[0], t.padding[1], m);
  const TextMeasureStyle style = style_of(t, m);
  const float box_w_px = pixels_x(box.size.x, m);
  const float box_h_px = pixels_y(box.size.y, m);

  if (t.fit_width != 0 && t.wrap == 0) {
    const float measured = measure_text_width_px(t.text, style);
    // The inner max keeps the upper bound from falling below 1, which std::clamp requires. The min
    // on the next line then stops the one-pixel floor from widening a box that is narrower than a
    // pixel.
    const float w_px = std::clamp(measured, 1.0f, std::max(box_w_px, 1.0f));
    const float w = std::min(w_px * 2.0f / quorrel_controller::max1(m.width_px), box.size.x);
    const float left = box.center.x - box.size.x / 2.0f;
    const float right = box.center.x + box.size.x / 2.0f;
    // Moves the centre so that the narrowed box keeps the edge it is aligned to. In a 1000 px
    // viewport, which is 2 units wide, a 15 px text has w 0.03; with the right edge at 0.28 the
    // centre becomes 0.265.
    if (t.align == 1 || t.align == 4) {
      box.center.x = right - w / 2.0f;
    } else if (t.align == 2) {
      // centred: the centre stays
    } else {
      box.center.x = left + w / 2.0f;
    }
    box.size.x = w;
  }

  TextPaintItem item;
  if (t.overflow == 3) {
    // The width is converted again from `box` because the fitting step may have narrowed it since
    // box_w_px was taken.
    item.text = shortened_text(t.memo, t.text, style, pixels_x(box.size.x, m), box_h_px);
  } else {
    item.text = t.text;
  }
  item.rect = box;
  // The item takes the logical sizes, not the pixel sizes held in `style`.
  item.font_size = t.font_size;
  item.line_height = t.line_height;
  item.colour = t.colour;
  item.decoration = t.decoration;
  item.weight = t.weight;
  item.slant = t.slant;
  item.runs_flag = t.runs_flag;
  item.override_runs = t.colour_override;
  item.override_colour = t.override_colour;
  item.family = t.family;
  item.vertical_align = t.vertical_align;
  item.wrap = t.wrap;
  item.overflow = t.overflow;
  item.layout_flags = t.layout_flags;
  item.align = t.align;
  PaintList list;
  paint_text_layout(std::move(item), list, m);
  return list;
}

float text_content_height_for_width(QuorrelText& t, const ViewportMetrics& m, float width) {
  const TextMeasureStyle style = style_of(t, m);
  const float scale = m.scale > 0.0f ? m.scale : 1.0f;
  // Padding is logical, so it comes off before scaling: width 200, padding 10 and scale 2 give a
  // limit of 360 px.
  const float limit = qt::quarter_px(std::max((width - 2.0f * t.padding[0]) * scale, 1.0f));
  const float h = measure_text_height_px(t.text, style, limit);
  // An empty text still takes one line: at scale 1, a 20 px line with vertical padding 5 gives 30.
  // The full text is measured, even for a widget that shortens when painted.
  return std::max(h, style.line_px) / scale + 2.0f * t.padding[1];
}

float text_preferred_width(const QuorrelText& t, const ViewportMetrics& m) {
  const TextMeasureStyle style = style_of(t, m);
  const float scale = m.scale > 0.0f ? m.scale : 1.0f;
  // Negative padding adds nothing here, whereas the height calculation above lets it widen the
  // wrapping limit.
  return measure_text_width_px(t.text, style) / scale + 2.0f * std::max(t.padding[0], 0.0f);
}

void calendar_event_label_paint(PaintList& list, const LayoutRect& rect, std::string text, std::uint32_t colour,
                                std::uint8_t layout_flags, std::uint8_t vertical_align, float font_size,
                                float line_height, std::uint8_t runs_flag, const ViewportMetrics& m, bool shorten) {
  // Written as negated comparisons so that a NaN size is rejected too.
  if (!(rect.size.x > 0.0f) || !(rect.size.y > 0.0f)) return;
  // This widget lives for one call and its memo with it, so each call that shortens runs the
  // search anew.
  QuorrelText t(std::move(text));
  if (shorten) t.overflow = 3;
  t.font_size = font_size;
  t.line_height = line_height;
  t.colour = colour;
  t.runs_flag = runs_flag;
  t.vertical_align = vertical_align;
  t.layout_flags = layout_flags;
  quorrel_controller::PaintChild child;
  // The text is laid out around the origin because the child's placement supplies the centre;
  // passing `rect` itself would apply the offset twice.
  child.list = std::make_unique<PaintList>(text_widget_paint(t, LayoutRect{{0, 0}, rect.size}, m));
  child.placement = {rect.center.x, rect.center.y, rect.size.x, rect.size.y};
  child.clip = 1;
  list.children.push_back(std::move(child));
}

}  // namespace quorrel_text
}  // namespace daxo::quorrel_widgets
