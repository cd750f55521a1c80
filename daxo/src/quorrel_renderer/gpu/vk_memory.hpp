// Device memory sub-allocation for the Vulkan back end.
//
// Memory is taken from the driver in large blocks per memory type and handed
// out in aligned ranges; freed ranges merge with free neighbours. Resources
// at or above the dedicated threshold get a memory object of their own.
// Buffers (linear) and optimally tiled images never share a
// bufferImageGranularity page. Host-visible blocks are mapped once, when the
// first mapped range is taken from them, and stay mapped while they live.
//
// The allocator does not know about the GPU's progress: the back end frees
// a range only when the resource that used it is destroyed, which happens
// after the last submission using it has finished.
#pragma once

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quorrel_base/error.hpp"

namespace daxo::gpu {

// The driver calls the allocator makes; the back end supplies the real ones,
// the allocator's tests a fake.
class DeviceMemoryApi {
 public:
  virtual ~DeviceMemoryApi() = default;
  virtual VkResult allocate(std::uint32_t memory_type, VkDeviceSize size, VkDeviceMemory* out) = 0;
  virtual void free(VkDeviceMemory memory) = 0;
  // Maps the whole memory object.
  virtual VkResult map(VkDeviceMemory memory, void** out) = 0;
  virtual void unmap(VkDeviceMemory memory) = 0;
};

struct MemoryAllocatorConfig {
  VkDeviceSize block_size = 32ull << 20;
  // Requests of at least this many bytes get their own memory object.
  // 0: half the block size.
  VkDeviceSize dedicated_threshold = 0;
  // The device's bufferImageGranularity (a power of two).
  VkDeviceSize buffer_image_granularity = 1;
};

// What is placed in the memory: linear (buffers) and optimal (images)
// resources are kept a granularity page apart.
enum class MemoryUse : std::uint8_t { Linear, Optimal };

struct MemoryAllocation {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkDeviceSize offset = 0;
  VkDeviceSize size = 0;
  // Host address of `offset` when the allocation was asked to be mapped.
  void* mapped = nullptr;
  std::uint32_t memory_type = 0;
  bool dedicated = false;
  // The allocator's own block number (0 for dedicated allocations).
  std::uint64_t block = 0;
  explicit operator bool() const { return memory != VK_NULL_HANDLE; }
};

// A failed allocation: the driver's result (VK_ERROR_OUT_OF_*_MEMORY, or
// VK_ERROR_FEATURE_NOT_PRESENT when no memory type fits) and the call that
// failed ("vkAllocateMemory", "vkMapMemory").
struct MemoryFailure {
  VkResult result = VK_ERROR_OUT_OF_DEVICE_MEMORY;
  std::string message;
};

struct MemoryRequest {
  VkMemoryRequirements requirements{};
  // Property flags tried first, then `fallback`.
  VkMemoryPropertyFlags wanted = 0;
  VkMemoryPropertyFlags fallback = 0;
  MemoryUse use = MemoryUse::Linear;
  bool map = false;
};

struct MemoryStats {
  std::size_t blocks = 0;
  std::size_t dedicated = 0;
  VkDeviceSize reserved_bytes = 0;  // blocks and dedicated objects together
  VkDeviceSize used_bytes = 0;      // handed-out ranges, alignment padding excluded
  std::size_t live_allocations = 0;
};

class MemoryAllocator {
 public:
  MemoryAllocator(DeviceMemoryApi& api, const VkPhysicalDeviceMemoryProperties& properties,
                  MemoryAllocatorConfig config);
  // Frees every block; every allocation must have been freed before.
  ~MemoryAllocator();
  MemoryAllocator(const MemoryAllocator&) = delete;
  MemoryAllocator& operator=(const MemoryAllocator&) = delete;

  // Thread-safe.
  std::variant<MemoryAllocation, MemoryFailure> allocate(const MemoryRequest& request);
  void free(const MemoryAllocation& allocation);

  MemoryStats stats() const;
  const MemoryAllocatorConfig& config() const { return config_; }

 private:
  struct Segment {
    VkDeviceSize size = 0;
    bool free = true;
    MemoryUse use = MemoryUse::Linear;
  };
  struct Block {
    std::uint64_t id = 0;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    std::uint32_t memory_type = 0;
    void* mapped = nullptr;
    std::size_t live = 0;
    // Contiguous segments covering the block, by offset.
    std::map<VkDeviceSize, Segment> segments;
  };

  std::vector<std::uint32_t> candidate_types(const MemoryRequest& request) const;
  std::optional<MemoryAllocation> place(Block& block, const MemoryRequest& request);
  std::variant<MemoryAllocation, MemoryFailure> allocate_dedicated(std::uint32_t type,
                                                                   const MemoryRequest& request);
  VkResult map_block(Block& block);
  void release_block(std::uint64_t id);

  DeviceMemoryApi& api_;
  VkPhysicalDeviceMemoryProperties properties_;
  MemoryAllocatorConfig config_;
  mutable std::mutex mutex_;
  std::uint64_t next_block_id_ = 1;
  std::map<std::uint64_t, std::unique_ptr<Block>> blocks_;
  struct Dedicated {
    VkDeviceSize size = 0;
    bool mapped = false;
  };
  std::map<VkDeviceMemory, Dedicated> dedicated_;
  VkDeviceSize used_bytes_ = 0;
  std::size_t live_ = 0;
};

}  // namespace daxo::gpu
