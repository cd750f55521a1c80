/*
 * A one-slot mailbox passes the newest display scale from callers to a single detached thread,
 * which then empties the icon source at that scale. The thread starts with the first request and
 * sleeps on a condition variable between requests. Start-up queueing goes through separate hooks
 * and does not wake the worker, so queued icons wait until a scale is requested.
 */
#include "quorrel_app/runtime/window_runtime/prewarm.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "quorrel_base/abort.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/thread_name.hpp"

namespace daxo::quorrel_app::runtime {
namespace {

// The mutex guards every other field. Requests overwrite one another: scales 1 and then 2 stored
// before the worker wakes give one pass, at 2.
struct WorkerState {
  std::mutex mutex;
  std::condition_variable cv;
  float scale = 1.0f;
  bool pending = false;
  IconPrewarmSource source;
};

// Never destroyed: the detached worker uses it until the process ends.
WorkerState& state() {
  static WorkerState* s = new WorkerState();
  return *s;
}

std::once_flag g_start_once;
std::atomic<std::uint64_t> g_started{0};
std::atomic<std::uint64_t> g_done{0};

void worker_body() {
  set_current_thread_name("daxo-prewarm-worker");
  WorkerState& st = state();
  for (;;) {
    float scale = 1.0f;
    IconPrewarmSource source;
    {
      std::unique_lock lock(st.mutex);
      // The predicate also catches a request stored before the worker reached this wait, whose
      // notification would otherwise be lost.
      st.cv.wait(lock, [&] { return st.pending; });
      // Cleared before the work starts, so a request arriving during a pass sets it again and gets
      // a pass of its own.
      st.pending = false;
      scale = st.scale;
      // Copied so that the callbacks run without the lock; a source set during a pass takes effect
      // at the next one.
      source = st.source;
    }
    float s = std::max(scale, 0.1f);
    // The request is already consumed here, so a source installed later needs a new request to
    // start work.
    if (source.take_next == nullptr || source.rasterize == nullptr) continue;
    for (;;) {
      std::optional<IconPrewarmItem> item = source.take_next();
      if (!item) break;
      Status done = source.rasterize(*item, prewarm_pixel_size(item->width, s), prewarm_pixel_size(item->height, s));
      if (!done.ok()) {
        DAXO_LOG(Error, "daxo::quorrel_app::runtime",
                 "failed to process pending icon prewarm requests: " + done.error().to_string());
        // A failure ends this pass only; what is still queued waits for the next request.
        break;
      }
      g_done.fetch_add(1);
      // sleep_for continues after a signal for the remaining time.
      std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
  }
}

void start_prewarm_worker() {
  std::call_once(g_start_once, [] {
    try {
      std::thread(worker_body).detach();
    } catch (...) {
      abort_with("failed to spawn daxo prewarm worker thread");
    }
    g_started.fetch_add(1);
  });
}

}  // namespace

void set_icon_prewarm_source(IconPrewarmSource source) {
  WorkerState& st = state();
  std::lock_guard lock(st.mutex);
  st.source = source;
}

void request_icon_prewarm(float scale) {
  start_prewarm_worker();
  WorkerState& st = state();
  {
    std::lock_guard lock(st.mutex);
    // NaN needs its own test because std::max(NaN, 0.1f) compares false and returns the NaN.
    st.scale = std::isnan(scale) ? 0.1f : std::max(scale, 0.1f);
    st.pending = true;
  }
  st.cv.notify_one();
}

std::uint32_t prewarm_pixel_size(float logical, float scale) {
  // Doubles hold 4294967295 exactly, which float cannot, so the bound below is precise and a
  // larger value never reaches the cast. A size of 24 at scale 0 gives 2.4 and so 2; -3 gives 0
  // and is raised to 1.
  double s = std::isnan(scale) ? 0.1 : std::max(static_cast<double>(scale), 0.1);
  double d = std::isnan(logical) ? 0.0 : std::max(static_cast<double>(logical), 0.0);
  double v = std::round(d * s);
  if (v < 1.0) return 1;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

namespace {
IconCatalogHooks g_catalog_hooks;
}

void set_icon_catalog_hooks(IconCatalogHooks hooks) { g_catalog_hooks = hooks; }

Status prepare_startup_icons() {
  if (g_catalog_hooks.queue_prewarm != nullptr) {
    // The result is dropped, so an unknown name does not fail the start; only the registration
    // decides the returned status.
    for (std::string_view name : kStartupPrewarmIcons) (void)g_catalog_hooks.queue_prewarm(name, 24.0f, 24.0f);
  }
  if (g_catalog_hooks.register_builtin_catalogue != nullptr) return g_catalog_hooks.register_builtin_catalogue();
  return ok_status();
}

std::uint64_t prewarm_workers_started() { return g_started.load(); }
std::uint64_t prewarm_icons_done() { return g_done.load(); }

}  // namespace daxo::quorrel_app::runtime
