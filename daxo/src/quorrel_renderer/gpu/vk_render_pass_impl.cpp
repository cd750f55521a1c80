/*
 * Records one render pass into the command buffer of the encoder state it shares. begin opens
 * dynamic rendering on a single colour attachment and sets a full-size viewport and scissor, the
 * setters and draws append commands, and end closes the scope and adds a barrier. Bound objects
 * are passed to the state's keep member after their bind is recorded. set_bind_group checks its
 * input: a rejected call stores an error in the state's failure member and records no command.
 */
#include "quorrel_renderer/gpu/vk_render_pass_impl.hpp"

#include <string>

#include "quorrel_renderer/gpu/vk_bind_group_impl.hpp"
#include "quorrel_renderer/gpu/vk_buffer_impl.hpp"
#include "quorrel_renderer/gpu/vk_device_core.hpp"
#include "quorrel_renderer/gpu/vk_encoder_state.hpp"
#include "quorrel_renderer/gpu/vk_render_pipeline_impl.hpp"
#include "quorrel_renderer/gpu/vk_types.hpp"

namespace daxo::gpu::vulkan {

void VkRenderPassImpl::set_pipeline(const std::shared_ptr<RenderPipeline>& pipeline) {
  auto& p = static_cast<VkRenderPipelineImpl&>(*pipeline);
  s_->core->vkCmdBindPipeline(s_->cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipeline);
  s_->keep.add(pipeline);
  // Kept for set_bind_group, which needs a layout to bind against; a later pipeline replaces it.
  layout_ = p.layout();
}

void VkRenderPassImpl::set_bind_group(std::uint32_t index, const std::shared_ptr<BindGroup>& group,
                                      std::span<const std::uint32_t> dynamic_offsets) {
  if (layout_ == VK_NULL_HANDLE) {
    s_->failure = s_->core->invalid("set_bind_group before set_pipeline");
    return;
  }
  auto& g = static_cast<VkBindGroupImpl&>(*group);
  // Vulkan wants exactly one offset for each dynamic descriptor in the set, so a count of 2 with a
  // single offset is refused.
  if (dynamic_offsets.size() != g.dynamic_count) {
    s_->failure = s_->core->invalid("bind group \"" + g.label() + "\" expects " +
                                    std::to_string(g.dynamic_count) + " dynamic offsets");
    return;
  }
  for (std::uint32_t off : dynamic_offsets) {
    // 512 passes, 300 leaves 44 and fails. Vulkan lets no device require more than 256 for uniform
    // buffer offset alignment, so this fixed step satisfies that limit on any device.
    if (off % 256 != 0) {
      s_->failure = s_->core->invalid("dynamic offset " + std::to_string(off) + " is not a multiple of 256");
      return;
    }
  }
  s_->core->vkCmdBindDescriptorSets(s_->cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, index, 1, &g.set,
                                    static_cast<std::uint32_t>(dynamic_offsets.size()),
                                    dynamic_offsets.data());
  s_->keep.add(group);
}

void VkRenderPassImpl::set_vertex_buffer(std::uint32_t slot, const std::shared_ptr<Buffer>& buffer,
                                         std::uint64_t offset, std::uint64_t) {
  auto& b = static_cast<VkBufferImpl&>(*buffer);
  VkDeviceSize off = offset;
  // This command takes no size, so only the start offset is passed on.
  s_->core->vkCmdBindVertexBuffers(s_->cb, slot, 1, &b.buffer, &off);
  s_->keep.add(buffer);
}

void VkRenderPassImpl::set_index_buffer_u16(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                                            std::uint64_t) {
  auto& b = static_cast<VkBufferImpl&>(*buffer);
  s_->core->vkCmdBindIndexBuffer(s_->cb, b.buffer, offset, VK_INDEX_TYPE_UINT16);
  s_->keep.add(buffer);
}

void VkRenderPassImpl::set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  VkRect2D rect{{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)}, {w, h}};
  s_->core->vkCmdSetScissor(s_->cb, 0, 1, &rect);
}

void VkRenderPassImpl::clear_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                                  const Color& c) {
  // Vulkan requires a non-empty clear rectangle, so an empty one is dropped here.
  if (w == 0 || h == 0) return;
  VkClearAttachment attachment{};
  attachment.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
  // An index into the colour attachments given in begin, which sets up exactly one.
  attachment.colorAttachment = 0;
  attachment.clearValue.color.float32[0] = static_cast<float>(c.r);
  attachment.clearValue.color.float32[1] = static_cast<float>(c.g);
  attachment.clearValue.color.float32[2] = static_cast<float>(c.b);
  attachment.clearValue.color.float32[3] = static_cast<float>(c.a);
  VkClearRect rect{{{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)}, {w, h}}, 0, 1};
  s_->core->vkCmdClearAttachments(s_->cb, 1, &attachment, 1, &rect);
}

void VkRenderPassImpl::draw(std::uint32_t vc, std::uint32_t ic, std::uint32_t fv, std::uint32_t fi) {
  s_->core->vkCmdDraw(s_->cb, vc, ic, fv, fi);
}

void VkRenderPassImpl::draw_indexed(std::uint32_t idx, std::uint32_t ic, std::uint32_t fi, std::int32_t bv,
                                    std::uint32_t finst) {
  s_->core->vkCmdDrawIndexed(s_->cb, idx, ic, fi, bv, finst);
}

void VkRenderPassImpl::end() {
  // The destructor calls this too; without the flag, an explicit end would be followed by a second
  // vkCmdEndRendering.
  if (ended_) return;
  ended_ = true;
  s_->core->vkCmdEndRendering(s_->cb);
  s_->core->full_barrier(s_->cb);
  s_->in_pass = false;
}

void VkRenderPassImpl::begin(VkImageView view, const std::optional<Color>& clear) {
  auto color = vk_struct<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
  color.imageView = view;
  color.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
  // Without a clear colour the earlier contents are loaded, so a pass can draw over a previous
  // one.
  color.loadOp = clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
  color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  if (clear) {
    color.clearValue.color.float32[0] = static_cast<float>(clear->r);
    color.clearValue.color.float32[1] = static_cast<float>(clear->g);
    color.clearValue.color.float32[2] = static_cast<float>(clear->b);
    color.clearValue.color.float32[3] = static_cast<float>(clear->a);
  }
  auto info = vk_struct<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
  info.renderArea = {{0, 0}, {width_, height_}};
  info.layerCount = 1;
  info.colorAttachmentCount = 1;
  info.pColorAttachments = &color;
  // Goes before vkCmdBeginRendering, just as end puts its barrier after the scope closes, so both
  // sit outside the pass.
  s_->core->full_barrier(s_->cb);
  s_->core->vkCmdBeginRendering(s_->cb, &info);
  // y-up NDC: a negative viewport height puts NDC y = +1 at the top row.
  VkViewport viewport{
      0.0f, static_cast<float>(height_), static_cast<float>(width_), -static_cast<float>(height_), 0.0f,
      1.0f};
  // With height 600, y = +1 maps to 600 - 300 - 300 = 0 and y = -1 to 600.
  s_->core->vkCmdSetViewport(s_->cb, 0, 1, &viewport);
  VkRect2D scissor{{0, 0}, {width_, height_}};
  s_->core->vkCmdSetScissor(s_->cb, 0, 1, &scissor);
  s_->in_pass = true;
}

}  // namespace daxo::gpu::vulkan
