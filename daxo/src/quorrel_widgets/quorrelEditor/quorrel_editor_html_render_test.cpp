#include "quorrel_widgets/quorrelEditor/quorrel_editor_html_render.hpp"

#include <gtest/gtest.h>

#include "quorrel_widgets/quorrelEditor/quorrel_editor.hpp"
#include "quorrel_widgets/quorrelEditor/test_text_service.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {
namespace {

QuorrelEditor html_editor(const std::string& html, float width = 400) {
  EditorEnvironment env;
  env.text_service = std::make_shared<FixedAdvanceService>();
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
  auto layout = *e.html_layout->read();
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

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_editor
