#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>

#include "quorrel_controller/scene_dump.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"

namespace daxo::quorrel_controller {
namespace {

using namespace testing;

constexpr std::array<float, 4> kClear{0.9f, 0.9f, 1.0f, 1.0f};

// A row that paints a keyed, clipped child it can slide sideways by a scroll
// translation; its paint follows the slide, so a repaint agrees with the
// retained translation.
struct SlidingRow : TestWidget {
  using TestWidget::TestWidget;
  PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override {
    PaintList l = TestWidget::paint(local, m);
    PaintChild ch;
    ch.key = 9;
    ch.clip = 1;
    ch.placement = {slide, 0, local.size.x / 2, local.size.y / 2};
    ch.list = std::make_unique<PaintList>();
    ch.list->rects.push_back(plain_fill(0, 0, local.size.x / 4, local.size.y / 4, {0, 0, 1, 1}));
    PaintText t;
    t.text = "cell";
    ch.list->texts.push_back(t);
    l.children.push_back(std::move(ch));
    return l;
  }
  bool apply_scroll(const ViewportMetrics&, float d) override {
    slide += d;
    pending = ScrollTranslation{9, {d, 0}};
    return true;
  }
  std::optional<ScrollTranslation> take_scroll_translation() override {
    return std::exchange(pending, std::nullopt);
  }
  float slide = 0;
  std::optional<ScrollTranslation> pending;
};

// A repaint may place content by its paint instead of by a transform: compare
// where things end up (total translations, clip-chain clips moved by their
// translations), not how the move is split, and ignore the repaint count.
std::string placement_dump(std::vector<SceneBatch> batches) {
  for (SceneBatch& b : batches) {
    b.content_signature = 0;
    b.base_translation = {0, 0};
    b.geometry_offset = b.total_translation_ndc;
    if (b.clip_chain) {
      auto chain = std::make_shared<std::vector<ClipEntry>>(*b.clip_chain);
      for (ClipEntry& e : *chain) {
        e.clip.move_by(e.translation.x, e.translation.y);
        e.translation = {0, 0};
      }
      b.clip_chain = std::move(chain);
    }
  }
  return scene_dump(batches);
}

// The first differing line of two dumps, for readable failures.
std::string first_difference(const std::string& a, const std::string& b) {
  std::size_t line = 0, i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) {
    if (a[i] == '\n') ++line;
    ++i;
  }
  if (i == a.size() && i == b.size()) return "";
  auto line_at = [](const std::string& s, std::size_t pos) {
    const std::size_t start = s.rfind('\n', pos == 0 ? 0 : pos - 1);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    return s.substr(from, s.find('\n', from) - from);
  };
  return "line " + std::to_string(line) + ":\n  " + line_at(a, i) + "\n  " + line_at(b, i);
}

// The layer table and totals of a composition, one line per layer.
std::string layers_text(const ComposedScene& s) {
  std::string out;
  auto range = [](const RangeU32& r) {
    return std::to_string(r.start) + "+" + std::to_string(r.count) + " ";
  };
  for (const SceneLayer& l : s.layers) {
    out += std::to_string(l.index) + " " + std::to_string(l.batch) + " " + std::to_string(l.group) + " " +
           range(l.vertices) + range(l.indices) + range(l.images) + range(l.rects) + range(l.texts) +
           std::to_string(l.layer) + " " + std::to_string(l.fallback_clip.kind) + " " +
           std::to_string(l.clip_mode) + " " + std::to_string(l.has_shadow) + "\n";
  }
  return out + "totals " + std::to_string(s.total_vertices) + " " + std::to_string(s.total_indices) + " " +
         std::to_string(s.total_images) + " " + std::to_string(s.total_rects) + " " +
         std::to_string(s.total_texts) + "\n";
}

// Everything a subtree scene holds, floats exactly, maps in key order: two
// scenes with the same text behave the same in every later edit.
std::string scene_structure(const VisualScene& s) {
  std::string out;
  auto f = [&](float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%a ", static_cast<double>(v));
    out += buf;
  };
  auto r = [&](const LayoutRect& x) { f(x.center.x), f(x.center.y), f(x.size.x), f(x.size.y); };
  auto clip = [&](const ClipShape& c) {
    out += std::to_string(c.kind) + " ";
    r(c.rounded), r(c.bounds);
    for (float v : c.radii) f(v);
  };
  auto key = [&](const TransformKey& k) {
    out += std::to_string(static_cast<int>(k.tag)) + ":" + std::to_string(k.a) + ":" + std::to_string(k.b) +
           ":" + std::to_string(k.c) + " ";
  };
  auto t = [&](const SceneTranslation& x) { f(x.ndc.x), f(x.ndc.y), f(x.px.x), f(x.px.y); };
  out += "root " + (s.root ? std::to_string(*s.root) : std::string("-")) + "\n";
  for (const SceneGroup& g : s.groups) {
    out += "group " + std::to_string(g.index) + " " + (g.parent ? std::to_string(*g.parent) : "-") + " ";
    if (g.key) key(*g.key);
    out += "[";
    for (std::uint32_t ch : g.children) out += std::to_string(ch) + " ";
    out += "] " + std::to_string(g.first_fragment) + " " + std::to_string(g.count) + " " +
           std::to_string(g.z_order) + " " + std::to_string(g.shadow_or_isolated) + " " +
           std::to_string(g.clip_mode) + " ";
    r(g.bounds), clip(g.clip);
    out += "\n";
  }
  for (const DrawFragment& d : s.fragments) {
    out += "fragment " + std::to_string(d.id) + " " + std::to_string(d.generation) + " " +
           std::to_string(d.group) + " " + std::to_string(d.z_order) + " ";
    t(d.translation), f(d.opacity), clip(d.clip), clip(d.fixed_clip), clip(d.moving_clip);
    out += std::to_string(d.rect_count()) + " " + std::to_string(d.text_count()) + "\n";
  }
  std::map<std::uint64_t, std::uint32_t> index(s.fragment_index.begin(), s.fragment_index.end());
  for (const auto& [id, i] : index) out += "index " + std::to_string(id) + " " + std::to_string(i) + "\n";
  std::map<std::string, std::string> users, table;
  for (const auto& [k, ids] : s.transform_users) {
    std::string text;
    for (std::uint64_t id : ids) text += std::to_string(id) + " ";
    users[std::to_string(static_cast<int>(k.tag)) + ":" + std::to_string(k.a) + ":" + std::to_string(k.b)] =
        text;
  }
  for (const auto& [k, text] : users) out += "users " + k + " " + text + "\n";
  std::map<std::uint64_t, std::string> chains;
  for (const auto& [id, keys] : s.transform_chains) {
    const std::size_t mark = out.size();
    for (const TransformKey& k : *keys) key(k);
    chains[id] = out.substr(mark);
    out.resize(mark);
  }
  for (const auto& [id, clips] : s.clip_chains) {
    const std::size_t mark = out.size();
    for (const ClipEntry& e : *clips) {
      out += "(";
      if (e.keys)
        for (const TransformKey& k : *e.keys) key(k);
      f(e.translation.x), f(e.translation.y), clip(e.clip);
      out += ")";
    }
    chains[id] += "| " + out.substr(mark);
    out.resize(mark);
  }
  for (const auto& [id, text] : chains) out += "chain " + std::to_string(id) + " " + text + "\n";
  for (const auto& [k, v] : s.transform_table) {
    const std::size_t mark = out.size();
    key(k), t(v);
    table[out.substr(mark)] = "";
    out.resize(mark);
  }
  for (const auto& [text, unused] : table) out += "table " + text + "\n";
  out += "pending ";
  t(s.pending_translation);
  return out + "\n";
}

// A source scene for the in-place merge: a root group holding a fill, a
// keyed and clipped group holding a fill (and, with `inner`, a keyed group
// below it holding another), all moved by `dx` and with fragment ids from
// `id`.
VisualScene merge_source(float dx, std::uint64_t id, bool inner, float clip_w = 0.5f) {
  VisualScene s;
  auto group = [&](std::optional<std::uint32_t> parent, std::optional<TransformKey> key, ClipShape clip) {
    SceneGroup g;
    g.parent = parent;
    g.key = key;
    g.clip = clip;
    g.bounds = rect(dx, 0, 1, 1);
    g.first_fragment = static_cast<std::uint32_t>(s.fragments.size());
    return s.append_group(std::move(g));
  };
  auto fragment = [&](std::uint32_t group, std::uint64_t fid, float x) {
    DrawFragment f;
    f.id = fid;
    f.rects = std::make_shared<const std::vector<PaintRect>>(1, plain_fill(x, 0, 0.1f, 0.1f, {1, 1, 1, 1}));
    f.translation = {{x, 0}, {x * 512, 0}};
    f.clip = ClipShape::rect(rect(x, 0, 0.8f, 0.8f));
    visual_scene_register_fragment(s, group, std::move(f));
  };
  const auto root = group(std::nullopt, std::nullopt, {});
  fragment(root, id, dx);
  const auto keyed = group(root, TransformKey::child_list(3, 1), ClipShape::rect(rect(dx, 0, clip_w, 0.5f)));
  fragment(keyed, id + 1, dx + 0.125f);
  if (inner) {
    const auto below = group(keyed, TransformKey::child_list(3, 2), ClipShape::rect(rect(dx, 0, 0.25f, 0.25f)));
    fragment(below, id + 2, dx + 0.25f);
  }
  s.pending_translation = {{dx / 2, 0}, {dx * 256, 0}};
  s.transform_table[TransformKey::child_list(3, 1)] = {{dx, 0}, {dx * 512, 0}};
  return s;
}

// The target scene: a root group with a fill of its own, then `source`
// merged under a keyed insertion.
struct MergeTarget {
  VisualScene scene;
  std::uint32_t group_begin = 0, group_end = 0, fragment_begin = 0, fragment_end = 0;
  static SceneInsertion insertion(float clip_x) {
    SceneInsertion ins;
    ins.parent = 0;
    ins.key = TransformKey::widget(9);
    ins.z_floor_set = true;
    ins.z_floor = 2;
    ins.clip = ClipShape::rect(rect(clip_x, 0, 1.5f, 1.5f));
    ins.opacity = 0.5f;
    return ins;
  }
  MergeTarget(const VisualScene& source, const SceneInsertion& ins) {
    SceneGroup root;
    scene.append_group(std::move(root));
    DrawFragment own;
    own.id = 1;
    own.rects = std::make_shared<const std::vector<PaintRect>>(1, plain_fill(0, 0, 2, 2, {0, 0, 0, 1}));
    visual_scene_register_fragment(scene, 0, std::move(own));
    group_begin = static_cast<std::uint32_t>(scene.groups.size());
    fragment_begin = static_cast<std::uint32_t>(scene.fragments.size());
    visual_scene_merge(scene, source, ins);
    group_end = static_cast<std::uint32_t>(scene.groups.size());
    fragment_end = static_cast<std::uint32_t>(scene.fragments.size());
  }
  bool rewrite(const VisualScene& source, const SceneInsertion& ins) {
    return visual_scene_merge_in_place(scene, source, ins, group_begin, group_end, fragment_begin, fragment_end);
  }
};

TEST(MergeInPlace, EqualsAFreshMergeOfTheSameShapeAndLeavesAnotherShapeAlone) {
  MergeTarget target(merge_source(0.0f, 100, true), MergeTarget::insertion(0.0f));
  // Moved, clipped elsewhere and under another insertion clip: the same shape.
  const VisualScene moved = merge_source(0.25f, 100, true, 0.375f);
  const SceneInsertion ins = MergeTarget::insertion(0.125f);
  // Tables are derived again on each rebuild; a merge keeps entries already there.
  target.scene.transform_table.clear();
  ASSERT_TRUE(target.rewrite(moved, ins));
  EXPECT_EQ(first_difference(scene_structure(target.scene), scene_structure(MergeTarget(moved, ins).scene)), "");
  // Other shapes: a group more, other fragment ids, a fragment the insertion
  // clips away, no insertion key. The target stays as it was.
  const std::string before = scene_structure(target.scene);
  SceneInsertion unkeyed = ins;
  unkeyed.key.reset();
  SceneInsertion far = ins;
  far.clip = ClipShape::rect(rect(5, 0, 0.5f, 0.5f));
  EXPECT_FALSE(target.rewrite(merge_source(0.25f, 100, false), ins));
  EXPECT_FALSE(target.rewrite(merge_source(0.25f, 200, true), ins));
  EXPECT_FALSE(target.rewrite(moved, far));
  EXPECT_FALSE(target.rewrite(moved, unkeyed));
  EXPECT_EQ(first_difference(scene_structure(target.scene), before), "");
}

// A scene built through a rebuild: a root with a fill, `keyed` groups below
// it (each keyed and clipped, with a fill), then `source` merged under the
// last group; values moved by `dx`, fragment ids from 10 on (`ids_from` for
// the keyed groups' fills).
void build_scene(SceneRebuild& b, float dx, int keyed, std::uint64_t ids_from, const VisualScene* source) {
  auto group = [&](std::optional<std::uint32_t> parent, std::optional<TransformKey> key, float w) {
    SceneGroup g;
    g.parent = parent;
    g.key = key;
    g.bounds = rect(dx, 0, w, w);
    g.clip = key ? ClipShape::rect(rect(dx, 0, w, w)) : ClipShape{};
    g.first_fragment = b.fragment_count();
    return b.add_group(std::move(g));
  };
  auto fill = [&](std::uint32_t g, std::uint64_t id, float w) {
    DrawFragment f;
    f.id = id;
    f.rects = std::make_shared<const std::vector<PaintRect>>(1, plain_fill(dx, 0, w, w, {1, 1, 1, 1}));
    f.translation = {{dx, 0}, {dx * 512, 0}};
    b.add_fragment(g, std::move(f));
  };
  std::uint32_t at = group(std::nullopt, std::nullopt, 2);
  fill(at, 10, 2);
  for (int k = 0; k < keyed; ++k) {
    const float w = 1.0f / static_cast<float>(k + 1);
    at = group(at, TransformKey::child_list(4, static_cast<std::uint64_t>(k)), w);
    fill(at, ids_from + static_cast<std::uint64_t>(k), w);
  }
  if (source) {
    SceneInsertion ins;
    ins.parent = at;
    ins.clip = ClipShape::rect(rect(dx, 0, 1.5f, 1.5f));
    ins.fixed_clip = true;
    b.merge(*source, ins);
  }
  b.finish();
}

// Rebuilt over a scene of another shape (or the same), a scene is what
// building it into a cleared scene gives.
TEST(SceneRebuild, EqualsABuildFromNothingWhateverWasThere) {
  const VisualScene source_a = merge_source(0.0f, 100, true), source_b = merge_source(0.5f, 200, false);
  struct Shape {
    int keyed;
    std::uint64_t ids_from;
    const VisualScene* source;
  };
  // The same shape again (in place throughout), another merge, a group more,
  // fewer groups (the rest cut away), other ids, no merge, nothing keyed.
  const Shape shapes[] = {{2, 20, &source_a}, {2, 20, &source_a}, {2, 20, &source_b}, {2, 20, &source_b},
                          {3, 20, &source_a}, {1, 20, &source_a}, {2, 30, &source_a}, {2, 20, nullptr},
                          {0, 20, nullptr},   {2, 20, &source_a}};
  VisualScene kept;
  float dx = 0.0f;
  for (const Shape& shape : shapes) {
    dx += 0.125f;
    SCOPED_TRACE(std::to_string(shape.keyed) + " " + std::to_string(shape.ids_from));
    SceneRebuild again(kept);
    build_scene(again, dx, shape.keyed, shape.ids_from, shape.source);
    VisualScene fresh;
    SceneRebuild first(fresh);
    build_scene(first, dx, shape.keyed, shape.ids_from, shape.source);
    EXPECT_EQ(first_difference(scene_structure(kept), scene_structure(fresh)), "");
  }
}

// Drops everything the controller keeps to avoid work (kept subtree-scene
// segments and kept runs of batches) and composes again: every subtree
// scene is merged afresh and every fragment flattened afresh, as if the
// scene had never been composed before. Widgets are not repainted.
const std::vector<SceneBatch>& compose_from_scratch(Controller& c) {
  for (WidgetNode& n : c.nodes) {
    n.subtree_scene_dirty = true;
    n.subtree_segments.clear();
  }
  c.flattened.clear();
  c.flattened_valid = false;
  c.needs_compose = true;
  return controller_scene_compose(c).batches;
}

struct Publish : ::testing::Test {
  Controller c{kMetrics};
  WidgetId root = 0, list = 0, mover = 0;
  TestScrollList* lw = nullptr;
  std::vector<WidgetId> rows;
  PublishedFrame prev;
  bool have_prev = false;

  void SetUp() override {
    root = mount(c, std::nullopt, rect(0, 0, 2, 2), std::make_unique<TestWidget>("root")).first;
    LayoutParams clip = params();
    clip.clip = true;
    std::tie(list, lw) = mount(c, root, rect(0, 0, 1.5f, 1.5f), std::make_unique<TestScrollList>(), clip);
    for (int i = 0; i < 6; ++i) add_row();
    mover = mount(c, root, rect(0.75f, 0.75f, 0.25f, 0.25f), std::make_unique<TestWidget>("mover")).first;
    mount(c, mover, rect(0, 0, 0.125f, 0.125f), std::make_unique<SlidingRow>("inner"));
  }
  void add_row() {
    const float y = 0.5f - 0.25f * static_cast<float>(rows.size() % 8);
    auto row = std::make_unique<SlidingRow>("row");
    row->text = "row " + std::to_string(rows.size());
    rows.push_back(mount(c, list, rect(0, y, 1, 0.25f), std::move(row)).first);
  }
  PublishedFrame publish() {
    PublishedFrame out;
    publish_scene(out, have_prev ? &prev : nullptr, c, monotonic_now(), kClear);
    prev = out;
    have_prev = true;
    return out;
  }
};

TEST_F(Publish, ScrollOnlyFramesReplayTranslations) {
  const PublishedFrame first = publish();
  EXPECT_TRUE(first.composed);
  ASSERT_TRUE(first.batches);
  const PublishedFrame idle = publish();  // nothing changed
  EXPECT_FALSE(idle.composed);
  EXPECT_EQ(idle.batches, first.batches);
  EXPECT_TRUE(idle.transform_offsets.empty());

  controller_scroll_by(c, list, 0.125f);
  controller_scroll_by(c, list, 0.0625f);
  EXPECT_TRUE(c.needs_compose);  // scene-dirty is set, yet the fast path applies
  const PublishedFrame moved = publish();
  EXPECT_FALSE(moved.composed);
  EXPECT_EQ(moved.batches, first.batches);  // the same shared batch set
  EXPECT_FLOAT_EQ(moved.transform_offsets.at(TransformKey::widget(list)).ndc.y, 0.1875f);
  EXPECT_EQ(moved.translate_generation, c.scene_generation);
  EXPECT_EQ(first_difference(scene_dump(resolve_published_batches(moved)),
                             scene_dump(controller_scene_compose(c).batches)),
            "");
}

TEST_F(Publish, OtherChangesAndDebugForceComposition) {
  publish();
  controller_request_redraw(c, rows[0]);
  EXPECT_TRUE(publish().composed);
  controller_scroll_by(c, list, 0.125f);
  c.ui_debug = true;
  EXPECT_TRUE(publish().composed);
  c.ui_debug = false;
  controller_set_display_scale(c, {2048, 1024, 1});
  EXPECT_TRUE(publish().composed);
  // A frame from another controller is never replayed.
  Controller other(kMetrics);
  PublishedFrame out;
  publish_scene(out, &prev, other, monotonic_now(), kClear);
  EXPECT_TRUE(out.composed);
}

TEST_F(Publish, LogThatNoLongerReachesBackForcesComposition) {
  publish();
  for (int i = 0; i < 300; ++i) controller_scroll_by(c, list, 1.0f / 1024);
  EXPECT_TRUE(publish().composed);  // 300 translations, only 256 kept
}

// Random edits with a fixed seed. After every edit the published frame,
// taken through the translation fast path where it applies, must equal a
// fresh flattening of the retained scenes; every few edits it must also equal
// a rebuild of every subtree scene from the widgets' own scenes (exactly), and
// in the run without keyed slides a repaint of the whole tree (by placement).
// With `resizes`, the window also changes width by a pixel now and then, so
// every widget repaints at the new size and the subtree scenes are rewritten
// in place.
void run_random_edits(Publish& t, std::uint32_t seed, bool keyed_slides, bool resizes = false) {
  Controller& c = t.c;
  std::mt19937 rng(seed);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto delta = [&] { return static_cast<float>(static_cast<int>(pick(17)) - 8) / 256.0f; };
  int replays = 0, compositions = 0, full_checks = 0;
  t.publish();
  for (int step = 0; step < 400; ++step) {
    const std::size_t op = pick(resizes ? 11 : 10);
    switch (op) {
      case 0:
      case 1:
      case 2:
        controller_scroll_by(c, t.list, delta());
        break;
      case 3:
        if (keyed_slides) controller_scroll_by(c, t.rows[pick(t.rows.size())], delta());
        break;
      case 4: {
        const LayoutRect f = c.node(t.mover)->assigned_frame;
        controller_set_widget_frame(c, t.mover,
                                    rect(f.center.x + delta(), f.center.y + delta(), f.size.x, f.size.y));
        break;
      }
      case 5:
        controller_request_redraw(c, t.rows[pick(t.rows.size())]);
        break;
      case 6:
        if (t.rows.size() < 12) t.add_row();
        break;
      case 7:
        if (t.rows.size() > 2) {
          const std::size_t k = pick(t.rows.size());
          controller_remove_widget(c, t.rows[k]);
          t.rows.erase(t.rows.begin() + static_cast<std::ptrdiff_t>(k));
        }
        break;
      case 8: {
        const WidgetId r = t.rows[pick(t.rows.size())];
        controller_set_visible(c, r, !c.node(r)->visible);
        break;
      }
      case 9:
        // A request that leaves out a child the list does not name: the slow path.
        controller_scroll_scene_update(c, t.list, {t.rows[0], {0, delta()}});
        break;
      case 10:
        controller_set_display_scale(c, {c.metrics.width_px == kMetrics.width_px ? kMetrics.width_px + 1
                                                                                : kMetrics.width_px,
                                         kMetrics.height_px, 1});
        break;
    }
    const PublishedFrame frame = t.publish();
    (frame.composed ? compositions : replays) += 1;
    const std::string published = scene_dump(resolve_published_batches(frame));
    ASSERT_EQ(first_difference(published, scene_dump(controller_scene_compose(c).batches)), "")
        << "step " << step << " op " << op;
    if (step % 9 == 8) {
      ASSERT_EQ(first_difference(published, scene_dump(compose_from_scratch(c))), "")
          << "subtree rebuild at step " << step << " op " << op;
      if (!keyed_slides) {
        controller_invalidate_all(c, kExternalRequest);
        ASSERT_EQ(first_difference(placement_dump(resolve_published_batches(frame)),
                                   placement_dump(controller_scene_compose(c).batches)),
                  "")
            << "full repaint at step " << step << " op " << op;
      }
      ++full_checks;
      t.publish();
    }
  }
  EXPECT_GT(replays, 60);
  EXPECT_GT(compositions, 60);
  EXPECT_GT(full_checks, 40);
}

TEST_F(Publish, RandomEditsFastPathEqualsRebuild) { run_random_edits(*this, 20261217, true); }
TEST_F(Publish, RandomEditsWithResizesEqualRebuild) { run_random_edits(*this, 9001, true, true); }

// A page with a large clean column beside a scrolled list whose scroll job
// removes rows at the front and mounts rows at the end, plus a second root.
// Between publications several edits land anywhere on the page; each
// publication must equal composing the whole page from scratch.
struct ChurningPage {
  Controller c{kMetrics};
  WidgetId root = 0, column = 0, list = 0, second = 0;
  TestScrollList* lw = nullptr;
  std::vector<WidgetId> items, rows;
  int mounted = 0;
  PublishedFrame prev;
  bool have_prev = false;

  ChurningPage() {
    root = mount(c, std::nullopt, rect(0, 0, 2, 2), std::make_unique<TestWidget>("root")).first;
    column = mount(c, root, rect(-0.5f, 0, 0.9f, 2), std::make_unique<TestWidget>("column")).first;
    for (int i = 0; i < 30; ++i) {
      auto item = std::make_unique<TestWidget>("item");
      item->text = "item " + std::to_string(i);
      items.push_back(
          mount(c, column, rect(-0.5f, 0.95f - 0.065f * static_cast<float>(i), 0.8f, 0.06f), std::move(item))
              .first);
    }
    LayoutParams clip = params();
    clip.clip = true;
    std::tie(list, lw) = mount(c, root, rect(0.5f, 0, 0.9f, 1.5f), std::make_unique<TestScrollList>(), clip);
    for (int i = 0; i < 10; ++i) mount_row();
    second =
        mount(c, std::nullopt, rect(0.8f, -0.8f, 0.3f, 0.3f), std::make_unique<TestWidget>("second")).first;
  }
  // Rows stack downwards in mount order; a keyed sliding row now and then.
  void mount_row() {
    const float y = 0.7f - 0.2f * static_cast<float>(rows.size());
    std::unique_ptr<TestWidget> w =
        mounted % 3 == 0 ? std::make_unique<SlidingRow>("row") : std::make_unique<TestWidget>("row");
    w->text = "row " + std::to_string(mounted++);
    rows.push_back(mount(c, list, rect(0.5f, y, 0.8f, 0.18f), std::move(w)).first);
  }
  // Moves every row to its slot (a pure move for rows already placed).
  void restack() {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const LayoutRect f = c.node(rows[i])->assigned_frame;
      controller_set_widget_frame(c, rows[i],
                                  rect(f.center.x, 0.7f - 0.2f * static_cast<float>(i), f.size.x, f.size.y));
    }
  }
  void churn(int k) {
    for (int i = 0; i < k && rows.size() > 2; ++i) {
      controller_remove_widget(c, rows.front());
      rows.erase(rows.begin());
    }
    for (int i = 0; i < k; ++i) mount_row();
    restack();
  }
  PublishedFrame publish() {
    PublishedFrame out;
    publish_scene(out, have_prev ? &prev : nullptr, c, monotonic_now(), kClear);
    prev = out;
    have_prev = true;
    return out;
  }
};

TEST(PublishChurn, ScrolledListRowChurnEqualsCompositionFromScratch) {
  ChurningPage p;
  Controller& c = p.c;
  std::mt19937 rng(777);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto delta = [&] { return static_cast<float>(static_cast<int>(pick(17)) - 8) / 256.0f; };
  p.publish();
  int compositions = 0, replays = 0, churns = 0;
  for (int step = 0; step < 300; ++step) {
    const std::size_t edits = 1 + pick(3);
    std::string ops;
    for (std::size_t e = 0; e < edits; ++e) {
      const std::size_t op = pick(12);
      ops += std::to_string(op) + " ";
      switch (op) {
        case 0:
        case 1:
          controller_scroll_by(c, p.list, delta());
          break;
        case 2:
        case 3: {
          // The list's scroll job swaps k rows, as a virtualised list does.
          const int k = 1 + static_cast<int>(pick(3));
          p.lw->job = [&p, k](Controller&, WidgetId) { p.churn(k); };
          controller_scroll_by(c, p.list, delta());
          ++churns;
          break;
        }
        case 4:
          p.churn(1 + static_cast<int>(pick(2)));  // outside a scroll
          break;
        case 5:
          controller_request_redraw(c, p.items[pick(p.items.size())]);
          break;
        case 6: {
          const WidgetId item = p.items[pick(p.items.size())];
          controller_set_visible(c, item, !c.node(item)->visible);
          break;
        }
        case 7:
          controller_request_redraw(c, pick(2) ? p.root : p.second);
          break;
        case 8: {
          const WidgetId row = p.rows[pick(p.rows.size())];
          if (dynamic_cast<SlidingRow*>(c.widget(row))) controller_scroll_by(c, row, delta());
          break;
        }
        case 9:
          controller_request_redraw(c, p.rows[pick(p.rows.size())]);
          break;
        case 11: {
          // The first batch gains or loses a text: later layer ranges shift.
          auto* rw = static_cast<TestWidget*>(c.widget(p.root));
          rw->text = rw->text.empty() ? "root" : "";
          controller_request_redraw(c, p.root);
          break;
        }
        case 10: {
          const LayoutRect f = c.node(p.second)->assigned_frame;
          controller_set_widget_frame(c, p.second,
                                      rect(f.center.x + delta(), f.center.y + delta(), f.size.x, f.size.y));
          break;
        }
      }
    }
    std::vector<WidgetId> dirty;
    for (const WidgetNode& n : c.nodes) {
      if (n.subtree_scene_dirty) dirty.push_back(n.id);
    }
    const PublishedFrame frame = p.publish();
    (frame.composed ? compositions : replays) += 1;
    const std::string published = scene_dump(resolve_published_batches(frame));
    ASSERT_EQ(first_difference(published, scene_dump(controller_scene_compose(c).batches)), "")
        << "step " << step << " ops " << ops;
    // Every few publications, so that kept state builds up in between.
    if (pick(3) == 0) {
      const std::string layers = layers_text(c.composed);
      // Subtree scenes this publication rebuilt, keeping what it could, must
      // hold exactly what merging their sources afresh gives.
      std::map<WidgetId, std::string> built;
      for (WidgetId id : dirty) {
        const WidgetNode* n = c.node(id);
        if (n && !n->subtree_scene_dirty) built[id] = scene_structure(n->subtree_scene);
      }
      ASSERT_EQ(first_difference(published, scene_dump(compose_from_scratch(c))), "")
          << "from scratch at step " << step << " ops " << ops;
      ASSERT_EQ(first_difference(layers, layers_text(c.composed)), "")
          << "layers from scratch at step " << step << " ops " << ops;
      for (const auto& [id, text] : built) {
        ASSERT_EQ(first_difference(text, scene_structure(c.node(id)->subtree_scene)), "")
            << "subtree scene of " << id << " at step " << step << " ops " << ops;
      }
      p.publish();
    }
  }
  EXPECT_GT(compositions, 100);
  EXPECT_GT(replays, 10);
  EXPECT_GT(churns, 60);
}

TEST_F(Publish, RandomEditsFastPathEqualsRepaint) { run_random_edits(*this, 4242, false); }

}  // namespace
}  // namespace daxo::quorrel_controller
