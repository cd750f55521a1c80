/*
 * Exercises the scene container: registering fragments under groups, intersecting clips, merging
 * one scene into another, translating by key, clearing, and the ring that logs translations. The
 * scenes are built by small helpers that append a group and then register fragments under the
 * index it returned, so a parent has to exist before its children. Merge tests fill a source
 * scene, describe the insertion (key, clip, opacity, z floor) and inspect what arrives in the
 * target. Expected numbers are worked by hand except in the incremental merge test, which compares
 * against a fresh merge.
 */
#include <gtest/gtest.h>

#include <limits>

#include "quorrel_controller/visual_scene.hpp"

namespace daxo::quorrel_controller {
namespace {

// Takes a center and a size, not corners: r(0.5, 0, 1, 1) spans 0 to 1 in x and -0.5 to 0.5 in y.
// The edge cases below depend on this.
LayoutRect r(float cx, float cy, float w, float h) { return {{cx, cy}, {w, h}}; }

// Gives the fragment its own one-element rect list with no other owner, which the release count in
// the clear test relies on.
DrawFragment fragment(std::uint64_t id) {
  DrawFragment f;
  f.id = id;
  f.rects = std::make_shared<const std::vector<PaintRect>>(1, plain_fill(0, 0, 0.1f, 0.1f, {1, 1, 1, 1}));
  return f;
}

// The group's range starts at the current end of the fragment list, so its fragments have to be
// registered after this call. The returned index serves as parent for later groups and as the
// group argument when registering.
std::uint32_t group(VisualScene& s, std::optional<std::uint32_t> parent, std::optional<TransformKey> key,
                    ClipShape clip = {}) {
  SceneGroup g;
  g.parent = parent;
  g.key = key;
  g.clip = clip;
  g.first_fragment = static_cast<std::uint32_t>(s.fragments.size());
  return s.append_group(std::move(g));
}

TEST(VisualScene, RegisterBuildsTransformAndClipChains) {
  VisualScene s;
  const auto root = group(s, std::nullopt, std::nullopt);
  const auto keyed = group(s, root, TransformKey::widget(7), ClipShape::rect(r(0, 0, 1, 1)));
  visual_scene_register_fragment(s, keyed, fragment(1));
  // One keyed group: a chain of one key and no clip chain.
  ASSERT_TRUE(s.transform_chains.count(1));
  EXPECT_EQ(s.transform_chains[1]->size(), 1u);
  EXPECT_FALSE(s.clip_chains.count(1));

  const auto inner = group(s, keyed, TransformKey::child_list(7, 3), ClipShape::rect(r(0, 0, 0.5f, 0.5f)));
  visual_scene_register_fragment(s, inner, fragment(2));
  ASSERT_EQ(s.transform_chains[2]->size(), 2u);
  EXPECT_EQ((*s.transform_chains[2])[0], TransformKey::child_list(7, 3));  // innermost first
  ASSERT_TRUE(s.clip_chains.count(2));
  const auto& chain = *s.clip_chains[2];
  ASSERT_EQ(chain.size(), 2u);
  // Entry 0 is the inner group's clip, which moves with widget(7) above it; entry 1 is the outer
  // group's clip, which has no key above it.
  EXPECT_EQ(chain[0].keys->size(), 1u);  // the keys above the inner group
  EXPECT_EQ(chain[1].keys->size(), 0u);
  // Both fragments sit below the widget(7) group, fragment 2 through the inner group, so both are
  // listed as users of that key.
  EXPECT_EQ(s.transform_users[TransformKey::widget(7)].size(), 2u);

  // A missing group: appended and indexed, nothing else.
  visual_scene_register_fragment(s, 99, fragment(3));
  EXPECT_EQ(s.fragment_index[3], 2u);
  EXPECT_FALSE(s.transform_chains.count(3));
}

TEST(VisualScene, KeyEqualityIgnoresUnusedWords) {
  TransformKey a = TransformKey::widget(5);
  TransformKey b = a;
  // A widget key is identified without this word, so changing it must alter neither equality nor
  // the hash; otherwise equal keys could miss each other in the hash maps keyed by them.
  b.b = 99;
  EXPECT_EQ(a, b);
  EXPECT_EQ(TransformKeyHash()(a), TransformKeyHash()(b));
  EXPECT_NE(TransformKey::child_list(5, 1), TransformKey::child_list(5, 2));
  // The child-list key stays distinct from the widget key even when its second word is 0.
  EXPECT_NE(TransformKey::widget(5), TransformKey::child_list(5, 0));
}

TEST(ClipIntersect, RulesTable) {
  const ClipShape big_round = ClipShape::rounded_rect(r(0, 0, 1, 1), {4, 4, 4, 4});
  const ClipShape small_round = ClipShape::rounded_rect(r(0, 0, 0.5f, 0.5f), {2, 2, 2, 2});
  const ClipShape other_equal = ClipShape::rounded_rect(r(0.1f, 0, 1, 1), {9, 9, 9, 9});
  const ClipShape plain = ClipShape::rect(r(0.5f, 0, 1, 1));
  const ClipShape far = ClipShape::rect(r(5, 5, 1, 1));

  // Two rounded clips are not cut against each other; one is chosen whole. Here the areas are 0.25
  // and 1, so the radii of 2 survive.
  EXPECT_EQ(clip_intersect(big_round, small_round)->radii[0], 2);  // smaller rounded area wins
  EXPECT_EQ(clip_intersect(big_round, other_equal)->radii[0], 4);  // tie: the clip already present
  // The plain clip spans 0 to 1 in x and the rounded one -0.5 to 0.5, so the overlap is 0 to 0.5:
  // center 0.25, width 0.5. The result remains rounded.
  auto mixed = clip_intersect(plain, big_round);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->kind, kClipRounded);
  EXPECT_FLOAT_EQ(mixed->bounds.center.x, 0.25f);
  EXPECT_FLOAT_EQ(mixed->bounds.size.x, 0.5f);
  // No overlap gives an empty optional, which differs from an absent clip: the absent one, tested
  // next in both positions, restricts nothing.
  EXPECT_FALSE(clip_intersect(plain, far));
  EXPECT_EQ(clip_intersect(ClipShape{}, plain)->kind, kClipRect);
  EXPECT_EQ(clip_intersect(plain, ClipShape{}), plain);
  // Touching edges are empty.
  EXPECT_FALSE(clip_intersect(ClipShape::rect(r(0, 0, 1, 1)), ClipShape::rect(r(1, 0, 1, 1))));
}

// The insertion has a key, which would otherwise bring a wrapper group, yet an empty source must
// leave the target without one.
TEST(VisualScene, MergeOfEmptySourceReportsZeros) {
  VisualScene t, s;
  SceneInsertion ins;
  ins.key = TransformKey::widget(1);
  const MergeCounts c = visual_scene_merge(t, s, ins);
  EXPECT_EQ(c.groups + c.fragments + c.group_capacity + c.fragment_capacity, 0u);
  EXPECT_TRUE(t.groups.empty());
}

TEST(VisualScene, MergeDropsGroupsOutsideTheInsertionClip) {
  VisualScene s;
  const auto root = group(s, std::nullopt, std::nullopt);
  visual_scene_register_fragment(s, root, fragment(1));
  const auto inside = group(s, root, std::nullopt, ClipShape::rect(r(0, 0, 0.2f, 0.2f)));
  visual_scene_register_fragment(s, inside, fragment(2));
  const auto outside = group(s, root, std::nullopt, ClipShape::rect(r(5, 5, 0.2f, 0.2f)));
  visual_scene_register_fragment(s, outside, fragment(3));
  // This group has no clip of its own; it is dropped because its parent lies outside, and fragment
  // 4 goes with it.
  const auto below = group(s, outside, std::nullopt);
  visual_scene_register_fragment(s, below, fragment(4));

  VisualScene t;
  SceneInsertion ins;
  ins.clip = ClipShape::rect(r(0, 0, 1, 1));
  const MergeCounts c = visual_scene_merge(t, s, ins);
  // The root and the inside group remain. The insertion has no key, so no wrapper group adds to
  // the count.
  EXPECT_EQ(c.groups, 2u);
  EXPECT_EQ(c.fragments, 2u);
  EXPECT_TRUE(t.fragment_index.count(1));
  EXPECT_TRUE(t.fragment_index.count(2));
  EXPECT_FALSE(t.fragment_index.count(3));
  EXPECT_FALSE(t.fragment_index.count(4));
  // Clipped copies share their drawing data.
  EXPECT_EQ(t.fragments[0].rects, s.fragments[0].rects);
  // Fragment 1 had no clip, so it takes the insertion's clip unchanged.
  EXPECT_EQ(t.fragments[0].clip, ins.clip);
}

// A source rebuilt in place with one fragment's clips changed is brought
// up to date in a target that merged it under a clipping insertion only
// while that fragment still leaves something inside the insertion's clip:
// then the target equals a fresh merge; otherwise nothing is written.
TEST(VisualScene, MergeChangeWritesOnlyFragmentsTheInsertionClipKeeps) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The two clips are given to fragment 2 in the rebuilt source; the flag says whether the
  // incremental merge is expected to write.
  struct Case {
    const char* what;
    ClipShape clip, fixed_clip;
    bool written;
  };
  const ClipShape none;
  // Source coordinates: the source moves 0.6 right before the insertion's
  // clip, [-0.5, 0.5] on both axes, applies.
  const std::vector<Case> cases = {
      {"inside", ClipShape::rect(r(-0.4f, 0, 0.2f, 0.2f)), none, true},
      {"no clip", none, none, true},
      {"outside", ClipShape::rect(r(3, 0, 0.2f, 0.2f)), none, false},
      {"edge to edge (no area)", ClipShape::rect(r(0, 0, 0.2f, 0.2f)), none, false},
      {"outside until the pending move", ClipShape::rect(r(-1, 0, 0.2f, 0.2f)), none, true},
      {"fixed clip outside", ClipShape::rect(r(-0.4f, 0, 0.2f, 0.2f)), ClipShape::rect(r(0, 3, 0.2f, 0.2f)), false},
      {"fixed clip inside", none, ClipShape::rect(r(-0.6f, 0.2f, 0.2f, 0.2f)), true},
      {"a NaN edge takes the other's",
       ClipShape::rounded_rect(r(nan, 0, 0.2f, 0.2f), {0.01f, 0.01f, 0.01f, 0.01f}), none, true},
  };
  SceneInsertion ins;
  ins.clip = ClipShape::rect(r(0, 0, 1, 1));
  const SceneTranslation pending{{0.6f, 0}, {307.2f, 0}};
  // Fragment 1 is the same in every build, so two builds of a scene differ only in fragment 2's
  // clips.
  auto build = [&](VisualScene& s, const ClipShape& clip, const ClipShape& fixed) {
    SceneRebuild b(s);
    const std::uint32_t g = b.add_group({});
    b.add_fragment(g, fragment(1));
    DrawFragment f = fragment(2);
    f.clip = clip;
    f.fixed_clip = fixed;
    b.add_fragment(g, std::move(f));
    b.finish();
    s.pending_translation = pending;
  };
  for (const Case& k : cases) {
    VisualScene s;
    // The starting clip moves from center -0.6 to 0, well inside the insertion's clip, so the
    // first merge keeps both fragments and the target has a slot for the second one to update.
    build(s, ClipShape::rect(r(-0.6f, 0, 0.2f, 0.2f)), none);
    VisualScene t;
    visual_scene_merge(t, s, ins);
    ASSERT_EQ(t.fragments.size(), 2u) << k.what;
    // The source revision has to be read before the rebuild, since it tells the incremental merge
    // which state of the source the target holds.
    const std::uint64_t merged = s.revision, before = t.revision;
    const ClipShape clip_before = t.fragments[1].clip;
    const auto g_end = static_cast<std::uint32_t>(t.groups.size());

    build(s, k.clip, k.fixed_clip);
    const auto written = visual_scene_merge_change(t, s, ins, merged, 0, g_end, 0, 2);
    ASSERT_EQ(written.has_value(), k.written) << k.what;
    if (!written) {
      // A refused update must leave no trace: neither the target's revision nor the clip from the
      // first merge may change.
      EXPECT_EQ(t.revision, before) << k.what;
      EXPECT_TRUE(same_clip_bits(t.fragments[1].clip, clip_before)) << k.what;
      continue;
    }
    // The reference is a full merge of the same rebuilt source into an empty target, so the
    // incremental path must match it without separately written expectations.
    VisualScene fresh;
    visual_scene_merge(fresh, s, ins);
    ASSERT_EQ(fresh.fragments.size(), 2u) << k.what;
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(t.fragments[i].id, fresh.fragments[i].id) << k.what;
      EXPECT_TRUE(same_clip_bits(t.fragments[i].clip, fresh.fragments[i].clip)) << k.what << " " << i;
      EXPECT_TRUE(same_clip_bits(t.fragments[i].fixed_clip, fresh.fragments[i].fixed_clip)) << k.what << " " << i;
      EXPECT_TRUE(same_translation_bits(t.fragments[i].translation, fresh.fragments[i].translation)) << k.what;
    }
  }
}

// With a fixed insertion clip, the fragment's earlier clip is kept apart as the moving clip
// instead of being folded into one shape. Scrolling can then shift the moving clip alone and
// intersect it with the fixed one again.
TEST(VisualScene, FixedClipMergeKeepsContentClipMoving) {
  VisualScene s;
  const auto root = group(s, std::nullopt, std::nullopt);
  DrawFragment f = fragment(1);
  f.clip = ClipShape::rect(r(0, 0, 0.3f, 0.3f));
  f.opacity = 0.5f;
  visual_scene_register_fragment(s, root, f);
  s.pending_translation = {{0.5f, 0}, {10, 0}};

  VisualScene t;
  SceneInsertion ins;
  ins.key = TransformKey::widget(9);
  ins.clip = ClipShape::rect(r(0, 0, 1, 1));
  ins.fixed_clip = true;
  ins.opacity = 4;
  ins.z_floor_set = true;
  ins.z_floor = 3;
  visual_scene_merge(t, s, ins);
  ASSERT_EQ(t.fragments.size(), 1u);
  const DrawFragment& m = t.fragments[0];
  EXPECT_EQ(m.moving_clip,
            ClipShape::rect(r(0.5f, 0, 0.3f, 0.3f)));  // old clip, moved by the pending translation
  // The whole insertion clip is expected, not its overlap with the moving clip, which would span
  // only 0.35 to 0.5 in x.
  EXPECT_EQ(m.clip, ins.clip);
  EXPECT_EQ(m.fixed_clip, ins.clip);
  EXPECT_EQ(m.opacity, 1.0f);  // 0.5 x 4 clamped
  EXPECT_EQ(m.z_order, 3);
  EXPECT_FLOAT_EQ(m.translation.ndc.x, 0.5f);
  EXPECT_EQ(t.groups[0].key, TransformKey::widget(9));  // the wrapper group
  EXPECT_EQ(*t.transform_chains[1], std::vector<TransformKey>{TransformKey::widget(9)});
}

// On a key conflict the target's entry wins (5 stays, 1 is ignored), while an entry only the
// source has is copied, even though no fragment here uses widget(2).
TEST(VisualScene, MergeKeepsTheTargetsTransformEntries) {
  VisualScene s, t;
  const auto sg = group(s, std::nullopt, TransformKey::widget(1));
  visual_scene_register_fragment(s, sg, fragment(1));
  s.transform_table[TransformKey::widget(1)] = {{1, 1}, {1, 1}};
  s.transform_table[TransformKey::widget(2)] = {{2, 2}, {2, 2}};
  t.transform_table[TransformKey::widget(1)] = {{5, 5}, {5, 5}};
  visual_scene_merge(t, s, SceneInsertion{});
  EXPECT_EQ(t.transform_table[TransformKey::widget(1)].ndc.x, 5);
  EXPECT_EQ(t.transform_table[TransformKey::widget(2)].ndc.x, 2);
}

TEST(VisualScene, AddTranslationOnlyForUsedKeys) {
  VisualScene s;
  const auto g = group(s, std::nullopt, TransformKey::widget(1));
  visual_scene_register_fragment(s, g, fragment(1));
  EXPECT_FALSE(visual_scene_add_translation(s, TransformKey::widget(2), {1, 1}, {1, 1}));
  // Looks the key up with count because operator[] would insert the entry whose absence is being
  // checked.
  EXPECT_FALSE(s.transform_table.count(TransformKey::widget(2)));
  EXPECT_TRUE(visual_scene_add_translation(s, TransformKey::widget(1), {0.25f, 0}, {8, 0}));
  // A second call adds to the entry instead of replacing it: 0.25 + 0.25 = 0.5 and 8 + 8 = 16,
  // both exact in floating point. The scroll update uses the returned bool to decide whether it
  // must move fragments one by one.
  EXPECT_TRUE(visual_scene_add_translation(s, TransformKey::widget(1), {0.25f, 0}, {8, 0}));
  EXPECT_EQ(s.transform_table[TransformKey::widget(1)].ndc.x, 0.5f);
  EXPECT_EQ(s.transform_table[TransformKey::widget(1)].px.x, 16.0f);
}

TEST(VisualScene, ClearKeepsStorageAndCountsReleases) {
  VisualScene s;
  const auto g = group(s, std::nullopt, std::nullopt);
  for (std::uint64_t i = 0; i < 10; ++i) visual_scene_register_fragment(s, g, fragment(i));
  const auto cap = s.fragments.capacity();
  // The counter is shared beyond this scene, so the test compares the difference across the clear,
  // not the absolute value.
  const auto before = payload_lifetime_counters().final_payload_releases.load();
  visual_scene_clear(s);
  EXPECT_TRUE(s.fragments.empty());
  EXPECT_FALSE(s.root);
  EXPECT_EQ(s.fragments.capacity(), cap);
  // Ten fragments, each the last owner of its own rect list, give ten final releases.
  EXPECT_EQ(payload_lifetime_counters().final_payload_releases.load() - before, 10);
}

// Pushes generations 0 to 19 and drops the oldest after 0, 3, 6 and so on up to 18, seven drops in
// total, so 13 entries with generations 7 to 19 remain. The first drop empties the log, which must
// still accept further pushes.
TEST(TranslateLogRing, GrowsAndKeepsOrder) {
  TranslateLog log;
  for (std::uint64_t i = 0; i < 20; ++i) {
    log.push_back({TransformKey::widget(i), i, {0, 0}});
    if (i % 3 == 0) log.drop_oldest();
  }
  for (std::size_t i = 1; i < log.size(); ++i) EXPECT_LT(log.at(i - 1).generation, log.at(i).generation);
  const std::size_t before = log.storage_size();
  // Growing has to carry the entries over from oldest to newest wherever the ring currently
  // starts; copying the slots as they lie could break the order once the entries wrap.
  translate_log_grow(log);
  EXPECT_GE(log.storage_size(), before * 2);
  for (std::size_t i = 1; i < log.size(); ++i) EXPECT_LT(log.at(i - 1).generation, log.at(i).generation);
  EXPECT_EQ(log.newest().generation, 19u);
}

}  // namespace
}  // namespace daxo::quorrel_controller
