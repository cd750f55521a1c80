/*
 * Hands a swapchain image back to its window surface at most once, by presenting or dropping;
 * done_ turns whichever comes second into a no-op.
 */
#include "quorrel_renderer/gpu/vk_swapchain_texture.hpp"

#include "quorrel_renderer/gpu/vk_texture_impl.hpp"
#include "quorrel_renderer/gpu/vk_window_surface.hpp"

namespace daxo::gpu::vulkan {

void VkSwapchainTexture::present() {
  if (done_) return;
  done_ = true;
  owner_->present_image(index_, texture_);
}

void VkSwapchainTexture::drop_unpresented() {
  if (done_) return;
  done_ = true;
  owner_->drop_image(index_);
}

}  // namespace daxo::gpu::vulkan
