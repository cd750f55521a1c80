// The UI-thread job queue: one-shot jobs handed from any thread to the UI
// thread, run one at a time in posting order when the loop drains the queue
// after a wake-up.
#pragma once

#include <cstddef>

#include "quorrel_async/unique_function.hpp"

namespace daxo::quorrel_app::native_services {

using UiJob = daxo::async::UniqueFunction<void()>;

// Appends the job under the queue's lock (the queue is created on first use
// and has no bound), then wakes the UI loop after the lock is released.
void post_to_ui_thread(UiJob job);

// The loop's drain, on the UI thread: takes the front job under the lock and
// runs it outside the lock, until the queue is found empty. A job posted
// during the drain (also by a job of it) runs within the same drain. Returns
// the number of jobs run.
std::size_t drain_ui_jobs();

std::size_t pending_ui_jobs();

}  // namespace daxo::quorrel_app::native_services
