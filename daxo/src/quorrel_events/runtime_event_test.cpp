#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "quorrel_events/runtime_event.hpp"

namespace daxo::quorrel_app::runtime {
namespace {

// The loop side of a channel, driven by hand: the signal function only
// counts, so the test decides when the loop "takes" events.
struct ManualLoop {
  std::atomic<int> signals{0};
  std::optional<RuntimeEventReceiver> receiver;

  void install() {
    auto [tx, rx] = make_runtime_event_channel([this] { ++signals; });
    receiver.emplace(std::move(rx));
    runtime_event_proxy_install(std::move(tx));
  }
  std::vector<RuntimeUserEvent> take_all() {
    std::vector<RuntimeUserEvent> out;
    while (auto e = receiver->try_recv()) out.push_back(std::move(*e));
    return out;
  }
  ~ManualLoop() {
    runtime_event_proxy_install(std::nullopt);
    clear_wake_pending();
  }
};

TEST(RuntimeEvents, WakesBeforeAndAfterTheLoopDoNothing) {
  runtime_event_proxy_install(std::nullopt);
  clear_wake_pending();
  request_ui_wake();
  post_runtime_event(3, true);
  EXPECT_FALSE(wake_pending());
  {
    ManualLoop loop;
    loop.install();
  }
  // The loop and its proxy are gone again.
  request_ui_wake();
  EXPECT_FALSE(wake_pending());
}

TEST(RuntimeEvents, ManyConcurrentWakesDeliverOneUntilTheLoopTakesIt) {
  ManualLoop loop;
  loop.install();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 125; ++i) request_ui_wake();
    });
  }
  for (auto& t : threads) t.join();
  auto events = loop.take_all();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, RuntimeUserEventKind::Wake);
  EXPECT_TRUE(wake_pending());

  // The loop takes the wake: it clears the flag before running its work, so
  // a request made during that work sends a second Wake.
  clear_wake_pending();
  request_ui_wake();
  request_ui_wake();
  EXPECT_EQ(loop.take_all().size(), 1u);
}

TEST(RuntimeEvents, RenderContextEventsAreNeverCoalesced) {
  ManualLoop loop;
  loop.install();
  post_runtime_event(7, true);
  post_runtime_event(7, false);
  auto events = loop.take_all();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, RuntimeUserEventKind::RenderContext);
  EXPECT_EQ(events[0].flag, 1);
  EXPECT_EQ(events[0].id, 7u);
  EXPECT_EQ(events[1].flag, 0);
  EXPECT_EQ(loop.signals.load(), 2);
}

TEST(RuntimeEvents, FailedWakeSendResetsThePendingFlag) {
  auto [tx, rx] = make_runtime_event_channel([] {});
  runtime_event_proxy_install(tx);
  { auto gone = std::move(rx); }  // the loop's receiving end disappears
  clear_wake_pending();
  request_ui_wake();
  EXPECT_FALSE(wake_pending());  // a later request will try again
  EXPECT_FALSE(runtime_event_send(tx, RuntimeUserEvent::wake()).ok());
  runtime_event_proxy_install(std::nullopt);
}

TEST(RuntimeEvents, LastSenderDisconnectsTheChannel) {
  std::atomic<int> signals{0};
  auto [tx, rx] = make_runtime_event_channel([&] { ++signals; });
  RuntimeEventSender copy = tx;
  EXPECT_TRUE(copy.send(RuntimeUserEvent::render_completion(9)).ok());
  runtime_event_sender_release(copy);
  EXPECT_FALSE(rx.disconnected());
  runtime_event_sender_release(tx);
  ASSERT_TRUE(rx.try_recv().has_value());
  EXPECT_TRUE(rx.disconnected());
  EXPECT_GE(signals.load(), 2);  // one for the send, one for the disconnect
}

// A real loop thread that sleeps until signalled.
TEST(RuntimeEvents, LoopThreadWakesOnSignal) {
  std::mutex m;
  std::condition_variable cv;
  bool signalled = false;
  auto [tx, rx] = make_runtime_event_channel([&] {
    std::lock_guard g(m);
    signalled = true;
    cv.notify_one();
  });
  runtime_event_proxy_install(tx);
  clear_wake_pending();
  std::atomic<int> wakes{0};
  std::thread loop([&, rx = std::move(rx)]() mutable {
    std::unique_lock g(m);
    while (wakes.load() < 2) {
      cv.wait(g, [&] { return signalled; });
      signalled = false;
      g.unlock();
      while (auto e = rx.try_recv()) {
        if (e->kind == RuntimeUserEventKind::Wake) {
          clear_wake_pending();
          ++wakes;
        }
      }
      g.lock();
    }
  });
  request_ui_wake();
  while (wakes.load() < 1) std::this_thread::yield();
  request_ui_wake();
  loop.join();
  EXPECT_EQ(wakes.load(), 2);
  runtime_event_proxy_install(std::nullopt);
  runtime_event_sender_release(tx);
}

}  // namespace
}  // namespace daxo::quorrel_app::runtime
