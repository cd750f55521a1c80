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
EncodeStats encode_frame(FrameRenderer& r, gpu::CommandEncoder& encoder,
                         const std::shared_ptr<gpu::TextureView>& target, const FramePlan& plan,
                         std::uint64_t first, std::uint64_t end, const gpu::Color& clear, bool load);

// The frame with the background cache's decision: everything into the
// surface (mode off), or the prefix from the cache (rendered into it first
// when the mode says so) and the rest on top.
EncodeStats encode_with_background_cache(FrameRenderer& r, gpu::CommandEncoder& encoder,
                                         const std::shared_ptr<gpu::Texture>& surface_texture,
                                         const std::shared_ptr<gpu::TextureView>& surface_view,
                                         const FramePlan& plan, const gpu::Color& clear,
                                         const BackgroundDecision& decision);

// The clear colour of a synced frame: alpha 1, channels clamped to 0..1 and
// sRGB-encoded when the render target format is not sRGB.
gpu::Color frame_clear_colour(const std::array<float, 3>& rgb, gpu::TextureFormat surface_format);

enum class FrameOutcome : std::uint8_t { Presented, SurfaceUnavailable };

struct FrameReport {
  FrameOutcome outcome = FrameOutcome::Presented;
  gpu::AcquireStatus acquire_status = gpu::AcquireStatus::Success;
  bool plan_built = false;  // false: the stored plan was reused
  BackgroundDecision background;
  EncodeStats stats;
};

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

// A diagnostic poll: its duration and the poll result as text.
struct PollProbe {
  std::chrono::nanoseconds duration{0};
  std::string result;
};
PollProbe poll_probe(FrameRenderer& r);

// Resets the glyph atlas between frames when its rules say so (see
// glyph_atlas::trim_glyph_atlas) and invalidates the plan with it.
bool trim_frame_glyph_atlas(FrameRenderer& r);

}  // namespace daxo::frame
