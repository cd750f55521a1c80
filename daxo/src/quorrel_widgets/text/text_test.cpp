#include <gtest/gtest.h>

#include <cmath>

#include "quorrel_renderer/text/text_measure.hpp"
#include "quorrel_widgets/text/label.hpp"
#include "quorrel_widgets/text/shorten.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo::quorrel_widgets {
namespace {

using quorrel_label::QuorrelLabel;
using quorrel_text::QuorrelText;

const ViewportMetrics kM{1000, 800, 1};

// A rectangle of `w` × `h` physical pixels at the centre.
LayoutRect px_rect(float w, float h, const ViewportMetrics& m = kM) {
  return {{0, 0}, {w * 2 / m.width_px, h * 2 / m.height_px}};
}

float width_of(std::string_view t, const TextMeasureStyle& s) { return measure_text_width_px(t, s); }

// The oracle: the longest cluster prefix whose text plus "..." fits, by linear
// scan.
std::string oracle(std::string_view text, const TextMeasureStyle& s, float box) {
  if (width_of(text, s) <= box + 0.01f) return std::string(text);
  auto b = cluster_boundaries(text);
  std::string best = "...";
  for (std::size_t i = 1; i < b.size(); ++i) {
    std::string c(text.substr(0, b[i]));
    c += "...";
    if (width_of(c, s) <= box + 0.01f) best = c;
  }
  return best;
}

TEST(TextShortening, MatchesTheLinearOracleInManyScripts) {
  const char* texts[] = {
      "Quarterly planning meeting with the design team",
      "اجتماع التخطيط الفصلي مع فريق التصميم",
      "त्रैमासिक योजना बैठक क्षत्रिय",
      "四半期計画会議とデザインチーム",
      "Trip 🇫🇷🇩🇪 with 👩‍👩‍👧 and e\u0301te\u0301",
  };
  for (const char* text : texts) {
    for (float box : {0.0f, 12.0f, 30.0f, 55.0f, 90.0f, 140.0f, 230.0f, 2000.0f}) {
      QuorrelText t(text);
      t.overflow = 3;
      t.vertical_align = 2;
      auto list = text_widget_paint(t, px_rect(box, 40), kM);
      ASSERT_EQ(list.texts.size(), 1u);
      const std::string drawn = list.texts[0].text.str();
      TextMeasureStyle s = text_measure_style(14, 20, kM);
      s.overflow = 3;
      EXPECT_EQ(drawn, oracle(text, s, box)) << text << " in " << box;
      // A shortened text ends at a cluster boundary of the original.
      if (drawn != text) {
        ASSERT_GE(drawn.size(), 3u);
        const std::size_t cut = drawn.size() - 3;
        auto b = cluster_boundaries(text);
        EXPECT_TRUE(std::find(b.begin(), b.end(), cut) != b.end()) << drawn;
      }
    }
  }
}

TEST(TextShortening, EdgeCases) {
  // A flag is one cluster of two scalars: a cut never keeps half of it.
  int called = 0;
  std::string flags = "🇫🇷🇩🇪";
  std::string one = shorten_with_ellipsis(flags, [&](std::string_view t) {
    ++called;
    return t.size() <= 8 + 3;  // one flag (8 bytes) and the dots fit
  });
  EXPECT_EQ(one, "🇫🇷...");
  // Single-scalar clusters: the binary search of the scalar count.
  EXPECT_EQ(shorten_with_ellipsis("abcdefghij", [](std::string_view t) { return t.size() <= 8; }), "abcde...");
  EXPECT_EQ(shorten_with_ellipsis("abcdefghij", [](std::string_view t) { return t.size() <= 2; }), "...");
  EXPECT_EQ(shorten_with_ellipsis("abc", [](std::string_view) { return true; }), "abc");
  EXPECT_EQ(shorten_with_ellipsis("", [](std::string_view t) { return t.empty(); }), "");

  // Character limits back off to the cluster boundary: "e" + combining acute.
  EXPECT_EQ(scalar_prefix_at_cluster("xe\u0301y", 2), 1u);
  EXPECT_EQ(scalar_prefix_at_cluster("xe\u0301y", 3), 4u);
  EXPECT_EQ(scalar_prefix_at_cluster("abc", 2), 2u);
  EXPECT_EQ(scalar_prefix_at_cluster("abc", 7), 3u);
}

TEST(TextWidget, PaintCases) {
  {
    QuorrelText t("Fits");
    t.overflow = 3;
    auto list = text_widget_paint(t, px_rect(300, 40), kM);
    EXPECT_EQ(list.texts[0].text, "Fits");
    EXPECT_EQ(list.texts[0].flags[0], 1);  // sRGB colours linearised by the renderer
  }
  {
    // A paragraph in a two-line box is shortened by height.
    QuorrelText t("one two three four five six seven eight nine ten eleven twelve thirteen fourteen");
    t.overflow = 3;
    t.wrap = 2;
    auto list = text_widget_paint(t, px_rect(120, 40), kM);
    const std::string drawn = list.texts[0].text.str();
    ASSERT_GT(drawn.size(), 3u);
    EXPECT_EQ(drawn.substr(drawn.size() - 3), "...");
    TextMeasureStyle s = text_measure_style(14, 20, kM);
    s.wrap = 2;
    s.overflow = 3;
    EXPECT_LE(measure_text_height_px(drawn, s, 120), 40.0f);
    EXPECT_GT(measure_text_height_px(drawn, s, 120), 20.0f);  // two lines, not one
  }
  {
    // Fitted width, end-aligned: flush with the content box's right edge.
    QuorrelText t("Hi");
    t.fit_width = 1;
    t.align = 1;
    t.padding = {10, 0};
    const LayoutRect r = px_rect(300, 40);
    auto list = text_widget_paint(t, r, kM);
    const auto& box = list.texts[0].box;
    const float right_edge = r.size.x / 2 - 10 * 2 / kM.width_px;
    EXPECT_NEAR(box[0] + box[2], right_edge, 1e-6f);
    EXPECT_LT(box[2], 60 * 2 / kM.width_px);
  }
  {
    QuorrelText t("");
    t.padding = {0, 5};
    EXPECT_FLOAT_EQ(text_content_height_for_width(t, kM, 100), 30.0f);
    EXPECT_FLOAT_EQ(*t.preferred_width(kM), 0.0f);
    t.text = "Wide";
    t.padding = {-4, 0};
    EXPECT_GT(*t.preferred_width(kM), 10.0f);
  }
  {
    // Event labels: nothing for an empty box; otherwise one clipped group.
    quorrel_controller::PaintList list;
    quorrel_text::calendar_event_label_paint(list, px_rect(0, 20), "x", 0xFF000000u, 0, 2, 12, 16, 0, kM);
    EXPECT_TRUE(list.children.empty());
    quorrel_text::calendar_event_label_paint(list, LayoutRect{{0.5f, 0.5f}, {0.2f, 0.1f}}, "Lunch", 0xFF000000u,
                                             0, 2, 12, 16, 0, kM);
    ASSERT_EQ(list.children.size(), 1u);
    EXPECT_EQ(list.children[0].clip, 1);
    EXPECT_EQ(list.children[0].placement, (std::array<float, 4>{0.5f, 0.5f, 0.2f, 0.1f}));
    EXPECT_EQ(list.children[0].list->texts[0].text, "Lunch");
  }
}

// Repainting a page of shortened titles measures nothing again.
TEST(TextWidget, RepaintsDoNotMeasureAgain) {
  std::vector<QuorrelText> tiles;
  for (int i = 0; i < 60; ++i) {
    QuorrelText t("Tile title number " + std::to_string(i) + " that is far too long for its box");
    t.overflow = 3;
    tiles.push_back(std::move(t));
  }
  for (auto& t : tiles) (void)text_widget_paint(t, px_rect(120, 30), kM);
  const auto measured = widget_text_measurements();
  const auto layouts = quorrel_renderer::text::shared_text_engine().layouts_made();
  for (auto& t : tiles) {
    auto list = text_widget_paint(t, px_rect(120, 30), kM);
    EXPECT_EQ(list.texts[0].text.str().substr(list.texts[0].text.size() - 3), "...");
  }
  EXPECT_EQ(widget_text_measurements(), measured);
  EXPECT_EQ(quorrel_renderer::text::shared_text_engine().layouts_made(), layouts);
  // A new box width shortens again.
  (void)text_widget_paint(tiles[0], px_rect(200, 30), kM);
  EXPECT_GT(widget_text_measurements(), measured);
}

TEST(Label, DisplayText) {
  struct Case {
    const char* text;
    std::uint8_t mode;
    std::uint32_t limit;
    std::uint8_t ellipsis;
    const char* shown;
  } cases[] = {
      {"one two three four", 2, 2, 1, "one two..."},
      {"one two three four", 1, 5, 1, "one t..."},
      {"one two three four", 1, 5, 0, "one t"},
      {"one  two  ", 2, 2, 1, "one  two  "},  // the whole text: unchanged
      {"Wait... and more", 1, 8, 1, "Wait..."},
      {"one two", 1, 40, 1, "one two"},
      {"one two", 1, 0, 1, "..."},
      {"one two", 2, 0, 0, ""},
      {"one  two three", 2, 1, 0, "one"},
      {"\u00A0lead\u2003word more", 2, 2, 1, "\u00A0lead\u2003word..."},
      // A character limit inside a cluster backs off to its start.
      {"cafe\u0301 noir", 1, 4, 1, "caf..."},
      {"hi 🇫🇷 there", 1, 4, 1, "hi..."},
  };
  for (const auto& c : cases) {
    QuorrelLabel l(c.text);
    l.limit_mode = c.mode;
    l.limit = c.limit;
    l.ellipsis = c.ellipsis;
    EXPECT_EQ(label_display_text(l), c.shown) << c.text;
  }
}

TEST(Label, ScrollingClickAndHover) {
  QuorrelLabel l("Short");
  l.wrap = 2;
  const LayoutRect r = px_rect(200, 40);
  (void)l.paint(r, kM);
  EXPECT_EQ(l.max_scroll, 0.0f);
  EXPECT_FALSE(l.scroll_hit_edge());
  EXPECT_FALSE(l.scroll_by(kM, 0.1f));
  EXPECT_FALSE(l.on_activate({0, 0}, r, kM));
  EXPECT_EQ(l.cursor_at({0, 0}, r, kM), 0);

  // Four lines in a two-line box: scrolls by exactly the difference.
  l.text = "alpha\nbeta\ngamma\ndelta";
  auto list = l.paint(r, kM);
  ASSERT_EQ(list.children.size(), 1u);
  EXPECT_EQ(list.children[0].clip, 1);
  TextMeasureStyle s = text_measure_style(14, 20, kM);
  s.wrap = 2;
  const float H = measure_text_height_px(l.text, s, 200);
  EXPECT_FLOAT_EQ(l.max_scroll, H - 40);
  EXPECT_TRUE(l.scroll_hit_edge());
  EXPECT_TRUE(l.scroll_by(kM, 10.0f));
  EXPECT_FLOAT_EQ(l.scroll_offset, l.max_scroll);
  auto report = l.take_scroll_translation();
  ASSERT_TRUE(report);
  EXPECT_FLOAT_EQ(report->delta.y, -l.max_scroll / 800 * 2);
  EXPECT_FALSE(l.take_scroll_translation());
  EXPECT_FALSE(l.scroll_by(kM, 1.0f));  // already at the end
  // The text box moved up by the offset.
  list = l.paint(r, kM);
  const auto& box = list.children[0].list->texts[0].box;
  EXPECT_NEAR(box[1], r.size.y / 2 + std::round(l.scroll_offset) * 2 / 800, 1e-6f);
  l.scroll_locked = 1;
  EXPECT_FALSE(l.scroll_hit_edge());

  int clicks = 0;
  l.on_click = [&](Vec2, const LayoutRect&) { ++clicks; };
  EXPECT_TRUE(l.on_activate({r.size.x / 2, 0}, r, kM));  // the edge counts
  EXPECT_FALSE(l.on_activate({r.size.x, 0}, r, kM));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(l.cursor_at({0, 0}, r, kM), 1);
}

}  // namespace
}  // namespace daxo::quorrel_widgets
