/*
 * Plain functions hand coroutines to client_task_spawn; by-value parameters let each coroutine
 * frame own what it uses.
 */
#include "host/app/background_tasks.hpp"

#include "async_runtime/ui_wake.hpp"
#include "client_task/client_task.hpp"
#include "quorrel_async/runtime.hpp"

namespace daxo_app_shared::host {

daxo::async::Task<void> release_task(std::shared_ptr<const void> first, std::shared_ptr<const void> second) {
  // Parameters otherwise live as long as the coroutine frame, so resetting drops these references
  // during the run.
  first.reset();
  second.reset();
  co_return;
}

void spawn_release_task(std::shared_ptr<const void> first, std::shared_ptr<const void> second) {
  detail::client_task_spawn(release_task(std::move(first), std::move(second)));
}

daxo::async::Task<void> delayed_wake_task(std::chrono::nanoseconds delay, WakeToken token,
                                          std::uint64_t expected) {
  co_await daxo::async::sleep_for(std::chrono::duration_cast<daxo::async::Duration>(delay));
  if (token->load() == expected) wake_ui_thread();
}

void schedule_delayed_wake(std::chrono::nanoseconds delay, const WakeToken& token) {
  // fetch_add returns the old count: from 2, expected is 3; another call makes it 4, so the first
  // task's check fails.
  const std::uint64_t expected = token->fetch_add(1) + 1;
  detail::client_task_spawn(delayed_wake_task(delay, token, expected));
}

}  // namespace daxo_app_shared::host
