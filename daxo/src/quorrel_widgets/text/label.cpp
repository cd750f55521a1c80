/*
 * Shortens a label's text to its limit, measures its height at the current width and paints it as
 * a clipped child that can scroll vertically. Painting also updates the scroll range and pulls the
 * offset back into it, so scroll_by and scroll_hit_edge work with the range of the last paint. A
 * successful scroll_by leaves a report that take_scroll_translation hands over once. Painting and
 * preferred_width both start from label_display_text, so they agree on the text shown.
 */
#include "quorrel_widgets/text/label.hpp"

#include <algorithm>
#include <cmath>

#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/text/shorten.hpp"

namespace daxo::quorrel_widgets::quorrel_label {

using quorrel_controller::PaintList;

namespace {

// Offsets that differ by no more than this count as equal, and a scroll range no larger than this
// counts as none.
constexpr float kEpsilon = 1.19e-7f;

// Decodes the scalar at `i` (advancing it); malformed bytes count as one.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  // char may be signed; without the cast a lead byte such as 0xE2 would be negative and pass for a
  // single-byte character.
  const auto c = static_cast<unsigned char>(s[i]);
  // The lead byte gives the number of continuation bytes and the bits to keep. E2 80 83 has two
  // more bytes and starts from 2, giving 0x80 and then 0x2003, a white space.
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  char32_t v = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : extra == 1 ? c & 0x1F : c;
  ++i;
  // Stops at the end of the text or at the first byte that is no continuation, so a cut-off
  // sequence never reads past the view. At least one byte is always consumed, which lets the loops
  // of the callers end.
  while (extra-- > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
    v = (v << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    ++i;
  }
  return v;
}

bool is_white_space(char32_t c) {
  // Non-breaking spaces (0xA0, 0x202F) count too, so they also separate words for the word limit.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of `s` without its trailing white space.
std::size_t trim_end_white(std::string_view s) {
  // UTF-8 is decoded forwards, so the end after the last visible scalar is remembered on the way.
  // "ab  " gives 2, and a text of white space only gives 0.
  std::size_t end = 0, i = 0;
  while (i < s.size()) {
    const char32_t c = next_scalar(s, i);
    if (!is_white_space(c)) end = i;
  }
  return end;
}

// Byte length up to the end of the `limit`-th word, or the whole text when it
// has no more words.
std::size_t word_prefix(std::string_view s, std::uint32_t limit) {
  std::uint32_t words = 0;
  bool in_word = false;
  std::optional<std::size_t> end_of_last;  // where the limit-th word ended
  std::size_t i = 0;
  while (i < s.size()) {
    // next_scalar moves i past the scalar, so its start is saved first; a cut there leaves the
    // white space out. "one two three" with limit 2 is cut at byte 7.
    const std::size_t at = i;
    const bool white = is_white_space(next_scalar(s, i));
    if (in_word && white) {
      if (words == limit && !end_of_last) end_of_last = at;
      in_word = false;
    } else if (!in_word && !white) {
      // A word beyond the limit: the text is cut where the limit-th ended.
      if (words == limit) return end_of_last.value_or(at);
      in_word = true;
      ++words;
    }
  }
  return s.size();
}

}  // namespace

std::string label_display_text(const QuorrelLabel& label) {
  std::string_view text = label.text;
  std::size_t kept = text.size();
  if (label.limit_mode == 1) {
    kept = scalar_prefix_at_cluster(text, label.limit);
  } else if (label.limit_mode == 2) {
    kept = word_prefix(text, label.limit);
    // For limit 0 word_prefix returns the leading white space, or the whole of a text that has no
    // words, so nothing is kept explicitly.
    if (label.limit == 0) kept = 0;
  }
  // A text within its limit is returned unchanged, trailing white space included and without an
  // ellipsis. The same holds for an empty text.
  if (kept >= text.size()) return std::string(text);
  std::string_view part = text.substr(0, kept);
  part = part.substr(0, trim_end_white(part));
  if (label.ellipsis == 0) return std::string(part);
  while (!part.empty() && part.back() == '.') part.remove_suffix(1);
  // Dots at the cut were dropped so that they don't run into the ellipsis: "Wait... what" cut to
  // one word becomes "Wait" plus the ellipsis. If nothing is kept, the ellipsis stands alone.
  std::string out(part);
  out.append(kEllipsis);
  return out;
}

quorrel_controller::TypeId128 QuorrelLabel::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelLabel>();
}

PaintList QuorrelLabel::paint(const LayoutRect& local, const ViewportMetrics& m) {
  PaintList list;
  quorrel_renderer::paint_box(list, local, m, linear_rgba(background), linear_box(border));

  // The content box: the rectangle less the four paddings.
  const float l = units_x(padding[0], m), r = units_x(padding[1], m);
  const float t = units_y(padding[2], m), b = units_y(padding[3], m);
  const float left = local.center.x - local.size.x / 2 + l;
  // Paddings larger than the rectangle shrink the content to zero width instead of a negative one:
  // 80 and 60 px in a 100 px label put both edges at 80. The bottom edge is held the same way,
  // with min because y points up.
  const float right = std::max(left, local.center.x + local.size.x / 2 - r);
  const float top = local.center.y + local.size.y / 2 - t;
  const float bottom = std::min(top, local.center.y - local.size.y / 2 + b);
  const LayoutRect content{{(left + right) / 2, (top + bottom) / 2}, {right - left, top - bottom}};

  const std::string shown = label_display_text(*this);
  TextMeasureStyle style = text_measure_style(font_size, line_height, m);
  style.weight = weight;
  style.family = family;
  style.wrap = wrap;
  const float width_px = quorrel_renderer::text::quarter_px(pixels_x(content.size.x, m));
  // Measuring is repeated only when text, style or width changed. A new property that affects the
  // height has to be part of the style compared here, or the old height would be kept.
  if (measured_width_ != width_px || !(measured_style_ == style) || measured_text_ != shown) {
    measured_height_ = measure_text_height_px(shown, style, width_px);
    measured_text_ = shown;
    measured_style_ = style;
    measured_width_ = width_px;
  }
  const float content_h_px = pixels_y(content.size.y, m);
  const float H = std::max(measured_height_, style.line_px);
  max_scroll = std::max(H - content_h_px, 0.0f);
  // The range can shrink when the text or the box changes. With H 300 and 120 px of content the
  // range is 180, so an offset of 200 is pulled back to 180.
  const float clamped = std::clamp(scroll_offset, 0.0f, max_scroll);
  if (std::fabs(clamped - scroll_offset) > kEpsilon) scroll_offset = clamped;

  // The text box in the group's own coordinates (centred on the content box).
  const float box_h = std::max(H, content_h_px) * 2.0f / quorrel_controller::max1(m.height_px);
  // Only the painted position is rounded to whole pixels; scroll_offset keeps its fraction, so
  // small scroll steps add up.
  const float text_top = content.size.y / 2 + std::round(scroll_offset) * 2.0f / quorrel_controller::max1(m.height_px);
  TextPaintItem item;
  item.text = shown;
  // The rectangle is given by its centre. In a 500 px viewport with H 300, content 120 and no
  // scroll, the top is at 0.24, the height is 1.2 and the centre is at -0.36.
  item.rect = {{0, text_top - box_h / 2}, {content.size.x, box_h}};
  item.font_size = font_size;
  item.line_height = line_height;
  item.colour = colour;
  item.weight = weight;
  item.runs_flag = runs_flag;
  item.override_runs = colour_override == 1 ? 1 : 0;
  item.override_colour = override_colour;
  item.family = family;
  item.vertical_align = vertical_align;
  item.wrap = wrap;
  item.overflow = overflow;
  item.layout_flags = layout_flags;
  item.align = align;
  PaintList text_list;
  paint_text_layout(std::move(item), text_list, m);

  quorrel_controller::PaintChild child;
  child.list = std::make_unique<PaintList>(std::move(text_list));
  child.placement = {content.center.x, content.center.y, content.size.x, content.size.y};
  child.clip = 1;
  list.children.push_back(std::move(child));
  return list;
}

bool QuorrelLabel::scroll_hit_edge() const { return wrap != 0 && scroll_locked == 0 && max_scroll > kEpsilon; }

bool QuorrelLabel::scroll_by(const ViewportMetrics& m, float delta) {
  if (!scroll_hit_edge()) return false;
  const float V = m.height_px;
  const float old = scroll_offset;
  // delta is in layout units, so half the viewport height turns it into pixels, sped up by 1.85. A
  // delta of 0.1 at 500 px moves 46.25 px. At either end of the range nothing moves and false is
  // returned.
  const float next = std::clamp(old + delta * 0.5f * V * 1.85f, 0.0f, max_scroll);
  if (std::fabs(next - old) <= kEpsilon) return false;
  scroll_offset = next;
  quorrel_controller::ScrollTranslation report;
  report.child_key = 1;
  // Reports the step really taken after clamping, back in layout units: 46.25 px of 500 gives
  // -0.185.
  report.delta = {0.0f, -(next - old) / std::max(V, 1.0f) * 2.0f};
  scroll_report = report;
  return true;
}

std::optional<quorrel_controller::ScrollTranslation> QuorrelLabel::take_scroll_translation() {
  // Reading clears the report, so one scroll step is not applied twice.
  return std::exchange(scroll_report, std::nullopt);
}

std::optional<float> QuorrelLabel::preferred_width(const ViewportMetrics& m) {
  TextMeasureStyle style = text_measure_style(font_size, line_height, m);
  style.weight = weight;
  style.family = family;
  const float scale = m.scale > 0.0f ? m.scale : 1.0f;
  // The measured width is in physical pixels and is divided by the scale before the logical
  // paddings are added: 150 at scale 1.5 with paddings 8 and 8 gives 116. Negative paddings count
  // as 0.
  return measure_text_width_px(label_display_text(*this), style) / scale + std::max(padding[0], 0.0f) +
         std::max(padding[1], 0.0f);
}

bool QuorrelLabel::on_activate(Vec2 point, const LayoutRect& local, const ViewportMetrics&) {
  if (!on_click || !rect_contains(local, point)) return false;
  on_click(point, local);
  return true;
}

std::uint8_t QuorrelLabel::cursor_at(Vec2 point, const LayoutRect& local, const ViewportMetrics&) {
  // Uses the same condition as on_activate, so the cursor changes exactly where a click would be
  // taken.
  return on_click && rect_contains(local, point) ? 1 : 0;
}

}  // namespace daxo::quorrel_widgets::quorrel_label
