/*
 * Pins down the strict JSON layer by its exact bytes and messages. Writer tests compare what is
 * written with nlohmann's own dump, while reader tests compare whole error texts, place included,
 * so a reworded message or a moved column fails here. Skipping is checked against the tree reader,
 * since both must accept the same texts and stop at the same place. The record tests feed small
 * field tables to the object and array readers and watch which fields reach the callback. Small
 * helpers and lambdas turn an outcome into one string, which lets success and failure share one
 * comparison.
 */
#include "core/json/strict_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace daxo_app_shared::json {
namespace {

// Three levels give "[[[]]]", so the innermost array is empty and the deepest opening bracket
// stands at the column equal to `levels`.
std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Goes through parse_json_value, so the default depth limit, the refusal of duplicate keys and the
// check for trailing text all apply.
std::string parse_error(std::string_view text) {
  auto value = parse_json_value(text);
  return value ? std::string("<ok>") : value.error().to_string();
}

TEST(StrictJsonWriter, EscapesExactlyTheFixedSet) {
  std::string out;
  // The explicit length of 16 counts bytes, not characters: é takes two. U+007F, the solidus and é
  // must come out unescaped.
  write_json_string(out, std::string("a\"b\\c\b\t\n\f\r\x01\x1f/\x7f\xc3\xa9", 16));
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001f/\x7f\xc3\xa9\"");
  out.clear();
  // The length keeps the leading NUL; built from the bare literal, the string would end there and
  // be empty.
  write_json_string(out, std::string("\0x", 2));
  EXPECT_EQ(out, "\"\\u0000x\"");
}

// Every way the writer can be called gives the bytes of nlohmann's own
// compact dump (same escapes, members in key order, the same float text) for
// valid UTF-8; texts around 8 and 16 bytes long with an escaped or non-ASCII
// byte at each place cover the writer's word-sized steps.
TEST(StrictJsonWriter, StringAndBufferGiveTheDumpsBytes) {
  // Holds the ends of both 64-bit integer ranges, negative zero and empty containers. The last
  // tree has keys that need escapes themselves, so member names are checked as well as values.
  std::vector<JsonValue> values = {
      JsonValue(nullptr), JsonValue(true), JsonValue(false), JsonValue(std::int64_t{INT64_MIN}),
      JsonValue(std::uint64_t{UINT64_MAX}), JsonValue(-0.0), JsonValue(2.5e-300), JsonValue(""),
      JsonValue::array(), JsonValue::object(),
      JsonValue::parse(R"({"z":[1,{"b":null,"a":[[]]}],"A":"x","":{"k":-3},"\u00e9":"\u0000\u007f"})"),
      JsonValue::parse(R"({"\"":1,"a\\b":{"\n":2,"\u0001x":[{"\"first":3}]},"plain":4})"),
  };
  // The first nine need an escape; the last four, from U+007F on, must pass through unchanged.
  const std::vector<std::string> specials = {
      "\"", "\\", "\x01", "\x1f", "\b", "\t", "\n", "\f", "\r", "\x7f", "\xc3\xa9", "\xf0\x9f\x98\x80", "/"};
  for (std::size_t length : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 11u, 12u, 15u, 16u, 17u, 23u, 24u, 31u, 40u}) {
    for (const std::string& special : specials) {
      // `at` may equal `length`, which puts the special after the last plain byte. Length 8 thus
      // gives nine places, 0 to 8.
      for (std::size_t at = 0; at <= length; at += 1) {
        std::string text(length, 'a');
        text.insert(at, special);
        values.emplace_back(text);
      }
    }
  }
  JsonValue many = JsonValue::object();
  // Keys sort as text, so "k10" comes before "k2" and insertion order differs from the order
  // written. The strings grow from 0 to 299 bytes.
  for (int i = 0; i < 300; ++i) many["k" + std::to_string(i)] = {{"n", i}, {"s", std::string(static_cast<std::size_t>(i), 'q')}};
  values.push_back(many);
  // One buffer serves all the values, so most texts are written over the remains of earlier ones;
  // clear() resets the size but keeps the memory.
  JsonTextBuffer buffer;
  for (const JsonValue& value : values) {
    const std::string want = value.dump();
    // Text already in the output must survive, as the writers append and do not replace. The "["
    // put into the buffer below serves the same purpose.
    std::string out = "prefix";
    write_json_value(out, value);
    EXPECT_EQ(out, "prefix" + want);
    buffer.clear();
    buffer.append("[", 1);
    write_json_value(buffer, value);
    EXPECT_EQ(buffer.text(), "[" + want) << want;
    const StoredJsonValue stored(value);
    EXPECT_EQ(stored.text(), want);
    buffer.clear();
    // Picks the overload for stored values, which copies the kept text instead of walking the tree
    // again.
    write_json_value(buffer, stored);
    EXPECT_EQ(buffer.text(), want);
    if (value.is_string()) {
      std::string plain;
      write_json_string(plain, value.get_ref<const std::string&>());
      EXPECT_EQ(plain, want);
    }
  }
  // Bytes that are not UTF-8 are written as they are.
  buffer.clear();
  // Kept apart from the comparisons above because nlohmann's dump throws on invalid UTF-8 by
  // default. The five bytes become eight: two enclosing quotes and one backslash are added.
  write_json_string(buffer, std::string("ab\xff\xc3\"", 5));
  EXPECT_EQ(buffer.text(), std::string("\"ab\xff\xc3\\\"\"", 8));
  buffer.release();
  // With the memory gone, the writes that follow must grow the buffer again from nothing, and no
  // earlier text may show up in front of them.
  EXPECT_EQ(buffer.capacity(), 0u);
  write_json_u64(buffer, 18446744073709551615ull);
  write_json_i64(buffer, -7);
  write_json_bool(buffer, false);
  EXPECT_EQ(buffer.text(), "18446744073709551615-7false");
}

TEST(StrictJsonTree, AStoredValueKeepsTheTextOfItsTreeAndANewTreeGetsItsOwn) {
  // A default nlohmann value is null, so even a stored value that was never given a tree has a
  // text.
  StoredJsonValue stored;
  EXPECT_EQ(stored.text(), "null");
  EXPECT_TRUE(stored->is_null());
  const std::string first = R"({"a":{},"b":[1,"\u0001"]})";
  // The members are given in the opposite order to `first`; the tree sorts them by key, so the
  // text still equals `first`.
  stored = JsonValue::parse(R"({"b":[1,"\u0001"],"a":{}})");
  // Taken before `stored` has been asked for its text, while `copied_after` is taken once the text
  // is kept. Both copies must go on giving the old text after `stored` gets a new tree.
  const StoredJsonValue copied_before = stored;
  EXPECT_EQ(stored.text(), first);
  const StoredJsonValue copied_after = stored;
  // A new tree must drop the kept text; otherwise text() would go on returning `first`.
  stored = JsonValue("x");
  EXPECT_EQ(stored.text(), "\"x\"");
  EXPECT_EQ(copied_before.text(), first);
  EXPECT_EQ(copied_after.text(), first);
  StoredJsonValue moved = std::move(stored);
  EXPECT_EQ(moved.text(), "\"x\"");
  // `moved` has already given out the text of "x", so copy assignment has to replace the text
  // along with the tree.
  moved = copied_after;
  EXPECT_EQ(moved.text(), first);
  EXPECT_EQ(copied_before.value()["b"][0], 1);
  // Equal as trees: a tree and the stored value of an equal tree.
  EXPECT_TRUE(copied_before == JsonValue::parse(first));
  EXPECT_FALSE(copied_before == StoredJsonValue(JsonValue("x")));
  // One number is held as signed and the other as unsigned. nlohmann compares numbers by value, so
  // the trees are equal.
  EXPECT_TRUE(StoredJsonValue(JsonValue(1)) == StoredJsonValue(JsonValue(std::uint64_t{1})));

  // Threads asking for the text of one value at once all get the same text.
  JsonValue many = JsonValue::array();
  for (int i = 0; i < 2000; ++i) many.push_back({{"n", i}, {"s", "text " + std::to_string(i)}});
  // text() is not called before the threads start, so the first call, which writes and keeps the
  // text, can happen in several threads at once.
  const StoredJsonValue shared(many);
  std::vector<std::string> seen(4);
  std::vector<std::thread> threads;
  // Each thread writes only its own element, and `seen` is not resized while they run, so the
  // captured references stay valid.
  for (std::string& text : seen) threads.emplace_back([&] { text = std::string(shared.text()); });
  for (std::thread& thread : threads) thread.join();
  for (const std::string& text : seen) EXPECT_EQ(text, many.dump());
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
    // What `out` holds after a failure is deliberately not compared, so callers cannot take a rule
    // about it from this test.
    if (c.ok) {
      EXPECT_EQ(out, c.want) << c.text;
    }
  }
}

TEST(StrictJsonReader, DepthLimitAcceptsLevel127AndRejects128) {
  EXPECT_EQ(parse_error(nested_arrays(127)), "<ok>");
  // Column 128 is the bracket that would open level 128: the failure is reported at that bracket,
  // not after it.
  EXPECT_EQ(parse_error(nested_arrays(128)), "recursion limit exceeded at line 1 column 128");
  // Skipping an unknown value obeys the same limit.
  const std::string level127 = nested_arrays(127);
  const std::string level128 = nested_arrays(128);
  // A reader keeps only a view of its text, so both texts are named strings that outlive their
  // readers.
  JsonReader ok_reader(level127);
  EXPECT_TRUE(ok_reader.skip_value().ok());
  JsonReader deep_reader(level128);
  EXPECT_FALSE(deep_reader.skip_value().ok());
  // Hostile depth far beyond the limit fails cleanly instead of exhausting the stack.
  EXPECT_FALSE(parse_json_value(std::string(1'000'000, '[')).ok());
}

// Skipping a value accepts exactly the texts the tree reader accepts and
// leaves the reader at the same place, or fails with the same message at the
// same line and column. Only the tree's number ranges are its own: a skip
// checks a number's syntax, not whether it fits.
std::string skip_outcome(std::string_view text, std::size_t max_depth = kDefaultMaxDepth) {
  JsonReader reader(text, max_depth);
  auto st = reader.skip_value();
  if (!st) return st.error().to_string();
  const std::string place = " then line " + std::to_string(reader.line()) + " column " + std::to_string(reader.column());
  if (auto end = reader.expect_end(); !end) return end.error().to_string() + place;
  return "<ok>" + place;
}
std::string tree_outcome(std::string_view text, std::size_t max_depth = kDefaultMaxDepth) {
  JsonReader reader(text, max_depth);
  // A skip does not compare keys, so the tree reader must let duplicates pass too; with Fail, a
  // text such as {"a":1,"a":2} would give two different outcomes.
  auto value = read_json_value(reader, DuplicateKeys::KeepLast);
  if (!value) return value.error().to_string();
  const std::string place = " then line " + std::to_string(reader.line()) + " column " + std::to_string(reader.column());
  if (auto end = reader.expect_end(); !end) return end.error().to_string() + place;
  return "<ok>" + place;
}
bool out_of_range(const std::string& outcome) {
  // Only the start is matched, because the line and column that follow differ from text to text.
  return outcome.starts_with("integer out of range") || outcome.starts_with("number out of range");
}

TEST(StrictJsonReader, SkipAcceptsExactlyWhatTheTreeReaderAccepts) {
  // In the last entry the first inner array reaches level 127 and the second level 128, which
  // shows that closing brackets give their levels back. The literal holding é is split before
  // "cdef" because those letters are hex digits and would be taken into the \xa9 escape.
  const std::vector<std::string> texts = {
      "", " ", "{}", "[]", "[ ]", "{ }", "{\"a\":1}", " {\n\"a\" :\r\n[1 , 2.5e-3,-0,true,false,null] }\n ",
      "[1,2,]", "{\"a\":1,}", "[1 2]", "{\"a\" 1}", "{1:2}", "{\"a\":}", "{\"a\"}", "[01]", "[1.]", "[-]", "[1e]",
      "[1e+]", "[.5]", "[+1]", "-", "1.5E+07", "true x", "tru", "nul", "falsey", "[true,fals]", "[1}", "{\"a\":1]",
      "[[1]", "[1]]", "{\"a\":{\"b\":[]}}}", "\"abc", "\"a\nb\"", "\"\\x\"", "\"\\u12\"", "\"\\u12G4\"",
      "\"\\uDE00\"", "\"\\uD83D\"", "\"\\uD83Dx\"", "\"\\uD83D\\u0041\"", "\"\\uD83D\\uDE00\"", "\"\\\"\\/\\b\\f\\n\\r\\t\"",
      "\"\xff\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xe2\x82\"", "\"\xc3\xa9\x7f\"",
      "{\"\xff\":1}", "// comment\n1", "[1]\n\n  x", "\"a\" \"b\"", "{\"a\":1 \"b\":2}", "18446744073709551615",
      "\"0123456789abcdef0123456789abcdef\\q\"", "\"0123456789abcdef\x1f\"", "\"0123456789ab\xc3\xa9" "cdef\"",
      "\"0123456789abcdef0123456789abcdef", nested_arrays(127), nested_arrays(128), "[" + nested_arrays(126) + "," + nested_arrays(127) + "]",
  };
  for (const std::string& text : texts) EXPECT_EQ(skip_outcome(text), tree_outcome(text)) << text;
  // The requested 2000 is clamped to kMaxSupportedDepth, so 1024 levels sit exactly at the largest
  // limit a reader can have.
  EXPECT_EQ(skip_outcome(nested_arrays(1024), 2000), tree_outcome(nested_arrays(1024), 2000));

  // Every one-byte change and every cut of a varied document.
  const std::string document =
      "{\"list\":[1,-2,3.25e+2,true,false,null,\"t\\u00e9\\n\\ud83d\\ude00\"],\n \"nested\":{\"a\":[{},[]],"
      "\"long\":\"0123456789abcdefghij\xc3\xa9klmnopqrstuvwxyz\"},\r\n\t\"z\":\"\"}";
  ASSERT_EQ(skip_outcome(document), tree_outcome(document));
  // Starts from a std::string because adding a char to a bare literal would move a pointer. The
  // added bytes are a control character, an allowed U+007F, a UTF-8 lead byte, a continuation byte
  // and one that is never valid.
  const std::string replacements = std::string("{}[],:\"\\ \n0-.eEtfnu/x") + '\x01' + '\x7f' + '\xc3' + '\xa9' + '\xff';
  std::size_t compared = 0;
  for (std::size_t at = 0; at < document.size(); ++at) {
    for (char c : replacements) {
      std::string changed = document;
      changed[at] = c;
      const std::string tree = tree_outcome(changed);
      if (out_of_range(tree)) continue;
      EXPECT_EQ(skip_outcome(changed), tree) << changed;
      compared += 1;
    }
    // Keeps the first `at` bytes, from none to all but the last. No range check is needed, as the
    // document's numbers are small and stay so when cut.
    const std::string cut = document.substr(0, at);
    EXPECT_EQ(skip_outcome(cut), tree_outcome(cut)) << cut;
    std::string removed = document;
    removed.erase(at, 1);
    if (!out_of_range(tree_outcome(removed))) {
      EXPECT_EQ(skip_outcome(removed), tree_outcome(removed)) << removed;
    }
  }
  // Guards against a loop that passes because nearly everything was left out as out of range: more
  // than half of the changed texts must really have been compared.
  EXPECT_GT(compared, document.size() * replacements.size() / 2);

  // A byte that ends a plain run at every place before, at and after the
  // 64-byte steps of the scan, and a text that ends there.
  const std::vector<std::string> run_ends = {"\\n", "\\q", "\x01", "\xc3\xa9", "\xc3", "\xff", "\"", ""};
  // The string's content starts at byte `pad` + 2, so the pads shift it against any fixed step,
  // and lengths up to 140 cross more than two steps of 64.
  for (std::size_t pad : {0u, 1u, 15u, 63u}) {
    for (std::size_t length = 0; length <= 140; ++length) {
      for (const std::string& run_end : run_ends) {
        const std::string text = std::string(pad, ' ') + "[\"" + std::string(length, 'a') + run_end + "b\"]";
        EXPECT_EQ(skip_outcome(text), tree_outcome(text)) << text;
        // The 2 stands for the bracket and the opening quote, so the text ends right after the
        // run's end. With pad 1, length 3 and a two-byte escape, 8 bytes are left.
        const std::string cut = text.substr(0, pad + 2 + length + run_end.size());
        EXPECT_EQ(skip_outcome(cut), tree_outcome(cut)) << cut;
      }
    }
  }

  // Random texts over the bytes that matter, from a fixed seed.
  std::mt19937 random(66);
  // Has the letters of true, false and null. Plain remainders are used instead of a standard
  // distribution, whose results may differ between libraries, so a failing text can be had again
  // anywhere.
  const std::string alphabet = "{}[],:\"\\ 01-.etrufalsn";
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const std::size_t length = random() % 24;
    for (std::size_t i = 0; i < length; ++i) text.push_back(alphabet[random() % alphabet.size()]);
    // With at most 23 bytes per text, a limit of 8 lets depth faults turn up, which the default
    // limit never could.
    const std::string tree = tree_outcome(text, 8);
    if (!out_of_range(tree)) {
      EXPECT_EQ(skip_outcome(text, 8), tree) << text;
    }
  }
}

// A skipped member leaves the reader where the next member starts: a fault
// after it is reported at its own line and column.
TEST(StrictJsonReader, SkippedMembersKeepLinesAndColumns) {
  const FieldSpec fields[] = {{"id", true, FieldType::String}};
  auto run = [&](std::string_view text) -> std::string {
    JsonReader reader(text);
    std::string id;
    auto st = read_object_fields(reader, fields, [&](std::size_t) { return reader.read_string(id); });
    // Runs only after success, so the first error is the one returned.
    if (st) st = reader.expect_end();
    return st ? id : st.error().to_string();
  };
  EXPECT_EQ(run("{\"x\":[1,\n  {\"y\":\"\xc3\xa9\"}\n ],\n \"id\":\"7\"}"), "7");
  EXPECT_EQ(run("{\"x\":[1,\n  {\"y\":2}\n ],\n \"id\":7}"), "invalid type: number, expected string at line 4 column 7");
  EXPECT_EQ(run("{\"x\":[1,\n  {\"y\":2}\n ] ,\n \"id\":\"7\"} x"), "trailing characters at line 4 column 12");
  // The fault lies inside the skipped member and is placed at the closing brace, not at the comma
  // before it.
  EXPECT_EQ(run("{\"x\":[1,\n  {\"y\":2,}\n ],\"id\":\"7\"}"), "trailing comma at line 2 column 10");
}

TEST(StrictJsonReader, SyntaxErrorsCarryLineAndColumn) {
  // The column depends on the fault. A duplicate key is reported once its colon is consumed, a bad
  // literal or an out-of-range number at its first byte, a missing digit at the byte found
  // instead, and an early end one past the last byte.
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
  // ASSERT ends the test here on failure, so the value is never taken from a failed result.
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(*u, 18446744073709551615ull);
  JsonReader neg("-9223372036854775808");
  auto i = neg.read_i64();
  ASSERT_TRUE(i.ok());
  EXPECT_EQ(*i, INT64_MIN);
  // The form of the number decides, not its value: 1.0 and 1e3 are whole, yet both are refused as
  // integers.
  JsonReader frac("1.0");
  EXPECT_EQ(frac.read_i64().error().to_string(),
            "invalid type: floating point number, expected an integer at line 1 column 1");
  JsonReader exp("1e3");
  EXPECT_FALSE(exp.read_u64().ok());
  JsonReader negative("-1");
  EXPECT_FALSE(negative.read_u64().ok());
  JsonReader text("\"1\"");
  // This wording is read_i64's own. An Integer field in a table is refused earlier, with "expected
  // integer".
  EXPECT_EQ(text.read_i64().error().to_string(),
            "invalid type: string, expected a number at line 1 column 1");
}

TEST(StrictJsonTree, ReadsTreesExactlyAndWritesThemBack) {
  auto value = parse_json_value(R"( {"b":[1,-2,2.5,true,null,"x\u0001"],"a":{"n":18446744073709551615}} )");
  ASSERT_TRUE(value.ok()) << value.error().to_string();
  EXPECT_EQ((*value)["a"]["n"].get<std::uint64_t>(), 18446744073709551615ull);
  // nlohmann answers true here for signed and unsigned integers alike, so the value itself is
  // checked next.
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
  // "1.0" keeps its fraction so that it reads back as a floating number and not as an integer.
  // 5e-324 is the smallest positive double, and 0.30000000000000004 needs all 17 digits to stay
  // distinct from 0.3.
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
    // A non-finite value comes back as null, and asking nlohmann for a double from null throws.
    if (std::isfinite(c.value)) {
      // Equality of doubles cannot tell -0.0 from 0.0; the sign is held by the text comparison
      // above.
      EXPECT_EQ(back->get<double>(), c.value) << out;
    }
  }
  std::string out;
  write_json_value(out, JsonValue::object({{"z", std::numeric_limits<double>::quiet_NaN()}, {"a", 2.5}}));
  EXPECT_EQ(out, R"({"a":2.5,"z":null})");
}

TEST(StrictJsonFields, RequiredDefaultedUnknownAndDuplicate) {
  // Without a type the fields are Any, so the table checks nothing and read_string itself refuses
  // other types.
  const FieldSpec fields[] = {{"id", true}, {"name", false}};
  auto run = [&](std::string_view text, std::string& id, std::string& name) -> std::string {
    JsonReader reader(text);
    auto st = read_object_fields(
        reader, fields, [&](std::size_t index) { return reader.read_string(index == 0 ? id : name); });
    if (st) st = reader.expect_end();
    return st ? "<ok>" : st.error().to_string();
  };
  // Shared by the runs below and not reset between them, so their contents are only checked after
  // the first run.
  std::string id, name;
  EXPECT_EQ(run(R"({"x":{"y":[[{}]]},"id":"7"})", id, name), "<ok>");
  EXPECT_EQ(id, "7");
  EXPECT_EQ(name, "");
  // A missing field is known only when the object closes, so the column is one past the 12-byte
  // text.
  EXPECT_EQ(run(R"({"name":"n"})", id, name), "missing field `id` at line 1 column 13");
  EXPECT_EQ(run(R"({"id":"1","id":"2"})", id, name), "duplicate field `id` at line 1 column 16");
  // Keys are compared with case, so "ID" is skipped as unknown and the required "id" is still
  // missing.
  EXPECT_EQ(run(R"({"ID":"1"})", id, name), "missing field `id` at line 1 column 11");
  EXPECT_EQ(run(R"(["1"])", id, name), "invalid type: array, expected object at line 1 column 1");
}

TEST(StrictJsonFields, ArrayFormByPosition) {
  const FieldSpec fields[] = {{"a", true}, {"b", true}, {"c", false}};
  auto run = [&](std::string_view text) -> std::string {
    JsonReader reader(text);
    std::string seen;
    auto st = read_object_or_array_fields(reader, fields, [&](std::size_t index) {
      // Records the order of the callbacks; an index that is absent from the result means the
      // callback never ran for that field.
      seen += std::to_string(index);
      return reader.skip_value();
    });
    return st ? seen : st.error().to_string();
  };
  EXPECT_EQ(run(R"([1,2])"), "01");
  EXPECT_EQ(run(R"([1,2,3])"), "012");
  // Fields are read in the order of the text, not of the table, so a callback must not rely on an
  // earlier field being set.
  EXPECT_EQ(run(R"({"c":3,"b":2,"a":1})"), "210");
  EXPECT_EQ(run(R"([1])"), "missing field `b` at line 1 column 4");
  // Column 8 is the start of the fourth value: the array is refused before that value is read.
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
      // Skipping is enough to consume the value, since its type was already checked against the
      // table.
      return reader.skip_value();
    });
    if (st) st = reader.expect_end();
    return st ? seen : st.error().to_string();
  };
  EXPECT_EQ(run(R"({"s":"x","list":[1],"n":2})"), "012");
  // A null list keeps its default and counts as given; the reader never sees it.
  EXPECT_EQ(run(R"({"s":"x","list":null})"), "0");
  // The null rule holds by position too: the null takes up the second place without a callback,
  // and 3 still goes to `n`.
  EXPECT_EQ(run(R"(["x",null,3])"), "02");
  EXPECT_EQ(run(R"({"s":null})"), "invalid type: null, expected string at line 1 column 6");
  EXPECT_EQ(run(R"({"s":"x","n":"2"})"), "invalid type: string, expected integer at line 1 column 14");
  EXPECT_EQ(run(R"({"s":"x","list":{}})"), "invalid type: object, expected array at line 1 column 17");
  // The null counted as giving the field, so the second "list" is a duplicate even though the
  // callback never ran for the first.
  EXPECT_EQ(run(R"({"s":"x","list":null,"list":[]})"), "duplicate field `list` at line 1 column 29");
}

}  // namespace
}  // namespace daxo_app_shared::json
