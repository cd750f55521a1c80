/*
 * Checks how a habit's stored records, day cells and periods turn into a row model, and how that
 * model gives the progress grid's data, the row heights and the settings button's style. The
 * fixture keeps a controller with a small view in memory: a test edits the habit or policy struct,
 * calls write() to store both as JSON bodies, adds cells or periods, and builds the model. An edit
 * not followed by write() stays invisible to the model, which reads the stored bodies. The server
 * time is fixed, so today is 2024-05-14 wherever a zone resolves.
 */
#include "core/wellbeing/controller/wellbeing_row_model.hpp"

#include <gtest/gtest.h>

#include "core/json/strict_json.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_cells.hpp"

namespace daxo_app_shared::wellbeing {
namespace {

using daxo::quorrel_widgets::wellbeing::WellbeingCellState;
// The models hold a day's state as a plain byte, so the enum is cast before comparing.
constexpr std::uint8_t S(WellbeingCellState s) { return static_cast<std::uint8_t>(s); }

const std::string kHabit = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string kPolicy = "bbbbbbbb-0000-4000-8000-000000000001";
const std::string kSettings = "ffffffff-0000-4000-8000-000000000001";
constexpr std::int64_t kNoonMay14 = 1715688000000;  // 2024-05-14 12:00 UTC

// Pairs that differ in one point pin the rules: "partial" is Partial for a quantity but Failed for
// a boolean, while "recorded" stays Partial for a boolean. "Partial" with a capital falls to
// Other, so case matters, and so do an empty word and an unlisted one such as "open".
TEST(WellbeingCellOutcome, StateWordsGiveTheDayState) {
  const struct {
    const char* state;
    const char* kind;
    WellbeingCellState want;
  } cases[] = {
      {"future", "quantity", WellbeingCellState::NotDue},   {"not_due", "boolean", WellbeingCellState::NotDue},
      {"success", "boolean", WellbeingCellState::Success},  {"completed", "rating", WellbeingCellState::Success},
      {"partial", "quantity", WellbeingCellState::Partial}, {"partial", "boolean", WellbeingCellState::Failed},
      {"recorded", "boolean", WellbeingCellState::Partial}, {"failed", "quantity", WellbeingCellState::Failed},
      {"unknown", "boolean", WellbeingCellState::Undetermined},
      {"skipped", "boolean", WellbeingCellState::Inactive}, {"paused", "boolean", WellbeingCellState::Inactive},
      {"archived", "rating", WellbeingCellState::Inactive}, {"open", "boolean", WellbeingCellState::Other},
      {"Partial", "quantity", WellbeingCellState::Other},   {"", "boolean", WellbeingCellState::Other},
  };
  for (const auto& c : cases) {
    Cell cell;
    cell.state = c.state;
    cell.answer_kind = c.kind;
    EXPECT_EQ(cell_outcome_state(cell), S(c.want)) << c.state << " " << c.kind;
  }
}

// A controller whose view holds one habit with one policy (UTC), settings in
// UTC, the server at noon of 2024-05-14 and a synced cache.
class HabitRowModelTest : public ::testing::Test {
 protected:
  // No cells or periods are stored here, so a test sees only those it adds. The policy takes
  // effect on 2024-01-01, well before the habit's start, so a test that moves the start back to
  // 2024-02-10 still has a policy in force.
  void SetUp() override {
    c.cache.server_now_ms = kNoonMay14;
    c.cache.settings_uuid = kSettings;
    c.cache.order = {kHabit};
    c.cache.sync_cursor = "s";
    c.cache.catalogue_complete = true;
    c.cache_complete = true;
    // Week start 1 makes Monday the first column, which the weekday labels and offsets below rely
    // on.
    put("settings", kSettings, "", R"({"time_zone":"UTC","week_start":1})");
    habit.uuid = kHabit;
    habit.title = "Walk";
    habit.question = "Did you walk?";
    habit.colour = "#1A73E8";
    habit.start_date = "2024-05-01";
    policy = policy_starting_values();
    policy.uuid = kPolicy;
    policy.habit_uuid = kHabit;
    policy.effective_from = "2024-01-01";
    policy.time_zone = "UTC";
    write();
  }
  // Stores a record under its kind and uuid, replacing an earlier one. The counter is static, so
  // it runs on across tests and no two puts share a version; the 64-letter text cycles through a
  // to f with it, for instance version 7 gives 'b'.
  void put(const std::string& kind, const std::string& uuid, const std::string& parent, std::string body) {
    static int version = 0;
    ++version;
    store::unique_map(c.cache.records)[{kind, uuid}] =
        Record{kind, uuid, version, std::string(64, char('a' + version % 6)), false, parent, "", std::move(body)};
    // A policy is also listed under its habit, since the record's key holds only the policy's own
    // uuid.
    if (kind == "policy") c.cache.policy_ids[parent].insert(uuid);
  }
  // Stores both structs even when only one has changed, so a call puts two records with new
  // versions. The memo test counts on this.
  void write() {
    std::string body;
    json::write_json_value(body, habit_to_json(habit));
    put("habit", kHabit, "", body);
    body.clear();
    json::write_json_value(body, policy_to_json(policy));
    put("policy", kPolicy, kHabit, body);
  }
  // Keyed by habit and date, so a second call for the same date replaces the first. With progress
  // left out, the cell carries no fraction of its own.
  void cell(const std::string& date, const std::string& state, const std::string& value = "",
            std::optional<double> progress = std::nullopt, std::string kind = "boolean") {
    Cell x;
    x.habit_uuid = kHabit;
    x.date = date;
    x.state = state;
    x.value = value;
    x.progress = progress;
    x.policy_uuid = kPolicy;
    x.answer_kind = std::move(kind);
    store::unique_map(c.cache.cells)[{kHabit, date}] = x;
  }
  // Keyed by habit and start date. As used below, the week of Monday 2024-05-13 is stored with the
  // end 2024-05-20, the next Monday.
  void period(const std::string& start, const std::string& end, const std::string& value) {
    Cell x;
    x.habit_uuid = kHabit;
    x.date = start;
    x.period_start = start;
    x.period_end = end;
    x.value = value;
    store::unique_map(c.cache.periods)[{kHabit, start}] = x;
  }
  WellbeingController c;
  Habit habit;
  Policy policy;
};

TEST_F(HabitRowModelTest, MonthWindowCellsStartAndTheGridsFirst28Days) {
  c.view = WellbeingView::Month;
  c.cache.from_date = "2024-02-01";
  // The end date is not part of the window: 1 February up to 1 March 2024 gives the 29 days of a
  // leap-year February.
  c.cache.to_date = "2024-03-01";
  habit.start_date = "2024-02-10";
  write();
  cell("2024-02-02", "failed");
  cell("2024-02-12", "partial", "3", 0.5, "quantity");
  const HabitRowModel m = build_habit_row_model(c, kHabit, true);
  ASSERT_EQ(m.day_keys.size(), 29u);
  EXPECT_EQ(m.day_keys.front(), "2024-02-01");
  EXPECT_EQ(m.day_keys.back(), "2024-02-29");
  EXPECT_EQ(m.first_weekday, 3u);  // a Thursday
  EXPECT_FALSE(m.today_mode);
  EXPECT_EQ(m.today, "2024-05-14");
  // Before the start: not due without a cell, the cell's state with one.
  EXPECT_EQ(m.day_cells[0].state, S(WellbeingCellState::NotDue));
  EXPECT_EQ(m.day_cells[1].state, S(WellbeingCellState::Failed));
  // Index 9 is 2024-02-10, the start date itself, which already belongs to the habit: without a
  // cell it is Empty rather than NotDue.
  EXPECT_EQ(m.day_cells[9].state, S(WellbeingCellState::Empty));
  EXPECT_EQ(m.day_cells[11].state, S(WellbeingCellState::Partial));
  EXPECT_EQ(m.day_cells[11].fraction, 0.5);
  // The window has 29 days, but the bars stop at the 28 that the grid shows.
  EXPECT_EQ(m.day_progress.size(), 28u);
  // The history ends at today, not at the window's end, so it is a full year in month scope as
  // well.
  EXPECT_EQ(m.history_cells.size(), 365u);
  EXPECT_EQ(m.answer_label, "Answer today");
  ASSERT_EQ(m.weekday_labels.size(), 7u);
  EXPECT_EQ(m.weekday_labels[0], "Mon");
  EXPECT_EQ(m.weekday_labels[6], "Sun");
  const auto grid = progress_grid_from_row_model(m);
  EXPECT_EQ(grid.recent_cells.size(), 28u);
  EXPECT_EQ(grid.day_progress.size(), 28u);
  EXPECT_FALSE(grid.recent_today) << "no day is highlighted in month scope";
  EXPECT_EQ(grid.history_today, 364u);
  EXPECT_EQ(grid.first_weekday_offset, 3u);
  // Rows: ceil((28 + 3) / 7) = 5; two text lines.
  EXPECT_EQ(habit_row_week_rows(m), 5u);
  // Five week rows of 19 make 95, so the grid is 95 + 26 + 18 = 139. The body comes to 95 + 116 +
  // 18 + 8 = 237, and the list item adds 48 for 285.
  EXPECT_EQ(habit_row_grid_height(m), 19 * 5 + 26 + 18);
  EXPECT_EQ(habit_row_body_height(m), 19 * 5 + 116 + 18 + 8);
  EXPECT_EQ(habit_row_item_height(m), 19 * 5 + 116 + 18 + 8 + 48);
}

TEST_F(HabitRowModelTest, TodayScopeHistoryAndTheLightModelsEqualHeights) {
  c.view = WellbeingView::Today;
  cell("2024-05-14", "success", "", 1.0);
  // This date is 364 days before today, the oldest of the 365 history days, so the cell must land
  // at the front.
  cell("2023-05-16", "skipped");
  const HabitRowModel full = build_habit_row_model(c, kHabit, true);
  const HabitRowModel light = build_habit_row_model(c, kHabit, false);
  ASSERT_EQ(full.day_keys.size(), 28u);
  // Fourteen days of April and fourteen of May: the window is the 28 days that end today.
  EXPECT_EQ(full.day_keys.front(), "2024-04-17");
  EXPECT_EQ(full.day_keys.back(), "2024-05-14");
  EXPECT_TRUE(full.today_mode);
  ASSERT_EQ(full.history_cells.size(), 365u);
  EXPECT_EQ(full.history_cells.front().state, S(WellbeingCellState::Inactive));
  EXPECT_EQ(full.history_cells.back().state, S(WellbeingCellState::Success));
  EXPECT_TRUE(light.history_cells.empty());
  EXPECT_TRUE(light.day_progress.empty());
  EXPECT_EQ(light.day_keys, full.day_keys);
  // The list takes its heights from light models, so a difference from the mounted full row would
  // put the rows below it in the wrong place.
  EXPECT_EQ(habit_row_item_height(light), habit_row_item_height(full));
  const auto grid = progress_grid_from_row_model(full);
  EXPECT_EQ(grid.recent_today, 27u);
  // A light model still gives the grid its whole (empty) history page.
  const auto light_grid = progress_grid_from_row_model(light);
  EXPECT_EQ(light_grid.history_cells.size(), 365u);
  EXPECT_EQ(light_grid.history_cells[0].state, S(WellbeingCellState::Empty));

  // No zone at all: no today, no window, no history; both models build.
  policy.time_zone = "Mars/Base";
  write();
  // The settings are the other place a zone can come from, so they get one that does not resolve
  // either.
  put("settings", kSettings, "", R"({"time_zone":"Local","week_start":1})");
  for (bool f : {true, false}) {
    const HabitRowModel m = build_habit_row_model(c, kHabit, f);
    EXPECT_EQ(m.today, "");
    EXPECT_TRUE(m.day_keys.empty() && m.history_cells.empty());
    EXPECT_EQ(m.first_weekday, 0u);
    EXPECT_EQ(habit_row_week_rows(m), 0u);
  }
}

TEST_F(HabitRowModelTest, AMissingHabitKeepsItsDaysWithTheDefaultColour) {
  c.view = WellbeingView::Today;
  // Only the habit record goes. The policy and the settings stay, so a zone, and with it today and
  // the window, can still be found.
  store::unique_map(c.cache.records).erase({"habit", kHabit});
  cell("2024-05-13", "failed");
  const HabitRowModel m = build_habit_row_model(c, kHabit, true);
  EXPECT_EQ(m.title, "");
  EXPECT_EQ(m.question, "");
  EXPECT_EQ(m.colour, "#EAF2FE");
  ASSERT_EQ(m.day_cells.size(), 28u);
  // The window starts at 2024-04-17, so index 26 is 2024-05-13.
  EXPECT_EQ(m.day_cells[26].state, S(WellbeingCellState::Failed));
  // Index 0 lies before the fixture's start of 2024-05-01, but the start date went with the habit
  // record, so the day is Empty rather than NotDue.
  EXPECT_EQ(m.day_cells[0].state, S(WellbeingCellState::Empty));
  EXPECT_EQ(habit_row_text_height(m), 0.0f);
  // From a Wednesday: ceil((28 + 2) / 7) = 5 rows, no text block.
  EXPECT_EQ(habit_row_body_height(m), 19 * 5 + 116);
}

// A fixed schedule gives no summary. A quota reads the period that covers today: value 2 and goal
// 5 give "2 / 5 this week", an empty value counts as 0, and a record-only goal drops the "/ 5".
// The unlisted period "fortnight" takes the week's wording. Without a sync cursor the text is led
// by "Not loaded"; without a covering period that is all it says, with or without a cursor.
TEST_F(HabitRowModelTest, PeriodSummaries) {
  struct Case {
    const char* mode;
    const char* period;
    const char* comparator;
    bool with_period;
    const char* value;
    bool syncable;
    const char* want;
  } cases[] = {
      {"fixed", "week", "at_least", true, "2", true, ""},
      {"quota", "week", "at_least", false, "2", true, "Not loaded"},
      {"quota", "week", "at_least", false, "2", false, "Not loaded"},
      {"quota", "week", "at_least", true, "2", true, "2 / 5 this week"},
      {"quota", "week", "at_least", true, "2", false, "Not loaded · 2 / 5 this week"},
      {"quota", "month", "at_least", true, "", true, "0 / 5 this month"},
      {"quota", "year", "record_only", true, "3", true, "3 this year"},
      {"quota", "fortnight", "at_most", true, "1.5", true, "1.5 / 5 this week"},
  };
  for (const Case& k : cases) {
    policy.schedule.mode = k.mode;
    policy.schedule.period = k.period;
    policy.goal.comparator = k.comparator;
    policy.goal.value = "5";
    write();
    // Starts the case with an empty map; otherwise a week stored by an earlier case would still
    // cover today, and the cases without a period would find it.
    c.cache.periods = store::shared_map<store::CellMap>();
    // An earlier period that does not cover today is never taken.
    period("2024-04-01", "2024-05-01", "9");
    if (k.with_period) period("2024-05-13", "2024-05-20", k.value);
    c.cache.sync_cursor = k.syncable ? "s" : "";
    const HabitRowModel m = build_habit_row_model(c, kHabit, false);
    EXPECT_EQ(m.summary, k.want) << k.mode << " " << k.period << " " << k.comparator << " " << k.syncable;
  }
}

// Tag 1 is a bar with a value, 0 one whose value is absent or unreadable, 2 an answer kind without
// a bar. A goal of 8 gives 8 segments, while 8.5 and 12 give 4. The fraction is the value over the
// goal, held within 0 and 1: 17 of 8.5 gives 1.0. A rating takes its scale from the answer
// instead: 3 with a maximum of 5 is 0.6, and -5 is held at 0.
TEST_F(HabitRowModelTest, DayBarsByAnswerKindAndGoal) {
  c.view = WellbeingView::Today;
  struct Case {
    const char* kind;
    const char* comparator;
    const char* goal;
    const char* minimum;
    const char* maximum;
    const char* step;
    const char* value;
    std::uint8_t tag;
    std::uint64_t segments;
    double fraction;
  } cases[] = {
      {"quantity", "at_least", "8", "", "", "", "4", 1, 8, 0.5},
      {"quantity", "at_least", "8.5", "", "", "", "17", 1, 4, 1.0},
      {"quantity", "at_least", "12", "", "", "", "3", 1, 4, 0.25},
      {"quantity", "between", "2", "", "", "", "3", 1, 3, 1.0},  // no goal maximum: the window's top
      {"rating", "", "", "1", "5", "1", "3", 1, 5, 0.6},
      {"rating", "", "", "", "10", "", "-5", 1, 5, 0.0},
      {"duration", "record_only", "", "", "", "", "abc", 0, 4, 0.0},
      {"boolean", "boolean", "", "", "", "", "1", 2, 0, 0.0},
  };
  for (const Case& k : cases) {
    policy.answer.kind = k.kind;
    policy.answer.minimum = k.minimum;
    policy.answer.maximum = k.maximum;
    policy.answer.step = k.step;
    // The goal's maximum stays empty in these cases, so "between" takes its top from the window:
    // the value 3 is the largest there, which gives 3 segments and a full bar.
    policy.goal = Goal{k.comparator, k.goal, "", false};
    policy.day_goal.reset();
    write();
    c.cache.cells = store::shared_map<store::CellMap>();
    // The cell's own answer kind is left empty, so the kind that shapes the bar comes from the
    // policy.
    cell("2024-05-14", "partial", k.value, std::nullopt, "");
    const HabitRowModel m = build_habit_row_model(c, kHabit, true);
    ASSERT_EQ(m.day_progress.size(), 28u);
    const auto& bar = m.day_progress.back();
    EXPECT_EQ(bar.tag, k.tag) << k.kind << " " << k.goal << " " << k.value;
    if (k.tag != 2) {
      EXPECT_EQ(bar.segments, k.segments) << k.kind << " " << k.goal;
    }
    if (k.tag == 1) {
      EXPECT_NEAR(bar.fraction, k.fraction, 1e-12) << k.kind << " " << k.value;
    }
    // A day without a cell: the policy in force, no value.
    if (k.tag != 2) {
      EXPECT_EQ(m.day_progress.front().tag, 0) << k.kind;
    }
  }
  // A checklist of three required and two optional items; the cell's own
  // goal text wins over the policy's.
  policy.answer = Answer{"checklist", "", "", "", "", "", {}};
  // Only required items count towards the total: a value of 2 fills 2 of 3 segments, not 2 of 5.
  policy.checklist = {{"1", "a", true}, {"2", "b", true}, {"3", "c", true}, {"4", "d", false}, {"5", "e", false}};
  write();
  c.cache.cells = store::shared_map<store::CellMap>();
  cell("2024-05-14", "partial", "2", std::nullopt, "checklist");
  HabitRowModel m = build_habit_row_model(c, kHabit, true);
  EXPECT_EQ(m.day_progress.back().segments, 3u);
  EXPECT_NEAR(m.day_progress.back().fraction, 2.0 / 3.0, 1e-12);
  policy.answer = Answer{"quantity", "", "", "", "", "", {}};
  policy.goal = Goal{"at_least", "8", "", false};
  write();
  c.cache.cells = store::shared_map<store::CellMap>();
  cell("2024-05-14", "partial", "3", std::nullopt, "quantity");
  // The policy's goal of 8 would give 8 segments and 3 / 8 = 0.375; the cell's goal of 6 gives 6
  // segments and 3 / 6 = 0.5.
  store::unique_map(c.cache.cells)[{kHabit, "2024-05-14"}].goal = R"({"comparator":"at_least","value":"6","maximum":"","expected":false})";
  m = build_habit_row_model(c, kHabit, true);
  EXPECT_EQ(m.day_progress.back().segments, 6u);
  EXPECT_NEAR(m.day_progress.back().fraction, 0.5, 1e-12);
}

TEST_F(HabitRowModelTest, ErrorCardGridPageAndTheMemo) {
  c.view = WellbeingView::Today;
  EXPECT_FALSE(build_habit_row_model(c, kHabit, true).show_error);
  c.sync_error = "219910";
  EXPECT_TRUE(build_habit_row_model(c, kHabit, true).show_error);
  cell("2024-05-14", "open");
  EXPECT_FALSE(build_habit_row_model(c, kHabit, true).show_error) << "today's cell shows the grid again";
  c.sync_error.clear();
  c.store_error = "disk";
  // Today's cell would keep the error hidden, so the cells are cleared before the store error is
  // checked.
  store::unique_map(c.cache.cells).clear();
  EXPECT_TRUE(build_habit_row_model(c, kHabit, false).show_error);

  EXPECT_EQ(build_habit_row_model(c, kHabit, true).grid_page, 0u);
  // Page 1 is the history. The choice is kept on the controller by habit, so a rebuilt model picks
  // it up again.
  c.grid_pages[kHabit] = 1;
  const HabitRowModel m = build_habit_row_model(c, kHabit, true);
  EXPECT_EQ(m.grid_page, 1u);
  EXPECT_TRUE(progress_grid_from_row_model(m).showing_history);

  // Frames of an unchanged view parse nothing again; a changed policy
  // record is parsed once more.
  const std::uint64_t parsed = c.parsed_bodies.parses();
  for (int frame = 0; frame < 3; ++frame) (void)build_habit_row_model(c, kHabit, true);
  EXPECT_EQ(c.parsed_bodies.parses(), parsed);
  policy.schedule.mode = "quota";
  write();
  (void)build_habit_row_model(c, kHabit, true);
  // write() put the habit and the policy again under new versions, and the count rises by two
  // although only the policy's content changed.
  EXPECT_EQ(c.parsed_bodies.parses(), parsed + 2);
}

TEST(HabitSettingsButton, HabitColourFillsAndPicksTheLabel) {
  auto theme = daxo_app_shared::appthemes::current_theme();
  // Set before the styles are made, so the radius checks show that the value comes from the theme
  // passed in.
  theme.corner_radius = 7;
  const auto themed = daxo::quorrel_renderer::button_style_from_theme(theme);
  const auto blue = habit_settings_button_style("#1A73E8", theme);
  const auto yellow = habit_settings_button_style("F9E79F", theme);
  // A colour word is not readable as a colour here, so the theme's own fill and label are expected
  // below, still with its corner radius.
  const auto plain = habit_settings_button_style("blue", theme);
  EXPECT_EQ(blue.label_colour.word, 0xFFFFFFFFu);
  EXPECT_EQ(blue.icon_colour_strong.word, 0xFFFFFFFFu);
  EXPECT_EQ(yellow.label_colour.word, 0xFF000000u);
  // An sRGB channel is converted before it is stored: 26 / 255 = 0.102 becomes ((0.102 + 0.055) /
  // 1.055) to the power 2.4, about 0.0103.
  EXPECT_NEAR(blue.fill[0], 0.010330, 1e-5);  // 26 / 255 in linear light
  EXPECT_NEAR(blue.fill[2], 0.806952, 1e-5);  // 232 / 255
  EXPECT_EQ(blue.fill_selected, blue.fill);
  EXPECT_FALSE(blue.border.top.style || blue.border_selected.left.style);
  for (const auto* s : {&blue, &plain}) {
    for (float r : s->border.radii) EXPECT_EQ(r, 7.0f);
    for (float r : s->border_selected.radii) EXPECT_EQ(r, 7.0f);
  }
  EXPECT_EQ(plain.fill, themed.fill);
  EXPECT_EQ(plain.label_colour.word, themed.label_colour.word);
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
