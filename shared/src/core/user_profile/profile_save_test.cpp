// The public details save against the services stand-in, signed in as an
// account whose identity is still pending: the real authenticated request
// path and the real identity edit.
#include "core/user_profile/profile_save.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/zrCore/public_identity/public_identity.hpp"
#include "core/zrCore/public_identity/tests/awaiting_public_identity_fixture.hpp"
#include "core/zrSockets/transport.hpp"
#include "session_cache/session_cache.hpp"

namespace daxo_app_shared::user_profile {
namespace {

using daxo::standin::ServiceReply;
// The account the fixture signs in; the contact edit request is expected to carry it in p1.
constexpr const char* kAnn = zrcore::testing::kAwaitingUser;

// Builds a reply by position: the operation goes to req, the outcome to p1, the code to p2 and the
// texts to p3. With the defaults it is a success without a code, which is what accepted() looks
// for.
RObj envelope(std::string op, std::vector<std::string> p3, std::string outcome = "Success", std::string code = {}) {
  RObj r;
  r.req = std::move(op);
  r.p1 = std::move(outcome);
  r.p2 = std::move(code);
  r.p3 = std::move(p3);
  return r;
}

// The server's copy: the display name it holds is "Server Ann".
RObj basic_reply(std::size_t texts = 10) {
  // The name at index 1 differs from the "Ann" of the shown profile, so a test can tell which of
  // the two an edit request carried.
  std::vector<std::string> p3{"u", "Server Ann", "", "old head", "old@x", "1", "old.example", "", "", "old extra"};
  // Shortening to nine drops "old extra" and puts the reply just below the length save_contact
  // asks for.
  p3.resize(texts);
  return envelope("API_ProfileBasic", p3);
}

class ProfileSave : public zrcore::testing::AwaitingPublicIdentityFixture {
 protected:
  void SetUp() override {
    AwaitingPublicIdentityFixture::SetUp();
    // The same identity goes into the shared state and into the shown fields. If the two names
    // differed, an unedited save could count as a name change.
    public_identity.set_identity({kAnn, "", "Ann", 1, false});
    shown.fields = {"Ann", "old head", "old@x", "1", "old.example", "old bio", "old extra",
                    PublicIdentity{kAnn, "", "Ann", 1, false}, std::nullopt};
    // The services' usual answers; a pushed reply goes first.
    standin.on("API_ProfileBasic", [](const daxo::standin::ServiceCall&) { return ServiceReply::envelope(basic_reply()); });
    for (const char* op : {"API_ProfileBasicEdit", "API_ProfileBioEdit"})
      standin.on(op, [op](const daxo::standin::ServiceCall&) { return ServiceReply::success(op, {}); });
    // The shown header has ten texts, the least that lets a save replace its contact texts.
    shown.header_reply = envelope("API_ProfileBasic", {"Ann", "Ann", "", "old head", "old@x", "1", "old.example", "",
                                                       "", "old extra"});
  }
  // The shown record is passed by value, so a save leaves the fixture's copy as it was. A test
  // that wants to build on a result has to assign it to `shown` itself.
  daxo::Result<ProfileRecord> save(const ProfileFields& edited) {
    return run(save_profile_public_details(session_credentials_clone(), edited, shown));
  }
  // Counts from the last `mark()`.
  void mark() {
    for (const char* op : kOperations) base[op] = standin.calls_of(op).size();
  }
  // Without an earlier mark() the map yields zero for the operation, and the count covers the
  // whole test.
  std::size_t sent(const char* op) { return standin.calls_of(op).size() - base[op]; }
  // mark() walks this list, so an operation missing here would be counted from the start of the
  // test even after a mark.
  static constexpr const char* kOperations[] = {"API_ProfileBasic", "API_ProfileBasicEdit", "API_ProfileBioEdit",
                                                "EAAPI_UpdateDisplayName", "EAAPI_CompletePublicIdentity"};
  std::map<std::string, std::size_t> base;
  ProfileRecord shown;
};

// Each row edits one thing and states how many requests of each kind must follow. A changed
// contact text costs a read and an edit, a changed description one edit, and white space around
// the name nothing.
TEST_F(ProfileSave, OnlyWhatChangedIsSent) {
  struct Case {
    const char* name;
    void (*edit)(ProfileFields&);
    std::size_t basic, edit_count, bio;
  };
  // The name and the website show the two ways of comparing: the name is trimmed first, while one
  // trailing space in the website is already a change.
  const Case cases[] = {
      {"nothing", [](ProfileFields&) {}, 0, 0, 0},
      {"white space around the name", [](ProfileFields& f) { f.display_name = " Ann\t"; }, 0, 0, 0},
      {"description", [](ProfileFields& f) { f.description = "new bio"; }, 0, 0, 1},
      {"extra detail", [](ProfileFields& f) { f.extra_detail = "x"; }, 1, 1, 0},
      {"trailing space in the website", [](ProfileFields& f) { f.website = "old.example "; }, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mark();
    // Each row starts again from the shown fields, so the edits of earlier rows do not add up.
    ProfileFields edited = shown.fields;
    c.edit(edited);
    daxo::Result<ProfileRecord> got = save(edited);
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    EXPECT_EQ(sent("API_ProfileBasic"), c.basic);
    EXPECT_EQ(sent("API_ProfileBasicEdit"), c.edit_count);
    EXPECT_EQ(sent("API_ProfileBioEdit"), c.bio);
    // No row claims a handle or changes the trimmed name, so the identity service must not be
    // called.
    EXPECT_EQ(sent("EAAPI_UpdateDisplayName") + sent("EAAPI_CompletePublicIdentity"), 0u);
    // The identity as it was merged in: its name, no claimed handle.
    EXPECT_EQ(got->fields.display_name, "Ann");
    EXPECT_EQ(got->fields.public_identity, shown.fields.public_identity);
    if (c.bio) {
      // The calls of earlier rows are still recorded, so the newest one is taken.
      EXPECT_EQ(standin.calls_of("API_ProfileBioEdit").back().request->p3, std::vector<std::string>{"new bio"});
    }
  }
}

TEST_F(ProfileSave, TheContactEditCarriesTheServersNameAndTheTypedTexts) {
  ProfileFields edited = shown.fields;
  // The outer spaces must arrive unchanged, as contact texts are sent without trimming.
  edited.headline = " New head ";
  // A cleared field is sent as an empty text and not left out, which keeps the texts after it in
  // their places.
  edited.telephone = "";
  daxo::Result<ProfileRecord> got = save(edited);
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  const auto edits = standin.calls_of("API_ProfileBasicEdit");
  // The count is for the whole test, which is why it is taken before the second save further down.
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].request->p3, (std::vector<std::string>{"Server Ann", "", " New head ", "old@x", "",
                                                            "old.example", "old extra"}));
  EXPECT_EQ(edits[0].request->p1, kAnn);
  // The header reply follows the saved texts; the others stay.
  const std::vector<std::string>& header = got->header_reply->p3;
  EXPECT_EQ(header[3], " New head ");
  EXPECT_EQ(header[5], "");
  EXPECT_EQ(header[9], "old extra");
  // The name in the header comes from the shown profile and its identity; the "Server Ann" that
  // went into the request must not show up here.
  EXPECT_EQ(header[1], "Ann");
  EXPECT_EQ(got->fields.headline, " New head ");

  // A short header reply is left as it is while the fields are replaced.
  shown.header_reply->p3.resize(9);
  // Nine texts are too few for index 9 to be written, so the header's headline stays "old head".
  got = save(edited);
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  EXPECT_EQ(got->header_reply->p3[3], "old head");
  EXPECT_EQ(got->fields.headline, " New head ");
}

// The contact edit may be repeated once, and only after the retry code. Both halves expect two
// reads and two edits; they differ in how the second edit is answered.
TEST_F(ProfileSave, TheRetryCodeReadsAgainOnce) {
  ProfileFields edited = shown.fields;
  edited.headline = "h";
  // Once: read again, the second edit goes through.
  mark();
  // The pushed refusal is used up by the first edit, and the second one gets the usual success.
  standin.push_reply("API_ProfileBasicEdit",
                     ServiceReply::envelope(envelope("API_ProfileBasicEdit", {}, "Fail", "219850")));
  daxo::Result<ProfileRecord> got = save(edited);
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  EXPECT_EQ(sent("API_ProfileBasic"), 2u);
  EXPECT_EQ(sent("API_ProfileBasicEdit"), 2u);

  // Twice: the second refusal's text, no third round, no later step.
  mark();
  // The headline still differs from the shown one, so the contact step runs first and the changed
  // description waits behind it.
  edited.description = "bio";
  const RObj refused = envelope("API_ProfileBasicEdit", {}, "Fail", "219850");
  // Two refusals are queued, one for each round.
  for (int i = 0; i < 2; ++i) standin.push_reply("API_ProfileBasicEdit", ServiceReply::envelope(refused));
  got = save(edited);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().to_string(), response_message_for_code(refused, kDetailsNotSaved));
  // The text must come from the reply's code; were it the fallback, the comparison above would
  // prove little.
  EXPECT_NE(got.error().to_string(), kDetailsNotSaved);
  EXPECT_EQ(sent("API_ProfileBasic"), 2u);
  EXPECT_EQ(sent("API_ProfileBasicEdit"), 2u);
  // The failed contact step ends the save before the description is sent.
  EXPECT_EQ(sent("API_ProfileBioEdit"), 0u);
}

TEST_F(ProfileSave, Failures) {
  struct Case {
    const char* name;
    // An empty optional leaves the usual answer of that operation in place.
    std::optional<RObj> basic, basic_edit, bio;
    void (*edit)(ProfileFields&);
    std::string text;
    // Tells failures before the contact edit (0) from those after it was sent (1).
    std::size_t edits_sent;
  };
  // The rows follow the order of the save: the read is too short or names another operation, the
  // edit is refused or misnamed, the description is refused. The last two fail without a request,
  // on the missing identity and on the control character in the name.
  const Case cases[] = {
      {"nine texts", basic_reply(9), {}, {}, [](ProfileFields& f) { f.headline = "h"; },
       std::string(kCouldNotReadBeforeSaving), 0},
      {"not echoed", envelope("API_ProfileAll", basic_reply().p3), {}, {}, [](ProfileFields& f) { f.website = "w"; },
       std::string(kCouldNotReadBeforeSaving), 0},
      {"edit refused without a code", basic_reply(), envelope("API_ProfileBasicEdit", {}, "Fail"), {},
       [](ProfileFields& f) { f.website = "w"; }, std::string(kDetailsNotSaved), 1},
      {"edit answered for another operation", basic_reply(), envelope("API_ProfileBio", {}), {},
       [](ProfileFields& f) { f.website = "w"; }, std::string(kDetailsNotSaved), 1},
      {"bio refused", {}, {}, envelope("API_ProfileBioEdit", {}, "Fail"),
       [](ProfileFields& f) { f.description = "d"; }, std::string(kDescriptionNotSaved), 0},
      {"no identity", {}, {}, {}, [](ProfileFields& f) { f.public_identity.reset(); },
       std::string(kReloadBeforeSavingDetails), 0},
      {"name refused", {}, {}, {}, [](ProfileFields& f) { f.display_name = "Ann\x01"; },
       std::string(ui_text(zrcore::kDisplayNameRule)), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mark();
    // A row queues only replies its own save will take, so none is left over to answer the next
    // row.
    if (c.basic) standin.push_reply("API_ProfileBasic", ServiceReply::envelope(*c.basic));
    if (c.basic_edit) standin.push_reply("API_ProfileBasicEdit", ServiceReply::envelope(*c.basic_edit));
    if (c.bio) standin.push_reply("API_ProfileBioEdit", ServiceReply::envelope(*c.bio));
    ProfileFields edited = shown.fields;
    c.edit(edited);
    daxo::Result<ProfileRecord> got = save(edited);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().to_string(), c.text);
    EXPECT_EQ(sent("API_ProfileBasicEdit"), c.edits_sent);
  }
  // A transport failure shows its own text.
  standin.push_reply("API_ProfileBioEdit", ServiceReply::http_status(503));
  ProfileFields edited = shown.fields;
  edited.description = "d";
  daxo::Result<ProfileRecord> got = save(edited);
  ASSERT_FALSE(got.ok());
  // The reply never gets as far as the acceptance check, so the description's fallback text must
  // not appear.
  EXPECT_NE(got.error().to_string(), kDescriptionNotSaved);
}

TEST_F(ProfileSave, TheIdentityStepClaimsTheHandleAndNamesWhatWasSaved) {
  // A handle chosen with the name unchanged still completes the identity.
  mark();
  ProfileFields edited = shown.fields;
  // The name stays "Ann", so the handle is the only thing that can start the identity step.
  edited.claimed_handle = "ann_lee";
  daxo::Result<ProfileRecord> got = save(edited);
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  ASSERT_EQ(sent("EAAPI_CompletePublicIdentity"), 1u);
  EXPECT_EQ(standin.calls_of("EAAPI_CompletePublicIdentity")[0].request->p3[0], "ann_lee");
  ASSERT_TRUE(got->fields.public_identity.has_value());
  EXPECT_TRUE(got->fields.public_identity->complete);
  EXPECT_EQ(got->fields.public_identity->handle, "ann_lee");
  // If the claim stayed in the fields, the next save would run the identity step again without a
  // change.
  EXPECT_FALSE(got->fields.claimed_handle.has_value());
  EXPECT_EQ(got->header_reply->p3[0], "@ann_lee");

  // The identity edit fails after the description was saved, then alone.
  shown = *got;
  for (bool with_description : {true, false}) {
    SCOPED_TRACE(with_description);
    mark();
    // The second round goes back to the shown description, which leaves the name as its only
    // change.
    edited = shown.fields;
    // Both names differ from the identity's "Ann", so the identity step runs in both rounds.
    edited.display_name = with_description ? "Ann B" : "Ann C";
    if (with_description) edited.description = "saved bio";
    standin.push_reply("EAAPI_UpdateDisplayName", ServiceReply::http_status(503));
    got = save(edited);
    ASSERT_FALSE(got.ok());
    const std::string text = got.error().to_string();
    // The whole error reads as context, colon and cause. The two contexts must differ, because
    // only the first round had saved something before the failure.
    const std::string head =
        std::string(with_description ? kSavedButNameNotConfirmed : kNameNotConfirmed) + ": ";
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
    EXPECT_GT(text.size(), head.size());
    EXPECT_EQ(sent("API_ProfileBioEdit"), with_description ? 1u : 0u);
    EXPECT_EQ(sent("EAAPI_UpdateDisplayName"), 1u);
  }
}

}  // namespace
}  // namespace daxo_app_shared::user_profile
