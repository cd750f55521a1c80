#include "quorrel_widgets/quorrelEditor/quorrel_editor_language.hpp"

#include <gtest/gtest.h>

#include "quorrel_widgets/quorrelEditor/quorrel_editor.hpp"
#include "quorrel_widgets/quorrelEditor/test_text_service.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {
namespace {

std::shared_ptr<HtmlLayout> lay(const std::string& html, float width, float scale = 1,
                                std::shared_ptr<FixedAdvanceService> svc = std::make_shared<FixedAdvanceService>()) {
  static std::vector<std::unique_ptr<editorhtml::HtmlDocument>> keep;
  keep.push_back(std::make_unique<editorhtml::HtmlDocument>(editorhtml::html_build_document(html)));
  return html_layout_build(*keep.back(), width, scale, true, svc);
}

TEST(HtmlLayout, BoxGeometry) {
  // Margins 20 and 30 collapse to 30; every length scales.
  auto l = lay("<body style='margin:0'><div style='margin-bottom:20px'>a</div><div style='margin-top:30px'>b</div></body>",
               400, 2);
  ASSERT_EQ(l->paragraphs.size(), 2u);
  const float q = editor_width_quantum();
  const float row = std::ceil(16 * 1.2f * 2 / q) * q;  // line height 120 % of 16 at scale 2
  EXPECT_EQ(l->paragraphs[0].height, row);
  EXPECT_EQ(l->paragraphs[1].y - (l->paragraphs[0].y + l->paragraphs[0].height), 60.0f);

  // Width 50 % of 400 is 200, centred by automatic margins.
  auto c = lay("<body style='margin:0'><div style='width:50%; margin: 0 auto; padding: 5px; border: 2px solid red'>x</div></body>",
               400);
  ASSERT_EQ(c->boxes.size(), 2u);
  const auto& box = c->boxes[1];
  EXPECT_EQ(box.width, 200 + 10 + 4);
  EXPECT_EQ(box.x, (400 - 214) / 2.0f);
  EXPECT_EQ(c->paragraphs[0].x, box.x + 2 + 5);
  EXPECT_EQ(c->paragraphs[0].width, std::floor(200 / editor_width_quantum()) * editor_width_quantum());

  // No paragraphs: no hit, height from margins only.
  auto e = lay("<body style='margin: 3px; padding: 4px'></body>", 300);
  EXPECT_EQ(e->content_height, 3 + 4 + 4 + 3.0f);
  EXPECT_FALSE(html_hit_test(*e, 5, 5));
  EXPECT_FALSE(html_caret_rect(*e, 0));
}

TEST(HtmlLayout, HitTestAndCaretRect) {
  auto l = lay("<p>hello</p><p>world wide</p>", 600);
  ASSERT_EQ(l->paragraphs.size(), 2u);
  const auto& p1 = l->paragraphs[1];
  // Advance 8 px per character at 16 px.
  auto hit = html_hit_test(*l, p1.x + 3 * 8, p1.y + 2);
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, 6u + 3u);
  auto rect = html_caret_rect(*l, 9);
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->x, p1.x + 24);
  EXPECT_EQ(rect->y, p1.y);
  // Between the paragraphs the nearer one answers; below the end, the last.
  float gap_mid_upper = l->paragraphs[0].y + l->paragraphs[0].height + 1;
  EXPECT_LT(*html_hit_test(*l, 0, gap_mid_upper), 6u);
  EXPECT_GE(*html_hit_test(*l, 0, 1e6f), 6u);
  // An offset beyond every paragraph uses the last one.
  EXPECT_TRUE(html_caret_rect(*l, 1000));
}

TEST(HtmlLayout, EnsureReusesAndKeepsTheReadingPosition) {
  auto svc = std::make_shared<FixedAdvanceService>();
  EditorEnvironment env;
  env.text_service = svc;
  QuorrelEditor e(env);
  std::string html;
  for (int i = 0; i < 40; ++i) html += "<p>" + std::string(300, 'x') + "</p>";
  e = editor_set_html_mode(std::move(e), true);
  editor_set_text(e, html);
  DisplayTriple d{1000, 800, 1};
  auto area = [&](float w) { return EditorRect{0, 0, 2 * w / 1000, 2 * 400.0f / 800}; };
  auto l1 = html_layout_ensure(e, area(500), d);
  const auto calls = svc->height_calls;
  auto l2 = html_layout_ensure(e, area(500.004f), d);
  EXPECT_EQ(l1.get(), l2.get());
  EXPECT_EQ(svc->height_calls, calls);
  // 1 px wider within one quantum step: rebuilt, no paragraph measured again.
  auto l3 = html_layout_ensure(e, area(500.5f), d);
  EXPECT_NE(l1.get(), l3.get());
  EXPECT_EQ(svc->height_calls, calls);

  // Scrolled into the middle of paragraph 10; a narrower view keeps it on top.
  const auto& p10 = l3->paragraphs[10];
  e.scroll_y = p10.y + 40;
  auto before = html_hit_test(*l3, 0, e.scroll_y);
  auto l4 = html_layout_ensure(e, area(300), d);
  auto after = html_hit_test(*l4, 0, e.scroll_y);
  ASSERT_TRUE(before && after);
  // The same text row is at the top: the remembered offset's row top plus
  // the remembered distance into it.
  EXPECT_EQ(e.scroll_y, html_caret_rect(*l4, *before)->y + (p10.y + 40 - html_caret_rect(*l3, *before)->y));
  EXPECT_GE(*after, l4->paragraphs[10].paragraph->start);
  EXPECT_LT(*after, l4->paragraphs[11].paragraph->start);
  EXPECT_EQ(e.max_scroll_y, l4->content_height - 400);

  // A reload drops the layout.
  editor_set_text(e, "<p>x</p>");
  EXPECT_FALSE(*e.html_layout.borrow());
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_editor
