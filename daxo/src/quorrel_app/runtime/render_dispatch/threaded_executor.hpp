// The threaded render executor: each window's frames are rendered on a
// render worker thread ("daxo-render-{window number}") that creates and owns
// the window's renderer. The UI thread publishes the scene and puts the
// frame input into the window's mailbox; the worker renders and presents it
// and sends the completion back as a render wake-up event, which the
// runtime turns into `drain_completions`.
//
// The worker presents its frames itself, except on Vulkan under Wayland:
// there it hands the acquired, rendered texture back with the completion,
// and the UI thread presents it only while its generations, size and scale
// still match the window (after a frame callback request), or drops it. An
// EGL context is current on one thread, so on OpenGL the worker presents.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "quorrel_app/runtime/render_dispatch/executor_config.hpp"
#include "quorrel_app/runtime/window_runtime/runtime_types.hpp"

namespace daxo::quorrel_app::runtime::render_dispatch {

// How long the UI thread waits for the worker to answer (its first frame,
// its stop) before it gives the worker up. A healthy worker answers within
// about a second (its acquire times out after one) plus one frame. Its
// first answer (renderer creation and the first frame's shader compilation)
// is waited for up to six bounds: on a loaded machine it takes longer.
std::chrono::nanoseconds worker_answer_bound();
// Test seam: replaces the bound; zero restores the default of 5 s.
void set_worker_answer_bound_for_testing(std::chrono::nanoseconds bound);

// True once a worker that did not answer was detached: it may still be
// inside the GPU driver, so the process must end without running static
// destructors.
bool render_worker_left_behind();

// Test seam: the next worker created holds its first frame until the
// returned release is called (a worker stuck in the driver).
std::function<void()> hold_next_worker_for_testing();

// Test seam: the renderer creation of the next `count` workers fails
// ("injected renderer failure"), as a driver that cannot make a device.
void fail_next_worker_inits_for_testing(std::uint32_t count);

// Test seam: threaded executors created from now on hand their frames to
// the UI thread on X11 too (on Vulkan), as they do under Wayland.
void force_presentation_handoff_for_testing(bool on);
// Handed-off frames the UI thread presented and discarded in this process.
struct HandoffCounts {
  std::uint64_t presented = 0;
  std::uint64_t discarded = 0;
};
HandoffCounts presentation_handoffs();
// A threaded executor's frame state as one line (frames in flight, demand,
// pacing request, failure delay, generations), for test diagnostics.
std::string executor_state_for_testing(const RenderExecutor& executor);
// Whether the executor's worker hands its frames to the UI thread.
bool executor_hands_off(const RenderExecutor& executor);
// How often the UI thread waited for a frame of a new size in hand-off mode.
std::uint64_t resize_handoff_waits(const RenderExecutor& executor);

// Test seam: reports a device loss on the executor's current render context,
// as the GPU layer's device-lost callback does. False for an executor that
// is not threaded.
bool inject_device_loss_for_testing(RenderExecutor& executor, const std::string& message);
// Test seam: asks a surface recovery of a threaded executor, as a lost
// surface would (false for another executor).
bool request_surface_recovery_for_testing(RenderExecutor& executor);
// Render workers started in this process (each executor's first, and one per
// device recovery; a surface recovery keeps its worker).
std::uint64_t render_workers_started();
// Test and benchmark seam: threaded executors pace by this display interval
// (raised to the 100 µs floor) instead of the monitor's; 0 ends it.
void set_display_interval_for_testing(std::chrono::nanoseconds interval);
// Surfaces bound to a running worker by a surface recovery (answered binds).
std::uint64_t render_surfaces_bound();
// Test seam: no recovery of a threaded executor is pending and no bind waits
// for its answer (true for another executor).
bool recovery_settled_for_testing(const RenderExecutor& executor);

// Creates the GPU surface on the UI thread and starts the worker, which
// creates the renderer on its own thread.
Result<std::unique_ptr<RenderExecutor>> create_threaded_executor(const std::shared_ptr<RuntimeWindow>& window,
                                                                 std::chrono::nanoseconds cap);

// Executor numbers (window numbers) and render context ids: process-wide,
// consecutive, starting at 1.
std::uint64_t next_executor_number();
std::uint64_t next_render_context_id();

}  // namespace daxo::quorrel_app::runtime::render_dispatch
