/*
 * Translates enums and limits between the renderer's own types and Vulkan's, with no state and no
 * Vulkan calls. Values without a case of their own get a fixed fallback on the way to Vulkan,
 * while the from_vk functions return nullopt so callers can tell that there is no counterpart. Not
 * every value round-trips, since several inputs can share one Vulkan value.
 */
#include "quorrel_renderer/gpu/vk_types.hpp"

#include <algorithm>
#include <limits>

namespace daxo::gpu::vulkan {

std::string vk_result_text(VkResult r) {
  switch (r) {
    case VK_ERROR_OUT_OF_HOST_MEMORY:
      return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
      return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED:
      return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST:
      return "VK_ERROR_DEVICE_LOST";
    case VK_ERROR_EXTENSION_NOT_PRESENT:
      return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_FEATURE_NOT_PRESENT:
      return "VK_ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_INCOMPATIBLE_DRIVER:
      return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_FORMAT_NOT_SUPPORTED:
      return "VK_ERROR_FORMAT_NOT_SUPPORTED";
    // Results not listed still show their number, so VK_TIMEOUT gives "VkResult 2".
    default:
      return "VkResult " + std::to_string(static_cast<int>(r));
  }
}

VkFormat to_vk(TextureFormat f) {
  switch (f) {
    case TextureFormat::R8Unorm:
      return VK_FORMAT_R8_UNORM;
    case TextureFormat::Rgba8Unorm:
      return VK_FORMAT_R8G8B8A8_UNORM;
    case TextureFormat::Rgba8UnormSrgb:
      return VK_FORMAT_R8G8B8A8_SRGB;
    case TextureFormat::Bgra8Unorm:
      return VK_FORMAT_B8G8R8A8_UNORM;
    case TextureFormat::Bgra8UnormSrgb:
      return VK_FORMAT_B8G8R8A8_SRGB;
    case TextureFormat::Rgba16Float:
      return VK_FORMAT_R16G16B16A16_SFLOAT;
    // Vulkan names packed formats from the highest bit down, so red sits in the low ten bits here
    // and the channel order matches.
    case TextureFormat::Rgb10a2Unorm:
      return VK_FORMAT_A2B10G10R10_UNORM_PACK32;
    case TextureFormat::Undefined:
      break;
  }
  // Undefined has no usable image format; it has to be resolved first, as create_view does.
  return VK_FORMAT_UNDEFINED;
}

VkBlendFactor to_vk(BlendFactor f) {
  switch (f) {
    case BlendFactor::Zero:
      return VK_BLEND_FACTOR_ZERO;
    case BlendFactor::One:
      return VK_BLEND_FACTOR_ONE;
    case BlendFactor::SrcAlpha:
      return VK_BLEND_FACTOR_SRC_ALPHA;
    case BlendFactor::OneMinusSrcAlpha:
      return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  }
  // Each case above returns, so this serves only values not listed.
  return VK_BLEND_FACTOR_ONE;
}

VkSamplerAddressMode to_vk(AddressMode m) {
  switch (m) {
    case AddressMode::ClampToEdge:
      return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case AddressMode::Repeat:
      return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case AddressMode::MirrorRepeat:
      return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
  }
  return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
}

// The surface's support is not consulted. Vulkan guarantees only FIFO, so a caller that wants
// another mode has to check for it.
VkPresentModeKHR to_vk(PresentMode m) {
  switch (m) {
    case PresentMode::Immediate:
    // Asking for no vsync means Immediate here, with no fallback to Mailbox.
    case PresentMode::AutoNoVsync:
      return VK_PRESENT_MODE_IMMEDIATE_KHR;
    case PresentMode::Mailbox:
      return VK_PRESENT_MODE_MAILBOX_KHR;
    case PresentMode::FifoRelaxed:
      return VK_PRESENT_MODE_FIFO_RELAXED_KHR;
    case PresentMode::Fifo:
    case PresentMode::AutoVsync:
      return VK_PRESENT_MODE_FIFO_KHR;
  }
  return VK_PRESENT_MODE_FIFO_KHR;
}

// A named mode is returned even if the surface lacks it; only Auto looks at supported.
VkCompositeAlphaFlagBitsKHR to_vk(CompositeAlphaMode m, VkCompositeAlphaFlagsKHR supported) {
  switch (m) {
    case CompositeAlphaMode::Opaque:
      return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    case CompositeAlphaMode::PreMultiplied:
      return VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR;
    case CompositeAlphaMode::PostMultiplied:
      return VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR;
    case CompositeAlphaMode::Inherit:
      return VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    case CompositeAlphaMode::Auto:
      break;
  }
  // The order is the preference: if supported holds Inherit and PreMultiplied, Inherit wins.
  for (auto bit : {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR,
                   VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR, VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR}) {
    if (supported & bit) return bit;
  }
  return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
}

// Not the full inverse of to_vk: VK_FORMAT_R8_UNORM yields nullopt although R8Unorm converts to
// it.
std::optional<TextureFormat> from_vk(VkFormat f) {
  switch (f) {
    case VK_FORMAT_R8G8B8A8_UNORM:
      return TextureFormat::Rgba8Unorm;
    case VK_FORMAT_R8G8B8A8_SRGB:
      return TextureFormat::Rgba8UnormSrgb;
    case VK_FORMAT_B8G8R8A8_UNORM:
      return TextureFormat::Bgra8Unorm;
    case VK_FORMAT_B8G8R8A8_SRGB:
      return TextureFormat::Bgra8UnormSrgb;
    case VK_FORMAT_R16G16B16A16_SFLOAT:
      return TextureFormat::Rgba16Float;
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32:
      return TextureFormat::Rgb10a2Unorm;
    default:
      return std::nullopt;
  }
}

// The Auto modes do not come back: AutoVsync becomes FIFO, and FIFO reads as Fifo.
std::optional<PresentMode> from_vk(VkPresentModeKHR m) {
  switch (m) {
    case VK_PRESENT_MODE_IMMEDIATE_KHR:
      return PresentMode::Immediate;
    case VK_PRESENT_MODE_MAILBOX_KHR:
      return PresentMode::Mailbox;
    case VK_PRESENT_MODE_FIFO_KHR:
      return PresentMode::Fifo;
    case VK_PRESENT_MODE_FIFO_RELAXED_KHR:
      return PresentMode::FifoRelaxed;
    default:
      return std::nullopt;
  }
}

VkDescriptorType descriptor_type(const BindGroupLayoutEntry& e) {
  switch (e.kind) {
    case BindingKind::UniformBuffer:
      // The dynamic type is what makes vkCmdBindDescriptorSets expect an offset for this binding.
      return e.has_dynamic_offset ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC
                                  : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case BindingKind::SampledTexture:
      return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case BindingKind::FilteringSampler:
      return VK_DESCRIPTOR_TYPE_SAMPLER;
  }
  return VK_DESCRIPTOR_TYPE_SAMPLER;
}

DeviceType to_device_type(VkPhysicalDeviceType t) {
  switch (t) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return DeviceType::IntegratedGpu;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return DeviceType::DiscreteGpu;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
      return DeviceType::VirtualGpu;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
      return DeviceType::Cpu;
    default:
      return DeviceType::Other;
  }
}

Limits limits_of(const VkPhysicalDeviceLimits& l) {
  Limits out;
  out.max_texture_dimension_2d = l.maxImageDimension2D;
  out.max_bind_groups = l.maxBoundDescriptorSets;
  // Despite its name, the Vulkan limit counts across all sets of a pipeline layout.
  out.max_dynamic_uniform_buffers_per_pipeline_layout = l.maxDescriptorSetUniformBuffersDynamic;
  out.max_sampled_textures_per_shader_stage = l.maxPerStageDescriptorSampledImages;
  out.max_samplers_per_shader_stage = l.maxPerStageDescriptorSamplers;
  out.max_uniform_buffers_per_shader_stage = l.maxPerStageDescriptorUniformBuffers;
  out.max_uniform_buffer_binding_size = l.maxUniformBufferRange;
  // VkDeviceSize is 64 bits wide; Vulkan caps this limit at 256, so the narrowing loses nothing.
  out.min_uniform_buffer_offset_alignment = static_cast<std::uint32_t>(l.minUniformBufferOffsetAlignment);
  out.max_vertex_buffers = l.maxVertexInputBindings;
  out.max_vertex_attributes = l.maxVertexInputAttributes;
  out.max_vertex_buffer_array_stride = l.maxVertexInputBindingStride;
  // The components leave the vertex stage and enter the fragment stage, so the tighter limit
  // rules: 128 and 112 give 112.
  out.max_inter_stage_shader_components = std::min(l.maxVertexOutputComponents, l.maxFragmentInputComponents);
  out.max_color_attachments = l.maxColorAttachments;
  // A fixed ceiling of 4294967295 bytes, not read from the device.
  out.max_buffer_size = std::numeric_limits<std::uint32_t>::max();
  return out;
}

VkExtent2D swapchain_extent(const VkSurfaceCapabilitiesKHR& caps, std::uint32_t width, std::uint32_t height) {
  // Vulkan reports the special value in both dimensions or neither, so testing the width is
  // enough. Any other extent is returned as is, including 0 by 0.
  if (caps.currentExtent.width != 0xFFFFFFFFu) return caps.currentExtent;
  // With limits of 1 to 4096 in each direction, a request for 5000 by 0 becomes 4096 by 1.
  return {std::clamp(width, caps.minImageExtent.width, caps.maxImageExtent.width),
          std::clamp(height, caps.minImageExtent.height, caps.maxImageExtent.height)};
}

}  // namespace daxo::gpu::vulkan
