// Racing tasks: run several tasks of one tree concurrently (on the tree's
// scheduler), complete with the first one to finish, drop the others. The
// branches are started in a random order on every call, so when several can
// finish at once none of them always wins.
#pragma once

#include <cstddef>
#include <optional>
#include <random>
#include <utility>
#include <variant>
#include <vector>

#include "quorrel_async/runtime.hpp"
#include "quorrel_async/task.hpp"

namespace daxo::async {

struct Unit {};

namespace detail {

struct SelectShared {
  bool alive = true;
  std::optional<std::size_t> winner;
  std::coroutine_handle<> parent;
  std::weak_ptr<Scheduler> scheduler;
  std::vector<std::coroutine_handle<>> children;
};

struct ChildRunner {
  struct promise_type : PromiseBase {
    std::shared_ptr<SelectShared> shared;
    std::size_t index = 0;
    ChildRunner get_return_object() noexcept {
      return ChildRunner{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    struct Final {
      bool await_ready() noexcept { return false; }
      // The first branch to finish resumes the parent at once (symmetric
      // transfer), in the same scheduler job: the parent then drops the other
      // branches before any of their already-queued resumptions can run, so
      // a losing branch never takes an item it would then lose.
      std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
        SelectShared& s = *h.promise().shared;
        if (s.winner || !s.alive) return std::noop_coroutine();
        s.winner = h.promise().index;
        return s.parent;
      }
      void await_resume() noexcept {}
    };
    Final final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
  };
  std::coroutine_handle<promise_type> h;
};

template <class T>
ChildRunner run_child(Task<T> task, std::optional<T>* out) {
  out->emplace(co_await std::move(task));
}

std::size_t random_below(std::size_t n);

template <class T>
class RaceAwaiter {
 public:
  explicit RaceAwaiter(std::vector<Task<T>> tasks) : results_(tasks.size()) {
    shared_ = std::make_shared<SelectShared>();
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      ChildRunner r = run_child<T>(std::move(tasks[i]), &results_[i]);
      r.h.promise().shared = shared_;
      r.h.promise().index = i;
      runners_.push_back(r.h);
      shared_->children.push_back(r.h);
    }
  }
  RaceAwaiter(const RaceAwaiter&) = delete;
  ~RaceAwaiter() {
    shared_->alive = false;
    for (auto h : runners_) h.destroy();
  }

  bool await_ready() const noexcept { return runners_.empty(); }
  template <class P>
  void await_suspend(std::coroutine_handle<P> parent) {
    auto sched = parent.promise().scheduler();
    shared_->parent = parent;
    shared_->scheduler = sched;
    for (auto h : runners_) h.promise().set_scheduler(sched);
    // Start order: a random rotation, then each branch in turn.
    std::size_t first = random_below(runners_.size());
    sched->post([shared = shared_, first] {
      std::size_t n = shared->children.size();
      for (std::size_t k = 0; k < n && shared->alive && !shared->winner; ++k) {
        shared->children[(first + k) % n].resume();
      }
    });
  }
  std::pair<std::size_t, T> await_resume() {
    std::size_t w = *shared_->winner;
    runners_[w].promise().rethrow_if_failed();
    return {w, std::move(*results_[w])};
  }

 private:
  std::shared_ptr<SelectShared> shared_;
  std::vector<std::coroutine_handle<ChildRunner::promise_type>> runners_;
  std::vector<std::optional<T>> results_;
};

}  // namespace detail

// Completes with the index and value of the first task to finish; the other
// tasks are dropped (their pending waits cancelled). `tasks` must not be empty.
template <class T>
Task<std::pair<std::size_t, T>> race(std::vector<Task<T>> tasks) {
  co_return co_await detail::RaceAwaiter<T>(std::move(tasks));
}

inline Task<Unit> into_unit(Task<void> task) {
  co_await std::move(task);
  co_return Unit{};
}

template <class T>
Task<T> into_unit(Task<T> task) {
  return task;
}

namespace detail {
template <class V, std::size_t I, class T>
Task<V> tag_branch(Task<T> task) {
  co_return V(std::in_place_index<I>, co_await std::move(task));
}
template <class V, class... Ts, std::size_t... Is>
std::vector<Task<V>> tag_all(std::index_sequence<Is...>, Task<Ts>... tasks) {
  std::vector<Task<V>> out;
  (out.push_back(tag_branch<V, Is, Ts>(std::move(tasks))), ...);
  return out;
}
}  // namespace detail

// select(a, b, ...): the first of several differently typed tasks; the
// variant's index tells which one finished. Use into_unit() for Task<void>.
template <class... Ts>
Task<std::variant<Ts...>> select(Task<Ts>... tasks) {
  using V = std::variant<Ts...>;
  auto branches = detail::tag_all<V, Ts...>(std::index_sequence_for<Ts...>{}, std::move(tasks)...);
  auto [index, value] = co_await race<V>(std::move(branches));
  (void)index;
  co_return std::move(value);
}

inline Task<Unit> sleep_task(Duration d) {
  co_await sleep_for(d);
  co_return Unit{};
}

// The task's value, or nothing when `limit` passed first (the task is then
// dropped). The limit counts from the first await.
template <class T>
Task<std::optional<T>> timeout(Duration limit, Task<T> task) {
  auto v = co_await select(std::move(task), sleep_task(limit));
  if (v.index() == 0) co_return std::optional<T>(std::move(std::get<0>(v)));
  co_return std::nullopt;
}

inline Task<bool> timeout(Duration limit, Task<void> task) {
  auto v = co_await select(into_unit(std::move(task)), sleep_task(limit));
  co_return v.index() == 0;
}

}  // namespace daxo::async
