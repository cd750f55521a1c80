/*
 * Checks the controller's widget tree: ids and lookup, order of children, moves, hiding, removal,
 * replacement and the dirty flags that each edit leaves. Most tests build a small tree through
 * TreeRig, compose it so that the flags are clear, make one edit and then look at nodes, counters
 * and the shared call log. Layout flags, scene flags and their subtree forms are checked apart,
 * because they decide how much is laid out and painted again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "quorrel_controller/tests/test_widgets.hpp"

namespace daxo::quorrel_controller {
namespace {

using namespace testing;

// Kept apart from the gtest fixture so that one test can build several independent rigs, as the
// comparison of bulk and single removal does. Every widget made by add() writes to the rig's one
// log, which can therefore show that an edit told no widget at all.
struct TreeRig {
  Controller c{kMetrics};
  CallLog log;
  std::pair<WidgetId, TestWidget*> add(std::optional<WidgetId> parent, std::int32_t z = 0,
                                       LayoutRect frame = rect(0, 0, 0.5f, 0.5f), std::string label = "w") {
    return mount(c, parent, frame, std::make_unique<TestWidget>(std::move(label), &log), params(z));
  }
  // Composing also settles pending layout, so a flag seen after this call was set by the edit
  // under test. The assertions leave only this helper when they fail, not the test that called it.
  void clean_all() {
    controller_scene_compose(c);
    ASSERT_FALSE(c.needs_layout);
    ASSERT_FALSE(c.needs_compose);
  }
};
struct Tree : ::testing::Test, TreeRig {};

TEST_F(Tree, IdsStartAtOneAndAreNeverReused) {
  auto [root, w] = add(std::nullopt);
  EXPECT_EQ(root, 1u);
  EXPECT_EQ(w->mounted_id, 1u);
  WidgetId last = root;
  // The root has id 1, so the four children get 2 to 5. Removing 5 does not free the number: the
  // next widget gets 6.
  for (int i = 0; i < 4; ++i) last = add(root).first;
  EXPECT_EQ(last, 5u);
  controller_remove_widget(c, 5);
  EXPECT_EQ(add(root).first, 6u);
  EXPECT_EQ(controller_find_node(c, 5), nullptr);
}

// The id index is paged by 1,024 ids: lookups across page borders, removals
// that empty a page (its memory goes, its ids stay unknown), and survivors
// on both sides of it.
TEST_F(Tree, NodeIndexAcrossPagesAndEmptiedPages) {
  const WidgetId root = add(std::nullopt).first;
  std::vector<WidgetId> groups;
  for (int g = 0; g < 3; ++g) {
    const WidgetId group = add(root).first;
    groups.push_back(group);
    // With the root as 1, the groups start at ids 2, 2103 and 4204, each followed by its 2100
    // children, so the last id is 6304.
    for (int i = 0; i < 2100; ++i) add(group);
  }
  ASSERT_EQ(c.nodes.size(), 1u + 3u * 2101u);
  EXPECT_EQ(c.node_index.size(), c.nodes.size());
  // Comparing addresses proves that the index leads to the very node in the store and not merely
  // to one with the same id.
  for (const WidgetNode& n : c.nodes) ASSERT_EQ(c.node(n.id), &n);
  const std::size_t capacity_before = c.node_index.capacity();

  // The middle group (ids 2,103-4,203) fills the page of ids 3,072-4,095
  // and shares the pages on either side with the other groups.
  controller_remove_widget(c, groups[1]);
  EXPECT_EQ(c.node_index.size(), c.nodes.size());
  // Ids 3072 to 4095 all belong to the removed group, so their page has no user left and its
  // memory can go. The pages beside it still serve survivors and have to stay.
  EXPECT_LT(c.node_index.capacity(), capacity_before);
  for (WidgetId id = groups[1]; id <= groups[1] + 2100; ++id) ASSERT_EQ(c.node(id), nullptr) << id;
  for (const WidgetNode& n : c.nodes) ASSERT_EQ(c.node(n.id), &n);
  EXPECT_NE(c.node(groups[0]), nullptr);
  EXPECT_NE(c.node(groups[2] + 2100), nullptr);

  // New ids keep counting up; ids far beyond any page are simply unknown.
  const WidgetId late = add(root).first;
  // 4204 + 2101 = 6305, one past the highest id so far: the 2101 ids freed in the middle are not
  // filled again.
  EXPECT_EQ(late, groups[2] + 2101);
  EXPECT_EQ(c.node(late)->id, late);
  EXPECT_EQ(c.node(late + 5000), nullptr);
  EXPECT_EQ(c.node(0), nullptr);
  controller_remove_widget(c, root);
  EXPECT_EQ(c.node_index.size(), 0u);
  EXPECT_EQ(c.node_index.capacity(), 0u);
}

TEST_F(Tree, ChildrenSortByZThenId) {
  auto root = add(std::nullopt).first;
  auto a = add(root, 2).first;  // mounted first with z 2
  auto b = add(root, 1).first;
  auto d = add(root, 1).first;
  // b and d share z 1 and fall back to their ids, while a comes last for its z of 2 although it
  // was mounted first. Giving d a z of -1 then moves it to the front at once, without a layout
  // pass.
  EXPECT_EQ(c.node(root)->children, (std::vector<WidgetId>{b, d, a}));
  LayoutParams p = params(-1);
  EXPECT_TRUE(controller_set_layout(c, d, p));
  EXPECT_EQ(c.node(root)->children, (std::vector<WidgetId>{d, b, a}));
}

TEST_F(Tree, ReorderChildren) {
  auto root = add(std::nullopt).first;
  auto a = add(root).first, b = add(root).first, d = add(root).first;
  clean_all();
  // The list may be untidy: the unknown 999 and the second d are ignored, and b, which is not
  // named, follows after the named ones, giving d, a, b.
  controller_reorder_children(c, root, {d, 999, a, d});
  EXPECT_EQ(c.node(root)->children, (std::vector<WidgetId>{d, a, b}));
  EXPECT_TRUE(c.needs_layout);
  clean_all();
  // Naming only d and a still resolves to d, a, b, which is already the order, so no layout is
  // asked for.
  controller_reorder_children(c, root, {d, a});  // the current order: nothing marked
  EXPECT_FALSE(c.needs_layout);
  EXPECT_FALSE(c.node(root)->layout_dirty);
  add(root);  // a new child restores the (z, id) order
  // All children have z 0, so sorting by id puts a first again. An order set by
  // controller_reorder_children lasts only until the next child is mounted.
  EXPECT_EQ(c.node(root)->children.front(), a);
  controller_reorder_children(c, 12345, {a});  // unknown parent: nothing
}

TEST_F(Tree, SetLayoutComparesFieldByField) {
  auto root = add(std::nullopt).first;
  auto a = add(root).first;
  clean_all();
  EXPECT_FALSE(controller_set_layout(c, a, params()));
  EXPECT_FALSE(c.needs_layout);
  LayoutParams nan_flex = params();
  nan_flex.flex = NAN;
  EXPECT_TRUE(controller_set_layout(c, a, nan_flex));
  // The same params are applied twice and still count as a change, so a caller that keeps passing
  // NaN causes a new layout each time.
  EXPECT_TRUE(controller_set_layout(c, a, nan_flex));  // a NaN never compares equal
  EXPECT_FALSE(controller_set_layout(c, 777, params()));
  // A fixed height sets both the minimum and the maximum, and a negative one becomes 0.
  controller_set_fixed_height(c, a, -3);
  EXPECT_EQ(c.node(a)->params.min_height, 0.0f);
  EXPECT_EQ(c.node(a)->params.max_height, 0.0f);
}

TEST_F(Tree, WidgetFrameTolerancesAndPureMoves) {
  auto root = add(std::nullopt, 0, rect(0, 0, 2, 2)).first;
  auto [a, aw] = add(root, 0, rect(0, 0, 0.5f, 0.5f));
  clean_all();
  const std::uint64_t gen = c.scene_generation;
  // A pixel is 2/1024 of a unit, so 0.5/1024 is a quarter of one.
  const float quarter_px = 0.5f / 1024.0f;
  controller_set_widget_frame(c, a, rect(quarter_px, 0, 0.5f, 0.5f));
  EXPECT_EQ(c.scene_generation, gen);  // within the tolerance: nothing
  // The rejected offset is not stored either, so the next call is compared with the old frame at
  // 0.
  EXPECT_EQ(c.node(a)->assigned_frame.center.x, 0.0f);

  const int paints = aw->paint_count;
  controller_set_widget_frame(c, a, rect(0.25f, 0, 0.5f, 0.5f));
  EXPECT_FALSE(c.needs_layout);  // a pure move shifts the visuals
  EXPECT_FALSE(c.node(a)->layout_dirty);
  EXPECT_FLOAT_EQ(c.node(a)->frame.center.x, 0.25f);
  // The move waits in the scene as a pending translation. The next composition uses it without
  // calling paint, which the unchanged paint count confirms.
  EXPECT_FLOAT_EQ(c.node(a)->own_scene.pending_translation.ndc.x, 0.25f);
  controller_scene_compose(c);
  EXPECT_EQ(aw->paint_count, paints);

  // The centre stays, but the width grows by four quarter pixels, which is one whole pixel. A
  // change of size can affect the content, so it needs a layout where a move did not.
  controller_set_widget_frame(c, a, rect(0.25f, 0, 0.5f + 4 * quarter_px, 0.5f));
  EXPECT_TRUE(c.needs_layout);
  EXPECT_TRUE(c.node(a)->layout_dirty);
}

TEST_F(Tree, HidingReleasesInputButKeepsFocus) {
  auto root = add(std::nullopt, 0, rect(0, 0, 2, 2), "root").first;
  auto [a, aw] = add(root, 0, rect(0, 0, 1, 1), "a");
  auto [b, bw] = add(a, 0, rect(0, 0, 0.5f, 0.5f), "b");
  auto [d, dw] = add(a, 0, rect(0, 0, 0.25f, 0.25f), "d");
  clean_all();
  // The input state is written straight into the controller, so no press or hover call reaches the
  // widgets before the hiding.
  c.hovered = b;
  c.pressed = d;
  c.pressed_button = 0;
  c.focused = b;
  controller_set_visible(c, a, false);
  EXPECT_EQ(bw->clear_hover_count, 1);
  EXPECT_EQ(dw->clear_hover_count, 0);
  // Every widget in the hidden subtree is told to cancel, not just the pressed d, whereas
  // clear_hover goes to the hovered b alone.
  EXPECT_EQ(aw->cancel_count + bw->cancel_count + dw->cancel_count, 3);
  EXPECT_FALSE(c.hovered);
  EXPECT_FALSE(c.pressed);
  EXPECT_EQ(c.pressed_button, kNoButton);
  // Focus outlasts the hiding, so the widget still has it when it is shown again.
  EXPECT_EQ(c.focused, b);
  EXPECT_TRUE(c.node(root)->layout_dirty);
  clean_all();
  log.clear();
  controller_set_visible(c, a, true);
  EXPECT_TRUE(log.empty());  // showing tells no widget
  EXPECT_TRUE(c.node(b)->scene_dirty);
  EXPECT_TRUE(c.node(root)->layout_dirty);
}

TEST_F(Tree, RemovalClearsReferencesWithoutTellingWidgets) {
  auto root = add(std::nullopt).first;
  auto a = add(root).first;
  auto [b, bw] = add(a);
  c.focused = b;
  c.hovered = b;
  log.clear();
  controller_remove_widget(c, a);
  EXPECT_FALSE(c.focused);
  EXPECT_FALSE(c.hovered);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(c.node(b), nullptr);
  EXPECT_TRUE(c.node(root)->children.empty());
  // Indices are rebuilt: everything left is still found.
  EXPECT_EQ(c.node(root)->id, root);
}

// Taking out a container's children at once leaves what removing them one
// by one leaves: references to any removed node cleared, ids and cached
// layers freed, survivors found, the container marked; a sibling container,
// its children and its cached layer stay.
TEST_F(Tree, BulkRemovalMatchesOneByOne) {
  // Builds the same tree in whichever rig it is given. Ids are handed out in mounting order, so
  // both rigs get equal ids, and those returned for one can be used with the other.
  const auto build = [](TreeRig& t) {
    const WidgetId root = t.add(std::nullopt).first;
    const WidgetId list = t.add(root).first;
    const WidgetId other = t.add(root).first;
    std::vector<WidgetId> rows;
    for (int i = 0; i < 1500; ++i) {
      rows.push_back(t.add(list).first);
      t.add(rows.back());  // a nested cell
    }
    const WidgetId kept = t.add(other).first;
    // Each row's cell is mounted right after it, so the cell's id is the row's plus one. The focus
    // therefore sits on a node that is removed only as a descendant.
    t.c.focused = rows[7] + 1;  // inside a row
    t.c.hovered = rows[900];
    t.c.pressed = rows[1499];
    t.c.pressed_button = 0;
    t.clean_all();
    // Indexing the map is enough to create an entry. One belongs to a row that goes and one to a
    // widget that stays, so exactly one must be left.
    t.c.layer_cache[{rows[3], 1}];
    t.c.layer_cache[{kept, 1}];
    return std::tuple{root, list, other, kept, rows};
  };
  TreeRig bulk, single;
  const auto [root, list, other, kept, rows] = build(bulk);
  (void)build(single);
  controller_remove_children(bulk.c, list);
  for (WidgetId row : rows) controller_remove_widget(single.c, row);

  for (TreeRig* t : {&bulk, &single}) {
    Controller& c = t->c;
    EXPECT_TRUE(c.node(list)->children.empty());
    EXPECT_EQ(c.node(root)->children, (std::vector<WidgetId>{list, other}));
    EXPECT_EQ(c.node(other)->children, std::vector<WidgetId>{kept});
    EXPECT_FALSE(c.focused);
    EXPECT_FALSE(c.hovered);
    EXPECT_FALSE(c.pressed);
    EXPECT_EQ(c.pressed_button, kNoButton);
    EXPECT_EQ(c.layer_cache.size(), 1u);
    EXPECT_TRUE(c.layer_cache.count({kept, 1}));
    // Left are the root, the two containers and the kept child; the 1500 rows and their 1500 cells
    // are gone.
    EXPECT_EQ(c.nodes.size(), 4u);
    EXPECT_EQ(c.node_index.size(), 4u);
    for (const WidgetNode& n : c.nodes) ASSERT_EQ(c.node(n.id), &n);
    EXPECT_EQ(c.node(rows[0]), nullptr);
    EXPECT_EQ(c.node(rows.back() + 1), nullptr);
    EXPECT_TRUE(c.node(list)->layout_dirty);
    EXPECT_TRUE(c.needs_layout);
  }
  EXPECT_TRUE(bulk.log.empty());
  // A second clear has nothing to do.
  bulk.clean_all();
  ASSERT_FALSE(bulk.c.needs_layout);
  controller_remove_children(bulk.c, list);
  // The container is already empty, so clearing it again must not cost a layout.
  EXPECT_FALSE(bulk.c.needs_layout);
}

// A list of targets may repeat ids, name unknown ones, name a node inside
// another target, or name a root: each node goes once, and a root among
// them marks everything as removing it alone does.
TEST_F(Tree, BulkRemovalOfMixedTargets) {
  set_controller_metrics_enabled_for_testing(true);
  const WidgetId r1 = add(std::nullopt).first;
  const WidgetId r2 = add(std::nullopt).first;
  const WidgetId a = add(r2).first;
  const WidgetId a_child = add(a).first;
  const WidgetId b = add(r2).first;
  const WidgetId c_keep = add(r2).first;
  const WidgetId r1_child = add(r1).first;
  auto w = std::make_unique<TestWidget>();
  w->placement = true;
  // The only widget that wants placement sits below b, so the flag on r2 has to fall when b goes,
  // although b itself never asked for placement.
  const WidgetId placed = mount(c, b, rect(0, 0, 1, 1), std::move(w)).first;
  EXPECT_TRUE(c.node(r2)->subtree_wants_placement);
  clean_all();
  // a_child also goes with a, a is named twice and 9999 does not exist; none of this may remove a
  // node twice or stop the rest.
  controller_remove_widgets(c, {a_child, 9999, a, b, a, r1});
  EXPECT_EQ(c.activity.full_layout, 1u);
  EXPECT_EQ(c.roots, std::vector<WidgetId>{r2});
  EXPECT_EQ(c.node(r2)->children, std::vector<WidgetId>{c_keep});
  for (WidgetId gone : {r1, r1_child, a, a_child, b, placed}) EXPECT_EQ(c.node(gone), nullptr) << gone;
  EXPECT_EQ(c.nodes.size(), 2u);
  EXPECT_EQ(c.node_index.size(), 2u);
  EXPECT_FALSE(c.node(r2)->subtree_wants_placement);
  // c_keep was not touched itself. It is marked because the root r1 was among the targets, and
  // losing a root lays out and paints all that is left.
  EXPECT_TRUE(c.node(c_keep)->layout_dirty && c.node(c_keep)->scene_dirty);
  clean_all();
  controller_remove_widgets(c, {});
  // a went in the first call and 12345 was never handed out, so nothing is found and nothing is
  // marked.
  controller_remove_widgets(c, {a, 12345});
  EXPECT_FALSE(c.needs_layout);
  set_controller_metrics_enabled_for_testing(false);
}

// Removals leave the store in id order with every node findable, and each
// parent's children in their order, whether a few of one parent's children
// go (found one by one) or many (filtered at once).
TEST_F(Tree, RemovalsKeepTheStoreAndChildrenInOrder) {
  const WidgetId root = add(std::nullopt).first;
  std::vector<WidgetId> kids;
  for (int i = 0; i < 12; ++i) {
    kids.push_back(add(root).first);
    (void)add(kids.back());
  }
  // Each kid has one child of its own, so the store must hold the root plus two nodes for each kid
  // still wanted: with nine left, 19 nodes.
  const auto check = [&](const std::vector<WidgetId>& want) {
    EXPECT_EQ(c.node(root)->children, want);
    EXPECT_TRUE(std::is_sorted(c.nodes.ids().begin(), c.nodes.ids().end()));
    EXPECT_EQ(c.nodes.size(), 1 + 2 * want.size());
    EXPECT_EQ(c.node_index.size(), c.nodes.size());
    std::size_t i = 0;
    for (const WidgetNode& n : c.nodes) {
      // The store's list of ids runs parallel to its nodes, so the two must agree position by
      // position and not just hold the same ids.
      EXPECT_EQ(n.id, c.nodes.ids()[i++]);
      EXPECT_EQ(c.node(n.id), &n);
    }
  };
  // The targets are not given in child order, so the result shows that the survivors' order does
  // not depend on the order of removal.
  controller_remove_widgets(c, {kids[7], kids[0], kids[11]});
  check({kids[1], kids[2], kids[3], kids[4], kids[5], kids[6], kids[8], kids[9], kids[10]});
  // Here six of the nine remaining children go at once, against three of twelve before.
  controller_remove_widgets(c, {kids[2], kids[9], kids[4], kids[1], kids[10], kids[5]});
  check({kids[3], kids[6], kids[8]});
  controller_remove_widget(c, kids[6]);
  check({kids[3], kids[8]});
}

TEST_F(Tree, RemovingARootMarksEverything) {
  set_controller_metrics_enabled_for_testing(true);
  auto r1 = add(std::nullopt).first;
  auto r2 = add(std::nullopt).first;
  auto child = add(r2).first;
  clean_all();
  controller_remove_widget(c, r1);
  EXPECT_EQ(c.activity.full_layout, 1u);
  // The child belongs to the other root, so its flags show that the marking is not limited to the
  // tree that lost a node.
  EXPECT_TRUE(c.node(child)->layout_dirty && c.node(child)->scene_dirty);
  EXPECT_EQ(c.roots, std::vector<WidgetId>{r2});
  clean_all();
  controller_remove_widget(c, child);
  EXPECT_TRUE(c.node(r2)->layout_dirty);
  set_controller_metrics_enabled_for_testing(false);
}

TEST_F(Tree, OrphansAreFoundButNeverListed) {
  auto root = add(std::nullopt).first;
  // The parent id is unknown, yet the mount succeeds. The node keeps that id as its parent and can
  // be found, but it is neither a root nor anyone's child.
  auto orphan = add(WidgetId{4242}).first;
  ASSERT_NE(c.node(orphan), nullptr);
  EXPECT_EQ(c.node(orphan)->parent, WidgetId{4242});
  EXPECT_EQ(c.roots, std::vector<WidgetId>{root});
  EXPECT_TRUE(c.node(root)->children.empty());
}

TEST_F(Tree, PlacementFlagsFollowMountsAndRemovals) {
  auto root = add(std::nullopt).first;
  auto a = add(root).first;
  auto w = std::make_unique<TestWidget>();
  // Set before the mount, so that the ancestors' flags are expected right after it, without a
  // composition in between.
  w->placement = true;
  auto b = mount(c, a, rect(0, 0, 1, 1), std::move(w)).first;
  EXPECT_TRUE(c.node(root)->subtree_wants_placement);
  EXPECT_TRUE(c.node(a)->subtree_wants_placement);
  // With its only such descendant gone, each ancestor must drop the flag again; one left standing
  // would keep sending scrolls down the slower walk.
  controller_remove_widget(c, b);
  EXPECT_FALSE(c.node(root)->subtree_wants_placement);
  EXPECT_FALSE(c.node(a)->subtree_wants_placement);
}

TEST_F(Tree, WindowFrameAddsScrollDisplacements) {
  auto root = add(std::nullopt).first;
  auto a = add(root).first;
  auto b = add(a).first;
  c.node(root)->translation = {0.5f, 0};
  c.node(root)->child_translation = {0, 0.25f};
  c.node(a)->child_translation = {0.125f, 0};
  c.node(b)->frame = rect(0, 0, 1, 1);
  auto f = controller_widget_frame(c, b);
  ASSERT_TRUE(f);
  // x adds the root's own translation and the child translation of a: 0.5 + 0.125. y has only the
  // root's child translation, 0.25.
  EXPECT_FLOAT_EQ(f->center.x, 0.625f);
  EXPECT_FLOAT_EQ(f->center.y, 0.25f);
  EXPECT_FALSE(controller_widget_frame(c, 999));
}

TEST_F(Tree, SubtreeIdsAndChildCopies) {
  auto root = add(std::nullopt).first;
  auto a = add(root).first;
  auto a1 = add(a).first;
  auto b = add(root).first;
  std::vector<WidgetId> ids;
  controller_collect_subtree_ids(c, root, ids);
  // The root itself is left out, and a subtree is finished before the next sibling: a1 comes
  // before b.
  EXPECT_EQ(ids, (std::vector<WidgetId>{a, a1, b}));
  EXPECT_EQ(controller_copy_child_ids(c, root), (std::vector<WidgetId>{a, b}));
  EXPECT_TRUE(controller_copy_child_ids(c, 999).empty());
}

// Invalidating a node three levels deep repaints it alone and marks the path
// to the root; a removed id still asks for a new scene; a copy of the child
// list does not follow later removals.
TEST_F(Tree, InvalidationMarksThePathAndCopiesStayPut) {
  auto root = add(std::nullopt).first;
  auto a = add(root).first;
  auto b = add(a).first;
  auto leaf = add(b).first;
  auto sibling = add(root).first;
  clean_all();
  controller_invalidate_widget(c, leaf);
  EXPECT_TRUE(c.node(leaf)->scene_dirty);
  // The ancestors are not painted again. They carry only the subtree flag, which leads the
  // composition down to the leaf and past the clean sibling.
  for (WidgetId id : {root, a, b}) EXPECT_FALSE(c.node(id)->scene_dirty) << id;
  for (WidgetId id : {root, a, b, leaf}) EXPECT_TRUE(c.node(id)->subtree_scene_dirty) << id;
  EXPECT_FALSE(c.node(sibling)->subtree_scene_dirty);

  const std::vector<WidgetId> copy = controller_copy_child_ids(c, root);
  controller_remove_widget(c, sibling);
  EXPECT_EQ(copy, (std::vector<WidgetId>{a, sibling}));
  clean_all();
  const auto gen = c.scene_generation;
  controller_invalidate_widget(c, sibling);
  EXPECT_EQ(c.scene_generation, gen + 1);
  EXPECT_TRUE(c.needs_compose);
  for (WidgetId id : {root, a, b, leaf}) EXPECT_FALSE(c.node(id)->scene_dirty || c.node(id)->subtree_scene_dirty);
}

TEST_F(Tree, ReplaceWidgetKeepsPlaceAndFocus) {
  auto root = add(std::nullopt).first;
  auto [a, aw] = add(root);
  auto b = add(a).first;
  (void)aw;
  c.focused = a;
  auto replacement = std::make_unique<TestWidget>("new");
  TestWidget* raw = replacement.get();
  controller_replace_widget(c, a, std::move(replacement));
  EXPECT_EQ(c.widget(a), raw);
  EXPECT_EQ(raw->mounted_id, a);
  // The new widget has never heard of the focus its node holds, so it is told once. The id, the
  // children and the focus belong to the node and stay.
  EXPECT_EQ(raw->focus_calls, std::vector<bool>{true});
  EXPECT_EQ(c.node(a)->children, std::vector<WidgetId>{b});
  EXPECT_TRUE(c.node(a)->layout_dirty);
  controller_replace_widget(c, 999, std::make_unique<TestWidget>());  // dropped, nothing marked
}

TEST_F(Tree, MarkingCountsAndBumpsGenerations) {
  auto root = add(std::nullopt).first;
  auto a = add(root).first;
  clean_all();
  const auto gen = c.scene_generation;
  const auto lgen = c.layout_generation;
  controller_mark_layout_dirty(c, 999);  // unknown: no node, but flags and generation
  // Even for an unknown id the layout is requested and both generations rise by one, although no
  // node can be marked.
  EXPECT_TRUE(c.needs_layout);
  EXPECT_EQ(c.scene_generation, gen + 1);
  EXPECT_EQ(c.layout_generation, lgen + 1);
  clean_all();
  controller_invalidate_widget(c, a);
  EXPECT_TRUE(c.node(a)->scene_dirty);
  EXPECT_TRUE(c.node(root)->subtree_scene_dirty);
  EXPECT_FALSE(c.node(root)->scene_dirty);
  EXPECT_FALSE(c.needs_layout);
  clean_all();
  controller_mark_scene_dirty(c, a);
  // This marks the node's own scene and the path above it, but not the node's subtree flag, which
  // controller_invalidate_widget does set.
  EXPECT_FALSE(c.node(a)->subtree_scene_dirty);
  EXPECT_TRUE(c.node(root)->subtree_scene_dirty);
  controller_invalidate_all(c, kThemeChanged);
  EXPECT_TRUE(c.node(a)->scene_dirty && c.node(root)->scene_dirty);
  EXPECT_FALSE(c.needs_layout);  // layout is not touched
}

// The tree edits overlays and dialogs rely on.
TEST_F(Tree, RootOrderReplaceFocusAndDeepMarks) {
  // Two roots with order keys 5 and 0 end as 0, 5.
  auto r5 = add(std::nullopt, 5).first;
  auto r0 = add(std::nullopt, 0).first;
  // Roots are sorted by z like children, so the one mounted second comes first.
  EXPECT_EQ(c.roots, (std::vector<WidgetId>{r0, r5}));
  // A replacement is told of focus only while its node is focused and the
  // window has focus.
  c.focused = r0;
  c.window_active = false;
  auto hidden = std::make_unique<TestWidget>("unfocused window");
  TestWidget* hidden_raw = hidden.get();
  controller_replace_widget(c, r0, std::move(hidden));
  EXPECT_TRUE(hidden_raw->focus_calls.empty());
  c.window_active = true;
  c.focused.reset();
  auto unfocused = std::make_unique<TestWidget>("unfocused node");
  TestWidget* unfocused_raw = unfocused.get();
  controller_replace_widget(c, r0, std::move(unfocused));
  EXPECT_TRUE(unfocused_raw->focus_calls.empty());
  // Marking a deep node: its own flag only there, subtree and repaint flags
  // on every ancestor, the layout generation once.
  auto a = add(r5).first;
  auto b = add(a).first;
  auto leaf = add(b).first;
  clean_all();
  const auto lgen = c.layout_generation;
  controller_mark_layout_dirty(c, leaf);
  EXPECT_EQ(c.layout_generation, lgen + 1);
  EXPECT_TRUE(c.node(leaf)->layout_dirty);
  for (WidgetId id : {leaf, b, a, r5}) {
    EXPECT_TRUE(c.node(id)->subtree_layout_dirty) << id;
    // A layout change can alter what the ancestors show, so they are all marked for painting too.
    // A plain invalidation marks only their subtree flags.
    EXPECT_TRUE(c.node(id)->scene_dirty) << id;
  }
  for (WidgetId id : {b, a, r5}) EXPECT_FALSE(c.node(id)->layout_dirty) << id;
  EXPECT_FALSE(c.node(r0)->subtree_layout_dirty);
  EXPECT_TRUE(c.needs_layout && c.needs_compose);
}

TEST_F(Tree, ShiftSubtreeFramesNotifiesAndRepaints) {
  auto root = add(std::nullopt, 0, rect(0, 0, 2, 2)).first;
  auto [a, aw] = add(root, 0, rect(0, 0, 1, 1));
  auto [b, bw] = add(a, 0, rect(0, 0, 0.5f, 0.5f));
  clean_all();
  const int pa = aw->placed_count, pb = bw->placed_count;
  // A shift this small is dropped before any widget is told or any flag is set.
  controller_shift_subtree_frames(c, a, {1e-8f, 0});
  EXPECT_FALSE(c.needs_compose);
  controller_shift_subtree_frames(c, a, {0.25f, 0});
  // Each node of the subtree gets one notice for the shift, with its frame already moved by the
  // same amount.
  EXPECT_EQ(aw->placed_count, pa + 1);
  EXPECT_EQ(bw->placed_count, pb + 1);
  EXPECT_FLOAT_EQ(c.node(b)->frame.center.x, 0.25f);
  // Unlike the pure move made by controller_set_widget_frame, a shift has the subtree painted
  // again, so the paint count below must rise by one.
  EXPECT_TRUE(c.node(b)->scene_dirty);
  EXPECT_TRUE(c.node(root)->subtree_scene_dirty);  // the composition reaches the shifted subtree
  const int paints = bw->paint_count;
  controller_scene_compose(c);
  EXPECT_EQ(bw->paint_count, paints + 1);
}

TEST_F(Tree, SelectionMenuAndHandles) {
  struct Selecting : TestWidget {
    // Only action 3 is taken, which gives the test one refused and one accepted action on the same
    // widget.
    bool selection_menu_action(std::uint8_t a) override { return a == 3; }
    bool move_selection_handle(std::uint8_t, Vec2 p, const LayoutRect&, const ViewportMetrics&) override {
      last = p;
      return true;
    }
    Vec2 last;
  };
  auto root = add(std::nullopt, 0, rect(0, 0, 2, 2)).first;
  auto [s, sw] = mount(c, root, rect(0.5f, 0, 0.5f, 0.5f), std::make_unique<Selecting>());
  clean_all();
  EXPECT_FALSE(controller_selection_menu_action(c, s, 0));
  EXPECT_TRUE(controller_selection_menu_action(c, s, 3));
  EXPECT_TRUE(c.node(s)->scene_dirty);
  EXPECT_TRUE(controller_move_selection_handle(c, s, 1, {0.75f, 0.25f}));
  // The widget receives the point relative to its centre at (0.5, 0): the window point (0.75,
  // 0.25) becomes (0.25, 0.25).
  EXPECT_FLOAT_EQ(sw->last.x, 0.25f);
  EXPECT_FLOAT_EQ(sw->last.y, 0.25f);
  EXPECT_FALSE(controller_move_selection_handle(c, 999, 1, {0, 0}));
}

}  // namespace
}  // namespace daxo::quorrel_controller
