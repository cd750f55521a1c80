#include "quorrel_widgets/quorrelEditor/soft_wrap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "quorrel_widgets/quorrelEditor/quorrel_editor.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor_scroll_geometry.hpp"
#include "quorrel_widgets/quorrelEditor/test_text_service.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {
namespace {

using namespace std::chrono_literals;

struct Harness {
  EditorInstant t{1000, 0};
  std::shared_ptr<FixedAdvanceService> svc = std::make_shared<FixedAdvanceService>();
  QuorrelEditor e;
  DisplayTriple d{1000, 800, 1};
  Harness() : e(make_env()) {
    e.soft_wrap = true;
    e.read_only = true;
  }
  EditorEnvironment make_env() {
    EditorEnvironment env;
    env.clock = [this] { return t; };
    env.text_service = svc;
    return env;
  }
  // A text area `w` by `h` physical pixels.
  EditorRect area(float w, float h) const { return EditorRect{0, 0, 2 * w / d.surface_width, 2 * h / d.surface_height}; }
  SoftWrapLayout pass(float w, float h, bool sel = false) { return soft_wrap_visible_lines(e, area(w, h), d, sel); }
  // Passes 16 ms apart until the sweep has measured every line.
  SoftWrapLayout settle(float w, float h) {
    SoftWrapLayout l;
    for (int i = 0; i < 100000; ++i) {
      t = editor_after(t, 17ms);
      l = pass(w, h);
      auto c = e.soft_wrap_cache.borrow();
      if ((*c)->key.provisional == 0) return l;
    }
    ADD_FAILURE() << "sweep never settled";
    return l;
  }
};

TEST(SoftWrap, ShortLinesNeverMeasureWrapped) {
  Harness h;
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "short\n";
  text.pop_back();
  editor_set_text(h.e, text);
  h.settle(400, 300);
  auto c = h.e.soft_wrap_cache.borrow();
  for (const auto& l : (*c)->lines) ASSERT_EQ(l.height, 20.0f);
  EXPECT_EQ((*c)->total_height, 1000 * 20.0f);
  EXPECT_EQ(h.svc->height_calls, 0u);
}

// Random texts, widths and scroll offsets against a brute-force layout of
// every line through the same service.
TEST(SoftWrap, AgreesWithBruteForceOnceSettled) {
  std::mt19937 rng(5);
  for (int round = 0; round < 12; ++round) {
    Harness h;
    std::string text;
    int lines = 1 + static_cast<int>(rng() % 700);
    for (int i = 0; i < lines; ++i) {
      int len = static_cast<int>(rng() % 4 == 0 ? rng() % 300 : rng() % 30);
      for (int k = 0; k < len; ++k) text += (rng() % 7 == 0) ? "\xC3\xA9" : "x";
      text += (rng() % 5 == 0) ? "\r\n" : "\n";
    }
    editor_set_text(h.e, text);
    float w = 60 + static_cast<float>(rng() % 600);
    float vh = 100 + static_cast<float>(rng() % 500);
    h.settle(w, vh);
    h.e.scroll_y = static_cast<float>(rng() % 20000);
    h.e.scroll_anchor.valid = false;
    SoftWrapLayout l = h.settle(w, vh);

    const float lh = 20, fs = 15;
    const float qw = quantise_width(w);
    std::vector<float> tops;
    float y = 0;
    for (std::uint64_t i = 0; i < h.e.document.len_lines(); ++i) {
      auto r = h.e.document.line_content_range(i);
      std::string s = h.e.document.slice(r.start, r.end);
      ASSERT_EQ(s.find('\r'), std::string::npos);
      TextMeasureRequest req;
      req.text = s;
      req.font_size = fs;
      req.line_height = lh;
      req.width_limit = qw;
      float natural = static_cast<float>(FixedAdvanceService::chars(s)) * fs * 0.5f;
      float height = natural <= qw ? lh : std::max(FixedAdvanceService::wrapped_height(req), lh);
      tops.push_back(y);
      y += height;
    }
    auto c = h.e.soft_wrap_cache.borrow();
    ASSERT_FLOAT_EQ((*c)->total_height, y) << round;
    for (std::size_t i = 0; i < tops.size(); i += 37) ASSERT_FLOAT_EQ(soft_wrap_line_top(**c, i), tops[i]) << i;
    const float Y = h.e.scroll_y;
    ASSERT_LE(Y, std::max(y - lh, 0.0f));
    // The visible lines are exactly those crossing [Y, Y + VH).
    std::vector<std::uint64_t> want;
    for (std::size_t i = 0; i < tops.size(); ++i) {
      float bottom = i + 1 < tops.size() ? tops[i + 1] : y;
      if (bottom > Y && tops[i] < Y + vh) want.push_back(i);
    }
    std::vector<std::uint64_t> got;
    for (const auto& v : l.lines) got.push_back(v.line);
    EXPECT_EQ(got, want) << "round " << round;
    // The offset is the anchor's row: the same text stays at the top.
    ASSERT_TRUE(h.e.scroll_anchor.valid);
    EXPECT_FLOAT_EQ(Y, tops[h.e.scroll_anchor.line] + static_cast<float>(h.e.scroll_anchor.row) * lh);
  }
}

TEST(SoftWrap, ResizeDefersTheSweepAndHeightMemoKeepsTwelveWidths) {
  Harness h;
  std::string text;
  for (int i = 0; i < 400; ++i) text += std::string(200, 'x') + "\n";
  editor_set_text(h.e, text);
  h.settle(500, 200);
  // Continuous resize: the sweep restarts but measures nothing.
  for (int i = 0; i < 10; ++i) {
    h.t = editor_after(h.t, 10ms);
    h.pass(300 + 4 * static_cast<float>(i), 200);
    EXPECT_EQ(h.e.soft.sweep.done, 0u);
    auto c = h.e.soft_wrap_cache.borrow();
    EXPECT_EQ((*c)->key.resizing, 1);
    EXPECT_EQ((*c)->key.provisional, 1);
  }
  // 120 ms after the last change the sweep runs 24 lines per 16 ms.
  h.t = editor_after(h.t, 130ms);
  h.pass(336, 200);
  EXPECT_EQ(h.e.soft.sweep.done, 24u);
  h.t = editor_after(h.t, 5ms);
  h.pass(336, 200);
  EXPECT_EQ(h.e.soft.sweep.done, 24u);
  h.settle(336, 200);

  // One long line measured at 13 widths keeps the 12 most recent.
  auto c = h.e.soft_wrap_cache.borrow_mut();
  for (int i = 0; i < 13; ++i) measure_soft_wrap_line(h.e, **c, 0, 100 + 10 * static_cast<float>(i), 15, 20);
  EXPECT_EQ((**c).lines[0].height_memo.size(), 12u);
  EXPECT_EQ((**c).lines[0].height_memo.front().width, quantise_width(220));
  auto before = h.svc->height_calls;
  measure_soft_wrap_line(h.e, **c, 0, 220, 15, 20);
  EXPECT_EQ(h.svc->height_calls, before);
  measure_soft_wrap_line(h.e, **c, 0, 100, 15, 20);  // evicted
  EXPECT_EQ(h.svc->height_calls, before + 1);
}

TEST(SoftWrap, FollowEndRevealAndMemoReuse) {
  Harness h;
  editor_set_text(h.e, "a\nb\nc");
  h.e.follow_end = true;
  h.pass(400, 200);
  EXPECT_EQ(h.e.scroll_y, 0.0f);

  Harness g;
  std::string text;
  for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + "\n";
  editor_set_text(g.e, text);
  g.e.follow_end = true;
  auto l = g.settle(400, 200);
  // The last row ends at the bottom of the view.
  EXPECT_FLOAT_EQ(g.e.scroll_y + 200, 301 * 20.0f);
  EXPECT_EQ(l.lines.back().line, 300u);

  // A small scroll within the same first and last lines lays out nothing.
  g.e.follow_end = false;
  g.e.scroll_reporting = true;  // keeps pixel offsets inside a row
  g.e.scroll_y = 100;
  g.e.scroll_anchor.valid = false;
  g.settle(400, 210);
  auto calls = g.svc->calls();
  g.e.scroll_anchor.valid = false;
  g.e.scroll_y = 103;
  auto moved = g.pass(400, 210);
  EXPECT_EQ(g.svc->calls(), calls);
  EXPECT_EQ(moved.scroll_y, 103);

  // Reveal: a caret just below the view top scrolls so it sits 12 px down.
  Harness r;
  r.e.scroll_reporting = true;
  editor_set_text(r.e, text);
  r.settle(400, 200);
  r.e.scroll_y = 1000;
  r.e.scroll_anchor.valid = false;
  r.settle(400, 200);
  r.e.caret = r.e.document.line_to_byte(50);  // top 1000
  r.e.focused = true;
  r.e.reveal_caret = true;
  r.pass(400, 200, true);
  EXPECT_EQ(r.e.scroll_y, 988);
  r.e.caret = r.e.document.line_to_byte(70);  // bottom 1420
  r.e.reveal_caret = true;
  r.pass(400, 200, true);
  EXPECT_EQ(r.e.scroll_y, std::ceil((1420.0f - 200 + 12) / 20) * 20);

  // Selection from line 53 to 55: those lines carry rectangles.
  r.e.caret = r.e.document.line_to_byte(53) + 2;
  r.e.anchor = r.e.document.line_to_byte(55) + 2;
  auto s = r.pass(400, 200, true);
  for (const auto& v : s.lines) {
    EXPECT_EQ(!v.selection_rects.empty(), v.line >= 53 && v.line <= 55) << v.line;
    EXPECT_EQ(v.caret.has_value(), v.line == 53) << v.line;
  }
}


// After a pixel scroll the painted content is shifted for, a pass without
// selection (pointer shape, hit test) reuses the painted pass's lines and
// the heights it knows are measured. It must answer what a pass from
// scratch answers: the same lines, places, offset and anchor, and, when the
// width changed in between, heights measured at the new width.
TEST(SoftWrap, HitTestPassAfterAShiftedScrollMatchesAFreshPass) {
  std::string text;
  for (int i = 0; i < 400; ++i) {
    text += "line " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 7 == 0 ? 90 : i % 13), 'x') + "\n";
  }
  struct Case {
    float dy_px;  // the scroll, in pixels
    float width;  // the width of the hit-test pass
  };
  const std::vector<Case> cases{{20, 400}, {-20, 400}, {7, 400}, {-33, 400}, {60, 400}, {20, 330}, {-20, 520}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "dy " << k.dy_px << " width " << k.width);
    const auto run = [&](Harness& h, bool fresh) {
      editor_set_text(h.e, text);
      h.e.scroll_reporting = true;
      h.settle(400, 200);
      h.e.scroll_y = 2000;
      h.e.scroll_anchor.valid = false;
      h.settle(400, 200);
      (void)h.pass(400, 200, true);  // the painted pass
      editor_apply_scroll(h.e, h.d, 2 * k.dy_px / h.d.surface_height);
      if (fresh) {
        // Nothing of the painted pass is known.
        *h.e.soft_wrap_memo.borrow_mut() = std::nullopt;
        (*h.e.soft_wrap_cache.borrow_mut())->settled.valid = false;
      }
      return h.pass(k.width, 200, false);
    };
    Harness a, b;
    const SoftWrapLayout got = run(a, false);
    const SoftWrapLayout want = run(b, true);
    ASSERT_EQ(got.lines.size(), want.lines.size());
    for (std::size_t i = 0; i < got.lines.size(); ++i) {
      EXPECT_EQ(got.lines[i].line, want.lines[i].line);
      EXPECT_EQ(got.lines[i].top, want.lines[i].top);
      EXPECT_EQ(got.lines[i].pixel_height, want.lines[i].pixel_height);
      EXPECT_EQ(got.lines[i].centre_y, want.lines[i].centre_y);
      EXPECT_EQ(got.lines[i].start, want.lines[i].start);
      EXPECT_EQ(got.lines[i].end, want.lines[i].end);
    }
    EXPECT_EQ(got.scroll_y, want.scroll_y);
    EXPECT_EQ(a.e.scroll_y, b.e.scroll_y);
    EXPECT_EQ(a.e.scroll_anchor, b.e.scroll_anchor);
    EXPECT_EQ((*a.e.soft_wrap_cache.borrow())->total_height, (*b.e.soft_wrap_cache.borrow())->total_height);
  }
}

// Marks the bytes [start, end) of every piece with a bold run.
class RangeProvider final : public StyleSpanProvider {
 public:
  RangeProvider(std::uint64_t start, std::uint64_t end) : start_(start), end_(end) {}
  std::vector<quorrel_controller::StyleRun> spans(std::string_view piece) override {
    pieces.emplace_back(piece);
    quorrel_controller::StyleRun r;
    r.start = start_;
    r.end = end_;
    r.extra = {0, 3};
    return {r};
  }
  std::vector<std::string> pieces;

 private:
  std::uint64_t start_, end_;
};

TEST(SoftWrap, StyleSpanProviderRuns) {
  using Range = std::pair<std::uint64_t, std::uint64_t>;
  struct Case {
    const char* text;
    std::uint64_t start, end;
    std::vector<std::string> pieces;
    std::vector<Range> runs;
  } cases[] = {
      {"abcdef", 1, 4, {"abcdef"}, {{1, 4}}},
      {"ab\ncdef", 1, 3, {"ab", "cdef"}, {{1, 2}, {4, 6}}},     // cut at line feeds, clipped, shifted
      {"\xC3\xA9\xC3\xA9x", 1, 3, {"\xC3\xA9\xC3\xA9x"}, {}},  // both ends inside "é": empty
      {"\xC3\xA9\xC3\xA9x", 1, 5, {"\xC3\xA9\xC3\xA9x"}, {{2, 5}}},
      {"ab\n", 0, 9, {"ab", ""}, {{0, 2}}},                      // empty last piece gives nothing
      {"a\r\nb", 0, 2, {"a\r", "b"}, {{0, 2}, {3, 4}}},
  };
  for (const Case& c : cases) {
    RangeProvider p(c.start, c.end);
    auto runs = provider_style_runs(&p, c.text, true);
    EXPECT_EQ(p.pieces, c.pieces) << c.text;
    std::vector<Range> got;
    for (const auto& r : runs) {
      got.emplace_back(r.start, r.end);
      EXPECT_EQ(r.weight, 1) << "monospace byte";
      EXPECT_EQ(r.extra[1], 3) << "the provider's style is kept";
    }
    EXPECT_EQ(got, c.runs) << c.text;
  }
  EXPECT_TRUE(provider_style_runs(nullptr, "abc", false).empty());
}

// The soft-wrap layout measures a line with the runs the provider gives,
// converted as the painted item's runs are.
class SpanRecordingService final : public EditorTextService {
 public:
  std::vector<std::vector<quorrel_glyph::TextSpan>> seen;

 protected:
  float do_width(const TextMeasureRequest& r) override { return note(r, inner_.width(r)); }
  float do_height(const TextMeasureRequest& r) override { return note(r, inner_.height(r)); }
  TextVisualLayout do_visual(const TextMeasureRequest& r, const TextVisualQuery& q) override { return inner_.visual(r, q); }

 private:
  float note(const TextMeasureRequest& r, float v) {
    seen.emplace_back(r.spans.begin(), r.spans.end());
    return v;
  }
  FixedAdvanceService inner_;
};

TEST(SoftWrap, StyleSpanProviderFeedsMeasuring) {
  auto svc = std::make_shared<SpanRecordingService>();
  EditorEnvironment env;
  env.text_service = svc;
  QuorrelEditor e(env);
  e.soft_wrap = true;
  e.read_only = true;
  e.style_span_provider = std::make_shared<RangeProvider>(0, 3);
  editor_set_text(e, std::string(300, 'x'));  // one line that wraps
  soft_wrap_visible_lines(e, EditorRect{0, 0, 2 * 200.0f / 1000, 2 * 300.0f / 800}, DisplayTriple{1000, 800, 1}, false);
  ASSERT_FALSE(svc->seen.empty());
  for (const auto& spans : svc->seen) {
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].start, 0u);
    EXPECT_EQ(spans[0].end, 3u);
    EXPECT_EQ(spans[0].family, quorrel_glyph::TextFamily::Monospace);
    EXPECT_EQ(spans[0].weight, quorrel_glyph::TextWeight::Bold);
  }
}
}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_editor
