/*
 * Exercises the licence index in three layers: the JSON reader and the range slicer on small
 * literals, the data embedded in the test program, and the search over a five-row fixture. Reader
 * failures come back as a Result and are matched by a fragment of their message, while bad ranges
 * and indexes end the process, so those cases run as death tests. The search cases sit in a plain
 * function because two tests share them, one under the locale the test program starts with and one
 * in a child process switched to Turkish.
 */
#include "shell/dialogs/documents/licence_index.hpp"

#include <gtest/gtest.h>

#include <unicode/locid.h>

#include <clocale>
#include <string>
#include <vector>

namespace daxo_app_shared::shell::documents {
namespace {

TEST(LicenceIndexReader, ReadingRules) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  };
  // The second row shuffles the keys and adds an unknown "extra"; the third gives the component as
  // an array of four values. A form feed is not JSON white space, so "[]\f" fails while the
  // newline, tab, carriage return and blank after the second row pass.
  const Case cases[] = {
      {R"([{"name": "a", "licence": "MIT", "source": "https://a", "notices": [[0, 3], [3, 1]]}])" "\n", nullptr},
      {R"( [ {"notices":[],"source":"s","extra":{"x":[1,2]},"licence":"L","name":"n"} ] )" "\n\t\r ", nullptr},
      {R"([["n", "L", "s", [[1, 2]]]])", nullptr},
      {"[]", nullptr},
      {R"([{"name": "a", "name": "b", "licence": "L", "source": "s", "notices": []}])", "duplicate field `name`"},
      {R"([{"name": "a", "licence": "L", "notices": []}])", "missing field `source`"},
      {R"([["n", "L", "s"]])", "missing field `notices`"},
      {R"([["n", "L", "s", [], 1]])", ""},
      {R"([{"name": "a", "licence": "L", "source": "s", "notices": [[1.5, 2]]}])", ""},
      {R"([{"name": "a", "licence": "L", "source": "s", "notices": [[-1, 2]]}])", ""},
      {R"([{"name": "a", "licence": "L", "source": "s", "notices": [[1, 2, 3]]}])", "a range is [offset, length]"},
      {R"([{"name": "a", "licence": "L", "source": "s", "notices": [[1]]}])", "a range is [offset, length]"},
      {R"([{"name": 5, "licence": "L", "source": "s", "notices": []}])", "invalid type"},
      {"[] x", ""},
      {"[]\f", ""},
      {R"({"name": "a"})", ""},
  };
  for (const Case& c : cases) {
    auto read = licence_index_read(c.text);
    if (c.error == nullptr) {
      // The streamed message is evaluated only when the expectation fails, so error() is not asked
      // of a good result.
      EXPECT_TRUE(read.ok()) << c.text << ": " << read.error().to_string();
    } else {
      // Asserts rather than expects, because the next check reads an error that a good result does
      // not have.
      ASSERT_FALSE(read.ok()) << c.text;
      EXPECT_NE(read.error().to_string().find(c.error), std::string::npos) << c.text << ": " << read.error().to_string();
    }
  }
  // Mixes both forms in one array: the object's keys run backwards, so its values must land by
  // key, while the array's values land by position.
  auto two = licence_index_read(R"([{"source": "s", "notices": [[7, 9]], "licence": "L", "name": "n"}, ["m", "K", "t", []]])");
  ASSERT_TRUE(two.ok());
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].name, "n");
  EXPECT_EQ((*two)[0].notices[0].offset, 7u);
  EXPECT_EQ((*two)[0].notices[0].length, 9u);
  EXPECT_EQ((*two)[1].licence, "K");
  EXPECT_TRUE((*two)[1].notices.empty());
}

TEST(LicenceNotice, TextIsNameLicenceSourceThenEachRange) {
  // Offsets count bytes: "MIT text" is 8 and "…" is 3, so the first range ends at 11, and "Ünï"
  // takes 2 + 1 + 2 = 5 from there. The third range reads the start again, since ranges may
  // overlap and come in any order.
  LicenceNotices notices = licence_notices_of("MIT text…Ünï ${appversion} end");
  LicenceComponent c{"lib ${appversion}", "MIT", "https://example.org/src", {{0, 11}, {11, 5}, {0, 3}}};
  EXPECT_EQ(licence_notice_text(c, notices, "Source / licence information:"),
            "lib 2.4.4\nMIT\n\nSource / licence information:\nhttps://example.org/src\n\n"
            "MIT text…\n\nÜnï\n\nMIT\n\n");
  LicenceComponent none{"n", "L", "s", {}};
  EXPECT_EQ(licence_notice_text(none, notices, "H"), "n\nL\n\nH\ns\n\n");
}

TEST(LicenceNoticeDeathTest, BadRangesStopTheProgram) {
  LicenceNotices notices = licence_notices_of("ab\xC3\xA9z");  // "abéz", é is two bytes
  std::string out;
  licence_notice_append(notices, {2, 2}, out);
  // An empty range at the very end, offset 5 of 5, is allowed and adds nothing.
  licence_notice_append(notices, {5, 0}, out);
  EXPECT_EQ(out, "\xC3\xA9");
  // The sum of offset and length wraps round to 1, which would pass a plain comparison with the
  // size of 5.
  EXPECT_DEATH(licence_notice_append(notices, {~0ull, 2}, out), "range overflows");
  EXPECT_DEATH(licence_notice_append(notices, {4, 2}, out), "ends beyond the notice text");
  // Starts on é's second byte, at offset 3; the next case starts well but ends between é's two
  // bytes.
  EXPECT_DEATH(licence_notice_append(notices, {3, 1}, out), "cuts a UTF-8 character");
  EXPECT_DEATH(licence_notice_append(notices, {0, 3}, out), "cuts a UTF-8 character");
  EXPECT_DEATH(licence_component(licence_index().size()), "licence component index beyond the index");
}

// The program's own data (embedded in this test program as in tovra-cal):
// it reads, and every range of every component slices cleanly.
TEST(LicenceIndexEmbedded, EveryComponentsNoticeSlices) {
  const auto& components = licence_index();
  // Keeps the loop below from passing on an empty or nearly empty index.
  ASSERT_GT(components.size(), 20u);
  EXPECT_EQ(&components, &licence_index());
  std::uint64_t longest = 0;
  for (std::size_t i = 0; i < components.size(); ++i) {
    // A range that does not slice stops the process, so building the text is itself the check.
    std::string text = licence_notice_text(licence_component(i), licence_notices(), "H");
    EXPECT_EQ(text.rfind(components[i].name, 0), 0u);
    longest = std::max<std::uint64_t>(longest, text.size());
  }
  EXPECT_GT(longest, 1000u);
  EXPECT_FALSE(licence_data_from_file("/dev/null").ok());
}

std::vector<LicenceComponent> search_fixture() {
  return {{"Alpha Lib", "MIT", "https://mitsource.example", {}},
          {"Beta", "Apache-2.0", "https://beta.example", {}},
          {"Éclair", "BSD-3-Clause", "https://eclair.example", {}},
          {"Istanbul", "ISC", "https://istanbul.example", {}},
          {"zlib", "Zlib", "https://zlib.example", {}}};
}

// Rows shown for each query, in index order; "" = none.
void expect_search_cases() {
  auto keys = licence_search_keys(search_fixture());
  struct Case {
    const char* query;
    std::vector<bool> shown;
  };
  // The masks are positional and follow the fixture's order. "-" is found only in licences, "beta
  // apache-2.0" and "éclair bsd-3-clause", which gives rows 1 and 2.
  const Case cases[] = {
      {"", {1, 1, 1, 1, 1}},
      {" \t\u3000 ", {1, 1, 1, 1, 1}},
      {"mit", {1, 0, 0, 0, 0}},
      {"  MIT ", {1, 0, 0, 0, 0}},
      {"MiT", {1, 0, 0, 0, 0}},
      {"lib mi", {1, 0, 0, 0, 0}},      // across the blank between name and licence
      {"mitsource", {0, 0, 0, 0, 0}},   // the source address is not searched
      {"ÉCLAIR", {0, 0, 1, 0, 0}},      // upper-case accented query, lower-case name letter
      {"ISTANBUL", {0, 0, 0, 1, 0}},    // dotted i under every locale
      {"zlib", {0, 0, 0, 0, 1}},
      {"-", {0, 1, 1, 0, 0}},
      {"no such thing", {0, 0, 0, 0, 0}},
  };
  // One mask serves every case, so a bit left over from the previous query would show up as a
  // wrong row.
  std::vector<bool> mask;
  for (const Case& c : cases) {
    bool none = licence_search_mask(keys, c.query, mask);
    EXPECT_EQ(mask, c.shown) << c.query;
    EXPECT_EQ(none, std::find(c.shown.begin(), c.shown.end(), true) == c.shown.end()) << c.query;
  }
  // With no keys nothing can match, and the mask must shrink from five entries to none.
  std::vector<std::string> empty;
  EXPECT_TRUE(licence_search_mask(empty, "", mask));
  EXPECT_TRUE(mask.empty());
}

TEST(LicenceSearch, Cases) { expect_search_cases(); }

// Under a Turkish locale "I" lowers to dotless "ı"; the search keeps the root
// locale's "i". Run in a child so the locale does not reach other tests.
TEST(LicenceSearchDeathTest, CasesUnderATurkishLocale) {
  // Exit code 3 means ICU did not take the Turkish rules, so the test cannot pass without them; 1
  // means that a search case failed. Only 0 is accepted.
  EXPECT_EXIT(
      {
        std::setlocale(LC_ALL, "tr_TR.UTF-8");
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
        if (icu::UnicodeString("I").toLower() != icu::UnicodeString(static_cast<UChar32>(0x131))) std::_Exit(3);
        expect_search_cases();
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace daxo_app_shared::shell::documents
