#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "quorrel_widgets/util/char_set.hpp"
#include "quorrel_widgets/util/colour.hpp"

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

}  // namespace
}  // namespace daxo::quorrel_widgets
