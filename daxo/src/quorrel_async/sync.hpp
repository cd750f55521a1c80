// Synchronisation for tasks: a first-in first-out async mutex, a counting
// semaphore, a one-shot channel and an unbounded multi-producer channel. Any
// wait may be dropped (its task dropped) at any time; a dropped waiter gives
// up its place, and a permit handed to it passes on to the next waiter.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <utility>

#include "quorrel_async/task.hpp"

namespace daxo::async {

namespace detail {

// A FIFO queue of waiters for permits, shared by the mutex and the semaphore.
class PermitQueue {
 public:
  explicit PermitQueue(std::size_t permits) : permits_(permits) {}

  struct Waiter {
    std::shared_ptr<Resumer> resumer;
    std::size_t wanted = 1;
    bool granted = false;
  };

  // Takes permits at once when nobody waits and enough are free.
  bool try_acquire(std::size_t n) {
    std::lock_guard guard(lock_);
    if (waiters_.empty() && permits_ >= n) {
      permits_ -= n;
      return true;
    }
    return false;
  }

  // Queues `w`, or grants at once (returns false: do not suspend).
  bool enqueue(const std::shared_ptr<Waiter>& w) {
    std::lock_guard guard(lock_);
    if (waiters_.empty() && permits_ >= w->wanted) {
      permits_ -= w->wanted;
      w->granted = true;
      return false;
    }
    waiters_.push_back(w);
    return true;
  }

  // How many tasks wait in the queue now.
  std::size_t waiting() const {
    std::lock_guard guard(lock_);
    return waiters_.size();
  }

  void release(std::size_t n) {
    std::lock_guard guard(lock_);
    permits_ += n;
    grant_locked();
  }

  // The waiter's task was dropped before it took its permits.
  void abandon(const std::shared_ptr<Waiter>& w) {
    std::lock_guard guard(lock_);
    if (w->granted) {
      permits_ += w->wanted;
    } else {
      for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
        if (*it == w) {
          waiters_.erase(it);
          break;
        }
      }
    }
    grant_locked();
  }

  std::size_t available() const {
    std::lock_guard guard(lock_);
    return permits_;
  }

 private:
  void grant_locked() {
    while (!waiters_.empty() && permits_ >= waiters_.front()->wanted) {
      auto w = std::move(waiters_.front());
      waiters_.pop_front();
      permits_ -= w->wanted;
      w->granted = true;
      w->resumer->fire();
    }
  }

  mutable std::mutex lock_;
  std::size_t permits_;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

class PermitAwaiter {
 public:
  PermitAwaiter(std::shared_ptr<PermitQueue> q, std::size_t n) : queue_(std::move(q)) {
    waiter_ = std::make_shared<PermitQueue::Waiter>();
    waiter_->wanted = n;
  }
  PermitAwaiter(PermitAwaiter&& o) noexcept
      : queue_(std::move(o.queue_)), waiter_(std::move(o.waiter_)), taken_(o.taken_) {}
  ~PermitAwaiter() {
    if (waiter_ && !taken_) {
      if (waiter_->resumer) waiter_->resumer->cancel();
      if (started_) queue_->abandon(waiter_);
    }
  }
  bool await_ready() {
    if (queue_->try_acquire(waiter_->wanted)) {
      taken_ = true;
      return true;
    }
    return false;
  }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) {
    waiter_->resumer = std::make_shared<Resumer>(h.promise().scheduler(), h);
    started_ = true;
    bool suspend = queue_->enqueue(waiter_);
    if (!suspend) taken_ = true;
    return suspend;
  }
  void await_resume() noexcept { taken_ = true; }

 private:
  std::shared_ptr<PermitQueue> queue_;
  std::shared_ptr<PermitQueue::Waiter> waiter_;
  bool taken_ = false;
  bool started_ = false;
};

}  // namespace detail

// Permits held; released when dropped.
class Permit {
 public:
  Permit() = default;
  Permit(std::shared_ptr<detail::PermitQueue> q, std::size_t n) : queue_(std::move(q)), n_(n) {}
  Permit(Permit&& o) noexcept : queue_(std::move(o.queue_)), n_(o.n_) {}
  Permit& operator=(Permit&& o) noexcept {
    if (this != &o) {
      release();
      queue_ = std::move(o.queue_);
      n_ = o.n_;
    }
    return *this;
  }
  ~Permit() { release(); }
  void release() {
    if (queue_) std::exchange(queue_, nullptr)->release(n_);
  }
  explicit operator bool() const noexcept { return queue_ != nullptr; }

 private:
  std::shared_ptr<detail::PermitQueue> queue_;
  std::size_t n_ = 0;
};

class Semaphore {
 public:
  explicit Semaphore(std::size_t permits) : queue_(std::make_shared<detail::PermitQueue>(permits)) {}

  // co_await sem.acquire() yields a Permit. Waiters are served in arrival order.
  Task<Permit> acquire(std::size_t n = 1) { return acquire_from(queue_, n); }
  std::optional<Permit> try_acquire(std::size_t n = 1) {
    if (queue_->try_acquire(n)) return Permit(queue_, n);
    return std::nullopt;
  }
  void add_permits(std::size_t n) { queue_->release(n); }
  std::size_t available() const { return queue_->available(); }
  // Tasks waiting for permits now.
  std::size_t waiting() const { return queue_->waiting(); }

 private:
  // A free function of the queue, so the wait does not depend on `this`.
  static Task<Permit> acquire_from(std::shared_ptr<detail::PermitQueue> q, std::size_t n) {
    co_await detail::PermitAwaiter(q, n);
    co_return Permit(q, n);
  }

  std::shared_ptr<detail::PermitQueue> queue_;
};

// A mutex for tasks: lock() waits without blocking a thread; waiters take the
// lock in the order they asked for it.
class AsyncMutex {
 public:
  AsyncMutex() : sem_(1) {}
  Task<Permit> lock() { return sem_.acquire(1); }
  std::optional<Permit> try_lock() { return sem_.try_acquire(1); }
  // Tasks waiting for the lock now.
  std::size_t waiting() const { return sem_.waiting(); }

 private:
  Semaphore sem_;
};

// ----- one-shot channel -------------------------------------------------

namespace detail {
template <class T>
struct OneshotState {
  std::mutex lock;
  std::optional<T> value;
  bool sender_gone = false;
  std::shared_ptr<Resumer> waiter;
};
}  // namespace detail

template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    if (this != &o) {
      close();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~OneshotSender() { close(); }

  // Hands the value over; false when it was already sent.
  bool send(T value) {
    if (!state_) return false;
    std::shared_ptr<Resumer> waiter;
    {
      std::lock_guard guard(state_->lock);
      state_->value.emplace(std::move(value));
      waiter = std::move(state_->waiter);
    }
    state_.reset();
    if (waiter) waiter->fire();
    return true;
  }

 private:
  void close() {
    if (!state_) return;
    std::shared_ptr<Resumer> waiter;
    {
      std::lock_guard guard(state_->lock);
      state_->sender_gone = true;
      waiter = std::move(state_->waiter);
    }
    state_.reset();
    if (waiter) waiter->fire();
  }
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver : public ResumerAwaiterBase {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;

  bool await_ready() {
    std::lock_guard guard(state_->lock);
    return state_->value.has_value() || state_->sender_gone;
  }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) {
    std::lock_guard guard(state_->lock);
    if (state_->value.has_value() || state_->sender_gone) return false;
    state_->waiter = make_resumer(h);
    return true;
  }
  // The value, or nothing when the sender was dropped without sending.
  std::optional<T> await_resume() {
    std::lock_guard guard(state_->lock);
    return std::exchange(state_->value, std::nullopt);
  }
  // Non-waiting check.
  std::optional<T> try_take() { return await_resume(); }

 private:
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto s = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(s), OneshotReceiver<T>(s)};
}

// ----- unbounded multi-producer channel ---------------------------------

namespace detail {
template <class T>
struct ChannelState {
  std::mutex lock;
  std::deque<T> items;
  std::size_t senders = 1;
  bool receiver_gone = false;
  std::shared_ptr<Resumer> waiter;
};
}  // namespace detail

// What a poll of a channel finds.
struct ChannelEmpty {};
struct ChannelClosed {};
template <class T>
using ChannelPoll = std::variant<ChannelEmpty, ChannelClosed, T>;

template <class T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  ChannelSender(const ChannelSender& o) : state_(o.state_) {
    if (state_) {
      std::lock_guard guard(state_->lock);
      ++state_->senders;
    }
  }
  ChannelSender(ChannelSender&&) noexcept = default;
  ChannelSender& operator=(const ChannelSender&) = delete;
  ~ChannelSender() {
    if (!state_) return;
    std::shared_ptr<Resumer> waiter;
    {
      std::lock_guard guard(state_->lock);
      if (--state_->senders == 0) waiter = std::move(state_->waiter);
    }
    if (waiter) waiter->fire();
  }

  // Never blocks. False (and the item dropped) when the receiver is gone.
  bool send(T item) {
    std::shared_ptr<Resumer> waiter;
    {
      std::lock_guard guard(state_->lock);
      if (state_->receiver_gone) return false;
      state_->items.push_back(std::move(item));
      waiter = std::move(state_->waiter);
    }
    if (waiter) waiter->fire();
    return true;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class ChannelReceiver {
 public:
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&&) noexcept = default;
  ~ChannelReceiver() {
    if (!state_) return;
    std::lock_guard guard(state_->lock);
    state_->receiver_gone = true;
    state_->items.clear();
  }

  class RecvAwaiter : public ResumerAwaiterBase {
   public:
    explicit RecvAwaiter(detail::ChannelState<T>* s) : s_(s) {}
    RecvAwaiter(RecvAwaiter&&) noexcept = default;
    bool await_ready() {
      std::lock_guard guard(s_->lock);
      return !s_->items.empty() || s_->senders == 0;
    }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) {
      std::lock_guard guard(s_->lock);
      if (!s_->items.empty() || s_->senders == 0) return false;
      s_->waiter = make_resumer(h);
      return true;
    }
    // The next item, or nothing once every sender is gone and the queue is
    // empty. Taking happens here, so a dropped wait loses no item.
    std::optional<T> await_resume() {
      std::lock_guard guard(s_->lock);
      if (s_->items.empty()) return std::nullopt;
      T item = std::move(s_->items.front());
      s_->items.pop_front();
      return item;
    }

   private:
    detail::ChannelState<T>* s_;
  };

  // co_await rx.recv(). One receive at a time.
  RecvAwaiter recv() { return RecvAwaiter(state_.get()); }

  std::optional<T> try_recv() {
    std::lock_guard guard(state_->lock);
    if (state_->items.empty()) return std::nullopt;
    T item = std::move(state_->items.front());
    state_->items.pop_front();
    return item;
  }

  // Never waits, and tells the two empty cases apart under one lock: the
  // next item, nothing yet, or closed (every sender gone, nothing left).
  ChannelPoll<T> poll() {
    std::lock_guard guard(state_->lock);
    if (state_->items.empty()) {
      if (state_->senders == 0) return ChannelClosed{};
      return ChannelEmpty{};
    }
    T item = std::move(state_->items.front());
    state_->items.pop_front();
    return item;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> channel() {
  auto s = std::make_shared<detail::ChannelState<T>>();
  return {ChannelSender<T>(s), ChannelReceiver<T>(s)};
}

}  // namespace daxo::async
