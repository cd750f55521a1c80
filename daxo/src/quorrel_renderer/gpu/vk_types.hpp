// Vulkan structures and enums in the back end: making a zeroed structure of
// its type, and converting the layer's formats, modes, limits and results to
// and from Vulkan's.
#pragma once

#include <optional>
#include <string>

#include "quorrel_renderer/gpu/gpu.hpp"
#include "quorrel_renderer/gpu/vk_loader.hpp"

namespace daxo::gpu::vulkan {

// A zeroed Vulkan structure with its type set.
template <class T>
T vk_struct(VkStructureType type) {
  T value{};
  value.sType = type;
  return value;
}

std::string vk_result_text(VkResult r);
VkFormat to_vk(TextureFormat f);
VkBlendFactor to_vk(BlendFactor f);
VkSamplerAddressMode to_vk(AddressMode m);
VkPresentModeKHR to_vk(PresentMode m);
VkCompositeAlphaFlagBitsKHR to_vk(CompositeAlphaMode m, VkCompositeAlphaFlagsKHR supported);
std::optional<TextureFormat> from_vk(VkFormat f);
std::optional<PresentMode> from_vk(VkPresentModeKHR m);
VkDescriptorType descriptor_type(const BindGroupLayoutEntry& e);
DeviceType to_device_type(VkPhysicalDeviceType t);
Limits limits_of(const VkPhysicalDeviceLimits& l);
// Picks the extent of a new swapchain: the surface's own, or, when it reports
// 0xFFFFFFFF (the window takes what it is given), the configured size clamped
// to the surface's limits.
VkExtent2D swapchain_extent(const VkSurfaceCapabilitiesKHR& caps, std::uint32_t width, std::uint32_t height);

}  // namespace daxo::gpu::vulkan
