#include "quorrel_controller/visual_scene.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "quorrel_base/abort.hpp"

namespace daxo::quorrel_controller {

SceneTranslation delta_translation(float dx, float dy, const ViewportMetrics& m) {
  return {{dx, dy}, {dx * m.width_px / 2, -dy * m.height_px / 2}};
}

SceneTranslation position_translation(float x, float y, const ViewportMetrics& m) {
  return {{x, y}, {(x + 1) / 2 * m.width_px, (1 - y) / 2 * m.height_px}};
}

int TransformKey::used_words() const {
  switch (tag) {
    case TransformTag::Widget:
      return 1;
    case TransformTag::ChildList:
    case TransformTag::CachedLayer:
      return 2;
    case TransformTag::ScopedChildList:
      return 3;
  }
  return 3;
}

bool TransformKey::operator==(const TransformKey& o) const {
  if (tag != o.tag) return false;
  const int n = used_words();
  return a == o.a && (n < 2 || b == o.b) && (n < 3 || c == o.c);
}

namespace {

// The finaliser of SplitMix64: every input bit reaches every output bit.
std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return x;
}

}  // namespace

// Keys only index the scene's hash maps and are always compared in full, so
// a cheap mixing hash serves; the composition looks keys up for every kept
// run of batches on every frame, where a keyed digest cost more than the rest
// of a quiet slide frame.
std::size_t TransformKeyHash::operator()(const TransformKey& k) const {
  const int n = k.used_words();
  std::uint64_t h = mix64(k.a ^ (static_cast<std::uint64_t>(k.tag) << 56));
  if (n >= 2) h = mix64(h ^ k.b);
  if (n >= 3) h = mix64(h ^ k.c);
  return static_cast<std::size_t>(h);
}

void ClipShape::move_by(float dx, float dy) {
  if (kind == kClipNone) return;  // a missing clip has no place to move
  if (kind == kClipRounded) {
    rounded.center.x += dx;
    rounded.center.y += dy;
  }
  bounds.center.x += dx;
  bounds.center.y += dy;
}

namespace {

// Larger/smaller of two edges; where one is not a number the other is taken.
float edge_max(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}
float edge_min(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

float abs_area(const LayoutRect& r) {
  const float a = std::fabs(r.size.x * r.size.y);
  return std::isnan(a) ? 0.0f : a;
}

}  // namespace

std::optional<ClipShape> clip_intersect(const ClipShape& a, const ClipShape& b) {
  if (!b.present()) return a;
  if (!a.present()) return b;
  const LayoutRect& ra = a.bounds;
  const LayoutRect& rb = b.bounds;
  const float l = edge_max(ra.center.x - ra.size.x / 2, rb.center.x - rb.size.x / 2);
  const float bo = edge_max(ra.center.y - ra.size.y / 2, rb.center.y - rb.size.y / 2);
  const float r = edge_min(ra.center.x + ra.size.x / 2, rb.center.x + rb.size.x / 2);
  const float t = edge_min(ra.center.y + ra.size.y / 2, rb.center.y + rb.size.y / 2);
  if (!(r > l) || !(t > bo)) return std::nullopt;
  ClipShape out;
  out.bounds = {{(l + r) / 2, (bo + t) / 2}, {r - l, t - bo}};
  const ClipShape* rounded = nullptr;
  if (a.kind == kClipRounded && b.kind == kClipRounded) {
    rounded = abs_area(b.rounded) < abs_area(a.rounded) ? &b : &a;
  } else if (a.kind == kClipRounded) {
    rounded = &a;
  } else if (b.kind == kClipRounded) {
    rounded = &b;
  }
  if (rounded) {
    out.kind = kClipRounded;
    out.rounded = rounded->rounded;
    out.radii = rounded->radii;
  } else {
    out.kind = kClipRect;
  }
  return out;
}

VisualScene& VisualScene::operator=(VisualScene&& other) noexcept {
  if (this != &other) {
    visual_scene_drop(*this);
    root = other.root;
    groups = std::move(other.groups);
    fragments = std::move(other.fragments);
    fragment_index = std::move(other.fragment_index);
    transform_users = std::move(other.transform_users);
    transform_chains = std::move(other.transform_chains);
    clip_chains = std::move(other.clip_chains);
    transform_table = std::move(other.transform_table);
    pending_translation = other.pending_translation;
    revision = other.revision;
    duplicate_ids = other.duplicate_ids;
    other.root.reset();
    other.groups.clear();
    other.fragments.clear();
    other.pending_translation = {};
    other.duplicate_ids = false;
    visual_scene_touch(other);
  }
  return *this;
}

VisualScene::~VisualScene() {
  for (DrawFragment& f : fragments) draw_fragment_drop(f);
}

void visual_scene_touch(VisualScene& scene) {
  static std::atomic<std::uint64_t> next{1};
  scene.revision = next.fetch_add(1, std::memory_order_relaxed);
}

std::uint32_t VisualScene::append_group(SceneGroup group) {
  const auto index = static_cast<std::uint32_t>(groups.size());
  group.index = index;
  const auto parent = group.parent;
  groups.push_back(std::move(group));
  if (parent) {
    if (*parent < index) groups[*parent].children.push_back(index);
  } else if (!root) {
    root = index;
  }
  return index;
}

void visual_scene_register_fragment(VisualScene& scene, std::uint32_t group, DrawFragment fragment) {
  const auto i = static_cast<std::uint32_t>(scene.fragments.size());
  const std::uint64_t id = fragment.id;
  if (auto [it, fresh] = scene.fragment_index.try_emplace(id, i); !fresh) {
    it->second = i;
    scene.duplicate_ids = true;
  }
  fragment.group = group < scene.groups.size() ? group : UINT32_MAX;
  scene.fragments.push_back(std::move(fragment));
  if (group >= scene.groups.size()) return;
  SceneGroup& g = scene.groups[group];
  if (g.count == 0) g.first_fragment = i;
  if (g.count != UINT32_MAX) ++g.count;
  std::vector<TransformKey> keys;
  std::vector<ClipShape> clips;
  std::optional<std::uint32_t> at = group;
  while (at) {
    const SceneGroup& cur = scene.groups[*at];
    if (cur.key) {
      keys.push_back(*cur.key);
      clips.push_back(cur.clip);
      scene.transform_users[*cur.key].push_back(id);
    }
    at = cur.parent;
  }
  if (keys.empty()) return;
  if (keys.size() >= 2) {
    auto chain = std::make_shared<std::vector<ClipEntry>>();
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (!clips[k].present()) continue;
      ClipEntry e;
      e.keys = std::make_shared<const std::vector<TransformKey>>(
          keys.begin() + static_cast<std::ptrdiff_t>(k) + 1, keys.end());
      e.clip = clips[k];
      chain->push_back(std::move(e));
    }
    scene.clip_chains[id] = std::move(chain);
  }
  scene.transform_chains[id] = std::make_shared<const std::vector<TransformKey>>(std::move(keys));
}

std::optional<DrawFragment> draw_fragment_clip(const DrawFragment& fragment, const ClipShape& clip) {
  DrawFragment out = fragment;
  if (fragment.fixed_clip.present()) {
    auto fixed = clip_intersect(fragment.fixed_clip, clip);
    if (!fixed) return std::nullopt;
    out.fixed_clip = *fixed;
  }
  if (!fragment.clip.present()) {
    out.clip = clip;
  } else {
    auto c = clip_intersect(fragment.clip, clip);
    if (!c) return std::nullopt;
    out.clip = *c;
  }
  return out;
}

MergeCounts visual_scene_merge(VisualScene& t, const VisualScene& s, const SceneInsertion& ins) {
  MergeCounts counts;
  if (s.groups.empty()) return counts;
  const std::size_t groups_before = t.groups.size(), group_cap_before = t.groups.capacity();
  const std::size_t frags_before = t.fragments.size(), frag_cap_before = t.fragments.capacity();

  for (const auto& [key, value] : s.transform_table) t.transform_table.try_emplace(key, value);
  const SceneTranslation p = s.pending_translation;
  const float px = p.ndc.x, py = p.ndc.y;

  std::optional<std::uint32_t> anchor = ins.parent;
  if (ins.key) {
    SceneGroup w;
    w.parent = ins.parent;
    w.key = ins.key;
    if (s.root) {
      w.bounds = s.groups[*s.root].bounds;
      w.bounds.center.x += px;
      w.bounds.center.y += py;
    }
    w.first_fragment = static_cast<std::uint32_t>(t.fragments.size());
    w.clip = ins.clip;
    w.z_order = ins.z_floor_set ? ins.z_floor : 0;
    anchor = t.append_group(std::move(w));
  }

  const std::size_t n = s.groups.size();
  std::vector<std::optional<std::uint32_t>> mapped(n);
  std::vector<char> keyed(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const SceneGroup& g = s.groups[i];
    std::optional<std::uint32_t> target_parent;
    bool parent_keyed = false;
    if (g.parent) {
      if (*g.parent >= n) abort_with("visual scene group has a parent index beyond its groups");
      if (!mapped[*g.parent]) continue;
      target_parent = mapped[*g.parent];
      parent_keyed = keyed[*g.parent] != 0;
    } else {
      target_parent = anchor;
    }
    keyed[i] = (g.key.has_value() || parent_keyed) ? 1 : 0;
    ClipShape clip = g.clip.moved(px, py);
    if (!ins.fixed_clip && !parent_keyed) {
      auto c = clip_intersect(clip, ins.clip);
      if (!c) continue;
      clip = *c;
    }
    SceneGroup ng;
    ng.parent = target_parent;
    ng.key = g.key;
    ng.bounds = g.bounds;
    ng.bounds.center.x += px;
    ng.bounds.center.y += py;
    ng.first_fragment = static_cast<std::uint32_t>(t.fragments.size());
    ng.clip = clip;
    ng.z_order = ins.z_floor_set ? std::max(g.z_order, ins.z_floor) : g.z_order;
    ng.shadow_or_isolated = g.shadow_or_isolated;
    ng.clip_mode = g.clip_mode;
    mapped[i] = t.append_group(std::move(ng));
  }

  for (std::size_t i = 0; i < n; ++i) {
    if (!mapped[i]) continue;
    const SceneGroup& g = s.groups[i];
    if (g.count == 0) continue;
    if (g.first_fragment > s.fragments.size())
      abort_with("visual scene fragment range starts beyond its fragments");
    const std::size_t end =
        std::min<std::size_t>(static_cast<std::size_t>(g.first_fragment) + g.count, s.fragments.size());
    for (std::size_t f = g.first_fragment; f < end; ++f) {
      DrawFragment c = s.fragments[f];
      payload_lifetime_counters().fragment_handles_cloned.fetch_add(1, std::memory_order_relaxed);
      c.translation += p;
      c.clip.move_by(px, py);
      c.fixed_clip.move_by(px, py);
      c.moving_clip.move_by(px, py);
      if (ins.clip.present()) {
        if (ins.fixed_clip) {
          if (!c.fixed_clip.present() && !c.moving_clip.present()) c.moving_clip = c.clip;
          c.clip = ins.clip;
          c.fixed_clip = ins.clip;
        } else {
          auto clipped = draw_fragment_clip(c, ins.clip);
          if (!clipped) {
            draw_fragment_drop(c);
            continue;
          }
          c = std::move(*clipped);
        }
      }
      if (ins.z_floor_set) c.z_order = std::max(c.z_order, ins.z_floor);
      float o = c.opacity * ins.opacity;
      if (std::isnan(o)) o = 0.0f;
      c.opacity = std::clamp(o, 0.0f, 1.0f);
      visual_scene_register_fragment(t, *mapped[i], std::move(c));
    }
  }

  auto growth = [](std::size_t after, std::size_t before) -> std::uint64_t {
    return after > before ? after - before : 0;
  };
  counts.groups = growth(t.groups.size(), groups_before);
  counts.group_capacity = growth(t.groups.capacity(), group_cap_before);
  counts.fragments = growth(t.fragments.size(), frags_before);
  counts.fragment_capacity = growth(t.fragments.capacity(), frag_cap_before);
  visual_scene_touch(t);
  return counts;
}

SceneTranslation* transform_table_entry(VisualScene& scene, const TransformKey& key) {
  auto it = scene.transform_table.find(key);
  return it == scene.transform_table.end() ? nullptr : &it->second;
}

bool visual_scene_add_translation(VisualScene& scene, const TransformKey& key, Vec2 ndc, Vec2 px) {
  auto users = scene.transform_users.find(key);
  if (users == scene.transform_users.end() || users->second.empty()) return false;
  SceneTranslation& entry = scene.transform_table[key];
  entry += SceneTranslation{ndc, px};
  return true;
}

void visual_scene_clear(VisualScene& scene) {
  scene.root.reset();
  scene.groups.clear();
  for (DrawFragment& f : scene.fragments) draw_fragment_drop(f);
  scene.fragments.clear();
  scene.fragment_index.clear();
  scene.transform_users.clear();
  scene.transform_chains.clear();
  scene.clip_chains.clear();
  scene.transform_table.clear();
  scene.pending_translation = {};
  scene.duplicate_ids = false;
  visual_scene_touch(scene);
}

void visual_scene_drop(VisualScene& scene) {
  visual_scene_clear(scene);
  std::vector<SceneGroup>().swap(scene.groups);
  std::vector<DrawFragment>().swap(scene.fragments);
  decltype(scene.fragment_index)().swap(scene.fragment_index);
  decltype(scene.transform_users)().swap(scene.transform_users);
  decltype(scene.transform_chains)().swap(scene.transform_chains);
  decltype(scene.clip_chains)().swap(scene.clip_chains);
  decltype(scene.transform_table)().swap(scene.transform_table);
}

namespace {

std::uint64_t text_payload_capacity_bytes(const std::vector<PaintText>& texts) {
  std::uint64_t bytes = 0;
  for (const PaintText& t : texts)
    bytes += sizeof(PaintText) + t.text.capacity() + t.style_runs.capacity() * sizeof(StyleRun);
  return bytes;
}

}  // namespace

void draw_fragment_drop(DrawFragment& f) {
  auto& counters = payload_lifetime_counters();
  counters.fragment_handles_dropped.fetch_add(1, std::memory_order_relaxed);
  std::uint64_t bytes = 0;
  bool final_release = false;
  if (f.mesh && f.mesh.use_count() == 1) {
    final_release = true;
    bytes += f.mesh->vertices.size() * kMeshVertexBytes + f.mesh->indices.size() * 2;
  }
  if (f.images && f.images.use_count() == 1) {
    final_release = true;
    bytes += f.images->size() * sizeof(PaintImage);
  }
  if (f.rects && f.rects.use_count() == 1) {
    final_release = true;
    bytes += f.rects->size() * sizeof(PaintRect);
  }
  if (f.texts && f.texts.use_count() == 1) {
    final_release = true;
    bytes += text_payload_capacity_bytes(*f.texts);
  }
  if (final_release) {
    counters.final_payload_releases.fetch_add(1, std::memory_order_relaxed);
    counters.final_payload_bytes.fetch_add(static_cast<std::int64_t>(bytes), std::memory_order_relaxed);
  }
  f.mesh.reset();
  f.images.reset();
  f.rects.reset();
  f.texts.reset();
}

std::uint64_t visual_scene_payload_bytes(const VisualScene& scene) {
  std::uint64_t bytes = 0;
  for (const DrawFragment& f : scene.fragments) {
    bytes += f.vertex_count() * kMeshVertexBytes + f.index_count() * 2;
    bytes += f.image_count() * sizeof(PaintImage) + f.rect_count() * sizeof(PaintRect);
    if (f.texts) {
      for (const PaintText& t : *f.texts) bytes += text_item_bytes(t);
    }
  }
  return bytes;
}

void TranslateLog::drop_oldest() {
  if (size_ == 0) return;
  head_ = (head_ + 1) % storage_.size();
  --size_;
}

void TranslateLog::push_back(const TranslateRecord& r) {
  if (size_ == storage_.size()) translate_log_grow(*this);
  storage_[(head_ + size_) % storage_.size()] = r;
  ++size_;
}

void translate_log_grow(TranslateLog& log) {
  const std::size_t old = log.storage_.size();
  const std::size_t grown = std::max<std::size_t>(old * 2, 8);
  std::vector<TranslateRecord> storage(grown);
  for (std::size_t i = 0; i < log.size_; ++i) storage[i] = log.storage_[(log.head_ + i) % old];
  log.storage_ = std::move(storage);
  log.head_ = 0;
}

}  // namespace daxo::quorrel_controller
