#include "quorrel_widgets/quorrelEditor/html_request.hpp"

#include <gtest/gtest.h>

#include <bit>

#include "quorrel_renderer/scene_text/scene_text.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {
namespace {

const editorhtml::HtmlParagraph& first_paragraph(const editorhtml::HtmlDocument& d) {
  const editorhtml::HtmlParagraph* out = nullptr;
  editorhtml::html_for_each_paragraph(d.root, [&](const editorhtml::HtmlParagraph& p) {
    if (!out) out = &p;
  });
  EXPECT_NE(out, nullptr);
  return *out;
}

TEST(HtmlParagraphRequest, RunsAndRequestBytes) {
  auto doc = editorhtml::html_build_document(
      "<p style='font-size: 10px; line-height: 150%; text-align: center'>a<i>b</i>"
      "<code style='background: #00ff00; font-style: oblique'>c</code><b>d</b></p>"
      "<pre>x</pre>");
  const auto& p = first_paragraph(doc);
  auto r = html_paragraph_text_request(p, 300, 0, 2, true);
  ASSERT_EQ(r.runs.size(), 4u);
  // Font size 10 at scale 2 is 20; line height 150 % of it is 30.
  EXPECT_EQ(std::bit_cast<float>((*r.runs[0].face)[0]), 20.0f);
  EXPECT_EQ(std::bit_cast<float>((*r.runs[0].face)[1]), 30.0f);
  EXPECT_EQ(r.runs[1].extra[0], 1);  // italic
  EXPECT_EQ(r.runs[2].weight, 1);    // monospace
  EXPECT_EQ(r.runs[2].extra[0], 2);  // oblique
  // A background is not inherited, so the text inside "code" has none.
  EXPECT_FALSE(r.runs[2].background);
  EXPECT_EQ(r.runs[3].extra[1], 3);  // bold
  EXPECT_EQ(r.request.font_size, 20.0f);
  EXPECT_EQ(r.request.line_height, 30.0f);
  EXPECT_EQ(r.request.width_limit, 300.0f);
  EXPECT_EQ(r.request.height_limit, 1.0f);
  EXPECT_EQ(r.request.face_b, 1);
  EXPECT_EQ(r.request.wrap_mode, 3);
  EXPECT_EQ(r.request.h_align, 2);
  ASSERT_EQ(r.spans.size(), 4u);
  EXPECT_EQ(r.spans[2].family, quorrel_glyph::TextFamily::Monospace);
  EXPECT_EQ(r.spans[2].style, quorrel_glyph::TextSlant::Oblique);
  EXPECT_EQ(r.spans[3].weight, quorrel_glyph::TextWeight::Bold);
  // The request still points at its own spans after a move.
  HtmlParagraphRequest moved = std::move(r);
  EXPECT_EQ(moved.request.spans.data(), moved.spans.data());

  // "pre" does not wrap.
  std::vector<const editorhtml::HtmlParagraph*> ps;
  editorhtml::html_for_each_paragraph(doc.root, [&](const editorhtml::HtmlParagraph& q) { ps.push_back(&q); });
  EXPECT_EQ(html_paragraph_text_request(*ps[1], 300, 0, 1, true).request.wrap_mode, 0);
}

// The real text engine: a soft-wrapped document's line heights equal the
// engine's own measurement of each line at the editor's width.
TEST(SoftWrapRealText, LineHeightsMatchTheEngine) {
  EditorInstant t{50, 0};
  EditorEnvironment env;
  env.clock = [&t] { return t; };
  QuorrelEditor e(env);
  e.soft_wrap = true;
  e.word_wrap = true;
  std::string text;
  for (int i = 0; i < 30; ++i) {
    text += "Line " + std::to_string(i) + ":";
    for (int k = 0; k < i; ++k) text += " wrapped words \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
    text += "\n";
  }
  editor_set_text(e, text);
  DisplayTriple d{800, 600, 1};
  EditorRect area{0, 0, 2 * 301.0f / 800, 2 * 500.0f / 600};
  for (int i = 0; i < 10; ++i) {
    t = editor_after(t, std::chrono::milliseconds(17));
    soft_wrap_visible_lines(e, area, d, false);
  }
  auto c = e.soft_wrap_cache.borrow();
  ASSERT_EQ((*c)->key.provisional, 0);
  const float w = quantise_width(301);
  for (std::uint64_t i = 0; i < e.document.len_lines(); ++i) {
    auto range = e.document.line_content_range(i);
    std::string s = e.document.slice(range.start, range.end);
    TextMeasureRequest nat;
    nat.text = s;
    nat.width_limit = 32768;
    nat.height_limit = 20;
    nat.font_size = 15;
    nat.line_height = 20;
    nat.face_a = 1;
    float want = 20;
    if (quorrel_renderer::text::measure_text_cached(nat) > std::max(w, 1.0f)) {
      TextMeasureRequest wr = nat;
      wr.width_limit = w;
      wr.unbounded_height = 1;
      wr.wrap_mode = 3;
      want = std::max(quorrel_renderer::text::measure_text_size_cached(wr), 20.0f);
    }
    EXPECT_EQ((*c)->lines[i].height, want) << i;
  }
  EXPECT_GT((*c)->total_height, 30 * 20.0f);
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_editor

namespace daxo::quorrel_widgets::quorrel_editor {
namespace {

// The width the renderer derives from a painted item's box quantises to the
// editor's wrap width, also where w / Q lands on .5; both read one quantum.
TEST(WidthQuantum, EditorAndRendererAgree) {
  const auto& settings = daxo::scene_text::TextCacheSettings::from_env();
  EXPECT_EQ(settings.quantum, editor_width_quantum());
  if (const char* q = std::getenv("DAXO_TEXT_LAYOUT_CACHE_QUANTUM_PHYSICAL"); q && std::string(q) == "0.1") {
    EXPECT_EQ(editor_width_quantum(), 0.25f);  // the floor
  }
  const float Q = editor_width_quantum();
  const std::uint32_t sw = 1000, sh = 700;
  for (float k : {10.0f, 150.0f, 333.0f}) {
    const float w = (k + 0.5f) * Q;  // lands on .5
    quorrel_controller::PaintText item;
    item.text = std::string("x");
    item.box = {0.0f, 0.0f, 2.0f * w / static_cast<float>(sw), 0.2f};
    item.flags[daxo::scene_text::text_flag::kWrap] = 1;
    const auto key = daxo::scene_text::text_layout_key(item, sw, sh, settings);
    const EditorRect area{0, 0, item.box[2], 0.2f};
    EXPECT_EQ(key.layout_width, quantise_width(area.w * 0.5f * static_cast<float>(sw))) << k;
    EXPECT_EQ(key.layout_width, (k + 1) * Q) << k;
  }
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_editor
