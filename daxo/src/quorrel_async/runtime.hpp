// A multi-threaded task runtime: worker threads running a reactor (I/O and
// timers), serial schedulers (strands) for task trees, and a pool of up to
// `max_blocking_threads` on-demand threads for blocking work. Several
// runtimes may exist at once. The reactor itself stays inside runtime.cpp;
// code that must reach it (sockets) includes "quorrel_async/asio_bridge.hpp"
// from its own .cpp only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "quorrel_async/task.hpp"

namespace daxo::async {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;

// A started one-shot timer; cancel() may be called from any thread, any time.
class TimerHandle {
 public:
  virtual ~TimerHandle() = default;
  virtual void cancel() noexcept = 0;
};

class JoinState;

// Handle on a spawned task. Dropping it detaches the task; abort() drops the
// task's frames on its scheduler, cancelling what it waits for.
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<JoinState> state) : state_(std::move(state)) {}
  bool is_finished() const noexcept;
  // True when the task ran to its end (not aborted).
  bool completed() const noexcept;
  void abort();
  // Blocks the calling thread until the task has finished or was aborted.
  // Never call it from the task's own scheduler.
  void join_blocking();
  // Same, with a limit; false when the limit passed first.
  bool join_blocking_for(Duration limit);

 private:
  std::shared_ptr<JoinState> state_;
};

class Runtime : public std::enable_shared_from_this<Runtime> {
 public:
  struct Options {
    std::string thread_name = "daxo-runtime-worker";
    std::size_t worker_threads = 0;  // 0: one per available processor
    std::size_t max_blocking_threads = 512;
    Duration blocking_idle_timeout = std::chrono::seconds(10);
  };

  static std::shared_ptr<Runtime> create(Options options);
  ~Runtime();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // A new strand on this runtime's workers.
  std::shared_ptr<Scheduler> make_strand();

  // Starts `task` as a new task tree on its own strand and returns at once.
  JoinHandle spawn(Task<void> task);

  // Runs a job on a worker thread (no ordering with anything else).
  void post(Job job);

  // Starts a one-shot timer; `done(true)` runs on a worker when it is due,
  // `done(false)` when it was cancelled first.
  std::shared_ptr<TimerHandle> start_timer(Clock::time_point due, UniqueFunction<void(bool)> done);

  // Runs `job` on a blocking-work thread (started on demand, at most
  // max_blocking_threads at once; further jobs wait in a queue).
  void post_blocking(Job job);

  std::size_t worker_count() const noexcept;
  std::size_t blocking_thread_count() const noexcept;
  std::size_t blocking_thread_peak() const noexcept;
  const Options& options() const noexcept;

  // Stops the workers and joins every thread. Tasks still pending never
  // resume. Must not be called from one of this runtime's threads.
  void shutdown();

  // Opaque reactor access for asio_bridge.hpp.
  void* reactor_handle() noexcept;

  struct Impl;

 private:
  explicit Runtime(Options options);
  std::unique_ptr<Impl> impl_;
};

// Runs `task` to completion on the calling thread, which serves as the
// task's scheduler; timers and blocking work use `runtime`. The calling thread
// is blocked (parked between completions) until the task ends.
void block_on(Runtime& runtime, Task<void> task);

template <class T>
T block_on(Runtime& runtime, Task<T> task) {
  std::optional<T> out;
  block_on(runtime, [](Task<T> t, std::optional<T>& o) -> Task<void> { o.emplace(co_await std::move(t)); }(
                        std::move(task), out));
  return std::move(*out);
}

// ----- timers -----------------------------------------------------------

class SleepAwaiter : public ResumerAwaiterBase {
 public:
  explicit SleepAwaiter(Duration d) : duration_(d) {}
  explicit SleepAwaiter(Clock::time_point deadline) : deadline_(deadline) {}
  SleepAwaiter(SleepAwaiter&&) noexcept = default;
  ~SleepAwaiter() {
    if (timer_) timer_->cancel();
  }
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    auto& r = make_resumer(h);
    start(r);
  }
  void await_resume() noexcept {}

 private:
  void start(const std::shared_ptr<Resumer>& r);
  std::optional<Duration> duration_;
  Clock::time_point deadline_{};
  std::shared_ptr<TimerHandle> timer_;
};

// Completes `d` after it is first awaited (not after it is created).
inline SleepAwaiter sleep_for(Duration d) { return SleepAwaiter(d); }
inline SleepAwaiter sleep_until(Clock::time_point t) { return SleepAwaiter(t); }

// ----- blocking work ----------------------------------------------------

template <class F>
class BlockingAwaiter : public ResumerAwaiterBase {
 public:
  using R = std::invoke_result_t<F&>;
  explicit BlockingAwaiter(F f) : fn_(std::move(f)) {}
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    auto r = make_resumer(h);
    auto state = state_;
    r->runtime().post_blocking([fn = std::move(fn_), state, r]() mutable {
      if constexpr (std::is_void_v<R>) {
        fn();
      } else {
        state->value.emplace(fn());
      }
      r->fire();
    });
  }
  R await_resume() {
    if constexpr (!std::is_void_v<R>) return std::move(*state_->value);
  }

 private:
  struct State {
    std::optional<std::conditional_t<std::is_void_v<R>, int, R>> value;
  };
  F fn_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Runs `f` on a blocking-work thread and completes with its result. Dropping
// the awaiting task does not stop `f`; its result is then discarded.
template <class F>
BlockingAwaiter<F> spawn_blocking(F f) {
  return BlockingAwaiter<F>(std::move(f));
}

}  // namespace daxo::async
