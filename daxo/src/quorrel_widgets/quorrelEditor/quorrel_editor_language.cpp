#include "quorrel_widgets/quorrelEditor/quorrel_editor_language.hpp"

#include <algorithm>
#include <cmath>

#include "quorrel_base/abort.hpp"
#include "quorrel_widgets/quorrelEditor/html_request.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {

namespace {

using editorhtml::CssLengthKind;
using editorhtml::HtmlBlock;
using editorhtml::HtmlStyle;

float quantum() { return editor_width_quantum(); }

// Content-box length of a CSS width against the available width W.
std::optional<float> css_width(const editorhtml::CssLength& l, float W, float s) {
  if (l.kind == CssLengthKind::Px) return l.value * s;
  if (l.kind == CssLengthKind::Percent) return W * l.value / 100.0f;
  return std::nullopt;
}

class Builder {
 public:
  Builder(HtmlLayout& out) : out_(out) {}

  // Lays out block `b` at (x, y) in available width W; answers its vertical
  // extent including its margins.
  float block(const HtmlBlock& b, float x, float y, float W) {
    const HtmlStyle& st = b.style;
    const float s = out_.scale;
    const float mt = st.margin[0] * s, mr = st.margin[1] * s, mb = st.margin[2] * s, ml = st.margin[3] * s;
    const float pt = st.padding[0] * s, pr = st.padding[1] * s, pb = st.padding[2] * s, pl = st.padding[3] * s;
    const float bw = st.border_width * s;
    const float available = std::max(W - mr - ml - pl - pr - 2 * bw, 1.0f);
    float content = available;
    if (auto w = css_width(st.width, W, s)) content = *w;
    if (auto m = css_width(st.max_width, W, s); m && *m < content) content = *m;
    content = std::min(std::max(content, 1.0f), available);
    const float remaining = std::max(W - ml - mr - content - pl - pr - 2 * bw, 0.0f);
    float offset = 0;
    if (st.margin_left_auto && st.margin_right_auto) offset = remaining / 2;
    else if (st.margin_left_auto) offset = remaining;
    const float left = x + ml + offset;
    const float top = y + mt;
    const std::size_t index = out_.boxes.size();
    out_.boxes.push_back(HtmlLayoutBox{st, left, top, content + pl + pr + 2 * bw, 0});

    float running = top + bw + pt;
    const float child_x = left + bw + pl;
    bool after_block = false;
    float previous_bottom_margin = 0;
    for (const auto& child : b.children) {
      if (child.paragraph) {
        running += paragraph(child.paragraph, child_x, running, content);
        after_block = false;
      } else if (child.block) {
        // Collapse with the previous sibling block: the gap is the larger.
        float start = running;
        const float child_mt = child.block->style.margin[0] * s;
        if (after_block) start -= std::min(previous_bottom_margin, child_mt);
        running = start + block(*child.block, child_x, start, content);
        previous_bottom_margin = child.block->style.margin[2] * s;
        after_block = true;
      }
    }
    const float height = running + pb + bw - top;
    out_.boxes[index].height = height;
    return height + mt + mb;
  }

 private:
  float paragraph(const std::shared_ptr<const editorhtml::HtmlParagraph>& p, float x, float y, float available) {
    const float q = quantum();
    const float width = std::max(std::floor(available / q) * q, 1.0f);
    const std::uint8_t mode = out_.soft_wrap ? 1 : 0;
    auto& memo = p->memo;
    if (memo.wrap_mode != mode || memo.width != width || memo.scale != out_.scale) {
      HtmlParagraphRequest r = html_paragraph_text_request(*p, width, 1, out_.scale, out_.soft_wrap);
      const float measured = out_.service->height(r.request);
      const float floor = std::max(resolved_line_height(p->style), p->style.font_size) * out_.scale;
      memo.width = width;
      memo.scale = out_.scale;
      memo.wrap_mode = mode;
      memo.height = std::max(measured, floor);
    }
    const float height = std::ceil(memo.height / q) * q;
    out_.paragraphs.push_back(HtmlLayoutParagraph{p, x, y, width, height, out_.scale, out_.soft_wrap});
    return height;
  }

  HtmlLayout& out_;
};

const HtmlLayoutParagraph* paragraph_at_y(const HtmlLayout& l, float y) {
  if (l.paragraphs.empty()) return nullptr;
  const auto& ps = l.paragraphs;
  if (l.ordered) {
    auto it = std::partition_point(ps.begin(), ps.end(), [&](const HtmlLayoutParagraph& p) { return p.y + p.height < y; });
    if (it == ps.end()) return &ps.back();
    if (it != ps.begin() && y < it->y) {
      const auto& above = *(it - 1);
      const float gap_above = y - (above.y + above.height);
      const float gap_below = it->y - y;
      return gap_above <= gap_below ? &above : &*it;
    }
    return &*it;
  }
  const HtmlLayoutParagraph* best = nullptr;
  float best_d = 0;
  for (const auto& p : ps) {
    float d = y < p.y ? p.y - y : (y > p.y + p.height ? y - p.y - p.height : 0.0f);
    if (!best || d < best_d) best = &p, best_d = d;
  }
  return best;
}

TextVisualLayout query_paragraph(const HtmlLayout& l, const HtmlLayoutParagraph& lp, const TextVisualQuery& q) {
  HtmlParagraphRequest r = html_paragraph_text_request(*lp.paragraph, lp.width, 1, lp.scale, lp.soft_wrap);
  return l.service->visual(r.request, q);
}

}  // namespace

std::shared_ptr<HtmlLayout> html_layout_build(const editorhtml::HtmlDocument& doc, float wrap_width, float scale,
                                              bool soft_wrap, std::shared_ptr<EditorTextService> service) {
  auto out = std::make_shared<HtmlLayout>();
  out->wrap_width = std::max(wrap_width, 1.0f);
  out->scale = scale;
  out->soft_wrap = soft_wrap;
  out->service = std::move(service);
  Builder b(*out);
  out->content_height = b.block(doc.root, 0, 0, out->wrap_width);
  for (std::size_t i = 1; i < out->paragraphs.size(); ++i) {
    const auto& prev = out->paragraphs[i - 1];
    if (out->paragraphs[i].y < prev.y + prev.height) out->ordered = false;
  }
  return out;
}

std::optional<std::uint64_t> html_hit_test(const HtmlLayout& l, float x, float y) {
  const HtmlLayoutParagraph* lp = paragraph_at_y(l, y);
  if (!lp) return std::nullopt;
  TextVisualQuery q;
  q.point = std::make_pair(std::max(x - lp->x, 0.0f), std::clamp(y - lp->y, 0.0f, lp->height));
  auto out = query_paragraph(l, *lp, q);
  if (!out.hit) return std::nullopt;
  const std::string& text = lp->paragraph->text;
  return lp->paragraph->start + offset_for_text_position(text, *out.hit);
}

std::optional<CaretRect> html_caret_rect(const HtmlLayout& l, std::uint64_t offset) {
  if (l.paragraphs.empty()) return std::nullopt;
  auto it = std::partition_point(l.paragraphs.begin(), l.paragraphs.end(), [&](const HtmlLayoutParagraph& p) {
    return p.paragraph->start + p.paragraph->text.size() < offset;
  });
  const HtmlLayoutParagraph& lp = it == l.paragraphs.end() ? l.paragraphs.back() : *it;
  const auto& p = *lp.paragraph;
  const std::uint64_t local = std::min<std::uint64_t>(offset - std::min(offset, p.start), p.text.size());
  TextVisualQuery q;
  q.caret = text_position_for_offset(p.text, local);
  auto out = query_paragraph(l, lp, q);
  if (!out.caret) return std::nullopt;
  return CaretRect{lp.x + out.caret->x, lp.y + out.caret->top, 1.0f, out.caret->height};
}

std::shared_ptr<const HtmlLayout> html_layout_ensure(QuorrelEditor& e, const EditorRect& text_area,
                                                     const DisplayTriple& d) {
  if (!e.html) daxo::abort_with("HTML layout asked of an editor without an HTML document");
  const float wrap_width = std::max(text_area.w * 0.5f * d.surface_width, 1.0f);
  const float scale = d.scale;
  std::shared_ptr<const HtmlLayout> layout;
  {
    auto r = e.html_layout.borrow();
    layout = *r;
  }
  if (!layout || std::fabs(layout->wrap_width - wrap_width) >= 0.01f || layout->scale != scale ||
      layout->soft_wrap != e.soft_wrap) {
    std::optional<std::pair<std::uint64_t, float>> keep;
    if (layout && e.scroll_y > 0 && e.scroll_y <= layout->content_height) {
      if (auto off = html_hit_test(*layout, 0, e.scroll_y)) {
        if (auto rect = html_caret_rect(*layout, *off)) {
          keep = std::make_pair(*off, (e.scroll_y - rect->y) * (scale / layout->scale));
        }
      }
    }
    auto built = html_layout_build(*e.html, wrap_width, scale, e.soft_wrap, e.text_service);
    layout = built;
    {
      auto w = e.html_layout.borrow_mut();
      *w = layout;
    }
    if (keep) {
      if (auto rect = html_caret_rect(*layout, keep->first)) e.scroll_y = std::max(rect->y + keep->second, 0.0f);
    }
  }
  e.scale = scale;
  e.viewport_width = wrap_width;
  e.viewport_height = std::max(text_area.h * 0.5f * d.surface_height, 1.0f);
  e.max_scroll_y = std::max(layout->content_height - e.viewport_height, 0.0f);
  const bool reveal = e.reveal_caret;
  e.reveal_caret = false;
  if (reveal && e.focused) {
    if (auto rect = html_caret_rect(*layout, e.caret)) {
      if (rect->y < e.scroll_y) e.scroll_y = rect->y;
      else if (rect->y + rect->height > e.scroll_y + e.viewport_height) e.scroll_y = rect->y + rect->height - e.viewport_height;
    }
  }
  e.scroll_y = std::clamp(e.scroll_y, 0.0f, e.max_scroll_y);
  return layout;
}

}  // namespace daxo::quorrel_widgets::quorrel_editor
