#include "core/relationships/contacts_page/contacts_page.hpp"
#include "core/relationships/contacts_page/contact_actions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>

#include "core/user_profile/tests/signed_in_test_session.hpp"
#include "session_cache/client_state.hpp"
#include "standin/http_server.hpp"
#include "standin/services/relationships_standin.hpp"

namespace daxo_app_shared::relationships {
namespace {

using daxo::standin::RecordedRequest;
using daxo::standin::RelationshipsStandIn;
using daxo::standin::ReplyGate;
using daxo::standin::ScriptedReply;
using daxo::standin::ServiceReply;

// Media replies held in the server's threads until released, counting how
// many are in flight at once.
class HeldMedia {
 public:
  // The handler runs in the server's threads. Waiting on `changed` gives up the lock, so further
  // requests can still enter and be counted while earlier ones are held.
  HeldMedia() {
    server.set_fallback([this](const RecordedRequest& r) {
      std::unique_lock guard(lock);
      ++in_flight;
      ++served;
      // Taken under the same lock as the increment, so no higher count can slip past between the
      // two.
      peak = std::max(peak, in_flight);
      changed.notify_all();
      // Once open, the gate stays open: a request that comes after the release finds the condition
      // true and is answered without waiting.
      changed.wait(guard, [&] { return open; });
      --in_flight;
      // The body carries the path, so a test can tell whose picture a row received: "/p/u-1-c3"
      // gives "picture /p/u-1-c3".
      return ScriptedReply::text(200, "picture " + r.path, "image/png");
    });
  }
  ~HeldMedia() { release(); }
  void release() {
    std::lock_guard guard(lock);
    open = true;
    changed.notify_all();
  }
  // False after 10 seconds, so a load that never reaches `n` fails the test instead of hanging it.
  // The count may already be above `n`.
  bool wait_in_flight(int n) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), [&] { return in_flight >= n; });
  }
  daxo::standin::HttpServer server;
  std::mutex lock;
  std::condition_variable changed;
  int in_flight = 0;
  int peak = 0;
  int served = 0;
  bool open = false;
};

class ContactsPageTest : public testing::SignedInTestSession {
 protected:
  void SetUp() override {
    SignedInTestSession::SetUp();
    // The picture cache outlives a fixture. It is cleared before and after each test so that
    // counts of fetches and cache entries start from zero.
    profile_picture_cache_clear();
    model.add_session("u-1", "tok-1");
    // The second account exists from the start, but is used only by tests that sign in as it
    // midway.
    model.add_session("u-2", "tok-2");
    ServiceSettings settings;
    settings.media_host = media.server.base_url();
    set_service_settings_for_tests(settings);
  }
  void TearDown() override {
    // Held picture fetches must be let go first, or they would still be waiting for their replies
    // while the rest is taken down.
    media.release();
    set_service_settings_for_tests(std::nullopt);
    profile_picture_cache_clear();
    SignedInTestSession::TearDown();
  }
  // The rows get predictable ids and names: every tenth accepted contact is an "Ann", the others
  // are "Bo". 200 contacts hold 20 Anns; 52 hold 6 (0, 10, 20, 30, 40, 50). Without `pictures` the
  // reference is empty, so no picture load has anything to fetch.
  void seed(const std::string& owner, int accepted, int saved, bool pictures = false) {
    for (int i = 0; i < accepted; ++i) {
      const std::string id = owner + "-c" + std::to_string(i);
      model.add_accepted(owner, RelationshipsStandIn::card(id, (i % 10 == 0 ? "Ann " : "Bo ") + std::to_string(i), "",
                                                           pictures ? media.server.url("/p/" + id) : "", "mt"));
    }
    for (int i = 0; i < saved; ++i) {
      model.add_saved(owner, RelationshipsStandIn::entry(RelationshipsStandIn::card("", "", ""), owner + "-s" + std::to_string(i),
                                                         "external_email", "s" + std::to_string(i) + "@x.example", "contact"));
    }
  }
  std::optional<zrcore::SessionCredentials> session() { return session_credentials_clone(); }
  std::string owner() { return session()->primary_login_identifier; }
  // Waits for the slot's result and applies it as the host does.
  ContactsApplied apply() {
    for (int i = 0; i < 100; ++i) {
      // The wake count is read before the slot is looked at. A result that lands between the look
      // and the wait has then already raised the count, so its wake is not missed.
      const std::size_t w = test.waker->wakes();
      if (page.slot->has_outcome()) return take_contacts_result(page, owner(), session());
      test.waker->wait_for_wakes(w + 1);
    }
    // Reached when no result came in any round. The empty return has `applied` false, so callers
    // that assert on it stop there.
    ADD_FAILURE() << "no contacts result";
    return {};
  }
  template <class F>
  bool wait_until(F done) {
    // For conditions that may come true without a wake, such as a use count falling. Each round
    // therefore waits 200 ms at most before looking again, about 20 seconds over all rounds.
    for (int i = 0; i < 100; ++i) {
      const std::size_t w = test.waker->wakes();
      if (done()) return true;
      test.waker->wait_for_wakes(w + 1, std::chrono::milliseconds(200));
    }
    return done();
  }
  // A copy taken under the lock. Its snapshot pointer keeps the lists as they were at this moment,
  // even after a later result swaps in new ones.
  ContactsPageState state() {
    std::lock_guard guard(page.state->lock);
    return page.state->value;
  }

  RelationshipsStandIn model{standin};
  HeldMedia media;
  ContactsPage page;
};

TEST_F(ContactsPageTest, FirstLoadThenPagingToTheEnd) {
  // 120 accepted contacts need three pages (50, 50 and 20), while 50 saved ones fill exactly the
  // first. After the first load it is the accepted list alone that has more.
  seed("u-1", 120, 50);
  model.add_incoming("u-1", RelationshipsStandIn::entry(RelationshipsStandIn::card("u-9", "Req", ""), "r1", "user", "u-9", "invited"));
  ASSERT_TRUE(contacts_first_load(page, session(), owner()));
  EXPECT_EQ(state().status, "Loading contacts…");
  EXPECT_FALSE(contacts_first_load(page, session(), owner()));  // once per owner
  ASSERT_TRUE(apply().applied);
  ContactsPageState s = state();
  ASSERT_TRUE(s.snapshot);
  EXPECT_EQ(s.status, "Contacts loaded.");
  EXPECT_EQ(s.owner, owner());
  EXPECT_EQ(s.snapshot->accepted.size(), 50u);
  EXPECT_EQ(s.snapshot->accepted_total, 120u);
  EXPECT_EQ(s.snapshot->saved.size(), 50u);
  EXPECT_EQ(s.snapshot->incoming.size(), 1u);
  EXPECT_TRUE(contacts_has_more(s));

  ASSERT_TRUE(start_contacts_load_more(page, session()));
  EXPECT_FALSE(start_contacts_load_more(page, session()));  // asked already
  ASSERT_TRUE(apply().applied);
  const auto more = standin.calls_of("VAPI_Relationships_ListAddressBookContacts").back().request->p3;
  // The saved list is asked for as well, although all 50 are held: its offset is the held count,
  // and the page that comes back is empty.
  EXPECT_EQ(more, (std::vector<std::string>{"external", "", "50", "50"}));
  s = state();
  EXPECT_EQ(s.snapshot->accepted.size(), 100u);
  EXPECT_EQ(s.status, "More contacts loaded.");
  ASSERT_TRUE(start_contacts_load_more(page, session()));
  apply();
  // The last page brings 20 rows: 100 + 20 reaches the total of 120, which ends the paging.
  EXPECT_EQ(state().snapshot->accepted.size(), 120u);
  EXPECT_FALSE(contacts_has_more(state()));
  EXPECT_FALSE(start_contacts_load_more(page, session()));
}

TEST_F(ContactsPageTest, MoreNeverHoldsARowTwiceAndAnEmptyPageStopsPaging) {
  seed("u-1", 60, 0);
  ASSERT_TRUE(contacts_first_load(page, session(), owner()));
  apply();
  // The service reports more than it gives: the same rows again.
  RObj repeat;
  // A scripted reply is used for the next call of this operation. It claims a total of 60 but
  // gives one row the page already holds and one new one.
  repeat.req = "VAPI_Relationships_ListAcceptedContacts";
  repeat.p1 = "Success";
  repeat.p3 = {"60", "0", "50"};
  repeat.p4 = {RelationshipsStandIn::card("u-1-c0", "Dup", ""), RelationshipsStandIn::card("new", "New", "")};
  standin.push_reply(repeat.req, ServiceReply::envelope(repeat));
  ASSERT_TRUE(start_contacts_load_more(page, session()));
  apply();
  // "u-1-c0" came with the first page and is dropped, "new" is kept: 50 + 1 = 51.
  EXPECT_EQ(state().snapshot->accepted.size(), 51u);
  repeat.p4 = {};
  standin.push_reply(repeat.req, ServiceReply::envelope(repeat));
  // The held count has moved from 50 to 51, so this request differs from the last one and may
  // start.
  ASSERT_TRUE(start_contacts_load_more(page, session()));
  apply();
  // 51 of 60 still says that more exist, but the next request would again be the empty query with
  // offsets 51 and 0, equal to `last_more_request`. Without that comparison an empty page would be
  // fetched over and over.
  EXPECT_EQ(state().snapshot->accepted.size(), 51u);
  // Nothing new came: the same page would be asked for again, so nothing starts.
  EXPECT_FALSE(start_contacts_load_more(page, session()));
}

TEST_F(ContactsPageTest, ThePullEndsWithTheNextResultOrAtOnce) {
  seed("u-1", 3, 0);
  ASSERT_TRUE(contacts_first_load(page, session(), owner()));
  auto early = std::make_shared<std::atomic<bool>>(false);
  EXPECT_FALSE(contacts_refresh(page, session(), false, early));  // busy: ends at once
  EXPECT_TRUE(early->load());
  apply();
  auto pull = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(contacts_refresh(page, session(), false, pull));
  // The reload may already be finished here. The flag waits for the result to be applied, so a
  // pull does not end before the new rows are in the state.
  EXPECT_FALSE(pull->load());
  apply();
  EXPECT_TRUE(pull->load());
  EXPECT_EQ(state().status, "Contacts refreshed.");
  auto none = std::make_shared<std::atomic<bool>>(false);
  // With no session no task starts and no later result would end the pull, so the flag has to be
  // set within the call.
  EXPECT_FALSE(contacts_refresh(page, std::nullopt, false, none));
  EXPECT_TRUE(none->load());
}

TEST_F(ContactsPageTest, PushesDuringABusySlotGiveOneReloadOfTheLargestKind) {
  seed("u-1", 3, 0);
  // Before any snapshot: recorded, served after the first result.
  contacts_push_arrived(page, session(), kPushReloadRequests);
  // Only the kind is kept: with no snapshot held, the push starts no task of its own.
  EXPECT_EQ(state().pending_push_reload, kPushReloadRequests);
  ASSERT_TRUE(contacts_first_load(page, session(), owner()));
  contacts_push_arrived(page, session(), kPushReloadAccepted);
  contacts_push_arrived(page, session(), kPushReloadRequests);
  // Kinds are ordered by how much they reload. Accepted (1) replaced the waiting requests kind
  // (0), and the later requests push does not lower it again.
  EXPECT_EQ(state().pending_push_reload, kPushReloadAccepted);
  // The request arrives after the first load has listed and before the
  // reload lists (the reload starts with the first result's apply).
  ASSERT_TRUE(wait_until([&] { return page.slot->has_outcome(); }));
  // The first load's lists are already read at this point, so this request can reach the page only
  // through the reload.
  model.add_incoming("u-1", RelationshipsStandIn::entry(RelationshipsStandIn::card("u-9", "Req", ""), "r1", "user", "u-9", "invited"));
  apply();  // the first load's result; the accepted reload starts
  // Applying the first result both clears the waiting kind and starts its reload. Left in place,
  // the kind would start another reload after every result.
  EXPECT_EQ(state().pending_push_reload, kNoPushReload);
  apply();
  EXPECT_EQ(state().status, "Contacts updated.");
  // The accepted kind lists the requests too, which is why one reload can stand for both waiting
  // kinds.
  EXPECT_EQ(state().snapshot->incoming.size(), 1u);
  // One call from the first load and one from the reload; three pushes did not make three reloads.
  EXPECT_EQ(standin.calls_of("VAPI_Relationships_ListAcceptedContacts").size(), 2u);
  EXPECT_EQ(standin.calls_of("VAPI_Relationships_ListRelationships").size(), 1u);  // not a full reload
  EXPECT_FALSE(page.slot->busy());
}

TEST_F(ContactsPageTest, ASearchStaysASearchThroughPushesAndPaging) {
  seed("u-1", 200, 0);  // 20 named Ann
  ASSERT_TRUE(contacts_first_load(page, session(), owner()));
  apply();
  ASSERT_TRUE(contacts_search(page, session(), "  ann "));
  apply();
  // The query is stored trimmed. The lower-case "ann" finds the rows named "Ann".
  EXPECT_EQ(state().snapshot->query, "ann");
  EXPECT_EQ(state().snapshot->accepted_total, 20u);
  EXPECT_EQ(state().snapshot->accepted.size(), 20u);
  const std::size_t searches = standin.calls_of("VAPI_Relationships_SearchAcceptedContacts").size();
  contacts_push_arrived(page, session(), kPushReloadAccepted);
  apply();
  // The push reload goes through the search operation because a query is held. The plain listing
  // would put all 200 contacts under the search text.
  EXPECT_EQ(standin.calls_of("VAPI_Relationships_SearchAcceptedContacts").size(), searches + 1);
  EXPECT_EQ(state().snapshot->accepted_total, 20u);
  EXPECT_FALSE(contacts_has_more(state()));
  // A more page fetched for another query is not mixed in.
  ASSERT_TRUE(contacts_search(page, session(), ""));
  apply();
  EXPECT_EQ(state().snapshot->accepted_total, 200u);
  ASSERT_TRUE(start_contacts_load_more(page, session()));
  {
    std::lock_guard guard(page.state->lock);
    // The snapshot is shared and never edited, so the test also copies it and swaps the copy in.
    auto s = std::make_shared<RelationshipsSnapshot>(*page.state->value.snapshot);
    s->query = "zed";  // as if a search had been applied meanwhile
    page.state->value.snapshot = s;
  }
  apply();
  // The page was fetched for the empty query while the held snapshot now says "zed". Its 50 rows
  // are dropped; mixed in, they would make 100.
  EXPECT_EQ(state().snapshot->accepted.size(), 50u);
}

TEST_F(ContactsPageTest, TheRelistReportsTheFirstFailureInListingOrder) {
  // The accepted list succeeds and two later ones fail. Relationships come before the saved
  // contacts in listing order, so the 502 is reported whichever reply arrives first.
  standin.push_reply("VAPI_Relationships_ListAddressBookContacts", ServiceReply::malformed("x", 500));
  standin.push_reply("VAPI_Relationships_ListRelationships", ServiceReply::malformed("x", 502));
  ASSERT_TRUE(contacts_first_load(page, session(), owner()));
  const ContactsApplied failed = apply();
  ASSERT_TRUE(failed.failure);
  EXPECT_EQ(*failed.failure, "VAPI_Relationships_ListRelationships HTTP 502");
  EXPECT_EQ(state().status, *failed.failure);
  // A failure sets the status and builds no snapshot, so the page stays without lists.
  EXPECT_FALSE(state().snapshot);
  // A failed first load is not repeated by entering the page again.
  EXPECT_FALSE(contacts_first_load(page, session(), owner()));
}

TEST_F(ContactsPageTest, AnAccountSwitchMidTaskLetsNothingOfTheFirstAccountThrough) {
  seed("u-1", 5, 0, true);
  seed("u-2", 2, 0);
  auto gate = std::make_shared<ReplyGate>();
  RObj held;
  held.req = "VAPI_Relationships_ListAcceptedContacts";
  held.p1 = "Success";
  held.p3 = {"1"};
  held.p4 = {RelationshipsStandIn::card("from-a", "A's contact", "")};
  // Holds the first account's accepted list, so its task is certain to be unfinished when the
  // account changes.
  standin.push_reply(held.req, ServiceReply::envelope(held).held_by(gate));
  auto pull = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(contacts_first_load(page, session(), owner()));
  {
    // The first load takes no flag to end, so the waiting pull is put into the state by hand.
    std::lock_guard guard(page.state->lock);
    page.state->value.pending_refresh_done = pull;
  }
  // Without this wait the switch could happen before the first account's request had reached the
  // service.
  ASSERT_TRUE(gate->wait_until_held());
  const std::uint64_t generation = state().generation;
  sign_in("u-2", "tok-2");
  // Starts although the first account's task still hangs: the reset for the new owner abandons it,
  // which frees the slot.
  ASSERT_TRUE(contacts_first_load(page, session(), owner()));
  EXPECT_TRUE(pull->load());  // the old pull does not spin for ever
  // The raised generation also shuts out pictures that were being loaded for the first account.
  EXPECT_GT(state().generation, generation);
  gate->release();
  // The late reply with "from-a" goes to the abandoned task, so the result taken here is the
  // second account's.
  apply();
  const ContactsPageState s = state();
  ASSERT_TRUE(s.snapshot);
  EXPECT_EQ(s.owner, "u-2@example.com");
  ASSERT_EQ(s.snapshot->accepted.size(), 2u);
  for (const AcceptedContact& a : s.snapshot->accepted) EXPECT_TRUE(column(a.texts, 0).starts_with("u-2")) << a.texts[0];
}

TEST_F(ContactsPageTest, PicturesEightAtATimeOneApplyOneWake) {
  seed("u-1", 20, 0, true);
  ASSERT_TRUE(contacts_first_load(page, session(), owner()));
  apply();
  ASSERT_TRUE(state().request_pending);
  // 20 pictures are wanted, but the load stops at 8 open fetches and 12 wait for a free place.
  ASSERT_TRUE(media.wait_in_flight(8));
  // Both counts are read while every fetch is held, so the load cannot have applied anything yet
  // and the +1 checks below measure it alone.
  const std::uint64_t revision = state().revision;
  const std::size_t wakes = test.waker->wakes();
  {
    std::lock_guard guard(media.lock);
    EXPECT_EQ(media.in_flight, 8);
  }
  EXPECT_FALSE(start_contact_picture_load(page));  // one load at a time
  media.release();
  ASSERT_TRUE(wait_until([&] { return !state().request_pending; }));
  EXPECT_LE(media.peak, 8);
  EXPECT_EQ(media.served, 20);
  const ContactsPageState s = state();
  // All 20 pictures arrive in a single new snapshot. One apply for each picture would copy the
  // lists and redraw the page 20 times.
  EXPECT_EQ(s.revision, revision + 1);  // one apply
  EXPECT_EQ(test.waker->wakes(), wakes + 1);  // one wake
  for (const AcceptedContact& a : s.snapshot->accepted) {
    ASSERT_TRUE(a.picture) << a.texts[0];
    // Fetches may finish in any order; the path in the body shows that each picture went to its
    // own contact.
    EXPECT_EQ(*a.picture, "picture /p/" + a.texts[0]);
    EXPECT_FALSE(a.picture_pending);
  }
  // A reload finds them cached and starts no load.
  ASSERT_TRUE(contacts_refresh(page, session(), false, nullptr));
  apply();
  // Applying the refresh filled the pictures from the cache, so no row is pending and the media
  // server still counts 20 requests.
  EXPECT_FALSE(state().request_pending);
  EXPECT_EQ(media.served, 20);
}

TEST_F(ContactsPageTest, ARefreshDuringAPictureLoadDropsItsOutcomes) {
  seed("u-1", 3, 0, true);
  ASSERT_TRUE(contacts_first_load(page, session(), owner()));
  apply();
  // All three fetches are held, so the refresh below is applied while the load is certainly still
  // running.
  ASSERT_TRUE(media.wait_in_flight(3));
  // The refreshed lists name no pictures: no new load, and the running one
  // is for older data.
  model.clear("u-1");
  seed("u-1", 3, 0, false);
  ASSERT_TRUE(contacts_refresh(page, session(), false, nullptr));
  apply();
  // The flag is already down although the old fetches still hang: applying the refresh detached
  // the page from that load.
  EXPECT_FALSE(state().request_pending);
  const std::uint64_t revision = state().revision;
  media.release();
  // The old load is over once it let go of the page state.
  ASSERT_TRUE(wait_until([&] { return page.state.use_count() == 1; }));
  // The fetched pictures are still cached for later use; only writing them into the page is
  // refused, because the generation has moved on.
  EXPECT_EQ(profile_picture_cache_usage().entries, 3u);
  EXPECT_EQ(state().revision, revision);
  for (const AcceptedContact& a : state().snapshot->accepted) EXPECT_FALSE(a.picture) << a.texts[0];
}

TEST(ContactPictureRequests, WhichRowsAreFetched) {
  // One row for each reason. The first is wanted and shows that reference and token are trimmed.
  // The others have a blank reference, a picture already, no token column, and a row that is not
  // pending.
  AcceptedContact pending{RelationshipsStandIn::card("a", "A", "", " https://m/a ", " t "), nullptr, nullptr, true};
  AcceptedContact blank{RelationshipsStandIn::card("b", "B", "", "   ", "t"), nullptr, nullptr, true};
  AcceptedContact held{RelationshipsStandIn::card("c", "C", "", "https://m/c", "t"), nullptr,
                       std::make_shared<const std::string>("x"), true};
  AcceptedContact short_row{{"d", "D", "", "https://m/d"}, nullptr, nullptr, true};
  AcceptedContact done{RelationshipsStandIn::card("e", "E", "", "https://m/e", "t"), nullptr, nullptr, false};
  const auto requests = contact_picture_requests({pending, blank, held, short_row, done});
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], (ContactPictureRequest{"a", MediaCdnRequest{"https://m/a", "t", "x-tovra-token"}}));
  // The row has only four texts, so the missing token is read as empty and the picture is still
  // asked for.
  EXPECT_EQ(requests[1], (ContactPictureRequest{"d", MediaCdnRequest{"https://m/d", "", "x-tovra-token"}}));
}

// ----- contact actions ---------------------------------------------------------------

using R = RelationshipsStandIn;

// A request identity: a version 7 UUID in its hyphenated lower-case form.
bool is_v7(const std::string& id) {
  // 32 hex digits and 4 hyphens make 36 characters. Index 14 opens the third group, where a UUID
  // carries its version.
  if (id.size() != 36 || id[14] != '7') return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char ch = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (ch != '-') return false;
    } else if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) {
      return false;
    }
  }
  return true;
}

ContactEntry entry_of(R::Row row) { return contact_entries_from_rows({std::move(row)}).front(); }

class ContactActionsTest : public ContactsPageTest {
 protected:
  // Each action test begins with an applied first load and a free slot. 52 contacts leave two
  // beyond the first page, so a test can still start paging; the one relationship is both blocked
  // and muted, so each can be undone separately.
  void SetUp() override {
    ContactsPageTest::SetUp();
    seed("u-1", 52, 2);  // Ann 0, 10, 20, 30, 40, 50
    model.add_incoming("u-1", R::entry(R::card("u-7", "Ann Req", ""), "in-1", "user", "u-7", "invited"));
    model.add_outgoing("u-1", R::entry(R::card("", "", ""), "out-1", "email", "sam@x.example", "invited"));
    model.add_relationship("u-1", R::entry(R::card("u-8", "Spam", ""), "rel-1", "user", "u-8", "none", "blocked", "muted"));
    ASSERT_TRUE(contacts_first_load(page, session(), owner()));
    apply();
    ASSERT_TRUE(state().snapshot);
  }
  // The reference points into the snapshot the page holds, not into the copy state() returned. It
  // is good until the next applied change swaps that snapshot, so callers use it at once.
  const ContactEntry& incoming() { return state().snapshot->incoming.at(0); }
  // Runs `action` to its applied result.
  ContactsApplied run(ContactAction action) {
    // No value means the action started; otherwise this is the text of the refusal, and no result
    // would follow.
    const std::optional<std::string> refused = start_contact_action(page, session(), std::move(action));
    EXPECT_FALSE(refused) << *refused;
    return apply();
  }
  // The next `operation` is answered with success only when the gate opens.
  std::shared_ptr<ReplyGate> hold_next(const std::string& operation) {
    auto gate = std::make_shared<ReplyGate>();
    RObj ok;
    ok.req = operation;
    ok.p1 = "Success";
    standin.push_reply(operation, ServiceReply::envelope(ok).held_by(gate));
    return gate;
  }
  // The texts of the last call of `operation`, its request identity checked
  // and taken off.
  std::vector<std::string> sent(std::string_view operation) {
    const auto calls = standin.calls_of(operation);
    if (calls.empty() || !calls.back().request) return {"<not sent>"};
    std::vector<std::string> p3 = calls.back().request->p3;
    EXPECT_TRUE(!p3.empty() && is_v7(p3.back())) << operation;
    if (!p3.empty()) p3.pop_back();
    return p3;
  }
};

TEST_F(ContactActionsTest, EachActionSendsItsTextsThenAFreshIdentityAndRelists) {
  // Copied before the first action, since every relist swaps the snapshot these entries come from.
  const ContactEntry blocked = state().snapshot->relationships.at(0);
  const ContactEntry saved = state().snapshot->saved.at(0);
  ContactEntry short_entry;
  short_entry.texts = {"x", "y"};  // fewer than 3 texts: empty kind
  struct Case {
    ContactAction action;
    std::string operation;
    std::vector<std::string> texts;
    std::string status;
  };
  // The cases run in order on the same lists, and the checks after the loop depend on it: the
  // subject is unblocked, unmuted and muted again, so it ends as "none" and "muted". Subject
  // values and written tags go out as given, spaces included (" u-5 ", " [1] "), while tags of
  // nothing but white space, the no-break space too, are sent as "[]".
  const Case cases[] = {
      {unblock_subject_action(blocked), "VAPI_Relationships_UnblockSubject", {"user", "u-8"}, "Subject unblocked."},
      {unmute_subject_action(blocked), "VAPI_Relationships_UnmuteSubject", {"user", "u-8"}, "Subject unmuted."},
      {mute_subject_action(blocked), "VAPI_Relationships_MuteSubject", {"user", "u-8", "0"}, "Subject muted."},
      {block_subject_action("user", " u-5 ", ""), "VAPI_Relationships_BlockSubject", {"user", " u-5 ", ""},
       "Subject blocked."},
      {upsert_contact_action("external_email", "s0@x.example", "", "", " \u00a0"), "VAPI_Relationships_UpsertContact",
       {"external_email", "s0@x.example", "", "", "[]", "manual"}, "Contact saved."},
      {upsert_contact_action("external_email", "s0@x.example", "Sam", "n", " [1] "), "VAPI_Relationships_UpsertContact",
       {"external_email", "s0@x.example", "Sam", "n", " [1] ", "manual"}, "Contact saved."},
      {remove_contact_action(saved), "VAPI_Relationships_RemoveContact", {"external_email", "s0@x.example"},
       "Contact removed."},
      {cancel_request_action(state().snapshot->outgoing.at(0)), "VAPI_Relationships_RemoveContact",
       {"email", "sam@x.example"}, "Contact request cancelled."},
      {mute_subject_action(short_entry), "VAPI_Relationships_MuteSubject", {"", "", "0"}, ""},
      {decline_request_action(incoming()), "VAPI_Relationships_DeclineContactRequest", {"u-7"},
       "Contact request declined."},
  };
  for (const Case& c : cases) {
    // Counted anew for each case, so the check below sees this action's relist and not those of
    // earlier cases.
    const std::size_t relists = standin.calls_of("VAPI_Relationships_ListRelationships").size();
    const ContactsApplied applied = run(c.action);
    EXPECT_EQ(sent(c.operation), c.texts) << c.operation;
    if (c.status.empty()) {
      // The service refuses an empty subject: the page keeps its lists.
      EXPECT_TRUE(applied.failure) << c.operation;
      // A refused action ends before its relist, so the number of listings stays the same.
      EXPECT_EQ(standin.calls_of("VAPI_Relationships_ListRelationships").size(), relists);
      continue;
    }
    EXPECT_FALSE(applied.failure) << *applied.failure;
    EXPECT_EQ(state().status, c.status);
    // Every list again, the requests too.
    EXPECT_EQ(standin.calls_of("VAPI_Relationships_ListRelationships").size(), relists + 1) << c.operation;
  }
  const RelationshipsSnapshot s = *state().snapshot;
  EXPECT_TRUE(s.incoming.empty());  // declined
  EXPECT_TRUE(s.outgoing.empty());  // cancelled
  // The two upserts named the existing s0 and added no row, so removing it leaves one of the two
  // saved contacts.
  EXPECT_EQ(s.saved.size(), 1u);    // s0 removed
  ASSERT_FALSE(s.relationships.empty());
  EXPECT_EQ(column(s.relationships[0].texts, 9), "none");
  EXPECT_EQ(column(s.relationships[0].texts, 10), "muted");
  // Two presses of the same action are two requests.
  const auto identities = standin.calls_of("VAPI_Relationships_UpsertContact");
  ASSERT_EQ(identities.size(), 2u);
  EXPECT_NE(identities[0].request->p3.back(), identities[1].request->p3.back());
}

// Blocking a contact takes the person out of the contacts (and so out of
// what the sharing picker offers) and into the Safety tab under their name;
// unblocking brings them back. (The blocked contact stayed first in
// Contacts, and its Safety row was titled with the user's UUID.)
TEST_F(ContactActionsTest, ABlockedContactLeavesTheContactsUnderItsNameUntilUnblocked) {
  const RelationshipsSnapshot before = *state().snapshot;
  ASSERT_FALSE(before.accepted.empty());
  // Column 0 is the user's id and column 1 the name. The rest of the test follows this one person
  // by both.
  const std::string first = before.accepted.front().texts.at(0);
  const std::string name = before.accepted.front().texts.at(1);
  const auto listed = [&](const RelationshipsSnapshot& s) {
    return std::any_of(s.accepted.begin(), s.accepted.end(),
                       [&](const AcceptedContact& a) { return a.texts.at(0) == first; });
  };
  ASSERT_TRUE(listed(before));

  ASSERT_FALSE(run(block_subject_action("user", first, "")).failure);
  const RelationshipsSnapshot blocked = *state().snapshot;
  EXPECT_FALSE(listed(blocked));
  EXPECT_EQ(blocked.accepted_total + 1, before.accepted_total);
  std::vector<std::string> titles;
  for (const ContactEntry& e : safety_entries(blocked.relationships)) titles.push_back(entry_title(e));
  EXPECT_NE(std::find(titles.begin(), titles.end(), name), titles.end()) << ::testing::PrintToString(titles);
  EXPECT_EQ(std::find(titles.begin(), titles.end(), first), titles.end())
      << "a Safety row titled with the UUID";
  // A search does not find the blocked person either.
  {
    // The query is set directly because contacts_search would start a reload of its own. The next
    // action's relist reads it from the state.
    std::lock_guard guard(page.state->lock);
    page.state->value.query = name;
  }
  // Any action that relists everything would do here. The search for the person's exact name must
  // come back without them.
  ASSERT_FALSE(run(mute_subject_action(safety_entries(blocked.relationships).front())).failure);
  EXPECT_FALSE(listed(*state().snapshot));
  {
    // Cleared so that the relist after the unblocking lists all contacts again and its total can
    // be compared with the one at the start.
    std::lock_guard guard(page.state->lock);
    page.state->value.query.clear();
  }

  // Looked up afresh, since the mute has relisted and the entry must be the one the page shows
  // now.
  ContactEntry entry;
  for (const ContactEntry& e : safety_entries(state().snapshot->relationships))
    if (entry_title(e) == name) entry = e;
  ASSERT_FALSE(run(unblock_subject_action(entry)).failure);
  EXPECT_TRUE(listed(*state().snapshot));
  EXPECT_EQ(state().snapshot->accepted_total, before.accepted_total);
}

TEST_F(ContactActionsTest, AStartWhileATaskRunsOrWithoutASessionIsRefusedAndSendsNothing) {
  // Paging is the task that keeps the slot busy; its held reply makes sure it is still running
  // during the refusals below.
  const auto gate = hold_next("VAPI_Relationships_ListAcceptedContacts");
  ASSERT_TRUE(start_contacts_load_more(page, session()));
  ASSERT_TRUE(gate->wait_until_held());
  const std::string busy = page.slot->status;
  for (ContactAction a : {accept_request_action(incoming()), block_subject_action("user", "u-5", "r"),
                          request_contact_action("a@x.example"), remove_contact_action(incoming())}) {
    // Kept aside because the action is moved into the call on the next line.
    const std::string operation = a.operation;
    EXPECT_EQ(start_contact_action(page, session(), std::move(a)), "task already in progress") << operation;
    EXPECT_TRUE(standin.calls_of(operation).empty()) << operation;
  }
  // Four refusals have not overwritten the running task's status text.
  EXPECT_EQ(page.slot->status, busy);
  // A search typed meanwhile is stored, not loaded; the next refresh uses it.
  EXPECT_FALSE(contacts_search(page, session(), " ann "));
  EXPECT_EQ(state().query, "ann");
  gate->release();
  apply();
  EXPECT_EQ(start_contact_action(page, std::nullopt, accept_request_action(incoming())), kContactsNeedSession);
  EXPECT_FALSE(page.slot->busy());
  ASSERT_TRUE(contacts_refresh(page, session(), false, nullptr));
  apply();
  EXPECT_EQ(state().snapshot->query, "ann");
  // Of the 52 contacts, 0, 10, 20, 30, 40 and 50 are named Ann. "Ann Req" is still only a request
  // and does not count.
  EXPECT_EQ(state().snapshot->accepted_total, 6u);
}

TEST_F(ContactActionsTest, AcceptRelistsTheAcceptedPageWithTheHeldQueryAndKeepsTheRest) {
  struct Case {
    std::string query;
    std::size_t shown;
    std::uint64_t total;
  };
  // Without a search: the first 50 of all 53; under "ann": the 7 matching
  // (the accepted requester is one), never the unfiltered first 50.
  for (const Case& c : {Case{"", 50, 53}, Case{"ann", 7, 7}}) {
    SCOPED_TRACE(c.query);
    // Accepting changes the service's lists, so each round starts again from the same rows.
    model.clear("u-1");
    seed("u-1", 52, 2);
    model.add_incoming("u-1", R::entry(R::card("u-7", "Ann Req", ""), "in-1", "user", "u-7", "invited"));
    model.add_outgoing("u-1", R::entry(R::card("", "", ""), "out-1", "email", "sam@x.example", "invited"));
    ASSERT_TRUE(contacts_search(page, session(), c.query));
    apply();
    // The search carries the held request lists over, and in the second round the first accept has
    // emptied the incoming one. This refresh fetches both request lists again.
    ASSERT_TRUE(contacts_refresh(page, session(), true, nullptr));
    apply();
    ASSERT_EQ(state().snapshot->query, c.query);
    ASSERT_EQ(state().snapshot->incoming.size(), 1u);
    // Lists held at the press stay as held: an outgoing request the service
    // gained meanwhile is not shown, the saved total is the held one.
    model.add_outgoing("u-1", R::entry(R::card("", "", ""), "out-2", "email", "new@x.example", "invited"));
    const RelationshipsSnapshot before = *state().snapshot;
    run(accept_request_action(incoming()));
    EXPECT_EQ(sent("VAPI_Relationships_AcceptContactRequest"), (std::vector<std::string>{"u-7"}));
    const RelationshipsSnapshot s = *state().snapshot;
    EXPECT_EQ(state().status, "Contact request accepted.");
    // 52 contacts and the accepted requester make 53, of which the first page shows 50. For "ann"
    // the 6 Anns and "Ann Req" make 7, all on one page.
    EXPECT_EQ(s.accepted.size(), c.shown);
    EXPECT_EQ(s.accepted_total, c.total);
    EXPECT_EQ(s.query, c.query);
    EXPECT_TRUE(s.incoming.empty());
    // A full relist would bring in "out-2"; equal lists show that the accept fetched only the
    // accepted page and the incoming requests.
    EXPECT_EQ(s.outgoing, before.outgoing);
    EXPECT_EQ(s.saved, before.saved);
    EXPECT_EQ(s.saved_total, before.saved_total);
    EXPECT_EQ(s.relationships, before.relationships);
    if (!c.query.empty()) {
      for (const AcceptedContact& a : s.accepted) EXPECT_TRUE(column(a.texts, 1).starts_with("Ann")) << a.texts[1];
    }
  }
}

TEST_F(ContactActionsTest, PartialRelistsReportTheirFirstFailureInListingOrder) {
  // Accept: the accepted page before the incoming requests, though both fail.
  standin.push_reply("VAPI_Relationships_ListContactRequests", ServiceReply::malformed("x", 503));
  standin.push_reply("VAPI_Relationships_ListAcceptedContacts", ServiceReply::malformed("x", 502));
  const RelationshipsSnapshot before = *state().snapshot;
  ContactsApplied failed = run(accept_request_action(incoming()));
  ASSERT_TRUE(failed.failure);
  EXPECT_EQ(*failed.failure, "VAPI_Relationships_ListAcceptedContacts HTTP 502");
  // The accept itself went through and only the listing after it failed. The page keeps its old
  // lists, with the accepted request still shown, until a later reload.
  EXPECT_EQ(*state().snapshot, before);  // accepted on the service, lists unchanged here
  EXPECT_TRUE(model.lists("u-1").incoming.empty());
  // Request contact: the outgoing listing's failure.
  standin.push_reply("VAPI_Relationships_ListContactRequests", ServiceReply::malformed("x", 500));
  failed = run(request_contact_action("  new@x.example\t"));
  // The name is trimmed before it is sent, the tab included.
  EXPECT_EQ(sent("VAPI_Relationships_RequestContactByUname"), (std::vector<std::string>{"new@x.example"}));
  ASSERT_TRUE(failed.failure);
  EXPECT_EQ(*failed.failure, "VAPI_Relationships_ListContactRequests HTTP 500");
}

TEST_F(ContactActionsTest, RequestContactShowsTheNewOutgoingPageOverTheHeldLists) {
  const RelationshipsSnapshot before = *state().snapshot;
  run(request_contact_action(" new@x.example "));
  RelationshipsSnapshot s = *state().snapshot;
  EXPECT_EQ(state().status, "Contact request submitted.");
  ASSERT_EQ(s.outgoing.size(), 2u);
  EXPECT_EQ(relationship_subject_value(s.outgoing[1].texts), "new@x.example");
  // With the old outgoing list put back, one comparison of the whole snapshot shows that nothing
  // else changed.
  s.outgoing = before.outgoing;
  EXPECT_EQ(s, before);
  // Never loaded: only the outgoing list, both totals 0.
  contacts_page_reset(page, owner());
  run(request_contact_action("third@x.example"));
  s = *state().snapshot;
  // "out-1", the request made above and this one: the outgoing list comes whole from the service,
  // although the page held nothing.
  EXPECT_EQ(s.outgoing.size(), 3u);
  EXPECT_TRUE(s.accepted.empty() && s.saved.empty() && s.incoming.empty() && s.relationships.empty());
  EXPECT_EQ(s.accepted_total + s.saved_total, 0u);
}

TEST_F(ContactActionsTest, AnActionOvertakenByAnAccountSwitchLeavesNothing) {
  const auto gate = hold_next("VAPI_Relationships_BlockSubject");
  ASSERT_FALSE(start_contact_action(page, session(), block_subject_action("user", "u-5", "")));
  ASSERT_TRUE(gate->wait_until_held());
  sign_in("u-2", "tok-2");
  // Reset by hand after the sign-in, so owner() already names the second account.
  contacts_page_reset(page, owner());
  const std::size_t relists = standin.calls_of("VAPI_Relationships_ListRelationships").size();
  gate->release();
  // The abandoned task goes on once its reply is released and reaches its relist. Waiting for that
  // call shows that its result could have arrived, so the checks below do not pass merely by being
  // early.
  ASSERT_TRUE(standin.wait_for_calls(relists + 1, "VAPI_Relationships_ListRelationships"));
  // The reset abandoned the first account's task: the next result the page
  // takes is the new account's own action, over its own lists.
  run(mute_subject_action(entry_of(R::entry(R::card("u-6", "", ""), "x", "user", "u-6", "none"))));
  EXPECT_EQ(state().status, "Subject muted.");
  ASSERT_TRUE(state().snapshot);
  EXPECT_TRUE(state().snapshot->accepted.empty());
  // The single row is the subject just muted for the second account; "u-5", blocked by the first,
  // is absent.
  EXPECT_EQ(state().snapshot->relationships.size(), 1u);
  EXPECT_FALSE(page.slot->busy());
}

TEST(ContactEditorTest, ChecksRunInOrderAndTheFirstFailureIsReported) {
  struct Case {
    std::string value;
    std::string tags;
    std::string message;  // empty: accepted
  };
  // The case with a blank value and broken tags shows the order: the missing subject is reported
  // and the tags error is not. Blank tags pass, as does any array with white space around it,
  // whatever it holds. The last two rows fix the nesting limit: 129 open brackets are refused, 128
  // are accepted.
  const Case cases[] = {
      {"a@x", "", ""},
      {"a@x", " \t\u00a0", ""},
      {"a@x", "\u00a0 [\"x\", 1] \n", ""},
      {"a@x", "[]", ""},
      {" ", "{", "Subject identifier is required."},
      {"a@x", "{\"a\": 1}", "Tags JSON must be an array, for example []."},
      {"a@x", "3", "Tags JSON must be an array, for example []."},
      {"a@x", "[1, 2", "Tags JSON is invalid: "},
      {"a@x", "[] x", "Tags JSON is invalid: "},
      {"a@x", std::string(129, '[') + std::string(129, ']'), "Tags JSON is invalid: "},
      {"a@x", std::string(128, '[') + std::string(128, ']'), ""},
  };
  for (const Case& c : cases) {
    ContactEditorTexts t;
    t.value = c.value;
    t.tags_json = c.tags;
    const std::optional<std::string> message = contact_editor_check(t);
    if (c.message.empty()) {
      EXPECT_FALSE(message) << c.tags << ": " << *message;
    } else {
      ASSERT_TRUE(message) << c.tags;
      EXPECT_TRUE(message->starts_with(c.message)) << *message;
      // The invalid case carries the reader's description after the prefix.
      if (c.message.ends_with(": ")) {
        // The wording after the prefix is the JSON reader's own, so the test asks only that there
        // is some.
        EXPECT_GT(message->size(), c.message.size());
      }
    }
  }
}

TEST(ContactEditorTest, FieldsComeFromTheEntrysColumns) {
  ContactEntry e;
  // Indexes 0 to 14, all empty at first, so a field read from a wrong column would come out empty.
  e.texts = std::vector<std::string>(15);
  e.texts[2] = "external_phone";
  e.texts[6] = "+1 555";
  e.texts[7] = "Pat";
  e.texts[14] = "notes";
  ContactEditorTexts t = contact_editor_texts(e);
  EXPECT_EQ(t.kind, "external_phone");
  EXPECT_EQ(t.value, "+1 555");
  EXPECT_EQ(t.display_name, "Pat");
  EXPECT_EQ(t.notes, "notes");
  EXPECT_EQ(t.tags_json, "[]");  // 15 columns: no tags column
  // Ten columns keep the name (7) and lose the notes (14): a missing column reads as empty text.
  e.texts.resize(10);
  t = contact_editor_texts(e);
  EXPECT_EQ(t.display_name, "Pat");
  EXPECT_EQ(t.notes, "");
  // Two columns end before the kind (2), so even that is empty and the entry still gives usable
  // editor fields.
  e.texts.resize(2);
  EXPECT_EQ(contact_editor_texts(e).kind, "");
}

}  // namespace
}  // namespace daxo_app_shared::relationships
