// The device memory sub-allocator's bookkeeping against a fake driver, and
// the upload ring's space bookkeeping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "quorrel_renderer/gpu/staging_ring.hpp"
#include "quorrel_renderer/gpu/vk_memory.hpp"

namespace daxo::gpu {
namespace {

constexpr VkDeviceSize KiB = 1024;

// Hands out numbered memory objects with real host bytes behind them, and
// refuses requests above `limit` or of memory type `refused_type`.
class FakeMemory final : public DeviceMemoryApi {
 public:
  struct Object {
    std::uint32_t type = 0;
    VkDeviceSize size = 0;
    std::vector<std::uint8_t> bytes;
    int maps = 0;
  };

  VkResult allocate(std::uint32_t type, VkDeviceSize size, VkDeviceMemory* out) override {
    ++allocate_calls;
    if (size > limit || static_cast<int>(type) == refused_type) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    auto handle = reinterpret_cast<VkDeviceMemory>(static_cast<std::uintptr_t>(next_++));
    objects[handle] = Object{type, size, std::vector<std::uint8_t>(size), 0};
    *out = handle;
    return VK_SUCCESS;
  }
  void free(VkDeviceMemory memory) override {
    ASSERT_EQ(objects.count(memory), 1u) << "double or unknown free";
    EXPECT_EQ(objects[memory].maps, 0) << "freed while mapped";
    objects.erase(memory);
  }
  VkResult map(VkDeviceMemory memory, void** out) override {
    auto& o = objects.at(memory);
    EXPECT_EQ(o.maps, 0) << "mapped twice";
    ++o.maps;
    *out = o.bytes.data();
    return VK_SUCCESS;
  }
  void unmap(VkDeviceMemory memory) override { --objects.at(memory).maps; }

  std::map<VkDeviceMemory, Object> objects;
  VkDeviceSize limit = ~VkDeviceSize{0};
  int refused_type = -1;
  int allocate_calls = 0;

 private:
  std::uintptr_t next_ = 0x1000;
};

// Type 0: device-local; type 1: host-visible and coherent.
VkPhysicalDeviceMemoryProperties two_types() {
  VkPhysicalDeviceMemoryProperties p{};
  p.memoryTypeCount = 2;
  p.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  p.memoryTypes[1].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  p.memoryHeapCount = 1;
  return p;
}

MemoryRequest device_local(VkDeviceSize size, VkDeviceSize alignment, MemoryUse use = MemoryUse::Linear) {
  MemoryRequest r;
  r.requirements.size = size;
  r.requirements.alignment = alignment;
  r.requirements.memoryTypeBits = 0b11;
  r.wanted = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  r.use = use;
  return r;
}

MemoryRequest host_visible(VkDeviceSize size, VkDeviceSize alignment) {
  MemoryRequest r;
  r.requirements.size = size;
  r.requirements.alignment = alignment;
  r.requirements.memoryTypeBits = 0b11;
  r.wanted = r.fallback = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  r.map = true;
  return r;
}

MemoryAllocation take(MemoryAllocator& a, const MemoryRequest& r) {
  auto result = a.allocate(r);
  EXPECT_TRUE(std::holds_alternative<MemoryAllocation>(result))
      << (std::holds_alternative<MemoryFailure>(result) ? std::get<MemoryFailure>(result).message : "");
  return std::holds_alternative<MemoryAllocation>(result) ? std::get<MemoryAllocation>(result)
                                                          : MemoryAllocation{};
}

MemoryAllocatorConfig config(VkDeviceSize block, VkDeviceSize granularity = 1, VkDeviceSize dedicated = 0) {
  MemoryAllocatorConfig c;
  c.block_size = block;
  c.buffer_image_granularity = granularity;
  c.dedicated_threshold = dedicated;
  return c;
}

TEST(MemoryAllocator, AlignsOffsetsAndFillsAlignmentGapsLater) {
  FakeMemory fake;
  MemoryAllocator a(fake, two_types(), config(1024 * KiB));
  auto first = take(a, device_local(100, 1));
  auto aligned = take(a, device_local(100, 256));
  auto small = take(a, device_local(10, 64));
  EXPECT_EQ(first.offset, 0u);
  EXPECT_EQ(aligned.offset, 256u);
  // The gap [100, 256) left by the alignment is the best fit for it.
  EXPECT_EQ(small.offset, 128u);
  EXPECT_EQ(first.memory, aligned.memory);
  EXPECT_EQ(first.memory, small.memory);
  EXPECT_EQ(a.stats().blocks, 1u);
  EXPECT_EQ(a.stats().used_bytes, 210u);
  EXPECT_EQ(fake.objects.begin()->second.type, 0u);
  for (const auto& m : {first, aligned, small}) a.free(m);
  EXPECT_EQ(a.stats().used_bytes, 0u);
  EXPECT_EQ(a.stats().live_allocations, 0u);
}

TEST(MemoryAllocator, FreedRangesAreReusedBeforeANewBlockIsTaken) {
  FakeMemory fake;
  MemoryAllocator a(fake, two_types(), config(64 * KiB));
  std::vector<MemoryAllocation> held;
  for (int i = 0; i < 4; ++i) held.push_back(take(a, device_local(16 * KiB, 256)));
  EXPECT_EQ(a.stats().blocks, 1u);  // exactly full
  a.free(held[1]);
  auto again = take(a, device_local(16 * KiB, 256));
  EXPECT_EQ(again.memory, held[0].memory);
  EXPECT_EQ(again.offset, held[1].offset);
  EXPECT_EQ(a.stats().blocks, 1u);
  // Full again: the next request opens a second block.
  auto more = take(a, device_local(1 * KiB, 256));
  EXPECT_NE(more.memory, held[0].memory);
  EXPECT_EQ(a.stats().blocks, 2u);
  EXPECT_EQ(fake.allocate_calls, 2);
}

// Three neighbours freed in every order merge back into one free range that
// takes a request of almost the whole block.
TEST(MemoryAllocator, FreeRangesCoalesceInAnyOrder) {
  const std::vector<std::vector<int>> orders = {{0, 1, 2}, {2, 1, 0}, {0, 2, 1},
                                                {1, 0, 2}, {1, 2, 0}, {2, 0, 1}};
  for (const auto& order : orders) {
    FakeMemory fake;
    // Dedicated only above the block, so a near-block request stays inside.
    MemoryAllocator a(fake, two_types(), config(1024 * KiB, 1, 1024 * KiB));
    std::vector<MemoryAllocation> parts;
    for (int i = 0; i < 3; ++i) parts.push_back(take(a, device_local(300 * KiB, 16)));
    auto tail = take(a, device_local(100 * KiB, 16));  // keeps the block alive
    for (int i : order) a.free(parts[i]);
    auto big = take(a, device_local(900 * KiB, 16));
    EXPECT_EQ(big.offset, 0u) << "order " << order[0] << order[1] << order[2];
    EXPECT_EQ(big.memory, tail.memory);
    EXPECT_EQ(a.stats().blocks, 1u);
    a.free(big);
    a.free(tail);
  }
}

TEST(MemoryAllocator, BuffersAndImagesNeverShareAGranularityPage) {
  FakeMemory fake;
  MemoryAllocator a(fake, two_types(), config(64 * KiB, 1024));
  auto buffer = take(a, device_local(100, 4, MemoryUse::Linear));
  auto image = take(a, device_local(100, 16, MemoryUse::Optimal));
  EXPECT_EQ(buffer.offset, 0u);
  EXPECT_EQ(image.offset, 1024u);  // not 112: that page holds a buffer
  // A second buffer fits in the rest of the first page.
  auto buffer2 = take(a, device_local(100, 4, MemoryUse::Linear));
  EXPECT_EQ(buffer2.offset, 100u);
  // Two images side by side need no gap.
  auto image2 = take(a, device_local(50, 1, MemoryUse::Optimal));
  EXPECT_EQ(image2.offset, 1124u);

  // A free range followed by an image in the same page: a buffer may take it
  // only when it ends in an earlier page.
  FakeMemory fake2;
  MemoryAllocator b(fake2, two_types(), config(64 * KiB, 1024));
  auto i1 = take(b, device_local(2000, 1, MemoryUse::Optimal));
  auto i2 = take(b, device_local(100, 1, MemoryUse::Optimal));
  EXPECT_EQ(i2.offset, 2000u);
  b.free(i1);
  auto long_buffer = take(b, device_local(1500, 1, MemoryUse::Linear));  // would end in page 1
  EXPECT_NE(long_buffer.offset, 0u);
  EXPECT_EQ(long_buffer.offset, 3072u);  // after i2, a page on
  auto short_buffer = take(b, device_local(1000, 1, MemoryUse::Linear));
  EXPECT_EQ(short_buffer.offset, 0u);
}

// Random allocations and frees of both kinds: no overlap, alignment and page
// separation hold throughout, and everything freed leaves one spare block.
TEST(MemoryAllocator, RandomWorkKeepsRangesDisjointAlignedAndSeparated) {
  FakeMemory fake;
  const VkDeviceSize g = 256;
  MemoryAllocator a(fake, two_types(), config(256 * KiB, g));
  std::mt19937 rng(7);
  std::vector<std::pair<MemoryAllocation, MemoryUse>> live;
  for (int step = 0; step < 3000; ++step) {
    if (!live.empty() && rng() % 5 < 2) {
      std::size_t i = rng() % live.size();
      a.free(live[i].first);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    const VkDeviceSize alignment = VkDeviceSize{1} << (rng() % 9);
    const VkDeviceSize size = 1 + rng() % (12 * KiB);
    const MemoryUse use = rng() % 2 ? MemoryUse::Linear : MemoryUse::Optimal;
    auto m = take(a, device_local(size, alignment, use));
    ASSERT_TRUE(m);
    EXPECT_EQ(m.offset % alignment, 0u);
    for (const auto& [other, other_use] : live) {
      if (other.memory != m.memory) continue;
      const bool disjoint = m.offset + m.size <= other.offset || other.offset + other.size <= m.offset;
      ASSERT_TRUE(disjoint) << "step " << step;
      if (other_use != use) {
        const VkDeviceSize lo_end = std::min(m.offset + m.size, other.offset + other.size) - 1;
        const VkDeviceSize hi_start = std::max(m.offset, other.offset);
        ASSERT_NE(lo_end / g, hi_start / g) << "step " << step;
      }
    }
    live.emplace_back(m, use);
  }
  for (const auto& [m, use] : live) a.free(m);
  EXPECT_EQ(a.stats().used_bytes, 0u);
  EXPECT_EQ(a.stats().blocks, 1u);  // one spare kept, the rest given back
  EXPECT_EQ(fake.objects.size(), 1u);
}

TEST(MemoryAllocator, LargeRequestsGetMemoryOfTheirOwn) {
  FakeMemory fake;
  MemoryAllocator a(fake, two_types(), config(1024 * KiB));
  auto small = take(a, device_local(4 * KiB, 256));
  auto half = take(a, device_local(512 * KiB, 256));   // at the threshold
  auto huge = take(a, device_local(3000 * KiB, 256));  // larger than a block
  EXPECT_FALSE(small.dedicated);
  EXPECT_TRUE(half.dedicated);
  EXPECT_TRUE(huge.dedicated);
  EXPECT_EQ(half.offset, 0u);
  EXPECT_EQ(fake.objects.at(huge.memory).size, 3000 * KiB);
  EXPECT_EQ(a.stats().dedicated, 2u);
  EXPECT_EQ(a.stats().blocks, 1u);
  a.free(huge);
  EXPECT_EQ(fake.objects.count(huge.memory), 0u);  // returned at once
  EXPECT_EQ(a.stats().dedicated, 1u);
  a.free(half);
  a.free(small);
}

TEST(MemoryAllocator, OutOfMemoryAndMissingTypesAreReportedWithTheirResult) {
  {
    // No block and no memory of the request's own size: out of memory.
    FakeMemory fake;
    fake.limit = 1 * KiB;
    MemoryAllocator a(fake, two_types(), config(64 * KiB));
    auto result = a.allocate(device_local(4 * KiB, 16));
    ASSERT_TRUE(std::holds_alternative<MemoryFailure>(result));
    EXPECT_EQ(std::get<MemoryFailure>(result).result, VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(std::get<MemoryFailure>(result).message, "vkAllocateMemory");
    EXPECT_EQ(a.stats().live_allocations, 0u);
  }
  {
    // No whole block, but the request itself fits: it gets its own memory.
    FakeMemory fake;
    fake.limit = 8 * KiB;
    MemoryAllocator a(fake, two_types(), config(64 * KiB));
    auto m = take(a, device_local(4 * KiB, 16));
    EXPECT_TRUE(m.dedicated);
    a.free(m);
  }
  {
    // The wanted type is out of memory: the next type that fits is used.
    FakeMemory fake;
    fake.refused_type = 0;
    MemoryAllocator a(fake, two_types(), config(64 * KiB));
    auto m = take(a, device_local(4 * KiB, 16));
    EXPECT_EQ(m.memory_type, 1u);
    a.free(m);
  }
  {
    FakeMemory fake;
    MemoryAllocator a(fake, two_types(), config(64 * KiB));
    auto request = host_visible(64, 16);
    request.requirements.memoryTypeBits = 0b01;  // only the device-local type
    auto result = a.allocate(request);
    ASSERT_TRUE(std::holds_alternative<MemoryFailure>(result));
    EXPECT_EQ(std::get<MemoryFailure>(result).result, VK_ERROR_FEATURE_NOT_PRESENT);
    EXPECT_EQ(fake.allocate_calls, 0);
  }
}

TEST(MemoryAllocator, MappedRangesPointIntoTheirBlockMappedOnce) {
  FakeMemory fake;
  MemoryAllocator a(fake, two_types(), config(64 * KiB));
  auto x = take(a, host_visible(100, 64));
  auto y = take(a, host_visible(100, 64));
  ASSERT_EQ(x.memory, y.memory);
  auto& object = fake.objects.at(x.memory);
  EXPECT_EQ(object.type, 1u);
  EXPECT_EQ(object.maps, 1);
  EXPECT_EQ(static_cast<std::uint8_t*>(x.mapped), object.bytes.data() + x.offset);
  EXPECT_EQ(static_cast<std::uint8_t*>(y.mapped), object.bytes.data() + y.offset);
  a.free(x);
  a.free(y);
  auto big = take(a, host_visible(40 * KiB, 64));  // dedicated, mapped on its own
  ASSERT_TRUE(big.dedicated);
  EXPECT_EQ(static_cast<std::uint8_t*>(big.mapped), fake.objects.at(big.memory).bytes.data());
  a.free(big);  // the fake checks it was unmapped first
}

TEST(MemoryAllocator, DestructionReturnsEveryBlock) {
  FakeMemory fake;
  {
    MemoryAllocator a(fake, two_types(), config(64 * KiB));
    take(a, host_visible(100, 64));
    take(a, device_local(40 * KiB, 64));
    take(a, device_local(4 * KiB, 64));
    EXPECT_EQ(fake.objects.size(), 3u);
  }
  EXPECT_TRUE(fake.objects.empty());
}

// ----- the upload ring's space ------------------------------------------------

TEST(RingSpace, WrapsOnlyPastRangesTheGpuHasFinished) {
  RingSpace ring(100);
  EXPECT_EQ(ring.take(60, 4), 0u);
  ring.close(1);
  EXPECT_EQ(ring.take(30, 4), 60u);
  ring.close(2);
  // [90, 100) is too short and submission 1 still reads [0, 60).
  EXPECT_FALSE(ring.take(20, 4).has_value());
  ring.retire(1);
  EXPECT_EQ(ring.take(20, 4), 0u);             // wrapped while submission 2 is in flight
  EXPECT_FALSE(ring.take(50, 4).has_value());  // [20, 60) is only 40
  EXPECT_EQ(ring.take(40, 4), 20u);
  EXPECT_EQ(ring.used(), 100u);
  EXPECT_FALSE(ring.take(1, 1).has_value());
  ring.retire(2);
  // Pending ranges stay, whatever is retired.
  ring.retire(1000);
  EXPECT_EQ(ring.used(), 70u);  // the skipped end [90, 100) and [0, 60)
  ring.close(3);
  ring.retire(3);
  EXPECT_TRUE(ring.empty());
  EXPECT_EQ(ring.take(100, 4), 0u);  // empty again: from the start
}

TEST(RingSpace, RejectsEmptyAndOversizedRequestsAndAligns) {
  RingSpace ring(256);
  EXPECT_FALSE(ring.take(0, 4).has_value());
  EXPECT_FALSE(ring.take(257, 4).has_value());
  EXPECT_EQ(ring.take(3, 1), 0u);
  EXPECT_EQ(ring.take(5, 16), 16u);
  EXPECT_EQ(ring.take(1, 64), 64u);
  EXPECT_EQ(ring.used(), 65u);
}

// A model of the GPU lagging a few submissions behind: no byte handed out is
// handed out again before the submission reading it has finished.
TEST(RingSpace, RandomFramesNeverOverlapLiveBytes) {
  const std::uint64_t capacity = 4096;
  RingSpace ring(capacity);
  std::vector<std::uint64_t> owner(capacity, 0);  // submission reading a byte; 0 free
  std::uint64_t submission = 0;
  std::uint64_t completed = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pending;
  std::mt19937 rng(11);
  const std::uint64_t in_use = ~std::uint64_t{0};
  int wraps = 0;
  std::uint64_t last_offset = 0;
  for (int frame = 0; frame < 2000; ++frame) {
    const int writes = 1 + static_cast<int>(rng() % 4);
    for (int w = 0; w < writes; ++w) {
      const std::uint64_t size = 1 + rng() % 900;
      auto offset = ring.take(size, std::uint64_t{1} << (rng() % 5));
      if (!offset) {
        // Full: the real queue then retires what finished or grows.
        continue;
      }
      if (*offset < last_offset) ++wraps;
      last_offset = *offset;
      for (std::uint64_t b = *offset; b < *offset + size; ++b) {
        ASSERT_EQ(owner[b], 0u) << "frame " << frame << " byte " << b;
        owner[b] = in_use;
      }
      pending.emplace_back(*offset, size);
    }
    ++submission;
    ring.close(submission);
    for (auto [offset, size] : pending)
      std::fill(owner.begin() + offset, owner.begin() + offset + size, submission);
    pending.clear();
    // The GPU finishes up to three submissions behind.
    const std::uint64_t target = submission > 3 ? submission - (rng() % 4) : 0;
    if (target > completed) completed = target;
    ring.retire(completed);
    for (auto& o : owner) {
      if (o != 0 && o <= completed) o = 0;
    }
  }
  EXPECT_GT(wraps, 100);
}

}  // namespace
}  // namespace daxo::gpu
