// The scene composition pass: repaint dirty widgets, rebuild dirty subtree
// scenes, flatten every visible root into draw batches; and the controller
// side of frame publication.
#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <unordered_set>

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

bool batch_draws(const SceneBatch& b) {
  return b.image_count() != 0 || b.rect_count() != 0 || b.index_count() != 0 || b.text_count() != 0;
}

// The batch of one fragment of a root's subtree scene, or nothing when the
// fragment draws nothing.
std::optional<SceneBatch> flatten_fragment(const VisualScene& s, const DrawFragment& f,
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
  if (!has_positive_area(f.clip)) return std::nullopt;
  if (static_clip.present() && moving.present() && !clip_intersect(static_clip, moving)) return std::nullopt;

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
    if (!i) return std::nullopt;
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
  if (!batch_draws(b)) return std::nullopt;
  return b;
}

}  // namespace

namespace {

// Numbers the batch at `i` after the batches before it (draw order, layer
// index, group key) and makes its layer, advancing the scene's running totals.
SceneLayer number_batch(ComposedScene& scene, std::size_t i) {
  SceneBatch& b = scene.batches[i];
  std::uint64_t g = 0;
  if (i > 0) {
    const SceneBatch& prev = scene.batches[i - 1];
    g = prev.group_key;
    if ((b.has_shadow || prev.has_shadow || b.layer != prev.layer) && g != UINT64_MAX) ++g;
  }
  b.draw_order = i;
  b.group_key = g;
  b.layer_index = i;
  SceneLayer layer;
  layer.index = i;
  layer.batch = i;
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
  return layer;
}

}  // namespace

void composed_scene_push_batch(ComposedScene& scene, SceneBatch b) {
  if (!batch_draws(b)) return;
  scene.batches.push_back(std::move(b));
  scene.layers.push_back(number_batch(scene, scene.batches.size() - 1));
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
  // Built over the last scene in place: nothing below calls the widget, and
  // the node stays where it is.
  SceneRebuild scene(n->own_scene);
  const LayoutRect frame = n->frame;
  const std::int32_t z = n->params.z_index;

  FragmentIdSeed seed{std::nullopt, c.controller_serial, id, generation, generation, 0, &n->fragment_ids};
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
  scene.finish();
  const std::optional<Instant> own_deadline = w->next_repaint_deadline();

  n = c.node(id);
  if (!n) return;
  n->repaint_deadline = earlier_deadline(layer_deadline, own_deadline);
  n->own_scene_generation = generation;
  n->scene_dirty = false;
  for (auto it = c.layer_cache.begin(); it != c.layer_cache.end();) {
    it = (it->first.widget == id && it->second.generation != generation) ? c.layer_cache.erase(it)
                                                                         : std::next(it);
  }
}

namespace {

// Exact equality: floats by their bits, so -0 and +0 (whose sums can differ)
// or NaNs never pass for the same input.
bool same_bits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}
bool same_insertion(const SceneInsertion& a, const SceneInsertion& b) {
  return a.parent == b.parent && same_key_words(a.key, b.key) && a.z_floor_set == b.z_floor_set &&
         a.z_floor == b.z_floor && same_clip_bits(a.clip, b.clip) && same_bits(a.opacity, b.opacity) &&
         a.fixed_clip == b.fixed_clip;
}

// Rebuilds a subtree scene by merging its sources in order, keeping the
// segments of the previous build whose inputs are unchanged where they are.
// The result equals merging every source into a cleared scene: a segment is
// only kept while everything before it sits at the same place, a changed
// segment is rewritten in place when its merge has the same shape (groups,
// keys, fragment ids), and from the first other change on the scene is cut
// back and the remaining sources are merged again.
class SegmentedMerge {
 public:
  // While in place, the old segments are read from and overwritten in the
  // same list: segment `used_` is the next old one, those before it are new.
  SegmentedMerge(Controller& c, VisualScene& s, std::vector<SceneSegment> old, bool reuse)
      : c_(c), s_(s), segments_(std::move(old)), in_place_(reuse) {
    if (!in_place_) {
      count_cache_replace(c_, s_);
      visual_scene_clear(s_);
      segments_.clear();  // the storage is reused
    } else {
      total_ = segments_.size();
      change_.begin(s_);
    }
    // The transform table and the pending translation are derived again on
    // every build; only groups, fragments and chains are kept.
    s_.transform_table.clear();
    s_.pending_translation = {};
  }

  void merge(WidgetId source, const VisualScene& src, const SceneInsertion& ins) {
    if (in_place_ && used_ < total_) {
      const SceneSegment& o = segments_[used_];
      const bool here = o.source == source && o.group_begin == group_pos_ && o.fragment_begin == fragment_pos_;
      const bool same_place =
          here && same_translation_bits(o.source_pending, src.pending_translation) && same_insertion(o.insertion, ins);
      if (same_place && o.source_revision == src.revision) {
        take_table(src);
        ++used_;
        group_pos_ = o.group_end;
        fragment_pos_ = o.fragment_end;
        return;
      }
      // Only the source's last change written again, when it started from
      // the revision merged here.
      if (same_place && rewrite_change(o, src, ins)) return;
      if (here && rewrite(o, source, src, ins)) return;
      cut_back();
    } else if (in_place_) {
      in_place_ = false;  // every old segment is in use; the rest is appended
    }
    append(source, src, ins);
  }

  // Drops old segments no source claimed; returns the new segment list.
  std::vector<SceneSegment> finish() {
    if (in_place_ && used_ < total_) cut_back();
    if (s_.revision != change_.from()) change_.record(s_, in_place_);
    return std::move(segments_);
  }

  WidgetId owner_ = 0;

 private:
  void take_table(const VisualScene& src) {
    if (src.groups.empty()) return;
    for (const auto& [key, value] : src.transform_table) s_.transform_table.try_emplace(key, value);
  }

  SceneSegment record(WidgetId source, const VisualScene& src, const SceneInsertion& ins) const {
    SceneSegment seg;
    seg.source = source;
    seg.source_revision = src.revision;
    seg.source_pending = src.pending_translation;
    seg.insertion = ins;
    seg.stamp = next_scene_stamp();
    return seg;
  }

  void append(WidgetId source, const VisualScene& src, const SceneInsertion& ins) {
    SceneSegment seg = record(source, src, ins);
    seg.group_begin = static_cast<std::uint32_t>(s_.groups.size());
    seg.fragment_begin = static_cast<std::uint32_t>(s_.fragments.size());
    count_scene_merge(c_, visual_scene_merge(s_, src, ins));
    seg.group_end = static_cast<std::uint32_t>(s_.groups.size());
    seg.fragment_end = static_cast<std::uint32_t>(s_.fragments.size());
    group_pos_ = seg.group_end;
    fragment_pos_ = seg.fragment_end;
    segments_.push_back(std::move(seg));
  }

  // Only the fragments the source's last change wrote, written again over
  // its old segment, when that change started from the merged revision.
  bool rewrite_change(const SceneSegment& o, const VisualScene& src, const SceneInsertion& ins) {
    const auto written = visual_scene_merge_change(s_, src, ins, o.source_revision, o.group_begin, o.group_end,
                                                   o.fragment_begin, o.fragment_end);
    if (!written) return false;
    // What the source's change kept in place stays kept here.
    change_.fragments(written->first, written->second, src.last_change.placement_kept);
    if (controller_metrics_enabled()) count_scene_merge(c_, {0, 0, written->second - written->first, 0});
    // The segment keeps its source, place, pending translation and
    // insertion (all compared equal before): only what says which content
    // it holds moves on.
    SceneSegment& seg = segments_[used_++];
    seg.source_revision = src.revision;
    seg.stamp = next_scene_stamp();
    group_pos_ = seg.group_end;
    fragment_pos_ = seg.fragment_end;
    return true;
  }

  // The source merged again over its old segment, when the merge has the
  // segment's shape; the rest of the scene stays as it is.
  bool rewrite(const SceneSegment& o, WidgetId source, const VisualScene& src, const SceneInsertion& ins) {
    // With the diagnostics on, what the rewrite replaces is counted.
    std::optional<VisualScene> old_part;
    if (controller_metrics_enabled()) {
      old_part.emplace();
      for (std::uint32_t f = o.fragment_begin; f < o.fragment_end && f < s_.fragments.size(); ++f) {
        old_part->fragments.push_back(s_.fragments[f]);
      }
    }
    bool groups_changed = false;
    const bool rewritten = visual_scene_merge_in_place(s_, src, ins, o.group_begin, o.group_end, o.fragment_begin,
                                                       o.fragment_end, &groups_changed);
    if (rewritten) {
      if (groups_changed) change_.groups_changed();
      change_.fragments(o.fragment_begin, o.fragment_end);
    }
    if (rewritten && old_part) {
      count_cache_replace(c_, *old_part);
      count_scene_merge(c_, {o.group_end - o.group_begin, 0, o.fragment_end - o.fragment_begin, 0});
    }
    if (old_part) old_part->fragments.clear();  // copies of handles the scene holds; nothing to release
    if (!rewritten) return false;
    keep_segment(o, source, src, ins);
    return true;
  }

  // The source's new segment over the place of its old one `o`, which it
  // was rewritten into.
  void keep_segment(const SceneSegment& o, WidgetId source, const VisualScene& src, const SceneInsertion& ins) {
    SceneSegment seg = record(source, src, ins);
    seg.group_begin = o.group_begin;
    seg.group_end = o.group_end;
    seg.fragment_begin = o.fragment_begin;
    seg.fragment_end = o.fragment_end;
    group_pos_ = seg.group_end;
    fragment_pos_ = seg.fragment_end;
    segments_[used_++] = std::move(seg);
  }

  // Removes everything from the current position on, leaving the scene as
  // merging the kept segments into a cleared scene would.
  void cut_back() {
    if (in_place_) segments_.resize(used_);
    in_place_ = false;
    const std::size_t keep_f = fragment_pos_, keep_g = group_pos_;
    // The transform users of a later fragment are the newest entries of
    // their lists; anything else means the bookkeeping cannot be cut back.
    bool tails = true;
    std::unordered_map<TransformKey, std::size_t, TransformKeyHash> popped;
    for (std::size_t f = s_.fragments.size(); tails && f-- > keep_f;) {
      const std::uint64_t id = s_.fragments[f].id;
      auto chain = s_.transform_chains.find(id);
      if (chain == s_.transform_chains.end() || !chain->second) continue;
      for (auto k = chain->second->rbegin(); tails && k != chain->second->rend(); ++k) {
        auto users = s_.transform_users.find(*k);
        std::size_t& n = popped[*k];
        tails = users != s_.transform_users.end() && users->second.size() > n &&
                users->second[users->second.size() - 1 - n] == id;
        ++n;
      }
    }
    // Erasing the later part costs about as much per fragment as merging
    // the kept part again, so a cut that keeps less than it drops starts over.
    if (!tails || keep_f < s_.fragments.size() - keep_f) {
      count_cache_replace(c_, s_);
      visual_scene_clear(s_);
      rebuild_kept();
      return;
    }
    if (controller_metrics_enabled() && s_.fragments.size() > keep_f) {
      VisualScene old_part;
      for (std::size_t f = keep_f; f < s_.fragments.size(); ++f)
        old_part.fragments.push_back(s_.fragments[f]);
      count_cache_replace(c_, old_part);
      old_part.fragments.clear();
    }
    for (const auto& [key, n] : popped) {
      auto users = s_.transform_users.find(key);
      users->second.resize(users->second.size() - n);
      if (users->second.empty()) s_.transform_users.erase(users);
    }
    for (std::size_t f = keep_f; f < s_.fragments.size(); ++f) {
      const std::uint64_t id = s_.fragments[f].id;
      s_.fragment_index.erase(id);
      s_.transform_chains.erase(id);
      s_.clip_chains.erase(id);
      draw_fragment_drop(s_.fragments[f]);
    }
    s_.fragments.resize(keep_f);
    s_.groups.resize(keep_g);
    for (SceneGroup& g : s_.groups) {
      while (!g.children.empty() && g.children.back() >= keep_g) g.children.pop_back();
    }
    if (s_.root && *s_.root >= keep_g) s_.root.reset();
    visual_scene_touch(s_);
  }

  // Falls back to merging the sources of the segments kept so far afresh.
  void rebuild_kept() {
    std::vector<SceneSegment> kept = std::move(segments_);
    segments_.clear();
    group_pos_ = fragment_pos_ = 0;
    s_.transform_table.clear();
    for (const SceneSegment& k : kept) {
      const WidgetNode* n = c_.node(k.source == 0 ? owner_ : k.source);
      if (!n) continue;
      append(k.source, k.source == 0 ? n->own_scene : n->subtree_scene, k.insertion);
    }
  }

  Controller& c_;
  VisualScene& s_;
  std::vector<SceneSegment> segments_;
  bool in_place_;
  std::size_t used_ = 0, total_ = 0;
  std::uint32_t group_pos_ = 0, fragment_pos_ = 0;
  // What the build changed while it stayed in place.
  SceneChangeNote change_;
};

}  // namespace

void controller_rebuild_subtree_scene(Controller& c, WidgetId id) {
  WidgetNode* n = c.node(id);
  // A clean subtree scene stands; its widget is not asked anything.
  if (!n || !n->subtree_scene_dirty) return;
  const bool shown = n->visible && n->layout_visible;
  const bool clip_flag = n->params.clip;
  const std::int32_t z = n->params.z_index;
  const float opacity = n->opacity;
  const LayoutRect frame = n->frame;
  QuorrelWidget* w = n->widget.get();
  // The children's clip when the node clips them: its content area with the
  // widget's corner radii. A node that does not clip is not asked for them.
  ClipShape children_clip;
  bool clips_content = false;
  if (clip_flag) {
    const LayoutRect content = moved_rect(w->content_rect({{0, 0}, frame.size}, c.metrics), frame.center);
    const std::array<float, 4> radii = w->corner_radii(content, c.metrics);
    children_clip = any_radius(radii) ? ClipShape::rounded_rect(content, radii) : ClipShape::rect(content);
    clips_content = w->clips_content();
  }
  const bool scroll_container = w->is_scroll_container();
  const std::optional<WidgetId> fixed_child = w->scroll_content_child();
  n = c.node(id);
  if (!n) return;
  if (controller_metrics_enabled() && !n->children.empty()) c.activity.traversal.add(n->children.size() * 8);
  if (!shown) {
    count_cache_replace(c, n->subtree_scene);
    visual_scene_clear(n->subtree_scene);
    n->subtree_segments.clear();
    n->subtree_scene_dirty = false;
    return;
  }
  if (n->scene_dirty) {
    controller_rebuild_widget_scene(c, id);
    n = c.node(id);
    if (!n) return;
  }
  // The segments of the last build are kept or rewritten in place while they
  // still describe the scene.
  const bool reuse = !n->subtree_segments.empty() && n->subtree_scene.revision == n->subtree_built_revision &&
                     !n->subtree_scene.duplicate_ids;
  // Merged where it stands: composing asks widgets only to paint and for
  // clips, and they hold no controller, so no node goes away meanwhile (a node
  // that did would end the program below rather than be written after).
  WidgetNode* const owner = n;
  VisualScene& s = n->subtree_scene;
  SegmentedMerge merged(c, s, std::move(n->subtree_segments), reuse);
  merged.owner_ = id;
  n->subtree_segments.clear();

  SceneInsertion own;
  own.opacity = opacity;
  merged.merge(0, n->own_scene, own);

  // What every child's insertion shares; the parent group, key and clip are
  // set per child (the first scene merged makes the root).
  SceneInsertion ins;
  ins.z_floor_set = true;
  ins.z_floor = z;
  ins.opacity = opacity;
  const bool clip_per_child = clips_content;
  if (!clip_per_child) ins.clip = children_clip;
  // The child list is read where it stands: composing changes no child list.
  for (std::size_t i = 0; i < owner->children.size(); ++i) {
    const WidgetId child = owner->children[i];
    WidgetNode* cn = c.node(child);
    // A clean child's scene stands as it is (the call would return at once).
    if (cn && cn->subtree_scene_dirty) {
      controller_rebuild_subtree_scene(c, child);
      if (c.node(id) != owner) abort_with("a widget was removed while its parent's scene was composed");
      cn = c.node(child);
    }
    if (!cn) {
      count_scene_merge(c, {});
      continue;
    }
    if (clip_per_child) {
      ins.clip = parent_child_clip(c, id, child);
      cn = c.node(child);
    }
    ins.parent = s.root;
    if (scroll_container && !(fixed_child && *fixed_child == child))
      ins.key = TransformKey::widget(id);
    else
      ins.key.reset();
    ins.fixed_clip = ins.key.has_value();
    merged.merge(child, cn->subtree_scene, ins);
  }
  std::vector<SceneSegment> segments = merged.finish();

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
  n->subtree_segments = std::move(segments);
  n->subtree_built_revision = n->subtree_scene.revision;
  n->subtree_scene_dirty = false;
}

namespace {

// Scales the fragments of `s` that hold the fragments of `source` (all of
// them when `all`) and returns the sorted positions it scaled. A merged
// subtree's fragments lie in one run in every ancestor's scene, so the run
// is found from its first id and checked id by id; the lookup per id is the
// fallback.
std::vector<std::uint32_t> scale_scene_alpha(VisualScene& s, const VisualScene& source, bool all, float ratio) {
  std::vector<std::uint32_t> touched;
  touched.reserve(all ? s.fragments.size() : source.fragments.size());
  auto scale = [&](std::uint32_t f) {
    DrawFragment& d = s.fragments[f];
    const float o = d.opacity * ratio;
    d.opacity = std::isnan(o) ? 0.0f : std::clamp(o, 0.0f, 1.0f);
    touched.push_back(f);
  };
  if (all) {
    for (std::uint32_t f = 0; f < s.fragments.size(); ++f) scale(f);
    return touched;
  }
  const std::vector<DrawFragment>& from = source.fragments;
  if (from.empty()) return touched;
  bool run = false;
  std::uint32_t first = 0;
  if (auto it = s.fragment_index.find(from.front().id); it != s.fragment_index.end()) {
    first = it->second;
    run = first <= s.fragments.size() && s.fragments.size() - first >= from.size();
    for (std::size_t i = 0; run && i < from.size(); ++i) run = s.fragments[first + i].id == from[i].id;
  }
  if (run) {
    for (std::size_t i = 0; i < from.size(); ++i) scale(first + static_cast<std::uint32_t>(i));
    return touched;
  }
  for (const DrawFragment& f : from) {
    auto it = s.fragment_index.find(f.id);
    if (it != s.fragment_index.end() && it->second < s.fragments.size()) scale(it->second);
  }
  std::sort(touched.begin(), touched.end());
  return touched;
}

// Gives every segment that holds a touched fragment a new stamp.
void renew_touched_segments(std::vector<SceneSegment>& segments, const std::vector<std::uint32_t>& touched) {
  // Segments lie in fragment order; walk both lists together.
  std::size_t k = 0;
  for (SceneSegment& seg : segments) {
    while (k < touched.size() && touched[k] < seg.fragment_begin) ++k;
    if (k < touched.size() && touched[k] < seg.fragment_end) seg.stamp = next_scene_stamp();
  }
}

// Writes the root scene's new fragment opacities into the batches the last
// composition made of them, so the composition keeps those batches instead of
// flattening the segments again. Only when that composition describes the
// scene as it is (valid, the root's segments recorded and flattened with the
// same stamps, nothing pending in the root); false leaves everything as it was.
bool write_composed_opacity(Controller& c, const WidgetNode& root) {
  const VisualScene& s = root.subtree_scene;
  if (!c.flattened_valid || c.ui_debug || root.subtree_scene_dirty || root.subtree_built_revision != s.revision ||
      root.subtree_segments.empty()) {
    return false;
  }
  const FlattenedRoot* made = nullptr;
  for (const FlattenedRoot& f : c.flattened) {
    if (f.root == root.id) made = &f;
  }
  if (!made || made->segments.size() != root.subtree_segments.size()) return false;
  std::vector<SceneBatch>& batches = c.composed.batches;
  // Every batch is checked first: a write happens only when all match.
  std::vector<std::pair<std::size_t, std::uint32_t>> writes;
  for (std::size_t si = 0; si < made->segments.size(); ++si) {
    const SceneSegment& seg = root.subtree_segments[si];
    const FlattenedSegment& fs = made->segments[si];
    if (fs.stamp == 0 || fs.stamp != seg.stamp || fs.batch_end > batches.size()) return false;
    // Flattening keeps fragment order and drops the ones that draw nothing.
    std::size_t b = fs.batch_begin;
    const std::uint32_t end = std::min<std::uint32_t>(seg.fragment_end, static_cast<std::uint32_t>(s.fragments.size()));
    for (std::uint32_t f = seg.fragment_begin; f < end && b < fs.batch_end; ++f) {
      if (batches[b].id != s.fragments[f].id) continue;
      writes.emplace_back(b, f);
      ++b;
    }
    if (b != fs.batch_end) return false;
  }
  for (const auto& [b, f] : writes) batches[b].opacity = s.fragments[f].opacity;
  return true;
}

}  // namespace

bool controller_scale_retained_opacity(Controller& c, WidgetId id, float ratio) {
  WidgetNode* n = c.node(id);
  if (!n || n->subtree_scene.fragments.empty()) return false;
  std::vector<WidgetNode*> chain;
  for (WidgetNode* a = n; a;) {
    if (a->subtree_scene.duplicate_ids) return false;
    chain.push_back(a);
    a = a->parent ? c.node(*a->parent) : nullptr;
  }
  // The revisions stay: each scene on the way is edited to exactly what a
  // merge from its (edited) sources would give, so a later merge may keep its
  // segments. The node's own segments record the old opacity in their
  // insertions and are merged afresh when the node's scene is next rebuilt.
  // The root's segments keep their stamps when its composed batches took the
  // new opacities; else they are flattened again.
  for (std::size_t k = 0; k < chain.size(); ++k) {
    WidgetNode& a = *chain[k];
    const std::vector<std::uint32_t> touched = scale_scene_alpha(a.subtree_scene, n->subtree_scene, k == 0, ratio);
    if (touched.empty()) continue;
    const bool root = k + 1 == chain.size();
    if (root && write_composed_opacity(c, a)) continue;
    renew_touched_segments(a.subtree_segments, touched);
    // The root's batches no longer follow from its revision alone: the next
    // composition flattens its renewed segments whole.
    if (root) {
      for (FlattenedRoot& f : c.flattened) {
        if (f.root == a.id) f.revision = 0;
      }
    }
  }
  ++c.activity.retained_opacity;
  c.scene_generation = sat_add(c.scene_generation, 1);
  c.needs_compose = true;
  return true;
}

namespace {

std::vector<std::optional<SceneTranslation>> key_values(const VisualScene& s,
                                                        const std::vector<TransformKey>& keys) {
  std::vector<std::optional<SceneTranslation>> out;
  out.reserve(keys.size());
  for (const TransformKey& k : keys) {
    auto it = s.transform_table.find(k);
    out.push_back(it == s.transform_table.end() ? std::nullopt : std::optional<SceneTranslation>(it->second));
  }
  return out;
}

// Whether the scene's entries for `keys` are still `values`.
bool same_key_values(const VisualScene& s, const std::vector<TransformKey>& keys,
                     const std::vector<std::optional<SceneTranslation>>& values) {
  if (keys.size() != values.size()) return false;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto it = s.transform_table.find(keys[i]);
    const bool present = it != s.transform_table.end();
    if (present != values[i].has_value()) return false;
    if (present && !same_translation_bits(it->second, *values[i])) return false;
  }
  return true;
}

// Flattens again, over the batches [batch_begin, batch_end) made of an
// unchanged segment of `s`, the fragments [lo, hi) of it that were written
// since (with the same ids and groups): their batches are overwritten when
// they come out as many as before. Returns the batches written, or nothing,
// with the batches unchanged, when their number differs.
std::optional<std::pair<std::size_t, std::size_t>> reflatten_written(const VisualScene& s, const ClipShape& root_clip,
                                                                     std::vector<SceneBatch>& batches,
                                                                     std::size_t batch_begin, std::size_t batch_end,
                                                                     std::uint32_t lo, std::uint32_t hi) {
  if (batch_end > batches.size() || batch_begin > batch_end) return std::nullopt;
  if (lo >= hi) return std::pair{batch_begin, batch_begin};
  // The batches lie in the order of their fragments; the ids did not change.
  auto position = [&](std::size_t b) -> std::optional<std::uint32_t> {
    auto it = s.fragment_index.find(batches[b].id);
    if (it == s.fragment_index.end()) return std::nullopt;
    return it->second;
  };
  std::size_t first = batch_begin, last = batch_end;
  for (std::size_t count = last - first; count > 0;) {
    const std::size_t half = count / 2, mid = first + half;
    const auto p = position(mid);
    if (!p) return std::nullopt;
    if (*p < lo) {
      first = mid + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  for (last = first; last < batch_end; ++last) {
    const auto p = position(last);
    if (!p) return std::nullopt;
    if (*p >= hi) break;
  }
  thread_local std::vector<SceneBatch> made;
  made.clear();
  for (std::uint32_t f = lo; f < hi && f < s.fragments.size(); ++f) {
    std::optional<SceneBatch> b = flatten_fragment(s, s.fragments[f], root_clip);
    if (!b) continue;
    if (made.size() == last - first) {
      made.clear();
      return std::nullopt;
    }
    made.push_back(std::move(*b));
  }
  if (made.size() != last - first) {
    made.clear();
    return std::nullopt;
  }
  for (std::size_t k = 0; k < made.size(); ++k) batches[first + k] = std::move(made[k]);
  made.clear();
  return std::pair{first, last};
}

// Flattens the visible roots into `out`. When `out` holds the previous
// composition and `old` says how it was made, runs of batches whose segment
// and inputs are unchanged stay where they are, changed runs of the same
// length are overwritten in place, and from the first change in length on
// the rest is flattened afresh; numbering is then redone from the first
// change, skipping kept runs whose numbering provably did not move. The
// result equals flattening everything into an empty scene.
std::vector<FlattenedRoot> flatten_roots(Controller& c, ComposedScene& out, std::vector<FlattenedRoot> old,
                                         bool in_place) {
  std::vector<FlattenedRoot> made;
  made.reserve(old.size());
  std::size_t pos = 0;
  std::size_t renumber_from = SIZE_MAX;
  std::vector<std::pair<std::size_t, std::size_t>> kept;  // runs left in place
  if (in_place) {
    // About one run per segment (a segment flattened again in part leaves
    // two): reserved once rather than grown run by run.
    std::size_t segments = 0;
    for (const FlattenedRoot& r : old) segments += r.segments.size();
    kept.reserve(segments + 1);
  }
  // Cut back to nothing, the old batches stay alive until the new ones are
  // built and are then released together, as a composition from nothing does.
  ComposedScene retired;
  auto cut = [&] {
    if (!in_place) return;
    in_place = false;
    if (pos == 0) {
      retired = std::move(out);
      out = ComposedScene{};
      // The new composition is usually about as large as the old one.
      out.batches.reserve(retired.batches.size());
      out.layers.reserve(retired.layers.size());
    } else {
      out.batches.resize(pos);
      out.layers.resize(pos);
    }
    renumber_from = std::min(renumber_from, pos);
  };
  const std::vector<WidgetId> roots = c.roots;
  for (WidgetId r : roots) {
    WidgetNode* n = c.node(r);
    if (!n) continue;
    // A hidden root draws nothing; its widget is not asked anything.
    if (!n->visible || !n->layout_visible) continue;
    const bool clip_flag = n->params.clip;
    const LayoutRect frame = n->frame;
    QuorrelWidget* w = n->widget.get();
    const LayoutRect content = moved_rect(w->content_rect({{0, 0}, frame.size}, c.metrics), frame.center);
    const std::array<float, 4> radii = w->corner_radii(content, c.metrics);
    const bool rounded = any_radius(radii);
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

    FlattenedRoot entry;
    entry.root = r;
    entry.revision = s.revision;
    entry.pending = s.pending_translation;
    entry.root_clip = root_clip;
    const std::size_t ri = made.size();
    FlattenedRoot* prior = in_place && ri < old.size() ? &old[ri] : nullptr;
    const bool same_root = prior && prior->root == r && same_translation_bits(prior->pending, entry.pending) &&
                           same_clip_bits(prior->root_clip, root_clip);
    // Segments recorded before an in-place edit of the scene no longer
    // describe its content: flatten them as unknown.
    const bool known = n->subtree_built_revision == s.revision;
    std::vector<SceneSegment> whole;
    if (n->subtree_segments.empty() || !known) {
      SceneSegment all;
      all.fragment_end = static_cast<std::uint32_t>(s.fragments.size());
      whole.push_back(std::move(all));
    }
    const std::vector<SceneSegment>& segments = whole.empty() ? n->subtree_segments : whole;
    entry.segments.reserve(segments.size());
    // When the scene was only rewritten in place since it was flattened, a
    // segment is flattened again only where its fragments were written.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> change;
    if (in_place && same_root && known && whole.empty() && prior->segments.size() == segments.size())
      change = visual_scene_change_since(s, prior->revision);
    // Overwriting batches in place pays only when a good part of them is kept;
    // otherwise the rest of the scene is flattened afresh at the end.
    if (in_place && same_root && known) {
      std::size_t kept_fragments = 0;
      for (std::size_t si = 0; si < segments.size() && si < prior->segments.size(); ++si) {
        const std::uint32_t fb = segments[si].fragment_begin, fe = segments[si].fragment_end;
        if (segments[si].stamp == prior->segments[si].stamp) {
          kept_fragments += fe - fb;
        } else if (change && prior->segments[si].stamp != 0) {
          const std::uint32_t lo = std::max(change->first, fb), hi = std::min(change->second, fe);
          kept_fragments += (fe - fb) - (lo < hi ? hi - lo : 0);
        }
      }
      if (kept_fragments * 2 < s.fragments.size()) cut();
    } else {
      cut();
    }
    for (std::size_t si = 0; si < segments.size(); ++si) {
      const SceneSegment& seg = segments[si];
      FlattenedSegment fs;
      fs.stamp = known ? seg.stamp : 0;
      FlattenedSegment* was =
          in_place && same_root && si < prior->segments.size() ? &prior->segments[si] : nullptr;
      if (was && fs.stamp != 0 && was->stamp == fs.stamp && was->batch_begin == pos) {
        // The same content uses the same keys; only their entries can differ.
        // The old record is not read again, so its lists are taken over.
        if (same_key_values(s, was->keys, was->key_values)) {
          fs.keys = std::move(was->keys);
          fs.key_values = std::move(was->key_values);
          fs.batch_begin = was->batch_begin;
          fs.batch_end = was->batch_end;
          kept.push_back({fs.batch_begin, fs.batch_end});
          pos = fs.batch_end;
          entry.segments.push_back(std::move(fs));
          continue;
        }
      }
      if (was && change && fs.stamp != 0 && was->stamp != 0 && was->batch_begin == pos &&
          same_key_values(s, was->keys, was->key_values)) {
        const std::uint32_t lo = std::max(change->first, seg.fragment_begin);
        const std::uint32_t hi = std::min(change->second, seg.fragment_end);
        if (const auto written = reflatten_written(s, root_clip, out.batches, was->batch_begin, was->batch_end, lo, hi)) {
          fs.keys = std::move(was->keys);
          fs.key_values = std::move(was->key_values);
          fs.batch_begin = was->batch_begin;
          fs.batch_end = was->batch_end;
          if (written->first < written->second) renumber_from = std::min(renumber_from, written->first);
          if (fs.batch_begin < written->first) kept.push_back({fs.batch_begin, written->first});
          if (written->second < fs.batch_end) kept.push_back({written->second, fs.batch_end});
          pos = fs.batch_end;
          entry.segments.push_back(std::move(fs));
          continue;
        }
      }
      // The new batches overwrite the segment's old ones in order; when their
      // number differs, everything from the first difference on is cut and
      // the rest goes to the end.
      std::size_t old_end = pos;
      if (in_place && prior && si < prior->segments.size() && prior->segments[si].batch_begin == pos) {
        old_end = prior->segments[si].batch_end;
      } else {
        cut();
      }
      fs.batch_begin = pos;
      renumber_from = std::min(renumber_from, pos);
      std::unordered_set<TransformKey, TransformKeyHash> seen;
      const std::size_t end = std::min<std::size_t>(seg.fragment_end, s.fragments.size());
      for (std::size_t f = seg.fragment_begin; f < end; ++f) {
        const DrawFragment& fragment = s.fragments[f];
        if (auto it = s.transform_chains.find(fragment.id); it != s.transform_chains.end() && it->second) {
          for (const TransformKey& k : *it->second) {
            if (seen.insert(k).second) fs.keys.push_back(k);
          }
        }
        std::optional<SceneBatch> b = flatten_fragment(s, fragment, root_clip);
        if (!b) continue;
        if (in_place && pos < old_end) {
          out.batches[pos] = std::move(*b);
        } else {
          cut();
          out.batches.push_back(std::move(*b));
        }
        ++pos;
      }
      if (pos != old_end) cut();
      fs.key_values = key_values(s, fs.keys);
      fs.batch_end = pos;
      entry.segments.push_back(std::move(fs));
    }
    // A root whose segments were not all matched leaves the old ones after it unusable.
    if (in_place && (!same_root || prior->segments.size() != entry.segments.size())) cut();
    made.push_back(std::move(entry));
  }
  if (in_place && (made.size() != old.size() || out.batches.size() != pos)) cut();
  if (c.ui_debug) {
    cut();
    SceneBatch overlay = debug_overlay_batch(c);
    if (batch_draws(overlay)) {
      renumber_from = std::min(renumber_from, out.batches.size());
      out.batches.push_back(std::move(overlay));
    }
  }

  // Numbering, from the first change on (or from the cut, for the totals).
  if (renumber_from != SIZE_MAX) {
    out.layers.resize(out.batches.size());
    const std::size_t k = renumber_from;
    auto end_of = [](const RangeU32& r) { return sat_add_u32(r.start, r.count); };
    if (k == 0) {
      out.total_vertices = out.total_indices = out.total_images = out.total_rects = out.total_texts = 0;
    } else {
      const SceneLayer& l = out.layers[k - 1];
      out.total_vertices = end_of(l.vertices);
      out.total_indices = end_of(l.indices);
      out.total_images = end_of(l.images);
      out.total_rects = end_of(l.rects);
      out.total_texts = end_of(l.texts);
    }
    std::size_t next_kept = 0;
    for (std::size_t i = k; i < out.batches.size();) {
      while (next_kept < kept.size() && kept[next_kept].first < i) ++next_kept;
      if (next_kept < kept.size() && kept[next_kept].first == i && kept[next_kept].second > i) {
        // A kept run whose first batch would be numbered as before is
        // numbered as before throughout.
        const SceneBatch& b = out.batches[i];
        const SceneLayer& l = out.layers[i];
        std::uint64_t g = 0;
        if (i > 0) {
          const SceneBatch& prev = out.batches[i - 1];
          g = prev.group_key;
          if ((b.has_shadow || prev.has_shadow || b.layer != prev.layer) && g != UINT64_MAX) ++g;
        }
        if (g == b.group_key && l.vertices.start == out.total_vertices &&
            l.indices.start == out.total_indices && l.images.start == out.total_images &&
            l.rects.start == out.total_rects && l.texts.start == out.total_texts) {
          const std::size_t last = kept[next_kept].second - 1;
          const SceneLayer& e = out.layers[last];
          out.total_vertices = end_of(e.vertices);
          out.total_indices = end_of(e.indices);
          out.total_images = end_of(e.images);
          out.total_rects = end_of(e.rects);
          out.total_texts = end_of(e.texts);
          i = last + 1;
          continue;
        }
      }
      out.layers[i] = number_batch(out, i);
      ++i;
    }
  }
  return made;
}

}  // namespace

const ComposedScene& controller_scene_compose(Controller& c) {
  if (c.needs_layout) controller_flush_layout(c);
  if (c.needs_compose) {
    if (controller_metrics_enabled()) ++c.activity.scene_rebuilds;
    const bool in_place = c.flattened_valid && !c.ui_debug;
    if (!in_place) c.composed = ComposedScene{};
    c.flattened_valid = false;
    std::vector<FlattenedRoot> made = flatten_roots(c, c.composed, std::move(c.flattened), in_place);
    c.flattened = std::move(made);
    c.flattened_valid = !c.ui_debug;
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
