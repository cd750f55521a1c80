/*
 * Tests the UUID makers and both text readers against exact strings. All-ones and all-zeros inputs
 * show which bits the makers force and which they pass through. The readers are checked for
 * accepted spellings, and the strict one also for its exact error messages.
 */
#include "core/ids/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace daxo_app_shared::ids {
namespace {

TEST(Uuid, Version7LayoutAndText) {
  UuidBytes ones;
  ones.fill(0xFF);
  UuidBytes v7 = uuid_v7_from(0x0123456789ABull, ones);
  // With every random bit set, only the forced bits differ from f: version 7 starts the third
  // group, and 0xFF becomes 0xBF in byte 8, which starts the fourth.
  EXPECT_EQ(uuid_text(v7), "01234567-89ab-7fff-bfff-ffffffffffff");
  UuidBytes zeros{};
  EXPECT_EQ(uuid_text(uuid_v7_from(0, zeros)), "00000000-0000-7000-8000-000000000000");
  // Only the low 48 bits of the time are used.
  EXPECT_EQ(uuid_text(uuid_v7_from(0xFFFF000000000001ull, zeros)).substr(0, 13), "00000000-0001");
}

TEST(Uuid, Version4BitsAndFreshValues) {
  UuidBytes ones;
  ones.fill(0xFF);
  EXPECT_EQ(uuid_text(uuid_v4_from(ones)), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  // The loop passes the same millisecond each time, so the version-7 texts can differ only in
  // their random bits; a repeated text would leave the set smaller than 64.
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto text = new_uuid_v7_text(1'700'000'000'000ull);
    ASSERT_TRUE(text.ok());
    ASSERT_EQ(text->size(), 36u);
    // Index 14 is the version digit and index 19 the first digit of the fourth group, whose top
    // bits 10 allow only 8, 9, a or b.
    EXPECT_EQ((*text)[14], '7');
    EXPECT_NE(std::string("89ab").find((*text)[19]), std::string::npos);
    seen.insert(*text);
    auto v4 = new_uuid_v4();
    ASSERT_TRUE(v4.ok());
    EXPECT_EQ((*v4)[6] >> 4, 4);
    EXPECT_EQ((*v4)[8] >> 6, 2);
  }
  EXPECT_EQ(seen.size(), 64u);
  // The time prefix of 1,700,000,000,000 ms.
  EXPECT_EQ(new_uuid_v7_text(1'700'000'000'000ull)->substr(0, 13), "018bcfe5-6800");
}

}  // namespace
}  // namespace daxo_app_shared::ids

namespace daxo_app_shared::ids {
namespace {

TEST(Uuid, ParseAcceptsEitherCaseAndRejectsWithPosition) {
  auto lower = parse_uuid_text("0189abcd-ef01-7abc-8def-0123456789ab");
  ASSERT_TRUE(lower.ok());
  EXPECT_EQ(uuid_text(*lower), "0189abcd-ef01-7abc-8def-0123456789ab");
  auto upper = parse_uuid_text("0189ABCD-EF01-7ABC-8DEF-0123456789AB");
  ASSERT_TRUE(upper.ok());
  EXPECT_EQ(*upper, *lower);

  struct Case {
    const char* text;
    const char* error;
  };
  // The last four texts have the right length, so they get past the length check and reach the
  // separator and digit checks. Positions count hyphens too: the final digit is at 35.
  const Case cases[] = {
      {"abc", "invalid UUID length: expected 36 characters, found 3"},
      {"", "invalid UUID length: expected 36 characters, found 0"},
      {"0189abcd-ef01-7abc-8def-0123456789ab0", "invalid UUID length: expected 36 characters, found 37"},
      {"0189abcd0ef01-7abc-8def-0123456789ab", "invalid UUID group separator at position 8"},
      {"0189abcg-ef01-7abc-8def-0123456789ab", "invalid UUID character `g` at position 7"},
      {"0189abcd-ef01-7abc-8def-0123456789a ", "invalid UUID character ` ` at position 35"},
      {"{189abcd-ef01-7abc-8def-0123456789ab", "invalid UUID character `{` at position 0"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_uuid_text(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error().to_string(), c.error) << c.text;
  }
}

TEST(Uuid, AnyFormAcceptsTheFourSpellingsOnly) {
  const std::string want = "0189abcd-ef01-7abc-8def-0123456789ab";
  for (const char* text : {"0189abcd-ef01-7abc-8def-0123456789ab", "0189ABCDEF017ABC8DEF0123456789AB",
                           "{0189abcd-ef01-7abc-8def-0123456789AB}", "{0189abcdef017abc8def0123456789ab}",
                           "urn:uuid:0189abcd-ef01-7abc-8def-0123456789ab",
                           "URN:UUID:0189ABCD-EF01-7ABC-8DEF-0123456789AB"}) {
    auto parsed = parse_uuid_any_form(text);
    ASSERT_TRUE(parsed.ok()) << text;
    EXPECT_EQ(uuid_text(*parsed), want) << text;
  }
  // Near misses of the accepted lengths. The "urn:uid:" text and the URN in braces are both 45
  // characters long, so it is the prefix comparison that has to refuse them, not the length. A URN
  // around plain digits has 41 characters and fits no form.
  for (const char* text : {"", " 0189abcd-ef01-7abc-8def-0123456789ab", "{0189abcd-ef01-7abc-8def-0123456789ab",
                           "0189abcd-ef01-7abc-8def-0123456789ab}", "urn:uuid:0189abcdef017abc8def0123456789ab",
                           "urn:uid:0189abcd-ef01-7abc-8def-0123456789ab1", "0189abcdef017abc8def0123456789a",
                           "0189abcdef017abc8def0123456789ag", "{urn:uuid:0189abcd-ef01-7abc-8def-0123456789}"}) {
    EXPECT_FALSE(parse_uuid_any_form(text).ok()) << text;
  }
}

TEST(Uuid, Version8FromDigestSetsVersionAndVariant) {
  // Only the first 16 of the 32 bytes can show up in the text.
  std::uint8_t digest[32];
  for (int i = 0; i < 32; ++i) digest[i] = 0xFF;
  EXPECT_EQ(uuid_text(uuid_v8_from_digest(digest, 32)), "ffffffff-ffff-8fff-bfff-ffffffffffff");
  for (int i = 0; i < 32; ++i) digest[i] = 0x00;
  EXPECT_EQ(uuid_text(uuid_v8_from_digest(digest, 32)), "00000000-0000-8000-8000-000000000000");
}

}  // namespace
}  // namespace daxo_app_shared::ids
