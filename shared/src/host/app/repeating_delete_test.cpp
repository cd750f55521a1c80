// The repeating event delete action: signed out it explains and leaves both
// dialogs open; a second press while the deletion runs starts nothing; an
// event gone from the store is still deleted by id.
#include "host/app/repeating_delete.hpp"

#include <gtest/gtest.h>

#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/sync.hpp"
#include "standin/services/test_native_services.hpp"

namespace daxo_app_shared::host {
namespace {

namespace qcal = daxo::quorrel_widgets::calendar;
using daxo::async::Task;

struct Queued {
  std::vector<std::string> messages;
  std::vector<ov::OverlayId> closed;
};
Queued queued(const ov::OverlayHandles& h) {
  Queued out;
  std::lock_guard g(h.runtime->m);
  for (ov::OverlayCommand& c : h.runtime->rt.commands) {
    if (auto* open = std::get_if<std::unique_ptr<ov::OpenCommand>>(&c))
      out.messages.push_back((*open)->options.title + ": " + std::get<std::string>((*open)->options.content));
    if (auto* close = std::get_if<ov::CloseCommand>(&c)) out.closed.push_back(close->id);
  }
  h.runtime->rt.commands.clear();
  return out;
}

class RepeatingDeleteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_native_services(test.services);
    action.event_id = "ev-1";
    action.slot = make_client_task_slot<veltan::DeleteEventResult>();
    action.view_dialog = 41;
    action.session = [this]() -> std::optional<zrcore::SessionCredentials> { return session; };
    action.task = [this](RepeatingDeleteJob job) -> Task<daxo::Result<veltan::DeleteEventResult>> {
      jobs.push_back(job.event_id + (job.row ? " with row" : " without row") + " scope " +
                     std::to_string(int(job.scope)));
      held_change = job.change != nullptr;
      return wait(std::move(gate_rx));
    };
  }
  void TearDown() override {
    client_task_slot_reset(*action.slot);
    clear_native_services();
  }
  static Task<daxo::Result<veltan::DeleteEventResult>> wait(daxo::async::OneshotReceiver<int> rx) {
    (void)co_await std::move(rx);
    co_return veltan::DeleteEventResult{"ev-1", "cancelled", ""};
  }

  daxo::standin::TestNativeServices test;
  ov::OverlayHandles overlays = ov::app_runtime_new();
  RepeatingDeleteAction action;
  std::optional<zrcore::SessionCredentials> session;
  std::vector<std::string> jobs;
  bool held_change = false;
  std::pair<daxo::async::OneshotSender<int>, daxo::async::OneshotReceiver<int>> gate =
      daxo::async::oneshot<int>();
  daxo::async::OneshotReceiver<int> gate_rx = std::move(gate.second);
};

TEST_F(RepeatingDeleteTest, SignedOutExplainsAndKeepsBothDialogs) {
  confirm_repeating_event_delete(action, overlays, 42);
  const Queued q = queued(overlays);
  EXPECT_EQ(q.messages, std::vector<std::string>{"Delete event: Sign in before deleting the occurrence"});
  EXPECT_TRUE(q.closed.empty());
  EXPECT_TRUE(jobs.empty());
}

TEST_F(RepeatingDeleteTest, StartsOnceClosesBothAndRefusesASecondPress) {
  session.emplace();
  session->user_uuid = "uuid-a";
  *action.scope = RepeatingDeleteScope::ThisAndFollowing;
  confirm_repeating_event_delete(action, overlays, 42);
  Queued q = queued(overlays);
  EXPECT_TRUE(q.messages.empty());
  EXPECT_EQ(q.closed, (std::vector<ov::OverlayId>{42, 41}));
  EXPECT_EQ(jobs, std::vector<std::string>{"ev-1 without row scope 1"});
  EXPECT_TRUE(held_change);
  EXPECT_TRUE(shared_status_snapshot(*action.slot).in_flight);

  confirm_repeating_event_delete(action, overlays, 42);
  q = queued(overlays);
  EXPECT_EQ(q.messages, std::vector<std::string>{"Delete event: task already in progress"});
  EXPECT_TRUE(q.closed.empty());
  EXPECT_EQ(jobs.size(), 2u);  // built, then dropped unrun by the busy slot
}

TEST_F(RepeatingDeleteTest, SendsTheStoredRowWhenThereIsOne) {
  session.emplace();
  qcal::EventRow row(32);
  row[0] = "ev-1";
  row[1] = "cal";
  qcal::calendar_store_upsert_event_row(action.store, row);
  confirm_repeating_event_delete(action, overlays, 42);
  EXPECT_EQ(jobs, std::vector<std::string>{"ev-1 with row scope 0"});
}

}  // namespace
}  // namespace daxo_app_shared::host
