/*
 * Checks the palette and cell colour rules, then the weekday initials and the set-up of the
 * day-of-week selector. Cell cases name the slots they expect rather than colours, and the palette
 * they run on has a different red value in each slot, so a wrong slot shows up as a wrong number.
 * Tests that depend on the theme read the current one and work out their expectations from it, so
 * they are not tied to one set of theme colours.
 */
#include "quorrel_widgets/wellbeing/wellbeing_cells.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "quorrel_theme/theme_colour.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/day_of_week/day_of_week.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_palette.hpp"

namespace daxo::quorrel_widgets::wellbeing {
namespace {

using S = WellbeingCellState;

// A palette whose nine slots are told apart by their red channel.
WellbeingPalette numbered_palette() {
  // Green, blue and alpha are the same in all nine slots, so a blend of two slots moves only the
  // red channel. Progress full has red 0.2 and progress start 0.3.
  WellbeingPalette p{};
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = {0.1f * static_cast<float>(i), 0.5f, 1.0f, 1.0f};
  return p;
}

void expect_colour(const LinearRgba& got, const LinearRgba& want, const char* what) {
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << what << " channel " << i;
}

TEST(WellbeingHabitPalette, ColourTextsAndFallbacks) {
  // The loop below compares fallbacks with this palette, which by itself would miss an error
  // common to both. One channel is therefore also worked out from the sRGB formula.
  const WellbeingPalette defaults = wellbeing_habit_palette("#5DADEC", "#DEDEDE");
  struct Case {
    const char* main;
    const char* second;
  };
  // Empty texts, five digits and a word all fall back; the hash is optional.
  for (const Case& c : std::vector<Case>{{"", ""}, {"5DADEC", "DEDEDE"}, {"#5DADE", "#DEDEDEX"}, {"blue", "#DEDED"}}) {
    const WellbeingPalette p = wellbeing_habit_palette(c.main, c.second);
    for (std::size_t i = 0; i < 9; ++i) expect_colour(p[i], defaults[i], c.main);
  }
  // Linear light of the fallback's bytes (0x5D = 93: ((93/255 + 0.055)/1.055)^2.4).
  EXPECT_NEAR(defaults[kSlotSuccess][0], std::pow((93.0 / 255 + 0.055) / 1.055, 2.4), 1e-5);
  // White main, black second: the start sits 35 % of the way up; every
  // slot is opaque.
  const WellbeingPalette wb = wellbeing_habit_palette("#FFFFFF", "#000000");
  // White and black are 1 and 0 in linear light as well, so the blend can be read off directly: 0
  // + 0.35 × (1 − 0) = 0.35. A blend taken before the conversion to linear light would give
  // another number.
  expect_colour(wb[kSlotSuccess], {1, 1, 1, 1}, "success");
  expect_colour(wb[kSlotProgressFull], {1, 1, 1, 1}, "progress full");
  expect_colour(wb[kSlotHighlight], {1, 1, 1, 1}, "highlight");
  expect_colour(wb[kSlotProgressStart], {0.35f, 0.35f, 0.35f, 1}, "progress start");
  // With the four slots checked above, these five complete the nine.
  for (std::size_t slot : {kSlotFailed, kSlotUndetermined, kSlotEmpty, kSlotInactive, kSlotEmptyBorder})
    expect_colour(wb[slot], {0, 0, 0, 1}, "second colour slots");
}

TEST(WellbeingCellColours, EveryStateAndTheFractionRule) {
  const WellbeingPalette p = numbered_palette();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    WellbeingDayCell cell;
    std::size_t fill;
    std::size_t border;
  };
  // The "other" case carries a fraction of 0.5 to show that a state besides Partial ignores it.
  // Byte 200 matches no enumerator and has to reach the default branch of the switch.
  const std::vector<Case> cases = {
      {"empty", {std::nullopt, cell_state_byte(S::Empty)}, kSlotEmpty, kSlotEmptyBorder},
      {"other", {0.5, cell_state_byte(S::Other)}, kSlotEmpty, kSlotEmptyBorder},
      {"unknown byte", {std::nullopt, 200}, kSlotEmpty, kSlotEmptyBorder},
      {"not due", {std::nullopt, cell_state_byte(S::NotDue)}, kSlotInactive, kSlotEmpty},
      {"inactive", {std::nullopt, cell_state_byte(S::Inactive)}, kSlotInactive, kSlotEmpty},
      {"success", {std::nullopt, cell_state_byte(S::Success)}, kSlotSuccess, kSlotSuccess},
      {"failed", {std::nullopt, cell_state_byte(S::Failed)}, kSlotFailed, kSlotFailed},
      {"undetermined", {std::nullopt, cell_state_byte(S::Undetermined)}, kSlotUndetermined, kSlotUndetermined},
      // Partial without a usable fraction, or above 1, is progress_full;
      // below 0 it is progress_start.
      {"partial, none", {std::nullopt, cell_state_byte(S::Partial)}, kSlotProgressFull, kSlotProgressFull},
      {"partial, inf", {inf, cell_state_byte(S::Partial)}, kSlotProgressFull, kSlotProgressFull},
      {"partial, nan", {std::nan(""), cell_state_byte(S::Partial)}, kSlotProgressFull, kSlotProgressFull},
      {"partial, 7.5", {7.5, cell_state_byte(S::Partial)}, kSlotProgressFull, kSlotProgressFull},
      {"partial, -2", {-2.0, cell_state_byte(S::Partial)}, kSlotProgressStart, kSlotProgressStart},
  };
  // Each cell is coloured twice. The highlighted run must give the same fill and replace the
  // border whatever the state had chosen.
  for (const Case& c : cases) {
    const CellColours got = wellbeing_cell_colours(c.cell, p, false);
    expect_colour(got.fill, p[c.fill], c.name);
    expect_colour(got.border, p[c.border], c.name);
    const CellColours lit = wellbeing_cell_colours(c.cell, p, true);
    expect_colour(lit.fill, p[c.fill], c.name);
    expect_colour(lit.border, p[kSlotHighlight], c.name);
  }
  // A quarter of the way: red of start (0.3) + 0.25 × (full 0.2 − 0.3).
  const CellColours quarter = wellbeing_cell_colours({0.25, cell_state_byte(S::Partial)}, p, false);
  expect_colour(quarter.fill, {0.275f, 0.5f, 1.0f, 1.0f}, "partial 0.25");
}

TEST(WellbeingDefaultPalette, IsTheThemePaletteInLinearLight) {
  const auto theme = daxo_app_shared::appthemes::current_theme();
  const auto stored = wellbeing_palette(theme);
  const WellbeingPalette p = wellbeing_default_palette(theme);
  for (std::size_t i = 0; i < 9; ++i) {
    for (std::size_t c = 0; c < 3; ++c)
      EXPECT_NEAR(p[i][c], daxo_app_shared::appthemes::srgb_to_linear(stored[i][c]), 1e-6) << i;
    // Compared exactly, because alpha is set to 1 and not converted.
    EXPECT_EQ(p[i][3], 1.0f);
  }
  // The two slots hold equal stored colours, and the conversion works slot by slot, so they must
  // still be equal afterwards.
  expect_colour(p[kSlotHighlight], p[kSlotProgressFull], "highlight is the strong accent");
}

namespace dw = quorrel_day_of_week_selector;

TEST(WeekdayInitialLabels, InitialsOrWholeAbbreviations) {
  using Week = std::array<std::string, 7>;
  struct Case {
    const char* language;
    Week abbreviations;
    Week want;
  };
  // The week is shortened as a whole or not at all, and five different initials are needed.
  // English just reaches that with M, T, W, F and S; Vietnamese has only T and C and keeps its
  // abbreviations. Initials are compared with their vowel signs, so the Bengali week counts seven.
  const std::vector<Case> cases = {
      {"en", {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}, {"M", "T", "W", "T", "F", "S", "S"}},
      // A vowel sign stays with its consonant.
      {"bn",
       {"সোম", "মঙ্গল", "বুধ", "বৃহস্পতি", "শুক্র", "শনি", "রবি"},
       {"সো", "ম", "বু", "বৃ", "শু", "শ", "র"}},
      {"hi", {"सोम", "मंगल", "बुध", "गुरु", "शुक्र", "शनि", "रवि"}, {"सो", "मं", "बु", "गु", "शु", "श", "र"}},
      // One initial for the whole week: the abbreviations stay.
      {"zh", {"周一", "周二", "周三", "周四", "周五", "周六", "周日"}, {"周一", "周二", "周三", "周四", "周五", "周六", "周日"}},
      {"ar",
       {"الاثنين", "الثلاثاء", "الأربعاء", "الخميس", "الجمعة", "السبت", "الأحد"},
       {"الاثنين", "الثلاثاء", "الأربعاء", "الخميس", "الجمعة", "السبت", "الأحد"}},
      {"vi", {"Th 2", "Th 3", "Th 4", "Th 5", "Th 6", "Th 7", "CN"}, {"Th 2", "Th 3", "Th 4", "Th 5", "Th 6", "Th 7", "CN"}},
      // M D M D F S S: four different initials.
      {"de", {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"}, {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"}},
      // Exactly five different ones are enough; an empty text gives an empty initial.
      {"five", {"Aa", "Bb", "Cc", "Dd", "Ee", "Aa", ""}, {"A", "B", "C", "D", "E", "A", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(dw::weekday_initial_labels(c.abbreviations), c.want) << c.language;
}

TEST(DayOfWeekSetUp, DefaultsStyleAndScheduleDays) {
  const auto theme = daxo_app_shared::appthemes::current_theme();
  auto plain = dw::QuorrelDayOfWeekSelector::make();
  EXPECT_EQ(plain->short_labels, (std::array<std::string, 7>{"M", "T", "W", "T", "F", "S", "S"}));
  EXPECT_EQ(plain->long_labels[6], "Sunday");
  EXPECT_TRUE(plain->multi_select);
  EXPECT_FALSE(plain->vertical);
  EXPECT_FALSE(plain->use_long_labels);
  EXPECT_EQ(plain->selected_days, 0);
  const auto style = dw::DayOfWeekSelectorStyle::from_theme(theme);
  // The theme's control height is used only from 40 px up; below that the selector keeps 40. The
  // style must arrive at the same extent as the widget.
  EXPECT_EQ(plain->cell_extent, std::max(theme.control_height, 40.0f));
  EXPECT_EQ(style.cell_extent, plain->cell_extent);
  EXPECT_EQ(style.border_side.line_width, 1.0f);
  EXPECT_EQ(style.fill_selected[3], 1.0f);
  EXPECT_EQ(style.text_colour_selected, theme.text_strong.word);
  EXPECT_EQ(style.font_size, theme.font_size);
  // A short control height still gives a 40 px selector.
  auto low = theme;
  // Only the copy is changed, so the theme used by the rest of the test stays as it was.
  low.control_height = 30;
  EXPECT_EQ(dw::DayOfWeekSelectorStyle::from_theme(low).cell_extent, 40.0f);

  // 1, 3, 9, 0, 7: Monday, Wednesday and Sunday; single select keeps Monday.
  dw::day_of_week_set_days(*plain, {1, 3, 9, 0, 7});
  // Days are numbered 1 to 7 from Monday; 9 and 0 lie outside and are dropped without spoiling the
  // valid ones.
  EXPECT_EQ(plain->days(), (std::vector<std::uint8_t>{1, 3, 7}));
  plain->multi_select = false;
  // The days are set again after the flag has changed, since it is the setter whose limit to one
  // day is under test.
  dw::day_of_week_set_days(*plain, {1, 3, 9, 0, 7});
  EXPECT_EQ(plain->days(), (std::vector<std::uint8_t>{1}));
  // An empty list clears the earlier selection instead of leaving it in place.
  dw::day_of_week_set_days(*plain, {});
  EXPECT_TRUE(plain->days().empty());

  // A schedule's numbers: 257 must not wrap round to Monday as a byte.
  const std::array<std::string, 7> names{"Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "Sonntag"};
  // The full names are German and the abbreviations English, so the checks show which list feeds
  // which labels: initials taken from the German names would be M D M D F S S.
  const std::array<std::string, 7> abbr{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  const std::vector<std::int64_t> days{257, 2, -1, 5, 263};
  // 263 is 256 + 7 and would become Sunday as a byte, so the range has to be tested on the 64-bit
  // number. Only 2 and 5 remain.
  auto habit = dw::day_of_week_selector_for_schedule(names, abbr, days);
  EXPECT_EQ(habit->days(), (std::vector<std::uint8_t>{2, 5}));
  EXPECT_EQ(habit->long_labels, names);
  EXPECT_EQ(habit->short_labels, (std::array<std::string, 7>{"M", "T", "W", "T", "F", "S", "S"}));
  EXPECT_TRUE(habit->multi_select);
}

}  // namespace
}  // namespace daxo::quorrel_widgets::wellbeing
