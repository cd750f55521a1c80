// The scene composition pass: repaint dirty widgets, rebuild dirty subtree
// scenes, flatten every visible root into draw batches; and the controller
// side of frame publication.
#include <algorithm>
#include <cmath>

#include "quorrel_base/abort.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/debug_overlay.hpp"

namespace daxo::quorrel_controller {

namespace {

LayoutRect moved_rect(LayoutRect r, Vec2 by) {
  r.center.x += by.x;
  r.center.y += by.y;
  return r;
}

bool any_radius(const std::array<float, 4>& r) { return r[0] > 0 || r[1] > 0 || r[2] > 0 || r[3] > 0; }

std::uint32_t clamp_u32(std::size_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(v); }
std::uint32_t sat_add_u32(std::uint32_t a, std::uint32_t b) {
  return a > UINT32_MAX - b ? UINT32_MAX : a + b;
}

void count_cache_replace(Controller& c, const VisualScene& old) {
  if (!controller_metrics_enabled()) return;
  c.activity.cache_replace.add(visual_scene_payload_bytes(old));
}

// Chain translation: the sum of the scene's transform-table entries over keys.
SceneTranslation chain_translation(const VisualScene& s, const std::vector<TransformKey>* keys) {
  SceneTranslation t;
  if (!keys) return t;
  for (const TransformKey& k : *keys) {
    auto it = s.transform_table.find(k);
    if (it != s.transform_table.end()) t += it->second;
  }
  return t;
}

bool has_positive_area(const ClipShape& c) {
  return !c.present() || (c.bounds.size.x > 0.0f && c.bounds.size.y > 0.0f);
}

void flatten_fragment(ComposedScene& out, const VisualScene& s, const DrawFragment& f,
                      const ClipShape& root_clip) {
  const Vec2 p{s.pending_translation.ndc.x, s.pending_translation.ndc.y};
  KeyArray chain;
  if (auto it = s.transform_chains.find(f.id); it != s.transform_chains.end()) chain = it->second;
  const SceneTranslation t = chain_translation(s, chain.get());

  // Fragments without a clip chain share one empty array.
  static const std::shared_ptr<const std::vector<ClipEntry>> kNoClipChain =
      std::make_shared<const std::vector<ClipEntry>>();
  std::shared_ptr<const std::vector<ClipEntry>> clip_chain = kNoClipChain;
  ClipShape static_clip = f.fixed_clip.moved(p.x, p.y);
  if (auto it = s.clip_chains.find(f.id); it != s.clip_chains.end() && it->second && !it->second->empty()) {
    auto chain = std::make_shared<std::vector<ClipEntry>>();
    chain->reserve(it->second->size());
    for (const ClipEntry& e : *it->second) {
      ClipEntry ne;
      ne.keys = e.keys;
      const SceneTranslation own = chain_translation(s, e.keys.get());
      ne.translation = own.ndc;
      ne.clip = e.clip.moved(p.x, p.y);
      chain->push_back(std::move(ne));
    }
    const ClipEntry& last = chain->back();
    if ((!last.keys || last.keys->empty()) && last.clip.present()) static_clip = last.clip;
    clip_chain = std::move(chain);
  }
  const ClipShape moving = f.moving_clip.moved(p.x, p.y);
  // A fragment whose clip collapsed, or whose moving clip left its fixed
  // clip, draws nothing on every path.
  if (!has_positive_area(f.clip)) return;
  if (static_clip.present() && moving.present() && !clip_intersect(static_clip, moving)) return;

  ClipShape effective;
  if (static_clip.present()) {
    effective = static_clip;
  } else if (f.clip.present()) {
    effective = f.clip.moved(p.x, p.y);
  }
  ClipShape fallback;
  if (!effective.present()) {
    fallback = root_clip;
  } else {
    auto i = clip_intersect(root_clip, effective);
    if (!i) return;
    // The rounded part: the effective clip's when it is smaller than a rounded root.
    ClipShape r = *i;
    if (root_clip.kind == kClipRounded) {
      float ea = effective.rounded.size.x * effective.rounded.size.y;
      if (!(ea > 0.0f)) ea = 0.0f;  // a negative or NaN product counts as 0
      float ra = std::fabs(root_clip.rounded.size.x * root_clip.rounded.size.y);
      if (std::isnan(ra)) ra = 0.0f;
      const bool use_effective = effective.kind == kClipRounded && ea < ra;
      const ClipShape& src = use_effective ? effective : root_clip;
      r.kind = kClipRounded;
      r.rounded = src.rounded;
      r.radii = src.radii;
    } else if (effective.kind == kClipRounded) {
      r.kind = kClipRounded;
      r.rounded = effective.rounded;
      r.radii = effective.radii;
    } else {
      r.kind = kClipRect;
    }
    fallback = r;
  }
  ClipShape transform_clip;
  if (static_clip.present()) {
    if (auto i = clip_intersect(root_clip, static_clip)) transform_clip = *i;
  }

  SceneBatch b;
  b.transform_chain = chain;
  b.image_items = f.images;
  b.rect_prims = f.rects;
  b.text_items = f.texts;
  b.clip_chain = std::move(clip_chain);
  b.id = f.id;
  b.content_signature = f.generation;
  b.base_translation = t.ndc;
  b.geometry_offset = {f.translation.ndc.x + p.x, f.translation.ndc.y + p.y};
  b.total_translation_ndc = {b.base_translation.x + b.geometry_offset.x,
                             b.base_translation.y + b.geometry_offset.y};
  b.total_translation_pixels = {t.px.x + f.translation.px.x + s.pending_translation.px.x,
                                t.px.y + f.translation.px.y + s.pending_translation.px.y};
  b.mesh = f.mesh;
  b.layer = f.z_order;
  b.opacity = f.opacity;
  b.transform_clip = transform_clip;
  b.content_clip = moving;
  b.fallback_clip = fallback;
  b.clip_mode = f.clip_mode;
  b.has_shadow = f.has_shadow;
  composed_scene_push_batch(out, std::move(b));
}

}  // namespace

void composed_scene_push_batch(ComposedScene& scene, SceneBatch b) {
  if (b.image_count() == 0 && b.rect_count() == 0 && b.index_count() == 0 && b.text_count() == 0) return;
  std::uint64_t g = 0;
  if (!scene.batches.empty()) {
    const SceneBatch& prev = scene.batches.back();
    g = prev.group_key;
    if ((b.has_shadow || prev.has_shadow || b.layer != prev.layer) && g != UINT64_MAX) ++g;
  }
  b.draw_order = scene.batches.size();
  b.group_key = g;
  b.layer_index = scene.layers.size();
  SceneLayer layer;
  layer.index = scene.layers.size();
  layer.batch = scene.batches.size();
  layer.group = g;
  auto range = [](std::uint32_t& total, std::size_t count) {
    RangeU32 r{total, clamp_u32(count)};
    total = sat_add_u32(total, r.count);
    return r;
  };
  layer.vertices = range(scene.total_vertices, b.vertex_count());
  layer.indices = range(scene.total_indices, b.index_count());
  layer.images = range(scene.total_images, b.image_count());
  layer.rects = range(scene.total_rects, b.rect_count());
  layer.texts = range(scene.total_texts, b.text_count());
  layer.layer = b.layer;
  layer.fallback_clip = b.fallback_clip;
  layer.clip_mode = b.clip_mode;
  layer.has_shadow = b.has_shadow;
  scene.layers.push_back(layer);
  scene.batches.push_back(std::move(b));
}

ClipShape parent_child_clip(Controller& c, WidgetId parent, WidgetId child) {
  WidgetNode* p = c.node(parent);
  if (!p) abort_with("child has a parent widget");
  const LayoutRect local{{0, 0}, p->frame.size};
  const LayoutRect r = p->widget->child_clip_rect(local, child, c.metrics);
  p = c.node(parent);
  if (!p) abort_with("child has a parent widget");
  return ClipShape::rect(moved_rect(r, p->frame.center));
}

void translate_log_push(Controller& c, const TransformKey& key, Vec2 delta) {
  TranslateLog& log = c.translate_log;
  if (!log.empty() && log.newest().generation != c.scene_generation) log.clear();
  if (log.size() >= TranslateLog::kCapacity) log.drop_oldest();
  c.scene_generation = sat_add(c.scene_generation, 1);
  c.needs_compose = true;
  log.push_back({key, c.scene_generation, delta});
}

void count_scene_merge(Controller& c, const MergeCounts& m) {
  if (!controller_metrics_enabled()) return;
  c.activity.subtree.add(m.fragments * sizeof(DrawFragment));
  c.activity.subtree.add(m.fragment_capacity * sizeof(DrawFragment));
  c.activity.subtree.add(m.groups * sizeof(SceneGroup));
  c.activity.subtree.add(m.group_capacity * sizeof(SceneGroup));
}

void controller_rebuild_widget_scene(Controller& c, WidgetId id) {
  WidgetNode* n = c.node(id);
  if (!n) return;
  const std::uint64_t generation = sat_add(n->own_scene_generation, 1);
  if (!n->scene_dirty) return;
  QuorrelWidget* w = n->widget.get();
  const std::string_view type_name = w->type_name();
  const std::uint8_t render_class = w->render_class();
  const LayoutRect local{{0, 0}, n->frame.size};
  PaintList list = w->paint(local, c.metrics);
  n = c.node(id);
  if (!n) return;
  count_cache_replace(c, n->own_scene);
  VisualScene scene = std::move(n->own_scene);
  visual_scene_clear(scene);
  const LayoutRect frame = n->frame;
  const std::int32_t z = n->params.z_index;

  FragmentIdSeed seed{std::nullopt, c.controller_serial, id, generation, generation, 0};
  LevelContext level;
  level.widget = id;
  level.type_name = type_name;
  level.render_class = render_class;
  level.list = &list;
  level.bounds = frame;
  level.offset = frame.center;
  level.z_order = z;
  level.seed = &seed;
  level.scene = &scene;
  const std::optional<Instant> layer_deadline = visual_scene_build(c, level);
  const std::optional<Instant> own_deadline = w->next_repaint_deadline();

  n = c.node(id);
  if (!n) return;
  n->repaint_deadline = earlier_deadline(layer_deadline, own_deadline);
  n->own_scene_generation = generation;
  n->own_scene = std::move(scene);
  n->scene_dirty = false;
  for (auto it = c.layer_cache.begin(); it != c.layer_cache.end();) {
    it = (it->first.widget == id && it->second.generation != generation) ? c.layer_cache.erase(it)
                                                                         : std::next(it);
  }
}

void controller_rebuild_subtree_scene(Controller& c, WidgetId id) {
  WidgetNode* n = c.node(id);
  if (!n) return;
  const bool dirty = n->subtree_scene_dirty;
  const bool shown = n->visible && n->layout_visible;
  const bool clip_flag = n->params.clip;
  const std::int32_t z = n->params.z_index;
  const float opacity = n->opacity;
  const LayoutRect frame = n->frame;
  QuorrelWidget* w = n->widget.get();
  const LayoutRect content = moved_rect(w->content_rect({{0, 0}, frame.size}, c.metrics), frame.center);
  const std::array<float, 4> radii = w->corner_radii(content, c.metrics);
  const bool rounded = any_radius(radii);
  const bool clips_content = w->clips_content();
  const bool scroll_container = w->is_scroll_container();
  const std::optional<WidgetId> fixed_child = w->scroll_content_child();
  n = c.node(id);
  if (!n) return;
  const std::vector<WidgetId> children = n->children;
  if (!dirty) return;
  if (controller_metrics_enabled() && !children.empty()) c.activity.traversal.add(children.size() * 8);
  if (!shown) {
    count_cache_replace(c, n->subtree_scene);
    visual_scene_clear(n->subtree_scene);
    n->subtree_scene_dirty = false;
    return;
  }
  controller_rebuild_widget_scene(c, id);
  n = c.node(id);
  if (!n) return;
  count_cache_replace(c, n->subtree_scene);
  VisualScene s = std::move(n->subtree_scene);
  visual_scene_clear(s);

  SceneInsertion own;
  own.opacity = opacity;
  count_scene_merge(c, visual_scene_merge(s, n->own_scene, own));

  ClipShape children_clip;
  if (clip_flag) children_clip = rounded ? ClipShape::rounded_rect(content, radii) : ClipShape::rect(content);

  for (WidgetId child : children) {
    controller_rebuild_subtree_scene(c, child);
    WidgetNode* cn = c.node(child);
    if (!cn) {
      count_scene_merge(c, {});
      continue;
    }
    ClipShape clip = children_clip;
    if (clips_content && clip_flag) {
      clip = parent_child_clip(c, id, child);
      cn = c.node(child);
    }
    SceneInsertion ins;
    ins.parent = s.root;
    if (scroll_container && !(fixed_child && *fixed_child == child)) ins.key = TransformKey::widget(id);
    ins.z_floor_set = true;
    ins.z_floor = z;
    ins.clip = clip;
    ins.opacity = opacity;
    ins.fixed_clip = ins.key.has_value();
    count_scene_merge(c, visual_scene_merge(s, cn->subtree_scene, ins));
  }

  n = c.node(id);
  if (!n) return;
  const float W = c.metrics.width_px, H = c.metrics.height_px;
  const Vec2 ct = n->child_translation;
  if (std::fabs(ct.x) > kTinyDelta || std::fabs(ct.y) > kTinyDelta) {
    visual_scene_add_translation(s, TransformKey::widget(id), ct, {ct.x * W / 2, -ct.y * H / 2});
  }
  const Vec2 tr = n->translation;
  if (std::fabs(tr.x) > kTinyDelta || std::fabs(tr.y) > kTinyDelta) {
    s.pending_translation += SceneTranslation{tr, {tr.x * W / 2, -tr.y * H / 2}};
  }
  n->subtree_scene = std::move(s);
  n->subtree_scene_dirty = false;
}

const ComposedScene& controller_scene_compose(Controller& c) {
  if (c.needs_layout) controller_flush_layout(c);
  if (c.needs_compose) {
    if (controller_metrics_enabled()) ++c.activity.scene_rebuilds;
    ComposedScene out;
    const std::vector<WidgetId> roots = c.roots;
    for (WidgetId r : roots) {
      WidgetNode* n = c.node(r);
      if (!n) continue;
      const bool clip_flag = n->params.clip;
      const bool shown = n->visible && n->layout_visible;
      const LayoutRect frame = n->frame;
      QuorrelWidget* w = n->widget.get();
      const LayoutRect content = moved_rect(w->content_rect({{0, 0}, frame.size}, c.metrics), frame.center);
      const std::array<float, 4> radii = w->corner_radii(content, c.metrics);
      const bool rounded = any_radius(radii);
      if (!shown) continue;
      controller_rebuild_subtree_scene(c, r);
      n = c.node(r);
      if (!n) continue;
      const VisualScene& s = n->subtree_scene;
      ClipShape root_clip;
      if (clip_flag) {
        root_clip = rounded ? ClipShape::rounded_rect(content, radii) : ClipShape::rect(content);
      } else if (s.root) {
        root_clip = ClipShape::rect(moved_rect(s.groups[*s.root].bounds, s.pending_translation.ndc));
      } else {
        root_clip = ClipShape::rect(n->frame);
      }
      for (const DrawFragment& f : s.fragments) flatten_fragment(out, s, f, root_clip);
    }
    if (c.ui_debug) composed_scene_push_batch(out, debug_overlay_batch(c));
    c.composed = std::move(out);
    c.needs_compose = false;
  }
  controller_activity_log_step(c);
  return c.composed;
}

void publish_scene(PublishedFrame& out, const PublishedFrame* previous, Controller& c, Instant now,
                   const std::array<float, 4>& clear_colour) {
  if (c.needs_layout) controller_flush_layout(c);
  const TranslateLog& log = c.translate_log;
  bool replay = previous != nullptr && previous->batches &&
                previous->controller_serial == c.controller_serial &&
                previous->width_px == c.metrics.width_px && previous->height_px == c.metrics.height_px &&
                previous->scale == c.metrics.scale && !c.needs_layout && !c.forces_recomposition();
  if (replay) {
    // Nothing changed since the previous publication, or only translations
    // recorded in the log, which must reach back to that publication.
    if (previous->scene_epoch == c.scene_generation) {
      replay = true;
    } else {
      replay = !log.empty() && log.newest().generation == c.scene_generation &&
               log.at(0).generation <= sat_add(previous->scene_epoch, 1);
    }
  }
  out.published_at = now;
  out.controller_serial = c.controller_serial;
  out.width_px = c.metrics.width_px;
  out.height_px = c.metrics.height_px;
  out.scale = c.metrics.scale;
  out.clear_colour = clear_colour;
  out.scene_epoch = c.scene_generation;
  out.translate_generation = c.translate_generation();
  if (replay) {
    out.batches = previous->batches;
    out.transform_offsets = previous->transform_offsets;
    for (std::size_t i = 0; i < log.size(); ++i) {
      const TranslateRecord& r = log.at(i);
      if (r.generation <= previous->scene_epoch) continue;
      out.transform_offsets[r.key] += delta_translation(r.delta.x, r.delta.y, c.metrics);
    }
    out.composed = false;
    return;
  }
  const ComposedScene& composed = controller_scene_compose(c);
  out.batches = std::make_shared<const std::vector<SceneBatch>>(composed.batches);
  out.transform_offsets.clear();
  out.composed = true;
}

}  // namespace daxo::quorrel_controller
