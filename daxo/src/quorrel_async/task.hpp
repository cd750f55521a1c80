// The program's model of asynchronous work.
//
// A Task<T> is an owned, movable, lazy computation (a C++20 coroutine). It
// does nothing until it is awaited or spawned; dropping it (destroying the
// Task object) destroys its coroutine frame, and with it every awaiter living
// in that frame, whose destructors cancel the timer, transfer or wait they had
// pending. A completion that arrives after that never resumes the freed frame.
//
// Every coroutine of one spawned task tree runs on one Scheduler: a serial
// executor (a strand on a runtime's worker pool, or the calling thread inside
// block_on). Completions from other threads are posted to that scheduler, so
// the coroutines of one tree never run concurrently, select() can drop a
// losing branch safely, and a completion can never race the suspension it
// completes. See docs/architecture.md.
#pragma once

#include <atomic>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "quorrel_async/frame_pool.hpp"
#include "quorrel_async/unique_function.hpp"

namespace daxo::async {

class Runtime;

// Serial executor of one task tree. post() may be called from any thread;
// jobs run one at a time in posting order.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  virtual void post(Job job) = 0;
  // The runtime whose reactor serves timers and blocking work of this tree.
  virtual Runtime& runtime() noexcept = 0;
  // Asked from a job running on this scheduler: true when nothing else is
  // queued here and the thread running the job serves no other work
  // meanwhile, so an operation whose completion is expected within moments
  // may wait for it on this thread, for a short bounded time, instead of
  // suspending and being posted back. False by default (a thread such as the
  // UI thread must never wait so).
  virtual bool may_wait_inline() noexcept { return false; }
  // Asked from a job running on this scheduler once an operation it waited
  // for inline has ended: true when the awaiting task may go on at once, in
  // the running job, rather than as a job of its own. Nothing else is queued
  // here then, and at most a batch's worth (64) of continuations run in one
  // job: a strand counts each as one job of its batch, so a task that waits
  // inline again and again still yields its worker as often, and the chain
  // of continuations inside one job stays short. False by default.
  virtual bool may_continue_inline() noexcept { return false; }
};

namespace detail {

// Hook called when a root task (one with no awaiting parent) finishes.
struct RootHook {
  virtual ~RootHook() = default;
  virtual void task_finished() noexcept = 0;
};

class PromiseBase {
 public:
  // Frames come from the calling thread's frame pool (see frame_pool.hpp).
  static void* operator new(std::size_t size) { return allocate_frame(size); }
  static void operator delete(void* frame, std::size_t size) noexcept { free_frame(frame, size); }

  std::suspend_always initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      PromiseBase& p = h.promise();
      if (p.continuation_) return p.continuation_;
      if (p.root_hook_) p.root_hook_->task_finished();
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { exception_ = std::current_exception(); }

  const std::shared_ptr<Scheduler>& scheduler() const noexcept { return scheduler_; }
  void set_scheduler(std::shared_ptr<Scheduler> s) noexcept { scheduler_ = std::move(s); }
  void set_continuation(std::coroutine_handle<> c) noexcept { continuation_ = c; }
  void set_root_hook(RootHook* hook) noexcept { root_hook_ = hook; }
  void rethrow_if_failed() {
    if (exception_) std::rethrow_exception(exception_);
  }
  bool failed() const noexcept { return exception_ != nullptr; }
  std::exception_ptr exception() const noexcept { return exception_; }

 private:
  std::shared_ptr<Scheduler> scheduler_;
  std::coroutine_handle<> continuation_;
  RootHook* root_hook_ = nullptr;
  std::exception_ptr exception_;
};

}  // namespace detail

// Resumes one suspended coroutine once, on its scheduler, unless the awaiter
// that suspended it was destroyed first. Operations complete it from any
// thread; the awaiter cancels it from its destructor (on the scheduler).
class Resumer : public std::enable_shared_from_this<Resumer> {
 public:
  Resumer(const std::shared_ptr<Scheduler>& scheduler, std::coroutine_handle<> handle)
      : scheduler_(scheduler), runtime_(&scheduler->runtime()), handle_(handle) {}

  // Returns false when it already fired. The scheduler is held weakly: when
  // the task tree is gone there is nothing left to resume.
  bool fire() {
    if (fired_.exchange(true)) return false;
    if (auto scheduler = scheduler_.lock()) {
      scheduler->post([self = shared_from_this()] {
        if (!self->cancelled_.load(std::memory_order_acquire)) self->handle_.resume();
      });
    }
    return true;
  }
  void cancel() noexcept { cancelled_.store(true, std::memory_order_release); }
  bool cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }
  // The runtime of the awaiting task; valid while that task's frames live.
  Runtime& runtime() const noexcept { return *runtime_; }

 private:
  std::weak_ptr<Scheduler> scheduler_;
  Runtime* runtime_;
  std::coroutine_handle<> handle_;
  std::atomic<bool> fired_{false};
  std::atomic<bool> cancelled_{false};
};

template <class T = void>
class [[nodiscard]] Task {
 public:
  struct promise_type : detail::PromiseBase {
    std::optional<T> value;
    Task get_return_object() noexcept {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    template <class U>
    void return_value(U&& v) {
      value.emplace(std::forward<U>(v));
    }
  };
  using handle_type = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(handle_type h) noexcept : h_(h) {}
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  ~Task() { reset(); }

  bool valid() const noexcept { return static_cast<bool>(h_); }
  handle_type handle() const noexcept { return h_; }
  handle_type release() noexcept { return std::exchange(h_, {}); }
  void reset() noexcept {
    if (h_) std::exchange(h_, {}).destroy();
  }

  bool await_ready() const noexcept { return false; }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
    h_.promise().set_scheduler(parent.promise().scheduler());
    h_.promise().set_continuation(parent);
    return h_;
  }
  T await_resume() {
    h_.promise().rethrow_if_failed();
    return std::move(*h_.promise().value);
  }

 private:
  handle_type h_;
};

template <>
class [[nodiscard]] Task<void> {
 public:
  struct promise_type : detail::PromiseBase {
    Task get_return_object() noexcept {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    void return_void() noexcept {}
  };
  using handle_type = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(handle_type h) noexcept : h_(h) {}
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  ~Task() { reset(); }

  bool valid() const noexcept { return static_cast<bool>(h_); }
  handle_type handle() const noexcept { return h_; }
  handle_type release() noexcept { return std::exchange(h_, {}); }
  void reset() noexcept {
    if (h_) std::exchange(h_, {}).destroy();
  }

  bool await_ready() const noexcept { return false; }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
    h_.promise().set_scheduler(parent.promise().scheduler());
    h_.promise().set_continuation(parent);
    return h_;
  }
  void await_resume() { h_.promise().rethrow_if_failed(); }

 private:
  handle_type h_;
};

// Awaitable that yields the scheduler of the awaiting task.
struct CurrentScheduler {
  std::shared_ptr<Scheduler> value;
  bool await_ready() const noexcept { return false; }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) noexcept {
    value = h.promise().scheduler();
    return false;
  }
  std::shared_ptr<Scheduler> await_resume() noexcept { return std::move(value); }
};
inline CurrentScheduler current_scheduler() noexcept { return {}; }

// Base of leaf awaiters whose operation completes on another thread: it owns
// the Resumer and cancels it when the awaiter is destroyed (frame dropped).
class ResumerAwaiterBase {
 public:
  ResumerAwaiterBase() = default;
  ResumerAwaiterBase(const ResumerAwaiterBase&) = delete;
  ResumerAwaiterBase& operator=(const ResumerAwaiterBase&) = delete;
  ResumerAwaiterBase(ResumerAwaiterBase&& o) noexcept : resumer_(std::move(o.resumer_)) {}
  ~ResumerAwaiterBase() {
    if (resumer_) resumer_->cancel();
  }

 protected:
  template <class P>
  const std::shared_ptr<Resumer>& make_resumer(std::coroutine_handle<P> h) {
    resumer_ = std::make_shared<Resumer>(h.promise().scheduler(), h);
    return resumer_;
  }
  std::shared_ptr<Resumer> resumer_;
};

}  // namespace daxo::async
