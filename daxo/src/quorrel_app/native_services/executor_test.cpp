/*
 * Exercises UI job posting, wake requests and the executor against a small event loop on its own
 * thread. With the proxy installed, a wake request reaches the loop's channel, whose callback
 * signals the thread; the thread drains the job queue and records how many jobs ran. Tests that
 * use the loop block on those counts before checking results. The event proxy and the pending-wake
 * flag are process-wide, so two loops must not be in use at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_base/thread_name.hpp"
#include "quorrel_events/runtime_event.hpp"

namespace daxo::quorrel_app::native_services {
namespace {

using namespace std::chrono_literals;
namespace rt = daxo::quorrel_app::runtime;

// A minimal UI loop: sleeps until its channel is signalled, then handles each
// event; a Wake clears the pending flag and drains the UI job queue.
class MiniLoop {
 public:
  MiniLoop() {
    auto [tx, rx] = rt::make_runtime_event_channel([this] {
      std::lock_guard g(m_);
      signalled_ = true;
      cv_.notify_one();
    });
    rx_.emplace(std::move(rx));
    sender_ = tx;
  }
  // The thread is joined first, so nothing handles events while the proxy is removed and the flag
  // cleared; a flag left set would carry over into the next test.
  ~MiniLoop() {
    stop();
    rt::runtime_event_proxy_install(std::nullopt);
    rt::clear_wake_pending();
  }

  void install() { rt::runtime_event_proxy_install(sender_); }

  void start() {
    thread_ = std::thread([this] {
      set_current_thread_name("ui-test-loop");
      ui_thread_id_ = std::this_thread::get_id();
      std::unique_lock g(m_);
      while (!stop_) {
        cv_.wait(g, [&] { return signalled_ || stop_; });
        // Cleared under the lock before the events are read, so a signal arriving during the drain
        // causes another pass.
        signalled_ = false;
        // The channel's callback locks m_, and a running job may post and so trigger it on this
        // very thread; holding the lock here would deadlock.
        g.unlock();
        while (auto e = rx_->try_recv()) {
          if (e->kind == rt::RuntimeUserEventKind::Wake) {
            // Cleared before the drain, so a job posted while it runs can request a new wake.
            // Cleared afterwards, a request made just after the last job was taken could be lost.
            rt::clear_wake_pending();
            std::size_t ran = drain_ui_jobs();
            std::lock_guard dg(drain_lock_);
            drains_.push_back(ran);
            drain_cv_.notify_all();
          }
        }
        g.lock();
      }
    });
  }

  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard g(m_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

  // Waits until at least `n` drains ran jobs totalling `jobs`.
  std::vector<std::size_t> wait_for_jobs(std::size_t jobs) {
    std::unique_lock g(drain_lock_);
    // The sum over the drains counts, not their number: {3, 1} satisfies 4. There is no time
    // limit.
    drain_cv_.wait(g, [&] {
      std::size_t total = 0;
      for (auto d : drains_) total += d;
      return total >= jobs;
    });
    return drains_;
  }

  std::thread::id ui_thread_id() const { return ui_thread_id_; }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool signalled_ = false;
  bool stop_ = false;
  std::optional<rt::RuntimeEventReceiver> rx_;
  rt::RuntimeEventSender sender_;
  std::thread thread_;
  std::atomic<std::thread::id> ui_thread_id_{};
  std::mutex drain_lock_;
  std::condition_variable drain_cv_;
  std::vector<std::size_t> drains_;
};

TEST(UiJobs, JobsPostedBeforeTheLoopRunInOrderInOneDrain) {
  MiniLoop loop;
  std::vector<std::string> order;
  std::mutex m;
  auto record = [&](std::string s) {
    return [&, s] {
      std::lock_guard g(m);
      order.push_back(s);
    };
  };
  // No loop yet: the jobs stay queued and nothing is woken.
  post_to_ui_thread(record("A"));
  post_to_ui_thread([&, record] {
    record("B")();
    post_to_ui_thread(record("D"));  // posted by a job: runs in the same drain
  });
  post_to_ui_thread(record("C"));
  // D is not counted yet, as B posts it only when it runs; it then queues behind C.
  EXPECT_EQ(pending_ui_jobs(), 3u);
  loop.install();
  loop.start();
  auto exec = make_native_executor(native_runtime());
  auto waker = make_native_ui_waker();
  std::uint64_t before = rt::wake_request_counter();
  // The jobs were queued before the proxy was installed, so an explicit request has to start the
  // drain.
  waker->request_ui_update();
  EXPECT_EQ(rt::wake_request_counter(), before + 1);
  auto drains = loop.wait_for_jobs(4);
  EXPECT_EQ(drains.front(), 4u);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C", "D"}));
}

TEST(UiJobs, BurstFromManyThreadsIsCoalescedAndNothingIsLost) {
  MiniLoop loop;
  loop.install();
  std::atomic<int> ran{0};
  std::vector<std::thread> posters;
  // 8 threads times 250 jobs make the 2000 awaited below.
  for (int t = 0; t < 8; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < 250; ++i) post_to_ui_thread([&] { ++ran; });
    });
  }
  for (auto& p : posters) p.join();
  loop.start();  // the loop starts after the burst: one wake is pending
  auto drains = loop.wait_for_jobs(2000);
  EXPECT_EQ(ran.load(), 2000);
  EXPECT_EQ(drains.size(), 1u);
}

TEST(Executor, FutureOnUiThreadRunsThereAndTimerCountsFromFirstAwait) {
  MiniLoop loop;
  loop.install();
  loop.start();
  auto exec = make_native_executor(native_runtime());
  std::atomic<bool> on_ui{false};
  std::atomic<bool> done{false};
  auto timer = exec->timer_future(0, 20'000'000);  // 20 ms, created now
  // Longer than the timer, so one counting from its creation would already be due and the wait
  // measured below would fall short of 20 ms.
  std::this_thread::sleep_for(30ms);
  auto posted_at = std::chrono::steady_clock::now();
  std::atomic<long long> waited_ns{0};
  // The lambda captures nothing and takes its state as parameters: these live in the coroutine
  // frame, whereas captures would die with the temporary lambda.
  exec->post_future_to_ui_thread(
      [](daxo::async::Task<void> t, MiniLoop& l, std::atomic<bool>& on_ui, std::atomic<bool>& done,
         std::chrono::steady_clock::time_point posted, std::atomic<long long>& waited) -> daxo::async::Task<void> {
        co_await std::move(t);
        waited = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - posted).count();
        on_ui = std::this_thread::get_id() == l.ui_thread_id();
        done = true;
      }(std::move(timer), loop, on_ui, done, posted_at, waited_ns));
  // A drain is recorded after its jobs return, and this job returns only once the future is done,
  // so the flags are final here.
  loop.wait_for_jobs(1);
  EXPECT_TRUE(done.load());
  EXPECT_TRUE(on_ui.load());
  EXPECT_GE(waited_ns.load(), 20'000'000);
}

TEST(Executor, SpawnRunsDetachedOnNamedWorkers) {
  auto exec = make_native_executor(native_runtime());
  std::mutex m;
  std::condition_variable cv;
  std::string name;
  exec->spawn_on_native_runtime([](std::mutex& m, std::condition_variable& cv, std::string& name) -> daxo::async::Task<void> {
    co_await daxo::async::sleep_for(1ms);
    std::lock_guard g(m);
    name = current_thread_name();
    cv.notify_all();
  }(m, cv, name));
  std::unique_lock g(m);
  cv.wait(g, [&] { return !name.empty(); });
  EXPECT_EQ(name, "daxo-runtime-worker");
  EXPECT_EQ(native_runtime()->options().max_blocking_threads, 512u);
  // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1.
  EXPECT_EQ(native_runtime()->worker_count(), std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace
}  // namespace daxo::quorrel_app::native_services
