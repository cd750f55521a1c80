// The renderer's retained copy of one published scene batch: the batch's
// properties, the CPU copies of its uploaded mesh and the GPU vertex and
// index buffers that hold it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "quorrel_controller/composed_scene.hpp"
#include "quorrel_renderer/gpu/gpu.hpp"
#include "quorrel_renderer/gpu/pipelines.hpp"
#include "quorrel_renderer/scene_text/scene_text.hpp"

namespace daxo::retained {

namespace qc = daxo::quorrel_controller;

struct RetainedBatch {
  // CPU copies of what was written: the vertices, and the indices padded to
  // an even count. Their storage is kept across uploads and parking.
  std::vector<renderer::MeshVertex> vertices;
  std::vector<std::uint16_t> indices;

  // The visible text items of the batch, prepared for the frame plan.
  std::vector<scene_text::PreparedTextRun> text_runs;

  // "daxo scene vertices" (VERTEX | COPY_DST), vertex_capacity x 56 bytes, and
  // "daxo scene indices" (INDEX | COPY_DST), even index_capacity x 2 bytes.
  std::shared_ptr<gpu::Buffer> vertex_buffer;
  std::shared_ptr<gpu::Buffer> index_buffer;

  std::shared_ptr<const std::vector<qc::ClipEntry>> clip_chain;
  qc::SharedArray<qc::PaintImage> image_items;
  qc::SharedArray<qc::PaintRect> rect_prims;

  std::uint64_t id = 0;
  std::uint64_t content_signature = 0;
  std::uint64_t draw_order = 0;
  std::uint64_t group_key = 0;
  std::uint64_t geometry_hash = 0;
  // Whether the GPU buffers hold the geometry `geometry_hash` describes. A
  // failed upload clears it, so neither reuse nor the upload skip can trust
  // buffers that hold stale or partial data.
  bool geometry_uploaded = false;

  // Element counts the GPU buffers hold.
  std::uint64_t vertex_capacity = 1;
  std::uint64_t index_capacity = 1;

  qc::KeyArray transform_chain;
  qc::Vec2 base_translation;
  qc::Vec2 geometry_offset;
  qc::Vec2 slot_translation;  // the translation the transform slot uses
  qc::Vec2 total_translation_pixels;

  qc::ClipShape transform_clip;  // first present of the published transform and fallback clips
  qc::ClipShape fallback_clip;
  qc::ClipShape content_clip;  // kind none: no content clip

  std::int32_t layer = 0;
  // Consecutive uploads in which the buffer was oversized (shrink rule).
  std::uint32_t vertex_shrink_frames = 0;
  std::uint32_t index_shrink_frames = 0;
  // Unpadded number of indices to draw.
  std::uint32_t index_count = 0;
  float opacity = 1.0f;
  std::uint32_t transform_slot = 0;
  std::uint8_t has_shadow = 0;

  // Bytes the record keeps alive while parked:
  // max(vertex_capacity, 1) x 56 + even(max(index_capacity, 1)) x 2, saturating.
  std::uint64_t retained_bytes() const;

  // Leaves only what carries over to the next batch that takes the record:
  // GPU buffers, capacities, shrink counters and the storage of the CPU lists.
  // Every other field returns to its empty state; the shared lists become
  // shared empty lists.
  void clear_scene_content();
};

}  // namespace daxo::retained
