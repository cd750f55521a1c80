// The UI waker and the executor of the native services, and the process-wide
// native task runtime they share.
#pragma once

#include <cstdint>
#include <memory>

#include "quorrel_app/native_services/ui_jobs.hpp"
#include "quorrel_async/runtime.hpp"

namespace daxo::quorrel_app::native_services {

class NativeUiWaker {
 public:
  virtual ~NativeUiWaker() = default;
  virtual void request_ui_update() = 0;
  virtual void wake_ui() = 0;
};

class NativeExecutor {
 public:
  virtual ~NativeExecutor() = default;
  // Queues the job for the UI thread and wakes the loop. Never fails.
  virtual void post_to_ui_thread(UiJob job) = 0;
  // Queues a UI job that drives `future` to completion on the UI thread.
  //
  // Hazard: the UI thread is parked while the future waits; events, frames
  // and other UI jobs wait with it. The future must not depend on the UI
  // thread for progress (a later UI job or a frame), or the program hangs.
  virtual void post_future_to_ui_thread(daxo::async::Task<void> future) = 0;
  // Starts the future as a detached task of the native task runtime.
  virtual void spawn_on_native_runtime(daxo::async::Task<void> future) = 0;
  // Completes `seconds` + `nanos` after its first await (not its creation).
  virtual daxo::async::Task<void> timer_future(std::uint64_t seconds, std::uint32_t nanos) = 0;
};

// The process-wide native task runtime: one worker per processor, at most 512
// blocking threads, all named "daxo-runtime-worker". Built on first use and
// never shut down. A failure to build it stops the program with
// "DAXO native runtime should initialize".
std::shared_ptr<daxo::async::Runtime> native_runtime();

// Options of the native task runtime (also used for the client runtime that
// serves client tasks while no native services are installed).
daxo::async::Runtime::Options native_runtime_options();

std::shared_ptr<NativeUiWaker> make_native_ui_waker();
std::shared_ptr<NativeExecutor> make_native_executor(std::shared_ptr<daxo::async::Runtime> runtime);

}  // namespace daxo::quorrel_app::native_services
