#include "pages/wellbeing/wellbeing_habit_rows.hpp"

#include <gtest/gtest.h>

#include "appthemes/app_themes.hpp"
#include "core/json/strict_json.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/image/image.hpp"
#include "quorrel_widgets/layout/card.hpp"
#include "quorrel_widgets/list_tile/list_tile.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_cells.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_progress_grid.hpp"

namespace daxo_app_shared::wellbeing {
namespace {

namespace qw = daxo::quorrel_widgets;
using qw::quorrel_card::QuorrelCard;
using qw::quorrel_text::QuorrelText;
using qw::wellbeing::progress_grid::QuorrelWellbeingProgressGrid;

const std::string kHabit = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string kPolicy = "bbbbbbbb-0000-4000-8000-000000000001";

template <class T>
T* as(qc::Controller& c, qc::WidgetId id) {
  qc::QuorrelWidget* w = c.widget(id);
  return w && w->type_id() == qc::widget_type_id<T>() ? static_cast<T*>(w) : nullptr;
}

// A list tile in child mode, as the list view mounts one.
qc::WidgetId tile(qc::Controller& c, bool child_mode = true) {
  auto t = qw::quorrel_list_tile::QuorrelListTile::make("");
  t->child_mode = child_mode;
  return qc::controller_insert_widget(c, std::nullopt, {}, {}, std::move(t));
}

// The controller's view: one habit (UTC policy) in today scope, the server
// at noon of 2024-05-14.
struct RowFixture : ::testing::Test {
  void SetUp() override {
    WellbeingController& s = cell.state;
    s.cache.server_now_ms = 1715688000000;
    s.cache.order = {kHabit};
    s.cache.sync_cursor = "s";
    s.cache.catalogue_complete = true;
    s.cache_complete = true;
    habit.uuid = kHabit;
    habit.title = "Walk";
    habit.question = "Did you walk?";
    habit.colour = "#1A73E8";
    put_habit();
    Policy p = policy_starting_values();
    p.uuid = kPolicy;
    p.habit_uuid = kHabit;
    p.effective_from = "2024-01-01";
    p.time_zone = "UTC";
    std::string body;
    json::write_json_value(body, policy_to_json(p));
    store::unique_map(s.cache.records)[{"policy", kPolicy}] =
        Record{"policy", kPolicy, 1, std::string(64, 'b'), false, kHabit, "", body};
    s.cache.policy_ids[kHabit].insert(kPolicy);
  }
  void put_habit() {
    static int version = 0;
    std::string body;
    json::write_json_value(body, habit_to_json(habit));
    ++version;
    store::unique_map(cell.state.cache.records)[{"habit", kHabit}] =
        Record{"habit", kHabit, version, std::string(64, char('a' + version % 6)), false, "", "", body};
  }
  HabitRowModel model() {
    std::lock_guard guard(cell.lock);
    return build_habit_row_model(cell.state, kHabit, true);
  }
  bool shown(qc::WidgetId id) { return c.node(id) && c.node(id)->visible; }
  float height(qc::WidgetId id) { return c.node(id)->params.min_height.value_or(-1); }

  qc::Controller c{qc::ViewportMetrics{800, 1200, 1}};
  WellbeingControllerCell cell;
  Habit habit;
};

TEST_F(RowFixture, HeaderShowsMyHabitsWithTheSharedArtOrTheErrorCard) {
  const auto header = wellbeing_page_build_my_habits_header(c, tile(c), false);
  ASSERT_TRUE(header);
  const qc::WidgetId row = c.node(*header)->children.at(0);
  ASSERT_EQ(c.node(row)->children.size(), 2u);
  auto* title = as<QuorrelText>(c, c.node(row)->children[0]);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text, "My Habits");
  EXPECT_EQ(title->colour, 0xFFFFFFFFu);
  auto* art = as<qw::quorrel_image::QuorrelImage>(c, c.node(row)->children[1]);
  ASSERT_NE(art, nullptr);
  ASSERT_TRUE(art->image);
  EXPECT_EQ(art->image->width, 720u);
  EXPECT_EQ(art->image->height, 384u);
  EXPECT_EQ(art->image, wellbeing_promo_art()) << "one picture for the whole process";
  EXPECT_EQ(c.node(c.node(row)->children[1])->params.max_height, 55.5f);

  const auto error = wellbeing_page_build_my_habits_header(c, tile(c), true);
  ASSERT_TRUE(error);
  ASSERT_EQ(c.node(*error)->children.size(), 1u);
  EXPECT_EQ(as<QuorrelText>(c, c.node(*error)->children[0])->text, "Error Loading");
  EXPECT_FALSE(wellbeing_page_build_my_habits_header(c, tile(c, false), false));
}

// In a dark theme a habit that keeps the default colours (a preset's, or a
// form left as it came) gets a dark band and dark quiet cells, not the
// near-white ones made for light pages; a chosen colour stays as chosen, and
// a light theme keeps the defaults.
TEST_F(RowFixture, DefaultColoursFollowADarkTheme) {
  const auto luminance = [](float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; };
  struct Case {
    AppTheme theme;
    const char* colour;
    bool dark_band;
    bool dark_quiet;
  } cases[] = {
      {AppTheme::ClassicDark, "#EAF2FE", true, true},
      {AppTheme::GraphiteDark, "", true, true},
      {AppTheme::ClassicDark, "#F9E79F", false, true},  // a chosen pale yellow stays
      {AppTheme::ClassicLight, "#EAF2FE", false, false},
  };
  for (const Case& k : cases) {
    appthemes::publish_theme_snapshot(appthemes::theme_snapshot_for(k.theme),
                                      static_cast<std::uint8_t>(k.theme));
    habit.colour = k.colour;
    habit.colour3.clear();  // the default off colour
    put_habit();
    const HabitRowModel m = model();
    const auto row = wellbeing_page_build_habit_rows(c, tile(c), HabitRowItem{m, {}, {}, {}, {}, {}});
    ASSERT_TRUE(row);
    const auto& fill = as<QuorrelCard>(c, row->band)->style.fill;
    EXPECT_EQ(luminance(fill[0], fill[1], fill[2]) < 0.1f, k.dark_band) << k.colour;
    // The title reads on the band; the settings button too.
    const std::uint32_t title = as<QuorrelText>(c, row->title)->colour;
    EXPECT_EQ(title, k.dark_band ? 0xFFFFFFFFu : 0xFF000000u) << k.colour;
    EXPECT_EQ(as<qw::quorrel_button::QuorrelButton>(c, row->settings)->style.label_colour.word, title)
        << k.colour;
    const auto* grid = as<QuorrelWellbeingProgressGrid>(c, row->grid);
    ASSERT_TRUE(grid && grid->data.palette);
    const auto& quiet = (*grid->data.palette)[5];  // an empty day
    EXPECT_EQ(luminance(quiet[0], quiet[1], quiet[2]) < 0.1f, k.dark_quiet) << k.colour;
  }
  appthemes::publish_theme_snapshot(appthemes::builtin_default_theme(), 0);
}

TEST_F(RowFixture, BandTitleAndSettingsFollowTheHabitsColour) {
  struct Case {
    const char* colour;
    std::uint32_t title;
    bool filled;
  } cases[] = {
      {"#1A73E8", 0xFFFFFFFFu, true},  // dark blue: white title and label
      {"#F9E79F", 0xFF000000u, true},  // pale yellow: black
      {"", 0xFF000000u, true},         // the default pale blue: black
  };
  for (const Case& k : cases) {
    habit.colour = k.colour;
    put_habit();
    const HabitRowModel m = model();
    const auto row = wellbeing_page_build_habit_rows(c, tile(c), HabitRowItem{m, {}, {}, {}, {}, {}});
    ASSERT_TRUE(row) << k.colour;
    auto* band = as<QuorrelCard>(c, row->band);
    ASSERT_NE(band, nullptr);
    EXPECT_EQ(band->style.fill_tag, k.filled ? 1u : 0u);
    EXPECT_EQ(band->style.border.radii[2], 0.0f);
    EXPECT_EQ(as<QuorrelText>(c, row->title)->colour, k.title) << k.colour;
    auto* settings = as<qw::quorrel_button::QuorrelButton>(c, row->settings);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->label, "\u2699");
    EXPECT_EQ(settings->style.label_colour.word, k.title) << k.colour;
  }
  // A colour that does not read: a clear band, the theme's text colour.
  habit.colour = "navy";
  put_habit();
  HabitRowModel m = model();
  m.colour = "navy";
  const auto row = wellbeing_page_build_habit_rows(c, tile(c), HabitRowItem{m, {}, {}, {}, {}, {}});
  ASSERT_TRUE(row);
  EXPECT_EQ(as<QuorrelCard>(c, row->band)->style.fill_tag, 0u);
  EXPECT_FALSE(wellbeing_page_build_habit_rows(c, tile(c, false), HabitRowItem{m, {}, {}, {}, {}, {}}));
}

TEST_F(RowFixture, FramesRefreshOnlyWhatChangedAndKeepTheGridPage) {
  int views = 0;
  HabitRowItem item{model(), {}, {}, {}, {}, [&] { ++views; }};
  item.grid_page_action = [this](std::uint8_t page) { set_habit_grid_page(cell, kHabit, page); };
  const auto row = wellbeing_page_build_habit_rows(c, tile(c), std::move(item));
  ASSERT_TRUE(row);
  // Today scope from a Wednesday: 5 rows; the question alone.
  EXPECT_TRUE(shown(row->question));
  EXPECT_FALSE(shown(row->summary));
  EXPECT_EQ(height(row->texts), 18);
  EXPECT_EQ(height(row->body), 19 * 5 + 116 + 18 + 8);
  EXPECT_EQ(height(row->grid), 19 * 5 + 26 + 18);
  EXPECT_TRUE(shown(row->grid));
  EXPECT_FALSE(shown(row->error_card));
  EXPECT_FALSE(wellbeing_page_refresh_habit_row(c, *row, model())) << "an unchanged model touches nothing";
  // Laid out, the body's parts fill it and both buttons get their half.
  qc::controller_set_widget_frame(c, c.node(row->root)->parent.value(), qc::LayoutRect{{0, 0}, {0.6f, 0.6f}});
  qc::controller_flush_layout(c);
  for (qc::WidgetId button : c.node(row->actions)->children) {
    EXPECT_GT(c.node(button)->frame.size.x, 0.2f);
    EXPECT_GT(c.node(button)->frame.size.y, 0.0f);
  }
  EXPECT_GT(c.node(row->grid)->frame.size.x, 0.5f);

  // An error without today's cell shows the error card; today's cell brings
  // the grid back on the next frame.
  {
    std::lock_guard guard(cell.lock);
    cell.state.sync_error = "219910";
  }
  EXPECT_TRUE(wellbeing_page_refresh_habit_row(c, *row, model()));
  EXPECT_FALSE(shown(row->grid));
  EXPECT_TRUE(shown(row->error_card));
  {
    std::lock_guard guard(cell.lock);
    Cell today;
    today.habit_uuid = kHabit;
    today.date = "2024-05-14";
    today.state = "success";
    today.policy_uuid = kPolicy;
    today.answer_kind = "boolean";
    store::unique_map(cell.state.cache.cells)[{kHabit, "2024-05-14"}] = today;
  }
  EXPECT_TRUE(wellbeing_page_refresh_habit_row(c, *row, model()));
  EXPECT_TRUE(shown(row->grid));
  EXPECT_FALSE(shown(row->error_card));
  auto* grid = as<QuorrelWellbeingProgressGrid>(c, row->grid);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->data.recent_cells.back().state, std::uint8_t(qw::wellbeing::WellbeingCellState::Success));

  // Texts and colours change in place; the question going hides its line.
  habit.title = "Walk far";
  habit.question.clear();
  habit.colour = "#F9E79F";
  put_habit();
  EXPECT_TRUE(wellbeing_page_refresh_habit_row(c, *row, model()));
  EXPECT_EQ(as<QuorrelText>(c, row->title)->text, "Walk far");
  EXPECT_EQ(as<QuorrelText>(c, row->title)->colour, 0xFF000000u);
  EXPECT_FALSE(shown(row->texts));
  EXPECT_EQ(height(row->body), 19 * 5 + 116);

  // The history page chosen on the grid (the grid turns itself, then tells
  // the row) outlives the row.
  ASSERT_TRUE(grid->on_page_change);
  grid->data.showing_history = true;
  grid->on_page_change(true);
  const HabitRowModel again = model();
  EXPECT_EQ(again.grid_page, 1u);
  EXPECT_FALSE(wellbeing_page_refresh_habit_row(c, *row, again));
  EXPECT_TRUE(grid->data.showing_history);
  const auto remounted = wellbeing_page_build_habit_rows(c, tile(c), HabitRowItem{again, {}, {}, {}, {}, {}});
  EXPECT_TRUE(as<QuorrelWellbeingProgressGrid>(c, remounted->grid)->data.showing_history);
  grid->on_page_change(false);
  EXPECT_EQ(model().grid_page, 0u);
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
