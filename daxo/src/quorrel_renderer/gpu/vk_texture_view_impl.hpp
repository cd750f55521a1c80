// A view of a Vulkan texture in one of its formats.
#pragma once

#include <memory>

#include "quorrel_renderer/gpu/gpu.hpp"
#include "quorrel_renderer/gpu/vk_loader.hpp"
#include "quorrel_renderer/gpu/vk_texture_impl.hpp"

namespace daxo::gpu::vulkan {

// Couples a VkImageView with the texture it looks at and the format it uses, and owns the view
// handle.
struct DeviceCore;

class VkTextureViewImpl final : public TextureView {
 public:
  VkTextureViewImpl(std::shared_ptr<DeviceCore> core, std::shared_ptr<VkTextureImpl> texture,
                    TextureFormat format)
      : core_(std::move(core)), texture_(std::move(texture)), format_(format) {}
  ~VkTextureViewImpl() override;
  TextureFormat format() const override { return format_; }
  std::shared_ptr<Texture> texture() const override { return texture_; }
  // The same texture as texture() returns, without the need to cast back to the Vulkan type.
  const std::shared_ptr<VkTextureImpl>& vk_texture() const { return texture_; }

  // Written by VkTextureImpl::create_view after construction.
  VkImageView view = VK_NULL_HANDLE;

 private:
  std::shared_ptr<DeviceCore> core_;
  // Keeps the texture alive as long as the view.
  std::shared_ptr<VkTextureImpl> texture_;
  TextureFormat format_;
};

}  // namespace daxo::gpu::vulkan
