/*
 * Builds the paint list for one frame of the editor and says when the next frame is due.
 * editor_paint sends HTML documents to their own painter; for plain text it collects the visible
 * rows from either the soft-wrap or the no-wrap layout into one common row form, which the gutter,
 * selection and caret painters share. Painting also writes to the editor: the painted scroll
 * position, the scroll range the painted rows can cover, and the moment reading was completed.
 * Positions are normalised, with the surface two units wide and high and y upwards, while layout
 * values are pixels with y downwards. The repaint deadline must use the same periods as the
 * blinking and the animations.
 */
#include "quorrel_widgets/quorrelEditor/quorrel_editor_impl_render.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "quorrel_base/abort.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_renderer/scene_text/scene_text.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/icon_widget/icon_widget.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/quorrelEditor/html_request.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor_html_render.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {

namespace {

namespace qc = daxo::quorrel_controller;
namespace qr = daxo::quorrel_renderer;
namespace tf = daxo::scene_text::text_flag;
using namespace std::chrono_literals;

// Length of one blink phase, shown or hidden. Visibility and repaint deadline both divide by it,
// so they switch at the same moment.
constexpr auto kBlink = 530ms;

qc::Rgba rgba(const Rgbaf& c) { return {c.r, c.g, c.b, c.a}; }

qc::LayoutRect layout_rect(const EditorRect& r) { return qc::LayoutRect{{r.cx, r.cy}, {r.w, r.h}}; }

qc::ViewportMetrics metrics_of(const DisplayTriple& d) { return {d.surface_width, d.surface_height, d.scale}; }

qr::BoxStyle box_style(const FrameStyle& f) {
  qr::BoxStyle s;
  qc::BorderSide side;
  side.style = qc::BorderStyle::Solid;
  side.colour = rgba(f.colour);
  side.line_width = f.width;
  s.top = s.right = s.bottom = s.left = side;
  s.radii = {f.radius, f.radius, f.radius, f.radius};
  return s;
}

// Red goes into the lowest byte and alpha into the highest, with no colour space conversion.
// Components are clamped first: (1, 0.5, 0, 1) gives 0xFF0080FF.
std::uint32_t pack(float r, float g, float b, float a) {
  auto byte = [](float v) {
    return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
  };
  return byte(r) | (byte(g) << 8) | (byte(b) << 16) | (byte(a) << 24);
}

// A child layer over `frame` holding `list`, whose positions are still
// absolute: they are moved to be relative to the frame's centre.
void push_layer(qc::PaintList& out, qc::PaintList list, const EditorRect& frame, const DisplayTriple& d,
                std::optional<std::uint64_t> key, bool clip, bool isolated) {
  // Shapes are in physical pixels from the surface centre (y down).
  const float dx_px = frame.cx * 0.5f * d.surface_width, dy_px = -frame.cy * 0.5f * d.surface_height;
  for (auto& t : list.texts) {
    t.box[0] -= frame.cx;
    t.box[1] -= frame.cy;
  }
  for (auto& r : list.rects) {
    r.rect[0] -= frame.cx;
    r.rect[1] -= frame.cy;
    // NaN in the first component marks a rectangle without shape data. Other shapes are in pixels,
    // so they need the pixel offset: a frame centre at x 0.5 on a 1000 pixel surface shifts them
    // by 250.
    if (!std::isnan(r.shape[0])) {
      r.shape[0] -= dx_px, r.shape[2] -= dx_px;
      r.shape[1] -= dy_px, r.shape[3] -= dy_px;
    }
  }
  for (auto& v : list.vertices) {
    v.position[0] -= frame.cx;
    v.position[1] -= frame.cy;
  }
  qc::PaintChild child;
  child.key = key;
  child.list = std::make_unique<qc::PaintList>(std::move(list));
  child.placement = {frame.cx, frame.cy, frame.w, frame.h};
  child.clip = clip ? 1 : 0;
  child.isolated = isolated ? 1 : 0;
  out.children.push_back(std::move(child));
}

// Takes the centre of the rectangle, unlike plain_item, which takes the left and top edges.
void push_highlight(qc::PaintList& list, float cx, float cy, float w, float h, const qc::Rgba& colour, bool caret) {
  qc::PaintRect r = qc::plain_fill(cx, cy, w, h, colour);
  r.route = caret ? 4 : 3;
  qc::paint_push_rect(r, list);
}

qc::PaintText plain_item(const QuorrelEditor& e, std::string text, float left, float top, float w, float h, float fs,
                         float lh, std::uint32_t colour, std::uint8_t wrap, std::uint8_t valign) {
  qc::PaintText t;
  t.text = std::move(text);
  t.box = {left, top, std::max(w, 0.0f), std::max(h, 0.0f)};
  t.font_size = fs;
  // A line height below the font size is raised to it.
  t.line_height = std::max(lh, fs);
  t.colour = colour;
  t.flags[tf::kOptionA] = e.monospace ? 1 : 0;
  t.flags[tf::kShortRetention] = 1;
  t.flags[tf::kVerticalAlign] = valign;
  t.flags[tf::kWrap] = wrap;
  return t;
}

// One visible document line, in the form both wrap modes are converted to. The caret and selection
// rectangles are in pixels from the row's top left corner.
struct PlainRow {
  std::uint64_t line;
  float cx, cy, w, h;        // normalised
  float top, pixel_height;   // document pixels
  std::optional<CaretBox> caret;
  std::vector<LineRect> selection;
};

void paint_gutter_labels(QuorrelEditor& e, qc::PaintList& out, const EditorRect& gutter, const DisplayTriple& d,
                         const std::vector<PlainRow>& rows, float fs, float lh, bool soft) {
  if (!e.line_numbers || rows.empty()) return;
  const Rgbaf& a = e.theme.accent;
  const std::uint32_t hover = pack(a.r, a.g, a.b, 1.0f);
  const std::uint32_t normal = e.theme.text_muted;
  // Both columns depend on the digit count of the whole document, so they are computed once for
  // all rows.
  auto [size_col, num_col] = gutter_label_columns(e, gutter, d.surface_width, d.scale);
  const float sh = std::max(d.surface_height, 1.0f);
  const float small = quarter_pixel(std::max(0.65f * e.font_size * d.scale, 1.0f));
  qc::PaintList labels;
  for (const PlainRow& row : rows) {
    const std::uint32_t colour = e.hovered_gutter_line == row.line ? hover : normal;
    const float top = row.cy + row.h / 2;
    float height = row.h;
    // A wrapped line can be many text rows high. Limiting the box to one row height keeps the
    // label beside the line's first row.
    if (soft) height = std::min(2.0f * lh / sh, row.h);
    const std::string size = line_size_label(e, row.line);
    if (!size.empty()) {
      labels.texts.push_back(plain_item(e, size, size_col.left(), top, size_col.w, height, small,
                                        std::max(lh, small), colour, 0, 2));
    }
    labels.texts.push_back(plain_item(e, line_number_label(e, row.line), num_col.left(), top, num_col.w, height, fs,
                                      lh, colour, 0, 2));
  }
  if (!labels.texts.empty()) push_layer(out, std::move(labels), gutter, d, 1, true, true);
}

// Selection, text and caret layers of a plain view.
void paint_plain_layers(QuorrelEditor& e, qc::PaintList& out, const EditorRect& area, const DisplayTriple& d,
                        const std::vector<PlainRow>& rows, qc::PaintList text) {
  const float sw = std::max(d.surface_width, 1.0f), sh = std::max(d.surface_height, 1.0f);
  const bool active = e.focused && e.window_focused;
  qc::PaintList selection;
  for (const PlainRow& row : rows) {
    const float left = row.cx - row.w / 2, top = row.cy + row.h / 2;
    for (const LineRect& r : row.selection) {
      // Multiplying pixels by 2 / sw or 2 / sh gives normalised lengths. Half the size is then
      // added to x and taken from y, because the highlight is placed by its centre and y points
      // up.
      const float w = 2 * std::max(r.width, 0.0f) / sw, h = 2 * r.height / sh;
      push_highlight(selection, left + 2 * r.x / sw + w / 2, top - 2 * r.y / sh - h / 2, w, h,
                     rgba(active ? e.selection_colour : e.inactive_selection_colour), false);
    }
  }
  if (!selection.rects.empty()) push_layer(out, std::move(selection), area, d, 1, true, true);
  if (!text.texts.empty()) push_layer(out, std::move(text), area, d, 1, true, true);
  if (editor_caret_visible(e)) {
    for (const PlainRow& row : rows) {
      if (!row.caret) continue;
      const float left = row.cx - row.w / 2, top = row.cy + row.h / 2;
      // The caret is two logical pixels wide; the other factor of 2 is the normalisation. At scale
      // 1.5 on a 1000 pixel surface that is 3 pixels, or 0.006.
      const float w = 2 * 2 * d.scale / sw, h = 2 * row.caret->height / sh;
      qc::PaintList caret;
      push_highlight(caret, left + 2 * row.caret->x / sw + w / 2, top - 2 * row.caret->y / sh - h / 2, w, h,
                     rgba(active ? e.caret_colour : e.inactive_caret_colour), true);
      push_layer(out, std::move(caret), area, d, 1, true, true);
      // There is one caret, so the first row that holds it ends the search.
      break;
    }
  }
}

void read_progress_paint(QuorrelEditor& e, qc::PaintList& out, const EditorRect& r, const DisplayTriple& d,
                         bool end_in_view) {
  if (!e.read_progress || !e.read_progress->started_at) return;
  const float s = d.scale;
  const auto now = e.now();
  // Completion is recorded once, when the end of the text is in view. A viewport of 20 logical
  // pixels or less does not count as reading.
  if (end_in_view && !e.read_progress->completed_at && 20 * s < e.viewport_height) {
    e.read_progress->completed_at = now;
    editor_report_read_progress(e, true);
    // The report is given the whole editor, so the progress is tested again before a reference to
    // it is taken.
    if (!e.read_progress) return;
  }
  const ReadProgress& rp = *e.read_progress;
  auto secs = [&](EditorInstant since) {
    return std::chrono::duration<double>(editor_elapsed(now, since)).count();
  };
  // One full turn takes 1.2 seconds. It drives both the pulse of the ring and the bobbing of the
  // icon, which therefore stay in step.
  const double theta = secs(*rp.started_at) * 2 * std::numbers::pi / 1.2;
  float k = 1;
  Rgbaf c;
  if (!rp.completed_at) {
    c = e.theme.outline_strong;
    // The absolute sine makes the opacity pulse twice per turn, between 0.78 and 1 of the theme
    // colour's alpha.
    c.a *= static_cast<float>(std::fabs(std::sin(theta)) * 0.22 + 0.78);
  } else {
    // Completion plays for 0.45 seconds. The size factor starts at 0.8, passes 1.02 halfway and
    // settles at 1, while the opacity factor rises from 0.4 to 1. editor_repaint_deadline has to
    // keep frames coming for the same time.
    const double p = std::min(secs(*rp.completed_at) / 0.45, 1.0);
    k = static_cast<float>(0.2 * p + 0.8 + 0.12 * std::sin(std::numbers::pi * p));
    c = e.theme.green;
    c.a *= static_cast<float>(0.6 * p + 0.4);
  }
  const float sw = std::max(d.surface_width, 1.0f), sh = std::max(d.surface_height, 1.0f);
  const float cx = r.right() - 2 * 26 * s / sw;
  // The badge sits 26 logical pixels inside the top edge while reading and the same distance
  // inside the bottom edge once done.
  const float cy = rp.completed_at ? r.bottom() + 2 * 26 * s / sh : r.top() - 2 * 26 * s / sh;
  // The radius is half of the 34 * k side, which makes the box a circle. Style lengths are in
  // logical pixels, so the scale is left out here but applied to the box size below.
  qr::BoxStyle style = box_style(FrameStyle{2, c, 17 * k});
  qr::paint_box(out, qc::LayoutRect{{cx, cy}, {2 * 34 * k * s / sw, 2 * 34 * k * s / sh}}, metrics_of(d),
                       rgba(e.theme.surface), style);
  // The icon, tinted like the ring, in a clipped layer of its own (bobbing
  // while reading).
  const std::string& name = rp.completed_at ? rp.done_icon : rp.reading_icon;
  const auto* icon = daxo::quorrel_widgets::icons::icon_catalog_lookup(name);
  // An unknown icon name leaves the ring without an icon.
  if (!icon) return;
  const std::uint32_t tint = pack(c.r, c.g, c.b, c.a);
  daxo::quorrel_widgets::quorrel_icon::QuorrelIcon painter(
      icon, {static_cast<std::uint8_t>(tint & 0xFF), static_cast<std::uint8_t>((tint >> 8) & 0xFF),
             static_cast<std::uint8_t>((tint >> 16) & 0xFF), static_cast<std::uint8_t>(tint >> 24)});
  const float iw = 2 * 24 * k * s / sw, ih = 2 * 24 * k * s / sh;
  qc::PaintList list = daxo::quorrel_widgets::quorrel_icon::icon_widget_paint(
      painter, qc::LayoutRect{{0, 0}, {iw, ih}}, metrics_of(d));
  const double bob = rp.completed_at ? 0.0 : 2.5 * std::sin(theta);
  qc::PaintChild child;
  child.list = std::make_unique<qc::PaintList>(std::move(list));
  child.placement = {cx, cy - 2 * static_cast<float>(bob) * s / sh, iw, ih};
  child.clip = 1;
  out.children.push_back(std::move(child));
}

qc::PaintList paint_html(QuorrelEditor& e, const EditorRect& widget, const DisplayTriple& d) {
  qc::PaintList out;
  const ContentGeometry g = editor_content_geometry(e, widget, d);
  const EditorRect& T = g.text;
  // This has to come before the visibility and selection queries, which both work on the layout it
  // returns.
  auto layout = html_layout_ensure(e, T, d);
  const bool active = e.focused && e.window_focused;
  const FrameStyle& frame = e.show_focus_frame && active ? e.focused_frame_style : e.frame_style;
  qr::paint_box(out, layout_rect(widget), metrics_of(d), srgb_to_linear(pack_rgba(e.html->page_background)),
                       box_style(frame));
  const float sw = std::max(d.surface_width, 1.0f), sh = std::max(d.surface_height, 1.0f);
  // Turns a rectangle in document pixels into a normalised one, with scrolling applied. With a
  // surface height of 800 and a scroll of 100, y 300 lands 0.5 below the top of the text area.
  auto place = [&](float x, float y, float w, float h) {
    const float left = T.left() + 2 * x / sw, top = T.top() - 2 * (y - e.scroll_y) / sh;
    return EditorRect{left + w / sw, top - h / sh, 2 * w / sw, 2 * h / sh};
  };
  qc::PaintList content;
  const float view_top = e.scroll_y, view_bottom = e.scroll_y + e.viewport_height;
  for (const HtmlLayoutBox& b : layout->boxes) {
    if (b.y > view_bottom || b.y + b.height < view_top) continue;
    // A box with neither fill nor border has nothing to draw. The negated comparison also treats a
    // NaN width as no border.
    if (!b.style.background && !(b.style.border_width > 0)) continue;
    const float s = layout->scale;
    // Style lengths times the layout scale are pixels; dividing by the display scale brings them
    // back to the logical pixels box_style expects. The lower bound prevents a division by zero.
    FrameStyle border{b.style.border_width * s / std::max(d.scale, 0.001f), {}, b.style.border_radius * s / std::max(d.scale, 0.001f)};
    const auto bc = srgb_to_linear(pack_rgba(b.style.border_color));
    border.colour = Rgbaf{bc[0], bc[1], bc[2], bc[3]};
    qr::BoxStyle style = box_style(border);
    // Clears the side styles so that a box with only a background gets no border at all.
    if (!(b.style.border_width > 0)) style.top.style = style.right.style = style.bottom.style = style.left.style = std::nullopt;
    const qc::Rgba fill = b.style.background ? srgb_to_linear(pack_rgba(*b.style.background)) : qc::Rgba{0, 0, 0, 0};
    qr::paint_box(content, layout_rect(place(b.x, b.y, b.width, b.height)), metrics_of(d), fill, style);
  }
  const auto range = html_visible_paragraphs(*layout, view_top, view_bottom);
  for (const EditorRect& rr : html_selection_rects(e, *layout, range, T, d)) {
    // Highlights go into the same list as the box fills and the paragraph text, so they share one
    // layer and one clip.
    push_highlight(content, rr.cx, rr.cy, rr.w, rr.h, rgba(active ? e.selection_colour : e.inactive_selection_colour),
                   false);
  }
  for (std::size_t i = range.first; i < range.end; ++i) {
    const HtmlLayoutParagraph& lp = layout->paragraphs[i];
    // Needed for an unordered layout, where the range covers every paragraph and not just the
    // visible ones.
    if (lp.y > view_bottom || lp.y + lp.height < view_top) continue;
    const auto& p = *lp.paragraph;
    // The same request arguments as in html_selection_rects. If they differed, the highlights
    // would no longer line up with the painted text.
    HtmlParagraphRequest req = html_paragraph_text_request(p, lp.width, 1, lp.scale, lp.soft_wrap);
    const EditorRect box = place(lp.x, lp.y, lp.width, lp.height);
    qc::PaintText t;
    t.text = p.text;
    t.style_runs = req.runs;
    t.box = {box.left(), box.top(), box.w, box.h};
    const float fs = quarter_pixel(std::max(p.style.font_size * d.scale, 1.0f));
    t.font_size = fs;
    t.line_height = std::max(quarter_pixel(std::max(resolved_line_height(p.style) * d.scale, 1.0f)), fs);
    t.colour = pack_rgba(p.style.color);
    t.flags[tf::kLinearColours] = 1;
    t.flags[tf::kOptionA] = p.style.monospace ? 1 : 0;
    t.flags[tf::kOptionB] = static_cast<std::uint8_t>(p.style.font_style);
    t.flags[tf::kWrap] = req.request.wrap_mode;
    t.flags[tf::kOptionC] = p.style.font_weight;
    t.flags[tf::kMeasureWidth] = static_cast<std::uint8_t>(p.style.text_align);
    t.full_path = 1;
    content.texts.push_back(std::move(t));
  }
  // A single layer clipped to the text area cuts off paragraphs that are partly scrolled out.
  push_layer(out, std::move(content), T, d, std::nullopt, true, false);
  // The end counts as seen within one pixel of the lowest scroll position. If the document fits
  // the viewport the limit is 0, so it is seen without scrolling.
  read_progress_paint(e, out, widget, d, e.scroll_y >= std::max(e.max_scroll_y - 1, 0.0f));
  return out;
}

}  // namespace

// Expects red in the lowest byte, as pack writes it. The curve applies to the colour channels only
// and alpha stays linear: a channel of 128 becomes about 0.216, but an alpha of 128 about 0.502.
qc::Rgba srgb_to_linear(std::uint32_t c) {
  auto ch = [](std::uint32_t v) {
    const float x = std::min(static_cast<float>(v) / 255.0f, 1.0f);
    return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
  };
  return {ch(c & 0xFF), ch((c >> 8) & 0xFF), ch((c >> 16) & 0xFF), static_cast<float>(c >> 24) / 255.0f};
}

// A selection hides the caret, and an editor without focus shows it steadily. Otherwise it blinks
// from caret_epoch: shown for 0 to 529 ms, hidden for 530 to 1059 ms, and so on. Resetting the
// epoch therefore makes it visible at once.
bool editor_caret_visible(const QuorrelEditor& e) {
  if (e.anchor && *e.anchor != e.caret) return false;
  if (!(e.focused && e.window_focused)) return true;
  const auto now = e.now();
  const auto t = std::chrono::duration_cast<std::chrono::milliseconds>(editor_elapsed(now, e.caret_epoch));
  return (t / kBlink) % 2 == 0;
}

// Measures the line's content in bytes. Below 10 KB one decimal is kept, so 1536 bytes give
// "1.5KB" and 20480 give "20KB". Empty lines and lines past the end give an empty string, for
// which the gutter adds no label.
std::string line_size_label(const QuorrelEditor& e, std::uint64_t line) {
  if (line >= e.document.len_lines()) return {};
  const auto range = e.document.line_content_range(line);
  const std::uint64_t n = range.end - range.start;
  if (n == 0) return {};
  const double k = static_cast<double>(n) / 1024.0;
  char buf[32];
  if (k < 10) std::snprintf(buf, sizeof buf, "%.1fKB", k);
  else std::snprintf(buf, sizeof buf, "%.0fKB", std::round(k));
  return buf;
}

std::string line_number_label(const QuorrelEditor& e, std::uint64_t line) {
  const std::string digits = std::to_string(line + 1);
  const std::size_t width = std::to_string(e.document.len_lines()).size();
  // Pads with spaces to the width of the largest line number: in a document of 120 lines, index 6
  // gives "  7". The comparison prevents underflow for an index beyond the document.
  return std::string(width > digits.size() ? width - digits.size() : 0, ' ') + digits;
}

// Returns the size column and the number column, laid out from the right edge of the gutter in
// whole pixels. With scale 1, a gutter from 0 to 60 and digits 24 wide, numbers take 30 to 54 and
// sizes 4 to 24.
std::pair<EditorRect, EditorRect> gutter_label_columns(QuorrelEditor& e, const EditorRect& g, float sw_in, float s) {
  const float sw = std::max(sw_in, 1.0f);
  const float fs = quarter_pixel(std::max(e.font_size * s, 1.0f));
  const float lh = std::max(quarter_pixel(std::max(e.line_height * s, 1.0f)), fs);
  TextMeasureRequest r;
  // Measures as many nines as the line count has digits, so the column width changes only when the
  // count gains or loses a digit.
  const std::string digits(std::to_string(e.document.len_lines()).size(), '9');
  r.text = digits;
  r.width_limit = 2048;
  r.height_limit = lh;
  r.font_size = fs;
  r.line_height = lh;
  r.face_a = e.monospace ? 1 : 0;
  const float w = std::ceil(e.text_service->width(r));
  const float gl = std::round((g.left() + 1) * 0.5f * sw), gr = std::round((g.right() + 1) * 0.5f * sw);
  const float p4 = std::round(4 * s), p6 = std::round(6 * s);
  const float num_right = std::round(gr - p6), num_left = std::round(num_right - w);
  // In a narrow gutter the size column shrinks to zero width instead of turning negative.
  const float size_left = std::round(gl + p4), size_right = std::max(num_left - p6, size_left);
  auto nx = [&](float x) { return x / sw * 2 - 1; };
  auto col = [&](float l, float rr) { return EditorRect{(nx(l) + nx(rr)) / 2, g.cy, nx(rr) - nx(l), g.h}; };
  return {col(size_left, size_right), col(num_left, num_right)};
}

qc::PaintList editor_paint(QuorrelEditor& e, const EditorRect& widget, const DisplayTriple& d_in) {
  DisplayTriple d = d_in;
  // Stored before the branch, so both views work with a scale above zero.
  e.scale = std::max(d.scale, 0.001f);
  if (e.html) return paint_html(e, widget, d);
  qc::PaintList out;
  const bool active = e.focused && e.window_focused;
  const FrameStyle& frame = e.show_focus_frame && active ? e.focused_frame_style : e.frame_style;
  qr::paint_box(out, layout_rect(widget), metrics_of(d), rgba(e.background), box_style(frame));
  const ContentGeometry g = editor_content_geometry(e, widget, d);
  if (e.line_numbers) {
    // The gutter band: rounded on its left, where it meets the frame.
    qr::SurfaceStyle gs;
    gs.fill_tag = 1;
    gs.fill = rgba(e.gutter_colour);
    gs.border.radii = {12, 0, 0, 12};
    daxo::quorrel_widgets::paint_surface_fill(out, layout_rect(g.gutter), metrics_of(d), gs);
  }
  const float sh = std::max(d.surface_height, 1.0f);
  std::vector<PlainRow> rows;
  qc::PaintList text;
  bool end_in_view = false;
  if (e.soft_wrap) {
    SoftWrapLayout l = soft_wrap_visible_lines(e, g.text, d, true);
    for (const auto& v : l.lines) {
      rows.push_back({v.line, v.centre_x, v.centre_y, v.width, v.height, v.top, v.pixel_height, v.caret, v.selection_rects});
    }
    paint_gutter_labels(e, out, g.gutter, d, rows, l.fs, l.lh, true);
    // Runs before the cell is borrowed, since it is handed the editor that owns the cache. The
    // check below relies on the cache being filled by then.
    refresh_soft_wrap_cache(e, l.w, l.fs, l.lh);
    {
      // The mutable borrow lasts until the end of this block and is released before the later
      // painters receive the editor.
      auto cell = e.soft_wrap_cache.borrow_mut();
      if (!*cell) daxo::abort_with("soft-wrap document cache must exist");
      SoftWrapDocumentCache& c = **cell;
      soft_wrap_measure_around_view(e, c, l.w, l.fs, l.lh);
      for (const PlainRow& row : rows) {
        if (row.line >= c.lines.size()) continue;
        LineText t = line_text_and_runs(e, c, row.line);
        qc::PaintText item = plain_item(e, t.text, row.cx - row.w / 2, row.cy + row.h / 2, row.w, row.h, l.fs, l.lh,
                                        e.text_colour, e.word_wrap ? 3 : 1, 0);
        item.style_runs = t.style_runs;
        // Limits a long wrapped line to the part near the view, in pixels from the row's top, with
        // four line heights to spare on either side. For a row at 1000, scroll 1500, viewport 600
        // and line height 20, that is 420 to 1180.
        item.vertical_clip = std::array<float, 2>{l.scroll_y - row.top - 4 * l.lh,
                                                  l.scroll_y - row.top + e.viewport_height + 4 * l.lh};
        text.texts.push_back(std::move(item));
      }
      e.painted_scroll_y = l.scroll_y;
      if (rows.empty()) {
        e.shift_range = {l.scroll_y, l.scroll_y};
      } else {
        const bool last = rows.back().line + 1 >= e.document.len_lines();
        // The lowest scroll position at which the painted rows still fill the viewport. Once the
        // last line is painted, that is the document's own limit.
        const float H = last ? e.max_scroll_y : rows.back().top + rows.back().pixel_height - e.viewport_height;
        // The range is also held within four line heights of the current scroll, because the text
        // beyond the vertical clip was not asked for.
        e.shift_range = {std::max(rows.front().top, l.scroll_y - 4 * l.lh), std::min(H, l.scroll_y + 4 * l.lh)};
        end_in_view = last && rows.back().top + rows.back().pixel_height <= l.scroll_y + e.viewport_height + 1;
      }
      // Ties the range to the state of the cache it was computed from.
      e.shift_range_generation = c.generation;
    }
  } else {
    auto visible = no_wrap_visible_lines(e, g.text, d, true);
    const float rh = e.last_lh;
    for (const auto& v : visible) {
      rows.push_back({v.line, v.centre_x, v.centre_y, v.width, v.height, v.top, v.row_height, v.caret, v.selection_rects});
    }
    paint_gutter_labels(e, out, g.gutter, d, rows, e.last_fs, rh, false);
    // Read-only monospace text: each row shows only the visible columns
    // (plus 8) taken straight from the document, so lines of any length
    // cost the same.
    const float sw = std::max(d.surface_width, 1.0f);
    // Zero selects the cached whole-line path below.
    float advance = 0;
    if (e.read_only && e.monospace && !visible.empty()) {
      TextMeasureRequest r;
      r.text = "0000000000";
      r.width_limit = 32768;
      r.height_limit = std::max({rh, e.last_fs, 1.0f});
      r.line_height = r.height_limit;
      r.font_size = std::max(e.last_fs, 1.0f);
      r.face_a = 1;
      // Ten digits are measured and averaged. If the result is unusable, 0.62 of the font size
      // stands in, so the column arithmetic never divides by zero.
      advance = e.text_service->width(r) / 10.0f;
      if (!(std::isnormal(advance) && advance > 0 && std::isfinite(advance))) advance = 0.62f * std::max(e.last_fs, 1.0f);
      if (!(advance > 0) || !std::isfinite(advance)) advance = 0;
    }
    if (advance > 0) {
      // With an advance of 8, a scroll of 805 and a viewport of 400, the slice starts at column
      // 100 and takes 50 columns plus the 8 extra.
      const auto first_col = static_cast<std::uint64_t>(std::max(std::floor(e.scroll_x / advance), 0.0f));
      const auto cols = static_cast<std::uint64_t>(std::max(std::ceil(std::max(e.viewport_width, 1.0f) / advance), 1.0f));
      for (const auto& v : visible) {
        const auto range = e.document.line_content_range(v.line);
        const std::uint64_t chars_in_line = e.document.byte_to_char_index(range.end) - e.document.byte_to_char_index(range.start);
        // The line ends left of the view, or is empty.
        if (first_col >= chars_in_line) continue;
        // Columns count characters while the document is sliced by bytes. Converting through
        // character indices keeps the cut from falling inside a multi-byte character.
        const std::uint64_t from_char = e.document.byte_to_char_index(range.start) + first_col;
        const std::uint64_t to_char = std::min(from_char + cols + 8, e.document.byte_to_char_index(range.end));
        std::string slice = e.document.slice(e.document.char_to_byte(from_char), e.document.char_to_byte(to_char));
        if (slice.empty()) continue;
        std::string shown;
        shown.reserve(slice.size());
        for (std::size_t i = 0; i < slice.size(); ++i) {
          const auto b = static_cast<unsigned char>(slice[i]);
          // Control characters other than tab become spaces, one for each character, so the
          // following columns keep their places.
          if ((b < 0x20 && b != '\t') || b == 0x7F) {
            shown.push_back(' ');
          } else if (b == 0xC2 && i + 1 < slice.size() && static_cast<unsigned char>(slice[i + 1]) <= 0x9F) {
            shown.push_back(' ');
            ++i;
          } else {
            shown.push_back(slice[i]);
          }
        }
        const float row_left = v.centre_x - v.width / 2;
        // Computed from the cleaned text that is painted, and before that text is moved into the
        // item on the next line.
        auto runs = provider_style_runs(e.style_span_provider.get(), shown, e.monospace);
        // The slice starts where the columns dropped on its left would have ended. The box is 32
        // columns wider than the viewport, which leaves room for the 8 extra ones.
        text.texts.push_back(plain_item(e, std::move(shown), row_left + 2 * static_cast<float>(first_col) * advance / sw,
                                        v.centre_y + v.height / 2, 2 * std::max(e.viewport_width + 32 * advance, 1.0f) / sw,
                                        v.height, e.last_fs, rh, e.text_colour, 0, 0));
        text.texts.back().style_runs = std::move(runs);
      }
    } else {
      auto cell = e.no_wrap_cache.borrow_mut();
      if (!*cell) daxo::abort_with("no-wrap document cache must exist");
      for (const auto& v : visible) {
        if (v.line >= (*cell)->lines.size()) continue;
        const std::string& t = no_wrap_line_layout(e, **cell, v.line);
        if (t.empty()) continue;
        // Here the whole line is painted, so the horizontal scroll moves its left edge instead of
        // selecting columns.
        const float left = g.text.left() - 2 * e.scroll_x / sw;
        text.texts.push_back(plain_item(e, t, left, v.centre_y + v.height / 2, 2 * std::max(v.row_width, 1.0f) / sw,
                                        v.height, e.last_fs, rh, e.text_colour, 0, 0));
      }
    }
    e.painted_scroll_y = e.scroll_y;
    if (rows.empty()) {
      e.shift_range = {e.scroll_y, e.scroll_y};
    } else {
      const bool last = rows.back().line + 1 >= e.document.len_lines();
      // Rows are equally high, so positions follow from line numbers. Rows 10 to 39 at height 20
      // in a viewport of 560 cover scroll positions 200 to 240.
      const float H = last ? e.max_scroll_y : static_cast<float>(rows.back().line + 1) * rh - e.viewport_height;
      e.shift_range = {static_cast<float>(rows.front().line) * rh, H};
    }
    end_in_view = e.scroll_y >= std::max(e.max_scroll_y - 1, 0.0f);
  }
  (void)sh;
  paint_plain_layers(e, out, g.text, d, rows, std::move(text));
  read_progress_paint(e, out, widget, d, end_in_view);
  return out;
}

// Returns the earliest moment at which the picture changes by itself, or nothing if it is static.
std::optional<EditorInstant> editor_repaint_deadline(QuorrelEditor& e) {
  const auto now = e.now();
  std::optional<EditorInstant> best;
  auto offer = [&](EditorInstant t) {
    if (!best || t < *best) best = t;
  };
  // Matches the conditions under which editor_caret_visible blinks; an HTML view paints no caret.
  if (!e.html && e.focused && e.window_focused && !(e.anchor && *e.anchor != e.caret)) {
    const auto t = std::chrono::duration_cast<std::chrono::milliseconds>(editor_elapsed(now, e.caret_epoch));
    // Rounds up to the next phase change, counted from the epoch: 1200 ms after it, the next
    // change is at 1590 ms, the third multiple of 530.
    offer(editor_after(e.caret_epoch, t - t % kBlink + kBlink));
  }
  if (e.read_progress && e.read_progress->started_at) {
    const auto& done = e.read_progress->completed_at;
    // While reading goes on, or within 450 ms after completion, a frame is requested every 33 ms.
    // After that the badge is still and asks for nothing.
    if (!done || *done > now || editor_elapsed(now, *done) < 450ms) offer(editor_after(now, 33ms));
  }
  if (!e.html) {
    // Only moments still ahead are offered. A resize pause or a remeasure deadline that has passed
    // would otherwise ask for a repaint at once, again and again.
    if (e.soft.last_resize && editor_after(*e.soft.last_resize, 120ms) > now) {
      offer(editor_after(*e.soft.last_resize, 120ms));
    }
    if (e.soft.remeasure_deadline && *e.soft.remeasure_deadline > now) offer(*e.soft.remeasure_deadline);
  }
  return best;
}

}  // namespace daxo::quorrel_widgets::quorrel_editor
