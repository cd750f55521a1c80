// The renderer's retained mirror of the published scene: one retained batch
// per published batch, kept with its GPU buffers, prepared text runs and
// transform slot from frame to frame. `scene_sync` brings it in step with a
// published frame, either by refreshing only the transform slots (the batch
// set is the very same shared object and only translations changed) or by
// reconciling the batches: unchanged ones are reused, the others rebuilt and
// uploaded, leftovers parked in the spare pool or dropped, and the text
// layout and GPU image caches swept.
//
// Only the rendering thread of a window touches its retained scene.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "quorrel_base/error.hpp"
#include "quorrel_controller/composed_scene.hpp"
#include "quorrel_renderer/gpu/gpu.hpp"
#include "quorrel_renderer/images/gpu_image_cache.hpp"
#include "quorrel_renderer/images/image_assets.hpp"
#include "quorrel_renderer/retained/mesh_buffers.hpp"
#include "quorrel_renderer/retained/retained_batch.hpp"
#include "quorrel_renderer/retained/transform_table.hpp"
#include "quorrel_renderer/scene_text/scene_text.hpp"

namespace daxo::retained {

// ----- the frame input ---------------------------------------------------------------

// One published frame as the rendering thread receives it. `batches` is
// compared by identity: the same shared object means the same composition.
struct PublishedFrame {
  qc::Instant published_at;
  std::shared_ptr<const std::vector<qc::SceneBatch>> batches;
  // Sorted, duplicate-free ids of referenced images that are not resident yet.
  std::shared_ptr<const std::vector<std::uint64_t>> non_resident_images;
  // The shared texture registry as it was at publication (the image step reads it).
  std::shared_ptr<const images::SharedTextureSnapshot> image_snapshot;
  std::shared_ptr<const TransformOffsets> transform_offsets;
  // Retained batches are reused only while this is unchanged; the caller
  // (the frame executor) chooses it.
  std::uint64_t scene_epoch = 0;
  // The controller's scene generation at publication: it changes whenever the
  // transform offsets may have changed.
  std::uint64_t translate_generation = 0;
  std::array<float, 2> viewport_size{};
  float scale = 1.0f;
  std::array<float, 3> clear_colour{};
};

// The frame input for a controller publication. Shares the batch set and
// copies the offsets once into a shared map.
PublishedFrame published_frame_from(const qc::PublishedFrame& published, std::uint64_t scene_epoch);
// The same, sharing `previous`'s id list and translation offsets where they
// hold equal values, so a reused scene hands over without allocating.
PublishedFrame published_frame_from(const qc::PublishedFrame& published, std::uint64_t scene_epoch,
                                    const PublishedFrame& previous);

// ----- statistics ------------------------------------------------------------------------

struct ReconcileReport {
  std::uint64_t mesh_uploads = 0;
  std::uint64_t changed_parts = 0;
  std::uint64_t unchanged_parts = 0;
  std::uint64_t vertex_bytes = 0;
  std::uint64_t index_bytes = 0;
  std::uint64_t rebuilt_batches_with_text = 0;
  std::uint64_t text_runs = 0;
  std::uint64_t text_layout_hits = 0;
  std::uint64_t text_layout_misses = 0;
  std::uint64_t text_layout_evictions = 0;
  std::uint64_t text_runs_culled = 0;
  std::uint64_t scratch_allocations = 0;
  std::uint64_t scratch_bytes = 0;
  bool scene_unchanged = false;
};

// The renderer's statistics block for the retained scene (metrics on only;
// all additions saturate).
struct RetainedSyncStats {
  std::uint64_t syncs = 0;
  std::uint64_t reused_syncs = 0;
  std::uint64_t direct_transform_syncs = 0;
  ReconcileReport sums;  // the thirteen report sums (the flag is unused)
  std::uint64_t gpu_images_evicted = 0;
  std::uint64_t texture_page_resets = 0;
  std::uint64_t upload_failures = 0;
  std::chrono::steady_clock::time_point window_start = std::chrono::steady_clock::now();
};

// ----- the retained scene ------------------------------------------------------------------

struct RetainedSceneConfig {
  // Counting switch (DAXO_ENABLE_METRICS or DAXO_LOGTRACE), fixed by the owner.
  bool metrics_enabled = false;
  scene_text::TextCacheSettings text_settings;
  images::ImageCacheLimits image_limits;

  // The counting switch from DAXO_ENABLE_METRICS or DAXO_LOGTRACE, and the
  // text and image cache settings, each read once per process.
  static RetainedSceneConfig from_env();
};

struct RetainedScene {
  // GPU objects (borrowed from the renderer by shared handle), spare pool and
  // the resources_changed flag.
  RetainedMeshBuffers mesh;
  RetainedTransformTable transforms;
  scene_text::TextLayoutCache text_cache;
  scene_text::TextLayoutFn layout_text;
  images::GpuImageCaches image_caches;
  RetainedSceneConfig config;

  std::vector<RetainedBatch> batches;
  std::optional<PublishedFrame> last_synced_frame;
  std::array<float, 3> clear_colour{};

  std::uint64_t text_epoch = 0;
  std::uint64_t image_epoch = 0;
  std::uint64_t surface_generation = 0;
  std::uint64_t reconciled_generation = 0;
  std::uint64_t synced_translate_generation = 0;
  std::uint64_t reconciled_scene_epoch = 0;
  std::array<std::uint32_t, 2> surface_size{1, 1};

  bool plan_reusable = false;
  bool plan_stale = true;
  RetainedSyncStats stats;
  // The owner's statistics report, run after every reconcile in place of
  // log_retained_sync_stats (the frame renderer reports its own counters with
  // the scene's).
  std::function<void()> stats_reporter;

  // Reused scratch (kept with its storage between reconciles).
  std::vector<std::uint64_t> previous_ids;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> previous_by_id;  // (id, index), sorted by id
  std::vector<std::uint8_t> previous_taken;
  std::vector<RetainedBatch> spare_list;  // storage for the next output list
  std::vector<renderer::MeshVertex> scratch_vertices;
  std::vector<std::uint16_t> scratch_indices;
  std::vector<std::uint64_t> used_image_ids;

  bool resources_changed() const { return mesh.resources_changed; }
};

// An empty retained scene over the renderer's device, queue and transform
// bind-group layout; its one-slot transform table takes over `table_buffer`
// when that fits (see create_transform_table) and creates one otherwise.
Result<RetainedScene> create_retained_scene(std::shared_ptr<gpu::Device> device,
                                            std::shared_ptr<gpu::Queue> queue,
                                            std::shared_ptr<gpu::BindGroupLayout> transform_layout,
                                            scene_text::TextLayoutFn layout_text, RetainedSceneConfig config,
                                            TableBuffer table_buffer = {});

// What the surface code does on a resize: stores the size, bumps the surface
// generation and marks the plan stale.
void retained_scene_resize(RetainedScene& scene, std::uint32_t width, std::uint32_t height);

// Brings the retained scene in step with `frame`.
void scene_sync(RetainedScene& scene, const PublishedFrame& frame);

// Reconciles the published batches against `previous` (moved out of the
// scene) and returns the new retained list with the report.
std::pair<std::vector<RetainedBatch>, ReconcileReport> reconcile_scene_batches(
    RetainedScene& scene, const std::vector<qc::SceneBatch>& published,
    std::vector<RetainedBatch>&& previous);

// The geometry digest of a rebuilt batch (see the reconcile).
std::uint64_t batch_geometry_hash(const qc::SceneBatch& batch, std::uint64_t vertex_count,
                                  std::uint64_t index_count, std::array<std::uint32_t, 2> surface_size);

// A content clip as pixels: rectangle (left, top, right, bottom) and radii.
std::pair<std::array<float, 4>, std::array<float, 4>> content_clip_pixels(
    const qc::ClipShape& clip, std::array<std::uint32_t, 2> surface_size);

// Logs and resets the statistics block at most once a second (metrics on).
// Answers whether a line was written.
bool log_retained_sync_stats(RetainedScene& scene);
std::string retained_sync_line(const RetainedSyncStats& stats);

}  // namespace daxo::retained
