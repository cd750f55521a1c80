// The frame plan: the ordered draws of one frame over the retained scene,
// with the per-frame instance data uploaded into six shared instance buffers,
// and the frame renderer that owns everything a window's frames need (the GPU
// renderer, the retained scene, the glyph atlas, the image caches and the plan
// state).
//
// Only the rendering thread of a window touches its frame renderer.
#pragma once

#include <chrono>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quorrel_base/error.hpp"
#include "quorrel_renderer/glyph_atlas/glyph_atlas.hpp"
#include "quorrel_renderer/glyph_atlas/glyph_instances.hpp"
#include "quorrel_renderer/gpu/pipelines.hpp"
#include "quorrel_renderer/gpu/renderer.hpp"
#include "quorrel_renderer/images/image_assets.hpp"
#include "quorrel_renderer/retained/retained_scene.hpp"

namespace daxo::frame {

namespace qc = daxo::quorrel_controller;
using glyph_atlas::GlyphRange;
using glyph_atlas::ScissorRect;

// The position of a draw list in the plan.
enum class CommandKind : std::uint64_t {
  Meshes = 0,
  ShadowRects = 1,
  BaseFills = 2,
  MidFills = 3,
  LateFills = 4,
  TextDecorations = 5,
  UpperFills = 6,
  TopFills = 7,
  DecoratedRects = 8,
  Images = 9,
  Glyphs = 10,
};
inline constexpr std::size_t kCommandKinds = 11;

struct MeshDraw {
  ScissorRect scissor;
  std::uint64_t batch = 0;
  std::uint64_t vertex_bytes = 0;
  std::uint64_t index_bytes = 0;
  std::uint32_t index_count = 0;
  bool operator==(const MeshDraw&) const = default;
};

struct RectRange {
  std::uint64_t batch = 0;
  ScissorRect scissor;
  std::uint32_t first = 0;  // into the rounded rect instance list
  std::uint32_t count = 0;
  bool rectangular = false;
  bool operator==(const RectRange&) const = default;
};

struct TextDecorationDraw {
  ScissorRect scissor;
  std::uint64_t batch = 0;
  std::uint64_t vertex_offset = 0;  // bytes into the plan's scene vertices
  std::uint64_t vertex_bytes = 0;
  std::uint64_t index_offset = 0;  // bytes into the plan's scene indices
  std::uint64_t index_bytes = 0;
  std::uint32_t index_count = 0;
  bool operator==(const TextDecorationDraw&) const = default;
};

struct ImageRange {
  std::uint64_t in_page = 0;      // 1: an image page; 0: the direct image of `texture_key`
  std::uint64_t texture_key = 0;  // page index, or image id
  std::uint64_t batch = 0;
  ScissorRect scissor;
  std::uint32_t first = 0;  // into the image or (when filtered) the filtered image instances
  std::uint32_t count = 0;
  bool alpha_mask = false;
  bool filtered = false;
  // Plain and alpha mask images whose own and clip radii are all zero: drawn
  // by a rectangular pipeline when the viewport's radii are zero too.
  bool rectangular = false;
  bool operator==(const ImageRange&) const = default;
};

struct SegmentCommand {
  CommandKind kind = CommandKind::Meshes;
  std::uint64_t index = 0;
  bool operator==(const SegmentCommand&) const = default;
};

struct PlanSegment {
  std::uint64_t group_key = 0;
  std::uint64_t first_batch = 0;  // first batch summary of the span
  std::uint64_t batch_count = 0;
  std::uint64_t first_command = 0;
  std::uint64_t command_count = 0;
  std::int32_t layer = 0;
  CommandKind kind = CommandKind::Meshes;
};

struct FramePlan {
  std::vector<MeshDraw> meshes;
  std::vector<RectRange> shadow_rects;
  std::vector<RectRange> base_fills;
  std::vector<RectRange> mid_fills;
  std::vector<RectRange> late_fills;
  std::vector<TextDecorationDraw> text_decorations;
  std::vector<RectRange> upper_fills;
  std::vector<RectRange> top_fills;
  std::vector<RectRange> decorated_rects;
  std::vector<ImageRange> images;
  std::vector<GlyphRange> glyphs;
  std::vector<PlanSegment> segments;
  std::vector<SegmentCommand> segment_commands;

  // The rect range list of a rect kind (1, 2, 3, 4, 6, 7, 8); null otherwise.
  std::vector<RectRange>* rect_list(CommandKind kind);
  const std::vector<RectRange>* rect_list(CommandKind kind) const;
  // The batch index the entry a command names belongs to.
  std::uint64_t batch_of(const SegmentCommand& command) const;
  std::size_t list_size(CommandKind kind) const;
  void clear();
};

// One batch's entries in the draw lists (scratch of a plan build).
struct BatchDrawSummary {
  std::uint64_t has_mesh = 0;
  std::uint64_t mesh_index = 0;
  std::uint64_t group_key = 0;
  // Start and count per list, indexed by CommandKind (the mesh slot unused).
  std::array<std::array<std::uint64_t, 2>, kCommandKinds> lists{};
  std::int32_t layer = 0;
};

// ----- shared instance buffers ---------------------------------------------------

enum class InstanceBuffer : std::size_t {
  Image = 0,
  FilteredImage = 1,
  Glyph = 2,
  SceneVertices = 3,
  SceneIndices = 4,
  RoundedRect = 5,
};
inline constexpr std::size_t kInstanceBuffers = 6;

// A capacity above this shrinks only after this many plans in a row needed
// less than a quarter of it.
inline constexpr std::uint64_t kInstanceShrinkFloor = 256;
inline constexpr std::uint32_t kInstanceShrinkAfterPlans = 60;

struct InstanceBufferState {
  std::shared_ptr<gpu::Buffer> buffer;
  std::uint64_t capacity = 1;  // elements
  std::uint32_t shrink_counter = 0;
};

enum class GrowthAction : std::uint8_t { Keep, Grow, Shrink };
struct GrowthStep {
  GrowthAction action = GrowthAction::Keep;
  std::uint64_t capacity = 0;  // elements after the step
  std::uint32_t shrink_counter = 0;
};
// One plan's sizing decision for a buffer holding `count` elements; scene
// indices (`even`) are counted rounded up to an even number.
GrowthStep instance_growth_step(std::uint64_t capacity, std::uint64_t count, std::uint32_t shrink_counter,
                                bool even);

// ----- the frame renderer ----------------------------------------------------------------

struct PlanCounters {
  std::uint64_t frame_plans = 0;
  std::uint64_t shared_buffer_shrinks = 0;
  std::uint64_t upload_bytes = 0;
  std::uint64_t rect_upload_bytes = 0;
  std::uint64_t page_draws = 0;
  std::uint64_t page_instances = 0;
  std::uint64_t direct_draws = 0;
  std::uint64_t direct_instances = 0;
  std::uint64_t glyph_ranges = 0;
  std::uint64_t glyph_instances = 0;
  std::uint64_t spare_records_released = 0;
  // Spare batch records released by the drain (the activity line's
  // transient resource reclaims).
  std::uint64_t transient_resource_reclaims = 0;
  // New release epochs seen (a window resize settled; metrics on).
  std::uint64_t surface_pressure_recoveries = 0;
  std::uint64_t image_upload_bytes = 0;  // the two image instance buffers

  // Text drawn by the plans: batches with text runs, and the runs.
  std::uint64_t text_batches = 0;
  std::uint64_t text_runs = 0;
  // Segments by the pipeline family of their kind (text decorations draw as
  // meshes), all segment commands, and the batch spans they were cut from.
  std::uint64_t segments = 0;
  std::uint64_t mesh_segments = 0;
  std::uint64_t solid_rect_segments = 0;
  std::uint64_t rounded_rect_segments = 0;
  std::uint64_t image_segments = 0;
  std::uint64_t glyph_segments = 0;
  std::uint64_t segment_commands = 0;
  std::uint64_t segment_batch_spans = 0;
  // Growths of the plan's own lists (frame) and of the instance lists
  // (staging): one allocation each, with the bytes added.
  std::uint64_t frame_allocs = 0;
  std::uint64_t frame_alloc_bytes = 0;
  std::uint64_t staging_allocs = 0;
  std::uint64_t staging_alloc_bytes = 0;

  // Frames: presented frames, stored plans reused, and the time sums (µs).
  std::uint64_t render_frames = 0;
  std::uint64_t reused_frame_plans = 0;
  std::uint64_t total_us = 0;
  std::uint64_t acquire_us = 0;
  std::uint64_t prepare_us = 0;
  std::uint64_t encode_us = 0;
  std::uint64_t submit_us = 0;
  std::uint64_t present_us = 0;
  std::uint64_t cleanup_poll_us = 0;
  // Encoding: draws by pipeline family and state changes.
  std::uint64_t mesh_draws = 0;
  std::uint64_t solid_rect_draws = 0;
  std::uint64_t rounded_rect_draws = 0;
  std::uint64_t image_draws = 0;
  std::uint64_t text_draws = 0;
  std::uint64_t pipeline_changes = 0;
  std::uint64_t scissor_changes = 0;
  std::uint64_t bind_group_changes = 0;
  std::uint64_t vertex_buffer_changes = 0;
  std::uint64_t index_buffer_changes = 0;
  // Surface and device housekeeping.
  std::uint64_t surface_resizes = 0;
  std::uint64_t device_polls = 0;
  std::uint64_t resource_drain_polls = 0;
};

// A retained batch's glyph work and what it was built from: the work is reused
// only while the batch's text runs, clip and scissor are the same.
struct BatchGlyphWork {
  std::uint64_t fingerprint = 0;
  std::vector<std::shared_ptr<const quorrel_glyph::TextLayout>>
      layouts;  // keeps the fingerprint's pointers valid
  std::optional<glyph_atlas::GlyphPlanCache> cache;
  std::uint64_t used_in_plan = 0;
};

struct FrameRendererOptions {
  // Counting switch (DAXO_ENABLE_METRICS or DAXO_LOGTRACE).
  bool metrics_enabled = false;
  // Text layout and glyph rasters: the renderer's glyph engine when empty.
  scene_text::TextLayoutFn layout_text;
  std::unique_ptr<glyph_atlas::GlyphRasterSource> rasters;
  glyph_atlas::GlyphAtlasSettings atlas_settings = glyph_atlas::GlyphAtlasSettings::from_environment();
  scene_text::TextCacheSettings text_settings = scene_text::TextCacheSettings::from_env();
  images::ImageCacheLimits image_limits = images::ImageCacheLimits::from_env();
  // DAXO_RENDER_RESOURCE_DRAIN_POLLS and DAXO_RENDER_RESOURCE_CLEANUP_POLL.
  std::uint64_t resource_drain_polls = 2;
  bool cleanup_poll = true;
  // DAXO_RENDER_POLL_PROBE (with metrics on): probe polls around a new
  // plan and after the submission.
  bool poll_probe = false;
  // DAXO_RENDER_SLOW_SUBMIT_POLL and DAXO_RENDER_SLOW_SUBMIT_POLL_MS: a
  // submission at least this long is probed after it and after the present.
  bool slow_submit_poll = false;
  std::chrono::nanoseconds slow_submit_poll_threshold = std::chrono::milliseconds(8);
  // DAXO_RENDER_PHASE_LOG_MS: frames at least this long write the phase line.
  std::chrono::nanoseconds phase_log_threshold = std::chrono::milliseconds(50);
  // The process-wide values of the settings above.
  static FrameRendererOptions from_environment();
};

struct BackgroundCache;  // background_cache.hpp

struct FrameRenderer {
  std::unique_ptr<renderer::Renderer> gpu;
  retained::RetainedScene scene;
  glyph_atlas::GlyphAtlas atlas;
  std::unique_ptr<glyph_atlas::GlyphRasterSource> rasters;
  FrameRendererOptions options;

  std::array<InstanceBufferState, kInstanceBuffers> instance_buffers;
  // Set by every creation or release of a GPU resource of the plan itself.
  bool plan_resources_changed = false;

  // Per-frame lists refilled by every plan (storage kept).
  std::vector<renderer::RectInstance> rect_instances;
  std::vector<renderer::ImageInstance> image_instances;
  std::vector<renderer::FilteredImageInstance> filtered_image_instances;
  std::vector<renderer::GlyphInstance> glyph_instances;
  std::vector<renderer::MeshVertex> scene_vertices;
  std::vector<std::uint16_t> scene_indices;
  std::vector<quorrel_glyph::QuorrelGlyphRasterKey> keys_drawn;
  std::vector<BatchDrawSummary> summaries;
  std::vector<std::uint32_t> batch_order;
  // The images of the scene by id with their mask flag (storage kept).
  std::unordered_map<std::uint64_t, std::uint8_t> image_masks;

  // The images of the last plan (kept alive until the next one) and those of
  // them whose pixels live in a shared GPU texture.
  std::vector<images::ImageSource> plan_images;
  std::vector<images::ImageSource> external_images;

  std::unordered_map<std::uint64_t, BatchGlyphWork> glyph_work;  // by batch id
  std::uint64_t plans_built = 0;

  std::optional<FramePlan> stored_plan;
  std::unique_ptr<BackgroundCache> background;
  // Whether the last acquired surface texture kept its contents
  // (`SurfaceTexture::keeps_contents`): frame mode then keeps the picture
  // in the surface's own image.
  bool surface_keeps_contents = false;
  std::uint64_t last_surface_generation = 0;
  // Surface pressure: the release epoch last applied, and whether the
  // surface is configured with the interactive (resize) present pair.
  std::uint64_t last_release_epoch = 0;
  bool resize_mode = false;
  PlanCounters counters;
  // The monotonic clock of the upkeep polls (a test may replace it) and the
  // instant of the last poll; it starts at the renderer's creation.
  std::chrono::steady_clock::time_point (*upkeep_clock)() = &std::chrono::steady_clock::now;
  std::optional<std::chrono::steady_clock::time_point> last_poll;

  FrameRenderer();
  ~FrameRenderer();
  FrameRenderer(const FrameRenderer&) = delete;
  FrameRenderer& operator=(const FrameRenderer&) = delete;

  std::uint32_t width() const { return scene.surface_size[0]; }
  std::uint32_t height() const { return scene.surface_size[1]; }
  // Whether any GPU resource was created or released since the last poll.
  bool resources_changed() const;
  void clear_resources_changed();
};

// The frame renderer over a created GPU renderer: the retained scene with its
// transform table, the glyph atlas with its first page, and the plan state.
// What `create_renderer` made is taken over, not made again: the first glyph
// atlas page, the transform table buffer and the six instance buffers.
Result<std::unique_ptr<FrameRenderer>> create_frame_renderer(std::unique_ptr<renderer::Renderer> gpu,
                                                             FrameRendererOptions options);

// A surface resize: configures the surface at the new size, stores it, moves
// the surface generation on and marks the plan stale. A side of 0 is refused
// with a warning and keeps the current size; the current size changes
// nothing. A failed configuration changes nothing.
Status frame_renderer_resize(FrameRenderer& r, std::uint32_t width, std::uint32_t height);
// Configures the surface again with its current configuration (an out-of-date
// or suboptimal swapchain is rebuilt at the size it has); the plan and the
// surface generation stay.
Status frame_renderer_reconfigure(FrameRenderer& r);
// A frame's size step: with `reconfigure` set and the size unchanged, the
// surface is configured again; otherwise it is a resize.
Status frame_renderer_fit(FrameRenderer& r, std::uint32_t width, std::uint32_t height, bool reconfigure);

// Releases the surface binding: the surface (its swapchain or EGL surface)
// is destroyed now, so a new one can be made for the same window. Frames
// without a surface are not rendered.
void frame_renderer_release_surface(FrameRenderer& r);
// Binds a new surface of the same window: configured as the last one at the
// given size (a side of 0 is refused and keeps the current size), with a new surface generation (the
// background cache and the last synced frame are dropped at the next frame).
Status frame_renderer_bind_surface(FrameRenderer& r, std::shared_ptr<gpu::Surface> surface, std::uint32_t width,
                                   std::uint32_t height);

// Makes the textures of `sources` resident for this frame (page placements,
// direct textures, shared textures of the synced frame's snapshot), stamped
// with the scene's image epoch; notes released or created resources and logs
// images that could not get a texture.
void prepare_frame_images(FrameRenderer& r, const std::vector<images::ImageSource>& sources);

// The scissor rectangle of an NDC bounds rectangle on a W x H surface.
ScissorRect scissor_for(const qc::LayoutRect& bounds, std::uint32_t width, std::uint32_t height);
// A batch's scissor: its fallback clip's bounds (the whole surface when it has none).
ScissorRect batch_scissor(const retained::RetainedBatch& batch, std::uint32_t width, std::uint32_t height);

// Builds the plan of the synced retained scene (reusing the stored plan's
// storage). Never fails.
FramePlan prepare_plan(FrameRenderer& r);

}  // namespace daxo::frame
