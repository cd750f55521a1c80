/*
 * Answers questions about the HTML layout stored in the editor, for painting and for caret
 * movement. Offsets count bytes from the start of the document, and layout positions are pixels
 * with y growing downwards; a paragraph's start turns one into the other's local form. The link
 * lookup and the caret move take the editor's current layout and give up if there is none, while
 * the visibility and selection queries work on a layout the caller passes in. A painter first asks
 * for the visible range and then hands it to the selection query, so that only those paragraphs
 * are laid out again.
 */
#include "quorrel_widgets/quorrelEditor/quorrel_editor_html_render.hpp"

#include <algorithm>

#include "quorrel_base/text.hpp"
#include "quorrel_widgets/quorrelEditor/html_request.hpp"
#include "quorrel_widgets/quorrelEditor/text_service.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {

namespace {

// Returns a shared owner, so the layout stays alive after the borrow ends here. It can be null,
// which callers must check.
std::shared_ptr<const HtmlLayout> current_layout(QuorrelEditor& e) {
  auto r = e.html_layout.borrow();
  return *r;
}

bool opens(const std::string& address) {
  const std::string lower = daxo::ascii_lowercase(address);
  return lower.starts_with("https://") || lower.starts_with("http://") || lower.starts_with("mailto:");
}

}  // namespace

std::optional<HtmlLink> html_link_at_offset(QuorrelEditor& e, std::uint64_t offset) {
  auto layout = current_layout(e);
  if (!layout) return std::nullopt;
  for (const auto& lp : layout->paragraphs) {
    const auto& p = *lp.paragraph;
    for (const auto& run : p.runs) {
      // Run bounds are relative to the paragraph. A run 1 to 3 in a paragraph starting at 0 covers
      // offsets 1 and 2, but not 3.
      const std::uint64_t a = p.start + run.start, b = p.start + run.end;
      if (offset < a || offset >= b) continue;
      if (run.link && !run.link->empty() && opens(*run.link)) return HtmlLink{a, b, *run.link};
      return std::nullopt;
    }
  }
  return std::nullopt;
}

HtmlParagraphRange html_visible_paragraphs(const HtmlLayout& l, float top, float bottom) {
  HtmlParagraphRange r{0, 0, top, bottom};
  const auto& ps = l.paragraphs;
  // Without order by y a binary search would be wrong, so the range is the whole layout and the
  // caller has to test each paragraph itself.
  if (!l.ordered) {
    r.end = ps.size();
    return r;
  }
  if (ps.empty()) return r;
  auto first = std::partition_point(ps.begin(), ps.end(), [&](const HtmlLayoutParagraph& p) { return p.y + p.height < top; });
  auto last = std::partition_point(ps.begin(), ps.end(), [&](const HtmlLayoutParagraph& p) { return p.y <= bottom; });
  r.first = static_cast<std::size_t>(first - ps.begin());
  // Keeps the range empty rather than reversed when the interval falls into a gap or is upside
  // down.
  r.end = std::max(r.first, static_cast<std::size_t>(last - ps.begin()));
  return r;
}

std::vector<EditorRect> html_selection_rects(const QuorrelEditor& e, const HtmlLayout& layout,
                                             const HtmlParagraphRange& range, const EditorRect& text_area,
                                             const DisplayTriple& d) {
  std::vector<EditorRect> out;
  if (!e.anchor || *e.anchor == e.caret || !layout.service) return out;
  const std::uint64_t from = std::min(*e.anchor, e.caret), to = std::max(*e.anchor, e.caret);
  const float sw = std::max(d.surface_width, 1.0f), sh = std::max(d.surface_height, 1.0f);
  const std::size_t end = std::min(range.end, layout.paragraphs.size());
  for (std::size_t i = range.first; i < end; ++i) {
    const HtmlLayoutParagraph& lp = layout.paragraphs[i];
    const auto& p = *lp.paragraph;
    if (from >= p.start + p.text.size() || to <= p.start) continue;
    // Clamps to the paragraph without unsigned underflow: for a paragraph at 20 with 10 bytes, a
    // selection from 5 to 26 becomes 0 to 6.
    auto local = [&](std::uint64_t o) { return std::min<std::uint64_t>(o - std::min(o, p.start), p.text.size()); };
    TextVisualQuery q;
    q.selection = std::make_pair(text_position_for_offset(p.text, local(from)), text_position_for_offset(p.text, local(to)));
    const HtmlParagraphRequest req = html_paragraph_text_request(p, lp.width, 1, lp.scale, lp.soft_wrap);
    const auto vis = layout.service->visual(req.request, q);
    for (const auto& sr : vis.selection_rects) {
      const float w = std::max(sr.width, 0.0f);
      const float left = text_area.left() + 2 * (lp.x + sr.x) / sw;
      const float top = text_area.top() - 2 * (lp.y + sr.top - e.scroll_y) / sh;
      out.push_back(EditorRect{left + w / sw, top - sr.height / sh, 2 * w / sw, 2 * sr.height / sh});
    }
  }
  return out;
}

bool html_move_caret_vertically(QuorrelEditor& e, bool down, bool extend) {
  auto layout = current_layout(e);
  if (!layout) return false;
  auto rect = html_caret_rect(*layout, e.caret);
  if (!rect) return false;
  // The first vertical move fixes the column, and later ones reuse it, so crossing a short line
  // does not lose it.
  const float x = e.preferred_x ? *e.preferred_x : rect->x;
  e.preferred_x = x;
  float y = down ? rect->y + rect->height + 1 : rect->y - 1;
  // A step out of the caret's paragraph lands in the margin between
  // paragraphs, where the nearer (the caret's own) paragraph would answer and
  // the caret could never leave it: aim into the neighbour instead.
  const auto& ps = layout->paragraphs;
  auto it = std::partition_point(ps.begin(), ps.end(), [&](const HtmlLayoutParagraph& p) {
    return p.paragraph->start + p.paragraph->text.size() < e.caret;
  });
  if (it != ps.end()) {
    if (down && y > it->y + it->height && it + 1 != ps.end()) y = std::max(y, (it + 1)->y);
    if (!down && y < it->y && it != ps.begin()) {
      // The middle of the previous paragraph's last row.
      const auto& prev = *(it - 1)->paragraph;
      if (auto last = html_caret_rect(*layout, prev.start + prev.text.size())) y = last->y + last->height / 2;
    }
  }
  auto hit = html_hit_test(*layout, x, y);
  if (!hit) return false;
  const std::uint64_t old_caret = e.caret;
  if (!extend) {
    // Dropping a non-empty selection counts as a change even if the caret stays where it is.
    const bool cleared = e.anchor && *e.anchor != old_caret;
    e.caret = *hit;
    e.anchor.reset();
    return e.caret != old_caret || cleared;
  }
  const bool had_anchor = e.anchor.has_value();
  const std::uint64_t anchor = e.anchor ? *e.anchor : old_caret;
  e.caret = std::min<std::uint64_t>(*hit, e.document.len_bytes());
  // An anchor equal to the caret is stored as no anchor, so an empty selection has one form.
  if (anchor != e.caret) e.anchor = anchor;
  else e.anchor.reset();
  if (e.caret != old_caret || (had_anchor && !e.anchor)) {
    e.caret_epoch = e.now();
    return true;
  }
  return false;
}

}  // namespace daxo::quorrel_widgets::quorrel_editor
