#include "core/vessa/vessa_client.hpp"

#include <gtest/gtest.h>

#include "client_task/client_task.hpp"
#include "core/user_profile/tests/signed_in_test_session.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/text.hpp"
#include "session_cache/client_state.hpp"
#include "standin/services/vessa_standin.hpp"

namespace daxo_app_shared::vessa {
namespace {

using daxo::standin::RecordedHeader;
using daxo::standin::ServiceReply;
using daxo::standin::VessaNotification;
using daxo::standin::VessaStandIn;

constexpr const char* kKey = "vessa-key-1";

class VessaClientTest : public testing::SignedInTestSession {
 protected:
  void SetUp() override {
    SignedInTestSession::SetUp();
    {
      ClientStateLock client = lock_client_state();
      client->vessa_session_key = std::string("  ") + kKey + " ";
    }
    set_vessa_address_source([url = standin.base_url()] { return url + "/api"; });
    model.add_key(kKey);
  }
  void TearDown() override {
    set_vessa_address_source(nullptr);
    SignedInTestSession::TearDown();
  }
  void seed(int calendar, int system) {
    for (int i = 0; i < calendar + system; ++i) {
      VessaNotification n;
      n.id = "n-" + std::to_string(i);
      n.api_code = i < calendar ? "VAPI_PatchEvent" : "SAPI_PasswordChanged";
      n.occurred_at = 1'700'000'000'000 - i * 60'000;
      n.actor_user_id = "u-2";
      n.payload_json = R"({"actor":["","Ann"]})";
      n.read = i % 3 == 0;
      model.add(kKey, n);
    }
  }
  std::vector<std::string> sent_p3(std::string_view operation) {
    const auto calls = standin.calls_of(operation);
    return calls.empty() || !calls.back().request ? std::vector<std::string>{} : calls.back().request->p3;
  }

  VessaStandIn model{standin};
};

TEST_F(VessaClientTest, EveryOperationSendsItsArgumentsUnderOneHeader) {
  seed(20, 5);
  auto first = run(vessa_list_notifications({"", NotificationTab::Calendar, true}));
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  EXPECT_EQ(first->items.size(), 15u);
  EXPECT_EQ(first->total, 20);
  EXPECT_EQ(first->unread, 13);
  EXPECT_TRUE(first->replace);
  EXPECT_EQ(first->items[0].event.actor_card[0], "u-2");  // filled in from the payload
  EXPECT_EQ(sent_p3("VESSAAPI_ListNotifications"),
            (std::vector<std::string>{"15", "", *write_notification_filter(notification_filter_for_tab(NotificationTab::Calendar))}));

  auto second = run(vessa_list_notifications({" \t" + first->next_cursor + " ", NotificationTab::Calendar, false}));
  ASSERT_TRUE(second.ok()) << second.error().to_string();
  EXPECT_EQ(second->items.size(), 5u);
  EXPECT_TRUE(second->next_cursor.empty());
  EXPECT_EQ(sent_p3("VESSAAPI_ListNotifications")[1], first->next_cursor);

  auto system = run(vessa_list_notifications({"", NotificationTab::System, true}));
  ASSERT_TRUE(system.ok());
  EXPECT_EQ(system->items.size(), 5u);
  EXPECT_EQ(system->tab, NotificationTab::System);

  auto counts = run(vessa_notification_counts());
  ASSERT_TRUE(counts.ok()) << counts.error().to_string();
  EXPECT_EQ(*counts, (VessaNotificationCounts{25, 9, 16}));
  EXPECT_EQ(sent_p3("VESSAAPI_GetNotificationCounts"),
            (std::vector<std::string>{*write_notification_filter(notification_counts_filter())}));

  auto marked = run(vessa_mark_notifications({"n-1", NotificationTab::Calendar, true}));
  ASSERT_TRUE(marked.ok()) << marked.error().to_string();
  EXPECT_EQ(*marked, (NotificationReadChange{"n-1", 1, NotificationTab::Calendar, true}));
  auto again = run(vessa_mark_notifications({"n-1", NotificationTab::Calendar, true}));
  EXPECT_EQ(again->changed, 0);
  auto unmarked = run(vessa_mark_notifications({"n-1", NotificationTab::System, false}));
  EXPECT_EQ(unmarked->changed, 1);
  EXPECT_EQ(sent_p3("VESSAAPI_MarkNotificationsUnread"), (std::vector<std::string>{R"(["n-1"])"}));

  auto deleted = run(vessa_delete_notification({"n-2"}));
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(*deleted, "n-2");
  EXPECT_EQ(model.notifications(kKey)[2].status, "deleted");
  EXPECT_TRUE(run(vessa_delete_restore_notifications({"n-2", "n-3"}, "active")).ok());
  EXPECT_EQ(sent_p3("VESSAAPI_RestoreNotifications"), (std::vector<std::string>{R"(["n-2","n-3"])"}));
  EXPECT_EQ(model.notifications(kKey)[2].status, "active");

  const PendingBulkAction all_read{NotificationTab::System, BulkNotificationAction::MarkAllRead};
  EXPECT_EQ(*run(vessa_bulk_notifications(all_read)), all_read);
  const PendingBulkAction delete_all{NotificationTab::Calendar, BulkNotificationAction::DeleteAll};
  EXPECT_EQ(*run(vessa_bulk_notifications(delete_all)), delete_all);
  EXPECT_EQ(sent_p3("VESSAAPI_SoftDeleteAllNotifications"),
            (std::vector<std::string>{*write_notification_filter(notification_filter_for_tab(NotificationTab::Calendar))}));
  EXPECT_EQ(*run(vessa_notification_counts()), (VessaNotificationCounts{5, 5, 0}));

  run(vessa_unregister_push());
  EXPECT_EQ(model.unregistrations(kKey), 1u);
  EXPECT_TRUE(sent_p3("VESSAAPI_UnregisterPush").empty());

  // Every request: POST of the bare envelope with exactly one Authorization
  // header carrying the trimmed key.
  const auto calls = standin.calls();
  ASSERT_EQ(calls.size(), 13u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.http.method, "POST");
    EXPECT_EQ(call.http.path, "/api");
    std::vector<std::string> authorizations;
    for (const RecordedHeader& h : call.http.headers)
      if (daxo::ascii_lowercase(h.name) == "authorization") authorizations.push_back(h.value);
    EXPECT_EQ(authorizations, (std::vector<std::string>{std::string("VessaSession ") + kKey})) << call.operation;
    ASSERT_TRUE(call.request);
    EXPECT_TRUE(call.request->p1.empty() && call.request->p2.empty() && call.request->p4.empty() &&
                call.request->p5.empty() && call.request->p6.empty() && !call.request->token &&
                !call.request->user_id && !call.request->email);
  }
}

TEST_F(VessaClientTest, RepliesAreAcceptedByStatusThenEnvelope) {
  const auto envelope = [](std::string p1, std::string p2) {
    RObj reply;
    reply.req = "other";
    reply.p1 = std::move(p1);
    reply.p2 = std::move(p2);
    reply.p3 = {"{}"};
    std::string body;
    (void)robj_encode(reply, body);
    return body;
  };
  const std::string success = envelope("SuCcEsS", "");
  const std::string fail = envelope("Fail", "boom");
  const std::string fail_bare = envelope("Fail", "");
  const std::string html = "<html>no</html>";
  const std::string invalid = "Vessa response was invalid";
  struct Case {
    unsigned status;
    // The outcome for a success body, a Fail with p2, a Fail without, HTML
    // and an empty body; "ok" for a success.
    std::array<std::string, 5> expected;
  } cases[] = {
      {200, {"ok", "boom", "", invalid, invalid}},
      {302, {"HTTP 302", "boom", "", invalid, invalid}},
      {400, {"HTTP 400", "boom", "", invalid, invalid}},
      {401, {"HTTP 401", "HTTP 401", "HTTP 401", "HTTP 401", "HTTP 401"}},
      {403, {"HTTP 403", "HTTP 403", "HTTP 403", "HTTP 403", "HTTP 403"}},
      {404, {"HTTP 404", "boom", "", invalid, invalid}},
      {409, {"HTTP 409", "boom", "", invalid, invalid}},
      {500, {"HTTP 500", "HTTP 500", "HTTP 500", "HTTP 500", "HTTP 500"}},
      {503, {"HTTP 503", "HTTP 503", "HTTP 503", "HTTP 503", "HTTP 503"}},
  };
  const std::string op = "VESSAAPI_GetNotificationCounts";
  std::size_t sent = 0;
  for (const Case& c : cases) {
    const std::array<std::string, 5> bodies{success, fail, fail_bare, html, ""};
    for (std::size_t b = 0; b < bodies.size(); ++b) {
      ServiceReply reply = ServiceReply::malformed(bodies[b], c.status);
      standin.push_reply(op, std::move(reply));
      auto counts = run(vessa_notification_counts());
      ++sent;
      const std::string outcome = counts.ok() ? "ok" : std::string(counts.error().message());
      EXPECT_EQ(outcome, c.expected[b]) << c.status << " body " << b;
      EXPECT_EQ(standin.calls().size(), sent) << c.status << " body " << b;
    }
  }
}

TEST_F(VessaClientTest, ReplyDataIsCheckedPerOperation) {
  const auto reply_with = [](std::string op, std::vector<std::string> p3) {
    RObj reply;
    reply.req = op;
    reply.p1 = "success";
    reply.p3 = std::move(p3);
    return ServiceReply::envelope(reply);
  };
  const std::string list = "VESSAAPI_ListNotifications";
  standin.push_reply(list, reply_with(list, {}));
  standin.push_reply(list, reply_with(list, {R"({"next_cursor":"c"} )", "not json"}));
  standin.push_reply(list, reply_with(list, {"{} x"}));
  const NotificationListRequest request{"", NotificationTab::Calendar, true};
  EXPECT_EQ(run(vessa_list_notifications(request)).error().message(), "Vessa notification response was empty");
  EXPECT_EQ(run(vessa_list_notifications(request))->next_cursor, "c");
  EXPECT_EQ(run(vessa_list_notifications(request)).error().message(), "Vessa notification page was invalid");

  const std::string counts = "VESSAAPI_GetNotificationCounts";
  standin.push_reply(counts, reply_with(counts, {}));
  standin.push_reply(counts, reply_with(counts, {R"({"total":1.5})"}));
  EXPECT_EQ(run(vessa_notification_counts()).error().message(), "Vessa notification-count response was empty");
  EXPECT_EQ(run(vessa_notification_counts()).error().message(), "Vessa notification counts were invalid");

  const std::string mark = "VESSAAPI_MarkNotificationsRead";
  standin.push_reply(mark, reply_with(mark, {}));
  standin.push_reply(mark, reply_with(mark, {R"({"read":true})"}));
  standin.push_reply(mark, reply_with(mark, {R"({"changed":1,"read":false})"}));
  const PendingReadChange change{"n-1", NotificationTab::Calendar, true};
  EXPECT_EQ(run(vessa_mark_notifications(change)).error().message(), "Vessa read-state response was empty");
  EXPECT_EQ(run(vessa_mark_notifications(change)).error().message(), "Vessa read-state response was invalid");
  EXPECT_EQ(run(vessa_mark_notifications(change)).error().message(),
            "VESSAAPI_MarkNotificationsRead confirmed read=false but read=true was requested");

  // Nothing to send: no request at all.
  const std::size_t before = standin.calls().size();
  EXPECT_EQ(run(vessa_mark_notifications({"", NotificationTab::System, false}))->changed, 0);
  EXPECT_TRUE(run(vessa_delete_restore_notifications({}, "deleted")).ok());
  EXPECT_EQ(run(vessa_delete_restore_notifications({"n-1"}, "purged")).error().message(),
            "Vessa notification status is invalid");
  EXPECT_EQ(run(vessa_delete_notification({"\xff"})).error().message(), "Vessa notification identifiers were invalid");
  EXPECT_EQ(standin.calls().size(), before);
}

TEST_F(VessaClientTest, NoKeyOrAnUnsafeAddressSendsNothing) {
  daxo::log::Capture log("trace");
  // A plain http address off loopback, and addresses that do not parse.
  for (const char* address : {"http://vessa.example/api", "ftp://127.0.0.1/api", "not an address", ""}) {
    set_vessa_address_source([address] { return std::string(address); });
    EXPECT_EQ(run(vessa_notification_counts()).error().message(), "Vessa API URL is invalid") << address;
  }
  set_vessa_address_source([url = standin.base_url()] { return url + "/api"; });
  // The key never shows in an error text or a log line, also on failures.
  standin.push_reply("VESSAAPI_GetNotificationCounts", ServiceReply::malformed("nope", 200));
  auto failed = run(vessa_notification_counts());
  ASSERT_FALSE(failed.ok());
  std::vector<std::string> texts = log.lines();
  texts.push_back(failed.error().to_string());
  for (const std::string& line : texts) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
  const std::size_t sent = standin.calls().size();
  EXPECT_EQ(sent, 1u);

  for (const char* blank : {"", " \t "}) {
    {
      ClientStateLock client = lock_client_state();
      client->vessa_session_key = blank;
    }
    const std::string message = "Vessa notifications require a signed-in Vessa session";
    EXPECT_EQ(run(vessa_list_notifications({"", NotificationTab::Calendar, true})).error().message(), message);
    EXPECT_EQ(run(vessa_notification_counts()).error().message(), message);
    EXPECT_EQ(run(vessa_mark_notifications({"n", NotificationTab::Calendar, true})).error().message(), message);
    EXPECT_EQ(run(vessa_delete_notification({"n"})).error().message(), message);
    EXPECT_EQ(run(vessa_bulk_notifications({})).error().message(), message);
    run(vessa_unregister_push());
  }
  EXPECT_EQ(standin.calls().size(), sent);
}

TEST_F(VessaClientTest, AReplyHeldPastASlotResetIsDroppedWithOneWake) {
  seed(3, 0);
  auto gate = std::make_shared<daxo::standin::ReplyGate>();
  RObj page;
  page.req = "VESSAAPI_ListNotifications";
  page.p1 = "success";
  page.p3 = {R"({"total":99})"};
  standin.push_reply("VESSAAPI_ListNotifications", ServiceReply::envelope(page).held_by(gate));
  auto slot = make_client_task_slot<NotificationListLoad>();
  ASSERT_TRUE(spawn_client_task(slot, "", vessa_list_notifications({"", NotificationTab::Calendar, true})).ok());
  ASSERT_TRUE(gate->wait_until_held());
  client_task_slot_reset(*slot);
  // A newer load runs while the old reply is still held.
  ASSERT_TRUE(spawn_client_task(slot, "", vessa_list_notifications({"", NotificationTab::Calendar, true})).ok());
  // The newer result arrives first (its wake follows the store); then the
  // old reply is let go.
  while (true) {
    const std::size_t seen = test.waker->wakes();
    if (slot->has_outcome()) break;
    ASSERT_TRUE(test.waker->wait_for_wakes(seen + 1));
  }
  const std::size_t wakes = test.waker->wakes();
  gate->release();
  ASSERT_TRUE(test.waker->wait_for_wakes(wakes + 1));
  auto outcome = slot->take_outcome();
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->index(), 0u);
  EXPECT_EQ(std::get<0>(*outcome).total, 3);  // the newer reply, from the store
  EXPECT_EQ(std::get<0>(*outcome).items.size(), 3u);
  EXPECT_FALSE(slot->has_outcome());
  EXPECT_TRUE(slot->is_idle());
}

}  // namespace
}  // namespace daxo_app_shared::vessa
