#include "quorrel_controller/visual_scene.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <unordered_set>

#include "quorrel_base/abort.hpp"

namespace daxo::quorrel_controller {

SceneTranslation delta_translation(float dx, float dy, const ViewportMetrics& m) {
  return {{dx, dy}, {dx * m.width_px / 2, -dy * m.height_px / 2}};
}

SceneTranslation position_translation(float x, float y, const ViewportMetrics& m) {
  return {{x, y}, {(x + 1) / 2 * m.width_px, (1 - y) / 2 * m.height_px}};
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

// The edges of the overlap of two clip bounds; it has an area when `meet`.
struct OverlapEdges {
  float l, bo, r, t;
  bool meet() const { return r > l && t > bo; }
};
OverlapEdges overlap_edges(const LayoutRect& ra, const LayoutRect& rb) {
  return {edge_max(ra.center.x - ra.size.x / 2, rb.center.x - rb.size.x / 2),
          edge_max(ra.center.y - ra.size.y / 2, rb.center.y - rb.size.y / 2),
          edge_min(ra.center.x + ra.size.x / 2, rb.center.x + rb.size.x / 2),
          edge_min(ra.center.y + ra.size.y / 2, rb.center.y + rb.size.y / 2)};
}

// Whether `a` moved by `by` and `b` intersect (clip_intersect of the two
// gives a clip), without making the intersection.
bool clip_meets(const ClipShape& a, Vec2 by, const ClipShape& b) {
  if (!a.present() || !b.present()) return true;
  LayoutRect ra = a.bounds;
  ra.center.x += by.x;
  ra.center.y += by.y;
  return overlap_edges(ra, b.bounds).meet();
}

}  // namespace

std::optional<ClipShape> clip_intersect(const ClipShape& a, const ClipShape& b) {
  if (!b.present()) return a;
  if (!a.present()) return b;
  const OverlapEdges e = overlap_edges(a.bounds, b.bounds);
  if (!e.meet()) return std::nullopt;
  const float l = e.l, bo = e.bo, r = e.r, t = e.t;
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
    // The payloads this scene holds are released as dropping it does; the
    // moves below free its storage.
    for (DrawFragment& f : fragments) draw_fragment_drop(f);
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
    last_change = other.last_change;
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

std::uint64_t next_scene_stamp() {
  // Each thread takes a block of numbers at a time, so a stamp costs no
  // shared counter update; block 0 starts at 1, so no stamp is 0.
  constexpr std::uint64_t kBlock = std::uint64_t{1} << 20;
  static std::atomic<std::uint64_t> blocks{0};
  thread_local std::uint64_t next = 0, end = 0;
  if (next == end) {
    next = blocks.fetch_add(1, std::memory_order_relaxed) * kBlock + 1;
    end = next + kBlock - 1;
  }
  return next++;
}

void visual_scene_touch(VisualScene& scene) { scene.revision = next_scene_stamp(); }

// Records of 4-byte words only (no padding): compared as their bytes, which
// is every float by its bits.
static_assert(sizeof(SceneTranslation) == 4 * sizeof(float));
static_assert(sizeof(ClipShape) == sizeof(std::uint32_t) + 12 * sizeof(float));
bool same_translation_bits(const SceneTranslation& a, const SceneTranslation& b) {
  return std::memcmp(&a, &b, sizeof(SceneTranslation)) == 0;
}
bool same_clip_bits(const ClipShape& a, const ClipShape& b) {
  // Six 8-byte words and the last 4 bytes, with no library call: clips are
  // compared several times for every child of every parent a frame composes.
  static_assert(sizeof(ClipShape) == 6 * sizeof(std::uint64_t) + sizeof(std::uint32_t));
  const auto* x = reinterpret_cast<const unsigned char*>(&a);
  const auto* y = reinterpret_cast<const unsigned char*>(&b);
  auto word = [](const unsigned char* p, std::size_t i) {
    std::uint64_t w;
    std::memcpy(&w, p + i * sizeof(w), sizeof(w));
    return w;
  };
  std::uint32_t xt, yt;
  std::memcpy(&xt, x + 6 * sizeof(std::uint64_t), sizeof(xt));
  std::memcpy(&yt, y + 6 * sizeof(std::uint64_t), sizeof(yt));
  return ((word(x, 0) ^ word(y, 0)) | (word(x, 1) ^ word(y, 1)) | (word(x, 2) ^ word(y, 2)) |
          (word(x, 3) ^ word(y, 3)) | (word(x, 4) ^ word(y, 4)) | (word(x, 5) ^ word(y, 5)) | (xt ^ yt)) == 0;
}
bool same_key_words(const std::optional<TransformKey>& a, const std::optional<TransformKey>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->tag == b->tag && a->a == b->a && a->b == b->b && a->c == b->c);
}

namespace {

// Whether two fragments agree, bit for bit, in every field a merge places.
bool same_placement_bits(const DrawFragment& a, const DrawFragment& b) {
  auto same_float = [](float x, float y) { return std::memcmp(&x, &y, sizeof(float)) == 0; };
  return same_translation_bits(a.translation, b.translation) && a.z_order == b.z_order &&
         same_float(a.opacity, b.opacity) && same_clip_bits(a.clip, b.clip) &&
         same_clip_bits(a.fixed_clip, b.fixed_clip) && same_clip_bits(a.moving_clip, b.moving_clip) &&
         a.clip_mode == b.clip_mode && a.has_shadow == b.has_shadow;
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> visual_scene_change_since(const VisualScene& scene,
                                                                               std::uint64_t from) {
  const VisualScene::Change& c = scene.last_change;
  if (from == 0 || c.from != from || c.to != scene.revision || scene.duplicate_ids) return std::nullopt;
  return std::pair{c.fragment_begin, c.fragment_end};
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

bool draw_fragment_clip_in_place(DrawFragment& fragment, const ClipShape& clip) {
  if (fragment.fixed_clip.present()) {
    auto fixed = clip_intersect(fragment.fixed_clip, clip);
    if (!fixed) return false;
    fragment.fixed_clip = *fixed;
  }
  if (!fragment.clip.present()) {
    fragment.clip = clip;
  } else {
    auto c = clip_intersect(fragment.clip, clip);
    if (!c) return false;
    fragment.clip = *c;
  }
  return true;
}

std::optional<DrawFragment> draw_fragment_clip(const DrawFragment& fragment, const ClipShape& clip) {
  DrawFragment out = fragment;
  if (!draw_fragment_clip_in_place(out, clip)) return std::nullopt;
  return out;
}

namespace {

// What merging a source scene under an insertion makes of its groups and
// fragments; one set of steps for a merge that appends and for one that
// rewrites the groups and fragments a merge of the same shape made before.
class MergeSteps {
 public:
  // Without `groups`, only the fragment steps are used.
  MergeSteps(const VisualScene& s, const SceneInsertion& ins, bool groups = true)
      : s_(s), ins_(ins), p_(s.pending_translation) {
    const std::size_t n = groups ? s.groups.size() : 0;
    if (n > kInline) {
      mapped_heap_.resize(n);
      keyed_heap_.resize(n);
      mapped_ = mapped_heap_.data();
      keyed_ = keyed_heap_.data();
    }
    std::fill(mapped_, mapped_ + n, kUnmapped);
    std::fill(keyed_, keyed_ + n, 0);
  }

  // The group an insertion key puts around the source's groups.
  void key_group(std::uint32_t first_fragment, SceneGroup& w) const {
    w.parent = ins_.parent;
    w.key = ins_.key;
    w.bounds = {};
    if (s_.root) {
      w.bounds = s_.groups[*s_.root].bounds;
      w.bounds.center.x += p_.ndc.x;
      w.bounds.center.y += p_.ndc.y;
    }
    w.first_fragment = first_fragment;
    w.count = 0;
    w.clip = ins_.clip;
    w.z_order = ins_.z_floor_set ? ins_.z_floor : 0;
    w.shadow_or_isolated = 0;
    w.clip_mode = 0;
  }

  // Source group i in the target under `anchor` (its parent when it has
  // none) into `ng`; false when its parent was left out or its clip is empty.
  bool group(std::size_t i, std::optional<std::uint32_t> anchor, std::uint32_t first_fragment, SceneGroup& ng) {
    const SceneGroup& g = s_.groups[i];
    std::optional<std::uint32_t> target_parent;
    bool parent_keyed = false;
    if (g.parent) {
      if (*g.parent >= s_.groups.size()) abort_with("visual scene group has a parent index beyond its groups");
      if (mapped_[*g.parent] == kUnmapped) return false;
      target_parent = mapped_[*g.parent];
      parent_keyed = keyed_[*g.parent] != 0;
    } else {
      target_parent = anchor;
    }
    keyed_[i] = (g.key.has_value() || parent_keyed) ? 1 : 0;
    ClipShape clip = g.clip.moved(p_.ndc.x, p_.ndc.y);
    if (!ins_.fixed_clip && !parent_keyed) {
      auto c = clip_intersect(clip, ins_.clip);
      if (!c) return false;
      clip = *c;
    }
    ng.parent = target_parent;
    ng.key = g.key;
    ng.bounds = g.bounds;
    ng.bounds.center.x += p_.ndc.x;
    ng.bounds.center.y += p_.ndc.y;
    ng.first_fragment = first_fragment;
    ng.count = 0;
    ng.clip = clip;
    ng.z_order = ins_.z_floor_set ? std::max(g.z_order, ins_.z_floor) : g.z_order;
    ng.shadow_or_isolated = g.shadow_or_isolated;
    ng.clip_mode = g.clip_mode;
    return true;
  }
  void map(std::size_t i, std::uint32_t target) { mapped_[i] = target; }
  std::optional<std::uint32_t> mapped(std::size_t i) const {
    return mapped_[i] == kUnmapped ? std::nullopt : std::optional<std::uint32_t>(mapped_[i]);
  }

  // The source fragments of mapped group i, by index.
  std::pair<std::size_t, std::size_t> fragment_range(std::size_t i) const {
    const SceneGroup& g = s_.groups[i];
    if (mapped_[i] == kUnmapped || g.count == 0) return {0, 0};
    if (g.first_fragment > s_.fragments.size()) abort_with("visual scene fragment range starts beyond its fragments");
    const std::size_t end =
        std::min<std::size_t>(static_cast<std::size_t>(g.first_fragment) + g.count, s_.fragments.size());
    return {g.first_fragment, end};
  }

  // Whether fragment f is kept (its clip under the insertion's leaves something).
  bool fragment_kept(std::size_t f) const {
    if (!ins_.clip.present() || ins_.fixed_clip) return true;
    const DrawFragment& d = s_.fragments[f];
    return clip_meets(d.fixed_clip, p_.ndc, ins_.clip) && clip_meets(d.clip, p_.ndc, ins_.clip);
  }

  // Fragment f in the target, written over `c` (which holds nothing then);
  // false when its clip leaves nothing.
  bool fragment(std::size_t f, DrawFragment& c) const {
    c = s_.fragments[f];
    payload_lifetime_counters().fragment_handles_cloned.fetch_add(1, std::memory_order_relaxed);
    return place(c);
  }

  // Whether `c` (a fragment merged before) holds the very payloads of source
  // fragment f, so writing f over it needs only its other fields.
  bool same_payloads(std::size_t f, const DrawFragment& c) const {
    const DrawFragment& d = s_.fragments[f];
    return c.id == d.id && c.images == d.images && c.rects == d.rects && c.texts == d.texts && c.mesh == d.mesh;
  }
  // Fragment f written over `c`, which holds its payloads already: the
  // handles stay, the other fields are taken and placed.
  bool refresh(std::size_t f, DrawFragment& c) const {
    const DrawFragment& d = s_.fragments[f];
    c.generation = d.generation;
    c.translation = d.translation;
    c.z_order = d.z_order;
    c.opacity = d.opacity;
    c.clip = d.clip;
    c.fixed_clip = d.fixed_clip;
    c.moving_clip = d.moving_clip;
    c.clip_mode = d.clip_mode;
    c.has_shadow = d.has_shadow;
    c.group = d.group;
    return place(c);
  }

 private:
  // The source's pending translation and the insertion applied to a copy.
  bool place(DrawFragment& c) const {
    c.translation += p_;
    c.clip.move_by(p_.ndc.x, p_.ndc.y);
    c.fixed_clip.move_by(p_.ndc.x, p_.ndc.y);
    c.moving_clip.move_by(p_.ndc.x, p_.ndc.y);
    if (ins_.clip.present()) {
      if (ins_.fixed_clip) {
        if (!c.fixed_clip.present() && !c.moving_clip.present()) c.moving_clip = c.clip;
        c.clip = ins_.clip;
        c.fixed_clip = ins_.clip;
      } else if (!draw_fragment_clip_in_place(c, ins_.clip)) {
        draw_fragment_drop(c);
        return false;
      }
    }
    if (ins_.z_floor_set) c.z_order = std::max(c.z_order, ins_.z_floor);
    float o = c.opacity * ins_.opacity;
    if (std::isnan(o)) o = 0.0f;
    c.opacity = std::clamp(o, 0.0f, 1.0f);
    return true;
  }

  static constexpr std::size_t kInline = 32;
  static constexpr std::uint32_t kUnmapped = UINT32_MAX;
  const VisualScene& s_;
  const SceneInsertion& ins_;
  const SceneTranslation p_;
  std::array<std::uint32_t, kInline> mapped_inline_;
  std::array<char, kInline> keyed_inline_;
  std::vector<std::uint32_t> mapped_heap_;
  std::vector<char> keyed_heap_;
  std::uint32_t* mapped_ = mapped_inline_.data();
  char* keyed_ = keyed_inline_.data();
};

// Whether two groups (or a group and the fields an in-place merge writes)
// draw alike: their bounds, clip, order and flags, bit for bit. The first
// fragment and the count follow from the fragments.
template <class A, class B>
bool same_group_fields(const A& a, const B& b) {
  return std::memcmp(&a.bounds, &b.bounds, sizeof(LayoutRect)) == 0 && same_clip_bits(a.clip, b.clip) &&
         a.z_order == b.z_order && a.shadow_or_isolated == b.shadow_or_isolated && a.clip_mode == b.clip_mode;
}

// Drawing data compared bit for bit, field by field (padding is never read).
template <std::size_t N>
bool same_floats(const std::array<float, N>& a, const std::array<float, N>& b) {
  return std::memcmp(a.data(), b.data(), sizeof(a)) == 0;
}
bool same_float(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }
template <std::size_t N>
bool same_floats(const std::optional<std::array<float, N>>& a, const std::optional<std::array<float, N>>& b) {
  return a.has_value() == b.has_value() && (!a || same_floats(*a, *b));
}

bool same_item(const PaintRect& a, const PaintRect& b) {
  return same_floats(a.rect, b.rect) && same_floats(a.shape, b.shape) && same_floats(a.radii, b.radii) &&
         same_floats(a.fill, b.fill) && same_floats(a.border_colour, b.border_colour) &&
         same_floats(a.border_sides, b.border_sides) && same_floats(a.shadow_colour, b.shadow_colour) &&
         same_floats(a.shadow_sides, b.shadow_sides) && same_float(a.border_width, b.border_width) &&
         same_float(a.shadow_sigma, b.shadow_sigma) && same_float(a.shadow_spread, b.shadow_spread) &&
         a.layer == b.layer && a.route == b.route;
}

bool same_item(const PaintText& a, const PaintText& b) {
  return a.text == b.text && a.style_runs == b.style_runs && same_floats(a.vertical_clip, b.vertical_clip) &&
         same_floats(a.box, b.box) && same_float(a.font_size, b.font_size) &&
         same_float(a.line_height, b.line_height) && a.colour == b.colour && a.flags == b.flags &&
         a.full_path == b.full_path;
}

bool same_item(const PaintImage& a, const PaintImage& b) {
  bool corners = true;
  for (std::size_t i = 0; i < a.corners.size(); ++i) corners = corners && same_floats(a.corners[i], b.corners[i]);
  return a.image == b.image && same_floats(a.center, b.center) && same_floats(a.size, b.size) &&
         same_floats(a.tint, b.tint) && same_floats(a.radii, b.radii) &&
         same_floats(a.colour_matrix, b.colour_matrix) && same_floats(a.colour_offset, b.colour_offset) &&
         same_floats(a.uv_min, b.uv_min) && same_floats(a.uv_max, b.uv_max) && a.mode == b.mode && corners &&
         same_floats(a.own_clip, b.own_clip) && a.hidden == b.hidden;
}

template <class T>
bool same_items(const SharedArray<T>& a, const SharedArray<T>& b) {
  if (a == b) return true;
  if (!a || !b || a->size() != b->size()) return false;
  for (std::size_t i = 0; i < a->size(); ++i)
    if (!same_item((*a)[i], (*b)[i])) return false;
  return true;
}

bool same_mesh(const std::shared_ptr<const SceneMesh>& a, const std::shared_ptr<const SceneMesh>& b) {
  if (a == b) return true;
  if (!a || !b || a->vertices.size() != b->vertices.size() || a->indices != b->indices) return false;
  static_assert(sizeof(MeshVertex) == 14 * sizeof(float), "a vertex is floats only");
  return a->vertices.empty() ||
         std::memcmp(a->vertices.data(), b->vertices.data(), a->vertices.size() * sizeof(MeshVertex)) == 0;
}

// Gives `fresh` the payload handles of `held` (the fragment it replaces)
// wherever they draw exactly the same, so everything made from the fragment
// since (merged copies, batches) keeps sharing them. Returns whether `fresh`
// then draws exactly as `held` does in every field: it then takes `held`'s
// generation too, and the fragment has not changed.
bool keep_unchanged_payloads(DrawFragment& fresh, DrawFragment& held) {
  bool all = true;
  auto keep = [&all](auto& mine, auto& theirs, bool same) {
    if (same) {
      std::swap(mine, theirs);
    } else {
      all = false;
    }
  };
  keep(fresh.mesh, held.mesh, same_mesh(fresh.mesh, held.mesh));
  keep(fresh.images, held.images, same_items(fresh.images, held.images));
  keep(fresh.rects, held.rects, same_items(fresh.rects, held.rects));
  keep(fresh.texts, held.texts, same_items(fresh.texts, held.texts));
  all = all && same_translation_bits(fresh.translation, held.translation) && fresh.z_order == held.z_order &&
        same_float(fresh.opacity, held.opacity) && same_clip_bits(fresh.clip, held.clip) &&
        same_clip_bits(fresh.fixed_clip, held.fixed_clip) && same_clip_bits(fresh.moving_clip, held.moving_clip) &&
        fresh.clip_mode == held.clip_mode && fresh.has_shadow == held.has_shadow;
  if (all) fresh.generation = held.generation;
  return all;
}

// The clip entries registration gives a fragment of `group` (for each keyed
// group from it up that has a clip, that clip and the keys above the group),
// brought into `chain`: its clips rewritten where only they differ (the list
// copied first while someone else holds it), the list replaced otherwise.
void refresh_clip_chain(const VisualScene& t, std::uint32_t group, ClipChain& chain) {
  // The keyed groups innermost first, held inline while there are few.
  std::array<const SceneGroup*, 16> near;
  std::vector<const SceneGroup*> far;
  std::size_t count = 0;
  for (std::optional<std::uint32_t> at = group; at; at = t.groups[*at].parent) {
    if (!t.groups[*at].key) continue;
    if (count == near.size()) far.assign(near.begin(), near.end());
    if (count < near.size()) {
      near[count] = &t.groups[*at];
    } else {
      far.push_back(&t.groups[*at]);
    }
    ++count;
  }
  const std::span<const SceneGroup* const> keyed(count > near.size() ? far.data() : near.data(), count);
  std::size_t k = 0;
  bool same_shape = true;
  for (std::size_t i = 0; i < keyed.size() && same_shape; ++i) {
    if (!keyed[i]->clip.present()) continue;
    same_shape = k < chain->size() && (*chain)[k].keys && (*chain)[k].keys->size() == keyed.size() - i - 1;
    ++k;
  }
  if (same_shape && k == chain->size()) {
    k = 0;
    for (const SceneGroup* g : keyed) {
      if (!g->clip.present()) continue;
      if (!same_clip_bits((*chain)[k].clip, g->clip)) {
        if (chain.use_count() > 1) chain = std::make_shared<std::vector<ClipEntry>>(*chain);
        (*chain)[k].clip = g->clip;
      }
      ++k;
    }
    return;
  }
  auto fresh = std::make_shared<std::vector<ClipEntry>>();
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    if (!keyed[i]->clip.present()) continue;
    auto keys = std::make_shared<std::vector<TransformKey>>();
    for (std::size_t j = i + 1; j < keyed.size(); ++j) keys->push_back(*keyed[j]->key);
    ClipEntry e;
    e.keys = std::move(keys);
    e.clip = keyed[i]->clip;
    fresh->push_back(std::move(e));
  }
  chain = std::move(fresh);
}

// Counts the fragment at `at` into `group` (the first one counted is the
// group's first) and brings the fragment's clip chain up to date with it.
void count_into_group(VisualScene& t, std::uint32_t at, std::uint32_t group) {
  DrawFragment& d = t.fragments[at];
  d.group = group;
  SceneGroup& g = t.groups[group];
  if (g.count == 0) g.first_fragment = at;
  if (g.count != UINT32_MAX) ++g.count;
  if (auto it = t.clip_chains.find(d.id); it != t.clip_chains.end() && it->second) {
    refresh_clip_chain(t, group, it->second);
  }
}

}  // namespace

MergeCounts visual_scene_merge(VisualScene& t, const VisualScene& s, const SceneInsertion& ins) {
  MergeCounts counts;
  if (s.groups.empty()) return counts;
  const std::size_t groups_before = t.groups.size(), group_cap_before = t.groups.capacity();
  const std::size_t frags_before = t.fragments.size(), frag_cap_before = t.fragments.capacity();

  for (const auto& [key, value] : s.transform_table) t.transform_table.try_emplace(key, value);
  MergeSteps steps(s, ins);
  std::optional<std::uint32_t> anchor = ins.parent;
  const auto first = static_cast<std::uint32_t>(t.fragments.size());
  if (ins.key) {
    SceneGroup w;
    steps.key_group(first, w);
    anchor = t.append_group(std::move(w));
  }
  const std::size_t n = s.groups.size();
  for (std::size_t i = 0; i < n; ++i) {
    SceneGroup ng;
    if (steps.group(i, anchor, first, ng)) steps.map(i, t.append_group(std::move(ng)));
  }
  for (std::size_t i = 0; i < n; ++i) {
    const auto [begin, end] = steps.fragment_range(i);
    for (std::size_t f = begin; f < end; ++f) {
      DrawFragment c;
      if (steps.fragment(f, c)) visual_scene_register_fragment(t, *steps.mapped(i), std::move(c));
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

namespace {

// What an in-place merge found for a group: the fields it writes.
struct GroupFields {
  LayoutRect bounds;
  ClipShape clip;
  std::uint32_t first_fragment = 0;
  std::int32_t z_order = 0;
  std::uint8_t shadow_or_isolated = 0;
  std::uint8_t clip_mode = 0;
  void take(const SceneGroup& g) {
    bounds = g.bounds;
    clip = g.clip;
    first_fragment = g.first_fragment;
    z_order = g.z_order;
    shadow_or_isolated = g.shadow_or_isolated;
    clip_mode = g.clip_mode;
  }
  void write(SceneGroup& g) const {
    g.bounds = bounds;
    g.first_fragment = first_fragment;
    g.count = 0;
    g.clip = clip;
    g.z_order = z_order;
    g.shadow_or_isolated = shadow_or_isolated;
    g.clip_mode = clip_mode;
  }
};

// Storage an in-place merge reuses from call to call on its thread.
struct InPlaceScratch {
  std::vector<GroupFields> groups;
  std::vector<std::pair<std::size_t, std::uint32_t>> fragments;  // source fragment, target group
};

}  // namespace

bool visual_scene_merge_in_place(VisualScene& t, const VisualScene& s, const SceneInsertion& ins,
                                 std::uint32_t group_begin, std::uint32_t group_end, std::uint32_t fragment_begin,
                                 std::uint32_t fragment_end, bool* groups_changed) {
  if (groups_changed) *groups_changed = false;
  if (s.groups.empty()) return group_begin == group_end && fragment_begin == fragment_end;
  if (t.duplicate_ids || group_begin > group_end || fragment_begin > fragment_end || group_end > t.groups.size() ||
      fragment_end > t.fragments.size()) {
    return false;
  }
  // First the shape: the groups the merge would append against those in
  // place, then the fragments it would keep (ids and groups); what the merge
  // would write is kept for the second step.
  thread_local InPlaceScratch scratch;
  std::vector<GroupFields>& fields = scratch.groups;
  std::vector<std::pair<std::size_t, std::uint32_t>>& kept = scratch.fragments;
  fields.clear();
  kept.clear();
  MergeSteps steps(s, ins);
  SceneGroup ng;
  std::uint32_t next = group_begin;
  auto take = [&] {
    if (next >= group_end) return false;
    const SceneGroup& old = t.groups[next];
    if (old.parent != ng.parent || !same_key_words(old.key, ng.key)) return false;
    fields.emplace_back().take(ng);
    ++next;
    return true;
  };
  std::optional<std::uint32_t> anchor = ins.parent;
  if (ins.key) {
    steps.key_group(fragment_begin, ng);
    if (!take()) return false;
    anchor = next - 1;
  }
  const std::size_t n = s.groups.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (!steps.group(i, anchor, fragment_begin, ng)) continue;
    if (!take()) return false;
    steps.map(i, next - 1);
  }
  if (next != group_end) return false;
  std::uint32_t at = fragment_begin;
  for (std::size_t i = 0; i < n; ++i) {
    const auto [begin, end] = steps.fragment_range(i);
    for (std::size_t f = begin; f < end; ++f) {
      if (!steps.fragment_kept(f)) continue;
      const std::uint32_t group = *steps.mapped(i);
      if (at >= fragment_end || t.fragments[at].id != s.fragments[f].id || t.fragments[at].group != group) {
        return false;
      }
      kept.emplace_back(f, group);
      ++at;
    }
  }
  if (at != fragment_end) return false;

  // Then the writing, over the same groups and fragments.
  for (const auto& [key, value] : s.transform_table) t.transform_table.try_emplace(key, value);
  for (std::size_t k = 0; k < fields.size(); ++k) {
    SceneGroup& g = t.groups[group_begin + k];
    if (groups_changed && !*groups_changed && !same_group_fields(fields[k], g)) *groups_changed = true;
    fields[k].write(g);
  }
  at = fragment_begin;
  for (const auto& [f, group] : kept) {
    DrawFragment& d = t.fragments[at];
    // A fragment whose payloads did not change keeps its handles: only its
    // fields are written again (a repaint of one widget leaves the payloads
    // of the rest of an ancestor's subtree where they were).
    if (steps.same_payloads(f, d)) {
      if (!steps.refresh(f, d)) abort_with("a kept fragment is kept when it is merged");
      count_into_group(t, at, group);
      ++at;
      continue;
    }
    draw_fragment_drop(d);
    if (!steps.fragment(f, d)) abort_with("a kept fragment is kept when it is merged");
    count_into_group(t, at, group);
    ++at;
  }
  visual_scene_touch(t);
  return true;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> visual_scene_merge_change(
    VisualScene& t, const VisualScene& s, const SceneInsertion& ins, std::uint64_t merged_revision,
    std::uint32_t group_begin, std::uint32_t group_end, std::uint32_t fragment_begin, std::uint32_t fragment_end) {
  const auto change = visual_scene_change_since(s, merged_revision);
  if (!change || t.duplicate_ids || s.groups.empty()) return std::nullopt;
  const std::uint32_t key_groups = ins.key ? 1 : 0;
  // Every group and fragment of the source was kept, so source group i is
  // target group `group_begin + key_groups + i` and source fragment f is
  // target fragment `fragment_begin + f`.
  if (group_begin > group_end || group_end > t.groups.size() || fragment_begin > fragment_end ||
      fragment_end > t.fragments.size() || group_end - group_begin != s.groups.size() + key_groups ||
      fragment_end - fragment_begin != s.fragments.size()) {
    return std::nullopt;
  }
  const auto [begin, end] = *change;
  if (begin > end || end > s.fragments.size()) return std::nullopt;
  MergeSteps steps(s, ins, false);
  auto target_group = [&](const DrawFragment& d) {
    return d.group < s.groups.size() ? group_begin + key_groups + d.group : UINT32_MAX;
  };
  for (std::uint32_t f = begin; f < end; ++f) {
    const DrawFragment& d = s.fragments[f];
    const DrawFragment& old = t.fragments[fragment_begin + f];
    if (old.id != d.id || target_group(d) == UINT32_MAX || old.group != target_group(d) || !steps.fragment_kept(f))
      return std::nullopt;
  }
  for (const auto& [key, value] : s.transform_table) t.transform_table.try_emplace(key, value);
  if (s.last_change.placement_kept) {
    for (std::uint32_t f = begin; f < end; ++f) {
      DrawFragment& d = t.fragments[fragment_begin + f];
      if (!steps.same_payloads(f, d)) draw_fragment_take_payloads(d, s.fragments[f]);
      d.generation = s.fragments[f].generation;
    }
    visual_scene_touch(t);
    return std::pair{fragment_begin + begin, fragment_begin + end};
  }
  for (std::uint32_t f = begin; f < end; ++f) {
    DrawFragment& d = t.fragments[fragment_begin + f];
    const std::uint32_t group = d.group;
    // The handles it shares with the source already stay as they are.
    if (!steps.same_payloads(f, d)) draw_fragment_take_payloads(d, s.fragments[f]);
    if (!steps.refresh(f, d)) abort_with("a kept fragment is kept when it is merged");
    d.group = group;
  }
  visual_scene_touch(t);
  return std::pair{fragment_begin + begin, fragment_begin + end};
}

SceneRebuild::SceneRebuild(VisualScene& scene) : s_(scene), in_place_(!scene.duplicate_ids) {
  if (!in_place_) {
    visual_scene_clear(s_);
    return;
  }
  // The table and the pending translation are made again by the build.
  s_.transform_table.clear();
  s_.pending_translation = {};
  change_.begin(s_);
}

void SceneChangeNote::record(VisualScene& scene, bool in_place) const {
  scene.last_change = {};
  if (!in_place || groups_changed_ || from_ == 0) return;
  const std::uint32_t begin = begin_ <= end_ ? begin_ : 0;
  scene.last_change = {from_, scene.revision, begin, std::max(begin, end_), !placement_changed_};
}

std::uint32_t SceneRebuild::group_count() const {
  return in_place_ ? groups_ : static_cast<std::uint32_t>(s_.groups.size());
}

std::uint32_t SceneRebuild::fragment_count() const {
  return in_place_ ? fragments_ : static_cast<std::uint32_t>(s_.fragments.size());
}

std::uint32_t SceneRebuild::add_group(SceneGroup group) {
  if (in_place_) {
    if (groups_ < s_.groups.size()) {
      SceneGroup& old = s_.groups[groups_];
      if (old.parent == group.parent && same_key_words(old.key, group.key)) {
        if (!same_group_fields(old, group)) change_.groups_changed();
        old.bounds = group.bounds;
        old.first_fragment = group.first_fragment;
        old.count = 0;
        old.clip = group.clip;
        old.z_order = group.z_order;
        old.shadow_or_isolated = group.shadow_or_isolated;
        old.clip_mode = group.clip_mode;
        return groups_++;
      }
    }
    cut_back();
  }
  return s_.append_group(std::move(group));
}

void SceneRebuild::add_fragment(std::uint32_t group, DrawFragment fragment, bool keep_unchanged) {
  if (in_place_) {
    const std::uint32_t g = group < groups_ ? group : UINT32_MAX;
    if (fragments_ < s_.fragments.size() && s_.fragments[fragments_].id == fragment.id &&
        s_.fragments[fragments_].group == g) {
      DrawFragment& d = s_.fragments[fragments_];
      // What draws as before keeps its handles; the duplicates go with the
      // old fragment's other handles.
      const bool unchanged = keep_unchanged && keep_unchanged_payloads(fragment, d);
      const bool placement_kept = same_placement_bits(fragment, d);
      draw_fragment_drop(d);
      d = std::move(fragment);
      d.group = g;
      if (g != UINT32_MAX) count_into_group(s_, fragments_, g);
      if (!unchanged) change_.fragments(fragments_, fragments_ + 1, placement_kept);
      ++fragments_;
      return;
    }
    cut_back();
  }
  visual_scene_register_fragment(s_, group, std::move(fragment));
}

MergeCounts SceneRebuild::merge(const VisualScene& source, const SceneInsertion& ins) {
  if (in_place_) {
    // The same merge made a run of groups hanging from the insertion's
    // parent, and the fragments under them.
    const std::uint32_t gb = groups_, fb = fragments_;
    std::uint32_t ge = gb, fe = fb;
    while (ge < s_.groups.size()) {
      const std::optional<std::uint32_t>& p = s_.groups[ge].parent;
      if (!(p && (p == ins.parent || (*p >= gb && *p < ge)))) break;
      ++ge;
    }
    while (fe < s_.fragments.size() && s_.fragments[fe].group >= gb && s_.fragments[fe].group < ge) ++fe;
    bool groups_changed = false;
    if (visual_scene_merge_in_place(s_, source, ins, gb, ge, fb, fe, &groups_changed)) {
      if (groups_changed) change_.groups_changed();
      change_.fragments(fb, fe);
      groups_ = ge;
      fragments_ = fe;
      return {ge - gb, 0, fe - fb, 0};
    }
    cut_back();
  }
  return visual_scene_merge(s_, source, ins);
}

void SceneRebuild::finish() {
  if (in_place_ && (groups_ < s_.groups.size() || fragments_ < s_.fragments.size())) cut_back();
  visual_scene_touch(s_);
  change_.record(s_, in_place_);
}

void SceneRebuild::cut_back() {
  if (!in_place_) return;
  in_place_ = false;
  for (std::size_t f = fragments_; f < s_.fragments.size(); ++f) draw_fragment_drop(s_.fragments[f]);
  s_.fragments.resize(fragments_);
  s_.groups.resize(groups_);
  for (SceneGroup& g : s_.groups) {
    while (!g.children.empty() && g.children.back() >= groups_) g.children.pop_back();
    g.count = 0;
  }
  if (s_.root && *s_.root >= groups_) s_.root.reset();
  // The maps again, as registering the kept fragments in order makes them.
  s_.fragment_index.clear();
  s_.transform_users.clear();
  s_.transform_chains.clear();
  s_.clip_chains.clear();
  s_.duplicate_ids = false;
  std::vector<DrawFragment> kept = std::move(s_.fragments);
  s_.fragments.clear();
  s_.fragments.reserve(kept.size());
  for (DrawFragment& f : kept) {
    const std::uint32_t group = f.group;
    visual_scene_register_fragment(s_, group, std::move(f));
  }
  kept.clear();  // moved out; nothing left to release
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

namespace {

// Counts letting go of the payload handles of `f` that `keep` does not share
// (all of them without `keep`): one dropped fragment's handles, and a final
// release of the payloads nobody else holds.
void count_payload_drop(const DrawFragment& f, const DrawFragment* keep) {
  auto& counters = payload_lifetime_counters();
  counters.fragment_handles_dropped.fetch_add(1, std::memory_order_relaxed);
  std::uint64_t bytes = 0;
  bool final_release = false;
  auto last = [keep](const auto& handle, auto DrawFragment::*field) {
    return handle && handle.use_count() == 1 && !(keep && keep->*field == handle);
  };
  if (last(f.mesh, &DrawFragment::mesh)) {
    final_release = true;
    bytes += f.mesh->vertices.size() * kMeshVertexBytes + f.mesh->indices.size() * 2;
  }
  if (last(f.images, &DrawFragment::images)) {
    final_release = true;
    bytes += f.images->size() * sizeof(PaintImage);
  }
  if (last(f.rects, &DrawFragment::rects)) {
    final_release = true;
    bytes += f.rects->size() * sizeof(PaintRect);
  }
  if (last(f.texts, &DrawFragment::texts)) {
    final_release = true;
    bytes += text_payload_capacity_bytes(*f.texts);
  }
  if (final_release) {
    counters.final_payload_releases.fetch_add(1, std::memory_order_relaxed);
    counters.final_payload_bytes.fetch_add(static_cast<std::int64_t>(bytes), std::memory_order_relaxed);
  }
}

}  // namespace

void draw_fragment_drop(DrawFragment& f) {
  count_payload_drop(f, nullptr);
  f.mesh.reset();
  f.images.reset();
  f.rects.reset();
  f.texts.reset();
}

void draw_fragment_take_payloads(DrawFragment& to, const DrawFragment& from) {
  count_payload_drop(to, &from);
  auto take = [](auto& mine, const auto& theirs) {
    if (mine != theirs) mine = theirs;
  };
  take(to.mesh, from.mesh);
  take(to.images, from.images);
  take(to.rects, from.rects);
  take(to.texts, from.texts);
  payload_lifetime_counters().fragment_handles_cloned.fetch_add(1, std::memory_order_relaxed);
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
