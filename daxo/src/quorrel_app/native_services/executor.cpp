/*
 * Connects native services to the UI job queue and to a shared task runtime. Jobs for the UI
 * thread go through the free post_to_ui_thread, and a future meant for that thread is wrapped in
 * such a job, which blocks there until the future ends. Detached futures go straight to the
 * runtime, which the executor keeps alive through its shared pointer.
 */
#include "quorrel_app/native_services/executor.hpp"

#include <chrono>
#include <exception>
#include <mutex>
#include <string>

#include "quorrel_base/abort.hpp"
#include "quorrel_events/runtime_event.hpp"

namespace daxo::quorrel_app::native_services {

namespace {

class UiWaker final : public NativeUiWaker {
 public:
  void request_ui_update() override { wake(); }
  void wake_ui() override { wake(); }

 private:
  static void wake() {
    runtime::count_wake_request();
    runtime::request_ui_wake();
  }
};

class Executor final : public NativeExecutor {
 public:
  explicit Executor(std::shared_ptr<daxo::async::Runtime> rt) : runtime_(std::move(rt)) {}

  // The namespace qualifier picks the free function; an unqualified name would find this method
  // and recurse.
  void post_to_ui_thread(UiJob job) override { native_services::post_to_ui_thread(std::move(job)); }

  void post_future_to_ui_thread(daxo::async::Task<void> future) override {
    // The job blocks the UI thread: the UI thread itself is the future's
    // scheduler and parks between completions; timers and blocking work run
    // on the native runtime.
    native_services::post_to_ui_thread(
        [rt = runtime_, f = std::make_shared<daxo::async::Task<void>>(std::move(future))]() mutable {
          // The future is moved out of its shared holder, so the job can run only once; the holder
          // lets the closure be copied without copying the Task.
          daxo::async::block_on(*rt, std::move(*f));
        });
  }

  void spawn_on_native_runtime(daxo::async::Task<void> future) override {
    (void)runtime_->spawn(std::move(future));  // detached: nobody joins it
  }

  daxo::async::Task<void> timer_future(std::uint64_t seconds, std::uint32_t nanos) override {
    return sleep_task(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos));
  }

 private:
  // Static, with the duration taken by value: the coroutine frame refers to no Executor and may
  // outlive the one that made it.
  static daxo::async::Task<void> sleep_task(std::chrono::nanoseconds d) { co_await daxo::async::sleep_for(d); }

  std::shared_ptr<daxo::async::Runtime> runtime_;
};

}  // namespace

daxo::async::Runtime::Options native_runtime_options() {
  daxo::async::Runtime::Options o;
  o.thread_name = "daxo-runtime-worker";
  o.worker_threads = 0;  // one per available processor
  o.max_blocking_threads = 512;
  return o;
}

std::shared_ptr<daxo::async::Runtime> native_runtime() {
  // Held by a never-destroyed global: the runtime lives until the process exits.
  static std::once_flag once;
  static std::shared_ptr<daxo::async::Runtime>* slot = nullptr;
  // Threads that race on the first call wait here until one has filled the slot, so the read below
  // does not see null.
  std::call_once(once, [] {
    try {
      slot = new std::shared_ptr<daxo::async::Runtime>(daxo::async::Runtime::create(native_runtime_options()));
    } catch (const std::exception& e) {
      abort_with(std::string("DAXO native runtime should initialize: ") + e.what());
    }
  });
  return *slot;
}

std::shared_ptr<NativeUiWaker> make_native_ui_waker() { return std::make_shared<UiWaker>(); }

std::shared_ptr<NativeExecutor> make_native_executor(std::shared_ptr<daxo::async::Runtime> runtime) {
  return std::make_shared<Executor>(std::move(runtime));
}

}  // namespace daxo::quorrel_app::native_services
