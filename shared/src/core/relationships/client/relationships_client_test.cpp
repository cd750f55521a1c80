#include "core/relationships/client/relationships_client.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/user_profile/tests/signed_in_test_session.hpp"
#include "core/zrSockets/transport.hpp"
#include "quorrel_base/log.hpp"
#include "languages/response_messages.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_texts/translations.hpp"
#include "session_cache/shared_service_client.hpp"
#include "session_cache/client_state.hpp"
#include "standin/services/relationships_standin.hpp"

namespace daxo_app_shared::relationships {
namespace {

using daxo::standin::RelationshipsStandIn;
using daxo::standin::ServiceReply;
using Row = std::vector<std::string>;

// ----- records ------------------------------------------------------------------

TEST(RelationshipRecords, Numbers) {
  struct Case {
    const char* text;
    std::uint64_t value;
  } cases[] = {{"12", 12},  {"x", 0},  {"", 0},   {"+7", 7},   {"-7", 0},  {"+", 0},    {"-", 0},
               {"++7", 0},  {" 7", 0}, {"7 ", 0}, {"007", 7},  {"18446744073709551615", 18446744073709551615u},
               {"18446744073709551616", 0}, {"99999999999999999999", 0}};
  for (const Case& c : cases) EXPECT_EQ(relationships_number(c.text), c.value) << c.text;
  RObj reply;
  reply.p3 = {"twelve", "x"};
  EXPECT_EQ(relationships_parse_entries(reply).total, 0u);
  reply.p3 = {"12", "x", ""};
  const ContactListPage page = relationships_parse_contacts(reply);
  EXPECT_EQ(std::tie(page.total, page.second, page.third), std::make_tuple(12u, 0u, 0u));
}

TEST(RelationshipRecords, EntriesSubjectsAndLabels) {
  // A ten-column row: a full card of which four texts are empty, no entry texts.
  const auto short_entries = contact_entries_from_rows({Row(10, "c")});
  ASSERT_EQ(short_entries.size(), 1u);
  EXPECT_TRUE(short_entries[0].texts.empty());
  EXPECT_EQ(short_entries[0].user_card[9], "c");
  EXPECT_EQ(short_entries[0].user_card[10], "");
  EXPECT_FALSE(short_entries[0].extra);

  const auto texts = [](std::string kind, std::string key, std::string uuid = "", std::string email = "",
                        std::string phone = "") {
    return Row{"id", "", std::move(kind), std::move(key), std::move(uuid), std::move(email), std::move(phone)};
  };
  struct Case {
    Row texts;
    std::string value;
    std::string label;
  } cases[] = {
      {texts("user", "user:x", "u-9"), "u-9", "User"},
      {texts("external_email", "external_email:a@b", "", "a@b.example"), "a@b.example", "Email"},
      {texts("external_phone", "", "", "", "+44 1"), "+44 1", "Phone"},
      {texts("badge", "badge:42"), "42", "Subject"},
      {texts("badge", "plain"), "plain", "Subject"},
      {texts("User", "User:1"), "1", "Subject"},
      {Row{"id"}, "", "Subject"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(relationship_subject_value(c.texts), c.value) << column(c.texts, 2);
    EXPECT_EQ(subject_kind_label(column(c.texts, 2), AppLanguage::En), c.label) << column(c.texts, 2);
  }
  EXPECT_EQ(relationship_state_label("", AppLanguage::En), "None");
  EXPECT_EQ(relationship_state_label("blocked", AppLanguage::En), "Blocked");
  EXPECT_EQ(relationship_state_label("Blocked", AppLanguage::En), "Blocked");  // unknown: shown as it is
  EXPECT_EQ(relationship_state_label("pending", AppLanguage::En), "pending");

  EXPECT_EQ(contact_display_name(Row{" Ann ", " "}), "Ann");
  EXPECT_EQ(contact_display_name(Row{"", ""}), "Contact");
  EXPECT_EQ(contact_display_name(Row{"u", " Bo "}), "Bo");
  ContactEntry e;
  e.texts = {"id", "", "email", "email:x", "", "  ", "", " Saved "};
  EXPECT_EQ(entry_title(e), "Saved");
  e.texts[7] = "";
  EXPECT_EQ(entry_title(e), "email:x");
  e.user_card[1] = " Card ";
  EXPECT_EQ(entry_title(e), "Card");
}

ContactEntry with_texts(Row texts) {
  ContactEntry e;
  e.texts = std::move(texts);
  return e;
}

TEST(RelationshipRecords, SafetyAndSignatures) {
  Row blocked(10);
  blocked[9] = "blocked";
  Row capital = blocked;
  capital[9] = "Blocked";
  Row muted(11);
  muted[10] = "muted";
  Row short_muted(10);  // no column 10
  const std::vector<ContactEntry> all{with_texts(blocked), with_texts(capital), with_texts(muted),
                                      with_texts(short_muted)};
  const auto kept = safety_entries(all);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], all[0]);
  EXPECT_EQ(kept[1], all[2]);
  EXPECT_EQ(safety_entry_count(all), 2u);

  // Column 3 holds "kind:value": with plain ":" joins these two differ and
  // would read the same.
  Row a(20), b(20);
  a[0] = "x:y";
  a[3] = "z";
  b[0] = "x";
  b[3] = "y:z";
  EXPECT_NE(contact_rows_signature({with_texts(a)}), contact_rows_signature({with_texts(b)}));
  EXPECT_NE(contact_rows_signature({with_texts(a), with_texts(b)}), contact_rows_signature({with_texts(b), with_texts(a)}));
  EXPECT_NE(contact_rows_signature({}), contact_rows_signature({with_texts(Row{})}));
  // Columns not in the signature do not change it.
  Row c = a;
  c[14] = "notes";
  EXPECT_EQ(contact_rows_signature({with_texts(a)}), contact_rows_signature({with_texts(c)}));

  AcceptedContact one{{"u", "N:a", "b"}, nullptr, nullptr, false};
  AcceptedContact two{{"u", "N", "a:b"}, nullptr, nullptr, false};
  std::string s1, s2;
  append_accepted_signature(s1, {one});
  append_accepted_signature(s2, {two});
  EXPECT_NE(s1, s2);
  AcceptedContact pictured = one;
  pictured.picture = std::make_shared<const std::string>("png");
  std::string s3;
  append_accepted_signature(s3, {pictured});
  EXPECT_NE(s1, s3);
}

TEST(RelationshipRecords, PicturesFromTheCacheOrPending) {
  profile_picture_cache_clear();
  const auto cached = std::make_shared<const std::string>("cached");
  profile_picture_cache_insert("https://m/p1", "tok", "", cached);
  const auto supplied = std::make_shared<const std::string>("given");
  ContactListPage page;
  page.rows = {
      {RelationshipsStandIn::card("u1", "A", "", " https://m/p1 ", " tok "), nullptr},
      {RelationshipsStandIn::card("u2", "B", "", "https://m/p2", "tok"), nullptr},
      {RelationshipsStandIn::card("u3", "C", "", "https://m/p2", "tok"), supplied},
      {RelationshipsStandIn::card("u4", "D", "", "  ", "tok"), nullptr},
      {Row{"u5"}, nullptr},
  };
  const auto contacts = accepted_contacts_with_pictures(page);
  ASSERT_EQ(contacts.size(), 5u);
  EXPECT_EQ(contacts[0].picture, cached);
  EXPECT_FALSE(contacts[0].picture_pending);
  EXPECT_FALSE(contacts[1].picture);
  EXPECT_TRUE(contacts[1].picture_pending);
  EXPECT_EQ(contacts[2].picture, supplied);
  EXPECT_EQ(contacts[2].supplied_picture, supplied);
  EXPECT_FALSE(contacts[2].picture_pending);
  EXPECT_FALSE(contacts[3].picture_pending);
  EXPECT_FALSE(contacts[4].picture_pending);
  profile_picture_cache_clear();
}

// ----- the client through the real transport -----------------------------------------

class RelationshipsClientTest : public testing::SignedInTestSession {
 protected:
  void SetUp() override {
    SignedInTestSession::SetUp();
    model.add_session("u-1", "tok-1");
  }
  RelationshipsClient client() { return relationships_client_for(session_credentials_clone()); }
  RelationshipsStandIn model{standin};
};

TEST_F(RelationshipsClientTest, RequestsOfEveryOperation) {
  const ContactEntry request = [] {
    ContactEntry e;
    e.texts = {"r1", "", "user", "user:u-7", "u-7"};
    return e;
  }();
  struct Case {
    std::string operation;
    std::function<void()> call;
    Row p3;  // without the request identity
    bool identity;
  };
  std::vector<Case> cases = {
      {"ListAcceptedContacts", [&] { (void)run(relationships_list_accepted_contacts(client(), 50, 50)); },
       {"50", "50"}, false},
      {"SearchAcceptedContacts",
       [&] { (void)run(relationships_search_accepted_contacts(client(), "  ann ", 0, 50)); }, {"ann", "0", "50"},
       false},
      {"ListAddressBookContacts",
       [&] { (void)run(relationships_list_address_book_contacts(client(), "external", " q ", 0, 50)); },
       {"external", "q", "0", "50"}, false},
      {"ListRelationships", [&] { (void)run(relationships_list_relationships(client(), "all", 0, 50)); },
       {"all", "0", "50"}, false},
      {"ListContactRequests",
       [&] { (void)run(relationships_list_contact_requests(client(), "incoming", 0, 50)); },
       {"incoming", "0", "50"}, false},
      {"UnmuteSubject", [&] { (void)run(relationships_unmute_subject(client(), "user", "u-7")); },
       {"user", "u-7"}, true},
      {"UnblockSubject", [&] { (void)run(relationships_unblock_subject(client(), "user", "u-7")); },
       {"user", "u-7"}, true},
      {"MuteSubject", [&] { (void)run(relationships_mute_subject(client(), "user", "u-7")); },
       {"user", "u-7", "0"}, true},
      {"BlockSubject", [&] { (void)run(relationships_block_subject(client(), "user", "u-7", "spam")); },
       {"user", "u-7", "spam"}, true},
      {"RemoveContact", [&] { (void)run(relationships_remove_contact(client(), "email", "a@b")); },
       {"email", "a@b"}, true},
      {"AcceptContactRequest", [&] { (void)run(relationships_accept_contact_request(client(), request)); },
       {"u-7"}, true},
      {"DeclineContactRequest",
       [&] { (void)run(relationships_decline_contact_request(client(), ContactEntry{})); }, {""}, true},
      {"UpsertContact",
       [&] { (void)run(relationships_upsert_contact(client(), "email", "a@b", "A", "n", "  ", "")); },
       {"email", "a@b", "A", "n", "[]", "manual"}, true},
      {"RequestContactByUname",
       [&] { (void)run(relationships_request_contact_by_uname(client(), " @ann ")); }, {"@ann"}, true},
  };
  for (const Case& c : cases) {
    const std::string op = "VAPI_Relationships_" + c.operation;
    c.call();
    const auto calls = standin.calls_of(op);
    ASSERT_EQ(calls.size(), 1u) << op;
    EXPECT_EQ(calls[0].path, "/api/veltan/" + op);
    const RObj& sent = *calls[0].request;
    EXPECT_EQ(sent.req, op);
    EXPECT_EQ(sent.p1, "u-1");
    EXPECT_EQ(sent.p2, "tok-1");
    EXPECT_FALSE(sent.token || sent.user_id || sent.email) << op;
    EXPECT_TRUE(sent.p4.empty() && sent.p5.empty() && sent.p6.empty()) << op;
    Row p3 = sent.p3;
    if (c.identity) {
      ASSERT_FALSE(p3.empty()) << op;
      const std::string id = p3.back();
      p3.pop_back();
      ASSERT_EQ(id.size(), 36u) << op;
      EXPECT_EQ(id[14], '7') << id;  // version 7
      EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
      EXPECT_EQ(id, daxo::ascii_lowercase(id));
    }
    EXPECT_EQ(p3, c.p3) << op;
  }
  // Two changes never share an identity.
  (void)run(relationships_mute_subject(client(), "user", "u-7"));
  const auto mutes = standin.calls_of("VAPI_Relationships_MuteSubject");
  ASSERT_EQ(mutes.size(), 2u);
  EXPECT_NE(mutes[0].request->p3.back(), mutes[1].request->p3.back());
}

TEST_F(RelationshipsClientTest, RepliesAndTheirTexts) {
  const std::string op = "VAPI_Relationships_ListAcceptedContacts";
  RObj other;
  other.req = "VAPI_Relationships_ListRelationships";
  other.p1 = "Success";
  RObj echo_blank;
  echo_blank.p1 = "Success";
  echo_blank.p3 = {"3"};
  echo_blank.p4 = {{"u-9", "Zed"}};
  RObj coded;
  coded.req = op;
  coded.p1 = "Fail";
  coded.p2 = "200008";
  struct Case {
    ServiceReply reply;
    std::optional<std::string> error;  // none: success
  } cases[] = {
      {ServiceReply::malformed("upstream down", 500), op + " HTTP 500"},
      {ServiceReply::envelope(coded, 400), std::string(*response_text_for_code("200008", AppLanguage::En))},
      {ServiceReply::envelope(other), op + " failed"},
      {ServiceReply::malformed("{not json"), "failed to decode " + op + " response JSON"},
      {ServiceReply::envelope(echo_blank), std::nullopt},
  };
  for (Case& c : cases) {
    standin.push_reply(op, std::move(c.reply));
    auto page = run(relationships_list_accepted_contacts(client(), 0, 50));
    if (!c.error) {
      ASSERT_TRUE(page.ok()) << page.error().to_string();
      EXPECT_EQ(page->total, 3u);
      ASSERT_EQ(page->rows.size(), 1u);
      EXPECT_EQ(page->rows[0].texts[1], "Zed");
      continue;
    }
    ASSERT_FALSE(page.ok());
    EXPECT_TRUE(page.error().to_string().starts_with(*c.error)) << page.error().to_string();
  }
}

TEST_F(RelationshipsClientTest, ARejectionForgetsOnlyTheSessionItWasSentWith) {
  const std::string op = "VAPI_Relationships_ListRelationships";
  // " 200003" is not a rejection.
  standin.push_reply(op, ServiceReply::fail(op, " 200003"));
  EXPECT_FALSE(run(relationships_list_relationships(client(), "all", 0, 50)).ok());
  EXPECT_EQ(lock_client_state()->session_token, "tok-1");

  // A's late rejection arrives after B signed in: B stays.
  const RelationshipsClient a = client();
  sign_in("u-2", "tok-2");
  standin.push_reply(op, ServiceReply::fail(op, "200003"));
  EXPECT_FALSE(run(relationships_list_relationships(a, "all", 0, 50)).ok());
  EXPECT_EQ(lock_client_state()->session_token, "tok-2");

  // B's own rejection forgets B, and the call still fails with the text.
  standin.push_reply(op, ServiceReply::fail(op, "210232"));
  auto failed = run(relationships_list_relationships(client(), "all", 0, 50));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().to_string(), *response_text_for_code("210232", AppLanguage::En));
  EXPECT_TRUE(lock_client_state()->session_token.empty());
}

TEST_F(RelationshipsClientTest, NothingIsSentWithoutACompleteIdentity) {
  for (int blank = 0; blank < 3; ++blank) {
    zrcore::SessionCredentials s = session_credentials_clone();
    (blank == 0 ? s.primary_login_identifier : blank == 1 ? s.session_token : s.user_uuid).clear();
    auto page = run(relationships_list_accepted_contacts(relationships_client_for(s), 0, 50));
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error().to_string(), kRelationshipsNotAuthenticated);
  }
  EXPECT_TRUE(standin.calls().empty());
}

TEST_F(RelationshipsClientTest, NoSecretInAnyLogLineOrError) {
  daxo::log::Capture log("trace");
  const std::string op = "VAPI_Relationships_BlockSubject";
  standin.push_reply(op, ServiceReply::malformed("nope", 500));
  auto blocked = run(relationships_block_subject(client(), "email", "secret.person@example.com", "private reason"));
  ASSERT_FALSE(blocked.ok());
  (void)run(relationships_upsert_contact(client(), "email", "secret.person@example.com", "S", "private notes", "[]", ""));
  std::vector<std::string> texts = log.lines();
  ASSERT_FALSE(texts.empty());
  texts.push_back(blocked.error().to_string());
  for (const std::string& line : texts) {
    for (const char* secret : {"tok-1", "secret.person", "private reason", "private notes"})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

TEST_F(RelationshipsClientTest, TheStandInPagesSearchesAndRepeatsNothing) {
  for (int i = 0; i < 120; ++i) {
    model.add_accepted("u-1", RelationshipsStandIn::card("c-" + std::to_string(i), i % 10 == 0 ? "Ann " + std::to_string(i) : "Bo", ""));
  }
  auto second = run(relationships_list_accepted_contacts(client(), 100, 50));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->total, 120u);
  EXPECT_EQ(second->rows.size(), 20u);
  auto found = run(relationships_accepted_page(client(), " ann ", 0, 5));
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->total, 12u);
  EXPECT_EQ(found->rows.size(), 5u);
  EXPECT_EQ(standin.calls_of("VAPI_Relationships_SearchAcceptedContacts").size(), 1u);
  // A blank query lists.
  ASSERT_TRUE(run(relationships_accepted_page(client(), "  ", 0, 5)).ok());
  EXPECT_EQ(standin.calls_of("VAPI_Relationships_ListAcceptedContacts").size(), 2u);

  // The same request identity twice changes the model once.
  RObj upsert;
  upsert.req = "VAPI_Relationships_RequestContactByUname";
  upsert.p1 = "u-1";
  upsert.p2 = "tok-1";
  upsert.p3 = {"@zed", "01890000-0000-7000-8000-000000000001"};
  for (int i = 0; i < 2; ++i) {
    ServiceClient service = shared_service_client();
    auto url = zrsockets_service_url(service.base_url, upsert.req);
    ASSERT_TRUE(url.ok());
    auto body = robj_encode_to_string(upsert);
    ASSERT_TRUE(body.ok());
    auto posted = run(zrsockets_post_robj(service, *url, *body, upsert.req, "test"));
    ASSERT_TRUE(posted.ok());
  }
  EXPECT_EQ(model.lists("u-1").outgoing.size(), 1u);
}

}  // namespace
}  // namespace daxo_app_shared::relationships
