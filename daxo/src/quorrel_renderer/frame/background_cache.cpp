/*
 * Decides for a frame how much of an earlier drawing can be kept, and returns that as a
 * BackgroundDecision. With a transform key in play it keeps the commands ahead of the first one
 * that moves with the key; without one it keeps the whole previous frame and works out the
 * rectangle that changed. Both ways compare hashes of what the plan draws instead of the pixels.
 * background_cache_update prepares the texture and the pending data in the BackgroundCache, and
 * background_cache_mark_valid must follow with the same decision before a later update can choose
 * Reuse or Damage.
 */
#include "quorrel_renderer/frame/background_cache.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include "quorrel_base/siphash.hpp"
#include "quorrel_base/xxhash64.hpp"

namespace daxo::frame {

namespace {

// Long runs (instance lists) go in as their length and xxHash64 digest.
void write_bytes(SipHasher13& h, const void* data, std::size_t size) {
  h.write_u64(size);
  h.write_u64(xxhash64(data, size));
}

void write_scissor(SipHasher13& h, const ScissorRect& s) {
  h.write_u32(s.x);
  h.write_u32(s.y);
  h.write_u32(s.width);
  h.write_u32(s.height);
}

// Hashes the content of a slice and not its position, so a draw whose instances merely shifted
// within the list keeps its digest.
template <class T>
void write_range(SipHasher13& h, const std::vector<T>& list, std::uint64_t first, std::uint64_t count) {
  // Clamped before the subtraction below, which would otherwise wrap. In a list of 10, first 8
  // with count 5 hashes 2 elements, and first 12 hashes none.
  first = std::min<std::uint64_t>(first, list.size());
  count = std::min<std::uint64_t>(count, list.size() - first);
  write_bytes(h, list.data() + first, count * sizeof(T));
}

void write_key(SipHasher13& h, const qc::TransformKey& key) {
  h.write_u8(static_cast<std::uint8_t>(key.tag));
  // Just the words the key uses are hashed, so leftover values in the others cannot tell two keys
  // apart. The loop also stops at the three words there are.
  const int words = key.used_words();
  const std::uint64_t values[3] = {key.a, key.b, key.c};
  for (int i = 0; i < words && i < 3; ++i) h.write_u64(values[i]);
}

bool chain_contains(const qc::KeyArray& chain, const qc::TransformKey& key) {
  // A batch without a chain moves with no key.
  if (!chain) return false;
  return std::any_of(chain->begin(), chain->end(),
                     [&](const qc::TransformKey& k) { return background_key_eq(k, key); });
}

// What one segment command draws, into `h` (its transform excluded).
void hash_command(SipHasher13& h, const FrameRenderer& r, const FramePlan& plan, const SegmentCommand& command) {
  const auto& batches = r.scene.batches;
  // The kind leads, so two kinds of draw with equal fields still feed the hasher differently.
  h.write_u64(static_cast<std::uint64_t>(command.kind));
  switch (command.kind) {
    case CommandKind::Meshes: {
      const MeshDraw& d = plan.meshes[command.index];
      write_scissor(h, d.scissor);
      h.write_u32(d.index_count);
      // Takes in the batch's whole vertex and index lists. A draw whose batch is out of range
      // contributes its scissor and index count alone.
      if (d.batch < batches.size()) {
        const auto& b = batches[d.batch];
        h.write_u64(b.vertices.size() * sizeof(renderer::MeshVertex));
        write_bytes(h, b.vertices.data(), b.vertices.size() * sizeof(renderer::MeshVertex));
        h.write_u64(b.indices.size() * 2);
        write_bytes(h, b.indices.data(), b.indices.size() * 2);
      }
      break;
    }
    case CommandKind::TextDecorations: {
      const TextDecorationDraw& d = plan.text_decorations[command.index];
      write_scissor(h, d.scissor);
      h.write_u32(d.index_count);
      write_range(h, r.scene_vertices, d.vertex_offset / sizeof(renderer::MeshVertex),
                  d.vertex_bytes / sizeof(renderer::MeshVertex));
      // The plan gives bytes while the lists count elements: an index_offset of 12 with
      // index_bytes of 24 means 12 indices starting at element 6.
      write_range(h, r.scene_indices, d.index_offset / 2, d.index_bytes / 2);
      break;
    }
    case CommandKind::Images: {
      const ImageRange& d = plan.images[command.index];
      write_scissor(h, d.scissor);
      h.write_u8(d.alpha_mask ? 1 : 0);
      h.write_u64(d.in_page);
      h.write_u64(d.texture_key);
      // An image outside the pages has its own texture, so the digest must change when that
      // texture appears in or leaves the direct map.
      if (!d.in_page) h.write_u8(r.scene.image_caches.direct_map.contains(d.texture_key) ? 1 : 0);
      h.write_u8(d.filtered ? 1 : 0);
      h.write_u8(d.rectangular ? 1 : 0);
      // The same first and count mean different instances in the two lists, so the list has to
      // follow the filtered flag.
      if (d.filtered)
        write_range(h, r.filtered_image_instances, d.first, d.count);
      else
        write_range(h, r.image_instances, d.first, d.count);
      break;
    }
    case CommandKind::Glyphs: {
      const GlyphRange& d = plan.glyphs[command.index];
      write_scissor(h, d.scissor);
      h.write_u8(d.mask ? 1 : 0);
      h.write_u8(d.colour ? 1 : 0);
      h.write_u64(d.page);
      write_range(h, r.glyph_instances, d.first, d.count);
      break;
    }
    // The remaining kinds are rectangle lists. A new command kind without such a list needs its
    // own case here and in command_scissor, because the result of rect_list is dereferenced
    // directly.
    default: {
      const RectRange& d = (*plan.rect_list(command.kind))[command.index];
      write_scissor(h, d.scissor);
      h.write_u8(d.rectangular ? 1 : 0);
      write_range(h, r.rect_instances, d.first, d.count);
      break;
    }
  }
}

// An empty rectangle is neutral, so a union can start from {0, 0, 0, 0} without being pulled to
// the origin. For example, {10, 10, 20, 20} with {50, 0, 10, 10} gives {10, 0, 50, 30}.
ScissorRect scissor_union(const ScissorRect& a, const ScissorRect& b) {
  if (a.width == 0 || a.height == 0) return b;
  if (b.width == 0 || b.height == 0) return a;
  const std::uint64_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  // The right and bottom edges are summed in 64 bits, since an offset plus a size may exceed 32
  // bits.
  const std::uint64_t x1 = std::max<std::uint64_t>(std::uint64_t{a.x} + a.width, std::uint64_t{b.x} + b.width);
  const std::uint64_t y1 = std::max<std::uint64_t>(std::uint64_t{a.y} + a.height, std::uint64_t{b.y} + b.height);
  auto narrow = [](std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
  };
  return {narrow(x0), narrow(y0), narrow(x1 - x0), narrow(y1 - y0)};
}

std::uint64_t area(const ScissorRect& s) { return std::uint64_t{s.width} * s.height; }

ScissorRect command_scissor(const FramePlan& plan, const SegmentCommand& c) {
  switch (c.kind) {
    case CommandKind::Meshes: return plan.meshes[c.index].scissor;
    case CommandKind::TextDecorations: return plan.text_decorations[c.index].scissor;
    case CommandKind::Images: return plan.images[c.index].scissor;
    case CommandKind::Glyphs: return plan.glyphs[c.index].scissor;
    default: return (*plan.rect_list(c.kind))[c.index].scissor;
  }
}

// The pixels an image draw can touch: the bounding box of its quads' corners
// (NDC, moved by the batch's transform) with two pixels to spare, within its
// scissor. Other draws, and quads with a corner that is not a finite number,
// are bounded by their scissor alone.
template <class Instance>
ScissorRect quad_bounds(const std::vector<Instance>& list, std::uint64_t first, std::uint64_t count,
                        const float* translation, std::uint32_t W, std::uint32_t H, const ScissorRect& scissor) {
  // Written as a subtraction because first + count could overflow. An empty range, or one outside
  // the list, falls back to the scissor, which is the wider bound.
  if (first > list.size() || count > list.size() - first || count == 0) return scissor;
  float lo_x = std::numeric_limits<float>::infinity(), lo_y = lo_x, hi_x = -lo_x, hi_y = -lo_x;
  for (std::uint64_t i = first; i < first + count; ++i) {
    const Instance& q = list[i];
    for (const float* p : {q.position_0, q.position_1, q.position_2, q.position_3}) {
      const float x = p[0] + translation[0], y = p[1] + translation[1];
      // Has to come before the min and max calls: a NaN compares false and would leave the box
      // unchanged, hiding that corner.
      if (!std::isfinite(x) || !std::isfinite(y)) return scissor;
      lo_x = std::min(lo_x, x);
      hi_x = std::max(hi_x, x);
      lo_y = std::min(lo_y, y);
      hi_y = std::max(hi_y, y);
    }
  }
  const double fw = W, fh = H;
  // Clamping to the surface keeps the later casts to unsigned in range. It also preserves order,
  // so right - left and bottom - top cannot be negative.
  auto px = [](double v, double hi) { return std::clamp(v, 0.0, hi); };
  // Maps NDC -1..1 to 0..W and rounds outwards. With W = 800, lo_x = -0.5 gives 200 and then 198;
  // hi_x = 0.5 below gives 600 and then 602.
  const double left = px(std::floor((1.0 + lo_x) / 2.0 * fw) - 2.0, fw);
  const double right = px(std::ceil((1.0 + hi_x) / 2.0 * fw) + 2.0, fw);
  // NDC y points up and pixel rows count down, so the top edge comes from the highest y. With H =
  // 600, hi_y = 0.5 gives 150 and then 148.
  const double top = px(std::floor((1.0 - hi_y) / 2.0 * fh) - 2.0, fh);
  const double bottom = px(std::ceil((1.0 - lo_y) / 2.0 * fh) + 2.0, fh);
  const ScissorRect box{static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
                        static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
  return scissor_intersection(box, scissor);
}

ScissorRect command_bounds(const FrameRenderer& r, const FramePlan& plan, const SegmentCommand& c) {
  const ScissorRect scissor = command_scissor(plan, c);
  if (c.kind != CommandKind::Images) return scissor;
  const ImageRange& d = plan.images[c.index];
  static constexpr float kNone[2] = {0.0f, 0.0f};
  const float* translation = kNone;
  const auto& batches = r.scene.batches;
  const auto& values = r.scene.transforms.current_values;
  // A batch or slot outside its table leaves the translation at zero, so the quads are measured
  // where they stand.
  if (d.batch < batches.size() && batches[d.batch].transform_slot < values.size())
    translation = values[batches[d.batch].transform_slot].translation_ndc;
  const auto& size = r.scene.surface_size;
  return d.filtered ? quad_bounds(r.filtered_image_instances, d.first, d.count, translation, size[0], size[1], scissor)
                    : quad_bounds(r.image_instances, d.first, d.count, translation, size[0], size[1], scissor);
}

// A texture of the surface's size and format for the cache; false when it
// could not be made.
bool make_cache_texture(FrameRenderer& r, BackgroundCache& cache, std::uint64_t w, std::uint64_t hgt) {
  const gpu::SurfaceConfiguration& config = r.gpu->surface_config;
  gpu::TextureDescriptor d;
  d.label = "daxo stationary scroll background";
  d.size = {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(hgt), 1};
  d.format = config.format;
  // The texture is rendered into and later copied from; the surface's side of that copy is the
  // COPY_DST usage checked in background_cache_update.
  d.usage = gpu::texture_usage::COPY_SRC | gpu::texture_usage::RENDER_ATTACHMENT;
  d.view_formats = {gpu::texture_format_srgb_form(config.format)};
  auto texture = r.gpu->device->create_texture(d);
  if (!texture.ok()) return false;
  gpu::TextureViewDescriptor vd;
  vd.label = "daxo stationary scroll background view";
  vd.format = gpu::texture_format_srgb_form(config.format);
  auto view = texture.value()->create_view(vd);
  if (!view.ok()) return false;
  // The cache is touched only after both the texture and its view exist, so a failure leaves its
  // former contents to the caller, which then drops them.
  cache.texture = texture.value();
  cache.view = view.value();
  cache.on_surface = false;
  cache.surface_image.reset();
  // A new texture holds no drawing yet, and Invalid makes the decision for this frame Render.
  cache.state = BackgroundState::Invalid;
  r.plan_resources_changed = true;
  return true;
}

// Frame mode: what each batch of the plan draws (digest of its commands and
// its transform, union of their scissors), sorted by batch id, and the frame
// key: the order of the batches' runs of commands, the commands tied to no
// batch, and what every command draws on (size, format, clear colour, atlas
// and image-page generations, scene epoch).
std::uint64_t frame_contents(const FrameRenderer& r, const FramePlan& plan, const gpu::Color& clear,
                             std::uint64_t w, std::uint64_t hgt, std::vector<BatchDrawn>& out) {
  const retained::RetainedScene& scene = r.scene;
  const auto& batches = scene.batches;
  const auto& values = scene.transforms.current_values;
  SipHasher13 key;
  key.write_u32(static_cast<std::uint32_t>(w));
  key.write_u32(static_cast<std::uint32_t>(hgt));
  key.write_u8(static_cast<std::uint8_t>(r.gpu->surface_config.format));
  // Hashes the exact bits of the colour, so no rounding can make two different clear colours look
  // the same.
  for (double v : {clear.r, clear.g, clear.b, clear.a}) key.write_u64(std::bit_cast<std::uint64_t>(v));
  key.write_u64(r.atlas.atlas_generation);
  key.write_u64(scene.image_caches.page_generation);
  key.write_u64(scene.reconciled_scene_epoch);
  // Shared textures are drawn by handle: a registry that changed may hold
  // new pixels under an old handle.
  const auto& snapshot = scene.last_synced_frame ? scene.last_synced_frame->image_snapshot : nullptr;
  // The added 1 keeps a missing snapshot, written as 0, apart from a snapshot whose generation is
  // 0.
  key.write_u64(snapshot ? snapshot->registry_generation + 1 : 0);
  // One hasher per batch, in order of first appearance.
  std::vector<std::pair<std::uint64_t, SipHasher13>> hashers;  // (batch index, hasher)
  std::vector<ScissorRect> bounds;
  // The maximum value marks a batch that has not appeared in the plan yet.
  std::vector<std::uint32_t> slot_of_batch(batches.size(), std::numeric_limits<std::uint32_t>::max());
  std::uint64_t last_batch = std::numeric_limits<std::uint64_t>::max();
  for (const SegmentCommand& command : plan.segment_commands) {
    const std::uint64_t batch = plan.batch_of(command);
    // A command without a batch has no entry in `out` that could be compared, so it goes into the
    // frame key: when it changes, the whole frame is drawn again.
    if (batch >= batches.size()) {
      hash_command(key, r, plan, command);
      last_batch = batch;
      continue;
    }
    // Batches in the order A, A, B, A write the ids of A, B, A. A change in stacking order thus
    // changes the key even when each batch draws the same as before.
    if (batch != last_batch) {
      key.write_u64(batches[batch].id);  // a new run: the order of runs is part of the key
      last_batch = batch;
    }
    std::uint32_t& slot = slot_of_batch[batch];
    if (slot == std::numeric_limits<std::uint32_t>::max()) {
      slot = static_cast<std::uint32_t>(hashers.size());
      hashers.emplace_back(batch, SipHasher13{});
      bounds.push_back({0, 0, 0, 0});
    }
    hash_command(hashers[slot].second, r, plan, command);
    bounds[slot] = scissor_union(bounds[slot], command_bounds(r, plan, command));
  }
  out.clear();
  out.reserve(hashers.size());
  for (std::size_t i = 0; i < hashers.size(); ++i) {
    auto& [batch, h] = hashers[i];
    const std::uint32_t transform = batches[batch].transform_slot;
    // The transform closes the digest, so a batch that merely moved counts as changed.
    if (transform < values.size()) write_bytes(h, &values[transform], sizeof(renderer::MeshTransform));
    out.push_back({batches[batch].id, h.finish(), bounds[i]});
  }
  // damaged_bounds walks two of these lists side by side and relies on ascending ids.
  std::sort(out.begin(), out.end(), [](const BatchDrawn& a, const BatchDrawn& b) { return a.id < b.id; });
  return key.finish();
}

// The union of the bounds of the batches that draw differently in `now` and
// `before` (both sorted by id; a batch in only one of them counts).
ScissorRect damaged_bounds(const std::vector<BatchDrawn>& before, const std::vector<BatchDrawn>& now) {
  ScissorRect damage{0, 0, 0, 0};
  std::size_t i = 0, j = 0;
  while (i < before.size() || j < now.size()) {
    // A merge of two sorted lists: with ids 1, 3 before and 1, 2, 3 now, 1 and 3 are compared as
    // pairs and 2 adds its bounds as a new batch.
    if (j == now.size() || (i < before.size() && before[i].id < now[j].id)) {
      damage = scissor_union(damage, before[i++].bounds);
    } else if (i == before.size() || now[j].id < before[i].id) {
      damage = scissor_union(damage, now[j++].bounds);
    } else {
      if (before[i].digest != now[j].digest || before[i].bounds != now[j].bounds) {
        // Both places count: the old one must be cleared of what was there, the new one drawn.
        damage = scissor_union(damage, before[i].bounds);
        damage = scissor_union(damage, now[j].bounds);
      }
      ++i;
      ++j;
    }
  }
  return damage;
}

}  // namespace

// Leaves last_frame_key and pending in place. Frame mode depends on both: the key lets the next
// frame be recognised as steady after an Off decision, and pending already holds the current
// frame's digests when drop is called while frame mode starts.
void BackgroundCache::drop() {
  texture.reset();
  view.reset();
  key.reset();
  frame_mode = false;
  on_surface = false;
  surface_image.reset();
  pending_surface_image.reset();
  drawn.clear();
  state = BackgroundState::NoTexture;
}

// Rectangles that merely touch count as disjoint and give zero width and height. For example, {0,
// 0, 100, 100} with {80, 90, 50, 50} gives {80, 90, 20, 10}.
ScissorRect scissor_intersection(const ScissorRect& a, const ScissorRect& b) {
  const std::uint64_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const std::uint64_t x1 = std::min<std::uint64_t>(std::uint64_t{a.x} + a.width, std::uint64_t{b.x} + b.width);
  const std::uint64_t y1 = std::min<std::uint64_t>(std::uint64_t{a.y} + a.height, std::uint64_t{b.y} + b.height);
  if (x1 <= x0 || y1 <= y0) return {static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0), 0, 0};
  return {static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0), static_cast<std::uint32_t>(x1 - x0),
          static_cast<std::uint32_t>(y1 - y0)};
}

bool background_key_eq(const qc::TransformKey& a, const qc::TransformKey& b) { return a == b; }

// Covers the content of the first n commands in order, without their transforms. The caller hashes
// those separately, so a stored signature stays usable when nothing but a transform changes.
std::uint64_t background_cache_signature(const FrameRenderer& r, const FramePlan& plan, std::uint64_t n) {
  SipHasher13 h;
  n = std::min<std::uint64_t>(n, plan.segment_commands.size());
  for (std::uint64_t c = 0; c < n; ++c) hash_command(h, r, plan, plan.segment_commands[c]);
  return h.finish();
}

// Runs the numbered steps below on the cache in r.background, which must exist. Any condition that
// rules caching out goes through `off`, which also releases the texture, so a later frame starts
// afresh.
BackgroundDecision background_cache_update(FrameRenderer& r, const FramePlan& plan, const gpu::Color& clear) {
  BackgroundCache& cache = *r.background;
  const retained::RetainedScene& scene = r.scene;
  auto off = [&cache]() {
    cache.drop();
    return BackgroundDecision{0, 0, BackgroundMode::Off};
  };

  // 1. Eligibility.
  const gpu::SurfaceConfiguration& config = r.gpu->surface_config;
  const std::uint64_t texel = gpu::texture_format_bytes_per_texel(config.format);
  // A surface of size zero is treated as one pixel, so the texture never gets an empty extent.
  const std::uint64_t w = std::max<std::uint32_t>(scene.surface_size[0], 1);
  const std::uint64_t hgt = std::max<std::uint32_t>(scene.surface_size[1], 1);
  if ((config.usage & gpu::texture_usage::COPY_DST) == 0) return off();
  // A 1920 by 1080 surface at 4 bytes per texel needs 8,294,400 bytes, computed in 64 bits and
  // compared with the limit.
  if (texel * w * hgt > kBackgroundMaxBytes) return off();
  if (!scene.last_synced_frame) return off();
  const auto& pending = scene.last_synced_frame->non_resident_images;
  // While images are still waiting to become resident nothing is cached, or a drawing made without
  // them could be kept.
  if (pending && !pending->empty()) return off();

  // 2. Key: the cached one while some batch still moves with it, else the
  // first widget key among the sources of the slots the last refresh changed.
  std::optional<qc::TransformKey> key;
  // Keeping the key while a batch still carries it lets the cache outlive frames in which no slot
  // changed, such as a pause between two scroll steps.
  if (cache.key) {
    for (const auto& b : scene.batches) {
      if (chain_contains(b.transform_chain, *cache.key)) {
        key = cache.key;
        break;
      }
    }
  }
  if (!key) {
    const auto& table = scene.transforms;
    for (const std::uint32_t slot : table.changed) {
      const auto it = table.slot_chain.find(slot);
      if (it == table.slot_chain.end() || !it->second) continue;
      for (const qc::TransformKey& k : *it->second) {
        // Other tags are passed over; the first widget key, in the order of the changed slots and
        // then of the chain, wins.
        if (k.tag == qc::TransformTag::Widget) {
          key = k;
          break;
        }
      }
      if (key) break;
    }
  }
  if (!key) {
    // Frame mode: the texture keeps the whole previous frame; only what
    // changed is drawn again into it.
    const std::uint64_t frame_key = frame_contents(r, plan, clear, w, hgt, cache.pending);
    // The key and digests stay pending until background_cache_mark_valid, so a frame that is never
    // marked does not become the basis of a comparison.
    cache.pending_frame_key = frame_key;
    // Frame mode starts with the second frame of a steady page (an
    // animation, a hover): a single frame is drawn straight onto the surface.
    const bool steady = cache.last_frame_key == frame_key;
    cache.last_frame_key = frame_key;
    // The surface can stand in for the texture only as long as it keeps its contents. Dropping
    // here leads into the branch below, which can set up a real texture instead.
    if (cache.on_surface && !r.surface_keeps_contents) cache.drop();
    if (!cache.frame_mode || (!cache.texture && !cache.on_surface)) {
      if (!steady) return off();
      if (r.surface_keeps_contents) {
        // The surface's image is the texture: nothing of its own to make.
        cache.drop();
        cache.on_surface = true;
        cache.state = BackgroundState::Invalid;
      } else if (!make_cache_texture(r, cache, w, hgt)) {
        return off();
      }
      // Clearing the key makes a later return to a transform key fail the same_key test and get a
      // new texture, instead of reusing one that holds a whole frame.
      cache.key.reset();
      cache.frame_mode = true;
      cache.drawn.clear();
    }
    BackgroundDecision d{plan.segment_commands.size(), 0, BackgroundMode::Render};
    d.whole_frame = true;
    // Damage needs a previous drawing made under the same frame key; after a resize, a new clear
    // colour or a change in batch order the mode stays Render.
    if (cache.state == BackgroundState::Valid && cache.drawn_frame_key == frame_key) {
      const ScissorRect surface{0, 0, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(hgt)};
      // Scissors may reach past the surface, so the damage is cut to it before its area is
      // compared.
      const ScissorRect damage = scissor_intersection(damaged_bounds(cache.drawn, cache.pending), surface);
      // Drawing most of the window again costs what drawing it all does.
      if (area(damage) * 2 <= w * hgt) {
        // In a 1000 by 800 window up to 400,000 damaged pixels qualify. A frame in which nothing
        // changed has an area of 0 and ends up here too.
        d.mode = BackgroundMode::Damage;
        d.damage = damage;
      }
    }
    return d;
  }

  // 3. Prefix: the commands before the first one that moves with the key.
  std::uint64_t prefix = plan.segment_commands.size();
  bool found = false;
  for (std::uint64_t c = 0; c < plan.segment_commands.size(); ++c) {
    const std::uint64_t batch = plan.batch_of(plan.segment_commands[c]);
    // Commands tied to no batch cannot move with the key and do not end the prefix.
    if (batch < scene.batches.size() && chain_contains(scene.batches[batch].transform_chain, *key)) {
      prefix = c;
      found = true;
      break;
    }
  }
  // With no moving command, or too few commands ahead of it, a cached background is not worth a
  // texture.
  if (!found || prefix < kBackgroundMinPrefix) return off();

  // 4. Content signature, once per plan and prefix.
  const bool same_key = cache.texture && cache.key && background_key_eq(*cache.key, *key);
  std::uint64_t signature;
  // An unchanged glyph epoch and prefix stand for an unchanged plan here, so frames that only
  // scroll skip hashing the instances again. Code that changes drawn content must therefore
  // advance that epoch.
  if (same_key && cache.signature_epoch == r.atlas.glyph_epoch && cache.signature_prefix == prefix) {
    signature = cache.signature;
  } else {
    signature = background_cache_signature(r, plan, prefix);
  }

  // 5. Key hash.
  SipHasher13 h;
  write_key(h, *key);
  h.write_u64(prefix);
  h.write_u64(scene.reconciled_scene_epoch);
  h.write_u32(static_cast<std::uint32_t>(w));
  h.write_u32(static_cast<std::uint32_t>(hgt));
  h.write_u8(static_cast<std::uint8_t>(config.format));
  for (double v : {clear.r, clear.g, clear.b, clear.a}) h.write_u64(std::bit_cast<std::uint64_t>(v));
  h.write_u64(signature);
  h.write_u64(r.atlas.atlas_generation);
  h.write_u64(scene.image_caches.page_generation);
  const auto& values = scene.transforms.current_values;
  for (std::uint64_t c = 0; c < prefix; ++c) {
    const std::uint64_t batch = plan.batch_of(plan.segment_commands[c]);
    // A command without a batch uses slot 0. The transforms are hashed on each call because they
    // can change while the stored signature stays in use.
    const std::uint32_t slot = batch < scene.batches.size() ? scene.batches[batch].transform_slot : 0;
    if (slot < values.size()) write_bytes(h, &values[slot], sizeof(renderer::MeshTransform));
  }
  const std::uint64_t key_hash = h.finish();

  // 6. Texture for this key.
  if (!same_key) {
    // Also leaves the state Invalid, so the decision below is Render whatever key hash an earlier
    // key left behind.
    if (!make_cache_texture(r, cache, w, hgt)) return off();
    cache.key = key;
    cache.frame_mode = false;
    cache.drawn.clear();
  }

  // 7. Decision.
  cache.signature_epoch = r.atlas.glyph_epoch;
  cache.signature_prefix = prefix;
  cache.signature = signature;
  // The stored key hash is written by background_cache_mark_valid and not here, so a Render that
  // was never completed is asked for again on the next frame.
  const bool render = cache.state == BackgroundState::Invalid || cache.key_hash != key_hash;
  return {prefix, key_hash, render ? BackgroundMode::Render : BackgroundMode::Reuse};
}

// Call it once the decision's drawing is in the cache; earlier, the next update could reuse pixels
// that are not there yet.
void background_cache_mark_valid(FrameRenderer& r, const BackgroundDecision& decision) {
  BackgroundCache& cache = *r.background;
  if ((!cache.texture && !cache.on_surface) || decision.mode == BackgroundMode::Off) return;
  cache.state = BackgroundState::Valid;
  cache.key_hash = decision.key_hash;
  if (cache.on_surface) cache.surface_image = cache.pending_surface_image;
  if (decision.whole_frame) {
    // Swapping hands over the digests without a copy, and frame_contents clears the old list when
    // it refills it. A second call for the same decision would swap the stale list back, so call
    // this once per update.
    std::swap(cache.drawn, cache.pending);
    cache.drawn_frame_key = cache.pending_frame_key;
  }
}

}  // namespace daxo::frame
