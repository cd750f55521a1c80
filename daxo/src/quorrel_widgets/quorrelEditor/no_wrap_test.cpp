#include "quorrel_widgets/quorrelEditor/no_wrap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "quorrel_widgets/quorrelEditor/quorrel_editor.hpp"
#include "quorrel_widgets/quorrelEditor/test_text_service.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {
namespace {

struct NoWrapHarness {
  std::shared_ptr<FixedAdvanceService> svc = std::make_shared<FixedAdvanceService>();
  QuorrelEditor e;
  DisplayTriple d{1000, 800, 1};
  NoWrapHarness() : e(env()) {}
  EditorEnvironment env() {
    EditorEnvironment v;
    v.text_service = svc;
    return v;
  }
  EditorRect area(float w, float h) const { return EditorRect{0, 0, 2 * w / d.surface_width, 2 * h / d.surface_height}; }
  std::vector<NoWrapVisibleLine> pass(float w = 400, float h = 200, bool sel = false) {
    return no_wrap_visible_lines(e, area(w, h), d, sel);
  }
};

std::string lines(int n, const std::string& body = "text") {
  std::string s;
  for (int i = 0; i < n; ++i) s += body + std::to_string(i) + "\n";
  s.pop_back();
  return s;
}

TEST(NoWrap, ExtentsFollowEndRevealAndClamping) {
  NoWrapHarness h;
  h.pass();
  EXPECT_EQ(h.e.max_scroll_y, 0.0f);

  editor_set_text(h.e, lines(100));
  h.e.scroll_y = 1e6f;
  h.pass();
  EXPECT_EQ(h.e.max_scroll_y, 99 * 20.0f);
  EXPECT_EQ(h.e.scroll_y, 99 * 20.0f);
  h.e.scroll_y = -5;
  auto rows = h.pass();
  EXPECT_EQ(h.e.scroll_y, 0.0f);
  // One row above (none here) and one below the view.
  EXPECT_EQ(rows.front().line, 0u);
  EXPECT_EQ(rows.back().line, 10u);

  // The caret just below the view scrolls it in with 12 px to spare.
  h.e.caret = h.e.document.line_to_byte(12);
  h.e.focused = true;
  h.e.reveal_caret = true;
  h.pass();
  EXPECT_EQ(h.e.scroll_y, 13 * 20.0f - 200 + 12);
  EXPECT_FALSE(h.e.reveal_caret);

  NoWrapHarness f;
  editor_set_text(f.e, lines(3));
  f.e.follow_end = true;
  f.pass();
  EXPECT_EQ(f.e.scroll_y, 0.0f);
}

TEST(NoWrap, GutterWidthAndHover) {
  NoWrapHarness h;
  const EditorRect widget{0, 0, 1.0f, 1.0f};
  // One digit: 7.5 + 16 + 7 x 4.875 = 57.625, below the 62 px minimum.
  auto g1 = editor_content_geometry(h.e, widget, h.d);
  EXPECT_FLOAT_EQ(g1.gutter.w, 2 * 62.0f / 1000);
  editor_set_text(h.e, lines(100));
  // Three nines: 22.5 + 16 + 34.125 = 72.625, up to 73.
  auto g3 = editor_content_geometry(h.e, widget, h.d);
  EXPECT_FLOAT_EQ(g3.gutter.w, 2 * 73.0f / 1000);
  EXPECT_FLOAT_EQ(g3.text.left(), g3.gutter.right() + 2 * 10.0f / 1000);
  EXPECT_FLOAT_EQ(g3.gutter.left(), widget.left() + 2 * 14.0f / 1000);

  // Hovering the first row twice reports one change; leaving clears it.
  const float px = g3.gutter.cx, py = g3.gutter.top() - 2 * 5.0f / 800;
  EXPECT_TRUE(editor_hover_gutter(h.e, px, py, widget, h.d));
  EXPECT_EQ(h.e.hovered_gutter_line, 0u);
  EXPECT_FALSE(editor_hover_gutter(h.e, px, py, widget, h.d));
  EXPECT_TRUE(editor_hover_gutter(h.e, g3.text.cx, py, widget, h.d));
  EXPECT_FALSE(h.e.hovered_gutter_line);
  h.e.line_numbers = false;
  EXPECT_FLOAT_EQ(editor_content_geometry(h.e, widget, h.d).gutter.w, 0.0f);
}

TEST(NoWrap, FixedAdvanceShortcutMemoAndMaterialisedLines) {
  NoWrapHarness h;
  h.e.read_only = true;
  std::string long_line = "\t" + std::string(10000, 'x');
  editor_set_text(h.e, long_line + "\n" + "\t" + std::string(99, 'y'));
  h.e.caret = 5000;
  auto before = h.svc->visual_calls;
  h.pass();
  EXPECT_EQ(h.svc->visual_calls, before);  // placed by character count
  h.e.caret = h.e.document.line_to_byte(1) + 3;
  h.pass();
  EXPECT_EQ(h.svc->visual_calls, before + 1);  // short line with a tab: shaped

  // Identical inputs: nothing measured; a scroll within the same lines
  // re-places the same rows.
  NoWrapHarness m;
  editor_set_text(m.e, lines(200));
  m.e.scroll_y = 105;
  auto a = m.pass();
  auto calls = m.svc->calls();
  auto b = m.pass();
  EXPECT_EQ(m.svc->calls(), calls);
  ASSERT_EQ(a.size(), b.size());
  m.e.scroll_y = 110;
  auto c = m.pass();
  EXPECT_EQ(m.svc->calls(), calls);
  EXPECT_EQ(c.front().line, a.front().line);
  EXPECT_NEAR(c.front().centre_y - a.front().centre_y, 2 * 5.0f / 800, 1e-6f);

  // A CR LF line is shown with one space for its break; controls become
  // spaces, tabs stay.
  NoWrapHarness t;
  editor_set_text(t.e, "a\r\nb\x01\tc\xC2\x85" "d");
  auto cell = t.e.no_wrap_cache.borrow_mut();
  *cell = NoWrapDocumentCache{t.e.revision, std::vector<NoWrapLine>(3)};
  EXPECT_EQ(no_wrap_line_layout(t.e, **cell, 0), "a ");
  EXPECT_EQ(no_wrap_line_layout(t.e, **cell, 1), "b \tc ");
  EXPECT_EQ(no_wrap_line_layout(t.e, **cell, 2), "d");
}

// Random texts (every break kind, multi-byte characters), viewport heights
// and offsets: the rows are exactly the lines a brute-force walk finds in
// view (with one row of overscan each side), each at line × row height,
// spanning its line.
TEST(NoWrap, RowsAgreeWithBruteForce) {
  std::mt19937 rng(35);
  const char* breaks[] = {"\n", "\r\n", "\r", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
  const char* pieces[] = {"a", "word ", "\xC3\xA9", "\xE6\x97\xA5", "\t", "xyz"};
  for (int round = 0; round < 40; ++round) {
    NoWrapHarness h;
    std::string text;
    const int n = 1 + static_cast<int>(rng() % 200);
    for (int i = 0; i < n; ++i) {
      for (int k = static_cast<int>(rng() % 12); k > 0; --k) text += pieces[rng() % 6];
      if (i + 1 < n) text += breaks[rng() % 8];
    }
    editor_set_text(h.e, text);
    const float vh = 40.0f + static_cast<float>(rng() % 400);
    h.pass(400, vh);
    const float max = h.e.max_scroll_y;
    const float rh = h.e.last_lh;
    ASSERT_GT(rh, 0.0f);
    const auto count = h.e.document.len_lines();
    // The last line can be scrolled up to the top of the viewport.
    EXPECT_FLOAT_EQ(max, static_cast<float>(count - 1) * rh) << round;
    h.e.scroll_y = std::floor(static_cast<float>(rng() % 1000) / 1000.0f * max);
    const auto rows = h.pass(400, vh);
    const float top = h.e.scroll_y, bottom = h.e.scroll_y + h.e.viewport_height;
    std::vector<std::uint64_t> want;
    for (std::uint64_t i = 0; i < count; ++i) {
      const float y = static_cast<float>(i) * rh;
      if (y < bottom && y + rh > top) want.push_back(i);
    }
    // One row above and one below the viewport are laid out too.
    if (!want.empty() && want.front() > 0) want.insert(want.begin(), want.front() - 1);
    if (!want.empty() && want.back() + 1 < count) want.push_back(want.back() + 1);
    std::vector<std::uint64_t> got;
    for (const auto& r : rows) {
      got.push_back(r.line);
      EXPECT_FLOAT_EQ(r.top, static_cast<float>(r.line) * rh) << round;
      // A row spans its line with the break (up to the next line's start).
      EXPECT_EQ(r.start, h.e.document.line_to_byte(r.line)) << round << " line " << r.line;
      EXPECT_EQ(r.end, r.line + 1 < count ? h.e.document.line_to_byte(r.line + 1) : h.e.document.len_bytes())
          << round << " line " << r.line;
    }
    EXPECT_EQ(got, want) << "round " << round << " scroll " << top << " of " << max;
  }
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_editor
