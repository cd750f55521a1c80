// The core every object of a Vulkan device shares: the device and its queue,
// the device's entry points, the command pool with its spare command
// buffers, the memory allocator, the pipeline cache, and the error and
// device-lost reporting.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorrel_renderer/gpu/gpu.hpp"
#include "quorrel_renderer/gpu/vk_loader.hpp"
#include "quorrel_renderer/gpu/vk_memory.hpp"
#include "quorrel_renderer/gpu/vk_pipeline_cache.hpp"
#include "quorrel_renderer/gpu/vulkan.hpp"

namespace daxo::gpu::vulkan {

struct DeviceCore {
  VkInstance instance = VK_NULL_HANDLE;
  std::shared_ptr<const void> instance_owner;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  std::uint32_t queue_family = 0;
  VkPhysicalDeviceMemoryProperties memory{};
#define DAXO_DECLARE(name) PFN_##name name = nullptr;
  DAXO_VK_DEVICE_FUNCS(DAXO_DECLARE)
  DAXO_VK_SWAPCHAIN_FUNCS(DAXO_DECLARE)
#undef DAXO_DECLARE
  bool has_swapchain = false;

  std::mutex pool_mutex;
  VkCommandPool pool = VK_NULL_HANDLE;
  // Command buffers given back (their submission finished, or never made),
  // reset and kept for the next recording, so a submit neither allocates nor
  // frees one; under pool_mutex, freed with the pool.
  static constexpr std::size_t kSpareCommandBuffers = 16;
  std::vector<VkCommandBuffer> spare_command_buffers;

  std::mutex callback_mutex;
  UncapturedErrorHandler error_handler;
  DeviceLostCallback lost_callback;
  std::atomic<bool> lost{false};

  // The pipeline cache every pipeline is made with (none when the driver
  // gave none), the file it is kept in across starts (none: not kept), and
  // whether a pipeline was made since it was read.
  VkPipelineCache pipeline_cache = VK_NULL_HANDLE;
  std::optional<std::filesystem::path> pipeline_cache_file;
  PipelineCacheIdentity pipeline_cache_identity;
  std::vector<std::uint8_t> pipeline_cache_read;  // what the file gave
  std::atomic<bool> pipelines_made{false};

  // Writes the pipeline cache's data to its file when pipelines were made
  // since it was read and the driver's data is a cache of this device.
  void keep_pipeline_cache();

  ~DeviceCore();

  void report(ErrorKind kind, std::string message);

  void report_lost(std::string message);

  // Maps a failed call onto the layer's errors and returns it as an Error.
  Error fail(VkResult r, const std::string& what);

  // The layer's own argument checks: a validation error, reported and returned.
  Error invalid(std::string message);

  // Device memory is sub-allocated from blocks; made when the device opens
  // and released, with every block, before the device is destroyed.
  std::unique_ptr<DeviceMemoryApi> memory_api;
  std::unique_ptr<MemoryAllocator> allocator;
  VulkanOptions options;

  Result<MemoryAllocation> allocate(VkMemoryRequirements req, VkMemoryPropertyFlags wanted,
                                    VkMemoryPropertyFlags fallback, MemoryUse use, bool map);

  Result<VkCommandBuffer> begin_commands();

  // `cb` is not pending (its submission finished, or it was never submitted).
  void free_commands(VkCommandBuffer cb);

  void full_barrier(VkCommandBuffer cb);
};

// Whether devices opened from now on keep their pipeline cache across starts
// (set_vulkan_pipeline_cache_kept).
std::atomic<bool>& pipeline_cache_kept();

// The device's pipeline cache, from the kept file when it is this device's.
// A driver that refuses the kept data gets an empty cache; one that makes no
// cache at all leaves the pipelines without one.
void open_pipeline_cache(DeviceCore& core, const VkPhysicalDeviceProperties& properties);

}  // namespace daxo::gpu::vulkan
