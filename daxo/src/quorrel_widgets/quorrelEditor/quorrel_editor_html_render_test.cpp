#include "quorrel_widgets/quorrelEditor/quorrel_editor_html_render.hpp"

#include <gtest/gtest.h>

#include "quorrel_widgets/quorrelEditor/quorrel_editor.hpp"
#include "quorrel_widgets/quorrelEditor/test_text_service.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {
namespace {

QuorrelEditor html_editor(const std::string& html, float width = 400, bool real_text = false) {
  EditorEnvironment env;
  if (!real_text) env.text_service = std::make_shared<FixedAdvanceService>();
  QuorrelEditor e = editor_set_html_mode(QuorrelEditor(env), true);
  editor_set_text(e, html);
  html_layout_ensure(e, EditorRect{0, 0, 2 * width / 1000, 1.0f}, DisplayTriple{1000, 800, 1});
  return e;
}

TEST(HtmlQueries, LinkAtOffset) {
  struct Case {
    const char* html;
    std::optional<std::string> address;
  } cases[] = {{"x<a href='HTTPS://x'>go</a>", "HTTPS://x"}, {"x<a href='mailto:x'>go</a>", "mailto:x"},
               {"x<a href='http://y'>go</a>", "http://y"},   {"x<a href='ftp://x'>go</a>", std::nullopt},
               {"x<a href='#top'>go</a>", std::nullopt},      {"x<a href=''>go</a>", std::nullopt}};
  for (const Case& c : cases) {
    QuorrelEditor e = html_editor(c.html);
    auto link = html_link_at_offset(e, 2);
    EXPECT_EQ(link.has_value(), c.address.has_value()) << c.html;
    if (link && c.address) {
      EXPECT_EQ(*link, (HtmlLink{1, 3, *c.address}));
    }
    EXPECT_FALSE(html_link_at_offset(e, 3)) << c.html;  // just after "go"
  }
  QuorrelEditor none(EditorEnvironment{});
  EXPECT_FALSE(html_link_at_offset(none, 0));
}

TEST(HtmlQueries, VisibleParagraphsAndVerticalCaretMoves) {
  QuorrelEditor e = html_editor("<p>first paragraph here</p><p>ab</p><p>third paragraph text</p>");
  auto layout = *e.html_layout.borrow();
  ASSERT_EQ(layout->paragraphs.size(), 3u);
  const auto& p0 = layout->paragraphs[0];
  const auto& p1 = layout->paragraphs[1];
  // Between paragraphs 0 and 1 (their margins): nothing to visit.
  auto gap = html_visible_paragraphs(*layout, p0.y + p0.height + 1, p1.y - 1);
  EXPECT_EQ(gap.first, gap.end);
  auto all = html_visible_paragraphs(*layout, 0, 1e6f);
  EXPECT_EQ(all.first, 0u);
  EXPECT_EQ(all.end, 3u);

  // Column 10 of the first paragraph, down across the short one and on:
  // the column is kept, and the margins between paragraphs do not trap the
  // caret in its paragraph.
  e.caret = 10;
  EXPECT_TRUE(html_move_caret_vertically(e, true, false));
  EXPECT_EQ(e.caret, p1.paragraph->start + 2);  // short line: its end
  EXPECT_TRUE(html_move_caret_vertically(e, true, false));
  EXPECT_EQ(e.caret, layout->paragraphs[2].paragraph->start + 10);

  // Extending down and back up to the anchor empties the selection and
  // still reports a change.
  e.caret = 5;
  e.anchor.reset();
  e.preferred_x.reset();
  EXPECT_TRUE(html_move_caret_vertically(e, true, true));
  EXPECT_EQ(e.anchor, 5u);
  EXPECT_TRUE(html_move_caret_vertically(e, false, true));
  EXPECT_EQ(e.caret, 5u);
  EXPECT_FALSE(e.anchor);
}

// Selection rectangles on the real text service: their edges are the caret
// positions of the selection's ends, in every paragraph the selection
// touches, and they follow the vertical scroll.
TEST(HtmlQueries, SelectionRectsFallOnCaretEdges) {
  QuorrelEditor e = html_editor("<p>hello wonderful world</p><h2>second heading</h2><p>tail</p>", 400, true);
  const EditorRect T{0, 0, 2 * 400.0f / 1000, 1.0f};
  const DisplayTriple d{1000, 800, 1};
  auto layout = *e.html_layout.borrow();
  ASSERT_EQ(layout->paragraphs.size(), 3u);
  const auto all = html_visible_paragraphs(*layout, 0, 1e6f);
  EXPECT_TRUE(html_selection_rects(e, *layout, all, T, d).empty());  // no selection
  e.anchor = e.caret = 3;
  EXPECT_TRUE(html_selection_rects(e, *layout, all, T, d).empty());  // empty selection

  const auto& p1 = *layout->paragraphs[1].paragraph;
  auto px_left = [&](const EditorRect& r) { return (r.left() - T.left()) * 1000 / 2; };
  auto px_right = [&](const EditorRect& r) { return (r.right() - T.left()) * 1000 / 2; };
  auto px_top = [&](const EditorRect& r) { return (T.top() - r.top()) * 800 / 2; };
  for (float scroll : {0.0f, 7.5f}) {
    e.scroll_y = scroll;
    e.anchor = p1.start + 9;  // inside "second heading", selection reaching back
    e.caret = 2;
    auto rects = html_selection_rects(e, *layout, all, T, d);
    ASSERT_EQ(rects.size(), 2u) << scroll;
    const auto from = *html_caret_rect(*layout, 2), to = *html_caret_rect(*layout, p1.start + 9);
    const auto p0_end = *html_caret_rect(*layout, layout->paragraphs[0].paragraph->text.size());
    const auto p1_start = *html_caret_rect(*layout, p1.start);
    EXPECT_NEAR(px_left(rects[0]), from.x, 0.01f);
    EXPECT_NEAR(px_right(rects[0]), p0_end.x, 0.01f);
    EXPECT_NEAR(px_top(rects[0]), from.y - scroll, 0.01f);
    EXPECT_NEAR(px_left(rects[1]), p1_start.x, 0.01f);
    EXPECT_NEAR(px_right(rects[1]), to.x, 0.01f);
    EXPECT_NEAR(px_top(rects[1]), to.y - scroll, 0.01f);
    EXPECT_GT(rects[1].h, rects[0].h);  // the heading's rows are taller
    // A range that leaves out the first paragraph leaves out its rectangle.
    EXPECT_EQ(html_selection_rects(e, *layout, HtmlParagraphRange{1, 3}, T, d).size(), 1u);
  }
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_editor
