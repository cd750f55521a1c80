/*
 * Draws a window's frames synchronously on the caller's thread and chooses, from the environment,
 * between that and the threaded executor. A frame goes through request_frame, which records the
 * wish, begin_frame, which checks visibility, size and the frame cap, and run_frame, which fits
 * the surface, publishes the controller's scene and renders it. Resizes are only noted when they
 * arrive and take effect in the next run_frame. The pending flag ties the steps together:
 * begin_frame clears it, and run_frame sets it again when another frame is needed.
 */
#include "quorrel_app/runtime/window_runtime/inline_executor.hpp"

#include "quorrel_app/runtime/render_dispatch/executor_config.hpp"

#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "quorrel_app/runtime/render_dispatch/dispatch_log.hpp"
#include "quorrel_app/runtime/render_dispatch/pacing.hpp"
#include "quorrel_app/runtime/render_dispatch/scene_publication.hpp"
#include "quorrel_app/runtime/render_dispatch/threaded_executor.hpp"
#include "quorrel_base/env.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_renderer/frame/frame.hpp"
#include "quorrel_renderer/gpu/renderer.hpp"
#include "quorrel_renderer/retained/retained_scene.hpp"

namespace daxo::quorrel_app::runtime {
namespace {


Instant add(Instant a, std::chrono::nanoseconds d) {
  // A negative duration counts as zero; cast directly to unsigned, -1 ns would become an instant
  // centuries ahead.
  return qc::instant_add_nanos(a, static_cast<std::uint64_t>(std::max<std::int64_t>(d.count(), 0)));
}

class InlineExecutor final : public RenderExecutor {
 public:
  InlineExecutor(std::shared_ptr<RuntimeWindow> window, std::unique_ptr<frame::FrameRenderer> renderer,
                 std::chrono::nanoseconds cap, std::uint32_t w, std::uint32_t h, std::uint64_t context)
      : window_(std::move(window)), renderer_(std::move(renderer)), cap_(cap), width_(w), height_(h),
        context_(context) {}
  ~InlineExecutor() override {
    // The destructor body runs before any member is destroyed, so the GPU renderer is torn down
    // while window_ still holds its share of the window.
    if (renderer_) renderer::drop_renderer(std::move(renderer_->gpu));
  }

  std::uint64_t executor_id() const override { return id_; }
  std::uint64_t context_id() const override { return context_; }
  bool ready() const override { return visible_ && width_ > 0 && height_ > 0 && renderer_ != nullptr; }
  bool bound_to_window() const override { return true; }
  bool visible() const override { return visible_; }
  // Every call, even with an unchanged value, forgets the pending request and the cap deadline. A
  // window shown again therefore needs a new request_frame, and its first frame does not wait for
  // the cap.
  void set_visible(bool v) override {
    visible_ = v;
    ++visibility_epoch_;
    pending_ = false;
    pace_deadline_.reset();
  }
  void note_surface_resize(std::uint32_t w, std::uint32_t h) override {
    // Only a real size change restarts the settling, but the flag below is set even for an equal
    // size, because an out-of-date surface must be fitted again at the size it already has.
    // Several resizes between two frames collapse into the last one.
    if (w != width_ || h != height_) settle_.note(qc::monotonic_now());
    width_ = w;
    height_ = h;
    resize_pending_ = true;
  }
  // The answer says whether a frame could begin right now. On false the request is still kept, and
  // next_wake reports the cap deadline for it if the window is ready.
  bool request_frame() override {
    pending_ = true;
    return ready() && !pace_deadline_after(qc::monotonic_now());
  }
  // The next deadline counts from this frame's start, not from the previous deadline, so a late
  // frame is not followed by a burst. With a cap of 16 ms, a frame begun at 100 ms sets 116 ms: a
  // call at 110 ms is refused and leaves the request pending, one at 116 ms passes because the
  // comparison is strict.
  std::optional<Instant> begin_frame(Instant now) override {
    if (!ready()) return std::nullopt;
    if (pace_deadline_after(now)) return std::nullopt;
    pending_ = false;
    if (cap_.count() > 0) pace_deadline_ = add(now, cap_);
    return now;
  }
  std::uint8_t run_frame(qc::Controller& c, std::uint64_t& last_scene_id, bool interactive_resize,
                         Instant now) override {
    if (!renderer_) return kFrameNothingRan;
    // A window without an area (minimised, a zero-sized configure) gets no
    // frame: the renderer keeps its last size until the window has one.
    if (width_ == 0 || height_ == 0) return kFrameNotPresented;
    // A resize not settled yet asks for another frame, which carries the
    // next release epoch once it has.
    if (settle_.step(now, interactive_resize) == render_dispatch::ResizeSettle::Step::Wait) pending_ = true;
    Status pressure =
        frame::frame_apply_surface_pressure(*renderer_, settle_.release_epoch(), interactive_resize);
    if (!pressure.ok()) {
      // A failure here does not end the frame: it is logged, and the flag makes the block below
      // fit the surface in this same frame.
      DAXO_LOG(Warn, "daxo::quorrel_app::runtime::render_dispatch::executor", pressure.error().to_string());
      resize_pending_ = true;
    }
    if (resize_pending_) {
      resize_pending_ = false;
      // Asked by a resize, or after an out-of-date surface at the size it has.
      (void)frame::frame_renderer_fit(*renderer_, width_, height_, true);
    }
    scene_epoch_ = render_dispatch::next_scene_epoch(scene_epoch_, last_scene_id);
    // Must be compared before published_scene_ is overwritten below; the result only feeds the
    // budget line.
    const bool scene_changed = c.translate_generation() != published_scene_;
    const auto publication_start = std::chrono::steady_clock::now();
    // Both generations are read before publishing. If layout or painting advances them during
    // publication, the stored numbers stay behind and settled_and_published does not match the
    // newer ones.
    published_scene_ = c.translate_generation();
    published_structure_ = c.structure_generation;
    retained::PublishedFrame f = [&] {
      // Layout and paints run by the publication work for this window's context.
      const renderer::RenderContextScope scope(context_);
      return render_dispatch::publish_frame(c, publication_, now, scene_epoch_);
    }();
    last_scene_id = scene_epoch_;
    const auto render_start = std::chrono::steady_clock::now();
    frame::FrameReport report = frame::run_frame(*renderer_, f);
    const auto render_end = std::chrono::steady_clock::now();
    // The exchange uses the label up, so "startup" names one frame and later ones fall back to
    // "main-window".
    render_dispatch::log_frame_budget(now, std::exchange(label_, "main-window"), render_start - publication_start,
                                      render_end - render_start, f.batches ? f.batches->size() : 0, scene_changed);
    if (report.acquire_status == gpu::AcquireStatus::Timeout || report.acquire_status == gpu::AcquireStatus::Occluded)
      render_dispatch::warn_skipped_frame(qc::monotonic_now());
    if (report.outcome == frame::FrameOutcome::Presented) {
      settled_ = true;
      return kFramePresented;
    }
    if (report.acquire_status == gpu::AcquireStatus::Outdated ||
        report.acquire_status == gpu::AcquireStatus::Suboptimal) {
      // The window changed size under the surface: take its current size and
      // draw again.
      settle_.note(qc::monotonic_now());
      auto [w, h] = window_->inner_size_physical();
      note_surface_resize(w, h);
      pending_ = true;
    }
    return kFrameNotPresented;
  }
  // Tries up to three frames back to back without begin_frame, so the cap neither delays them nor
  // starts counting. An attempt that finds the surface outdated leaves a refit for the next one.
  // Readiness is checked each time because run_frame may have taken over a zero size from the
  // window.
  bool start_window(qc::Controller& c, std::uint64_t& last_scene_id, Instant now) override {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!ready()) return false;
      label_ = "startup";
      if (run_frame(c, last_scene_id, false, now) == kFramePresented) return true;
    }
    return false;
  }
  // Frames finish inside run_frame, so there is never a completion to collect later.
  std::uint8_t drain_completions() override { return kFrameNothingRan; }
  bool context_needs_frame() override {
    return renderer_ && render_dispatch::texture_work_pending(publication_, renderer_->gpu->context.error_slot);
  }
  bool pacing_deadline_after(Instant now) const override { return pace_deadline_after(now); }
  bool settled_and_published(std::uint64_t scene, std::uint64_t structure) const override {
    return settled_ && scene == published_scene_ && structure == published_structure_ && !pending_;
  }
  // Gives an instant only for a pending frame held back by the cap; without such a wait there is
  // nothing to wake for.
  std::optional<Instant> next_wake(Instant now) const override {
    if (!ready() || !pending_) return std::nullopt;
    if (pace_deadline_ && *pace_deadline_ > now) return pace_deadline_;
    return std::nullopt;
  }
  void idle_step(Instant) override {}
  std::optional<Instant> idle_deadline() const override { return std::nullopt; }
  void add_settle() override { ++settles_; }
  void add_rebuild() override { ++rebuilds_; }
  void set_animation_active(bool) override {}
  std::optional<Error> terminal_error() const override { return std::nullopt; }

 private:
  bool pace_deadline_after(Instant now) const { return pace_deadline_ && *pace_deadline_ > now; }

  // Declared before renderer_, so it is destroyed after it.
  std::shared_ptr<RuntimeWindow> window_;
  std::unique_ptr<frame::FrameRenderer> renderer_;
  // Zero means no cap: begin_frame then sets no deadline.
  std::chrono::nanoseconds cap_{0};
  std::uint32_t width_ = 1, height_ = 1;
  render_dispatch::ResizeSettle settle_;
  std::uint64_t id_ = render_dispatch::next_executor_number();
  std::uint64_t context_ = 0;
  bool visible_ = true;
  bool pending_ = false;
  bool resize_pending_ = false;
  // Set by the first presented frame and never cleared.
  bool settled_ = false;
  std::uint64_t visibility_epoch_ = 0;
  std::optional<Instant> pace_deadline_;
  render_dispatch::ScenePublication publication_;
  std::uint64_t scene_epoch_ = 0;
  std::uint64_t published_scene_ = 0, published_structure_ = 0;
  std::uint64_t settles_ = 0, rebuilds_ = 0;
  // Names the frame in its budget line.
  std::string label_ = "main-window";
};

}  // namespace

Result<RenderExecutorMode> render_executor_mode(const std::optional<std::string>& value) {
  return render_dispatch::parse_render_executor_mode(value);
}

Result<std::chrono::nanoseconds> max_fps_interval(const std::optional<std::string>& value) {
  return render_dispatch::parse_max_fps_interval(value);
}

Result<std::unique_ptr<RenderExecutor>> create_inline_executor(const std::shared_ptr<RuntimeWindow>& window,
                                                               qc::Controller&) {
  // The cast yields null for a null window as well as for another window type, so both end in the
  // error below.
  auto* shell = dynamic_cast<ShellRuntimeWindow*>(window.get());
  if (shell == nullptr) return make_error_static("the inline executor needs a shell window");
  auto surface = window_shell::create_window_surface(shell->shell());
  if (!surface.ok()) return std::move(surface).error();
  renderer::CreateRendererInputs in;
  in.instance = surface->instance;
  in.surface = surface->surface;
  in.width = surface->width;
  in.height = surface->height;
  in.context_id = render_dispatch::next_render_context_id();
  // Copied out because the inputs are moved into the renderer's creation; the executor needs the
  // same id to scope its publication work.
  const std::uint64_t context = in.context_id;
  in.error_slot = std::make_shared<renderer::RenderErrorSlot>();
  auto created = renderer::create_renderer_blocking(std::move(in));
  if (!created.ok()) return std::move(created).error();
  auto fps = max_fps_interval(env_text("DAXO_MAX_FPS"));
  if (!fps.ok()) {
    // The renderer already exists when the cap is parsed, so a bad value has to drop it before
    // returning.
    renderer::drop_renderer(std::move(created).value());
    return std::move(fps).error();
  }
  auto made = frame::create_frame_renderer(std::move(created).value(), frame::FrameRendererOptions::from_environment());
  if (!made.ok()) return std::move(made).error();
  std::uint32_t w = surface->width, h = surface->height;
  return std::unique_ptr<RenderExecutor>(
      std::make_unique<InlineExecutor>(window, std::move(made).value(), *fps, w, h, context));
}

}  // namespace daxo::quorrel_app::runtime

namespace daxo::quorrel_app::runtime {

Result<std::unique_ptr<RenderExecutor>> create_render_executor(const std::shared_ptr<RuntimeWindow>& window,
                                                               qc::Controller& controller) {
  render_dispatch::keep_frame_memory_in_process();
  const std::optional<std::string> chosen = env_text("DAXO_RENDER_EXECUTOR");
  auto mode = render_executor_mode(chosen);
  if (!mode.ok()) return std::move(mode).error();
  // The lambda lets each branch return its own error early while both still reach the log line
  // below. The threaded branch parses the cap before creating anything; the inline one parses it
  // itself.
  Result<std::unique_ptr<RenderExecutor>> made = [&]() -> Result<std::unique_ptr<RenderExecutor>> {
    if (*mode == RenderExecutorMode::Inline) return create_inline_executor(window, controller);
    auto fps = max_fps_interval(env_text("DAXO_MAX_FPS"));
    if (!fps.ok()) return std::move(fps).error();
    return render_dispatch::create_threaded_executor(window, *fps);
  }();
  // Logged only on success, as the line needs the new executor's id; it is also told whether the
  // mode was set explicitly or is the default.
  if (made.ok())
    DAXO_LOG(Debug, render_dispatch::kConfigLogTarget,
             render_dispatch::executor_selection_line(*mode, chosen.has_value(), made.value()->executor_id()));
  return made;
}

}  // namespace daxo::quorrel_app::runtime
