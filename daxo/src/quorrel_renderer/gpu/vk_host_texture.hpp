// The frame of a window surface that presents through the host presenter: its
// one image, and the rectangle the frame changed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "quorrel_renderer/gpu/gpu.hpp"
#include "quorrel_renderer/gpu/vk_loader.hpp"
#include "quorrel_renderer/gpu/vk_texture_impl.hpp"

namespace daxo::gpu::vulkan {

class VkWindowSurface;

// The host presenter's one image: present sends what changed.
class VkHostTexture final : public SurfaceTexture {
 public:
  VkHostTexture(std::shared_ptr<VkWindowSurface> owner, std::shared_ptr<VkTextureImpl> tex,
                std::uint64_t build)
      : owner_(std::move(owner)), texture_(std::move(tex)), build_(build) {}
  ~VkHostTexture() override { drop_unpresented(); }
  std::shared_ptr<Texture> texture() const override { return texture_; }
  bool suboptimal() const override { return false; }
  // The one image of the configuration: it holds the last frame drawn.
  bool keeps_contents() const override { return true; }
  void present() override;
  void drop_unpresented() override;
  void set_damage(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) override;

 private:
  std::shared_ptr<VkWindowSurface> owner_;
  std::shared_ptr<VkTextureImpl> texture_;
  std::uint64_t build_;
  std::optional<VkRect2D> damage_;
  bool done_ = false;
};

}  // namespace daxo::gpu::vulkan
