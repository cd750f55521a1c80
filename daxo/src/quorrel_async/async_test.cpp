#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quorrel_async/runtime.hpp"
#include "quorrel_async/select.hpp"
#include "quorrel_async/sync.hpp"
#include "quorrel_base/thread_name.hpp"

namespace daxo::async {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<Runtime> make_runtime(std::size_t workers = 4, std::size_t blocking = 512) {
  Runtime::Options o;
  o.worker_threads = workers;
  o.max_blocking_threads = blocking;
  return Runtime::create(o);
}

TEST(AsyncRuntime, SleepIsMeasuredFromFirstAwaitNotCreation) {
  auto rt = make_runtime();
  auto sleeper = sleep_for(30ms);  // created now, awaited later
  std::this_thread::sleep_for(40ms);
  auto started = Clock::now();
  block_on(*rt, [](SleepAwaiter s) -> Task<void> { co_await std::move(s); }(std::move(sleeper)));
  EXPECT_GE(Clock::now() - started, 30ms);
}

TEST(AsyncRuntime, SpawnedTasksRunOnNamedWorkersAndJoin) {
  auto rt = make_runtime(3);
  EXPECT_EQ(rt->worker_count(), 3u);
  std::mutex m;
  std::set<std::string> names;
  std::vector<JoinHandle> handles;
  for (int i = 0; i < 20; ++i) {
    handles.push_back(rt->spawn([](std::mutex& m, std::set<std::string>& names) -> Task<void> {
      co_await sleep_for(1ms);
      std::lock_guard g(m);
      names.insert(current_thread_name());
    }(m, names)));
  }
  for (auto& h : handles) {
    h.join_blocking();
    EXPECT_TRUE(h.completed());
  }
  EXPECT_EQ(names, std::set<std::string>{"daxo-runtime-worker"});
}

TEST(AsyncRuntime, BlockingWorkIsCappedAndNamed) {
  auto rt = make_runtime(2, 4);
  std::atomic<int> running{0}, peak{0};
  std::mutex m;
  std::set<std::string> kernel_names;
  auto job = [&] {
    int now = ++running;
    int p = peak.load();
    while (now > p && !peak.compare_exchange_weak(p, now)) {
    }
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    {
      std::lock_guard g(m);
      kernel_names.insert(buf);
    }
    std::this_thread::sleep_for(5ms);
    --running;
    return 1;
  };
  std::vector<JoinHandle> handles;
  std::atomic<int> sum{0};
  for (int i = 0; i < 24; ++i) {
    handles.push_back(rt->spawn([](decltype(job) j, std::atomic<int>& sum) -> Task<void> {
      sum += co_await spawn_blocking(j);
    }(job, sum)));
  }
  for (auto& h : handles) h.join_blocking();
  EXPECT_EQ(sum.load(), 24);
  EXPECT_LE(peak.load(), 4);
  EXPECT_LE(rt->blocking_thread_peak(), 4u);
  EXPECT_EQ(kernel_names, std::set<std::string>{"daxo-runtime-wo"});
}

// The process's virtual size in bytes (VmSize of /proc/self/status).
std::size_t virtual_size() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  std::size_t kib = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "VmSize: %zu kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib * 1024;
}

TEST(AsyncRuntime, BlockingThreadsEndedOnTheirIdleTimeOutLeaveNoStackBehind) {
  Runtime::Options o;
  o.worker_threads = 1;
  o.blocking_idle_timeout = 1ms;
  auto rt = Runtime::create(o);
  pthread_attr_t attr;
  ASSERT_EQ(pthread_getattr_default_np(&attr), 0);
  std::size_t stack = 0;
  pthread_attr_getstacksize(&attr, &stack);
  pthread_attr_destroy(&attr);
  ASSERT_GT(stack, 0u);
  auto one_thread_round = [&] {
    std::atomic<bool> ran{false};
    rt->post_blocking([&ran] { ran = true; });
    // The job runs on a new thread, which then ends on its time-out.
    for (int i = 0; i < 100'000 && !(ran && rt->blocking_thread_count() == 0); ++i) std::this_thread::sleep_for(100us);
    return ran && rt->blocking_thread_count() == 0;
  };
  ASSERT_TRUE(one_thread_round());
  const std::size_t before = virtual_size();
  constexpr int kRounds = 64;
  for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(one_thread_round()) << "round " << i;
  const std::size_t after = virtual_size();
  // Threads kept unjoined would hold kRounds stacks; ended ones give theirs
  // back (the C library caches a few for reuse).
  EXPECT_LT(after, before + 16 * stack + (64u << 20)) << "grew by " << (after - before) / 1024 << " KiB";
  EXPECT_EQ(rt->blocking_thread_peak(), 1u);
  rt->shutdown();
}

TEST(AsyncRuntime, TwoRuntimesLiveSideBySide) {
  auto a = make_runtime(1);
  auto b = make_runtime(1);
  int x = block_on(*a, []() -> Task<int> {
    co_await sleep_for(1ms);
    co_return 7;
  }());
  int y = block_on(*b, []() -> Task<int> { co_return 8; }());
  EXPECT_EQ(x + y, 15);
  a->shutdown();
  EXPECT_EQ(block_on(*b, []() -> Task<int> {
              co_await sleep_for(1ms);
              co_return 9;
            }()),
            9);
}

// A task object whose frame records its own destruction.
struct FrameProbe {
  std::atomic<int>* dropped;
  ~FrameProbe() { ++*dropped; }
};

TEST(AsyncRuntime, AbortDropsTaskMidTimerAndNeverResumesIt) {
  auto rt = make_runtime();
  std::atomic<int> dropped{0};
  std::atomic<bool> resumed{false};
  JoinHandle h = rt->spawn([](std::atomic<int>& d, std::atomic<bool>& r) -> Task<void> {
    FrameProbe probe{&d};
    co_await sleep_for(20ms);
    r = true;
  }(dropped, resumed));
  std::this_thread::sleep_for(2ms);
  h.abort();
  h.join_blocking();
  EXPECT_FALSE(h.completed());
  EXPECT_EQ(dropped.load(), 1);
  std::this_thread::sleep_for(40ms);  // the timer's due time passes after the drop
  EXPECT_FALSE(resumed.load());
}

// Runs `task` to its end as a spawned task (on a strand) or on the thread
// that blocks on it.
void run_spawned_or_blocked_on(Runtime& rt, bool spawned, Task<void> task) {
  if (spawned) {
    rt.spawn(std::move(task)).join_blocking();
  } else {
    block_on(rt, std::move(task));
  }
}

// A job may wait inline only where nothing else would wait for its thread:
// a strand of a pool of several workers, or the blocked-on thread, each with
// nothing more queued on it.
TEST(AsyncRuntime, OnlyAnIdleStrandOfSeveralWorkersOrABlockedOnThreadMayWaitInline) {
  struct Seen {
    bool alone = false;
    bool with_a_job_queued = false;
    bool after_the_job_ran = false;
  };
  auto probe = [](Seen& seen) -> Task<void> {
    std::shared_ptr<Scheduler> scheduler = co_await current_scheduler();
    seen.alone = scheduler->may_wait_inline();
    auto [sender, receiver] = oneshot<int>();
    // Runs after this job; this task resumes behind it.
    scheduler->post([sender = std::make_shared<OneshotSender<int>>(std::move(sender))] { sender->send(1); });
    seen.with_a_job_queued = scheduler->may_wait_inline();
    std::optional<int> ran = co_await std::move(receiver);
    seen.after_the_job_ran = ran.has_value() && scheduler->may_wait_inline();
  };
  struct Case {
    const char* where;
    std::size_t workers;
    bool spawned;
    bool may_wait;
  };
  for (const Case& c : {Case{"strand of two workers", 2, true, true}, Case{"strand of one worker", 1, true, false},
                        Case{"block_on", 1, false, true}}) {
    SCOPED_TRACE(c.where);
    auto rt = make_runtime(c.workers);
    Seen seen;
    run_spawned_or_blocked_on(*rt, c.spawned, probe(seen));
    EXPECT_EQ(seen.alone, c.may_wait);
    EXPECT_FALSE(seen.with_a_job_queued);
    EXPECT_EQ(seen.after_the_job_ran, c.may_wait);
    rt->shutdown();
  }
}

// A task whose operation ended while its job waited for it inline may go on
// in that job only with nothing else queued, and only so many times: on a
// strand each such continuation counts as one job of its batch, so a task
// that goes on so again and again still yields its worker as often as one
// whose every step is a job; a blocked-on thread allows a batch's worth in
// one job, so the chain of continuations inside a job stays short.
TEST(AsyncRuntime, AContinuationInsideAJobCountsAsAJobOfItsBatch) {
  struct Seen {
    int continued = 0;  // in a row, from the first job of the task
    bool with_a_job_queued = true;
    bool in_the_next_batch = false;
  };
  auto probe = [](Seen& seen) -> Task<void> {
    std::shared_ptr<Scheduler> scheduler = co_await current_scheduler();
    while (seen.continued < 1000 && scheduler->may_continue_inline()) ++seen.continued;
    auto [sender, receiver] = oneshot<int>();
    scheduler->post([sender = std::make_shared<OneshotSender<int>>(std::move(sender))] { sender->send(1); });
    seen.with_a_job_queued = scheduler->may_continue_inline();
    co_await std::move(receiver);
    seen.in_the_next_batch = scheduler->may_continue_inline();
  };
  struct Case {
    const char* where;
    bool spawned;
    int continued;
  };
  // A strand's batch is 64 jobs: the task's first job and 63 continuations;
  // a blocked-on thread allows as many in one job.
  for (const Case& c : {Case{"strand", true, 63}, Case{"block_on", false, 63}}) {
    SCOPED_TRACE(c.where);
    auto rt = make_runtime(2);
    Seen seen;
    run_spawned_or_blocked_on(*rt, c.spawned, probe(seen));
    EXPECT_EQ(seen.continued, c.continued);
    EXPECT_FALSE(seen.with_a_job_queued);
    EXPECT_TRUE(seen.in_the_next_batch);
    rt->shutdown();
  }
}

// A strand with more queued than one batch yields between batches, but on a
// runtime with nothing else to run it stays on its worker: its next batch
// wakes no other worker (which would only move it to another processor).
// Its jobs still run one at a time, in posting order.
TEST(AsyncRuntime, ABusyStrandKeepsItsWorkerAcrossBatches) {
  auto rt = make_runtime(4);
  constexpr int kJobs = 300;  // several batches
  std::vector<int> order;
  std::set<std::thread::id> threads;
  rt->spawn([](std::vector<int>& out, std::set<std::thread::id>& ids) -> Task<void> {
      std::shared_ptr<Scheduler> scheduler = co_await current_scheduler();
      auto [sender, receiver] = oneshot<int>();
      auto done = std::make_shared<OneshotSender<int>>(std::move(sender));
      for (int i = 0; i < kJobs; ++i) {
        scheduler->post([i, &out, &ids, done] {
          out.push_back(i);
          ids.insert(std::this_thread::get_id());
          if (i + 1 == kJobs) done->send(i);
        });
      }
      co_await std::move(receiver);
    }(order, threads))
      .join_blocking();
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kJobs));
  for (int i = 0; i < kJobs; ++i) ASSERT_EQ(order[i], i);
  EXPECT_EQ(threads.size(), 1u);
}

TEST(AsyncSelect, FirstFinisherWinsAndLoserIsDropped) {
  auto rt = make_runtime();
  std::atomic<int> dropped{0};
  auto slow = [](std::atomic<int>& d) -> Task<int> {
    FrameProbe probe{&d};
    co_await sleep_for(10s);
    co_return 1;
  };
  auto fast = []() -> Task<std::string> {
    co_await sleep_for(1ms);
    co_return std::string("fast");
  };
  auto result = block_on(*rt, select(slow(dropped), fast()));
  ASSERT_EQ(result.index(), 1u);
  EXPECT_EQ(std::get<1>(result), "fast");
  EXPECT_EQ(dropped.load(), 1);
}

TEST(AsyncSelect, ReadyBranchesWinInRandomOrder) {
  auto rt = make_runtime();
  int wins[2] = {0, 0};
  for (int i = 0; i < 200; ++i) {
    auto ready = [](int v) -> Task<int> { co_return v; };
    std::vector<Task<int>> tasks;
    tasks.push_back(ready(0));
    tasks.push_back(ready(1));
    auto [index, value] = block_on(*rt, race(std::move(tasks)));
    EXPECT_EQ(static_cast<int>(index), value);
    ++wins[index];
  }
  EXPECT_GT(wins[0], 20);
  EXPECT_GT(wins[1], 20);
}

TEST(AsyncSelect, LosingBranchNeverTakesAnItemAfterTheWinnerFinished) {
  // Both branches are woken in one burst (both resumptions queued on the
  // strand); the first wins and the second must be dropped before it takes
  // its channel's item.
  auto rt = make_runtime();
  for (int round = 0; round < 50; ++round) {
    auto [tx1, rx1] = channel<int>();
    auto [tx2, rx2] = channel<int>();
    auto first = [](ChannelReceiver<int>& rx, ChannelSender<int>& a, ChannelSender<int>& b) -> Task<int> {
      auto sched = co_await current_scheduler();
      // Runs after both branches are waiting: sends to both channels at once.
      sched->post([&a, &b] {
        a.send(1);
        b.send(2);
      });
      co_return *(co_await rx.recv());
    };
    auto second = [](ChannelReceiver<int>& rx) -> Task<int> { co_return *(co_await rx.recv()); };
    std::vector<Task<int>> branches;
    branches.push_back(first(rx1, tx1, tx2));
    branches.push_back(second(rx2));
    auto [index, value] = block_on(*rt, race(std::move(branches)));
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(rx2.try_recv(), std::optional<int>(2)) << "round " << round;
  }
}

TEST(AsyncSelect, TimeoutDropsTheInnerTask) {
  auto rt = make_runtime();
  std::atomic<int> dropped{0};
  auto inner = [](std::atomic<int>& d) -> Task<int> {
    FrameProbe probe{&d};
    co_await sleep_for(10s);
    co_return 1;
  };
  auto r = block_on(*rt, timeout(5ms, inner(dropped)));
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(dropped.load(), 1);
  auto quick = []() -> Task<int> { co_return 3; };
  EXPECT_EQ(block_on(*rt, timeout(1s, quick())), std::optional<int>(3));
}

TEST(AsyncSync, MutexServesWaitersInArrivalOrder) {
  auto rt = make_runtime();
  AsyncMutex mutex;
  std::vector<int> order;
  block_on(*rt, [](AsyncMutex& mx, std::vector<int>& order) -> Task<void> {
    Permit held = co_await mx.lock();
    auto waiter = [](AsyncMutex& mx, std::vector<int>& order, int id) -> Task<void> {
      Permit p = co_await mx.lock();
      order.push_back(id);
      co_await sleep_for(1ms);
    };
    std::vector<JoinHandle> hs;
    auto sched = co_await current_scheduler();
    for (int i = 0; i < 5; ++i) {
      hs.push_back(sched->runtime().spawn(waiter(mx, order, i)));
      // Waiter i is queued before waiter i+1 starts, however busy the machine.
      while (mx.waiting() < static_cast<std::size_t>(i + 1)) co_await sleep_for(1ms);
    }
    held.release();
    for (auto& h : hs) co_await spawn_blocking([&h] { h.join_blocking(); });
  }(mutex, order));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(AsyncSync, DroppedWaiterPassesItsTurnOn) {
  auto rt = make_runtime();
  AsyncMutex mutex;
  bool third_got_it = block_on(*rt, [](AsyncMutex& mx) -> Task<bool> {
    Permit held = co_await mx.lock();
    // A waiter that gives up after 2 ms, then one that keeps waiting.
    auto gave_up = co_await timeout(2ms, mx.lock());
    EXPECT_FALSE(gave_up.has_value());
    held.release();
    auto got = co_await timeout(1s, mx.lock());
    co_return got.has_value();
  }(mutex));
  EXPECT_TRUE(third_got_it);
  EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(AsyncSync, SemaphoreBoundsConcurrency) {
  auto rt = make_runtime(4);
  Semaphore sem(2);
  std::atomic<int> inside{0}, peak{0};
  std::vector<JoinHandle> hs;
  for (int i = 0; i < 12; ++i) {
    hs.push_back(rt->spawn([](Semaphore& s, std::atomic<int>& in, std::atomic<int>& pk) -> Task<void> {
      Permit p = co_await s.acquire();
      int now = ++in;
      int seen = pk.load();
      while (now > seen && !pk.compare_exchange_weak(seen, now)) {
      }
      co_await sleep_for(1ms);
      --in;
    }(sem, inside, peak)));
  }
  for (auto& h : hs) h.join_blocking();
  EXPECT_LE(peak.load(), 2);
  EXPECT_EQ(sem.available(), 2u);
}

TEST(AsyncSync, OneshotAndChannel) {
  auto rt = make_runtime();
  auto [tx, rx] = oneshot<int>();
  std::thread sender([tx = std::move(tx)]() mutable { tx.send(42); });
  EXPECT_EQ(block_on(*rt, [](OneshotReceiver<int> r) -> Task<std::optional<int>> { co_return co_await r; }(std::move(rx))),
            std::optional<int>(42));
  sender.join();

  auto [tx2, rx2] = oneshot<int>();
  { auto gone = std::move(tx2); }
  EXPECT_EQ(block_on(*rt, [](OneshotReceiver<int> r) -> Task<std::optional<int>> { co_return co_await r; }(std::move(rx2))),
            std::nullopt);

  auto [ctx, crx] = channel<std::string>();
  std::thread producer([ctx = std::move(ctx)]() mutable {
    for (int i = 0; i < 100; ++i) ctx.send(std::to_string(i));
  });
  auto got = block_on(*rt, [](ChannelReceiver<std::string> r) -> Task<std::vector<std::string>> {
    std::vector<std::string> out;
    while (auto item = co_await r.recv()) out.push_back(*item);
    co_return out;
  }(std::move(crx)));
  producer.join();
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], std::to_string(i));
}

TEST(AsyncSync, ChannelPollTellsEmptyFromClosed) {
  auto [tx, rx] = channel<int>();
  EXPECT_TRUE(std::holds_alternative<ChannelEmpty>(rx.poll()));
  EXPECT_TRUE(tx.send(7));
  std::thread last_sender([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send(8)); });
  last_sender.join();  // every sender gone, two items left
  EXPECT_EQ(std::get<int>(rx.poll()), 7);
  EXPECT_EQ(std::get<int>(rx.poll()), 8);
  EXPECT_TRUE(std::holds_alternative<ChannelClosed>(rx.poll()));
  // A send after the receiver went is dropped and says so.
  auto [tx2, rx2] = channel<int>();
  { auto gone = std::move(rx2); }
  EXPECT_FALSE(tx2.send(1));
}

}  // namespace
}  // namespace daxo::async
