/*
 * Chooses how large a batch's vertex and index buffers must be, recreates them when the sizing
 * rule asks for it, and writes the mesh through the queue. An upload stores the CPU copies first,
 * runs the rule on each buffer, then writes the lists that fit. Records that leave the scene are
 * parked with their buffers and handed out again last in, first out. The operations share one
 * RetainedMeshBuffers, whose resources_changed flag is raised when a buffer is created and when
 * parked or leftover records are released. Capacities, byte totals and counters saturate, so a
 * huge request compares as too large instead of wrapping to a small one.
 */
#include "quorrel_renderer/retained/mesh_buffers.hpp"

#include <bit>
#include <limits>
#include <string>
#include <utility>

namespace daxo::retained {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Compares against kU64Max - b, which cannot wrap, before it adds.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }

std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  // The a != 0 test also guards the division.
  if (a != 0 && b > kU64Max / a) return kU64Max;
  return a * b;
}

void add_saturating(std::uint64_t& total, std::uint64_t amount) { total = sat_add(total, amount); }

// Rounds up to even; the largest odd value stays as it is (no even value
// above it exists), which only matters for sizes no device accepts anyway.
std::uint64_t round_up_even(std::uint64_t n) { return (n % 2 == 0 || n == kU64Max) ? n : n + 1; }

std::uint64_t vertex_buffer_bytes(std::uint64_t capacity) { return sat_mul(capacity, kMeshVertexBytes); }

std::uint64_t index_buffer_bytes(std::uint64_t capacity) {
  // Rounding first keeps the size a multiple of 4 bytes: capacity 1 takes 4 bytes and capacity 3
  // takes 8.
  return sat_mul(round_up_even(capacity), kMeshIndexBytes);
}

constexpr const char* kVertexLabel = "daxo scene vertices";
constexpr const char* kIndexLabel = "daxo scene indices";

Result<std::shared_ptr<gpu::Buffer>> create_mesh_buffer(RetainedMeshBuffers& buffers, bool vertex,
                                                        std::uint64_t capacity) {
  gpu::BufferDescriptor d;
  d.label = vertex ? kVertexLabel : kIndexLabel;
  d.size = vertex ? vertex_buffer_bytes(capacity) : index_buffer_bytes(capacity);
  d.usage = (vertex ? gpu::buffer_usage::VERTEX : gpu::buffer_usage::INDEX) | gpu::buffer_usage::COPY_DST;
  auto created = buffers.device->create_buffer(d);
  if (!created) {
    return make_error_with_context(
        "could not create the " + d.label + " buffer of " + std::to_string(d.size) + " bytes",
        std::move(created).error());
  }
  // Raised after the creation succeeded, so a refused creation leaves the flag as it was.
  buffers.resources_changed = true;
  return created;
}

// Applies the sizing rule to one buffer of a record. Answers whether the
// buffer can hold `needed` elements afterwards; a creation error goes to
// `error` (the first one is kept).
bool apply_buffer_rule(RetainedMeshBuffers& buffers, bool vertex, std::uint64_t needed,
                       std::shared_ptr<gpu::Buffer>& buffer, std::uint64_t& capacity,
                       std::uint32_t& shrink_frames, std::optional<Error>& error) {
  // A record without a buffer (never built through new_batch_record) holds
  // nothing, so its first upload creates one instead of writing to nothing.
  const std::uint64_t current = !buffer ? 0 : vertex ? capacity : round_up_even(capacity);
  // A missing buffer gives current 0, which is below any needed count (at least 1), so the step is
  // Grow. An index capacity of 1 counts as 2, so a new record takes two indices without a new
  // buffer.
  const BufferStep step = buffer_step(current, needed, shrink_frames);
  if (step.action == BufferAction::Keep) {
    shrink_frames = step.shrink_frames;
    return true;
  }
  // The old buffer stays in the record until the new one exists, so a failure loses nothing.
  auto created = create_mesh_buffer(buffers, vertex, step.capacity);
  if (!created) {
    if (!error) error = std::move(created).error();
    if (step.action == BufferAction::Shrink) {
      // The old, larger buffer still holds the data; try again at the next
      // oversized upload.
      shrink_frames = kShrinkAfterUploads - 1;
      // The upload may still write, but `error` is set, so the caller reports a failure all the
      // same.
      return true;
    }
    // Buffer and capacity are unchanged and too small; false makes the caller skip the write.
    shrink_frames = 0;
    return false;
  }
  // Contents are not copied over: the caller writes the whole mesh after this step.
  buffer = std::move(created).value();
  capacity = step.capacity;
  shrink_frames = 0;
  if (step.action == BufferAction::Shrink && buffers.metrics_enabled) {
    add_saturating(buffers.counters.mesh_buffer_shrinks, 1);
  }
  return true;
}

template <class T>
std::span<const std::uint8_t> as_u8(const std::vector<T>& v) {
  // The span borrows the vector's storage, so the vector must not be resized while the span is in
  // use.
  return {reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * sizeof(T)};
}

template <class T>
std::shared_ptr<const std::vector<T>> shared_empty() {
  // One empty list per element type, built on first use, lets cleared records hold non-null
  // pointers without an allocation each.
  static const std::shared_ptr<const std::vector<T>> empty = std::make_shared<const std::vector<T>>();
  return empty;
}

}  // namespace

// ----- RetainedBatch ---------------------------------------------------------

std::uint64_t RetainedBatch::retained_bytes() const {
  // Counts from the capacities, whether or not the buffers exist. A capacity of 0 counts as 1, so
  // the smallest result is 56 + 4 = 60 bytes.
  const std::uint64_t v = vertex_buffer_bytes(vertex_capacity == 0 ? 1 : vertex_capacity);
  const std::uint64_t i = index_buffer_bytes(index_capacity == 0 ? 1 : index_capacity);
  return sat_add(v, i);
}

void RetainedBatch::clear_scene_content() {
  // Start from an empty record so that every field, including ones added
  // later, is reset; only what carries over is moved across.
  RetainedBatch kept;
  kept.vertices = std::move(vertices);
  // Clearing keeps the allocation that was moved in, so the next upload can fill it without
  // allocating.
  kept.vertices.clear();
  kept.indices = std::move(indices);
  kept.indices.clear();
  kept.vertex_buffer = std::move(vertex_buffer);
  kept.index_buffer = std::move(index_buffer);
  kept.vertex_capacity = vertex_capacity;
  kept.index_capacity = index_capacity;
  // The shrink counts travel with the buffers: a run of oversized uploads continues when the
  // record is reused.
  kept.vertex_shrink_frames = vertex_shrink_frames;
  kept.index_shrink_frames = index_shrink_frames;
  kept.clip_chain = shared_empty<qc::ClipEntry>();
  kept.image_items = shared_empty<qc::PaintImage>();
  kept.rect_prims = shared_empty<qc::PaintRect>();
  *this = std::move(kept);
}

// ----- the sizing rule ----------------------------------------------------------

std::uint64_t capacity_for(std::uint64_t needed) {
  if (needed <= 1) return 1;
  // std::bit_ceil is undefined when its result does not fit, so values above 2^63 are caught
  // first.
  if (needed > (std::uint64_t{1} << 63)) return kU64Max;
  return std::bit_ceil(needed);
}

std::uint64_t needed_vertices(std::uint64_t vertex_count) { return vertex_count == 0 ? 1 : vertex_count; }

std::uint64_t needed_indices(std::uint64_t index_count) {
  return index_count == 0 ? 2 : round_up_even(index_count);
}

BufferStep buffer_step(std::uint64_t capacity, std::uint64_t needed, std::uint32_t shrink_frames) {
  const std::uint64_t target = capacity_for(needed);
  // Compares with `needed`, not with the rounded target, so a capacity equal to the need is kept.
  if (capacity < needed) return {BufferAction::Grow, target, 0};
  // A saturated target x 4 (targets at or above 2^62) is never below the capacity.
  if (capacity <= kShrinkFloorCapacity || sat_mul(target, 4) >= capacity) {
    // Resets the count, so only an unbroken run leads to a shrink. For 100 elements the target is
    // 128 and 128 x 4 = 512: a capacity of 512 ends up here, one of 1024 goes on to be counted.
    return {BufferAction::Keep, capacity, 0};
  }
  const std::uint32_t frames =
      shrink_frames == std::numeric_limits<std::uint32_t>::max() ? shrink_frames : shrink_frames + 1;
  // `frames` already includes this upload: a stored count of 119 becomes 120 and shrinks now.
  if (frames >= kShrinkAfterUploads) return {BufferAction::Shrink, target, 0};
  return {BufferAction::Keep, capacity, frames};
}

// ----- operations ------------------------------------------------------------------

Result<RetainedBatch> new_batch_record(RetainedMeshBuffers& buffers) {
  RetainedBatch record;
  auto vertex = create_mesh_buffer(buffers, true, 1);
  if (!vertex) return std::move(vertex).error();
  auto index = create_mesh_buffer(buffers, false, 1);
  // On this path the vertex buffer is released with its local owner, while resources_changed stays
  // set from its creation.
  if (!index) return std::move(index).error();
  record.vertex_buffer = std::move(vertex).value();
  record.index_buffer = std::move(index).value();
  record.vertex_capacity = 1;
  record.index_capacity = 1;
  return record;
}

std::optional<RetainedBatch> take_spare_batch(RetainedMeshBuffers& buffers) {
  if (buffers.spare_batch_pool.empty()) return std::nullopt;
  // Moved out before pop_back, which then destroys just the emptied shell.
  std::optional<RetainedBatch> record(std::move(buffers.spare_batch_pool.back()));
  buffers.spare_batch_pool.pop_back();
  if (buffers.metrics_enabled) add_saturating(buffers.counters.spare_batches_taken, 1);
  return record;
}

Status upload_batch_mesh(RetainedMeshBuffers& buffers, RetainedBatch& record,
                         std::span<const renderer::MeshVertex> vertices,
                         std::span<const std::uint16_t> indices, MeshUploadTally& tally) {
  record.vertices.assign(vertices.begin(), vertices.end());
  record.indices.assign(indices.begin(), indices.end());
  // The padding index makes the byte count written a multiple of 4. It is left out of index_count
  // and of the tally.
  if (record.indices.size() % 2 != 0) record.indices.push_back(0);

  // Both buffers go through the rule even if the first one fails, so the index buffer can still be
  // updated when the vertex buffer cannot.
  std::optional<Error> error;
  const bool vertices_fit =
      apply_buffer_rule(buffers, true, needed_vertices(vertices.size()), record.vertex_buffer,
                        record.vertex_capacity, record.vertex_shrink_frames, error);
  const bool indices_fit =
      apply_buffer_rule(buffers, false, needed_indices(indices.size()), record.index_buffer,
                        record.index_capacity, record.index_shrink_frames, error);

  if (!record.vertices.empty() && vertices_fit) {
    buffers.queue->write_buffer(record.vertex_buffer, 0, as_u8(record.vertices));
  }
  if (!record.indices.empty() && indices_fit) {
    buffers.queue->write_buffer(record.index_buffer, 0, as_u8(record.indices));
  }
  if (error) {
    // Also reached after a refused shrink, where both writes may have been made; the batch still
    // draws nothing and the tally stays untouched.
    record.index_count = 0;
    return std::move(*error);
  }
  // Takes the caller's count, not the padded list's, and clamps it to what 32 bits can hold.
  record.index_count = indices.size() > std::numeric_limits<std::uint32_t>::max()
                           ? std::numeric_limits<std::uint32_t>::max()
                           : static_cast<std::uint32_t>(indices.size());
  add_saturating(tally.mesh_uploads, 1);
  add_saturating(tally.vertex_bytes, sat_mul(vertices.size(), kMeshVertexBytes));
  add_saturating(tally.index_bytes, sat_mul(indices.size(), kMeshIndexBytes));
  return ok_status();
}

std::uint64_t spare_pool_bytes(const RetainedMeshBuffers& buffers) {
  std::uint64_t total = 0;
  for (const RetainedBatch& parked : buffers.spare_batch_pool) add_saturating(total, parked.retained_bytes());
  return total;
}

void park_or_drop(RetainedMeshBuffers& buffers, RetainedBatch&& record) {
  const std::uint64_t bytes = record.retained_bytes();
  // The total includes the incoming record. Bytes exactly at a limit are accepted, while a pool
  // that already holds 16 records is full.
  const std::uint64_t pool_bytes = sat_add(spare_pool_bytes(buffers), bytes);
  if (buffers.spare_batch_pool.size() >= kSparePoolMaxRecords || bytes > kSpareRecordMaxBytes ||
      pool_bytes > kSparePoolMaxBytes) {
    // `record` is only a reference to the caller's object; moving it into a local releases the
    // buffers at the end of this block instead of whenever the caller's object dies.
    RetainedBatch dropped = std::move(record);  // its buffers are released here
    buffers.resources_changed = true;
    if (buffers.metrics_enabled) add_saturating(buffers.counters.leftovers_dropped, 1);
    return;
  }
  // Cleared before parking, so a waiting record does not keep the old scene's lists alive.
  record.clear_scene_content();
  buffers.spare_batch_pool.push_back(std::move(record));
}

void release_spare_pool(RetainedMeshBuffers& buffers) {
  // An empty pool releases nothing, so the flag must not be raised.
  if (buffers.spare_batch_pool.empty()) return;
  buffers.spare_batch_pool.clear();
  buffers.resources_changed = true;
}

}  // namespace daxo::retained
