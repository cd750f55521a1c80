#include "quorrel_renderer/frame/background_cache.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "quorrel_base/siphash.hpp"

namespace daxo::frame {

namespace {

void write_bytes(SipHasher13& h, const void* data, std::size_t size) { h.write(data, size); }

void write_scissor(SipHasher13& h, const ScissorRect& s) {
  h.write_u32(s.x);
  h.write_u32(s.y);
  h.write_u32(s.width);
  h.write_u32(s.height);
}

template <class T>
void write_range(SipHasher13& h, const std::vector<T>& list, std::uint64_t first, std::uint64_t count) {
  first = std::min<std::uint64_t>(first, list.size());
  count = std::min<std::uint64_t>(count, list.size() - first);
  write_bytes(h, list.data() + first, count * sizeof(T));
}

void write_key(SipHasher13& h, const qc::TransformKey& key) {
  h.write_u8(static_cast<std::uint8_t>(key.tag));
  const int words = key.used_words();
  const std::uint64_t values[3] = {key.a, key.b, key.c};
  for (int i = 0; i < words && i < 3; ++i) h.write_u64(values[i]);
}

bool chain_contains(const qc::KeyArray& chain, const qc::TransformKey& key) {
  if (!chain) return false;
  return std::any_of(chain->begin(), chain->end(),
                     [&](const qc::TransformKey& k) { return background_key_eq(k, key); });
}

// Marks in `changed` (by batch index) the batches whose (id, content
// signature) the previous frame did not have, and keeps this frame's pairs
// for the next. True when any batch changed.
bool note_batch_contents(BackgroundCache& cache, const std::vector<retained::RetainedBatch>& batches,
                         std::vector<std::uint8_t>& changed) {
  auto& now = cache.content_scratch;
  now.clear();
  now.reserve(batches.size());
  for (const auto& b : batches) now.emplace_back(b.id, b.content_signature);
  changed.assign(batches.size(), 0);
  bool any = false;
  for (std::size_t i = 0; i < batches.size(); ++i) {
    if (!std::binary_search(cache.previous_content.begin(), cache.previous_content.end(), now[i])) {
      changed[i] = 1;
      any = true;
    }
  }
  std::sort(now.begin(), now.end());
  std::swap(cache.previous_content, now);
  return any;
}

}  // namespace

void BackgroundCache::drop() {
  texture.reset();
  view.reset();
  key.reset();
  content_mode = false;
  state = BackgroundState::NoTexture;
}

bool background_key_eq(const qc::TransformKey& a, const qc::TransformKey& b) { return a == b; }

std::uint64_t background_cache_signature(const FrameRenderer& r, const FramePlan& plan, std::uint64_t n) {
  SipHasher13 h;
  n = std::min<std::uint64_t>(n, plan.segment_commands.size());
  const auto& batches = r.scene.batches;
  for (std::uint64_t c = 0; c < n; ++c) {
    const SegmentCommand& command = plan.segment_commands[c];
    h.write_u64(static_cast<std::uint64_t>(command.kind));
    switch (command.kind) {
      case CommandKind::Meshes: {
        const MeshDraw& d = plan.meshes[command.index];
        write_scissor(h, d.scissor);
        h.write_u32(d.index_count);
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
        write_range(h, r.scene_indices, d.index_offset / 2, d.index_bytes / 2);
        break;
      }
      case CommandKind::Images: {
        const ImageRange& d = plan.images[command.index];
        write_scissor(h, d.scissor);
        h.write_u8(d.alpha_mask ? 1 : 0);
        h.write_u64(d.in_page);
        h.write_u64(d.texture_key);
        if (!d.in_page) h.write_u8(r.scene.image_caches.direct_map.contains(d.texture_key) ? 1 : 0);
        h.write_u8(d.filtered ? 1 : 0);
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
      default: {
        const RectRange& d = (*plan.rect_list(command.kind))[command.index];
        write_scissor(h, d.scissor);
        h.write_u8(d.rectangular ? 1 : 0);
        write_range(h, r.rect_instances, d.first, d.count);
        break;
      }
    }
  }
  return h.finish();
}

BackgroundDecision background_cache_update(FrameRenderer& r, const FramePlan& plan, const gpu::Color& clear) {
  BackgroundCache& cache = *r.background;
  const retained::RetainedScene& scene = r.scene;
  auto off = [&cache]() {
    cache.drop();
    return BackgroundDecision{0, 0, BackgroundMode::Off};
  };
  // Every frame notes what its batches draw, whatever is decided below.
  std::vector<std::uint8_t>& changed = cache.changed_scratch;
  const bool any_changed = note_batch_contents(cache, scene.batches, changed);

  // 1. Eligibility.
  const gpu::SurfaceConfiguration& config = r.gpu->surface_config;
  const std::uint64_t texel = gpu::texture_format_bytes_per_texel(config.format);
  const std::uint64_t w = std::max<std::uint32_t>(scene.surface_size[0], 1);
  const std::uint64_t hgt = std::max<std::uint32_t>(scene.surface_size[1], 1);
  if ((config.usage & gpu::texture_usage::COPY_DST) == 0) return off();
  if (texel * w * hgt > kBackgroundMaxBytes) return off();
  if (!scene.last_synced_frame) return off();
  const auto& pending = scene.last_synced_frame->non_resident_images;
  if (pending && !pending->empty()) return off();

  // 2. Key: the cached one while some batch still moves with it, else the
  // first widget key among the sources of the slots the last refresh changed.
  std::optional<qc::TransformKey> key;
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
        if (k.tag == qc::TransformTag::Widget) {
          key = k;
          break;
        }
      }
      if (key) break;
    }
  }

  // 3. Prefix: the commands before the first one that moves with the key;
  // without a key (content mode) the commands before the first one of a
  // batch that changed. A frame in which nothing changed keeps the prefix of
  // a content-mode texture.
  const std::uint64_t commands = plan.segment_commands.size();
  std::uint64_t prefix = commands;
  bool found = false;
  for (std::uint64_t c = 0; c < commands; ++c) {
    const std::uint64_t batch = plan.batch_of(plan.segment_commands[c]);
    if (batch >= scene.batches.size()) continue;
    if (key ? chain_contains(scene.batches[batch].transform_chain, *key) : changed[batch] != 0) {
      prefix = c;
      found = true;
      break;
    }
  }
  const bool content = !key;
  if (content && !any_changed && cache.content_mode && cache.texture && cache.signature_prefix <= commands) {
    prefix = cache.signature_prefix;
    found = true;
  }
  if (!found || prefix < (content ? kBackgroundMinContentPrefix : kBackgroundMinPrefix)) return off();

  // 4. Content signature, once per plan and prefix.
  const bool same_key = cache.texture && (content ? cache.content_mode
                                                  : !cache.content_mode && cache.key &&
                                                        background_key_eq(*cache.key, *key));
  std::uint64_t signature;
  if (same_key && cache.signature_epoch == r.atlas.glyph_epoch && cache.signature_prefix == prefix) {
    signature = cache.signature;
  } else {
    signature = background_cache_signature(r, plan, prefix);
  }

  // 5. Key hash.
  SipHasher13 h;
  if (content)
    h.write_u8(0xFF);  // no key variant has this tag
  else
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
    const std::uint32_t slot = batch < scene.batches.size() ? scene.batches[batch].transform_slot : 0;
    if (slot < values.size()) write_bytes(h, &values[slot], sizeof(renderer::MeshTransform));
  }
  const std::uint64_t key_hash = h.finish();

  // 6. Texture for this key.
  if (!same_key) {
    gpu::TextureDescriptor d;
    d.label = "daxo stationary scroll background";
    d.size = {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(hgt), 1};
    d.format = config.format;
    d.usage = gpu::texture_usage::COPY_SRC | gpu::texture_usage::RENDER_ATTACHMENT;
    d.view_formats = {gpu::texture_format_srgb_form(config.format)};
    auto texture = r.gpu->device->create_texture(d);
    if (!texture.ok()) return off();
    gpu::TextureViewDescriptor vd;
    vd.label = "daxo stationary scroll background view";
    vd.format = gpu::texture_format_srgb_form(config.format);
    auto view = texture.value()->create_view(vd);
    if (!view.ok()) return off();
    cache.texture = texture.value();
    cache.view = view.value();
    cache.key = key;
    cache.content_mode = content;
    cache.state = BackgroundState::Invalid;
    r.plan_resources_changed = true;
  }

  // 7. Decision.
  cache.signature_epoch = r.atlas.glyph_epoch;
  cache.signature_prefix = prefix;
  cache.signature = signature;
  const bool render = cache.state == BackgroundState::Invalid || cache.key_hash != key_hash;
  return {prefix, key_hash, render ? BackgroundMode::Render : BackgroundMode::Reuse};
}

void background_cache_mark_valid(FrameRenderer& r, const BackgroundDecision& decision) {
  BackgroundCache& cache = *r.background;
  if (!cache.texture || decision.mode == BackgroundMode::Off) return;
  cache.state = BackgroundState::Valid;
  cache.key_hash = decision.key_hash;
}

}  // namespace daxo::frame
