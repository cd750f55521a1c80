#include "quorrel_renderer/gpu/vk_command_encoder_impl.hpp"

#include "quorrel_renderer/gpu/vk_command_buffer_impl.hpp"
#include "quorrel_renderer/gpu/vk_device_core.hpp"
#include "quorrel_renderer/gpu/vk_render_pass_impl.hpp"
#include "quorrel_renderer/gpu/vk_texture_impl.hpp"
#include "quorrel_renderer/gpu/vk_texture_view_impl.hpp"

namespace daxo::gpu::vulkan {

VkCommandEncoderImpl::VkCommandEncoderImpl(std::shared_ptr<DeviceCore> core, VkCommandBuffer cb) {
  state_.core = std::move(core);
  state_.cb = cb;
}

VkCommandEncoderImpl::~VkCommandEncoderImpl() {
  if (state_.cb != VK_NULL_HANDLE) {
    state_.core->vkEndCommandBuffer(state_.cb);
    state_.core->free_commands(state_.cb);
  }
}

std::unique_ptr<RenderPass> VkCommandEncoderImpl::begin_render_pass(const std::string&,
                                                                    const RenderPassColorAttachment& color) {
  auto& view = static_cast<VkTextureViewImpl&>(*color.view);
  const auto& tex = view.vk_texture();
  auto pass = std::make_unique<VkRenderPassImpl>(&state_, tex->descriptor().size.width,
                                                 tex->descriptor().size.height);
  state_.keep.add(color.view);
  state_.textures.push_back(tex);
  pass->begin(view.view, color.clear);
  return pass;
}

void VkCommandEncoderImpl::copy_texture_to_texture(const std::shared_ptr<Texture>& source,
                                                   const std::shared_ptr<Texture>& destination,
                                                   Extent3d size) {
  auto src = std::static_pointer_cast<VkTextureImpl>(source);
  auto dst = std::static_pointer_cast<VkTextureImpl>(destination);
  VkImageCopy region{};
  region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.extent = {size.width, size.height, 1};
  state_.core->full_barrier(state_.cb);
  state_.core->vkCmdCopyImage(state_.cb, src->image, VK_IMAGE_LAYOUT_GENERAL, dst->image,
                              VK_IMAGE_LAYOUT_GENERAL, 1, &region);
  state_.core->full_barrier(state_.cb);
  state_.textures.push_back(src);
  state_.textures.push_back(dst);
}

std::shared_ptr<CommandBuffer> VkCommandEncoderImpl::finish() {
  VkCommandBuffer cb = state_.cb;
  state_.cb = VK_NULL_HANDLE;
  state_.core->vkEndCommandBuffer(cb);
  return std::make_shared<VkCommandBufferImpl>(state_.core, cb, std::move(state_.keep),
                                               std::move(state_.textures));
}

}  // namespace daxo::gpu::vulkan
