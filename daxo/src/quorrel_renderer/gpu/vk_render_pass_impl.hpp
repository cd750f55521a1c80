// A render pass of a Vulkan command encoder, recorded with dynamic rendering
// into the encoder's command buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "quorrel_renderer/gpu/gpu.hpp"
#include "quorrel_renderer/gpu/vk_loader.hpp"

namespace daxo::gpu::vulkan {

// Declares the recorder for one pass over a target of fixed size. begin must come first, then
// state and draws, then end, which the destructor calls as well. The encoder state is borrowed
// through a raw pointer, so it must outlive the pass.
class VkEncoderState;

class VkRenderPassImpl final : public RenderPass {
 public:
  VkRenderPassImpl(VkEncoderState* state, std::uint32_t width, std::uint32_t height)
      : s_(state), width_(width), height_(height) {}
  // Closes the rendering scope if end was not called, so the command buffer is not left inside a
  // pass.
  ~VkRenderPassImpl() override { end(); }

  void set_pipeline(const std::shared_ptr<RenderPipeline>& pipeline) override;
  void set_bind_group(std::uint32_t index, const std::shared_ptr<BindGroup>& group,
                      std::span<const std::uint32_t> dynamic_offsets) override;
  void set_vertex_buffer(std::uint32_t slot, const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                         std::uint64_t) override;
  void set_index_buffer_u16(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                            std::uint64_t) override;
  void set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) override;
  void clear_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                  const Color& c) override;
  void draw(std::uint32_t vc, std::uint32_t ic, std::uint32_t fv, std::uint32_t fi) override;
  void draw_indexed(std::uint32_t idx, std::uint32_t ic, std::uint32_t fi, std::int32_t bv,
                    std::uint32_t finst) override;
  void end() override;
  void begin(VkImageView view, const std::optional<Color>& clear);

 private:
  VkEncoderState* s_;
  std::uint32_t width_;
  std::uint32_t height_;
  // Null until set_pipeline runs, which is how set_bind_group detects a missing pipeline.
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  // Makes end take effect once.
  bool ended_ = false;
};

}  // namespace daxo::gpu::vulkan
