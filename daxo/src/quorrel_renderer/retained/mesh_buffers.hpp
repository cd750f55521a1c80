// Sizing, growing, shrinking and writing the GPU mesh buffers of retained
// batches, and the bounded spare pool that keeps the records (with their
// buffers) of batches that left the scene for reuse by new ones.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "quorrel_base/error.hpp"
#include "quorrel_renderer/gpu/gpu.hpp"
#include "quorrel_renderer/retained/retained_batch.hpp"

namespace daxo::retained {

inline constexpr std::uint64_t kMeshVertexBytes = 56;
inline constexpr std::uint64_t kMeshIndexBytes = 2;
// A capacity at or below this is never shrunk.
inline constexpr std::uint64_t kShrinkFloorCapacity = 256;
// Consecutive oversized uploads before a buffer is recreated smaller.
inline constexpr std::uint32_t kShrinkAfterUploads = 120;
// Pool bounds: at most 16 records, each at most 1 MiB, together at most 2 MiB.
inline constexpr std::size_t kSparePoolMaxRecords = 16;
inline constexpr std::uint64_t kSpareRecordMaxBytes = 1048576;
inline constexpr std::uint64_t kSparePoolMaxBytes = 2097152;

// Statistics kept while metrics are on; additions saturate.
struct RetainedBufferCounters {
  std::uint64_t spare_batches_taken = 0;
  std::uint64_t leftovers_dropped = 0;
  std::uint64_t mesh_buffer_shrinks = 0;
};

// What one or more uploads add to the reconcile report; additions saturate.
struct MeshUploadTally {
  std::uint64_t mesh_uploads = 0;
  std::uint64_t vertex_bytes = 0;
  std::uint64_t index_bytes = 0;
};

// The part of the retained scene that owns mesh buffers: the device and
// queue they are made and written with, the spare pool and the flags.
struct RetainedMeshBuffers {
  std::shared_ptr<gpu::Device> device;
  std::shared_ptr<gpu::Queue> queue;
  // Counting switch (DAXO_ENABLE_METRICS or DAXO_LOGTRACE), fixed by the owner.
  bool metrics_enabled = false;
  // Set by every buffer creation and release; the clean-up poll clears it.
  bool resources_changed = false;
  // Parked records; the most recently parked is at the back.
  std::vector<RetainedBatch> spare_batch_pool;
  RetainedBufferCounters counters;
};

// ----- the sizing rule, as a pure step -------------------------------------

enum class BufferAction : std::uint8_t { Keep, Grow, Shrink };

struct BufferStep {
  BufferAction action = BufferAction::Keep;
  std::uint64_t capacity = 0;       // capacity after the step
  std::uint32_t shrink_frames = 0;  // counter after the step
};

// Smallest power of two at or above n (n 0 counts as 1); saturates at the
// largest u64 when no power of two fits.
std::uint64_t capacity_for(std::uint64_t needed);
// Needed element counts: max(vertex count, 1); the index count rounded up to
// even, 2 when there are none (saturating).
std::uint64_t needed_vertices(std::uint64_t vertex_count);
std::uint64_t needed_indices(std::uint64_t index_count);
// One upload's decision for a buffer of `capacity` elements (index buffers
// pass their capacity rounded up to even) that must hold `needed` elements.
BufferStep buffer_step(std::uint64_t capacity, std::uint64_t needed, std::uint32_t shrink_frames);

// ----- operations -----------------------------------------------------------

// A record with a 56-byte vertex buffer and a 4-byte index buffer
// (capacities 1), empty lists and shrink counters 0.
Result<RetainedBatch> new_batch_record(RetainedMeshBuffers& buffers);

// Pops the most recently parked record.
std::optional<RetainedBatch> take_spare_batch(RetainedMeshBuffers& buffers);

// Stores the CPU copies (indices padded to even with a 0), applies the
// sizing rule to both buffers, writes the data at offset 0 and sets
// `index_count`; adds one upload and the vertex and unpadded index bytes to
// `tally`. When a needed buffer cannot be created the error is returned, the
// record keeps its old buffer, nothing is written to a buffer too small for
// the data and `index_count` is 0, so the batch draws nothing rather than
// stale or out-of-range geometry.
Status upload_batch_mesh(RetainedMeshBuffers& buffers, RetainedBatch& record,
                         std::span<const renderer::MeshVertex> vertices,
                         std::span<const std::uint16_t> indices, MeshUploadTally& tally);

// Parks a leftover record in the spare pool (scene content cleared, buffers
// kept), or drops it when the pool already holds 16 records, the record
// keeps more than 1 MiB, or the pool would then keep more than 2 MiB.
void park_or_drop(RetainedMeshBuffers& buffers, RetainedBatch&& record);

// Drops every parked record (for example while the application is inactive).
void release_spare_pool(RetainedMeshBuffers& buffers);

// Sum of the parked records' retained bytes (saturating).
std::uint64_t spare_pool_bytes(const RetainedMeshBuffers& buffers);

}  // namespace daxo::retained
