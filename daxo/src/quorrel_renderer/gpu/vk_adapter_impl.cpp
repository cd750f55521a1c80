#include "quorrel_renderer/gpu/vk_adapter_impl.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "quorrel_renderer/gpu/headless_surface.hpp"
#include "quorrel_renderer/gpu/vk_core_memory_api.hpp"
#include "quorrel_renderer/gpu/vk_device_core.hpp"
#include "quorrel_renderer/gpu/vk_device_impl.hpp"
#include "quorrel_renderer/gpu/vk_instance_core.hpp"
#include "quorrel_renderer/gpu/vk_types.hpp"
#include "quorrel_renderer/gpu/vk_validation_sink.hpp"
#include "quorrel_renderer/gpu/vk_window_surface.hpp"

namespace daxo::gpu::vulkan {

bool VkAdapterImpl::is_surface_supported(const Surface& surface) const {
  if (dynamic_cast<const HeadlessSurface*>(&surface) != nullptr) return true;
  const auto* window = dynamic_cast<const VkWindowSurface*>(&surface);
  if (window == nullptr || window->instance() != instance_) return false;
  VkBool32 supported = VK_FALSE;
  instance_->vkGetPhysicalDeviceSurfaceSupportKHR(physical_, queue_family_, window->handle(), &supported);
  return supported == VK_TRUE;
}

std::unique_ptr<Request<std::shared_ptr<Device>>> VkAdapterImpl::request_device(
    const DeviceDescriptor& descriptor) {
  return std::make_unique<ReadyRequest<std::shared_ptr<Device>>>(open(descriptor));
}

Result<std::shared_ptr<Device>> VkAdapterImpl::open(const DeviceDescriptor& descriptor) {
  auto missing = limits_shortfall(limits_, descriptor.required_limits);
  if (!missing.empty()) {
    std::string text = "adapter \"" + info_.name + "\" does not meet the required limits:";
    for (const auto& m : missing) text += " " + m;
    return make_error_owned(std::move(text));
  }
  auto core = std::make_shared<DeviceCore>();
  core->instance = instance_->instance;
  core->instance_owner = instance_;
  core->physical = physical_;
  core->queue_family = queue_family_;
  instance_->vkGetPhysicalDeviceMemoryProperties(physical_, &core->memory);
  float priority = 1.0f;
  auto queue_info = vk_struct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  queue_info.queueFamilyIndex = queue_family_;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  auto features13 =
      vk_struct<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
  features13.dynamicRendering = VK_TRUE;
  auto info = vk_struct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  info.pNext = &features13;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue_info;
  const char* swapchain_ext = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
  bool swapchain = false;
  if (instance_->vkEnumerateDeviceExtensionProperties != nullptr) {
    std::uint32_t n = 0;
    instance_->vkEnumerateDeviceExtensionProperties(physical_, nullptr, &n, nullptr);
    std::vector<VkExtensionProperties> exts(n);
    instance_->vkEnumerateDeviceExtensionProperties(physical_, nullptr, &n, exts.data());
    for (const auto& e : exts) swapchain = swapchain || std::strcmp(e.extensionName, swapchain_ext) == 0;
  }
  if (swapchain) {
    info.enabledExtensionCount = 1;
    info.ppEnabledExtensionNames = &swapchain_ext;
  }
  VkResult r = instance_->vkCreateDevice(physical_, &info, nullptr, &core->device);
  if (r != VK_SUCCESS) return make_error_owned("vkCreateDevice failed: " + vk_result_text(r));
#define DAXO_LOAD(name) \
  core->name = reinterpret_cast<PFN_##name>(instance_->vkGetDeviceProcAddr(core->device, #name));
  DAXO_VK_DEVICE_FUNCS(DAXO_LOAD)
  if (swapchain) {
    DAXO_VK_SWAPCHAIN_FUNCS(DAXO_LOAD)
  }
#undef DAXO_LOAD
  core->has_swapchain = swapchain && core->vkCreateSwapchainKHR != nullptr;
  if (core->vkDestroyDevice == nullptr || core->vkCmdBeginRendering == nullptr) {
    return make_error_static("the Vulkan device lacks required entry points");
  }
  core->vkGetDeviceQueue(core->device, queue_family_, 0, &core->queue);
  VkPhysicalDeviceProperties properties;
  instance_->vkGetPhysicalDeviceProperties(physical_, &properties);
  MemoryAllocatorConfig memory_config;
  memory_config.block_size = instance_->options.memory_block_size;
  memory_config.buffer_image_granularity = properties.limits.bufferImageGranularity;
  core->options = instance_->options;
  core->memory_api = std::make_unique<CoreMemoryApi>(*core);
  core->allocator = std::make_unique<MemoryAllocator>(*core->memory_api, core->memory, memory_config);
  if (instance_->validation) instance_->validation->add(core);
  auto pool = vk_struct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool.queueFamilyIndex = queue_family_;
  r = core->vkCreateCommandPool(core->device, &pool, nullptr, &core->pool);
  if (r != VK_SUCCESS) return make_error_owned("vkCreateCommandPool failed: " + vk_result_text(r));
  open_pipeline_cache(*core, properties);
  // The device keeps exactly the limits it was asked for.
  return std::shared_ptr<Device>(std::make_shared<VkDeviceImpl>(std::move(core), descriptor.required_limits));
}

VkPhysicalDevice adapter_physical(const Adapter& adapter) {
  const auto* vk = dynamic_cast<const VkAdapterImpl*>(&adapter);
  return vk != nullptr ? vk->physical() : VK_NULL_HANDLE;
}

}  // namespace daxo::gpu::vulkan
