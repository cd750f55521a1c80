// The public identity's text rules (tables and an oracle over every code
// point from the system's Unicode data), the reply reader, the pending
// edit's stored form, and the save against the identity stand-in.
#include "core/zrCore/public_identity/public_identity.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/zrCore/public_identity/tests/awaiting_public_identity_fixture.hpp"
#include "core/zrCore/sign_in/identity_completion.hpp"
#include "quorrel_app/native_services/unreadable_record.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_texts/translations.hpp"

namespace daxo_app_shared::zrcore {
namespace {

using daxo::standin::ServiceReply;

// Copied into a `std::string` so that it compares by content with an error's message.
std::string text_of(TextId id) { return std::string(ui_text(id)); }

std::string utf8(char32_t cp) {
  std::string out;
  daxo::append_utf8(out, cp);
  return out;
}

// The limit counts code points of the trimmed text: 50 spaces, 100 letters and 50 spaces pass, 100
// times U+00E9 passes at 200 bytes, and 101 letters fail.
TEST(PublicIdentityRules, DisplayNames) {
  const std::string hundred(100, 'a');
  struct Case {
    std::string in;
    std::optional<std::string> out;  // none: 20/131
  };
  // U+200B, U+200D, U+00AD and U+FEFF are format characters (Cf), so an emoji sequence joined by
  // U+200D is refused as well. U+2028 has a category of its own (Zl), so it is trimmed at an end
  // but kept inside. The byte 0xff cannot occur in UTF-8, which is why it is written raw instead
  // of through `utf8`.
  const Case cases[] = {
      {"  Ann Lee \t", "Ann Lee"},
      {utf8(0x3000) + "Ann" + utf8(0x2029), "Ann"},  // ideographic space, paragraph separator trimmed
      {hundred, hundred},
      {hundred + "a", std::nullopt},
      {std::string(50, ' ') + hundred + std::string(50, ' '), hundred},
      {[] { std::string s; for (int i = 0; i < 100; ++i) s += utf8(0x00e9); return s; }(),
       [] { std::string s; for (int i = 0; i < 100; ++i) s += utf8(0x00e9); return s; }()},  // 200 bytes
      {"An" + utf8(0x200b) + "n", std::nullopt},
      {utf8(0x1f468) + utf8(0x200d) + utf8(0x1f469), std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"Ann\x01", std::nullopt},
      {"A" + utf8(0x00ad) + "n", std::nullopt},
      {"A" + utf8(0xfeff), std::nullopt},
      {"A" + utf8(0x2028) + "B", "A" + utf8(0x2028) + "B"},  // a separator inside passes
      {"A" + utf8(0xe000) + utf8(0x50000), "A" + utf8(0xe000) + utf8(0x50000)},  // private use, unassigned
      {"A\xff", std::nullopt},
  };
  for (const Case& c : cases) {
    daxo::Result<std::string> got = validate_display_name(c.in);
    // Has to stop the test on a mismatch, because the branch below dereferences both the result
    // and the expected text.
    ASSERT_EQ(got.ok(), c.out.has_value()) << c.in;
    if (got.ok()) {
      EXPECT_EQ(*got, *c.out);
    } else {
      EXPECT_EQ(got.error().message(), text_of(kDisplayNameRule));
    }
  }
}

// A text in `out` is the normalized handle, a `TextId` the message of the refusal. The order of
// the steps shows in the rows: trim, drop one at sign, lower the case, then check. "@@bob" still
// holds an at sign after the drop, "@ab" has only two characters left, and "ROOT" matches a
// reserved word in spite of its case. Reserved words match as a whole, so "admins" passes.
TEST(PublicIdentityRules, Handles) {
  struct Case {
    std::string in;
    std::variant<std::string, TextId> out;
  };
  const Case cases[] = {
      {" @Bob_7 ", std::string("bob_7")},
      {"@@bob", kHandleRule},
      {"7bob", kHandleRule},
      {"ab", kHandleRule},
      {"@ab", kHandleRule},
      {std::string(30, 'a'), std::string(30, 'a')},
      {std::string(31, 'a'), kHandleRule},
      {"bob-7", kHandleRule},
      {"@ bob", kHandleRule},  // nothing is trimmed after the at sign
      {"b" + utf8(0x00f6) + "b", kHandleRule},
      {"ROOT", kHandleUnavailable},
      {"SuPPort", kHandleUnavailable},
      {"@Admin", kHandleUnavailable},
      {"administrator", kHandleUnavailable},
      {"admins", std::string("admins")},
  };
  for (const Case& c : cases) {
    daxo::Result<std::string> got = normalize_public_handle(c.in);
    if (const auto* handle = std::get_if<std::string>(&c.out)) {
      ASSERT_TRUE(got.ok()) << c.in;
      EXPECT_EQ(*got, *handle);
    } else {
      ASSERT_FALSE(got.ok()) << c.in;
      EXPECT_EQ(got.error().message(), text_of(std::get<TextId>(c.out))) << c.in;
    }
  }
}

// The categories and the White_Space property from the system's Unicode
// data files (the release ICU was built for).
struct UnicodeOracle {
  // Indexed by code point. An entry the data files do not mention stays false, so an unassigned
  // code point counts as neither mark nor white space and is expected to pass in a name.
  std::vector<bool> control_or_format = std::vector<bool>(0x110000, false);
  std::vector<bool> white_space = std::vector<bool>(0x110000, false);
  bool loaded = false;

  UnicodeOracle() {
    std::ifstream data("/usr/share/unicode/UnicodeData.txt");
    std::ifstream props("/usr/share/unicode/PropList.txt");
    // Leaves `loaded` false, so the test stops with the missing path instead of comparing against
    // empty tables.
    if (!data || !props) return;
    std::string line;
    long first = -1;
    while (std::getline(data, line)) {
      std::vector<std::string> f;
      std::stringstream ss(line);
      // The fields are separated by semicolons: 0 is the code point in hexadecimal, 1 the name, 2
      // the general category.
      for (std::string part; std::getline(ss, part, ';');) f.push_back(part);
      if (f.size() < 3) continue;
      const long cp = std::stol(f[0], nullptr, 16);
      const bool mark = f[2] == "Cc" || f[2] == "Cf";
      // Large blocks are given as two lines, for example 3400 with a name ending in "First>" and
      // 4DBF with one ending in "Last>". The first line only remembers its code point; the second
      // then fills 3400 to 4DBF with its own category. An ordinary line fills just itself.
      if (f[1].ends_with("First>")) {
        first = cp;
        continue;
      }
      const long from = f[1].ends_with("Last>") ? first : cp;
      for (long c = from; c <= cp; ++c) control_or_format[static_cast<std::size_t>(c)] = mark;
    }
    while (std::getline(props, line)) {
      // The leading "; " keeps lines of the property Pattern_White_Space out, since there the
      // semicolon is followed by "Pattern".
      if (line.find("; White_Space") == std::string::npos) continue;
      // "0009..000D    ; White_Space" is cut at the first space to "0009..000D", giving 9 to 13. A
      // line with a single value such as "0020" has no dots, and both ends become 0x20.
      const std::string range = line.substr(0, line.find(' '));
      const std::size_t dots = range.find("..");
      const long from = std::stol(range.substr(0, dots), nullptr, 16);
      const long to = dots == std::string::npos ? from : std::stol(range.substr(dots + 2), nullptr, 16);
      for (long c = from; c <= to; ++c) white_space[static_cast<std::size_t>(c)] = true;
    }
    loaded = true;
  }
};

TEST(PublicIdentityRules, EveryCodePointAgreesWithTheUnicodeData) {
  static const UnicodeOracle oracle;
  ASSERT_TRUE(oracle.loaded) << "unicode-data is missing (/usr/share/unicode)";
  int disagreements = 0;
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    // Surrogates are not characters and have no valid UTF-8 form, so there is no text to test them
    // with.
    if (cp >= 0xd800 && cp <= 0xdfff) continue;
    const std::string c = utf8(cp);
    // Inside a name: refused exactly for Cc and Cf.
    const bool inside_ok = validate_display_name("a" + c + "b").ok();
    // At the ends: trimmed exactly for White_Space (unless it is refused).
    daxo::Result<std::string> edged = validate_display_name(c + "x" + c);
    const bool cf = oracle.control_or_format[cp];
    const bool ws = oracle.white_space[cp];
    bool agrees = inside_ok == (!cf && !ws) || (ws && !cf && inside_ok);
    // For U+3000 the text U+3000 "x" U+3000 must come back as "x"; for a letter such as "b" the
    // text "bxb" must come back unchanged.
    if (!cf) agrees = agrees && edged.ok() && (*edged == (ws ? std::string("x") : c + "x" + c));
    // A tab is both a control character and white space. At the ends it is trimmed away, as in the
    // first row of the display name table, so refusal at the ends is demanded only of marks that
    // are not white space.
    if (cf && !ws) agrees = agrees && !edged.ok();
    // The count goes on past five while the reports stop there, so a wrong rule does not flood the
    // output with up to a million lines and the final check still shows how large the disagreement
    // is.
    if (!agrees && ++disagreements <= 5) ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(cp);
  }
  EXPECT_EQ(disagreements, 0);
}

constexpr const char* kAnn = testing::kAwaitingUser;

// The texts of `p3` are, in order, the user id, the handle, the display name, the version and the
// state.
RObj identity_reply(std::vector<std::string> p3, std::string op = "EAAPI_GetPublicIdentity") {
  RObj r;
  r.req = std::move(op);
  r.p1 = "Success";
  r.p3 = std::move(p3);
  return r;
}

// The reader takes a reply literally: " Ann " keeps its spaces, and "Success", "complete" and the
// user id must match in letter case. The number of texts must be exactly five. A complete identity
// needs a handle and a display name that is not blank, while a pending one may leave both empty.
TEST(PublicIdentityReply, Reader) {
  RObj fail = identity_reply({});
  // The message of a "Fail" reply comes from `p2` with "Identity: " put in front, even though `p3`
  // is empty.
  fail.p1 = "Fail";
  fail.p2 = "handle is unavailable";
  RObj other_op = identity_reply({kAnn, "ann", "Ann", "3", "complete"}, "EAAPI_UpdateDisplayName");
  RObj not_success = identity_reply({kAnn, "ann", "Ann", "3", "complete"});
  not_success.p1 = "success";
  struct Case {
    RObj reply;
    std::variant<PublicIdentity, std::string> out;
  };
  const Case cases[] = {
      {identity_reply({kAnn, "ann", " Ann ", "+3", "complete"}), PublicIdentity{kAnn, "ann", " Ann ", 3, true}},
      {identity_reply({kAnn, "", "", "1", "pending_public_identity"}), PublicIdentity{kAnn, "", "", 1, false}},
      {fail, std::string("Identity: handle is unavailable")},
      {other_op, std::string(kInvalidIdentityResponse)},
      {not_success, std::string(kInvalidIdentityResponse)},
      {identity_reply({kAnn, "ann", "Ann", "3", "complete", ""}), std::string(kInvalidIdentityResponse)},
      {identity_reply({"0190D3A0-7C1E-7000-8000-00000000A001", "ann", "Ann", "3", "complete"}),
       std::string(kInvalidIdentityResponse)},
      {identity_reply({kAnn, "", "Ann", "3", "complete"}), std::string(kInvalidIdentityState)},
      {identity_reply({kAnn, "ann", "   ", "3", "complete"}), std::string(kInvalidIdentityState)},
      {identity_reply({kAnn, "ann", "Ann", "3", "Complete"}), std::string(kInvalidIdentityState)},
      {identity_reply({kAnn, "ann", "Ann", "0", "complete"}), std::string(kInvalidIdentityVersion)},
      {identity_reply({kAnn, "ann", "Ann", "-4", "complete"}), std::string(kInvalidIdentityVersion)},
      {identity_reply({kAnn, "ann", "Ann", "3a", "complete"}), std::string("invalid digit found in string")},
      {identity_reply({kAnn, "ann", "Ann", " 3", "complete"}), std::string("invalid digit found in string")},
      {identity_reply({kAnn, "ann", "Ann", "", "complete"}), std::string("cannot parse integer from empty string")},
      {identity_reply({kAnn, "ann", "Ann", "9223372036854775808", "complete"}),
       std::string("number too large to fit in target type")},
      {identity_reply({kAnn, "ann", "Ann", "-9223372036854775809", "complete"}),
       std::string("number too small to fit in target type")},
  };
  for (const Case& c : cases) {
    // The reader is told which operation was asked for. In most rows that is the reply's own name;
    // for the row with "EAAPI_UpdateDisplayName" another one is passed, which makes the mismatch
    // under test.
    daxo::Result<PublicIdentity> got = read_public_identity_reply(c.reply, c.reply.req == "EAAPI_UpdateDisplayName"
                                                                               ? "EAAPI_GetPublicIdentity"
                                                                               : c.reply.req,
                                                                  kAnn);
    if (const auto* identity = std::get_if<PublicIdentity>(&c.out)) {
      ASSERT_TRUE(got.ok()) << got.error().to_string();
      EXPECT_EQ(*got, *identity);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), std::get<std::string>(c.out));
    }
  }
  // Parsing alone accepts the whole signed 64-bit range. That a version is at least 1 is checked
  // by the reply reader, which is why "0" and "-4" above fail with the version message and not
  // with a parse message.
  EXPECT_EQ(*read_identity_version("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
}

TEST(PublicIdentityPendingEdit, StoredFormIsExactAndStrict) {
  const PendingEdit edit{kAnn, "EAAPI_CompletePublicIdentity", "Ann \"L\"", "ann", 4,
                         "0190d3a0-7c1e-7000-8000-0000000000e1"};
  const std::string text = encode_pending_edit(edit);
  // Pins the key order, the absence of spaces and the escaping of quotes, so a changed encoding
  // shows up here.
  EXPECT_EQ(text, std::string(R"({"user_uuid":")") + kAnn +
                      R"(","api":"EAAPI_CompletePublicIdentity","display_name":"Ann \"L\"","handle":"ann",)"
                      R"("version":4,"request_uuid":"0190d3a0-7c1e-7000-8000-0000000000e1"})");
  EXPECT_EQ(*decode_pending_edit(text), edit);
  PendingEdit no_handle = edit;
  no_handle.handle.reset();
  EXPECT_NE(encode_pending_edit(no_handle).find(R"("handle":null)"), std::string::npos);
  EXPECT_EQ(*decode_pending_edit(encode_pending_edit(no_handle)), no_handle);

  const std::string base = R"("user_uuid":"u","api":"a","display_name":"d",)";
  struct Case {
    std::string text;
    bool readable;
  };
  // Unknown keys are skipped, whatever their value, and a missing handle reads as null. A
  // duplicate key, a version that is quoted or has a fraction, a null request id, a value that is
  // not an object and text after the closing brace each make the whole edit unreadable.
  const Case cases[] = {
      {"{" + base + R"("version":1,"request_uuid":"r","extra":[1,{"x":2}]})", true},
      {"{" + base + R"("version":1,"request_uuid":"r"})", true},  // handle missing: null
      {"{" + base + R"("version":1})", false},
      {"{" + base + R"("version":1,"request_uuid":"r","api":"b"})", false},
      {"{" + base + R"("version":"1","request_uuid":"r"})", false},
      {"{" + base + R"("version":1.5,"request_uuid":"r"})", false},
      {"{" + base + R"("version":1,"request_uuid":"r","handle":7})", false},
      {"{" + base + R"("version":1,"request_uuid":null})", false},
      {"[1]", false},
      {"{" + base + R"("version":1,"request_uuid":"r"} x)", false},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_pending_edit(c.text).ok(), c.readable) << c.text;
}

// The save on the identity stand-in, signed in as Ann whose public identity
// is still pending.
class PublicIdentitySave : public testing::AwaitingPublicIdentityFixture {
 protected:
  // Without a baseline the edit starts from what the account holds at first: version 1, empty
  // texts, not complete. The credentials are taken anew for each save.
  daxo::Result<PublicIdentity> save(std::string name, std::optional<std::string> handle,
                                    std::optional<PublicIdentity> baseline = std::nullopt) {
    return run(submit_public_identity_edit(std::move(name), std::move(handle), daxo_app_shared::session_credentials_clone(),
                                           baseline.value_or(PublicIdentity{kAnn, "", "", 1, false})));
  }
  std::optional<PendingEdit> pending() {
    std::optional<std::string> text = storage->stored(pending_edit_key(kAnn));
    if (!text) return std::nullopt;
    daxo::Result<PendingEdit> edit = decode_pending_edit(*text);
    // Does not stop the test, because the stopping assertions need a function that returns
    // nothing. An undecodable edit therefore marks the test as failed and then reads as none.
    EXPECT_TRUE(edit.ok());
    return edit.ok() ? std::optional<PendingEdit>(*edit) : std::nullopt;
  }

};

TEST_F(PublicIdentitySave, CompletionSendsTheEditThenConnectsTheServices) {
  daxo::Result<PublicIdentity> saved = save("  Ann Lee ", "@Ann_Lee");
  ASSERT_TRUE(saved.ok()) << saved.error().to_string();
  EXPECT_EQ(*saved, (PublicIdentity{kAnn, "ann_lee", "Ann Lee", 2, true}));
  const auto calls = standin.calls_of("EAAPI_CompletePublicIdentity");
  ASSERT_EQ(calls.size(), 1u);
  // The request carries the normalized texts, not the typed ones, and the baseline's version, here
  // "1". The order is handle, display name, version, request id.
  const RObj& request = *calls[0].request;
  ASSERT_EQ(request.p3.size(), 4u);
  EXPECT_EQ(request.p3[0], "ann_lee");
  EXPECT_EQ(request.p3[1], "Ann Lee");
  EXPECT_EQ(request.p3[2], "1");
  EXPECT_EQ(request.p3[3].size(), 36u);
  // In the 36-character form of a UUID, index 14 follows the second hyphen and holds the version
  // digit, so this asks for a version 7 UUID.
  EXPECT_EQ(request.p3[3][14], '7');
  EXPECT_FALSE(pending().has_value());
  ClientState c = client_copy();
  EXPECT_EQ(c.session_phase, kSessionPhaseReady);
  // The token the fixture's session exchange answers with, so its presence shows that the exchange
  // ran after the completion.
  EXPECT_EQ(c.session_token, "cal-token");
  // The same texts again: nothing is sent, the services are reconnected.
  saved = save("Ann Lee", std::string("ann_lee"), PublicIdentity{kAnn, "ann_lee", "Ann Lee", 2, true});
  ASSERT_TRUE(saved.ok()) << saved.error().to_string();
  EXPECT_EQ(standin.calls_of("EAAPI_CompletePublicIdentity").size(), 1u);
}

TEST_F(PublicIdentitySave, ALostReplyIsResentWithTheSameRequestAndVersion) {
  public_identity.set_replies_lost(true);
  daxo::Result<PublicIdentity> first = save("Ann", "ann");
  ASSERT_FALSE(first.ok());
  public_identity.set_replies_lost(false);
  const std::optional<PendingEdit> kept = pending();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->api, "EAAPI_CompletePublicIdentity");
  EXPECT_EQ(kept->version, 1);
  // Counted before the second save, to show below that resuming a kept edit does not load the
  // identity first. The lost completion was applied, so a fresh load would differ from the
  // baseline that this save still passes.
  const std::size_t loads = standin.calls_of("EAAPI_GetPublicIdentity").size();

  daxo::Result<PublicIdentity> again = save("Ann", "ann");
  ASSERT_TRUE(again.ok()) << again.error().to_string();
  const auto sent = standin.calls_of("EAAPI_CompletePublicIdentity");
  ASSERT_GE(sent.size(), 2u);
  // All four texts must be equal, not only the request id: a resend with another version or name
  // would be a different edit under the same id.
  EXPECT_EQ(sent.back().request->p3, sent.front().request->p3);
  EXPECT_EQ(sent.back().request->p3[3], kept->request_uuid);
  EXPECT_EQ(standin.calls_of("EAAPI_GetPublicIdentity").size(), loads);
  EXPECT_FALSE(pending().has_value());
  // The version went from 1 to 2 and not to 3, although the completion was sent at least twice.
  EXPECT_EQ(public_identity.identity(kAnn).version, 2);  // applied once
}

// The steps build on each other: the edit kept by the first is resumed by the second, and the
// third asks for a different handle. An edit is kept while it is unknown whether the server
// applied it, and dropped once the server says no.
TEST_F(PublicIdentitySave, DefiniteAndIndefiniteAnswersDecideThePendingEdit) {
  // A reply naming another user: kept.
  standin.push_reply("EAAPI_CompletePublicIdentity",
                     ServiceReply::success("EAAPI_CompletePublicIdentity",
                                           {"0190d3a0-7c1e-7000-8000-00000000b002", "ann", "Ann", "2", "complete"}));
  daxo::Result<PublicIdentity> r = save("Ann", "ann");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), kInvalidIdentityResponse);
  ASSERT_TRUE(pending().has_value());
  // Remembered so that the next save can be seen to reuse the edit instead of writing a new one
  // with a new id.
  const std::string kept_request = pending()->request_uuid;
  // The service unreachable: kept, same request next time.
  standin.push_reply("EAAPI_CompletePublicIdentity", ServiceReply::http_status(503));
  EXPECT_FALSE(save("Ann", "ann").ok());
  ASSERT_TRUE(pending().has_value());
  EXPECT_EQ(pending()->request_uuid, kept_request);
  // "Fail": removed, the server's text shown.
  public_identity.take_handle("bob");
  r = save("Ann", "bob");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Identity: handle is unavailable");
  EXPECT_FALSE(pending().has_value());
  // A refused edit is simply deleted; only text that cannot be decoded is copied to the
  // ".unreadable" key.
  EXPECT_EQ(storage->stored(std::string(pending_edit_key(kAnn)) + ".unreadable"), std::nullopt);
}

TEST_F(PublicIdentitySave, AnUnreadablePendingEditIsSetAsideOnceAndTheNextSaveGoesThrough) {
  const std::string key = pending_edit_key(kAnn);
  storage->put(key, "{\"user_uuid\":");
  daxo::Result<PublicIdentity> r = save("Ann", "ann");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), text_of(kUnreadablePendingEdit));
  // The damaged text is kept byte for byte under the side key, and the main key is freed. The save
  // that found it sends nothing and reports the problem; the next one starts with no pending edit.
  EXPECT_EQ(storage->stored(key + ".unreadable"), "{\"user_uuid\":");
  EXPECT_FALSE(storage->stored(key).has_value());
  EXPECT_TRUE(standin.calls_of("EAAPI_CompletePublicIdentity").empty());
  r = save("Ann", "ann");
  ASSERT_TRUE(r.ok()) << r.error().to_string();

  // A failing side write removes nothing; a failing read stays a failure.
  storage->put(key, "not json");
  // The copy has to be written before the original is removed. With writes failing, the other
  // order would lose the text.
  storage->fail_writes = true;
  r = save("Ann Two", std::nullopt, PublicIdentity{kAnn, "ann", "Ann", 2, true});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), daxo::standin::MemorySecureStorage::kWriteFailure);
  EXPECT_EQ(storage->stored(key), "not json");
  storage->fail_writes = false;
  // A failed read says nothing about the content, so it is passed on as it is and the stored text
  // is neither moved nor deleted.
  storage->fail_reads = true;
  r = save("Ann Two", std::nullopt, PublicIdentity{kAnn, "ann", "Ann", 2, true});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), daxo::standin::MemorySecureStorage::kReadFailure);
  EXPECT_EQ(storage->stored(key), "not json");
}

TEST_F(PublicIdentitySave, ChecksBeforeSendingLeaveAStoredEditAlone) {
  const std::string key = pending_edit_key(kAnn);
  const PendingEdit other{kAnn, "EAAPI_CompletePublicIdentity", "Other", std::nullopt, 1,
                          "0190d3a0-7c1e-7000-8000-0000000000e1"};
  storage->put(key, encode_pending_edit(other));
  // The server holds version 5 with a handle but is not complete, so a baseline with version 1
  // counts as outdated and one with version 5 gets through to the later checks.
  public_identity.set_identity({kAnn, "ann", "Ann", 5, false});
  struct Case {
    std::string name;
    std::optional<std::string> handle;
    PublicIdentity baseline;
    std::string error;
  };
  // Some rows break two rules and so fix which message wins. An empty name with the handle "bob"
  // reports the name, and "root" is reported as unavailable, not as a change of the handle "ann".
  const Case cases[] = {
      {"Ann", std::string("ann"), PublicIdentity{"0190d3a0-7c1e-7000-8000-00000000b002", "", "", 1, false},
       text_of(kAccountChangedReopen)},
      {"Ann", std::string("ann"), PublicIdentity{kAnn, "", "", 1, false}, text_of(kPublicDetailsChangedElsewhere)},
      {"Ann", std::nullopt, PublicIdentity{kAnn, "ann", "Ann", 5, false}, text_of(kChooseHandleFirst)},
      {"Ann", std::string("bob"), PublicIdentity{kAnn, "ann", "Ann", 5, false}, text_of(kHandleCannotChange)},
      {"", std::string("bob"), PublicIdentity{kAnn, "ann", "Ann", 5, false}, text_of(kDisplayNameRule)},
      {"Ann", std::string("root"), PublicIdentity{kAnn, "ann", "Ann", 5, false}, text_of(kHandleUnavailable)},
  };
  for (const Case& c : cases) {
    daxo::Result<PublicIdentity> r = save(c.name, c.handle, c.baseline);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().message(), c.error);
    // Compared after each refusal, because a check that ran after storing the new edit would
    // already have overwritten this one.
    EXPECT_EQ(storage->stored(key), encode_pending_edit(other));
  }
  EXPECT_TRUE(standin.calls_of("EAAPI_CompletePublicIdentity").empty());
  // The same handle the server already holds: the completion is sent (the
  // stored edit with a null handle is never resumed for it).
  daxo::Result<PublicIdentity> r = save("Ann B", std::string("ann"), PublicIdentity{kAnn, "ann", "Ann", 5, false});
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  // The version comes from the baseline, 5, and not from the stored edit, which holds 1.
  EXPECT_EQ(standin.calls_of("EAAPI_CompletePublicIdentity").at(0).request->p3.at(2), "5");
  // Complete now: a handle again is refused; the display name alone changes.
  r = save("Ann C", std::string("ann"), PublicIdentity{kAnn, "ann", "Ann B", 6, true});
  ASSERT_FALSE(r.ok());
  // The completion raised the version to 6, so the baseline is current and the refusal comes from
  // the handle alone, even though it equals the one already held.
  EXPECT_EQ(r.error().message(), text_of(kHandleAlreadySet));
  r = save("Ann C", std::nullopt, PublicIdentity{kAnn, "ann", "Ann B", 6, true});
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(*r, (PublicIdentity{kAnn, "ann", "Ann C", 7, true}));
  // The edit stored at the start is gone as well: the later saves used the same key and cleared it
  // when they succeeded.
  EXPECT_FALSE(storage->stored(key).has_value());
}

}  // namespace
}  // namespace daxo_app_shared::zrcore
