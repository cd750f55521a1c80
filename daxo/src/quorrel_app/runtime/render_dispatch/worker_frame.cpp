#include "quorrel_app/runtime/render_dispatch/worker_frame.hpp"

#include "quorrel_app/runtime/render_dispatch/dispatch_log.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/thread_name.hpp"

namespace daxo::quorrel_app::runtime::render_dispatch {

namespace {

const char* const kLogTarget = kExecutorLogTarget;

bool render_frame(WorkerFrameState& s, FrameJob& job, FrameDone& done, Instant& rendering);

}  // namespace

const char* worker_outcome_name(const FrameDone& done) {
  if (done.skipped) return "Skip";
  if (done.handoff || done.presented)
    return done.status == gpu::AcquireStatus::Suboptimal ? "RenderedNeedsReconfigure" : "Rendered";
  switch (done.status) {
    case gpu::AcquireStatus::Timeout:
    case gpu::AcquireStatus::Occluded: return "Skip";
    case gpu::AcquireStatus::Outdated: return "Reconfigure";
    default: return "RecreateSurface";
  }
}

bool worker_frame(WorkerFrameState& s, FrameJob& job, FrameDone& done) {
  const Instant start = daxo::quorrel_controller::monotonic_now();
  done.worked = job.id;
  // The window's size changed since the frame was published: its picture
  // would be stretched, so it is abandoned unrendered. Nor is a frame drawn
  // while the surface binding is released, or one without an area.
  const bool eligible = s.viewport->load(std::memory_order_acquire) == job.id.viewport && s.renderer->gpu->surface &&
                        job.width > 0 && job.height > 0;
  Instant rendering = start;
  bool holds = false;
  if (eligible) {
    holds = render_frame(s, job, done, rendering);
  } else {
    done.skipped = true;
  }
  const Instant end = daxo::quorrel_controller::monotonic_now();
  const double age_ms = millis_between(job.frame.published_at, start);
  const double sync_ms = millis_between(start, rendering);
  const double render_ms = millis_between(rendering, end);
  done.completed_at = end;
  done.worker_ms = age_ms + sync_ms + render_ms;
  if (resize_trace_on() && log::enabled(kWorkerLogTarget, log::Level::Info))
    log::write(kWorkerLogTarget, log::Level::Info,
               "event=worker_complete frame=" + job.id.to_string() + " size=" + size_text(job.width, job.height) +
                   " scale=" + float_text(job.scale) + " eligible=" + (eligible ? "true" : "false") +
                   " deferred=" + (done.handoff ? "true" : "false") + " outcome=" + worker_outcome_name(done) +
                   " age_at_worker_ms=" + millis_text(age_ms) + " sync_ms=" + millis_text(sync_ms) +
                   " render_ms=" + millis_text(render_ms) +
                   " batches=" + std::to_string(job.frame.batches ? job.frame.batches->size() : 0) +
                   " thread=" + current_thread_name());
  return holds;
}

namespace {

// The eligible frame: surface pressure and size first (its synchronisation),
// then the frame's phases from the scene's synchronisation on (`rendering`
// notes where they start).
bool render_frame(WorkerFrameState& s, FrameJob& job, FrameDone& done, Instant& rendering) {
  // A handed-off frame that was not presented as acquired leaves the
  // swapchain to be configured again (a dropped image stays acquired until
  // then).
  if (s.handoff_reconfigure && std::exchange(s.handoff_reconfigure, nullptr)->load(std::memory_order_acquire))
    s.reconfigure = true;
  Status pressure = frame::frame_apply_surface_pressure(*s.renderer, job.release_epoch, job.resize);
  if (!pressure.ok()) {
    // The next frame configures the surface again at its size.
    DAXO_LOG(Warn, kLogTarget, pressure.error().to_string());
    s.reconfigure = true;
  }
  Status fitted = frame::frame_renderer_fit(*s.renderer, job.width, job.height, std::exchange(s.reconfigure, false));
  if (!fitted.ok()) {
    DAXO_LOG(Warn, kLogTarget, fitted.error().to_string());
    s.reconfigure = true;
  }
  rendering = daxo::quorrel_controller::monotonic_now();
  frame::FrameRenderer& r = *s.renderer;
  auto superseded = [&] { return s.viewport->load(std::memory_order_acquire) != job.id.viewport; };
  bool holds = false;
  frame::FrameWork work;
  frame::frame_prepare(r, job.frame, work);
  if (superseded()) {
    frame::frame_abandon(work);
  } else if (frame::frame_acquire(r, work)) {
    frame::frame_encode_submit(r, work);
    if (s.handoff) {
      PresentationHandoff h;
      h.texture = frame::frame_hand_off(work);
      h.suboptimal = h.texture->suboptimal();
      h.reconfigure = std::make_shared<std::atomic<bool>>(true);
      h.width = job.width;
      h.height = job.height;
      h.scale = job.scale;
      s.handoff_reconfigure = h.reconfigure;
      done.handoff = std::move(h);
      holds = true;
    } else if (superseded()) {
      frame::frame_abandon(work);
      s.reconfigure = true;  // its image stays acquired until the swapchain is rebuilt
    } else {
      frame::frame_present(r, work);
    }
  }
  frame::FrameReport report = frame::frame_finish(r, work);
  done.presented = report.outcome == frame::FrameOutcome::Presented;
  done.skipped = report.outcome == frame::FrameOutcome::Superseded;
  done.status = report.acquire_status;
  // An out-of-date or suboptimal surface is configured again before the
  // next frame, even at an unchanged size (after a burst of compositor
  // resizes the swapchain can be out of date at the size it already has,
  // and would stay so).
  if (report.acquire_status == gpu::AcquireStatus::Outdated ||
      (report.acquire_status == gpu::AcquireStatus::Suboptimal && !s.handoff))
    s.reconfigure = true;
  return holds;
}

}  // namespace

}  // namespace daxo::quorrel_app::runtime::render_dispatch
