#include "core/vessa/notifications_page_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/user_profile/tests/signed_in_test_session.hpp"
#include "session_cache/client_state.hpp"
#include "standin/services/vessa_standin.hpp"

namespace daxo_app_shared::vessa {
namespace {

using daxo::standin::ReplyGate;
using daxo::standin::ServiceReply;
using daxo::standin::VessaNotification;
using daxo::standin::VessaStandIn;

constexpr NotificationTab kCal = NotificationTab::Calendar;
constexpr NotificationTab kSys = NotificationTab::System;

std::string status_text(const NotificationsPageState& s) {
  return notification_status_text(s.status, AppLanguage::En);
}

// The status line is kept as what it says and written in the language shown
// when it is drawn: after a switch to Hindi no English is left in it (the
// service's own failure text excepted).
TEST(NotificationStatusLine, ReadsInTheLanguageItIsDrawnIn) {
  const auto hi = [](TextId id) { return std::string(translate(AppLanguage::Hi, id)); };
  const struct {
    NotificationStatus status;
    std::string english;
    std::string hindi;
  } cases[] = {
      {NotificationStatus::of(TextId{7, 33}), "Notification read state updated.", hi({7, 33})},
      {NotificationStatus::of(TextId{7, 43}, "HTTP 503"), "Could not load notifications: HTTP 503",
       hi({7, 43}) + ": HTTP 503"},
      {NotificationStatus::after_tab_title(NotificationTab::System, TextId{7, 39}),
       "System: All notifications marked read.", hi({7, 3}) + ": " + hi({7, 39})},
      {NotificationStatus::tab_title_filled(NotificationTab::Calendar, kNotificationsLoadedText),
       "Calendar notifications loaded.",
       fill_placeholder(translate(AppLanguage::Hi, kNotificationsLoadedText), "{tab}", hi({7, 2}))},
      {NotificationStatus{}, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notification_status_text(c.status, AppLanguage::En), c.english);
    EXPECT_EQ(notification_status_text(c.status, AppLanguage::Hi), c.hindi) << c.english;
    if (!c.english.empty()) {
      EXPECT_NE(c.hindi, c.english);
    }
  }
}

class NotificationsPageTest : public testing::SignedInTestSession {
 protected:
  void SetUp() override {
    SignedInTestSession::SetUp();
    use_key("key-a");
    set_vessa_address_source([url = standin.base_url()] { return url + "/api"; });
  }
  void TearDown() override {
    set_vessa_address_source(nullptr);
    SignedInTestSession::TearDown();
  }
  void use_key(const std::string& key) {
    model.add_key(key);
    ClientStateLock client = lock_client_state();
    client->vessa_session_key = key;
  }
  // `calendar` calendar changes (every third read) and `system` notices,
  // newest first in id order.
  void seed(const std::string& key, int calendar, int system) {
    for (int i = 0; i < calendar + system; ++i) {
      VessaNotification n;
      n.id = key + "-" + std::to_string(i);
      n.api_code = i < calendar ? "VAPI_CreateEvent" : "SAPI_Notice";
      n.occurred_at = 1'000'000'000 - i;
      n.read = i % 3 == 0;
      model.add(key, n);
    }
  }
  bool busy() const {
    return !h.list->is_idle() || !h.read_change->is_idle() || !h.deletion->is_idle() || !h.bulk->is_idle();
  }
  // Frames until every task has ended and nothing is left to apply.
  void settle() {
    for (int frames = 0; frames < 1000; ++frames) {
      const std::size_t seen = test.waker->wakes();
      notifications_page_apply(h);
      if (!busy() && !notifications_page_wants_update(h, true)) return;
      if (busy()) {
        ASSERT_TRUE(test.waker->wait_for_wakes(seen + 1));
      }
    }
    FAIL() << "the page never settled";
  }
  // A frame whose first list request gets a reply of total 77, held until
  // the gate is released.
  std::shared_ptr<ReplyGate> hold_first_list_reply() {
    auto gate = std::make_shared<ReplyGate>();
    RObj late;
    late.req = "VESSAAPI_ListNotifications";
    late.p1 = "success";
    late.p3 = {R"({"total":77})"};
    standin.push_reply("VESSAAPI_ListNotifications", ServiceReply::envelope(late).held_by(gate));
    notifications_page_apply(h);
    return gate;
  }
  NotificationsPageState state() const { return h.state->get(); }
  std::size_t lists() const { return standin.calls_of("VESSAAPI_ListNotifications").size(); }

  VessaStandIn model{standin};
  NotificationsPageHandles h;
};

TEST_F(NotificationsPageTest, TabsLoadInTurnAndPageOnUntilTheCursorEnds) {
  seed("key-a", 20, 5);
  notifications_page_reset(h, "u-1");
  EXPECT_EQ(status_text(state()), "Waiting for notifications.");
  settle();
  const auto calls = standin.calls_of("VESSAAPI_ListNotifications");
  ASSERT_EQ(calls.size(), 2u);  // Calendar first, then System
  EXPECT_EQ(calls[0].request->p3[2], *write_notification_filter(notification_filter_for_tab(kCal)));
  EXPECT_EQ(calls[1].request->p3[2], *write_notification_filter(notification_filter_for_tab(kSys)));
  NotificationsPageState s = state();
  EXPECT_EQ(s.tab(kCal).items.size(), 15u);
  EXPECT_EQ(s.tab(kSys).items.size(), 5u);
  // The status line speaks of the tab on screen (Calendar), not of the
  // other tab loaded after it.
  EXPECT_EQ(status_text(s), "Calendar notifications loaded.");
  EXPECT_EQ(notification_tab_summary_text(kCal, s.tab(kCal).total, s.tab(kCal).unread, AppLanguage::En),
            "Calendar — 20 total, 13 unread");

  ASSERT_TRUE(start_notification_list_load(h, kCal, false).ok());
  EXPECT_FALSE(start_notification_list_load(h, kSys, false).ok());  // one list slot
  settle();
  s = state();
  EXPECT_EQ(s.tab(kCal).items.size(), 20u);
  EXPECT_TRUE(s.tab(kCal).next_cursor.empty());
  EXPECT_EQ(s.tab(kCal).items[15].event.event_id, "key-a-15");
  // No cursor: nothing more is asked for.
  EXPECT_TRUE(start_notification_list_load(h, kCal, false).ok());
  EXPECT_TRUE(h.list->is_idle());
  EXPECT_EQ(lists(), 3u);
}

TEST_F(NotificationsPageTest, SingleActionsChangeLoadedPagesInPlace) {
  seed("key-a", 50, 0);
  notifications_page_reset(h, "u-1");
  {
    std::lock_guard guard(h.state->lock);
    h.state->value.counts_known = true;
    h.state->value.overall_unread = 33;
  }
  settle();
  for (int page = 0; page < 2; ++page) {
    ASSERT_TRUE(start_notification_list_load(h, kCal, false).ok());
    settle();
  }
  const NotificationsPageState before = state();
  ASSERT_EQ(before.tab(kCal).items.size(), 45u);
  const std::size_t listed = lists();
  h.counts_refresh->store(false);

  // key-a-1 is unread: marked read, it stays where it is.
  h.pending_read_change->set(PendingReadChange{"key-a-1", kCal, true});
  settle();
  NotificationsPageState s = state();
  EXPECT_EQ(s.tab(kCal).items.size(), 45u);
  EXPECT_TRUE(s.tab(kCal).items[1].is_read);
  EXPECT_EQ(s.tab(kCal).next_cursor, before.tab(kCal).next_cursor);
  EXPECT_EQ(s.tab(kCal).unread, before.tab(kCal).unread - 1);
  EXPECT_EQ(s.tab(kCal).read, before.tab(kCal).read + 1);
  EXPECT_EQ(s.overall_unread, 32);
  EXPECT_EQ(status_text(s), "Notification read state updated.");
  EXPECT_TRUE(h.counts_refresh->exchange(false));
  // Again: the service changes nothing.
  h.pending_read_change->set(PendingReadChange{"key-a-1", kCal, true});
  settle();
  EXPECT_EQ(status_text(state()), "Notification was already in that read state.");
  EXPECT_EQ(state().tab(kCal).unread, s.tab(kCal).unread);

  // key-a-2 (unread) goes; the rest keep their order.
  h.pending_deletion->set(PendingDeletion{"key-a-2"});
  settle();
  s = state();
  EXPECT_EQ(s.tab(kCal).items.size(), 44u);
  EXPECT_EQ(s.tab(kCal).items[2].event.event_id, "key-a-3");
  EXPECT_EQ(s.tab(kCal).total, 49);
  EXPECT_EQ(s.tab(kCal).unread, before.tab(kCal).unread - 2);
  EXPECT_EQ(s.tab(kCal).next_cursor, before.tab(kCal).next_cursor);
  EXPECT_EQ(status_text(s), "Notification deleted.");
  EXPECT_TRUE(h.counts_refresh->load());
  EXPECT_EQ(lists(), listed);  // nothing was reloaded

  // A change of an item no longer loaded reloads that tab's first page.
  h.pending_read_change->set(PendingReadChange{"key-a-49", kCal, false});
  settle();
  EXPECT_EQ(lists(), listed + 1);
  EXPECT_EQ(state().tab(kCal).items.size(), 15u);
}

TEST_F(NotificationsPageTest, BulkActionsReloadBothTabsSelectedFirst) {
  seed("key-a", 3, 2);
  notifications_page_reset(h, "u-1");
  settle();
  h.selected_tab->set(1);
  h.pending_bulk->set(PendingBulkAction{kSys, BulkNotificationAction::MarkAllRead});
  settle();
  const auto calls = standin.calls_of("VESSAAPI_ListNotifications");
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].request->p3[2], *write_notification_filter(notification_filter_for_tab(kSys)));
  EXPECT_EQ(calls[3].request->p3[2], *write_notification_filter(notification_filter_for_tab(kCal)));
  EXPECT_EQ(state().tab(kSys).unread, 0);
  EXPECT_EQ(state().tab(kCal).unread, 2);

  // A failure is only the status line.
  standin.push_reply("VESSAAPI_SoftDeleteAllNotifications", ServiceReply::http_status(503));
  h.pending_bulk->set(PendingBulkAction{kCal, BulkNotificationAction::DeleteAll});
  settle();
  EXPECT_EQ(status_text(state()), "Could not update notifications: HTTP 503");
  EXPECT_EQ(state().tab(kCal).items.size(), 3u);
}

TEST_F(NotificationsPageTest, AnotherAccountNeverSeesTheFirstOnesRepliesOrActions) {
  seed("key-a", 4, 0);
  seed("key-b", 1, 0);
  notifications_page_reset(h, "u-1");
  const std::shared_ptr<ReplyGate> gate = hold_first_list_reply();
  ASSERT_TRUE(gate->wait_until_held());
  // A's queued actions, then the switch to B.
  h.pending_read_change->set(PendingReadChange{"key-a-0", kCal, false});
  h.pending_deletion->set(PendingDeletion{"key-a-1"});
  h.pending_bulk->set(PendingBulkAction{kCal, BulkNotificationAction::DeleteAll});
  use_key("key-b");
  notifications_page_reset(h, "u-2");
  gate->release();
  settle();
  const NotificationsPageState s = state();
  EXPECT_EQ(s.owner_key, "u-2");
  ASSERT_EQ(s.tab(kCal).items.size(), 1u);
  EXPECT_EQ(s.tab(kCal).items[0].event.event_id, "key-b-0");
  EXPECT_EQ(s.tab(kCal).total, 1);
  for (const char* op : {"VESSAAPI_MarkNotificationsUnread", "VESSAAPI_SoftDeleteNotifications",
                         "VESSAAPI_SoftDeleteAllNotifications"})
    EXPECT_TRUE(standin.calls_of(op).empty()) << op;

  // Signed out: the status line names the sign-in failure.
  {
    ClientStateLock client = lock_client_state();
    client->vessa_session_key.clear();
  }
  notifications_page_reset(h, "");
  settle();
  EXPECT_EQ(status_text(state()),
            "Could not load notifications: Vessa notifications require a signed-in Vessa session");
}

// Replies land from the stand-in's threads, and a held one is released from
// another thread, while the page is framed and reset between two accounts
// again and again (run under ThreadSanitizer too). Each reset drops what the
// slots deliver later, so once the last account's loads settle the page
// shows its items and totals only. A result that lands between a frame's
// apply step and its start step waits for the next frame (a start would
// drop it, leaving a tab empty for good).
TEST_F(NotificationsPageTest, DeliveriesRacingResetsAndFramesLeaveOnlyTheLastAccount) {
  seed("key-a", 20, 2);
  seed("key-b", 2, 1);
  use_key("key-b");
  model.add_key("key-a");
  notifications_page_reset(h, "u-b");
  const std::shared_ptr<ReplyGate> gate = hold_first_list_reply();
  ASSERT_TRUE(gate->wait_until_held());
  std::atomic<bool> go{false};
  std::thread releaser([&] {
    while (!go.load()) std::this_thread::yield();
    gate->release();
  });
  for (int frame = 0; frame < 300; ++frame) {
    if (frame == 40) go.store(true);
    if (frame % 9 == 0) {
      const bool a = (frame / 9) % 2 == 0;
      use_key(a ? "key-a" : "key-b");
      notifications_page_reset(h, a ? "u-a" : "u-b");
    }
    notifications_page_apply(h);
    (void)notifications_page_wants_update(h, true);
  }
  releaser.join();
  use_key("key-b");
  notifications_page_reset(h, "u-b");
  settle();
  const NotificationsPageState s = state();
  EXPECT_EQ(s.owner_key, "u-b");
  ASSERT_EQ(s.tab(kCal).items.size(), 2u);
  ASSERT_EQ(s.tab(kSys).items.size(), 1u);
  for (const NotificationTabState& t : s.tabs) {
    for (const VessaNotificationItem& item : t.items) EXPECT_EQ(item.event.event_id.rfind("key-b-", 0), 0u);
  }
  EXPECT_EQ(s.tab(kCal).total, 2);
  EXPECT_EQ(s.tab(kSys).total, 1);
}

TEST_F(NotificationsPageTest, PullToRefreshWaitsForTheRunningLoadAndIsCompletedByIt) {
  seed("key-a", 2, 0);
  notifications_page_reset(h, "u-1");
  notifications_page_apply(h);  // Calendar's first page started
  ASSERT_TRUE(h.list->busy());
  auto first = std::make_shared<std::atomic<bool>>(false);
  auto second = std::make_shared<std::atomic<bool>>(false);
  notification_list_refresh(h, first);
  notification_list_refresh(h, second);  // the first token is let go
  EXPECT_EQ(first.use_count(), 1);
  EXPECT_TRUE(notifications_page_wants_update(h, true) || !h.list->is_idle());
  // Hidden, the page's work waits for its next frame.
  EXPECT_FALSE(notifications_page_wants_update(h, false));
  settle();
  EXPECT_TRUE(second->load());
  EXPECT_FALSE(first->load());
  EXPECT_FALSE(h.reload_request->load());
  // Calendar, System and the refresh of the selected (Calendar) tab.
  EXPECT_EQ(lists(), 3u);
}

}  // namespace
}  // namespace daxo_app_shared::vessa
