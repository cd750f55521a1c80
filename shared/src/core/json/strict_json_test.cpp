#include "core/json/strict_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace daxo_app_shared::json {
namespace {

std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::string parse_error(std::string_view text) {
  auto value = parse_json_value(text);
  return value ? std::string("<ok>") : value.error().to_string();
}

TEST(StrictJsonWriter, EscapesExactlyTheFixedSet) {
  std::string out;
  write_json_string(out, std::string("a\"b\\c\b\t\n\f\r\x01\x1f/\x7f\xc3\xa9", 16));
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001f/\x7f\xc3\xa9\"");
  out.clear();
  write_json_string(out, std::string("\0x", 2));
  EXPECT_EQ(out, "\"\\u0000x\"");
}

TEST(StrictJsonReader, StringEscapesAndUtf8) {
  struct Case {
    std::string_view text;
    std::string want;  // empty means "fails"
    bool ok;
  } cases[] = {
      {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t", true},
      {R"("\u00e9\uD83D\uDE00")", "\xc3\xa9\xf0\x9f\x98\x80", true},
      {"\"\xc3\xa9\"", "\xc3\xa9", true},
      {R"("\uDE00")", "", false},           // lone trailing surrogate
      {R"("\uD83Dx")", "", false},          // lone leading surrogate
      {R"("\uD83D\u0041")", "", false},     // leading surrogate, no trailing one
      {R"("\x")", "", false},               // unknown escape
      {R"("\u12")", "", false},             // short hex escape
      {"\"a\nb\"", "", false},              // raw control character
      {"\"\xff\"", "", false},              // invalid UTF-8 byte
      {"\"\xc0\xaf\"", "", false},          // overlong encoding
      {"\"\xed\xa0\x80\"", "", false},      // encoded surrogate
      {"\"\xf4\x90\x80\x80\"", "", false},  // beyond U+10FFFF
      {"\"\xe2\x82\"", "", false},          // truncated sequence
      {"\"abc", "", false},                 // unterminated
  };
  for (const auto& c : cases) {
    JsonReader reader(c.text);
    std::string out;
    auto st = reader.read_string(out);
    EXPECT_EQ(st.ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.want) << c.text;
    }
  }
}

TEST(StrictJsonReader, DepthLimitAcceptsLevel127AndRejects128) {
  EXPECT_EQ(parse_error(nested_arrays(127)), "<ok>");
  EXPECT_EQ(parse_error(nested_arrays(128)), "recursion limit exceeded at line 1 column 128");
  // Skipping an unknown value obeys the same limit.
  const std::string level127 = nested_arrays(127);
  const std::string level128 = nested_arrays(128);
  JsonReader ok_reader(level127);
  EXPECT_TRUE(ok_reader.skip_value().ok());
  JsonReader deep_reader(level128);
  EXPECT_FALSE(deep_reader.skip_value().ok());
  // Hostile depth far beyond the limit fails cleanly instead of exhausting the stack.
  EXPECT_FALSE(parse_json_value(std::string(1'000'000, '[')).ok());
}

TEST(StrictJsonReader, SyntaxErrorsCarryLineAndColumn) {
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"{\"a\":1,\n \"a\":2}", "duplicate field `a` at line 2 column 6"},
      {"[1,2,]", "trailing comma at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[01]", "invalid number: leading zero at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[-]", "invalid number at line 1 column 3"},
      {"true x", "trailing characters at line 1 column 6"},
      {"tru", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {"  \n\n  ", "EOF while parsing a value at line 3 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 3"},
      {"// comment\n1", "expected value at line 1 column 1"},
      {"1e999", "number out of range at line 1 column 1"},
      {"18446744073709551616", "integer out of range at line 1 column 1"},
      {"-9223372036854775809", "integer out of range at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(StrictJsonReader, ExactIntegers) {
  JsonReader big("18446744073709551615");
  auto u = big.read_u64();
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(*u, 18446744073709551615ull);
  JsonReader neg("-9223372036854775808");
  auto i = neg.read_i64();
  ASSERT_TRUE(i.ok());
  EXPECT_EQ(*i, INT64_MIN);
  JsonReader frac("1.0");
  EXPECT_EQ(frac.read_i64().error().to_string(),
            "invalid type: floating point number, expected an integer at line 1 column 1");
  JsonReader exp("1e3");
  EXPECT_FALSE(exp.read_u64().ok());
  JsonReader negative("-1");
  EXPECT_FALSE(negative.read_u64().ok());
  JsonReader text("\"1\"");
  EXPECT_EQ(text.read_i64().error().to_string(),
            "invalid type: string, expected a number at line 1 column 1");
}

TEST(StrictJsonTree, ReadsTreesExactlyAndWritesThemBack) {
  auto value = parse_json_value(R"( {"b":[1,-2,2.5,true,null,"x\u0001"],"a":{"n":18446744073709551615}} )");
  ASSERT_TRUE(value.ok()) << value.error().to_string();
  EXPECT_EQ((*value)["a"]["n"].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_TRUE((*value)["b"][1].is_number_integer());
  EXPECT_EQ((*value)["b"][1].get<std::int64_t>(), -2);
  EXPECT_TRUE((*value)["b"][2].is_number_float());
  std::string out;
  write_json_value(out, *value);
  EXPECT_EQ(out, R"({"a":{"n":18446744073709551615},"b":[1,-2,2.5,true,null,"x\u0001"]})");
}

// Floating numbers keep their form with the shortest text that reads back as
// the same double; a non-finite one is null, so a digest over the text is
// stable and the text always parses.
TEST(StrictJsonTree, FloatsRoundTripShortestAndNonFiniteIsNull) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {{0.1, "0.1"},
                        {1.0, "1.0"},
                        {-0.0, "-0.0"},
                        {1e300, "1e+300"},
                        {5e-324, "5e-324"},
                        {0.30000000000000004, "0.30000000000000004"},
                        {std::numeric_limits<double>::quiet_NaN(), "null"},
                        {std::numeric_limits<double>::infinity(), "null"},
                        {-std::numeric_limits<double>::infinity(), "null"}};
  for (const Case& c : cases) {
    std::string out;
    write_json_value(out, JsonValue(c.value));
    EXPECT_EQ(out, c.text);
    auto back = parse_json_value(out);
    ASSERT_TRUE(back.ok()) << out;
    if (std::isfinite(c.value)) EXPECT_EQ(back->get<double>(), c.value) << out;
  }
  std::string out;
  write_json_value(out, JsonValue::object({{"z", std::numeric_limits<double>::quiet_NaN()}, {"a", 2.5}}));
  EXPECT_EQ(out, R"({"a":2.5,"z":null})");
}

TEST(StrictJsonFields, RequiredDefaultedUnknownAndDuplicate) {
  const FieldSpec fields[] = {{"id", true}, {"name", false}};
  auto run = [&](std::string_view text, std::string& id, std::string& name) -> std::string {
    JsonReader reader(text);
    auto st = read_object_fields(
        reader, fields, [&](std::size_t index) { return reader.read_string(index == 0 ? id : name); });
    if (st) st = reader.expect_end();
    return st ? "<ok>" : st.error().to_string();
  };
  std::string id, name;
  EXPECT_EQ(run(R"({"x":{"y":[[{}]]},"id":"7"})", id, name), "<ok>");
  EXPECT_EQ(id, "7");
  EXPECT_EQ(name, "");
  EXPECT_EQ(run(R"({"name":"n"})", id, name), "missing field `id` at line 1 column 13");
  EXPECT_EQ(run(R"({"id":"1","id":"2"})", id, name), "duplicate field `id` at line 1 column 16");
  EXPECT_EQ(run(R"({"ID":"1"})", id, name), "missing field `id` at line 1 column 11");
  EXPECT_EQ(run(R"(["1"])", id, name), "invalid type: array, expected object at line 1 column 1");
}

TEST(StrictJsonFields, ArrayFormByPosition) {
  const FieldSpec fields[] = {{"a", true}, {"b", true}, {"c", false}};
  auto run = [&](std::string_view text) -> std::string {
    JsonReader reader(text);
    std::string seen;
    auto st = read_object_or_array_fields(reader, fields, [&](std::size_t index) {
      seen += std::to_string(index);
      return reader.skip_value();
    });
    return st ? seen : st.error().to_string();
  };
  EXPECT_EQ(run(R"([1,2])"), "01");
  EXPECT_EQ(run(R"([1,2,3])"), "012");
  EXPECT_EQ(run(R"({"c":3,"b":2,"a":1})"), "210");
  EXPECT_EQ(run(R"([1])"), "missing field `b` at line 1 column 4");
  EXPECT_EQ(run(R"([1,2,3,4])"), "invalid length, expected at most 3 elements at line 1 column 8");
  EXPECT_EQ(run(R"("x")"), "invalid type: string, expected object or array at line 1 column 1");
}

TEST(StrictJsonFields, TypesAndNullRulesOfTheFieldTable) {
  const FieldSpec fields[] = {{"s", true, FieldType::String},
                              {"list", false, FieldType::Array, NullRule::AsDefault},
                              {"n", false, FieldType::Integer}};
  auto run = [&](std::string_view text) -> std::string {
    JsonReader reader(text);
    std::string seen;
    auto st = read_object_or_array_fields(reader, fields, [&](std::size_t index) {
      seen += std::to_string(index);
      return reader.skip_value();
    });
    if (st) st = reader.expect_end();
    return st ? seen : st.error().to_string();
  };
  EXPECT_EQ(run(R"({"s":"x","list":[1],"n":2})"), "012");
  // A null list keeps its default and counts as given; the reader never sees it.
  EXPECT_EQ(run(R"({"s":"x","list":null})"), "0");
  EXPECT_EQ(run(R"(["x",null,3])"), "02");
  EXPECT_EQ(run(R"({"s":null})"), "invalid type: null, expected string at line 1 column 6");
  EXPECT_EQ(run(R"({"s":"x","n":"2"})"), "invalid type: string, expected integer at line 1 column 14");
  EXPECT_EQ(run(R"({"s":"x","list":{}})"), "invalid type: object, expected array at line 1 column 17");
  EXPECT_EQ(run(R"({"s":"x","list":null,"list":[]})"), "duplicate field `list` at line 1 column 29");
}

}  // namespace
}  // namespace daxo_app_shared::json
