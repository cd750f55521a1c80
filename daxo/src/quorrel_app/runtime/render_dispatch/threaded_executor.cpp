#include "quorrel_app/runtime/render_dispatch/threaded_executor.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "quorrel_app/runtime/render_dispatch/dispatch_log.hpp"
#include "quorrel_app/runtime/render_dispatch/pacing.hpp"
#include "quorrel_app/runtime/render_dispatch/recovery.hpp"
#include "quorrel_app/runtime/render_dispatch/render_mailbox.hpp"
#include "quorrel_app/runtime/render_dispatch/scene_publication.hpp"
#include "quorrel_app/runtime/render_dispatch/worker_frame.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_renderer/frame/frame.hpp"
#include "quorrel_renderer/gpu/render_context.hpp"
#include "quorrel_renderer/gpu/renderer.hpp"

namespace daxo::quorrel_app::runtime::render_dispatch {
namespace {

constexpr std::chrono::nanoseconds kDefaultAnswerBound = std::chrono::seconds(5);
// A worker's first answer (renderer creation and first frame) is waited for
// up to this many bounds.
constexpr int kFirstAnswerBounds = 6;
std::atomic<std::int64_t> g_answer_bound_ns{0};
std::atomic<bool> g_left_behind{false};
std::atomic<std::uint64_t> g_executor_numbers{1};
std::atomic<std::uint64_t> g_context_ids{1};

// A gate a test closes in front of the next worker's first frame.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};
std::mutex g_gate_mutex;
std::shared_ptr<Gate> g_next_gate;

std::shared_ptr<Gate> take_gate() {
  std::lock_guard lock(g_gate_mutex);
  return std::exchange(g_next_gate, nullptr);
}

// A surface recovery in two steps: release the worker's surface binding
// (its swapchain or EGL surface is destroyed before the acknowledgement, so a
// new surface can be made for the window), then bind the new surface.
struct SurfaceTransition {
  bool bind = false;
  std::shared_ptr<gpu::Surface> surface;
  std::uint32_t width = 1, height = 1;
};

using Mailbox = RenderMailbox<FrameJob, FrameDone, SurfaceTransition>;

std::atomic<std::uint64_t> g_workers_started{0};
std::atomic<std::uint64_t> g_surfaces_bound{0};
std::atomic<std::int64_t> g_display_interval_ns{0};
std::atomic<bool> g_force_handoff{false};
std::atomic<std::uint64_t> g_handoffs_presented{0};
std::atomic<std::uint64_t> g_handoffs_discarded{0};

// The worker's frame state and the gate a test may close in front of its
// first frame.
struct WorkerRender : WorkerFrameState {
  std::shared_ptr<Gate> gate;
};

// The window's scale as frames are compared by: a 32-bit float, at least 0.1.
float comparable_scale(double scale) { return std::max(static_cast<float>(scale), 0.1f); }

// Failed frames delay the next one: 8, 16, 32, 64, 128, then 250 ms.
std::chrono::nanoseconds failure_delay(std::uint32_t failures) {
  if (failures == 0) return std::chrono::nanoseconds(0);
  std::uint32_t shift = std::min<std::uint32_t>(failures - 1, 5);
  auto ms = std::min<std::int64_t>(8LL << shift, 250);
  return std::chrono::milliseconds(ms);
}

// Each worker's renderer creation can be made to fail by a test.
std::atomic<std::uint32_t> g_failing_inits{0};

const char* const kLogTarget = kExecutorLogTarget;

class ThreadedExecutor final : public RenderExecutor {
 public:
  ThreadedExecutor(std::shared_ptr<RuntimeWindow> window, window_shell::WindowSurface surface,
                   std::chrono::nanoseconds cap)
      : window_(std::move(window)), width_(surface.width), height_(surface.height) {
    schedule_.emplace(surface.width, surface.height, display_interval(qc::monotonic_now()), cap,
                      [this](std::uint64_t s, std::uint64_t v, bool accepting) {
                        if (mailbox_) mailbox_->sync_generations(s, v, accepting);
                      });
    start_worker(std::move(surface));
  }

  ~ThreadedExecutor() override { stop(); }

  std::uint64_t executor_id() const override { return id_; }
  std::uint64_t context_id() const override { return context_; }
  bool ready() const override { return alive_ && schedule_->ready(); }
  bool bound_to_window() const override { return true; }
  bool visible() const override { return schedule_->visible(); }
  void set_visible(bool v) override {
    schedule_->set_visible(v);
    clear_failures();
  }
  void note_surface_resize(std::uint32_t w, std::uint32_t h) override {
    if (w != width_ || h != height_) {
      if (resize_trace_enabled())
        log::write(kResizeTraceTarget, log::Level::Info,
                   "event=resize window=" + std::to_string(id_) +
                       " surface=" + std::to_string(schedule_->surface_generation()) +
                       " viewport=" + std::to_string(schedule_->viewport_generation()) +
                       " old_size=" + size_text(width_, height_) + " new_size=" + size_text(w, h));
      settle_.note(qc::monotonic_now());
      resize_handoff_pending_ = handoff_;
    }
    width_ = w;
    height_ = h;
    schedule_->note_surface_resize(w, h);
  }
  // After a resize in hand-off mode the UI thread waits for the frame in
  // flight, so the new size is on screen without another loop pass.
  bool resize_handoff_wait(Instant deadline) override {
    if (!resize_handoff_pending_ || !alive_ || !ready() || schedule_->in_flight() == 0) return false;
    const Instant now = qc::monotonic_now();
    if (deadline <= now) return false;
    const auto budget = std::chrono::seconds(deadline.secs - now.secs) +
                        std::chrono::nanoseconds(static_cast<std::int64_t>(deadline.nanos) - now.nanos);
    ++resize_handoff_waits_;
    const bool ready = mailbox_->wait_completion(budget);
    if (resize_trace_enabled())
      log::write(kResizeTraceTarget, log::Level::Info,
                 "event=resize_handoff_wait window=" + std::to_string(id_) +
                     " viewport=" + std::to_string(schedule_->viewport_generation()) +
                     " ready=" + (ready ? "true" : "false") +
                     " wait_ms=" + millis_text(millis_between(now, qc::monotonic_now())) +
                     " budget_ms=" + millis_text(millis_between(now, deadline)));
    return ready;
  }
  bool request_frame() override { return alive_ && schedule_->request_frame(qc::monotonic_now()); }
  std::optional<Instant> begin_frame(Instant now) override {
    ticket_.reset();
    if (!alive_) return std::nullopt;
    // A render error reported by the renderer side (device loss, out of
    // memory): the device is rebuilt, or the window fails for good.
    if (renderer::take_render_error(error_slot_)) request_recovery(true, now);
    if (!alive_) return std::nullopt;
    if (!lifecycle_barrier(now)) return std::nullopt;
    ticket_ = schedule_->begin_frame(now, display_interval(now));
    if (!ticket_) return std::nullopt;
    return now;
  }
  std::uint8_t run_frame(qc::Controller& c, std::uint64_t& last_scene_id, bool interactive_resize,
                         Instant now) override {
    if (!alive_ || !ticket_) return kFrameNothingRan;
    FrameTicket ticket = *std::exchange(ticket_, std::nullopt);
    // A resize not settled yet asks for another frame, which carries the
    // next release epoch once it has.
    if (settle_.step(now, interactive_resize) == ResizeSettle::Step::Wait) schedule_->add_demand();
    scene_epoch_ = next_scene_epoch(scene_epoch_, last_scene_id);
    FrameJob job;
    job.id = ticket.id;
    {
      // Layout and paints run by the publication work for this window's context.
      const renderer::RenderContextScope scope(context_);
      job.frame = publish_frame(c, publication_, now, scene_epoch_);
    }
    // A zero side reaches the worker as it is: the worker skips the frame.
    job.width = width_;
    job.height = height_;
    job.scale = comparable_scale(window_->scale_factor());
    job.release_epoch = settle_.release_epoch();
    job.resize = interactive_resize;
    published_scene_ = c.translate_generation();
    published_structure_ = c.structure_generation;
    last_scene_id = scene_epoch_;
    failed_ = false;
    const FrameId id = job.id;
    const std::uint32_t width = job.width, height = job.height;
    const float scale = job.scale;
    const bool accepted = mailbox_->put_frame(std::move(job));
    if (resize_trace_enabled())
      log::write(kResizeTraceTarget, log::Level::Info,
                 "event=publish window=" + std::to_string(id_) + " frame=" + id.to_string() +
                     " size=" + size_text(width, height) + " scale=" + float_text(scale) +
                     " accepted=" + (accepted ? "true" : "false"));
    if (!accepted) {
      (void)drain_completions();
      return kFrameNotPresented;
    }
    schedule_->record_handed(ticket);
    // The frame's outcome comes back as a completion (`drain_completions`).
    return kFrameNothingRan;
  }
  bool start_window(qc::Controller& c, std::uint64_t& last_scene_id, Instant now) override {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!ready()) return false;
      bool presented_now = false;
      // The first frame does not wait for the pacing or a failure delay.
      schedule_->set_backoff(std::nullopt);
      (void)request_frame();
      if (!begin_frame(now)) return false;
      run_frame(c, last_scene_id, false, now);
      // The worker creates its renderer first; wait for its answer, bounded.
      // Its first answer includes the renderer's creation and the first
      // frame's shader compilation, which on a loaded machine can take
      // longer than a frame: it is waited for up to six bounds.
      int first_answer_waits = 0;
      bool answered = false;
      while (alive_ && schedule_->in_flight() > 0) {
        if (!mailbox_->wait_completion(worker_answer_bound())) {
          if (!answered && ++first_answer_waits < kFirstAnswerBounds) continue;
          give_up_worker();
          return false;
        }
        answered = true;
        if (drain_completions() == kFramePresented) presented_now = true;
      }
      if (presented_now) return true;
    }
    return false;
  }
  std::uint8_t drain_completions() override {
    if (!alive_) return kFrameNothingRan;
    std::uint8_t outcome = kFrameNothingRan;
    auto drained = mailbox_->drain();
    if (drained.completion) {
      FrameDone& done = *drained.completion;
      schedule_->retire(done.worked);
      if (done.handoff) present_or_discard(done);
      last_status_ = done.status;
      ++completions_;
      if (done.status == gpu::AcquireStatus::Outdated || done.status == gpu::AcquireStatus::Suboptimal)
        settle_.note(qc::monotonic_now());
      const bool current = done.worked.surface == schedule_->surface_generation() &&
                           done.worked.viewport == schedule_->viewport_generation();
      if (current) resize_handoff_pending_ = false;
      if (done.skipped) {
        // A newer viewport superseded it; its synchronisation asked for a frame.
      } else if (done.presented) {
        outcome = kFramePresented;
        clear_failures();
        if (current) recovery_note_rendered(recovery_);
        ++presented_;
      } else if (done.status == gpu::AcquireStatus::Lost && current) {
        // The surface is gone: build a new one (a new device when the
        // renderer reported an error as well).
        request_recovery(renderer::take_render_error(error_slot_).has_value(), qc::monotonic_now());
      } else {
        // A surface that was out of date, occluded or busy: take the
        // window's size again and draw after the failure delay.
        if (done.status == gpu::AcquireStatus::Timeout || done.status == gpu::AcquireStatus::Occluded)
          warn_skipped_frame(qc::monotonic_now());
        failed_ = true;
        ++failures_;
        auto [w, h] = window_->inner_size_physical();
        if (w > 0 && h > 0) note_surface_resize(w, h);
        schedule_->set_backoff(instant_add_checked(qc::monotonic_now(), failure_delay(failures_)));
        // The failed frame's picture is still owed: asked for once the
        // delay has passed.
        schedule_->add_demand();
      }
    }
    // A bind that failed (or was never answered because the worker left):
    // the device is rebuilt.
    if (alive_ && pending_bind_) {
      if (std::optional<std::string> answer = pending_bind_->answer()) {
        pending_bind_.reset();
        if (answer->empty()) ++g_surfaces_bound;
        if (!answer->empty()) {
          DAXO_LOG(Error, kLogTarget, "surface attach failed: " + *answer);
          last_worker_error_ = *answer;
          request_recovery(true, qc::monotonic_now());
        }
      }
    }
    if (alive_ && !drained.exit.running() && worker_.joinable()) {
      // The worker left without being asked (its renderer could not be made,
      // or a frame failed): the device is rebuilt.
      std::string why =
          drained.exit.state == WorkerState::StoppedWithError ? drained.exit.error : "unexpected shutdown";
      DAXO_LOG(Error, kLogTarget, "render worker stopped: " + why);
      last_worker_error_ = why;
      if (!join_worker()) return outcome;
      request_recovery(true, qc::monotonic_now());
    }
    return outcome;
  }
  bool context_needs_frame() override { return texture_work_pending(publication_, error_slot_); }
  bool pacing_deadline_after(Instant now) const override {
    auto at = schedule_->next_request_at(now);
    return at && *at > now;
  }
  bool settled_and_published(std::uint64_t scene, std::uint64_t structure) const override {
    return !failed_ && !schedule_->has_unserved_demand() && scene_epoch_ > 0 && scene == published_scene_ &&
           structure == published_structure_;
  }
  std::optional<Instant> next_wake(Instant now) const override { return schedule_->next_request_at(now); }
  void idle_step(Instant) override {}
  std::optional<Instant> idle_deadline() const override { return std::nullopt; }
  void add_settle() override {}
  void add_rebuild() override {}
  void set_animation_active(bool) override {}
  std::optional<Error> terminal_error() const override { return terminal_; }

  void request_surface_recovery() { request_recovery(false, qc::monotonic_now()); }
  bool handoff_mode() const { return handoff_; }
  std::string state_text() const {
    const FrameSchedule& f = *schedule_;
    const auto now = qc::monotonic_now();
    auto ahead = [&](const std::optional<Instant>& at) {
      if (!at) return std::string("none");
      const double ms = (static_cast<double>(at->secs) - static_cast<double>(now.secs)) * 1e3 +
                        (static_cast<double>(at->nanos) - static_cast<double>(now.nanos)) / 1e6;
      return std::to_string(ms) + "ms";
    };
    return "in_flight=" + std::to_string(f.in_flight()) +
           " demand=" + std::to_string(f.coordinator().demand_requested) + "/" +
           std::to_string(f.coordinator().demand_served) + " pending_request=" +
           std::to_string(f.pacing().pending_request.has_value()) +
           " redraw_requested=" + std::to_string(f.pacing().redraw_requested) + " backoff=" + ahead(f.backoff()) +
           " failures=" + std::to_string(failures_) + " generations=" + std::to_string(f.surface_generation()) + "/" +
           std::to_string(f.viewport_generation()) + " alive=" + std::to_string(alive_) +
           " recovery_pending=" + std::to_string(recovery_.pending()) + " ticket=" + std::to_string(ticket_.has_value()) +
           " completions=" + std::to_string(completions_) + " last_status=" +
           std::string(gpu::acquire_status_name(last_status_)) + " mailbox: " + mailbox_->describe();
  }
  std::uint64_t resize_handoff_waits() const { return resize_handoff_waits_; }
  // No recovery is pending and no bind waits for its answer.
  bool recovery_settled() const { return !recovery_.pending() && !pending_bind_; }

  // The device-lost callback of the current render context, as the GPU
  // layer would call it.
  void report_device_loss(const std::string& message) {
    renderer::DeviceHealthReporter reporter{std::make_shared<std::atomic<bool>>(true), error_slot_, context_};
    renderer::report_device_lost(reporter, gpu::DeviceLostReason::Unknown, message);
  }

 private:
  // The window's display interval from the monitor's refresh rate. Asking
  // the window system is a round trip, so it is asked at most once a second
  // (a window moved to another monitor is paced for it within a second).
  std::chrono::nanoseconds display_interval(Instant now) {
    if (const std::int64_t forced = g_display_interval_ns.load(); forced > 0)
      return std::max(std::chrono::nanoseconds(forced), kMinDisplayInterval);
    if (!interval_read_at_ || *interval_read_at_ <= now) {
      auto* shell = dynamic_cast<ShellRuntimeWindow*>(window_.get());
      std::optional<std::uint32_t> mhz;
      if (shell != nullptr && shell->shell()) mhz = window_shell::window_refresh_millihertz(*shell->shell());
      display_interval_ = display_interval_from_millihertz(mhz);
      interval_read_at_ = instant_add_checked(now, std::chrono::seconds(1));
    }
    return display_interval_;
  }

  // The UI thread's half of a handed-off frame: presented only while it
  // belongs to the current generations and the window still has its size
  // and scale (a stretched or stale picture never reaches the screen), else
  // dropped unpresented. Either way the worker is released for its next
  // frame afterwards.
  void present_or_discard(FrameDone& done) {
    PresentationHandoff& h = *done.handoff;
    const Instant dequeued = qc::monotonic_now();
    const bool current = ready() && done.worked.surface == schedule_->surface_generation() &&
                         done.worked.viewport == schedule_->viewport_generation();
    auto [w, hgt] = window_->inner_size_physical();
    const float scale = comparable_scale(window_->scale_factor());
    if (current && h.scale == scale && h.width == w && h.height == hgt) {
      const renderer::PhaseTimer timer = renderer::phase_timer_start("daxo.present");
      if (auto* shell = dynamic_cast<ShellRuntimeWindow*>(window_.get()); shell != nullptr && shell->shell())
        window_shell::request_wayland_frame_callback(*shell->shell());
      h.texture->present();
      renderer::phase_timer_finish(timer);
      h.reconfigure->store(h.suboptimal, std::memory_order_release);
      done.presented = true;
      ++g_handoffs_presented;
    } else {
      h.texture->drop_unpresented();
      done.presented = false;
      done.skipped = true;
      ++g_handoffs_discarded;
      if (current) {
        // The window changed size or scale under the same generations: the
        // frame is drawn again at the window's size.
        clear_failures();
        if (w > 0 && hgt > 0) note_surface_resize(w, hgt);
        schedule_->add_demand();
      }
    }
    h.texture.reset();
    if (resize_trace_enabled()) {
      const Instant now = qc::monotonic_now();
      const char* decision = done.presented ? "present" : current ? "discard_size_or_scale" : "discard_generation";
      const double handoff_ms = done.completed_at ? millis_between(*done.completed_at, dequeued) : 0.0;
      const double present_ms = millis_between(dequeued, now);
      const char* outcome = !done.presented ? "None" : h.suboptimal ? "Some(RenderedNeedsReconfigure)" : "Some(Rendered)";
      log::write(kResizeTraceTarget, log::Level::Info,
                 "event=presentation window=" + std::to_string(id_) + " frame=" + done.worked.to_string() +
                     " decision=" + decision + " frame_size=" + size_text(h.width, h.height) +
                     " frame_scale=" + float_text(h.scale) + " live_size=Some(" + size_text(w, hgt) +
                     ") live_scale=Some(" + float_text(scale) + ") handoff_ms=" + millis_text(handoff_ms) +
                     " present_ms=" + millis_text(present_ms) +
                     " age_ms=" + millis_text(done.worker_ms + handoff_ms + present_ms) + " outcome=" + outcome);
    }
    mailbox_->release_consumed_completion();
  }

  void clear_failures() {
    failures_ = 0;
    failed_ = false;
    schedule_->set_backoff(std::nullopt);
  }

  // Starts a worker for `surface` with a fresh mailbox and error slot; the
  // worker creates the renderer on its own thread.
  void start_worker(window_shell::WindowSurface surface) {
    std::uint64_t number = id_;
    mailbox_ = std::make_shared<Mailbox>([number] {
      (void)post_runtime_user_event(RuntimeUserEvent::render_completion(number));
    });
    error_slot_ = std::make_shared<renderer::RenderErrorSlot>();
    // Kept for surface recoveries: new surfaces are made on the worker's
    // instance, for its own connection.
    instance_ = surface.instance;
    connection_ = surface.connection;
    native_ = {};
    if (auto* shell = dynamic_cast<ShellRuntimeWindow*>(window_.get()); shell != nullptr && shell->shell()) {
      native_ = shell->shell()->native();
      if (native_.x11 && connection_) native_.x11->display = connection_.get();
    }
    ++g_workers_started;
    renderer::CreateRendererInputs in;
    in.instance = surface.instance;
    in.surface = surface.surface;
    in.width = surface.width;
    in.height = surface.height;
    in.context_id = context_;
    in.error_slot = error_slot_;
    std::shared_ptr<Gate> gate = take_gate();
    // On Vulkan under Wayland the worker hands its frames to the UI thread,
    // which presents those that still fit the window (a resize there is
    // only known on the UI thread). On OpenGL ES the worker presents: its
    // EGL context is current on the worker alone.
    handoff_ = surface.instance && surface.instance->backend() == gpu::Backend::Vulkan &&
               (native_.wayland.has_value() || g_force_handoff.load());
    const bool handoff = handoff_;
    bool fail_init = false;
    for (std::uint32_t n = g_failing_inits.load(); n > 0;) {
      if (g_failing_inits.compare_exchange_weak(n, n - 1)) {
        fail_init = true;
        break;
      }
    }
    // The surface's X connection outlives the renderer: released by the
    // worker after it dropped the renderer.
    worker_ = std::thread([mailbox = mailbox_, in = std::move(in), number, gate, fail_init, handoff,
                           viewport = schedule_->viewport_cell(),
                           connection = std::move(surface.connection)]() mutable {
      std::string name = "daxo-render-" + std::to_string(number);
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      run_render_worker<FrameJob, FrameDone, WorkerRender, SurfaceTransition>(
          *mailbox,
          [&](std::string& error) -> std::optional<WorkerRender> {
            if (fail_init) {
              error = "injected renderer failure";
              return std::nullopt;
            }
            auto created = renderer::create_renderer_blocking(std::move(in));
            if (!created.ok()) {
              error = created.error().to_string();
              return std::nullopt;
            }
            auto made = frame::create_frame_renderer(std::move(created).value(),
                                                     frame::FrameRendererOptions::from_environment());
            if (!made.ok()) {
              error = made.error().to_string();
              return std::nullopt;
            }
            WorkerRender state;
            state.renderer = std::move(made).value();
            state.gate = gate;
            state.viewport = viewport;
            state.handoff = handoff;
            return state;
          },
          [](WorkerRender& s, FrameJob& job, FrameDone& done, bool& holds, std::string&) {
            if (s.gate) std::exchange(s.gate, nullptr)->wait();
            holds = worker_frame(s, job, done);
            return true;
          },
          [](WorkerRender& s) {
            if (s.renderer) renderer::drop_renderer(std::move(s.renderer->gpu));
            s.renderer.reset();
          },
          [](WorkerRender& s, SurfaceTransition& t, std::string& error) {
            if (!t.bind) {
              frame::frame_renderer_release_surface(*s.renderer);
              s.reconfigure = false;
              return true;
            }
            Status bound = frame::frame_renderer_bind_surface(*s.renderer, std::move(t.surface), t.width, t.height);
            if (!bound.ok()) {
              error = bound.error().to_string();
              return false;
            }
            s.reconfigure = false;
            return true;
          });
      in = {};
      connection.reset();
    });
  }

  // Asks a recovery of the surface (`device` false) or of the device. The
  // frame coordinator takes the new viewport generation and demand.
  void request_recovery(bool device, Instant now) {
    if (!alive_) return;
    std::optional<SlotError> slot;
    if (auto e = renderer::take_render_error(error_slot_)) slot = SlotError{e->message, e->recoverable};
    RecoveryRequest r = recovery_request(recovery_, device, slot, now);
    if (r.kind == RecoveryRequest::Kind::Fail) {
      fail_render(r.error);
      return;
    }
    if (r.kind == RecoveryRequest::Kind::Scheduled) {
      ticket_.reset();
      clear_failures();
      schedule_->set_recovery_deadline(recovery_.deadline);
      schedule_->advance_viewport();
    }
    schedule_->add_demand();
  }

  // Runs a due recovery before a frame. A surface recovery keeps the worker
  // and its renderer: the worker releases its surface binding (waited for),
  // a new surface is made on its instance and handed to it to bind (not
  // waited for: the next barrier or the completion drain looks at the
  // answer). A device recovery rebuilds the worker and its renderer on a new
  // surface and render context. False when the barrier failed (a device
  // recovery is then requested). On OpenGL ES the context belongs to the
  // window surface it was made with, so a new surface means a new worker
  // (keeping the render context id).
  bool lifecycle_barrier(Instant now) {
    RecoveryPhase phase = recovery_take_due(recovery_, now);
    if (phase == RecoveryPhase::None) return true;
    schedule_->set_recovery_deadline(std::nullopt);
    const renderer::PhaseTimer timer = renderer::phase_timer_start("daxo.lifecycle_barrier");
    const bool gl = instance_ && instance_->backend() == gpu::Backend::Gl;
    Status rebuilt = phase == RecoveryPhase::Device ? rebuild_worker(true) : gl ? rebuild_worker(false) : renew_surface();
    renderer::phase_timer_finish(timer);
    if (!alive_) return false;
    if (!rebuilt.ok()) {
      DAXO_LOG(Error, kLogTarget, "GPU recovery attempt failed: " + rebuilt.error().to_string());
      request_recovery(true, now);
      return false;
    }
    clear_failures();
    return true;
  }

  // The answer to the last bind, waited for within the bound. An error
  // text when it failed or the worker stopped first.
  Status take_bind_answer() {
    if (!pending_bind_) return {};
    std::optional<std::string> answer = std::exchange(pending_bind_, nullptr)->wait_for(worker_answer_bound());
    if (!answer) {
      give_up_worker();
      return make_error_static("render worker did not answer within 5 s");
    }
    if (!answer->empty()) return make_error_owned(*answer);
    ++g_surfaces_bound;
    return {};
  }

  Status renew_surface() {
    if (!window_live()) return make_error_static("cannot recover without a live native window");
    if (Status earlier = take_bind_answer(); !earlier.ok()) return earlier;
    if (!worker_.joinable() || !instance_) return make_error_static("missing renderer during lifecycle transition");
    SurfaceTransition release;
    std::shared_ptr<TransitionAck> ack = mailbox_->post_transition(release);
    if (!ack) return make_error_static("worker cannot accept lifecycle transition");
    std::optional<std::string> answer = ack->wait_for(worker_answer_bound());
    if (!answer) {
      give_up_worker();
      return make_error_static("render worker did not answer within 5 s");
    }
    if (!answer->empty()) return make_error_owned(*answer);
    Result<std::shared_ptr<gpu::Surface>> made =
        native_.x11       ? instance_->create_x11_surface(*native_.x11)
        : native_.wayland ? instance_->create_wayland_surface(*native_.wayland)
                          : Result<std::shared_ptr<gpu::Surface>>(make_error_static("window has no native handle"));
    if (!made.ok()) return make_error_with_context("failed to create render surface", std::move(made).error());
    auto [w, h] = window_->inner_size_physical();
    schedule_->advance_surface();
    if (w > 0 && h > 0) note_surface_resize(w, h);
    SurfaceTransition bind{true, std::move(made).value(), std::max(width_, 1u), std::max(height_, 1u)};
    pending_bind_ = mailbox_->post_transition(bind);
    if (!pending_bind_) return make_error_static("worker cannot accept recovered surface");
    return {};
  }

  bool window_live() const {
    auto* shell = dynamic_cast<ShellRuntimeWindow*>(window_.get());
    return shell != nullptr && shell->shell();
  }

  Status rebuild_worker(bool device) {
    auto* shell = dynamic_cast<ShellRuntimeWindow*>(window_.get());
    if (shell == nullptr || !shell->shell()) return make_error_static("cannot recover without a live native window");
    pending_bind_.reset();
    if (worker_.joinable()) {
      mailbox_->request_stop();
      if (!join_worker()) return make_error_static("render worker did not answer within 5 s");
    }
    if (device) {
      context_ = next_render_context_id();
      publication_ = {};
    }
    auto surface = window_shell::create_window_surface_for_thread(shell->shell());
    if (!surface.ok()) return std::move(surface).error();
    auto [w, h] = std::pair{surface.value().width, surface.value().height};
    start_worker(std::move(surface).value());
    schedule_->advance_surface();
    if (w > 0 && h > 0) note_surface_resize(w, h);
    return {};
  }

  // Joins the worker within the bound, or gives it up (false).
  bool join_worker() {
    if (!worker_.joinable()) return true;
    if (mailbox_->wait_exited(worker_answer_bound())) {
      worker_.join();
      return true;
    }
    give_up_worker();
    return false;
  }

  // The window's rendering fails for good: the run ends with `text`.
  void fail_render(const std::string& text) {
    DAXO_LOG(Error, kLogTarget, text);
    if (!terminal_) {
      // The exhausted recovery carries the last cause a worker reported.
      if (text == kRecoveryExhausted && !last_worker_error_.empty())
        terminal_ = make_error_with_context(text, make_error_owned(last_worker_error_));
      else
        terminal_ = make_error_owned(text);
    }
    stop();
    (void)post_runtime_user_event(RuntimeUserEvent::render_completion(id_));
  }

  void give_up_worker() {
    if (!terminal_) terminal_ = make_error_static("render worker did not answer within 5 s");
    mailbox_->request_stop();
    if (worker_.joinable()) worker_.detach();
    g_left_behind = true;
    alive_ = false;
    schedule_->set_terminal();
  }

  // Stops the worker and joins it, or gives it up when it does not leave
  // within the bound. The UI thread never touches its renderer.
  void stop() {
    if (!alive_ && !worker_.joinable()) return;
    alive_ = false;
    schedule_->set_terminal();
    mailbox_->request_stop();
    if (!worker_.joinable()) return;
    if (mailbox_->wait_exited(worker_answer_bound())) {
      worker_.join();
    } else {
      std::fprintf(stderr, "render worker %llu did not stop within the bound; left behind\n",
                   static_cast<unsigned long long>(id_));
      give_up_worker();
    }
  }

  std::shared_ptr<RuntimeWindow> window_;
  std::uint32_t width_ = 1, height_ = 1;
  std::uint64_t id_ = next_executor_number();
  std::uint64_t context_ = next_render_context_id();
  std::shared_ptr<Mailbox> mailbox_;
  std::shared_ptr<renderer::RenderErrorSlot> error_slot_;
  std::thread worker_;
  bool alive_ = true;
  bool failed_ = false;
  std::uint32_t failures_ = 0;
  std::uint64_t presented_ = 0;
  RecoveryState recovery_;
  std::chrono::nanoseconds display_interval_{kDefaultDisplayInterval};
  std::optional<Instant> interval_read_at_;
  std::string last_worker_error_;
  std::optional<FrameSchedule> schedule_;
  std::optional<FrameTicket> ticket_;
  ScenePublication publication_;
  std::uint64_t scene_epoch_ = 0;
  std::uint64_t published_scene_ = 0, published_structure_ = 0;
  ResizeSettle settle_;
  std::shared_ptr<gpu::Instance> instance_;
  std::shared_ptr<void> connection_;
  gpu::NativeWindow native_;
  std::shared_ptr<TransitionAck> pending_bind_;
  std::optional<Error> terminal_;
  bool handoff_ = false;
  gpu::AcquireStatus last_status_ = gpu::AcquireStatus::Success;
  std::uint64_t completions_ = 0;
  bool resize_handoff_pending_ = false;
  std::uint64_t resize_handoff_waits_ = 0;
};

}  // namespace

std::chrono::nanoseconds worker_answer_bound() {
  std::int64_t ns = g_answer_bound_ns.load();
  return ns > 0 ? std::chrono::nanoseconds(ns) : kDefaultAnswerBound;
}

void set_worker_answer_bound_for_testing(std::chrono::nanoseconds bound) { g_answer_bound_ns = bound.count(); }

bool render_worker_left_behind() { return g_left_behind.load(); }

std::function<void()> hold_next_worker_for_testing() {
  auto gate = std::make_shared<Gate>();
  {
    std::lock_guard lock(g_gate_mutex);
    g_next_gate = gate;
  }
  return [gate] { gate->release(); };
}

void fail_next_worker_inits_for_testing(std::uint32_t count) { g_failing_inits = count; }

void force_presentation_handoff_for_testing(bool on) { g_force_handoff = on; }

HandoffCounts presentation_handoffs() { return {g_handoffs_presented.load(), g_handoffs_discarded.load()}; }

std::string executor_state_for_testing(const RenderExecutor& executor) {
  auto* threaded = dynamic_cast<const ThreadedExecutor*>(&executor);
  return threaded == nullptr ? std::string() : threaded->state_text();
}

bool executor_hands_off(const RenderExecutor& executor) {
  auto* threaded = dynamic_cast<const ThreadedExecutor*>(&executor);
  return threaded != nullptr && threaded->handoff_mode();
}

std::uint64_t resize_handoff_waits(const RenderExecutor& executor) {
  auto* threaded = dynamic_cast<const ThreadedExecutor*>(&executor);
  return threaded == nullptr ? 0 : threaded->resize_handoff_waits();
}

bool request_surface_recovery_for_testing(RenderExecutor& executor) {
  auto* threaded = dynamic_cast<ThreadedExecutor*>(&executor);
  if (threaded == nullptr) return false;
  threaded->request_surface_recovery();
  return true;
}

void set_display_interval_for_testing(std::chrono::nanoseconds interval) {
  g_display_interval_ns = interval.count();
}

std::uint64_t render_workers_started() { return g_workers_started.load(); }
std::uint64_t render_surfaces_bound() { return g_surfaces_bound.load(); }

bool recovery_settled_for_testing(const RenderExecutor& executor) {
  auto* threaded = dynamic_cast<const ThreadedExecutor*>(&executor);
  return threaded == nullptr || threaded->recovery_settled();
}

bool inject_device_loss_for_testing(RenderExecutor& executor, const std::string& message) {
  auto* threaded = dynamic_cast<ThreadedExecutor*>(&executor);
  if (threaded == nullptr) return false;
  threaded->report_device_loss(message);
  return true;
}

std::uint64_t next_executor_number() { return g_executor_numbers.fetch_add(1); }
std::uint64_t next_render_context_id() { return g_context_ids.fetch_add(1); }

Result<std::unique_ptr<RenderExecutor>> create_threaded_executor(const std::shared_ptr<RuntimeWindow>& window,
                                                                 std::chrono::nanoseconds cap) {
  if (!runtime_event_sender_clone()) return make_error_static("render worker needs the runtime event proxy");
  auto* shell = dynamic_cast<ShellRuntimeWindow*>(window.get());
  if (shell == nullptr) return make_error_static("the render worker needs a shell window");
  auto surface = window_shell::create_window_surface_for_thread(shell->shell());
  if (!surface.ok()) return std::move(surface).error();
  return std::unique_ptr<RenderExecutor>(std::make_unique<ThreadedExecutor>(window, std::move(surface).value(), cap));
}

}  // namespace daxo::quorrel_app::runtime::render_dispatch
