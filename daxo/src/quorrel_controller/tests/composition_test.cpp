#include <gtest/gtest.h>

#include <functional>

#include "quorrel_base/siphash.hpp"
#include "quorrel_controller/scene_dump.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"

namespace daxo::quorrel_controller {
namespace {

using namespace testing;

struct Compose : ::testing::Test {
  Controller c{kMetrics};
  std::pair<WidgetId, TestWidget*> add(std::optional<WidgetId> parent, LayoutRect frame, std::int32_t z = 0,
                                       bool clip = false) {
    LayoutParams p = params(z);
    p.clip = clip;
    return mount(c, parent, frame, std::make_unique<TestWidget>(), p);
  }
};

TEST_F(Compose, CleanSceneIsReusedButPendingLayoutRuns) {
  auto [root, rw] = add(std::nullopt, rect(0, 0, 1, 1));
  const ComposedScene* first = &controller_scene_compose(c);
  ASSERT_EQ(first->batches.size(), 1u);
  const int paints = rw->paint_count;
  const auto* mesh_before = first->batches[0].rect_prims.get();
  controller_scene_compose(c);
  EXPECT_EQ(rw->paint_count, paints);
  EXPECT_EQ(c.composed.batches[0].rect_prims.get(), mesh_before);
  controller_mark_layout_dirty(c, root);  // repaints the chain after relayout
  controller_scene_compose(c);
  EXPECT_FALSE(c.needs_layout);
  EXPECT_FALSE(c.needs_compose);
  EXPECT_EQ(rw->paint_count, paints + 1);
}

TEST_F(Compose, EmptyControllerComposesNothing) {
  const ComposedScene& s = controller_scene_compose(c);
  EXPECT_TRUE(s.batches.empty());
  EXPECT_FALSE(c.needs_compose);
}

TEST_F(Compose, HiddenRootIsLeftUntouched) {
  auto [root, rw] = add(std::nullopt, rect(0, 0, 1, 1));
  controller_flush_layout(c);
  c.node(root)->visible = false;
  const ComposedScene& s = controller_scene_compose(c);
  EXPECT_TRUE(s.batches.empty());
  EXPECT_EQ(rw->paint_count, 0);
  EXPECT_TRUE(c.node(root)->scene_dirty);
  EXPECT_TRUE(c.node(root)->subtree_scene_dirty);
}

TEST_F(Compose, BatchesCarryTranslationsClipsAndSharedArrays) {
  auto root = add(std::nullopt, rect(0, 0, 1, 1), 0, true).first;
  auto [child, cw] = add(root, rect(0.25f, 0.25f, 0.5f, 0.5f), 1);
  (void)child;
  const ComposedScene& s = controller_scene_compose(c);
  ASSERT_EQ(s.batches.size(), 2u);
  const SceneBatch& b = s.batches[1];
  EXPECT_FLOAT_EQ(b.geometry_offset.x, 0.25f);
  EXPECT_FLOAT_EQ(b.total_translation_pixels.x, (0.25f + 1) / 2 * 1024);
  EXPECT_EQ(b.layer, 1);
  EXPECT_EQ(b.fallback_clip.kind, kClipRect);
  EXPECT_FLOAT_EQ(b.fallback_clip.bounds.size.x, 1.0f);  // the clipping root's content rectangle
  EXPECT_EQ(s.layers.size(), 2u);
  EXPECT_EQ(s.layers[1].rects.start, 1u);
  EXPECT_EQ(s.layers[1].rects.count, 1u);
  EXPECT_EQ(s.total_rects, 2u);
  EXPECT_EQ(b.group_key, 1u);  // layers differ
  EXPECT_EQ(b.rect_prims.get(), c.node(child)->own_scene.fragments[0].rects.get());
  EXPECT_EQ(cw->paint_count, 1);
}

TEST_F(Compose, FragmentOutsideRootClipIsDropped) {
  auto root = add(std::nullopt, rect(0, 0, 0.5f, 0.5f)).first;
  auto clipping = add(root, rect(0.9f, 0.9f, 0.1f, 0.1f), 0, true).first;
  auto inner = add(clipping, rect(0.9f, 0.9f, 0.05f, 0.05f)).first;
  const ComposedScene& s = controller_scene_compose(c);
  // The clipping child has no clip of its own and falls back to the root clip;
  // its child's clip lies outside the root's bounds and yields no batch.
  ASSERT_EQ(s.batches.size(), 2u);
  EXPECT_EQ(s.batches[1].fallback_clip, ClipShape::rect(rect(0, 0, 0.5f, 0.5f)));
  const std::uint64_t inner_id = c.node(inner)->own_scene.fragments[0].id;
  for (const SceneBatch& b : s.batches) EXPECT_NE(b.id, inner_id);
}

TEST_F(Compose, PushBatchGroupsAndDropsEmptyBatches) {
  ComposedScene s;
  auto batch = [](std::int32_t layer, std::uint8_t shadow, bool empty_mesh) {
    SceneBatch b;
    b.layer = layer;
    b.has_shadow = shadow;
    auto mesh = std::make_shared<SceneMesh>();
    mesh->vertices.resize(3);
    if (!empty_mesh) mesh->indices = {0, 1, 2};
    b.mesh = mesh;
    return b;
  };
  composed_scene_push_batch(s, batch(0, 0, true));  // vertices without indices: dropped
  EXPECT_TRUE(s.batches.empty());
  composed_scene_push_batch(s, batch(0, 0, false));
  composed_scene_push_batch(s, batch(0, 0, false));
  composed_scene_push_batch(s, batch(0, 1, false));
  composed_scene_push_batch(s, batch(0, 0, false));
  composed_scene_push_batch(s, batch(0, 0, false));
  std::vector<std::uint64_t> groups;
  for (const SceneBatch& b : s.batches) groups.push_back(b.group_key);
  EXPECT_EQ(groups, (std::vector<std::uint64_t>{0, 0, 1, 2, 2}));
  EXPECT_EQ(s.batches[4].draw_order, 4u);
  EXPECT_EQ(s.layers[4].vertices.start, 12u);
  EXPECT_EQ(s.total_indices, 15u);
}

TEST_F(Compose, ScrollContentChildDoesNotMoveWithTheContainer) {
  auto root = add(std::nullopt, rect(0, 0, 2, 2)).first;
  auto [list, lw] = mount(c, root, rect(0, 0, 1, 1), std::make_unique<TestScrollList>());
  auto row = add(list, rect(0, 0.25f, 1, 0.25f)).first;
  auto header = add(list, rect(0, -0.25f, 1, 0.25f)).first;
  lw->fixed_child = header;
  controller_scene_compose(c);
  c.node(list)->child_translation = {0, 0.125f};
  controller_invalidate_all(c, kExternalRequest);
  const ComposedScene& s = controller_scene_compose(c);
  const std::uint64_t row_id = c.node(row)->own_scene.fragments[0].id;
  const std::uint64_t header_id = c.node(header)->own_scene.fragments[0].id;
  for (const SceneBatch& b : s.batches) {
    if (b.id == row_id) {
      EXPECT_FLOAT_EQ(b.base_translation.y, 0.125f);
      ASSERT_TRUE(b.transform_chain);
      EXPECT_EQ((*b.transform_chain)[0], TransformKey::widget(list));
    }
    if (b.id == header_id) {
      EXPECT_FLOAT_EQ(b.base_translation.y, 0.0f);
      EXPECT_FALSE(b.transform_chain);
    }
  }
}

TEST_F(Compose, TinyScrollOffsetsAddNoTranslation) {
  auto [list, lw] = mount(c, std::nullopt, rect(0, 0, 1, 1), std::make_unique<TestScrollList>());
  (void)lw;
  add(list, rect(0, 0, 1, 0.25f));
  c.node(list)->child_translation = {1e-8f, -1e-8f};
  c.node(list)->translation = {1e-8f, 0};
  controller_scene_compose(c);
  EXPECT_FALSE(c.node(list)->subtree_scene.transform_table.count(TransformKey::widget(list)));
  EXPECT_EQ(c.node(list)->subtree_scene.pending_translation, SceneTranslation{});
}

TEST_F(Compose, GenerationSaturatesAtTheLargestValue) {
  auto [root, rw] = add(std::nullopt, rect(0, 0, 1, 1));
  controller_flush_layout(c);
  c.node(root)->own_scene_generation = UINT64_MAX;
  controller_scene_compose(c);
  EXPECT_EQ(c.node(root)->own_scene_generation, UINT64_MAX);
  EXPECT_EQ(c.composed.batches[0].content_signature, UINT64_MAX);
}

TEST_F(Compose, UnchangedSegmentsAndTheirBatchesAreKept) {
  auto root = add(std::nullopt, rect(0, 0, 2, 2)).first;
  auto a = add(root, rect(-0.5f, 0, 0.5f, 1)).first;
  for (int i = 0; i < 3; ++i) add(a, rect(-0.5f, 0.3f * static_cast<float>(i - 1), 0.4f, 0.2f));
  auto [b, bw] = add(root, rect(0.5f, 0, 0.5f, 1));
  controller_scene_compose(c);
  const std::vector<SceneSegment> before = c.node(root)->subtree_segments;
  ASSERT_EQ(before.size(), 3u);  // own scene, a, b
  EXPECT_EQ(before[1].source, a);
  const SceneMesh* a_mesh = c.composed.batches[2].mesh.get();

  bw->text = "now with a label";  // b's batch grows, its place stays
  controller_request_redraw(c, b);
  const ComposedScene& s = controller_scene_compose(c);
  const std::vector<SceneSegment>& after = c.node(root)->subtree_segments;
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].stamp, before[0].stamp);
  EXPECT_EQ(after[1].stamp, before[1].stamp);
  EXPECT_NE(after[2].stamp, before[2].stamp);
  EXPECT_EQ(s.batches[2].mesh.get(), a_mesh);
  EXPECT_EQ(s.batches.back().text_count(), 1u);
  EXPECT_EQ(s.total_texts, 1u);

  // The same page composed from nothing gives the same batches.
  const std::string kept = scene_dump(s.batches);
  for (WidgetNode& n : c.nodes) {
    n.subtree_scene_dirty = true;
    n.subtree_segments.clear();
  }
  c.flattened_valid = false;
  c.needs_compose = true;
  EXPECT_EQ(scene_dump(controller_scene_compose(c).batches), kept);
}

// The batches of the controller's scene as they are, and as composing every
// subtree scene from nothing makes them.
std::pair<std::string, std::string> kept_and_fresh(Controller& c) {
  const std::string kept = scene_dump(controller_scene_compose(c).batches);
  for (WidgetNode& n : c.nodes) {
    n.subtree_scene_dirty = true;
    n.subtree_segments.clear();
  }
  c.flattened_valid = false;
  c.needs_compose = true;
  return {kept, scene_dump(controller_scene_compose(c).batches)};
}

std::vector<PaintChild> clipped_child(const LayoutRect&) {
  std::vector<PaintChild> out;
  PaintChild ch;
  ch.clip = true;
  ch.placement = {0.02f, 0, 0.1f, 0.05f};
  ch.list = std::make_unique<PaintList>();
  ch.list->rects.push_back(plain_fill(0, 0, 0.3f, 0.05f, {0, 0, 1, 1}));
  out.push_back(std::move(ch));
  return out;
}

TEST_F(Compose, RepaintOfOneLeafRewritesOnlyItsFragmentsUpToTheRoot) {
  // root (clips) > column (clips) > row > three fields, the middle one typed
  // into; other rows around it.
  const WidgetId root = add(std::nullopt, rect(0, 0, 1.8f, 1.8f), 0, true).first;
  const WidgetId column = add(root, rect(0, 0, 1.6f, 1.6f), 0, true).first;
  WidgetId row = 0, other_row = 0;
  TestWidget* field = nullptr;
  WidgetId field_id = 0;
  for (int r = 0; r < 4; ++r) {
    const float y = 0.6f - 0.4f * static_cast<float>(r);
    const WidgetId rw = add(column, rect(0, y, 1.4f, 0.3f)).first;
    if (r == 2) other_row = rw;
    for (int k = 0; k < 3; ++k) {
      auto [id, w] = add(rw, rect(-0.45f + 0.45f * static_cast<float>(k), y, 0.4f, 0.2f), 0, k == 1);
      w->text = "cell";
      w->extra_children = clipped_child;
      if (r == 1 && k == 1) {
        row = rw;
        field = w;
        field_id = id;
      }
    }
  }
  controller_scene_compose(c);
  // The field's own fragment and its clipped child's.
  ASSERT_EQ(c.node(field_id)->subtree_scene.fragments.size(), 2u);

  // Each step is one repaint of the field; the scene equals one composed
  // from nothing after every step, and after a plain keystroke every
  // ancestor's last change covers the field's own fragment only (its
  // clipped child draws as before).
  struct Step {
    const char* what;
    std::function<void()> change;
    bool narrow;
  };
  const std::vector<Step> steps = {
      {"type", [&] { field->text += "a"; }, true},
      {"type again", [&] { field->text += "b"; }, true},
      {"recolour", [&] { field->colour = {0.1f, 0.9f, 0.2f, 1.0f}; }, true},
      {"clear the text", [&] { field->text.clear(); }, false},
      {"type into it", [&] { field->text = "x"; }, false},
      {"type after", [&] { field->text += "y"; }, true},
      {"fade the row",
       [&] {
         c.node(row)->opacity = 0.5f;
         ASSERT_TRUE(controller_scale_retained_opacity(c, row, 0.5f));
       },
       false},
      {"type after the fade", [&] { field->text += "z"; }, true},
      // A fade while the typed-into scene waits to be composed.
      {"type, then fade the row",
       [&] {
         field->text += "q";
         controller_request_redraw(c, field_id);
         c.node(row)->opacity = 0.25f;
         ASSERT_TRUE(controller_scale_retained_opacity(c, row, 0.5f));
       },
       false},
      {"type, then fade another row",
       [&] {
         field->text += "s";
         controller_request_redraw(c, field_id);
         c.node(other_row)->opacity = 0.5f;
         ASSERT_TRUE(controller_scale_retained_opacity(c, other_row, 0.5f));
       },
       false},
      {"type after that", [&] { field->text += "r"; }, true},
  };
  for (const Step& step : steps) {
    step.change();
    controller_request_redraw(c, field_id);
    const std::string composed = scene_dump(controller_scene_compose(c).batches);
    if (step.narrow) {
      for (WidgetId a : {field_id, row, column, root}) {
        const VisualScene& s = c.node(a)->subtree_scene;
        ASSERT_EQ(s.last_change.to, s.revision) << step.what << " at " << a;
        EXPECT_EQ(s.last_change.fragment_end - s.last_change.fragment_begin, 1u) << step.what;
      }
    }
    const auto [kept, fresh] = kept_and_fresh(c);
    EXPECT_EQ(composed, kept) << step.what;
    EXPECT_EQ(kept, fresh) << step.what;
  }
}

// A repaint keeps the payload handles of what draws as before, so the
// scenes above and the batches share them still; a fragment that draws as
// before in every respect keeps its generation (the batch's content
// signature) and is no part of the change.
TEST_F(Compose, ARepaintKeepsTheHandlesOfWhatDrawsAsBefore) {
  const WidgetId root = add(std::nullopt, rect(0, 0, 1.8f, 1.8f), 0, true).first;
  auto [field_id, field] = add(root, rect(0, 0, 1.0f, 0.3f));
  field->text = "cell";
  field->extra_children = clipped_child;
  controller_scene_compose(c);
  // The root's box, the field's box and text, the field's clipped child.
  ASSERT_EQ(c.composed.batches.size(), 3u);
  struct Seen {
    const void* rects;
    const void* texts;
    std::uint64_t signature;
  };
  auto seen = [&](std::size_t i) {
    const SceneBatch& b = c.composed.batches.at(i);
    return Seen{b.rect_prims.get(), b.text_items.get(), b.content_signature};
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    bool rects_kept, texts_kept, field_unchanged;
  };
  const std::vector<Step> steps = {
      {"type", [&] { field->text += "a"; }, true, false, false},
      {"recolour", [&] { field->colour = {0.1f, 0.9f, 0.2f, 1.0f}; }, false, true, false},
      {"repaint as before", [] {}, true, true, true},
      {"type again", [&] { field->text += "b"; }, true, false, false},
  };
  for (const Step& step : steps) {
    const Seen own = seen(1), child = seen(2);
    const int paints = field->paint_count;
    step.change();
    controller_request_redraw(c, field_id);
    controller_scene_compose(c);
    ASSERT_EQ(field->paint_count, paints + 1) << step.what;
    ASSERT_EQ(c.composed.batches.size(), 3u) << step.what;
    const Seen own_now = seen(1), child_now = seen(2);
    EXPECT_EQ(own_now.rects == own.rects, step.rects_kept) << step.what;
    EXPECT_EQ(own_now.texts == own.texts, step.texts_kept) << step.what;
    EXPECT_EQ(own_now.signature == own.signature, step.field_unchanged) << step.what;
    EXPECT_EQ(child_now.rects, child.rects) << step.what;
    EXPECT_EQ(child_now.signature, child.signature) << step.what;
    for (WidgetId a : {field_id, root}) {
      const VisualScene& s = c.node(a)->subtree_scene;
      ASSERT_EQ(s.last_change.to, s.revision) << step.what << " at " << a;
      EXPECT_EQ(s.last_change.fragment_end - s.last_change.fragment_begin, step.field_unchanged ? 0u : 1u)
          << step.what << " at " << a;
    }
    const auto [kept, fresh] = kept_and_fresh(c);
    EXPECT_EQ(kept, fresh) << step.what;
  }
}

std::vector<PaintChild> clipped_child_moved(const LayoutRect&) {
  std::vector<PaintChild> out = clipped_child({});
  out.front().placement = {0.04f, 0.01f, 0.1f, 0.05f};
  return out;
}

// A repaint whose fragments keep their placement (the same translation,
// clips, opacity and order: only their payloads change) is carried up the
// ancestors by taking the new payloads alone; one that moves a fragment is
// placed or merged again at every level. Either way the scene equals one composed from
// nothing, and a frame published before keeps what it showed.
TEST_F(Compose, ARepaintThatKeepsPlacementIsCarriedUpByItsPayloadsAlone) {
  const WidgetId root = add(std::nullopt, rect(0, 0, 1.8f, 1.8f), 0, true).first;
  const WidgetId column = add(root, rect(0.1f, 0, 1.4f, 1.2f), 0, true).first;
  auto [field_id, field] = add(column, rect(0.1f, 0.05f, 1.0f, 0.3f));
  field->text = "cell";
  field->extra_children = clipped_child;
  PublishedFrame shown;
  publish_scene(shown, nullptr, c, Instant{1, 0}, {1, 1, 1, 1});
  struct Step {
    const char* what;
    std::function<void()> change;
    bool placement_kept;
  };
  const std::vector<Step> steps = {
      {"type", [&] { field->text += "a"; }, true},
      {"recolour", [&] { field->colour = {0.1f, 0.9f, 0.2f, 1.0f}; }, true},
      {"move the clipped child", [&] { field->extra_children = clipped_child_moved; }, false},
      {"type after the move", [&] { field->text += "b"; }, true},
      {"move it back", [&] { field->extra_children = clipped_child; }, false},
  };
  for (const Step& step : steps) {
    const std::string before = scene_dump(*shown.batches);
    step.change();
    controller_request_redraw(c, field_id);
    PublishedFrame next;
    publish_scene(next, &shown, c, Instant{2, 0}, {1, 1, 1, 1});
    // A move changes the groups' bounds too, so it leaves no change note
    // (the ancestors merge it again whole) or one that says it moved.
    for (WidgetId a : {field_id, column, root}) {
      const VisualScene& s = c.node(a)->subtree_scene;
      const bool noted = s.last_change.to == s.revision && s.last_change.fragment_begin < s.last_change.fragment_end;
      if (step.placement_kept) {
        ASSERT_TRUE(noted) << step.what << " at " << a;
      }
      if (noted) {
        EXPECT_EQ(s.last_change.placement_kept, step.placement_kept) << step.what << " at " << a;
      }
    }
    EXPECT_EQ(scene_dump(*shown.batches), before) << step.what;
    EXPECT_EQ(scene_dump(*next.batches), scene_dump(c.composed.batches)) << step.what;
    shown = std::move(next);
    const auto [kept, fresh] = kept_and_fresh(c);
    EXPECT_EQ(kept, fresh) << step.what;
  }
}

// ---- scene building from paint lists

std::vector<PaintChild> two_nested_keyed(const LayoutRect&) {
  std::vector<PaintChild> out;
  PaintChild outer;
  outer.key = 1;
  outer.placement = {0, 0, 0.5f, 0.5f};
  outer.list = std::make_unique<PaintList>();
  outer.list->rects.push_back(plain_fill(0, 0, 0.5f, 0.5f, {1, 0, 0, 1}));
  PaintChild inner;
  inner.key = 2;
  inner.placement = {0.1f, 0, 0.1f, 0.1f};
  inner.list = std::make_unique<PaintList>();
  inner.list->rects.push_back(plain_fill(0, 0, 0.1f, 0.1f, {0, 1, 0, 1}));
  outer.list->children.push_back(std::move(inner));
  out.push_back(std::move(outer));
  return out;
}

std::uint64_t expected_id(const Controller& c, WidgetId w, std::uint32_t counter) {
  SipHasher13 h;
  h.write_u64(c.controller_serial);
  h.write_u64(w);
  h.write_u32(counter);
  return h.finish();
}

TEST_F(Compose, BuilderNumbersFragmentsInPaintingOrder) {
  auto [id, w] = add(std::nullopt, rect(0, 0, 1, 1));
  w->extra_children = two_nested_keyed;
  controller_scene_compose(c);
  const VisualScene& own = c.node(id)->own_scene;
  ASSERT_EQ(own.groups.size(), 3u);
  ASSERT_EQ(own.fragments.size(), 3u);
  for (std::uint32_t k = 0; k < 3; ++k) EXPECT_EQ(own.fragments[k].id, expected_id(c, id, k));
  EXPECT_EQ(own.groups[1].key, TransformKey::child_list(id, 1));
  EXPECT_EQ(*own.transform_chains.at(own.fragments[2].id),
            (std::vector<TransformKey>{TransformKey::child_list(id, 2), TransformKey::child_list(id, 1)}));
  // A repaint of the same structure yields the same ids. A fragment that
  // draws as before keeps the generation of the paint that drew it; one
  // that draws differently takes the new paint's.
  controller_request_redraw(c, id);
  controller_scene_compose(c);
  EXPECT_EQ(c.node(id)->own_scene.fragments[2].id, expected_id(c, id, 2));
  EXPECT_EQ(c.node(id)->own_scene.fragments[2].generation, 1u);
  w->colour = {0.2f, 0.4f, 0.6f, 1.0f};
  controller_request_redraw(c, id);
  controller_scene_compose(c);
  EXPECT_EQ(c.node(id)->own_scene.fragments[0].generation, 3u);
  EXPECT_EQ(c.node(id)->own_scene.fragments[2].generation, 1u);
  // Ids kept from earlier paints follow the controller's serial.
  c.controller_serial = 77;
  controller_request_redraw(c, id);
  controller_scene_compose(c);
  for (std::uint32_t k = 0; k < 3; ++k) EXPECT_EQ(c.node(id)->own_scene.fragments[k].id, expected_id(c, id, k));
}

TEST_F(Compose, EmptyPaintListStillMakesAGroup) {
  auto [id, w] = add(std::nullopt, rect(0.5f, 0, 1, 1));
  w->paints = false;
  controller_scene_compose(c);
  const VisualScene& own = c.node(id)->own_scene;
  ASSERT_EQ(own.groups.size(), 1u);
  EXPECT_TRUE(own.fragments.empty());
  EXPECT_EQ(own.groups[0].bounds, rect(0.5f, 0, 1, 1));
}

std::vector<PaintChild> clipped_children(const LayoutRect&) {
  auto leaf = [](std::array<float, 4> placement) {
    PaintChild ch;
    ch.clip = 1;
    ch.placement = placement;
    ch.list = std::make_unique<PaintList>();
    ch.list->rects.push_back(plain_fill(0, 0, 0.2f, 0.2f, {1, 1, 1, 1}));
    return ch;
  };
  PaintChild outer = leaf({0, 0, 0.5f, 0.5f});
  outer.list->children.push_back(leaf({0, 0, 0.2f, 0.2f}));  // inside the outer clip
  outer.list->children.push_back(leaf({3, 3, 0.2f, 0.2f}));  // outside: skipped
  outer.list->children.push_back(leaf({0, 0, 0, 0.2f}));     // zero size: draws nothing
  std::vector<PaintChild> out;
  out.push_back(std::move(outer));
  return out;
}

TEST_F(Compose, BuilderSkipsChildrenOutsideTheirClip) {
  auto [id, w] = add(std::nullopt, rect(0, 0, 1, 1));
  w->extra_children = clipped_children;
  controller_scene_compose(c);
  const VisualScene& own = c.node(id)->own_scene;
  ASSERT_EQ(own.fragments.size(), 3u);  // own fill, the outer child and its first child
  EXPECT_EQ(own.fragments[2].clip, ClipShape::rect(rect(0, 0, 0.2f, 0.2f)));
  EXPECT_EQ(own.fragments[2].clip_mode, 1);
  EXPECT_EQ(own.groups.size(), 3u);
}

std::shared_ptr<const PaintList> shared_layer() {
  static std::shared_ptr<const PaintList> layer = [] {
    auto l = std::make_shared<PaintList>();
    l->rects.push_back(plain_fill(0, 0, 0.1f, 0.1f, {0, 0, 1, 1}));
    return l;
  }();
  return layer;
}

float g_layer_x = 0.0f;
std::shared_ptr<const PaintList> g_other_layer;  // set: handed under the same key instead
std::vector<PaintChild> cached_child(const LayoutRect&) {
  std::vector<PaintChild> out;
  PaintChild ch;
  ch.cached_layer = g_other_layer ? g_other_layer : shared_layer();
  ch.layer_key = 77;
  ch.placement = {g_layer_x, 0, 0.1f, 0.1f};
  out.push_back(std::move(ch));
  return out;
}

TEST_F(Compose, CachedLayersAreReusedWhileMetricsHold) {
  g_layer_x = 0.0f;
  auto [id, w] = add(std::nullopt, rect(0, 0, 1, 1));
  w->extra_children = cached_child;
  controller_scene_compose(c);
  ASSERT_EQ(c.layer_cache.size(), 1u);
  const SceneMesh* built = c.layer_cache.begin()->second.scene.fragments[0].mesh.get();
  g_layer_x = 0.25f;
  controller_request_redraw(c, id);
  controller_scene_compose(c);
  const LayerCacheEntry& entry = c.layer_cache.at({id, 77});
  EXPECT_EQ(entry.scene.fragments[0].mesh.get(), built);  // not rebuilt
  EXPECT_FLOAT_EQ(c.node(id)->own_scene.transform_table.at(TransformKey::cached_layer(id, 77)).ndc.x, 0.25f);
  ASSERT_EQ(c.composed.batches.size(), 2u);
  EXPECT_FLOAT_EQ(c.composed.batches[1].base_translation.x, 0.25f);

  controller_set_display_scale(c, {1024, 1024, 2});
  controller_scene_compose(c);
  const SceneMesh* rebuilt = c.layer_cache.at({id, 77}).scene.fragments[0].mesh.get();
  EXPECT_NE(rebuilt, built);  // rebuilt for the new metrics

  // Another drawing under the same key, at the same metrics: built from it.
  auto other = std::make_shared<PaintList>();
  other->rects.push_back(plain_fill(0, 0, 0.2f, 0.1f, {1, 0, 0, 1}));
  g_other_layer = other;
  controller_request_redraw(c, id);
  controller_scene_compose(c);
  g_other_layer.reset();
  const LayerCacheEntry& swapped = c.layer_cache.at({id, 77});
  EXPECT_EQ(swapped.drawing, other);
  ASSERT_EQ(swapped.scene.fragments.size(), 1u);
  EXPECT_EQ(swapped.scene.fragments[0].rects.get(), &other->rects);
  EXPECT_FLOAT_EQ(c.composed.batches[1].rect_prims->at(0).rect[2], 0.2f);

  w->extra_children = nullptr;  // a repaint without the layer purges it
  controller_request_redraw(c, id);
  controller_scene_compose(c);
  EXPECT_TRUE(c.layer_cache.empty());
}

// A retained drawing with items at two levels: a fill and a text, and a
// clipped child list holding another fill and text. `g_drawing_colour`
// picks one of two drawings, each under its own key, as widgets hand out a
// new drawing when their content changes.
float g_drawing_colour = 0.0f;
std::shared_ptr<const PaintList> two_level_drawing(float colour) {
  auto l = std::make_shared<PaintList>();
  l->rects.push_back(plain_fill(0, 0, 0.3f, 0.2f, {colour, 0, 1, 1}));
  PaintText t;
  t.text = "row";
  t.box = {-0.15f, 0.1f, 0.3f, 0.2f};
  t.font_size = 14;
  t.line_height = 20;
  l->texts.push_back(std::move(t));
  PaintChild inner;
  inner.list = std::make_unique<PaintList>();
  inner.list->rects.push_back(plain_fill(0.05f, 0, 0.1f, 0.1f, {0, colour, 0, 1}));
  PaintText bar;
  bar.text = "bar";
  bar.box = {0, 0.05f, 0.1f, 0.1f};
  bar.font_size = 12;
  bar.line_height = 16;
  inner.list->texts.push_back(std::move(bar));
  inner.placement = {0.05f, 0, 0.1f, 0.1f};
  inner.clip = 1;
  l->children.push_back(std::move(inner));
  return l;
}
std::shared_ptr<const PaintList> drawing_in_use() {
  static const std::shared_ptr<const PaintList> first = two_level_drawing(0.25f);
  static const std::shared_ptr<const PaintList> second = two_level_drawing(0.75f);
  return g_drawing_colour == 0.0f ? first : second;
}
std::vector<PaintChild> two_level_child(const LayoutRect&) {
  std::vector<PaintChild> out;
  PaintChild ch;
  ch.cached_layer = drawing_in_use();
  ch.layer_key = g_drawing_colour == 0.0f ? 501 : 502;
  ch.placement = {0.2f, -0.1f, 0.3f, 0.2f};
  out.push_back(std::move(ch));
  return out;
}

// The batches as a dump, without the content signatures (a repaint renews them).
std::string dump_without_signatures(std::vector<SceneBatch> batches) {
  for (SceneBatch& b : batches) b.content_signature = 0;
  return scene_dump(batches);
}

// A controller at `m` that paints the drawing in use from nothing, with the
// fragment ids of `serial`.
std::string fresh_dump(const ViewportMetrics& m, std::uint64_t serial) {
  Controller fresh{m};
  fresh.controller_serial = serial;
  auto [id, w] = mount(fresh, std::nullopt, rect(0, 0, 1, 1), std::make_unique<TestWidget>(), params(0));
  (void)id;
  w->extra_children = two_level_child;
  return dump_without_signatures(controller_scene_compose(fresh).batches);
}

TEST_F(Compose, CachedLayersShareTheirDrawingAndRebuildLikeAFreshPaint) {
  g_drawing_colour = 0.0f;
  const std::shared_ptr<const PaintList> drawing = drawing_in_use();
  auto [id, w] = add(std::nullopt, rect(0, 0, 1, 1));
  w->extra_children = two_level_child;
  controller_scene_compose(c);
  // The layer's two fragments refer to the drawing's own items, and building
  // them took nothing from it.
  auto layer_batches = [&] {
    std::vector<const SceneBatch*> out;
    for (const SceneBatch& b : c.composed.batches) {
      if (b.text_count() > 0) out.push_back(&b);
    }
    return out;
  };
  std::vector<const SceneBatch*> layer = layer_batches();
  ASSERT_EQ(layer.size(), 2u);
  const PaintList& inner = *drawing->children[0].list;
  EXPECT_EQ(layer[0]->rect_prims.get(), &drawing->rects);
  EXPECT_EQ(layer[0]->text_items.get(), &drawing->texts);
  EXPECT_EQ(layer[1]->rect_prims.get(), &inner.rects);
  EXPECT_EQ(layer[1]->text_items.get(), &inner.texts);
  ASSERT_EQ(drawing->rects.size(), 1u);
  ASSERT_EQ(drawing->texts.size(), 1u);
  EXPECT_EQ(drawing->texts[0].text, "row");
  ASSERT_EQ(drawing->children.size(), 1u);
  ASSERT_TRUE(drawing->children[0].list);
  EXPECT_EQ(inner.texts[0].text, "bar");
  EXPECT_EQ(dump_without_signatures(c.composed.batches), fresh_dump(kMetrics, c.controller_serial));

  // A resize rebuilds the layer from the same drawing; the scene equals a
  // fresh paint at the new size, for a width-only step and for a new scale.
  for (const ViewportMetrics m : {ViewportMetrics{1025, 1024, 1}, ViewportMetrics{1025, 700, 1.5f},
                                  ViewportMetrics{1024, 1024, 1}}) {
    controller_set_display_scale(c, m);
    controller_scene_compose(c);
    EXPECT_EQ(dump_without_signatures(c.composed.batches), fresh_dump(m, c.controller_serial))
        << m.width_px << "x" << m.height_px << "@" << m.scale;
    EXPECT_EQ(layer_batches()[0]->rect_prims.get(), &drawing->rects);
  }

  // New content comes as a new drawing: the scene shows it, never the old one.
  g_drawing_colour = 1.0f;
  controller_request_redraw(c, id);
  controller_scene_compose(c);
  layer = layer_batches();
  ASSERT_EQ(layer.size(), 2u);
  EXPECT_EQ(layer[0]->rect_prims.get(), &drawing_in_use()->rects);
  EXPECT_EQ((*layer[0]->rect_prims)[0].fill[0], 0.75f);
  EXPECT_EQ(c.layer_cache.count({id, 501}), 0u);
  EXPECT_EQ(dump_without_signatures(c.composed.batches), fresh_dump(kMetrics, c.controller_serial));
  g_drawing_colour = 0.0f;
}

TEST_F(Compose, RepaintDeadlineIsTheEarlierOne) {
  auto [id, w] = add(std::nullopt, rect(0, 0, 1, 1));
  w->deadline = Instant{5, 10};
  controller_scene_compose(c);
  EXPECT_EQ(c.node(id)->repaint_deadline, (Instant{5, 10}));
}

}  // namespace
}  // namespace daxo::quorrel_controller
