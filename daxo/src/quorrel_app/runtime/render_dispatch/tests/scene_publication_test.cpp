// Scene publication: the registered-texture ids of a scene, when the texture
// snapshot is taken again or shared, and when texture work asks for a frame.
// Textures are registered by the test itself (no product code adds any).
#include <gtest/gtest.h>

#include "quorrel_app/runtime/render_dispatch/scene_publication.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_renderer/frame/frame_test_support.hpp"

namespace rd = daxo::quorrel_app::runtime::render_dispatch;
namespace qc = daxo::quorrel_controller;
using namespace qc::testing;

namespace {

// Paints one image item per texture id (0: an image with pixels).
struct ImageWidget : TestWidget {
  std::vector<std::uint64_t> textures;
  qc::PaintList paint(const qc::LayoutRect& local, const qc::ViewportMetrics& m) override {
    qc::PaintList l = TestWidget::paint(local, m);
    for (std::uint64_t t : textures) {
      auto image = std::make_shared<qc::DecodedImage>();
      image->id = qc::next_image_id();
      image->width = image->height = 4;
      image->texture_id = t;
      if (t == 0) image->rgba.assign(64, 255);
      qc::PaintImage item;
      item.size = {local.size.x / 2, local.size.y / 2};
      item.image = std::move(image);
      l.images.push_back(std::move(item));
    }
    return l;
  }
};

// Texture ids far from anything else in the process's registry.
constexpr std::uint64_t kA = 0x7e57'0001, kB = 0x7e57'0002, kMissing = 0x7e57'0003;

struct Publication : ::testing::Test {
  qc::Controller c{kMetrics};
  ImageWidget* w = nullptr;
  qc::WidgetId id = 0;
  rd::ScenePublication state;
  std::shared_ptr<daxo::renderer::RenderErrorSlot> slot = std::make_shared<daxo::renderer::RenderErrorSlot>();
  std::uint64_t epoch = 0;

  void SetUp() override {
    std::tie(id, w) = mount(c, std::nullopt, rect(0, 0, 2, 2), std::make_unique<ImageWidget>());
  }
  daxo::retained::PublishedFrame publish() { return rd::publish_frame(c, state, qc::monotonic_now(), ++epoch); }
  void repaint() { qc::controller_invalidate_widget(c, id); }
};

TEST_F(Publication, TextureIdsAndSnapshots) {
  // No registered textures: an empty snapshot of generation 0, nothing owed.
  auto first = publish();
  ASSERT_TRUE(first.image_snapshot);
  EXPECT_TRUE(first.image_snapshot->entries.empty());
  EXPECT_EQ(first.image_snapshot->registry_generation, 0u);
  EXPECT_TRUE(first.non_resident_images->empty());
  EXPECT_FALSE(rd::texture_work_pending(state, slot));

  // A scene naming kB, kA, kA, kMissing and an image with pixels: the id
  // list holds each registered id once, ascending; the snapshot holds those
  // the registry has.
  daxo::renderer::texture_registry_insert(kA, {7, nullptr});
  daxo::renderer::texture_registry_insert(kB, {7, nullptr});
  w->textures = {kB, kA, 0, kA, kMissing};
  repaint();
  auto composed = publish();
  EXPECT_EQ(*composed.non_resident_images, (std::vector<std::uint64_t>{kA, kB, kMissing}));
  EXPECT_EQ(composed.image_snapshot->entries.size(), 2u);
  EXPECT_TRUE(composed.image_snapshot->entries.count(kA) && composed.image_snapshot->entries.count(kB));
  EXPECT_EQ(composed.image_snapshot->registry_generation, daxo::renderer::texture_registry_generation());
  EXPECT_FALSE(rd::texture_work_pending(state, slot));

  // Nothing changed: the batches, the snapshot, the id list and the
  // offsets are shared, not rebuilt (the hand-off allocates nothing).
  auto reused = publish();
  EXPECT_EQ(reused.batches, composed.batches);
  EXPECT_EQ(reused.image_snapshot, composed.image_snapshot);
  EXPECT_EQ(reused.non_resident_images, composed.non_resident_images);
  EXPECT_EQ(reused.transform_offsets, composed.transform_offsets);

  // Other ids: a list of their own.
  w->textures = {kA};
  repaint();
  auto fewer = publish();
  EXPECT_NE(fewer.non_resident_images, reused.non_resident_images);
  EXPECT_EQ(*fewer.non_resident_images, (std::vector<std::uint64_t>{kA}));
  w->textures = {kB, kA, 0, kA, kMissing};

  // A newly composed scene always takes a new snapshot.
  repaint();
  auto recomposed = publish();
  EXPECT_NE(recomposed.batches, composed.batches);
  EXPECT_NE(recomposed.image_snapshot, composed.image_snapshot);
}

TEST_F(Publication, RegistryChangesAndRenderErrorsOweAFrame) {
  // The registry generation moves when a render context that owns textures
  // is released; a scene that uses registered textures then owes a frame,
  // and its next (reused) publication takes a new snapshot.
  daxo::renderer::RenderContext owner;
  owner.context_id = 0x7e57'00ff;
  owner.active = std::make_shared<std::atomic<bool>>(true);
  owner.error_slot = std::make_shared<daxo::renderer::RenderErrorSlot>();
  daxo::renderer::render_context_register(owner);
  daxo::renderer::texture_registry_insert(kA, {owner.context_id, nullptr});
  w->textures = {kA};
  repaint();
  auto before = publish();
  EXPECT_EQ(before.image_snapshot->entries.count(kA), 1u);
  daxo::renderer::render_context_release(owner);
  EXPECT_TRUE(rd::texture_work_pending(state, slot));
  auto after = publish();
  EXPECT_EQ(after.batches, before.batches);
  EXPECT_NE(after.image_snapshot, before.image_snapshot);
  EXPECT_EQ(after.image_snapshot->entries.count(kA), 0u);
  EXPECT_FALSE(rd::texture_work_pending(state, slot));

  // A scene without registered textures owes nothing for registry changes,
  // but a render error in the slot always owes a frame (its start recovers).
  w->textures = {};
  repaint();
  publish();
  EXPECT_FALSE(rd::texture_work_pending(state, slot));
  daxo::renderer::report_device_lost({std::make_shared<std::atomic<bool>>(true), slot, 1},
                                     daxo::gpu::DeviceLostReason::Unknown, "gone");
  EXPECT_TRUE(rd::texture_work_pending(state, slot));
}

// The executors' scene epoch: the frames of one widget tree share it, so the
// renderer keeps its batches and reuses its plan; after the runtime rebuilt
// the tree (it resets the last scene id) a new epoch starts and the
// renderer plans afresh.
TEST_F(Publication, SceneEpochMovesOnOnlyWithARebuiltTree) {
  daxo::frame::testing::FakeFrameRig rig;
  std::uint64_t scene_epoch = 0, last_scene_id = 0;
  auto frame = [&] {
    scene_epoch = rd::next_scene_epoch(scene_epoch, last_scene_id);
    last_scene_id = scene_epoch;
    return daxo::frame::run_frame(rig.r(), rd::publish_frame(c, state, qc::monotonic_now(), scene_epoch));
  };
  EXPECT_TRUE(frame().plan_built);
  EXPECT_EQ(scene_epoch, 1u);
  const std::size_t buffers = rig.world->recording.buffers.size();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(frame().plan_built) << "frame " << i;
  EXPECT_EQ(rig.world->recording.buffers.size(), buffers) << "no batch was uploaded again";
  EXPECT_EQ(scene_epoch, 1u);
  last_scene_id = 0;
  EXPECT_TRUE(frame().plan_built);
  EXPECT_EQ(scene_epoch, 2u);
}

}  // namespace
