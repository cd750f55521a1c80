// The retained transform table: one uniform buffer holding the 80-byte
// `MeshTransform` of every retained batch, one slot per distinct transform
// (batches whose uniform must always be identical share a slot), selected per
// draw by a dynamic offset of slot x stride. It is filled after every batch
// reconcile and refreshed without touching any batch when the controller only
// moved subtrees: then only the slots that depend on a moved transform key are
// recomputed and uploaded, which keeps scrolling cheap.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "quorrel_base/error.hpp"
#include "quorrel_controller/composed_scene.hpp"
#include "quorrel_renderer/gpu/gpu.hpp"
#include "quorrel_renderer/gpu/pipelines.hpp"
#include "quorrel_renderer/retained/retained_batch.hpp"

namespace daxo::retained {

// Accumulated translation offsets by transform key, as published.
using TransformOffsets = std::unordered_map<qc::TransformKey, qc::SceneTranslation, qc::TransformKeyHash>;

inline constexpr std::uint64_t kMeshTransformBytes = 80;

// ----- slot keys ------------------------------------------------------------------

// What decides that two batches can share a slot. Floats compare by their bits
// (so a NaN value still finds its own slot again); transform key lists compare
// by identity or element by element.
struct TransformSlotKey {
  enum class Kind : std::uint8_t { Static, Dynamic, WithViewports };

  struct ViewportEntry {
    qc::KeyArray keys;  // null counts as empty
    std::array<float, 12>
        geometry{};  // clip rect, rounded rect (the clip rect when not rounded), radii; pixels
  };

  Kind kind = Kind::Static;
  // Static: the whole uniform value.
  std::array<std::uint8_t, kMeshTransformBytes> value{};
  // Dynamic: chain, transform clip (rect, radii, bounds in pixels) and the
  // batch translation minus its base translation.
  qc::KeyArray chain;
  std::array<float, 12> clip{};
  qc::Vec2 translation_delta;
  // WithViewports: the key the batch would have without its clip chain, and
  // one entry per clip-chain entry.
  std::shared_ptr<const TransformSlotKey> inner;
  std::vector<ViewportEntry> entries;

  // The innermost key (inside WithViewports).
  const TransformSlotKey& innermost() const {
    return kind == Kind::WithViewports ? inner->innermost() : *this;
  }
};

bool transform_slot_key_eq(const TransformSlotKey& a, const TransformSlotKey& b);

struct TransformSlotKeyHash {
  std::size_t operator()(const TransformSlotKey& key) const;
};
struct TransformSlotKeyEq {
  bool operator()(const TransformSlotKey& a, const TransformSlotKey& b) const {
    return transform_slot_key_eq(a, b);
  }
};

// ----- geometry helpers -------------------------------------------------------------

// A surface size with zero sides counted as 1.
struct SurfacePx {
  float w = 1.0f;
  float h = 1.0f;
  static SurfacePx of(std::uint32_t width, std::uint32_t height) {
    return {width == 0 ? 1.0f : static_cast<float>(width), height == 0 ? 1.0f : static_cast<float>(height)};
  }
};

// An NDC rectangle (centre, size) as pixels: left, top, right, bottom.
std::array<float, 4> rect_to_pixels(const qc::LayoutRect& r, SurfacePx s);

// The viewport clip of a batch: its transform clip intersected with every
// entry of its clip chain, each entry shifted by its translation plus the
// offsets of its keys (none during a table fill). An empty intersection gives
// an empty rectangle at the centre, which clips everything. A clip of kind
// none does not clip (it stands for the unbounded rectangle).
qc::ClipShape intersect_clip_chain(const qc::ClipShape& transform_clip,
                                   const std::vector<qc::ClipEntry>* clip_chain,
                                   const TransformOffsets* offsets);

// The uniform of a translation `t` (NDC) and viewport clip `v`.
renderer::MeshTransform mesh_transform_value(qc::Vec2 t, const qc::ClipShape& v, SurfacePx s);

// The slot key of a retained batch.
TransformSlotKey transform_slot_key(const RetainedBatch& batch, SurfacePx s);

// ----- the table ------------------------------------------------------------------------

struct TransformSlotClips {
  std::shared_ptr<const std::vector<qc::ClipEntry>> clip_chain;
  qc::ClipShape transform_clip;
};

struct TransformTableCounters {
  std::uint64_t uploads = 0;
  std::uint64_t upload_bytes = 0;
};

struct RetainedTransformTable {
  std::shared_ptr<gpu::Device> device;
  std::shared_ptr<gpu::Queue> queue;
  std::shared_ptr<gpu::BindGroupLayout> layout;  // the transform bind-group layout
  bool metrics_enabled = false;

  std::uint64_t stride = 256;  // 80 rounded up to the uniform offset alignment
  std::shared_ptr<gpu::Buffer> buffer;
  std::shared_ptr<gpu::BindGroup> bind_group;
  std::uint32_t capacity = 1;

  std::unordered_map<TransformSlotKey, std::uint32_t, TransformSlotKeyHash, TransformSlotKeyEq> slot_keys;
  std::vector<renderer::MeshTransform> current_values;
  std::vector<renderer::MeshTransform> base_values;
  std::vector<std::uint8_t> staging;
  std::vector<std::uint32_t> affected;
  std::vector<std::uint32_t> changed;
  std::vector<TransformSlotKey> key_scratch;  // the fast path's keys, reused

  std::unordered_map<qc::TransformKey, std::vector<std::uint32_t>, qc::TransformKeyHash> key_slots;
  std::unordered_map<std::uint32_t, qc::KeyArray> slot_chain;
  std::unordered_map<std::uint32_t, TransformSlotClips> slot_clips;

  TransformTableCounters counters;
};

// A table buffer made elsewhere (renderer creation makes the first one).
struct TableBuffer {
  std::shared_ptr<gpu::Buffer> buffer;
  std::shared_ptr<gpu::BindGroup> bind_group;
  std::uint64_t stride = 0;  // bytes per slot the buffer was sized for
};

// A one-slot table with its buffer ("daxo retained transform table") and bind
// group ("daxo retained transform table bind group"). An `adopted` buffer with
// this device's slot stride and room for at least one slot is used as the
// table's first buffer; anything else is ignored and a buffer is created.
Result<RetainedTransformTable> create_transform_table(std::shared_ptr<gpu::Device> device,
                                                      std::shared_ptr<gpu::Queue> queue,
                                                      std::shared_ptr<gpu::BindGroupLayout> layout,
                                                      bool metrics_enabled, TableBuffer adopted = {});

// Assigns every batch's slot, uploads what changed, rebuilds the dependency
// indexes and takes the values as the new base. `resources_changed` is set
// when the buffer was recreated. When a larger buffer cannot be created the
// error is returned, nothing is written, every batch gets slot 0 and the next
// fill starts afresh.
Status fill_transform_table(RetainedTransformTable& table, std::vector<RetainedBatch>& batches,
                            bool scene_unchanged, SurfacePx surface, bool& resources_changed);

// Recomputes the slots that depend on keys whose offsets changed since
// `previous` (every key with an offset when `full` or when there is no
// previous frame) and uploads the changed ones in runs of consecutive slots.
// Answers the number of slots written.
std::size_t sync_retained_transforms(RetainedTransformTable& table, const TransformOffsets& offsets,
                                     const TransformOffsets* previous, bool full, SurfacePx surface);

}  // namespace daxo::retained
