// Running several tasks at once and waiting for all of them.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "quorrel_async/runtime.hpp"
#include "quorrel_async/sync.hpp"
#include "quorrel_async/task.hpp"

namespace daxo::async {

namespace detail {

// Aborts every task it holds when dropped, so dropping a join cancels the
// tasks still running (their pending waits are cancelled on their own
// schedulers). Aborting a finished task does nothing.
class JoinGroup {
 public:
  JoinGroup() = default;
  JoinGroup(const JoinGroup&) = delete;
  JoinGroup& operator=(const JoinGroup&) = delete;
  ~JoinGroup();
  void add(JoinHandle handle) { handles_.push_back(std::move(handle)); }

 private:
  std::vector<JoinHandle> handles_;
};

template <class T>
Task<void> join_branch(Task<T> task,
                                    ChannelSender<std::pair<std::size_t, T>> out,
                                    std::size_t index) {
  T value = co_await std::move(task);
  out.send(std::pair<std::size_t, T>(index, std::move(value)));
}

}  // namespace detail

// Starts every task at once, each as its own task tree on the awaiting
// task's runtime, and completes when all have finished, with their values in
// the order of `tasks`. A task that was stopped before it finished (its
// runtime shut down) leaves its place empty. Dropping the join aborts the
// tasks still running.
template <class T>
Task<std::vector<std::optional<T>>> join_all(std::vector<Task<T>> tasks) {
  std::vector<std::optional<T>> results(tasks.size());
  if (tasks.empty()) co_return results;
  std::shared_ptr<Scheduler> scheduler = co_await current_scheduler();
  Runtime& runtime = scheduler->runtime();
  auto [sender, receiver] = channel<std::pair<std::size_t, T>>();
  detail::JoinGroup group;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    group.add(runtime.spawn(detail::join_branch<T>(std::move(tasks[i]), sender, i)));
  }
  {
    // Only the branches keep the channel open now, so the receive below ends
    // once every branch is gone, also one that never sent.
    auto drop = std::move(sender);
  }
  for (std::size_t received = 0; received < results.size(); ++received) {
    std::optional<std::pair<std::size_t, T>> item = co_await receiver.recv();
    if (!item) break;
    results[item->first].emplace(std::move(item->second));
  }
  co_return results;
}

}  // namespace daxo::async
