// Layout questions for points and offsets, web addresses in plain text, link
// opening, and the pointer, selection-menu and focus handlers.
#include <algorithm>
#include <cmath>

#include "quorrel_desktop_open/desktop_open.hpp"
#include "quorrel_widgets/quorrelEditor/editorhtml/unicode.hpp"
#include "quorrel_widgets/quorrelEditor/no_wrap.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor_html_render.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor_interaction.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor_language.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {

namespace {

// Distances and scroll moves no larger than this count as none in auto_scroll, so rounding noise
// at the edge of the text area does not start a scroll.
constexpr float kEpsilon = 1.1920929e-7f;
// A press that moves less than this (physical pixels) is a click.
constexpr float kDragThreshold = 3.0f;

// Both sizes are held at 1 or more because from_pixels divides by them; a surface of width 0 would
// otherwise give infinite or undefined coordinates.
float sw_of(const DisplayTriple& d) { return std::max(d.surface_width, 1.0f); }
float sh_of(const DisplayTriple& d) { return std::max(d.surface_height, 1.0f); }

// Normalised y grows upwards, so bottom is the smaller value. All four edges belong to the
// rectangle.
bool inside(const EditorRect& r, float px, float py) {
  return px >= r.left() && px <= r.right() && py >= r.bottom() && py <= r.top();
}

// std::clamp needs its lower bound to be no greater than its upper one. The extra max and min keep
// that true for a rectangle with a negative size, where the point then lands on the left or top
// edge.
std::pair<float, float> clamp_into(const EditorRect& r, float px, float py) {
  return {std::clamp(px, r.left(), std::max(r.left(), r.right())),
          std::clamp(py, std::min(r.bottom(), r.top()), r.top())};
}

// The larger axis distance in physical pixels between two local points,
// with a thousandth of a pixel added so that a move of exactly 3 pixels,
// which arrives in normalised units, is not rounded below the threshold.
float travel_px(const std::array<float, 2>& a, float px, float py, const DisplayTriple& d) {
  // A normalised axis spans 2 units across the surface, so half the surface size turns a
  // difference into pixels. On a surface 1000 wide, a move of 0.006 is 3 pixels and returns about
  // 3.001, which reaches kDragThreshold.
  return std::max(std::fabs(px - a[0]) * 0.5f * d.surface_width, std::fabs(py - a[1]) * 0.5f * d.surface_height) +
         1e-3f;
}

// The blink phase counts from caret_epoch, so callers use this after a change to the caret or the
// focus.
void restart_blink(QuorrelEditor& e) { e.caret_epoch = e.now(); }

// A normalised rectangle from a text-space one whose origin is (left, top)
// in normalised coordinates.
EditorRect from_pixels(float left, float top, float x, float y, float w, float h, const DisplayTriple& d) {
  // Text space has y growing downwards, hence the subtraction for the top edge. With a surface
  // 1000 wide, x = 100 moves the left edge by 0.2.
  const float l = left + 2 * x / sw_of(d), t = top - 2 * y / sh_of(d);
  const float wn = 2 * w / sw_of(d), hn = 2 * h / sh_of(d);
  // EditorRect is built from its centre and full size, so half the size is added to the left edge
  // and taken from the top. A width of 50 pixels on a surface 1000 wide becomes 0.1, and the
  // centre lies 0.05 right of the left edge.
  return EditorRect{l + wn / 2, t - hn / 2, wn, hn};
}

// The point clamped into the editor's text area.
std::pair<float, float> clamp_to_text(QuorrelEditor& e, float px, float py, const EditorRect& widget,
                                      const DisplayTriple& d) {
  return clamp_into(editor_content_geometry(e, widget, d).text, px, py);
}

// Sets the hovered gutter row from the point; true when it changed.
bool update_gutter_hover(QuorrelEditor& e, float px, float py, const EditorRect& widget, const DisplayTriple& d) {
  const auto gutter = gutter_line_at_point(e, px, py, widget, d);
  if (gutter == e.hovered_gutter_line) return false;
  e.hovered_gutter_line = gutter;
  return true;
}

float caret_width_px(const DisplayTriple& d) { return 2 * d.scale; }

// Sets the selection to [start, end) (anchor at the start, caret at the
// end; an empty range leaves a caret). True when it changed.
bool apply_range(QuorrelEditor& e, std::uint64_t start, std::uint64_t end) {
  const auto before_anchor = e.anchor;
  const auto before_caret = e.caret;
  e.caret = end;
  // An empty range stores no anchor instead of one equal to the caret, because editor_drag and
  // auto_scroll take a set anchor to mean that a selection is under way.
  e.anchor = start != end ? std::optional<std::uint64_t>(start) : std::nullopt;
  return e.caret != before_caret || e.anchor != before_anchor;
}

// Places the caret at the point (clamped into the text area).
bool place_caret(QuorrelEditor& e, float px, float py, const EditorRect& widget, const DisplayTriple& d,
                 bool extend) {
  const auto [cx, cy] = clamp_to_text(e, px, py, widget, d);
  // The remembered column and x position belong to the old caret place, so they are dropped even
  // when the caret ends up where it was.
  e.preferred_column.reset();
  e.preferred_x.reset();
  const std::uint64_t at = std::min(editor_offset_at_point(e, cx, cy, widget, d), e.document.len_bytes());
  const bool changed = editor_move_caret(e, at, extend);
  if (changed) restart_blink(e);
  return changed;
}

bool is_word_char(char32_t c) {
  // ASCII is decided without the Unicode tables. Above it, U+00AA is the first alphabetic and
  // U+00B2 the first numeric character, so the two bounds skip lookups that could not succeed.
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return (c >= 0xAA && editorhtml::is_unicode_alphabetic(c)) || (c >= 0xB2 && editorhtml::is_unicode_numeric(c));
}

// The character starting at `offset`.
char32_t char_at(const Rope& doc, std::uint64_t offset) {
  // Four bytes hold the longest UTF-8 sequence. The slice may cut a following character in two,
  // which does no harm because only the first one is decoded. At the end of the document the slice
  // is empty and the result is 0, which is not a word character.
  const std::string s = doc.slice(offset, std::min(doc.len_bytes(), offset + 4));
  std::size_t len = 0;
  return s.empty() ? 0 : editorhtml::decode_utf8_at(s, 0, len);
}

// One visual-line step for the automatic scroll.
float line_step_px(const QuorrelEditor& e, float scale) {
  return std::max(quarter_pixel(e.font_size * scale), quarter_pixel(e.line_height * scale));
}

// Scrolls while drag-selecting with the point above or below the text area.
bool auto_scroll(QuorrelEditor& e, float py, const EditorRect& widget, const DisplayTriple& d) {
  // Without an anchor no drag selection is running, so nothing scrolls. editor_drag therefore sets
  // the anchor before it calls this.
  if (!e.anchor) return false;
  const EditorRect T = editor_text_area(e, widget, d);
  const float above = std::max(py - T.top(), 0.0f), below = std::max(T.bottom() - py, 0.0f);
  if (above <= kEpsilon && below <= kEpsilon) return false;
  const float step_line = line_step_px(e, d.scale);
  // Negative scrolls up and positive scrolls down. At most one of the two distances is above zero
  // for an area with its bottom below its top.
  const float dist = above > kEpsilon ? -above * 0.5f * d.surface_height : below * 0.5f * d.surface_height;
  float step = 1.35f * dist;
  // The speed grows with the distance but is at least one line. With a line step of 20, a pointer
  // 10 pixels above gives -13.5, which becomes -20, while 40 pixels below gives 54.
  step = dist < 0 ? std::min(step, -step_line) : std::max(step, step_line);
  if (e.html) {
    if (!e.scrollable) return false;
    const float before = e.scroll_y;
    e.scroll_y = std::clamp(e.scroll_y + step, 0.0f, std::max(e.max_scroll_y, 0.0f));
    e.reveal_caret = false;
    return e.scroll_y != before;
  }
  if (e.soft_wrap) {
    // Whole visual rows, away from zero.
    const float rows = step / std::max(step_line, 1.0f);
    // A step of 54 with a line step of 20 is 2.7 rows and becomes 3; -27 is -1.35 rows and becomes
    // -2.
    const auto n = static_cast<std::int64_t>(rows < 0 ? std::floor(rows) : std::ceil(rows));
    const float before = e.scroll_y;
    // The lines themselves are not needed here. scroll_y is saved before this call, so a change it
    // makes to the position is also reported as a scroll.
    soft_wrap_visible_lines(e, T, d, false);
    const float lh = std::max(e.last_lh, 1.0f);
    bool moved = false;
    {
      // The refresh comes before the mutable borrow of the same cache, so the two do not overlap.
      // The inner block ends the borrow before the flags below are set.
      refresh_soft_wrap_cache(e, e.viewport_width, e.last_fs, e.last_lh);
      auto cell = e.soft_wrap_cache.borrow_mut();
      if (!*cell) return false;
      moved = scroll_anchor_move_rows(e, **cell, n, lh);
    }
    if (moved || e.scroll_y != before) {
      e.follow_end = false;
      e.reveal_caret = false;
      return true;
    }
    return false;
  }
  // Without wrapping the position is a plain pixel offset, limited to 0 and max_scroll_y. A
  // pointer held outside the area at either limit changes nothing and returns false.
  const float before = e.scroll_y;
  const float next = std::clamp(before + step, 0.0f, std::max(e.max_scroll_y, 0.0f));
  if (std::fabs(next - before) <= kEpsilon) return false;
  e.scroll_y = next;
  e.follow_end = false;
  e.reveal_caret = false;
  return true;
}

}  // namespace

// ----- layout queries -----------------------------------------------------------------

EditorRect editor_text_area(QuorrelEditor& e, const EditorRect& widget, const DisplayTriple& d) {
  return editor_content_geometry(e, widget, d).text;
}

// Maps a normalised point to a byte offset no greater than the document length. The point becomes
// pixels from the text area's top left corner, then the scroll position is added and the current
// mode's layout is asked. Points outside the text still get an answer: the nearest line, the start
// or the end.
std::uint64_t editor_offset_at_point(QuorrelEditor& e, float px, float py, const EditorRect& widget,
                                     const DisplayTriple& d) {
  const EditorRect T = editor_text_area(e, widget, d);
  const std::uint64_t len = e.document.len_bytes();
  const float x = (px - T.left()) * 0.5f * d.surface_width;
  const float y_area = (T.top() - py) * 0.5f * d.surface_height;
  if (e.html) {
    // Ensuring the layout can move scroll_y, since a new wrap width keeps the reading position.
    // That is why y_area is computed without the scroll and scroll_y is added only after this
    // call. A document without paragraphs yields offset 0.
    auto layout = html_layout_ensure(e, T, d);
    return std::min(html_hit_test(*layout, x, y_area + e.scroll_y).value_or(0), len);
  }
  if (e.soft_wrap) {
    const SoftWrapLayout view = soft_wrap_visible_lines(e, T, d, false);
    // The line tops belong to this view, so its own scroll_y is used here and not the editor's.
    const float y = y_area + view.scroll_y;
    for (const SoftWrapVisibleLine& v : view.lines) {
      // Lines run from top to bottom, so the first one whose lower edge lies below the point is
      // the answer. A point above the first visible line also stops here, with yy clamped to 0.
      if (!(y < v.top + v.pixel_height)) continue;
      const float yy = std::clamp(y - v.top, 0.0f, v.pixel_height);
      if (auto hit = soft_wrap_offset_in_line(e, v.line, std::max(x, 0.0f), yy, v.pixel_height, view.w, view.fs,
                                              view.lh))
        return editor_snap_offset(e.document, std::min(*hit, len));
      // The line gave no offset for this point, so its start or its end stands in, depending on
      // whether the point is at or above its top.
      return std::min(yy <= 0 ? v.start : v.end, len);
    }
    // No visible line reaches down to the point: below the origin this means the end of the
    // document, otherwise its start.
    return y > 0 ? len : 0;
  }
  const auto rows = no_wrap_visible_lines(e, T, d, false);
  const float y = y_area + e.scroll_y;
  for (const NoWrapVisibleLine& row : rows) {
    if (!(y < row.top + row.row_height)) continue;
    // x is clamped before scroll_x is added, so a point left of the text area maps to the first
    // visible column and not to one scrolled out on the left.
    return std::min(no_wrap_offset_in_row(e, row, std::max(x, 0.0f) + e.scroll_x, y - row.top, d), len);
  }
  return y > 0 ? len : 0;
}

// Tells whether the point lies under the last line of the document. editor_press and
// editor_activate ask this before they place the caret, and leave reveal_caret off when it is
// true.
bool editor_point_below_end(QuorrelEditor& e, float px, float py, const EditorRect& widget, const DisplayTriple& d) {
  (void)px;
  const EditorRect T = editor_text_area(e, widget, d);
  const float y_area = (T.top() - py) * 0.5f * d.surface_height;
  const std::uint64_t last = e.document.len_lines() - 1;
  if (e.html) {
    auto layout = html_layout_ensure(e, T, d);
    if (layout->paragraphs.empty()) return true;
    const auto& lp = layout->paragraphs.back();
    return y_area + e.scroll_y > lp.y + lp.height;
  }
  if (e.soft_wrap) {
    const SoftWrapLayout view = soft_wrap_visible_lines(e, T, d, false);
    if (view.lines.empty()) return true;
    const auto& v = view.lines.back();
    // The last visible line need not be the last of the document. Only when it is can the space
    // under it be empty; otherwise more text follows and the answer is false.
    return v.line == last && y_area + view.scroll_y > v.top + v.pixel_height;
  }
  const auto rows = no_wrap_visible_lines(e, T, d, false);
  if (rows.empty()) return true;
  return rows.back().line == last && y_area + e.scroll_y > rows.back().top + rows.back().row_height;
}

// Returns the caret's rectangle in normalised coordinates. In the two plain text modes only
// visible lines are searched, so an offset on a line scrolled out of view gives no value. In HTML
// mode the whole layout is asked, and the result may lie outside the text area.
std::optional<EditorRect> editor_caret_rect_at_offset(QuorrelEditor& e, std::uint64_t offset,
                                                      const EditorRect& widget, const DisplayTriple& d) {
  const EditorRect T = editor_text_area(e, widget, d);
  offset = std::min(offset, e.document.len_bytes());
  if (e.html) {
    auto layout = html_layout_ensure(e, T, d);
    const auto c = html_caret_rect(*layout, offset);
    if (!c) return std::nullopt;
    return from_pixels(T.left(), T.top(), c->x, c->y - e.scroll_y, caret_width_px(d), c->height, d);
  }
  const std::uint64_t line = e.document.byte_to_line(offset);
  if (e.soft_wrap) {
    const SoftWrapLayout view = soft_wrap_visible_lines(e, T, d, false);
    for (const SoftWrapVisibleLine& v : view.lines) {
      if (v.line != line) continue;
      const auto c = soft_wrap_caret_in_line(e, line, offset, v.pixel_height, view.w, view.fs, view.lh);
      if (!c) return std::nullopt;
      // The caret position is relative to the line's own top left corner, which is half its size
      // left of and above its centre. from_pixels needs that corner as its origin.
      return from_pixels(v.centre_x - v.width / 2, v.centre_y + v.height / 2, c->x, c->y, caret_width_px(d),
                         c->height, d);
    }
    return std::nullopt;
  }
  for (const NoWrapVisibleLine& row : no_wrap_visible_lines(e, T, d, false)) {
    if (row.line != line) continue;
    const auto c = no_wrap_caret_in_row(e, row, offset, d);
    if (!c) return std::nullopt;
    return from_pixels(row.centre_x - row.width / 2, row.centre_y + row.height / 2, c->x, c->y, caret_width_px(d),
                       c->height, d);
  }
  return std::nullopt;
}

// Collects one rectangle for each selected stretch of the visible text. The plain text modes ask
// for their lines with the last argument true and read the rectangles from them, already relative
// to each line's corner.
std::vector<EditorRect> editor_selection_rects(QuorrelEditor& e, const EditorRect& widget, const DisplayTriple& d) {
  std::vector<EditorRect> out;
  if (!editor_selection(e)) return out;
  const EditorRect T = editor_text_area(e, widget, d);
  if (e.html) {
    auto layout = html_layout_ensure(e, T, d);
    return html_selection_rects(e, *layout, html_visible_paragraphs(*layout, e.scroll_y, e.scroll_y + e.viewport_height),
                                T, d);
  }
  if (e.soft_wrap) {
    for (const SoftWrapVisibleLine& v : soft_wrap_visible_lines(e, T, d, true).lines)
      for (const LineRect& r : v.selection_rects)
        out.push_back(from_pixels(v.centre_x - v.width / 2, v.centre_y + v.height / 2, r.x, r.y, r.width, r.height, d));
    return out;
  }
  for (const NoWrapVisibleLine& row : no_wrap_visible_lines(e, T, d, true))
    for (const LineRect& r : row.selection_rects)
      out.push_back(
          from_pixels(row.centre_x - row.width / 2, row.centre_y + row.height / 2, r.x, r.y, r.width, r.height, d));
  return out;
}

// ASCII only: a byte of a multi-byte UTF-8 character is not accepted, so such a character ends an
// address in scan_plain_links. Quotes, brackets and full stops are accepted here and dealt with by
// the scanner.
bool is_url_char(unsigned char c) noexcept {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '(': case ')': case '*': case '+':
    case ',': case '-': case '.': case '/': case ':': case ';': case '=': case '?': case '@': case '[':
    case ']': case '_': case '~':
      return true;
    default:
      return false;
  }
}

// Accepts a backslash, a u and four hex digits, six bytes in all. The length test comes first, so
// a sequence cut off at the end of the text is refused without reading past it.
bool is_unicode_escape(std::string_view t, std::size_t pos) noexcept {
  if (pos + 6 > t.size() || t[pos] != '\\' || t[pos + 1] != 'u') return false;
  for (std::size_t i = pos + 2; i < pos + 6; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
  return true;
}

std::vector<LinkRange> scan_plain_links(std::string_view t) {
  std::vector<LinkRange> out;
  const std::size_t n = t.size();
  auto starts = [&](std::size_t p, std::string_view s) { return n - p >= s.size() && t.substr(p, s.size()) == s; };
  std::size_t p = 0;
  while (p < n) {
    if (!(starts(p, "https://") || starts(p, "http://") || starts(p, "ftp://") || starts(p, "www."))) {
      ++p;
      continue;
    }
    char quote = 0;
    if (p > 0) {
      const auto b = static_cast<unsigned char>(t[p - 1]);
      if (std::isalnum(b) || std::string_view("#%&+-./=?_").find(static_cast<char>(b)) != std::string_view::npos) {
        ++p;
        continue;
      }
      // A quote right before the address switches to string literal rules: the same quote ends it
      // and backslash escapes are stepped over.
      if (b == '"' || b == '\'') quote = static_cast<char>(b);
    }
    std::size_t end = p;
    while (end < n) {
      const auto c = static_cast<unsigned char>(t[end]);
      if (quote) {
        if (c == static_cast<unsigned char>(quote)) break;
        if (c == '\\') {
          if (is_unicode_escape(t, end)) {
            end += 6;
          } else if (end + 1 < n) {
            // An escape such as \/ in a quoted string stays part of the address, and an escaped
            // quote does not end it. The bytes are kept as written and not decoded. A lone
            // backslash at the end of the text stops the scan instead.
            end += 2;
          } else {
            break;
          }
          continue;
        }
      } else {
        if (c == '\\') {
          // Outside quotes a backslash ends the address unless it begins a complete Unicode
          // escape.
          if (!is_unicode_escape(t, end)) break;
          end += 6;
          continue;
        }
        if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '"' || c == '\'' || c == '<' ||
            c == '>' || c == '`')
          break;
      }
      if (!is_url_char(c)) break;
      ++end;
    }
    std::size_t trimmed = end;
    while (trimmed > p && std::string_view("!),.:;?]}").find(t[trimmed - 1]) != std::string_view::npos) --trimmed;
    if (trimmed > p) out.push_back({p, trimmed});
    p = std::max(p + 1, end);
  }
  return out;
}

namespace {

// The address ranges of `line` (offsets in the line), scanned once per line
// and revision.
std::vector<LinkRange> line_links(QuorrelEditor& e, std::uint64_t line) {
  // A small memo is enough because the callers ask about the line under the pointer again and
  // again. When it is full, the line added first goes out, whether or not it was used lately.
  constexpr std::size_t kLines = 8;
  {
    // This read borrow ends with its block, before the mutable borrow of the same memo below.
    auto memo = e.link_scan.borrow();
    if (*memo && (*memo)->revision == e.revision) {
      for (const auto& l : (*memo)->lines)
        if (l.line == line) return l.ranges;
    }
  }
  const auto range = e.document.line_content_range(line);
  std::vector<LinkRange> ranges = scan_plain_links(e.document.slice(range.start, range.end));
  auto memo = e.link_scan.borrow_mut();
  // Any new revision empties the whole memo, since an edit can change both the text and the
  // numbering of lines.
  if (!*memo || (*memo)->revision != e.revision) *memo = LinkScanMemo{e.revision, {}};
  auto& lines = (*memo)->lines;
  if (lines.size() >= kLines) lines.erase(lines.begin());
  lines.push_back({line, ranges});
  return ranges;
}

}  // namespace

// Looks up the address that covers a document offset and returns its range in document offsets.
// The end is excluded: for a range 4 to 17, offset 16 hits and 17 does not.
std::optional<LinkRange> plain_link_range_at_offset(QuorrelEditor& e, std::uint64_t a) {
  const std::uint64_t len = e.document.len_bytes();
  if (len == 0 || a >= len) return std::nullopt;
  const std::uint64_t line = e.document.byte_to_line(a);
  const auto range = e.document.line_content_range(line);
  // An offset in the line break is clamped to the content length. No range reaches beyond that
  // length, so it finds no address.
  const std::uint64_t k = std::min(a - range.start, range.end - range.start);
  for (const LinkRange& r : line_links(e, line))
    if (r.start <= k && k < r.end) return LinkRange{range.start + r.start, range.start + r.end};
  return std::nullopt;
}

// Stricter than editor_offset_at_point in the plain text modes: a point outside the text area, or
// one that maps to the end of the document, has no address. HTML mode takes the link at the
// nearest offset.
std::optional<LinkRange> plain_link_range_at_point(QuorrelEditor& e, float px, float py, const EditorRect& widget,
                                                   const DisplayTriple& d) {
  if (e.html) {
    const auto link = html_link_at_offset(e, editor_offset_at_point(e, px, py, widget, d));
    if (!link) return std::nullopt;
    return LinkRange{link->start, link->end};
  }
  const EditorRect T = editor_text_area(e, widget, d);
  if (!inside(T, px, py)) return std::nullopt;
  const std::uint64_t len = e.document.len_bytes();
  if (e.soft_wrap) {
    // Only a hit on a glyph counts: no clamping to a line's end.
    const SoftWrapLayout view = soft_wrap_visible_lines(e, T, d, false);
    const float x = std::max((px - T.left()) * 0.5f * d.surface_width, 0.0f);
    const float y = (T.top() - py) * 0.5f * d.surface_height + view.scroll_y;
    for (const SoftWrapVisibleLine& v : view.lines) {
      if (!(y < v.top + v.pixel_height)) continue;
      // A line without addresses needs no hit test (the pointer shape asks
      // on every move).
      if (line_links(e, v.line).empty()) return std::nullopt;
      const float yy = std::clamp(y - v.top, 0.0f, v.pixel_height);
      const auto hit = soft_wrap_offset_in_line(e, v.line, x, yy, v.pixel_height, view.w, view.fs, view.lh);
      if (!hit || *hit >= len) return std::nullopt;
      return plain_link_range_at_offset(e, *hit);
    }
    return std::nullopt;
  }
  const float y = (T.top() - py) * 0.5f * d.surface_height + e.scroll_y;
  for (const NoWrapVisibleLine& row : no_wrap_visible_lines(e, T, d, false)) {
    if (!(y < row.top + row.row_height)) continue;
    // Same shortcut as above; when the row does have addresses, the exact offset is worked out
    // after the loop.
    if (line_links(e, row.line).empty()) return std::nullopt;
    break;
  }
  const std::uint64_t at = editor_offset_at_point(e, px, py, widget, d);
  if (at >= len) return std::nullopt;
  return plain_link_range_at_offset(e, at);
}

// ----- links --------------------------------------------------------------------------

std::optional<std::string> editor_link_at(QuorrelEditor& e, float px, float py, const EditorRect& widget,
                                          const DisplayTriple& d) {
  // In HTML mode the address comes from the document's link and not from the visible text, so the
  // two can differ.
  if (e.html) {
    const auto link = html_link_at_offset(e, editor_offset_at_point(e, px, py, widget, d));
    if (!link) return std::nullopt;
    return link->address;
  }
  const auto range = plain_link_range_at_point(e, px, py, widget, d);
  if (!range || range->start >= range->end) return std::nullopt;
  const std::uint64_t len = e.document.len_bytes();
  std::string text = e.document.slice(std::min(range->start, len), std::min(range->end, len));
  if (text.size() >= 4 && text.compare(0, 4, "www.") == 0) text = "https://" + text;
  return text;
}

bool editor_open_link_at(QuorrelEditor& e, float px, float py, const EditorRect& widget, const DisplayTriple& d) {
  auto link = editor_link_at(e, px, py, widget, d);
  if (!link) return false;
  if (e.on_link) {
    // The callback is copied first, so it stays alive while it runs even if it replaces or clears
    // on_link. With a callback the link counts as handled; without one the result of the desktop
    // call decides.
    auto callback = e.on_link;
    callback(std::move(*link));
    return true;
  }
  return quorrel_desktop_open::open_with_desktop(*link);
}

// ----- pointer, selection, focus ------------------------------------------------------------

bool editor_press(QuorrelEditor& e, float px, float py, const EditorRect& widget, const DisplayTriple& d) {
  if (!inside(widget, px, py)) return false;
  if (auto line = gutter_line_at_point(e, px, py, widget, d)) {
    e.hovered_gutter_line = line;
    return false;
  }
  if (e.selectable) {
    const bool below = editor_point_below_end(e, px, py, widget, d);
    place_caret(e, px, py, widget, d, false);
    // press_caret keeps the offset under the press. If the pointer later moves far enough, it
    // becomes the anchor of the selection.
    e.press_caret = e.caret;
    e.pressed = true;
    e.press_point = {px, py};
    e.reveal_caret = !below;
    restart_blink(e);
    return true;
  }
  // Without selection the caret stays put for now; editor_release calls editor_activate if the
  // pointer has hardly moved.
  e.pressed = true;
  e.press_point = {px, py};
  e.press_caret.reset();
  return true;
}

bool editor_drag(QuorrelEditor& e, float px, float py, const EditorRect& widget, const DisplayTriple& d) {
  if (!e.selectable) return false;
  const bool changed = update_gutter_hover(e, px, py, widget, d);
  if (!e.pressed) return changed;
  if (!e.anchor) {
    // The threshold matters only until an anchor exists. After that, moving back close to the
    // press point still adjusts the selection.
    if (travel_px(e.press_point, px, py, d) < kDragThreshold) return changed;
    e.anchor = e.press_caret.value_or(e.caret);
  }
  // Scrolling comes before the caret is placed, so the caret is looked up in the text that has
  // just come into view.
  const bool scrolled = auto_scroll(e, py, widget, d);
  const std::uint64_t before = e.caret;
  place_caret(e, px, py, widget, d, true);
  const bool moved = e.caret != before;
  if (moved) e.reveal_caret = true;
  return changed || moved || scrolled;
}

// Ends the gesture. Less than 3 pixels of travel with no anchor is a click and tries to open a
// link; otherwise the selection is extended to the release point. Once a press was recorded the
// result is true, even if no link was opened.
bool editor_release(QuorrelEditor& e, float px, float py, const EditorRect& widget, const DisplayTriple& d) {
  const bool changed = update_gutter_hover(e, px, py, widget, d);
  if (!e.pressed) return changed;
  const float travel = travel_px(e.press_point, px, py, d);
  if (e.selectable) {
    if (!e.anchor && travel < kDragThreshold) {
      e.press_caret.reset();
      e.pressed = false;
      editor_open_link_at(e, px, py, widget, d);
      return true;
    }
    // The pointer can travel far between press and release without a drag event in between, so the
    // anchor may still have to be set here.
    if (!e.anchor) e.anchor = e.press_caret.value_or(e.caret);
    const std::uint64_t before = e.caret;
    place_caret(e, px, py, widget, d, true);
    // A drag that returns to its start would leave an empty selection; dropping the anchor turns
    // it back into a plain caret.
    if (e.anchor && *e.anchor == e.caret) e.anchor.reset();
    e.press_caret.reset();
    e.pressed = false;
    if (e.caret != before) e.reveal_caret = true;
    return true;
  }
  e.press_caret.reset();
  e.pressed = false;
  if (travel >= kDragThreshold) return true;
  editor_activate(e, px, py, widget, d);
  return true;
}

// Forgets the pending press without treating it as a click. Caret and anchor stay as the drag left
// them.
bool editor_cancel_press(QuorrelEditor& e) {
  const bool was = e.press_caret.has_value() || e.pressed;
  e.press_caret.reset();
  e.pressed = false;
  return was;
}

namespace {

// A press on the gutter copies that line (and marks it hovered).
bool copy_gutter_line_at(QuorrelEditor& e, float px, float py, const EditorRect& widget, const DisplayTriple& d) {
  const auto line = gutter_line_at_point(e, px, py, widget, d);
  if (!line) return false;
  e.hovered_gutter_line = line;
  editor_copy_line(e, *line);
  return true;
}

}  // namespace

// Tries the gutter, then a link, then the caret, and stops at the first that handles the point. A
// click that opens a link therefore leaves the caret alone.
bool editor_activate(QuorrelEditor& e, float px, float py, const EditorRect& widget, const DisplayTriple& d) {
  if (!inside(widget, px, py)) return false;
  if (copy_gutter_line_at(e, px, py, widget, d)) return true;
  if (editor_open_link_at(e, px, py, widget, d)) return true;
  const bool below = editor_point_below_end(e, px, py, widget, d);
  const std::uint64_t before = e.caret;
  place_caret(e, px, py, widget, d, false);
  const bool moved = e.caret != before;
  if (moved && !below) e.reveal_caret = true;
  return moved;
}

bool editor_context_press(QuorrelEditor& e, float px, float py, const EditorRect& widget, const DisplayTriple& d) {
  if (!inside(widget, px, py)) return false;
  if (copy_gutter_line_at(e, px, py, widget, d)) return true;
  const auto [cx, cy] = clamp_to_text(e, px, py, widget, d);
  bool moved = false;
  const auto sel = editor_selection(e);
  const std::uint64_t at = editor_offset_at_point(e, cx, cy, widget, d);
  // Both ends count as inside, so with a selection of 5 to 9 a press at offset 9 keeps it.
  // Elsewhere the caret moves first, and the request describes the state after that.
  if (!(sel && at >= sel->first && at <= sel->second)) {
    moved = place_caret(e, cx, cy, widget, d, false);
    if (moved) e.reveal_caret = true;
  }
  auto link = editor_link_at(e, cx, cy, widget, d);
  if (!e.on_context) return moved;
  ContextRequest r;
  // The selection is read again because place_caret may have changed it since the first query.
  if (const auto s = editor_selection(e)) {
    r.has_selection = true;
    r.selection_start = s->first;
    r.selection_end = s->second;
  }
  r.link = std::move(link);
  r.point_x = cx;
  r.point_y = cy;
  r.read_only = e.read_only;
  // Copied for the same reason as on_link: the handler may replace on_context while it runs.
  auto callback = e.on_context;
  callback(std::move(r));
  return true;
}

bool editor_select_word_at(QuorrelEditor& e, float px, float py, const EditorRect& widget, const DisplayTriple& d) {
  if (!inside(widget, px, py)) return false;
  if (gutter_line_at_point(e, px, py, widget, d)) return false;
  const auto [cx, cy] = clamp_to_text(e, px, py, widget, d);
  const std::uint64_t len = e.document.len_bytes();
  if (len == 0) {
    place_caret(e, cx, cy, widget, d, false);
  } else {
    std::uint64_t at = std::min(editor_offset_at_point(e, cx, cy, widget, d), len);
    // At the end of the document no character follows, so the last one is taken instead.
    if (at == len) at = editor_step_back(e.document, at);
    std::uint64_t start = at, end = editor_step_forward(e.document, at);
    // From a word character the range grows in both directions: in "foo_bar baz" offset 5 gives 0
    // to 7. From a space or punctuation mark just that one character is selected.
    if (is_word_char(char_at(e.document, at))) {
      while (start > 0) {
        const std::uint64_t prev = editor_step_back(e.document, start);
        if (!is_word_char(char_at(e.document, prev))) break;
        start = prev;
      }
      while (end < len && is_word_char(char_at(e.document, end))) end = editor_step_forward(e.document, end);
    }
    // apply_range returns false when this very range was already selected. A repeated call on the
    // same word then places the caret at the point instead.
    if (!apply_range(e, start, end)) place_caret(e, cx, cy, widget, d, false);
  }
  e.reveal_caret = true;
  restart_blink(e);
  return true;
}

// Moves one end of the selection while the other stays fixed. The handles cannot cross: with 4 to
// 9 in ASCII text, pulling the end handle to 2 gives 4 to 5, and pulling the start handle to 12
// gives 8 to 9.
bool editor_move_selection_handle(QuorrelEditor& e, bool end_handle, float px, float py, const EditorRect& widget,
                                  const DisplayTriple& d) {
  const bool scrolled = auto_scroll(e, py, widget, d);
  const auto [cx, cy] = clamp_to_text(e, px, py, widget, d);
  const std::uint64_t len = e.document.len_bytes();
  const std::uint64_t at = std::min(editor_offset_at_point(e, cx, cy, widget, d), len);
  std::uint64_t start, end;
  if (const auto sel = editor_selection(e)) {
    start = sel->first;
    end = sel->second;
    if (end_handle) {
      if (at > start) {
        end = at;
      } else {
        if (start >= len) return scrolled;
        end = editor_step_forward(e.document, start);
      }
    } else {
      if (at < end) {
        start = at;
      } else {
        if (end == 0) return scrolled;
        start = editor_step_back(e.document, end);
      }
    }
  } else {
    // With no selection to adjust, the character at the point becomes the new one.
    start = at;
    end = editor_step_forward(e.document, at);
  }
  if (!apply_range(e, start, end)) return scrolled;
  // The caret sits at the end of the range whichever handle is moved, so revealing it would follow
  // the wrong end when the start is dragged.
  e.reveal_caret = false;
  restart_blink(e);
  return true;
}

// Lists the menu entries that apply now, using the numbers that editor_selection_menu_action
// takes: 0 copy, 1 cut, 2 paste, 3 select all, 4 clear the selection. An editable document with
// text but no selection gives 2 and 3.
std::vector<std::uint8_t> editor_selection_actions(const QuorrelEditor& e) {
  std::vector<std::uint8_t> out;
  const bool sel = editor_selection(e).has_value();
  if (sel) out.push_back(0);
  if (sel && !e.read_only) out.push_back(1);
  if (!e.read_only) out.push_back(2);
  if (e.document.len_bytes() > 0) out.push_back(3);
  if (sel) out.push_back(4);
  return out;
}

bool editor_selection_menu_action(QuorrelEditor& e, std::uint8_t action) {
  bool done = false;
  bool reveal = false;
  switch (action) {
    case 0:
      done = editor_copy_selection(e);
      break;
    case 1:
      // The order matters: the text is deleted only after the copy succeeded, so a failed copy
      // does not lose it.
      done = !e.read_only && editor_copy_selection(e) && editor_delete_selection(e);
      reveal = true;
      break;
    case 2:
      done = editor_paste(e);
      reveal = true;
      break;
    case 3:
      done = editor_select_all(e);
      break;
    case 4:
      if (editor_selection(e)) {
        e.anchor.reset();
        done = true;
      }
      break;
    default:
      break;
  }
  // An action that did nothing, or an unknown number, leaves the reveal flag and the blink phase
  // as they were.
  if (!done) return false;
  e.reveal_caret = reveal;
  restart_blink(e);
  return true;
}

// Returns 1 over an address, 2 over an editable text without one and 0 otherwise, including points
// outside the widget.
std::uint8_t editor_cursor_at(QuorrelEditor& e, float px, float py, const EditorRect& widget, const DisplayTriple& d) {
  if (!inside(widget, px, py)) return 0;
  if (plain_link_range_at_point(e, px, py, widget, d)) return 1;
  return e.read_only ? 0 : 2;
}

bool editor_set_focused(QuorrelEditor& e, bool focused) {
  if (focused == e.focused) return false;
  e.focused = focused;
  // The flag is also cleared here when focus is lost, or when the window is not focused or the
  // text is read-only.
  e.reveal_caret = focused && e.window_focused && !e.read_only;
  restart_blink(e);
  return true;
}

// Unlike editor_set_focused this leaves reveal_caret alone, so coming back to the window does not
// by itself ask for the caret to be shown.
bool editor_set_window_focused(QuorrelEditor& e, bool focused) {
  if (focused == e.window_focused) return false;
  e.window_focused = focused;
  restart_blink(e);
  return true;
}

}  // namespace daxo::quorrel_widgets::quorrel_editor
