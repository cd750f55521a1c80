#include "quorrel_async/runtime.hpp"

#include <utility>  // before Asio (Boost 1.74)

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdio>
#include <atomic>
#include <deque>
#include <exception>
#include <thread>
#include <vector>

#include "quorrel_base/abort.hpp"
#include "quorrel_base/thread_name.hpp"

namespace daxo::async {

namespace asio = boost::asio;

namespace {

[[noreturn]] void abort_on_task_exception(std::exception_ptr e) noexcept {
  std::string what = "unknown exception";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    what = ex.what();
  } catch (...) {
  }
  abort_with("a spawned task ended with an uncaught exception: " + what);
}

}  // namespace

// ----- runtime internals -----------------------------------------------

struct Runtime::Impl {
  explicit Impl(Options o) : options(std::move(o)), work(asio::make_work_guard(io)) {}

  Options options;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::vector<std::thread> workers;
  // Posts still inside `asio::post`. A post wakes a worker after it has
  // queued the job and released the queue's lock, so the job can run and its
  // task finish (and the runtime's owner drop it) while the poster is still
  // signalling the worker's condition variable: the destructor waits for such
  // posts before the io_context goes.
  std::atomic<int> posting{0};

  ~Impl() {
    while (posting.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }

  // Blocking pool.
  std::mutex blocking_lock;
  std::condition_variable blocking_cv;
  std::deque<Job> blocking_jobs;
  std::size_t blocking_threads = 0;
  std::size_t blocking_idle = 0;
  std::size_t blocking_peak = 0;
  bool stopping = false;
  std::vector<std::thread> blocking_handles;

  void blocking_loop() {
    set_current_thread_name(options.thread_name);
    std::unique_lock guard(blocking_lock);
    for (;;) {
      while (blocking_jobs.empty() && !stopping) {
        ++blocking_idle;
        bool woke = blocking_cv.wait_for(guard, options.blocking_idle_timeout,
                                         [&] { return !blocking_jobs.empty() || stopping; });
        --blocking_idle;
        if (!woke) {
          // Idle for too long: this thread ends. It detaches its own handle
          // and leaves the pool's list, so the system frees the thread as it
          // ends (an ended thread that is never joined keeps its stack). A
          // handle already taken by shutdown() is joined there instead.
          --blocking_threads;
          const auto self = std::this_thread::get_id();
          for (auto it = blocking_handles.begin(); it != blocking_handles.end(); ++it) {
            if (it->get_id() == self) {
              it->detach();
              blocking_handles.erase(it);
              break;
            }
          }
          return;
        }
      }
      if (stopping && blocking_jobs.empty()) {
        --blocking_threads;
        return;
      }
      Job job = std::move(blocking_jobs.front());
      blocking_jobs.pop_front();
      guard.unlock();
      job();
      job = nullptr;
      guard.lock();
    }
  }
};

namespace {

class Strand final : public Scheduler, public std::enable_shared_from_this<Strand> {
 public:
  explicit Strand(Runtime& rt) : runtime_(rt) {}

  void post(Job job) override {
    {
      std::lock_guard guard(lock_);
      queue_.push_back(std::move(job));
      if (active_) return;
      active_ = true;
    }
    schedule_drain();
  }

  Runtime& runtime() noexcept override { return runtime_; }

  // A worker of a pool of several: the other workers serve the other trees
  // while this one waits.
  bool may_wait_inline() noexcept override {
    if (runtime_.worker_count() < 2) return false;
    std::lock_guard guard(lock_);
    return queue_.empty();
  }

  // Within the running batch, which it counts as one more job.
  bool may_continue_inline() noexcept override {
    if (batch_ + 1 >= kBatch) return false;
    {
      std::lock_guard guard(lock_);
      if (!queue_.empty()) return false;
    }
    ++batch_;
    return true;
  }

 private:
  void schedule_drain() {
    runtime_.post([self = shared_from_this()] { self->drain(); });
  }

  void drain() {
    // Run a bounded batch, then yield the worker to other strands.
    for (batch_ = 0; batch_ < kBatch; ++batch_) {
      Job job;
      {
        std::lock_guard guard(lock_);
        if (queue_.empty()) {
          active_ = false;
          return;
        }
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job();
    }
    // More is queued: the batch is over, and the strand queues behind the
    // work already waiting. Deferred from this worker, it wakes no other
    // worker: this one takes it up again in its turn (an idle worker would
    // only move the tree to another processor).
    boost::asio::defer(*static_cast<asio::io_context*>(runtime_.reactor_handle()),
                       Job([self = shared_from_this()] { self->drain(); }));
  }

  static constexpr int kBatch = 64;

  Runtime& runtime_;
  std::mutex lock_;
  std::deque<Job> queue_;
  bool active_ = false;
  // Jobs of the running batch so far, continuations in them included; only
  // touched by the batch's own thread.
  int batch_ = 0;
};

class AsioTimer final : public TimerHandle, public std::enable_shared_from_this<AsioTimer> {
 public:
  explicit AsioTimer(asio::io_context& io) : io_(io), timer_(io) {}

  void start(Clock::time_point due, UniqueFunction<void(bool)> done) {
    timer_.expires_at(due);
    timer_.async_wait([self = shared_from_this(), done = std::move(done)](const boost::system::error_code& ec) mutable {
      done(!ec);
    });
  }

  void cancel() noexcept override {
    // The timer object is only touched from the reactor's threads.
    asio::post(io_, [self = shared_from_this()] { self->timer_.cancel(); });
  }

 private:
  asio::io_context& io_;
  asio::steady_timer timer_;
};

}  // namespace

std::shared_ptr<Runtime> Runtime::create(Options options) {
  std::shared_ptr<Runtime> rt(new Runtime(std::move(options)));
  std::size_t n = rt->impl_->options.worker_threads;
  if (n == 0) n = std::max<unsigned>(1u, std::thread::hardware_concurrency());
  Impl* impl = rt->impl_.get();
  for (std::size_t i = 0; i < n; ++i) {
    impl->workers.emplace_back([impl] {
      set_current_thread_name(impl->options.thread_name);
      impl->io.run();
    });
  }
  return rt;
}

Runtime::Runtime(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  Impl& impl = *impl_;
  if (impl.workers.empty() && impl.blocking_threads == 0) return;
  impl.work.reset();
  impl.io.stop();
  for (auto& t : impl.workers) {
    if (t.joinable()) t.join();
  }
  impl.workers.clear();
  {
    std::lock_guard guard(impl.blocking_lock);
    impl.stopping = true;
    impl.blocking_jobs.clear();
  }
  impl.blocking_cv.notify_all();
  std::vector<std::thread> handles;
  {
    std::lock_guard guard(impl.blocking_lock);
    handles.swap(impl.blocking_handles);
  }
  for (auto& t : handles) {
    if (t.joinable()) t.join();
  }
}

std::shared_ptr<Scheduler> Runtime::make_strand() { return std::make_shared<Strand>(*this); }

void Runtime::post(Job job) {
  Impl& impl = *impl_;
  impl.posting.fetch_add(1, std::memory_order_relaxed);
  asio::post(impl.io, std::move(job));
  impl.posting.fetch_sub(1, std::memory_order_release);
}

std::shared_ptr<TimerHandle> Runtime::start_timer(Clock::time_point due, UniqueFunction<void(bool)> done) {
  auto timer = std::make_shared<AsioTimer>(impl_->io);
  timer->start(due, std::move(done));
  return timer;
}

void Runtime::post_blocking(Job job) {
  Impl& impl = *impl_;
  std::lock_guard guard(impl.blocking_lock);
  impl.blocking_jobs.push_back(std::move(job));
  if (impl.blocking_idle > 0) {
    impl.blocking_cv.notify_one();
    return;
  }
  if (impl.blocking_threads < impl.options.max_blocking_threads) {
    ++impl.blocking_threads;
    if (impl.blocking_threads > impl.blocking_peak) impl.blocking_peak = impl.blocking_threads;
    impl.blocking_handles.emplace_back([&impl] { impl.blocking_loop(); });
  }
}

std::size_t Runtime::worker_count() const noexcept { return impl_->workers.size(); }

std::size_t Runtime::blocking_thread_count() const noexcept {
  std::lock_guard guard(impl_->blocking_lock);
  return impl_->blocking_threads;
}

std::size_t Runtime::blocking_thread_peak() const noexcept {
  std::lock_guard guard(impl_->blocking_lock);
  return impl_->blocking_peak;
}

const Runtime::Options& Runtime::options() const noexcept { return impl_->options; }

void* Runtime::reactor_handle() noexcept { return &impl_->io; }

// ----- spawn and join ---------------------------------------------------

class JoinState final : public detail::RootHook, public std::enable_shared_from_this<JoinState> {
 public:
  JoinState(std::shared_ptr<Scheduler> s, Task<void> t) : scheduler_(std::move(s)), task_(std::move(t)) {}

  void start() {
    keep_alive_ = shared_from_this();  // a detached task lives until it ends
    task_.handle().promise().set_scheduler(scheduler_);
    task_.handle().promise().set_root_hook(this);
    scheduler_->post([self = shared_from_this()] {
      if (self->task_.valid()) self->task_.handle().resume();
    });
  }

  // Runs on the scheduler, at the task's final suspension.
  void task_finished() noexcept override {
    if (task_.handle().promise().failed()) abort_on_task_exception(task_.handle().promise().exception());
    // The frame is destroyed from a later job, not from inside its own final
    // suspension; `self` keeps this state alive until then.
    scheduler_->post([self = shared_from_this()] { self->finish(true); });
  }

  void abort() {
    scheduler_->post([self = shared_from_this()] { self->finish(false); });
  }

  bool finished() const noexcept {
    std::lock_guard guard(lock_);
    return finished_;
  }
  bool completed() const noexcept {
    std::lock_guard guard(lock_);
    return completed_;
  }

  bool wait_for(std::optional<Duration> limit) {
    std::unique_lock guard(lock_);
    if (!limit) {
      cv_.wait(guard, [&] { return finished_; });
      return true;
    }
    return cv_.wait_for(guard, *limit, [&] { return finished_; });
  }

 private:
  void finish(bool completed) {
    {
      std::lock_guard guard(lock_);
      if (finished_) return;
    }
    task_.reset();  // drops every frame of the tree, cancelling pending waits
    {
      std::lock_guard guard(lock_);
      finished_ = true;
      completed_ = completed;
    }
    cv_.notify_all();
    keep_alive_.reset();
  }

  std::shared_ptr<Scheduler> scheduler_;
  Task<void> task_;
  mutable std::mutex lock_;
  std::condition_variable cv_;
  bool finished_ = false;
  bool completed_ = false;
  std::shared_ptr<JoinState> keep_alive_;
};

bool JoinHandle::is_finished() const noexcept { return state_ && state_->finished(); }
bool JoinHandle::completed() const noexcept { return state_ && state_->completed(); }
void JoinHandle::abort() {
  if (state_) state_->abort();
}
void JoinHandle::join_blocking() {
  if (state_) state_->wait_for(std::nullopt);
}
bool JoinHandle::join_blocking_for(Duration limit) { return !state_ || state_->wait_for(limit); }

JoinHandle Runtime::spawn(Task<void> task) {
  auto state = std::make_shared<JoinState>(make_strand(), std::move(task));
  state->start();
  return JoinHandle(state);
}

// ----- block_on ---------------------------------------------------------

namespace {

class LocalScheduler final : public Scheduler {
 public:
  explicit LocalScheduler(Runtime& rt) : runtime_(rt) {}
  void post(Job job) override {
    {
      std::lock_guard guard(lock_);
      if (closed_) return;
      queue_.push_back(std::move(job));
    }
    cv_.notify_one();
  }
  Runtime& runtime() noexcept override { return runtime_; }
  // The blocked-on thread runs nothing but this task tree.
  bool may_wait_inline() noexcept override {
    std::lock_guard guard(lock_);
    return queue_.empty();
  }
  // Up to a strand's batch of continuations in one job: the task goes on
  // inside the job, so the count bounds how deep a chain of them may nest.
  bool may_continue_inline() noexcept override {
    if (continued_ + 1 >= kInlineRun) return false;
    if (!may_wait_inline()) return false;
    ++continued_;
    return true;
  }

  // Drops queued jobs and refuses later ones (completions that arrive after
  // the blocked-on task ended).
  void close() {
    std::deque<Job> dropped;
    {
      std::lock_guard guard(lock_);
      closed_ = true;
      dropped.swap(queue_);
    }
  }

  // Runs queued jobs until `done` reads true.
  void run_until(const bool& done) {
    while (!done) {
      Job job;
      {
        std::unique_lock guard(lock_);
        cv_.wait(guard, [&] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      continued_ = 0;
      job();
    }
  }

 private:
  static constexpr int kInlineRun = 64;

  Runtime& runtime_;
  std::mutex lock_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  bool closed_ = false;
  int continued_ = 0;  // continuations in the running job; its thread's own
};

struct BlockOnHook final : detail::RootHook {
  bool done = false;
  void task_finished() noexcept override { done = true; }
};

}  // namespace

void block_on(Runtime& runtime, Task<void> task) {
  auto scheduler = std::make_shared<LocalScheduler>(runtime);
  BlockOnHook hook;
  task.handle().promise().set_scheduler(scheduler);
  task.handle().promise().set_root_hook(&hook);
  auto handle = task.handle();
  scheduler->post([handle] { handle.resume(); });
  scheduler->run_until(hook.done);
  std::exception_ptr failure = task.handle().promise().exception();
  task.reset();
  scheduler->close();
  if (failure) std::rethrow_exception(failure);
}

// ----- timers -----------------------------------------------------------

void SleepAwaiter::start(const std::shared_ptr<Resumer>& r) {
  Clock::time_point due = duration_ ? Clock::now() + *duration_ : deadline_;
  timer_ = r->runtime().start_timer(due, [r](bool fired) {
    if (fired) r->fire();
  });
}

}  // namespace daxo::async
