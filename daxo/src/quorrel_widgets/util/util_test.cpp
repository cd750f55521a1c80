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
  EXPECT_NEAR((*home)[2], 10.0f / 255.0f / 12.92f, 1e-7f);
  EXPECT_FALSE(calendar_colour_by_id(store, "short"));
  EXPECT_FALSE(calendar_colour_by_id(store, "bad"));
  EXPECT_FALSE(calendar_colour_by_id(store, "missing"));
  EXPECT_FALSE(calendar_colour_by_id(nullptr, "home"));
}

TEST(CharSet, Cases) {
  EXPECT_EQ(char_set_from_str("aAn", "_").size(), 63u);
  const CharSet st = char_set_from_str("st", "");
  EXPECT_EQ(st, (CharSet{U'-', U' ', U'.', U'+'}));
  EXPECT_EQ(char_set_from_str("", "\u00E9\u00FC"), (CharSet{U'\u00E9', U'\u00FC'}));
  EXPECT_EQ(char_set_from_str("nn", ""), char_set_from_str("n", ""));
  EXPECT_EQ(char_set_from_str("xyz\u00E9", "").size(), 0u);
  EXPECT_EQ(char_set_from_str("ew", "").size(), 12u);  // + ~ @ _ - . ! $ : / ? =
  EXPECT_EQ(char_set_from_str("", "a\xFF" "b").size(), 2u);
}

TEST(DerivedValues, HexColoursInLinearLight) {
  EXPECT_EQ(hex_colour_to_linear_rgba("#FFFFFF"), (LinearRgba{1, 1, 1, 1}));
  EXPECT_EQ(hex_colour_to_linear_rgba("000000"), (LinearRgba{0, 0, 0, 1}));
  for (const char* bad : {"#FFF", "", "#GGGGGG", "#1234567"}) EXPECT_FALSE(hex_colour_to_linear(bad)) << bad;
  // The two sides of the sRGB curve: 10/255 lies on the straight part.
  const LinearRgb mixed = hex_colour_to_linear("#0A8000").value();
  EXPECT_FLOAT_EQ(mixed[0], (10.0f / 255.0f) / 12.92f);
  EXPECT_NEAR(mixed[1], std::pow((128.0 / 255.0 + 0.055) / 1.055, 2.4), 1e-6);
  EXPECT_EQ(mixed[2], 0.0f);
}

TEST(DerivedValues, CardColourChangesOnlyWhenItDiffers) {
  std::optional<LinearRgba> held;
  EXPECT_TRUE(card_set_colour_if_changed(held, {0.5f, 0.25f, 0.0f, 1}));
  EXPECT_FALSE(card_set_colour_if_changed(held, {0.5f, 0.25f, 0.0f, 1})) << "the same colour twice";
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
    qr::ButtonStyle next = base;
    c.change(next);
    qr::ButtonStyle held = base;
    EXPECT_EQ(button_style_set_if_changed(held, next), c.differs) << c.name;
    // Taken once, the same style again is no change, unless it holds a NaN.
    const bool again = button_style_set_if_changed(held, next);
    EXPECT_EQ(again, std::string(c.name) == "fill NaN") << c.name;
  }
  EXPECT_TRUE(text_list_eq({"a", "b"}, {"a", "b"}));
  EXPECT_FALSE(text_list_eq({"a", "b"}, {"a", "b", ""}));
  EXPECT_FALSE(text_list_eq({"\xc3\xa9"}, {"e\xcc\x81"}));  // bytes, not characters
}

// The wellbeing cache's readers are faked here by their two zones
// ("Wellbeing core, part two" re-runs this with the cache).
TEST(DerivedValues, HabitDayKey) {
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
  for (const auto& c : cases) EXPECT_EQ(habit_day_key_at(c.at, c.zones), c.key) << c.name;
}

}  // namespace
}  // namespace daxo::quorrel_widgets
