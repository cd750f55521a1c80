/*
 * Turns a finished glyph layout into what an editing widget needs: caret places, the text position
 * under a point, selection rectangles and caret steps in visual order. Positions as line and
 * column are first turned into byte offsets, and results are turned back. The core is
 * caret_stops_of_line, which lists the places on one visual line where a caret can stand; the
 * caret, hit test, selection and step functions search that list. These functions keep no state.
 * The wrappers at the end run them inside with_layout, thus under the engine's lock, and carry the
 * results out.
 */
#include "quorrel_renderer/text/text_visual.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <tuple>

#include "quorrelGlyph/services.hpp"
#include "quorrelGlyph/utf8.hpp"

namespace daxo::quorrel_renderer::text {

namespace qg = quorrel_glyph;

namespace {

// A key that orders every f32 (NaNs included) totally, as integers.
std::uint32_t total_order_key(float f) noexcept {
  const auto bits = std::bit_cast<std::uint32_t>(f);
  // Positive values get the top bit set and land in the upper half; negative ones are inverted, so
  // that a larger magnitude gives a smaller key. 1.0 becomes 0xBF800000 and -1.0 becomes
  // 0x407FFFFF, which sorts first.
  return (bits & 0x8000'0000u) != 0 ? ~bits : bits | 0x8000'0000u;
}

// The sorts below need a strict weak ordering, which the plain float comparison does not give once
// a NaN is among the values.
bool total_less(float a, float b) noexcept { return total_order_key(a) < total_order_key(b); }

// An offset inside a multi-byte character moves back to its first byte: in a text starting with a
// two-byte character, offset 1 becomes 0. Offsets at or past the end become the text size.
std::uint64_t back_to_char_boundary(std::string_view text, std::uint64_t o) noexcept {
  if (o >= text.size()) return text.size();
  while (o > 0 && !qg::is_utf8_boundary(text, static_cast<std::size_t>(o))) --o;
  return o;
}

// A line's text range clamped to the text (the layout is trusted, but an
// offset past the text must never index it).
std::pair<std::uint64_t, std::uint64_t> line_range(std::string_view text, const qg::TextLine& line) noexcept {
  const std::uint64_t n = text.size();
  const std::uint64_t start = std::min(line.start_byte, n);
  // The end is raised to the start before it is cut, so the range is never reversed: start 7 and
  // end 3 in a text of 10 bytes give 7 to 7.
  const std::uint64_t end = std::min(std::max(line.end_byte, start), n);
  return {start, end};
}

}  // namespace

std::uint64_t line_column_to_offset(std::string_view text, const TextPosition& position) noexcept {
  std::uint64_t line_start = 0;
  for (std::uint64_t line = 0; line < position.line; ++line) {
    const auto nl = text.find('\n', static_cast<std::size_t>(line_start));
    if (nl == std::string_view::npos) break;  // fewer lines: count from the last one
    line_start = nl + 1;
  }
  // The line start is at most the text size, so this cannot wrap below zero. Limiting the column
  // before the addition keeps a huge column from overflowing; the limit is the end of the text,
  // not the end of the line.
  const std::uint64_t room = text.size() - line_start;
  const std::uint64_t o = line_start + std::min(position.column, room);
  return back_to_char_boundary(text, o);
}

TextPosition position_of_offset(std::string_view text, std::uint64_t offset, std::uint8_t affinity) noexcept {
  const std::size_t o = static_cast<std::size_t>(std::min<std::uint64_t>(offset, text.size()));
  const std::string_view before = text.substr(0, o);
  TextPosition p;
  p.line = static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n'));
  const auto nl = before.rfind('\n');
  p.column = nl == std::string_view::npos ? o : o - (nl + 1);
  p.affinity = affinity;
  return p;
}

// The list is ascending and opens with the start itself. A start past the clamped end gives an
// empty list, and start equal to end gives one entry.
std::vector<std::uint64_t> grapheme_boundaries_between(std::string_view text, std::uint64_t start,
                                                       std::uint64_t end) {
  std::vector<std::uint64_t> out;
  end = std::min<std::uint64_t>(end, text.size());
  if (start > end) return out;
  out.reserve(static_cast<std::size_t>(end - start) + 1);
  out.push_back(start);
  // Between two ASCII characters there is a boundary, except inside CR LF;
  // such a stretch (and the character after it) needs no break iterator.
  const std::uint64_t last = std::min<std::uint64_t>(end + 1, text.size());
  bool ascii = true;
  for (std::uint64_t i = start; ascii && i < last; ++i) ascii = static_cast<unsigned char>(text[i]) < 0x80;
  if (ascii) {
    for (std::uint64_t b = start + 1; b <= end; ++b) {
      // This also applies at the end of the range: for "a\r\n" the range 0 to 2 yields 0 and 1 but
      // not 2, since offset 2 lies between CR and LF. The range 0 to 3 yields 0, 1 and 3.
      if (b < text.size() && text[b - 1] == '\r' && text[b] == '\n') continue;
      out.push_back(b);
    }
    return out;
  }
  qg::grapheme_boundaries_after(text, static_cast<std::size_t>(start), static_cast<std::size_t>(end), out);
  return out;
}

// Glyphs are merged into clusters, and each cluster's width is shared out among the grapheme
// boundaries inside it. Edge 1 marks the leading side of the character after the offset, edge 0
// the trailing side of the character before it. The stops come in cluster order, not sorted by x.
// line_index must be a valid line. The list is never empty, and callers rely on that when they
// take its first, last or nearest element.
std::vector<CaretStop> caret_stops_of_line(std::string_view text, const qg::TextLayout& layout,
                                           std::size_t line_index) {
  const qg::TextLine& line = layout.lines[line_index];
  const auto [line_start, line_end] = line_range(text, line);
  // The stop for a line without usable glyphs, such as an empty one: its start offset, at the
  // place where alignment puts the line.
  const CaretStop lone{line_start, line.align_offset, 1};
  const std::uint64_t first = std::min<std::uint64_t>(line.first_glyph, layout.glyphs.size());
  const std::uint64_t last = std::min<std::uint64_t>(std::max(line.end_glyph, first), layout.glyphs.size());
  if (first == last) return {lone};

  // Glyphs grouped into clusters, in the order of each cluster's first glyph.
  struct Cluster {
    std::uint64_t start, end;
    std::uint8_t rtl;
    float x0, x1;
  };
  using Key = std::tuple<std::uint64_t, std::uint64_t, std::uint8_t>;
  const auto key_of = [](const Cluster& c) { return Key{c.start, c.end, c.rtl}; };
  std::vector<Cluster> clusters;
  clusters.reserve(static_cast<std::size_t>(last - first));
  // While the keys come in increasing order (a left-to-right line) a glyph
  // joins the last cluster or starts a new one, and no index is needed; the
  // first key out of order builds the index of the clusters so far.
  std::map<Key, std::size_t> index;
  bool ordered = true;
  for (std::uint64_t i = first; i < last; ++i) {
    const qg::PlacedGlyph& g = layout.glyphs[i];
    const std::uint64_t s = std::min<std::uint64_t>(g.start, text.size());
    // A glyph's range is cut at the line end but never ends before it starts.
    const std::uint64_t e = std::max(s, std::min(g.end, line_end));
    const std::uint8_t rtl = g.rtl != 0 ? 1 : 0;
    const float a = g.pen_x, b = g.pen_x + g.advance;
    // A negative advance puts the pen's end left of its start, so the two sides are ordered here
    // and x0 stays the left one.
    const float lo = std::fmin(a, b), hi = std::fmax(a, b);
    const Key key{s, e, rtl};
    if (ordered && (clusters.empty() || key_of(clusters.back()) < key)) {
      clusters.push_back({s, e, rtl, lo, hi});
      continue;
    }
    // A key equal to the last cluster's falls through and widens that cluster. A smaller key, as
    // on a right-to-left line where offsets fall from glyph to glyph, ends the ordered phase for
    // the rest of the line.
    if (ordered && key != key_of(clusters.back())) {
      ordered = false;
      for (std::size_t k = 0; k < clusters.size(); ++k) index.try_emplace(key_of(clusters[k]), k);
    }
    std::size_t at = clusters.size() - 1;
    if (!ordered) {
      // The value offered is the position a new cluster would take, so index and vector stay in
      // step as long as each fresh key is followed by the push.
      const auto [it, fresh] = index.try_emplace(key, clusters.size());
      if (fresh) {
        clusters.push_back({s, e, rtl, lo, hi});
        continue;
      }
      at = it->second;
    }
    Cluster& c = clusters[at];
    c.x0 = std::fmin(c.x0, lo);
    c.x1 = std::fmax(c.x1, hi);
  }

  // Grapheme boundaries of the line, once; each cluster takes its share.
  std::uint64_t lo_byte = line_start, hi_byte = line_end;
  for (const Cluster& c : clusters) {
    lo_byte = std::min(lo_byte, c.start);
    hi_byte = std::max(hi_byte, c.end);
  }
  const std::vector<std::uint64_t> bounds = grapheme_boundaries_between(text, lo_byte, hi_byte);

  std::vector<CaretStop> stops;
  stops.reserve(2 * bounds.size());
  for (const Cluster& c : clusters) {
    const auto from = std::lower_bound(bounds.begin(), bounds.end(), c.start);
    // Both ends are included, so a cluster normally sees at least its start and its end. It sees
    // fewer when it covers just a part of a grapheme.
    const auto to = std::upper_bound(from, bounds.end(), c.end);
    const std::size_t n = static_cast<std::size_t>(to - from);
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint64_t b = from[static_cast<std::ptrdiff_t>(k)];
      float fraction;
      if (n > 1) {
        // The ends exactly, without a division: most clusters have no inner boundary.
        fraction = k == 0 ? 0.0f : k == n - 1 ? 1.0f : static_cast<float>(k) / static_cast<float>(n - 1);
      } else {
        // With a single boundary there is nothing to divide: it sits at the cluster's far side if
        // it is the cluster's end, otherwise at the near side.
        fraction = b == c.end ? 1.0f : 0.0f;
      }
      const float span = c.x1 - c.x0;
      // Right-to-left clusters start at their right side. A ligature of three letters from x 0 to
      // 30 has boundaries at 0, 10, 20 and 30 when read left to right, and at 30, 20, 10 and 0
      // when read right to left.
      const float x = c.rtl != 0 ? c.x1 - fraction * span : c.x0 + fraction * span;
      // The cluster's start has no trailing edge here and its end no leading edge; those belong to
      // the neighbours. Inner boundaries get both, at the same x. An empty cluster, whose start
      // equals its end, gives no stop at all.
      if (b != c.start) stops.push_back({b, x, 0});
      if (b != c.end) stops.push_back({b, x, 1});
    }
  }
  if (stops.empty()) return {lone};
  return stops;
}

// Picks the visual line from offset and affinity, then the best matching stop on it. Without lines
// there is no caret.
std::optional<CaretGeometry> caret_geometry_at(std::string_view text, const qg::TextLayout& layout,
                                               const TextPosition& position) {
  if (layout.lines.empty()) return std::nullopt;
  const std::uint64_t o = line_column_to_offset(text, position);
  const std::uint8_t a = position.affinity;
  // Used when no line's range contains the offset.
  std::size_t chosen = layout.lines.size() - 1;
  for (std::size_t i = 0; i < layout.lines.size(); ++i) {
    const auto [start, end] = line_range(text, layout.lines[i]);
    // The end counts as inside, so an offset at a wrap point fits two lines, for example 0 to 5
    // and 5 to 9 at offset 5. Affinity 1 then takes the second line, other values the first.
    if (o < start || o > end) continue;
    // At a wrap point a caret that belongs to the following character sits
    // at the start of the next visual line.
    if (a == 1 && i + 1 < layout.lines.size() && o == line_range(text, layout.lines[i + 1]).first) continue;
    chosen = i;
    break;
  }
  const qg::TextLine& line = layout.lines[chosen];
  const std::vector<CaretStop> stops = caret_stops_of_line(text, layout, chosen);
  // Three candidates in falling order of preference: the stop with offset and edge as asked, the
  // first stop with the offset alone, and the nearest stop before it. The second serves, for
  // instance, affinity 0 at the start of a line, where just an edge 1 stop exists; the third
  // serves an offset inside a grapheme.
  const CaretStop* exact = nullptr;
  const CaretStop* same_offset = nullptr;
  const CaretStop* below = nullptr;
  for (const CaretStop& s : stops) {
    if (s.offset == o) {
      if (s.edge == a && exact == nullptr) exact = &s;
      if (same_offset == nullptr) same_offset = &s;
    } else if (s.offset < o && (below == nullptr || s.offset > below->offset)) {
      below = &s;
    }
  }
  float x = line.align_offset;
  if (exact != nullptr) {
    x = exact->x;
  } else if (same_offset != nullptr) {
    x = same_offset->x;
  } else if (below != nullptr) {
    x = below->x;
  }
  return CaretGeometry{chosen, x, line.top, line.height};
}

std::optional<TextPosition> hit_test_visual_line(std::string_view text, const qg::TextLayout& layout, float x,
                                                 float y) {
  if (layout.lines.empty()) return std::nullopt;
  // A point below all lines takes the last one. A point above the first line takes the first,
  // since its bottom edge is already greater than y.
  std::size_t chosen = layout.lines.size() - 1;
  for (std::size_t i = 0; i < layout.lines.size(); ++i) {
    if (layout.lines[i].top + layout.lines[i].height > y) {
      chosen = i;
      break;
    }
  }
  const std::vector<CaretStop> stops = caret_stops_of_line(text, layout, chosen);
  const CaretStop* best = nullptr;
  float best_distance = 0.0f;
  for (const CaretStop& s : stops) {
    const float d = std::fabs(s.x - x);
    // The trailing stop of one character and the leading stop of the next often share an x. On
    // such a tie the leading one wins, so the position belongs to the character that follows.
    if (best == nullptr || d < best_distance || (d == best_distance && s.edge == 1 && best->edge == 0)) {
      best = &s;
      best_distance = d;
    }
  }
  return position_of_offset(text, best->offset, best->edge);
}

// The two positions may come in either order. Each visual line gives no rectangle, one, or several
// where mixed directions tear the selected text apart; equal positions give an empty list.
std::vector<SelectionRect> selection_rects(std::string_view text, const qg::TextLayout& layout,
                                           const TextPosition& a, const TextPosition& b) {
  std::uint64_t lo = line_column_to_offset(text, a);
  std::uint64_t hi = line_column_to_offset(text, b);
  if (lo > hi) std::swap(lo, hi);
  std::vector<SelectionRect> rects;
  for (std::size_t i = 0; i < layout.lines.size(); ++i) {
    const qg::TextLine& line = layout.lines[i];
    const auto [start, end] = line_range(text, line);
    const std::uint64_t from = std::max(start, lo), to = std::min(end, hi);
    if (from >= to) continue;

    std::map<std::pair<std::uint64_t, std::uint8_t>, float> stop_x;
    for (const CaretStop& s : caret_stops_of_line(text, layout, i))
      stop_x.try_emplace({s.offset, s.edge}, s.x);

    const std::vector<std::uint64_t> bounds = grapheme_boundaries_between(text, start, end);
    // The selection is widened to whole graphemes: back to the last boundary at or before its
    // start, on to the first at or after its end. With boundaries 0, 1, 3, 4 a selection from 2 to
    // 3 covers 1 to 3.
    auto first = std::upper_bound(bounds.begin(), bounds.end(), from);
    if (first != bounds.begin()) --first;
    auto last = std::lower_bound(bounds.begin(), bounds.end(), to);
    if (last == bounds.end() && last != bounds.begin()) --last;

    std::vector<std::pair<float, float>> segments;
    for (auto it = first; it != last && it + 1 != bounds.end(); ++it) {
      // A grapheme reaches from the leading stop at its start to the trailing stop at its end.
      // When either is missing it has no known extent and adds nothing.
      const auto lead = stop_x.find({*it, 1});
      const auto trail = stop_x.find({*(it + 1), 0});
      if (lead == stop_x.end() || trail == stop_x.end()) continue;
      segments.emplace_back(std::fmin(lead->second, trail->second), std::fmax(lead->second, trail->second));
    }
    std::stable_sort(segments.begin(), segments.end(),
                     [](const auto& p, const auto& q) { return total_less(p.first, q.first); });
    std::vector<std::pair<float, float>> merged;
    for (const auto& seg : segments) {
      // Neighbours up to one pixel apart become one rectangle, which hides small gaps between
      // glyphs: 0 to 10 and 10.5 to 20 merge, 0 to 10 and 12 to 20 do not. Comparing with the
      // start alone works because the segments are sorted by their left side.
      if (!merged.empty() && seg.first <= merged.back().second + 1.0f) {
        merged.back().second = std::fmax(merged.back().second, seg.second);
      } else {
        merged.push_back(seg);
      }
    }
    for (const auto& [s, e] : merged) rects.push_back({i, s, std::fmax(e - s, 0.0f), line.top, line.height});
  }
  return rects;
}

// Moves by position on the screen, not by offset, so on a right-to-left line a step to the right
// goes back in the text. Direction 1 is right and other values are left. No result means there are
// no lines, or no further stop in that direction.
std::optional<TextPosition> caret_step_visual(std::string_view text, const qg::TextLayout& layout,
                                              const TextPosition& position, std::uint8_t direction) {
  const auto here = caret_geometry_at(text, layout, position);
  if (!here) return std::nullopt;
  auto sorted_stops = [&](std::size_t line) {
    std::vector<CaretStop> stops = caret_stops_of_line(text, layout, line);
    std::stable_sort(stops.begin(), stops.end(),
                     [](const CaretStop& p, const CaretStop& q) { return total_less(p.x, q.x); });
    return stops;
  };
  const std::size_t line = static_cast<std::size_t>(here->line_index);
  const std::vector<CaretStop> stops = sorted_stops(line);
  const float x = here->x;
  std::optional<CaretStop> target;
  if (direction == 1) {
    for (const CaretStop& s : stops) {
      // Stops within 0.01 pixels count as the same place. Without this margin a step could go from
      // one edge of a boundary to its other edge and the caret would not visibly move: at x 10
      // with stops at 10, 10 and 18, the step goes to 18.
      if (s.x > x + 0.01f) {
        target = s;
        break;
      }
    }
    // Past the right end the caret goes to the leftmost stop of the next line; the left step
    // mirrors this with the rightmost stop of the previous line.
    if (!target && line + 1 < layout.lines.size()) target = sorted_stops(line + 1).front();
  } else {
    for (auto it = stops.rbegin(); it != stops.rend(); ++it) {
      if (it->x < x - 0.01f) {
        target = *it;
        break;
      }
    }
    if (!target && line > 0) target = sorted_stops(line - 1).back();
  }
  if (!target) return std::nullopt;
  return position_of_offset(text, target->offset, target->edge);
}

// Tag and text height are filled in each time, the other parts just when the query asks for them.
// Hit point, caret and rectangles are in the layout's own coordinates: vertical_offset is reported
// but not applied to them.
TextVisualLayout visual_layout_of(const TextMeasureRequest& request, const qg::TextLayout& layout,
                                  const TextVisualQuery& query) {
  const std::string_view text = request.text;
  TextVisualLayout out;
  out.tag = query.tag;
  out.text_height = layout.height;
  if (query.want_content_width) {
    // Without wrapping the width is gathered from the lines instead of the layout's own width; a
    // layout without lines gives 0.
    if (request.wrap_mode != 0) {
      out.content_width = layout.width;
    } else {
      float widest = 0.0f;
      for (const qg::TextLine& line : layout.lines) widest = std::fmax(widest, line.width);
      out.content_width = widest;
    }
  }
  if (query.vertical_align != kVAlignNone) {
    if (query.vertical_align <= kVAlignTop) {
      out.vertical_offset = 0.0f;
    } else {
      // The box height is the request's height_limit, whatever unbounded_height says. A text of 40
      // in a box of 100 leaves 60, so the middle offset is 30 and the bottom one 60; a text taller
      // than the box gets 0, not a negative offset.
      const float free = std::fmax(request.height_limit - std::fmax(layout.height, 0.0f), 0.0f);
      out.vertical_offset = query.vertical_align == kVAlignMiddle ? free / 2.0f : free;
    }
  }
  if (query.point) out.hit = hit_test_visual_line(text, layout, query.point->first, query.point->second);
  if (query.caret) out.caret = caret_geometry_at(text, layout, *query.caret);
  if (query.selection)
    out.selection_rects = selection_rects(text, layout, query.selection->first, query.selection->second);
  return out;
}

TextVisualLayout text_visual_layout(SharedTextEngine& engine, const TextMeasureRequest& request,
                                    const TextVisualQuery& query) {
  TextVisualLayout out;
  engine.with_layout(request,
                     [&](const qg::TextLayout& layout) { out = visual_layout_of(request, layout, query); });
  return out;
}

TextVisualLayout text_visual_layout(const TextMeasureRequest& request, const TextVisualQuery& query) {
  return text_visual_layout(shared_text_engine(), request, query);
}

// Does the hit test alone, without the other parts of a visual layout, and returns nothing when
// the layout has no lines.
std::optional<TextPosition> editor_text_hit_test_offset(SharedTextEngine& engine,
                                                        const TextMeasureRequest& request, float x, float y) {
  std::optional<TextPosition> hit;
  engine.with_layout(
      request, [&](const qg::TextLayout& layout) { hit = hit_test_visual_line(request.text, layout, x, y); });
  return hit;
}

std::optional<TextPosition> editor_text_hit_test_offset(const TextMeasureRequest& request, float x, float y) {
  return editor_text_hit_test_offset(shared_text_engine(), request, x, y);
}

TextPosition text_hit_test_offset(SharedTextEngine& engine, const TextMeasureRequest& request, float x,
                                  float y) {
  if (auto hit = editor_text_hit_test_offset(engine, request, x, y)) return *hit;
  // A layout without lines yields the start of the text, and kNoAffinity lets a caller tell this
  // fallback from a real hit.
  return TextPosition{0, 0, kNoAffinity};
}

TextPosition text_hit_test_offset(const TextMeasureRequest& request, float x, float y) {
  return text_hit_test_offset(shared_text_engine(), request, x, y);
}

}  // namespace daxo::quorrel_renderer::text
