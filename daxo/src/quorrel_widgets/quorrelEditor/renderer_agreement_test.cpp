// The editor's text geometry against the renderer's drawing path: the editor
// is mounted in a real controller, its published frame is drawn offscreen on
// the software Vulkan driver, and the text runs the frame path prepared (the
// layouts its glyphs are drawn from) are compared with what the editor
// answers from its own requests: the same line breaks, the caret on the
// drawn glyph edges (also across right-to-left text and at a soft wrap), and
// selection rectangles that cover exactly the selected glyphs.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "golden_support/golden_support.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_renderer/frame/frame.hpp"
#include "quorrel_renderer/text/text_visual.hpp"
#include "quorrel_widgets/quorrelEditor/no_wrap.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor_html_render.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor_interaction.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor_language.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {
namespace {

namespace qc = daxo::quorrel_controller;
namespace qg = daxo::quorrel_glyph;
namespace qt = daxo::quorrel_renderer::text;

constexpr std::uint32_t kW = 480, kH = 360;
const DisplayTriple kD{kW, kH, 1};
const EditorRect kWidget{0, 0, 1.9f, 1.9f};

// The runs the frame path prepared for the editor's published frame.
std::vector<scene_text::PreparedTextRun> drawn_runs(QuorrelEditor editor) {
  qc::Controller c{qc::ViewportMetrics{static_cast<float>(kW), static_cast<float>(kH), 1}};
  qc::controller_insert_widget(c, std::nullopt, qc::LayoutRect{{0, 0}, {kWidget.w, kWidget.h}}, qc::LayoutParams{},
                               std::make_unique<QuorrelEditor>(std::move(editor)));
  qc::PublishedFrame published;
  qc::publish_scene(published, nullptr, c, qc::Instant{1, 0}, {1, 1, 1, 1});
  auto rig = golden::make_headless_frame_rig(gpu::BackendChoice::Vulkan, kW, kH);
  if (!rig) {
    ADD_FAILURE() << rig.error().to_string();
    return {};
  }
  frame::FrameRenderer& r = *rig->renderer;
  EXPECT_EQ(frame::run_frame(r, retained::published_frame_from(published, 1)).outcome,
            frame::FrameOutcome::Presented);
  std::vector<scene_text::PreparedTextRun> out;
  for (const auto& b : r.scene.batches)
    for (const auto& run : b.text_runs) out.push_back(run);
  return out;
}

const scene_text::PreparedTextRun* run_of(const std::vector<scene_text::PreparedTextRun>& runs,
                                          std::string_view text) {
  for (const auto& r : runs)
    if (r.key.text_digest == scene_text::text_digest(text) && r.key.text_len == text.size() && r.layout) return &r;
  return nullptr;
}

// The drawn line holding a caret at `offset` that belongs to the following
// character: a caret at a wrap point stands at the start of the next row.
std::size_t drawn_line_of(const qg::TextLayout& l, std::uint64_t offset) {
  for (std::size_t i = 0; i < l.lines.size(); ++i)
    if (offset >= l.lines[i].start_byte && offset < l.lines[i].end_byte) return i;
  return l.lines.size() - 1;
}

std::size_t drawn_line_at_top(const qg::TextLayout& l, float top) {
  for (std::size_t i = 0; i < l.lines.size(); ++i)
    if (std::fabs(l.lines[i].top - top) < 0.01f) return i;
  return l.lines.size();
}

// The caret offsets to try: every glyph start and every line end.
std::vector<std::uint64_t> caret_offsets(const qg::TextLayout& l) {
  std::vector<std::uint64_t> out;
  for (const auto& g : l.glyphs) out.push_back(g.start);
  for (const auto& line : l.lines) out.push_back(line.end_byte);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// A caret the editor answered (text-space x and top) stands on a drawn glyph
// edge of the row a caret at `offset` belongs to: on the leading edge of the
// glyph starting there when there is one, else on the edge ending there.
void expect_on_glyph_edge(std::string_view text, const qg::TextLayout& l, std::uint64_t offset, float x,
                          float top, const std::string& what) {
  const std::size_t want = drawn_line_of(l, offset);
  ASSERT_EQ(drawn_line_at_top(l, top), want) << what << ": caret row for offset " << offset;
  const auto stops = qt::caret_stops_of_line(text, l, want);
  std::optional<float> leading, any;
  for (const auto& s : stops) {
    if (s.offset != offset) continue;
    if (s.edge == 1 && !leading) leading = s.x;
    if (!any) any = s.x;
  }
  ASSERT_TRUE(any) << what << ": no drawn edge at offset " << offset;
  EXPECT_NEAR(x, leading ? *leading : *any, 0.01f) << what << ": caret x at offset " << offset;
}

// The width of the drawn glyphs of row `line` inside [a, b).
float drawn_width_between(const qg::TextLayout& l, std::size_t line, std::uint64_t a, std::uint64_t b) {
  float w = 0;
  for (std::size_t g = l.lines[line].first_glyph; g < l.lines[line].end_glyph; ++g)
    if (l.glyphs[g].start >= a && l.glyphs[g].end <= b) w += l.glyphs[g].advance;
  return w;
}

// Every selection rectangle edge is a drawn glyph edge of its row, and the
// rectangles of a row together are as wide as the selected glyphs drawn there.
void expect_selection_on_glyphs(std::string_view text, const qg::TextLayout& l, std::uint64_t a, std::uint64_t b,
                                const std::vector<LineRect>& rects, const std::string& what) {
  std::vector<float> row_width(l.lines.size(), 0.0f);
  for (const LineRect& r : rects) {
    const std::size_t line = drawn_line_at_top(l, r.y);
    ASSERT_LT(line, l.lines.size()) << what << ": selection row at " << r.y;
    const auto stops = qt::caret_stops_of_line(text, l, line);
    for (float edge : {r.x, r.x + r.width}) {
      bool on_edge = false;
      for (const auto& s : stops) on_edge = on_edge || std::fabs(s.x - edge) < 0.01f;
      EXPECT_TRUE(on_edge) << what << ": selection edge " << edge << " on row " << line;
    }
    row_width[line] += r.width;
  }
  for (std::size_t i = 0; i < l.lines.size(); ++i)
    EXPECT_NEAR(row_width[i], drawn_width_between(l, i, a, b), 0.05f) << what << ": selected width of row " << i;
}

// A point just inside the leading edge of every drawn cluster (the right
// edge of a right-to-left one) finds, through the editor's offset-at-point,
// an offset whose caret stands on that drawn edge of that row: the
// cluster's start, or where a direction changes, the other run's offset
// drawn at the same x. Also on the rows after a wrap.
void expect_hits_on_glyphs(QuorrelEditor& e, const scene_text::PreparedTextRun& run, std::string_view text,
                           std::uint64_t base, const std::string& what) {
  const qg::TextLayout& l = *run.layout;
  for (std::size_t li = 0; li < l.lines.size(); ++li) {
    const auto stops = qt::caret_stops_of_line(text, l, li);
    const auto& line = l.lines[li];
    for (std::size_t gi = line.first_glyph; gi < line.end_glyph; ++gi) {
      const qg::PlacedGlyph& g = l.glyphs[gi];
      if ((gi > line.first_glyph && l.glyphs[gi - 1].start == g.start) || g.advance < 1.0f) continue;
      std::optional<float> lead;
      for (const auto& st : stops)
        if (st.offset == g.start && st.edge == 1) lead = st.x;
      if (!lead) continue;
      const bool ltr = std::fabs(*lead - g.pen_x) < 0.01f;
      const float x = *lead + (ltr ? 0.5f : -0.5f);
      const float px = (run.origin[0] + x) / (0.5f * kW) - 1;
      const float py = 1 - (run.origin[1] + line.top + line.height / 2) / (0.5f * kH);
      const std::uint64_t hit = editor_offset_at_point(e, px, py, kWidget, kD);
      bool on_edge = false;
      for (const auto& st : stops) on_edge = on_edge || (base + st.offset == hit && std::fabs(st.x - *lead) < 0.01f);
      EXPECT_TRUE(on_edge) << what << ": row " << li << ", glyph " << g.start << " at x " << g.pen_x
                           << (ltr ? "" : " (right to left)") << " hit offset " << hit - base;
    }
  }
}

// A left-to-right sentence holding a right-to-left phrase, long enough to wrap
// twice in the text area.
const std::string kMixed =
    "Reading order: \u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD then back to Latin words, "
    "and once more \u05E9\u05DC\u05D5\u05DD \u05DC\u05DB\u05DD before the wrap, with more words after it so the "
    "line breaks twice at this width.";

QuorrelEditor soft_wrap_editor() {
  QuorrelEditor e;
  e.soft_wrap = true;
  e.word_wrap = true;
  e.monospace = false;
  e.line_numbers = false;
  editor_set_text(e, kMixed + "\nshort second line");
  return e;
}

TEST(RendererAgreement, SoftWrappedLineBreaksCaretsAndSelection) {
  const auto runs = drawn_runs(soft_wrap_editor());
  const auto* run = run_of(runs, kMixed);
  ASSERT_NE(run, nullptr) << "the long line was not drawn as one item";
  const qg::TextLayout& l = *run->layout;
  ASSERT_GE(l.lines.size(), 3u) << "the line should wrap twice";

  QuorrelEditor e = soft_wrap_editor();
  const EditorRect area = editor_content_geometry(e, kWidget, kD).text;
  SoftWrapLayout view = soft_wrap_visible_lines(e, area, kD, true);
  ASSERT_FALSE(view.lines.empty());
  const SoftWrapVisibleLine& v = view.lines.front();
  ASSERT_EQ(v.line, 0u);
  // Drawn where the editor places the line.
  EXPECT_NEAR(run->origin[0], (area.left() + 1) * 0.5f * kW, 0.5f);
  EXPECT_NEAR(run->origin[1], (1 - (v.centre_y + v.height / 2)) * 0.5f * kH, 0.5f);
  // The editor's line height is the drawn one.
  EXPECT_NEAR(v.pixel_height, l.height, 0.01f);

  for (std::uint64_t o : caret_offsets(l)) {
    e.caret = o;
    e.anchor.reset();
    view = soft_wrap_visible_lines(e, area, kD, true);
    ASSERT_TRUE(view.lines.front().caret) << o;
    const CaretBox& c = *view.lines.front().caret;
    expect_on_glyph_edge(kMixed, l, o, c.x, c.y, "soft wrap");
  }

  e.caret = 0;
  expect_hits_on_glyphs(e, *run, kMixed, 0, "soft wrap");

  // Selections: across the first direction change, across the first wrap
  // and across the second phrase and the second wrap.
  const std::uint64_t rtl = kMixed.find("\u05E9");
  const std::uint64_t rtl2 = kMixed.rfind("\u05E9");
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> selections{
      {3, rtl + 4},
      {rtl + 2, l.lines[1].start_byte + 5},
      {rtl2 - 4, l.lines[2].start_byte + 2},
      {l.lines[1].start_byte, l.lines[2].start_byte}};
  for (auto [a, b] : selections) {
    e.anchor = b;
    e.caret = a;  // a backward selection reads the same
    view = soft_wrap_visible_lines(e, area, kD, true);
    expect_selection_on_glyphs(kMixed, l, a, b, view.lines.front().selection_rects,
                               "selection " + std::to_string(a) + ".." + std::to_string(b));
  }
}

const std::string kHtml =
    "<p>A uniform paragraph of plain words that runs on long enough to wrap onto a second row of text.</p>"
    "<p>Mixed <b>bold</b>, <i>oblique</i>, <code>code</code> and \u05E9\u05DC\u05D5\u05DD "
    "\u05E2\u05D5\u05DC\u05DD in one paragraph that also wraps at this width.</p>"
    "<p style='font-style: oblique'>A wholly oblique paragraph.</p>";

QuorrelEditor html_editor() {
  QuorrelEditor e = editor_set_html_mode(QuorrelEditor(), true);
  e.soft_wrap = true;
  e.line_numbers = false;
  e.show_focus_frame = false;
  editor_set_text(e, kHtml);
  return e;
}

TEST(RendererAgreement, HtmlParagraphsBreakAndPlaceCaretsAsDrawn) {
  const auto runs = drawn_runs(html_editor());
  QuorrelEditor e = html_editor();
  const EditorRect area = editor_content_geometry(e, kWidget, kD).text;
  auto layout = html_layout_ensure(e, area, kD);
  ASSERT_EQ(layout->paragraphs.size(), 3u);
  const auto all = html_visible_paragraphs(*layout, 0, 1e6f);
  const float area_left = (area.left() + 1) * 0.5f * kW, area_top = (1 - area.top()) * 0.5f * kH;

  for (const HtmlLayoutParagraph& lp : layout->paragraphs) {
    const auto& p = *lp.paragraph;
    const auto* run = run_of(runs, p.text);
    ASSERT_NE(run, nullptr) << p.text;
    const qg::TextLayout& l = *run->layout;
    EXPECT_NEAR(run->origin[0], area_left + lp.x, 0.5f) << p.text;
    EXPECT_NEAR(run->origin[1], area_top + lp.y, 0.5f) << p.text;
    // The paragraph's box is its drawn height rounded up to the layout quantum.
    EXPECT_GE(lp.height, l.height - 0.01f) << p.text;
    EXPECT_LT(lp.height, l.height + editor_width_quantum()) << p.text;
    if (&lp != &layout->paragraphs.back()) {
      EXPECT_GE(l.lines.size(), 2u) << "should wrap: " << p.text;
    }

    for (std::uint64_t o : caret_offsets(l)) {
      const auto c = html_caret_rect(*layout, p.start + o);
      ASSERT_TRUE(c) << o;
      expect_on_glyph_edge(p.text, l, o, c->x - lp.x, c->y - lp.y, p.text);
    }
    expect_hits_on_glyphs(e, *run, p.text, p.start, p.text);
    // The whole paragraph and its part across the wrap, selected.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> selections{
        {0, p.text.size()}, {l.lines.size() > 1 ? l.lines[1].start_byte - 3 : 1, p.text.size() - 2}};
    for (auto [a, b] : selections) {
      e.anchor = p.start + a;
      e.caret = p.start + b;
      std::vector<LineRect> rects;
      for (const EditorRect& r : html_selection_rects(e, *layout, all, area, kD)) {
        const float x = (r.left() + 1) * 0.5f * kW - area_left - lp.x;
        const float y = (1 - r.top()) * 0.5f * kH - area_top - lp.y;
        if (y < -0.01f || y > lp.height) continue;  // another paragraph's
        rects.push_back({x, r.w * 0.5f * kW, y, r.h * 0.5f * kH});
      }
      expect_selection_on_glyphs(p.text, l, a, b, rects, p.text);
    }
  }
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_editor
