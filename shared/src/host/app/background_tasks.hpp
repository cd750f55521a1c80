// The host's two small detached tasks on the task runtime: freeing replaced
// row lists away from the UI thread, and a delayed UI wake-up that only the
// latest scheduled one delivers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "quorrel_async/task.hpp"

namespace daxo_app_shared::host {

// Releases both handles when first run (or when dropped unrun).
daxo::async::Task<void> release_task(std::shared_ptr<const void> first, std::shared_ptr<const void> second);
void spawn_release_task(std::shared_ptr<const void> first, std::shared_ptr<const void> second);

using WakeToken = std::shared_ptr<std::atomic<std::uint64_t>>;
// Waits `delay`, then wakes the UI when `token` still holds `expected`.
daxo::async::Task<void> delayed_wake_task(std::chrono::nanoseconds delay, WakeToken token,
                                          std::uint64_t expected);
// Counts a new wake-up on `token` and starts its task; an earlier one still
// waiting then wakes nothing.
void schedule_delayed_wake(std::chrono::nanoseconds delay, const WakeToken& token);

}  // namespace daxo_app_shared::host
