// The process-wide lifetime counters of text and image items, fragment
// handles and final payload releases: the items keep their own counts through
// construction, copies, moves, assignment and destruction, in plain vectors,
// in shared lists and along the controller's paint -> scene -> publish -> drop
// path. The counters are process-wide, so each test works with differences
// from a snapshot taken at its start (the tests of this binary run one at a
// time on one thread).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorrel_controller/debug_overlay.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"

namespace daxo::quorrel_controller {
namespace {

using namespace testing;

constexpr std::int64_t kText = sizeof(PaintText);
constexpr std::int64_t kImage = sizeof(PaintImage);

struct Counts {
  std::int64_t text_live = 0, text_bytes = 0, text_created = 0, text_cloned = 0, text_dropped = 0;
  std::int64_t image_live = 0, image_bytes = 0, image_created = 0, image_cloned = 0, image_dropped = 0;
  std::int64_t handles_cloned = 0, handles_dropped = 0, final_releases = 0, final_bytes = 0;

  static Counts now() {
    const PayloadLifetimeCounters& p = payload_lifetime_counters();
    Counts c;
    c.text_live = p.text_live.load(), c.text_bytes = p.text_live_bytes.load();
    c.text_created = p.text_created.load(), c.text_cloned = p.text_cloned.load();
    c.text_dropped = p.text_dropped.load();
    c.image_live = p.image_live.load(), c.image_bytes = p.image_live_bytes.load();
    c.image_created = p.image_created.load(), c.image_cloned = p.image_cloned.load();
    c.image_dropped = p.image_dropped.load();
    c.handles_cloned = p.fragment_handles_cloned.load();
    c.handles_dropped = p.fragment_handles_dropped.load();
    c.final_releases = p.final_payload_releases.load(), c.final_bytes = p.final_payload_bytes.load();
    return c;
  }
  Counts since(const Counts& start) const {
    Counts d;
    d.text_live = text_live - start.text_live, d.text_bytes = text_bytes - start.text_bytes;
    d.text_created = text_created - start.text_created, d.text_cloned = text_cloned - start.text_cloned;
    d.text_dropped = text_dropped - start.text_dropped;
    d.image_live = image_live - start.image_live, d.image_bytes = image_bytes - start.image_bytes;
    d.image_created = image_created - start.image_created;
    d.image_cloned = image_cloned - start.image_cloned;
    d.image_dropped = image_dropped - start.image_dropped;
    d.handles_cloned = handles_cloned - start.handles_cloned;
    d.handles_dropped = handles_dropped - start.handles_dropped;
    d.final_releases = final_releases - start.final_releases;
    d.final_bytes = final_bytes - start.final_bytes;
    return d;
  }
};

// Text deltas as {live, bytes, created, cloned, dropped}.
struct TextDelta {
  std::int64_t live, bytes, created, cloned, dropped;
  bool operator==(const TextDelta&) const = default;
};
TextDelta text_delta(const Counts& d) {
  return {d.text_live, d.text_bytes, d.text_created, d.text_cloned, d.text_dropped};
}
TextDelta image_delta(const Counts& d) {
  return {d.image_live, d.image_bytes, d.image_created, d.image_cloned, d.image_dropped};
}
std::ostream& operator<<(std::ostream& out, const TextDelta& d) {
  return out << "{live " << d.live << ", bytes " << d.bytes << ", created " << d.created << ", cloned "
             << d.cloned << ", dropped " << d.dropped << "}";
}

PaintText text_item(const std::string& s) {
  PaintText t;
  t.text = s;
  return t;
}

// One step of a text item's life and what it must do to the counters.
TEST(PayloadLifetime, TextItemRulesStepByStep) {
  const Counts start = Counts::now();
  auto delta = [&] { return text_delta(Counts::now().since(start)); };
  {
    PaintText a;  // created, empty text
    EXPECT_EQ(delta(), (TextDelta{1, kText, 1, 0, 0}));
    a.text = "hello";  // recounted at once: the bytes follow the text
    EXPECT_EQ(delta(), (TextDelta{1, kText + 5, 1, 0, 0}));
    a.text = "hi";
    EXPECT_EQ(delta(), (TextDelta{1, kText + 2, 1, 0, 0}));

    PaintText b = a;  // a copy is a clone
    EXPECT_EQ(b.text, "hi");
    EXPECT_EQ(delta(), (TextDelta{2, 2 * (kText + 2), 1, 1, 0}));

    PaintText c = std::move(b);  // a move hands the count over
    EXPECT_FALSE(b.text.counted());
    EXPECT_TRUE(c.text.counted());
    EXPECT_EQ(delta(), (TextDelta{2, 2 * (kText + 2), 1, 1, 0}));

    a = text_item("longer text");  // created, then moved into a, whose old "hi" is released
    EXPECT_EQ(a.text, "longer text");
    EXPECT_EQ(delta(), (TextDelta{2, kText + 11 + kText + 2, 2, 1, 1}));

    c = a;  // copy assignment keeps c the same item with a's text
    EXPECT_EQ(delta(), (TextDelta{2, 2 * (kText + 11), 2, 1, 1}));

    b.text = "revived";  // a moved-from item given a text is a new item again
    EXPECT_TRUE(b.text.counted());
    EXPECT_EQ(delta(), (TextDelta{3, 2 * (kText + 11) + kText + 7, 3, 1, 1}));

    c = std::move(b);  // c's old content is released and b's count moves to c
    EXPECT_FALSE(b.text.counted());
    EXPECT_EQ(c.text, "revived");
    EXPECT_EQ(delta(), (TextDelta{2, kText + 11 + kText + 7, 3, 1, 2}));

    PaintText d = std::move(b);  // a moved-from item passes on its lack of a count
    EXPECT_FALSE(d.text.counted());
    EXPECT_EQ(delta(), (TextDelta{2, kText + 11 + kText + 7, 3, 1, 2}));
    d = c;  // ... until it is given content: a copy is a clone
    EXPECT_TRUE(d.text.counted());
    EXPECT_EQ(delta(), (TextDelta{3, kText + 11 + 2 * (kText + 7), 3, 2, 2}));

    PaintText& alias_a = a;  // self-assignment changes nothing
    a = alias_a;
    PaintText& alias_c = c;
    c = std::move(alias_c);
    EXPECT_EQ(a.text, "longer text");
    EXPECT_EQ(c.text, "revived");
    EXPECT_EQ(delta(), (TextDelta{3, kText + 11 + 2 * (kText + 7), 3, 2, 2}));
  }
  // Everything released: every count back where it started, and live = created + cloned - dropped.
  const TextDelta end = delta();
  EXPECT_EQ(end.live, 0);
  EXPECT_EQ(end.bytes, 0);
  EXPECT_EQ(end.created + end.cloned - end.dropped, 0);
  EXPECT_EQ(end, (TextDelta{0, 0, 3, 2, 5}));
}

TEST(PayloadLifetime, ImageItemRulesStepByStep) {
  const Counts start = Counts::now();
  auto delta = [&] { return image_delta(Counts::now().since(start)); };
  {
    PaintImage a;
    a.hidden = 1;
    EXPECT_EQ(delta(), (TextDelta{1, kImage, 1, 0, 0}));
    PaintImage b = a;
    EXPECT_EQ(b.hidden, 1);
    EXPECT_EQ(delta(), (TextDelta{2, 2 * kImage, 1, 1, 0}));
    PaintImage c = std::move(a);
    EXPECT_FALSE(a.lifetime_count.counted());
    EXPECT_EQ(delta(), (TextDelta{2, 2 * kImage, 1, 1, 0}));
    b = c;  // copy assignment keeps b the same item
    EXPECT_EQ(delta(), (TextDelta{2, 2 * kImage, 1, 1, 0}));
    a = c;  // the moved-from item becomes a clone
    EXPECT_TRUE(a.lifetime_count.counted());
    EXPECT_EQ(delta(), (TextDelta{3, 3 * kImage, 1, 2, 0}));
    c = std::move(b);  // c's old item is released; b's count moves to c
    EXPECT_FALSE(b.lifetime_count.counted());
    EXPECT_EQ(delta(), (TextDelta{2, 2 * kImage, 1, 2, 1}));
  }
  EXPECT_EQ(delta(), (TextDelta{0, 0, 1, 2, 3}));
}

// Vectors grow by moving (no clones), copy by cloning; shared lists share the
// items and release them when the last owner goes.
TEST(PayloadLifetime, VectorsAndSharedLists) {
  const Counts start = Counts::now();
  std::int64_t text_bytes = 0;
  {
    std::vector<PaintText> texts;
    std::vector<PaintImage> images;
    for (int i = 0; i < 100; ++i) {  // many reallocations on the way
      texts.push_back(text_item(std::string(static_cast<std::size_t>(i % 7), 'x')));
      text_bytes += kText + i % 7;
      images.emplace_back();
    }
    Counts d = Counts::now().since(start);
    EXPECT_EQ(text_delta(d), (TextDelta{100, text_bytes, 100, 0, 0}));
    EXPECT_EQ(image_delta(d), (TextDelta{100, 100 * kImage, 100, 0, 0}));

    std::vector<PaintText> copy = texts;
    texts.erase(texts.begin(), texts.begin() + 10);  // shifts by move assignment: only the erased ten go
    d = Counts::now().since(start);
    EXPECT_EQ(d.text_created, 100);
    EXPECT_EQ(d.text_cloned, 100);
    EXPECT_EQ(d.text_live, 190);
    EXPECT_EQ(d.text_dropped, 10);

    auto shared = std::make_shared<const std::vector<PaintText>>(std::move(copy));
    auto shared_images = std::make_shared<const std::vector<PaintImage>>(std::move(images));
    std::vector<std::shared_ptr<const std::vector<PaintText>>> owners(5, shared);
    shared.reset();
    texts.clear();
    d = Counts::now().since(start);
    EXPECT_EQ(d.text_live, 100);  // the shared list's items, whatever the number of owners
    EXPECT_EQ(d.text_bytes, text_bytes);
    EXPECT_EQ(d.image_live, 100);
    owners.resize(1);
    EXPECT_EQ(Counts::now().since(start).text_live, 100);
    owners.clear();  // the last owner of the texts
    d = Counts::now().since(start);
    EXPECT_EQ(text_delta(d), (TextDelta{0, 0, 100, 100, 200}));
    EXPECT_EQ(d.image_live, 100);
  }
  const Counts d = Counts::now().since(start);
  EXPECT_EQ(image_delta(d), (TextDelta{0, 0, 100, 0, 100}));
}

// A deep copy of a paint list clones every text and image item at every level.
TEST(PayloadLifetime, PaintListCloneClonesNestedItems) {
  PaintList list;
  list.texts.push_back(text_item("top"));
  list.images.emplace_back();
  PaintChild child;
  child.list = std::make_unique<PaintList>();
  child.list->texts.push_back(text_item("nested"));
  child.list->texts.push_back(text_item("two"));
  child.list->images.resize(3);
  list.children.push_back(std::move(child));

  const Counts start = Counts::now();
  {
    PaintList copy = paint_list_clone(list);
    const Counts d = Counts::now().since(start);
    EXPECT_EQ(text_delta(d), (TextDelta{3, 3 * kText + 3 + 6 + 3, 0, 3, 0}));
    EXPECT_EQ(image_delta(d), (TextDelta{4, 4 * kImage, 0, 4, 0}));
  }
  const Counts d = Counts::now().since(start);
  EXPECT_EQ(text_delta(d), (TextDelta{0, 0, 0, 3, 3}));
  EXPECT_EQ(image_delta(d), (TextDelta{0, 0, 0, 4, 4}));
}

// A fragment merged into a parent scene is a cloned handle; dropping each
// handle counts, and only the handle that held the payload last counts the
// final release with the payload's bytes.
TEST(PayloadLifetime, FragmentHandlesAndFinalRelease) {
  DrawFragment f;
  f.id = 7;
  auto texts = std::make_shared<std::vector<PaintText>>();
  texts->push_back(text_item("abc"));
  const std::int64_t text_capacity_bytes =
      kText + static_cast<std::int64_t>((*texts)[0].text.capacity());  // no style runs
  f.texts = std::move(texts);
  f.images = std::make_shared<const std::vector<PaintImage>>(2);
  auto mesh = std::make_shared<SceneMesh>();
  mesh->vertices.resize(4);
  mesh->indices.resize(6);
  f.mesh = std::move(mesh);

  const Counts start = Counts::now();
  {
    VisualScene parent;
    {
      VisualScene child;
      const std::uint32_t g = child.append_group(SceneGroup{});
      child.root = g;
      visual_scene_register_fragment(child, g, std::move(f));
      parent.root = parent.append_group(SceneGroup{});
      SceneInsertion ins;
      ins.parent = *parent.root;
      visual_scene_merge(parent, child, ins);
      const Counts d = Counts::now().since(start);
      EXPECT_EQ(d.handles_cloned, 1);
      EXPECT_EQ(d.handles_dropped, 0);
    }
    // The child's handle is gone; the parent's copy still holds the payload.
    const Counts d = Counts::now().since(start);
    EXPECT_EQ(d.handles_dropped, 1);
    EXPECT_EQ(d.final_releases, 0);
    EXPECT_EQ(d.text_live, 0);  // no item was copied by the merge
  }
  const Counts d = Counts::now().since(start);
  EXPECT_EQ(d.handles_dropped, 2);
  EXPECT_EQ(d.final_releases, 1);
  EXPECT_EQ(d.final_bytes, 4 * 56 + 6 * 2 + 2 * kImage + text_capacity_bytes);
  EXPECT_EQ(d.text_live, -1);
  EXPECT_EQ(d.text_dropped, 1);
  EXPECT_EQ(d.image_live, -2);
}

// A leaf that paints its text, two images (tinted by `tint`) and a clipped
// child list holding a copy of a local text item (`cell`).
struct ImagePainter : TestWidget {
  using TestWidget::TestWidget;
  PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override {
    PaintList l = TestWidget::paint(local, m);
    l.images.resize(2);
    for (PaintImage& image : l.images) image.tint = {tint, tint, tint, 1};
    PaintChild ch;
    ch.clip = 1;
    ch.placement = {0, 0, local.size.x / 2, local.size.y / 2};
    ch.list = std::make_unique<PaintList>();
    ch.list->rects.push_back(plain_fill(0, 0, local.size.x / 4, local.size.y / 4, {0, 0, 1, 1}));
    PaintText item;
    item.text = cell;
    ch.list->texts.push_back(item);  // a clone; the local is dropped on return
    l.children.push_back(std::move(ch));
    return l;
  }
  std::string cell = "cell";
  float tint = 1.0f;
};

// The controller's real path: paint, scene building, composition and
// publication, a repaint while the previous frame is still held, and the drop
// of everything. Exact deltas for this fixed scenario.
TEST(PayloadLifetime, PaintScenePublishDrop) {
  const Counts start = Counts::now();
  constexpr std::array<float, 4> kClear{1, 1, 1, 1};
  int root_paints = 0, child_paints = 0;
  {
    Controller c{kMetrics};
    auto [root, root_w] = mount(c, std::nullopt, rect(0, 0, 2, 2), std::make_unique<TestWidget>("root"));
    root_w->text = "root";
    auto [child, child_w] = mount(c, root, rect(0, 0, 1, 1), std::make_unique<ImagePainter>("child"));
    child_w->text = "child";

    auto publish = [&](const PublishedFrame* previous) {
      PublishedFrame out;
      publish_scene(out, previous, c, monotonic_now(), kClear);
      return out;
    };
    std::optional<PublishedFrame> first = publish(nullptr);
    ASSERT_TRUE(first->composed);
    ASSERT_EQ(root_w->paint_count, 1);
    ASSERT_EQ(child_w->paint_count, 1);
    Counts d = Counts::now().since(start);
    // Live: "root", "child" and the clone of "cell"; the local "cell" is gone.
    EXPECT_EQ(text_delta(d), (TextDelta{3, 3 * kText + 4 + 5 + 4, 3, 1, 1}));
    EXPECT_EQ(image_delta(d), (TextDelta{2, 2 * kImage, 2, 0, 0}));

    // A repaint of the child that draws every item differently (texts of
    // the same lengths) while the first frame is still held: the old items
    // stay alive through that frame's batches.
    child_w->text = "CHILD";
    child_w->cell = "CELL";
    child_w->tint = 0.5f;
    controller_request_redraw(c, child);
    std::optional<PublishedFrame> second = publish(&*first);
    ASSERT_TRUE(second->composed);
    ASSERT_EQ(child_w->paint_count, 2);
    d = Counts::now().since(start);
    EXPECT_EQ(text_delta(d), (TextDelta{5, 5 * kText + 4 + 2 * (5 + 4), 5, 2, 2}));
    EXPECT_EQ(image_delta(d), (TextDelta{4, 4 * kImage, 4, 0, 0}));

    first.reset();  // the old child items had no other owner left
    d = Counts::now().since(start);
    EXPECT_EQ(text_delta(d), (TextDelta{3, 3 * kText + 4 + 5 + 4, 5, 2, 4}));
    EXPECT_EQ(image_delta(d), (TextDelta{2, 2 * kImage, 4, 0, 2}));

    // Removing the child releases its items once the frame and the
    // controller's own composition no longer hold them. The root may paint
    // again (its scene is rebuilt); each root paint makes one "root" item and
    // releases the one it replaces.
    controller_remove_widget(c, child);
    std::optional<PublishedFrame> third = publish(&*second);
    ASSERT_TRUE(third->composed);
    second.reset();
    third.reset();
    root_paints = root_w->paint_count;
    child_paints = 2;
    d = Counts::now().since(start);
    EXPECT_EQ(text_delta(d), (TextDelta{1, kText + 4, root_paints + 4, 2, root_paints + 4 + 2 - 1}));
    EXPECT_EQ(image_delta(d), (TextDelta{0, 0, 4, 0, 4}));
  }
  const Counts d = Counts::now().since(start);
  EXPECT_EQ(text_delta(d), (TextDelta{0, 0, root_paints + 4, 2, root_paints + 6}));
  EXPECT_EQ(image_delta(d), (TextDelta{0, 0, 4, 0, 4}));
  // Every fragment handle is dropped exactly once: the fragments the scene
  // building made (one per paint list that draws: one per root paint, two
  // per child paint, one of them clipped) plus the clones made by merges.
  EXPECT_GT(d.handles_cloned, 0);
  EXPECT_EQ(d.handles_dropped, root_paints + 2 * child_paints + d.handles_cloned);
  EXPECT_GT(d.final_releases, 0);
}

// The debug overlay's labels are counted once each, as created items with
// their text length, and released with the overlay batch.
TEST(PayloadLifetime, OverlayLabelsCountOnce) {
  Controller c{kMetrics};
  mount(c, std::nullopt, rect(0, 0, 2, 2), std::make_unique<TestWidget>("a"));
  const Counts start = Counts::now();
  {
    const SceneBatch overlay = debug_overlay_batch(c);
    ASSERT_TRUE(overlay.text_items);
    ASSERT_GT(overlay.text_count(), 0u);
    std::int64_t bytes = 0;
    for (const PaintText& t : *overlay.text_items) bytes += kText + static_cast<std::int64_t>(t.text.size());
    const auto n = static_cast<std::int64_t>(overlay.text_count());
    EXPECT_EQ(text_delta(Counts::now().since(start)), (TextDelta{n, bytes, n, 0, 0}));
  }
  const auto d = text_delta(Counts::now().since(start));
  EXPECT_EQ(d.live, 0);
  EXPECT_EQ(d.bytes, 0);
  EXPECT_EQ(d.created, d.dropped);
  EXPECT_EQ(d.cloned, 0);
}

}  // namespace
}  // namespace daxo::quorrel_controller
