#include "quorrel_base/wall_clock.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace daxo {
namespace {

TEST(WallClock, InjectedInstantsAreReadWithTheirOffsetAndAnchor) {
  struct Case {
    const char* text;
    std::int64_t instant_ms;
    std::optional<std::int64_t> anchor_ms;
  };
  const std::vector<Case> cases = {
      {"2026-12-31T23:30:00Z", 1798759800000, std::nullopt},
      {"2026-12-31T23:30Z", 1798759800000, std::nullopt},
      {" 2027-01-01T00:30:00+01:00 ", 1798759800000, std::nullopt},
      {"2026-12-31T18:30:00-05:00", 1798759800000, std::nullopt},
      {"2028-02-29T12:00:00Z@1700000000", 1835438400000, 1700000000000},
      {"1970-01-01T00:00:00Z", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto read = parse_injected_now(c.text);
    ASSERT_TRUE(read) << c.text;
    EXPECT_EQ(read->instant_ms, c.instant_ms) << c.text;
    EXPECT_EQ(read->anchor_ms, c.anchor_ms) << c.text;
  }
}

TEST(WallClock, MalformedValuesAreRefused) {
  for (const char* text : {"", "2026-12-31", "2026-12-31T23:30", "2027-02-29T10:00Z", "2026-13-01T10:00Z",
                           "2026-12-31T24:00Z", "2026-12-31T23:60Z", "2026-12-31T10:00:00Z@", "2026-12-31T10:00Z@x",
                           "2026-12-31T10:00+0100", "2026-12-31T10:00Z tomorrow", "today"}) {
    EXPECT_FALSE(parse_injected_now(text)) << text;
  }
}

TEST(WallClock, AnInjectedClockRunsOnAtTheSystemPaceFromItsAnchor) {
  // No injection: the system time.
  EXPECT_EQ(wall_clock_at(std::nullopt, 5, 1234), 1234);
  // Anchored: the instant belongs to the anchor, whenever the process began.
  const InjectedNow anchored{1798759800000, 1700000000000};
  EXPECT_EQ(wall_clock_at(anchored, 1700000009000, 1700000010000), 1798759810000);
  // Unanchored: the instant belongs to the process's first reading.
  const InjectedNow unanchored{1798759800000, std::nullopt};
  EXPECT_EQ(wall_clock_at(unanchored, 1700000009000, 1700000009000), 1798759800000);
  EXPECT_EQ(wall_clock_at(unanchored, 1700000009000, 1700000069000), 1798759860000);
}

TEST(WallClock, AnUnanchoredValueTakesTheAnchorOfTheMomentItIsGiven) {
  // 2026-12-31T23:59:30Z given at system time 1700000000.250 s: the anchor
  // is that second, and the anchored value reads back as the same instant.
  const std::optional<std::string> anchored = anchored_injected_now(" 2026-12-31T23:59:30Z ", 1700000000250);
  ASSERT_TRUE(anchored);
  EXPECT_EQ(*anchored, "2026-12-31T23:59:30Z@1700000000");
  const auto read = parse_injected_now(*anchored);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->instant_ms, 1798761570000);
  EXPECT_EQ(read->anchor_ms, 1700000000000);
  // Anchored already, blank or not an instant: nothing to add.
  for (const char* text : {"2026-12-31T23:59:30Z@1699999999", "", "  ", "tomorrow"}) {
    EXPECT_FALSE(anchored_injected_now(text, 1700000000250)) << text;
  }
}

}  // namespace
}  // namespace daxo
