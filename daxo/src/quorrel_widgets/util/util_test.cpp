/*
 * Exercises the helpers that turn texts, theme metrics and instants into widget values, and the
 * change checks that guard a held value. Most cases sit in tables whose rows pair an input with
 * the wanted result, and the row's text or name is printed on failure. The change checks for
 * buttons and progress grids start from one base value, alter a copy in a single place and call
 * the setter twice: the first call reports the difference, the second shows that the new value was
 * really taken. Each test builds its own data, so the tests can run in any order, while the calls
 * inside a test often build on each other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/util/char_set.hpp"
#include "quorrel_widgets/util/colour.hpp"
#include "quorrel_widgets/util/derived_values.hpp"

namespace daxo::quorrel_widgets {
namespace {

// Surrounding white space is ignored, Unicode spaces such as U+00A0 and U+3000 included, as are
// letter case and a missing sign. What remains must be six hex digits read in pairs, with one
// oddity pinned here: a plus may lead a pair, so "+F" reads as 15, while a minus is refused. The
// row ending in U+00E9 has six characters after the sign, but the last one is no hex digit.
TEST(CalendarColour, ParseHex) {
  using Rgb = std::array<std::uint8_t, 3>;
  const Rgb c{31, 122, 140};
  struct Case {
    const char* text;
    std::optional<Rgb> want;
  } cases[] = {{"#1F7A8C", c},
               {"#1f7a8c", c},
               {"1F7A8C", c},
               {"  #1F7A8C \t", c},
               {"\u00A0#1F7A8C\u3000", c},
               {"#1F7A8", std::nullopt},
               {"#1F7A8C0", std::nullopt},
               {"#1G7A8C", std::nullopt},
               {"", std::nullopt},
               {"   ", std::nullopt},
               {"##1F7A8C", std::nullopt},
               {"#+F7A8C", Rgb{15, 122, 140}},
               {"#-F7A8C", std::nullopt},
               {"#1F7A8\u00E9", std::nullopt}};
  for (const auto& k : cases) EXPECT_EQ(parse_hex_colour(k.text), k.want) << k.text;
}

TEST(CalendarColour, ByIdInLinearLight) {
  // The position of the colour text matters in these rows: it is the eighth member. "short" puts a
  // valid colour in the seventh and leaves the eighth unset, so it must yield no colour, just as
  // the unreadable "blue" does.
  std::map<std::string, CalendarRow> rows;
  rows["home"] = {"home", "", "", "", "", "", "", "#FF000A"};
  rows["short"] = {"short", "", "", "", "", "", "#FFFFFF"};
  rows["bad"] = {"bad", "", "", "", "", "", "", "blue"};
  CalendarLookup store = [&](std::string_view id) -> std::optional<CalendarRow> {
    auto it = rows.find(std::string(id));
    if (it == rows.end()) return std::nullopt;
    return it->second;
  };
  auto home = calendar_colour_by_id(store, "home");
  ASSERT_TRUE(home);
  EXPECT_FLOAT_EQ((*home)[0], 1.0f);
  EXPECT_FLOAT_EQ((*home)[1], 0.0f);
  // 10/255 is about 0.0392, below the bend of the sRGB curve, so the component is only divided by
  // 12.92, giving about 0.003035.
  EXPECT_NEAR((*home)[2], 10.0f / 255.0f / 12.92f, 1e-7f);
  EXPECT_FALSE(calendar_colour_by_id(store, "short"));
  EXPECT_FALSE(calendar_colour_by_id(store, "bad"));
  EXPECT_FALSE(calendar_colour_by_id(store, "missing"));
  // A lookup built from nullptr has nothing to call, so the function has to answer "no colour"
  // before it tries.
  EXPECT_FALSE(calendar_colour_by_id(nullptr, "home"));
}

TEST(CharSet, Cases) {
  // 26 small letters, 26 capitals, 10 digits and the extra underscore make 63.
  EXPECT_EQ(char_set_from_str("aAn", "_").size(), 63u);
  const CharSet st = char_set_from_str("st", "");
  EXPECT_EQ(st, (CharSet{U'-', U' ', U'.', U'+'}));
  EXPECT_EQ(char_set_from_str("", "\u00E9\u00FC"), (CharSet{U'\u00E9', U'\u00FC'}));
  // A code given twice adds nothing, because the result is a set; codes without a meaning, as in
  // the next check, add nothing either.
  EXPECT_EQ(char_set_from_str("nn", ""), char_set_from_str("n", ""));
  EXPECT_EQ(char_set_from_str("xyz\u00E9", "").size(), 0u);
  EXPECT_EQ(char_set_from_str("ew", "").size(), 12u);  // + ~ @ _ - . ! $ : / ? =
  // The literal is split because "\xFFb" would take the b as another hex digit. The stray byte is
  // not valid UTF-8 and gets no entry in the set.
  EXPECT_EQ(char_set_from_str("", "a\xFF" "b").size(), 2u);
}

TEST(DerivedValues, HexColoursInLinearLight) {
  EXPECT_EQ(hex_colour_to_linear_rgba("#FFFFFF"), (LinearRgba{1, 1, 1, 1}));
  EXPECT_EQ(hex_colour_to_linear_rgba("000000"), (LinearRgba{0, 0, 0, 1}));
  for (const char* bad : {"#FFF", "", "#GGGGGG", "#1234567"}) EXPECT_FALSE(hex_colour_to_linear(bad)) << bad;
  // The two sides of the sRGB curve: 10/255 lies on the straight part.
  const LinearRgb mixed = hex_colour_to_linear("#0A8000").value();
  EXPECT_FLOAT_EQ(mixed[0], (10.0f / 255.0f) / 12.92f);
  // 128/255 is about 0.502, on the curved part, and comes out near 0.216. The tolerance allows for
  // the expected value being computed in double while the result is a float.
  EXPECT_NEAR(mixed[1], std::pow((128.0 / 255.0 + 0.055) / 1.055, 2.4), 1e-6);
  EXPECT_EQ(mixed[2], 0.0f);
}

TEST(DerivedValues, CardColourChangesOnlyWhenItDiffers) {
  std::optional<LinearRgba> held;
  // One held value runs through all the calls below, so their order counts: the next call can only
  // report "no change" if this one stored the colour.
  EXPECT_TRUE(card_set_colour_if_changed(held, {0.5f, 0.25f, 0.0f, 1}));
  EXPECT_FALSE(card_set_colour_if_changed(held, {0.5f, 0.25f, 0.0f, 1})) << "the same colour twice";
  // The two zeros differ in their sign bit, so a comparison of raw bytes would wrongly report a
  // change here.
  EXPECT_FALSE(card_set_colour_if_changed(held, {0.5f, 0.25f, -0.0f, 1})) << "-0 equals 0";
  const float nan = std::nanf("");
  EXPECT_TRUE(card_set_colour_if_changed(held, {nan, 0, 0, 1}));
  EXPECT_TRUE(card_set_colour_if_changed(held, {nan, 0, 0, 1})) << "a NaN never equals, so it changes every time";
}

TEST(DerivedValues, ListWindowNeedsUpdate) {
  using W = std::optional<ListItemWindow>;
  struct Case {
    W held, wanted;
    bool update;
  };
  // Windows are half open: a held 10..30 covers items 10 to 29. Wanting 9..28 misses item 9 and
  // wanting 12..31 misses item 30, so both need an update. One missing window forces an update,
  // but two missing ones do not, since nothing is held and nothing is wanted.
  const Case cases[] = {
      {ListItemWindow{10, 30}, ListItemWindow{12, 28}, false}, {ListItemWindow{10, 30}, ListItemWindow{10, 30}, false},
      {ListItemWindow{10, 30}, ListItemWindow{9, 28}, true},   {ListItemWindow{10, 30}, ListItemWindow{12, 31}, true},
      {std::nullopt, ListItemWindow{0, 5}, true},              {ListItemWindow{0, 5}, std::nullopt, true},
      {std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(list_window_needs_update(c.held, c.wanted), c.update)
        << (c.held ? std::to_string(c.held->first) + ".." + std::to_string(c.held->end) : "none") << " / "
        << (c.wanted ? std::to_string(c.wanted->first) + ".." + std::to_string(c.wanted->end) : "none");
  }
}

TEST(DerivedValues, CaptionMetricsFromTheSizeMetrics) {
  const daxo_app_shared::appthemes::ThemeSnapshot defaults;
  const CaptionMetrics m = caption_metrics_from_theme(defaults);
  EXPECT_FLOAT_EQ(m.caption_size, 12.04f);
  EXPECT_FLOAT_EQ(m.line_height, 34.32f);
  EXPECT_FLOAT_EQ(m.second_size, 17.2f);
  EXPECT_EQ(m.padding, 6.0f);
  // Small metrics meet the floors: 10 for the caption, 1.8 captions for the
  // line, the caption for the second size.
  daxo_app_shared::appthemes::ThemeSnapshot small;
  small.control_height = 0;
  // The line floor follows the caption after it was raised to 10, not the font size of 8: 1.8 x 10
  // = 18.
  small.font_size = 8;
  small.line_height = 4;
  const CaptionMetrics s = caption_metrics_from_theme(small);
  EXPECT_FLOAT_EQ(s.caption_size, 10.0f);
  EXPECT_FLOAT_EQ(s.line_height, 18.0f);
  EXPECT_FLOAT_EQ(s.second_size, 10.0f);
}

}  // namespace
}  // namespace daxo::quorrel_widgets

namespace daxo::quorrel_widgets {
namespace {

TEST(DerivedValues, ButtonStyleChangesFieldByField) {
  namespace qr = quorrel_renderer;
  namespace qc = quorrel_controller;
  qr::ButtonStyle base = qr::button_style_from_theme(daxo_app_shared::appthemes::builtin_theme_for_variant(0));
  // The base holds two values that must not count: a dash length on a solid side, and the width of
  // a side that has no style. The cases below alter them and expect no change.
  base.border.top.style = qc::BorderStyle::Solid;
  base.border.top.dash = 3;
  base.border.left.style.reset();
  const float nan = std::nanf("");
  const struct {
    const char* name;
    std::function<void(qr::ButtonStyle&)> change;
    bool differs;
  } cases[] = {
      {"nothing", [](qr::ButtonStyle&) {}, false},
      {"fill -0", [](qr::ButtonStyle& s) { s.fill[0] = s.fill[0] == 0 ? -0.0f : s.fill[0]; }, false},
      {"a solid side's dash", [](qr::ButtonStyle& s) { s.border.top.dash = 9; }, false},
      {"an absent side's width", [](qr::ButtonStyle& s) { s.border.left.line_width += 5; }, false},
      {"a dashed side's dash",
       [](qr::ButtonStyle& s) {
         s.border.top.style = qc::BorderStyle::Dashed;
       },
       true},
      {"fill alpha", [](qr::ButtonStyle& s) { s.fill_alpha = 0.5f; }, true},
      {"fill NaN", [nan](qr::ButtonStyle& s) { s.fill[1] = nan; }, true},
      {"hover border", [](qr::ButtonStyle& s) { s.hover_style.border = qr::BoxStyle{}; }, true},
      {"pressed label", [](qr::ButtonStyle& s) { s.pressed_style.label_colour.word ^= 1; }, true},
      {"font size", [](qr::ButtonStyle& s) { s.font_size = 13.0f; }, true},
      {"shadow", [](qr::ButtonStyle& s) { s.shadow = qr::BoxShadow{}; }, true},
      {"focus ring radius", [](qr::ButtonStyle& s) { s.focus_ring.radii[2] += 1; }, true},
      {"strong icon colour", [](qr::ButtonStyle& s) { s.icon_colour_strong.word ^= 1; }, true},
  };
  for (const auto& c : cases) {
    // Every case gets fresh copies of the base, so a change taken in one case cannot leak into the
    // next.
    qr::ButtonStyle next = base;
    c.change(next);
    qr::ButtonStyle held = base;
    EXPECT_EQ(button_style_set_if_changed(held, next), c.differs) << c.name;
    // Taken once, the same style again is no change, unless it holds a NaN.
    const bool again = button_style_set_if_changed(held, next);
    EXPECT_EQ(again, std::string(c.name) == "fill NaN") << c.name;
  }
  EXPECT_TRUE(text_list_eq({"a", "b"}, {"a", "b"}));
  // An empty text is still an entry: two against three texts differ although the extra one shows
  // nothing.
  EXPECT_FALSE(text_list_eq({"a", "b"}, {"a", "b", ""}));
  // Both texts display as the same accented letter, one as a single code point, the other as e
  // with a combining accent; no normalising takes place.
  EXPECT_FALSE(text_list_eq({"\xc3\xa9"}, {"e\xcc\x81"}));  // bytes, not characters
}

// No progress grid widget holds this data yet: the wellbeing pages' owner
// re-runs these cases with the widget.
TEST(DerivedValues, ProgressGridChangesFieldByField) {
  ProgressGridData base;
  base.palette = WellbeingPalette{};
  (*base.palette)[8] = {0.5f, 0.0f, -0.0f, 1.0f};
  base.recent_cells = {{std::nullopt, 0}, {0.25, 4}, {1.0, 3}};
  // Each entry is tag, fraction, segments. The first two carry fractions their tags make
  // meaningless (2: no bar, 0: no value), so altering those is no change. The third, with tag 1,
  // shows its 0.25, so there a new fraction counts.
  base.day_progress = {{2, 0.75, 0}, {0, 0.5, 4}, {1, 0.25, 4}};
  base.weekday_labels = {"M", "T", "W", "T", "F", "S", "S"};
  base.first_weekday_offset = 3;
  base.recent_today = 2;
  base.history_cells = {{std::nullopt, 1}, {std::nullopt, 5}};
  base.history_today = 1;
  const double nan = std::nan("");
  const struct {
    const char* name;
    std::function<void(ProgressGridData&)> change;
    bool differs;
  } cases[] = {
      {"nothing", [](ProgressGridData&) {}, false},
      {"palette -0", [](ProgressGridData& d) { (*d.palette)[8][1] = -0.0f; }, false},
      {"the page shown", [](ProgressGridData& d) { d.showing_history = true; }, false},
      {"a fraction without a bar", [](ProgressGridData& d) { d.day_progress[0].fraction = 0.1; }, false},
      {"a valueless bar's fraction", [](ProgressGridData& d) { d.day_progress[1].fraction = 0.9; }, false},
      {"a valueless bar's segments", [](ProgressGridData& d) { d.day_progress[1].segments = 5; }, true},
      {"a bar's fraction", [](ProgressGridData& d) { d.day_progress[2].fraction = 0.5; }, true},
      {"a bar's tag", [](ProgressGridData& d) { d.day_progress[0].tag = 0; }, true},
      {"palette component", [](ProgressGridData& d) { (*d.palette)[3][2] = 0.01f; }, true},
      {"palette removed", [](ProgressGridData& d) { d.palette.reset(); }, true},
      {"palette NaN", [](ProgressGridData& d) { (*d.palette)[0][0] = std::nanf(""); }, true},
      {"cell fraction NaN", [nan](ProgressGridData& d) { d.recent_cells[1].fraction = nan; }, true},
      {"cell fraction appears", [](ProgressGridData& d) { d.recent_cells[0].fraction = 0.0; }, true},
      {"cell state", [](ProgressGridData& d) { d.recent_cells[2].state = 5; }, true},
      {"one cell fewer", [](ProgressGridData& d) { d.recent_cells.pop_back(); }, true},
      {"one bar more", [](ProgressGridData& d) { d.day_progress.push_back({}); }, true},
      {"a label", [](ProgressGridData& d) { d.weekday_labels[6] = "Su"; }, true},
      {"six labels", [](ProgressGridData& d) { d.weekday_labels.pop_back(); }, true},
      {"first column", [](ProgressGridData& d) { d.first_weekday_offset = 4; }, true},
      {"recent today gone", [](ProgressGridData& d) { d.recent_today.reset(); }, true},
      {"history state", [](ProgressGridData& d) { d.history_cells[0].state = 7; }, true},
      {"history today", [](ProgressGridData& d) { d.history_today = 0; }, true},
  };
  for (const auto& c : cases) {
    ProgressGridData next = base;
    c.change(next);
    ProgressGridData held = base;
    EXPECT_EQ(progress_grid_set_if_changed(held, next), c.differs) << c.name;
    // The case's name decides what is expected of the second call, so a new case that stores a NaN
    // needs "NaN" in its name.
    const bool holds_nan = std::string_view(c.name).find("NaN") != std::string_view::npos;
    EXPECT_EQ(progress_grid_set_if_changed(held, next), holds_nan) << c.name << ": taken once, it is held";
    if (c.differs) {
      EXPECT_EQ(held.recent_cells.size(), next.recent_cells.size()) << c.name;
    }
  }

  // The held lists are overwritten where they are: a shorter list keeps the
  // storage, and the page shown stays while there is a history page.
  ProgressGridData held = base;
  // Only the held data is on the history page; `next` keeps the default false. The flag must
  // therefore survive the replacement and not be copied from the new data.
  held.showing_history = true;
  const WellbeingDayCell* storage = held.recent_cells.data();
  ProgressGridData next = base;
  next.recent_cells.pop_back();
  next.weekday_labels[0] = "Mo";
  ASSERT_TRUE(progress_grid_set_if_changed(held, next));
  // An equal address shows that the elements were written into the existing buffer; moving or
  // swapping in another vector would have changed it.
  EXPECT_EQ(held.recent_cells.data(), storage);
  EXPECT_EQ(held.recent_cells.size(), 2u);
  EXPECT_EQ(held.weekday_labels[0], "Mo");
  EXPECT_TRUE(held.showing_history);
  // Without history cells there is no history page to stay on.
  next.history_cells.clear();
  // The highlighted index goes together with the cells, since it would otherwise point into an
  // empty list.
  next.history_today.reset();
  ASSERT_TRUE(progress_grid_set_if_changed(held, next));
  EXPECT_FALSE(held.showing_history);

  EXPECT_TRUE(cell_list_eq({{-0.0, 4}}, {{0.0, 4}}));
  // An absent fraction is not the same as a fraction of zero, although the states agree.
  EXPECT_FALSE(cell_list_eq({{std::nullopt, 4}}, {{0.0, 4}}));
}

// The wellbeing cache's readers are faked here by their two zones
// ("Wellbeing core, part two" re-runs this with the cache).
TEST(DerivedValues, HabitDayKey) {
  // At this instant it is 07:43 on 1 January in Tokyo but 17:43 on 31 December in New York, so the
  // key shows which zone was used.
  const std::int64_t late_utc = 1'735'685'000'000;  // 2024-12-31 22:43:20 UTC
  const struct {
    const char* name;
    HabitDayZones zones;
    std::int64_t at;
    std::string key;
  } cases[] = {
      {"policy zone", {"Asia/Tokyo", "Europe/London"}, late_utc, "2025-01-01"},
      {"settings zone", {std::nullopt, "America/New_York"}, late_utc, "2024-12-31"},
      {"policy zone unknown", {"Mars/Olympus", "Europe/London"}, late_utc, ""},
      {"policy without a zone", {"", "Europe/London"}, late_utc, "2024-12-31"},
      {"no zone at all", {}, late_utc, ""},
      {"outside the dates", {"UTC", std::nullopt}, std::numeric_limits<std::int64_t>::max(), ""},
  };
  // An unknown policy zone gives an empty key and does not fall back to the settings zone, whereas
  // an empty policy name counts as none and does fall back. The largest instant lies some 292
  // million years ahead, beyond the supported dates.
  for (const auto& c : cases) EXPECT_EQ(habit_day_key_at(c.at, c.zones), c.key) << c.name;
}

}  // namespace
}  // namespace daxo::quorrel_widgets
