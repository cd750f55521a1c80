/*
 * Checks the sizing rule, the uploads and the spare pool against a fake GPU that logs its calls as
 * text, so creations, writes and byte counts can be compared exactly. The fixture puts a
 * switchable device in front of the fake and hands it, with its queue, to one RetainedMeshBuffers
 * that a test's helpers share. Records are built through real uploads, so the log, the tally and
 * resources_changed already carry the effects of the setup. Tests therefore drain the log, lower
 * the flag or save the tally before the step they examine. The rule itself is also checked as a
 * table, with no device involved.
 */
#include "quorrel_renderer/retained/mesh_buffers.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "quorrel_renderer/gpu/fake.hpp"
#include "quorrel_renderer/retained/retained_test_support.hpp"

namespace daxo::retained {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// The recording fake behind a device that can be told to refuse buffer
// creation, as a device out of memory would.
using RefusingDevice = testing::SwitchableDevice;

// GoogleTest builds a new fixture for each test, so the pool, counters and log start fresh every
// time.
class MeshBuffersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_ = std::make_shared<gpu::fake::FakeWorld>();
    auto instance = gpu::fake::make_fake_instance(world_);
    auto adapter = instance->request_adapter({})->poll();
    // The fake must answer on the first poll; the ASSERT stops the setup before an absent result
    // is used.
    ASSERT_TRUE(adapter && adapter->ok());
    auto device = adapter->value()->request_device({"daxo device", gpu::Limits{}})->poll();
    ASSERT_TRUE(device && device->ok());
    device_ = std::make_shared<RefusingDevice>(device->value());
    // Errors reported outside a call's own result are collected here, and TearDown fails the test
    // if there were any.
    device_->set_uncaptured_error_handler(
        [this](const gpu::GpuError& e) { gpu_errors_.push_back(e.display()); });
    buffers_.device = device_;
    buffers_.queue = device_->queue();
    buffers_.metrics_enabled = true;
    new_calls();  // skip the adapter and device requests
  }
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty list.
  void TearDown() override { EXPECT_TRUE(gpu_errors_.empty()) << gpu_errors_.front(); }

  RetainedBatch fresh_record() {
    auto record = new_batch_record(buffers_);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this helper
    // returns a record.
    EXPECT_TRUE(record.ok());
    return std::move(record).value();
  }

  // Uploads `vertex_count` vertices and `index_count` indices (1, 2, 3, ...).
  void upload(RetainedBatch& record, std::size_t vertex_count, std::size_t index_count) {
    std::vector<renderer::MeshVertex> vertices(vertex_count);
    // Distinct positions let a test see that the vertices were copied in order.
    for (std::size_t i = 0; i < vertex_count; ++i) vertices[i].position[0] = static_cast<float>(i);
    std::vector<std::uint16_t> indices(index_count);
    // Values start at 1, so the padding 0 can be told from real data in short lists.
    for (std::size_t i = 0; i < index_count; ++i) indices[i] = static_cast<std::uint16_t>(i + 1);
    ASSERT_TRUE(upload_batch_mesh(buffers_, record, vertices, indices, tally_).ok());
  }

  // The fake's log since the last call.
  std::vector<std::string> new_calls() { return world_->recording.calls_since(seen_); }

  // A record holding buffers of the given capacities, as if grown by uploads.
  RetainedBatch record_with_capacity(std::size_t vertices, std::size_t indices) {
    RetainedBatch record = fresh_record();
    // The arguments are element counts; the capacities follow from the rule. For example 100
    // vertices and 300 indices give capacities of 128 and 512.
    upload(record, vertices, indices);
    return record;
  }

  std::shared_ptr<gpu::fake::FakeWorld> world_;
  std::shared_ptr<RefusingDevice> device_;
  std::vector<std::string> gpu_errors_;
  RetainedMeshBuffers buffers_;
  // Adds up over all uploads of a test, those made by record_with_capacity included.
  MeshUploadTally tally_;
  // Position in the fake's log from which new_calls reads on.
  std::size_t seen_ = 0;
};

TEST_F(MeshBuffersTest, NewRecordHasOneElementBuffersWithCopyDst) {
  RetainedBatch record = fresh_record();
  // The vertex buffer is 1 x 56 bytes. The index capacity of 1 is rounded up to 2, giving 2 x 2 =
  // 4 bytes.
  EXPECT_EQ(new_calls(), (std::vector<std::string>{"create_buffer daxo scene vertices 56 usage=40",
                                                   "create_buffer daxo scene indices 4 usage=24"}));
  ASSERT_TRUE(record.vertex_buffer && record.index_buffer);
  EXPECT_EQ(record.vertex_buffer->usage(), gpu::buffer_usage::VERTEX | gpu::buffer_usage::COPY_DST);
  EXPECT_EQ(record.index_buffer->usage(), gpu::buffer_usage::INDEX | gpu::buffer_usage::COPY_DST);
  EXPECT_EQ(record.vertex_capacity, 1u);
  EXPECT_EQ(record.index_capacity, 1u);
  EXPECT_EQ(record.vertex_shrink_frames, 0u);
  EXPECT_EQ(record.index_shrink_frames, 0u);
  EXPECT_TRUE(record.vertices.empty() && record.indices.empty());
  EXPECT_EQ(record.retained_bytes(), 60u);
  EXPECT_TRUE(buffers_.resources_changed);
}

TEST_F(MeshBuffersTest, GrowsToPowerOfTwoAndPadsOddIndexLists) {
  RetainedBatch record = fresh_record();
  new_calls();
  // Creating the record raised the flag; lowering it lets the last check prove that the upload
  // raises it again.
  buffers_.resources_changed = false;
  upload(record, 3, 5);
  // 3 vertices -> 4; 5 indices -> 6 needed -> 8; 6 indices written, 10 bytes reported.
  EXPECT_EQ(new_calls(), (std::vector<std::string>{"create_buffer daxo scene vertices 224 usage=40",
                                                   "create_buffer daxo scene indices 16 usage=24",
                                                   "write_buffer daxo scene vertices 0 168",
                                                   "write_buffer daxo scene indices 0 12"}));
  EXPECT_EQ(record.vertex_capacity, 4u);
  EXPECT_EQ(record.index_capacity, 8u);
  // The draw count is the caller's 5, although the stored list has 6 entries.
  EXPECT_EQ(record.index_count, 5u);
  EXPECT_EQ(record.indices, (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 0}));
  ASSERT_EQ(record.vertices.size(), 3u);
  EXPECT_EQ(record.vertices[2].position[0], 2.0f);
  EXPECT_EQ(tally_.mesh_uploads, 1u);
  EXPECT_EQ(tally_.vertex_bytes, 168u);
  EXPECT_EQ(tally_.index_bytes, 10u);
  EXPECT_TRUE(buffers_.resources_changed);
}

TEST_F(MeshBuffersTest, RecordWithoutBuffersCreatesThemAtFirstUpload) {
  RetainedBatch record;  // capacities say 1, but no buffers exist
  // Capacity 1 would already satisfy this mesh, so the creations below come from the missing
  // buffers being counted as capacity 0.
  upload(record, 1, 2);
  EXPECT_EQ(new_calls(), (std::vector<std::string>{"create_buffer daxo scene vertices 56 usage=40",
                                                   "create_buffer daxo scene indices 4 usage=24",
                                                   "write_buffer daxo scene vertices 0 56",
                                                   "write_buffer daxo scene indices 0 4"}));
  EXPECT_EQ(record.index_count, 2u);
}

TEST_F(MeshBuffersTest, ReusesBuffersThatFitAndKeepsListStorage) {
  RetainedBatch record = record_with_capacity(100, 300);
  auto vertex_buffer = record.vertex_buffer;
  auto index_buffer = record.index_buffer;
  new_calls();
  buffers_.resources_changed = false;
  // 128 x 56 = 7168 and 512 x 2 = 1024 bytes fill both buffers to the end without growing them.
  upload(record, 128, 512);  // exactly the capacities
  const auto* vertex_storage = record.vertices.data();
  // Four indices have a target of 4, and 4 x 4 is below 512, so this upload counts as oversized
  // for the index buffer; a single one does not recreate it.
  upload(record, 40, 4);
  EXPECT_EQ(new_calls(),
            (std::vector<std::string>{
                "write_buffer daxo scene vertices 0 7168", "write_buffer daxo scene indices 0 1024",
                "write_buffer daxo scene vertices 0 2240", "write_buffer daxo scene indices 0 8"}));
  EXPECT_EQ(record.vertex_buffer, vertex_buffer);
  EXPECT_EQ(record.index_buffer, index_buffer);
  EXPECT_EQ(record.vertices.data(), vertex_storage);  // the CPU copy keeps its storage
  EXPECT_EQ(record.index_count, 4u);
  EXPECT_FALSE(buffers_.resources_changed);
}

TEST_F(MeshBuffersTest, EmptyMeshWritesNothingButCountsTowardsShrink) {
  // 10000 vertices round up to 16384. Zero indices need 2 elements, which the first index buffer
  // already holds.
  RetainedBatch record = record_with_capacity(10000, 0);
  ASSERT_EQ(record.vertex_capacity, 16384u);
  new_calls();
  const std::uint64_t uploads_before = tally_.mesh_uploads;
  upload(record, 0, 0);
  EXPECT_TRUE(new_calls().empty());
  EXPECT_EQ(record.index_count, 0u);
  EXPECT_TRUE(record.vertices.empty() && record.indices.empty());
  // An empty mesh needs 1 element, and 1 x 4 is far below 16384, so the upload counts as
  // oversized.
  EXPECT_EQ(record.vertex_shrink_frames, 1u);
  EXPECT_EQ(tally_.mesh_uploads, uploads_before + 1);
  // Together with the upload above this makes 120, so the last one shrinks the buffer. The log
  // shows one creation and still no write, as there is no data.
  for (int i = 0; i < 119; ++i) upload(record, 0, 0);
  EXPECT_EQ(new_calls(), (std::vector<std::string>{"create_buffer daxo scene vertices 56 usage=40"}));
  EXPECT_EQ(record.vertex_capacity, 1u);
}

TEST_F(MeshBuffersTest, ShrinksAfter120ConsecutiveOversizedUploads) {
  RetainedBatch record = record_with_capacity(10000, 2);
  ASSERT_EQ(record.vertex_capacity, 16384u);
  auto big = record.vertex_buffer;
  std::weak_ptr<gpu::Buffer> big_weak = big;
  // With the local owner gone, the weak pointer can show whether the record's buffer is really
  // released by the shrink.
  big.reset();
  new_calls();

  for (int i = 0; i < 119; ++i) upload(record, 100, 2);
  EXPECT_EQ(record.vertex_capacity, 16384u);
  EXPECT_EQ(record.vertex_shrink_frames, 119u);
  // Searches the whole log, not just the new calls: 7168 bytes is the size of the 128-element
  // buffer that must not exist yet.
  EXPECT_FALSE(world_->recording.contains("create_buffer daxo scene vertices 7168"));

  buffers_.resources_changed = false;
  // The 120th oversized upload in a row: 100 vertices give a target of 128.
  upload(record, 100, 2);
  EXPECT_EQ(record.vertex_capacity, 128u);
  EXPECT_EQ(record.vertex_shrink_frames, 0u);
  EXPECT_TRUE(big_weak.expired());
  EXPECT_TRUE(buffers_.resources_changed);
  EXPECT_EQ(buffers_.counters.mesh_buffer_shrinks, 1u);
  auto calls = new_calls();
  ASSERT_GE(calls.size(), 3u);
  // The last three calls are the creation and the two writes, so the new buffer exists before the
  // data is written.
  EXPECT_EQ(calls[calls.size() - 3], "create_buffer daxo scene vertices 7168 usage=40");
}

TEST_F(MeshBuffersTest, GrowingUploadInBetweenRestartsTheShrinkCount) {
  RetainedBatch record = record_with_capacity(10000, 2);
  for (int i = 0; i < 100; ++i) upload(record, 100, 2);
  EXPECT_EQ(record.vertex_shrink_frames, 100u);
  upload(record, 5000, 2);  // target 8192, x 4 covers 16384: keep and reset
  EXPECT_EQ(record.vertex_shrink_frames, 0u);
  // With the earlier 100 this is well over 120 oversized uploads in total, but the run was broken,
  // so the capacity must hold.
  for (int i = 0; i < 119; ++i) upload(record, 100, 2);
  EXPECT_EQ(record.vertex_capacity, 16384u);
  upload(record, 100, 2);
  EXPECT_EQ(record.vertex_capacity, 128u);
}

TEST_F(MeshBuffersTest, IndexBufferFollowsTheSameRulesAndCapacity256NeverShrinks) {
  // 256 is exactly the floor.
  RetainedBatch record = record_with_capacity(256, 256);
  new_calls();
  // One element is far below a quarter of 256, and 300 uploads exceed 120 twice over, so the floor
  // alone keeps these buffers.
  for (int i = 0; i < 300; ++i) upload(record, 1, 1);
  EXPECT_EQ(record.vertex_capacity, 256u);
  EXPECT_EQ(record.index_capacity, 256u);
  EXPECT_EQ(record.vertex_shrink_frames, 0u);
  EXPECT_EQ(record.index_shrink_frames, 0u);
  // rfind with position 0 matches at the start only, so this checks that no call begins with
  // create_buffer.
  for (const auto& call : new_calls()) EXPECT_NE(call.rfind("create_buffer", 0), 0u) << call;

  RetainedBatch indexed = record_with_capacity(1, 3000);  // 4096 indices
  ASSERT_EQ(indexed.index_capacity, 4096u);
  // 7 indices are padded to 8, so the target is 8, and 8 x 4 = 32 is below 4096.
  for (int i = 0; i < 119; ++i) upload(indexed, 1, 7);
  EXPECT_EQ(indexed.index_capacity, 4096u);
  upload(indexed, 1, 7);
  EXPECT_EQ(indexed.index_capacity, 8u);
  EXPECT_TRUE(world_->recording.contains("create_buffer daxo scene indices 16 usage=24"));
  // Just the index buffer of `indexed` shrank; its vertex buffer stayed at capacity 1 and the
  // first record was held by the floor.
  EXPECT_EQ(buffers_.counters.mesh_buffer_shrinks, 1u);
}

TEST(BufferStep, RuleTable) {
  struct Case {
    std::uint64_t capacity, needed;
    std::uint32_t frames;
    BufferAction action;
    std::uint64_t new_capacity;
    std::uint32_t new_frames;
  };
  // 2^62 is the smallest power of two whose product with 4 no longer fits in 64 bits.
  const std::uint64_t big = std::uint64_t{1} << 62;
  // Fields are capacity, needed and count before the step, then action, capacity and count after
  // it. The row with the largest 32-bit count shows that it stays there and shrinks instead of
  // wrapping to 0. With big / 2 the product is 2^63, which still fits and is below kU64Max, so
  // that row shrinks while the one with big is kept.
  const Case cases[] = {
      {1, 1, 0, BufferAction::Keep, 1, 0},
      {1, 2, 0, BufferAction::Grow, 2, 0},
      {4, 5, 7, BufferAction::Grow, 8, 0},          // growth resets the counter
      {256, 1, 119, BufferAction::Keep, 256, 0},    // at the floor: never shrunk
      {512, 128, 0, BufferAction::Keep, 512, 0},    // 128 x 4 covers 512
      {512, 127, 0, BufferAction::Keep, 512, 0},    // same target
      {512, 100, 0, BufferAction::Keep, 512, 0},    // target 128
      {1024, 100, 0, BufferAction::Keep, 1024, 1},  // 128 x 4 < 1024: oversized
      {1024, 100, 118, BufferAction::Keep, 1024, 119},
      {1024, 100, 119, BufferAction::Shrink, 128, 0},
      {1024, 100, std::numeric_limits<std::uint32_t>::max(), BufferAction::Shrink, 128, 0},
      {kU64Max, big, 200, BufferAction::Keep, kU64Max, 0},  // target x 4 saturates
      {kU64Max, big / 2, 119, BufferAction::Shrink, big / 2, 0},
      {big, (std::uint64_t{1} << 63) + 1, 0, BufferAction::Grow, kU64Max, 0},  // no power of two fits
  };
  for (const Case& c : cases) {
    const BufferStep step = buffer_step(c.capacity, c.needed, c.frames);
    // The streamed capacity and need identify the failing row.
    EXPECT_EQ(step.action, c.action) << c.capacity << " " << c.needed;
    EXPECT_EQ(step.capacity, c.new_capacity) << c.capacity << " " << c.needed;
    EXPECT_EQ(step.shrink_frames, c.new_frames) << c.capacity << " " << c.needed;
  }
  EXPECT_EQ(capacity_for(0), 1u);
  EXPECT_EQ(capacity_for(1025), 2048u);
  // The largest power of two that 64 bits can hold is returned unchanged.
  EXPECT_EQ(capacity_for(std::uint64_t{1} << 63), std::uint64_t{1} << 63);
  EXPECT_EQ(needed_vertices(0), 1u);
  EXPECT_EQ(needed_indices(0), 2u);
  EXPECT_EQ(needed_indices(5), 6u);
  EXPECT_EQ(needed_indices(kU64Max), kU64Max);
}

TEST(RetainedBytes, FollowsCapacitiesAndSaturates) {
  RetainedBatch record;
  record.vertex_capacity = 16384;
  record.index_capacity = 1;
  // 16384 x 56 = 917504, plus 4 bytes for the index buffer.
  EXPECT_EQ(record.retained_bytes(), 917508u);
  record.vertex_capacity = 0;
  record.index_capacity = 0;
  EXPECT_EQ(record.retained_bytes(), 60u);
  record.index_capacity = 3;  // odd capacities count rounded up to even
  // Capacity 3 counts as 4 indices, so the sum is 56 + 8.
  EXPECT_EQ(record.retained_bytes(), 64u);
  // This capacity times 56 overflows, so the vertex part saturates and adding the index bytes must
  // not wrap it.
  record.vertex_capacity = kU64Max / 2;
  EXPECT_EQ(record.retained_bytes(), kU64Max);
}

TEST_F(MeshBuffersTest, ParkingClearsContentButKeepsBuffersAndTakeIsLastInFirstOut) {
  RetainedBatch first = record_with_capacity(10, 6);
  // Sets fields to values other than their defaults, so that the checks after the take can tell
  // cleared from untouched.
  first.id = 7;
  first.content_signature = 9;
  first.layer = 3;
  first.transform_slot = 4;
  first.has_shadow = 1;
  first.geometry_offset = {0.5f, 0.25f};
  first.transform_chain = std::make_shared<const std::vector<qc::TransformKey>>(1);
  first.image_items = std::make_shared<const std::vector<qc::PaintImage>>();
  first.content_clip = qc::ClipShape::rect({{0, 0}, {1, 1}});
  auto first_vertex_buffer = first.vertex_buffer;
  const std::size_t vertex_storage = first.vertices.capacity();
  RetainedBatch second = record_with_capacity(2, 2);
  auto second_vertex_buffer = second.vertex_buffer;

  buffers_.resources_changed = false;
  park_or_drop(buffers_, std::move(first));
  park_or_drop(buffers_, std::move(second));
  // Parking neither creates nor releases a buffer.
  EXPECT_FALSE(buffers_.resources_changed);
  ASSERT_EQ(buffers_.spare_batch_pool.size(), 2u);
  // The second record's index capacity is still 1, counted as 2 elements: 912 + 116 = 1028 bytes.
  EXPECT_EQ(spare_pool_bytes(buffers_), (16 * 56 + 8 * 2) + (2 * 56 + 2 * 2));

  auto taken = take_spare_batch(buffers_);
  ASSERT_TRUE(taken);
  // The second record was parked last and comes out first.
  EXPECT_EQ(taken->vertex_buffer, second_vertex_buffer);
  taken = take_spare_batch(buffers_);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->vertex_buffer, first_vertex_buffer);
  EXPECT_EQ(taken->vertex_capacity, 16u);
  EXPECT_EQ(taken->index_capacity, 8u);
  EXPECT_TRUE(taken->vertices.empty() && taken->indices.empty());
  // The list is empty but keeps its allocation for the next mesh.
  EXPECT_EQ(taken->vertices.capacity(), vertex_storage);
  EXPECT_EQ(taken->id, 0u);
  EXPECT_EQ(taken->content_signature, 0u);
  EXPECT_EQ(taken->layer, 0);
  EXPECT_EQ(taken->transform_slot, 0u);
  EXPECT_EQ(taken->has_shadow, 0u);
  EXPECT_EQ(taken->index_count, 0u);
  EXPECT_EQ(taken->geometry_offset, (qc::Vec2{0, 0}));
  // This chain goes back to null, whereas the three lists checked below must be non-null and
  // empty.
  EXPECT_FALSE(taken->transform_chain);
  EXPECT_FALSE(taken->content_clip.present());
  ASSERT_TRUE(taken->image_items && taken->rect_prims && taken->clip_chain);
  EXPECT_TRUE(taken->image_items->empty() && taken->rect_prims->empty() && taken->clip_chain->empty());
  EXPECT_FALSE(take_spare_batch(buffers_));
  // The take from the empty pool just above is not counted.
  EXPECT_EQ(buffers_.counters.spare_batches_taken, 2u);

  // A taken record uploads into its kept buffers without creating new ones.
  new_calls();
  // Fills the kept capacities of 16 and 8 exactly: 896 and 16 bytes.
  upload(*taken, 16, 8);
  EXPECT_EQ(new_calls(), (std::vector<std::string>{"write_buffer daxo scene vertices 0 896",
                                                   "write_buffer daxo scene indices 0 16"}));
}

TEST_F(MeshBuffersTest, PoolDropsOversizedRecordsAndKeepsWithinTwoMebibytes) {
  // 32,768 vertices keep 1,835,008 bytes: dropped even into an empty pool.
  RetainedBatch huge = record_with_capacity(20000, 2);
  // 20000 vertices round up to 32768, which alone exceeds the 1 MiB bound per record.
  ASSERT_EQ(huge.vertex_capacity, 32768u);
  std::weak_ptr<gpu::Buffer> huge_buffer = huge.vertex_buffer;
  buffers_.resources_changed = false;
  park_or_drop(buffers_, std::move(huge));
  EXPECT_TRUE(huge_buffer.expired());
  EXPECT_TRUE(buffers_.spare_batch_pool.empty());
  EXPECT_TRUE(buffers_.resources_changed);
  // The drop is also counted, since the fixture turns metrics on.
  EXPECT_EQ(buffers_.counters.leftovers_dropped, 1u);

  // 16,384 vertices (917,504 bytes) and a 2-index buffer: two fit in 2 MiB, a third does not.
  for (int i = 0; i < 3; ++i) park_or_drop(buffers_, record_with_capacity(10000, 2));
  // Two records hold 1,835,016 bytes; a third would make 2,752,524, above the bound of 2,097,152.
  EXPECT_EQ(buffers_.spare_batch_pool.size(), 2u);
  EXPECT_EQ(spare_pool_bytes(buffers_), 2u * 917508u);
  // The huge record and the third of the loop.
  EXPECT_EQ(buffers_.counters.leftovers_dropped, 2u);
  // A small record still fits under the byte bound.
  park_or_drop(buffers_, record_with_capacity(1000, 2));  // 1024 x 56 = 57,344 bytes
  EXPECT_EQ(buffers_.spare_batch_pool.size(), 3u);
  // The total is now 1,835,016 + 57,348 = 1,892,364 bytes.
  EXPECT_LE(spare_pool_bytes(buffers_), kSparePoolMaxBytes);
}

TEST_F(MeshBuffersTest, SeventeenthLeftoverIsDroppedAndReleaseEmptiesThePool) {
  std::vector<std::weak_ptr<gpu::Buffer>> parked;
  // Sixteen records of 60 bytes hold 960 bytes in all, so the record count is the limit that the
  // next one meets.
  for (int i = 0; i < 16; ++i) {
    RetainedBatch record = fresh_record();
    // A weak pointer does not keep the buffer alive, so it can later prove that the release freed
    // it.
    parked.push_back(record.vertex_buffer);
    park_or_drop(buffers_, std::move(record));
  }
  ASSERT_EQ(buffers_.spare_batch_pool.size(), 16u);
  EXPECT_EQ(buffers_.counters.leftovers_dropped, 0u);
  RetainedBatch tiny = fresh_record();
  std::weak_ptr<gpu::Buffer> tiny_buffer = tiny.vertex_buffer;
  park_or_drop(buffers_, std::move(tiny));
  EXPECT_TRUE(tiny_buffer.expired());
  EXPECT_EQ(buffers_.spare_batch_pool.size(), 16u);
  EXPECT_EQ(buffers_.counters.leftovers_dropped, 1u);

  buffers_.resources_changed = false;
  release_spare_pool(buffers_);
  EXPECT_TRUE(buffers_.spare_batch_pool.empty());
  EXPECT_TRUE(buffers_.resources_changed);
  // Clearing the pool must have dropped the last owner of each vertex buffer.
  for (const auto& weak : parked) EXPECT_TRUE(weak.expired());
  buffers_.resources_changed = false;
  release_spare_pool(buffers_);  // nothing left to release
  EXPECT_FALSE(buffers_.resources_changed);
}

TEST_F(MeshBuffersTest, CountersStayZeroWithMetricsOff) {
  buffers_.metrics_enabled = false;
  RetainedBatch shrinking = record_with_capacity(10000, 2);
  // The capacity check that follows proves that the shrink took place even though its counter
  // stays 0.
  for (int i = 0; i < 120; ++i) upload(shrinking, 1, 2);
  EXPECT_EQ(shrinking.vertex_capacity, 1u);
  // This record is too large and is dropped; the next is parked and then taken, so each event with
  // a counter happens at least once.
  park_or_drop(buffers_, record_with_capacity(20000, 2));
  park_or_drop(buffers_, fresh_record());
  EXPECT_TRUE(take_spare_batch(buffers_));
  EXPECT_EQ(buffers_.counters.spare_batches_taken, 0u);
  EXPECT_EQ(buffers_.counters.leftovers_dropped, 0u);
  EXPECT_EQ(buffers_.counters.mesh_buffer_shrinks, 0u);
  // Upload tallies belong to the reconcile report and are always kept.
  EXPECT_GT(tally_.mesh_uploads, 0u);
}

TEST_F(MeshBuffersTest, RefusedGrowthDrawsNothingAndRecoversLater) {
  // The capacities become 4 and 8, so 100 vertices need a larger buffer while 6 indices still fit.
  RetainedBatch record = record_with_capacity(4, 6);
  auto old_vertex_buffer = record.vertex_buffer;
  new_calls();
  // The setup upload is already in the tally, so the failed one is measured against this copy.
  const MeshUploadTally before = tally_;
  device_->refuse_buffers = true;
  std::vector<renderer::MeshVertex> vertices(100);
  std::vector<std::uint16_t> indices(6, 1);
  Status status = upload_batch_mesh(buffers_, record, vertices, indices, tally_);
  ASSERT_FALSE(status.ok());
  // The error text must name the buffer and also carry the device's own reason.
  EXPECT_NE(status.error().to_string().find("daxo scene vertices"), std::string::npos);
  EXPECT_NE(status.error().to_string().find("out of device memory"), std::string::npos);
  // The index buffer still fits and is written; the vertex buffer is too small and is not.
  EXPECT_EQ(new_calls(), (std::vector<std::string>{"write_buffer daxo scene indices 0 12"}));
  EXPECT_EQ(record.vertex_buffer, old_vertex_buffer);
  EXPECT_EQ(record.vertex_capacity, 4u);
  EXPECT_EQ(record.index_count, 0u);
  // A failed upload adds nothing to the tally.
  EXPECT_EQ(tally_.mesh_uploads, before.mesh_uploads);

  device_->refuse_buffers = false;
  // The same mesh size succeeds once creation works again, since the failure left the record
  // usable.
  upload(record, 100, 6);
  EXPECT_EQ(record.vertex_capacity, 128u);
  EXPECT_EQ(record.index_count, 6u);

  // A refused shrink keeps the larger buffer, which still holds the data.
  RetainedBatch shrinking = record_with_capacity(10000, 2);
  // Brings the count to 119, so that the next upload is the one that tries to shrink.
  for (int i = 0; i < 119; ++i) upload(shrinking, 100, 2);
  device_->refuse_buffers = true;
  const std::vector<std::uint16_t> two_indices(2, 1);
  // Reported as a failure although the kept buffer is large enough for the data.
  EXPECT_FALSE(upload_batch_mesh(buffers_, shrinking, vertices, two_indices, tally_).ok());
  EXPECT_EQ(shrinking.vertex_capacity, 16384u);
  EXPECT_EQ(shrinking.index_count, 0u);
  device_->refuse_buffers = false;
  // The refused shrink set the count back to 119, so one more oversized upload is enough; a
  // restart from 0 would need 120.
  upload(shrinking, 100, 2);  // retried at the next oversized upload
  EXPECT_EQ(shrinking.vertex_capacity, 128u);

  device_->refuse_buffers = true;
  // A new record needs both buffers, so a refused creation yields an error and no record.
  EXPECT_FALSE(new_batch_record(buffers_).ok());
}

}  // namespace
}  // namespace daxo::retained
