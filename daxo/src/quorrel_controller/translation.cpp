// Moves retained visuals instead of repainting: whole subtrees that moved
// without a size change, and scrolled content either through one transform
// table entry per enclosing scene or fragment by fragment.
#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "quorrel_base/abort.hpp"
#include "quorrel_controller/controller.hpp"

namespace daxo::quorrel_controller {

namespace {

using IdSet = std::unordered_set<std::uint64_t>;

std::vector<WidgetId> self_and_ancestors(const Controller& c, WidgetId id) {
  std::vector<WidgetId> out;
  const WidgetNode* n = c.node(id);
  while (n) {
    out.push_back(n->id);
    if (!n->parent) break;
    n = c.node(*n->parent);
  }
  return out;
}

void check_groups(const VisualScene& s) {
  for (const SceneGroup& g : s.groups) {
    if (g.parent && *g.parent >= s.groups.size()) abort_with("visual scene group parent index out of range");
    for (std::uint32_t ch : g.children) {
      if (ch >= s.groups.size()) abort_with("visual scene group child index out of range");
    }
    if (g.count > 0 && g.first_fragment > s.fragments.size()) {
      abort_with("visual scene fragment range starts beyond its fragments");
    }
  }
}

// Which fragments of the scene carry one of the ids, found through the
// scene's fragment index so the cost follows the moved fragments.
std::vector<char> moved_fragments(const VisualScene& s, const IdSet& ids) {
  std::vector<char> moved(s.fragments.size(), 0);
  for (std::uint64_t id : ids) {
    auto it = s.fragment_index.find(id);
    if (it != s.fragment_index.end() && it->second < moved.size()) moved[it->second] = 1;
  }
  return moved;
}

// Marks, from the last group to the first, which groups hold moved fragments
// only (moved and not stayed).
std::vector<char> moved_only_groups(const VisualScene& s, const std::vector<char>& fragment_moved) {
  const std::size_t n = s.groups.size();
  std::vector<char> moved(n, 0), stayed(n, 0);
  for (std::size_t i = n; i-- > 0;) {
    const SceneGroup& g = s.groups[i];
    const std::size_t end =
        std::min<std::size_t>(static_cast<std::size_t>(g.first_fragment) + g.count, s.fragments.size());
    for (std::size_t f = g.first_fragment; f < end && g.count > 0; ++f) {
      if (fragment_moved[f]) {
        moved[i] = 1;
      } else {
        stayed[i] = 1;
      }
    }
    for (std::uint32_t ch : g.children) {
      moved[i] |= moved[ch];
      stayed[i] |= stayed[ch];
    }
  }
  for (std::size_t i = 0; i < n; ++i) moved[i] = moved[i] && !stayed[i];
  return moved;
}

// The groups that hold moved fragments only, found from the moved fragments
// upwards so the cost follows the moved part of the scene, not its size.
std::vector<std::uint32_t> moved_only_group_list(const VisualScene& s,
                                                 const std::vector<char>& fragment_moved,
                                                 const std::vector<std::size_t>& moved_indices) {
  std::unordered_map<std::uint32_t, char> candidates;  // group -> stayed
  for (std::size_t f : moved_indices) {
    std::uint32_t g = s.fragments[f].group;
    while (g < s.groups.size() && candidates.emplace(g, 0).second) {
      if (!s.groups[g].parent) break;
      g = *s.groups[g].parent;
    }
  }
  std::vector<std::uint32_t> order;
  order.reserve(candidates.size());
  for (const auto& [g, stayed] : candidates) order.push_back(g);
  std::sort(order.begin(), order.end(), std::greater<>());  // children before parents
  // Whether a group without moved fragments below it holds any fragment.
  auto holds_fragments = [&](std::uint32_t root) {
    std::vector<std::uint32_t> stack{root};
    while (!stack.empty()) {
      const SceneGroup& g = s.groups[stack.back()];
      stack.pop_back();
      if (g.count > 0 && g.first_fragment < s.fragments.size()) return true;
      for (std::uint32_t ch : g.children) stack.push_back(ch);
    }
    return false;
  };
  std::vector<std::uint32_t> out;
  for (std::uint32_t gi : order) {
    const SceneGroup& g = s.groups[gi];
    char stayed = 0;
    const std::size_t end =
        std::min<std::size_t>(static_cast<std::size_t>(g.first_fragment) + g.count, s.fragments.size());
    for (std::size_t f = g.first_fragment; f < end && g.count > 0 && !stayed; ++f)
      stayed = !fragment_moved[f];
    for (std::size_t k = 0; k < g.children.size() && !stayed; ++k) {
      const std::uint32_t ch = g.children[k];
      auto it = candidates.find(ch);
      stayed = it != candidates.end() ? it->second : holds_fragments(ch);
    }
    candidates[gi] = stayed;
    if (!stayed) out.push_back(gi);
  }
  return out;
}

void move_group(SceneGroup& g, Vec2 d) {
  g.bounds.center.x += d.x;
  g.bounds.center.y += d.y;
  g.clip.move_by(d.x, d.y);
}

}  // namespace

namespace {

// Moves the frames of the subtree's nodes and adds the move to their scenes'
// pending translations; when `fragments` is given, fills it with the ids of
// the subtree's own-scene fragments.
void move_subtree_nodes(Controller& c, WidgetId id, Vec2 d, IdSet* fragments) {
  std::vector<WidgetId> ids;
  if (c.node(id)) {
    ids.push_back(id);
    controller_collect_subtree_ids(c, id, ids);
  }
  if (controller_metrics_enabled()) {
    ++c.activity.cached_translate;
    c.activity.traversal.add(ids.size() * 8);
  }
  if (fragments) {
    for (WidgetId w : ids) {
      if (const WidgetNode* n = c.node(w)) {
        for (const DrawFragment& f : n->own_scene.fragments) fragments->insert(f.id);
      }
    }
  }
  const bool tiny = is_tiny(d.x, d.y);
  const SceneTranslation t = delta_translation(d.x, d.y, c.metrics);
  for (WidgetId w : ids) {
    WidgetNode* n = c.node(w);
    if (!n) continue;
    n->frame.center.x += d.x;
    n->frame.center.y += d.y;
    const LayoutRect placed = n->frame;
    n->widget->on_placed(placed, c.metrics);
    if (tiny) continue;
    if ((n = c.node(w))) {
      n->own_scene.pending_translation += t;
      n->subtree_scene.pending_translation += t;
    }
  }
}

}  // namespace

std::unordered_set<std::uint64_t> translate_subtree_nodes(Controller& c, WidgetId id, Vec2 d) {
  IdSet fragments;
  move_subtree_nodes(c, id, d, &fragments);
  return fragments;
}

void controller_translate_subtree(Controller& c, WidgetId id, Vec2 d) {
  if (is_tiny(d.x, d.y)) return;
  std::vector<WidgetId> chain = self_and_ancestors(c, id);
  // The moved fragment ids are only needed to edit ancestor scenes in place;
  // when every ancestor scene will be merged afresh, they are not collected.
  bool edits_ancestors = false;
  for (std::size_t k = 1; k < chain.size() && !edits_ancestors; ++k) {
    const WidgetNode* a = c.node(chain[k]);
    edits_ancestors = a && !a->subtree_scene_dirty;
  }
  IdSet ids;
  move_subtree_nodes(c, id, d, edits_ancestors ? &ids : nullptr);
  const SceneTranslation t = delta_translation(d.x, d.y, c.metrics);
  chain = self_and_ancestors(c, id);
  for (std::size_t k = 1; k < chain.size(); ++k) {
    WidgetNode* a = c.node(chain[k]);
    // A subtree scene marked dirty is merged afresh (from its sources, which
    // carry this move) before anything reads it again, so it is left alone.
    if (!a || a->subtree_scene_dirty) continue;
    VisualScene& s = a->subtree_scene;
    check_groups(s);
    visual_scene_touch(s);
    std::vector<char> fragment_moved(s.fragments.size(), 0);
    std::vector<std::size_t> moved_indices;
    for (std::uint64_t id : ids) {
      auto it = s.fragment_index.find(id);
      if (it == s.fragment_index.end() || it->second >= s.fragments.size()) continue;
      fragment_moved[it->second] = 1;
      moved_indices.push_back(it->second);
      DrawFragment& f = s.fragments[it->second];
      f.translation += t;
      f.clip.move_by(d.x, d.y);
      f.fixed_clip.move_by(d.x, d.y);
      f.moving_clip.move_by(d.x, d.y);
    }
    for (std::uint32_t g : moved_only_group_list(s, fragment_moved, moved_indices)) {
      if (!(s.root && *s.root == g)) move_group(s.groups[g], d);
    }
  }
  c.scene_generation = sat_add(c.scene_generation, 1);
  c.needs_compose = true;
}

bool controller_scroll_scene_update(Controller& c, WidgetId x, const ScrollRequest& r) {
  const Vec2 d = r.delta;
  if (is_tiny(d.x, d.y)) return false;
  const SceneTranslation t = delta_translation(d.x, d.y, c.metrics);
  const TransformKey key = TransformKey::widget(x);

  if (WidgetNode* xn = c.node(x); xn && !xn->children.empty() && !xn->subtree_wants_placement) {
    const std::optional<WidgetId> fixed_child = xn->widget->scroll_content_child();
    if (fixed_child == r.child) {
      bool used = false;
      for (WidgetId a : self_and_ancestors(c, x)) {
        if (WidgetNode* an = c.node(a))
          used |= visual_scene_add_translation(an->subtree_scene, key, t.ndc, t.px);
      }
      if (used) {
        if (WidgetNode* n = c.node(x)) {
          n->child_translation.x += d.x;
          n->child_translation.y += d.y;
        }
        translate_log_push(c, key, d);
        return true;
      }
    }
  }

  IdSet ids;
  bool moved = false;
  const std::vector<WidgetId> children = controller_copy_child_ids(c, x);
  for (WidgetId ch : children) {
    if (r.child && *r.child == ch) continue;
    WidgetNode* cn = c.node(ch);
    if (!cn) continue;
    moved = true;
    if (cn->subtree_wants_placement) {
      IdSet sub = translate_subtree_nodes(c, ch, d);
      ids.insert(sub.begin(), sub.end());
      continue;
    }
    for (const DrawFragment& f : cn->subtree_scene.fragments) ids.insert(f.id);
    cn->translation.x += d.x;
    cn->translation.y += d.y;
    cn->subtree_scene.pending_translation += t;
    const LayoutRect placed{{cn->frame.center.x + cn->translation.x, cn->frame.center.y + cn->translation.y},
                            cn->frame.size};
    cn->widget->on_placed(placed, c.metrics);
  }

  if (!ids.empty()) {
    for (WidgetId a : self_and_ancestors(c, x)) {
      WidgetNode* an = c.node(a);
      if (!an) continue;
      VisualScene& s = an->subtree_scene;
      check_groups(s);
      visual_scene_touch(s);
      const std::vector<char> fragment_moved = moved_fragments(s, ids);
      for (std::size_t i = 0; i < s.fragments.size(); ++i) {
        if (!fragment_moved[i]) continue;
        DrawFragment& f = s.fragments[i];
        f.translation += t;
        f.moving_clip.move_by(d.x, d.y);
        if (f.fixed_clip.present()) {
          if (!f.moving_clip.present()) {
            f.clip = f.fixed_clip;
          } else if (auto i = clip_intersect(f.fixed_clip, f.moving_clip)) {
            f.clip = *i;
          } else {
            // The content scrolled out of its fixed clip: keep an empty clip
            // so the fragment draws nothing, exactly as a rebuild would.
            f.clip = ClipShape::rect({f.fixed_clip.bounds.center, {0.0f, 0.0f}});
          }
        }
        auto chain = s.clip_chains.find(f.id);
        if (chain != s.clip_chains.end() && chain->second) {
          if (chain->second.use_count() > 1)
            chain->second = std::make_shared<std::vector<ClipEntry>>(*chain->second);
          for (ClipEntry& e : *chain->second) {
            if (!e.keys) continue;
            for (const TransformKey& k : *e.keys) {
              if (k == key) {
                e.clip.move_by(d.x, d.y);
                break;
              }
            }
          }
        }
      }
      // Groups inside the container that hold moved fragments only move along.
      const std::vector<char> move = moved_only_groups(s, fragment_moved);
      std::vector<char> inside(s.groups.size(), 0);
      for (std::size_t i = 0; i < s.groups.size(); ++i) {
        const SceneGroup& g = s.groups[i];
        if (!g.parent) continue;
        const SceneGroup& p = s.groups[*g.parent];
        inside[i] = inside[*g.parent] || (p.key && *p.key == key);
        if (inside[i] && move[i]) move_group(s.groups[i], d);
      }
    }
  }

  if (moved) {
    c.scene_generation = sat_add(c.scene_generation, 1);
    c.needs_compose = true;
  }
  return moved;
}

}  // namespace daxo::quorrel_controller
