// Turns a widget's paint list into its own retained scene: one group per
// level of the list, one fragment per level that painted something, stable
// fragment ids, and cached layers reused while the display metrics hold.
#include <algorithm>
#include <cmath>

#include "quorrel_controller/controller.hpp"
#include "quorrel_base/siphash.hpp"

namespace daxo::quorrel_controller {

namespace {

// Hashes serial, widget and counter into a base id and, when the seed has a scope, hashes that
// base again together with the scope. The generation is not part of the input, so a fragment keeps
// its id across rebuilds as long as the counter reaches it at the same value.
std::uint64_t fragment_id(const FragmentIdSeed& seed) {
  SipHasher13 h;
  h.write_u64(seed.serial);
  h.write_u64(seed.widget);
  h.write_u32(seed.counter);
  const std::uint64_t base = h.finish();
  std::uint64_t id = base;
  if (seed.scope) {
    SipHasher13 s;
    s.write("draw-fragment", 13);
    s.write_u8(0xFF);
    s.write_u64(base);
    s.write_u64(*seed.scope);
    id = s.finish();
  }
  return id;
}

}  // namespace

// Returns the id for the seed's current counter, then advances the counter. With a cache, ids are
// stored by counter, so a rebuild that starts again at 0 reads them back instead of hashing. The
// stored ids hold for one serial, widget and scope; a change in any of the three empties the list.
std::uint64_t next_fragment_id(FragmentIdSeed& seed) {
  std::uint64_t id;
  if (FragmentIdCache* cache = seed.cache) {
    if (cache->serial != seed.serial || cache->widget != seed.widget || cache->scope != seed.scope) {
      cache->ids.clear();
      cache->serial = seed.serial;
      cache->widget = seed.widget;
      cache->scope = seed.scope;
    }
    if (seed.counter < cache->ids.size()) {
      id = cache->ids[seed.counter];
    } else {
      id = fragment_id(seed);
      // Appending only at the exact end keeps ids[n] the id of counter n. With 3 ids stored,
      // counter 3 is added, while counter 5 would be hashed and returned but not stored.
      if (seed.counter == cache->ids.size()) cache->ids.push_back(id);
    }
  } else {
    id = fragment_id(seed);
  }
  // The counter stops at its top value; wrapping to 0 would hand out the ids of the first
  // fragments again.
  if (seed.counter != UINT32_MAX) ++seed.counter;
  return id;
}

namespace {

// std::min returns its first argument when the comparison involves NaN, so NaN is sorted out
// beforehand: a NaN edge gives way to the other one, and the result is NaN only when both are.
float union_lo(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}
float union_hi(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

// Counts capacity, not size, so reserved but unused room is included. Nested lists are left out
// because visual_scene_build calls this once for each level it visits.
std::uint64_t paint_list_input_bytes(const PaintList& l) {
  std::uint64_t bytes = l.vertices.capacity() * kMeshVertexBytes + l.indices.capacity() * 2 +
                        l.images.capacity() * sizeof(PaintImage) + l.rects.capacity() * sizeof(PaintRect) +
                        l.children.capacity() * sizeof(PaintChild) + l.texts.capacity() * sizeof(PaintText);
  for (const PaintText& t : l.texts) bytes += t.text.capacity() + t.style_runs.capacity() * sizeof(StyleRun);
  return bytes;
}

}  // namespace

// Adds this level's group, then its fragment, then recurses into the children in list order, so a
// parent's group index is lower than its children's. With shared_owner set the list is only read.
// Otherwise a level that paints has its vectors moved into the fragment, and the children are
// cleared at the end, so an unshared list serves for one build.
std::optional<Instant> visual_scene_build(Controller& c, const LevelContext& level) {
  const bool shared = level.shared_owner != nullptr;
  const PaintList& list = shared ? *level.shared_list : *level.list;
  SceneRebuild& rebuild = *level.scene;
  VisualScene& scene = rebuild.scene();
  const bool metrics_on = controller_metrics_enabled();
  if (metrics_on) {
    // Has to be measured before the unshared branch below moves the vectors out of the list.
    const std::uint64_t bytes = paint_list_input_bytes(list);
    c.activity.scene_input.add(bytes);
    if (bytes > 0) {
      auto& w = c.activity.scene_input_widgets[std::string(level.type_name)];
      ++w.count;
      w.bytes += bytes;
      auto& k = c.activity.scene_input_classes[level.render_class];
      ++k.count;
      k.bytes += bytes;
    }
    c.activity.traversal.add(list.children.capacity() * sizeof(PaintChild));
  }

  LayoutRect bounds = level.bounds;
  // Grows the bounds to take in the shadow, given as centre and size relative to the level's
  // offset. Bounds centred at (50, 50) with size 100x100, offset (50, 50) and shadow {0, 4, 120,
  // 120} give edges -10..110 and -6..114, so the new centre is (50, 54) and the size 120x120.
  if (list.shadow_bounds) {
    const auto& sb = *list.shadow_bounds;
    const float scx = sb[0] + level.offset.x, scy = sb[1] + level.offset.y;
    const float lo_x = union_lo(bounds.center.x - bounds.size.x / 2, scx - sb[2] / 2);
    const float lo_y = union_lo(bounds.center.y - bounds.size.y / 2, scy - sb[3] / 2);
    const float hi_x = union_hi(bounds.center.x + bounds.size.x / 2, scx + sb[2] / 2);
    const float hi_y = union_hi(bounds.center.y + bounds.size.y / 2, scy + sb[3] / 2);
    bounds = {{(lo_x + hi_x) / 2, (lo_y + hi_y) / 2}, {hi_x - lo_x, hi_y - lo_y}};
  }

  SceneGroup group;
  group.parent = level.parent;
  group.key = level.key;
  group.bounds = bounds;
  group.first_fragment = rebuild.fragment_count();
  group.clip = level.clip;
  group.z_order = level.z_order;
  group.shadow_or_isolated = level.isolated ? 1 : list.has_shadow;
  group.clip_mode = level.clip_mode;
  // A parent index that names no group added so far is dropped, and the group is added without a
  // parent.
  if (level.parent && *level.parent >= rebuild.group_count()) group.parent.reset();
  const std::uint32_t g = rebuild.add_group(std::move(group));

  if (list.draws_anything()) {
    const std::size_t cap_before = scene.fragments.capacity();
    DrawFragment f;
    // The id is drawn before clipping, so a fragment that is clipped away still uses up its
    // counter value and the ids drawn after it do not shift.
    f.id = next_fragment_id(*level.seed);
    f.generation = level.seed->generation;
    // Summed now because the unshared branch empties these vectors; it is reported further down
    // only if the fragment is kept.
    std::uint64_t moved = list.vertices.size() * kMeshVertexBytes + list.indices.size() * 2 +
                          list.images.size() * sizeof(PaintImage) + list.rects.size() * sizeof(PaintRect);
    for (const PaintText& t : list.texts) moved += text_item_bytes(t);
    auto mesh = std::make_shared<SceneMesh>();
    if (shared) {
      // The drawing never changes, so its items are referred to, not copied;
      // only the mesh, which the scene holds in its own form, is copied.
      mesh->vertices = list.vertices;
      mesh->indices = list.indices;
      f.images = SharedArray<PaintImage>(*level.shared_owner, &list.images);
      f.rects = SharedArray<PaintRect>(*level.shared_owner, &list.rects);
      f.texts = SharedArray<PaintText>(*level.shared_owner, &list.texts);
    } else {
      // This is the same object as list, so after the moves only what stays in place, such as
      // has_shadow and children, can still be read through list.
      PaintList& own = *level.list;
      mesh->vertices = std::move(own.vertices);
      mesh->indices = std::move(own.indices);
      f.images = std::make_shared<const std::vector<PaintImage>>(std::move(own.images));
      f.rects = std::make_shared<const std::vector<PaintRect>>(std::move(own.rects));
      f.texts = std::make_shared<const std::vector<PaintText>>(std::move(own.texts));
    }
    f.mesh = std::move(mesh);
    f.translation = position_translation(level.offset.x, level.offset.y, c.metrics);
    f.z_order = level.z_order;
    f.opacity = 1.0f;
    f.clip_mode = level.clip_mode;
    f.has_shadow = list.has_shadow;
    f.fixed_clip = level.fixed_clip;
    f.moving_clip = level.moving_clip;
    std::optional<DrawFragment> placed = std::move(f);
    if (level.clip.present()) {
      // An empty intersection only arises from a zero-size clip; such a
      // fragment draws nothing, so it is not registered at all.
      // The clipped copy takes the original's place (the same handle, not a
      // clone); only a fragment that is not kept counts as dropped.
      std::optional<DrawFragment> clipped = draw_fragment_clip(*placed, level.clip);
      if (!clipped) draw_fragment_drop(*placed);
      placed = std::move(clipped);
    }
    if (placed) {
      rebuild.add_fragment(g, std::move(*placed), !shared);
      if (metrics_on) {
        c.activity.flatten.add(moved);
        const std::size_t cap_after = scene.fragments.capacity();
        if (cap_after > cap_before) c.activity.flatten.add((cap_after - cap_before) * sizeof(DrawFragment));
      }
    }
  }

  std::optional<Instant> deadline;
  for (const PaintChild& child : list.children) {
    // Placement is a centre and size relative to this level's offset. With offset (100, 80), a
    // placement of {10, -5, 40, 20} becomes centre (110, 75) and size 40x20, and that centre is
    // the child's own offset.
    const LayoutRect r{{child.placement[0] + level.offset.x, child.placement[1] + level.offset.y},
                       {child.placement[2], child.placement[3]}};
    if (child.cached_layer) {
      const ClipShape& clip = level.fixed_clip.present() ? level.fixed_clip : level.clip;
      deadline = earlier_deadline(
          deadline, visual_scene_insert_cached_layer(
                        c, level.widget, child.cached_layer, child.layer_key, level.seed->layer_generation,
                        level.type_name, level.render_class, r.center, clip, level.z_order, g, rebuild));
      continue;
    }
    if (!child.list) continue;
    const bool keyed = child.key.has_value();
    const bool has_fixed = level.fixed_clip.present();
    ClipShape n;
    // Under a fixed clip, a keyed child is clipped to its own rectangle and an unkeyed one
    // inherits level.clip, its own clip going into the moving clip below. Without a fixed clip, a
    // clipping child narrows level.clip; if the two do not overlap, the child and everything under
    // it is skipped, group included.
    if (has_fixed) {
      n = keyed ? ClipShape::rect(r) : level.clip;
    } else if (child.clip) {
      if (level.clip.present()) {
        auto i = clip_intersect(level.clip, ClipShape::rect(r));
        if (!i) continue;
        n = *i;
      } else {
        n = ClipShape::rect(r);
      }
    } else {
      n = level.clip;
    }
    // A keyed child starts afresh: its clip becomes the fixed clip for the levels below and the
    // moving clip is left empty. An unkeyed child passes both on, narrowing the moving one if it
    // clips.
    const ClipShape fixed = keyed ? n : level.fixed_clip;
    ClipShape moving;
    if (!keyed) {
      if (child.clip && has_fixed) {
        if (level.moving_clip.present()) {
          auto i = clip_intersect(level.moving_clip, ClipShape::rect(r));
          if (!i) continue;
          moving = *i;
        } else {
          moving = ClipShape::rect(r);
        }
      } else {
        moving = level.moving_clip;
      }
    }
    // The copy keeps the same seed and scene pointers, so one id counter and one rebuild run
    // through the whole tree.
    LevelContext sub = level;
    if (shared) {
      sub.shared_list = child.list.get();
    } else {
      sub.list = child.list.get();
    }
    sub.bounds = r;
    sub.offset = r.center;
    sub.clip = n;
    sub.fixed_clip = fixed;
    sub.moving_clip = moving;
    sub.parent = g;
    sub.isolated = child.isolated != 0;
    sub.clip_mode = child.isolated ? (child.clip ? 1 : 2) : (child.clip ? 1 : level.clip_mode);
    if (keyed) {
      // The scope goes into the key so that equal child keys under different scopes of one widget
      // remain apart.
      sub.key = level.seed->scope
                    ? TransformKey::scoped_child_list(level.widget, *level.seed->scope, *child.key)
                    : TransformKey::child_list(level.widget, *child.key);
    } else {
      sub.key.reset();
    }
    deadline = earlier_deadline(deadline, visual_scene_build(c, sub));
  }
  // Waits until the loop is done, since the loop reads the nested lists through these children. A
  // shared list keeps its children for the next build.
  if (!shared) level.list->children.clear();
  return deadline;
}

// Rebuilds the layer's cached scene if needed, adds a group for it, and merges the scene under
// that group. The layer is built without the position o, which enters only through the transform
// table, so the same cached scene can be placed elsewhere without a rebuild.
std::optional<Instant> visual_scene_insert_cached_layer(Controller& c, WidgetId w,
                                                        const std::shared_ptr<const PaintList>& list,
                                                        std::uint64_t k, std::uint64_t q,
                                                        std::string_view type_name, std::uint8_t render_class,
                                                        Vec2 o, const ClipShape& clip, std::int32_t z,
                                                        std::uint32_t parent, SceneRebuild& s) {
  const LayerCacheKey key{w, k};
  auto [it, added] = c.layer_cache.try_emplace(key);
  LayerCacheEntry* entry = &it->second;
  // A drawing that holds itself under its own key is built on its own.
  LayerCacheEntry nested;
  if (entry->building) entry = &nested;
  // The drawing is compared by handle, not by content: an equal list behind another handle is
  // rebuilt, and so is the same list after the metrics change.
  const bool reuse = !added && entry != &nested && entry->drawing == list && metrics_equal(entry->metrics, c.metrics);
  if (!reuse) {
    // The entry stays in the cache (elements keep their place while others
    // come and go), its scene rebuilt over the last one.
    entry->building = true;
    FragmentIdSeed seed{k, c.controller_serial, w, q, q, 0, &entry->fragment_ids};
    SceneRebuild layer(entry->scene);
    LevelContext level;
    level.widget = w;
    level.type_name = type_name;
    level.render_class = render_class;
    level.shared_list = list.get();
    level.shared_owner = &list;
    level.seed = &seed;
    level.scene = &layer;
    entry->deadline = visual_scene_build(c, level);
    layer.finish();
    entry->drawing = list;
    entry->metrics = c.metrics;
    entry->building = false;
  }

  SceneGroup g;
  g.parent = parent < s.group_count() ? std::optional<std::uint32_t>(parent) : std::nullopt;
  g.key = TransformKey::cached_layer(w, k);
  if (entry->scene.root) {
    g.bounds = entry->scene.groups[*entry->scene.root].bounds;
    g.bounds.center.x += entry->scene.pending_translation.ndc.x;
    g.bounds.center.y += entry->scene.pending_translation.ndc.y;
  }
  g.first_fragment = s.fragment_count();
  g.z_order = z;
  const std::uint32_t gi = s.add_group(std::move(g));
  // Records the placement in both units. With o = (0.5, 0.25) and 800x600 pixels, the pixel part
  // is (200, -75); y changes sign because the two systems point in opposite directions.
  s.scene().transform_table[TransformKey::cached_layer(w, k)] =
      SceneTranslation{{o.x, o.y}, {o.x * c.metrics.width_px / 2, -o.y * c.metrics.height_px / 2}};

  SceneInsertion ins;
  ins.parent = gi;
  ins.z_floor_set = true;
  ins.z_floor = z;
  ins.clip = clip;
  ins.opacity = 1.0f;
  ins.fixed_clip = true;
  count_scene_merge(c, s.merge(entry->scene, ins));

  // Written on reuse as well as after a rebuild, so the entry carries the generation of its latest
  // insertion.
  entry->generation = q;
  return entry->deadline;
}

}  // namespace daxo::quorrel_controller
