/*
 * Encodes one planned frame into GPU commands, puts it on the surface and does the upkeep that
 * follows. A frame passes through frame_prepare, frame_acquire, frame_encode_submit, frame_present
 * (or frame_hand_off or frame_abandon) and frame_finish, which share a FrameWork for timings, the
 * acquired texture and the plan. The plan moves out of FrameRenderer::stored_plan at the start and
 * back at the end, so an unchanged scene can reuse it. Encoding goes through
 * encode_with_background_cache, which picks a target and command range and leaves the draws to
 * encode_frame. The rest switches present modes under surface pressure, polls the device and
 * saturates counters.
 */
#include "quorrel_renderer/frame/frame.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <limits>
#include <optional>

#include "quorrel_base/abort.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_renderer/retained/mesh_buffers.hpp"

namespace daxo::frame {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// Comparing against kU64Max - b avoids the wrap that testing a + b would hit. With a = max - 1 and
// b = 3 the limit is max - 3, so the result sticks at max.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }

// Tracks the pass state so pipelines, scissors, bind groups and buffers are
// only set when they change.
class PassState {
 public:
  // Make one per render pass: a new pass starts with nothing bound, which is what the null members
  // stand for. The pass and stats are held by reference and must outlive this object.
  PassState(gpu::RenderPass& pass, EncodeStats& stats, std::optional<ScissorRect> damage)
      : pass_(pass), stats_(stats), damage_(damage) {}

  void pipeline(const std::shared_ptr<gpu::RenderPipeline>& p) {
    // The change is recorded before the scissor test in encode_frame, so a draw skipped by its
    // scissor may still have set a pipeline. The next draw with the same pipeline then finds it
    // already in place.
    if (p.get() == pipeline_) return;
    pipeline_ = p.get();
    pass_.set_pipeline(p);
    ++stats_.pipelines;
    // A pipeline change keeps bindings in the GPU model, but the layouts of
    // the mesh/rect and image/glyph families differ: rebind after a switch.
    groups_[0] = groups_[1] = nullptr;
  }
  // False when the draw under this scissor touches no pixel that is drawn
  // again (a partial redraw keeps every draw inside the damaged rectangle).
  [[nodiscard]] bool scissor(const ScissorRect& drawn) {
    // The clipped rectangle is what gets compared and stored, so two draws with different scissors
    // that clip to the same area share one call. With drawn x 0 width 100 and damage x 80 width
    // 50, the pass gets x 80 width 20.
    const ScissorRect s = damage_ ? scissor_intersection(drawn, *damage_) : drawn;
    // An empty rectangle skips the draw only in a partial redraw. The stored scissor is left alone
    // here, because the pass has not been told of a new one.
    if (damage_ && (s.width == 0 || s.height == 0)) return false;
    if (has_scissor_ && scissor_ == s) return true;
    has_scissor_ = true;
    scissor_ = s;
    pass_.set_scissor_rect(s.x, s.y, s.width, s.height);
    ++stats_.scissors;
    return true;
  }
  // Index must be 0 or 1. The dynamic offset is part of the comparison, since draws from different
  // batches bind the same transform group at different offsets.
  void group(std::uint32_t index, const std::shared_ptr<gpu::BindGroup>& g,
             std::optional<std::uint32_t> offset) {
    // A group without a dynamic offset is tracked as offset 0 but still bound with an empty offset
    // list, because the list has to match the group's layout.
    const std::uint32_t off = offset.value_or(0);
    if (groups_[index] == g.get() && offsets_[index] == off) return;
    groups_[index] = g.get();
    offsets_[index] = off;
    if (offset)
      pass_.set_bind_group(index, g, {&off, 1});
    else
      pass_.set_bind_group(index, g, {});
    ++stats_.bind_groups;
  }
  void vertex(const std::shared_ptr<gpu::Buffer>& b, std::uint64_t offset, std::uint64_t size) {
    // Offset and size count as part of the binding: text decorations share one buffer and differ
    // only in the range they bind.
    if (vertex_ == b.get() && vertex_offset_ == offset && vertex_size_ == size) return;
    vertex_ = b.get();
    vertex_offset_ = offset;
    vertex_size_ = size;
    pass_.set_vertex_buffer(0, b, offset, size);
    ++stats_.vertex_buffers;
  }
  void index(const std::shared_ptr<gpu::Buffer>& b, std::uint64_t offset, std::uint64_t size) {
    if (index_ == b.get() && index_offset_ == offset && index_size_ == size) return;
    index_ = b.get();
    index_offset_ = offset;
    index_size_ = size;
    pass_.set_index_buffer_u16(b, offset, size);
    ++stats_.index_buffers;
  }
  gpu::RenderPass& pass() { return pass_; }

 private:
  gpu::RenderPass& pass_;
  EncodeStats& stats_;
  std::optional<ScissorRect> damage_;
  // The raw pointers here serve as identities and are never dereferenced. The objects must stay
  // alive for the whole pass, or a new object at a reused address would look as if it were already
  // bound.
  const gpu::RenderPipeline* pipeline_ = nullptr;
  // Needed beside scissor_, since the first real rectangle could equal the default one and would
  // then never be set.
  bool has_scissor_ = false;
  ScissorRect scissor_;
  const gpu::BindGroup* groups_[2] = {nullptr, nullptr};
  std::uint32_t offsets_[2] = {0, 0};
  const gpu::Buffer* vertex_ = nullptr;
  std::uint64_t vertex_offset_ = 0, vertex_size_ = 0;
  const gpu::Buffer* index_ = nullptr;
  std::uint64_t index_offset_ = 0, index_size_ = 0;
};

// A slot past the end of the table counts as having no rounded clip, which permits the rectangular
// pipelines.
bool viewport_radii_zero(const FrameRenderer& r, std::uint32_t slot) {
  const auto& values = r.scene.transforms.current_values;
  if (slot >= values.size()) return true;
  const float* radii = values[slot].viewport_clip_radius;
  return radii[0] == 0.0f && radii[1] == 0.0f && radii[2] == 0.0f && radii[3] == 0.0f;
}

// Whether instances [first, first + count) lie inside a buffer of `element`
// byte records (a buffer that could not grow holds fewer than the plan wrote).
bool fits(const std::shared_ptr<gpu::Buffer>& buffer, std::uint64_t first, std::uint64_t count,
          std::uint64_t element) {
  // A missing buffer never fits. For 48-byte records, first 10 and count 5 need (10 + 5) * 48 =
  // 720 bytes. Callers with byte ranges pass an element size of 1.
  return buffer && (first + count) * element <= buffer->size();
}

float srgb_encode(float c) {
  // NaN has to be handled before the clamp, which would let it through.
  c = std::isnan(c) ? 0.0f : std::clamp(c, 0.0f, 1.0f);
  // The standard sRGB curve: linear near black, a power above it. 0.002 gives about 0.026 and 0.5
  // gives about 0.735.
  return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

}  // namespace

// Sums the statistics of several passes in one frame, such as the cached background and the draws
// on top of it.
EncodeStats& EncodeStats::operator+=(const EncodeStats& o) {
  draws = sat_add(draws, o.draws);
  pipelines = sat_add(pipelines, o.pipelines);
  scissors = sat_add(scissors, o.scissors);
  bind_groups = sat_add(bind_groups, o.bind_groups);
  vertex_buffers = sat_add(vertex_buffers, o.vertex_buffers);
  index_buffers = sat_add(index_buffers, o.index_buffers);
  mesh_draws = sat_add(mesh_draws, o.mesh_draws);
  solid_rect_draws = sat_add(solid_rect_draws, o.solid_rect_draws);
  rounded_rect_draws = sat_add(rounded_rect_draws, o.rounded_rect_draws);
  image_draws = sat_add(image_draws, o.image_draws);
  text_draws = sat_add(text_draws, o.text_draws);
  return *this;
}

namespace {

// The pipeline a draw command uses; nothing for commands that draw nothing.
std::optional<renderer::PipelineKind> command_pipeline(const FrameRenderer& r, const FramePlan& plan,
                                                       const SegmentCommand& command) {
  using renderer::PipelineKind;
  // encode_frame asks this twice for each command, first to create pipelines and then to draw, so
  // both calls must see the same plan and transforms. The command index is used unchecked and must
  // lie inside the list for its kind.
  switch (command.kind) {
    case CommandKind::Meshes:
    case CommandKind::TextDecorations:
      return PipelineKind::Mesh;
    case CommandKind::Images: {
      const ImageRange& d = plan.images[command.index];
      // Filtered images are settled first, so neither the alpha mask flag nor the rectangular flag
      // affects them.
      if (d.filtered) return PipelineKind::FilteredImage;
      const auto& batches = r.scene.batches;
      // An unknown batch falls back to slot 0, the same choice transform_offset makes in
      // encode_frame.
      const std::uint32_t slot = d.batch < batches.size() ? batches[d.batch].transform_slot : 0;
      // The radii are read from the current transforms rather than from the plan. A reused plan
      // therefore leaves the rectangular pipeline as soon as its viewport gains a rounded corner.
      const bool rectangular = d.rectangular && viewport_radii_zero(r, slot);
      if (d.alpha_mask) return rectangular ? PipelineKind::RectangularAlphaMask : PipelineKind::AlphaMask;
      return rectangular ? PipelineKind::RectangularImage : PipelineKind::Image;
    }
    case CommandKind::Glyphs:
      return plan.glyphs[command.index].mask ? PipelineKind::GlyphAlphaMask : PipelineKind::GlyphRgba;
    case CommandKind::ShadowRects:
    case CommandKind::LateFills:
      return PipelineKind::RoundedRect;
    case CommandKind::DecoratedRects:
      return PipelineKind::RoundedDecoration;
    default: {
      // Kinds without a rectangle list yield no pipeline, and encode_frame passes over them.
      const auto* list = plan.rect_list(command.kind);
      if (list == nullptr) return std::nullopt;
      const RectRange& d = (*list)[command.index];
      const auto& batches = r.scene.batches;
      const std::uint32_t slot = d.batch < batches.size() ? batches[d.batch].transform_slot : 0;
      return d.rectangular && viewport_radii_zero(r, slot) ? PipelineKind::RectangularSolid
                                                           : PipelineKind::SolidRect;
    }
  }
}

}  // namespace

// Draws commands [first, end) into target in a single pass and returns what it issued. The end is
// clamped to the command count. An empty range still opens and ends the pass, so with load false
// the target is cleared even if nothing is drawn.
EncodeStats encode_frame(FrameRenderer& r, gpu::CommandEncoder& encoder,
                         const std::shared_ptr<gpu::TextureView>& target, const FramePlan& plan,
                         std::uint64_t first, std::uint64_t end, const gpu::Color& clear, bool load,
                         std::optional<ScissorRect> damage) {
  EncodeStats stats;
  end = std::min<std::uint64_t>(end, plan.segment_commands.size());
  // Pipelines are made before the first frame that draws with them. One that
  // cannot be made was reported by the device; its draws are left out and
  // the next frame tries again.
  auto& pipelines = r.gpu->pipelines;
  for (std::uint64_t c = first; c < end; ++c) {
    if (auto kind = command_pipeline(r, plan, plan.segment_commands[c]))
      (void)renderer::ensure_render_pipeline(*r.gpu->device, pipelines, *kind);
  }
  gpu::RenderPassColorAttachment attachment;
  attachment.view = target;
  // With load set the clear value stays empty and the target keeps its contents. The later pass
  // over a copied background and the partial redraws depend on this.
  if (!load) attachment.clear = clear;
  auto pass = encoder.begin_render_pass("daxo frame render pass", attachment);
  // A partial redraw starts from the clear colour inside the damaged rectangle.
  if (damage && damage->width > 0 && damage->height > 0)
    pass->clear_rect(damage->x, damage->y, damage->width, damage->height, clear);
  PassState state(*pass, stats, damage);
  const auto& batches = r.scene.batches;
  const auto& table = r.scene.transforms;
  auto transform_offset = [&](std::uint64_t batch) {
    // Gives the byte offset of the batch's transform, used as the dynamic offset. Slot 3 with a
    // stride of 256 gives 768.
    const std::uint64_t slot = batch < batches.size() ? batches[batch].transform_slot : 0;
    return static_cast<std::uint32_t>(slot * table.stride);
  };
  const auto& buffers = r.instance_buffers;
  auto instances = [&](InstanceBuffer which) -> const std::shared_ptr<gpu::Buffer>& {
    return buffers[static_cast<std::size_t>(which)].buffer;
  };

  for (std::uint64_t c = first; c < end; ++c) {
    const SegmentCommand& command = plan.segment_commands[c];
    const auto kind = command_pipeline(r, plan, command);
    // Covers both commands that draw nothing and pipelines the device could not make in the loop
    // above.
    if (!kind || !pipelines.pipeline(*kind)) continue;
    const auto& pipeline = pipelines.pipeline(*kind);
    switch (command.kind) {
      case CommandKind::Meshes: {
        const MeshDraw& d = plan.meshes[command.index];
        if (d.batch >= batches.size()) break;
        const retained::RetainedBatch& b = batches[d.batch];
        // Checked before any state is set, so an empty batch costs no pipeline or scissor change.
        if (!b.vertex_buffer || !b.index_buffer || b.index_count == 0) break;
        state.pipeline(pipeline);
        if (!state.scissor(d.scissor)) break;
        state.group(0, table.bind_group, transform_offset(d.batch));
        // The planned size is capped by the real buffer, so the bound range cannot run past its
        // end.
        state.vertex(b.vertex_buffer, 0, std::min(d.vertex_bytes, b.vertex_buffer->size()));
        // Indices are 16 bits wide, so 300 indices bind 600 bytes, again capped by the buffer
        // size.
        state.index(b.index_buffer, 0, std::min<std::uint64_t>(b.indices.size() * 2, b.index_buffer->size()));
        pass->draw_indexed(d.index_count, 1, 0, 0, 0);
        ++stats.draws;
        ++stats.mesh_draws;
        break;
      }
      case CommandKind::TextDecorations: {
        const TextDecorationDraw& d = plan.text_decorations[command.index];
        // Offsets and sizes are in bytes here, hence the element size of 1. An offset of 4096 with
        // 512 bytes needs a buffer of at least 4608. If either buffer is too small the whole
        // decoration is left out.
        if (!fits(instances(InstanceBuffer::SceneVertices), d.vertex_offset, d.vertex_bytes, 1) ||
            !fits(instances(InstanceBuffer::SceneIndices), d.index_offset, d.index_bytes, 1))
          break;
        state.pipeline(pipeline);
        if (!state.scissor(d.scissor)) break;
        state.group(0, table.bind_group, transform_offset(d.batch));
        // Both buffers are bound at this draw's own offset, so the draw call can start at index 0
        // with base vertex 0.
        state.vertex(instances(InstanceBuffer::SceneVertices), d.vertex_offset, d.vertex_bytes);
        state.index(instances(InstanceBuffer::SceneIndices), d.index_offset, d.index_bytes);
        pass->draw_indexed(d.index_count, 1, 0, 0, 0);
        ++stats.draws;
        // Decorations have no counter of their own and are counted as meshes, whose pipeline they
        // share.
        ++stats.mesh_draws;
        break;
      }
      case CommandKind::Images: {
        const ImageRange& d = plan.images[command.index];
        std::shared_ptr<gpu::BindGroup> texture;
        // The key has two meanings: for a paged image it is an index into pages, otherwise a
        // lookup key in direct_map. A bad page index aborts, while a missing direct image is
        // merely skipped.
        if (d.in_page) {
          const auto& pages = r.scene.image_caches.pages;
          if (d.texture_key >= pages.size())
            abort_with("image texture page should contain active scene image");
          texture = pages[d.texture_key].bind_group;
        } else {
          const auto direct = r.scene.image_caches.direct_map.find(d.texture_key);
          // An image without any texture (a shared texture missing from the
          // registry, a failed upload) draws nothing.
          if (direct == r.scene.image_caches.direct_map.end() || !direct->second.bind_group) break;
          texture = direct->second.bind_group;
        }
        state.pipeline(pipeline);
        if (!state.scissor(d.scissor)) break;
        // Image and glyph pipelines take the texture in group 0 and the transforms in group 1,
        // while mesh and rectangle pipelines take the transforms in group 0. This is why PassState
        // forgets its groups on a pipeline change.
        state.group(0, texture, std::nullopt);
        state.group(1, table.bind_group, transform_offset(d.batch));
        // Filtered images have their own buffer and record type. The buffer, the size given to
        // fits and the pipeline must all follow the same flag.
        const auto& buffer = instances(d.filtered ? InstanceBuffer::FilteredImage : InstanceBuffer::Image);
        if (!fits(buffer, d.first, d.count,
                  d.filtered ? sizeof(renderer::FilteredImageInstance) : sizeof(renderer::ImageInstance)))
          break;
        // The whole buffer is bound and the range is chosen by the first instance in the draw
        // call, so consecutive image draws need no new vertex binding.
        state.vertex(buffer, 0, buffer->size());
        pass->draw(6, d.count, 0, d.first);
        ++stats.draws;
        ++stats.image_draws;
        break;
      }
      case CommandKind::Glyphs: {
        const GlyphRange& d = plan.glyphs[command.index];
        // Colour and alpha glyphs live in separate page lists, so a page number means something
        // only together with the colour flag.
        const auto& pages = d.colour ? r.atlas.colour_pages : r.atlas.alpha_pages;
        // A command naming a page that is gone means the plan and the atlas no longer agree, so
        // this aborts rather than skips.
        if (d.page >= pages.size()) abort_with("glyph command should reference a live atlas page");
        state.pipeline(pipeline);
        if (!state.scissor(d.scissor)) break;
        state.group(0, pages[d.page].bind_group, std::nullopt);
        state.group(1, table.bind_group, transform_offset(d.batch));
        const auto& buffer = instances(InstanceBuffer::Glyph);
        if (!fits(buffer, d.first, d.count, sizeof(renderer::GlyphInstance))) break;
        state.vertex(buffer, 0, buffer->size());
        pass->draw(6, d.count, 0, d.first);
        ++stats.draws;
        ++stats.text_draws;
        break;
      }
      default: {
        // The list must exist here. Kinds that reached command_pipeline's default branch without
        // one were skipped above, and the shadow, late fill and decorated kinds must have one too.
        const RectRange& d = (*plan.rect_list(command.kind))[command.index];
        state.pipeline(pipeline);
        if (!state.scissor(d.scissor)) break;
        state.group(0, table.bind_group, transform_offset(d.batch));
        // Every rectangle kind reads its instances from this one buffer. The kinds differ in
        // pipeline and range, so switching between them keeps the vertex binding.
        const auto& buffer = instances(InstanceBuffer::RoundedRect);
        if (!fits(buffer, d.first, d.count, sizeof(renderer::RectInstance))) break;
        state.vertex(buffer, 0, buffer->size());
        pass->draw(4, d.count, 0, d.first);
        ++stats.draws;
        // Counted by the pipeline used, not by the command kind, so the rectangular and the plain
        // solid pipelines both land in solid_rect_draws.
        if (*kind == renderer::PipelineKind::RoundedRect ||
            *kind == renderer::PipelineKind::RoundedDecoration)
          ++stats.rounded_rect_draws;
        else
          ++stats.solid_rect_draws;
        break;
      }
    }
  }
  // The pass has to end before the caller records a texture copy into the same encoder.
  pass->end();
  return stats;
}

// Chooses between drawing straight onto the surface, redrawing damage in a kept picture, and
// copying a cached prefix and drawing the rest over it. The decision is updated in place: a Damage
// request becomes Render when the surface image cannot be trusted to hold the last frame, and
// frame_encode_submit reads the mode afterwards.
EncodeStats encode_with_background_cache(FrameRenderer& r, gpu::CommandEncoder& encoder,
                                         const std::shared_ptr<gpu::Texture>& surface_texture,
                                         const std::shared_ptr<gpu::TextureView>& surface_view,
                                         const FramePlan& plan, const gpu::Color& clear,
                                         BackgroundDecision& decision) {
  const std::uint64_t end = plan.segment_commands.size();
  BackgroundCache& cache = *r.background;
  if (decision.mode != BackgroundMode::Off && decision.whole_frame && cache.on_surface) {
    // Frame mode on the surface's own image: it holds the last frame when
    // it is the image that frame drew into and it keeps its contents (a
    // reconfigured surface has a new one); otherwise everything is drawn.
    const bool kept = r.surface_keeps_contents && cache.state == BackgroundState::Valid &&
                      cache.surface_image.lock() == surface_texture;
    if (!kept) decision.mode = BackgroundMode::Render;
    // Stored as pending because nothing has been submitted yet. background_cache_mark_valid runs
    // after the submit.
    cache.pending_surface_image = surface_texture;
    if (decision.mode == BackgroundMode::Render)
      return encode_frame(r, encoder, surface_view, plan, 0, end, clear, false);
    if (decision.damage.width > 0 && decision.damage.height > 0)
      return encode_frame(r, encoder, surface_view, plan, 0, end, clear, true, decision.damage);
    // Nothing is damaged and the image already holds the picture, so no pass is opened and the
    // statistics stay zero.
    return {};
  }
  if (decision.mode == BackgroundMode::Off || !cache.texture || !cache.view)
    return encode_frame(r, encoder, surface_view, plan, 0, end, clear, false);
  // The surface handed out a texture of another size than the cache (the
  // window changed size before the renderer was told): a copy would run past
  // the smaller image. Draw straight onto the surface; the cache is made
  // again at the right size.
  const gpu::Extent3d cached = cache.texture->descriptor().size, target = surface_texture->descriptor().size;
  // Checked before either copy below, as both copy the cache's full extent.
  if (cached.width != target.width || cached.height != target.height) {
    cache.drop();
    return encode_frame(r, encoder, surface_view, plan, 0, end, clear, false);
  }
  EncodeStats stats;
  if (decision.whole_frame) {
    // Frame mode: the texture holds the previous frame; the damaged
    // rectangle (or, rendering, everything) is drawn into it and the whole
    // picture copied onto the surface. Nothing damaged: only the copy.
    const bool damaged = decision.damage.width > 0 && decision.damage.height > 0;
    if (decision.mode == BackgroundMode::Render)
      stats += encode_frame(r, encoder, cache.view, plan, 0, end, clear, false);
    else if (damaged)
      stats += encode_frame(r, encoder, cache.view, plan, 0, end, clear, true, decision.damage);
    encoder.copy_texture_to_texture(cache.texture, surface_texture, cache.texture->descriptor().size);
    return stats;
  }
  // Prefix mode: with prefix 40 out of 100 commands, rendering draws 0 to 39 into the cache, and
  // 40 to 99 go onto the surface after the copy. While the cache stays valid, later frames encode
  // just 40 to 99.
  if (decision.mode == BackgroundMode::Render)
    stats += encode_frame(r, encoder, cache.view, plan, 0, decision.prefix, clear, false);
  encoder.copy_texture_to_texture(cache.texture, surface_texture, cache.texture->descriptor().size);
  // Load must be true, or the pass would clear away the background that was just copied in.
  stats += encode_frame(r, encoder, surface_view, plan, decision.prefix, end, clear, true);
  return stats;
}

// An sRGB target converts linear values itself, so the colour is encoded here only for other
// formats. A channel of 0.5 stays 0.5 for an sRGB target and becomes about 0.735 otherwise. Alpha
// is always 1.
gpu::Color frame_clear_colour(const std::array<float, 3>& rgb, gpu::TextureFormat surface_format) {
  const bool encode = !gpu::texture_format_is_srgb(renderer::render_target_format(surface_format));
  auto channel = [&](float c) -> double {
    // Clamped here as well as in srgb_encode, because the sRGB path never calls that function.
    const float clamped = std::isnan(c) ? 0.0f : std::clamp(c, 0.0f, 1.0f);
    return encode ? srgb_encode(clamped) : clamped;
  };
  return {channel(rgb[0]), channel(rgb[1]), channel(rgb[2]), 1.0};
}

namespace {

// One device poll: clears the pending flag, records the instant, returns
// its duration and result.
std::pair<std::chrono::nanoseconds, gpu::PollResult> timed_poll(FrameRenderer& r) {
  const auto start = r.upkeep_clock();
  gpu::PollResult result = r.gpu->device->poll();
  const auto end = r.upkeep_clock();
  r.clear_resources_changed();
  // The end of the poll is stored, so the pause that resource_cleanup_poll keeps does not include
  // the time the poll itself took.
  r.last_poll = end;
  if (r.options.metrics_enabled) r.counters.device_polls = sat_add(r.counters.device_polls, 1);
  // A clock that went back yields zero, not a negative duration that would shrink a caller's
  // total.
  return {std::max(end - start, std::chrono::steady_clock::duration::zero()), result};
}

}  // namespace

// Frees the parked batch records and then polls the device the configured number of times,
// returning the time spent polling. The polls run even when the pool was empty.
std::chrono::nanoseconds release_spare_pool(FrameRenderer& r) {
  // Taken before the release, because the counters and the flag below need to know how many
  // records were parked.
  const std::size_t parked = r.scene.mesh.spare_batch_pool.size();
  retained::release_spare_pool(r.scene.mesh);
  if (parked > 0) {
    r.scene.mesh.resources_changed = true;
    if (r.options.metrics_enabled) {
      r.counters.spare_records_released = sat_add(r.counters.spare_records_released, parked);
      r.counters.transient_resource_reclaims = sat_add(r.counters.transient_resource_reclaims, parked);
    }
  }
  std::chrono::nanoseconds total{0};
  // The low 32 bits of the configured count.
  const std::uint32_t polls = static_cast<std::uint32_t>(r.options.resource_drain_polls);
  for (std::uint32_t i = 0; i < polls; ++i) {
    total += timed_poll(r).first;
    if (r.options.metrics_enabled)
      r.counters.resource_drain_polls = sat_add(r.counters.resource_drain_polls, 1);
  }
  return total;
}

namespace {

// Sets the present mode and frame latency; configures the surface when
// either changed and the surface has a size.
Status set_present_pair(FrameRenderer& r, gpu::PresentMode mode, std::uint32_t latency) {
  renderer::Renderer& g = *r.gpu;
  gpu::SurfaceConfiguration& config = g.surface_config;
  // Reconfiguring is skipped when nothing changes, so asking again for the current pair costs
  // nothing.
  if (config.present_mode == mode && config.desired_maximum_frame_latency == latency) return ok_status();
  config.present_mode = mode;
  config.desired_maximum_frame_latency = latency;
  // The new values are already in the shared configuration, so a window without a size or a
  // released surface gets them the next time it is configured from there.
  if (g.width == 0 || g.height == 0 || !g.surface) return ok_status();
  Status configured = g.surface->configure(*g.device, config);
  if (!configured) return make_error_with_context("failed to configure GPU surface", configured.error());
  return ok_status();
}

}  // namespace

// Reacts to two signals: a changed release epoch means memory should be given back, and resize
// selects the interactive or the balanced present pair. A new epoch during a resize first returns
// to the balanced pair. If resize is still true, the second block then sees a difference and
// switches to interactive again.
Status frame_apply_surface_pressure(FrameRenderer& r, std::uint64_t release_epoch, bool resize) {
  const renderer::Renderer& g = *r.gpu;
  Status status = ok_status();
  // Keeps the first error while the remaining steps go on, so a failed configure does not stop the
  // pool from being released.
  auto keep_first = [&status](Status s) {
    if (status.ok() && !s.ok()) status = std::move(s);
  };
  if (release_epoch != r.last_release_epoch) {
    if (r.options.metrics_enabled)
      r.counters.surface_pressure_recoveries = sat_add(r.counters.surface_pressure_recoveries, 1);
    if (r.resize_mode) {
      keep_first(set_present_pair(r, g.balanced_present_mode, g.balanced_frame_latency));
      r.resize_mode = false;
      (void)release_spare_pool(r);
    }
    (void)release_spare_pool(r);
    // Each epoch value is handled once; calls repeating the same value skip this block.
    r.last_release_epoch = release_epoch;
  }
  if (resize != r.resize_mode) {
    keep_first(resize ? set_present_pair(r, g.interactive_present_mode, g.interactive_frame_latency)
                      : set_present_pair(r, g.balanced_present_mode, g.balanced_frame_latency));
    r.resize_mode = resize;
    // Spare records are kept while resizing and given back when it ends.
    if (!resize) (void)release_spare_pool(r);
  }
  return status;
}

// Polls at most once per interval, and only while resources have changed. Returns nothing when it
// did not poll.
std::optional<std::chrono::nanoseconds> resource_cleanup_poll(FrameRenderer& r) {
  if (!r.options.cleanup_poll || !r.resources_changed()) return std::nullopt;
  const auto now = r.upkeep_clock();
  // The first call with changed resources only starts the interval. If that happens at 0 ms, the
  // poll comes with the first frame at 250 ms or later.
  if (!r.last_poll) r.last_poll = now;
  // Too soon after the last poll, or the clock went back: a later frame polls.
  if (now < *r.last_poll || now - *r.last_poll < std::chrono::milliseconds(250)) return std::nullopt;
  return timed_poll(r).first;
}

// A measuring poll for the logs. Unlike timed_poll it leaves the pending flag, last_poll and the
// counters alone, so a probe does not put off the regular cleanup poll.
PollProbe poll_probe(FrameRenderer& r) {
  const auto start = r.upkeep_clock();
  gpu::PollResult result = r.gpu->device->poll();
  const auto end = r.upkeep_clock();
  return {std::max(end - start, std::chrono::steady_clock::duration::zero()), "Ok(" + result.to_string() + ")"};
}

bool trim_frame_glyph_atlas(FrameRenderer& r) {
  // The trim works on copies of the two plan flags, which must be written back: frame_prepare
  // reads plan_stale to decide whether the stored plan can still be used.
  glyph_atlas::PlanFlags flags{r.scene.plan_stale, r.scene.plan_reusable};
  const bool reset = glyph_atlas::trim_glyph_atlas(r.atlas, flags);
  r.scene.plan_stale = flags.plan_stale;
  r.scene.plan_reusable = flags.plan_reusable;
  return reset;
}

namespace {

// Adds one frame's statistics to the running counters. The overall draw count is not carried over,
// only the counts per kind.
void count_encode(PlanCounters& c, const EncodeStats& e) {
  c.mesh_draws = sat_add(c.mesh_draws, e.mesh_draws);
  c.solid_rect_draws = sat_add(c.solid_rect_draws, e.solid_rect_draws);
  c.rounded_rect_draws = sat_add(c.rounded_rect_draws, e.rounded_rect_draws);
  c.image_draws = sat_add(c.image_draws, e.image_draws);
  c.text_draws = sat_add(c.text_draws, e.text_draws);
  c.pipeline_changes = sat_add(c.pipeline_changes, e.pipelines);
  c.scissor_changes = sat_add(c.scissor_changes, e.scissors);
  c.bind_group_changes = sat_add(c.bind_group_changes, e.bind_groups);
  c.vertex_buffer_changes = sat_add(c.vertex_buffer_changes, e.vertex_buffers);
  c.index_buffer_changes = sat_add(c.index_buffer_changes, e.index_buffers);
}

}  // namespace

namespace {

constexpr const char* kRuntimeTarget = "daxo::quorrel_renderer::runtime";

std::chrono::nanoseconds since(std::chrono::steady_clock::time_point from) {
  return std::max(std::chrono::steady_clock::now() - from, std::chrono::steady_clock::duration::zero());
}

// Rounds down, so 1999 ns counts as 1 and a phase shorter than a microsecond adds nothing to the
// totals.
std::uint64_t micros(std::chrono::nanoseconds d) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  return us > 0 ? static_cast<std::uint64_t>(us) : 0;
}

std::string millis(std::chrono::nanoseconds d) {
  char out[32];
  // Nanoseconds to milliseconds with two decimals: 1234567 becomes "1.23ms".
  std::snprintf(out, sizeof out, "%.2fms", static_cast<double>(d.count()) / 1e6);
  return out;
}

bool probes_on(const FrameRenderer& r) { return r.options.metrics_enabled && r.options.poll_probe; }

}  // namespace

// Syncs the scene, obtains a plan and decides how the background cache is used. It needs no
// surface texture, so it can run before frame_acquire.
void frame_prepare(FrameRenderer& r, const retained::PublishedFrame& frame, FrameWork& w) {
  w.start = std::chrono::steady_clock::now();
  retained::RetainedScene& scene = r.scene;
  // A new surface (resize or reconfiguration): the cached background has the
  // wrong size and everything is synced and planned afresh.
  if (scene.surface_generation != r.last_surface_generation) {
    r.background->drop();
    scene.last_synced_frame.reset();
    scene.plan_stale = true;
    r.last_surface_generation = scene.surface_generation;
  }
  // Runs after the reset above and before plan_stale is tested, so that test sees the state of the
  // frame being drawn.
  retained::scene_sync(scene, frame);

  const auto planning = std::chrono::steady_clock::now();
  if (!scene.plan_stale && r.stored_plan) {
    w.plan = std::move(*r.stored_plan);
    // Moving from the optional's value leaves it engaged, so it is emptied explicitly.
    // frame_finish puts the plan back.
    r.stored_plan.reset();
    // Shared textures are bound afresh for a reused plan.
    if (!r.external_images.empty()) prepare_frame_images(r, r.external_images);
    if (r.options.metrics_enabled) r.counters.reused_frame_plans = sat_add(r.counters.reused_frame_plans, 1);
  } else {
    // The probes bracket the building of a plan and stay empty when a plan is reused.
    if (probes_on(r)) w.pre_prepare = poll_probe(r);
    w.plan = prepare_plan(r);
    w.report.plan_built = true;
    if (probes_on(r)) w.post_prepare = poll_probe(r);
  }
  w.prepare = since(planning);
  w.clear = frame_clear_colour(scene.clear_colour, r.gpu->surface_config.format);
  // Comes last because the decision takes both the plan and the clear colour of this frame.
  w.report.background = background_cache_update(r, w.plan, w.clear);
}

// True means w.acquired and w.view are both set, which the encoding phase needs. False means the
// outcome is SurfaceUnavailable and no texture is held.
bool frame_acquire(FrameRenderer& r, FrameWork& w) {
  const auto start = std::chrono::steady_clock::now();
  if (!r.gpu->surface) {
    // The surface binding is released (a surface recovery): nothing to draw on.
    w.report.outcome = FrameOutcome::SurfaceUnavailable;
    w.report.acquire_status = gpu::AcquireStatus::Other;
    return false;
  }
  gpu::AcquireResult acquired = r.gpu->surface->acquire();
  w.report.acquire_status = acquired.status;
  w.acquire = since(start);
  if (!acquired.texture) {
    // Nothing drawn this frame; a texture rendered for the cache holds no
    // valid contents, so the next frame renders the prefix again.
    w.report.outcome = FrameOutcome::SurfaceUnavailable;
    return false;
  }
  gpu::TextureViewDescriptor view_desc;
  view_desc.label = "daxo surface view";
  // The view uses the same render_target_format that frame_clear_colour consults, so the clear
  // colour is encoded for the format actually drawn to.
  view_desc.format = renderer::render_target_format(r.gpu->surface_config.format);
  auto view = acquired.texture->texture()->create_view(view_desc);
  if (!view.ok()) {
    // The texture has been acquired but cannot be drawn to, so it is given back before leaving.
    acquired.texture->drop_unpresented();
    w.report.outcome = FrameOutcome::SurfaceUnavailable;
    return false;
  }
  // encode_with_background_cache reads this to judge whether the image may still hold the last
  // frame.
  r.surface_keeps_contents = acquired.texture->keeps_contents();
  w.acquired = std::move(acquired.texture);
  w.view = std::move(view).value();
  return true;
}

// Call only after frame_acquire returned true, since the texture and view are used unchecked.
void frame_encode_submit(FrameRenderer& r, FrameWork& w) {
  auto mark = std::chrono::steady_clock::now();
  auto encoder = r.gpu->device->create_command_encoder("daxo frame encoder");
  w.report.stats = encode_with_background_cache(r, *encoder, w.acquired->texture(), w.view, w.plan, w.clear,
                                                w.report.background);
  w.encode = since(mark);
  // A frame drawn again only inside its damaged rectangle, onto the cache
  // holding the previous frame, and copied whole onto the surface differs
  // from the previous picture only there.
  const BackgroundDecision& decision = w.report.background;
  // Read after encoding on purpose: a Damage decision may have become Render, and then the whole
  // picture changed and no damage may be announced.
  if (decision.mode == BackgroundMode::Damage && decision.whole_frame &&
      (r.background->texture || r.background->on_surface)) {
    const ScissorRect& d = decision.damage;
    w.acquired->set_damage(d.x, d.y, d.width, d.height);
  }
  mark = std::chrono::steady_clock::now();
  r.gpu->queue->submit({encoder->finish()});
  w.submit = since(mark);
  // Happens after the submit, so a frame abandoned before this phase never marks the cache as
  // valid.
  background_cache_mark_valid(r, w.report.background);
  // Reaching the threshold exactly already counts as slow. The flag also triggers a second probe
  // in frame_present and a log line in frame_finish.
  w.slow_submit = r.options.slow_submit_poll && w.submit >= r.options.slow_submit_poll_threshold;
  if (w.slow_submit || probes_on(r)) w.post_submit = poll_probe(r);
}

void frame_present(FrameRenderer& r, FrameWork& w) {
  const auto mark = std::chrono::steady_clock::now();
  w.acquired->present();
  // Clearing the pointer tells frame_finish that the texture has been dealt with; otherwise it
  // would abandon the frame.
  w.acquired.reset();
  w.view.reset();
  w.present = since(mark);
  w.report.outcome = FrameOutcome::Presented;
  if (w.slow_submit) w.post_present = poll_probe(r);
}

// Gives the texture to the caller, who then has to present or drop it. The exchange leaves
// w.acquired null, so frame_finish does not drop it as well.
std::shared_ptr<gpu::SurfaceTexture> frame_hand_off(FrameWork& w) {
  w.view.reset();
  w.report.outcome = FrameOutcome::HandedOff;
  return std::exchange(w.acquired, nullptr);
}

// Also works without a texture, in which case only the view is released and the outcome is set.
void frame_abandon(FrameWork& w) {
  w.view.reset();
  if (w.acquired) std::exchange(w.acquired, nullptr)->drop_unpresented();
  w.report.outcome = FrameOutcome::Superseded;
}

// Must run for every prepared frame, drawn or not, because it puts the plan back into the
// renderer. The report is moved out, so w.report should not be read afterwards.
FrameReport frame_finish(FrameRenderer& r, FrameWork& w) {
  // A texture no phase took is given back unpresented.
  if (w.acquired) frame_abandon(w);
  // Read before the plan is moved away on the next line; the log text needs it later.
  const bool had_glyphs = !w.plan.glyphs.empty();
  r.stored_plan = std::move(w.plan);
  // A frame that drew nothing on screen leaves the upkeep to the next one.
  if (w.report.outcome == FrameOutcome::SurfaceUnavailable || w.report.outcome == FrameOutcome::Superseded)
    return std::move(w.report);
  // Runs after the plan is stored, so a trim that marks the plan stale makes the next frame build
  // a new one.
  trim_frame_glyph_atlas(r);
  w.cleanup_poll = resource_cleanup_poll(r).value_or(std::chrono::nanoseconds(0));
  if (!r.options.metrics_enabled) return std::move(w.report);
  PlanCounters& c = r.counters;
  const std::chrono::nanoseconds total = since(w.start);
  // The time spent on a reused plan is left out, so prepare_us measures plan building alone.
  c.prepare_us = sat_add(c.prepare_us, w.report.plan_built ? micros(w.prepare) : 0);
  c.acquire_us = sat_add(c.acquire_us, micros(w.acquire));
  c.encode_us = sat_add(c.encode_us, micros(w.encode));
  c.submit_us = sat_add(c.submit_us, micros(w.submit));
  c.present_us = sat_add(c.present_us, micros(w.present));
  c.cleanup_poll_us = sat_add(c.cleanup_poll_us, micros(w.cleanup_poll));
  c.total_us = sat_add(c.total_us, micros(total));
  c.render_frames = sat_add(c.render_frames, 1);
  count_encode(c, w.report.stats);
  // Leaves before any of the strings below are built.
  if (!log::enabled(kRuntimeTarget, log::Level::Info)) return std::move(w.report);
  const bool long_frame = total >= r.options.phase_log_threshold;
  const gpu::SurfaceConfiguration& config = r.gpu->surface_config;
  const std::string mode(gpu::present_mode_name(config.present_mode));
  // A flag rather than a count: "1" when the plan had glyph ranges, "0" otherwise.
  const std::string text_batches = had_glyphs ? "1" : "0";
  if (long_frame) {
    log::write(kRuntimeTarget, log::Level::Info,
               "render phases: total=" + millis(total) + " acquire=" + millis(w.acquire) +
                   " prepare=" + millis(w.prepare) + " encode=" + millis(w.encode) + " submit=" + millis(w.submit) +
                   " present=" + millis(w.present) + " cleanup_poll=" + millis(w.cleanup_poll) +
                   " batches=" + std::to_string(r.scene.batches.size()) + " text_batches=" + text_batches +
                   " quorrel_glyph_cache=" + std::to_string(r.rasters ? r.rasters->cache_stats().entries : 0) +
                   " gpu_glyphs=" + std::to_string(r.atlas.entries.size()) + " present_mode=" + mode +
                   " frame_latency=" + std::to_string(config.desired_maximum_frame_latency) +
                   " reconfigure=" + (w.report.acquire_status == gpu::AcquireStatus::Suboptimal ? "true" : "false"));
  }
  // A probe that did not run prints as "0.00ms status=none", which keeps the fields of the line
  // constant.
  auto probe = [](const std::optional<PollProbe>& p) {
    return p ? millis(p->duration) + " status=" + p->result : std::string("0.00ms status=none");
  };
  if (w.report.plan_built && probes_on(r) && long_frame) {
    log::write(kRuntimeTarget, log::Level::Info,
               "render poll probe: pre_prepare=" + probe(w.pre_prepare) + " post_prepare=" + probe(w.post_prepare) +
                   " post_submit=" + probe(w.post_submit));
  }
  // Written for every slow submit, even when the whole frame stayed below the long frame
  // threshold.
  if (w.slow_submit) {
    log::write(kRuntimeTarget, log::Level::Info,
               "slow submit poll probe: submit=" + millis(w.submit) + " post_submit_poll=" + probe(w.post_submit) +
                   " present=" + millis(w.present) + " post_present_poll=" + probe(w.post_present) +
                   " batches=" + std::to_string(r.scene.batches.size()) + " text_batches=" + text_batches +
                   " present_mode=" + mode + " frame_latency=" + std::to_string(config.desired_maximum_frame_latency));
  }
  return std::move(w.report);
}

// Runs all phases in a row for a caller that presents at once. frame_finish is called even when no
// texture was acquired, so the plan is kept for the next frame.
FrameReport run_frame(FrameRenderer& r, const retained::PublishedFrame& frame) {
  FrameWork w;
  frame_prepare(r, frame, w);
  if (frame_acquire(r, w)) {
    frame_encode_submit(r, w);
    frame_present(r, w);
  }
  return frame_finish(r, w);
}

}  // namespace daxo::frame
