/*
 * Hands out device memory, either as ranges cut from shared blocks or as memory objects of their
 * own. allocate goes through the fitting memory types in order; a small request tries the existing
 * blocks, then a new block, then a dedicated object, and a large one goes straight to the last.
 * place cuts a range out of a block's segment map, and free returns it and merges it with its
 * neighbours. The private helpers that change state expect mutex_ to be held by their caller. free
 * finds a range by the memory, block and offset of its MemoryAllocation, so these must come back
 * unchanged.
 */
#include "quorrel_renderer/gpu/vk_memory.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

namespace daxo::gpu {
namespace {

VkDeviceSize align_up(VkDeviceSize value, VkDeviceSize alignment) {
  // The division below also handles alignments that are not powers of two: 100 aligned to 64 is
  // 163 / 64 * 64 = 128.
  if (alignment <= 1) return value;
  return (value + alignment - 1) / alignment * alignment;
}

// The granularity page a byte lies in.
VkDeviceSize page_of(VkDeviceSize byte, VkDeviceSize granularity) { return byte / granularity; }

}  // namespace

MemoryAllocator::MemoryAllocator(DeviceMemoryApi& api, const VkPhysicalDeviceMemoryProperties& properties,
                                 MemoryAllocatorConfig config)
    : api_(api), properties_(properties), config_(config) {
  // The block size is settled first because the default threshold derives from it: 32 MiB blocks
  // give 16 MiB.
  if (config_.block_size == 0) config_.block_size = 32ull << 20;
  if (config_.dedicated_threshold == 0) config_.dedicated_threshold = config_.block_size / 2;
  if (config_.buffer_image_granularity == 0) config_.buffer_image_granularity = 1;
}

// Takes no lock, so no other thread may still be using the allocator.
MemoryAllocator::~MemoryAllocator() {
  for (auto& [id, block] : blocks_) {
    if (block->mapped != nullptr) api_.unmap(block->memory);
    api_.free(block->memory);
  }
  for (auto& [memory, d] : dedicated_) {
    if (d.mapped) api_.unmap(memory);
    api_.free(memory);
  }
}

// Lists types that have all the wanted flags before those that only meet the fallback, without
// repeats. If types 0 to 2 are allowed, only 2 has the wanted flags and fallback is 0, the result
// is 2, 0, 1, since zero flags match every allowed type.
std::vector<std::uint32_t> MemoryAllocator::candidate_types(const MemoryRequest& request) const {
  std::vector<std::uint32_t> out;
  for (VkMemoryPropertyFlags flags : {request.wanted, request.fallback}) {
    for (std::uint32_t i = 0; i < properties_.memoryTypeCount; ++i) {
      if ((request.requirements.memoryTypeBits & (1u << i)) == 0) continue;
      if ((properties_.memoryTypes[i].propertyFlags & flags) != flags) continue;
      if (std::find(out.begin(), out.end(), i) == out.end()) out.push_back(i);
    }
  }
  return out;
}

VkResult MemoryAllocator::map_block(Block& block) {
  // Vulkan forbids mapping a memory object that is already mapped, so later requests reuse the
  // first address.
  if (block.mapped != nullptr) return VK_SUCCESS;
  return api_.map(block.memory, &block.mapped);
}

// Returns nullopt with the block unchanged when no free segment fits. For a mapped request,
// map_block must have succeeded on the block before.
std::optional<MemoryAllocation> MemoryAllocator::place(Block& block, const MemoryRequest& request) {
  const VkDeviceSize size = request.requirements.size;
  const VkDeviceSize alignment = std::max<VkDeviceSize>(request.requirements.alignment, 1);
  const VkDeviceSize g = config_.buffer_image_granularity;
  auto best = block.segments.end();
  VkDeviceSize best_offset = 0;
  for (auto it = block.segments.begin(); it != block.segments.end(); ++it) {
    if (!it->second.free || it->second.size < size) continue;
    const VkDeviceSize start = it->first;
    const VkDeviceSize limit = start + it->second.size;
    VkDeviceSize offset = align_up(start, alignment);
    // Free segments are merged, so the neighbours of a free one are in use:
    // a resource of the other kind must not share a granularity page.
    if (g > 1 && it != block.segments.begin()) {
      auto prev = std::prev(it);
      if (prev->second.use != request.use &&
          page_of(prev->first + prev->second.size - 1, g) == page_of(offset, g)) {
        // With a granularity of 1024, a neighbour of the other kind ending at 1500 and an offset
        // of 1536 share page 1, so the offset moves to 2048. For powers of two this keeps the
        // requested alignment.
        offset = align_up(offset, g);
      }
    }
    // Alignment and the page move can use up the room that the size test above saw.
    if (offset + size > limit) continue;
    if (g > 1) {
      auto next = std::next(it);
      if (next != block.segments.end() && next->second.use != request.use &&
          page_of(offset + size - 1, g) == page_of(next->first, g)) {
        // Moving the range up would only bring it closer to the next segment, so this free segment
        // is given up.
        continue;
      }
    }
    // Best fit: the smallest free segment that takes the request.
    if (best == block.segments.end() || it->second.size < best->second.size) {
      best = it;
      best_offset = offset;
    }
  }
  if (best == block.segments.end()) return std::nullopt;

  const VkDeviceSize start = best->first;
  const VkDeviceSize limit = start + best->second.size;
  // Start and limit were read beforehand because erasing invalidates best.
  block.segments.erase(best);
  // What is left on either side stays in the map as free segments, so the block remains fully
  // covered. A request of 300 bytes aligned to 256 in the free range 100 to 1100 lands at 256 and
  // leaves 156 bytes before it and 544 after.
  if (best_offset > start)
    block.segments.emplace(start, Segment{best_offset - start, true, MemoryUse::Linear});
  block.segments.emplace(best_offset, Segment{size, false, request.use});
  if (best_offset + size < limit) {
    block.segments.emplace(best_offset + size, Segment{limit - best_offset - size, true, MemoryUse::Linear});
  }
  ++block.live;
  MemoryAllocation out;
  out.memory = block.memory;
  out.offset = best_offset;
  out.size = size;
  out.memory_type = block.memory_type;
  out.block = block.id;
  if (request.map) out.mapped = static_cast<std::uint8_t*>(block.mapped) + best_offset;
  return out;
}

std::variant<MemoryAllocation, MemoryFailure> MemoryAllocator::allocate_dedicated(
    std::uint32_t type, const MemoryRequest& request) {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkResult r = api_.allocate(type, request.requirements.size, &memory);
  if (r != VK_SUCCESS) return MemoryFailure{r, "vkAllocateMemory"};
  MemoryAllocation out;
  out.memory = memory;
  out.size = request.requirements.size;
  out.memory_type = type;
  out.dedicated = true;
  if (request.map) {
    void* mapped = nullptr;
    r = api_.map(memory, &mapped);
    if (r != VK_SUCCESS) {
      // The object is not in dedicated_ yet, so nothing else would release it.
      api_.free(memory);
      return MemoryFailure{r, "vkMapMemory"};
    }
    out.mapped = mapped;
  }
  dedicated_.emplace(memory, Dedicated{out.size, request.map});
  used_bytes_ += out.size;
  ++live_;
  return out;
}

std::variant<MemoryAllocation, MemoryFailure> MemoryAllocator::allocate(const MemoryRequest& in) {
  MemoryRequest request = in;
  // A segment of size 0 would have the same offset key as the remainder after it, and the map
  // would drop that remainder.
  if (request.requirements.size == 0) request.requirements.size = 1;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto types = candidate_types(request);
  if (types.empty()) return MemoryFailure{VK_ERROR_FEATURE_NOT_PRESENT, "no memory type fits the resource"};
  const VkDeviceSize size = request.requirements.size;
  // The second test matters when the configured threshold is larger than a block.
  const bool dedicated = size >= config_.dedicated_threshold || size > config_.block_size;
  MemoryFailure last{VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkAllocateMemory"};
  for (std::uint32_t type : types) {
    if (dedicated) {
      auto result = allocate_dedicated(type, request);
      if (std::holds_alternative<MemoryAllocation>(result)) return result;
      last = std::get<MemoryFailure>(std::move(result));
      continue;
    }
    for (auto& [id, block] : blocks_) {
      if (block->memory_type != type) continue;
      // Mapping comes before placing, so a failure leaves no range to undo and the search goes on
      // with the next block.
      if (request.map) {
        VkResult r = map_block(*block);
        if (r != VK_SUCCESS) {
          last = MemoryFailure{r, "vkMapMemory"};
          continue;
        }
      }
      if (auto placed = place(*block, request)) {
        used_bytes_ += size;
        ++live_;
        return *placed;
      }
    }
    // A new block; when the driver cannot give a whole block, memory of just
    // the requested size may still fit.
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkResult r = api_.allocate(type, config_.block_size, &memory);
    if (r != VK_SUCCESS) {
      auto result = allocate_dedicated(type, request);
      if (std::holds_alternative<MemoryAllocation>(result)) return result;
      last = std::get<MemoryFailure>(std::move(result));
      continue;
    }
    auto block = std::make_unique<Block>();
    block->id = next_block_id_++;
    block->memory = memory;
    block->size = config_.block_size;
    block->memory_type = type;
    block->segments.emplace(0, Segment{config_.block_size, true, MemoryUse::Linear});
    Block& b = *block;
    // Registered before mapping because release_block looks the block up by id. The reference b
    // stays valid, since only the owning pointer moves.
    blocks_.emplace(b.id, std::move(block));
    if (request.map) {
      r = map_block(b);
      if (r != VK_SUCCESS) {
        last = MemoryFailure{r, "vkMapMemory"};
        release_block(b.id);
        continue;
      }
    }
    // A new block is one free segment at offset 0, which meets any alignment and has no
    // neighbours, so a request no larger than the block fits.
    auto placed = place(b, request);
    if (placed) {
      used_bytes_ += size;
      ++live_;
      return *placed;
    }
    release_block(b.id);
  }
  return last;
}

// Destroys the Block, so references to it and iterators at its entry are invalid afterwards.
void MemoryAllocator::release_block(std::uint64_t id) {
  auto it = blocks_.find(id);
  if (it == blocks_.end()) return;
  if (it->second->mapped != nullptr) api_.unmap(it->second->memory);
  api_.free(it->second->memory);
  blocks_.erase(it);
}

void MemoryAllocator::free(const MemoryAllocation& allocation) {
  if (!allocation) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (allocation.dedicated) {
    auto it = dedicated_.find(allocation.memory);
    if (it == dedicated_.end()) return;
    if (it->second.mapped) api_.unmap(it->first);
    api_.free(it->first);
    used_bytes_ -= it->second.size;
    --live_;
    dedicated_.erase(it);
    return;
  }
  auto bit = blocks_.find(allocation.block);
  if (bit == blocks_.end()) return;
  Block& block = *bit->second;
  auto it = block.segments.find(allocation.offset);
  // An unknown or already free offset is ignored, which keeps the counters from being reduced
  // twice.
  if (it == block.segments.end() || it->second.free) return;
  used_bytes_ -= it->second.size;
  --live_;
  --block.live;
  it->second.free = true;
  it->second.use = MemoryUse::Linear;
  // Merge with the free neighbours.
  auto next = std::next(it);
  if (next != block.segments.end() && next->second.free) {
    it->second.size += next->second.size;
    block.segments.erase(next);
  }
  // The following segment has been absorbed by now, so the previous one takes over both. Freeing
  // 100 to 150 between free ranges 0 to 100 and 150 to 200 leaves one segment of 200 bytes. place
  // relies on free segments never being adjacent.
  if (it != block.segments.begin()) {
    auto prev = std::prev(it);
    if (prev->second.free) {
      prev->second.size += it->second.size;
      block.segments.erase(it);
    }
  }
  // An empty block is kept as the spare of its memory type; a second empty
  // one goes back to the driver.
  if (block.live == 0) {
    for (const auto& [id, other] : blocks_) {
      if (id != block.id && other->memory_type == block.memory_type && other->live == 0) {
        // This invalidates both block and the loop's position in blocks_, so the method must
        // return at once.
        release_block(block.id);
        return;
      }
    }
  }
}

MemoryStats MemoryAllocator::stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  MemoryStats s;
  s.blocks = blocks_.size();
  s.dedicated = dedicated_.size();
  // Reserved bytes are summed on demand, while used bytes and live allocations are running counts;
  // the difference between reserved and used is free space inside blocks.
  for (const auto& [id, block] : blocks_) s.reserved_bytes += block->size;
  for (const auto& [memory, d] : dedicated_) s.reserved_bytes += d.size;
  s.used_bytes = used_bytes_;
  s.live_allocations = live_;
  return s;
}

}  // namespace daxo::gpu
