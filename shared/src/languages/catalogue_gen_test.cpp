// Runs the catalogue generator on small data sets of its own.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Gives each test a fresh temporary directory, with the generator's input in data/ and its output
// and error text beside it. A test writes its .tsv files, calls run() and searches the two strings
// it fills.
class CatalogueGen : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "daxo-catalogue-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer; dir_ takes the finished
    // path only after success.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ / "data");
    // One message points at catalogue text 1/2 and one covers 200000 and the range 210001-210002.
    // Tests that keep this file therefore also put a row (1, 2) in en.tsv.
    write("responses.en.tsv",
          "# comment\n0\tfailure\t200016\tcatalogue 1/2\n1\tnotice\t200000,210001-210002\tOK.\n");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / "data" / name, std::ios::binary) << text;
  }
  // Runs the generator; returns its exit status and fills `output` and `errors`.
  int run(std::string& output, std::string& errors) {
    fs::path out = dir_ / "out.cpp";
    fs::path err = dir_ / "err.txt";
    std::string command = std::string("'") + CATALOGUE_GEN_PATH + "' '" + out.string() + "' '" +
                          (dir_ / "data").string() + "' 2>'" + err.string() + "'";
    int status = std::system(command.c_str());
    auto slurp = [](const fs::path& path) {
      std::ifstream in(path, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
    };
    output = slurp(out);
    errors = slurp(err);
    // If the shell did not exit normally the result is -1, which matches neither the 0 nor the 1
    // the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::path dir_;
};

// FNV-1a 64 of "Cancel", as a translated row records it.
constexpr const char* kCancelHash = "2ceb11be2290bb1b";

// The German file lists id 2 before id 1. Row 2 carries the hash of the current English and stays
// fresh, row 1 carries another value and is flagged; both are still emitted.
TEST_F(CatalogueGen, MarksTranslationsOfChangedEnglishAsStale) {
  write("en.tsv", "# header\n1\t1\t\t\tClose\n1\t2\t12\tnote\tCancel\n2\t1\t\t\tLine\\none \\\\ two\n");
  write("de.tsv", std::string("1\t2\t") + kCancelHash + "\tAbbrechen\n1\t1\t0000000000000000\tSchliessen\n");
  std::string output, errors;
  ASSERT_EQ(run(output, errors), 0) << errors;
  EXPECT_NE(output.find("{2, 12, false, \"Cancel\"}"), std::string::npos) << output;
  EXPECT_NE(output.find("{2, 0, false, \"Abbrechen\"}"), std::string::npos);
  EXPECT_NE(output.find("{1, 0, true, \"Schliessen\"}"), std::string::npos);
  // Backslash and n in the file become a newline, written out as \012; the doubled backslash is
  // one backslash, escaped again for C++.
  EXPECT_NE(output.find("\"Line\\012one \\\\ two\""), std::string::npos);
  // The row naming catalogue 1/2 gives message number 0 and the last fields 1 and 2. Code 210002
  // is the end of message 1's range and has -1 and 0 there.
  EXPECT_NE(output.find("{200016, 0, ResponseKind::Failure, 1, 2}"), std::string::npos);
  EXPECT_NE(output.find("{210002, 1, ResponseKind::Notice, -1, 0}"), std::string::npos);
  EXPECT_NE(errors.find("de.tsv:2: stale translation"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("de.tsv:1"), std::string::npos);
  // The by-id table of German shows the English row in place of the stale one.
  EXPECT_NE(output.find("k_by_id_1_1[] = {{}, k_en_1[0].text, k_de_1[1].text, };"), std::string::npos)
      << output;
}

TEST_F(CatalogueGen, StaleMessagesShowEnglishAndTheIdHeaderListsEnglishPairs) {
  write("en.tsv", "1\t1\t\t\tClose\n1\t2\t\t\tCancel\n3\t7\t\t\tX\n");
  write("responses.en.tsv", "1\tnotice\t200000\tOK.\n2\tfailure\t200001\tNo.\n");
  // "OK." hashes to something else than zeros: message 1 is stale.
  write("responses.de.tsv", "1\t0000000000000000\tAlt.\n");
  std::string output, errors;
  ASSERT_EQ(run(output, errors), 0) << errors;
  EXPECT_NE(errors.find("responses.de.tsv:1: stale translation"), std::string::npos) << errors;
  EXPECT_EQ(output.find("Alt."), std::string::npos) << output;
  fs::path ids = dir_ / "ids.hpp";
  // The second run passes a third path, where the generator writes the list of English pairs. A
  // stale translation only warns, so the status is still 0.
  std::string command = std::string("'") + CATALOGUE_GEN_PATH + "' '" + (dir_ / "out2.cpp").string() + "' '" +
                        (dir_ / "data").string() + "' '" + ids.string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(ids);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("    {1, 1},\n    {1, 2},\n    {3, 7},\n};"), std::string::npos) << text.str();
}

TEST_F(CatalogueGen, MalformedDataStopsTheBuildWithItsLocation) {
  struct Case {
    std::string en;
    std::string de;
    std::string error;
  } cases[] = {
      {"1\t1\t\t\tClose\n1\t1\t\t\tAgain\n", "", "en.tsv:2: duplicate (section, id)"},
      {"1\tx\t\t\tClose\n", "", "en.tsv:1: not a number: 'x'"},
      {"1\t1\t\tClose\n", "", "en.tsv:1: expected 5 tab-separated columns"},
      {"1\t1\t\t\t\n", "", "en.tsv:1: empty text"},
      {"1\t1\t\t\tBad\\q\n", "", "en.tsv:1: unknown escape \\q"},
      {"1\t1\t\t\tClose\n", "9\t9\t0000000000000000\tX\n", "de.tsv:1: no English row for this (section, id)"},
  };
  for (const auto& c : cases) {
    // The good row goes last, so the line numbers in the expected errors hold and the reference to
    // catalogue 1/2 from SetUp still resolves.
    write("en.tsv", c.en + "1\t2\t\t\tCancel\n");
    // The cases share one directory, so a de.tsv left by one case would be read by the next.
    fs::remove(dir_ / "data" / "de.tsv");
    if (!c.de.empty()) write("de.tsv", c.de);
    std::string output, errors;
    EXPECT_EQ(run(output, errors), 1) << c.error;
    EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
  }
}

}  // namespace
