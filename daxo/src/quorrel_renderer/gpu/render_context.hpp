// The render context of a renderer and the services around it: the render
// error slot (first message wins), the device-health reporter the GPU
// layer's callbacks use, the process-wide context and texture registries,
// the context release, and the phase timers.
#pragma once

#include <atomic>
#include <vector>
#include <unordered_map>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::renderer {

// A recorded render error: its text and whether a new device may cure it.
struct RenderError {
  std::string message;
  bool recoverable = false;
  bool operator==(const RenderError&) const = default;
};

// Holds the first render error of one GPU context; never emptied.
struct RenderErrorSlot {
  std::mutex mutex;
  std::optional<RenderError> error;
};

struct DeviceHealthReporter {
  std::shared_ptr<std::atomic<bool>> active;
  std::shared_ptr<RenderErrorSlot> slot;
  std::uint64_t context_id = 0;
};

struct RenderContext {
  std::shared_ptr<gpu::Device> device;
  std::shared_ptr<gpu::Queue> queue;
  std::shared_ptr<std::atomic<bool>> active;
  std::shared_ptr<RenderErrorSlot> error_slot;
  std::uint64_t context_id = 0;

  DeviceHealthReporter reporter() const { return {active, error_slot, context_id}; }
};

// A copy of what the slot holds; the slot keeps it.
std::optional<RenderError> take_render_error(const RenderErrorSlot& slot);
std::optional<RenderError> take_render_error(const std::shared_ptr<RenderErrorSlot>& slot);

// Records the first error of an active context, logs it at error level
// (target daxo::quorrel_renderer::interop::context) and posts the
// device-health runtime event with byte 0. Later errors, and every error after
// the context's release, are dropped. Any thread.
void report_device_health(const DeviceHealthReporter& reporter, std::string message, bool recoverable);
// The device-lost callback: "GPU device lost (<reason>): <message>", recoverable.
void report_device_lost(DeviceHealthReporter reporter, gpu::DeviceLostReason reason,
                        const std::string& message);
// The uncaptured-error handler. Device loss, out-of-memory and internal
// errors go to the slot as "GPU error: <display>", recoverable. A validation
// error never ends rendering: it is logged at error level under the same
// target and counted (`render_validation_error_count`), the slot stays
// untouched and no device-health event is posted.
void report_gpu_error(const DeviceHealthReporter& reporter, const gpu::GpuError& error);
// Validation errors seen by `report_gpu_error` in this process.
std::uint64_t render_validation_error_count();

// ----- registries ------------------------------------------------------

void render_context_registry_init_once();
void texture_registry_init_once();
// Enters a context; an id already present stops the program with
// "render context already registered".
void render_context_register(const RenderContext& context);
bool render_context_is_registered(std::uint64_t context_id);

struct TextureRegistryEntry {
  std::uint64_t owner_context_id = 0;
  std::shared_ptr<gpu::Texture> texture;
};
void texture_registry_insert(std::uint64_t texture_id, TextureRegistryEntry entry);
std::uint64_t texture_registry_generation();
std::size_t texture_registry_size();
// Copies the entries of `ids` the registry holds into `out` (an id it does
// not hold is left out) and returns the generation read under the same lock.
std::uint64_t texture_registry_copy(const std::vector<std::uint64_t>& ids,
                                    std::unordered_map<std::uint64_t, TextureRegistryEntry>& out);

// Clears the active flag, removes the context from the registry and the
// textures it owns from the texture registry (one generation step when any
// was removed). Never fails.
void render_context_release(const RenderContext& context);

// ----- the thread's current render context ------------------------------

// The render context the calling thread works for, 0 for none. The UI
// thread sets it to a window's context while it synchronises that window's
// host and publishes its scene, so code run from there (the host's update,
// view builds, widget paints) finds the window its textures belong to.
std::uint64_t current_render_context_id();

// Sets the thread's current render context for the scope's life and
// restores the previous one at its end (scopes nest).
class RenderContextScope {
 public:
  explicit RenderContextScope(std::uint64_t context_id);
  ~RenderContextScope();
  RenderContextScope(const RenderContextScope&) = delete;
  RenderContextScope& operator=(const RenderContextScope&) = delete;

 private:
  std::uint64_t previous_;
};

// ----- phase timers -----------------------------------------------------

struct PhaseTimer {
  const char* name = "";
  std::optional<std::chrono::steady_clock::time_point> start;
};

// Records a start only with DAXO_LOGTRACE on and for one of the five timed
// phases ("daxo.frame", "daxo.host_sync", "daxo.publish_scene",
// "daxo.configure_surface", "daxo.lifecycle_barrier").
PhaseTimer phase_timer_start(const char* name);
PhaseTimer phase_timer_start_with(const char* name, bool logtrace);
// Logs "event=phase phase=<name> duration_ms=<ms> thread=<Some("main")|Some("name")|None>"
// at info level, target daxo::resize_trace, when a start was recorded.
void phase_timer_finish(const PhaseTimer& timer);
std::string phase_line(const char* name, double duration_ms, const std::optional<std::string>& thread);

}  // namespace daxo::renderer
