/*
 * Turns published frames into retained GPU batches while redoing as little work as it can. A frame
 * made by published_frame_from goes to scene_sync, which updates just the transform offsets when
 * scene epoch, batch list and surface generation match the last sync, and otherwise moves the held
 * batches through reconcile_scene_batches. There a published batch takes over the previous record
 * with its id, untouched if nothing baked into its geometry changed, rebuilt otherwise, and the
 * leftovers are parked or dropped. RetainedScene carries the shared state between calls: caches,
 * scratch lists, generations and the two plan flags. A resize changes no batch itself; it moves
 * the surface generation so that the next sync takes the full path.
 */
#include "quorrel_renderer/retained/retained_scene.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "quorrel_base/env.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/siphash.hpp"
#include "quorrel_renderer/gpu/render_context.hpp"

namespace daxo::retained {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr const char* kLogTarget = "daxo::quorrel_renderer::runtime";

// Tests the room left before adding, so the sum sticks at the maximum instead of wrapping: with
// total at max - 2 and n = 5, total exceeds max - 5 and becomes max.
void add_sat(std::uint64_t& total, std::uint64_t n) { total = total > kU64Max - n ? kU64Max : total + n; }
std::uint64_t inc_sat(std::uint64_t v) { return v == kU64Max ? v : v + 1; }
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
// fmax and fmin return the other operand when one is NaN, so a NaN opacity becomes 0 rather than
// spreading into the vertex colours.
float unit_clamp(float v) { return std::fmin(std::fmax(v, 0.0f), 1.0f); }

// Counts a growth of one of the reconcile's scratch lists.
template <class T>
void note_growth(ReconcileReport& report, std::size_t before, const std::vector<T>& v) {
  // The caller reads the capacity before filling the list. Growth from 8 to 16 elements of 4 bytes
  // counts as one allocation and 32 bytes, the difference and not the whole new block.
  if (v.capacity() <= before) return;
  add_sat(report.scratch_allocations, 1);
  add_sat(report.scratch_bytes, static_cast<std::uint64_t>(v.capacity() - before) * sizeof(T));
}

// Exact comparison without a tolerance. A NaN in either rectangle makes them unequal, which errs
// towards treating the batch as changed.
bool same_rect(const qc::LayoutRect& a, const qc::LayoutRect& b) {
  return a.center.x == b.center.x && a.center.y == b.center.y && a.size.x == b.size.x && a.size.y == b.size.y;
}

bool same_radii(const std::array<float, 4>& a, const std::array<float, 4>& b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

// Content clips: both none, or the same kind with equal bounds and, when
// rounded, equal rounded rectangle and radii (ordinary float equality).
bool same_content_clip(const qc::ClipShape& a, const qc::ClipShape& b) {
  // With no clip on both sides the bounds are not looked at, so leftover values in an absent clip
  // cannot force a rebuild.
  const bool a_none = a.kind == qc::kClipNone, b_none = b.kind == qc::kClipNone;
  if (a_none || b_none) return a_none && b_none;
  if (a.kind != b.kind || !same_rect(a.bounds, b.bounds)) return false;
  return a.kind != qc::kClipRounded || (same_rect(a.rounded, b.rounded) && same_radii(a.radii, b.radii));
}

bool same_transform_clip(const qc::ClipShape& a, const qc::ClipShape& b) {
  if (a.kind != b.kind || !same_rect(a.bounds, b.bounds)) return false;
  return a.kind != qc::kClipRounded || same_rect(a.rounded, b.rounded);
}

// A null list counts as empty here, so null and a list of size zero are equal. The pointer test
// first spares the element walk for shared lists.
bool same_key_list(const qc::KeyArray& a, const qc::KeyArray& b) {
  if (a == b) return true;
  const std::size_t na = a ? a->size() : 0, nb = b ? b->size() : 0;
  if (na != nb) return false;
  for (std::size_t i = 0; i < na; ++i)
    if (!((*a)[i] == (*b)[i])) return false;
  return true;
}

// Stricter than same_key_list: a null chain and an empty one differ here, and just two nulls or
// two non-null lists with equal keys match.
bool same_transform_chain(const qc::KeyArray& a, const qc::KeyArray& b) {
  if (!a || !b) return !a && !b;
  return same_key_list(a, b);
}

// Clip chains: same shared list, or per entry equal rectangle, rounded shape
// and keys (the entry translation is not compared).
bool same_clip_chain(const std::shared_ptr<const std::vector<qc::ClipEntry>>& a,
                     const std::shared_ptr<const std::vector<qc::ClipEntry>>& b) {
  // Two chains of different length never match, and a null chain has length zero. This matters
  // because take_properties stores a shared empty list where the published batch had null.
  if (a == b) return true;
  const std::size_t na = a ? a->size() : 0, nb = b ? b->size() : 0;
  if (na != nb) return false;
  for (std::size_t i = 0; i < na; ++i) {
    const qc::ClipEntry& x = (*a)[i];
    const qc::ClipEntry& y = (*b)[i];
    if (!same_rect(x.clip.bounds, y.clip.bounds)) return false;
    // Entries are sorted into rounded and not rounded; among those not rounded, a difference in
    // kind alone does not count as a change.
    const bool xr = x.clip.kind == qc::kClipRounded, yr = y.clip.kind == qc::kClipRounded;
    if (xr != yr) return false;
    if (xr && (!same_rect(x.clip.rounded, y.clip.rounded) || !same_radii(x.clip.radii, y.clip.radii)))
      return false;
    if (!same_key_list(x.keys, y.keys)) return false;
  }
  return true;
}

// The same choice is used to store a clip in the record and to compare the record with the next
// published batch. The two uses must stay in step, or unchanged batches would look changed. The
// reference points into the batch and lives no longer than it.
const qc::ClipShape& first_present_clip(const qc::SceneBatch& b) {
  return b.transform_clip.present() ? b.transform_clip : b.fallback_clip;
}

template <class T>
bool empty_list(const qc::SharedArray<T>& list) {
  return !list || list->empty();
}

// Appends without checking for duplicates, since the list is sorted and made unique once before
// the image sweep. Items without an image add nothing.
void add_image_ids(std::vector<std::uint64_t>& ids, const qc::SharedArray<qc::PaintImage>& items) {
  if (!items) return;
  for (const qc::PaintImage& item : *items) {
    if (item.image) ids.push_back(item.image->id);
  }
}

template <class T>
std::shared_ptr<const std::vector<T>> shared_or_empty(const std::shared_ptr<const std::vector<T>>& list) {
  // One empty list per element type is built on first use and then shared, so a record gets a
  // non-null list without a new allocation.
  static const std::shared_ptr<const std::vector<T>> empty = std::make_shared<const std::vector<T>>();
  return list ? list : empty;
}

// Takes over the published batch's properties (not the mesh).
void take_properties(RetainedBatch& r, const qc::SceneBatch& b) {
  r.layer = b.layer;
  r.draw_order = b.draw_order;
  r.group_key = b.group_key;
  r.has_shadow = b.has_shadow;
  r.transform_clip = first_present_clip(b);
  r.fallback_clip = b.fallback_clip;
  r.base_translation = b.base_translation;
  // The slot translation starts again from the published base translation, ahead of the transform
  // table being filled from the new list.
  r.slot_translation = b.base_translation;
  r.total_translation_pixels = b.total_translation_pixels;
  r.transform_chain = b.transform_chain;
  r.clip_chain = shared_or_empty(b.clip_chain);
}

// Adds up the counters of one reconcile. The scene_unchanged flag is no count and is left out;
// scene_sync turns it into reused_syncs itself.
void count_into(ReconcileReport& sums, const ReconcileReport& r) {
  add_sat(sums.mesh_uploads, r.mesh_uploads);
  add_sat(sums.changed_parts, r.changed_parts);
  add_sat(sums.unchanged_parts, r.unchanged_parts);
  add_sat(sums.vertex_bytes, r.vertex_bytes);
  add_sat(sums.index_bytes, r.index_bytes);
  add_sat(sums.rebuilt_batches_with_text, r.rebuilt_batches_with_text);
  add_sat(sums.text_runs, r.text_runs);
  add_sat(sums.text_layout_hits, r.text_layout_hits);
  add_sat(sums.text_layout_misses, r.text_layout_misses);
  add_sat(sums.text_layout_evictions, r.text_layout_evictions);
  add_sat(sums.text_runs_culled, r.text_runs_culled);
  add_sat(sums.scratch_allocations, r.scratch_allocations);
  add_sat(sums.scratch_bytes, r.scratch_bytes);
}

SurfacePx surface_of(const RetainedScene& s) { return SurfacePx::of(s.surface_size[0], s.surface_size[1]); }

const TransformOffsets& offsets_of(const PublishedFrame& f) {
  // The static empty value lets the function return a reference even for a frame without offsets.
  static const TransformOffsets empty;
  return f.transform_offsets ? *f.transform_offsets : empty;
}

// The flag is raised only when there was something to release, so an epoch change with no held
// batches does not report changed resources.
void drop_batches(RetainedScene& scene, std::vector<RetainedBatch>& list) {
  if (list.empty()) return;
  list.clear();  // releases their GPU buffers
  scene.mesh.resources_changed = true;
}

}  // namespace

// ----- frame input ------------------------------------------------------------------------

namespace {

PublishedFrame published_frame_sharing(const qc::PublishedFrame& published, std::uint64_t scene_epoch,
                                       const PublishedFrame* previous) {
  // The image and offset lists are compared by value with those of the previous frame. If equal,
  // the existing shared list is taken instead of a copy, so an unchanged list costs a comparison
  // but no allocation.
  PublishedFrame f;
  f.published_at = published.published_at;
  f.batches = published.batches;
  if (previous && previous->non_resident_images && *previous->non_resident_images == published.non_resident_images)
    f.non_resident_images = previous->non_resident_images;
  else
    f.non_resident_images = std::make_shared<const std::vector<std::uint64_t>>(published.non_resident_images);
  if (previous && previous->transform_offsets && *previous->transform_offsets == published.transform_offsets)
    f.transform_offsets = previous->transform_offsets;
  else
    f.transform_offsets = std::make_shared<const TransformOffsets>(published.transform_offsets);
  f.scene_epoch = scene_epoch;
  // The controller's frame carries its scene generation at publication.
  f.translate_generation = published.translate_generation;
  f.viewport_size = {published.width_px, published.height_px};
  f.scale = published.scale;
  f.clear_colour = {published.clear_colour[0], published.clear_colour[1], published.clear_colour[2]};
  return f;
}

}  // namespace

// Without a previous frame there is nothing to share, so both lists are copied from the published
// frame.
PublishedFrame published_frame_from(const qc::PublishedFrame& published, std::uint64_t scene_epoch) {
  return published_frame_sharing(published, scene_epoch, nullptr);
}

PublishedFrame published_frame_from(const qc::PublishedFrame& published, std::uint64_t scene_epoch,
                                    const PublishedFrame& previous) {
  return published_frame_sharing(published, scene_epoch, &previous);
}

// ----- helpers ------------------------------------------------------------------------------

std::pair<std::array<float, 4>, std::array<float, 4>> content_clip_pixels(
    const qc::ClipShape& clip, std::array<std::uint32_t, 2> surface_size) {
  const SurfacePx s = SurfacePx::of(surface_size[0], surface_size[1]);
  // With no clip, a rectangle reaching 1,000,000 units to each side of the origin stands in, so
  // vertices can carry a clip rectangle in every case. The radii stay zero unless the clip is
  // rounded.
  qc::LayoutRect r{{0.0f, 0.0f}, {2000000.0f, 2000000.0f}};
  std::array<float, 4> radii{};
  if (clip.kind == qc::kClipRounded) {
    r = clip.rounded;
    radii = clip.radii;
  } else if (clip.kind == qc::kClipRect) {
    r = clip.bounds;
  }
  return {rect_to_pixels(r, s), radii};
}

// Digest of what decides the uploaded geometry. Fields go in as exact bits in a fixed order; the
// counts must be those of the finished lists. Two batches may share a digest only if the buffers
// of one can serve the other, so any new input to the vertices has to be added here too.
std::uint64_t batch_geometry_hash(const qc::SceneBatch& b, std::uint64_t vertex_count,
                                  std::uint64_t index_count, std::array<std::uint32_t, 2> surface_size) {
  SipHasher13 h;
  h.write_u64(b.content_signature);
  h.write_u64(vertex_count);
  h.write_u64(index_count);
  h.write_u32(surface_size[0]);
  h.write_u32(surface_size[1]);
  h.write_u32(bits(b.opacity));
  const qc::ClipShape& f = b.fallback_clip;
  // Writes x minus half, x plus half, y plus half, y minus half. A centre of (10, 20) with size
  // (4, 6) gives 8, 12, 23, 17.
  auto edges = [&](const qc::LayoutRect& r) {
    h.write_u32(bits(r.center.x - r.size.x / 2.0f));
    h.write_u32(bits(r.center.x + r.size.x / 2.0f));
    h.write_u32(bits(r.center.y + r.size.y / 2.0f));
    h.write_u32(bits(r.center.y - r.size.y / 2.0f));
  };
  edges(f.bounds);
  edges(f.kind == qc::kClipRounded ? f.rounded : f.bounds);
  // A clip that is not rounded contributes zeros, so unused radii left in it do not alter the
  // digest.
  for (int i = 0; i < 4; ++i) h.write_u32(bits(f.kind == qc::kClipRounded ? f.radii[i] : 0.0f));
  // The vertices are moved by the geometry offset and carry the content clip,
  // neither of which the content signature covers: both are part of the
  // digest, or a batch that only moved or changed its clip would keep
  // drawing the old geometry.
  h.write_u32(bits(b.geometry_offset.x));
  h.write_u32(bits(b.geometry_offset.y));
  const auto [rect, radii] = content_clip_pixels(b.content_clip, surface_size);
  h.write_u32(b.content_clip.kind);
  for (float v : rect) h.write_u32(bits(v));
  for (float v : radii) h.write_u32(bits(v));
  return h.finish();
}

RetainedSceneConfig RetainedSceneConfig::from_env() {
  // The static is set on the first call and kept for the process, so later changes to these two
  // variables have no effect on the metrics switch.
  static const bool metrics = env_switch_on("DAXO_ENABLE_METRICS") || env_switch_on("DAXO_LOGTRACE");
  RetainedSceneConfig config;
  config.metrics_enabled = metrics;
  config.text_settings = scene_text::TextCacheSettings::from_env();
  config.image_limits = images::ImageCacheLimits::from_env();
  return config;
}

// ----- creation and resize -----------------------------------------------------------------

Result<RetainedScene> create_retained_scene(std::shared_ptr<gpu::Device> device,
                                            std::shared_ptr<gpu::Queue> queue,
                                            std::shared_ptr<gpu::BindGroupLayout> transform_layout,
                                            scene_text::TextLayoutFn layout_text, RetainedSceneConfig config,
                                            TableBuffer table_buffer) {
  // Device and queue are passed as copies because the scene's mesh part needs them below, and the
  // device is asked for its limits. The layout and the table buffer are not used again and are
  // moved.
  auto table = create_transform_table(device, queue, std::move(transform_layout), config.metrics_enabled,
                                      std::move(table_buffer));
  // The table comes first because it can fail; on an error no scene is built.
  if (!table) return std::move(table).error();
  RetainedScene scene;
  scene.mesh.device = device;
  scene.mesh.queue = queue;
  scene.mesh.metrics_enabled = config.metrics_enabled;
  scene.transforms = std::move(table).value();
  scene.layout_text = std::move(layout_text);
  scene.image_caches = images::GpuImageCaches::for_device_limit(device->limits().max_texture_dimension_2d);
  scene.config = config;
  return scene;
}

void retained_scene_resize(RetainedScene& scene, std::uint32_t width, std::uint32_t height) {
  scene.surface_size = {width, height};
  // The generation moves even if the new size equals the old one. It then differs from
  // reconciled_generation, which rules out both the transform-only path and plain reuse of records
  // until a full sync has run.
  scene.surface_generation = inc_sat(scene.surface_generation);
  scene.plan_reusable = false;
  scene.plan_stale = true;
}

// ----- reconcile ------------------------------------------------------------------------------

std::pair<std::vector<RetainedBatch>, ReconcileReport> reconcile_scene_batches(
    RetainedScene& scene, const std::vector<qc::SceneBatch>& published,
    std::vector<RetainedBatch>&& previous) {
  ReconcileReport report;
  const bool metrics = scene.config.metrics_enabled;

  // 1. Epochs.
  scene.text_epoch = inc_sat(scene.text_epoch);
  scene.image_epoch = inc_sat(scene.image_epoch);

  // 2. Previous batches by id; a later duplicate replaces the earlier one.
  scene.used_image_ids.clear();
  {
    // Capacities are noted before the lists are refilled. clear() keeps the storage, so a scene of
    // steady size reports no growth here.
    const std::size_t ids_cap = scene.previous_ids.capacity();
    const std::size_t map_cap = scene.previous_by_id.capacity();
    const std::size_t taken_cap = scene.previous_taken.capacity();
    scene.previous_ids.clear();
    scene.previous_by_id.clear();
    for (std::size_t i = 0; i < previous.size(); ++i) {
      scene.previous_ids.push_back(previous[i].id);
      scene.previous_by_id.emplace_back(previous[i].id, static_cast<std::uint32_t>(i));
    }
    // One flag per previous position, set once its record has been moved out, so that a moved-from
    // record is never handed on a second time.
    scene.previous_taken.assign(previous.size(), 0);
    note_growth(report, ids_cap, scene.previous_ids);
    note_growth(report, map_cap, scene.previous_by_id);
    note_growth(report, taken_cap, scene.previous_taken);
  }
  // By id, and by position within an id (the pairs are unique); an in-place
  // sort, so a warm reconcile allocates nothing here.
  std::sort(scene.previous_by_id.begin(), scene.previous_by_id.end());
  {
    // Keep the last of each id; drop the earlier duplicates now.
    std::size_t kept = 0;
    // Equal ids are now neighbours with rising positions. For id 7 at positions 0 and 3 the pairs
    // are (7, 0) and (7, 3): the first is dropped and the second kept, so the binary search below
    // finds one entry per id.
    for (std::size_t i = 0; i < scene.previous_by_id.size(); ++i) {
      const bool last_of_id = i + 1 == scene.previous_by_id.size() ||
                              scene.previous_by_id[i + 1].first != scene.previous_by_id[i].first;
      if (last_of_id) {
        // kept never runs ahead of i, so compacting in place overwrites only entries already
        // looked at.
        scene.previous_by_id[kept++] = scene.previous_by_id[i];
      } else {
        // Moving into a local frees the duplicate's resources at the end of this pass. Its
        // position is marked as taken, while its id stays in previous_ids for the position check.
        RetainedBatch dropped = std::move(previous[scene.previous_by_id[i].second]);
        scene.previous_taken[scene.previous_by_id[i].second] = 1;
        if (dropped.vertex_buffer || dropped.index_buffer) scene.mesh.resources_changed = true;
      }
    }
    scene.previous_by_id.resize(kept);
  }
  // Starts true only for equal counts and can only turn false from here on: each pass of the loop
  // below either carries it along or clears it.
  bool scene_unchanged = previous.size() == published.size();

  // Takes the storage that the last reconcile left behind, so the output list need not allocate
  // unless the batch count has outgrown it.
  std::vector<RetainedBatch> out = std::move(scene.spare_list);
  out.clear();
  const std::size_t out_cap = out.capacity();
  out.reserve(published.size());
  note_growth(report, out_cap, out);

  // Compares the generation of the last full sync with the current one. scene_sync must therefore
  // update reconciled_generation after this function returns, not before.
  const bool same_surface = scene.surface_generation == scene.reconciled_generation;
  const auto surface = scene.surface_size;
  const scene_text::TextLayoutFn& layout_fn = scene.layout_text;
  scene_text::TextPrepareContext text_ctx{scene.text_cache, layout_fn,  scene.config.text_settings,
                                          scene.text_epoch, surface[0], surface[1]};
  scene_text::TextPrepareCounts text_counts;
  MeshUploadTally tally;

  // 3. Published batches in order.
  for (std::size_t i = 0; i < published.size(); ++i) {
    const qc::SceneBatch& b = published[i];
    // Reads the ids saved beforehand, since records in previous are moved away as the loop goes
    // on. A batch that changed its place keeps its geometry but makes the scene count as changed,
    // because order matters for it.
    const bool in_place = i < scene.previous_ids.size() && scene.previous_ids[i] == b.id && scene_unchanged;

    RetainedBatch* prev = nullptr;
    auto found = std::lower_bound(scene.previous_by_id.begin(), scene.previous_by_id.end(), b.id,
                                  [](const auto& e, std::uint64_t id) { return e.first < id; });
    // If an id is published twice, the first occurrence takes the record. The second finds it
    // taken and is rebuilt on a spare or new record.
    if (found != scene.previous_by_id.end() && found->first == b.id && !scene.previous_taken[found->second]) {
      scene.previous_taken[found->second] = 1;
      prev = &previous[found->second];
    }

    // Reuse needs buffers known to be filled and equality of everything baked into the vertices:
    // surface, content, content clip, offset and opacity. Comparing opacity by its bits matches
    // the way it enters the digest. Properties outside this test may differ and are simply taken
    // over.
    const bool reusable = prev != nullptr && same_surface && prev->geometry_uploaded &&
                          prev->content_signature == b.content_signature &&
                          same_content_clip(prev->content_clip, b.content_clip) &&
                          prev->geometry_offset.x == b.geometry_offset.x &&
                          prev->geometry_offset.y == b.geometry_offset.y &&
                          bits(prev->opacity) == bits(b.opacity);

    if (reusable) {
      // 4. Reuse.
      RetainedBatch& r = *prev;
      // Must be worked out before take_properties overwrites the old values, or the comparison
      // would always find them equal.
      const bool identical = r.layer == b.layer && r.draw_order == b.draw_order &&
                             r.group_key == b.group_key && r.has_shadow == b.has_shadow &&
                             same_transform_clip(r.transform_clip, first_present_clip(b)) &&
                             same_clip_chain(r.clip_chain, b.clip_chain) &&
                             same_transform_chain(r.transform_chain, b.transform_chain);
      take_properties(r, b);
      // Four kinds of part are counted: mesh indices, images, rectangles and text. A batch with
      // indices and text but no images or rectangles has two empties and adds 2.
      const std::uint64_t empties = (r.indices.empty() ? 1 : 0) + (empty_list(r.image_items) ? 1 : 0) +
                                    (empty_list(r.rect_prims) ? 1 : 0) + (r.text_runs.empty() ? 1 : 0);
      add_sat(report.unchanged_parts, 4 - empties);
      // A reused batch must report its images too; otherwise the image sweep at the end would not
      // see them as used.
      add_image_ids(scene.used_image_ids, r.image_items);
      // Text preparation is skipped on this path, so the layouts still in use are touched here,
      // before the cache is swept with the same epoch.
      if (!scene.text_cache.empty()) {
        for (const auto& run : r.text_runs)
          scene_text::touch_text_layout(scene.text_cache, run, scene.text_epoch);
      }
      out.push_back(std::move(r));
      scene_unchanged = in_place && identical;
      continue;
    }

    // 5. Rebuild.
    const std::uint64_t empties = (b.index_count() == 0 ? 1 : 0) + (b.rect_count() == 0 ? 1 : 0) +
                                  (b.image_count() == 0 ? 1 : 0) + (b.text_count() == 0 ? 1 : 0);
    // The same four kinds as for a reused batch, but counted from the published batch, since no
    // retained record has been filled yet.
    add_sat(report.changed_parts, 4 - empties);

    // The scratch lists belong to the scene and are shared by the rebuilt batches in turn. Their
    // contents are valid only until the next rebuild clears them.
    const std::size_t vcap = scene.scratch_vertices.capacity();
    const std::size_t icap = scene.scratch_indices.capacity();
    auto& vertices = scene.scratch_vertices;
    auto& indices = scene.scratch_indices;
    vertices.clear();
    indices.clear();
    // Computed once per batch and copied into each of its vertices, which is why a changed content
    // clip needs new geometry.
    const auto [clip_rect, clip_radius] = content_clip_pixels(b.content_clip, surface);
    const float alpha_scale = unit_clamp(b.opacity);
    if (b.mesh) {
      for (const qc::MeshVertex& v : b.mesh->vertices) {
        renderer::MeshVertex m{};
        m.position[0] = v.position[0] + b.geometry_offset.x;
        m.position[1] = v.position[1] + b.geometry_offset.y;
        m.color[0] = v.color[0];
        m.color[1] = v.color[1];
        m.color[2] = v.color[2];
        // Only alpha is scaled: an alpha of 0.8 at opacity 0.5 becomes 0.4. Opacities outside 0 to
        // 1 have been clamped, so they cannot push alpha past its published value.
        m.color[3] = v.color[3] * alpha_scale;
        std::copy(clip_rect.begin(), clip_rect.end(), m.clip_rect);
        std::copy(clip_radius.begin(), clip_radius.end(), m.clip_radius);
        vertices.push_back(m);
      }
      indices.assign(b.mesh->indices.begin(), b.mesh->indices.end());
    }
    add_image_ids(scene.used_image_ids, b.image_items);

    scene_text::TextBatchView view{b.text_items, b.geometry_offset, b.opacity,
                                   clip_rect,    clip_radius,       b.transform_chain};
    // The text step gets the vertex and index lists after the mesh has been written to them and
    // before they are counted and hashed, so whatever it adds is part of the digest and the
    // upload.
    std::vector<scene_text::PreparedTextRun> runs =
        scene_text::prepare_text_items(text_ctx, view, vertices, indices, text_counts);
    // This list is new for each batch and not a scratch list, so its whole capacity counts as
    // allocated.
    if (runs.capacity() > 0) {
      add_sat(report.scratch_allocations, 1);
      add_sat(report.scratch_bytes, runs.capacity() * sizeof(scene_text::PreparedTextRun));
    }
    note_growth(report, vcap, vertices);
    note_growth(report, icap, indices);

    const std::uint64_t hash = batch_geometry_hash(b, vertices.size(), indices.size(), surface);

    RetainedBatch record;
    bool own_previous = false;
    std::uint64_t recorded_hash = 0;
    bool recorded_valid = false;
    // The old digest and its validity are saved before the record is moved and its fields are
    // overwritten; the upload decision below needs both. Moving the record also brings along its
    // GPU buffers, so a changed batch can go on using them.
    if (prev != nullptr) {
      own_previous = true;
      recorded_hash = prev->geometry_hash;
      recorded_valid = prev->geometry_uploaded;
      record = std::move(*prev);
      record.text_runs.clear();
    } else if (auto spare = take_spare_batch(scene.mesh)) {
      record = std::move(*spare);
    } else {
      // Reached only when neither a previous nor a spare record exists. On failure the empty
      // record goes on, and the batch keeps its place in the output.
      auto fresh = new_batch_record(scene.mesh);
      if (fresh) {
        record = std::move(fresh).value();
      } else {
        // The upload below tries to create the buffers again and reports.
        DAXO_LOG(Warn, kLogTarget, "retained batch record: " + fresh.error().to_string());
      }
    }

    take_properties(record, b);
    record.image_items = shared_or_empty(b.image_items);
    record.rect_prims = shared_or_empty(b.rect_prims);
    record.id = b.id;
    record.content_signature = b.content_signature;
    record.geometry_offset = b.geometry_offset;
    record.content_clip = b.content_clip;
    record.opacity = b.opacity;
    // Set before the upload is tried, so the digest alone proves nothing. It counts only together
    // with geometry_uploaded.
    record.geometry_hash = hash;
    record.transform_slot = 0;
    record.text_runs = std::move(runs);

    // Reached when plain reuse was refused although the geometry came out the same. A resize from
    // 800 x 600 to 800 x 600 moves the generation but not the size, so the digests agree and the
    // upload is skipped.
    if (own_previous && recorded_valid && recorded_hash == hash) {
      // The buffers already hold this geometry.
      record.index_count = static_cast<std::uint32_t>(std::min<std::size_t>(indices.size(), 0xFFFFFFFFu));
      record.geometry_uploaded = true;
    } else {
      // A failure does not end the reconcile. The batch stays in the list with geometry_uploaded
      // false, which makes the next reconcile rebuild it and try the upload again.
      Status uploaded = upload_batch_mesh(scene.mesh, record, vertices, indices, tally);
      record.geometry_uploaded = uploaded.ok();
      if (!uploaded.ok()) {
        if (metrics) add_sat(scene.stats.upload_failures, 1);
        DAXO_LOG(Warn, kLogTarget, "retained batch upload failed: " + uploaded.error().to_string());
      }
    }
    out.push_back(std::move(record));
    // Any rebuild marks the scene as changed, even if the upload was skipped.
    scene_unchanged = false;
  }

  // 6. Transform slots of the new list.
  Status filled = fill_transform_table(scene.transforms, out, scene_unchanged,
                                       SurfacePx::of(surface[0], surface[1]), scene.mesh.resources_changed);
  // A failure is logged and the remaining steps still run, so leftovers and caches are handled in
  // either case.
  if (!filled.ok()) DAXO_LOG(Warn, kLogTarget, "retained transform table: " + filled.error().to_string());

  // 7. Leftovers, in id order.
  for (const auto& [id, index] : scene.previous_by_id) {
    // Records that went into the output and dropped duplicates are both marked, so just the
    // batches no longer published remain.
    if (scene.previous_taken[index]) continue;
    scene.previous_taken[index] = 1;
    park_or_drop(scene.mesh, std::move(previous[index]));
  }
  // 8. Nothing of the previous list is kept; its storage serves the next output.
  previous.clear();
  // Has to come after the leftovers have been moved out, since clear() destroys the elements. What
  // is passed on is an empty list with its capacity.
  scene.spare_list = std::move(previous);
  scene.previous_by_id.clear();

  // 9. Text layout cache.
  report.text_layout_evictions =
      scene_text::sweep_text_layout_cache(scene.text_cache, scene.text_epoch, scene.config.text_settings);

  // 10. GPU image caches.
  auto& ids = scene.used_image_ids;
  // By now the ids of reused and rebuilt batches have been gathered. Sorting brings repeats
  // together for unique to remove: 5, 2, 5 becomes 2, 5.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  const images::ImageSweepResult swept =
      images::sweep_gpu_image_caches(scene.image_caches, ids, scene.image_epoch, scene.config.image_limits);
  if (swept.removed > 0) {
    scene.mesh.resources_changed = true;
    if (metrics) add_sat(scene.stats.gpu_images_evicted, swept.removed);
  }
  // A page reset makes the current plan unusable even if no batch changed. scene_sync reads
  // plan_stale after the reconcile, so the mark set here survives.
  if (swept.pages_reset) {
    scene.plan_reusable = false;
    scene.plan_stale = true;
    scene.mesh.resources_changed = true;
    if (metrics) add_sat(scene.stats.texture_page_resets, 1);
  }

  // The part, scratch and eviction counts were written to the report along the way; these come
  // from tallies that the upload and text steps filled.
  report.mesh_uploads = tally.mesh_uploads;
  report.vertex_bytes = tally.vertex_bytes;
  report.index_bytes = tally.index_bytes;
  report.rebuilt_batches_with_text = text_counts.rebuilt_batches_with_text;
  report.text_runs = text_counts.runs_prepared;
  report.text_layout_hits = text_counts.layout_hits;
  report.text_layout_misses = text_counts.layout_misses;
  report.text_runs_culled = text_counts.runs_culled;
  report.scene_unchanged = scene_unchanged;
  return {std::move(out), report};
}

// ----- sync ---------------------------------------------------------------------------------------

void scene_sync(RetainedScene& scene, const PublishedFrame& frame) {
  const renderer::PhaseTimer sync_timer = renderer::phase_timer_start("daxo.scene_sync");
  const bool metrics = scene.config.metrics_enabled;
  // Set before the early return below, so a frame that changes just the colour still takes effect.
  scene.clear_colour = frame.clear_colour;
  const SurfacePx surface = surface_of(scene);

  // The last frame must exist, and epoch, batch list and surface must be the ones already
  // reconciled. Then the records are current and only the offsets can call for work.
  const bool transform_only = scene.last_synced_frame.has_value() &&
                              frame.scene_epoch == scene.last_synced_frame->scene_epoch &&
                              frame.batches == scene.last_synced_frame->batches &&
                              scene.surface_generation == scene.reconciled_generation;
  if (transform_only) {
    if (frame.translate_generation != scene.synced_translate_generation) {
      // The previous frame's offsets are passed along for comparison, so last_synced_frame must
      // not be replaced until this call is done.
      sync_retained_transforms(scene.transforms, offsets_of(frame), &offsets_of(*scene.last_synced_frame),
                               false, surface);
      // Moving offsets does not make a plan stale, but a plan that was stale before stays so.
      scene.plan_reusable = !scene.plan_stale;
      scene.synced_translate_generation = frame.translate_generation;
      if (metrics) {
        scene.stats.syncs = inc_sat(scene.stats.syncs);
        scene.stats.reused_syncs = inc_sat(scene.stats.reused_syncs);
        scene.stats.direct_transform_syncs = inc_sat(scene.stats.direct_transform_syncs);
      }
    }
    // Done even if the translate generation did not move. In that case no sync is counted in the
    // statistics.
    scene.last_synced_frame = frame;
    renderer::phase_timer_finish(sync_timer);
    return;
  }

  const renderer::PhaseTimer reconcile_timer = renderer::phase_timer_start("daxo.scene_reconcile");
  std::vector<RetainedBatch> old = std::move(scene.batches);
  scene.batches.clear();
  // Batches of another scene epoch are dropped before matching, so an equal id in the new scene
  // cannot pick up an old record.
  if (frame.scene_epoch != scene.reconciled_scene_epoch) drop_batches(scene, old);
  static const std::vector<qc::SceneBatch> kNoBatches;
  auto [list, report] =
      reconcile_scene_batches(scene, frame.batches ? *frame.batches : kNoBatches, std::move(old));
  scene.batches = std::move(list);

  // Read after the reconcile and not before, because a texture page reset inside it may have
  // marked the plan stale.
  const bool was_stale = scene.plan_stale;
  scene.plan_stale = was_stale || !report.scene_unchanged;
  scene.plan_reusable = report.scene_unchanged && !was_stale;

  // These marks describe what the records now hold and are what the next call compares against.
  // Setting the surface generation earlier would let the reconcile reuse geometry made for the old
  // surface.
  scene.reconciled_generation = scene.surface_generation;
  scene.synced_translate_generation = frame.translate_generation;
  scene.reconciled_scene_epoch = frame.scene_epoch;
  // The transform slots have just been filled from a new list, so no previous offsets are passed
  // here, unlike on the transform-only path.
  sync_retained_transforms(scene.transforms, offsets_of(frame), nullptr, true, surface);
  scene.plan_reusable = !scene.plan_stale;
  scene.last_synced_frame = frame;

  if (metrics) {
    scene.stats.syncs = inc_sat(scene.stats.syncs);
    if (report.scene_unchanged) scene.stats.reused_syncs = inc_sat(scene.stats.reused_syncs);
    count_into(scene.stats.sums, report);
  }
  // A set reporter takes the place of the built-in log line and is called even when metrics are
  // off.
  if (scene.stats_reporter)
    scene.stats_reporter();
  else if (metrics)
    log_retained_sync_stats(scene);
  renderer::phase_timer_finish(reconcile_timer);
  renderer::phase_timer_finish(sync_timer);
}

// ----- statistics -----------------------------------------------------------------------------------

std::string retained_sync_line(const RetainedSyncStats& s) {
  // Syncs that were not transform-only are reconciliations: 10 syncs with 7 direct ones give 3.
  // The guard keeps the unsigned subtraction from wrapping.
  const std::uint64_t reconciliations =
      s.syncs > s.direct_transform_syncs ? s.syncs - s.direct_transform_syncs : 0;
  return "renderer retained sync: direct_transform_syncs=" + std::to_string(s.direct_transform_syncs) +
         " batch_reconciliations=" + std::to_string(reconciliations);
}

// Writes at most one pair of lines per second and returns true only when it did. Until then the
// counters keep adding up, so no activity is lost between lines.
bool log_retained_sync_stats(RetainedScene& scene) {
  if (!scene.config.metrics_enabled) return false;
  RetainedSyncStats& s = scene.stats;
  const auto now = std::chrono::steady_clock::now();
  if (now - s.window_start < std::chrono::seconds(1)) return false;
  const auto& m = scene.mesh.counters;
  const bool any = s.syncs != 0 || s.reused_syncs != 0 || s.direct_transform_syncs != 0 ||
                   s.sums.mesh_uploads != 0 || s.gpu_images_evicted != 0 || s.texture_page_resets != 0 ||
                   s.upload_failures != 0 || m.spare_batches_taken != 0 || m.leftovers_dropped != 0 ||
                   m.mesh_buffer_shrinks != 0 || scene.transforms.counters.uploads != 0;
  // An idle window returns without moving window_start. The first activity after a quiet spell is
  // therefore logged at the next call instead of a second later.
  if (!any) return false;
  DAXO_LOG(Info, kLogTarget, retained_sync_line(s));
  DAXO_LOG(Info, kLogTarget,
           "renderer retained activity: mesh_uploads=" + std::to_string(s.sums.mesh_uploads) +
               " changed_parts=" + std::to_string(s.sums.changed_parts) +
               " unchanged_parts=" + std::to_string(s.sums.unchanged_parts) +
               " text_layout_hits=" + std::to_string(s.sums.text_layout_hits) +
               " text_layout_misses=" + std::to_string(s.sums.text_layout_misses) +
               " text_layout_evictions=" + std::to_string(s.sums.text_layout_evictions) +
               " spare_batches_taken=" + std::to_string(m.spare_batches_taken) +
               " leftovers_dropped=" + std::to_string(m.leftovers_dropped) +
               " gpu_images_evicted=" + std::to_string(s.gpu_images_evicted) +
               " texture_page_resets=" + std::to_string(s.texture_page_resets) +
               " transform_uploads=" + std::to_string(scene.transforms.counters.uploads) +
               " transform_upload_bytes=" + std::to_string(scene.transforms.counters.upload_bytes));
  // Resetting comes after the lines are built, because s refers to the scene's own counters.
  // window_start is set last, since the assignment overwrites it as well.
  s = RetainedSyncStats{};
  s.window_start = now;
  scene.mesh.counters = RetainedBufferCounters{};
  scene.transforms.counters = TransformTableCounters{};
  return true;
}

}  // namespace daxo::retained
