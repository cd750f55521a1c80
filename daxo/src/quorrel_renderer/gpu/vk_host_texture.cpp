/*
 * Ends a host-presented frame once: whichever of present and drop_unpresented comes first sets
 * done_ and hands the build number to the owning surface, and later calls, such as the
 * destructor's, do nothing.
 */
#include "quorrel_renderer/gpu/vk_host_texture.hpp"

#include "quorrel_renderer/gpu/vk_texture_impl.hpp"
#include "quorrel_renderer/gpu/vk_window_surface.hpp"

namespace daxo::gpu::vulkan {

void VkHostTexture::present() {
  if (done_) return;
  done_ = true;
  owner_->present_host(build_, damage_);
}

void VkHostTexture::set_damage(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  damage_ = VkRect2D{{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)}, {width, height}};
  if (!done_) owner_->damage_host(build_, *damage_);
}

void VkHostTexture::drop_unpresented() {
  if (done_) return;
  done_ = true;
  owner_->drop_host(build_);
}

}  // namespace daxo::gpu::vulkan
