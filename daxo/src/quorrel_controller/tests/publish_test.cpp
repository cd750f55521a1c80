#include <gtest/gtest.h>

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
void run_random_edits(Publish& t, std::uint32_t seed, bool keyed_slides) {
  Controller& c = t.c;
  std::mt19937 rng(seed);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto delta = [&] { return static_cast<float>(static_cast<int>(pick(17)) - 8) / 256.0f; };
  int replays = 0, compositions = 0, full_checks = 0;
  t.publish();
  for (int step = 0; step < 400; ++step) {
    const std::size_t op = pick(10);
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
    }
    const PublishedFrame frame = t.publish();
    (frame.composed ? compositions : replays) += 1;
    const std::string published = scene_dump(resolve_published_batches(frame));
    ASSERT_EQ(first_difference(published, scene_dump(controller_scene_compose(c).batches)), "")
        << "step " << step << " op " << op;
    if (step % 9 == 8) {
      for (WidgetNode& n : c.nodes) n.subtree_scene_dirty = true;
      c.needs_compose = true;
      ASSERT_EQ(first_difference(published, scene_dump(controller_scene_compose(c).batches)), "")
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

TEST_F(Publish, RandomEditsFastPathEqualsRepaint) { run_random_edits(*this, 4242, false); }

}  // namespace
}  // namespace daxo::quorrel_controller
