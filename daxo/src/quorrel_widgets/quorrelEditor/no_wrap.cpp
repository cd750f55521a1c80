/*
 * Lays out an editor document with one row per logical line and no wrapping, and maps between
 * points, byte offsets and gutter lines. The content geometry splits the widget into gutter and
 * text area; the text area then goes to the row pass, which settles scrolling, picks the lines in
 * view, lays them out and places them. Lines without caret or selection get an estimated width,
 * while the others are measured by character count or by the text service. Display texts, line
 * widths and the last set of rows live in the editor, keyed by document revision, so a pass writes
 * to the editor as well as returning rows. Hit testing and caret lookup follow the same measuring
 * rules as the pass.
 */
#include "quorrel_widgets/quorrelEditor/no_wrap.hpp"

#include <algorithm>
#include <cmath>

#include "quorrel_base/abort.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {

// Declared here because editor_content_geometry, which caches its answer, calls it before the
// definition.
ContentGeometry compute_content_geometry(QuorrelEditor& e, const EditorRect& widget, const DisplayTriple& d);

namespace {

// Physical pixels kept between a revealed caret and the edge of the view; not multiplied by the
// display scale.
constexpr float kRevealMargin = 12.0f;

struct Metrics {
  float fs, lh;
};

// Font size and line height in physical pixels, each at least 1 before quarter_pixel, with the
// line height raised to the font size if smaller: 20 beside a font size of 24 becomes 24. The
// caches compare these floats exactly, so measuring code has to take them from here.
Metrics metrics_for(const QuorrelEditor& e, float scale) {
  const float fs = quarter_pixel(std::max(e.font_size * scale, 1.0f));
  const float lh = std::max(quarter_pixel(std::max(e.line_height * scale, 1.0f)), fs);
  return {fs, lh};
}

TextMeasureRequest row_request(const QuorrelEditor& e, std::string_view text, float fs, float lh) {
  TextMeasureRequest r;
  r.text = text;
  r.width_limit = 32768;
  r.height_limit = lh;
  r.font_size = fs;
  r.line_height = lh;
  r.face_a = e.monospace ? 1 : 0;
  return r;
}

// Width of one digit in the monospace face (0 when unusable).
float digit_advance(QuorrelEditor& e, float fs, float lh) {
  // Ten digits are measured and averaged, so 75 px gives 7.5. isnormal turns away zero, NaN and
  // infinity; callers read the resulting 0 as "no fixed advance".
  const float w = e.text_service->width(row_request(e, "0000000000", fs, lh)) / 10.0f;
  return std::isnormal(w) && w > 0 ? w : 0.0f;
}

// Returns the display-text cache for the current revision. A new revision drops every stored text;
// entries start without text and no_wrap_line_layout fills them on demand. The reference points
// into the slot, so the caller must keep its borrow while using it.
NoWrapDocumentCache& ensure_doc_cache(QuorrelEditor& e, std::optional<NoWrapDocumentCache>& slot) {
  const std::uint64_t n = e.document.len_lines();
  if (slot && slot->revision == e.revision) {
    if (slot->lines.size() != n) {
      slot->lines.resize(n);
      for (std::uint64_t i = 0; i < n; ++i) slot->lines[i].line = i;
    }
  } else {
    NoWrapDocumentCache c;
    c.revision = e.revision;
    c.lines.resize(n);
    for (std::uint64_t i = 0; i < n; ++i) c.lines[i].line = i;
    slot = std::move(c);
  }
  return *slot;
}

// Widths are valid for one combination of revision, font size, line height and face; a change in
// any of them starts again with NaN, meaning not measured. The widest value covers the lines
// measured so far, not the whole document.
LineWidthCache& ensure_widths(QuorrelEditor& e, std::optional<LineWidthCache>& slot, float fs, float lh) {
  fs = std::max(fs, 1.0f);
  lh = std::max(lh, fs);
  const std::uint64_t n = e.document.len_lines();
  if (slot && slot->revision == e.revision && slot->fs == fs && slot->lh == lh && slot->monospace == e.monospace) {
    if (slot->widths.size() != n) {
      slot->widths.resize(n, std::numeric_limits<float>::quiet_NaN());
      slot->widest = std::numeric_limits<float>::quiet_NaN();
    }
  } else {
    LineWidthCache c;
    c.revision = e.revision;
    c.fs = fs;
    c.lh = lh;
    c.monospace = e.monospace;
    c.widths.assign(n, std::numeric_limits<float>::quiet_NaN());
    slot = std::move(c);
  }
  return *slot;
}

// Turns a row's physical pixels into widget coordinates, where the surface spans 2 units and y
// grows upwards. It reads the row's top, height and width plus the scroll offsets, so after a
// scroll the same rows can be placed again without measuring.
void place(NoWrapVisibleLine& row, const QuorrelEditor& e, const EditorRect& area, const DisplayTriple& d) {
  const float sw = std::max(d.surface_width, 1.0f), sh = std::max(d.surface_height, 1.0f);
  // On a surface 800 high, a row at 100 with a scroll of 60 lies 40 px down, so its top is 2 * 40
  // / 800 = 0.1 below the area's top.
  const float top_n = area.top() - 2.0f * (row.top - e.scroll_y) / sh;
  row.height = 2.0f * row.row_height / sh;
  row.centre_y = top_n - row.height / 2;
  if (e.read_only && e.monospace) {
    // As wide as the text area, shifted by the horizontal scroll like
    // every row.
    row.width = area.w;
    row.centre_x = area.cx - 2.0f * e.scroll_x / sw;
  } else {
    row.width = 2.0f * row.row_width / sw;
    row.centre_x = area.left() - 2.0f * e.scroll_x / sw + row.width / 2;
  }
}

}  // namespace

// Tells whether a line may be measured as characters times one advance, and counts its characters.
// Tabs and non-ASCII bytes rule that out, except from 4096 bytes on, where the answer is true
// whatever the content, which keeps long lines away from the text service.
std::pair<bool, std::uint64_t> line_uses_fixed_advance(std::string_view bytes) {
  std::uint64_t chars = 0;
  bool simple = true;
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b == '\t' || b >= 0x80) simple = false;
    // UTF-8 continuation bytes (10xxxxxx) are not counted: "a\xC3\xA9" has three bytes and two
    // characters.
    chars += (b & 0xC0) != 0x80;
  }
  if (simple || bytes.size() >= 4096) return {true, chars};
  return {false, chars};
}

// Built on first use and then kept. `line` must be below cache.lines.size(), and the returned
// reference lasts until the cache is rebuilt or resized.
const std::string& no_wrap_line_layout(QuorrelEditor& e, NoWrapDocumentCache& cache, std::uint64_t line) {
  NoWrapLine& entry = cache.lines[line];
  if (!entry.text) {
    auto range = e.document.line_content_range(line);
    std::string raw = e.document.slice(range.start, range.end);
    std::string out;
    out.reserve(raw.size() + 1);
    std::uint64_t chars = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      auto b = static_cast<unsigned char>(raw[i]);
      if ((b < 0x20 && b != '\t') || b == 0x7F) {
        out.push_back(' ');
      } else if (b == 0xC2 && i + 1 < raw.size() && static_cast<unsigned char>(raw[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(raw[i + 1]) <= 0x9F) {
        out.push_back(' ');  // C1 control
        // Skips the second byte, so the two-byte sequence yields a single space.
        ++i;
      } else {
        out.push_back(raw[i]);
      }
      if ((static_cast<unsigned char>(out.back()) & 0xC0) != 0x80) ++chars;
    }
    // One space for the line's break, whatever its length.
    if (line + 1 < e.document.len_lines()) {
      // The last line has no break after it, so it gets no space and its text may be empty.
      out.push_back(' ');
      ++chars;
    }
    entry.text = std::move(out);
    entry.chars = chars;
  }
  return *entry.text;
}

ContentGeometry editor_content_geometry(QuorrelEditor& e, const EditorRect& widget, const DisplayTriple& d) {
  // Asked on every pointer move: the gutter's measurements are kept.
  const std::size_t digits = std::to_string(e.document.len_lines()).size();
  // A value newly read by compute_content_geometry has to join this comparison, or a stale gutter
  // would be returned. The line count enters by its digits alone: going from 100 to 101 lines
  // keeps the answer, going from 99 to 100 computes it again.
  if (const auto& m = e.content_geometry_memo;
      m && m->widget == widget && m->surface_width == d.surface_width && m->surface_height == d.surface_height &&
      m->scale == d.scale && m->font_size == e.font_size && m->line_height == e.line_height &&
      m->padding == e.content_padding && m->digits == digits && m->line_numbers == e.line_numbers &&
      m->monospace == e.monospace) {
    return m->geometry;
  }
  ContentGeometry g = compute_content_geometry(e, widget, d);
  e.content_geometry_memo = ContentGeometryMemo{widget, d.surface_width, d.surface_height, d.scale, e.font_size,
                                                e.line_height, e.content_padding, digits, e.line_numbers,
                                                e.monospace, g};
  return g;
}

// Works in physical pixels for gutter, gap and padding, then converts with 2 / surface size. With
// line numbers off, gutter and gap are 0 and the text starts at the left padding.
ContentGeometry compute_content_geometry(QuorrelEditor& e, const EditorRect& widget, const DisplayTriple& d) {
  const float s = d.scale;
  const float sw = std::max(d.surface_width, 1.0f), sh = std::max(d.surface_height, 1.0f);
  float gutter_px = 0, gap_px = 0;
  if (e.line_numbers) {
    const Metrics m = metrics_for(e, s);
    // Nines in place of the real number keep the width the same for every line count with that
    // many digits.
    const std::string digits(std::to_string(e.document.len_lines()).size(), '9');
    TextMeasureRequest r = row_request(e, digits, m.fs, m.lh);
    r.width_limit = 2048;
    const float small_fs = quarter_pixel(std::max(0.65f * e.font_size * s, 1.0f));
    TextMeasureRequest k = row_request(e, "999.9KB", small_fs, std::max(small_fs, m.lh));
    k.width_limit = 2048;
    // Room for the number, 16 scaled pixels and a small size label. At scale 1, 22.5 + 16 + 34.125
    // = 72.625 becomes 73; a sum of 57.625 becomes 58 and is then raised to the minimum of 62.
    const float a = std::ceil(e.text_service->width(r) + 16 * s + e.text_service->width(k));
    gutter_px = std::max(a, 62 * s);
    gap_px = 10 * s;
  }
  // Padding order is left, right, top, bottom.
  const float il = e.content_padding[0] * s, ir = e.content_padding[1] * s;
  const float it = e.content_padding[2] * s, ib = e.content_padding[3] * s;
  const float left = widget.left() + 2 * il / sw, right = widget.right() - 2 * ir / sw;
  const float top = widget.top() - 2 * it / sh, bottom = widget.bottom() + 2 * ib / sh;
  // Padding larger than the widget gives a height of 0 rather than a negative one; the text width
  // below is limited likewise.
  const float h = std::max(top - bottom, 0.0f);
  const float cy = (top + bottom) / 2;
  const float gw = 2 * gutter_px / sw;
  ContentGeometry g;
  g.gutter = EditorRect{left + gw / 2, cy, gw, h};
  const float text_left = left + gw + 2 * gap_px / sw;
  const float tw = std::max(right - text_left, 0.0f);
  g.text = EditorRect{text_left + tw / 2, cy, tw, h};
  return g;
}

// The order matters: the vertical scroll is settled before the line range is taken from it, and
// the horizontal scroll before rows are placed. Viewport size, metrics, scroll offsets and their
// limits are left in the editor for other code to read.
std::vector<NoWrapVisibleLine> no_wrap_visible_lines(QuorrelEditor& e, const EditorRect& area, const DisplayTriple& d,
                                                     bool with_selection) {
  const Metrics m = metrics_for(e, d.scale);
  const float rh = m.lh;
  // Reverses the conversion in place: a width of 0.8 on a surface 1000 wide is 400 px.
  const float vw = std::max(area.w * 0.5f * d.surface_width, 1.0f);
  const float vh = std::max(area.h * 0.5f * d.surface_height, 1.0f);
  e.scale = d.scale;
  e.viewport_width = vw;
  e.viewport_height = vh;
  e.last_fs = m.fs;
  e.last_lh = m.lh;
  const std::uint64_t n = e.document.len_lines();
  // The last line may scroll up to the top of the view: 100 lines of 20 px give 1980. The document
  // must report at least one line, as n - 1 is unsigned.
  const float max_y = static_cast<float>(n - 1) * rh;
  // Row indices are cast from floats further down, and converting NaN to an integer is undefined.
  if (std::isnan(max_y)) daxo::abort_with("no-wrap vertical extent is not a number");
  // Following the end puts the last row at the bottom of the view: 1980 - (200 - 20) = 1800. A
  // document shorter than the view stays at 0.
  if (e.follow_end) e.scroll_y = std::max(0.0f, max_y - std::max(vh - rh, 0.0f));
  else e.scroll_y = std::clamp(e.scroll_y, 0.0f, max_y);
  const std::uint64_t caret = std::min(e.caret, e.document.len_bytes());
  const std::uint64_t caret_ln = e.document.byte_to_line(caret);
  if (e.focused && e.reveal_caret) {
    const float t = static_cast<float>(caret_ln) * rh;
    if (t < e.scroll_y + kRevealMargin) e.scroll_y = std::max(t - kRevealMargin, 0.0f);
    else if (t + rh > e.scroll_y + vh - kRevealMargin) e.scroll_y = std::min(max_y, std::max(t + rh - vh + kRevealMargin, 0.0f));
  }
  e.max_scroll_y = max_y;

  const auto first = static_cast<std::uint64_t>(
      std::clamp<double>(std::floor(e.scroll_y / rh) - 1, 0.0, static_cast<double>(n - 1)));
  const auto count = static_cast<std::uint64_t>(std::ceil((e.scroll_y + vh - static_cast<float>(first) * rh) / rh));
  const std::uint64_t last = std::min(n, first + count + 1);

  float widest;
  {
    // This borrow ends with the block, since layout borrows the same cache again.
    auto w = e.line_widths.borrow_mut();
    widest = ensure_widths(e, *w, m.fs, m.lh).widest;
  }
  // Until a line has been measured the content counts as wide as the view, which leaves no
  // horizontal scroll.
  const float content_w = std::isfinite(widest) ? std::max(widest, vw) : vw;
  const float extent_x = std::max(content_w - vw, 0.0f);
  e.scroll_x = std::clamp(e.scroll_x, 0.0f, extent_x);

  std::optional<std::pair<std::uint64_t, std::uint64_t>> selection;
  if (with_selection && e.anchor && *e.anchor != e.caret) {
    // Stored in document order, whichever way the selection was dragged.
    selection = std::make_pair(std::min(*e.anchor, e.caret), std::max(*e.anchor, e.caret));
  }

  std::vector<NoWrapVisibleLine> previous;
  // A pending reveal may still move the horizontal scroll, so the stored rows are not consulted
  // then.
  if (!e.reveal_caret) {
    auto r = e.no_wrap_memo.borrow();
    const auto& memo = *r;
    if (memo) {
      // The horizontal scroll belongs to the key because estimated row widths depend on it, and
      // the caret because rows carry its box. The vertical scroll is left out: it changes just the
      // placement, which is redone below.
      const bool same_base = memo->revision == e.revision && memo->fs == m.fs && memo->lh == m.lh &&
                             memo->monospace == e.monospace && memo->vh == vh && memo->area == area &&
                             memo->scroll_x == e.scroll_x && memo->caret == e.caret &&
                             (!with_selection || memo->selection == selection);
      if (same_base && memo->first == first && memo->last == last) {
        std::vector<NoWrapVisibleLine> rows = memo->rows;
        if (memo->scroll_y != e.scroll_y) {
          for (auto& row : rows) place(row, e, area, d);
        }
        e.max_scroll_x = extent_x;
        return rows;
      }
      // Same inputs but another line range: rows present in both ranges are taken over and the
      // rest are laid out.
      if (same_base) previous = memo->rows;
    }
  }

  std::vector<NoWrapVisibleLine> rows;
  {
    auto dc = e.no_wrap_cache.borrow_mut();
    NoWrapDocumentCache& cache = ensure_doc_cache(e, *dc);
    const bool mono_ro = e.read_only && e.monospace;
    std::optional<float> advance;
    // Measured at most once per pass, and not at all if no row asks for it.
    auto get_advance = [&] {
      if (!advance) advance = e.monospace ? digit_advance(e, m.fs, m.lh) : std::max(0.55f * m.fs, 1.0f);
      return *advance;
    };
    for (std::uint64_t i = first; i < last && i < cache.lines.size(); ++i) {
      auto it = std::find_if(previous.begin(), previous.end(), [&](const NoWrapVisibleLine& r) { return r.line == i; });
      if (it != previous.end()) {
        rows.push_back(*it);
        continue;
      }
      NoWrapVisibleLine row;
      row.line = i;
      row.start = e.document.line_to_byte(i);
      // The row's end includes its break, while the content range below stops before it.
      row.end = i + 1 < n ? e.document.line_to_byte(i + 1) : e.document.len_bytes();
      row.top = static_cast<float>(i) * rh;
      row.row_height = rh;
      const auto content = e.document.line_content_range(i);
      const bool has_caret = caret_ln == i;
      std::optional<std::pair<std::uint64_t, std::uint64_t>> part;
      if (selection) {
        // Cuts the selection to this row: 5 to 12 against a row of 10 to 20 leaves 10 to 12. An
        // empty overlap counts as no selection.
        auto a = std::clamp(selection->first, row.start, row.end), b = std::clamp(selection->second, row.start, row.end);
        if (a < b) part = std::make_pair(a, b);
      }
      if (!has_caret && !part) {
        float adv = get_advance();
        if (adv <= 0) adv = e.monospace ? 0.62f * m.fs : std::max(0.55f * m.fs, 1.0f);
        // An estimate from bytes, not characters, stretched at least to the right edge of the
        // view. It is not stored in the width cache, so it does not affect the horizontal extent.
        row.row_width = std::max(static_cast<float>(row.end - row.start) * adv, e.scroll_x + vw);
        rows.push_back(row);
        continue;
      }
      // The caret's byte column, limited to the content. The inner min makes it 0 for a caret
      // before this row, where the unsigned subtraction would otherwise wrap.
      const std::uint64_t column = std::min(caret, content.end) - std::min(std::min(caret, content.end), row.start);
      row.caret_column = column;
      std::string bytes = e.document.slice(content.start, content.end);
      auto [fixed, chars] = line_uses_fixed_advance(bytes);
      const float adv = e.monospace ? get_advance() : 0.0f;
      if (mono_ro && fixed && adv > 0) {
        row.row_width = static_cast<float>(chars) * adv;
        // Stopping at the end of `bytes` places a column inside the break at the end of the
        // content.
        auto x_of = [&](std::uint64_t col) {
          std::uint64_t c = 0;
          for (std::uint64_t k = 0; k < col && k < bytes.size(); ++k) c += (static_cast<unsigned char>(bytes[k]) & 0xC0) != 0x80;
          return static_cast<float>(c) * adv;
        };
        if (has_caret) row.caret = CaretBox{x_of(column), 0, rh};
        if (part) {
          float x0 = x_of(part->first - row.start), x1 = x_of(part->second - row.start);
          row.selection_rects.push_back(LineRect{x0, std::max(x1 - x0, 0.0f), 0, rh});
        }
      } else {
        const std::string& text = no_wrap_line_layout(e, cache, i);
        {
          auto lw = e.line_widths.borrow_mut();
          LineWidthCache& widths = ensure_widths(e, *lw, m.fs, m.lh);
          float& w = widths.widths[i];
          if (!std::isfinite(w)) {
            // Each line is measured once per cache lifetime, and its width can only raise the
            // widest value.
            w = e.text_service->width(row_request(e, text, m.fs, m.lh));
            widths.widest = std::isfinite(widths.widest) ? std::max(widths.widest, w) : w;
          }
          row.row_width = w;
        }
        TextVisualQuery q;
        if (has_caret) q.caret = TextPosition{0, column, 1};
        if (part) {
          // The end may reach text.size(), one past the content, so a selected break shows as one
          // space: for a fully selected "a\r\n" the end offset 3 becomes 2, the size of "a ".
          q.selection = std::make_pair(TextPosition{0, std::min(part->first - row.start, content.end - row.start), 1},
                                       TextPosition{0, std::min(part->second - row.start, text.size()), 1});
        }
        auto vis = e.text_service->visual(row_request(e, text, m.fs, m.lh), q);
        if (has_caret && vis.caret) row.caret = CaretBox{vis.caret->x, vis.caret->top, vis.caret->height};
        for (const auto& sr : vis.selection_rects) row.selection_rects.push_back({sr.x, sr.width, sr.top, sr.height});
      }
      rows.push_back(row);
    }
  }
  // Widths measured above may have widened the extent.
  {
    auto lw = e.line_widths.borrow();
    // The slot is filled by this point, because ensure_widths ran earlier in the pass.
    const float wd = (*lw)->widest;
    const float cw = std::isfinite(wd) ? std::max(wd, vw) : vw;
    const float ext = std::max(cw - vw, 0.0f);
    if (e.focused && e.reveal_caret) {
      for (const auto& row : rows) {
        if (!row.caret) continue;
        // Same rule as the vertical reveal. With x = 500, a view of 400 and no scroll, 502 exceeds
        // 388, so the scroll becomes 502 - 400 + 12 = 114, limited by the extent.
        const float x = row.caret->x;
        if (x < e.scroll_x + kRevealMargin) e.scroll_x = std::max(x - kRevealMargin, 0.0f);
        else if (x + 2 > e.scroll_x + vw - kRevealMargin) e.scroll_x = std::min(ext, std::max(x + 2 - vw + kRevealMargin, 0.0f));
      }
    }
    e.max_scroll_x = ext;
  }
  // Cleared even when the editor has no focus; while it is set, stored rows are not reused.
  e.reveal_caret = false;
  // Runs after both scroll offsets are final and also corrects rows taken over from the previous
  // pass.
  for (auto& row : rows) place(row, e, area, d);
  {
    auto w = e.no_wrap_memo.borrow_mut();
    *w = NoWrapViewMemo{e.revision, m.fs, m.lh, vh, area, e.scroll_x, e.scroll_y, first, last, e.caret, selection,
                        e.monospace, with_selection, rows};
  }
  return rows;
}

namespace {

// The byte length of the first `chars` characters of `bytes`.
std::uint64_t bytes_of_chars(std::string_view bytes, std::uint64_t chars) {
  // Stops on the first byte of character number `chars`, so the result never splits a character.
  // For "a\xC3\xA9" followed by "b", 2 characters give 3 bytes; a count beyond the end gives the
  // full size.
  std::uint64_t i = 0;
  for (std::uint64_t n = 0; i < bytes.size(); ++i) {
    if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) {
      if (n == chars) break;
      ++n;
    }
  }
  return i;
}

}  // namespace

std::uint64_t no_wrap_offset_in_row(QuorrelEditor& e, const NoWrapVisibleLine& row, float x, float y,
                                    const DisplayTriple& d) {
  const Metrics m = metrics_for(e, d.scale);
  const auto content = e.document.line_content_range(row.line);
  const std::uint64_t len = e.document.len_bytes();
  if (e.read_only && e.monospace) {
    const std::string bytes = e.document.slice(content.start, content.end);
    if (line_uses_fixed_advance(bytes).first) {
      const float adv = digit_advance(e, m.fs, m.lh);
      if (adv > 0 && std::isfinite(adv)) {
        // Rounding picks the nearer character edge: x = 12 with an advance of 7.5 is 1.6, hence
        // column 2. Points left of the text give 0.
        const float col = std::max(std::round(x / adv), 0.0f);
        // Limited before the cast, as a float beyond the integer's range has no defined
        // conversion.
        const auto column = static_cast<std::uint64_t>(std::min(col, 1e15f));
        return std::min({content.start + bytes_of_chars(bytes, column), content.end, len});
      }
    }
  }
  std::string text;
  {
    auto dc = e.no_wrap_cache.borrow_mut();
    NoWrapDocumentCache& cache = ensure_doc_cache(e, *dc);
    // The row comes from the caller and may belong to an earlier pass, so its line is checked
    // before it is used as an index.
    if (row.line >= cache.lines.size()) daxo::abort_with("no-wrap document cache must exist");
    text = no_wrap_line_layout(e, cache, row.line);
  }
  const float yy = std::clamp(y, 0.0f, std::max(row.row_height, 0.0f));
  TextVisualQuery q;
  q.point = std::make_pair(x, yy);
  // When the service reports no hit, a point at the row's top edge or above gives the start of the
  // content and any other point its end.
  const auto out = e.text_service->visual(row_request(e, text, m.fs, m.lh), q);
  // The display text ends in one space for the break: a hit there is the
  // end of the content, never inside the break.
  if (!out.hit) return std::min(yy <= 0 ? content.start : content.end, len);
  const std::uint64_t at = std::min(offset_for_text_position(text, *out.hit), content.end - content.start);
  return editor_snap_offset(e.document, std::min(content.start + at, len));
}

// Takes the same arithmetic shortcut as the row pass, so both put the caret at the same x.
// Otherwise the text service answers, and the result is empty if it returns no caret.
std::optional<CaretBox> no_wrap_caret_in_row(QuorrelEditor& e, const NoWrapVisibleLine& row, std::uint64_t offset,
                                             const DisplayTriple& d) {
  const Metrics m = metrics_for(e, d.scale);
  const auto content = e.document.line_content_range(row.line);
  const std::uint64_t column = std::clamp(offset, content.start, content.end) - content.start;
  if (e.read_only && e.monospace) {
    const std::string bytes = e.document.slice(content.start, content.end);
    const float adv = digit_advance(e, m.fs, m.lh);
    if (line_uses_fixed_advance(bytes).first && adv > 0) {
      std::uint64_t chars = 0;
      for (std::uint64_t k = 0; k < column; ++k) chars += (static_cast<unsigned char>(bytes[k]) & 0xC0) != 0x80;
      return CaretBox{static_cast<float>(chars) * adv, 0, m.lh};
    }
  }
  std::string text;
  {
    auto dc = e.no_wrap_cache.borrow_mut();
    NoWrapDocumentCache& cache = ensure_doc_cache(e, *dc);
    text = no_wrap_line_layout(e, cache, row.line);
  }
  TextVisualQuery q;
  q.caret = TextPosition{0, column, 1};
  const auto out = e.text_service->visual(row_request(e, text, m.fs, m.lh), q);
  if (!out.caret) return std::nullopt;
  return CaretBox{out.caret->x, out.caret->top, out.caret->height};
}

// Finds the line by running a full row pass without selection, so it can clamp the scroll and
// clear a pending reveal. Empty when line numbers are off or the point is outside the gutter.
std::optional<std::uint64_t> gutter_line_at_point(QuorrelEditor& e, float px, float py, const EditorRect& widget,
                                                  const DisplayTriple& d) {
  if (!e.line_numbers) return std::nullopt;
  const ContentGeometry g = editor_content_geometry(e, widget, d);
  if (px < g.gutter.left() || px > g.gutter.right() || py > g.gutter.top() || py < g.gutter.bottom()) return std::nullopt;
  auto check = [&](float cy, float h) {
    // Rows are cut to the gutter, so the parts of the extra rows that lie outside the view cannot
    // be hit.
    const float top = std::min(cy + h / 2, g.gutter.top()), bottom = std::max(cy - h / 2, g.gutter.bottom());
    return py <= top && py >= bottom;
  };
  if (e.soft_wrap) {
    for (const auto& row : soft_wrap_visible_lines(e, g.text, d, false).lines) {
      if (check(row.centre_y, row.height)) return row.line;
    }
  } else {
    for (const auto& row : no_wrap_visible_lines(e, g.text, d, false)) {
      if (check(row.centre_y, row.height)) return row.line;
    }
  }
  return std::nullopt;
}

// Returns true just when the hovered line changes, so repeated moves over one line, or outside the
// gutter, report nothing.
bool editor_hover_gutter(QuorrelEditor& e, float px, float py, const EditorRect& widget, const DisplayTriple& d) {
  auto line = gutter_line_at_point(e, px, py, widget, d);
  if (line == e.hovered_gutter_line) return false;
  e.hovered_gutter_line = line;
  return true;
}

}  // namespace daxo::quorrel_widgets::quorrel_editor
