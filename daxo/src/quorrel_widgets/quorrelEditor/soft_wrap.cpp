/*
 * Works out which lines of a word-wrapped document are in view and where they sit, starting from
 * estimated line heights that are replaced by measured ones. A layout pass refreshes the
 * per-document cache, measures the lines around the view, settles the scroll offset, places the
 * visible lines and records them in a view memo for the next pass. Measuring is spread out: a
 * background sweep handles a small batch per pass, while lines near the view are measured at once.
 * The scroll position is held as an anchor (line, row, offset) so that it survives height changes
 * above it. Whoever stores a new height must refresh the chunk sums and then raise the cache
 * generation, because the memo and the settled range are checked against it.
 */
#include "quorrel_widgets/quorrelEditor/soft_wrap.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "quorrel_base/abort.hpp"
#include "quorrel_renderer/scene_text/scene_text.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kChunkLines = 128;
constexpr std::size_t kHeightMemoItems = 12;
// Lines measured in one sweep step. A document of 1000 lines needs 42 steps.
constexpr std::uint64_t kSweepBatch = 24;
constexpr float kEpsilon = 1.1920929e-7f;

// Compares bit patterns, so a NaN equals the same NaN and a key holding one can still match
// itself. The price is that 0.0 and -0.0 count as different.
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// Requires that refresh_soft_wrap_cache has run before, since that is what fills the cell. An
// empty cell aborts.
SoftWrapDocumentCache& take(std::optional<SoftWrapDocumentCache>& cell) {
  if (!cell) daxo::abort_with("soft-wrap document cache must exist");
  return *cell;
}

std::uint8_t wrap_code(const QuorrelEditor& e) { return e.word_wrap ? 3 : 1; }

// Fills in just the text, spans and face. Size, limits and wrap mode are left to the caller,
// because the natural-width probe must not ask for wrapping while the height measurement must.
TextMeasureRequest base_request(const QuorrelEditor& e, const LineText& t) {
  TextMeasureRequest r;
  r.text = t.text;
  r.spans = t.runs;
  r.face_a = e.monospace ? 1 : 0;
  return r;
}

// Gives 0 for an empty cache too, so the result is no proof that a line exists; test lines.empty()
// before indexing with it.
std::uint64_t last_line(const SoftWrapDocumentCache& c) { return c.lines.empty() ? 0 : c.lines.size() - 1; }

// With a line top of 200, row 2, a row height of 20 and an offset of 5 this gives 245. It reads
// the chunk tops, so they must have been refreshed after the last stored height.
float anchor_y(const SoftWrapDocumentCache& c, const ScrollAnchor& a, float r) {
  return soft_wrap_line_top(c, a.line) + static_cast<float>(a.row) * r + a.offset;
}

std::uint64_t caret_line(const QuorrelEditor& e) {
  return e.document.byte_to_line(std::min(e.caret, e.document.len_bytes()));
}

// The flag is set but not cleared here, so one flag can gather changes over a whole loop. The
// chunk sums stay out of date until the caller runs refresh_soft_wrap_chunks over the touched
// lines.
void store_height(SoftWrapDocumentCache& c, std::uint64_t line, float h, bool& changed) {
  if (!same_bits(c.lines[line].height, h)) {
    c.lines[line].height = h;
    changed = true;
  }
}

bool settled_metrics(const QuorrelEditor& e, const SoftWrapSettledLines& s, float w, float fs, float lh) {
  return same_bits(s.w, w) && same_bits(s.fs, fs) && same_bits(s.lh, lh) && s.monospace == e.monospace &&
         s.word_wrap == e.word_wrap;
}

// The lines known to hold their heights measured at (w, fs, lh) now; none
// when the record is of other metrics or heights changed since. A height
// stored from a measurement leaves the other lines' heights as they are,
// so the range stays good through a loop of measuring and storing.
struct SettledRange {
  // Half open, so the default 0 to 0 holds no line and makes settled_or_measured measure
  // everything.
  std::uint64_t from = 0, to = 0;
  bool holds(std::uint64_t line) const { return line >= from && line < to; }
};
SettledRange settled_range(const QuorrelEditor& e, const SoftWrapDocumentCache& c, float w, float fs, float lh) {
  const SoftWrapSettledLines& s = c.settled;
  if (s.valid && s.generation == c.generation && settled_metrics(e, s, w, fs, lh)) return {s.from, s.to};
  return {};
}

// The height of `line` at (w, fs, lh): what it holds when it is known to be
// measured there, else measured.
float settled_or_measured(QuorrelEditor& e, SoftWrapDocumentCache& c, const SettledRange& known, std::uint64_t line,
                          float w, float fs, float lh) {
  return known.holds(line) ? c.lines[line].height : measure_soft_wrap_line(e, c, line, w, fs, lh);
}

// Lines [from, to) were just measured at (w, fs, lh) and hold those heights.
void note_settled(const QuorrelEditor& e, SoftWrapDocumentCache& c, std::uint64_t from, std::uint64_t to, float w,
                  float fs, float lh) {
  if (from >= to) return;
  SoftWrapSettledLines& s = c.settled;
  // Ranges are joined when they overlap or touch: 10 to 20 and 20 to 30 become 10 to 30. Across a
  // gap the new range replaces the old one, since a joined range would claim lines nobody
  // measured. The record takes the current generation, so callers must raise the generation first
  // and note the range afterwards, or the record is out of date at once.
  if (s.valid && s.generation == c.generation && settled_metrics(e, s, w, fs, lh) && from <= s.to && to >= s.from) {
    s.from = std::min(s.from, from);
    s.to = std::max(s.to, to);
    return;
  }
  s = SoftWrapSettledLines{from, to, c.generation, w, fs, lh, e.monospace, e.word_wrap, true};
}

void restart_remeasure_sweep(QuorrelEditor& e, SoftWrapDocumentCache& c) {
  RemeasureSweep& s = e.soft.sweep;
  s.done = 0;
  s.running = true;
  std::uint64_t start = 0;
  if (c.lines.empty()) {
    start = 0;
  } else if (e.follow_end) {
    start = last_line(c);
  } else if (e.scroll_anchor.valid) {
    start = std::min(e.scroll_anchor.line, last_line(c));
  } else {
    std::optional<std::uint64_t> memo_first;
    {
      auto m = e.soft_wrap_memo.borrow();
      if (*m && !(*m)->lines.empty()) memo_first = (*m)->lines.front().line;
    }
    start = memo_first ? *memo_first : soft_wrap_line_at_y(c, e.scroll_y);
  }
  s.start = start;
}

void measure_lines_from(QuorrelEditor& e, SoftWrapDocumentCache& c, std::uint64_t start, std::uint64_t focus,
                        float target, float w, float fs, float lh) {
  if (c.lines.empty() || start > last_line(c)) return;
  bool changed = false;
  float sum = 0;
  std::uint64_t i = start;
  // Taken once before the loop: the generation is raised only after it, so the range stays usable
  // while heights are being stored.
  const SettledRange known = settled_range(e, c, w, fs, lh);
  for (; i < c.lines.size(); ++i) {
    float h = settled_or_measured(e, c, known, i, w, fs, lh);
    store_height(c, i, h, changed);
    if (i >= focus) {
      sum += h;
      if (sum >= target) break;
    }
  }
  // After a break i is the last line measured, hence the + 1; when the loop ran off the end i
  // already equals the size, hence the minimum.
  std::uint64_t end = std::min<std::uint64_t>(i + 1, c.lines.size());
  if (changed) {
    // The order matters: sums first, then the generation, then the settled range, which stores the
    // generation it sees.
    refresh_soft_wrap_chunks(c, start, end, lh);
    ++c.generation;
  }
  note_settled(e, c, start, end, w, fs, lh);
}

}  // namespace

// Gives real heights to the lines that the view is about to show, even while the sweep is put off
// or a resize is going on. It begins eight lines before the view's line.
void soft_wrap_measure_around_view(QuorrelEditor& e, SoftWrapDocumentCache& c, float w, float fs, float lh) {
  if (c.lines.empty()) return;
  std::uint64_t d;
  if (e.follow_end) d = last_line(c);
  else if (e.scroll_anchor.valid) d = std::min(e.scroll_anchor.line, last_line(c));
  else d = soft_wrap_line_at_y(c, e.scroll_y);
  float h = settled_or_measured(e, c, settled_range(e, c, w, fs, lh), d, w, fs, lh);
  // Rows of the anchor line above the anchor row are out of view, so their height is added to what
  // must be covered. At row 3 of a five-row line, with rows of 20 and a viewport of 400, the
  // target is 400 + min(60, 80) = 460.
  float target = std::max(e.viewport_height, lh) +
                 std::min(static_cast<float>(e.scroll_anchor.row) * lh, std::max(h - lh, 0.0f));
  measure_lines_from(e, c, d >= 8 ? d - 8 : 0, d, target, w, fs, lh);
  // The caret may be far from the current view, and revealing it needs a good top for its line, so
  // its surroundings are measured separately.
  if (e.focused && e.reveal_caret) {
    std::uint64_t cl = std::min(caret_line(e), last_line(c));
    measure_lines_from(e, c, cl >= 8 ? cl - 8 : 0, cl, lh, w, fs, lh);
  }
}

namespace {

// Clamps the sizes to at least 1 and lets the height limit cover the line's wrapped height, so
// that rows below the first are laid out as well.
TextMeasureRequest visible_request(const QuorrelEditor& e, const LineText& t, float w, float fs, float lh,
                                   float line_height) {
  TextMeasureRequest r = base_request(e, t);
  r.width_limit = std::max(w, 1.0f);
  r.height_limit = std::max({line_height, lh, 1.0f});
  r.font_size = std::max(fs, 1.0f);
  r.line_height = lh;
  r.wrap_mode = wrap_code(e);
  return r;
}

}  // namespace

// Holds neither the text revision nor the height generation; code comparing view memos checks
// those next to it. The two flags are part of the key, so a memo made from provisional heights
// stops matching once the sweep completes.
bool SoftWrapLayoutKey::operator==(const SoftWrapLayoutKey& o) const {
  return same_bits(w, o.w) && same_bits(fs, o.fs) && same_bits(lh, o.lh) && monospace == o.monospace &&
         word_wrap == o.word_wrap && resizing == o.resizing && provisional == o.provisional;
}

// Leaves out the width on purpose of reuse: natural widths do not depend on it and height memo
// entries carry their own, so a width change keeps the cached line data.
bool SoftWrapMeasureKey::operator==(const SoftWrapMeasureKey& o) const {
  return same_bits(fs, o.fs) && same_bits(lh, o.lh) && monospace == o.monospace && word_wrap == o.word_wrap;
}

// Asks the provider about one newline-free piece at a time and shifts the returned runs back to
// offsets in the whole text. Text ending in a newline yields a last empty piece, and a null
// provider gives no runs.
std::vector<quorrel_controller::StyleRun> provider_style_runs(StyleSpanProvider* provider, std::string_view text,
                                                              bool monospace) {
  std::vector<quorrel_controller::StyleRun> out;
  if (!provider) return out;
  auto continuation = [](std::string_view piece, std::uint64_t i) {
    return i < piece.size() && (static_cast<unsigned char>(piece[i]) & 0xC0) == 0x80;
  };
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t lf = text.find('\n', from);
    const std::size_t to = lf == std::string_view::npos ? text.size() : lf;
    const std::string_view piece = text.substr(from, to - from);
    for (quorrel_controller::StyleRun run : provider->spans(piece)) {
      // Clamps the run to the piece, then shrinks it inwards to whole UTF-8 characters. In a text
      // that is just a two-byte character, a run from 1 to 2 has its start moved to 2, is then
      // empty and is dropped.
      std::uint64_t a = std::min<std::uint64_t>(run.start, piece.size());
      std::uint64_t b = std::min<std::uint64_t>(run.end, piece.size());
      while (continuation(piece, a)) ++a;
      while (b > 0 && continuation(piece, b)) --b;
      if (a >= b) continue;
      run.start = a + from;
      run.end = b + from;
      // Replaces whatever weight the provider gave; the value follows the monospace flag alone.
      run.weight = monospace ? 1 : 0;
      out.push_back(run);
    }
    if (lf == std::string_view::npos) break;
    from = lf + 1;
  }
  return out;
}

// Fills the line's text, style runs and spans on first use and returns a copy, so the caller may
// keep it after the cache is changed or released. The cached entry lasts until
// refresh_soft_wrap_cache rebuilds the cache or sees new measure metrics. The line must be below
// c.lines.size().
LineText line_text_and_runs(QuorrelEditor& e, SoftWrapDocumentCache& c, std::uint64_t line) {
  SoftWrapLine& l = c.lines[line];
  if (!l.text) {
    LineText t;
    auto range = e.document.line_content_range(line);
    t.text = e.document.slice(range.start, range.end);
    t.plain = std::all_of(t.text.begin(), t.text.end(),
                          [](char ch) { return static_cast<unsigned char>(ch) >= 32 && static_cast<unsigned char>(ch) <= 127; });
    // Counts characters by skipping UTF-8 continuation bytes, so a two-byte letter adds one.
    for (char ch : t.text) t.chars += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    t.style_runs = provider_style_runs(e.style_span_provider.get(), t.text, e.monospace);
    for (const auto& run : t.style_runs) t.runs.push_back(daxo::scene_text::text_span_for_style_run(run, e.text_colour));
    l.text = std::move(t);
  }
  return *l.text;
}

// Works in two stages: the unwrapped width is measured once, and the costlier wrapped height is
// asked for only when that width does not fit. The result is returned without being stored as the
// line's height, which is left to the caller. The cached natural width carries no metrics of its
// own, so fs and lh must be the ones the cache was last refreshed with.
float measure_soft_wrap_line(QuorrelEditor& e, SoftWrapDocumentCache& c, std::uint64_t line, float w, float fs,
                             float lh) {
  SoftWrapLine& l = c.lines[line];
  // NaN marks a width not measured yet; refresh_soft_wrap_cache puts it back when the font metrics
  // change.
  if (!std::isfinite(l.natural_width)) {
    LineText t = line_text_and_runs(e, c, line);
    TextMeasureRequest r = base_request(e, t);
    r.width_limit = 32768.0f;
    r.height_limit = std::max(lh, 1.0f);
    r.font_size = fs;
    r.line_height = lh;
    l.natural_width = e.text_service->width(r);
  }
  float ww = std::max(w, 1.0f);
  // A line that fits is one row high, so no wrapped layout and no memo entry are needed. This is
  // the quick way out for short lines.
  if (l.natural_width <= ww) return lh;
  // Rounding the width first lets nearby widths share memo entries, and the same rounded width is
  // then sent to the text service.
  ww = quantise_width(ww);
  for (const HeightMemoItem& m : l.height_memo) {
    if (same_bits(m.width, ww) && same_bits(m.font_size, fs) && same_bits(m.line_height, lh)) {
      return std::max(m.height, lh);
    }
  }
  LineText t = line_text_and_runs(e, c, line);
  TextMeasureRequest r = base_request(e, t);
  r.width_limit = ww;
  r.height_limit = std::max(lh, 1.0f);
  r.font_size = fs;
  r.line_height = lh;
  r.unbounded_height = 1;
  r.wrap_mode = wrap_code(e);
  float h = std::max(e.text_service->height(r), lh);
  std::erase_if(l.height_memo, [&](const HeightMemoItem& m) {
    return same_bits(m.width, ww) && same_bits(m.font_size, fs) && same_bits(m.line_height, lh);
  });
  // New entries go to the front and the resize cuts from the back, so the measurement made longest
  // ago is dropped first. A memo hit does not move its entry.
  l.height_memo.insert(l.height_memo.begin(), HeightMemoItem{ww, fs, lh, h});
  if (l.height_memo.size() > kHeightMemoItems) l.height_memo.resize(kHeightMemoItems);
  return h;
}

void refresh_soft_wrap_chunks(SoftWrapDocumentCache& c, std::uint64_t first, std::uint64_t last, float minimum) {
  if (c.lines.empty() || c.chunks.empty()) {
    c.total_height = minimum;
    return;
  }
  const std::uint64_t n = c.lines.size();
  // The range is clamped to the document and widened to at least one line, which also keeps last -
  // 1 below from wrapping around.
  first = std::min(first, n - 1);
  last = std::min(std::max(last, first + 1), n);
  float delta = 0;
  for (std::uint64_t k = first / kChunkLines; k <= (last - 1) / kChunkLines; ++k) {
    SoftWrapChunk& ch = c.chunks[k];
    float h = 0;
    for (std::uint64_t i = ch.first; i < ch.end; ++i) h += c.lines[i].height;
    delta += h - ch.height;
    ch.height = h;
  }
  for (std::uint64_t k = first / kChunkLines; k < c.chunks.size(); ++k) {
    c.chunks[k].top = k == 0 ? 0.0f : c.chunks[k - 1].top + c.chunks[k - 1].height;
  }
  float total = c.total_height + delta;
  c.total_height = std::isnan(total) || std::isnan(minimum) ? total : std::max(total, minimum);
}

std::uint64_t soft_wrap_line_at_y(const SoftWrapDocumentCache& c, float y) {
  if (c.lines.empty() || c.chunks.empty()) return 0;
  if (y < 0) return 0;
  auto it = std::partition_point(c.chunks.begin(), c.chunks.end(),
                                 [&](const SoftWrapChunk& ch) { return !(ch.top + ch.height > y); });
  if (it == c.chunks.end()) --it;
  float bottom = it->top;
  for (std::uint64_t i = it->first; i < it->end; ++i) {
    bottom += c.lines[i].height;
    if (bottom > y) return i;
  }
  return last_line(c);
}

// Adds up heights from the start of the chunk, so at most 127 additions are needed. A line out of
// range gives 0, the same as the first line.
float soft_wrap_line_top(const SoftWrapDocumentCache& c, std::uint64_t line) {
  if (c.chunks.empty() || line >= c.lines.size()) return 0;
  const SoftWrapChunk& ch = c.chunks[line / kChunkLines];
  float top = ch.top;
  for (std::uint64_t i = ch.first; i < line; ++i) top += c.lines[i].height;
  return top;
}

// Brings the cache to the current text and metrics and does at most one sweep step per call. The
// outcome is shown in c.key: resizing, provisional, or neither once the sweep is complete. It
// borrows the cell mutably for its whole run, so a caller must not hold a borrow of the cache when
// calling.
void refresh_soft_wrap_cache(QuorrelEditor& e, float w, float fs, float lh) {
  const auto now = e.now();
  bool resizing = false;
  // A resize counts as going on until 120 ms have passed since the last width change.
  if (e.soft.last_resize) {
    resizing = editor_elapsed(now, *e.soft.last_resize) < 120ms;
  }
  auto cell = e.soft_wrap_cache.borrow_mut();
  std::optional<SoftWrapDocumentCache>& slot = *cell;
  const bool stale = !slot || slot->revision != e.revision;
  // For a long read-only text a new revision pushes the sweep back by 40 ms. While revisions keep
  // arriving faster than that, the deadline keeps moving and the document is not swept at each
  // one.
  if (stale && e.read_only && e.soft_wrap &&
      (e.document.line_breaks() >= 120 || e.document.len_bytes() > 8192)) {
    e.soft.remeasure_deadline = editor_after(now, 40ms);
  }
  bool deferred = false;
  // The same deadline also spaces out the sweep steps, which set it to 16 ms ahead at the end of
  // this function.
  if (e.soft.remeasure_deadline) {
    if (now < *e.soft.remeasure_deadline) deferred = true;
    else e.soft.remeasure_deadline.reset();
  }
  // Normalised before any key is made, so equal layouts give bit-equal keys.
  w = quantise_width(w);
  fs = std::max(fs, 1.0f);
  lh = std::max(lh, fs);
  const SoftWrapMeasureKey measure_key{fs, lh, e.monospace, e.word_wrap};
  // Both flags are zero here because the sweep's key describes the metrics being measured for;
  // resizing and provisional are put on c.key alone.
  SoftWrapLayoutKey current{w, fs, lh, e.monospace, e.word_wrap, 0, 0};
  auto key_with = [&](bool rs, bool prov) {
    SoftWrapLayoutKey k = current;
    k.resizing = rs;
    k.provisional = prov;
    return k;
  };

  bool just_built = false;
  if (stale) {
    SoftWrapDocumentCache c;
    const std::uint64_t n = e.document.len_lines();
    c.lines.resize(n);
    // Each line starts as one row high. The estimate gives a usable scroll range right away, and
    // the sweep corrects it later.
    for (std::uint64_t i = 0; i < n; ++i) {
      c.lines[i].line = i;
      c.lines[i].height = lh;
    }
    for (std::uint64_t f = 0; f < n; f += kChunkLines) {
      std::uint64_t end = std::min(n, f + kChunkLines);
      c.chunks.push_back(SoftWrapChunk{f, end, f == 0 ? 0.0f : c.chunks.back().top + c.chunks.back().height,
                                       static_cast<float>(end - f) * lh});
    }
    c.total_height = std::max(static_cast<float>(n) * lh, lh);
    c.key = key_with(resizing, resizing || deferred);
    c.revision = e.revision;
    c.generation = 0;
    c.measure_key = measure_key;
    slot = std::move(c);
    just_built = true;
  }
  SoftWrapDocumentCache& c = *slot;
  // Texts, natural widths and height memos belong to one set of font metrics, so they are dropped
  // together. The line heights are kept as estimates until the sweep comes by. A change of width
  // alone does not get here.
  if (just_built || !(c.measure_key == measure_key)) {
    for (SoftWrapLine& l : c.lines) {
      l.text.reset();
      l.natural_width = std::numeric_limits<float>::quiet_NaN();
      l.height_memo.clear();
    }
    c.settled.valid = false;
    c.measure_key = measure_key;
    e.soft.sweep.key = current;
    restart_remeasure_sweep(e, c);
  }
  RemeasureSweep& s = e.soft.sweep;
  // While the width is still changing, a sweep would measure for a width about to be replaced. It
  // is restarted on each such pass and left at its beginning, and the existing heights serve as
  // estimates.
  if (resizing) {
    s.key = current;
    restart_remeasure_sweep(e, c);
    c.key = key_with(true, true);
    return;
  }
  if (deferred) {
    // A running sweep for the same metrics is left alone, so the pauses between its steps do not
    // lose its progress.
    if (!s.running || !(s.key == current)) {
      s.key = current;
      restart_remeasure_sweep(e, c);
    }
    c.key = key_with(false, true);
    return;
  }
  // Word wrap need not be compared: a change of it alters the measure key, which has already
  // restarted the sweep above.
  const bool metrics_same = same_bits(c.key.w, w) && same_bits(c.key.fs, fs) && same_bits(c.key.lh, lh) &&
                            c.key.monospace == current.monospace;
  if (!s.running && metrics_same) {
    c.key = key_with(false, false);
    return;
  }
  if ((!s.running && !metrics_same) || !(s.key == current)) {
    s.key = current;
    restart_remeasure_sweep(e, c);
  }
  const std::uint64_t n = c.lines.size();
  std::uint64_t done = std::min(s.done, n);
  // With no lines there is nothing to measure, and the layout counts as final at once.
  if (done == n) {
    s.running = false;
    s.start = s.done = 0;
    c.key = key_with(false, false);
    return;
  }
  const std::uint64_t batch = std::min(n - done, kSweepBatch);
  const std::uint64_t start = std::min(s.start, n);
  const std::uint64_t end = std::min(start + batch, n);
  bool changed = false;
  for (std::uint64_t i = start; i < end; ++i) store_height(c, i, measure_soft_wrap_line(e, c, i, w, fs, lh), changed);
  if (end > start) refresh_soft_wrap_chunks(c, start, end, lh);
  if (end - start < batch) {
    const std::uint64_t wrap = batch - (end - start);
    for (std::uint64_t i = 0; i < wrap; ++i) store_height(c, i, measure_soft_wrap_line(e, c, i, w, fs, lh), changed);
    refresh_soft_wrap_chunks(c, 0, wrap, lh);
    s.start = wrap;
  } else {
    s.start = start + batch >= n ? 0 : end;
  }
  // Raised after each step, even if no height differed, so view memos and settled ranges from
  // before the step no longer match.
  ++c.generation;
  s.done += batch;
  // While lines remain, the key stays provisional and the next step waits for the deadline; passes
  // before it take the deferred branch above.
  if (s.done < n) {
    c.key = key_with(false, true);
    e.soft.remeasure_deadline = editor_after(now, 16ms);
  } else {
    s.running = false;
    s.start = s.done = 0;
    c.key = key_with(false, false);
  }
}

// Turns a pixel offset into line and row. With y = 250 on a line whose top is 200, height 100 and
// rows of 20, the row is floor(50 / 20) = 2 out of 5. The rest of 10 is kept as offset when
// scroll_reporting is set; otherwise the view snaps to the row's top at 240.
void scroll_anchor_from_offset(QuorrelEditor& e, const SoftWrapDocumentCache& c, float y, float r) {
  if (c.lines.empty() || c.chunks.empty()) {
    e.scroll_anchor = ScrollAnchor{0, 0, 0, false};
    return;
  }
  y = std::max(y, 0.0f);
  const std::uint64_t m = soft_wrap_line_at_y(c, y);
  const float rr = std::max(r, 1.0f);
  const float top = soft_wrap_line_top(c, m);
  const auto rows = static_cast<std::int64_t>(std::max(std::round(std::max(c.lines[m].height, 1.0f) / rr), 1.0f));
  auto row = static_cast<std::int64_t>(std::floor((y - top) / rr));
  row = std::clamp<std::int64_t>(row, 0, rows - 1);
  e.scroll_anchor = ScrollAnchor{m, static_cast<std::uint32_t>(row), 0.0f, true};
  if (e.scroll_reporting) e.scroll_anchor.offset = std::max(y - (top + rr * static_cast<float>(row)), 0.0f);
}

// Moves the anchor by n wrapped rows, down for positive n and up for negative, stopping at the
// first and last row of the document. Returns whether line or row changed. Lines are measured only
// as they are reached, so a short scroll in a long document stays cheap.
bool scroll_anchor_move_rows(QuorrelEditor& e, SoftWrapDocumentCache& c, std::int64_t n, float r) {
  if (c.lines.empty()) return false;
  const float rr = std::max(r, 1.0f);
  std::uint64_t line;
  std::int64_t row;
  if (e.scroll_anchor.valid && e.scroll_anchor.line <= last_line(c)) {
    line = e.scroll_anchor.line;
    row = e.scroll_anchor.row;
  } else {
    // Without a usable anchor the last view tells which row was at the top: its first line, and
    // how many rows of it were scrolled past.
    std::optional<std::pair<std::uint64_t, std::int64_t>> from_memo;
    {
      auto m = e.soft_wrap_memo.borrow();
      if (*m && !(*m)->lines.empty()) {
        const auto& first = (*m)->lines.front();
        auto rw = static_cast<std::int64_t>(std::floor(((*m)->scroll_y - first.top) / std::max((*m)->lh, 1.0f)));
        from_memo = std::make_pair(std::min(first.line, last_line(c)), std::max<std::int64_t>(rw, 0));
      }
    }
    if (from_memo) {
      line = from_memo->first;
      row = from_memo->second;
    } else {
      line = soft_wrap_line_at_y(c, e.scroll_y);
      row = 0;
    }
  }
  const std::uint64_t start_line = line;
  const std::int64_t start_row = row;
  const float h = std::max({r, e.last_lh, e.last_fs});
  bool any_changed = false;
  auto rows_of = [&](std::uint64_t i) {
    // Before a layout pass has set a viewport width there is nothing to wrap to, so the stored
    // height is used.
    float height = e.viewport_width > 1 ? measure_soft_wrap_line(e, c, i, e.viewport_width, e.last_fs, h)
                                        : c.lines[i].height;
    auto rows = static_cast<std::int64_t>(std::max(std::round(height / std::max(h, 1.0f)), 1.0f));
    store_height(c, i, static_cast<float>(rows) * r, any_changed);
    return rows;
  };
  if (n != 0) {
    std::int64_t rows = rows_of(line);
    if (n > 0) {
      while (true) {
        // rest is the number of rows left below in this line. From row 1 of 3 with n = 4, rest is
        // 1, so crossing into the next line uses 2 and leaves 2, which ends on its row 2 if it has
        // that many.
        std::int64_t rest = std::max<std::int64_t>(rows - row - 1, 0);
        if (rest >= n) {
          row += n;
          break;
        }
        if (line < last_line(c)) {
          n -= rest + 1;
          ++line;
          row = 0;
          rows = rows_of(line);
        } else {
          row = rows - 1;
          break;
        }
      }
    } else {
      while (true) {
        if (row >= -n) {
          row += n;
          break;
        }
        if (line == 0) {
          row = 0;
          break;
        }
        // Going up costs row + 1 steps to reach the last row of the line before. From row 1 with n
        // = -4, n becomes -2, and a previous line of 3 rows is entered at row 2 and left standing
        // at row 0.
        n += row + 1;
        --line;
        rows = rows_of(line);
        row = rows - 1;
        if (n == 0) break;
      }
    }
  }
  if (any_changed) {
    // Covers the whole stretch between the first and last line visited, since any of them may have
    // received a new height.
    refresh_soft_wrap_chunks(c, std::min(start_line, line), std::max(start_line, line) + 1, r);
    ++c.generation;
  }
  const bool moved = line != start_line || row != start_row;
  // When nothing moved, a valid anchor is kept as it is, including its pixel offset.
  if (moved || !e.scroll_anchor.valid) {
    e.scroll_anchor = ScrollAnchor{line, static_cast<std::uint32_t>(std::max<std::int64_t>(row, 0)), 0.0f, true};
  }
  e.scroll_y = std::min(std::max(c.total_height - rr, 0.0f), std::max(anchor_y(c, e.scroll_anchor, rr), 0.0f));
  return moved;
}

// Finds the caret in document pixels by asking the text service for its place inside the line and
// adding the line's top. Gives nothing when the line is not in the cache or the service returns no
// caret.
std::optional<CaretGeometryAnswer> caret_geometry(QuorrelEditor& e, SoftWrapDocumentCache& c, float w, float fs,
                                                  float lh) {
  const std::uint64_t f = caret_line(e);
  if (f >= c.lines.size()) return std::nullopt;
  // The top is built up from eight lines earlier with heights measured now, so estimates still
  // stored for those lines do not shift the caret. The heights are not stored, and the generation
  // is left alone.
  std::uint64_t i = f >= 8 ? f - 8 : 0;
  float y = soft_wrap_line_top(c, i);
  for (; i < f; ++i) y += measure_soft_wrap_line(e, c, i, w, fs, lh);
  LineText t = line_text_and_runs(e, c, f);
  const auto range = e.document.line_content_range(f);
  TextVisualQuery q;
  q.caret = text_position_for_offset(t.text, std::min(e.caret, e.document.len_bytes()) - std::min(range.start, e.caret));
  auto out = e.text_service->visual(visible_request(e, t, w, fs, lh, c.lines[f].height), q);
  if (!out.caret) return std::nullopt;
  return CaretGeometryAnswer{f, y + out.caret->top, out.caret->x, out.caret->top, out.caret->height};
}

// One full layout pass. The order is fixed by what each step reads: the cache is refreshed, the
// view measured, the offset settled, the rows collected, and finally the lines are placed and the
// anchor and memo rewritten. It also updates the editor's scroll state, so even a pass without
// selection has effects.
SoftWrapLayout soft_wrap_visible_lines(QuorrelEditor& e, const EditorRect& area, const DisplayTriple& d,
                                       bool with_selection) {
  const float scale = d.scale;
  const float fs = quarter_pixel(e.font_size * scale);
  const float lh = std::max(quarter_pixel(e.line_height * scale), fs);
  // The area's sizes are in units where the surface spans 2, hence the half: a width of 1.0 on a
  // surface of 1600 pixels is 800 pixels before rounding.
  const float w = quantise_width(std::max(area.w * 0.5f * d.surface_width, 0.0f));
  const float vh = std::max({area.h * 0.5f * d.surface_height, 0.0f, lh, 1.0f});
  e.scale = scale;
  // The first width seen is a starting point and not a resize; otherwise the first layout would be
  // held back as provisional for 120 ms.
  if (e.soft.last_wrap_width <= kEpsilon) {
    e.soft.last_wrap_width = w;
    e.soft.last_resize.reset();
  } else if (std::fabs(w - e.soft.last_wrap_width) > kEpsilon) {
    e.soft.last_wrap_width = w;
    e.soft.last_resize = e.now();
  }
  e.viewport_width = w;
  e.viewport_height = vh;
  e.last_fs = fs;
  e.last_lh = lh;

  // Must come before the borrow below, because it takes the same cell mutably itself.
  refresh_soft_wrap_cache(e, w, fs, lh);
  auto cell = e.soft_wrap_cache.borrow_mut();
  SoftWrapDocumentCache& c = take(*cell);
  // A pass without selection (a hit test, the pointer shape, the gutter
  // hover) over the view the last pass left unchanged answers that pass's
  // lines: the pointer asks on every move.
  if (!with_selection && !e.follow_end && !(e.focused && e.reveal_caret)) {
    auto m = e.soft_wrap_memo.borrow();
    const auto& memo = *m;
    if (memo && memo->key == c.key && memo->revision == e.revision && memo->generation == c.generation &&
        same_bits(memo->vh, vh) && memo->area == area && memo->caret == e.caret &&
        same_bits(memo->scroll_y, e.scroll_y) && e.scroll_anchor.valid == memo->anchor_valid &&
        e.scroll_anchor.line == memo->anchor_line && e.scroll_anchor.row == memo->anchor_row &&
        same_bits(e.scroll_anchor.offset, memo->anchor_offset)) {
      return SoftWrapLayout{memo->lines, fs, w, lh, e.scroll_y};
    }
  }
  soft_wrap_measure_around_view(e, c, w, fs, lh);
  const float r = std::max(lh, 1.0f);
  // The furthest offset leaves one row at the top of the view: a total of 1000 with rows of 20
  // allows scrolling to 980.
  const float M = std::max(c.total_height - r, 0.0f);

  float Y;
  if (e.follow_end) {
    if (c.lines.empty()) {
      e.scroll_anchor = ScrollAnchor{0, 0, 0, false};
      Y = M;
    } else {
      const std::uint64_t last = last_line(c);
      float h = measure_soft_wrap_line(e, c, last, w, fs, lh);
      auto rows = static_cast<std::int64_t>(std::max(std::round(h / r), 1.0f));
      // Following the end first anchors on the very last row and then walks up by one row less
      // than fit in the view. With a viewport of 410 and rows of 20, 20 rows fit and the walk is
      // 19, which puts the last row at the bottom.
      e.scroll_anchor = ScrollAnchor{last, static_cast<std::uint32_t>(rows - 1), 0.0f, true};
      auto up = static_cast<std::int64_t>(std::max(std::floor(vh / r), 1.0f)) - 1;
      scroll_anchor_move_rows(e, c, -up, lh);
      Y = anchor_y(c, e.scroll_anchor, r);
    }
  } else {
    Y = std::min(M, std::max(e.scroll_y, 0.0f));
    if (!e.scroll_anchor.valid) scroll_anchor_from_offset(e, c, Y, lh);
  }
  // With a valid anchor on a line of the text the offset is worked out from
  // it below; here it is needed only for revealing the caret.
  const bool anchor_places_rows = e.scroll_anchor.valid && e.scroll_anchor.line <= last_line(c) && !c.lines.empty();
  if (e.scroll_anchor.valid && (!anchor_places_rows || (e.focused && e.reveal_caret))) {
    Y = std::clamp(anchor_y(c, e.scroll_anchor, r), 0.0f, M);
  }

  if (e.focused && e.reveal_caret) {
    if (auto g = caret_geometry(e, c, w, fs, lh)) {
      // Keeps a margin of 12 pixels above the caret: a caret top of 105 with the view at 100
      // scrolls to 93.
      if (Y + 12 > g->top) {
        Y = std::max(g->top - 12, 0.0f);
      } else if (g->top + g->height > Y + vh - 12) {
        // Scrolling down rounds up to a whole line height, so the caret stays inside the margin. A
        // caret bottom at 530 in a view of 400 needs 142, which becomes 160 with lines of 20.
        Y = std::ceil(std::min(M, std::max(g->top + g->height - vh + 12, 0.0f)) / lh) * lh;
      }
    }
    // The rows below are placed from the anchor and not from Y, so the new offset has to be
    // written back into it.
    scroll_anchor_from_offset(e, c, Y, lh);
  }
  e.max_scroll_x = 0;
  e.scroll_x = 0;
  e.max_scroll_y = M;
  e.reveal_caret = false;

  std::optional<std::pair<std::uint64_t, std::uint64_t>> selection;
  if (with_selection && e.anchor && *e.anchor != e.caret) {
    selection = std::make_pair(std::min(*e.anchor, e.caret), std::max(*e.anchor, e.caret));
  }

  // The lines in view: (index, top, height).
  struct Row {
    std::uint64_t line;
    float top, height;
  };
  std::vector<Row> rows;
  rows.reserve(64);
  std::uint64_t start_line;
  bool changed = false;
  std::uint64_t measured_from = 0, measured_to = 0;
  // The top of the anchor line: heights stored in this pass are of that
  // line and the lines after it, which leave it where it is.
  std::optional<std::pair<std::uint64_t, float>> anchor_top;
  if (e.scroll_anchor.valid && e.scroll_anchor.line <= last_line(c) && !c.lines.empty()) {
    const std::uint64_t a = e.scroll_anchor.line;
    const SettledRange known = settled_range(e, c, w, fs, lh);
    float h = settled_or_measured(e, c, known, a, w, fs, lh);
    store_height(c, a, h, changed);
    if (changed) refresh_soft_wrap_chunks(c, a, a + 1, lh);
    auto max_row = static_cast<std::uint32_t>(std::max(std::round(h / r), 1.0f)) - 1;
    // A line may have fewer rows than when the anchor was set, for instance after widening. Row 4
    // of a line that now has 3 rows becomes row 2.
    e.scroll_anchor.row = std::min(e.scroll_anchor.row, max_row);
    anchor_top = std::make_pair(a, soft_wrap_line_top(c, a));
    Y = std::clamp(anchor_top->second + static_cast<float>(e.scroll_anchor.row) * r + e.scroll_anchor.offset, 0.0f, M);
    start_line = a;
    float top = anchor_top->second;
    measured_from = a;
    for (std::uint64_t i = a; i < c.lines.size(); ++i) {
      float lhgt = settled_or_measured(e, c, known, i, w, fs, lh);
      store_height(c, i, lhgt, changed);
      measured_to = i + 1;
      if (top + lhgt > Y) rows.push_back({i, top, lhgt});
      top += lhgt;
      if (top >= Y + vh) break;
    }
  } else {
    const std::uint64_t n = soft_wrap_line_at_y(c, Y);
    const SettledRange known = settled_range(e, c, w, fs, lh);
    start_line = n;
    // Without an anchor the first line comes from estimated heights, so measuring starts eight
    // lines earlier. The loop may not stop before line n, even if those earlier lines turn out
    // tall enough to fill the view.
    std::uint64_t i = n >= 8 ? n - 8 : 0;
    float top = soft_wrap_line_top(c, i);
    measured_from = i;
    for (; i < c.lines.size(); ++i) {
      if (i >= n && top >= Y + vh) break;
      float lhgt = settled_or_measured(e, c, known, i, w, fs, lh);
      store_height(c, i, lhgt, changed);
      measured_to = i + 1;
      if (top + lhgt > Y && top < Y + vh) rows.push_back({i, top, lhgt});
      top += lhgt;
    }
  }
  if (changed) {
    refresh_soft_wrap_chunks(c, measured_from, measured_to, lh);
    ++c.generation;
  }
  note_settled(e, c, measured_from, measured_to, w, fs, lh);
  if (changed) {
    // Tops moved: place the rows again from the refreshed index.
    for (std::size_t k = 0; k < rows.size(); ++k) {
      // Consecutive lines: each top is the previous top plus its height.
      rows[k].top = k > 0 && rows[k].line == rows[k - 1].line + 1 ? rows[k - 1].top + c.lines[rows[k - 1].line].height
                                                                  : soft_wrap_line_top(c, rows[k].line);
    }
    // New heights move both the anchor's top and the scroll limit, so the offset is worked out
    // again from the refreshed sums.
    if (e.scroll_anchor.valid) Y = std::clamp(anchor_y(c, e.scroll_anchor, r), 0.0f, std::max(c.total_height - r, 0.0f));
  }
  const std::uint64_t last_included = rows.empty() ? start_line : rows.back().line;

  const float sh = std::max(d.surface_height, 1.0f);
  auto place = [&](SoftWrapVisibleLine& v, float y) {
    const float top_n = area.top() - 2.0f * (v.top - y) / sh;
    v.height = 2.0f * v.pixel_height / sh;
    v.centre_y = top_n - v.height / 2;
    v.centre_x = area.cx;
    v.width = area.w;
  };

  std::vector<SoftWrapVisibleLine> out;
  bool reused = false;
  // A pass without selection whose lines all lie within the last pass's
  // lines for the same text, heights and caret (a scroll the painted content
  // was shifted for, then the pointer moving) takes those lines as they are
  // and leaves the memo alone: it keeps the wider set for the next pass.
  bool within_memo = false;
  {
    auto m = e.soft_wrap_memo.borrow();
    const auto& memo = *m;
    if (memo && memo->key == c.key && memo->revision == e.revision && memo->generation == c.generation &&
        same_bits(memo->vh, vh) && memo->area == area && memo->first_line == start_line &&
        memo->last_line == last_included && memo->caret == e.caret &&
        // A pass without selection (hit tests, the gutter hover) reads the
        // painted pass's lines; one with selection needs the same selection.
        (!with_selection || memo->selection == selection)) {
      out = memo->lines;
      reused = true;
    } else if (!with_selection && memo && memo->key == c.key && memo->revision == e.revision &&
               memo->generation == c.generation && memo->caret == e.caret && !memo->lines.empty() && !rows.empty() &&
               rows.front().line >= memo->lines.front().line) {
      // The memo's lines are consecutive, so a line's entry is found by its
      // distance from the first.
      const std::uint64_t first_memo_line = memo->lines.front().line;
      out.reserve(rows.size());
      for (const Row& row : rows) {
        const std::uint64_t k = row.line - first_memo_line;
        // One line that the memo lacks discards the whole attempt, and the general path below
        // builds the list instead.
        if (k >= memo->lines.size() || memo->lines[k].line != row.line || row.line >= c.lines.size()) {
          out.clear();
          break;
        }
        SoftWrapVisibleLine v = memo->lines[k];
        v.top = row.top;
        v.pixel_height = row.height;
        out.push_back(std::move(v));
      }
      within_memo = !out.empty();
    }
  }
  const std::uint64_t caret_ln = caret_line(e);
  if (!reused && !within_memo) {
    // Lines the last pass laid out for the same text, caret and selection
    // are taken over (a scroll by a row keeps most of them).
    // The memo is written anew at the end of this pass: its lines are
    // taken, not copied.
    std::vector<SoftWrapVisibleLine> earlier;
    {
      auto m = e.soft_wrap_memo.borrow_mut();
      auto& memo = *m;
      // Lines from a pass without selection carry no selection rectangles, so they can be taken
      // over only when nothing is selected now.
      if (memo && memo->key == c.key && memo->revision == e.revision && memo->generation == c.generation &&
          memo->caret == e.caret && (!with_selection || memo->selection == selection) &&
          (memo->with_selection || !selection)) {
        earlier = std::move(memo->lines);
        memo->lines.clear();
      }
    }
    // Both lists run in ascending line order, so a single forward walk pairs them up.
    std::size_t next_earlier = 0;
    for (const Row& row : rows) {
      if (row.line >= c.lines.size()) continue;
      while (next_earlier < earlier.size() && earlier[next_earlier].line < row.line) ++next_earlier;
      if (next_earlier < earlier.size() && earlier[next_earlier].line == row.line) {
        SoftWrapVisibleLine v = std::move(earlier[next_earlier++]);
        v.top = row.top;
        v.pixel_height = row.height;
        out.push_back(std::move(v));
        continue;
      }
      SoftWrapVisibleLine v;
      v.line = row.line;
      auto range = e.document.line_content_range(row.line);
      v.start = range.start;
      v.end = range.end;
      v.top = row.top;
      v.pixel_height = row.height;
      const bool has_caret = row.line == caret_ln;
      // Both ends are inclusive, so an empty line inside the selection still counts, as does a
      // line the selection merely touches.
      const bool has_sel = selection && selection->first <= range.end && selection->second >= range.start &&
                           selection->first < selection->second;
      // The text service is asked only for lines showing the caret or a selection; other lines
      // need just their range and place.
      if (has_caret || has_sel) {
        LineText t = line_text_and_runs(e, c, row.line);
        TextVisualQuery q;
        const std::uint64_t len = t.text.size();
        if (has_caret) {
          std::uint64_t at = std::min(e.caret, e.document.len_bytes());
          q.caret = text_position_for_offset(t.text, std::min(at - std::min(at, range.start), len));
        }
        if (has_sel) {
          // Makes a document offset relative to the line and keeps it inside. For a line of 20
          // bytes starting at 100, a selection from 90 to 110 becomes 0 to 10.
          auto clip = [&](std::uint64_t o) { return std::min(o - std::min(o, range.start), len); };
          q.selection = std::make_pair(text_position_for_offset(t.text, clip(selection->first)),
                                       text_position_for_offset(t.text, clip(selection->second)));
        }
        auto vis = e.text_service->visual(visible_request(e, t, w, fs, lh, row.height), q);
        if (has_caret && vis.caret) v.caret = CaretBox{vis.caret->x, vis.caret->top, vis.caret->height};
        for (const auto& sr : vis.selection_rects) v.selection_rects.push_back({sr.x, sr.width, sr.top, sr.height});
      }
      out.push_back(std::move(v));
    }
  }
  const SoftWrapVisibleLine* prev = nullptr;
  for (SoftWrapVisibleLine& v : out) {
    // Lines copied from the memo bring the tops of an earlier pass, so these are worked out again;
    // the other paths have already set theirs from the rows.
    if (reused && v.line < c.lines.size()) {
      v.top = prev && v.line == prev->line + 1 ? prev->top + c.lines[prev->line].height
              : anchor_top && anchor_top->first == v.line ? anchor_top->second
                                                          : soft_wrap_line_top(c, v.line);
    }
    place(v, Y);
    prev = &v;
  }
  // The total may have changed since M was taken, so the limit is computed afresh before the final
  // clamp.
  const float M2 = std::max(c.total_height - r, 0.0f);
  if (e.scroll_anchor.valid) {
    Y = anchor_top && anchor_top->first == e.scroll_anchor.line
            ? anchor_top->second + static_cast<float>(e.scroll_anchor.row) * r + e.scroll_anchor.offset
            : anchor_y(c, e.scroll_anchor, r);
  }
  Y = std::clamp(Y, 0.0f, M2);
  e.scroll_y = Y;
  e.max_scroll_y = M2;
  if (!out.empty()) {
    const SoftWrapVisibleLine& first = out.front();
    const auto max_row = static_cast<std::int64_t>(std::max(std::round(first.pixel_height / lh), 1.0f)) - 1;
    const auto row = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor((Y - first.top) / lh)), 0, max_row);
    // The anchor is moved to the first line in view, which is where the next pass begins. This
    // keeps the position steady when lines above it get new heights.
    e.scroll_anchor = ScrollAnchor{first.line, static_cast<std::uint32_t>(row), 0.0f, true};
    if (e.scroll_reporting) e.scroll_anchor.offset = std::max(Y - (first.top + static_cast<float>(row) * lh), 0.0f);
  }
  // The memo is written after the anchor because the early return at the top of this function
  // compares against the final anchor values.
  if (!within_memo) {
    auto m = e.soft_wrap_memo.borrow_mut();
    if (!reused) {
      *m = SoftWrapViewMemo{selection, c.key, e.revision, c.generation, start_line, last_included, e.caret, vh, area,
                            with_selection, out, fs, w, lh, Y};
    } else {
      // The same lines, placed at this pass's offset.
      (*m)->lines = out;
      (*m)->scroll_y = Y;
    }
    (*m)->anchor_line = e.scroll_anchor.line;
    (*m)->anchor_row = e.scroll_anchor.row;
    (*m)->anchor_offset = e.scroll_anchor.offset;
    (*m)->anchor_valid = e.scroll_anchor.valid;
  }
  return SoftWrapLayout{std::move(out), fs, w, lh, Y};
}

namespace {

// The line's text laid out at the pass metrics and asked `q`.
TextVisualLayout query_line(QuorrelEditor& e, std::uint64_t line, float height, float w, float fs, float lh,
                            const TextVisualQuery& q, LineText* text_out) {
  // Refreshing borrows the cell on its own, so it has to finish before the borrow below. It also
  // matches the cache to the current revision, which makes a line number checked against the
  // document valid for c.lines.
  refresh_soft_wrap_cache(e, w, fs, lh);
  auto cell = e.soft_wrap_cache.borrow_mut();
  SoftWrapDocumentCache& c = take(*cell);
  soft_wrap_measure_around_view(e, c, w, fs, lh);
  LineText t = line_text_and_runs(e, c, line);
  TextVisualLayout out = e.text_service->visual(visible_request(e, t, w, fs, lh, height), q);
  if (text_out) *text_out = std::move(t);
  return out;
}

}  // namespace

// Takes x and y relative to the line's own top left corner and returns a byte offset in the
// document. Points outside are pulled in: a negative x becomes 0 and y is held between 0 and the
// height. A line past the end or a point without a hit gives nothing.
std::optional<std::uint64_t> soft_wrap_offset_in_line(QuorrelEditor& e, std::uint64_t line, float x, float y,
                                                      float height, float w, float fs, float lh) {
  if (line >= e.document.len_lines()) return std::nullopt;
  TextVisualQuery q;
  q.point = std::make_pair(std::max(x, 0.0f), std::clamp(y, 0.0f, std::max(height, 0.0f)));
  LineText t;
  const TextVisualLayout out = query_line(e, line, height, w, fs, lh, q, &t);
  if (!out.hit) return std::nullopt;
  const auto range = e.document.line_content_range(line);
  const std::uint64_t in_line = std::min<std::uint64_t>(offset_for_text_position(t.text, *out.hit), t.text.size());
  return std::min(range.start + in_line, e.document.len_bytes());
}

// The reverse of the hit test: an offset outside the line is moved to its nearer end, and the box
// returned is relative to the line.
std::optional<CaretBox> soft_wrap_caret_in_line(QuorrelEditor& e, std::uint64_t line, std::uint64_t offset,
                                                float height, float w, float fs, float lh) {
  if (line >= e.document.len_lines()) return std::nullopt;
  const auto range = e.document.line_content_range(line);
  const std::uint64_t at = std::clamp(offset, range.start, range.end) - range.start;
  // The text is read from the document directly, since the caret position must be known before the
  // query goes out.
  const std::string text = e.document.slice(range.start, range.end);
  TextVisualQuery q;
  q.caret = text_position_for_offset(text, at);
  const TextVisualLayout out = query_line(e, line, height, w, fs, lh, q, nullptr);
  if (!out.caret) return std::nullopt;
  return CaretBox{out.caret->x, out.caret->top, out.caret->height};
}

// Moves the caret by aiming at a point one row above or below it and hit testing there, so wrapped
// rows and document lines are treated alike. Returns false when no layout pass has set the
// viewport, when the point hits nothing, or when the caret would stay where it is.
bool soft_wrap_move_caret_vertically(QuorrelEditor& e, bool up, bool extend) {
  if (!(e.viewport_width > 1 && e.viewport_height > 1)) return false;
  const float fs = std::max(e.last_fs, 1.0f);
  const float lh = std::max(e.last_lh, fs);
  const float w = e.viewport_width;
  refresh_soft_wrap_cache(e, w, fs, lh);
  std::uint64_t target = 0;
  float x = 0, y = 0, top = 0, height = 0;
  {
    auto cell = e.soft_wrap_cache.borrow_mut();
    SoftWrapDocumentCache& c = take(*cell);
    soft_wrap_measure_around_view(e, c, w, fs, lh);
    const auto g = caret_geometry(e, c, w, fs, lh);
    if (!g || c.lines.empty()) return false;
    // A remembered x wins over the caret's own, so a run of moves through shorter lines can keep
    // to its column.
    x = e.preferred_x.value_or(g->x);
    const float step = std::max(g->height, lh);
    // Aims from the middle of the caret, clear of row edges. With a top of 100 and heights of 20
    // the middle is 110, so down aims at 130 and up at 90.
    const float mid = g->top + g->height / 2;
    y = std::max(up ? mid - step : mid + step, 0.0f);
    target = soft_wrap_line_at_y(c, y);
    top = soft_wrap_line_top(c, target);
    height = std::max(measure_soft_wrap_line(e, c, target, w, fs, lh), lh);
  }
  // The hit test borrows the cache again: the cell is released here.
  const auto hit = soft_wrap_offset_in_line(e, target, x, y - top, height, w, fs, lh);
  if (!hit) return false;
  const std::uint64_t next = editor_snap_offset(e.document, *hit);
  if (next == e.caret) return false;
  e.preferred_x = x;
  editor_move_caret(e, next, extend);
  return true;
}

}  // namespace daxo::quorrel_widgets::quorrel_editor
