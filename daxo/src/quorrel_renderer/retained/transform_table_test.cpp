/*
 * Checks slot sharing, buffer growth, clip intersection and partial uploads of the transform table
 * against a fake GPU that records calls as text. The fixture creates a table and drops the calls
 * made by that; tests then add batches, fill, optionally sync with offsets, and compare slots,
 * values and the exact byte ranges written. Reading the recorded calls also consumes them, so each
 * check sees just what happened since the last one, and several tests build on the state left by
 * their earlier steps.
 */
#include "quorrel_renderer/retained/transform_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "quorrel_renderer/retained/retained_test_support.hpp"

namespace daxo::retained {
namespace {

using testing::FakeGpu;
using testing::keys;

// Half of this size is 400 by 300, the factors by which NDC shifts turn into the pixel numbers
// expected below.
constexpr SurfacePx kSurface{800.0f, 600.0f};
const float kNaN = std::numeric_limits<float>::quiet_NaN();

qc::TransformKey key(std::uint64_t n) { return qc::TransformKey::widget(n); }

// Base and slot translation are equal, so the delta in the slot key is zero and two such batches
// share a slot whenever their chains match, wherever they are placed.
RetainedBatch batch_with(qc::KeyArray chain, qc::Vec2 translation) {
  RetainedBatch b;
  b.transform_chain = std::move(chain);
  b.base_translation = translation;
  b.slot_translation = translation;
  b.transform_clip = qc::ClipShape::rect({{0.0f, 0.0f}, {1.0f, 1.0f}});
  return b;
}

// Copies a raw uniform field into an array, so that `EXPECT_EQ` compares the four values and not
// pointers.
std::array<float, 4> four(const float* v) { return {v[0], v[1], v[2], v[3]}; }

class TransformTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Metrics are on because the upload counters stay at zero otherwise.
    auto made = create_transform_table(gpu.device, gpu.queue, gpu.transform_layout, true);
    ASSERT_TRUE(made.ok());
    table = std::move(made).value();
    // Consumes the calls of the creation itself, so that tests count only their own.
    gpu.new_calls();
  }
  // Every fixture test also fails if the fake device reported an error, even when its own
  // expectations hold.
  void TearDown() override { EXPECT_TRUE(gpu.errors.empty()); }

  void fill(bool unchanged = false) {
    bool changed = false;
    // A fatal assertion in a helper leaves the helper only; the calling test runs on and is still
    // marked as failed.
    ASSERT_TRUE(fill_transform_table(table, batches, unchanged, kSurface, changed).ok());
  }

  std::vector<std::string> table_writes() {
    // This takes all recorded calls and returns just the table writes. A test that also wants to
    // see buffer creations must read the calls itself first.
    return FakeGpu::starting_with(gpu.new_calls(), "write_buffer daxo retained transform table");
  }

  FakeGpu gpu;
  RetainedTransformTable table;
  std::vector<RetainedBatch> batches;
};

TEST(TransformTableCreation, TakesOverAFittingBufferAndCreatesOneOtherwise) {
  FakeGpu gpu;
  auto made = create_transform_table(gpu.device, gpu.queue, gpu.transform_layout, false);
  ASSERT_TRUE(made.ok());
  const RetainedTransformTable first = std::move(made).value();
  // Forgets the first table's creation, so that the zero count below speaks for the adopted table
  // alone.
  gpu.new_calls();

  // A buffer with the device's stride is used as it is.
  auto adopted = create_transform_table(gpu.device, gpu.queue, gpu.transform_layout, false,
                                        {first.buffer, first.bind_group, first.stride});
  ASSERT_TRUE(adopted.ok());
  EXPECT_EQ(adopted.value().buffer, first.buffer);
  EXPECT_EQ(adopted.value().bind_group, first.bind_group);
  EXPECT_EQ(adopted.value().capacity, 1u);
  EXPECT_EQ(FakeGpu::starting_with(gpu.new_calls(), "create_buffer").size(), 0u);

  // A different stride, or a missing bind group, would bind the wrong rows.
  const TableBuffer unfit[] = {{first.buffer, first.bind_group, first.stride * 2},
                               {first.buffer, nullptr, first.stride}};
  // Each case breaks one of the conditions for adoption, and each must lead to exactly one new
  // buffer.
  for (const TableBuffer& b : unfit) {
    auto fresh = create_transform_table(gpu.device, gpu.queue, gpu.transform_layout, false, b);
    ASSERT_TRUE(fresh.ok());
    EXPECT_NE(fresh.value().buffer, first.buffer);
    EXPECT_EQ(FakeGpu::starting_with(gpu.new_calls(), "create_buffer daxo retained transform table").size(),
              1u);
  }
  // This test does not use the fixture, so it checks the device errors itself.
  EXPECT_TRUE(gpu.errors.empty());
}

TEST_F(TransformTableTest, BatchesUnderOneChainAndClipShareTheFirstOnesSlot) {
  // The second batch gets its own list with equal keys, which exercises the element-by-element
  // comparison and not just the pointer shortcut.
  const auto chain = keys({key(1), key(2)});
  batches.push_back(batch_with(chain, {0.1f, 0.0f}));
  batches.push_back(batch_with(keys({key(1), key(2)}), {0.2f, 0.0f}));  // equal keys, other list
  batches.push_back(batch_with(keys({key(3)}), {0.0f, 0.0f}));
  batches.push_back(batch_with(nullptr, {0.0f, 0.0f}));
  fill();
  // The byte figures below depend on this stride: 80 bytes rounded up to 256.
  EXPECT_EQ(table.stride, 256u);
  EXPECT_EQ(batches[0].transform_slot, 0u);
  EXPECT_EQ(batches[1].transform_slot, 0u);
  EXPECT_EQ(batches[2].transform_slot, 1u);
  // The batch without a chain gets a Static key. Slots are numbered by first appearance of a key,
  // so the shared slot 0 leaves 1 and 2 for the others.
  EXPECT_EQ(batches[3].transform_slot, 2u);
  ASSERT_EQ(table.current_values.size(), 3u);
  EXPECT_EQ(table.current_values[0].translation_ndc[0], 0.1f);  // the first batch defines the slot
  EXPECT_EQ(table.current_values[0].geometry_translation_pixels[0], 0.1f * 400.0f);
  // Clip (0,0) 1x1 NDC on 800x600: pixels 200, 150, 600, 450.
  EXPECT_EQ(four(table.current_values[2].viewport_bounds), (std::array<float, 4>{200, 150, 600, 450}));
  const auto calls = gpu.new_calls();
  // Capacity follows the four batches, hence 4 x 256 = 1024 bytes, while the write covers just the
  // three used slots, 768 bytes. The usage 72 is UNIFORM and COPY_DST combined.
  EXPECT_EQ(FakeGpu::starting_with(calls, "create_buffer daxo retained transform table"),
            (std::vector<std::string>{"create_buffer daxo retained transform table 1024 usage=72"}));
  EXPECT_EQ(FakeGpu::starting_with(calls, "write_buffer"),
            (std::vector<std::string>{"write_buffer daxo retained transform table 0 768"}));
  // Slot 0 is listed once although two batches use it, because chains are indexed per slot key and
  // not per batch.
  EXPECT_EQ(table.key_slots.at(key(1)), (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(table.key_slots.at(key(3)), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(table.counters.uploads, 1u);
  EXPECT_EQ(table.counters.upload_bytes, 768u);
}

TEST_F(TransformTableTest, CapacityGrowsToPowersOfTwoAndNeverShrinks) {
  struct Step {
    std::size_t batches;
    std::uint32_t capacity;
    bool recreated;
  };
  // The steps run on one table, so order matters: 0 and 1 batches fit the initial single slot, 5
  // round up to 8, 9 to 16, and the final 3 must reuse the buffer of 16.
  const Step steps[] = {{0, 1, false}, {1, 1, false}, {5, 8, true}, {9, 16, true}, {3, 16, false}};
  for (const Step& s : steps) {
    batches.clear();
    // Each batch gets a key of its own, so that as many slots as batches are in use.
    for (std::size_t i = 0; i < s.batches; ++i) batches.push_back(batch_with(keys({key(i)}), {}));
    // Holding the old group keeps it alive, so a new one cannot be given the same address and pass
    // for it.
    const auto old_group = table.bind_group;
    bool changed = false;
    ASSERT_TRUE(fill_transform_table(table, batches, false, kSurface, changed).ok());
    EXPECT_EQ(table.capacity, s.capacity) << s.batches;
    EXPECT_EQ(changed, s.recreated) << s.batches;
    EXPECT_EQ(table.bind_group != old_group, s.recreated) << s.batches;
    const auto calls = gpu.new_calls();
    EXPECT_EQ(
        FakeGpu::starting_with(calls, "create_bind_group daxo retained transform table bind group").size(),
        s.recreated ? 1u : 0u);
    if (s.recreated) {
      EXPECT_EQ(table.buffer->size(), s.capacity * 256u);
    }
  }
}

TEST_F(TransformTableTest, FailedGrowthWritesNothingAndUsesSlotZero) {
  batches.push_back(batch_with(keys({key(1)}), {}));
  // Two batches exceed the single initial slot and force the growth that is refused next.
  batches.push_back(batch_with(keys({key(2)}), {}));
  gpu.device->refuse_buffers = true;
  bool changed = false;
  EXPECT_FALSE(fill_transform_table(table, batches, false, kSurface, changed).ok());
  EXPECT_TRUE(gpu.new_calls().empty());
  // The old capacity is kept, which is why the fill after the refusal is lifted tries to grow
  // again and succeeds.
  EXPECT_EQ(table.capacity, 1u);
  EXPECT_EQ(batches[1].transform_slot, 0u);
  gpu.device->refuse_buffers = false;
  fill();
  EXPECT_EQ(batches[1].transform_slot, 1u);
}

TEST_F(TransformTableTest, EmptyClipChainIntersectionClipsEverything) {
  RetainedBatch b = batch_with(keys({key(1)}), {});
  qc::ClipEntry far;
  // The entry spans 4.75 to 5.25 on both axes and the batch clip -0.5 to 0.5, so they do not
  // overlap.
  far.clip = qc::ClipShape::rect({{5.0f, 5.0f}, {0.5f, 0.5f}});
  b.clip_chain = std::make_shared<const std::vector<qc::ClipEntry>>(std::vector<qc::ClipEntry>{far});
  batches.push_back(std::move(b));
  fill();
  const auto& v = table.current_values[0];
  // An empty rectangle at NDC (0, 0) is a point at pixel (400, 300): left equals right and top
  // equals bottom.
  EXPECT_EQ(four(v.viewport_clip_rect), (std::array<float, 4>{400, 300, 400, 300}));
  EXPECT_EQ(four(v.viewport_bounds), (std::array<float, 4>{400, 300, 400, 300}));
  EXPECT_EQ(four(v.viewport_clip_radius), (std::array<float, 4>{0, 0, 0, 0}));
}

TEST(IntersectClipChainTest, RoundedPartAndNaNBounds) {
  // The areas decide which rounded part survives: 1.6 x 1.6 = 2.56 against 1.0 for the entry.
  const qc::ClipShape big_round = qc::ClipShape::rounded_rect({{0, 0}, {1.6f, 1.6f}}, {8, 8, 8, 8});
  qc::ClipEntry small_round;
  small_round.clip = qc::ClipShape::rounded_rect({{0, 0}, {1.0f, 1.0f}}, {4, 4, 4, 4});
  small_round.translation = {0.1f, 0.0f};
  const std::vector<qc::ClipEntry> chain{small_round};
  // Both rounded: the smaller one (the entry's, shifted) is kept.
  const qc::ClipShape v = intersect_clip_chain(big_round, &chain, nullptr);
  EXPECT_EQ(v.kind, qc::kClipRounded);
  EXPECT_EQ(v.radii[0], 4.0f);
  EXPECT_FLOAT_EQ(v.rounded.center.x, 0.1f);
  EXPECT_FLOAT_EQ(v.bounds.center.x, 0.1f);  // -0.4 .. 0.6 lies within -0.8 .. 0.8

  // A NaN entry edge keeps the current bound instead of emptying the clip.
  qc::ClipEntry nan_entry;
  nan_entry.clip = qc::ClipShape::rect({{kNaN, 0}, {1.0f, 1.0f}});
  const std::vector<qc::ClipEntry> nan_chain{nan_entry};
  const qc::ClipShape n = intersect_clip_chain(qc::ClipShape::rect({{0, 0}, {2, 2}}), &nan_chain, nullptr);
  // The NaN sits in the x centre, so both x edges are ignored and the width stays 2. The y edges
  // are normal and narrow the height to 1.
  EXPECT_EQ(n.bounds.size.x, 2.0f);
  EXPECT_EQ(n.bounds.size.y, 1.0f);

  // Offsets of the entry's keys move it; a clip of kind none does not clip.
  qc::ClipEntry keyed;
  keyed.keys = keys({key(7)});
  keyed.clip = qc::ClipShape::rect({{0, 0}, {1.0f, 1.0f}});
  const std::vector<qc::ClipEntry> keyed_chain{keyed};
  TransformOffsets offsets;
  // The entry has no translation of its own, so the shift seen below can come only from this
  // offset.
  offsets[key(7)].ndc = {0.0f, 0.25f};
  const qc::ClipShape moved = intersect_clip_chain(qc::ClipShape{}, &keyed_chain, &offsets);
  EXPECT_FLOAT_EQ(moved.bounds.center.y, 0.25f);
  EXPECT_FLOAT_EQ(moved.bounds.size.x, 1.0f);
}

TEST_F(TransformTableTest, PartialRefreshTouchesOnlyTheMovedKeysSlots) {
  batches.push_back(batch_with(keys({key(1)}), {}));          // slot 0
  batches.push_back(batch_with(keys({key(2), key(1)}), {}));  // slot 1: under key 1 too
  batches.push_back(batch_with(keys({key(3)}), {}));          // slot 2
  batches.push_back(batch_with(nullptr, {}));                 // slot 3, static
  batches.push_back(batch_with(keys({key(4)}), {}));          // slot 4
  fill();
  gpu.new_calls();

  // From here on each sync gets the offsets of the one before as `previous`. Passing anything else
  // would hide changes, since only differing keys are visited.
  TransformOffsets none;
  TransformOffsets scrolled;
  scrolled[key(2)].ndc = {0.0f, 0.5f};
  EXPECT_EQ(sync_retained_transforms(table, scrolled, &none, false, kSurface), 1u);
  // Slot 1 at a stride of 256 starts at byte 256; slot 0 is under key 1 only and must not be
  // written.
  EXPECT_EQ(table_writes(), (std::vector<std::string>{"write_buffer daxo retained transform table 256 256"}));
  EXPECT_EQ(table.current_values[1].translation_ndc[1], 0.5f);
  // Half of 0.5 x 600, negated because pixels run downwards.
  EXPECT_EQ(table.current_values[1].geometry_translation_pixels[1], -150.0f);

  // Key 1 moves as well: slots 0 and 1 are one run.
  TransformOffsets both = scrolled;
  both[key(1)].ndc = {0.25f, 0.0f};
  // Slot 1 is visited because of key 1, but key 2's unchanged offset must still be part of its
  // sum.
  EXPECT_EQ(sync_retained_transforms(table, both, &scrolled, false, kSurface), 2u);
  EXPECT_EQ(table_writes(), (std::vector<std::string>{"write_buffer daxo retained transform table 0 512"}));
  EXPECT_EQ(table.current_values[1].translation_ndc[0], 0.25f);

  // Key 2 disappears: slot 1 keeps only key 1's offset.
  TransformOffsets only_one;
  only_one[key(1)].ndc = {0.25f, 0.0f};
  // Key 2 is missing from the new offsets, so its slot is found only by going through the previous
  // ones.
  EXPECT_EQ(sync_retained_transforms(table, only_one, &both, false, kSurface), 1u);
  EXPECT_EQ(table.current_values[1].translation_ndc[1], 0.0f);

  // Every key gone: all values back to the base.
  EXPECT_EQ(sync_retained_transforms(table, none, &only_one, false, kSurface), 2u);
  for (std::size_t s = 0; s < table.current_values.size(); ++s)
    EXPECT_EQ(std::memcmp(&table.current_values[s], &table.base_values[s], 80), 0) << s;

  // Slots 2 and 4 move: two separate runs.
  TransformOffsets split;
  split[key(3)].ndc = {0.0f, 0.1f};
  split[key(4)].ndc = {0.0f, 0.1f};
  // Consumes the write from the step above, so the next check sees the split upload alone.
  table_writes();
  EXPECT_EQ(sync_retained_transforms(table, split, &none, false, kSurface), 2u);
  EXPECT_EQ(table_writes(),
            (std::vector<std::string>{"write_buffer daxo retained transform table 512 256",
                                      "write_buffer daxo retained transform table 1024 256"}));
}

TEST_F(TransformTableTest, NaNOffsetsCountAsChangedAndUnchangedOffsetsUploadNothing) {
  batches.push_back(batch_with(keys({key(1)}), {}));
  batches.push_back(batch_with(keys({key(2)}), {}));
  fill();
  gpu.new_calls();
  TransformOffsets nan_offsets;
  nan_offsets[key(1)].ndc = {kNaN, 0.0f};
  nan_offsets[key(2)].ndc = {0.5f, 0.0f};
  // Brings the slots to the NaN and 0.5 values first, so that the second sync starts from bytes
  // already uploaded.
  sync_retained_transforms(table, nan_offsets, nullptr, true, kSurface);
  gpu.new_calls();
  // NaN to NaN is a change by float comparison: the slot is recomputed (but
  // its bytes are the same, so nothing is written); 0.5 to 0.5 is skipped.
  EXPECT_EQ(sync_retained_transforms(table, nan_offsets, &nan_offsets, false, kSurface), 0u);
  // The scratch list keeps its content after a sync, which shows here that slot 0 was recomputed
  // and slot 1 was not even looked at.
  EXPECT_EQ(table.affected, (std::vector<std::uint32_t>{0}));
  EXPECT_TRUE(table_writes().empty());
}

TEST_F(TransformTableTest, ViewportClipFollowsTheOffsetsOfItsEntryKeys) {
  RetainedBatch b = batch_with(nullptr, {});  // static itself, clipped by a scrolled viewport
  // Covers the whole NDC range, so the visible area is decided by the viewport entry alone.
  b.transform_clip = qc::ClipShape::rect({{0, 0}, {2, 2}});
  qc::ClipEntry viewport;
  viewport.keys = keys({key(9)});
  viewport.clip = qc::ClipShape::rect({{0, 0}, {1.0f, 1.0f}});
  b.clip_chain = std::make_shared<const std::vector<qc::ClipEntry>>(std::vector<qc::ClipEntry>{viewport});
  batches.push_back(std::move(b));
  fill();
  ASSERT_EQ(table.key_slots.at(key(9)), (std::vector<std::uint32_t>{0}));
  // The entry has to exist even though the batch has no chain, because the sync aborts on a
  // dependent slot that lacks one.
  ASSERT_TRUE(table.slot_chain.count(0));
  EXPECT_FALSE(table.slot_chain.at(0));  // depends only through its clip chain
  TransformOffsets moved;
  moved[key(9)].ndc = {0.5f, 0.0f};
  // With no previous offsets the sync treats every key as changed, even though `full` is false.
  EXPECT_EQ(sync_retained_transforms(table, moved, nullptr, false, kSurface), 1u);
  // Translation unchanged; the viewport moved 200 px right (0.5 NDC on 800 px).
  EXPECT_EQ(table.current_values[0].translation_ndc[0], 0.0f);
  // The viewport now spans 0 to 1 NDC in x, which is 400 to 800 pixels; in y it still spans 150 to
  // 450.
  EXPECT_EQ(four(table.current_values[0].viewport_bounds), (std::array<float, 4>{400, 150, 800, 450}));
}

TEST_F(TransformTableTest, FastPathUploadsOnlyTheChangedRange) {
  for (std::uint64_t i = 0; i < 4; ++i) batches.push_back(batch_with(keys({key(i)}), {}));
  fill();
  gpu.new_calls();
  // The keys are found again and the values are byte for byte the same, so the range of changes
  // stays empty.
  fill(true);  // nothing changed
  EXPECT_TRUE(table_writes().empty());
  // Same key (the translation minus its base is unchanged), new value.
  batches[2].base_translation = {0.1f, 0.0f};
  // Moved together with the base. Moving this alone would change the delta, hence the key, and
  // lead to the full path.
  batches[2].slot_translation = {0.1f, 0.0f};
  fill(true);
  EXPECT_EQ(table_writes(), (std::vector<std::string>{"write_buffer daxo retained transform table 512 256"}));
  EXPECT_EQ(batches[2].transform_slot, 2u);
  // The fast path takes over the new values as base too; a later sync would otherwise start from
  // the old position.
  EXPECT_EQ(table.base_values[2].translation_ndc[0], 0.1f);
  // A new key abandons the fast path and renumbers.
  batches[0].transform_chain = keys({key(42)});
  fill(true);
  // The full path uploads all four slots, 4 x 256 = 1024 bytes from offset 0, although only one
  // batch has changed.
  EXPECT_EQ(table_writes(), (std::vector<std::string>{"write_buffer daxo retained transform table 0 1024"}));
}

}  // namespace
}  // namespace daxo::retained
