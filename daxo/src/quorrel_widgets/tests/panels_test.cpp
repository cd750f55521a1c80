#include <gtest/gtest.h>

#include <cmath>

#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/chrome/chrome.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/day_of_week/day_of_week.hpp"
#include "quorrel_widgets/render_stats/render_stats.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo::quorrel_widgets {
namespace {

using quorrel_controller::PaintList;
using quorrel_controller::paint_list_clone;

const ViewportMetrics kOne{1000, 500, 1};

LayoutRect px_rect(float w, float h, const ViewportMetrics& m = kOne) {
  return {{0, 0}, {w * 2 / m.width_px, h * 2 / m.height_px}};
}

TEST(AppBar, DividerTitleAndSizes) {
  const auto theme = daxo_app_shared::appthemes::current_theme();
  quorrel_app_bar::QuorrelAppBar bar("   ");
  EXPECT_TRUE(bar.absorbs_wheel());
  EXPECT_EQ(bar.type_name(), "daxo::quorrel_widgets::quorrel_app_bar::QuorrelAppBar");
  const LayoutRect r = px_rect(400, 50);
  PaintList l = bar.paint(r, kOne);
  EXPECT_TRUE(l.children.empty());  // a blank title paints no text
  // Fill, then the divider along the top edge only.
  ASSERT_GE(l.rects.size(), 2u);
  EXPECT_EQ(l.rects[0].fill[0], srgb_component_to_linear(theme.window_background.r));
  const float top_y = l.rects[1].rect[1];
  EXPECT_GT(top_y, 0.0f);
  bar.bottom_divider = true;
  l = bar.paint(r, kOne);
  EXPECT_LT(l.rects[1].rect[1], 0.0f);

  bar.title = "Calendar";
  l = bar.paint(r, kOne);
  ASSERT_EQ(l.children.size(), 1u);
  const auto& t = l.children[0].list->texts.at(0);
  EXPECT_EQ(t.font_size, 16.0f);  // 0.32 × 50 = 16
  EXPECT_EQ(t.line_height, 19.0f);
  EXPECT_EQ(t.flags[9], 2);
  EXPECT_EQ(t.colour, theme.text.word);
  EXPECT_FLOAT_EQ(l.children[0].placement[2], r.size.x * 0.64f);
  // A tiny bar: sizes never drop below 16 and 18, boxes never negative.
  l = bar.paint(px_rect(2, 2), kOne);
  const auto& tiny = l.children[0].list->texts.at(0);
  EXPECT_EQ(tiny.font_size, 16.0f);
  EXPECT_EQ(tiny.line_height, 18.0f);
  EXPECT_GE(l.children[0].placement[2], 0.0f);
}

TEST(Clickbox, ActivationSelectionAndNesting) {
  auto inner = std::make_unique<quorrel_text::QuorrelText>("Profile");
  quorrel_clickbox::QuorrelClickbox box(std::move(inner));
  EXPECT_EQ(box.render_class(), 1);
  int clicks = 0;
  box.on_click = [&] { ++clicks; };
  const LayoutRect r = px_rect(200, 40);
  EXPECT_TRUE(box.on_activate({r.size.x / 2, -r.size.y / 2}, r, kOne));  // a corner is inside
  EXPECT_TRUE(box.selected);
  PaintList l = box.paint(r, kOne);
  EXPECT_TRUE(l.rects.empty());  // no highlight without show_selection
  box.show_selection = true;
  l = box.paint(r, kOne);
  ASSERT_EQ(l.rects.size(), 1u);
  ASSERT_EQ(l.children.size(), 1u);
  EXPECT_EQ(l.children[0].list->texts.at(0).text, "Profile");
  EXPECT_TRUE(box.on_activate({0, 0}, r, kOne));
  EXPECT_FALSE(box.selected);
  EXPECT_FALSE(box.on_activate({r.size.x, 0}, r, kOne));
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(box.cursor_at({0, 0}, r, kOne), 1);
  EXPECT_EQ(box.cursor_at({r.size.x, 0}, r, kOne), 0);
}

TEST(DayOfWeek, SelectionLayoutAndWidths) {
  auto s = quorrel_day_of_week_selector::QuorrelDayOfWeekSelector::make();
  EXPECT_EQ(s->short_labels[6], "S");
  EXPECT_EQ(s->long_labels[2], "Wednesday");
  std::vector<std::vector<std::uint8_t>> reports;
  s->on_change = [&](const std::vector<std::uint8_t>& d) { reports.push_back(d); };
  const LayoutRect r = px_rect(350, 44);
  const float right = r.size.x / 2;
  EXPECT_TRUE(s->on_activate({right, 0}, r, kOne));  // the right end is Sunday
  EXPECT_TRUE(s->on_activate({-right, 0}, r, kOne));
  EXPECT_TRUE(s->on_activate({right, 0}, r, kOne));  // toggled off
  EXPECT_TRUE(s->on_activate({-right, 0}, r, kOne));
  EXPECT_EQ(reports, (std::vector<std::vector<std::uint8_t>>{{7}, {1, 7}, {1}, {}}));
  EXPECT_FALSE(s->on_activate({right * 1.1f, 0}, r, kOne));
  // A release toggles only the day pressed: Sunday to Saturday is no click.
  EXPECT_TRUE(s->release_in_pressed_part({right, 0}, {right * 0.9f, 0}, r, kOne));
  EXPECT_FALSE(s->release_in_pressed_part({right, 0}, {right * 0.6f, 0}, r, kOne));
  EXPECT_FALSE(s->release_in_pressed_part({right, 0}, {right * 1.1f, 0}, r, kOne));

  s->multi_select = false;
  reports.clear();
  EXPECT_TRUE(s->on_activate({0, 0}, r, kOne));  // Thursday
  EXPECT_TRUE(s->on_activate({0, 0}, r, kOne));  // the same: nothing changes
  EXPECT_EQ(reports, (std::vector<std::vector<std::uint8_t>>{{4}}));

  quorrel_day_of_week_selector::day_of_week_set_days(*s, {0, 9, 3, 5});
  EXPECT_EQ(s->days(), (std::vector<std::uint8_t>{3}));
  s->multi_select = true;
  quorrel_day_of_week_selector::day_of_week_set_days(*s, {0, 9, 3, 5});
  EXPECT_EQ(s->days(), (std::vector<std::uint8_t>{3, 5}));

  // Vertical: the top cell is Monday.
  s->vertical = true;
  const LayoutRect col = px_rect(60, 308);
  s->selected_days = 0;
  EXPECT_TRUE(s->on_activate({0, col.size.y / 2}, col, kOne));
  EXPECT_EQ(s->days(), (std::vector<std::uint8_t>{1}));
  EXPECT_EQ(*s->content_height_for_width(kOne, 60), 7 * s->cell_extent);

  // Paint: seven fills with outer corners only, seven labels, border and six separators.
  s->vertical = false;
  PaintList l = s->paint(r, kOne);
  EXPECT_EQ(l.texts.size(), 7u);
  EXPECT_EQ(l.texts[0].text, "M");
  EXPECT_EQ(l.texts[0].colour, s->text_colour_selected);  // Monday
  EXPECT_EQ(l.texts[2].colour, s->text_colour_unselected);
  EXPECT_EQ(l.rects[0].radii[0], s->corner_radius);
  EXPECT_EQ(l.rects[0].radii[1], 0.0f);
  EXPECT_EQ(l.rects.size(), 7u + 1u + 6u);

  // Preferred widths: at least 32 per cell.
  s->short_labels = {"", "", "", "", "", "", ""};
  EXPECT_FLOAT_EQ(*s->preferred_width(kOne), 7 * 32.0f);
  s->use_long_labels = true;
  EXPECT_GT(*s->preferred_width(kOne), 7 * 60.0f);
}

TEST(RenderStats, Texts) {
  using quorrel_render_stats::render_stats_line_text;
  using quorrel_render_stats::render_stats_rate_text;
  EXPECT_EQ(render_stats_rate_text({0, 0, 0, 0, 0}), " --.-");
  EXPECT_EQ(render_stats_line_text({0, 0, 0, 0, 0}), "--.-- ms  avg --.-  hi --.-  lo --.-");
  EXPECT_EQ(render_stats_rate_text({80, 0, 0, 0, 12.5f}), " 80.0");
  EXPECT_EQ(render_stats_line_text({80, 59.94f, 61.2f, 12, 12.5f}), "12.50 ms  avg  59.9  hi  61.2  lo  12.0");
  EXPECT_EQ(render_stats_rate_text({144.04f, 0, 0, 0, 6.9f}), "144.0");
}

TEST(RenderStats, FeedingAndGraph) {
  using namespace quorrel_render_stats;
  auto state = std::make_shared<RenderStatsState>();
  QuorrelRenderStats w(state);
  EXPECT_EQ(w.type_name(), "daxo::quorrel_widgets::quorrel_render_stats::QuorrelRenderStats");
  EXPECT_FALSE(w.shows_debug_overlay());
  const ViewportMetrics m{1000, 500, 1};
  const LayoutRect r = px_rect(292, 128, m);
  // No samples: title, " --.-", the dash line and the waiting text; no bars.
  PaintList l = w.paint(r, m);
  ASSERT_EQ(l.texts.size(), 4u);
  EXPECT_EQ(l.texts[0].text, "Render Stats");
  EXPECT_EQ(l.texts[1].text, " --.-");
  EXPECT_EQ(l.texts[3].text, "waiting for frames");
  // Panel, graph, 3 grid lines, budget; the graph on fill layer 1 (over the rounded panel).
  const std::size_t empty_rects = l.rects.size();
  EXPECT_EQ(empty_rects, 6u);
  EXPECT_EQ(l.rects[1].layer, 1);

  // Feeding: frame rate 0 and 12.5 ms show 80.0.
  render_stats_push(*state, 0, 60, 61, 59, 12.5f);
  EXPECT_FLOAT_EQ(state->summary[0], 80.0f);
  render_stats_push(*state, 0, 0, 0, 0, 0);
  EXPECT_FLOAT_EQ(state->summary[0], 0.0f);
  render_stats_push(*state, 75, 0, 0, 0, 99);
  EXPECT_FLOAT_EQ(state->summary[0], 75.0f);
  for (int i = 0; i < 60; ++i) render_stats_push(*state, 0, 0, 0, 0, 10);
  EXPECT_EQ(state->samples.size(), 48u);

  // All at 10 ms: scale 33.33, bars 30 % of the graph, budget at 50 %.
  l = w.paint(r, m);
  const float inner_h = 128 - 24, gh = inner_h - 60;  // logical = physical at scale 1
  const auto& budget = l.rects[5];
  const float graph_bottom_y = r.size.y / 2 - (12 + 50 + gh) * 2 / m.height_px;  // relative to the centre
  EXPECT_NEAR((budget.rect[1] - graph_bottom_y) * m.height_px / 2, 0.5f * gh, 0.6f);
  const auto& bar = l.rects[7];  // the first sample's bar (after its halo)
  EXPECT_NEAR(bar.rect[3] * m.height_px / 2, 0.3f * gh, 0.01f);
  EXPECT_EQ(bar.fill, (quorrel_controller::Rgba{0.16f, 1.0f, 0.86f, 1.0f}));
  EXPECT_EQ(l.rects.size(), empty_rects + 48 * 2 + 1);

  // One slow frame: the scale grows, the budget line drops, the bar is orange.
  render_stats_push(*state, 0, 0, 0, 0, 100);
  render_stats_push(*state, 0, 0, 0, 0, 20);
  l = w.paint(r, m);
  EXPECT_NEAR((l.rects[5].rect[1] - graph_bottom_y) * m.height_px / 2, 0.1667f * gh, 0.6f);
  const auto& slow = l.rects[6 + 2 * 46 + 1];
  EXPECT_EQ(slow.fill[1], 0.42f);
  const auto& twenty = l.rects[6 + 2 * 47 + 1];
  EXPECT_EQ(twenty.fill[1], 1.0f);  // 20 ms is not slow

  // Five samples fill the five rightmost of 48 slots.
  auto few = std::make_shared<RenderStatsState>();
  for (int i = 0; i < 5; ++i) render_stats_push(*few, 60, 0, 0, 0, 16);
  QuorrelRenderStats w5(few);
  l = w5.paint(r, m);
  const float inner_left = -r.size.x / 2 + 12 * 2 / m.width_px;
  const float X = (292 - 24) / 48.0f;
  EXPECT_NEAR((l.rects[7].rect[0] - inner_left) * m.width_px / 2, X * 43.5f, 0.01f);
}

}  // namespace
}  // namespace daxo::quorrel_widgets
