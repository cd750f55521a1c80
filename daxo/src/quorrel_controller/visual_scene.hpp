// Retained visual scenes: what widgets painted, kept as fragments in a tree of
// groups with clips, z order and movable transform keys, so a frame rebuilds
// only what changed and a move shifts data instead of repainting it.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorrel_controller/paint_list.hpp"
#include "quorrel_controller/types.hpp"

namespace daxo::quorrel_controller {

class Controller;

// A translation as window units and as surface pixels (y down).
struct SceneTranslation {
  Vec2 ndc;
  Vec2 px;
  SceneTranslation& operator+=(const SceneTranslation& o) {
    ndc.x += o.ndc.x, ndc.y += o.ndc.y, px.x += o.px.x, px.y += o.px.y;
    return *this;
  }
  bool operator==(const SceneTranslation&) const = default;
};

// The SceneTranslation of a delta (dx, dy): (dx, dy, dx*W/2, -dy*H/2).
SceneTranslation delta_translation(float dx, float dy, const ViewportMetrics& m);
// The SceneTranslation of a position: the pixel position of the point.
SceneTranslation position_translation(float x, float y, const ViewportMetrics& m);

enum class TransformTag : std::uint8_t { ChildList = 0, Widget = 1, CachedLayer = 2, ScopedChildList = 3 };

// The identity of something that can be moved without repainting. Words the
// tag does not use are ignored by equality and hashing.
struct TransformKey {
  TransformTag tag = TransformTag::Widget;
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::uint64_t c = 0;

  static TransformKey child_list(WidgetId w, std::uint64_t child) {
    return {TransformTag::ChildList, w, child, 0};
  }
  static TransformKey widget(WidgetId w) { return {TransformTag::Widget, w, 0, 0}; }
  static TransformKey cached_layer(WidgetId w, std::uint64_t layer) {
    return {TransformTag::CachedLayer, w, layer, 0};
  }
  static TransformKey scoped_child_list(WidgetId w, std::uint64_t layer, std::uint64_t child) {
    return {TransformTag::ScopedChildList, w, layer, child};
  }
  int used_words() const {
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
  bool operator==(const TransformKey& o) const {
    if (tag != o.tag) return false;
    const int n = used_words();
    return a == o.a && (n < 2 || b == o.b) && (n < 3 || c == o.c);
  }
};

// Keys only index the scene's hash maps and are always compared in full, so
// a cheap mixing hash serves (the finaliser of SplitMix64, over the tag and
// the used words); the composition looks keys up for every kept run of
// batches on every frame, where a keyed digest cost more than the rest of a
// quiet slide frame.
struct TransformKeyHash {
  static std::uint64_t mix64(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
  }
  std::size_t operator()(const TransformKey& k) const {
    const int n = k.used_words();
    std::uint64_t h = mix64(k.a ^ (static_cast<std::uint64_t>(k.tag) << 56));
    if (n >= 2) h = mix64(h ^ k.b);
    if (n >= 3) h = mix64(h ^ k.c);
    return static_cast<std::size_t>(h);
  }
};

enum ClipKind : std::uint32_t { kClipRect = 0, kClipRounded = 1, kClipNone = 2 };

struct ClipShape {
  std::uint32_t kind = kClipNone;
  LayoutRect rounded;            // meaningful when kind is rounded
  std::array<float, 4> radii{};  // top-left, top-right, bottom-right, bottom-left
  LayoutRect bounds;             // meaningful when kind is rect or rounded

  bool present() const { return kind != kClipNone; }
  static ClipShape rect(const LayoutRect& r) {
    ClipShape c;
    c.kind = kClipRect;
    c.bounds = r;
    return c;
  }
  static ClipShape rounded_rect(const LayoutRect& r, const std::array<float, 4>& radii) {
    ClipShape c;
    c.kind = kClipRounded;
    c.rounded = r;
    c.radii = radii;
    c.bounds = r;
    return c;
  }
  // Moves the rounded centre (when rounded) and the bounds centre.
  void move_by(float dx, float dy);
  ClipShape moved(float dx, float dy) const {
    ClipShape c = *this;
    c.move_by(dx, dy);
    return c;
  }
  bool operator==(const ClipShape&) const = default;
};

// Intersection of two clips; nullopt when it is empty. A none operand yields
// the other one unchanged. On equal rounded areas the first operand wins.
std::optional<ClipShape> clip_intersect(const ClipShape& present, const ClipShape& other);

using KeyArray = std::shared_ptr<const std::vector<TransformKey>>;

struct ClipEntry {
  KeyArray keys;  // keys of the groups above the clipping group, innermost first
  Vec2 translation;
  ClipShape clip;
};

using ClipChain = std::shared_ptr<std::vector<ClipEntry>>;

struct SceneMesh {
  std::vector<MeshVertex> vertices;
  std::vector<std::uint16_t> indices;
};

template <class T>
using SharedArray = std::shared_ptr<const std::vector<T>>;

// The retained output of one level of one paint list.
struct DrawFragment {
  SharedArray<PaintImage> images;
  SharedArray<PaintRect> rects;
  SharedArray<PaintText> texts;
  std::uint64_t id = 0;
  std::uint64_t generation = 0;
  SceneTranslation translation;
  std::shared_ptr<const SceneMesh> mesh;
  std::int32_t z_order = 0;
  float opacity = 1.0f;
  ClipShape clip;
  ClipShape fixed_clip;
  ClipShape moving_clip;
  std::uint8_t clip_mode = 0;
  std::uint8_t has_shadow = 0;
  // Bookkeeping of the scene that holds the fragment: the group it was
  // registered under (none for a fragment registered without a group).
  std::uint32_t group = UINT32_MAX;

  std::size_t image_count() const { return images ? images->size() : 0; }
  std::size_t rect_count() const { return rects ? rects->size() : 0; }
  std::size_t text_count() const { return texts ? texts->size() : 0; }
  std::size_t vertex_count() const { return mesh ? mesh->vertices.size() : 0; }
  std::size_t index_count() const { return mesh ? mesh->indices.size() : 0; }
};

struct SceneGroup {
  std::optional<std::uint32_t> parent;
  std::optional<TransformKey> key;
  std::vector<std::uint32_t> children;
  std::uint32_t index = 0;
  LayoutRect bounds;
  std::uint32_t first_fragment = 0;
  std::uint32_t count = 0;
  ClipShape clip;
  std::int32_t z_order = 0;
  std::uint8_t shadow_or_isolated = 0;
  std::uint8_t clip_mode = 0;
};

class VisualScene {
 public:
  VisualScene() = default;
  VisualScene(VisualScene&&) noexcept = default;
  VisualScene& operator=(VisualScene&& other) noexcept;
  VisualScene(const VisualScene&) = delete;
  VisualScene& operator=(const VisualScene&) = delete;
  ~VisualScene();

  std::optional<std::uint32_t> root;
  std::vector<SceneGroup> groups;
  std::vector<DrawFragment> fragments;
  std::unordered_map<std::uint64_t, std::uint32_t> fragment_index;
  std::unordered_map<TransformKey, std::vector<std::uint64_t>, TransformKeyHash> transform_users;
  std::unordered_map<std::uint64_t, KeyArray> transform_chains;
  std::unordered_map<std::uint64_t, ClipChain> clip_chains;
  std::unordered_map<TransformKey, SceneTranslation, TransformKeyHash> transform_table;
  SceneTranslation pending_translation;
  // A stamp that changes whenever the groups, fragments or their chains
  // change (not the transform table or the pending translation), so a parent
  // can tell whether what it merged from this scene is still current. Merges,
  // clears and the controller's in-place edits renew it; code that appends
  // groups or fragments by hand renews it with `visual_scene_touch`.
  std::uint64_t revision = 0;
  // Some fragment id was registered twice; such a scene is always merged afresh.
  bool duplicate_ids = false;
  // The last change, when it only wrote a run of fragments over ones with the
  // same ids and groups: it went from revision `from` to revision `to`, and
  // the groups and every fragment outside [fragment_begin, fragment_end) are
  // as they were at `from`. It describes the scene while `to` is its revision.
  struct Change {
    std::uint64_t from = 0, to = 0;
    std::uint32_t fragment_begin = 0, fragment_end = 0;
    // Every fragment written kept each field a merge places (translation,
    // z order, opacity, clips, clip mode, shadow, group): only its payload
    // handles and generation moved on.
    bool placement_kept = false;
  };
  Change last_change;

  std::uint32_t append_group(SceneGroup group);
};

// The run of fragments the scene's last change wrote, when that change is
// known and went from `from` to the scene's revision.
std::optional<std::pair<std::uint32_t, std::uint32_t>> visual_scene_change_since(const VisualScene& scene,
                                                                               std::uint64_t from);

// A number no call in this process returned before; never 0.
std::uint64_t next_scene_stamp();

// Exact equality of the records merges compare: floats by their bits (so -0
// and +0, or NaNs, never pass for the same input); a transform key by every
// word, used or not (a chain holds the key as it was given).
bool same_translation_bits(const SceneTranslation& a, const SceneTranslation& b);
bool same_clip_bits(const ClipShape& a, const ClipShape& b);
bool same_key_words(const std::optional<TransformKey>& a, const std::optional<TransformKey>& b);

// Gives the scene a new revision stamp (unique within the process).
void visual_scene_touch(VisualScene& scene);

struct SceneInsertion {
  std::optional<std::uint32_t> parent;
  std::optional<TransformKey> key;
  bool z_floor_set = false;
  std::int32_t z_floor = 0;
  ClipShape clip;
  float opacity = 1.0f;
  bool fixed_clip = false;
};

struct MergeCounts {
  std::uint64_t groups = 0;
  std::uint64_t group_capacity = 0;
  std::uint64_t fragments = 0;
  std::uint64_t fragment_capacity = 0;
};

void visual_scene_register_fragment(VisualScene& scene, std::uint32_t group, DrawFragment fragment);
// The fragment under one more clip: its fixed clip and its clip intersected
// with `clip` (a missing clip becomes `clip`); false, or nothing, when either
// intersection is empty (the in-place form then leaves the fragment partly
// changed, to be dropped).
bool draw_fragment_clip_in_place(DrawFragment& fragment, const ClipShape& clip);
std::optional<DrawFragment> draw_fragment_clip(const DrawFragment& fragment, const ClipShape& clip);
MergeCounts visual_scene_merge(VisualScene& target, const VisualScene& source,
                               const SceneInsertion& insertion);
// Merges `source` again in place of the groups [group_begin, group_end) and
// fragments [fragment_begin, fragment_end) an earlier merge made, when the
// merge has that shape (the same groups under the same parents with the same
// keys, the same fragment ids under the same groups): the result is what
// merging into the target cut back to those ranges gives (the transform
// table takes the source's entries as a merge does). False, with the target
// unchanged, when the shape differs.
// `groups_changed`, when given, says whether any group's fields differ from
// those in place.
bool visual_scene_merge_in_place(VisualScene& target, const VisualScene& source, const SceneInsertion& insertion,
                                 std::uint32_t group_begin, std::uint32_t group_end, std::uint32_t fragment_begin,
                                 std::uint32_t fragment_end, bool* groups_changed = nullptr);
// Brings an earlier merge of `source` at revision `merged_revision` up to
// date by writing again only the fragments the source's last change wrote,
// when that change went from `merged_revision` to the source's revision and
// the earlier merge, under the same insertion and pending translation, kept
// every group and fragment of the source ([group_begin, group_end) and
// [fragment_begin, fragment_end) of the target). The result is what
// `visual_scene_merge_in_place` gives; returns the run of target fragments
// written, or nothing, with the target unchanged, when that does not hold.
// When the change kept the placement of what it wrote (`Change::placement_kept`),
// only payload handles and generations are taken over: placing the same
// fields under the same insertion gives what is in place already.
std::optional<std::pair<std::uint32_t, std::uint32_t>> visual_scene_merge_change(
    VisualScene& target, const VisualScene& source, const SceneInsertion& insertion, std::uint64_t merged_revision,
    std::uint32_t group_begin, std::uint32_t group_end, std::uint32_t fragment_begin, std::uint32_t fragment_end);
bool visual_scene_add_translation(VisualScene& scene, const TransformKey& key, Vec2 ndc, Vec2 px);
SceneTranslation* transform_table_entry(VisualScene& scene, const TransformKey& key);
void visual_scene_clear(VisualScene& scene);
void visual_scene_drop(VisualScene& scene);
void draw_fragment_drop(DrawFragment& fragment);
// `to` takes the payload handles of `from`, counted as dropping its own and
// cloning those (as a drop and a copy would), but a handle both already
// share is left as it is.
void draw_fragment_take_payloads(DrawFragment& to, const DrawFragment& from);

// What a build that stays in place writes, from the scene's revision when
// it began: whether any group's fields changed, and the run of fragments
// written. `record` makes it the scene's last change.
class SceneChangeNote {
 public:
  void begin(const VisualScene& scene) { from_ = scene.revision; }
  std::uint64_t from() const { return from_; }
  // Fragments [begin, end) were written; `placement_kept` when each kept
  // every field a merge places (only payload handles and generations moved).
  void fragments(std::uint32_t begin, std::uint32_t end, bool placement_kept = false) {
    if (begin >= end) return;
    begin_ = std::min(begin_, begin);
    end_ = std::max(end_, end);
    if (!placement_kept) placement_changed_ = true;
  }
  void groups_changed() { groups_changed_ = true; }
  // Sets `scene.last_change` after the build: the run written since `begin`,
  // when the build stayed in place and changed no group's fields; none
  // known otherwise.
  void record(VisualScene& scene, bool in_place) const;

 private:
  std::uint64_t from_ = 0;
  bool groups_changed_ = false, placement_changed_ = false;
  std::uint32_t begin_ = UINT32_MAX, end_ = 0;
};

// Builds a scene over its last content, in the order it was first built:
// while the groups and fragments added match those in place (a group's parent
// and key; a fragment's id and group) they are written over where they are
// and the scene's maps stay as they are; at the first difference the scene is
// cut back to what was built again and building goes on by appending, as it
// does from the start for a scene with duplicate fragment ids. The result is
// what building into a cleared scene gives; `finish` cuts away what was not
// built again.
class SceneRebuild {
 public:
  explicit SceneRebuild(VisualScene& scene);
  SceneRebuild(const SceneRebuild&) = delete;
  SceneRebuild& operator=(const SceneRebuild&) = delete;

  VisualScene& scene() { return s_; }
  // The groups and fragments built so far.
  std::uint32_t group_count() const;
  std::uint32_t fragment_count() const;
  std::uint32_t add_group(SceneGroup group);
  // With `keep_unchanged`, a fragment written over one with the same id
  // takes over that one's payload handles wherever they draw exactly the
  // same, and one that draws as before in every field keeps its generation
  // and is no part of the change. Payloads that refer into a shared drawing
  // are not kept that way (the old drawing would stay alive beside the new).
  void add_fragment(std::uint32_t group, DrawFragment fragment, bool keep_unchanged = false);
  // Merges `source` as `visual_scene_merge` does; over the same merge's
  // groups and fragments in place when it has their shape.
  MergeCounts merge(const VisualScene& source, const SceneInsertion& insertion);
  void finish();

 private:
  void cut_back();
  VisualScene& s_;
  bool in_place_;
  std::uint32_t groups_ = 0, fragments_ = 0;
  // What the build changed while it stayed in place.
  SceneChangeNote change_;
};

// Bytes of a scene's drawing data (the size behind `cache_replace`).
std::uint64_t visual_scene_payload_bytes(const VisualScene& scene);

// A ring of recent translations made through transform tables, oldest first.
struct TranslateRecord {
  TransformKey key;
  std::uint64_t generation = 0;
  Vec2 delta;
};

class TranslateLog {
 public:
  static constexpr std::size_t kCapacity = 256;
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const TranslateRecord& at(std::size_t i) const { return storage_[(head_ + i) % storage_.size()]; }
  const TranslateRecord& newest() const { return at(size_ - 1); }
  void clear() {
    head_ = 0;
    size_ = 0;
  }
  void drop_oldest();
  void push_back(const TranslateRecord& r);
  std::size_t storage_size() const { return storage_.size(); }

 private:
  friend void translate_log_grow(TranslateLog& log);
  std::vector<TranslateRecord> storage_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// Grows the ring's storage (at least doubling) keeping records oldest first.
void translate_log_grow(TranslateLog& log);

struct LayerCacheKey {
  WidgetId widget = 0;
  std::uint64_t layer = 0;
  bool operator==(const LayerCacheKey&) const = default;
};
struct LayerCacheKeyHash {
  std::size_t operator()(const LayerCacheKey& k) const {
    return std::hash<std::uint64_t>()(k.widget * 0x9E3779B97F4A7C15ULL ^ k.layer);
  }
};

// Fragment ids handed out for one serial, widget and scope, by counter.
struct FragmentIdCache {
  std::uint64_t serial = 0;
  WidgetId widget = 0;
  std::optional<std::uint64_t> scope;
  std::vector<std::uint64_t> ids;
};

struct LayerCacheEntry {
  VisualScene scene;
  FragmentIdCache fragment_ids;  // the layer's fragment ids
  // The drawing the scene was built from, at these metrics: a layer key
  // handed again with another drawing is built anew.
  std::shared_ptr<const PaintList> drawing;
  ViewportMetrics metrics;
  std::optional<Instant> deadline;
  std::uint64_t generation = 0;
  bool building = false;  // its scene is being built (a drawing under its own key builds apart)
};

using LayerCache = std::unordered_map<LayerCacheKey, LayerCacheEntry, LayerCacheKeyHash>;

}  // namespace daxo::quorrel_controller
