/*
 * Turns attributed text into lines of positioned glyphs in two cached stages, with an empty
 * optional in a paragraph meaning that its stage has not run yet. Setting the text builds fresh
 * paragraphs, and the width and wrap setters only store values; layout then shapes what has no
 * shape and breaks what has no lines or was broken under other settings. Shaping reuses the ICU
 * handles and the call counter held by the font system, so two threads must not lay out with one
 * font system at once. Line breaking reads only the finished shape and the buffer's own settings.
 * Glyphs stay in logical order until a line is emitted, where they are put in display order.
 */
#include "quorrelGlyph/rich_text.hpp"

#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "quorrelGlyph/bidi_runs.hpp"
#include "quorrelGlyph/engine.hpp"
#include "quorrelGlyph/fallback.hpp"
#include "quorrelGlyph/layout.hpp"
#include "quorrelGlyph/shaping.hpp"
#include "quorrelGlyph/utf8.hpp"

namespace daxo::quorrel_glyph {

namespace {

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 128) return false;
  }
  return true;
}

// Thresholds are tested from the heaviest down, so a weight between two steps takes the lower one:
// 650 gives Semibold, and 350 gives Normal.
TextWeight text_weight_of(std::uint16_t weight) {
  if (weight >= 700) return TextWeight::Bold;
  if (weight >= 600) return TextWeight::Semibold;
  if (weight >= 500) return TextWeight::Medium;
  return TextWeight::Normal;
}

using LevelRun = BidiRun;

// Logical bidi runs; ASCII text is one left-to-right run without asking ICU,
// and a text ICU gives no runs for is one run at the base level.
std::vector<LevelRun> level_runs(UBiDi* bidi, std::string_view s, std::uint8_t& base_level) {
  base_level = 0;
  if (is_ascii(s) || bidi == nullptr) return {{0, s.size(), 0}};
  std::vector<LevelRun> runs = logical_bidi_runs(bidi, s, base_level);
  // The result always holds at least one run, even for an empty text. shape_paragraph relies on
  // this when it indexes the list without checking its size.
  if (runs.empty()) runs.push_back({0, s.size(), base_level});
  return runs;
}

// UAX #14 break opportunities strictly inside the text, as flags per byte.
std::vector<std::uint8_t> break_opportunities(UBreakIterator* it, std::string_view s) {
  // One flag more than there are bytes, all zero. Each failure below returns the flags still
  // unset, so the paragraph then breaks only after its break characters.
  std::vector<std::uint8_t> out(s.size() + 1, 0);
  if (it == nullptr || s.empty()) return out;
  UErrorCode err = U_ZERO_ERROR;
  UText text_on_stack = UTEXT_INITIALIZER;
  UText* ut = utext_openUTF8(&text_on_stack, s.data(), static_cast<int64_t>(s.size()), &err);
  if (U_FAILURE(err)) return out;
  ubrk_setUText(it, ut, &err);
  if (U_SUCCESS(err)) {
    for (int32_t p = ubrk_first(it); p != UBRK_DONE; p = ubrk_next(it)) {
      // The text was opened as UTF-8, so ICU's positions are byte offsets and can index the flags
      // directly. The boundaries at 0 and at the end of the text are dropped, because no new line
      // starts there.
      if (p > 0 && static_cast<std::size_t>(p) < s.size()) out[static_cast<std::size_t>(p)] = 1;
    }
  }
  utext_close(ut);
  return out;
}

// Gives the noncharacter 0xFFFF for an offset past the end or inside a multi-byte sequence, so
// callers can test the result without checking the offset first.
char32_t char_at(std::string_view text, std::size_t offset) {
  if (offset >= text.size() || !is_utf8_boundary(text, offset)) return 0xFFFF;
  std::size_t len = 1;
  return decode_utf8_at(text, offset, len);
}

// Ascent and descent in pixels of a face at a weight and size.
std::pair<float, float> face_metrics(const FaceSlot& slot, TextWeight weight, float font_size) {
  // A size that is NaN or below 1 counts as 1 pixel, and zero units per em count as 1 to avoid
  // dividing by zero. With 2048 units per em, an ascender of 1900 at size 16 gives 1900 * 16 /
  // 2048, about 14.8 pixels. The descent comes out positive whichever sign the font stores.
  const float size = std::isnan(font_size) ? 1.0f : std::fmax(font_size, 1.0f);
  const float scale = size / static_cast<float>(slot.units_per_em == 0 ? 1 : slot.units_per_em);
  return {slot.ascender[weight_index(weight)] * scale,
          std::fabs(slot.descender[weight_index(weight)] * scale)};
}

}  // namespace

// The engine is held by reference and must outlive this object. The loop reads the member
// database_, since the parameter has been moved from by then, and emplace keeps the first entry
// when several records share an engine face.
FontSystem::FontSystem(std::string locale, FontDatabase database, const QuorrelGlyphEngine& engine,
                       std::unordered_map<FontFaceId, EmbeddedFace, FontFaceIdHash> faces)
    : locale_(std::move(locale)), database_(std::move(database)), engine_(engine), faces_(std::move(faces)) {
  // Each engine face is found again under the first database face that names it.
  for (const auto& record : database_.faces()) {
    auto it = faces_.find(record.id);
    if (it != faces_.end()) ids_.emplace(static_cast<std::uint8_t>(it->second), record.id);
  }
  bidi_ = ubidi_open();
  UErrorCode err = U_ZERO_ERROR;
  // Opened without text: break_opportunities points this one iterator at each paragraph in turn.
  // On failure it stays null, which that function accepts.
  line_breaks_ = ubrk_open(UBRK_LINE, locale_.c_str(), nullptr, 0, &err);
  if (U_FAILURE(err)) line_breaks_ = nullptr;
}

FontSystem::~FontSystem() {
  if (bidi_ != nullptr) ubidi_close(bidi_);
  if (line_breaks_ != nullptr) ubrk_close(line_breaks_);
}

std::optional<EmbeddedFace> FontSystem::engine_face(FontFaceId id) const noexcept {
  auto it = faces_.find(id);
  if (it == faces_.end()) return std::nullopt;
  return it->second;
}

std::optional<FontFaceId> FontSystem::face_id(EmbeddedFace face) const noexcept {
  auto it = ids_.find(static_cast<std::uint8_t>(face));
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

std::optional<FontFaceId> FontSystem::match(const RichAttrs& attrs) const {
  FontQuery q;
  q.families.push_back(FontFamily{attrs.family, std::nullopt});
  q.families.push_back(FontFamily{{}, GenericFamily::SansSerif});
  q.weight = attrs.weight;
  q.style = attrs.style;
  q.stretch = attrs.stretch;
  return database_.query(q);
}

RichBuffer::RichBuffer(float font_size, float line_height)
    : font_size_(font_size), line_height_(line_height) {}

void RichBuffer::set_text(std::string_view text, std::span<const RichAttrsRange> ranges,
                          const RichAttrs& defaults) {
  defaults_ = defaults;
  empty_metrics_known_ = false;
  // Dropping the paragraphs also drops their shapes, lines and alignment. New paragraphs start out
  // Left, so set_align has to be called after set_text.
  starts_.clear();
  paragraphs_.clear();
  std::vector<std::pair<std::size_t, std::size_t>> bounds;  // paragraph text ranges
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c != '\n' && c != '\r') {
      ++i;
      continue;
    }
    bounds.emplace_back(start, i);
    std::size_t next = i + 1;
    // A second, different line-end character belongs to the same ending, while a repeated one
    // starts another. "a\r\nb" gives two paragraphs, "a\n\nb" gives three with an empty one in the
    // middle.
    if (next < text.size() && (text[next] == '\n' || text[next] == '\r') && text[next] != c) ++next;
    start = next;
    i = next;
  }
  // The last paragraph is added even when it is empty, so an empty text has one paragraph and a
  // text ending in a line feed has an empty one after it.
  bounds.emplace_back(start, text.size());
  starts_.reserve(bounds.size());
  paragraphs_.reserve(bounds.size());
  // r passes only ranges that end at or before the paragraph's start. A range that spans several
  // paragraphs is therefore met again in each of them, which the inner loop handles with its own
  // index k.
  std::size_t r = 0;
  for (const auto& [ps, pe] : bounds) {
    starts_.push_back(ps);
    RichParagraph& p = paragraphs_.emplace_back();
    p.text.assign(text.substr(ps, pe - ps));
    std::size_t at = ps;
    while (r < ranges.size() && ranges[r].end <= ps) ++r;
    for (std::size_t k = r; k < ranges.size() && ranges[k].start < pe; ++k) {
      const std::size_t s = std::max(ranges[k].start, ps);
      const std::size_t e = std::min(ranges[k].end, pe);
      if (s >= e) continue;
      // Fills the gap before the range with the defaults, which needs ranges that are sorted and
      // do not overlap. For "ab\ncd" with one range from 1 to 4, the first paragraph gets defaults
      // 0-1 and range 1-2, and the second gets range 0-1 and defaults 1-2.
      if (s > at) p.attrs.push_back({at - ps, s - ps, defaults});
      p.attrs.push_back({s - ps, e - ps, ranges[k].attrs});
      at = e;
    }
    if (at < pe) p.attrs.push_back({at - ps, pe - ps, defaults});
  }
}

void RichBuffer::set_align(TextAlign align) {
  for (auto& p : paragraphs_) p.align = align;
}

void RichBuffer::layout(FontSystem& fonts) {
  // Looked up once and kept until set_text changes the default attributes.
  if (!empty_metrics_known_) {
    empty_ascent_ = 0.0f;
    empty_descent_ = 0.0f;
    if (const auto id = fonts.match(defaults_)) {
      if (const auto face = fonts.engine_face(*id)) {
        const auto [a, d] = face_metrics(fonts.engine().slot(fonts.engine().usable_face(*face)),
                                         text_weight_of(defaults_.weight), font_size_);
        empty_ascent_ = a;
        empty_descent_ = d;
      }
    }
    empty_metrics_known_ = true;
  }
  for (auto& p : paragraphs_) {
    if (!p.shape) {
      shape_paragraph(fonts, p);
      p.lines.reset();
    }
    // NaN is not equal to itself, so without the second test a NaN width would break every
    // paragraph again on each layout.
    const bool same_width = p.laid_width == width_ || (std::isnan(p.laid_width) && std::isnan(width_));
    if (!p.lines || !same_width || p.laid_wrap != wrap_ || p.laid_align != p.align) break_paragraph(p);
  }
}

void RichBuffer::shape_paragraph(FontSystem& fonts, RichParagraph& p) {
  RichShape shape;
  const std::string_view text = p.text;
  const std::vector<LevelRun> levels = level_runs(fonts.bidi_, text, shape.base_level);
  const QuorrelGlyphEngine& engine = fonts.engine();
  std::vector<ShapedGlyph> shaped;
  for (const RichAttrsRange& range : p.attrs) {
    const RichAttrs& a = range.attrs;
    const auto id = fonts.match(a);
    if (!id) continue;  // an empty database: nothing to draw with
    // A face that cannot be opened hands its text to the sans face.
    const EmbeddedFace primary =
        engine.usable_face(fonts.engine_face(*id).value_or(EmbeddedFace::SansRegular));
    const TextWeight weight = text_weight_of(a.weight);
    const float size = a.metrics ? a.metrics->first : font_size_;
    float line_height = a.metrics ? a.metrics->second : line_height_;
    // A line height that is zero, negative or not finite would spoil the line's height, so the
    // buffer's own value replaces it.
    if (!std::isfinite(line_height) || line_height <= 0.0f) line_height = line_height_;
    const std::string_view segment = text.substr(range.start, range.end - range.start);
    std::vector<FaceRun> face_runs;
    if (is_ascii(segment)) {
      face_runs.push_back({0, segment.size(), primary});
    } else {
      face_runs = fallback_runs(engine, primary, segment);
    }
    // Line metrics come from the face the attributes choose, not from the
    // faces that fallback draws single characters with: a line's baseline is
    // the same as on the plain path, whatever scripts it holds.
    const auto [ascent, descent] = face_metrics(engine.slot(primary), weight, size);
    // b indexes the bidi runs. It only moves forward within one attribute range, because pos only
    // grows, and it starts from 0 again for the next range.
    std::size_t b = 0;
    for (const FaceRun& fr : face_runs) {
      const FaceSlot& slot = engine.slot(fr.face);
      // A fallback face without a database record is reported under the id the attributes matched.
      // The run's engine_face still names the face that shaped it.
      const auto face_id = fonts.face_id(fr.face).value_or(*id);
      std::size_t pos = range.start + fr.start;
      const std::size_t end = range.start + fr.end;
      while (pos < end) {
        while (b + 1 < levels.size() && levels[b].end <= pos) ++b;
        const LevelRun& lr = levels[b];
        // The piece stops at the nearer end of the face run and the bidi run. Using at least pos +
        // 1 keeps the loop advancing even if the last bidi run ends before the text does.
        const std::size_t piece_end = std::min(end, std::max(lr.end, pos + 1));
        const bool rtl = (lr.level & 1) != 0;
        shaped.clear();
        shape_run_into(shaped, slot, fr.face, weight, text.substr(pos, piece_end - pos), size, pos,
                       rtl ? RunDirection::RightToLeft : RunDirection::LeftToRight);
        ++fonts.shape_calls_;
        // Right-to-left glyphs come from shaping in display order. Reversing them restores logical
        // order, which the cluster ends, the break flags and the line breaking below depend on.
        if (rtl) std::reverse(shaped.begin(), shaped.end());
        const auto run_index = static_cast<std::uint32_t>(shape.runs.size());
        shape.runs.push_back(RichRun{pos, piece_end, face_id, fr.face, weight, size, line_height, ascent,
                                     descent, lr.level, a.metadata});
        // Cluster ranges: a cluster ends where the next one starts.
        const std::size_t first = shape.glyphs.size();
        for (const ShapedGlyph& g : shaped) {
          RichGlyph& rg = shape.glyphs.emplace_back();
          rg.start = static_cast<std::size_t>(g.cluster);
          rg.glyph_id = g.glyph_id;
          rg.run = run_index;
          rg.advance = g.advance;
          rg.x_offset = g.x_offset;
          rg.y_offset = g.y_offset;
        }
        std::size_t following = piece_end;
        // Walks backwards so that the start of the next cluster is already known, and moves
        // following only at a cluster's first glyph, so all glyphs of a cluster share one end.
        // Starts 0, 0, 3 in a piece ending at 5 give ends 3, 3, 5.
        for (std::size_t k = shape.glyphs.size(); k-- > first;) {
          RichGlyph& g = shape.glyphs[k];
          g.end = std::max(g.start, following);
          if (k == first || shape.glyphs[k - 1].start != g.start) following = std::min(following, g.start);
        }
        pos = piece_end;
      }
    }
  }
  // Where a line may start: at a UAX #14 opportunity, or after a break
  // character (white space, "-", "/", "\"), always at the start of a cluster.
  const std::vector<std::uint8_t> opportunities = break_opportunities(fonts.line_breaks_, text);
  for (std::size_t i = 1; i < shape.glyphs.size(); ++i) {
    RichGlyph& g = shape.glyphs[i];
    const RichGlyph& prev = shape.glyphs[i - 1];
    // A glyph that continues the previous glyph's cluster can never start a line, or the cluster
    // would be split.
    if (g.start == prev.start) continue;
    if ((g.start < opportunities.size() && opportunities[g.start]) || breaks_after(text, prev.start)) {
      g.break_before = 1;
    }
  }
  p.shape = std::move(shape);
}

// Needs p.shape to be set, which layout sees to first. Records the settings it used, so that
// layout can tell when the lines are out of date.
void RichBuffer::break_paragraph(RichParagraph& p) const {
  const RichShape& shape = *p.shape;
  const auto& glyphs = shape.glyphs;
  const float W = width_;
  // An infinite or NaN width turns wrapping off, leaving one line per paragraph.
  const bool wrapping = wrap_ != TextWrap::None && std::isfinite(W);
  std::vector<RichLine> lines;
  auto emit = [&](std::size_t first, std::size_t end) {
    RichLine& line = lines.emplace_back();
    line.first = first;
    line.end = end;
    // Happens only for a paragraph without glyphs. With no runs to take metrics from, the line
    // uses the buffer's line height and the default face's ascent and descent.
    if (first == end) {
      line.height = line_height_;
      line.ascent = empty_ascent_;
      line.descent = empty_descent_;
    }
    std::vector<std::uint8_t> lv(end - first);
    float width = 0.0f;
    for (std::size_t i = first; i < end; ++i) {
      const RichRun& run = shape.runs[glyphs[i].run];
      line.height = std::fmax(line.height, run.line_height);
      line.ascent = std::fmax(line.ascent, run.ascent);
      line.descent = std::fmax(line.descent, run.descent);
      lv[i - first] = run.level;
      width += glyphs[i].advance;
    }
    // White space hanging past the width limit is not part of the line's width.
    if (width > W) {
      std::size_t k = end;
      while (k > first && is_white_space(char_at(p.text, glyphs[k - 1].start))) --k;
      if (k < end) {
        float x = 0.0f;
        for (std::size_t i = first; i < k; ++i) x += glyphs[i].advance;
        width = x;
        // Trailing white space that still fits is counted again, up to the first glyph that does
        // not. At a limit of 50, advances 30 and 15 followed by spaces of 4 and 10 give a width of
        // 49, not 45 or 59.
        for (; k < end && x + glyphs[k].advance <= W; ++k) {
          x += glyphs[k].advance;
          width = x;
        }
      }
    }
    line.width = width;
    // Trailing white space takes the paragraph's level; then runs are reversed
    // from the highest level down to the lowest odd level.
    for (std::size_t i = end; i-- > first;) {
      if (!is_white_space(char_at(p.text, glyphs[i].start))) break;
      lv[i - first] = shape.base_level;
    }
    std::vector<std::uint32_t> order(end - first);
    for (std::size_t i = first; i < end; ++i) order[i - first] = static_cast<std::uint32_t>(i);
    std::uint8_t max_level = 0, min_odd = 255;
    for (std::uint8_t l : lv) {
      max_level = std::max(max_level, l);
      if (l & 1) min_odd = std::min(min_odd, l);
    }
    // 255 means that no odd level was seen, so logical order is already display order. Otherwise
    // levels 0, 1, 2, 2 go from order 0 1 2 3 to 0 1 3 2 at level 2, and then to 0 2 3 1 at level
    // 1.
    if (min_odd != 255) {
      const std::size_t n = order.size();
      for (int level = max_level; level >= min_odd; --level) {
        std::size_t i = 0;
        while (i < n) {
          if (lv[order[i] - first] < level) {
            ++i;
            continue;
          }
          std::size_t j = i;
          while (j < n && lv[order[j] - first] >= level) ++j;
          std::reverse(order.begin() + static_cast<std::ptrdiff_t>(i),
                       order.begin() + static_cast<std::ptrdiff_t>(j));
          i = j;
        }
      }
    }
    // Justified lines are placed like Left ones, as on the plain path, so both
    // paths put the same glyphs at the same x for the same text.
    float offset = 0.0f;
    if (std::isfinite(W)) {
      if (p.align == TextAlign::Right || p.align == TextAlign::End) offset = W - width;
      if (p.align == TextAlign::Center) offset = (W - width) * 0.5f;
      // Content wider than the limit starts at 0 instead of running off the left side. The negated
      // test catches a NaN offset as well.
      if (!(offset > 0.0f)) offset = 0.0f;
    }
    line.align_offset = offset;
    line.glyphs.reserve(order.size());
    float x = offset;
    // x is the pen position alone; the glyph's own x_offset is not added to it.
    for (std::uint32_t gi : order) {
      line.glyphs.push_back({gi, x});
      x += glyphs[gi].advance;
    }
  };

  std::size_t F = 0;
  float x = 0.0f;
  std::size_t K = 0;  // 0: no break position known (a line never starts a break at its first glyph)
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const RichGlyph& g = glyphs[i];
    if (g.break_before && i > F) K = i;
    const float a = g.advance > 0.0f ? g.advance : 0.0f;
    // White space never breaks a line: it hangs past the end of the line.
    const bool white = is_white_space(char_at(p.text, g.start));
    // Requiring x > 0 keeps a glyph wider than the limit from leaving an empty line before it.
    // With five glyphs of 10, a limit of 45 and a break allowed at glyph 3, glyph 4 would reach
    // 50, so glyphs 0 to 2 are emitted and the new line already holds glyph 3 when glyph 4 is
    // added.
    if (wrapping && !white && x > 0.0f && x + g.x_offset + a > W) {
      if (wrap_ != TextWrap::Glyph && K > F) {
        emit(F, K);
        x = 0.0f;
        // The glyphs from the break position up to i move to the new line, so its pen position is
        // summed again from them.
        for (std::size_t k = K; k < i; ++k) x += glyphs[k].advance;
        F = K;
        K = 0;
      }
      const bool cluster_start = i == F || glyphs[i - 1].start != g.start;
      // Tested again with the new x, because the part of a word moved down may itself be too long.
      // Word mode skips this and lets a long word overflow; the other wrapping modes split it, but
      // only between clusters.
      if (wrap_ != TextWrap::Word && cluster_start && x > 0.0f && x + g.x_offset + a > W) {
        emit(F, i);
        F = i;
        x = 0.0f;
        K = 0;
      }
    }
    x += g.advance;
  }
  // Runs unconditionally, so every paragraph has at least one line, even one without glyphs.
  emit(F, glyphs.size());
  p.lines = std::move(lines);
  p.laid_width = width_;
  p.laid_wrap = wrap_;
  p.laid_align = p.align;
}

// Shapes and lines count only where they exist, so the estimate grows after the first layout and
// drops back when set_text discards them.
std::uint64_t RichBuffer::estimated_bytes() const noexcept {
  std::uint64_t n = sizeof(RichBuffer);
  n += sizeof(std::size_t) * starts_.capacity();
  n += sizeof(RichParagraph) * paragraphs_.capacity();
  for (const auto& p : paragraphs_) {
    n += p.text.capacity();
    n += sizeof(RichAttrsRange) * p.attrs.capacity();
    if (p.shape) {
      n += sizeof(RichRun) * p.shape->runs.capacity();
      n += sizeof(RichGlyph) * p.shape->glyphs.capacity();
    }
    if (p.lines) {
      n += sizeof(RichLine) * p.lines->capacity();
      for (const auto& line : *p.lines) n += sizeof(RichLineGlyph) * line.glyphs.capacity();
    }
  }
  return n;
}

}  // namespace daxo::quorrel_glyph
