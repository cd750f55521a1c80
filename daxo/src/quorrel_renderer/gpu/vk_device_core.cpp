#include "quorrel_renderer/gpu/vk_device_core.hpp"

#include <cstdlib>
#include <cstring>

#include "quorrel_base/log.hpp"
#include "quorrel_renderer/gpu/vk_types.hpp"

namespace daxo::gpu::vulkan {

std::atomic<bool>& pipeline_cache_kept() {
  static std::atomic<bool> kept{false};
  return kept;
}

void DeviceCore::keep_pipeline_cache() {
  if (pipeline_cache == VK_NULL_HANDLE || !pipeline_cache_file || !pipelines_made.exchange(false)) return;
  std::size_t size = 0;
  if (vkGetPipelineCacheData(device, pipeline_cache, &size, nullptr) != VK_SUCCESS || size == 0) return;
  std::vector<std::uint8_t> data(size);
  if (vkGetPipelineCacheData(device, pipeline_cache, &size, data.data()) != VK_SUCCESS) return;
  data.resize(size);
  if (!pipeline_cache_data_matches(data, pipeline_cache_identity) || data == pipeline_cache_read) return;
  if (Status st = write_pipeline_cache(*pipeline_cache_file, data); !st) {
    DAXO_LOG(Warn, "daxo::quorrel_renderer",
             "event=pipeline_cache_not_kept " + std::string(st.error().message()));
  }
}

DeviceCore::~DeviceCore() {
  if (device != VK_NULL_HANDLE) {
    vkDeviceWaitIdle(device);
    keep_pipeline_cache();
    if (pipeline_cache != VK_NULL_HANDLE) vkDestroyPipelineCache(device, pipeline_cache, nullptr);
    allocator.reset();
    if (pool != VK_NULL_HANDLE) vkDestroyCommandPool(device, pool, nullptr);
    vkDestroyDevice(device, nullptr);
  }
}

void DeviceCore::report(ErrorKind kind, std::string message) {
  UncapturedErrorHandler handler;
  {
    std::lock_guard<std::mutex> lock(callback_mutex);
    handler = error_handler;
  }
  if (handler) handler(GpuError{kind, std::move(message)});
}

void DeviceCore::report_lost(std::string message) {
  if (lost.exchange(true)) return;
  DeviceLostCallback callback;
  {
    std::lock_guard<std::mutex> lock(callback_mutex);
    callback = std::move(lost_callback);
    lost_callback = nullptr;
  }
  if (callback) callback(DeviceLostReason::Unknown, std::move(message));
}

Error DeviceCore::fail(VkResult r, const std::string& what) {
  std::string message = what + " failed: " + vk_result_text(r);
  if (r == VK_ERROR_DEVICE_LOST) {
    report_lost(message);
  } else if (r == VK_ERROR_OUT_OF_HOST_MEMORY || r == VK_ERROR_OUT_OF_DEVICE_MEMORY) {
    report(ErrorKind::OutOfMemory, message);
  } else {
    report(ErrorKind::Internal, message);
  }
  return make_error_owned(std::move(message));
}

Error DeviceCore::invalid(std::string message) {
  report(ErrorKind::Validation, message);
  return make_error_owned(std::move(message));
}

Result<MemoryAllocation> DeviceCore::allocate(VkMemoryRequirements req, VkMemoryPropertyFlags wanted,
                                              VkMemoryPropertyFlags fallback, MemoryUse use, bool map) {
  auto result = allocator->allocate(MemoryRequest{req, wanted, fallback, use, map});
  if (auto* allocation = std::get_if<MemoryAllocation>(&result)) return *allocation;
  const auto& failure = std::get<MemoryFailure>(result);
  if (failure.result == VK_ERROR_FEATURE_NOT_PRESENT) return invalid(failure.message);
  return fail(failure.result, failure.message);
}

Result<VkCommandBuffer> DeviceCore::begin_commands() {
  VkCommandBuffer cb = VK_NULL_HANDLE;
  {
    std::lock_guard<std::mutex> lock(pool_mutex);
    if (!spare_command_buffers.empty()) {
      cb = spare_command_buffers.back();
      spare_command_buffers.pop_back();
    }
  }
  if (cb == VK_NULL_HANDLE) {
    std::lock_guard<std::mutex> lock(pool_mutex);
    auto info = vk_struct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    info.commandPool = pool;
    info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    info.commandBufferCount = 1;
    VkResult r = vkAllocateCommandBuffers(device, &info, &cb);
    if (r != VK_SUCCESS) return fail(r, "vkAllocateCommandBuffers");
  }
  auto begin = vk_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cb, &begin);
  return cb;
}

void DeviceCore::free_commands(VkCommandBuffer cb) {
  std::lock_guard<std::mutex> lock(pool_mutex);
  // A reset leaves it in the initial state whatever state it was in
  // (recording, when an encoder was dropped), as the next begin needs.
  if (spare_command_buffers.size() < kSpareCommandBuffers && vkResetCommandBuffer(cb, 0) == VK_SUCCESS) {
    spare_command_buffers.push_back(cb);
    return;
  }
  vkFreeCommandBuffers(device, pool, 1, &cb);
}

void DeviceCore::full_barrier(VkCommandBuffer cb) {
  auto barrier = vk_struct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
  barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1,
                       &barrier, 0, nullptr, 0, nullptr);
}

void open_pipeline_cache(DeviceCore& core, const VkPhysicalDeviceProperties& properties) {
  if (core.vkCreatePipelineCache == nullptr || core.vkGetPipelineCacheData == nullptr) return;
  core.pipeline_cache_identity.vendor_id = properties.vendorID;
  core.pipeline_cache_identity.device_id = properties.deviceID;
  std::memcpy(core.pipeline_cache_identity.uuid.data(), properties.pipelineCacheUUID, VK_UUID_SIZE);
  std::vector<std::uint8_t> kept;
  if (pipeline_cache_kept()) {
    core.pipeline_cache_file = pipeline_cache_path([](const char* name) -> std::optional<std::string> {
      const char* value = std::getenv(name);
      return value ? std::optional<std::string>(value) : std::nullopt;
    });
    if (core.pipeline_cache_file)
      kept = read_pipeline_cache(*core.pipeline_cache_file, core.pipeline_cache_identity);
  }
  core.pipeline_cache_read = kept;
  auto info = vk_struct<VkPipelineCacheCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO);
  info.initialDataSize = kept.size();
  info.pInitialData = kept.empty() ? nullptr : kept.data();
  if (core.vkCreatePipelineCache(core.device, &info, nullptr, &core.pipeline_cache) == VK_SUCCESS) return;
  core.pipeline_cache = VK_NULL_HANDLE;
  info.initialDataSize = 0;
  info.pInitialData = nullptr;
  if (core.vkCreatePipelineCache(core.device, &info, nullptr, &core.pipeline_cache) != VK_SUCCESS)
    core.pipeline_cache = VK_NULL_HANDLE;
}

}  // namespace daxo::gpu::vulkan
