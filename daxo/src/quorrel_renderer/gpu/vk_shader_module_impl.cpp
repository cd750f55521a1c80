/*
 * Destroys the Vulkan module of each entry; vkDestroyShaderModule ignores a null handle.
 */
#include "quorrel_renderer/gpu/vk_shader_module_impl.hpp"

#include "quorrel_renderer/gpu/vk_device_core.hpp"

namespace daxo::gpu::vulkan {

VkShaderModuleImpl::~VkShaderModuleImpl() {
  for (auto& [name, entry] : entries) core_->vkDestroyShaderModule(core_->device, entry.module, nullptr);
}

}  // namespace daxo::gpu::vulkan
