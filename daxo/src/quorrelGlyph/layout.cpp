/*
 * Turns a text request into lines of positioned glyphs. layout_text_buffer hands uniformly styled
 * requests to a PlainLayout and the others to full_layout. PlainLayout::run derives metrics and
 * limits, then takes the fixed cell loop for ASCII monospace text or the general loop, which
 * shapes the text between line feeds through shaped_line and the engine's shape cache. Both loops
 * append glyphs in logical order to one list and share the pen, the current line's first glyph and
 * the last known break. finish_line closes a line and reorders right-to-left glyphs for display,
 * so wrapping has to be decided before it runs.
 */
#include "quorrelGlyph/layout.hpp"

#include <hb-ot.h>
#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "quorrelGlyph/bidi_runs.hpp"
#include "quorrelGlyph/engine.hpp"
#include "quorrelGlyph/fallback.hpp"
#include "quorrelGlyph/rich_layout.hpp"
#include "quorrelGlyph/shaping.hpp"
#include "quorrelGlyph/utf8.hpp"

namespace daxo::quorrel_glyph {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// A limit at or above the largest finite float means "no limit": callers pass
// that value for unlimited widths.
float limit_of(float v) {
  // fmax returns the other operand when one is NaN, so a NaN, zero or negative width becomes a
  // limit of 1 pixel.
  const float x = std::fmax(1.0f, v);
  return x >= std::numeric_limits<float>::max() ? kInf : x;
}

// An empty text counts as ASCII. Lines that pass skip fallback, bidi and line break analysis, and
// monospace text that passes is laid out in fixed cells.
bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 128) return false;
  }
  return true;
}

// Looks for strong right-to-left letters and the explicit right-to-left controls. Arabic-Indic
// digits have a bidi class of their own and do not count, so a line with such digits and no
// right-to-left letter is shaped without levels.
bool has_rtl(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 128) {
      ++i;
      continue;
    }
    std::size_t len = 1;
    const char32_t c = decode_utf8_at(s, i, len);
    i += len;
    switch (u_charDirection(static_cast<UChar32>(c))) {
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC:
      case U_RIGHT_TO_LEFT_EMBEDDING:
      case U_RIGHT_TO_LEFT_OVERRIDE:
      case U_RIGHT_TO_LEFT_ISOLATE:
        return true;
      default:
        break;
    }
  }
  return false;
}

// ICU objects kept open for the life of a thread. Both hold the text they were last given, so
// threads cannot share them, and keeping them avoids opening new ones for every line.
struct ThreadIcu {
  UBiDi* bidi = nullptr;
  UBreakIterator* line = nullptr;
  ThreadIcu() {
    UErrorCode err = U_ZERO_ERROR;
    bidi = ubidi_open();
    line = ubrk_open(UBRK_LINE, "", nullptr, 0, &err);
    // A null iterator makes line_break_opportunities return nothing, which leaves wrapping with
    // the break characters alone.
    if (U_FAILURE(err)) line = nullptr;
  }
  ~ThreadIcu() {
    if (bidi != nullptr) ubidi_close(bidi);
    if (line != nullptr) ubrk_close(line);
  }
};

ThreadIcu& thread_icu() {
  thread_local ThreadIcu icu;
  return icu;
}

// Logical bidi runs of a line on this thread's ICU object.
std::vector<BidiRun> bidi_runs(std::string_view s, std::uint8_t& base_level) {
  return logical_bidi_runs(thread_icu().bidi, s, base_level);
}

// Whether the line breaking algorithm can find opportunities that the break
// characters do not give: ideographs, kana, hangul, emoji and the other
// characters from U+0E00 on, and the Armenian and Hebrew hyphens. Lines of
// alphabetic scripts below that break only at spaces and hyphens either way.
bool needs_line_breaking(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // U+0580 is encoded as D6 80, so a lead byte below D6 means a lower code point. Continuation
    // bytes (80 to BF) are below D6 too, which lets the loop step through skipped characters byte
    // by byte.
    if (static_cast<unsigned char>(s[i]) < 0xD6) {  // everything below U+0580
      ++i;
      continue;
    }
    std::size_t len = 1;
    const char32_t c = decode_utf8_at(s, i, len);
    if (c >= 0x0E00 || c == 0x058A || c == 0x05BE) return true;
    i += len;
  }
  return false;
}

// UAX #14 break opportunities (byte offsets strictly inside the line).
std::vector<std::size_t> line_break_opportunities(std::string_view s) {
  std::vector<std::size_t> out;
  UBreakIterator* it = thread_icu().line;
  if (it == nullptr) return out;
  UErrorCode err = U_ZERO_ERROR;
  UText text_on_stack = UTEXT_INITIALIZER;
  UText* ut = utext_openUTF8(&text_on_stack, s.data(), static_cast<int64_t>(s.size()), &err);
  if (U_FAILURE(err)) return out;
  ubrk_setUText(it, ut, &err);
  if (U_SUCCESS(err)) {
    for (int32_t p = ubrk_first(it); p != UBRK_DONE; p = ubrk_next(it)) {
      // The iterator also reports 0 and the end of the text as boundaries; neither is a place
      // inside the line, so both are dropped.
      if (p > 0 && static_cast<std::size_t>(p) < s.size()) out.push_back(static_cast<std::size_t>(p));
    }
  }
  utext_close(ut);
  return out;
}

// Decodes the character that starts at `offset`. U+FFFF, a noncharacter, stands for "none here":
// past the end or inside a multi-byte sequence. Neither is_white_space nor breaks_after accepts
// it.
char32_t char_at(std::string_view text, std::uint64_t offset) {
  if (offset < text.size() && static_cast<unsigned char>(text[offset]) < 0x80)
    return static_cast<unsigned char>(text[offset]);
  if (offset >= text.size() || !is_utf8_boundary(text, offset)) return 0xFFFF;
  std::size_t len = 1;
  return decode_utf8_at(text, offset, len);
}

// Table form of is_white_space for ASCII, read once per glyph while wrapping; the two have to
// agree.
constexpr std::array<bool, 128> kAsciiWhite = [] {
  std::array<bool, 128> t{};
  for (int c = 0x09; c <= 0x0D; ++c) t[c] = true;
  t[' '] = true;
  return t;
}();

// Must match is_break_character below 128. The exception for a hyphen before a number is not in
// the table, so place_piece tests it separately.
constexpr std::array<bool, 128> kAsciiBreak = [] {
  std::array<bool, 128> t{};
  for (int c = 0x09; c <= 0x0D; ++c) t[c] = true;
  t[' '] = t['-'] = t['/'] = t['\\'] = true;
  return t;
}();

}  // namespace

bool is_break_character(char32_t c) noexcept {
  if (c == '-' || c == '/' || c == '\\') return true;
  return is_white_space(c);
}

bool is_white_space(char32_t c) noexcept {
  // The White_Space property, which Unicode keeps stable.
  if (c < 128) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  if (c < 0x2000) return c == 0x85 || c == 0xA0 || c == 0x1680;
  // Everything below U+2000 has returned already, so the first comparison covers U+2000 to U+200A.
  return c <= 0x200A || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_number_at(std::string_view text, std::size_t offset) noexcept {
  if (offset >= text.size()) return false;
  const auto b = static_cast<unsigned char>(text[offset]);
  if (b < 0x80) return b >= '0' && b <= '9';
  const char32_t c = char_at(text, offset);
  // Digits outside ASCII count through their line breaking class, so a hyphen before an
  // Arabic-Indic digit stays joined to it as well.
  return c != 0xFFFF && u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_LINE_BREAK) == U_LB_NUMERIC;
}

bool breaks_after(std::string_view text, std::size_t offset) noexcept {
  const char32_t c = char_at(text, offset);
  if (c == 0xFFFF || !is_break_character(c)) return false;
  // No break between a hyphen and the number it signs or joins ("-2", "B-12").
  return !(c == '-' && is_number_at(text, offset + 1));
}

// The order of the tests sets the priority. Monospace ignores slant and weight, and Italic wins
// over weight, so bold italic Sans gets SansItalic. Oblique has no face of its own and falls
// through to the weight test.
EmbeddedFace primary_face(TextFamily family, TextSlant style, TextWeight weight) noexcept {
  if (family == TextFamily::Monospace) return EmbeddedFace::Monospace;
  if (style == TextSlant::Italic) return EmbeddedFace::SansItalic;
  if (weight != TextWeight::Normal) return EmbeddedFace::SansVariable;
  return EmbeddedFace::SansRegular;
}

// Colour, decoration and the span's byte range are not compared. A span in another style therefore
// sends the request to the full path even if its range is empty.
bool takes_plain_path(const TextLayoutRequest& r) noexcept {
  if (r.force_full != 0) return false;
  for (const TextSpan& s : r.spans) {
    if (s.metrics.present() || s.family != r.family || s.style != r.style || s.weight != r.weight)
      return false;
  }
  return true;
}

// The glyphs come out in logical order, with clusters as byte offsets into the line; place_piece
// adds the line's position in the text. `levels` stays empty unless the line has right-to-left
// characters, and `break_before` unless extra break opportunities were found, so a reader has to
// test for empty before indexing.
std::shared_ptr<const ShapedLine> shape_line_uncached(const QuorrelGlyphEngine& engine, EmbeddedFace primary,
                                                      TextWeight weight, float font_size,
                                                      std::string_view line) {
  auto out = std::make_shared<ShapedLine>();
  if (line.empty()) return out;
  out->glyphs.reserve(line.size());
  if (is_ascii(line)) {
    shape_run_into(out->glyphs, engine.slot(primary), primary, weight, line, font_size, 0,
                   RunDirection::Guess);
    return out;
  }
  const std::vector<FaceRun> runs = fallback_runs(engine, primary, line);
  if (!has_rtl(line)) {
    for (const FaceRun& r : runs) {
      shape_run_into(out->glyphs, engine.slot(r.face), r.face, weight, line.substr(r.start, r.end - r.start),
                     font_size, r.start, RunDirection::Guess);
    }
  } else {
    // Shape each piece of a face run that lies in one bidi run with the
    // direction of its level, and keep the glyphs in logical order so the line
    // can be wrapped before it is reordered for display.
    const std::vector<BidiRun> levels = bidi_runs(line, out->base_level);
    // Moves forward only, since face runs and bidi runs are both walked in text order. Face runs
    // [0,4) and [4,10) with bidi runs [0,6) and [6,10) give the pieces [0,4), [4,6) and [6,10).
    std::size_t b = 0;
    for (const FaceRun& r : runs) {
      std::size_t pos = r.start;
      while (pos < r.end) {
        while (b + 1 < levels.size() && levels[b].end <= pos) ++b;
        const BidiRun& br = levels[b];
        // The pos + 1 makes the loop gain at least one byte even when the bidi run ends at or
        // before pos.
        const std::size_t end = std::min(r.end, std::max(br.end, pos + 1));
        const std::size_t first = out->glyphs.size();
        const bool rtl = (br.level & 1) != 0;
        shape_run_into(out->glyphs, engine.slot(r.face), r.face, weight, line.substr(pos, end - pos),
                       font_size, pos, rtl ? RunDirection::RightToLeft : RunDirection::LeftToRight);
        // HarfBuzz returns right-to-left glyphs in visual order, so the piece just appended is
        // turned round.
        if (rtl) std::reverse(out->glyphs.begin() + static_cast<std::ptrdiff_t>(first), out->glyphs.end());
        // Gives the new glyphs this run's level and keeps `levels` parallel to `glyphs`.
        out->levels.resize(out->glyphs.size(), br.level);
        pos = end;
      }
    }
  }
  const std::vector<std::size_t> opps =
      needs_line_breaking(line) ? line_break_opportunities(line) : std::vector<std::size_t>{};
  if (!opps.empty()) {
    out->break_before.assign(out->glyphs.size(), 0);
    std::vector<std::uint8_t> is_opp(line.size() + 1, 0);
    for (std::size_t p : opps) is_opp[p] = 1;
    for (std::size_t gi = 0; gi < out->glyphs.size(); ++gi) {
      const std::uint64_t c = out->glyphs[gi].cluster;
      // A cluster can own several glyphs, such as a base and its mark. Marking the first one alone
      // keeps a line from starting inside the cluster.
      const bool first_of_cluster = gi == 0 || out->glyphs[gi - 1].cluster != c;
      if (first_of_cluster && c < is_opp.size() && is_opp[c]) out->break_before[gi] = 1;
    }
  }
  return out;
}

// Empty lines share one static result and leave the cache alone. The caller shares ownership of
// what it gets, so a line stays valid after the cache drops it.
std::shared_ptr<const ShapedLine> shaped_line(const QuorrelGlyphEngine& engine, EmbeddedFace primary,
                                              TextWeight weight, float font_size, std::string_view line) {
  if (line.empty()) {
    static const auto empty = std::make_shared<const ShapedLine>();
    return empty;
  }
  ShapeCache& cache = engine.shape_cache();
  if (auto hit = cache.lookup(primary, weight, font_size, line)) return hit;
  auto made = shape_line_uncached(engine, primary, weight, font_size, line);
  cache.insert(primary, weight, font_size, line, made);
  return made;
}

namespace {

// State of one layout. An object serves a single run(), which moves the result out and does not
// reset the pen, line and break fields. The current line is the glyphs from F_ to the end of the
// list, except during a word break, when it ends at K_.
class PlainLayout {
 public:
  PlainLayout(const QuorrelGlyphEngine& engine, const TextLayoutRequest& req) : engine_(engine), req_(req) {}

  TextLayout run() {
    const EmbeddedFace primary = primary_face(req_.family, req_.style, req_.weight);
    const FaceSlot& slot = engine_.slot(primary);
    const float upem = static_cast<float>(slot.units_per_em);
    // Sizes below 1 pixel are measured as 1 pixel, and a face with zero units per em gets a scale
    // of 1 instead of a division by zero.
    scale_ = upem == 0.0f ? 1.0f : std::fmax(req_.font_size, 1.0f) / upem;
    const float asc = slot.ascender[weight_index(req_.weight)] * scale_;
    const float desc = slot.descender[weight_index(req_.weight)] * scale_;
    L_ = std::fmax(1.0f, std::fmax(req_.line_height, req_.font_size));
    W_ = limit_of(req_.max_width);
    H_ = std::fmax(1.0f, req_.max_height);
    // Baseline offset from the line's top: the ascender plus half the space that the text box
    // leaves in the line height. A box taller than the line leaves none, so the offset is then the
    // ascender itself.
    B_ = asc + std::fmax(0.0f, L_ - std::fmax(1.0f, asc + std::fabs(desc))) * 0.5f;
    // Size in quarter pixels for the raster key: 16 gives 64 and 12.3 gives 49. The upper bound is
    // checked on the double because converting an out-of-range value to an integer is undefined;
    // the result is then held between 1 and 65535.
    const double q = std::round(static_cast<double>(std::fmax(req_.font_size, 0.25f)) * 4.0);
    std::uint64_t qs = q >= 4294967295.0 ? 4294967295u : static_cast<std::uint64_t>(q);
    if (qs == 0) qs = 1;
    if (qs > 65535) qs = 65535;
    size_q_ = static_cast<std::uint16_t>(qs);
    wrapping_ = req_.wrap != TextWrap::None && std::isfinite(W_);
    Y_ = B_;
    if (req_.family == TextFamily::Monospace && is_ascii(req_.text)) {
      fixed_cells(slot);
    } else {
      general(primary);
    }
    TextLayout& out = out_;
    float width = max_width_;
    // An unwrapped line, or a word that may not be split, can be wider than the limit. The
    // reported width is cut back unless the request asks for the real one; the line's own width is
    // left as it is.
    if (req_.unclamped_width == 0 && std::isfinite(W_)) width = std::fmin(width, W_);
    out.width = std::fmax(width, 0.0f);
    // The last line kept in a truncated layout may reach below the limit, so the limit itself is
    // reported.
    out.height = truncated_ ? H_ : std::fmax(L_, out.lines.empty() ? L_ : out.lines.back().top + L_);
    out.truncated = truncated_ ? 1 : 0;
    return std::move(out_);
  }

 private:
  // Finishes the line of glyphs [F, end). Returns true when the layout stops.
  bool finish_line(std::uint64_t end, float width, std::uint64_t end_byte) {
    auto& glyphs = out_.glyphs;
    // White space hanging past the width limit is not part of the line's width.
    if (width > W_) {
      std::uint64_t k = end;
      while (k > F_ && is_white_space(char_at(req_.text, glyphs[k - 1].start))) --k;
      // The trailing white space starts at glyph k. The width is cut to that glyph's pen and grows
      // again over the white space that still fits. This relies on pens rising in logical order,
      // so it has to come before reorder_visually.
      if (k < end) {
        width = glyphs[k].pen_x;
        for (; k < end && glyphs[k].pen_x + glyphs[k].advance <= W_; ++k)
          width = glyphs[k].pen_x + glyphs[k].advance;
      }
    }
    if (levels_ != nullptr) reorder_visually(end);
    float offset = 0.0f;
    if (std::isfinite(W_)) {
      if (req_.align == TextAlign::Right || req_.align == TextAlign::End) offset = W_ - width;
      if (req_.align == TextAlign::Center) offset = (W_ - width) * 0.5f;
      // The negated comparison also catches NaN. An overfull line gets no shift and starts at the
      // left edge.
      if (!(offset > 0.0f)) offset = 0.0f;
    }
    if (offset != 0.0f) {
      for (std::uint64_t i = F_; i < end; ++i) {
        glyphs[i].pen_x += offset;
        glyphs[i].draw_x += offset;
      }
    }
    out_.lines.push_back(TextLine{F_, end, S_, end_byte, offset, Y_, Y_ - B_, L_, width});
    max_width_ = std::fmax(max_width_, width);
    // A line that ends below the height limit is kept, but nothing follows it
    // unless it is the first line.
    if (out_.lines.size() >= 2 && (Y_ - B_) + L_ > H_) {
      truncated_ = true;
      return true;
    }
    return false;
  }

  // Moves to the next line; true when its top is at or below the height limit.
  bool advance() {
    Y_ += L_;
    if (Y_ - B_ >= H_) {
      truncated_ = true;
      return true;
    }
    return false;
  }

  // UAX #9 L1 (trailing white space to the base level) and L2 (reverse runs
  // from the highest level down to the lowest odd level) on glyphs [F, end).
  void reorder_visually(std::uint64_t end) {
    auto& glyphs = out_.glyphs;
    const std::size_t n = static_cast<std::size_t>(end - F_);
    if (n == 0) return;
    // Scratch lists kept per thread: every right-to-left line comes here.
    thread_local std::vector<std::uint8_t> lv;
    thread_local std::vector<std::size_t> order;
    thread_local std::vector<PlacedGlyph> line;
    lv.assign(n, 0);
    std::uint8_t max_level = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // The levels are counted from the start of the piece, the glyphs from the start of the
      // layout. place_piece adds one placed glyph per shaped glyph, so subtracting piece_first_
      // converts one index into the other.
      lv[i] = (*levels_)[static_cast<std::size_t>(F_ - piece_first_) + i];
    }
    for (std::size_t i = n; i-- > 0;) {
      const char32_t c = char_at(req_.text, glyphs[F_ + i].start);
      if (c == 0xFFFF || !(is_break_character(c) && c != '-' && c != '/' && c != '\\')) break;
      lv[i] = base_level_;
    }
    std::uint8_t min_odd = 255;
    for (std::uint8_t l : lv) {
      max_level = std::max(max_level, l);
      if (l & 1) min_odd = std::min(min_odd, l);
    }
    if (max_level == 0 || min_odd == 255) return;
    order.resize(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    // With levels 1 1 2 2 1, the pass for level 2 swaps positions 2 and 3 and the pass for level 1
    // reverses all five, which gives the order 4 2 3 1 0.
    for (int level = max_level; level >= min_odd; --level) {
      std::size_t i = 0;
      while (i < n) {
        if (lv[order[i]] < level) {
          ++i;
          continue;
        }
        std::size_t j = i;
        while (j < n && lv[order[j]] >= level) ++j;
        std::reverse(order.begin() + static_cast<std::ptrdiff_t>(i),
                     order.begin() + static_cast<std::ptrdiff_t>(j));
        i = j;
      }
    }
    line.assign(glyphs.begin() + static_cast<std::ptrdiff_t>(F_),
                glyphs.begin() + static_cast<std::ptrdiff_t>(end));
    // Pens are dealt out again from the line's left edge, and every glyph keeps its drawing offset
    // from its pen. Reading from the copy matters because the loop overwrites the glyphs in place.
    float x = line[0].pen_x;
    for (std::size_t i = 0; i < n; ++i) {
      PlacedGlyph g = line[order[i]];
      const float off = g.draw_x - g.pen_x;
      g.pen_x = x;
      g.draw_x = x + off;
      x += g.advance;
      glyphs[F_ + i] = g;
    }
  }

  void reset_break() {
    k_known_ = false;
    k_soft_ = false;
  }

  void general(EmbeddedFace primary) {
    const std::string_view text = req_.text;
    auto& glyphs = out_.glyphs;
    std::size_t offset = 0;
    while (offset < text.size() && !stopped_) {
      const std::size_t nl = text.find('\n', offset);
      const std::size_t piece_end = nl == std::string_view::npos ? text.size() : nl + 1;
      const bool ends_lf = nl != std::string_view::npos;
      std::string_view line = text.substr(offset, piece_end - offset);
      while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
      while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      const auto shaped = shaped_line(engine_, primary, req_.weight, req_.font_size, line);
      // The line's levels are read until the line is finished, which may be
      // after this piece's loop turn: hold the shaped line itself, since
      // another thread may evict it from the shared cache meanwhile.
      current_shaped_ = shaped;
      levels_ = shaped->levels.empty() ? nullptr : &shaped->levels;
      base_level_ = shaped->base_level;
      piece_first_ = glyphs.size();
      glyphs.reserve(glyphs.size() + shaped->glyphs.size());
      place_piece(*shaped, offset);
      if (stopped_) break;
      if (ends_lf) {
        // The end byte leaves out the line feed and the carriage returns before it, while S_ moves
        // past them: in "a\r\nb" the lines cover bytes [0,1) and [3,4).
        if (finish_line(glyphs.size(), P_, offset + line.size()) || advance()) {
          stopped_ = true;
          break;
        }
        F_ = glyphs.size();
        S_ = piece_end;
        P_ = 0.0f;
        reset_break();
        levels_ = nullptr;
        current_shaped_.reset();
      }
      offset = piece_end;
    }
    // Closes the last line. After a final line feed this is an empty line that starts at the end
    // of the text, and an empty text gets its single line here.
    if (!stopped_) finish_line(glyphs.size(), P_, text.size());
    levels_ = nullptr;
    current_shaped_.reset();
  }

  void place_piece(const ShapedLine& sl, std::size_t piece_offset) {
    auto& glyphs = out_.glyphs;
    for (std::size_t gi = 0; gi < sl.glyphs.size(); ++gi) {
      const ShapedGlyph& g = sl.glyphs[gi];
      const std::uint64_t start = piece_offset + g.cluster;
      const float a = g.advance > 0.0f ? g.advance : 0.0f;  // NaN counts as 0, like fmax
      const std::uint64_t n = glyphs.size();
      // A break opportunity of the line breaking algorithm before this glyph
      // (between ideographs, for example) lets the line break right here.
      if (!sl.break_before.empty() && sl.break_before[gi] && n > F_ && !(k_known_ && K_ == n)) {
        // A break already recorded at n is left alone, so one that follows a space stays a hard
        // break.
        K_ = n;
        k_known_ = true;
        k_soft_ = true;
      }
      const auto b0 = start < req_.text.size() ? static_cast<unsigned char>(req_.text[start]) : 0x80u;
      // Only the first glyph of a cluster may start a line, and white space
      // never does: it hangs past the end of the line.
      if (wrapping_ && P_ > 0.0f && P_ + g.x_offset + a > W_ &&
          (gi == 0 || sl.glyphs[gi - 1].cluster != g.cluster) &&
          !(b0 < 0x80 ? kAsciiWhite[b0] : is_white_space(char_at(req_.text, start)))) {
        // K_ == n means that no placed glyph would move to the new line. A soft break may be taken
        // there, but a hard one, just after a space for instance, is not. WordOrGlyph then breaks
        // at the same spot through the glyph break below, while Word lets the glyph run over the
        // limit.
        if (req_.wrap != TextWrap::Glyph && k_known_ && F_ < K_ && (K_ < n || (k_soft_ && K_ == n))) {
          if (!word_break(start)) return;
        }
        // Tested again because word_break has moved the pen: the carried glyphs and this one
        // together can still be too wide for the new line.
        if (req_.wrap != TextWrap::Word && P_ > 0.0f && P_ + g.x_offset + a > W_) {
          if (finish_line(glyphs.size(), P_, start) || advance()) {
            stopped_ = true;
            return;
          }
          F_ = glyphs.size();
          S_ = start;
          P_ = 0.0f;
          reset_break();
        }
      }
      // Built in place: a copy of a stack record costs more than the rest of the loop.
      PlacedGlyph& p = glyphs.emplace_back();
      p.start = start;
      p.end = std::min<std::uint64_t>(start + g.cluster_len, req_.text.size());
      p.pen_x = P_;
      p.draw_x = P_ + g.x_offset;
      p.draw_y = Y_ - g.y_offset;
      p.advance = a;
      p.key.font = g.face;
      p.key.family = req_.family;
      p.key.style = req_.style;
      p.key.weight = req_.weight;
      p.key.glyph_id = g.glyph_id;
      p.key.size_quarter_px = size_q_;
      p.rtl = g.rtl;
      if (b0 < 0x80 ? kAsciiBreak[b0] && !(b0 == '-' && is_number_at(req_.text, start + 1))
                    : breaks_after(req_.text, start)) {
        // The index of the glyph that comes next, so a line may end with this one. A later break
        // replaces an earlier one.
        K_ = glyphs.size();
        k_known_ = true;
        k_soft_ = false;
      }
      P_ += g.advance;
    }
  }

  // Word break at K: finishes [F, K) and moves the glyphs after K to the new
  // line. Returns false when the layout stops.
  bool word_break(std::uint64_t pending_start) {
    auto& glyphs = out_.glyphs;
    const std::uint64_t n = glyphs.size();
    const PlacedGlyph& last = glyphs[K_ - 1];
    // Width and end byte are read before finish_line, which may reorder the glyphs; `last` is a
    // reference and could then show a different glyph.
    const float width = last.draw_x + last.advance;
    const std::uint64_t end_byte = last.end;
    if (finish_line(K_, width, end_byte) || advance()) {
      stopped_ = true;
      return false;
    }
    float p = 0.0f;
    if (K_ < n) {
      // The carried glyphs still sit on the finished line. They shift left so that the first one
      // draws at 0, and down by L_, the same step advance() gave Y_. The pen resumes at their
      // furthest right edge.
      const float dx = glyphs[K_].draw_x;
      for (std::uint64_t i = K_; i < n; ++i) {
        glyphs[i].pen_x -= dx;
        glyphs[i].draw_x -= dx;
        glyphs[i].draw_y += L_;
        p = std::fmax(p, glyphs[i].draw_x + glyphs[i].advance);
      }
    }
    P_ = p;
    F_ = K_;
    // With nothing carried over, the line starts at the glyph that is about to be placed.
    S_ = K_ < n ? glyphs[K_].start : pending_start;
    reset_break();
    for (std::uint64_t m = n; m-- > F_;) {
      if (breaks_after(req_.text, glyphs[m].start)) {
        K_ = m + 1;
        k_known_ = true;
        break;
      }
    }
    return true;
  }

  // Lays out ASCII monospace text in one pass without shaping or the cache. Line feeds and
  // carriage returns get no glyph; any other byte gets exactly one, in a cell of equal width.
  void fixed_cells(const FaceSlot& slot) {
    hb_font_t* font = slot.font(req_.weight);
    std::array<std::uint32_t, 128> ids{};
    for (std::uint32_t b = 0; b < 128; ++b) {
      hb_codepoint_t g = 0;
      // Symbol fonts place their characters at U+F000 plus the byte, so "A" (0x41) is looked up
      // again as U+F041.
      if (!(hb_font_get_nominal_glyph(font, b, &g) && g != 0) && slot.symbol_cmap) {
        g = 0;
        hb_font_get_nominal_glyph(font, b | 0xF000u, &g);
      }
      ids[b] = g;
    }
    float widest = 0.0f;
    for (char c : {'m', 'W', '0'}) {
      widest = std::fmax(
          widest, static_cast<float>(hb_font_get_glyph_h_advance(font, ids[static_cast<unsigned>(c)])));
    }
    // Rounding keeps the cells on whole pixels, and the minimum of 1 keeps the pen moving when the
    // three glyphs have no advance.
    const float cell = std::fmax(std::round(widest * scale_), 1.0f);
    const std::string_view text = req_.text;
    auto& glyphs = out_.glyphs;
    auto is_break = [](char c) {
      return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '-' || c == '/' ||
             c == '\\';
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\n') {
        if (finish_line(glyphs.size(), P_, i) || advance()) {
          stopped_ = true;
          return;
        }
        S_ = i + 1;
        F_ = glyphs.size();
        P_ = 0.0f;
        reset_break();
        continue;
      }
      if (c == '\r') continue;
      const std::uint64_t n = glyphs.size();
      const bool white = c == ' ' || (c >= 0x09 && c <= 0x0D);
      if (wrapping_ && !white && P_ > 0.0f && P_ + cell > W_) {
        // Breaks here come from break characters alone, so there is no soft case and K_ has to lie
        // before the glyph being placed.
        if (req_.wrap != TextWrap::Glyph && k_known_ && F_ < K_ && K_ < n) {
          if (!word_break(i)) return;
        }
        if (req_.wrap != TextWrap::Word && P_ > 0.0f && P_ + cell > W_) {
          if (finish_line(glyphs.size(), P_, i) || advance()) {
            stopped_ = true;
            return;
          }
          F_ = glyphs.size();
          S_ = i;
          P_ = 0.0f;
          reset_break();
        }
      }
      PlacedGlyph p;
      p.start = i;
      p.end = i + 1;
      p.pen_x = P_;
      p.draw_x = P_;
      p.draw_y = Y_;
      p.advance = cell;
      p.key = QuorrelGlyphRasterKey{EmbeddedFace::Monospace,
                                    TextFamily::Monospace,
                                    req_.style,
                                    req_.weight,
                                    ids[static_cast<unsigned char>(c)],
                                    size_q_,
                                    0,
                                    0};
      p.rtl = 0;
      glyphs.push_back(p);
      if (is_break(c) && !(c == '-' && is_number_at(text, i + 1))) {
        K_ = glyphs.size();
        k_known_ = true;
      }
      P_ += cell;
    }
    finish_line(glyphs.size(), P_, text.size());
  }

  const QuorrelGlyphEngine& engine_;
  const TextLayoutRequest& req_;
  TextLayout out_;
  float scale_ = 1.0f;
  // Line height, width limit, height limit, baseline offset from a line's top, current baseline
  // and pen position, in that order.
  float L_ = 1.0f;
  float W_ = kInf;
  float H_ = kInf;
  float B_ = 0.0f;
  float Y_ = 0.0f;
  float P_ = 0.0f;
  float max_width_ = 0.0f;
  std::uint16_t size_q_ = 1;
  bool wrapping_ = false;
  bool truncated_ = false;
  bool stopped_ = false;
  // The current line's first glyph and start byte, then the glyph that would open the next line.
  // K_ has a meaning only while k_known_ is set.
  std::uint64_t F_ = 0;
  std::uint64_t S_ = 0;
  std::uint64_t K_ = 0;
  bool k_known_ = false;
  // Set when the break at K_ came from the line breaking algorithm and not from a break character.
  bool k_soft_ = false;
  // Null when the current piece has no levels, in which case finish_line skips the reordering.
  const std::vector<std::uint8_t>* levels_ = nullptr;
  std::shared_ptr<const ShapedLine> current_shaped_;  // owns what levels_ points into
  std::uint8_t base_level_ = 0;
  std::uint64_t piece_first_ = 0;
};

}  // namespace

TextLayout layout_text_buffer(const QuorrelGlyphEngine& engine, const TextLayoutRequest& request) {
  if (!takes_plain_path(request)) return full_layout(engine, request);
  // The object keeps references to the engine and the request, which is fine for a temporary that
  // ends with this statement.
  return PlainLayout(engine, request).run();
}

}  // namespace daxo::quorrel_glyph
