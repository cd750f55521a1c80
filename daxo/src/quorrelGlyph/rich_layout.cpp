/*
 * Lays out text with styled spans and keeps the shaped result for reuse. A request is cut into
 * segments of uniform attributes, a RichBuffer shapes and wraps them, and full_layout turns its
 * lines into placed glyphs with raster keys. Shaped buffers live in RichLayoutCache, a list
 * ordered by when entries were stored, with a hash index beside it. An entry is taken out of the
 * cache while it is in use and put back afterwards, all under the font system's mutex. Width,
 * height and wrapping are not part of the cache key, so a resize reuses the shaped text.
 */
#include "quorrelGlyph/rich_layout.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <queue>

#include "quorrelGlyph/engine.hpp"
#include "quorrelGlyph/layout.hpp"
#include "quorrelGlyph/utf8.hpp"

namespace daxo::quorrel_glyph {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Like the plain path: the largest finite float stands for "no limit".
float width_limit(float v) {
  // std::fmax returns the other operand when one is NaN, so NaN, zero and negative widths all
  // become 1.
  const float x = std::fmax(1.0f, v);
  return x >= std::numeric_limits<float>::max() ? kInf : x;
}

RichAttrs attrs_of(TextFamily family, TextWeight weight, TextSlant style) {
  RichAttrs a;
  a.family = family == TextFamily::Sans ? "Roboto" : "Roboto Mono";
  // Weight steps are 100 apart, so this relies on the enumerators counting up from 0 for 400:
  // value 3 gives 700.
  a.weight = static_cast<std::uint16_t>(400 + 100 * static_cast<unsigned>(weight));
  a.style = style != TextSlant::Normal ? FontStyle::Italic : FontStyle::Normal;
  return a;
}

// Compares representations: a NaN equals the same NaN, while 0 and -0 differ.
bool same_bits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// Absent metrics are equal whatever their numbers hold; the values matter only when both are
// present.
bool same_metrics(const SpanMetrics& a, const SpanMetrics& b) {
  if (a.present() != b.present()) return false;
  return !a.present() || (same_bits(a.font_size, b.font_size) && same_bits(a.line_height, b.line_height));
}

}  // namespace

// Cuts the text at every span edge and gives each piece the attributes of the covering span with
// the highest index. With spans 0 to 4 and 2 to 6 over six bytes, the pieces are 0-2 from the
// first span, and 2-4 and 4-6 from the second. Text outside all spans gets the request's defaults,
// and empty text gives no segments.
std::vector<RichAttrsRange> rich_segments(const TextLayoutRequest& request) {
  const std::string_view text = request.text;
  const std::size_t len = text.size();
  std::vector<std::size_t> bounds{0, len};
  for (const TextSpan& s : request.spans) {
    for (std::uint64_t b : {s.start, s.end}) {
      // An edge past the end or inside a UTF-8 sequence makes no cut, so no segment splits a
      // character.
      if (b <= len && is_utf8_boundary(text, static_cast<std::size_t>(b))) {
        bounds.push_back(static_cast<std::size_t>(b));
      }
    }
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

  // Spans may come in any order. Sorting their starts lets the loop below pick each one up once,
  // while the index kept beside it still decides which lies on top.
  std::vector<std::pair<std::uint64_t, std::size_t>> starts;
  starts.reserve(request.spans.size());
  for (std::size_t i = 0; i < request.spans.size(); ++i) starts.emplace_back(request.spans[i].start, i);
  std::sort(starts.begin(), starts.end());

  const RichAttrs defaults = attrs_of(request.family, request.weight, request.style);
  // Spans covering the segment, the highest index on top.
  std::priority_queue<std::pair<std::size_t, std::uint64_t>> heap;
  std::vector<RichAttrsRange> out;
  std::size_t next_start = 0;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const std::size_t b = bounds[i];
    while (next_start < starts.size() && starts[next_start].first <= b) {
      const std::size_t index = starts[next_start].second;
      heap.emplace(index, request.spans[index].end);
      ++next_start;
    }
    while (!heap.empty() && heap.top().second <= b) heap.pop();
    // Ended spans are dropped only when they reach the top of the heap. One buried under a higher
    // index may stay there, which is harmless because only the top is read.
    RichAttrsRange seg{b, bounds[i + 1], defaults};
    if (!heap.empty()) {
      const std::size_t index = heap.top().first;
      const TextSpan& s = request.spans[index];
      seg.attrs = attrs_of(s.family, s.weight, s.style);
      if (s.metrics.present()) seg.attrs.metrics = std::make_pair(s.metrics.font_size, s.metrics.line_height);
      // Stored one higher than the index so that 0 can mean no span; full_layout subtracts the 1
      // again to find the span for the raster key.
      seg.attrs.metadata = index + 1;
    }
    out.push_back(std::move(seg));
  }
  return out;
}

// Decides whether a stored entry can serve a request. The size limits and the wrap mode are left
// out on purpose, because full_layout sets them on the buffer each time.
bool rich_layout_key_matches(const RichLayoutEntry& e, const TextLayoutRequest& r) noexcept {
  if (e.family != r.family || e.weight != r.weight || e.style != r.style || e.align != r.align) return false;
  if (!(e.font_size == r.font_size) || !(e.line_height == r.line_height)) return false;
  if (e.text != r.text || e.spans.size() != r.spans.size()) return false;
  for (std::size_t i = 0; i < e.spans.size(); ++i) {
    const TextSpan& a = e.spans[i];
    const TextSpan& b = r.spans[i];
    if (a.start != b.start || a.end != b.end || a.family != b.family || a.weight != b.weight ||
        a.style != b.style || !same_metrics(a.metrics, b.metrics)) {
      return false;
    }
  }
  return true;
}

// Counts capacities and not sizes, since reserved memory is held as well.
std::uint64_t estimate_rich_entry_size(const RichLayoutEntry& e) noexcept {
  std::uint64_t n = sizeof(RichLayoutEntry);
  n += sizeof(TextSpan) * e.spans.capacity();
  n += sizeof(std::size_t) * e.paragraph_starts.capacity() + e.text.capacity();
  if (e.buffer) n += e.buffer->estimated_bytes();
  return n;
}

namespace {

// FNV-1a over the raw bytes of the key. Numbers are fed in the machine's byte order, so the value
// is only good within the running process.
struct KeyHasher {
  std::uint64_t h = 0xcbf29ce484222325ull;
  void bytes(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  }
  void u64(std::uint64_t v) { bytes(&v, sizeof v); }
  // Sizes are compared with ==, for which 0 and -0 are equal, so both must hash alike or a
  // matching entry would not be found.
  void number(float v) {
    if (v == 0.0f) v = 0.0f;  // -0 equals 0
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    u64(bits);
  }
};

// Serves both the request and the stored entry, so the two hash the same way. Span metrics are not
// mixed in: keys that differ only there share a hash, and rich_layout_key_matches tells them
// apart.
template <typename Spans>
std::uint64_t key_hash(TextFamily family, TextWeight weight, TextSlant style, TextAlign align, float font_size,
                       float line_height, std::string_view text, const Spans& spans) {
  KeyHasher k;
  k.u64(static_cast<std::uint64_t>(family));
  k.u64(static_cast<std::uint64_t>(weight));
  k.u64(static_cast<std::uint64_t>(style));
  k.u64(static_cast<std::uint64_t>(align));
  k.number(font_size);
  k.number(line_height);
  // The length goes in before the bytes, so that the end of the text cannot be mistaken for the
  // start of the span data.
  k.u64(text.size());
  k.bytes(text.data(), text.size());
  k.u64(spans.size());
  for (const TextSpan& span : spans) {
    k.u64(span.start);
    k.u64(span.end);
    k.u64(static_cast<std::uint64_t>(span.family));
    k.u64(static_cast<std::uint64_t>(span.weight));
    k.u64(static_cast<std::uint64_t>(span.style));
  }
  return k.h;
}

}  // namespace

std::uint64_t rich_layout_key_hash(const TextLayoutRequest& r) noexcept {
  return key_hash(r.family, r.weight, r.style, r.align, r.font_size, r.line_height, r.text, r.spans);
}

std::uint64_t rich_layout_key_hash(const RichLayoutEntry& e) noexcept {
  return key_hash(e.family, e.weight, e.style, e.align, e.font_size, e.line_height, e.text, e.spans);
}

// Drops one entry from both the index and the list. The index goes first, because its hash is
// computed from the entry, whose key fields must therefore not change while it is stored.
void RichLayoutCache::forget(Entries::iterator at) {
  const auto [first, last] = index_.equal_range(rich_layout_key_hash(**at));
  for (auto it = first; it != last; ++it) {
    // Several entries can share a hash, so the right one is recognised by its list position.
    if (it->second.at == at) {
      index_.erase(it);
      break;
    }
  }
  // The min keeps the unsigned total from wrapping below zero.
  total_ -= std::min(total_, (*at)->estimated_size);
  entries_.erase(at);
}

// Hands the entry over to the caller and removes it from the cache, so nobody else can get the
// same buffer until it is put back. Returns null when nothing matches.
std::unique_ptr<RichLayoutEntry> RichLayoutCache::take(const TextLayoutRequest& request) {
  // Of the entries made for the request, the one stored last (the first in
  // recency order).
  const auto [first, last] = index_.equal_range(rich_layout_key_hash(request));
  auto best = index_.end();
  for (auto it = first; it != last; ++it) {
    if ((best == index_.end() || it->second.order > best->second.order) &&
        rich_layout_key_matches(**it->second.at, request)) {
      best = it;
    }
  }
  if (best == index_.end()) return nullptr;
  // Copied out first, since erasing the index node destroys the iterator it holds.
  const Entries::iterator at = best->second.at;
  index_.erase(best);
  std::unique_ptr<RichLayoutEntry> entry = std::move(*at);
  entries_.erase(at);
  total_ -= std::min(total_, entry->estimated_size);
  return entry;
}

// Measures the entry anew each time, as its buffer may have grown or shrunk since it was last
// stored.
void RichLayoutCache::put(std::unique_ptr<RichLayoutEntry> entry) {
  if (!entry) return;
  entry->estimated_size = estimate_rich_entry_size(*entry);
  put_sized(std::move(entry));
}

void RichLayoutCache::put_sized(std::unique_ptr<RichLayoutEntry> entry) {
  if (!entry) return;
  const std::uint64_t size = entry->estimated_size;
  // An entry larger than the whole budget is destroyed here; without this test the loop below
  // would empty the cache and still not make room for it.
  if (size > kMaxBytes) return;
  while (!entries_.empty() && (entries_.size() >= kMaxEntries || total_ + size > kMaxBytes)) {
    forget(std::prev(entries_.end()));
  }
  total_ += size;
  // Must be computed before the move, which leaves the pointer null.
  const std::uint64_t hash = rich_layout_key_hash(*entry);
  entries_.push_front(std::move(entry));
  // List iterators stay valid when other entries come and go, so the index can hold them. The
  // rising counter lets take prefer the newest of several equal entries.
  index_.emplace(hash, Indexed{entries_.begin(), ++stored_});
}

RichFontSystem::RichFontSystem(const QuorrelGlyphEngine& engine)
    : font_system_("en-US", embedded_font_database().database, engine, embedded_font_database().face_by_id),
      face_by_id_(embedded_font_database().face_by_id) {}

std::unique_ptr<RichFontSystem> create_rich_font_system(const QuorrelGlyphEngine& engine) {
  return std::make_unique<RichFontSystem>(engine);
}

RichFontSystem& rich_font_system(const QuorrelGlyphEngine& engine) { return engine.rich_font_system(); }

// Lays out one request. The lock is held throughout, because the cache and the font system are
// shared by the callers.
TextLayout full_layout(const QuorrelGlyphEngine& engine, const TextLayoutRequest& request) {
  RichFontSystem& rich = rich_font_system(engine);
  std::lock_guard lock(rich.mutex());
  const float F = std::fmax(request.font_size, 1.0f);
  // A line is at least as high as the font size: size 20 with line height 12 gives 20.
  const float L = std::fmax(1.0f, std::fmax(F, request.line_height));
  const float W = width_limit(request.max_width);
  const float H = std::fmax(1.0f, request.max_height);
  const bool h_finite = std::isfinite(H);

  std::unique_ptr<RichLayoutEntry> entry = rich.cache().take(request);
  if (!entry) {
    entry = std::make_unique<RichLayoutEntry>();
    entry->buffer = std::make_unique<RichBuffer>(F, L);
    const std::vector<RichAttrsRange> segments = rich_segments(request);
    entry->buffer->set_text(request.text, segments, attrs_of(request.family, request.weight, request.style));
    entry->paragraph_starts = entry->buffer->paragraph_starts();
    entry->text.assign(request.text);
    entry->spans.assign(request.spans.begin(), request.spans.end());
    entry->font_size = request.font_size;
    entry->line_height = request.line_height;
    entry->family = request.family;
    entry->style = request.style;
    entry->weight = request.weight;
    entry->align = request.align;
  }
  RichBuffer& buffer = *entry->buffer;
  // Set on a cache hit as well, since the entry may last have been laid out for another width or
  // wrap mode.
  buffer.set_align(request.align);
  buffer.set_width(W);
  buffer.set_wrap(request.wrap);
  buffer.layout(rich.font_system());

  const EmbeddedFace fallback_face = primary_face(request.family, request.style, request.weight);
  TextLayout out;
  bool truncated = false;
  float top = 0.0f;
  float widest = 0.0f;
  float bottom = 0.0f;
  const auto& paragraphs = buffer.paragraphs();
  for (std::size_t pi = 0; pi < paragraphs.size() && !truncated; ++pi) {
    const RichParagraph& p = paragraphs[pi];
    const std::size_t pstart = entry->paragraph_starts[pi];
    const RichShape& shape = *p.shape;
    for (const RichLine& line : *p.lines) {
      // The first line always passes, as top starts at 0 and H is at least 1.
      if (h_finite && top >= H) {
        truncated = true;
        break;
      }
      const float line_height = line.height;
      // As on the plain path: the ascent-to-descent box is centred in the line,
      // but never moved above the line's top.
      const float baseline =
          top + line.ascent +
          std::fmax(0.0f, line_height - std::fmax(1.0f, line.ascent + line.descent)) * 0.5f;
      const std::uint64_t first = out.glyphs.size();
      std::uint64_t min_start = std::numeric_limits<std::uint64_t>::max();
      std::uint64_t max_end = 0;
      for (const RichLineGlyph& lg : line.glyphs) {
        const RichGlyph& g = shape.glyphs[lg.glyph];
        const RichRun& run = shape.runs[g.run];
        const float s = std::fmax(run.font_size, 1.0f);
        PlacedGlyph& pg = out.glyphs.emplace_back();
        pg.start = pstart + g.start;
        pg.end = pstart + g.end;
        pg.pen_x = lg.x;
        pg.draw_x = lg.x + g.x_offset;
        // Layout y grows downwards while glyph offsets point upwards, hence the minus.
        pg.draw_y = baseline - g.y_offset;
        pg.advance = g.advance > 0.0f ? g.advance : 0.0f;
        const double q = std::round(static_cast<double>(s) * 4.0);
        pg.key.glyph_id = g.glyph_id;
        // 13.3 px becomes 53 quarters. The clamp keeps the value within 16 bits before the cast.
        pg.key.size_quarter_px = static_cast<std::uint16_t>(q < 1.0 ? 1.0 : (q > 65535.0 ? 65535.0 : q));
        auto face = rich.face_by_id().find(run.face);
        pg.key.font = face != rich.face_by_id().end() ? face->second : fallback_face;
        if (run.metadata >= 1 && run.metadata <= request.spans.size()) {
          const TextSpan& span = request.spans[run.metadata - 1];
          pg.key.weight = span.weight;
          pg.key.style = span.style;
          pg.key.family = span.family;
        } else {
          pg.key.weight = request.weight;
          pg.key.style = request.style;
          pg.key.family = request.family;
        }
        pg.rtl = (run.level & 1) != 0 ? 1 : 0;
        // Glyphs may stand in visual order, where right-to-left text runs backwards through the
        // bytes, so the line's range is gathered from all of them.
        min_start = std::min(min_start, pg.start);
        max_end = std::max(max_end, pg.end);
      }
      TextLine tl;
      tl.first_glyph = first;
      tl.end_glyph = out.glyphs.size();
      // An empty line has no glyphs to take a range from, so it gets the paragraph's own.
      if (line.glyphs.empty()) {
        tl.start_byte = pstart;
        tl.end_byte = pstart + p.text.size();
      } else {
        tl.start_byte = min_start;
        tl.end_byte = max_end;
      }
      float offset = 0.0f;
      // Without a finite width there is no edge to align to. At width 100, a line of 60 moves by
      // 40 when right-aligned and by 20 when centred; a line wider than the limit stays at 0.
      if (std::isfinite(W)) {
        if (request.align == TextAlign::Right || request.align == TextAlign::End) offset = W - line.width;
        if (request.align == TextAlign::Center) offset = (W - line.width) * 0.5f;
        if (!(offset > 0.0f)) offset = 0.0f;
      }
      tl.align_offset = offset;
      tl.baseline = baseline;
      tl.top = top;
      tl.height = std::fmax(line_height, 1.0f);
      tl.width = line.width;
      out.lines.push_back(tl);
      widest = std::fmax(widest, line.width);
      bottom = std::fmax(bottom, top + line_height);
      top += line_height;
      // A line that crosses the limit is kept, and layout stops after it. With H 50 and lines of
      // 20, three are kept and the height is reported as 50. A single line that is too high does
      // not count as truncated by itself.
      if (h_finite && top > H && out.lines.size() >= 2) {
        truncated = true;
        break;
      }
    }
  }
  // Callers get at least one line, here an empty one that spans the whole text.
  if (out.lines.empty()) {
    out.lines.push_back(TextLine{0, 0, 0, request.text.size(), 0.0f, L, 0.0f, L, 0.0f});
  }
  float width = widest;
  if (request.unclamped_width == 0 && std::isfinite(W)) width = std::fmin(width, W);
  out.width = std::fmax(width, 0.0f);
  out.height = truncated && h_finite ? H : std::fmax(L, bottom);
  out.truncated = truncated ? 1 : 0;

  // Nothing may use the buffer after this, since the cache can destroy the entry at once if it is
  // too large.
  rich.cache().put(std::move(entry));
  return out;
}

}  // namespace daxo::quorrel_glyph
