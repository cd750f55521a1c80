/*
 * Tracks the health of render contexts, the contexts and textures alive in the process, and the
 * time spent in named phases. GPU callbacks end in report_device_health, which keeps a context's
 * first error, logs it and posts an event; validation errors are only logged and counted. Contexts
 * and textures live in two registries, each with its own lock, and the two locks are not held
 * together. Releasing a context silences its reporters first, then empties both registries of what
 * it owns.
 */
#include "quorrel_renderer/gpu/render_context.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "quorrel_base/abort.hpp"
#include "quorrel_base/env.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/thread_name.hpp"
#include "quorrel_events/runtime_event.hpp"

namespace daxo::renderer {

std::optional<RenderError> take_render_error(const RenderErrorSlot& slot) {
  // The mutex is not mutable, so locking through a const slot needs the cast; the stored error is
  // not changed.
  auto& s = const_cast<RenderErrorSlot&>(slot);
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.error;
}

std::optional<RenderError> take_render_error(const std::shared_ptr<RenderErrorSlot>& slot) {
  if (!slot) return std::nullopt;
  return take_render_error(*slot);
}

void report_device_health(const DeviceHealthReporter& reporter, std::string message, bool recoverable) {
  if (!reporter.active || !reporter.active->load() || !reporter.slot) return;
  {
    // The block ends the lock before the log and the event, so code they reach can read the slot
    // without deadlock. When two threads report at once, only the one that fills the slot goes on.
    // The message is copied because the log line still needs it.
    std::lock_guard<std::mutex> lock(reporter.slot->mutex);
    if (reporter.slot->error) return;
    reporter.slot->error = RenderError{message, recoverable};
  }
  DAXO_LOG(Error, "daxo::quorrel_renderer::interop::context", message);
  quorrel_app::runtime::post_runtime_event(reporter.context_id, false);
}

void report_device_lost(DeviceHealthReporter reporter, gpu::DeviceLostReason reason,
                        const std::string& message) {
  std::string text =
      "GPU device lost (" + std::string(gpu::device_lost_reason_name(reason)) + "): " + message;
  report_device_health(reporter, std::move(text), true);
}

namespace {
// Counts for the whole process, not per context. Relaxed order is enough because no other data is
// read on the strength of this number.
std::atomic<std::uint64_t> g_validation_errors{0};
}

// A validation error is the fault of one command (often the layer's own
// argument check), not of the device: it is logged and counted, never put
// into the slot. In the slot it would be taken as the end of rendering, and
// as the slot keeps its first message, a later device loss could no longer
// be recovered.
void report_gpu_error(const DeviceHealthReporter& reporter, const gpu::GpuError& error) {
  if (!error.recoverable()) {
    g_validation_errors.fetch_add(1, std::memory_order_relaxed);
    DAXO_LOG(Error, "daxo::quorrel_renderer::interop::context", "GPU error: " + error.display());
    return;
  }
  report_device_health(reporter, "GPU error: " + error.display(), true);
}

std::uint64_t render_validation_error_count() { return g_validation_errors.load(std::memory_order_relaxed); }

// ----- registries ------------------------------------------------------

namespace {

struct ContextRegistry {
  std::shared_mutex lock;
  std::unordered_map<std::uint64_t, RenderContext> contexts;
};

// `generation` moves only when a release removes textures; an insert leaves it as it was.
struct TextureRegistry {
  std::shared_mutex lock;
  std::unordered_map<std::uint64_t, TextureRegistryEntry> entries;
  std::uint64_t generation = 0;
};

// Heap objects that are not deleted, so the registries remain usable while static objects are
// destroyed at exit.
ContextRegistry* g_contexts = nullptr;
TextureRegistry* g_textures = nullptr;

// Creates the registry on first use, so callers need no set-up call; call_once settles a race
// between threads.
ContextRegistry& contexts() {
  render_context_registry_init_once();
  return *g_contexts;
}

TextureRegistry& textures() {
  texture_registry_init_once();
  return *g_textures;
}

}  // namespace

void render_context_registry_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { g_contexts = new ContextRegistry(); });
}

void texture_registry_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { g_textures = new TextureRegistry(); });
}

void render_context_register(const RenderContext& context) {
  auto& r = contexts();
  std::unique_lock<std::shared_mutex> lock(r.lock);
  if (!r.contexts.emplace(context.context_id, context).second) {
    // Unlocked first, so the abort path does not run with the registry locked.
    lock.unlock();
    abort_with("render context already registered");
  }
}

bool render_context_is_registered(std::uint64_t context_id) {
  auto& r = contexts();
  std::shared_lock<std::shared_mutex> lock(r.lock);
  return r.contexts.count(context_id) != 0;
}

void texture_registry_insert(std::uint64_t texture_id, TextureRegistryEntry entry) {
  auto& t = textures();
  std::unique_lock<std::shared_mutex> lock(t.lock);
  // Unlike a context, an id already present is replaced.
  t.entries[texture_id] = std::move(entry);
}

std::uint64_t texture_registry_generation() {
  auto& t = textures();
  std::shared_lock<std::shared_mutex> lock(t.lock);
  return t.generation;
}

std::uint64_t texture_registry_copy(const std::vector<std::uint64_t>& ids,
                                    std::unordered_map<std::uint64_t, TextureRegistryEntry>& out) {
  auto& t = textures();
  std::shared_lock<std::shared_mutex> lock(t.lock);
  for (std::uint64_t id : ids) {
    auto it = t.entries.find(id);
    // emplace does not overwrite: an id already in `out` keeps its old entry. The copied handles
    // keep their textures alive even if the owner is released afterwards.
    if (it != t.entries.end()) out.emplace(id, it->second);
  }
  return t.generation;
}

std::size_t texture_registry_size() {
  auto& t = textures();
  std::shared_lock<std::shared_mutex> lock(t.lock);
  return t.entries.size();
}

namespace {
thread_local std::uint64_t t_current_context = 0;
}  // namespace

std::uint64_t current_render_context_id() { return t_current_context; }

// Scopes must end in reverse order on the thread that opened them. From 0, opening 5 then 7 gives
// 7, and closing them gives 5, then 0.
RenderContextScope::RenderContextScope(std::uint64_t context_id) : previous_(t_current_context) {
  t_current_context = context_id;
}

RenderContextScope::~RenderContextScope() { t_current_context = previous_; }

void render_context_release(const RenderContext& context) {
  // Cleared before the registries are touched, so reports that arrive during the clean-up are
  // dropped. A second release finds nothing and leaves the generation alone.
  if (context.active) context.active->store(false);
  std::optional<RenderContext> removed;
  {
    auto& r = contexts();
    std::unique_lock<std::shared_mutex> lock(r.lock);
    auto it = r.contexts.find(context.context_id);
    if (it != r.contexts.end()) {
      removed = std::move(it->second);
      r.contexts.erase(it);
    }
  }
  removed.reset();  // the registry's handles go after the lock
  // Collects the handles so that textures whose last owner is the registry are destroyed at the
  // clear below, outside the lock.
  std::vector<std::shared_ptr<gpu::Texture>> dropped;
  {
    auto& t = textures();
    std::unique_lock<std::shared_mutex> lock(t.lock);
    for (auto it = t.entries.begin(); it != t.entries.end();) {
      if (it->second.owner_context_id == context.context_id) {
        dropped.push_back(std::move(it->second.texture));
        it = t.entries.erase(it);
      } else {
        ++it;
      }
    }
    // One step however many textures went: three removed at generation 4 gives 5. It stops at the
    // maximum, as wrapping to 0 could repeat a value a reader remembers.
    if (!dropped.empty() && t.generation != UINT64_MAX) ++t.generation;
  }
  dropped.clear();
}

// ----- phase timers -----------------------------------------------------

namespace {

bool is_timed_phase(const char* name) {
  static const char* const kTimed[] = {"daxo.frame", "daxo.host_sync", "daxo.publish_scene",
                                       "daxo.configure_surface", "daxo.lifecycle_barrier"};
  for (const char* t : kTimed) {
    // Compares text, not pointers, as equal names may have different addresses.
    if (std::strcmp(t, name) == 0) return true;
  }
  return false;
}

bool logtrace_on() {
  // Read once; changing the variable later has no effect in this process.
  static const bool on = env_switch_on("DAXO_LOGTRACE");
  return on;
}

std::optional<std::string> thread_label() {
  // On Linux the main thread's id equals the process id.
  if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) return std::string("main");
  std::string name = current_thread_name();
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

// The name is kept as a pointer, so it must outlive the timer; a string literal does.
PhaseTimer phase_timer_start_with(const char* name, bool logtrace) {
  PhaseTimer t;
  t.name = name;
  if (logtrace && is_timed_phase(name)) t.start = std::chrono::steady_clock::now();
  return t;
}

PhaseTimer phase_timer_start(const char* name) { return phase_timer_start_with(name, logtrace_on()); }

std::string phase_line(const char* name, double duration_ms, const std::optional<std::string>& thread) {
  char ms[64];
  // Three decimals: 16.6667 becomes "16.667". A number too long for the buffer is cut, not
  // overrun.
  std::snprintf(ms, sizeof ms, "%.3f", duration_ms);
  std::string line = std::string("event=phase phase=") + name + " duration_ms=" + ms + " thread=";
  if (thread) {
    line += "Some(\"" + *thread + "\")";
  } else {
    line += "None";
  }
  return line;
}

void phase_timer_finish(const PhaseTimer& timer) {
  if (!timer.start) return;
  // Checked before the clock is read and the line built, so a disabled target costs little. The
  // timer is not changed, so finishing it twice logs twice.
  if (!log::enabled("daxo::resize_trace", log::Level::Info)) return;
  auto now = std::chrono::steady_clock::now();
  double ms =
      now > *timer.start ? std::chrono::duration<double, std::milli>(now - *timer.start).count() : 0.0;
  log::write("daxo::resize_trace", log::Level::Info, phase_line(timer.name, ms, thread_label()));
}

}  // namespace daxo::renderer
