// The frame of a window surface that presents through a swapchain: one of its images.
#pragma once

#include <cstdint>
#include <memory>

#include "quorrel_renderer/gpu/gpu.hpp"
#include "quorrel_renderer/gpu/vk_texture_impl.hpp"

namespace daxo::gpu::vulkan {

// Ties a swapchain image's index to its texture wrapper for the length of one frame.
class VkWindowSurface;

class VkSwapchainTexture final : public SurfaceTexture {
 public:
  VkSwapchainTexture(std::shared_ptr<VkWindowSurface> owner, std::uint32_t index,
                     std::shared_ptr<VkTextureImpl> tex, bool suboptimal)
      : owner_(std::move(owner)), index_(index), texture_(std::move(tex)), suboptimal_(suboptimal) {}
  // A frame that goes out of scope without present gives its image back here.
  ~VkSwapchainTexture() override { drop_unpresented(); }
  std::shared_ptr<Texture> texture() const override { return texture_; }
  bool suboptimal() const override { return suboptimal_; }
  void present() override;
  void drop_unpresented() override;

 private:
  // Shared, so the surface is still there when the destructor returns the image.
  std::shared_ptr<VkWindowSurface> owner_;
  std::uint32_t index_;
  std::shared_ptr<VkTextureImpl> texture_;
  bool suboptimal_;
  // Set by whichever of present and drop_unpresented runs first.
  bool done_ = false;
};

}  // namespace daxo::gpu::vulkan
