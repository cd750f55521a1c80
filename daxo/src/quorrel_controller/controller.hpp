// The retained widget tree of one window: nodes by WidgetId, dirty flags,
// tree operations, and the controller state the passes share. Everything runs
// on the window's UI thread; nothing here is locked.
#pragma once

#include <array>
#include <initializer_list>
#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quorrel_controller/activity.hpp"
#include "quorrel_controller/composed_scene.hpp"
#include "quorrel_controller/types.hpp"
#include "quorrel_controller/visual_scene.hpp"
#include "quorrel_controller/widget.hpp"

namespace daxo::quorrel_controller {

// What one merge contributed to a subtree scene: the source (the node's own
// scene or a child's subtree scene) and its state at the time, the insertion,
// and the contiguous group and fragment ranges it produced. A rebuild keeps a
// segment in place while all of that still holds, instead of merging the
// source again.
struct SceneSegment {
  WidgetId source = 0;  // 0: the node's own scene
  std::uint64_t source_revision = 0;
  SceneTranslation source_pending;
  SceneInsertion insertion;
  std::uint32_t group_begin = 0, group_end = 0;
  std::uint32_t fragment_begin = 0, fragment_end = 0;
  // Changes whenever the segment's content is written anew; 0: unknown.
  std::uint64_t stamp = 0;
};

// The fields the layout pass reads for every child come first and the node
// starts on a cache line, so a pass over many nodes touches the first three
// lines of each rather than lines on both sides of the scenes.
struct alignas(64) WidgetNode {
  WidgetNode() = default;
  WidgetNode(WidgetNode&&) = default;
  WidgetNode& operator=(WidgetNode&&) = default;
  // The widget goes before the node's scenes, so payloads it shares with them
  // are released last by the scenes.
  ~WidgetNode() { widget.reset(); }

  std::optional<WidgetId> parent;
  std::vector<WidgetId> children;
  std::unique_ptr<QuorrelWidget> widget;
  WidgetId id = 0;
  LayoutRect assigned_frame;
  LayoutRect frame;
  Vec2 translation;
  Vec2 child_translation;
  LayoutParams params;
  float opacity = 1.0f;
  bool wants_placement = false;
  bool subtree_wants_placement = false;
  bool visible = true;
  bool layout_visible = true;
  bool layout_dirty = true;
  bool subtree_layout_dirty = true;
  bool scene_dirty = true;
  bool subtree_scene_dirty = true;
  // The child list is known to be in (z_index, id) order, so re-sorting it
  // can be skipped.
  bool children_in_order = true;
  std::optional<Instant> repaint_deadline;
  std::uint64_t own_scene_generation = 0;
  VisualScene own_scene;
  VisualScene subtree_scene;
  // The segments of `subtree_scene` and its revision when they were recorded;
  // a different revision means the scene was edited in place since.
  std::vector<SceneSegment> subtree_segments;
  std::uint64_t subtree_built_revision = 0;
  // The controller's `metrics_generation` when `assigned_frame` was given.
  std::uint64_t assigned_metrics = 0;
  // What a layout pass measured of this node (valid in pass `measured_pass`
  // only): its intrinsic main-axis size and its content height at one width.
  std::uint64_t measured_pass = 0;
  bool intrinsic_known = false;
  bool content_height_known = false;
  std::optional<float> intrinsic_main;
  std::uint32_t content_width_bits = 0;
  std::optional<float> content_height;
  // The ids of the own scene's fragments.
  FragmentIdCache fragment_ids;
};

// Which batches of the composed scene came from which segment of a root's
// subtree scene, with the inputs that flattening read, so the next
// composition can leave unchanged runs of batches where they are.
struct FlattenedSegment {
  std::uint64_t stamp = 0;
  std::size_t batch_begin = 0, batch_end = 0;
  // The transform keys the segment's chains use and their table entries.
  std::vector<TransformKey> keys;
  std::vector<std::optional<SceneTranslation>> key_values;
};
struct FlattenedRoot {
  WidgetId root = 0;
  // The revision of the root's subtree scene that was flattened.
  std::uint64_t revision = 0;
  SceneTranslation pending;
  ClipShape root_clip;
  std::vector<FlattenedSegment> segments;
};

// Drag-to-scroll gesture states.
enum PointerScrollState : std::uint8_t { kScrollArmed = 0, kScrollScrolling = 1, kScrollIdle = 2 };

struct PointerScrollGesture {
  WidgetId widget = 0;
  Vec2 start;
  Vec2 last;
  std::uint8_t state = kScrollIdle;
};

inline constexpr std::uint8_t kNoButton = 255;

// A widget a left press or a touch was offered to, with the press point in
// the widget's own coordinates.
struct TapPressTarget {
  WidgetId id = 0;
  Vec2 local;
};

// Nodes in mount order. Each node lives in its own allocation, so compacting
// the store after a removal moves pointers, not nodes, and a node's address
// stays put while it is mounted. Ids grow with mount order, so a parallel id
// list finds a node's position by binary search.
class NodeStore {
 public:
  using Ptr = std::unique_ptr<WidgetNode>;
  template <class It, class Node>
  struct Iter {
    It it;
    Node& operator*() const { return **it; }
    Node* operator->() const { return *it; }
    Iter& operator++() {
      ++it;
      return *this;
    }
    bool operator==(const Iter& o) const { return it == o.it; }
    bool operator!=(const Iter& o) const { return it != o.it; }
  };
  using iterator = Iter<std::vector<WidgetNode*>::iterator, WidgetNode>;
  using const_iterator = Iter<std::vector<WidgetNode*>::const_iterator, const WidgetNode>;

  NodeStore() = default;
  NodeStore(const NodeStore&) = delete;
  NodeStore& operator=(const NodeStore&) = delete;
  ~NodeStore();

  iterator begin() { return {v_.begin()}; }
  iterator end() { return {v_.end()}; }
  const_iterator begin() const { return {v_.begin()}; }
  const_iterator end() const { return {v_.end()}; }
  std::size_t size() const { return v_.size(); }
  std::size_t capacity() const { return v_.capacity(); }
  bool empty() const { return v_.empty(); }
  // The ids of the nodes, in store order.
  const std::vector<WidgetId>& ids() const { return ids_; }
  WidgetNode& operator[](std::size_t i) { return *v_[i]; }
  const WidgetNode& operator[](std::size_t i) const { return *v_[i]; }
  WidgetNode* push_back(WidgetNode&& n);
  // Takes the nodes with these ids out of the store, keeping the order of the
  // others; returns them so the caller decides when their widgets die.
  std::vector<Ptr> take(const std::vector<WidgetId>& ids);

 private:
  // Owned (each made by push_back, freed by take's caller or the store's
  // end): plain pointers, so closing the gaps a removal leaves moves blocks
  // of the array instead of one owner at a time.
  std::vector<WidgetNode*> v_;
  std::vector<WidgetId> ids_;
};

// Id to node, in pages of consecutive ids: a lookup is two array reads
// instead of a hash probe. Ids only grow, so pages fill in mount order; a page
// whose nodes are all gone is freed, so the memory follows the live nodes and
// the page table grows by one pointer per 1,024 ids ever handed out.
class NodeIndex {
 public:
  WidgetNode* find(WidgetId id) const {
    const std::size_t p = static_cast<std::size_t>(id >> kPageBits);
    if (p >= pages_.size() || !pages_[p]) return nullptr;
    return pages_[p]->slots[id & kPageMask];
  }
  // Sets the node of `id`, replacing any node it had.
  void set(WidgetId id, WidgetNode* node);
  void erase(WidgetId id);
  std::size_t size() const { return size_; }
  // Slots held by the allocated pages.
  std::size_t capacity() const { return live_pages_ * kPageSize; }

 private:
  static constexpr unsigned kPageBits = 10;
  static constexpr std::size_t kPageSize = std::size_t{1} << kPageBits;
  static constexpr WidgetId kPageMask = kPageSize - 1;
  struct Page {
    std::array<WidgetNode*, kPageSize> slots{};
    std::size_t used = 0;
  };
  std::vector<std::unique_ptr<Page>> pages_;
  std::size_t size_ = 0;
  std::size_t live_pages_ = 0;
};

class Controller {
 public:
  explicit Controller(const ViewportMetrics& metrics);
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;
  ~Controller();

  NodeStore nodes;
  // Id to node; nodes never move while mounted, so removals leave the
  // entries of the survivors valid.
  NodeIndex node_index;
  std::vector<WidgetId> roots;
  bool roots_in_order = true;

  std::optional<WidgetId> focused;
  std::optional<WidgetId> pressed;
  std::uint8_t pressed_button = kNoButton;
  // The widgets the last left press or touch was offered to, in dispatch
  // order: its release may tap only one of them. Cleared when the press is
  // released, cancelled or becomes a scroll.
  std::optional<std::vector<TapPressTarget>> tap_press;
  std::optional<WidgetId> hovered;
  std::optional<WidgetId> last_scrolled;
  std::optional<WidgetId> touch_scroll;
  std::optional<WidgetId> pending_focus_request;
  PointerScrollGesture pointer_scroll;
  TranslateLog translate_log;

  WidgetId next_widget_id = 1;
  std::uint64_t controller_serial = 0;
  std::uint64_t scene_generation = 1;
  // +1 per mount or removal, and +1 per layout invalidation.
  std::uint64_t structure_generation = 0;
  std::uint64_t layout_generation = 0;
  // +1 per change of the metrics.
  std::uint64_t metrics_generation = 0;
  // +1 per change that can alter what a widget measures (content height,
  // preferred width, main-axis hint): a mount or removal, a layout
  // invalidation, a change of the metrics, and a repaint of a widget whose
  // measurement may follow its state (see `repaint_keeps_measure`). A reader
  // that keeps a measurement may use it again while this stays the same.
  std::uint64_t measure_generation = 0;
  // The layout pass under way (0: none) and the last one handed out. Within
  // a pass nothing changes what a subtree measures, so each node's
  // measurements are taken once.
  std::uint64_t measure_pass = 0;
  std::uint64_t measure_passes = 0;
  ViewportMetrics metrics;
  // Logical pixels covered at the bottom of the window; the other three
  // edges are carried for readers that ask for all four.
  float viewport_inset = 0.0f;
  float viewport_inset_top = 0.0f;
  float viewport_inset_left = 0.0f;
  float viewport_inset_right = 0.0f;
  bool needs_layout = true;
  bool needs_compose = true;
  bool window_active = true;
  bool wheel_input = false;
  bool touch_stopped_scroll = false;
  bool ui_debug = false;

  ComposedScene composed;
  // How `composed` was produced; empty when it must be flattened afresh.
  std::vector<FlattenedRoot> flattened;
  bool flattened_valid = false;
  LayerCache layer_cache;
  ControllerActivity activity;

  // The scene generation of the newest translation; readers compare it
  // across publications.
  std::uint64_t translate_generation() const { return scene_generation; }
  // top, right, bottom, left (logical pixels)
  std::array<float, 4> viewport_insets() const {
    return {viewport_inset_top, viewport_inset_right, viewport_inset, viewport_inset_left};
  }
  // The condition under which publication must recompose instead of replaying translations.
  bool forces_recomposition() const { return ui_debug; }

  WidgetNode* node(WidgetId id);
  const WidgetNode* node(WidgetId id) const;
  QuorrelWidget* widget(WidgetId id) {
    WidgetNode* n = node(id);
    return n ? n->widget.get() : nullptr;
  }
};

// Passes over many children are bound by memory latency: each child's node
// and widget live in allocations of their own. Before visiting child `i` of
// `count`, a pass calls this to ask for the node a few children ahead and,
// once that node has arrived, for its widget; `id_at(k)` is child k's id.
// Only a hint: nothing it does can change behaviour.
template <class IdAt>
void prefetch_children_ahead(const Controller& c, std::size_t count, std::size_t i, IdAt&& id_at) {
  constexpr std::size_t kNodeAhead = 8, kWidgetAhead = 4;
  if (i + kNodeAhead < count) {
    if (const WidgetNode* n = c.node_index.find(id_at(i + kNodeAhead))) {
      for (std::size_t line = 0; line < 3; ++line) __builtin_prefetch(reinterpret_cast<const char*>(n) + 64 * line);
    }
  }
  if (i + kWidgetAhead < count) {
    if (const WidgetNode* n = c.node_index.find(id_at(i + kWidgetAhead))) __builtin_prefetch(n->widget.get());
  }
}
inline void prefetch_children_ahead(const Controller& c, const std::vector<WidgetId>& ids, std::size_t i) {
  prefetch_children_ahead(c, ids.size(), i, [&](std::size_t k) { return ids[k]; });
}
inline void prefetch_children_ahead(const Controller& c, const std::vector<LayoutItem>& items, std::size_t i) {
  prefetch_children_ahead(c, items.size(), i, [&](std::size_t k) { return items[k].id; });
}

using SourceLoc = std::source_location;

// Tree and node store.
WidgetId controller_insert_widget(Controller& c, std::optional<WidgetId> parent, const LayoutRect& frame,
                                  const LayoutParams& params, std::unique_ptr<QuorrelWidget> widget);
WidgetId controller_add_child_widget(Controller& c, WidgetId parent, const LayoutRect& frame,
                                     const LayoutParams& params, std::unique_ptr<QuorrelWidget> widget);
void controller_remove_widget(Controller& c, WidgetId id);
// Removes the widgets with their subtrees in one pass (unknown ids and ids
// inside another one's subtree are skipped), with the single removal's
// effects: focus, hover and the press cleared without telling the widgets,
// ids and cached layers freed, parents marked for layout. Costs one pass
// over the store however many widgets go.
void controller_remove_widgets(Controller& c, const std::vector<WidgetId>& ids);
// Removes every child of `parent` (and their subtrees) at once.
void controller_remove_children(Controller& c, WidgetId parent);
void controller_reorder_children(Controller& c, WidgetId parent, const std::vector<WidgetId>& order);
bool controller_set_layout(Controller& c, WidgetId id, const LayoutParams& params);
void controller_set_fixed_height(Controller& c, WidgetId id, float height);
void controller_set_widget_frame(Controller& c, WidgetId id, const LayoutRect& frame,
                                 SourceLoc loc = SourceLoc::current());
void controller_set_visible(Controller& c, WidgetId id, bool visible);
void controller_request_redraw(Controller& c, WidgetId id);
void controller_mark_scene_dirty(Controller& c, WidgetId id);
void controller_invalidate_subtree_scene(Controller& c, WidgetId id, SourceLoc loc = SourceLoc::current());
void controller_invalidate_all(Controller& c, std::uint8_t reason);
WidgetNode* controller_find_node(Controller& c, WidgetId id);
std::optional<LayoutRect> controller_widget_frame(const Controller& c, WidgetId id);
// The widget, and every ancestor, is visible and placed visible by its
// parent; false for an unknown id.
bool controller_widget_shown(const Controller& c, WidgetId id);
// Some shown widget answers `is_animating`; hidden ones keep no frames coming.
bool controller_shown_widget_animating(const Controller& c);
void controller_collect_subtree_ids(const Controller& c, WidgetId id, std::vector<WidgetId>& out);
std::vector<LayoutItem> controller_child_layout_items(Controller& c, const std::vector<WidgetId>& children);
bool controller_selection_menu_action(Controller& c, WidgetId id, std::uint8_t action);
bool controller_move_selection_handle(Controller& c, WidgetId id, std::uint8_t handle, Vec2 point);
void controller_replace_widget(Controller& c, WidgetId id, std::unique_ptr<QuorrelWidget> widget,
                               SourceLoc loc = SourceLoc::current());
std::vector<WidgetId> controller_copy_child_ids(const Controller& c, WidgetId id);
void controller_release_subtree_input(Controller& c, WidgetId id);

// Dirty marking and frame shifting used across the UI.
void controller_mark_layout_dirty(Controller& c, WidgetId id, SourceLoc loc = SourceLoc::current());
void controller_invalidate_widget(Controller& c, WidgetId id, SourceLoc loc = SourceLoc::current());
void controller_invalidation_record(ControllerActivity& activity, const SourceLoc& loc);
void controller_shift_subtree_frames(Controller& c, WidgetId id, Vec2 delta);

// Layout (layout.cpp).
void controller_flush_layout(Controller& c);
void controller_layout_subtree(Controller& c, WidgetId id, Vec2 origin, std::optional<LayoutRect> given);
std::vector<LayoutItem> controller_collect_layout_items(Controller& c, WidgetId id);
// The widgets a measurement is inside, outermost first. Measurements nest a
// few levels deep, so the first 16 are held inline and only deeper ones reach
// the heap.
class VisitingSet {
 public:
  VisitingSet() = default;
  VisitingSet(std::initializer_list<WidgetId> ids) {
    for (WidgetId id : ids) push(id);
  }
  bool contains(WidgetId id) const {
    for (std::size_t i = 0; i < size(); ++i) {
      if ((*this)[i] == id) return true;
    }
    return false;
  }
  void push(WidgetId id) {
    if (n_ < near_.size()) {
      near_[n_] = id;
    } else {
      far_.push_back(id);
    }
    ++n_;
  }
  // Takes out the first entry of `id` (the others keep their order).
  void remove(WidgetId id) {
    for (std::size_t i = 0; i < size(); ++i) {
      if ((*this)[i] != id) continue;
      for (std::size_t k = i + 1; k < size(); ++k) (*this)[k - 1] = (*this)[k];
      if (n_ > near_.size()) far_.pop_back();
      --n_;
      return;
    }
  }
  void clear() {
    n_ = 0;
    far_.clear();
  }
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  bool operator==(const VisitingSet& o) const {
    if (n_ != o.n_) return false;
    for (std::size_t i = 0; i < n_; ++i) {
      if ((*this)[i] != o[i]) return false;
    }
    return true;
  }

 private:
  WidgetId& operator[](std::size_t i) { return i < near_.size() ? near_[i] : far_[i - near_.size()]; }
  const WidgetId& operator[](std::size_t i) const { return i < near_.size() ? near_[i] : far_[i - near_.size()]; }
  std::array<WidgetId, 16> near_{};
  std::size_t n_ = 0;
  std::vector<WidgetId> far_;
};
std::optional<float> measure_widget_content_height(Controller& c, WidgetId id, VisitingSet& visiting,
                                                   float width);
std::optional<float> measure_intrinsic_main_axis(Controller& c, WidgetId id, VisitingSet& visiting);
// The layout item of one child (its limits, measured main-axis size, flex and
// visibility), or nothing when the node is gone (also after measuring).
std::optional<LayoutItem> controller_layout_item(Controller& c, WidgetId id, VisitingSet& visiting);

// Composition (composition.cpp).
const ComposedScene& controller_scene_compose(Controller& c);
void controller_rebuild_subtree_scene(Controller& c, WidgetId id);
void controller_rebuild_widget_scene(Controller& c, WidgetId id);
// Multiplies the alpha of every retained fragment of `id`'s subtree scene by
// `ratio` (results clamped to 0..1), in that scene and in every ancestor's
// scene that holds a copy, and renews the stamps of the segments it touched,
// so the next composition flattens just those again: an opacity change
// without a repaint or a merge. False, with nothing changed, when the node
// is unknown, holds no retained fragments, or a scene on the way registered a
// fragment id twice; the caller then rebuilds instead.
bool controller_scale_retained_opacity(Controller& c, WidgetId id, float ratio);
ClipShape parent_child_clip(Controller& c, WidgetId parent, WidgetId child);
void translate_log_push(Controller& c, const TransformKey& key, Vec2 delta);
void count_scene_merge(Controller& c, const MergeCounts& counts);
// Fills `out` from the controller: either a fresh composition or, when only
// recorded translations happened since `previous`, the previous batches with
// their transform offsets brought up to date.
void publish_scene(PublishedFrame& out, const PublishedFrame* previous, Controller& c, Instant now,
                   const std::array<float, 4>& clear_colour);

// Scene building (scene_build.cpp).
struct FragmentIdSeed {
  std::optional<std::uint64_t> scope;
  std::uint64_t serial = 0;
  WidgetId widget = 0;
  std::uint64_t generation = 0;
  std::uint64_t layer_generation = 0;
  std::uint32_t counter = 0;
  // Where the ids of earlier builds with the same serial, widget and scope
  // are kept by counter (null: none); an id depends on nothing else.
  FragmentIdCache* cache = nullptr;
};
std::uint64_t next_fragment_id(FragmentIdSeed& seed);

struct LevelContext {
  WidgetId widget = 0;
  std::string_view type_name;
  std::uint8_t render_class = 0;
  PaintList* list = nullptr;
  // Set instead of `list` for a shared, immutable drawing (a cached layer):
  // the level reads `shared_list`, a list inside the drawing `shared_owner`
  // holds, and its fragments refer to that drawing's items instead of taking
  // them, so building leaves the drawing as it was.
  const PaintList* shared_list = nullptr;
  const std::shared_ptr<const PaintList>* shared_owner = nullptr;
  LayoutRect bounds;
  Vec2 offset;
  ClipShape clip, fixed_clip, moving_clip;
  std::int32_t z_order = 0;
  std::uint8_t clip_mode = 0;
  bool isolated = false;
  FragmentIdSeed* seed = nullptr;
  SceneRebuild* scene = nullptr;
  std::optional<std::uint32_t> parent;
  std::optional<TransformKey> key;
};
std::optional<Instant> visual_scene_build(Controller& c, const LevelContext& level);
std::optional<Instant> visual_scene_insert_cached_layer(
    Controller& c, WidgetId widget, const std::shared_ptr<const PaintList>& list, std::uint64_t layer_key,
    std::uint64_t layer_generation, std::string_view type_name, std::uint8_t render_class, Vec2 offset,
    const ClipShape& clip, std::int32_t z_order, std::uint32_t parent, SceneRebuild& scene);

// Retained translation (translation.cpp).
void controller_translate_subtree(Controller& c, WidgetId id, Vec2 delta);
std::unordered_set<std::uint64_t> translate_subtree_nodes(Controller& c, WidgetId id, Vec2 delta);
bool controller_scroll_scene_update(Controller& c, WidgetId container, const ScrollRequest& request);

}  // namespace daxo::quorrel_controller
