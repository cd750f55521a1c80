/*
 * Checks the decimal reader and the duration texts through their results alone. shown() flattens a
 * parse to one string, so a refusal and a value can stand in the same column. A hand-written table
 * pins the grammar at its edges, a random run compares the reader with a Python regular
 * expression, and the last test takes seconds and milliseconds in both directions. The random run
 * pairs answers by position, so each generated text has to yield exactly one line of oracle
 * output.
 */
#include "pages/habit_dialogs/habit_decimal_input.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/wellbeing/tests/python_json.hpp"

namespace daxo_app_shared::habit_dialogs {
namespace {

std::string shown(std::optional<Millionths> value) { return value ? millionths_integer_text(*value) : "invalid"; }

TEST(DecimalInput, AcceptsTheGrammarAndRefusesEverythingElse) {
  // The 18-digit row passes and the 19-digit row fails: the limit is on digits, not on what 128
  // bits can hold. The largest results here have 24 digits and would not fit in 64 bits.
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", "invalid"},
      {"-", "invalid"},
      {"   ", "invalid"},
      {"\u00a042\u2003 \t", "42000000"},
      {" 42 ", "42000000"},
      {"007", "7000000"},
      {"-0", "0"},
      {"2.5", "2500000"},
      {"2.500000", "2500000"},
      {"2.5000000", "invalid"},
      {"-0.000001", "-1"},
      {"5.", "invalid"},
      {".5", "invalid"},
      {"1.2.3", "invalid"},
      {"1,5", "invalid"},
      {"1e3", "invalid"},
      {"+5", "invalid"},
      {"--5", "invalid"},
      {"- 5", "invalid"},
      {"1 000", "invalid"},
      {"123456789012345678", "123456789012345678000000"},
      {"-999999999999999999.999999", "-999999999999999999999999"},
      {"1234567890123456789", "invalid"},
      {"-3.25", "-3250000"},
      {"\u0663", "invalid"},  // a digit, but not an ASCII one
      {"１", "invalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(parse_decimal_input(c.text)), c.expected) << "[" << c.text << "]";
}

// Random texts over an alphabet that reaches every rule, judged by Python:
// the grammar as a regular expression and the value by digit arithmetic.
TEST(DecimalInput, AgreesWithAnIndependentOracleOnRandomTexts) {
  // No entry is a line break, since the texts travel to Python one per line and a break inside a
  // text would shift the answers after it. Entries listed twice, such as "-" and ".", are drawn
  // more often.
  const std::vector<std::string> alphabet = {"0", "1", "5", "9", "0", "7", "-", "-", ".", ".", "+", ",", "e",
                                             " ", "\t", "\u00a0", "\u2003", "\u0663", "x"};
  // The standard fixes the output of mt19937 for a given seed, so each run tests the same texts
  // and a failure can be repeated.
  std::mt19937 random(20261228);
  std::vector<std::string> texts;
  for (int i = 0; i < 4000; ++i) {
    std::string text;
    // Lengths run from 0 to 27, one past the longest valid untrimmed text: a sign, 18 digits, a
    // point and 6 digits make 26.
    const int length = static_cast<int>(random() % 28);
    for (int k = 0; k < length; ++k) {
      // Mostly digits, so long valid numbers come up too.
      text += random() % 3 == 0 ? alphabet[random() % alphabet.size()] : std::string(1, char('0' + random() % 10));
    }
    texts.push_back(std::move(text));
  }
  std::string input;
  // Empty texts get their newline too. The script splits at newlines and drops the piece after the
  // last one, so 4000 texts give 4000 answers.
  for (const std::string& t : texts) input += t + "\n";
  const std::string oracle = wellbeing::testing::run_python(
      "import re,sys\n"
      "pattern = re.compile(r\"-?([0-9]{1,18})(?:\\.([0-9]{1,6}))?\")\n"
      "for line in open(sys.argv[1], encoding=\"utf-8\").read().split(\"\\n\")[:-1]:\n"
      "    m = pattern.fullmatch(line.strip())\n"
      "    if not m:\n"
      "        print(\"invalid\"); continue\n"
      "    v = int(m.group(1)) * 10**6 + int((m.group(2) or \"\").ljust(6, \"0\"))\n"
      "    print(-v if line.strip().startswith(\"-\") else v)\n",
      input);
  ASSERT_NE(oracle, "<no python>");
  std::istringstream lines(oracle);
  std::string expected;
  std::size_t valid = 0;
  for (const std::string& text : texts) {
    ASSERT_TRUE(std::getline(lines, expected)) << "the oracle stopped early";
    const std::string ours = shown(parse_decimal_input(text));
    EXPECT_EQ(ours, expected) << "[" << text << "]";
    valid += ours != "invalid";
  }
  // Without this floor the two sides could agree on refusals alone and the value arithmetic would
  // go untested.
  EXPECT_GT(valid, 200u) << "the fuzz should reach valid numbers often";
}

TEST(DecimalInput, DurationTextsBothWays) {
  // Zeros inside the fraction stay ("1005" is 1.005) while those at its end go ("1500" is 1.5).
  const std::pair<std::string, std::string> to_seconds[] = {
      {"90000", "90"}, {"1500", "1.5"}, {"1250", "1.25"}, {"1005", "1.005"}, {"0", "0"},
      {"999", "0.999"}, {"1500.5", "none"}, {"-1000", "none"}, {"abc", "none"}, {"", "none"}};
  for (const auto& [ms, seconds] : to_seconds) EXPECT_EQ(duration_ms_to_seconds_text(ms).value_or("none"), seconds) << ms;
  // "-0" passes although negative numbers are refused, because it parses to 0. The last row gives
  // 21 digits, more than a 64-bit integer can hold.
  const std::pair<std::string, std::string> to_ms[] = {
      {"90", "90000"}, {"1.5", "1500"}, {" 0.001 ", "1"}, {"0.0015", "none"}, {"1.2345", "none"},
      {"-5", "none"},  {"-0", "0"},     {"5.", "none"},   {"999999999999999999.999", "999999999999999999999"}};
  for (const auto& [seconds, ms] : to_ms) EXPECT_EQ(duration_seconds_to_ms_text(seconds).value_or("none"), ms) << seconds;
}

}  // namespace
}  // namespace daxo_app_shared::habit_dialogs
