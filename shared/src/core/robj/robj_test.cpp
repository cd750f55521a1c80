/*
 * Pins down the JSON form of RObj through its public functions: exact output text, round trips,
 * accepted and rejected input, the nesting limit and the optional wrapper. Most tests go through
 * two helpers, encode and decode_error, which turn results into plain strings that can be compared
 * directly. Expected error texts include line and column, so a change in where the reader stops
 * shows up here as well as a change in wording.
 */
#include "core/robj/robj.hpp"

#include <gtest/gtest.h>

#include <string>

namespace daxo_app_shared {
namespace {

std::string encode(const RObj& envelope) {
  auto text = robj_encode_to_string(envelope);
  // EXPECT_TRUE does not leave the function, so the next line must avoid dereferencing a failed
  // result; the caller then compares against an empty string.
  EXPECT_TRUE(text.ok());
  return text.ok() ? *text : std::string();
}

RObj texts_of(std::string req, std::string p1 = "", std::string p2 = "") {
  RObj envelope;
  envelope.req = std::move(req);
  envelope.p1 = std::move(p1);
  envelope.p2 = std::move(p2);
  return envelope;
}

// Folds both outcomes into one string: "<ok>" for success, otherwise the whole message with its
// context prefix.
std::string decode_error(std::string_view body) {
  auto decoded = robj_decode(body);
  return decoded ? std::string("<ok>") : decoded.error().to_string();
}

TEST(RObjEncode, ByteExactForms) {
  RObj minimal;
  minimal.req = "VAPI_ListCalendars";
  minimal.p1 = "x";
  EXPECT_EQ(encode(minimal),
            R"({"req":"VAPI_ListCalendars","p1":"x","p2":"","p3":[],"p4":[],"p5":[],"p6":[]})");

  RObj full;
  full.req = "r";
  full.p3 = {"a", ""};
  // The empty row and, below, the empty table must appear as [] rather than vanish, since position
  // in a list carries meaning.
  full.p4 = {{"1", "2"}, {}};
  full.p5 = {{{"t"}}, {}};
  // An empty but present token must be written, while user_id, never set, must leave no key
  // between Token and Email.
  full.token = "";
  full.email = "e@x";
  EXPECT_EQ(encode(full),
            R"({"req":"r","p1":"","p2":"","p3":["a",""],"p4":[["1","2"],[]],"p5":[[["t"]],[]],"p6":[],)"
            R"("Token":"","Email":"e@x"})");

  RObj texts;
  // Fourteen bytes: two control characters, a slash, a two-byte UTF-8 character, a quote, a
  // backslash and a newline, with six bars between them. Only the control characters, quote,
  // backslash and newline may come out escaped.
  texts.p1 = std::string("\x01|\x1f|/|\xc3\xa9|\"|\\|\n", 14);
  std::string encoded = encode(texts);
  // The expected text is split because a raw literal would keep \xc3\xa9 as eight plain characters
  // instead of two bytes.
  EXPECT_NE(encoded.find(R"("p1":"\u0001|\u001f|/|)"
                         "\xc3\xa9"
                         R"(|\"|\\|\n")"),
            std::string::npos)
      << encoded;
}

TEST(RObjRoundTrip, NestedEnvelopesAndAllFields) {
  RObj inner;
  inner.req = "inner";
  // Makes three levels of envelope, outer, inner and deepest, so both the writer and the reader
  // must recurse more than once.
  inner.p6.push_back(texts_of("deepest"));
  inner.p6.back().p3 = {"z"};
  RObj outer;
  outer.req = "VHAPI_UserSettings_ListMySettings";
  outer.p1 = "Success";
  // The explicit length 8 keeps the NUL in the text; without it the string would end after "nul".
  outer.p2 = std::string("nul\0byte", 8);
  outer.p4 = {{"a", "b"}};
  outer.p6 = {inner, texts_of("", "second")};
  outer.user_id = "u-1";
  auto decoded = robj_decode(encode(outer));
  ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
  EXPECT_EQ(*decoded, outer);
}

TEST(RObjDecode, AcceptedShapes) {
  auto reply = robj_decode(R"({"req":"EAAPI_ListDevices","p1":"Success"})");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*reply, texts_of("EAAPI_ListDevices", "Success"));

  // Keys are case-sensitive: "token" is skipped as unknown, so its text must not reach the token
  // field that "Token":null left empty.
  auto nulls = robj_decode(R"({"p1":null,"p3":null,"Token":null,"token":"lower-case key is unknown"})");
  ASSERT_TRUE(nulls.ok());
  EXPECT_EQ(*nulls, RObj{});

  auto unknown = robj_decode(R"({"extra":{"a":[[1,{"b":null}],true]},"p2":"200014"})");
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(unknown->p2, "200014");

  auto array_form = robj_decode(R"(["VAPI_X","Fail","210050"])");
  ASSERT_TRUE(array_form.ok());
  EXPECT_EQ(*array_form, texts_of("VAPI_X", "Fail", "210050"));

  // All ten positions are filled, and the seventh, p6, holds an envelope that is itself in array
  // form with only its req.
  auto full_array = robj_decode(R"(["r","","",[],[],[],[["n"]],"t","u","e"])");
  ASSERT_TRUE(full_array.ok());
  EXPECT_EQ(full_array->p6.size(), 1u);
  EXPECT_EQ(full_array->p6[0].req, "n");
  EXPECT_EQ(full_array->email, "e");

  EXPECT_TRUE(robj_decode("[]").ok());
  EXPECT_TRUE(robj_decode(" \t{\"p1\":\"Success\"}\n\n\r\n").ok());
}

TEST(RObjDecode, RejectedShapesNameTheCause) {
  // Each body breaks one rule. Columns count from 1: in the array case the eleventh element starts
  // at column 38, and in the null-in-list case the null starts at column 12.
  struct Case {
    std::string_view body;
    std::string_view cause;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"\"Success\"", "invalid type: string, expected struct RObj at line 1 column 1"},
      {R"({"p1":"a","p1":"a"})", "duplicate field `p1` at line 1 column 16"},
      {R"({"p2":200014})", "invalid type: number, expected a string at line 1 column 7"},
      {R"({"p3":["a",null]})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"p4":["a"]})", "invalid type: string, expected array at line 1 column 8"},
      {R"({"p6":[1]})", "invalid type: number, expected struct RObj at line 1 column 8"},
      {R"(["","","",[],[],[],[],null,null,null,""])",
       "invalid length, expected struct RObj with 10 elements"
       " at line 1 column 38"},
      {"{\"p1\":\"Success\"}x", "trailing characters at line 1 column 17"},
      {"{\"p1\":\"Success\"} \n{}", "trailing characters at line 2 column 1"},
      {"{\"p1\":\"\xff\"}", "invalid UTF-8 in string at line 1 column 8"},
      {"{\"p1\":\"Success\"", "EOF while parsing an object at line 1 column 16"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_error(c.body), "failed to decode RObj from JSON: " + std::string(c.cause)) << c.body;
  }
}

TEST(RObjDecode, NestingLimitCountsEveryLevel) {
  // The envelope is level 1; an unknown member of 126 nested arrays reaches 127.
  auto unknown_member = [](std::size_t arrays) {
    return "{\"x\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  EXPECT_EQ(decode_error(unknown_member(126)), "<ok>");
  EXPECT_NE(decode_error(unknown_member(127)).find("recursion limit exceeded"), std::string::npos);

  // Each envelope nested in p6 adds two levels: the list and the envelope.
  // 64 envelopes in array form put the innermost one at level 127; a list
  // inside it would open level 128.
  auto chain = [](std::size_t envelopes, std::string_view leaf) {
    std::string text;
    // Starts at 1 because the leaf is the last envelope: 64 envelopes need 63 wrappers. Each
    // wrapper fills the six fields before p6 and leaves two brackets open, which the second loop
    // closes.
    for (std::size_t i = 1; i < envelopes; ++i) text += R"(["","","",[],[],[],[)";
    text += leaf;
    for (std::size_t i = 1; i < envelopes; ++i) text += "]]";
    return text;
  };
  EXPECT_EQ(decode_error(chain(64, R"(["leaf"])")), "<ok>");
  EXPECT_NE(decode_error(chain(64, R"(["leaf","","",[]])")).find("recursion limit exceeded at line 1"),
            std::string::npos);
  // The writer has no limit: a deep chain encodes, but does not read back.
  RObj root;
  RObj* tail = &root;
  for (int i = 1; i < 64; ++i) {
    tail->p6.emplace_back();
    // The pointer stays valid because each p6 receives exactly one element, so no vector grows
    // after `tail` points into it.
    tail = &tail->p6.back();
  }
  // The innermost of the 64 envelopes sits at level 127, and the writer emits its empty p3 as [],
  // which opens level 128.
  EXPECT_NE(decode_error(encode(root)).find("recursion limit exceeded"), std::string::npos);
}

TEST(RObjOptional, NullMeansNoEnvelope) {
  std::string out;
  ASSERT_TRUE(robj_write_optional(std::nullopt, out).ok());
  ASSERT_TRUE(robj_write_optional(texts_of("a"), out).ok());
  // Both writes went to the same string, so this also shows that the second call appends instead
  // of replacing.
  EXPECT_EQ(out.substr(0, 5), "null{");
  json::JsonReader reader("[null,{\"req\":\"a\"}]");
  ASSERT_TRUE(reader.begin_array().ok());
  // `first` starts with a value so that reading null has to clear it; an empty optional would pass
  // without any work.
  std::optional<RObj> first = RObj{}, second;
  ASSERT_TRUE(*reader.has_next_element());
  ASSERT_TRUE(robj_read_optional(reader, first).ok());
  ASSERT_TRUE(*reader.has_next_element());
  ASSERT_TRUE(robj_read_optional(reader, second).ok());
  EXPECT_FALSE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->req, "a");
}

}  // namespace
}  // namespace daxo_app_shared
