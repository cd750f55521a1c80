#include "quorrel_widgets/quorrelEditor/quorrel_editor_scroll_geometry.hpp"

#include <gtest/gtest.h>

#include "quorrel_widgets/quorrelEditor/quorrel_editor.hpp"
#include "quorrel_widgets/quorrelEditor/test_text_service.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {
namespace {

using namespace std::chrono_literals;

struct ScrollHarness {
  EditorInstant t{10, 0};
  std::shared_ptr<FixedAdvanceService> svc = std::make_shared<FixedAdvanceService>();
  QuorrelEditor e;
  DisplayTriple d{1000, 800, 1};
  EditorRect area{0, 0, 2 * 400.0f / 1000, 2 * 200.0f / 800};
  explicit ScrollHarness(bool soft, int lines = 100) : e(env()) {
    e.soft_wrap = soft;
    std::string text;
    for (int i = 0; i < lines; ++i) text += "line\n";
    editor_set_text(e, text);
    layout();
  }
  EditorEnvironment env() {
    EditorEnvironment v;
    v.text_service = svc;
    v.clock = [this] { return t; };
    return v;
  }
  void layout() {
    t = editor_after(t, 20ms);
    if (e.soft_wrap) soft_wrap_visible_lines(e, area, d, false);
    else no_wrap_visible_lines(e, area, d, false);
  }
  // Rows of 20 px: the anchor's row index in the document.
  std::uint64_t top_row() const { return e.scroll_anchor.line + e.scroll_anchor.row; }
};

TEST(EditorScroll, WheelNotchesAndSmoothDeltasInSoftWrap) {
  struct Case {
    float dy;
    std::int64_t rows;
  } cases[] = {{0.12f, 2}, {0.122f, 2}, {0.24f, 4}, {0.125f, 0 /* smooth: 46.25 px = 2 rows */}};
  for (const Case& c : cases) {
    ScrollHarness h(true);
    h.e.scroll_y = 400;
    h.e.scroll_anchor.valid = false;
    h.layout();
    ASSERT_EQ(h.top_row(), 20u);
    EXPECT_TRUE(editor_apply_scroll(h.e, h.d, c.dy)) << c.dy;
    const std::int64_t want = c.rows ? c.rows : static_cast<std::int64_t>(c.dy * 0.5f * 800 * 1.85f / 20);
    EXPECT_EQ(static_cast<std::int64_t>(h.top_row()), 20 + want) << c.dy;
    EXPECT_EQ(h.e.scroll_y, static_cast<float>(20 + want) * 20) << c.dy;
  }
  ScrollHarness up(true);
  up.e.scroll_y = 400;
  up.e.scroll_anchor.valid = false;
  up.layout();
  EXPECT_TRUE(editor_apply_scroll(up.e, up.d, -0.24f));
  EXPECT_EQ(up.top_row(), 16u);

  // Small smooth deltas accumulate until they make a row, keeping the rest.
  ScrollHarness s(true);
  const float small = 8.0f / (0.5f * 800 * 1.85f);  // 8 px each
  EXPECT_FALSE(editor_apply_scroll(s.e, s.d, small));
  EXPECT_FALSE(editor_apply_scroll(s.e, s.d, small));
  EXPECT_TRUE(editor_apply_scroll(s.e, s.d, small));
  EXPECT_EQ(s.top_row(), 1u);
  EXPECT_NEAR(s.e.scroll_remainder, 4.0f, 1e-3f);

  // The first row cannot go up; the end cannot go down unless following.
  ScrollHarness t(true);
  EXPECT_FALSE(editor_apply_scroll(t.e, t.d, -0.12f));
  for (int i = 0; i < 100 && editor_apply_scroll(t.e, t.d, 0.12f); ++i) {
  }
  EXPECT_EQ(t.top_row(), 100u);  // the last row of the last line
  EXPECT_FALSE(editor_apply_scroll(t.e, t.d, 0.12f));
  t.e.follow_end = true;
  EXPECT_TRUE(editor_apply_scroll(t.e, t.d, 0.12f));
  EXPECT_FALSE(t.e.follow_end);
  // Following the end, a smooth delta of any size moves one row.
  ScrollHarness f(true);
  f.e.follow_end = true;
  f.layout();
  const auto row = f.top_row();
  EXPECT_TRUE(editor_apply_scroll(f.e, f.d, -0.9f));
  EXPECT_EQ(f.top_row(), row - 1);
}

TEST(EditorScroll, NoWrapPixelsReportingAndContentShift) {
  ScrollHarness h(false);
  EXPECT_TRUE(editor_apply_scroll(h.e, h.d, 0.12f));
  EXPECT_EQ(h.e.scroll_y, 40.0f);
  EXPECT_TRUE(editor_apply_scroll(h.e, h.d, -1.2f));
  EXPECT_EQ(h.e.scroll_y, 0.0f);
  EXPECT_FALSE(editor_apply_scroll(h.e, h.d, -0.12f));
  h.e.scroll_y = h.e.max_scroll_y;
  EXPECT_FALSE(editor_apply_scroll(h.e, h.d, 0.12f));

  // Scroll reporting: metrics, no capture, pixel moves keep the sub-row
  // offset in the anchor.
  ScrollHarness r(true);
  r.e.scroll_reporting = true;
  EXPECT_FALSE(editor_scroll_capture(r.e));
  ASSERT_TRUE(editor_scroll_metrics(r.e));
  EXPECT_EQ(editor_scroll_metrics(r.e)->max, r.e.max_scroll_y);
  EXPECT_TRUE(editor_apply_scroll(r.e, r.d, 2 * 27.0f / 800));
  EXPECT_FLOAT_EQ(r.e.scroll_y, 27.0f);
  EXPECT_EQ(r.e.scroll_anchor.line, 1u);
  EXPECT_FLOAT_EQ(r.e.scroll_anchor.offset, 7.0f);
  ScrollHarness plain(true);
  EXPECT_TRUE(editor_scroll_capture(plain.e));
  EXPECT_FALSE(editor_scroll_metrics(plain.e));

  // Content shift within the recorded range; cleared outside it, after a
  // generation change, or with a read-progress reporter.
  ScrollHarness s(false);
  s.e.shift_range = {0, 200};
  s.e.painted_scroll_y = 0;
  EXPECT_TRUE(editor_apply_scroll(s.e, s.d, 0.12f));
  ASSERT_TRUE(s.e.pending_scroll_shift);
  EXPECT_FLOAT_EQ(*editor_take_scroll_shift(s.e), 2 * 40.0f / 800);
  EXPECT_FALSE(s.e.pending_scroll_shift);
  s.e.shift_range = {0, 50};
  EXPECT_TRUE(editor_apply_scroll(s.e, s.d, 0.12f));
  EXPECT_FALSE(s.e.pending_scroll_shift);
  s.e.shift_range = {0, 1000};
  s.e.read_progress = ReadProgress{};
  EXPECT_TRUE(editor_apply_scroll(s.e, s.d, 0.12f));
  EXPECT_FALSE(s.e.pending_scroll_shift);
  ScrollHarness g(true);
  g.e.shift_range = {0, 1000};
  g.e.shift_range_generation = 12345;
  EXPECT_TRUE(editor_apply_scroll(g.e, g.d, 0.12f));
  EXPECT_FALSE(g.e.pending_scroll_shift);
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_editor
