/*
 * Gives each retained batch a slot in one uniform buffer and keeps the slot contents up to date.
 * `fill_transform_table` turns batches into slot keys, numbers the distinct keys, uploads their
 * values without offsets as the base, and indexes which transform keys each slot depends on.
 * `sync_retained_transforms` then starts from that base and those indexes, adds the current
 * offsets and uploads just the slots whose bytes changed. Both go through the table's shared
 * staging vector, so neither may run while the other is using it, and a sync is meaningful only
 * for the slots of the last fill.
 */
#include "quorrel_renderer/retained/transform_table.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "quorrel_base/abort.hpp"

namespace daxo::retained {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// The rectangle that stands for "no clip" (NDC).
constexpr float kUnboundedSize = 2000000.0f;

// Tests against the remaining room before adding, because the sum itself would wrap: with a = max
// - 1 and b = 2 the answer is max, not 0.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  // The zero test comes first because it guards the division.
  if (a != 0 && b > kU64Max / a) return kU64Max;
  return a * b;
}

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

template <std::size_t N>
bool same_bits(const std::array<float, N>& a, const std::array<float, N>& b) {
  for (std::size_t i = 0; i < N; ++i)
    if (bits(a[i]) != bits(b[i])) return false;
  return true;
}

// Null and empty lists are equal here. The pointer comparison is a shortcut for a shared list and
// also covers two nulls; separately built lists with equal keys still match through the loop.
bool same_keys(const qc::KeyArray& a, const qc::KeyArray& b) {
  if (a == b) return true;
  const std::size_t na = a ? a->size() : 0;
  const std::size_t nb = b ? b->size() : 0;
  if (na != nb) return false;
  for (std::size_t i = 0; i < na; ++i)
    if (!((*a)[i] == (*b)[i])) return false;
  return true;
}

// The slot map's hash: a word-at-a-time multiply-xorshift mix. The keys are
// the renderer's own transform rows and key chains, and the map compares keys
// in full; SipHash (byte-buffered, a compression per word) cost more than the
// rest of a full transform fill put together.
class SlotKeyHasher {
 public:
  void write_u64(std::uint64_t v) {
    // Order matters: each word is mixed into the running state, so the same words in another
    // sequence give another hash.
    h_ = (h_ ^ v) * 0x9E3779B97F4A7C15ull;
    h_ ^= h_ >> 29;
  }
  void write_u32(std::uint32_t v) { write_u64(v); }
  void write_u8(std::uint8_t v) { write_u64(v); }
  void write(const std::uint8_t* data, std::size_t size) {
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
      // The copy through `memcpy` allows `data` to have any alignment, which a cast to a 64-bit
      // pointer would not.
      std::uint64_t w;
      std::memcpy(&w, data + i, 8);
      write_u64(w);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, data + i, size - i);
    // The length goes into the top byte, so inputs that differ only in trailing zero bytes still
    // hash apart. For an 80-byte value the loop takes ten words and this last word carries just
    // the length.
    write_u64(tail ^ (std::uint64_t{size} << 56));
  }
  std::uint64_t finish() const {
    // Works on a copy of the state, so finishing does not disturb the hasher. The shifts carry
    // high bits down into the low ones, which matter to a table that picks buckets from them.
    std::uint64_t x = h_;
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    return x;
  }

 private:
  std::uint64_t h_ = 0x6A09E667F3BCC908ull;
};

void hash_keys(SlotKeyHasher& h, const qc::KeyArray& keys) {
  const std::size_t n = keys ? keys->size() : 0;
  // The length is hashed before the keys, with null as 0, so null and empty lists hash alike just
  // as `same_keys` treats them alike, and a list's end cannot blur into the field that follows it.
  h.write_u64(n);
  qc::TransformKeyHash kh;
  for (std::size_t i = 0; i < n; ++i) h.write_u64(kh((*keys)[i]));
}

template <std::size_t N>
void hash_floats(SlotKeyHasher& h, const std::array<float, N>& v) {
  // Hashes bit patterns to agree with `same_bits`: 0.0 and -0.0 are different keys, and a NaN
  // finds the entry with the same NaN bits.
  for (float f : v) h.write_u32(bits(f));
}

// max/min that keep the current bound when the comparison involves NaN.
float keep_max(float current, float other) { return other > current ? other : current; }
// With a NaN `other` the comparison is false and `current` stays, so a broken clip edge is ignored
// instead of spreading.
float keep_min(float current, float other) { return other < current ? other : current; }

qc::LayoutRect unbounded_rect() { return {{0.0f, 0.0f}, {kUnboundedSize, kUnboundedSize}}; }

// The absolute value keeps a rectangle with one negative side from counting as smaller than every
// normal one.
float area(const qc::LayoutRect& r) { return std::fabs(r.size.x * r.size.y); }

// The clip's pixel rect (rounded rectangle when rounded), radii and bounds.
std::array<float, 12> clip_pixels(const qc::ClipShape& v, SurfacePx s) {
  // Kind none has no usable bounds of its own, so the unbounded rectangle takes their place before
  // conversion.
  const auto bounds = rect_to_pixels(v.kind == qc::kClipNone ? unbounded_rect() : v.bounds, s);
  const auto rect = v.kind == qc::kClipRounded ? rect_to_pixels(v.rounded, s) : bounds;
  // Layout: 0-3 the clip rectangle, 4-7 the radii, 8-11 the bounds. `mesh_transform_value` slices
  // the array at these positions, so both must change together.
  std::array<float, 12> out{};
  for (int i = 0; i < 4; ++i) {
    out[i] = rect[i];
    out[4 + i] = v.kind == qc::kClipRounded ? v.radii[i] : 0.0f;
    out[8 + i] = bounds[i];
  }
  return out;
}

bool same_value(const renderer::MeshTransform& a, const renderer::MeshTransform& b) {
  // Compares bytes, not floats: a NaN with unchanged bits counts as the same value and causes no
  // upload, while 0.0 against -0.0 counts as a change.
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

void count_upload(RetainedTransformTable& table, std::uint64_t bytes) {
  if (!table.metrics_enabled) return;
  table.counters.uploads = sat_add(table.counters.uploads, 1);
  table.counters.upload_bytes = sat_add(table.counters.upload_bytes, bytes);
}

void put_staging(RetainedTransformTable& table, std::size_t position, const renderer::MeshTransform& value) {
  // `position` counts strides inside the staging vector and is not the table slot. Just the value
  // is copied; the rest of the stride keeps the zeros the callers assigned.
  std::memcpy(table.staging.data() + position * table.stride, &value, sizeof(value));
}

void write_staging(RetainedTransformTable& table, std::size_t staging_slot, std::uint64_t first_slot,
                   std::size_t slot_count) {
  // There are two index spaces: `staging_slot` says where the data lies in staging, `first_slot`
  // where it goes in the buffer. With a stride of 256, one slot written to table slot 2 lands at
  // byte 512 and is 256 bytes long.
  const std::uint64_t bytes = sat_mul(slot_count, table.stride);
  table.queue->write_buffer(
      table.buffer, sat_mul(first_slot, table.stride),
      std::span<const std::uint8_t>(table.staging.data() + staging_slot * table.stride, bytes));
  count_upload(table, bytes);
}

Result<std::pair<std::shared_ptr<gpu::Buffer>, std::shared_ptr<gpu::BindGroup>>> make_table_buffer(
    gpu::Device& device, const std::shared_ptr<gpu::BindGroupLayout>& layout, std::uint64_t stride,
    std::uint64_t capacity) {
  gpu::BufferDescriptor d;
  d.label = "daxo retained transform table";
  d.size = sat_mul(capacity, stride);
  // COPY_DST is required for the queue writes in `write_staging`; UNIFORM for the binding.
  d.usage = gpu::buffer_usage::UNIFORM | gpu::buffer_usage::COPY_DST;
  auto buffer = device.create_buffer(d);
  if (!buffer) {
    return make_error_with_context(
        "could not create the retained transform table of " + std::to_string(d.size) + " bytes",
        std::move(buffer).error());
  }
  gpu::BindGroupDescriptor g;
  g.label = "daxo retained transform table bind group";
  g.layout = layout;
  gpu::BindGroupEntry e;
  e.binding = 0;
  e.buffer = buffer.value();
  e.offset = 0;
  // The binding covers a single value, not the whole buffer; the dynamic offset given per draw
  // moves this window to the wanted slot.
  e.size = kMeshTransformBytes;
  g.entries.push_back(e);
  auto group = device.create_bind_group(g);
  if (!group) {
    return make_error_with_context("could not create the retained transform table bind group",
                                   std::move(group).error());
  }
  // Buffer and bind group are handed out only as a pair. On either failure the caller gets an
  // error and can keep its old pair, which still belong together.
  return std::make_pair(buffer.value(), group.value());
}

}  // namespace

// ----- keys ---------------------------------------------------------------------------

bool transform_slot_key_eq(const TransformSlotKey& a, const TransformSlotKey& b) {
  // Equality and `hash_slot_key` must look at the same fields in the same way. A field added to
  // one alone either splits equal keys or makes different transforms share a slot.
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case TransformSlotKey::Kind::Static:
      return a.value == b.value;
    case TransformSlotKey::Kind::Dynamic:
      return same_keys(a.chain, b.chain) && same_bits(a.clip, b.clip) &&
             bits(a.translation_delta.x) == bits(b.translation_delta.x) &&
             bits(a.translation_delta.y) == bits(b.translation_delta.y);
    case TransformSlotKey::Kind::WithViewports:
      // The entry counts are compared before the loop, which indexes both vectors with one
      // counter. `inner` must be set for this kind, as it is dereferenced unchecked.
      if (!transform_slot_key_eq(*a.inner, *b.inner) || a.entries.size() != b.entries.size()) return false;
      for (std::size_t i = 0; i < a.entries.size(); ++i) {
        if (!same_keys(a.entries[i].keys, b.entries[i].keys) ||
            !same_bits(a.entries[i].geometry, b.entries[i].geometry))
          return false;
      }
      return true;
  }
  return false;
}

namespace {
void hash_slot_key(SlotKeyHasher& h, const TransformSlotKey& k) {
  h.write_u8(static_cast<std::uint8_t>(k.kind));
  switch (k.kind) {
    case TransformSlotKey::Kind::Static:
      h.write(k.value.data(), k.value.size());
      break;
    case TransformSlotKey::Kind::Dynamic:
      hash_keys(h, k.chain);
      hash_floats(h, k.clip);
      h.write_u32(bits(k.translation_delta.x));
      h.write_u32(bits(k.translation_delta.y));
      break;
    case TransformSlotKey::Kind::WithViewports:
      // Recurses into the wrapped key first, then adds the entry count and the entries, so the
      // same inner key under different clip chains hashes differently.
      hash_slot_key(h, *k.inner);
      h.write_u64(k.entries.size());
      for (const auto& e : k.entries) {
        hash_keys(h, e.keys);
        hash_floats(h, e.geometry);
      }
      break;
  }
}
}  // namespace

std::size_t TransformSlotKeyHash::operator()(const TransformSlotKey& key) const {
  SlotKeyHasher h;
  hash_slot_key(h, key);
  return static_cast<std::size_t>(h.finish());
}

// ----- geometry ----------------------------------------------------------------------

std::array<float, 4> rect_to_pixels(const qc::LayoutRect& r, SurfacePx s) {
  const float cx = r.center.x, cy = r.center.y, w = r.size.x, h = r.size.y;
  // NDC runs -1..1 with y up, pixels run from the top left with y down, hence the flipped sign of
  // cy. Centre (0, 0.5) and size 1x1 on 800x600 give left 200, top 0, right 600, bottom 300.
  return {(cx - w / 2.0f + 1.0f) / 2.0f * s.w, (1.0f - cy - h / 2.0f) / 2.0f * s.h,
          (cx + w / 2.0f + 1.0f) / 2.0f * s.w, (1.0f - cy + h / 2.0f) / 2.0f * s.h};
}

qc::ClipShape intersect_clip_chain(const qc::ClipShape& transform_clip,
                                   const std::vector<qc::ClipEntry>* clip_chain,
                                   const TransformOffsets* offsets) {
  qc::ClipShape v = transform_clip;
  // Replacing none by a real rectangle lets the loop below do its edge arithmetic without a
  // special case.
  if (v.kind == qc::kClipNone) {
    v = qc::ClipShape::rect(unbounded_rect());
  }
  if (clip_chain == nullptr) return v;
  for (const qc::ClipEntry& entry : *clip_chain) {
    if (entry.clip.kind == qc::kClipNone) continue;  // an entry without a clip does not narrow V
    // The entry is moved as a whole: its own translation plus the offset of every key it lists
    // that has one. Keys without an offset add nothing.
    qc::Vec2 shift = entry.translation;
    if (offsets != nullptr && entry.keys) {
      for (const qc::TransformKey& k : *entry.keys) {
        auto it = offsets->find(k);
        if (it != offsets->end()) {
          shift.x += it->second.ndc.x;
          shift.y += it->second.ndc.y;
        }
      }
    }
    const qc::LayoutRect& er = entry.clip.bounds;
    const float ecx = er.center.x + shift.x, ecy = er.center.y + shift.y;
    // Edges in NDC (y up): x0 < x1, y0 (lower) < y1 (upper).
    const float vx0 = v.bounds.center.x - v.bounds.size.x / 2.0f,
                vx1 = v.bounds.center.x + v.bounds.size.x / 2.0f;
    const float vy0 = v.bounds.center.y - v.bounds.size.y / 2.0f,
                vy1 = v.bounds.center.y + v.bounds.size.y / 2.0f;
    const float x0 = keep_max(vx0, ecx - er.size.x / 2.0f);
    const float x1 = keep_min(vx1, ecx + er.size.x / 2.0f);
    const float y0 = keep_max(vy0, ecy - er.size.y / 2.0f);
    const float y1 = keep_min(vy1, ecy + er.size.y / 2.0f);
    // Edges that merely touch count as empty, and the early return means later entries cannot
    // widen the clip again. Comparisons with NaN are false, so NaN edges do not take this exit.
    if (x0 >= x1 || y0 >= y1) return qc::ClipShape::rect({{0.0f, 0.0f}, {0.0f, 0.0f}});
    const qc::LayoutRect bounds{{(x0 + x1) / 2.0f, (y0 + y1) / 2.0f}, {x1 - x0, y1 - y0}};
    const bool entry_rounded = entry.clip.kind == qc::kClipRounded;
    const qc::LayoutRect entry_rounded_rect{
        {entry.clip.rounded.center.x + shift.x, entry.clip.rounded.center.y + shift.y},
        entry.clip.rounded.size};
    // The result can hold one rounded rectangle only. When both sides have one, the smaller by
    // area survives with its own radii, and a tie keeps the current one. It is not cut to the new
    // bounds; the uniform carries the two separately.
    if (v.kind == qc::kClipRounded && entry_rounded) {
      if (area(v.rounded) > area(entry_rounded_rect)) {
        v.rounded = entry_rounded_rect;
        v.radii = entry.clip.radii;
      }
    } else if (entry_rounded) {
      v.kind = qc::kClipRounded;
      v.rounded = entry_rounded_rect;
      v.radii = entry.clip.radii;
    }
    // The narrowed bounds become the starting point for the next entry, so the chain is folded
    // from front to back.
    v.bounds = bounds;
  }
  return v;
}

renderer::MeshTransform mesh_transform_value(qc::Vec2 t, const qc::ClipShape& v, SurfacePx s) {
  // Value-initialised so that members not assigned below are zero; the byte-wise comparisons and
  // the Static key would otherwise see leftover data.
  renderer::MeshTransform m{};
  m.translation_ndc[0] = t.x;
  m.translation_ndc[1] = t.y;
  // NDC spans two units across the surface, so a shift is scaled by half the size. Pixels run
  // downwards, hence the minus for y: 0.5 NDC on a height of 600 gives -150.
  m.geometry_translation_pixels[0] = t.x * s.w / 2.0f;
  m.geometry_translation_pixels[1] = -t.y * s.h / 2.0f;
  m.clip_translation_pixels[0] = m.geometry_translation_pixels[0];
  m.clip_translation_pixels[1] = m.geometry_translation_pixels[1];
  const auto px = clip_pixels(v, s);
  std::copy(px.begin(), px.begin() + 4, m.viewport_clip_rect);
  std::copy(px.begin() + 4, px.begin() + 8, m.viewport_clip_radius);
  std::copy(px.begin() + 8, px.end(), m.viewport_bounds);
  return m;
}

namespace {
renderer::MeshTransform batch_value(const RetainedBatch& b, SurfacePx s) {
  // Passing null for the offsets gives the value at rest. Fills store this, and a sync adds the
  // live offsets on top of it.
  return mesh_transform_value(b.slot_translation,
                              intersect_clip_chain(b.transform_clip, b.clip_chain.get(), nullptr), s);
}

// An empty chain counts as none, so such a batch gets a Static key.
bool has_chain(const RetainedBatch& b) { return b.transform_chain && !b.transform_chain->empty(); }
bool has_clip_chain(const RetainedBatch& b) { return b.clip_chain && !b.clip_chain->empty(); }
}  // namespace

TransformSlotKey transform_slot_key(const RetainedBatch& batch, SurfacePx s) {
  TransformSlotKey key;
  // A batch under a chain moves with the offsets, so its key holds what it depends on and not its
  // absolute position. Base 0.1 with slot 0.1 and base 0.2 with slot 0.2 both give a delta of 0
  // and, with equal chain and clip, share a slot.
  if (has_chain(batch)) {
    key.kind = TransformSlotKey::Kind::Dynamic;
    key.chain = batch.transform_chain;
    key.clip = clip_pixels(batch.transform_clip.kind == qc::kClipNone ? qc::ClipShape::rect(unbounded_rect())
                                                                      : batch.transform_clip,
                           s);
    key.translation_delta = {batch.slot_translation.x - batch.base_translation.x,
                             batch.slot_translation.y - batch.base_translation.y};
  } else {
    key.kind = TransformSlotKey::Kind::Static;
    // The clip chain is left out here on purpose, since it is described by the wrapper's entries
    // below.
    const auto value = mesh_transform_value(batch.slot_translation,
                                            intersect_clip_chain(batch.transform_clip, nullptr, nullptr), s);
    // The copy fills the key's 80-byte array exactly, so `MeshTransform` must not grow beyond
    // `kMeshTransformBytes`.
    std::memcpy(key.value.data(), &value, sizeof(value));
  }
  if (!has_clip_chain(batch)) return key;

  TransformSlotKey outer;
  outer.kind = TransformSlotKey::Kind::WithViewports;
  // `key` is moved into the wrapper and must not be read after this.
  outer.inner = std::make_shared<const TransformSlotKey>(std::move(key));
  outer.entries.reserve(batch.clip_chain->size());
  for (const qc::ClipEntry& e : *batch.clip_chain) {
    TransformSlotKey::ViewportEntry ve;
    ve.keys = e.keys;
    // Just the entry's own translation is applied. Live offsets stay out of the key, so scrolling
    // a viewport does not give its batches new slots.
    const qc::ClipShape shifted = e.clip.moved(e.translation.x, e.translation.y);
    const auto rect = rect_to_pixels(shifted.kind == qc::kClipNone ? unbounded_rect() : shifted.bounds, s);
    const auto rounded = shifted.kind == qc::kClipRounded ? rect_to_pixels(shifted.rounded, s) : rect;
    for (int i = 0; i < 4; ++i) {
      ve.geometry[i] = rect[i];
      ve.geometry[4 + i] = rounded[i];
      ve.geometry[8 + i] = shifted.kind == qc::kClipRounded ? shifted.radii[i] : 0.0f;
    }
    outer.entries.push_back(std::move(ve));
  }
  return outer;
}

// ----- the table ---------------------------------------------------------------------------

Result<RetainedTransformTable> create_transform_table(std::shared_ptr<gpu::Device> device,
                                                      std::shared_ptr<gpu::Queue> queue,
                                                      std::shared_ptr<gpu::BindGroupLayout> layout,
                                                      bool metrics_enabled, TableBuffer adopted) {
  RetainedTransformTable table;
  // At least 1, so the rounding below cannot divide by zero.
  const std::uint64_t alignment =
      std::max<std::uint64_t>(device->limits().min_uniform_buffer_offset_alignment, 1);
  // Rounds up to the next multiple: 80 becomes 256 with an alignment of 256, and 128 with one of
  // 64. Dynamic offsets must be multiples of the alignment, so slots cannot be packed at 80 bytes.
  table.stride = (kMeshTransformBytes + alignment - 1) / alignment * alignment;
  if (adopted.buffer && adopted.bind_group && adopted.stride == table.stride &&
      adopted.buffer->size() >= table.stride) {
    table.buffer = std::move(adopted.buffer);
    table.bind_group = std::move(adopted.bind_group);
  } else {
    auto made = make_table_buffer(*device, layout, table.stride, 1);
    if (!made) return std::move(made).error();
    table.buffer = made.value().first;
    table.bind_group = made.value().second;
  }
  // The fill writes slot 0 only until it grows the table.
  table.capacity = 1;
  // The pointers are moved last because the code above still uses the device and the layout.
  table.device = std::move(device);
  table.queue = std::move(queue);
  table.layout = std::move(layout);
  table.metrics_enabled = metrics_enabled;
  return table;
}

Status fill_transform_table(RetainedTransformTable& table, std::vector<RetainedBatch>& batches,
                            bool scene_unchanged, SurfacePx surface, bool& resources_changed) {
  // 1. Capacity.
  bool grew = false;
  if (batches.size() > table.capacity) {
    // Powers of two keep a slowly growing scene from recreating the buffer at each fill: 5 batches
    // give room for 8. The count of batches is used, not of distinct keys, since the keys are not
    // known yet and cannot outnumber the batches.
    const std::uint64_t wanted = std::bit_ceil(static_cast<std::uint64_t>(batches.size()));
    const std::uint64_t capacity = std::min<std::uint64_t>(wanted, std::numeric_limits<std::uint32_t>::max());
    auto made = make_table_buffer(*table.device, table.layout, table.stride, capacity);
    if (!made) {
      // Nothing may be written past the old buffer: draw every batch with
      // slot 0 and let the next fill start from scratch.
      for (RetainedBatch& b : batches) b.transform_slot = 0;
      // With the lookups empty, the next fill cannot take the fast path for any batch, and a sync
      // finds no dependent slots and writes nothing. `capacity` stays as it was, so the growth is
      // tried again.
      table.slot_keys.clear();
      table.current_values.clear();
      table.base_values.clear();
      table.key_slots.clear();
      table.slot_chain.clear();
      table.slot_clips.clear();
      return std::move(made).error();
    }
    table.buffer = made.value().first;
    table.bind_group = made.value().second;
    table.capacity = static_cast<std::uint32_t>(capacity);
    // Set but never cleared here, so the caller has to start it at false.
    resources_changed = true;
    grew = true;
  }

  // 2. Fast path: same keys, same slots; upload only changed values.
  bool fast = scene_unchanged && !grew && table.slot_keys.size() == table.current_values.size();
  std::vector<TransformSlotKey>& keys = table.key_scratch;
  keys.clear();
  if (fast) {
    // Every key is checked before any slot is assigned, so giving up halfway leaves batches and
    // values untouched for the full path.
    for (const RetainedBatch& b : batches) {
      keys.push_back(transform_slot_key(b, surface));
      auto it = table.slot_keys.find(keys.back());
      if (it == table.slot_keys.end() || it->second >= table.current_values.size()) {
        fast = false;
        break;
      }
    }
  }
  if (fast) {
    // Tracks the lowest and highest changed slot, which become a single write.
    std::optional<std::uint32_t> lo, hi;
    for (std::size_t i = 0; i < batches.size(); ++i) {
      const std::uint32_t slot = table.slot_keys.find(keys[i])->second;
      batches[i].transform_slot = slot;
      const auto value = batch_value(batches[i], surface);
      // The comparison is with what was last uploaded, including offsets from a sync, so a slot
      // that was scrolled is put back to its value at rest.
      if (!same_value(value, table.current_values[slot])) {
        table.current_values[slot] = value;
        lo = lo ? std::min(*lo, slot) : slot;
        hi = hi ? std::max(*hi, slot) : slot;
      }
    }
    if (lo) {
      const std::size_t n = *hi - *lo + 1;
      table.staging.assign(n * table.stride, 0);
      // Unchanged slots inside the range are sent too, from `current_values`, because the write
      // covers the range as a whole. Changes in slots 1 and 3 upload 1, 2 and 3.
      for (std::uint32_t s = *lo; s <= *hi; ++s) put_staging(table, s - *lo, table.current_values[s]);
      write_staging(table, 0, *lo, n);
    }
  } else {
    // 3. Full path: renumber from 0; the first batch of a key defines the slot.
    keys.clear();
    table.slot_keys.clear();
    table.current_values.clear();
    // Sized for the worst case of one slot per batch; just the used front part is uploaded. Four
    // batches with three keys stage 1024 bytes at stride 256 and send 768.
    table.staging.assign(batches.size() * table.stride, 0);
    for (RetainedBatch& b : batches) {
      TransformSlotKey key = transform_slot_key(b, surface);
      auto it = table.slot_keys.find(key);
      std::uint32_t slot;
      if (it != table.slot_keys.end()) {
        slot = it->second;
      } else {
        // The slot is the vector's size before the push, which keeps slot numbers dense and equal
        // to the index into `current_values`.
        slot = static_cast<std::uint32_t>(table.current_values.size());
        table.slot_keys.emplace(std::move(key), slot);
        table.current_values.push_back(batch_value(b, surface));
        put_staging(table, slot, table.current_values.back());
      }
      b.transform_slot = slot;
    }
    // A fill without batches leaves nothing to upload, and the empty write is skipped.
    if (!table.current_values.empty()) write_staging(table, 0, 0, table.current_values.size());
  }

  // Drops the key lists held by the scratch keys but keeps the vector's memory for the next fill.
  keys.clear();
  if (fast) {
    // Same keys in the same slots: the dependency indexes still hold.
    table.base_values = table.current_values;
    return ok_status();
  }

  // 5. Dependency indexes.
  table.key_slots.clear();
  table.slot_chain.clear();
  table.slot_clips.clear();
  for (const auto& [key, slot] : table.slot_keys) {
    const TransformSlotKey& inner = key.innermost();
    // Static slots have no chain of their own; they enter the indexes only through a clip chain in
    // the loop below.
    if (inner.kind != TransformSlotKey::Kind::Dynamic) continue;
    table.slot_chain[slot] = inner.chain;
    for (const qc::TransformKey& k : *inner.chain) table.key_slots[k].push_back(slot);
  }
  for (const RetainedBatch& b : batches) {
    if (!has_clip_chain(b)) continue;
    const std::uint32_t slot = b.transform_slot;
    // Does not replace the chain of a Dynamic slot. For a Static one it adds a null chain, because
    // the sync aborts on a dependent slot without an entry here.
    table.slot_chain.try_emplace(slot, qc::KeyArray{});
    for (const qc::ClipEntry& e : *b.clip_chain) {
      if (!e.keys) continue;
      // Batches that share a slot push it again, so these lists may hold duplicates; the sync
      // removes them.
      for (const qc::TransformKey& k : *e.keys) table.key_slots[k].push_back(slot);
    }
    // The first batch of a slot supplies the clips. Keeping them here lets a sync rebuild the clip
    // without access to the batches.
    table.slot_clips.try_emplace(slot, TransformSlotClips{b.clip_chain, b.transform_clip});
  }

  // 6. Base values.
  table.base_values = table.current_values;
  return ok_status();
}

std::size_t sync_retained_transforms(RetainedTransformTable& table, const TransformOffsets& offsets,
                                     const TransformOffsets* previous, bool full, SurfacePx surface) {
  // Without a previous frame there is nothing to compare with, and `previous` is dereferenced
  // below whenever `full` is false.
  if (previous == nullptr) full = true;
  auto& affected = table.affected;
  affected.clear();
  auto add_slots_of = [&](const qc::TransformKey& k) {
    auto it = table.key_slots.find(k);
    if (it != table.key_slots.end()) affected.insert(affected.end(), it->second.begin(), it->second.end());
  };
  for (const auto& [key, offset] : offsets) {
    if (!full) {
      auto prev = previous->find(key);
      if (prev != previous->end() && prev->second.ndc.x == offset.ndc.x && prev->second.ndc.y == offset.ndc.y)
        continue;
    }
    // Reached when the key is new, its offset differs or `full` is set. A NaN is unequal to
    // itself, so it also gets here each time.
    add_slots_of(key);
  }
  if (!full) {
    for (const auto& [key, offset] : *previous) {
      // A key that disappeared has an implied offset of zero now, so its slots must be recomputed
      // or they would stay where they were last moved.
      if (offsets.find(key) == offsets.end()) add_slots_of(key);
    }
  }
  // Sorting serves two purposes: `unique` removes only neighbouring duplicates, and the run
  // detection at the end needs ascending slots.
  std::sort(affected.begin(), affected.end());
  affected.erase(std::unique(affected.begin(), affected.end()), affected.end());

  auto& changed = table.changed;
  changed.clear();
  for (const std::uint32_t slot : affected) {
    auto chain_it = table.slot_chain.find(slot);
    if (chain_it == table.slot_chain.end() || slot >= table.base_values.size())
      abort_with("no entry found for key");
    qc::Vec2 offset;
    if (chain_it->second) {
      // Sums the offsets of the whole chain, not just of the keys that changed, because the value
      // is rebuilt from the base. Offsets (0, 0.5) and (0.25, 0) give (0.25, 0.5).
      for (const qc::TransformKey& k : *chain_it->second) {
        auto it = offsets.find(k);
        if (it != offsets.end()) {
          offset.x += it->second.ndc.x;
          offset.y += it->second.ndc.y;
        }
      }
    }
    // Starts from the base and not from `current_values`, which already contains earlier offsets;
    // those would otherwise add up frame after frame.
    renderer::MeshTransform value = table.base_values[slot];
    const qc::Vec2 t{value.translation_ndc[0] + offset.x, value.translation_ndc[1] + offset.y};
    value.translation_ndc[0] = t.x;
    value.translation_ndc[1] = t.y;
    // Must stay the same formula as in `mesh_transform_value`, or a synced slot would not match a
    // freshly filled one.
    value.geometry_translation_pixels[0] = t.x * surface.w / 2.0f;
    value.geometry_translation_pixels[1] = -t.y * surface.h / 2.0f;
    value.clip_translation_pixels[0] = value.geometry_translation_pixels[0];
    value.clip_translation_pixels[1] = value.geometry_translation_pixels[1];
    // Slots without an entry keep the clip from the base, since their transform clip does not move
    // with the offsets.
    auto clips = table.slot_clips.find(slot);
    if (clips != table.slot_clips.end()) {
      const qc::ClipShape v =
          intersect_clip_chain(clips->second.transform_clip, clips->second.clip_chain.get(), &offsets);
      const auto fresh = mesh_transform_value(t, v, surface);
      // Just the three clip fields are taken over; the translation fields were already set above
      // from the same `t`.
      std::copy(std::begin(fresh.viewport_clip_rect), std::end(fresh.viewport_clip_rect),
                value.viewport_clip_rect);
      std::copy(std::begin(fresh.viewport_clip_radius), std::end(fresh.viewport_clip_radius),
                value.viewport_clip_radius);
      std::copy(std::begin(fresh.viewport_bounds), std::end(fresh.viewport_bounds), value.viewport_bounds);
    }
    if (!same_value(value, table.current_values[slot])) {
      table.current_values[slot] = value;
      changed.push_back(slot);
    }
  }
  if (changed.empty()) return 0;

  table.staging.assign(changed.size() * table.stride, 0);
  // Changed slots are packed tightly in staging in ascending order, so position k there belongs to
  // table slot `changed[k]`.
  for (std::size_t k = 0; k < changed.size(); ++k) put_staging(table, k, table.current_values[changed[k]]);
  std::size_t run_start = 0;
  // Runs one step past the end to flush the last run. For changed slots 2 and 4, k = 1 sees a gap
  // and writes slot 2, then k = 2 is the end and writes slot 4; slots 0 and 1 would go out as one
  // write.
  for (std::size_t k = 1; k <= changed.size(); ++k) {
    if (k == changed.size() || changed[k] != changed[k - 1] + 1) {
      write_staging(table, run_start, changed[run_start], k - run_start);
      run_start = k;
    }
  }
  return changed.size();
}

}  // namespace daxo::retained
