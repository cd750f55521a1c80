/*
 * Creates the image behind a texture, gives it device-local memory and makes views of it. A
 * texture that owns its image needs a successful init before create_view; if init fails part way,
 * the destructor cleans up what was made. Views hold a shared reference to the texture, so the
 * texture object stays until the last view is gone.
 */
#include "quorrel_renderer/gpu/vk_texture_impl.hpp"

#include <algorithm>
#include <string>

#include "quorrel_renderer/gpu/vk_device_core.hpp"
#include "quorrel_renderer/gpu/vk_texture_view_impl.hpp"
#include "quorrel_renderer/gpu/vk_types.hpp"

namespace daxo::gpu::vulkan {

VkTextureImpl::~VkTextureImpl() {
  if (image != VK_NULL_HANDLE && owns_image) core_->vkDestroyImage(core_->device, image, nullptr);
  // Comes after vkDestroyImage, so the memory is not released under a live image.
  core_->allocator->free(memory);
}

Status VkTextureImpl::init() {
  auto info = vk_struct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  // Without this flag Vulkan allows views in the image's own format only.
  if (!desc_.view_formats.empty()) info.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = to_vk(desc_.format);
  info.extent = {desc_.size.width, desc_.size.height, 1};
  info.mipLevels = desc_.mip_level_count;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  // Copies both ways are always allowed so read-back and staged writes work
  // on any texture.
  info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (desc_.usage & texture_usage::TEXTURE_BINDING) info.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (desc_.usage & texture_usage::RENDER_ATTACHMENT) info.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if (desc_.usage & texture_usage::STORAGE_BINDING) info.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // Vulkan does not accept GENERAL as an initial layout; the move happens later, as the
  // initialised flag records.
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkResult r = core_->vkCreateImage(core_->device, &info, nullptr, &image);
  if (r != VK_SUCCESS) return core_->fail(r, "vkCreateImage");
  VkMemoryRequirements req;
  core_->vkGetImageMemoryRequirements(core_->device, image, &req);
  auto mem = core_->allocate(req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0, MemoryUse::Optimal, false);
  // The image exists by now and is left to the destructor.
  if (!mem) return std::move(mem).error();
  memory = mem.value();
  r = core_->vkBindImageMemory(core_->device, image, memory.memory, memory.offset);
  if (r != VK_SUCCESS) return core_->fail(r, "vkBindImageMemory");
  return ok_status();
}

Result<std::shared_ptr<TextureView>> VkTextureImpl::create_view(const TextureViewDescriptor& descriptor) {
  TextureFormat format = descriptor.format == TextureFormat::Undefined ? desc_.format : descriptor.format;
  // An Rgba8Unorm texture can be viewed as Rgba8UnormSrgb only if that format is listed in
  // view_formats.
  if (format != desc_.format &&
      std::find(desc_.view_formats.begin(), desc_.view_formats.end(), format) == desc_.view_formats.end()) {
    return core_->invalid("texture view format " + std::string(texture_format_name(format)) +
                          " is not among the view formats of \"" + desc_.label + "\"");
  }
  // shared_from_this needs the texture to be owned by a shared_ptr already.
  auto view = std::make_shared<VkTextureViewImpl>(core_, shared_from_this(), format);
  auto info = vk_struct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  info.image = image;
  info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  info.format = to_vk(format);
  // Covers every mip level of the single array layer.
  info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, desc_.mip_level_count, 0, 1};
  VkResult r = core_->vkCreateImageView(core_->device, &info, nullptr, &view->view);
  if (r != VK_SUCCESS) return core_->fail(r, "vkCreateImageView");
  return std::shared_ptr<TextureView>(std::move(view));
}

}  // namespace daxo::gpu::vulkan
