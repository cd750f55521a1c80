// One frame on a window's render worker: the frame input the UI thread put
// into the mailbox, the worker's render state, and what it sends back.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "quorrel_app/runtime/render_dispatch/coordinator.hpp"
#include "quorrel_renderer/frame/frame.hpp"
#include "quorrel_renderer/retained/retained_scene.hpp"

namespace daxo::quorrel_app::runtime::render_dispatch {

struct FrameJob {
  FrameId id;
  retained::PublishedFrame frame;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  float scale = 1.0f;
  std::uint64_t release_epoch = 0;
  bool resize = false;  // an interactive resize is under way
};

// A frame the worker rendered and submitted but did not present: the UI
// thread presents it while it still fits the window, else drops it. The
// flag tells the worker's next frame to configure the surface again: it
// stays true unless the texture was presented from an optimal acquisition.
struct PresentationHandoff {
  std::shared_ptr<gpu::SurfaceTexture> texture;
  bool suboptimal = false;
  std::shared_ptr<std::atomic<bool>> reconfigure;
  std::uint32_t width = 0, height = 0;
  float scale = 1.0f;
};

struct FrameDone {
  FrameId worked;
  bool presented = false;
  // Not drawn or abandoned unpresented: its viewport generation was already
  // old, the surface binding was released, or the frame had no area.
  bool skipped = false;
  gpu::AcquireStatus status = gpu::AcquireStatus::Success;
  std::optional<PresentationHandoff> handoff;
  // When the worker finished it, and the frame's age at the worker plus its
  // synchronisation and render times in milliseconds (for the resize trace).
  std::optional<Instant> completed_at;
  double worker_ms = 0.0;
};

// What the worker keeps between frames besides its renderer.
struct WorkerFrameState {
  std::unique_ptr<frame::FrameRenderer> renderer;
  // The next frame configures the surface again, even at an unchanged size.
  bool reconfigure = false;
  // The window's current viewport generation, written by the UI thread.
  ViewportCell viewport;
  // Hands its frames to the UI thread instead of presenting them.
  bool handoff = false;
  std::shared_ptr<std::atomic<bool>> handoff_reconfigure;
};

// The frame's outcome as the trace names it.
const char* worker_outcome_name(const FrameDone& done);

// Renders `job` into `done`. True when the completion holds a handed-off
// texture the UI thread must present or drop before the next frame.
//
// A frame is drawn only while its viewport generation is the current one,
// a surface is bound and it has an area: a frame of a zero-sized window (a
// minimised window, a zero-sized configure) is skipped before it reaches
// the renderer, which keeps its last size.
bool worker_frame(WorkerFrameState& s, FrameJob& job, FrameDone& done);

}  // namespace daxo::quorrel_app::runtime::render_dispatch
