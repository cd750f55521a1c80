// Encoding a frame plan and driving one frame of a window: scene sync, plan
// (or the stored one), background cache, surface acquire, encode, submit,
// present, then the atlas trim and the resource clean-up poll.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <cstdint>
#include <memory>

#include "quorrel_base/error.hpp"
#include "quorrel_renderer/frame/background_cache.hpp"
#include "quorrel_renderer/frame/frame_plan.hpp"
#include "quorrel_renderer/retained/retained_scene.hpp"

namespace daxo::frame {

struct EncodeStats {
  std::uint64_t draws = 0;
  std::uint64_t pipelines = 0;
  std::uint64_t scissors = 0;
  std::uint64_t bind_groups = 0;
  std::uint64_t vertex_buffers = 0;
  std::uint64_t index_buffers = 0;
  // The draws by pipeline family (text decorations draw as meshes).
  std::uint64_t mesh_draws = 0;
  std::uint64_t solid_rect_draws = 0;
  std::uint64_t rounded_rect_draws = 0;
  std::uint64_t image_draws = 0;
  std::uint64_t text_draws = 0;
  EncodeStats& operator+=(const EncodeStats& o);
  bool operator==(const EncodeStats&) const = default;
};

// Records one render pass ("daxo frame render pass") onto `target` drawing the
// segment commands [first, end) of the plan; clears to `clear` unless `load`.
// With `damage` only that rectangle is drawn: it is cleared to `clear`, every
// draw is scissored to it, and draws outside it are left out.
EncodeStats encode_frame(FrameRenderer& r, gpu::CommandEncoder& encoder,
                         const std::shared_ptr<gpu::TextureView>& target, const FramePlan& plan,
                         std::uint64_t first, std::uint64_t end, const gpu::Color& clear, bool load,
                         std::optional<ScissorRect> damage = std::nullopt);

// The frame with the background cache's decision: everything into the
// surface (mode off), or the prefix from the cache (rendered into it first
// when the mode says so) and the rest on top; in frame mode the cache's
// texture gets the whole frame (Render) or its damaged rectangle (Damage)
// and is copied onto the surface. Frame mode on the surface's own image
// draws straight onto the surface; a Damage decision whose image does not
// hold the last frame (another image, or one that keeps nothing) becomes
// Render.
EncodeStats encode_with_background_cache(FrameRenderer& r, gpu::CommandEncoder& encoder,
                                         const std::shared_ptr<gpu::Texture>& surface_texture,
                                         const std::shared_ptr<gpu::TextureView>& surface_view,
                                         const FramePlan& plan, const gpu::Color& clear,
                                         BackgroundDecision& decision);

// The clear colour of a synced frame: alpha 1, channels clamped to 0..1 and
// sRGB-encoded when the render target format is not sRGB.
gpu::Color frame_clear_colour(const std::array<float, 3>& rgb, gpu::TextureFormat surface_format);

// HandedOff: rendered and submitted, its texture given to the caller
// unpresented. Superseded: rendered, then dropped unpresented.
enum class FrameOutcome : std::uint8_t { Presented, SurfaceUnavailable, HandedOff, Superseded };

struct FrameReport {
  FrameOutcome outcome = FrameOutcome::Presented;
  gpu::AcquireStatus acquire_status = gpu::AcquireStatus::Success;
  bool plan_built = false;  // false: the stored plan was reused
  BackgroundDecision background;
  EncodeStats stats;
};

// A diagnostic poll: its duration and the poll result as text.
struct PollProbe {
  std::chrono::nanoseconds duration{0};
  std::string result;
};

// What one frame carries from phase to phase.
struct FrameWork {
  FrameReport report;
  FramePlan plan;
  gpu::Color clear;
  std::shared_ptr<gpu::SurfaceTexture> acquired;
  std::shared_ptr<gpu::TextureView> view;
  std::chrono::steady_clock::time_point start;  // the frame's start
  // Phase durations.
  std::chrono::nanoseconds prepare{0}, acquire{0}, encode{0}, submit{0}, present{0}, cleanup_poll{0};
  // The probe polls (DAXO_RENDER_POLL_PROBE with metrics on, or a slow
  // submission under DAXO_RENDER_SLOW_SUBMIT_POLL): before and after a new
  // plan is prepared, after the submission, after the present.
  std::optional<PollProbe> pre_prepare, post_prepare, post_submit, post_present;
  bool slow_submit = false;
};

// The phases of one frame of a window on its rendering thread, in order:
//   frame_prepare        scene sync, the plan (or the stored one) and the
//                        background cache's decision;
//   frame_acquire        the surface texture (false: none; the plan is
//                        stored again and the frame ends with frame_finish);
//   frame_encode_submit  encodes the plan into it and submits;
//   frame_present        presents it, or frame_hand_off gives it to the
//                        caller unpresented (another thread presents it), or
//                        frame_abandon drops it unpresented (the frame's
//                        viewport was superseded);
//   frame_finish         stores the plan, trims the glyph atlas, runs the
//                        clean-up poll, adds the metrics and writes the
//                        phase log lines.
// The render worker calls them one by one and checks its viewport between
// them; `run_frame` is their plain composition.
void frame_prepare(FrameRenderer& r, const retained::PublishedFrame& frame, FrameWork& w);
bool frame_acquire(FrameRenderer& r, FrameWork& w);
void frame_encode_submit(FrameRenderer& r, FrameWork& w);
void frame_present(FrameRenderer& r, FrameWork& w);
std::shared_ptr<gpu::SurfaceTexture> frame_hand_off(FrameWork& w);
void frame_abandon(FrameWork& w);
FrameReport frame_finish(FrameRenderer& r, FrameWork& w);

// One frame of a window on its rendering thread. A surface that could not be
// acquired skips encoding; the plan is kept for the next frame.
FrameReport run_frame(FrameRenderer& r, const retained::PublishedFrame& frame);

// Drops every parked spare batch record (counted as transient resource
// reclaims) and polls the device the configured number of times (clearing
// `resources_changed` at each poll). Returns the time spent polling.
std::chrono::nanoseconds release_spare_pool(FrameRenderer& r);

// Before a frame: applies the window's release epoch and interactive-resize
// flag. A new release epoch (a resize settled) counts one surface-pressure
// recovery (metrics on), leaves the resize present mode and releases the
// spare pool; then the resize flag selects the interactive or the balanced
// present pair of the renderer, and leaving the resize mode releases the
// spare pool as well. The surface is configured again only when the pair
// changed, it has a size and exists. Fails when that configuration fails
// (the state still records the new mode: the next resize configures it).
Status frame_apply_surface_pressure(FrameRenderer& r, std::uint64_t release_epoch, bool resize);

// After a frame: polls the device once when resources changed and the
// clean-up poll is on, at most once per 250 ms (a later frame polls when it
// is too early: the flag stays set). Returns the poll's duration, or nothing
// when it did not poll.
std::optional<std::chrono::nanoseconds> resource_cleanup_poll(FrameRenderer& r);

PollProbe poll_probe(FrameRenderer& r);

// Resets the glyph atlas between frames when its rules say so (see
// glyph_atlas::trim_glyph_atlas) and invalidates the plan with it.
bool trim_frame_glyph_atlas(FrameRenderer& r);

}  // namespace daxo::frame
