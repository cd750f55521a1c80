/*
 * Keeps a retained widget tree: it mounts, removes, orders and moves nodes, and turns each change
 * into dirty flags and generation counts that the layout and composition passes read. Nodes refer
 * to one another by id; the store owns them, and the index maps an id to its node, so the two must
 * be changed together. A structural edit updates a child or root list, brings it back into
 * stacking order where its flag says it is out of order, and then marks the parent, or the root
 * itself, for layout. Marks climb through the ancestors so that a pass can find changed subtrees
 * from the top. Calls into a widget may change the tree, so a node is looked up again by id after
 * them.
 */
#include "quorrel_controller/controller.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <unordered_set>

#include "quorrel_controller/input.hpp"

namespace daxo::quorrel_controller {

namespace {

// Shared by all controllers in the process. fetch_add returns the value before the addition, so
// the first controller gets serial 1, and controllers built on different threads still get
// different serials.
std::atomic<std::uint64_t> g_next_controller_serial{1};

// Sets subtree flags on the node and every ancestor (stops at a missing node).
template <class F>
void walk_up(Controller& c, WidgetId from, F&& f) {
  // The callback runs on the starting node too, so a caller that wants to mark ancestors only
  // passes the parent's id.
  WidgetNode* n = c.node(from);
  while (n) {
    f(*n);
    if (!n->parent) break;
    n = c.node(*n->parent);
  }
}

// Siblings with equal z indices fall back to the id, which puts the one mounted later further back
// in the list. A missing node gets {0, 0}, and as ids start at 1 that sorts just before the real
// nodes of z index 0.
std::pair<std::int32_t, WidgetId> z_key(const Controller& c, WidgetId id) {
  const WidgetNode* n = c.node(id);
  return n ? std::pair<std::int32_t, WidgetId>{n->params.z_index, id}
           : std::pair<std::int32_t, WidgetId>{0, 0};
}

// The keys are read once up front, so sorting n entries costs n node lookups rather than two for
// each comparison.
void sort_by_z(Controller& c, std::vector<WidgetId>& list) {
  std::vector<std::pair<std::pair<std::int32_t, WidgetId>, WidgetId>> keyed;
  keyed.reserve(list.size());
  for (WidgetId id : list) keyed.push_back({z_key(c, id), id});
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < list.size(); ++i) list[i] = keyed[i].second;
}

// Whether appending `id` to a list that is in order keeps it in order.
bool append_keeps_order(const Controller& c, const std::vector<WidgetId>& list, WidgetId id) {
  // Comparing with the last entry is enough only because the list is already in order. After a
  // last key of {0, 7}, a new {0, 9} keeps the order, while {-1, 9} does not.
  return list.empty() || z_key(c, list.back()) < z_key(c, id);
}

void sort_children_of(Controller& c, WidgetId parent) {
  WidgetNode* p = c.node(parent);
  // The flag decides whether any work is done, so code that changes a z index or the list must
  // clear it before calling here, or the old order stays.
  if (!p || p->children_in_order) return;
  sort_by_z(c, p->children);
  p->children_in_order = true;
}

void sort_roots(Controller& c) {
  if (c.roots_in_order) return;
  sort_by_z(c, c.roots);
  c.roots_in_order = true;
}

// Frames are a centre and a size, so in the widget's own coordinates the rectangle is centred on
// the origin.
LayoutRect local_rect_of(const WidgetNode& n) { return {{0, 0}, n.frame.size}; }

}  // namespace

Controller::Controller(const ViewportMetrics& m)
    : controller_serial(g_next_controller_serial.fetch_add(1)), metrics(m) {
  controller_activity_reset(activity);
}

Controller::~Controller() = default;

WidgetNode* Controller::node(WidgetId id) { return node_index.find(id); }

const WidgetNode* Controller::node(WidgetId id) const { return node_index.find(id); }

// The high bits of the id choose the page and the low ten bits the slot: id 2050 is page 2, slot
// 2. The use counts change only when a slot goes between empty and filled, so replacing one node
// by another leaves them alone.
void NodeIndex::set(WidgetId id, WidgetNode* node) {
  const std::size_t p = static_cast<std::size_t>(id >> kPageBits);
  // Clearing an id whose page does not exist must not allocate one. This also means that a page
  // created below receives a node at once.
  if (!node && (p >= pages_.size() || !pages_[p])) return;
  if (p >= pages_.size()) pages_.resize(p + 1);
  if (!pages_[p]) {
    pages_[p] = std::make_unique<Page>();
    ++live_pages_;
  }
  Page& page = *pages_[p];
  WidgetNode*& slot = page.slots[id & kPageMask];
  if (slot && !node) {
    --page.used;
    --size_;
  } else if (!slot && node) {
    ++page.used;
    ++size_;
  }
  slot = node;
  // The slot has to be written before this point, because freeing the page leaves the reference to
  // it dangling.
  if (page.used == 0) {
    pages_[p].reset();
    --live_pages_;
  }
}

void NodeIndex::erase(WidgetId id) { set(id, nullptr); }

NodeStore::~NodeStore() {
  for (WidgetNode* n : v_) delete n;
}

// Nodes must arrive with growing ids, since take() finds them by binary search in the id list. The
// returned pointer is for use only; ownership passes to the store.
WidgetNode* NodeStore::push_back(WidgetNode&& n) {
  Ptr made = std::make_unique<WidgetNode>(std::move(n));
  ids_.push_back(made->id);
  v_.push_back(made.get());
  return made.release();
}

// Removes by position and closes the gaps in one sweep. With ids 1 to 5 and a request for 2 and 4,
// the positions are 1 and 3; node 3 moves to position 1, node 5 to position 2, and the store is
// cut to three entries. The result comes back in store order, not in the order of the request.
std::vector<NodeStore::Ptr> NodeStore::take(const std::vector<WidgetId>& ids) {
  std::vector<std::size_t> positions;
  positions.reserve(ids.size());
  for (WidgetId id : ids) {
    auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
    // An id that is not in the store is skipped, so the result can be shorter than the request.
    if (it != ids_.end() && *it == id) positions.push_back(static_cast<std::size_t>(it - ids_.begin()));
  }
  std::sort(positions.begin(), positions.end());
  // A repeated id would otherwise give the same node two owners and delete it twice.
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  std::vector<Ptr> taken;
  taken.reserve(positions.size());
  if (positions.empty()) return taken;
  // Each run of kept nodes between two taken ones moves down as one block.
  std::size_t out = positions.front();
  for (std::size_t k = 0; k < positions.size(); ++k) {
    const std::size_t at = positions[k];
    // Earlier blocks were written only below this position, so the pointer here is still the
    // original one.
    taken.emplace_back(v_[at]);
    const std::size_t from = at + 1;
    const std::size_t to = k + 1 < positions.size() ? positions[k + 1] : v_.size();
    // The ranges may overlap. A forward copy handles that because the destination starts before
    // the source.
    std::copy(v_.begin() + static_cast<std::ptrdiff_t>(from), v_.begin() + static_cast<std::ptrdiff_t>(to),
              v_.begin() + static_cast<std::ptrdiff_t>(out));
    std::copy(ids_.begin() + static_cast<std::ptrdiff_t>(from), ids_.begin() + static_cast<std::ptrdiff_t>(to),
              ids_.begin() + static_cast<std::ptrdiff_t>(out));
    out += to - from;
  }
  // The entries cut off are stale copies of moved pointers or nodes now owned by the result, so
  // nothing is deleted here.
  v_.resize(out);
  ids_.resize(out);
  return taken;
}

WidgetNode* controller_find_node(Controller& c, WidgetId id) { return c.node(id); }

// Mounts a widget under a fresh id. The widget learns its id and the viewport inset before its
// node is in the tree, so a lookup of that id during those calls finds nothing.
WidgetId controller_insert_widget(Controller& c, std::optional<WidgetId> parent, const LayoutRect& frame,
                                  const LayoutParams& params, std::unique_ptr<QuorrelWidget> widget) {
  const WidgetId id = c.next_widget_id;
  c.next_widget_id = sat_add(c.next_widget_id, 1);
  widget->on_mounted(id);
  (void)widget->set_viewport_inset(c.viewport_inset);
  // Asked now because the widget is moved into the node a few lines down.
  const bool wants = widget->wants_placement();

  WidgetNode n;
  n.parent = parent;
  n.widget = std::move(widget);
  n.id = id;
  n.assigned_frame = frame;
  n.assigned_metrics = c.metrics_generation;
  n.frame = frame;
  n.params = params;
  n.wants_placement = wants;
  // A new node has no children, so its subtree wants placement exactly when the widget itself
  // does.
  n.subtree_wants_placement = wants;
  c.node_index.set(id, c.nodes.push_back(std::move(n)));
  c.structure_generation = sat_add(c.structure_generation, 1);
  c.measure_generation = sat_add(c.measure_generation, 1);

  if (parent) {
    // Mounting can only raise this flag on ancestors. Lowering it takes a recount, which removal
    // does.
    if (wants) walk_up(c, *parent, [](WidgetNode& a) { a.subtree_wants_placement = true; });
    if (WidgetNode* p = c.node(*parent)) {
      // The test must come before the push, while the last entry is still the old one. The flag is
      // only cleared here and not set, so a list already out of order stays marked that way until
      // it is sorted.
      if (!append_keeps_order(c, p->children, id)) p->children_in_order = false;
      p->children.push_back(id);
      sort_children_of(c, *parent);
      controller_mark_layout_dirty(c, *parent);
    }
  } else {
    if (!append_keeps_order(c, c.roots, id)) c.roots_in_order = false;
    c.roots.push_back(id);
    sort_roots(c);
    controller_mark_layout_dirty(c, id);
  }
  return id;
}

WidgetId controller_add_child_widget(Controller& c, WidgetId parent, const LayoutRect& frame,
                                     const LayoutParams& params, std::unique_ptr<QuorrelWidget> widget) {
  return controller_insert_widget(c, parent, frame, params, std::move(widget));
}

// Appends the descendants but not the starting id; callers that need it put it in the list first.
// For 1 with children 2 and 3, and 4 under 2, the output is 2, 4, 3.
void controller_collect_subtree_ids(const Controller& c, WidgetId id, std::vector<WidgetId>& out) {
  const WidgetNode* n = c.node(id);
  if (!n) return;
  // Depth first, pre-order, without recursion so deep trees cannot exhaust the stack.
  std::vector<std::pair<WidgetId, std::size_t>> stack;
  stack.reserve(16);
  stack.push_back({id, 0});
  while (!stack.empty()) {
    // Both names refer into the stack, and the push at the end of the loop may reallocate it. The
    // child index is therefore advanced before the push, and neither name is used after it.
    auto& [cur, next] = stack.back();
    const WidgetNode* cn = c.node(cur);
    if (!cn || next >= cn->children.size()) {
      stack.pop_back();
      continue;
    }
    const WidgetId child = cn->children[next++];
    out.push_back(child);
    stack.push_back({child, 0});
  }
}

// Returns a copy, so the caller can go through it while mounting or removing children.
std::vector<WidgetId> controller_copy_child_ids(const Controller& c, WidgetId id) {
  const WidgetNode* n = c.node(id);
  return n ? n->children : std::vector<WidgetId>{};
}

void controller_remove_widget(Controller& c, WidgetId id) { controller_remove_widgets(c, {id}); }

void controller_remove_children(Controller& c, WidgetId parent) {
  const WidgetNode* p = c.node(parent);
  if (!p || p->children.empty()) return;
  controller_remove_widgets(c, std::vector<WidgetId>(p->children));
}

void controller_remove_widgets(Controller& c, const std::vector<WidgetId>& targets) {
  // Every node that goes (each target with its subtree, once), and the
  // targets whose parent stays: only those are detached from a list.
  std::vector<WidgetId> ids;
  std::unordered_set<WidgetId> removed;
  std::vector<WidgetId> tops;
  for (WidgetId id : targets) {
    // Skips unknown ids, repeats, and targets already covered by an earlier target's subtree.
    if (!c.node(id) || removed.count(id)) continue;
    tops.push_back(id);
    std::vector<WidgetId> subtree{id};
    controller_collect_subtree_ids(c, id, subtree);
    for (WidgetId gone : subtree) {
      if (removed.insert(gone).second) ids.push_back(gone);
    }
  }
  if (ids.empty()) return;
  // A target mounted inside another target's subtree goes with it.
  std::erase_if(tops, [&](WidgetId id) {
    // This catches a descendant listed before its ancestor. If 5 is a child of 3 and the targets
    // are 5 then 3, both enter the list above and 5 is dropped here. No node has left the store
    // yet, so each lookup still succeeds.
    const std::optional<WidgetId> parent = c.node(id)->parent;
    return parent && removed.count(*parent);
  });

  if (c.focused && removed.count(*c.focused)) c.focused.reset();
  if (c.pressed && removed.count(*c.pressed)) {
    c.pressed.reset();
    c.pressed_button = kNoButton;
  }
  if (c.hovered && removed.count(*c.hovered)) c.hovered.reset();

  // Each parent's list is filtered once, however many of its children go.
  std::vector<WidgetId> parents;
  bool root_removed = false;
  for (WidgetId id : tops) {
    const std::optional<WidgetId> parent = c.node(id)->parent;
    if (!parent) {
      root_removed = true;
    } else if (std::find(parents.begin(), parents.end(), *parent) == parents.end()) {
      parents.push_back(*parent);
    }
  }
  // (parent, target) of the targets whose parent stays, by parent.
  std::vector<std::pair<WidgetId, WidgetId>> detached;
  detached.reserve(tops.size());
  for (WidgetId id : tops)
    if (const std::optional<WidgetId> parent = c.node(id)->parent) detached.emplace_back(*parent, id);
  std::sort(detached.begin(), detached.end());
  const auto gone = [&](WidgetId id) { return removed.count(id) != 0; };
  for (WidgetId parent : parents) {
    if (WidgetNode* p = c.node(parent)) {
      // A staying parent's removed children are targets; a few are found
      // by value (a plain scan of the list each), more through the set.
      const auto [first, last] = std::equal_range(detached.begin(), detached.end(), std::pair{parent, WidgetId{0}},
                                                  [](const auto& a, const auto& b) { return a.first < b.first; });
      // The search compared parents only, so the range holds all of this parent's targets whatever
      // their ids, and the 0 in the probe plays no part.
      if (last - first <= 4) {
        for (auto it = first; it != last; ++it) std::erase(p->children, it->second);
      } else {
        std::erase_if(p->children, gone);
      }
      // Erasing keeps the survivors in their relative order, so this returns at once when the list
      // was in order before.
      sort_children_of(c, parent);
    }
  }
  if (root_removed) std::erase_if(c.roots, gone);

  // Widgets are destroyed after the store is consistent again, so a widget's
  // destructor never sees a half-updated tree.
  bool placement_lost = false;
  for (WidgetId id : ids) {
    // The flags have to be read while the nodes can still be looked up; the next steps empty their
    // index entries.
    if (const WidgetNode* node = c.node(id)) placement_lost |= node->subtree_wants_placement;
  }
  // The taken nodes stay alive in this list until the end of the function, when every mark and
  // generation is in place.
  std::vector<NodeStore::Ptr> dropped = c.nodes.take(ids);
  for (WidgetId id : ids) c.node_index.erase(id);
  if (!c.layer_cache.empty()) {
    for (auto it = c.layer_cache.begin(); it != c.layer_cache.end();) {
      it = removed.count(it->first.widget) ? c.layer_cache.erase(it) : std::next(it);
    }
  }

  // Placement flags can only change when a removed node carried one.
  if (placement_lost) {
    // Recounts from scratch: each flag first falls back to the node's own wish, then every node
    // that wants placement raises its ancestors.
    for (WidgetNode& node : c.nodes) node.subtree_wants_placement = node.wants_placement;
    for (std::size_t i = c.nodes.size(); i-- > 0;) {
      if (!c.nodes[i].subtree_wants_placement || !c.nodes[i].parent) continue;
      WidgetNode* p = c.node(*c.nodes[i].parent);
      // Stopping at a flagged ancestor loses nothing. Either it wants placement itself and the
      // outer loop climbs from it too, or an earlier climb flagged it and went on above it.
      while (p && !p->subtree_wants_placement) {
        p->subtree_wants_placement = true;
        if (!p->parent) break;
        p = c.node(*p->parent);
      }
    }
  }
  c.structure_generation = sat_add(c.structure_generation, 1);
  c.measure_generation = sat_add(c.measure_generation, 1);

  for (WidgetId parent : parents) controller_mark_layout_dirty(c, parent);
  if (root_removed) {
    if (controller_metrics_enabled()) ++c.activity.full_layout;
    // A removed root has no parent to carry the mark, so all remaining nodes are marked for layout
    // and repainting.
    for (WidgetNode& node : c.nodes) {
      node.layout_dirty = node.subtree_layout_dirty = node.scene_dirty = node.subtree_scene_dirty = true;
    }
    c.scene_generation = sat_add(c.scene_generation, 1);
    c.needs_layout = true;
    c.needs_compose = true;
  }
  dropped.clear();
}

// Puts the children named in the order first and the rest after them in their old sequence. Ids
// that are not children and repeats are ignored: children 1, 2, 3 with the order 3, 9, 3 become 3,
// 1, 2.
void controller_reorder_children(Controller& c, WidgetId parent, const std::vector<WidgetId>& order) {
  WidgetNode* p = c.node(parent);
  if (!p) return;
  std::vector<WidgetId> next;
  next.reserve(p->children.size());
  std::unordered_set<WidgetId> current(p->children.begin(), p->children.end());
  std::unordered_set<WidgetId> taken;
  for (WidgetId id : order) {
    if (current.count(id) && taken.insert(id).second) next.push_back(id);
  }
  for (WidgetId id : p->children) {
    if (!taken.count(id)) next.push_back(id);
  }
  if (next == p->children) return;
  p->children = std::move(next);
  // The caller's order need not follow z index and id, so the flag can no longer vouch for it.
  p->children_in_order = false;
  controller_mark_layout_dirty(c, parent);
}

// Returns true only when the node exists and its parameters changed, so setting equal values costs
// no layout.
bool controller_set_layout(Controller& c, WidgetId id, const LayoutParams& params) {
  WidgetNode* n = c.node(id);
  if (!n) return false;
  if (layout_params_equal(n->params, params)) return false;
  // The stacking order follows the z index (and the id): only a new z index
  // can leave a list out of order.
  const bool restack = n->params.z_index != params.z_index;
  // The old z index had to be compared before this line overwrites it, and the sort below has to
  // come after it, because the sort key reads the node's parameters.
  n->params = params;
  if (n->parent) {
    const WidgetId parent = *n->parent;
    if (WidgetNode* p = c.node(parent); p && restack) p->children_in_order = false;
    sort_children_of(c, parent);
    controller_mark_layout_dirty(c, parent);
  } else {
    if (restack) c.roots_in_order = false;
    sort_roots(c);
    controller_mark_layout_dirty(c, id);
  }
  return true;
}

// Pins the height by making the minimum and maximum equal; the other parameters are kept. A
// negative height becomes 0, and an unchanged height causes no layout.
void controller_set_fixed_height(Controller& c, WidgetId id, float height) {
  WidgetNode* n = c.node(id);
  if (!n) return;
  const float h = height > 0.0f ? height : 0.0f;  // a NaN becomes 0
  LayoutParams p = n->params;
  p.min_height = h;
  p.max_height = h;
  controller_set_layout(c, id, p);
}

void controller_set_widget_frame(Controller& c, WidgetId id, const LayoutRect& frame, SourceLoc loc) {
  WidgetNode* n = c.node(id);
  if (!n) return;
  // Half a pixel as a fraction of the window's width: at 1000 pixels it is 0.0005. The inner lower
  // bound of 1 keeps a zero width from dividing by zero.
  const float tx = std::max(0.5f / std::max(c.metrics.width_px, 1.0f), 0.0f);
  const float ty = std::max(0.5f / std::max(c.metrics.height_px, 1.0f), 0.0f);
  const LayoutRect& old = n->assigned_frame;
  if (frame == old) return;
  // The tolerance compares frames given at the same metrics: after a size or
  // scale change the old frame's window units stand for other pixels, and a
  // frame given anew for a changed pixel rectangle is taken as it is.
  const bool within =
      std::fabs(frame.center.x - old.center.x) <= tx && std::fabs(frame.size.x - old.size.x) <= tx &&
      std::fabs(frame.center.y - old.center.y) <= ty && std::fabs(frame.size.y - old.size.y) <= ty;
  // An ignored frame is not stored, so small steps add up against the last accepted one. With a
  // tolerance of 0.0005, a move of 0.0003 is ignored, but a second one makes 0.0006 and goes
  // through.
  if (within && n->assigned_metrics == c.metrics_generation) return;
  n->assigned_metrics = c.metrics_generation;
  // Only a pure move of a subtree with no pending work can take the cheap path of translating what
  // is already built. A change of size, or work already due, goes through layout.
  if (c.needs_layout || n->subtree_layout_dirty || n->subtree_scene_dirty || frame.size.x != old.size.x ||
      frame.size.y != old.size.y) {
    n->assigned_frame = frame;
    controller_mark_layout_dirty(c, id, loc);
    return;
  }
  // The old frame is a reference to the node's assigned frame, so the difference must be taken
  // before the next assignment, or it would be zero.
  const Vec2 delta{frame.center.x - old.center.x, frame.center.y - old.center.y};
  n->assigned_frame = frame;
  controller_translate_subtree(c, id, delta);
}

void controller_release_subtree_input(Controller& c, WidgetId id) {
  std::vector<WidgetId> ids{id};
  controller_collect_subtree_ids(c, id, ids);
  std::unordered_set<WidgetId> in_subtree(ids.begin(), ids.end());
  // A drag scroll held by a widget in the subtree is ended first, before any widget is told to let
  // go of its input.
  if (c.pointer_scroll.state != kScrollIdle && in_subtree.count(c.pointer_scroll.widget)) {
    controller_end_pointer_scroll(c, true);
  }
  for (WidgetId w : ids) {
    // The calls below may remove nodes, including later ones in this list, so each is looked up in
    // its turn.
    WidgetNode* n = c.node(w);
    if (!n) continue;
    QuorrelWidget* widget = n->widget.get();
    // The hovered id is still set here because this comparison finds the widget to tell; it is
    // cleared only after the loop.
    if (c.hovered == w) (void)widget->clear_hover(local_rect_of(*n), c.metrics);
    (void)widget->cancel_press();
  }
  if (c.hovered && in_subtree.count(*c.hovered)) c.hovered.reset();
  if (c.pressed && in_subtree.count(*c.pressed)) {
    c.pressed.reset();
    c.pressed_button = kNoButton;
  }
}

void controller_set_visible(Controller& c, WidgetId id, bool visible) {
  WidgetNode* n = c.node(id);
  if (!n || n->visible == visible) return;
  n->visible = visible;
  // Hiding lets go of hover, press and drag scroll, so a widget that can no longer be seen does
  // not keep them. Showing has nothing to release.
  if (!visible) controller_release_subtree_input(c, id);
  controller_invalidate_subtree_scene(c, id);
  // Releasing input calls widgets, which may have removed this node, so the earlier pointer cannot
  // be used.
  n = c.node(id);
  if (!n) return;
  if (n->parent) {
    controller_mark_layout_dirty(c, *n->parent);
  } else {
    controller_mark_layout_dirty(c, id);
  }
}

void controller_request_redraw(Controller& c, WidgetId id) {
  if (!c.node(id)) return;
  if (controller_metrics_enabled()) ++c.activity.widget_scene;
  controller_invalidate_widget(c, id);
}

// Marks the ancestors' subtree scenes but not the node itself. An unknown id marks no node, yet
// still advances the generation and asks for a composition.
void controller_mark_scene_dirty(Controller& c, WidgetId id) {
  if (controller_metrics_enabled()) ++c.activity.ancestor_subtree_scene;
  if (WidgetNode* n = c.node(id); n && n->parent) {
    walk_up(c, *n->parent, [](WidgetNode& a) { a.subtree_scene_dirty = true; });
  }
  c.scene_generation = sat_add(c.scene_generation, 1);
  c.needs_compose = true;
}

// Every node in the subtree gets both scene flags, so each is painted again, while the ancestors
// get only the subtree flag and keep their own drawings. Measurements are also invalidated.
void controller_invalidate_subtree_scene(Controller& c, WidgetId id, SourceLoc loc) {
  if (controller_metrics_enabled()) {
    ++c.activity.subtree_scene;
    controller_invalidation_record(c.activity, loc);
  }
  if (WidgetNode* n = c.node(id)) {
    std::vector<WidgetId> ids{id};
    controller_collect_subtree_ids(c, id, ids);
    for (WidgetId w : ids) {
      if (WidgetNode* d = c.node(w)) d->scene_dirty = d->subtree_scene_dirty = true;
    }
    if (n->parent) walk_up(c, *n->parent, [](WidgetNode& a) { a.subtree_scene_dirty = true; });
  }
  c.scene_generation = sat_add(c.scene_generation, 1);
  c.measure_generation = sat_add(c.measure_generation, 1);
  c.needs_compose = true;
}

// Repaints every node but leaves the layout and measure generations alone, so kept measurements
// remain usable.
void controller_invalidate_all(Controller& c, std::uint8_t reason) {
  if (controller_metrics_enabled()) {
    ++c.activity.full_scene;
    ++c.activity.full_scene_reasons[reason];
  }
  for (WidgetNode& n : c.nodes) n.scene_dirty = n.subtree_scene_dirty = true;
  c.scene_generation = sat_add(c.scene_generation, 1);
  c.needs_compose = true;
}

bool controller_widget_shown(const Controller& c, WidgetId id) {
  const WidgetNode* n = c.node(id);
  if (!n) return false;
  for (const WidgetNode* a = n; a; a = a->parent ? c.node(*a->parent) : nullptr) {
    if (!a->visible || !a->layout_visible) return false;
  }
  return true;
}

bool controller_shown_widget_animating(const Controller& c) {
  for (const WidgetNode& n : c.nodes) {
    // The widget is asked first, so the climb through its ancestors is made only for those that
    // are animating.
    if (n.widget && n.widget->is_animating() && controller_widget_shown(c, n.id)) return true;
  }
  return false;
}

// Gives the frame where the widget now stands: the laid-out frame plus its own translation and
// those its ancestors apply. The size is unchanged. An unknown id gives nothing.
std::optional<LayoutRect> controller_widget_frame(const Controller& c, WidgetId id) {
  const WidgetNode* n = c.node(id);
  if (!n) return std::nullopt;
  LayoutRect r = n->frame;
  r.center.x += n->translation.x;
  r.center.y += n->translation.y;
  const WidgetNode* cur = n;
  while (cur->parent) {
    const WidgetNode* p = c.node(*cur->parent);
    if (!p) break;
    r.center.x += p->translation.x;
    r.center.y += p->translation.y;
    const std::optional<WidgetId> fixed_child = p->widget->scroll_content_child();
    // A parent's child translation moves all its children except the one its widget names as
    // scroll content. With a centre of 0.5, an own translation of 0.1, a parent translation of
    // 0.05 and a child translation of -0.2, an ordinary child ends at 0.45 and the named one at
    // 0.65. Descendants of the named child skip that shift too, as the test is made at each level
    // of the climb.
    if (!(fixed_child && *fixed_child == cur->id)) {
      r.center.x += p->child_translation.x;
      r.center.y += p->child_translation.y;
    }
    cur = p;
  }
  return r;
}

std::optional<LayoutItem> controller_layout_item(Controller& c, WidgetId id, VisitingSet& visiting) {
  if (!c.node(id)) return std::nullopt;
  const std::optional<float> intrinsic = measure_intrinsic_main_axis(c, id, visiting);
  // Measuring calls widgets, which may remove nodes: look the node up again.
  const WidgetNode* n = c.node(id);
  if (!n) return std::nullopt;
  LayoutItem item;
  item.min_width = n->params.min_width;
  item.min_height = n->params.min_height;
  item.max_width = n->params.max_width;
  item.max_height = n->params.max_height;
  item.intrinsic_main = intrinsic;
  item.id = id;
  item.assigned_frame = n->assigned_frame;
  // A negative or NaN flex fails the comparison and becomes 0.
  item.flex = n->params.flex > 0.0f ? n->params.flex : 0.0f;
  item.visible = n->visible;
  return item;
}

std::vector<LayoutItem> controller_child_layout_items(Controller& c, const std::vector<WidgetId>& children) {
  std::vector<LayoutItem> items;
  items.reserve(children.size());
  // Measuring leaves the set as it found it, so one set serves every child.
  VisitingSet visiting;
  for (std::size_t i = 0; i < children.size(); ++i) {
    prefetch_children_ahead(c, children, i);
    // Children that are gone are left out, so the result can be shorter than the input; match
    // items by their id, not by position.
    if (auto item = controller_layout_item(c, children[i], visiting)) items.push_back(*item);
  }
  return items;
}

bool controller_selection_menu_action(Controller& c, WidgetId id, std::uint8_t action) {
  QuorrelWidget* w = c.widget(id);
  if (!w) return false;
  if (!w->selection_menu_action(action)) return false;
  controller_invalidate_widget(c, id);
  return true;
}

bool controller_move_selection_handle(Controller& c, WidgetId id, std::uint8_t handle, Vec2 point) {
  WidgetNode* n = c.node(id);
  if (!n) return false;
  const LayoutRect frame = controller_widget_frame(c, id).value_or(n->frame);
  // The frame includes current translations, so a point on a scrolled widget maps correctly. A
  // point at 0.6 over a centre of 0.45 becomes 0.15, relative to the widget's centre.
  const Vec2 local{point.x - frame.center.x, point.y - frame.center.y};
  if (!n->widget->move_selection_handle(handle, local, local_rect_of(*n), c.metrics)) return false;
  controller_invalidate_widget(c, id);
  return true;
}

// Swaps the widget inside an existing node, so the id, children, frame and layout parameters carry
// over. Focus is handed on only when this widget had it and the window is active.
void controller_replace_widget(Controller& c, WidgetId id, std::unique_ptr<QuorrelWidget> widget,
                               SourceLoc loc) {
  const bool was_focused = c.focused == id && c.window_active;
  WidgetNode* n = c.node(id);
  if (!n) return;  // the new widget is dropped here
  widget->on_mounted(id);
  std::unique_ptr<QuorrelWidget> old = std::move(n->widget);
  n->widget = std::move(widget);
  // The old widget is destroyed once the new one is in place, so a lookup from its destructor
  // finds the new widget.
  old.reset();
  if (was_focused) {
    // The destructor above may have changed the tree, so the widget is fetched again by id.
    if (QuorrelWidget* w = c.widget(id)) (void)w->set_focused(true);
  }
  controller_mark_layout_dirty(c, id, loc);
}

void controller_invalidation_record(ControllerActivity& activity, const SourceLoc& loc) {
  if (!controller_metrics_enabled()) return;
  // Invalidation call sites are counted by file and line: two calls on one
  // line are one site.
  CallerLocation site = CallerLocation::from(loc);
  site.column = 0;
  ++activity.dirty_callers[site];
}

// Only the node itself gets the layout flag; it and all its ancestors get the subtree layout flag
// and both scene flags. The default location is evaluated where the call is written, so the
// counters name the calling line.
void controller_mark_layout_dirty(Controller& c, WidgetId id, SourceLoc loc) {
  if (controller_metrics_enabled()) {
    ++c.activity.layout;
    ++c.activity.layout_callers[CallerLocation::from(loc)];
    if (const WidgetNode* n = c.node(id)) ++c.activity.layout_widgets[std::string(n->widget->type_name())];
  }
  if (WidgetNode* n = c.node(id)) {
    n->layout_dirty = true;
    walk_up(c, id,
            [](WidgetNode& a) { a.subtree_layout_dirty = a.subtree_scene_dirty = a.scene_dirty = true; });
  }
  c.scene_generation = sat_add(c.scene_generation, 1);
  c.layout_generation = sat_add(c.layout_generation, 1);
  c.measure_generation = sat_add(c.measure_generation, 1);
  c.needs_layout = true;
  c.needs_compose = true;
}

// Repaints one widget without layout: the node's own scene is marked, and it and its ancestors are
// marked as holding a changed subtree.
void controller_invalidate_widget(Controller& c, WidgetId id, SourceLoc loc) {
  if (controller_metrics_enabled()) {
    ++c.activity.node_scene;
    controller_invalidation_record(c.activity, loc);
    if (const WidgetNode* n = c.node(id)) ++c.activity.dirty_widgets[std::string(n->widget->type_name())];
  }
  if (WidgetNode* n = c.node(id)) {
    n->scene_dirty = true;
    // Kept measurements are dropped unless the widget says a repaint cannot alter what it
    // measures.
    if (!n->widget->repaint_keeps_measure()) c.measure_generation = sat_add(c.measure_generation, 1);
    walk_up(c, id, [](WidgetNode& a) { a.subtree_scene_dirty = true; });
  }
  c.scene_generation = sat_add(c.scene_generation, 1);
  c.needs_compose = true;
}

// Moves the laid-out frames of a whole subtree and tells each widget its new place, leaving the
// assigned frames as they were. A shift that is tiny on both axes does nothing.
void controller_shift_subtree_frames(Controller& c, WidgetId id, Vec2 delta) {
  if (std::fabs(delta.x) <= kTinyDelta && std::fabs(delta.y) <= kTinyDelta) return;
  std::vector<WidgetId> ids;
  if (c.node(id)) {
    ids.push_back(id);
    controller_collect_subtree_ids(c, id, ids);
  }
  if (controller_metrics_enabled()) {
    ++c.activity.reposition;
    c.activity.traversal.add(ids.size() * 8);
  }
  for (WidgetId w : ids) {
    WidgetNode* n = c.node(w);
    if (!n) continue;
    n->frame.center.x += delta.x;
    n->frame.center.y += delta.y;
    // A copy is passed because the callback may remove the node that holds the frame; for the same
    // reason the node is looked up again before it is marked.
    const LayoutRect placed = n->frame;
    n->widget->on_placed(placed, c.metrics);
    if ((n = c.node(w))) n->scene_dirty = n->subtree_scene_dirty = true;
  }
  // The ancestors' subtree scenes hold the moved visuals too; without this
  // mark the composition would never enter the shifted subtree.
  if (const WidgetNode* n = c.node(id); n && n->parent) {
    walk_up(c, *n->parent, [](WidgetNode& a) { a.subtree_scene_dirty = true; });
  }
  c.scene_generation = sat_add(c.scene_generation, 1);
  c.needs_compose = true;
}

}  // namespace daxo::quorrel_controller
